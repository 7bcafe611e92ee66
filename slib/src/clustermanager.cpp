/*
 * Holds the settings and the stored pose of the reference micro that cluster sounds measure with,
 * plus a fixed table of the registered sounds. Update compares the micro with that pose and, after
 * a move, marks the sounds; they regroup later, in their own Poll. A sound adds itself in Init and
 * removes itself in its destructor, and its m_pManager back pointer is changed together with the
 * table.
 */
#include "slib/clustermanager.h"

#include <cmath>

#include "slib/clustersound.h"
#include "slib/engine.h"
#include "slib/mixer.h"
#include "slib/recordalloc.h"

namespace slib {

namespace {
constexpr float kMicroMoveTolerance = 0.1f;
// The sight row of the micro's orientation is the direction clustering
// measures angles against.
constexpr uint32_t kSightRow = 1;

bool ClusterMicroIndexValid(int32_t index) { return index >= 0 && index < int32_t(Mixer::kMicroCount); }
}  // namespace

// Percentages above 100 are capped before scaling, so 150 gives a proportion of 1.0. The table
// stays null if its allocation fails, which is why its users test it.
ClusterManager::ClusterManager(int32_t minimumLifetime, uint16_t maxWeight, uint16_t maxDistance,
                               uint32_t proportionPercent, float gainPerElement)
    : m_MinimumLifetime(minimumLifetime),
      m_MaxWeight(maxWeight),
      m_MaxDistance(maxDistance),
      m_Proportion(static_cast<float>(proportionPercent > 100 ? 100 : proportionPercent) * 0.01f),
      m_GainPerElement(gainPerElement),
      m_ppObjects(AllocZeroed<ClusterSound*>(kObjectCapacity)) {}

// Clearing the back pointer keeps a sound destroyed later from calling RemoveObject on a manager
// that is gone.
ClusterManager::~ClusterManager() {
  // The sounds belong to the engine's tables: they are only forgotten.
  for (uint32_t i = 0; m_ppObjects && i < kObjectCapacity; ++i)
    if (m_ppObjects[i]) m_ppObjects[i]->m_pManager = nullptr;
  FreeBlock(m_ppObjects);
}

void ClusterManager::ApplySettings(int32_t minimumLifetime, uint16_t maxWeight, uint16_t maxDistance,
                                   uint32_t proportionPercent, float gainPerElement) {
  m_MinimumLifetime = minimumLifetime;
  m_MaxWeight = maxWeight;
  m_MaxDistance = maxDistance;
  m_Proportion = static_cast<float>(proportionPercent) * 0.01f;
  m_GainPerElement = gainPerElement;
}

bool ClusterManager::GetReferenceMicroPosition(float out[3]) const {
  const Mixer* mixer = g_Engine ? g_Engine->GetMixer() : nullptr;
  if (!mixer || !ClusterMicroIndexValid(m_ReferenceMicro)) return false;
  const MicroRecord& micro = mixer->GetMicro(static_cast<uint32_t>(m_ReferenceMicro));
  for (int i = 0; i < 3; ++i) out[i] = micro.position[i];
  return true;
}

// The stored pose changes only when a component differs by more than the tolerance, so slow drift
// adds up: two steps of 0.06 on one axis pass the first time and count as a move at 0.12.
bool ClusterManager::Update(Engine* engine) {
  bool moved = false;
  const Mixer* mixer = engine ? engine->GetMixer() : nullptr;
  if (mixer && ClusterMicroIndexValid(m_ReferenceMicro)) {
    const MicroRecord& micro = mixer->GetMicro(static_cast<uint32_t>(m_ReferenceMicro));
    const float* orientation = &micro.orientation[3 * kSightRow];
    for (int i = 0; i < 3; ++i)
      if (std::fabs(micro.position[i] - m_LastPosition[i]) > kMicroMoveTolerance ||
          std::fabs(orientation[i] - m_LastOrientation[i]) > kMicroMoveTolerance)
        moved = true;
    if (moved)
      for (int i = 0; i < 3; ++i) {
        m_LastPosition[i] = micro.position[i];
        m_LastOrientation[i] = orientation[i];
      }
  }
  if (moved)
    for (uint32_t i = 0; m_ppObjects && i < kObjectCapacity; ++i)
      if (m_ppObjects[i]) m_ppObjects[i]->m_Recompute = true;
  return moved;
}

// m_LowestFree is the first empty slot, or kObjectCapacity when the table is full. On failure the
// sound's back pointer is untouched, so a sound without a manager keeps using its default
// settings.
bool ClusterManager::AddObject(ClusterSound* sound) {
  if (!m_ppObjects || m_LowestFree >= kObjectCapacity) return false;
  m_ppObjects[m_LowestFree] = sound;
  ++m_ObjectCount;
  while (m_LowestFree < kObjectCapacity && m_ppObjects[m_LowestFree]) ++m_LowestFree;
  sound->m_pManager = this;
  return true;
}

// The scan does not stop at the first match, so a sound entered twice leaves no stale pointer
// behind.
void ClusterManager::RemoveObject(ClusterSound* sound) {
  for (uint32_t i = 0; m_ppObjects && i < kObjectCapacity; ++i)
    if (m_ppObjects[i] == sound) {
      m_ppObjects[i] = nullptr;
      --m_ObjectCount;
      if (i < m_LowestFree) m_LowestFree = i;
    }
  sound->m_pManager = nullptr;
}

}  // namespace slib
