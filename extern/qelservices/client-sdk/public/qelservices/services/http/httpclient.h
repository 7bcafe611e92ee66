#pragma once
// The services' way to the HTTP engine: sendRequest wraps the request in a
// request job, started at once, and returns the call's result, which ends
// with the response as its value. Requests to the services host queue for
// one of six request tokens, so at most six of them run at a time and they
// start in the order they were sent.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>

#include "qelservices/core/http/httprequestcontext.h"
#include "qelservices/core/http/httpresponse.h"
#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/core/memory/rootobject.h"
#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/tasks/asyncresult.h"

namespace qelservices {

using HttpRequest = HttpRequestData;
using HttpResponseResult = AsyncResult<HttpResponse>;

// The host whose requests share the request tokens.
inline constexpr const char* kServicesHostName = "services.qelservices.com";

// Counters of the client's traffic, keyed by direction (1 request,
// 2 response), kind (1 ordinary, 2 streaming) and measure (1 header bytes,
// 2 body bytes, 3 URL bytes); request counts carry bit 24 instead of a
// measure.
class HttpTrafficStatistics : public RefCountedObject {
 public:
  enum : uint32_t { Request = 1, Response = 2 };
  enum : uint32_t { Ordinary = 1, Streaming = 2 };
  enum : uint32_t { HeaderBytes = 1, BodyBytes = 2, UrlBytes = 3 };

  // 0 (after a failed check) when a part lies outside 1 to 255.
  static uint32_t requestCountKey(uint32_t direction, uint32_t kind);
  static uint32_t byteCountKey(uint32_t direction, uint32_t kind, uint32_t measure);

  void add(uint32_t key, uint32_t amount);
  uint32_t get(uint32_t key);

  void recordRequestTraffic(HttpRequestContext& context);
  void recordResponseTraffic(HttpRequestContext& context);
  // Body bytes that moved since the last report.
  void recordBodyProgress(bool streaming, uint32_t sentBytes, uint32_t receivedBytes);

 private:
  CriticalSection m_lock{"HttpTrafficStatisticFlow"};
  std::map<uint32_t, uint32_t, std::less<uint32_t>, ContainerAllocator<std::pair<const uint32_t, uint32_t>>> m_counters;
};

// The highest sequence number allowed to start; each request job that held
// a token raises it by one when it goes.
class HttpRequestTokenCounter : public RefCountedObject {
 public:
  static constexpr uint32_t kInitialTokens = 6;
  std::atomic<uint32_t> m_value{kInitialTokens};
};

class Facade;
class HttpHeader;

// The headers every request of a facade carries: the content type, the
// application id, the build id in the automatic environment, the locale
// code when one is set. Facade::buildRequestHeaders adds the session id and
// the Authorization of the facade's session.
void addDefaultHeaders(HttpHeader& headers, Facade& facade);

class HttpClient : public RootObject {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResponseResult sendRequest(const HttpRequest& request) = 0;
};

// Keeps the results of the calls it started: a finished result's slot is
// reused, a busy client appends one, and the list is trimmed back to the
// recycled size as calls finish. Calls still running are cancelled when it
// goes.
class HttpClientImplJobManager : public RootObject {
 public:
  static constexpr uint32_t kNumAsyncToRecycle = 10;
  HttpClientImplJobManager();
  ~HttpClientImplJobManager();
  HttpClientImplJobManager(const HttpClientImplJobManager&) = delete;
  HttpClientImplJobManager& operator=(const HttpClientImplJobManager&) = delete;

  void startJob(AsyncResultBase& result, const SmartPointer<Job>& job);
  size_t getSlotCount();

 private:
  CriticalSection m_asyncsMutex{"HttpClientImplJobManager::m_asyncsMutex"};
  std::list<AsyncResultBase, ContainerAllocator<AsyncResultBase>> m_asyncs;
};

class HttpClientImpl : public HttpClient {
 public:
  // The services host is a setting so that a test server can stand in.
  explicit HttpClientImpl(const String& servicesHost = kServicesHostName);
  HttpResponseResult sendRequest(const HttpRequest& request) override;

  HttpClientImplJobManager& getJobManager() { return m_jobManager; }
  const SmartPointer<HttpTrafficStatistics>& getTrafficStatistics() const { return m_trafficStatistics; }
  const SmartPointer<HttpRequestTokenCounter>& getTokenCounter() const { return m_requestToken; }

 private:
  HttpClientImplJobManager m_jobManager;
  SmartPointer<HttpTrafficStatistics> m_trafficStatistics;
  SmartPointer<HttpRequestTokenCounter> m_requestToken;
  std::atomic<uint32_t> m_sequence{0};
  String m_servicesHost;
};

}  // namespace qelservices
