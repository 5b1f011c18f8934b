// End-to-end tests of the console front-end: the real packages
// build/dist/hello-1.0.run and hello-2.0.run (launcher, tolva-console,
// engine) run in a staging root, unattended and through a terminal, and
// the staging tree is compared with what it must hold.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "console_flow_support.h"
#include "temp_root_test_helper.h"

using console_flow::listing;
using console_flow::readAll;
using console_flow::runWith;
using console_flow::snapshot;
using console_flow::writeAll;

namespace {

const std::string kBin = TOLVA_BIN_DIR;
const std::string kDist = TOLVA_DIST_DIR;
const std::string kHelloBuild = TOLVA_HELLO_BUILD_DIR;
const std::string kHelloSrc = TOLVA_HELLO_SOURCE_DIR;

class ConsoleFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ASSERT_TRUE(console_flow::prepareStagedRun(tmp_.path(), kDist, &stage_, &runDir_));
    umask_ = ::umask(022);
    ::umask(umask_);
  }

  std::string run(const char* version) const { return runDir_ + "/hello-" + version + ".run"; }
  std::string root() const { return stage_ + "/opt/hello"; }

  console_flow::Run install(const char* version, std::vector<std::string> extra = {},
                            const std::string& input = "", bool automatic = true) {
    std::vector<std::string> argv = {run(version), "-quiet", "-sysroot=" + stage_};
    if (automatic) argv.push_back("-auto");
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runWith(argv, input, {"COLUMNS=80"}, runDir_, input.empty());
  }

  // The registered uninstall command, run as users run it, staged.
  console_flow::Run uninstall(const std::string& productRoot) {
    return runWith({productRoot + "/uninstall/hello-uninstall", "-uninstallApp=Hello",
                    "-log=" + productRoot + "/uninstall/install.log", "-sysroot=" + stage_,
                    "-auto"},
                   "", {"COLUMNS=80"}, runDir_, true);
  }

  std::string fileMode(unsigned mode) const {
    char buf[8];
    std::snprintf(buf, sizeof(buf), "%o", mode & ~umask_ & 0777);
    return buf;
  }

  // What an unattended install of version puts below the product root
  // (the generated uninstall files are checked apart).
  std::map<std::string, std::string> expectedProduct(const char* version, const std::string& at,
                                                     bool extras = true) const {
    std::map<std::string, std::string> t;
    // Created files get the umask; chmod'ed ones (programs, scripts) their
    // exact mode.
    auto file = [&](const std::string& rel, unsigned mode, const std::string& content) {
      t[rel] = "f:" + fileMode(mode) + ":" + console_flow::digest(content);
    };
    auto exact = [&](const std::string& rel, unsigned mode, const std::string& content) {
      char m[8];
      std::snprintf(m, sizeof(m), "%o", mode);
      t[rel] = std::string("f:") + m + ":" + console_flow::digest(content);
    };
    for (const char* d : {"bin", "share", "share/man", "share/man/man1", "share/doc",
                          "share/doc/hello", "share/hello", "uninstall", "var"}) {
      t[d] = "d";
    }
    exact("bin/hello", 0755, readAll(kHelloBuild + "/hello-" + version));
    t["bin/hi"] = "l:" + at + "/bin/hello";
    exact("run-hello", 0775,
         "#!/bin/bash\n\n# This is a shortcut, created by the Quarn Installer.\n\ncd \"" + at +
             "\"\n" + at + "/bin/hello \n");
    file("share/man/man1/hello.1", 0666, readAll(kHelloSrc + "/hello.1"));
    file("share/doc/hello/README.md", 0666, readAll(kHelloSrc + "/README.md"));
    file("share/doc/hello/licence.txt", 0666, readAll(kHelloSrc + "/licence.txt"));
    file("share/hello/greetings.txt", 0666,
         "# Greetings hello knows; the installer adds to this list.\nHello, world!\n"
         "Hello from the installer, too!\n");
    file("share/hello/greetings.mod", 0666, readAll(kHelloSrc + "/greetings.mod"));
    if (extras) {
      file("share/hello/extras.txt", 0666, readAll(kHelloSrc + "/extras-" + std::string(version) + ".txt"));
    }
    exact("uninstall/hello-uninstall", 0755, readAll(kBin + "/tolva-console"));
    file("uninstall/install.xml", 0666, readAll(kHelloBuild + "/install-" + std::string(version) + ".xml"));
    file("var/.keep", 0666, "");
    file("var/self-test.log", 0666, "hello " + std::string(version) + ": self-test passed\n");
    return t;
  }

  // The product tree without the generated action log and backup archive,
  // whose contents hold temporary names; their presence is checked.
  std::map<std::string, std::string> productTree(const std::string& at) const {
    auto t = snapshot(at);
    EXPECT_EQ(1u, t.erase("uninstall/install.log")) << "action log at " << at;
    t.erase("uninstall/backup.dat");
    return t;
  }

  void expectRegistered(const std::string& at, int pairs) const {
    std::string registry = readAll(stage_ + "/var/log/quarn_installs");
    std::string rootLine = "\nHello=" + at + "\n";
    std::string cmdLine = "\nHello=[UN]" + at + "/uninstall/hello-uninstall -uninstallApp=\"Hello\" -log=\"" +
                          at + "/uninstall/install.log\"\n";
    auto count = [&](const std::string& needle) {
      int n = 0;
      for (size_t p = registry.find(needle); p != std::string::npos; p = registry.find(needle, p + 1)) ++n;
      return n;
    };
    EXPECT_EQ(pairs, count(rootLine)) << registry;
    EXPECT_EQ(pairs, count(cmdLine)) << registry;
  }

  std::string profile() const { return readAll(stage_ + "/etc/profile.d/quarn.sh"); }

  TempRoot tmp_;
  std::string stage_, runDir_;
  mode_t umask_ = 022;
};

// Drives a program on a pseudo-terminal: waits for texts, types answers.
class Terminal {
 public:
  // cols x 24 characters; with stdoutFile, standard output goes to that
  // file instead (standard input and error stay on the terminal).
  Terminal(const std::vector<std::string>& argv, const std::string& cwd,
           const std::vector<std::string>& env = {}, int cols = 80,
           const std::string& stdoutFile = "") {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = 24;
    pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      if (!stdoutFile.empty()) {
        int out = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0) _exit(125);
        close(out);
      }
      setenv("TERM", "dumb", 1);
      for (const auto& e : env) putenv(strdup(e.c_str()));
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Terminal() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Reads until text appears after the last match; false after 15 s.
  bool waitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (screen_.find(text, mark_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !readSome()) return false;
    }
    mark_ = screen_.find(text, mark_) + text.size();
    return true;
  }
  // Types every answer at once, as a pipe would deliver them; the terminal
  // hands them to the program a line at a time. endInput adds Ctrl-D, the
  // end of the input once the lines are read.
  void typeAhead(const std::string& lines, bool endInput) {
    std::string keys;
    for (char c : lines) keys += c == '\n' ? '\r' : c;
    type(keys);
    if (endInput) type("\x04");
  }
  void type(const std::string& keys) {
    if (write(fd_, keys.data(), keys.size()) < 0) {
    }
  }
  // Sends sig to the program started (the launcher, for a package).
  void signal(int sig) { kill(pid_, sig); }
  // The exit status; -1 when the program still runs once its output has
  // been quiet for 15 s (a hang; the destructor then kills it).
  int finish() {
    while (readSome()) {
    }
    int st = 0;
    if (!ended_ || waitpid(pid_, &st, 0) != pid_) return -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }
  const std::string& screen() const { return screen_; }

 private:
  bool readSome() {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 15000) <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof(buf));
    if (n <= 0) {
      ended_ = true;  // every end of the terminal closed: the program ended
      return false;
    }
    screen_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  bool ended_ = false;
  std::string screen_;
  size_t mark_ = 0;
};

// Runs argv on a terminal of cols columns with the answers typed ahead
// (and, with endInput, the input ended after them); out holds the screen.
console_flow::Run typedOnTerminal(const std::vector<std::string>& argv, const std::string& cwd,
                                  const std::string& answers, bool endInput, int cols = 80) {
  Terminal t(argv, cwd, {}, cols);
  t.typeAhead(answers, endInput);
  console_flow::Run r;
  r.status = t.finish();
  r.out = t.screen();
  return r;
}

// ---- what runs with any engine ----

TEST_F(ConsoleFlow, ProgramAnswersProbesHelpAndUsage) {
  const std::string console = kBin + "/tolva-console";
  EXPECT_EQ(0, runWith({console, "-testRun"}, "").status);
  auto help = runWith({console, "--help"}, "");
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("-uninstallApp=NAME"));
  EXPECT_NE(std::string::npos, help.out.find("Exit status:"));
  EXPECT_EQ(help.out, runWith({console, "-help"}, "").out);
  auto version = runWith({console, "--version"}, "");
  EXPECT_EQ(0, version.status);
  EXPECT_EQ(0u, version.out.find("tolva-console "));

  auto none = runWith({console}, "");
  EXPECT_EQ(2, none.status);
  EXPECT_NE(std::string::npos, none.err.find("nothing to do"));
  auto unknown = runWith({console, "-frob", "--x=1", "-bin=/nonexistent/p.bin", "-sysroot=" + stage_, "-auto"}, "");
  EXPECT_NE(std::string::npos, unknown.err.find("ignoring unknown argument(s): -frob --x=1\n"));
  EXPECT_EQ(4, unknown.status) << "the package cannot be read";
  EXPECT_NE(std::string::npos, unknown.err.find("/nonexistent/p.bin: No such file or directory"));
  // A missing staging folder is made, but not the folders above it.
  auto freshRoot =
      runWith({console, "-bin=/nonexistent/p.bin", "-sysroot=" + stage_ + "/fresh", "-auto"}, "");
  EXPECT_EQ(4, freshRoot.status) << freshRoot.err;
  EXPECT_EQ("d", snapshot(stage_)["fresh"]) << listing(snapshot(stage_));
  auto badRoot = runWith({console, "-bin=x", "-sysroot=" + stage_ + "/missing/root"}, "");
  EXPECT_EQ(2, badRoot.status);
  EXPECT_NE(std::string::npos,
            badRoot.err.find("missing/root: cannot create it: No such file or directory (the folder "
                             "above it must exist)"))
      << badRoot.err;
  EXPECT_EQ(0u, snapshot(stage_).count("missing"));
  auto fileRoot = runWith({console, "-bin=x", "-sysroot=" + kBin + "/tolva-console"}, "");
  EXPECT_EQ(2, fileRoot.status);
  EXPECT_NE(std::string::npos, fileRoot.err.find("tolva-console: not a directory")) << fileRoot.err;
}

// The package's command line is the package's: its help names it and its
// product, lists what the launcher and the front-end take, and keeps the
// launcher's own -bin= out of sight; so do usage errors.
TEST_F(ConsoleFlow, ThePackageSpeaksForItselfInHelpAndUsageErrors) {
  for (const char* option : {"--help", "-help", "-h"}) {
    SCOPED_TRACE(option);
    auto help = runWith({run("1.0"), option}, "", {}, runDir_, true);
    EXPECT_EQ(0, help.status) << help.err;
    EXPECT_EQ(0u, help.out.find("Usage: hello-1.0.run [options]\n")) << help.out;
    for (const char* text : {"Installs Hello 1.0.0", "  -quiet ", "  -unpack=ALIAS ",
                             "  -configFile=FILE ", "  -auto ", "  -sysroot=DIR ", "Exit status:"}) {
      EXPECT_NE(std::string::npos, help.out.find(text)) << text << "\n" << help.out;
    }
    for (const char* text : {"-bin=", "tolva-console", "-testRun", "Initializing", "Deleted "}) {
      EXPECT_EQ(std::string::npos, (help.out + help.err).find(text)) << text << "\n" << help.out;
    }
  }
  for (const char* wrong : {"-sysroot", "-log=/x/install.log", "-ignoreErrors=2"}) {
    SCOPED_TRACE(wrong);
    auto usage = runWith({run("1.0"), "-quiet", wrong}, "", {}, runDir_, true);
    EXPECT_EQ(2, usage.status) << usage.err;
    EXPECT_EQ(0u, usage.err.find("hello-1.0.run: ")) << usage.err;
    EXPECT_NE(std::string::npos, usage.err.find("Try 'hello-1.0.run --help' for the options.\n"))
        << usage.err;
    EXPECT_EQ(std::string::npos, usage.err.find("tolva-console")) << usage.err;
  }
  // On its own (no -bin=), the program speaks for itself even where a
  // package's variable was inherited.
  auto own = runWith({kBin + "/tolva-console", "--help"}, "", {"TOLVA_PACKAGE=/x/p.run"});
  EXPECT_EQ(0u, own.out.find("Usage: tolva-console -bin=PACKAGE")) << own.out;
}

TEST_F(ConsoleFlow, BadInputEndsWithAMessageAndAStatus) {
  // A package whose template has no dialogs.
  std::string prod = tmp_.path() + "/empty";
  mkdir(prod.c_str(), 0755);
  writeAll(prod + "/install.xml",
           "<QuarnGroupInstallation><ProductDesc><Fullname>Empty</Fullname><MajorVersion>1"
           "</MajorVersion><MinorVersion>0</MinorVersion><MinestVersion>0</MinestVersion>"
           "</ProductDesc><Installation><DefValues/></Installation><Dialogs/>"
           "</QuarnGroupInstallation>");
  writeAll(prod + "/launcher.xml",
           "<QuarnGroupInstallation><FileSet>"
           "<FN Alias='installer_console' Dest='fe' Executable='1'>tolva-console</FN>"
           "<FN Alias='binary' Dest='bin'>empty.bin</FN></FileSet></QuarnGroupInstallation>");
  writeAll(prod + "/tolva-console", readAll(kBin + "/tolva-console"));
  ASSERT_EQ(0, runWith({kBin + "/tolva-pack", "-o", prod + "/empty.bin", "--template",
                        prod + "/install.xml"}, "").status);
  ASSERT_EQ(0, runWith({kBin + "/tolva-pack", "-o", prod + "/empty.run", "--launcher",
                        kBin + "/tolva-launcher", "--template", prod + "/launcher.xml"}, "").status);
  auto noDialogs = runWith({prod + "/empty.run", "-quiet", "-auto", "-sysroot=" + stage_}, "", {}, runDir_, true);
  EXPECT_EQ(4, noDialogs.status) << noDialogs.out << noDialogs.err;
  EXPECT_NE(std::string::npos, noDialogs.err.find("has no dialogs"));

  // A configuration file of another product.
  writeAll(tmp_.path() + "/other.xml",
           "<DefValues><Value Name='DBPORT' DataType='value'>5432</Value></DefValues>");
  auto other = install("1.0", {"-configFile=" + tmp_.path() + "/other.xml"});
  EXPECT_EQ(2, other.status) << other.out << other.err;
  EXPECT_NE(std::string::npos, other.err.find("does not belong to this product"));
  EXPECT_NE(std::string::npos, other.err.find("DBPORT"));

  // A configured value of 10,000 characters.
  writeAll(tmp_.path() + "/long.xml", "<DefValues><Value Name='STDROOT' DataType='value'>/" +
                                          std::string(10000, 'x') + "</Value></DefValues>");
  auto longValue = install("1.0", {"-configFile=" + tmp_.path() + "/long.xml"});
  EXPECT_EQ(2, longValue.status);
  EXPECT_NE(std::string::npos, longValue.err.find("a value of 10001 characters"));

  // Interactive: a typed value of 1,000 characters, then the input ends.
  const std::vector<std::string> asked = {run("1.0"), "-quiet", "-sysroot=" + stage_};
  auto typed = typedOnTerminal(asked, runDir_, "\n1\n\n" + std::string(1000, 'y') + "\n", true);
  EXPECT_EQ(3, typed.status) << typed.out;
  EXPECT_NE(std::string::npos, typed.out.find("The value is too long: 1000 characters")) << typed.out;
  EXPECT_NE(std::string::npos, typed.out.find("standard input is closed")) << typed.out;

  // Interactive with the input ended at once.
  auto ended = typedOnTerminal(asked, runDir_, "", true);
  EXPECT_EQ(3, ended.status) << ended.out;
  EXPECT_NE(std::string::npos, ended.out.find("standard input is closed")) << ended.out;

  // No terminal at all: nothing to ask on, and -auto or -configFile= is
  // what to use instead.
  for (bool closedInput : {true, false}) {
    SCOPED_TRACE(closedInput);
    auto noTerminal = install("1.0", {}, closedInput ? "" : "\n\n\n\n", false);
    EXPECT_EQ(4, noTerminal.status) << noTerminal.out << noTerminal.err;
    EXPECT_EQ("", noTerminal.out);
    EXPECT_NE(std::string::npos,
              noTerminal.err.find("neither standard input nor standard output is a terminal"))
        << noTerminal.err;
    EXPECT_NE(std::string::npos,
              noTerminal.err.find("Run it with -auto to install with the defaults, or with "
                                  "-configFile=FILE to replay"))
        << noTerminal.err;
  }

  // A terminal 20 columns wide.
  auto narrow = typedOnTerminal(asked, runDir_, "\n", true, 20);
  EXPECT_EQ(4, narrow.status) << narrow.out;
  EXPECT_NE(std::string::npos, narrow.out.find("20 columns wide")) << narrow.out;

  // None of it installed anything, nor left the empty profile script that
  // opening the environment journal creates.
  EXPECT_EQ(0u, snapshot(stage_).count("opt")) << listing(snapshot(stage_));
  EXPECT_EQ(0u, snapshot(stage_).count("etc/profile.d/quarn.sh")) << listing(snapshot(stage_));
}

TEST_F(ConsoleFlow, WithoutRootRightsItRestartsThroughARootTool) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the program as an ordinary user";
  const int kNobody = 65534;
  const std::string console = kBin + "/tolva-console";
  const std::string tools = tmp_.path() + "/tools", empty = tmp_.path() + "/empty";
  const std::string out = tmp_.path() + "/out";
  ASSERT_EQ(0, chmod(tmp_.path().c_str(), 0755));
  ASSERT_EQ(0, mkdir(tools.c_str(), 0755));
  ASSERT_EQ(0, mkdir(empty.c_str(), 0755));
  ASSERT_EQ(0, mkdir(out.c_str(), 0777));
  ASSERT_EQ(0, chmod(out.c_str(), 0777));
  // A fake sudo that records how it was called.
  writeAll(tools + "/sudo", "#!/bin/sh\necho \"$@\" > " + out +
                                "/sudo.args\necho \"$QUARN_INSTALL_ORIGINAL_UID\" >> " + out +
                                "/sudo.args\nexit 7\n");
  chmod((tools + "/sudo").c_str(), 0755);
  auto probe = runWith({console, "-testRun"}, "", {}, "", false, kNobody);
  if (probe.status != 0) GTEST_SKIP() << "the build folder is not reachable for nobody";

  // The tool refuses (a wrong password): the user learns what to do.
  auto viaSudo = runWith({console, "-bin=/some/package.bin", "-auto"}, "", {"PATH=" + tools}, out,
                         true, kNobody);
  EXPECT_EQ(1, viaSudo.status) << viaSudo.err;
  // Before a tool asks for a password, the user learns why.
  EXPECT_NE(std::string::npos, viaSudo.err.find("installing needs root rights; asking sudo or su for them.\n"))
      << viaSudo.err;
  EXPECT_NE(std::string::npos,
            viaSudo.err.find("installing needs root rights, and they were not given (the tool "
                             "ended with status 7); nothing was changed.\nTo go on: stage it in a "
                             "folder of your own with -sysroot=DIR, run it as root, or use sudo"))
      << viaSudo.err;
  EXPECT_EQ("-E " + console + " -bin=/some/package.bin -auto\n65534\n", readAll(out + "/sudo.args"));

  // A tool that does start the program: its own result is passed on, and
  // no refusal is reported.
  const std::string runs = tmp_.path() + "/runs";
  ASSERT_EQ(0, mkdir(runs.c_str(), 0755));
  writeAll(runs + "/sudo", "#!/bin/sh\nshift\nexec \"$@\" --version\n");
  chmod((runs + "/sudo").c_str(), 0755);
  auto started = runWith({console, "-bin=/some/package.bin", "-auto"}, "", {"PATH=" + runs}, out,
                         true, kNobody);
  EXPECT_EQ(0, started.status) << started.err;
  EXPECT_EQ(0u, started.out.find("tolva-console ")) << started.out;
  EXPECT_EQ(std::string::npos, started.err.find("not given")) << started.err;

  auto noTool = runWith({console, "-bin=/some/package.bin", "-auto"}, "", {"PATH=" + empty}, out,
                        true, kNobody);
  EXPECT_EQ(1, noTool.status);
  EXPECT_NE(std::string::npos, noTool.err.find("installing needs root rights")) << noTool.err;
  EXPECT_NE(std::string::npos, noTool.err.find("-sysroot=DIR")) << noTool.err;

  // Staged with -sysroot= it needs no root rights and asks for none.
  auto staged = runWith({console, "-bin=/some/package.bin", "-sysroot=" + out, "-auto"}, "",
                        {"PATH=" + tools}, out, true, kNobody);
  EXPECT_EQ(4, staged.status) << staged.err;
  EXPECT_NE(std::string::npos, staged.err.find("cannot read the package"));
}

// ---- the whole flow: needs the complete engine ----

TEST_F(ConsoleFlow, InstallThenUninstallLeavesNothing) {
  auto r = install("1.0");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(expectedProduct("1.0", root()), productTree(root())) << listing(snapshot(root()));
  expectRegistered(root(), 1);
  EXPECT_NE(std::string::npos, profile().find(root() + "/bin")) << profile();
  EXPECT_NE(std::string::npos, profile().find("HELLO_HOME")) << profile();
  auto hello = runWith({root() + "/bin/hi", "--greetings"}, "");
  EXPECT_EQ("Hello, world!\nHello from the installer, too!\n", hello.out);

  auto u = uninstall(root());
  ASSERT_EQ(0, u.status) << u.out << u.err;
  auto left = snapshot(stage_);
  EXPECT_EQ(0u, left.count("opt")) << listing(left);
  expectRegistered(root(), 0);
  EXPECT_EQ(std::string::npos, profile().find(root())) << profile();
}

TEST_F(ConsoleFlow, StagedUninstallCommandRunAsRegisteredStaysInTheStage) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the flow as an ordinary user";
  // An ordinary user stages the installation and then runs the registered
  // command exactly as the registry holds it: without -sysroot=. As that
  // user a command that left the stage would ask a root-rights tool, and
  // the fake ones here refuse, so the real system files stay out of reach
  // even when staging is lost.
  const int kNobody = 65534;
  const std::string tools = tmp_.path() + "/tools";
  ASSERT_EQ(0, mkdir(tools.c_str(), 0755));
  for (const char* tool : {"sudo", "su"}) {
    writeAll(tools + "/" + tool, "#!/bin/sh\necho \"$0 refused\" >&2\nexit 7\n");
    chmod((tools + "/" + tool).c_str(), 0755);
  }
  for (const std::string& dir : {tmp_.path(), stage_, runDir_}) {
    ASSERT_EQ(0, chmod(dir.c_str(), dir == tmp_.path() ? 0755 : 0777));
  }
  // The stage is the user's own: nobody installs into a folder every
  // user may change.
  ASSERT_EQ(0, chown(stage_.c_str(), kNobody, kNobody));
  ASSERT_EQ(0, chmod(stage_.c_str(), 0755));
  const std::vector<std::string> env = {"COLUMNS=80", "PATH=" + tools + ":/usr/bin:/bin"};
  if (runWith({kBin + "/tolva-console", "-testRun"}, "", env, "", true, kNobody).status != 0) {
    GTEST_SKIP() << "the build folder is not reachable for nobody";
  }
  auto in = runWith({run("1.0"), "-quiet", "-auto", "-sysroot=" + stage_}, "", env, runDir_, true,
                    kNobody);
  ASSERT_EQ(0, in.status) << in.out << in.err;
  expectRegistered(root(), 1);

  std::string registry = readAll(stage_ + "/var/log/quarn_installs");
  size_t at = registry.find("Hello=[UN]");
  ASSERT_NE(std::string::npos, at) << registry;
  std::string command = registry.substr(at + 10, registry.find('\n', at) - at - 10);
  auto out = runWith({"/bin/sh", "-c", command + " -auto"}, "", env, runDir_, true, kNobody);
  ASSERT_EQ(0, out.status) << out.out << out.err;
  EXPECT_NE(std::string::npos, out.out.find("staged: uninstalling it below " + stage_ + ".\n")) << out.out;
  expectRegistered(root(), 0);
  auto left = snapshot(stage_);
  EXPECT_EQ(0u, left.count("opt")) << listing(left);
  // Neither the profile scripts nor their backups stay.
  for (const auto& entry : left) {
    EXPECT_NE(0u, entry.first.rfind("etc/profile.d/quarn", 0)) << listing(left);
  }
}

TEST_F(ConsoleFlow, UninstallRemovesOnlyWhatTheProductWrote) {
  // A user's own log beside the program's: the uninstall takes the
  // program's by name and leaves the user's, with the folders it needs,
  // and says that those folders stay.
  ASSERT_EQ(0, install("1.0").status);
  writeAll(root() + "/var/notes.log", "mine\n");
  ASSERT_EQ(0, mkdir((root() + "/var/old").c_str(), 0755));
  writeAll(root() + "/var/old/app.log", "also mine\n");
  auto u = uninstall(root());
  EXPECT_EQ(1, u.status) << u.out << u.err;
  EXPECT_NE(std::string::npos, u.out.find("FAILED to remove " + root() + "/var")) << u.out;
  std::map<std::string, std::string> left = {{"opt", "d"},
                                             {"opt/hello", "d"},
                                             {"opt/hello/var", "d"},
                                             {"opt/hello/var/notes.log", "f:" + fileMode(0666) + ":mine\n"},
                                             {"opt/hello/var/old", "d"},
                                             {"opt/hello/var/old/app.log", "f:" + fileMode(0666) + ":also mine\n"}};
  auto tree = snapshot(stage_);
  for (auto it = tree.begin(); it != tree.end();) {
    it = it->first.rfind("opt", 0) == 0 ? std::next(it) : tree.erase(it);
  }
  EXPECT_EQ(left, tree) << listing(tree);
}

TEST_F(ConsoleFlow, UpgradeReplacesTheEarlierVersion) {
  ASSERT_EQ(0, install("1.0").status);
  auto r = install("2.0");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(expectedProduct("2.0", root()), productTree(root())) << listing(snapshot(root()));
  expectRegistered(root(), 1);
  std::string p = profile();
  EXPECT_EQ(p.find(root() + "/bin"), p.rfind(root() + "/bin")) << "PATH entry once: " << p;
  ASSERT_EQ(0, uninstall(root()).status);
  EXPECT_EQ(0u, snapshot(stage_).count("opt"));
}

TEST_F(ConsoleFlow, FailingInstallRevertsToTheTreeBefore) {
  // A file where the installation needs a folder makes the copy fail.
  ASSERT_EQ(0, system(("mkdir -p " + root() + "/share && echo keep > " + root() + "/share/hello").c_str()));
  auto before = snapshot(stage_ + "/opt");
  auto r = install("1.0");
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_EQ(before, snapshot(stage_ + "/opt")) << listing(snapshot(stage_ + "/opt"));
  expectRegistered(root(), 0);
  EXPECT_EQ(std::string::npos, profile().find(root())) << profile();
}

TEST_F(ConsoleFlow, InterruptDuringTheCopyRevertsAndCancels) {
  // The console sends itself the signal halfway through the copy, as a
  // Ctrl-C or a shutdown would; the file being written is finished, the
  // run stops there and is undone, and only then is the wizard cancelled.
  for (const char* sig : {"INT", "TERM", "HUP"}) {
    SCOPED_TRACE(sig);
    auto r = runWith({run("1.0"), "-quiet", "-sysroot=" + stage_, "-auto"}, "",
                     {"COLUMNS=80", std::string("TOLVA_CONSOLE_SIGNAL_AT=") + sig + "@50"}, runDir_,
                     true);
    EXPECT_EQ(3, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Interrupted: finishing the current step first...")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Installation cancelled.")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("the system is as it was before")) << r.out;
    EXPECT_EQ(0u, snapshot(stage_).count("opt")) << listing(snapshot(stage_));
    expectRegistered(root(), 0);
    EXPECT_EQ(std::string::npos, profile().find(root())) << profile();
  }
}

TEST_F(ConsoleFlow, InterruptDuringAnUpgradeBringsTheEarlierVersionBack) {
  ASSERT_EQ(0, install("1.0").status);
  const auto before = snapshot(stage_);
  auto r = runWith({run("2.0"), "-quiet", "-sysroot=" + stage_, "-auto"}, "",
                   {"COLUMNS=80", "TOLVA_CONSOLE_SIGNAL_AT=INT@50"}, runDir_, true);
  EXPECT_EQ(3, r.status) << r.out << r.err;
  EXPECT_EQ(listing(before), listing(snapshot(stage_)));
  EXPECT_NE(std::string::npos, r.out.find("the system is as it was before")) << r.out;
  EXPECT_EQ(readAll(kHelloBuild + "/hello-1.0"), readAll(root() + "/bin/hello"));
  EXPECT_EQ(readAll(kHelloBuild + "/install-1.0.xml"), readAll(root() + "/uninstall/install.xml"));
  expectRegistered(root(), 1);
}

TEST_F(ConsoleFlow, InterruptAfterTheWorkIsDoneEndsAsDone) {
  // An interrupt during the uninstall lets it end; what follows is only
  // the finish page, so the run counts as complete.
  ASSERT_EQ(0, install("1.0").status);
  auto u = runWith({root() + "/uninstall/hello-uninstall", "-uninstallApp=Hello",
                    "-log=" + root() + "/uninstall/install.log", "-sysroot=" + stage_, "-auto"},
                   "", {"COLUMNS=80", "TOLVA_CONSOLE_SIGNAL_AT=INT@50"}, runDir_, true);
  EXPECT_EQ(0, u.status) << u.out << u.err;
  EXPECT_EQ(std::string::npos, u.out.find("cancelled")) << u.out;
  EXPECT_EQ(0u, snapshot(stage_).count("opt")) << listing(snapshot(stage_));
  expectRegistered(root(), 0);
}

TEST_F(ConsoleFlow, InputEndingAtTheFinishPageEndsAsDone) {
  // Answers typed up to the finish page, whose prompt then finds the
  // input ended.
  auto r = typedOnTerminal({run("1.0"), "-quiet", "-sysroot=" + stage_}, runDir_, "\n1\n\n\n\n", true);
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Hello 1.0 is installed in")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("cancelled")) << r.out;
  expectRegistered(root(), 1);
  auto u = typedOnTerminal({root() + "/uninstall/hello-uninstall", "-uninstallApp=Hello",
                            "-log=" + root() + "/uninstall/install.log", "-sysroot=" + stage_},
                           runDir_, "\n", true);
  EXPECT_EQ(0, u.status) << u.out;
  EXPECT_NE(std::string::npos, u.out.find("Hello has been removed.")) << u.out;
  EXPECT_EQ(0u, snapshot(stage_).count("opt")) << listing(snapshot(stage_));
}

TEST_F(ConsoleFlow, FailureEndingOnAPlainFinishPageIsAFailure) {
  // The same product, but its failure page is an ordinary finish page:
  // the error variable alone tells the run failed.
  std::string xml = readAll(kHelloBuild + "/install-1.0.xml");
  const std::string bad = "Special=\"BadFinish;Finish\"";
  size_t at = xml.find(bad);
  ASSERT_NE(std::string::npos, at);
  while (at != std::string::npos) {
    xml.replace(at, bad.size(), "Special=\"Finish\"");
    at = xml.find(bad);
  }
  const std::string dir = tmp_.path() + "/plain";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  writeAll(dir + "/install.xml", xml);
  const std::string pkg = runDir_ + "/plain.run";
  auto packed = runWith({kHelloSrc + "/pack.sh", pkg, dir + "/install.xml", kHelloBuild + "/hello-1.0",
                         kHelloSrc + "/extras-1.0.txt", kBin, kHelloSrc},
                        "");
  ASSERT_EQ(0, packed.status) << packed.out << packed.err;
  ASSERT_EQ(0, system(("mkdir -p " + root() + "/share && echo keep > " + root() + "/share/hello").c_str()));
  auto before = snapshot(stage_ + "/opt");
  auto r = runWith({pkg, "-quiet", "-sysroot=" + stage_, "-auto"}, "", {"COLUMNS=80"}, runDir_, true);
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_EQ(before, snapshot(stage_ + "/opt"));
  // Stopped at that finish page by a closed input, it is still a failure.
  auto closed = typedOnTerminal({pkg, "-quiet", "-sysroot=" + stage_}, runDir_, "\n1\n\n\n\n", true);
  EXPECT_EQ(1, closed.status) << closed.out;
  EXPECT_EQ(before, snapshot(stage_ + "/opt"));
}

TEST_F(ConsoleFlow, InterruptDuringAFailingCopyEndsFullyReverted) {
  // A file where the installation needs a folder makes the copy fail; the
  // interrupt comes with the first progress report.
  ASSERT_EQ(0, system(("mkdir -p " + root() + "/share && echo keep > " + root() + "/share/hello").c_str()));
  auto before = snapshot(stage_ + "/opt");
  auto r = runWith({run("1.0"), "-quiet", "-sysroot=" + stage_, "-auto"}, "",
                   {"COLUMNS=80", "TOLVA_CONSOLE_SIGNAL_AT=INT@0"}, runDir_, true);
  EXPECT_EQ(3, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Interrupted: finishing the current step first...")) << r.out;
  EXPECT_EQ(before, snapshot(stage_ + "/opt")) << listing(snapshot(stage_ + "/opt"));
  expectRegistered(root(), 0);
}

TEST_F(ConsoleFlow, WrittenConfigurationReplaysTheChoices) {
  const std::string custom = stage_ + "/srv/hello";
  // Welcome; accept the licence; a directory; customise; no extras; then
  // Next until the end.
  std::string answers = "\n1\n\n" + custom + "\n1\n\n1\n\n\n\n\n\n";
  auto first = typedOnTerminal({run("1.0"), "-quiet", "-sysroot=" + stage_}, runDir_, answers, true);
  ASSERT_EQ(0, first.status) << first.out;
  auto chosen = productTree(custom);
  EXPECT_EQ(expectedProduct("1.0", custom, false), chosen) << listing(snapshot(custom));
  // The folder is written relative to the staging root, which itself is
  // not replayed.
  const std::string config = readAll(runDir_ + "/config.xml");
  EXPECT_NE(std::string::npos, config.find("<Value Name=\"STDROOT\" DataType=\"value\">$SYSROOT/srv/hello<"))
      << config;
  EXPECT_EQ(std::string::npos, config.find(stage_)) << config;
  EXPECT_EQ(std::string::npos, config.find("Name=\"SYSROOT\"")) << config;
  ASSERT_EQ(0, uninstall(custom).status);
  ASSERT_EQ(0u, snapshot(stage_).count("srv") > 0 && snapshot(custom).size() > 0);

  auto replay = install("1.0", {"-configFile=" + runDir_ + "/config.xml"});
  ASSERT_EQ(0, replay.status) << replay.out << replay.err;
  EXPECT_EQ(chosen, productTree(custom));
  EXPECT_EQ(0u, snapshot(stage_).count("opt")) << "the default place stays empty";
  ASSERT_EQ(0, uninstall(custom).status);

  // Replayed into another staging root, everything stays inside that one.
  const std::string other = tmp_.path() + "/other-stage";
  auto moved = runWith({run("1.0"), "-quiet", "-sysroot=" + other, "-configFile=" + runDir_ + "/config.xml"},
                       "", {"COLUMNS=80"}, runDir_, true);
  ASSERT_EQ(0, moved.status) << moved.out << moved.err;
  EXPECT_EQ(expectedProduct("1.0", other + "/srv/hello", false), productTree(other + "/srv/hello"));
  EXPECT_NE(std::string::npos, readAll(other + "/var/log/quarn_installs").find("Hello=" + other + "/srv/hello\n"));
  EXPECT_EQ(0u, snapshot(stage_).count("srv")) << listing(snapshot(stage_));

  // A folder outside the given staging root is refused before anything
  // happens.
  writeAll(tmp_.path() + "/outside.xml",
           "<DefValues><Value Name='STDROOT' DataType='value'>/srv/hello</Value></DefValues>");
  auto outside = install("1.0", {"-configFile=" + tmp_.path() + "/outside.xml"});
  EXPECT_EQ(2, outside.status) << outside.out << outside.err;
  EXPECT_NE(std::string::npos,
            outside.err.find("puts STDROOT at /srv/hello, outside the staging root " + stage_))
      << outside.err;
  EXPECT_EQ(0u, snapshot(stage_).count("opt")) << listing(snapshot(stage_));
}

TEST_F(ConsoleFlow, ConfigurationFileGoesBesideThePackage) {
  // Started from another folder, the file lands beside the package, where
  // the launcher's QUARN_INSTALLER_DIR points.
  const std::string elsewhere = tmp_.path() + "/elsewhere";
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0777));
  ASSERT_EQ(0, chmod(elsewhere.c_str(), 0777));
  auto r = runWith({run("1.0"), "-quiet", "-sysroot=" + stage_, "-auto"}, "", {"COLUMNS=80"},
                   elsewhere, true);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, readAll(runDir_ + "/config.xml").find("STDROOT")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("-configFile=\"" + runDir_ + "/config.xml\"")) << r.out;
  EXPECT_TRUE(snapshot(elsewhere).empty()) << listing(snapshot(elsewhere));
  ASSERT_EQ(0, uninstall(root()).status);
  ASSERT_EQ(0, unlink((runDir_ + "/config.xml").c_str()));

  // A package folder the user cannot write to: the current folder takes
  // its place, under a unique name there because others may write to it.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the package as an ordinary user";
  const int kNobody = 65534;
  ASSERT_EQ(0, chmod(tmp_.path().c_str(), 0755));
  ASSERT_EQ(0, chmod(runDir_.c_str(), 0755));
  // The stage is the user's own: nobody installs into a folder every user
  // may change.
  ASSERT_EQ(0, system(("chown -R 65534:65534 " + stage_).c_str()));
  if (runWith({kBin + "/tolva-console", "-testRun"}, "", {}, "", true, kNobody).status != 0) {
    GTEST_SKIP() << "the build folder is not reachable for nobody";
  }
  r = runWith({run("1.0"), "-quiet", "-sysroot=" + stage_, "-auto"}, "", {"COLUMNS=80"}, elsewhere,
              true, kNobody);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(snapshot(runDir_).count("config.xml")) << listing(snapshot(runDir_));
  auto here = snapshot(elsewhere);
  ASSERT_EQ(1u, here.size()) << listing(here);
  const std::string name = here.begin()->first;
  EXPECT_EQ(0u, name.rfind("config_", 0)) << name;
  EXPECT_NE(std::string::npos, readAll(elsewhere + "/" + name).find("STDROOT"));
  EXPECT_NE(std::string::npos, r.out.find("-configFile=\"" + elsewhere + "/" + name + "\"")) << r.out;
}

// ---- a terminal ----

TEST_F(ConsoleFlow, InteractiveInstallOnATerminal) {
  Terminal t({run("1.0"), "-quiet", "-sysroot=" + stage_}, runDir_);
  ASSERT_TRUE(t.waitFor("== Welcome ==")) << t.screen();
  ASSERT_TRUE(t.waitFor("Choice (Enter: Next): ")) << t.screen();
  t.type("\r");
  ASSERT_TRUE(t.waitFor("== Licence Agreement ==")) << t.screen();
  ASSERT_TRUE(t.waitFor("HELLO SAMPLE LICENCE")) << t.screen();
  ASSERT_TRUE(t.waitFor("1) [ ] I accept the licence")) << t.screen();
  ASSERT_TRUE(t.waitFor("[Back (b)]  [Cancel (c)]")) << "no Next before accepting: " << t.screen();
  t.type("1\r");
  ASSERT_TRUE(t.waitFor("1) [x] I accept the licence")) << t.screen();
  ASSERT_TRUE(t.waitFor("[Next (n)]  [Back (b)]  [Cancel (c)]")) << t.screen();
  t.type("n\r");
  ASSERT_TRUE(t.waitFor("Install directory [" + root() + "]: ")) << t.screen();
  t.type("\r");
  ASSERT_TRUE(t.waitFor("1) [ ] Choose the parts to install")) << t.screen();
  t.type("\r");
  // The copy page is headed by its task's label, not its element name.
  ASSERT_TRUE(t.waitFor("== Copying files ==")) << t.screen();
  // The task list shows the steps still to come, but not the revert step
  // of an installation that has not failed.
  ASSERT_TRUE(t.waitFor("[>] Copying files")) << t.screen();
  ASSERT_TRUE(t.waitFor("[ ] Registering Hello")) << t.screen();
  // The rest: Next on whatever page waits (the finish page, or a
  // post-install page the engine could not complete).
  for (int i = 0; i < 4 && t.waitFor("(Enter: "); ++i) t.type("\r");
  int status = t.finish();
  const std::string& screen = t.screen();
  // Every line of the screen fits 80 columns.
  size_t start = 0;
  while (start < screen.size()) {
    size_t end = screen.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = screen.substr(start, end - start);
    size_t cr = line.rfind('\r', line.size() > 0 ? line.size() - 1 : 0);
    if (cr != std::string::npos && cr + 1 < line.size()) line = line.substr(cr + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("\033[K") == std::string::npos) {
      EXPECT_LE(line.size(), 80u) << line;
    }
    start = end + 1;
  }
  EXPECT_EQ(0, status) << screen;
  EXPECT_EQ(std::string::npos, screen.find("Undoing the failed installation")) << screen;
  EXPECT_NE(std::string::npos, screen.find("[####################] 100%")) << screen;
  EXPECT_NE(std::string::npos, screen.find("Hello 1.0 is installed in " + root())) << screen;
  EXPECT_EQ(expectedProduct("1.0", root()), productTree(root()));
}

TEST_F(ConsoleFlow, UpgradeAndUninstallPagesSayWhatTheyDo) {
  ASSERT_EQ(0, install("1.0").status);
  {
    Terminal t({run("2.0"), "-quiet", "-sysroot=" + stage_}, runDir_);
    // The welcome page names the version that is there.
    ASSERT_TRUE(t.waitFor("Hello 1.0 is already installed in " + root() + ";")) << t.screen();
    ASSERT_TRUE(t.waitFor("Choice (Enter: Next): ")) << t.screen();
    t.type("\r");
    ASSERT_TRUE(t.waitFor("Number to toggle, or choice: ")) << t.screen();
    t.type("1\r");
    ASSERT_TRUE(t.waitFor("[Next (n)]")) << t.screen();
    t.type("n\r");
    ASSERT_TRUE(t.waitFor("Install directory [" + root() + "]: ")) << t.screen();
    t.type("\r");
    ASSERT_TRUE(t.waitFor("Choose the parts to install")) << t.screen();
    t.type("\r");
    // Pages headed by their tasks, not by their element names.
    ASSERT_TRUE(t.waitFor("== Removing the previous version ==")) << t.screen();
    ASSERT_TRUE(t.waitFor("== Copying files ==")) << t.screen();
    for (int i = 0; i < 4 && t.waitFor("(Enter: "); ++i) t.type("\r");
    EXPECT_EQ(0, t.finish()) << t.screen();
    EXPECT_EQ(std::string::npos, t.screen().find("== Uninstall ==")) << t.screen();
    EXPECT_EQ(std::string::npos, t.screen().find("== Copy Progress ==")) << t.screen();
  }
  EXPECT_EQ(expectedProduct("2.0", root()), productTree(root()));
  {
    Terminal t({root() + "/uninstall/hello-uninstall", "-uninstallApp=Hello",
                "-log=" + root() + "/uninstall/install.log", "-sysroot=" + stage_},
               runDir_);
    ASSERT_TRUE(t.waitFor("Choice (Enter: Next): ")) << t.screen();
    t.type("\r");
    ASSERT_TRUE(t.waitFor("== Removing files ==")) << t.screen();
    for (int i = 0; i < 3 && t.waitFor("(Enter: "); ++i) t.type("\r");
    EXPECT_EQ(0, t.finish()) << t.screen();
    EXPECT_EQ(std::string::npos, t.screen().find("== Copy Progress ==")) << t.screen();
  }
  EXPECT_EQ(0u, snapshot(stage_).count("opt")) << listing(snapshot(stage_));
}

TEST_F(ConsoleFlow, ACyrillicPageFillsTheTerminalWidth) {
  // A product whose welcome page is Russian text, on a terminal of 50
  // columns: lines are as wide as the terminal, counted in letters.
  std::string prod = tmp_.path() + "/ru";
  ASSERT_EQ(0, mkdir(prod.c_str(), 0755));
  std::string words;
  const std::string word = "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";  // 6 letters
  for (int i = 0; i < 30; ++i) words += word + " ";
  writeAll(prod + "/install.xml",
           "<QuarnGroupInstallation><ProductDesc><Fullname>Ru</Fullname><MajorVersion>1"
           "</MajorVersion><MinorVersion>0</MinorVersion><MinestVersion>0</MinestVersion>"
           "</ProductDesc><Installation><DefValues/></Installation><Dialogs>"
           "<Welcome><Text x='1' y='1'>" + words + "</Text>"
           "<Button Name='Next' x='1' y='1'>&amp;Next</Button></Welcome>"
           "<Finish Special='Finish'><Text x='1' y='1'>OK</Text>"
           "<Button Name='Next' x='1' y='1'>&amp;Finish</Button></Finish>"
           "</Dialogs></QuarnGroupInstallation>");
  writeAll(prod + "/launcher.xml",
           "<QuarnGroupInstallation><FileSet>"
           "<FN Alias='installer_console' Dest='fe' Executable='1'>tolva-console</FN>"
           "<FN Alias='binary' Dest='bin'>ru.bin</FN></FileSet></QuarnGroupInstallation>");
  writeAll(prod + "/tolva-console", readAll(kBin + "/tolva-console"));
  ASSERT_EQ(0, runWith({kBin + "/tolva-pack", "-o", prod + "/ru.bin", "--template",
                        prod + "/install.xml"}, "").status);
  ASSERT_EQ(0, runWith({kBin + "/tolva-pack", "-o", prod + "/ru.run", "--launcher",
                        kBin + "/tolva-launcher", "--template", prod + "/launcher.xml"}, "").status);
  Terminal t({prod + "/ru.run", "-quiet", "-sysroot=" + stage_}, runDir_, {"LANG=C.UTF-8"}, 50);
  ASSERT_TRUE(t.waitFor("Choice (Enter: Next): ")) << t.screen();
  t.typeAhead("\n\n", true);
  EXPECT_EQ(0, t.finish()) << t.screen();
  const std::string& screen = t.screen();
  int widest = 0;
  for (size_t start = 0; start < screen.size();) {
    size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    const std::string line = screen.substr(start, end - start);
    if (line.find(word) != std::string::npos) {
      int letters = 0;
      for (unsigned char c : line) letters += (c & 0xc0) != 0x80 && c != '\r';
      EXPECT_LE(letters, 50) << line;
      widest = std::max(widest, letters);
    }
    start = end + 1;
  }
  EXPECT_EQ(48, widest) << screen;  // seven words of six letters and their blanks
}

TEST_F(ConsoleFlow, WithStandardOutputRedirectedThePagesStayOnTheTerminal) {
  // ./hello-1.0.run > log: the user still sees the wizard and answers it.
  const std::string log = tmp_.path() + "/out.log";
  Terminal t({run("1.0"), "-quiet", "-sysroot=" + stage_}, runDir_, {}, 80, log);
  ASSERT_TRUE(t.waitFor("== Welcome ==")) << t.screen();
  ASSERT_TRUE(t.waitFor("Choice (Enter: Next): ")) << t.screen();
  t.typeAhead("\n1\n\n\n\n", true);
  ASSERT_TRUE(t.waitFor("Install directory [" + root() + "]: ")) << t.screen();
  EXPECT_EQ(0, t.finish()) << t.screen();
  EXPECT_NE(std::string::npos, t.screen().find("Hello 1.0 is installed in " + root())) << t.screen();
  const std::string written = readAll(log);
  EXPECT_EQ(std::string::npos, written.find("== Welcome ==")) << written;
  EXPECT_EQ(std::string::npos, written.find("Choice")) << written;
  EXPECT_EQ(expectedProduct("1.0", root()), productTree(root()));
}

TEST_F(ConsoleFlow, InterruptAtAPromptCancelsWithNothingInstalled) {
  // Ctrl-C reaches the launcher and the console alike, and the launcher
  // passes its copy on.
  {
    Terminal t({run("1.0"), "-quiet", "-sysroot=" + stage_}, runDir_);
    ASSERT_TRUE(t.waitFor("== Welcome ==")) << t.screen();
    ASSERT_TRUE(t.waitFor("Choice (Enter: Next): ")) << t.screen();
    t.type("\x03");
    // A second Ctrl-C at the confirmation means yes. The launcher's copy
    // of the first one can itself arrive once the question is asked, and
    // answer it; either way the run is cancelled. (What is printed right
    // after a Ctrl-C is not checked: the terminal throws away output it
    // has not passed on yet when it sends the signal.)
    if (t.waitFor("Do you really want to cancel? [y/N]")) t.type("\x03");
    EXPECT_EQ(3, t.finish()) << t.screen();
  }
  // SIGTERM to the launcher, passed on: cancelled without a question.
  {
    Terminal t({run("1.0"), "-quiet", "-sysroot=" + stage_}, runDir_);
    ASSERT_TRUE(t.waitFor("Choice (Enter: Next): ")) << t.screen();
    t.type("\r");
    ASSERT_TRUE(t.waitFor("== Licence Agreement ==")) << t.screen();
    ASSERT_TRUE(t.waitFor("Number to toggle, or choice: ")) << t.screen();
    t.signal(SIGTERM);
    EXPECT_EQ(3, t.finish()) << t.screen();
    EXPECT_EQ(std::string::npos, t.screen().find("Do you really want to cancel")) << t.screen();
    EXPECT_NE(std::string::npos, t.screen().find("Installation cancelled.")) << t.screen();
  }
  EXPECT_EQ(0u, snapshot(stage_).count("opt")) << listing(snapshot(stage_));
  EXPECT_EQ(0u, snapshot(stage_).count("etc/profile.d/quarn.sh")) << listing(snapshot(stage_));
}

TEST_F(ConsoleFlow, OnATerminalAnInterruptedCopyIsUndoneAndALaterOneIsNot) {
  auto walkToTheCopy = [](Terminal& t) {
    EXPECT_TRUE(t.waitFor("Choice (Enter: Next): ")) << t.screen();
    t.type("\r");
    EXPECT_TRUE(t.waitFor("Number to toggle, or choice: ")) << t.screen();
    t.type("1\r");
    EXPECT_TRUE(t.waitFor("[Next (n)]")) << t.screen();
    t.type("n\r");
    EXPECT_TRUE(t.waitFor("Install directory [")) << t.screen();
    t.type("\r");
    EXPECT_TRUE(t.waitFor("Choose the parts to install")) << t.screen();
    t.type("\r");
  };
  {
    Terminal t({run("1.0"), "-quiet", "-sysroot=" + stage_}, runDir_,
               {"TOLVA_CONSOLE_SIGNAL_AT=INT@50"});
    walkToTheCopy(t);
    EXPECT_TRUE(t.waitFor("the system is as it was before")) << t.screen();
    EXPECT_EQ(3, t.finish()) << t.screen();
    EXPECT_EQ(std::string::npos, t.screen().find("Do you really want to cancel")) << t.screen();
    EXPECT_EQ(0u, snapshot(stage_).count("opt")) << listing(snapshot(stage_));
    expectRegistered(root(), 0);
  }
  {
    // Ctrl-C at the finish page: the installation is complete.
    Terminal t({run("1.0"), "-quiet", "-sysroot=" + stage_}, runDir_);
    walkToTheCopy(t);
    ASSERT_TRUE(t.waitFor("Hello 1.0 is installed in")) << t.screen();
    ASSERT_TRUE(t.waitFor("(Enter: Finish): ")) << t.screen();
    t.type("\x03");
    EXPECT_EQ(0, t.finish()) << t.screen();
    EXPECT_EQ(std::string::npos, t.screen().find("cancelled")) << t.screen();
    EXPECT_EQ(expectedProduct("1.0", root()), productTree(root()));
    expectRegistered(root(), 1);
  }
}

}  // namespace

// ---- install types ----

TEST_F(ConsoleFlow, TheChosenInstallTypeDecidesWhatIsInstalled) {
  // The product of tests/install_types: its manual comes with the type
  // "Full" only; about.txt says the type and whether the wizard was
  // graphical.
  const std::string pkg = runDir_ + "/typed.run";
  auto packed = runWith({kBin + "/tolva-pack", "-o", pkg, "--product",
                         std::string(TOLVA_SOURCE_DIR) + "/tests/install_types/install.xml",
                         "--launcher", kBin + "/tolva-launcher", "--frontend",
                         "installer_console=" + kBin + "/tolva-console"},
                        "");
  ASSERT_EQ(0, packed.status) << packed.out << packed.err;
  const std::string at = stage_ + "/opt/typed";
  auto removeIt = [&]() {
    return runWith({at + "/uninstall/typed-uninstall", "-uninstallApp=Typed",
                    "-log=" + at + "/uninstall/install.log", "-sysroot=" + stage_, "-auto"},
                   "", {"COLUMNS=80"}, runDir_, true);
  };

  // Unattended, the default type.
  auto automatic = runWith({pkg, "-quiet", "-sysroot=" + stage_, "-auto"}, "", {"COLUMNS=80"},
                           runDir_, true);
  ASSERT_EQ(0, automatic.status) << automatic.out << automatic.err;
  EXPECT_EQ("install type: Minimal\ngraphical: 0\n", readAll(at + "/share/about.txt"));
  EXPECT_EQ(0u, snapshot(at).count("doc")) << listing(snapshot(at));
  const std::string config = runDir_ + "/config.xml";
  EXPECT_NE(std::string::npos,
            readAll(config).find("<Value Name=\"INSTALL_TYPE\" DataType=\"value\">Minimal<"))
      << readAll(config);
  unlink(config.c_str());
  ASSERT_EQ(0, removeIt().status);

  // On a terminal the options page lists the types, the default chosen;
  // the other one is chosen by its number.
  Terminal t({pkg, "-quiet", "-sysroot=" + stage_}, runDir_);
  ASSERT_TRUE(t.waitFor("Graphical wizard: 0")) << t.screen();
  ASSERT_TRUE(t.waitFor("Choice (Enter: Next): ")) << t.screen();
  t.type("\r");
  ASSERT_TRUE(t.waitFor("Install directory [" + at + "]: ")) << t.screen();
  t.type("\r");
  ASSERT_TRUE(t.waitFor("Install type:")) << t.screen();
  ASSERT_TRUE(t.waitFor("1) (*) Minimal: The program alone.")) << t.screen();
  ASSERT_TRUE(t.waitFor("2) ( ) Full: The program and its manual.")) << t.screen();
  ASSERT_TRUE(t.waitFor("(Enter: Next): ")) << t.screen();
  t.type("2\r");
  ASSERT_TRUE(t.waitFor("2) (*) Full")) << t.screen();
  ASSERT_TRUE(t.waitFor("(Enter: Next): ")) << t.screen();
  t.type("\r");
  ASSERT_TRUE(t.waitFor("Typed (Full) is installed.")) << t.screen();
  ASSERT_TRUE(t.waitFor("(Enter: ")) << t.screen();
  t.type("\r");
  ASSERT_EQ(0, t.finish()) << t.screen();
  EXPECT_EQ("install type: Full\ngraphical: 0\n", readAll(at + "/share/about.txt"));
  EXPECT_EQ("The manual of Typed.\n", readAll(at + "/doc/manual.txt"));
  // The action log and backup archive may hold temporary names.
  auto product = [&]() {
    auto tree = snapshot(at);
    tree.erase("uninstall/install.log");
    tree.erase("uninstall/backup.dat");
    return tree;
  };
  const auto full = product();
  // Run again unattended (an upgrade), the earlier installation's choice
  // stays.
  auto again = runWith({pkg, "-quiet", "-sysroot=" + stage_, "-auto"}, "", {"COLUMNS=80"}, runDir_, true);
  ASSERT_EQ(0, again.status) << again.out << again.err;
  EXPECT_EQ(listing(full), listing(product()));
  ASSERT_EQ(0, removeIt().status);

  // The configuration file the run wrote replays the choice.
  EXPECT_NE(std::string::npos,
            readAll(config).find("<Value Name=\"INSTALL_TYPE\" DataType=\"value\">Full<"))
      << readAll(config);
  auto replay = runWith({pkg, "-quiet", "-sysroot=" + stage_, "-auto", "-configFile=" + config}, "",
                        {"COLUMNS=80"}, runDir_, true);
  ASSERT_EQ(0, replay.status) << replay.out << replay.err;
  EXPECT_EQ(listing(full), listing(product()));
}
