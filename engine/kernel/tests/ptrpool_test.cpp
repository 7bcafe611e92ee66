// The kernel's block pool: chunk creation, sorted free lists, chunk release
// and table growth, foreign pointers, destructors run by Clear.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "kernel/mem/ptrpool.h"

namespace {

struct PoolItem {
  uint8_t bytes[32];
};

uint32_t IndexIn(const mem::PtrPoolBase& pool, const mem::PtrPoolChunk* chunk, const void* block) {
  return static_cast<uint32_t>((static_cast<const uint8_t*>(block) - chunk->mp_Data) / pool.GetBlockSize());
}

TEST(PtrPool, ChunksOfThirtyTwoAndSortedReuse) {
  mem::PtrPool<PoolItem> pool;
  std::vector<void*> blocks;
  blocks.push_back(pool.Allocate());
  ASSERT_NE(blocks[0], nullptr);
  ASSERT_EQ(pool.GetChunkCount(), 1u);
  const mem::PtrPoolChunk* first = pool.GetChunk(0);
  EXPECT_EQ(first->mu32_BlockCount, 32u);
  EXPECT_EQ(blocks[0], pool.GetBlock(first, 0));
  for (int i = 1; i < 32; ++i) {
    blocks.push_back(pool.Allocate());
    EXPECT_EQ(blocks.back(), pool.GetBlock(first, static_cast<uint32_t>(i)));
  }
  EXPECT_EQ(pool.GetChunkCount(), 1u);
  EXPECT_EQ(first->mi32_FreeHead, -1);
  blocks.push_back(pool.Allocate());  // the 33rd: a second chunk
  ASSERT_EQ(pool.GetChunkCount(), 2u);
  EXPECT_EQ(blocks[32], pool.GetBlock(pool.GetChunk(1), 0));

  // Release 5 then 2: the next allocations return 2, then 5.
  EXPECT_TRUE(pool.Release(blocks[5]));
  EXPECT_TRUE(pool.Release(blocks[2]));
  EXPECT_FALSE(pool.Release(blocks[2]));  // already free
  EXPECT_EQ(first->mu32_UsedCount, 30u);
  EXPECT_EQ(pool.Allocate(), blocks[2]);
  EXPECT_EQ(pool.Allocate(), blocks[5]);
  EXPECT_EQ(first->mu32_UsedCount, 32u);

  // Foreign pointers, pointers inside a block and before the data change nothing.
  mem::PtrPool<PoolItem> other;
  void* foreign = other.Allocate();
  int local = 0;
  for (void* p : {foreign, static_cast<void*>(&local), static_cast<void*>(static_cast<uint8_t*>(blocks[3]) + 4),
                  static_cast<void*>(first->mp_Data - 8)}) {
    EXPECT_FALSE(pool.Release(p));
  }
  EXPECT_EQ(pool.GetUsedCount(), 33u);
  EXPECT_EQ(other.GetUsedCount(), 1u);

  // Emptying the first chunk frees it; the last chunk takes its slot.
  const mem::PtrPoolChunk* second = pool.GetChunk(1);
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(pool.Release(blocks[static_cast<size_t>(i)]));
  ASSERT_EQ(pool.GetChunkCount(), 1u);
  EXPECT_EQ(pool.GetChunk(0), second);
  EXPECT_EQ(IndexIn(pool, second, blocks[32]), 0u);
  EXPECT_TRUE(pool.Release(blocks[32]));
  EXPECT_EQ(pool.GetChunkCount(), 0u);
}

TEST(PtrPool, ChunkTableGrowsByAQuarter) {
  mem::PtrPoolBase pool(16, 16, 1);  // one block per chunk: one chunk per allocation
  std::vector<uint32_t> capacities;
  std::vector<void*> blocks;
  for (int i = 0; i < 19; ++i) {
    blocks.push_back(pool.Allocate());
    ASSERT_NE(blocks.back(), nullptr);
    if (capacities.empty() || capacities.back() != pool.GetChunkCapacity()) capacities.push_back(pool.GetChunkCapacity());
  }
  EXPECT_EQ(capacities, (std::vector<uint32_t>{8, 10, 12, 15, 18, 22}));
  EXPECT_EQ(pool.GetChunkCount(), 19u);
  for (void* b : blocks) EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  for (void* b : blocks) EXPECT_TRUE(pool.Release(b));
  EXPECT_EQ(pool.GetChunkCount(), 0u);
  EXPECT_EQ(pool.GetChunkCapacity(), 22u);  // the table is kept
  // ... until the pool is asked to give it back, which only an empty pool
  // does.
  ASSERT_NE(pool.Allocate(), nullptr);
  EXPECT_FALSE(pool.ReleaseTableIfEmpty());
  EXPECT_EQ(pool.GetChunkCapacity(), 22u);
  pool.Clear(nullptr);
  EXPECT_TRUE(pool.ReleaseTableIfEmpty());
  EXPECT_EQ(pool.GetChunkCapacity(), 0u);
  EXPECT_EQ(pool.GetChunk(0), nullptr);
}

struct Counted {
  explicit Counted(int* c) : count(c) {}
  ~Counted() { ++*count; }
  int* count;
  uint8_t pad[24];
};

TEST(PtrPool, ClearDestroysOnlyLiveObjects) {
  int destroyed = 0;
  mem::PtrPool<Counted> pool;
  std::vector<Counted*> objects;
  for (int i = 0; i < 40; ++i) objects.push_back(new (pool.Allocate()) Counted(&destroyed));
  // Three free blocks in the first chunk, one in the second.
  for (int i : {1, 7, 30, 35}) {
    objects[static_cast<size_t>(i)]->~Counted();
    EXPECT_TRUE(pool.Release(objects[static_cast<size_t>(i)]));
  }
  EXPECT_EQ(destroyed, 4);
  pool.Clear();
  EXPECT_EQ(destroyed, 40);
  EXPECT_EQ(pool.GetChunkCount(), 0u);
  // The pool works again after a clear.
  void* again = pool.Allocate();
  ASSERT_NE(again, nullptr);
  new (again) Counted(&destroyed);
  EXPECT_EQ(pool.GetChunkCount(), 1u);
  pool.Clear();
  EXPECT_EQ(destroyed, 41);
}

}  // namespace
