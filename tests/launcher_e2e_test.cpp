// End-to-end runs of real packages: tolva-pack builds them from the
// launcher image, the front-ends are small shell scripts that record what
// they receive, and every run happens in the test's own temporary folder,
// which is also the launcher's work directory.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "payload_writer.h"

namespace {

const std::string kBinDir = TOLVA_BIN_DIR;
const std::string kLauncherImage = kBinDir + "/tolva-launcher";
const std::string kPackTool = kBinDir + "/tolva-pack";

constexpr char kNoInstaller[] =
    "No installer could be started. Please verify you have execution rights and try again.\n";
constexpr char kInitError[] = "An error occured in installer initialization!\n";

struct RunResult {
  int status = -1;  // exit code as the shell sees it, -1 when not a normal exit
  std::string out;
};

// Runs argv with stdout captured; stdin is /dev/null.
RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  RunResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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

  std::string package() const { return path("pkg/setup.bin"); }

  RunResult run(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{package()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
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

  const std::string w = work_ + "/install_files";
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
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 3);

  const std::vector<std::string> got = logLines("ran_x11.log");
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
    want.push_back("-bin=" + work_ + "/install_files/binary/product.pkg");
    want.push_back("QUARN_INSTALLER_DIR=" + work_ + "/");
    EXPECT_EQ(logLines("ran_gtk.log"), want);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(LauncherE2E, LeftoversAreReportedEvenWhenQuiet) {
  // The front-end removes its own file and leaves another in its directory.
  writeStandardFiles(0, 0, 0, "rm -f \"$0\"; : > \"${0%/*}/left.txt\"; exit 0");
  pack(standardInputs());
  RunResult r = run({"-quiet"});
  const std::string w = work_ + "/install_files";
  EXPECT_EQ(r.out,
            "File: " + w + "/gtk2/installer.bin could not be deleted by the launcher. "
            "Please remove it manually.\n"
            "Directory: " + w + "/gtk2/ could not be removed by the launcher. "
            "Please remove it manually.\n");
  EXPECT_EQ(r.status, 0);
  const std::set<std::string> want = {"install_files", "install_files/gtk2",
                                      "install_files/gtk2/left.txt"};
  EXPECT_EQ(leftovers(), want);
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
    pack(inputs);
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
  pack(standardInputs());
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
  pack(standardInputs());
  r = run();
  EXPECT_TRUE(contains(r.out, "Created binary file as: "));
  EXPECT_TRUE(contains(r.out, "An error occured in decompressing installation files!\n"
                              "Deleted " + work_ + "/install_files/gtk2/installer.bin\n"));
  EXPECT_FALSE(contains(r.out, "suitable installer"));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists("ran_gtk.log"));
  EXPECT_TRUE(leftovers().empty()) << *leftovers().begin();
}

TEST_F(LauncherE2E, ExtractionStatusOfAnEntryWhoseDirectoryCannotBeMade) {
  // "blocker" is a regular file, so the last entry's directory fails; it is
  // reported even in quiet mode. Only a directory failure of an entry whose
  // missing packed file is allowed stays -1; failing to create the file is 1.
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
    writeFile("pkg/blocker", "x");
    std::string description = kDescription;
    description.insert(description.find("</FileSet>"),
                       std::string("<FN Alias=\"extra\" Dest=\"blocker/sub\"") + c.attributes +
                           ">extra.txt</FN>");
    writeFile("src/install.xml", description);
    std::vector<std::string> inputs = standardInputs();
    if (c.packed) inputs.push_back("extra=" + path("src/product.pkg"));
    pack(inputs);
    RunResult r = run({"-quiet"});
    EXPECT_EQ(r.out, "Error in creating dir: " + work_ + "/blocker/sub/\n"
                     "An error occured in decompressing installation files!\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(leftovers(), std::set<std::string>{"blocker"});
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
            "Created binary file as: " + w + "/binary/product.pkg\n");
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

TEST_F(LauncherE2E, UnpackWithEmptyNameSelectsEntriesWithoutAlias) {
  writeStandardFiles(0, 0, 0);
  std::string description = kDescription;
  description.insert(description.find("</FileSet>"),
                     "<FN Dest=\"extra\">notes.txt</FN><FN Dest=\"extra\" Alias=\"\">more.txt</FN>");
  writeFile("src/install.xml", description);
  std::vector<std::string> inputs = standardInputs();
  writeFile("src/notes.txt", "notes\n");
  inputs.push_back("=" + path("src/notes.txt"));
  pack(inputs);
  RunResult r = run({"-unpack=", "-quiet"});
  EXPECT_EQ(r.out, "");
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
  pack(inputs);
  r = run({"-quiet"});
  EXPECT_EQ(r.out,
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
  EXPECT_EQ(r.out, std::string("Initializing...\nVerifying installer integrity...OK.\n") + kInitError);
  EXPECT_EQ(r.status, 256 - 5);
}

TEST_F(LauncherE2E, PlantedSymbolicLinkIsReplacedNotFollowed) {
  writeStandardFiles(0, 0, 0);
  pack(standardInputs());
  writeFile("victim", "keep me\n");
  ASSERT_EQ(mkdir((work_ + "/install_files").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((work_ + "/install_files/binary").c_str(), 0700), 0);
  ASSERT_EQ(symlink(path("victim").c_str(), (work_ + "/install_files/binary/product.pkg").c_str()), 0);

  RunResult r = run({"-unpack=binary", "-quiet"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(path("victim")), "keep me\n");
  struct stat st;
  ASSERT_EQ(lstat((work_ + "/install_files/binary/product.pkg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(readFile(work_ + "/install_files/binary/product.pkg"), "the product package\n");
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
  EXPECT_EQ(lines[1], "QUARN_INSTALLER_DIR=" + work_ + "/");
  EXPECT_TRUE(leftovers().empty());
  // The extracted files are gone, and so is a private directory the
  // launcher made for this run.
  const std::string bin = lines[0].substr(5);
  EXPECT_NE(access(bin.c_str(), F_OK), 0);
  const std::string dir = bin.substr(0, bin.find("/install_files/"));
  if (dir != "/tmp/tolva_install_dir") {
    EXPECT_NE(access(dir.c_str(), F_OK), 0) << dir;
    EXPECT_TRUE(contains(r.out, "Removed directory: " + dir + "/\n")) << r.out;
  }
}

TEST(LauncherImage, CarriesMarkerCapabilitiesAndItsOwnRuntime) {
  const std::string image = readFile(kLauncherImage);
  ASSERT_FALSE(image.empty());
  const std::string marker("_BINARYIMAGEOFFSET_\0", 20);
  const size_t first = image.find(marker);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(image.find(marker, first + 1), std::string::npos) << "the packaging tool needs one marker";
  EXPECT_TRUE(contains(image, "SupportsSolidZlib"));
  EXPECT_TRUE(contains(image, "SupportsSignedInstallers"));
#if TOLVA_LAUNCHER_STATIC_RUNTIME
  RunResult r = runProgram({"/usr/bin/ldd", kLauncherImage});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "libstdc++")) << r.out;
  EXPECT_FALSE(contains(r.out, "libz.")) << r.out;
  EXPECT_FALSE(contains(r.out, "libgcc_s")) << r.out;
#endif
}

}  // namespace
