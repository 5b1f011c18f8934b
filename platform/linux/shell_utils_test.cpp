/*
 * Checks how argument values are quoted, which browser the probe picks and how a restart with root
 * rights is handed to gksudo, gksu, sudo or su. The fake programs stand in for the real tools on
 * PATH and leave reports of the arguments they received. Because a successful restart replaces the
 * process, those tests run it in a forked child and judge it by exit status and report. For tools
 * that take one command text, the fake splits that text again in a real shell, which shows whether
 * the quoting survives.
 */
#include "ShellUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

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
  // Only the first '=' splits, so "-a=b=c" keeps its second one inside the quotes, and text
  // without '=' stays unquoted. A single quote closes the word, adds an escaped quote and reopens
  // it; between double quotes a backslash goes before '"', '$', '`' and '\'.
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
  char buf[9] = "junk";
  EXPECT_TRUE(ShellUtils::WrapArgumentValue("-a=bcd", buf, sizeof(buf), '\''));  // 8 + NUL
  EXPECT_STREQ("-a='bcd'", buf);
  // One character more makes 9, which leaves no room for the terminator in 9 bytes. The buffer is
  // emptied rather than filled with a cut value.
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
    // The order of the browser list decides, not that of PATH: opera is found in the second
    // directory although links is in the first. The trailing slash checks that a directory may
    // already end in one.
    ScopedEnv path("PATH", (fake.bin() + ":" + (fake.root() / "second/")).c_str());
    EXPECT_TRUE(get_useable_www_browser(buf, sizeof(buf)));
    EXPECT_STREQ("opera", buf);
    char small[4];
    // A short buffer gets a cut name and the result is still true: 4 bytes hold "ope" and the
    // terminator.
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
    // The buffer held "links" from the block before, so the empty text shows that a failed probe
    // clears it.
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
    // With /dev/null as standard input isatty fails, which imitates a start from a desktop without
    // a terminal.
    if (stdin_null) {
      int fd = open("/dev/null", O_RDONLY);
      dup2(fd, 0);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    bool r = ShellUtils::execSuperuserCmd(static_cast<int>(args.size()), argv.data(), graphical);
    // 43 would mean that the call returned true, which it has no way to do: success never returns.
    _exit(r ? 43 : 42);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// execSuperuserCmd puts this path in place of argv[0] in the command text, so the expected words
// need it as well.
std::string SelfExe() {
  char buf[520];
  getProcessFileName(buf, sizeof(buf));
  return buf;
}

// The fake re-splits its last argument in a real shell (without running
// it) and writes the words, one per line, to <name>.words.
std::string ResplitLastArgument(const std::string& name) {
  // The empty for loop leaves the last argument in $last. The eval then treats it as su's shell
  // would, so an unquoted $(touch ...) would run here and create the marker.
  return "for last; do :; done\n"
         "eval \"set -- $last\"\n"
         "for w in \"$@\"; do printf '%s\\n' \"$w\"; done > \"$TOLVA_FAKE_OUT/" + name + ".words\"";
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  // An empty line gives an empty string, so the empty argument in args stays visible in the
  // comparison.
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
  // Position 0 means that the text starts with the program's own path, directly followed by the
  // quoted arguments.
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
  // No shell lies between here and sudo, so the words arrive unquoted, and argv[0] stays
  // "installer" instead of becoming the program's path.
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

  // gksu is still present, so this shows that gksudo is preferred; it gets -k but no -S.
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
  // sudo could not ask for a password without a terminal, so the call returns before trying it.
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
  // Quoted, the argument has 602 characters, over the limit of 511 for one word.
  std::vector<std::string> a = {"installer", std::string(600, 'x')};
  EXPECT_EQ(42, RunSuperuser(a, false, false));
  std::vector<std::string> many = {"installer"};
  // Each word is short enough at 302 characters, but twenty of them with their blanks make 6060,
  // over the 4095 allowed for the whole text.
  for (int i = 0; i < 20; ++i) many.push_back(std::string(300, 'y'));
  EXPECT_EQ(42, RunSuperuser(many, false, false));
  EXPECT_FALSE(fake.report("su").found);
}

}  // namespace
