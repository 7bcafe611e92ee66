/*
 * Keeps, for each group bit, a count per value of the markers added under it, so that a query can
 * ask whether a value, or with value 0 anything at all, is active in a set of groups. The marker
 * list lets an address count once; Remove must get the same mask and value as Add, or the counts
 * no longer balance.
 */
#include "slib/activeinserts.h"

namespace slib {

ActiveInserts::ActiveInserts() {
  for (SortedDynArray& g : m_Groups) g.Init(sizeof(int32_t), 16, false);
  m_Markers.Init(sizeof(uintptr_t), 16, false);
}

void ActiveInserts::Add(const void* marker, uint32_t groupMask, uint32_t value) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(marker);
  if (m_Markers.Find(&address) >= 0) return;
  // An unrecorded marker is not counted: Remove would not find it and its counts would stay up.
  if (m_Markers.Add(&address) < 0) return;
  for (uint32_t i = 0; i < kGroupCount; ++i) {
    if (!(groupMask & (1u << i))) continue;
    if (int32_t* count = static_cast<int32_t*>(m_Groups[i].Find(value, nullptr))) {
      ++*count;
    } else {
      const int32_t one = 1;
      m_Groups[i].Insert(value, &one);
    }
  }
}

void ActiveInserts::Remove(const void* marker, uint32_t groupMask, uint32_t value) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(marker);
  const int32_t at = m_Markers.Find(&address);
  if (at < 0) return;
  m_Markers.RemoveAtSwap(static_cast<uint32_t>(at));
  for (uint32_t i = 0; i < kGroupCount; ++i) {
    if (!(groupMask & (1u << i))) continue;
    int32_t* count = static_cast<int32_t*>(m_Groups[i].Find(value, nullptr));
    // The entry goes at 0, since IsActive tests for an entry and not its count.
    if (count && --*count < 1) m_Groups[i].Remove(value);
  }
}

bool ActiveInserts::IsActive(uint32_t groupMask, uint32_t value) const {
  for (uint32_t i = 0; i < kGroupCount; ++i) {
    if (!(groupMask & (1u << i))) continue;
    if (value != 0 ? m_Groups[i].Find(value, nullptr) != nullptr : m_Groups[i].GetCount() > 0) return true;
  }
  return false;
}

}  // namespace slib
