/*
 * Pins down how the growable array picks its capacity and keeps its elements intact while they
 * move. The growth rule is first checked as a pure calculation, then through real appends and
 * through an exact reservation. Records that own text show that growth, copying, moving, inserting
 * and deleting treat elements as objects and not as raw bytes.
 */
#include "table.h"

#include <gtest/gtest.h>

#include "char_string.h"

using TUtils::CharString;
using TUtils::Table;

TEST(Table, GrowthRuleForPositiveAndNonPositiveSteps) {
  // With step 100 an exact multiple still gains a full step: needing 100 gives 200. Doubling
  // repeats until the need is met, so 3 with 13 needed goes 6, 12, 24.
  struct Case {
    int current, needed, step100, step0;
  } cases[] = {
      {0, 1, 100, 1},     {100, 101, 200, 200}, {0, 100, 200, 100},
      {200, 201, 300, 400}, {1, 2, 100, 2},     {4, 5, 100, 8},
      {3, 13, 100, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "current " << c.current << " needed " << c.needed);
    // The outer parentheses stop the macro from splitting its arguments at the comma in the
    // template list.
    EXPECT_EQ((Table<int, 100>::GrownCapacity(c.current, c.needed)), c.step100);
    EXPECT_EQ((Table<int, 0>::GrownCapacity(c.current, c.needed)), c.step0);
    EXPECT_EQ((Table<int, -3>::GrownCapacity(c.current, c.needed)), c.step0);
  }
}

TEST(Table, AppendGrowsAtTheStepBoundaries) {
  Table<int, 100> t;
  EXPECT_EQ(t.Capacity(), 0);
  for (int i = 0; i < 201; ++i) {
    EXPECT_EQ(t.Add(i * 3), i);
    if (i == 0 || i == 99) {
      EXPECT_EQ(t.Capacity(), 100);
    }
    if (i == 100 || i == 199) {
      EXPECT_EQ(t.Capacity(), 200);
    }
  }
  // The 201st element found 200 slots full, and 201 + 100 - 1 gives 300.
  EXPECT_EQ(t.Capacity(), 300);
  Table<int, 0> d;
  int expected_caps[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  for (int i = 0; i < 9; ++i) {
    d.Add(i);
    EXPECT_EQ(d.Capacity(), expected_caps[i]) << i;
  }
  // Ids, not addresses, survive growth.
  for (int i = 0; i < t.Count(); ++i) ASSERT_EQ(t[i], i * 3);
  for (int i = 0; i < d.Count(); ++i) ASSERT_EQ(d[i], i);
}

TEST(Table, ElementsWithOwnedTextSurviveGrowthCopyAndDelete) {
  struct Rec {
    CharString name;
    int value;
  };
  Table<Rec, 2> t;
  for (int i = 0; i < 7; ++i) t.Add(Rec{CharString(std::to_string(i).c_str()), i});
  // Adding an element of the table itself while it must grow.
  ASSERT_EQ(t.Count(), 7);
  // Step 2 grew the table at 1, 3, 5 and 7 elements, to 2, 4, 6 and 8 slots, which leaves one
  // free.
  ASSERT_EQ(t.Capacity(), 8);
  // This add takes the last free slot. The next one must grow while its argument refers into the
  // old array, so it relies on Add copying the value before relocating.
  t.Add(t[0]);
  t.Add(t[1]);
  ASSERT_EQ(t.Count(), 9);
  EXPECT_STREQ(t[8].name.c_str(), "1");

  Table<Rec, 2> copy(t);
  copy[0].name = "changed";
  EXPECT_STREQ(t[0].name.c_str(), "0");
  Table<Rec, 2> assigned;
  assigned.Add(Rec{"x", 1});
  assigned = copy;
  EXPECT_EQ(assigned.Count(), 9);
  EXPECT_STREQ(assigned[0].name.c_str(), "changed");

  Table<Rec, 2> moved(std::move(copy));
  EXPECT_EQ(copy.Count(), 0);
  EXPECT_EQ(moved.Count(), 9);

  EXPECT_TRUE(t.Delete(2));
  // The delete above left 8 elements, so the highest id is now 7.
  EXPECT_FALSE(t.Delete(8));
  EXPECT_FALSE(t.Delete(-1));
  ASSERT_EQ(t.Count(), 8);
  EXPECT_STREQ(t[2].name.c_str(), "3");
  EXPECT_EQ(t.Insert(0, Rec{"first", -1}), 0);
  EXPECT_EQ(t.Insert(99, Rec{"far", 0}), -1);
  EXPECT_STREQ(t[0].name.c_str(), "first");
  EXPECT_STREQ(t[1].name.c_str(), "0");
  EXPECT_EQ(t.At(t.Count()), nullptr);
  t.clear();
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.AddEmpty(), 0);
  EXPECT_TRUE(t[0].name.empty());
  // The slot held a record before the clear; value-initialisation makes the number zero again.
  EXPECT_EQ(t[0].value, 0);
}

TEST(Table, ReserveTakesExactlyTheKnownCountThenFollowsTheRule) {
  // A reader that knows it adds one record must not pay for a whole step:
  // a page of one control would otherwise hold sixteen.
  Table<CharString, 16> t;
  t.Reserve(1);
  EXPECT_EQ(t.Capacity(), 1);
  t.Add("first");
  EXPECT_EQ(t.Capacity(), 1);
  t.Add("second");  // beyond the reservation: the step rule again
  // 2 needed with step 16 gives 2 + 16 - 2 = 16.
  EXPECT_EQ(t.Capacity(), 16);
  t.Reserve(3);  // never shrinks
  EXPECT_EQ(t.Capacity(), 16);
  t.Reserve(40);
  EXPECT_EQ(t.Capacity(), 40);
  EXPECT_STREQ(t[0].c_str(), "first");
  EXPECT_STREQ(t[1].c_str(), "second");
}
