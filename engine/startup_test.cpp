// Start-up: the sequence of RunInstallerUI on packages and action logs,
// control and excluded variables, and the previous-installation check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LinuxInstaller.h"
#include "SystemPaths.h"
#include "installs_registry.h"
#include "tutils_string.h"
#include "engine_test_support.h"

using engine_test::LinesConsole;
using engine_test::RecordingUI;
using engine_test::TempRoot;

namespace {

// Drives the engine's start-up and checks it through what its helpers record: the lines a console
// received, the calls a front-end got and the names the installs registry was asked for. Whole
// runs write a package or an action log into a temporary root, then call Init and RunInstallerUI.
// The StartupParts tests parse a template straight into the engine and call single steps, keeping
// the order of RunInstallerUI because later steps read what earlier ones stored. The template
// below is shared, and some tests count its entries or rely on their order, so a change to it must
// be carried into their expectations.
const char kTemplate[] =
    "<QuarnGroupInstallation>"
    " <ProductDesc><Fullname>Tool Suite</Fullname><MajorVersion>2</MajorVersion>"
    "  <MinorVersion>0</MinorVersion><MinestVersion>1</MinestVersion>"
    "  <LegacyApplication>Old Tool</LegacyApplication>"
    "  <LegacyApplication>Older Tool</LegacyApplication></ProductDesc>"
    " <InstallerControlVariables>"
    "  <PreviousInstallation>PREV</PreviousInstallation><ShouldUninstall>SHOULD</ShouldUninstall>"
    "  <CustomizeSettings>CUSTOMIZE</CustomizeSettings><ProgressDetails>DETAILS</ProgressDetails>"
    "  <InstallError>IERR</InstallError><UninstallError>UERR</UninstallError>"
    "  <DlgCondition>DLGCOND</DlgCondition>"
    " </InstallerControlVariables>"
    " <InstallerExcludeVariables>"
    "  <Variable ExcludeFrom='log'>V_LOG</Variable>"
    "  <Variable ExcludeFrom='CONFIG'>V_CONFIG</Variable>"
    "  <Variable ExcludeFrom='log;config'>V_BOTH</Variable>"
    "  <Variable ExcludeFrom='all;log'>V_ALL</Variable>"
    "  <Variable ExcludeFrom='other'>V_OTHER</Variable>"
    "  <Variable ExcludeFrom=''>V_EMPTY</Variable>"
    "  <Variable>V_NOATTR</Variable>"
    "  <Variable ExcludeFrom='log'></Variable>"
    " </InstallerExcludeVariables>"
    " <Installation><DefValues/></Installation>"
    " <Dialogs><Welcome/></Dialogs><UninstallDialogs><Bye/></UninstallDialogs>"
    "</QuarnGroupInstallation>";

// An engine whose installs registry knows the names it is given.
class RegistryEngine : public LinuxInstaller {
 public:
  RegistryEngine() : LinuxInstaller(0, false, nullptr, nullptr) {}
  // Notes the name before answering, so a test can check the order of the questions and also that
  // none was asked.
  bool IsInstalled(char* name) override {
    asked.push_back(name != nullptr ? name : "(null)");
    return name != nullptr && installed.count(name) != 0;
  }
  // Adds one dialog with a validation variable of its own and one in a sub-dialog, the two levels
  // InitExcludeVars walks. It must run before InitExcludeVars, which looks at the dialogs only
  // once.
  void addValidationFields() {
    DLGINFO& d = dialogs[dialogs.AddEmpty()];
    FIELDINFO& top = d.fields[d.fields.AddEmpty()];
    tutils_strcpy_n(top.validationVariable, "VALID_TOP", sizeof top.validationVariable);
    d.fields.AddEmpty();  // a field without a validation variable
    DLGINFO& s = d.subDialogs[d.subDialogs.AddEmpty()];
    FIELDINFO& sub = s.fields[s.fields.AddEmpty()];
    tutils_strcpy_n(sub.validationVariable, "VALID_SUB", sizeof sub.validationVariable);
  }
  std::set<std::string> installed;
  std::vector<std::string> asked;
};

// The buffer starts as "<unset>" so that a lookup which writes nothing is not mistaken for an
// empty value; the result of GetVar is not checked.
std::string var(const Installer& engine, const char* name) {
  char buf[520] = "<unset>";
  engine.GetVar(name, buf, sizeof(buf));
  return buf;
}

// The complete log of a successful install with a text front-end. A graphical one adds two theme
// lines, and an uninstall replaces the first line with three of its own, which is why that line
// must stay first.
const std::vector<std::string> kPackageLines = {
    "Decompressing installation file", "Parsing installation file",
    "Getting product description",     "Getting file sets",
    "Getting UI dialogs",              "Getting control variables names",
    "Checking for previous installations", "Initializing default values",
    "Starting installation UI",        "Ending installation UI"};

// Fixture for whole runs. The sysroot is set on an object shared through SystemPaths::Current(),
// so TearDown resets it before root_ is destroyed; otherwise a later test would inherit the path
// of a root that is gone.
class StartupTest : public ::testing::Test {
 protected:
  // The installs registry is read from the test's own root, never /var.
  void SetUp() override { SystemPaths::Current().SetSysroot(root_.path()); }
  void TearDown() override { SystemPaths::Current().SetSysroot(""); }
  // Packs two entries named install.xml and expects the engine to use the later one: "<old/>" has
  // none of the names the tests look for. The check is an EXPECT because ASSERT macros cannot be
  // used in a function that returns a value.
  std::string package(const std::string& xml) {
    std::string p = root_.file("pkg.bin");
    EXPECT_TRUE(engine_test::writePackage(p, {{"install.xml", "<old/>"}, {"install.xml", xml}}));
    return p;
  }
  // The last log lines are tail, in order.
  void expectLogEndsWith(const std::vector<std::string>& tail) {
    // Without this check a log shorter than tail would put the iterator below before the start of
    // the vector. A failure here leaves only this helper, not the calling test.
    ASSERT_GE(console_.lines.size(), tail.size());
    std::vector<std::string> last(console_.lines.end() - static_cast<long>(tail.size()),
                                  console_.lines.end());
    EXPECT_EQ(tail, last);
  }
  TempRoot root_;
  LinesConsole console_;
};

TEST_F(StartupTest, PackageRunLogsEveryStepAndCallsStartUIInside) {
  RegistryEngine engine;
  // The last argument of Init selects the source: 0 opens the file as a package, 1 as an action
  // log.
  ASSERT_EQ(0, engine.Init(package(kTemplate).c_str(), 0, 0));
  RecordingUI ui;
  // Neither start value is one the checks below accept, so they fail if onStart is never called.
  // RunInstallerUI sets the current dialog to 0 just before StartUI.
  int cur_dlg_inside = -5;
  size_t lines_at_start = 0;
  ui.onStart = [&]() {
    cur_dlg_inside = engine.GetCurDlg();
    lines_at_start = console_.lines.size();
    return 0;
  };
  EXPECT_EQ(0, engine.RunInstallerUI(&ui, &console_));
  EXPECT_EQ(kPackageLines, console_.lines);
  // Nine of the ten lines are out when StartUI runs; only "Ending installation UI" follows it.
  EXPECT_EQ(kPackageLines.size() - 1, lines_at_start);
  EXPECT_EQ((std::vector<std::string>{"IsGUIInstaller", "StartUI", "EndUI"}), ui.calls);
  EXPECT_EQ(0, cur_dlg_inside);
  EXPECT_FALSE(engine.GetPreviousInstall());
  // Legacy names are asked first, in template order, and the product's own name last. None is
  // installed here, so the flag checked above stays false.
  EXPECT_EQ((std::vector<std::string>{"Old Tool", "Older Tool", "Tool Suite"}), engine.asked);
  EXPECT_STREQ("DLGCOND", engine.ControlVarName(Installer::CV_DLG_CONDITION));
}

TEST_F(StartupTest, GraphicalRunReadsThemeAndErrorsAreReported) {
  RegistryEngine engine;
  ASSERT_EQ(0, engine.Init(package(kTemplate).c_str(), 0, 0));
  RecordingUI ui(1);
  ui.onStart = [] { return 3; };
  // The result of StartUI is passed on unchanged. The error line is written after EndUI, which
  // makes it the last one.
  EXPECT_EQ(3, engine.RunInstallerUI(&ui, &console_));
  EXPECT_EQ(1, console_.count("Getting GUI colour theme info"));
  EXPECT_EQ(1, console_.count("Initializing GUI colour theme"));
  EXPECT_EQ("ERROR: There were errors during the installation", console_.lines.back());
  EXPECT_EQ("1", var(engine, "GUI_INSTALL"));
}

// The tail shows where a run stopped. A missing product description adds no error line of its own
// to this console, so the name of the step is the last thing logged.
TEST_F(StartupTest, FailuresStopAtTheirStep) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> tail;
  } cases[] = {
      {"no template",
       {{"binary", "x"}},
       {"ERROR: Decompressing installation file",
        "ERROR: Cannot continue due to error(s). Exiting!"}},
      {"no product description",
       {{"install.xml", "<QuarnGroupInstallation><Dialogs/></QuarnGroupInstallation>"}},
       {"Parsing installation file", "Getting product description"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.lines.clear();
    std::string p = root_.file("f.bin");
    ASSERT_TRUE(engine_test::writePackage(p, c.files));
    LinuxInstaller engine(0, false, nullptr, nullptr);
    ASSERT_EQ(0, engine.Init(p.c_str(), 0, 0));
    RecordingUI ui;
    EXPECT_EQ(-1, engine.RunInstallerUI(&ui, &console_));
    expectLogEndsWith(c.tail);
    // StartUI is counted instead of expecting no calls at all, because IsGUIInstaller is asked
    // before the template is read.
    EXPECT_EQ(0, std::count(ui.calls.begin(), ui.calls.end(), "StartUI"));
  }
  // The null front-end is rejected before anything else is touched, so this engine needs no Init.
  LinuxInstaller engine(0, false, nullptr, nullptr);
  console_.lines.clear();
  EXPECT_EQ(-1, engine.RunInstallerUI(nullptr, &console_));
  EXPECT_EQ(std::vector<std::string>{"No installer UI handler specified"}, console_.lines);
}

TEST_F(StartupTest, ActionLogNamesTheTemplateOnItsFirstLine) {
  std::string xml = root_.write("install copy.xml", kTemplate);
  // The blanks, tab and line end after the path must be trimmed, while the blank inside "install
  // copy.xml" must survive. Only trailing white space may go, or the template would not be found.
  std::string log = root_.write("install.log", xml + "  \t\r\n/backup.dat\r\nNUMVARS\t0\r\n");
  RegistryEngine engine;
  // Registered so that a registry check, if one were made, would find a previous installation and
  // the expectations below would fail.
  engine.installed.insert("Tool Suite");
  ASSERT_EQ(0, engine.Init(log.c_str(), 0, 1));
  RecordingUI ui;
  EXPECT_EQ(0, engine.RunInstallerUI(&ui, &console_));
  std::vector<std::string> expected = {"Reading installation file name from action log",
                                       "Reading previous installation variables",
                                       "Reading installation file"};
  // Skips the decompressing line: the template is read from disk here, and from parsing onwards
  // both kinds of run log the same steps.
  expected.insert(expected.end(), kPackageLines.begin() + 1, kPackageLines.end());
  EXPECT_EQ(expected, console_.lines);
  EXPECT_TRUE(engine.asked.empty());  // no registry check in an uninstall
  EXPECT_FALSE(engine.GetPreviousInstall());
  EXPECT_EQ(0, engine.CheckPreviousInstallation(&ui, 1));
}

// An empty log passes Init and fails only when its first line is read. In the second case the
// variables are read before the template is opened, and errors from that are logged but not fatal,
// so the expected tail starts after that step.
TEST_F(StartupTest, ActionLogFailures) {
  struct Case {
    const char* log;
    std::vector<std::string> tail;
  } cases[] = {
      {"", {"Reading installation file name from action log",
            "ERROR: Could not obtain installation file from action log. Exiting!"}},
      {"/nonexistent/install.xml\r\n",
       {"Reading installation file", "ERROR: Failed reading installation file",
        "ERROR: Cannot continue due to error(s). Exiting!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    console_.lines.clear();
    std::string log = root_.write("bad.log", c.log);
    LinuxInstaller engine(0, false, nullptr, nullptr);
    ASSERT_EQ(0, engine.Init(log.c_str(), 0, 1));
    RecordingUI ui;
    EXPECT_EQ(-1, engine.RunInstallerUI(&ui, &console_));
    expectLogEndsWith(c.tail);
  }
}

TEST_F(StartupTest, LegacyApplicationCountsAsPreviousInstallation) {
  RegistryEngine engine;
  // Only the second legacy name is installed. The product name asked after it is not, and that
  // later "no" must not clear the earlier hit.
  engine.installed.insert("Older Tool");
  ASSERT_EQ(0, engine.Init(package(kTemplate).c_str(), 0, 0));
  RecordingUI ui;
  EXPECT_EQ(0, engine.RunInstallerUI(&ui, &console_));
  EXPECT_TRUE(engine.GetPreviousInstall());
  // Set even though no old log could be read: RunInstallerUI sets the variable both before and
  // after that attempt.
  EXPECT_EQ("1", var(engine, "SHOULD"));
  EXPECT_EQ("1", var(engine, "PREV"));
  // The installs registry holds no action log for it: logged, not fatal.
  EXPECT_EQ(1, console_.count("Initializing previous install's variable values from log"));
  EXPECT_EQ(1, console_.count("ERROR: Unable to open app installations collection file"));
  EXPECT_EQ("Ending installation UI", console_.lines.back());
}

TEST_F(StartupTest, PreviousInstallationAndItsValuesComeFromTheInstallsRegistry) {
  const std::string log = root_.write(
      "old.log",
      "/opt/tool/install.xml\r\nb\r\nNUMVARS\t2\r\nVAR\tOLD_CHOICE\tkept\r\nVAR\tSHOULD\t0\r\n");
  // The uninstall command is the only argument that carries the path of the old log, so the engine
  // has to take it from the -log option.
  ASSERT_TRUE(installations_install("Tool Suite", "/opt",
                                    ("/opt/tool/uninstall/x -log=\"" + log + "\"").c_str(),
                                    nullptr));
  // Uses the plain engine, not RegistryEngine, so that IsInstalled really reads the registry
  // written above.
  LinuxInstaller engine(0, false, nullptr, nullptr);
  ASSERT_EQ(0, engine.Init(package(kTemplate).c_str(), 0, 0));
  RecordingUI ui;
  EXPECT_EQ(0, engine.RunInstallerUI(&ui, &console_));
  EXPECT_TRUE(engine.GetPreviousInstall());
  EXPECT_EQ("1", var(engine, "PREV"));
  // What ShouldUninstall was during the old installation is not taken over.
  EXPECT_EQ("1", var(engine, "SHOULD"));
  // Shows that the old log was really read; SHOULD alone would be "1" without it.
  EXPECT_EQ("kept", var(engine, "OLD_CHOICE"));
  EXPECT_EQ(0, console_.count("ERROR"));
}

TEST(StartupParts, ControlVariableNamesAndExcludedVariables) {
  RegistryEngine engine;
  LinesConsole console;
  // These warnings go through the engine's own log console, which nobody lends when a step is
  // called directly.
  engine.SetLogConsole(&console);
  ASSERT_EQ(0, engine.Template().ParseText(
                   "<QuarnGroupInstallation><InstallerControlVariables>"
                   "<PreviousInstallation>PREV</PreviousInstallation>"
                   "<ShouldUninstall></ShouldUninstall>"
                   "<CustomizeSettings>" + std::string(250, 'c') + "</CustomizeSettings>"
                   "</InstallerControlVariables></QuarnGroupInstallation>"));
  EXPECT_EQ(0, engine.ExtractControlVariableNames());
  EXPECT_STREQ("PREV", engine.ControlVarName(Installer::CV_PREVIOUS_INSTALLATION));
  EXPECT_STREQ("", engine.ControlVarName(Installer::CV_SHOULD_UNINSTALL));
  // The name of 250 characters is cut to 199, which leaves room for the terminating zero.
  EXPECT_EQ(199u, std::strlen(engine.ControlVarName(Installer::CV_CUSTOMIZE_SETTINGS)));
  EXPECT_EQ(1, console.count("Missing tag data for variable specifier in the installation "
                             "template. (tag ShouldUninstall)"));
  EXPECT_EQ(1, console.count("Missing control variable specifier in the installation "
                             "template. (tag DlgCondition)"));
  // Seven slots less the three present in the template leave four. The empty ShouldUninstall is
  // present, so it gets the other message and is not counted here.
  EXPECT_EQ(4, console.count("WARNING: Missing control variable specifier"));

  LinuxInstaller none(0, false, nullptr, nullptr);
  ASSERT_EQ(0, none.Template().ParseText("<QuarnGroupInstallation/>"));
  // A missing section gives 1, which RunInstallerUI turns into a warning and not a stop.
  EXPECT_EQ(1, none.ExtractControlVariableNames());

  RegistryEngine full;
  ASSERT_EQ(0, full.Template().ParseText(kTemplate));
  // Has to come before InitExcludeVars, which copies the control variable names at the time of its
  // call.
  full.ExtractControlVariableNames();
  full.addValidationFields();
  full.InitExcludeVars();
  // Bit 1 stands for the log and bit 2 for the configuration, so 'log;config' gives 1 | 2 = 3. An
  // unknown word or an empty attribute gives an entry with mask 0, while a missing attribute means
  // 3. SHOULD is the one control variable that is not entered.
  struct Case {
    const char* name;
    int mask;  // -1: not in the table
  } cases[] = {{"PREV", 2}, {"DETAILS", 3},  {"IERR", 2},     {"UERR", 2},
               {"CUSTOMIZE", 3}, {"DLGCOND", 3}, {"SHOULD", -1},
               {"VALID_TOP", 3}, {"VALID_SUB", 3},
               {"V_LOG", 1}, {"V_CONFIG", 2}, {"V_BOTH", 3}, {"V_ALL", 3},
               {"V_OTHER", 0}, {"V_EMPTY", 0}, {"V_NOATTR", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Installer::ExcludedVars* entry = full.FindExcludedVar(c.name);
    if (c.mask < 0) {
      EXPECT_EQ(nullptr, entry);
    } else {
      ASSERT_NE(nullptr, entry);
      EXPECT_EQ(static_cast<uint32_t>(c.mask), entry->mask);
    }
  }
  // Six control variables, two validation variables and seven named in the template. The eighth
  // Variable element has no text and is skipped, as is the field without a validation variable.
  EXPECT_EQ(6 + 2 + 7, full.GetExcludedVars().Count());
  EXPECT_EQ("1", var(full, "VALID_TOP"));
  EXPECT_EQ("1", var(full, "VALID_SUB"));
}

TEST(StartupParts, PreviousInstallationCheckRules) {
  RegistryEngine engine;
  ASSERT_EQ(0, engine.Template().ParseText(kTemplate));
  engine.ExtractControlVariableNames();
  RecordingUI ui;
  EXPECT_EQ(0, engine.CheckPreviousInstallation(&ui, 0));
  engine.installed.insert("Tool Suite");
  // The check may be repeated: each call asks the registry again and replaces the earlier finding.
  EXPECT_EQ(1, engine.CheckPreviousInstallation(&ui, 0));
  EXPECT_TRUE(engine.GetPreviousInstall());
  EXPECT_EQ("1", var(engine, "PREV"));

  RegistryEngine nameless;
  ASSERT_EQ(0, nameless.Template().ParseText(
                   "<QuarnGroupInstallation><ProductDesc><LegacyApplication>L</LegacyApplication>"
                   "</ProductDesc></QuarnGroupInstallation>"));
  nameless.installed.insert("L");
  // Without a product name the result is -1, yet the legacy hit is stored first. Callers must
  // therefore look at the flag, as RunInstallerUI does, and not take -1 for "nothing found".
  EXPECT_EQ(-1, nameless.CheckPreviousInstallation(&ui, 0));
  EXPECT_TRUE(nameless.GetPreviousInstall());
}

TEST_F(StartupTest, FifoInPlaceOfTheLogOrTheTemplateIsRefused) {
  // Opening a FIFO for reading waits for a writer: the engine must refuse
  // it instead of hanging.
  const std::string fifo = root_.file("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  LinuxInstaller on_fifo(0, false, nullptr, nullptr);
  EXPECT_EQ(-1, on_fifo.Init(fifo.c_str(), 0, 1));
  EXPECT_EQ(-2, on_fifo.Init(fifo.c_str(), 0, 0));  // as a package: cannot be opened

  std::string log = root_.write("fifo.log", fifo + "\r\n");
  LinuxInstaller engine(0, false, nullptr, nullptr);
  // The log itself is a regular file, so Init accepts it; the FIFO is met only when the template
  // named on its first line is opened.
  ASSERT_EQ(0, engine.Init(log.c_str(), 0, 1));
  RecordingUI ui;
  EXPECT_EQ(-1, engine.RunInstallerUI(&ui, &console_));
  expectLogEndsWith({"Reading installation file", "ERROR: Failed reading installation file",
                     "ERROR: Cannot continue due to error(s). Exiting!"});
}

TEST_F(StartupTest, StartupConsoleIsLentOnlyForTheCall) {
  // Held by pointer so that it can be freed below while the engine is still alive.
  auto startup_console = std::make_unique<LinesConsole>();
  RegistryEngine engine;
  ASSERT_EQ(0, engine.Init(package(kTemplate).c_str(), 0, 0));
  RecordingUI ui;
  char buf[64];
  ui.onStart = [&] {
    // Inside the wizard the engine's warnings reach the start-up console.
    engine.ExpandString("[UNSET_INSIDE]", buf, sizeof(buf));
    return 0;
  };
  EXPECT_EQ(0, engine.RunInstallerUI(&ui, startup_console.get()));
  EXPECT_EQ(1, startup_console->count("[UNSET_INSIDE]"));
  EXPECT_EQ(nullptr, engine.GetLogConsole());
  // The front-end may free its start-up console now; later warnings must
  // not reach it (under the sanitizers this was a use after free).
  const size_t lines = startup_console->lines.size();
  engine.ExpandString("[UNSET_AFTER]", buf, sizeof(buf));
  EXPECT_EQ(lines, startup_console->lines.size());
  startup_console.reset();
  engine.ExpandString("[UNSET_AFTER_FREE]", buf, sizeof(buf));

  // A console the front-end attached itself stays attached.
  LinesConsole own;
  RegistryEngine attached;
  // Attached before the run, so the engine's log member is not empty: nothing is lent and nothing
  // is cleared at the end. The other console still gets the start-up steps.
  attached.SetLogConsole(&own);
  ASSERT_EQ(0, attached.Init(package(kTemplate).c_str(), 0, 0));
  RecordingUI quiet;
  LinesConsole other;
  EXPECT_EQ(0, attached.RunInstallerUI(&quiet, &other));
  EXPECT_EQ(&own, attached.GetLogConsole());
}

TEST(StartupParts, ControlAndExcludeSectionsMatchTagsIgnoringCase) {
  RegistryEngine engine;
  LinesConsole console;
  engine.SetLogConsole(&console);
  ASSERT_EQ(0, engine.Template().ParseText(
                   "<QuarnGroupInstallation><installercontrolvariables>"
                   "<previousinstallation>PREV</previousinstallation>"
                   "<SHOULDUNINSTALL>SHOULD</SHOULDUNINSTALL>"
                   "<customizeSettings>CUST</customizeSettings>"
                   "<progressdetails>DET</progressdetails><installerror>IERR</installerror>"
                   "<uninstallERROR>UERR</uninstallERROR><dlgcondition>DLGC</dlgcondition>"
                   "</installercontrolvariables>"
                   "<INSTALLEREXCLUDEVARIABLES><variable excludefrom='LOG'>V_LOG</variable>"
                   "</INSTALLEREXCLUDEVARIABLES></QuarnGroupInstallation>"));
  EXPECT_EQ(0, engine.ExtractControlVariableNames());
  // No warning at all means that each slot found its tag and that the tag had text.
  EXPECT_EQ(0, console.count("WARNING"));
  // Must follow the order of the ControlVar values, since the loop below uses the index as the
  // slot.
  const char* expected[Installer::CV_COUNT] = {"PREV", "SHOULD", "CUST", "DET",
                                               "IERR", "UERR",   "DLGC"};
  for (int slot = 0; slot < Installer::CV_COUNT; ++slot)
    EXPECT_STREQ(expected[slot], engine.ControlVarName(static_cast<Installer::ControlVar>(slot)));
  engine.InitExcludeVars();
  const Installer::ExcludedVars* entry = engine.FindExcludedVar("V_LOG");
  ASSERT_NE(nullptr, entry);
  // Also proves that the attribute name is matched without regard to case: had 'excludefrom' been
  // missed, the mask would be the default 3.
  EXPECT_EQ(1u, entry->mask);
}

}  // namespace
