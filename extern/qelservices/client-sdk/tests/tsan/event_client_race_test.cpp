// The event client where the game meets the client's worker: the game
// thread pushes events while send jobs on the worker take the queue's
// requests, fail to post them (nothing listens) and give them back. At the
// end every event is still held, once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "kernel/trace/assertionhook.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/instances/qelservices.h"
#include "qelservices/services/authentication/authenticationclient.h"
#include "qelservices/services/configuration/configurationhelper.h"
#include "qelservices/services/event/eventfacadeclient.h"
#include "tests/taskstestsupport.h"

namespace qelservices::testing {
namespace {

struct RaceWaiter : QelServices::UninitializeWaiter {
  void wait() override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

TEST(EventClientRace, GamePushesWhileSendJobsTakeAndGiveBackRequests) {
  ManualSteadyClock clock(1000000);
  SteadyTimeSource* previousSource = setSteadyTimeSource(&clock);
  SharedRecord record;
  SharedEngineHook hook(&record);
  trace::AssertionHandler* previousHook = trace::SetAssertionHandler(&hook);
  GameConfig game;
  game.m_applicationId = "0a1b2c3d-ffff-zzzz-9999-abcdefabcdef";
  game.m_gameStartJson = "{}";
  game.m_environment = 2;
  ASSERT_EQ(QelServices::initialize(game, SystemConfig()), 0u);
  {
    Facade facade;
    ASSERT_TRUE(facade.isValid());
    ConfigInfo document;
    // Nothing listens on port 1: every call fails at once.
    const char* names[][2] = {{"events", "https://127.0.0.1:1/{version}/events"},
                              {"configs/events", "https://127.0.0.1:1/{version}/configs/events"},
                              {"populations", "https://127.0.0.1:1/{version}/populations"}};
    for (const auto& [name, url] : names) {
      ConfigInfoResource resource;
      resource.m_name = name;
      resource.m_url = url;
      resource.m_version = String(name) == "populations" ? 1 : 2;
      document.m_gatewayResources[String(name)] = resource;
    }
    document.m_platformConfigs[String("spaceId")] = String("66666666-7777-8888-9999-aaaaaaaaaaaa");
    facade.getConfigurationStore()->install(document);
    SessionInfo session(PlayerCredentialsPtr(new PlayerCredentials(String("T"), CredentialsType_CorvixPC)));
    session.m_ticket = "ticket";
    session.m_sessionId = "bbbbbbbb-cccc-dddd-eeee-ffffffffffff";
    session.m_expirationTime = getSteadyTimeNowMs() + 3600000;
    facade.getAuthenticationClient()->setSessionInfo(session);
    EventFacadeClient& events = *facade.getEventClient();
    events.startEventSession();
    ASSERT_TRUE(waitFor([&] { return events.getStartSessionResult().isComplete(); }));

    constexpr int kPushes = 400;
    std::atomic<bool> pushed{false};
    std::thread gameThread([&] {
      for (int i = 0; i < kPushes; ++i) events.pushEvent(EventInfoPlayerAchievement(i, Json()));
      pushed.store(true);
    });
    int sends = 0;
    while (!pushed.load() || sends < 3) {
      const AsyncResultBase send = events.sendEvents();
      ASSERT_TRUE(waitFor([&] { return send.isComplete(); }));
      ++sends;
    }
    gameThread.join();

    AsyncResult<String> unsent = events.popUnsentEvents(String());
    ASSERT_TRUE(waitFor([&] { return unsent.isComplete(); }));
    ASSERT_EQ(unsent.getState(), AsyncResultBase::CallSuccess);
    const String text = *unsent.getValue();
    std::set<int32_t> seqIds;
    size_t achievements = 0;
    size_t position = 0;
    while (position < text.getLength()) {
      EventRequestPtr request = EventRequest::fromUnsentFormat(text, position);
      if (!request) continue;
      for (const auto& [key, entry] : request->getEvents()) {
        const Json event(entry.m_json);
        EXPECT_TRUE(seqIds.insert(event["seqId"].getValueInteger()).second);
        achievements += entry.m_name == "player.achievement";
      }
    }
    EXPECT_EQ(achievements, static_cast<size_t>(kPushes));
  }
  RaceWaiter waiter;
  EXPECT_TRUE(QelServices::uninitializeBounded(100000, waiter));
  trace::SetAssertionHandler(previousHook);
  setSteadyTimeSource(previousSource);
}

}  // namespace
}  // namespace qelservices::testing
