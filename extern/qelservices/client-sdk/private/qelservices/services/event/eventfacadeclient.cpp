/*
 * Ties the event queue to the jobs that fill, send and empty it. Events go straight into the
 * queue, while session start, periodic sending, configuration requests and restoring run as jobs
 * whose latest results are kept under m_resultsLock. A session start fetches the configuration and
 * then asks for the periodic send, which calls sendEvents each round. m_sessionEpoch links the two
 * ends of a session: endEventSession raises it, and a start that began under an older value may no
 * longer launch the periodic send.
 */
#include "qelservices/services/event/eventfacadeclient.h"

#include "qelservices/core/instances/facade.h"
#include "qelservices/core/log/log.h"
#include "qelservices/services/event/jobs/eventjobs.h"

namespace qelservices {

namespace {

String operationName(const char* operation) { return String("qelservices::EventFacadeClient::") + operation; }

}  // namespace

EventFacadeClient::EventFacadeClient(Facade& facade, EventGameInstance& gameInstance)
    : m_facade(facade),
      m_queue(new EventQueue(gameInstance)),
      m_notifications(new NotificationQueue<EventNotification>(kNotificationLifetimeMs)),
      m_customData(String("{}")) {
  if (m_notifications) m_ownListener = m_notifications->registerListener();
  m_queue->pushNewPlayerStart();
}

EventFacadeClient::~EventFacadeClient() {
  // Jobs such as the periodic send were given a reference to this client, so the kept results are
  // cancelled before its members go.
  for (const AsyncResultBase* kept :
       {&m_startSessionResult, &m_periodicSendResult, &m_createSessionResult, &m_sendResult, &m_configResult})
    lockedRead(m_resultsLock, *kept).cancel();
}

AsyncResultBase EventFacadeClient::replaceAndStart(AsyncResultBase& handle, AsyncResultBase result,
                                                   const SmartPointer<Job>& job) {
  // Callers such as sendEvents already hold m_resultsLock here, so the lock must allow re-entry by
  // the same thread. The replaced result goes back to the caller, who decides whether to cancel
  // it.
  ScopedLock guard(m_resultsLock);
  AsyncResultBase replaced = handle;
  handle = result;
  // Only queues the job: nothing here waits for the worker.
  result.startTask(job);
  return replaced;
}

int32_t EventFacadeClient::pushEvent(const EventInfo& event) { return m_queue->pushEvent(event); }

void EventFacadeClient::createEventSession(const Json& customData, const String& unsentEvents) {
  EventJobResult result(operationName("createEventSession"));
  {
    ScopedLock guard(m_resultsLock);
    // Passing the held object itself changes nothing; an invalid value is stored as an empty
    // object.
    if (customData.getItem() != m_customData.getItem())
      m_customData = customData.isValid() ? customData.copy() : Json(String("{}"));
  }
  replaceAndStart(m_createSessionResult, result,
                  SmartPointer<Job>(new JobQueueUnsentEvents(result, m_queue, unsentEvents)));
}

void EventFacadeClient::startEventSession() {
  AsyncResultBase running = getStartSessionResult();
  if (running.isRunning()) running.cancel();
  m_queue->pushNewPlayerStart();
  EventJobResult result(operationName("startEventSession"));
  // Another start made meanwhile is replaced like the one above.
  AsyncResultBase replaced =
      replaceAndStart(m_startSessionResult, result, SmartPointer<Job>(new JobStartEventSession(result, *this)));
  if (replaced.isRunning()) replaced.cancel();
}

void EventFacadeClient::startPeriodicSend() { startPeriodicSendIf(nullptr); }

bool EventFacadeClient::startPeriodicSendForSession(uint32_t sessionEpoch) { return startPeriodicSendIf(&sessionEpoch); }

bool EventFacadeClient::startPeriodicSendIf(const uint32_t* sessionEpoch) {
  AsyncResultBase replaced;
  {
    // The check and the start under one hold: an end of the session either
    // comes first and is seen here, or comes after and cancels this start.
    ScopedLock guard(m_resultsLock);
    // A null epoch starts unconditionally. Otherwise a start made under epoch 4 is refused once
    // endEventSession has raised the count to 5.
    if (sessionEpoch && *sessionEpoch != m_sessionEpoch) return false;
    EventJobResult result(operationName("startPeriodicSend"));
    replaced = replaceAndStart(
        m_periodicSendResult, result,
        SmartPointer<Job>(new JobSendEventsPeriodic(result, *this, m_queue->getEventConfig().getSendPeriodSeconds())));
  }
  if (replaced.isRunning()) replaced.cancel();
  return true;
}

AsyncResultBase EventFacadeClient::sendEvents() {
  // The check and the start under one hold: a second send joins the
  // running one, whichever thread asks.
  ScopedLock guard(m_resultsLock);
  if (m_sendResult.isRunning()) return m_sendResult;
  EventJobResult result(operationName("sendEvents"));
  replaceAndStart(m_sendResult, result,
                  SmartPointer<Job>(new JobQueueAndSendEvents(result, *this, m_queue->getEventConfig(),
                                                              m_createSessionResult, m_startSessionResult)));
  return result;
}

AsyncResultBase EventFacadeClient::requestEventConfig() {
  ScopedLock guard(m_resultsLock);
  // Once tags are held or a request is running, no new one is made and the caller gets the latest
  // result to wait on.
  if (m_queue->getEventConfig().getTagCount() == 0 && !m_configResult.isRunning()) {
    EventJobResult result(operationName("requestEventConfig"));
    replaceAndStart(m_configResult, result, SmartPointer<Job>(new JobRequestEventsConfig(result, *this)));
  }
  return m_configResult;
}

AsyncResult<String> EventFacadeClient::popUnsentEvents(const String& text) {
  AsyncResult<String> result(operationName("popUnsentEvents"));
  AsyncResultBase createSession;
  AsyncResultBase send;
  {
    // The results are read together so that the job waits for the restore and the send current at
    // this moment; their requests would otherwise be missing from the text.
    ScopedLock guard(m_resultsLock);
    createSession = m_createSessionResult;
    send = m_sendResult;
  }
  startAsyncJob(m_ownJobManager, result,
                SmartPointer<Job>(new JobRequestUnsentEvents(result, *this, text, createSession, send)));
  return result;
}

EventRequestList EventFacadeClient::popRequests(const String& sessionId) {
  // popRequest hands out waiting requests first and then turns the queued events into a last one;
  // a null means nothing is left.
  EventRequestList requests;
  while (EventRequestPtr request = m_queue->popRequest(sessionId)) requests.push_back(request);
  return requests;
}

void EventFacadeClient::endEventSession() {
  AsyncResultBase periodic;
  {
    ScopedLock guard(m_resultsLock);
    // A session start still running belongs to the session that ends.
    ++m_sessionEpoch;
    periodic = m_periodicSendResult;
  }
  if (periodic.isRunning()) periodic.cancel();
  // Events pushed from here on open with a new player.start, unless one is still waiting in the
  // queue.
  m_queue->pushNewPlayerStart();
}

void EventFacadeClient::pushNotification(int32_t type, int32_t code) {
  if (m_notifications) m_notifications->pushNotification(EventNotification{type, code});
}

SmartPointer<NotificationListener<EventNotification>> EventFacadeClient::registerListener() {
  return m_notifications ? m_notifications->registerListener() : nullptr;
}

}  // namespace qelservices
