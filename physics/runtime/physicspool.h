#pragma once
// Pool of fixed-size objects carved from blocks of the library allocator.
// Returned objects go on a free list linked through their first word; blocks
// are given back only by ReleaseUnusedMemory or the pool's destruction. The
// owner serialises Allocate and Free with the pool's critical section.
#include <cstdint>

#include "runtime/physicsarray.h"
#include "runtime/physicssingleton.h"

namespace motion {

class PhysicsPool final : public PhysicsSingleton {
 public:
  PhysicsPool(uint32_t elementSize, uint16_t objectsPerBlock, uint32_t initialBlocks, uint16_t alignment);
  ~PhysicsPool() override;

  // Null only when a new block was refused.
  void* Allocate();
  void Free(void* object);
  void ReleaseUnusedMemory() override;

  uint32_t ElementSize() const { return m_elementSize; }
  uint16_t BlockCount() const { return m_blocks.count; }
  void* BlockAt(uint32_t i) const { return m_blocks.data[i]; }
  int32_t LiveCount() const { return m_liveCount; }
  uint32_t FreeListLength() const;

 private:
  bool AddBlock();
  uint32_t BlockBytes() const { return m_elementSize * m_objectsPerBlock; }
  int32_t BlockOf(const void* object, int32_t hint) const;

  PhysicsSmallArray4<void*> m_blocks;
  char* m_currentBlock = nullptr;
  uint16_t m_currentBlockIndex = 0;
  uint16_t m_cursor = 0;
  uint16_t m_objectsPerBlock;
  uint16_t m_alignment;
  int32_t m_liveCount = 0;
  void* m_freeList = nullptr;
  uint32_t m_elementSize;
};

}  // namespace motion
