// Client threads: meeting the creator, affinity and priority settings, the
// running-thread count, worker pools, and the call policy across threads.
#include <gtest/gtest.h>

#include "qelservices/core/tasks/objectthreadroot.h"
#include "qelservices/core/tasks/singlethreadcallpolicy.h"
#include "qelservices/core/tasks/workerthreads.h"
#include "tests/taskstestsupport.h"
#include "win32/thread.h"

namespace qelservices {
namespace {

using ThreadsTest = testing::TasksTest;

// A thread that records the priority the platform gave it, then ends.
class PriorityProbe {
 public:
  void body(uintptr_t argument) {
    // Runs on the launched thread, so the current-thread handle means that thread, and the
    // priority read is the one in force once the body has begun.
    m_argument.store(argument);
    m_priority.store(win32::GetThreadPriority(win32::GetCurrentThread()));
  }
  // No case expects -100, so a body that never ran fails the priority comparison.
  std::atomic<int> m_priority{-100};
  std::atomic<uintptr_t> m_argument{0};
};

TEST_F(ThreadsTest, SettingsAreAppliedOnTheNewThreadAndLogged) {
  // One launch per row. An affinity of -1 expects no affinity line in the log, while 1 expects
  // one. The priority 5 is not accepted: the thread runs at normal priority and an error line is
  // logged.
  struct Case {
    int32_t affinity;
    int32_t priority;
    int expectedPriority;
    size_t affinityLines;
    bool priorityError;
  } cases[] = {
      {-1, QS_PRIORITY_LOW, win32::THREAD_PRIORITY_BELOW_NORMAL, 0, false},
      {-1, QS_PRIORITY_NORMAL, win32::THREAD_PRIORITY_NORMAL, 0, false},
      {1, QS_PRIORITY_HIGH, win32::THREAD_PRIORITY_ABOVE_NORMAL, 1, false},
      {-1, 5, win32::THREAD_PRIORITY_NORMAL, 0, true},
  };
  for (const Case& c : cases) {
    testing::SharedRecord& record = m_record;
    // The record keeps its lines from one case to the next, so each case compares the growth of a
    // count, not its total.
    const size_t affinityBefore = record.countLines("is using affinity mask");
    const size_t errorsBefore = record.countLines("Current priority = ");
    PriorityProbe probe;
    ThreadConfig config;
    config.m_affinity = c.affinity;
    config.m_priority = c.priority;
    // Bit 40 lies above the low 32 bits, so an argument cut to 32 bits on its way to the body
    // would arrive as 0.
    const uintptr_t wide = uintptr_t{1} << 40;  // the argument keeps its full width
    ObjectThreadMemberFunction<PriorityProbe> thread("Probe Thread", config, &probe, &PriorityProbe::body, wide);
    ASSERT_TRUE(thread.launch());
    EXPECT_FALSE(thread.launch());  // one thread per object
    ASSERT_TRUE(thread.join(ObjectThreadRootPlatform::kInfinite));
    EXPECT_TRUE(thread.isFinished());
    EXPECT_EQ(probe.m_priority.load(), c.expectedPriority) << c.priority;
    EXPECT_EQ(probe.m_argument.load(), wide);
    EXPECT_EQ(record.countLines("is using affinity mask") - affinityBefore, c.affinityLines) << c.affinity;
    EXPECT_EQ(record.countLines("Current priority = 5 QS_PRIORITY_HIGH = 2") - errorsBefore, c.priorityError ? 1u : 0u);
  }
  // Four cases give four lines: the refused second launch in each case creates no thread.
  EXPECT_EQ(m_record.countLines("Thread Probe Thread created with ID 0x"), 4u);
  EXPECT_EQ(m_record.countLines("is using affinity mask 0x1, previous was 0x"), 1u);
}

TEST_F(ThreadsTest, JoinWithoutThreadAndTheRunningCount) {
  PriorityProbe probe;
  ObjectThreadMemberFunction<PriorityProbe> idle("Idle", ThreadConfig(), &probe, &PriorityProbe::body, 0);
  // With no thread launched there is nothing to wait for, so even a zero timeout succeeds; the
  // same call on the blocked thread below returns false.
  EXPECT_TRUE(idle.join(0));
  EXPECT_FALSE(idle.getPlatform().setThreadAffinity(1));
  EXPECT_EQ(m_record.countLines("Invalid thread handle to set affinity."), 1u);

  testing::Gate gate;
  class Blocked {
   public:
    explicit Blocked(testing::Gate* gate) : m_gate(gate) {}
    void body(uintptr_t) { m_gate->waitOpen(); }
    testing::Gate* m_gate;
  } blocked(&gate);
  // Taken as a base, so that threads already running do not matter to the comparisons.
  const int32_t before = ObjectThreadRoot::getRunningThreadCount();
  ObjectThreadMemberFunction<Blocked> thread("Blocked", ThreadConfig(), &blocked, &Blocked::body, 0);
  ASSERT_TRUE(thread.launch());
  // Checked without waiting: the count has already risen when launch() returns.
  EXPECT_EQ(ObjectThreadRoot::getRunningThreadCount(), before + 1);
  // Once the body waits at the gate it cannot end by itself, so the zero-timeout join below must
  // fail whatever the timing.
  ASSERT_TRUE(testing::waitFor([&] { return gate.isWaiting(); }));
  EXPECT_FALSE(thread.join(0));
  EXPECT_FALSE(thread.isFinished());
  // Must come before the infinite join, which would otherwise never return.
  gate.open();
  ASSERT_TRUE(thread.join(ObjectThreadRootPlatform::kInfinite));
  EXPECT_EQ(ObjectThreadRoot::getRunningThreadCount(), before);
  EXPECT_TRUE(thread.join(0));
}

class CountingPool : public WorkerThreads {
 public:
  CountingPool() : WorkerThreads("Counting", ThreadConfig()) {}
  // Stops the pool here because its threads call the work() of this class and use m_units, both
  // gone by the time the base destructor runs. The base also reports a pool that is deleted
  // without stop().
  ~CountingPool() override { stop(); }
  std::atomic<int> m_units{0};

 protected:
  void work() override { m_units.fetch_add(1); }
};

TEST_F(ThreadsTest, PoolNamesItsThreadsAndStartsAndStopsOnlyOnce) {
  CountingPool pool;
  EXPECT_FALSE(pool.stop());
  EXPECT_EQ(pool.getState(), WorkerThreads::Stopped);
  ASSERT_TRUE(pool.start(2));
  EXPECT_FALSE(pool.start(1));
  EXPECT_EQ(pool.getThreadCount(), 2u);
  EXPECT_EQ(std::string(pool.getThreadName(0).view()), "Counting #1");
  EXPECT_EQ(std::string(pool.getThreadName(1).view()), "Counting #2");
  // Each unit of work follows a 1 ms sleep.
  ASSERT_TRUE(testing::waitFor([&] { return pool.m_units.load() >= 4; }));
  // Read while the pool runs, since stop() brings the thread count down to 0.
  const uint32_t first = pool.getThreadId(0);
  ASSERT_TRUE(testing::waitFor([&] { return !m_clock.workSleepsOf(first).empty(); }));
  for (uint32_t ms : m_clock.workSleepsOf(first)) EXPECT_EQ(ms, 1u);
  EXPECT_TRUE(pool.stop());
  EXPECT_EQ(pool.getState(), WorkerThreads::Stopped);
  EXPECT_EQ(pool.getThreadCount(), 0u);
  // Taken after the successful stop(), so a thread still working would show up as a higher count
  // below.
  const int units = pool.m_units.load();
  EXPECT_FALSE(pool.stop());
  EXPECT_EQ(pool.m_units.load(), units);
  EXPECT_TRUE(m_record.failures().empty());
}

TEST_F(ThreadsTest, DeletingAPoolThatWasNotStoppedIsReported) {
  class Unstopped : public WorkerThreads {
   public:
    Unstopped() : WorkerThreads("Unstopped", ThreadConfig()) {}

   protected:
    void work() override {}
  };
  auto* pool = new Unstopped;
  // A pool started with a count of 0 still counts as started, so deleting it without stop() is
  // reported.
  ASSERT_TRUE(pool->start(0));
  delete pool;
  EXPECT_TRUE(m_record.hasFailure("The inherited class should have called the stop() method"));
}

TEST_F(ThreadsTest, CallPolicyAcrossThreads) {
  SingleThreadCallPolicy policy(1, 0);
  // Sequential calls from two threads are fine.
  std::thread([&] {
    policy.enter();
    policy.leave();
  }).join();
  policy.enter();
  policy.leave();
  EXPECT_TRUE(m_record.failures().empty());
  // Entered on one thread and left on another: reported, and still freed.
  std::thread([&] { policy.enter(); }).join();
  // The thread that entered has ended without leaving, so the policy still names it as the owner.
  // Leaving from here records the failure but clears the owner and the recursion level as well.
  policy.leave();
  EXPECT_TRUE(m_record.hasFailure(
      "Single thread call policy is not respected (method has been called from different thread)"));
  EXPECT_EQ(policy.getCurrentThread(), 0u);
  EXPECT_EQ(policy.getCurrentRecursionLevel(), 0u);
}

}  // namespace
}  // namespace qelservices
