#pragma once
// The queue of dynamic operations (footprint cuts and restores, mesh
// activations), worked off once per navigation step within a time budget.
// The manager creates it with itself; so far it holds the running averages
// that predict how long the next operation takes, and the library's one
// tessellator, which the patch operations borrow while they run.
#include <cstdint>

namespace Sextan {

class Tessellator;

class DynamicOpManager {
 public:
  static constexpr uint32_t OperationKinds = 3;

  // The averages are set by ResetStatistics (the manager's clear), not here.
  DynamicOpManager();
  ~DynamicOpManager();
  DynamicOpManager(const DynamicOpManager&) = delete;
  DynamicOpManager& operator=(const DynamicOpManager&) = delete;

  // Null when it could not be allocated: patching is then refused.
  Tessellator* GetTessellator() const { return m_Tessellator; }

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
  Tessellator* m_Tessellator;
};

}  // namespace Sextan
