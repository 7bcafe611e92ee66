#pragma once
// Base of the client's objects: created and deleted through the client's
// allocation hook. A failed allocation gives a null pointer (the new
// expression then skips the constructor); callers test it.
#include <cstddef>
#include <new>
#include <source_location>

#include "qelservices/core/memory/memory.h"

namespace qelservices {

class RootObject {
 public:
  static void* operator new(size_t size, const std::source_location& where = std::source_location::current()) noexcept {
    return memAlloc(size, alignof(std::max_align_t), MemCategory_Object, where);
  }
  static void* operator new(size_t size, std::align_val_t alignment,
                            const std::source_location& where = std::source_location::current()) noexcept {
    return memAlloc(size, static_cast<size_t>(alignment), MemCategory_Object, where);
  }
  static void operator delete(void* block) noexcept { memFree(block, MemCategory_FreeObject); }
  static void operator delete(void* block, std::align_val_t) noexcept { memFree(block, MemCategory_FreeObject); }
  // Called when a constructor run through the located form throws; the
  // client's constructors never do, but the pair must exist.
  static void operator delete(void* block, const std::source_location&) noexcept {
    memFree(block, MemCategory_FreeObject);
  }
  static void operator delete(void* block, std::align_val_t, const std::source_location&) noexcept {
    memFree(block, MemCategory_FreeObject);
  }

 protected:
  RootObject() = default;
  ~RootObject() = default;
};

}  // namespace qelservices
