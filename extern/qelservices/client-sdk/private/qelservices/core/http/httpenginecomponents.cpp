/*
 * Supplies the parts that carry out an HTTP request, watch it for stalls and decide whether a
 * failure is tried again. Creation sets up per-handle state, processing is polled until a hook
 * answers kDone, and completion drops that state. The hooks communicate through the shared
 * HttpRequestContext: one part sets it to error or retry, and others read its state, byte counters
 * or retry count. The maps are keyed by the context's handle, so a handle must be unique among
 * live requests.
 */
#include "qelservices/core/http/httpenginecomponents.h"

#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/http/httplog.h"

namespace qelservices {

namespace {

// The text is written straight after the component name, so messages passed in start with a space.
void logComponentAt(const HttpEngineComponent& component, LogLevel level, uint32_t handle, const char* text) {
  logRequest(level, handle, [&](LogStream& s) { s << component.getName() << text; });
}

}  // namespace

HttpRequestManagerComponent::HttpRequestManagerComponent(const SmartPointer<HttpEngineImpl>& engine)
    : HttpEngineComponent(Active, "HttpRequestManagerComponent"), m_engine(engine) {}

HttpRequestManagerComponent::~HttpRequestManagerComponent() {
  // Executors leave the map in onCompleteImpl, so a request must be completed before this
  // component goes away.
  check(m_requestExecutors.empty(), "m_requestExecutors.size() == 0", "Request are still active!");
}

// Builds the request and its executor as a pair and stores the executor only when both exist. On
// kNotBound the map has no entry for the handle, which is why onCancelImpl and onCompleteImpl
// accept a missing one quietly.
int32_t HttpRequestManagerComponent::onCreateImpl(const HttpRequestContextPtr& context) {
  HttpRequestInternal* request = m_engine ? m_engine->createRequest(context) : nullptr;
  HttpRequestExecutor* executor = request ? m_engine->createExecutor() : nullptr;
  if (!executor) {
    // The request may exist although the executor could not be made. It is in no map yet, so it
    // has to be released here or it would leak.
    if (request) m_engine->releaseRequest(request);
    logComponentAt(*this, LogLevel_Error, context->getHandle(), " failed to create new request, setting state to error.");
    context->setToError(ErrorDetails::at(81, "Request creation failed."));
    return kNotBound;
  }
  executor->setRequestInternal(request);
  m_requestExecutors[context->getHandle()] = executor;
  return kKeep;
}

// Runs one step of the request per call, then looks at the outcome. A request that is still
// processing answers kKeep and is stepped again on the next call.
int32_t HttpRequestManagerComponent::processRequestImpl(const HttpRequestContextPtr& context) {
  const auto it = m_requestExecutors.find(context->getHandle());
  if (it == m_requestExecutors.end()) {
    checkFailed("it != m_requestExecutors.end()",
                String::format("qelservices::HttpRequestManagerComponent::processRequestImpl no request executor for handle %u",
                               context->getHandle()),
                std::source_location::current());
    return kDone;
  }
  HttpRequestExecutor* executor = it->second;
  // A paused request skips its step but still has its internal state examined below, so one that
  // already ended is still noticed.
  if (context->getState() != HttpRequestState::Paused) executor->execute();
  HttpRequestInternal* request = executor->getRequestInternal();
  if (request->isProcessing()) return kKeep;
  if (request->getState() != HttpRequestInternal::Success) {
    // A context that is already canceled, failed, waiting for a retry or interrupted keeps that
    // state. Copying the internal error over it would, for example, turn a planned retry into a
    // failure.
    const HttpRequestState state = context->getState();
    if (state != HttpRequestState::Canceled && state != HttpRequestState::Error && state != HttpRequestState::Retry &&
        state != HttpRequestState::Interrupted)
      context->setToError(request->getError());
  }
  logComponentAt(*this, LogLevel_Debug, context->getHandle(), " request execution is complete.");
  return kDone;
}

// A failure elsewhere, such as a timeout, can leave the transfer running, so it has to be stopped
// just as for a cancel.
int32_t HttpRequestManagerComponent::onErrorImpl(const ErrorDetails&, const HttpRequestContextPtr& context) {
  return onCancelImpl(context);
}

// May be called repeatedly: kKeep means the transfer has not stopped yet, and a later call picks
// up from there. An unknown handle has nothing to stop and counts as done.
int32_t HttpRequestManagerComponent::onCancelImpl(const HttpRequestContextPtr& context) {
  const auto it = m_requestExecutors.find(context->getHandle());
  if (it == m_requestExecutors.end()) return kDone;
  HttpRequestInternal* request = it->second->getRequestInternal();
  if (request->isProcessing()) {
    logComponentAt(*this, LogLevel_Debug, context->getHandle(), " canceling request execution.");
    request->cancel();
  }
  // Asked a second time because cancel may return before the request has stopped. Answering kDone
  // too early would let the executor be torn down under a running transfer.
  if (request->isProcessing()) {
    logComponentAt(*this, LogLevel_Debug, context->getHandle(), " request cancel is not complete yet.");
    return kKeep;
  }
  logComponentAt(*this, LogLevel_Debug, context->getHandle(), " request cancel is complete.");
  return kDone;
}

void HttpRequestManagerComponent::onCompleteImpl(const HttpRequestContextPtr& context) {
  const auto it = m_requestExecutors.find(context->getHandle());
  if (it == m_requestExecutors.end()) return;
  HttpRequestExecutor* executor = it->second;
  m_requestExecutors.erase(it);
  // The request pointer is read before the executor is deleted, because the executor is the sole
  // path to it once the map entry is gone.
  HttpRequestInternal* request = executor->getRequestInternal();
  m_engine->deleteExecutor(executor);
  m_engine->releaseRequest(request);
}

HttpTimeoutComponent::HttpTimeoutComponent(const SmartPointer<HttpEngineConfig>& config)
    : HttpEngineComponent(Passive, "HttpTimeoutComponent"), m_config(config) {}

// The clock starts at creation, so a request that never moves a byte also times out. The timeout
// is copied here, and a later change to the config does not affect this request.
int32_t HttpTimeoutComponent::onCreateImpl(const HttpRequestContextPtr& context) {
  RequestInfo info;
  info.m_timeout = m_config->m_requestTimeout;
  info.m_lastProgress = getSteadyTimeNow();
  m_requestsInfo[context->getHandle()] = info;
  return kKeep;
}

// Measures idle time, not total time: a slow transfer may run for as long as its byte counters
// keep changing between calls.
int32_t HttpTimeoutComponent::processRequestImpl(const HttpRequestContextPtr& context) {
  const auto it = m_requestsInfo.find(context->getHandle());
  if (it == m_requestsInfo.end()) {
    checkFailed("m_requestsInfo.count(context.getHandle()) == 1",
                String::format("qelservices::HttpTimeoutComponent::processRequestImpl no request info for handle %u",
                               context->getHandle()),
                std::source_location::current());
    return kDone;
  }
  RequestInfo& info = it->second;
  const uint64_t now = getSteadyTimeNow();
  const uint32_t sent = context->bytesSent().load();
  const uint32_t received = context->bytesReceived().load();
  // Any change counts as progress: a redirect resets the counters.
  if (sent != info.m_bytesSent || received != info.m_bytesReceived) {
    info.m_bytesSent = sent;
    info.m_bytesReceived = received;
    info.m_lastProgress = now;
    return kKeep;
  }
  // The limit itself still passes. With last progress at 1000 and a timeout of 500, a call at 1500
  // keeps the request and one at 1501 fails it. The timeout must be in the unit of
  // getSteadyTimeNow, as the two are added.
  if (now <= info.m_lastProgress + info.m_timeout) return kKeep;
  logComponentAt(*this, LogLevel_Error, context->getHandle(), " request timeout.");
  context->setToError(ErrorDetails::at(HttpError_RequestTimeout, "Http request timeout"));
  return kDone;
}

int32_t HttpTimeoutComponent::onErrorImpl(const ErrorDetails&, const HttpRequestContextPtr&) { return kDone; }
int32_t HttpTimeoutComponent::onCancelImpl(const HttpRequestContextPtr&) { return kDone; }

void HttpTimeoutComponent::onCompleteImpl(const HttpRequestContextPtr& context) {
  if (m_requestsInfo.erase(context->getHandle()) == 1) return;
  checkFailed("m_requestsInfo.count(context.getHandle()) == 1",
              String::format("qelservices::HttpTimeoutComponent::onCompleteImpl no request info for handle %u",
                             context->getHandle()),
              std::source_location::current());
}

// A xorshift state of zero would stay zero forever, so the lowest bit of the seed is forced on.
HttpRetryComponent::HttpRetryComponent(const SmartPointer<HttpEngineConfig>& config, uint64_t seed)
    : HttpEngineComponent(Passive, "HttpRetryComponent"), m_config(config), m_random(seed | 1u) {}

// Returns an absolute steady time in milliseconds, not a delay. The random part spreads out
// requests that failed together so they do not all come back at once.
uint64_t HttpRetryComponent::makeRetryTime() {
  // xorshift64: small, and owned by this component alone.
  m_random ^= m_random << 13;
  m_random ^= m_random >> 7;
  m_random ^= m_random << 17;
  const uint32_t range = m_config->m_retryRandomDelayMs;
  // A range of 0 turns jitter off and must not reach the modulo. With a base of 200 and a range of
  // 100, the retry falls 200 to 299 ms from now.
  const uint64_t jitter = range ? m_random % range : 0;
  return getSteadyTimeNowMs() + m_config->m_retryBaseDelayMs + jitter;
}

int32_t HttpRetryComponent::onCreateImpl(const HttpRequestContextPtr&) { return kKeep; }

// Handles replies that arrived intact but carry a server error status. When retries run out it
// answers kKeep and leaves the context alone, so the server's reply stands as the result.
int32_t HttpRetryComponent::processRequestImpl(const HttpRequestContextPtr& context) {
  if (context->getStreamData().m_isStreaming) return kKeep;
  const uint32_t status = context->getStatusCode();
  const bool serverError = status == 500 || status == 502 || status == 503 || status == 504;
  // setToRetry raises the count, so a maximum of 3 allows retries at counts 0, 1 and 2 and stops
  // at 3.
  if (!serverError || context->getRetryCount() >= m_config->m_maxRetryCount) return kKeep;
  logComponentAt(*this, LogLevel_Debug, context->getHandle(), " request has received a server error, will be retried");
  context->setToRetry(makeRetryTime());
  return kDone;
}

// Handles requests that ended in an error. Streaming requests are excluded, as are those marked
// not retryable, and just transfer failures and timeouts qualify; other error codes stay final.
int32_t HttpRetryComponent::onErrorImpl(const ErrorDetails& error, const HttpRequestContextPtr& context) {
  if (context->getStreamData().m_isStreaming || !context->isRetryable()) return kDone;
  const int32_t count = context->getRetryCount();
  if (count >= m_config->m_maxRetryCount) {
    logComponentAt(*this, LogLevel_Debug, context->getHandle(), " request has reach maximum number of retries");
    return kDone;
  }
  // A context already in Retry has been counted and given its time; setting it again would use up
  // a second attempt for one failure.
  if (!context->isRetry() && (error.m_code == HttpError_TransferFailed || error.m_code == HttpError_RequestTimeout)) {
    logRequest(LogLevel_Debug, context->getHandle(), [&](LogStream& s) {
      s << getName() << " request transfer failure, will be retried. Current retry count : " << count;
    });
    context->setToRetry(makeRetryTime());
  }
  return kDone;
}

int32_t HttpRetryComponent::onCancelImpl(const HttpRequestContextPtr&) { return kDone; }
void HttpRetryComponent::onCompleteImpl(const HttpRequestContextPtr&) {}

}  // namespace qelservices
