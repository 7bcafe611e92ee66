#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "kernel/mem/allocator.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/heapkinds.h"

namespace {

// Several threads allocate, grow, free and use temp blocks at once through
// the bound allocator; every block keeps its contents.
TEST(AllocatorThreads, ConcurrentRequestsKeepTheirContents) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  ASSERT_NE(allocator, nullptr);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t*> blocks;
      for (int i = 0; i < 2000; ++i) {
        const size_t size = 1 + static_cast<size_t>((i * 37 + t * 11) % 300);
        auto* block = static_cast<uint8_t*>(allocator->Alloc(size));
        if (!block) {
          ++failures;
          continue;
        }
        std::memset(block, t + 1, size);
        if (i % 3 == 0) {
          block = static_cast<uint8_t*>(allocator->Realloc(block, size + 100));
          if (block[0] != t + 1) ++failures;
        }
        blocks.push_back(block);
        void* temp = allocator->AllocTemp(64 + size);
        if (temp) std::memset(temp, 0, 64 + size);
        allocator->FreeTemp(temp);
        if (blocks.size() > 50) {
          if (blocks.front()[0] != t + 1) ++failures;
          allocator->Free(blocks.front());
          blocks.erase(blocks.begin());
        }
      }
      for (uint8_t* b : blocks) allocator->Free(b);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// Small blocks pass through the threads' caches without the memory lock;
// the pools' counts still add up at every moment the threads are quiet:
// blocks held by the threads are in use, blocks resting in their caches
// are free, and a thread's cache goes back to the pools when it ends.
// Blocks are freed by other threads than the ones that took them.
TEST(AllocatorThreads, PoolCountsReconcileWithBlocksInThreadCaches) {
  mem::Allocator a;
  ASSERT_TRUE(a.IsValid());
  constexpr int kThreads = 4;
  constexpr int kHeld = 300;
  std::array<std::vector<void*>, kThreads> held;
  std::array<std::array<uint32_t, mem::Allocator::kPoolCount>, kThreads> heldPerPool{};
  std::barrier sync(kThreads + 1);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Churn: many more blocks than a cache keeps, in every size class.
      std::vector<void*> churn;
      for (int i = 0; i < 5000; ++i) {
        const size_t size = 1 + static_cast<size_t>((i * 7 + t * 13) % 64);
        auto* block = static_cast<uint8_t*>(a.Alloc(size));
        if (!block) {
          ++bad;
          continue;
        }
        std::memset(block, t + 1, size);
        churn.push_back(block);
        if (churn.size() > 200) {
          if (static_cast<uint8_t*>(churn.front())[0] != t + 1) ++bad;
          a.Free(churn.front());
          churn.erase(churn.begin());
        }
      }
      for (void* block : churn) a.Free(block);
      for (int i = 0; i < kHeld; ++i) {
        const size_t size = 1 + static_cast<size_t>((i * 11 + t) % 64);
        void* block = a.Alloc(size);
        if (!block) {
          ++bad;
          continue;
        }
        held[t].push_back(block);
        ++heldPerPool[t][(size - 1) / 8];
      }
      sync.arrive_and_wait();  // 1: the main thread counts
      sync.arrive_and_wait();  // 2: each thread frees its neighbour's blocks
      for (void* block : held[(t + 1) % kThreads]) a.Free(block);
      sync.arrive_and_wait();  // 3: the main thread counts again
      sync.arrive_and_wait();  // 4: the threads end
    });
  }
  sync.arrive_and_wait();
  for (uint32_t p = 0; p < mem::Allocator::kPoolCount; ++p) {
    uint32_t inUse = 0;
    for (int t = 0; t < kThreads; ++t) inUse += heldPerPool[t][p];
    mem::SizeClassPool* pool = a.GetPool(p);
    EXPECT_EQ(pool->GetTotalBlocks() - pool->GetFreeBlocks(), inUse) << "pool " << p;
    EXPECT_EQ(pool->GetUsedBytes(), uint64_t{inUse} * pool->GetBlockSize());
    EXPECT_GE(pool->GetPeakBytes(), pool->GetUsedBytes());
  }
  sync.arrive_and_wait();
  sync.arrive_and_wait();
  for (uint32_t p = 0; p < mem::Allocator::kPoolCount; ++p) {
    EXPECT_EQ(a.GetPool(p)->GetFreeBlocks(), a.GetPool(p)->GetTotalBlocks()) << "pool " << p;
  }
  sync.arrive_and_wait();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
  // The ended threads' caches went back to the pools: every block can be
  // taken again, the last of each pool included, from this thread.
  for (uint32_t p = 0; p < mem::Allocator::kPoolCount; ++p) {
    mem::SizeClassPool* pool = a.GetPool(p);
    EXPECT_EQ(pool->GetFreeBlocks(), pool->GetTotalBlocks());
    std::vector<void*> all;
    for (uint32_t i = 0; i < pool->GetTotalBlocks(); ++i) {
      void* block = a.Alloc(pool->GetBlockSize());
      if (a.FindOwner(block) != pool) break;
      all.push_back(block);
    }
    EXPECT_EQ(all.size(), pool->GetTotalBlocks()) << "pool " << p;
    EXPECT_EQ(pool->GetFreeBlocks(), 0u);
    for (void* block : all) a.Free(block);
  }
}

// Main-heap blocks pass through the threads' caches as well: whenever the
// threads are quiet the allocator counts exactly the blocks they hold, none
// of those resting in their caches, and the caches go back to the heap when
// the threads end. Blocks are freed by other threads than the ones that
// took them.
TEST(AllocatorThreads, MainHeapCountsReconcileWithBlocksInThreadCaches) {
  mem::Allocator a;
  ASSERT_TRUE(a.IsValid());
  const uint64_t baseline = a.GetUsedBytes();
  constexpr int kThreads = 4;
  std::array<std::vector<void*>, kThreads> held;
  std::array<uint64_t, kThreads> heldBytes{};
  std::barrier sync(kThreads + 1);
  std::atomic<int> bad{0};
  auto sizeAt = [](int i, int t) { return size_t{65} + static_cast<size_t>((i * 7919 + t * 104729) % 48000); };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t*> churn;
      for (int i = 0; i < 3000; ++i) {
        const size_t size = sizeAt(i, t);
        auto* block = static_cast<uint8_t*>(a.Alloc(size));
        if (!block) {
          ++bad;
          continue;
        }
        block[0] = block[size - 1] = static_cast<uint8_t>(t + 1);
        churn.push_back(block);
        if (churn.size() > 100) {
          if (churn.front()[0] != t + 1) ++bad;
          a.Free(churn.front());
          churn.erase(churn.begin());
        }
      }
      for (uint8_t* block : churn) a.Free(block);
      for (int i = 0; i < 200; ++i) {
        void* block = a.Alloc(sizeAt(i * 3, t + 7));
        if (!block) {
          ++bad;
          continue;
        }
        held[t].push_back(block);
        // The heap counts whole chunks: the usable bytes and one size word.
        heldBytes[t] += a.GetAlignedBlockSize(block) + sizeof(size_t);
      }
      sync.arrive_and_wait();  // 1: the main thread counts
      sync.arrive_and_wait();  // 2: each thread frees its neighbour's blocks
      for (void* block : held[(t + 1) % kThreads]) a.Free(block);
      sync.arrive_and_wait();  // 3: the main thread counts again
      sync.arrive_and_wait();  // 4: the threads end
    });
  }
  sync.arrive_and_wait();
  uint64_t expected = baseline;
  for (uint64_t bytes : heldBytes) expected += bytes;
  EXPECT_EQ(a.GetUsedBytes(), expected);
  sync.arrive_and_wait();
  sync.arrive_and_wait();
  EXPECT_EQ(a.GetUsedBytes(), baseline);
  EXPECT_GT(mem::CachedHeapBytes(a.GetMainHeap()), 0u);
  sync.arrive_and_wait();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(mem::CachedHeapBytes(a.GetMainHeap()), 0u);
  EXPECT_EQ(a.GetUsedBytes(), baseline);
}

// A thread's misses of one main-heap class stock its cache with blocks
// that fit any request of the class, taken under one lock each time, so a
// thread that fills up takes the lock for a few of its requests only. The
// counts stay exact: the stock is free memory, the blocks the threads hold
// are counted as whole chunks, and everything goes back when they end.
TEST(AllocatorThreads, MissesStockTheCacheUnderFewLocksAndStayUncounted) {
  mem::Allocator a;
  ASSERT_TRUE(a.IsValid());
  const mem::Heap* heap = a.GetMainHeap();
  // A directly mapped block set aside goes back after kSetAsideAge requests
  // under the lock: while it stays, fewer have been made.
  a.Free(a.Alloc(1 << 20));
  ASSERT_EQ(a.GetSetAsideCount(), 1u);
  const uint64_t baseline = a.GetUsedBytes();
  constexpr int kThreads = 4;
  constexpr int kRequests = 300;
  static_assert(kThreads * kRequests > mem::Allocator::kSetAsideAge);
  std::array<std::vector<uint8_t*>, kThreads> held;
  std::array<uint64_t, kThreads> heldBytes{};
  std::barrier sync(kThreads + 1);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        // Every size of one class (usable 960-1023 bytes), the class's
        // largest included.
        const size_t size = 960 + static_cast<size_t>((i * 37 + t) % 64);
        auto* block = static_cast<uint8_t*>(a.Alloc(size));
        if (!block) {
          ++bad;
          continue;
        }
        std::memset(block, t + 1, size);
        held[t].push_back(block);
        heldBytes[t] += a.GetAlignedBlockSize(block) + sizeof(size_t);
      }
      sync.arrive_and_wait();  // 1: the main thread counts
      sync.arrive_and_wait();  // 2: the threads check and free their blocks, then end
      for (uint8_t* block : held[t]) {
        if (block[0] != t + 1) ++bad;
        a.Free(block);
      }
    });
  }
  sync.arrive_and_wait();
  uint64_t expected = baseline;
  for (uint64_t bytes : heldBytes) expected += bytes;
  EXPECT_EQ(a.GetUsedBytes(), expected);
  // Nothing was freed, yet the caches hold blocks: the misses' stock.
  EXPECT_GT(mem::CachedHeapBytes(heap), 0u);
  EXPECT_EQ(a.GetSetAsideCount(), 1u);
  sync.arrive_and_wait();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(mem::CachedHeapBytes(heap), 0u);
  EXPECT_EQ(a.GetUsedBytes(), baseline);
}

// A thread's small blocks come from a span of each pool that it holds
// alone, and its main-heap blocks below 2 KB from a region of its own, so
// that no cache line holds blocks of two threads however their refills
// interleave (a region's two ends may share a line with the heap blocks
// beside it; these blocks all come from spans and regions). Blocks freed by another thread than the one that took them
// are handed out again to one thread at a time, the counts stay exact at
// every quiet moment, and everything goes back when the threads end.
TEST(AllocatorThreads, ThreadsBlocksShareNoCacheLineAndCrossThreadFreesStayExact) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;  // taken by every thread in every round
  };
  // 472 bytes fill a chunk of 480 that the class cuts for any request, so
  // a region's blocks leave a remainder (held in front of them) behind.
  const Case cases[] = {{"pools", {1, 8, 13, 16, 24, 32, 40, 48, 56, 64}}, {"region", {472}}};
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  constexpr uintptr_t kLine = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mem::Allocator a;
    ASSERT_TRUE(a.IsValid());
    const mem::Heap* heap = a.GetMainHeap();
    const uint64_t baseline = a.GetUsedBytes();
    std::array<std::vector<uint8_t*>, kThreads> first;
    std::array<std::vector<uint8_t*>, kThreads> second;
    std::barrier sync(kThreads + 1);
    std::barrier rounds(kThreads);
    std::atomic<int> bad{0};
    auto take = [&](std::vector<uint8_t*>& into, int t) {
      for (size_t size : c.sizes) {
        auto* block = static_cast<uint8_t*>(a.Alloc(size));
        if (!block) {
          ++bad;
          continue;
        }
        std::memset(block, t + 1, size);
        into.push_back(block);
      }
    };
    auto marked = [&](const std::vector<uint8_t*>& blocks, int t) {
      for (uint8_t* block : blocks)
        if (block[0] != t + 1) return false;
      return true;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; ++r) {
          take(first[t], t);
          rounds.arrive_and_wait();  // every thread misses at about the same time
        }
        sync.arrive_and_wait();  // 1: the main thread looks at the lines and counts
        // 2: the neighbour's blocks are freed here while the others already
        // take again, and handed out again.
        sync.arrive_and_wait();
        for (uint8_t* block : first[(t + 1) % kThreads]) a.Free(block);
        for (int r = 0; r < kRounds; ++r) take(second[t], t);
        rounds.arrive_and_wait();
        if (!marked(second[t], t)) ++bad;
        sync.arrive_and_wait();  // 3: the main thread counts
        sync.arrive_and_wait();  // 4: the blocks go back and the threads end
        for (uint8_t* block : second[t]) a.Free(block);
      });
    }
    auto heldBytes = [&](const std::array<std::vector<uint8_t*>, kThreads>& held) {
      uint64_t bytes = 0;
      for (const auto& blocks : held)
        for (uint8_t* block : blocks)
          if (a.FindOwner(block) == heap) bytes += a.GetAlignedBlockSize(block) + sizeof(size_t);
      return bytes;
    };
    sync.arrive_and_wait();
    std::map<uintptr_t, int> lineOwner;
    int shared = 0;
    for (int t = 0; t < kThreads; ++t) {
      for (uint8_t* block : first[t]) {
        const auto begin = reinterpret_cast<uintptr_t>(block);
        const uintptr_t end = begin + a.GetAlignedBlockSize(block);
        for (uintptr_t line = begin / kLine; line <= (end - 1) / kLine; ++line) {
          const auto [it, fresh] = lineOwner.emplace(line, t);
          if (!fresh && it->second != t) ++shared;
        }
      }
    }
    EXPECT_EQ(shared, 0);
    EXPECT_EQ(a.GetUsedBytes(), baseline + heldBytes(first));
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    std::set<uint8_t*> distinct;
    size_t count = 0;
    for (const auto& blocks : second) {
      distinct.insert(blocks.begin(), blocks.end());
      count += blocks.size();
    }
    EXPECT_EQ(distinct.size(), count);
    EXPECT_EQ(a.GetUsedBytes(), baseline + heldBytes(second));
    for (uint32_t p = 0; p < mem::Allocator::kPoolCount; ++p) {
      uint32_t inPool = 0;
      for (uint8_t* block : distinct) inPool += a.FindOwner(block) == a.GetPool(p) ? 1 : 0;
      EXPECT_EQ(a.GetPool(p)->GetTotalBlocks() - a.GetPool(p)->GetFreeBlocks(), inPool) << "pool " << p;
    }
    if (c.sizes.front() > mem::Allocator::kLargestPooled) {
      EXPECT_GT(mem::RegionHeapBytes(heap), 0u);
    }
    sync.arrive_and_wait();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(a.GetUsedBytes(), baseline);
    EXPECT_EQ(mem::CachedHeapBytes(heap), 0u);
    EXPECT_EQ(mem::RegionHeapBytes(heap), 0u);
    for (uint32_t p = 0; p < mem::Allocator::kPoolCount; ++p)
      EXPECT_EQ(a.GetPool(p)->GetFreeBlocks(), a.GetPool(p)->GetTotalBlocks()) << "pool " << p;
  }
}

// A trim empties every thread's cache: the trimming thread's at once, a
// worker's at its next small-block call, while the pools' free counts stay
// what they were (cached blocks already counted as free).
TEST(AllocatorThreads, ATrimFlushesEveryThreadsCache) {
  mem::Allocator a;
  ASSERT_TRUE(a.IsValid());
  auto cachedInAllPools = [&] {
    uint32_t cached = 0;
    for (uint32_t p = 0; p < mem::Allocator::kPoolCount; ++p) cached += mem::CachedBlockCount(a.GetPool(p));
    return cached;
  };
  auto freeInAllPools = [&] {
    uint32_t free = 0;
    for (uint32_t p = 0; p < mem::Allocator::kPoolCount; ++p) free += a.GetPool(p)->GetFreeBlocks();
    return free;
  };
  // Each thread leaves blocks in its cache: ten of each size class, and a
  // few of the main heap.
  auto fillCache = [&] {
    std::vector<void*> blocks;
    for (uint32_t size = 8; size <= mem::Allocator::kLargestPooled; size += 8)
      for (int i = 0; i < 10; ++i) blocks.push_back(a.Alloc(size));
    for (uint32_t size : {100u, 1000u, 10000u}) blocks.push_back(a.Alloc(size));
    for (void* block : blocks) a.Free(block);
  };
  const mem::Heap* heap = a.GetMainHeap();
  std::barrier sync(2);
  std::thread worker([&] {
    fillCache();
    sync.arrive_and_wait();  // 1: the main thread trims
    sync.arrive_and_wait();  // 2: one small call catches up with the trim
    a.Free(a.Alloc(8));
    sync.arrive_and_wait();  // 3: the main thread counts
    sync.arrive_and_wait();  // 4: the worker ends
  });
  fillCache();
  sync.arrive_and_wait();
  const uint32_t cachedBefore = cachedInAllPools();
  const uint32_t freeBefore = freeInAllPools();
  const uint64_t heapCachedBefore = mem::CachedHeapBytes(heap);
  const uint64_t usedBefore = a.GetUsedBytes();
  ASSERT_GT(cachedBefore, 0u);
  a.Trim();
  // The worker has not called since: its blocks wait in its cache.
  const uint32_t workerCached = cachedInAllPools();
  EXPECT_GT(workerCached, 0u);
  EXPECT_LT(workerCached, cachedBefore);
  EXPECT_EQ(freeInAllPools(), freeBefore);
  const uint64_t workerHeapCached = mem::CachedHeapBytes(heap);
  EXPECT_GT(workerHeapCached, 0u);
  EXPECT_LT(workerHeapCached, heapCachedBefore);
  EXPECT_EQ(a.GetUsedBytes(), usedBefore);
  sync.arrive_and_wait();
  sync.arrive_and_wait();
  // Only the class of the worker's new call has blocks cached again.
  for (uint32_t p = 1; p < mem::Allocator::kPoolCount; ++p)
    EXPECT_EQ(mem::CachedBlockCount(a.GetPool(p)), 0u) << "pool " << p;
  EXPECT_EQ(mem::CachedHeapBytes(heap), 0u);
  EXPECT_EQ(a.GetUsedBytes(), usedBefore);
  EXPECT_EQ(freeInAllPools(), freeBefore);
  for (uint32_t p = 0; p < mem::Allocator::kPoolCount; ++p)
    EXPECT_EQ(a.GetPool(p)->GetFreeBlocks(), a.GetPool(p)->GetTotalBlocks()) << "pool " << p;
  // A cache flushed once stays in use: the next blocks come from it again
  // without another flush.
  fillCache();
  EXPECT_GT(cachedInAllPools(), 0u);
  sync.arrive_and_wait();
  worker.join();
}

}  // namespace
