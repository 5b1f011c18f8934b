/*
 * Exercises PList's growth rule, its copying and its removal of elements. The int lists make the
 * capacity steps easy to follow, while the CharString lists show that elements with their own
 * contents survive copying, removal and reallocation.
 */
#include "plist.h"

#include <gtest/gtest.h>

#include "char_string.h"

TEST(PList, GrowsByExactlyItsStep) {
  PList<int> list(5);
  // Capacity after each Add: the list grows only when full, at i = 0, 5 and 10.
  int expected_caps[] = {5, 5, 5, 5, 5, 10, 10, 10, 10, 10, 15};
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(list.Add(i), i);
    EXPECT_EQ(list.Capacity(), expected_caps[i]) << i;
  }
  EXPECT_EQ(list.Count(), 11);
  EXPECT_EQ(list.GetBuf()[10], 10);
  PList<int>& base = list;  // accessors are virtual
  EXPECT_EQ(base.Count(), 11);
}

TEST(PList, StepZeroStaysEmpty) {
  PList<int> list(0);
  EXPECT_EQ(list.Add(1), -1);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.GetBuf(), nullptr);
}

TEST(PList, CopiesAreDeepAndDeleteClosesTheGap) {
  PList<TUtils::CharString> list(2);
  list.Add("a");
  list.Add("b");
  list.Add("c");
  list.Add(list[0]);  // own element while growing
  PList<TUtils::CharString> copy(list);
  copy[0] = "z";
  EXPECT_STREQ(list[0].c_str(), "a");
  EXPECT_STREQ(list[3].c_str(), "a");
  EXPECT_TRUE(list.Delete(1));
  // After the first removal three elements remain, so index 3 is now just past the end.
  EXPECT_FALSE(list.Delete(3));
  ASSERT_EQ(list.Count(), 3);
  EXPECT_STREQ(list[1].c_str(), "c");
  EXPECT_EQ(list.At(3), nullptr);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(copy.Count(), 4);
}

TEST(PList, ReserveTakesExactlyTheKnownCountThenGrowsByStep) {
  PList<TUtils::CharString> list(5);
  list.Reserve(3);
  EXPECT_EQ(list.Capacity(), 3);
  for (int i = 0; i < 3; ++i) list.Add("x");
  EXPECT_EQ(list.Capacity(), 3);
  list.Add("y");
  // The fourth element finds the three reserved slots full, and growth by step gives 3 + 5 = 8.
  EXPECT_EQ(list.Capacity(), 8);
  // A request below the present capacity must not shrink the list.
  list.Reserve(2);
  EXPECT_EQ(list.Capacity(), 8);
  EXPECT_STREQ(list[3].c_str(), "y");
}
