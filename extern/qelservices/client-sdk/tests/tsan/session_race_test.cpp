// Logins and logouts where the game's threads meet the client's worker:
// while logins run on the worker, another thread logs out at any moment
// and a third reads the session and checks the requirements. Every round
// ends with the player logged out, no login marked as running and no
// extension left, and a login ends either logged in or refused because of
// the logout.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qelservices/services/authentication/jobs/sessionjobs.h"
#include "qelservices/services/authentication/servicerequirements.h"
#include "tests/fakeservicesserver.h"

namespace qelservices::testing {
namespace {

class SessionRaceTest : public FakeServicesTest {
 protected:
  // The requests the server has seen, logouts apart.
  size_t requestsBesideLogouts() {
    size_t count = 0;
    for (const testsupport::RecordedRequest& request : m_server->requests()) count += request.m_method != "DELETE";
    return count;
  }
};

TEST_F(SessionRaceTest, LogoutsAtAnyMomentOfALoginLeaveNoSessionBehind) {
  start(true, false);
  AuthenticationClient& authentication = *m_facade->getAuthenticationClient();
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading.load()) {
      const std::optional<SessionInfo> session = authentication.getSessionInfo();
      if (session) {
        EXPECT_FALSE(session->m_ticket.isEmpty());
      }
      AsyncResultBase checked(String("race check"));
      validateServiceRequirements(*m_facade, checked);
      hasAccountIssueToFix(*m_facade);
      std::this_thread::yield();
    }
  });
  constexpr int kRounds = 8;
  int loggedIn = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    serve("POST", kSessionsPath, issueSessionAnswer());
    serveAfterLogin();
    m_server->script("DELETE", kSessionsPath, answer(200));
    m_server->script("DELETE", kSessionsPath, answer(200));
    const size_t before = requestsBesideLogouts();
    const AsyncResult<NoValue> login = startLogIn();
    // The logout comes from another thread at a different point of the
    // login each round: at once, or once the server has seen the login's
    // first, second or third request (or the login is over).
    std::thread logout([&, round] {
      const size_t seen = before + static_cast<size_t>(round % 4);
      EXPECT_TRUE(waitWithClockRunning([&] { return requestsBesideLogouts() >= seen || login.isComplete(); }));
      const AsyncResult<NoValue> result = m_facade->deleteSession();
      EXPECT_TRUE(waitWithClockRunning([&result] { return result.isComplete(); }));
    });
    ASSERT_TRUE(waitWithClockRunning([&login] { return login.isComplete(); }));
    logout.join();
    const int32_t code = login.getError().m_code;
    EXPECT_TRUE(code == 0 || code == JobLogin::kErrorLogoutDuringLogin)
        << AsyncResultBase::errorToString(login.getError());
    if (code == 0) {
      ++loggedIn;
      // Logged in after the logout had nothing to delete: log out again.
      const AsyncResult<NoValue> last = m_facade->deleteSession();
      ASSERT_TRUE(waitWithClockRunning([&last] { return last.isComplete(); }));
    }
    EXPECT_FALSE(authentication.getSessionInfo().has_value());
    EXPECT_FALSE(authentication.isLoginInProgress());
    EXPECT_FALSE(authentication.getExtendSessionResult().isRunning());
  }
  reading.store(false);
  reader.join();
  EXPECT_LE(loggedIn, kRounds);
  expectNoSecretInLog();
}

}  // namespace
}  // namespace qelservices::testing
