#pragma once
// The allocator of every standard container of the client: storage comes
// from the allocation hook (category 1) and goes back through the engine's
// aligned free (category 4).
#include <cstddef>
#include <sstream>
#include <string>

#include "qelservices/core/memory/memory.h"

namespace qelservices {

template <class T>
class ContainerAllocator {
 public:
  using value_type = T;

  ContainerAllocator() noexcept = default;
  template <class U>
  ContainerAllocator(const ContainerAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) memFatal("container size overflow");
    void* block = memAlloc(n * sizeof(T), alignof(T), MemCategory_Container);
    // A standard container cannot carry on without its storage.
    if (!block) memFatal("container storage exhausted");
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) noexcept { memFree(block, MemCategory_FreeContainer); }

  template <class U>
  bool operator==(const ContainerAllocator<U>&) const noexcept {
    return true;
  }
};

using StdString = std::basic_string<char, std::char_traits<char>, ContainerAllocator<char>>;
using StdWString = std::basic_string<char16_t, std::char_traits<char16_t>, ContainerAllocator<char16_t>>;
using StdStringStream = std::basic_ostringstream<char, std::char_traits<char>, ContainerAllocator<char>>;

}  // namespace qelservices
