/*
 * Hands out fixed-size nodes cut from larger blocks, and keeps the memory of freed nodes until
 * Trim or destruction. Allocate prefers the free list, a chain stored inside the freed nodes
 * themselves, and otherwise cuts the next node from the current block. Blocks before the current
 * one are fully handed out and those after it are untouched; Trim relies on this order to find
 * blocks that are wholly free.
 */
#include "cloth/physicsblockpool.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace motion {

namespace {

void* Next(void* node) {
  void* next;
  std::memcpy(&next, node, sizeof next);
  return next;
}

void SetNextNode(void* node, void* next) { std::memcpy(node, &next, sizeof next); }

}  // namespace

// A free node must hold the list pointer, hence the minimum size and alignment. If a block cannot
// be allocated, the pool starts with fewer, and Allocate makes more on demand.
PhysicsBlockPool::PhysicsBlockPool(size_t nodeSize, uint16_t n, uint16_t k, uint16_t alignment)
    : m_nodeSize(std::max(nodeSize, sizeof(void*))), m_perBlock(std::max<uint16_t>(n, 1)),
      m_alignment(std::max<uint16_t>(alignment, alignof(void*))) {
  if (!Grow(std::max<uint32_t>(8u, 2u * k))) return;
  for (uint16_t i = 0; i < k; ++i) {
    void* block = NewBlock();
    if (block == nullptr) break;
    m_blocks[m_count++] = block;
  }
  if (m_count > 0) {
    m_current = static_cast<uint8_t*>(m_blocks[0]);
    m_currentIndex = 0;
  }
}

PhysicsBlockPool::~PhysicsBlockPool() {
  ReleaseBlocks(0);
  PhysicsFree(m_blocks);
}

// Doubles from 8, so 20 needed slots give 32. Only the array of block pointers moves; the nodes
// keep their addresses.
bool PhysicsBlockPool::Grow(uint32_t needed) {
  if (needed <= m_capacity) return true;
  uint32_t capacity = m_capacity == 0 ? 8u : m_capacity;
  while (capacity < needed) capacity *= 2;
  if (capacity > 0xFFFFu) return false;
  auto** blocks = static_cast<void**>(PhysicsAlloc(capacity * sizeof(void*), alignof(void*)));
  if (blocks == nullptr) return false;
  if (m_count > 0) std::memcpy(blocks, m_blocks, m_count * sizeof(void*));
  PhysicsFree(m_blocks);
  m_blocks = blocks;
  m_capacity = static_cast<uint16_t>(capacity);
  return true;
}

void* PhysicsBlockPool::NewBlock() const { return PhysicsAlloc(m_nodeSize * m_perBlock, m_alignment); }

void* PhysicsBlockPool::Allocate() {
  if (m_freeList != nullptr) {
    void* node = m_freeList;
    m_freeList = Next(node);
    ++m_live;
    return node;
  }
  if (m_current == nullptr) {
    if (!Grow(m_count + 1u)) return nullptr;
    void* block = NewBlock();
    if (block == nullptr) return nullptr;
    m_currentIndex = m_count;
    m_blocks[m_count++] = block;
    m_current = static_cast<uint8_t*>(block);
    m_handedOut = 0;
  }
  void* node = m_current + m_nodeSize * m_handedOut;
  if (++m_handedOut == m_perBlock) {
    m_handedOut = 0;
    if (m_currentIndex + 1u < m_count) {
      ++m_currentIndex;
      m_current = static_cast<uint8_t*>(m_blocks[m_currentIndex]);
    } else {
      m_current = nullptr;
    }
  }
  ++m_live;
  return node;
}

// The link overwrites the start of the node. The node must come from this pool and be freed only
// once, or the list and m_live go wrong.
void PhysicsBlockPool::Free(void* node) {
  if (node == nullptr) return;
  SetNextNode(node, m_freeList);
  m_freeList = node;
  --m_live;
}

int32_t PhysicsBlockPool::BlockOf(const void* node, int32_t hint) const {
  const size_t span = m_nodeSize * m_perBlock;
  auto inside = [&](int32_t i) {
    const auto* b = static_cast<const uint8_t*>(m_blocks[i]);
    const auto* p = static_cast<const uint8_t*>(node);
    return p >= b && p < b + span;
  };
  if (hint >= 0 && inside(hint)) return hint;
  for (int32_t i = 0; i < m_count; ++i)
    if (inside(i)) return i;
  return -1;
}

// Leaves m_current and the free list alone; the caller must see that neither still refers to a
// released block.
void PhysicsBlockPool::ReleaseBlocks(uint32_t from) {
  for (uint32_t i = from; i < m_count; ++i) PhysicsFree(m_blocks[i]);
  m_count = static_cast<uint16_t>(std::min<uint32_t>(from, m_count));
}

void PhysicsBlockPool::Trim() {
  if (m_live == 0) {
    ReleaseBlocks(0);
    m_freeList = nullptr;
    m_current = nullptr;
    m_handedOut = 0;
    return;
  }
  // Blocks past the current one have handed nothing out.
  if (m_current != nullptr) ReleaseBlocks(m_currentIndex + 1u);
  std::vector<uint16_t> freeIn(m_count, 0);
  int32_t hint = -1;
  for (void* node = m_freeList; node != nullptr; node = Next(node)) {
    hint = BlockOf(node, hint);
    if (hint >= 0) ++freeIn[hint];
  }
  std::vector<bool> empty(m_count, false);
  bool any = false;
  for (uint32_t i = 0; i < m_count; ++i) {
    const bool isCurrent = m_current != nullptr && i == m_currentIndex;
    // The current block is empty when all nodes cut from it so far are back; the others have
    // handed out all m_perBlock nodes.
    empty[i] = isCurrent ? freeIn[i] == m_handedOut : freeIn[i] == m_perBlock;
    any = any || empty[i];
  }
  if (!any) return;
  // Unlink the nodes of empty blocks from the free list.
  void** link = &m_freeList;
  // This must happen before the blocks are freed, since the links lie inside their nodes.
  hint = -1;
  while (*link != nullptr) {
    const int32_t b = BlockOf(*link, hint);
    if (b >= 0) hint = b;
    if (b >= 0 && empty[b]) {
      *link = Next(*link);
    } else {
      link = reinterpret_cast<void**>(*link);
    }
  }
  if (m_current != nullptr && empty[m_currentIndex]) {
    m_current = nullptr;
    m_handedOut = 0;
  }
  uint16_t kept = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    if (empty[i]) {
      PhysicsFree(m_blocks[i]);
      continue;
    }
    // With three blocks, block 1 empty and block 2 current, block 2 moves to slot 1 and
    // m_currentIndex follows it.
    if (m_current != nullptr && i == m_currentIndex) m_currentIndex = kept;
    m_blocks[kept++] = m_blocks[i];
  }
  m_count = kept;
}

}  // namespace motion
