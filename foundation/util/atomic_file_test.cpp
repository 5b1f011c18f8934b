/*
 * Drives the file rewriting, reading, locking and install folder checks against real files, each
 * test in a temporary root of its own. A typical test lays out files, links and modes, makes the
 * call, then looks at the disk again for contents, modes and leftover names, since a true or false
 * answer alone would not show a stray temporary or a replaced link. Refusals are checked by their
 * message as well as by the untouched files. The listener for leftover names is process-wide, so
 * the test that sets it must take it out again. The locking test forks writers that meet only
 * through the file system.
 */
#include "atomic_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "temp_root_test_helper.h"

using InstallerFileUtils::FileLock;
using InstallerFileUtils::ReadRegularFile;
using InstallerFileUtils::ReplaceFileContents;

namespace {

// A failed read is recorded as a test failure but does not end the calling test, which goes on
// with whatever out holds.
std::string readAll(const std::string& path) {
  std::string out, error;
  EXPECT_TRUE(ReadRegularFile(path, &out, &error)) << error;
  return out;
}

// Counts entries of every kind, hidden ones included, so a leftover temporary or lock file shows
// up whatever its name. A folder that cannot be opened gives 0, which fails the callers' check for
// 1.
int countEntries(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    closedir(d);
  }
  return n;
}

TEST(AtomicFile, ReplaceKeepsModeAndLeavesNoTemporary) {
  TempRoot root;
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(root.writeFile("profile", "old\n", 0640));
  std::string error;
  ASSERT_TRUE(ReplaceFileContents(root / "profile", "new\nlines\n", 0600, &error)) << error;
  EXPECT_EQ(readAll(root / "profile"), "new\nlines\n");
  struct stat st;
  ASSERT_EQ(stat((root / "profile").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission and special bits. The old file's 0640
  // must win over the 0600 passed in.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(countEntries(root.path()), 1);

  // Nothing stands at this name yet, so here the mode argument decides.
  ASSERT_TRUE(ReplaceFileContents(root / "fresh", "x", 0644, &error)) << error;
  ASSERT_EQ(stat((root / "fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(AtomicFile, LinkIsWrittenThroughToItsTarget) {
  TempRoot root;
  ASSERT_TRUE(root.makeDir("real"));
  ASSERT_TRUE(root.writeFile("real/rc", "a\n"));
  ASSERT_EQ(symlink("real/rc", (root / "rc").c_str()), 0);
  std::string error;
  ASSERT_TRUE(ReplaceFileContents(root / "rc", "b\n", 0644, &error)) << error;
  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not tell a kept link from a
  // regular file renamed over it.
  ASSERT_EQ(lstat((root / "rc").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readAll(root / "real/rc"), "b\n");
}

TEST(AtomicFile, LinksAreFollowedOnlyFromAndIntoFoldersNobodyElseCanChange) {
  // "open" is a folder anybody may write to (as a misconfigured system
  // folder would be), "safe" one only we can; "secret" holds a file only
  // its owner may read. Each case names the path written and whether the
  // write may go through.
  struct Case {
    const char* what;
    const char* link;    // the link made, relative to the root
    const char* target;  // what it points to
    const char* write;   // the path rewritten
    bool allowed;
  };
  // Targets are resolved from the link's own folder, not from the root: "../secret/file" in
  // safe/rc leads to secret/file below the root. In the folder link cases the written path
  // continues below the link, so the link is a middle part of the path rather than its end.
  const Case cases[] = {
      {"a link at the name, in a safe folder, into a safe one", "safe/rc", "../secret/file",
       "safe/rc", true},
      {"a link at the name, in a folder others can write to", "open/rc", "../secret/file",
       "open/rc", false},
      {"a link in a safe folder into one others can write to", "safe/rc", "../open/file",
       "safe/rc", false},
      {"a folder link in a folder others can write to", "open/dir", "../secret", "open/dir/file",
       false},
      {"a folder link in a safe folder into a safe one", "safe/dir", "../secret",
       "safe/dir/file", true},
      {"a folder link in a safe folder into one others can write to", "safe/dir", "../open",
       "safe/dir/file", false},
      {"a dangling link in a folder others can write to", "open/rc", "../secret/new",
       "open/rc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh root per case, because an allowed write changes secret/file and would spoil the
    // contents the refused cases compare with.
    TempRoot root;
    ASSERT_TRUE(root.makeDir("safe") && root.makeDir("open") && root.makeDir("secret"));
    ASSERT_EQ(0, chmod((root / "open").c_str(), 01777));
    ASSERT_TRUE(root.writeFile("secret/file", "secret\n", 0600));
    ASSERT_TRUE(root.writeFile("open/file", "theirs\n", 0644));
    ASSERT_EQ(0, symlink(c.target, (root / c.link).c_str()));
    std::string error;
    const bool wrote = ReplaceFileContents(root / c.write, "new\n", 0644, &error);
    EXPECT_EQ(c.allowed, wrote) << error;
    std::string read, readError;
    EXPECT_EQ(c.allowed, ReadRegularFile(root / c.write, &read, &readError)) << readError;
    {
      // The inner block releases the lock before the folders are scanned below; a lock still held
      // would leave its ".lock" file there and fail the scan.
      FileLock lock(root / c.write);
      EXPECT_EQ(c.allowed, lock.ok()) << lock.error();
    }
    struct stat st;
    ASSERT_EQ(0, lstat((root / c.link).c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself stays";
    if (!c.allowed) {
      EXPECT_NE(std::string::npos, error.find("refusing to follow the symbolic link")) << error;
      EXPECT_EQ(std::string::npos, read.find("secret")) << "nothing read through it";
      EXPECT_EQ("secret\n", readAll(root / "secret/file"));
      EXPECT_EQ("theirs\n", readAll(root / "open/file"));
      // Matters for the dangling link: a rewrite that followed it would have created this file.
      EXPECT_FALSE(root.exists("secret/new"));
    }
    // A rewrite puts its temporary in the folder where the file really lies, which for a followed
    // link is the target's folder, so looking beside the link alone would miss it.
    for (const char* dir : {"safe", "open", "secret"}) {
      DIR* d = opendir((root / dir).c_str());
      ASSERT_NE(nullptr, d);
      while (dirent* e = readdir(d)) {
        EXPECT_EQ(std::string::npos, std::string(e->d_name).find(".tolva_tmp_")) << dir;
        EXPECT_EQ(std::string::npos, std::string(e->d_name).find(".lock")) << dir;
      }
      closedir(d);
    }
  }
}

TEST(AtomicFile, ACopyStandingForAnotherFileTakesItsModeAndOwner) {
  TempRoot root;
  ASSERT_TRUE(root.writeFile("original", "root only\n", 0600));
  // An older backup readable by all is no reason to keep it so.
  ASSERT_TRUE(root.writeFile("original.bak", "old\n", 0644));
  std::string content, error;
  struct stat original;
  // One read supplies both the content and the status, and the status is then handed on as the
  // model for the copies.
  ASSERT_TRUE(ReadRegularFile(root / "original", &content, &error, nullptr, &original)) << error;
  for (const char* copy : {"original.bak", "fresh.bak"}) {
    SCOPED_TRACE(copy);
    // The 0644 argument must lose to the original's 0600 both where an older copy with 0644 exists
    // and where there is none.
    ASSERT_TRUE(ReplaceFileContents(root / copy, content, 0644, &error, &original)) << error;
    struct stat st;
    ASSERT_EQ(0, stat((root / copy).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(original.st_uid, st.st_uid);
    EXPECT_EQ("root only\n", readAll(root / copy));
  }
}

TEST(AtomicFile, InstallFoldersMustBeOwnedByRootOrTheUserAndClosedToOthers) {
  // Layout: "tmp" a sticky folder every user may write to (as /tmp),
  // "open" one without the sticky bit, "safe" an ordinary folder; links
  // and folders of another user are made per case.
  struct Case {
    const char* what;
    const char* dir;  // checked, relative to the root
    bool allowed;
    bool needsRoot;   // the case makes a folder of another user
  };
  // What counts is the last folder that already exists. For tmp/mine/bin that is tmp/mine, which
  // is ours, so the sticky tmp above it is accepted; for tmp/app/bin it is tmp itself, so the same
  // sticky folder is refused.
  const Case cases[] = {
      {"an ordinary folder, partly missing", "safe/app/bin", true, false},
      // Another user could make it first, between the check and mkdir.
      {"a folder still to be made in the sticky one", "tmp/app/bin", false, false},
      {"a folder of ours inside a sticky one", "tmp/mine/bin", true, false},
      {"files straight into the sticky folder", "tmp", false, false},
      {"a folder every user may write to", "open/app", false, false},
      {"a link inside the sticky folder", "tmp/link/bin", false, false},
      {"a link in an ordinary folder to an ordinary one", "safe/alias/bin", true, false},
      {"a link in an ordinary folder into a sticky one", "safe/totmp", false, false},
      {"a folder another user made in the sticky folder", "tmp/theirs/bin", false, true},
  };
  const uid_t other = 65534;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a folder to another user takes root's rights, so without them the case is passed over
    // before anything is made.
    if (c.needsRoot && geteuid() != 0) continue;
    TempRoot root;
    ASSERT_TRUE(root.makeDir("safe") && root.makeDir("open") && root.makeDir("tmp"));
    ASSERT_TRUE(root.makeDir("tmp/mine") && root.makeDir("safe/real"));
    ASSERT_EQ(0, chmod((root / "tmp").c_str(), 01777));
    ASSERT_EQ(0, chmod((root / "open").c_str(), 0777));
    // The target is an acceptable folder, so the refusal can come only from where the link lies.
    // The totmp link below is the reverse: it lies in a good folder and leads to a bad one.
    ASSERT_EQ(0, symlink((root / "safe/real").c_str(), (root / "tmp/link").c_str()));
    ASSERT_EQ(0, symlink("real", (root / "safe/alias").c_str()));
    ASSERT_EQ(0, symlink("../tmp", (root / "safe/totmp").c_str()));
    if (c.needsRoot) {
      ASSERT_TRUE(root.makeDir("tmp/theirs"));
      ASSERT_EQ(0, chown((root / "tmp/theirs").c_str(), other, other));
    }
    std::string why;
    EXPECT_EQ(c.allowed, InstallerFileUtils::CheckInstallFolder(root / c.dir, &why)) << why;
    if (!c.allowed) {
      EXPECT_NE(std::string::npos, why.find("not installing there")) << why;
    }
  }
}

TEST(AtomicFile, FailureLeavesOriginalUntouched) {
  TempRoot root;
  ASSERT_TRUE(root.writeFile("f", "keep"));
  std::string error;
  // A directory in place of the file cannot be replaced.
  ASSERT_TRUE(root.makeDir("d"));
  EXPECT_FALSE(ReplaceFileContents(root / "d", "x", 0644, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos);
  // A folder that does not exist.
  EXPECT_FALSE(ReplaceFileContents(root / "missing/f", "x", 0644, &error));
  // "missing" is the folder's name in the path, so this checks that the message says which path
  // failed.
  EXPECT_NE(error.find("missing"), std::string::npos);
  EXPECT_EQ(readAll(root / "f"), "keep");
}

TEST(AtomicFile, WhatARewriteLeavesBesideTheFileIsToldBeforeItExists) {
  // A run names these in its record; a kill between the two steps must
  // never leave a file the record does not name.
  struct Listener : InstallerFileUtils::LeftoverNames {
    bool NoteTemporary(const std::string& path) override { return told(path, temps); }
    bool NoteLock(const std::string& path) override { return told(path, locks); }
    bool told(const std::string& path, std::vector<std::string>& list) {
      struct stat st;
      // Once true, existed stays true, so one name told too late is not hidden by later ones.
      // lstat also counts a dangling link as existing.
      existed = existed || lstat(path.c_str(), &st) == 0;
      list.push_back(path);
      return answer;
    }
    std::vector<std::string> temps, locks;
    bool existed = false;
    bool answer = true;
  } listener;
  TempRoot root;
  ASSERT_TRUE(root.writeFile("rc", "old\n"));
  ASSERT_EQ(InstallerFileUtils::SetLeftoverNames(&listener), nullptr);
  std::string error;
  {
    // The lock must be released before the refusal part below: an rc.lock still present when the
    // listener is told of it again would set existed.
    FileLock lock(root / "rc");
    EXPECT_TRUE(lock.ok()) << lock.error();
    EXPECT_TRUE(ReplaceFileContents(root / "rc", "new\n", 0644, &error)) << error;
  }
  // Exactly one entry, since the rewrite takes no lock itself.
  ASSERT_EQ(listener.locks, std::vector<std::string>{root / "rc.lock"});
  ASSERT_EQ(listener.temps.size(), 1u);
  // rfind with position 0 tests for a prefix: the temporary must lie in the same folder as rc,
  // while the end of its name varies.
  EXPECT_EQ(listener.temps[0].rfind(root / ".tolva_tmp_", 0), 0u) << listener.temps[0];
  EXPECT_FALSE(listener.existed);

  // A listener that cannot keep the name stops the rewrite before it
  // makes anything.
  listener.answer = false;
  EXPECT_FALSE(FileLock(root / "rc").ok());
  EXPECT_FALSE(ReplaceFileContents(root / "rc", "newer\n", 0644, &error));
  // Takes out the local listener, which the process-wide pointer does not own, before it goes out
  // of scope.
  EXPECT_EQ(InstallerFileUtils::SetLeftoverNames(nullptr), &listener);
  EXPECT_FALSE(listener.existed);
  EXPECT_EQ(readAll(root / "rc"), "new\n");
  EXPECT_EQ(countEntries(root.path()), 1);
}

TEST(AtomicFile, ReadRefusesFifoAndReportsMissing) {
  TempRoot root;
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none here, so a
  // reader that simply opened it would hang the test.
  ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
  std::string out, error;
  // Starts as true so that the FIFO call has to clear it; a file that is present but refused must
  // not pass for a missing one.
  bool missing = true;
  EXPECT_FALSE(ReadRegularFile(root / "fifo", &out, &error, &missing));
  EXPECT_FALSE(missing);
  EXPECT_FALSE(ReadRegularFile(root / "nothing", &out, &error, &missing));
  EXPECT_TRUE(missing);
}

TEST(AtomicFile, LockSerialisesReadChangeWrite) {
  TempRoot root;
  const std::string path = root / "registry";
  // The file must exist before the first writer reads it, as a missing file makes the read fail
  // and the child exit with 1.
  ASSERT_TRUE(root.writeFile("registry", ""));
  const int kWriters = 8, kRounds = 20;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int r = 0; r < kRounds; ++r) {
        // Held for the whole round, from read to rename. Without it two writers could both read 5
        // lines and each write 6, and the later rename would drop the other's line.
        FileLock lock(path);
        std::string text, error;
        if (!lock.ok() || !ReadRegularFile(path, &text, &error)) _exit(1);
        text += "w" + std::to_string(w) + "r" + std::to_string(r) + "\n";
        if (!ReplaceFileContents(path, text, 0644, &error)) _exit(1);
      }
      // _exit keeps the child from running on into the parent's part of the test, where it would
      // destroy its inherited copy of root and carry on with the other tests.
      _exit(0);
    }
  }
  // Reaps the children in whatever order they end; all must be done before the file is counted. A
  // child killed by a signal fails the check too.
  for (int w = 0; w < kWriters; ++w) {
    int status = 0;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string text = readAll(path);
  // 8 writers times 20 rounds give 160 lines; a lost update shows as fewer.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kWriters * kRounds);
  // Every holder removed the lock file on release.
  EXPECT_EQ(countEntries(root.path()), 1);
}

}  // namespace
