/*
 * Runs a job as a chain of steps that can wait for child calls without blocking a thread. A wait
 * stores the next step as pending and switches to a polling step, which puts the job back to
 * Waiting until the child is complete and then moves on. REST waits also check the HTTP response
 * before the next step may run. A chain ends through complete, a failed REST call or cancel, and
 * the outcome goes into the shared result.
 */
#include "qelservices/core/tasks/jobsequence.h"

#include <optional>

#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/helpers/liveclient.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/tasks/scheduler.h"

namespace qelservices {

JobSequenceBase::JobSequenceBase(const AsyncResultBase& result)
    : StepSequenceJob(result.getDescription()), m_result(result) {
  m_pendingStep.m_timeMs = getSteadyTimeNowMs();
}

void JobSequenceBase::waitAsyncFunction(const AsyncResultBase& child, StepFunction next, const String& nextName) {
  // A finished child needs no polling, so the next step is set at once and the child is not added
  // to the result.
  if (child.isComplete()) {
    setStepFunction(next, nextName);
    return;
  }
  m_awaited = child;
  awaitChild(child, next, nextName);
  setStep(&JobSequenceBase::stepWaitAsync, "JobSequence::waitAsync");
}

void JobSequenceBase::awaitChild(const AsyncResultBase& child, StepFunction next, const String& nextName) {
  // As a child of the result, the call is reached by cancel and counts in the result's isDelayed
  // and getRetryCount.
  m_result.addChild(child);
  m_pendingStep.m_function = next;
  m_pendingStep.m_executionCount = 0;
  m_pendingStep.m_timeMs = getSteadyTimeNowMs();
  m_pendingStep.m_name = nextName;
}

// True means that the job has been put back to Waiting, and the calling step must return without
// doing more.
bool JobSequenceBase::pollAgain(const AsyncResultBase& awaited) {
  if (awaited.isComplete()) return false;
  setWaitTimeMs(kChildPollMs);
  setState(Waiting);
  return true;
}

void JobSequenceBase::stepWaitAsync() {
  if (pollAgain(m_awaited)) return;
  const Step pending = m_pendingStep;
  m_result.removeChild(m_awaited);
  m_awaited = AsyncResultBase();
  setStepFunction(pending.m_function, pending.m_name);
}

void JobSequenceBase::complete(int32_t code, const String& message) {
  // If the call was cancelled in the meantime, the result keeps that outcome and only the job's
  // own state moves on to Complete.
  m_result.setToComplete(ErrorDetails(code, message));
  setState(Complete);
}

void JobSequenceBase::onError(const String&, const ErrorDetails&) {}

void JobSequenceBase::onRestError(const String&, RestServerFault&) {}

void JobSequenceBase::waitAsyncRestFunction(const AsyncResult<HttpResponse>& child, StepFunction next,
                                            const String& nextName, const String& requestText,
                                            std::unique_ptr<RestErrorHandler> handler) {
  m_restErrorHandler = std::move(handler);
  m_restRequestText = requestText;
  // Set before the test below because continueAfterRest reads the response from this member, also
  // when the child is already complete.
  m_awaitedRest = child;
  if (child.isComplete()) {
    Step step;
    step.m_function = next;
    step.m_timeMs = getSteadyTimeNowMs();
    step.m_name = nextName;
    continueAfterRest(step);
    m_awaitedRest = AsyncResult<HttpResponse>();
    return;
  }
  awaitChild(child, next, nextName);
  setStep(&JobSequenceBase::stepWaitAsyncRest, "JobSequence::waitAsyncRest");
}

void JobSequenceBase::stepWaitAsyncRest() {
  if (pollAgain(m_awaitedRest)) return;
  const Step pending = m_pendingStep;
  m_result.removeChild(m_awaitedRest);
  continueAfterRest(pending);
  m_awaitedRest = AsyncResult<HttpResponse>();
}

void JobSequenceBase::continueAfterRest(const Step& step) {
  // This is a call that failed as a whole: its error becomes the job's error and the REST error
  // handler is not asked. A call that succeeded with a bad HTTP status is handled further down.
  if (!m_awaitedRest.hasSucceeded()) {
    const ErrorDetails error = m_awaitedRest.getError();
    onError(step.m_name, error);
    m_result.setToComplete(error);
    setState(Complete);
    return;
  }
  const HttpResponse* response = m_awaitedRest.getValue();
  const HttpResponse empty;
  if (!response) response = &empty;
  if (response->m_statusCode < 200 || response->m_statusCode > 299) {
    failRestCall(*response, step.m_name);
    // A status outside 200 to 299 does not have to end the job. When the fault leaves m_failJob
    // unset, the next step runs as after a good response.
    if (getState() == Complete) return;
  }
  setStepFunction(step.m_function, step.m_name);
}

void JobSequenceBase::failRestCall(const HttpResponse& response, const String& stepName) {
  // Clears what an earlier REST call of this job may have left in the fault.
  m_restFault.reset();
  if (check(m_restErrorHandler != nullptr, "m_restErrorHandler != NULL",
            "A REST error handler is required to wait for an HTTP call")) {
    m_restErrorHandler->handleError(m_restFault, response, m_restRequestText, stepName);
  } else {
    // Still a failure the caller can read: the common mapping by status.
    RestErrorHandler fallback(RestError_InternalServerError, LogLevel_Error, LogCategory_Job);
    fallback.handleError(m_restFault, response, m_restRequestText, stepName);
  }
  // The fault is passed by reference before it is used, so an override can change the code or
  // message, or clear m_failJob to let the job go on.
  onRestError(stepName, m_restFault);
  if (!m_restFault.m_failJob) return;
  m_result.setToComplete(ErrorDetails::at(m_restFault.m_errorCode, m_restFault.m_errorMessage));
  setState(Complete);
}

void JobSequenceBase::cancel() {
  Scheduler* scheduler = liveclient::getScheduler();
  // Without a scheduler there is no step that could run meanwhile.
  std::optional<Scheduler::ExecutionGuard> guard;
  // Held until the function returns, so no step of the scheduler runs while the children and this
  // job are being cancelled.
  if (scheduler) guard.emplace(*scheduler);

  const bool allowed = onCancelRequested();
  // The children are cancelled even when onCancelRequested refuses; the refusal only spares this
  // job.
  for (AsyncResultBase& child : m_result.getChildren()) child.cancel();
  logLine(LogLevel_Debug, LogCategory_Job, [&](LogStream& s) {
    s << "JobSequence<T>::cancel() after canceling all children " << getName().view();
  });
  if (!allowed) return;
  const AsyncResultBase::State state = m_result.getState();
  // CallCancelled is let through on purpose: AsyncResultBase::cancel has already set it when it
  // calls this, and the job must still be taken off the scheduler.
  if (state == AsyncResultBase::CallSuccess || state == AsyncResultBase::CallFailure) {
    logLine(LogLevel_Debug, LogCategory_Job, [&](LogStream& s) {
      s << "Job is already completed. Too late to cancel! " << m_result.getDescription().view();
    });
    return;
  }
  // Keeps this job alive to the end of the function. The scheduler and the result may both drop
  // their references below, while m_result is still in use.
  const SmartPointer<Job> self(this);
  if (!scheduler || !scheduler->cancelJob(self)) {
    logLine(LogLevel_Warning, LogCategory_Job, [&](LogStream& s) {
      s << "Job to cancel not found by the scheduler. " << m_result.getDescription().view();
    });
  }
  // Cancelled through the scheduler (all jobs at shut-down) rather than
  // through the result: the result would stay running and hold this job.
  if (m_result.isRunning()) {
    m_result.setToComplete(AsyncResultBase::canceledError());
  }
}

String JobSequenceBase::getSequenceDump() const {
  return String::format(
      "\n>>>> JobSequence [BEGIN] <<<<\n\n---- ChildrenAsyncCount [BEGIN] ----\n%u\n---- ChildrenAsyncCount [END] ----\n",
      m_result.getChildrenCount()) +
         getDump() + "\n>>>> JobSequence [END] <<<<\n\n";
}

void JobSequenceBase::print() {
  logLine(LogLevel_Debug, LogCategory_Job, [&](LogStream& s) { s << getSequenceDump().view(); });
}

}  // namespace qelservices
