#pragma once
// Drives the libcurl transport on the test's own thread the way the HTTP
// engine drives it on its thread: each request gets its transfer and an
// executor, and every pass runs libcurl, then the current step of each
// transfer that is not paused; a transfer that has left processing hands
// its outcome to the context, is released and completes the context. The
// loop ends on the requests' own completion; its time bound only guards
// against a failure.
#include <chrono>
#include <thread>
#include <vector>

#include "qelservices/core/http/curl/httpenginecurl.h"
#include "qelservices/core/http/httprequestcontext.h"

namespace qelservices::testing {

class CurlDriver {
 public:
  struct Transfer {
    HttpRequestContextPtr m_context;
    HttpRequestInternal* m_request = nullptr;
    HttpRequestExecutor* m_executor = nullptr;
  };

  explicit CurlDriver(CurlImpl* curl = new CurlImpl, SmartPointer<HttpEngineConfig> config = nullptr)
      : m_engine(new HttpEngineCurl(curl)), m_config(config ? config : SmartPointer<HttpEngineConfig>(new HttpEngineConfig)) {
    m_initialized = m_engine->initialize(m_config);
  }
  ~CurlDriver() {
    for (Transfer& transfer : m_transfers) finish(transfer);
  }

  bool isInitialized() const { return m_initialized; }
  HttpEngineCurl& engine() { return *m_engine; }

  // Starts a request; a transfer that cannot be created fails its context
  // at once, as the engine does.
  HttpRequestContextPtr start(const HttpRequestData& data) {
    HttpRequestContextPtr context(new HttpRequestContext(++m_handles, data));
    context->setToProcessing();
    Transfer transfer{context, m_engine->createRequest(context), nullptr};
    if (!transfer.m_request) {
      context->setToError(ErrorDetails(82, "HttpEngine failed to create new request, terminating request."));
      context->setComplete();
      return context;
    }
    transfer.m_executor = m_engine->createExecutor();
    transfer.m_executor->setRequestInternal(transfer.m_request);
    m_transfers.push_back(transfer);
    return context;
  }

  // One pass over libcurl and every transfer.
  void pass() {
    m_engine->processRequests();
    for (Transfer& transfer : m_transfers) {
      if (!transfer.m_request) continue;
      if (transfer.m_context->getState() != HttpRequestState::Paused) transfer.m_executor->execute();
      if (!transfer.m_request->isProcessing()) finish(transfer);
    }
  }

  // Passes until every request is complete (or the stop condition holds).
  template <class Stop>
  bool runUntil(Stop stop, std::chrono::milliseconds bound = std::chrono::milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      pass();
      if (stop()) return true;
      std::this_thread::yield();
    }
    return false;
  }
  bool runToCompletion() {
    return runUntil([this] {
      for (const Transfer& transfer : m_transfers)
        if (transfer.m_request) return false;
      return true;
    });
  }

 private:
  void finish(Transfer& transfer) {
    if (!transfer.m_request) return;
    HttpRequestContext& context = *transfer.m_context;
    if (transfer.m_request->getState() == HttpRequestInternal::Error && !context.isCanceledOrError())
      context.setToError(transfer.m_request->getError());
    else if (transfer.m_request->getState() == HttpRequestInternal::Success)
      context.setToSuccess();
    m_engine->deleteExecutor(transfer.m_executor);
    m_engine->releaseRequest(transfer.m_request);
    transfer.m_request = nullptr;
    transfer.m_executor = nullptr;
    context.setComplete();
  }

  SmartPointer<HttpEngineCurl> m_engine;
  SmartPointer<HttpEngineConfig> m_config;
  bool m_initialized = false;
  uint32_t m_handles = 0;
  std::vector<Transfer> m_transfers;
};

}  // namespace qelservices::testing
