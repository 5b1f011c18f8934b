// An installation that changes the system outside its own folder (shell
// profile blocks, shortcut scripts and links, a line added to a
// configuration file), run the way a front-end runs it: a package, a
// journal and a user-environment map lent to LinuxInstaller, the install
// inside StartUI; then the uninstall from the action log on a new engine
// and a new journal, as the registered uninstall command would run it.
// Everything happens below a staging root. The run is done twice: in this
// process, and by a front-end built outside the tree against the installed
// headers and archive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LinuxInstaller.h"
#include "SystemPaths.h"
#include "engine_test_support.h"
#include "fake_programs_test_support.h"
#include "install_test_support.h"
#include "log_collector.h"
#include "out_of_tree_test_support.h"
#include "vars_journal.h"

namespace {

using engine_test::readFile;
using fake_programs::ScopedEnv;
using out_of_tree::runCommand;

// The head of the expected scripts for the File and Uninstall shortcuts; the URL shortcut has a
// different one. It is a plain array, so what is added to it must already be a std::string.
const char kScriptHead[] = "#!/bin/bash\n\n# This is a shortcut, created by the Quarn Installer.\n\n";

// Wraps lines in the marker block expected in both profile files. Each line passed in must end
// with a newline, or the END marker would join the last of them.
std::string blockWith(const std::string& lines) {
  return "### BEGIN QUARN\n"
         "### These lines are inserted by Tolva installer\n"
         "### Please do not modify anything between BEGIN QUARN and END QUARN\n"
         "\n" +
         lines + "### END QUARN\n";
}

// Builds the package's install.xml with every destination below root: the product in root/app, the
// system files in root/sys. The entries are picked for their edge cases: a doubled slash in a path
// and in a URL, quotes inside a variable's value, a relative target, a target with a blank, and a
// link whose name is already taken.
std::string templateFor(const std::string& root) {
  return "<QuarnGroupInstallation>\n"
         " <ProductDesc><Fullname>Sys App</Fullname><MajorVersion>1</MajorVersion>"
         "<MinorVersion>0</MinorVersion><MinestVersion>0</MinestVersion></ProductDesc>\n"
         " <InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
         "<ShouldUninstall>SHOULD</ShouldUninstall><CustomizeSettings>CUSTOMIZE</CustomizeSettings>"
         "<ProgressDetails>DETAILS</ProgressDetails><InstallError>IERR</InstallError>"
         "<UninstallError>UERR</UninstallError><DlgCondition>DLGCOND</DlgCondition>"
         "</InstallerControlVariables>\n"
         " <Installation>\n"
         "  <DefValues><Value Name='STDROOT' DataType='value'>" + root + "/app</Value>"
         "<Value Name='SYS' DataType='value'>" + root + "/sys</Value></DefValues>\n"
         "  <Uninstall><InstallLogFile>[STDROOT]/uninstall/install.log</InstallLogFile>"
         "<InstallBackupFile>[STDROOT]/uninstall/backup.dat</InstallBackupFile>"
         "<UninstallXmlFile>[STDROOT]/uninstall/install.xml</UninstallXmlFile></Uninstall>\n"
         " </Installation>\n"
         " <Dialogs><Welcome><Text Name='t' x='1' y='1'>Hi</Text></Welcome></Dialogs>\n"
         " <UninstallDialogs><Bye><Text Name='t' x='1' y='1'>Bye</Text></Bye></UninstallDialogs>\n"
         " <FileSet Name='main'><FN Dest='[STDROOT]/uninstall'>install.xml</FN>"
         "<FN Dest='[STDROOT]/uninstall'>install.log</FN><FN Dest='[STDROOT]/uninstall'>backup.dat</FN>"
         "<FN Dest='[STDROOT]/bin' Executable=''>run</FN></FileSet>\n"
         " <Environment>"
         "<Replace VarName='SYSAPP_HOME'>[STDROOT]</Replace>"
         "<Append VarName='PATH' IsPath=''>[STDROOT]//bin</Append>"
         "<Insert VarName='MANPATH'>[STDROOT]/man</Insert>"
         "<Replace VarName='SYSAPP_GREETING'>\"say \"hi\" to $USER\"</Replace>"
         "</Environment>\n"
         " <Shortcuts>"
         "<Add Type='Symlink' Dest='" + root + "/bin' Target='[STDROOT]/bin/run'>sysapp</Add>"
         "<Add Type='Symlink' Dest='" + root + "/bin' Target='[STDROOT]/bin/run'>existing</Add>"
         "<Add Type='File' Dest='" + root + "/bin' Target='[STDROOT]/bin/run' Arguments='--start' "
         "StartPath='[STDROOT]'>sysapp-start</Add>"
         "<Add Type='File' Dest='" + root + "/bin' Target='bin/run' StartPath='[STDROOT]'>"
         "sysapp-rel</Add>"
         "<Add Type='File' Dest='" + root + "/bin' Target='" + root + "/my app/run'>sysapp-blank</Add>"
         "<Add Type='URL' Dest='" + root + "/menu/web' Target='http://example.com//sysapp'>"
         "sysapp-web</Add>"
         "<Add Type='Uninstall' Dest='" + root + "/bin' Target='[STDROOT]/uninstall.sh'>"
         "sysapp-uninstall</Add>"
         "</Shortcuts>\n"
         " <ModifyFiles><File Path='[SYS]/etc/app.conf' Command='AddAfter'>" + root +
         "/desc/app.add</File></ModifyFiles>\n"
         "</QuarnGroupInstallation>\n";
}

// The staged system files, without the lock and backup files the rewrites
// leave beside them.
install_test::Tree systemFiles(const std::string& root) {
  install_test::Tree tree;
  // Only these four folders are compared. The product folder, the package and the temporary files
  // lie elsewhere below root, so they cannot disturb the comparison of before and after.
  for (const char* top : {"/sys", "/bin", "/menu", "/desc"}) {
    install_test::Tree part = install_test::snapshot(root + top);
    for (auto& kv : part) {
      const std::string& name = kv.first;
      // The size test must come first: for a name shorter than the suffix the subtraction would
      // wrap around, and compare would throw std::out_of_range.
      auto ends = [&name](const std::string& s) {
        return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
      };
      // The two trees are compared whole, so a backup left beside a rewritten file would count as
      // a change.
      if (ends(".quarn-backup")) continue;
      // The top folder goes in front of the key, so equal names below /bin and /desc stay separate
      // entries.
      tree[top + kv.first] = kv.second;
    }
  }
  return tree;
}

// The parameter: true runs the out-of-tree front-end, false this process.
class SystemChanges : public ::testing::TestWithParam<bool> {
 protected:
  // Installs the SDK and compiles the front-end once for the suite, as this is slow. It asserts
  // nothing: the outcome is kept in build_status_ and build_output_, and SetUp checks it for the
  // out-of-tree parameter alone, so a failed build leaves the in-process test running.
  static void SetUpTestSuite() {
    if (out_of_tree::kSanitizedBuild) return;
    build_root_ = new engine_test::TempRoot();
    frontend_ = build_root_->file("system_changes_fe");
    const out_of_tree::InstalledSdk sdk(build_root_->file("prefix"));
    build_status_ = sdk.status();
    build_output_ = sdk.output();
    // Compiling only after a successful install keeps the output of the step that failed in
    // build_output_.
    if (build_status_ == 0) {
      build_status_ = sdk.buildFrontend(out_of_tree::frontendSource("system_changes_frontend.cpp"),
                                        frontend_, &build_output_);
    }
  }
  static void TearDownTestSuite() {
    // In a sanitizer build the pointer is still null here, and deleting null does nothing.
    delete build_root_;
    build_root_ = nullptr;
  }

  // A skip or a failed ASSERT here keeps the test body from running, but TearDown still runs.
  void SetUp() override {
    if (GetParam()) {
      if (out_of_tree::kSanitizedBuild) GTEST_SKIP() << out_of_tree::kSanitizedSkip;
      ASSERT_EQ(build_status_, 0) << build_output_;
    }
    const std::string& r = root_.path();
    // mkdir makes one level at a time, so parents come before their children. The product folder
    // and /menu are left out because the installation has to create them.
    for (const char* dir : {"/sys", "/sys/etc", "/sys/etc/profile.d", "/bin", "/desc", "/tmp",
                            "/fakebin"})
      ASSERT_EQ(mkdir((r + dir).c_str(), 0755), 0) << dir;
    // The [main] line appears twice so that the test can tell an insertion after every match from
    // one after the first match only.
    root_.write("sys/etc/app.conf", "listen 80\n[main]\nuser=app\n[main]\n");
    // An uncommon mode, so that a rewrite which made the file anew with default permissions would
    // be noticed.
    chmod((r + "/sys/etc/app.conf").c_str(), 0640);
    root_.write("desc/app.add", "1\n[main]\n1\nplugin=tolva\n");
    // Occupies the path of the "existing" symlink shortcut: the installer must leave the file
    // alone and not log it, or the uninstall could remove it.
    root_.write("bin/existing", "the user's own file\n");
    // The expected web shortcut calls lynx, and the test's PATH holds just this folder, so the
    // result does not depend on the browsers of the machine.
    root_.write("fakebin/lynx", "#!/bin/sh\n");
    chmod((r + "/fakebin/lynx").c_str(), 0755);
  }
  void TearDown() override {
    // SystemPaths::Current() and the environment outlive the test in this process, so both are
    // reset for the next one. PATH and MANPATH are covered by the ScopedEnv objects in the test
    // body.
    SystemPaths::Current().SetSysroot("");
    SystemPaths::Current().SetTempFolder("");
    unsetenv("SYSAPP_HOME");
    unsetenv("SYSAPP_GREETING");
  }

  // Installs the package or uninstalls from the log; the engine's result,
  // with every collected error and logged ERROR added as a failure.
  int run(const std::string& mode, const std::string& path) {
    const std::string& r = root_.path();
    if (GetParam()) return runOutOfTree(mode, path);
    SystemPaths::Current().SetSysroot(r + "/sys");
    SystemPaths::Current().SetTempFolder(r + "/tmp");
    // The engine is given pointers to the journal and the map, so both are declared before it and
    // destroyed after it. They are new on each call: the uninstall gets no state from the install
    // through them and has to work from the log.
    VarsJournal journal;
    LinuxInstaller::UserEnvironment user_env;
    LinuxInstaller engine(0, false, &journal, &user_env);
    const bool uninstall = mode == "uninstall";
    // Returns -100 when Init fails, while -99 below remains if onStart was never called; either
    // value differs from the 0 the test expects and tells the two cases apart.
    if (engine.Init(path.c_str(), 0, uninstall ? 1 : 0) != 0) return -100;
    LogCollector errors;
    engine.InitErrorLog(&errors);
    engine_test::LinesConsole console;
    engine_test::RecordingUI ui;
    int result = -99;
    // The real work happens inside RunInstallerUI, which calls this function. It returns 0 to the
    // UI whatever the engine reports; the engine's own result leaves through the captured
    // variable.
    ui.onStart = [&] {
      result = uninstall ? engine.UnInstall(&ui, nullptr) : engine.DoInstall(&ui);
      return 0;
    };
    EXPECT_EQ(engine.RunInstallerUI(&ui, &console), 0);
    // Done comes before the checks, so that errors reported while the engine closes are caught
    // too.
    engine.Done();
    for (const auto& l : console.lines) EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
    for (int i = 0; i < errors.GetCount(); ++i) ADD_FAILURE() << errors.GetEntry(i);
    if (!uninstall) {
      // Append puts the new folder last and Insert puts it first: PATH becomes fakebin:app/bin,
      // with the template's doubled slash reduced to one, and MANPATH becomes
      // app/man:/usr/share/man. PATH is read from the lent map, MANPATH from the process
      // environment.
      EXPECT_STREQ(user_env["PATH"].c_str(), (r + "/fakebin:" + r + "/app/bin").c_str());
      EXPECT_STREQ(std::getenv("MANPATH"), (r + "/app/man:/usr/share/man").c_str());
    }
    return result;
  }

  // The counterpart of run() in a child process: the staging folders travel as -sysroot and
  // TMPDIR, and the result is read back from the lines the front-end prints. PATH and MANPATH are
  // inherited from the test.
  int runOutOfTree(const std::string& mode, const std::string& path) {
    const std::string& r = root_.path();
    std::string out;
    EXPECT_EQ(0, runCommand("TMPDIR='" + r + "/tmp' '" + frontend_ + "' '-sysroot=" + r +
                                "/sys' " + mode + " '" + path + "'",
                            &out));
    int result = -99;
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find('\n', at);
      // A last line without a newline is still examined; at then moves past the end of the text
      // and the loop stops.
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(at, end - at);
      at = end + 1;
      if (line.rfind("ERROR ", 0) == 0) ADD_FAILURE() << line;
      // rfind with position 0 matches only at the start of the line, so "UNINSTALL 0" is not taken
      // for an INSTALL line. For "INSTALL 0" the blank is at 7 and the number is read from 8. If
      // no such line comes, result stays -99.
      if (line.rfind("INSTALL ", 0) == 0 || line.rfind("UNINSTALL ", 0) == 0)
        result = std::atoi(line.c_str() + line.find(' ') + 1);
    }
    EXPECT_NE(out.find("RESULT 0\n"), std::string::npos) << out;
    return result;
  }

  engine_test::TempRoot root_;
  static engine_test::TempRoot* build_root_;
  static std::string frontend_;
  static int build_status_;
  static std::string build_output_;
};

engine_test::TempRoot* SystemChanges::build_root_ = nullptr;
std::string SystemChanges::frontend_;
// Starts as a failure, so the out-of-tree test cannot pass SetUp unless an install and a build
// have really succeeded.
int SystemChanges::build_status_ = -1;
std::string SystemChanges::build_output_;

TEST_P(SystemChanges, InstallWritesTheExactBytesAndUninstallTakesThemBack) {
  const std::string r = root_.path();
  // Taken after SetUp and before the first run, as the state the uninstall has to bring back.
  const install_test::Tree before = systemFiles(r);
  const std::string package = r + "/sysapp.pkg";
  const std::string xml = templateFor(r);
  // The empty install.log and backup.dat are packed because the template's FileSet lists them
  // beside install.xml.
  ASSERT_TRUE(engine_test::writePackage(package, {{"install.xml", xml},
                                             {"install.log", ""},
                                             {"backup.dat", ""},
                                             {"run", "#!/bin/sh\n"}}));

  // PATH and MANPATH change in this process; the fake browser is on PATH.
  ScopedEnv path_env("PATH", (r + "/fakebin").c_str());
  // A fixed starting value, so that the MANPATH expected after the install can be spelled out in
  // full.
  ScopedEnv man_env("MANPATH", "/usr/share/man");

  EXPECT_EQ(run("install", package), 0);

  const std::string app = r + "/app";
  // The outer quotes of the greeting in the template are dropped and the inner ones get a
  // backslash, while $USER stays for the shell to expand at login. PATH and MANPATH refer to
  // ${PATH} and ${MANPATH}, not to the values they had during the install.
  EXPECT_EQ(readFile(r + "/sys/etc/profile.d/quarn.sh"),
            blockWith("export SYSAPP_HOME=\"" + app + "\"\n"
                      "export PATH=\"${PATH}:" + app + "/bin\"\n"
                      "export MANPATH=\"" + app + "/man:${MANPATH}\"\n"
                      "export SYSAPP_GREETING=\"say \\\"hi\\\" to $USER\"\n"));
  // In csh a backslash does not escape a quote inside double quotes. Each inner quote therefore
  // closes the string, adds \" outside it and opens the string again.
  EXPECT_EQ(readFile(r + "/sys/etc/profile.d/quarn.csh"),
            blockWith("setenv SYSAPP_HOME \"" + app + "\"\n"
                      "setenv PATH \"${PATH}:" + app + "/bin\"\n"
                      "setenv MANPATH \"" + app + "/man:${MANPATH}\"\n"
                      "setenv SYSAPP_GREETING \"say \"\\\"\"hi\"\\\"\" to $USER\"\n"));
  // The added line follows both [main] lines, and the rest of the file keeps its order.
  EXPECT_EQ(readFile(r + "/sys/etc/app.conf"),
            "listen 80\n[main]\nplugin=tolva\nuser=app\n[main]\nplugin=tolva\n");
  struct stat st;
  ASSERT_EQ(stat((r + "/sys/etc/app.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // readlink adds no terminator; the zeroed buffer and the size reduced by one supply it. A failed
  // call returns -1 and stops the test at the assertion.
  char link[520] = {0};
  ASSERT_GT(readlink((r + "/bin/sysapp").c_str(), link, sizeof(link) - 1), 0);
  EXPECT_EQ(std::string(link), app + "/bin/run");
  EXPECT_EQ(readFile(r + "/bin/existing"), "the user's own file\n");
  // With a StartPath the script changes there first and then runs the target with its arguments.
  EXPECT_EQ(readFile(r + "/bin/sysapp-start"),
            kScriptHead + ("cd \"" + app + "\"\n" + app + "/bin/run --start\n"));
  // A relative target is run as ./bin/run from the start folder. The blank before the newline
  // remains even though there are no arguments.
  EXPECT_EQ(readFile(r + "/bin/sysapp-rel"), kScriptHead + ("cd \"" + app + "\"\n./bin/run \n"));
  // Without a StartPath the cd line has an empty string, and a target containing a blank is put in
  // quotes, unlike the plain ones above.
  EXPECT_EQ(readFile(r + "/bin/sysapp-blank"),
            kScriptHead + ("cd \"\"\n\"" + r + "/my app/run\" \n"));
  EXPECT_EQ(readFile(r + "/bin/sysapp-uninstall"),
            kScriptHead + ("cd \"\"\n" + app + "/uninstall.sh \n"));
  // The doubled slash inside the URL must survive, although the one in the PATH entry is reduced.
  EXPECT_EQ(readFile(r + "/menu/web/sysapp-web"),
            "#!/bin/bash\n\n# This is a www shortcut, created by the Quarn Installer.\n\n"
            "lynx \"http://example.com//sysapp\"\n");
  ASSERT_EQ(stat((r + "/bin/sysapp-start").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0775u);

  const std::string log_path = app + "/uninstall/install.log";
  // Read into memory now, because the uninstall removes the product folder that holds the log.
  const std::string log = readFile(log_path);
  // Each entry is searched for separately, so their order in the log is not checked. Shortcut
  // entries carry a newline of their own before the usual line end, hence "\n\r\n".
  const std::vector<std::string> entries = {
           "ENV\tADDVAR SYSAPP_HOME\r\n", "ENV\tADDVAR PATH\r\n", "ENV\tADDVAR MANPATH\r\n",
           "ENV\tADDVAR SYSAPP_GREETING\r\n",
           "MODIFYFILE\tADDAFTER\t" + r + "/sys/etc/app.conf\t" + r + "/desc/app.add\r\n",
           "SHORTCUT\tSYMLINK\t" + r + "/bin/sysapp\n\r\n",
           "SHORTCUT\tSHORTCUT\t" + r + "/bin/sysapp-start\n\r\n",
           "SHORTCUT\tSHORTCUT\t" + r + "/bin/sysapp-rel\n\r\n",
           "SHORTCUT\tSHORTCUT\t" + r + "/bin/sysapp-blank\n\r\n",
           "SHORTCUT\tSHORTCUT\t" + r + "/bin/sysapp-uninstall\n\r\n",
           "DIR\t2\t" + r + "/menu/web/\r\n",
           "SHORTCUT\tSHORTCUT\t" + r + "/menu/web/sysapp-web\n\r\n",
  };
  for (const std::string& entry : entries) {
    EXPECT_NE(log.find(entry), std::string::npos) << entry;
  }
  // The user's file that stood where a link was asked for is not recorded.
  EXPECT_EQ(log.find(r + "/bin/existing"), std::string::npos);

  // The uninstall, as a new process would run it.
  EXPECT_EQ(run("uninstall", log_path), 0);
  const install_test::Tree after = systemFiles(r);
  // Equal trees mean that the profile files, shortcuts and /menu/web are gone and app.conf has
  // lost both added lines, while the user's own file is still there.
  EXPECT_EQ(after, before) << install_test::diff(before, after);
  // The product's own folder went with its files.
  EXPECT_NE(access(app.c_str(), F_OK), 0);
}

// Bool() yields false and true, so the same test body checks both ways of running; the function
// turns the parameter into a readable test name.
INSTANTIATE_TEST_SUITE_P(InProcessAndOutOfTree, SystemChanges, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OutOfTreeFrontEnd" : "InProcess");
                         });

}  // namespace
