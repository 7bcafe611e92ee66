#pragma once
// The shared record of one HTTP request: what is sent, what came back, how
// far the transfer got, where the request stands and why it failed. The
// engine, its components, the transport's callbacks and the job that
// waits for the request all hold it by counted pointer and reach it only
// through these accessors, each of which takes the record's lock for its
// own duration (never across a call into another object).
#include <atomic>
#include <cstdint>

#include "qelservices/core/errors/errordetails.h"
#include "qelservices/core/http/httpentity.h"
#include "qelservices/core/http/httpheader.h"
#include "qelservices/core/http/httpmethod.h"
#include "qelservices/core/http/httpresponse.h"
#include "qelservices/core/http/httpstreamcontext.h"
#include "qelservices/core/http/urlinfo.h"
#include "qelservices/core/locks/criticalsection.h"

namespace qelservices {

// The order of the values matters: a request may move to a larger value.
enum class HttpRequestState : int32_t {
  Pending = 0,
  Processing = 1,
  Paused = 2,
  Resuming = 3,
  Interrupted = 4,
  Success = 5,
  Error = 6,
  Canceled = 7,
  Retry = 8,
};

// True when a request may move from the current state to the requested
// one: the same state, a larger value, anything after Retry, Processing
// after Paused, Paused or Processing after Resuming.
bool isValidStateTransition(HttpRequestState current, HttpRequestState requested);

// True for the states of a request that ended without success.
inline bool isFailed(HttpRequestState state) {
  return state == HttpRequestState::Canceled || state == HttpRequestState::Error;
}

// What a request asks for. A null body is sent as no body.
struct HttpRequestData {
  HttpMethod m_method = HttpMethod::GET;
  URLInfo m_url;
  HttpHeader m_headers;
  HttpEntityPtr m_body;
  bool m_isStreaming = false;
  SmartPointer<HttpStreamContext> m_streamContext;
};

struct HttpStreamData {
  bool m_isStreaming = false;
  SmartPointer<HttpStreamContext> m_streamContext;
};

class HttpRequestContext : public RefCountedObject {
 public:
  // The response starts with status 0, no headers and a new empty body: a
  // stream entity for a streamed GET, a binary entity otherwise.
  HttpRequestContext(uint32_t handle, const HttpRequestData& request);

  uint32_t getHandle() const { return m_handle; }
  HttpMethod getMethod();
  URLInfo getUrl();
  HttpHeader getRequestHeaders();
  HttpEntityPtr getRequestBody();
  HttpStreamData getStreamData();

  HttpRequestState getState();
  uint32_t getStatusCode();
  void setStatusCode(uint32_t statusCode);
  HttpResponse getResponse();
  HttpEntityPtr getResponseBody();
  // Replaces the whole response (a retry starts from an empty one).
  void setResponse(const HttpResponse& response);
  // Hands one response header line to the response headers.
  void addResponseHeaderLine(const String& line);
  ErrorDetails getError();
  int32_t getRetryCount();
  uint64_t getRetryTime();

  // State Processing and not complete.
  bool isProcessing();
  // Complete and Success.
  bool isSuccessful();
  bool isCanceledOrError();
  bool isRetry();
  bool isComplete();
  // A failure that no retry can mend, set with it: the client refused what
  // the server answered (a redirect it may not follow), which the same
  // request would meet again. The retry component lets such a failure stand.
  void markNotRetryable();
  bool isRetryable();

  // Transfer counters: raised by the transport's reader and writer, read
  // by the time-out component and the waiting job, reset on redirects and
  // retries.
  std::atomic<uint32_t>& bytesSent() { return m_bytesSent; }
  std::atomic<uint32_t>& bytesReceived() { return m_bytesReceived; }
  void resetTransferCounters();

  // State changes: each checks the move ("Invalid request state
  // transition : " from " -> " to) and makes it in every case.
  void setToProcessing() { setState(HttpRequestState::Processing); }
  void setToPaused() { setState(HttpRequestState::Paused); }
  void setToResuming() { setState(HttpRequestState::Resuming); }
  void setToInterrupted() { setState(HttpRequestState::Interrupted); }
  void setToSuccess() { setState(HttpRequestState::Success); }
  void setToPending() { setState(HttpRequestState::Pending); }
  // The state and its error change under one holding of the lock.
  void setToError(const ErrorDetails& error);
  // Error {0xFFFE, "Http request is canceled"}.
  void setToCanceled();
  // Retry at the given time (steady milliseconds); the retry count rises.
  void setToRetry(uint64_t retryTime);
  void setState(HttpRequestState state);
  // Only Canceled, Error or Success may complete (check otherwise); the
  // flag is set in every case and never cleared.
  void setComplete();

 protected:
  ~HttpRequestContext() override = default;

 private:
  void changeState(HttpRequestState state);

  CriticalSection m_lock{"HttpRequestContext::m_lock"};
  HttpMethod m_method;
  URLInfo m_url;
  HttpHeader m_requestHeaders;
  HttpEntityPtr m_requestBody;
  HttpResponse m_response;
  HttpStreamData m_streamData;
  std::atomic<uint32_t> m_bytesSent{0};
  std::atomic<uint32_t> m_bytesReceived{0};
  const uint32_t m_handle;
  uint64_t m_retryTime = 0;
  int32_t m_retryCount = 0;
  bool m_complete = false;
  bool m_retryable = true;
  HttpRequestState m_state = HttpRequestState::Pending;
  ErrorDetails m_error{-1, "No error has been set yet"};
};

using HttpRequestContextPtr = SmartPointer<HttpRequestContext>;

}  // namespace qelservices
