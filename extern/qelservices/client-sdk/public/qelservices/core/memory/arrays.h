#pragma once
// Array blocks: a small header in front of the elements holds the element
// count (32-bit, 8 bytes before the array) and the header size (32-bit, 4
// bytes before); the header is max(8, alignment) bytes so the elements keep
// their alignment. Category 3 on allocation, 6 on release.
#include <cstddef>
#include <cstdint>
#include <new>
#include <source_location>

#include "qelservices/core/memory/memory.h"

namespace qelservices {

// Raw storage for n elements of the given size; null when n is 0, the size
// overflows or the hook fails.
void* arrayAlloc(uint32_t count, size_t elementSize, size_t alignment,
                 const std::source_location& where = std::source_location::current());
void arrayFree(void* array, const std::source_location& where = std::source_location::current());
uint32_t arrayCount(const void* array);
uint32_t arrayHeaderSize(const void* array);

template <class T>
T* newArray(uint32_t count, const std::source_location& where = std::source_location::current()) {
  void* raw = arrayAlloc(count, sizeof(T), alignof(T), where);
  if (!raw) return nullptr;
  T* array = static_cast<T*>(raw);
  for (uint32_t i = 0; i < count; ++i) new (array + i) T();
  return array;
}

template <class T>
void deleteArray(T* array, const std::source_location& where = std::source_location::current()) {
  if (!array) return;
  const uint32_t count = arrayCount(array);
  for (uint32_t i = count; i > 0; --i) array[i - 1].~T();
  arrayFree(array, where);
}

}  // namespace qelservices
