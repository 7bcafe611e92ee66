/*
 * Pins down the behaviour of SacHashMap that callers can see: when buckets are allocated, the
 * order of iteration, and what insert, erase and clear leave behind. Most order checks use 37
 * buckets, so that the chosen keys collide in known chains, and read the map back through
 * KeysInOrder.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sextan/core/navmath.h"
#include "sextan/core/sachashmap.h"

namespace Sextan {
namespace {

using Tollix::SacHashMap;

// Walks the map from Begin with the map's own Next, so the result shows both bucket order and the
// order inside each chain.
template <class K, class V>
std::vector<K> KeysInOrder(const SacHashMap<K, V>& map) {
  std::vector<K> keys;
  for (auto it = map.Begin(); !it.IsEnd(); map.Next(it)) keys.push_back(it.GetKey());
  return keys;
}

TEST(SacHashMapTest, EmptyMapAllocatesNothing) {
  SacHashMap<uint32_t, int> map;
  EXPECT_EQ(map.Find(5), nullptr);
  EXPECT_FALSE(map.Erase(5));
  EXPECT_FALSE(map.HasBuckets());
  EXPECT_TRUE(map.Begin().IsEnd());
  map.Clear();
  EXPECT_FALSE(map.HasBuckets());
}

TEST(SacHashMapTest, InsertReplacesExistingValueAndKeepsCount) {
  SacHashMap<uint16_t, int> map;
  int* first = map.Insert(7, 1);
  ASSERT_NE(first, nullptr);
  int* second = map.Insert(7, 2);
  // The same address means the value was overwritten in place, not stored in a second entry.
  EXPECT_EQ(first, second);
  EXPECT_EQ(*map.Find(7), 2);
  EXPECT_EQ(map.GetCount(), 1u);
}

// Buckets are walked upwards and a new key goes to the head of its chain, so bucket 3 gives 40, 3
// before bucket 5 gives 79, 42, 5.
TEST(SacHashMapTest, IteratesByBucketNewestFirst) {
  SacHashMap<uint32_t, int> map(37);
  for (uint32_t key : {5u, 42u, 3u, 79u, 40u}) map.Insert(key, static_cast<int>(key));
  // 5, 42 and 79 share bucket 5; 3 and 40 share bucket 3.
  EXPECT_EQ(KeysInOrder(map), (std::vector<uint32_t>{40, 3, 79, 42, 5}));
  EXPECT_EQ(map.GetCount(), 5u);
}

TEST(SacHashMapTest, EraseUnlinksFromAnyPlaceInTheChain) {
  SacHashMap<uint32_t, int> map(37);
  // The chain in bucket 5 is now 79, 42, 5.
  for (uint32_t key : {5u, 42u, 79u}) map.Insert(key, 0);
  EXPECT_TRUE(map.Erase(42));  // middle of the chain
  EXPECT_EQ(KeysInOrder(map), (std::vector<uint32_t>{79, 5}));
  EXPECT_TRUE(map.Erase(79));  // head
  EXPECT_FALSE(map.Erase(79));
  EXPECT_EQ(KeysInOrder(map), (std::vector<uint32_t>{5}));
  EXPECT_EQ(map.GetCount(), 1u);
}

TEST(SacHashMapTest, SixtyFourBitKeysUseAllBitsForTheBucket) {
  SacHashMap<uint64_t, int> map(37);
  const uint64_t big = 0x100000005ull;  // bucket 12; its low half alone would give 5
  map.Insert(12, 1);
  map.Insert(big, 2);
  map.Insert(5, 3);
  // 12 and big share bucket 12, with the later big in front; 5 sits alone in bucket 5 and comes
  // first.
  EXPECT_EQ(KeysInOrder(map), (std::vector<uint64_t>{5, big, 12}));
  EXPECT_EQ(*map.Find(big), 2);
  EXPECT_EQ(*map.Find(5), 3);
}

TEST(SacHashMapTest, ClearKeepsBucketsForReuse) {
  SacHashMap<uint32_t, int> map;
  map.Insert(1, 1);
  map.Insert(2, 2);
  map.Clear();
  EXPECT_EQ(map.GetCount(), 0u);
  EXPECT_TRUE(map.HasBuckets());
  EXPECT_TRUE(map.Begin().IsEnd());
  // Inserting after Clear must work on the kept buckets, and the old keys must not come back.
  ASSERT_NE(map.Insert(3, 3), nullptr);
  EXPECT_EQ(KeysInOrder(map), (std::vector<uint32_t>{3}));
}

TEST(SacHashMapTest, VectorValuesAreAlignedAndZeroBucketsStoreNothing) {
  SacHashMap<uint32_t, NavVector> map(67, MemLinks);
  NavVector* v = map.Insert(9, MakeVector(1, 2, 3));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % 16, 0u);
  EXPECT_EQ(v->z, 3.0f);

  // With zero buckets there is nowhere to store an entry, so Insert returns null and callers must
  // check its result.
  SacHashMap<uint32_t, int> none(0);
  EXPECT_EQ(none.Insert(1, 1), nullptr);
  EXPECT_EQ(none.Find(1), nullptr);
}

}  // namespace
}  // namespace Sextan
