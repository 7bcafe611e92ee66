/*
 * Runs one HTTP request as a sequence of steps that poll instead of blocking. A job with a token
 * counter first waits for its turn; then the request is created in the engine, watched until it is
 * complete, and its outcome is written to the shared result. Steps that have to wait set a time
 * and go to the waiting state, and the step set last is the one that runs next. The destructor
 * advances the token counter, so later jobs depend on this one being destroyed, not merely
 * finished.
 */
#include "qelservices/services/http/jobhttprequest.h"

#include "qelservices/core/http/httpengine.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/log/log.h"

namespace qelservices {

JobHttpRequest::JobHttpRequest(const HttpResponseResult& result, const HttpRequest& request,
                               const SmartPointer<HttpTrafficStatistics>& statistics, uint32_t requestToken,
                               const SmartPointer<HttpRequestTokenCounter>& tokenCounter)
    : StepSequenceJob(String("JobHttpRequest")),
      m_result(result),
      m_request(request),
      m_trafficStatistics(statistics),
      m_requestToken(requestToken),
      m_requestTokenCounter(tokenCounter) {
  // Without a counter there is no turn to wait for, and the token number is not used.
  if (m_requestTokenCounter)
    setStep(&JobHttpRequest::waitForRequestToken, "JobHttpRequest::waitForRequestToken");
  else
    setStep(&JobHttpRequest::createRequest, "JobHttpRequest::createRequest");
}

JobHttpRequest::~JobHttpRequest() {
  // The token goes back: the next request in sequence may start.
  if (m_requestTokenCounter) m_requestTokenCounter->m_value.fetch_add(1, std::memory_order_acq_rel);
}

// Stops the transfer if one was created, then completes the job. Before createRequest has run
// there is no context, so only the job state changes. A job that is already complete keeps its
// state.
void JobHttpRequest::cancel() {
  if (m_context) {
    if (InstancesManager* manager = InstancesManager::getInstanceNoCheck())
      manager->getHttpEngine()->cancelRequest(m_context->getHandle());
  }
  // A job waiting (for its token or its next poll) or not yet started is
  // made ready first: completion is reached only from ready or running.
  if (getState() == Initial || getState() == Waiting) setState(Ready);
  if (getState() != Complete) setState(Complete);
}

void JobHttpRequest::waitMs(uint64_t milliseconds) {
  setWaitTimeMs(milliseconds);
  setState(Waiting);
}

void JobHttpRequest::waitForRequestToken() {
  // A job with token 5 waits while the counter is 4 or less and goes on from 5. The result is
  // marked as delayed for as long as the wait lasts.
  if (m_requestToken > m_requestTokenCounter->m_value.load(std::memory_order_acquire)) {
    m_result.setDelayed(true);
    waitMs(kTokenWaitMs);
    return;
  }
  m_result.setDelayed(false);
  setStep(&JobHttpRequest::createRequest, "JobHttpRequest::createRequest");
  waitMs(10);
}

void JobHttpRequest::createRequest() {
  InstancesManager* manager = InstancesManager::getInstance();
  HttpEngine* engine = manager ? manager->getHttpEngine() : nullptr;
  if (engine != nullptr) m_context = engine->createRequest(m_request);
  // Covers a missing manager, a missing engine and an engine that gave no context. The result has
  // to be completed here, since no later step will run to do it.
  if (!m_context) {
    m_result.setToComplete(ErrorDetails::at(HttpError_TransferFailed, "Failure on request: no HTTP engine"));
    setState(Complete);
    return;
  }
  // Recorded once the context exists, so a request that could not be created isn't counted.
  if (m_trafficStatistics) m_trafficStatistics->recordRequestTraffic(*m_context);
  setStep(&JobHttpRequest::waitRequestCompletion, "JobHttpRequest::waitRequestCompletion");
  waitMs(kPollMs);
}

// The engine counters are running totals while the statistics add up amounts, so only the
// difference is passed on: 1000 bytes at the last poll and 1500 now add 500. An unchanged pair
// returns early.
void JobHttpRequest::reportProgress() {
  const uint32_t sent = m_context->bytesSent().load(std::memory_order_acquire);
  const uint32_t received = m_context->bytesReceived().load(std::memory_order_acquire);
  if (sent == m_lastBytesSent && received == m_lastBytesReceived) return;
  if (m_trafficStatistics)
    m_trafficStatistics->recordBodyProgress(m_request.m_isStreaming, sent - m_lastBytesSent,
                                            received - m_lastBytesReceived);
  m_lastBytesSent = sent;
  m_lastBytesReceived = received;
}

void JobHttpRequest::followDelay() {
  const bool pending = m_context->getState() == HttpRequestState::Pending;
  m_result.setDelayed(pending);
  // The retry count of the result is only ever raised. The test for a positive value comes before
  // the cast, as a negative count would turn into a huge unsigned number.
  const int32_t retries = m_context->getRetryCount();
  if (retries > 0 && static_cast<uint32_t>(retries) > m_result.getRetryCount())
    m_result.setRetryCount(static_cast<uint32_t>(retries));
}

void JobHttpRequest::waitRequestCompletion() {
  reportProgress();
  followDelay();
  if (!m_context->isComplete()) {
    waitMs(kPollMs);
    return;
  }
  // Reads everything again because bytes, state or retries may have changed between the first
  // reading and the completion check. Without this the last bytes could be missing from the
  // statistics.
  reportProgress();
  followDelay();
  setStep(&JobHttpRequest::reportOutcome, "JobHttpRequest::reportOutcome");
}

void JobHttpRequest::reportOutcome() {
  const ErrorDetails error = m_context->getError();
  // Error 85 with a status of 400 or more still counts as an answer: with 404 the response is
  // handed over and the result completes as OK. The same error with status 200 takes the failure
  // path, unless the context reports success.
  const bool chunkedErrorAnswer = error.m_code == 85 && m_context->getStatusCode() >= 400;
  if (m_context->isSuccessful() || chunkedErrorAnswer) {
    if (m_trafficStatistics) m_trafficStatistics->recordResponseTraffic(*m_context);
    // The response is stored before the result is completed, so whoever sees the completion finds
    // the value in place.
    if (HttpResponse* value = m_result.getValue()) *value = m_context->getResponse();
    m_result.setToComplete(ErrorDetails::at(0, "OK"));
    setState(Complete);
    return;
  }
  logLine(LogLevel_Error, LogCategory_Http, [&](LogStream& s) {
    s << "Failure on request: " << m_result.getDescription().view() << " " << error.m_message.view();
  });
  // The result carries only the error code in its text; the engine's own message goes to the log
  // line above.
  const String text = String::format("Failure on request: %d", error.m_code);
  logText(LogLevel_Error, LogCategory_Http, text.c_str());
  m_result.setToComplete(ErrorDetails::at(error.m_code, text));
  setState(Complete);
}

}  // namespace qelservices
