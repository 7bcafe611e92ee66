/*
 * Implements the shared state of one asynchronous call. Copied handles point at the same counted
 * Internal, so completing or cancelling through one is seen through the others. A call normally
 * goes from Available to CallInProgress in registerCallContext or startTask, may switch to and
 * from CallIsDelayed, and ends in success, failure or cancellation through completeLocked. The
 * state is atomic and can be read without a lock; the other changing fields are guarded by the
 * mutex. Jobs are queued and cancelled after that mutex is released.
 */
#include "qelservices/core/tasks/asyncresult.h"

#include <algorithm>
#include <atomic>

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/helpers/liveclient.h"
#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/tasks/job.h"
#include "qelservices/core/tasks/scheduler.h"

namespace qelservices {

namespace {
// Raised before use: the first call gets 1.
std::atomic<uint32_t> g_callIdCounter{0};

// Available is neither final nor running, so a call that has not started gives false for both
// isComplete and isRunning.
bool isFinalState(int32_t state) {
  return state == AsyncResultBase::CallSuccess || state == AsyncResultBase::CallFailure ||
         state == AsyncResultBase::CallCancelled;
}
}  // namespace

class AsyncResultBase::Internal : public RefCountedObject {
 public:
  explicit Internal(const String& description)
      : m_description(description), m_error(-1, "N/A", String(), -1), m_mutex("AsyncResultBase::Internal::m_mutex", 32) {}

  State getState() const { return static_cast<State>(m_state.load(std::memory_order_acquire)); }
  void setState(State state) { m_state.store(state, std::memory_order_release); }

  // Makes the state final with the error; the job reference is handed to
  // the caller, which drops it once the mutex is released.
  SmartPointer<Job> completeLocked(const ErrorDetails& error) {
    const State state = getState();
    // A call may complete without having started, as when startAsyncJob finds no free slot. It
    // must then have neither a job nor a call id.
    if (state == Available) {
      logText(LogLevel_Debug, LogCategory_Async, "Transition from available to final state");
      check(m_job == nullptr, "m_job == NULL", "Job with Available state not allowed");
      check(m_callId == INVALID_CALLID, "m_callId == AsyncResultBase_BF::INVALID_CALLID",
            "Call Id valid while state is Available");
    } else if (isFinalState(state)) {
      checkFailed("!isComplete()", String("setToComplete: Call is already in final state: ") + getStateName(state),
                  std::source_location::current());
    }
    if (state != Available && m_callId == INVALID_CALLID) {
      check(false, "m_callId != AsyncResultBase_BF::INVALID_CALLID", "Call Id invalid while state is not Available");
    }
    m_callId = INVALID_CALLID;
    // The code also picks the final state below: 0 gives CallSuccess, kCanceledErrorCode gives
    // CallCancelled and other codes give CallFailure.
    m_error = error;
    m_retryCount = 0;
    SmartPointer<Job> job = m_job;
    m_job.reset();
    // Last: a poller that sees the final state sees everything above.
    setState(error.m_code == 0 ? CallSuccess : error.m_code == kCanceledErrorCode ? CallCancelled : CallFailure);
    return job;
  }

  String m_description;
  std::atomic<int32_t> m_state{Available};
  uint32_t m_callId = INVALID_CALLID;
  // A sequence job holds a handle to its result, and this points back at the job, so the two keep
  // each other alive until completeLocked clears it.
  SmartPointer<Job> m_job;
  // Until the call completes, getError returns this initial error with code -1 and the text "N/A".
  ErrorDetails m_error;
  uint32_t m_retryCount = 0;
  CriticalSection m_mutex;
  Children m_children;

 protected:
  // A call still running when its last handle goes counts as cancelled.
  ~Internal() override {
    if (liveclient::isInitialized()) {
      ScopedLock guard(m_mutex);
      const State state = getState();
      if (state == CallInProgress || state == CallIsDelayed) {
        m_callId = INVALID_CALLID;
        setState(CallCancelled);
      }
    }
    m_job.reset();
    m_children.clear();
  }
};

AsyncResultBase::AsyncResultBase(const String& description) : m_pImpl(new Internal(description)) {}
AsyncResultBase::AsyncResultBase(const AsyncResultBase& other) = default;
AsyncResultBase& AsyncResultBase::operator=(const AsyncResultBase& other) = default;
AsyncResultBase::~AsyncResultBase() = default;

const char* AsyncResultBase::getStateName(int32_t state) {
  switch (state) {
    case Available:
      return "Available";
    case CallInProgress:
      return "CallInProgress";
    case CallIsDelayed:
      return "CallIsDelayed";
    case CallSuccess:
      return "CallSuccess";
    case CallFailure:
      return "CallFailure";
    case CallCancelled:
      return "CallCancelled";
    default:
      check(false, "false", "Invalid AsyncResultBase state");
      return "InvalidState";
  }
}

// A handle without shared state reads as Available.
AsyncResultBase::State AsyncResultBase::getState() const { return m_pImpl ? m_pImpl->getState() : Available; }

bool AsyncResultBase::isRunning() const {
  const State state = getState();
  return state == CallInProgress || state == CallIsDelayed;
}

bool AsyncResultBase::isComplete() const { return isFinalState(getState()); }

bool AsyncResultBase::isDelayed() const {
  if (getState() == CallIsDelayed) return true;
  // Works on a copy of the list, so no parent mutex is held while the children, and their children
  // in turn, are asked.
  const Children children = getChildren();
  return std::any_of(children.begin(), children.end(), [](const AsyncResultBase& c) { return c.isDelayed(); });
}

ErrorDetails AsyncResultBase::getError() const {
  if (!m_pImpl) return ErrorDetails(-1, "N/A");
  ScopedLock guard(m_pImpl->m_mutex);
  return m_pImpl->m_error;
}

uint32_t AsyncResultBase::getCallId() const { return m_pImpl ? lockedRead(m_pImpl->m_mutex, m_pImpl->m_callId) : 0; }

String AsyncResultBase::getDescription() const {
  return m_pImpl ? lockedRead(m_pImpl->m_mutex, m_pImpl->m_description) : String();
}

SmartPointer<Job> AsyncResultBase::getJob() const {
  return m_pImpl ? lockedRead(m_pImpl->m_mutex, m_pImpl->m_job) : SmartPointer<Job>();
}

uint32_t AsyncResultBase::getRetryCount() const {
  if (!m_pImpl) return 0;
  uint32_t highest = lockedRead(m_pImpl->m_mutex, m_pImpl->m_retryCount);
  // Reports the worst case in the whole tree: with an own count of 1 and children at 0 and 3 the
  // result is 3.
  for (const AsyncResultBase& child : getChildren()) highest = std::max(highest, child.getRetryCount());
  return highest;
}

void AsyncResultBase::setRetryCount(uint32_t count) {
  if (!m_pImpl) return;
  ScopedLock guard(m_pImpl->m_mutex);
  // The count should not fall while a call runs, and a lower value is reported as a failed check.
  // completeLocked is what sets it back to 0.
  if (count < m_pImpl->m_retryCount) {
    checkFailed("value >= m_pImpl->m_retryCount", String::format("Invalid retry count value : %u", count),
                std::source_location::current());
  }
  m_pImpl->m_retryCount = count;
}

void AsyncResultBase::setDelayed(bool delayed) {
  if (!m_pImpl) return;
  ScopedLock guard(m_pImpl->m_mutex);
  // Test and change happen under the mutex that completion also takes, so a late call cannot turn
  // a finished result back into a running one.
  if (isRunning()) m_pImpl->setState(delayed ? CallIsDelayed : CallInProgress);
}

void AsyncResultBase::registerCallContext() {
  if (!m_pImpl) return;
  ScopedLock guard(m_pImpl->m_mutex);
  check(m_pImpl->m_callId == INVALID_CALLID, "m_pImpl->m_callId == AsyncResultBase_BF::INVALID_CALLID",
        "Can not register same callcontext more than once");
  check(getState() == Available, "m_pImpl->m_state == Internal::Available", "State is not available");
  // The atomic increase gives calls that start at the same time different ids; no other data
  // depends on the counter, so relaxed order is enough.
  m_pImpl->m_callId = g_callIdCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  m_pImpl->setState(CallInProgress);
}

void AsyncResultBase::startTask(const SmartPointer<Job>& job) {
  if (!check(job != nullptr, "job != NULL", "Unexpected state") || !m_pImpl) return;
  {
    ScopedLock guard(m_pImpl->m_mutex);
    // A second job would replace the first one's reference while it runs.
    if (!check(m_pImpl->m_job == nullptr, "m_pImpl->m_job == NULL",
               "Cannot call startTask more than once on an async result.")) {
      return;
    }
    // A call registered earlier through registerCallContext keeps its id and only gains a job
    // here. Otherwise it is registered now, which takes the mutex a second time on this thread.
    if (m_pImpl->m_callId != INVALID_CALLID) {
      logLine(LogLevel_Debug, LogCategory_Async,
              [&](LogStream& s) { s << "Call is already initialized." << toString().view(); });
    } else {
      registerCallContext();
    }
    m_pImpl->m_job = job;
  }
  // Outside the mutex: the scheduler's queue lock is never taken under it.
  if (!liveclient::isInitialized()) return;
  if (Scheduler* scheduler = liveclient::getScheduler()) scheduler->queueJob(job, false);
}

void AsyncResultBase::setToComplete(const ErrorDetails& error) {
  if (!m_pImpl) return;
  // Declared before the guard so that it is destroyed after it. Dropping the last reference can
  // destroy the job and the handles it holds, which should not happen under this mutex.
  SmartPointer<Job> released;
  ScopedLock guard(m_pImpl->m_mutex);
  // A step may still finish its work after the call was cancelled. Its late result is ignored
  // here, so the cancelled state and error stand.
  if (getState() == CallCancelled) {
    logLine(LogLevel_Debug, LogCategory_Async, [&](LogStream& s) {
      s << "In AsyncResultBase::setToComplete but call is already canceled: " << toString().view();
    });
    return;
  }
  released = m_pImpl->completeLocked(error);
  logLine(LogLevel_Debug, LogCategory_Async, [&](LogStream& s) { s << "Set to completed: " << toString().view(); });
}

// Completes the result first and then tells the job. JobSequenceBase::cancel therefore finds the
// state already CallCancelled and does not complete it again.
void AsyncResultBase::cancel() {
  if (!m_pImpl) return;
  SmartPointer<Job> job;
  {
    ScopedLock guard(m_pImpl->m_mutex);
    logLine(LogLevel_Debug, LogCategory_Async, [&](LogStream& s) { s << "Canceling " << toString().view(); });
    if (!(getState() == Available || isRunning())) {
      logLine(LogLevel_Debug, LogCategory_Async,
              [&](LogStream& s) { s << "Call is in final state " << toString().view(); });
      return;
    }
    const ErrorDetails canceled = canceledError();
    // Set ahead of completeLocked so that the log line for a missing job already shows the cancel
    // error.
    m_pImpl->m_error = canceled;
    if (!m_pImpl->m_job) {
      logLine(LogLevel_Debug, LogCategory_Async,
              [&](LogStream& s) { s << "No corresponding job for this async call." << toString().view(); });
    }
    job = m_pImpl->completeLocked(canceled);
  }
  // Must stay outside the mutex: a sequence job's cancel takes the scheduler's execution guard and
  // then locks this result. Calling it with the mutex held would take the two in the opposite
  // order and could deadlock.
  if (job) job->cancel();
}

void AsyncResultBase::addChild(const AsyncResultBase& child) {
  if (!m_pImpl) return;
  ScopedLock guard(m_pImpl->m_mutex);
  m_pImpl->m_children.push_back(child);
}

void AsyncResultBase::removeChild(const AsyncResultBase& child) {
  if (!m_pImpl) return;
  Children removed;
  ScopedLock guard(m_pImpl->m_mutex);
  Children& children = m_pImpl->m_children;
  for (auto it = children.begin(); it != children.end();) {
    if (it->sharesStateWith(child)) {
      // Dropped after the mutex: a child's last handle may free its state.
      removed.push_back(*it);
      it = children.erase(it);
    } else {
      ++it;
    }
  }
}

AsyncResultBase::Children AsyncResultBase::getChildren() const {
  if (!m_pImpl) return Children();
  ScopedLock guard(m_pImpl->m_mutex);
  // The copy is a snapshot. Callers can walk it without the mutex, and children added or removed
  // later do not show up in it.
  return m_pImpl->m_children;
}

uint32_t AsyncResultBase::getChildrenCount() const {
  if (!m_pImpl) return 0;
  ScopedLock guard(m_pImpl->m_mutex);
  return static_cast<uint32_t>(m_pImpl->m_children.size());
}

bool AsyncResultBase::sharesStateWith(const AsyncResultBase& other) const {
  // Compares identity, not content: two results with equal fields differ, while two handles
  // without shared state count as the same.
  return m_pImpl.get() == other.m_pImpl.get();
}

int32_t AsyncResultBase::getRefCount() const { return m_pImpl ? m_pImpl->getRefCount() : 0; }

String AsyncResultBase::errorToString(const ErrorDetails& error) {
  String text;
  if (!error.m_context.isEmpty()) {
    text = String::format("Error Details Filename: %s (Line #%d), ", error.m_context.getUtf8(), error.m_line);
  }
  // The cast prints negative codes as unsigned hex, so the initial error reads "Error Details: N/A
  // [0xffffffff]". The file name part is left out when the error has no context.
  return text + String::format("Error Details: %s [0x%x]", error.m_message.getUtf8(),
                               static_cast<uint32_t>(error.m_code));
}

String AsyncResultBase::toString() const {
  if (!m_pImpl) return String("Async Result: <none>");
  // The log lines in startTask, setToComplete and cancel call this with the mutex already held, so
  // it relies on the same thread being able to lock it again.
  ScopedLock guard(m_pImpl->m_mutex);
  String text = String::format("Async Result: '%s' (%s), ErrorCode(%s), RefCount(%d) CallId(%u) ",
                               m_pImpl->m_description.getUtf8(), getStateName(getState()),
                               errorToString(m_pImpl->m_error).getUtf8(), m_pImpl->getRefCount(), m_pImpl->m_callId);
  if (m_pImpl->m_job) text += String::format("Job(%s)", m_pImpl->m_job->getName().getUtf8());
  return text;
}

ErrorDetails AsyncResultBase::canceledError() {
  return ErrorDetails(kCanceledErrorCode, "AsyncResult is canceled", String(), -1);
}

// Returns the old counter value. After a call with 41, the next registered call gets id 42.
uint32_t AsyncResultBase::exchangeCallIdCounter(uint32_t value) { return g_callIdCounter.exchange(value); }

}  // namespace qelservices
