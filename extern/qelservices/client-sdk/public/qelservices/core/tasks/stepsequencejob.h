#pragma once
// A job written as a chain of named steps, member functions of the job. One
// execution runs steps back to back while they leave the job Running (a
// step moves on with setStep) and returns to the scheduler once a step sets
// Waiting or Complete. A step is expected to take at most 5 ms; a longer
// one is reported at Warning with its name.
#include <cstdint>

#include "qelservices/core/tasks/job.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

class StepSequenceJob : public Job {
 public:
  using StepFunction = void (StepSequenceJob::*)();
  static constexpr uint64_t kStepToleranceMs = 5;

  explicit StepSequenceJob(const String& name);

  // Makes the step current: its count 0, its time now.
  template <class J>
  void setStep(void (J::*step)(), const String& name) {
    setStepFunction(static_cast<StepFunction>(step), name);
  }
  void setStepFunction(StepFunction step, const String& name);

  const String& getStepName() const { return m_currentStep.m_name; }
  uint32_t getStepExecutionCount() const { return m_currentStep.m_executionCount; }
  uint64_t getStepTimeMs() const { return m_currentStep.m_timeMs; }

 protected:
  struct Step {
    StepFunction m_function = nullptr;
    uint32_t m_executionCount = 0;
    uint64_t m_timeMs = 0;
    String m_name;
  };

  ~StepSequenceJob() override = default;
  void executeImpl() override;

  Step m_currentStep;
};

}  // namespace qelservices
