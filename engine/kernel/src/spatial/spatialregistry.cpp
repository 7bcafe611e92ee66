/*
 * Finds overlapping boxes by keeping a sorted list of begin and end markers per axis and watching
 * markers pass each other. SetBounds stores a box; the next sort reads it through pointers in the
 * markers, moves them by insertion sort and updates one bit per pair and axis. Once a pair has its
 * bit set on every axis in use, each entry joins the other's partner list. AllocEntry hands
 * entries out, and ReleaseEntry destroys them or parks them for reuse. SpatialRegistry_Reset must
 * run before the frame update has a group to work on.
 */
#include "kernel/spatial/spatialregistry.h"

#include <cstring>
#include <new>

#include "kernel/mem/allocatorinterface.h"
#include "win32/sync.h"

namespace {

// Both keys lie above any that SortKey returns, since the largest float below 2^31 converts to
// 0x7FFFFF80. They differ by one, which SortAxis accepts as in order, so a second new begin does
// not pass the first new end and unplaced entries do not become partners.
constexpr int32_t kNewBeginKey = 0x7FFFFFFD;
constexpr int32_t kNewEndKey = 0x7FFFFFFE;

mem::AllocatorInterface* SpatialAllocator() { return mem::GetAllocator(); }

// Holds the group mutex for a scope (waited for without time-out).
class GroupLock {
 public:
  // A Windows mutex may be taken again by the thread that holds it. ReleaseEntry and TrimFreeList
  // depend on this, because DestroyEntry calls SetActive, which locks the same mutex.
  explicit GroupLock(win32::HANDLE mutex) : m_Mutex(mutex) { win32::WaitForSingleObject(m_Mutex, win32::INFINITE); }
  ~GroupLock() { win32::ReleaseMutex(m_Mutex); }
  GroupLock(const GroupLock&) = delete;
  GroupLock& operator=(const GroupLock&) = delete;

 private:
  win32::HANDLE m_Mutex;
};

// Coordinate x 100 truncated; out of range gives the lowest key. The two
// extreme values never occur, so key + 1 stays in range.
int32_t SortKey(const SpatialMarker& marker) {
  float value = *marker.m_pValue;
  const SpatialRegistryEntry* entry = marker.m_pEntry;
  if ((marker.m_Flags & SpatialMarker::kRelative) && entry->m_pOwnerPosition)
    value += entry->m_pOwnerPosition[marker.GetAxis()];
  const float scaled = value * 100.0f;
  int32_t key = static_cast<int32_t>(0x80000000u);
  // The test comes before the cast because converting an out-of-range float is undefined. NaN
  // fails it too and keeps the lowest key; 1.239 scales to 123.9 and becomes 123.
  if (scaled >= -2147483648.0f && scaled < 2147483648.0f) key = static_cast<int32_t>(scaled);
  if (key == 0x7FFFFFFF) key = 0x7FFFFFFE;
  if (key == static_cast<int32_t>(0x80000000u)) key = static_cast<int32_t>(0x80000001u);
  return key;
}

SpatialRegistryList* g_pRegistry = nullptr;

}  // namespace

// Capacity goes 0, 8, 16 and so on; the first growth needs a Realloc that accepts null. Duplicates
// are not checked, so callers must add an item only once.
bool TickItemList::Add(SpatialRegistryEntry* item) {
  if (m_Count == m_Capacity) {
    const uint32_t grown = m_Capacity ? m_Capacity * 2 : 8;
    void* block = SpatialAllocator()->Realloc(m_pItems, sizeof(SpatialRegistryEntry*) * grown);
    if (!block) return false;
    m_pItems = static_cast<SpatialRegistryEntry**>(block);
    m_Capacity = grown;
  }
  m_pItems[m_Count++] = item;
  return true;
}

// Fills the gap with the last item, so order is lost: removing A from A, B, C leaves C, B.
bool TickItemList::Remove(SpatialRegistryEntry* item) {
  for (uint32_t i = 0; i < m_Count; ++i) {
    if (m_pItems[i] == item) {
      m_pItems[i] = m_pItems[--m_Count];
      return true;
    }
  }
  return false;
}

bool TickItemList::Contains(const SpatialRegistryEntry* item) const {
  for (uint32_t i = 0; i < m_Count; ++i)
    if (m_pItems[i] == item) return true;
  return false;
}

void TickItemList::Free() {
  if (m_pItems) SpatialAllocator()->Free(m_pItems);
  m_pItems = nullptr;
  m_Count = m_Capacity = 0;
}

// Zeroed markers have a null m_pEntry, which SetOwnerFlags reads as no list on that axis. The
// partner list is overwritten, not freed, so use this on fresh storage only.
void SpatialRegistryEntry::Init(int32_t index) {
  m_Links[0] = m_Links[1] = nullptr;
  m_Bounds = TickBounds{};
  m_LocalBounds = TickBounds{};
  std::memset(static_cast<void*>(m_Markers), 0, sizeof m_Markers);
  m_Flags = kNew;
  m_Partners = TickItemList{};
  m_Index = index;
  m_pOwnerPosition = nullptr;
  m_pOwnerTransform = nullptr;
}

// Markers point into m_Bounds, so the new box takes effect at the next sort, and clearing kNew
// lets that sort compute real keys.
void SpatialRegistryEntry::SetBounds(const TickBounds& bounds) {
  m_Bounds = bounds;
  m_Flags &= ~kNew;
  for (int i = 0; i < 3; ++i) {
    m_Bounds.m_Min[i] -= kMargin;
    m_Bounds.m_Max[i] += kMargin;
  }
}

void SpatialRegistryEntry::SetOwnerTransform(const void* transform) {
  m_pOwnerTransform = transform;
  if (transform)
    m_Flags |= kHasOwnerTransform;
  else
    m_Flags &= ~kHasOwnerTransform;
}

// Keeps the pointer, not a copy: SortKey reads the position at each sort, so it must stay valid
// until replaced or set to null.
void SpatialRegistryEntry::SetOwnerFlags(const float* position) {
  m_pOwnerPosition = position;
  for (SpatialMarker& marker : m_Markers) {
    if (!marker.m_pEntry) continue;  // no list on that axis
    if (position)
      marker.m_Flags |= SpatialMarker::kRelative;
    else
      marker.m_Flags &= ~SpatialMarker::kRelative;
  }
}

uint32_t SpatialRegistry::ClampCapacity(uint32_t requested) {
  if (requested > kMaxCapacity) return kMaxCapacity;
  if (requested <= kMinCapacity) return kMinCapacity;
  return requested;
}

// There are n(n-1)/2 pairs of three bits. The shift counts whole groups of 32 pairs, 12 bytes
// each, and the final 12 cover the remainder: 100 cells give 154 * 12 + 12 = 1860 bytes, where
// 4950 pairs need 1857.
uint64_t SpatialRegistry::PairTableBytes(uint32_t cells) {
  const uint64_t n = cells;
  return ((n * (n - 1)) >> 6) * 12 + 12;
}

// Failures only clear ok, and Destroy then frees whatever was obtained, testing each pointer for
// null. An axis not asked for stays null, and m_AxisCount is the number of axes on which two
// entries must overlap to be partners.
SpatialRegistry* SpatialRegistry::Create(uint16_t kind, bool x, bool y, bool z, uint32_t requested,
                                         uint32_t staticFlag) {
  mem::AllocatorInterface* allocator = SpatialAllocator();
  void* block = allocator ? allocator->Alloc(sizeof(SpatialRegistry)) : nullptr;
  if (!block) return nullptr;
  SpatialRegistry* group = new (block) SpatialRegistry();
  group->m_Kind = kind;
  group->m_Capacity = static_cast<uint16_t>(ClampCapacity(requested));
  group->m_Static = staticFlag;
  const uint32_t cells = group->GetCellCount();
  bool ok = true;
  group->m_ppEntries = static_cast<SpatialRegistryEntry**>(allocator->Alloc(sizeof(SpatialRegistryEntry*) * cells));
  if (group->m_ppEntries) {
    std::memset(group->m_ppEntries, 0, sizeof(SpatialRegistryEntry*) * cells);
    const bool asked[3] = {x, y, z};
    for (uint32_t axis = 0; axis < 3; ++axis) {
      if (!asked[axis]) continue;
      group->m_pAxes[axis] = static_cast<SpatialMarker**>(allocator->Alloc(sizeof(SpatialMarker*) * group->m_Capacity));
      if (!group->m_pAxes[axis]) ok = false;
      ++group->m_AxisCount;
    }
  } else {
    ok = false;
  }
  const uint64_t pairBytes = PairTableBytes(cells);
  group->m_pPairs = static_cast<uint8_t*>(allocator->Alloc(static_cast<size_t>(pairBytes)));
  if (group->m_pPairs)
    std::memset(group->m_pPairs, 0, static_cast<size_t>(pairBytes));
  else
    ok = false;
  group->m_Mutex = win32::CreateMutexA(nullptr, 0, nullptr);
  if (!group->m_Mutex) ok = false;
  if (!ok) {
    Destroy(group);
    return nullptr;
  }
  return group;
}

// Takes no lock, so no other thread may still be using the group. The cells own the entries;
// m_Recycled and m_Active only refer to them, and freeing those lists releases just their arrays.
void SpatialRegistry::Destroy(SpatialRegistry* group) {
  if (!group) return;
  mem::AllocatorInterface* allocator = SpatialAllocator();
  if (group->m_ppEntries) {
    for (uint32_t i = 0; i < group->GetCellCount(); ++i) {
      if (SpatialRegistryEntry* entry = group->m_ppEntries[i]) {
        entry->m_Partners.Free();
        allocator->Free(entry);
      }
    }
    allocator->Free(group->m_ppEntries);
  }
  for (SpatialMarker**& axis : group->m_pAxes) {
    if (axis) allocator->Free(axis);
    axis = nullptr;
  }
  if (group->m_pPairs) allocator->Free(group->m_pPairs);
  if (group->m_Mutex) {
    win32::ReleaseMutex(group->m_Mutex);
    win32::CloseHandle(group->m_Mutex);
  }
  group->m_Recycled.Free();
  group->m_Active.Free();
  group->~SpatialRegistry();
  allocator->Free(group);
}

// Reuses a parked entry first. It keeps its bounds, markers, pair bits and partners until
// SetBounds and the next sort move it.
SpatialRegistryEntry* SpatialRegistry::AllocEntry() {
  if (m_Recycled.m_Count > 0) {
    SpatialRegistryEntry* entry = m_Recycled.m_pItems[0];
    SetRecycled(entry, false);
    entry->m_pOwnerPosition = nullptr;
    entry->SetOwnerFlags(nullptr);
    entry->SetOwnerTransform(nullptr);
    entry->m_Links[0] = entry->m_Links[1] = nullptr;
    SetActive(entry, true);
    return entry;
  }
  // Every cell taken: nothing is handed out (overwriting a live cell would
  // lose its entry).
  const uint32_t cells = GetCellCount();
  uint32_t slot = 0;
  while (slot < cells && m_ppEntries[slot]) ++slot;
  if (slot == cells) return nullptr;
  mem::AllocatorInterface* allocator = SpatialAllocator();
  void* block = allocator->Alloc(sizeof(SpatialRegistryEntry));
  if (!block) return nullptr;
  SpatialRegistryEntry* entry = new (block) SpatialRegistryEntry;
  entry->Init(static_cast<int32_t>(slot));
  m_ppEntries[slot] = entry;
  // Must run before the count grows, since it writes at m_MarkerCount and the slot after. One
  // count serves all axes, so it rises by two per entry, not per axis.
  LinkEndpoints(entry);
  m_MarkerCount += 2;
  SetActive(entry, true);
  return entry;
}

// Axis 1 uses markers 2 and 3. The axis lists point at markers inside the entry, and those point
// at its bounds, so a linked entry must not move in memory.
void SpatialRegistry::LinkEndpoints(SpatialRegistryEntry* entry) {
  for (uint32_t axis = 0; axis < 3; ++axis) {
    if (!m_pAxes[axis]) continue;
    SpatialMarker& begin = entry->m_Markers[2 * axis];
    SpatialMarker& end = entry->m_Markers[2 * axis + 1];
    begin = {entry, kNewBeginKey, &entry->m_Bounds.m_Min[static_cast<int>(axis)],
             axis << SpatialMarker::kAxisShift | SpatialMarker::kBegin};
    end = {entry, kNewEndKey, &entry->m_Bounds.m_Max[static_cast<int>(axis)],
           axis << SpatialMarker::kAxisShift | SpatialMarker::kEnd};
    m_pAxes[axis][m_MarkerCount] = &begin;
    m_pAxes[axis][m_MarkerCount + 1] = &end;
  }
}

void SpatialRegistry::UnlinkEndpoints(SpatialRegistryEntry* entry) {
  for (uint32_t axis = 0; axis < 3; ++axis) {
    SpatialMarker** list = m_pAxes[axis];
    if (!list) continue;
    // The entry's two markers go to the end; the others keep their order.
    uint32_t out = 0;
    for (uint32_t i = 0; i < m_MarkerCount; ++i)
      if (list[i]->m_pEntry != entry) list[out++] = list[i];
    // DestroyEntry lowers m_MarkerCount by two after this, which drops the two tail slots on each
    // axis.
    if (out + 2 == m_MarkerCount) {
      list[out] = &entry->m_Markers[2 * axis + 1];
      list[out + 1] = &entry->m_Markers[2 * axis];
    }
  }
}

// Numbers the pairs row by row, smaller index first, so argument order does not matter. With four
// cells, (0,1) starts at bit 0, (1,2) at 9 and (2,3) at 15. Equal indices have no slot: (1,1)
// would land on the bits of (0,3).
uint64_t SpatialRegistry::PairBitIndex(uint32_t a, uint32_t b) const {
  const uint64_t i = a < b ? a : b, j = a < b ? b : a;
  const uint64_t n = GetCellCount();
  return 3 * (i * (n - 1) + j - (i * (i + 1)) / 2 - 1);
}

uint32_t SpatialRegistry::GetPairBits(uint32_t a, uint32_t b) const {
  if (a == b) return 0;
  const uint64_t bit = PairBitIndex(a, b);
  uint32_t count = 0;
  for (uint64_t k = bit; k < bit + 3; ++k) count += (m_pPairs[k >> 3] >> (k & 7)) & 1u;
  return count;
}

// Reports the overlap count before and after, so the caller acts only on a crossing; setting a bit
// that is already set adds no duplicate partner.
void SpatialRegistry::UpdatePairBit(uint32_t a, uint32_t b, uint32_t axis, bool set, uint32_t* before,
                                    uint32_t* after) {
  *before = GetPairBits(a, b);
  const uint64_t bit = PairBitIndex(a, b) + axis;
  const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
  if (set)
    m_pPairs[bit >> 3] |= mask;
  else
    m_pPairs[bit >> 3] &= static_cast<uint8_t>(~mask);
  *after = GetPairBits(a, b);
}

// Cells are reused by index, so leftover bits would make the next entry in this cell seem to
// overlap this one's neighbours.
void SpatialRegistry::ClearPairs(SpatialRegistryEntry* entry) {
  const uint32_t cells = GetCellCount();
  if (cells < 2) return;
  const uint32_t self = static_cast<uint32_t>(entry->m_Index);
  for (uint32_t cell = 0; cell < cells; ++cell) {
    SpatialRegistryEntry* other = m_ppEntries[cell];
    if (!other || other == entry) continue;
    // Read before the bits are cleared; afterwards the count is zero and the partner lists would
    // keep each other's entries.
    const bool partners = GetPairBits(self, cell) == m_AxisCount && m_AxisCount > 0;
    const uint64_t bit = PairBitIndex(self, cell);
    for (uint64_t k = bit; k < bit + 3; ++k) m_pPairs[k >> 3] &= static_cast<uint8_t>(~(1u << (k & 7)));
    if (partners) {
      entry->m_Partners.Remove(other);
      other->m_Partners.Remove(entry);
    }
  }
}

// Expects the mutex to be held. Partners and axis lists still point at the entry, so both are
// detached before its memory is freed.
void SpatialRegistry::DestroyEntry(SpatialRegistryEntry* entry) {
  SetActive(entry, false);
  m_Recycled.Remove(entry);
  entry->m_Flags &= ~SpatialRegistryEntry::kRecycled;
  ClearPairs(entry);
  UnlinkEndpoints(entry);
  m_MarkerCount -= 2;
  m_ppEntries[entry->m_Index] = nullptr;
  entry->m_Partners.Free();
  SpatialAllocator()->Free(entry);
}

// Parking leaves the entry in its cell and on the axes, so entries that move past it still gain or
// lose it as a partner.
void SpatialRegistry::ReleaseEntry(SpatialRegistryEntry* entry, bool destroy) {
  if (!entry) return;
  GroupLock lock(m_Mutex);
  if (destroy)
    DestroyEntry(entry);
  else
    SetRecycled(entry, true);
}

// An entry belongs in m_Active while kActive is set and kRecycled is not. Activating a parked
// entry sets only the flag; SetRecycled adds it to the list when it is taken back.
void SpatialRegistry::SetActive(SpatialRegistryEntry* entry, bool active) {
  GroupLock lock(m_Mutex);
  if (active) {
    if (entry->m_Flags & SpatialRegistryEntry::kActive) return;
    entry->m_Flags |= SpatialRegistryEntry::kActive;
    if (!(entry->m_Flags & SpatialRegistryEntry::kRecycled)) m_Active.Add(entry);
  } else if (entry->m_Flags & SpatialRegistryEntry::kActive) {
    entry->m_Flags &= ~SpatialRegistryEntry::kActive;
    m_Active.Remove(entry);
  }
}

void TickList::SetActive(SpatialRegistry& group, SpatialRegistryEntry* entry, bool active) { group.SetActive(entry, active); }

void SpatialRegistry::SetRecycled(SpatialRegistryEntry* entry, bool recycled) {
  if (recycled) {
    if (entry->m_Flags & SpatialRegistryEntry::kRecycled) return;
    if (entry->m_Flags & SpatialRegistryEntry::kActive) m_Active.Remove(entry);
    entry->m_Flags |= SpatialRegistryEntry::kRecycled;
    m_Recycled.Add(entry);
  } else if (entry->m_Flags & SpatialRegistryEntry::kRecycled) {
    if (entry->m_Flags & SpatialRegistryEntry::kActive) m_Active.Add(entry);
    entry->m_Flags &= ~SpatialRegistryEntry::kRecycled;
    m_Recycled.Remove(entry);
  }
}

// Locks anew for each entry, so other threads can get in between.
void SpatialRegistry::TrimFreeList(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    GroupLock lock(m_Mutex);
    if (m_Recycled.m_Count == 0) return;
    DestroyEntry(m_Recycled.m_pItems[0]);
  }
}

// Insertion sort does little work on nearly sorted lists, and each swap is one marker passing
// another, the event the pair bits are built from.
void SpatialRegistry::SortAxis(uint32_t axis) {
  SpatialMarker** list = m_pAxes[axis];
  for (uint32_t i = 0; i < m_MarkerCount; ++i) {
    SpatialMarker* marker = list[i];
    // Parked entries keep their place; new ones stay behind every other
    // endpoint until their bounds are first set.
    if (!(marker->m_pEntry->m_Flags & (SpatialRegistryEntry::kRecycled | SpatialRegistryEntry::kNew)))
      marker->m_Key = SortKey(*marker);
  }
  for (uint32_t i = 1; i < m_MarkerCount; ++i) {
    // A marker moves only if its key is at least two lower: 99 after 100 stays, 98 moves.
    for (uint32_t j = i; j > 0 && int64_t{list[j]->m_Key} + 1 < int64_t{list[j - 1]->m_Key}; --j) {
      SpatialMarker* moving = list[j];
      SpatialMarker* passed = list[j - 1];
      list[j] = passed;
      list[j - 1] = moving;
      SpatialRegistryEntry* a = moving->m_pEntry;
      SpatialRegistryEntry* b = passed->m_pEntry;
      if (a == b) continue;
      // A begin passing an end starts an overlap on this axis; an end
      // passing a begin ends one.
      const bool starts = (moving->m_Flags & SpatialMarker::kBegin) && (passed->m_Flags & SpatialMarker::kEnd);
      const bool ends = (moving->m_Flags & SpatialMarker::kEnd) && (passed->m_Flags & SpatialMarker::kBegin);
      if (!starts && !ends) continue;
      uint32_t before, after;
      UpdatePairBit(static_cast<uint32_t>(a->m_Index), static_cast<uint32_t>(b->m_Index), axis, starts, &before,
                    &after);
      // With three axes, going from 2 to 3 bits makes partners and from 3 to 2 parts them. If A
      // spans keys 100 to 200 and B's begin drops from 300 to 150, it passes A's end, sets this
      // axis's bit and stops after A's begin.
      if (starts && after == m_AxisCount && before < m_AxisCount) {
        a->m_Partners.Add(b);
        b->m_Partners.Add(a);
      } else if (ends && before == m_AxisCount && after < m_AxisCount) {
        a->m_Partners.Remove(b);
        b->m_Partners.Remove(a);
      }
    }
  }
}

void SpatialRegistry::SortAxes() {
  GroupLock lock(m_Mutex);
  for (uint32_t axis = 0; axis < 3; ++axis)
    if (m_pAxes[axis]) SortAxis(axis);
}

// Destroys at most one parked entry per call, which spreads the cost over frames. A group with
// nonzero m_Static is not sorted here.
void SpatialRegistry::UpdateFrame() {
  if (m_Recycled.m_Count > kKeptRecycled) TrimFreeList(1);
  if (m_Static == 0) SortAxes();
}

void SpatialRegistry_Shutdown() {
  SpatialRegistryList* registry = g_pRegistry;
  if (!registry) return;
  for (uint32_t i = 0; i < registry->m_GroupCount; ++i) SpatialRegistry::Destroy(registry->m_ppGroups[i]);
  mem::AllocatorInterface* allocator = SpatialAllocator();
  if (registry->m_ppGroups) allocator->Free(registry->m_ppGroups);
  allocator->Free(registry);
  g_pRegistry = nullptr;
}

// If the group cannot be created, the list is still published with a count of zero, so the update
// and shutdown loops do nothing. If the list cannot be allocated, g_pRegistry stays null.
void SpatialRegistry_Reset(uint32_t kind, uint32_t capacity, uint32_t staticFlag) {
  SpatialRegistry_Shutdown();
  mem::AllocatorInterface* allocator = SpatialAllocator();
  SpatialRegistryList* registry = static_cast<SpatialRegistryList*>(allocator->Alloc(sizeof(SpatialRegistryList)));
  if (!registry) return;
  registry->m_GroupCount = 0;
  registry->m_ppGroups = static_cast<SpatialRegistry**>(allocator->Alloc(sizeof(SpatialRegistry*)));
  if (registry->m_ppGroups) {
    registry->m_ppGroups[0] =
        SpatialRegistry::Create(static_cast<uint16_t>(kind), true, true, true, capacity, staticFlag);
    if (registry->m_ppGroups[0]) registry->m_GroupCount = 1;
  }
  g_pRegistry = registry;
}

void SpatialRegistry_UpdateFrame() {
  SpatialRegistryList* registry = g_pRegistry;
  if (!registry) return;
  for (uint32_t i = 0; i < registry->m_GroupCount; ++i) registry->m_ppGroups[i]->UpdateFrame();
}

SpatialRegistryList* SpatialRegistry_Get() { return g_pRegistry; }
