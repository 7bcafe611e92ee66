// The event client where the game meets the client's worker: the game
// thread pushes events while send jobs on the worker take the queue's
// requests, fail to post them (nothing listens) and give them back. At the
// end every event is still held, once. A failed send has given every
// request back by the time its result says so. The client's kept results
// and custom data are shared safely between the game's logins, sends,
// collections and session ends and the periodic send the worker runs. And
// sends asked for on two threads at once join one send.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/trace/assertionhook.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/instances/qelservices.h"
#include "qelservices/services/authentication/authenticationclient.h"
#include "qelservices/services/configuration/configurationhelper.h"
#include "qelservices/services/event/eventfacadeclient.h"
#include "qelservices/services/event/eventrequest.h"
#include "qelservices/services/event/types/eventinfo.h"
#include "tests/fakeservicesserver.h"
#include "tests/taskstestsupport.h"

namespace qelservices::testing {
namespace {

// The achievement ids of an unsent text's events, in their order.
std::vector<int32_t> raceAchievementsOf(const String& text) {
  std::vector<int32_t> ids;
  size_t position = 0;
  while (position < text.getLength()) {
    EventRequestPtr request = EventRequest::fromUnsentFormat(text, position);
    if (!request) continue;
    for (const auto& [key, entry] : request->getEvents())
      if (entry.m_name == "player.achievement")
        ids.push_back(Json(entry.m_json)["typeData"]["achievementId"].getValueInteger());
  }
  return ids;
}

struct RaceWaiter : QelServices::UninitializeWaiter {
  void wait() override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

// Points the event resources at a port nobody listens on (every call
// fails at once) and logs a session in.
void installUnreachableServices(Facade& facade) {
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
}

// A client initialised on a test clock with a facade on those services
// and an event session started; everything is put back at the end.
class EventClientRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previousSource = setSteadyTimeSource(&m_clock);
    m_previousHook = trace::SetAssertionHandler(&m_hook);
    GameConfig game;
    game.m_applicationId = "0a1b2c3d-ffff-zzzz-9999-abcdefabcdef";
    game.m_gameStartJson = "{}";
    game.m_environment = 2;
    ASSERT_EQ(QelServices::initialize(game, SystemConfig()), 0u);
    m_initialized = true;
    m_facade = std::make_unique<Facade>();
    ASSERT_TRUE(m_facade->isValid());
    installUnreachableServices(*m_facade);
    events().startEventSession();
    ASSERT_TRUE(waitFor([&] { return events().getStartSessionResult().isComplete(); }));
  }

  void TearDown() override {
    m_facade.reset();
    if (m_initialized) {
      RaceWaiter waiter;
      EXPECT_TRUE(QelServices::uninitializeBounded(100000, waiter));
    }
    trace::SetAssertionHandler(m_previousHook);
    setSteadyTimeSource(m_previousSource);
  }

  EventFacadeClient& events() { return *m_facade->getEventClient(); }

  // The achievement ids of the client's unsent events, in their order.
  std::vector<int32_t> unsentAchievements() {
    AsyncResult<String> unsent = events().popUnsentEvents(String());
    EXPECT_TRUE(waitFor([&] { return unsent.isComplete(); }));
    EXPECT_EQ(unsent.getState(), AsyncResultBase::CallSuccess);
    return raceAchievementsOf(unsent.getValue() ? *unsent.getValue() : String());
  }

  ManualSteadyClock m_clock{1000000};
  SharedRecord m_record;
  SharedEngineHook m_hook{&m_record};
  std::unique_ptr<Facade> m_facade;

 private:
  bool m_initialized = false;
  SteadyTimeSource* m_previousSource = nullptr;
  trace::AssertionHandler* m_previousHook = nullptr;
};

// The unsent text of a request of an earlier run holding one achievement.
String raceUnsentRequest(int32_t achievement) {
  EventInfoList list;
  EventInfoPtr event(new EventInfoPlayerAchievement(achievement, Json()));
  event->m_seqId = 900 + achievement;
  list.push_back(event);
  return EventRequestPtr(new EventRequest(list, String("old-game"), String("old-player")))->toUnsentFormat();
}

TEST_F(EventClientRaceTest, GamePushesWhileSendJobsTakeAndGiveBackRequests) {
  EventFacadeClient& events = this->events();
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

// The game sends again (or collects the unsent events) as soon as it sees
// a send fail: by then the request that failed and those after it must be
// back in the queue, in their order.
TEST_F(EventClientRaceTest, AFailedSendHasGivenEveryRequestBackWhenItsResultSaysSo) {
  EventFacadeClient& client = events();
  client.createEventSession(Json(String("{}")), raceUnsentRequest(1) + raceUnsentRequest(2));
  ASSERT_TRUE(waitFor([&] { return client.getCreateSessionResult().isComplete(); }));
  ASSERT_EQ(client.pushEvent(EventInfoPlayerAchievement(3, Json())), 0);
  // The two restored requests and the one made of the pushed events.
  constexpr size_t kRequests = 3;
  int early = 0;
  for (int round = 0; round < 5; ++round) {
    const AsyncResultBase send = client.sendEvents();
    // No sleep: the count is read the moment the failure shows.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!send.isComplete() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_EQ(send.getState(), AsyncResultBase::CallFailure);
    early += client.getQueue()->getPendingRequestCount() != kRequests;
  }
  EXPECT_EQ(early, 0) << "failed sends that reported before every request was back";
  EXPECT_EQ(unsentAchievements(), (std::vector<int32_t>{1, 2, 3}));
}

// The events service on the fake server, answering the configuration with
// a one-second period, so that the worker starts the periodic send and
// calls sendEvents every second of the test clock (the game's steps
// advance it). Posts are not scripted: each fails (404) and its requests
// go back to the queue.
class EventClientPeriodicRaceTest : public FakeServicesTest {
 protected:
  // One step of the game: a login's custom data (the worker reads it when
  // the session start ends), a push, sends (joined to the running one, if
  // any) and, once the previous collection is over, the next one, whose
  // achievements are added to collected.
  void gameStep(AsyncResult<String>& collection, std::vector<int32_t>& collected) {
    events().createEventSession(Json(String(("{\"step\":" + std::to_string(m_pushed) + "}").c_str())), String());
    // Brings the next period nearer (the worker's waits are in real time).
    m_clock->advanceMs(20);
    ASSERT_EQ(events().pushEvent(EventInfoPlayerAchievement(m_pushed++, Json())), 0);
    // Sends in a burst: mostly joins to the running send, so that the
    // game keeps reading the kept results while the worker replaces them.
    for (int i = 0; i < 100; ++i) {
      events().sendEvents();
      events().getPeriodicSendResult();
    }
    if (collection.isRunning()) return;
    collectFrom(collection, collected);
    collection = events().popUnsentEvents(String());
  }

  // Adds the achievements of a finished collection (none for a collection
  // never started).
  static void collectFrom(const AsyncResult<String>& collection, std::vector<int32_t>& collected) {
    if (!collection.isComplete()) return;
    ASSERT_EQ(collection.getState(), AsyncResultBase::CallSuccess);
    const std::vector<int32_t> ids = raceAchievementsOf(*collection.getValue());
    collected.insert(collected.end(), ids.begin(), ids.end());
  }

  int32_t m_pushed = 0;
};

TEST_F(EventClientPeriodicRaceTest, GameSendsCollectsAndEndsTheSessionWhileThePeriodicSendRuns) {
  start(true);
  std::vector<int32_t> collected;
  AsyncResult<String> collection;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    scriptEventsConfig(R"({"config":{"sendPeriodSeconds":1,"tags":[]}})");
    scriptPopulations(R"({"populations":[]})");
    const size_t periodsBefore = m_record.countLines("Periodic will send the next request in");
    events().startEventSession();
    // The worker replaces the periodic send once the configuration is in,
    // while the game keeps sending and collecting.
    AsyncResultBase periodic;
    ASSERT_TRUE(waitFor([&] {
      gameStep(collection, collected);
      periodic = events().getPeriodicSendResult();
      return periodic.isRunning() && events().getStartSessionResult().isComplete();
    }));
    // Two periodic sends on the worker meet the game's calls.
    ASSERT_TRUE(waitFor([&] {
      gameStep(collection, collected);
      return m_record.countLines("Periodic will send the next request in") >= periodsBefore + 3;
    }));
    events().endEventSession();
    EXPECT_EQ(periodic.getState(), AsyncResultBase::CallCancelled);
    EXPECT_FALSE(events().getPeriodicSendResult().isRunning());
  }
  ASSERT_TRUE(waitFor([&] { return !collection.isRunning(); }));
  // The last collection waits for a send still running: after it every
  // event pushed has been collected once, none posted (every post failed).
  collectFrom(collection, collected);
  AsyncResult<String> last = events().popUnsentEvents(String());
  ASSERT_TRUE(waitFor([&] { return last.isComplete(); }));
  collectFrom(last, collected);
  std::sort(collected.begin(), collected.end());
  std::vector<int32_t> expected(static_cast<size_t>(m_pushed));
  for (int32_t i = 0; i < m_pushed; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(collected, expected);
  EXPECT_GE(requestsTo("POST", kEventsPath).size(), 1u);
}

// Sends asked for on the game thread and on another at the same moment
// join one send. The posts are held, so a send once started runs until the
// test cancels it before the next round.
TEST_F(EventClientPeriodicRaceTest, SendsAskedOnTwoThreadsAtOnceJoinOneSend) {
  start(true);
  scriptEventsConfig(R"({"config":{"sendPeriodSeconds":86400,"tags":[]}})");
  scriptPopulations(R"({"populations":[]})");
  events().startEventSession();
  ASSERT_TRUE(waitFor([&] { return events().getStartSessionResult().isComplete(); }));
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    testsupport::ScriptedAnswer held = answer(500, "down");
    held.m_hold = true;
    m_server->script("POST", kEventsPath, held);
  }
  int apart = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(events().pushEvent(EventInfoPlayerAchievement(round, Json())), 0);
    std::atomic<int> arrived{0};
    AsyncResultBase other;
    std::thread otherThread([&] {
      arrived.fetch_add(1);
      while (arrived.load() < 2) {
      }
      other = events().sendEvents();
    });
    arrived.fetch_add(1);
    while (arrived.load() < 2) {
    }
    AsyncResultBase mine = events().sendEvents();
    otherThread.join();
    apart += !mine.sharesStateWith(other);
    mine.cancel();
    other.cancel();
  }
  EXPECT_EQ(apart, 0) << "rounds whose two sends did not join";
  m_server->releaseHeld();
  AsyncResult<String> unsent = events().popUnsentEvents(String());
  ASSERT_TRUE(waitFor([&] { return unsent.isComplete(); }));
  std::vector<int32_t> ids = raceAchievementsOf(*unsent.getValue());
  std::sort(ids.begin(), ids.end());
  std::vector<int32_t> expected(kRounds);
  for (int i = 0; i < kRounds; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(ids, expected);
}

}  // namespace
}  // namespace qelservices::testing
