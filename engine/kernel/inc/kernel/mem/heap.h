#pragma once
// The main heap of the engine allocator serves every request that the
// size-class pools and the temp stack do not. Its kind is chosen once, by a
// process-wide word, when the allocator is constructed: kind 2 (the dlmalloc
// heap) in the program; the others help find memory faults or use a fixed
// arena.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mem {

class Heap {
 public:
  Heap() = default;
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  virtual ~Heap() = default;

  // Null on exhaustion. The file and line of the long forms are ignored.
  virtual void* Alloc(size_t size) = 0;
  virtual void* Realloc(void* block, size_t size) = 0;
  virtual void Free(void* block) = 0;
  // Usable bytes of a block from Alloc or Realloc.
  virtual size_t GetSize(const void* block) = 0;
  virtual void* AllocAligned(size_t size, size_t alignment) = 0;
  virtual void* ReallocAligned(void* block, size_t size, size_t alignment) = 0;
  virtual void FreeAligned(void* block) = 0;
  virtual size_t GetAlignedSize(const void* block) = 0;
  virtual uint64_t GetUsedBytes() = 0;
  virtual uint64_t GetPeakBytes() = 0;

  void* Alloc(size_t size, const char* /*file*/, uint32_t /*line*/) { return Alloc(size); }
  void* Realloc(void* block, size_t size, const char* /*file*/, uint32_t /*line*/) { return Realloc(block, size); }
  void* AllocAligned(size_t size, size_t alignment, const char* /*file*/, uint32_t /*line*/) {
    return AllocAligned(size, alignment);
  }
  void* ReallocAligned(void* block, size_t size, size_t alignment, const char* /*file*/, uint32_t /*line*/) {
    return ReallocAligned(block, size, alignment);
  }

 protected:
  // Reallocation for heaps that never resize a block in place: a new block,
  // the old contents copied up to the smaller size, the old block freed. A
  // null block is a plain allocation, a zero size a free (null back); on
  // failure the old block is kept.
  void* ReallocByMoving(void* block, size_t size) {
    if (!block) return Alloc(size);
    if (size == 0) {
      Free(block);
      return nullptr;
    }
    void* moved = Alloc(size);
    if (!moved) return nullptr;
    const size_t old = GetSize(block);
    std::memcpy(moved, block, old < size ? old : size);
    Free(block);
    return moved;
  }
};

enum HeapKind : uint32_t {
  HEAP_CRT_COUNTING = 0,
  HEAP_BINNED_ARENA = 1,
  HEAP_DLMALLOC = 2,
  HEAP_CRT_COUNTING_2 = 3,
  HEAP_CRT_ALIGNED = 4,
  HEAP_MISALIGNING = 5,
  HEAP_PAGE_GUARD = 6,
  HEAP_RETAINING = 7,
};

// The process-wide heap kind word (2; the program never changes it).
extern uint32_t g_HeapKind;

// Creates a heap of the kind (unknown kinds give the dlmalloc heap); the
// arena size is used by kind 1 only. Null when it cannot be created. The
// heap object itself comes from the C run time (kernel/mem/crtheap.h).
Heap* CreateHeap(uint32_t kind, size_t arenaSize);
void DestroyHeap(Heap* heap);

}  // namespace mem
