// The file-system interface's helpers, run over the POSIX implementation
// and over a wrapper that fails each of their calls in turn.
#include "file_system.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "fault_file_system.h"
#include "temp_root_test_helper.h"

namespace {

using TUtils::FaultFileSystem;
using TUtils::FileSystem;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Leaves out "." and "..", so an empty folder gives 0; -1 means the folder could not be opened.
// The tests use it to spot leftover temporary files.
int entryCount(const std::string& dir) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
  }
  closedir(d);
  return n;
}

TEST(ReplaceFileBeside, NewFileGetsModeAndExistingKeepsItsBits) {
  TempRoot root;
  ASSERT_TRUE(root.ok());
  // The mode passed in is subject to the umask, so the test fixes it: 0644 with mask 022 stays
  // 0644 whatever the environment had set.
  mode_t old_mask = umask(022);
  std::string fresh = root / "fresh";
  ASSERT_EQ(TUtils::ReplaceFileBeside(FileSystem::Posix(), fresh.c_str(), "abc", 3, 0644, true), 0);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(readAll(fresh), "abc");

  ASSERT_TRUE(root.writeFile("kept", "old", 0600));
  std::string kept = root / "kept";
  ASSERT_EQ(TUtils::ReplaceFileBeside(FileSystem::Posix(), kept.c_str(), "newer", 5, 0644, true), 0);
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  // The old file's 0600 wins over the 0644 passed in, because keep_mode found a regular file.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readAll(kept), "newer");
  // The two entries are "fresh" and "kept".
  EXPECT_EQ(entryCount(root.path()), 2);  // no temporary file left
  umask(old_mask);
}

TEST(ReplaceFileBeside, ReplacesAPlantedLinkInsteadOfWritingThroughIt) {
  TempRoot root;
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(root.writeFile("victim", "precious"));
  std::string link = root / "target";
  ASSERT_EQ(symlink((root / "victim").c_str(), link.c_str()), 0);
  // Commit renames over the link's own directory entry, so the victim is never opened.
  ASSERT_EQ(TUtils::ReplaceFileBeside(FileSystem::Posix(), link.c_str(), "x", 1, 0644, true), 0);
  EXPECT_EQ(readAll(root / "victim"), "precious");
  struct stat st;
  // lstat is needed here: stat would follow a surviving link to the victim and also report a
  // regular file.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(readAll(link), "x");
}

TEST(ReplaceFileBeside, AFailureAtAnyCallLeavesTheOldFileAndNoLeftover) {
  TempRoot root;
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(root.writeFile("f", "old", 0640));
  std::string path = root / "f";
  FaultFileSystem fs(FileSystem::Posix());
  // Fails call n on each pass until a pass ends with no failure. The helper makes four counted
  // calls here, so passes 1 to 4 fail at create, write, fchmod and rename, and pass 5 succeeds.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    // Only one call fails per pass, so the Unlink that cleans up afterwards still works; a
    // persistent failure would block it and leave the temporary file.
    fs.FailAt(n);
    int rc = TUtils::ReplaceFileBeside(fs, path.c_str(), "new", 3, 0644, true);
    if (fs.Failures() == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(readAll(path), "new");
      EXPECT_GE(n, 3);  // create, write, fchmod, rename
      break;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(readAll(path), "old");
    // Just "f" itself: the temporary file is gone after each failed pass.
    EXPECT_EQ(entryCount(root.path()), 1);
    // Stops the loop if the helper never completes a pass without an injected failure.
    ASSERT_LT(n, 20);
  }
}

TEST(CreateDirChain, CountsOnlyWhatItMadeAndStopsAtAFailure) {
  TempRoot root;
  ASSERT_TRUE(root.ok());
  // Starts at -1 so that the check also shows that the function sets the count itself.
  int created = -1;
  std::string path = root / "a/b/c/";
  EXPECT_EQ(TUtils::CreateDirChain(FileSystem::Posix(), path.c_str(), created), 0);
  EXPECT_EQ(created, 3);
  // The same path again: every folder now exists, so none is counted.
  EXPECT_EQ(TUtils::CreateDirChain(FileSystem::Posix(), path.c_str(), created), 0);
  EXPECT_EQ(created, 0);
  // The last component without a separator is a file name.
  EXPECT_EQ(TUtils::CreateDirChain(FileSystem::Posix(), (root / "a/x/file").c_str(), created), 0);
  // "a" is already there and only "a/x" is made.
  EXPECT_EQ(created, 1);
  EXPECT_FALSE(root.exists("a/x/file"));

  FaultFileSystem fs(FileSystem::Posix());
  // Stat calls are not counted, so call 1 makes "p" and call 2, for "p/q", fails; created keeps
  // the 1 made before it.
  fs.FailAt(2);
  EXPECT_EQ(TUtils::CreateDirChain(fs, (root / "p/q/r/").c_str(), created), -1);
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(root.exists("p"));
  EXPECT_FALSE(root.exists("p/q"));

  ASSERT_TRUE(root.writeFile("plain", "x"));
  // "plain" is a regular file, so the walk stops there with nothing made.
  EXPECT_EQ(TUtils::CreateDirChain(FileSystem::Posix(), (root / "plain/sub/").c_str(), created),
            -1);
  EXPECT_EQ(created, 0);
}

TEST(FaultFileSystem, CountsOnlyMutatingCallsAndCanKeepFailing) {
  TempRoot root;
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(root.writeFile("r", "x"));
  FaultFileSystem fs(FileSystem::Posix());
  // Persistent from the second mutating call on: d1 is call 1 and succeeds, d2 is call 2 and the
  // Unlink call 3, and both fail.
  fs.FailAt(2, true);
  struct stat st;
  EXPECT_EQ(fs.Stat((root / "r").c_str(), &st), 0);
  int fd = fs.Open((root / "r").c_str(), O_RDONLY, 0);  // a read: not counted
  ASSERT_GE(fd, 0);
  fs.Close(fd);
  EXPECT_EQ(fs.Calls(), 0);
  EXPECT_EQ(fs.MakeDir((root / "d1").c_str(), 0755), 0);
  EXPECT_EQ(fs.MakeDir((root / "d2").c_str(), 0755), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(fs.Unlink((root / "r").c_str()), -1);
  EXPECT_EQ(fs.Failures(), 2);
  fs.Disarm();
  // Succeeds only because the failed Unlink above never reached the disk and left "r" in place.
  EXPECT_EQ(fs.Unlink((root / "r").c_str()), 0);
}

}  // namespace

namespace {

TEST(ReplaceFileBeside, ALeftoverFromAKilledRunIsReplaced) {
  TempRoot root;
  ASSERT_TRUE(root.ok());
  std::string path = root / "f";
  // The name matches TempNameFor, so Begin's exclusive open fails with EEXIST, and it removes the
  // file and opens again. The old text is longer than the new, so bytes surviving from it would
  // show up in the result.
  ASSERT_TRUE(root.writeFile("f.tolva-new", "half of it"));
  ASSERT_EQ(TUtils::ReplaceFileBeside(FileSystem::Posix(), path.c_str(), "whole", 5, 0644, false), 0);
  EXPECT_EQ(readAll(path), "whole");
  EXPECT_FALSE(root.exists("f.tolva-new"));
  EXPECT_EQ(TUtils::FileReplacement::TempNameFor(path.c_str()), path + ".tolva-new");
}

}  // namespace
