#pragma once
// The services as the event tests meet them: an https server on loopback
// (the test CA's certificate for 127.0.0.1) whose routes stand for the
// events, events-configuration and populations resources, and a fixture
// that initialises the client trusting that CA, creates a facade, installs
// a configuration whose gateway resources point at the server and a
// logged-in session, and records the client's log at Debug. Every
// process-wide setting it changes is put back when the test ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "kernel/trace/assertionhook.h"
#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/instances/qelservices.h"
#include "qelservices/core/log/log.h"
#include "qelservices/services/authentication/authenticationclient.h"
#include "qelservices/services/configuration/configurationhelper.h"
#include "qelservices/services/event/eventfacadeclient.h"
#include "testsupport/httpserver/loopbackhttpserver.h"
#include "testsupport/tls/testcertificates.h"
#include "tests/qelservicestestsupport.h"
#include "tests/taskstestsupport.h"

namespace qelservices::testing {

inline constexpr const char* kFakeAppId = "0a1b2c3d-ffff-zzzz-9999-abcdefabcdef";
inline constexpr const char* kFakeSpaceId = "66666666-7777-8888-9999-aaaaaaaaaaaa";
inline constexpr const char* kFakeProfileId = "11111111-2222-3333-4444-555555555555";
inline constexpr const char* kFakeUserId = "22222222-3333-4444-5555-666666666666";
inline constexpr const char* kFakeSessionId = "bbbbbbbb-cccc-dddd-eeee-ffffffffffff";
inline constexpr const char* kFakeTicket = "TICKET-s3cr3t-event";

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
               ("qelservices-fake-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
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

  // With useManualClock the client's steady time is the test's clock.
  void start(bool useManualClock) {
    ASSERT_TRUE(FakeServicesCertificates::get().certificates().isValid());
    if (useManualClock) {
      m_clock = std::make_unique<ManualSteadyClock>(1000000);
      m_previousSource = setSteadyTimeSource(m_clock.get());
    }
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
    ASSERT_EQ(QelServices::initialize(game, system), 0u);
    m_started = true;
    InstancesManager* manager = InstancesManager::getInstanceNoCheck();
    manager->getLog()->m_minimumLevel = LogLevel_Debug;
    manager->getLog()->setOutput(new SharedOutput(&m_record));

    m_facade = std::make_unique<Facade>();
    ASSERT_TRUE(m_facade->isValid());
    installConfiguration();
    installSession();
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
    ConfigInfo document;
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
    document.m_platformConfigs[String("spaceId")] = String(kFakeSpaceId);
    document.m_featuresSwitches = switches;
    m_facade->getConfigurationStore()->install(document);
  }

  void installSession() {
    SessionInfo session(PlayerCredentialsPtr(new PlayerCredentials(String("T"), CredentialsType_CorvixPC)));
    session.m_ticket = kFakeTicket;
    session.m_sessionId = kFakeSessionId;
    session.m_profileId = kFakeProfileId;
    session.m_userId = kFakeUserId;
    session.m_spaceId = kFakeSpaceId;
    session.m_expirationTime = getSteadyTimeNowMs() + 24ull * 3600 * 1000;
    m_facade->getAuthenticationClient()->setSessionInfo(session);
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

  // No line of the client's log may hold a secret of the session.
  void expectNoSecretInLog() {
    for (const std::string& line : m_record.lines()) {
      EXPECT_EQ(line.find(kFakeTicket), std::string::npos) << line;
      EXPECT_EQ(line.find(kFakeSessionId), std::string::npos) << line;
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

 private:
  bool m_started = false;
  SteadyTimeSource* m_previousSource = nullptr;
  trace::AssertionHandler* m_previousHook = nullptr;
  AssertionCallback* m_previousCallback = nullptr;
};

}  // namespace qelservices::testing
