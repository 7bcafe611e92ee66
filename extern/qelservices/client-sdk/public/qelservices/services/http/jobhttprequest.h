#pragma once
// Carries one call through the HTTP engine: waits for its request token
// (requests to the services host only), creates the request, follows it
// while it runs (the call shows CallIsDelayed while the engine holds it
// pending) and completes the call with the response, or with the error.
#include "qelservices/core/tasks/stepsequencejob.h"
#include "qelservices/services/http/httpclient.h"

namespace qelservices {

class JobHttpRequest : public StepSequenceJob {
 public:
  static constexpr uint64_t kTokenWaitMs = 100;
  static constexpr uint64_t kPollMs = 100;

  // Without a token counter the request is created at once.
  JobHttpRequest(const HttpResponseResult& result, const HttpRequest& request,
                 const SmartPointer<HttpTrafficStatistics>& statistics, uint32_t requestToken = 0,
                 const SmartPointer<HttpRequestTokenCounter>& tokenCounter = nullptr);

  const HttpRequestContextPtr& getContext() const { return m_context; }

  void cancel() override;

 protected:
  ~JobHttpRequest() override;

 private:
  void waitForRequestToken();
  void createRequest();
  void waitRequestCompletion();
  void reportOutcome();
  void reportProgress();
  void followDelay();
  void waitMs(uint64_t milliseconds);

  HttpResponseResult m_result;
  HttpRequest m_request;
  SmartPointer<HttpTrafficStatistics> m_trafficStatistics;
  uint32_t m_lastBytesSent = 0;
  uint32_t m_lastBytesReceived = 0;
  HttpRequestContextPtr m_context;
  uint32_t m_requestToken = 0;
  SmartPointer<HttpRequestTokenCounter> m_requestTokenCounter;
};

}  // namespace qelservices
