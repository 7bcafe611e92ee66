/*
 * Keeps the shared record of one HTTP request: what was asked, the response so far, and its state,
 * error and retry data. One lock guards these fields, while the byte counters are atomics used
 * outside it. State changes pass through a single function that checks them against the allowed
 * transitions. Reaching a final state and being complete are separate steps: setComplete must
 * follow the final state.
 */
#include "qelservices/core/http/httprequestcontext.h"

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/http/httpstreamentity.h"

namespace qelservices {

// Moves forward in the enum's declared order are allowed, so reordering its values changes these
// rules. The cases below are the permitted moves backward: out of Retry to start over, and among
// the pause and resume states.
bool isValidStateTransition(HttpRequestState current, HttpRequestState requested) {
  if (requested == current || requested > current) return true;
  if (current == HttpRequestState::Retry) return true;
  if (current == HttpRequestState::Paused && requested == HttpRequestState::Processing) return true;
  return current == HttpRequestState::Resuming &&
         (requested == HttpRequestState::Paused || requested == HttpRequestState::Processing);
}

HttpRequestContext::HttpRequestContext(uint32_t handle, const HttpRequestData& request)
    : m_method(request.m_method),
      m_url(request.m_url),
      m_requestHeaders(request.m_headers),
      m_requestBody(request.m_body),
      m_streamData{request.m_isStreaming, request.m_streamContext},
      m_handle(handle) {
  // A streaming GET receives its body through a stream entity. Other requests, including streaming
  // ones with another method, collect the response in memory.
  if (request.m_isStreaming && request.m_method == HttpMethod::GET)
    m_response.m_body = HttpEntityPtr(new HttpStreamEntity);
  else
    m_response.m_body = HttpEntityPtr(new HttpBinaryEntity);
}

// The getters return by value under the lock, so the caller's copy does not change later. Two
// calls in a row may still see different moments. Body getters hand out a pointer, and the lock
// does not cover the bytes behind it.
HttpMethod HttpRequestContext::getMethod() { return lockedRead(m_lock, m_method); }
URLInfo HttpRequestContext::getUrl() { return lockedRead(m_lock, m_url); }
HttpHeader HttpRequestContext::getRequestHeaders() { return lockedRead(m_lock, m_requestHeaders); }
HttpEntityPtr HttpRequestContext::getRequestBody() { return lockedRead(m_lock, m_requestBody); }
HttpStreamData HttpRequestContext::getStreamData() { return lockedRead(m_lock, m_streamData); }
HttpRequestState HttpRequestContext::getState() { return lockedRead(m_lock, m_state); }
uint32_t HttpRequestContext::getStatusCode() { return lockedRead(m_lock, m_response.m_statusCode); }
HttpResponse HttpRequestContext::getResponse() { return lockedRead(m_lock, m_response); }
HttpEntityPtr HttpRequestContext::getResponseBody() { return lockedRead(m_lock, m_response.m_body); }
ErrorDetails HttpRequestContext::getError() { return lockedRead(m_lock, m_error); }
int32_t HttpRequestContext::getRetryCount() { return lockedRead(m_lock, m_retryCount); }
uint64_t HttpRequestContext::getRetryTime() { return lockedRead(m_lock, m_retryTime); }

void HttpRequestContext::setStatusCode(uint32_t statusCode) {
  ScopedLock guard(m_lock);
  m_response.m_statusCode = statusCode;
}

void HttpRequestContext::setResponse(const HttpResponse& response) {
  ScopedLock guard(m_lock);
  m_response = response;
}

void HttpRequestContext::addResponseHeaderLine(const String& line) {
  ScopedLock guard(m_lock);
  m_response.m_headers.addHeaderLine(line);
}

// Stays true after a final state such as Success is set, until setComplete runs.
bool HttpRequestContext::isProcessing() {
  ScopedLock guard(m_lock);
  return m_state != HttpRequestState::Pending && !m_complete;
}

// Needs both conditions, since the state turns to Success before the request is marked complete.
bool HttpRequestContext::isSuccessful() {
  ScopedLock guard(m_lock);
  return m_complete && m_state == HttpRequestState::Success;
}

bool HttpRequestContext::isCanceledOrError() {
  ScopedLock guard(m_lock);
  return m_state == HttpRequestState::Canceled || m_state == HttpRequestState::Error;
}

// Takes no guard of its own because getState already locks.
bool HttpRequestContext::isRetry() { return getState() == HttpRequestState::Retry; }
bool HttpRequestContext::isComplete() { return lockedRead(m_lock, m_complete); }
bool HttpRequestContext::isRetryable() { return lockedRead(m_lock, m_retryable); }

void HttpRequestContext::markNotRetryable() {
  ScopedLock guard(m_lock);
  m_retryable = false;
}

// The counters are cleared one after the other without the lock, so a reader may see one reset and
// the other not yet.
void HttpRequestContext::resetTransferCounters() {
  m_bytesSent.store(0, std::memory_order_relaxed);
  m_bytesReceived.store(0, std::memory_order_relaxed);
}

// The caller must hold m_lock, as m_state is read and written here without taking it. A forbidden
// transition is reported, but the new state is still applied.
void HttpRequestContext::changeState(HttpRequestState state) {
  if (!isValidStateTransition(m_state, state)) {
    checkFailed("HttpRequestContext_BF::validateStateTransition(m_internalContext->m_state, requestState)",
                String::format("Invalid request state transition : %d -> %d", static_cast<int>(m_state),
                               static_cast<int>(state)),
                std::source_location::current());
  }
  m_state = state;
}

void HttpRequestContext::setState(HttpRequestState state) {
  ScopedLock guard(m_lock);
  changeState(state);
}

void HttpRequestContext::setToError(const ErrorDetails& error) {
  ScopedLock guard(m_lock);
  changeState(HttpRequestState::Error);
  // Set under the same lock as the state, so a thread that sees Error can then read the error
  // belonging to it.
  m_error = error;
}

void HttpRequestContext::setToCanceled() {
  ScopedLock guard(m_lock);
  changeState(HttpRequestState::Canceled);
  m_error = ErrorDetails(HttpError_Canceled, "Http request is canceled");
}

// State, time and count change together under one lock. The count goes up when the retry is
// scheduled, not when it starts, and that is the number the retry limit is compared with.
void HttpRequestContext::setToRetry(uint64_t retryTime) {
  ScopedLock guard(m_lock);
  changeState(HttpRequestState::Retry);
  m_retryTime = retryTime;
  ++m_retryCount;
}

void HttpRequestContext::setComplete() {
  ScopedLock guard(m_lock);
  const HttpRequestState state = m_state;
  // Retry is not a final state: a request waiting for another attempt must not be completed yet.
  if (state != HttpRequestState::Canceled && state != HttpRequestState::Error && state != HttpRequestState::Success) {
    checkFailed("currentState == HttpRequestState::Canceled || currentState == HttpRequestState::Error || "
                "currentState == HttpRequestState::Success",
                String::format("Invalid state to set to complete : %d", static_cast<int>(state)),
                std::source_location::current());
  }
  m_complete = true;
}

}  // namespace qelservices
