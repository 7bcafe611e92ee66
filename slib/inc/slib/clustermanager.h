#pragma once
// The settings of source clustering and the micro it measures from. Exists
// while the project options switch clustering on; the cluster sounds read
// it for every distance and tell it when they come and go, and once per
// frame it has them regroup when the reference micro has moved.
#include <cstdint>

namespace slib {

class ClusterSound;
class Engine;

class ClusterManager {
 public:
  static constexpr uint32_t kObjectCapacity = 32;

  // The percentage is limited to 100 at creation only.
  ClusterManager(int32_t minimumLifetime, uint16_t maxWeight, uint16_t maxDistance, uint32_t proportionPercent,
                 float gainPerElement);
  ~ClusterManager();
  ClusterManager(const ClusterManager&) = delete;
  ClusterManager& operator=(const ClusterManager&) = delete;

  void ApplySettings(int32_t minimumLifetime, uint16_t maxWeight, uint16_t maxDistance, uint32_t proportionPercent,
                     float gainPerElement);
  void SetReferenceMicro(int32_t index) { m_ReferenceMicro = index; }
  int32_t GetReferenceMicro() const { return m_ReferenceMicro; }
  // The reference micro's position; false when the index is not 0 to 15
  // or there is no mixer.
  bool GetReferenceMicroPosition(float out[3]) const;
  // Compares the reference micro with its snapshot (0.1 per component)
  // and marks every listed cluster sound for regrouping when it moved.
  // True when it moved.
  bool Update(Engine* engine);

  // Cluster sounds list themselves while they live; false when the list is
  // full (the sound then regroups only when its own elements change).
  bool AddObject(ClusterSound* sound);
  void RemoveObject(ClusterSound* sound);
  uint32_t GetObjectCount() const { return m_ObjectCount; }

  int32_t m_MinimumLifetime;
  uint16_t m_MaxWeight;
  uint16_t m_MaxDistance;
  float m_Proportion;
  float m_GainPerElement;
  int32_t m_ReferenceMicro = -1;
  float m_LastPosition[3] = {};
  float m_LastOrientation[3] = {};

 private:
  ClusterSound** m_ppObjects = nullptr;
  uint32_t m_LowestFree = 0;
  uint32_t m_ObjectCount = 0;
};

}  // namespace slib
