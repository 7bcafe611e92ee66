#pragma once
// The engine components that carry an ordinary request: the request
// manager runs the transfer, the time-out component fails a request that
// stopped moving, the retry component turns server errors and transfer
// failures into a delayed retry.
#include <cstdint>
#include <map>

#include "qelservices/core/http/httpengineconfig.h"
#include "qelservices/core/http/httpenginecomponent.h"
#include "qelservices/core/http/httpengineimpl.h"
#include "qelservices/core/http/httprequestinternal.h"

namespace qelservices {

class HttpRequestManagerComponent : public HttpEngineComponent {
 public:
  explicit HttpRequestManagerComponent(const SmartPointer<HttpEngineImpl>& engine);
  size_t getExecutorCount() const { return m_requestExecutors.size(); }

 protected:
  // Expects every executor to be gone ("Request are still active!").
  ~HttpRequestManagerComponent() override;
  int32_t processRequestImpl(const HttpRequestContextPtr& context) override;
  int32_t onCreateImpl(const HttpRequestContextPtr& context) override;
  int32_t onErrorImpl(const ErrorDetails& error, const HttpRequestContextPtr& context) override;
  int32_t onCancelImpl(const HttpRequestContextPtr& context) override;
  void onCompleteImpl(const HttpRequestContextPtr& context) override;

 private:
  SmartPointer<HttpEngineImpl> m_engine;
  std::map<uint32_t, HttpRequestExecutor*> m_requestExecutors;
};

class HttpTimeoutComponent : public HttpEngineComponent {
 public:
  explicit HttpTimeoutComponent(const SmartPointer<HttpEngineConfig>& config);

 protected:
  ~HttpTimeoutComponent() override = default;
  int32_t processRequestImpl(const HttpRequestContextPtr& context) override;
  int32_t onCreateImpl(const HttpRequestContextPtr& context) override;
  int32_t onErrorImpl(const ErrorDetails& error, const HttpRequestContextPtr& context) override;
  int32_t onCancelImpl(const HttpRequestContextPtr& context) override;
  void onCompleteImpl(const HttpRequestContextPtr& context) override;

 private:
  struct RequestInfo {
    uint32_t m_bytesReceived = 0;
    uint32_t m_bytesSent = 0;
    uint64_t m_timeout = 0;
    uint64_t m_lastProgress = 0;
  };
  SmartPointer<HttpEngineConfig> m_config;
  std::map<uint32_t, RequestInfo> m_requestsInfo;
};

class HttpRetryComponent : public HttpEngineComponent {
 public:
  // The seed of the engine's own jitter generator (never the shared rand()).
  HttpRetryComponent(const SmartPointer<HttpEngineConfig>& config, uint64_t seed);

  // Steady milliseconds now + base delay + jitter below the random delay.
  uint64_t makeRetryTime();

 protected:
  ~HttpRetryComponent() override = default;
  int32_t processRequestImpl(const HttpRequestContextPtr& context) override;
  int32_t onCreateImpl(const HttpRequestContextPtr& context) override;
  int32_t onErrorImpl(const ErrorDetails& error, const HttpRequestContextPtr& context) override;
  int32_t onCancelImpl(const HttpRequestContextPtr& context) override;
  void onCompleteImpl(const HttpRequestContextPtr& context) override;

 private:
  SmartPointer<HttpEngineConfig> m_config;
  uint64_t m_random;
};

}  // namespace qelservices
