#pragma once
// The broad phase over a split-plane tree. Every node covers a box-shaped
// region; an internal node cuts it in two at a position on one axis. A proxy
// lives at the deepest node whose region holds its box without the box
// crossing that node's split plane, so two overlapping proxies always sit at
// the same node or at a node and one of its ancestors. Each node keeps its
// movable and its non-movable proxies in two linked lists of ProxyLink
// records; nodes near the top may keep tight bounds of their non-movable
// list in a small pool, which lets queries skip that list.
//
// The tree is built once from the proxies registered before the first step
// and kept valid in place afterwards (refit, restructure, balance). The pair
// walk visits it depth first and never tests two non-movable proxies.
#include <atomic>
#include <cstdint>

#include "simulation/broadphase.h"
#include "win32/sync.h"

namespace motion {

// Node records are pointer-free and keep their stored size.
struct BroadPhaseNode {
  int32_t parent;  // 0 for the root; free-list link of a freed node
  float region[6];
  int32_t child0;  // low side of the split; both 0 for a leaf
  int32_t child1;
  int32_t movableHead;
  uint32_t movableCount;
  int32_t nonMovableHead;
  uint32_t nonMovableCount;
  float splitPosition;
  int32_t splitAxis;     // 1 x, 2 y, 3 z
  int16_t movableFree;   // 1: no movable proxy in the subtree
  uint16_t boundsIndex;  // tight bounds of the non-movable list, 0 none

  bool HasChildren() const { return child0 != 0; }
};
static_assert(sizeof(BroadPhaseNode) == 64);

struct ProxyLink {
  CollidableProxy* proxy;  // null when free
  int32_t prev;            // 0 at the head; free-list link of a freed link
  int32_t next;            // 0 at the end
  int32_t node;
};

// Proxies of the ancestors that the pair walk carries down, as link indices,
// with the proxies taken out while the walk is below a node.
struct CarriedList {
  struct Stashed {
    int32_t link;
    uint32_t position;
  };
  PhysicsArray4<int32_t> links;
  PhysicsArray8<Stashed> stash;

  void Release() {
    PhysicsFree(links.data);
    PhysicsFree(stash.data);
    links = {};
    stash = {};
  }
};

// State of one pair walk: the embedded one of the single-threaded walk, or
// a task of the multi-threaded one.
struct PairWalkContext {
  CarriedList nonMovable;
  CarriedList movable;
  PhysicsArray16<BroadPhasePair>* output = nullptr;
};

// Shared tests of the tree code.
inline bool IsMovableProxy(const CollidableProxy* proxy) { return (proxy->kind & kKindMovable) != 0; }
// Touching boxes count as overlapping everywhere in the tree: boxes placed
// exactly on each other (stacks in a level) must be paired from the first
// step. So a box that touches a split plane stays at the plane's node, like
// one that crosses it; otherwise two boxes touching on a split plane would
// sit in different subtrees and never be tested. All six comparisons are
// made, without a branch between them: whether two boxes of a walk overlap
// follows no pattern a branch could learn.
inline bool BoxesOverlap(const float a[6], const float b[6]) {
  return (a[0] <= b[3]) & (b[0] <= a[3]) & (a[1] <= b[4]) & (b[1] <= a[4]) & (a[2] <= b[5]) & (b[2] <= a[5]);
}
// 0: the box lies below the split (child0), 1: above it (child1), -1: it
// crosses or touches the plane.
inline int SplitSide(const float box[6], int axis, float position) {
  if (box[axis + 3] < position) return 0;
  if (position < box[axis]) return 1;
  return -1;
}
// The box lies strictly within the region (a NaN never fits).
inline bool BoxFitsRegion(const float box[6], const float region[6]) {
  return box[0] > region[0] && box[1] > region[1] && box[2] > region[2] && box[3] < region[3] &&
         box[4] < region[4] && box[5] < region[5];
}

class DynamicTreeBroadPhase : public BroadPhase {
 public:
  static constexpr int32_t kRoot = 1;
  static constexpr int16_t kFreedNodeMark = 14996;
  static constexpr uint32_t kBoundsRecords = 64;
  static constexpr uint32_t kMaxBoundsDepth = 5;
  static constexpr uint32_t kNoSplitDepth = 0x7FFFFFFF;
  static constexpr int32_t kUnlimitedBudget = -1;

  struct PairExclusion {
    uint32_t first;
    uint32_t second;
  };
  // Pair of side heights (through child0, through child1) of a node.
  struct SideHeights {
    uint16_t low;
    uint16_t high;
  };

  DynamicTreeBroadPhase();
  ~DynamicTreeBroadPhase() override;

  void AddProxy(CollidableProxy* proxy) override;
  void RemoveProxy(CollidableProxy* proxy) override;
  void LoadExclusions(MotionDataReader& reader) override;
  void ExcludePair(const BroadPhasePair& pair) override;
  void IncludePair(const BroadPhasePair& pair) override;
  bool IsPairExcluded(const BroadPhasePair& pair) const override;
  bool ContainsProxy(const CollidableProxy* proxy) const override;
  uint32_t GetPairCount() const override { return m_current->count; }
  const BroadPhasePair* GetPairs() const override { return m_current->data; }
  uint32_t GetAddedPairCount() const override { return m_added.count; }
  const BroadPhasePair* GetAddedPairs() const override { return m_added.data; }
  uint32_t GetRemovedPairCount() const override { return m_removed.count; }
  const BroadPhasePair* GetRemovedPairs() const override { return m_removed.data; }
  void Commit(uint32_t unused, bool updateTree) override;
  void CastBox(const float start[3], const float direction[3], float length, const BroadPhaseQueryFilter& filter,
               PhysicsArray4<CollidableProxy*>& result, const float box[6]) override;
  void QueryBox(const float box[6], const BroadPhaseQueryFilter& filter,
                PhysicsArray4<CollidableProxy*>& result) override;
  void EndCollide() override {}
  void Update(uint32_t unused) override;
  void AddPair(const BroadPhasePair& pair) override;
  uint8_t MarkDirty(bool nonMovable) override;

  // Inspection.
  bool IsTreeBuilt() const { return m_treeBuilt != 0; }
  uint8_t DirtyFlags() const { return m_dirty.load(std::memory_order_relaxed); }
  uint32_t NodeCount() const { return m_nodes.count; }
  const BroadPhaseNode& NodeAt(int32_t i) const { return m_nodes.data[i]; }
  uint32_t LinkCount() const { return m_links.count; }
  const ProxyLink& LinkAt(int32_t i) const { return m_links.data[i]; }
  const float* BoundsRecord(uint16_t i) const { return m_bounds[i].box; }
  uint32_t ExclusionCount() const { return m_exclusions.count; }
  const PairExclusion& ExclusionAt(uint32_t i) const { return m_exclusions.data[i]; }
  uint32_t PendingCount() const { return m_pending.count; }
  int32_t QueryStartNode() const { return m_queryStart.load(std::memory_order_relaxed); }
  void SetQueryStartNode(int32_t node) { m_queryStart.store(node, std::memory_order_relaxed); }

  // Segment (midpoint m, half vector e) against the box lo..hi, with a small
  // tolerance; the tree queries use it for regions, bounds and proxies.
  static bool SegmentTouchesBox(const float m[3], const float e[3], const float lo[3], const float hi[3]);

 protected:
  // The tree operations the multi-threaded class replaces.
  virtual void RefitAll();
  virtual void QueueRefitSubtree(int32_t node);
  virtual void MoveProxy(int32_t link, int32_t node, bool deferred);
  virtual void FindPairs();
  virtual void SortPairs();
  // The multi-threaded walk hands the node to a task of its own instead of
  // walking it; true when it did.
  virtual bool SpawnTask(PairWalkContext& source, int32_t node, uint32_t depth, uint32_t splitDepth,
                         uint32_t addedNonMovable, uint32_t addedMovable);

  // Nodes, links and build.
  int32_t NewNode(const float region[6], int32_t parent);
  void FreeNode(int32_t node);
  int32_t PlaceBox(const float box[6], int32_t start) const;
  int32_t TakeLink();
  void FreeLink(int32_t link);
  void PushLink(int32_t link, int32_t node);
  void DetachLink(int32_t link);
  void UnlinkProxy(int32_t link);
  void BuildSubtree(int32_t node, CollidableProxy** proxies, uint32_t count, uint32_t depth);
  // Gives a node two children that share its region, cut at the position on
  // the axis (1 to 3): child 0 below, child 1 above.
  void SplitNode(int32_t node, int32_t axis, float position, int32_t* child0, int32_t* child1);
  static int32_t ChooseSplit(CollidableProxy* const* proxies, uint32_t count, float* position);
  void AttachProxies(int32_t node, CollidableProxy* const* proxies, uint32_t count, uint32_t depth);
  void ComputeNodeBounds(int32_t node);
  void GrowNodeBounds(int32_t node, const CollidableProxy* proxy);
  uint16_t TakeBoundsRecord();
  void ReleaseBoundsRecord(uint16_t index);
  void ReserveNodes(uint32_t extra);
  void ClearMovableFreeUpward(int32_t node);

  // Maintenance.
  void UpdateTree();
  void RefitNode(int32_t node, int32_t subtreeRoot, int32_t budget);
  void RefitList(int32_t node, int32_t head, int32_t subtreeRoot, bool* anyMoved);
  void MoveUp(int32_t link, int32_t subtreeRoot);
  // Re-places a link's proxy after its box changed: down into the child it
  // lies in wholly, kept where it straddles the split, or up (no higher than
  // subtreeRoot) when it left the node's region.
  void ReplaceProxy(int32_t link, int32_t node, int32_t subtreeRoot);
  void MoveProxyNow(int32_t link, int32_t node);
  void Restructure(int32_t node);
  void SplitLeaf(int32_t leaf);
  void CollapseLeaf(int32_t leaf);
  void SpliceList(int32_t from, int32_t to, bool movable);
  void PushRegionsDown(int32_t node);
  void PushProxiesDown(int32_t node, bool movable);
  bool HasMoved(const CollidableProxy* proxy) const;

  // Balancing.
  SideHeights Balance(int32_t node);
  SideHeights RotateRight(int32_t node, SideHeights h0, SideHeights h1);
  SideHeights RotateLeft(int32_t node, SideHeights h0, SideHeights h1);
  void Redistribute(int32_t node);
  void RefreshMovableFree(int32_t node);

  // Pair walk.
  void FindPairsInNode(PairWalkContext& context, int32_t node, uint32_t depth, uint32_t splitDepth,
                       uint32_t addedNonMovable, uint32_t addedMovable);
  void FindPairsInChildren(PairWalkContext& context, int32_t node, uint32_t depth, uint32_t splitDepth);
  bool TestPair(const CollidableProxy* l, const CollidableProxy* r, const float boxL[6], uint32_t step) const;
  // TestPair past the boxes: whether two overlapping proxies make a pair.
  bool MayPair(const CollidableProxy* l, const CollidableProxy* r, uint32_t step) const;
  // Proxies with their boxes copied side by side, a bounded run at a time.
  struct GatheredProxies;
  // The proxies of the list at headL against the gathered ones.
  void TestGathered(PairWalkContext& context, int32_t headL, const GatheredProxies& right) const;
  // Gathers one more proxy, testing and emptying the gathered ones first
  // when they are full.
  void Gather(PairWalkContext& context, int32_t headL, GatheredProxies& right, const CollidableProxy* proxy) const;
  void EmitPair(PairWalkContext& context, const CollidableProxy* l, const CollidableProxy* r) const;
  void TestWithinList(PairWalkContext& context, int32_t head) const;
  void TestLists(PairWalkContext& context, int32_t headL, int32_t headR) const;
  void TestCarried(PairWalkContext& context, int32_t headL, const CarriedList& carried) const;
  uint32_t PruneCarried(CarriedList& list, const float region[6], uint32_t added) const;
  static void RestoreCarried(CarriedList& list, uint32_t stashCount, uint32_t added);

  // Pair lists.
  void SortPairList(PhysicsArray16<BroadPhasePair>& list);
  void SortAppendedPairs();
  void DropExclusionsOfRemovedProxies();
  void RemoveExcludedPairs();
  void DiffPairLists();
  void DropRemovedPairsOfRemovedProxies();
  void InsertExclusion(PairExclusion record);
  bool IsSerialRemoved(uint32_t serial) const;

  // Queries.
  template <typename Query>
  void RunQuery(Query& query, PhysicsArray4<CollidableProxy*>& result);
  int32_t ValidQueryStart() const;

  // Pair lists.
  PhysicsArray16<BroadPhasePair> m_pairLists[2];
  PhysicsArray16<BroadPhasePair>* m_current = &m_pairLists[0];
  PhysicsArray16<BroadPhasePair>* m_previous = &m_pairLists[1];
  PhysicsArray16<BroadPhasePair>* m_filling = nullptr;
  PhysicsArray16<BroadPhasePair> m_added;
  PhysicsArray16<BroadPhasePair> m_removed;
  PhysicsArray4<uint32_t> m_removedSerials;
  PhysicsArray8<PairExclusion> m_exclusions;
  // Set by AddPair: the current list is no longer sorted.
  bool m_appendedUnsorted = false;

  // Tree.
  uint8_t m_treeBuilt = 0;
  std::atomic<uint8_t> m_dirty{0};  // bit 0 movable moved, bit 1 non-movable moved
  win32::CRITICAL_SECTION m_treeLock;
  PhysicsArray4<CollidableProxy*> m_pending;
  PhysicsArray64<BroadPhaseNode> m_nodes;
  PhysicsArray16<ProxyLink> m_links;
  int32_t m_freeNode = 0;
  int32_t m_freeLink = 0;

  // Tight bounds of non-movable lists; record 0 is never handed out.
  union BoundsRecordSlot {
    float box[6];
    uint16_t nextFree;
  };
  BoundsRecordSlot m_bounds[kBoundsRecords];
  uint16_t m_freeBounds = 0;
  win32::CRITICAL_SECTION m_boundsLock;

  PairWalkContext m_walk;
  std::atomic<int32_t> m_queryStart{kRoot};
};

}  // namespace motion
