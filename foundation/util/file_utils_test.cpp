#include "file_utils.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "temp_root_test_helper.h"

using namespace InstallerFileUtils;

// googletest builds a new fixture object for each test, so root_ is never shared between tests.
class FileUtilsTest : public testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so no creating or deleting runs
  // on paths built from an unusable root.
  void SetUp() override { ASSERT_TRUE(root_.ok()); }
  // Returns a temporary string: at(x).c_str() is valid only until the end of the full expression,
  // so pass it straight to a call and never store the pointer.
  std::string at(const std::string& rel) const { return root_ / rel; }
  TempRoot root_;
};

TEST_F(FileUtilsTest, RecursiveCreateCountsOnlyWhatItMade) {
  // The rows run in order on one tree. Row 1 makes x but not y, which counts as a file name; row 2
  // finds x there and makes only y because of the trailing separator; row 3 then has nothing left
  // to make.
  struct {
    const char* rel;
    int created;
    const char* made;      // must exist afterwards
    const char* not_made;  // must not exist afterwards
  } cases[] = {
      {"x/y", 1, "x", "x/y"},
      {"x/y/", 1, "x/y", nullptr},
      {"x/y/", 0, "x/y", nullptr},        // everything already there
      {"p/q/r/file.txt", 3, "p/q/r", "p/q/r/file.txt"},
      {"m\\n\\", 2, "m\\n", nullptr},  // '\\' counts as a separator too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    // -7 can't be a real count, so the row that expects 0 also proves that created is written when
    // nothing is made.
    int created = -7;
    EXPECT_EQ(RecursiveCreateDirFromFileName(at(c.rel).c_str(), created), 0);
    EXPECT_EQ(created, c.created);
    EXPECT_TRUE(TUtils::isDirectory(at(c.made).c_str()));
    if (c.not_made != nullptr) {
      EXPECT_FALSE(root_.exists(c.not_made));
    }
  }
  // "/a" is below the 4-character minimum. Starting from 5 shows that created is reset to 0 rather
  // than left alone or added to.
  int created = 5;
  EXPECT_EQ(RecursiveCreateDirFromFileName("/a", created), 0);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(RecursiveCreateDirFromFileName(at("two/levels/").c_str()), 0);
  EXPECT_TRUE(TUtils::isDirectory(at("two/levels").c_str()));
}

TEST_F(FileUtilsTest, RecursiveCreateStopsAtTheFirstFailure) {
  ASSERT_TRUE(root_.makeDir("d"));
  ASSERT_TRUE(root_.writeFile("d/plain", "x"));
  int created = -1;
  // "new" is made, then a directory under a plain file cannot be.
  EXPECT_EQ(RecursiveCreateDirFromFileName(at("d/new/").c_str(), created), 0);
  EXPECT_EQ(created, 1);
  // d and d/plain both exist, so nothing is counted before d/plain/sub fails.
  EXPECT_EQ(RecursiveCreateDirFromFileName(at("d/plain/sub/x").c_str(), created), -1);
  EXPECT_EQ(created, 0);
  // Makes f and f/g, hence 2. plain2 follows the last separator, so its name stays free for the
  // plain file written next.
  EXPECT_EQ(RecursiveCreateDirFromFileName(at("f/g/plain2").c_str(), created), 0);
  EXPECT_EQ(created, 2);
  ASSERT_TRUE(root_.writeFile("f/g/plain2", "x"));
  // The ".." step resolves only because f/h has just been made by the same call, which gives the
  // count of 1 that must survive the failure.
  EXPECT_EQ(RecursiveCreateDirFromFileName(at("f/h/../g/plain2/deeper/").c_str(), created), -1);
  EXPECT_EQ(created, 1);  // f/h was made before plain2/deeper failed
}

TEST_F(FileUtilsTest, UniMakeDirAndExistenceTests) {
  // Unlike RecursiveCreateDirFromFileName, uniMakeDir also creates the last component when no
  // separator follows it.
  EXPECT_TRUE(TUtils::uniMakeDir(at("u/v/w").c_str()));
  EXPECT_TRUE(TUtils::isDirectory(at("u/v/w").c_str()));
  EXPECT_TRUE(TUtils::uniMakeDir(at("u/v/w").c_str()));  // already there
  EXPECT_TRUE(TUtils::uniMakeDir(at("u/z/").c_str()));
  ASSERT_TRUE(root_.writeFile("u/file", "x"));
  // An existing path is success only when it is a directory; a plain file fails both as the last
  // component and, in the next call, as a parent.
  EXPECT_FALSE(TUtils::uniMakeDir(at("u/file").c_str()));
  EXPECT_FALSE(TUtils::uniMakeDir(at("u/file/sub").c_str()));
  EXPECT_TRUE(TUtils::uniPathOrFileExists(at("u/file").c_str()));
  EXPECT_FALSE(TUtils::isDirectory(at("u/file").c_str()));
  EXPECT_FALSE(TUtils::uniPathOrFileExists(at("missing").c_str()));
  EXPECT_FALSE(TUtils::isDirectory(nullptr));
  EXPECT_FALSE(TUtils::uniMakeDir(nullptr));
}

TEST_F(FileUtilsTest, DeleteEmptyDirsClimbsThroughEmptyParents) {
  ASSERT_EQ(RecursiveCreateDirFromFileName(at("keep/a/b/c/").c_str()), 0);
  // The marker keeps "keep" from becoming empty. Without it the climb would go on into root_
  // itself.
  ASSERT_TRUE(root_.writeFile("keep/marker", "x"));
  // Backslashes and a trailing separator are normalised first.
  std::string path = at("keep\\a\\b\\c\\\\");
  // c, b and a are removed, in that order; the climb ends at keep, which still holds the marker.
  EXPECT_EQ(DeleteEmptyDirs(path.c_str()), 3);
  EXPECT_FALSE(root_.exists("keep/a"));
  EXPECT_TRUE(root_.exists("keep/marker"));

  ASSERT_EQ(RecursiveCreateDirFromFileName(at("full/sub/").c_str()), 0);
  ASSERT_TRUE(root_.writeFile("full/sub/f", "x"));
  // The deepest directory already holds an entry, so the climb never starts.
  EXPECT_EQ(DeleteEmptyDirs(at("full/sub").c_str()), 0);
  EXPECT_EQ(DeleteEmptyDirs(at("missing").c_str()), 0);
  EXPECT_EQ(DeleteEmptyDirectoriesChain("relative-without-slash"), 0);
}

TEST_F(FileUtilsTest, RecursiveDeleteWildcardRemovesMatchesAndEmptiedDirs) {
  ASSERT_EQ(RecursiveCreateDirFromFileName(at("w/a/b/").c_str()), 0);
  ASSERT_EQ(RecursiveCreateDirFromFileName(at("w/c/").c_str()), 0);
  ASSERT_TRUE(root_.writeFile("w/one.tmp", "1"));
  ASSERT_TRUE(root_.writeFile("w/keep.txt", "1"));
  ASSERT_TRUE(root_.writeFile("w/a/two.tmp", "1"));
  ASSERT_TRUE(root_.writeFile("w/a/b/three.tmp", "1"));
  ASSERT_TRUE(root_.writeFile("w/c/four.tmp", "1"));
  ASSERT_TRUE(root_.writeFile("w/c/keep.dat", "1"));

  // Listed first, nothing goes; the list names what the removal takes.
  std::vector<std::string> entries, dirs;
  EXPECT_EQ(listWildcardMatches(at("w").c_str(), "*.tmp", true, &entries, &dirs), 4);
  EXPECT_EQ(entries, (std::vector<std::string>{at("w/a/b/three.tmp"), at("w/a/two.tmp"),
                                               at("w/c/four.tmp"), at("w/one.tmp")}));
  EXPECT_EQ(dirs, (std::vector<std::string>{at("w/a/b"), at("w/a"), at("w/c"), at("w")}));
  EXPECT_TRUE(root_.exists("w/a/b/three.tmp"));
  EXPECT_EQ(listWildcardMatches(at("w").c_str(), "*.tmp", true, nullptr, &dirs), -1);

  EXPECT_EQ(recursiveDeleteWildcard(at("w").c_str(), "*.tmp", true), 4);
  EXPECT_FALSE(root_.exists("w/one.tmp"));
  EXPECT_FALSE(root_.exists("w/a"));  // emptied, so removed with b
  EXPECT_TRUE(root_.exists("w/keep.txt"));
  EXPECT_TRUE(root_.exists("w/c/keep.dat"));
  EXPECT_FALSE(root_.exists("w/c/four.tmp"));

  EXPECT_EQ(recursiveDeleteWildcard(at("missing").c_str(), "*", true), -1);
  EXPECT_EQ(recursiveDeleteWildcard(nullptr, "*", true), -1);
  EXPECT_EQ(recursiveDeleteWildcard(at("w").c_str(), nullptr, true), -1);

  // Without the flag emptied directories stay; glob characters in the
  // directory's own name are taken literally.
  ASSERT_EQ(RecursiveCreateDirFromFileName(at("v[1]/s/").c_str()), 0);
  ASSERT_TRUE(root_.writeFile("v[1]/s/x.tmp", "1"));
  ASSERT_EQ(RecursiveCreateDirFromFileName(at("v1/").c_str()), 0);
  ASSERT_TRUE(root_.writeFile("v1/y.tmp", "1"));
  EXPECT_EQ(recursiveDeleteWildcard(at("v[1]").c_str(), "*.tmp", false), 1);
  EXPECT_TRUE(root_.exists("v[1]/s"));
  EXPECT_TRUE(root_.exists("v1/y.tmp"));
}

TEST_F(FileUtilsTest, RecursiveDeleteWildcardNeverFollowsLinks) {
  // outside/ stands for a system directory an installed link points into.
  ASSERT_EQ(RecursiveCreateDirFromFileName(at("outside/deep/").c_str()), 0);
  ASSERT_TRUE(root_.writeFile("outside/a.tmp", "1"));
  ASSERT_TRUE(root_.writeFile("outside/deep/b.tmp", "1"));
  ASSERT_EQ(RecursiveCreateDirFromFileName(at("inst/").c_str()), 0);
  ASSERT_TRUE(root_.writeFile("inst/own.tmp", "1"));
  ASSERT_EQ(symlink(at("outside").c_str(), at("inst/linkdir").c_str()), 0);
  ASSERT_EQ(symlink(at("outside").c_str(), at("inst/linkdir.tmp").c_str()), 0);

  // The matching link is removed as a link; nothing behind either link is.
  EXPECT_EQ(recursiveDeleteWildcard(at("inst").c_str(), "*.tmp", true), 2);
  EXPECT_FALSE(root_.exists("inst/own.tmp"));
  EXPECT_FALSE(root_.exists("inst/linkdir.tmp"));
  EXPECT_TRUE(root_.exists("inst/linkdir"));
  EXPECT_TRUE(root_.exists("outside/a.tmp"));
  EXPECT_TRUE(root_.exists("outside/deep/b.tmp"));

  // A pattern with a folder part does not go through the link either.
  EXPECT_EQ(recursiveDeleteWildcard(at("inst").c_str(), "linkdir/*.tmp", true), 0);
  EXPECT_TRUE(root_.exists("outside/a.tmp"));

  // Even "*" with the flag leaves the linked directory's contents alone.
  EXPECT_EQ(recursiveDeleteWildcard(at("inst").c_str(), "*", true), 1);
  EXPECT_FALSE(root_.exists("inst"));
  EXPECT_TRUE(root_.exists("outside/deep/b.tmp"));

  // Nor is the top followed when it is a link itself (a product folder
  // that another user replaced by a link to /).
  ASSERT_EQ(symlink(at("outside").c_str(), at("top").c_str()), 0);
  EXPECT_EQ(recursiveDeleteWildcard(at("top").c_str(), "*.tmp", true), -1);
  EXPECT_EQ(recursiveDeleteWildcard((at("top") + "/").c_str(), "*.tmp", true), -1);
  EXPECT_TRUE(root_.exists("outside/a.tmp"));
  EXPECT_TRUE(root_.exists("top"));

  // A folder part in the pattern matches real folders below.
  ASSERT_EQ(RecursiveCreateDirFromFileName(at("p/logs/").c_str()), 0);
  ASSERT_TRUE(root_.writeFile("p/logs/x.log", "1"));
  ASSERT_TRUE(root_.writeFile("p/y.log", "1"));
  EXPECT_EQ(recursiveDeleteWildcard(at("p").c_str(), "logs/*.log", false), 1);
  EXPECT_FALSE(root_.exists("p/logs/x.log"));
  EXPECT_TRUE(root_.exists("p/y.log"));
}

TEST_F(FileUtilsTest, ReadFileBuf) {
  // The explicit length 5 is needed: built from the literal alone, the string would end at the
  // embedded zero byte.
  ASSERT_TRUE(root_.writeFile("data.bin", std::string("ab\0cd", 5)));
  ASSERT_TRUE(root_.writeFile("empty", ""));
  TUtils::PtrArray<unsigned char> data;
  int size = -1;
  ASSERT_EQ(ReadFileBuf(at("data.bin").c_str(), size, data), 0);
  ASSERT_EQ(size, 5);
  ASSERT_EQ(data.size(), 5);
  EXPECT_EQ(data[2], 0);
  EXPECT_EQ(data[4], 'd');

  // The copy is expected to share the buffer of data, so equal pointers after the failed reads
  // show that data was not replaced.
  TUtils::PtrArray<unsigned char> before = data;
  EXPECT_EQ(ReadFileBuf(at("missing").c_str(), size, data), -1);
  EXPECT_EQ(ReadFileBuf(nullptr, size, data), -1);
  EXPECT_EQ(ReadFileBuf(root_.path().c_str(), size, data), -1);  // a directory
  EXPECT_EQ(size, 5);
  EXPECT_EQ(data.get(), before.get());

  // An empty file is a success with size 0, not a failure.
  ASSERT_EQ(ReadFileBuf(at("empty").c_str(), size, data), 0);
  EXPECT_EQ(size, 0);
}

TEST_F(FileUtilsTest, OpenRegularRefusesEverythingElseWithoutWaiting) {
  ASSERT_TRUE(root_.writeFile("plain", "line\n"));
  // Nobody opens the FIFO for writing, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(0, mkfifo(at("fifo").c_str(), 0600));
  FileHandle plain(fopenRegular(at("plain").c_str(), "rt"));
  ASSERT_TRUE(plain);
  char buf[16];
  ASSERT_NE(nullptr, std::fgets(buf, sizeof buf, plain.get()));
  EXPECT_STREQ("line\n", buf);
  // The last two rows name a regular file but ask for write access, which is refused with EINVAL
  // as well. The paths are std::string because at() returns temporaries.
  struct Case {
    std::string path;
    const char* mode;
    int err;
  } cases[] = {{at("fifo"), "rb", EINVAL},      {"/dev/null", "rb", EINVAL},
               {root_.path(), "rb", EISDIR},    {at("missing"), "rb", ENOENT},
               {at("plain"), "wb", EINVAL},     {at("plain"), "r+", EINVAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.mode);
    // Cleared so that the value compared below comes from this call and not from an earlier row.
    errno = 0;
    EXPECT_EQ(nullptr, fopenRegular(c.path.c_str(), c.mode));
    EXPECT_EQ(c.err, errno);
  }
  TUtils::PtrArray<unsigned char> data;
  int size = -1;
  // ReadFileBuf has to refuse the FIFO in the same way, without waiting for a writer.
  EXPECT_EQ(-1, ReadFileBuf(at("fifo").c_str(), size, data));
}

TEST_F(FileUtilsTest, TryCreateAndDeleteFileLeavesNothing) {
  EXPECT_TRUE(try_create_and_delete_file(at("probe_XXXXXX").c_str()));
  EXPECT_FALSE(try_create_and_delete_file(at("missing/probe_XXXXXX").c_str()));
  // mkstemp requires the name to end in XXXXXX and fails without it.
  EXPECT_FALSE(try_create_and_delete_file(at("no_pattern").c_str()));
  EXPECT_FALSE(try_create_and_delete_file(nullptr));
  // Counts names that don't start with a dot, which skips "." and ".."; a leftover probe_ file
  // would be counted.
  int entries = 0;
  DIR* dir = opendir(root_.path().c_str());
  ASSERT_NE(dir, nullptr);
  while (struct dirent* e = readdir(dir)) entries += e->d_name[0] != '.';
  closedir(dir);
  EXPECT_EQ(entries, 0);
}

TEST_F(FileUtilsTest, ForwardersReachTheCLibrary) {
  // The qualifier is required: with the using directive above, a bare fopen would be ambiguous
  // between this function and the C library's.
  FILE* f = InstallerFileUtils::fopen(at("a").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(InstallerFileUtils::rename(at("a").c_str(), at("b").c_str()), 0);
  EXPECT_EQ(InstallerFileUtils::unlink(at("b").c_str()), 0);
  // The file is already unlinked, so the forwarder has to pass the failure on.
  EXPECT_NE(InstallerFileUtils::remove(at("b").c_str()), 0);
  FILE* p = InstallerFileUtils::popen("echo hi", "r");
  ASSERT_NE(p, nullptr);
  char line[8] = "";
  // The output has to be read before pclose, which ends the stream; its 0 is the exit status of
  // the command.
  EXPECT_NE(std::fgets(line, sizeof line, p), nullptr);
  EXPECT_EQ(InstallerFileUtils::pclose(p), 0);
  EXPECT_STREQ(line, "hi\n");
  FILE* g = tutils_fopen(at("missing/x").c_str(), "r");
  EXPECT_EQ(g, nullptr);
}
