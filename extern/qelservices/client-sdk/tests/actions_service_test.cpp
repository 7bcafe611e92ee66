// The launcher actions through a facade against the fake services server,
// and the session checks the facade's clients make before a call.
#include <gtest/gtest.h>

#include <string>

#include "qelservices/core/types/guid.h"
#include "qelservices/services/authentication/servicerequirements.h"
#include "qelservices/services/corvixWin/corvixwinclient.h"
#include "tests/fakeservicesserver.h"

namespace qelservices::testing {
namespace {

// Drives the launcher actions call end to end against the fake services server, from the client
// method through its job to the parsed list. The fixture's fetch starts a call and pumps the clock
// until the result is final. The tests then read three places: the result, the requests the server
// saw and the recorded log lines. The refusal cases share one facade and one server, so a single
// check for an empty request list covers all the refusals before it. The last test calls the
// requirement checks directly and changes the session between calls.
constexpr const char* kActionsAnswer =
    R"({"actions":[)"
    R"({"id":"a1","name":"First","description":"d1","value":10,"isCompleted":true,)"
    R"("images":[{"type":"thumb","url":"/a1.png"},{"type":7,"url":"/skipped.png"}]},)"
    R"({"id":"a2","name":"Second","description":"d2","value":20,"isCompleted":1},)"
    R"({"id":"a3","name":"No value","description":"d3"},)"
    R"({"id":"a4","name":"Fourth","description":"d4","value":40,"isCompleted":false}]})";

class ActionsServiceTest : public FakeServicesTest {
 protected:
  CorvixWinClient& actions() { return *m_facade->getCorvixWinClient(); }

  // The wait is an EXPECT, so after a timeout the unfinished result still comes back and the
  // caller's own assertions show its state. The returned handle shares its state with the job's
  // result.
  AsyncResult<ActionInfoList> fetch(const char* spaceId) {
    AsyncResult<ActionInfoList> result = actions().requestActions(String(spaceId));
    EXPECT_TRUE(waitWithClockRunning([&result] { return result.isComplete(); }));
    return result;
  }
};

// One answer holds a good entry, one with a wrongly typed flag, one without a value and another
// good one. Four entries go in and three come out, so a bad entry costs only itself and the order
// is kept.
TEST_F(ActionsServiceTest, ActionsAreAskedWithAnEncodedQueryAndMalformedEntriesAreDropped) {
  start(true);
  // The locale is set before the call because its code ends up in the query string.
  QelServices::setLocaleCode(String("fr-FR"));
  m_server->script("GET", kActionsPath, answer(200, kActionsAnswer));
  // An empty space id takes the configured one.
  const AsyncResult<ActionInfoList> result = fetch("");
  ASSERT_EQ(result.getState(), AsyncResultBase::CallSuccess) << AsyncResultBase::errorToString(result.getError());
  const auto gets = requestsTo("GET", kActionsPath);
  // This has to be an ASSERT: the next lines index the first request, which would be out of bounds
  // on an empty list.
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].m_target,
            std::string(kActionsPath) + "?age=21&spaceId=" + kFakeSpaceId + "&limit=100&locale=fr-FR");
  EXPECT_EQ(gets[0].header("Authorization"), std::string("Qel_v1 t=") + kFakeTicket);

  const ActionInfoList& list = *result.getValue();
  // The entry a3 has no value and is dropped, so index 2 below is a4.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(text(list[0].m_id), "a1");
  EXPECT_TRUE(list[0].m_completed);
  // The second image has the number 7 as its type. It is left out alone, and its action stays in
  // the list.
  ASSERT_EQ(list[0].m_images.size(), 1u);
  EXPECT_EQ(text(list[0].m_images[0].m_url), "https://127.0.0.1:" + std::to_string(m_server->port()) + "/movies/a1.png");
  EXPECT_EQ(list[1].m_value, 20);
  EXPECT_FALSE(list[1].m_completed) << "a number is not a completion flag";
  EXPECT_EQ(text(list[2].m_id), "a4");
  // The count is 1 although two things were malformed: the skipped image does not cause this line,
  // only the action a3 does.
  EXPECT_EQ(m_record.countLines("Unexpected JSON format. Ignoring ActionInfo: "), 1u);
  EXPECT_EQ(m_record.countLines("ActionInfo: Could not find the following JSON member(s): value,  from: "), 1u);
  EXPECT_EQ(m_record.countLines("Age is currently hardcoded to 21"), 1u);

  // A locale code with separators of a query cannot add parameters.
  QelServices::setLocaleCode(String("fr FR&limit=1"));
  // A second answer is scripted for the second call. Its empty array is a success with no entries,
  // not a failure.
  m_server->script("GET", kActionsPath, answer(200, R"({"actions":[]})"));
  ASSERT_EQ(fetch(kFakeSpaceId).getState(), AsyncResultBase::CallSuccess);
  ASSERT_EQ(requestsTo("GET", kActionsPath).size(), 2u);
  // The space becomes %20, the ampersand %26 and the equals sign %3D, so the text stays inside the
  // locale value and the real limit is still 100.
  EXPECT_EQ(requestsTo("GET", kActionsPath)[1].m_target,
            std::string(kActionsPath) + "?age=21&spaceId=" + kFakeSpaceId + "&limit=100&locale=fr%20FR%26limit%3D1");
  expectNoSecretInLog();
}

TEST_F(ActionsServiceTest, RefusedRequestsSendNothing) {
  start(true);
  // The first row has the right form but is all zeros. The third is exactly 36 characters long, as
  // a GUID text is, so a check of the length alone would let it through.
  const struct {
    const char* m_name;
    const char* m_spaceId;
    int32_t m_code;
  } rows[] = {
      {"all-zero space id", Guid::kNil, kCorvixWinErrorInvalidParameters},
      {"space id carrying a path", "../../../x/aaaa-bbbb-cccc-dddd-eeeeeeeeeee", kCorvixWinErrorInvalidParameters},
      {"space id carrying a query", "66666666-7777-8888-9999-aaaa&limit=9", kCorvixWinErrorInvalidParameters},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.m_name);
    const AsyncResult<ActionInfoList> result = fetch(row.m_spaceId);
    EXPECT_EQ(result.getError().m_code, row.m_code);
    EXPECT_EQ(text(result.getError().m_message), "Cannot request actions with given parameters");
  }
  // A session whose profile id is no GUID: nothing goes into the path.
  SessionInfo session = *m_facade->getAuthenticationClient()->getSessionInfo();
  // The session was read as a copy, so the change takes effect only once the record is set again
  // below.
  session.m_profileId = "11111111-2222-3333-4444-55555555/../x";
  m_facade->getAuthenticationClient()->setSessionInfo(session);
  // The space id is a good one here, which leaves the profile id as the reason for the refusal.
  EXPECT_EQ(fetch(kFakeSpaceId).getError().m_code, kCorvixWinErrorInvalidParameters);
  // Without a session the call fails at once with 258.
  m_facade->getAuthenticationClient()->resetSession();
  // This calls the client directly and does not wait: the failure must already be in the result
  // when the call returns.
  const AsyncResult<ActionInfoList> noSession = actions().requestActions(String(kFakeSpaceId));
  EXPECT_EQ(noSession.getState(), AsyncResultBase::CallFailure);
  EXPECT_EQ(noSession.getError().m_code, kErrorNoSession);
  EXPECT_EQ(text(noSession.getError().m_message), "Session to QelServices is not created");
  // A session gone between the call and the job: 258 as well, nothing sent.
  AsyncResult<ActionInfoList> late(String("late"));
  // Starting the job by hand goes past the client's early check, so the refusal has to come from
  // the job's own look at the session.
  late.startTask(SmartPointer<Job>(new JobRequestActions(late, *m_facade, String(kFakeSpaceId))));
  ASSERT_TRUE(waitWithClockRunning([&late] { return late.isComplete(); }));
  EXPECT_EQ(late.getError().m_code, kErrorNoSession);
  EXPECT_EQ(m_record.countLines("No valid session information. Cannot retrieve profiles actions"), 1u);
  // The request list is not emptied anywhere in this test, so this line speaks for every refused
  // call above.
  EXPECT_TRUE(m_server->requests().empty());

  // The actions switched off by the configuration in force.
  installSession();
  // With a session installed again, the switched-off feature is the only thing left to stop the
  // call, which then ends with code 2.
  installConfiguration({{String("CorvixWinActions"), false}});
  const AsyncResult<ActionInfoList> off = fetch(kFakeSpaceId);
  EXPECT_EQ(off.getError().m_code, 2);
  EXPECT_TRUE(m_server->requests().empty());
}

TEST_F(ActionsServiceTest, RequirementChecksFollowTheSession) {
  // This start leaves the facade without a session, which the first check below depends on.
  start(true, false);
  AuthenticationClient& authentication = *m_facade->getAuthenticationClient();
  // Each check gets a new result, because a refused one is final and cannot be used again. A check
  // that passes returns it untouched, still Available.
  const auto check = [this](bool launcher) {
    AsyncResultBase result(String("checked"));
    return launcher ? validateLauncherRequirements(*m_facade, result) : validateServiceRequirements(*m_facade, result);
  };
  AsyncResultBase none = check(false);
  EXPECT_EQ(none.getError().m_code, kErrorNoSession);
  EXPECT_EQ(text(none.getError().m_message), "Session to QelServices is not created");
  EXPECT_NE(text(none.getError().m_context).find("actions_service_test.cpp"), std::string::npos)
      << "the caller's place is kept";

  const PlayerCredentialsPtr credentials(new PlayerCredentials(String("T"), CredentialsType_CorvixPC));
  // Code 0 means the login guard is taken. It stays taken until endLogin, whatever session is
  // installed meanwhile.
  ASSERT_EQ(authentication.beginLogin(*credentials).m_code, 0);
  EXPECT_EQ(text(check(false).getError().m_message), "Session creation to QelServices is in progress.");
  installSession();
  EXPECT_EQ(check(false).getError().m_code, kErrorNoSession) << "still refused while the login runs";
  authentication.endLogin(nullptr, String());
  EXPECT_EQ(check(false).getState(), AsyncResultBase::Available) << "a valid session lets the call start";
  EXPECT_EQ(check(true).getState(), AsyncResultBase::Available);
  EXPECT_FALSE(hasAccountIssueToFix(*m_facade));

  SessionInfo session = *authentication.getSessionInfo();
  // The all-zero user id is what the launcher check refuses. The account issue added below goes
  // into the same record but is read by a separate function.
  session.m_userId = Guid::kNil;
  AccountIssue issue;
  issue.m_type = AccountIssueType_MissingRequiredInfo;
  session.m_accountIssues.push_back(issue);
  authentication.setSessionInfo(session);
  const AsyncResultBase noAccount = check(true);
  EXPECT_EQ(noAccount.getError().m_code, kErrorNoLauncherAccount);
  EXPECT_EQ(text(noAccount.getError().m_message), "The player does not have a Corvix account.");
  EXPECT_TRUE(hasAccountIssueToFix(*m_facade));
  // The issue is still in the record. Emptying the ticket makes the session invalid, and that
  // alone turns the answer to false.
  session.m_ticket = "";
  authentication.setSessionInfo(session);
  EXPECT_FALSE(hasAccountIssueToFix(*m_facade)) << "only a valid session counts";
}

}  // namespace
}  // namespace qelservices::testing
