// The event service against the fake services server: the session start
// with the events configuration and the populations, sending with its
// spacing, failures and cancellations that keep every request, restored
// events, the unsent text, the feature switch, the population request's
// space ids, and the game start of a client's initialisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/mem/allocatorinterface.h"

#include "qelservices/core/JSON/json.h"
#include "qelservices/core/JSON/jsonwriter.h"
#include "qelservices/core/types/guid.h"
#include "qelservices/services/event/eventgameinstance.h"
#include "qelservices/services/event/jobs/eventjobs.h"
#include "qelservices/services/profile/profileclient.h"
#include "tests/fakeservicesserver.h"

namespace qelservices::testing {
namespace {

// The period of 86400 seconds is one day, so the periodic sending runs but its next round lies far
// beyond what a test needs, and the posts a test counts come from its own sendEvents calls. The
// empty tag list lets the events pass unfiltered: player.stat.kills is posted under this
// configuration but rejected under one with tags.
constexpr const char* kEvtConfigNoPeriodic = R"({"config":{"sendPeriodSeconds":86400,"tags":[]}})";

// GoogleTest builds a new fixture for each test. A test first calls start, then scripts the
// answers, triggers the service and waits for the result before it reads what the server recorded.
// Answers have to be scripted before the call that asks for them.
class EventServiceTest : public FakeServicesTest {
 protected:
  // True means only that the call ended, not that it worked: a failed call is complete too.
  // Callers therefore assert on this return value first and look at the state or the error code
  // afterwards.
  bool waitDone(const AsyncResultBase& result) {
    return waitWithClockRunning([&result] { return result.isComplete(); });
  }

  // Starts the event session with the configuration answer given and no
  // populations, and waits until it is over.
  void startSession(const std::string& configBody) {
    // Both answers are scripted before startEventSession because the start asks the server for
    // them. The final check concerns the start itself: it succeeds even when the configuration is
    // unreadable, so a test of that case has to look at getConfigResult. The helper returns void
    // because the ASSERT macros need that.
    scriptEventsConfig(configBody);
    scriptPopulations(R"({"populations":[]})");
    events().startEventSession();
    const AsyncResultBase start = events().getStartSessionResult();
    ASSERT_TRUE(waitDone(start));
    ASSERT_EQ(start.getState(), AsyncResultBase::CallSuccess);
  }

  // The unsent text of one request holding a single achievement.
  static String unsentOf(int32_t achievement) {
    // The sequence id 500 and the ids old-game and old-player differ from what the running session
    // uses (its own numbering starts at 0), so a restored request can be told apart from a new one
    // in the posted bodies.
    EventInfoList list;
    EventInfoPtr event(new EventInfoPlayerAchievement(achievement, Json()));
    event->m_seqId = 500;
    list.push_back(event);
    return EventRequestPtr(new EventRequest(list, String("old-game"), String("old-player")))->toUnsentFormat();
  }

  // The bodies the server got on the events route, parsed.
  std::vector<Json> postedBodies() {
    // Bodies come in the order the server recorded them, and refused posts are included. A request
    // posted three times in vain and then delivered appears four times, so an index here counts
    // attempts, not requests.
    std::vector<Json> bodies;
    for (const testsupport::RecordedRequest& post : requestsTo("POST", kEventsPath))
      bodies.push_back(Json::parseWithOpts(String(post.m_body.c_str()), true));
    return bodies;
  }

  static std::vector<std::string> typesOf(const Json& body) {
    std::vector<std::string> types;
    for (const Json& event : body["events"].getItems()) types.push_back(text(event["type"].getValueString()));
    return types;
  }

  // Pops every notification of the listener as "type:code".
  static std::vector<std::string> drain(const SmartPointer<NotificationListener<EventNotification>>& listener) {
    // Popping empties the listener, so a second drain in the same test sees only what arrived
    // since the first. The loop ends at the first null pointer. A notification of type 2 with code
    // 2816 becomes "2:2816".
    std::vector<std::string> seen;
    while (SmartPointer<ValueHolder<EventNotification>> next = listener->popNotification())
      seen.push_back(std::to_string(next->m_value.m_type) + ":" + std::to_string(next->m_value.m_code));
    return seen;
  }
};

// The restored text goes in through createEventSession before the session starts, and the stat is
// pushed afterwards. The two cannot share a body, since info holds one set of session ids and the
// offline mark for the whole request. One sendEvents call therefore makes two posts, and each
// needs its own scripted answer.
TEST_F(EventServiceTest, RestoredRequestsGoFirstOfflineAndTwoRequestsArePostedOneSecondApart) {
  start(true);
  auto listener = events().registerListener();
  events().createEventSession(Json(String(R"({"mode":"hard"})")), unsentOf(77));
  startSession(kEvtConfigNoPeriodic);
  EXPECT_EQ(events().getPeriodicSendResult().getState(), AsyncResultBase::CallInProgress);
  ASSERT_EQ(events().pushEvent(EventInfoPlayerStat("kills", 3, Json())), 0);
  scriptPost(200);
  scriptPost(200);
  const AsyncResultBase send = events().sendEvents();
  // A second call while the first runs joins it.
  EXPECT_TRUE(events().sendEvents().sharesStateWith(send));
  ASSERT_TRUE(waitDone(send));
  ASSERT_EQ(send.getState(), AsyncResultBase::CallSuccess) << AsyncResultBase::errorToString(send.getError());

  const std::vector<testsupport::RecordedRequest> posts = requestsTo("POST", kEventsPath);
  ASSERT_EQ(posts.size(), 2u);
  // The distance is taken from the clock value the server stored with each request, so it measures
  // when the posts arrived and not how long the test waited.
  EXPECT_GE(posts[1].m_clockMs - posts[0].m_clockMs, 1000);
  const std::vector<Json> bodies = postedBodies();
  // The restored request first, marked offline, with its own ids.
  EXPECT_EQ(text(bodies[0]["info"].renderText()),
            std::string(R"({"offline":true,"userId":")") + kFakeUserId +
                R"(","gameSessionId":"old-game","playerSessionId":"old-player","spaceId":")" + kFakeSpaceId + "\"}");
  EXPECT_EQ(typesOf(bodies[0]), (std::vector<std::string>{"player.achievement"}));
  // Then the game start, the player start with the custom data, the stat.
  EXPECT_FALSE(bodies[1]["info"]["offline"].isValid());
  EXPECT_EQ(text(bodies[1]["info"]["playerSessionId"].getValueString()), kFakeSessionId);
  EXPECT_EQ(typesOf(bodies[1]), (std::vector<std::string>{"game.start", "player.start", "player.stat.kills"}));
  std::vector<int32_t> seqIds;
  for (const Json& event : bodies[1]["events"].getItems()) seqIds.push_back(event["seqId"].getValueInteger());
  // The session numbers its own events from 0: game.start gets 0, player.start 1 and the stat 2.
  // The restored event with its id 500 has no influence on this numbering.
  EXPECT_EQ(seqIds, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(text(bodies[1]["events"].getItems()[1]["obj"].renderText()), R"({"mode":"hard"})");
  // The request carries the session's id and ticket; no log line does.
  EXPECT_EQ(posts[0].header("Authorization"), std::string("Qel_v1 t=") + kFakeTicket);
  EXPECT_EQ(posts[0].header("Qel-SessionId"), kFakeSessionId);
  // The two "1:0" entries match the two delivered posts. When the post fails for good, as in the
  // test of the failed first post, "2:2816" stands there instead.
  EXPECT_EQ(drain(listener), (std::vector<std::string>{"3:0", "1:0", "1:0"}));
  EXPECT_EQ(m_record.countLines("qelservices::JobQueueAndSendEvents::sendRequest Sending an event request."), 2u);
  EXPECT_GE(m_record.countLines("playerSessionId"), 2u) << "the request dumps are in the log";
  expectNoSecretInLog();
}

TEST_F(EventServiceTest, ARestoredTextIsReadOnlyUpToItsCap) {
  start(true);
  // Five requests of a little over 1 MB each.
  String unsent;
  for (int32_t i = 0; i < 5; ++i) {
    EventInfoList list;
    JsonWriter obj;
    obj["blob"] = String(std::string(1100000, static_cast<char>('a' + i)).c_str());
    EventInfoPtr event(new EventInfoPlayerAchievement(i, obj.getJson()));
    list.push_back(event);
    unsent += EventRequestPtr(new EventRequest(list, String("g"), String("p")))->toUnsentFormat();
  }
  // Five blobs of 1,100,000 bytes make at least 5,500,000, above the cap of 4,194,304. The fourth
  // request starts a little after 3,300,000, still under the cap, and counts although it ends
  // beyond it. The fifth starts after 4,400,000 and is dropped, which leaves 4 pending requests.
  ASSERT_GT(unsent.getLength(), EventRequest::kMaxUnsentTextBytes);
  events().createEventSession(Json(String("{}")), unsent);
  // Restoring is part of creating the session and runs as a job, so the count and the log are read
  // only once that result is complete. No session start is needed for it.
  ASSERT_TRUE(waitDone(events().getCreateSessionResult()));
  EXPECT_EQ(m_record.countLines("only the requests in its first 4194304 bytes are restored."), 1u);
  EXPECT_EQ(events().getQueue()->getPendingRequestCount(), 4u);
  // Popping takes the request out of the queue, so the count has to be checked before. Achievement
  // 0 in front shows that the cap cuts requests from the end of the text and keeps the oldest.
  EventRequestPtr first = events().getQueue()->popRequest(String());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isOffline());
  EXPECT_EQ(Json(first->getEvents().at(0).m_json)["typeData"]["achievementId"].getValueInteger(), 0);
}

TEST_F(EventServiceTest, AFailedFirstPostKeepsBothRequestsInOrderForTheNextSend) {
  start(true);
  auto listener = events().registerListener();
  events().createEventSession(Json(String("{}")), unsentOf(5));
  startSession(kEvtConfigNoPeriodic);
  events().pushEvent(EventInfoPlayerAchievement(6, Json()));
  // The first POST and its two retries fail.
  for (int i = 0; i < 3; ++i) scriptPost(500, "server trouble");
  const AsyncResultBase failed = events().sendEvents();
  ASSERT_TRUE(waitDone(failed));
  EXPECT_EQ(failed.getState(), AsyncResultBase::CallFailure);
  EXPECT_EQ(failed.getError().m_code, kEventErrorBase);
  // All three posts carry the restored request: the first try and two retries. The send gives up
  // there without posting the session's own request, yet both are pending again, since an
  // undelivered request goes back to the queue and the untried one stays behind it.
  EXPECT_EQ(requestsTo("POST", kEventsPath).size(), 3u);
  EXPECT_EQ(events().getQueue()->getPendingRequestCount(), 2u);
  EXPECT_EQ(drain(listener), (std::vector<std::string>{"3:0", "2:2816"}));
  EXPECT_EQ(m_record.countLines("qelservices::JobQueueAndSendEvents::onRestError Send Events failed."), 1u);

  scriptPost(200);
  scriptPost(200);
  const AsyncResultBase again = events().sendEvents();
  ASSERT_TRUE(waitDone(again));
  ASSERT_EQ(again.getState(), AsyncResultBase::CallSuccess);
  const std::vector<Json> bodies = postedBodies();
  // Three failed posts plus two delivered ones make five bodies. Indexes 0 to 2 are the failed
  // tries, 3 is the restored request again and 4 the session's request, which shows that the
  // failure did not change their order.
  ASSERT_EQ(bodies.size(), 5u);
  EXPECT_EQ(text(bodies[3]["info"]["offline"].renderText()), "true");
  EXPECT_EQ(bodies[3]["events"].getItems()[0]["typeData"]["achievementId"].getValueInteger(), 5);
  EXPECT_EQ(typesOf(bodies[4]), (std::vector<std::string>{"game.start", "player.start", "player.achievement"}));
  EXPECT_EQ(events().getQueue()->getPendingRequestCount(), 0u);
  expectNoSecretInLog();
}

TEST_F(EventServiceTest, ACancelledSendGivesBackTheRequestItWasPostingThenTheOthers) {
  start(true);
  events().createEventSession(Json(String("{}")), unsentOf(8));
  startSession(kEvtConfigNoPeriodic);
  events().pushEvent(EventInfoPlayerAchievement(9, Json()));
  testsupport::ScriptedAnswer held = answer(200);
  // A held answer lets the server record the request without replying to it. Waiting until one
  // POST is recorded makes sure that the cancellation hits a request that is under way and not one
  // still in the queue.
  held.m_hold = true;
  m_server->script("POST", kEventsPath, held);
  AsyncResultBase send = events().sendEvents();
  ASSERT_TRUE(waitWithClockRunning([&] { return requestsTo("POST", kEventsPath).size() == 1u; }));
  // The answer to the restored request never came: it was not delivered.
  send.cancel();
  EXPECT_EQ(send.getState(), AsyncResultBase::CallCancelled);
  // There is no wait between cancel and this count: the requests have to be back in the queue by
  // the time cancel returns. The restored one must come first again, or the next send would post
  // the events out of order.
  ASSERT_EQ(events().getQueue()->getPendingRequestCount(), 2u);
  EventRequestPtr first = events().getQueue()->popRequest(String(kFakeSessionId));
  EventRequestPtr second = events().getQueue()->popRequest(String(kFakeSessionId));
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->isOffline());
  EXPECT_EQ(Json(first->getEvents().at(0).m_json)["typeData"]["achievementId"].getValueInteger(), 8);
  std::vector<std::string> names;
  for (const auto& [key, entry] : second->getEvents()) names.push_back(text(entry.m_name));
  EXPECT_EQ(names, (std::vector<std::string>{"game.start", "player.start", "player.achievement"}));
  // The answer is released only after the checks, so nothing it sets off can change the queue
  // while they read it.
  m_server->releaseHeld();
}

TEST_F(EventServiceTest, AConfigurationWithoutConfigGives2818AndNoPeriodicSending) {
  start(true);
  auto listener = events().registerListener();
  // The answer is valid JSON but has "settings" where "config" is expected. The session start
  // still succeeds; only the configuration result carries the error, and the periodic result stays
  // Available because that sending was never started.
  startSession(R"({"settings":{"sendPeriodSeconds":5,"tags":[]}})");
  const AsyncResultBase config = events().getConfigResult();
  EXPECT_EQ(config.getError().m_code, kEventErrorConfigUnreadable);
  EXPECT_EQ(text(config.getError().m_message),
            R"(Failed to parse Event Config JSON: {"settings":{"sendPeriodSeconds":5,"tags":[]}})");
  EXPECT_EQ(events().getPeriodicSendResult().getState(), AsyncResultBase::Available);
  EXPECT_EQ(drain(listener), (std::vector<std::string>{"4:2818"}));
  EXPECT_EQ(m_record.countLines("The event configuration is unavailable. We cannot start the periodic sending"), 1u);

  // A refused configuration request: notification 4 with the mapped code.
  m_server->script("GET", kEventsConfigPath, answer(404, "<html>nothing</html>"));
  // After a failed configuration the next session start asks the server again, whereas a good
  // configuration is kept and reused. The 404 arrives as code 95, and the listener gets it under
  // the same notification type 4 as the unreadable answer.
  events().startEventSession();
  ASSERT_TRUE(waitDone(events().getStartSessionResult()));
  EXPECT_EQ(events().getConfigResult().getError().m_code, 95);
  EXPECT_EQ(drain(listener), (std::vector<std::string>{"4:95"}));
  EXPECT_EQ(m_record.countLines("Request event configuration failed. Current event session will remain offline."), 1u);
}

TEST_F(EventServiceTest, AConfigurationWithTagsIsAskedForOnceAndFiltersTheSend) {
  start(true);
  // Tags name the event types that may pass. "Game.Start" is written with capitals on purpose of
  // the check below: game.start is still sent, so the comparison ignores case. player.stat.kills
  // is in neither tag and is rejected.
  startSession(R"({"config":{"sendPeriodSeconds":86400,"tags":["Game.Start","player.start"]}})");
  const AsyncResultBase first = events().getConfigResult();
  EXPECT_EQ(events().getQueue()->getEventConfig().getSendPeriodSeconds(), 86400);
  // A second session start uses the configuration it has.
  events().startEventSession();
  ASSERT_TRUE(waitDone(events().getStartSessionResult()));
  EXPECT_TRUE(events().getConfigResult().sharesStateWith(first));
  EXPECT_EQ(requestsTo("GET", kEventsConfigPath).size(), 1u);
  // Each session start replaced the periodic sending; a login over the
  // session stops it and flags a new player start.
  const AsyncResultBase periodic = events().getPeriodicSendResult();
  EXPECT_EQ(periodic.getState(), AsyncResultBase::CallInProgress);
  events().endEventSession();
  EXPECT_EQ(periodic.getState(), AsyncResultBase::CallCancelled);
  // The client's start, each session start and each configuration handed
  // to the queue, and the end.
  EXPECT_EQ(m_record.countLines("Flag a new player start on next push, login or popUnsentEvents."), 6u);

  // A filtered event is not an error for the caller: pushEvent returns 0 as it does for an
  // accepted one, and only the log line and the missing event in the posted body show the
  // rejection.
  EXPECT_EQ(events().pushEvent(EventInfoPlayerStat("kills", 1, Json())), 0);
  EXPECT_EQ(m_record.countLines("(EventConfigFiltering) Rejecting event on push : player.stat.kills"), 1u);
  scriptPost(200);
  const AsyncResultBase send = events().sendEvents();
  ASSERT_TRUE(waitDone(send));
  ASSERT_EQ(requestsTo("POST", kEventsPath).size(), 1u);
  EXPECT_EQ(typesOf(postedBodies()[0]), (std::vector<std::string>{"game.start", "player.start"}));
}

TEST_F(EventServiceTest, WithTheEventSwitchOffTheSendTakesNothing) {
  start(true);
  TextMap<bool> switches;
  switches[String("Event")] = false;
  installConfiguration(switches);
  events().pushEvent(EventInfoPlayerAchievement(1, Json()));
  // The count is remembered and compared later, not written as a number, because a push can bring
  // the game start and the player start into the queue along with the event itself.
  const size_t queued = events().getQueue()->getQueuedEventCount();
  const AsyncResultBase send = events().sendEvents();
  ASSERT_TRUE(waitDone(send));
  EXPECT_EQ(send.getError().m_code, 2);
  EXPECT_EQ(text(send.getError().m_message),
            "Skipping the sending of events to the server since the feature switch is disabled.");
  EXPECT_EQ(events().getQueue()->getQueuedEventCount(), queued);
  events().startEventSession();
  ASSERT_TRUE(waitDone(events().getStartSessionResult()));
  EXPECT_EQ(events().getStartSessionResult().getError().m_code, 2);
  EXPECT_TRUE(m_server->requests().empty());
}

TEST_F(EventServiceTest, ASendBeforeAnySessionStartEndsAtOnceAndKeepsItsEvents) {
  start(true);
  events().pushEvent(EventInfoPlayerAchievement(7, Json()));
  const size_t queued = events().getQueue()->getQueuedEventCount();
  ASSERT_GT(queued, 0u);
  const AsyncResultBase early = events().sendEvents();
  ASSERT_TRUE(waitDone(early));
  // The send completes with code 258 instead of waiting for a session, and the unchanged count
  // shows that it took nothing out of the queue.
  EXPECT_EQ(early.getError().m_code, 258);
  EXPECT_EQ(events().getQueue()->getQueuedEventCount(), queued);
  EXPECT_TRUE(requestsTo("POST", kEventsPath).empty());
  // Once the session has started, the next send delivers them.
  startSession(kEvtConfigNoPeriodic);
  // Two answers are scripted so that the send succeeds whether the early events and the session's
  // events go out in one request or in two. The count at the end adds up the types of all bodies
  // and wants the achievement exactly once, neither lost nor doubled.
  scriptPost(200);
  scriptPost(200);
  const AsyncResultBase send = events().sendEvents();
  // A call joins a send only while that send is running. The early one is already complete, so
  // this call must get a state of its own, or it would just report the old failure again.
  EXPECT_FALSE(send.sharesStateWith(early));
  ASSERT_TRUE(waitDone(send));
  EXPECT_TRUE(send.hasSucceeded());
  std::vector<std::string> types;
  for (const Json& body : postedBodies())
    for (const std::string& type : typesOf(body)) types.push_back(type);
  EXPECT_EQ(std::count(types.begin(), types.end(), "player.achievement"), 1);
}

TEST_F(EventServiceTest, ASessionStartStillRunningWhenTheSessionEndsStartsNoPeriodicSend) {
  start(true);
  // The start waits on its configuration request while the session ends.
  testsupport::ScriptedAnswer held = answer(200, kEvtConfigNoPeriodic);
  held.m_hold = true;
  m_server->script("GET", kEventsConfigPath, held);
  scriptPopulations(R"({"populations":[]})");
  events().startEventSession();
  const AsyncResultBase start = events().getStartSessionResult();
  // The order matters: the configuration request must have reached the server before the session
  // ends, and the answer is released only after that. The start then completes successfully but
  // must not launch periodic sending for a session that is already over.
  ASSERT_TRUE(waitWithClockRunning([&] { return requestsTo("GET", kEventsConfigPath).size() == 1u; }));
  events().endEventSession();
  m_server->releaseHeld();
  ASSERT_TRUE(waitDone(start));
  EXPECT_EQ(start.getState(), AsyncResultBase::CallSuccess);
  EXPECT_EQ(events().getPeriodicSendResult().getState(), AsyncResultBase::Available);
  // The next session's start does start it.
  startSession(kEvtConfigNoPeriodic);
  EXPECT_EQ(events().getPeriodicSendResult().getState(), AsyncResultBase::CallInProgress);
}

TEST_F(EventServiceTest, PoppingUnsentEventsWritesEverythingAfterTheCallersText) {
  start(true);
  // Of these four pushes only the second is queued. The first lacks a context name, the third
  // opens "level" while "one" is still open in it, and the fourth closes "menu", which was never
  // opened. That is why a single context event appears in the popped names.
  EXPECT_EQ(events().pushEvent(EventInfoContextStart("level", "", Json())), EventQueue::kContextStartIncomplete);
  EXPECT_EQ(events().pushEvent(EventInfoContextStart("level", "one", Json())), 0);
  EXPECT_EQ(events().pushEvent(EventInfoContextStart("level", "two", Json())), EventQueue::kContextAlreadyOpen);
  EXPECT_EQ(events().pushEvent(EventInfoContextStop("menu", "main", Json())), EventQueue::kContextNotOpen);
  AsyncResult<String> popped = events().popUnsentEvents(String("abc"));
  ASSERT_TRUE(waitDone(popped));
  const String unsent = *popped.getValue();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. Reading then begins at 3, the length of "abc". fromUnsentFormat moves the position past
  // the request it read, and reaching the full length proves that exactly one request follows the
  // caller's text.
  ASSERT_EQ(text(unsent).rfind("abc", 0), 0u);
  size_t position = 3;
  EventRequestPtr request = EventRequest::fromUnsentFormat(unsent, position);
  ASSERT_TRUE(request);
  EXPECT_EQ(position, unsent.getLength());
  std::vector<std::string> names;
  for (const auto& [key, entry] : request->getEvents()) names.push_back(text(entry.m_name));
  EXPECT_EQ(names, (std::vector<std::string>{"game.start", "player.start", "context.start.level"}));
  // The game start carries the initialisation's build, text and value.
  const Json gameStart(request->getEvents().at(0).m_json);
  EXPECT_EQ(text(gameStart["typeData"]["buildVersion"].getValueString()), "Build 12");
  EXPECT_EQ(text(gameStart["typeData"]["gameVersion"].getValueString()), "game 1.2");
  EXPECT_EQ(text(gameStart["obj"].renderText()), R"({"platform":"pc"})");
  EXPECT_EQ(gameStart["typeData"]["machineId"].getValueString(),
            InstancesManager::getInstance()->getEventGameInstance()->getMachineId());

  // Nothing left: the text comes back as it was.
  AsyncResult<String> empty = events().popUnsentEvents(String("abc"));
  ASSERT_TRUE(waitDone(empty));
  EXPECT_EQ(text(*empty.getValue()), "abc");
}

TEST_F(EventServiceTest, PoppingDuringASendWaitsForItAndGetsWhatItGaveBack) {
  start(true);
  events().createEventSession(Json(String("{}")), unsentOf(1));
  startSession(kEvtConfigNoPeriodic);
  events().pushEvent(EventInfoPlayerAchievement(2, Json()));
  // One failing answer is needed for the first try and one for each of the two retries, so that
  // the send ends in failure and gives its requests back.
  for (int i = 0; i < 3; ++i) {
    testsupport::ScriptedAnswer held = answer(500, "down");
    held.m_hold = true;
    m_server->script("POST", kEventsPath, held);
  }
  const AsyncResultBase send = events().sendEvents();
  // Three requests are the configuration, the populations and the first POST. From then on the
  // send is blocked at the held answer, which is the moment the collection has to wait for.
  ASSERT_TRUE(waitWithClockRunning([&] { return m_server->requests().size() >= 3; }));
  AsyncResult<String> popped = events().popUnsentEvents(String());
  EXPECT_TRUE(popped.isRunning());
  // The collection holds the one lane while it waits for the held send: a
  // second one is refused at once.
  AsyncResult<String> refused = events().popUnsentEvents(String("x"));
  EXPECT_EQ(refused.getState(), AsyncResultBase::CallFailure);
  EXPECT_EQ(refused.getError().m_code, 8);
  EXPECT_EQ(text(refused.getError().m_message), "Couldn't queue a new job.");
  m_server->releaseHeld();
  ASSERT_TRUE(waitDone(popped));
  EXPECT_EQ(send.getState(), AsyncResultBase::CallFailure) << "the collection waited for the send";
  const String unsent = *popped.getValue();
  size_t position = 0;
  std::vector<std::string> batches;
  // Requests stand one after another in the text without an outer frame, and each read moves the
  // position to the next. The ASSERT on a null request also keeps the loop from spinning on a
  // position that no longer moves.
  while (position < unsent.getLength()) {
    EventRequestPtr request = EventRequest::fromUnsentFormat(unsent, position);
    ASSERT_TRUE(request);
    std::string names;
    for (const auto& [key, entry] : request->getEvents()) names += text(entry.m_name) + " ";
    batches.push_back(text(request->getGameSessionId()) + ": " + names);
  }
  const std::string fallbackGame = text(InstancesManager::getInstance()->getEventGameInstance()->getGameSessionId());
  EXPECT_EQ(batches, (std::vector<std::string>{"old-game: player.achievement ",
                                               fallbackGame + ": game.start player.start player.achievement "}));
  EXPECT_EQ(events().getQueue()->getPendingRequestCount(), 0u);
}

TEST_F(EventServiceTest, PopulationsAskForTheFirstValidSpaceOnlyAndCacheASingleSpace) {
  start(true);
  const std::string valid2 = "77777777-7777-8888-9999-aaaaaaaaaaaa";
  // The two entries differ in one respect that counts: the first has "obj" with the value null,
  // the second has no "obj" at all. Only the missing member drops an entry, with one log line, so
  // one population with the subject "red" remains.
  m_server->script("GET", kPopulationsPath,
                   answer(200, R"({"populations":[{"name":"blue","obj":null,"subject":"red","spaceId":")" +
                                   std::string(kFakeSpaceId) + R"("},{"name":"x","subject":"y","spaceId":""}]})"));
  ProfileClient& profile = *m_facade->getProfileClient();
  StringList ids;
  ids.push_back(String("invalid"));
  ids.push_back(String(kFakeSpaceId));
  ids.push_back(String(valid2.c_str()));
  AsyncResult<PopulationList> three("three");
  three.startTask(SmartPointer<Job>(new JobRequestAbtesting(three, *m_facade, ids, profile, false)));
  ASSERT_TRUE(waitDone(three));
  ASSERT_EQ(three.getState(), AsyncResultBase::CallSuccess);
  ASSERT_EQ(requestsTo("GET", kPopulationsPath).size(), 1u);
  EXPECT_EQ(requestsTo("GET", kPopulationsPath)[0].m_target, std::string(kPopulationsPath) + "?spaceIds=" + kFakeSpaceId);
  EXPECT_EQ(m_record.countLines("Warning| News]: The spaceId 'invalid' is invalid. No populations are retrieved from this spaceId."), 1u);
  ASSERT_EQ(three.getValue()->size(), 1u);
  EXPECT_EQ(text((*three.getValue())[0].m_subject), "red");
  EXPECT_EQ(m_record.countLines("NewsInfo: Could not find the following JSON member(s): Object,  from: "), 1u);
  EXPECT_FALSE(profile.getCache()) << "three ids were asked for";

  // One id: asked once, then answered from the cache until a refresh.
  m_server->script("GET", kPopulationsPath, answer(200, R"({"populations":[]})"));
  m_server->script("GET", kPopulationsPath, answer(200, R"({"other":1,"populations":[]})"));
  StringList one;
  one.push_back(String(kFakeSpaceId));
  // The first round finds no cache, since the request for three ids left none, and asks the
  // server. The second is answered from the cache. The third forces a refresh and asks again. With
  // the earlier request that makes 3. The unexpected "other" member in the last answer is logged,
  // but the call still succeeds.
  for (bool force : {false, false, true}) {
    AsyncResult<PopulationList> result("one");
    result.startTask(SmartPointer<Job>(new JobRequestAbtesting(result, *m_facade, one, profile, force)));
    ASSERT_TRUE(waitDone(result));
    EXPECT_EQ(result.getState(), AsyncResultBase::CallSuccess);
  }
  EXPECT_EQ(requestsTo("GET", kPopulationsPath).size(), 3u);
  EXPECT_EQ(m_record.countLines("Population configuration wrong: {\"other\":1"), 1u);
  EXPECT_EQ(JobRequestAbtesting::getLockHolder(), nullptr);
}

TEST_F(EventServiceTest, ASecondPopulationRequestWaitsForTheFirstAndTakesItsCachedAnswer) {
  start(true);
  testsupport::ScriptedAnswer held = answer(200, R"({"populations":[{"name":"n","obj":{},"subject":"s","spaceId":""}]})");
  held.m_hold = true;
  m_server->script("GET", kPopulationsPath, held);
  ProfileClient& profile = *m_facade->getProfileClient();
  StringList one;
  one.push_back(String(kFakeSpaceId));
  AsyncResult<PopulationList> first("first"), second("second");
  // Both jobs stay referenced here so that the address of the first can be compared with the lock
  // holder. Neither forces a refresh; a forced second job would go to the server and not use the
  // cached answer.
  SmartPointer<JobRequestAbtesting> firstJob(new JobRequestAbtesting(first, *m_facade, one, profile, false));
  SmartPointer<JobRequestAbtesting> secondJob(new JobRequestAbtesting(second, *m_facade, one, profile, false));
  first.startTask(SmartPointer<Job>(firstJob.get()));
  // The second job may start only once the first has its request at the server. Otherwise it would
  // be open which of them holds the lock.
  ASSERT_TRUE(waitWithClockRunning([&] { return !m_server->requests().empty(); }));
  second.startTask(SmartPointer<Job>(secondJob.get()));
  // The second job comes back to its step again and again.
  ASSERT_TRUE(waitWithClockRunning([&] { return m_record.countLines("Another populations request is in progress") >= 3; }));
  EXPECT_EQ(JobRequestAbtesting::getLockHolder(), firstJob.get());
  EXPECT_TRUE(second.isRunning());
  m_server->releaseHeld();
  ASSERT_TRUE(waitDone(first));
  ASSERT_TRUE(waitDone(second));
  EXPECT_EQ(second.getState(), AsyncResultBase::CallSuccess);
  ASSERT_EQ(second.getValue()->size(), 1u);
  // The answer has an empty spaceId. The entry is kept, and its id reads as the nil Guid.
  EXPECT_EQ(text((*second.getValue())[0].m_spaceId), Guid::kNil);
  EXPECT_EQ(requestsTo("GET", kPopulationsPath).size(), 1u) << "the second answer came from the cache";
}

TEST_F(EventServiceTest, DamagedPopulationAnswersFailOrAreSkippedWithoutHarm) {
  start(true);
  ProfileClient& profile = *m_facade->getProfileClient();
  StringList one;
  one.push_back(String(kFakeSpaceId));
  const char* bodies[] = {"", "[1,2]", "{\"populations\":", R"({"populations":{"name":"a"}})",
                          R"({"populations":[1,"x",null,{"name":5}]})", "\"text\"", R"({"populations":[{"obj":[]}]})"};
  for (const char* body : bodies) {
    m_server->script("GET", kPopulationsPath, answer(200, body));
    AsyncResult<PopulationList> result("damaged");
    // The refresh is forced because a cached answer from one body would hide the next. The test
    // leaves open whether a body fails or gives an empty list, but a failure must have code 7, and
    // the lock must be free in both cases, or the next request would wait forever.
    result.startTask(SmartPointer<Job>(new JobRequestAbtesting(result, *m_facade, one, profile, true)));
    ASSERT_TRUE(waitDone(result)) << body;
    if (result.getState() == AsyncResultBase::CallSuccess) {
      EXPECT_TRUE(result.getValue()->empty()) << body;
    } else {
      EXPECT_EQ(result.getError().m_code, 7) << body;
    }
    EXPECT_EQ(JobRequestAbtesting::getLockHolder(), nullptr) << body;
  }
}

// The achievement ids in the bodies of the POSTs whose index is marked
// delivered; every body's events must come in sequence order.
std::set<int32_t> deliveredAchievements(const std::vector<Json>& bodies, const std::vector<bool>& delivered) {
  // A set merges repeats, so an event posted twice counts once. The last id starts at -1 so that
  // the first sequence id, 0, passes the strict comparison. Posts beyond the end of the delivered
  // list are checked for order but add no ids.
  std::set<int32_t> ids;
  for (size_t i = 0; i < bodies.size(); ++i) {
    int32_t last = -1;
    for (const Json& event : bodies[i]["events"].getItems()) {
      const int32_t seqId = event["seqId"].getValueInteger();
      EXPECT_GT(seqId, last) << "body " << i;
      last = seqId;
      if (i < delivered.size() && delivered[i] && text(event["type"].getValueString()) == "player.achievement")
        ids.insert(event["typeData"]["achievementId"].getValueInteger());
    }
  }
  return ids;
}

TEST_F(EventServiceTest, ThreeFailedPostsThenSuccessDeliverEveryEventInSequenceOrder) {
  start(true);
  // The first send's POST and its retries fail; the periodic sending
  // carries on every second.
  std::vector<bool> delivered;
  // The list and the script grow together, one entry per answer, because the index of a post in
  // the recorded bodies decides which mark applies to it. An answer scripted without its mark
  // would shift all later ones.
  for (int i = 0; i < 3; ++i) {
    scriptPost(503, "busy");
    delivered.push_back(false);
  }
  for (int i = 0; i < 40; ++i) {
    scriptPost(200);
    delivered.push_back(true);
  }
  startSession(R"({"config":{"sendPeriodSeconds":1,"tags":[]}})");
  std::set<int32_t> pushed;
  for (int wave = 0; wave < 3; ++wave) {
    for (int i = 0; i < 5; ++i) {
      // The waves use the ids 0 to 4, 100 to 104 and 200 to 204. Waiting for one more post after
      // each wave spreads the pushes over several sends, so events are pushed while earlier ones
      // are still being retried.
      const int32_t id = wave * 100 + i;
      ASSERT_EQ(events().pushEvent(EventInfoPlayerAchievement(id, Json())), 0);
      pushed.insert(id);
    }
    const size_t posts = requestsTo("POST", kEventsPath).size();
    ASSERT_TRUE(waitWithClockRunning([&] { return requestsTo("POST", kEventsPath).size() > posts; }));
  }
  ASSERT_TRUE(waitWithClockRunning([&] { return deliveredAchievements(postedBodies(), delivered) == pushed; }))
      << requestsTo("POST", kEventsPath).size() << " posts";
  EXPECT_GE(requestsTo("POST", kEventsPath).size(), 4u);
  expectNoSecretInLog();
}

// A run of ten seconds with a one-second period while the game pushes
// events and the server answers 10% 503, 5% cut-off bodies and 5% slow
// answers: the client's memory and pending requests stay bounded and every
// event reaches the server. Run by the soak test entry only.
TEST_F(EventServiceTest, DISABLED_SoakDeliversEveryEventThroughFlakyAnswers) {
  // GoogleTest skips a test with the DISABLED_ prefix unless disabled tests are asked for. The
  // loop below is timed with the steady clock and real sleeps, so it takes ten real seconds.
  start(false);
  // The fixed seed gives the same sequence of good and bad answers in every run. Rolls 0 to 9
  // become a 503, 10 to 14 an answer cut after 10 of its 64 bytes, 15 to 19 a delay of 400 ms, and
  // the rest plain successes.
  std::mt19937 random(20261215);
  std::vector<bool> delivered;
  for (int i = 0; i < 400; ++i) {
    testsupport::ScriptedAnswer scripted = answer(200);
    const unsigned roll = random() % 100;
    if (roll < 10) {
      scripted = answer(503, "busy");
    } else if (roll < 15) {
      scripted = answer(200, std::string(64, 'x'));
      scripted.m_abortAfter = 10;
    } else if (roll < 20) {
      scripted.m_delay = testsupport::Milliseconds(400);
    }
    // A cut-off answer has status 200 but counts as undelivered, since the client never gets it
    // whole. A slow answer counts as delivered.
    delivered.push_back(scripted.m_status == 200 && scripted.m_abortAfter == SIZE_MAX);
    m_server->script("POST", kEventsPath, scripted);
  }
  startSession(R"({"config":{"sendPeriodSeconds":1,"tags":[]}})");
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  // The baseline is taken after the session start, so the limit of 64 MiB covers only what the
  // pushes and sends add.
  const uint64_t baseline = allocator->GetUsedBytes();
  std::set<int32_t> pushed;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int32_t id = 0; std::chrono::steady_clock::now() < end; ++id) {
    ASSERT_EQ(events().pushEvent(EventInfoPlayerAchievement(id, Json())), 0);
    pushed.insert(id);
    EXPECT_LE(events().getQueue()->getPendingRequestCount(), EventQueue::kMaxPendingRequests);
    EXPECT_LE(events().getQueue()->getQueuedEventCount(), EventQueue::kMaxQueuedEvents);
    EXPECT_LT(allocator->GetUsedBytes(), baseline + 64u * 1024 * 1024);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // These answers line up behind whatever is left of the 400 and let the remaining events through
  // once the flaky ones are used up. At one push every 20 ms, the loop above makes at most about
  // 500 events.
  for (int i = 0; i < 200; ++i) {
    scriptPost(200);
    delivered.push_back(true);
  }
  ASSERT_TRUE(waitWithClockRunning([&] { return deliveredAchievements(postedBodies(), delivered) == pushed; }))
      << requestsTo("POST", kEventsPath).size() << " posts";
  expectNoSecretInLog();
}

}  // namespace
}  // namespace qelservices::testing
