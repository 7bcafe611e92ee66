#pragma once
// The node pool of the mesh quadtrees: nodes are handed out from blocks (a
// first block, then blocks of a fixed growth) and taken back for reuse, never
// allocated one by one. A node type gives Clear (fresh state) and
// ReleaseLists (frees its arrays).
#include <cstdint>

#include "sextan/core/memory.h"
#include "sextan/core/navarray.h"

namespace Sextan {

template <class Node>
class NodePool {
 public:
  NodePool(uint32_t firstBlock, uint32_t growth) : m_Growth(growth) { AddBlock(firstBlock); }
  ~NodePool() {
    // Destroying a block releases the lists of its nodes.
    for (Node* block : m_Blocks) DeleteArray(block);
  }
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  // The first free slot in slot order, cleared; null when no memory could be had.
  Node* AcquireNode() {
    if (m_FreeCount == 0 && !AddBlock(m_Growth)) return nullptr;
    for (Slot& slot : m_Slots) {
      if (slot.used) continue;
      slot.node->Clear();
      slot.used = 1;
      --m_FreeCount;
      return slot.node;
    }
    return nullptr;
  }

  // Frees the node's lists and its slot; false when the node is not a used
  // node of this pool.
  bool ReleaseSlot(Node* node) {
    for (Slot& slot : m_Slots) {
      if (slot.node != node || !slot.used) continue;
      node->ReleaseLists();
      slot.used = 0;
      ++m_FreeCount;
      return true;
    }
    return false;
  }

  uint32_t GetFreeCount() const { return m_FreeCount; }
  uint32_t GetSlotCount() const { return m_Slots.GetCount(); }

 private:
  struct Slot {
    Node* node;
    uint8_t used;
  };

  bool AddBlock(uint32_t count) {
    Node* block = NewArray<Node>(count, MemPool, "NodePool");
    if (!block) return false;
    const uint32_t before = m_Blocks.GetCount();
    m_Blocks.Append(block);
    if (m_Blocks.GetCount() == before) {
      DeleteArray(block);
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) m_Slots.Append(Slot{block + i, 0});
    m_FreeCount += count;
    return true;
  }

  NavArray<Slot> m_Slots{MemPool};
  NavArray<Node*> m_Blocks{MemPool};
  uint32_t m_Growth;
  uint32_t m_FreeCount = 0;
};

}  // namespace Sextan
