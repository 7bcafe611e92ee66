// Failed checks: the engine's hook while the client is live, the host's
// callback or a stop otherwise.
#include <gtest/gtest.h>

#include "qelservices/core/tasks/objectthreadroot.h"
#include "tests/qelservicestestsupport.h"

namespace qelservices::testing {
namespace {

// Follows a failed check to whoever has to hear of it. With a live client it goes to the engine's
// hook, whose answer decides whether the failure handler runs too. Without one it goes straight to
// the handler, which calls the host's callback or, if none is set, stops the process. The tests
// change the hook's answer or the callback and look at which side recorded the failure.
class LiveCheckTest : public LiveClientTest {};

TEST_F(LiveCheckTest, AFailedCheckGoesToTheEngineHookAndTheOperationGoesOn) {
  EXPECT_TRUE(check(true, "ok", "never reported"));
  EXPECT_FALSE(check(false, "a == b", "values differ"));
  EXPECT_FALSE(verify(false, "call() == 0"));
  // Three calls give two records: a condition that holds reports nothing.
  ASSERT_EQ(m_engineHook.m_failures.size(), 2u);
  EXPECT_EQ(m_engineHook.m_failures[0].m_condition, "a == b");
  EXPECT_EQ(m_engineHook.m_failures[0].m_message, "values differ");
  EXPECT_EQ(m_engineHook.m_failures[1].m_message, "Unexpected result (QS_VERIFY)");
  EXPECT_EQ(m_engineHook.m_channels[0], kQelServicesChannel);
  // The engine answered false: the failure handler did not run.
  EXPECT_TRUE(m_callback.m_conditions.empty());

  // An answer of true passes the failure on to the handler as well, seen here through the host's
  // callback.
  m_engineHook.m_answer = true;
  check(false, "fatal()", "engine asks to stop");
  ASSERT_EQ(m_callback.m_conditions.size(), 1u);
  EXPECT_EQ(m_callback.m_conditions[0], "fatal()");
}

TEST_F(LiveCheckTest, TheInvalidParameterHandlerPrintsItsTextAndReportsPastTheEngineHook) {
  ::testing::internal::CaptureStdout();
  invalidParameterHandler();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR: Invalid parameter!\n");
  // Live client or not, the failure handler has it: here the host's callback.
  EXPECT_TRUE(m_engineHook.m_failures.empty());
  ASSERT_EQ(m_callback.m_conditions.size(), 1u);
  EXPECT_EQ(m_callback.m_conditions[0], "false");
}

TEST(EngineAssertionHook, AnswersFalseWithoutAHandler) {
  // The hook is process-wide, so the previous one is kept and put back for later tests.
  trace::AssertionHandler* previous = trace::SetAssertionHandler(nullptr);
  EXPECT_FALSE(trace::ReportAssertion(kQelServicesChannel, "c", "m", "f", 1));
  trace::SetAssertionHandler(previous);
}

class OfflineCheckTest : public OfflineTest {};

TEST_F(OfflineCheckTest, WithoutALiveClientTheHostCallbackSeesTheFailure) {
  check(false, "x != NULL", "message");
  ASSERT_EQ(m_callback.m_conditions.size(), 1u);
  EXPECT_EQ(m_callback.m_conditions[0], "x != NULL");
}

TEST(CheckDeathTest, WithoutALiveClientOrCallbackTheProcessStops) {
  // In this style the child process runs the test from its start instead of continuing from a
  // fork, which suits a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The callback is removed inside the statement, so only the child process loses it.
  EXPECT_DEATH(
      {
        setAssertionCallback(nullptr);
        check(false, "false", "stop");
      },
      "");
}

}  // namespace
}  // namespace qelservices::testing
