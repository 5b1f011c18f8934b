#include "work_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "temp_root_test_helper.h"

namespace {

// Puts base/tolva_install_dir into one of the states the launcher may find.
enum class Found { kMissing, kPrivate, kGroupWritable, kWorldWritable, kSymlink, kFile, kForeignOwner };

// Returns false when the state could not be set up, so that a case never judges the wrong state.
bool prepare(const TempRoot& root, Found found) {
  const std::string dir = root / "tolva_install_dir";
  switch (found) {
    case Found::kMissing:
      return true;
    case Found::kPrivate:
      return mkdir(dir.c_str(), 0700) == 0;
    case Found::kGroupWritable:
      // The write bits are set with chmod because the umask may strip them from the mode given to
      // mkdir.
      return mkdir(dir.c_str(), 0700) == 0 && chmod(dir.c_str(), 0770) == 0;
    case Found::kWorldWritable:
      return mkdir(dir.c_str(), 0700) == 0 && chmod(dir.c_str(), 01777) == 0;
    case Found::kSymlink:
      return mkdir((root / "elsewhere").c_str(), 0700) == 0 &&
             symlink((root / "elsewhere").c_str(), dir.c_str()) == 0;
    case Found::kFile:
      return root.writeFile("tolva_install_dir", "x");
    case Found::kForeignOwner:
      // Mode 0755 has no group or other write bit, so only the owner can disqualify this
      // directory.
      return mkdir(dir.c_str(), 0755) == 0 && chown(dir.c_str(), geteuid() + 1, getegid()) == 0;
  }
  return false;
}

TEST(WorkDir, ReusesOnlyAPrivateDirectory) {
  const struct {
    const char* name;
    Found found;
    bool reused;
  } cases[] = {
      {"missing", Found::kMissing, false},
      {"private", Found::kPrivate, true},
      {"group writable", Found::kGroupWritable, false},
      {"world writable sticky", Found::kWorldWritable, false},
      {"symbolic link to a private dir", Found::kSymlink, false},
      {"regular file", Found::kFile, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    ASSERT_TRUE(root.ok());
    ASSERT_TRUE(prepare(root, c.found));

    char out[520];
    bool created = true;
    ASSERT_EQ(chooseTempWorkDir(root.path().c_str(), out, sizeof out, &created), 0);
    const std::string chosen(out);
    if (c.reused) {
      EXPECT_FALSE(created);
      EXPECT_EQ(chosen, root / "tolva_install_dir");
      continue;
    }
    EXPECT_TRUE(created);
    ASSERT_EQ(chosen.rfind(root / "tolva_install_dir.", 0), 0u) << chosen;
    EXPECT_EQ(chosen.size(), (root / "tolva_install_dir.XXXXXX").size());
    struct stat st;
    ASSERT_EQ(lstat(out, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_TRUE(isPrivateDirectory(out));
  }
}

TEST(WorkDir, OwnDirectoryMustNotBeWritableByOthers) {
  const bool root_user = geteuid() == 0;
  const struct {
    const char* name;
    Found found;
    bool safe;
  } cases[] = {
      {"private", Found::kPrivate, true},
      {"group writable", Found::kGroupWritable, !root_user},
      {"world writable sticky", Found::kWorldWritable, false},
      {"symbolic link", Found::kSymlink, false},
      {"regular file", Found::kFile, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    ASSERT_TRUE(root.ok());
    ASSERT_TRUE(prepare(root, c.found));
    EXPECT_EQ(isSafeOwnDirectory((root / "tolva_install_dir").c_str()), c.safe);
  }
}

TEST(WorkDir, ADirectoryOfAnotherUserIsNeitherReusedNorTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  TempRoot root;
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(prepare(root, Found::kForeignOwner));
  const std::string dir = root / "tolva_install_dir";
  EXPECT_FALSE(isSafeOwnDirectory(dir.c_str()));
  EXPECT_FALSE(isPrivateDirectory(dir.c_str()));
  char out[520];
  bool created = false;
  ASSERT_EQ(chooseTempWorkDir(root.path().c_str(), out, sizeof out, &created), 0);
  EXPECT_TRUE(created);
  EXPECT_EQ(std::string(out).rfind(dir + ".", 0), 0u) << out;
  EXPECT_TRUE(isPrivateDirectory(out));
}

TEST(WorkDir, PrivateDirectoryCheckIgnoresTrailingSeparators) {
  TempRoot root;
  ASSERT_TRUE(root.ok());
  // This state provides both halves of the test: "elsewhere" is a real private directory, and
  // tolva_install_dir is a link to it.
  ASSERT_TRUE(prepare(root, Found::kSymlink));
  EXPECT_TRUE(isPrivateDirectory((root.path() + "/elsewhere/").c_str()));
  // With the slash left on, lstat would follow the link and see the private target, so these two
  // lines fail if the trimming is lost.
  EXPECT_FALSE(isPrivateDirectory((root.path() + "/tolva_install_dir/").c_str()));
  EXPECT_FALSE(isPrivateDirectory((root.path() + "/tolva_install_dir//").c_str()));
  EXPECT_FALSE(isPrivateDirectory(""));
  EXPECT_FALSE(isPrivateDirectory(nullptr));
}

TEST(WorkDir, FailsWhenNoDirectoryCanBeMade) {
  TempRoot root;
  ASSERT_TRUE(root.ok());
  char out[520];
  bool created = true;
  // The parent is missing, and mkdtemp creates only the last component, so the call must fail.
  EXPECT_EQ(chooseTempWorkDir((root.path() + "/no/such/parent").c_str(), out, sizeof out, &created), -1);
  EXPECT_FALSE(created);
  const std::string too_long(600, 'x');
  // A base of 600 characters cannot fit the 520-byte buffer. The flag must be false here too, as
  // the caller would otherwise remove a directory that was never made.
  EXPECT_EQ(chooseTempWorkDir(too_long.c_str(), out, sizeof out, &created), -1);
  EXPECT_FALSE(created);
}

}  // namespace
