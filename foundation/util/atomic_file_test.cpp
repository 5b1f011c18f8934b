/*
 * Checks the replace, read and lock functions against real files in a fresh temporary root for
 * each test. Most tests set up a file, link or FIFO, call one function, then look at the result on
 * disk: text, mode, link type and the number of names left. The last one combines all three, with
 * several processes doing locked read, change and replace rounds on one file.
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

std::string readAll(const std::string& path) {
  std::string out, error;
  EXPECT_TRUE(ReadRegularFile(path, &out, &error)) << error;
  return out;
}

// A folder that cannot be opened counts as 0, so a test expecting one entry fails instead of
// passing by accident.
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
  // The 0600 passed in counts only for a new file; this one existed with 0640 and keeps it.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(countEntries(root.path()), 1);

  ASSERT_TRUE(ReplaceFileContents(root / "fresh", "x", 0644, &error)) << error;
  ASSERT_EQ(stat((root / "fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(AtomicFile, LinkIsWrittenThroughToItsTarget) {
  TempRoot root;
  ASSERT_TRUE(root.makeDir("real"));
  ASSERT_TRUE(root.writeFile("real/rc", "a\n"));
  // The link text is relative, so it must be resolved against the link's own folder, not the
  // working directory.
  ASSERT_EQ(symlink("real/rc", (root / "rc").c_str()), 0);
  std::string error;
  ASSERT_TRUE(ReplaceFileContents(root / "rc", "b\n", 0644, &error)) << error;
  struct stat st;
  ASSERT_EQ(lstat((root / "rc").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readAll(root / "real/rc"), "b\n");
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
  EXPECT_NE(error.find("missing"), std::string::npos);
  EXPECT_EQ(readAll(root / "f"), "keep");
}

TEST(AtomicFile, ReadRefusesFifoAndReportsMissing) {
  TempRoot root;
  ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
  std::string out, error;
  // Starts as true so that the check below proves the call cleared it.
  bool missing = true;
  EXPECT_FALSE(ReadRegularFile(root / "fifo", &out, &error, &missing));
  EXPECT_FALSE(missing);
  EXPECT_FALSE(ReadRegularFile(root / "nothing", &out, &error, &missing));
  EXPECT_TRUE(missing);
}

TEST(AtomicFile, LockSerialisesReadChangeWrite) {
  TempRoot root;
  const std::string path = root / "registry";
  ASSERT_TRUE(root.writeFile("registry", ""));
  const int kWriters = 8, kRounds = 20;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int r = 0; r < kRounds; ++r) {
        // Constructed anew each round and held until the round's end, so the lock covers the read
        // as well as the rename. Locking only the replace would let two writers extend the same
        // old text.
        FileLock lock(path);
        std::string text, error;
        if (!lock.ok() || !ReadRegularFile(path, &text, &error)) _exit(1);
        text += "w" + std::to_string(w) + "r" + std::to_string(r) + "\n";
        if (!ReplaceFileContents(path, text, 0644, &error)) _exit(1);
      }
      // Leaves without running the destructors and exit handlers the child inherited from the test
      // process.
      _exit(0);
    }
  }
  for (int w = 0; w < kWriters; ++w) {
    int status = 0;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string text = readAll(path);
  // 8 writers times 20 rounds gives 160 lines; an update lost between a read and a rename would
  // make it fewer.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kWriters * kRounds);
  // Every holder removed the lock file on release.
  EXPECT_EQ(countEntries(root.path()), 1);
}

}  // namespace
