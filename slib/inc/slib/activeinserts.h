#pragma once
// The active-insert registry: per group (16), the values carried by the
// inserts that are currently active, with a reference count each, so that
// scripts can ask whether some group is active. Each registering insert is
// remembered by its address, so that a second Add or Remove from the same
// insert does nothing. Main thread only.
#include <cstdint>

#include "kernel/container/dynarray.h"

namespace slib {

class ActiveInserts {
 public:
  static constexpr uint32_t kGroupCount = 16;

  ActiveInserts();
  ActiveInserts(const ActiveInserts&) = delete;
  ActiveInserts& operator=(const ActiveInserts&) = delete;

  void Add(const void* marker, uint32_t groupMask, uint32_t value);
  void Remove(const void* marker, uint32_t groupMask, uint32_t value);
  // A non-zero value: true when a group of the mask holds it. Value 0: true
  // when a group of the mask holds any value.
  bool IsActive(uint32_t groupMask, uint32_t value) const;

 private:
  SortedDynArray m_Groups[kGroupCount];  // value -> count (int32)
  DynArray m_Markers;                    // full addresses of the registered inserts
};

}  // namespace slib
