/*
 * Exercises the hash map through slot numbers: a caller looks a key up, rehashes if needed,
 * inserts, and removes by the slot it found. Insert leaves the table size alone, so the helper
 * below holds the growth policy that most of the larger runs depend on. The tests fix the return
 * codes (1 new, 0 replaced, -1 refused), the growth threshold and the way removal closes gaps in a
 * probe run. A random run against std::unordered_map then checks that these rules hold together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>

#include "storage/big/hashmapu32.h"

namespace {

using Map = big::HashMapU32<uintptr_t>;

// The index forms' caller: rehash to twice the slots before an insert that
// would leave the table three quarters full.
int InsertWithCallersRule(Map& map, uint32_t key, uintptr_t value, int32_t* index) {
  // The lookup comes first so that replacing a key already in the table cannot cause a rehash. A
  // failed rehash answers -1, the same code Insert gives when it refuses a key.
  if (map.FindIndex(key) < 0 && map.NeedsRehashForInsert() && !map.Rehash(map.GetLog2SlotCount() + 1)) return -1;
  return map.Insert(key, value, index);
}

TEST(HashMapU32Index, EmptyKeyIsNeverFoundAndTheSeventhKeyOfEightRehashesFirst) {
  Map map;
  // Reset takes the base-2 logarithm of the slot count, so 3 means 8 slots.
  ASSERT_TRUE(map.Reset(3, 0));
  EXPECT_EQ(map.FindIndex(0), -1);
  EXPECT_EQ(map.Insert(0, 1, nullptr), -1);
  for (uint32_t k = 1; k <= 6; ++k) {
    int32_t index = -1;
    EXPECT_EQ(InsertWithCallersRule(map, k * 101, k, &index), 1);
    EXPECT_EQ(map.FindIndex(k * 101), index);
    // Before the sixth insert five keys are stored, and 5 x 4 = 20 is below 8 x 3 = 24, so the
    // table still has its first size.
    EXPECT_EQ(map.GetSlotCount(), 8u) << "key " << k;
  }
  EXPECT_TRUE(map.NeedsRehashForInsert());  // 6 x 4 >= 8 x 3
  int32_t index = -1;
  EXPECT_EQ(InsertWithCallersRule(map, 7 * 101, 7, &index), 1);
  EXPECT_EQ(map.GetSlotCount(), 16u);
  EXPECT_EQ(map.GetLog2SlotCount(), 4u);
  EXPECT_EQ(map.GetCount(), 7u);
  // Replacing answers 0 and reports the same slot.
  int32_t again = -1;
  EXPECT_EQ(map.Insert(7 * 101, 70, &again), 0);
  EXPECT_EQ(again, index);
  EXPECT_EQ(map.GetSlots()[index].m_Value, 70u);
  EXPECT_EQ(map.GetCount(), 7u);
  // The rehash gives keys new slots, so indices taken before it are stale and each key is looked
  // up again.
  for (uint32_t k = 1; k <= 6; ++k) EXPECT_GE(map.FindIndex(k * 101), 0);
  EXPECT_EQ(map.FindIndex(0), -1);
}

TEST(HashMapU32Index, InsertNeverGrowsByItself) {
  Map map;
  ASSERT_TRUE(map.Reset(2, 0));
  // Insert is called directly here, without the helper's rehash, to reach the limit of a 4-slot
  // table.
  EXPECT_EQ(map.Insert(1, 1, nullptr), 1);
  EXPECT_EQ(map.Insert(2, 2, nullptr), 1);
  EXPECT_EQ(map.Insert(3, 3, nullptr), 1);
  // The last free slot stays free so every probe ends.
  EXPECT_EQ(map.Insert(4, 4, nullptr), -1);
  EXPECT_EQ(map.GetSlotCount(), 4u);
  EXPECT_EQ(map.FindIndex(4), -1);
  // Replacing needs no free slot, so it still succeeds when new keys are refused.
  EXPECT_EQ(map.Insert(3, 33, nullptr), 0);
}

TEST(HashMapU32Index, RemovalKeepsEveryOtherKeyFindableAgainstAReferenceMap) {
  // Keys that share home slots in a small table build long probe chains.
  for (uint32_t seed : {1u, 7u, 42u}) {
    Map map;
    ASSERT_TRUE(map.Reset(3, 0));
    std::unordered_map<uint32_t, uintptr_t> reference;
    std::mt19937 random(seed);
    for (int step = 0; step < 4000; ++step) {
      // Keys run from 1 to 300, because 0 is the key Insert refuses.
      const uint32_t key = 1 + random() % 300;
      if (random() % 3 == 0) {
        const int32_t at = map.FindIndex(key);
        ASSERT_EQ(at >= 0, reference.count(key) == 1);
        // For an absent key this passes -1, which must leave the map unchanged, just as erase does
        // on the reference.
        map.RemoveAt(at);
        reference.erase(key);
      } else {
        const uintptr_t value = random();
        const int result = InsertWithCallersRule(map, key, value, nullptr);
        // The expected code depends on the reference before this step, so the check must precede
        // the assignment below.
        ASSERT_EQ(result, reference.count(key) ? 0 : 1);
        reference[key] = value;
      }
      ASSERT_EQ(map.GetCount(), reference.size());
      // Allows a load of exactly three quarters and no more: with 8 slots, 6 keys give 24 < 28,
      // while 7 give 28 and fail.
      ASSERT_LT(map.GetCount() * 4, map.GetSlotCount() * 3 + 4);
    }
    for (uint32_t key = 1; key <= 300; ++key) {
      const int32_t at = map.FindIndex(key);
      auto it = reference.find(key);
      ASSERT_EQ(at >= 0, it != reference.end()) << "key " << key;
      if (at >= 0) {
        EXPECT_EQ(map.GetSlots()[at].m_Value, it->second);
      }
    }
  }
}

TEST(HashMapU32Index, RemovingInTheMiddleOfAChainShiftsTheRestBack) {
  Map map;
  ASSERT_TRUE(map.Reset(4, 0));
  // Collect three keys with the same home slot, so they form one run.
  const uint32_t mask = 15;
  uint32_t chain[3];
  uint32_t found = 0;
  // The mask must match the 16 slots set by Reset above. The search starts at key 1, so chain[0]
  // is key 1 itself.
  const uint32_t home = big::HashKeyU32(1) & mask;
  for (uint32_t k = 1; found < 3; ++k) {
    if ((big::HashKeyU32(k) & mask) == home) chain[found++] = k;
  }
  for (uint32_t k : chain) ASSERT_EQ(map.Insert(k, k, nullptr), 1);
  EXPECT_EQ(map.FindIndex(chain[0]), static_cast<int32_t>(home));
  EXPECT_EQ(map.FindIndex(chain[2]), static_cast<int32_t>((home + 2) & mask));
  map.RemoveAt(map.FindIndex(chain[1]));
  EXPECT_EQ(map.FindIndex(chain[1]), -1);
  // The last key moves back one slot to fill the gap. Were the slot left empty, a probe from the
  // home slot would stop there and miss it.
  EXPECT_EQ(map.FindIndex(chain[2]), static_cast<int32_t>((home + 1) & mask));
  EXPECT_EQ(map.FindIndex(chain[0]), static_cast<int32_t>(home));
  EXPECT_EQ(map.GetCount(), 2u);
  map.RemoveAt(-1);  // out of range: nothing
  map.RemoveAt(99);
  EXPECT_EQ(map.GetCount(), 2u);
}

}  // namespace
