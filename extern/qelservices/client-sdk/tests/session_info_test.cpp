// The session record read from the services' answer: the mandatory
// members, GUIDs, environments, the expiry on the client's own clock, the
// account issues, the login credentials' headers, and no secret in any
// line the reader or the record's text form writes.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "qelservices/core/types/base64.h"
#include "qelservices/services/authentication/sessioninfo.h"
#include "tests/qelservicestestsupport.h"
#include "tests/taskstestsupport.h"

namespace qelservices::testing {
namespace {

constexpr const char* kSessionProfile = "11111111-2222-3333-4444-555555555555";
constexpr const char* kSessionSpace = "66666666-7777-8888-9999-aaaaaaaaaaaa";
constexpr const char* kSessionTicket = "TICKET-s3cr3t-value";
constexpr const char* kSessionId = "bbbbbbbb-cccc-dddd-eeee-ffffffffffff";
constexpr const char* kSessionRememberMe = "RM-s3cr3t-ticket";

// A complete answer; each member can be replaced or left out.
std::string sessionAnswer(const std::map<std::string, std::string>& changes = {}) {
  std::vector<std::pair<std::string, std::string>> members = {
      {"ticket", std::string("\"") + kSessionTicket + "\""},
      {"profileId", std::string("\"") + kSessionProfile + "\""},
      {"userId", std::string("\"") + kSessionProfile + "\""},
      {"hasAcceptedLegalOptins", "true"},
      {"spaceId", std::string("\"") + kSessionSpace + "\""},
      {"environment", "\"Prod\""},
      {"serverTime", "\"2026-12-14T10:00:00.000Z\""},
      {"expiration", "\"2026-12-14T11:00:00.000Z\""},
      {"clientIp", "\"10.0.0.1\""},
      {"initializeUser", "true"},
      {"sessionId", std::string("\"") + kSessionId + "\""},
      {"platformType", "\"corvix\""},
      {"accountIssues", "[]"},
      {"rememberMeTicket", std::string("\"") + kSessionRememberMe + "\""},
  };
  std::string text = "{";
  for (auto& [key, value] : members) {
    auto change = changes.find(key);
    const std::string used = change == changes.end() ? value : change->second;
    if (used.empty()) continue;  // left out
    if (text.size() > 1) text += ",";
    text += "\"" + key + "\":" + used;
  }
  // Members the complete answer does not hold go last.
  for (const auto& [key, value] : changes) {
    bool known = false;
    for (const auto& member : members) known |= member.first == key;
    if (!known && !value.empty()) text += ",\"" + key + "\":" + value;
  }
  return text + "}";
}

class SessionInfoTest : public TasksTest {
 protected:
  bool read(SessionInfo& info, const std::string& text) { return info.parseJson(Json(String(text.c_str()))); }
  uint64_t nowMs() { return getSteadyTimeNowMs(); }
  void expectNoSecretLogged() {
    for (const std::string& line : m_record.lines())
      for (const char* secret : {kSessionTicket, kSessionId, kSessionRememberMe})
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
};

TEST_F(SessionInfoTest, ACompleteAnswerIsValidForTheServersLifetimeOnTheClientsClock) {
  SessionInfo info;
  const uint64_t start = nowMs();
  ASSERT_TRUE(read(info, sessionAnswer()));
  EXPECT_EQ(info.m_expirationTime, start + 3600000u);
  EXPECT_EQ(text(info.m_ticket), kSessionTicket);
  EXPECT_EQ(text(info.m_spaceId), kSessionSpace);
  EXPECT_EQ(info.m_environment, 9);
  EXPECT_EQ(info.m_initializeUserResult, 0);
  EXPECT_EQ(text(info.m_rememberMeTicket), kSessionRememberMe);
  EXPECT_TRUE(info.isValid());
  m_clock.advanceMs(3600000);
  EXPECT_TRUE(info.isValid()) << "the expiry itself still counts";
  m_clock.advanceMs(1);
  EXPECT_FALSE(info.isValid());

  std::ostringstream shown;
  shown << info;
  EXPECT_EQ(shown.str().find(kSessionTicket), std::string::npos);
  EXPECT_EQ(shown.str().find(kSessionId), std::string::npos);
  EXPECT_NE(shown.str().find("playerCredentials(NULL)"), std::string::npos);
  expectNoSecretLogged();
}

TEST_F(SessionInfoTest, ServerDatesGiveTheLifetimeOrThreeHoursAndNeverMoreThanThirtyDays) {
  struct Row {
    const char* what;
    std::map<std::string, std::string> changes;
    uint64_t lifetime;
    bool warned;
  };
  const Row rows[] = {
      {"no serverTime", {{"serverTime", ""}}, 10800000u, true},
      {"no expiration", {{"expiration", ""}}, 10800000u, true},
      {"equal dates", {{"expiration", "\"2026-12-14T10:00:00.000Z\""}}, 10800000u, true},
      {"expired before server time", {{"expiration", "\"2026-12-14T09:00:00.000Z\""}}, 10800000u, true},
      {"month 13", {{"expiration", "\"2026-13-14T11:00:00.000Z\""}}, 10800000u, true},
      {"ninety days", {{"expiration", "\"2027-03-14T10:00:00.000Z\""}}, SessionInfo::kMaximumLifetimeMs, false},
      {"two days", {{"expiration", "\"2026-12-16T10:00:00.000Z\""}}, 2u * 86400000u, false},
  };
  for (const Row& row : rows) {
    const size_t before = m_record.countLines("Defaults expiration time to 3 hours");
    SessionInfo info;
    read(info, sessionAnswer(row.changes));
    EXPECT_EQ(info.m_expirationTime - nowMs(), row.lifetime) << row.what;
    EXPECT_EQ(m_record.countLines("Defaults expiration time to 3 hours") - before, row.warned ? 1u : 0u) << row.what;
  }
}

TEST_F(SessionInfoTest, EveryMandatoryMemberIsCheckedAndAMalformedGuidFailsTheReading) {
  struct Row {
    const char* what;
    std::map<std::string, std::string> changes;
    bool ok;
    const char* line;  // an Error line expected, or null
  };
  const Row rows[] = {
      {"no opt-ins, no session id", {{"hasAcceptedLegalOptins", ""}, {"sessionId", ""}}, false,
       "Could not find the following JSON member(s): AcceptedOptIns,  from:"},
      // Every optional member present: the mask is well above 0xEFF.
      {"no ticket, all else", {{"ticket", ""}}, false, "Could not find the following JSON member(s): ticket,  from:"},
      {"ticket as a number", {{"ticket", "12"}}, false, "ticket, "},
      {"no expiration", {{"expiration", ""}}, false, "Expiration, "},
      {"productId instead", {{"spaceId", ""}, {"productId", std::string("\"") + kSessionSpace + "\""}}, true, nullptr},
      {"bad profile id", {{"profileId", "\"1111-11112222-3333-4444-555555555555\""}}, false,
       "Login: Invalid Guid format found for 'profileId'."},
      {"bad space id", {{"spaceId", "\"not-a-guid\""}}, false, "Login: invalid Guid format found for 'spaceId'."},
      {"bad user id", {{"userId", "\"x\""}}, false, "Login: Invalid Guid format found for 'userId'."},
      {"empty user id", {{"userId", "\"\""}}, true, nullptr},
  };
  for (const Row& row : rows) {
    SessionInfo info;
    const size_t before = row.line ? m_record.countLines(row.line) : 0;
    EXPECT_EQ(read(info, sessionAnswer(row.changes)), row.ok) << row.what;
    if (row.line) {
      EXPECT_EQ(m_record.countLines(row.line) - before, 1u) << row.what;
    }
    if (row.ok) {
      EXPECT_EQ(text(info.m_spaceId), kSessionSpace) << row.what;
    }
  }
  SessionInfo stopped;
  EXPECT_FALSE(read(stopped, sessionAnswer({{"profileId", "\"bad\""}})));
  EXPECT_TRUE(stopped.m_clientIp.isEmpty()) << "no member after the malformed GUID is read";
  expectNoSecretLogged();
}

TEST_F(SessionInfoTest, EnvironmentsInitializeUserAndSessionIdsReadAsTheTablesSay) {
  struct EnvRow {
    const char* name;
    int32_t value;
  };
  for (const EnvRow& row : {EnvRow{"prod", 9}, EnvRow{"PreProd", 6}, EnvRow{"preprod2", 7}, EnvRow{"UAT", 5},
                            EnvRow{"demo", 8}, EnvRow{"lt2", 1}, EnvRow{"staging", 4}})
    EXPECT_EQ(SessionInfo::parseEnvironment(String(row.name)), row.value) << row.name;
  EXPECT_EQ(m_record.countLines("Couldn't figure out environment from: staging"), 1u);

  struct InitRow {
    const char* json;
    int32_t result;
  };
  for (const InitRow& row : {InitRow{"null", 2}, InitRow{"false", 1}, InitRow{"true", 0}, InitRow{"7", 2}}) {
    SessionInfo info;
    EXPECT_TRUE(read(info, sessionAnswer({{"initializeUser", row.json}})));
    EXPECT_EQ(info.m_initializeUserResult, row.result) << row.json;
  }
  EXPECT_EQ(m_record.countLines("Registration to Corvix did not work during login."), 1u);

  SessionInfo nil;
  EXPECT_TRUE(read(nil, sessionAnswer({{"sessionId", "\"\""}})));
  EXPECT_EQ(text(nil.m_sessionId), "00000000-0000-0000-0000-000000000000");
  SessionInfo noTicket;
  noTicket.m_expirationTime = UINT64_MAX;
  EXPECT_FALSE(noTicket.isValid());
}

TEST_F(SessionInfoTest, AccountIssuesNeedAllSevenMembersAndNullsKeepTheirFields) {
  const std::string issues =
      R"([{"type":2,"blocking":true,"localeCode":"fr-FR","title":"T","content":"C","urlText":"go","urlRef":"https://x"},)"
      R"({"type":9,"blocking":null,"localeCode":null,"title":null,"content":null,"urlText":null,"urlRef":null},)"
      R"({"type":3,"blocking":false,"localeCode":"en","title":"T","content":"C","urlText":"go"}])";
  SessionInfo info;
  ASSERT_TRUE(read(info, sessionAnswer({{"accountIssues", issues}})));
  ASSERT_EQ(info.m_accountIssues.size(), 2u);
  EXPECT_EQ(info.m_accountIssues[0].m_type, AccountIssueType_PasswordCompromized);
  EXPECT_TRUE(info.m_accountIssues[0].m_isBlocking);
  EXPECT_EQ(text(info.m_accountIssues[0].m_linkUrl), "https://x");
  EXPECT_EQ(text(info.m_accountIssues[0].m_linkText), "go");
  EXPECT_EQ(info.m_accountIssues[1].m_type, AccountIssueType_Unhandled);
  EXPECT_TRUE(info.m_accountIssues[1].m_title.isEmpty());
  EXPECT_EQ(m_record.countLines("Unhandled AccountIssue type: 9"), 1u);
  EXPECT_EQ(m_record.countLines("Failed to parse AccountIssue"), 1u);
}

TEST_F(SessionInfoTest, DamagedAnswersNeverReadPastTheirEnd) {
  const std::string full = sessionAnswer();
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SessionInfo info;
    read(info, full.substr(0, cut));  // must not crash nor leak
    EXPECT_FALSE(info.isValid() && cut < full.size() - 1 && info.m_ticket.isEmpty());
  }
  for (const char* odd : {"[]", "null", "\"text\"", "{\"accountIssues\":[1,\"x\",null]}", "{\"ticket\":{}}"}) {
    SessionInfo info;
    EXPECT_FALSE(read(info, odd)) << odd;
  }
  expectNoSecretLogged();
}

TEST(LoginCredentials, EachKindGivesItsAuthorizationAndTheBodyItNeeds) {
  struct Row {
    CredentialsType type;
    const char* authorization;
    const char* platform;  // "" when not set
    bool rememberMe;
  };
  const Row rows[] = {
      {CredentialsType_CorvixPC, "corvixpc_v1 t=T", "", false},
      {CredentialsType_Facebook, "fb t=T", "", false},
      {CredentialsType_QelMobile, "QelMobile_v1 t=T", "qelmobile", false},
      {CredentialsType_QelServices, "qel_v1 t=T", "", false},
      {CredentialsType_RememberMe, "rm_v1 t=T", "corvix", true},
  };
  for (const Row& row : rows) {
    PlayerCredentialsPtr credentials(new PlayerCredentials(String("T"), row.type));
    HttpHeader headers;
    JsonWriter body;
    EXPECT_TRUE(LoginHelper::addCredentialsAuthorization(*credentials, headers, body));
    EXPECT_EQ(text(headers.get("Authorization")), row.authorization);
    EXPECT_EQ(text(headers.get("Qel-RequestedPlatformType")), row.platform);
    EXPECT_EQ(text(body.renderText()), row.rememberMe ? "{\"rememberMe\":true}" : "{}");
  }
  HttpHeader basic;
  JsonWriter body;
  const PlayerCredentialsPtr empty(new PlayerCredentials(String(""), CredentialsType_CorvixPC));
  EXPECT_TRUE(LoginHelper::addCredentialsAuthorization(*empty, basic, body));
  EXPECT_EQ(text(basic.get("Authorization")), "Basic Og==");
  EXPECT_TRUE(LoginHelper::addBasicAuthorization(String("player@example.com"), String("pw"), basic));
  EXPECT_EQ(text(basic.get("Authorization")), "Basic cGxheWVyQGV4YW1wbGUuY29tOnB3");
  HttpHeader none;
  EXPECT_FALSE(LoginHelper::addTokenAuthorization(static_cast<CredentialsType>(42), String("T"), none));
  EXPECT_TRUE(none.isEmpty());
  EXPECT_FALSE(LoginHelper::addTokenAuthorization(CredentialsType_CorvixPC, String("T\r\nX-Injected: 1"), none))
      << "a token cannot add header lines";
}

TEST(LoginCredentials, TheTextFormNamesTheKindButNeverThePasswordOrToken) {
  std::ostringstream token;
  token << *PlayerCredentialsPtr(new PlayerCredentials(String("LAUNCHER-s3cret"), CredentialsType_CorvixPC));
  EXPECT_EQ(token.str(), "PlayerCredentials: EmailAddress(), Password(), Token(CorvixPC: <redacted>)");
  std::ostringstream basic;
  basic << *PlayerCredentialsPtr(new PlayerCredentials(String("a@b.example"), String("hunter2")));
  EXPECT_EQ(basic.str(), "PlayerCredentials: EmailAddress(a@b.example), Password(<redacted>), Token()");
}

TEST(Base64, StandardVectors) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) EXPECT_EQ(text(base64Encode(plain)), encoded) << plain;
  EXPECT_EQ(text(base64Encode(std::string_view("\xff\xfe\x00", 3))), "//4A");
}

}  // namespace
}  // namespace qelservices::testing
