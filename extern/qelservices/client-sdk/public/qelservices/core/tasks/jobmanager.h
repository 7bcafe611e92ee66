#pragma once
// Limits how many calls of one kind a service client runs at the same time
// and cancels those still running when the client goes away. It holds the
// calls' results, not their jobs: a slot is busy while its result is
// CallInProgress or CallIsDelayed.
//
// Calls may be started from several threads (the game's and the
// scheduler's worker), so the slots are guarded by the manager's lock, and
// startAsyncJob holds it from taking the slot until the call is registered:
// a second caller cannot take a slot whose new call is not running yet.
#include <cstdint>
#include <vector>

#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/rootobject.h"
#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/tasks/asyncresult.h"

namespace qelservices {

class Job;

class JobManager : public RootObject {
 public:
  static constexpr int32_t kQueueFull = 8;

  // That many slots, each with a fresh Available result.
  explicit JobManager(uint16_t capacity);
  // Cancels the calls still running, one warning line each.
  ~JobManager();
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  // Gives the result the first slot that is not busy: 0, or 8 when every
  // slot is busy.
  int32_t queue(const AsyncResultBase& result);

  uint16_t getCapacity() const { return static_cast<uint16_t>(m_slots.size()); }

 private:
  friend void startAsyncJob(JobManager& manager, AsyncResultBase& result, const SmartPointer<Job>& job);

  CriticalSection m_lock;
  std::vector<AsyncResultBase, ContainerAllocator<AsyncResultBase>> m_slots;
};

// Starts a call that the manager limits: takes a slot and starts the job for
// the result, or completes the result as failed with the manager's code and
// "Couldn't queue a new job." without running the job.
void startAsyncJob(JobManager& manager, AsyncResultBase& result, const SmartPointer<Job>& job);

}  // namespace qelservices
