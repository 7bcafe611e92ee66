// The shared block caches' table made and freed while archives come and go
// on several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kernel/mem/allocatorinterface.h"
#include "storage/big/blockcache.h"
#include "storage/big/compressedarchive.h"

namespace {

// Every archive finds a live table for as long as it exists, whichever
// thread made or destroyed the archives before it; the last one gone frees
// the table.
TEST(BlockCacheTableThreads, ArchivesOnManyThreadsAlwaysSeeALiveTable) {
  big::BlockCacheTable::Reset();
  // The engine allocator boots the core library on first use, which opens
  // the input devices; that belongs on the main thread, not on a worker
  // whose per-thread library data nobody frees.
  ASSERT_NE(mem::GetAllocator(), nullptr);
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &missing] {
      for (int i = 0; i < 300; ++i) {
        big::CompressedVazIzirArchive archive((t + i) % big::BlockCacheTable::kCount, 0, 0, 0, 0);
        big::BlockCacheTable* table = big::BlockCacheTable::Peek();
        if (!table || !table->At(t) || table->At(t)->GetSlotCount() != 0) ++missing;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(big::BlockCacheTable::Peek(), nullptr);
}

}  // namespace
