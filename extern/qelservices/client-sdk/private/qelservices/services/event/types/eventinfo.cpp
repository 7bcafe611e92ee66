/*
 * Builds event records and turns them into JSON. A subclass constructor passes the base a type, a
 * name and an optional Json, and keeps its own fields. toJson writes the shared members and then
 * asks the virtual getTypeData for the fields of the concrete type. clone builds a new object from
 * the constructor arguments and, in the classes that use finishClone, overwrites the shared state
 * with that of the source. A field that is neither a constructor argument nor shared has to be
 * copied by clone itself, or the copy loses it.
 */
#include "qelservices/services/event/types/eventinfo.h"

#include "qelservices/core/JSON/jsonwriter.h"
#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/chrono/datetime.h"
#include "qelservices/core/helpers/check.h"

namespace qelservices {

namespace {

Json emptyObject() { return Json(String("{}")); }

}  // namespace

// The creation time is read here, in UTC, at construction. A copy therefore first gets its own
// time, which finishClone replaces with the time of the source.
EventInfo::EventInfo(int32_t typeId, const String& name, const Json& obj)
    : m_obj(obj), m_createdNs(nowUtcNs()), m_typeId(typeId), m_name(name) {}

int64_t EventInfo::nowUtcNs() {
  return static_cast<int64_t>(DateTimeHelper::toUnixNanoseconds(DateTimeHelper::nowUtc()));
}

// Drops the part below a second, rounding down also for times before 1970. Integer division rounds
// towards zero, so -1500000000 ns gives -1; since -1 * 1000000000 differs from the input, the
// value is lowered to -2. A whole -2000000000 ns stays at -2.
String EventInfo::utcText(int64_t nanoseconds) {
  int64_t seconds = nanoseconds / 1000000000;
  if (nanoseconds < 0 && seconds * 1000000000 != nanoseconds) --seconds;
  return DateTimeHelper::toText(DateTimeHelper::fromUnixSeconds(seconds), true, true);
}

// Custom events get a prefix, so a custom event named "jump" yields "custom.jump" and can't be
// taken for a built-in name. toJson writes the name without this prefix.
String EventInfo::getConfigName() const { return m_typeId == EventType_Custom ? String("custom.") + m_name : m_name; }

// Takes ownership of the raw pointer before anything else, so the copy is released if a later
// assignment throws. A null copy comes back as an empty pointer. Only base fields are handled
// here; subclass fields must be set before or by the caller.
EventInfoPtr EventInfo::finishClone(EventInfo* copy) const {
  EventInfoPtr held(copy);
  if (!copy) return held;
  copy->m_obj = m_obj;
  copy->m_seqId = m_seqId;
  copy->m_createdNs = m_createdNs;
  copy->m_contexts = m_contexts;
  return held;
}

Json EventInfo::toJson() const {
  JsonWriter writer;
  writer["type"] = m_name;
  writer["createdDate"] = utcText(m_createdNs);
  writer["seqId"] = m_seqId;
  writer["contexts"] = m_contexts;
  // "obj" is left out unless it is an object with at least one item, so an invalid, non-object or
  // empty value adds no member.
  if (m_obj.getType() == JsonType_Object && !m_obj.getItems().empty()) writer["obj"] = m_obj;
  const Json typeData = getTypeData();
  if (typeData.isValid()) writer["typeData"] = typeData;
  return writer.getJson();
}

String EventInfo::toJsonText() const { return toJson().renderText(); }

EventInfoPlayerAchievement::EventInfoPlayerAchievement(int32_t achievementId, const Json& obj)
    : EventInfo(EventType_PlayerAchievement, "player.achievement", obj), m_achievementId(achievementId) {}
EventInfoPtr EventInfoPlayerAchievement::clone() const {
  return finishClone(new EventInfoPlayerAchievement(m_achievementId, m_obj));
}
Json EventInfoPlayerAchievement::getTypeData() const {
  JsonWriter data;
  data["achievementId"] = m_achievementId;
  return data.getJson();
}

EventInfoGameStart::EventInfoGameStart(const String& machineId, const String& buildVersion, const String& gameVersion,
                                       const Json& obj)
    : EventInfo(EventType_GameStart, "game.start", obj),
      m_machineId(machineId),
      m_buildVersion(buildVersion),
      m_gameVersion(gameVersion) {}
// A game start must not be duplicated: the call reports a failed check and returns an empty
// pointer, so code that clones events through the base has to cope with null.
EventInfoPtr EventInfoGameStart::clone() const {
  checkFailed("!SystemChecker::GetTrue()", "Unintended Clonage. Game.Start should not be ",
              std::source_location::current());
  return EventInfoPtr();
}
Json EventInfoGameStart::getTypeData() const {
  JsonWriter data;
  data["machineId"] = m_machineId;
  data["buildVersion"] = m_buildVersion;
  data["gameVersion"] = m_gameVersion;
  return data.getJson();
}

// The empty object has no items, so toJson writes no "obj" member for this event.
EventInfoPlayerStart::EventInfoPlayerStart() : EventInfo(EventType_PlayerStart, "player.start", emptyObject()) {}
EventInfoPtr EventInfoPlayerStart::clone() const {
  auto* copy = new EventInfoPlayerStart;
  // The constructor takes no populations and finishClone knows only base fields, so they are
  // carried over here.
  copy->m_populations = m_populations;
  return finishClone(copy);
}
Json EventInfoPlayerStart::getTypeData() const {
  JsonWriter data;
  data["abtesting"] = emptyObject();
  // A population with subject "shop" and name "blue" becomes the key "shop.blue" with an empty
  // object as its value. Equal pairs fall on the same key, and with no populations "abtesting"
  // stays an empty object.
  for (const PopulationInfo& population : m_populations)
    data["abtesting"][String::format("%s.%s", population.m_subject.c_str(), population.m_name.c_str())] =
        emptyObject();
  return data.getJson();
}

// The context type becomes part of the event name: "level" gives "context.start.level". A steady
// clock reading is stored beside the UTC creation time of the base.
EventInfoContextStart::EventInfoContextStart(const String& contextType, const String& contextName, const Json& obj)
    : EventInfo(EventType_ContextStart, String("context.start.") + contextType, obj),
      m_contextType(contextType),
      m_contextName(contextName),
      m_steadyStartNs(getSteadyTimeNow()) {}
EventInfoPtr EventInfoContextStart::clone() const {
  // A copy is a new start: its own times, no id; only the contexts of the
  // source are kept.
  auto* copy = new EventInfoContextStart(m_contextType, m_contextName, m_obj);
  EventInfoPtr held(copy);
  copy->m_seqId = m_seqId;
  copy->m_contexts = m_contexts;
  return held;
}
Json EventInfoContextStart::getTypeData() const {
  JsonWriter data;
  data["contextName"] = m_contextName;
  data["contextId"] = m_contextId;
  return data.getJson();
}

EventInfoContextStop::EventInfoContextStop(const String& contextType, const String& contextName, const Json& obj)
    : EventInfo(EventType_ContextStop, String("context.stop.") + contextType, obj),
      m_contextType(contextType),
      m_contextName(contextName) {}
EventInfoPtr EventInfoContextStop::clone() const {
  auto* copy = new EventInfoContextStop(m_contextType, m_contextName, m_obj);
  // Duration and id are not constructor arguments, so they are copied by hand. finishClone then
  // restores the creation time of the source, which a cloned context start does not keep.
  copy->m_contextDuration = m_contextDuration;
  copy->m_contextId = m_contextId;
  return finishClone(copy);
}
Json EventInfoContextStop::getTypeData() const {
  JsonWriter data;
  data["contextName"] = m_contextName;
  data["contextDuration"] = static_cast<double>(m_contextDuration);
  data["contextId"] = m_contextId;
  return data.getJson();
}

// A valid obj is rendered to text and built again from it, so the event holds a Json of its own
// instead of the one passed in. An invalid one is passed on as it is, without rendering.
EventInfoPlayerStat::EventInfoPlayerStat(const String& statName, double value, const Json& obj)
    : EventInfo(EventType_PlayerStat, String("player.stat.") + statName,
                obj.isValid() ? Json(obj.renderText()) : obj),
      m_value(value) {}
EventInfoPtr EventInfoPlayerStat::clone() const {
  // The constructor adds "player.stat." again, so its 12 characters are cut off first:
  // "player.stat.kills" gives "kills". The invalid Json() skips the text round trip, and
  // finishClone then sets m_obj from the source.
  auto* copy = new EventInfoPlayerStat(getName().from(12), m_value, Json());
  return finishClone(copy);
}
Json EventInfoPlayerStat::getTypeData() const {
  JsonWriter data;
  data["value"] = m_value;
  return data.getJson();
}

EventInfoGameLocalization::EventInfoGameLocalization(const String& platformLocale, const String& gameLanguage,
                                                     int32_t subtitlesOff, const String& subtitlesLanguage,
                                                     const Json& obj)
    : EventInfo(EventType_GameLocalization, "game.localization", obj),
      m_platformLocale(platformLocale),
      m_gameLanguage(gameLanguage),
      m_subtitlesOff(subtitlesOff),
      m_subtitlesLanguage(subtitlesLanguage) {}
EventInfoPtr EventInfoGameLocalization::clone() const {
  return finishClone(
      new EventInfoGameLocalization(m_platformLocale, m_gameLanguage, m_subtitlesOff, m_subtitlesLanguage, m_obj));
}
Json EventInfoGameLocalization::getTypeData() const {
  JsonWriter data;
  data["gameLanguage"] = m_gameLanguage;
  // The stored flag is inverted for the output: 0 is written as true, and any other value as
  // false.
  data["areSubtitlesEnabled"] = m_subtitlesOff == 0;
  data["subtitlesLanguage"] = m_subtitlesLanguage;
  data["platformLocale"] = m_platformLocale;
  return data.getJson();
}

// The progression type travels only in the event name, so getTypeData writes just the value.
EventInfoPlayerProgression::EventInfoPlayerProgression(const String& progressionType, const String& progressionValue,
                                                       const Json& obj)
    : EventInfo(EventType_PlayerProgression, String("player.progression.") + progressionType, obj),
      m_progressionType(progressionType),
      m_progressionValue(progressionValue) {}
EventInfoPtr EventInfoPlayerProgression::clone() const {
  return finishClone(new EventInfoPlayerProgression(m_progressionType, m_progressionValue, m_obj));
}
Json EventInfoPlayerProgression::getTypeData() const {
  JsonWriter data;
  data["progressionValue"] = m_progressionValue;
  return data.getJson();
}

}  // namespace qelservices
