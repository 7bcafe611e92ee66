#pragma once
// Growth of the plain arrays of the block pipeline (request list, buffer
// lists, consumed ranges): room for at least `needed` items from the engine
// allocator, the items kept. Arrays never shrink, so a warm pipeline stops
// allocating.
#include <cstddef>
#include <cstdint>

#include "kernel/mem/allocatorinterface.h"

namespace big {

// False when the room cannot be had (the array is then unchanged).
template <class T>
bool GrowArray(T*& items, uint32_t& capacity, uint32_t needed) {
  if (needed <= capacity) return true;
  uint32_t grown = capacity ? capacity + capacity / 2 + 1 : 4;
  if (grown < needed) grown = needed;
  void* block = mem::GetAllocator()->Realloc(items, sizeof(T) * size_t{grown});
  if (!block) return false;
  items = static_cast<T*>(block);
  capacity = grown;
  return true;
}

}  // namespace big
