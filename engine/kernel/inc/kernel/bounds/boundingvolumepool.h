#pragma once
// Fixed-slot pools of bounding volumes, one per kind, each guarded by its own
// mutex. A pool is an array of blocks; a block holds the index of its first
// free slot (-1 when full), its capacity, its count of slots in use, then its
// slots. A free slot's first word holds the next free index, and a block's
// free list stays in ascending order. A pool never keeps an empty block.
#include <cstdint>

#include "win32/types.h"

class BoundingVolumePool {
 public:
  struct Block {
    int32_t mi32_FirstFree;
    uint32_t mu32_Capacity;
    uint32_t mu32_InUse;
    uint32_t mu32_Pad;  // slots start 16-aligned
  };
  static constexpr uint32_t kBlockHeader = sizeof(Block);
  static_assert(kBlockHeader == 16, "slots follow a 16-byte block header");

  // The slot size is the kind's in-memory size (it holds a table pointer).
  BoundingVolumePool(uint32_t slotSize, uint32_t alignment, uint32_t blockCapacity);
  ~BoundingVolumePool();
  BoundingVolumePool(const BoundingVolumePool&) = delete;
  BoundingVolumePool& operator=(const BoundingVolumePool&) = delete;

  // A slot, or null when no block can be made. The caller holds the mutex.
  // Spheres and spots take the first form, axis-aligned boxes the second,
  // oriented boxes (16-aligned) the third, infinite volumes the fourth; the
  // pool's own slot size and alignment decide.
  void* Alloc();
  void* Alloc36() { return Alloc(); }
  void* Alloc48() { return Alloc(); }
  void* Alloc48Aligned() { return Alloc(); }
  void* Alloc16() { return Alloc(); }
  // Returns a slot; false (nothing done) for a pointer in no block of the
  // pool or a slot that is already free. The caller holds the mutex.
  bool Free(void* slot);

  // Waits without time-out.
  void Lock();
  void Unlock();

  uint32_t GetBlockCount() const { return m_BlockCount; }
  // Entries of the block array (8 once the first block is made, then
  // growing by a quarter).
  uint32_t GetBlockArrayCapacity() const { return m_BlockArrayCapacity; }
  const Block* GetBlock(uint32_t i) const { return m_pBlocks[i]; }
  uint32_t GetSlotSize() const { return m_SlotSize; }
  uint32_t GetBlockCapacity() const { return m_BlockCapacity; }
  // The address of a slot of a block.
  void* GetSlot(const Block* block, uint32_t index) const;

  // The pool of a volume kind (BoundingVolume::Kind), or null.
  static BoundingVolumePool* ForKind(uint32_t kind);

 private:
  Block* NewBlock();

  Block** m_pBlocks = nullptr;
  uint32_t m_BlockCount = 0;
  uint32_t m_BlockArrayCapacity = 0;
  uint32_t m_BlockCapacity;
  uint32_t m_SlotSize;
  uint32_t m_Alignment;
  win32::HANDLE m_Mutex;
};
