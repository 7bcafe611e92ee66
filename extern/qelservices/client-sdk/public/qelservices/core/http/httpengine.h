#pragma once
// The one HTTP engine of the client. Callers hand it requests from any
// thread; its own thread, "HttpEngine Thread", moves due requests from the
// pending list to the active one, drives the transport and runs every
// active request through the engine components on each pass, then
// retries, declares successful or completes what has finished. A caller
// learns the outcome only through the request's context, which is always
// completed in the end: also when the engine shuts down under it.
#include <atomic>
#include <cstdint>
#include <vector>

#include "qelservices/core/http/httpenginecomponent.h"
#include "qelservices/core/http/httpengineconfig.h"
#include "qelservices/core/http/httpengineimpl.h"
#include "qelservices/core/http/httprequestcontext.h"
#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/memory/rootobject.h"
#include "qelservices/core/tasks/objectthreadroot.h"

namespace qelservices {

class HttpEngine : public RootObject {
 public:
  // Null transport: the libcurl one.
  explicit HttpEngine(const ThreadConfig& threadConfig = ThreadConfig(), SmartPointer<HttpEngineImpl> impl = nullptr);
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Installs the configuration, initialises the transport, starts the
  // thread and registers the components; true when the thread runs.
  bool initialize(const SmartPointer<HttpEngineConfig>& config);
  // Stops the thread (its termination is bounded) and the transport.
  void shutdown();

  // Queues the request under a new handle (0, 1, 2... never reused).
  // After shutdown the check fails and the request comes back already
  // completed as canceled: nothing would ever process it.
  HttpRequestContextPtr createRequest(const HttpRequestData& request);
  void cancelRequest(uint32_t handle);
  // Pending plus active requests.
  size_t getRequestCount();

  // One processing pass (the engine thread's; tests may call it when no
  // thread runs).
  void processRequests();

  const SmartPointer<HttpEngineConfig>& getConfig() const { return m_config; }
  const SmartPointer<HttpEngineImpl>& getImpl() const { return m_pImpl; }
  HttpEngineComponentManager& getComponentManager() { return m_componentManager; }
  ObjectThreadRoot* getThread() const { return m_thread; }
  bool isShutdown() const { return m_shutdown.load(std::memory_order_acquire); }

 private:
  using RequestList = std::vector<HttpRequestContextPtr>;

  void threadFunction(uintptr_t);
  void terminate();
  void processPendingRequests();
  // Each returns the position of the next active request.
  size_t retryRequest(size_t position);
  size_t completeRequest(size_t position);
  // Completes a request that cannot go on: canceled unless it has failed.
  static void completeAsCanceled(const HttpRequestContextPtr& context);

  CriticalSection m_executionLock{"HttpEngine::m_executionLock"};
  CriticalSection m_requestsLock{"HttpEngine::m_requestsLock"};
  SmartPointer<HttpEngineConfig> m_config;
  RequestList m_activeRequests;
  RequestList m_pendingRequests;
  HttpEngineComponentManager m_componentManager;
  uint32_t m_nextHandle = 0;
  std::atomic<bool> m_shutdown{false};
  SmartPointer<HttpEngineImpl> m_pImpl;
  ThreadConfig m_threadConfig;
  ObjectThreadRoot* m_thread = nullptr;
};

}  // namespace qelservices
