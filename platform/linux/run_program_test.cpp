// runProgram, the invoking user and the help page, against fake programs
// on PATH. Tests that change user ids need root and a "nobody" user and
// are skipped otherwise.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LinuxInstaller.h"
#include "fake_programs_test_support.h"
#include "template_test_engine.h"

namespace {

using fake_programs::FakePrograms;
using fake_programs::Report;
using fake_programs::ScopedEnv;

// The saved identity of the invoking user. SetUp and TearDown both clear these, because a value
// left by one test or inherited from the caller's environment would change which user runProgram
// starts the next program as.
const char* const kSavedVars[] = {"QUARN_INSTALL_ORIGINAL_UID", "QUARN_INSTALL_ORIGINAL_GID",
                                  "QUARN_INSTALL_ORIGINAL_HOME",
                                  "QUARN_INSTALL_ORIGINAL_USER_NAME"};

// Counts the front-end's calls while a program is polled for.
class PollingUI : public InstallerUI {
 public:
  int StartUI() override { return 0; }
  void Idle() const override {
    ++idles;
    // The test is for equality after the increment, so the file is written once, on call number
    // release_after. The default of 0 can't match, since idles is at least 1 here.
    if (idles == release_after && !release_file.empty()) {
      std::ofstream(release_file) << "go";
    }
  }
  void SetOverallProgress(int percent) override { progress.push_back(percent); }
  mutable int idles = 0;
  int release_after = 0;
  std::string release_file;
  std::vector<int> progress;
};

class RunProgram : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a half-built set
  // of fakes.
  void SetUp() override {
    ASSERT_TRUE(fake.ok());
    for (const char* v : kSavedVars) unsetenv(v);
  }
  void TearDown() override {
    for (const char* v : kSavedVars) unsetenv(v);
  }
  bool run(const std::string& program, const char* arguments, unsigned flags,
           const char* workDir = nullptr, InstallerUI* ui = nullptr, unsigned step = 0) {
    return engine.runProgram(program.c_str(), arguments, flags, workDir, ui, step);
  }
  // Fills uid and gid as a side effect; they are only meaningful when the result is true. The
  // folder check is there because the fake programs leave their reports in out(), which must also
  // work once they run as nobody.
  bool rootWithNobody(uid_t& uid, gid_t& gid) const {
    return geteuid() == 0 && fake_programs::NobodyIds(uid, gid) &&
           fake_programs::CanUseFolderAs(uid, gid, fake.out());
  }
  FakePrograms fake;
  LinuxInstaller engine{0, false, nullptr, nullptr};
};

TEST_F(RunProgram, ArgumentTextIsSplitWithoutAShell) {
  struct Case {
    const char* arguments;
    std::vector<std::string> expected;
  };
  // Quotes and backslashes group words as in a shell, but nothing is expanded or redirected:
  // "$HOME" and ">" arrive as plain text. An unquoted semicolon ends the list, so "first; touch
  // injected" yields the single argument "first".
  const Case cases[] = {
      {"-a 'x y' z", {"-a", "x y", "z"}},
      {"", {}},
      {"  ", {}},
      {"\"it's\" a\\ b --name=\"v w\"", {"it's", "a b", "--name=v w"}},
      {"$HOME `id` $(id) > out | x", {"$HOME", "`id`", "$(id)", ">", "out", "|", "x"}},
      {"first; touch injected", {"first"}},
  };
  std::string prog = fake.add("prog");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // The previous round's report has to go, or r.found and r.args could come from an earlier
    // case.
    unlink((fake.out() + "/prog").c_str());
    ASSERT_TRUE(run(prog, c.arguments, RUN_WAIT));
    Report r = fake.report("prog");
    ASSERT_TRUE(r.found);
    EXPECT_EQ(c.expected, r.args);
  }
  EXPECT_FALSE(fake.root().exists("bin/injected"));
  EXPECT_FALSE(fake.root().exists("out/injected"));
}

TEST_F(RunProgram, PathWithQuotesBlanksAndBackslashes) {
  fake.root().makeDir("my \"odd\" dir");
  for (const char* name : {"it's \"here\"", "back\\slash"}) {
    SCOPED_TRACE(name);
    std::string path = fake.root() / (std::string("my \"odd\" dir/") + name);
    // Both odd names report as "odd", so the path's own characters never enter the report's file
    // name. It also means the old report must be deleted before each run.
    fake.addAt(path, 0, "", "odd");
    unlink((fake.out() + "/odd").c_str());
    EXPECT_TRUE(run(path, "x", RUN_WAIT));
    Report r = fake.report("odd");
    ASSERT_TRUE(r.found);
    EXPECT_EQ(std::vector<std::string>{"x"}, r.args);
  }
  // A bare name is looked up in PATH.
  fake.add("onpath");
  EXPECT_TRUE(run("onpath", nullptr, RUN_WAIT));
  EXPECT_TRUE(fake.report("onpath").found);
}

TEST_F(RunProgram, WaitingGivesTheExitStatus) {
  std::string ok = fake.add("ok", 0);
  std::string three = fake.add("three", 3);
  // The casts give the braced list a single element type, which the range-for needs to deduce it.
  // All three modes must agree: any kind of waiting turns a nonzero exit, a missing program or
  // unparsable arguments into false.
  for (unsigned mode : {unsigned(RUN_WAIT), unsigned(RUN_ASYNC), unsigned(RUN_WAIT | RUN_ASYNC)}) {
    SCOPED_TRACE(mode);
    EXPECT_TRUE(run(ok, "", mode));
    EXPECT_FALSE(run(three, "", mode));
    EXPECT_FALSE(run(fake.bin() + "/missing", "", mode));
    EXPECT_FALSE(run(ok, "\"unbalanced", mode));
    EXPECT_FALSE(run(ok, "trailing\\", mode));
  }
  EXPECT_FALSE(engine.runProgram(nullptr, "", RUN_WAIT, nullptr, nullptr, 0));
  // Not waiting: started is all that counts. The report of the runs above
  // goes first, so the test waits for this start's own: a fake still
  // writing after the test's folder went would leave the folder behind.
  unlink((fake.out() + "/three").c_str());
  EXPECT_TRUE(run(three, "", 0));
  // With no waiting flag even a program that doesn't exist counts as started, since the failed
  // exec is seen only in the child.
  EXPECT_TRUE(run(fake.bin() + "/missing", "", 0));
  EXPECT_TRUE(fake.report("three", 5000).found);
}

TEST_F(RunProgram, OverlongCommandLineIsRefusedNotCut) {
  std::string prog = fake.add("prog");
  std::string args(4096, 'a');
  EXPECT_FALSE(run(prog, args.c_str(), RUN_WAIT));
  EXPECT_FALSE(fake.report("prog").found);
  // The longest text that still passes: path, arguments and three further characters come to 4095.
  // A path of 40 characters leaves 4052 for the arguments. The subtraction is unsigned, so the
  // path must stay under 4093 characters.
  std::string fits(4095 - prog.size() - 3, 'a');
  EXPECT_TRUE(run(prog, fits.c_str(), RUN_WAIT));
}

TEST_F(RunProgram, PollingKeepsTheFrontEndAliveAndClimbsToOneHundred) {
  std::string release = fake.out() + "/release";
  // The program can't end before the release file appears, and PollingUI writes that file on its
  // 150th Idle. The lower bound on the number of polls therefore doesn't depend on how fast the
  // machine is.
  std::string prog =
      fake.add("slow", 0, "while [ ! -e '" + release + "' ]; do /usr/bin/sleep 0.01; done");
  PollingUI ui;
  ui.release_after = 150;
  ui.release_file = release;
  ASSERT_TRUE(run(prog, "", RUN_ASYNC | RUN_PROGRESS, nullptr, &ui, 1));
  ASSERT_GE(ui.idles, 150);
  // One progress call belongs to each Idle call. The count may exceed 150, because the program
  // notices the file only after its current sleep.
  ASSERT_EQ(static_cast<size_t>(ui.idles), ui.progress.size());
  for (size_t i = 0; i < ui.progress.size(); ++i) {
    // Polls 0 to 99 report their own index and later ones stay at 100. Releasing at 150 gives at
    // least 50 polls beyond the cap, enough to catch a value that wraps or keeps growing.
    ASSERT_EQ(i < 100 ? static_cast<int>(i) : 100, ui.progress[i]) << "poll " << i;
  }

  // Without the progress flag only Idle is called; without ui nothing.
  unlink(release.c_str());
  // The release file of the first run was removed just above; with it still there the program
  // would exit at once and might never be polled five times.
  PollingUI quiet;
  quiet.release_after = 5;
  quiet.release_file = release;
  ASSERT_TRUE(run(prog, "", RUN_ASYNC, nullptr, &quiet, 1));
  EXPECT_GE(quiet.idles, 5);
  EXPECT_TRUE(quiet.progress.empty());
}

TEST_F(RunProgram, WorkDirAndErrorOutput) {
  std::string prog = fake.add("prog");
  fake.root().makeDir("work");
  ASSERT_TRUE(run(prog, "", RUN_WAIT, (fake.root() / "work").c_str()));
  Report r = fake.report("prog");
  EXPECT_EQ(fake.root() / "work", r.pwd);
  EXPECT_NE("/dev/null", r.stderr_target);

  unlink((fake.out() + "/prog").c_str());
  // A directory that cannot be entered leaves the program where it was.
  char cwd[520];
  // The child inherits the test's directory, so this is what it must report when the change to
  // "none" fails.
  ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
  ASSERT_TRUE(run(prog, "", RUN_WAIT | RUN_NO_ERROR_OUTPUT, (fake.root() / "none").c_str()));
  r = fake.report("prog");
  EXPECT_EQ(cwd, r.pwd);
  EXPECT_EQ("/dev/null", r.stderr_target);
}

TEST_F(RunProgram, DocumentsGoToXdgOpenThenTheFirstBrowser) {
  // Holds a blank, both kinds of quote and two forms of command substitution. It must arrive
  // unchanged as one argument, which would fail if a shell parsed it anywhere on the way.
  const std::string url = "http://example.com/a b?q='x'&r=\"y\";$(id)`id`";
  EXPECT_FALSE(run(url, nullptr, RUN_DOCUMENT | RUN_WAIT));

  // With both present lynx is expected, in line with kBrowsers, where it stands before links.
  fake.add("lynx", 0);
  fake.add("links", 0);
  ASSERT_TRUE(run(url, nullptr, RUN_DOCUMENT | RUN_WAIT));
  Report b = fake.report("lynx");
  ASSERT_TRUE(b.found);
  EXPECT_EQ(std::vector<std::string>{url}, b.args);
  EXPECT_NE("/dev/null", b.stderr_target);
  EXPECT_FALSE(fake.report("links").found);

  fake.add("xdg-open", 0);
  // The arguments text is dropped for documents: xdg-open gets the address alone. Its error output
  // goes to /dev/null even though RUN_NO_ERROR_OUTPUT isn't set, unlike the browser's above.
  ASSERT_TRUE(run(url, "ignored", RUN_DOCUMENT | RUN_WAIT));
  Report x = fake.report("xdg-open");
  ASSERT_TRUE(x.found);
  EXPECT_EQ(std::vector<std::string>{url}, x.args);
  EXPECT_EQ("/dev/null", x.stderr_target);

  // lynx and links are still on PATH, so false shows that a failing xdg-open is final here. The
  // help page behaves differently and goes on to a browser.
  fake.add("xdg-open", 4);
  EXPECT_FALSE(run(url, nullptr, RUN_DOCUMENT | RUN_WAIT));
}

TEST_F(RunProgram, AsTheInvokingUser) {
  uid_t uid;
  gid_t gid;
  if (!rootWithNobody(uid, gid)) GTEST_SKIP() << "needs root and a nobody user";
  std::string prog = fake.add("prog");
  fake.root().makeDir("home");
  fake.root().makeDir("work");
  // The program enters this folder as nobody, so the mode is set explicitly instead of being left
  // to the umask.
  chmod((fake.root() / "work").c_str(), 0777);
  const std::string home = fake.root() / "home";
  const std::string work = fake.root() / "work";
  ScopedEnv u("QUARN_INSTALL_ORIGINAL_UID", std::to_string(uid).c_str());
  ScopedEnv g("QUARN_INSTALL_ORIGINAL_GID", std::to_string(gid).c_str());
  ScopedEnv h("QUARN_INSTALL_ORIGINAL_HOME", home.c_str());

  // The installer as a root process with extra groups and an open file:
  // none of it may reach the user's program.
  pid_t pid = fork();
  if (pid == 0) {
    gid_t extra[] = {0, 4, 27};
    int fd = open("/dev/null", O_RDONLY);
    // dup2 leaves the new descriptor without close-on-exec, so 57 would survive into the program
    // unless the engine closes it. The fork keeps the changed groups and the descriptor out of the
    // test process.
    bool ok = setgroups(3, extra) == 0 && fd >= 0 && dup2(fd, 57) == 57;
    ok = ok && run(prog, "-a 'x y' z", RUN_WAIT, work.c_str());
    // Leaves without returning into gtest or flushing buffers copied from the parent, which judges
    // the run by this status and the report.
    _exit(ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Report r = fake.report("prog");
  ASSERT_TRUE(r.found);
  EXPECT_EQ(std::to_string(uid), r.uid);
  EXPECT_EQ(std::to_string(gid), r.gid);
  // Exactly one group, the user's own; any of 0, 4 or 27 showing up would mean the supplementary
  // groups were inherited.
  EXPECT_EQ(std::to_string(gid), r.groups);
  EXPECT_EQ(home, r.home);
  EXPECT_EQ(work, r.pwd);
  EXPECT_EQ("closed", r.fd57);
  EXPECT_EQ((std::vector<std::string>{"-a", "x y", "z"}), r.args);

  // As root: the installer's own identity, files and all.
  unlink((fake.out() + "/prog").c_str());
  // The saved identity is still set at this point, so this shows that RUN_AS_ROOT overrides it.
  ASSERT_TRUE(run(prog, "", RUN_WAIT | RUN_AS_ROOT));
  r = fake.report("prog");
  EXPECT_EQ("0", r.uid);
  EXPECT_NE(home, r.home);
}

TEST_F(RunProgram, MalformedSavedIdentityIsRefused) {
  std::string prog = fake.add("prog");
  struct Case {
    const char* uid;
    const char* gid;
  };
  // Blanks, signs, trailing letters and hex are forms that strtoul-like parsing would let through
  // at least in part. 4294967295 equals (uid_t)-1, which calls such as setresuid take as "leave
  // unchanged", and 99999999999 doesn't fit 32 bits.
  const Case cases[] = {{"", "65534"},          {"65534x", "65534"}, {" 65534", "65534"},
                        {"-1", "65534"},        {"+5", "65534"},     {"4294967295", "65534"},
                        {"99999999999", "1"},   {"65534", "abc"},    {"65534", ""},
                        {"0x10", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uid) + " / " + c.gid);
    ScopedEnv u("QUARN_INSTALL_ORIGINAL_UID", c.uid);
    ScopedEnv g("QUARN_INSTALL_ORIGINAL_GID", c.gid);
    EXPECT_FALSE(run(prog, "", RUN_WAIT));
    // Refusal must come before the start: falling back to running the program with the installer's
    // own rights would be worse than the failure.
    EXPECT_FALSE(fake.report("prog").found);
    // Not the engine's business when the program keeps root.
    EXPECT_TRUE(run(prog, "", RUN_WAIT | RUN_AS_ROOT));
    unlink((fake.out() + "/prog").c_str());
  }
}

TEST(UserEnvironment, SaveRecordsTheRealIdentity) {
  for (const char* v : kSavedVars) unsetenv(v);
  {
    ScopedEnv home("HOME", "/home/someone");
    ASSERT_TRUE(LinuxInstaller::saveUserEnvironment());
    EXPECT_EQ(std::to_string(getuid()), std::getenv("QUARN_INSTALL_ORIGINAL_UID"));
    EXPECT_EQ(std::to_string(getgid()), std::getenv("QUARN_INSTALL_ORIGINAL_GID"));
    EXPECT_STREQ("/home/someone", std::getenv("QUARN_INSTALL_ORIGINAL_HOME"));
    const struct passwd* pw = getpwuid(getuid());
    if (pw != nullptr) {
      EXPECT_STREQ(pw->pw_name, std::getenv("QUARN_INSTALL_ORIGINAL_USER_NAME"));
    }
  }
  unsetenv("QUARN_INSTALL_ORIGINAL_HOME");
  {
    // The saved home was cleared first, so finding it unset afterwards proves that saving without
    // HOME records nothing.
    ScopedEnv home("HOME", nullptr);
    ASSERT_TRUE(LinuxInstaller::saveUserEnvironment());
    EXPECT_EQ(nullptr, std::getenv("QUARN_INSTALL_ORIGINAL_HOME"));
  }
  // Restoring one's own identity changes nothing and needs no rights.
  unsetenv("QUARN_INSTALL_ORIGINAL_HOME");
  // 0 means no switch took place, both for an identity equal to the current one and, below, with
  // nothing saved. An actual change of user gives 1, as the next test expects.
  EXPECT_EQ(0, LinuxInstaller::restoreUserEnvironment());
  EXPECT_EQ(std::to_string(getuid()), std::to_string(geteuid()));
  for (const char* v : kSavedVars) unsetenv(v);
  EXPECT_EQ(0, LinuxInstaller::restoreUserEnvironment());
}

TEST(UserEnvironment, RestoreFromRootCannotGoBack) {
  uid_t uid;
  gid_t gid;
  if (geteuid() != 0 || !fake_programs::NobodyIds(uid, gid)) {
    GTEST_SKIP() << "needs root and a nobody user";
  }
  // Giving up root can't be reversed, so it happens in a child. Exit code 1 means the restore
  // itself reported something else, 2 that the resulting identity is wrong.
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QUARN_INSTALL_ORIGINAL_UID", std::to_string(uid).c_str(), 1);
    setenv("QUARN_INSTALL_ORIGINAL_GID", std::to_string(gid).c_str(), 1);
    setenv("QUARN_INSTALL_ORIGINAL_HOME", "/nonexistent-home", 1);
    if (LinuxInstaller::restoreUserEnvironment() != 1) _exit(1);
    gid_t groups[8];
    int n = getgroups(8, groups);
    // The effective ids alone wouldn't prove the drop: with a saved id of 0 left behind, setuid(0)
    // would succeed. More than 8 groups make getgroups return -1, which fails the n == 1 check as
    // well.
    bool ok = getuid() == uid && geteuid() == uid && getgid() == gid && getegid() == gid &&
              n == 1 && groups[0] == gid && setuid(0) != 0 && setgid(0) != 0 &&
              std::string("/nonexistent-home") == std::getenv("HOME");
    _exit(ok ? 0 : 2);
  }
  int status = -1;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// The help page opens in a child that the engine does not wait for; the
// test reaps it to learn how it ended.
class Help : public RunProgram {
 protected:
  void SetUp() override {
    RunProgram::SetUp();
    help.load(std::string("<QuarnGroupInstallation><ProductDesc><InstallHelpURL>") + kUrlXml +
              "</InstallHelpURL></ProductDesc></QuarnGroupInstallation>");
  }
  // EvHelp, then the help child's exit status.
  static int helpStatus(TemplateTestEngine& engine) {
    // Programs earlier tests did not wait for are reaped first.
    while (wait(nullptr) > 0) {
    }
    // -1 lies outside the 0 to 255 of an exit status, so a failed EvHelp can't be mistaken for the
    // child's result. With older children reaped, the next wait can only return the help child.
    if (engine.EvHelp(nullptr) != 0) return -1;
    int status = 0;
    if (wait(&status) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  static constexpr const char* kUrl = "file:///opt/app/help me.html#a'b\";$(id)";
  // The same address as kUrl with its quotes written as XML entities; loading the configuration
  // must turn it back into kUrl.
  static constexpr const char* kUrlXml = "file:///opt/app/help me.html#a&apos;b&quot;;$(id)";
  TemplateTestEngine help;
};

TEST_F(Help, OpensTheAddressAsOneArgument) {
  fake.add("firefox");
  ASSERT_EQ(0, helpStatus(help));
  Report r = fake.report("firefox");
  ASSERT_TRUE(r.found);
  EXPECT_EQ(std::vector<std::string>{kUrl}, r.args);
}

TEST_F(Help, XdgOpenOnlyForARestartedUserWithBrowserFallback) {
  uid_t uid;
  gid_t gid;
  if (!rootWithNobody(uid, gid)) GTEST_SKIP() << "needs root and a nobody user";
  fake.add("xdg-open", 0);
  fake.add("opera", 5);
  // Not restarted from a user: the browser, whose status ends the child.
  EXPECT_EQ(5, helpStatus(help));
  EXPECT_FALSE(fake.report("xdg-open").found);
  ASSERT_TRUE(fake.report("opera").found);
  unlink((fake.out() + "/opera").c_str());

  ScopedEnv u("QUARN_INSTALL_ORIGINAL_UID", std::to_string(uid).c_str());
  ScopedEnv g("QUARN_INSTALL_ORIGINAL_GID", std::to_string(gid).c_str());
  // The status is now xdg-open's 0 and not opera's 5, and opera leaves no report: a successful
  // xdg-open ends the matter.
  ASSERT_EQ(0, helpStatus(help));
  Report x = fake.report("xdg-open");
  ASSERT_TRUE(x.found);
  EXPECT_EQ(std::vector<std::string>{kUrl}, x.args);
  EXPECT_EQ(std::to_string(uid), x.uid);
  EXPECT_FALSE(fake.report("opera").found);

  // xdg-open fails: the browser gets the page, as the user too.
  fake.add("xdg-open", 3, "", "xdg-open-failed");
  // Now exits 0, so the expected status can only be the browser's; xdg-open's 3 is discarded. The
  // separate report name keeps this xdg-open run apart from the earlier one.
  fake.add("opera", 0);
  ASSERT_EQ(0, helpStatus(help));
  EXPECT_TRUE(fake.report("xdg-open-failed").found);
  Report b = fake.report("opera");
  ASSERT_TRUE(b.found);
  EXPECT_EQ(std::vector<std::string>{kUrl}, b.args);
  EXPECT_EQ(std::to_string(uid), b.uid);
}

TEST_F(Help, NoAddressOrNoBrowserShowsNothing) {
  fake.add("firefox");
  // firefox is available here, so the status 1 comes from the missing address. The second half
  // swaps the conditions: an address but no browser.
  TemplateTestEngine without("<QuarnGroupInstallation><ProductDesc/></QuarnGroupInstallation>");
  EXPECT_EQ(1, helpStatus(without));
  unlink((fake.bin() + "/firefox").c_str());
  EXPECT_EQ(1, helpStatus(help));
  EXPECT_FALSE(fake.report("firefox").found);
}

}  // namespace
