#include "extraction_area.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_root_test_helper.h"

namespace {

// The dot cases tell whole components from mere substrings: "a..b/..c" passes because no part
// equals "..", while "a\\..\\b" fails because a backslash separates too. "." is fine as a
// destination but not as a file name.
TEST(ExtractionArea, ContainedDestinationsAndPlainNames) {
  const struct {
    const char* dest;
    bool contained;
  } dests[] = {
      {"", true},
      {".", true},
      {"install_files/gtk2", true},
      {"a//b/./c/", true},
      {"a..b/..c", true},
      {"..", false},
      {"new1/../../sib/new2", false},
      {"a/..", false},
      {"a\\..\\b", false},
      {"/etc", false},
      {"\\etc", false},
  };
  for (const auto& c : dests) {
    SCOPED_TRACE(c.dest);
    EXPECT_EQ(isContainedDest(c.dest), c.contained);
  }
  const struct {
    const char* name;
    bool plain;
  } names[] = {
      {"installer.bin", true}, {"..x", true}, {"", false}, {".", false}, {"..", false}, {"a/", false},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isPlainFileName(c.name), c.plain);
  }
}

class ExtractionAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    // parent/work: the folder sits in an otherwise empty parent, as a
    // work folder in an empty /tmp would.
    ASSERT_TRUE(root_.makeDir("parent"));
    ASSERT_TRUE(root_.makeDir("parent/work"));
    std::string error;
    // The trailing slash is deliberate: Open has to strip it before it builds the paths it
    // records.
    ASSERT_TRUE(area_.Open(root_ / "parent/work/", nullptr, &error)) << error;
  }

  // MakeDirs then CreateFile and a few bytes; the file's descriptor is
  // closed again. False when any step fails.
  bool extract(const std::string& dest, const char* name, std::string* error) {
    int dir_fd = -1;
    int created = 0;
    if (area_.MakeDirs(dest, dest + "/", &dir_fd, &created, error) != 0) return false;
    // CreateFile works through dir_fd and only records this path, yet clean-up unlinks by it, so
    // it must name the same place.
    const std::string path = root_ / ("parent/work/" + dest + "/" + name);
    int fd = area_.CreateFile(dir_fd, name, path, error);
    close(dir_fd);
    if (fd < 0) return false;
    bool ok = write(fd, "x", 1) == 1;
    close(fd);
    return ok;
  }

  // Failures arrive in clean-up order: file paths first, then folder labels such as "d/".
  void removeAll(std::vector<std::string>* failed) {
    area_.RemoveAll(
        [failed](const std::string& path, bool ok) {
          if (!ok) failed->push_back(path);
        },
        [failed](const std::string& label, bool ok) {
          if (!ok) failed->push_back(label);
        });
  }

  // area_ is declared after root_ and so destroyed first, closing its folder descriptor before
  // root_ goes.
  TempRoot root_;
  ExtractionArea area_;
};

TEST_F(ExtractionAreaTest, RemovesExactlyWhatItCreated) {
  ASSERT_TRUE(root_.makeDir("parent/work/existing"));
  std::string error;
  ASSERT_TRUE(extract("existing/new/deeper", "a.txt", &error)) << error;
  ASSERT_TRUE(extract("fresh", "b.txt", &error)) << error;
  // This time MakeDirs creates nothing and adds no group, and CreateFile swaps the file and
  // updates its record. A record left with the old inode would show up in failed below.
  ASSERT_TRUE(extract("fresh", "b.txt", &error)) << error;  // the same path twice
  EXPECT_TRUE(root_.exists("parent/work/existing/new/deeper/a.txt"));

  std::vector<std::string> failed;
  removeAll(&failed);
  EXPECT_TRUE(failed.empty());
  EXPECT_FALSE(root_.exists("parent/work/existing/new"));
  EXPECT_FALSE(root_.exists("parent/work/fresh"));
  // Neither a folder that existed before nor anything above the work
  // folder goes, even though all of them are empty now.
  EXPECT_TRUE(root_.exists("parent/work/existing"));
  EXPECT_TRUE(root_.exists("parent/work"));
  EXPECT_TRUE(root_.exists("parent"));
}

TEST_F(ExtractionAreaTest, LeavesWhatIsNoLongerItsOwn) {
  std::string error;
  ASSERT_TRUE(extract("d", "a.txt", &error)) << error;
  // Someone moved the extracted file away and put another in its place.
  ASSERT_EQ(rename((root_ / "parent/work/d/a.txt").c_str(), (root_ / "moved.txt").c_str()), 0);
  // The moved file still exists and keeps its inode, so this one is sure to have a different
  // number and the identity check cannot match by chance.
  ASSERT_TRUE(root_.writeFile("parent/work/d/a.txt", "theirs"));
  std::vector<std::string> failed;
  removeAll(&failed);
  // The folder fails as well, because rmdir refuses it while the foreign file is inside.
  const std::vector<std::string> want = {root_ / "parent/work/d/a.txt", "d/"};
  EXPECT_EQ(failed, want);
  EXPECT_TRUE(root_.exists("parent/work/d/a.txt"));
}

TEST_F(ExtractionAreaTest, RefusesLinksEscapesAndTheProtectedFile) {
  ASSERT_TRUE(root_.makeDir("outside"));
  ASSERT_EQ(symlink((root_ / "outside").c_str(), (root_ / "parent/work/link").c_str()), 0);
  ASSERT_TRUE(root_.writeFile("outside/target", "keep"));
  ASSERT_EQ(symlink((root_ / "outside/target").c_str(), (root_ / "parent/work/file").c_str()), 0);
  ASSERT_TRUE(root_.writeFile("parent/work/package.bin", "the package"));

  std::string error;
  int dir_fd = -1;
  int created = 0;
  // mkdirat reports that "link" exists, then opening it without following links fails, hence -1.
  // The next two are turned down by the text check alone, hence -2.
  EXPECT_EQ(area_.MakeDirs("link/sub", "link/sub/", &dir_fd, &created, &error), -1);
  EXPECT_EQ(area_.MakeDirs("../outside", "x", &dir_fd, &created, &error), -2);
  EXPECT_EQ(area_.MakeDirs("/tmp", "x", &dir_fd, &created, &error), -2);
  // An empty destination means the work folder itself, where "file" is a link to outside/target.
  EXPECT_FALSE(extract("", "file", &error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;

  // A second area is needed because the fixture opened area_ with no protected file.
  ExtractionArea guarded;
  const std::string package = root_ / "parent/work/package.bin";
  ASSERT_TRUE(guarded.Open(root_ / "parent/work", package.c_str(), &error));
  ASSERT_EQ(guarded.MakeDirs(".", "./", &dir_fd, &created, &error), 0);
  EXPECT_LT(guarded.CreateFile(dir_fd, "package.bin", package, &error), 0);
  EXPECT_NE(error.find("the package itself"), std::string::npos) << error;
  close(dir_fd);

  std::vector<std::string> failed;
  removeAll(&failed);
  // Each attempt on area_ failed before it created anything, so there is no record to clean up,
  // and the links and the package must outlast the call.
  EXPECT_TRUE(failed.empty());
  EXPECT_FALSE(root_.exists("outside/sub"));
  std::ifstream target(root_ / "outside/target");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "keep");
  EXPECT_TRUE(root_.exists("parent/work/link"));
  EXPECT_TRUE(root_.exists("parent/work/file"));
  EXPECT_TRUE(root_.exists("parent/work/package.bin"));
}

// A link the run made (the handed-over product package) is replaced by a
// later file and goes at clean-up, never what it points to; a link put
// there by someone else is neither written through nor replaced.
TEST_F(ExtractionAreaTest, OwnLinksAreReplacedAndRemovedForeignOnesLeftAlone) {
  ASSERT_TRUE(root_.writeFile("target", "the package"));
  std::string error;
  int dir_fd = -1;
  int created = 0;
  ASSERT_EQ(area_.MakeDirs("bin", "bin/", &dir_fd, &created, &error), 0) << error;
  const std::string path = root_ / "parent/work/bin/product.pkg";
  ASSERT_EQ(area_.CreateLink(dir_fd, "product.pkg", root_ / "target", path, &error), 0) << error;
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // A later record under the same alias: a file in the link's place, and
  // a link again in the file's.
  int fd = area_.CreateFile(dir_fd, "product.pkg", path, &error);
  ASSERT_GE(fd, 0) << error;
  close(fd);
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(area_.CreateLink(dir_fd, "product.pkg", root_ / "target", path, &error), 0) << error;

  ASSERT_EQ(symlink((root_ / "target").c_str(), (root_ / "parent/work/bin/theirs").c_str()), 0);
  EXPECT_NE(area_.CreateLink(dir_fd, "theirs", root_ / "target", root_ / "parent/work/bin/theirs",
                             &error), 0);
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  close(dir_fd);

  std::vector<std::string> failed;
  removeAll(&failed);
  EXPECT_EQ(failed, std::vector<std::string>{"bin/"});  // the foreign link keeps it
  EXPECT_FALSE(root_.exists("parent/work/bin/product.pkg"));
  EXPECT_EQ(lstat((root_ / "parent/work/bin/theirs").c_str(), &st), 0);
  std::ifstream target(root_ / "target");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "the package");
}

}  // namespace
