// The wait on a client result: no sleep for a finished result, the quit
// request looked at only after a sleep, and waits that outlast a quit when
// the caller does not give up on it. A counting clock stands in for time.
#include <gtest/gtest.h>

#include "kernel/app/quitflag.h"
#include "online/waitforasyncresult.h"
#include "qelservices/core/tasks/asyncresult.h"

namespace {

using qelservices::AsyncResultBase;
using qelservices::ErrorDetails;

// Counts sleeps; completes the result with the given code at the chosen
// sleep (0: never).
class StepClock final : public tarskutils::AsyncWaitClock {
 public:
  StepClock(AsyncResultBase& result, uint32_t finishAt, int32_t code)
      : m_Result(result), mu32_FinishAt(finishAt), m_Code(code) {}
  void Sleep(uint32_t milliseconds) override {
    EXPECT_EQ(milliseconds, tarskutils::kAsyncPollMs);
    if (++mu32_Sleeps == mu32_FinishAt) m_Result.setToComplete(ErrorDetails(m_Code, "done"));
  }
  uint32_t mu32_Sleeps = 0;

 private:
  AsyncResultBase& m_Result;
  uint32_t mu32_FinishAt;
  int32_t m_Code;
};

class AsyncWait : public ::testing::Test {
 protected:
  void TearDown() override { APP_ClearQuitRequested(); }
};

TEST_F(AsyncWait, FinishedResultsAnswerAtOnceEvenWhileQuitting) {
  APP_SetQuitRequested();
  struct Case {
    int32_t code;
    uint8_t expected;
  };
  for (const Case& c : {Case{0, 1}, Case{7, 0}, Case{0xFFFE, 0}}) {
    AsyncResultBase result;
    result.registerCallContext();
    result.setToComplete(ErrorDetails(c.code, "done"));
    StepClock clock(result, 0, 0);
    EXPECT_EQ(tarskutils::WaitAsyncResult(result, 1, clock), c.expected) << c.code;
    EXPECT_EQ(clock.mu32_Sleeps, 0u);
  }
}

TEST_F(AsyncWait, RunningResultsArePolledUntilTheyFinish) {
  struct Case {
    int32_t code;
    uint8_t expected;
  };
  for (const Case& c : {Case{0, 1}, Case{3, 0}}) {
    AsyncResultBase result;
    result.registerCallContext();
    result.setDelayed(true);  // both processing states keep the wait going
    StepClock clock(result, 4, c.code);
    EXPECT_EQ(tarskutils::WaitAsyncResult(result, 1, clock), c.expected);
    EXPECT_EQ(clock.mu32_Sleeps, 4u);
  }
}

TEST_F(AsyncWait, TheQuitEndsTheWaitOnlyWhenTheCallerGivesUpOnIt) {
  APP_SetQuitRequested();
  {
    AsyncResultBase result;
    result.registerCallContext();
    StepClock clock(result, 0, 0);
    EXPECT_EQ(tarskutils::WaitAsyncResult(result, 1, clock), 0);
    EXPECT_EQ(clock.mu32_Sleeps, 1u);  // one poll, then the latched quit
  }
  {
    AsyncResultBase result;
    result.registerCallContext();
    StepClock clock(result, 6, 0);
    EXPECT_EQ(tarskutils::WaitAsyncResult(result, 0, clock), 1);
    EXPECT_EQ(clock.mu32_Sleeps, 6u);
  }
}

// A clock that abandons after its third sleep, whatever the flag.
class AbandoningClock final : public tarskutils::AsyncWaitClock {
 public:
  void Sleep(uint32_t) override { ++mu32_Sleeps; }
  bool ShouldAbandon(bool) override { return mu32_Sleeps >= 3; }
  uint32_t mu32_Sleeps = 0;
};

TEST_F(AsyncWait, TheClockMayAbandonTheWait) {
  AsyncResultBase result;
  result.registerCallContext();
  AbandoningClock clock;
  EXPECT_EQ(tarskutils::WaitAsyncResult(result, 0, clock), 0);
  EXPECT_EQ(clock.mu32_Sleeps, 3u);
}

}  // namespace
