/*
 * Sends HTTP requests as jobs and counts their traffic. sendRequest makes a result and a job that
 * share the statistics, and the job manager stores the result and starts the job. Requests to the
 * services host also get a sequence number and the shared token counter, which make them wait for
 * their turn; others start without that wait. The caller gets the result back at once, while the
 * job completes it later. Destroying the job manager cancels the requests that are still running.
 */
#include "qelservices/services/http/httpclient.h"

#include "qelservices/core/configs/environment.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/http/httpheader.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/http/httpmethod.h"
#include "qelservices/core/log/log.h"
#include "qelservices/services/http/httprequestlog.h"
#include "qelservices/services/http/jobhttprequest.h"

namespace qelservices {

namespace {

bool inByteRange(uint32_t part) { return part > 0 && part <= 0xFF; }

uint32_t kindOf(HttpRequestContext& context) {
  return context.getStreamData().m_isStreaming ? HttpTrafficStatistics::Streaming : HttpTrafficStatistics::Ordinary;
}

}  // namespace

// Packs the key as a set bit 24, then direction and kind in a byte each: direction 1 and kind 2
// give 0x01010200. Bit 24 keeps these keys apart from those of byteCountKey, where it is clear.
// Arguments outside 1..255 would spill into other fields, so they give 0, which add ignores.
uint32_t HttpTrafficStatistics::requestCountKey(uint32_t direction, uint32_t kind) {
  if (!verify(inByteRange(direction) && inByteRange(kind), "direction and kind in 1..255")) return 0;
  return (1u << 24) | (direction << 16) | (kind << 8);
}

// Direction, kind and measure fill one byte each from the top down: 1, 2 and 3 give 0x00010203.
uint32_t HttpTrafficStatistics::byteCountKey(uint32_t direction, uint32_t kind, uint32_t measure) {
  if (!verify(inByteRange(direction) && inByteRange(kind), "direction and kind in 1..255")) return 0;
  if (!check(inByteRange(measure), "statKey > 0 && statKey <= 0xff", kVerifyMessage)) return 0;
  return (direction << 16) | (kind << 8) | measure;
}

void HttpTrafficStatistics::add(uint32_t key, uint32_t amount) {
  // Key 0 marks a rejected key and an amount of 0 changes nothing; both return before the lock is
  // taken and create no counter.
  if (key == 0 || amount == 0) return;
  ScopedLock guard(m_lock);
  m_counters[key] += amount;
}

uint32_t HttpTrafficStatistics::get(uint32_t key) {
  ScopedLock guard(m_lock);
  auto found = m_counters.find(key);
  return found == m_counters.end() ? 0 : found->second;
}

// Counts one request along with its URL and header sizes. Body bytes are left to
// recordBodyProgress, since they become known only while the transfer runs.
void HttpTrafficStatistics::recordRequestTraffic(HttpRequestContext& context) {
  const uint32_t kind = kindOf(context);
  add(requestCountKey(Request, kind), 1);
  add(byteCountKey(Request, kind, UrlBytes), static_cast<uint32_t>(context.getUrl().toString().getLength()));
  add(byteCountKey(Request, kind, HeaderBytes), context.getRequestHeaders().getSize());
}

void HttpTrafficStatistics::recordResponseTraffic(HttpRequestContext& context) {
  add(byteCountKey(Response, kindOf(context), HeaderBytes), context.getResponse().m_headers.getSize());
}

// Both amounts are increases since the last call, not running totals; passing totals would count
// the same bytes again.
void HttpTrafficStatistics::recordBodyProgress(bool streaming, uint32_t sentBytes, uint32_t receivedBytes) {
  const uint32_t kind = streaming ? Streaming : Ordinary;
  add(byteCountKey(Response, kind, BodyBytes), receivedBytes);
  add(byteCountKey(Request, kind, BodyBytes), sentBytes);
}

// The content type is set even without an instances manager; the other headers need one. The build
// id is sent only in the automatic environment, with a fixed marker text in place of an empty one.
void addDefaultHeaders(HttpHeader& headers, Facade&) {
  headers.set("Content-Type", "application/json");
  InstancesManager* manager = InstancesManager::getInstance();
  if (manager == nullptr) return;
  headers.set("Qel-AppId", manager->getApplicationId());
  if (manager->getEnvironment() == Environment_Automatic) {
    const String buildId = manager->getApplicationBuildId();
    headers.set("qel-appbuildid", buildId.isEmpty() ? String("QS_SDK_EMPTY_APPBUILDID") : buildId);
  }
  const String locale = manager->getLocaleCode();
  if (!locale.isEmpty()) headers.set("Qel-localeCode", locale);
}

HttpClientImplJobManager::HttpClientImplJobManager() {
  for (uint32_t i = 0; i < kNumAsyncToRecycle; ++i) m_asyncs.emplace_back();
}

// Stored results that are no longer running, or were never used, are skipped.
HttpClientImplJobManager::~HttpClientImplJobManager() {
  ScopedLock guard(m_asyncsMutex);
  for (AsyncResultBase& result : m_asyncs) {
    if (!result.isRunning()) continue;
    logLine(LogLevel_Warning, LogCategory_Http, [&result](LogStream& s) {
      s << "qelservices::HttpClientImplJobManager::~HttpClientImplJobManager Canceling a http request in progress: "
        << result.getDescription().view();
    });
    result.cancel();
  }
}

void HttpClientImplJobManager::startJob(AsyncResultBase& result, const SmartPointer<Job>& job) {
  {
    ScopedLock guard(m_asyncsMutex);
    // Takes the first slot that isn't running and grows the list only when all are busy. The
    // stored result is what lets the destructor find and cancel the request.
    auto slot = m_asyncs.begin();
    while (slot != m_asyncs.end() && slot->isRunning()) ++slot;
    if (slot != m_asyncs.end())
      *slot = result;
    else
      m_asyncs.push_back(result);
  }
  result.startTask(job);
  ScopedLock guard(m_asyncsMutex);
  // Removes finished entries from the front until kNumAsyncToRecycle are left. Running ones are
  // stepped over, so the list may stay longer while many requests are active. Nothing is erased at
  // or below that size, which is what the check afterwards relies on.
  for (auto entry = m_asyncs.begin(); entry != m_asyncs.end() && m_asyncs.size() > kNumAsyncToRecycle;) {
    entry = entry->isRunning() ? std::next(entry) : m_asyncs.erase(entry);
  }
  check(m_asyncs.size() >= kNumAsyncToRecycle, "m_asyncs.size() >= m_numAsyncToRecycle", "Invalid size");
}

size_t HttpClientImplJobManager::getSlotCount() {
  ScopedLock guard(m_asyncsMutex);
  return m_asyncs.size();
}

HttpClientImpl::HttpClientImpl(const String& servicesHost)
    : m_trafficStatistics(new HttpTrafficStatistics),
      m_requestToken(new HttpRequestTokenCounter),
      m_servicesHost(servicesHost) {}

HttpResponseResult HttpClientImpl::sendRequest(const HttpRequest& request) {
  String description = toString(request.m_method);
  description += " at ";
  // The description reaches log lines: no password or ticket in it.
  description += redactUrl(request.m_url);
  HttpResponseResult result(description);
  SmartPointer<Job> job;
  // A host counts as a services host when it contains m_servicesHost. With an empty m_servicesHost
  // no request is put in sequence.
  if (!m_servicesHost.isEmpty() && request.m_url.m_host.find(m_servicesHost) >= 0) {
    // fetch_add returns the old value, so adding 1 makes the number match the updated counter.
    // Concurrent callers get different numbers.
    const uint32_t sequence = m_sequence.fetch_add(1, std::memory_order_acq_rel) + 1;
    job = SmartPointer<Job>(new JobHttpRequest(result, request, m_trafficStatistics, sequence, m_requestToken));
  } else {
    job = SmartPointer<Job>(new JobHttpRequest(result, request, m_trafficStatistics));
  }
  m_jobManager.startJob(result, job);
  return result;
}

}  // namespace qelservices
