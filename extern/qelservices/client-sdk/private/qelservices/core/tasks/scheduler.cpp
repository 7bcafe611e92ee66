/*
 * Runs jobs on one pool thread, which calls dispatch over and over; each dispatch takes ready jobs
 * one at a time, executes them and files them again or drops them by the state they end in. A
 * waiting job is keyed by the time it falls due and goes back to the ready queue then. Two locks
 * guard this: the execution lock is held while a job is processed, the queue lock while the
 * collections or the current job are touched. A thread that needs both takes the execution lock
 * first. Filing a job sets the wake event, which ends the dispatcher's sleep early.
 */
#include "qelservices/core/tasks/scheduler.h"

#include <algorithm>
#include <vector>

#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/tasks/schedulereventhandler.h"
#include "qelservices/core/tasks/workerthreads.h"
#include "win32/thread.h"

namespace qelservices {

namespace {

// The scheduler's pool: one thread that dispatches with a 100 ms slice and
// sleeps on the wake event between jobs.
class SchedulerWorkerThreads : public WorkerThreads {
 public:
  SchedulerWorkerThreads(Scheduler* owner, const ThreadConfig& config)
      : WorkerThreads("Scheduler Thread", config), m_owner(owner) {}
  ~SchedulerWorkerThreads() override {
    logText(LogLevel_Debug, LogCategory_Task, "Stopping the worker threads");
    // Stopping must happen in this destructor: once it ends, work() no longer resolves to the
    // override here, and a thread still calling it would have no dispatch to run.
    stop();
  }

 protected:
  // With waiting enabled the call lasts the whole slice even when there is no job, and then gives
  // control back to the pool.
  void work() override { m_owner->dispatch(Scheduler::kWorkerTimeSliceMs, true); }

 private:
  // Not owned. The scheduler deletes the pool in its own destructor, so the pointer outlives the
  // pool's thread.
  Scheduler* m_owner;
};

using JobSnapshot = std::vector<SmartPointer<Job>, ContainerAllocator<SmartPointer<Job>>>;

}  // namespace

Scheduler::Scheduler(const ThreadConfig& config)
    : m_eventHandler(new SchedulerEventHandler(1)),
      m_executionLock("Execution Lock"),
      m_queueLock("Queue Lock"),
      m_dispatchPolicy(1, 0),
      m_lastDispatchEndNs(getSteadyTimeNow()) {
  // The event has to exist before the pool starts, because the new thread may dispatch and sleep
  // on it at once.
  if (m_eventHandler) m_wakeEvent = m_eventHandler->createEvent(0, 0);
  m_workerThreads = new SchedulerWorkerThreads(this, config);
  if (m_workerThreads) m_workerThreads->start(1);
}

Scheduler::~Scheduler() {
  // The pool must still be running here: shutdown waits until the collections are empty, and it is
  // the worker that drains what the cancelling leaves behind.
  shutdown();
  // The worker uses the event and the collections, so it goes before them.
  delete m_workerThreads;
  m_workerThreads = nullptr;
  if (m_eventHandler && m_wakeEvent) m_eventHandler->releaseEvent(m_wakeEvent);
  m_waitingMap.clear();
  m_suspendedList.clear();
  m_readyQueue.clear();
  delete m_eventHandler;
}

// Announces the request while waiting for the lock, so that processJobs holds back before its next
// job. A canceller takes the count from 0 to 1, waits, and brings it back to 0 once it has the
// lock. A thread that already owns the lock does not wait and so announces nothing.
Scheduler::ExecutionGuard::ExecutionGuard(Scheduler& scheduler) : m_scheduler(scheduler) {
  const bool announce = scheduler.m_executionLock.getOwner() != ObjectThreadRoot::getCurrentThreadId();
  if (announce) scheduler.m_executionRequests.fetch_add(1, std::memory_order_acq_rel);
  scheduler.m_executionLock.lock();
  if (announce) scheduler.m_executionRequests.fetch_sub(1, std::memory_order_acq_rel);
}

void Scheduler::logProcessingState(const char* description, const Job& job) {
  logLine(LogLevel_Info, LogCategory_Scheduler, [&](LogStream& s) {
    s << "Processing State '" << description << "' for Job: " << job.getDump().view();
  });
}

// Needs only the queue lock, through insertJob, so a job can be queued while another one executes.
// Of two jobs queued to the front one after the other, the later one runs first.
void Scheduler::queueJob(const SmartPointer<Job>& job, bool front) {
  check(!m_shuttingDown.load(std::memory_order_acquire), "!m_shuttingDown",
        "No job shall be queued while uninitializing is started.");
  if (!check(job != nullptr, "job != NULL", "The job argument shall not be NULL")) return;
  insertJob(job, front, front ? "QUEUING (front)" : "QUEUING (back)");
}

// Files the job by its state. It may be entered with the queue lock already held, as
// processWaitingJobs does, so that lock has to stay recursive.
void Scheduler::insertJob(const SmartPointer<Job>& job, bool front, const char* description) {
  logProcessingState(description, *job);
  ScopedLock queueGuard(m_queueLock);
  switch (job->getState()) {
    // processJob executes nothing but Ready jobs, so a fresh job is made Ready as it is filed.
    case Job::Initial:
      job->setState(Job::Ready);
      [[fallthrough]];
    case Job::Ready:
      if (front)
        m_readyQueue.push_front(job);
      else
        m_readyQueue.push_back(job);
      break;
    case Job::Waiting:
      // The key is the due time, not the wait: a job filed at 5000 ms with a wait of 200 ms gets
      // key 5200.
      m_waitingMap.emplace(getSteadyTimeNowMs() + job->getWaitTimeMs(), job);
      break;
    default:
      check(false, "false", "Invalid Job State");
      break;
  }
  // Needed for waiting jobs too. A dispatcher sleeping until 5200 must wake for a job due at 5050
  // and work out a shorter sleep.
  if (m_wakeEvent) m_eventHandler->setEvent(m_wakeEvent);
}

// Gives up the holder's reference only; the job lives on while another reference, such as the
// local one in processJobs, still exists.
void Scheduler::deleteJob(SmartPointer<Job>& holder, const char* description) {
  logProcessingState(description, *holder);
  holder.reset();
}

// Deadline 0 stands for no deadline. One already passed gives 0 instead of wrapping: deadline 1100
// at time 1150 leaves 0 ms.
uint64_t Scheduler::remainingMs(uint64_t deadline) const {
  if (deadline == 0) return kNoTimeLimit;
  const uint64_t now = getSteadyTimeNowMs();
  return deadline > now ? deadline - now : 0;
}

// Without waitForWork this is a single processing pass. With it, passes and sleeps alternate until
// the slice is used up, or without end when there is no time limit. The policy object brackets the
// whole call, so entry from a second thread is reported.
void Scheduler::dispatch(uint64_t timeSliceMs, bool waitForWork) {
  ScopedCallPolicy policy(m_dispatchPolicy);
  const uint64_t startNs = getSteadyTimeNow();
  // The first call has no earlier dispatch to measure from, so the time since construction is not
  // reported as a delay.
  if (m_hasDispatched) {
    const uint64_t sinceLastMs = (startNs > m_lastDispatchEndNs ? startNs - m_lastDispatchEndNs : 0) / 1000000u;
    if (sinceLastMs > kLongDelayThresholdMs) {
      logLine(LogLevel_Warning, LogCategory_Scheduler, [&](LogStream& s) {
        s << "A long delay has been observed between two calls to Scheduler::dispatch (" << sinceLastMs << " ms)";
      });
    }
  }
  // Turned into an absolute time in milliseconds: a start at 5,000,000,000 ns with a slice of 100
  // ms gives 5100.
  const uint64_t deadline = timeSliceMs == kNoTimeLimit ? 0 : startNs / 1000000u + timeSliceMs;
  for (;;) {
    processJobs(deadline);
    if (!waitForWork) break;
    if (deadline != 0) {
      const uint64_t rest = remainingMs(deadline);
      if (rest == 0) break;
      waitForEvent(rest);
      // The sleep may have used up the slice. Another pass would still run a ready job, since
      // processJobs tests the deadline only after a job.
      if (remainingMs(deadline) == 0) break;
    } else {
      waitForEvent(kNoTimeLimit);
    }
  }
  m_lastDispatchEndNs = getSteadyTimeNow();
  m_hasDispatched = true;
}

// Handles one job per round and releases the execution lock between rounds, which is when a cancel
// can get in. The deadline is tested at the end of a round, so a ready job runs even if the time
// is already up, and a long job overruns it.
void Scheduler::processJobs(uint64_t deadline) {
  processWaitingJobs();
  for (;;) {
    bool last = false;
    // Another thread asking for the lock (a cancel, the shut-down) goes
    // first: the lock itself does not queue its takers.
    while (m_executionRequests.load(std::memory_order_acquire) > 0) win32::SwitchToThread();
    {
      ExecutionGuard executionGuard(*this);
      // The current-job reference: the job lives through its processing
      // even when it is cancelled from inside its own step.
      SmartPointer<Job> job = popReadyJob();
      if (job) {
        if (lockedRead(m_queueLock, m_busy)) processJob(job, deadline);
        ScopedLock queueGuard(m_queueLock);
        // Cleared only after the job has been filed or dropped, and together with the busy flag,
        // so isEmpty counts the job until its processing is over.
        m_currentJob.reset();
        m_busy = false;
      } else {
        // Nothing was ready. Another round is worth it only if a waiting or suspended job has just
        // been moved to the ready queue.
        last = !processWaitingJobs();
      }
    }
    if (deadline != 0 && remainingMs(deadline) == 0) last = true;
    if (last) break;
  }
}

// Moves the job from the queue to the current-job slot under one hold of the lock. Otherwise
// isEmpty could find it in neither place, and shutdown would return with a job still to run.
SmartPointer<Job> Scheduler::popReadyJob() {
  ScopedLock queueGuard(m_queueLock);
  if (m_readyQueue.empty()) {
    m_currentJob.reset();
    m_busy = false;
    return nullptr;
  }
  m_currentJob = m_readyQueue.front();
  m_readyQueue.pop_front();
  m_busy = check(m_currentJob != nullptr, "m_currentJob != NULL", "Ready queue job is corrupted");
  return m_currentJob;
}

// Executes the job and then files it by the state its execution left. cancelJob clears the busy
// flag when it takes out the current job, and that is how a cancel from inside the step shows
// here.
void Scheduler::processJob(const SmartPointer<Job>& job, uint64_t deadline) {
  if (job->getState() == Job::Ready) {
    job->setState(Job::Running);
    job->setDeadline(deadline);
    job->execute();
    // Cancelled from inside its own step: already dropped, never filed again.
    if (!lockedRead(m_queueLock, m_busy)) return;
    // Still Running means that the execution asked for no further turn, so the job is done.
    if (job->getState() == Job::Running) job->setState(Job::Complete);
    job->incrementExecutionCount();
  }
  SmartPointer<Job> held = lockedRead(m_queueLock, m_currentJob);
  switch (job->getState()) {
    case Job::Complete:
      deleteJob(held, "PROCESSING & DELETING");
      break;
    // Going to the back gives the other ready jobs their turn first.
    case Job::Ready:
      insertJob(job, false, "COMPLETING & QUEUING (back/NOT COMPLETE)");
      break;
    case Job::Waiting:
      insertJob(job, false, "PROCESSING & QUEUING (back/NOT COMPLETE)");
      break;
    default:
      check(false, "job.getState() == Job::Waiting || job.getState() == Job::Ready", "Job is in invalid state");
      insertJob(job, false, "PROCESSING & QUEUING (back/NOT COMPLETE)");
      break;
  }
}

// Moves due jobs to the ready queue and drops completed ones; the result is true only if a job
// became ready. The map is walked from the earliest key, so the first job that is neither due nor
// complete ends the walk: at 5100, key 5000 is moved and key 5200 stops it.
bool Scheduler::processWaitingJobs() {
  ExecutionGuard executionGuard(*this);
  ScopedLock queueGuard(m_queueLock);
  const uint64_t now = getSteadyTimeNowMs();
  bool queued = false;
  for (auto it = m_waitingMap.begin(); it != m_waitingMap.end();) {
    if (it->second->getState() != Job::Complete && it->first > now) break;
    // The copy keeps the job alive once its entry is erased.
    SmartPointer<Job> job = it->second;
    it = m_waitingMap.erase(it);
    if (job->getState() == Job::Waiting) {
      job->setState(Job::Ready);
      insertJob(job, false, "QUEUING (back/NEWLY-WAITING)");
      queued = true;
    } else {
      check(job->getState() == Job::Complete, "job->getState() == Job::Complete", "Job should be completed but it is not");
      deleteJob(job, "DELETING NEWLY-WAITING");
    }
  }
  for (auto it = m_suspendedList.begin(); it != m_suspendedList.end();) {
    SmartPointer<Job> job = *it;
    if (job->getState() == Job::Ready) {
      it = m_suspendedList.erase(it);
      insertJob(job, false, "QUEUING (back/NEWLY-SUSPENDED)");
      queued = true;
    } else if (job->getState() == Job::Complete) {
      it = m_suspendedList.erase(it);
      deleteJob(job, "DELETING NEWLY-SUSPENDED");
    } else {
      check(false, "false", "Invalid Job state");
      ++it;
    }
  }
  return queued;
}

// Sleeps until the wake event, the limit or the earliest due time: with a limit of 100 ms and a
// job due in 30 ms it sleeps 30. The queue lock is released before the wait, or no thread could
// file a job meanwhile. An event set in between is not lost, as it stays signalled until a wait
// takes it.
bool Scheduler::waitForEvent(uint64_t maxMs) {
  uint64_t limit = maxMs;
  {
    ScopedLock queueGuard(m_queueLock);
    if (!m_waitingMap.empty()) {
      const uint64_t untilEarliest = remainingMs(m_waitingMap.begin()->first);
      if (untilEarliest < limit) limit = untilEarliest;
    }
  }
  if (!m_eventHandler) return false;
  SchedulerEvent* event = nullptr;
  // The limit is on the steady clock; a test's clock may run apart from
  // real time.
  return m_eventHandler->waitForEvents(realWaitMs(limit), &event);
}

// The execution lock makes a cancel from another thread wait until the job in progress is
// processed. From inside a step the thread already owns it and passes straight through. The result
// is false if the scheduler does not hold the job.
bool Scheduler::cancelJob(const SmartPointer<Job>& job) {
  ExecutionGuard executionGuard(*this);
  ScopedLock queueGuard(m_queueLock);
  Job* target = job.get();
  SmartPointer<Job> held;
  for (auto it = m_waitingMap.begin(); it != m_waitingMap.end() && !held; ++it) {
    if (it->second.get() != target) continue;
    held = it->second;
    m_waitingMap.erase(it);
    // The dispatcher's sleep may have been set by the entry just removed, so it has to work out
    // its limit again.
    if (m_wakeEvent) m_eventHandler->setEvent(m_wakeEvent);
    break;
  }
  for (JobList* list : {&m_readyQueue, &m_suspendedList}) {
    for (auto it = list->begin(); it != list->end() && !held; ++it) {
      if (it->get() != target) continue;
      held = *it;
      list->erase(it);
      break;
    }
  }
  // Met when a job cancels itself from its own step: it has left the queue and is held only as the
  // current job. The cleared flag tells processJob not to file it again.
  if (!held && m_busy && m_currentJob.get() == target) {
    held = m_currentJob;
    m_currentJob.reset();
    m_busy = false;
  }
  if (!held) return false;
  deleteJob(held, "DELETING CANCEL EXTERN");
  return true;
}

void Scheduler::cancelAllJobs() {
  ExecutionGuard executionGuard(*this);
  ScopedLock queueGuard(m_queueLock);
  // A job's cancel may take itself or others out through cancelJob: walk
  // copies, so the collections may change under the walk, and pass over the
  // jobs taken out meanwhile (the scheduler no longer holds them).
  JobSnapshot jobs(m_readyQueue.begin(), m_readyQueue.end());
  jobs.insert(jobs.end(), m_suspendedList.begin(), m_suspendedList.end());
  for (const auto& entry : m_waitingMap) jobs.push_back(entry.second);
  for (const SmartPointer<Job>& job : jobs) {
    if (job->getState() == Job::Complete || !isFiled(job.get())) continue;
    logProcessingState("CANCELLING (ALL)", *job);
    job->cancel();
  }
}

// Looks at the three collections but not at the current job.
bool Scheduler::isFiled(const Job* job) {
  ScopedLock queueGuard(m_queueLock);
  const auto same = [job](const SmartPointer<Job>& filed) { return filed.get() == job; };
  for (const auto& entry : m_waitingMap)
    if (same(entry.second)) return true;
  return std::any_of(m_readyQueue.begin(), m_readyQueue.end(), same) ||
         std::any_of(m_suspendedList.begin(), m_suspendedList.end(), same);
}

void Scheduler::shutdown() {
  uint64_t startNs = 0;
  {
    // With both locks held, no other thread can process or file a job between setting the flag and
    // cancelling.
    ExecutionGuard executionGuard(*this);
    ScopedLock queueGuard(m_queueLock);
    m_shuttingDown.store(true, std::memory_order_release);
    startNs = getSteadyTimeNow();
    cancelAllJobs();
  }
  for (;;) {
    {
      // The queue lock is recursive: the emptiness test and the line see
      // the same collections.
      ScopedLock queueGuard(m_queueLock);
      if (isEmpty()) break;
      logLine(LogLevel_Debug, LogCategory_Scheduler, [&](LogStream& s) {
        s << "Scheduler shutdown waiting for queues to empty (" << m_waitingMap.size() << "/"
          << m_suspendedList.size() << "/" << m_readyQueue.size() << "/" << m_busy << ")";
      });
    }
    // Sleeps with neither lock held by this function, so that the worker can go on emptying the
    // collections.
    sleepMs(kShutdownPollMs);
  }
  const uint64_t endNs = getSteadyTimeNow();
  logLine(LogLevel_Debug, LogCategory_Scheduler, [&](LogStream& s) {
    s << "Scheduler shutdown canceled all jobs in " << (endNs > startNs ? endNs - startNs : 0) / 1000u << " us.";
  });
}

// A job that has been popped but is still being processed counts as well, through the current-job
// slot and the busy flag.
bool Scheduler::isEmpty() {
  ScopedLock queueGuard(m_queueLock);
  return m_waitingMap.empty() && m_suspendedList.empty() && m_readyQueue.empty() && !m_currentJob && !m_busy;
}

}  // namespace qelservices
