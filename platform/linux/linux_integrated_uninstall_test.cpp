// The integrated uninstall: loading the old installation from its action
// log, the errors that stop it before anything is touched, the backup
// switch, and the temporary files it leaves (none).
#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LinuxInstaller.h"
#include "SystemPaths.h"
#include "engine_test_support.h"
#include "installs_registry.h"
#include "log_collector.h"

using engine_test::LinesConsole;
using engine_test::TempRoot;

namespace {

// Tests the uninstall of an earlier installation in two ways: through prepareIntegratedUninstall
// on an installer opened on the old action log, and through runIntegratedUninstall on the
// fixture's engine, which starts from an application name and the installs registry. The fixture
// points the shared SystemPaths at a temporary root before each test and resets it afterwards.
// Tests write a template and an action log that names it, then register that log through the -log=
// argument of an uninstall command. Results are read from the console lines, the error text and
// the entries left in the temporary folder.
const char kOldTemplate[] =
    "<QuarnGroupInstallation><ProductDesc><Fullname>App</Fullname></ProductDesc>"
    "<Installation><DefValues><Value Name='OLD_ROOT' DataType='value'>/opt/default</Value>"
    "</DefValues></Installation></QuarnGroupInstallation>";

// Makes these Installer members public, so that a test can clear modeFlags before a run and look
// at the backup records after it.
class Engine : public LinuxInstaller {
 public:
  Engine() : LinuxInstaller(0, false, nullptr, nullptr) {}
  using Installer::modeFlags;
  using Installer::previousModes;
  using Installer::prevInstallBackupFile;
  using Installer::prevInstallDirList;
  using Installer::tempBackups;
};

// GetVar's result is not checked. The buffer starts as "(undefined)", so a call that writes
// nothing shows up as that text in the failed comparison.
std::string var(const Installer& e, const char* name) {
  char buf[520] = "(undefined)";
  e.GetVar(name, buf, sizeof(buf));
  return buf;
}

class IntegratedUninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemPaths::Current().SetSysroot(root.path());
    // A folder apart from the root, where the tests put their own logs and templates, so that an
    // entry found by tempFiles() comes from the code under test.
    tmp = root.path() + "/tmp";
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    SystemPaths::Current().SetTempFolder(tmp);
    engine.SetLogConsole(&console);
  }
  // SystemPaths::Current() outlives the fixture, so a later test would otherwise start with this
  // test's paths.
  void TearDown() override {
    SystemPaths::Current().SetSysroot("");
    SystemPaths::Current().SetTempFolder("");
  }
  // An old installation: its template, its action log (first line the
  // template, then the given variables block) and its registry entry.
  std::string oldInstallation(const std::string& vars) {
    std::string xml = root.write("old.xml", kOldTemplate);
    // The second line is the place of the backup archive. Here it is just the word "backup", and
    // no such file is written.
    std::string log = root.write("old.log", xml + "\r\nbackup\r\n" + vars);
    // EXPECT, because ASSERT returns without a value and does not compile in a function that
    // returns a string.
    EXPECT_TRUE(installations_install("App", "/opt",
                                      ("/opt/app/uninstall/x -log=\"" + log + "\"").c_str(),
                                      nullptr));
    return log;
  }
  // Needs the folder made by SetUp. Even an empty folder lists "." and "..", so they are dropped
  // and an empty result means that nothing was left behind.
  std::vector<std::string> tempFiles() const {
    std::vector<std::string> names;
    DIR* dir = opendir(tmp.c_str());
    while (dirent* entry = readdir(dir)) {
      std::string n = entry->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
    return names;
  }
  // Gives the error text, or a phrase that equals no expected message, so a missing exception
  // fails the caller's comparison. Exceptions of other types pass through and fail the test.
  std::string raised(const char* app) {
    try {
      engine.runIntegratedUninstall(nullptr, app);
    } catch (const GenericError& e) {
      return e.what();
    }
    return "(nothing raised)";
  }
  // Members are destroyed in reverse order, so the root is still there while the engine is taken
  // down.
  TempRoot root;
  std::string tmp;
  Engine engine;
  LinesConsole console;
};

TEST_F(IntegratedUninstall, PrepareLoadsTheOldTemplateAndLoggedValues) {
  std::string log = oldInstallation("NUMVARS\t1\r\nVAR\tOLD_ROOT\t/opt/logged\r\n");
  LinuxInstaller old(0, false, nullptr, nullptr);
  ASSERT_EQ(0, old.Init(log.c_str(), 0, 1));
  LinesConsole steps;
  old.prepareIntegratedUninstall(nullptr, &steps);
  EXPECT_EQ("/opt/logged", var(old, "OLD_ROOT"));
  char name[64];
  ASSERT_EQ(0, old.GetAppName(name, sizeof(name)));
  EXPECT_STREQ("App", name);
  // The whole list is compared, so the order of the steps counts too. The last step tells where
  // the values came from: the log here, the defaults in the next test.
  EXPECT_EQ((std::vector<std::string>{
                "Uninstall: Reading installation file name from action log",
                "Uninstall: Reading installation file", "Uninstall: Parsing installation file",
                "Uninstall: Getting product description", "Uninstall: Getting file sets",
                "Uninstall: Initializing values from previous log"}),
            steps.lines);
}

// A block that ends early is dropped as a whole: OLD_ROOT was readable as /opt/logged, yet the
// template's /opt/default is used. The problem is logged, not raised.
TEST_F(IntegratedUninstall, PrepareFallsBackToDefaultsWhenTheLoggedValuesAreUnreadable) {
  std::string log = oldInstallation("NUMVARS\t3\r\nVAR\tOLD_ROOT\t/opt/logged\r\n");  // cut short
  LinuxInstaller old(0, false, nullptr, nullptr);
  ASSERT_EQ(0, old.Init(log.c_str(), 0, 1));
  LinesConsole steps;
  old.prepareIntegratedUninstall(nullptr, &steps);
  EXPECT_EQ("/opt/default", var(old, "OLD_ROOT"));
  EXPECT_EQ(1, steps.count("ERROR: Encountered EOF before expected number of variables (3)!"));
  EXPECT_EQ("Uninstall: Initializing default values", steps.lines.back());
}

TEST_F(IntegratedUninstall, PrepareErrors) {
  struct Case {
    std::string log;  // empty: no action log open
    const char* error;
  } cases[] = {
      {"", "ERROR: Unable to open action file"},
      {"empty.log", "ERROR: Unable to obtain installation file from action log"},
      {"missing.log", "ERROR: Unable to read installation file"},
      {"nodesc.log", "ERROR: Unable to get product description"},
      {"long.log", "ERROR: Unable to obtain installation file from action log"},
  };
  root.write("empty.log", "");
  root.write("missing.log", root.file("nowhere.xml") + "\r\n");
  root.write("nodesc.log", root.write("nodesc.xml", "<QuarnGroupInstallation/>") + "\r\n");
  // A first line of 601 characters must be refused as a name. Were it cut and used, the error
  // would be the one for an unreadable file, as for missing.log.
  root.write("long.log", "/" + std::string(600, 'x') + "\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    LinuxInstaller old(0, false, nullptr, nullptr);
    // Without Init the installer has no action log open, which is the first case.
    if (!c.log.empty()) {
      ASSERT_EQ(0, old.Init(root.file(c.log).c_str(), 0, 1));
    }
    try {
      old.prepareIntegratedUninstall(nullptr, nullptr);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "nothing raised";
    } catch (const InstallerError& e) {
      EXPECT_STREQ(c.error, e.what());
    }
  }
}

TEST_F(IntegratedUninstall, NothingRegisteredTouchesNothing) {
  EXPECT_EQ("ERROR: Unable to open app installations collection file", raised("App"));
  // Registering another product creates the registry file, so the second call gets past opening it
  // and fails on the missing name instead.
  ASSERT_TRUE(installations_install("Other", "/o", "/o/uninstall/x -log=/o.log", nullptr));
  EXPECT_EQ("ERROR: No previous installations found", raised("App"));
  EXPECT_EQ("Uninstalling", console.lines.front());
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(IntegratedUninstall, UnreadableLogCopyAndUninstallerErrorsLeaveNoTemporaryFile) {
  oldInstallation("NUMVARS\t0\r\n");
  // The registry still names the log, so the run finds the entry and fails only when it copies the
  // file.
  ASSERT_EQ(0, std::remove(root.file("old.log").c_str()));
  EXPECT_EQ("ERROR: Unable to copy temporary log file", raised("App"));
  EXPECT_TRUE(tempFiles().empty());

  // The log is there but names a template that is gone.
  root.write("old.log", root.file("gone.xml") + "\r\n");
  // Now the copy can be made and the failure comes later, so this is the case where a temporary
  // file has to be removed while the error passes through.
  EXPECT_EQ("ERROR: Unable to read installation file", raised("App"));
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(IntegratedUninstall, WithoutTheBackupBitNoBackupFilesAreMade) {
  const std::string installed = root.write("installed.txt", "old file\n");
  oldInstallation("NUMVARS\t1\r\nVAR\tOLD_ROOT\t/opt/logged\r\nFILE\tCREATE\t" + installed +
                  "\r\n");
  // Clears all mode bits, the one for the backup among them.
  engine.modeFlags = 0;
  LogCollector errors;
  engine.InitErrorLog(&errors);
  int result = 0;
  EXPECT_NO_THROW(result = engine.runIntegratedUninstall(nullptr, "App"));
  EXPECT_EQ(1, console.count("Skipping creation of uninstall backup file"));
  EXPECT_EQ(0, console.count("ERROR"));
  EXPECT_STREQ("", engine.prevInstallBackupFile);
  EXPECT_EQ(0, engine.tempBackups.Count());
  EXPECT_TRUE(tempFiles().empty());
  // Only the backup is skipped: the old installation is still removed.
  EXPECT_EQ(0, result);
  EXPECT_EQ(0, errors.GetCount());
  struct stat st;
  EXPECT_NE(0, stat(installed.c_str(), &st)) << "the logged file was not uninstalled";
}

TEST_F(IntegratedUninstall, BackupIsHandedOverAndItsFilesGoWithDone) {
  // The mode 0750 is set explicitly, so that finding it in previousModes shows it was read from
  // this file.
  const std::string prog = root.write("prog", "#!/bin/sh\n");
  ASSERT_EQ(0, chmod(prog.c_str(), 0750));
  const std::string archive = root.write("backup.dat", "old archive");
  const std::string xml = root.write("old.xml", kOldTemplate);
  // Written by hand instead of through oldInstallation, because the second line must name an
  // archive that exists.
  const std::string log = root.write(
      "old.log", xml + "\r\n" + archive + "\r\nNUMVARS\t0\r\nFILE\tCREATE\t" + prog + "\r\n");
  ASSERT_TRUE(installations_install("App", "/opt", ("/opt/app/uninstall/x -log=\"" + log + "\"").c_str(),
                                    nullptr));
  LogCollector errors;
  engine.InitErrorLog(&errors);
  EXPECT_EQ(0, engine.runIntegratedUninstall(nullptr, "App"));
  EXPECT_EQ(0, console.count("ERROR"));
  struct stat st;
  EXPECT_NE(0, stat(prog.c_str(), &st));  // uninstalled
  ASSERT_NE('\0', engine.prevInstallBackupFile[0]);
  EXPECT_EQ(0, stat(engine.prevInstallBackupFile, &st));
  EXPECT_EQ(0, stat(engine.prevInstallDirList, &st));
  // The old records are kept for a revert, with the modes of its files.
  std::vector<std::string> kept;
  for (int i = 0; i < engine.tempBackups.Count(); ++i) {
    kept.push_back(engine.tempBackups[i].path.c_str());
    EXPECT_EQ(0, stat(engine.tempBackups[i].copy.c_str(), &st));
  }
  EXPECT_NE(kept.end(), std::find(kept.begin(), kept.end(), log));
  EXPECT_NE(kept.end(), std::find(kept.begin(), kept.end(), archive));
  // Stays false when no record names prog, so a missing record fails like a wrong mode. The file
  // is already gone here, so its mode must have been taken before the removal.
  bool progMode = false;
  for (int i = 0; i < engine.previousModes.Count(); ++i) {
    if (prog == engine.previousModes[i].path.c_str()) progMode = engine.previousModes[i].mode == 0750;
  }
  EXPECT_TRUE(progMode);
  // Shows that there is something for Done to remove; otherwise the last check would prove
  // nothing.
  EXPECT_FALSE(tempFiles().empty());
  engine.Done();
  EXPECT_TRUE(tempFiles().empty());
}

}  // namespace
