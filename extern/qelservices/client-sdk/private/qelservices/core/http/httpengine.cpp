/*
 * Runs HTTP requests on one background thread, moving them from a pending list to an active list
 * and out again once no Active component holds them. createRequest() queues a context; the
 * thread's passes bind it to the components, drive the transfers, then complete it or queue it
 * again for a retry. m_executionLock covers a whole pass and m_requestsLock guards the lists;
 * where both are needed, execution is taken first. The same thread takes them again in nested
 * calls, so both must be recursive. shutdown() stops the thread, which cancels what is left on its
 * way out.
 */
#include "qelservices/core/http/httpengine.h"

#include <random>

#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/http/httpenginecomponents.h"
#include "qelservices/core/http/httplog.h"
#include "qelservices/core/http/httpstreamingcomponent.h"

namespace qelservices {

namespace {

void logEngine(const char* text) { logText(LogLevel_Debug, LogCategory_HttpEngine, text); }

}  // namespace

HttpEngine::HttpEngine(const ThreadConfig& threadConfig, SmartPointer<HttpEngineImpl> impl)
    : m_config(new HttpEngineConfig),
      m_pImpl(impl ? impl : HttpHelper::createHttpEngineImpl()),
      m_threadConfig(threadConfig) {}

// The thread is stopped first, since it uses the implementation, the lists and the config released
// below. After an explicit shutdown() the second call does nothing.
HttpEngine::~HttpEngine() {
  shutdown();
  m_pImpl.reset();
  m_activeRequests.clear();
  m_pendingRequests.clear();
  m_config.reset();
}

bool HttpEngine::initialize(const SmartPointer<HttpEngineConfig>& config) {
  ScopedLock execution(m_executionLock);
  if (!check(m_pImpl.get() != nullptr, "m_pImpl != NULL", "HttpEngineImpl not set!")) return false;
  logEngine("Initializing HttpEngine.");
  m_config = config ? config : SmartPointer<HttpEngineConfig>(new HttpEngineConfig);
  if (!m_pImpl->initialize(m_config)) {
    logText(LogLevel_Error, LogCategory_HttpEngine,
            "HttpEngine initialize failed : engine implementation initialize returned false.");
    return false;
  }
  // Components first: the thread may start a pass as soon as it runs.
  m_componentManager.addComponent(HttpEngineComponentPtr(new HttpRequestManagerComponent(m_pImpl)));
  // Components are bound and processed in the order they are added here, and a state change made
  // by one ends the pass for those after it.
  m_componentManager.addComponent(HttpEngineComponentPtr(new HttpStreamingComponent));
  m_componentManager.addComponent(HttpEngineComponentPtr(new HttpTimeoutComponent(m_config)));
  m_componentManager.addComponent(HttpEngineComponentPtr(new HttpRetryComponent(m_config, std::random_device{}())));
  m_pImpl->setComponentManager(&m_componentManager);

  logEngine("HttpEngine creating thread.");
  delete m_thread;
  m_thread = new ObjectThreadMemberFunction<HttpEngine>("HttpEngine Thread", m_threadConfig, this,
                                                        &HttpEngine::threadFunction, 0);
  const bool resultLaunch = m_thread && m_thread->launch();
  check(resultLaunch, "resultLaunch", "HttpEngine thread failed to launch!");
  // -1 leaves the thread on every processor.
  if (resultLaunch && m_threadConfig.m_affinity != -1)
    m_pImpl->setThreadAffinity(widenAffinityMask(m_threadConfig.m_affinity), *m_thread);
  logEngine("HttpEngine initialize successful.");
  return resultLaunch;
}

void HttpEngine::shutdown() {
  logEngine("HttpEngine shutting down.");
  {
    // The flag is set under the lock that createRequest() holds, so a request is either queued
    // before this point, where terminate() finds it, or sees the flag and is returned finished.
    // The exchange lets only the first caller go on.
    ScopedLock requests(m_requestsLock);
    if (m_shutdown.exchange(true)) return;
  }
  if (!m_thread || !m_thread->isLaunched()) {
    // No thread ever ran: whatever was queued is completed here.
    terminate();
  } else {
    logEngine("HttpEngine waiting for thread to stop.");
    // The thread calls terminate() itself before it ends, so after the join it no longer uses the
    // implementation, which can then be shut down.
    m_thread->join(ObjectThreadRootPlatform::kInfinite);
  }
  delete m_thread;
  m_thread = nullptr;
  if (m_pImpl) m_pImpl->shutdown();
}

// Takes only m_requestsLock, so a caller need not wait for a whole pass to end. On an idle engine
// the request is picked up when the thread wakes from its m_idleSleepMs sleep.
HttpRequestContextPtr HttpEngine::createRequest(const HttpRequestData& request) {
  ScopedLock requests(m_requestsLock);
  // Handles stay unique for the engine's life: 2^32 requests would be
  // needed for the counter to come round.
  HttpRequestContextPtr context(new HttpRequestContext(m_nextHandle++, request));
  if (!context) return context;
  if (!check(!m_shutdown.load(std::memory_order_acquire), "m_shutdown == false",
             "HttpEngine shutdown, can't create request")) {
    // Nobody would process it: the caller gets it back finished.
    completeAsCanceled(context);
    return context;
  }
  logRequest(LogLevel_Debug, context->getHandle(), [&](LogStream& s) {
    // Method and host only: the path and query may carry credentials.
    s << "HttpEngine creating new request : " << toString(context->getMethod()) << " " << context->getUrl().m_host;
  });
  m_pendingRequests.push_back(context);
  return context;
}

// Needs m_executionLock as well, because it calls into the components and may erase from the list
// a pass is walking; a call from another thread therefore waits for the running pass to end.
void HttpEngine::cancelRequest(uint32_t handle) {
  ScopedLock execution(m_executionLock);
  ScopedLock requests(m_requestsLock);
  for (size_t i = 0; i < m_activeRequests.size(); ++i) {
    const HttpRequestContextPtr context = m_activeRequests[i];
    if (context->getHandle() != handle) continue;
    if (context->isProcessing()) {
      logLine(LogLevel_Debug, LogCategory_HttpEngine,
              [&](LogStream& s) { s << "HttpEngine canceling request with handle : " << handle; });
      context->setToCanceled();
      m_componentManager.cancelRequest(context);
    } else {
      logLine(LogLevel_Warning, LogCategory_HttpEngine, [&](LogStream& s) {
        s << "HttpEngine request with handle " << handle << " not processing : cannot cancel.";
      });
    }
    // A component still Active after the cancel keeps the request in the list, and a later pass
    // completes it; otherwise it is completed now.
    if (!m_componentManager.isRequestBusy(context)) completeRequest(i);
    return;
  }
  for (size_t i = 0; i < m_pendingRequests.size(); ++i) {
    const HttpRequestContextPtr context = m_pendingRequests[i];
    if (context->getHandle() != handle) continue;
    logLine(LogLevel_Debug, LogCategory_HttpEngine,
            [&](LogStream& s) { s << "HttpEngine canceling pending request with handle : " << handle; });
    // A pending request has no component binding, either because it was never bound or because
    // retryRequest() released it, so the context is completed without the component manager.
    context->setToCanceled();
    context->setComplete();
    m_pendingRequests.erase(m_pendingRequests.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
  logLine(LogLevel_Warning, LogCategory_HttpEngine, [&](LogStream& s) {
    s << "HttpEngine request with handle " << handle << " not found : cannot cancel.";
  });
}

size_t HttpEngine::getRequestCount() {
  ScopedLock requests(m_requestsLock);
  return m_pendingRequests.size() + m_activeRequests.size();
}

void HttpEngine::threadFunction(uintptr_t) {
  logEngine("HttpEngine entering thread execution.");
  while (!m_shutdown.load(std::memory_order_acquire)) {
    if (getRequestCount() != 0) processRequests();
    // The count is read again after the pass, so requests that remain select m_busySleepMs.
    // Shutdown is noticed only once this sleep is over.
    sleepMs(getRequestCount() != 0 ? m_config->m_busySleepMs : m_config->m_idleSleepMs);
  }
  logEngine("HttpEngine thread exiting.");
  terminate();
}

// A context that already failed keeps its state; any other becomes canceled before it is marked
// complete.
void HttpEngine::completeAsCanceled(const HttpRequestContextPtr& context) {
  if (!isFailed(context->getState())) context->setToCanceled();
  context->setComplete();
}

void HttpEngine::terminate() {
  ScopedLock execution(m_executionLock);
  ScopedLock requests(m_requestsLock);
  // Completed, not only canceled: a caller waiting for them is released.
  for (const HttpRequestContextPtr& context : m_pendingRequests) completeAsCanceled(context);
  m_pendingRequests.clear();
  if (m_activeRequests.empty()) return;

  logLine(LogLevel_Debug, LogCategory_HttpEngine,
          [&](LogStream& s) { s << "HttpEngine terminating  " << m_activeRequests.size() << " requests."; });
  // Walks a copy, because cancelRequest() erases from m_activeRequests when no component is busy
  // any more.
  const RequestList active = m_activeRequests;
  for (const HttpRequestContextPtr& context : active)
    if (context->isProcessing()) cancelRequest(context->getHandle());
  // A transfer whose cancel never ends must not hold the client's
  // shutdown: after the bound, what is left is completed here.
  const uint64_t end = getSteadyTimeNowMs() + m_config->m_terminationTimeoutMs;
  while (!m_activeRequests.empty() && getSteadyTimeNowMs() < end) {
    processRequests();
    sleepMs(m_config->m_busySleepMs);
  }
  while (!m_activeRequests.empty()) {
    const HttpRequestContextPtr context = m_activeRequests.front();
    logRequestText(LogLevel_Warning, context->getHandle(), "HttpEngine forcing completion of request at termination.");
    m_componentManager.completeRequest(context);
    completeAsCanceled(context);
    m_activeRequests.erase(m_activeRequests.begin());
  }
}

// One pass: start what is due, let the implementation move the transfers, then let the components
// of each active request react. Here a request leaves the active list only when none of its
// components is Active; it is then requeued, failed or completed.
void HttpEngine::processRequests() {
  logEngine("HttpEngine entering processRequests");
  ScopedLock execution(m_executionLock);
  processPendingRequests();
  m_pImpl->processRequests();
  logLine(LogLevel_Debug, LogCategory_HttpEngine,
          [&](LogStream& s) { s << "HttpEngine processing " << m_activeRequests.size() << " active requests."; });
  const int32_t maxRetries = m_config->m_maxRetryCount;
  for (size_t i = 0; i < m_activeRequests.size();) {
    const HttpRequestContextPtr context = m_activeRequests[i];
    const uint32_t handle = context->getHandle();
    logRequestText(LogLevel_Debug, handle, "HttpEngine request processing.");
    m_componentManager.processRequest(context);
    if (m_componentManager.isRequestBusy(context)) {
      ++i;
      continue;
    }
    if (context->isRetry()) {
      // With m_maxRetryCount at 3, a count of 3 is still requeued; a count of 4 turns the request
      // into an error and falls through to completion.
      if (context->getRetryCount() <= maxRetries) {
        // The helper erases the entry and returns the same index, which now names the next
        // request, so i must not advance.
        i = retryRequest(i);
        continue;
      }
      logRequestText(LogLevel_Debug, handle, "HttpEngine request has reached maximum number of retry.");
      context->setToError(ErrorDetails(HttpError_TransferFailed, "Request has reached maximum number of retry"));
    }
    if (!isFailed(context->getState())) {
      logRequestText(LogLevel_Debug, handle, "HttpEngine set state to Success.");
      context->setToSuccess();
    }
    i = completeRequest(i);
  }
  logEngine("HttpEngine processing of requests done.");
}

void HttpEngine::processPendingRequests() {
  ScopedLock requests(m_requestsLock);
  for (size_t i = 0; i < m_pendingRequests.size();) {
    const HttpRequestContextPtr context = m_pendingRequests[i];
    // A request waiting for its retry time stays queued without holding back those behind it.
    if (getSteadyTimeNowMs() < context->getRetryTime()) {
      ++i;
      continue;
    }
    const uint32_t handle = context->getHandle();
    m_componentManager.bindRequest(context);
    if (isFailed(context->getState())) {
      logRequestText(LogLevel_Debug, handle, "HttpEngine failed to create new request, terminating request.");
      // A component may still have work to wind down after the failure, so the request joins the
      // active list in its failed state and is completed once nothing is busy.
      if (m_componentManager.isRequestBusy(context)) {
        m_activeRequests.push_back(context);
        logRequestText(LogLevel_Debug, handle,
                       "HttpEngine adding request that has failed on creation since it's still busy.");
      } else {
        m_componentManager.completeRequest(context);
        context->setComplete();
      }
    } else {
      m_activeRequests.push_back(context);
      logRequestText(LogLevel_Debug, handle, "HttpEngine new request created.");
      context->setToProcessing();
    }
    m_pendingRequests.erase(m_pendingRequests.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

size_t HttpEngine::retryRequest(size_t position) {
  ScopedLock requests(m_requestsLock);
  const HttpRequestContextPtr context = m_activeRequests[position];
  logRequestText(LogLevel_Debug, context->getHandle(), "HttpEngine retrying request.");
  check(!context->getStreamData().m_isStreaming, "requestIt->getStreamData().m_isStreaming == false",
        "Cannot retry streaming request");
  // Drops the old binding, since bindRequest() will bind the same handle again and reports one
  // that already exists.
  m_componentManager.completeRequest(context);
  const HttpRequestState state = context->getState();
  check(state == HttpRequestState::Pending || state == HttpRequestState::Retry,
        "state == HttpRequestState::Pending || state == HttpRequestState::Retry", "Invalid state to retry request");
  context->setToPending();
  // The next attempt starts with an empty body and reset counters, so nothing received by the last
  // attempt is mixed into its response.
  HttpResponse empty;
  empty.m_body = HttpEntityPtr(new HttpBinaryEntity);
  context->setResponse(empty);
  context->resetTransferCounters();
  m_pendingRequests.push_back(context);
  m_activeRequests.erase(m_activeRequests.begin() + static_cast<std::ptrdiff_t>(position));
  return position;
}

size_t HttpEngine::completeRequest(size_t position) {
  ScopedLock requests(m_requestsLock);
  const HttpRequestContextPtr context = m_activeRequests[position];
  logRequestText(LogLevel_Debug, context->getHandle(), "HttpEngine request is completed.");
  // Components finish first, so a caller waiting on the context is released only after their
  // completion has run.
  m_componentManager.completeRequest(context);
  context->setComplete();
  m_activeRequests.erase(m_activeRequests.begin() + static_cast<std::ptrdiff_t>(position));
  return position;
}

}  // namespace qelservices
