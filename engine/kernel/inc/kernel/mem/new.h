#pragma once
// Object allocation through the engine allocator, with a null result on
// exhaustion (no exception). Equivalent to the game's global new and
// delete, which also go through the allocator, but usable in any program.
//
//   Foo* foo = mem::New<Foo>(args...);   // null when out of memory
//   mem::Delete(foo);
#include <new>
#include <type_traits>
#include <utility>

#include "kernel/mem/allocatorinterface.h"

namespace mem {

template <class T, class... Args>
T* New(Args&&... args) {
  AllocatorInterface* allocator = GetAllocator();
  if (!allocator) return nullptr;
  void* block = alignof(T) > 8 ? allocator->AllocAligned(sizeof(T), alignof(T)) : allocator->Alloc(sizeof(T));
  return block ? new (block) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void Delete(T* object) {
  if (!object) return;
  void* block;
  if constexpr (std::is_polymorphic_v<T>)
    block = dynamic_cast<void*>(object);  // the most derived object's start
  else
    block = static_cast<void*>(object);
  const bool aligned = alignof(T) > 8;
  object->~T();
  if (AllocatorInterface* allocator = GetAllocator()) {
    if (aligned)
      allocator->FreeAligned(block);
    else
      allocator->Free(block);
  }
}

}  // namespace mem
