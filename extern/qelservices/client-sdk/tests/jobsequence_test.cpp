// Step jobs and job sequences driven by hand on the manual clock: steps
// chaining within one execution, the long-step warning, waiting for a child
// result, the sequence's dump and its cancel without a scheduler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelservices/core/tasks/jobsequence.h"
#include "tests/taskstestsupport.h"

namespace qelservices {
namespace {

using JobSequenceTest = testing::TasksTest;

// first takes firstMs and moves on; second takes secondMs, fills the value
// and completes the call; waitForChild waits for a child before second.
class ChainJob : public JobSequence<int32_t> {
 public:
  ChainJob(const AsyncResult<int32_t>& result, testing::ManualSteadyClock& clock)
      : JobSequence<int32_t>(result), m_clock(clock) {
    setStep(&ChainJob::first, "ChainJob::first");
  }

  void first() {
    m_order.push_back("first");
    m_clock.advanceMs(m_firstMs);
    if (m_child)
      waitAsync(*m_child, &ChainJob::second, "ChainJob::second");
    else
      setStep(&ChainJob::second, "ChainJob::second");
  }
  void second() {
    m_order.push_back("second");
    m_clock.advanceMs(m_secondMs);
    *getAsyncResult().getValue() = 7;
    getAsyncResult().setToComplete(ErrorDetails(0, "done"));
    setState(Complete);
  }

  testing::ManualSteadyClock& m_clock;
  uint64_t m_firstMs = 0;
  uint64_t m_secondMs = 0;
  const AsyncResultBase* m_child = nullptr;
  std::vector<std::string> m_order;
};

// Runs one execution as the scheduler does.
void runOnce(Job& job) {
  if (job.getState() == Job::Waiting) job.setState(Job::Ready);
  if (job.getState() == Job::Initial) job.setState(Job::Ready);
  job.setState(Job::Running);
  job.execute();
  job.incrementExecutionCount();
}

TEST_F(JobSequenceTest, StepsChainWithinOneExecutionAndASixMillisecondStepIsReported) {
  AsyncResult<int32_t> result("chain");
  SmartPointer<ChainJob> job(new ChainJob(result, m_clock));
  EXPECT_EQ(std::string(job->getName().view()), "chain");
  job->m_firstMs = 5;  // at the tolerance: not reported
  job->m_secondMs = 6;
  runOnce(*job);
  EXPECT_EQ(job->m_order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(job->getState(), Job::Complete);
  EXPECT_TRUE(result.hasSucceeded());
  EXPECT_EQ(*result.getValue(), 7);
  EXPECT_EQ(m_record.countLines("[QelServices - Warning| Job]: A job step took longer than tolerate value (5 ms.). "
                                "ChainJob::second took 6 ms."),
            1u);
  EXPECT_EQ(m_record.countLines("A job step took longer"), 1u);
  // Described once before the first step, and after each step.
  EXPECT_EQ(m_record.countLines(">>>> JobSequence [BEGIN] <<<<"), 3u);
  EXPECT_TRUE(m_record.failures().empty());
}

// A step job whose steps never set one.
class StepLessJob : public StepSequenceJob {
 public:
  StepLessJob() : StepSequenceJob("stepless") {}
};

TEST_F(JobSequenceTest, ARunningJobWithoutStepEndsInsteadOfSpinning) {
  SmartPointer<StepLessJob> job(new StepLessJob);
  runOnce(*job);
  EXPECT_EQ(job->getState(), Job::Complete);
  EXPECT_TRUE(m_record.hasFailure("No step to execute"));
}

TEST_F(JobSequenceTest, WaitingForAChildPollsEveryFiftyMillisecondsUntilItIsFinal) {
  AsyncResult<int32_t> result("parent");
  AsyncResultBase child("child");
  child.registerCallContext();
  SmartPointer<ChainJob> job(new ChainJob(result, m_clock));
  job->m_child = &child;
  result.registerCallContext();

  runOnce(*job);
  EXPECT_EQ(job->getState(), Job::Waiting);
  EXPECT_EQ(job->getWaitTimeMs(), 50u);
  EXPECT_EQ(std::string(job->getStepName().view()), "JobSequence::waitAsync");
  EXPECT_EQ(result.getChildrenCount(), 1u);
  EXPECT_EQ(result.getState(), AsyncResultBase::CallInProgress);

  runOnce(*job);  // child still running
  EXPECT_EQ(job->getState(), Job::Waiting);
  EXPECT_EQ(job->m_order, (std::vector<std::string>{"first"}));

  child.setToComplete(ErrorDetails(8, "child failed"));
  runOnce(*job);
  EXPECT_EQ(job->m_order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(result.getChildrenCount(), 0u);
  EXPECT_EQ(job->getState(), Job::Complete);
  EXPECT_TRUE(m_record.failures().empty());
}

TEST_F(JobSequenceTest, WaitingForAFinalChildMovesOnAtOnce) {
  AsyncResult<int32_t> result("parent");
  AsyncResultBase child("child");
  child.setToComplete(ErrorDetails(0, "ok"));
  SmartPointer<ChainJob> job(new ChainJob(result, m_clock));
  job->m_child = &child;
  runOnce(*job);
  EXPECT_EQ(job->m_order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(m_record.countLines("JobSequence::waitAsync"), 0u);
  EXPECT_EQ(result.getChildrenCount(), 0u);
}

TEST_F(JobSequenceTest, DumpCountsTheChildrenAroundTheJobDump) {
  AsyncResult<int32_t> result("dumped");
  SmartPointer<ChainJob> job(new ChainJob(result, m_clock));
  EXPECT_EQ(std::string(job->getSequenceDump().view()),
            "\n>>>> JobSequence [BEGIN] <<<<\n\n---- ChildrenAsyncCount [BEGIN] ----\n0\n---- ChildrenAsyncCount [END] "
            "----\n" +
                std::string(job->getDump().view()) + "\n>>>> JobSequence [END] <<<<\n\n");
}

TEST_F(JobSequenceTest, CancelWithoutSchedulerCancelsChildrenAndEndsTheRunningResult) {
  AsyncResult<int32_t> result("cancelled");
  AsyncResultBase child("child");
  child.registerCallContext();
  SmartPointer<ChainJob> job(new ChainJob(result, m_clock));
  job->m_child = &child;
  result.startTask(job);
  runOnce(*job);
  ASSERT_EQ(result.getChildrenCount(), 1u);

  job->cancel();
  EXPECT_EQ(child.getState(), AsyncResultBase::CallCancelled);
  EXPECT_EQ(m_record.countLines("JobSequence<T>::cancel() after canceling all children cancelled"), 1u);
  EXPECT_EQ(m_record.countLines("[QelServices - Warning| Job]: Job to cancel not found by the scheduler. cancelled"), 1u);
  // The result lets go of the job instead of waiting for it for ever.
  EXPECT_EQ(result.getState(), AsyncResultBase::CallCancelled);
  EXPECT_EQ(result.getJob(), nullptr);

  // A sequence whose call already succeeded is too late to cancel.
  AsyncResult<int32_t> finished("finished");
  SmartPointer<ChainJob> done(new ChainJob(finished, m_clock));
  runOnce(*done);
  done->cancel();
  EXPECT_EQ(m_record.countLines("Job is already completed. Too late to cancel! finished"), 1u);
  EXPECT_TRUE(finished.hasSucceeded());
}

}  // namespace
}  // namespace qelservices
