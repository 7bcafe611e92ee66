#pragma once
// The spatial registry: groups of entries with axis-aligned bounds kept in
// sweep-and-prune axis lists, so that overlapping pairs are known without
// testing every pair. Collision maps and dynamics modifiers own entries; the
// engine frame trims and re-sorts every group once per frame.
//
//   SpatialRegistry* group = SpatialRegistry::Create(0, true, true, true, 2048, 0);
//   win32::WaitForSingleObject(group->GetMutex(), win32::INFINITE);
//   SpatialRegistryEntry* entry = group->AllocEntry();
//   win32::ReleaseMutex(group->GetMutex());
//   entry->SetBounds(box);                       // centre, minimum, maximum
//   group->ReleaseEntry(entry, false);           // recycled for reuse
#include <cstdint>

#include "kernel/math/vector.h"
#include "win32/types.h"

struct SpatialRegistryEntry;

// One end of an entry's bounds on one axis.
struct SpatialMarker {
  static constexpr uint32_t kBegin = 0x1;
  static constexpr uint32_t kEnd = 0x2;
  // The key adds the owner position's component of the marker's axis.
  static constexpr uint32_t kRelative = 0x8;
  static constexpr uint32_t kAxisShift = 30;

  SpatialRegistryEntry* m_pEntry;
  int32_t m_Key;
  const float* m_pValue;  // the bound inside the entry
  uint32_t m_Flags;

  uint32_t GetAxis() const { return m_Flags >> kAxisShift; }
};

// A growable list of entries.
struct TickItemList {
  SpatialRegistryEntry** m_pItems = nullptr;
  uint32_t m_Count = 0;
  uint32_t m_Capacity = 0;

  bool Add(SpatialRegistryEntry* item);
  // Finds the entry, moves the last element into its place; false when
  // absent.
  bool Remove(SpatialRegistryEntry* item);
  bool Contains(const SpatialRegistryEntry* item) const;
  void Free();
};

struct TickBounds {
  mth::Vector3 m_Reference;
  mth::Vector3 m_Min;
  mth::Vector3 m_Max;
};

// One entry of a group.
struct SpatialRegistryEntry {
  // Bounds not set yet: the endpoints keep the keys that sort them last.
  static constexpr uint32_t kNew = 0x1;
  static constexpr uint32_t kActive = 0x2;
  static constexpr uint32_t kRecycled = 0x4;
  static constexpr uint32_t kHasOwnerTransform = 0x10;
  // Widening of the stored bounds on every side.
  static constexpr float kMargin = 0.01f;

  void* m_Links[2];  // the owner object and its modifier
  TickBounds m_Bounds;
  TickBounds m_LocalBounds;
  SpatialMarker m_Markers[6];  // begin and end on x, y and z
  uint32_t m_Flags;
  TickItemList m_Partners;  // entries overlapping this one on every axis
  int32_t m_Index;          // place in the entry table
  const float* m_pOwnerPosition;
  const void* m_pOwnerTransform;

  // Links, bounds, markers, partners and owner fields cleared; flags 1.
  void Init(int32_t index);
  // Stores the bounds widened by kMargin on every side (and clears kNew).
  void SetBounds(const TickBounds& bounds);
  void SetLocalBounds(const TickBounds& bounds) { m_LocalBounds = bounds; }
  // Sets or clears kHasOwnerTransform with the pointer.
  void SetOwnerTransform(const void* transform);
  // Stores the position and marks every marker relative to it (or not).
  void SetOwnerFlags(const float* position);
};

class SpatialRegistry {
 public:
  static constexpr uint32_t kMaxCapacity = 0xFFFF;
  static constexpr uint32_t kMinCapacity = 8;
  // Recycled entries beyond this are destroyed, one per frame.
  static constexpr uint32_t kKeptRecycled = 10;

  // Capacity from a requested marker capacity: 8 to 0xFFFF.
  static uint32_t ClampCapacity(uint32_t requested);
  // Bytes of the pair table for an entry table of n cells.
  static uint64_t PairTableBytes(uint32_t cells);
  // Null when a table or the mutex cannot be had.
  static SpatialRegistry* Create(uint16_t kind, bool x, bool y, bool z, uint32_t requested, uint32_t staticFlag);
  static void Destroy(SpatialRegistry* group);

  // Caller holds the mutex. A recycled entry is reused first; else a new
  // one takes the first empty cell. Null when every cell is taken.
  SpatialRegistryEntry* AllocEntry();
  // Takes the mutex. With destroy the entry leaves every list and table and
  // is freed; without it is recycled.
  void ReleaseEntry(SpatialRegistryEntry* entry, bool destroy);
  // Takes the mutex.
  void SetActive(SpatialRegistryEntry* entry, bool active);
  // Caller holds the mutex.
  void SetRecycled(SpatialRegistryEntry* entry, bool recycled);
  // Destroys up to n recycled entries from the front of the list.
  void TrimFreeList(uint32_t n);
  // Re-sorts the axis lists by the markers' current bounds, updating the
  // pair table and the partner lists.
  void SortAxes();
  // The per-frame step: one surplus recycled entry destroyed; unless static,
  // the axes re-sorted.
  void UpdateFrame();

  // Pair bits of cells a and b: one per axis, x, y, z. Returns how many were
  // set before.
  uint32_t GetPairBits(uint32_t a, uint32_t b) const;

  win32::HANDLE GetMutex() const { return m_Mutex; }
  uint32_t GetCapacity() const { return m_Capacity; }
  uint32_t GetCellCount() const { return m_Capacity / 2u; }
  uint32_t GetMarkerCount() const { return m_MarkerCount; }
  uint32_t GetAxisCount() const { return m_AxisCount; }
  uint16_t GetKind() const { return m_Kind; }
  uint32_t GetStaticFlag() const { return m_Static; }
  const TickItemList& GetRecycled() const { return m_Recycled; }
  const TickItemList& GetActive() const { return m_Active; }
  SpatialRegistryEntry* GetEntry(uint32_t cell) const { return m_ppEntries[cell]; }
  SpatialMarker* const* GetAxis(uint32_t axis) const { return m_pAxes[axis]; }

 private:
  SpatialRegistry() = default;
  ~SpatialRegistry() = default;

  void LinkEndpoints(SpatialRegistryEntry* entry);
  void UnlinkEndpoints(SpatialRegistryEntry* entry);
  void ClearPairs(SpatialRegistryEntry* entry);
  void DestroyEntry(SpatialRegistryEntry* entry);
  // Sets or clears the pair's bit of one axis; returns the bits set before
  // and after in *before and *after.
  void UpdatePairBit(uint32_t a, uint32_t b, uint32_t axis, bool set, uint32_t* before, uint32_t* after);
  uint64_t PairBitIndex(uint32_t a, uint32_t b) const;
  void SortAxis(uint32_t axis);

  TickItemList m_Recycled;
  TickItemList m_Active;
  uint32_t m_AxisCount = 0;
  uint32_t m_MarkerCount = 0;
  uint16_t m_Kind = 0;
  uint16_t m_Capacity = 0;
  SpatialRegistryEntry** m_ppEntries = nullptr;
  uint8_t* m_pPairs = nullptr;
  SpatialMarker** m_pAxes[3] = {nullptr, nullptr, nullptr};
  uint32_t m_Static = 0;
  win32::HANDLE m_Mutex = nullptr;
};

namespace TickList {
// Under the group mutex: active entries are listed in the active list
// unless recycled.
void SetActive(SpatialRegistry& group, SpatialRegistryEntry* entry, bool active);
}  // namespace TickList

// The process-wide registry: its groups.
struct SpatialRegistryList {
  uint32_t m_GroupCount;
  SpatialRegistry** m_ppGroups;
};

// Destroys the registry (when any) and makes it anew with one group 0 of
// that kind, capacity and static flag (the configuration's group).
void SpatialRegistry_Reset(uint32_t kind, uint32_t capacity, uint32_t staticFlag);
// Destroys every group and the registry.
void SpatialRegistry_Shutdown();
// The per-frame step of every group.
void SpatialRegistry_UpdateFrame();
// The registry, or null.
SpatialRegistryList* SpatialRegistry_Get();
