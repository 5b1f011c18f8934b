#include "ShellUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "SystemPaths.h"
#include "fake_programs_test_support.h"
#include "path_utils.h"

namespace {

using fake_programs::FakePrograms;
using fake_programs::Report;
using fake_programs::ScopedEnv;

TEST(WrapArgumentValue, QuotesTheValueAfterTheFirstEquals) {
  struct Case {
    const char* arg;
    char quote;
    const char* expected;
  };
  const Case cases[] = {
      {"-log=/a b", '\'', "-log='/a b'"},
      {"-a=b=c", '\'', "-a='b=c'"},
      {"-x=", '\'', "-x=''"},
      {"=v", '\'', "='v'"},
      {"plain words", '\'', "plain words"},
      {"", '\'', ""},
      {"-name=it's", '\'', "-name='it'\\''s'"},
      {"-v=a\"$b`c\\", '"', "-v=\"a\\\"\\$b\\`c\\\\\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    char buf[512];
    ASSERT_TRUE(ShellUtils::WrapArgumentValue(c.arg, buf, sizeof(buf), c.quote));
    EXPECT_STREQ(c.expected, buf);
  }
}

TEST(WrapArgumentValue, RefusesWhatDoesNotFit) {
  char buf[8] = "junk";
  EXPECT_TRUE(ShellUtils::WrapArgumentValue("-a=bcd", buf, 9, '\''));  // "-a='bcd'" is 8
  EXPECT_FALSE(ShellUtils::WrapArgumentValue("-a=bcde", buf, sizeof(buf), '\''));
  EXPECT_STREQ("", buf);
  EXPECT_FALSE(ShellUtils::WrapArgumentValue(nullptr, buf, sizeof(buf), '\''));
  EXPECT_FALSE(ShellUtils::WrapArgumentValue("x", nullptr, 4, '\''));
}

TEST(Browser, FirstOfTheListInAnyPathDirectory) {
  FakePrograms fake;
  ASSERT_TRUE(fake.ok());
  fake.root().makeDir("second");
  fake.add("links");
  fake.addAt(fake.root() / "second/opera", 0, "", "opera");
  char buf[520] = "junk";

  {
    ScopedEnv path("PATH", (fake.bin() + ":" + (fake.root() / "second/")).c_str());
    EXPECT_TRUE(get_useable_www_browser(buf, sizeof(buf)));
    EXPECT_STREQ("opera", buf);
    char small[4];
    EXPECT_TRUE(get_useable_www_browser(small, sizeof(small)));
    EXPECT_STREQ("ope", small);
  }
  {
    ScopedEnv path("PATH", fake.bin().c_str());
    EXPECT_TRUE(get_useable_www_browser(buf, sizeof(buf)));
    EXPECT_STREQ("links", buf);
  }
  for (const char* value : {"", "/nonexistent:/also/not"}) {
    SCOPED_TRACE(value);
    ScopedEnv path("PATH", value);
    EXPECT_FALSE(get_useable_www_browser(buf, sizeof(buf)));
    EXPECT_STREQ("", buf);
  }
  ScopedEnv unset("PATH", nullptr);
  EXPECT_FALSE(get_useable_www_browser(buf, sizeof(buf)));
  EXPECT_FALSE(tryOpenDocumentWx("index.html", false));
}

// Runs execSuperuserCmd in a child (it replaces the process); the child's
// exit status, 42 when the call returned.
int RunSuperuser(std::vector<std::string> args, bool graphical, bool stdin_null) {
  pid_t pid = fork();
  if (pid == 0) {
    if (stdin_null) {
      int fd = open("/dev/null", O_RDONLY);
      dup2(fd, 0);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    bool r = ShellUtils::execSuperuserCmd(static_cast<int>(args.size()), argv.data(), graphical);
    _exit(r ? 43 : 42);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SelfExe() {
  char buf[520];
  getProcessFileName(buf, sizeof(buf));
  return buf;
}

// The fake re-splits its last argument in a real shell (without running
// it) and writes the words, one per line, to <name>.words.
std::string ResplitLastArgument(const std::string& name) {
  return "for last; do :; done\n"
         "eval \"set -- $last\"\n"
         "for w in \"$@\"; do printf '%s\\n' \"$w\"; done > \"$TOLVA_FAKE_OUT/" + name + ".words\"";
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

class SuperuserCmd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.ok()); }
  FakePrograms fake;
  // Arguments that a shell would change or act on if they were not quoted.
  std::vector<std::string> args{"installer",    "-log=/var/a b", "it's",
                                "a;b",          "",              "plain"};
  std::string marker() const { return fake.out() + "/injected"; }
  std::vector<std::string> withInjection() const {
    std::vector<std::string> a = args;
    a.push_back("$(touch " + marker() + ")`touch " + marker() + "`");
    return a;
  }
  std::vector<std::string> expectedWords() const {
    std::vector<std::string> w = withInjection();
    w[0] = SelfExe();
    return w;
  }
};

TEST_F(SuperuserCmd, SuQuotesEveryArgument) {
  fake.add("su", 0, ResplitLastArgument("su"));
  EXPECT_EQ(0, RunSuperuser(withInjection(), false, false));
  Report r = fake.report("su");
  ASSERT_TRUE(r.found);
  ASSERT_EQ(3u, r.args.size());
  EXPECT_EQ("-m", r.args[0]);
  EXPECT_EQ("-c", r.args[1]);
  EXPECT_EQ(0u, r.args[2].find("'" + SelfExe() + "' '-log=/var/a b' 'it'\\''s'"));
  EXPECT_EQ(expectedWords(), ReadLines(fake.out() + "/su.words"));
  EXPECT_FALSE(fake.root().exists("out/injected"));
}

TEST_F(SuperuserCmd, SudoGetsTheArgumentVectorUnchanged) {
  fake.add("sudo");
  fake.add("su");
  EXPECT_EQ(0, RunSuperuser(withInjection(), false, false));
  Report r = fake.report("sudo");
  ASSERT_TRUE(r.found);
  std::vector<std::string> expected = {"-E"};
  for (const std::string& a : withInjection()) expected.push_back(a);
  EXPECT_EQ(expected, r.args);
  EXPECT_FALSE(fake.report("su").found);
}

TEST_F(SuperuserCmd, GraphicalToolsInOrder) {
  fake.add("gksu", 0, ResplitLastArgument("gksu"));
  fake.add("sudo");
  EXPECT_EQ(0, RunSuperuser(withInjection(), true, true));
  Report r = fake.report("gksu");
  ASSERT_TRUE(r.found);
  ASSERT_EQ(3u, r.args.size());
  EXPECT_EQ("-S", r.args[0]);
  EXPECT_EQ("-k", r.args[1]);
  EXPECT_EQ(expectedWords(), ReadLines(fake.out() + "/gksu.words"));

  fake.add("gksudo", 0, ResplitLastArgument("gksudo"));
  EXPECT_EQ(0, RunSuperuser(args, true, true));
  Report g = fake.report("gksudo");
  ASSERT_TRUE(g.found);
  ASSERT_EQ(2u, g.args.size());
  EXPECT_EQ("-k", g.args[0]);
  EXPECT_FALSE(fake.report("sudo").found);
  EXPECT_FALSE(fake.root().exists("out/injected"));
}

TEST_F(SuperuserCmd, GraphicalWithoutToolOrTerminalFails) {
  fake.add("sudo");
  EXPECT_EQ(42, RunSuperuser(args, true, true));
  EXPECT_FALSE(fake.report("sudo").found);
}

TEST_F(SuperuserCmd, FailsWithoutAnyTool) {
  // su is looked up in PATH, which holds only the empty fake folder.
  EXPECT_EQ(42, RunSuperuser(args, false, false));
  EXPECT_EQ(42, RunSuperuser({}, false, false));
}

TEST_F(SuperuserCmd, OverlongArgumentIsRefusedNotCut) {
  fake.add("su");
  std::vector<std::string> a = {"installer", std::string(600, 'x')};
  EXPECT_EQ(42, RunSuperuser(a, false, false));
  std::vector<std::string> many = {"installer"};
  for (int i = 0; i < 20; ++i) many.push_back(std::string(300, 'y'));
  EXPECT_EQ(42, RunSuperuser(many, false, false));
  EXPECT_FALSE(fake.report("su").found);
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.ok());
    fake.root().makeDir("tmp");
    fake.root().makeDir("work dir");
    SystemPaths::Current().SetTempFolder(fake.root() / "tmp");
  }
  void TearDown() override { SystemPaths::Current().SetTempFolder(""); }
  std::vector<std::string> scripts() const {
    std::vector<std::string> names;
    DIR* d = opendir((fake.root() / "tmp").c_str());
    if (d == nullptr) return names;
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    return names;
  }
  FakePrograms fake;
};

TEST_F(Terminal, RunsAUniqueScriptInTheFirstTerminal) {
  // The fake terminal runs what it was given after "-e", with no input.
  fake.add("xterm", 0, "shift; \"$@\" < /dev/null");
  fake.add("konsole");
  std::string dir = fake.root() / "work dir";
  EXPECT_EQ(0, ShellUtils::runInTerminal(dir.c_str(), "pwd > \"$TOLVA_FAKE_OUT/ran\""));
  Report r = fake.report("xterm");
  ASSERT_TRUE(r.found);
  ASSERT_EQ(3u, r.args.size());
  EXPECT_EQ("-e", r.args[0]);
  EXPECT_EQ("/bin/sh", r.args[1]);
  EXPECT_EQ(std::vector<std::string>{dir}, ReadLines(fake.out() + "/ran"));
  std::vector<std::string> names = scripts();
  ASSERT_EQ(1u, names.size());
  EXPECT_EQ(fake.root() / ("tmp/" + names[0]), r.args[2]);
  EXPECT_NE("run.sh", names[0]);
  struct stat st;
  ASSERT_EQ(0, stat(r.args[2].c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 07777);
  EXPECT_FALSE(fake.report("konsole").found);

  // A second start gets its own script.
  EXPECT_EQ(0, ShellUtils::runInTerminal(dir.c_str(), "true"));
  EXPECT_EQ(2u, scripts().size());
}

TEST_F(Terminal, GnomeTerminalGetsOneCommandText) {
  fake.add("gnome-terminal");
  EXPECT_EQ(0, ShellUtils::runInTerminal("/", "true"));
  Report r = fake.report("gnome-terminal");
  ASSERT_TRUE(r.found);
  ASSERT_EQ(2u, r.args.size());
  EXPECT_EQ("-e", r.args[0]);
  ASSERT_EQ(1u, scripts().size());
  EXPECT_EQ("/bin/sh '" + (fake.root() / ("tmp/" + scripts()[0])) + "'", r.args[1]);
}

TEST_F(Terminal, Failures) {
  EXPECT_EQ(-1, ShellUtils::runInTerminal(nullptr, "true"));
  EXPECT_EQ(-1, ShellUtils::runInTerminal("/", nullptr));
  EXPECT_EQ(-5, ShellUtils::runInTerminal("/", "true"));
  {
    ScopedEnv unset("PATH", nullptr);
    EXPECT_EQ(-4, ShellUtils::runInTerminal("/", "true"));
  }
  fake.add("xterm");
  SystemPaths::Current().SetTempFolder(fake.root() / "missing");
  EXPECT_EQ(-6, ShellUtils::runInTerminal("/", "true"));
  EXPECT_FALSE(fake.report("xterm").found);
}

}  // namespace
