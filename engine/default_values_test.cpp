// Default values from DefValues sections and the unattended configuration
// file, written and read back.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>

#include "SystemPaths.h"
#include "engine_test_support.h"
#include "installs_registry.h"
#include "template_test_engine.h"

namespace {

// Feeds small DefValues sections to an engine and checks the value, default and recalculation
// state each variable ends up with. withDefaults wraps the entries in a template,
// GetDefaultValuesFromXML or InitDefValues applies them, and varOf, defaultOf and record read the
// result back. Variables that stand for an earlier choice are set before that call, since the
// entries compare against them. The ConfigFileTest cases write a configuration file with one
// engine and replay it in another, inside a temporary directory.
std::string withDefaults(const std::string& values) {
  return "<QuarnGroupInstallation><Installation><DefValues>" + values +
         "</DefValues></Installation></QuarnGroupInstallation>";
}

// The marker text keeps a variable that does not exist apart from one whose value is empty, which
// GetVar's buffer alone would not show.
std::string varOf(const Installer& e, const char* name) {
  char buf[520] = "";
  if (e.GetVar(name, buf, sizeof(buf)) == -1) return "(undefined)";
  return buf;
}

std::string defaultOf(const Installer& e, const char* name) {
  char buf[520] = "";
  if (e.GetVarDefaultValue(name, buf, sizeof(buf)) < 0) return "(undefined)";
  return buf;
}

// Gives null for an unknown name. The tests dereference the result directly, so they ask for
// variables that the section has just created or updated.
const VARINFO* record(const Installer& e, const char* name) {
  for (const VARINFO& v : e.Variables())
    if (std::strcmp(v.name, name) == 0) return &v;
  return nullptr;
}

// An engine whose installs registry knows one application's action log.
class RegistryEngine : public TemplateTestEngine {
 public:
  // Replaces the registry lookup, so a test decides which log is read. Any name but OtherApp
  // reports no log, which makes the installvar entry leave its variable alone.
  bool getAppLogFileName(const char* name, char* buf, int size) override {
    if (std::strcmp(name, "OtherApp") != 0) return false;
    std::snprintf(buf, static_cast<size_t>(size), "%s", otherLog.c_str());
    return true;
  }
  std::string otherLog;
};

class MessageUI : public InstallerUI {
 public:
  int StartUI() override { return 0; }
  int MessageBox(const char* text, int type) override {
    // Each message becomes one line with its type in front, so a single string comparison checks
    // type, text and number of messages.
    messages += std::to_string(type) + ":" + text + "\n";
    return 0;
  }
  std::string messages;
};

// The two conditions exclude each other, so exactly one entry applies per round. Neither has a
// Default attribute, so the first pass records nothing and the value comes from the second pass
// alone.
TEST(DefaultValues, ConditionsPickTheLastTrueEntry) {
  const std::string doc = withDefaults(
      "<Value Name='CUSTOMIZE' DataType='value' Condition='[GUI_INSTALL]==1'>0</Value>"
      "<Value Name='CUSTOMIZE' DataType='value' Condition='[GUI_INSTALL]==0'>1</Value>");
  for (int gui : {0, 1}) {
    SCOPED_TRACE(gui);
    // A new engine per round keeps the value set in the first round from hiding a failure in the
    // second.
    TemplateTestEngine e(doc);
    e.guiInstall = gui;
    EXPECT_EQ(0, e.GetDefaultValuesFromXML(e.Template()));
    EXPECT_EQ(gui ? "0" : "1", varOf(e, "CUSTOMIZE"));
    // The flag is raised while defaults are applied and must be down again afterwards, or
    // recalculation would stay off.
    EXPECT_EQ(0, e.defaultsFlag);
  }
}

// One entry for each way through the two passes. PLAIN has no DataType, so the first pass stores
// its text as the default and the second skips it. EXPLICIT gets dflt first, then the second pass
// replaces that default with the expanded text. Other is not a Value tag and creates nothing.
TEST(DefaultValues, EntryKinds) {
  TemplateTestEngine e(withDefaults(
      "<Value Name='STDROOT' UseOld='1' DataType='value'>/opt/new</Value>"
      "<Value Name='PLAIN'>just a default</Value>"
      "<Value Name='EXPLICIT' DataType='value' Default='dflt'>$STDROOT/x</Value>"
      "<Value Name='UNDEF' DataType='value'>$NOPE/x</Value>"
      "<Value Name='REG' DataType='registry'>HKLM</Value>"
      "<Value Name='PROC' DataType='CheckProc'>no-such-program-here</Value>"
      "<Value Name='FOLLOW' DataType='value' Recalculate='1'>$STDROOT/lib</Value>"
      "<Value Name='STILL' DataType='value' Recalculate='0'>$STDROOT/lib</Value>"
      "<Other Name='IGNORED' DataType='value'>1</Other>"));
  // STDROOT has UseOld='1', so this value survives and only its default becomes /opt/new. Later
  // entries expand $STDROOT to the kept value, hence /opt/old/x.
  e.SetVar("STDROOT", "/opt/old");
  e.SetVar("UNDEF", "earlier");
  EXPECT_EQ(0, e.GetDefaultValuesFromXML(e.Template()));

  struct Case {
    const char* name;
    const char* value;
    const char* def;
  } cases[] = {
      {"STDROOT", "/opt/old", "/opt/new"},
      {"PLAIN", "", "just a default"},
      {"EXPLICIT", "/opt/old/x", "/opt/old/x"},
      {"UNDEF", "earlier", ""},  // no default to record, and the expansion fails
      {"REG", "(undefined)", "(undefined)"},
      {"PROC", "0", ""},
      {"FOLLOW", "/opt/old/lib", "/opt/old/lib"},
      {"IGNORED", "(undefined)", "(undefined)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value, varOf(e, c.name));
    EXPECT_EQ(c.def, defaultOf(e, c.name));
  }
  EXPECT_TRUE(record(e, "FOLLOW")->recalculate);
  EXPECT_FALSE(record(e, "STILL")->recalculate);
  // The expression is stored unexpanded, so that a later recalculation can pick up a changed
  // STDROOT.
  EXPECT_STREQ("$STDROOT/lib", record(e, "FOLLOW")->expression);
  EXPECT_TRUE(e.console.contains(
      "WARNING: Registry value type used on non Windows system (Variable: [REG])\r\n"));
}

// The old value is kept in each case; what varies is whether it still equals the expanded
// $ROOT/lib, /r/lib. Both sides go through correctPathString first, so stray blanks and a doubled
// slash do not count as a change, while /elsewhere does and stops recalculation.
TEST(DefaultValues, KeptValuesFollowTheirExpressionOnlyWhenUnchanged) {
  const std::string doc = withDefaults(
      "<Value Name='DIR' UseOld='1' DataType='value' Recalculate='1'>$ROOT/lib</Value>");
  struct Case {
    const char* old_value;
    bool recalc;
  } cases[] = {{"/r/lib", true}, {" /r//lib ", true}, {"/elsewhere", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old_value);
    TemplateTestEngine e(doc);
    e.SetVar("ROOT", "/r");
    e.SetVar("DIR", c.old_value);
    ASSERT_EQ(0, e.GetDefaultValuesFromXML(e.Template()));
    EXPECT_EQ(c.recalc, record(e, "DIR")->recalculate);
  }
}

// PEER takes the value found in the log. KEEP has UseOld='1' and already exists, so the found
// value becomes just its default. NONE names an application without a log, so no variable is
// created.
TEST(DefaultValues, InstallVarReadsAnotherApplicationsLog) {
  engine_test::TempRoot root;
  RegistryEngine e;
  e.otherLog = root.write("other.log", "t\r\nb\r\nNUMVARS\t1\r\nVAR\tTHEIR_ROOT\t/opt/other\r\n");
  e.load(withDefaults(
      "<Value Name='PEER' DataType='installvar' AppName='OtherApp'>THEIR_ROOT</Value>"
      "<Value Name='KEEP' UseOld='1' DataType='installvar' AppName='OtherApp'>THEIR_ROOT</Value>"
      "<Value Name='NONE' DataType='installvar' AppName='Unknown'>THEIR_ROOT</Value>"));
  e.SetVar("KEEP", "mine");
  ASSERT_EQ(0, e.GetDefaultValuesFromXML(e.Template()));
  EXPECT_EQ("/opt/other", varOf(e, "PEER"));
  EXPECT_EQ("mine", varOf(e, "KEEP"));
  EXPECT_EQ("/opt/other", defaultOf(e, "KEEP"));
  EXPECT_EQ("(undefined)", varOf(e, "NONE"));
}

TEST(DefaultValues, InstallVarAnswersFromTheInstallsRegistry) {
  engine_test::TempRoot root;
  // The sysroot is shared by the whole process, so it is redirected before any registry access and
  // set back at the end of the test.
  SystemPaths::Current().SetSysroot(root.path());
  const std::string doc = withDefaults(
      "<Value Name='PEER' DataType='installvar' AppName='OtherApp'>THEIR_ROOT</Value>");
  {
    // No registry yet: the value stays undefined and start-up goes on.
    TemplateTestEngine e(doc);
    EXPECT_EQ(0, e.GetDefaultValuesFromXML(e.Template()));
    EXPECT_EQ("(undefined)", varOf(e, "PEER"));
    EXPECT_TRUE(e.console.contains("ERROR: Unable to open app installations collection file"));
  }
  const std::string log =
      root.write("other.log", "t\r\nb\r\nNUMVARS\t1\r\nVAR\tTHEIR_ROOT\t/opt/other\r\n");
  // The log's path is passed nowhere but inside the -log argument of this uninstall command, so
  // the lookup has to extract it from there.
  ASSERT_TRUE(installations_install("OtherApp", "/opt",
                                    ("/opt/other/uninstall/x -log=\"" + log + "\"").c_str(),
                                    nullptr));
  TemplateTestEngine e(doc);
  EXPECT_EQ(0, e.GetDefaultValuesFromXML(e.Template()));
  EXPECT_EQ("/opt/other", varOf(e, "PEER"));
  SystemPaths::Current().SetSysroot("");
}

TEST(DefaultValues, MissingSection) {
  TemplateTestEngine e("<QuarnGroupInstallation/>");
  EXPECT_EQ(-1, e.GetDefaultValuesFromXML(e.Template()));
  // The early return for a missing section must clear the flag as well.
  EXPECT_EQ(0, e.defaultsFlag);
  MessageUI ui;
  // A failed template pass is returned at once, before a configuration file is looked for.
  EXPECT_EQ(-1, e.InitDefValues(&ui));
}

class ConfigFileTest : public ::testing::Test {
 protected:
  // Counts entries other than name, so it also holds when name itself is absent; its use is to
  // show that no temporary sibling was left behind.
  bool onlyFileIs(const std::string& name) {
    DIR* dir = opendir(root_.path().c_str());
    int others = 0;
    while (dirent* entry = readdir(dir)) {
      std::string n = entry->d_name;
      if (n != "." && n != ".." && n != name) ++others;
    }
    closedir(dir);
    return others == 0;
  }

  // The framework builds a new fixture object for each test, so each starts in its own empty
  // directory.
  engine_test::TempRoot root_;
};

TEST_F(ConfigFileTest, WritesExactBytesWithoutExcludedVariables) {
  TemplateTestEngine e("<QuarnGroupInstallation/>");
  e.SetVar("STDROOT", "/opt/a & b");
  e.SetVar("V_OK", "1");
  e.SetVar("LOGONLY", "x");
  e.SetVar("EMPTY", "");
  // Bit 2 of the mask decides exclusion here: V_OK has 3, which contains it, and is left out,
  // while LOGONLY has 1 and is written.
  e.excludedVars.Add({"V_OK", 3});
  e.excludedVars.Add({"LOGONLY", 1});
  const std::string path = root_.file("config.xml");
  // An existing file has to be replaced completely, not appended to.
  root_.write("config.xml", "old contents");
  ASSERT_EQ(0, e.CreateConfigFile(path.c_str()));
  EXPECT_EQ(
      "<DefValues>\n"
      " <Value Name=\"STDROOT\" DataType=\"value\">/opt/a &amp; b</Value>\n"
      " <Value Name=\"LOGONLY\" DataType=\"value\">x</Value>\n"
      " <Value Name=\"EMPTY\" DataType=\"value\"></Value>\n"
      "</DefValues>\n",
      engine_test::readFile(path));
  EXPECT_TRUE(onlyFileIs("config.xml"));

  EXPECT_EQ(-1, e.CreateConfigFile(nullptr));
  // The temporary file is created beside the target, so a missing directory fails at that step and
  // nothing is written.
  EXPECT_NE(0, e.CreateConfigFile(root_.file("no/such/dir/config.xml").c_str()));
  EXPECT_TRUE(onlyFileIs("config.xml"));
}

// The file's entries carry neither UseOld nor Recalculate, so each overwrites what the template
// gave and turns recalculation off. STDROOT therefore stays at /srv/chosen instead of following
// /opt/$CUSTOMIZE.
TEST_F(ConfigFileTest, ReplaysOnTopOfTheTemplate) {
  TemplateTestEngine writer("<QuarnGroupInstallation/>");
  writer.SetVar("STDROOT", "/srv/chosen");
  writer.SetVar("CUSTOMIZE", "1");
  const std::string path = root_.file("config.xml");
  ASSERT_EQ(0, writer.CreateConfigFile(path.c_str()));

  TemplateTestEngine e(withDefaults(
      "<Value Name='STDROOT' DataType='value' Recalculate='1'>/opt/$CUSTOMIZE</Value>"
      "<Value Name='CUSTOMIZE' DataType='value'>0</Value>"));
  e.setConfigFileName(path.c_str());
  MessageUI ui;
  ASSERT_EQ(0, e.InitDefValues(&ui));
  EXPECT_EQ("/srv/chosen", varOf(e, "STDROOT"));
  EXPECT_EQ("1", varOf(e, "CUSTOMIZE"));
  EXPECT_FALSE(record(e, "STDROOT")->recalculate);
  EXPECT_EQ("", ui.messages);

  // In action-log mode the configuration file is not applied.
  TemplateTestEngine uninstall(withDefaults("<Value Name='CUSTOMIZE' DataType='value'>0</Value>"));
  uninstall.setConfigFileName(path.c_str());
  // With this bit set InitDefValues returns right after the template pass, so CUSTOMIZE keeps the
  // template's 0 although the file says 1.
  uninstall.modeFlags |= 1;
  ASSERT_EQ(0, uninstall.InitDefValues(&ui));
  EXPECT_EQ("0", varOf(uninstall, "CUSTOMIZE"));
}

TEST_F(ConfigFileTest, UnreadableFileStopsWithAMessage) {
  TemplateTestEngine e(withDefaults("<Value Name='A' DataType='value'>1</Value>"));
  const std::string path = root_.file("absent.xml");
  e.setConfigFileName(path.c_str());
  MessageUI ui;
  EXPECT_EQ(-1, e.InitDefValues(&ui));
  EXPECT_EQ("1:Error loading configuration file \"" + path +
                "\" (2). Installation cannot continue.\n",
            ui.messages);
  // Without a front-end the message is skipped, but the result is still -1, so a caller can stop
  // in either case.
  EXPECT_EQ(-1, e.InitDefValues(nullptr));
}

}  // namespace
