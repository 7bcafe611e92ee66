#include "sextan/dynamic/dynamicopmanager.h"

#include "sextan/core/memory.h"
#include "sextan/tessellator/tessellator.h"

namespace Sextan {

DynamicOpManager::DynamicOpManager() : m_Tessellator(New<Tessellator>(MemNavMeshManager, "Tessellator")) {}

DynamicOpManager::~DynamicOpManager() { Delete(m_Tessellator); }

void DynamicOpManager::ResetStatistics() {
  m_PostProcessingAverage = 0;
  for (uint64_t& average : m_OperationAverages) average = 0;
  m_SampleCount = 1;
}

uint64_t DynamicOpManager::GetAverageOperationTime(uint32_t kind) const {
  return kind < OperationKinds ? m_OperationAverages[kind] : 0;
}

}  // namespace Sextan
