// Fixtures shared by the install-run, backup and uninstall tests: a
// front-end that records progress, list lines and status texts, a
// snapshot of a directory tree (contents, modes, links, directories) to
// compare a tree before and after a run, a staging-folder fixture and an
// engine opened on a package or action log the test wrote.
#ifndef TOLVA_INSTALL_TEST_SUPPORT_H
#define TOLVA_INSTALL_TEST_SUPPORT_H

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "InstallerUI.h"

namespace install_test {

class ProgressUI : public InstallerUI {
 public:
  int StartUI() override { return 0; }
  void SetOverallProgress(int percent) override { progress.push_back(percent); }
  void SetDestination(const char* text) override { destinations.push_back(text ? text : ""); }
  void StartDecompress() override { ++starts; }
  void EndDecompress(const char* line, bool refresh) override {
    if (line != nullptr) lines.push_back(line);
    else ++nullLines;
    if (refresh) ++refreshes;
  }
  void ProgressStart() override { ++progressStarts; }
  void ProgressEnd() override { ++progressEnds; }
  int IgnoreErrors() override { return ignoreErrors; }
  bool hasLine(const std::string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }

  std::vector<int> progress;
  std::vector<std::string> destinations;
  std::vector<std::string> lines;
  int starts = 0, nullLines = 0, refreshes = 0, progressStarts = 0, progressEnds = 0;
  int ignoreErrors = 0;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// path relative to the root -> "d 0755", "f 0644 <content>" or "l <target>".
using Tree = std::map<std::string, std::string>;

// How a snapshot shows a file's content: whole, or (for trees holding
// large files, so a failure message stays readable) as
// "<size> bytes, digest <hash>".
enum class FileContent { kWhole, kDigest };

inline std::string shownContent(const std::string& content, FileContent shown) {
  if (shown == FileContent::kWhole) return content;
  char text[64];
  std::snprintf(text, sizeof text, "%zu bytes, digest %zx", content.size(),
                std::hash<std::string>()(content));
  return text;
}

inline void snapshotInto(const std::string& root, const std::string& rel, Tree& out,
                         FileContent shown = FileContent::kWhole) {
  DIR* d = opendir((root + rel).c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  for (const auto& n : names) {
    std::string r = rel + "/" + n;
    std::string full = root + r;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (S_ISLNK(st.st_mode)) {
      char target[1024];
      ssize_t len = readlink(full.c_str(), target, sizeof target);
      out[r] = "l " + std::string(target, len > 0 ? static_cast<size_t>(len) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      out[r] = std::string("d ") + mode;
      snapshotInto(root, r, out, shown);
    } else {
      out[r] = std::string("f ") + mode + " " + shownContent(slurp(full), shown);
    }
  }
}

inline Tree snapshot(const std::string& root, FileContent shown = FileContent::kWhole) {
  Tree t;
  snapshotInto(root, "", t, shown);
  return t;
}

// A readable difference for a failed comparison.
inline std::string diff(const Tree& a, const Tree& b) {
  std::string out;
  for (const auto& kv : a) {
    auto it = b.find(kv.first);
    if (it == b.end()) out += "- " + kv.first + "\n";
    else if (it->second != kv.second) out += "~ " + kv.first + "\n";
  }
  for (const auto& kv : b)
    if (a.find(kv.first) == a.end()) out += "+ " + kv.first + "\n";
  return out;
}

}  // namespace install_test

// ---- an engine on a package built by the test ----
#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

#include "LinuxInstaller.h"
#include "SystemPaths.h"
#include "engine_test_support.h"

namespace install_test {

// A fixture with a staging folder ("stage") and the engine's temporary
// folder ("tmp", the owner's only) below a fresh temporary root, removed
// with it; the settings get their default temporary folder back after
// each test.
class StagedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stage_ = root_.file("stage");
    ASSERT_EQ(mkdir(stage_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(root_.file("tmp").c_str(), 0700), 0);
    SystemPaths::Current().SetTempFolder(root_.file("tmp"));
  }
  void TearDown() override { SystemPaths::Current().SetTempFolder(""); }

  std::string path(const std::string& rel) const { return stage_ + "/" + rel; }
  // Writes text as the staged file rel.
  void file(const std::string& rel, const std::string& text) {
    std::FILE* f = std::fopen(path(rel).c_str(), "wb");
    ASSERT_NE(f, nullptr) << path(rel);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  engine_test::TempRoot root_;
  std::string stage_;
};

// A LinuxInstaller opened on a package of files (alias, content) with the
// given template, its control variables and file sets read, and a log
// console that keeps its lines. In log mode it is opened on an action log
// instead, as a stand-alone uninstall is.
class InstallEngine : public LinuxInstaller {
 public:
  InstallEngine() : LinuxInstaller(0, false, nullptr, nullptr) { SetLogConsole(&console); }

  // solid_blocks > 0 packs a solid payload of that many blocks; 0 one
  // zlib stream per file.
  bool openPackage(const std::string& package,
                   const std::vector<std::pair<std::string, std::string>>& files,
                   const std::string& templ, int solid_blocks = 0, unsigned flags = 0) {
    if (!engine_test::writePackage(package, files, solid_blocks)) return false;
    if (Init(package.c_str(), 0, flags) != 0) return false;
    return readTemplate(templ) && GetFilesInfo() == 0;
  }
  bool openLog(const std::string& log, const std::string& templ) {
    return Init(log.c_str(), 0, 1) == 0 && readTemplate(templ);
  }
  std::string var(const char* name) const {
    char buf[520];
    buf[0] = '\0';
    GetVar(name, buf, sizeof buf);
    return buf;
  }

  using Installer::actionLogFile;
  using Installer::fileNames;
  using Installer::previousInstallFound;
  using Installer::previousInstallRemoved;
  using Installer::prevInstallBackupFile;
  using Installer::prevInstallDirList;
  using Installer::tempBackups;

  engine_test::LinesConsole console;

 private:
  bool readTemplate(const std::string& templ) {
    Template().ParseText(templ);
    ExtractControlVariableNames();
    InitExcludeVars();
    return true;
  }
};

// The control-variable section every test template carries.
inline const char* ControlVariables() {
  return "<InstallerControlVariables>"
         "<PreviousInstallation>PREVIOUS_INSTALLATION</PreviousInstallation>"
         "<ShouldUninstall>SHOULD_UNINSTALL</ShouldUninstall>"
         "<CustomizeSettings>CUSTOMIZE</CustomizeSettings>"
         "<ProgressDetails>PROGRESS_DETAILS</ProgressDetails>"
         "<InstallError>INSTALL_ERROR</InstallError>"
         "<UninstallError>UNINSTALL_ERROR</UninstallError>"
         "<DlgCondition>DLG_CONDITION</DlgCondition>"
         "</InstallerControlVariables>";
}

// A template: product Demo, log, archive and template copy under
// [RECORDS], the given file sets and extra sections.
inline std::string Template(const std::string& body) {
  return std::string("<QuarnGroupInstallation><Desc><ProductDesc><Fullname>Demo</Fullname>"
                     "</ProductDesc></Desc><Installation><Uninstall>"
                     "<InstallLogFile>[RECORDS]/install.log</InstallLogFile>"
                     "<InstallBackupFile>[RECORDS]/backup.dat</InstallBackupFile>"
                     "<UninstallXmlFile>[RECORDS]/install.xml</UninstallXmlFile>"
                     "</Uninstall></Installation>") +
         ControlVariables() + body + "</QuarnGroupInstallation>";
}

}  // namespace install_test

#endif  // TOLVA_INSTALL_TEST_SUPPORT_H
