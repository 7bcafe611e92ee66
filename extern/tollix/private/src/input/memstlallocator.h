#pragma once
// A standard-library allocator over one of the library's allocators, for
// the ordered maps of the input area.
#include <cstddef>
#include <cstdlib>

#include "tollix/core/assert.h"
#include "tollix/memory/memalloc.h"

namespace Tollix {

template <class T>
struct MemStlAllocator {
  using value_type = T;

  explicit MemStlAllocator(MemInterface* a) : allocator(a) {}
  template <class U>
  MemStlAllocator(const MemStlAllocator<U>& other) : allocator(other.allocator) {}

  T* allocate(size_t n) {
    void* p = MemAlloc(MEM_RAW_ALLOC, n * sizeof(T), alignof(T), allocator);
    // The maps cannot report a failure: running out here ends the process.
    if (p == nullptr) {
      TOLLIX_ASSERT_FAIL("Tollix: out of memory in an input map");
      std::abort();
    }
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { MemFree(MEM_RAW_FREE, p, allocator); }

  template <class U>
  bool operator==(const MemStlAllocator<U>& other) const {
    return allocator == other.allocator;
  }

  MemInterface* allocator;
};

}  // namespace Tollix
