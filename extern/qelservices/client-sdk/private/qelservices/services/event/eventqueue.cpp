/*
 * Collects events and turns them into requests ready to send. pushEvent filters, copies and
 * numbers an event, putting game.start and player.start in front when they are due. popRequest
 * gives out unsent requests first and otherwise packs the collected events into a new one, and
 * pushRequest puts a request back for a later send. m_queueLock, m_requestsLock and
 * m_playerStartLock guard separate parts and are never nested here, so no lock order has to be
 * kept among them.
 */
#include "qelservices/services/event/eventqueue.h"

#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/chrono/datetime.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/types/guid.h"
#include "qelservices/services/event/eventgameinstance.h"

namespace qelservices {

namespace {

constexpr const char* kInitializeName = "qelservices::EventQueue::initializeEventQueue";
constexpr const char* kCreateRequestName = "qelservices::EventQueue::createSendRequest";

// Numbers start at 1 and keep the fallback ids of two queues apart when both are made at the same
// moment.
std::atomic<uint64_t> g_queueNumbers{0};

void logEventDebug(const char* function, const char* text) {
  logLine(LogLevel_Debug, LogCategory_Event, [&](LogStream& s) { s << function << ' ' << text; });
}

}  // namespace

EventQueue::EventQueue(EventGameInstance& gameInstance)
    : m_gameInstance(gameInstance),
      m_customData(String("{}")),
      m_queueNumber(g_queueNumbers.fetch_add(1, std::memory_order_relaxed) + 1) {}

int32_t EventQueue::pushEvent(const EventInfo& event) {
  const String configName = event.getConfigName();
  if (!m_config.isEventAllowed(configName)) {
    logLine(LogLevel_Info, LogCategory_Event,
            [&](LogStream& s) { s << "(EventConfigFiltering) Rejecting event on push : " << event.getName(); });
    // A filtered event is no error, so the caller gets 0 as for a queued one.
    return 0;
  }
  initializeEventQueue();
  // Contexts and the sequence number are written into a copy, so the caller's event stays as it
  // was and can be pushed again.
  EventInfoPtr copy = event.clone();
  if (!copy) return 0;
  const int32_t code = trackContexts(*copy);
  if (code != 0) return code;
  // Taken only after the contexts are accepted, so a refused event uses up no number.
  copy->m_seqId = m_gameInstance.nextSequenceNumber();
  logLine(LogLevel_Info, LogCategory_Event, [&](LogStream& s) {
    s << "qelservices::EventQueue::pushEvent Pushing an event : " << copy->toJsonText();
  });
  appendEvent(copy);
  return 0;
}

int32_t EventQueue::trackContexts(EventInfo& event) {
  int32_t code = 0;
  if (event.getTypeId() == EventType_ContextStart) {
    auto& start = static_cast<EventInfoContextStart&>(event);
    if (start.m_contextType.isEmpty() || start.m_contextName.isEmpty()) {
      code = kContextStartIncomplete;
    } else {
      for (const auto& open : m_openContexts)
        if (open->getName() == start.getName()) code = kContextAlreadyOpen;
      if (code == 0) {
        start.m_contextId = m_nextContextId++;
        m_openContexts.emplace_back(&start);
      }
    }
  } else if (event.getTypeId() == EventType_ContextStop) {
    auto& stop = static_cast<EventInfoContextStop&>(event);
    code = kContextNotOpen;
    for (auto open = m_openContexts.begin(); open != m_openContexts.end(); ++open) {
      if (!((*open)->m_contextType == stop.m_contextType && (*open)->m_contextName == stop.m_contextName)) continue;
      const uint64_t now = getSteadyTimeNow();
      const uint64_t start = (*open)->m_steadyStartNs;
      // Nanoseconds become whole milliseconds, 2,500,000,000 giving 2500; a clock reading not past
      // the start gives 0 instead of wrapping around.
      stop.m_contextDuration = static_cast<uint32_t>(now > start ? (now - start) / 1000000u : 0);
      stop.m_contextId = (*open)->m_contextId;
      m_openContexts.erase(open);
      code = 0;
      break;
    }
  }
  // A start lists its own id too, while a stopped context is already out of the list. With 1 and 2
  // open, a new start that gets id 3 lists 1, 2 and 3; stopping 2 then lists 1 and 3.
  for (const auto& open : m_openContexts) event.m_contexts.push_back(open->m_contextId);
  return code;
}

void EventQueue::appendEvent(const EventInfoPtr& event) {
  bool report = false;
  {
    ScopedLock guard(m_queueLock);
    if (m_events.size() >= kMaxQueuedEvents) {
      // At the limit exactly one event goes, which leaves room for the new one. The warning is
      // given once and is armed again when createSendRequest empties the queue.
      m_events.erase(m_events.begin(), m_events.begin() + static_cast<std::ptrdiff_t>(m_events.size() - kMaxQueuedEvents + 1));
      report = !m_eventsOverflowReported;
      m_eventsOverflowReported = true;
    }
    m_events.push_back(event);
  }
  if (report)
    logLine(LogLevel_Warning, LogCategory_Event, [](LogStream& s) {
      s << "The event queue holds " << kMaxQueuedEvents << " events: the oldest are dropped until events are sent.";
    });
}

void EventQueue::initializeEventQueue() {
  if (m_gameInstance.claimGameStartPush()) {
    logEventDebug(kInitializeName, "Pushing the game.start");
    EventInfoPtr gameStart = m_gameInstance.takeGameStart();
    if (gameStart) appendEvent(gameStart);
  }
  int32_t expected = 0;
  // A cheap check for the usual case. The exchange under the lock decides, so when several threads
  // get this far just one adds the player.start.
  if (m_playerStartPushed.load(std::memory_order_acquire) != 0) return;
  SmartPointer<EventInfoPlayerStart> playerStart;
  {
    ScopedLock guard(m_playerStartLock);
    if (!m_playerStartPushed.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return;
    logEventDebug(kInitializeName, "Pushing a player.start");
    playerStart = new EventInfoPlayerStart;
    if (!playerStart) return;
    // The same object stays reachable here while it is queued, so createSendRequest can still fill
    // in data that arrives after it was pushed.
    m_pendingPlayerStart = playerStart;
    playerStart->m_seqId = m_gameInstance.nextSequenceNumber();
  }
  appendEvent(EventInfoPtr(playerStart.get()));
}

EventRequestPtr EventQueue::createSendRequest(const String& sessionId) {
  // No line names the id: it is the player's session.
  const bool valid = Guid::isValid(sessionId, false);
  if (!sessionId.isEmpty() && !valid)
    logText(LogLevel_Error, LogCategory_Core, "The session id is not a valid GUID: the fallback id is used.");
  // Without a valid id the start events are added only while game.start has yet to be taken, so
  // collecting an idle queue does not produce a lone player.start.
  if (m_gameInstance.holdsGameStart() || valid) initializeEventQueue();
  {
    ScopedLock guard(m_playerStartLock);
    // This has to come before the request is built, because EventRequest turns each event into
    // text.
    if (m_pendingPlayerStart) {
      logEventDebug(kCreateRequestName, "Inserting the custom data and ABTesting into the player.start.");
      m_pendingPlayerStart->m_populations = m_populations;
      m_pendingPlayerStart->m_obj = m_customData;
    }
  }
  EventInfoList moved;
  {
    ScopedLock guard(m_queueLock);
    moved.swap(m_events);
    m_eventsOverflowReported = false;
  }
  EventRequestPtr request;
  if (!moved.empty()) {
    logEventDebug(kCreateRequestName, "Creating a new event request and pushing it to queue.");
    String playerSessionId;
    {
      ScopedLock guard(m_playerStartLock);
      playerSessionId = valid ? sessionId : m_fallbackPlayerSessionId;
    }
    const String gameSessionId = m_gameInstance.fixGameSessionId(playerSessionId);
    request = new EventRequest(moved, gameSessionId, playerSessionId);
  }
  ScopedLock guard(m_playerStartLock);
  // The event is now fixed as text; letting go of it allows pushNewPlayerStart to flag another.
  m_pendingPlayerStart = nullptr;
  return request;
}

EventRequestPtr EventQueue::popRequest(const String& sessionId) {
  {
    ScopedLock guard(m_requestsLock);
    if (!m_pendingRequests.empty()) {
      EventRequestPtr oldest = m_pendingRequests.back();
      m_pendingRequests.pop_back();
      if (m_pendingRequests.empty()) m_requestsOverflowReported = false;
      return oldest;
    }
  }
  return createSendRequest(sessionId);
}

void EventQueue::pushRequest(const EventRequestPtr& request) {
  if (!request) return;
  bool report = false;
  {
    ScopedLock guard(m_requestsLock);
    // New requests enter at the front and popRequest takes from the back: after A, B and C the
    // deque reads C, B, A, and A leaves first, also when the limit forces one out.
    m_pendingRequests.push_front(request);
    while (m_pendingRequests.size() > kMaxPendingRequests) {
      m_pendingRequests.pop_back();
      report = !m_requestsOverflowReported;
      m_requestsOverflowReported = true;
    }
  }
  if (report)
    logLine(LogLevel_Warning, LogCategory_Event, [](LogStream& s) {
      s << "The event queue holds " << kMaxPendingRequests
        << " unsent requests: the oldest are dropped until requests are sent.";
    });
}

void EventQueue::pushNewPlayerStart() {
  ScopedLock guard(m_playerStartLock);
  // A player.start still waiting in the queue serves for the new login, so no second one is
  // flagged.
  if (m_pendingPlayerStart) return;
  logEventDebug("qelservices::EventQueue::pushNewPlayerStart",
                "Flag a new player start on next push, login or popUnsentEvents.");
  m_playerStartPushed.store(0, std::memory_order_release);
  m_fallbackPlayerSessionId =
      String::format("%s.%llu", DateTimeHelper::nowUtcText().c_str(), static_cast<unsigned long long>(m_queueNumber));
}

void EventQueue::setPlayerStartData(const PopulationList& populations, const Json& customData) {
  pushNewPlayerStart();
  ScopedLock guard(m_playerStartLock);
  if (&populations != &m_populations) m_populations = populations;
  if (customData.getItem() != m_customData.getItem()) m_customData = customData;
}

String EventQueue::getFallbackPlayerSessionId() const {
  ScopedLock guard(m_playerStartLock);
  return m_fallbackPlayerSessionId;
}

size_t EventQueue::getPendingRequestCount() const {
  ScopedLock guard(m_requestsLock);
  return m_pendingRequests.size();
}

size_t EventQueue::getQueuedEventCount() const {
  ScopedLock guard(m_queueLock);
  return m_events.size();
}

bool EventQueue::hasPendingPlayerStart() const {
  ScopedLock guard(m_playerStartLock);
  return static_cast<bool>(m_pendingPlayerStart);
}

}  // namespace qelservices
