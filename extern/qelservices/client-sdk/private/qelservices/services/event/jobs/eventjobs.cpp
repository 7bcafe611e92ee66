/*
 * Runs the event work as jobs made of small steps, each step naming the next and often a result to
 * wait for. JobStartEventSession fetches the configuration and the A/B populations and then has
 * the client start JobSendEventsPeriodic, which asks for a send each period. JobQueueAndSendEvents
 * posts the queued requests one by one, after any restore by JobQueueUnsentEvents, and puts back
 * what it could not send. JobRequestUnsentEvents waits for those two and collects the remainder as
 * text. The queue is the shared meeting point of these jobs.
 */
#include "qelservices/services/event/jobs/eventjobs.h"

#include "qelservices/core/http/httpentity.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/log/log.h"
#include "qelservices/services/authentication/authenticationclient.h"
#include "qelservices/services/configuration/configurationhelper.h"
#include "qelservices/services/event/eventerrorhandler.h"
#include "qelservices/services/event/eventfacadeclient.h"
#include "qelservices/services/http/httprequestlog.h"
#include "qelservices/services/profile/profileclient.h"

namespace qelservices {

namespace {

constexpr const char* kEventSwitchedOff = "Event feature/service shut down by feature switch. Skipping the request.";
constexpr int32_t kFeatureSwitchedOff = 2;
constexpr int32_t kNoSession = 258;

// A missing store counts as disabled here, whereas eventsSwitchedOff lets work go on until a store
// is ready and has the switch off.
bool eventsEnabled(Facade& facade) {
  ConfigurationStore* store = facade.getConfigurationStore();
  return store != nullptr && store->getFeatureSwitches().isEnabled(FeatureSwitch_Event);
}

// The switches turn events off once a configuration is in force.
bool eventsSwitchedOff(Facade& facade) {
  ConfigurationStore* store = facade.getConfigurationStore();
  return store != nullptr && store->isReady() && !store->getFeatureSwitches().isEnabled(FeatureSwitch_Event);
}

std::optional<SessionInfo> validSession(Facade& facade) {
  // Client and session are checked in one place, so callers only test whether a value came back.
  AuthenticationClient* authentication = facade.getAuthenticationClient();
  if (authentication == nullptr || !authentication->hasValidSession()) return std::nullopt;
  return authentication->getSessionInfo();
}

void logEventFunction(LogLevel level, const char* function, const char* text) {
  logLine(level, LogCategory_Event, [&](LogStream& s) { s << function << ' ' << text; });
}

}  // namespace

// The send job.

JobQueueAndSendEvents::JobQueueAndSendEvents(const EventJobResult& result, EventFacadeClient& client,
                                             const EventConfigInfo& config, const AsyncResultBase& createSessionResult,
                                             const AsyncResultBase& startSessionResult)
    : JobSequence<NoValue>(result),
      m_client(client),
      m_queue(client.getQueue()),
      m_eventsEnabled(eventsEnabled(client.getFacade())),
      m_createSessionResult(createSessionResult),
      m_startSessionResult(startSessionResult),
      m_config(config) {
  Facade& facade = client.getFacade();
  // Address, headers and ids are gathered once when the job is made, so all requests of this send
  // go out under the same session, even if the login changes meanwhile.
  const std::optional<SessionInfo> session = validSession(facade);
  m_url = facade.getResourceUrl("events", 2);
  if (session) m_url = m_url.replaceAll("{profileId}", session->m_profileId);
  m_headers = facade.buildRequestHeaders();
  if (session) m_userId = session->m_userId;
  m_spaceId = facade.getPlatformConfig("spaceId");
  if (session) m_sessionId = session->m_sessionId;
  setStepAfter(kEventJobFirstStepDelayMs, &JobQueueAndSendEvents::yieldWaitForEventSession,
               "JobQueueAndSendEvents::yieldWaitForEventSession");
}

// Covers a job that is dropped midway; after a failure or a cancel the requests are already handed
// back and this does nothing.
JobQueueAndSendEvents::~JobQueueAndSendEvents() { giveBackRequests(); }

void JobQueueAndSendEvents::giveBackRequests() {
  // The request in flight is the oldest and must go back first. With A in flight and B and C
  // waiting, the pushes run A, B, C, and popRequest later hands them out in that same order.
  // Clearing afterwards makes a second call do nothing.
  if (m_current) m_queue->pushRequest(m_current);
  m_current = nullptr;
  for (const EventRequestPtr& request : m_requests) m_queue->pushRequest(request);
  m_requests.clear();
}

bool JobQueueAndSendEvents::onCancelRequested() {
  // The requests return to the queue at once, so a caller that cancels can collect them without
  // waiting for the job to be destroyed.
  giveBackRequests();
  return true;
}

void JobQueueAndSendEvents::yieldWaitForEventSession() {
  if (!m_eventsEnabled) {
    const char* message = "Skipping the sending of events to the server since the feature switch is disabled.";
    logText(LogLevel_Warning, LogCategory_Event, message);
    complete(kFeatureSwitchedOff, message);
    return;
  }
  // A session start that was never asked for would be waited on for ever,
  // and every later send would join this one. The requests stay queued for
  // the first send after a start.
  if (m_startSessionResult.getState() == AsyncResultBase::Available) {
    const char* message = "Skipping the sending of events: no event session was started.";
    logText(LogLevel_Warning, LogCategory_Event, message);
    complete(kNoSession, message);
    return;
  }
  // Holding the send until the session start is over lets the configuration and the player.start
  // data arrive before this job collects its requests.
  waitAsync(m_startSessionResult, &JobQueueAndSendEvents::yieldQueueInProgress,
            "JobQueueAndSendEvents::yieldQueueInProgress");
}

void JobQueueAndSendEvents::yieldQueueInProgress() {
  // Events restored at login are in the queue before the first send.
  waitAsyncIfRunning(m_createSessionResult, &JobQueueAndSendEvents::prepareRequests,
                     "JobQueueAndSendEvents::prepareRequests");
}

void JobQueueAndSendEvents::prepareRequests() {
  // This empties the client's queue into the job: from here on the requests exist only in
  // m_requests and m_current, until they are sent or given back.
  for (const EventRequestPtr& request : m_client.popRequests(m_sessionId)) m_requests.push_back(request);
  // Nothing to send counts as success and makes no HTTP call.
  if (m_requests.empty()) {
    complete(0, "OK");
    return;
  }
  setStepAfter(kEventJobFirstStepDelayMs, &JobQueueAndSendEvents::sendRequest, "JobQueueAndSendEvents::sendRequest");
}

void JobQueueAndSendEvents::sendRequest() {
  constexpr const char* kFunction = "qelservices::JobQueueAndSendEvents::sendRequest";
  logEventFunction(LogLevel_Debug, kFunction, "Sending an event request.");
  // m_current keeps the request while the call is under way, so that giveBackRequests can still
  // return it on failure.
  m_current = m_requests.front();
  m_requests.pop_front();
  HttpRequest post;
  post.m_method = HttpMethod::POST;
  post.m_url = URLInfo(m_url);
  post.m_headers = m_headers;
  post.m_body = HttpEntityPtr(new HttpBinaryEntity(m_current->toJson(m_config, m_userId, m_spaceId)));
  logRequest(post, LogCategory_Entity, kFunction);
  HttpClient* http = m_client.getFacade().getHttpClient();
  if (http == nullptr) {
    failed("qelservices::JobQueueAndSendEvents::onError", kEventErrorBase);
    complete(kEventErrorBase, "No HTTP client.");
    return;
  }
  m_call = http->sendRequest(post);
  // onRestError passes on the fault's m_errorCode, which the EventErrorHandler given here sets for
  // codes it knows: server code 6003 gives 2817.
  waitAsyncRest(m_call, &JobQueueAndSendEvents::reportOutcome, "JobQueueAndSendEvents::reportOutcome",
                describeRequest(post), std::make_unique<EventErrorHandler>());
}

void JobQueueAndSendEvents::reportOutcome() {
  // This request is done and must not be given back. If A went out and B then fails, only B and
  // the ones behind it return.
  m_current = nullptr;
  if (m_call.hasSucceeded()) m_client.pushNotification(EventNotification_Sent, 0);
  if (!m_requests.empty()) {
    // Requests are spaced out rather than sent in a burst; the next step takes the new front of
    // m_requests.
    setStepAfter(kEventRequestSpacingMs, &JobQueueAndSendEvents::sendRequest, "JobQueueAndSendEvents::sendRequest");
    return;
  }
  complete(0, "OK");
}

void JobQueueAndSendEvents::failed(const char* function, int32_t code) {
  logEventFunction(LogLevel_Error, function, "Send Events failed.");
  m_client.pushNotification(EventNotification_SendFailed, code);
  // Every request is back before the result says failed: a caller that
  // sends again or collects the unsent events once it sees the failure
  // finds them all, in order.
  giveBackRequests();
}

void JobQueueAndSendEvents::onError(const String&, const ErrorDetails& error) {
  failed("qelservices::JobQueueAndSendEvents::onError", error.m_code);
}

void JobQueueAndSendEvents::onRestError(const String&, RestServerFault& fault) {
  failed("qelservices::JobQueueAndSendEvents::onRestError", fault.m_errorCode);
}

// The periodic job.

JobSendEventsPeriodic::JobSendEventsPeriodic(const EventJobResult& result, EventFacadeClient& client,
                                             int32_t periodSeconds)
    : JobSequence<NoValue>(result),
      m_client(client),
      m_periodMs(static_cast<uint64_t>(periodSeconds > 0 ? periodSeconds : 1) * 1000u) {
  // A period of zero or less counts as one second, which keeps the job from sending without pause:
  // 30 gives 30000 ms, 0 gives 1000.
  setStepAfter(kEventJobFirstStepDelayMs, &JobSendEventsPeriodic::setNextPeriod, "JobSendEventsPeriodic::setNextPeriod");
}

void JobSendEventsPeriodic::setNextPeriod() {
  // Tested before each period, so switching events off ends a periodic send that is already
  // running.
  if (eventsSwitchedOff(m_client.getFacade())) {
    logText(LogLevel_Warning, LogCategory_Event, kEventSwitchedOff);
    complete(kFeatureSwitchedOff, kEventSwitchedOff);
    return;
  }
  logLine(LogLevel_Debug, LogCategory_Event, [this](LogStream& s) {
    s << "qelservices::JobSendEventsPeriodic::setNextPeriod Periodic will send the next request in " << m_periodMs
      << " ms.";
  });
  setStepAfter(m_periodMs, &JobSendEventsPeriodic::sendRequest, "JobSendEventsPeriodic::sendRequest");
}

void JobSendEventsPeriodic::sendRequest() {
  // If a send is already running, sendEvents returns that one and this job simply waits on it.
  m_send = m_client.sendEvents();
  // The next period starts when the send is over, so rounds of this job do not overlap: a 30
  // second period and a 2 second send put about 32 seconds between sends.
  waitAsync(m_send, &JobSendEventsPeriodic::setNextPeriod, "JobSendEventsPeriodic::setNextPeriod");
}

// The event-session start.

JobStartEventSession::JobStartEventSession(const EventJobResult& result, EventFacadeClient& client)
    : JobSequence<NoValue>(result), m_client(client), m_sessionEpoch(client.getSessionEpoch()) {
  // The epoch is read when the job is made, so a session ending at any later point is noticed when
  // the periodic send is asked for.
  logEventFunction(LogLevel_Debug, "qelservices::JobStartEventSession::JobStartEventSession",
                   "Starting an event session.");
  setStepAfter(kEventJobFirstStepDelayMs, &JobStartEventSession::startAllFetching,
               "JobStartEventSession::startAllFetching");
}

void JobStartEventSession::startAllFetching() {
  Facade& facade = m_client.getFacade();
  if (eventsSwitchedOff(facade)) {
    logText(LogLevel_Warning, LogCategory_Event, kEventSwitchedOff);
    complete(kFeatureSwitchedOff, kEventSwitchedOff);
    return;
  }
  if (!validSession(facade)) {
    const char* message = "Event session start failed. There is no active session.";
    logText(LogLevel_Error, LogCategory_Entity, message);
    complete(kNoSession, message);
    return;
  }
  // Started before the A/B request so that both run side by side; the later steps wait for one
  // after the other.
  m_configResult = m_client.requestEventConfig();
  ConfigurationStore* store = facade.getConfigurationStore();
  ProfileClient* profile = facade.getProfileClient();
  if (store != nullptr && profile != nullptr &&
      store->getFeatureSwitches().isEnabled(FeatureSwitch_SendPopulationsInPlayerStart)) {
    m_abtestingResult = AsyncResult<PopulationList>("qelservices::ProfileClient::requestAbtesting");
    StringList spaceIds;
    spaceIds.push_back(facade.getPlatformConfig("spaceId"));
    SmartPointer<Job> job(
        new JobRequestAbtesting(m_abtestingResult, facade, spaceIds, *profile, profile->takeForceRefresh()));
    m_abtestingResult.startTask(job);
  } else {
    logEventFunction(LogLevel_Warning, "qelservices::JobStartEventSession::startAllFetching",
                     "Adding AB population to the player start event is disabled. If this is unexpected, active the "
                     "feature switch in the Qelservices Portal.");
    m_abtestingResult = AsyncResult<PopulationList>();
    // The skipped request is marked complete, because the wait below would otherwise have nothing
    // that ever finishes.
    m_abtestingResult.setToComplete(ErrorDetails(0, "OK"));
  }
  waitAsync(m_abtestingResult, &JobStartEventSession::reportRequestAbtesting,
            "JobStartEventSession::reportRequestAbtesting");
}

void JobStartEventSession::reportRequestAbtesting() {
  constexpr const char* kFunction = "qelservices::JobStartEventSession::reportRequestAbtesting";
  // A failed A/B request is logged and does not stop the start; the player.start then goes out
  // with whatever populations the result holds, possibly none.
  if (m_abtestingResult.hasSucceeded()) {
    logEventFunction(LogLevel_Debug, kFunction, "Fetching A/B Configuration succeeded.");
  } else {
    logLine(LogLevel_Error, LogCategory_Event, [this](LogStream& s) {
      s << "qelservices::JobStartEventSession::reportRequestAbtesting Fetching A/B Configuration failed: "
        << AsyncResultBase::errorToString(m_abtestingResult.getError());
    });
  }
  waitAsync(m_configResult, &JobStartEventSession::reportRequestEventConfiguration,
            "JobStartEventSession::reportRequestEventConfiguration");
}

void JobStartEventSession::reportRequestEventConfiguration() {
  if (m_configResult.hasSucceeded()) {
    // Stored before the periodic send starts, so a player.start sent by it already carries the
    // populations and custom data. A missing value becomes an empty list.
    const PopulationList* populations = m_abtestingResult.getValue();
    m_client.getQueue()->setPlayerStartData(populations ? *populations : PopulationList(), m_client.getCustomData());
    // The session may have ended while the configuration was on its way.
    m_client.startPeriodicSendForSession(m_sessionEpoch);
  } else {
    logText(LogLevel_Error, LogCategory_Event,
            "The event configuration is unavailable. We cannot start the periodic sending of events.");
  }
  // Success is reported even without a configuration: the start then ends without periodic
  // sending, and a send waiting on this result can go on.
  complete(0, "OK");
}

// The events configuration.

JobRequestEventsConfig::JobRequestEventsConfig(const EventJobResult& result, EventFacadeClient& client)
    : JobSequence<NoValue>(result), m_client(client), m_queue(client.getQueue()) {
  setStepAfter(kEventJobFirstStepDelayMs, &JobRequestEventsConfig::sendRequest, "JobRequestEventsConfig::sendRequest");
}

void JobRequestEventsConfig::sendRequest() {
  constexpr const char* kFunction = "qelservices::JobRequestEventsConfig::sendRequest";
  Facade& facade = m_client.getFacade();
  HttpClient* http = facade.getHttpClient();
  // The session is tested again because it may have ended since the request was queued.
  if (!validSession(facade) || http == nullptr) {
    const char* message = "Player is not authenticated.";
    logText(LogLevel_Error, LogCategory_Event, message);
    complete(kNoSession, message);
    return;
  }
  logEventFunction(LogLevel_Debug, kFunction, "Retrieving the events configuration.");
  HttpRequest get;
  get.m_method = HttpMethod::GET;
  get.m_url = URLInfo(facade.getResourceUrl("configs/events", 2).replaceAll("{spaceId}", facade.getPlatformConfig("spaceId")));
  get.m_headers = facade.buildRequestHeaders();
  logRequest(get, LogCategory_Event, kFunction);
  m_call = http->sendRequest(get);
  waitAsyncRest(m_call, &JobRequestEventsConfig::reportOutcome, "JobRequestEventsConfig::reportOutcome",
                describeRequest(get), std::make_unique<EventErrorHandler>());
}

void JobRequestEventsConfig::reportOutcome() {
  const String body = m_call.getValue() ? m_call.getValue()->getBodyText() : String();
  // parse writes into the queue's own configuration, so pushEvent filters by the new tags from
  // here on.
  if (m_queue->getEventConfig().parse(Json(body))) {
    logLine(LogLevel_Debug, LogCategory_Event, [&](LogStream& s) {
      s << "qelservices::JobRequestEventsConfig::reportOutcome Event Configuration details: " << body;
    });
    m_client.pushNotification(EventNotification_ConfigReceived, 0);
    complete(0, "OK");
    return;
  }
  m_client.pushNotification(EventNotification_ConfigFailed, kEventErrorConfigUnreadable);
  const String message = String("Failed to parse Event Config JSON: ") + body;
  logLine(LogLevel_Error, LogCategory_Event, [&](LogStream& s) { s << message; });
  complete(kEventErrorConfigUnreadable, message);
}

void JobRequestEventsConfig::failed(int32_t code) {
  logText(LogLevel_Error, LogCategory_Event,
          "Request event configuration failed. Current event session will remain offline.");
  m_client.pushNotification(EventNotification_ConfigFailed, code);
}

void JobRequestEventsConfig::onError(const String&, const ErrorDetails& error) { failed(error.m_code); }

void JobRequestEventsConfig::onRestError(const String&, RestServerFault& fault) { failed(fault.m_errorCode); }

// Restoring unsent events.

JobQueueUnsentEvents::JobQueueUnsentEvents(const EventJobResult& result, const SmartPointer<EventQueue>& queue,
                                           const String& unsentEvents)
    : JobSequence<NoValue>(result), m_queue(queue), m_unsentEvents(unsentEvents) {
  setStepAfter(kEventJobFirstStepDelayMs, &JobQueueUnsentEvents::pushUnsentEvents,
               "JobQueueUnsentEvents::pushUnsentEvents");
}

void JobQueueUnsentEvents::pushUnsentEvents() {
  const size_t length = m_unsentEvents.getLength();
  if (length > EventRequest::kMaxUnsentTextBytes)
    logLine(LogLevel_Warning, LogCategory_Event, [length](LogStream& s) {
      s << "The unsent events text holds " << length << " bytes: only the requests in its first "
        << EventRequest::kMaxUnsentTextBytes << " bytes are restored.";
    });
  size_t position = 0;
  // The limit is tested only between requests, so one that begins below it is read to its end.
  // Requests are pushed in the order read, so popRequest also hands them out in that order.
  while (position < length && position < EventRequest::kMaxUnsentTextBytes) {
    EventRequestPtr request = EventRequest::fromUnsentFormat(m_unsentEvents, position);
    // Null stands for a stretch without usable events; position has advanced, so the loop goes on.
    if (request) m_queue->pushRequest(request);
  }
  complete(0, "OK");
}

// Collecting what was not sent.

JobRequestUnsentEvents::JobRequestUnsentEvents(const AsyncResult<String>& result, EventFacadeClient& client,
                                               const String& text, const AsyncResultBase& createSessionResult,
                                               const AsyncResultBase& sendResult)
    : JobSequence<String>(result),
      m_client(client),
      m_text(text),
      m_createSessionResult(createSessionResult),
      m_sendResult(sendResult) {
  setStepAfter(kEventJobFirstStepDelayMs, &JobRequestUnsentEvents::yeildQueueAsync,
               "JobRequestUnsentEvents::yeildQueueAsync");
}

void JobRequestUnsentEvents::yeildQueueAsync() {
  // Requests still being restored or sent are not in the queue, so both jobs are waited for before
  // it is emptied.
  waitAsyncIfRunning(m_createSessionResult, &JobRequestUnsentEvents::yeildSendAsync,
                     "JobRequestUnsentEvents::yeildSendAsync");
}

void JobRequestUnsentEvents::yeildSendAsync() {
  waitAsyncIfRunning(m_sendResult, &JobRequestUnsentEvents::getRequests, "JobRequestUnsentEvents::getRequests");
}

void JobRequestUnsentEvents::getRequests() {
  logEventFunction(LogLevel_Debug, "qelservices::JobRequestUnsentEvents::getRequests", "Retrieving unsent requests.");
  const std::optional<SessionInfo> session = validSession(m_client.getFacade());
  // The caller's text comes first and the requests are added behind it. Since popRequests empties
  // the queue, the events now live in this text alone.
  String text = m_text;
  // Without a session an empty id is passed, and createSendRequest uses the fallback id.
  for (const EventRequestPtr& request : m_client.popRequests(session ? session->m_sessionId : String()))
    text += request->toUnsentFormat();
  *getAsyncResult().getValue() = text;
  // Completed only after the text is stored, so whoever sees the result finished can read it
  // whole.
  complete(0, "OK");
}

}  // namespace qelservices
