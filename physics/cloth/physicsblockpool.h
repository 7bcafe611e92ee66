#pragma once
// A pool of fixed-size nodes carved from blocks of n nodes each. Freed nodes
// are chained through their first word and handed out again before any new
// node is taken from a block; Trim gives back blocks that hold no live node.
// Not locked: callers serialise Allocate, Free and Trim themselves.
#include <cstddef>
#include <cstdint>

#include "runtime/physicsallocator.h"

namespace motion {

class PhysicsBlockPool {
 public:
  // nodeSize bytes per node (at least a pointer), n nodes per block, k blocks
  // allocated up front, blocks aligned to `alignment`.
  PhysicsBlockPool(size_t nodeSize, uint16_t n, uint16_t k, uint16_t alignment);
  ~PhysicsBlockPool();
  PhysicsBlockPool(const PhysicsBlockPool&) = delete;
  PhysicsBlockPool& operator=(const PhysicsBlockPool&) = delete;

  // Null when a new block cannot be allocated.
  void* Allocate();
  void Free(void* node);
  void Trim();

  uint32_t BlockCount() const { return m_count; }
  uint32_t LiveCount() const { return m_live; }

 private:
  bool Grow(uint32_t needed);
  void* NewBlock() const;
  int32_t BlockOf(const void* node, int32_t hint) const;
  void ReleaseBlocks(uint32_t from);

  size_t m_nodeSize;
  uint16_t m_perBlock;
  uint16_t m_alignment;
  void** m_blocks = nullptr;
  uint16_t m_count = 0;
  uint16_t m_capacity = 0;
  uint8_t* m_current = nullptr;
  uint16_t m_currentIndex = 0;
  uint16_t m_handedOut = 0;
  uint32_t m_live = 0;
  void* m_freeList = nullptr;
};

}  // namespace motion
