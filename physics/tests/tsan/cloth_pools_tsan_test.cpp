// The cloth module's shared pools on several threads: the edge-set pool
// hands each set to one thread at a time and makes a seventeenth caller
// wait for a release; command nodes come and go under the pool's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "cloth/clothcommandpool.h"
#include "cloth/clothsingletons.h"
#include "runtime/motion.h"
#include "runtime/motionglobals.h"

namespace {

using namespace motion;

// Each test starts the runtime with no extra workers, so the contention comes from the threads the
// test itself creates. The tests drive the global edge-set pool, command pool and locked array
// directly, gather what the threads saw in atomics, and check totals once the threads are done.
// The pools exist only between MotionInit and MotionShutdown, so every thread has to finish inside
// the test body.
class ClothPoolsAcrossThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    MotionSetWorkerProcessors(0, nullptr);
    MotionInit();
    ASSERT_NE(g_edgeHashSetPool, nullptr);
    ASSERT_NE(g_clothCommandPool, nullptr);
  }
  void TearDown() override { MotionShutdown(); }
};

// Takes all sixteen sets on this thread, starts one more Acquire on another, and shows that it
// returns only after a Release.
TEST_F(ClothPoolsAcrossThreads, TheSeventeenthEdgeSetWaitsForARelease) {
  EdgeHashSetPool& pool = *g_edgeHashSetPool;
  std::vector<EdgeHashSet*> held;
  for (uint32_t i = 0; i < EdgeHashSetPool::kSlots; ++i) {
    EdgeHashSet* set = pool.Acquire();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->Count(), 0u);
    EXPECT_GE(set->Capacity(), 128u);
    held.push_back(set);
  }
  EXPECT_EQ(pool.BusyCount(), 16u);
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  // The async policy forces a separate thread; a deferred call would not run until get() and would
  // never compete for a set.
  auto waiter = std::async(std::launch::async, [&] {
    started = true;
    EdgeHashSet* set = pool.Acquire();
    done = true;
    return set;
  });
  while (!started) std::this_thread::yield();
  // The started flag is set just before Acquire, so these yields give the waiter time to reach it
  // and to return wrongly if it could.
  for (int i = 0; i < 2000; ++i) {
    std::this_thread::yield();
    ASSERT_FALSE(done) << "an edge set was handed out while all sixteen were held";
  }
  // The set given back is the only one the waiter can get.
  held[5]->Insert(0x00010002u, 1);
  pool.Release(held[5]);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EdgeHashSet* got = waiter.get();
  EXPECT_EQ(got, held[5]);
  EXPECT_EQ(pool.BusyCount(), 16u);
  // The waiter's set is held[5] again, so this loop releases it once on the waiter's behalf along
  // with the other fifteen.
  for (EdgeHashSet* set : held) pool.Release(set);
  EXPECT_EQ(pool.BusyCount(), 0u);
}

TEST_F(ClothPoolsAcrossThreads, EverySetAndNodeHasOneUserAtATime) {
  EdgeHashSetPool& pool = *g_edgeHashSetPool;
  constexpr int kThreads = 24;  // more threads than sets
  constexpr int kRounds = 200;
  // Map nodes do not move on insertion, so a counter's address stays valid after usersLock is
  // dropped. A new entry starts at zero.
  std::map<EdgeHashSet*, std::atomic<int>> users;
  std::mutex usersLock;
  std::atomic<int> clashes{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        EdgeHashSet* set = pool.Acquire();
        ClothCommandNode* node = g_clothCommandPool->Allocate();
        if (set == nullptr || node == nullptr) {
          failures.fetch_add(1);
          continue;
        }
        std::atomic<int>* count;
        {
          std::lock_guard<std::mutex> lock(usersLock);
          count = &users[set];
        }
        // A previous value other than zero means another thread is between its own add and
        // subtract on the same set.
        if (count->fetch_add(1) != 0) clashes.fetch_add(1);
        // The holder uses the set without a lock of its own.
        set->Clear();
        // The key joins thread and round: t = 3, i = 5 gives 196613. Rounds stay below 65536, so
        // the two halves never overlap.
        set->Insert(static_cast<uint32_t>(t << 16 | i), static_cast<uint32_t>(i));
        if (set->Find(static_cast<uint32_t>(t << 16 | i)) < 0) failures.fetch_add(1);
        node->type = static_cast<uint32_t>(t);
        // The count must drop before Release; afterwards the next owner could add first and be
        // counted as a clash.
        count->fetch_sub(1);
        if (node->type != static_cast<uint32_t>(t)) clashes.fetch_add(1);
        g_clothCommandPool->Free(node);
        pool.Release(set);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(users.size(), 16u);
  EXPECT_EQ(pool.BusyCount(), 0u);
}

// One reader polls the newest entry while six writers append 300 entries each, then the contents
// are checked for losses and duplicates.
TEST_F(ClothPoolsAcrossThreads, TheLockedArrayGrowsUnderWritersWhileReadersRead) {
  ClothLockedArray& array = *g_clothLockedArray;
  constexpr int kWriters = 6;
  constexpr int kEach = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::thread reader([&] {
    while (!stop) {
      const uint32_t n = array.Count();
      ClothLockedEntry e;
      // Whatever was counted can be read and holds what its writer stored.
      if (n != 0 && (!array.Get(n - 1, e) || e.value != e.key * 3)) badReads.fetch_add(1);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([&array, t] {
      for (int i = 0; i < kEach; ++i) {
        // The writer sits in the high half and its index in the low half, making every key unique.
        // The value is three times the key, so a half-written entry would show as a mismatch.
        const uint64_t key = static_cast<uint64_t>(t) << 32 | static_cast<uint32_t>(i);
        array.Append({nullptr, key, key * 3});
      }
    });
  }
  for (std::thread& w : writers) w.join();
  // Stopping the reader only after the writers have joined keeps it reading throughout the growth.
  stop = true;
  reader.join();
  EXPECT_EQ(badReads.load(), 0);
  ASSERT_EQ(array.Count(), static_cast<uint32_t>(kWriters * kEach));
  std::vector<int> seen(kWriters * kEach, 0);
  for (uint32_t i = 0; i < array.Count(); ++i) {
    ClothLockedEntry e;
    ASSERT_TRUE(array.Get(i, e));
    // Turns a key back into a slot: writer 2, index 7 lands in 2 * 300 + 7 = 607. Each slot must
    // end at exactly one.
    ++seen[(e.key >> 32) * kEach + (e.key & 0xFFFFFFFFu)];
  }
  for (int s : seen) EXPECT_EQ(s, 1);
  ClothLockedEntry none;
  // The count itself is one past the last valid index, so Get must refuse it.
  EXPECT_FALSE(array.Get(array.Count(), none));
  array.ReleaseUnusedMemory();
  EXPECT_EQ(array.Count(), static_cast<uint32_t>(kWriters * kEach));
}

}  // namespace
