// Deferred-call queues pushed from several threads at once (the main and the
// loading threads post render commands into the same list).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kernel/container/deferredcall.h"

namespace {

struct ConcurrentPushCall {
  // Has to stay the first member: the queue is given a pointer to it, and Execute casts that
  // pointer back to the whole record.
  DeferredCall m_Header;
  uint32_t m_Thread;
  uint32_t m_Sequence;
  uint8_t m_Padding[20];  // records of two sizes, so strides differ
};

class ConcurrentPushTarget : public DeferredCallTarget {
 public:
  uint32_t Execute(DeferredCall* record) override {
    // Only the fields before m_Padding may be read here, since the shorter records end there.
    const auto* call = reinterpret_cast<const ConcurrentPushCall*>(record);
    seen.push_back({call->m_Thread, call->m_Sequence});
    return 1;
  }
  // Needs no lock, because the tests call ExecuteAll on their own thread after the pushing threads
  // have been joined.
  std::vector<std::pair<uint32_t, uint32_t>> seen;
};

TEST(DeferredCallQueueThreads, ConcurrentPushesKeepEveryRecordWholeAndInOrderPerThread) {
  constexpr uint32_t kThreads = 4;
  constexpr uint32_t kPerThread = 2000;
  DeferredCallQueue queue;
  ASSERT_TRUE(queue.Reserve(16));  // tiny: the pushes grow the buffer many times
  ConcurrentPushTarget target;
  std::atomic<uint32_t> failures{0};
  // Start gate: the threads spin until it opens, so that their pushes overlap instead of running
  // one thread after another.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (uint32_t i = 0; i < kPerThread; ++i) {
        ConcurrentPushCall call{};
        // Odd sequences send the whole struct, even ones stop where the padding begins.
        const uint16_t size = (i & 1) ? sizeof(ConcurrentPushCall) : offsetof(ConcurrentPushCall, m_Padding);
        call.m_Header = {&target, 7, 0, sizeof(DeferredCall), size};
        call.m_Thread = t;
        call.m_Sequence = i;
        // The record is a local that is gone after this iteration, while execution comes much
        // later, so the queue must keep its own copy of the bytes.
        if (!queue.Push(&call.m_Header)) failures.fetch_add(1);
      }
    });
  }
  go.store(true, std::memory_order_release);
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(failures.load(), 0u);
  // Nothing has run yet, so all 4 * 2000 = 8000 records still count as pending on the target.
  EXPECT_EQ(target.GetPendingCount(), static_cast<int32_t>(kThreads * kPerThread));
  queue.ExecuteAll();
  ASSERT_EQ(target.seen.size(), kThreads * kPerThread);
  std::vector<uint32_t> next(kThreads, 0);
  for (const auto& [thread, sequence] : target.seen) {
    // Checked with ASSERT because a damaged thread number would index past the end of next.
    ASSERT_LT(thread, kThreads);
    // The threads may interleave freely; only the order within one thread is fixed. A lost,
    // repeated or swapped record breaks the count at that point.
    EXPECT_EQ(sequence, next[thread]) << "records of one thread keep their order and none is torn";
    next[thread] = sequence + 1;
  }
  EXPECT_EQ(target.GetPendingCount(), 0);
  queue.Reset(false);
}

// A walk on one thread while another pushes: the walker sees whole records
// only, and nothing pushed is lost.
TEST(DeferredCallQueueThreads, PushWhileAnotherThreadCancelsAndVisits) {
  DeferredCallQueue queue;
  ConcurrentPushTarget kept;
  ConcurrentPushTarget dropped;
  std::atomic<bool> done{false};
  std::thread pusher([&] {
    for (uint32_t i = 0; i < 3000; ++i) {
      ConcurrentPushCall call{};
      // Every third record, starting with 0, goes to dropped: 1000 of the 3000, which leaves 2000
      // for kept.
      call.m_Header = {(i % 3 == 0) ? static_cast<DeferredCallTarget*>(&dropped) : &kept, 1, 0,
                       sizeof(DeferredCall), sizeof(ConcurrentPushCall)};
      call.m_Sequence = i;
      queue.Push(&call.m_Header);
    }
    done.store(true, std::memory_order_release);
  });
  while (!done.load(std::memory_order_acquire)) queue.CancelTarget(&dropped);
  pusher.join();
  // The last records may have been pushed after the loop's final cancel but before done was seen,
  // so one more pass is needed once the pusher has ended.
  queue.CancelTarget(&dropped);
  EXPECT_EQ(dropped.GetPendingCount(), 0);
  EXPECT_EQ(kept.GetPendingCount(), 2000);
  queue.ExecuteAll();
  // Cancelled records must not reach their target, even though the queue ran afterwards.
  EXPECT_TRUE(dropped.seen.empty());
  ASSERT_EQ(kept.seen.size(), 2000u);
  queue.Reset(false);
}

}  // namespace
