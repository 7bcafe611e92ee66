#pragma once
// A step job that carries out one call and completes its asynchronous
// result, the handle the caller holds. A step may wait for a child result
// (another call): the sequence then polls the child every 50 ms from the
// scheduler's waiting map instead of blocking the worker, and moves on to
// the named next step once the child is final; that step reads the child's
// outcome.
#include <cstdint>

#include "qelservices/core/tasks/asyncresult.h"
#include "qelservices/core/tasks/stepsequencejob.h"

namespace qelservices {

// The part of every JobSequence<T> that does not depend on the value type.
class JobSequenceBase : public StepSequenceJob {
 public:
  static constexpr uint64_t kChildPollMs = 50;

  // Continues with next once child is final: at once when it already is,
  // else through the polling step "JobSequence::waitAsync", with the child
  // listed among the result's children while it is awaited.
  template <class J>
  void waitAsync(const AsyncResultBase& child, void (J::*next)(), const String& nextName) {
    waitAsyncFunction(child, static_cast<StepFunction>(next), nextName);
  }
  void waitAsyncFunction(const AsyncResultBase& child, StepFunction next, const String& nextName);

  // Cancels the children, then takes the job out of the scheduler, under
  // the scheduler's execution lock. A result that is still running then
  // ends cancelled, so the caller is not left waiting on a job that is gone.
  void cancel() override;
  void print() override;
  String getSequenceDump() const;

  // The handle on the caller's result that this sequence completes.
  AsyncResultBase& getAsyncResultBase() { return m_result; }

 protected:
  explicit JobSequenceBase(const AsyncResultBase& result);
  ~JobSequenceBase() override = default;

 private:
  void stepWaitAsync();

  AsyncResultBase m_result;
  // The child the polling step looks at (an empty result while none).
  AsyncResultBase m_awaited;
  Step m_pendingStep;
};

template <class T>
class JobSequence : public JobSequenceBase {
 public:
  explicit JobSequence(const AsyncResult<T>& result) : JobSequenceBase(result), m_asyncResult(result) {}

  // The caller's result with its value, which the steps fill.
  AsyncResult<T>& getAsyncResult() { return m_asyncResult; }

 protected:
  ~JobSequence() override = default;

 private:
  AsyncResult<T> m_asyncResult;
};

}  // namespace qelservices
