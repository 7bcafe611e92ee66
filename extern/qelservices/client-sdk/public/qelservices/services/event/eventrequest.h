#pragma once
// One batch of telemetry events ready to go: the JSON texts of its events
// by sequence number and the two session ids the service files them under.
// It becomes the body of one POST, or, when the game ends before it could
// be sent, the "unsent format" text that the game keeps and hands back at
// its next login. Every tag of that format is eight bytes: "QS", a tab,
// four capital letters and a tab (or a carriage return for DLIM and REND):
//
//   GSID <game session id> DLIM  PSID <player session id> DLIM
//   (ETAG <event name> DLIM  JSON <event JSON> DLIM)...  REND
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/types/string.h"
#include "qelservices/services/event/types/eventinfo.h"

namespace qelservices {

class EventConfigInfo;
class EventRequest;
using EventRequestPtr = SmartPointer<EventRequest>;
using EventInfoList = std::vector<EventInfoPtr, ContainerAllocator<EventInfoPtr>>;

class EventRequest : public RefCountedObject {
 public:
  struct Entry {
    String m_name;
    String m_json;
  };
  using Entries = std::map<int32_t, Entry, std::less<int32_t>, ContainerAllocator<std::pair<const int32_t, Entry>>>;

  // A restored text longer than this is read only up to here (Warning).
  static constexpr size_t kMaxUnsentTextBytes = 4u * 1024 * 1024;

  // Takes the events (the list is emptied), keyed by sequence number; with
  // a synchronised server clock their times are moved onto its time.
  EventRequest(EventInfoList& events, const String& gameSessionId, const String& playerSessionId);

  // The POST body; empty when the configuration refuses every event.
  String toJson(const EventConfigInfo& config, const String& userId, const String& spaceId) const;
  // Empty for a request without events.
  String toUnsentFormat() const;
  // Reads the next request of the text from the position and moves the
  // position past it. Every event's JSON must parse as an object (else the
  // event is dropped with a Warning); a request that ends without its end
  // tag keeps the events read whole. Null when no event was read.
  static EventRequestPtr fromUnsentFormat(const String& text, size_t& position);

  bool isOffline() const { return m_offline; }
  const String& getGameSessionId() const { return m_gameSessionId; }
  const String& getPlayerSessionId() const { return m_playerSessionId; }
  const Entries& getEvents() const { return m_events; }

 private:
  EventRequest() = default;
  ~EventRequest() override = default;

  String m_gameSessionId;
  String m_playerSessionId;
  bool m_offline = false;
  Entries m_events;
};

}  // namespace qelservices
