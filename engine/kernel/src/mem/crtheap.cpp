/*
 * Offers malloc-style calls on the core library's default allocator, plus an aligned family built
 * on top of them. An aligned block keeps the address of its underlying block in a pointer-sized
 * slot below itself, and the aligned calls that free, resize or measure it go back through that
 * slot. A block must therefore stay within the family that allocated it.
 */
#include "kernel/mem/crtheap.h"

#include <cstdint>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "tollix/core/initializer.h"
#include "tollix/memory/memalloc.h"

namespace mem::crt {
namespace {

Tollix::MemInterface* Heap() {
  // A program without the early start routine starts the core library on
  // first use, as it does for the engine allocator.
  if (!Tollix::IsStarted()) BootOnFirstUse();
  return Tollix::GetDefaultAllocator();
}

// Rounds down first, so that the slot is aligned even if the block is not: with 8-byte pointers, a
// block at 0x1005 has its slot at 0xFF8.
uintptr_t* UnderlyingSlot(const void* block) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(block) & ~uintptr_t{sizeof(void*) - 1};
  return reinterpret_cast<uintptr_t*>(address) - 1;
}

}  // namespace

void* Malloc(size_t size) { return Heap()->Alloc(size ? size : 1); }

void* Realloc(void* block, size_t size) {
  if (!block) return Malloc(size);
  return Heap()->Realloc(block, size);
}

void Free(void* block) {
  if (block) Heap()->Free(block);
}

size_t MSize(const void* block) {
  if (!block) return 0;
  size_t overhead = 0;
  const size_t size = Heap()->GetBlockSize(block, &overhead);
  return size > overhead ? size - overhead : 0;
}

void* AlignedMalloc(size_t size, size_t alignment) {
  if (alignment == 0) alignment = 1;
  if ((alignment & (alignment - 1)) != 0) return nullptr;
  const size_t extra = alignment - 1 + sizeof(void*);
  if (size > SIZE_MAX - extra) return nullptr;
  void* underlying = Malloc(size + extra);
  if (!underlying) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(underlying) + sizeof(void*);
  // With 8-byte pointers and an alignment of 32, an underlying block at 0x1008 gives first =
  // 0x1010 and a block at 0x1020, whose slot is at 0x1018.
  void* block = reinterpret_cast<void*>((first + alignment - 1) & ~uintptr_t{alignment - 1});
  *UnderlyingSlot(block) = reinterpret_cast<uintptr_t>(underlying);
  return block;
}

void* AlignedRealloc(void* block, size_t size, size_t alignment) {
  if (!block) return AlignedMalloc(size, alignment);
  if (size == 0) {
    AlignedFree(block);
    return nullptr;
  }
  // Always moves, whatever the old alignment was; the old block stays valid if this fails.
  void* moved = AlignedMalloc(size, alignment);
  if (!moved) return nullptr;
  const size_t old = AlignedMSize(block);
  std::memcpy(moved, block, old < size ? old : size);
  AlignedFree(block);
  return moved;
}

void AlignedFree(void* block) {
  if (block) Free(reinterpret_cast<void*>(*UnderlyingSlot(block)));
}

size_t AlignedMSize(const void* block) {
  if (!block) return 0;
  const uintptr_t underlying = *UnderlyingSlot(block);
  return MSize(reinterpret_cast<void*>(underlying)) + underlying - reinterpret_cast<uintptr_t>(block) - 1;
}

}  // namespace mem::crt
