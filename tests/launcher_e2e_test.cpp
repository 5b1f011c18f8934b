// End-to-end runs of real packages: tolva-pack builds them from the
// launcher image, the front-ends are small shell scripts that record what
// they receive, and every run happens in the test's own temporary folder,
// which is also the launcher's work directory.
#include <dirent.h>
#include <fcntl.h>
#include <elf.h>
#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <algorithm>
#include <vector>

#include "md5.h"
#include "package_file.h"
#include "payload.h"
#include "payload_writer.h"
#include "program_run_test_support.h"
#include "solid_container.h"

namespace {

const std::string kBinDir = TOLVA_BIN_DIR;
const std::string kLauncherImage = kBinDir + "/tolva-launcher";
const std::string kPackTool = kBinDir + "/tolva-pack";

constexpr char kNoInstaller[] =
    "No installer could be started. Please verify you have execution rights and try again.\n";
constexpr char kInitError[] = "An error occured in installer initialization!\n";

using program_run::readFile;
using program_run::runProgram;
using program_run::RunResult;

int removeOne(const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A front-end: its test run records its argument count and arguments,
// whether standard error is open and QUARN_INSTALLER_DIR in log +
// ".testrun", runs test_action and exits with test_exit; a real run writes
// its arguments and QUARN_INSTALLER_DIR, one per line, to log and then
// runs action (an "exit N" or a "kill -SIG $$").
std::string frontEndScript(int test_exit, const std::string& log, const std::string& action,
                           const std::string& test_action = ":") {
  return "#!/bin/sh\n"
         "if [ \"$1\" = \"-testRun\" ]; then\n"
         "  { printf '%s|%s|' \"$#\" \"$*\"\n"
         "    if [ -e /proc/$$/fd/2 ]; then printf 'stderr open|'; else printf 'stderr closed|'; fi\n"
         "    printf '%s\\n' \"${QUARN_INSTALLER_DIR-unset}\"; } > '" + log + ".testrun'\n"
         "  " + test_action + "\n"
         "  exit " + std::to_string(test_exit) + "\n"
         "fi\n"
         "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
         "  printf 'QUARN_INSTALLER_DIR=%s\\n' \"$QUARN_INSTALLER_DIR\"; } > '" + log + "'\n" +
         action + "\n";
}

// The usual description: GTK (with its uninstaller), X11 and console
// front-ends and the product package.
const char kDescription[] =
    "<QuarnGroupInstallation><FileSet>\n"
    "<FN Alias=\"installer_gtk2\" Dest=\"install_files/gtk2\" Executable=\"1\">gtk2/installer.bin</FN>\n"
    "<FN Alias=\"uninstaller_gtk2\" Dest=\"install_files/gtk2\" Executable=\"1\">gtk2/uninstaller.bin</FN>\n"
    "<FN Alias=\"installer_x11\" Dest=\"install_files/x11\" Executable=\"1\">x11/installer.bin</FN>\n"
    "<FN Alias=\"installer_console\" Dest=\"install_files/console\" Executable=\"1\">console/installer.bin</FN>\n"
    "<FN Alias=\"binary\" Dest=\"install_files/binary\">product.pkg</FN>\n"
    "</FileSet></QuarnGroupInstallation>\n";

class LauncherE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                          "/tolva_launcher_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(realpath(pattern.c_str(), real), nullptr);
    root_ = real;
    ASSERT_EQ(mkdir(path("src").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("pkg").c_str(), 0700), 0);
    work_ = path("pkg");
    // The test runs must show that the launcher itself does not hand it out.
    unsetenv("QUARN_INSTALLER_DIR");
  }
  void TearDown() override {
    if (!root_.empty()) nftw(root_.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
  }

  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  void writeFile(const std::string& rel, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path(rel), std::ios::binary) << text;
    ASSERT_EQ(chmod(path(rel).c_str(), mode), 0);
  }

  // The standard set of packed files: front-ends with the given test-run
  // results and real-run actions, the product package, the description.
  void writeStandardFiles(int gtk_test, int x11_test, int console_test,
                          const std::string& action = "exit 0") {
    writeFile("src/gtk.sh", frontEndScript(gtk_test, path("ran_gtk.log"), action), 0755);
    writeFile("src/gtk_un.sh", "#!/bin/sh\nexit 0\n", 0755);
    writeFile("src/x11.sh", frontEndScript(x11_test, path("ran_x11.log"), action), 0755);
    writeFile("src/console.sh", frontEndScript(console_test, path("ran_console.log"), action), 0755);
    writeFile("src/product.pkg", "the product package\n");
    writeFile("src/install.xml", kDescription);
  }

  std::vector<std::string> standardInputs() const {
    return {"install.xml=" + path("src/install.xml"), "installer_gtk2=" + path("src/gtk.sh"),
            "uninstaller_gtk2=" + path("src/gtk_un.sh"), "installer_x11=" + path("src/x11.sh"),
            "installer_console=" + path("src/console.sh"), "binary=" + path("src/product.pkg")};
  }

  // Packs inputs (ALIAS=FILE) behind the launcher image into pkg/setup.bin.
  std::string pack(const std::vector<std::string>& inputs) {
    std::vector<std::string> argv{kPackTool, "-o", package(), "--launcher", kLauncherImage};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    RunResult r = runProgram(argv);
    EXPECT_EQ(r.status, 0) << r.out;
    return package();
  }

  // The same package built in this process, without tolva-pack's check of
  // the launcher description: for descriptions the launcher must survive
  // although the tool would refuse them.
  std::string packUnchecked(const std::vector<std::string>& inputs) {
    PayloadWriter writer;
    for (const std::string& input : inputs) {
      const size_t equals = input.find('=');
      const std::string file = input.substr(equals + 1);
      const std::string bytes = readFile(file);
      EXPECT_TRUE(writer.AddFile(input.substr(0, equals), file.substr(file.rfind('/') + 1),
                                 std::vector<unsigned char>(bytes.begin(), bytes.end())));
    }
    auto payload = writer.Build(1, 6, 1);
    EXPECT_TRUE(payload.has_value());
    const std::string image = readFile(kLauncherImage);
    std::vector<unsigned char> image_bytes(image.begin(), image.end());
    auto assembled = AssemblePackage(&image_bytes, *payload, TrailerKind::kV2);
    EXPECT_TRUE(assembled.has_value());
    writeFile("pkg/setup.bin", std::string(assembled->begin(), assembled->end()), 0755);
    return package();
  }

  std::string package() const { return path("pkg/setup.bin"); }

  RunResult run(const std::vector<std::string>& args = {},
                const std::function<void()>& setup = {}) {
    std::vector<std::string> argv{package()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, {}, setup);
  }

  // Each run extracts into a private folder work_/tolva_run.XXXXXX; this
  // writes every such path in text as "RUN".
  std::string norm(std::string text) const {
    const std::string prefix = work_ + "/tolva_run.";
    for (size_t at = 0; (at = text.find(prefix, at)) != std::string::npos; at += 3)
      text.replace(at, std::min(prefix.size() + 6, text.size() - at), "RUN");
    return text;
  }

  // Starts the package with stdout going to out_file; returns its pid.
  pid_t start(const std::vector<std::string>& args, const std::string& out_file) const {
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) dup2(out, STDOUT_FILENO);
      std::vector<std::string> argv{package()};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> raw;
      for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
    return pid;
  }

  // Waits for a started package: its exit code, 128 + the signal that
  // killed it, or -1.
  static int finish(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

  // Polls condition every 20 ms for at most seconds.
  static bool waitUntil(const std::function<bool()>& condition, double seconds = 20) {
    for (int i = 0; i < seconds * 50; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }

  // Every path below pkg/ except the package itself.
  std::set<std::string> leftovers() const {
    std::set<std::string> found;
    collect(work_, "", &found);
    found.erase("setup.bin");
    return found;
  }

  std::vector<std::string> logLines(const std::string& rel) const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path(rel)));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  bool exists(const std::string& rel) const { return access(path(rel).c_str(), F_OK) == 0; }

  // Shell lines that wait (at most 20 s) until the test creates "go".
  std::string waitForGo() const {
    return "i=0; while [ ! -e '" + path("go") + "' ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done\n";
  }

  std::string root_;
  std::string work_;

 private:
  static void collect(const std::string& dir, const std::string& prefix, std::set<std::string>* out) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return;
    while (dirent* e = readdir(d.get())) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      out->insert(prefix + name);
      if (e->d_type == DT_DIR) collect(dir + "/" + name, prefix + name + "/", out);
    }
  }
};

TEST_F(LauncherE2E, FallsBackToX11AndPassesArgumentsAndCleansUp) {
  writeStandardFiles(/*gtk*/ 1, /*x11*/ 0, /*console*/ 0, "exit 3");
  pack(standardInputs());
  RunResult r = run({"-lang=de", "two words", ""});

  const std::string w = "RUN/install_files";
  const std::string expected =
      "Initializing...\n"
      "Verifying installer integrity...OK.\n"
      "Gathering file information...\n"
      "Decompressing...\n"
      "Created temporary dir: " + w + "/gtk2/\n"
      "Created installer_gtk2 file as: " + w + "/gtk2/installer.bin\n"
      "Created uninstaller_gtk2 file as: " + w + "/gtk2/uninstaller.bin\n"
      "Created temporary dir: " + w + "/x11/\n"
      "Created installer_x11 file as: " + w + "/x11/installer.bin\n"
      "Created temporary dir: " + w + "/console/\n"
      "Created installer_console file as: " + w + "/console/installer.bin\n"
      "Created temporary dir: " + w + "/binary/\n"
      "Created binary file as: " + w + "/binary/product.pkg\n" +
      w + "/gtk2/installer.bin could not be run. Trying other installer...\n" +
      w + "/x11/installer.bin is a suitable installer. Installing...\n"
      "Deleted " + w + "/gtk2/installer.bin\n"
      "Deleted " + w + "/gtk2/uninstaller.bin\n"
      "Deleted " + w + "/x11/installer.bin\n"
      "Deleted " + w + "/console/installer.bin\n"
      "Deleted " + w + "/binary/product.pkg\n"
      "Removed directory: " + w + "/binary/\n"
      "Removed directory: " + w + "/console/\n"
      "Removed directory: " + w + "/x11/\n"
      "Removed directory: " + w + "/gtk2/\n";
  EXPECT_EQ(norm(r.out), expected);
  EXPECT_EQ(r.status, 3);

  // QUARN_INSTALLER_DIR names the package's own folder, where files
  // shipped beside it are; -bin= names the extracted product package.
  std::vector<std::string> got = logLines("ran_x11.log");
  for (std::string& line : got) line = norm(line);
  const std::vector<std::string> want = {"-lang=de", "two words", "",
                                         "-bin=" + w + "/binary/product.pkg",
                                         "QUARN_INSTALLER_DIR=" + work_ + "/"};
  EXPECT_EQ(got, want);
  EXPECT_FALSE(exists("ran_gtk.log"));
  EXPECT_FALSE(exists("ran_console.log"));
  EXPECT_TRUE(leftovers().empty());

  // Test runs: only "-testRun", standard error closed, no work dir
  // variable; nothing after the first usable one is tried.
  EXPECT_EQ(readFile(path("ran_gtk.log.testrun")), "1|-testRun|stderr closed|unset\n");
  EXPECT_EQ(readFile(path("ran_x11.log.testrun")), "1|-testRun|stderr closed|unset\n");
  EXPECT_FALSE(exists("ran_console.log.testrun"));
}

TEST_F(LauncherE2E, ExitStatusIsTheFrontEndsOwn) {
  const struct {
    const char* action;
    int status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 7", 7},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    writeStandardFiles(0, 0, 0, c.action);
    pack(standardInputs());
    RunResult r = run({"-quiet"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(exists("ran_gtk.log"));
    EXPECT_TRUE(leftovers().empty());
    std::remove(path("ran_gtk.log").c_str());
  }
}

TEST_F(LauncherE2E, QuietOptionsAreObeyedAndPassedOn) {
  const std::string verbose_start = "Initializing...\nVerifying installer integrity...OK.\n";
  const struct {
    std::vector<std::string> args;
    bool verbose;
  } cases[] = {
      {{"-configFile=/nonexistent.xml"}, false},
      {{"-quiet=0", "-configFile=/nonexistent.xml"}, true},
      {{"-quiet=abc"}, false},
      {{"-quiet=", "-x"}, false},
      {{"-quiet", "-quiet=0"}, true},
  };
  writeStandardFiles(0, 0, 0);
  pack(standardInputs());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0);
    if (c.verbose)
      EXPECT_EQ(r.out.rfind(verbose_start, 0), 0u) << r.out;
    else
      EXPECT_EQ(r.out, "");
    std::vector<std::string> want = c.args;
    want.push_back("-bin=RUN/install_files/binary/product.pkg");
    want.push_back("QUARN_INSTALLER_DIR=" + work_ + "/");
    std::vector<std::string> got = logLines("ran_gtk.log");
    for (std::string& line : got) line = norm(line);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(LauncherE2E, LeftoversAreReportedEvenWhenQuiet) {
  // The front-end removes its own file and leaves another in its directory.
  writeStandardFiles(0, 0, 0, "rm -f \"$0\"; : > \"${0%/*}/left.txt\"; exit 0");
  pack(standardInputs());
  RunResult r = run({"-quiet"});
  const std::string w = "RUN/install_files";
  EXPECT_EQ(norm(r.out),
            "File: " + w + "/gtk2/installer.bin could not be deleted by the launcher. "
            "Please remove it manually.\n"
            "Directory: " + w + "/gtk2/ could not be removed by the launcher. "
            "Please remove it manually.\n"
            "Directory: RUN/ could not be removed by the launcher. "
            "Please remove it manually.\n");
  EXPECT_EQ(r.status, 0);
  std::set<std::string> left;
  for (const std::string& name : leftovers()) left.insert(norm(work_ + "/" + name));
  const std::set<std::string> want = {"RUN", "RUN/install_files", "RUN/install_files/gtk2",
                                      "RUN/install_files/gtk2/left.txt"};
  EXPECT_EQ(left, want);
}

TEST_F(LauncherE2E, NoUsableFrontEndOrNoBinary) {
  // Console only would pass, but its entry is not executable, so its
  // test run cannot even start.
  writeStandardFiles(1, 2, 0);
  writeFile("src/install.xml",
            "<FileSet>"
            "<FN Alias=\"installer_gtk2\" Dest=\"f\" Executable=\"1\">gtk</FN>"
            "<FN Alias=\"installer_x11\" Dest=\"f\" Executable=\"1\">x11</FN>"
            "<FN Alias=\"installer_console\" Dest=\"f\">console</FN>"
            "<FN Alias=\"binary\" Dest=\"b\">product.pkg</FN>"
            "</FileSet>");
  pack(standardInputs());
  RunResult r = run({"-quiet"});
  EXPECT_EQ(r.out, kNoInstaller);
  EXPECT_EQ(r.status, 253);
  EXPECT_TRUE(leftovers().empty());

  // A working front-end but no usable "binary" entry: none at all, or one
  // whose packed file is missing (allowed, so extraction goes on).
  const char* const no_binary[] = {
      "<FileSet><FN Alias=\"installer_console\" Dest=\"f\" Executable=\"1\">console</FN>"
      "<FN Alias=\"binaryx\" Dest=\"b\">product.pkg</FN></FileSet>",
      "<FileSet><FN Alias=\"installer_console\" Dest=\"f\" Executable=\"1\">console</FN>"
      "<FN Alias=\"binary\" Dest=\"b\" OkIfMissing=\"1\">product.pkg</FN></FileSet>",
  };
  std::vector<std::string> inputs = standardInputs();
  inputs.pop_back();  // no "binary" in the payload
  inputs.push_back("binaryx=" + path("src/product.pkg"));
  for (const char* description : no_binary) {
    SCOPED_TRACE(description);
    writeFile("src/install.xml", description);
    packUnchecked(inputs);
    r = run({"-quiet"});
    EXPECT_EQ(r.out,
              "The installer has no binary file or encountered problem decompressing it!\n"
              "Please download a new installer package or contact us at " TOLVA_SUPPORT_EMAIL "\n");
    EXPECT_EQ(r.status, 253);
    EXPECT_FALSE(exists("ran_console.log"));
    EXPECT_TRUE(leftovers().empty());
  }

  // No FileSet at all.
  writeFile("src/install.xml", "<QuarnGroupInstallation/>");
  packUnchecked(standardInputs());
  r = run({"-quiet"});
  EXPECT_EQ(r.out, std::string("Error in installation file!\n") + kNoInstaller);
  EXPECT_EQ(r.status, 253);
}

TEST_F(LauncherE2E, MissingPackedFileWithAndWithoutOkIfMissing) {
  writeStandardFiles(0, 0, 0, "exit 4");
  const std::string manual_entry =
      "<FN Alias=\"manual\" Dest=\"install_files/doc\" OkIfMissing=\"1\">manual.pdf</FN>\n";
  std::string description = kDescription;
  description.insert(description.find("</FileSet>"), manual_entry);
  writeFile("src/install.xml", description);
  pack(standardInputs());
  RunResult r = run({"-quiet"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(leftovers().empty());
  ASSERT_TRUE(exists("ran_gtk.log"));
  std::remove(path("ran_gtk.log").c_str());

  // The same entry, required: everything extracted before is removed again.
  std::string required = description;
  required.replace(required.find(" OkIfMissing=\"1\""), 16, "");
  writeFile("src/install.xml", required);
  packUnchecked(standardInputs());
  r = run();
  EXPECT_TRUE(contains(r.out, "Created binary file as: "));
  EXPECT_TRUE(contains(norm(r.out), "Entry \"manual\": no packed file under this alias in the package\n"
                                    "An error occured in decompressing installation files!\n"
                                    "Deleted RUN/install_files/gtk2/installer.bin\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "suitable installer"));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists("ran_gtk.log"));
  EXPECT_TRUE(leftovers().empty()) << *leftovers().begin();
}

TEST_F(LauncherE2E, ExtractionStatusOfAnEntryWhoseDirectoryCannotBeMade) {
  // An earlier entry extracts the file "blocker", so the last entry's
  // directory fails; it is reported even in quiet mode. Only a directory
  // failure of an entry whose missing packed file is allowed stays -1;
  // failing to create the file is 1.
  const struct {
    const char* attributes;
    bool packed;
    int status;
  } cases[] = {
      {" OkIfMissing=\"1\"", false, 255},
      {" OkIfMissing=\"1\"", true, 1},
      {"", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.attributes) + (c.packed ? " packed" : " not packed"));
    writeStandardFiles(0, 0, 0);
    std::string description = kDescription;
    description.insert(description.find("</FileSet>"),
                       std::string("<FN Alias=\"blocker\" Dest=\"\">blocker</FN>"
                                   "<FN Alias=\"extra\" Dest=\"blocker/sub\"") +
                           c.attributes + ">extra.txt</FN>");
    writeFile("src/install.xml", description);
    std::vector<std::string> inputs = standardInputs();
    inputs.push_back("blocker=" + path("src/product.pkg"));
    if (c.packed) inputs.push_back("extra=" + path("src/product.pkg"));
    pack(inputs);
    RunResult r = run({"-quiet"});
    EXPECT_EQ(norm(r.out), "Error in creating dir: RUN/blocker/sub/\n"
                           "Entry \"extra\": cannot open the folder RUN/blocker: Not a directory\n"
                           "An error occured in decompressing installation files!\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(exists("ran_gtk.log.testrun"));
  }
}

TEST_F(LauncherE2E, FrontEndThatFailsToStartAfterItsTestRun) {
  // The GTK front-end passes its test run but takes away its own execute
  // permission, so starting it for real fails in the launcher's child.
  writeStandardFiles(0, 0, 0);
  writeFile("src/gtk.sh", frontEndScript(0, path("ran_gtk.log"), "exit 0", "chmod a-x \"$0\""), 0755);
  pack(standardInputs());
  RunResult r = run({"-quiet"});
  EXPECT_EQ(r.out, "Error in executing the installer!\n");
  EXPECT_EQ(r.status, 254);
  EXPECT_TRUE(exists("ran_gtk.log.testrun"));
  EXPECT_FALSE(exists("ran_gtk.log"));
  EXPECT_FALSE(exists("ran_x11.log.testrun"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(LauncherE2E, UnpackModeExtractsOnlyTheNamedEntries) {
  writeStandardFiles(0, 0, 0);
  pack(standardInputs());
  RunResult r = run({"-unpack=installer_console", "-unpack=binary"});
  const std::string w = work_ + "/install_files";
  EXPECT_EQ(r.out,
            "Initializing...\n"
            "Verifying installer integrity...OK.\n"
            "Gathering file information...\n"
            "Decompressing...\n"
            "Created temporary dir: " + w + "/console/\n"
            "Created installer_console file as: " + w + "/console/installer.bin\n"
            "Created temporary dir: " + w + "/binary/\n"
            "Created binary file as: " + w + "/binary/product.pkg\n"
            "Files unpacked into: " + work_ + "\n");
  EXPECT_EQ(r.status, 0);
  const std::set<std::string> want = {
      "install_files", "install_files/console", "install_files/console/installer.bin",
      "install_files/binary", "install_files/binary/product.pkg"};
  EXPECT_EQ(leftovers(), want);
  EXPECT_EQ(readFile(w + "/console/installer.bin"), readFile(path("src/console.sh")));
  EXPECT_EQ(readFile(w + "/binary/product.pkg"), "the product package\n");
  struct stat st;
  ASSERT_EQ(stat((w + "/console/installer.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0775u);
  ASSERT_EQ(stat((w + "/binary/product.pkg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
  EXPECT_FALSE(exists("ran_console.log"));
  EXPECT_FALSE(exists("ran_gtk.log"));
}

// Packed with zstd blocks, or with the wide table (more than 256 blocks),
// the package unpacks the same files.
TEST_F(LauncherE2E, EveryContainerKindUnpacks) {
  writeStandardFiles(0, 0, 0);
  std::string big;
  for (uint64_t i = 0; big.size() < 3000000; ++i) big += "line " + std::to_string(i * 7919 % 100003) + "\n";
  writeFile("src/product.pkg", big);
  std::vector<std::vector<std::string>> options = {{"--solid", "300"}};
#if TOLVA_HAVE_ZSTD
  options.push_back({"--compress", "zstd:3"});
  options.push_back({"--compress", "zstd", "--solid", "400"});
#endif
  for (const auto& extra : options) {
    SCOPED_TRACE(extra.back());
    std::vector<std::string> inputs = extra;
    for (const std::string& input : standardInputs()) inputs.push_back(input);
    pack(inputs);
    RunResult r = run({"-quiet", "-unpack=binary"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(work_ + "/install_files/binary/product.pkg"), big);
    std::filesystem::remove_all(work_ + "/install_files");
  }
}

TEST_F(LauncherE2E, UnpackOfANameThePackageLacksFailsNamingIt) {
  writeStandardFiles(0, 0, 0);
  pack(standardInputs());
  const std::string holds =
      "The names it holds: \"installer_gtk2\", \"uninstaller_gtk2\", \"installer_x11\", "
      "\"installer_console\", \"binary\"\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-unpack=nosuchfile", "-quiet"},
       "-unpack=nosuchfile: the package holds no file under the name \"nosuchfile\".\n" + holds},
      // One wrong name among right ones: nothing is extracted.
      {{"-quiet", "-unpack=binary", "-unpack=Binary", "-unpack=", "-unpack=binary"},
       "-unpack=Binary: the package holds no file under the name \"Binary\".\n"
       "-unpack=: the package holds no file under the name \"\".\n" + holds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(exists("ran_gtk.log"));
  }
}

TEST_F(LauncherE2E, UnpackWithEmptyNameSelectsEntriesWithoutAlias) {
  writeStandardFiles(0, 0, 0);
  std::string description = kDescription;
  description.insert(description.find("</FileSet>"),
                     "<FN Dest=\"extra\">notes.txt</FN><FN Dest=\"extra\" Alias=\"\">more.txt</FN>");
  writeFile("src/install.xml", description);
  std::vector<std::string> inputs = standardInputs();
  writeFile("src/notes.txt", "notes\n");
  inputs.push_back("=" + path("src/notes.txt"));
  packUnchecked(inputs);
  RunResult r = run({"-unpack=", "-quiet"});
  // Where the files went is said even in quiet mode.
  EXPECT_EQ(r.out, "Files unpacked into: " + work_ + "\n");
  EXPECT_EQ(r.status, 0);
  const std::set<std::string> want = {"extra", "extra/notes.txt", "extra/more.txt"};
  EXPECT_EQ(leftovers(), want);
  EXPECT_EQ(readFile(work_ + "/extra/more.txt"), "notes\n");
}

TEST_F(LauncherE2E, ChecksumMismatch) {
  writeStandardFiles(0, 0, 0);
  pack(standardInputs());
  std::string bytes = readFile(package());
  // A byte of the payload: one inside the image could land in what the
  // dynamic loader reads and stop the program before it checks anything.
  const size_t at = readFile(kLauncherImage).size() + 100;
  ASSERT_GT(bytes.size(), at + 100);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
  writeFile("pkg/setup.bin", bytes, 0755);

  const std::string checksum_message =
      "The checksum of the installer doesn't match. This could indicate a broken download.\n"
      "Please, try downloading again or contact us at " TOLVA_SUPPORT_EMAIL "\n";
  RunResult r = run();
  EXPECT_EQ(r.out, "Initializing...\nVerifying installer integrity...Failed!\n\n" +
                       checksum_message + kInitError);
  EXPECT_EQ(r.status, 230);
  r = run({"-quiet"});
  EXPECT_EQ(r.out, checksum_message + kInitError);
  EXPECT_EQ(r.status, 230);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(exists("ran_gtk.log"));
}

// The check runs beside the extraction. Damage that only the trailer
// shows, at the end of the file (the end record of a payload without a
// solid container, read after every file was written), is refused as
// before: same words, same status, nothing extracted left, nothing run.
TEST_F(LauncherE2E, DamageOnlyTheChecksumSeesIsRefusedOnceExtractedFilesAreGone) {
  writeStandardFiles(0, 0, 0);
  std::string big(3u << 20, '\0');
  uint32_t seed = 7;
  for (char& c : big) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  writeFile("src/product.pkg", big);
  PayloadWriter writer;
  for (const std::string& pair : standardInputs()) {
    const size_t eq = pair.find('=');
    const std::string bytes = readFile(pair.substr(eq + 1));
    ASSERT_TRUE(writer.AddFile(pair.substr(0, eq), pair.substr(pair.rfind('/') + 1),
                               std::vector<unsigned char>(bytes.begin(), bytes.end())));
  }
  auto payload = writer.Build(0, 6, 1);
  ASSERT_TRUE(payload.has_value());
  const std::string image = readFile(kLauncherImage);
  std::vector<unsigned char> image_bytes(image.begin(), image.end());
  auto intact = AssemblePackage(&image_bytes, *payload, TrailerKind::kV2);
  ASSERT_TRUE(intact.has_value());
  const size_t in_end_record = payload->size() - 100;
  (*payload)[in_end_record] ^= 0x21;
  auto sealed = AssemblePackage(&image_bytes, *payload, TrailerKind::kV2);
  ASSERT_TRUE(sealed.has_value());

  // With a trailer that matches the damage, extraction does not notice it.
  writeFile("pkg/setup.bin", std::string(sealed->begin(), sealed->end()), 0755);
  RunResult r = run({"-quiet"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(path("ran_gtk.log.testrun")), "1|-testRun|stderr closed|unset\n");
  std::remove(path("ran_gtk.log").c_str());
  std::remove(path("ran_gtk.log.testrun").c_str());

  // The same damage made after the package was sealed.
  std::string bytes(intact->begin(), intact->end());
  bytes[image.size() + in_end_record] ^= 0x21;
  writeFile("pkg/setup.bin", bytes, 0755);

  const std::string refused =
      "Verifying installer integrity...Failed!\n\n"
      "The checksum of the installer doesn't match. This could indicate a broken download.\n"
      "Please, try downloading again or contact us at " TOLVA_SUPPORT_EMAIL "\n" +
      std::string(kInitError);
  r = run();
  EXPECT_EQ(r.out, "Initializing...\n" + refused);
  EXPECT_EQ(r.status, 230);
  EXPECT_TRUE(leftovers().empty()) << *leftovers().begin();
  r = run({"-quiet"});
  EXPECT_EQ(r.out, refused.substr(refused.find("The checksum")));
  EXPECT_EQ(r.status, 230);
  EXPECT_TRUE(leftovers().empty()) << *leftovers().begin();
  EXPECT_FALSE(exists("ran_gtk.log.testrun"));
  EXPECT_FALSE(exists("ran_gtk.log"));

  // Unpack mode writes into the package's own folder, where it may replace
  // the user's files: there the check still comes first.
  ASSERT_EQ(mkdir(path("pkg/install_files").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("pkg/install_files/binary").c_str(), 0755), 0);
  writeFile("pkg/install_files/binary/product.pkg", "the user's own\n");
  r = run({"-unpack=binary", "-unpack=installer_console"});
  EXPECT_EQ(r.out, "Initializing...\n" + refused);
  EXPECT_EQ(r.status, 230);
  EXPECT_EQ(readFile(path("pkg/install_files/binary/product.pkg")), "the user's own\n");
  const std::set<std::string> only_the_users = {"install_files", "install_files/binary",
                                                "install_files/binary/product.pkg"};
  EXPECT_EQ(leftovers(), only_the_users);
}

TEST_F(LauncherE2E, ImageWithoutPayloadAndBrokenPayloads) {
  // The bare image still carries its marker.
  writeFile("pkg/setup.bin", readFile(kLauncherImage), 0755);
  RunResult r = run();
  EXPECT_EQ(r.out, "The launcher can not be used without a packed fat binary!\n");
  EXPECT_EQ(r.status, 1);

  // No "install.xml" in the payload.
  writeStandardFiles(0, 0, 0);
  std::vector<std::string> inputs = standardInputs();
  inputs.erase(inputs.begin());
  packUnchecked(inputs);
  r = run({"-quiet"});
  EXPECT_EQ(r.out,
            "Entry \"install.xml\": no packed file under this alias in the package\n"
            "Error decompressing installation file!\n"
            "An error occured in gathering installation information!\n");
  EXPECT_EQ(r.status, 255);

  // A payload header with a wrong first magic word but an intact trailer:
  // the engine refuses it with -5.
  PayloadWriter writer;
  ASSERT_TRUE(writer.AddFile("install.xml", "install.xml", {'<', 'x', '/', '>'}));
  auto payload = writer.Build(1, 6, 1);
  ASSERT_TRUE(payload.has_value());
  (*payload)[0] ^= 0xFF;
  std::string image = readFile(kLauncherImage);
  std::vector<unsigned char> image_bytes(image.begin(), image.end());
  auto assembled = AssemblePackage(&image_bytes, *payload, TrailerKind::kV2);
  ASSERT_TRUE(assembled.has_value());
  writeFile("pkg/setup.bin", std::string(assembled->begin(), assembled->end()), 0755);
  r = run();
  EXPECT_EQ(r.out, "Initializing...\nVerifying installer integrity...OK.\n"
                   "Cannot load the payload of " + package() +
                       ": the payload header has a wrong magic word (code -5)\n" + kInitError);
  EXPECT_EQ(r.status, 256 - 5);
}

TEST_F(LauncherE2E, PlantedSymbolicLinksAreNeitherFollowedNorRemoved) {
  // Unpack mode extracts into the package's folder, where links may wait:
  // one in place of a file, one in place of a folder.
  writeStandardFiles(0, 0, 0);
  writeFile("src/install.xml",
            "<FileSet><FN Alias=\"binary\" Dest=\"install_files/binary\">product.pkg</FN>"
            "<FN Alias=\"installer_console\" Dest=\"fe/console\" Executable=\"1\">installer.bin</FN>"
            "</FileSet>");
  pack(standardInputs());
  writeFile("victim", "keep me\n");
  ASSERT_EQ(mkdir(path("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((work_ + "/install_files").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((work_ + "/install_files/binary").c_str(), 0700), 0);
  ASSERT_EQ(symlink(path("victim").c_str(), (work_ + "/install_files/binary/product.pkg").c_str()), 0);
  ASSERT_EQ(symlink(path("elsewhere").c_str(), (work_ + "/fe").c_str()), 0);

  RunResult r = run({"-unpack=binary", "-unpack=installer_console", "-quiet"});
  EXPECT_EQ(r.out,
            "Entry \"binary\": refusing to write through the symbolic link " + work_ +
                "/install_files/binary/product.pkg\n"
                "Error in creating dir: " + work_ + "/fe/console/\n"
                "Entry \"installer_console\": cannot open the folder " + work_ +
                "/fe: Not a directory\n"
                "An error occured in decompressing installation files!\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(path("victim")), "keep me\n");
  struct stat st;
  ASSERT_EQ(lstat((work_ + "/install_files/binary/product.pkg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat((work_ + "/fe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  DIR* dir = opendir(path("elsewhere").c_str());
  ASSERT_NE(dir, nullptr);
  int names = 0;
  while (readdir(dir) != nullptr) ++names;
  closedir(dir);
  EXPECT_EQ(names, 2) << "nothing created through the link";
}

TEST_F(LauncherE2E, SharedLauncherDirectoryIsNotUsedAsWorkDir) {
  // A launcher directory others may write to must not receive programs the
  // launcher executes: the files go to a private directory under /tmp.
  writeStandardFiles(0, 0, 0, "exit 0");
  pack(standardInputs());
  ASSERT_EQ(chmod(work_.c_str(), 0777), 0);
  RunResult r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = logLines("ran_gtk.log");
  ASSERT_EQ(lines.size(), 2u) << r.out;
  const std::string prefix = "-bin=/tmp/tolva_install_dir";
  ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  // Wherever the files went, the front-end is told where the package is.
  EXPECT_EQ(lines[1], "QUARN_INSTALLER_DIR=" + work_ + "/");
  EXPECT_TRUE(leftovers().empty());
  // The extracted files are gone, and so is a private directory the
  // launcher made for this run.
  const std::string bin = lines[0].substr(5);
  EXPECT_NE(access(bin.c_str(), F_OK), 0);
  const std::string dir = bin.substr(0, bin.find("/install_files/"));
  EXPECT_NE(access(dir.c_str(), F_OK), 0) << dir;
  const std::string parent = dir.substr(0, dir.rfind('/'));
  if (parent != "/tmp/tolva_install_dir") {
    EXPECT_NE(access(parent.c_str(), F_OK), 0) << parent;
  }
}

TEST_F(LauncherE2E, DestinationsThatLeaveTheWorkFolderAreRefused) {
  // An empty "sib" beside the package's folder and an empty folder inside
  // it must both survive the failed run's clean-up.
  writeStandardFiles(0, 0, 0);
  ASSERT_EQ(mkdir(path("sib").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("pkg/existing").c_str(), 0755), 0);
  const struct {
    const char* fn;
    const char* says;
  } cases[] = {
      {"<FN Alias=\"binary\" Dest=\"new1/../../sib/new2\">product.pkg</FN>",
       "Entry \"binary\": refused: the destination \"new1/../../sib/new2\" leaves the work folder\n"},
      {"<FN Alias=\"binary\" Dest=\"/tmp\">product.pkg</FN>",
       "Entry \"binary\": refused: the destination \"/tmp\" leaves the work folder\n"},
      {"<FN Alias=\"binary\" Dest=\"existing\">..</FN>",
       "Entry \"binary\": refused: \"..\" is no plain file name\n"},
      // The package itself is never replaced, even when an entry names it.
      {"<FN Alias=\"binary\" Dest=\".\">setup.bin</FN>",
       "Entry \"binary\": refusing to replace PKG/./setup.bin: it is the package itself\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    writeFile("src/install.xml",
              std::string("<FileSet><FN Alias=\"installer_console\" Dest=\"existing/fe\" "
                          "Executable=\"1\">console</FN>") + c.fn + "</FileSet>");
    packUnchecked(standardInputs());
    const std::string image = readFile(package());
    RunResult r = run({"-unpack=binary", "-unpack=installer_console", "-quiet"});
    std::string says = c.says;
    if (says.find("PKG") != std::string::npos) says.replace(says.find("PKG"), 3, work_);
    EXPECT_EQ(r.out, says + "An error occured in decompressing installation files!\n");
    EXPECT_EQ(readFile(package()), image);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(leftovers(), std::set<std::string>{"existing"});
    EXPECT_TRUE(exists("sib"));
    EXPECT_FALSE(exists("sib/new2"));
  }
}

TEST_F(LauncherE2E, StartUpDoesNotDependOnTheCallersState) {
  writeStandardFiles(0, 0, 0);
  pack(standardInputs());
  // Standard output closed: the messages must not end up in the files.
  RunResult r = run({"-unpack=binary", "-unpack=installer_console"}, [] { close(STDOUT_FILENO); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(work_ + "/install_files/binary/product.pkg"), "the product package\n");
  EXPECT_EQ(readFile(work_ + "/install_files/console/installer.bin"), readFile(path("src/console.sh")));

  // A parent that ignores SIGCHLD: the test runs still report their status.
  r = run({"-quiet"}, [] { signal(SIGCHLD, SIG_IGN); });
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(exists("ran_gtk.log"));
}

TEST_F(LauncherE2E, AWorkFolderThatMayNotRunProgramsMovesToTheNextInLine) {
  writeStandardFiles(0, 0, 0, "exit 0");
  pack(standardInputs());
  for (const char* dir : {"tmpdir", "xdg", "home"}) ASSERT_EQ(mkdir(path(dir).c_str(), 0700), 0);
  const std::vector<std::string> env = {"TMPDIR=" + path("tmpdir"), "XDG_RUNTIME_DIR=" + path("xdg"),
                                        "HOME=" + path("home")};
  // The package's own folder gives way to /tmp first, as when it cannot
  // be written to; the seam declares /tmp noexec too for the rest.
  const std::string own = work_ + ":/tmp";
  const struct {
    std::string noexec;  // folders the seam declares noexec
    std::string used;    // where the files go; "" when nowhere
  } cases[] = {
      {work_, "/tmp"},
      {own, path("tmpdir")},
      {own + ":" + path("tmpdir"), path("xdg")},
      {own + ":" + path("tmpdir") + ":" + path("xdg"), path("home/.cache")},
      {own + ":" + path("tmpdir") + ":" + path("xdg") + ":" + path("home/.cache"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noexec);
    std::vector<std::string> with = env;
    with.push_back("TOLVA_TEST_NOEXEC=" + c.noexec);
    RunResult r = runProgram({package()}, with);
    if (c.used.empty()) {
      EXPECT_EQ(r.status, 253) << r.out;
      EXPECT_TRUE(contains(r.out,
                           "Folders tried: " + work_ + "/, /tmp: does not allow running programs "
                           "either, $TMPDIR (" + path("tmpdir") +
                               "): does not allow running programs either, $XDG_RUNTIME_DIR (" +
                               path("xdg") + "): does not allow running programs either, ~/.cache (" +
                               path("home/.cache") + "): does not allow running programs either.\n"
                               "Set TMPDIR to a folder of your own where programs may run"))
          << r.out;
      EXPECT_FALSE(exists("ran_gtk.log"));
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(contains(r.out, work_ + "/ does not allow running programs; extracting into " +
                                      c.used + "/tolva_install_dir"))
          << r.out;
      const std::vector<std::string> lines = logLines("ran_gtk.log");
      ASSERT_EQ(lines.size(), 2u) << r.out;
      EXPECT_EQ(lines[0].rfind("-bin=" + c.used + "/tolva_install_dir", 0), 0u) << lines[0];
      // The package's folder is still the one named to the front-end.
      EXPECT_EQ(lines[1], "QUARN_INSTALLER_DIR=" + work_ + "/");
      std::remove(path("ran_gtk.log").c_str());
    }
    // Nothing stays behind in any of them.
    EXPECT_TRUE(leftovers().empty());
    for (const char* dir : {"tmpdir", "xdg", "home/.cache"}) {
      std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(path(dir).c_str()), closedir);
      int names = 0;
      while (d != nullptr && readdir(d.get()) != nullptr) ++names;
      EXPECT_LE(names, 2) << dir;
    }
  }
}

TEST_F(LauncherE2E, ARealNoexecTmpIsLeftForTMPDIR) {
  // In a mount namespace of its own, the run sees /tmp as a noexec file
  // system; the package sits in a folder others may write to, so /tmp
  // would be its work directory.
  writeStandardFiles(0, 0, 0, "exit 0");
  pack(standardInputs());
  std::string outside = kBinDir + "/../noexec_e2e_XXXXXX";
  ASSERT_NE(mkdtemp(&outside[0]), nullptr);
  {
    // The run's /tmp is a new, empty file system: a build below /tmp would
    // be out of its sight.
    char real[PATH_MAX];
    if (realpath(outside.c_str(), real) != nullptr && std::string(real).rfind("/tmp/", 0) == 0) {
      rmdir(outside.c_str());
      GTEST_SKIP() << "the build folder lies below /tmp, which this test replaces";
    }
  }
  const std::string shared = outside + "/shared", tmpdir = outside + "/tmpdir";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
  {
    std::ifstream from(package(), std::ios::binary);
    std::ofstream to(shared + "/setup.bin", std::ios::binary);
    to << from.rdbuf();
  }
  ASSERT_EQ(chmod((shared + "/setup.bin").c_str(), 0755), 0);
  const auto noexecTmp = [] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", MS_NOEXEC | MS_NOSUID, "mode=1777") != 0)
      _exit(99);
  };
  RunResult r = runProgram({shared + "/setup.bin"}, {"TMPDIR=" + tmpdir, "HOME=/nonexistent"}, noexecTmp);
  if (r.status == 99) {
    nftw(outside.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    GTEST_SKIP() << "no mount namespace with a noexec /tmp here";
  }
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, " does not allow running programs; extracting into " + tmpdir +
                                  "/tolva_install_dir"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "is a suitable installer")) << r.out;
  // Without TMPDIR nothing else is there: the user learns how to name one.
  r = runProgram({shared + "/setup.bin"}, {"HOME=/nonexistent"},
                 [&] { unsetenv("TMPDIR"); unsetenv("XDG_RUNTIME_DIR"); noexecTmp(); });
  EXPECT_EQ(r.status, 253) << r.out;
  EXPECT_TRUE(contains(r.out, "$TMPDIR: not set, $XDG_RUNTIME_DIR: not set")) << r.out;
  EXPECT_TRUE(contains(r.out, "Set TMPDIR to a folder of your own where programs may run")) << r.out;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(tmpdir.c_str()), closedir);
  int names = 0;
  while (d != nullptr && readdir(d.get()) != nullptr) ++names;
  EXPECT_EQ(names, 2) << "the private folder below TMPDIR is gone";
  nftw(outside.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

TEST_F(LauncherE2E, TwoRunsAtOnceKeepTheirOwnFiles) {
  // Each front-end announces itself, waits for "go", then checks that its
  // product package is still there.
  const std::string action =
      "for a; do bin=\"${a#-bin=}\"; done\n"
      "echo \"$QUARN_INSTALLER_DIR\" > '" + path("") + "'started.$$\n" + waitForGo() +
      "[ -f \"$bin\" ] && [ -x \"${bin%/binary/*}/gtk2/installer.bin\" ] || exit 9\n"
      "exit 0";
  writeStandardFiles(0, 0, 0, action);
  pack(standardInputs());
  auto started = [this] {
    int n = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(root_.c_str()), closedir);
    while (dirent* e = readdir(d.get())) n += std::strncmp(e->d_name, "started.", 8) == 0;
    return n;
  };
  pid_t first = start({"-quiet"}, path("out1"));
  ASSERT_TRUE(waitUntil([&] { return started() == 1; }));
  pid_t second = start({"-quiet"}, path("out2"));
  ASSERT_TRUE(waitUntil([&] { return started() == 2; }));
  // The second run finished its extraction while the first front-end ran.
  writeFile("go", "");
  EXPECT_EQ(finish(first), 0) << readFile(path("out1"));
  EXPECT_EQ(finish(second), 0) << readFile(path("out2"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(LauncherE2E, SignalsArePassedOnAndTheRunCleansUp) {
  // The front-end (or its test run) notes its pid and becomes a sleep that
  // only a signal ends.
  const std::string park = "echo $$ > '" + path("child.pid") + "'; exec sleep 60";
  const struct {
    int sig;
    bool in_test_run;
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, true}, {SIGINT, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sig) + (c.in_test_run ? " in the test run" : " in the real run"));
    std::remove(path("child.pid").c_str());
    writeStandardFiles(0, 0, 0, c.in_test_run ? "exit 0" : park);
    if (c.in_test_run)
      writeFile("src/gtk.sh", frontEndScript(0, path("ran_gtk.log"), "exit 0", park), 0755);
    pack(standardInputs());
    pid_t launcher = start({"-quiet"}, path("out"));
    ASSERT_TRUE(waitUntil([&] { return exists("child.pid"); }));
    const pid_t child = std::atoi(readFile(path("child.pid")).c_str());
    ASSERT_GT(child, 0);
    ASSERT_EQ(kill(launcher, c.sig), 0);
    const int status = finish(launcher);
    // A front-end's own end decides the status; a test run that is cut
    // short stops the launcher with 128 + the signal.
    EXPECT_EQ(status, 128 + c.sig) << readFile(path("out"));
    EXPECT_NE(kill(child, 0), 0) << "the child is gone";
    if (c.in_test_run) {
      EXPECT_EQ(readFile(path("out")), "The launcher was stopped by signal " +
                                           std::to_string(c.sig) +
                                           "; the extracted files were removed.\n");
      EXPECT_FALSE(exists("ran_x11.log.testrun"));
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(LauncherE2E, AKilledLaunchersFolderGoesOnceItsFrontEndEnds) {
  const std::string action = "echo $$ > '" + path("child.pid") + "'\n" + waitForGo() + "exit 0";
  writeStandardFiles(0, 0, 0, action);
  pack(standardInputs());
  pid_t launcher = start({"-quiet"}, path("out"));
  ASSERT_TRUE(waitUntil([&] { return exists("child.pid"); }));
  ASSERT_EQ(kill(launcher, SIGKILL), 0);
  EXPECT_EQ(finish(launcher), 128 + SIGKILL);
  // The front-end still runs and still has its files.
  ASSERT_EQ(leftovers().size(), 11u) << "the run folder and everything in it";
  writeFile("go", "");
  EXPECT_TRUE(waitUntil([&] { return leftovers().empty(); })) << *leftovers().begin();
}

TEST_F(LauncherE2E, DescriptionsThatAreEmptyOrTrailHugeText) {
  writeStandardFiles(0, 0, 0);
  writeFile("src/install.xml", "");
  packUnchecked(standardInputs());
  RunResult r = run({"-quiet"});
  EXPECT_EQ(r.out,
            "The packed file \"install.xml\" holds no XML element.\n"
            "Error parsing installation file!\n"
            "An error occured in gathering installation information!\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(leftovers().empty());

  // 40 MB of markup after the root element is ignored, and costs no more
  // memory than the text itself.
  std::string description = kDescription;
  description.reserve(description.size() + 40u * 1024 * 1024);
  while (description.size() < 40u * 1024 * 1024) description += "<x>";
  writeFile("src/install.xml", description);
  pack(standardInputs());
  r = run({"-quiet"}, [] {
#if TOLVA_LAUNCHER_STATIC_RUNTIME
    struct rlimit limit = {512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &limit);
#endif
  });
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(exists("ran_gtk.log"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(LauncherE2E, MessagesNameTheCause) {
  // A file the disk cannot take (a file-size limit stands in for a full
  // disk).
  writeStandardFiles(0, 0, 0);
  writeFile("src/product.pkg", std::string(200000, 'p'));
  pack(standardInputs());
  RunResult r = run({"-quiet"}, [] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(norm(r.out),
            "Entry \"binary\": cannot write RUN/install_files/binary/product.pkg: File too large\n"
            "An error occured in decompressing installation files!\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(leftovers().empty());

#if TOLVA_LAUNCHER_STATIC_RUNTIME
  // Memory does not grow with the payload: a 64 MiB product is extracted
  // within an address space of a third of its size.
  writeStandardFiles(0, 0, 0);
  writeFile("src/product.pkg", std::string(64u << 20, 'p'));
  pack(standardInputs());
  r = run({"-quiet"}, [] {
    struct rlimit limit = {24u << 20, 24u << 20};
    setrlimit(RLIMIT_AS, &limit);
  });
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(exists("ran_gtk.log"));
  EXPECT_TRUE(leftovers().empty());
#endif

  // A package whose path is longer than the path buffers still verifies
  // and runs (its files go below /tmp).
  writeStandardFiles(0, 0, 0, "exit 6");
  pack(standardInputs());
  std::string deep = work_;
  while (deep.size() < 600) {
    deep += "/" + std::string(60, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  ASSERT_EQ(rename(package().c_str(), (deep + "/setup.bin").c_str()), 0);
  r = runProgram({deep + "/setup.bin", "-quiet"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 6);
  ASSERT_EQ(rename((deep + "/setup.bin").c_str(), package().c_str()), 0);

  // A package its user may execute but not read.
  ASSERT_EQ(chmod(package().c_str(), 0111), 0);
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() == 0 && nobody == nullptr) GTEST_SKIP() << "no user to drop to";
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
    ASSERT_EQ(chmod(work_.c_str(), 0711), 0);
  }
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 0;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 0;
  r = run({}, [uid, gid] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
      _exit(125);
  });
  EXPECT_EQ(r.out, "Initializing...\nCannot read the installer " + package() +
                       ": Permission denied\n" + kInitError);
  EXPECT_EQ(r.status, 255);
}

// The program header types and section names of a 64-bit ELF image;
// false when image is none.
[[maybe_unused]] bool readElf(const std::string& image, std::vector<uint32_t>* segments,
             std::set<std::string>* sections) {
  if (image.size() < sizeof(Elf64_Ehdr) || image.compare(0, 4, ELFMAG) != 0) return false;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr ph;
    const size_t at = header.e_phoff + static_cast<size_t>(i) * header.e_phentsize;
    if (at + sizeof ph > image.size()) return false;
    std::memcpy(&ph, image.data() + at, sizeof ph);
    segments->push_back(ph.p_type);
  }
  std::vector<Elf64_Shdr> shdrs(header.e_shnum);
  for (int i = 0; i < header.e_shnum; ++i) {
    const size_t at = header.e_shoff + static_cast<size_t>(i) * header.e_shentsize;
    if (at + sizeof(Elf64_Shdr) > image.size()) return false;
    std::memcpy(&shdrs[i], image.data() + at, sizeof(Elf64_Shdr));
  }
  if (header.e_shstrndx >= shdrs.size()) return true;
  const Elf64_Shdr& names = shdrs[header.e_shstrndx];
  for (const Elf64_Shdr& sh : shdrs) {
    if (names.sh_offset + sh.sh_name >= image.size()) return false;
    sections->insert(image.c_str() + names.sh_offset + sh.sh_name);
  }
  return true;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(LauncherImage, CarriesMarkerCapabilitiesAndItsOwnRuntime) {
  const std::string image = readFile(kLauncherImage);
  ASSERT_FALSE(image.empty());
  // One unpatched marker, and its text nowhere else: readers of a package
  // then find exactly one copy.
  EXPECT_EQ(occurrences(image, std::string("_BINARYIMAGEOFFSET_\0", 20)), 1u);
  EXPECT_EQ(occurrences(image, std::string("ARYIMAGEOFFSET_\0", 16)), 1u);
  EXPECT_TRUE(contains(image, "SupportsSolidZlib"));
  EXPECT_TRUE(contains(image, "SupportsSolidWide"));
#if TOLVA_HAVE_ZSTD
  EXPECT_TRUE(contains(image, "SupportsSolidZstd"));
#endif
  EXPECT_TRUE(contains(image, "SupportsSignedInstallers"));
#if TOLVA_LAUNCHER_STATIC_RUNTIME
  // Fully static: no interpreter, no dynamic section; stripped, with the
  // symbols kept in the debugging copy beside it.
  std::vector<uint32_t> segments;
  std::set<std::string> sections;
  ASSERT_TRUE(readElf(image, &segments, &sections));
  for (uint32_t type : segments) {
    EXPECT_NE(type, static_cast<uint32_t>(PT_INTERP));
    EXPECT_NE(type, static_cast<uint32_t>(PT_DYNAMIC));
  }
  EXPECT_EQ(sections.count(".symtab"), 0u);
  EXPECT_EQ(sections.count(".gnu_debuglink"), 1u);
  std::vector<uint32_t> debug_segments;
  std::set<std::string> debug_sections;
  ASSERT_TRUE(readElf(readFile(kLauncherImage + ".debug"), &debug_segments, &debug_sections));
  EXPECT_EQ(debug_sections.count(".symtab"), 1u);
#endif
}

// Runs a package in a chroot that holds nothing but the package and a
// /proc (the launcher finds its own file there): no C library, no shell.
TEST_F(LauncherE2E, RunsInAnEmptyChroot) {
  if (geteuid() != 0) GTEST_SKIP() << "chroot needs root";
#if !TOLVA_LAUNCHER_STATIC_RUNTIME
  GTEST_SKIP() << "sanitizer builds link the launcher dynamically";
#endif
  writeStandardFiles(0, 0, 0);
  pack(standardInputs());
  const std::string jail = path("jail");
  ASSERT_EQ(mkdir(jail.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((jail + "/proc").c_str(), 0555), 0);
  writeFile("jail/setup.bin", readFile(package()), 0755);
  if (mount("proc", (jail + "/proc").c_str(), "proc", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount /proc: " << std::strerror(errno);
  RunResult r = runProgram({"/setup.bin", "-unpack=binary", "-quiet"}, {}, [&jail] {
    if (chroot(jail.c_str()) != 0 || chdir("/") != 0) _exit(126);
  });
  EXPECT_EQ(umount2((jail + "/proc").c_str(), MNT_DETACH), 0);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Files unpacked into: /\n");
  EXPECT_EQ(readFile(jail + "/install_files/binary/product.pkg"), "the product package\n");
}


// ---- streaming extraction: record order, damage found late, memory -------

// What the launcher extracts does not depend on where the description
// sits in the stream, and the last record under an alias wins, the
// description's own included.
TEST_F(LauncherE2E, RecordOrderDoesNotChangeWhatIsExtracted) {
  writeStandardFiles(0, 0, 0);
  writeFile("src/old_product.pkg", "an older product package\n");
  writeFile("src/first.xml",
            "<FileSet><FN Alias=\"binary\" Dest=\"elsewhere\">product.pkg</FN>"
            "<FN Alias=\"installer_gtk2\" Dest=\"gtk_first\">gtk.bin</FN></FileSet>");
  pack(standardInputs());
  const std::vector<std::string> args = {"-unpack=installer_console", "-unpack=binary"};
  const RunResult want = run(args);
  ASSERT_EQ(want.status, 0) << want.out;
  const std::set<std::string> want_files = leftovers();
  for (const std::string& f : want_files) std::remove((work_ + "/" + f).c_str());
  rmdir((work_ + "/install_files/console").c_str());
  rmdir((work_ + "/install_files/binary").c_str());
  rmdir((work_ + "/install_files").c_str());
  ASSERT_TRUE(leftovers().empty());

  const std::vector<std::string> standard = standardInputs();
  std::vector<std::string> last = standard;
  std::rotate(last.begin(), last.begin() + 1, last.end());
  std::vector<std::string> duplicate = {"binary=" + path("src/old_product.pkg")};
  duplicate.insert(duplicate.end(), standard.begin(), standard.end());
  std::vector<std::string> replaced = {"install.xml=" + path("src/first.xml"),
                                       "binary=" + path("src/old_product.pkg"),
                                       "installer_gtk2=" + path("src/gtk.sh")};
  replaced.insert(replaced.end(), standard.begin(), standard.end());
  const struct {
    const char* name;
    std::vector<std::string> inputs;
  } cases[] = {{"description last", last},
               {"an older record under the same alias first", duplicate},
               {"a first description replaced by a later one", replaced}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pack(c.inputs);
    const RunResult r = run(args);
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(leftovers(), want_files);
    EXPECT_EQ(readFile(work_ + "/install_files/binary/product.pkg"), "the product package\n");
    for (const std::string& f : want_files) std::remove((work_ + "/" + f).c_str());
    rmdir((work_ + "/install_files/console").c_str());
    rmdir((work_ + "/install_files/binary").c_str());
    rmdir((work_ + "/install_files").c_str());
    ASSERT_TRUE(leftovers().empty());
  }
}

// Damage the integrity trailer cannot see (the package was built damaged)
// and extraction meets only after it wrote files: a solid block that does
// not inflate stops the run with the container's code, a per-file stream
// that does not inflate fails its entry; nothing extracted stays.
TEST_F(LauncherE2E, DamageFoundDuringExtractionRemovesWhatWasExtracted) {
  writeStandardFiles(0, 0, 0);
  std::string big(3u << 20, '\0');
  uint32_t seed = 1;
  for (char& c : big) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  const struct {
    int blocks;
    int status;
    const char* message;
  } cases[] = {
      {4, 256 - 29, kInitError},
      {0, 1,
       "Entry \"binary\": the packed file cannot be inflated: the package is damaged\n"
       "An error occured in decompressing installation files!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocks);
    PayloadWriter writer;
    for (const std::string& pair : standardInputs()) {
      const size_t eq = pair.find('=');
      const std::string alias = pair.substr(0, eq);
      std::string bytes = alias == "binary" ? big : readFile(pair.substr(eq + 1));
      ASSERT_TRUE(writer.AddFile(alias, alias == "binary" ? "product.pkg" : alias + ".bin",
                                 std::vector<unsigned char>(bytes.begin(), bytes.end())));
    }
    auto payload = writer.Build(c.blocks, 6, 1);
    ASSERT_TRUE(payload.has_value());
    // The product is the last file: damage its bytes near the end.
    (*payload)[payload->size() - 5000] ^= 0x5A;
    const std::string image = readFile(kLauncherImage);
    const std::vector<unsigned char> image_bytes(image.begin(), image.end());
    auto assembled = AssemblePackage(&image_bytes, *payload, TrailerKind::kV2);
    ASSERT_TRUE(assembled.has_value());
    writeFile("pkg/setup.bin", std::string(assembled->begin(), assembled->end()), 0755);
    const RunResult r = run({"-quiet"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(exists("ran_gtk.log"));
  }
}

// The product package stored as it is (tolva-pack --store binary, the
// default of --product) is handed to the front-end as a link to the
// package the launcher verified, held open by the launcher: the front-end
// reads that package through it even when the package's path is replaced
// meanwhile (the engine finds the product package inside it); nothing is copied, and the link goes at clean-up
// like any extracted file. Packed the old way, the product package is a
// copy, as before; unpack mode always writes a real file.
TEST_F(LauncherE2E, StoredProductIsHandedOverAsALinkIntoTheVerifiedPackage) {
  // The console's real run: what -bin= is, then the package is moved
  // away and a decoy put at its path, then -bin= is read.
  const std::string action =
      "for a in \"$@\"; do case \"$a\" in -bin=*) bin=${a#-bin=};; esac; done\n"
      "if [ -L \"$bin\" ]; then readlink \"$bin\" | sed \"s|^/proc/$PPID/fd/[0-9][0-9]*$|launcher's own|\"; "
      "else echo 'a file'; fi > '" + path("bin_kind.txt") + "'\n"
      "mv '" + package() + "' '" + path("moved.bin") + "' && printf decoy > '" + package() + "'\n"
      "cat \"$bin\" > '" + path("got.pkg") + "'\n"
      "exit 0";
  for (const bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "stored" : "compressed");
    writeStandardFiles(1, 1, 0, action);
    std::vector<std::string> inputs = standardInputs();
    if (stored) inputs.push_back("--store=binary");
    pack(inputs);
    RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string w = "RUN/install_files";
    const std::string out = norm(r.out);
    // The messages are those of an extraction.
    EXPECT_NE(out.find("Created binary file as: " + w + "/binary/product.pkg\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Deleted " + w + "/binary/product.pkg\n"), std::string::npos) << out;
    EXPECT_EQ(readFile(path("bin_kind.txt")), stored ? "launcher's own\n" : "a file\n");
    // Through the link the front-end reads the package the launcher
    // verified (its engine finds the stored product package inside), not
    // what now lies at the package's path.
    EXPECT_EQ(readFile(path("got.pkg")),
              stored ? readFile(path("moved.bin")) : std::string("the product package\n"));
    EXPECT_TRUE(leftovers().empty());
    ASSERT_EQ(rename(path("moved.bin").c_str(), package().c_str()), 0);

    // Unpack mode: a real file, which outlives the launcher.
    r = run({"-quiet", "-unpack=binary"});
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st {};
    const std::string unpacked = work_ + "/install_files/binary/product.pkg";
    ASSERT_EQ(lstat(unpacked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readFile(unpacked), "the product package\n");
    std::filesystem::remove_all(work_ + "/install_files");
  }
}

// A front-end restarted as root (pkexec, sudo) opens -bin= as root while
// the user's launcher waits: root reaches the launcher's descriptor too.
TEST_F(LauncherE2E, RootReachesTheHandedOverProductOfAUsersLauncher) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and a user to drop to";
  const std::string seen = work_ + "/bin_path.txt";
  const std::string action =
      "for a in \"$@\"; do case \"$a\" in -bin=*) bin=${a#-bin=};; esac; done\n"
      "head -c 4 \"$bin\" > '" + work_ + "/user_head' && printf '%s' \"$bin\" > '" + seen + "'\n" +
      waitForGo() + "exit 0";
  writeStandardFiles(1, 1, 0, action);
  std::vector<std::string> inputs = standardInputs();
  inputs.push_back("--store=binary");
  pack(inputs);
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
  ASSERT_EQ(chown(work_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(package().c_str(), 0755), 0);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open("/dev/null", O_WRONLY);
    if (out >= 0) dup2(out, STDOUT_FILENO);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(125);
    execl(package().c_str(), package().c_str(), "-quiet", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const bool started = waitUntil([&] { return access(seen.c_str(), F_OK) == 0; });
  std::string head, user_head;
  bool link = false;
  if (started) {
    const std::string bin = readFile(seen);
    struct stat st {};
    link = lstat(bin.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    head = readFile(bin).substr(0, 4);  // opened as root
    user_head = readFile(work_ + "/user_head");
  }
  writeFile("go", "");
  EXPECT_EQ(finish(pid), 0);
  ASSERT_TRUE(started);
  EXPECT_TRUE(link);
  EXPECT_EQ(head, "\x7f" "ELF");  // the package itself, launcher image first
  EXPECT_EQ(user_head, head);
  unlink(seen.c_str());
  unlink((work_ + "/user_head").c_str());
  EXPECT_TRUE(leftovers().empty());
}

// A stored record whose sizes lie, that reaches beyond the payload, or
// that the package ends inside (each under a valid trailer) is refused
// before anything runs, with the payload's code, and nothing stays.
TEST_F(LauncherE2E, DamagedStoredProductIsRefused) {
  writeStandardFiles(0, 0, 0);
  const std::string product(200000, 'p');
  PayloadWriter writer;
  for (const std::string& pair : standardInputs()) {
    const size_t eq = pair.find('=');
    const std::string alias = pair.substr(0, eq);
    const std::string bytes = alias == "binary" ? product : readFile(pair.substr(eq + 1));
    std::vector<unsigned char> data(bytes.begin(), bytes.end());
    ASSERT_TRUE(alias == "binary" ? writer.AddStoredFile(alias, "product.pkg", data)
                                  : writer.AddFile(alias, alias + ".bin", data));
  }
  const auto good = writer.Build(0, 6, 1);
  ASSERT_TRUE(good.has_value());
  // The stored record's header: its alias field names "binary".
  const std::string text(good->begin(), good->end());
  const size_t alias_at = text.find(std::string("binary") + '\0', kPayloadHeaderSize);
  ASSERT_NE(alias_at, std::string::npos);
  const size_t header_at = alias_at - 332;
  ASSERT_EQ(good->at(header_at), 0x11);  // kRecordStored, little-endian
  auto put32 = [](std::vector<unsigned char>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  std::vector<unsigned char> lying = *good;
  put32(lying, header_at + 4, static_cast<uint32_t>(product.size() - 1));  // contentSize
  std::vector<unsigned char> beyond = *good;
  put32(beyond, header_at + 4, 0x7FFFFF00u);
  put32(beyond, header_at + 8, 0x7FFFFF00u);
  std::vector<unsigned char> cut(good->begin(), good->begin() + header_at + kRecordHeaderSize + 1000);
  const struct {
    const char* name;
    const std::vector<unsigned char>* payload;
    int code;
  } cases[] = {{"sizes disagree", &lying, -10}, {"beyond the payload", &beyond, -9}, {"cut", &cut, -9}};
  const std::string image = readFile(kLauncherImage);
  const std::vector<unsigned char> image_bytes(image.begin(), image.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto assembled = AssemblePackage(&image_bytes, *c.payload, TrailerKind::kV2);
    ASSERT_TRUE(assembled.has_value());
    writeFile("pkg/setup.bin", std::string(assembled->begin(), assembled->end()), 0755);
    const RunResult r = run({"-quiet"});
    EXPECT_EQ(r.status, 256 + c.code) << r.out;
    EXPECT_NE(r.out.find("(code " + std::to_string(c.code) + ")"), std::string::npos) << r.out;
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(exists("ran_gtk.log"));
  }
}

// Writes a package of the launcher image and a solid payload holding a
// description that lists "binary", and a product of product_bytes cheap
// pseudo-random bytes, without ever holding more than one 4 MiB block.
// Blocks are stored (zlib level 0): the launcher still inflates them.
void writeLargePackage(const std::string& out_path, const std::string& image_path,
                       uint64_t product_bytes, unsigned char product_md5[16]) {
  MD5Context product_digest;
  std::string image = readFile(image_path);
  std::vector<unsigned char> out(image.begin(), image.end());
  ASSERT_TRUE(PatchExportedOffset(out, static_cast<uint32_t>(out.size())));

  const std::string xml =
      "<FileSet><FN Alias=\"binary\" Dest=\"install_files/binary\">product.pkg</FN></FileSet>";
  auto header = [](uint32_t kind, uint32_t size, const char* name, const char* alias) {
    PACKEDFILEHEADER h{};
    h.kind = kind;
    h.contentSize = size;
    h.storedSize = size;  // the launcher never checks the record digests
    std::snprintf(h.fileName, sizeof h.fileName, "%s", name);
    std::snprintf(h.alias, sizeof h.alias, "%s", alias);
    std::vector<unsigned char> bytes(kRecordHeaderSize);
    encodeRecordHeader(h, bytes.data());
    return bytes;
  };
  std::vector<unsigned char> prefix = header(kRecordFile, xml.size(), "launcher.xml", "install.xml");
  prefix.insert(prefix.end(), xml.begin(), xml.end());
  const std::vector<unsigned char> product =
      header(kRecordFile, static_cast<uint32_t>(product_bytes), "product.pkg", "binary");
  prefix.insert(prefix.end(), product.begin(), product.end());
  const std::vector<unsigned char> suffix = header(kRecordEnd, 0, "", "");
  const uint64_t total = prefix.size() + product_bytes + suffix.size();
  const uint64_t block = 4u << 20;
  const uint64_t count = (total + block - 1) / block;
  ASSERT_LE(count, 256u);

  int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  ASSERT_GE(fd, 0);
  auto put = [fd](const void* data, size_t size) {
    return write(fd, data, size) == static_cast<ssize_t>(size);
  };
  ASSERT_TRUE(put(out.data(), out.size()));
  unsigned char payload_header[kPayloadHeaderSize];
  writePayloadHeader(payload_header);
  ASSERT_TRUE(put(payload_header, sizeof payload_header));
  const off_t container_at = static_cast<off_t>(out.size() + kPayloadHeaderSize);
  std::vector<unsigned char> table(kSolidHeaderSize + kSolidTableEntrySize * count, 0);
  std::memcpy(table.data(), kSolidMagic, 8);
  auto store = [&table](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) table[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  store(8, kSolidVersion);
  store(12, kSolidStamp);
  store(16, static_cast<uint32_t>(count));
  ASSERT_TRUE(put(table.data(), table.size()));

  std::vector<unsigned char> plain(block);
  std::vector<unsigned char> packed(compressBound(block));
  uint64_t at = 0;
  uint64_t in_at = table.size();
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t size = std::min(block, total - at);
    for (uint64_t i = 0; i < size;) {
      const uint64_t pos = at + i;
      if (pos < prefix.size()) {
        plain[i++] = prefix[pos];
      } else if (pos < prefix.size() + product_bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const uint64_t left = std::min<uint64_t>({8, size - i, prefix.size() + product_bytes - pos});
        std::memcpy(&plain[i], &state, left);
        MD5Update(&product_digest, &plain[i], static_cast<uint32_t>(left));
        i += left;
      } else {
        plain[i++] = suffix[pos - prefix.size() - product_bytes];
      }
    }
    uLongf packed_size = packed.size();
    ASSERT_EQ(compress2(packed.data(), &packed_size, plain.data(), size, 0), Z_OK);
    ASSERT_TRUE(put(packed.data(), packed_size));
    const size_t e = kSolidHeaderSize + kSolidTableEntrySize * k;
    store(e, static_cast<uint32_t>(at));
    store(e + 4, static_cast<uint32_t>(size));
    store(e + 8, static_cast<uint32_t>(in_at));
    store(e + 12, static_cast<uint32_t>(packed_size));
    at += size;
    in_at += packed_size;
  }
  ASSERT_EQ(pwrite(fd, table.data(), table.size(), container_at), static_cast<ssize_t>(table.size()));
  MD5Final(product_md5, &product_digest);

  // The trailer: the digest of everything from offset 5000 on.
  MD5Context md5;
  std::vector<unsigned char> chunk(1u << 20);
  off_t read_at = kTrailerV2Skip;
  int in = open(out_path.c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  ssize_t got;
  while ((got = pread(in, chunk.data(), chunk.size(), read_at)) > 0) {
    MD5Update(&md5, chunk.data(), static_cast<uint32_t>(got));
    read_at += got;
  }
  close(in);
  unsigned char digest[16];
  MD5Final(digest, &md5);
  ASSERT_TRUE(put(kTrailerMarkerV2, std::strlen(kTrailerMarkerV2)));
  ASSERT_TRUE(put(digest, sizeof digest));
  ASSERT_EQ(close(fd), 0);
}

// A 600 MiB payload is extracted in memory that does not grow with it.
TEST_F(LauncherE2E, LargePayloadKeepsPeakMemoryBounded) {
  struct statvfs fs {};
  ASSERT_EQ(statvfs(root_.c_str(), &fs), 0);
  if (static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < (3ull << 30))
    GTEST_SKIP() << "less than 3 GiB free for a 600 MiB package and its extraction";
  const uint64_t product_bytes = 600ull << 20;
  unsigned char want_md5[16];
  writeLargePackage(package(), kLauncherImage, product_bytes, want_md5);
  if (HasFatalFailure()) return;

  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
    execl(package().c_str(), package().c_str(), "-quiet", "-unpack=binary", nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // ru_maxrss is the launcher's VmHWM, in KiB. Sanitizer builds carry
  // shadow memory and quarantine, so only the plain image is measured.
  RecordProperty("launcher_peak_rss_kib", static_cast<int>(usage.ru_maxrss));
#if TOLVA_LAUNCHER_STATIC_RUNTIME
  EXPECT_LT(usage.ru_maxrss, 128 * 1024) << "peak resident memory " << usage.ru_maxrss << " KiB";
#endif
  struct stat st {};
  const std::string product = work_ + "/install_files/binary/product.pkg";
  ASSERT_EQ(stat(product.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), product_bytes);
  MD5Context md5;
  std::vector<unsigned char> chunk(1u << 20);
  int in = open(product.c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  for (ssize_t got; (got = read(in, chunk.data(), chunk.size())) > 0;)
    MD5Update(&md5, chunk.data(), static_cast<uint32_t>(got));
  close(in);
  unsigned char got_md5[16];
  MD5Final(got_md5, &md5);
  EXPECT_EQ(std::memcmp(got_md5, want_md5, 16), 0) << "the extracted product differs";
  std::remove(product.c_str());
  std::remove(package().c_str());
}

}  // namespace
