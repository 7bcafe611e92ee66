#pragma once
// The event service's jobs, each a step sequence on the scheduler's one
// worker. Every job's first step runs 10 ms after it starts.
//
// - JobQueueAndSendEvents: waits for the event session's start and the
//   restoration of unsent events, takes every request of the queue and
//   POSTs them one by one, 1000 ms apart. A request whose POST fails goes
//   back to the queue, and so does every request the job did not reach:
//   nothing is lost by a failed or cancelled send.
// - JobSendEventsPeriodic: sends, waits the configured period, sends again,
//   until it is cancelled or the feature switches turn events off.
// - JobStartEventSession: asks for the events configuration and the A/B
//   populations; with the configuration it starts the periodic sending.
// - JobRequestEventsConfig: the GET of the events configuration.
// - JobQueueUnsentEvents: reads the unsent text of an earlier run into the
//   queue's pending requests.
// - JobRequestUnsentEvents: once the restoration and a running send are
//   over, writes everything the queue holds as unsent text.
#include <cstdint>
#include <deque>
#include <utility>

#include "qelservices/core/http/httpheader.h"
#include "qelservices/core/tasks/jobsequence.h"
#include "qelservices/services/event/eventconfiginfo.h"
#include "qelservices/services/event/eventqueue.h"
#include "qelservices/services/http/httpclient.h"
#include "qelservices/services/profile/populationinfo.h"

namespace qelservices {

class EventFacadeClient;

using EventJobResult = AsyncResult<NoValue>;

inline constexpr uint64_t kEventJobFirstStepDelayMs = 10;
inline constexpr uint64_t kEventRequestSpacingMs = 1000;

class JobQueueAndSendEvents : public JobSequence<NoValue> {
 public:
  JobQueueAndSendEvents(const EventJobResult& result, EventFacadeClient& client, const EventConfigInfo& config,
                        const AsyncResultBase& createSessionResult, const AsyncResultBase& startSessionResult);
  // Gives back to the queue the requests a job dropped midway still holds.
  ~JobQueueAndSendEvents() override;

 protected:
  void onError(const String& stepName, const ErrorDetails& error) override;
  void onRestError(const String& stepName, RestServerFault& fault) override;
  // A cancelled send gives back its requests, the one being posted first:
  // an answer that never came does not count as delivered.
  bool onCancelRequested() override;

 private:
  void yieldWaitForEventSession();
  void yieldQueueInProgress();
  void prepareRequests();
  void sendRequest();
  void reportOutcome();
  void failed(const char* function, int32_t code);
  // Puts the request being posted, then those not reached, back into the
  // queue in that order, so that it gives them again in their order.
  void giveBackRequests();

  EventFacadeClient& m_client;
  SmartPointer<EventQueue> m_queue;
  bool m_eventsEnabled;
  String m_url;
  HttpHeader m_headers;
  String m_userId;
  String m_spaceId;
  String m_sessionId;
  AsyncResultBase m_createSessionResult;
  AsyncResultBase m_startSessionResult;
  EventConfigInfo m_config;
  std::deque<EventRequestPtr, ContainerAllocator<EventRequestPtr>> m_requests;
  EventRequestPtr m_current;
  HttpResponseResult m_call;
};

class JobSendEventsPeriodic : public JobSequence<NoValue> {
 public:
  JobSendEventsPeriodic(const EventJobResult& result, EventFacadeClient& client, int32_t periodSeconds);
  uint64_t getPeriodMs() const { return m_periodMs; }

 private:
  void setNextPeriod();
  void sendRequest();

  EventFacadeClient& m_client;
  // The configuration holds the seconds to a day, so this never wraps.
  uint64_t m_periodMs;
  AsyncResultBase m_send;
};

class JobStartEventSession : public JobSequence<NoValue> {
 public:
  JobStartEventSession(const EventJobResult& result, EventFacadeClient& client);

 private:
  void startAllFetching();
  void reportRequestAbtesting();
  void reportRequestEventConfiguration();

  EventFacadeClient& m_client;
  // The event session this start belongs to.
  uint32_t m_sessionEpoch;
  AsyncResultBase m_configResult;
  AsyncResult<PopulationList> m_abtestingResult;
};

class JobRequestEventsConfig : public JobSequence<NoValue> {
 public:
  JobRequestEventsConfig(const EventJobResult& result, EventFacadeClient& client);

 protected:
  void onError(const String& stepName, const ErrorDetails& error) override;
  void onRestError(const String& stepName, RestServerFault& fault) override;

 private:
  void sendRequest();
  void reportOutcome();
  void failed(int32_t code);

  EventFacadeClient& m_client;
  SmartPointer<EventQueue> m_queue;
  HttpResponseResult m_call;
};

class JobQueueUnsentEvents : public JobSequence<NoValue> {
 public:
  JobQueueUnsentEvents(const EventJobResult& result, const SmartPointer<EventQueue>& queue, const String& unsentEvents);

 private:
  void pushUnsentEvents();

  SmartPointer<EventQueue> m_queue;
  String m_unsentEvents;
};

class JobRequestUnsentEvents : public JobSequence<String> {
 public:
  JobRequestUnsentEvents(const AsyncResult<String>& result, EventFacadeClient& client, const String& text,
                         const AsyncResultBase& createSessionResult, const AsyncResultBase& sendResult);

 private:
  void yeildQueueAsync();
  void yeildSendAsync();
  void getRequests();

  EventFacadeClient& m_client;
  String m_text;
  AsyncResultBase m_createSessionResult;
  AsyncResultBase m_sendResult;
};

}  // namespace qelservices
