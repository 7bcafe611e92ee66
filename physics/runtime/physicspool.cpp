/*
 * Allocate takes a returned object from the free list if there is one and otherwise carves the
 * next object at the cursor of the current block. When that block is used up, the cursor moves to
 * the next reserved block, or the current block becomes null and the next carve has to add one.
 * Blocks before the current one are therefore fully carved, and with no current block all of them
 * are. ReleaseUnusedMemory relies on this to tell empty blocks from the free list and the cursor.
 */
#include "runtime/physicspool.h"

#include <cstring>

#include "runtime/tempbuffer.h"

namespace motion {

namespace {

void* NextOf(void* object) {
  void* next;
  std::memcpy(&next, object, sizeof next);
  return next;
}

void SetNextFree(void* object, void* next) { std::memcpy(object, &next, sizeof next); }

}  // namespace

PhysicsPool::PhysicsPool(uint32_t elementSize, uint16_t objectsPerBlock, uint32_t initialBlocks, uint16_t alignment)
    : m_objectsPerBlock(objectsPerBlock),
      m_alignment(alignment),
      // Each free object holds the free-list link in its first word.
      m_elementSize(elementSize < sizeof(void*) ? sizeof(void*) : elementSize) {
  m_blocks.SetCapacity(initialBlocks * 2 > 8 ? initialBlocks * 2 : 8);
  for (uint32_t i = 0; i < initialBlocks; ++i) {
    void* block = PhysicsAlloc(BlockBytes(), m_alignment);
    // A refused block ends the reservation early; the pool keeps the blocks it got, and Allocate
    // adds more when they run out.
    if (block == nullptr) break;
    m_blocks[m_blocks.count++] = block;
  }
  if (m_blocks.count > 0) m_currentBlock = static_cast<char*>(m_blocks[0]);
}

PhysicsPool::~PhysicsPool() {
  for (uint32_t i = 0; i < m_blocks.count; ++i) PhysicsFree(m_blocks[i]);
  m_blocks.SetCapacity(0);
}

bool PhysicsPool::AddBlock() {
  if (m_blocks.count == m_blocks.capacity) {
    m_blocks.SetCapacity(m_blocks.capacity == 0 ? 8 : m_blocks.capacity * 2u);
    // A refused growth shows as a capacity still equal to the count.
    if (m_blocks.count == m_blocks.capacity) return false;
  }
  void* block = PhysicsAlloc(BlockBytes(), m_alignment);
  if (block == nullptr) return false;
  m_currentBlockIndex = m_blocks.count;
  m_blocks[m_blocks.count++] = block;
  m_currentBlock = static_cast<char*>(block);
  m_cursor = 0;
  return true;
}

void* PhysicsPool::Allocate() {
  if (m_freeList != nullptr) {
    void* object = m_freeList;
    m_freeList = NextOf(object);
    ++m_liveCount;
    return object;
  }
  if (m_currentBlock == nullptr && !AddBlock()) return nullptr;
  void* object = m_currentBlock + size_t{m_cursor} * m_elementSize;
  // With 4 objects per block, cursors 0 to 3 are carved; the step to 4 leaves the block and resets
  // the cursor.
  if (++m_cursor == m_objectsPerBlock) {
    if (m_currentBlockIndex + 1u < m_blocks.count) {
      ++m_currentBlockIndex;
      m_currentBlock = static_cast<char*>(m_blocks[m_currentBlockIndex]);
    } else {
      m_currentBlock = nullptr;
      m_currentBlockIndex = 0;
    }
    m_cursor = 0;
  }
  ++m_liveCount;
  return object;
}

void PhysicsPool::Free(void* object) {
  // The link overwrites the object's first word, so the object must be finished with and must not
  // be on the list already.
  SetNextFree(object, m_freeList);
  m_freeList = object;
  --m_liveCount;
}

uint32_t PhysicsPool::FreeListLength() const {
  uint32_t n = 0;
  for (void* p = m_freeList; p != nullptr; p = NextOf(p)) ++n;
  return n;
}

int32_t PhysicsPool::BlockOf(const void* object, int32_t hint) const {
  const char* p = static_cast<const char*>(object);
  const auto inside = [&](int32_t b) {
    const char* base = static_cast<const char*>(m_blocks.data[b]);
    return p >= base && p < base + BlockBytes();
  };
  // The hint is the block found by the previous lookup, which saves the scan when neighbours on
  // the free list share a block.
  if (hint >= 0 && inside(hint)) return hint;
  for (int32_t b = 0; b < m_blocks.count; ++b) {
    if (inside(b)) return b;
  }
  return -1;
}

void PhysicsPool::ReleaseUnusedMemory() {
  // With no object out, the blocks can go without being examined, and the free list goes with them
  // because its links lie inside them.
  if (m_liveCount == 0) {
    for (int32_t i = m_blocks.count - 1; i >= 0; --i) PhysicsFree(m_blocks[i]);
    m_blocks.count = 0;
    m_currentBlock = nullptr;
    m_currentBlockIndex = 0;
    m_cursor = 0;
    m_freeList = nullptr;
    return;
  }

  // Returned objects per block.
  PhysicsTempBuffer buffer(sizeof(uint32_t) * m_blocks.count);
  auto* freeCounts = static_cast<uint32_t*>(buffer.Data());
  // Nothing has been changed yet, so giving up here leaves the pool as it was.
  if (freeCounts == nullptr) return;
  std::memset(freeCounts, 0, sizeof(uint32_t) * m_blocks.count);
  int32_t hint = -1;
  for (void* p = m_freeList; p != nullptr; p = NextOf(p)) {
    hint = BlockOf(p, hint);
    if (hint >= 0) ++freeCounts[hint];
  }
  // Objects not yet carved are not on the free list, so the current block is compared with the
  // cursor instead. With 64 per block and a cursor of 10, ten returned objects raise its count to
  // 64; an untouched block, 0 against 0, is free too.
  if (m_currentBlock != nullptr) {
    // Everything carved from the current block is back: it is free.
    if (freeCounts[m_currentBlockIndex] == m_cursor) freeCounts[m_currentBlockIndex] = m_objectsPerBlock;
    // Blocks after the current one were never reached.
    for (uint32_t i = m_currentBlockIndex + 1u; i < m_blocks.count; ++i) PhysicsFree(m_blocks[i]);
    m_blocks.count = static_cast<uint16_t>(m_currentBlockIndex + 1u);
  }

  bool anyFree = false;
  for (uint32_t i = 0; i < m_blocks.count; ++i) anyFree |= freeCounts[i] == m_objectsPerBlock;
  if (!anyFree) return;

  // Unlink the objects of entirely free blocks.
  void* previous = nullptr;
  hint = -1;
  // This must come before the blocks are freed, since the links lie inside them. The last object
  // kept stays in previous, so a run of dropped objects is bridged by relinking it, or by moving
  // the list head while nothing has been kept.
  for (void* p = m_freeList; p != nullptr;) {
    void* next = NextOf(p);
    hint = BlockOf(p, hint);
    if (hint >= 0 && freeCounts[hint] == m_objectsPerBlock) {
      if (previous != nullptr) {
        SetNextFree(previous, next);
      } else {
        m_freeList = next;
      }
    } else {
      previous = p;
    }
    p = next;
  }
  // The blocks that stay are fully carved, so without a current block the next carve adds a new
  // one.
  if (m_currentBlock != nullptr && freeCounts[m_currentBlockIndex] == m_objectsPerBlock) {
    m_currentBlock = nullptr;
    m_currentBlockIndex = 0;
    m_cursor = 0;
  }

  uint16_t kept = 0;
  const uint16_t current = m_currentBlockIndex;
  for (uint16_t i = 0; i < m_blocks.count; ++i) {
    if (freeCounts[i] == m_objectsPerBlock) {
      PhysicsFree(m_blocks[i]);
      continue;
    }
    // Closing the gaps moves the current block: with blocks 0 to 2, current 2 and block 1 freed,
    // its index becomes 1.
    if (m_currentBlock != nullptr && i == current) m_currentBlockIndex = kept;
    m_blocks[kept++] = m_blocks[i];
  }
  m_blocks.count = kept;
}

}  // namespace motion
