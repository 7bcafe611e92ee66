#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "failingallocator.h"
#include "kernel/container/dynamicarray.h"

namespace {

using U32Array = DynamicArray<uint32_t>;

std::vector<uint32_t> Contents(const U32Array& a) { return std::vector<uint32_t>(a.begin(), a.end()); }

U32Array Make(std::initializer_list<uint32_t> values) {
  U32Array a;
  for (uint32_t v : values) a.PushBack(v);
  return a;
}

TEST(DynamicArray, GrowthRuleOnTheNeededCount) {
  // One at a time from empty.
  U32Array a;
  std::vector<uint32_t> capacities;
  for (uint32_t i = 0; i < 25; ++i) {
    const uint32_t before = a.GetCapacity();
    a.PushBack(i);
    if (a.GetCapacity() != before) capacities.push_back(a.GetCapacity());
  }
  EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 3, 6, 10, 16, 25}));
  for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(a[i], i);

  // The factor applies to the needed count: 4 + 5 = 9 needed -> 13.
  U32Array b;
  b.Reserve(4);
  b.Resize(4, 7);
  ASSERT_EQ(b.GetCapacity(), 4u);
  b.InsertN(b.begin() + 2, 5, 1);
  EXPECT_EQ(b.GetCapacity(), 13u);
  EXPECT_EQ(Contents(b), (std::vector<uint32_t>{7, 7, 1, 1, 1, 1, 1, 7, 7}));

  // Near the limit the rule falls back to exactly what is needed.
  static_assert(U32Array::kMaxCount == 0x3FFFFFFFu);
  static_assert(DynamicArray<void*>::kMaxCount == 0x1FFFFFFFu);
  static_assert(DynamicArray<uint8_t>::kMaxCount == 0xFFFFFFFFu);
  struct Twelve {
    uint32_t a, b, c;
  };
  static_assert(DynamicArray<Twelve>::kMaxCount == 0x15555555u);
  EXPECT_EQ(U32Array::Grow(0x30000000u), 0x30000000u);
  EXPECT_EQ(U32Array::Grow(0x20000000u), 0x30000000u);
  EXPECT_EQ(U32Array::Grow(0x2AAAAAAAu), 0x3FFFFFFFu);  // lands exactly on the limit
  EXPECT_EQ(U32Array::Grow(0x2AAAAAABu), 0x2AAAAAABu);
  EXPECT_EQ(DynamicArray<uint8_t>::Grow(0xF0000000u), 0xF0000000u);
}

TEST(DynamicArray, ReserveResizeAndAssignAllocateExactlyAndNeverShrink) {
  U32Array a = Make({1, 2, 3});
  const uint32_t capacity = a.GetCapacity();
  const uint32_t* data = a.GetData();
  for (uint32_t n : {0u, 1u, capacity, 0x40000000u}) {
    a.Reserve(n);
    EXPECT_EQ(a.GetCapacity(), capacity) << n;
    EXPECT_EQ(a.GetData(), data) << n;
  }
  a.Reserve(11);
  EXPECT_EQ(a.GetCapacity(), 11u);
  EXPECT_EQ(Contents(a), (std::vector<uint32_t>{1, 2, 3}));

  // Shrinking keeps the storage; growing back within it allocates nothing.
  data = a.GetData();
  a.Resize(1);
  EXPECT_EQ(a.GetCapacity(), 11u);
  {
    FailingAllocator refuseAll(0);
    EXPECT_TRUE(a.Resize(10, 9));
    EXPECT_EQ(refuseAll.GetRefused(), 0);
  }
  EXPECT_EQ(a.GetData(), data);
  EXPECT_EQ(Contents(a), (std::vector<uint32_t>{1, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
  // A growing resize past the capacity takes the growth rule.
  a.Resize(12);
  EXPECT_EQ(a.GetCapacity(), 18u);
  EXPECT_EQ(a[11], 0u);

  // Assign from a larger array than the capacity: exactly its count.
  U32Array big = Make({1, 2, 3, 4, 5, 6, 7});
  U32Array small = Make({9});
  small.Assign(big);
  EXPECT_EQ(small.GetCapacity(), 7u);
  EXPECT_EQ(Contents(small), Contents(big));
  // Into enough capacity: storage kept, contents replaced.
  U32Array roomy;
  roomy.Reserve(20);
  roomy.PushBack(5);
  roomy.Assign(big);
  EXPECT_EQ(roomy.GetCapacity(), 20u);
  EXPECT_EQ(Contents(roomy), Contents(big));
  // From a smaller or empty source: storage kept.
  roomy.Assign(Make({8}));
  EXPECT_EQ(Contents(roomy), (std::vector<uint32_t>{8}));
  roomy.Assign(U32Array());
  EXPECT_EQ(roomy.GetCount(), 0u);
  EXPECT_EQ(roomy.GetCapacity(), 20u);
  roomy = roomy;  // self-assignment is nothing
  U32Array copy(big);
  EXPECT_EQ(copy.GetCapacity(), 7u);
  EXPECT_EQ(Contents(copy), Contents(big));
}

TEST(DynamicArray, InsertsAnywhereMatchSingleInserts) {
  // Gap at every position, with the storage sufficient (in-place moves) and
  // with a growth; n both smaller and larger than the elements after it.
  for (uint32_t spare : {0u, 10u}) {
    for (uint32_t index = 0; index <= 4; ++index) {
      for (uint32_t n : {1u, 2u, 5u}) {
        U32Array bulk = Make({10, 11, 12, 13});
        bulk.Reserve(4 + spare);
        U32Array single = Make({10, 11, 12, 13});
        std::vector<uint32_t> expected = {10, 11, 12, 13};
        bulk.InsertN(bulk.begin() + index, n, 99);
        for (uint32_t i = 0; i < n; ++i) single.InsertN(single.begin() + index, 1, 99);
        expected.insert(expected.begin() + index, n, 99);
        EXPECT_EQ(Contents(bulk), expected) << spare << " " << index << " " << n;
        EXPECT_EQ(Contents(single), expected) << spare << " " << index << " " << n;
      }
    }
  }
  // Into an empty array the position is ignored.
  U32Array empty;
  uint32_t stray = 0;
  empty.InsertN(&stray + 3, 2, 4);
  EXPECT_EQ(Contents(empty), (std::vector<uint32_t>{4, 4}));

  U32Array a = Make({1, 2, 5});
  const uint32_t range[] = {3, 4};
  a.InsertRange(a.begin() + 2, range, range + 2);
  EXPECT_EQ(Contents(a), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST(DynamicArray, InsertingAnElementOfTheArrayItself) {
  // The value moves when the gap opens (in place) or the storage is freed
  // (growth): the inserted copies are of the value before the insertion.
  for (uint32_t spare : {0u, 10u}) {
    U32Array a = Make({1, 2, 3, 4});
    a.Reserve(4 + spare);
    a.InsertN(a.begin() + 1, 2, a[2]);
    EXPECT_EQ(Contents(a), (std::vector<uint32_t>{1, 3, 3, 2, 3, 4})) << spare;
    a.PushBack(a[0]);
    EXPECT_EQ(a[6], 1u);
  }
  U32Array b = Make({1, 2, 3, 4});
  b.Resize(6, b[3]);
  EXPECT_EQ(Contents(b), (std::vector<uint32_t>{1, 2, 3, 4, 4, 4}));
}

TEST(DynamicArray, FailedGrowthLeavesTheArrayAsItWas) {
  U32Array a = Make({1, 2, 3});
  const uint32_t capacity = a.GetCapacity();
  ASSERT_EQ(capacity, 3u);  // full: every growing operation must allocate
  const uint32_t* data = a.GetData();
  {
    FailingAllocator refuseAll(0);
    EXPECT_FALSE(a.InsertN(a.begin() + 1, 8, 7));
    EXPECT_FALSE(a.PushBack(4));
    EXPECT_FALSE(a.Resize(40, 1));
    EXPECT_FALSE(a.Reserve(50));
    U32Array fresh;
    EXPECT_EQ(fresh.Assign(a).GetCount(), 0u);
    EXPECT_EQ(refuseAll.GetRefused(), 5);
  }
  EXPECT_EQ(a.GetCount(), 3u);
  EXPECT_EQ(a.GetCapacity(), capacity);
  EXPECT_EQ(a.GetData(), data);
  EXPECT_EQ(Contents(a), (std::vector<uint32_t>{1, 2, 3}));
  // An insertion that would pass the limit is refused without allocating.
  EXPECT_FALSE(a.InsertN(a.end(), U32Array::kMaxCount, 0));
  EXPECT_EQ(a.GetCapacity(), capacity);
}

TEST(DynamicArray, ErasingKeepsOrderAndSwapRemovalMovesTheLast) {
  U32Array a = Make({0, 1, 2, 3, 4, 5});
  uint32_t* next = a.EraseAt(a.begin() + 1);
  EXPECT_EQ(*next, 2u);
  next = a.EraseRange(a.begin() + 1, a.begin() + 3);
  EXPECT_EQ(*next, 4u);
  EXPECT_EQ(Contents(a), (std::vector<uint32_t>{0, 4, 5}));
  a.RemoveSwapLast(a.begin());
  EXPECT_EQ(Contents(a), (std::vector<uint32_t>{5, 4}));
  a.RemoveSwapLast(a.begin() + 1);
  EXPECT_EQ(Contents(a), (std::vector<uint32_t>{5}));
}

TEST(DynamicArray, ElementsWithOwnershipAreCopiedAndDestroyed) {
  // Under the address sanitizer a lost, doubly freed or unconstructed
  // string fails the test.
  DynamicArray<std::string> a;
  const std::string longText(40, 'x');
  for (int i = 0; i < 7; ++i) a.PushBack(longText + std::to_string(i));
  a.InsertN(a.begin() + 2, 3, a[5]);
  ASSERT_EQ(a.GetCount(), 10u);
  EXPECT_EQ(a[2], longText + "5");
  EXPECT_EQ(a[8], longText + "5");
  a.EraseRange(a.begin(), a.begin() + 4);
  a.RemoveSwapLast(a.begin());
  DynamicArray<std::string> b(a);
  b.Resize(2);
  b.Assign(a);
  EXPECT_EQ(b.GetCount(), a.GetCount());
  for (uint32_t i = 0; i < a.GetCount(); ++i) EXPECT_EQ(b[i], a[i]);
  EXPECT_EQ(a[0], longText + "6");
}

}  // namespace
