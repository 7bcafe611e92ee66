/*
 * Checks that the recursive SpinLock excludes other threads, needs one Unlock for each Lock, and
 * refuses an Unlock from a thread that does not own it. A replacement assert handler records that
 * refusal, and its plain string is read only after the reporting thread has been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tollix/core/assert.h"
#include "tollix/thread/criticalsection.h"
#include "tollix/thread/spinlock.h"

namespace {

using Tollix::SpinLock;

std::atomic<int> g_Reports{0};
std::string g_Last;
uint64_t Record(const char* expression, const char*, const char*, uint32_t, uintptr_t) {
  g_Last = expression;
  ++g_Reports;
  return 0;
}

TEST(SpinLock, MutualExclusionUnderContention) {
  SpinLock lock;
  Tollix::CriticalSection cs;
  long counter = 0, csCounter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        lock.Lock();
        lock.Lock();  // recursive
        ++counter;
        lock.Unlock();
        lock.Unlock();
        cs.Lock();
        ++csCounter;
        cs.Unlock();
      }
    });
  for (auto& t : threads) t.join();
  // 4 threads times 20000 rounds. The counters are plain longs, so a lost update would show as a
  // smaller sum.
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(csCounter, 80000);
}

TEST(SpinLock, RecursionNeedsAsManyUnlocksAndOnlyTheOwnerUnlocks) {
  const Tollix::AssertHandler previous = Tollix::SetAssertHandler(&Record);
  SpinLock lock;
  lock.Lock();
  lock.Lock();
  std::atomic<bool> gotIt{false};
  std::thread other([&] {
    lock.Unlock();  // not the owner: reported, nothing changes
    gotIt = lock.TryLock();
  });
  other.join();
  EXPECT_EQ(g_Reports.load(), 1);
  EXPECT_EQ(g_Last, "_impl->_ownerThreadID == currentThreadId");
  EXPECT_FALSE(gotIt.load());
  lock.Unlock();
  // The attempt has to come from another thread, as this one already owns the lock.
  std::thread still([&] { gotIt = lock.TryLock(); });
  still.join();
  EXPECT_FALSE(gotIt.load());  // one level still held
  lock.Unlock();
  std::thread free([&] {
    gotIt = lock.TryLock();
    // Ownership belongs to the thread that took the lock, so it must release it before it ends.
    if (gotIt) lock.Unlock();
  });
  free.join();
  EXPECT_TRUE(gotIt.load());
  Tollix::SetAssertHandler(previous);
}

}  // namespace
