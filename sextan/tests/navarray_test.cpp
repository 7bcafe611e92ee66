/*
 * Checks how NavArray manages storage and moves its elements: growth, exact resizing, assignment,
 * removal, gaps and nested arrays. Each test builds small arrays of its own and shares no state
 * with the others. Contents are mostly compared through Items, which copies an array into a
 * vector. Several checks look at the capacity or the storage pointer as well as the values,
 * because whether a call reallocates is part of the behaviour being pinned down.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"

namespace Sextan {
namespace {

// Copies up to end(), which follows the count and not the capacity, so spare slots stay out of the
// comparison.
template <class T>
std::vector<T> Items(const NavArray<T>& a) {
  return std::vector<T>(a.begin(), a.end());
}

TEST(NavArrayTest, AppendGrowsByHalfTheCapacity) {
  NavArray<uint32_t> a;
  std::vector<uint32_t> capacities;
  for (uint32_t i = 0; i < 10; ++i) {
    a.Append(i);
    if (capacities.empty() || capacities.back() != a.GetCapacity()) capacities.push_back(a.GetCapacity());
  }
  // The step is half the capacity rounded down, but at least 1: 1 grows to 2, 4 to 6, and 9 by 4
  // to 13.
  EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 2, 3, 4, 6, 9, 13}));
  EXPECT_EQ(a.GetCount(), 10u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(a[i], i);
}

TEST(NavArrayTest, ResizeIsExactAndZeroFrees) {
  NavArray<uint64_t> a;
  a.Resize(5);
  EXPECT_EQ(a.GetCapacity(), 5u);
  EXPECT_EQ(a.GetCount(), 5u);
  for (uint64_t v : a) EXPECT_EQ(v, 0u);
  // Shrinking lowers the count alone; the room for 5 stays until the size becomes 0.
  a.Resize(2);
  EXPECT_EQ(a.GetCapacity(), 5u);
  EXPECT_EQ(a.GetCount(), 2u);
  a.Resize(0);
  EXPECT_EQ(a.GetCapacity(), 0u);
  EXPECT_EQ(a.GetItems(), nullptr);
}

TEST(NavArrayTest, ResizeGivesVectorsZeroAndKeepsTheirAlignment) {
  NavArray<NavVector> a(MemStackContainer);
  a.Append(MakeVector(1, 2, 3));
  a.Resize(4);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.GetItems()) % 16, 0u);
  EXPECT_EQ(a[0].y, 2.0f);
  for (uint32_t i = 1; i < 4; ++i) EXPECT_TRUE(NearlyEqual(a[i], NavVector{}));
}

TEST(NavArrayTest, AssignTakesTheSourceCapacityWhenTooSmall) {
  NavArray<uint32_t> source;
  // Leaves 3 elements in room for 8, so target reaches 8 only if the capacity is taken over and
  // not the count.
  source.Resize(8);
  source.Resize(3);
  source[0] = 4, source[1] = 5, source[2] = 6;
  NavArray<uint32_t> target;
  target.Resize(2);
  target.Assign(source);
  EXPECT_EQ(target.GetCapacity(), 8u);
  EXPECT_EQ(Items(target), (std::vector<uint32_t>{4, 5, 6}));

  // Enough room: copied over the existing storage.
  NavArray<uint32_t> big;
  big.Resize(10);
  const uint32_t* storage = big.GetItems();
  big.Assign(source);
  EXPECT_EQ(big.GetItems(), storage);
  EXPECT_EQ(big.GetCapacity(), 10u);
  EXPECT_EQ(Items(big), (std::vector<uint32_t>{4, 5, 6}));
  big.Assign(big);
  EXPECT_EQ(big.GetCount(), 3u);
}

TEST(NavArrayTest, RemoveAllKeepsOrderOfTheRest) {
  NavArray<int32_t> a;
  // Matches lie side by side at the front and again at the end, with a single survivor between
  // them.
  for (int32_t v : {7, 7, 1, 7}) a.Append(v);
  EXPECT_EQ(a.RemoveAll(7), 3u);
  EXPECT_EQ(Items(a), (std::vector<int32_t>{1}));
  EXPECT_EQ(a.RemoveAll(7), 0u);

  NavArray<int32_t> b;
  for (int32_t v : {1, 7, 2, 7, 3}) b.Append(v);
  EXPECT_EQ(b.RemoveAll(7), 2u);
  EXPECT_EQ(Items(b), (std::vector<int32_t>{1, 2, 3}));
}

TEST(NavArrayTest, AppendUniqueAndContains) {
  NavArray<uint16_t> a;
  EXPECT_TRUE(a.AppendUnique(3));
  EXPECT_TRUE(a.AppendUnique(4));
  EXPECT_FALSE(a.AppendUnique(3));
  EXPECT_EQ(Items(a), (std::vector<uint16_t>{3, 4}));
  EXPECT_TRUE(a.Contains(4));
  EXPECT_FALSE(a.Contains(5));
}

TEST(NavArrayTest, OpenGapInTheMiddleMovesTheTailUp) {
  NavArray<char> a;
  a.Resize(5);
  a.Resize(3);
  a[0] = 'a', a[1] = 'b', a[2] = 'c';
  const char* storage = a.GetItems();
  // The arguments are the new total and the gap's index: 5 - 3 = 2 slots open at index 1, and b
  // and c move to 3 and 4. The caller fills the gap, then sets the count.
  ASSERT_TRUE(a.OpenGap(a.GetCount() + 2, 1, false));
  EXPECT_EQ(a.GetItems(), storage);
  a[1] = 'x', a[2] = 'y';
  a.SetCount(5);
  EXPECT_EQ(Items(a), (std::vector<char>{'a', 'x', 'y', 'b', 'c'}));

  // Without room the gap opens in new storage.
  NavArray<char> b;
  for (char c : {'a', 'b', 'c'}) b.Append(c);
  ASSERT_TRUE(b.OpenGap(4, 0, false));
  b[0] = 'z';
  b.SetCount(4);
  EXPECT_EQ(Items(b), (std::vector<char>{'z', 'a', 'b', 'c'}));
}

TEST(NavArrayTest, AppendAllAndAppendingAnOwnElement) {
  NavArray<uint32_t> a, b;
  for (uint32_t v : {1, 2}) a.Append(v);
  for (uint32_t v : {3, 4, 5}) b.Append(v);
  a.AppendAll(b);
  a.AppendAll(a);  // itself: nothing
  EXPECT_EQ(Items(a), (std::vector<uint32_t>{1, 2, 3, 4, 5}));

  // An element of the array itself survives the reallocation it causes.
  NavArray<uint64_t> c;
  c.Append(0x1122334455667788ull);
  // Capacity goes from 1 to 2 here and from 2 to 3 on the next append, so both have to read the
  // value out of storage that is being replaced.
  c.Append(c[0]);
  c.Append(c[1]);
  EXPECT_EQ(Items(c), (std::vector<uint64_t>(3, 0x1122334455667788ull)));
}

TEST(NavArrayTest, ArraysOfArraysReleaseInnerArraysExplicitly) {
  NavArray<NavArray<uint64_t>> cells;
  cells.Resize(3);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(cells[i].GetMemCategory(), MemContainer);
    cells[i].Append(i);
  }
  cells.Append(NavArray<uint64_t>{});  // moved by bytes; the temporary owns nothing
  EXPECT_EQ(cells[1][0], 1u);
  // The inner arrays go first, since their pointers live in the storage that the outer Release
  // gives up.
  for (auto& cell : cells) cell.Release();
  cells.Release();
}

}  // namespace
}  // namespace Sextan
