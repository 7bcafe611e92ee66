#pragma once
// Runs every job of the client on one worker thread, "Scheduler Thread #1",
// which calls dispatch(100, true) again and again. Jobs are queued from any
// thread and executed only inside dispatch, one at a time, under the
// execution lock. A job that has to wait is not blocked: it leaves the
// running state and goes back to the ready queue, or into the waiting map
// ordered by the steady millisecond at which it becomes ready.
//
// Lock order: the execution lock, then the queue lock.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>

#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/rootobject.h"
#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/tasks/job.h"
#include "qelservices/core/tasks/singlethreadcallpolicy.h"
#include "qelservices/core/tasks/threadconfig.h"

namespace qelservices {

class SchedulerEvent;
class SchedulerEventHandler;
class WorkerThreads;

class Scheduler : public RootObject {
 public:
  // A time slice of all ones: no deadline.
  static constexpr uint64_t kNoTimeLimit = ~uint64_t{0};
  static constexpr uint64_t kLongDelayThresholdMs = 1000;
  static constexpr uint64_t kWorkerTimeSliceMs = 100;
  static constexpr uint32_t kShutdownPollMs = 100;

  // Builds the queues and starts the worker thread with these settings.
  explicit Scheduler(const ThreadConfig& config = ThreadConfig());
  // Shuts down (every job cancelled and drained), stops the worker.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Hands a job over: an Initial or Ready job goes to the ready queue (its
  // head when front is set), a Waiting one into the waiting map; the worker
  // is woken. Refused by a check while shutting down (filed all the same).
  void queueJob(const SmartPointer<Job>& job, bool front = false);

  // The worker's unit of work: runs jobs until the time slice (ms) is used
  // up, sleeping on the wake event when waitForWork is set.
  void dispatch(uint64_t timeSliceMs, bool waitForWork);

  // Takes a job out of whichever collection holds it; the job running now
  // is not run again. Waits for the step that executes to end. True when
  // the scheduler held the job.
  bool cancelJob(const SmartPointer<Job>& job);
  // Calls cancel on every job not yet complete; the jobs stay where they
  // are and the next processing drops the complete ones.
  void cancelAllJobs();
  // Refuses new jobs, cancels every job and waits until all are gone,
  // logging one line per 100 ms of waiting.
  void shutdown();

  // Nothing queued, waiting, suspended or running.
  bool isEmpty();

  WorkerThreads* getWorkerThreads() const { return m_workerThreads; }

  // Takes the execution lock; a thread that does not hold it yet announces
  // itself, and the worker lets it in before its next pass, so a cancel or a
  // shut-down gets the lock right after the step that runs. A job
  // sequence's cancel holds it while it cancels its children and itself.
  class ExecutionGuard {
   public:
    explicit ExecutionGuard(Scheduler& scheduler);
    ~ExecutionGuard() { m_scheduler.m_executionLock.unlock(); }
    ExecutionGuard(const ExecutionGuard&) = delete;
    ExecutionGuard& operator=(const ExecutionGuard&) = delete;

   private:
    Scheduler& m_scheduler;
  };

 private:
  using JobList = std::list<SmartPointer<Job>, ContainerAllocator<SmartPointer<Job>>>;
  using WaitingMap = std::multimap<uint64_t, SmartPointer<Job>, std::less<uint64_t>,
                                   ContainerAllocator<std::pair<const uint64_t, SmartPointer<Job>>>>;

  void insertJob(const SmartPointer<Job>& job, bool front, const char* description);
  void processJobs(uint64_t deadline);
  SmartPointer<Job> popReadyJob();
  void processJob(const SmartPointer<Job>& job, uint64_t deadline);
  bool processWaitingJobs();
  bool waitForEvent(uint64_t maxMs);
  uint64_t remainingMs(uint64_t deadline) const;
  // Logs the drop and releases the scheduler's reference that holder has.
  void deleteJob(SmartPointer<Job>& holder, const char* description);
  // Whether the ready queue, the suspended list or the waiting map holds
  // the job.
  bool isFiled(const Job* job);
  void logProcessingState(const char* description, const Job& job);

  // The scheduler's reference on the job that runs now, and the flag that
  // cancelJob clears to keep it from being filed again.
  SmartPointer<Job> m_currentJob;
  bool m_busy = false;
  WorkerThreads* m_workerThreads = nullptr;
  SchedulerEventHandler* m_eventHandler = nullptr;
  SchedulerEvent* m_wakeEvent = nullptr;
  CriticalSection m_executionLock;
  std::atomic<int32_t> m_executionRequests{0};
  CriticalSection m_queueLock;
  JobList m_readyQueue;
  JobList m_suspendedList;
  WaitingMap m_waitingMap;
  SingleThreadCallPolicy m_dispatchPolicy;
  uint64_t m_lastDispatchEndNs = 0;
  bool m_hasDispatched = false;
  std::atomic<bool> m_shuttingDown{false};
};

}  // namespace qelservices
