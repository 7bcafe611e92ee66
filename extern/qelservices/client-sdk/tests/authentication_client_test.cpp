// The facade's session holder: records in and out whole, the login guard,
// the bound credentials and the notifications for the host.
#include <gtest/gtest.h>

#include "qelservices/services/authentication/authenticationclient.h"
#include "tests/qelservicestestsupport.h"
#include "tests/taskstestsupport.h"

namespace qelservices::testing {
namespace {

// Checks the object that holds one player's session between logins. A login is opened with
// beginLogin and closed with endLogin, which can also bind the player's credentials for comparison
// at the next login. Session records are handed in and out as copies, and each change puts a
// number into the queue of every listener registered by then. Time comes from the test's clock, so
// expiry is reached by advancing it.
class AuthenticationClientTest : public TasksTest {};

// The session runs out 1000 ms after the steady time at the moment of this call, so it must be
// built after the last clock change that matters.
SessionInfo validSession(const PlayerCredentialsPtr& credentials, const char* ticket) {
  SessionInfo info(credentials);
  info.m_ticket = ticket;
  info.m_environment = 5;
  info.m_expirationTime = getSteadyTimeNowMs() + 1000;
  return info;
}

TEST_F(AuthenticationClientTest, ALoginGuardRefusesASecondLoginAndADifferentPlayer) {
  AuthenticationClient client;
  const PlayerCredentialsPtr player(new PlayerCredentials(String("a@example.com"), String("pw")));
  EXPECT_EQ(client.beginLogin(*player).m_code, 0);
  EXPECT_EQ(client.beginLogin(*player).m_code, 278) << "one login at a time";
  // Ending the login with credentials binds them; later e-mail logins are compared with this
  // player.
  client.endLogin(player, String("11111111-2222-3333-4444-555555555555"));
  EXPECT_FALSE(client.isLoginInProgress());

  const PlayerCredentialsPtr other(new PlayerCredentials(String("b@example.com"), String("pw")));
  EXPECT_EQ(client.beginLogin(*other).m_code, 277);
  EXPECT_FALSE(client.isLoginInProgress()) << "a refused login leaves no guard behind";
  // The e-mail differs only in its capitals, which the comparison ignores.
  const PlayerCredentialsPtr sameInCapitals(new PlayerCredentials(String("A@Example.com"), String("pw")));
  EXPECT_EQ(client.beginLogin(*sameInCapitals).m_code, 0);
  client.endLogin(nullptr, String());
  const PlayerCredentialsPtr token(new PlayerCredentials(String("T"), CredentialsType_CorvixPC));
  EXPECT_EQ(client.beginLogin(*token).m_code, 0) << "token credentials have no e-mail to compare";
}

TEST_F(AuthenticationClientTest, RecordsGoInAndOutWholeAndEachChangeIsNotified) {
  AuthenticationClient client;
  // Listeners are created before the first change, as the expected list below starts with that
  // change.
  const uint32_t listener = client.createNotificationListener();
  EXPECT_EQ(listener, 0u);
  const uint32_t second = client.createNotificationListener();
  EXPECT_EQ(second, 1u) << "each registration has its own listener";
  EXPECT_FALSE(client.getSessionInfo().has_value());
  const PlayerCredentialsPtr player(new PlayerCredentials(String("T"), CredentialsType_CorvixPC));
  client.setSessionInfo(validSession(player, "first"));
  std::optional<SessionInfo> copy = client.getSessionInfo();
  ASSERT_TRUE(copy.has_value());
  SessionInfo extended = validSession(player, "second");
  extended.m_expirationTime += 5000;
  client.updateSessionInfo(&extended);
  EXPECT_EQ(text(copy->m_ticket), "first") << "a reader's copy is its own";
  EXPECT_EQ(text(client.getSessionInfo()->m_ticket), "second");
  EXPECT_EQ(client.getExpirationTime(), copy->m_expirationTime) << "an extension keeps the login's expiry copy";
  EXPECT_EQ(client.getEnvironment(), 5);
  client.updateSessionInfo(nullptr);
  EXPECT_TRUE(client.hasValidSession()) << "a failed extension leaves the record to run out";
  // The extended record runs out 6000 ms after it was built (1000 plus 5000), so 10000 ms is past
  // it.
  m_clock.advanceMs(10000);
  EXPECT_FALSE(client.hasValidSession());
  client.resetSession();
  EXPECT_FALSE(client.getSessionInfo().has_value());

  // In order: session set, extended, extension failed, reset, and 0 for an empty queue.
  const int32_t expected[] = {1, 3, 4, 2, 0};
  for (int32_t type : expected) EXPECT_EQ(client.popNotification(listener), type);
  EXPECT_EQ(client.popNotification(second), 1) << "the second listener still has its own";
  EXPECT_EQ(client.popNotification(listener + 100), 0) << "an unknown listener gets nothing";
  // A record without credentials fails the check. It is the only failure of the whole test, so the
  // steps above caused none.
  client.setSessionInfo(SessionInfo());
  const auto failures = m_record.failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, "sessionInfo.m_playerCredentials.isValid()");
}

}  // namespace
}  // namespace qelservices::testing
