// Post-install programs and actions: the RunProgram, OpenDocument,
// CopyFile and Registry children of the template's action sections
// (PostInstall, PreUninstall, AdditionalInstall, trigger sections), and the
// post-install step that runs once after a successful installation.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Installer.h"
#include "path_utils.h"
#include "string_utils.h"
#include "template_text.h"
#include "tutils_string.h"

namespace {

enum ActionKind { ACTION_NONE, ACTION_RUN, ACTION_DOCUMENT, ACTION_COPY, ACTION_REGISTRY };

ActionKind KindOf(const char* tag) {
  using TemplateText::EqualsNoCase;
  if (EqualsNoCase(tag, "RunProgram")) return ACTION_RUN;
  if (EqualsNoCase(tag, "OpenDocument")) return ACTION_DOCUMENT;
  if (EqualsNoCase(tag, "CopyFile")) return ACTION_COPY;
  if (EqualsNoCase(tag, "Registry")) return ACTION_REGISTRY;
  return ACTION_NONE;
}

// Cuts the text at its last '.' within the last path component: a dot in
// a directory name ("/opt/app.d/run") is no extension.
void StripExtension(char* text) {
  char* dot = nullptr;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '.') dot = p;
    if (*p == '/') dot = nullptr;
  }
  if (dot != nullptr) *dot = '\0';
}

// The polling interval in milliseconds: ten times the attribute's number.
// A negative number counts as none, and a huge one is held where ten times
// it still fits.
unsigned ProgressStep(const PXML& doc, int node) {
  const char* text = doc.ParVal(node, "ProgressUpdate");
  if (text == nullptr) return 0;
  long n = std::strtol(text, nullptr, 10);
  if (n <= 0) return 0;
  const long max = static_cast<long>(~0u / 10u);
  if (n > max) n = max;
  return static_cast<unsigned>(n) * 10u;
}

bool folderWritableByOthers(const char* dir) {
  struct stat st;
  return stat(dir[0] != '\0' ? dir : ".", &st) == 0 && S_ISDIR(st.st_mode) &&
         (st.st_mode & S_IWOTH) != 0;
}

// Claims the first free name of config.xml, config-2.xml, config-3.xml ...
// in dir by creating it empty and exclusively: a file the user already
// has there (an earlier run's, one of their own) is never replaced.
bool claimConfigName(const char* dir, char* path, size_t size) {
  for (int n = 1; n <= 1000; ++n) {
    const int rc = n == 1 ? tutils_sprintf_n(path, size, "%sconfig.xml", dir)
                          : tutils_sprintf_n(path, size, "%sconfig-%d.xml", dir, n);
    if (rc < 0) return false;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

int Installer::RunFiles(InstallerUI* ui, const char* tag) {
  if (tag == nullptr) return -1;
  logLine("Running Files for installation tag: <%s>", tag);

  // Read-only access throughout: a writable node lookup would mark the
  // document's child index stale and make every section walk rebuild it.
  const PXML& doc = xml;
  PList<int> children(16);
  const int node_count = doc.GetNodeCount();
  for (int section = 0; section < node_count; ++section) {
    if (!TemplateText::EqualsNoCase(TemplateText::Name(doc, section), tag)) continue;
    children.Clear();
    doc.GetChildren(section, &children);
    for (int j = 0; j < children.Count(); ++j) {
      const int node = children[j];
      const char* name = TemplateText::Name(doc, node);
      if (name[0] == '\0') continue;
      if (EvalCondition(doc.ParVal(node, "Condition")) == 0) continue;

      const char* log = doc.ParVal(node, "Log");
      if (log != nullptr && ui != nullptr) ui->EndDecompress(log, j % 32 == 0);

      const ActionKind kind = KindOf(name);
      if (kind == ACTION_NONE || kind == ACTION_REGISTRY) continue;
      const char* text = TemplateText::Text(doc, node);
      if (text == nullptr || text[0] == '\0') continue;

      unsigned flags = 0;
      auto conditionSet = [this, &doc, node](const char* attr) {
        const char* value = doc.ParVal(node, attr);
        return value != nullptr && EvalCondition(value) != 0;
      };
      if (conditionSet("Wait")) flags |= RUN_WAIT;
      if (conditionSet("AsRoot")) flags |= RUN_AS_ROOT;
      if (conditionSet("Asynchronous")) flags |= RUN_ASYNC;
      const char* error_output = doc.ParVal(node, "ErrorOutput");
      if (error_output != nullptr && EvalCondition(error_output) == 0) flags |= RUN_NO_ERROR_OUTPUT;
      const unsigned step = ProgressStep(doc, node);
      if (step != 0) flags |= RUN_PROGRESS;

      char path[1024];
      ExpandString(text, path, sizeof(path));
      // A web address keeps its "//": only file paths are normalised.
      if (kind != ACTION_DOCUMENT || std::strstr(path, "://") == nullptr)
        InstallerStringUtils::correctPathString(path);
      const char* strip = doc.ParVal(node, "StripExeExt");
      if (strip != nullptr && strip[0] != '0') StripExtension(path);

      if (kind == ACTION_RUN) {
        char arguments[4096];
        arguments[0] = '\0';
        const char* args_attr = doc.ParVal(node, "Arguments");
        if (args_attr != nullptr) ExpandString(args_attr, arguments, sizeof(arguments));
        char work_dir[520];
        const char* work_attr = doc.ParVal(node, "WorkDir");
        if (work_attr != nullptr) {
          ExpandString(work_attr, work_dir, sizeof(work_dir));
          InstallerStringUtils::correctPathString(work_dir);
        }
        if (!runProgram(path, arguments, flags, work_attr != nullptr ? work_dir : nullptr, ui,
                        step))
          logLine("ERROR: Program was not started : \"%s %s\"", path, arguments);
      } else if (kind == ACTION_DOCUMENT) {
        if (!runProgram(path, nullptr, flags | RUN_DOCUMENT, nullptr, nullptr, 100))
          logLine("ERROR: Document was not opened : \"%s\"", path);
      } else {
        const char* dest_attr = doc.ParVal(node, "Dest");
        if (dest_attr == nullptr) {
          logLine("ERROR: Copy file without Destination attribute!");
          continue;
        }
        char dest[520];
        ExpandString(dest_attr, dest, sizeof(dest));
        TUtils::removeDoubleSlashes(dest);
        errno = 0;
        if (!copyFile(path, dest)) {
          logLine("ERROR: File was not copied : \"%s\" to \"%s\": %s", path, dest,
                  errno != 0 ? std::strerror(errno) : "copy failed");
        }
      }
    }
    if (ui != nullptr) ui->EndDecompress(nullptr, true);
  }
  return 0;
}

int Installer::postInstall(InstallerUI* ui) {
  if (postInstallDone_) return 0;
  postInstallDone_ = true;
  RunFiles(ui, "PostInstall");
  try {
    UpdateVars();
  } catch (const GenericError& e) {
    logLine("%s", e.what());
  }

  char config[520];
  config[0] = '\0';
  getConfigFileName(config, sizeof(config));
  if (guiInstall != 0 || config[0] != '\0') return 0;

  char dir[520];
  char path[520];
  bool written = false;
  // A cut path would put the file somewhere the user was not told about.
  if (GetInstallerPath(dir, sizeof(dir)) == 0) {
    if (!folderWritableByOthers(dir)) {
      if (claimConfigName(dir, path, sizeof(path))) {
        written = CreateConfigFile(path) == 0;
        if (!written) unlink(path);
      }
    } else if (tutils_sprintf_n(path, sizeof(path), "%sconfig_XXXXXX.xml", dir) >= 0) {
      // In a folder anybody may write to (a package run from /tmp) a fixed
      // name could be planted or read ahead by another user: claim a
      // unique one and tell the user which.
      const int fd = mkstemps(path, 4);
      if (fd >= 0) {
        close(fd);
        written = CreateConfigFile(path) == 0;
        if (!written) unlink(path);
      }
    }
  }
  if (ui == nullptr) return 0;
  if (written) {
    char line[1200];
    tutils_sprintf_n(line, sizeof(line), "Successfully created configuration file:\n\t\"%s\"", path);
    ui->EndDecompress(line, false);
    ui->EndDecompress(
        "You can use the file to automatically install the same product on different machine "
        "with the same settings, by running the installer with the following arguments:",
        false);
    tutils_sprintf_n(line, sizeof(line), " -configFile=\"%s\" {-ignoreErrors=1}", path);
    ui->EndDecompress(line, true);
  } else {
    ui->EndDecompress("The installer could not create configuration file!", true);
  }
  return 0;
}
