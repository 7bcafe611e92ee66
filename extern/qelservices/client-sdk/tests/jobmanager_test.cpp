// The job manager: refusing a call while every slot is busy, taking one
// again once a call is final, and cancelling running calls when it goes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "qelservices/core/tasks/jobmanager.h"
#include "tests/taskstestsupport.h"

namespace qelservices {
namespace {

using JobManagerTest = testing::TasksTest;
using testing::CancelCountingJob;

// Runs a one-slot manager through three ways for a call to become final: success, failure and
// cancel. Each round gets a fresh manager, starts one call, has a second refused, finishes the
// first and then expects a third to be accepted.
TEST_F(JobManagerTest, AFullManagerRefusesWithEightUntilTheRunningCallIsFinal) {
  const std::function<void(AsyncResultBase&)> finishers[] = {
      [](AsyncResultBase& r) { r.setToComplete(ErrorDetails(0, "ok")); },
      [](AsyncResultBase& r) { r.setToComplete(ErrorDetails(8, "failed")); },
      [](AsyncResultBase& r) { r.cancel(); },
  };
  for (const auto& finish : finishers) {
    JobManager manager(1);
    AsyncResultBase first("first");
    SmartPointer<CancelCountingJob> firstJob(new CancelCountingJob("firstJob"));
    startAsyncJob(manager, first, firstJob);
    ASSERT_EQ(first.getState(), AsyncResultBase::CallInProgress);
    EXPECT_EQ(first.getJob().get(), firstJob.get());

    // The refusal is delivered through the second call's own result, which goes to CallFailure
    // with code 8 and a context. The count of 1 further down is this test's own pointer, so
    // neither the manager nor the result still holds the job.
    AsyncResultBase second("second");
    SmartPointer<CancelCountingJob> secondJob(new CancelCountingJob("secondJob"));
    startAsyncJob(manager, second, secondJob);
    EXPECT_EQ(second.getState(), AsyncResultBase::CallFailure);
    const ErrorDetails error = second.getError();
    EXPECT_EQ(error.m_code, 8);
    EXPECT_EQ(std::string(error.m_message.view()), "Couldn't queue a new job.");
    EXPECT_FALSE(error.m_context.isEmpty());
    EXPECT_EQ(second.getJob(), nullptr);
    EXPECT_EQ(secondJob->getRefCount(), 1) << "the refused job is not kept";

    finish(first);
    AsyncResultBase third("third");
    startAsyncJob(manager, third, SmartPointer<Job>(new CancelCountingJob("thirdJob")));
    EXPECT_EQ(third.getState(), AsyncResultBase::CallInProgress);
    // A call still running when the manager leaves scope would be cancelled with a warning, so the
    // third is finished first.
    third.setToComplete(ErrorDetails(0, "ok"));
  }
  // One refusal per finisher gives three lines; the first and third calls add none.
  EXPECT_EQ(m_record.countLines("[QelServices - Error| Job]: qelservices::JobManager::queue Starting a new async call "
                                "not allowed. The maximum number of jobs processing in parallel has been reached. "
                                "Max capacity: 1"),
            3u);
  EXPECT_TRUE(m_record.failures().empty());
}

TEST_F(JobManagerTest, SlotsTakeTheFirstFreeOneAndAvailableResultsCountAsFree) {
  JobManager manager(2);
  EXPECT_EQ(manager.getCapacity(), 2);
  // queue alone does not start the call: the slot's result stays Available
  // and the next call takes the same slot.
  AsyncResultBase a("a");
  AsyncResultBase b("b");
  EXPECT_EQ(manager.queue(a), 0);
  // One reference is the local variable's, the other the slot's.
  EXPECT_EQ(a.getRefCount(), 2);
  EXPECT_EQ(manager.queue(b), 0);
  EXPECT_EQ(a.getRefCount(), 1) << "b took a's slot";
  // Registering takes b out of Available, so its slot now counts as busy and c has to take the
  // second one.
  b.registerCallContext();
  AsyncResultBase c("c");
  EXPECT_EQ(manager.queue(c), 0);
  c.registerCallContext();
  // b and c now hold both slots, so the queue reports full instead of replacing one of them.
  EXPECT_EQ(manager.queue(AsyncResultBase("d")), JobManager::kQueueFull);
  b.cancel();
  c.cancel();
}

TEST_F(JobManagerTest, DestroyingTheManagerCancelsEachRunningCallWithOneWarning) {
  auto manager = std::make_unique<JobManager>(3);
  AsyncResultBase running("running");
  AsyncResultBase delayed("delayed");
  AsyncResultBase done("done");
  SmartPointer<CancelCountingJob> runningJob(new CancelCountingJob("runningJob"));
  SmartPointer<CancelCountingJob> delayedJob(new CancelCountingJob("delayedJob"));
  SmartPointer<CancelCountingJob> doneJob(new CancelCountingJob("doneJob"));
  startAsyncJob(*manager, running, runningJob);
  startAsyncJob(*manager, delayed, delayedJob);
  startAsyncJob(*manager, done, doneJob);
  // The flag is set after the start and shows as CallIsDelayed in the warning below. A delayed
  // call still counts as running when the manager goes.
  delayed.setDelayed(true);
  done.setToComplete(ErrorDetails(0, "ok"));

  // The results and jobs are held by the test as well, so their states and cancel counts can be
  // read after the manager is gone.
  manager.reset();
  EXPECT_EQ(running.getState(), AsyncResultBase::CallCancelled);
  EXPECT_EQ(delayed.getState(), AsyncResultBase::CallCancelled);
  EXPECT_EQ(done.getState(), AsyncResultBase::CallSuccess);
  EXPECT_EQ(runningJob->m_cancels.load(), 1);
  EXPECT_EQ(delayedJob->m_cancels.load(), 1);
  EXPECT_EQ(doneJob->m_cancels.load(), 0);
  EXPECT_EQ(m_record.countLines("[QelServices - Warning| Job]: qelservices::JobManager::~JobManager Canceling a job in "
                                "progress: Async Result: 'running' (CallInProgress)"),
            1u);
  EXPECT_EQ(m_record.countLines("Canceling a job in progress: Async Result: 'delayed' (CallIsDelayed)"), 1u);
  // The shorter text matches the warnings for running and delayed together, which shows that the
  // finished call got none.
  EXPECT_EQ(m_record.countLines("Canceling a job in progress"), 2u);
}

}  // namespace
}  // namespace qelservices
