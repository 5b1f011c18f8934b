// The whole life of a product through the installed interface, in a staging
// root: a scripted front-end built outside the tree walks the wizard pages
// to install version 1, to upgrade to version 2 (the "Uninstall" page
// removes version 1 on a second engine), to try a version 3 whose install
// run fails and is reverted, and finally the uninstall is started from the
// command the installation registered, as a real front-end would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "SystemPaths.h"
#include "engine_test_support.h"
#include "install_test_support.h"
#include "installs_registry.h"
#include "out_of_tree_test_support.h"
#include "scoped_env_test_helper.h"

using engine_test::readFile;
using engine_test::TempRoot;
using out_of_tree::runCommand;

namespace {

// Every path under a root: folders and links with their modes and targets,
// files with their mode, size and a digest (the installed front-end is
// large, so a failure message stays readable).
install_test::Tree snapshot(const std::string& root) {
  return install_test::snapshot(root, install_test::FileContent::kDigest);
}

std::vector<std::string> keysOf(const install_test::Tree& tree) {
  std::vector<std::string> keys;
  for (const auto& entry : tree) keys.push_back(entry.first);
  return keys;
}

const char kProduct[] = "Cycle App";

class InstallCycle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (out_of_tree::kSanitizedBuild) return;
    tools_ = new TempRoot();
    out_of_tree::InstalledSdk sdk(tools_->file("prefix"));
    install_status_ = sdk.status();
    build_output_ = sdk.output();
    if (install_status_ != 0) return;
    frontend_ = tools_->file("install_cycle_frontend");
    install_status_ = sdk.buildFrontend(out_of_tree::frontendSource("install_cycle_frontend.cpp"),
                                        frontend_, &build_output_);
  }
  static void TearDownTestSuite() {
    delete tools_;
    tools_ = nullptr;
  }
  void SetUp() override {
    if (out_of_tree::kSanitizedBuild) GTEST_SKIP() << out_of_tree::kSanitizedSkip;
    ASSERT_EQ(0, install_status_) << build_output_;
    stage_ = root_.file("stage");
    ASSERT_EQ(0, runCommand("mkdir -p '" + stage_ + "/tmp' '" + root_.file("src/doc") + "'"));
    SystemPaths::Current().SetSysroot(stage_);
    // The engines of the front-ends make their temporary files here.
    tmpdir_ = std::make_unique<ScopedEnv>("TMPDIR", (stage_ + "/tmp").c_str());
  }
  void TearDown() override {
    SystemPaths::Current().SetSysroot("");
    tmpdir_.reset();
  }

  std::string appRoot() const { return stage_ + "/opt/cycle"; }

  // The template of one version: the wizard pages a product uses to
  // replace its older version, install, revert on failure and register,
  // and the uninstall pages.
  std::string templateFor(int version, bool failing) const {
    auto page = [](const std::string& name, const std::string& attrs) {
      return "<" + name + " " + attrs + "><Button Name='Next' x='1' y='1'>N</Button></" + name +
             ">";
    };
    std::string v = std::to_string(version);
    std::string xml =
        "<QuarnGroupInstallation>\n"
        " <ProductDesc><Fullname>" + std::string(kProduct) + "</Fullname><MajorVersion>" + v +
        "</MajorVersion><MinorVersion>0</MinorVersion><MinestVersion>0</MinestVersion>"
        "</ProductDesc>\n"
        " <InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
        "<ShouldUninstall>SHOULD</ShouldUninstall><CustomizeSettings>CUST</CustomizeSettings>"
        "<ProgressDetails>DETAILS</ProgressDetails><InstallError>IERR</InstallError>"
        "<UninstallError>UERR</UninstallError><DlgCondition>DLGCOND</DlgCondition>"
        "</InstallerControlVariables>\n"
        // Start-up sets it when it finds the old version; the old version's
        // logged value must not undo that.
        " <InstallerExcludeVariables><Variable ExcludeFrom='log'>SHOULD</Variable>"
        "</InstallerExcludeVariables>\n"
        " <Installation><DefValues>"
        "<Value Name='STDROOT' DataType='value'>" + appRoot() + "</Value>"
        "<Value Name='SHOULD' UseOld='1' DataType='value'>0</Value>"
        "<Value Name='IERR' DataType='value'>0</Value>"
        "<Value Name='UERR' DataType='value'>0</Value>"
        "</DefValues>\n"
        "  <Uninstall><UninstallCmd>[STDROOT]/uninstall/cycle-setup</UninstallCmd>"
        "<InstallLogFile>[STDROOT]/uninstall/install.log</InstallLogFile>"
        "<InstallBackupFile>[STDROOT]/uninstall/backup.dat</InstallBackupFile>"
        "<UninstallXmlFile>[STDROOT]/uninstall/install.xml</UninstallXmlFile></Uninstall>"
        "</Installation>\n"
        " <Dialogs>" +
        page("Welcome", "") + page("Uninstall", "Special='AutoNext' Condition='[SHOULD]==1'") +
        page("CopyProgress", "Special='AutoNext'") +
        page("RevertInstallation", "Special='AutoNext' Condition='[IERR]==1'") +
        page("RegisterApplication", "Special='AutoNext' Condition='[IERR]==0'") +
        page("PostInstall", "Condition='[IERR]==0'") + page("Finish", "Special='Finish'") +
        "</Dialogs>\n"
        " <UninstallDialogs>" +
        page("Welcome", "") + page("CopyProgress", "Special='AutoNext'") +
        page("UnregisterApplication", "Special='AutoNext'") + page("Finish", "Special='Finish'") +
        "</UninstallDialogs>\n"
        " <FileSet Name='main'>"
        "<FN Dest='[STDROOT]/uninstall' Alias='setup' Executable='1'>cycle-setup</FN>"
        "<FN Dest='[STDROOT]/uninstall' Alias='template'>install.xml</FN>"
        "<FN Dest='[STDROOT]/doc' Alias='readme'>doc/readme.txt</FN>"
        "<FN Dest='[STDROOT]/doc' Alias='only" + v + "'>doc/only" + v + ".txt</FN>";
    // A destination under a regular file: its folder cannot be made.
    if (failing) xml += "<FN Dest='" + stage_ + "/blocked/sub' Alias='fails'>doc/fails.txt</FN>";
    xml += "</FileSet>\n"
           // The records the install run leaves beside the uninstall program.
           " <UninstallWildcards><Files Dest='[STDROOT]/uninstall'>*.log</Files>"
           "<Files Dest='[STDROOT]/uninstall'>*.dat</Files></UninstallWildcards>\n"
           "</QuarnGroupInstallation>\n";
    return xml;
  }

  // Packs a version with tolva-pack and runs the front-end on it.
  std::string installVersion(int version, bool failing = false) {
    std::string v = std::to_string(version);
    root_.write("src/install.xml", templateFor(version, failing));
    root_.write("src/doc/readme.txt", "Read me, version " + v + "\n");
    root_.write("src/doc/only" + v + ".txt", "Only in version " + v + "\n");
    root_.write("src/doc/fails.txt", "never installed\n");
    EXPECT_EQ(0, runCommand("cp '" + frontend_ + "' '" + root_.file("src/cycle-setup") + "'"));
    std::string pkg = root_.file("v" + v + ".pkg");
    std::string out;
    EXPECT_EQ(0, out_of_tree::packTemplate(pkg, root_.file("src/install.xml"), &out)) << out;
    runCommand("'" + frontend_ + "' -bin='" + pkg + "' -sysroot='" + stage_ + "'", &out);
    return out;
  }

  // The product's registered uninstall command, started the way the
  // engine starts it (from the program's folder), with the staging root.
  std::string uninstallFromRegistry(int* status) {
    char command[2048];
    char rootDir[512];
    if (!installations_find_sized(kProduct, rootDir, sizeof(rootDir), command, sizeof(command))) {
      *status = -100;
      return "";
    }
    std::string out = root_.file("uninstall.out");
    std::string full = std::string(command) + " -sysroot=\"" + stage_ + "\" > \"" + out + "\" 2>&1";
    char* cwd = getcwd(nullptr, 0);
    *status = exec_uninstall_cmd(&full[0], false);
    if (cwd != nullptr) {
      if (chdir(cwd) != 0) ADD_FAILURE() << "cannot return to " << cwd;
      std::free(cwd);
    }
    return readFile(out);
  }

  std::string registryLines() const {
    std::string text = readFile(SystemPaths::Current().InstallsRegistry());
    std::string lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      if (line.compare(0, std::string(kProduct).size() + 1, std::string(kProduct) + "=") == 0) {
        lines += line + "\n";
      }
    }
    return lines;
  }

  bool contains(const std::string& text, const std::string& piece) const {
    return text.find(piece) != std::string::npos;
  }

  std::vector<std::string> tempLeftovers() const { return keysOf(snapshot(stage_ + "/tmp")); }

  static TempRoot* tools_;
  static std::string frontend_;
  static int install_status_;
  static std::string build_output_;
  TempRoot root_;
  std::string stage_;
  std::unique_ptr<ScopedEnv> tmpdir_;
};

TempRoot* InstallCycle::tools_ = nullptr;
std::string InstallCycle::frontend_;
int InstallCycle::install_status_ = -1;
std::string InstallCycle::build_output_;

TEST_F(InstallCycle, InstallUpgradeFailedUpgradeAndUninstall) {
  // Another product is registered on this machine before ours.
  ASSERT_TRUE(installations_install("Other", "/opt", "/opt/other/uninstall/x -log=\"/l\"", nullptr));
  const auto before = snapshot(stage_);

  // ---- version 1 ----
  std::string out = installVersion(1);
  SCOPED_TRACE(out);
  EXPECT_TRUE(contains(out, "PAGE CopyProgress"));
  EXPECT_FALSE(contains(out, "PAGE Uninstall\n"));  // nothing to replace yet
  EXPECT_TRUE(contains(out, "FINISHED 1 ERROR 0"));
  const std::string program = appRoot() + "/uninstall/cycle-setup";
  const std::string expectedEntry =
      std::string(kProduct) + "=" + appRoot() + "\n" + kProduct + "=[UN]" + program +
      " -uninstallApp=\"" + kProduct + "\" -log=\"" + appRoot() + "/uninstall/install.log\"\n";
  EXPECT_EQ(expectedEntry, registryLines());
  EXPECT_EQ("Read me, version 1\n", readFile(appRoot() + "/doc/readme.txt"));
  EXPECT_EQ("Only in version 1\n", readFile(appRoot() + "/doc/only1.txt"));
  struct stat st;
  EXPECT_EQ(0, stat((appRoot() + "/uninstall/install.log").c_str(), &st));
  EXPECT_EQ(0, stat((appRoot() + "/uninstall/backup.dat").c_str(), &st));
  ASSERT_EQ(0, stat(program.c_str(), &st));
  EXPECT_NE(0u, st.st_mode & 0100);
  EXPECT_TRUE(tempLeftovers().empty());

  // ---- version 2 replaces it ----
  out = installVersion(2);
  SCOPED_TRACE(out);
  EXPECT_TRUE(contains(out, "PAGE Uninstall\n"));
  EXPECT_TRUE(contains(out, "LOG Uninstalling"));
  EXPECT_TRUE(contains(out, "FINISHED 1 ERROR 0"));
  EXPECT_FALSE(contains(out, "ERROR: "));
  EXPECT_EQ(expectedEntry, registryLines());  // registered once
  EXPECT_EQ("Read me, version 2\n", readFile(appRoot() + "/doc/readme.txt"));
  EXPECT_NE(0, stat((appRoot() + "/doc/only1.txt").c_str(), &st));  // version 1 is gone
  EXPECT_EQ("Only in version 2\n", readFile(appRoot() + "/doc/only2.txt"));
  EXPECT_TRUE(tempLeftovers().empty());
  const auto version2 = snapshot(stage_);

  // ---- version 3 fails and is reverted ----
  root_.write("stage/blocked", "a file where a folder is needed");
  out = installVersion(3, /*failing=*/true);
  SCOPED_TRACE(out);
  EXPECT_TRUE(contains(out, "PAGE Uninstall\n"));
  EXPECT_TRUE(contains(out, "PAGE RevertInstallation"));
  EXPECT_FALSE(contains(out, "PAGE RegisterApplication"));
  EXPECT_FALSE(contains(out, "PAGE PostInstall"));  // the old log keeps its values
  ASSERT_EQ(0, std::remove((stage_ + "/blocked").c_str()));
  EXPECT_EQ(expectedEntry, registryLines());
  auto afterRevert = snapshot(stage_);
  EXPECT_EQ(keysOf(version2), keysOf(afterRevert));
  for (const auto& entry : version2) {
    SCOPED_TRACE(entry.first);
    EXPECT_EQ(entry.second, afterRevert[entry.first]);
  }
  EXPECT_TRUE(tempLeftovers().empty());

  // ---- the registered uninstall command ----
  int status = 0;
  out = uninstallFromRegistry(&status);
  SCOPED_TRACE(out);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(contains(out, "PAGE UnregisterApplication"));
  EXPECT_EQ("", registryLines());
  auto after = snapshot(stage_);
  EXPECT_EQ(keysOf(before), keysOf(after));
  for (const auto& entry : before) {
    SCOPED_TRACE(entry.first);
    EXPECT_EQ(entry.second, after[entry.first]);
  }
}

}  // namespace
