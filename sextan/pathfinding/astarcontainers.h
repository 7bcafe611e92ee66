#pragma once
// Containers of the A* search: every node a search generates lives in a hash
// map of pooled nodes (by triangle or by navlink), the nodes still to expand
// in an open list sorted by estimated total cost. Both are made once per
// search object and reset, not freed, for every search.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"
#include "sextan/core/navtypes.h"

namespace Sextan {

// One search node (AStarHashMapNode<AStarSearchNodeType>).
struct alignas(16) AStarHashMapNode {
  static constexpr uint8_t FlagNavLink = 0x01;      // the node stands for a navlink
  static constexpr uint8_t FlagFixedByLink = 0x02;  // its position is a navlink end
  static constexpr uint8_t FlagOpen = 0x04;         // it is in the open list
  static constexpr uint8_t PoolInUse = 0x01;

  NavVector m_MeshPosition;
  NavVector m_WorldPosition;
  // Mesh index << 16 | vertex index, low half 0xFFFF when not on a vertex;
  // for nodes at a navlink end the low half is the end number.
  uint32_t m_VertexRef = InvalidRef;
  TriangleRef m_PositionTriangle = InvalidRef;
  uint32_t m_Key = InvalidRef;  // triangle of a triangle node, -1 for navlink nodes
  uint64_t m_NavLinkId = ~uint64_t{0};
  uint64_t m_ArrivalNavLinkId = ~uint64_t{0};
  AStarHashMapNode* m_Parent = nullptr;
  float m_F = 0.0f;
  float m_G = 0.0f;
  uint16_t m_Depth = 0;
  uint8_t m_Flags = 0;
  AStarHashMapNode* m_Next = nullptr;  // bucket chain or free list
  uint8_t m_PoolFlags = 0;

  bool IsNavLink() const { return (m_Flags & FlagNavLink) != 0; }
  bool IsOpen() const { return (m_Flags & FlagOpen) != 0; }
  bool IsFixedByLink() const { return (m_Flags & FlagFixedByLink) != 0; }
  // Back to a fresh node; the pool flags and the chain stay.
  void Reset();
};

// The node pool and the 128 buckets (AStarNodeHashMap<AStarSearchNodeType>).
class AStarNodeHashMap {
 public:
  static constexpr uint32_t BucketCount = 128;
  static constexpr uint32_t BucketMask = 0x7F;
  static constexpr uint32_t GrowthStep = 50;
  static constexpr uint32_t MaxNodes = 2000;
  static constexpr uint32_t InitialNodes = 1000;
  enum NodeKind : int { TriangleNode = 0, NavLinkNode = 1 };

  AStarNodeHashMap();
  ~AStarNodeHashMap();
  AStarNodeHashMap(const AStarNodeHashMap&) = delete;
  AStarNodeHashMap& operator=(const AStarNodeHashMap&) = delete;

  // Null once MaxNodes nodes are in use.
  AStarHashMapNode* AllocNode();
  bool Grow(uint32_t count);
  AStarHashMapNode* FindNode(int kind, uint32_t key, uint32_t linkLow, uint32_t linkHigh) const;
  AStarHashMapNode* AllocTriangleNode(uint32_t key);
  AStarHashMapNode* AllocNavLinkNode(uint32_t linkLow, uint32_t linkHigh);
  // Every node back to the free list; the nodes stay allocated.
  void Reset();

  AStarHashMapNode* GetBucket(uint32_t i) const { return m_Buckets[i]; }
  uint32_t GetInUseCount() const { return m_InUse; }
  uint32_t GetAllocatedCount() const { return m_AllNodes.GetCount(); }

 private:
  void Push(AStarHashMapNode* node, uint32_t bucket);

  AStarHashMapNode* m_Buckets[BucketCount] = {};
  NavArray<AStarHashMapNode*> m_AllNodes{MemContainer};
  AStarHashMapNode* m_FreeHead = nullptr;
  uint32_t m_InUse = 0;
};

// The open list (AStarOpenList<AStarSearchNodeType>): a singly linked list
// kept in an array, lowest f first; freed entries are recycled.
class AStarOpenList {
 public:
  // {node pointer, next index}: 16 bytes with 64-bit pointers.
  struct Entry {
    AStarHashMapNode* m_Node;
    int32_t m_Next;
  };
  static_assert(sizeof(Entry) == 16, "an open-list entry is a pointer and an index");

  AStarOpenList();

  void PushFront(AStarHashMapNode* node);
  void InsertAfter(int32_t entry, AStarHashMapNode* node);
  void InsertSorted(AStarHashMapNode* node);
  void EnsureOpen(AStarHashMapNode* node);
  void Remove(AStarHashMapNode* node);
  AStarHashMapNode* PopFirst();
  void Reset();

  uint32_t GetSize() const { return m_Size; }
  bool IsEmpty() const { return m_Size == 0; }
  int32_t GetFirst() const { return m_First; }
  const Entry& GetEntry(int32_t i) const { return m_Entries[static_cast<uint32_t>(i)]; }

 private:
  bool IsValid(int32_t i) const { return i >= 0 && static_cast<uint32_t>(i) < m_Entries.GetCount(); }
  int32_t TakeEntry(AStarHashMapNode* node, int32_t next);

  NavArray<Entry> m_Entries{MemContainer};
  int32_t m_FreeHead = -1;
  int32_t m_First = -1;
  uint32_t m_Size = 0;
};

// AStarNavMeshData<AStarSearchNodeType>: owns the map and the open list.
struct AStarNavMeshData {
  AStarNavMeshData();
  ~AStarNavMeshData();
  AStarNavMeshData(const AStarNavMeshData&) = delete;
  AStarNavMeshData& operator=(const AStarNavMeshData&) = delete;

  AStarNodeHashMap* m_Nodes = nullptr;
  AStarOpenList* m_Open = nullptr;
};

}  // namespace Sextan
