// The environment journal: generated lines, the block in the start-up
// files, removals, damaged files, concurrent installers, and the
// environment operations of LinuxInstaller that feed it.
#include "vars_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "LinuxInstaller.h"
#include "SystemPaths.h"
#include "engine_test_support.h"

namespace {

using engine_test::readFile;

// The block as it looks with no variables. The blank line before END belongs to the header, so
// variable lines go between it and the END marker. The expected file contents in these tests are
// built from this text, so a change to the journal's wording has to be matched here byte for byte.
const std::string kEmptyBlock =
    "### BEGIN QUARN\n"
    "### These lines are inserted by Tolva installer\n"
    "### Please do not modify anything between BEGIN QUARN and END QUARN\n"
    "\n"
    "### END QUARN\n";

// Builds the expected block by cutting off the closing line and adding it again after the given
// lines. The 14 is the length of "### END QUARN\n": 13 characters and the LF. A change to the END
// marker must change this number too, or the header would be cut in the wrong place. The caller
// supplies lines that already end in LF.
std::string blockWith(const std::string& lines) {
  return kEmptyBlock.substr(0, kEmptyBlock.size() - 14) + lines + "### END QUARN\n";
}

VarInfo record(int action, const char* name, const char* value) {
  VarInfo r;
  r.action = action;
  r.name = name;
  r.value = value;
  return r;
}

// Redirects the journal from the machine's real start-up files to a temporary root. Only etc is
// made up front, so a journal built right away falls back to etc/profile. Tests for the other mode
// call makeProfileD() before they construct the journal, because the choice is already made when
// the constructor returns.
class VarsJournalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test goes on without a
    // temporary folder.
    ASSERT_FALSE(root_.path().empty());
    mkdir(root_.file("etc").c_str(), 0755);
    // SystemPaths::Current() is shared by the whole process, which is why TearDown has to reset
    // the sysroot for the tests that follow.
    SystemPaths::Current().SetSysroot(root_.path());
  }
  void TearDown() override { SystemPaths::Current().SetSysroot(""); }
  void makeProfileD() { mkdir(root_.file("etc/profile.d").c_str(), 0755); }
  std::string sh() const { return root_.file("etc/profile.d/quarn.sh"); }
  std::string csh() const { return root_.file("etc/profile.d/quarn.csh"); }
  std::string profile() const { return root_.file("etc/profile"); }

  engine_test::TempRoot root_;
};

TEST(VarsJournalLines, GeneratedLinesForEverySyntaxAndAction) {
  // Actions 0 and 1 both give a plain assignment, 2 puts the new value behind the variable's
  // present one and 3 puts it in front. For sh, special characters get a backslash inside the
  // quotes. In csh a backslash does not protect a quote there, so the quotes are closed, the
  // escaped character stands alone and the quotes open again: a"b becomes "a"\""b". CR and LF turn
  // into spaces, which keeps the record on a single line.
  struct Case {
    int action;
    const char* value;
    ScriptType type;
    const char* line;
  } cases[] = {
      {1, "/opt/x/bin", SCRIPT_SH, "export PATH=\"/opt/x/bin\"\n"},
      {0, "/opt/x/bin", SCRIPT_SH, "export PATH=\"/opt/x/bin\"\n"},
      {2, "/opt/x/bin", SCRIPT_SH, "export PATH=\"${PATH}:/opt/x/bin\"\n"},
      {3, "/opt/x/bin", SCRIPT_SH, "export PATH=\"/opt/x/bin:${PATH}\"\n"},
      {1, "/opt/x/bin", SCRIPT_CSH, "setenv PATH \"/opt/x/bin\"\n"},
      {2, "/opt/x/bin", SCRIPT_CSH, "setenv PATH \"${PATH}:/opt/x/bin\"\n"},
      {3, "/opt/x/bin", SCRIPT_CSH, "setenv PATH \"/opt/x/bin:${PATH}\"\n"},
      // One enclosing pair of quotes is the same value without them.
      {1, "\"/opt/x/bin\"", SCRIPT_SH, "export PATH=\"/opt/x/bin\"\n"},
      // Nothing ends the quotes early or runs a command; $ references stay.
      {1, "a\"b\\c`d`$HOME", SCRIPT_SH, "export PATH=\"a\\\"b\\\\c\\`d\\`$HOME\"\n"},
      {1, "a\"b`d`$HOME", SCRIPT_CSH, "setenv PATH \"a\"\\\"\"b\"\\`\"d\"\\`\"$HOME\"\n"},
      {1, "a\\", SCRIPT_CSH, "setenv PATH \"a\"\\\\\"\"\n"},
      {1, "x\ny\r", SCRIPT_SH, "export PATH=\"x y \"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The prefix and the syntax are separate arguments, so they have to be paired correctly by the
    // caller.
    const char* prefix = c.type == SCRIPT_SH ? "export " : "setenv ";
    EXPECT_EQ(VarsJournal::GeneratedLine(record(c.action, "PATH", c.value), prefix, c.type),
              c.line);
  }
}

// The value mixes the characters that matter inside double quotes: a quote, a backslash, backticks
// and a $ reference. Single quotes need no escaping there.
TEST(VarsJournalLines, EscapedValuesReadBackUnchangedBySh) {
  // The shell itself is the judge of the quoting.
  const std::string value = "a\"b\\c`echo no`$X 'q'";
  VarInfo r = record(1, "TOLVA_Q", value.c_str());
  const std::string line = VarsJournal::GeneratedLine(r, "export ", SCRIPT_SH);
  engine_test::TempRoot root;
  // X is set first because $ references are meant to expand: $X must come back as "dollar". If the
  // backticks were not escaped, the command would run and leave "no" in place of its text. printf
  // %s prints the value without interpreting it or adding an LF.
  const std::string script = root.write("t.sh", "X=dollar\n" + line + "printf %s \"$TOLVA_Q\"\n");
  FILE* p = popen(("sh " + script).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {0};
  size_t n = fread(buf, 1, sizeof(buf) - 1, p);
  pclose(p);
  EXPECT_EQ(std::string(buf, n), "a\"b\\c`echo no`dollar 'q'");
}

TEST_F(VarsJournalFiles, MissingProfileDScriptIsCreatedAndBothFilesGetTheBlock) {
  makeProfileD();
  VarsJournal journal;
  EXPECT_TRUE(journal.ProfileDMode());
  // The constructor alone has already made the script, still empty, before any variable is
  // recorded.
  struct stat st;
  ASSERT_EQ(stat(sh().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  char out[4096];
  journal.add_variable(record(1, "PATH", "/opt/x/bin"), out, sizeof(out));
  // This text is what the caller stores in the action log, and uninstall_variable() later takes it
  // to undo the change. It carries the name but not the value.
  EXPECT_STREQ(out, "ADDVAR PATH");
  journal.add_variable(record(2, "LD_LIBRARY_PATH", "/opt/x/lib"), out, sizeof(out));
  EXPECT_TRUE(journal.Dirty());
  ASSERT_TRUE(journal.do_work(nullptr)) << journal.LastError();
  EXPECT_FALSE(journal.Dirty());
  EXPECT_EQ(readFile(sh()), blockWith("export PATH=\"/opt/x/bin\"\n"
                                      "export LD_LIBRARY_PATH=\"${LD_LIBRARY_PATH}:/opt/x/lib\"\n"));
  // The same two records are rendered a second time in csh syntax, so a single do_work() serves
  // both shells.
  EXPECT_EQ(readFile(csh()),
            blockWith("setenv PATH \"/opt/x/bin\"\n"
                      "setenv LD_LIBRARY_PATH \"${LD_LIBRARY_PATH}:/opt/x/lib\"\n"));
  ASSERT_EQ(stat(sh().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The previous content is kept beside the file.
  EXPECT_EQ(readFile(sh() + ".quarn-backup"), "");
  // A second call without changes rewrites nothing.
  unlink(csh().c_str());
  EXPECT_TRUE(journal.do_work(nullptr));
  EXPECT_NE(access(csh().c_str(), F_OK), 0);
}

TEST_F(VarsJournalFiles, WithoutProfileDTheBlockGoesToProfileAfterTheUsersLines) {
  // Mixed line ends and a missing final LF: the user's CR LF must survive as it is, while an LF
  // has to be added at the end so that the BEGIN marker starts on its own line.
  const std::string users = "# site profile\r\nexport EDITOR=vi\numask 022";  // no final LF
  root_.write("etc/profile", users);
  chmod(profile().c_str(), 0640);
  VarsJournal journal;
  EXPECT_FALSE(journal.ProfileDMode());
  journal.add_variable(record(1, "PATH", "/a"), nullptr, 0);
  journal.add_variable(record(1, "PATHX", "/x"), nullptr, 0);
  // The second PATH replaces the first one's value but keeps its position: /a, then PATHX, then /b
  // gives PATH="/b" followed by PATHX="/x". PATHX in between also shows that names are compared in
  // full and not by their beginning.
  journal.add_variable(record(1, "PATH", "/b"), nullptr, 0);
  ASSERT_TRUE(journal.do_work(nullptr)) << journal.LastError();
  const std::string expected = "# site profile\r\nexport EDITOR=vi\numask 022\n" +
                               blockWith("export PATH=\"/b\"\nexport PATHX=\"/x\"\n");
  EXPECT_EQ(readFile(profile()), expected);
  // The backup holds the content with the final LF already added, not the exact bytes that were on
  // disk.
  EXPECT_EQ(readFile(profile() + ".quarn-backup"), users + "\n");
  struct stat st;
  ASSERT_EQ(stat(profile().c_str(), &st), 0);
  // The rewritten file takes over the mode of the one it replaces, here 0640 and not a default.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(VarsJournalFiles, UninstallRemovesOnlyTheVariablesLine) {
  const std::string before = "alias ll='ls -l'\n";
  // This line sets the same variable as the one being removed, but it stands outside the block and
  // must therefore stay.
  const std::string after = "export PATH=/usr/bin\n";
  root_.write("etc/profile",
              before + blockWith("export PATHX=\"/x\"\nexport PATH=\"/opt/x/bin\"\n"
                                 "export OTHER=\"1\"\n") + after);
  VarsJournal journal;
  // The result tells whether the text belongs to the journal, not whether something was queued:
  // NOP and a bare ADDVAR also give 1, while a FILE entry gives 0.
  EXPECT_EQ(journal.uninstall_variable("ADDVAR PATH"), 1);
  EXPECT_EQ(journal.uninstall_variable("NOP"), 1);
  EXPECT_EQ(journal.uninstall_variable("ADDVAR"), 1);  // cut before the name: nothing
  EXPECT_EQ(journal.uninstall_variable("FILE\tCREATE"), 0);
  // Of the four calls only "ADDVAR PATH" left a record.
  EXPECT_EQ(journal.Records().Count(), 1);
  ASSERT_TRUE(journal.do_work(nullptr));
  EXPECT_EQ(readFile(profile()),
            before + blockWith("export PATHX=\"/x\"\nexport OTHER=\"1\"\n") + after);
}

TEST_F(VarsJournalFiles, AVariableSetAndRemovedInOneProcessKeepsNoLine) {
  // An installation reverted (or installed and uninstalled) by the same
  // front-end: the journal holds both records.
  VarsJournal journal;
  char out[64];
  journal.add_variable(record(1, "KEEP", "1"), nullptr, 0);
  journal.add_variable(record(3, "PATH", "/opt/x/bin"), out, sizeof(out));
  ASSERT_TRUE(journal.do_work(nullptr));
  // The text produced by add_variable() is fed back unchanged. The removal is recorded after the
  // assignment, and the later record for a name decides, so the PATH line goes while KEEP stays.
  EXPECT_EQ(journal.uninstall_variable(out), 1);
  ASSERT_TRUE(journal.do_work(nullptr));
  EXPECT_EQ(readFile(profile()), blockWith("export KEEP=\"1\"\n"));
  // Set again after the removal: the line comes back.
  journal.add_variable(record(1, "PATH", "/new"), nullptr, 0);
  ASSERT_TRUE(journal.do_work(nullptr));
  // The returning line is placed at the end of the block, behind KEEP.
  EXPECT_EQ(readFile(profile()), blockWith("export KEEP=\"1\"\nexport PATH=\"/new\"\n"));
}

TEST_F(VarsJournalFiles, UndoingEveryChangeGivesTheFilesTheirFormerBytes) {
  {
    // Only removals and no file: nothing is created.
    VarsJournal journal;
    journal.uninstall_variable("ADDVAR PATH");
    ASSERT_TRUE(journal.do_work(nullptr));
    EXPECT_NE(access(profile().c_str(), F_OK), 0);
  }
  const std::string users = "# site profile\nexport EDITOR=vi\n";
  root_.write("etc/profile", users);
  {
    VarsJournal journal;
    journal.add_variable(record(1, "PATH", "/opt/x/bin"), nullptr, 0);
    ASSERT_TRUE(journal.do_work(nullptr));
    // The user's text ends in an LF here, so nothing but the block is added and taking the block
    // out can restore the exact bytes.
    EXPECT_EQ(readFile(profile()), users + blockWith("export PATH=\"/opt/x/bin\"\n"));
  }
  // A new journal knows nothing of the earlier records, as in a separate uninstall run: it has to
  // find the line in the file itself.
  VarsJournal uninstall;
  uninstall.uninstall_variable("ADDVAR PATH");
  ASSERT_TRUE(uninstall.do_work(nullptr));
  // Once its last variable is gone, the block disappears together with its markers and header.
  EXPECT_EQ(readFile(profile()), users);

  // The profile.d scripts exist only while they hold something.
  makeProfileD();
  {
    VarsJournal journal;
    journal.add_variable(record(1, "PATH", "/opt/x/bin"), nullptr, 0);
    ASSERT_TRUE(journal.do_work(nullptr));
  }
  VarsJournal second;
  ASSERT_TRUE(second.ProfileDMode());
  second.uninstall_variable("ADDVAR PATH");
  ASSERT_TRUE(second.do_work(nullptr));
  // A profile.d script left without content is deleted, whereas etc/profile is kept as the user's
  // file.
  EXPECT_NE(access(sh().c_str(), F_OK), 0);
  EXPECT_NE(access(csh().c_str(), F_OK), 0);
  // Nor is a backup of the removed lines left beside them.
  EXPECT_NE(access((sh() + ".quarn-backup").c_str(), F_OK), 0);
  EXPECT_NE(access((csh() + ".quarn-backup").c_str(), F_OK), 0);
  // A block the administrator added lines to is kept.
  root_.write("etc/profile.d/quarn.sh", blockWith("# mine\nexport PATH=\"/x\"\n"));
  // The removal is recorded again because a journal without new changes writes nothing.
  second.uninstall_variable("ADDVAR PATH");
  ASSERT_TRUE(second.do_work(nullptr));
  EXPECT_EQ(readFile(sh()), blockWith("# mine\n"));
}

// RewriteContent() works on strings alone, so damaged content can be checked without touching the
// disk.
TEST_F(VarsJournalFiles, DamagedFilesKeepEveryLineOutsideTheBlock) {
  const std::string long_line = "# " + std::string(1 << 20, 'x') + "\n";
  // The explicit length of 8 is needed: built from the literal alone, the string would end at the
  // NUL after 6 characters.
  const std::string nul_line = std::string("echo a\0b", 8) + "\n";
  struct Case {
    const char* name;
    // std::string and not const char*, because the content may hold NUL bytes.
    std::string content;
    std::string expected;
  } cases[] = {
      {"two blocks: the last one is used", kEmptyBlock + "mid\n" + blockWith("export A=\"old\"\n"),
       kEmptyBlock + "mid\n" + blockWith("export A=\"1\"\n")},
      {"END before BEGIN does not close it", "### END QUARN\nx\n### BEGIN QUARN\ny\n",
       "### END QUARN\nx\n### BEGIN QUARN\ny\n" + blockWith("export A=\"1\"\n")},
      {"CR LF markers", "### BEGIN QUARN\r\nexport A=\"old\"\r\n### END QUARN\r\n",
       "### BEGIN QUARN\r\nexport A=\"1\"\n### END QUARN\r\n"},
      {"NUL bytes and a 1 MiB line", nul_line + long_line + "tail",
       nul_line + long_line + "tail\n" + blockWith("export A=\"1\"\n")},
      {"empty file", "", blockWith("export A=\"1\"\n")},
      {"marker text inside a longer line", "### BEGIN QUARN and more\n",
       "### BEGIN QUARN and more\n" + blockWith("export A=\"1\"\n")},
  };
  // One journal serves all the cases, since rewriting content does not use up its records.
  VarsJournal journal;
  journal.add_variable(record(1, "A", "1"), nullptr, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the 1 MiB line.
    EXPECT_TRUE(journal.RewriteContent(c.content, "export ", SCRIPT_SH) == c.expected);
  }
}

TEST_F(VarsJournalFiles, AFileThatCannotBeReadOrReplacedIsLeftAlone) {
  VarsJournal journal;
  journal.add_variable(record(1, "A", "1"), nullptr, 0);
  // A FIFO planted at the profile's path is neither read nor replaced.
  ASSERT_EQ(mkfifo(profile().c_str(), 0644), 0);
  // Opening a FIFO for reading normally waits for a writer, so a journal that did so would hang
  // here instead of failing. The error text must name the path.
  EXPECT_FALSE(journal.do_work(nullptr));
  EXPECT_NE(journal.LastError().find(profile()), std::string::npos);
  struct stat st;
  ASSERT_EQ(lstat(profile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // A folder that does not exist: nothing is created anywhere.
  EXPECT_FALSE(journal.do_work_one_file(root_.file("nowhere/profile").c_str(), "export ",
                                        SCRIPT_SH));
  EXPECT_NE(access(root_.file("nowhere").c_str(), F_OK), 0);
}

// Reading the file, changing it and replacing it must act as one step between processes. Otherwise
// a writer could put back a copy read before another one's line was added, and that line would be
// lost.
TEST_F(VarsJournalFiles, TwoInstallersRewritingTheSameFileBothKeepTheirLines) {
  root_.write("etc/profile", "# users\n");
  constexpr int kWriters = 4;
  constexpr int kRounds = 25;
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      VarsJournal journal;
      bool ok = true;
      for (int r = 0; r < kRounds; ++r) {
        std::string name = "V" + std::to_string(w) + "_" + std::to_string(r);
        journal.add_variable(record(1, name.c_str(), "1"), nullptr, 0);
        // do_work() stands on the left of && so that it still runs in the rounds after a failure.
        ok = journal.do_work(nullptr) && ok;
      }
      // _exit leaves the child without running destructors, exit handlers or the rest of the test
      // program, which belong to the parent.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = readFile(profile());
  // rfind with position 0 can match only at the very start, so this checks that the user's line is
  // still first.
  EXPECT_EQ(text.rfind("# users\n", 0), 0u);
  for (int w = 0; w < kWriters; ++w) {
    for (int r = 0; r < kRounds; ++r) {
      // The closing ="1" makes the search exact: V1_1 is not mistaken for V1_10. In total 4 x 25 =
      // 100 lines have to be there, in no particular order.
      std::string line = "export V" + std::to_string(w) + "_" + std::to_string(r) + "=\"1\"\n";
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
  }
}

TEST_F(VarsJournalFiles, InstallersStartedTogetherAllChooseTheProfileDScript) {
  // Each front-end makes the script when it starts, before any run lock:
  // the one that finds the other has just made it must still take it.
  makeProfileD();
  constexpr int kRounds = 300;
  constexpr int kStarters = 4;
  int profileMode = 0;
  // Up to 300 rounds give the race many chances to show, and the loop ends after the first round
  // that catches one.
  for (int round = 0; round < kRounds && profileMode == 0; ++round) {
    // Without the script the starters compete to create it again in each round.
    unlink(sh().c_str());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pids[kStarters];
    for (int s = 0; s < kStarters; ++s) {
      pids[s] = fork();
      ASSERT_GE(pids[s], 0);
      if (pids[s] == 0) {
        // The child must give up its own copy of the write end, or its read would never see the
        // end of the pipe.
        close(ready[1]);
        char go;
        if (read(ready[0], &go, 1) != 0) _exit(2);  // all start on the close
        VarsJournal journal;
        _exit(journal.ProfileDMode() ? 0 : 1);
      }
    }
    close(ready[0]);
    // Nothing is ever written to the pipe. Closing the parent's write end, after all the forks, is
    // what lets the waiting reads return 0 and the children go on at nearly the same moment.
    close(ready[1]);
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      // Counts exit code 1, a journal that fell back to etc/profile, and also 2, a start signal
      // that did not arrive as expected.
      if (WEXITSTATUS(status) != 0) ++profileMode;
    }
  }
  EXPECT_EQ(profileMode, 0) << "a starter wrote to /etc/profile instead of the profile.d script";
}

// registerEnvVar() changes the environment of the test process itself, so the names used here are
// cleared after each test. The base class's TearDown must still be called to reset the sysroot.
class EnvironmentOperations : public VarsJournalFiles {
 protected:
  void TearDown() override {
    unsetenv("TOLVA_T_SET");
    unsetenv("TOLVA_T_APP");
    unsetenv("TOLVA_T_PRE");
    unsetenv("TOLVA_T_NEW");
    VarsJournalFiles::TearDown();
  }
};

TEST_F(EnvironmentOperations, ChangesTheProcessTheMapAndTheJournal) {
  VarsJournal journal;
  LinuxInstaller::UserEnvironment map;
  LinuxInstaller engine(0, false, &journal, &map);
  char out[4096];

  ASSERT_TRUE(engine.registerEnvVar("TOLVA_T_SET", "/s", ENV_REPLACE, out, sizeof(out), nullptr, 0));
  EXPECT_STREQ(out, "ADDVAR TOLVA_T_SET");
  EXPECT_STREQ(std::getenv("TOLVA_T_SET"), "/s");
  EXPECT_STREQ(map["TOLVA_T_SET"].c_str(), "/s");

  // Append combines with the process value when the map has none...
  setenv("TOLVA_T_APP", "/usr/bin", 1);
  // The old value and the new one are joined with a colon: "/usr/bin" and "/a" give "/usr/bin:/a".
  ASSERT_TRUE(engine.registerEnvVar("TOLVA_T_APP", "/a", ENV_APPEND, out, sizeof(out), nullptr, 1));
  EXPECT_STREQ(std::getenv("TOLVA_T_APP"), "/usr/bin:/a");
  // ...and with the map's value, which wins over the process.
  map["TOLVA_T_PRE"] = "/user";
  setenv("TOLVA_T_PRE", "/root", 1);
  ASSERT_TRUE(engine.registerEnvVar("TOLVA_T_PRE", "/p", ENV_INSERT, out, sizeof(out), nullptr, 1));
  // The process held "/root", yet the result is built on the map's "/user", and it goes back to
  // both places.
  EXPECT_STREQ(std::getenv("TOLVA_T_PRE"), "/p:/user");
  EXPECT_STREQ(map["TOLVA_T_PRE"].c_str(), "/p:/user");
  // Neither has it: the value alone.
  ASSERT_TRUE(engine.registerEnvVar("TOLVA_T_NEW", "/n", ENV_APPEND, out, sizeof(out), nullptr, 1));
  // No stray colon may appear when there is nothing to combine with.
  EXPECT_STREQ(std::getenv("TOLVA_T_NEW"), "/n");

  // The journal keeps the template's values, not the combined ones.
  ASSERT_EQ(journal.Records().Count(), 4);
  // Records keep the order of the calls, so index 1 is TOLVA_T_APP, and ENV_APPEND has become
  // action 2.
  EXPECT_EQ(journal.Records()[1].action, 2);
  EXPECT_STREQ(journal.Records()[1].value.c_str(), "/a");
  EXPECT_TRUE(engine.updateOSEnvironment());
  // The line refers to the variable itself, so the shell combines the values at login. Storing the
  // combined value would freeze the installer's own environment into the file.
  EXPECT_NE(readFile(profile()).find("export TOLVA_T_APP=\"${TOLVA_T_APP}:/a\"\n"),
            std::string::npos);

  // The uninstall's text removes the line but keeps the process value.
  EXPECT_FALSE(engine.unregisterEnvVar("ADDVAR TOLVA_T_SET", nullptr));
  EXPECT_STREQ(std::getenv("TOLVA_T_SET"), "/s");
  EXPECT_TRUE(engine.updateOSEnvironment());
  EXPECT_EQ(readFile(profile()).find("TOLVA_T_SET"), std::string::npos);
  // The assignment form clears both.
  EXPECT_TRUE(engine.unregisterEnvVar("ADDVAR TOLVA_T_SET=/s", nullptr));
  EXPECT_EQ(std::getenv("TOLVA_T_SET"), nullptr);
  EXPECT_EQ(map.Find("TOLVA_T_SET"), nullptr);
}

TEST_F(EnvironmentOperations, NamesAShellCannotTakeAreRefused) {
  VarsJournal journal;
  LinuxInstaller engine(0, false, &journal, nullptr);
  char out[4096];
  // Names are written unquoted into the start-up files, so a semicolon or a blank would change the
  // meaning of the line. The empty name and a leading digit are refused as well.
  for (const char* name : {"", "MY-VAR", "A B", "1ST", "X=y", "A;rm"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(engine.registerEnvVar(name, "v", ENV_REPLACE, out, sizeof(out), nullptr, 0));
  }
  // A refused name leaves no record, so nothing of it can reach the files later.
  EXPECT_EQ(journal.Records().Count(), 0);
  // Without journal or map only the process changes; no text for the log.
  LinuxInstaller bare(0, false, nullptr, nullptr);
  ASSERT_TRUE(bare.registerEnvVar("TOLVA_T_SET", "v", ENV_REPLACE, out, sizeof(out), nullptr, 0));
  // The buffer is emptied by the call, so the caller can tell that there is nothing to write to
  // the log.
  EXPECT_STREQ(out, "");
  EXPECT_STREQ(std::getenv("TOLVA_T_SET"), "v");
  // An unknown action changes nothing and succeeds.
  EXPECT_TRUE(bare.registerEnvVar("TOLVA_T_NEW", "v", static_cast<EnvAction>(7), out,
                                  sizeof(out), nullptr, 0));
  EXPECT_EQ(std::getenv("TOLVA_T_NEW"), nullptr);
}

}  // namespace
