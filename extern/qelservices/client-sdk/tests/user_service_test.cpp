// The account repair through a facade against the fake services server:
// started by a login whose session reports missing information, and its
// requests on their own.
#include <gtest/gtest.h>

#include <string>

#include "qelservices/services/authentication/servicerequirements.h"
#include "qelservices/core/types/guid.h"
#include "qelservices/services/user/userclient.h"
#include "tests/fakeservicesserver.h"
#include "win32/locale.h"

namespace qelservices::testing {
namespace {

constexpr const char* kMissingInfoIssue =
    R"([{"type":3,"localeCode":"fr-FR","title":"Missing","content":"Fill in","blocking":false,"urlText":"Go",)"
    R"("urlRef":"https://account"}])";

// The user's own record with the country, language and date of birth given.
std::string ownUserAnswer(const std::string& country, const std::string& language, const std::string& profiles =
                              R"([{"profileId":"11111111-2222-3333-4444-555555555555","platformType":"corvix",)"
                              R"("idOnPlatform":"p1","nameOnPlatform":"Player"}])") {
  // The values are pasted into the JSON without escaping, and profiles must be a whole JSON array.
  // The record has no first name, last name or status, yet the client accepts it as long as a
  // profile is present.
  return std::string(R"({"userId":")") + kFakeUserId + R"(","email":"player@example.com","communicationOptIn":false,)"
         R"("communicationThirdPartyOptIn":false,"dateOfBirth":"1990-05-17T00:00:00","gender":"M","country":")" +
         country + R"(","preferredLanguage":")" + language + R"(","profiles":)" + profiles + "}";
}

class UserServiceTest : public FakeServicesTest {
 protected:
  // The base fixture is torn down first, while the test's locale is still in force; only then does
  // the previous locale return, so that later tests do not inherit the override.
  void TearDown() override {
    FakeServicesTest::TearDown();
    win32::SetLocaleOverride(m_previousLocale);
  }

  void useLocale(const char* locale) {
    const char* previous = win32::SetLocaleOverride(locale);
    // Only the first call saves the previous locale. With a second call, the value returned would
    // be the test's own first override, and TearDown would restore that one.
    if (!m_localeSet) m_previousLocale = previous;
    m_localeSet = true;
  }

  // Replaces the fixture's session with one whose user id and issues are given.
  void installSessionWith(const char* userId, int32_t issueType) {
    // Needs a session to be in place, as the optional is read without a check. Working on a copy
    // keeps the ticket and the other fields not set below.
    SessionInfo session = *m_facade->getAuthenticationClient()->getSessionInfo();
    session.m_userId = userId;
    session.m_environment = 9;
    // Leaves the given issue as the only one, so that what the repair does depends on issueType
    // alone.
    session.m_accountIssues.clear();
    AccountIssue issue;
    issue.m_type = issueType;
    session.m_accountIssues.push_back(issue);
    m_facade->getAuthenticationClient()->setSessionInfo(session);
  }

  // True means only that the result completed in time, be it with success or failure; callers
  // check the state or the error code themselves.
  bool done(const AsyncResultBase& result) {
    return waitWithClockRunning([&result] { return result.isComplete(); });
  }

  UserClient& users() { return *m_facade->getUserClient(); }

 private:
  const char* m_previousLocale = nullptr;
  bool m_localeSet = false;
};

TEST_F(UserServiceTest, ALoginWithMissingInformationRepairsCountryAndLanguageFromTheLocaleThenExtends) {
  // Set before the login, because the repair that the login starts takes its country and language
  // from this locale.
  useLocale("fr_FR.UTF-8");
  start(true, false);
  serve("POST", kSessionsPath, issueSessionAnswer(kMissingInfoIssue));
  serveAfterLogin();
  // Both fields call for an update: the country "fr" differs from the locale's "FR" only in case,
  // and the language "EN" is not the locale's "fr". The PUT body checked below carries both new
  // values.
  m_server->script("GET", kOwnUserPath, answer(200, ownUserAnswer("fr", "EN")));
  m_server->script("PUT", kOwnUserPath, answer(200));
  // This answer lists no issue, unlike the login's, so the extension is what clears the issue from
  // the session.
  m_server->script("PUT", kSessionsPath, answer(200, issueSessionAnswer()));
  const AsyncResult<NoValue> login = logIn();
  ASSERT_EQ(login.getState(), AsyncResultBase::CallSuccess) << AsyncResultBase::errorToString(login.getError());
  // The login starts the repair once its own result is complete.
  ASSERT_TRUE(waitWithClockRunning([this] { return users().getLastRepairResult().getState() != AsyncResultBase::Available; }));
  // Keeps a handle on this repair, so that the wait and the checks below all concern the same one.
  const AsyncResultBase repair = users().getLastRepairResult();
  EXPECT_EQ(text(repair.getDescription()), "qelservices::UserClient::tryFixAccountIssues");
  ASSERT_TRUE(done(repair));
  EXPECT_EQ(repair.getState(), AsyncResultBase::CallSuccess) << AsyncResultBase::errorToString(repair.getError());

  const auto gets = requestsTo("GET", kOwnUserPath);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_TRUE(carriesIssuedTicket(gets[0]));
  const auto updates = requestsTo("PUT", kOwnUserPath);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].m_body, R"({"preferredLanguage":"fr","country":"FR"})");
  ASSERT_EQ(requestsTo("PUT", kSessionsPath).size(), 1u) << "the session is extended after the update";
  EXPECT_FALSE(hasAccountIssueToFix(*m_facade)) << "the extended session has no issue left";
  EXPECT_EQ(m_record.countLines("User's account country is being updated."), 1u);
  EXPECT_EQ(m_record.countLines("User's account language is being updated."), 1u);
  EXPECT_EQ(m_record.countLines("The SDK will not send Communication optins anymore."), 1u);
  expectNoSecretInLog();
}

TEST_F(UserServiceTest, RepairsAndUserRequestsEndWithTheirCodes) {
  useLocale("tr_TR.UTF-8");
  start(true);

  // An empty profile list makes the user record unusable.
  m_server->script("GET", kOwnUserPath, answer(200, ownUserAnswer("TR", "tr", "[]")));
  AsyncResult<UserInfoOwn> own(String("own"));
  own.startTask(SmartPointer<Job>(new JobRequestOwnUserInfo(own, *m_facade)));
  ASSERT_TRUE(done(own));
  EXPECT_EQ(own.getError().m_code, 7);
  EXPECT_EQ(text(own.getError().m_message), "Invalid Json returned by server");
  EXPECT_EQ(m_record.countLines("UserInfoOwn Json is invalid, the following fields are missing: m_firstName, m_lastName, "
                                "m_profiles, m_status, "),
            1u);

  // A language the repair does not know is not guessed: only the country
  // goes out.
  installSessionWith(kFakeUserId, AccountIssueType_MissingRequiredInfo);
  ASSERT_TRUE(hasAccountIssueToFix(*m_facade));
  // Both fields are empty, so both need a value: tr_TR supplies the country TR, while its language
  // is one the repair does not know.
  m_server->script("GET", kOwnUserPath, answer(200, ownUserAnswer("", "")));
  m_server->script("PUT", kOwnUserPath, answer(200));
  m_server->script("PUT", kSessionsPath, answer(200, issueSessionAnswer()));
  users().tryFixAccountIssues();
  const AsyncResultBase repair = users().getLastRepairResult();
  // Called again before any wait for the first repair. It must join the running one, and the
  // single PUT found below shows that it sent nothing of its own.
  users().tryFixAccountIssues();
  EXPECT_TRUE(users().getLastRepairResult().sharesStateWith(repair)) << "one repair at a time";
  ASSERT_TRUE(done(repair));
  EXPECT_EQ(repair.getState(), AsyncResultBase::CallSuccess) << AsyncResultBase::errorToString(repair.getError());
  const auto updates = requestsTo("PUT", kOwnUserPath);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].m_body, R"({"country":"TR"})");
  EXPECT_EQ(m_record.countLines("Couldn't auto-fix the user's account language."), 1u);

  // The base for the cases that follow: none of them may reach the server, so the total is
  // compared with this number after the compromised password and again at the end.
  const size_t requestsBefore = m_server->requests().size();
  // A session whose user id is all zeros: both requests end before any traffic.
  installSessionWith(Guid::kNil, AccountIssueType_MissingRequiredInfo);
  AsyncResult<UserInfoOwn> noUser(String("no user"));
  noUser.startTask(SmartPointer<Job>(new JobRequestOwnUserInfo(noUser, *m_facade)));
  AsyncResult<NoValue> noUserUpdate(String("no user update"));
  noUserUpdate.startTask(SmartPointer<Job>(new JobUpdateUser(noUserUpdate, *m_facade, UserInfoUpdate())));
  // Both jobs are already started, so waiting for one after the other is enough.
  ASSERT_TRUE(done(noUser) && done(noUserUpdate));
  EXPECT_EQ(noUser.getError().m_code, kUserErrorNoUser);
  EXPECT_EQ(text(noUser.getError().m_message),
            "The currently logged in player has no user account linked to his profile");
  EXPECT_EQ(noUserUpdate.getError().m_code, kUserErrorNoUser);
  // Through the repair the failure is the repair's own code.
  users().tryFixAccountIssues();
  // The earlier repair is complete, so this call starts a new one. The request sent directly fails
  // with kUserErrorNoUser, but the repair reports kUserErrorRepairFailed in its place.
  ASSERT_TRUE(done(users().getLastRepairResult()));
  EXPECT_EQ(users().getLastRepairResult().getError().m_code, kUserErrorRepairFailed);
  // Only a compromised password: nothing to repair, nothing sent.
  installSessionWith(kFakeUserId, AccountIssueType_PasswordCompromized);
  users().tryFixAccountIssues();
  ASSERT_TRUE(done(users().getLastRepairResult()));
  // Having nothing to repair counts as success, not as an error.
  EXPECT_EQ(users().getLastRepairResult().getState(), AsyncResultBase::CallSuccess);
  EXPECT_EQ(m_server->requests().size(), requestsBefore);

  // The repair switched off by a configuration in force.
  installConfiguration({{String("FixAccountIssues"), false}});
  // Puts back an issue that the repair would act on. With the compromised password still
  // installed, the repair would have nothing to do and the switch would not be what stops it.
  installSessionWith(kFakeUserId, AccountIssueType_MissingRequiredInfo);
  users().tryFixAccountIssues();
  ASSERT_TRUE(done(users().getLastRepairResult()));
  EXPECT_EQ(users().getLastRepairResult().getError().m_code, 2);
  EXPECT_EQ(text(users().getLastRepairResult().getError().m_message),
            "FixAccountIssues feature/service shut down by feature switch. Skipping the request.");
  EXPECT_EQ(m_server->requests().size(), requestsBefore);
  expectNoSecretInLog();
}

}  // namespace
}  // namespace qelservices::testing
