/*
 * Checks the path and text helpers mostly through tables of inputs and expected results, with
 * SCOPED_TRACE naming the row that fails. Buffers are filled afresh for each row because several
 * helpers edit them in place. The environment cases set PATH or TMPDIR through a ScopedEnv in a
 * block of its own, so that one setting does not reach into the next. Arrays returned by split and
 * get_PATH belong to the test, which releases them.
 */
#include "path_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scoped_env_test_helper.h"
#include "tutils_string.h"

using TUtils::CharString;

TEST(PathUtils, RemoveDoubleSlashesKeepsTheLastOfEachRun) {
  struct {
    const char* in;
    // Expected text keeps the last separator of a mixed run, so "a/\\/" gives "a/", while "c/\\d"
    // keeps the backslash.
    const char* out;
  } cases[] = {
      {"a//b\\\\c/\\d", "a/b\\c\\d"},
      {"//a", "/a"},
      {"a/\\/", "a/"},
      {"plain", "plain"},
      {"", ""},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char buf[64];
    tutils_strcpy_n(buf, c.in, sizeof buf);
    TUtils::removeDoubleSlashes(buf);
    EXPECT_STREQ(buf, c.out);
  }
  // There is no result to compare; the call only has to return.
  TUtils::removeDoubleSlashes(nullptr);
}

TEST(PathUtils, RemoveSlashesAtEndAndAppendToFolder) {
  struct {
    const char* in;
    const char* out;
  } trims[] = {{"/a/b//", "/a/b"}, {"///", "/"}, {"/", "/"}, {"a", "a"}, {"", ""}, {"a\\/", "a"}};
  for (const auto& c : trims) {
    SCOPED_TRACE(c.in);
    char buf[32];
    tutils_strcpy_n(buf, c.in, sizeof buf);
    TUtils::removeSlashesAtEnd(buf, sizeof buf);
    EXPECT_STREQ(buf, c.out);
  }
  // All three bytes are in use, so the bounded search for a terminator finds none and the slashes
  // must survive.
  char unterminated[3] = {'a', '/', '/'};
  TUtils::removeSlashesAtEnd(unterminated, sizeof unterminated);
  EXPECT_EQ(unterminated[2], '/');

  struct {
    const char* folder;
    const char* name;
    // The size passed to the call, not that of buf. With 9, "/opt/" takes five bytes and the
    // terminator one, which leaves three for "bin" out of "binaries".
    int size;
    const char* out;
  } joins[] = {
      {"/opt", "bin", 64, "/opt/bin"},   {"/opt/", "bin", 64, "/opt/bin"},
      {"/opt", "/bin", 64, "/opt/bin"},  {"", "/bin", 64, "bin"},
      {"/opt", "//bin", 64, "/opt//bin"}, {"/opt", "binaries", 9, "/opt/bin"},
      {"/opt", "", 64, "/opt/"},
  };
  for (const auto& c : joins) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
    char buf[64];
    tutils_strcpy_n(buf, c.folder, sizeof buf);
    TUtils::appendToFolder(buf, c.name, c.size);
    EXPECT_STREQ(buf, c.out);
  }
}

TEST(PathUtils, DelimitedSubstring) {
  struct {
    const char* text;
    // Rows with the same character for both find its first and last occurrence: "\"quoted\"" gives
    // the text between, while the single quote in "a\"b" is both ends at once and gives an empty
    // text with result 1.
    char open, close;
    int size;
    int result;
    const char* out;
  } cases[] = {
      {"a(b(c)d)e", '(', ')', 64, 1, "b(c)d"},
      {"abc)d", '(', ')', 64, 1, "abc"},
      {"a(bcd", '(', ')', 64, 1, "bcd"},
      {"plain", '(', ')', 64, 1, "plain"},
      {"a)b(c", '(', ')', 64, 0, "untouched"},
      {"a(bcdef)", '(', ')', 4, 1, "bcd"},
      {"\"quoted\"", '"', '"', 64, 1, "quoted"},
      {"a\"b", '"', '"', 64, 1, ""},
      {"a(b)", '(', ')', 0, 0, "untouched"},
      {"x", '\0', '\0', 64, 1, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The preset text shows whether a call that returns 0 has written to the destination.
    char buf[64] = "untouched";
    EXPECT_EQ(TUtils::delimitedSubstring(c.text, c.open, c.close, buf, c.size), c.result);
    EXPECT_STREQ(buf, c.out);
  }
  char buf[8];
  EXPECT_EQ(TUtils::delimitedSubstring(nullptr, '(', ')', buf, sizeof buf), 0);
  EXPECT_EQ(TUtils::delimitedSubstring("a", '(', ')', nullptr, 8), 0);
}

TEST(PathUtils, EscapeCharacter) {
  EXPECT_STREQ(TUtils::escapeCharacter("say \"hi\"", '"', '\\').c_str(), "say \\\"hi\\\"");
  EXPECT_STREQ(TUtils::escapeCharacter("none", '"', '\\').c_str(), "none");
  // Each quote gets its own escape, including adjacent ones and those at either end of the text.
  EXPECT_STREQ(TUtils::escapeCharacter("\"\"", '"', '\\').c_str(), "\\\"\\\"");
  EXPECT_STREQ(TUtils::escapeCharacter(nullptr, '"', '\\').c_str(), "");
}

TEST(PathUtils, TokenizeKeepsEmptyPieces) {
  struct {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,b,,c", {"a", "b", "", "c"}},
      {"a,", {"a", ""}},
      {",", {"", ""}},
      {",a", {"", "a"}},
      {"solo", {"solo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TUtils::Table<CharString, 100> table;
    // An entry from before the call must be gone afterwards; if tokenize appended instead of
    // replacing, the counts below would be one too high.
    table.Add("stale");
    ASSERT_EQ(TUtils::tokenize(c.text, ',', table), static_cast<int>(c.pieces.size()));
    ASSERT_EQ(table.Count(), static_cast<int>(c.pieces.size()));
    for (size_t i = 0; i < c.pieces.size(); ++i) EXPECT_STREQ(table[i].c_str(), c.pieces[i].c_str());
  }
  TUtils::Table<CharString, 100> kept;
  // Fills the table with two pieces so that the empty and null calls have content they could
  // wrongly clear.
  TUtils::tokenize("x;y", ';', kept);
  EXPECT_EQ(TUtils::tokenize("", ';', kept), 0);
  EXPECT_EQ(TUtils::tokenize(nullptr, ';', kept), 0);
  ASSERT_EQ(kept.Count(), 2);
  EXPECT_STREQ(kept[1].c_str(), "y");
}

TEST(PathUtils, SplitAtFirstSeparator) {
  struct {
    const char* text;
    char sep;
    int result;
    const char* left;
    const char* right;
  } cases[] = {
      {"name=value\n", '=', 1, "name", "value"},
      {"a=b=c", '=', 1, "a", "b=c"},
      {"=x\n\n", '=', 1, "", "x\n"},
      {"key=", '=', 1, "key", ""},
      {"noseparator", '=', 0, nullptr, nullptr},
      {"", '=', 0, nullptr, nullptr},
      {"a=b", '\0', 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A non-null marker that is never dereferenced; the nulls expected on failure can then only
    // come from split itself.
    char* left = reinterpret_cast<char*>(1);
    char* right = reinterpret_cast<char*>(1);
    ASSERT_EQ(split(c.text, &left, &right, c.sep), c.result);
    if (c.result == 0) {
      EXPECT_EQ(left, nullptr);
      EXPECT_EQ(right, nullptr);
    } else {
      EXPECT_STREQ(left, c.left);
      EXPECT_STREQ(right, c.right);
    }
    // On the failing rows both pointers are null, and delete[] on null does nothing, so one
    // release serves both outcomes.
    delete[] left;
    delete[] right;
  }
}

TEST(PathUtils, GetPathSplitsAtColons) {
  char* copy;
  const char** dirs;
  int count;
  {
    ScopedEnv env("PATH", "/usr/bin::/bin:");
    ASSERT_TRUE(get_PATH(copy, dirs, count));
    // Three colons give four entries; the doubled one and the final one each produce an empty
    // directory.
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(dirs[0], "/usr/bin");
    EXPECT_STREQ(dirs[1], "");
    EXPECT_STREQ(dirs[2], "/bin");
    EXPECT_STREQ(dirs[3], "");
    delete[] copy;
    delete[] dirs;
  }
  {
    ScopedEnv env("PATH", "");
    ASSERT_TRUE(get_PATH(copy, dirs, count));
    // A PATH that is set but empty still succeeds with one entry, unlike the unset PATH in the
    // next block.
    EXPECT_EQ(count, 1);
    delete[] copy;
    delete[] dirs;
  }
  {
    ScopedEnv env("PATH", nullptr);
    EXPECT_FALSE(get_PATH(copy, dirs, count));
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(dirs, nullptr);
  }
}

TEST(PathUtils, TempFolder) {
  char buf[520];
  {
    ScopedEnv env("TMPDIR", "/var/scratch//");
    getTempFolder(buf, sizeof buf);
    EXPECT_STREQ(buf, "/var/scratch");
    // Five bytes hold four characters and the terminator, so the value is cut to "/var".
    getTempFolder(buf, 5);
    EXPECT_STREQ(buf, "/var");
  }
  {
    ScopedEnv env("TMPDIR", nullptr);
    getTempFolder(buf, sizeof buf);
    EXPECT_STREQ(buf, "/tmp");
  }
  {
    ScopedEnv env("TMPDIR", "");
    getTempFolder(buf, sizeof buf);
    EXPECT_STREQ(buf, "/tmp");
  }
}

TEST(PathUtils, ProcessFileNameAndPath) {
  char expected[4096];
  // Reads the link directly, as the reference for the helpers; one byte is held back because
  // readlink adds no terminator.
  ssize_t n = readlink("/proc/self/exe", expected, sizeof expected - 1);
  ASSERT_GT(n, 0);
  expected[n] = '\0';

  char buf[520];
  ASSERT_TRUE(getProcessFileName(buf, sizeof buf));
  EXPECT_STREQ(buf, expected);
  char small[6];
  // A cut path still counts as success: six bytes keep the first five characters.
  ASSERT_TRUE(getProcessFileName(small, sizeof small));
  EXPECT_EQ(std::string(small), std::string(expected, 5));
  EXPECT_FALSE(getProcessFileName(small, 0));

  ASSERT_TRUE(getProcessPath(buf, sizeof buf));
  std::string dir(expected);
  // Erasing from one past the last '/' keeps that slash, as getProcessPath does.
  dir.erase(dir.rfind('/') + 1);
  EXPECT_EQ(std::string(buf), dir);
}
