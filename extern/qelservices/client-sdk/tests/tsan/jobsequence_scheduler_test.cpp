// Job sequences on the scheduler's worker: a started call runs and
// completes its result; cancelling the result of a sequence that waits for
// a child cancels the child and takes the job out; cancelling every job of
// the scheduler ends the results still running.
#include <gtest/gtest.h>

#include <atomic>

#include "qelservices/core/helpers/liveclient.h"
#include "qelservices/core/tasks/jobsequence.h"
#include "qelservices/core/tasks/workerthreads.h"
#include "tests/tsan/schedulertestsupport.h"

namespace qelservices {
namespace {

using testing::waitFor;

// Fills the value and succeeds, at once or once the child is final.
class FetchJob : public JobSequence<int32_t> {
 public:
  FetchJob(const AsyncResult<int32_t>& result, const AsyncResultBase* child, std::atomic<bool>* destroyed)
      : JobSequence<int32_t>(result), m_child(child), m_destroyed(destroyed) {
    setStep(&FetchJob::start, "FetchJob::start");
  }

  std::atomic<uint32_t> m_threadId{0};

 protected:
  ~FetchJob() override { m_destroyed->store(true); }

 private:
  void start() {
    m_threadId.store(ObjectThreadRoot::getCurrentThreadId());
    if (m_child)
      waitAsync(*m_child, &FetchJob::finish, "FetchJob::finish");
    else
      setStep(&FetchJob::finish, "FetchJob::finish");
  }
  void finish() {
    *getAsyncResult().getValue() = 11;
    getAsyncResult().setToComplete(ErrorDetails(0, "fetched"));
    setState(Complete);
  }

  const AsyncResultBase* m_child;
  std::atomic<bool>* m_destroyed;
};

class JobSequenceSchedulerTest : public testing::SchedulerTest {
 protected:
  // The scheduler stays attached while the fixture shuts it down, so the
  // cancels of its shut-down reach it; detaching the client forgets it.
  void SetUp() override {
    SchedulerTest::SetUp();
    liveclient::attachScheduler(m_scheduler.get());
  }

  // Starts a sequence that waits for child and returns once it does.
  SmartPointer<FetchJob> startWaiting(AsyncResult<int32_t>& result, AsyncResultBase& child,
                                      std::atomic<bool>& destroyed) {
    child.registerCallContext();
    SmartPointer<FetchJob> job(new FetchJob(result, &child, &destroyed));
    result.startTask(job);
    // The worker files the waiting job before it lets go of the execution
    // lock, which every cancel takes.
    EXPECT_TRUE(waitFor([&] { return m_record.countLines("PROCESSING & QUEUING (back/NOT COMPLETE)") == 1; }));
    EXPECT_EQ(result.getChildrenCount(), 1u);
    return job;
  }
};

TEST_F(JobSequenceSchedulerTest, AStartedCallRunsOnTheWorkerAndItsValueIsSeenOnceItSucceeded) {
  std::atomic<bool> destroyed{false};
  AsyncResult<int32_t> result("fetch");
  {
    SmartPointer<FetchJob> job(new FetchJob(result, nullptr, &destroyed));
    result.startTask(job);
    ASSERT_TRUE(waitFor([&] { return result.isComplete(); }));
    EXPECT_EQ(job->m_threadId.load(), m_scheduler->getWorkerThreads()->getThreadId(0));
  }
  EXPECT_TRUE(result.hasSucceeded());
  EXPECT_EQ(*result.getValue(), 11);
  // The scheduler drops its reference once it has processed the job.
  ASSERT_TRUE(waitFor([&] { return destroyed.load(); }));
  for (const auto& failure : m_record.failures()) ADD_FAILURE() << failure.first << ": " << failure.second;
}

TEST_F(JobSequenceSchedulerTest, AWaitingSequenceContinuesOnceItsChildIsFinal) {
  settle();
  std::atomic<bool> destroyed{false};
  AsyncResult<int32_t> result("parent");
  AsyncResultBase child("child");
  startWaiting(result, child, destroyed);
  child.setToComplete(ErrorDetails(0, "ok"));
  // The poll comes round once the clock has passed the job's wait.
  ASSERT_TRUE(waitFor([&] {
    m_clock.advanceMs(1);
    return result.isComplete();
  }));
  EXPECT_TRUE(result.hasSucceeded());
  EXPECT_EQ(result.getChildrenCount(), 0u);
  ASSERT_TRUE(waitFor([&] { return destroyed.load(); }));
}

TEST_F(JobSequenceSchedulerTest, CancellingTheResultCancelsTheChildAndTakesTheJobOut) {
  std::atomic<bool> destroyed{false};
  AsyncResult<int32_t> result("parent");
  AsyncResultBase child("child");
  {
    SmartPointer<FetchJob> job = startWaiting(result, child, destroyed);
    result.cancel();
    EXPECT_EQ(result.getState(), AsyncResultBase::CallCancelled);
    EXPECT_EQ(child.getState(), AsyncResultBase::CallCancelled);
    EXPECT_TRUE(m_scheduler->isEmpty());
    EXPECT_EQ(m_record.countLines("Processing State 'DELETING CANCEL EXTERN'"), 1u);
    EXPECT_EQ(m_record.countLines("Job to cancel not found by the scheduler."), 0u);
    EXPECT_EQ(job->getRefCount(), 1) << "only the test still holds the job";
  }
  EXPECT_TRUE(destroyed.load());
}

TEST_F(JobSequenceSchedulerTest, CancellingEveryJobEndsTheResultsThatStillRun) {
  std::atomic<bool> destroyed{false};
  AsyncResult<int32_t> result("parent");
  AsyncResultBase child("child");
  {
    SmartPointer<FetchJob> job = startWaiting(result, child, destroyed);
    m_scheduler->cancelAllJobs();
    EXPECT_TRUE(m_scheduler->isEmpty());
    EXPECT_EQ(child.getState(), AsyncResultBase::CallCancelled);
    // Without this the result would stay running for ever, holding the job
    // that holds it.
    EXPECT_EQ(result.getState(), AsyncResultBase::CallCancelled);
    EXPECT_EQ(result.getError().m_code, 0xFFFE);
    EXPECT_EQ(job->getRefCount(), 1);
  }
  EXPECT_TRUE(destroyed.load());
}

}  // namespace
}  // namespace qelservices
