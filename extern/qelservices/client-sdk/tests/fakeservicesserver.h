#pragma once
// The services as the client's tests meet them: an https server on
// loopback (the test CA's certificate for 127.0.0.1) whose routes stand for
// the sessions, application configuration, events, events-configuration,
// populations, users and profile actions resources, and a fixture that initialises the client trusting
// that CA with the server as the services host (so the built-in gateway
// URLs reach it too), creates a facade, installs a configuration whose
// gateway resources point at the server and a logged-in session, and
// records the client's log at Debug. Every process-wide setting it changes
// is put back when the test ends.
//
// The server answers from scripts; the fixture keeps its state around
// them: the session answers it issued (each with a ticket of its own, read
// into the client through the session reader) and a fault switch per
// endpoint that turns the endpoint's next answers into a server error, an
// HTML 404, a damaged body or an empty document.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "kernel/trace/assertionhook.h"
#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/instances/qelservices.h"
#include "qelservices/core/log/log.h"
#include "qelservices/services/authentication/authenticationclient.h"
#include "qelservices/services/configuration/configurationclient.h"
#include "qelservices/services/event/eventfacadeclient.h"
#include "testsupport/httpserver/loopbackhttpserver.h"
#include "testsupport/tls/testcertificates.h"
#include "tests/qelservicestestsupport.h"
#include "tests/taskstestsupport.h"
#include "win32/thread.h"

namespace qelservices::testing {

inline constexpr const char* kFakeAppId = "0a1b2c3d-ffff-zzzz-9999-abcdefabcdef";
inline constexpr const char* kFakeSpaceId = "66666666-7777-8888-9999-aaaaaaaaaaaa";
inline constexpr const char* kFakeProfileId = "11111111-2222-3333-4444-555555555555";
inline constexpr const char* kFakeUserId = "22222222-3333-4444-5555-666666666666";
inline constexpr const char* kFakeSessionId = "bbbbbbbb-cccc-dddd-eeee-ffffffffffff";
inline constexpr const char* kFakeTicket = "TICKET-s3cr3t-event";
inline constexpr const char* kFakeRememberMeTicket = "RM-s3cr3t-fake";
// What the launcher hands the game to log in with.
inline constexpr const char* kFakeLauncherTicket = "LAUNCHER-s3cr3t-ticket";

// How many times the client's HTTP engine (default settings) sends again a
// request answered 5xx.
inline constexpr int kFakeEngineRetries = 2;

// What an endpoint answers instead of its normal answer.
enum class FakeFault {
  None,
  ServerError,       // 503 with the services' error document
  EndpointNotFound,  // 404 with an HTML page: the request met no service
  DamagedBody,       // 200 with the normal body cut short
  EmptyDocument,     // 200 with "{}"
};

// The test CA's files, made once per process.
class FakeServicesCertificates {
 public:
  static FakeServicesCertificates& get() {
    static FakeServicesCertificates instance;
    return instance;
  }
  const testsupport::TestCertificates& certificates() const { return m_certificates; }
  const std::string& caPath() const { return m_caPath; }

 private:
  FakeServicesCertificates() : m_certificates(testsupport::TestCertificates::make()) {
    static std::atomic<int> counter{0};
    m_folder = std::filesystem::temp_directory_path() /
               ("qelservices-fake-" + std::to_string(win32::GetCurrentProcessId()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(m_folder);
    m_caPath = (m_folder / "ca.pem").string();
    std::ofstream(m_caPath) << m_certificates.m_caPem;
  }
  ~FakeServicesCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  testsupport::TestCertificates m_certificates;
  std::filesystem::path m_folder;
  std::string m_caPath;
};

class FakeServicesTest : public ::testing::Test {
 protected:
  static constexpr const char* kEventsPath = "/v2/profiles/11111111-2222-3333-4444-555555555555/events";
  static constexpr const char* kEventsConfigPath = "/v2/spaces/66666666-7777-8888-9999-aaaaaaaaaaaa/configs/events";
  static constexpr const char* kPopulationsPath = "/v1/profiles/me/populations";
  static constexpr const char* kConfigurationPath =
      "/v1/applications/0a1b2c3d-ffff-zzzz-9999-abcdefabcdef/configuration";
  static constexpr const char* kSessionsPath = "/v2/profiles/sessions";
  static constexpr const char* kOwnUserPath = "/v2/users/22222222-3333-4444-5555-666666666666";
  static constexpr const char* kActionsPath = "/v1/profiles/11111111-2222-3333-4444-555555555555/actions";
  // The events configuration of a login, with no periodic send in a test.
  static constexpr const char* kQuietEventsConfig = R"({"config":{"sendPeriodSeconds":86400,"tags":[]}})";

  // With useManualClock the client's steady time is the test's clock.
  // Without installDocument the facade's configuration keeps its built-in
  // defaults (not ready) and no session is installed.
  void start(bool useManualClock, bool installDocument = true) {
    ASSERT_TRUE(FakeServicesCertificates::get().certificates().isValid());
    if (useManualClock) installManualClock();
    m_previousHook = trace::SetAssertionHandler(&m_hook);
    m_previousCallback = setAssertionCallback(&m_callback);
    m_server = std::make_unique<testsupport::LoopbackHttpServer>(FakeServicesCertificates::get().certificates().m_leaf);
    ASSERT_TRUE(m_server->isRunning());
    m_server->setArrivalClock([] { return static_cast<int64_t>(getSteadyTimeNowMs()); });

    GameConfig game;
    game.m_applicationId = kFakeAppId;
    game.m_applicationBuildId = "Build 12";
    game.m_gameStartText = "game 1.2";
    game.m_gameStartJson = R"({"platform":"pc"})";
    game.m_environment = 2;
    SystemConfig system;
    system.m_caBundlePath = FakeServicesCertificates::get().caPath().c_str();
    const std::string host = "127.0.0.1:" + std::to_string(m_server->port());
    system.m_servicesHost = host.c_str();
    ASSERT_EQ(QelServices::initialize(game, system), 0u);
    m_started = true;
    InstancesManager* manager = InstancesManager::getInstanceNoCheck();
    manager->getLog()->m_minimumLevel = LogLevel_Debug;
    manager->getLog()->setOutput(new SharedOutput(&m_record));

    m_facade = std::make_unique<Facade>();
    ASSERT_TRUE(m_facade->isValid());
    if (!installDocument) return;
    installConfiguration();
    installSession();
  }

  // The client's steady time becomes the test's clock until the test ends
  // (start does this unless told otherwise).
  void installManualClock() {
    if (m_clock) return;
    m_clock = std::make_unique<ManualSteadyClock>(1000000);
    m_previousSource = setSteadyTimeSource(m_clock.get());
  }

  void TearDown() override {
    m_facade.reset();
    if (m_started) {
      RealWaiter waiter;
      EXPECT_TRUE(QelServices::uninitializeBounded(100000, waiter));
    }
    m_server.reset();
    if (m_previousHook || m_started) {
      setAssertionCallback(m_previousCallback);
      trace::SetAssertionHandler(m_previousHook);
    }
    if (m_clock) setSteadyTimeSource(m_previousSource);
  }

  // The configuration in force: the three resources on the server, the
  // space id, and the switches (all on unless changed).
  void installConfiguration(const TextMap<bool>& switches = {}) {
    // The built-in entries (sessions, users...) on the server too.
    ConfigInfo document(String(("127.0.0.1:" + std::to_string(m_server->port())).c_str()));
    const std::string base = "https://127.0.0.1:" + std::to_string(m_server->port());
    auto add = [&](const char* name, const std::string& url, int32_t version) {
      ConfigInfoResource resource;
      resource.m_name = name;
      resource.m_url = String(url.c_str());
      resource.m_version = version;
      document.m_gatewayResources[String(name)] = resource;
    };
    add("events", base + "/{version}/profiles/{profileId}/events", 2);
    add("configs/events", base + "/{version}/spaces/{spaceId}/configs/events", 2);
    add("populations", base + "/{version}/profiles/me/populations", 1);
    add("profiles/actions", base + "/{version}/profiles/{profileId}/actions", 1);
    document.m_corvixServices[String("MovieBaseUrl")] = String((base + "/movies").c_str());
    document.m_platformConfigs[String("spaceId")] = String(kFakeSpaceId);
    document.m_featuresSwitches = switches;
    m_facade->getConfigurationStore()->install(document);
  }

  // The fixture's session record, lasting that long from now.
  static SessionInfo fixtureSession(uint64_t lifetimeMs = 24ull * 3600 * 1000) {
    SessionInfo session(PlayerCredentialsPtr(new PlayerCredentials(String("T"), CredentialsType_CorvixPC)));
    session.m_ticket = kFakeTicket;
    session.m_sessionId = kFakeSessionId;
    session.m_profileId = kFakeProfileId;
    session.m_userId = kFakeUserId;
    session.m_spaceId = kFakeSpaceId;
    // Production: the built-in URLs name the services host without prefix.
    session.m_environment = 9;
    session.m_expirationTime = getSteadyTimeNowMs() + lifetimeMs;
    return session;
  }
  void installSession() { m_facade->getAuthenticationClient()->setSessionInfo(fixtureSession()); }

  // The session resource's answer to a login or an extension: a session of
  // one hour on the server's clock (unless the expiration is given), with a
  // ticket never issued before (kept as issued), the account issues (a JSON
  // array) and the user id given.
  std::string issueSessionAnswer(const std::string& accountIssues = "[]", const std::string& userId = kFakeUserId,
                                 const std::string& expiration = "2026-12-14T11:00:00.000Z",
                                 const std::string& profileId = kFakeProfileId) {
    const std::string ticket = "TICKET-" + std::to_string(m_issuedTickets.size() + 1) + "-s3cr3t";
    m_issuedTickets.insert(ticket);
    return std::string("{\"ticket\":\"") + ticket + "\",\"profileId\":\"" + profileId + "\",\"userId\":\"" +
           userId + "\",\"hasAcceptedLegalOptins\":true,\"spaceId\":\"" + kFakeSpaceId +
           "\",\"environment\":\"Prod\",\"serverTime\":\"2026-12-14T10:00:00.000Z\","
           "\"expiration\":\"" + expiration + "\",\"clientIp\":\"10.0.0.1\",\"initializeUser\":true,"
           "\"sessionId\":\"" + kFakeSessionId + "\",\"platformType\":\"corvix\",\"accountIssues\":" +
           accountIssues + ",\"rememberMeTicket\":\"" + kFakeRememberMeTicket + "\"}";
  }
  // Queues what a login meets after its POST: the configuration (with
  // the switches given), the events configuration and the populations.
  void serveAfterLogin(const std::string& switches = "") {
    serve("GET", kConfigurationPath, configurationAnswer(switches));
    scriptEventsConfig(kQuietEventsConfig);
    scriptPopulations(R"({"populations":[]})");
  }
  // Starts a login with the launcher's ticket.
  AsyncResult<NoValue> startLogIn() {
    const PlayerCredentialsPtr credentials(new PlayerCredentials(String(kFakeLauncherTicket), CredentialsType_CorvixPC));
    return m_facade->getAuthenticationClient()->createSession(*credentials, Json(String("{}")), String());
  }
  // Logs in through the facade with the launcher's ticket (the answers
  // must be queued) and waits for the outcome.
  AsyncResult<NoValue> logIn() {
    AsyncResult<NoValue> result = startLogIn();
    EXPECT_TRUE(waitWithClockRunning([&result] { return result.isComplete(); }));
    return result;
  }
  // Reads a freshly issued session answer into the facade's
  // authentication client, as a login does; the ticket it carries.
  std::string installIssuedSession() {
    const std::string body = issueSessionAnswer();
    SessionInfo session(PlayerCredentialsPtr(new PlayerCredentials(String("T"), CredentialsType_CorvixPC)));
    EXPECT_TRUE(session.parseJson(Json(String(body.c_str())))) << "the fixture's session answer must read";
    m_facade->getAuthenticationClient()->setSessionInfo(session);
    return session.m_ticket.getUtf8();
  }
  // True when the request carries "Qel_v1 t=" and a ticket the fixture issued.
  bool carriesIssuedTicket(const testsupport::RecordedRequest& request) const {
    const std::string authorization = request.header("Authorization");
    const std::string scheme = "Qel_v1 t=";
    return authorization.rfind(scheme, 0) == 0 && m_issuedTickets.count(authorization.substr(scheme.size())) != 0;
  }
  const std::set<std::string>& issuedTickets() const { return m_issuedTickets; }

  // A bounded wait (testing::waitFor) during which the test's clock, when
  // the test runs on one, moves on 10 ms per poll: the client's delays,
  // retries and periods pass while the test waits, without real waiting.
  // Its clock still orders everything the client does.
  bool waitWithClockRunning(const std::function<bool()>& condition) {
    return waitFor([&] {
      if (condition()) return true;
      if (m_clock) m_clock->advanceMs(kWaitClockStepMs);
      return false;
    });
  }
  static constexpr uint64_t kWaitClockStepMs = 10;

  // The endpoint's next scripted answers follow the switch.
  void setFault(const std::string& path, FakeFault fault) { m_faults[path] = fault; }
  // Queues the endpoint's answer: the normal one, or the fault in force.
  void serve(const std::string& method, const std::string& path, const std::string& body) {
    const auto found = m_faults.find(path);
    switch (found == m_faults.end() ? FakeFault::None : found->second) {
      case FakeFault::None:
        m_server->script(method, path, answer(200, body));
        break;
      case FakeFault::ServerError:
        // The client's HTTP engine sends a request answered 5xx again
        // kFakeEngineRetries times: the endpoint stays down for all of them.
        for (int attempt = 0; attempt <= kFakeEngineRetries; ++attempt)
          m_server->script(method, path,
                           answer(503, R"({"errorCode":1006,"message":"Service down for maintenance","httpCode":503,)"
                                       R"("errorContext":"Fake","moreInfo":"","transactionTime":"2026-12-14T10:00:00Z",)"
                                       R"("transactionId":"f00d"})"));
        break;
      case FakeFault::EndpointNotFound:
        m_server->script(method, path, answer(404, "<html><body>Not Found</body></html>"));
        break;
      case FakeFault::DamagedBody:
        m_server->script(method, path, answer(200, body.substr(0, body.size() / 2)));
        break;
      case FakeFault::EmptyDocument:
        m_server->script(method, path, answer(200, "{}"));
        break;
    }
  }
  // A configuration answer whose gateway resources point at the server,
  // with the space id and the given switches ("featuresSwitches" array
  // elements) and platform.
  std::string configurationAnswer(const std::string& switches = "", const std::string& platform = "PC") const {
    const std::string base = "https://127.0.0.1:" + std::to_string(m_server->port());
    return R"({"configuration":{"platformConfig":{"platform":")" + platform + R"(","spaceId":")" + kFakeSpaceId +
           R"("},"gatewayResources":[{"name":"events","url":")" + base +
           R"(/{version}/profiles/{profileId}/events","version":2},{"name":"configs/events","url":")" + base +
           R"(/{version}/spaces/{spaceId}/configs/events","version":2},{"name":"populations","url":")" + base +
           R"(/{version}/profiles/me/populations","version":1},{"name":"profiles/actions","url":")" + base +
           R"(/{version}/profiles/{profileId}/actions","version":1}],"corvixServices":[{"name":"MovieBaseUrl","url":")" +
           base + R"(/movies"}],"featuresSwitches":[)" + switches + "]}}";
  }

  static testsupport::ScriptedAnswer answer(int status, const std::string& body = "") {
    testsupport::ScriptedAnswer scripted;
    scripted.m_status = status;
    scripted.m_body = body;
    scripted.m_headers = {{"Connection", "close"}};
    return scripted;
  }
  void scriptEventsConfig(const std::string& body) { m_server->script("GET", kEventsConfigPath, answer(200, body)); }
  void scriptPopulations(const std::string& body) { m_server->script("GET", kPopulationsPath, answer(200, body)); }
  void scriptPost(int status, const std::string& body = "") { m_server->script("POST", kEventsPath, answer(status, body)); }

  std::vector<testsupport::RecordedRequest> requestsTo(const std::string& method, const std::string& path) {
    std::vector<testsupport::RecordedRequest> found;
    for (const testsupport::RecordedRequest& request : m_server->requests())
      if (request.m_method == method && request.m_target.rfind(path, 0) == 0) found.push_back(request);
    return found;
  }

  EventFacadeClient& events() { return *m_facade->getEventClient(); }

  // No line of the client's log may hold a secret of the session: the
  // fixture's ticket, every ticket the fixture issued, the launcher's
  // ticket, the remember-me ticket or the session id.
  void expectNoSecretInLog() {
    for (const std::string& line : m_record.lines()) {
      EXPECT_EQ(line.find(kFakeTicket), std::string::npos) << line;
      EXPECT_EQ(line.find(kFakeSessionId), std::string::npos) << line;
      EXPECT_EQ(line.find(kFakeLauncherTicket), std::string::npos) << line;
      EXPECT_EQ(line.find(kFakeRememberMeTicket), std::string::npos) << line;
      for (const std::string& ticket : m_issuedTickets) EXPECT_EQ(line.find(ticket), std::string::npos) << line;
    }
  }

  struct RealWaiter : QelServices::UninitializeWaiter {
    void wait() override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
  };

  SharedRecord m_record;
  SharedEngineHook m_hook{&m_record};
  RecordingCallback m_callback;
  std::unique_ptr<ManualSteadyClock> m_clock;
  std::unique_ptr<testsupport::LoopbackHttpServer> m_server;
  std::unique_ptr<Facade> m_facade;
  std::set<std::string> m_issuedTickets;
  std::map<std::string, FakeFault> m_faults;

 private:
  bool m_started = false;
  SteadyTimeSource* m_previousSource = nullptr;
  trace::AssertionHandler* m_previousHook = nullptr;
  AssertionCallback* m_previousCallback = nullptr;
};

}  // namespace qelservices::testing
