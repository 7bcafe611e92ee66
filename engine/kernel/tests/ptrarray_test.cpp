/*
 * Checks how the pointer array grows, what it keeps when memory runs out, and how it looks up a
 * pointer it already holds. Growth is provoked by filling the array to its exact capacity and then
 * asking for room for one more.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "failingallocator.h"
#include "kernel/container/ptrarray.h"

namespace {

// Only the addresses of these items matter; their values are not read.
int g_PtrArrayItems[32];

// A quarter is rounded down: 8 + 2 = 10 and 100 + 25 = 125, but 3 / 4 is 0, so the minimum of one
// makes it 4.
TEST(PtrArray, GrowsByEightThenByAQuarterAtLeastOne) {
  struct Case {
    uint32_t from, to;
  };
  for (const Case& c : {Case{0, 8}, Case{8, 10}, Case{3, 4}, Case{1, 2}, Case{100, 125}}) {
    PtrArray<int> a;
    if (c.from) {
      ASSERT_TRUE(a.Reserve(c.from));
    }
    // 100 entries are more than the 32 items, so addresses repeat; Append takes duplicates.
    for (uint32_t i = 0; i < c.from; ++i) ASSERT_TRUE(a.Append(&g_PtrArrayItems[i % 32]));
    ASSERT_EQ(a.GetCapacity(), c.from);
    ASSERT_EQ(a.EnsureRoomForOne(), 1);
    EXPECT_EQ(a.GetCapacity(), c.to) << "from " << c.from;
    // The grown part reads as null; the kept part is unchanged.
    for (uint32_t i = c.from; i < c.to; ++i) EXPECT_EQ(a.At(i), nullptr);
    for (uint32_t i = 0; i < c.from; ++i) EXPECT_EQ(a[i], &g_PtrArrayItems[i % 32]);
    // Room left: no further growth.
    ASSERT_EQ(a.EnsureRoomForOne(), 1);
    EXPECT_EQ(a.GetCapacity(), c.to);
  }
}

TEST(PtrArray, FailedGrowthKeepsEntriesCountAndCapacity) {
  PtrArray<int> a;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(a.Append(&g_PtrArrayItems[i]));
  ASSERT_EQ(a.GetCapacity(), 8u);
  {
    FailingAllocator failing;
    EXPECT_EQ(a.EnsureRoomForOne(), 0);
    EXPECT_EQ(a.AddUnique(&g_PtrArrayItems[20]), -1);
    EXPECT_FALSE(a.Append(&g_PtrArrayItems[21]));
    // A pointer already held is found without growing.
    EXPECT_EQ(a.AddUnique(&g_PtrArrayItems[3]), 3);
    // The three calls that needed to grow; finding the held pointer asked for no memory.
    EXPECT_EQ(failing.GetRefused(), 3);
  }
  EXPECT_EQ(a.GetCount(), 8u);
  EXPECT_EQ(a.GetCapacity(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a[static_cast<uint32_t>(i)], &g_PtrArrayItems[i]);
  PtrArray<int> empty;
  {
    FailingAllocator failing;
    EXPECT_EQ(empty.EnsureRoomForOne(), 0);
  }
  EXPECT_EQ(empty.GetCapacity(), 0u);
  EXPECT_EQ(empty.GetItems(), nullptr);
}

TEST(PtrArray, AddUniqueAnswersTheIndexOfAnEqualPointer) {
  PtrArray<int> a;
  EXPECT_EQ(a.AddUnique(&g_PtrArrayItems[0]), 0);
  EXPECT_EQ(a.AddUnique(&g_PtrArrayItems[1]), 1);
  EXPECT_EQ(a.AddUnique(&g_PtrArrayItems[0]), 0);
  // Null is an entry like any other: added once, then found at its index.
  EXPECT_EQ(a.AddUnique(nullptr), 2);
  EXPECT_EQ(a.AddUnique(nullptr), 2);
  EXPECT_EQ(a.GetCount(), 3u);
}

}  // namespace
