/*
 * Runs the background jobs that keep a session alive and end it. The repeating job sleeps for a
 * share of the session's lifetime, starts a single extension as a child task and picks its next
 * wait from the outcome. The single extension sends a PUT and stores the parsed answer, provided
 * the session it started from is still current. The logout captures its request before clearing
 * the local record, and sends the DELETE after the pending events. Each step must either schedule
 * another one or call complete, or the job's result would stay pending.
 */
#include "qelservices/services/authentication/jobs/sessionjobs.h"

#include "qelservices/core/http/httpentity.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/log/log.h"
#include "qelservices/services/authentication/sessionerrorhandler.h"
#include "qelservices/services/configuration/configurationclient.h"
#include "qelservices/services/event/eventfacadeclient.h"
#include "qelservices/services/http/httprequestlog.h"

namespace qelservices {

namespace {

constexpr uint64_t kSessionJobFirstStepDelayMs = 10;
constexpr const char* kNoValidSession =
    "Current session is not valid. Cannot extend such a session. A logout might have been called before.";

}  // namespace

// The periodic extension.

JobExtendSessionPeriodic::JobExtendSessionPeriodic(const SessionResult& result, Facade& facade,
                                                   uint64_t remainingLifetimeMs)
    : JobSequence<NoValue>(result),
      m_facade(facade),
      m_periodsMs{remainingLifetimeMs * 80 / 100, remainingLifetimeMs * 10 / 100, remainingLifetimeMs * 5 / 100},
      m_attempt(String("qelservices::JobExtendSessionPeriodic::JobExtendSessionPeriodic")) {
  // The waits are worked out once, from the lifetime given here. With 10,800,000 ms they are
  // 8,640,000, 1,080,000 and 540,000 ms, which together reach 95 percent and leave a margin before
  // expiry. Multiplying before dividing matters for short lifetimes: 50 * 5 / 100 gives 2, while
  // 50 / 100 * 5 would give 0.
  waitFor(m_periodsMs[0] + kSessionJobFirstStepDelayMs);
}

void JobExtendSessionPeriodic::waitFor(uint64_t milliseconds) {
  logLine(LogLevel_Debug, LogCategory_Authentication, [milliseconds](LogStream& s) {
    s << "qelservices::JobExtendSessionPeriodic Next extension attempt in " << milliseconds << " ms.";
  });
  setStepAfter(milliseconds, &JobExtendSessionPeriodic::tryExtendSession, "JobExtendSessionPeriodic::tryExtendSession");
}

void JobExtendSessionPeriodic::tryExtendSession() {
  // Each attempt needs a fresh result, because the previous one has already completed and
  // reportOutcome reads its state. The child job receives the same result that waitAsync watches,
  // so its completion resumes this sequence.
  m_attempt = SessionResult(String("qelservices::JobExtendSessionPeriodic::tryExtendSession"));
  m_attempt.startTask(SmartPointer<Job>(new JobExtendSession(m_attempt, m_facade)));
  waitAsync(m_attempt, &JobExtendSessionPeriodic::reportOutcome, "JobExtendSessionPeriodic::reportOutcome");
}

void JobExtendSessionPeriodic::reportOutcome() {
  // Success returns to the 80 percent wait, failure moves on to the next, shorter one. After a
  // first failure the index is 1 and the retry comes 10 percent of the lifetime later. The index
  // also selects from m_periodsMs, so kMaximumFailures must not exceed its three entries.
  m_periodIndex = m_attempt.hasSucceeded() ? 0 : m_periodIndex + 1;
  if (m_periodIndex < kMaximumFailures) {
    waitFor(m_periodsMs[m_periodIndex]);
    return;
  }
  // The stored session is dropped before the job completes, so code reacting to the error does not
  // find the old record. The periodic job completes only here; a successful extension just leads
  // to another wait.
  if (AuthenticationClient* authentication = m_facade.getAuthenticationClient())
    authentication->updateSessionInfo(nullptr);
  const char* text = "Couldn't extend the session. A new session must be created.";
  logAuthentication(LogLevel_Error, String(text));
  complete(AuthenticationClient::kErrorSession, text);
}

// One extension.

JobExtendSession::JobExtendSession(const SessionResult& result, Facade& facade)
    : JobSequence<NoValue>(result), m_facade(facade), m_call(String("qelservices::JobExtendSession::JobExtendSession")) {
  setStepAfter(kSessionJobFirstStepDelayMs, &JobExtendSession::sendRequest, "JobExtendSession::sendRequest");
}

void JobExtendSession::sendRequest() {
  AuthenticationClient* authentication = m_facade.getAuthenticationClient();
  HttpClient* http = m_facade.getHttpClient();
  // m_sessionGeneration goes with this read and is handed back in reportOutcome, which ties the
  // answer to the session that was current at this point.
  const std::optional<SessionInfo> session =
      authentication != nullptr ? authentication->getSessionInfo(m_sessionGeneration) : std::nullopt;
  if (!session || !session->isValid() || http == nullptr) {
    logAuthentication(LogLevel_Warning, String(kNoValidSession));
    complete(AuthenticationClient::kErrorSession, kNoValidSession);
    return;
  }
  // The answer is read with the credentials of the session it extends,
  // whatever happens to the current record meanwhile.
  m_credentials = session->m_playerCredentials;
  // Kept for reportOutcome, which builds a new record and would otherwise lose this value.
  m_initializeUserResult = session->m_initializeUserResult;
  const String url = m_facade.getResourceUrl(String(GatewayResourceKey::sessions), 2);
  if (url.isEmpty()) {
    const char* text = "The sessions resource has no usable URL. Cannot extend the session.";
    logAuthentication(LogLevel_Error, String(text));
    complete(AuthenticationClient::kErrorSession, text);
    return;
  }
  HttpRequest request;
  request.m_method = HttpMethod::PUT;
  request.m_url = URLInfo(url);
  request.m_headers = m_facade.buildRequestHeaders();
  request.m_body = HttpEntityPtr(new HttpBinaryEntity(String("{}")));
  logRequest(request, LogCategory_Authentication, "qelservices::JobExtendSession::sendRequest");
  m_call = http->sendRequest(request);
  waitAsyncRest(m_call, &JobExtendSession::reportOutcome, "JobExtendSession::reportOutcome", describeRequest(request),
                std::make_unique<SessionErrorHandler>());
}

void JobExtendSession::reportOutcome() {
  // A result without a value is read as empty text, which leaves the decision to parseJson instead
  // of dereferencing null.
  const String body = m_call.getValue() ? m_call.getValue()->getBodyText() : String();
  SessionInfo extended(m_credentials);
  if (!extended.parseJson(Json(body))) {
    // The answer may carry a ticket, so the body is redacted before it reaches the log and the
    // error text.
    const String text =
        String("Failed to extend the current session. Received a wrong json object : ") + redactJsonSecrets(body);
    logAuthentication(LogLevel_Error, text);
    complete(7, text);
    return;
  }
  // The extension's answer does not report the user's initialisation.
  extended.m_initializeUserResult = m_initializeUserResult;
  AuthenticationClient* authentication = m_facade.getAuthenticationClient();
  // When the update is refused, the parsed answer is dropped and the job ends with the same error
  // as if there had been no session at the start.
  if (authentication == nullptr || !authentication->updateSessionInfoIfCurrent(extended, m_sessionGeneration)) {
    complete(AuthenticationClient::kErrorSession, kNoValidSession);
    return;
  }
  complete(0, "OK");
}

// The logout.

JobDeleteSession::JobDeleteSession(const SessionResult& result, Facade& facade)
    : JobSequence<NoValue>(result), m_facade(facade), m_call(String("qelservices::JobDeleteSession::JobDeleteSession")) {
  // Built now, while the record still holds the ticket and the session id.
  ConfigurationClient* configuration = facade.getConfigurationClient();
  const String url = configuration != nullptr
                         ? configuration->getHardcodedResourceUrl(String(GatewayResourceKey::sessions), 2)
                         : String();
  // Remembered rather than reported here, since the event flush and the local reset must happen
  // even without a URL. sendDelete raises the error later.
  m_hasUrl = !url.isEmpty();
  m_request.m_method = HttpMethod::DELETE;
  if (m_hasUrl) m_request.m_url = URLInfo(url);
  m_request.m_headers = facade.buildRequestHeaders();
  AuthenticationClient* authentication = facade.getAuthenticationClient();
  EventFacadeClient* events = facade.getEventClient();
  // The pending events go out while the session still exists. A send
  // waits for the event session's start: without one it would never end.
  if (authentication != nullptr && authentication->hasValidSession() && configuration != nullptr &&
      configuration->isReady() && events != nullptr &&
      events->getStartSessionResult().getState() != AsyncResultBase::Available)
    m_eventsFlush = events->sendEvents();
  // Has to follow the headers and the flush above, which both rely on the session. From here on
  // the player is logged out locally, whatever becomes of the DELETE.
  if (authentication != nullptr) authentication->resetSession();
  setStepAfter(kSessionJobFirstStepDelayMs, &JobDeleteSession::deleteSession, "JobDeleteSession::deleteSession");
}

void JobDeleteSession::deleteSession() {
  // The DELETE waits for the events: once the server has dropped the
  // session it would refuse them.
  waitAsyncIfRunning(m_eventsFlush, &JobDeleteSession::sendDelete, "JobDeleteSession::sendDelete");
}

void JobDeleteSession::sendDelete() {
  // The event session is ended after the wait for the flush, so that the pending events still
  // belong to an open one.
  if (EventFacadeClient* events = m_facade.getEventClient()) events->endEventSession();
  HttpClient* http = m_facade.getHttpClient();
  if (!m_hasUrl || http == nullptr) {
    const char* text = "The sessions resource has no usable URL. The session was only deleted locally.";
    logAuthentication(LogLevel_Error, String(text));
    complete(AuthenticationClient::kErrorSession, text);
    return;
  }
  logRequest(m_request, LogCategory_Authentication, "qelservices::JobDeleteSession::deleteSession");
  m_call = http->sendRequest(m_request);
  waitAsyncRest(m_call, &JobDeleteSession::reportOutcome, "JobDeleteSession::reportOutcome",
                describeRequest(m_request), std::make_unique<SessionErrorHandler>());
}

// The answer's content is not read: the local session was already dropped in the constructor, so
// nothing is left to update.
void JobDeleteSession::reportOutcome() { complete(0, "OK"); }

}  // namespace qelservices
