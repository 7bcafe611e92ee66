/*
 * Fetches the populations of one space for the profile client, from its cache or over HTTP. The
 * job is a chain of steps: it checks the space ids, takes a process-wide lock, then picks the
 * cached list or sends a GET, and finally fills the result. The lock is held while the cache is
 * read, cleared or replaced, so two of these jobs do not work on it at once. Some exits complete
 * the job with the lock still held, and the destructor then gives it back.
 */
#include <atomic>

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/types/guid.h"
#include "qelservices/services/authentication/authenticationclient.h"
#include "qelservices/services/configuration/configurationhelper.h"
#include "qelservices/services/http/httprequestlog.h"
#include "qelservices/services/profile/profileclient.h"

namespace qelservices {

namespace {

// Also the polling interval for the lock. The message in requestPopulations spells out 10 ms and
// has to follow a change here.
constexpr uint64_t kAbtestingStepDelayMs = 10;
constexpr const char* kPopulationsSwitchedOff =
    "Populations feature/service shut down by feature switch. Skipping the request.";
constexpr const char* kNotAuthenticated = "Player is not authenticated.";
constexpr const char* kInvalidBody = "Request populations mapping failed. Invalid JSON in response's body.";

// The population request in progress, one at a time in the process.
std::atomic<const JobRequestAbtesting*> g_populationsLock{nullptr};

}  // namespace

ProfileClient::ProfileClient(Facade& facade) : m_facade(facade) {}

JobRequestAbtesting::JobRequestAbtesting(const AsyncResult<PopulationList>& result, Facade& facade,
                                         const StringList& spaceIds, ProfileClient& profileClient, bool forceRefresh)
    : JobSequence<PopulationList>(result),
      m_facade(facade),
      m_spaceIds(spaceIds),
      m_profileClient(profileClient),
      m_forceRefresh(forceRefresh) {
  setStepAfter(kAbtestingStepDelayMs, &JobRequestAbtesting::checkSpaceIds, "JobRequestAbtesting::checkSpaceIds");
}

// Gives back the lock when an exit left it held, such as the cache path or a missing session. The
// exchange succeeds only if this job is the holder, so a job that is still waiting, or has already
// released, leaves another job's lock alone.
JobRequestAbtesting::~JobRequestAbtesting() {
  const JobRequestAbtesting* self = this;
  g_populationsLock.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

// A snapshot: the holder may release the lock or be destroyed right after the load, so use the
// pointer for comparison, not for access.
const JobRequestAbtesting* JobRequestAbtesting::getLockHolder() {
  return g_populationsLock.load(std::memory_order_acquire);
}

// Precondition: this job holds the lock. A second call, or one before requestPopulations took it,
// fails the check.
void JobRequestAbtesting::releaseLock() {
  const JobRequestAbtesting* self = this;
  check(g_populationsLock.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel),
        "s_populationsLock == this", "Unexpected logic state");
}

void JobRequestAbtesting::checkSpaceIds() {
  if (m_spaceIds.empty()) {
    const char* message = "There should be at least one spaceId on which populations shall be retrieved";
    logText(LogLevel_Error, LogCategory_News, message);
    complete(kProfileErrorNoSpaceId, message);
    return;
  }
  // Each invalid id gets a warning, but only the first valid one is kept: {bad, A, B} leaves {A}
  // in m_validSpaceIds.
  for (const String& id : m_spaceIds) {
    if (!Guid::isValid(id, false)) {
      logLine(LogLevel_Warning, LogCategory_News, [&](LogStream& s) {
        s << "The spaceId '" << id << "' is invalid. No populations are retrieved from this spaceId.";
      });
    } else if (m_validSpaceIds.empty()) {
      m_validSpaceIds.push_back(id);
    }
  }
  if (m_validSpaceIds.empty()) {
    const char* message = "No valid SpaceId. No populations are retrieved";
    logText(LogLevel_Error, LogCategory_News, message);
    complete(kProfileErrorNoSpaceId, message);
    return;
  }
  setStepAfter(kAbtestingStepDelayMs, &JobRequestAbtesting::requestPopulations,
               "JobRequestAbtesting::requestPopulations");
}

// The pointer is tested first because the cache may not exist. Only the presence of the key
// counts, so a stored empty list is an answer too.
bool JobRequestAbtesting::cacheCanAnswer() const {
  const std::unique_ptr<PopulationCache>& cache = m_profileClient.getCache();
  return !m_forceRefresh && cache && !cache->empty() && m_validSpaceIds.size() == 1 &&
         cache->count(m_validSpaceIds.front()) != 0;
}

void JobRequestAbtesting::requestPopulations() {
  const JobRequestAbtesting* none = nullptr;
  // On failure the exchange writes the current holder into none, so none != this tells another
  // job's lock from one already owned. While another job holds it, this step is queued again
  // instead of blocking.
  if (!g_populationsLock.compare_exchange_strong(none, this, std::memory_order_acq_rel) && none != this) {
    logText(LogLevel_Debug, LogCategory_Profile, "Another populations request is in progress: trying again in 10 ms.");
    setStepAfter(kAbtestingStepDelayMs, &JobRequestAbtesting::requestPopulations,
                 "JobRequestAbtesting::requestPopulations");
    return;
  }
  std::unique_ptr<PopulationCache>& cache = m_profileClient.getCache();
  // Waits until the lock is held, so that entries stored by the previous holder are dropped as
  // well. The flag can then be reset, because the emptied cache already sends this job to the
  // server.
  if (m_forceRefresh && cache) cache->clear();
  m_forceRefresh = false;
  ConfigurationStore* store = m_facade.getConfigurationStore();
  // A store that is missing or not ready does not stop the request.
  if (store && store->isReady() && !store->getFeatureSwitches().isEnabled(FeatureSwitch_Populations)) {
    logText(LogLevel_Warning, LogCategory_Profile, kPopulationsSwitchedOff);
    complete(2, kPopulationsSwitchedOff);
    return;
  }
  AuthenticationClient* authentication = m_facade.getAuthenticationClient();
  if (authentication == nullptr || !authentication->hasValidSession()) {
    logText(LogLevel_Error, LogCategory_Profile, kNotAuthenticated);
    complete(0x102, kNotAuthenticated);
    return;
  }
  if (cacheCanAnswer()) {
    // The lock is kept on purpose of the next step: no other job of this kind can replace the
    // entry before reportOutcome reads it with at().
    m_usedCache = true;
    setStepAfter(kAbtestingStepDelayMs, &JobRequestAbtesting::reportOutcome, "JobRequestAbtesting::reportOutcome");
    return;
  }
  String ids;
  for (const String& id : m_validSpaceIds) ids += (ids.isEmpty() ? String() : String(",")) + id;
  HttpRequest request;
  request.m_method = HttpMethod::GET;
  request.m_url = URLInfo(m_facade.getResourceUrl("populations", 1) + "?spaceIds=" + ids);
  request.m_headers = m_facade.buildRequestHeaders();
  logRequest(request, LogCategory_Profile, "JobRequestAbtesting");
  HttpClient* http = m_facade.getHttpClient();
  if (http == nullptr) {
    releaseLock();
    complete(kProfileErrorBase, "No HTTP client.");
    return;
  }
  m_call = http->sendRequest(request);
  waitAsyncRest(m_call, &JobRequestAbtesting::reportOutcome, "JobRequestAbtesting::reportOutcome",
                describeRequest(request),
                std::make_unique<RestErrorHandler>(kProfileErrorBase, LogLevel_Error, LogCategory_Profile));
}

void JobRequestAbtesting::reportOutcome() {
  std::unique_ptr<PopulationCache>& cache = m_profileClient.getCache();
  if (m_usedCache) {
    *getAsyncResult().getValue() = cache->at(m_validSpaceIds.front());
    complete(0, "OK");
    return;
  }
  // A missing response becomes an empty text, which does not parse and so ends in error 7 below.
  const String body = m_call.getValue() ? m_call.getValue()->getBodyText() : String();
  const Json document(body);
  if (document.getType() != JsonType_Object) {
    logLine(LogLevel_Error, LogCategory_Profile, [&](LogStream& s) { s << kInvalidBody << ": " << body; });
    releaseLock();
    complete(7, kInvalidBody);
    return;
  }
  const auto members = document.getItems();
  // Both cases only warn. The lookup below does not depend on position, and an object without
  // populations still succeeds with an empty list.
  if (members.empty()) {
    logLine(LogLevel_Warning, LogCategory_Profile, [&](LogStream& s) { s << "Population configuration is missing? " << body; });
  } else if (!(members.front().getKeyName() == "populations")) {
    logLine(LogLevel_Warning, LogCategory_Profile, [&](LogStream& s) { s << "Population configuration wrong: " << body; });
  }
  logLine(LogLevel_Debug, LogCategory_Profile, [&](LogStream& s) { s << document; });
  PopulationList populations;
  const Json list = document["populations"];
  // Anything but an array yields an empty vector, so the members of an object are not taken for
  // populations.
  for (const Json& element : list.getType() == JsonType_Array ? list.getItems() : decltype(list.getItems())()) {
    PopulationInfo population;
    if (population.read(element)) {
      populations.push_back(population);
    } else {
      logLine(LogLevel_Warning, LogCategory_Profile,
              [&](LogStream& s) { s << "Unexpected JSON format. Ignoring mapping: " << element; });
    }
  }
  // With a single requested id, that id is also the valid one, so the key matches the lookup in
  // cacheCanAnswer. The map is replaced whole: after requests for A and then B, only B is cached.
  if (m_spaceIds.size() == 1) {
    auto fresh = std::make_unique<PopulationCache>();
    (*fresh)[m_spaceIds.front()] = populations;
    cache = std::move(fresh);
  }
  // Released after the cache is stored, so a waiting job for the same id that does not force a
  // refresh can use the entry.
  releaseLock();
  *getAsyncResult().getValue() = populations;
  complete(0, "OK");
}

}  // namespace qelservices
