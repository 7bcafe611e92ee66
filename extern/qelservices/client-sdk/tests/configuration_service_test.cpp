// The configuration client through a facade against the fake services
// server over https: the fetch with the session's ticket, installing the
// fetched document, the getters before and after, and failed fetches.
#include <gtest/gtest.h>

#include <string>

#include "qelservices/core/types/guid.h"
#include "qelservices/services/configuration/configurationclient.h"
#include "tests/fakeservicesserver.h"

namespace qelservices::testing {
namespace {

// The getters put their own name in front of this text, so the tests build the expected failure as
// name plus suffix, for example "getFeatureSwitch" + kConfigNotReady.
constexpr const char* kConfigNotReady =
    ": Trying to access configuration before it is ready. You must wait for CreateSession AsyncResult to return "
    "success.";

class ConfigurationServiceTest : public FakeServicesTest {
 protected:
  // Dereferences m_facade and the client it hands out, so both tests call start() before they use
  // it.
  ConfigurationClient& configuration() { return *m_facade->getConfigurationClient(); }

  // Fetches and waits for the outcome.
  AsyncResult<ConfigInfo> fetch() {
    // The predicate below polls this same local by reference, which works because the wait has
    // ended before the function returns.
    AsyncResult<ConfigInfo> result = configuration().requestConfig();
    // A wait that ends without completion marks the test as failed but still returns the result.
    // Callers therefore check getError() before they dereference getValue().
    EXPECT_TRUE(waitWithClockRunning([&result] { return result.isComplete(); }));
    return result;
  }

  // Nothing the fixture issued reaches the log, whatever happened.
  void expectNoIssuedSecretInLog() {
    // Looks at the lines recorded so far, so it belongs at the end of a test, after the last
    // fetch.
    for (const std::string& line : m_record.lines()) {
      for (const std::string& ticket : issuedTickets()) EXPECT_EQ(line.find(ticket), std::string::npos) << line;
      EXPECT_EQ(line.find(kFakeRememberMeTicket), std::string::npos) << line;
      EXPECT_EQ(line.find(kFakeSessionId), std::string::npos) << line;
    }
  }
};

TEST_F(ConfigurationServiceTest, AFetchedDocumentInstalledThroughTheFacadeIsTheConfigurationInForce) {
  start(true, false);
  // The reference is kept for the whole test: the same client is questioned before the fetch,
  // after it and after install().
  ConfigurationClient& client = configuration();
  // Before any document: the getters complain and answer from the defaults.
  EXPECT_EQ(client.getFeatureSwitch(), FeatureSwitches::kInitialMask);
  EXPECT_TRUE(m_record.hasFailure(std::string("getFeatureSwitch") + kConfigNotReady));
  // One lookup leaves two traces while the client is not ready: the failure about readiness and
  // the ordinary "not found" line for the name.
  EXPECT_TRUE(client.getCorvixServicesUrl(String("MovieBaseUrl")).isEmpty());
  EXPECT_TRUE(m_record.hasFailure(std::string("getCorvixServicesUrl") + kConfigNotReady));
  EXPECT_EQ(m_record.countLines("CorvixServices not found: MovieBaseUrl"), 1u);
  // The port is known once the server runs, so the expected URLs are put together here and not
  // written as constants.
  const std::string serverBase = "https://127.0.0.1:" + std::to_string(m_server->port());
  EXPECT_EQ(text(client.getHardcodedResourceUrl(String("SESSIONS"), 2)), serverBase + "/v2/profiles/sessions")
      << "the built-in entries name the configured services host";
  // This check has to stand before the lookup of "events". SESSIONS is a built-in entry and is
  // answered without the complaint, while "events" is not and raises it.
  EXPECT_FALSE(m_record.hasFailure("Trying to get a resource that is not hardcoded before the configuration has been fetched"));
  EXPECT_TRUE(client.getHardcodedResourceUrl(String("events"), 2).isEmpty());
  EXPECT_TRUE(m_record.hasFailure("Trying to get a resource that is not hardcoded before the configuration has been fetched"));
  EXPECT_EQ(m_record.countLines("Resource not found: events"), 1u);

  // The returned ticket is kept because the Authorization header is compared with it in full
  // below.
  const std::string ticket = installIssuedSession();
  serve("GET", kConfigurationPath,
        configurationAnswer(R"({"name":"Event","value":false},{"name":"Populations","value":true})"));
  const AsyncResult<ConfigInfo> result = fetch();
  // Fatal on purpose: the value of this result is dereferenced by the install further down.
  ASSERT_EQ(result.getError().m_code, 0) << text(result.getError().m_message);
  EXPECT_FALSE(client.isReady()) << "a fetch alone installs nothing";

  const auto requests = requestsTo("GET", kConfigurationPath);
  // Fatal as well, since requests[0] is indexed next. The count also shows that a successful fetch
  // asks the server once.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(carriesIssuedTicket(requests[0])) << requests[0].header("Authorization");
  EXPECT_EQ(requests[0].header("Authorization"), "Qel_v1 t=" + ticket);
  EXPECT_EQ(requests[0].header("Qel-AppId"), kFakeAppId);
  EXPECT_EQ(requests[0].header("Qel-SessionId"), kFakeSessionId);

  client.install(*result.getValue());
  EXPECT_TRUE(client.isReady());
  // Taken after install(), so the complaints provoked earlier do not count. The getters that
  // follow must leave this number unchanged.
  const size_t failuresBefore = m_record.failures().size();
  EXPECT_EQ(text(m_facade->getResourceUrl(String("populations"), 1)), serverBase + "/v1/profiles/me/populations");
  // The {version} part is filled from the argument 2, but {profileId} is handed back unreplaced,
  // so whoever uses this URL still has to fill it.
  EXPECT_EQ(text(client.getResourceUrl(String("events"), 2)), serverBase + "/v2/profiles/{profileId}/events");
  EXPECT_EQ(text(client.getCorvixServicesUrl(String("moviebaseurl"))), serverBase + "/movies");
  EXPECT_EQ(text(client.getPlatformConfig(String("SpaceId"))), kFakeSpaceId);
  const FeatureSwitches& switches = client.getFeatureSwitches();
  EXPECT_FALSE(switches.isEnabled(FeatureSwitch_Event));
  EXPECT_TRUE(switches.isEnabled(FeatureSwitch_Populations));
  // Tests the bit in the raw mask. isEnabled() would not show the same, because it also answers
  // false for a feature whose bit is set while Everything is off.
  EXPECT_FALSE(client.getFeatureSwitch() & (1u << FeatureSwitch_ContentFiltering));
  EXPECT_EQ(m_record.failures().size(), failuresBefore) << "a ready client's getters do not complain";

  // A later document for another platform and space is still delivered,
  // with a line for each difference; installing it replaces the whole
  // document, and switches it leaves out keep their state.
  serve("GET", kConfigurationPath,
        std::string(R"({"configuration":{"platformConfig":{"platform":"Console","spaceId":"")"
                    R"(}}})"));
  const AsyncResult<ConfigInfo> second = fetch();
  ASSERT_EQ(second.getError().m_code, 0);
  EXPECT_EQ(m_record.countLines("The provided applicationId is defined for a Console platform. This is a PC SDK."), 1u);
  EXPECT_EQ(m_record.countLines(std::string("It is using the spaceId found in the configuration (") +
                                Guid::kNil + ") instead of the spaceId received at login (" + kFakeSpaceId + ")."),
            1u);
  client.install(*second.getValue());
  EXPECT_TRUE(client.getResourceUrl(String("populations"), 1).isEmpty());
  EXPECT_FALSE(client.getFeatureSwitches().isEnabled(FeatureSwitch_Event));
  expectNoIssuedSecretInLog();
}

TEST_F(ConfigurationServiceTest, FailedFetchesReportTheirErrorAndLeaveTheConfigurationAsItWas) {
  start(true, false);
  // One row per failure: the fault the server plays, whether a session is installed, and the code
  // and message part expected from the fetch.
  const struct {
    FakeFault m_fault;
    bool m_withSession;
    int32_t m_code;
    const char* m_message;
  } rows[] = {
      {FakeFault::EmptyDocument, true, 7, "Unexpected JSON object"},
      {FakeFault::DamagedBody, true, 7, "Unexpected JSON object"},
      {FakeFault::ServerError, true, RestError_ServiceUnavailable, "Service unavailable - Service down for maintenance"},
      {FakeFault::EndpointNotFound, true, RestError_NotFound, "The request did not hit the service. Endpoint not found"},
      {FakeFault::None, false, ConfigurationClient::kErrorConfiguration, "Invalid SessionInfo"},
  };
  // The rows share one client and one log record, so the totals after the loop are sums over the
  // five rows.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.m_message);
    if (row.m_withSession) {
      installIssuedSession();
    } else {
      // The rows before this one have installed a session. Without the reset the last row would
      // fetch with that session and not meet "Invalid SessionInfo".
      m_facade->getAuthenticationClient()->resetSession();
    }
    // Set for each row, None included, so that the last row does not run with the EndpointNotFound
    // fault of the row before it.
    setFault(kConfigurationPath, row.m_fault);
    serve("GET", kConfigurationPath, configurationAnswer());
    const AsyncResult<ConfigInfo> result = fetch();
    EXPECT_EQ(result.getError().m_code, row.m_code);
    EXPECT_NE(text(result.getError().m_message).find(row.m_message), std::string::npos)
        << text(result.getError().m_message);
    EXPECT_FALSE(configuration().isReady());
    // No row may install anything, so the document in force still has no platform values, whatever
    // the answer held.
    EXPECT_TRUE(configuration().getDocument()->m_platformConfigs.empty());
  }
  // Two rows report this message, but the log line quotes the body that was read, and just one of
  // those bodies is {}.
  EXPECT_EQ(m_record.countLines("Unexpected JSON object: {}"), 1u);
  // The two are the ServiceUnavailable and the NotFound rows. The engine's retries of the former
  // add no block of their own.
  EXPECT_EQ(m_record.countLines("REST CALL FAILURE [BEGIN]"), 2u) << "each error answer is logged with its request";
  // The sum is one request for each of the five rows, the one without a session included, plus the
  // retries.
  EXPECT_EQ(requestsTo("GET", kConfigurationPath).size(), std::size(rows) + kFakeEngineRetries)
      << "the engine's retries of the 503 reach the server; nothing else is sent twice";
  expectNoIssuedSecretInLog();
}

}  // namespace
}  // namespace qelservices::testing
