/*
 * Runs the in-place text normalisers over tables of inputs, checking both the returned count and
 * the resulting text. Each row is first copied into a local buffer, because the functions write to
 * their argument and string literals must not be modified. Null input is checked apart from the
 * tables, since it can't be copied that way.
 */
#include "string_utils.h"

#include <gtest/gtest.h>

#include "tutils_string.h"

using namespace InstallerStringUtils;

TEST(StringUtils, FixPathSlashes) {
  // Changes and removals add up: in the third row one backslash is turned and two surplus slashes
  // are removed, giving 3.
  struct {
    const char* in;
    char sep;
    int changes;
    const char* out;
  } cases[] = {
      {"a\\b//c", 0, 2, "a/b/c"},
      {"a/b", '\\', 1, "a\\b"},
      {"a/\\/b", '/', 3, "a/b"},
      {"clean/path", 0, 0, "clean/path"},
      {"", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char buf[64];
    tutils_strcpy_n(buf, c.in, sizeof buf);
    EXPECT_EQ(fixPathSlashes(buf, c.sep), c.changes);
    EXPECT_STREQ(buf, c.out);
  }
  EXPECT_EQ(fixPathSlashes(nullptr, 0), 0);
}

TEST(StringUtils, RemoveNeighbouringChars) {
  // In the first row two blanks follow the first '=' and one follows the second, so 3 go, while
  // the blank before the second '=' stays.
  struct {
    const char* in;
    char character, neighbour;
    int position;
    int removed;
    const char* out;
  } cases[] = {
      {"a=  b = c", '=', ' ', 0, 3, "a=b =c"},
      {"a  =b  =c", '=', ' ', 1, 4, "a=b=c"},
      {"a =  b", '=', ' ', 1, 1, "a=  b"},
      {"a//b///c", '/', 0, 0, 3, "a/b/c"},
      {"a//b///c", '/', 0, 1, 3, "a/b/c"},
      {"aabbbcd", 0, 0, 0, 3, "abcd"},
      {"aabbbcd", 0, 0, 1, 3, "abcd"},
      {"", '=', ' ', 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char buf[64];
    tutils_strcpy_n(buf, c.in, sizeof buf);
    EXPECT_EQ(removeNeighbouringChars(buf, c.character, c.neighbour, c.position), c.removed);
    EXPECT_STREQ(buf, c.out);
  }
  EXPECT_EQ(removeNeighbouringChars(nullptr, '=', ' ', 0), -1);
}

TEST(StringUtils, CorrectPathString) {
  // Only whether anything changed is checked, not the exact count. The first row would give 10:
  // four outer blanks, three backslashes, one blank before a slash and two collapsed slashes.
  struct {
    const char* in;
    bool changed;
    const char* out;
  } cases[] = {
      {"  C:\\dir\\\\sub //file \t", true, "C:/dir/sub/file"},
      {"/opt/app \t/bin", true, "/opt/app/bin"},
      {"\t/a//b/", true, "/a/b/"},
      {"/opt/my app/bin", false, "/opt/my app/bin"},
      {"/usr/local", false, "/usr/local"},
      {"", false, ""},
      {"   ", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char buf[64];
    tutils_strcpy_n(buf, c.in, sizeof buf);
    int n = correctPathString(buf);
    if (c.changed) {
      EXPECT_GT(n, 0);
    } else {
      EXPECT_EQ(n, 0);
    }
    EXPECT_STREQ(buf, c.out);
  }
  EXPECT_EQ(correctPathString(nullptr), 0);
}
