/*
 * A job made of steps, each a member function that may install the next one with setStepFunction.
 * One execution runs step after step while the state stays Running; a step ends the turn by
 * setting another state, such as Waiting, and the current step is kept for the next execution.
 */
#include "qelservices/core/tasks/stepsequencejob.h"

#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/log/log.h"

namespace qelservices {

StepSequenceJob::StepSequenceJob(const String& name) : Job(name) { m_currentStep.m_timeMs = getSteadyTimeNowMs(); }

void StepSequenceJob::setStepFunction(StepFunction step, const String& name) {
  m_currentStep.m_function = step;
  // Count and time belong to the step, so they start afresh even if the same function is installed
  // again.
  m_currentStep.m_executionCount = 0;
  m_currentStep.m_timeMs = getSteadyTimeNowMs();
  m_currentStep.m_name = name;
}

void StepSequenceJob::executeImpl() {
  if (getExecutionCount() == 0) print();
  do {
    onPreStep();
    // onPreStep may have changed the state, in which case no step runs and the loop ends.
    if (getState() == Running) {
      // A running job without a step would spin here for ever: it ends.
      if (!check(m_currentStep.m_function != nullptr, "m_currentStep.m_function != NULL", "No step to execute")) {
        setState(Complete);
        break;
      }
      const uint64_t startMs = getSteadyTimeNowMs();
      // Counted before the call: a step that installs its successor resets the count, and adding
      // afterwards would charge this run to the new step.
      ++m_currentStep.m_executionCount;
      // The step may replace the current step: keep its name for the report.
      const String stepName = m_currentStep.m_name;
      (this->*m_currentStep.m_function)();
      const uint64_t endMs = getSteadyTimeNowMs();
      const uint64_t tookMs = endMs > startMs ? endMs - startMs : 0;
      if (tookMs > kStepToleranceMs) {
        logLine(LogLevel_Warning, LogCategory_Job, [&](LogStream& s) {
          s << String::format("A job step took longer than tolerate value (%llu ms.). %s took %llu ms.",
                              static_cast<unsigned long long>(kStepToleranceMs), stepName.getUtf8(),
                              static_cast<unsigned long long>(tookMs))
                   .view();
        });
      }
    }
    print();
  } while (getState() == Running);
}

}  // namespace qelservices
