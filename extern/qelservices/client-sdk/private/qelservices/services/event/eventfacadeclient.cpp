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
  m_startSessionResult.cancel();
  m_periodicSendResult.cancel();
  m_createSessionResult.cancel();
  m_sendResult.cancel();
  m_configResult.cancel();
}

int32_t EventFacadeClient::pushEvent(const EventInfo& event) { return m_queue->pushEvent(event); }

void EventFacadeClient::createEventSession(const Json& customData, const String& unsentEvents) {
  if (customData.getItem() != m_customData.getItem()) m_customData = customData.isValid() ? customData.copy() : Json(String("{}"));
  EventJobResult result(operationName("createEventSession"));
  m_createSessionResult = result;
  result.startTask(SmartPointer<Job>(new JobQueueUnsentEvents(result, m_queue, unsentEvents)));
}

void EventFacadeClient::startEventSession() {
  if (m_startSessionResult.isRunning()) m_startSessionResult.cancel();
  m_queue->pushNewPlayerStart();
  EventJobResult result(operationName("startEventSession"));
  m_startSessionResult = result;
  result.startTask(SmartPointer<Job>(new JobStartEventSession(result, *this)));
}

void EventFacadeClient::startPeriodicSend() {
  if (m_periodicSendResult.isRunning()) m_periodicSendResult.cancel();
  EventJobResult result(operationName("startPeriodicSend"));
  m_periodicSendResult = result;
  result.startTask(
      SmartPointer<Job>(new JobSendEventsPeriodic(result, *this, m_queue->getEventConfig().getSendPeriodSeconds())));
}

AsyncResultBase EventFacadeClient::sendEvents() {
  if (m_sendResult.isRunning()) return m_sendResult;
  EventJobResult result(operationName("sendEvents"));
  m_sendResult = result;
  result.startTask(SmartPointer<Job>(new JobQueueAndSendEvents(result, *this, m_queue->getEventConfig(),
                                                               m_createSessionResult, m_startSessionResult)));
  return result;
}

AsyncResultBase EventFacadeClient::requestEventConfig() {
  if (m_queue->getEventConfig().getTagCount() == 0 && !m_configResult.isRunning()) {
    EventJobResult result(operationName("requestEventConfig"));
    m_configResult = result;
    result.startTask(SmartPointer<Job>(new JobRequestEventsConfig(result, *this)));
  }
  return m_configResult;
}

AsyncResult<String> EventFacadeClient::popUnsentEvents(const String& text) {
  AsyncResult<String> result(operationName("popUnsentEvents"));
  startAsyncJob(m_ownJobManager, result,
                SmartPointer<Job>(new JobRequestUnsentEvents(result, *this, text, m_createSessionResult, m_sendResult)));
  return result;
}

EventRequestList EventFacadeClient::popRequests(const String& sessionId) {
  EventRequestList requests;
  while (EventRequestPtr request = m_queue->popRequest(sessionId)) requests.push_back(request);
  return requests;
}

void EventFacadeClient::endEventSession() {
  if (m_periodicSendResult.isRunning()) m_periodicSendResult.cancel();
  m_queue->pushNewPlayerStart();
}

void EventFacadeClient::pushNotification(int32_t type, int32_t code) {
  if (m_notifications) m_notifications->pushNotification(EventNotification{type, code});
}

SmartPointer<NotificationListener<EventNotification>> EventFacadeClient::registerListener() {
  return m_notifications ? m_notifications->registerListener() : nullptr;
}

}  // namespace qelservices
