/*
 * Exercises a growable array of raw elements, a sorted variant that keeps a key in front of each
 * payload, and a bit array. Elements are plain bytes of a size given to Init, so the tests read
 * them back through typed pointers of the same size. Where an allocation must fail, a
 * FailingAllocator lives in an inner scope, and the checks after that scope run with normal
 * allocation again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "failingallocator.h"
#include "kernel/container/bitarray.h"
#include "kernel/container/dynarray.h"
#include "win32/memory.h"

namespace {

TEST(DynArray, InitPreallocatesOneGranule) {
  DynArray a;
  // The arguments are the element size, the granularity by which storage grows, and whether to
  // allocate the first granule at once.
  EXPECT_EQ(a.Init(12, 5, true), 1);
  EXPECT_EQ(a.GetCapacity(), 5u);
  EXPECT_TRUE(win32::InAddressWindow(a.GetItems()));
  DynArray b;
  EXPECT_EQ(b.Init(4, 0, true), 1);  // granularity 0 with preallocation becomes 10
  EXPECT_EQ(b.GetGranularity(), 10u);
  // Although the granularity was corrected to 10, nothing is allocated yet.
  EXPECT_EQ(b.GetItems(), nullptr);
  DynArray c;
  EXPECT_EQ(c.Init(4, 3, false), 1);
  EXPECT_EQ(c.GetCapacity(), 0u);
  {
    FailingAllocator failing;
    DynArray d;
    // Init reports 0 when the first granule cannot be allocated.
    EXPECT_EQ(d.Init(4, 8, true), 0);
  }
}

TEST(DynArray, AddInsertRemoveKeepOrder) {
  DynArray a;
  a.Init(sizeof(int), 2, false);
  // Add returns the index of the new element: 10, 20 and 30 give 0, 1 and 2.
  for (int v : {10, 20, 30}) EXPECT_EQ(a.Add(&v), v / 10 - 1);
  EXPECT_EQ(a.GetCapacity(), 4u);  // grew by the granularity twice
  int v = 15;
  EXPECT_EQ(a.InsertAt(1, &v), 1);
  v = 40;
  EXPECT_EQ(a.InsertAt(4, &v), 4);  // at the count: appends
  auto at = [&](uint32_t i) { return *static_cast<int*>(a.GetAt(i)); };
  EXPECT_EQ((std::vector<int>{at(0), at(1), at(2), at(3), at(4)}), (std::vector<int>{10, 15, 20, 30, 40}));
  a.RemoveAt(1);
  EXPECT_EQ((std::vector<int>{at(0), at(1), at(2), at(3)}), (std::vector<int>{10, 20, 30, 40}));
  // The last element, 40, fills the gap, so this removal costs one copy but gives up the order.
  a.RemoveAtSwap(0);
  EXPECT_EQ((std::vector<int>{at(0), at(1), at(2)}), (std::vector<int>{40, 20, 30}));
  a.RemoveAtSwap(2);  // the last: only the count drops
  EXPECT_EQ(a.GetCount(), 2u);
  EXPECT_EQ(at(0), 40);
  EXPECT_EQ(a.PopBack(), 1u);
  EXPECT_EQ(a.PopBack(), 0u);
  // Removing from an empty array leaves the count at 0 instead of wrapping around.
  EXPECT_EQ(a.PopBack(), 0u);
  v = 7;
  a.Add(&v);
  v = 8;
  a.SetAt(0, &v);
  EXPECT_EQ(at(0), 8);
  a.Clear();
  EXPECT_EQ(a.GetCount(), 0u);
  // The fifth element did not fit in 4 places, so one more granule of 2 made it 6.
  EXPECT_EQ(a.GetCapacity(), 6u);  // storage kept
  a.Free();
  EXPECT_EQ(a.GetItems(), nullptr);
}

TEST(DynArray, FindComparesTrailingBytes) {
  DynArray a;
  // Seven bytes are not a multiple of four, and the two elements differ only in the last byte. A
  // comparison in whole words that skipped the rest would return index 0 for y.
  a.Init(7, 4, false);
  const char x[7] = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  const char y[7] = {'a', 'b', 'c', 'd', 'e', 'f', 'h'};
  a.Add(x);
  a.Add(y);
  EXPECT_EQ(a.Find(y), 1);
  const char z[7] = {'a', 'b', 'c', 'd', 'e', 'f', 'z'};
  EXPECT_EQ(a.Find(z), -1);
}

TEST(DynArray, FailedGrowthKeepsTheElements) {
  DynArray a;
  // With a granularity of 1 the array is full after each Add, so the next one has to allocate.
  a.Init(sizeof(int), 1, false);
  int v = 1;
  a.Add(&v);
  {
    FailingAllocator failing;
    v = 2;
    EXPECT_EQ(a.Add(&v), -1);
    EXPECT_EQ(a.InsertAt(0, &v), -1);
  }
  EXPECT_EQ(a.GetCount(), 1u);
  EXPECT_EQ(*static_cast<int*>(a.GetAt(0)), 1);
}

TEST(DynArray, AssignCopiesStorageAndSettings) {
  DynArray a;
  a.Init(sizeof(int), 3, false);
  for (int v : {1, 2, 3, 4}) a.Add(&v);
  DynArray b;
  // The target starts with another element size and its own storage, and both must be replaced.
  b.Init(2, 1, true);
  EXPECT_TRUE(b.Assign(a));
  EXPECT_EQ(b.GetCount(), 4u);
  // Four elements with a granularity of 3 need two granules, and the copy takes over that
  // capacity.
  EXPECT_EQ(b.GetCapacity(), 6u);
  EXPECT_EQ(b.GetElementSize(), sizeof(int));
  EXPECT_NE(b.GetItems(), a.GetItems());
  EXPECT_EQ(std::memcmp(b.GetItems(), a.GetItems(), 4 * sizeof(int)), 0);
}

TEST(SortedDynArray, InsertFindRemoveStaySorted) {
  SortedDynArray s;
  s.Init(sizeof(int), 4, false);
  // The key 0xFFFFFFFF has to end up last. Compared as a signed number it would be -1 and come
  // first.
  const uint32_t keys[] = {50, 10, 0xFFFFFFFFu, 30, 1, 20, 40};
  for (uint32_t k : keys) {
    int payload = static_cast<int>(k % 1000);
    ASSERT_NE(s.Insert(k, &payload), nullptr);
  }
  ASSERT_EQ(s.GetCount(), 7u);
  const uint32_t sorted[] = {1, 10, 20, 30, 40, 50, 0xFFFFFFFFu};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(s.GetKeyAt(i), sorted[i]);
  int32_t index = 99;
  int* found = static_cast<int*>(s.Find(30, &index));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, 30);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(s.Find(31, &index), nullptr);
  EXPECT_EQ(index, -1);
  int replaced = 777;
  // Inserting an existing key replaces its payload in place.
  EXPECT_NE(s.Insert(30, &replaced), nullptr);  // an existing key keeps the count
  EXPECT_EQ(s.GetCount(), 7u);
  EXPECT_EQ(*static_cast<int*>(s.Find(30, nullptr)), 777);
  EXPECT_EQ(s.Remove(31), 0);
  EXPECT_EQ(s.Remove(10), 1);
  // The elements behind the removed key move down, so 20 follows 1 directly.
  EXPECT_EQ(s.GetKeyAt(1), 20u);
}

// A failed search reports where the key would have to go, from 0 before the first key to the count
// after the last.
TEST(SortedDynArray, SearchGivesTheInsertionPosition) {
  SortedDynArray s;
  s.Init(4, 8, false);
  uint32_t position = 99;
  EXPECT_FALSE(s.Search(5, &position));
  EXPECT_EQ(position, 0u);
  // A null payload is accepted, and only the key matters here.
  for (uint32_t k : {10u, 20u, 30u, 40u, 50u, 60u}) s.Insert(k, nullptr);
  const std::pair<uint32_t, uint32_t> cases[] = {{5, 0}, {15, 1}, {25, 2}, {35, 3}, {45, 4}, {55, 5}, {65, 6}};
  for (auto [key, expected] : cases) {
    EXPECT_FALSE(s.Search(key, &position));
    EXPECT_EQ(position, expected) << key;
  }
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_TRUE(s.Search(10 * (i + 1), &position));
    EXPECT_EQ(position, i);
  }
}

TEST(SortedDynArray, FloatKeysOrderNumerically) {
  SortedDynArray s;
  s.Init(4, 4, false);
  // The mode is set before the first insert, because it decides the order. Taken as unsigned bits,
  // -1.5 is 0xBFC00000 and would sort after 10.25, which is 0x41240000.
  s.SetKeyMode(SortedDynArray::KEYS_FLOAT);
  for (float f : {2.0f, 0.0f, -1.5f, 10.25f}) s.Insert(SortedDynArray::FloatToKey(f), nullptr);
  const float expected[] = {-1.5f, 0.0f, 2.0f, 10.25f};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(SortedDynArray::KeyToFloat(s.GetKeyAt(i)), expected[i]);
  EXPECT_NE(s.Find(SortedDynArray::FloatToKey(-1.5f), nullptr), nullptr);
}

// Keys that differ only above bit 31 (addresses) stay apart, in order, in
// both the sorted and the deferred mode.
TEST(SortedDynArray, SixtyFourBitKeysKeepTheHighWord) {
  for (bool deferred : {false, true}) {
    SortedDynArray s;
    ASSERT_EQ(s.Init64(4, 4, false), 1);
    EXPECT_EQ(s.GetPayloadOffset(), 8u);
    s.SetKeyMode(SortedDynArray::KEYS_FLOAT);  // cannot leave the 64-bit mode
    EXPECT_EQ(s.GetKeyMode(), SortedDynArray::KEYS_UNSIGNED64);
    s.SetDeferredSort(deferred);
    // Three of the keys share the low word 0x10, so cutting them to 32 bits would merge them.
    const uint64_t keys[] = {0x200000010ull, 0x10ull, 0x100000010ull, 0x7ull};
    // The payload is the insertion index, so the lookups below can tell which key each payload
    // came with: 2 for 0x100000010 and 0 for 0x200000010.
    for (uint32_t i = 0; i < 4; ++i) s.Insert(keys[i], &i);
    // Leaving the deferred mode does the sorting, so it must come before any check of the order or
    // any lookup.
    s.SetDeferredSort(false);
    ASSERT_EQ(s.GetCount(), 4u);
    const uint64_t sorted[] = {0x7ull, 0x10ull, 0x100000010ull, 0x200000010ull};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(s.GetKey64At(i), sorted[i]) << deferred;
    EXPECT_EQ(*static_cast<uint32_t*>(s.Find(0x100000010ull, nullptr)), 2u);
    EXPECT_EQ(s.Find(0x300000010ull, nullptr), nullptr);
    EXPECT_EQ(s.Remove(0x10ull), 1);
    EXPECT_EQ(*static_cast<uint32_t*>(s.Find(0x200000010ull, nullptr)), 0u);
    EXPECT_EQ(s.GetCount(), 3u);
  }
}

TEST(SortedDynArray, DeferredModeAppendsAndSortsOnce) {
  SortedDynArray s;
  s.Init(4, 4, false);
  s.SetDeferredSort(true);
  for (uint32_t k : {9u, 3u, 7u, 1u}) s.Insert(k, &k);
  EXPECT_EQ(s.GetKeyAt(0), 9u);  // unsorted while deferred
  s.SetDeferredSort(false);
  const uint32_t sorted[] = {1, 3, 7, 9};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(s.GetKeyAt(i), sorted[i]);
  EXPECT_EQ(*static_cast<uint32_t*>(s.Find(7, nullptr)), 7u);  // payloads moved with their keys
  // On and off again with nothing added still leaves it sorted.
  s.SetDeferredSort(true);
  s.SetDeferredSort(false);
  EXPECT_EQ(s.GetKeyAt(3), 9u);
}

TEST(SortedDynArray, PointerPayloadsStayAligned) {
  SortedDynArray s;
  s.Init(sizeof(void*), 4, false);
  // The 4-byte key is followed by 4 bytes of padding so that an 8-byte pointer is aligned, which
  // makes each element 16 bytes.
  EXPECT_EQ(s.GetPayloadOffset(), 8u);
  EXPECT_EQ(s.GetElementSize(), 16u);
  int target = 0;
  void* p = &target;
  for (uint32_t k : {3u, 1u, 2u}) {
    void** payload = static_cast<void**>(s.Insert(k, &p));
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(payload) % alignof(void*), 0u);
  }
  EXPECT_EQ(*static_cast<void**>(s.Find(2, nullptr)), p);
  SortedDynArray odd;
  odd.Init(6, 4, false);
  // The key takes 4 bytes and the payload 6, without padding.
  EXPECT_EQ(odd.GetElementSize(), 10u);  // no pointer fits: the payload follows the key
}

TEST(BitArray, SizesAndBits) {
  BitArray bits;
  EXPECT_FALSE(bits.TestBit(3));  // no storage
  // Without storage, setting a bit does nothing.
  bits.SetBit(3);
  EXPECT_TRUE(bits.Resize(32));
  // The size is the bit count divided by 32, plus one word: 32 bits give 2 words, 0 bits give 1,
  // and 100 bits give 4.
  EXPECT_EQ(bits.GetByteSize(), 8u);
  EXPECT_TRUE(bits.Resize(0));
  EXPECT_EQ(bits.GetByteSize(), 4u);
  EXPECT_TRUE(bits.Resize(100));
  EXPECT_EQ(bits.GetByteSize(), 16u);
  for (uint32_t n : {0u, 31u, 32u, 99u}) bits.SetBit(n);
  // Bits 0 and 31 are the two ends of the first word, and bit 32 is the lowest bit of the second.
  EXPECT_EQ(bits.GetWords()[0], 0x80000001u);
  EXPECT_EQ(bits.GetWords()[1], 1u);
  EXPECT_TRUE(bits.TestBit(99));
  EXPECT_FALSE(bits.TestBit(98));
  bits.ClearBit(31);
  EXPECT_FALSE(bits.TestBit(31));
  bits.ClearAll();
  EXPECT_FALSE(bits.TestBit(0));
  bits.Free();
  EXPECT_EQ(bits.GetByteSize(), 0u);
  EXPECT_FALSE(bits.TestBit(0));
}

}  // namespace
