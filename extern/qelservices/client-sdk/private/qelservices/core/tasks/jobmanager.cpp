/*
 * Limits how many asynchronous calls run in parallel by giving each a slot in a fixed-size list.
 * startAsyncJob reserves a slot and starts the call, or completes the result with an error when
 * the list is full.
 */
#include "qelservices/core/tasks/jobmanager.h"

#include "qelservices/core/log/log.h"
#include "qelservices/core/tasks/job.h"

namespace qelservices {

JobManager::JobManager(uint16_t capacity) : m_lock("JobManager"), m_slots(capacity) {}

JobManager::~JobManager() {
  decltype(m_slots) running;
  {
    ScopedLock guard(m_lock);
    for (const AsyncResultBase& slot : m_slots)
      if (slot.isRunning()) running.push_back(slot);
  }
  // Outside the lock: a cancel waits for the scheduler's step that runs,
  // and that step may be starting a call on this manager.
  for (AsyncResultBase& result : running) {
    logLine(LogLevel_Warning, LogCategory_Job, [&](LogStream& s) {
      s << "qelservices::JobManager::~JobManager Canceling a job in progress: " << result.toString().view();
    });
    result.cancel();
  }
}

int32_t JobManager::queue(const AsyncResultBase& result) {
  ScopedLock guard(m_lock);
  for (AsyncResultBase& slot : m_slots) {
    // A slot is free as soon as its call is not running, so finished calls need no clean-up and
    // are simply overwritten.
    if (slot.isRunning()) continue;
    slot = result;
    return 0;
  }
  logLine(LogLevel_Error, LogCategory_Job, [&](LogStream& s) {
    s << "qelservices::JobManager::queue Starting a new async call not allowed. The maximum number of jobs "
         "processing in parallel has been reached. Max capacity: "
      << m_slots.size();
  });
  return kQueueFull;
}

void startAsyncJob(JobManager& manager, AsyncResultBase& result, const SmartPointer<Job>& job) {
  // Held over both steps because queue only stores the handle, and the slot counts as taken once
  // startTask makes the call run. Without it, two threads could pick the same slot.
  ScopedLock guard(manager.m_lock);
  const int32_t code = manager.queue(result);
  if (code == 0) {
    result.startTask(job);
    return;
  }
  result.setToComplete(ErrorDetails::at(code, "Couldn't queue a new job."));
}

}  // namespace qelservices
