// Telemetry events without the network: the records and their JSON, the
// events configuration, the queue's starts, contexts, numbering, caps and
// requests, the request's POST body and unsent format (with damaged
// texts), and the machine id from a described set of adapters.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "net/iphelper.h"
#include "qelservices/core/JSON/json.h"
#include "qelservices/core/JSON/jsonwriter.h"
#include "qelservices/core/types/guid.h"
#include "qelservices/services/event/eventconfiginfo.h"
#include "qelservices/services/event/eventgameinstance.h"
#include "qelservices/services/event/eventqueue.h"
#include "qelservices/services/event/eventrequest.h"
#include "qelservices/services/event/helpers/machineid.h"
#include "qelservices/services/event/types/eventinfo.h"
#include "tests/qelservicestestsupport.h"

namespace qelservices::testing {
namespace {

// A well-formed id that is not nil, which the queue accepts as a valid player session.
constexpr const char* kEvtSession = "bbbbbbbb-cccc-dddd-eeee-ffffffffffff";

// A live client at level Debug with its own game instance.
class EventDataTest : public LiveClientTest {
 protected:
  // The base must run first because m_log is used right after it. Level Debug is needed for the
  // "Preparing" lines that the request tests count.
  void SetUp() override {
    LiveClientTest::SetUp();
    m_log->m_minimumLevel = LogLevel_Debug;
  }
  // Counts lines that have exactly this level and contain the text. A line with the same text at
  // another level is not counted, so the tests pin the level as well.
  size_t linesWith(const std::string& part, LogLevel level) const {
    size_t n = 0;
    for (const RecordedLine& line : m_lines) n += line.m_level == level && line.m_line.find(part) != std::string::npos;
    return n;
  }
  // gtest builds a new fixture for each test, so each one starts with a game instance that still
  // holds its game start.
  EventGameInstance m_game{String("0123456789ab"), String("build 7"), String("1.0"), Json(String("{\"g\":1}"))};
};

Json evtJson(const char* text) { return Json(String(text)); }

// The member names of an object in document order.
std::vector<std::string> memberNames(const Json& object) {
  std::vector<std::string> names;
  for (const Json& member : object.getItems()) names.push_back(text(member.getKeyName()));
  return names;
}

// Writes each event as its key and name, for example "0 game.start". In a request made by the
// queue the key is the sequence number; in a restored one it counts from 0.
std::vector<std::string> eventNames(const EventRequestPtr& request) {
  std::vector<std::string> names;
  for (const auto& [key, entry] : request->getEvents()) names.push_back(std::to_string(key) + " " + text(entry.m_name));
  return names;
}

TEST_F(EventDataTest, RecordsPrintTheirMembersInOrderWithTheDataOfTheirKind) {
  SmartPointer<EventInfo> stat(new EventInfoPlayerStat("kills", 2.5, evtJson(R"({"a":1})")));
  const Json json = stat->toJson();
  EXPECT_EQ(memberNames(json), (std::vector<std::string>{"type", "createdDate", "seqId", "contexts", "obj", "typeData"}));
  EXPECT_EQ(text(json["type"].getValueString()), "player.stat.kills");
  EXPECT_TRUE(std::regex_match(text(json["createdDate"].getValueString()),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z)")));
  // The list is present but empty, since contexts are filled in by the queue and this record has
  // not been through one.
  EXPECT_EQ(text(json["contexts"].renderText()), "[]");
  EXPECT_EQ(text(json["obj"].renderText()), R"({"a":1})");
  // The client's printer writes numbers with six decimals.
  EXPECT_EQ(memberNames(json["typeData"]), (std::vector<std::string>{"value"}));
  // Compared as a number and not as text, because the printed form depends on the printer's
  // decimals.
  EXPECT_EQ(json["typeData"]["value"].getValueDouble(), 2.5);

  // "obj" only when it has members; kinds without data have no typeData.
  SmartPointer<EventInfo> progression(new EventInfoPlayerProgression("chapter", "3", evtJson("{}")));
  EXPECT_EQ(memberNames(progression->toJson()),
            (std::vector<std::string>{"type", "createdDate", "seqId", "contexts", "typeData"}));
  EXPECT_EQ(text(progression->toJson()["typeData"].renderText()), R"({"progressionValue":"3"})");

  // The third argument runs against the name in the output: 1 gives areSubtitlesEnabled false, and
  // 0 in the next record gives true.
  SmartPointer<EventInfo> subtitlesOff(new EventInfoGameLocalization("fr-FR", "fr", 1, "en", Json()));
  SmartPointer<EventInfo> subtitlesOn(new EventInfoGameLocalization("fr-FR", "fr", 0, "en", Json()));
  EXPECT_EQ(text(subtitlesOff->toJson()["typeData"].renderText()),
            R"({"gameLanguage":"fr","areSubtitlesEnabled":false,"subtitlesLanguage":"en","platformLocale":"fr-FR"})");
  EXPECT_EQ(text(subtitlesOn->toJson()["typeData"]["areSubtitlesEnabled"].renderText()), "true");

  // Held by its own type and not as EventInfo, because m_populations is filled in below.
  SmartPointer<EventInfoPlayerStart> start(new EventInfoPlayerStart);
  EXPECT_EQ(text(start->toJson()["typeData"].renderText()), R"({"abtesting":{}})");
  PopulationInfo red, green;
  red.m_subject = "red";
  red.m_name = "blue";
  green.m_subject = "green";
  green.m_name = "white";
  // toJson() reads the populations when it is called, so the same record now prints differently.
  // Each key is subject, dot, name, in the order of the list.
  start->m_populations = {red, green};
  EXPECT_EQ(text(start->toJson()["typeData"].renderText()), R"({"abtesting":{"red.blue":{},"green.white":{}}})");

  // A stop that has not been through a queue has duration 0 and context id -1. The queue sets the
  // id once it has matched the stop to an open context.
  SmartPointer<EventInfo> stop(new EventInfoContextStop("level", "one", Json()));
  EXPECT_EQ(text(stop->toJson()["typeData"].renderText()), R"({"contextName":"one","contextDuration":0,"contextId":-1})");

  // The stat's obj is a copy: the caller's later change does not reach it.
  JsonWriter callers;
  callers["a"] = 1;
  SmartPointer<EventInfo> copied(new EventInfoPlayerStat("deaths", 1, callers.getJson()));
  callers["a"] = 5;
  EXPECT_EQ(text(copied->m_obj.renderText()), R"({"a":1})");
  // The argument counts nanoseconds since 1970, hence the 64-bit product of seconds and
  // 1000000000. The text is given to the second, with fixed zero milliseconds.
  EXPECT_EQ(EventInfo::utcText(int64_t{1781431200} * 1000000000), String("2026-06-14T10:00:00.000Z"));
}

TEST_F(EventDataTest, TheGameStartRefusesToBeCopiedAndIsHandedOutOnce) {
  EventInfoPtr gameStart = m_game.takeGameStart();
  ASSERT_TRUE(gameStart);
  // Taking hands the record over, so a second call gives null. This is what keeps game.start from
  // being queued twice for one game.
  EXPECT_FALSE(m_game.takeGameStart());
  EXPECT_EQ(text(gameStart->toJson()["typeData"].renderText()),
            R"({"machineId":"0123456789ab","buildVersion":"build 7","gameVersion":"1.0"})");
  // clone() answers null for this kind and reports a failure, so code that copies events has to
  // move the game start instead.
  EXPECT_FALSE(gameStart->clone());
  ASSERT_EQ(m_engineHook.m_failures.size(), 1u);
  EXPECT_EQ(m_engineHook.m_failures[0].m_message, "Unintended Clonage. Game.Start should not be ");
}

TEST_F(EventDataTest, TheConfigurationReadsPeriodAndTagsAndFiltersByName) {
  EventConfigInfo config;
  // Before any document is read the configuration already has a rule of its own: player.stat.kills
  // passes and player.position does not.
  EXPECT_TRUE(config.isEventAllowed("player.stat.kills"));
  EXPECT_EQ(linesWith("is filtered by the Event Service Config", LogLevel_Info), 0u);
  EXPECT_FALSE(config.isEventAllowed("player.position"));
  EXPECT_EQ(linesWith("The event player.position is filtered by the Event Service Config", LogLevel_Info), 1u);

  // Once a document is accepted its tags decide. Kills passed before and is refused below because
  // it is not listed, while game.start matches in any case.
  ASSERT_TRUE(config.parse(evtJson(R"({"config":{"sendPeriodSeconds":60,"tags":["Game.Start","player.start"]}})")));
  EXPECT_EQ(config.getSendPeriodSeconds(), 60);
  EXPECT_EQ(config.getTagCount(), 2u);
  EXPECT_TRUE(config.isEventAllowed("game.start"));
  EXPECT_TRUE(config.isEventAllowed("GAME.START"));
  EXPECT_FALSE(config.isEventAllowed("player.stat.kills"));
  EXPECT_EQ(linesWith("The event player.stat.kills is filtered by the Event Service Config. If this unintended "
                      "please validate the tag name in the QelServices portal.",
                      LogLevel_Info),
            1u);
}

TEST_F(EventDataTest, PeriodsAreTruncatedAndHeldToOneSecondToOneDay) {
  struct Case {
    // Raw JSON text that is spliced into the document, so fractions and numbers too large for the
    // target type can be tried. A null warning means that no Warning line may appear.
    const char* period;
    int32_t expected;
    const char* warning;
  };
  // The fraction is cut before the limits apply: 2.9 gives 2 without a warning, but 0.5 becomes 0
  // and is raised to 1 with one. The range is checked before the value is narrowed, so 4294967297,
  // which is 2^32 + 1, ends at 86400.
  const Case cases[] = {
      {"2.9", 2, nullptr},
      {"0.5", 1, "cannot be below : 1"},
      {"0", 1, "cannot be below : 1"},
      {"-40", 1, "cannot be below : 1"},
      // Cut to 32 bits this was 1 s, and x1000 as 32 bits wrapped.
      {"4294967297", 86400, "cannot be above : 86400"},
      {"5000000", 86400, "cannot be above : 86400"},
      {"1e400", 86400, "cannot be above : 86400"},
      {"86400", 86400, nullptr},
  };
  for (const Case& c : cases) {
    m_lines.clear();
    EventConfigInfo config;
    // The empty tags list is needed, because a document without tags is refused and the period
    // would then not be taken.
    ASSERT_TRUE(config.parse(evtJson((std::string(R"({"config":{"tags":[],"sendPeriodSeconds":)") + c.period + "}}").c_str())))
        << c.period;
    EXPECT_EQ(config.getSendPeriodSeconds(), c.expected) << c.period;
    EXPECT_EQ(countLines(LogLevel_Warning), c.warning ? 1u : 0u) << c.period;
    if (c.warning) {
      EXPECT_EQ(linesWith(c.warning, LogLevel_Warning), 1u) << c.period;
    }
  }
}

TEST_F(EventDataTest, RefusedDocumentsNameWhatIsMissingAndKeepThePeriod) {
  struct Case {
    const char* document;
    const char* error;
  };
  // A member of the wrong type is reported just like a missing one: the period "5" as text and the
  // tags "a" as a string both end in "Could not find".
  const Case cases[] = {
      {"[1]", "Couldn't parse the events config. The given json is invalid"},
      {R"({"other":{}})", R"(Could not find the following JSON member(s): config from: {"other":{}})"},
      {R"({"config":{"sendPeriodSeconds":5}})",
       R"(Could not find the following JSON member(s): tags,  from: {"config":{"sendPeriodSeconds":5}})"},
      {R"({"config":{"sendPeriodSeconds":"5","tags":[]}})", "member(s): sendPeriodSeconds,  from: "},
      {R"({"config":{"sendPeriodSeconds":5,"tags":"a"}})", "member(s): tags,  from: "},
      {R"({"config":{"sendPeriodSeconds":5,"tags":["a",3,"b"]}})", "List of tags should only contain strings"},
  };
  for (const Case& c : cases) {
    m_lines.clear();
    EventConfigInfo config;
    EXPECT_FALSE(config.parse(evtJson(c.document))) << c.document;
    // Most of these documents carry a usable period of 5, yet 30 remains. The period is taken over
    // only when the whole document is accepted.
    EXPECT_EQ(config.getSendPeriodSeconds(), 30) << c.document;
    EXPECT_EQ(linesWith(c.error, LogLevel_Error), 1u) << c.document;
  }
  // A refused tag keeps the tags before it; an empty list is a success
  // that leaves the tags empty.
  EventConfigInfo config;
  EXPECT_FALSE(config.parse(evtJson(R"({"config":{"sendPeriodSeconds":5,"tags":["A",3,"b"]}})")));
  // Tags are stored in lower case, so "A" is kept as "a". Reading stops at the 3, and "b" behind
  // it is not added.
  EXPECT_EQ(config.getTags(), EventConfigInfo::Tags({String("a")}));
  EventConfigInfo empty;
  EXPECT_TRUE(empty.parse(evtJson(R"({"config":{"sendPeriodSeconds":45,"tags":[]}})")));
  EXPECT_EQ(empty.getSendPeriodSeconds(), 45);
  EXPECT_EQ(empty.getTagCount(), 0u);
}

TEST_F(EventDataTest, TheFirstPushQueuesGameStartPlayerStartAndTheEventInThatOrder) {
  // The queue works on the fixture's game instance and takes the game start out of it at the first
  // accepted push.
  EventQueue queue(m_game);
  // Sets a flag and queues nothing yet. The player start is queued by the next accepted push, in
  // front of the pushed event.
  queue.pushNewPlayerStart();
  EXPECT_EQ(queue.pushEvent(EventInfoPlayerAchievement(4, Json())), 0);
  // Moves the queued events into the request, which empties the queue and ends the wait of the
  // player start.
  EventRequestPtr request = queue.createSendRequest(String(kEvtSession));
  ASSERT_TRUE(request);
  EXPECT_EQ(eventNames(request),
            (std::vector<std::string>{"0 game.start", "1 player.start", "2 player.achievement"}));
  EXPECT_EQ(queue.getQueuedEventCount(), 0u);
  EXPECT_FALSE(queue.hasPendingPlayerStart());
  EXPECT_EQ(text(request->getPlayerSessionId()), kEvtSession);
  EXPECT_EQ(text(request->getGameSessionId()), kEvtSession);
  // Nothing queued: no request.
  EXPECT_FALSE(queue.createSendRequest(String(kEvtSession)));
}

TEST_F(EventDataTest, AFilteredPushQueuesNothingAndDoesNotStartTheGame) {
  EventQueue queue(m_game);
  queue.pushNewPlayerStart();
  ASSERT_TRUE(queue.getEventConfig().parse(evtJson(R"({"config":{"sendPeriodSeconds":5,"tags":["game.start"]}})")));
  // A filtered event returns 0, the same as a queued one. A caller cannot tell the two apart by
  // the code; the queue's count and the log line show it.
  EXPECT_EQ(queue.pushEvent(EventInfoPlayerStat("kills", 1, Json())), 0);
  EXPECT_EQ(queue.getQueuedEventCount(), 0u);
  // The filter is asked before the game is started. Otherwise a refused event would have used up
  // the single game start.
  EXPECT_TRUE(m_game.holdsGameStart());
  EXPECT_EQ(linesWith("(EventConfigFiltering) Rejecting event on push : player.stat.kills", LogLevel_Info), 1u);
}

TEST_F(EventDataTest, ContextsAreOpenedMatchedAndListedOnTheEventsBetween) {
  EventQueue queue(m_game);
  queue.pushNewPlayerStart();
  // Both the type and the name of a context must be given: an empty one of either gives 5 on a
  // start.
  EXPECT_EQ(queue.pushEvent(EventInfoContextStart("menu", "", Json())), 5);
  EXPECT_EQ(queue.pushEvent(EventInfoContextStart("", "x", Json())), 5);
  EXPECT_EQ(queue.pushEvent(EventInfoContextStop("menu", "", Json())), 7);
  EXPECT_EQ(queue.pushEvent(EventInfoContextStart("level", "one", Json())), 0);
  // Just one context of a type may be open, so a second "level" gives 6 while "one" is still
  // running.
  EXPECT_EQ(queue.pushEvent(EventInfoContextStart("level", "two", Json())), 6);
  EXPECT_EQ(queue.pushEvent(EventInfoPlayerStat("kills", 3, Json())), 0);
  // A stop has to match the open context in type and name. Here the type fits but "two" was never
  // opened, so the answer is 7 and "one" stays open.
  EXPECT_EQ(queue.pushEvent(EventInfoContextStop("level", "two", Json())), 7);
  EXPECT_EQ(queue.pushEvent(EventInfoContextStop("level", "one", Json())), 0);
  // The type is free again after the stop. The new context gets the next id, 1, and does not reuse
  // 0.
  EXPECT_EQ(queue.pushEvent(EventInfoContextStart("level", "three", Json())), 0);

  EventRequestPtr request = queue.createSendRequest(String());
  ASSERT_TRUE(request);
  std::vector<std::string> lines;
  for (const auto& [key, entry] : request->getEvents()) {
    const Json event(entry.m_json);
    // One line per event: name, open contexts and own context id. Events without a contextId end
    // in a blank, because the missing member renders as empty text.
    lines.push_back(text(entry.m_name) + " " + text(event["contexts"].renderText()) + " " +
                    text(event["typeData"]["contextId"].renderText()));
  }
  // A start already lists its own context, [0], and an event in between does too. The stop no
  // longer does: its context is closed before the list is written.
  EXPECT_EQ(lines, (std::vector<std::string>{"game.start [] ", "player.start [] ", "context.start.level [0] 0",
                                             "player.stat.kills [0] ", "context.stop.level [] 0",
                                             "context.start.level [1] 1"}));
  // Refused events took no sequence number.
  std::vector<int32_t> keys;
  for (const auto& [key, entry] : request->getEvents()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(EventDataTest, WithoutAValidSessionTheFallbackIdNamesThePlayerAndFixesTheGameSession) {
  EventQueue queue(m_game);
  queue.pushNewPlayerStart();
  // The fallback is a UTC time followed by a dot and a number. The number keeps two queues created
  // in the same second apart, and it must not be a printed address, hence the search for "0x".
  const std::string fallback = text(queue.getFallbackPlayerSessionId());
  EXPECT_TRUE(std::regex_match(fallback, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z\.\d+)"))) << fallback;
  EXPECT_EQ(fallback.find("0x"), std::string::npos);
  EventQueue other(m_game);
  other.pushNewPlayerStart();
  EXPECT_NE(text(other.getFallbackPlayerSessionId()), fallback) << "each queue has a number of its own";

  queue.pushEvent(EventInfoPlayerAchievement(1, Json()));
  // The nil id is well formed but counts as no session, so the fallback takes its place.
  EventRequestPtr first = queue.createSendRequest(String(Guid::kNil));
  ASSERT_TRUE(first);
  EXPECT_EQ(text(first->getPlayerSessionId()), fallback);
  // The first request fixes the game session for the life of the queue. The second request carries
  // the real player session but keeps the fallback as its game session.
  EXPECT_EQ(text(first->getGameSessionId()), fallback);
  queue.pushEvent(EventInfoPlayerAchievement(2, Json()));
  EventRequestPtr second = queue.createSendRequest(String(kEvtSession));
  ASSERT_TRUE(second);
  EXPECT_EQ(text(second->getPlayerSessionId()), kEvtSession);
  EXPECT_EQ(text(second->getGameSessionId()), fallback);
  // A malformed id is not written into any line.
  queue.pushEvent(EventInfoPlayerAchievement(3, Json()));
  // A malformed id does not stop the sending: a request is still made, and the log is then
  // searched for the id.
  EXPECT_TRUE(queue.createSendRequest(String("secret-session-id")));
  for (const RecordedLine& line : m_lines) EXPECT_EQ(line.m_line.find("secret-session-id"), std::string::npos);
}

TEST_F(EventDataTest, APlayerStartWaitingForItsRequestTakesTheCustomDataAndPopulations) {
  EventQueue queue(m_game);
  queue.pushNewPlayerStart();
  PopulationInfo population;
  population.m_subject = "red";
  population.m_name = "blue";
  // The data is kept for the player start, which does not exist yet at this point, and shows up in
  // it below.
  queue.setPlayerStartData({population}, evtJson(R"({"mode":"hard"})"));
  queue.pushEvent(EventInfoPlayerAchievement(1, Json()));
  // The player start has been queued by the push above but still counts as pending. That lasts
  // until a request takes it away.
  EXPECT_TRUE(queue.hasPendingPlayerStart());
  // Flagging while one waits changes nothing.
  queue.pushNewPlayerStart();
  queue.pushEvent(EventInfoPlayerAchievement(2, Json()));
  EventRequestPtr request = queue.createSendRequest(String(kEvtSession));
  ASSERT_TRUE(request);
  ASSERT_EQ(eventNames(request), (std::vector<std::string>{"0 game.start", "1 player.start", "2 player.achievement",
                                                           "3 player.achievement"}));
  // Key 1 is the player start, as the fatal comparison above has made sure; at() would throw if
  // the key were absent.
  const Json playerStart(request->getEvents().at(1).m_json);
  EXPECT_EQ(text(playerStart["obj"].renderText()), R"({"mode":"hard"})");
  EXPECT_EQ(text(playerStart["typeData"].renderText()), R"({"abtesting":{"red.blue":{}}})");
  // After the request a new flag queues a new player start.
  queue.pushNewPlayerStart();
  queue.pushEvent(EventInfoPlayerAchievement(3, Json()));
  // Numbering goes on at 4 across requests, and no second game.start appears because the game has
  // already given it away.
  EXPECT_EQ(eventNames(queue.createSendRequest(String(kEvtSession))),
            (std::vector<std::string>{"4 player.start", "5 player.achievement"}));
}

TEST_F(EventDataTest, PendingRequestsGoOldestFirstBeforeNewEventsAndAreCapped) {
  EventQueue queue(m_game);
  queue.pushNewPlayerStart();
  queue.pushEvent(EventInfoPlayerAchievement(1, Json()));
  // This request takes the events 0 to 2. It stands in for one that could not be sent and is
  // pushed back below.
  EventRequestPtr restored = queue.createSendRequest(String(kEvtSession));
  queue.pushEvent(EventInfoPlayerAchievement(2, Json()));
  queue.pushRequest(restored);
  // The pointers are compared to show that the very same request comes back, not a new one built
  // from the queued event.
  EXPECT_EQ(queue.popRequest(String(kEvtSession)).get(), restored.get());
  // With no pending request left, popRequest() builds one from the queued events, here number 3.
  // After that there is nothing to send and it gives null.
  EventRequestPtr fresh = queue.popRequest(String(kEvtSession));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(eventNames(fresh), (std::vector<std::string>{"3 player.achievement"}));
  EXPECT_FALSE(queue.popRequest(String(kEvtSession)));

  // 300 requests: the 256 newest stay, the oldest go first, one Warning.
  std::vector<EventRequestPtr> made;
  for (int i = 0; i < 300; ++i) {
    // A request needs at least one event, otherwise createSendRequest() would give null and there
    // would be nothing to push.
    queue.pushEvent(EventInfoPlayerAchievement(i, Json()));
    made.push_back(queue.createSendRequest(String(kEvtSession)));
    queue.pushRequest(made.back());
  }
  EXPECT_EQ(queue.getPendingRequestCount(), EventQueue::kMaxPendingRequests);
  EXPECT_EQ(linesWith("unsent requests: the oldest are dropped", LogLevel_Warning), 1u);
  // Of the indexes 0 to 299 the first 44 are dropped, so made[44] is now the oldest. The 44 drops
  // together cause one Warning.
  EXPECT_EQ(queue.popRequest(String(kEvtSession)).get(), made[300 - 256].get());

  // 5000 events: the 4096 newest stay, one Warning.
  for (int i = 0; i < 5000; ++i) queue.pushEvent(EventInfoPlayerAchievement(i, Json()));
  // 904 of the 5000 events are dropped. The requests above had emptied the queue, so the count
  // comes from this loop alone.
  EXPECT_EQ(queue.getQueuedEventCount(), EventQueue::kMaxQueuedEvents);
  EXPECT_EQ(linesWith("events: the oldest are dropped", LogLevel_Warning), 1u);
}

class EventRequestTest : public EventDataTest {
 protected:
  // A request of achievements with the given sequence numbers.
  EventRequestPtr requestOf(const std::vector<int32_t>& seqIds, const char* game = "g", const char* player = "p") {
    EventInfoList events;
    for (int32_t id : seqIds) {
      EventInfoPtr event(new EventInfoPlayerAchievement(id * 10, Json()));
      // Set by hand, because no queue numbers these events. The achievement gets ten times the
      // number, so the two values cannot be mistaken for each other.
      event->m_seqId = id;
      events.push_back(event);
    }
    return EventRequestPtr(new EventRequest(events, String(game), String(player)));
  }
  // Starts with the built-in rule, which lets player.achievement through until a test reads a
  // document into it.
  EventConfigInfo m_config;
};

TEST_F(EventRequestTest, TheBodyListsAllowedEventsBySequenceWithTheIdsEscaped) {
  // The numbers are out of order and the ids hold a quote and a backslash, so the body must both
  // sort the events and escape the ids.
  EventRequestPtr request = requestOf({7, 3, 5}, "game\"1", "player\\2");
  const Json body = Json::parseWithOpts(request->toJson(m_config, String("user\"}"), String("space")), true);
  // Fatal, because an id written without escaping would break the text and the lookups below would
  // say nothing useful.
  ASSERT_EQ(body.getType(), JsonType_Object) << "the ids are escaped";
  EXPECT_EQ(memberNames(body), (std::vector<std::string>{"info", "events"}));
  EXPECT_EQ(memberNames(body["info"]), (std::vector<std::string>{"userId", "gameSessionId", "playerSessionId", "spaceId"}));
  EXPECT_EQ(text(body["info"]["userId"].getValueString()), "user\"}");
  EXPECT_EQ(text(body["info"]["gameSessionId"].getValueString()), "game\"1");
  std::vector<int32_t> order;
  for (const Json& event : body["events"].getItems()) order.push_back(event["seqId"].getValueInteger());
  EXPECT_EQ(order, (std::vector<int32_t>{3, 5, 7}));
  EXPECT_EQ(linesWith("Preparing 3 events to be sent to the service.", LogLevel_Debug), 1u);

  // Everything refused: an empty body and no "Preparing" line.
  m_lines.clear();
  // Filtering happens again when the body is written, so events accepted at the push can still be
  // held back by a configuration that arrives later.
  ASSERT_TRUE(m_config.parse(evtJson(R"({"config":{"sendPeriodSeconds":5,"tags":["game.start"]}})")));
  // An empty text and not a body with an empty list, so the caller can see that there is nothing
  // to send. The request itself keeps its events.
  EXPECT_TRUE(request->toJson(m_config, String("u"), String("s")).isEmpty());
  EXPECT_EQ(linesWith("Preparing", LogLevel_Debug), 0u);
  EXPECT_EQ(linesWith("The event player.achievement is filtered", LogLevel_Info), 3u);
}

TEST_F(EventRequestTest, TheUnsentFormatRoundTripsAndRestoredRequestsAreOffline) {
  EventRequestPtr request = requestOf({1});
  const std::string json = text(request->getEvents().at(1).m_json);
  const String unsent = request->toUnsentFormat();
  // Each field is a tag, its text and the DLIM mark: the two session ids once, then ETAG and JSON
  // for each event, and REND at the end.
  EXPECT_EQ(text(unsent), "QS\tGSID\tg" "QS\tDLIM\r" "QS\tPSID\tp" "QS\tDLIM\r" "QS\tETAG\tplayer.achievement"
                          "QS\tDLIM\r" "QS\tJSON\t" + json + "QS\tDLIM\r" "QS\tREND\r");
  // Two requests with stray bytes between them.
  const String both = unsent + "junk\n" + requestOf({2, 4}, "g2", "p2")->toUnsentFormat();
  // Passed by reference and moved forward by each read, so the second call goes on where the first
  // one stopped and steps over the stray bytes.
  size_t position = 0;
  EventRequestPtr first = EventRequest::fromUnsentFormat(both, position);
  EventRequestPtr second = EventRequest::fromUnsentFormat(both, position);
  EXPECT_EQ(position, both.getLength());
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->isOffline());
  EXPECT_EQ(text(first->getGameSessionId()), "g");
  EXPECT_EQ(text(first->getPlayerSessionId()), "p");
  // Restored events are keyed anew from 0, although this one was stored under 1. The stored JSON
  // is left as it was, so the seqId inside it does not change.
  EXPECT_EQ(eventNames(first), (std::vector<std::string>{"0 player.achievement"}));
  EXPECT_EQ(text(first->getEvents().at(0).m_json), json);
  EXPECT_EQ(eventNames(second), (std::vector<std::string>{"0 player.achievement", "1 player.achievement"}));
  // A restored request's info begins with "offline": true.
  const Json body(first->toJson(m_config, String("u"), String("s")));
  EXPECT_EQ(memberNames(body["info"]).front(), "offline");
  EXPECT_EQ(text(body["info"]["offline"].renderText()), "true");
  EXPECT_TRUE(requestOf({1})->toUnsentFormat().getLength() > 0);
  // A request without events gives an empty text, with no session ids and no end tag.
  EXPECT_TRUE(EventRequestPtr(requestOf({}))->toUnsentFormat().isEmpty());
}

TEST_F(EventRequestTest, RestoredEventsThatAreNoJsonObjectAreDropped) {
  const std::string good = R"({"type":"x","seqId":1})";
  // Three JSON fields: one whose text would close the events array early if it were pasted into a
  // body, one good object named b, and one with no ETAG of its own in front of it.
  const std::string text1 = std::string("QS\tGSID\tg" "QS\tDLIM\r" "QS\tETAG\ta" "QS\tDLIM\r" "QS\tJSON\t") +
                            R"(1,2],"injected":{)" + "QS\tDLIM\r" "QS\tETAG\tb" "QS\tDLIM\r" "QS\tJSON\t" + good +
                            "QS\tDLIM\r" "QS\tJSON\t" + good + "QS\tDLIM\r" "QS\tREND\r";
  size_t position = 0;
  EventRequestPtr request = EventRequest::fromUnsentFormat(String(text1.c_str()), position);
  ASSERT_TRUE(request);
  // The injected text and the JSON without a name are gone.
  EXPECT_EQ(eventNames(request), (std::vector<std::string>{"0 b"}));
  EXPECT_EQ(linesWith("Dropping 2 unreadable unsent events.", LogLevel_Warning), 1u);
  // The body is parsed as a whole to show that the dropped text left no trace in it: one event
  // remains.
  const Json body = Json::parseWithOpts(request->toJson(m_config, String("u"), String("s")), true);
  EXPECT_EQ(body["events"].getItems().size(), 1u);

  // Without its end tag a request keeps what was read whole.
  const std::string cut = std::string("QS\tETAG\tb" "QS\tDLIM\r" "QS\tJSON\t") + good + "QS\tDLIM\r" "QS\tETAG\tc" "QS\tDL";
  position = 0;
  request = EventRequest::fromUnsentFormat(String(cut.c_str()), position);
  ASSERT_TRUE(request);
  EXPECT_EQ(eventNames(request), (std::vector<std::string>{"0 b"}));
  // The position goes to the very end even without REND, so a loop that reads request after
  // request comes to a stop.
  EXPECT_EQ(position, cut.size());
}

TEST_F(EventRequestTest, DamagedUnsentTextsNeverReadPastTheEndAndGiveOnlyObjects) {
  const String a = requestOf({1, 2, 3}, "game", "player")->toUnsentFormat();
  const std::string original = text(a + requestOf({4})->toUnsentFormat());
  // The fixed seed makes a run repeatable, so a failing round can be reproduced with the same
  // damage.
  std::mt19937 random(20261214);
  for (int round = 0; round < 400; ++round) {
    std::string damaged = original;
    const int edits = 1 + static_cast<int>(random() % 6);
    // An edit may leave the text empty. The loop has to end then, since the modulo below would
    // divide by zero.
    for (int e = 0; e < edits && !damaged.empty(); ++e) {
      const size_t at = random() % damaged.size();
      switch (random() % 4) {
        case 0: damaged[at] = static_cast<char>(random() % 256); break;
        // erase() limits the count to what is left, so the length may reach beyond the end.
        case 1: damaged.erase(at, 1 + random() % 12); break;
        case 2: damaged.resize(at); break;
        // An extra tag in the middle of a field gives the reader marks in an order that it does
        // not write itself.
        default: damaged.insert(at, "QS\tJSON\t"); break;
      }
    }
    // The text goes through a heap block of its exact size.
    const String input(damaged.data(), damaged.size());
    size_t position = 0;
    int reads = 0;
    while (position < input.getLength()) {
      const size_t before = position;
      EventRequestPtr request = EventRequest::fromUnsentFormat(input, position);
      // Each read must move forward, even one that yields no request; without that the surrounding
      // loop would not end. The bound on the number of reads is a second stop.
      ASSERT_GT(position, before);
      ASSERT_LE(position, input.getLength());
      ASSERT_LT(++reads, 1000);
      // Null is a valid answer for a damaged stretch and no failure.
      if (!request) continue;
      for (const auto& [key, entry] : request->getEvents())
        EXPECT_EQ(Json::parseWithOpts(entry.m_json, true).getType(), JsonType_Object);
    }
  }
}

// Random damage to a text: changed, removed and inserted bytes, or a cut.
std::string damageEventText(const std::string& original, std::mt19937& random, const char* insertion) {
  std::string damaged = original;
  // Between one and five edits. The generator comes in by reference, so successive calls go on in
  // one sequence and damage the text differently each time.
  const int edits = 1 + static_cast<int>(random() % 5);
  for (int e = 0; e < edits && !damaged.empty(); ++e) {
    const size_t at = random() % damaged.size();
    switch (random() % 4) {
      case 0: damaged[at] = static_cast<char>(random() % 256); break;
      case 1: damaged.erase(at, 1 + random() % 8); break;
      case 2: damaged.resize(at); break;
      // The caller chooses what is inserted, so that the damage can include a piece with meaning
      // for the format at hand.
      default: damaged.insert(at, insertion); break;
    }
  }
  return damaged;
}

TEST_F(EventDataTest, DamagedConfigurationAndPopulationAnswersAreReadOrRefusedWithoutHarm) {
  // Most damaged texts would log something below Error, and the lines of 500 rounds are of no
  // interest here.
  m_log->m_minimumLevel = LogLevel_Error;
  const std::string config = R"({"config":{"sendPeriodSeconds":60,"tags":["Game.Start","player.start"]},"x":1})";
  const std::string population = R"({"name":"blue","obj":{"a":[1,2]},"subject":"red","spaceId":"66666666-7777-8888-9999-aaaaaaaaaaaa"})";
  std::mt19937 random(1215);
  for (int round = 0; round < 500; ++round) {
    const std::string damaged = damageEventText(config, random, "\"config\":");
    EventConfigInfo read;
    // The length is passed on because the damage may have put zero bytes into the text. Being
    // refused is a fair outcome; the checks below cover both cases.
    const bool accepted = read.parse(Json::parseWithOpts(String(damaged.data(), damaged.size()), false));
    EXPECT_GE(read.getSendPeriodSeconds(), EventConfigInfo::kMinimumSendPeriodSeconds) << damaged;
    EXPECT_LE(read.getSendPeriodSeconds(), EventConfigInfo::kMaximumSendPeriodSeconds) << damaged;
    if (!accepted) {
      // A refused document must not leave a period behind, even if that part of it was readable.
      EXPECT_EQ(read.getSendPeriodSeconds(), EventConfigInfo::kDefaultSendPeriodSeconds) << damaged;
    }

    const std::string damagedPopulation = damageEventText(population, random, "\"obj\":null,");
    PopulationInfo info;
    if (info.read(Json::parseWithOpts(String(damagedPopulation.data(), damagedPopulation.size()), false))) {
      // Damage may turn the object into something else or put a null in front of it. Accepted
      // answers hold an object or null, so users of m_obj need no other case.
      EXPECT_TRUE(info.m_obj.getType() == JsonType_Object || info.m_obj.getType() == JsonType_Null) << damagedPopulation;
    } else {
      // A refused answer leaves the three texts empty, so no half-read population can be taken for
      // a real one.
      EXPECT_TRUE(info.m_name.isEmpty() && info.m_subject.isEmpty() && info.m_spaceId.isEmpty()) << damagedPopulation;
    }
  }
}

// Machines described to the IP helper.
class MachineIdTest : public EventDataTest {
 protected:
  void TearDown() override {
    // Puts the earlier table back before the base cleans up, because the helper holds a pointer
    // into this fixture.
    net::SetInterfaceTableForTest(m_previous);
    EventDataTest::TearDown();
  }
  std::string idOf(const net::InterfaceTable& table) {
    // Copied into a member because the helper is given its address, which has to stay valid after
    // this function returns.
    m_table = table;
    // Remembers the table that was set before. A second call without a restore in between would
    // remember the fixture's own table, so the loop below restores after each case.
    m_previous = net::SetInterfaceTableForTest(&m_table);
    return text(computeMachineId());
  }
  net::InterfaceTable m_table;
  const net::InterfaceTable* m_previous = nullptr;
};

TEST_F(MachineIdTest, TheDefaultRouteFirstThenTheFirstRealAdapter) {
  using Mac = std::vector<uint8_t>;
  struct Case {
    std::vector<net::InterfaceTable::Interface> interfaces;
    uint32_t defaultRoute;
    const char* expected;
  };
  // Row 1 takes the route's adapter although row 2 refuses the same address without a route. Row 3
  // skips a group address (bit 0 of the first byte, 01), a locally administered one (bit 1, 02)
  // and the 00163E adapter. In row 4 the route leads to "lo", which has no address, so the search
  // goes on to eth0.
  const Case cases[] = {
      {{{1, "lo", {}}, {2, "eth0", Mac{0x00, 0x50, 0x56, 1, 2, 3}}, {3, "eth1", Mac{0xA4, 0xBB, 0x6D, 0, 0, 1}}},
       2, "005056010203"},  // the route's interface is taken as it is
      {{{2, "eth0", Mac{0x00, 0x50, 0x56, 1, 2, 3}}}, 0, ""},
      {{{2, "eth0", Mac{0x01, 0x1B, 0x21, 1, 2, 3}}, {3, "eth1", Mac{0x02, 0x1B, 0x21, 1, 2, 3}},
        {4, "vm", Mac{0x00, 0x16, 0x3E, 1, 2, 3}}, {5, "eth2", Mac{0xA4, 0xBB, 0x6D, 0xC, 0xD, 0xE}}},
       0, "a4bb6d0c0d0e"},
      {{{1, "lo", {}}, {2, "eth0", Mac{0xA4, 0xBB, 0x6D, 9, 9, 9}}}, 1, "a4bb6d090909"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the check after the loop sees the lines of the last case alone.
    m_lines.clear();
    net::InterfaceTable table;
    table.interfaces = c.interfaces;
    table.defaultRouteIndex = c.defaultRoute;
    EXPECT_EQ(idOf(table), c.expected);
    net::SetInterfaceTableForTest(m_previous);
    const bool empty = std::string(c.expected).empty();
    // An Error is logged just for the case that ends with no id. Falling back from the route to
    // another adapter is not an error.
    EXPECT_EQ(linesWith("Unable to get MachineId", LogLevel_Error), empty ? 1u : 0u);
  }
  // Belongs to the last case: its route's interface had no address, and the fallback is announced
  // once at level Info.
  EXPECT_EQ(linesWith("Unable to get MAC address from interface. Trying GetAdaptersAddresses", LogLevel_Info), 1u);
}

}  // namespace
}  // namespace qelservices::testing
