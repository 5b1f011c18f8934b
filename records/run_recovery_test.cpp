// Runs as transactions, tried the hard way: an install over the user's
// files, an upgrade from 1.0 to 2.0 and an uninstall, each killed at
// every one of its file-system calls in a forked child (and, for the
// upgrade and the uninstall, failed there with a full disk); then the
// next run's recovery, and a comparison of the root with the state it
// must be in. Also the run lock between two engines.
#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SystemPaths.h"
#include "fault_file_system.h"
#include "install_test_support.h"
#include "installs_registry.h"
#include "run_journal.h"

namespace {

using install_test::InstallEngine;
using install_test::Tree;

using Files = std::vector<std::pair<std::string, std::string>>;

// A product of a few dozen files in nested folders, some over the user's
// own files (one kept by BackupExisting, one that differs without it, one
// identical), in two versions that differ in content and in their files.
struct Version {
  const char* name;
  Files files;
  std::string sets;
};

Version MakeVersion(const char* name, int extra) {
  Version v{name, {}, "<FileSet Name='main'>"};
  for (int i = 0; i < 12; ++i) {
    if (extra == 0 && i == 11) continue;  // 1.0 lacks the last file
    if (extra == 1 && i == 5) continue;   // 2.0 dropped one
    const std::string alias = "f" + std::to_string(i);
    v.files.push_back({alias, std::string(name) + " file " + std::to_string(i) + "\n"});
    v.sets += "<FN Dest='[STAGE]/app/d" + std::to_string(i % 4) + "/e" + std::to_string(i % 3) +
              "' Alias='" + alias + "'>" + alias + ".dat</FN>";
  }
  v.files.push_back({"cfg", std::string(name) + " config\n"});
  v.sets += "<FN Dest='[STAGE]/etc' Alias='cfg' BackupExisting=''>app.cfg</FN>";
  v.files.push_back({"user", std::string(name) + " replaces the user's notes\n"});
  v.sets += "<FN Dest='[STAGE]/home' Alias='user'>notes.txt</FN>";
  v.files.push_back({"same", "identical bytes\n"});
  v.sets += "<FN Dest='[STAGE]/share' Alias='same'>same.txt</FN>";
  v.files.push_back({"tool", std::string("#!/bin/sh\necho ") + name + "\n"});
  v.sets += "<FN Dest='[STAGE]/app/bin' Alias='tool' Executable=''>tool</FN>";
  // The template copy the next version's integrated uninstall reads.
  v.files.push_back({"xml", ""});
  v.sets += "<FN Dest='[STAGE]/app/uninstall' Alias='xml'>install.xml</FN>";
  v.sets += "</FileSet>";
  return v;
}

// Without records, the template names neither an action log nor a backup
// archive.
std::string Template(const std::string& records, const std::string& sets, bool withRecords = true) {
  return "<QuarnGroupInstallation><Desc><ProductDesc><Fullname>Demo</Fullname>"
         "</ProductDesc></Desc><Installation><Uninstall>" +
         (withRecords ? "<InstallLogFile>" + records + "/install.log</InstallLogFile>"
                        "<InstallBackupFile>" + records + "/backup.dat</InstallBackupFile>"
                      : std::string()) +
         "<UninstallXmlFile>" + records + "/install.xml</UninstallXmlFile>"
         "<UninstallCmd>" + records + "/uninstaller</UninstallCmd>"
         "</Uninstall></Installation>" + install_test::ControlVariables() + sets +
         "<UninstallWildcards><W Dest='" + records + "' DeleteDirs='1'>*</W>"
         "<W Dest='[STAGE]/app/var'>*.log</W></UninstallWildcards>"
         "</QuarnGroupInstallation>";
}

class RunRecoveryTest : public install_test::StagedTest {
 protected:
  void SetUp() override {
    StagedTest::SetUp();
    SystemPaths::Current().SetSysroot(stage_);
    records_ = stage_ + "/app/uninstall";
  }
  void TearDown() override {
    SystemPaths::Current().SetSysroot("");
    StagedTest::TearDown();
  }

  // The user's tree before anything is installed.
  void buildUserTree() {
    ASSERT_EQ(std::system(("rm -rf '" + stage_ + "' && mkdir -p '" + stage_ + "'").c_str()), 0);
    for (const char* d : {"etc", "home", "share", "app"}) {
      ASSERT_EQ(mkdir((stage_ + "/" + d).c_str(), 0755), 0);
    }
    file("etc/app.cfg", "the user's settings\n");
    file("home/notes.txt", "the user's notes\n");
    file("share/same.txt", "identical bytes\n");
    file("home/other.txt", "untouched\n");
    ASSERT_EQ(symlink("other.txt", (stage_ + "/home/link").c_str()), 0);
  }

  // The user's tree, and the registry an earlier product's uninstall
  // left (its header): the state an uninstall must come back to.
  void buildPristine() {
    ASSERT_NO_FATAL_FAILURE(buildUserTree());
    ASSERT_EQ(install(MakeVersion("1.0", 0)), 0);
    ASSERT_EQ(uninstall(), 0);
  }

  // The three states an upgrade test compares with: the user's tree, 1.0
  // installed and 2.0 installed over it; leaves 1.0 installed.
  void prepareUpgrade(const Version& v1, const Version& v2, Tree* pristine, Tree* old,
                      Tree* upgraded) {
    oldWritesLog_ = true;
    buildPristine();
    *pristine = state();
    ASSERT_EQ(install(v1), 0);
    *old = state();
    ASSERT_EQ(install(v2), 0);
    *upgraded = state();
    ASSERT_NE(*old, *upgraded);
    ASSERT_EQ(uninstall(), 0);
    ASSERT_EQ(state(), *pristine) << install_test::diff(*pristine, state());
    ASSERT_EQ(install(v1), 0);
  }

  // The root as a run must leave it: every file, mode and link, and the
  // registry (a released run lock leaves no file behind).
  Tree state() const { return install_test::snapshot(stage_); }

  bool open(InstallEngine& engine, const Version& v, unsigned flags = 2) {
    Files files = v.files;
    for (auto& f : files) {
      if (f.first == "xml") f.second = Template(records_, "<FileSet Name='none'/>");
    }
    if (!engine.openPackage(root_.file(std::string("pkg-") + v.name), files,
                            Template(records_, v.sets, !noRecords_), 0, flags)) {
      return false;
    }
    engine.SetVar("STAGE", stage_.c_str());
    engine.SetRunRecords(true);
    return true;
  }

  // What a front-end does for an install or upgrade: lock, recover, the
  // integrated uninstall and the copy, then revert or register. 0 when it
  // ended installed, 1 when it failed and was reverted.
  int install(const Version& v, TUtils::FileSystem* fs = nullptr) {
    InstallEngine engine;
    if (!open(engine, v)) return -2;
    if (engine.LockProduct() != 0 || engine.RecoverInterruptedRun(nullptr) < 0) return -3;
    engine.SetFileSystem(fs);
    engine.CheckPreviousInstallation(nullptr, 0);
    engine.SetVar("SHOULD_UNINSTALL", engine.GetPreviousInstall() ? "1" : "0");
    if (sizeLimit_ != 0) {
      const struct rlimit limit = {sizeLimit_, sizeLimit_};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    int result = 0;
    if (engine.DoInstall(nullptr) != 0) {
      engine.RevertInstall(nullptr);
      engine.RestorePreviousModes();
      result = 1;
    } else if (engine.RegisterApplication()) {
      engine.CommitRun();
      // What 1.0's own program writes, in a folder of its own: only the
      // uninstall wildcards know it.
      if (oldWritesLog_ && std::string(v.name) == "1.0") {
        mkdir((stage_ + "/app/var").c_str(), 0755);
        file("app/var/run.log", "1.0 ran\n");
        chmod((stage_ + "/app/var/run.log").c_str(), 0640);
      }
    }
    engine.SetFileSystem(nullptr);
    engine.Done();
    lastLog_ = engine.console.lines;
    return result;
  }

  // The engine log of the last install, for a failure's message.
  std::string lastLog() const {
    std::string out;
    for (const auto& l : lastLog_) out += l + "\n";
    return out;
  }
  std::vector<std::string> lastLog_;
  bool oldWritesLog_ = false;  // 1.0's program leaves app/var/run.log
  rlim_t sizeLimit_ = 0;       // no file may grow past it (killedPast)
  bool noRecords_ = false;     // the template names no action log or archive

  // The registered uninstall: 0 when it completed.
  int uninstall(TUtils::FileSystem* fs = nullptr) {
    InstallEngine engine;
    if (!engine.openLog(records_ + "/install.log", Template(records_, "")) ) return -2;
    engine.SetVar("STAGE", stage_.c_str());
    engine.SetRunRecords(true);
    if (engine.LockProduct() != 0 || engine.RecoverInterruptedRun(nullptr) < 0) return -3;
    engine.SetFileSystem(fs);
    if (sizeLimit_ != 0) {
      const struct rlimit limit = {sizeLimit_, sizeLimit_};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    int result = engine.UnInstall(nullptr, nullptr) == 0 ? 0 : 1;
    if (result == 0 && engine.unregisterApplication(const_cast<char*>("Demo"))) engine.CommitRun();
    engine.SetFileSystem(nullptr);
    engine.Done();
    lastLog_ = engine.console.lines;
    return result;
  }

  // The next run of the product, as far as its recovery goes.
  int recover() {
    InstallEngine engine;
    if (!open(engine, MakeVersion("1.0", 0))) return -2;
    if (engine.LockProduct() != 0) return -3;
    int rc = engine.RecoverInterruptedRun(nullptr);
    engine.Done();
    return rc;
  }

  bool registered() const { return installations_find("Demo", nullptr, nullptr); }

  // What runs left in the temporary folder: a killed run cannot remove
  // what it made there, so everything that must outlive it lies beside
  // the records, where the next run finds it.
  std::string strays() const {
    std::string found;
    if (DIR* d = opendir(root_.file("tmp").c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
          found += std::string(e->d_name) + " ";
        }
      }
      closedir(d);
    }
    return found;
  }

  // Runs step in a forked child killed at its nth file-system call; true
  // when the call came (the child died), false when the step ended first.
  template <class Step>
  bool killedAt(long n, Step step) {
    pid_t pid = fork();
    if (pid == 0) {
      TUtils::FaultFileSystem fs(TUtils::FileSystem::Posix());
      fs.KillAt(n);
      step(&fs);
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // Runs step in a forked child whose files may not grow past limit bytes:
  // the first write that would takes the process down with SIGXFSZ, in
  // the middle of whatever it was writing. The signal that ended it (0
  // when it ended first).
  template <class Step>
  int killedPast(rlim_t limit, Step step) {
    pid_t pid = fork();
    if (pid == 0) {
      const struct rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      sizeLimit_ = limit;
      step();
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  // Kills install(v) at every file-system call in turn; after each, the
  // next run's recovery must leave the state before (unregistered) or the
  // installed one (registered, then uninstalled back to before). *calls
  // receives the first call the install no longer reached.
  void killInstallAtEveryCall(const Version& v, const Tree& before, const Tree& installed,
                              bool checkStrays, long* calls) {
    long n = 1;
    for (; n < 2000; ++n) {
      SCOPED_TRACE("killed at call " + std::to_string(n));
      if (!killedAt(n, [&](TUtils::FileSystem* fs) { install(v, fs); })) break;
      ASSERT_GE(recover(), 0);
      if (checkStrays) {
        EXPECT_EQ(strays(), "");
      }
      const Tree now = state();
      if (now == installed) {
        // Killed after it committed: the installed state, registered.
        EXPECT_TRUE(registered());
        ASSERT_EQ(uninstall(), 0);
      } else {
        EXPECT_FALSE(registered());
        EXPECT_EQ(now, before) << install_test::diff(before, now);
      }
      ASSERT_EQ(state(), before) << install_test::diff(before, state());
    }
    *calls = n;
  }

  std::string records_;
};


TEST_F(RunRecoveryTest, AnInstallKilledAtAnyCallIsRolledBackByTheNextRun) {
  const Version v1 = MakeVersion("1.0", 0);
  buildPristine();
  const Tree before = state();
  ASSERT_EQ(install(v1), 0);
  const Tree installed = state();
  ASSERT_TRUE(registered());
  EXPECT_EQ(install_test::slurp(stage_ + "/etc/app.cfg"), "1.0 config\n");
  EXPECT_EQ(install_test::slurp(stage_ + "/home/notes.txt"), "1.0 replaces the user's notes\n");
  ASSERT_EQ(uninstall(), 0);
  ASSERT_EQ(state(), before) << install_test::diff(before, state());

  long n = 0;
  killInstallAtEveryCall(v1, before, installed, true, &n);
  EXPECT_GT(n, 40) << "the install went through few calls";
}

TEST_F(RunRecoveryTest, AnInstallWithSectionsKilledAtAnyCallIsRolledBackByTheNextRun) {
  // The sections' changes (a modified file of the user's, a link and a
  // shortcut script in folders the run makes) come back too, wherever the
  // run died: also between their records and the changes.
  Version v = MakeVersion("1.0", 0);
  const std::string desc = root_.file("add.desc");
  {
    std::FILE* f = std::fopen(desc.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("1\nQ\n1\nX\n", f);
    std::fclose(f);
  }
  v.sets += "<ModifyFiles><File Path='[STAGE]/etc/hosts.conf' Command='AddAfter'>" + desc +
            "</File></ModifyFiles>"
            "<Environment><Replace VarName='DEMO_HOME'>[STAGE]/app</Replace></Environment>"
            "<Shortcuts><Add Type='Symlink' Dest='[STAGE]/bin' Target='[STAGE]/app/bin/tool'>tool</Add>"
            "<Add Type='File' Dest='[STAGE]/menu/demo' Target='[STAGE]/app/bin/tool'>run-tool</Add>"
            "</Shortcuts>";
  buildPristine();
  file("etc/hosts.conf", "P\nQ\nR\n");
  const Tree before = state();
  ASSERT_EQ(install(v), 0);
  const Tree installed = state();
  EXPECT_EQ(install_test::slurp(stage_ + "/etc/hosts.conf"), "P\nQ\nX\nR\n");
  ASSERT_EQ(install_test::slurp(records_ + "/install.log").find("SHORTCUT\tSYMLINK\t" + stage_ +
                                                                "/bin/tool\n\r\n") == std::string::npos,
            false);
  ASSERT_EQ(uninstall(), 0);
  ASSERT_EQ(state(), before) << install_test::diff(before, state());

  long n = 0;
  killInstallAtEveryCall(v, before, installed, false, &n);
  EXPECT_GT(n, 40);
}

TEST_F(RunRecoveryTest, AnInstallWithoutRecordsKilledAtAnyCallIsRolledBackByTheNextRun) {
  // A template that names no action log: the run still keeps one until it
  // commits, where the next run finds it.
  noRecords_ = true;
  const Version v1 = MakeVersion("1.0", 0);
  auto userTree = [&] {
    buildUserTree();
    // An identical file is the installation's (its uninstall takes it):
    // not the user's to compare here.
    unlink((stage_ + "/share/same.txt").c_str());
    // The registry an earlier product's uninstall left.
    installations_install("Other", "/opt", "/opt/other/uninstall/run", nullptr);
    installations_uninstall("Other");
  };
  userTree();
  const Tree before = state();
  ASSERT_EQ(install(v1), 0);
  const Tree installed = state();
  EXPECT_EQ(strays(), "");

  long n = 1;
  for (; n < 2000; ++n) {
    SCOPED_TRACE("killed at call " + std::to_string(n));
    userTree();
    if (!killedAt(n, [&](TUtils::FileSystem* fs) { install(v1, fs); })) break;
    ASSERT_GE(recover(), 0);
    EXPECT_EQ(strays(), "");
    const Tree now = state();
    // Nothing can uninstall it: without a log it is left as it is once
    // it committed.
    if (now != installed) {
      EXPECT_EQ(now, before) << install_test::diff(before, now);
    }
  }
  EXPECT_GT(n, 40);
}

TEST_F(RunRecoveryTest, AnUpgradeKilledAtAnyCallEndsAsTheOldOrTheNewVersion) {
  const Version v1 = MakeVersion("1.0", 0), v2 = MakeVersion("2.0", 1);
  Tree pristine, old, upgraded;
  ASSERT_NO_FATAL_FAILURE(prepareUpgrade(v1, v2, &pristine, &old, &upgraded));

  long n = 1;
  for (; n < 4000; ++n) {
    SCOPED_TRACE("killed at call " + std::to_string(n));
    if (!killedAt(n, [&](TUtils::FileSystem* fs) { install(v2, fs); })) break;
    ASSERT_GE(recover(), 0);
    EXPECT_EQ(strays(), "");
    const Tree now = state();
    EXPECT_TRUE(registered());
    if (now == old) continue;
    EXPECT_EQ(now, upgraded) << install_test::diff(upgraded, now);
    // The new version uninstalls to the user's tree; then 1.0 again.
    ASSERT_EQ(uninstall(), 0);
    ASSERT_EQ(state(), pristine) << install_test::diff(pristine, state());
    ASSERT_EQ(install(v1), 0);
  }
  EXPECT_GT(n, 80);
  ASSERT_EQ(uninstall(), 0);
  EXPECT_EQ(state(), pristine) << install_test::diff(pristine, state());
}

TEST_F(RunRecoveryTest, AnUpgradeOnAFullDiskAtAnyCallLeavesTheOldVersionWorkingAndRegistered) {
  const Version v1 = MakeVersion("1.0", 0), v2 = MakeVersion("2.0", 1);
  Tree pristine, old, upgraded;
  ASSERT_NO_FATAL_FAILURE(prepareUpgrade(v1, v2, &pristine, &old, &upgraded));

  long n = 1;
  for (; n < 4000; ++n) {
    SCOPED_TRACE("full disk at call " + std::to_string(n));
    TUtils::FaultFileSystem fs(TUtils::FileSystem::Posix());
    fs.FailAt(n, false, ENOSPC);
    const int rc = install(v2, &fs);
    const bool hit = fs.Failures() > 0;
    // The next run finds no run to roll back (a record it could not remove
    // is marked done, and goes now).
    EXPECT_EQ(recover(), 0) << lastLog();
    EXPECT_EQ(strays(), "");
    const Tree now = state();
    if (rc == 1) {
      EXPECT_EQ(now, old) << install_test::diff(old, now) << lastLog();
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(now, upgraded) << install_test::diff(upgraded, now) << lastLog();
    }
    EXPECT_TRUE(registered());
    if (rc == 1 && hit) continue;
    ASSERT_EQ(uninstall(), 0);
    ASSERT_EQ(state(), pristine) << install_test::diff(pristine, state());
    if (!hit) break;
    ASSERT_EQ(install(v1), 0);
  }
  EXPECT_GT(n, 80);
}

TEST_F(RunRecoveryTest, AnUninstallKilledOrFailingAtAnyCallIsFinishedLater) {
  const Version v1 = MakeVersion("1.0", 0);
  buildPristine();
  const Tree pristine = state();
  ASSERT_EQ(install(v1), 0);
  const Tree installed = state();

  long n = 1;
  for (; n < 2000; ++n) {
    SCOPED_TRACE("killed at call " + std::to_string(n));
    if (!killedAt(n, [&](TUtils::FileSystem* fs) { uninstall(fs); })) break;
    ASSERT_GE(recover(), 0);
    EXPECT_EQ(strays(), "");
    const Tree now = state();
    if (now == installed) {
      ASSERT_EQ(uninstall(), 0);  // killed before its first change
    }
    ASSERT_EQ(state(), pristine) << install_test::diff(pristine, state());
    EXPECT_FALSE(registered());
    ASSERT_EQ(install(v1), 0);
  }
  EXPECT_GT(n, 20);
  // The last child finished its uninstall.
  ASSERT_EQ(state(), pristine) << install_test::diff(pristine, state());
  ASSERT_EQ(install(v1), 0);

  for (n = 1; n < 2000; ++n) {
    SCOPED_TRACE("full disk at call " + std::to_string(n));
    TUtils::FaultFileSystem fs(TUtils::FileSystem::Posix());
    fs.FailAt(n, false, ENOSPC);
    const int rc = uninstall(&fs);
    const bool hit = fs.Failures() > 0;
    if (rc == 0) {
      EXPECT_EQ(recover(), 0);  // at most a record marked done to remove
    } else {
      // What could not go yet goes with the next run: its recovery
      // finishes the uninstall, or (when it stopped before its first
      // change) the uninstall runs again.
      ASSERT_GE(recover(), 0);
      if (registered()) {
        ASSERT_EQ(uninstall(), 0) << lastLog();
      }
    }
    ASSERT_EQ(state(), pristine) << install_test::diff(pristine, state());
    if (!hit) break;
    ASSERT_EQ(install(v1), 0);
  }
}

TEST_F(RunRecoveryTest, AKillMidRewriteLeavesNothingBesideTheRewrittenFile) {
  // Files the run rewrites beside themselves in folders it did not make: a
  // user's file it adds a line to, and the installs registry that holds
  // other products too. Each is by far the largest file its run writes, so
  // a limit of half its size kills the run in the middle of its rewrite.
  std::string lines;
  while (lines.size() < 64 * 1024) lines += "a line of the user's, kept as it is\n";
  lines += "last line\n";
  std::string others;
  for (int i = 0; others.size() < 64 * 1024; ++i) {
    const std::string name = "Other" + std::to_string(i);
    others += name + "=/opt/" + name + "\n" + name + "=[UN]/opt/" + name +
              "/uninstall/run -uninstallApp=\"" + name + "\" -log=\"/opt/" + name +
              "/uninstall/install.log\"\n";
  }
  const Version plain = MakeVersion("1.0", 0);
  Version modifying = plain;
  modifying.files.push_back({"mod", "1\nlast line\n1\nadded by Demo\n"});
  modifying.sets += "<FileSet Name='mod'><FN Dest='[STAGE]/app' Alias='mod'>mod.txt</FN></FileSet>"
                    "<ModifyFiles><File Path='[STAGE]/home/big.txt' Command='AddAfter'>"
                    "[STAGE]/app/mod.txt</File></ModifyFiles>";
  struct Case {
    const char* what;
    const Version& version;
    const char* file;
    const std::string& bytes;
  } cases[] = {
      {"a modified file", modifying, "home/big.txt", lines},
      {"the installs registry", plain, "var/log/quarn_installs", others},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    buildPristine();
    const std::string path = stage_ + "/" + c.file;
    std::FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
    const Tree before = state();

    ASSERT_EQ(killedPast(32 * 1024, [&] { install(c.version); }), SIGXFSZ);
    ASSERT_GE(recover(), 0);
    EXPECT_EQ(strays(), "");
    // (the files are large: only the difference is shown)
    EXPECT_TRUE(state() == before) << install_test::diff(before, state());
    EXPECT_FALSE(registered());

    // Nothing stands in the way of the next install; its uninstall, killed
    // the same way (taking the line out again, unregistering), is
    // finished by the next run.
    ASSERT_EQ(install(c.version), 0) << lastLog();
    EXPECT_TRUE(registered());
    ASSERT_EQ(killedPast(32 * 1024, [&] { uninstall(); }), SIGXFSZ);
    ASSERT_GE(recover(), 0);
    EXPECT_EQ(strays(), "");
    EXPECT_TRUE(state() == before) << install_test::diff(before, state());
    EXPECT_FALSE(registered());
  }
}

TEST_F(RunRecoveryTest, ARunWaitsForOrRefusesAnotherRunOfTheSameProduct) {
  const Version v1 = MakeVersion("1.0", 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    // Holds the product's lock for a while, then dies holding it.
    InstallEngine held;
    if (!open(held, v1) || held.LockProduct() != 0) _exit(2);
    if (write(ready[1], "x", 1) != 1) _exit(3);
    usleep(300 * 1000);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  // An unattended run of the same product refuses at once.
  struct Unattended : InstallEngine {
    bool WaitsForLock() const override { return false; }
  } refused;
  ASSERT_TRUE(open(refused, v1));
  EXPECT_EQ(refused.LockProduct(), -1);

  // Another product runs side by side.
  InstallEngine other;
  ASSERT_TRUE(other.openPackage(root_.file("pkg-other"), v1.files,
                                std::string("<QuarnGroupInstallation><Desc><ProductDesc><Fullname>"
                                            "Other</Fullname></ProductDesc></Desc>") +
                                    install_test::ControlVariables() + "</QuarnGroupInstallation>"));
  other.SetRunRecords(true);
  EXPECT_EQ(other.LockProduct(), 0);

  // An attended one waits for the holder to end.
  InstallEngine waiting;
  ASSERT_TRUE(open(waiting, v1));
  EXPECT_EQ(waiting.LockProduct(), 0);
  int status = 0;
  EXPECT_EQ(waitpid(holder, &status, WNOHANG), holder) << "took the lock while it was held";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace

TEST_F(RunRecoveryTest, ARunStartedTogetherWithTheHolderNamesIt) {
  // The holder writes its id only just after it won the lock; a second
  // run looking in that moment still names it.
  const std::string path = root_.file("race.lock");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) _exit(2);
    usleep(20 * 1000);
    if (pwrite(fd, "4242\n", 5, 0) != 5) _exit(3);
    usleep(300 * 1000);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  RunJournal::Lock second;
  long named = 0;
  EXPECT_EQ(second.TryTake(path, named), 1);
  EXPECT_EQ(named, 4242);
  int status = 0;
  EXPECT_EQ(waitpid(holder, &status, 0), holder);
  close(ready[0]);
  close(ready[1]);
}
