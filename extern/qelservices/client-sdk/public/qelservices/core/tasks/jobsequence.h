#pragma once
// A step job that carries out one call and completes its asynchronous
// result, the handle the caller holds. A step may wait for a child result
// (another call): the sequence then polls the child every 50 ms from the
// scheduler's waiting map instead of blocking the worker, and moves on to
// the named next step once the child is final; that step reads the child's
// outcome. A step may also wait for an HTTP call: only an answer with a
// status from 200 to 299 reaches the next step; a failed transfer or a
// REST error answer completes the sequence with its error.
#include <cstdint>
#include <memory>

#include "qelservices/core/errors/resterrorhandler.h"
#include "qelservices/core/http/httpresponse.h"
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
  // As waitAsync for a child that runs; a child that does not (final, or
  // never started) lets next run at once.
  template <class J>
  void waitAsyncIfRunning(const AsyncResultBase& child, void (J::*next)(), const String& nextName) {
    if (child.isRunning())
      waitAsyncFunction(child, static_cast<StepFunction>(next), nextName);
    else
      setStepFunction(static_cast<StepFunction>(next), nextName);
  }

  // Continues with next once the HTTP call has been answered with a status
  // from 200 to 299. A transfer that failed or was cancelled goes to onError
  // and completes the sequence with the call's error; any other status is
  // turned into an error by the handler, goes to onRestError and completes
  // the sequence with that error unless the hook clears the record's
  // fail-job flag, in which case next runs and reads the answer itself.
  // The handler replaces the previous one; the request text (the redacted
  // request dump) goes into the handler's failure report. While the call
  // runs, the polling step "JobSequence::waitAsyncRest" looks at it every
  // 50 ms.
  template <class J>
  void waitAsyncRest(const AsyncResult<HttpResponse>& child, void (J::*next)(), const String& nextName,
                     const String& requestText, std::unique_ptr<RestErrorHandler> handler) {
    waitAsyncRestFunction(child, static_cast<StepFunction>(next), nextName, requestText, std::move(handler));
  }
  void waitAsyncRestFunction(const AsyncResult<HttpResponse>& child, StepFunction next, const String& nextName,
                             const String& requestText, std::unique_ptr<RestErrorHandler> handler);

  // Cancels the children, then takes the job out of the scheduler, under
  // the scheduler's execution lock. A result that is still running then
  // ends cancelled, so the caller is not left waiting on a job that is gone.
  void cancel() override;
  void print() override;
  String getSequenceDump() const;

  // The handle on the caller's result that this sequence completes.
  AsyncResultBase& getAsyncResultBase() { return m_result; }

  // Makes the step current and the job Waiting for that many milliseconds.
  template <class J>
  void setStepAfter(uint64_t milliseconds, void (J::*step)(), const String& name) {
    setStepFunction(static_cast<StepFunction>(step), name);
    setWaitTimeMs(milliseconds);
    setState(Waiting);
  }
  // Completes the caller's result with the outcome and the job.
  void complete(int32_t code, const String& message);

 protected:
  explicit JobSequenceBase(const AsyncResultBase& result);
  ~JobSequenceBase() override = default;

  // An awaited child failed or was cancelled; stepName is the step that
  // waited for it. The sequence then completes with the child's error.
  virtual void onError(const String& stepName, const ErrorDetails& error);
  // An awaited HTTP call was answered with a REST error, already mapped by
  // the handler. Clearing fault.m_failJob keeps the sequence going.
  virtual void onRestError(const String& stepName, RestServerFault& fault);

 private:
  // Lists the child among the result's children and keeps the step to
  // continue with once it is final.
  void awaitChild(const AsyncResultBase& child, StepFunction next, const String& nextName);
  // While the awaited child runs: look again in 50 ms.
  bool pollAgain(const AsyncResultBase& awaited);
  void stepWaitAsync();
  void stepWaitAsyncRest();
  // The checks of an HTTP call that has finished, with step the one to
  // continue with.
  void continueAfterRest(const Step& step);
  void failRestCall(const HttpResponse& response, const String& stepName);

  AsyncResultBase m_result;
  // The child the polling step looks at (an empty result while none).
  AsyncResultBase m_awaited;
  Step m_pendingStep;
  AsyncResult<HttpResponse> m_awaitedRest;
  std::unique_ptr<RestErrorHandler> m_restErrorHandler;
  String m_restRequestText;
  RestServerFault m_restFault;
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
