/*
 * Exercises the shared array handle and the shared single-object handle by watching what their
 * copies have in common. The array tests compare data addresses, reference counts and element
 * counts across several handles. The object test instead counts live instances, so it sees the
 * moment of deletion and not only the bookkeeping.
 */
#include "ptr_array.h"

#include <gtest/gtest.h>

using TUtils::PtrArray;

TEST(PtrArray, CopiesShareAndTheLastReferenceReleases) {
  PtrArray<unsigned char> a;
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.refCount(), 0);
  unsigned char* data = a.allocArray(16);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(a.size(), 16);
  EXPECT_EQ(a.refCount(), 1);
  data[3] = 42;

  PtrArray<unsigned char> b = a;
  PtrArray<unsigned char> c;
  c = b;
  EXPECT_EQ(a.refCount(), 3);
  EXPECT_EQ(c.get(), data);
  EXPECT_EQ(c[3], 42);

  b.freeMem();
  EXPECT_TRUE(b.isNull());
  EXPECT_EQ(a.refCount(), 2);
  b.freeMem();  // dropping an empty handle is harmless
  EXPECT_EQ(a.refCount(), 2);

  // Replacing one holder's content leaves the others with the old array.
  a.allocArray(4);
  EXPECT_EQ(a.size(), 4);
  EXPECT_EQ(a.refCount(), 1);
  // The old array went from three holders to one: b was freed earlier and a dropped its share
  // before allocating anew.
  EXPECT_EQ(c.refCount(), 1);
  EXPECT_EQ(c[3], 42);

  PtrArray<unsigned char> moved(std::move(c));
  EXPECT_TRUE(c.isNull());
  EXPECT_EQ(moved.refCount(), 1);
  EXPECT_EQ(a.allocArray(0), nullptr);
  EXPECT_TRUE(a.isNull());
}

TEST(PtrArray, AdoptAndShortenedCount) {
  PtrArray<int> a;
  a.adopt(new int[3]{1, 2, 3}, 3);
  PtrArray<int> b = a;
  b.setCount(2);
  EXPECT_EQ(b.size(), 2);
  EXPECT_EQ(a.size(), 3);
  // The limit is the handle's own current count, so 5 is ignored and a shortened handle can't grow
  // back, even to 3.
  b.setCount(5);
  EXPECT_EQ(b.size(), 2);
  EXPECT_EQ(b[1], 2);
}

namespace {

struct Tracked {
  explicit Tracked(int* live) : live_(live) { ++*live_; }
  ~Tracked() { --*live_; }
  int* live_;
};

}  // namespace

TEST(Ptr, TheLastOwnerDeletesTheObject) {
  int live = 0;
  {
    TUtils::Ptr<Tracked> a(new Tracked(&live));
    EXPECT_EQ(live, 1);
    TUtils::Ptr<Tracked> b = a;
    TUtils::Ptr<Tracked> c;
    c = b;
    EXPECT_EQ(a.useCount(), 3);
    a.reset();
    EXPECT_FALSE(a);
    EXPECT_EQ(live, 1);
    // b gives up its share of the first object, but c still holds it, so two objects are alive.
    b = TUtils::Ptr<Tracked>(new Tracked(&live));  // replaces b's share
    EXPECT_EQ(live, 2);
    EXPECT_EQ(c.useCount(), 1);
    TUtils::Ptr<Tracked> moved(std::move(c));
    EXPECT_FALSE(c);
    EXPECT_EQ(moved.useCount(), 1);
    moved = moved;  // self-assignment keeps the object
    EXPECT_EQ(live, 2);
  }
  EXPECT_EQ(live, 0);
}
