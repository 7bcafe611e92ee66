#pragma once
// Fixed-slot pools of bounding volumes, one per kind, each guarded by its own
// mutex: the kernel's block pool (mem::PtrPoolBase, whose chunks are this
// pool's blocks) under a lock. A pool never keeps an empty block.
#include <cstdint>

#include "kernel/mem/ptrpool.h"
#include "win32/types.h"

class BoundingVolumePool {
 public:
  // A block of the pool is a chunk of the kernel's block pool.
  using Block = mem::PtrPoolChunk;

  // The slot size is the kind's in-memory size (it holds a table pointer).
  BoundingVolumePool(uint32_t slotSize, uint32_t alignment, uint32_t blockCapacity);
  ~BoundingVolumePool();
  BoundingVolumePool(const BoundingVolumePool&) = delete;
  BoundingVolumePool& operator=(const BoundingVolumePool&) = delete;

  // A slot, or null when no block can be made. The caller holds the mutex.
  // Spheres and spots take the first form, axis-aligned boxes the second,
  // oriented boxes (16-aligned) the third, infinite volumes the fourth; the
  // pool's own slot size and alignment decide.
  void* Alloc() { return m_Pool.Allocate(); }
  void* Alloc36() { return Alloc(); }
  void* Alloc48() { return Alloc(); }
  void* Alloc48Aligned() { return Alloc(); }
  void* Alloc16() { return Alloc(); }
  // Returns a slot; false (nothing done) for a pointer in no block of the
  // pool or a slot that is already free. The caller holds the mutex.
  bool Free(void* slot) { return m_Pool.Release(slot); }
  // An empty pool gives back its block array (before the allocator it came
  // from is unbound); false while blocks are in use. The caller holds the
  // mutex.
  bool ReleaseUnusedMemory() { return m_Pool.ReleaseTableIfEmpty(); }

  // Waits without time-out.
  void Lock();
  void Unlock();

  uint32_t GetBlockCount() const { return m_Pool.GetChunkCount(); }
  // Entries of the block array (8 once the first block is made, then
  // growing by a quarter).
  uint32_t GetBlockArrayCapacity() const { return m_Pool.GetChunkCapacity(); }
  const Block* GetBlock(uint32_t i) const { return m_Pool.GetChunk(i); }
  uint32_t GetSlotSize() const { return static_cast<uint32_t>(m_Pool.GetBlockSize()); }
  uint32_t GetBlockCapacity() const { return m_Pool.GetBlocksPerChunk(); }
  // The address of a slot of a block.
  void* GetSlot(const Block* block, uint32_t index) const { return m_Pool.GetBlock(block, index); }

  // The pool of a volume kind (BoundingVolume::Kind), or null.
  static BoundingVolumePool* ForKind(uint32_t kind);

 private:
  mem::PtrPoolBase m_Pool;
  win32::HANDLE m_Mutex;
};
