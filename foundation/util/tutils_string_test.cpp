/*
 * Checks the bounded copy, append and format functions at the edges of small stack buffers,
 * comparing both the return value and the text left behind. Calls within a test reuse a buffer, so
 * their order matters.
 */
#include "tutils_string.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(BoundedText, CopyCutsAtSizeMinusOne) {
  char buf[4];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(tutils_strcpy_n(buf, "abcdef", sizeof buf), 4);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(tutils_strcpy_n(buf, "ab", sizeof buf), 3);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(tutils_strcpy_n(buf, "abc", 0), 0);
  EXPECT_EQ(tutils_strcpy_n(buf, "abc", 1), 1);
  EXPECT_STREQ(buf, "");
}

TEST(BoundedText, AppendStaysWithinSize) {
  char buf[6] = "ab";
  EXPECT_EQ(tutils_strcat_n(buf, "cdefg", sizeof buf), 4);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(tutils_strcat_n(buf, "x", sizeof buf), 0);
  EXPECT_STREQ(buf, "abcde");
  // No terminator lies within the three bytes, so the append has to refuse.
  char full[3] = {'a', 'b', 'c'};
  EXPECT_EQ(tutils_strcat_n(full, "x", sizeof full), 0);
}

TEST(BoundedText, FormatReportsOverflow) {
  char buf[5];
  EXPECT_EQ(tutils_sprintf_n(buf, sizeof buf, "%d", 1234), 4);
  EXPECT_STREQ(buf, "1234");
  EXPECT_EQ(tutils_sprintf_n(buf, sizeof buf, "%d", 12345), -1);
  EXPECT_STREQ(buf, "1234");
}
