#pragma once
// Arrays of the sound-propagation networks' records, from the engine
// allocator: zero-filled, null for no items or when memory runs out.
#include <cstdint>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"

namespace slib::snfmem {

template <class T>
T* Alloc(uint64_t count) {
  if (count == 0 || count > SIZE_MAX / sizeof(T)) return nullptr;
  auto* items = static_cast<T*>(mem::GetAllocator()->Alloc(static_cast<size_t>(sizeof(T) * count)));
  if (items) std::memset(static_cast<void*>(items), 0, static_cast<size_t>(sizeof(T) * count));
  return items;
}

template <class T>
void Free(T*& block) {
  if (block) mem::GetAllocator()->Free(const_cast<void*>(static_cast<const void*>(block)));
  block = nullptr;
}

// Makes room for one more item after count: the block grows by step items
// when it is full, keeping its items. False when memory ran out (the
// block is then unchanged).
template <class T>
bool Grow(T*& block, uint32_t& capacity, uint32_t count, uint32_t step) {
  if (count < capacity) return true;
  T* grown = Alloc<T>(uint64_t{capacity} + step);
  if (!grown) return false;
  if (block) std::memcpy(static_cast<void*>(grown), static_cast<const void*>(block), sizeof(T) * count);
  Free(block);
  block = grown;
  capacity += step;
  return true;
}

}  // namespace slib::snfmem
