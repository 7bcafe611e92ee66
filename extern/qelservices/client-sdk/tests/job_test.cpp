// Job states and their transitions, the scheduler's event handler, the
// single-thread call policy on one thread, and spin waits on a manual clock.
#include <gtest/gtest.h>

#include <vector>

#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/tasks/job.h"
#include "qelservices/core/tasks/schedulereventhandler.h"
#include "qelservices/core/tasks/singlethreadcallpolicy.h"
#include "qelservices/core/tasks/spintest.h"
#include "qelservices/services/http/jobhttprequest.h"
#include "tests/taskstestsupport.h"

namespace qelservices {
namespace {

using testing::ProbeJob;
using JobTest = testing::TasksTest;

TEST_F(JobTest, TransitionsFollowTheStateTableAndIllegalOnesAreStoredAllTheSame) {
  struct Case {
    Job::State from;
    Job::State to;
    bool legal;
  } cases[] = {
      {Job::Initial, Job::Ready, true},     {Job::Initial, Job::Waiting, true},
      {Job::Initial, Job::Running, false},  {Job::Waiting, Job::Waiting, true},
      {Job::Waiting, Job::Running, false},  {Job::Ready, Job::Complete, true},
      {Job::Ready, Job::Running, true},     {Job::Running, Job::Ready, false},
      {Job::Running, Job::Waiting, true},   {Job::Running, Job::Complete, true},
      {Job::Complete, Job::Ready, false},   {Job::Complete, Job::Complete, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Job::isLegalTransition(c.from, c.to), c.legal) << c.from << " -> " << c.to;
  }
  // Ready -> Complete: a job may complete without running.
  SmartPointer<Job> job(new ProbeJob("probe"));
  job->setState(Job::Ready);
  job->setState(Job::Complete);
  EXPECT_EQ(job->getState(), Job::Complete);
  EXPECT_TRUE(m_record.failures().empty());
  EXPECT_EQ(m_record.countLines("Transitioning to Complete: "), 1u);

  // Running -> Ready is refused, logged, reported and stored anyway.
  SmartPointer<Job> running(new ProbeJob("running"));
  running->setState(Job::Ready);
  running->setState(Job::Running);
  running->setState(Job::Ready);
  EXPECT_EQ(running->getState(), Job::Ready);
  EXPECT_EQ(m_record.countLines("Illegal transition from Running to Ready"), 1u);
  EXPECT_TRUE(m_record.hasFailure("Illegal job state transition"));
}

// Cancelling a request (its owner shutting down mid-call) completes it
// from whichever state it is in, through the legal steps only.
TEST_F(JobTest, ACancelledHttpRequestCompletesFromEveryStateWithoutAnIllegalStep) {
  const struct {
    Job::State state;
    std::vector<Job::State> path;
  } cases[] = {
      {Job::Initial, {}},
      {Job::Waiting, {Job::Waiting}},
      {Job::Ready, {Job::Ready}},
      {Job::Running, {Job::Ready, Job::Running}},
  };
  for (const auto& c : cases) {
    SmartPointer<JobHttpRequest> job(
        new JobHttpRequest(HttpResponseResult(), HttpRequest(), SmartPointer<HttpTrafficStatistics>()));
    for (Job::State step : c.path) job->setState(step);
    ASSERT_EQ(job->getState(), c.state);
    job->cancel();
    EXPECT_EQ(job->getState(), Job::Complete) << Job::getStateName(c.state);
  }
  EXPECT_EQ(m_record.countLines("Illegal transition"), 0u);
  EXPECT_TRUE(m_record.failures().empty());
}

TEST_F(JobTest, StateNamesAndTheUnknownState) {
  const char* names[] = {"Initial", "Waiting", "Ready", "Running", "Complete"};
  for (int32_t s = 0; s < 5; ++s) EXPECT_STREQ(Job::getStateName(s), names[s]);
  EXPECT_TRUE(m_record.failures().empty());
  EXPECT_STREQ(Job::getStateName(7), "Unknown");
  EXPECT_TRUE(m_record.hasFailure("Invalid job state"));
}

TEST_F(JobTest, DumpNamesStateAndExecutionCount) {
  SmartPointer<ProbeJob> job(new ProbeJob("dumped"));
  job->incrementExecutionCount();
  job->incrementExecutionCount();
  EXPECT_EQ(std::string(job->getDump().view()),
            "\n>>>> Job [BEGIN] <<<<\n\n---- State [BEGIN] ----\nInitial\n---- State [END] ----\n"
            "\n---- Execution Count [BEGIN] ----\n2\n---- Execution Count [END] ----\n\n>>>> Job [END] <<<<\n");
}

TEST_F(JobTest, EventHandlerOfOneSlotWakesOnceForASetBeforeTheWait) {
  SchedulerEventHandler handler(1);
  SchedulerEvent* event = handler.createEvent(0, 0);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(handler.indexOf(event), 0);
  EXPECT_EQ(event->getEventHandler(), &handler);

  // Nothing set: a wait of 0 times out at once.
  SchedulerEvent* woken = nullptr;
  EXPECT_FALSE(handler.waitForEvents(0, &woken));
  EXPECT_EQ(woken, nullptr);

  // Set before the worker waits: the wait returns at once with the event,
  // and the event is reset.
  handler.setEvent(event);
  EXPECT_TRUE(handler.waitForEvents(10000, &woken));
  EXPECT_EQ(woken, event);
  EXPECT_FALSE(handler.waitForEvents(0, &woken));

  // A reset clears a set that nobody waited for.
  handler.setEvent(event);
  handler.resetEvent(event);
  EXPECT_FALSE(handler.waitForEvents(0, &woken));
  EXPECT_TRUE(m_record.failures().empty());

  // The table never grows past its size; another handler's event is refused.
  EXPECT_EQ(handler.createEvent(1, 2), nullptr);
  EXPECT_TRUE(m_record.hasFailure("The maximum count of events reached"));
  SchedulerEventHandler other(1);
  SchedulerEvent* foreign = other.createEvent(0, 0);
  handler.setEvent(foreign);
  EXPECT_TRUE(m_record.hasFailure("The given event is not owned by this eventHandler"));
  EXPECT_FALSE(other.waitForEvents(0, &woken));

  // A released slot is free again and a set on it is forgotten.
  handler.releaseEvent(event);
  EXPECT_EQ(handler.getEventsCount(), 0);
  SchedulerEvent* again = handler.createEvent(3, 4);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->getValue1(), 3u);
  EXPECT_EQ(handler.indexOf(again), 0);
}

TEST_F(JobTest, CallPolicyReportsRecursionPastItsLimitAndFreesBetweenCalls) {
  SingleThreadCallPolicy policy(1, 0);
  policy.enter();
  EXPECT_EQ(policy.getCurrentThread(), ObjectThreadRoot::getCurrentThreadId());
  EXPECT_TRUE(m_record.failures().empty());
  policy.enter();
  EXPECT_TRUE(m_record.hasFailure("Maximum recursion level is reached"));
  policy.leave();
  policy.leave();
  EXPECT_EQ(policy.getCurrentRecursionLevel(), 0u);
  EXPECT_EQ(policy.getCurrentThread(), 0u);
  // A leave with nothing entered is reported and changes nothing.
  policy.leave();
  EXPECT_TRUE(m_record.hasFailure("Invalid state"));
  EXPECT_EQ(policy.getCurrentRecursionLevel(), 0u);

  // Bound to a thread, the policy refuses any other.
  SingleThreadCallPolicy bound(0, ObjectThreadRoot::getCurrentThreadId() + 1);
  bound.enter();
  EXPECT_EQ(m_record.failures().back().first,
            "m_validThread == 0 || ObjectThreadRoot::getCurrentThreadId() == m_validThread");
  bound.leave();
}

TEST_F(JobTest, SpinWaitReportsProgressAndItsTimeOutByConsequence) {
  // Progress every 1000 ms of sleeping 10 ms; after 30000 ms the time-out is
  // an error and the wait goes on.
  SpinTest spin(SpinTest::Timeout_Error, 30000, 10, 1000);
  int looks = 0;
  while (spin.spin("!ready") && !spin.hasTimedOut()) ++looks;
  EXPECT_EQ(looks, 3000);
  EXPECT_EQ(spin.getElapsedMs(), 30010u);
  EXPECT_EQ(m_record.countLines("SpinLocking "), 30u);
  EXPECT_EQ(m_record.countLines("SpinLocking 1000/30000 at <"), 1u);
  EXPECT_EQ(m_record.countLines("Timeout occurred waiting to satisfy !ready, at <"), 1u);
  EXPECT_TRUE(m_record.hasFailure("Spinlock condition not satisfied."));

  // Consequence 1 stops the wait at the time-out.
  SpinTest stopping(SpinTest::Timeout_Stop, 50, 20, 0);
  int tries = 0;
  while (stopping.spin("!done")) ++tries;
  EXPECT_EQ(tries, 2);
  EXPECT_TRUE(stopping.hasTimedOut());

  // A clock that goes back counts as no time spent.
  SpinTest shifted(SpinTest::Timeout_Stop, 50, 0, 0);
  m_clock.setMs(m_clock.nowMs() - 5000);
  EXPECT_TRUE(shifted.spin("!shifted"));
  EXPECT_EQ(shifted.getElapsedMs(), 0u);
  EXPECT_EQ(m_record.countLines("Time shifting detected. Spin duration set to 0."), 1u);
}

}  // namespace
}  // namespace qelservices
