// RunFiles and postInstall against an engine that records the programs it
// would start; the real starts are covered by the platform tests and the
// out-of-tree post-install test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine_test_support.h"
#include "template_test_engine.h"

namespace {

using engine_test::readFile;
using engine_test::TempRoot;

// One recorded call of runProgram. Null pointers are stored as the text "<null>", so a test can
// tell an attribute that was absent from one that expanded to an empty string.
struct Start {
  std::string program;
  std::string arguments;  // "<null>" for none
  unsigned flags;
  std::string workDir;  // "<null>" for none
  bool withUI;
  unsigned step;
};

// Stands in for the platform at the single point where RunFiles hands over a program or document;
// parsing, conditions, expansion and file copying still run through the engine's own code.
class RecordingEngine : public TemplateTestEngine {
 public:
  // The texts are copied into strings because RunFiles passes pointers to buffers local to its
  // loop, which are gone by the time a test looks at them.
  bool runProgram(const char* program, const char* arguments, unsigned flags, const char* workDir,
                  InstallerUI* ui, unsigned step) const override {
    starts.push_back({program, arguments ? arguments : "<null>", flags,
                      workDir ? workDir : "<null>", ui != nullptr, step});
    // Setting result to false sends RunFiles into its error logging; the call is recorded either
    // way.
    return result;
  }
  using Installer::guiInstall;
  // Mutable because runProgram is const in the base class and still has to append here.
  mutable std::vector<Start> starts;
  bool result = true;
};

// Records the lines shown in the file list.
class ListUI : public InstallerUI {
 public:
  int StartUI() override { return 0; }
  // Each call becomes one string: a null line reads "<null>" and a requested refresh adds " +", so
  // a single vector comparison checks text, order and refresh together.
  void EndDecompress(const char* line, bool refresh) override {
    lines.push_back(std::string(line ? line : "<null>") + (refresh ? " +" : ""));
  }
  std::vector<std::string> lines;
};

// Wraps the sections in one root element, so a body may hold several sibling sections and still be
// a well-formed document.
std::string Doc(const std::string& body) {
  return "<QuarnGroupInstallation>" + body + "</QuarnGroupInstallation>";
}

// Each case loads a fresh engine with one RunProgram and compares the exact flag word, so a flag
// set by mistake fails as surely as a missing one.
TEST(RunFiles, ConditionsBecomeFlags) {
  struct Case {
    const char* attributes;
    unsigned flags;
    unsigned step;
  };
  // ErrorOutput works the other way round from the rest: its flag appears only when the attribute
  // is present and false. ProgressUpdate is multiplied by ten, so 5 gives 50; 0, -3 and x give no
  // progress at all. The huge number is held at 429496729, a tenth of the largest 32-bit unsigned
  // value, which gives 4294967290.
  const Case cases[] = {
      {"", 0, 0},
      {"Wait='1' AsRoot='1'", RUN_WAIT | RUN_AS_ROOT, 0},
      {"Wait='0'", 0, 0},
      {"Wait='[W]==1'", RUN_WAIT, 0},
      {"Wait='[W]==2'", 0, 0},
      {"Asynchronous='1'", RUN_ASYNC, 0},
      {"ErrorOutput='0'", RUN_NO_ERROR_OUTPUT, 0},
      {"ErrorOutput='1'", 0, 0},
      {"ProgressUpdate='5'", RUN_PROGRESS, 50},
      {"ProgressUpdate='0'", 0, 0},
      {"ProgressUpdate='-3'", 0, 0},
      {"ProgressUpdate='x'", 0, 0},
      {"ProgressUpdate='99999999999'", RUN_PROGRESS, 4294967290u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    RecordingEngine e;
    e.load(Doc(std::string("<PostInstall><RunProgram ") + c.attributes +
               ">/bin/prog</RunProgram></PostInstall>"));
    // The variable is set after loading, which is early enough because conditions are evaluated
    // while RunFiles walks the section.
    e.SetVar("W", "1");
    EXPECT_EQ(0, e.RunFiles(nullptr, "PostInstall"));
    ASSERT_EQ(1u, e.starts.size());
    EXPECT_EQ(c.flags, e.starts[0].flags);
    EXPECT_EQ(c.step, e.starts[0].step);
  }
}

// The same engine runs the section twice with a different RUNIT, which shows that the condition is
// evaluated anew on each run and not fixed at load time.
TEST(RunFiles, ConditionGatesTheActionAndTextsAreExpanded) {
  RecordingEngine e;
  e.load(Doc("<PostInstall>"
             "<RunProgram Condition='[RUNIT]==1' Wait='1' AsRoot='1' Arguments='-d \"[ROOT]/a b\"'"
             " WorkDir=' [ROOT]//work '>[ROOT]\\bin//tool</RunProgram>"
             "</PostInstall>"));
  e.SetVar("ROOT", "/opt/app");
  e.SetVar("RUNIT", "0");
  EXPECT_EQ(0, e.RunFiles(nullptr, "PostInstall"));
  EXPECT_TRUE(e.starts.empty());
  e.SetVar("RUNIT", "1");
  EXPECT_EQ(0, e.RunFiles(nullptr, "PostInstall"));
  ASSERT_EQ(1u, e.starts.size());
  // The program path is normalised after expansion: the backslash becomes a slash and the doubled
  // slash collapses.
  EXPECT_EQ("/opt/app/bin/tool", e.starts[0].program);
  // Arguments are only expanded, never treated as a path, so the quotes and the space inside them
  // must reach the program unchanged.
  EXPECT_EQ("-d \"/opt/app/a b\"", e.starts[0].arguments);
  // The literal pins the numeric value of RUN_WAIT and RUN_AS_ROOT combined, so renumbering those
  // flags fails here.
  EXPECT_EQ(6u, e.starts[0].flags);
  // The work directory goes through the path correction too, which also drops the blanks around
  // the attribute's value.
  EXPECT_EQ("/opt/app/work", e.starts[0].workDir);
}

// Any value not starting with '0' turns stripping on, so "yes" counts. Only the last extension
// goes: run.tar.gz becomes run.tar. In /opt/app.d/run the slash after the dot cancels it, so
// nothing is cut.
TEST(RunFiles, StripExeExtCutsOnlyAFileExtension) {
  struct Case {
    const char* value;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"0", "/opt/x/run.exe", "/opt/x/run.exe"},
      {"1", "/opt/x/run.exe", "/opt/x/run"},
      {"yes", "/opt/x/run.tar.gz", "/opt/x/run.tar"},
      {"1", "/opt/app.d/run", "/opt/app.d/run"},
      {"1", "/opt/x/run", "/opt/x/run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + c.text);
    RecordingEngine e;
    e.load(Doc(std::string("<AdditionalInstall><RunProgram StripExeExt='") + c.value + "'>" +
               c.text + "</RunProgram></AdditionalInstall>"));
    e.RunFiles(nullptr, "AdditionalInstall");
    ASSERT_EQ(1u, e.starts.size());
    EXPECT_EQ(c.expected, e.starts[0].program);
    // The two absent attributes arrive differently: missing Arguments becomes an empty string, a
    // missing WorkDir a null pointer.
    EXPECT_EQ("", e.starts[0].arguments);
    EXPECT_EQ("<null>", e.starts[0].workDir);
  }
}

// The second tag is in lower case to show that action names match in any case. It is also a file
// path and gets normalised, while the first contains "://" and keeps its double slash.
TEST(RunFiles, DocumentsOpenWithoutFrontEndAndKeepWebAddresses) {
  RecordingEngine e;
  e.load(Doc("<PostInstall>"
             "<OpenDocument ProgressUpdate='7' Wait='1'>http://example.com//docs/a b.html"
             "</OpenDocument>"
             "<opendocument>[ROOT]//doc\\readme.txt</opendocument>"
             "</PostInstall>"));
  e.SetVar("ROOT", "/opt/app");
  // Makes both opens fail, so the error line can be checked and the second entry shows that a
  // failure does not stop the section.
  e.result = false;
  ListUI ui;
  EXPECT_EQ(0, e.RunFiles(&ui, "PostInstall"));
  ASSERT_EQ(2u, e.starts.size());
  EXPECT_EQ("http://example.com//docs/a b.html", e.starts[0].program);
  EXPECT_EQ("<null>", e.starts[0].arguments);
  // The progress flag stays, but without a front-end it has nothing to move.
  EXPECT_EQ(unsigned(RUN_DOCUMENT | RUN_WAIT | RUN_PROGRESS), e.starts[0].flags);
  EXPECT_FALSE(e.starts[0].withUI);
  // Documents are given a fixed step of 100; the 70 that ProgressUpdate='7' works out to only sets
  // the flag.
  EXPECT_EQ(100u, e.starts[0].step);
  EXPECT_EQ("/opt/app/doc/readme.txt", e.starts[1].program);
  EXPECT_EQ(unsigned(RUN_DOCUMENT), e.starts[1].flags);
  EXPECT_TRUE(e.console.contains(
      "ERROR: Document was not opened : \"http://example.com//docs/a b.html\"\r\n"));
}

// A Log line is shown after the condition is checked but before the tag and text are, so unknown
// tags, empty actions and Registry entries still show theirs, while the child with a false
// condition stays silent.
TEST(RunFiles, LogLinesSkippedChildrenAndSectionEnds) {
  RecordingEngine e;
  e.load(Doc("<PostInstall>"
             "<RunProgram Log='first'>/bin/a</RunProgram>"
             "<RunProgram Log='hidden' Condition='0'>/bin/b</RunProgram>"
             "<Unknown Log='unknown tag'>x</Unknown>"
             "<RunProgram Log='no text'></RunProgram>"
             "<RunProgram><Nested>/bin/c</Nested></RunProgram>"
             "<Registry Log='registry'/>"
             "<RunProgram Log='last' Arguments='-x'>/bin/d</RunProgram>"
             "</PostInstall>"
             "<PostInstall/>"));
  ListUI ui;
  e.result = false;
  EXPECT_EQ(0, e.RunFiles(&ui, "PostInstall"));
  // Only "first" has child index 0 and so asks for a refresh. The two "<null> +" lines close the
  // two PostInstall sections; the empty second one gets its closing refresh as well.
  EXPECT_EQ((std::vector<std::string>{"first +", "unknown tag", "no text", "registry", "last",
                                      "<null> +", "<null> +"}),
            ui.lines);
  // The child holding only a Nested element has no text of its own and starts nothing, which
  // leaves /bin/a and /bin/d.
  ASSERT_EQ(2u, e.starts.size());
  EXPECT_EQ("/bin/a", e.starts[0].program);
  EXPECT_TRUE(e.starts[0].withUI);
  EXPECT_EQ("/bin/d", e.starts[1].program);
  EXPECT_TRUE(e.console.contains("Running Files for installation tag: <PostInstall>\r\n"));
  // The blank before the closing quote comes from the "%s %s" format with empty arguments.
  EXPECT_TRUE(e.console.contains("ERROR: Program was not started : \"/bin/a \"\r\n"));
  EXPECT_TRUE(e.console.contains("ERROR: Program was not started : \"/bin/d -x\"\r\n"));
}

// Sections are taken in node order and each one's direct children run before the next section
// starts. The nested section therefore runs after all of its parent's programs: outer1, outer2,
// inner, deep.
TEST(RunFiles, EveryMatchingSectionAtAnyDepthInOrder) {
  RecordingEngine e;
  e.load(Doc("<PostInstall><RunProgram>/bin/outer1</RunProgram>"
             "<postinstall><RunProgram>/bin/inner</RunProgram></postinstall>"
             "<RunProgram>/bin/outer2</RunProgram></PostInstall>"
             "<Deep><PreUninstall><RunProgram>/bin/other</RunProgram></PreUninstall>"
             "<POSTINSTALL><RunProgram>/bin/deep</RunProgram></POSTINSTALL></Deep>"));
  // A null tag is refused with -1, whereas a tag that matches no section is an ordinary success
  // with nothing to do.
  EXPECT_EQ(-1, e.RunFiles(nullptr, nullptr));
  EXPECT_EQ(0, e.RunFiles(nullptr, "NoSuchSection"));
  EXPECT_TRUE(e.starts.empty());
  EXPECT_EQ(0, e.RunFiles(nullptr, "PostInstall"));
  std::vector<std::string> programs;
  for (const Start& s : e.starts) programs.push_back(s.program);
  EXPECT_EQ((std::vector<std::string>{"/bin/outer1", "/bin/outer2", "/bin/inner", "/bin/deep"}),
            programs);
}

// The refresh is asked for when the child index is a multiple of 32, here 0 and 32. Forty children
// plus the refresh that closes the section make 41 lines.
TEST(RunFiles, LogFlushesEveryThirtySecondChild) {
  std::string body = "<PostInstall>";
  for (int j = 0; j < 40; ++j) body += "<Registry Log='r" + std::to_string(j) + "'/>";
  body += "</PostInstall>";
  RecordingEngine e;
  e.load(Doc(body));
  ListUI ui;
  e.RunFiles(&ui, "PostInstall");
  ASSERT_EQ(41u, ui.lines.size());
  EXPECT_EQ("r0 +", ui.lines[0]);
  EXPECT_EQ("r1", ui.lines[1]);
  EXPECT_EQ("r32 +", ui.lines[32]);
}

TEST(RunFiles, CopyFile) {
  TempRoot root;
  std::string src = root.write("installer.bin", "front-end program");
  ASSERT_EQ(0, mkdir(root.file("uninstall").c_str(), 0755));
  RecordingEngine e;
  e.load(Doc("<AdditionalInstall>"
             "<CopyFile Dest='[STDROOT]//uninstall/installer'>[SRC]/installer.bin</CopyFile>"
             "<CopyFile>[SRC]/installer.bin</CopyFile>"
             "<CopyFile Dest='[STDROOT]/missing/dir/x'>[SRC]/installer.bin</CopyFile>"
             "<CopyFile Dest='[STDROOT]/never'>[SRC]/absent</CopyFile>"
             "<CopyFile Dest='[STDROOT]/planted'>[SRC]/installer.bin</CopyFile>"
             "</AdditionalInstall>"));
  // A link at a destination is not written through: the file it names
  // keeps its bytes.
  root.write("victim", "root only\n");
  ASSERT_EQ(0, symlink(root.file("victim").c_str(), root.file("planted").c_str()));
  e.SetVar("STDROOT", root.path().c_str());
  e.SetVar("SRC", root.path().c_str());
  EXPECT_EQ(0, e.RunFiles(nullptr, "AdditionalInstall"));
  EXPECT_EQ("front-end program", readFile(root.file("uninstall/installer")));
  EXPECT_TRUE(e.console.contains("ERROR: Copy file without Destination attribute!\r\n"));
  EXPECT_TRUE(e.console.contains("ERROR: File was not copied : \"" + root.path() +
                                 "/installer.bin\" to \"" + root.path() + "/missing/dir/x\""));
  EXPECT_TRUE(e.console.contains("ERROR: File was not copied : \"" + root.path() + "/absent\""));
  EXPECT_TRUE(e.console.contains("ERROR: File was not copied : \"" + root.path() +
                                 "/installer.bin\" to \"" + root.path() + "/planted\""));
  EXPECT_EQ("root only\n", readFile(root.file("victim")));
  struct stat st;
  EXPECT_NE(0, stat(root.file("never").c_str(), &st));
  EXPECT_TRUE(e.starts.empty());
}

// Uses the engine without the recording override, so runProgram really tries to start these paths.
TEST(RunFiles, MissingProgramsWithTheRealPlatform) {
  TemplateTestEngine e(Doc("<PostInstall>"
                           "<RunProgram Wait='1' AsRoot='1' Arguments='a b'>/nonexistent/tool"
                           "</RunProgram>"
                           "<RunProgram Asynchronous='1' AsRoot='1'>/nonexistent/other"
                           "</RunProgram>"
                           "<RunProgram Wait='1' AsRoot='1'>/bin/true</RunProgram>"
                           "</PostInstall>"));
  EXPECT_EQ(0, e.RunFiles(nullptr, "PostInstall"));
  EXPECT_TRUE(e.console.contains("ERROR: Program was not started : \"/nonexistent/tool a b\""));
  EXPECT_TRUE(e.console.contains("ERROR: Program was not started : \"/nonexistent/other \""));
  // The opening log line names only the section tag, so /bin/true could appear on the console only
  // through a failure message.
  EXPECT_FALSE(e.console.contains("/bin/true"));
}

// ---- postInstall ----

class PostInstall : public ::testing::Test {
 protected:
  // Points the uninstall log and the installer path into the temporary folder, so that both the
  // rewritten log and the configuration file land where the tests can read them.
  void SetUp() override {
    log_path = root.file("install.log");
    e.load(Doc("<Installation><Uninstall><InstallLogFile>" + log_path +
               "</InstallLogFile></Uninstall></Installation>"
               "<PostInstall><RunProgram>/bin/configure</RunProgram></PostInstall>"));
    e.SetVar("CHOICE", "new value");
    // The trailing slash is required: postInstall appends "config.xml" directly to this path.
    e.SetInstallerPath((root.path() + "/").c_str());
  }
  // Declared before the engine, so the folder is removed only after the engine has been destroyed.
  TempRoot root;
  std::string log_path;
  RecordingEngine e;
  ListUI ui;
};

TEST_F(PostInstall, RunsOnceRewritesTheVariablesAndWritesTheConfigFile) {
  // An existing log with an old value for CHOICE and an unrelated FILE record: the first has to
  // change, the second has to survive the rewrite.
  root.write("install.log",
             "/opt/app/install.xml\r\n/opt/app/backup\r\nNUMVARS\t1\r\nVAR\tCHOICE\told\r\n"
             "FILE\tCREATE\t/opt/app/bin/x\r\n");
  EXPECT_EQ(0, e.postInstall(&ui));
  ASSERT_EQ(1u, e.starts.size());
  std::string log = readFile(log_path);
  EXPECT_NE(std::string::npos, log.find("VAR\tCHOICE\tnew value\r\n")) << log;
  EXPECT_NE(std::string::npos, log.find("FILE\tCREATE\t/opt/app/bin/x\r\n")) << log;
  std::string config = root.file("config.xml");
  EXPECT_NE(std::string::npos, readFile(config).find("new value"));
  // The comparison skips the first line, which is the "<null> +" that RunFiles shows at the end of
  // the PostInstall section.
  EXPECT_EQ((std::vector<std::string>{
                "Successfully created configuration file:\n\t\"" + config + "\"",
                "You can use the file to automatically install the same product on different "
                "machine with the same settings, by running the installer with the following "
                "arguments:",
                " -configFile=\"" + config + "\" {-ignoreErrors=1} +"}),
            std::vector<std::string>(ui.lines.begin() + 1, ui.lines.end()));

  ui.lines.clear();
  // With the file deleted, its continued absence after the second call proves that the step
  // returned early and did not write it again.
  unlink(config.c_str());
  EXPECT_EQ(0, e.postInstall(&ui));
  EXPECT_EQ(1u, e.starts.size());
  EXPECT_TRUE(ui.lines.empty());
  EXPECT_NE(0, access(config.c_str(), F_OK));
}

// No log file is created here. The error has to reach the console, and the configuration file must
// be written all the same.
TEST_F(PostInstall, MissingLogIsLoggedAndTheStepGoesOn) {
  EXPECT_EQ(0, e.postInstall(&ui));
  EXPECT_TRUE(e.console.contains("ERROR: Opening action file"));
  EXPECT_EQ(0, access(root.file("config.xml").c_str(), F_OK));
}

// Either a graphical run or a configuration file already in use suppresses the new file; the
// PostInstall programs run regardless.
TEST_F(PostInstall, NoConfigFileForGraphicalOrConfiguredRuns) {
  e.guiInstall = 1;
  EXPECT_EQ(0, e.postInstall(&ui));
  EXPECT_EQ(1u, e.starts.size());
  EXPECT_NE(0, access(root.file("config.xml").c_str(), F_OK));

  // A second engine is needed because the first has already used up its single run of the step.
  RecordingEngine configured;
  configured.SetInstallerPath((root.path() + "/").c_str());
  configured.setConfigFileName("/somewhere/config.xml");
  EXPECT_EQ(0, configured.postInstall(&ui));
  EXPECT_NE(0, access(root.file("config.xml").c_str(), F_OK));
}

TEST_F(PostInstall, SharedFolderGetsAUniqueConfigFileName) {
  // A package started from a folder anybody may write to, such as /tmp.
  ASSERT_EQ(0, mkdir(root.file("shared").c_str(), 0777));
  // mkdir's mode is reduced by the umask, so the permissions are set again explicitly; the write
  // bit for others is what selects the unique name.
  ASSERT_EQ(0, chmod(root.file("shared").c_str(), 01777));
  // The fixed name is already taken by a dangling link, so writing to it would either fail or
  // create a file somewhere else.
  ASSERT_EQ(0, symlink("/nonexistent/planted", root.file("shared/config.xml").c_str()));
  e.SetInstallerPath((root.file("shared") + "/").c_str());
  EXPECT_EQ(0, e.postInstall(&ui));
  char planted[64] = {0};
  // readlink looks at the link itself, so a positive length means it is still there and was not
  // replaced by a regular file.
  EXPECT_GT(readlink(root.file("shared/config.xml").c_str(), planted, sizeof(planted) - 1), 0);
  ASSERT_GE(ui.lines.size(), 2u);
  const std::string told = ui.lines[1];
  const std::string prefix = "Successfully created configuration file:\n\t\"" + root.file("shared/config_");
  ASSERT_EQ(0u, told.rfind(prefix, 0)) << told;
  // The file name is random, so the test takes it from between the quotes of the message and opens
  // exactly the file the user was told about.
  const std::string written = told.substr(told.find('"') + 1, told.rfind('"') - told.find('"') - 1);
  EXPECT_EQ(".xml", written.substr(written.size() - 4));
  EXPECT_NE(std::string::npos, readFile(written).find("new value"));
}

TEST_F(PostInstall, AnExistingConfigFileIsKeptAndTheNextFreeNameTaken) {
  // The user's own config.xml, and a config-2.xml that is a link (to a
  // file that must not change, or to nowhere): both stay as they are.
  root.write("config.xml", "<mine/>\n");
  root.write("target.txt", "untouched\n");
  ASSERT_EQ(0, symlink(root.file("target.txt").c_str(), root.file("config-2.xml").c_str()));
  ASSERT_EQ(0, symlink("/nonexistent/x", root.file("config-3.xml").c_str()));
  EXPECT_EQ(0, e.postInstall(&ui));
  EXPECT_EQ("<mine/>\n", readFile(root.file("config.xml")));
  EXPECT_EQ("untouched\n", readFile(root.file("target.txt")));
  char link[64] = {0};
  EXPECT_GT(readlink(root.file("config-3.xml").c_str(), link, sizeof(link) - 1), 0);
  const std::string chosen = root.file("config-4.xml");
  EXPECT_NE(std::string::npos, readFile(chosen).find("new value"));
  ASSERT_GE(ui.lines.size(), 3u);
  EXPECT_EQ("Successfully created configuration file:\n\t\"" + chosen + "\"", ui.lines[1]);
  EXPECT_EQ(" -configFile=\"" + chosen + "\" {-ignoreErrors=1} +", ui.lines.back());
}

TEST_F(PostInstall, UnwritableOrOverlongPlaceIsReported) {
  // The folder does not exist, so it cannot count as writable by others; the plain name is chosen
  // and creating the file fails.
  e.SetInstallerPath((root.path() + "/no/such/dir/").c_str());
  EXPECT_EQ(0, e.postInstall(&ui));
  EXPECT_EQ("The installer could not create configuration file! +", ui.lines.back());

  RecordingEngine longer;
  // 510 letters and a slash make 511 characters, which fit the 520-byte folder buffer. Adding the
  // 10 of "config.xml" gives 521, too long for the path buffer, so no file is attempted.
  longer.SetInstallerPath((std::string(510, 'd') + "/").c_str());
  ListUI ui2;
  EXPECT_EQ(0, longer.postInstall(&ui2));
  ASSERT_FALSE(ui2.lines.empty());
  EXPECT_EQ("The installer could not create configuration file! +", ui2.lines.back());
  // Without a front-end nothing is shown, and nothing breaks.
  RecordingEngine silent;
  silent.SetInstallerPath((root.path() + "/no/").c_str());
  EXPECT_EQ(0, silent.postInstall(nullptr));
}

}  // namespace
