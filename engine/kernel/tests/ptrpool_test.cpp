// The kernel's block pool: chunk creation, sorted free lists, chunk release
// and table growth, foreign pointers, destructors run by Clear.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <new>
#include <set>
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

namespace {

// The block the pool should hand out next: the lowest free block of the
// first chunk in table order that has one, worked out from what the test
// knows to be free (not from the pool's own lists).
template <class IsFree>
void* ExpectedNext(const mem::PtrPoolBase& pool, IsFree isFree) {
  for (uint32_t c = 0; c < pool.GetChunkCount(); ++c) {
    const mem::PtrPoolChunk* chunk = pool.GetChunk(c);
    for (uint32_t i = 0; i < chunk->mu32_BlockCount; ++i)
      if (isFree(pool.GetBlock(chunk, i))) return pool.GetBlock(chunk, i);
  }
  return nullptr;
}

// Many chunks (more than 64, and chunks of more than 64 blocks), blocks
// released in a scrambled order with whole chunks emptied on the way, then
// taken again: every allocation returns the block the sorted-reuse rule
// names, double releases are refused, and the counts stay right.
TEST(PtrPool, ReleaseAndReuseAcrossManyChunks) {
  struct Case {
    uint32_t blocksPerChunk;
    uint32_t blocks;
  };
  for (const Case& k : {Case{1, 150}, Case{32, 32 * 72}, Case{70, 70 * 72}}) {
    SCOPED_TRACE(k.blocksPerChunk);
    mem::PtrPoolBase pool(24, 8, k.blocksPerChunk);
    std::vector<void*> blocks;
    for (uint32_t i = 0; i < k.blocks; ++i) blocks.push_back(pool.Allocate());
    ASSERT_EQ(pool.GetChunkCount(), k.blocks / k.blocksPerChunk);  // all full
    ASSERT_GT(pool.GetChunkCount(), 64u);
    // Addresses in every chunk's header, inside a block, and just past its
    // last block belong to no block: refused, whichever chunk they are near
    // and whichever chunk a block was last released to.
    const auto expectNearMissesRefused = [&] {
      const uint32_t used = pool.GetUsedCount();
      for (uint32_t c = 0; c < pool.GetChunkCount(); ++c) {
        const mem::PtrPoolChunk* chunk = pool.GetChunk(c);
        uint8_t* first = static_cast<uint8_t*>(pool.GetBlock(chunk, 0));
        uint8_t* past = first + size_t{k.blocksPerChunk} * pool.GetBlockSize();
        for (uint8_t* p : {first - 8, first - 1, first + 4, past}) EXPECT_FALSE(pool.Release(p)) << c;
        for (size_t b = 1; b < 3 * pool.GetBlockSize(); ++b) {
          if (b % pool.GetBlockSize() != 0) {
            EXPECT_FALSE(pool.Release(first + b)) << c << " +" << b;
          }
        }
      }
      EXPECT_EQ(pool.GetUsedCount(), used);
    };
    expectNearMissesRefused();

    // Release about two blocks in five, scrambled, plus every block of the
    // chunks in the second and second-to-last table slots.
    std::set<void*> free;
    std::vector<void*> order;
    for (uint32_t i = 0; i < k.blocks; ++i) {
      const uint32_t j = static_cast<uint32_t>((uint64_t{i} * 2654435761u) % k.blocks);
      if (j % 5 < 2) order.push_back(blocks[j]);
    }
    for (uint32_t slot : {1u, pool.GetChunkCount() - 2})
      for (uint32_t i = 0; i < k.blocksPerChunk; ++i) order.push_back(pool.GetBlock(pool.GetChunk(slot), i));
    const uint32_t chunksBefore = pool.GetChunkCount();
    for (void* b : order) {
      const bool fresh = free.insert(b).second;
      EXPECT_EQ(pool.Release(b), fresh);
      EXPECT_FALSE(pool.Release(b));
    }
    EXPECT_EQ(pool.GetUsedCount(), k.blocks - free.size());
    EXPECT_LE(pool.GetChunkCount(), chunksBefore - 2);
    expectNearMissesRefused();

    // Blocks of freed chunks are no longer the pool's.
    for (auto it = free.begin(); it != free.end();) {
      bool inPool = false;
      for (uint32_t c = 0; c < pool.GetChunkCount() && !inPool; ++c) {
        const mem::PtrPoolChunk* chunk = pool.GetChunk(c);
        inPool = *it >= pool.GetBlock(chunk, 0) && *it <= pool.GetBlock(chunk, chunk->mu32_BlockCount - 1);
      }
      it = inPool ? std::next(it) : free.erase(it);
    }

    // Take every free block back, then three fresh ones.
    const size_t reusable = free.size();
    for (size_t n = 0; n < reusable; ++n) {
      void* expected = ExpectedNext(pool, [&](void* b) { return free.count(b) != 0; });
      void* got = pool.Allocate();
      ASSERT_EQ(got, expected) << n;
      free.erase(got);
    }
    const uint32_t chunks = pool.GetChunkCount();
    for (int n = 0; n < 3; ++n) ASSERT_NE(pool.Allocate(), nullptr);
    EXPECT_EQ(pool.GetChunkCount(), chunks + (k.blocksPerChunk == 1 ? 3 : 1));
    EXPECT_EQ(pool.GetUsedCount(), chunks * k.blocksPerChunk + 3);
    pool.Clear(nullptr);
    EXPECT_EQ(pool.GetUsedCount(), 0u);
    EXPECT_NE(pool.Allocate(), nullptr);
    EXPECT_EQ(pool.GetChunkCount(), 1u);
  }
}

// Allocations and releases mixed at random, so that releases land in
// chunks below, above and at the one allocations currently draw from, in
// chunks not yet filled, and empty chunks now and then: every allocation
// returns the lowest block the test does not hold in the first chunk with
// one, and Clear destroys exactly the objects still held.
TEST(PtrPool, MixedUseHandsOutTheFirstFreeBlock) {
  for (uint32_t blocksPerChunk : {1u, 4u, 32u, 70u}) {
    SCOPED_TRACE(blocksPerChunk);
    int destroyed = 0;
    mem::PtrPool<Counted> pool(blocksPerChunk);
    std::vector<Counted*> held;
    std::set<const void*> heldSet;
    uint32_t x = 99;
    size_t releases = 0;
    for (int step = 0; step < 6000; ++step) {
      x = x * 1664525u + 1013904223u;
      // Phases that grow and phases that shrink the live set.
      const bool growing = (step / 500) % 2 == 0;
      const bool release = !held.empty() && (x >> 24) % 100 < (growing ? 35u : 65u);
      if (release) {
        const size_t at = (x >> 8) % held.size();
        Counted* object = held[at];
        held[at] = held.back();
        held.pop_back();
        heldSet.erase(object);
        object->~Counted();
        ASSERT_TRUE(pool.Release(object)) << step;
        ++releases;
      } else {
        void* expected = ExpectedNext(pool, [&](void* b) { return heldSet.count(b) == 0; });
        void* got = pool.Allocate();
        ASSERT_NE(got, nullptr);
        // No free block in any chunk: a new chunk at the end of the table.
        if (!expected) expected = pool.GetBlock(pool.GetChunk(pool.GetChunkCount() - 1), 0);
        held.push_back(new (got) Counted(&destroyed));
        heldSet.insert(got);
        ASSERT_EQ(got, expected) << step;
      }
      ASSERT_EQ(pool.GetUsedCount(), held.size());
    }
    // No chunk outlives its last block.
    for (uint32_t c = 0; c < pool.GetChunkCount(); ++c) EXPECT_GT(pool.GetChunk(c)->mu32_UsedCount, 0u);
    pool.Clear();
    EXPECT_EQ(static_cast<size_t>(destroyed), releases + held.size());
    EXPECT_EQ(pool.GetChunkCount(), 0u);
  }
}

// Chunks made and freed in runs, first in first out and last in first
// out, with new chunks made while older ones are still being freed: every
// block is found by its release (once), and no address beside a block is.
TEST(PtrPool, ChunksMadeAndFreedInRunsStayFindable) {
  mem::PtrPoolBase pool(40, 8, 4);
  std::vector<void*> live;
  const auto take = [&](int n) {
    for (int i = 0; i < n; ++i) live.push_back(pool.Allocate());
    ASSERT_EQ(pool.GetUsedCount(), live.size());
  };
  // Releases count blocks from the front or the back of the live list and
  // checks each is taken once and its neighbour addresses never.
  const auto give = [&](size_t n, bool fromFront) {
    for (size_t i = 0; i < n; ++i) {
      void* b = fromFront ? live.front() : live.back();
      uint8_t* p = static_cast<uint8_t*>(b);
      EXPECT_FALSE(pool.Release(p + 1));
      EXPECT_FALSE(pool.Release(p + pool.GetBlockSize() - 1));
      ASSERT_TRUE(pool.Release(b));
      EXPECT_FALSE(pool.Release(b));
      if (fromFront)
        live.erase(live.begin());
      else
        live.pop_back();
    }
    EXPECT_EQ(pool.GetUsedCount(), live.size());
  };
  take(400);
  give(300, true);  // the oldest chunks go first
  take(600);        // new chunks while the table still holds the newest old ones
  give(200, true);
  give(200, false);
  take(100);
  give(live.size() / 2, false);
  give(live.size(), true);
  EXPECT_EQ(pool.GetChunkCount(), 0u);
}

}  // namespace
