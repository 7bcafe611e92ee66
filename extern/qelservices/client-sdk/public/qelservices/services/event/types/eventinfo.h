#pragma once
// Telemetry events: one base record and its kinds. A record has a name
// (which says its kind, with a variable suffix for four kinds), its
// creation time, the sequence number the event queue gives it, the
// contexts open when it was queued, the caller's free "obj" value and the
// data of its kind ("typeData"). Its JSON text is what the service gets:
//
//   {"type":..., "createdDate":"2026-12-14T10:00:00.000Z", "seqId":2,
//    "contexts":[...], "obj":{...}, "typeData":{...}}
//
// ("obj" only when it is an object with members, "typeData" only for
// kinds that have data).
#include <cstdint>
#include <vector>

#include "qelservices/core/JSON/json.h"
#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/types/string.h"
#include "qelservices/services/profile/populationinfo.h"

namespace qelservices {

enum EventTypeId : int32_t {
  EventType_PlayerAchievement = 1,
  EventType_GameStart = 2,
  EventType_PlayerStart = 3,
  EventType_ContextStart = 4,
  EventType_ContextStop = 5,
  EventType_PlayerStat = 6,
  EventType_GameLocalization = 7,
  EventType_PlayerProgression = 9,
  // Events of the game's own kinds: their configuration name carries
  // "custom." in front.
  EventType_Custom = 12,
};

class EventInfo;
using EventInfoPtr = SmartPointer<EventInfo>;

class EventInfo : public RefCountedObject {
 public:
  int32_t getTypeId() const { return m_typeId; }
  const String& getName() const { return m_name; }
  // The name the event configuration judges: "custom." and the name for
  // custom events, the name otherwise.
  String getConfigName() const;

  // A new record of the same kind with the same fields; null for kinds
  // that may not be copied.
  virtual EventInfoPtr clone() const = 0;
  // The kind's data as an object; a value without item for kinds without
  // data.
  virtual Json getTypeData() const { return Json(); }

  Json toJson() const;
  // toJson printed in compact form.
  String toJsonText() const;

  Json m_obj;
  int32_t m_seqId = 0;
  // Nanoseconds since 1970-01-01 UTC, whole seconds.
  int64_t m_createdNs = 0;
  std::vector<int32_t> m_contexts;

  // Whole seconds of a time since 1970 as "YYYY-MM-DDThh:mm:ss.000Z".
  static String utcText(int64_t nanoseconds);
  // The current UTC time in whole seconds, as nanoseconds.
  static int64_t nowUtcNs();

 protected:
  EventInfo(int32_t typeId, const String& name, const Json& obj);
  ~EventInfo() override = default;
  // Copies the fields every kind shares into a clone.
  EventInfoPtr finishClone(EventInfo* copy) const;

 private:
  int32_t m_typeId;
  String m_name;
};

class EventInfoPlayerAchievement : public EventInfo {
 public:
  EventInfoPlayerAchievement(int32_t achievementId, const Json& obj);
  EventInfoPtr clone() const override;
  Json getTypeData() const override;
  int32_t m_achievementId;
};

class EventInfoGameStart : public EventInfo {
 public:
  EventInfoGameStart(const String& machineId, const String& buildVersion, const String& gameVersion, const Json& obj);
  // Refused: a failed check, and null. Only the game instance holds the
  // one game start of a process.
  EventInfoPtr clone() const override;
  Json getTypeData() const override;
  String m_machineId;
  String m_buildVersion;
  String m_gameVersion;
};

class EventInfoPlayerStart : public EventInfo {
 public:
  EventInfoPlayerStart();
  EventInfoPtr clone() const override;
  // {"abtesting": {"<subject>.<name>": {}, ...}}
  Json getTypeData() const override;
  PopulationList m_populations;
};

class EventInfoContextStart : public EventInfo {
 public:
  EventInfoContextStart(const String& contextType, const String& contextName, const Json& obj);
  // A new start of the same type, name and obj: its own creation and
  // steady start times, no context id.
  EventInfoPtr clone() const override;
  Json getTypeData() const override;
  String m_contextType;
  String m_contextName;
  int32_t m_contextId = -1;
  uint64_t m_steadyStartNs;
};

class EventInfoContextStop : public EventInfo {
 public:
  EventInfoContextStop(const String& contextType, const String& contextName, const Json& obj);
  EventInfoPtr clone() const override;
  Json getTypeData() const override;
  String m_contextType;
  String m_contextName;
  // Milliseconds since the matching start, once matched.
  uint32_t m_contextDuration = 0;
  int32_t m_contextId = -1;
};

class EventInfoPlayerStat : public EventInfo {
 public:
  // The obj is copied in depth: later changes to the caller's value do not
  // reach the record.
  EventInfoPlayerStat(const String& statName, double value, const Json& obj);
  EventInfoPtr clone() const override;
  Json getTypeData() const override;
  double m_value;
};

class EventInfoGameLocalization : public EventInfo {
 public:
  EventInfoGameLocalization(const String& platformLocale, const String& gameLanguage, int32_t subtitlesOff,
                            const String& subtitlesLanguage, const Json& obj);
  EventInfoPtr clone() const override;
  Json getTypeData() const override;
  String m_platformLocale;
  String m_gameLanguage;
  int32_t m_subtitlesOff;
  String m_subtitlesLanguage;
};

class EventInfoPlayerProgression : public EventInfo {
 public:
  EventInfoPlayerProgression(const String& progressionType, const String& progressionValue, const Json& obj);
  EventInfoPtr clone() const override;
  Json getTypeData() const override;
  String m_progressionType;
  String m_progressionValue;
};

}  // namespace qelservices
