#pragma once
// The run-time object of a cluster descriptor (kind 11): many small sources
// of one kind (elements) registered by the game, kept in clusters. An
// element joins the nearest cluster within the grouping limit or opens one,
// and close clusters merge. Per row (a value of the descriptor's switch
// variable) a cluster climbs through the row's levels as its element count
// grows: at level 0 every element plays the row's level-0 sound itself; at
// a higher level one sound of that level plays at the cluster's centre,
// louder for every element above the level's threshold.
#include <cstdint>

#include "slib/soundobject.h"

namespace slib {

class ClusterDescriptor;
class ClusterManager;

struct ClusterElement {
  static constexpr uint8_t kFree = 255;
  int32_t id = -1;
  float position[3] = {};
  uint8_t row = kFree;
  uint32_t cluster = 0;
  SoundObject* sound = nullptr;  // its own level-0 sound
};

class SoundCluster {
 public:
  static constexpr uint32_t kRefreshCentre = 0x1;
  static constexpr uint32_t kUpdateSounds = 0x4;

  SoundCluster() = default;
  SoundCluster(const SoundCluster&) = delete;
  SoundCluster& operator=(const SoundCluster&) = delete;
  ~SoundCluster() { Release(); }

  bool Init(const ClusterDescriptor* descriptor, uint32_t index, uint32_t capacity, uint32_t rowCount,
            int32_t lifetime);
  // Stops and forgets every sound of the cluster and frees its arrays.
  void Release();
  void AddElement(ClusterElement* element);
  void RemoveElement(ClusterElement* element);
  void ChangeRow(ClusterElement* element, uint8_t row);
  // Takes every element of the other cluster (which the caller then frees).
  void Absorb(SoundCluster* other, int32_t lifetime);
  void RefreshCentre();
  // Per frame: the centre, then the sounds once the timer ran out.
  void Step(float gainPerElement);
  void UpdateSounds(float gainPerElement);
  static void OnSoundGone(SoundObject* sound, void* cluster);

  uint32_t GetLevel(uint32_t row) const { return row < m_RowCount ? m_pLevels[row] : 0; }
  uint32_t GetRowCount(uint32_t row) const { return row < m_RowCount ? m_pRowCounts[row] : 0; }
  SoundObject* GetRowSound(uint32_t row) const { return row < m_RowCount ? m_ppRowSounds[row] : nullptr; }

  float m_Centre[3] = {};
  ClusterElement** m_ppElements = nullptr;
  uint32_t m_Capacity = 0;
  uint32_t m_ElementCount = 0;
  uint32_t m_Flags = 0;
  uint32_t m_Index = 0;
  const ClusterDescriptor* m_pDescriptor = nullptr;
  uint32_t m_RowCount = 0;
  uint32_t* m_pRowCounts = nullptr;
  uint32_t* m_pLevels = nullptr;
  SoundObject** m_ppRowSounds = nullptr;
  int32_t m_Timer = 0;

 private:
  void IncrementRow(uint32_t row);
  void DecrementRow(uint32_t row);
  void Join(ClusterElement* element);
};

class ClusterSound final : public SoundObject {
 public:
  // Capacities above this are refused: every cluster holds a table of the
  // capacity, so the memory grows with its square.
  static constexpr uint32_t kMaxCapacity = 1024;

  ClusterSound() = default;
  ~ClusterSound() override;

  void SetSeekTime(float) override {}
  uint32_t GetPlayPosition(bool) override { return 0; }
  uint32_t Poll(Engine* engine) override;
  void RemoveChild(SoundObject*) override {}
  const WaveData* GetCurrentFile() override { return nullptr; }
  // Playing from its start until it is stopped: it has no wave of its own,
  // and one released as finished would take its clusters' sounds with it.
  uint32_t GetStatus() override { return m_State == kPlaying ? 1 : 0; }
  void OnPause(uint32_t) override {}
  void OnResume(uint32_t) override {}
  uint32_t Init(Engine* engine, uint32_t argument) override;
  void Seek(uint32_t) override {}

  // -1 when the table is full (no free element, or no cluster slot for an
  // element that no cluster takes) or the value is not allowed.
  int32_t RegisterElement(const float position[3], int32_t value);
  // The element's own sound is stopped with it.
  void UnregisterElement(int32_t index);
  void UpdateElement(int32_t index, const float position[3], int32_t value);

  // The grouping distance of two positions; -1 without a reference micro.
  float ClusterDistance(const float a[3], const float b[3]) const;
  uint32_t GetCapacity() const { return m_Capacity; }
  const ClusterElement* GetElement(uint32_t index) const { return index < m_Capacity ? &m_pElements[index] : nullptr; }
  SoundCluster* GetCluster(uint32_t index) const { return index < m_Capacity ? m_ppClusters[index] : nullptr; }
  uint32_t CountClusters() const;

  bool m_Recompute = false;
  ClusterManager* m_pManager = nullptr;

 private:
  const ClusterDescriptor* Descriptor() const;
  int32_t RowOf(int32_t value) const;
  bool AssignCluster(ClusterElement* element);
  int32_t FindNearestCluster(const ClusterElement* element) const;
  void FreeCluster(uint32_t slot);
  void MergePass();
  uint16_t MaxWeight() const;
  int32_t Lifetime() const;
  float GainPerElement() const;

  ClusterElement* m_pElements = nullptr;
  uint32_t m_LowestFreeElement = 0;
  SoundCluster** m_ppClusters = nullptr;
  uint32_t m_LowestFreeCluster = 0;
  uint32_t m_Capacity = 0;
};

}  // namespace slib
