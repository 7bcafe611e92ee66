#pragma once
// The telemetry queue of one event client. It takes the events the game
// pushes, puts "game.start" (once per process) and "player.start" (once per
// player session) before them, tracks the contexts the game opens and
// closes and stamps every event with those open, numbers the events, and
// turns the queued events into one send request at a time. It also holds
// the send requests waiting to go: restored ones, failed ones and those a
// send job did not reach; the oldest goes first.
//
// While the services or the login are away nothing drains the queue, so
// both lists are bounded: past the caps the oldest entries are dropped,
// with one Warning per overflow.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "qelservices/core/JSON/json.h"
#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/services/event/eventconfiginfo.h"
#include "qelservices/services/event/eventrequest.h"
#include "qelservices/services/event/types/eventinfo.h"
#include "qelservices/services/profile/populationinfo.h"

namespace qelservices {

class EventGameInstance;

using EventRequestList = std::vector<EventRequestPtr, ContainerAllocator<EventRequestPtr>>;

// Counted: the send jobs hand requests back to it even when they end after
// the event client.
class EventQueue : public RefCountedObject {
 public:
  static constexpr int32_t kContextStartIncomplete = 5;
  static constexpr int32_t kContextAlreadyOpen = 6;
  static constexpr int32_t kContextNotOpen = 7;
  static constexpr size_t kMaxPendingRequests = 256;
  static constexpr size_t kMaxQueuedEvents = 4096;

  explicit EventQueue(EventGameInstance& gameInstance);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Queues a copy of the event: 0 when queued or filtered out by the
  // configuration, 5, 6 or 7 when context tracking refuses it.
  int32_t pushEvent(const EventInfo& event);
  // The next push, login or send request queues a new "player.start".
  void pushNewPlayerStart();
  // Queues the game start and the player start when they are due.
  void initializeEventQueue();
  // Moves every queued event into a new request; null when none is queued.
  EventRequestPtr createSendRequest(const String& sessionId);
  // The oldest pending request, else a new one from the queued events.
  EventRequestPtr popRequest(const String& sessionId);
  // Adds a request at the newest end of the pending list (popRequest
  // takes from the oldest end): the send jobs give back what failed, then
  // what they did not reach, so both go out again in their former order.
  void pushRequest(const EventRequestPtr& request);
  // Flags a new player start and keeps the populations and custom data for
  // the next ones.
  void setPlayerStartData(const PopulationList& populations, const Json& customData);

  EventConfigInfo& getEventConfig() { return m_config; }
  String getFallbackPlayerSessionId() const;
  size_t getPendingRequestCount() const;
  size_t getQueuedEventCount() const;
  bool hasPendingPlayerStart() const;

 private:
  // Context tracking of a pushed copy: 0 or the refusal's code; the open
  // contexts' ids are added to the event in every case.
  int32_t trackContexts(EventInfo& event);
  void appendEvent(const EventInfoPtr& event);

  EventGameInstance& m_gameInstance;
  std::atomic<int32_t> m_playerStartPushed{1};
  mutable CriticalSection m_queueLock{"eventQueueCriticalSection"};
  mutable CriticalSection m_playerStartLock{"createPlayerStart"};
  mutable CriticalSection m_requestsLock{"eventQueueRequests"};
  String m_fallbackPlayerSessionId;
  EventConfigInfo m_config;
  // Back: the oldest, the next to go.
  std::deque<EventRequestPtr, ContainerAllocator<EventRequestPtr>> m_pendingRequests;
  bool m_requestsOverflowReported = false;
  EventInfoList m_events;
  bool m_eventsOverflowReported = false;
  std::vector<SmartPointer<EventInfoContextStart>, ContainerAllocator<SmartPointer<EventInfoContextStart>>>
      m_openContexts;
  SmartPointer<EventInfoPlayerStart> m_pendingPlayerStart;
  int32_t m_nextContextId = 0;
  Json m_customData;
  PopulationList m_populations;
  // A number of its own for the fallback player session id.
  const uint64_t m_queueNumber;
};

}  // namespace qelservices
