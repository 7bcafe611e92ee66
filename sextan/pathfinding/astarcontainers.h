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
  AStarHashMapNode* m_Next = nullptr;  // bucket chain
  uint32_t m_OpenBlock = 0;            // the open list's block holding it, kept by the list

  bool IsNavLink() const { return (m_Flags & FlagNavLink) != 0; }
  bool IsOpen() const { return (m_Flags & FlagOpen) != 0; }
  bool IsFixedByLink() const { return (m_Flags & FlagFixedByLink) != 0; }
  // Back to a fresh node; the pool flags and the chain stay.
  void Reset();
};

// The node pool and the 128 buckets (AStarNodeHashMap<AStarSearchNodeType>).
// The buckets keep every node in use, in the order the walks over them
// (partial paths, the node lists) rely on; triangle nodes are also found
// through an index by key, so that a lookup does not walk a bucket's chain,
// which grows with the search.
class AStarNodeHashMap {
 public:
  static constexpr uint32_t BucketCount = 128;
  static constexpr uint32_t BucketMask = 0x7F;
  static constexpr uint32_t GrowthStep = 50;
  // Nodes a search may hold at once unless its owner raises the limit.
  static constexpr uint32_t DefaultMaxNodes = 2000;
  // Depths are 16-bit, so no chain may be longer than this.
  static constexpr uint32_t LargestMaxNodes = 0xFFFF;
  static constexpr uint32_t InitialNodes = 1000;
  enum NodeKind : int { TriangleNode = 0, NavLinkNode = 1 };

  AStarNodeHashMap();
  ~AStarNodeHashMap();
  AStarNodeHashMap(const AStarNodeHashMap&) = delete;
  AStarNodeHashMap& operator=(const AStarNodeHashMap&) = delete;

  // Null once the node limit is reached.
  AStarHashMapNode* AllocNode();
  // Clamped to [DefaultMaxNodes, LargestMaxNodes]; returns the limit kept.
  // Nodes already made stay; the pool grows up to the limit as searches
  // need it, GrowthStep nodes at a time.
  uint32_t SetMaxNodes(uint32_t count);
  uint32_t GetMaxNodes() const { return m_MaxNodes; }
  bool Grow(uint32_t count);
  AStarHashMapNode* FindNode(int kind, uint32_t key, uint32_t linkLow, uint32_t linkHigh) const;
  AStarHashMapNode* AllocTriangleNode(uint32_t key);
  // Starts fetching where a lookup of the triangle node would look.
  void PrefetchTriangleNode(uint32_t key) const {
    if (m_Index) __builtin_prefetch(&m_Index[IndexHome(key)]);
  }
  AStarHashMapNode* AllocNavLinkNode(uint32_t linkLow, uint32_t linkHigh);
  // Every node back to the pool; the nodes stay allocated.
  void Reset();

  AStarHashMapNode* GetBucket(uint32_t i) const { return m_Buckets[i]; }
  uint32_t GetInUseCount() const { return m_InUse; }
  uint32_t GetAllocatedCount() const { return m_AllNodes.GetCount(); }

 private:
  // One slot of the triangle index; a slot counts only when its stamp is
  // the current search's.
  struct IndexSlot {
    uint32_t m_Key;
    uint32_t m_Stamp;
    AStarHashMapNode* m_Node;
  };

  void Push(AStarHashMapNode* node, uint32_t bucket);
  // Room for twice the nodes the pool holds; false when it cannot be made
  // (the index is then left as it was).
  bool SizeIndex(uint32_t nodes);
  // newest: the node replaces one already indexed under its key.
  void IndexNode(AStarHashMapNode* node, bool newest);
  AStarHashMapNode* FindIndexed(uint32_t key) const;
  uint32_t IndexHome(uint32_t key) const { return (key * 0x9E3779B1u) >> m_IndexShift; }

  AStarHashMapNode* m_Buckets[BucketCount] = {};
  IndexSlot* m_Index = nullptr;
  uint32_t m_IndexMask = 0;
  uint32_t m_IndexShift = 32;
  uint32_t m_Stamp = 1;
  NavArray<AStarHashMapNode*> m_AllNodes{MemContainer};  // in the order they are handed out
  NavArray<AStarHashMapNode*> m_Slabs{MemContainer};     // one block of nodes per growth
  uint32_t m_InUse = 0;
  uint32_t m_MaxNodes = DefaultMaxNodes;
};

// The open list (AStarOpenList<AStarSearchNodeType>): a sequence of nodes,
// taken from the front. InsertSorted puts a node in front when its f is at
// most the first node's, else before the first later node whose f is not
// below its own (so among equal f the node listed last comes first);
// EnsureOpen puts an unlisted node in front whatever its cost and leaves a
// listed one where it is, its new f counting for later insertions. A listed
// node's f is the one it had at its last InsertSorted or EnsureOpen.
//
// The sequence is cut into blocks of up to BlockSize entries, each knowing
// its largest f, so an insertion skips every block with nothing to stop
// at; the rule above holds whether or not the sequence is sorted.
class AStarOpenList {
 public:
  static constexpr uint32_t BlockSize = 32;

  AStarOpenList();

  void InsertSorted(AStarHashMapNode* node);
  void EnsureOpen(AStarHashMapNode* node);
  void Remove(AStarHashMapNode* node);
  AStarHashMapNode* PopFirst();
  void Reset();

  uint32_t GetSize() const { return m_Size; }
  bool IsEmpty() const { return m_Size == 0; }

 private:
  struct Entry {
    AStarHashMapNode* m_Node;
    float m_F;
  };
  // A block's entries are [m_First, m_First + m_Count) of its two arrays
  // (nodes and their f side by side, so that a walk reads the costs alone):
  // taking the front one, or putting one in front of a block with room
  // before it, moves no other entry.
  struct Block {
    AStarHashMapNode* m_Nodes[BlockSize];
    float m_Fs[BlockSize];
    uint32_t m_First;
    uint32_t m_Count;
    float m_Max;  // largest f in the block, a NaN counting as the largest

    AStarHashMapNode*& NodeAt(uint32_t i) { return m_Nodes[m_First + i]; }
    float& FAt(uint32_t i) { return m_Fs[m_First + i]; }
    float FAt(uint32_t i) const { return m_Fs[m_First + i]; }
    AStarHashMapNode* NodeAt(uint32_t i) const { return m_Nodes[m_First + i]; }
    // The first entry from `from` on whose f is not below f (a NaN on
    // either side counts as not below); m_Count when there is none.
    uint32_t FirstNotBelow(uint32_t from, float f) const;
    void Move(uint32_t to, uint32_t from) {
      NodeAt(to) = NodeAt(from);
      FAt(to) = FAt(from);
    }
  };

  // Where a listed node is: its block's place in m_Order and its own place.
  bool Find(const AStarHashMapNode* node, uint32_t& order, uint32_t& at) const;
  // Inserts before entry `at` of the block at `order` (at == count: after
  // its last entry; into an empty list at 0, 0). Nothing is listed when no
  // block could be allocated.
  void InsertAt(uint32_t order, uint32_t at, const Entry& entry);
  void EraseAt(uint32_t order, uint32_t at);
  bool NewBlockAt(uint32_t order);
  void UpdateMax(Block& block);
  Block& BlockAt(uint32_t order) { return m_Blocks[m_Order[order]]; }
  const Block& BlockAt(uint32_t order) const { return m_Blocks[m_Order[order]]; }

  NavArray<Block> m_Blocks{MemContainer};     // every block made, in use or free
  NavArray<uint32_t> m_Order{MemContainer};   // blocks in use, front first; none empty
  NavArray<uint32_t> m_Spare{MemContainer};   // free blocks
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
