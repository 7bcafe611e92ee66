#pragma once
// Allocation entries of the core library. Every request goes down the
// MemHook chain; a free finds the block's allocator from its page mark when
// the caller does not name one, so any block of the library's allocators can
// be freed without knowing who allocated it.
//
//   void* p = Tollix::MemAlloc(Tollix::MEM_RAW_ALLOC, 100, 4, nullptr);  // default allocator
//   Tollix::MemFree(Tollix::MEM_RAW_FREE, p);                            // page-marker lookup
//   T* obj = Tollix::MemNew<T>(allocator, args...);  Tollix::MemDelete(obj);
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "tollix/memory/memhook.h"
#include "tollix/memory/meminterface.h"

namespace Tollix {

inline uintptr_t TOLLIX_PTR_TO_ADDR(const void* p) { return reinterpret_cast<uintptr_t>(p); }
inline bool TOLLIX_PTR_ALIGNED(const void* p, size_t alignment) { return (TOLLIX_PTR_TO_ADDR(p) % alignment) == 0; }
inline bool TOLLIX_ALIGNED(size_t value, size_t alignment) { return (value & (alignment - 1)) == 0; }

// The library's default allocator (the general heap "Tollix DL Malloc"),
// through the accessor rule. Strings and containers use it when they are
// given no allocator.
MemInterface* GetDefaultAllocator();

// Allocates with the given allocator (null: the default allocator). An
// alignment above 8 takes the aligned path. Null on exhaustion.
void* MemAlloc(uint32_t kind, size_t size, size_t alignment, MemInterface* allocator, const char* file = nullptr,
               uint32_t line = 0);
// Frees through the given allocator, or the page marker's owner of the block
// when allocator is null. A null block does nothing; a block no allocator
// owns is reported and left alone.
void MemFree(uint32_t kind, void* block, MemInterface* allocator = nullptr);
// Reallocates like MemInterface::Realloc (alignment above 8: the aligned
// form); the allocator is found as for MemFree. A null block allocates from
// the allocator, or the default one when none is given.
void* MemRealloc(void* block, size_t size, size_t alignment, MemInterface* allocator = nullptr,
                 const char* file = nullptr, uint32_t line = 0);
// The usable size of a library block with its header (0 for a block not in use).
size_t MemGetBlockSize(const void* block, size_t* overhead = nullptr);

template <class T, class... Args>
T* MemNew(MemInterface* allocator, Args&&... args) {
  void* p = MemAlloc(MEM_OBJECT_ALLOC, sizeof(T), alignof(T), allocator);
  return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void MemDelete(T* object, MemInterface* allocator = nullptr) {
  if (!object) return;
  void* block;
  if constexpr (std::is_polymorphic_v<T>)
    block = const_cast<void*>(dynamic_cast<const void*>(object));  // the most derived object's start
  else
    block = const_cast<void*>(static_cast<const void*>(object));
  object->~T();
  MemFree(MEM_OBJECT_DELETE, block, allocator);
}

}  // namespace Tollix
