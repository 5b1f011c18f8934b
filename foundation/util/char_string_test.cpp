/*
 * Checks the string's visible text together with its sharing state, since a copy-on-write fault
 * can show in another handle than the one written. The tests go from null handles through sharing
 * and growth to the kept length, which must stay right when text is changed through the raw
 * pointer.
 */
#include "char_string.h"

#include <gtest/gtest.h>

#include <cstring>

using TUtils::CharString;

TEST(CharString, NullHandleIsTheEmptyText) {
  CharString s;
  ASSERT_NE(s.c_str(), nullptr);
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_TRUE(s.isNull());
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.length(), 0);
  EXPECT_TRUE(s == "");
  EXPECT_TRUE(s == nullptr);
  CharString from_null(static_cast<const char*>(nullptr));
  EXPECT_TRUE(from_null.isNull());
  CharString t = s;  // copying a null handle stays null
  EXPECT_TRUE(t.isNull());
  // Asking for a writable pointer gives the null handle a one-byte buffer holding just the
  // terminator, so it stops being null.
  char* w = s.write_ptr();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[0], '\0');
  EXPECT_FALSE(s.isNull());
}

TEST(CharString, CopiesShareUntilOneWrites) {
  CharString a("hello");
  CharString b = a;
  CharString c;
  c = b;
  EXPECT_TRUE(a.sharesWith(b));
  EXPECT_TRUE(a.sharesWith(c));
  EXPECT_EQ(a.refCount(), 3);

  // The write moves b to its own copy, which takes the count on a's buffer from 3 to 2.
  b.write_ptr()[0] = 'j';
  EXPECT_STREQ(a.c_str(), "hello");
  EXPECT_STREQ(b.c_str(), "jello");
  EXPECT_FALSE(a.sharesWith(b));
  EXPECT_EQ(a.refCount(), 2);
  EXPECT_EQ(b.refCount(), 1);

  c.append(" world");
  EXPECT_STREQ(a.c_str(), "hello");
  EXPECT_STREQ(c.c_str(), "hello world");
  EXPECT_EQ(a.refCount(), 1);

  c = "other";
  a = a;  // self-assignment keeps the text
  EXPECT_STREQ(a.c_str(), "hello");
  CharString m(std::move(a));
  EXPECT_TRUE(a.isNull());
  EXPECT_STREQ(m.c_str(), "hello");
}

TEST(CharString, AppendResizeAndAssign) {
  CharString s("ab");
  s.append("cd");
  s.append('e');
  s.append("fghij", 2);
  s.append(static_cast<const char*>(nullptr));
  EXPECT_STREQ(s.c_str(), "abcdefg");
  // The text needs 7 + 7 + 1 = 15 bytes but the buffer has 12, so this takes the growing path,
  // where the source lies in the buffer being replaced.
  s.append(s.c_str());  // own text as source
  EXPECT_STREQ(s.c_str(), "abcdefgabcdefg");

  CharString shared = s;
  s.resize(520);
  EXPECT_GE(s.capacity(), 520);
  EXPECT_FALSE(s.sharesWith(shared));
  EXPECT_STREQ(s.c_str(), "abcdefgabcdefg");
  // Fills 519 of the 520 bytes and overwrites the old terminator, so the next line must set a new
  // one in the last byte.
  std::memset(s.write_ptr(), 'x', 519);
  s.write_ptr()[519] = '\0';
  EXPECT_EQ(s.length(), 519);
  EXPECT_STREQ(shared.c_str(), "abcdefgabcdefg");

  s.assign("xyz123", 3);
  EXPECT_STREQ(s.c_str(), "xyz");
  CharString cut("abcdef", 4);
  EXPECT_STREQ(cut.c_str(), "abcd");
  EXPECT_TRUE("abcd" == cut);
  EXPECT_TRUE(cut != "abc");
  EXPECT_LT(CharString("a").compare("b"), 0);
  cut.clear();
  EXPECT_TRUE(cut.empty());
}

TEST(CharString, LengthFollowsWritesThroughTheWritablePointer) {
  // Appends keep the length instead of measuring the text each time; a
  // writer that went through write_ptr() must still be seen.
  CharString s("abc");
  s.append("de");
  EXPECT_EQ(s.length(), 5);
  char* p = s.write_ptr();
  p[1] = '\0';
  EXPECT_EQ(s.length(), 1);
  // Must continue from the measured length 1, not the 5 kept before the write, which would leave
  // the new bytes hidden behind the terminator.
  s.append("xy");
  EXPECT_STREQ(s.c_str(), "axy");
  EXPECT_EQ(s.length(), 3);
  s.resize(64);
  std::memcpy(s.write_ptr(), "0123456789", 11);
  s.append('!');
  EXPECT_STREQ(s.c_str(), "0123456789!");
  s.clear();
  EXPECT_EQ(s.length(), 0);
  s.append("z");
  EXPECT_STREQ(s.c_str(), "z");
  CharString copy = s;  // a shared buffer keeps one length for both
  copy.append("w");
  EXPECT_EQ(s.length(), 1);
  EXPECT_EQ(copy.length(), 2);
}

TEST(CharString, TwoMillionSingleCharacterAppends) {
  // Measuring the text at every append made this quadratic (hours).
  CharString s;
  const int kCount = 2000000;
  // Starting from a null handle, capacity goes 2, 4, 8 and so on up to 2097152, so only 21 buffers
  // are allocated for all the appends.
  for (int i = 0; i < kCount; ++i) s.append(static_cast<char>('a' + i % 26));
  EXPECT_EQ(s.length(), kCount);
  EXPECT_EQ(s.c_str()[kCount - 1], 'a' + (kCount - 1) % 26);
}
