// Registration lists of the draw records: no duplicates, head insertion,
// removal from any position, and a pool that grows in steps up to its cap.
#include "device/drawlists.h"

#include <gtest/gtest.h>

#include <vector>

namespace zevtest {
namespace {

using zev::DrawListPool;

std::vector<void*> Items(const DrawListPool& pool, uint16_t head) {
  std::vector<void*> items;
  for (uint16_t node = head; node != DrawListPool::kEmpty; node = pool.Next(node)) items.push_back(pool.Item(node));
  return items;
}

TEST(DrawListPool, ListsKeepEachRecordOnceAndShareTheNodes) {
  DrawListPool pool;
  int a = 0, b = 0, c = 0;
  uint16_t first = DrawListPool::kEmpty, second = DrawListPool::kEmpty;
  ASSERT_TRUE(pool.Add(&first, &a));
  ASSERT_TRUE(pool.Add(&first, &b));
  ASSERT_TRUE(pool.Add(&first, &a));  // already there
  ASSERT_TRUE(pool.Add(&second, &a));
  ASSERT_TRUE(pool.Add(&first, &c));
  EXPECT_EQ(Items(pool, first), (std::vector<void*>{&c, &b, &a}));
  EXPECT_EQ(Items(pool, second), (std::vector<void*>{&a}));
  EXPECT_EQ(pool.Capacity(), DrawListPool::kGrowStep);
  EXPECT_EQ(pool.FreeCount(), DrawListPool::kGrowStep - 4);

  // Removal from the middle, the head and a record not in the list.
  EXPECT_TRUE(pool.Remove(&first, &b));
  EXPECT_EQ(Items(pool, first), (std::vector<void*>{&c, &a}));
  EXPECT_TRUE(pool.Remove(&first, &c));
  EXPECT_EQ(Items(pool, first), (std::vector<void*>{&a}));
  EXPECT_FALSE(pool.Remove(&first, &b));
  EXPECT_EQ(pool.FreeCount(), DrawListPool::kGrowStep - 2);
  // Freed nodes are used again before the pool grows.
  ASSERT_TRUE(pool.Add(&second, &b));
  EXPECT_EQ(pool.FreeCount(), DrawListPool::kGrowStep - 3);
  pool.Clear(&first);
  pool.Clear(&second);
  EXPECT_EQ(first, DrawListPool::kEmpty);
  EXPECT_EQ(second, DrawListPool::kEmpty);
  EXPECT_EQ(pool.FreeCount(), DrawListPool::kGrowStep);
}

TEST(DrawListPool, GrowsInStepsAndRefusesPastItsCap) {
  DrawListPool pool;
  // One record per list keeps the walk short; the records are addresses in
  // one array.
  std::vector<char> records(DrawListPool::kMaxNodes + 1);
  std::vector<uint16_t> heads(DrawListPool::kMaxNodes + 1, DrawListPool::kEmpty);
  for (uint32_t i = 0; i < DrawListPool::kMaxNodes; ++i) {
    ASSERT_TRUE(pool.Add(&heads[i], &records[i])) << i;
    if (i == DrawListPool::kGrowStep) {
      EXPECT_EQ(pool.Capacity(), 2 * DrawListPool::kGrowStep);
    }
  }
  EXPECT_EQ(pool.Capacity(), DrawListPool::kMaxNodes);
  EXPECT_EQ(pool.FreeCount(), 0u);
  // Full: the list stays as it was, earlier lists are intact.
  EXPECT_FALSE(pool.Add(&heads[DrawListPool::kMaxNodes], &records[DrawListPool::kMaxNodes]));
  EXPECT_EQ(heads[DrawListPool::kMaxNodes], DrawListPool::kEmpty);
  EXPECT_EQ(Items(pool, heads[0]), (std::vector<void*>{&records[0]}));
  EXPECT_EQ(Items(pool, heads[40000]), (std::vector<void*>{&records[40000]}));
  // A node given back makes room again.
  EXPECT_TRUE(pool.Remove(&heads[7], &records[7]));
  EXPECT_TRUE(pool.Add(&heads[DrawListPool::kMaxNodes], &records[DrawListPool::kMaxNodes]));
}

}  // namespace
}  // namespace zevtest
