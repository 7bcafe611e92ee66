// Keeping the split tree valid in place as proxies move: the refit walk
// moves proxies that may have moved to the node where they now belong, the
// restructure pass splits crowded leaves and removes empty ones, and the
// balance pass (splittreebalance.cpp) follows.
#include <cstring>

#include "simulation/splittree.h"

namespace motion {

// The first call builds the tree from the pending proxies; later calls do work only while the
// dirty mask is nonzero. The refit runs first because it changes the list counts by which
// Restructure splits or removes leaves, and the balance then works on the resulting shape. The
// mask is cleared last, since RefitNode still reads bit 2 of it.
void DynamicTreeBroadPhase::UpdateTree() {
  if (m_treeBuilt != 0 && m_dirty.load(std::memory_order_relaxed) == 0) return;
  PhysicsLock lock(&m_treeLock);
  if (m_treeBuilt == 0) {
    if (m_pending.count != 0) BuildSubtree(kRoot, m_pending.data, m_pending.count, 0);
    Balance(kRoot);
    m_pending.count = 0;
    m_treeBuilt = 1;
  }
  if (m_dirty.load(std::memory_order_relaxed) != 0) {
    RefitAll();
    Restructure(kRoot);
    Balance(kRoot);
    m_dirty.store(0, std::memory_order_relaxed);
  }
}

// A movable proxy counts as moved in every state but asleep, so one that is awake yet still is
// tested too. Other proxies count only when their stamp is the current step number.
bool DynamicTreeBroadPhase::HasMoved(const CollidableProxy* proxy) const {
  if (IsMovableProxy(proxy)) return proxy->ActivationStateBits() != kActivationAsleep;
  return proxy->stamp == m_stepNumber;
}

void DynamicTreeBroadPhase::RefitAll() { RefitNode(kRoot, kRoot, kUnlimitedBudget); }

void DynamicTreeBroadPhase::QueueRefitSubtree(int32_t) {}

// Children go first, so a proxy that climbs out of a child into this node is in place before this
// node's lists are walked. A positive budget drops by one per level; a negative one is passed on
// unchanged and covers the whole subtree.
void DynamicTreeBroadPhase::RefitNode(int32_t nodeIndex, int32_t subtreeRoot, int32_t budget) {
  if (budget == 0) {
    QueueRefitSubtree(nodeIndex);
    return;
  }
  const BroadPhaseNode& node = m_nodes.data[nodeIndex];
  if (node.HasChildren()) {
    const int32_t childBudget = budget > 0 ? budget - 1 : budget;
    RefitNode(node.child0, subtreeRoot, childBudget);
    RefitNode(node.child1, subtreeRoot, childBudget);
  }
  if ((m_dirty.load(std::memory_order_relaxed) & 2) != 0) {
    bool anyMoved = false;
    RefitList(nodeIndex, m_nodes.data[nodeIndex].nonMovableHead, subtreeRoot, &anyMoved);
    // Node bounds cover the non-movable list alone. They are rebuilt even if the moved proxy
    // stayed in this node, because its box may have changed in place.
    if (anyMoved) ComputeNodeBounds(nodeIndex);
  }
  bool anyMoved = false;
  RefitList(nodeIndex, m_nodes.data[nodeIndex].movableHead, subtreeRoot, &anyMoved);
}

void DynamicTreeBroadPhase::ReplaceProxy(int32_t link, int32_t nodeIndex, int32_t subtreeRoot) {
  const CollidableProxy* proxy = m_links.data[link].proxy;
  const BroadPhaseNode& node = m_nodes.data[nodeIndex];
  if (!BoxFitsRegion(proxy->box, node.region)) {
    MoveUp(link, subtreeRoot);
    return;
  }
  if (!node.HasChildren()) return;
  // splitAxis counts from 1, so axis 2 reads component 1 of the box. A negative side means the box
  // straddles the plane, and the proxy stays in this node.
  const int side = SplitSide(proxy->box, node.splitAxis - 1, node.splitPosition);
  if (side >= 0) MoveProxy(link, PlaceBox(proxy->box, side == 0 ? node.child0 : node.child1), false);
}

void DynamicTreeBroadPhase::RefitList(int32_t nodeIndex, int32_t head, int32_t subtreeRoot, bool* anyMoved) {
  for (int32_t l = head; l != 0;) {
    // Read before the move, which relinks l into another node's list; following l afterwards would
    // continue there.
    const int32_t next = m_links.data[l].next;
    const CollidableProxy* proxy = m_links.data[l].proxy;
    if (HasMoved(proxy)) {
      *anyMoved = true;
      ReplaceProxy(l, nodeIndex, subtreeRoot);
    }
    l = next;
  }
}

// Climbs to the first ancestor whose region holds the box, then lets PlaceBox search downwards
// from it. The flag records a climb past subtreeRoot; when that is kRoot, as from RefitAll, the
// loop ends there first and the flag stays false.
void DynamicTreeBroadPhase::MoveUp(int32_t link, int32_t subtreeRoot) {
  const float* box = m_links.data[link].proxy->box;
  int32_t nodeIndex = m_links.data[link].node;
  bool leftSubtree = false;
  // The root holds every box; the test on it only guards against NaN.
  while (nodeIndex != kRoot && !BoxFitsRegion(box, m_nodes.data[nodeIndex].region)) {
    if (nodeIndex == subtreeRoot) leftSubtree = true;
    nodeIndex = m_nodes.data[nodeIndex].parent;
  }
  MoveProxy(link, PlaceBox(box, nodeIndex), leftSubtree);
}

void DynamicTreeBroadPhase::MoveProxy(int32_t link, int32_t nodeIndex, bool) { MoveProxyNow(link, nodeIndex); }

// The link leaves its old list first, as its next and prev serve one list at a time. The source
// node's bounds are not shrunk here: RefitNode and SplitLeaf recompute them after their moves.
// Bounds that are too large only cost a query extra box tests.
void DynamicTreeBroadPhase::MoveProxyNow(int32_t link, int32_t nodeIndex) {
  DetachLink(link);
  PushLink(link, nodeIndex);
  const CollidableProxy* proxy = m_links.data[link].proxy;
  if (!IsMovableProxy(proxy)) GrowNodeBounds(nodeIndex, proxy);
}

void DynamicTreeBroadPhase::Restructure(int32_t nodeIndex) {
  if (m_nodes.data[nodeIndex].HasChildren()) {
    for (;;) {
      const int32_t child0 = m_nodes.data[nodeIndex].child0;
      Restructure(child0);
      if (!m_nodes.data[nodeIndex].HasChildren()) break;
      // A collapse of child0 gives this node its sibling's children, so a changed index means two
      // unvisited children and another round. When child1 collapses instead, the children taken
      // over come from child0 and have been visited.
      if (m_nodes.data[nodeIndex].child0 != child0) continue;
      Restructure(m_nodes.data[nodeIndex].child1);
      break;
    }
  }
  const BroadPhaseNode& node = m_nodes.data[nodeIndex];
  if (node.HasChildren()) return;
  // One to three proxies stay as they are, and four or more are split. A node whose children have
  // just collapsed into it is judged here as a leaf too.
  const uint32_t proxies = node.movableCount + node.nonMovableCount;
  if (proxies == 0 && nodeIndex != kRoot) {
    CollapseLeaf(nodeIndex);
  } else if (proxies > 3) {
    SplitLeaf(nodeIndex);
  }
}

void DynamicTreeBroadPhase::SplitLeaf(int32_t leaf) {
  ReserveNodes(2);
  // Up to 2048 bytes of proxy pointers on the stack, beyond that the heap.
  constexpr uint32_t kOnStack = 2048 / sizeof(CollidableProxy*);
  // With 8-byte pointers this holds 256 proxies; a leaf of 257 takes the heap.
  CollidableProxy* onStack[kOnStack];
  const uint32_t count = m_nodes.data[leaf].movableCount + m_nodes.data[leaf].nonMovableCount;
  CollidableProxy** proxies =
      count <= kOnStack ? onStack : static_cast<CollidableProxy**>(PhysicsAlloc(sizeof(CollidableProxy*) * count, 16));
  if (proxies == nullptr) return;
  uint32_t n = 0;
  for (int32_t l = m_nodes.data[leaf].movableHead; l != 0; l = m_links.data[l].next)
    proxies[n++] = m_links.data[l].proxy;
  for (int32_t l = m_nodes.data[leaf].nonMovableHead; l != 0; l = m_links.data[l].next) {
    proxies[n++] = m_links.data[l].proxy;
  }
  float position = 0.0f;
  const int32_t axis = ChooseSplit(proxies, n, &position);
  if (proxies != onStack) PhysicsFree(proxies);
  if (axis == 0) return;

  int32_t child0 = 0, child1 = 0;
  SplitNode(leaf, axis, position, &child0, &child1);
  const int a = axis - 1;
  // Taken only after SplitNode, which adds nodes: an earlier reference would dangle if the array
  // moved.
  BroadPhaseNode& node = m_nodes.data[leaf];

  for (int list = 0; list < 2; ++list) {
    for (int32_t l = list == 0 ? node.movableHead : node.nonMovableHead; l != 0;) {
      const int32_t next = m_links.data[l].next;
      const int side = SplitSide(m_links.data[l].proxy->box, a, position);
      // The new children have no children of their own, so no PlaceBox descent is needed.
      // Straddling proxies stay in the split node.
      if (side >= 0) MoveProxyNow(l, side == 0 ? child0 : child1);
      l = next;
    }
  }
  ComputeNodeBounds(leaf);
}

// Puts the whole source chain in front of the target's: 5, 9 spliced onto 3, 4 gives 5, 9, 3, 4
// and a count of 4. The walk is needed both to find the tail and to give each link its new node.
// The two nodes must differ, or the chain would close on itself.
void DynamicTreeBroadPhase::SpliceList(int32_t from, int32_t to, bool movable) {
  BroadPhaseNode& source = m_nodes.data[from];
  BroadPhaseNode& target = m_nodes.data[to];
  int32_t& sourceHead = movable ? source.movableHead : source.nonMovableHead;
  uint32_t& sourceCount = movable ? source.movableCount : source.nonMovableCount;
  int32_t& targetHead = movable ? target.movableHead : target.nonMovableHead;
  uint32_t& targetCount = movable ? target.movableCount : target.nonMovableCount;
  if (sourceHead == 0) return;
  int32_t last = sourceHead;
  for (int32_t l = sourceHead; l != 0; l = m_links.data[l].next) {
    m_links.data[l].node = to;
    last = l;
  }
  m_links.data[last].next = targetHead;
  if (targetHead != 0) m_links.data[targetHead].prev = last;
  targetHead = sourceHead;
  targetCount += sourceCount;
  sourceHead = 0;
  sourceCount = 0;
}

// Expects an empty leaf below the root. The parent absorbs its sibling's lists, split and
// children, and both child nodes are freed. If the sibling was a leaf, the parent becomes one.
void DynamicTreeBroadPhase::CollapseLeaf(int32_t leaf) {
  const int32_t parent = m_nodes.data[leaf].parent;
  const int32_t sibling =
      m_nodes.data[parent].child0 == leaf ? m_nodes.data[parent].child1 : m_nodes.data[parent].child0;
  // Read before the splice, which sets the sibling's count to zero.
  const bool siblingHadNonMovable = m_nodes.data[sibling].nonMovableCount != 0;
  SpliceList(sibling, parent, true);
  SpliceList(sibling, parent, false);
  if (siblingHadNonMovable) ComputeNodeBounds(parent);

  BroadPhaseNode& p = m_nodes.data[parent];
  const BroadPhaseNode& s = m_nodes.data[sibling];
  p.child0 = s.child0;
  p.child1 = s.child1;
  p.splitAxis = s.splitAxis;
  p.splitPosition = s.splitPosition;
  if (p.HasChildren()) {
    m_nodes.data[p.child0].parent = parent;
    m_nodes.data[p.child1].parent = parent;
  }
  FreeNode(sibling);
  FreeNode(leaf);

  if (m_nodes.data[parent].HasChildren()) {
    // The inherited subtree must now fill the parent's region. Say the parent spans 0 to 8, split
    // at 4, and the empty leaf was the lower half: a sibling split at 6 leaves children 0 to 6 and
    // 6 to 8. A box from 3 to 5, which straddled 4, now fits the first child, so regions are
    // updated before proxies sink.
    PushRegionsDown(parent);
    PushProxiesDown(parent, true);
    PushProxiesDown(parent, false);
  }
}

void DynamicTreeBroadPhase::PushRegionsDown(int32_t nodeIndex) {
  const BroadPhaseNode& node = m_nodes.data[nodeIndex];
  if (!node.HasChildren()) return;
  const int a = node.splitAxis - 1;
  BroadPhaseNode& c0 = m_nodes.data[node.child0];
  BroadPhaseNode& c1 = m_nodes.data[node.child1];
  std::memcpy(c0.region, node.region, sizeof c0.region);
  std::memcpy(c1.region, node.region, sizeof c1.region);
  // Elements 0 to 2 of a region are its minimum and 3 to 5 its maximum, so the children share the
  // split plane as a face and keep the node's other faces.
  c0.region[a + 3] = node.splitPosition;
  c1.region[a] = node.splitPosition;
  PushRegionsDown(node.child0);
  PushRegionsDown(node.child1);
}

void DynamicTreeBroadPhase::PushProxiesDown(int32_t nodeIndex, bool movable) {
  const BroadPhaseNode& node = m_nodes.data[nodeIndex];
  const int a = node.splitAxis - 1;
  for (int32_t l = movable ? node.movableHead : node.nonMovableHead; l != 0;) {
    const int32_t next = m_links.data[l].next;
    const float* box = m_links.data[l].proxy->box;
    const int side = SplitSide(box, a, node.splitPosition);
    if (side >= 0) MoveProxyNow(l, PlaceBox(box, side == 0 ? node.child0 : node.child1));
    l = next;
  }
}

}  // namespace motion
