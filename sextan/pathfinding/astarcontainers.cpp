#include "sextan/pathfinding/astarcontainers.h"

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
  for (AStarHashMapNode* node : m_AllNodes) FreeAligned(node);
  m_AllNodes.Release();
}

bool AStarNodeHashMap::Grow(uint32_t count) {
  const uint32_t have = m_AllNodes.GetCount();
  if (have >= MaxNodes) return false;
  if (have + count > MaxNodes) count = MaxNodes - have;
  if (!m_AllNodes.OpenGap(have + count, have, true)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    void* block = AllocAligned(sizeof(AStarHashMapNode), alignof(AStarHashMapNode), MemPathFinding, NodeName);
    if (!block) return i != 0;
    auto* node = new (block) AStarHashMapNode();
    m_AllNodes.Append(node);
    node->m_Next = m_FreeHead;
    m_FreeHead = node;
  }
  return true;
}

AStarHashMapNode* AStarNodeHashMap::AllocNode() {
  if (!m_FreeHead && !Grow(GrowthStep)) return nullptr;
  if (!m_FreeHead) return nullptr;
  AStarHashMapNode* node = m_FreeHead;
  m_FreeHead = node->m_Next;
  node->m_PoolFlags |= AStarHashMapNode::PoolInUse;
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
  const uint32_t bucketValue = kind == TriangleNode ? (key & 0xFFFFu) : linkLow;
  uint32_t passed = 0;
  for (AStarHashMapNode* node = m_Buckets[bucketValue & BucketMask]; node; node = node->m_Next) {
    if (kind == TriangleNode) {
      if (!node->IsNavLink() && node->m_Key == key) return node;
    } else if (node->IsNavLink() && node->m_NavLinkId == ((uint64_t{linkHigh} << 32) | linkLow)) {
      return node;
    }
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
  for (AStarHashMapNode*& head : m_Buckets) {
    AStarHashMapNode* node = head;
    while (node) {
      AStarHashMapNode* next = node->m_Next;
      node->m_PoolFlags &= static_cast<uint8_t>(~AStarHashMapNode::PoolInUse);
      node->m_Next = m_FreeHead;
      m_FreeHead = node;
      --m_InUse;
      node = next;
    }
    head = nullptr;
  }
}

// --- open list ---

AStarOpenList::AStarOpenList() { m_Entries.OpenGap(32, 0, true); }

int32_t AStarOpenList::TakeEntry(AStarHashMapNode* node, int32_t next) {
  if (IsValid(m_FreeHead)) {
    const int32_t index = m_FreeHead;
    Entry& entry = m_Entries[static_cast<uint32_t>(index)];
    m_FreeHead = entry.m_Next;
    entry = Entry{node, next};
    return index;
  }
  const uint32_t count = m_Entries.GetCount();
  m_Entries.Append(Entry{node, next});
  return m_Entries.GetCount() == count ? -1 : static_cast<int32_t>(count);
}

void AStarOpenList::PushFront(AStarHashMapNode* node) {
  const int32_t index = TakeEntry(node, m_First);
  if (index < 0) return;
  m_First = index;
  ++m_Size;
}

void AStarOpenList::InsertAfter(int32_t entry, AStarHashMapNode* node) {
  const int32_t index = TakeEntry(node, m_Entries[static_cast<uint32_t>(entry)].m_Next);
  if (index < 0) return;
  m_Entries[static_cast<uint32_t>(entry)].m_Next = index;
  ++m_Size;
}

void AStarOpenList::InsertSorted(AStarHashMapNode* node) {
  if (node->IsOpen()) Remove(node);
  node->m_Flags |= AStarHashMapNode::FlagOpen;
  if (m_Size == 0 || !IsValid(m_First) || node->m_F <= m_Entries[static_cast<uint32_t>(m_First)].m_Node->m_F) {
    PushFront(node);
    return;
  }
  int32_t at = m_First;
  for (;;) {
    const int32_t next = m_Entries[static_cast<uint32_t>(at)].m_Next;
    if (!IsValid(next)) break;
    const AStarHashMapNode* listed = m_Entries[static_cast<uint32_t>(next)].m_Node;
    if (!listed || !(listed->m_F < node->m_F)) break;
    at = next;
  }
  InsertAfter(at, node);
}

void AStarOpenList::EnsureOpen(AStarHashMapNode* node) {
  if (node->IsOpen()) return;
  node->m_Flags |= AStarHashMapNode::FlagOpen;
  PushFront(node);
}

void AStarOpenList::Remove(AStarHashMapNode* node) {
  int32_t previous = -1;
  for (int32_t at = m_First; IsValid(at); at = m_Entries[static_cast<uint32_t>(at)].m_Next) {
    Entry& entry = m_Entries[static_cast<uint32_t>(at)];
    if (entry.m_Node != node) {
      previous = at;
      continue;
    }
    if (previous < 0) {
      m_First = entry.m_Next;
    } else {
      m_Entries[static_cast<uint32_t>(previous)].m_Next = entry.m_Next;
    }
    entry.m_Node = nullptr;
    entry.m_Next = m_FreeHead;
    m_FreeHead = at;
    --m_Size;
    return;
  }
}

AStarHashMapNode* AStarOpenList::PopFirst() {
  if (!IsValid(m_First)) return nullptr;
  const int32_t index = m_First;
  Entry& entry = m_Entries[static_cast<uint32_t>(index)];
  AStarHashMapNode* node = entry.m_Node;
  m_First = entry.m_Next;
  entry.m_Node = nullptr;
  entry.m_Next = m_FreeHead;
  m_FreeHead = index;
  --m_Size;
  if (node) node->m_Flags &= static_cast<uint8_t>(~AStarHashMapNode::FlagOpen);
  return node;
}

void AStarOpenList::Reset() {
  m_Entries.SetCount(0);
  m_FreeHead = -1;
  m_First = -1;
  m_Size = 0;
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
