// Step jobs and job sequences driven by hand on the manual clock: steps
// chaining within one execution, the long-step warning, waiting for a child
// result or for an HTTP call and its REST error handling, the sequence's
// dump and its cancel without a scheduler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelservices/core/http/httpentity.h"
#include "qelservices/core/tasks/jobsequence.h"
#include "tests/taskstestsupport.h"

namespace qelservices {
namespace {

using JobSequenceTest = testing::TasksTest;

// first takes firstMs and moves on; second takes secondMs, fills the value
// and completes the call; waitForChild waits for a child before second.
class ChainJob : public JobSequence<int32_t> {
 public:
  // The first step is set here because a job that is executed without a step only reports a
  // failure and completes.
  ChainJob(const AsyncResult<int32_t>& result, testing::ManualSteadyClock& clock)
      : JobSequence<int32_t>(result), m_clock(clock) {
    setStep(&ChainJob::first, "ChainJob::first");
  }

  // The step's duration is simulated by moving the manual clock, so nothing sleeps. Without a
  // child the next step is set directly and runs within the same execution; with one, waitAsync
  // decides whether second can follow at once or the job has to go to Waiting.
  void first() {
    m_order.push_back("first");
    m_clock.advanceMs(m_firstMs);
    if (m_child)
      waitAsync(*m_child, &ChainJob::second, "ChainJob::second");
    else
      setStep(&ChainJob::second, "ChainJob::second");
  }
  // The value is written before the result becomes final, so whoever sees success also finds the
  // 7. The result and the job have separate states, so both are set: completing the result tells
  // the caller, and Complete ends the job.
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
  // Not owned: the child has to outlive the job's wait for it. Null makes first go straight on to
  // second.
  const AsyncResultBase* m_child = nullptr;
  std::vector<std::string> m_order;
};

// Runs one execution as the scheduler does.
void runOnce(Job& job) {
  // Neither Waiting nor Initial may go directly to Running, so both pass through Ready first. A
  // job left Waiting by one call can therefore simply be passed in again.
  if (job.getState() == Job::Waiting) job.setState(Job::Ready);
  if (job.getState() == Job::Initial) job.setState(Job::Ready);
  job.setState(Job::Running);
  job.execute();
  job.incrementExecutionCount();
}

// Steps are timed one by one: 5 ms equals the tolerance and passes, 6 ms exceeds it and is
// reported. The total of 11 ms for the execution plays no part.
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
  // The same text without a step name still matches once, so first was not reported.
  EXPECT_EQ(m_record.countLines("A job step took longer"), 1u);
  // Described once before the first step, and after each step.
  EXPECT_EQ(m_record.countLines(">>>> JobSequence [BEGIN] <<<<"), 3u);
  EXPECT_TRUE(m_record.failures().empty());
}

// A step job whose steps never set one.
class StepLessJob : public StepSequenceJob {
 public:
  // Only the name is given and setStep is never called, which leaves the job without anything to
  // execute.
  StepLessJob() : StepSequenceJob("stepless") {}
};

// With no step there is nothing that could move the job out of Running, so the job has to complete
// itself after reporting the failure.
TEST_F(JobSequenceTest, ARunningJobWithoutStepEndsInsteadOfSpinning) {
  SmartPointer<StepLessJob> job(new StepLessJob);
  runOnce(*job);
  EXPECT_EQ(job->getState(), Job::Complete);
  EXPECT_TRUE(m_record.hasFailure("No step to execute"));
}

TEST_F(JobSequenceTest, WaitingForAChildPollsEveryFiftyMillisecondsUntilItIsFinal) {
  AsyncResult<int32_t> result("parent");
  AsyncResultBase child("child");
  // Registering puts the child in progress; the wait therefore cannot pass on its first look.
  child.registerCallContext();
  SmartPointer<ChainJob> job(new ChainJob(result, m_clock));
  job->m_child = &child;
  result.registerCallContext();

  runOnce(*job);
  EXPECT_EQ(job->getState(), Job::Waiting);
  EXPECT_EQ(job->getWaitTimeMs(), 50u);
  // While it waits, the job's current step is the polling step and not second. That is why the
  // next execution polls again without repeating first.
  EXPECT_EQ(std::string(job->getStepName().view()), "JobSequence::waitAsync");
  EXPECT_EQ(result.getChildrenCount(), 1u);
  EXPECT_EQ(result.getState(), AsyncResultBase::CallInProgress);

  runOnce(*job);  // child still running
  EXPECT_EQ(job->getState(), Job::Waiting);
  EXPECT_EQ(job->m_order, (std::vector<std::string>{"first"}));

  // The child ends with error 8 and second runs all the same: waitAsync waits for a final state
  // and leaves judging the outcome to the next step.
  child.setToComplete(ErrorDetails(8, "child failed"));
  runOnce(*job);
  EXPECT_EQ(job->m_order, (std::vector<std::string>{"first", "second"}));
  // The finished child is taken off the parent's list before the parent completes.
  EXPECT_EQ(result.getChildrenCount(), 0u);
  EXPECT_EQ(job->getState(), Job::Complete);
  EXPECT_TRUE(m_record.failures().empty());
}

// A child that is final before the wait costs no polling round: a single execution runs both
// steps, and the child does not stay registered with the parent.
TEST_F(JobSequenceTest, WaitingForAFinalChildMovesOnAtOnce) {
  AsyncResult<int32_t> result("parent");
  AsyncResultBase child("child");
  child.setToComplete(ErrorDetails(0, "ok"));
  SmartPointer<ChainJob> job(new ChainJob(result, m_clock));
  job->m_child = &child;
  runOnce(*job);
  EXPECT_EQ(job->m_order, (std::vector<std::string>{"first", "second"}));
  // The polling step's name is absent from the log, so it never became a step of its own here.
  EXPECT_EQ(m_record.countLines("JobSequence::waitAsync"), 0u);
  EXPECT_EQ(result.getChildrenCount(), 0u);
}

// The sequence's dump wraps the plain job dump and puts the number of children in front of it.
// Nothing runs between the two calls, so the job dump taken for the comparison shows the same
// state.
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
  // startTask ties the job to the result, which gives the getJob check at the end something to
  // observe. The single execution then leaves the job waiting for its child.
  result.startTask(job);
  runOnce(*job);
  ASSERT_EQ(result.getChildrenCount(), 1u);

  // The cancel reaches the children first and then looks for the job in the scheduler. No
  // scheduler knows this job, so after the warning the result itself is brought to CallCancelled
  // and drops its job.
  job->cancel();
  EXPECT_EQ(child.getState(), AsyncResultBase::CallCancelled);
  EXPECT_EQ(m_record.countLines("JobSequence<T>::cancel() after canceling all children cancelled"), 1u);
  EXPECT_EQ(m_record.countLines("[QelServices - Warning| Job]: Job to cancel not found by the scheduler. cancelled"), 1u);
  // The result lets go of the job instead of waiting for it for ever.
  EXPECT_EQ(result.getState(), AsyncResultBase::CallCancelled);
  EXPECT_EQ(result.getJob(), nullptr);

  // A sequence whose call already succeeded is too late to cancel.
  AsyncResult<int32_t> finished("finished");
  // This job has no child, so one execution takes it to success. The cancel that follows only logs
  // and leaves the success in place.
  SmartPointer<ChainJob> done(new ChainJob(finished, m_clock));
  runOnce(*done);
  done->cancel();
  EXPECT_EQ(m_record.countLines("Job is already completed. Too late to cancel! finished"), 1u);
  EXPECT_TRUE(finished.hasSucceeded());
}

// A handler that counts its instances, so that its replacement and its
// release can be seen.
class CountedRestHandler : public RestErrorHandler {
 public:
  // 1024 is the error code the sequence ends with when the answer's body holds no fault document,
  // as the 199 and 300 cases below show. The counter belongs to the test and has to outlive the
  // handler, whose destructor writes to it.
  explicit CountedRestHandler(int* alive) : RestErrorHandler(1024, LogLevel_Error, LogCategory_Job), m_alive(alive) {
    ++*m_alive;
  }
  ~CountedRestHandler() override { --*m_alive; }

 private:
  int* m_alive;
};

// send waits for the HTTP call; read takes the answer's status as value.
// The hooks record what reached them; keepGoing clears the fail-job flag.
class RestCallJob : public JobSequence<int32_t> {
 public:
  // m_call is a copy that shares its outcome with the test's call object. The test can therefore
  // finish the call after the job was built, and the job still sees the status and value.
  RestCallJob(const AsyncResult<int32_t>& result, const AsyncResult<HttpResponse>& call, int* handlersAlive)
      : JobSequence<int32_t>(result), m_call(call), m_handlersAlive(handlersAlive) {
    setStep(&RestCallJob::send, "RestCallJob::send");
  }

  std::vector<std::string> m_order;
  std::vector<std::string> m_hooks;
  ErrorDetails m_hookError;
  RestServerFault m_hookFault;
  // Set by the test before the job runs; it is looked at only when onRestError is called.
  bool m_keepGoing = false;

 protected:
  // Reached when the call itself failed or was cancelled, so that there is no HTTP answer to
  // judge.
  void onError(const String& stepName, const ErrorDetails& error) override {
    m_hooks.push_back("onError " + std::string(stepName.view()));
    m_hookError = error;
  }
  // The fault comes by reference so that the hook can change the outcome: with m_failJob cleared
  // the sequence goes on to read instead of failing. The copy is taken before that, so it keeps
  // the fault as it arrived.
  void onRestError(const String& stepName, RestServerFault& fault) override {
    m_hooks.push_back("onRestError " + std::string(stepName.view()));
    m_hookFault = fault;
    if (m_keepGoing) fault.m_failJob = false;
  }

 private:
  // The handler is handed over by unique_ptr, so from here on the sequence owns it. The request
  // text goes along for the handler's report, and the name of the next step is what the hooks
  // receive.
  void send() {
    m_order.push_back("send");
    waitAsyncRest(m_call, &RestCallJob::read, "RestCallJob::read", "GET https://services.example/v1/things",
                  std::make_unique<CountedRestHandler>(m_handlersAlive));
  }
  // Normally reached with a 2xx status only. When the hook kept a 404 going, the value becomes 404
  // and the call still ends in success.
  void read() {
    m_order.push_back("read");
    *getAsyncResult().getValue() = static_cast<int32_t>(m_call.getValue()->m_statusCode);
    getAsyncResult().setToComplete(ErrorDetails(0, "read"));
    setState(Complete);
  }

  AsyncResult<HttpResponse> m_call;
  int* m_handlersAlive;
};

// Wraps the text in a binary entity, which the returned response holds through its entity pointer.
HttpResponse restCallAnswer(uint32_t status, const char* body) {
  HttpResponse response;
  response.m_statusCode = status;
  response.m_body = HttpEntityPtr(new HttpBinaryEntity(String(body)));
  return response;
}

// Runs each outcome twice, once with the call final before the wait begins and once with it
// finishing after two polls. Both routes must give the same steps, hooks, error code and handler
// lifetime.
TEST_F(JobSequenceTest, WaitingForAnHttpCallLetsOnlyA2xxAnswerReachTheNextStep) {
  // The service's own errorCode is 9, while the sequence is expected to end with 95: the handler
  // maps the fault and does not pass the number through.
  const std::string notFoundDoc =
      R"({"errorCode":9,"httpCode":404,"message":"no such thing","errorContext":"Things","moreInfo":"",)"
      R"("transactionId":"t","transactionTime":"2026-12-14T10:00:00Z"})";
  struct Case {
    const char* what;
    uint32_t status;           // of a call that succeeded
    ErrorDetails callError;    // code 0: the call succeeded
    bool cancelCall;
    bool keepGoing;
    const char* hook;          // "" when no hook runs
    int32_t resultCode;        // the sequence's error code at the end
  };
  // 199 and 300 sit just outside the accepted range on either side. Their body is no fault
  // document, so they end with the handler's 1024. Failed and cancelled calls go to onError and
  // keep the call's own code.
  const Case cases[] = {
      {"200", 200, ErrorDetails(0, "ok"), false, false, "", 0},
      {"204", 204, ErrorDetails(0, "ok"), false, false, "", 0},
      {"404 mapped by the handler", 404, ErrorDetails(0, "ok"), false, false, "onRestError RestCallJob::read", 95},
      {"199", 199, ErrorDetails(0, "ok"), false, false, "onRestError RestCallJob::read", 1024},
      {"300", 300, ErrorDetails(0, "ok"), false, false, "onRestError RestCallJob::read", 1024},
      {"404 kept going by the hook", 404, ErrorDetails(0, "ok"), false, true, "onRestError RestCallJob::read", 0},
      {"transfer failed", 0, ErrorDetails(82, "transfer failed"), false, false, "onError RestCallJob::read", 82},
      {"call cancelled", 0, ErrorDetails(), true, false, "onError RestCallJob::read", 0xFFFE},
  };
  for (const bool finalBeforeWait : {true, false}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (finalBeforeWait ? " (final at once)" : " (polled)");
      int handlersAlive = 0;
      AsyncResult<int32_t> result("restcall");
      result.registerCallContext();
      AsyncResult<HttpResponse> call("http");
      call.registerCallContext();
      SmartPointer<RestCallJob> job(new RestCallJob(result, call, &handlersAlive));
      job->m_keepGoing = c.keepGoing;
      // The answer is stored before the call becomes final, because the job may read it as soon as
      // it sees the final state. Only a 404 carries the fault document; other statuses get a body
      // that is not JSON.
      const auto finishCall = [&] {
        *call.getValue() = restCallAnswer(c.status, c.status == 404 ? notFoundDoc.c_str() : "<html/>");
        if (c.cancelCall)
          call.cancel();
        else
          call.setToComplete(c.callError);
      };
      if (finalBeforeWait) {
        finishCall();
      } else {
        // The first execution runs send and starts waiting, the second finds the call still open,
        // and the shared one after this branch finds it final.
        runOnce(*job);
        EXPECT_EQ(job->getState(), Job::Waiting) << what;
        EXPECT_EQ(job->getWaitTimeMs(), 50u) << what;
        EXPECT_EQ(std::string(job->getStepName().view()), "JobSequence::waitAsyncRest") << what;
        EXPECT_EQ(result.getChildrenCount(), 1u) << what;
        runOnce(*job);  // still running: polls again
        EXPECT_EQ(job->getState(), Job::Waiting) << what;
        finishCall();
      }
      runOnce(*job);

      EXPECT_EQ(job->getState(), Job::Complete) << what;
      EXPECT_EQ(result.getChildrenCount(), 0u) << what;
      EXPECT_EQ(result.getError().m_code, c.resultCode) << what;
      // A final code of 0 means that read completed the result, since read is the only step here
      // that sets success.
      const bool reachesRead = c.resultCode == 0;
      const std::vector<std::string> order =
          reachesRead ? std::vector<std::string>{"send", "read"} : std::vector<std::string>{"send"};
      EXPECT_EQ(job->m_order, order) << what;
      if (reachesRead) {
        EXPECT_EQ(*result.getValue(), static_cast<int32_t>(c.status)) << what;
      }
      const std::vector<std::string> hooks = *c.hook ? std::vector<std::string>{c.hook} : std::vector<std::string>{};
      EXPECT_EQ(job->m_hooks, hooks) << what;
      // rfind with position 0 tests for a prefix, so the step name after the hook's name does not
      // matter.
      if (std::string(c.hook).rfind("onRestError", 0) == 0) {
        // The kept-going 404 ends with result code 0, yet the fault the hook saw still carried the
        // mapped 95.
        EXPECT_EQ(job->m_hookFault.m_errorCode, c.keepGoing ? 95 : c.resultCode) << what;
        EXPECT_EQ(job->m_hookFault.m_httpCode, c.status) << what;
        if (!c.keepGoing) {
          EXPECT_EQ(result.getError().m_message.view(), job->m_hookFault.m_errorMessage.view()) << what;
        }
      }
      if (std::string(c.hook).rfind("onError", 0) == 0) {
        EXPECT_EQ(job->m_hookError.m_code, c.resultCode) << what;
        EXPECT_EQ(result.getError().m_message.view(), job->m_hookError.m_message.view()) << what;
      }
      EXPECT_EQ(handlersAlive, 1) << what << ": the sequence keeps its one handler";
      // The result was registered without startTask and holds no job, so this pointer is the last
      // reference and clearing it destroys the sequence with its handler.
      job = nullptr;
      EXPECT_EQ(handlersAlive, 0) << what << ": and releases it with itself";
    }
  }
  // The handler's report names the waiting step and carries the request.
  EXPECT_GE(m_record.countLines("REST CALL FAILURE [BEGIN]"), 1u);
  EXPECT_GE(m_record.countLines("GET https://services.example/v1/things"), 1u);
  EXPECT_GE(m_record.countLines("RestCallJob has failed with error: "), 1u);
  EXPECT_TRUE(m_record.failures().empty());
}

}  // namespace
}  // namespace qelservices
