// The component against the client: a login with the launcher's ticket on
// the fake services, events made before the login, a session lost, and a
// login that fails with the services down.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "kernel/time/timer.h"
#include "kernel/trace/channellog.h"
#include "onlinetestsupport.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/log/log.h"
#include "tests/fakeservicesserver.h"

namespace {

// The launcher stand-in with a connected user holding ticket T1, and the
// option settings restored afterwards. Each component is configured with
// its own connection.
class OnlineClientTest : public qelservices::testing::FakeServicesTest {
 protected:
  void SetUp() override {
    corvix::standin::Reset();
    corvix::standin::SetLauncherRunning(true);
    corvix::standin::SetTicket("T1");
    m_SavedDummy = app::g_Options.m_CorvixDummy;
    app::g_Options.m_CorvixDummy = 0;
  }
  void TearDown() override {
    mem::Delete(m_pQel);
    m_pQel = nullptr;
    app::g_Options.m_CorvixDummy = m_SavedDummy;
    corvix::standin::Reset();
    FakeServicesTest::TearDown();
  }
  tarskutils::QelServicesImplementation* Make(int32_t language,
                                            const tarskutils::QelServicesConnection& connection = {}) {
    m_pQel = mem::New<tarskutils::QelServicesImplementation>();
    m_pQel->Configure(connection, nullptr);
    m_pQel->CreateLauncher();
    m_pQel->Start(language);
    return m_pQel;
  }
  void ServeLogin() {
    serve("POST", kSessionsPath, issueSessionAnswer());
    serve("GET", kConfigurationPath, configurationAnswer());
    scriptEventsConfig(R"({"config":{"sendPeriodSeconds":1,"tags":[]}})");
    scriptPopulations(R"({"populations":[]})");
    for (int i = 0; i < 4; ++i) scriptPost(200);
  }
  tarskutils::QelServicesImplementation* m_pQel = nullptr;
  uint8_t m_SavedDummy = 0;
};

TEST_F(OnlineClientTest, LogsInWithTheLauncherTicketAndSendsEventsInOrder) {
  start(true, false);
  ServeLogin();
  auto* q = Make(2);
  EXPECT_TRUE(q->HasThread());
  // Made before the session exists: kept, then handed over oldest first so
  // the context's stop follows its start.
  q->SendContextStartEvent("menu", "main");
  q->SendStatEvent("kills", 2.5);
  q->SendContextStopEvent("menu", "main");
  // A service number outside the table reads as the launcher's.
  q->SendAchievementEvent(5, 9);
  EXPECT_EQ(q->GetPendingEventCount(), 4u);
  ASSERT_TRUE(waitWithClockRunning([q] { return q->IsLoggedIn(); })) << "status " << q->GetStatus();
  const auto posts = requestsTo("POST", kSessionsPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("Authorization"), "corvixpc_v1 t=T1");
  EXPECT_EQ(posts[0].header("Qel-localeCode"), "fr-FR");
  q->Tick();
  EXPECT_EQ(q->GetPendingEventCount(), 0u);
  ASSERT_TRUE(waitWithClockRunning([this] { return !requestsTo("POST", kEventsPath).empty(); }));
  const std::string body = requestsTo("POST", kEventsPath)[0].m_body;
  const size_t start = body.find("context.start.menu");
  const size_t stat = body.find("player.stat.kills");
  const size_t stop = body.find("context.stop.menu");
  ASSERT_NE(start, std::string::npos) << body;
  ASSERT_NE(stat, std::string::npos) << body;
  ASSERT_NE(stop, std::string::npos) << body;
  EXPECT_LT(start, stat);
  EXPECT_LT(stat, stop);
  // The client's printer writes numbers with six decimals.
  EXPECT_NE(body.find(R"("typeData":{"value":2.5)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("obj":{"service":"corvix"})"), std::string::npos) << body;
  expectNoSecretInLog();
}

TEST_F(OnlineClientTest, ActionsAreFetchedAndALostSessionLogsOut) {
  start(true, false);
  ServeLogin();
  m_server->script("GET", kActionsPath,
                   answer(200, R"({"actions":[)"
                               R"({"id":"a1","name":"First","description":"d1","value":10,"isCompleted":true},)"
                               R"({"id":"a2","name":"Second","description":"d2","value":20,"isCompleted":false},)"
                               R"({"id":"a3","name":"Third","description":"d3","value":30,"isCompleted":true},)"
                               R"({"id":"a4","name":"Fourth","description":"d4","value":40,"isCompleted":false},)"
                               R"({"id":"a5","name":"Fifth","description":"d5","value":10,"isCompleted":false}]})"));
  auto* q = Make(2);
  ASSERT_TRUE(waitWithClockRunning([q] { return q->IsLoggedIn(); })) << "status " << q->GetStatus();
  q->RequestActions();
  EXPECT_FALSE(q->IsIdle());
  ASSERT_TRUE(waitWithClockRunning([q] { return q->AreActionsReady(); }));
  EXPECT_EQ(q->GetStatus(), 0u);
  const char* const ids[4] = {"a1", "a2", "a3", "a4"};  // the fifth entry is not taken
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(q->GetAction(i).m_Id, ids[i]);
    EXPECT_EQ(q->GetAction(i).m_Value, static_cast<uint32_t>(10 * (i + 1)));
    EXPECT_EQ(q->IsActionCompleted(i), i % 2 == 0) << i;
  }
  EXPECT_EQ(q->GetAction(1).m_Name[0], u'S');
  ASSERT_TRUE(waitWithClockRunning([q] { return q->IsIdle(); }));

  // The client gives up keeping the session alive: the component logs out.
  q->GetFacade()->getAuthenticationClient()->updateSessionInfo(nullptr);
  EXPECT_TRUE(waitWithClockRunning([q] { return !q->IsLoggedIn(); }));
  EXPECT_FALSE(q->AreActionsReady());
}

TEST_F(OnlineClientTest, WithTheServicesDownLoginFailsAndWaitsTenMinutes) {
  // A port nobody listens on.
  tarskutils::QelServicesConnection connection;
  std::snprintf(connection.m_ServicesHost, sizeof(connection.m_ServicesHost), "127.0.0.1:9");
  installManualClock();
  static std::atomic<int64_t> s_Counter{0};
  s_Counter = 1000 * 1000;  // one thousand seconds on a microsecond counter
  TIM_SetCounterSource([] { return s_Counter.load(); }, 1000 * 1000);
  TIM_Init();
  const double before = TIM_GetTimeDouble();
  auto* q = Make(0, connection);
  ASSERT_TRUE(waitWithClockRunning([q] { return q->GetStatus() == tarskutils::kStatusRequestFailed; }));
  ASSERT_TRUE(waitWithClockRunning([q] { return q->HasLoginFailed(); }));
  EXPECT_FALSE(q->IsLoggedIn());
  EXPECT_GE(q->GetRetryTime(), before);
  EXPECT_LE(q->GetRetryTime(), before + tarskutils::kLoginRetrySpreadSeconds);
  // Ten minutes and more later (engine clock) the next attempt fails again.
  q->ClearStatus();
  s_Counter += 661ll * 1000 * 1000;
  EXPECT_TRUE(waitWithClockRunning([q] { return q->GetStatus() == tarskutils::kStatusRequestFailed; }));

  const auto begin = std::chrono::steady_clock::now();
  mem::Delete(m_pQel);
  m_pQel = nullptr;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_LT(seconds, 5.5);
  EXPECT_EQ(qelservices::InstancesManager::getInstanceNoCheck(), nullptr);  // the client's threads are gone
  TIM_SetCounterSource(nullptr, 0);
  TIM_Init();
}

TEST_F(OnlineClientTest, WithoutALauncherUserOrTicketTheStatusSaysWhy) {
  corvix::standin::SetTicket("");
  tarskutils::QelServicesConnection connection;
  std::snprintf(connection.m_ServicesHost, sizeof(connection.m_ServicesHost), "127.0.0.1:9");
  installManualClock();
  auto* q = Make(0, connection);
  EXPECT_TRUE(waitWithClockRunning([q] { return q->GetStatus() == tarskutils::kStatusEmptyTicket; }));
  mem::Delete(m_pQel);
  corvix::standin::SetUser(false, false);
  m_pQel = nullptr;
  q = Make(0, connection);
  EXPECT_TRUE(waitWithClockRunning([q] { return q->GetStatus() == tarskutils::kStatusNoLauncherUser; }));
}

TEST_F(OnlineClientTest, TwoComponentsConfiguredDifferentlyEachStartTheClientWithTheirOwnSettings) {
  // Both are configured before either starts: neither sees the other's
  // host or log. Nobody listens on either port.
  struct Setup {
    const char* m_Host = nullptr;
    trace::ChannelLog m_Log;
    tarskutils::QelServicesImplementation* mp_Component = nullptr;
  };
  Setup setups[2];
  setups[0].m_Host = "127.0.0.1:9";
  setups[1].m_Host = "127.0.0.1:7";
  for (Setup& setup : setups) {
    tarskutils::QelServicesConnection connection;
    std::snprintf(connection.m_ServicesHost, sizeof(connection.m_ServicesHost), "%s", setup.m_Host);
    setup.mp_Component = mem::New<tarskutils::QelServicesImplementation>();
    setup.mp_Component->Configure(connection, &setup.m_Log);
  }
  installManualClock();
  for (Setup& setup : setups) {
    setup.mp_Component->CreateLauncher();
    setup.mp_Component->Start(0);
    qelservices::InstancesManager* client = qelservices::InstancesManager::getInstanceNoCheck();
    ASSERT_NE(client, nullptr) << setup.m_Host;
    qelservices::String host = client->getServicesHost();
    EXPECT_STREQ(host.getNarrow(), setup.m_Host);
    EXPECT_EQ(client->getLog()->getChannelLog(), &setup.m_Log) << setup.m_Host;
    // The client goes down with the component that started it.
    mem::Delete(setup.mp_Component);
    setup.mp_Component = nullptr;
    EXPECT_EQ(qelservices::InstancesManager::getInstanceNoCheck(), nullptr) << setup.m_Host;
  }
}

}  // namespace
