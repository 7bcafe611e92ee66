// The scheduler with its worker thread, on a manual steady clock: the worker
// and its time slice, ordering, waiting jobs, cancellation and shut-down.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/tasks/scheduler.h"
#include "qelservices/core/tasks/workerthreads.h"
#include "tests/tsan/schedulertestsupport.h"

namespace qelservices {
namespace {

using testing::Gate;
using testing::ProbeJob;
using testing::waitFor;
using SchedulerTest = testing::SchedulerTest;

TEST_F(SchedulerTest, OneWorkerThreadDispatchesWithAHundredMillisecondSliceAndOneMillisecondSleeps) {
  WorkerThreads* pool = m_scheduler->getWorkerThreads();
  ASSERT_EQ(pool->getThreadCount(), 1u);
  EXPECT_EQ(std::string(pool->getThreadName(0).view()), "Scheduler Thread #1");
  const uint32_t worker = pool->getThreadId(0);
  ASSERT_TRUE(waitFor([&] { return m_record.countLines("Thread Scheduler Thread #1 created with ID 0x") == 1; }));

  SmartPointer<ProbeJob> job(new ProbeJob("first"));
  m_scheduler->queueJob(job);
  ASSERT_TRUE(waitFor([&] { return job->m_runs.load() == 1; }));
  EXPECT_EQ(job->m_threadId.load(), worker);
  // The clock stands still inside a dispatch: its deadline is now + 100.
  EXPECT_EQ(job->m_deadlineSeen.load(), job->m_ranAtMs.load() + 100);
  // Read once the scheduler let go of it (its queue lock orders the reads).
  ASSERT_TRUE(waitFor([&] { return m_scheduler->isEmpty(); }));
  EXPECT_EQ(job->getState(), Job::Complete);
  EXPECT_EQ(job->getExecutionCount(), 1u);

  // Once the slice is over the worker sleeps 1 ms and dispatches again.
  const size_t sleepsBefore = m_clock.workSleepsOf(worker).size();
  m_clock.advanceMs(100);
  SmartPointer<ProbeJob> next(new ProbeJob("next"));
  m_scheduler->queueJob(next);
  ASSERT_TRUE(waitFor([&] { return next->m_runs.load() == 1; }));
  const std::vector<uint32_t> sleeps = m_clock.workSleepsOf(worker);
  EXPECT_GT(sleeps.size(), sleepsBefore);
  for (uint32_t ms : sleeps) EXPECT_EQ(ms, 1u);
  EXPECT_EQ(next->m_deadlineSeen.load(), next->m_ranAtMs.load() + 100);
  for (const auto& failure : m_record.failures()) ADD_FAILURE() << failure.first << ": " << failure.second;
}

TEST_F(SchedulerTest, AJobQueuedAtTheFrontRunsBeforeTheQueuedOnes) {
  Gate gate;
  std::mutex orderMutex;
  std::vector<std::string> order;
  auto record = [&](ProbeJob& job) {
    std::lock_guard<std::mutex> guard(orderMutex);
    order.emplace_back(job.getName().view());
  };
  SmartPointer<ProbeJob> blocker(new ProbeJob("blocker", [&](ProbeJob&) { gate.waitOpen(); }));
  m_scheduler->queueJob(blocker);
  ASSERT_TRUE(waitFor([&] { return gate.isWaiting(); }));
  SmartPointer<ProbeJob> a(new ProbeJob("a", record));
  SmartPointer<ProbeJob> b(new ProbeJob("b", record));
  SmartPointer<ProbeJob> urgent(new ProbeJob("urgent", record));
  m_scheduler->queueJob(a);
  m_scheduler->queueJob(b);
  m_scheduler->queueJob(urgent, true);
  EXPECT_EQ(a->getState(), Job::Ready);
  gate.open();
  ASSERT_TRUE(waitFor([&] { return b->m_runs.load() == 1; }));
  std::lock_guard<std::mutex> guard(orderMutex);
  EXPECT_EQ(order, (std::vector<std::string>{"urgent", "a", "b"}));
}

TEST_F(SchedulerTest, AWaitingJobRunsOnceItsDelayHasPassedWithoutAnyFurtherSignal) {
  settle();
  const uint64_t queuedAt = m_clock.nowMs();
  SmartPointer<ProbeJob> waiting(new ProbeJob("waiting"));
  waiting->setWaitTimeMs(50);
  waiting->setState(Job::Waiting);
  m_scheduler->queueJob(waiting);

  // 49 ms later a ready job makes the worker look at the waiting map: too
  // early.
  m_clock.advanceMs(49);
  SmartPointer<ProbeJob> other(new ProbeJob("other"));
  m_scheduler->queueJob(other);
  ASSERT_TRUE(waitFor([&] { return other->m_runs.load() == 1; }));
  EXPECT_EQ(waiting->m_runs.load(), 0);

  // At 50 ms nothing is queued or signalled: the worker's wait ends on its
  // own at the job's time.
  m_clock.advanceMs(1);
  ASSERT_TRUE(waitFor([&] { return waiting->m_runs.load() == 1; }));
  EXPECT_GE(waiting->m_ranAtMs.load(), queuedAt + 50);
}

TEST_F(SchedulerTest, WaitingJobsBecomeReadyInTheOrderOfTheirTimes) {
  settle();
  std::mutex orderMutex;
  std::vector<std::string> order;
  auto record = [&](ProbeJob& job) {
    std::lock_guard<std::mutex> guard(orderMutex);
    order.emplace_back(job.getName().view());
  };
  SmartPointer<ProbeJob> late(new ProbeJob("late", record));
  SmartPointer<ProbeJob> soon(new ProbeJob("soon", record));
  SmartPointer<ProbeJob> again(new ProbeJob("again", [&](ProbeJob& job) {
    record(job);
    // Wants another turn: back to the waiting map with no delay.
    if (job.m_runs.load() == 0) {
      job.setWaitTimeMs(0);
      job.setState(Job::Waiting);
    }
  }));
  late->setWaitTimeMs(30);
  late->setState(Job::Waiting);
  soon->setWaitTimeMs(20);
  soon->setState(Job::Waiting);
  m_scheduler->queueJob(late);
  m_scheduler->queueJob(soon);
  m_scheduler->queueJob(again);
  m_clock.advanceMs(30);
  ASSERT_TRUE(waitFor([&] { return late->m_runs.load() == 1 && again->m_runs.load() == 2; }));
  std::lock_guard<std::mutex> guard(orderMutex);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], "again");
  // The due jobs keep their order: soon before late.
  EXPECT_LT(std::find(order.begin(), order.end(), "soon"), std::find(order.begin(), order.end(), "late"));
}

TEST_F(SchedulerTest, DispatchInsideAJobReportsTheRecursion) {
  SmartPointer<ProbeJob> nested(new ProbeJob("nested", [&](ProbeJob&) { m_scheduler->dispatch(0, false); }));
  m_scheduler->queueJob(nested);
  ASSERT_TRUE(waitFor([&] { return nested->m_runs.load() == 1; }));
  EXPECT_TRUE(m_record.hasFailure("Maximum recursion level is reached"));
  ASSERT_TRUE(waitFor([&] { return m_scheduler->isEmpty(); }));
}

TEST_F(SchedulerTest, DispatchWithoutTimeLimitOrWaitRunsEveryReadyJobAndReportsALongGap) {
  // The test's thread dispatches itself once the worker is stopped.
  bool stopped = false;
  withMovingClock([&] { stopped = m_scheduler->getWorkerThreads()->stop(); });
  ASSERT_TRUE(stopped);

  std::vector<std::string> order;
  auto record = [&](ProbeJob& job) { order.emplace_back(job.getName().view()); };
  SmartPointer<ProbeJob> again(new ProbeJob("again", [&](ProbeJob& job) {
    record(job);
    if (job.m_runs.load() == 0) {
      job.setWaitTimeMs(0);
      job.setState(Job::Waiting);
    }
  }));
  SmartPointer<ProbeJob> a(new ProbeJob("a", record));
  SmartPointer<ProbeJob> b(new ProbeJob("b", record));
  m_scheduler->queueJob(again);
  m_scheduler->queueJob(a);
  m_scheduler->queueJob(b);
  // Returns once nothing is ready, without waiting: the job that went back
  // to the waiting map with no delay comes round again after the others.
  m_scheduler->dispatch(Scheduler::kNoTimeLimit, false);
  EXPECT_EQ(order, (std::vector<std::string>{"again", "a", "b", "again"}));
  EXPECT_EQ(a->m_deadlineSeen.load(), 0u);  // no deadline
  EXPECT_TRUE(m_scheduler->isEmpty());

  // More than 1000 ms between the end of one dispatch and the next start.
  const char* gap = "A long delay has been observed between two calls to Scheduler::dispatch (";
  m_clock.advanceMs(Scheduler::kLongDelayThresholdMs);
  m_scheduler->dispatch(Scheduler::kNoTimeLimit, false);
  EXPECT_EQ(m_record.countLines(gap), 0u);
  m_clock.advanceMs(Scheduler::kLongDelayThresholdMs + 1);
  m_scheduler->dispatch(Scheduler::kNoTimeLimit, false);
  EXPECT_EQ(m_record.countLines(std::string(gap) + "1001 ms)"), 1u);
  EXPECT_EQ(m_record.countLines(gap), 1u);
  EXPECT_TRUE(m_record.failures().empty());
}

TEST_F(SchedulerTest, CancellingTheRunningJobWaitsForItsStepAndItNeverRunsAgain) {
  Gate gate;
  std::atomic<int> sequence{0};
  std::atomic<int> stepEnded{0};
  SmartPointer<ProbeJob> job(new ProbeJob("cancelled", [&](ProbeJob& self) {
    gate.waitOpen();
    self.setWaitTimeMs(0);
    self.setState(Job::Waiting);  // would run again at once
    stepEnded.store(++sequence);
  }));
  m_scheduler->queueJob(job);
  ASSERT_TRUE(waitFor([&] { return gate.isWaiting(); }));

  std::atomic<bool> calling{false};
  std::atomic<int> cancelReturned{0};
  std::atomic<bool> found{false};
  std::thread canceller([&] {
    calling.store(true);
    found.store(m_scheduler->cancelJob(job));
    cancelReturned.store(++sequence);
  });
  ASSERT_TRUE(waitFor([&] { return calling.load(); }));
  for (int i = 0; i < 1000 && cancelReturned.load() == 0; ++i) std::this_thread::yield();
  EXPECT_EQ(cancelReturned.load(), 0);
  gate.open();
  canceller.join();
  EXPECT_TRUE(found.load());
  EXPECT_GT(cancelReturned.load(), stepEnded.load());
  ASSERT_TRUE(waitFor([&] { return m_scheduler->isEmpty(); }));
  EXPECT_EQ(job->m_runs.load(), 1);
  EXPECT_EQ(m_record.countLines("Processing State 'DELETING CANCEL EXTERN'"), 1u);
  // The scheduler let go of it: only the test's reference is left.
  EXPECT_EQ(job->getRefCount(), 1);

  // A job the scheduler does not hold.
  SmartPointer<ProbeJob> unknown(new ProbeJob("unknown"));
  EXPECT_FALSE(m_scheduler->cancelJob(unknown));
}

TEST_F(SchedulerTest, AJobThatCancelsItselfInItsStepIsReleasedOnceAndNotFiledAgain) {
  SmartPointer<ProbeJob> self(new ProbeJob("self", [&](ProbeJob& job) {
    job.setWaitTimeMs(0);
    job.setState(Job::Waiting);
    EXPECT_TRUE(m_scheduler->cancelJob(SmartPointer<Job>(&job)));
  }));
  m_scheduler->queueJob(self);
  ASSERT_TRUE(waitFor([&] { return self->m_runs.load() == 1 && m_scheduler->isEmpty(); }));
  EXPECT_EQ(self->getRefCount(), 1);
  SmartPointer<ProbeJob> after(new ProbeJob("after"));
  m_scheduler->queueJob(after);
  ASSERT_TRUE(waitFor([&] { return after->m_runs.load() == 1; }));
  EXPECT_EQ(self->m_runs.load(), 1);
}

// The waiting job stays until its time (cancel does nothing in the base),
// so shut-down waits for it.
TEST_F(SchedulerTest, ShutdownLogsOneWaitingLinePerHundredMillisecondsUntilTheQueuesAreEmpty) {
  settle();
  SmartPointer<ProbeJob> waiting(new ProbeJob("slow"));
  waiting->setWaitTimeMs(1000);
  waiting->setState(Job::Waiting);
  m_scheduler->queueJob(waiting);
  const uint64_t queuedAt = m_clock.nowMs();
  const uint32_t self = ObjectThreadRoot::getCurrentThreadId();
  m_scheduler->shutdown();

  EXPECT_EQ(waiting->m_runs.load(), 1);
  EXPECT_GE(waiting->m_ranAtMs.load(), queuedAt + 1000);
  EXPECT_EQ(m_record.countLines("Processing State 'CANCELLING (ALL)'"), 1u);
  const size_t lines = m_record.countLines("Scheduler shutdown waiting for queues to empty (");
  EXPECT_GE(lines, 1u);
  // The first look finds the waiting job: waiting/suspended/ready/busy.
  EXPECT_GE(m_record.countLines("Scheduler shutdown waiting for queues to empty (1/0/0/false)"), 1u);
  // Every line is followed by one 100 ms sleep of the shutting-down thread.
  const std::vector<uint32_t> sleeps = m_clock.sleepsOf(self);
  EXPECT_EQ(sleeps.size(), lines);
  for (uint32_t ms : sleeps) EXPECT_EQ(ms, 100u);
  EXPECT_EQ(m_record.countLines("Scheduler shutdown canceled all jobs in "), 1u);

  // No job is taken any more.
  SmartPointer<ProbeJob> late(new ProbeJob("late"));
  m_scheduler->queueJob(late);
  EXPECT_TRUE(m_record.hasFailure("No job shall be queued while uninitializing is started."));
  m_scheduler->cancelJob(late);
}

// A job whose cancel takes it out of the scheduler, as a job that stops an
// outside call does, and with it another job when it is given one.
class SelfRemovingJob : public ProbeJob {
 public:
  SelfRemovingJob(const char* name, Scheduler* scheduler) : ProbeJob(name), m_scheduler(scheduler) {}
  void cancel() override {
    m_cancels.fetch_add(1);
    if (m_other) m_otherFound.store(m_scheduler->cancelJob(m_other));
    m_found.store(m_scheduler->cancelJob(SmartPointer<Job>(this)));
  }
  SmartPointer<Job> m_other;
  std::atomic<int> m_cancels{0};
  std::atomic<bool> m_found{false};
  std::atomic<bool> m_otherFound{false};

 private:
  Scheduler* m_scheduler;
};

TEST_F(SchedulerTest, ShutdownCancelsEachHeldJobOnceWhileCancelsTakeJobsOutAndTheDestructorStopsTheWorker) {
  settle();
  std::vector<SmartPointer<SelfRemovingJob>> jobs;
  for (const char* name : {"first", "second", "third"}) {
    jobs.emplace_back(new SelfRemovingJob(name, m_scheduler.get()));
    jobs.back()->setWaitTimeMs(1000 * jobs.size());
    jobs.back()->setState(Job::Waiting);
    m_scheduler->queueJob(jobs.back());
  }
  // The second one's cancel takes the third out before the walk reaches it.
  jobs[1]->m_other = jobs[2];
  m_scheduler->shutdown();
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(jobs[i]->m_cancels.load(), 1) << i;
    EXPECT_TRUE(jobs[i]->m_found.load()) << i;
  }
  EXPECT_TRUE(jobs[1]->m_otherFound.load());
  EXPECT_EQ(jobs[2]->m_cancels.load(), 0);
  jobs[1]->m_other.reset();
  for (const auto& job : jobs) {
    EXPECT_EQ(job->m_runs.load(), 0);
    EXPECT_EQ(job->getRefCount(), 1);
  }
  EXPECT_EQ(m_record.countLines("Processing State 'CANCELLING (ALL)'"), 2u);
  EXPECT_EQ(m_record.countLines("Processing State 'DELETING CANCEL EXTERN'"), 3u);
  // Empty at the first look: no waiting line, no sleep.
  EXPECT_EQ(m_record.countLines("Scheduler shutdown waiting for queues to empty"), 0u);
  EXPECT_TRUE(m_clock.sleepsOf(ObjectThreadRoot::getCurrentThreadId()).empty());

  const int32_t running = ObjectThreadRoot::getRunningThreadCount();
  withMovingClock([&] { m_scheduler.reset(); });
  EXPECT_EQ(m_record.countLines("Stopping the worker threads"), 1u);
  EXPECT_EQ(ObjectThreadRoot::getRunningThreadCount(), running - 1);
  EXPECT_TRUE(m_record.failures().empty());
}

}  // namespace
}  // namespace qelservices
