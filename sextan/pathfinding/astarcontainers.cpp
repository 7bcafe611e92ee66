#include "sextan/pathfinding/astarcontainers.h"

#include <xmmintrin.h>

#include "sextan/core/log.h"

namespace Sextan {

namespace {

constexpr uint32_t CodeInfiniteLoop = 0x2A00000A;
constexpr const char* NodeName = "AStarHashMapNode<AStarSearchNodeType>";

}  // namespace

void AStarHashMapNode::Reset() {
  m_MeshPosition = NavVector{};
  m_WorldPosition = NavVector{};
  m_VertexRef = InvalidRef;
  m_PositionTriangle = InvalidRef;
  m_Key = InvalidRef;
  m_NavLinkId = ~uint64_t{0};
  m_ArrivalNavLinkId = ~uint64_t{0};
  m_Parent = nullptr;
  m_F = 0.0f;
  m_G = 0.0f;
  m_Depth = 0;
  m_Flags = 0;
}

// --- node pool and buckets ---

AStarNodeHashMap::AStarNodeHashMap() { Grow(InitialNodes); }

AStarNodeHashMap::~AStarNodeHashMap() {
  for (AStarHashMapNode* slab : m_Slabs) FreeAligned(slab);
  m_Slabs.Release();
  m_AllNodes.Release();
  FreeAligned(m_Index);
}

bool AStarNodeHashMap::SizeIndex(uint32_t nodes) {
  uint32_t capacity = 256;
  while (capacity < 2 * nodes) capacity *= 2;
  if (m_Index && capacity <= m_IndexMask + 1) return true;
  auto* index = static_cast<IndexSlot*>(
      AllocAligned(sizeof(IndexSlot) * capacity, alignof(IndexSlot), MemPathFinding, "AStarNodeHashMap index"));
  if (!index) return false;
  for (uint32_t i = 0; i < capacity; ++i) index[i] = IndexSlot{0, 0, nullptr};
  FreeAligned(m_Index);
  m_Index = index;
  m_IndexMask = capacity - 1;
  m_IndexShift = 32 - static_cast<uint32_t>(__builtin_ctz(capacity));
  m_Stamp = 1;
  // The triangle nodes in use move over; a chain runs newest first, and of
  // two nodes with one key the newest is the one found.
  for (AStarHashMapNode* head : m_Buckets)
    for (AStarHashMapNode* node = head; node; node = node->m_Next)
      if (!node->IsNavLink()) IndexNode(node, false);
  return true;
}

void AStarNodeHashMap::IndexNode(AStarHashMapNode* node, bool newest) {
  for (uint32_t i = IndexHome(node->m_Key);; i = (i + 1) & m_IndexMask) {
    IndexSlot& slot = m_Index[i];
    if (slot.m_Stamp != m_Stamp) {
      slot = IndexSlot{node->m_Key, m_Stamp, node};
      return;
    }
    if (slot.m_Key == node->m_Key) {
      if (newest) slot.m_Node = node;
      return;
    }
  }
}

AStarHashMapNode* AStarNodeHashMap::FindIndexed(uint32_t key) const {
  for (uint32_t i = IndexHome(key);; i = (i + 1) & m_IndexMask) {
    const IndexSlot& slot = m_Index[i];
    if (slot.m_Stamp != m_Stamp) return nullptr;
    if (slot.m_Key == key) return slot.m_Node;
  }
}

bool AStarNodeHashMap::Grow(uint32_t count) {
  const uint32_t have = m_AllNodes.GetCount();
  if (have >= m_MaxNodes) return false;
  if (have + count > m_MaxNodes) count = m_MaxNodes - have;
  // The index stays under half full: at most every pooled node is in it.
  if (!SizeIndex(have + count)) return false;
  if (!m_AllNodes.OpenGap(have + count, have, true)) return false;
  if (!m_Slabs.OpenGap(m_Slabs.GetCount() + 1, m_Slabs.GetCount(), true)) return false;
  // The nodes of one growth side by side, handed out in address order.
  void* block = AllocAligned(sizeof(AStarHashMapNode) * count, alignof(AStarHashMapNode), MemPathFinding, NodeName);
  if (!block) return false;
  auto* slab = static_cast<AStarHashMapNode*>(block);
  m_Slabs.Append(slab);
  for (uint32_t i = 0; i < count; ++i) m_AllNodes.Append(new (slab + i) AStarHashMapNode());
  return true;
}

uint32_t AStarNodeHashMap::SetMaxNodes(uint32_t count) {
  m_MaxNodes = count < DefaultMaxNodes ? DefaultMaxNodes : (count > LargestMaxNodes ? LargestMaxNodes : count);
  return m_MaxNodes;
}

AStarHashMapNode* AStarNodeHashMap::AllocNode() {
  if (m_InUse >= m_MaxNodes) return nullptr;
  // A search only takes nodes; the reset gives them all back. So the nodes
  // in use are the pool's first m_InUse, and the next one is the one after.
  if (m_InUse == m_AllNodes.GetCount() && !Grow(GrowthStep)) return nullptr;
  AStarHashMapNode* node = m_AllNodes[m_InUse];
  node->m_Next = nullptr;
  ++m_InUse;
  node->Reset();
  return node;
}

void AStarNodeHashMap::Push(AStarHashMapNode* node, uint32_t bucket) {
  node->m_Next = m_Buckets[bucket & BucketMask];
  m_Buckets[bucket & BucketMask] = node;
}

AStarHashMapNode* AStarNodeHashMap::FindNode(int kind, uint32_t key, uint32_t linkLow, uint32_t linkHigh) const {
  if (kind == TriangleNode) return m_InUse != 0 ? FindIndexed(key) : nullptr;
  const uint32_t bucketValue = linkLow;
  uint32_t passed = 0;
  for (AStarHashMapNode* node = m_Buckets[bucketValue & BucketMask]; node; node = node->m_Next) {
    if (node->IsNavLink() && node->m_NavLinkId == ((uint64_t{linkHigh} << 32) | linkLow)) return node;
    // A chain longer than the nodes in use has a loop.
    if (++passed > m_InUse) {
      Log(CodeInfiniteLoop, "Infinite loop detected in AStarNodeHashMap::FindNode, nodeType:%d BucketIndex:%d", kind,
          static_cast<int>(bucketValue));
      return nullptr;
    }
  }
  return nullptr;
}

AStarHashMapNode* AStarNodeHashMap::AllocTriangleNode(uint32_t key) {
  AStarHashMapNode* node = AllocNode();
  if (!node) return nullptr;
  Push(node, key);
  node->m_Flags &= static_cast<uint8_t>(~AStarHashMapNode::FlagNavLink);
  node->m_Key = key;
  IndexNode(node, true);
  return node;
}

AStarHashMapNode* AStarNodeHashMap::AllocNavLinkNode(uint32_t linkLow, uint32_t linkHigh) {
  AStarHashMapNode* node = AllocNode();
  if (!node) return nullptr;
  Push(node, linkLow);
  node->m_Flags |= AStarHashMapNode::FlagNavLink;
  node->m_NavLinkId = (uint64_t{linkHigh} << 32) | linkLow;
  return node;
}

void AStarNodeHashMap::Reset() {
  if (m_InUse == 0) return;
  // A new stamp empties the index; on wrapping round the old stamps are
  // cleared for real.
  if (++m_Stamp == 0) {
    for (uint32_t i = 0; i <= m_IndexMask; ++i) m_Index[i].m_Stamp = 0;
    m_Stamp = 1;
  }
  m_InUse = 0;
  for (AStarHashMapNode*& head : m_Buckets) head = nullptr;
}

// --- open list ---

namespace {

// The walk passes an entry whose f is below the inserted one; a NaN on
// either side stops it.
bool Passes(float listed, float f) { return listed < f; }

}  // namespace

uint32_t AStarOpenList::Block::FirstNotBelow(uint32_t from, float f) const {
  const float* fs = m_Fs + m_First;
  uint32_t i = from;
  // Four costs at a time: the ordered comparison is false for a NaN, as in Passes.
  const __m128 value = _mm_set1_ps(f);
  for (; i + 4 <= m_Count; i += 4) {
    const int below = _mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(fs + i), value));
    if (below != 0xF) return i + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(~below) & 0xFu));
  }
  for (; i < m_Count; ++i) {
    if (!Passes(fs[i], f)) return i;
  }
  return m_Count;
}

AStarOpenList::AStarOpenList() {
  m_Blocks.OpenGap(8, 0, true);
  m_Order.OpenGap(8, 0, true);
}

void AStarOpenList::InsertSorted(AStarHashMapNode* node) {
  if (node->IsOpen()) Remove(node);
  node->m_Flags |= AStarHashMapNode::FlagOpen;
  const Entry entry{node, node->m_F};
  const uint32_t blocks = m_Order.GetCount();
  if (m_Size == 0 || entry.m_F <= BlockAt(0).FAt(0)) {
    InsertAt(0, 0, entry);
    return;
  }
  // The first entry is passed without a look, as the list walk starts past it.
  for (uint32_t order = 0; order < blocks; ++order) {
    const Block& block = BlockAt(order);
    if (Passes(block.m_Max, entry.m_F)) continue;
    const uint32_t at = block.FirstNotBelow(order == 0 ? 1 : 0, entry.m_F);
    if (at < block.m_Count) {
      InsertAt(order, at, entry);
      return;
    }
  }
  InsertAt(blocks - 1, BlockAt(blocks - 1).m_Count, entry);
}

void AStarOpenList::EnsureOpen(AStarHashMapNode* node) {
  if (node->IsOpen()) {
    uint32_t order, at;
    if (!Find(node, order, at)) return;
    Block& block = BlockAt(order);
    const float old = block.FAt(at);
    const float f = node->m_F;
    block.FAt(at) = f;
    // Only a lowered largest cost needs the block looked over again.
    if (f != f || block.m_Max < f) {
      block.m_Max = f;
    } else if (!(old < block.m_Max)) {
      UpdateMax(block);
    }
    return;
  }
  node->m_Flags |= AStarHashMapNode::FlagOpen;
  InsertAt(0, 0, Entry{node, node->m_F});
}

void AStarOpenList::Remove(AStarHashMapNode* node) {
  uint32_t order, at;
  if (Find(node, order, at)) EraseAt(order, at);
}

AStarHashMapNode* AStarOpenList::PopFirst() {
  if (m_Size == 0) return nullptr;
  AStarHashMapNode* node = BlockAt(0).NodeAt(0);
  EraseAt(0, 0);
  node->m_Flags &= static_cast<uint8_t>(~AStarHashMapNode::FlagOpen);
  return node;
}

void AStarOpenList::Reset() {
  for (uint32_t block : m_Order) m_Spare.Append(block);
  m_Order.SetCount(0);
  m_Size = 0;
}

bool AStarOpenList::Find(const AStarHashMapNode* node, uint32_t& order, uint32_t& at) const {
  const uint32_t wanted = node->m_OpenBlock;
  for (order = 0; order < m_Order.GetCount(); ++order) {
    if (m_Order[order] != wanted) continue;
    const Block& block = BlockAt(order);
    for (at = 0; at < block.m_Count; ++at) {
      if (block.NodeAt(at) == node) return true;
    }
    return false;
  }
  return false;
}

bool AStarOpenList::NewBlockAt(uint32_t order) {
  uint32_t index;
  if (m_Spare.GetCount() != 0) {
    index = m_Spare[m_Spare.GetCount() - 1];
    m_Spare.SetCount(m_Spare.GetCount() - 1);
  } else {
    index = m_Blocks.GetCount();
    if (!m_Blocks.OpenGap(index + 1, index, false)) return false;
    m_Blocks.SetCount(index + 1);
  }
  const uint32_t count = m_Order.GetCount();
  if (!m_Order.OpenGap(count + 1, order, false)) {
    m_Spare.Append(index);
    return false;
  }
  m_Order[order] = index;
  m_Order.SetCount(count + 1);
  Block& block = m_Blocks[index];
  block.m_First = 0;
  block.m_Count = 0;
  block.m_Max = 0.0f;
  return true;
}

void AStarOpenList::InsertAt(uint32_t order, uint32_t at, const Entry& entry) {
  if (m_Order.GetCount() == 0 && !NewBlockAt(0)) return;
  if (BlockAt(order).m_Count == BlockSize) {
    // Full: the upper half moves to a new block after it.
    if (!NewBlockAt(order + 1)) return;
    Block& full = BlockAt(order);
    Block& next = BlockAt(order + 1);
    const uint32_t keep = BlockSize / 2;
    next.m_Count = BlockSize - keep;
    for (uint32_t i = 0; i < next.m_Count; ++i) {
      next.NodeAt(i) = full.NodeAt(keep + i);
      next.FAt(i) = full.FAt(keep + i);
      next.NodeAt(i)->m_OpenBlock = m_Order[order + 1];
    }
    full.m_Count = keep;
    UpdateMax(full);
    UpdateMax(next);
    if (at > keep) {
      at -= keep;
      ++order;
    }
  }
  Block& block = BlockAt(order);
  // The entries before the place move down a slot when there is room before
  // them and they are the fewer (or there is no room after the last);
  // otherwise the ones from the place on move up.
  const bool roomAfter = block.m_First + block.m_Count < BlockSize;
  if (block.m_First != 0 && (!roomAfter || at < block.m_Count - at)) {
    --block.m_First;
    for (uint32_t i = 0; i < at; ++i) block.Move(i, i + 1);
  } else {
    for (uint32_t i = block.m_Count; i > at; --i) block.Move(i, i - 1);
  }
  block.NodeAt(at) = entry.m_Node;
  block.FAt(at) = entry.m_F;
  ++block.m_Count;
  entry.m_Node->m_OpenBlock = m_Order[order];
  const float f = entry.m_F;
  if (block.m_Count == 1 || f != f || block.m_Max < f) block.m_Max = f;
  ++m_Size;
}

void AStarOpenList::EraseAt(uint32_t order, uint32_t at) {
  Block& block = BlockAt(order);
  const float f = block.FAt(at);
  // The fewer of the entries before and after the place close the gap.
  if (at < block.m_Count - 1 - at) {
    for (uint32_t i = at; i > 0; --i) block.Move(i, i - 1);
    ++block.m_First;
  } else {
    for (uint32_t i = at; i + 1 < block.m_Count; ++i) block.Move(i, i + 1);
  }
  --block.m_Count;
  --m_Size;
  if (block.m_Count == 0) {
    m_Spare.Append(m_Order[order]);
    const uint32_t count = m_Order.GetCount();
    for (uint32_t i = order + 1; i < count; ++i) m_Order[i - 1] = m_Order[i];
    m_Order.SetCount(count - 1);
    return;
  }
  if (!(f < block.m_Max)) UpdateMax(block);
}

void AStarOpenList::UpdateMax(Block& block) {
  float max = block.FAt(0);
  for (uint32_t i = 1; i < block.m_Count && max == max; ++i) {
    const float f = block.FAt(i);
    if (f != f || max < f) max = f;
  }
  block.m_Max = max;
}

// --- holder ---

AStarNavMeshData::AStarNavMeshData() {
  m_Nodes = New<AStarNodeHashMap>(MemPathFinding, "AStarNodeHashMap<AStarSearchNodeType>");
  m_Open = New<AStarOpenList>(MemPathFinding, "AStarOpenList<AStarSearchNodeType>");
}

AStarNavMeshData::~AStarNavMeshData() {
  Delete(m_Nodes);
  Delete(m_Open);
}

}  // namespace Sextan
