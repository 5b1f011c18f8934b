// Installs the SDK into a temporary prefix, builds a front-end outside the
// tree against it (plain g++, and a fresh CMake project through
// find_package), packs products and launcher packages with the installed
// tolva-pack and launcher image, and runs them: the installed files must be
// enough on their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "install_test_support.h"
#include "out_of_tree_test_support.h"

using engine_test::TempRoot;
using out_of_tree::linesOf;
using out_of_tree::runCommand;

namespace {

// The numbers in this template come back in the test output: versions 1, 2 and 3 print as "VERSION
// 1.2.3", and STDROOT with the Dest gives "DEST /opt/sample/doc/licence.txt". The file path is
// relative, so the text has to sit in a doc folder next to the folder that holds the template. The
// alias 'licence' is the name the sample front-end asks for, so the two must change together.
const char kTemplate[] =
    "<QuarnGroupInstallation>\n"
    " <ProductDesc><Fullname>Sample App</Fullname><MajorVersion>1</MajorVersion>"
    "<MinorVersion>2</MinorVersion><MinestVersion>3</MinestVersion></ProductDesc>\n"
    " <InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
    "<ShouldUninstall>SHOULD</ShouldUninstall><CustomizeSettings>CUSTOMIZE</CustomizeSettings>"
    "<ProgressDetails>DETAILS</ProgressDetails><InstallError>IERR</InstallError>"
    "<UninstallError>UERR</UninstallError><DlgCondition>DLGCOND</DlgCondition>"
    "</InstallerControlVariables>\n"
    " <Installation><DefValues>"
    "<Value Name='STDROOT' DataType='value'>/opt/sample</Value>"
    "<Value Name='MODE' DataType='value'>default</Value>"
    "</DefValues></Installation>\n"
    " <ColourTheme><DialogBackground>0x112233</DialogBackground>"
    "<ActiveText>0x445566</ActiveText></ColourTheme>\n"
    " <Dialogs><Welcome><Text Name='hello' x='1' y='2'>Hi</Text>"
    "<Button Name='Next' x='1' y='1'>Next</Button></Welcome></Dialogs>\n"
    " <FileSet Name='main'><FN Dest='[STDROOT]/doc' Alias='licence'>../doc/licence.txt</FN>"
    "</FileSet>\n"
    "</QuarnGroupInstallation>\n";

// The launcher description of a package whose only front-end is the
// sample one, carrying the product package.
const char kLauncherDescription[] =
    "<QuarnGroupInstallation><FileSet>\n"
    "<FN Alias=\"installer_console\" Dest=\"install_files/console\" Executable=\"1\">"
    "console/installer.bin</FN>\n"
    "<FN Alias=\"binary\" Dest=\"install_files/binary\">product.bin</FN>\n"
    "</FileSet></QuarnGroupInstallation>\n";

// Compares whole lines, not substrings: "RESULT 0" does not match a line that merely begins with
// it. An empty list gives false, so a front-end that prints nothing fails the check.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Holds one temporary root and one SDK installed below it, shared by the tests of a suite. Tests
// therefore write into the same folder and need file names that do not clash, such as "fe",
// "cmake_src" and "install_fe". WizardWalk inherits the static set-up, so its suite gets a new
// root and a new installation of its own.
class OutOfTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // In a sanitized build nothing is created and both pointers stay null. That is harmless only
    // because SetUp skips before it uses them and deleting a null pointer does nothing.
    if (out_of_tree::kSanitizedBuild) return;
    root_ = new TempRoot();
    sdk_ = new out_of_tree::InstalledSdk(root_->file("prefix"));
    // The two folders have to be siblings, because the template in src names its file as
    // ../doc/licence.txt.
    runCommand("mkdir -p '" + root_->file("src") + "' '" + root_->file("doc") + "'");
    root_->write("src/install.xml", kTemplate);
    // The text is 12 bytes long, which is the size expected later in "PACKED licence 12" and
    // "ALIAS 12 Licence text". Changing it means changing those lines too.
    root_->write("doc/licence.txt", "Licence text");
    root_->write("src/launcher.xml", kLauncherDescription);
  }
  static void TearDownTestSuite() {
    // The SDK goes first because its prefix lies inside the temporary root. The pointers are then
    // reset, since the same two statics are filled again when the derived fixture's suite starts.
    delete sdk_;
    sdk_ = nullptr;
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    // The skip returns from SetUp at once and keeps the test body from running, so the null sdk_
    // of a sanitized build is not dereferenced on the next line.
    if (out_of_tree::kSanitizedBuild) GTEST_SKIP() << out_of_tree::kSanitizedSkip;
    // A failed installation is a fatal failure here, so each test stops before its body and shows
    // the installer's output instead of a chain of missing files.
    ASSERT_EQ(0, sdk_->status()) << sdk_->output();
  }

  static std::string installed(const char* dir, const std::string& name) {
    return sdk_->path(dir, name);
  }
  // The installed packaging tool, run with args; its exit status.
  static int pack(const std::string& args) {
    std::string out;
    int status =
        runCommand("'" + installed(TOLVA_INSTALL_BINDIR, "tolva-pack") + "' " + args, &out);
    // The failure is recorded here with the tool's output, but the test goes on. A caller that
    // cannot continue without the package must also assert on the returned status; productPackage
    // does not, and just returns the path.
    EXPECT_EQ(0, status) << out;
    return status;
  }
  // Packs the template and the file it names, as a product's maker would.
  static std::string productPackage() {
    // The path is the same on every call, so a later call packs over the earlier package. Callers
    // get equal content because the template and the licence text are written once per suite.
    std::string pkg = root_->file("product.bin");
    pack("-o '" + pkg + "' --template '" + root_->file("src/install.xml") + "'");
    return pkg;
  }

  // Runs the front-end on the product package and returns its output lines.
  std::vector<std::string> runFrontend(const std::string& exe, const std::string& mode,
                                       const std::string& config) {
    // The package is made anew for each run, so callers need no packing step of their own. An
    // empty config adds no third argument at all; the front-end then sets no configuration file
    // and MODE keeps the template's value.
    std::string pkg = productPackage();
    std::string out;
    // The sample front-end exits with 2 when it gets no package and 3 when Init fails, so a zero
    // status means it got as far as running the engine. The start-up result itself is not in the
    // status; it has to be read from the "RESULT" line.
    EXPECT_EQ(0, runCommand("'" + exe + "' '" + pkg + "' " + mode +
                                (config.empty() ? "" : " '" + config + "'"),
                            &out));
    return linesOf(out);
  }

  // Static because SetUpTestSuite runs before any test object exists. Both are owned by the
  // fixture and valid only between SetUpTestSuite and TearDownTestSuite.
  static TempRoot* root_;
  static out_of_tree::InstalledSdk* sdk_;
};

TempRoot* OutOfTree::root_ = nullptr;
out_of_tree::InstalledSdk* OutOfTree::sdk_ = nullptr;

// Both the plain compiler test and the CMake project build this same source, so they differ only
// in how they find the installed headers and library.
const std::string kFrontendSource = out_of_tree::frontendSource("sample_frontend.cpp");

TEST_F(OutOfTree, InstallLayoutFollowsTheGnuDirectories) {
  // The trailing slash matters: header names are appended directly to this string below.
  const std::string include = installed(TOLVA_INSTALL_INCLUDEDIR, "tolva/");
  for (const char* header : {"LinuxInstaller.h", "Installer.h", "InstallerUI.h",
                             "packed_file_info.h", "tolva_version.h"}) {
    SCOPED_TRACE(header);
    EXPECT_EQ(0, access((include + header).c_str(), R_OK));
  }
  EXPECT_EQ(0, access(installed(TOLVA_INSTALL_LIBDIR, "libtolva-engine.a").c_str(), R_OK));
  EXPECT_EQ(0, access(installed(TOLVA_INSTALL_LIBDIR, "cmake/tolva/tolvaConfig.cmake").c_str(),
                      R_OK));
  // Programs are checked for execute permission, whereas the headers, the archive and the CMake
  // file only have to be readable. A tool installed without its mode bits fails here rather than
  // in a later packing step.
  EXPECT_EQ(0, access(installed(TOLVA_INSTALL_BINDIR, "tolva-pack").c_str(), X_OK));
  EXPECT_EQ(0, access(installed(TOLVA_INSTALL_LIBEXECDIR, "tolva/tolva-launcher").c_str(), X_OK));
  // Nothing lands flat in include/ any more.
  EXPECT_NE(0, access(installed(TOLVA_INSTALL_INCLUDEDIR, "Installer.h").c_str(), F_OK));
}

// Runs the same executable three ways: in console mode with a configuration file, in gui mode
// without one, and from inside a launcher package. Only the first run is compared line by line;
// the others check the lines that differ or that show the run reached its end.
TEST_F(OutOfTree, PlainCompilerFrontEndSeesTheWholeRun) {
  std::string exe = root_->file("fe");
  std::string out;
  ASSERT_EQ(0, sdk_->buildFrontend(kFrontendSource, exe, &out, /*fatal_warnings=*/false)) << out;
  // Overrides one default only. MODE changes from "default" to "configured", which makes the
  // front-end's first condition true, while STDROOT keeps the value from the template.
  std::string config = root_->write("config.xml",
                                    "<DefValues><Value Name='MODE' DataType='value'>configured"
                                    "</Value></DefValues>\n");
  std::vector<std::string> console = runFrontend(exe, "console", config);
  // The order is part of the check. "PACKED" precedes the start-up log because the front-end lists
  // the packed files right after Init, before it runs the engine. In "COND 1 0" the first digit
  // tests MODE against 'configured' and the second tests GUI_INSTALL against 1. The colours print
  // as ffffffff because a console run does not load the theme, as the absence of the theme log
  // lines shows.
  std::vector<std::string> expected = {
      std::string("SDK ") + TOLVA_PROJECT_VERSION + " 1",
      "PACKED licence 12",
      "LOG Decompressing installation file",
      "LOG Parsing installation file",
      "LOG Getting product description",
      "LOG Getting file sets",
      "LOG Getting UI dialogs",
      "LOG Getting control variables names",
      "LOG Checking for previous installations",
      "LOG Initializing default values",
      "LOG Starting installation UI",
      "STARTUI",
      "NAME Sample App",
      "VERSION 1.2.3",
      "DIALOGS 1",
      "DIALOG Welcome controls=1 buttons=1 bkg=ffffffff",
      "CONTROL hello fg=ffffffff",
      "VAR STDROOT /opt/sample",
      "VAR MODE configured",
      "COND 1 0",
      "ALIAS 12 Licence text",
      "DEST /opt/sample/doc/licence.txt",
      "LOG Ending installation UI",
      "ENDUI",
      "RESULT 0"};
  EXPECT_EQ(expected, console);

  // With no configuration file and in gui mode both conditions swap, giving "COND 0 1", and the
  // theme is read.
  std::vector<std::string> gui = runFrontend(exe, "gui", "");
  EXPECT_TRUE(contains(gui, "LOG Getting GUI colour theme info"));
  EXPECT_TRUE(contains(gui, "LOG Initializing GUI colour theme"));
  // The theme's colours come out with their first and last bytes exchanged: 0x112233 in the
  // template is reported as 332211, and 0x445566 for the text as 665544.
  EXPECT_TRUE(contains(gui, "DIALOG Welcome controls=1 buttons=1 bkg=332211"));
  EXPECT_TRUE(contains(gui, "CONTROL hello fg=665544"));
  EXPECT_TRUE(contains(gui, "VAR MODE default"));
  EXPECT_TRUE(contains(gui, "COND 0 1"));
  EXPECT_TRUE(contains(gui, "RESULT 0"));

  // The installed tolva-pack finds the installed launcher image on its own.
  std::string setup = root_->file("setup-default.run");
  // The names before the equals signs must match what the launcher expects: installer_console and
  // binary are the aliases in the launcher description, and install.xml carries the description
  // itself. The product is packed while this argument string is being built, so it exists before
  // the outer pack starts.
  ASSERT_EQ(0, pack("-o '" + setup + "' --default-launcher install.xml='" +
                    root_->file("src/launcher.xml") + "' installer_console='" + exe +
                    "' binary='" + productPackage() + "'"));
  // The front-end takes "console" as its mode only if the package reaches it through -bin=, since
  // otherwise the first plain argument would be read as the package. Its argument loop ignores
  // -quiet, as it does other options it does not know.
  ASSERT_EQ(0, runCommand("'" + setup + "' -quiet console", &out)) << out;
  std::vector<std::string> lines = linesOf(out);
  EXPECT_TRUE(contains(lines, "NAME Sample App")) << out;
  EXPECT_TRUE(contains(lines, "RESULT 0")) << out;
}

// ---- a scripted walk through a typical wizard ----

// Terms, parameters, customised settings, then an install dialog whose
// sub-dialogs remove the old version, copy, report an error, revert and
// register; then finish, post-install and bad finish. The copy page's Start
// trigger fails the installation when FAIL is 1, as a failed copy would.
const char kFlowTemplate[] =
    "<QuarnGroupInstallation>\n"
    " <ProductDesc><Fullname>Flow App</Fullname><MajorVersion>1</MajorVersion></ProductDesc>\n"
    " <InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
    "<ShouldUninstall>SHOULD</ShouldUninstall><CustomizeSettings>CUSTOMIZE</CustomizeSettings>"
    "<ProgressDetails>DETAILS</ProgressDetails><InstallError>IERR</InstallError>"
    "<UninstallError>UERR</UninstallError><DlgCondition>DLGCOND</DlgCondition>"
    "</InstallerControlVariables>\n"
    " <Installation><DefValues>"
    "<Value Name='CUSTOMIZE' DataType='value'>0</Value>"
    "<Value Name='SHOULD' DataType='value'>0</Value>"
    "<Value Name='IERR' DataType='value'>0</Value>"
    "<Value Name='FAIL' DataType='value'>0</Value>"
    "</DefValues>"
    // The product's records go beside the walk's temporary folder.
    "<Uninstall><UninstallCmd>[$TMPDIR]/../app/uninstall/setup</UninstallCmd>"
    "<InstallLogFile>[$TMPDIR]/../app/install.log</InstallLogFile>"
    "<InstallBackupFile>[$TMPDIR]/../app/backup.dat</InstallBackupFile></Uninstall>"
    "</Installation>\n"
    " <Dialogs>\n"
    "  <Terms><Button Name='Next' x='1' y='1'>Accept</Button>"
    "<Button Name='Cancel' x='2' y='1'>Cancel</Button></Terms>\n"
    "  <Parameters><Button Name='Next' x='1' y='1'>Next</Button>"
    "<Button Name='Back' x='2' y='1'>Back</Button>"
    "<Button Name='Customize' x='3' y='1'>Customize</Button></Parameters>\n"
    "  <Settings Condition='[CUSTOMIZE]==1'><Button Name='Next' x='1' y='1'>Next</Button></Settings>\n"
    "  <Install Special='HasSubDialogs'><TaskList>"
    "<Uninstall CurrentLabel='Removing old version' FinishLabel='Old version removed'/>"
    "<CopyProgress CurrentLabel='Copying' FinishLabel='Copied'/>"
    "<Error CurrentLabel='Failed'/>"
    "<RevertInstallation CurrentLabel='Reverting' UnreachedLabel='Revert'/>"
    "<RegisterApplication CurrentLabel='Registering'/></TaskList><SubDialogs>"
    "<Uninstall Special='AutoNext' Condition='[SHOULD]==1'><Button Name='Next' x='1' y='1'>N</Button></Uninstall>"
    "<CopyProgress Special='AutoNext' Retain='Files'>"
    "<Trigger EvaluateOn='Start' Variable='IERR' Value='1' Condition='[FAIL]==1'/>"
    "<Button Name='Next' x='1' y='1'>N</Button></CopyProgress>"
    "<Error Condition='[IERR]==1'><Button Name='Next' x='1' y='1'>N</Button></Error>"
    "<RevertInstallation Special='AutoNext' Condition='[IERR]==1'><Button Name='Next' x='1' y='1'>N</Button></RevertInstallation>"
    "<RegisterApplication Special='AutoNext' Condition='[IERR]==0'><Button Name='Next' x='1' y='1'>N</Button></RegisterApplication>"
    "</SubDialogs></Install>\n"
    "  <Finish Condition='[IERR]==0'><Button Name='Next' x='1' y='1'>Next</Button></Finish>\n"
    "  <PostInstall Condition='[IERR]==0' Special='Finish'><Button Name='Next' x='1' y='1'>Done</Button></PostInstall>\n"
    "  <BadFinish Condition='[IERR]==1' Special='BadFinish'><Button Name='Next' x='1' y='1'>Close</Button></BadFinish>\n"
    " </Dialogs>\n"
    "</QuarnGroupInstallation>\n";

// Builds the scripted front-end and a package of the flow template, then lets a test replay a list
// of wizard commands. Page numbers follow the template's order: Terms 0, Parameters 1, Settings 2,
// Install 3, Finish 4, PostInstall 5, BadFinish 6. Inside Install the sub-dialogs are Uninstall 0,
// CopyProgress 1, Error 2, RevertInstallation 3 and RegisterApplication 4; -1 stands for no
// sub-dialog. Inserting a page shifts the numbers in the expected lines.
class WizardWalk : public OutOfTree {
 protected:
  void SetUp() override {
    OutOfTree::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function. Without this
    // check the code below would go on and, in a sanitized build, use a null root_ and sdk_.
    if (IsSkipped() || HasFatalFailure()) return;
    exe_ = root_->file("wizard_fe");
    std::string out;
    ASSERT_EQ(0,
              sdk_->buildFrontend(out_of_tree::frontendSource("wizard_frontend.cpp"), exe_, &out))
        << out;
    // The walk's system files (installs registry, profiles) and temporary
    // files stay in the test's own folder; each walk starts with none, so
    // an earlier walk's registration is not a previous installation.
    runCommand("rm -rf '" + root_->file("flow/sysroot") + "' '" + root_->file("flow/app") + "'");
    // Runs after the removal so that sysroot and app exist but are empty. The app folder must be a
    // sibling of tmp, because the template places its log, backup and uninstall command at
    // [$TMPDIR]/../app.
    runCommand("mkdir -p '" + root_->file("flow") + "' '" + root_->file("flow/sysroot/var/log") +
               "' '" + root_->file("flow/tmp") + "' '" + root_->file("flow/app") + "'");
    root_->write("flow/install.xml", kFlowTemplate);
    pkg_ = root_->file("flow.pkg");
    ASSERT_EQ(0, out_of_tree::packTemplate(pkg_, root_->file("flow/install.xml"), &out)) << out;
  }
  // The front-end's lines from the first page on, without the start-up
  // log; with prefixes given, only the lines starting with one of them.
  std::vector<std::string> walk(const std::string& script,
                                const std::vector<std::string>& prefixes = {}) {
    std::string out;
    // The script is passed unquoted on purpose of splitting: the shell turns "set SHOULD 1" into
    // three arguments, so labels and values cannot contain spaces. TMPDIR decides where the
    // template's records land. A zero status is expected even for a failing installation, since
    // the front-end returns 0 after the run and reports failure as "RESULT 1".
    EXPECT_EQ(0, runCommand("TMPDIR='" + root_->file("flow/tmp") + "' '" + exe_ + "' '" + pkg_ +
                                "' -sysroot='" + root_->file("flow/sysroot") + "' " + script,
                            &out));
    std::vector<std::string> lines;
    bool started = false;
    for (const std::string& line : linesOf(out)) {
      // Once set, the flag stays set. The line that sets it is dropped by the next test, so the
      // first line returned is the first one printed after the wizard starts.
      started = started || line.rfind("LOG Starting installation UI", 0) == 0;
      if (!started || line.rfind("LOG Starting", 0) == 0 || line.rfind("LOG Ending", 0) == 0) {
        continue;
      }
      // Without prefixes every remaining line is kept. Otherwise one match is enough; rfind with
      // position 0 looks only at the start of the line, so it works as a starts-with test.
      bool keep = prefixes.empty();
      for (const std::string& p : prefixes) keep = keep || line.rfind(p, 0) == 0;
      if (!keep) continue;
      // The test's folder differs from run to run.
      std::string shown = line;
      // Replaces every occurrence, not just the first. The loop ends because the marker put in
      // does not itself contain the folder's path.
      for (size_t at; (at = shown.find(root_->path())) != std::string::npos;) {
        shown.replace(at, root_->path().size(), "<root>");
      }
      lines.push_back(shown);
    }
    return lines;
  }

  // Set by SetUp and read by walk. The names are the same for every test, so the front-end and the
  // package are rebuilt over the previous ones.
  std::string exe_;
  std::string pkg_;
};

// Checks the full callback sequence. A page change reads as: end the old page, clear tasks and
// sub-controls, begin the new page, set it, log it, show it. The number after a TASK label is its
// status: 1 goes with the current label ('Copying') and 2 with the finish label ('Copied').
TEST_F(WizardWalk, SuccessfulInstallSeesEveryCallbackInOrder) {
  std::vector<std::string> expected = {
      "CB NEndDialog 0", "CB ClearTasks", "CB ClearSubCtrls", "CB NBeginDialog 0", "CB SetDlg 0",
      "LOG Setting dialog \"Terms\" (0, -1)", "SHOW Terms 0 -1",
      "STATE start at 0 -1 cancel=0 finish=0 error=0 IERR=0",
      // Accept: parameters.
      "CB NEndDialog 0", "CB ClearTasks", "CB ClearSubCtrls", "CB NBeginDialog 1", "CB SetDlg 1",
      "LOG Setting dialog \"Parameters\" (1, -1)", "SHOW Parameters 1 -1",
      "STATE button at 1 -1 cancel=0 finish=0 error=0 IERR=0",
      // Back to the terms and forward again.
      "CB NEndDialog 1", "CB ClearTasks", "CB ClearSubCtrls", "CB NBeginDialog 0", "CB SetDlg 0",
      "LOG Setting dialog \"Terms\" (0, -1)", "SHOW Terms 0 -1",
      "STATE button at 0 -1 cancel=0 finish=0 error=0 IERR=0",
      "CB NEndDialog 0", "CB ClearTasks", "CB ClearSubCtrls", "CB NBeginDialog 1", "CB SetDlg 1",
      "LOG Setting dialog \"Parameters\" (1, -1)", "SHOW Parameters 1 -1",
      "RESULT next 0",
      "STATE next at 1 -1 cancel=0 finish=0 error=0 IERR=0",
      // Next with CUSTOMIZE 0 and no previous installation: the settings
      // and the removal are skipped, the copy runs inside its bracket and
      // passes on by itself, the registration is never shown, and the call
      // ends on the finish page.
      "CB NEndDialog 1", "CB ClearTasks", "CB ClearSubCtrls", "CB NBeginDialog 3", "CB SetDlg 3",
      "LOG Setting dialog \"Install\" (3, -1)", "SHOW Install 3 -1",
      "CB NEndSubDialog 3 -1", "TASK CopyProgress 'Copying' 1", "CB NBeginSubDialog 3 1",
      "CB SetSubDlg 3 1", "LOG Setting dialog \"CopyProgress\" (3, 1)", "SHOW CopyProgress 3 1",
      "CB UpdateValidation 3 1", "CB List (null) +",
      "LOG Running Files for installation tag: <AdditionalInstall>", "CB List (null) +",
      "CB UpdateValidation 3 1",
      "TASK CopyProgress 'Copied' 2", "CB RetainSubCtrl Files", "CB NEndSubDialog 3 1",
      "TASK RegisterApplication 'Registering' 1", "CB NBeginSubDialog 3 4", "CB SetSubDlg 3 4",
      "LOG Setting dialog \"RegisterApplication\" (3, 4)",
      // The first registration finds no old entry to remove, and says
      // nothing about it.
      "CB NEndDialog 3", "CB ClearTasks", "CB ClearSubCtrls", "CB NBeginDialog 4", "CB SetDlg 4",
      "LOG Setting dialog \"Finish\" (4, -1)", "SHOW Finish 4 -1",
      "RESULT next 0",
      "STATE next at 4 -1 cancel=0 finish=0 error=0 IERR=0",
      // The post-install step runs, then its page shows; having succeeded
      // it moves on by one page, which on a Finish page ends the wizard.
      "CB NEndDialog 4", "CB ClearTasks", "CB ClearSubCtrls", "CB NBeginDialog 5", "CB SetDlg 5",
      "LOG Setting dialog \"PostInstall\" (5, -1)",
      "LOG Running Files for installation tag: <PostInstall>", "CB List (null) +",
      "CB List Successfully created configuration file:", "\t\"<root>/config.xml\"",
      "CB List You can use the file to automatically install the same product on different "
      "machine with the same settings, by running the installer with the following arguments:",
      "CB List  -configFile=\"<root>/config.xml\" {-ignoreErrors=1} +",
      "SHOW PostInstall 5 -1",
      "RESULT next 0",
      "STATE next at 5 -1 cancel=0 finish=1 error=0 IERR=0",
      "ENDED before next",
      "RESULT 0"};
  // Three of the five next commands run after the two buttons: to Parameters, through the
  // installation to Finish, and to PostInstall, which ends the wizard. The fourth prints "ENDED
  // before next" and breaks out of the front-end's loop, so the fifth leaves no trace.
  EXPECT_EQ(expected, walk("button Accept button Back next next next next next"));
}

// Follows the error path. SHOULD makes the removal sub-dialog's condition true, and FAIL makes the
// copy page's trigger set IERR to 1. From then on IERR selects the pages: Error,
// RevertInstallation and BadFinish need 1, while RegisterApplication, Finish and PostInstall need
// 0.
TEST_F(WizardWalk, FailedInstallRevertsAndEndsOnTheBadFinishPage) {
  // The filter leaves out most callbacks and ordinary log lines, whose order the successful walk
  // already pins down. "LOG ERROR" is given in full because "LOG" alone would bring the ordinary
  // log lines back in.
  std::vector<std::string> pages = walk(
      "set SHOULD 1 set FAIL 1 next button Customize next next back next next",
      {"SHOW", "TASK", "STATE", "RESULT", "LOG ERROR", "CB RetainSubCtrl"});
  std::vector<std::string> expected = {
      "SHOW Terms 0 -1",
      "STATE start at 0 -1 cancel=0 finish=0 error=0 IERR=0",
      "STATE set at 0 -1 cancel=0 finish=0 error=0 IERR=0",
      "STATE set at 0 -1 cancel=0 finish=0 error=0 IERR=0",
      "SHOW Parameters 1 -1", "RESULT next 0",
      "STATE next at 1 -1 cancel=0 finish=0 error=0 IERR=0",
      // Customize sets CUSTOMIZE before its shift, so the settings show.
      "SHOW Settings 2 -1",
      "STATE button at 2 -1 cancel=0 finish=0 error=0 IERR=0",
      // A previous installation is removed and the copy fails (its Start
      // trigger sets IERR): the call stops on the error page.
      "SHOW Install 3 -1",
      "TASK Uninstall 'Removing old version' 1", "SHOW Uninstall 3 0",
      "TASK Uninstall 'Old version removed' 2",
      "TASK CopyProgress 'Copying' 1", "SHOW CopyProgress 3 1",
      "TASK CopyProgress 'Copied' 2", "CB RetainSubCtrl Files",
      "TASK Error 'Failed' 1", "SHOW Error 3 2", "RESULT next 0",
      "STATE next at 3 2 cancel=0 finish=0 error=0 IERR=1",
      // From the error page: revert, then past the skipped registration,
      // finish and post-install pages to the bad finish.
      "TASK Error 'Failed' 2",
      "TASK RevertInstallation 'Reverting' 1", "SHOW RevertInstallation 3 3",
      "SHOW BadFinish 6 -1", "RESULT next 0",
      "STATE next at 6 -1 cancel=0 finish=0 error=0 IERR=1",
      // Back: the registration's condition is false, so the revert page.
      "TASK RegisterApplication 'Registering' 0",
      "SHOW Install 3 -1", "TASK RevertInstallation 'Reverting' 1", "SHOW RevertInstallation 3 3",
      "RESULT back 0",
      "STATE back at 3 3 cancel=0 finish=0 error=0 IERR=1",
      "SHOW BadFinish 6 -1", "RESULT next 0",
      "STATE next at 6 -1 cancel=0 finish=0 error=0 IERR=1",
      // The bad finish page is not marked Finish: there is no page after it.
      "LOG ERROR: Bad dialog next shifting. Current dialog: 6, current subdialog: -1",
      "RESULT next 0",
      "STATE next at 6 -1 cancel=0 finish=1 error=1 IERR=1",
      "LOG ERROR: There were errors during the installation",
      "RESULT 1"};
  // Unlisted lines with one of the prefixes fail the comparison too, so this also proves that
  // Finish, PostInstall and RegisterApplication are not shown when IERR is 1.
  EXPECT_EQ(expected, pages);
}

// Two separate runs of the front-end share one SetUp. Neither gets past the first page, so the
// second still finds no earlier installation.
TEST_F(WizardWalk, BackFromTheFirstPageFailsAndCancelEnds) {
  // A back shift with no page before it is an error, not a no-op: the call returns 0, yet the
  // state has both finish and error set, and the run ends with "RESULT 1".
  std::vector<std::string> lines =
      walk("back", {"SHOW", "STATE", "RESULT", "LOG ERROR", "CB ConfirmCancel"});
  std::vector<std::string> expected = {
      "SHOW Terms 0 -1",
      "STATE start at 0 -1 cancel=0 finish=0 error=0 IERR=0",
      "LOG ERROR: Bad dialog back shifting. Current dialog: 0, current subdialog: -1",
      "RESULT back 0",
      "STATE back at 0 -1 cancel=0 finish=1 error=1 IERR=0",
      "LOG ERROR: There were errors during the installation",
      "RESULT 1"};
  EXPECT_EQ(expected, lines);
  // The scripted front-end answers ConfirmCancel with 1, which lets the cancel go through. The
  // state then shows cancel=1 with finish and error still 0, unlike the failed back step. The
  // trailing next is there to show that no command runs after a cancel.
  lines = walk("button Cancel next", {"STATE", "CB ConfirmCancel", "ENDED"});
  expected = {"STATE start at 0 -1 cancel=0 finish=0 error=0 IERR=0", "CB ConfirmCancel",
              "STATE button at 0 -1 cancel=1 finish=0 error=0 IERR=0", "ENDED before next"};
  EXPECT_EQ(expected, lines);
}

// Uses the SDK as a separate CMake project would: the engine is linked into a program and into a
// shared library, and the packages are made by build rules with the imported pack tool.
TEST_F(OutOfTree, FreshProjectBuildsAndPacksWithTheInstalledToolsAlone) {
  std::string src = root_->file("cmake_src");
  std::string build = root_->file("cmake_build");
  ASSERT_EQ(0, runCommand("mkdir -p '" + src + "'"));
  // A front-end may also be a shared object: the archive is position
  // independent.
  root_->write("cmake_src/plugin.cpp",
               "#include \"LinuxInstaller.h\"\n"
               "extern \"C\" int sample_plugin_open(const char* package) {\n"
               "  LinuxInstaller engine(0, false, nullptr, nullptr);\n"
               "  return engine.Init(package, 0, 0);\n"
               "}\n");
  // Relative outputs land in the build folder, which is where setup.run is started from below. The
  // packages target is marked ALL because custom commands run only when some target needs their
  // output; without it a default build would not make setup.run. Its DEPENDS on fe and product.bin
  // puts the front-end and the product in place before they are packed.
  root_->write("cmake_src/CMakeLists.txt",
               "cmake_minimum_required(VERSION 3.16)\n"
               "project(sample_frontend CXX)\n"
               "find_package(tolva 0.1 REQUIRED)\n"
               "add_executable(fe " + std::string(kFrontendSource) + ")\n"
               "target_link_libraries(fe PRIVATE tolva::engine)\n"
               "add_library(plugin SHARED plugin.cpp)\n"
               "target_link_libraries(plugin PRIVATE tolva::engine)\n"
               "add_custom_command(OUTPUT product.bin\n"
               "  COMMAND tolva::pack -o product.bin --template " + root_->file("src/install.xml") + "\n"
               "  VERBATIM)\n"
               "add_custom_command(OUTPUT setup.run\n"
               "  COMMAND tolva::pack -o setup.run --launcher ${TOLVA_LAUNCHER_IMAGE}\n"
               "    install.xml=" + root_->file("src/launcher.xml") + "\n"
               "    installer_console=$<TARGET_FILE:fe> binary=product.bin\n"
               "  DEPENDS fe product.bin VERBATIM)\n"
               "add_custom_target(packages ALL DEPENDS setup.run)\n");
  std::string out;
  // CMAKE_PREFIX_PATH is what leads find_package to the temporary prefix. The build starts only if
  // configuring succeeds, and the configure step's standard output is discarded so that it does
  // not fill the failure message.
  ASSERT_EQ(0, runCommand("cmake -S '" + src + "' -B '" + build + "' -DCMAKE_PREFIX_PATH='" +
                              sdk_->prefix() + "' > /dev/null && cmake --build '" + build + "'",
                          &out))
      << out;
  EXPECT_EQ(0, access((build + "/libplugin.so").c_str(), R_OK));
  ASSERT_EQ(0, runCommand("'" + build + "/setup.run' -quiet console", &out)) << out;
  std::vector<std::string> lines = linesOf(out);
  EXPECT_TRUE(contains(lines, "NAME Sample App")) << out;
  EXPECT_TRUE(contains(lines, "ALIAS 12 Licence text")) << out;
  // Stronger than looking for the line anywhere: the result has to be the last thing printed. The
  // empty case is handled first because calling back() on an empty vector is undefined.
  EXPECT_EQ("RESULT 0", lines.empty() ? "" : lines.back()) << out;
}

// ---- install run, uninstall and revert through the installed interface
const std::string kInstallFrontendSource = out_of_tree::frontendSource("install_frontend.cpp");

// Builds a template with one case per file rule: an executable, a configuration file that is
// backed up and expanded, a file that may be missing, a nested folder, and two sets chosen by
// WITH_DOCS being 1 or 0. Log, backup and template copy go to records, outside stage, so they do
// not disturb comparisons of the stage tree. The caller must replace the [BLOCKED] marker, which
// comes after the other file sets.
std::string installTemplate(const std::string& stage, const std::string& records) {
  return "<QuarnGroupInstallation>\n"
         " <ProductDesc><Fullname>Staged App</Fullname></ProductDesc>\n"
         " <InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
         "<ShouldUninstall>SHOULD</ShouldUninstall><CustomizeSettings>CUSTOMIZE</CustomizeSettings>"
         "<ProgressDetails>DETAILS</ProgressDetails><InstallError>IERR</InstallError>"
         "<UninstallError>UERR</UninstallError><DlgCondition>DLGCOND</DlgCondition>"
         "</InstallerControlVariables>\n"
         " <Installation><DefValues>"
         "<Value Name='STDROOT' DataType='value'>" + stage + "</Value>"
         "<Value Name='RECORDS' DataType='value'>" + records + "</Value>"
         "<Value Name='WITH_DOCS' DataType='value'>1</Value>"
         "</DefValues><Uninstall>"
         "<InstallLogFile>[RECORDS]/install.log</InstallLogFile>"
         "<InstallBackupFile>[RECORDS]/backup.dat</InstallBackupFile>"
         "<UninstallXmlFile>[RECORDS]/install.xml</UninstallXmlFile>"
         "</Uninstall></Installation>\n"
         " <FileSet Name='records'><FN Dest='[RECORDS]' Alias='install.xml'>install.xml</FN></FileSet>\n"
         " <FileSet Name='main'>"
         "<FN Dest='[STDROOT]/bin' Alias='tool' Executable=''>tool.sh</FN>"
         "<FN Dest='[STDROOT]/etc' Alias='cfg' BackupExisting='' ExpandVarsInFile=''>app.cfg</FN>"
         "<FN Dest='[STDROOT]/share' Alias='not-packed' OkIfMissing=''>extra.dat</FN>"
         "<FN Dest='[STDROOT]/lib/deep' Alias='lib'>lib.so</FN>"
         "</FileSet>\n"
         " <FileSet Name='docs' Condition='[WITH_DOCS]==1'>"
         "<FN Dest='[STDROOT]/doc' Alias='doc'>readme.txt</FN></FileSet>\n"
         " <FileSet Name='never' Condition='[WITH_DOCS]==0'>"
         "<FN Dest='[STDROOT]/never' Alias='doc'>readme.txt</FN></FileSet>\n"
         " <Dialogs><Welcome><Text Name='t' x='1' y='1'>Hi</Text></Welcome></Dialogs>\n"
         " <UninstallDialogs><Bye><Text Name='t' x='1' y='1'>Bye</Text></Bye></UninstallDialogs>\n"
         "[BLOCKED]"
         "</QuarnGroupInstallation>\n";
}

// Runs three steps on one stage folder: install then uninstall, and a failing install that is
// reverted. Both ways of undoing must give back the tree as it was before the first install, so
// the steps depend on their order.
TEST_F(OutOfTree, InstallUninstallAndRevertThroughTheInstalledInterface) {
  std::string exe = root_->file("install_fe");
  std::string out;
  ASSERT_EQ(0, sdk_->buildFrontend(kInstallFrontendSource, exe, &out)) << out;
  std::string stage = root_->file("stage"), records = root_->file("records");
  // etc and lib exist in advance while bin, doc and lib/deep do not. This separates folders the
  // product creates from folders it only uses.
  ASSERT_EQ(0, runCommand("mkdir -p '" + stage + "/etc' '" + stage + "/lib' '" + records + "' '" +
                          root_->file("pkgsrc") + "' '" + root_->file("tmp") + "'"));
  // An older file at the target of a BackupExisting entry: installing must save and overwrite it,
  // and undoing must bring this text back.
  root_->write("stage/etc/app.cfg", "user's old settings\n");
  // A plain file where the blocked variant needs a directory, so that set cannot be installed. The
  // normal variant does not touch it, and it is part of the snapshot.
  root_->write("stage/blocked", "a file where a folder is wanted\n");
  // Taken after the fixtures are written and before any install, as the reference for both
  // comparisons below. A stage file added later than this would show up as a difference.
  const install_test::Tree before = install_test::snapshot(stage);

  // Hides the fixture's pack inside this test. It names each packed file as alias=path instead of
  // letting the tool follow the template, which is how 'not-packed' can be left out of the
  // package.
  auto pack = [&](bool blocked) {
    std::string templ = installTemplate(stage, records);
    // The 9 is the length of "[BLOCKED]" and must follow any change to the marker. If the marker
    // were absent, find would return npos and replace would throw.
    templ.replace(templ.find("[BLOCKED]"), 9,
                  blocked ? " <FileSet Name='b'><FN Dest='[STDROOT]/blocked' Alias='doc'>"
                            "readme.txt</FN></FileSet>\n"
                          : "");
    root_->write("pkgsrc/install.xml", templ);
    root_->write("pkgsrc/tool.sh", "#!/bin/sh\necho staged\n");
    // The variable is written unexpanded here. Because the entry has ExpandVarsInFile, the
    // installed file must contain the stage path in its place.
    root_->write("pkgsrc/app.cfg", "product=[STDROOT]\n");
    root_->write("pkgsrc/lib.so", std::string(5000, 'L'));
    root_->write("pkgsrc/readme.txt", "Read me\n");
    std::string src = root_->file("pkgsrc");
    std::string pkg = root_->file(blocked ? "blocked.pkg" : "staged.pkg");
    std::string pack_out;
    EXPECT_EQ(0, runCommand(std::string("'") + TOLVA_BIN_DIR + "/tolva-pack' -o '" + pkg + "'" +
                                " install.xml='" + src + "/install.xml' tool='" + src +
                                "/tool.sh'" + " cfg='" + src + "/app.cfg' lib='" + src +
                                "/lib.so' doc='" + src + "/readme.txt'",
                            &pack_out))
        << pack_out;
    return pkg;
  };
  // The argument depends on the mode: a package for "install" and "revert", but the path of the
  // install log for "uninstall". A failed installation still has to exit with 0, since its result
  // is read from the printed lines.
  auto frontend = [&](const std::string& mode, const std::string& arg) {
    std::string text;
    EXPECT_EQ(0, runCommand(
                     "TMPDIR='" + root_->file("tmp") + "' '" + exe + "' " + mode + " '" + arg + "'",
                     &text));
    return linesOf(text);
  };
  auto has = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };

  std::vector<std::string> lines = frontend("install", pack(false));
  EXPECT_TRUE(has(lines, "INSTALL 0")) << out;
  EXPECT_TRUE(has(lines, "ARCHIVE ok"));
  EXPECT_TRUE(has(lines, "LIST Back up " + stage + "/etc/app.cfg"));
  EXPECT_TRUE(has(lines, "LIST Overwrite " + stage + "/etc/app.cfg"));
  EXPECT_EQ(install_test::slurp(stage + "/etc/app.cfg"), "product=" + stage + "\n");
  EXPECT_EQ(install_test::slurp(stage + "/doc/readme.txt"), "Read me\n");
  struct stat st;
  ASSERT_EQ(0, stat((stage + "/bin/tool.sh").c_str(), &st));
  // The mask drops the file type bits, leaving only permissions. The Executable attribute has to
  // produce 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Both must be absent for different reasons: the 'never' set has a false condition, while
  // extra.dat belongs to a chosen set but has no packed data and is marked OkIfMissing.
  EXPECT_NE(0, stat((stage + "/never").c_str(), &st));
  EXPECT_NE(0, stat((stage + "/share/extra.dat").c_str(), &st));
  std::string log = install_test::slurp(records + "/install.log");
  // Log records are tab-separated and end with a carriage return and a line feed. Searching for
  // the whole record, ending included, keeps a longer path with the same beginning from matching.
  EXPECT_NE(log.find("FILE\tOVER\t" + stage + "/etc/app.cfg\r\n"), std::string::npos);
  // lib existed: only the level below it is recorded as created.
  EXPECT_NE(log.find("DIR\t1\t" + stage + "/lib/deep/\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DIR\t1\t" + stage + "/doc/\r\n"), std::string::npos);

  // Only the log path is passed, so the uninstall has to work from what the install recorded. The
  // records folder must still be intact at this point.
  lines = frontend("uninstall", records + "/install.log");
  EXPECT_TRUE(has(lines, "UNINSTALL 0"));
  install_test::Tree after = install_test::snapshot(stage);
  // Equality means more than removed files: the old app.cfg is back, created folders are gone, and
  // the folders and file that were there before remain.
  EXPECT_TRUE(after == before) << install_test::diff(before, after);

  // Starts from the restored stage, so it relies on the uninstall above. The blocked set is the
  // last in the template; the result must be a failed install (-1) followed by a successful revert
  // (0), with the tree unchanged.
  lines = frontend("revert", pack(true));
  EXPECT_TRUE(has(lines, "INSTALL -1"));
  EXPECT_TRUE(has(lines, "REVERT 0"));
  after = install_test::snapshot(stage);
  EXPECT_TRUE(after == before) << install_test::diff(before, after);
}

}  // namespace
