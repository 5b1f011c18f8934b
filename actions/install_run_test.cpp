// The install run end to end on a staging tree: files, modes, action-log
// bytes and backup archive; the uninstall from that log; revert after a
// failure at every single file-system call; progress and messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "backup_file.h"
#include "fault_file_system.h"
#include "install_test_support.h"
#include "log_collector.h"

namespace {

using install_test::InstallEngine;
using install_test::ProgressUI;
using install_test::slurp;
using install_test::snapshot;
using install_test::Template;
using install_test::Tree;

using Files = std::vector<std::pair<std::string, std::string>>;

const Files kPackage = {
    {"tool", "#!/bin/sh\necho tool\n"},
    {"readme", "Read me.\n"},
    {"config", "name=[PRODUCT]\n"},
    {"same", "identical bytes\n"},
    {"extra", "optional part\n"},
    {"never", "never installed\n"},
    {"logo", "PNG"},
};

// The file sets list their entries last first, because a set's entries
// are installed in reverse document order.
const char kFileSets[] =
    "<FileSet Name='core'>"
    "<FN Alias='logo'>gui/logo.png</FN>"
    "<FN Dest='[STAGE]/app' Alias='nothing' OkIfMissing=''>x/missing.dat</FN>"
    "<FN Dest='[STAGE]/app/share' Alias='same' BackupExisting=''>x/same.txt</FN>"
    "<FN Dest='[STAGE]/app/etc' Alias='config' BackupExisting='' ExpandVarsInFile=''>x/app.cfg</FN>"
    "<FN Dest='[STAGE]/app/doc' Alias='readme' Condition='[WANT_DOCS]==1'>x/readme.txt</FN>"
    "<FN Dest='[STAGE]/app/bin' Alias='tool' Executable='0' StripExeExt=''>x/tool.sh</FN>"
    "</FileSet>"
    "<FileSet Name='extra' Condition='[WANT_EXTRA]==1'>"
    "<FN Dest='[STAGE]/opt/extra/deep' Alias='extra' BackupExisting=''>x/extra.txt</FN>"
    "</FileSet>"
    "<FileSet Name='off' Condition='0'>"
    "<FN Dest='[STAGE]/app' Alias='never'>x/never.txt</FN>"
    "</FileSet>";

class InstallRunTest : public install_test::StagedTest {
 protected:
  void SetUp() override {
    oldMask_ = umask(022);
    StagedTest::SetUp();
    records_ = root_.file("records");
    mkdir(records_.c_str(), 0755);
  }
  void TearDown() override {
    StagedTest::TearDown();
    umask(oldMask_);
  }

  // The tree before the installation: an older configuration file, a
  // file identical to the packed one, the user's own files, a link and an
  // empty folder that existed before.
  void buildExistingTree() {
    std::string cmd = "rm -rf '" + stage_ + "' && mkdir -p '" + stage_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (const char* d : {"app", "app/etc", "app/share", "keep", "opt"})
      ASSERT_EQ(mkdir((stage_ + "/" + d).c_str(), 0755), 0);
    write("app/etc/app.cfg", "name=old\nuser=edited\n", 0600);
    write("app/share/same.txt", "identical bytes\n", 0644);
    write("keep/user.txt", "mine\n", 0644);
    ASSERT_EQ(symlink("keep/user.txt", (stage_ + "/link").c_str()), 0);
  }
  void write(const std::string& rel, const std::string& text, mode_t mode) {
    ASSERT_NO_FATAL_FAILURE(file(rel, text));
    ASSERT_EQ(chmod(path(rel).c_str(), mode), 0);
  }

  bool openEngine(InstallEngine& engine, const char* fileSets = kFileSets,
                  const Files& files = kPackage, int solid_blocks = 0) {
    if (!engine.openPackage(root_.file("package.bin"), files, Template(fileSets), solid_blocks))
      return false;
    engine.SetVar("STAGE", stage_.c_str());
    engine.SetVar("RECORDS", records_.c_str());
    engine.SetVar("PRODUCT", "Demo");
    engine.SetVar("WANT_DOCS", "1");
    engine.SetVar("WANT_EXTRA", "1");
    return true;
  }
  std::string logPath() const { return records_ + "/install.log"; }
  std::string backupPath() const { return records_ + "/backup.dat"; }

  // Uninstalls from the log at its final place, as a stand-alone
  // uninstall does.
  int uninstall(ProgressUI* ui, const char* fileSets = kFileSets) {
    InstallEngine un;
    if (!un.openLog(logPath(), Template(fileSets))) return -2;
    un.SetVar("STAGE", stage_.c_str());
    return un.UnInstall(ui, nullptr);
  }

  std::string records_;
  mode_t oldMask_ = 022;
};

std::string mode(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  char buf[8];
  snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return buf;
}

TEST_F(InstallRunTest, InstallsFileSetsAndUninstallRestoresTheTreeBefore) {
  buildExistingTree();
  const Tree before = snapshot(stage_);
  InstallEngine engine;
  ASSERT_TRUE(openEngine(engine));
  ProgressUI ui;
  ASSERT_EQ(engine.DoInstall(&ui), 0) << engine.console.lines.size();

  // Files and modes.
  EXPECT_EQ(slurp(stage_ + "/app/bin/tool"), "#!/bin/sh\necho tool\n");
  EXPECT_EQ(mode(stage_ + "/app/bin/tool"), "0755");
  EXPECT_EQ(slurp(stage_ + "/app/doc/readme.txt"), "Read me.\n");
  EXPECT_EQ(mode(stage_ + "/app/doc/readme.txt"), "0644");
  EXPECT_EQ(slurp(stage_ + "/app/etc/app.cfg"), "name=Demo\n");
  EXPECT_EQ(mode(stage_ + "/app/etc/app.cfg"), "0600");  // an overwritten file keeps its bits
  EXPECT_EQ(slurp(stage_ + "/opt/extra/deep/extra.txt"), "optional part\n");
  EXPECT_EQ(mode(stage_ + "/app/missing.dat"), "missing");
  EXPECT_EQ(mode(stage_ + "/app/never.txt"), "missing");
  EXPECT_EQ(mode(stage_ + "/gui"), "missing");

  // The action log, byte for byte up to the variables block's values.
  std::string log = slurp(logPath());
  std::string s = stage_;
  std::string head = records_ + "/install.xml\r\n" + records_ + "/backup.dat\r\nNUMVARS\t";
  ASSERT_EQ(log.substr(0, head.size()), head);
  std::string entries =
      "DIR\t1\t" + s + "/app/bin/\r\n"
      "FILE\tCREATE\t" + s + "/app/bin/tool\r\n"
      "DIR\t1\t" + s + "/app/doc/\r\n"
      "FILE\tCREATE\t" + s + "/app/doc/readme.txt\r\n"
      "FILE\tOVER\t" + s + "/app/etc/app.cfg\r\n"
      "FILE\tOVER\t" + s + "/app/share/same.txt\r\n"
      "DIR\t2\t" + s + "/opt/extra/deep/\r\n"
      "FILE\tOVER\t" + s + "/opt/extra/deep/extra.txt\r\n";
  ASSERT_GE(log.size(), entries.size());
  EXPECT_EQ(log.substr(log.size() - entries.size()), entries);
  EXPECT_NE(log.find("VAR\tSTAGE\t" + s + "\r\n"), std::string::npos);

  // The archive holds the two files that were there, with the checksum
  // of what replaced them.
  std::string archive = slurp(backupPath());
  std::string cfg = s + "/app/etc/app.cfg";
  EXPECT_EQ(archive.substr(0, 38), "Quarn Software installer backup file.\n");
  EXPECT_NE(archive.find(cfg + std::string(1, '\0') + std::string("\25\0\0\0\0\0\0\0", 8)),
            std::string::npos);
  EXPECT_NE(archive.find("name=old\nuser=edited\n"), std::string::npos);
  EXPECT_EQ(archive.substr(archive.size() - 3), std::string("\1\0\0", 3));

  // The file list tells what happened to each file.
  EXPECT_TRUE(ui.hasLine("Back up " + cfg));
  EXPECT_TRUE(ui.hasLine("Overwrite " + cfg));
  EXPECT_TRUE(ui.hasLine("Create " + s + "/app/share/same.txt"));
  EXPECT_TRUE(ui.hasLine("Create " + s + "/app/bin/tool"));
  EXPECT_EQ(ui.destinations.back(), "The installation was successful.");

  // The uninstall from the log gives the tree back as it was.
  ProgressUI unui;
  EXPECT_EQ(uninstall(&unui), 0);
  {
    Tree after = snapshot(stage_);
    EXPECT_TRUE(after == before) << install_test::diff(before, after);
  }
  EXPECT_EQ(unui.destinations.back(), "The uninstall was successful.");
}

TEST_F(InstallRunTest, SecondRunOverAnIdenticalInstallationRewritesNothing) {
  buildExistingTree();
  {
    InstallEngine first;
    ASSERT_TRUE(openEngine(first));
    ASSERT_EQ(first.DoInstall(nullptr), 0);
  }
  const Tree installed = snapshot(stage_);
  std::string s = stage_;
  struct stat st1, st2;
  ASSERT_EQ(stat((s + "/app/doc/readme.txt").c_str(), &st1), 0);
  InstallEngine again;
  ASSERT_TRUE(openEngine(again));
  ProgressUI ui;
  ASSERT_EQ(again.DoInstall(&ui), 0);
  ASSERT_EQ(stat((s + "/app/doc/readme.txt").c_str(), &st2), 0);
  EXPECT_EQ(st1.st_ino, st2.st_ino);  // not replaced
  EXPECT_TRUE(snapshot(stage_) == installed);
  EXPECT_TRUE(ui.hasLine("Create " + s + "/app/doc/readme.txt"));
  // No DIR entries: every folder was there already.
  EXPECT_EQ(slurp(logPath()).find("DIR\t"), std::string::npos);
}

// The FILE entries of a second run name every file in the first run's
// order, also where files left as they were alternate with rewritten
// ones, and over more entries than are ever held back at once.
TEST_F(InstallRunTest, ASecondRunLogsEveryFileInTheFirstRunsOrder) {
  Files files;
  std::string sets = "<FileSet Name='many'>";
  for (int i = 0; i < 1200; ++i) {
    std::string alias = "f" + std::to_string(i);
    files.push_back({alias, "content of " + alias + "\n"});
    sets += "<FN Dest='[STAGE]/many/d" + std::to_string(i % 3) + "' Alias='" + alias +
            "'>x/" + alias + ".dat</FN>";
  }
  sets += "</FileSet>";
  auto fileLines = [](const std::string& log) {
    std::vector<std::string> out;
    for (size_t at = 0; (at = log.find("FILE\t", at)) != std::string::npos; ++at)
      out.push_back(log.substr(at, log.find("\r\n", at) - at));
    return out;
  };
  InstallEngine first;
  ASSERT_TRUE(openEngine(first, sets.c_str(), files));
  ASSERT_EQ(first.DoInstall(nullptr), 0);
  const std::vector<std::string> firstLines = fileLines(slurp(logPath()));
  ASSERT_EQ(firstLines.size(), 1200u);

  // A few files changed since: they are rewritten between unchanged ones.
  for (int i : {0, 17, 600, 1199}) {
    std::string rel = "many/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".dat";
    write(rel, "edited\n", 0644);
  }
  InstallEngine again;
  ASSERT_TRUE(openEngine(again, sets.c_str(), files));
  ProgressUI ui;
  ASSERT_EQ(again.DoInstall(&ui), 0);
  // The edited ones are the user's now: kept in the archive, logged OVER.
  std::vector<std::string> expected = firstLines;
  for (std::string& line : expected) {
    for (const char* edited : {"/f0.dat", "/f17.dat", "/f600.dat", "/f1199.dat"}) {
      if (line.size() > std::strlen(edited) &&
          line.compare(line.size() - std::strlen(edited), std::string::npos, edited) == 0) {
        line.replace(line.find("CREATE"), 6, "OVER");
      }
    }
  }
  EXPECT_EQ(fileLines(slurp(logPath())), expected);
  EXPECT_EQ(slurp(stage_ + "/many/d0/f600.dat"), "content of f600\n");
  EXPECT_TRUE(ui.hasLine("Overwrite " + stage_ + "/many/d2/f17.dat"));
  EXPECT_TRUE(ui.hasLine("Create " + stage_ + "/many/d1/f16.dat"));
  // The second log alone removes every file (its folders were there
  // before that run, so they stay).
  EXPECT_EQ(uninstall(nullptr, sets.c_str()), 0);
  EXPECT_EQ(mode(stage_ + "/many/d1/f16.dat"), "missing");
  EXPECT_EQ(mode(stage_ + "/many/d0/f1197.dat"), "missing");
}

TEST_F(InstallRunTest, FailureAtEveryFileSystemCallIsRevertedToTheTreeBefore) {
  long n = 1;
  for (;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    buildExistingTree();
    std::remove(logPath().c_str());
    std::remove(backupPath().c_str());
    const Tree before = snapshot(stage_);
    TUtils::FaultFileSystem fs(TUtils::FileSystem::Posix());
    InstallEngine engine;
    ASSERT_TRUE(openEngine(engine));
    engine.SetFileSystem(&fs);
    fs.FailAt(n);
    int rc = engine.DoInstall(nullptr);
    bool failed = fs.Failures() > 0;
    fs.Disarm();
    if (failed) {
      EXPECT_EQ(engine.var("INSTALL_ERROR"), rc == 0 ? "" : "1");
    }
    // A run that could not create its records changed nothing and left
    // nothing to revert.
    struct stat placed;
    const bool logged = stat(logPath().c_str(), &placed) == 0;
    // (A log that could not be put in place is reverted where it stayed.)
    const int reverted = engine.RevertInstall(nullptr);
    if (logged) {
      EXPECT_EQ(reverted, 0);
    }
    if (!logged) {
      EXPECT_EQ(rc, -1);
    }
    Tree after = snapshot(stage_);
    EXPECT_TRUE(after == before) << install_test::diff(before, after);
    if (!failed) {
      EXPECT_EQ(rc, 0);
      break;
    }
    ASSERT_LT(n, 500);
  }
  EXPECT_GT(n, 20);  // the run really went through many calls
}

TEST_F(InstallRunTest, AStopCheckEndsTheRunBetweenFilesAndItsRevertRestoresTheTree) {
  // Stopped before the first file, after two, and never: the files before
  // the stop are whole, nothing after it is touched, and the revert (which
  // needs the error flag even when errors are ignored) gets the tree back.
  for (int stopAt : {0, 2, -1}) {
    SCOPED_TRACE(stopAt);
    buildExistingTree();
    std::remove(logPath().c_str());
    std::remove(backupPath().c_str());
    const Tree before = snapshot(stage_);
    InstallEngine engine;
    ASSERT_TRUE(openEngine(engine));
    int asked = 0;
    bool copiedWhileAsked = false;
    engine.SetStopCheck([&]() {
      copiedWhileAsked = copiedWhileAsked || engine.InstallRunFilesCopied();
      return asked++ == stopAt;
    });
    ProgressUI ui;
    ui.ignoreErrors = 1;
    int rc = engine.DoInstall(&ui);
    EXPECT_EQ(stopAt >= 0, engine.InstallRunStopped());
    // A front-end tells by it whether a stop asked for now is still acted on.
    EXPECT_FALSE(copiedWhileAsked);
    EXPECT_EQ(stopAt < 0, engine.InstallRunFilesCopied());
    if (stopAt < 0) {
      EXPECT_EQ(rc, 0);
      continue;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(stopAt + 1, asked) << "asked once more, before the entry it stopped";
    EXPECT_EQ("1", engine.var("INSTALL_ERROR"));
    EXPECT_EQ("The installation was stopped.", ui.destinations.back());
    for (const auto& d : ui.destinations) EXPECT_NE("Creating shortcuts", d);
    EXPECT_TRUE(install_test::slurp(logPath()).size() > 0) << "the records are in place";
    EXPECT_EQ(engine.RevertInstall(nullptr), 0);
    Tree after = snapshot(stage_);
    EXPECT_TRUE(after == before) << install_test::diff(before, after);
  }
}

// Dies in the middle of the nth write of the run: half the bytes reach the
// file, then the process ends as a SIGKILL would end it.
class DyingFileSystem : public TUtils::FileSystem {
 public:
  explicit DyingFileSystem(long nth) : nth_(nth) {}
  int Open(const char* path, int flags, mode_t mode) override {
    return Posix().Open(path, flags, mode);
  }
  ssize_t Read(int fd, void* buf, size_t length) override { return Posix().Read(fd, buf, length); }
  ssize_t Write(int fd, const void* data, size_t length) override {
    if (++writes_ == nth_) {
      if (length > 1) Posix().Write(fd, data, length / 2);
      _exit(9);
    }
    return Posix().Write(fd, data, length);
  }
  int Close(int fd) override { return Posix().Close(fd); }
  int Fsync(int fd) override { return Posix().Fsync(fd); }
  int Fchmod(int fd, mode_t mode) override { return Posix().Fchmod(fd, mode); }
  int Rename(const char* from, const char* to) override { return Posix().Rename(from, to); }
  int Unlink(const char* path) override { return Posix().Unlink(path); }
  int MakeDir(const char* path, mode_t mode) override { return Posix().MakeDir(path, mode); }
  int RemoveDir(const char* path) override { return Posix().RemoveDir(path); }
  int Chmod(const char* path, mode_t mode) override { return Posix().Chmod(path, mode); }
  int Symlink(const char* target, const char* path) override {
    return Posix().Symlink(target, path);
  }
  ssize_t ReadLink(const char* path, char* buf, size_t size) override {
    return Posix().ReadLink(path, buf, size);
  }
  int Stat(const char* path, struct stat* st) override { return Posix().Stat(path, st); }
  int Lstat(const char* path, struct stat* st) override { return Posix().Lstat(path, st); }

 private:
  long nth_;
  long writes_ = 0;
};

TEST_F(InstallRunTest, ARunDyingMidWriteNeverLeavesACutFileUnderItsName) {
  const std::vector<std::pair<std::string, std::string>> installed = {
      {"app/bin/tool", "#!/bin/sh\necho tool\n"},
      {"app/doc/readme.txt", "Read me.\n"},
      {"opt/extra/deep/extra.txt", "optional part\n"},
      {"app/etc/app.cfg", "name=Demo\n"},
  };
  int died = 0;
  for (long nth = 1; nth < 200; ++nth) {
    SCOPED_TRACE("dying at write " + std::to_string(nth));
    buildExistingTree();
    std::remove(logPath().c_str());
    std::remove(backupPath().c_str());
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DyingFileSystem fs(nth);
      InstallEngine engine;
      if (!openEngine(engine)) _exit(2);
      engine.SetFileSystem(&fs);
      engine.DoInstall(nullptr);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2);
    for (const auto& [rel, text] : installed) {
      if (access(path(rel).c_str(), F_OK) != 0) continue;
      const std::string now = slurp(path(rel));
      // Either the whole new file or, for the configuration file, the
      // user's old one: never a part.
      EXPECT_TRUE(now == text || (rel == "app/etc/app.cfg" && now == "name=old\nuser=edited\n"))
          << rel << " holds \"" << now << "\"";
    }
    if (WEXITSTATUS(status) == 0) break;
    ++died;
  }
  EXPECT_GT(died, 4);  // the run was cut at many writes
}

TEST_F(InstallRunTest, UninstallFailingAtAnyCallReportsItAndASecondOneFinishes) {
  for (long n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    ASSERT_LT(n, 200);
    buildExistingTree();
    const Tree before = snapshot(stage_);
    {
      InstallEngine engine;
      ASSERT_TRUE(openEngine(engine));
      ASSERT_EQ(engine.DoInstall(nullptr), 0);
    }
    TUtils::FaultFileSystem fs(TUtils::FileSystem::Posix());
    int rc;
    {
      InstallEngine un;
      ASSERT_TRUE(un.openLog(logPath(), Template(kFileSets)));
      un.SetFileSystem(&fs);
      fs.FailAt(n);
      rc = un.UnInstall(nullptr, nullptr);
      fs.Disarm();
      EXPECT_EQ(un.var("UNINSTALL_ERROR"), rc == 0 ? "" : "1");
    }
    if (rc == 0) {
      // Success means done: a failed call was absorbed (a retried
      // deletion), never passed over.
      Tree after = snapshot(stage_);
      EXPECT_TRUE(after == before) << install_test::diff(before, after);
      if (fs.Failures() == 0) break;
      continue;
    }
    // Whatever the failure left, the user's own files are untouched and
    // a second uninstall ends with the tree as it was.
    EXPECT_EQ(slurp(stage_ + "/keep/user.txt"), "mine\n");
    EXPECT_EQ(uninstall(nullptr), 0);
    Tree after = snapshot(stage_);
    EXPECT_TRUE(after == before) << install_test::diff(before, after);
  }
}

TEST_F(InstallRunTest, KilledRunIsUndoneByUninstallOnItsLog) {
  buildExistingTree();
  // A larger run: 300 files in nested folders, some over existing ones.
  Files files;
  std::string sets = "<FileSet Name='many'>";
  for (int i = 0; i < 300; ++i) {
    std::string alias = "f" + std::to_string(i);
    files.push_back({alias, std::string(100 + i * 13, static_cast<char>('a' + i % 26))});
    std::string dest = "[STAGE]/big/d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3);
    std::string flags = i % 10 == 0 || i % 21 == 0 ? " BackupExisting=''" : "";
    sets += "<FN Dest='" + dest + "' Alias='" + alias + "'" + flags + ">x/" + alias + ".dat</FN>";
  }
  sets += "</FileSet>";
  // Some of them overwrite the user's files in an existing folder.
  ASSERT_EQ(mkdir((stage_ + "/big").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((stage_ + "/big/d0").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((stage_ + "/big/d0/e0").c_str(), 0755), 0);
  for (int i = 0; i < 300; i += 21) write("big/d0/e0/f" + std::to_string(i) + ".dat", "old\n", 0644);
  const Tree before = snapshot(stage_);

  for (long kill_at : {7L, 150L, 431L, 900L}) {
    SCOPED_TRACE("killed at call " + std::to_string(kill_at));
    std::string tmp = root_.file("tmp");
    ASSERT_EQ(std::system(("rm -f '" + tmp + "'/* '" + records_ + "'/* '" + records_ + "'/.tolva*").c_str()), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child installs and is killed at the chosen call, before it.
      struct KillingFs : TUtils::FileSystem {
        long left;
        explicit KillingFs(long n) : left(n) {}
        void tick() {
          if (--left == 0) raise(SIGKILL);
        }
        int Open(const char* p, int f, mode_t m) override {
          if (f & (O_WRONLY | O_RDWR)) tick();
          return FileSystem::Open(p, f, m);
        }
        ssize_t Write(int fd, const void* d, size_t n) override {
          tick();
          return FileSystem::Write(fd, d, n);
        }
        int Rename(const char* a, const char* b) override {
          tick();
          return FileSystem::Rename(a, b);
        }
        int MakeDir(const char* p, mode_t m) override {
          tick();
          return FileSystem::MakeDir(p, m);
        }
      } fs(kill_at);
      InstallEngine engine;
      if (!openEngine(engine, sets.c_str(), files)) _exit(3);
      engine.SetFileSystem(&fs);
      _exit(engine.DoInstall(nullptr) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (!WIFSIGNALED(status)) {
      // The run ended before that call: undo it from its placed log.
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(uninstall(nullptr, sets.c_str()), 0);
    } else {
      // The log never reached its place: it is the temporary one beside it.
      std::string log, archive;
      for (const auto& kv : snapshot(records_)) {
        std::string path = records_ + kv.first;
        std::string text = slurp(path);
        if (text.find("NUMVARS") != std::string::npos) log = path;
        else if (text.compare(0, 10, "Quarn Soft") == 0) archive = path;
      }
      ASSERT_FALSE(log.empty());
      InstallEngine un;
      ASSERT_TRUE(un.openLog(log, Template(sets)));
      un.UnInstall(nullptr, archive.c_str());
    }
    Tree after = snapshot(stage_);
    EXPECT_TRUE(after == before) << install_test::diff(before, after);
  }
}

// What a power cut would leave of the records at each change the run
// makes: the action log as of its last sync, and whether the backup
// archive was synced since it last grew. Every change is checked against
// that: the entry that undoes it must be durable already.
class DurabilityWatch : public TUtils::FileSystem {
 public:
  explicit DurabilityWatch(std::string records) : records_(std::move(records)) {}

  ssize_t Write(int fd, const void* data, size_t length) override {
    const ssize_t n = FileSystem::Write(fd, data, length);
    // The log is written past this seam; what comes through here in the
    // records' folder is the archive, and beyond its magic a backup.
    if (inRecords(pathOf(fd)) && lseek(fd, 0, SEEK_CUR) > 39) archiveDirty_ = true;
    return n;
  }
  int Fsync(int fd) override {
    const int rc = FileSystem::Fsync(fd);
    const std::string path = pathOf(fd);
    if (inRecords(path)) {
      std::string text = slurp(path);
      if (text.compare(0, 10, "Quarn Soft") == 0) {
        archiveDirty_ = false;
      } else {
        durableLog = text;
        ++logSyncs;
      }
    }
    return rc;
  }
  int Open(const char* path, int flags, mode_t mode) override {
    const std::string p(path);
    // A new file made in place (a shortcut script); a temporary one beside
    // its name is checked when it is renamed.
    if ((flags & O_CREAT) != 0 && !inRecords(p) && !endsWith(p, ".tolva-new")) expect(p);
    return FileSystem::Open(path, flags, mode);
  }
  int Rename(const char* from, const char* to) override {
    if (!inRecords(to)) expect(to);
    return FileSystem::Rename(from, to);
  }
  int MakeDir(const char* path, mode_t mode) override {
    // A DIR entry names the deepest folder of those it made.
    if (!inRecords(path) && durableLog.find("\t" + std::string(path) + "/") == std::string::npos) {
      faults.push_back(std::string("folder made before its record: ") + path);
    }
    return FileSystem::MakeDir(path, mode);
  }
  int Symlink(const char* target, const char* path) override {
    expect(path);
    return FileSystem::Symlink(target, path);
  }

  // A change to path is about to be made.
  void expect(const std::string& path) {
    if (archiveDirty_) faults.push_back("backup not durable before " + path);
    // The path as a whole field of an entry.
    for (size_t at = durableLog.find("\t" + path); at != std::string::npos;
         at = durableLog.find("\t" + path, at + 1)) {
      const char next = durableLog[at + 1 + path.size()];
      if (next == '\r' || next == '\n' || next == '\t') return;
    }
    faults.push_back("changed before its record: " + path);
  }

  std::string durableLog;
  int logSyncs = 0;
  std::vector<std::string> faults;

 private:
  static bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  }
  bool inRecords(const std::string& path) const { return path.rfind(records_ + "/", 0) == 0; }
  static std::string pathOf(int fd) {
    char link[64], target[1024];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  }

  std::string records_;
  bool archiveDirty_ = false;
};

// Checks the changes the sections make past the file-system seam (the
// modified file, the shell start-up files) the same way.
class WatchedEngine : public InstallEngine {
 public:
  DurabilityWatch* watch = nullptr;
  bool doModifyFile(const char* path, const char* description, ModifyFileAction action,
                    char* out, int outSize, InstallerUI* ui) override {
    watch->expect(path);
    return InstallEngine::doModifyFile(path, description, action, out, outSize, ui);
  }
  int syncsBeforeEnvironment = -1;
  bool updateOSEnvironment() override {
    syncsBeforeEnvironment = watch->logSyncs;
    if (watch->durableLog.find("ENV\t") == std::string::npos) {
      watch->faults.push_back("environment changed before its record");
    }
    return InstallEngine::updateOSEnvironment();
  }
};

TEST_F(InstallRunTest, EveryChangeFollowsItsDurableRecordAndTheFilesCostOneSync) {
  buildExistingTree();
  // Many files, new ones and ones over the user's, then the sections.
  Files files = kPackage;
  std::string sets = kFileSets;
  sets += "<FileSet Name='many'>";
  for (int i = 0; i < 120; ++i) {
    const std::string alias = "m" + std::to_string(i);
    files.push_back({alias, "file " + std::to_string(i) + "\n"});
    sets += "<FN Dest='[STAGE]/" + std::string(i % 4 == 0 ? "keep" : "many/d") +
            std::to_string(i % 5) + "' Alias='" + alias + "'>" + alias + ".txt</FN>";
  }
  sets += "</FileSet>";
  for (int i = 0; i < 120; i += 4) {
    ASSERT_EQ(std::system(("mkdir -p '" + stage_ + "/keep" + std::to_string(i % 5) + "'").c_str()), 0);
    write("keep" + std::to_string(i % 5) + "/m" + std::to_string(i) + ".txt", "the user's\n", 0644);
  }
  const std::string desc = root_.file("add.desc");
  {
    std::FILE* f = std::fopen(desc.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("1\nQ\n1\nX\n", f);
    std::fclose(f);
  }
  write("keep/hosts.conf", "P\nQ\nR\n", 0644);
  sets += "<Environment><Replace VarName='DEMO_HOME'>[STAGE]/app</Replace></Environment>"
          "<ModifyFiles><File Path='[STAGE]/keep/hosts.conf' Command='AddAfter'>" + desc +
          "</File></ModifyFiles>"
          "<Shortcuts><Add Type='Symlink' Dest='[STAGE]/bin/new' Target='[STAGE]/app/bin/tool'>tool</Add>"
          "<Add Type='File' Dest='[STAGE]/keep' Target='[STAGE]/app/bin/tool'>run-tool</Add>"
          "</Shortcuts>";
  const Tree before = snapshot(stage_);

  DurabilityWatch watch(records_);
  WatchedEngine engine;
  engine.watch = &watch;
  ASSERT_TRUE(openEngine(engine, sets.c_str(), files));
  engine.SetFileSystem(&watch);
  ASSERT_EQ(engine.DoInstall(nullptr), 0);
  engine.SetFileSystem(nullptr);
  EXPECT_TRUE(watch.faults.empty()) << ::testing::PrintToString(watch.faults);
  EXPECT_EQ(slurp(stage_ + "/keep/hosts.conf"), "P\nQ\nX\nR\n");
  EXPECT_NE(mode(stage_ + "/bin/new/tool"), "missing");
  // One sync for the files however many they are; the environment's own
  // came next.
  EXPECT_EQ(engine.syncsBeforeEnvironment, 2);

  EXPECT_EQ(uninstall(nullptr, sets.c_str()), 0);
  const Tree after = snapshot(stage_);
  EXPECT_TRUE(after == before) << install_test::diff(before, after);
}

TEST_F(InstallRunTest, ProgressValuesFollowSinglePrecisionSteps) {
  struct Case {
    int entries;
    std::vector<int> progress;
  };
  const Case cases[] = {
      {3, {0, 34, 67, 100}},
      {10, {0, 10, 20, 31, 40, 50, 61, 70, 80, 90, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    Files files;
    std::string sets = "<FileSet Name='s'>";
    for (int i = 0; i < c.entries; ++i) {
      std::string a = "p" + std::to_string(i);
      files.push_back({a, a});
      sets += "<FN Dest='[STAGE]/p' Alias='" + a + "'>" + a + "</FN>";
    }
    sets += "</FileSet>";
    InstallEngine engine;
    ASSERT_TRUE(openEngine(engine, sets.c_str(), files));
    ProgressUI ui;
    ASSERT_EQ(engine.DoInstall(&ui), 0);
    EXPECT_EQ(ui.progress, c.progress);
    EXPECT_EQ(ui.progressStarts, 1);
    EXPECT_EQ(ui.progressEnds, 1);
  }
}

TEST_F(InstallRunTest, ErrorsSetInstallErrorUnlessTheFrontEndIgnoresThem) {
  // A file that is missing from the package without OkIfMissing.
  const char sets[] =
      "<FileSet Name='s'><FN Dest='[STAGE]/e' Alias='absent'>x/absent</FN>"
      "<FN Dest='[STAGE]/e' Alias='readme'>x/readme.txt</FN></FileSet>";
  for (int ignore : {0, 1}) {
    SCOPED_TRACE(ignore);
    InstallEngine engine;
    ASSERT_TRUE(openEngine(engine, sets));
    ProgressUI ui;
    ui.ignoreErrors = ignore;
    EXPECT_EQ(engine.DoInstall(&ui), -1);
    EXPECT_EQ(engine.var("INSTALL_ERROR"), ignore ? "" : "1");
    EXPECT_EQ(engine.console.count("WARNING: An error ocurred during installation"), ignore ? 0 : 1);
    EXPECT_EQ(ui.destinations.back(), "There were errors during the installation.");
    EXPECT_EQ(slurp(stage_ + "/e/readme.txt"), "Read me.\n");
  }
}

TEST_F(InstallRunTest, StripExeExtCutsOnlyAnExtensionOfTheFileName) {
  struct Case {
    const char* dest;
    const char* fn;
    const char* installed;
  };
  const Case cases[] = {
      {"[STAGE]/s1", "x/run.bin", "s1/run"},
      {"[STAGE]/s2.d", "x/run", "s2.d/run"},  // the dot of the folder stays
      {"[STAGE]/s3", "x/.hidden", "s3/.hidden"},
      {"[STAGE]/s4", "x/a.b.c", "s4/a.b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed);
    std::string sets = std::string("<FileSet Name='s'><FN Dest='") + c.dest +
                       "' Alias='tool' Executable='' StripExeExt=''>" + c.fn + "</FN></FileSet>";
    InstallEngine engine;
    ASSERT_TRUE(openEngine(engine, sets.c_str()));
    ASSERT_EQ(engine.DoInstall(nullptr), 0);
    EXPECT_EQ(mode(stage_ + "/" + c.installed), "0755");
  }
}

TEST_F(InstallRunTest, ExpansionLimitIsAt8191Bytes) {
  std::string small(8191 - 9, 'x'), large(8192 - 9, 'x');
  Files files = {{"small", small + "[PRODUCT]"}, {"large", large + "[PRODUCT]"}};
  const char sets[] =
      "<FileSet Name='s'><FN Dest='[STAGE]/x' Alias='small' ExpandVarsInFile=''>small</FN>"
      "<FN Dest='[STAGE]/x' Alias='large' ExpandVarsInFile=''>large</FN></FileSet>";
  InstallEngine engine;
  ASSERT_TRUE(openEngine(engine, sets, files));
  ASSERT_EQ(engine.DoInstall(nullptr), 0);
  EXPECT_EQ(slurp(stage_ + "/x/small"), small + "Demo");
  EXPECT_EQ(slurp(stage_ + "/x/large"), large + "[PRODUCT]");
}

TEST_F(InstallRunTest, ABackupThatFailsLeavesTheOldFileInPlace) {
  // Every call fails from the nth on: early on the run cannot even create
  // its records, a little later the archive cannot get its magic, so no
  // backup can succeed. Whatever the point, the old file stays.
  bool reported = false;
  for (long n = 1; n < 40 && !reported; ++n) {
    SCOPED_TRACE(n);
    buildExistingTree();
    TUtils::FaultFileSystem fs(TUtils::FileSystem::Posix());
    InstallEngine engine;
    ASSERT_TRUE(openEngine(engine));
    engine.SetFileSystem(&fs);
    fs.FailAt(n, true);
    ProgressUI ui;
    EXPECT_EQ(engine.DoInstall(&ui), -1);
    fs.Disarm();
    EXPECT_EQ(slurp(stage_ + "/app/etc/app.cfg"), "name=old\nuser=edited\n");
    EXPECT_EQ(engine.var("INSTALL_ERROR"), "1");
    for (int i = 0; i < engine.GetErrorLog()->GetCount(); ++i)
      reported |= std::string(engine.GetErrorLog()->GetEntry(i)).rfind("FAILED to back up ", 0) == 0;
  }
  EXPECT_TRUE(reported);
}

TEST_F(InstallRunTest, RecordsThatCannotBeCreatedFailTheRunLoudlyAndInstallNothing) {
  // The records live beside their final names, so a machine without a
  // temporary folder (a bare chroot) installs as any other; a records
  // folder that cannot be made must not end as a success that copied
  // nothing.
  SystemPaths::Current().SetTempFolder(root_.file("no-such-folder"));
  ASSERT_EQ(std::system(("rm -rf '" + records_ + "' && touch '" + records_ + "'").c_str()), 0);
  InstallEngine engine;
  ASSERT_TRUE(openEngine(engine));
  ProgressUI ui;
  EXPECT_EQ(engine.DoInstall(&ui), -1);
  EXPECT_EQ(engine.var("INSTALL_ERROR"), "1");
  const LogCollector* errors = engine.GetErrorLog();
  ASSERT_GE(errors->GetCount(), 1);
  EXPECT_EQ(std::string(errors->GetEntry(0)),
            "Could not create the action log of the installation: Not a directory");
  EXPECT_EQ(mode(stage_ + "/app"), "missing");
}

TEST_F(InstallRunTest, ADestinationThatIsNoAbsolutePathFailsTheRunNamingItsVariable) {
  const char sets[] =
      "<FileSet Name='s'><FN Dest='[STAGE]/e' Alias='readme'>x/readme.txt</FN>"
      "<FN Dest='[STAGE]/e/[SUB]' Alias='readme'>x/readme.txt</FN>"
      "<FN Dest='[SUB]/[SUB]' Alias='readme'>x/readme.txt</FN>"
      "<FN Dest='[SUB]' Alias='readme' Condition='1==0'>x/readme.txt</FN></FileSet>";
  InstallEngine engine;
  ASSERT_TRUE(openEngine(engine, sets));
  engine.SetVar("SUB", "opt/demo");
  const std::string before = slurp(records_ + "/install.log");
  ProgressUI ui;
  EXPECT_EQ(engine.DoInstall(&ui), -1);
  EXPECT_EQ(engine.var("INSTALL_ERROR"), "1");
  const LogCollector* errors = engine.GetErrorLog();
  ASSERT_EQ(errors->GetCount(), 1);
  EXPECT_EQ(std::string(errors->GetEntry(0)),
            "The destination \"[SUB]/[SUB]\" is \"opt/demo/opt/demo\", not an absolute path "
            "(from SUB = \"opt/demo\", SUB = \"opt/demo\"); give the variable a full path "
            "starting with /");
  // Nothing was installed, here or below the current folder.
  EXPECT_EQ(mode(stage_ + "/e"), "missing");
  EXPECT_EQ(mode("opt"), "missing");
  EXPECT_EQ(slurp(records_ + "/install.log"), before);
}

TEST_F(InstallRunTest, AFileThatCannotBeWrittenIsReportedWithItsReason) {
  // Fail each mutating call in turn with ENOSPC; whenever the failure hits
  // the file itself, the summary names it and then says why.
  const char sets[] = "<FileSet Name='s'><FN Dest='[STAGE]/w' Alias='readme'>x/readme.txt</FN></FileSet>";
  const std::string target = stage_ + "/w/readme.txt";
  int reasoned = 0;
  for (long n = 1; n < 200; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(std::system(("rm -rf '" + stage_ + "/w'").c_str()), 0);
    TUtils::FaultFileSystem fs(TUtils::FileSystem::Posix());
    InstallEngine engine;
    ASSERT_TRUE(openEngine(engine, sets));
    engine.SetFileSystem(&fs);
    fs.FailAt(n, false, ENOSPC);
    ProgressUI ui;
    int result = engine.DoInstall(&ui);
    bool faulted = fs.Failures() > 0;
    fs.Disarm();
    const LogCollector* errors = engine.GetErrorLog();
    for (int i = 0; i < errors->GetCount(); ++i) {
      if (std::string(errors->GetEntry(i)) != "FAILED to Create " + target) continue;
      ASSERT_LT(i + 1, errors->GetCount());
      // A failed folder leaves the write its own reason (no such folder).
      const std::string reason = errors->GetEntry(i + 1);
      EXPECT_EQ(reason.rfind("ERROR: Could not write " + target + ": ", 0), 0u) << reason;
      if (reason == "ERROR: Could not write " + target + ": No space left on device") ++reasoned;
    }
    if (!faulted) {
      EXPECT_EQ(result, 0);
      break;
    }
  }
  EXPECT_GT(reasoned, 0) << "no fault hit the file's own write";
}

// The comparison that decides whether an existing file is rewritten, with
// both payload kinds: a solid payload compares the packed bytes, one with a
// stream per file the record's size and digest.
class InstallRunCompareTest : public InstallRunTest, public ::testing::WithParamInterface<int> {};

ino_t inode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_P(InstallRunCompareTest, AnExistingFileIsKeptOnlyWhenItHoldsExactlyThePackedBytes) {
  // 200,000 bytes take several read pieces; the differing byte sits in
  // the last one.
  std::string big(200000, 'x');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  std::string bigEnd = big;
  bigEnd.back() = '!';
  const Files files = {{"same", "identical bytes\n"}, {"big", big}};
  const char* sets =
      "<FileSet Name='s'>"
      "<FN Dest='[STAGE]/app' Alias='big'>x/big.dat</FN>"
      "<FN Dest='[STAGE]/app' Alias='same'>x/same.txt</FN>"
      "</FileSet>";
  struct Case {
    const char* name;
    std::string same, big;
    bool keepSame, keepBig;
  } cases[] = {
      {"both identical", "identical bytes\n", big, true, true},
      {"same size, one byte off", "identical bytez\n", bigEnd, false, false},
      {"one byte longer", "identical bytes\n\n", big + "x", false, false},
      {"one byte shorter", "identical bytes", big.substr(1), false, false},
      {"empty", "", "", false, false},
  };
  const std::string s = stage_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    buildExistingTree();
    ASSERT_EQ(mkdir((s + "/app/x").c_str(), 0755), 0);
    write("app/same.txt", c.same, 0644);
    write("app/big.dat", c.big, 0644);
    const ino_t sameBefore = inode(s + "/app/same.txt"), bigBefore = inode(s + "/app/big.dat");
    InstallEngine engine;
    ASSERT_TRUE(openEngine(engine, sets, files, GetParam()));
    ProgressUI ui;
    ASSERT_EQ(engine.DoInstall(&ui), 0);
    EXPECT_EQ(slurp(s + "/app/same.txt"), "identical bytes\n");
    EXPECT_EQ(slurp(s + "/app/big.dat"), big);
    EXPECT_EQ(inode(s + "/app/same.txt") == sameBefore, c.keepSame);
    EXPECT_EQ(inode(s + "/app/big.dat") == bigBefore, c.keepBig);
    EXPECT_TRUE(ui.hasLine((c.keepSame ? "Create " : "Overwrite ") + s + "/app/same.txt"));
    EXPECT_TRUE(ui.hasLine((c.keepBig ? "Create " : "Overwrite ") + s + "/app/big.dat"));
  }
}

TEST_P(InstallRunCompareTest, ASecondEntryForAPathInANewFolderFindsTheFirstOnesFile) {
  // Both entries install new/d/x.txt; the folder is new, so only the run
  // itself can have put a file there, and the second entry must see it.
  const Files files = {{"a", "first\n"}, {"b", "second\n"}, {"c", "second\n"}};
  const char* sets =
      "<FileSet Name='s'>"
      "<FN Dest='[STAGE]/new/d' Alias='c'>y/x.txt</FN>"
      "<FN Dest='[STAGE]/new/d' Alias='b' BackupExisting=''>y/x.txt</FN>"
      "<FN Dest='[STAGE]/new/d' Alias='a'>y/x.txt</FN>"
      "</FileSet>";
  buildExistingTree();
  const Tree before = snapshot(stage_);
  InstallEngine engine;
  ASSERT_TRUE(openEngine(engine, sets, files, GetParam()));
  ProgressUI ui;
  ASSERT_EQ(engine.DoInstall(&ui), 0);
  const std::string target = stage_ + "/new/d/x.txt";
  EXPECT_EQ(slurp(target), "second\n");
  // a creates it; b backs a's file up and overwrites it; c finds it
  // identical.
  const std::vector<std::string> expected = {"Create " + target, "Back up " + target,
                                             "Overwrite " + target, "Create " + target};
  EXPECT_EQ(ui.lines, expected);
  EXPECT_NE(slurp(backupPath()).find("first\n"), std::string::npos);
  EXPECT_EQ(uninstall(nullptr, sets), 0);
  Tree after = snapshot(stage_);
  EXPECT_TRUE(after == before) << install_test::diff(before, after);
}

TEST_P(InstallRunCompareTest, ADanglingLinkAtATargetIsReplacedNotFollowed) {
  buildExistingTree();
  const std::string s = stage_;
  ASSERT_EQ(unlink((s + "/app/share/same.txt").c_str()), 0);
  ASSERT_EQ(symlink((s + "/keep/planted").c_str(), (s + "/app/share/same.txt").c_str()), 0);
  InstallEngine engine;
  const char* sets =
      "<FileSet Name='s'><FN Dest='[STAGE]/app/share' Alias='same'>x/same.txt</FN></FileSet>";
  ASSERT_TRUE(openEngine(engine, sets, kPackage, GetParam()));
  ASSERT_EQ(engine.DoInstall(nullptr), 0);
  EXPECT_EQ(mode(s + "/app/share/same.txt"), "0644");  // a file now, not a link
  EXPECT_EQ(slurp(s + "/app/share/same.txt"), "identical bytes\n");
  EXPECT_EQ(mode(s + "/keep/planted"), "missing");
}

TEST_P(InstallRunCompareTest, LargeFilesAreStreamedIntoPlaceAndWhatTheyReplaceComesBack) {
  // Larger than one fetch: written piece by piece, and compared and
  // checksummed for the backup the same way.
  auto pattern = [](size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned x = seed;
    for (char& c : bytes) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    return bytes;
  };
  const std::string big = pattern((5u << 20) + 3, 1), other = pattern(6u << 20, 2);
  const Files files = {{"big", big}, {"copy", big}, {"small", "small\n"}};
  const char* sets =
      "<FileSet Name='s'>"
      "<FN Dest='[STAGE]/app' Alias='small'>x/small.txt</FN>"
      "<FN Dest='[STAGE]/app/same' Alias='copy' BackupExisting=''>x/same.bin</FN>"
      "<FN Dest='[STAGE]/app' Alias='big'>x/old.bin</FN>"
      "<FN Dest='[STAGE]/fresh/deep' Alias='big'>x/new.bin</FN>"
      "</FileSet>";
  buildExistingTree();
  const std::string s = stage_;
  ASSERT_EQ(mkdir((s + "/app/same").c_str(), 0755), 0);
  write("app/old.bin", other, 0600);
  write("app/same/same.bin", big, 0644);
  const Tree before = snapshot(stage_);
  const ino_t sameBefore = inode(s + "/app/same/same.bin");
  InstallEngine engine;
  ASSERT_TRUE(openEngine(engine, sets, files, GetParam()));
  ProgressUI ui;
  ASSERT_EQ(engine.DoInstall(&ui), 0);
  EXPECT_TRUE(slurp(s + "/app/old.bin") == big);
  EXPECT_TRUE(slurp(s + "/fresh/deep/new.bin") == big);
  EXPECT_EQ(mode(s + "/app/old.bin"), "0600");  // the replaced file's mode stays
  EXPECT_EQ(inode(s + "/app/same/same.bin"), sameBefore);
  const std::vector<std::string> expected = {
      "Create " + s + "/fresh/deep/new.bin", "Back up " + s + "/app/old.bin",
      "Overwrite " + s + "/app/old.bin",     "Back up " + s + "/app/same/same.bin",
      "Create " + s + "/app/same/same.bin",  "Create " + s + "/app/small.txt"};
  EXPECT_EQ(ui.lines, expected);
  EXPECT_EQ(uninstall(nullptr, sets), 0);
  const Tree after = snapshot(stage_);
  EXPECT_TRUE(after == before) << install_test::diff(before, after);
}

INSTANTIATE_TEST_SUITE_P(PayloadKinds, InstallRunCompareTest, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param > 0 ? std::string("Solid") : std::string("PerFile");
                         });

}  // namespace

namespace {

class InstallRecordsTest : public install_test::StagedTest {};

// The records live beside their final names from the first change: no
// temporary folder is needed, their folder is made (and taken away again
// by the uninstall), and a run without a log name leaves nothing behind.
TEST_F(InstallRecordsTest, RecordsAreWrittenBesideTheirPlaceAndNothingStaysInTheTemporaryFolder) {
  struct Case {
    const char* name;
    const char* logFile;     // InstallLogFile, below the stage
    const char* backupFile;  // InstallBackupFile
    bool tempFolderExists;
  };
  const Case cases[] = {
      {"records in a folder no entry makes", "rec/a/install.log", "rec/a/backup.dat", true},
      {"a temporary folder that does not exist", "rec/install.log", "rec/backup.dat", false},
      {"no log name", "", "rec/backup.dat", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::system(("rm -rf '" + stage_ + "' && mkdir -p '" + stage_ + "/app'").c_str()), 0);
    file("app/user.cfg", "mine\n");
    const std::string tmp = root_.file("tmp");
    ASSERT_EQ(std::system(("rm -rf '" + tmp + "'").c_str()), 0);
    if (c.tempFolderExists) {
      ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    }
    const std::string log = c.logFile[0] != '\0' ? path(c.logFile) : "";
    const std::string archive = path(c.backupFile);
    const std::string templ =
        std::string("<QuarnGroupInstallation><Desc><ProductDesc><Fullname>Demo</Fullname>"
                    "</ProductDesc></Desc><Installation><Uninstall>") +
        (log.empty() ? "" : "<InstallLogFile>" + log + "</InstallLogFile>") +
        "<InstallBackupFile>" + archive + "</InstallBackupFile>"
        "<UninstallXmlFile>" + path("rec/install.xml") + "</UninstallXmlFile>"
        "</Uninstall></Installation>" + install_test::ControlVariables() +
        "<FileSet Name='s'><FN Dest='" + stage_ + "/app' Alias='cfg'>user.cfg</FN></FileSet>"
        "<UninstallWildcards><W Dest='" + path("rec") + "' DeleteDirs='1'>*</W></UninstallWildcards>"
        "</QuarnGroupInstallation>";
    install_test::InstallEngine engine;
    ASSERT_TRUE(engine.openPackage(root_.file("package.bin"), {{"cfg", "packed\n"}}, templ));
    ASSERT_EQ(engine.DoInstall(nullptr), 0);
    EXPECT_EQ(install_test::slurp(path("app/user.cfg")), "packed\n");
    // The user's file was kept, though the entry did not ask for it.
    EXPECT_NE(install_test::slurp(archive).find("mine\n"), std::string::npos);
    install_test::Tree recs = install_test::snapshot(path("rec"));
    for (const auto& kv : recs) EXPECT_EQ(kv.first.find(".tolva_tmp_"), std::string::npos) << kv.first;
    if (c.tempFolderExists) {
      EXPECT_TRUE(install_test::snapshot(tmp).empty());
    }
    if (log.empty()) continue;
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = install_test::slurp(log);
    EXPECT_NE(text.find("FILE\tOVER\t" + path("app/user.cfg")), std::string::npos) << text;

    // The uninstall puts the user's file back; the folders the run made
    // for its records go too.
    install_test::InstallEngine un;
    ASSERT_TRUE(un.openLog(log, templ));
    EXPECT_EQ(un.UnInstall(nullptr, nullptr), 0);
    EXPECT_EQ(install_test::slurp(path("app/user.cfg")), "mine\n");
    EXPECT_EQ(mode(path("rec")), "missing");
  }
}

}  // namespace
