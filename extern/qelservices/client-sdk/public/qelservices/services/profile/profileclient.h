#pragma once
// The profile service of a facade, for A/B testing: the populations the
// player belongs to in the game's space. The last single-space answer is
// kept, so a new event session in the same space does not ask again until
// the session was deleted (force refresh).
#include <atomic>
#include <cstdint>
#include <memory>

#include "qelservices/core/tasks/jobmanager.h"
#include "qelservices/core/tasks/jobsequence.h"
#include "qelservices/services/configuration/configinfo.h"
#include "qelservices/services/http/httpclient.h"
#include "qelservices/services/profile/populationinfo.h"

namespace qelservices {

class Facade;

using PopulationCache = TextMap<PopulationList>;

inline constexpr int32_t kProfileErrorBase = 0x700;
inline constexpr int32_t kProfileErrorNoSpaceId = 0x702;

class ProfileClient : public RootObject {
 public:
  explicit ProfileClient(Facade& facade);
  ProfileClient(const ProfileClient&) = delete;
  ProfileClient& operator=(const ProfileClient&) = delete;

  Facade& getFacade() { return m_facade; }
  // Null until the first single-space answer. Read and written by the
  // population jobs only, on the scheduler's one worker.
  std::unique_ptr<PopulationCache>& getCache() { return m_cache; }
  // Set when the session is deleted; the next population request empties
  // the cache and asks again.
  void setForceRefresh(bool force) { m_forceRefresh.store(force, std::memory_order_release); }
  // The flag, cleared.
  bool takeForceRefresh() { return m_forceRefresh.exchange(false, std::memory_order_acq_rel); }

 private:
  Facade& m_facade;
  JobManager m_jobManager{2};
  JobManager m_singleJobManager{1};
  std::unique_ptr<PopulationCache> m_cache;
  std::atomic<bool> m_forceRefresh{false};
};

// Asks the populations of the first valid space id of the list (the
// others are passed over) and gives them as the result's value.
class JobRequestAbtesting : public JobSequence<PopulationList> {
 public:
  JobRequestAbtesting(const AsyncResult<PopulationList>& result, Facade& facade, const StringList& spaceIds,
                      ProfileClient& profileClient, bool forceRefresh);
  ~JobRequestAbtesting() override;

  // The job that holds the process-wide populations slot, or null.
  static const JobRequestAbtesting* getLockHolder();

 private:
  void checkSpaceIds();
  void requestPopulations();
  void reportOutcome();
  bool cacheCanAnswer() const;
  void releaseLock();

  Facade& m_facade;
  StringList m_spaceIds;
  StringList m_validSpaceIds;
  ProfileClient& m_profileClient;
  bool m_forceRefresh;
  HttpResponseResult m_call;
  bool m_usedCache = false;
};

}  // namespace qelservices
