// Logins, session extensions and logouts through a facade against the fake
// services server over https.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "qelservices/services/authentication/jobs/sessionjobs.h"
#include "qelservices/services/configuration/configurationclient.h"
#include "qelservices/services/event/types/eventinfo.h"
#include "tests/fakeservicesserver.h"

namespace qelservices::testing {
namespace {

class SessionServiceTest : public FakeServicesTest {
 protected:
  AuthenticationClient& authentication() { return *m_facade->getAuthenticationClient(); }

  std::vector<int32_t> drainNotifications(uint32_t listener) {
    std::vector<int32_t> seen;
    for (int32_t type = authentication().popNotification(listener); type != 0;
         type = authentication().popNotification(listener))
      seen.push_back(type);
    return seen;
  }

  // A session whose record lasts a day while the client's copy of its
  // expiry (which the extension periods come from) is lifetimeMs from now.
  void installSessionWithExpiryCopy(uint64_t lifetimeMs) {
    authentication().setSessionInfo(fixtureSession(lifetimeMs));
    const SessionInfo lasting = fixtureSession();
    authentication().updateSessionInfo(&lasting);
  }

  // The waits the periodic extension announced, in order.
  std::vector<uint64_t> announcedWaits() {
    const std::string marker = "Next extension attempt in ";
    std::vector<uint64_t> waits;
    for (const std::string& line : m_record.lines()) {
      const size_t at = line.find(marker);
      if (at != std::string::npos) waits.push_back(std::stoull(line.substr(at + marker.size())));
    }
    return waits;
  }

  // Where the first request of the method and path stands among all requests.
  size_t positionOf(const std::string& method, const std::string& path) {
    const std::vector<testsupport::RecordedRequest> all = m_server->requests();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].m_method == method && all[i].m_target.rfind(path, 0) == 0) return i;
    return all.size();
  }

  bool done(const AsyncResultBase& result) {
    return waitWithClockRunning([&result] { return result.isComplete(); });
  }
};

TEST_F(SessionServiceTest, ALoginInstallsSessionConfigurationAndEventSessionAndTheLogoutSendsEventsBeforeTheDelete) {
  start(true, false);
  const uint32_t listener = authentication().createNotificationListener();
  serve("POST", kSessionsPath, issueSessionAnswer());
  serveAfterLogin();
  const AsyncResult<NoValue> login = logIn();
  ASSERT_EQ(login.getState(), AsyncResultBase::CallSuccess) << AsyncResultBase::errorToString(login.getError());

  const auto posts = requestsTo("POST", kSessionsPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].m_body, std::string(R"({"genomeId":")") + kFakeAppId + "\"}");
  EXPECT_EQ(posts[0].header("Authorization"), std::string("corvixpc_v1 t=") + kFakeLauncherTicket);
  EXPECT_EQ(posts[0].header("Qel-RequestedPlatformType"), "corvix");
  EXPECT_EQ(posts[0].header("Qel-AppId"), kFakeAppId);
  EXPECT_EQ(posts[0].headerCount("Qel-SessionId"), 0u);

  // The session read from the answer is in force; the configuration was
  // fetched with its ticket and installed; the extension and the event
  // session run.
  const std::optional<SessionInfo> session = authentication().getSessionInfo();
  ASSERT_TRUE(session && session->isValid());
  const std::string ticket = text(session->m_ticket);
  EXPECT_EQ(issuedTickets().count(ticket), 1u);
  const auto configurations = requestsTo("GET", kConfigurationPath);
  ASSERT_EQ(configurations.size(), 1u);
  EXPECT_EQ(configurations[0].header("Authorization"), "Qel_v1 t=" + ticket);
  EXPECT_TRUE(m_facade->getConfigurationClient()->isReady());
  EXPECT_EQ(text(m_facade->getConfigurationClient()->getCorvixServicesUrl(String("MovieBaseUrl"))),
            "https://127.0.0.1:" + std::to_string(m_server->port()) + "/movies");
  EXPECT_TRUE(authentication().getExtendSessionResult().isRunning());
  const AsyncResultBase eventSession = events().getStartSessionResult();
  EXPECT_NE(eventSession.getState(), AsyncResultBase::Available) << "started before the login completed";
  ASSERT_TRUE(done(eventSession));
  EXPECT_EQ(drainNotifications(listener), (std::vector<int32_t>{AuthenticationNotification_SessionCreated}));

  // The logout: a pending event goes out first, then the DELETE with the
  // ticket the session had; the local session is gone at once.
  ASSERT_EQ(events().pushEvent(EventInfoPlayerStat("kills", 3, Json())), 0);
  scriptPost(200);
  m_server->script("DELETE", kSessionsPath, answer(200));
  const AsyncResultBase extension = authentication().getExtendSessionResult();
  const AsyncResult<NoValue> logout = m_facade->deleteSession();
  EXPECT_FALSE(authentication().getSessionInfo().has_value());
  EXPECT_EQ(extension.getState(), AsyncResultBase::CallCancelled);
  ASSERT_TRUE(done(logout));
  EXPECT_EQ(logout.getError().m_code, 0) << text(logout.getError().m_message);
  const auto deletes = requestsTo("DELETE", kSessionsPath);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].header("Authorization"), "Qel_v1 t=" + ticket);
  EXPECT_EQ(deletes[0].header("Qel-SessionId"), kFakeSessionId);
  ASSERT_EQ(requestsTo("POST", kEventsPath).size(), 1u);
  EXPECT_LT(positionOf("POST", kEventsPath), positionOf("DELETE", kSessionsPath));
  EXPECT_EQ(drainNotifications(listener), (std::vector<int32_t>{AuthenticationNotification_SessionDeleted}));

  // A second logout has nothing to delete.
  const AsyncResult<NoValue> again = m_facade->deleteSession();
  EXPECT_EQ(again.getState(), AsyncResultBase::CallSuccess);
  EXPECT_EQ(text(again.getError().m_message), "Delete session unecessary. SessionInfo is invalid.");
  EXPECT_EQ(requestsTo("DELETE", kSessionsPath).size(), 1u);
  // Every category logged at Debug over the whole run, request dumps and
  // transport lines included: no secret in any line.
  EXPECT_GE(m_record.countLines("JobLogin::performLogin"), 1u);
  expectNoSecretInLog();
}

TEST_F(SessionServiceTest, FailedLoginsLeaveNoSessionAndDeleteOnlyASessionTheyInstalled) {
  start(true, false);
  const struct {
    const char* m_name;
    FakeFault m_postFault;
    FakeFault m_configurationFault;
    int32_t m_code;
    const char* m_message;
    size_t m_deletes;
  } rows[] = {
      {"answer not JSON", FakeFault::DamagedBody, FakeFault::None, 7,
       "Failed to parse profile/sessions response. JSON: ", 0},
      {"no sessions service", FakeFault::EndpointNotFound, FakeFault::None, RestError_NotFound,
       "The request did not hit the service. Endpoint not found", 0},
      {"configuration down", FakeFault::None, FakeFault::ServerError, RestError_ServiceUnavailable,
       "Service unavailable - Service down for maintenance", 1},
  };
  size_t deletesBefore = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.m_name);
    setFault(kSessionsPath, row.m_postFault);
    setFault(kConfigurationPath, row.m_configurationFault);
    serve("POST", kSessionsPath, issueSessionAnswer());
    // Only a login whose POST succeeds goes on to the configuration.
    if (row.m_postFault == FakeFault::None) serveAfterLogin();
    m_server->script("DELETE", kSessionsPath, answer(200));
    const AsyncResultBase eventSession = events().getStartSessionResult();
    const AsyncResult<NoValue> login = logIn();
    EXPECT_EQ(login.getError().m_code, row.m_code);
    EXPECT_NE(text(login.getError().m_message).find(row.m_message), std::string::npos)
        << text(login.getError().m_message);
    EXPECT_FALSE(authentication().getSessionInfo().has_value());
    EXPECT_FALSE(authentication().isLoginInProgress());
    EXPECT_FALSE(authentication().getExtendSessionResult().isRunning());
    EXPECT_TRUE(events().getStartSessionResult().sharesStateWith(eventSession)) << "no event session started";
    EXPECT_FALSE(m_facade->getConfigurationClient()->isReady());
    const auto deletes = requestsTo("DELETE", kSessionsPath);
    ASSERT_EQ(deletes.size(), deletesBefore + row.m_deletes);
    if (row.m_deletes != 0) {
      EXPECT_TRUE(carriesIssuedTicket(deletes.back())) << "the installed session is deleted";
    }
    deletesBefore = deletes.size();
  }
  // The damaged answer is quoted with its secrets redacted.
  EXPECT_GE(m_record.countLines("Failed to parse profile/sessions response. JSON: {\"ticket\":\"<redacted>\""), 1u);
  expectNoSecretInLog();
}

TEST_F(SessionServiceTest, LaterLoginsOnAFacadeMustBeTheSamePlayer) {
  start(true, false);
  // Credentials of an unknown kind: nothing is sent.
  const PlayerCredentialsPtr unknown(new PlayerCredentials(String("x"), static_cast<CredentialsType>(8)));
  AsyncResult<NoValue> refused = authentication().createSession(*unknown, Json(String("{}")), String());
  ASSERT_TRUE(done(refused));
  EXPECT_EQ(refused.getError().m_code, 256);
  EXPECT_EQ(text(refused.getError().m_message), "Login failed because of invalid input arguments.");
  EXPECT_EQ(m_record.countLines("Type of credentials is not valid: Unknown"), 1u);
  EXPECT_TRUE(m_server->requests().empty());

  // The first login binds the profile; a second one while it runs is refused.
  serve("POST", kSessionsPath, issueSessionAnswer());
  serveAfterLogin();
  AsyncResult<NoValue> first = startLogIn();
  const AsyncResult<NoValue> second = startLogIn();
  EXPECT_EQ(second.getError().m_code, AuthenticationClient::kErrorLoginInProgress);
  ASSERT_TRUE(done(first));
  ASSERT_EQ(first.getState(), AsyncResultBase::CallSuccess) << AsyncResultBase::errorToString(first.getError());

  // The same profile id in capitals is the same player (over the session
  // in place: dropped locally, no DELETE).
  std::string upper = kFakeProfileId;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  serve("POST", kSessionsPath, issueSessionAnswer("[]", kFakeUserId, "2026-12-14T11:00:00.000Z", upper));
  serveAfterLogin();
  ASSERT_EQ(logIn().getState(), AsyncResultBase::CallSuccess);
  EXPECT_TRUE(requestsTo("DELETE", kSessionsPath).empty());

  // Another player's profile: that session is deleted and the login fails.
  serve("POST", kSessionsPath,
        issueSessionAnswer("[]", kFakeUserId, "2026-12-14T11:00:00.000Z", "99999999-2222-3333-4444-555555555555"));
  m_server->script("DELETE", kSessionsPath, answer(200));
  const AsyncResult<NoValue> other = logIn();
  EXPECT_EQ(other.getError().m_code, AuthenticationClient::kErrorCredentialsMismatch);
  ASSERT_EQ(requestsTo("DELETE", kSessionsPath).size(), 1u);
  EXPECT_TRUE(carriesIssuedTicket(requestsTo("DELETE", kSessionsPath)[0]));
  EXPECT_FALSE(authentication().getSessionInfo().has_value());
  EXPECT_EQ(requestsTo("GET", kConfigurationPath).size(), 2u) << "the other player's login went no further";
  expectNoSecretInLog();
}

TEST_F(SessionServiceTest, ALogoutDuringALoginIsNotLost) {
  start(true, false);
  // During the POST: the logout has nothing to delete yet; the login then
  // deletes the session it gets, and fails.
  testsupport::ScriptedAnswer held = answer(200, issueSessionAnswer());
  held.m_hold = true;
  m_server->script("POST", kSessionsPath, held);
  m_server->script("DELETE", kSessionsPath, answer(200));
  AsyncResult<NoValue> login = startLogIn();
  ASSERT_TRUE(waitWithClockRunning([this] { return !m_server->requests().empty(); }));
  const AsyncResult<NoValue> early = m_facade->deleteSession();
  EXPECT_EQ(early.getState(), AsyncResultBase::CallSuccess);
  EXPECT_EQ(text(early.getError().m_message), "Delete session unecessary. SessionInfo is invalid.");
  m_server->releaseHeld();
  ASSERT_TRUE(done(login));
  EXPECT_EQ(login.getError().m_code, JobLogin::kErrorLogoutDuringLogin);
  EXPECT_FALSE(authentication().getSessionInfo().has_value());
  ASSERT_EQ(requestsTo("DELETE", kSessionsPath).size(), 1u);
  EXPECT_TRUE(carriesIssuedTicket(requestsTo("DELETE", kSessionsPath)[0]));
  EXPECT_TRUE(requestsTo("GET", kConfigurationPath).empty()) << "the post-login operations never ran";

  // During the configuration fetch: the logout deletes the session; the
  // login fails without a second DELETE.
  serve("POST", kSessionsPath, issueSessionAnswer());
  testsupport::ScriptedAnswer heldConfiguration = answer(200, configurationAnswer());
  heldConfiguration.m_hold = true;
  m_server->script("GET", kConfigurationPath, heldConfiguration);
  scriptEventsConfig(kQuietEventsConfig);
  m_server->script("DELETE", kSessionsPath, answer(200));
  login = startLogIn();
  ASSERT_TRUE(waitWithClockRunning([this] { return !requestsTo("GET", kConfigurationPath).empty(); }));
  const AsyncResult<NoValue> late = m_facade->deleteSession();
  ASSERT_TRUE(done(late));
  EXPECT_EQ(late.getState(), AsyncResultBase::CallSuccess);
  ASSERT_TRUE(done(login));
  EXPECT_EQ(login.getError().m_code, JobLogin::kErrorLogoutDuringLogin);
  EXPECT_FALSE(authentication().getSessionInfo().has_value());
  EXPECT_FALSE(authentication().getExtendSessionResult().isRunning());
  EXPECT_EQ(requestsTo("DELETE", kSessionsPath).size(), 2u);
  expectNoSecretInLog();
}

TEST_F(SessionServiceTest, ExtensionsComeAtTheirPeriodsAndTheThirdFailureInARowEndsThem) {
  start(true);
  // Success, failure, success, then three failures of three kinds.
  m_server->script("PUT", kSessionsPath, answer(200, issueSessionAnswer()));
  m_server->script("PUT", kSessionsPath, answer(200, "not json"));
  m_server->script("PUT", kSessionsPath, answer(200, issueSessionAnswer()));
  m_server->script("PUT", kSessionsPath, answer(404, "<html><body>Not Found</body></html>"));
  m_server->script("PUT", kSessionsPath, answer(200, "{}"));
  m_server->script("PUT", kSessionsPath, answer(200, "{\"ticket\":"));
  const uint32_t listener = authentication().createNotificationListener();
  installSessionWithExpiryCopy(1000);
  drainNotifications(listener);
  const uint64_t startMs = m_clock->nowMs();
  authentication().startSessionExtension();
  const AsyncResultBase extension = authentication().getExtendSessionResult();
  ASSERT_TRUE(done(extension));
  EXPECT_EQ(extension.getError().m_code, 256);
  EXPECT_EQ(text(extension.getError().m_message), "Couldn't extend the session. A new session must be created.");

  // 80 % of the time left and 10 ms; 80 % after a success, 10 % and then
  // 5 % after failures. The client's threads move this clock on while they
  // idle, so the time left when the extension started is under the 1000 ms
  // set (the exact figures for 1000 ms are checked on the job itself).
  const std::vector<uint64_t> waits = announcedWaits();
  bool matched = false;
  for (uint64_t left = 1; left <= 1000 && !matched; ++left) {
    const uint64_t p0 = left * 80 / 100, p1 = left * 10 / 100, p2 = left * 5 / 100;
    matched = waits == std::vector<uint64_t>{p0 + 10, p0, p1, p0, p1, p2};
  }
  EXPECT_TRUE(matched) << ::testing::PrintToString(waits);
  const auto puts = requestsTo("PUT", kSessionsPath);
  ASSERT_EQ(puts.size(), 6u);
  ASSERT_FALSE(waits.empty());
  EXPECT_GE(static_cast<uint64_t>(puts[0].m_clockMs) - startMs, waits[0]);
  for (size_t i = 1; i < puts.size() && i < waits.size(); ++i)
    EXPECT_GE(static_cast<uint64_t>(puts[i].m_clockMs - puts[i - 1].m_clockMs), waits[i]) << i;
  EXPECT_EQ(puts[0].m_body, "{}");
  EXPECT_EQ(puts[0].header("Authorization"), std::string("Qel_v1 t=") + kFakeTicket);
  EXPECT_TRUE(carriesIssuedTicket(puts[1])) << "the extension's answer is the session in force";
  EXPECT_EQ(drainNotifications(listener),
            (std::vector<int32_t>{AuthenticationNotification_SessionExtended, AuthenticationNotification_SessionExtended,
                                  AuthenticationNotification_SessionExtensionFailed}));
  EXPECT_TRUE(authentication().hasValidSession()) << "the session runs out by its own expiry";
  EXPECT_GE(m_record.countLines("Error| Authentication]: Failed to extend the current session. Received a wrong json "
                                "object : not json"),
            1u);
  expectNoSecretInLog();
}

TEST_F(SessionServiceTest, ASecondLeftGivesPeriodsOf800100And50AndAFirstAttemptAfter810) {
  start(true);
  SessionResult result(String("periods"));
  const SmartPointer<JobExtendSessionPeriodic> job(new JobExtendSessionPeriodic(result, *m_facade, 1000));
  EXPECT_EQ(job->getWaitTimeMs(), 810u);
  EXPECT_EQ(job->getState(), Job::Waiting);
  EXPECT_EQ(job->getPeriodMs(0), 800u);
  EXPECT_EQ(job->getPeriodMs(1), 100u);
  EXPECT_EQ(job->getPeriodMs(2), 50u);
  const SmartPointer<JobExtendSessionPeriodic> threeHours(
      new JobExtendSessionPeriodic(result, *m_facade, SessionInfo::kDefaultLifetimeMs));
  EXPECT_EQ(threeHours->getWaitTimeMs(), (2 * 60 + 24) * 60 * 1000u + 10u);
  EXPECT_EQ(threeHours->getPeriodMs(1), 18 * 60 * 1000u);
  EXPECT_EQ(threeHours->getPeriodMs(2), 9 * 60 * 1000u);
}

TEST_F(SessionServiceTest, AnExpiredExpiryGivesAnAttemptAtOnceAndALateAnswerDoesNotUndoALogout) {
  start(true);
  installSessionWithExpiryCopy(100);
  m_clock->advanceMs(5000);
  testsupport::ScriptedAnswer held = answer(200, issueSessionAnswer());
  held.m_hold = true;
  m_server->script("PUT", kSessionsPath, held);
  const uint32_t listener = authentication().createNotificationListener();
  authentication().startSessionExtension();
  ASSERT_TRUE(waitWithClockRunning([this] { return !m_server->requests().empty(); }));
  EXPECT_EQ(announcedWaits(), (std::vector<uint64_t>{10})) << "no time left: the first attempt comes at once";

  // A single extension whose answer arrives after the logout.
  authentication().getExtendSessionResult().cancel();
  testsupport::ScriptedAnswer late = answer(200, issueSessionAnswer());
  late.m_hold = true;
  m_server->script("PUT", kSessionsPath, late);
  SessionResult single(String("single extension"));
  single.startTask(SmartPointer<Job>(new JobExtendSession(single, *m_facade)));
  ASSERT_TRUE(waitWithClockRunning([this] { return m_server->requests().size() >= 2; }));
  m_server->script("DELETE", kSessionsPath, answer(200));
  const AsyncResult<NoValue> logout = m_facade->deleteSession();
  ASSERT_TRUE(done(logout));
  EXPECT_EQ(logout.getError().m_code, 0) << text(logout.getError().m_message);
  m_server->releaseHeld();
  ASSERT_TRUE(done(single));
  EXPECT_EQ(single.getError().m_code, 256);
  EXPECT_FALSE(authentication().getSessionInfo().has_value()) << "the logout stays";
  EXPECT_EQ(drainNotifications(listener), (std::vector<int32_t>{AuthenticationNotification_SessionDeleted}));
  EXPECT_EQ(m_record.countLines("The session was deleted or replaced while it was being extended."), 1u);
  expectNoSecretInLog();
}

}  // namespace
}  // namespace qelservices::testing
