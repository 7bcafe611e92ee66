#pragma once
// The HTTP engine's transport over libcurl: one multi handle drives every
// transfer from the engine thread, each request on its own easy handle.
// Every libcurl call goes through the CurlImpl table, and all of
// libcurl's memory through the client's allocation hook.
#include <curl/curl.h>

#include <functional>
#include <map>

#include "qelservices/core/http/curl/curlimpl.h"
#include "qelservices/core/http/curl/httprequestcurl.h"
#include "qelservices/core/http/httpengineimpl.h"
#include "qelservices/core/memory/containerallocator.h"

namespace qelservices {

class HttpEngineCurl : public HttpEngineImpl {
 public:
  // Takes ownership of the table.
  explicit HttpEngineCurl(CurlImpl* curlImpl);

  HttpRequestInternal* createRequest(const HttpRequestContextPtr& context) override;
  void releaseRequest(HttpRequestInternal* request) override;
  HttpRequestExecutor* createExecutor() override;
  void deleteExecutor(HttpRequestExecutor* executor) override;
  bool initialize(const SmartPointer<HttpEngineConfig>& config) override;
  void shutdown() override;
  void processRequests() override;
  bool setThreadAffinity(uint64_t mask, ObjectThreadRoot& thread) override;
  // This transport needs no component.
  void setComponentManager(HttpEngineComponentManager*) override {}

  // Turns one finished transfer into the request's outcome.
  void completeRequest(const CURLMsg* message);

  size_t getRequestCount() const { return m_requests.size(); }
  const SmartPointer<HttpEngineConfig>& getConfig() const { return m_config; }

 protected:
  ~HttpEngineCurl() override;

 private:
  using RequestMap = std::map<CURL*, HttpRequestCurl*, std::less<CURL*>,
                              ContainerAllocator<std::pair<CURL* const, HttpRequestCurl*>>>;

  // Removes the handle from the multi handle, cleans it up and destroys
  // the request.
  void endTransfer(RequestMap::iterator entry);

  bool m_globalInitDone = false;
  SmartPointer<HttpEngineConfig> m_config;
  CURLM* m_multiHandle = nullptr;
  RequestMap m_requests;
  CurlImpl* m_curlImpl;
};

}  // namespace qelservices
