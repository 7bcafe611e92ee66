#pragma once
// The queue of dynamic operations (footprint cuts and restores, mesh
// activations), worked off once per navigation step within a time budget.
// The manager creates it with itself; so far it holds the running averages
// that predict how long the next operation takes.
#include <cstdint>

namespace Sextan {

class DynamicOpManager {
 public:
  static constexpr uint32_t OperationKinds = 3;

  // The averages are set by ResetStatistics (the manager's clear), not here.
  DynamicOpManager() = default;

  // Every average 0 and one sample.
  void ResetStatistics();
  // Microseconds; 0 for a kind outside 0-2.
  uint64_t GetAverageOperationTime(uint32_t kind) const;
  uint64_t GetAveragePostProcessingTime() const { return m_PostProcessingAverage; }
  uint32_t GetSampleCount() const { return m_SampleCount; }

 private:
  uint64_t m_PostProcessingAverage;
  uint64_t m_OperationAverages[OperationKinds];
  uint32_t m_SampleCount;
};

}  // namespace Sextan
