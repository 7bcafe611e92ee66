#pragma once
// Arrays of bank records from the engine allocator: value-initialised on
// allocation (at least one element is asked for, so a count of 0 still
// gives a block), freed with a null check.
#include <cstdint>

#include "kernel/mem/allocatorinterface.h"

namespace slib {

template <class T>
T* AllocZeroed(uint32_t count) {
  auto* p = static_cast<T*>(mem::GetAllocator()->Alloc(sizeof(T) * (count ? count : 1)));
  if (p)
    for (uint32_t i = 0; i < count; ++i) p[i] = T();
  return p;
}

inline void FreeBlock(void* p) {
  if (p) mem::GetAllocator()->Free(p);
}

}  // namespace slib
