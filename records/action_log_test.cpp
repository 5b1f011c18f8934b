// The action log's bytes: entries, the variables block written, rewritten
// in place and read back.
#include "action_log.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "engine_test_support.h"
#include "template_test_engine.h"

namespace {


// The names in a folder, "." and ".." left out.
std::set<std::string> folderEntries(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(path.c_str());
  // An unreadable folder gives an empty set, which cannot match the non-empty sets the tests
  // compare with.
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    // Other names that begin with a dot are kept, so a hidden temporary file left behind would be
    // noticed.
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

// The smallest template that names a log file. UpdateVars() takes no path and finds the log
// through this element.
std::string logTemplate(const std::string& log_path) {
  return "<QuarnGroupInstallation><Installation><Uninstall><InstallLogFile>" + log_path +
         "</InstallLogFile></Uninstall></Installation></QuarnGroupInstallation>";
}

// Holds an engine whose template points at install.log in a temporary folder. Tests create that
// file themselves, either through ActionLog's writers or as prepared text, and then let the engine
// read or rewrite it.
class ActionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.load(logTemplate(root_.file("install.log")));
    // The number decides whether the log leaves a variable out: HIDDEN with 1 is not written,
    // NOCONFIG with 2 is written like an ordinary variable.
    engine_.excludedVars.Add({"HIDDEN", 1});
    engine_.excludedVars.Add({"NOCONFIG", 2});
  }
  std::string logPath() const { return root_.file("install.log"); }

  engine_test::TempRoot root_;
  TemplateTestEngine engine_;
};

// Writes a log in the order an installation uses: the two paths, the variables block, then the
// entries. Four variables are set but the count is 3, because HIDDEN is left out of both the count
// and the lines.
TEST_F(ActionLogTest, WritesPathsVariablesAndEntries) {
  engine_.SetVar("A", "1");
  engine_.SetVar("HIDDEN", "secret");
  engine_.SetVar("B", "x y");
  engine_.SetVar("NOCONFIG", "kept");
  PFileConsole console;
  ASSERT_EQ(0, ActionLog::Create(console, logPath().c_str()));
  ActionLog::WriteLine(console, "/opt/a/uninstall/install.xml");
  ActionLog::WriteLine(console, "/opt/a/uninstall/backup.dat");
  EXPECT_EQ(0, engine_.WriteVars(console));
  ActionLog::WriteDirEntry(console, 2, "/opt/a/bin/");
  ActionLog::WriteKindEntry(console, ActionLog::kFile, "CREATE", "/opt/a/bin/tool");
  // The text brings its own LF, and the writer adds CR LF without trimming it. The log then holds
  // an extra LF before the CR LF, which the readers remove as trailing white space.
  ActionLog::WriteEntry(console, ActionLog::kShortcut, "SYMLINK\t/usr/bin/tool\n");
  ActionLog::WriteEntry(console, ActionLog::kEnv, "ADDVAR PATH");
  console.Done();
  EXPECT_EQ(
      "/opt/a/uninstall/install.xml\r\n/opt/a/uninstall/backup.dat\r\n"
      "NUMVARS\t3\r\nVAR\tA\t1\r\nVAR\tB\tx y\r\nVAR\tNOCONFIG\tkept\r\n"
      "DIR\t2\t/opt/a/bin/\r\nFILE\tCREATE\t/opt/a/bin/tool\r\n"
      "SHORTCUT\tSYMLINK\t/usr/bin/tool\n\r\nENV\tADDVAR PATH\r\n",
      engine_test::readFile(logPath()));
}

// The count line is written even when there is nothing to list, because a reader treats a log
// without NUMVARS as an error.
TEST_F(ActionLogTest, NoVariablesGiveZeroCount) {
  PFileConsole console;
  ASSERT_EQ(0, ActionLog::Create(console, logPath().c_str()));
  engine_.WriteVars(console);
  console.Done();
  EXPECT_EQ("NUMVARS\t0\r\n", engine_test::readFile(logPath()));
}

// Takes lines apart in two steps, as a consumer does: EntryText() drops the keyword and the
// trailing white space, then SplitFields() cuts the rest. For the DIR line this gives "1", two
// TABs, "/a/" and then the fields "1" and "/a/", since a run of TABs counts as one separator. A
// blank inside a path does not split it.
TEST(ActionLogLines, EntryShapes) {
  struct Case {
    const char* line;
    const char* text;
    int fields;
    const char* last;
  } cases[] = {
      {"FILE\tCREATE\t/a/b\r\n", "CREATE\t/a/b", 2, "/a/b"},
      {"DIR\t\t\t1\t\t/a/ \r\n", "1\t\t/a/", 2, "/a/"},
      {"SHORTCUT\tSYMLINK\t/x\n\r\n", "SYMLINK\t/x", 2, "/x"},
      {"INI\t\r\n", "", 0, nullptr},
      {"NOTAB\r\n", "", 0, nullptr},
      {"MODIFYFILE\tADDAFTER\t/etc/x\t/tmp/y z\r\n", "ADDAFTER\t/etc/x\t/tmp/y z", 3, "/tmp/y z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string_view text = ActionLog::EntryText(c.line);
    EXPECT_EQ(c.text, std::string(text));
    std::string_view fields[3];
    int n = ActionLog::SplitFields(text, fields, 3);
    EXPECT_EQ(c.fields, n);
    // Lines without any field have a null pointer as their expected last field, from which no
    // string may be built.
    if (n > 0) {
      EXPECT_EQ(c.last, std::string(fields[n - 1]));
    }
  }
  EXPECT_TRUE(ActionLog::IsKind("FILE\tOVER\t/x", ActionLog::kFile));
  // A line shorter than the keyword is simply no match.
  EXPECT_FALSE(ActionLog::IsKind("FIL", ActionLog::kFile));
}

// A TAB ends both name and value, so "one" is kept and "two" is dropped, while a blank inside a
// value stays. A line that only starts with the letters VAR, such as VARIANT, is refused.
TEST(ActionLogLines, VarLines) {
  struct Case {
    const char* line;
    bool ok;
    const char* name;
    const char* value;
  } cases[] = {
      {"VAR\tA\t1", true, "A", "1"},
      {"VAR\tB\t  x y", true, "B", "x y"},
      {"VAR\tEMPTY\t", false, "EMPTY", ""},
      {"VAR\tEMPTY", false, "EMPTY", ""},
      {"VAR\t\tv\t w", true, "v", "w"},  // runs of blanks count as one separator
      {"VAR\tC\tone\ttwo", true, "C", "one"},
      {"VARIANT", false, "IANT", ""},
      {"FILE\tX\tY", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    char name[ActionLog::kNameSize];
    char value[ActionLog::kValueSize];
    bool ok = ActionLog::ParseVar(c.line, name, value);
    EXPECT_EQ(c.ok, ok);
    // The buffers are looked at only on success. They are not initialised, and a refused line need
    // not have filled them.
    if (ok) {
      EXPECT_STREQ(c.name, name);
      EXPECT_STREQ(c.value, value);
    }
  }
  // Both parts are longer than their fields. They are cut and not refused: 2000 characters become
  // 1023 and 900 become 519, which leaves one byte for the ending NUL.
  std::string long_line = "VAR\t" + std::string(2000, 'n') + "\t" + std::string(900, 'v');
  char name[ActionLog::kNameSize];
  char value[ActionLog::kValueSize];
  ASSERT_TRUE(ActionLog::ParseVar(long_line, name, value));
  EXPECT_EQ(1023u, std::strlen(name));
  EXPECT_EQ(519u, std::strlen(value));

  int count = -1;
  EXPECT_TRUE(ActionLog::ParseCount("NUMVARS\t0x10", count));
  EXPECT_EQ(16, count);
  // A blank may replace the TAB, and a negative number is accepted, so a caller must be ready for
  // a count below zero.
  EXPECT_TRUE(ActionLog::ParseCount("NUMVARS -3", count));
  EXPECT_EQ(-3, count);
  EXPECT_FALSE(ActionLog::ParseCount("NUMVARS\tmany", count));
  // The keyword has to stand at the very start of the line.
  EXPECT_FALSE(ActionLog::ParseCount("X NUMVARS\t3", count));
}

// The outcome has three forms: 0 when the block was read cleanly, 1 when a line in it was
// malformed, and an exception when the block is missing, has no readable count or ends too early.
// Values are taken over as they are read, so the log that promises 3 variables but holds 2 raises
// an error and still leaves A changed to "1".
TEST_F(ActionLogTest, ReadsVariablesBlock) {
  struct Case {
    const char* log;
    int result;           // -1: raises
    const char* error;    // message when it raises
    const char* a;        // value of A afterwards
  } cases[] = {
      {"t\r\nb\r\nNUMVARS\t2\r\nVAR\tA\t new \r\nVAR\tB\tx y\r\nFILE\tCREATE\t/x\r\n", 0, nullptr,
       "new"},
      {"NUMVARS\t2\r\nVAR\tA\t\r\nVAR\tB\tz\r\n", 1, nullptr, "before"},
      {"NUMVARS\t0\r\nVAR\tA\tignored\r\n", 0, nullptr, "before"},
      {"NUMVARS\t3\r\nVAR\tA\t1\r\nVAR\tB\t2\r\n", -1,
       "ERROR: Encountered EOF before expected number of variables (3)!", "1"},
      {"t\r\nb\r\nDIR\t1\t/x/\r\n", -1,
       "ERROR: No variable number found in the provided log file!", "before"},
      {"NUMVARS\tmany\r\n", -1, "ERROR: Error parsing the number of variables in log file!",
       "before"},
      {"", -1, "ERROR: No variable number found in the provided log file!", "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    // A new engine for each case, so that a value read in one case cannot pass for the result of
    // the next.
    TemplateTestEngine e;
    e.SetVar("A", "before");
    std::string path = root_.write("vars.log", c.log);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    // This moves the position by one byte. Without the rewind, the logs that open with NUMVARS
    // would seem to begin with UMVARS and the block would not be found.
    std::fgetc(f);  // the reader rewinds first
    if (c.result >= 0) {
      EXPECT_EQ(c.result, e.initValuesFromLogFile(f));
    } else {
      try {
        e.initValuesFromLogFile(f);
        // Reached only if the call returned normally, which would otherwise go unnoticed.
        ADD_FAILURE() << "no error raised";
      } catch (const InstallerError& err) {
        EXPECT_STREQ(c.error, err.what());
      }
    }
    // The reader leaves the file open, also when it raises, so closing it is up to the caller.
    std::fclose(f);
    char value[520];
    e.GetVar("A", value, sizeof(value));
    EXPECT_STREQ(c.a, value);
  }
  try {
    engine_.initValuesFromLogFile(nullptr);
    ADD_FAILURE() << "no error raised";
  } catch (const InstallerError& err) {
    EXPECT_STREQ("ERROR: Invalid file handle for reading values from log!", err.what());
  }
}

TEST_F(ActionLogTest, FormatErrorsAreLogged) {
  std::string path = root_.write("vars.log", "NUMVARS\t1\r\nVAR\tEMPTY\t\r\n");
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1, engine_.initValuesFromLogFile(f));
  std::fclose(f);
  // The message shows the line after trimming: the TAB behind EMPTY and the CR LF are gone.
  EXPECT_TRUE(engine_.console.contains(
      "ERROR: Format error in variable format in log file (Read buff: VAR\tEMPTY)\r\n"));
  // The malformed line must not create an empty variable: -1 is the answer for a name that is not
  // set.
  EXPECT_EQ(-1, engine_.GetVar("EMPTY", nullptr, 0));
}

TEST_F(ActionLogTest, LooksUpOneVariable) {
  // The count of 3 covers EMPTY, STDROOT and X. The malformed EMPTY line uses up one of the three,
  // so AFTER lies outside the block and must not be found, although its line is well formed.
  std::string path = root_.write(
      "other.log", "t\r\nb\r\nNUMVARS\t3\r\nVAR\tEMPTY\t\r\nVAR\tSTDROOT\t/opt/old \r\n"
                   "VAR\tX\t1\r\nVAR\tAFTER\tnot counted\r\n");
  struct Case {
    const char* name;
    int found;
    const char* value;
  } cases[] = {{"STDROOT", 1, "/opt/old"}, {"X", 1, "1"},       {"EMPTY", 0, ""},
               {"AFTER", 0, ""},           {"stdroot", 0, ""}};
  // Names are compared with regard to case, so stdroot does not find STDROOT, and a variable
  // without a value counts as not found.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[32] = "";
    EXPECT_EQ(c.found, engine_.getLogFileVar(path.c_str(), c.name, buf, sizeof(buf)));
    EXPECT_STREQ(c.value, buf);
  }
  char small[4];
  // A value too long for the buffer is cut and still reported as found: four bytes hold "/op" and
  // the ending NUL.
  EXPECT_EQ(1, engine_.getLogFileVar(path.c_str(), "STDROOT", small, sizeof(small)));
  EXPECT_STREQ("/op", small);
  char buf[8];
  // A missing file or a null argument gives 0 here and no exception, unlike
  // initValuesFromLogFile().
  EXPECT_EQ(0, engine_.getLogFileVar(root_.file("absent").c_str(), "X", buf, sizeof(buf)));
  EXPECT_EQ(0, engine_.getLogFileVar(nullptr, "X", buf, sizeof(buf)));
  EXPECT_EQ(0, engine_.getLogFileVar(path.c_str(), nullptr, buf, sizeof(buf)));
}

// The old count decides where the block ends, not the look of the lines. With a count of 0 the
// following line VARIABLE is kept, although it begins with VAR. The block may also be the last
// thing in the file.
TEST_F(ActionLogTest, UpdateRewritesOnlyTheBlock) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"t\r\nb\r\nNUMVARS\t1\r\nVAR\tOLD\t1\r\nENV\tADDVAR PATH\r\nFILE\tCREATE\t/x\r\n",
       "t\r\nb\r\nNUMVARS\t1\r\nVAR\tA\tnew\r\nENV\tADDVAR PATH\r\nFILE\tCREATE\t/x\r\n"},
      {"t\r\nb\r\nNUMVARS\t2\r\nVAR\tOLD\t1\r\nVAR\tOLD2\t2\r\n",
       "t\r\nb\r\nNUMVARS\t1\r\nVAR\tA\tnew\r\n"},
      {"t\r\nb\r\nNUMVARS\t0\r\nVARIABLE\r\n",
       "t\r\nb\r\nNUMVARS\t1\r\nVAR\tA\tnew\r\nVARIABLE\r\n"},
  };
  engine_.SetVar("A", "new");
  // HIDDEN is left out of the rewritten block as well, so the new count is 1.
  engine_.SetVar("HIDDEN", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    root_.write("install.log", c.before);
    engine_.UpdateVars();
    EXPECT_EQ(c.after, engine_test::readFile(logPath()));
    // The log must be the only file in the folder afterwards, with no temporary copy left beside
    // it.
    EXPECT_EQ(std::set<std::string>{"install.log"}, folderEntries(root_.path()));
  }
}

TEST_F(ActionLogTest, UpdateWritesNoFixedTemporaryName) {
  // A link planted under the old fixed temporary name must not redirect
  // the rewrite to the file it points at.
  const std::string victim = root_.write("victim", "precious");
  ASSERT_EQ(0, symlink(victim.c_str(), root_.file("templog.log").c_str()));
  root_.write("install.log", "t\r\nb\r\nNUMVARS\t0\r\nFILE\tCREATE\t/x\r\n");
  // A mode that differs from the usual default, so that a rewrite which did not carry it over
  // would be noticed.
  ASSERT_EQ(0, chmod(logPath().c_str(), 0640));
  engine_.SetVar("A", "new");
  engine_.UpdateVars();
  EXPECT_EQ("precious", engine_test::readFile(victim));
  EXPECT_EQ("t\r\nb\r\nNUMVARS\t1\r\nVAR\tA\tnew\r\nFILE\tCREATE\t/x\r\n",
            engine_test::readFile(logPath()));
  // The planted link itself also stays where it was: it is neither followed nor removed.
  EXPECT_EQ((std::set<std::string>{"install.log", "templog.log", "victim"}),
            folderEntries(root_.path()));
  struct stat st;
  ASSERT_EQ(0, stat(logPath().c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);  // the rewritten log keeps its mode
}

// An ordinary open for reading would wait here until some process opened the FIFO for writing, so
// a reader that did not guard against it would hang the test and not fail it.
TEST_F(ActionLogTest, FifoInPlaceOfTheLogIsRefusedWithoutWaiting) {
  ASSERT_EQ(0, mkfifo(logPath().c_str(), 0600));
  try {
    engine_.UpdateVars();
    ADD_FAILURE() << "no error raised";
  } catch (const InstallerError& err) {
    EXPECT_STREQ("ERROR: Opening action file", err.what());
  }
  // The buffer starts with a known text to show that a lookup which cannot open the log writes
  // nothing into it.
  char buf[32] = "untouched";
  EXPECT_EQ(0, engine_.getLogFileVar(logPath().c_str(), "A", buf, sizeof(buf)));
  EXPECT_STREQ("untouched", buf);
  // The FIFO is still in place, and no temporary file was left when the update was refused.
  EXPECT_EQ(std::set<std::string>{"install.log"}, folderEntries(root_.path()));
}

TEST_F(ActionLogTest, UpdateFailuresLeaveTheLog) {
  const std::string original = "t\r\nb\r\nFILE\tCREATE\t/x\r\n";
  root_.write("install.log", original);
  try {
    engine_.UpdateVars();
    // This log can be opened but holds no NUMVARS line, which raises a GenericError with its own
    // message and not the InstallerError of a log that cannot be opened.
    ADD_FAILURE() << "no error raised";
  } catch (const GenericError& err) {
    EXPECT_STREQ("ERROR: No variables in action file", err.what());
  }
  // The rewrite has to be complete before it may take the log's place, so a failure halfway leaves
  // the old bytes.
  EXPECT_EQ(original, engine_test::readFile(logPath()));
  EXPECT_EQ(std::set<std::string>{"install.log"}, folderEntries(root_.path()));

  TemplateTestEngine no_log(logTemplate(root_.file("missing.log")));
  EXPECT_THROW(no_log.UpdateVars(), InstallerError);
  // A path that expands to nothing is a log that cannot be opened.
  TemplateTestEngine empty_path(logTemplate("[EMPTY_PATH]"));
  empty_path.SetVar("EMPTY_PATH", "");
  try {
    empty_path.UpdateVars();
    ADD_FAILURE() << "no error raised";
  } catch (const InstallerError& err) {
    EXPECT_STREQ("ERROR: Opening action file", err.what());
  }
  // A template that names no log at all is reported differently from a log that is named but
  // cannot be opened.
  TemplateTestEngine no_path("<QuarnGroupInstallation/>");
  try {
    no_path.UpdateVars();
    ADD_FAILURE() << "no error raised";
  } catch (const InstallerError& err) {
    EXPECT_STREQ("ERROR: Obtaining actionlog filename", err.what());
  }
}

TEST_F(ActionLogTest, DamagedCopiesNeverCrash) {
  const std::string valid =
      "t\r\nb\r\nNUMVARS\t3\r\nVAR\tA\t1\r\nVAR\tB\tx y\r\nVAR\tC\t3\r\nFILE\tCREATE\t/x\r\n";
  {
    // First proves that the undamaged text gives all three values, so that the checks in the loop
    // below start from a log known to be readable.
    TemplateTestEngine e;
    std::string path = root_.write("valid.log", valid);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0, e.initValuesFromLogFile(f));
    std::fclose(f);
    EXPECT_EQ("1", e.var("A"));
    EXPECT_EQ("x y", e.var("B"));
    EXPECT_EQ("3", e.var("C"));
  }
  // Runs through all the beginnings of the text, from the empty one to the complete 62 bytes. With
  // four damage bytes for each of the 63 lengths, that makes 252 runs.
  for (size_t cut = 0; cut <= valid.size(); ++cut) {
    for (char damage : {'\0', '\t', '\n', 'Z'}) {
      std::string text = valid.substr(0, cut);
      // The damaged byte sits in the middle and moves forward with the length, which spreads the
      // damage over the first half of the text. At full length it is index 31, the TAB after the
      // name B, so damage by a TAB leaves the valid log unchanged there. The empty text has no
      // byte to replace.
      if (!text.empty()) text[text.size() / 2] = damage;
      SCOPED_TRACE(testing::PrintToString(text));
      TemplateTestEngine e;
      std::string path = root_.write("damaged.log", text);
      FILE* f = std::fopen(path.c_str(), "rb");
      ASSERT_NE(nullptr, f);
      std::string raised;
      // Starts at -1, which is neither accepted result, so the check below passes only if the
      // reader really returned 0 or 1.
      int rc = -1;
      try {
        rc = e.initValuesFromLogFile(f);
      } catch (const InstallerError& err) {
        raised = err.what();
      }
      std::fclose(f);
      if (raised.empty()) {
        EXPECT_TRUE(rc == 0 || rc == 1) << rc;
      } else {
        // Any failure must be one of the reader's own messages, recognised by the prefix at the
        // very start.
        EXPECT_EQ(0u, raised.rfind("ERROR: ", 0)) << raised;
      }
      // Whatever was taken over is a value the damaged file itself holds.
      for (const char* name : {"A", "B", "C"}) {
        const std::string value = e.var(name);
        if (value.empty()) continue;
        EXPECT_NE(std::string::npos, text.find(std::string("VAR\t") + name + "\t" + value))
            << name << "=" << value;
      }
      // The single-variable reader agrees with the whole-block reader.
      char buf[16] = "";
      const int found = e.getLogFileVar(path.c_str(), "B", buf, sizeof(buf));
      // Compared only when the whole block was read without an error and B got a value. In the
      // other runs no agreement between the two readers is demanded.
      if (raised.empty() && !e.var("B").empty()) {
        EXPECT_EQ(1, found);
        EXPECT_EQ(e.var("B"), buf);
      }
    }
  }
}

}  // namespace
