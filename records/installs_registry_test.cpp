// Installs registry: the file's exact lines, the reading rules on hostile
// files, concurrent registrations, action-log lookup and the registered
// uninstall command.
#include "installs_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SystemPaths.h"
#include "engine_test_support.h"
#include "errors.h"
#include "installs_registry_test_support.h"

using engine_test::readFile;
using engine_test::TempRoot;

namespace {

// lstat does not follow a symbolic link, so a dangling link left at path still counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

using registry_test::kHeader;

// Fixture for the registry tests. registry() takes the path from SystemPaths, while writeRegistry
// spells out var/log/quarn_installs under the staged root. Both must name the same file, or a test
// would prepare one file and the code would read another.
class InstallsRegistry : public registry_test::StagedRootTest {
 protected:
  std::string registry() const { return SystemPaths::Current().InstallsRegistry(); }
  // ASSERT_EQ returns from the enclosing function and so needs a void one. A failed mkdir
  // therefore ends this helper only, and the calling test runs on.
  void writeRegistry(const std::string& text) {
    ASSERT_EQ(0, std::system(("mkdir -p '" + root.path() + "/var/log'").c_str()));
    root.write("var/log/quarn_installs", text);
  }
  // The log path installations_find_actionlog gives, or "false", or the
  // text of the error it raises.
  std::string actionLogOf(const char* name) {
    // 520 bytes match the 519-character limit installations_find_actionlog sets for a resolved
    // relative log, so this buffer cuts in no earlier than that limit.
    char buf[520];
    try {
      // "false" stands for three outcomes: the name is not registered, the path does not fit the
      // buffer, or a relative log resolves to a file that does not exist.
      if (!installations_find_actionlog(name, buf, sizeof(buf))) return "false";
      return buf;
    } catch (const GenericError& e) {
      return e.what();
    }
  }
};

TEST_F(InstallsRegistry, FirstRegistrationCreatesFoldersHeaderAndTwoLines) {
  // With the umask cleared, the folder modes checked below are exactly what mkdir was asked for.
  // Under a usual umask of 022, a request for 0777 would also show up as 0755 and hide a wrong
  // mode.
  mode_t old = umask(0);
  bool ok = installations_install("App", "/opt/app",
                                  "/opt/app/uninstall/installer -uninstallApp=\"App\" "
                                  "-log=\"/opt/app/uninstall/install.log\"",
                                  nullptr);
  // Restored before the assertion, because a failing ASSERT_TRUE leaves the test and the process
  // would keep the cleared umask.
  umask(old);
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(kHeader) +
                "App=/opt/app\n"
                "App=[UN]/opt/app/uninstall/installer -uninstallApp=\"App\" "
                "-log=\"/opt/app/uninstall/install.log\"\n",
            readFile(registry()));
  for (const char* dir : {"/var", "/var/log"}) {
    struct stat st;
    ASSERT_EQ(0, stat((root.path() + dir).c_str(), &st)) << dir;
    EXPECT_EQ(0755u, st.st_mode & 07777) << dir;
  }
  // The comment line must land between the previous entry's uninstall line and the new root line.
  // installations_find_signer relies on that adjacency to tie a signer to its registration.
  ASSERT_TRUE(installations_install("Other", "/opt/o", "/opt/o/u/x -log=\"l\"", "note"));
  EXPECT_NE(std::string::npos, readFile(registry()).find("log\"\n#note\nOther=/opt/o\n"));
}

TEST_F(InstallsRegistry, NamesThatCouldNotBeFoundAgainAreRefused) {
  // "#App" would be read back as a comment, and "A=B" as key "A", since parseLine splits at the
  // first '='. The name with a line break would write a second entry for B. A lone carriage return
  // is refused too, although lines are split at LF only.
  for (const char* name : {"", "#App", "A=B", "A\nB=[UN]/bin/evil -log=/x", "A\r"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(installations_install(name, "/opt", "/opt/u/x -log=/l", nullptr));
  }
  EXPECT_FALSE(installations_install("App", "/opt", "/opt/u/x\nEvil=[UN]/bin/sh", nullptr));
  // The arguments are checked before makeParentFolders and the lock, so a refused call creates no
  // registry.
  EXPECT_FALSE(exists(registry()));
}

TEST_F(InstallsRegistry, UnreadableRegistryIsNotReplaced) {
  // A directory at the registry's path passes the stat check in installations_uninstall but cannot
  // be read as a regular file, so this reaches the read failure and not the early return for a
  // missing registry.
  ASSERT_EQ(0, std::system(("mkdir -p '" + registry() + "'").c_str()));  // a directory
  EXPECT_FALSE(installations_install("App", "/opt", "/opt/u/x -log=/l", nullptr));
  EXPECT_EQ(0, installations_uninstall("App"));
  EXPECT_FALSE(installations_find("App", nullptr, nullptr));
}

TEST_F(InstallsRegistry, ReadingRules) {
  // Longer than both limits a command passes through: scan keeps 2047 characters, then copyView
  // keeps 511 of those for a 512-byte buffer.
  std::string longValue(3000, 'v');
  writeRegistry(std::string(kHeader) +
                "# App=/commented\n"
                "no equals sign here\n"
                "\n"
                "app=/lower/case\n"
                "App=/first\n"
                "App=[UN]/first/uninstall/x -log=\"/first.log\"\n"
                "App=/second\n"
                "App=[UN]/second/uninstall/x -log=\"/second.log\"\n"
                "Bracket=[\n"
                "Long=[UN]" + longValue + "\n"
                "Tail=/no/newline");
  char rootBuf[512] = "untouched";
  char cmd[512] = "untouched";
  // scan runs through the whole file and overwrites its result at each match, so the second root
  // and the second command replace the first ones.
  EXPECT_TRUE(installations_find("App", rootBuf, cmd));
  EXPECT_STREQ("/second", rootBuf);
  EXPECT_STREQ("/second/uninstall/x -log=\"/second.log\"", cmd);
  EXPECT_EQ("/second.log", actionLogOf("App"));

  // "app" has a root line and no uninstall line, so only rootBuf is rewritten and cmd still holds
  // App's command.
  EXPECT_TRUE(installations_find("app", rootBuf, cmd));
  EXPECT_STREQ("/lower/case", rootBuf);
  EXPECT_FALSE(installations_find("APP", nullptr, nullptr));
  // parseLine drops a line starting with '#' before looking for '=', so the commented text cannot
  // be reached even by its exact key.
  EXPECT_FALSE(installations_find("# App", nullptr, nullptr));

  // "[" alone is an empty command; the root buffer is left alone.
  std::strcpy(rootBuf, "untouched");
  // A value starting with '[' is taken as a command, and scan skips its first four characters.
  // This value has only one, so the command becomes empty but still counts as present, which is
  // why cmd is overwritten with "".
  EXPECT_TRUE(installations_find("Bracket", rootBuf, cmd));
  EXPECT_STREQ("untouched", rootBuf);
  EXPECT_STREQ("", cmd);

  // Over-long values are cut at the 512-byte buffer.
  EXPECT_TRUE(installations_find("Long", nullptr, cmd));
  EXPECT_EQ(std::string(511, 'v'), cmd);
  char tail[512];
  // The last line has no LF; forEachLine still hands it over.
  EXPECT_TRUE(installations_find("Tail", tail, nullptr));
  EXPECT_STREQ("/no/newline", tail);
}

TEST_F(InstallsRegistry, HostileLinesAreReadAsWholeLines) {
  // A 1 MiB line whose middle looks like an entry must not be read as one,
  // and the lines around it still count.
  std::string huge = "Junk=" + std::string(1 << 20, 'x');
  // A reader with a 2048-byte line buffer would stop after the 2047 'y' characters and take
  // "Evil=[UN]..." as a new line. Read whole, the key is the 'y' run followed by "Evil", which
  // does not equal "Evil".
  std::string fake = std::string(2047, 'y') + "Evil=[UN]/bin/x -log=/evil";
  // "Edge=[UN]" is 9 characters and " -log=x" is 7, so 2031 'e' characters fill the line to
  // exactly 2047.
  std::string line2047 = "Edge=[UN]" + std::string(2047 - 9 - 7, 'e') + " -log=x";
  ASSERT_EQ(2047u, line2047.size());
  writeRegistry(std::string(kHeader) + huge + "\n" + fake + "\n" + line2047 + "\nApp=/ok\n");
  EXPECT_TRUE(installations_find("App", nullptr, nullptr));
  EXPECT_FALSE(installations_find("Evil", nullptr, nullptr));
  EXPECT_EQ("false", actionLogOf("Evil"));
  EXPECT_TRUE(installations_find("Edge", nullptr, nullptr));
  // The command is 2038 characters, below the 2047 limit, so its "-log=" survives. The log "x" is
  // relative, and the program, cut to 519 'e' characters, holds no "uninstall/" to resolve it
  // against.
  EXPECT_EQ("ERROR: Old format of uninstall string - no uninstall directory", actionLogOf("Edge"));
}

TEST_F(InstallsRegistry, ActionLogFromHostileCommands) {
  TempRoot& r = root;
  // The blank in "my app" makes the quotes around the program necessary: without them the program
  // would end at the first blank.
  ASSERT_EQ(0, std::system(("mkdir -p '" + r.path() + "/my app/uninstall'").c_str()));
  r.write("my app/uninstall/install.log", "log");
  const std::string present = r.path() + "/my app/uninstall/install.log";
  writeRegistry(std::string(kHeader) +
                "Quoted=[UN]\"" + r.path() + "/my app/uninstall/installer\" -uninstallApp=\"Q\" "
                "-log=\"install.log\"\n"
                "Missing=[UN]/opt/m/uninstall/installer -uninstallApp=\"M\" -log=\"install.log\"\n"
                "NoLog=[UN]/opt/n/uninstall/installer -uninstallApp=\"N\"\n"
                "LogInProgram=[UN]\"/opt/-log=/x/uninstall/installer\" -other\n"
                "OldFormat=[UN]/opt/o/bin/installer -log=install.log\n"
                "Open=[UN]\"/opt/open/uninstall/installer -log=/never\n"
                "Escaped=[UN]/opt/e/uninstall/x -log=\"/var/a\\\"b.log\" -more\n"
                "Unquoted=[UN]/opt/u/uninstall/x -log=/var/u.log\n"
                "Bracket=[\n"
                "Empty=[UN]\n"
                "RootOnly=/opt/r\n");
  // The search for "-log=" starts after the program, so LogInProgram's path does not supply one,
  // and Open, whose quote never closes, leaves nothing to search. Missing resolves to
  // /opt/m/uninstall/install.log, which is not there. In Escaped the backslash keeps the quote
  // from ending the argument and is then removed. Bracket, Empty and RootOnly are registered but
  // have an empty command, so they raise instead of giving false.
  struct Case {
    const char* name;
    std::string expected;
  } cases[] = {
      {"Quoted", present},
      {"Missing", "false"},
      {"NoLog", "ERROR: Missing log file arguement in installsfile."},
      {"LogInProgram", "ERROR: Missing log file arguement in installsfile."},
      {"OldFormat", "ERROR: Old format of uninstall string - no uninstall directory"},
      {"Open", "ERROR: Missing log file arguement in installsfile."},
      {"Escaped", "/var/a\"b.log"},
      {"Unquoted", "/var/u.log"},
      {"Bracket", "ERROR: Missing log file arguement in installsfile."},
      {"Empty", "ERROR: Missing log file arguement in installsfile."},
      {"RootOnly", "ERROR: Missing log file arguement in installsfile."},
      {"Unknown", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, actionLogOf(c.name));
  }

  // "/var/u.log" needs 11 bytes with its terminator, so four are refused with false. A size of 0
  // or a null buffer raises before the registry is even opened.
  char small[4];
  EXPECT_FALSE(installations_find_actionlog("Unquoted", small, sizeof(small)));  // not cut
  char one[1];
  EXPECT_THROW(installations_find_actionlog("Unquoted", one, 0), GenericError);
  EXPECT_THROW(installations_find_actionlog("Unquoted", nullptr, 10), GenericError);
}

TEST_F(InstallsRegistry, MissingRegistryRaisesForActionLogOnly) {
  EXPECT_FALSE(installations_find("App", nullptr, nullptr));
  EXPECT_EQ(0, installations_uninstall("App"));
  EXPECT_EQ("ERROR: Unable to open app installations collection file", actionLogOf("App"));
  // Neither the readers nor installations_uninstall create folders; the latter returns on a failed
  // stat before it takes the lock.
  EXPECT_FALSE(exists(root.file("var")));
}

TEST_F(InstallsRegistry, UninstallRemovesOnlyThatNamesEntries) {
  // "Apple" and "app" differ from "App" only by a longer name and by case, and App's two lines
  // stand apart, so removal must compare whole keys line by line.
  const std::string before = std::string(kHeader) +
                             "#kept comment\n"
                             "App=/a\n"
                             "Apple=/b\n"
                             "App=[UN]/a/uninstall/x -log=/l\n"
                             "app=/c\n"
                             "no equals\n"
                             "Last=/d";
  writeRegistry(before);
  EXPECT_EQ(0, installations_uninstall("Nobody"));
  EXPECT_EQ(before, readFile(registry()));
  EXPECT_EQ(1, installations_uninstall("App"));
  // The last line had no LF and gets none, because the rewrite adds an LF only where the line read
  // had one.
  EXPECT_EQ(std::string(kHeader) + "#kept comment\nApple=/b\napp=/c\nno equals\nLast=/d",
            readFile(registry()));
  EXPECT_EQ(0, installations_uninstall("App"));
  // No work file, temporary file or lock file stays beside the registry.
  std::string listing;
  FILE* p = popen(("ls -A '" + root.path() + "/var/log'").c_str(), "r");
  ASSERT_NE(nullptr, p);
  char buf[256];
  while (fgets(buf, sizeof(buf), p) != nullptr) listing += buf;
  pclose(p);
  EXPECT_EQ("quarn_installs\n", listing);
  // A registration after a last line without LF starts on a line of its own.
  ASSERT_TRUE(installations_install("New", "/n", "/n/u/x -log=/l", nullptr));
  EXPECT_TRUE(installations_find("Last", nullptr, nullptr));
  EXPECT_TRUE(installations_find("New", nullptr, nullptr));
}

TEST_F(InstallsRegistry, SignerBelongsToTheRegistrationRightBelowIt) {
  const std::string key = "RWQbnpD1sQ2QW/5RPdkfbJlixiK6/n3a8eWdyi2OwfFhPBZ/mZz8MC/S";
  // The text comes without its '#', which installations_install puts in front of the comment it is
  // given.
  EXPECT_EQ("signer:" + key + ":My App", installations_signer_comment(key.c_str(), "My App"));
  // A ':' would end the key early when the line is read back, and a line break would start a new
  // registry line. Any character outside the base64 alphabet gives an empty text.
  for (const char* bad : {"", "RW:x", "RW\nApp=/x", "RW Q"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ("", installations_signer_comment(bad, "App"));
  }
  // The first ':' after "#signer:" ends the key and the rest is the name, so "K1:App:Name" gives
  // key K1 and name "App:Name". "#signer:K1" has no such ':' and is an ordinary comment, which,
  // like any other line in between, drops a pending signer.
  struct Case {
    const char* registry;
    const char* name;
    const char* signer;  // null: unsigned or not registered
  } cases[] = {
      {"#signer:K1:App\nApp=/a\nApp=[UN]/a/u/x -log=/l\n", "App", "K1"},
      {"#signer:K1:App\nApp=/a\n", "Apple", nullptr},
      {"#signer:K1:Apple\nApp=/a\n", "App", nullptr},
      // A signer comment an older engine left behind when it replaced the
      // entry belongs to no registration.
      {"#signer:K1:App\nOther=/o\nApp=/a\n", "App", nullptr},
      {"#signer:K1:App\n#note\nApp=/a\n", "App", nullptr},
      // The last registration counts, signed or not.
      {"#signer:K1:App\nApp=/a\n#signer:K2:App\nApp=/b\n", "App", "K2"},
      {"#signer:K1:App\nApp=/a\nApp=/b\n", "App", nullptr},
      {"#signer:K1:App:Name\nApp:Name=/a\n", "App:Name", "K1"},
      {"#signer:K1\nApp=/a\n", "App", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registry);
    writeRegistry(std::string(kHeader) + c.registry);
    std::string found;
    EXPECT_EQ(c.signer != nullptr, installations_find_signer(c.name, &found));
    EXPECT_EQ(c.signer != nullptr ? c.signer : "", found);
  }

  // Registered and removed with its entry; other names' signers stay.
  writeRegistry(kHeader);
  ASSERT_TRUE(installations_install("Other", "/o", "/o/u/x -log=/l",
                                    installations_signer_comment("K2", "Other").c_str()));
  ASSERT_TRUE(installations_install("App", "/a", "/a/u/x -log=/l",
                                    installations_signer_comment(key.c_str(), "App").c_str()));
  EXPECT_EQ(std::string(kHeader) + "#signer:K2:Other\nOther=/o\nOther=[UN]/o/u/x -log=/l\n#signer:" +
                key + ":App\nApp=/a\nApp=[UN]/a/u/x -log=/l\n",
            readFile(registry()));
  char rootBuf[512], command[512];
  EXPECT_TRUE(installations_find("App", rootBuf, command));
  EXPECT_STREQ("/a", rootBuf);
  EXPECT_EQ("/l", actionLogOf("App"));
  // Three lines go: the root and uninstall lines by their key, and the signer comment by the name
  // it carries.
  EXPECT_EQ(1, installations_uninstall("App"));
  EXPECT_EQ(std::string(kHeader) + "#signer:K2:Other\nOther=/o\nOther=[UN]/o/u/x -log=/l\n",
            readFile(registry()));
  std::string found;
  EXPECT_FALSE(installations_find_signer("App", &found));
  EXPECT_TRUE(installations_find_signer("Other", &found));
}

TEST_F(InstallsRegistry, ConcurrentRegistrationsAreAllKept) {
  // Each child reads, extends and replaces the same file. Without the lock around those steps, two
  // children could start from the same content and the later rename would drop the other's entry.
  const int kCount = 20;
  pid_t children[kCount];
  for (int i = 0; i < kCount; ++i) {
    children[i] = fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      std::string name = "App" + std::to_string(i);
      std::string cmd = "/opt/" + name + "/uninstall/installer -log=\"install.log\"";
      bool ok = installations_install(name.c_str(), ("/opt/" + name).c_str(), cmd.c_str(), nullptr);
      ok = ok && installations_uninstall("Nobody") == 0;
      // _exit ends the child without exit handlers or a flush of inherited stdio buffers, so it
      // does not carry on as a second copy of the test program.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string text = readFile(registry());
  EXPECT_EQ(0u, text.find(kHeader));
  for (int i = 0; i < kCount; ++i) {
    std::string name = "App" + std::to_string(i);
    char cmd[512];
    EXPECT_TRUE(installations_find(name.c_str(), nullptr, cmd)) << name;
    EXPECT_EQ("/opt/" + name + "/uninstall/installer -log=\"install.log\"", std::string(cmd));
  }
  // Header plus two lines per application, nothing mixed.
  EXPECT_EQ(3 + 2 * kCount, static_cast<int>(std::count(text.begin(), text.end(), '\n')));
}

// ---- the registered uninstall command ----

class UninstallCommand : public InstallsRegistry {
 protected:
  // The base SetUp comes first because the folders below are made under its root. The working
  // directory and PATH are saved since exec_uninstall_cmd changes the former and the terminal
  // tests the latter.
  void SetUp() override {
    InstallsRegistry::SetUp();
    // Given a null buffer, getcwd allocates the result with malloc, so it is released with free
    // once copied.
    char* cwd = getcwd(nullptr, 0);
    cwd_ = cwd;
    std::free(cwd);
    const char* path = std::getenv("PATH");
    path_ = path != nullptr ? path : "";
    // bin is for a fake terminal; empty serves as a PATH directory in which no terminal can be
    // found.
    ASSERT_EQ(0, std::system(("mkdir -p '" + root.path() + "/my app/uninstall' '" + root.path() +
                              "/bin' '" + root.path() + "/empty'")
                                 .c_str()));
    // The fake uninstaller records where it ran and what it was given.
    writeScript("my app/uninstall/installer",
                "#!/bin/sh\npwd > \"$0.ran\"\nfor a in \"$@\"; do echo \"$a\" >> \"$0.ran\"; done\n"
                "exit 3\n");
  }
  // The process leaves the staged tree before the base TearDown runs, and PATH is set again even
  // if the test removed it.
  void TearDown() override {
    if (chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << cwd_;
    setenv("PATH", path_.c_str(), 1);
    InstallsRegistry::TearDown();
  }
  void writeScript(const std::string& rel, const std::string& text) {
    root.write(rel, text);
    ASSERT_EQ(0, chmod(root.file(rel).c_str(), 0755));
  }
  // exec_uninstall_cmd writes a blank over the closing quote, so it gets a copy and the same
  // command can be run twice.
  int exec(const std::string& command, bool terminal) {
    std::string copy = command;
    return exec_uninstall_cmd(&copy[0], terminal);
  }
  // The fake uninstaller is started as ./installer, so "$0.ran" lands beside it in the directory
  // exec_uninstall_cmd changed to.
  std::string ran() const { return readFile(root.file("my app/uninstall/installer.ran")); }
  std::string cwd_;
  std::string path_;
};

TEST_F(UninstallCommand, InvalidCommands) {
  // The command is split before chdir is tried, so only the last case reports an unreachable
  // directory. "/installer" counts as having no directory because its only slash is the program's
  // first character.
  struct Case {
    const char* command;
    int expected;
  } cases[] = {
      {"\"/opt/app/uninstall/installer -log=x", EXEC_UNINSTALL_UNQUOTED},
      {"/opt/app/uninstall/installer", EXEC_UNINSTALL_UNQUOTED},
      {"installer -log=x", EXEC_UNINSTALL_NO_DIRECTORY},
      {"/installer -log=x", EXEC_UNINSTALL_NO_DIRECTORY},
      {"\"installer\" -log=x", EXEC_UNINSTALL_NO_DIRECTORY},
      {"/nonexistent/dir/installer -log=x", EXEC_UNINSTALL_CHDIR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(c.expected, exec(c.command, false));
  }
}

TEST_F(UninstallCommand, RunsFromTheProgramsDirectoryWithItsArguments) {
  // The directory is cut off and the shell gets ./installer with the original arguments. It strips
  // their quotes, so "My App" arrives as one argument.
  int status = exec("\"" + root.path() + "/my app/uninstall/installer\" -uninstallApp=\"My App\" "
                    "-log=\"install.log\" -auto",
                    false);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(3, WEXITSTATUS(status));
  EXPECT_EQ(root.path() + "/my app/uninstall\n-uninstallApp=My App\n-log=install.log\n-auto\n",
            ran());
}

TEST_F(UninstallCommand, TerminalRunsAPrivateScriptThatIsRemoved) {
  // A fake terminal that runs what follows -e, as xterm does.
  writeScript("bin/xterm", "#!/bin/sh\nshift\n\"$@\" < /dev/null > /dev/null\nexit 0\n");
  // The staged bin comes first so that the fake xterm is the one run; the system directories
  // supply rm and the other tools the scripts use.
  setenv("PATH", (root.path() + "/bin:/usr/bin:/bin").c_str(), 1);
  // Only the directory and the script path are shell-quoted. The command line enters the script as
  // it stands, so its double quotes must still protect the apostrophe. The fake terminal's input
  // is /dev/null, so the script's closing read ends at once.
  int status = exec("\"" + root.path() + "/my app/uninstall/installer\" -log=\"it's.log\"", true);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));  // the terminal's status
  EXPECT_EQ(root.path() + "/my app/uninstall\n-log=it's.log\n", ran());
  // grep -c prints 0 when nothing matches, so fgets gets a line to compare in that case too.
  FILE* p = popen(("ls '" + root.path() + "' | grep -c tolva_uninstall_").c_str(), "r");
  ASSERT_NE(nullptr, p);
  char count[16] = "";
  ASSERT_NE(nullptr, fgets(count, sizeof(count), p));
  pclose(p);
  EXPECT_STREQ("0\n", count);
  EXPECT_FALSE(exists(root.file("run.sh")));
}

TEST_F(UninstallCommand, TerminalNotAvailable) {
  const std::string command = "\"" + root.path() + "/my app/uninstall/installer\" -log=x";
  // Both calls return from findTerminal's result, before a script is made. With PATH set but no
  // terminal in it the code is NO_TERMINAL; with PATH unset get_PATH fails and it is NO_PATH.
  setenv("PATH", (root.path() + "/empty").c_str(), 1);
  EXPECT_EQ(EXEC_UNINSTALL_NO_TERMINAL, exec(command, true));
  unsetenv("PATH");
  EXPECT_EQ(EXEC_UNINSTALL_NO_PATH, exec(command, true));
  EXPECT_FALSE(exists(root.file("my app/uninstall/installer.ran")));
}

}  // namespace
