#pragma once
// The telemetry service of a facade: the game pushes its events here; the
// other services start and end the event session (the span during which
// the client sends) and send before a logout; the game may pop what was
// never sent and hand it back at its next login. It owns the event queue
// and starts the event jobs, keeping the last result of each kind: a
// second session start or periodic send replaces the running one, a second
// send joins the running one, and the configuration is asked for only
// until it has arrived with tags.
//
// The game thread and the jobs on the client's worker both call it (the
// periodic send calls sendEvents, the session start calls
// startPeriodicSend and requestEventConfig): the kept results and the
// custom data are read and replaced under one lock. No job is waited for
// under it (a job's cancel waits for the worker's running step, which may
// be calling into this client), so results are cancelled outside it.
//
// Its notifications tell listeners how sending and the configuration went:
// type 1 a request was sent, 2 a send failed (with the error code), 3 the
// configuration arrived, 4 it did not (with the code, 2818 for a document
// that could not be read).
#include <cstdint>

#include "qelservices/core/JSON/json.h"
#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/notifications/notificationqueue.h"
#include "qelservices/core/tasks/asyncresult.h"
#include "qelservices/core/tasks/jobmanager.h"
#include "qelservices/services/event/eventqueue.h"

namespace qelservices {

class Facade;

struct EventNotification {
  int32_t m_type = 0;
  int32_t m_code = 0;
};

enum EventNotificationType : int32_t {
  EventNotification_Sent = 1,
  EventNotification_SendFailed = 2,
  EventNotification_ConfigReceived = 3,
  EventNotification_ConfigFailed = 4,
};

inline constexpr int32_t kEventErrorBase = 2816;
inline constexpr int32_t kEventErrorConfigUnreadable = 2818;

class EventFacadeClient : public RootObject {
 public:
  static constexpr uint64_t kNotificationLifetimeMs = 120000;

  explicit EventFacadeClient(Facade& facade, EventGameInstance& gameInstance);
  // Cancels the kept results; events and requests still queued are lost
  // unless the game popped them.
  ~EventFacadeClient();
  EventFacadeClient(const EventFacadeClient&) = delete;
  EventFacadeClient& operator=(const EventFacadeClient&) = delete;

  // 0, or the queue's context refusal (5, 6, 7).
  int32_t pushEvent(const EventInfo& event);
  // At every login: keeps the custom data and restores the unsent text.
  void createEventSession(const Json& customData, const String& unsentEvents);
  // Once the session's configuration is known.
  void startEventSession();
  void startPeriodicSend();
  // The same for the session start made in the given session (see
  // getSessionEpoch): nothing starts, and false is returned, once that
  // session has ended.
  bool startPeriodicSendForSession(uint32_t sessionEpoch);
  // Counts the ends of event sessions.
  uint32_t getSessionEpoch() const { return lockedRead(m_resultsLock, m_sessionEpoch); }
  // The running send, or a new one.
  AsyncResultBase sendEvents();
  // The configuration request, started only while the configuration has
  // no tag and none runs.
  AsyncResultBase requestEventConfig();
  // The text followed by the unsent format of every pending request and
  // of the events still queued; the queue is empty afterwards. Refused
  // (8) while an earlier collection runs.
  AsyncResult<String> popUnsentEvents(const String& text);
  // Every request the queue gives for the session id, oldest first.
  EventRequestList popRequests(const String& sessionId);
  // A login over an existing session: the sending stops and the next push
  // starts a new player session.
  void endEventSession();

  Facade& getFacade() { return m_facade; }
  const SmartPointer<EventQueue>& getQueue() const { return m_queue; }
  Json getCustomData() const { return lockedRead(m_resultsLock, m_customData); }
  void pushNotification(int32_t type, int32_t code);
  // For the host's listeners.
  SmartPointer<NotificationListener<EventNotification>> registerListener();

  AsyncResultBase getStartSessionResult() const { return lockedRead(m_resultsLock, m_startSessionResult); }
  AsyncResultBase getPeriodicSendResult() const { return lockedRead(m_resultsLock, m_periodicSendResult); }
  AsyncResultBase getCreateSessionResult() const { return lockedRead(m_resultsLock, m_createSessionResult); }
  AsyncResultBase getSendResult() const { return lockedRead(m_resultsLock, m_sendResult); }
  AsyncResultBase getConfigResult() const { return lockedRead(m_resultsLock, m_configResult); }

 private:
  // Keeps the result in the handle and starts the job, under the lock (a
  // reader never sees a kept result that is not yet running); returns the
  // result it replaced, for the caller to cancel or drop outside the lock.
  AsyncResultBase replaceAndStart(AsyncResultBase& handle, AsyncResultBase result, const SmartPointer<Job>& job);
  bool startPeriodicSendIf(const uint32_t* sessionEpoch);

  Facade& m_facade;
  JobManager m_ownJobManager{1};
  SmartPointer<EventQueue> m_queue;
  SmartPointer<NotificationQueue<EventNotification>> m_notifications;
  SmartPointer<NotificationListener<EventNotification>> m_ownListener;
  // Guards the custom data and the five results below.
  mutable CriticalSection m_resultsLock{"EventFacadeClient::m_resultsLock"};
  Json m_customData;
  uint32_t m_sessionEpoch = 0;
  AsyncResultBase m_startSessionResult;
  AsyncResultBase m_periodicSendResult;
  AsyncResultBase m_createSessionResult;
  AsyncResultBase m_sendResult;
  AsyncResultBase m_configResult;
};

}  // namespace qelservices
