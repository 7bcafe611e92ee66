#pragma once
// The event service's configuration: which event names are queued and
// sent (the tags, lower case) and how often the client sends. Read from
// the "configs/events" answer:
//
//   {"config": {"sendPeriodSeconds": 60, "tags": ["Game.Start", ...]}}
//
// The game thread asks whether a name is allowed while the worker reads a
// new document, so the record sits behind its own lock.
#include <cstdint>
#include <set>

#include "qelservices/core/JSON/json.h"
#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

class EventConfigInfo {
 public:
  static constexpr int32_t kDefaultSendPeriodSeconds = 30;
  // The period is held to this range: a longer one would overflow the
  // millisecond period of the sending job and is no use to anyone.
  static constexpr int32_t kMinimumSendPeriodSeconds = 1;
  static constexpr int32_t kMaximumSendPeriodSeconds = 86400;

  using Tags = std::set<String, std::less<String>, ContainerAllocator<String>>;

  EventConfigInfo() = default;
  // A snapshot of the other record.
  EventConfigInfo(const EventConfigInfo& other);
  EventConfigInfo& operator=(const EventConfigInfo& other);

  // Reads a document: true when "config" held a numeric
  // "sendPeriodSeconds" and an array of strings "tags". The tags add to
  // those already held; the period is stored on success only.
  bool parse(const Json& document);
  // Every name but "player.position" while no tag is held; else only the
  // tags (letter case ignored). A refused name is logged at Info.
  bool isEventAllowed(const String& name) const;

  int32_t getSendPeriodSeconds() const;
  size_t getTagCount() const;
  Tags getTags() const;

 private:
  mutable CriticalSection m_lock{"EventConfigInfo::m_lock"};
  int32_t m_sendPeriodSeconds = kDefaultSendPeriodSeconds;
  Tags m_tags;
};

}  // namespace qelservices
