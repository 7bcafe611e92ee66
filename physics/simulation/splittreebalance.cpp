// One balancing pass over the split tree: side heights per node, a rotation
// where one outer side has grown four or more levels deeper than the rest,
// and the movable-free flags the pair walk uses to skip subtrees. Only nodes
// that split on the same axis can be rotated without breaking the regions.
#include <algorithm>
#include <cstring>

#include "simulation/splittree.h"

namespace motion {

namespace {

uint16_t Max(uint16_t a, uint16_t b) { return a > b ? a : b; }

}  // namespace

// Set when neither the node's own movable list nor its children's
// subtrees hold a movable proxy.
void DynamicTreeBroadPhase::RefreshMovableFree(int32_t nodeIndex) {
  BroadPhaseNode& node = m_nodes.data[nodeIndex];
  const bool childrenFree =
      !node.HasChildren() || (m_nodes.data[node.child0].movableFree != 0 && m_nodes.data[node.child1].movableFree != 0);
  node.movableFree = node.movableCount == 0 && childrenFree ? 1 : 0;
}

DynamicTreeBroadPhase::SideHeights DynamicTreeBroadPhase::Balance(int32_t nodeIndex) {
  if (!m_nodes.data[nodeIndex].HasChildren()) {
    RefreshMovableFree(nodeIndex);
    return {0, 0};
  }
  const SideHeights h0 = Balance(m_nodes.data[nodeIndex].child0);
  const SideHeights h1 = Balance(m_nodes.data[nodeIndex].child1);
  const BroadPhaseNode& node = m_nodes.data[nodeIndex];
  SideHeights result;
  if (h0.low >= Max(h0.high, Max(h1.low, h1.high)) + 4 && node.splitAxis == m_nodes.data[node.child0].splitAxis) {
    result = RotateRight(nodeIndex, h0, h1);
  } else if (h1.high >= Max(h0.low, Max(h0.high, h1.low)) + 4 &&
             node.splitAxis == m_nodes.data[node.child1].splitAxis) {
    result = RotateLeft(nodeIndex, h0, h1);
  } else {
    result = {static_cast<uint16_t>(Max(h0.low, h0.high) + 1), static_cast<uint16_t>(Max(h1.low, h1.high) + 1)};
  }
  RefreshMovableFree(nodeIndex);
  return result;
}

// P keeps its index (its parent's link stays valid); its child0 C takes
// P's old child1 under it and P takes C's old child0.
DynamicTreeBroadPhase::SideHeights DynamicTreeBroadPhase::RotateRight(int32_t p, SideHeights h0, SideHeights h1) {
  BroadPhaseNode& parent = m_nodes.data[p];
  const int32_t c = parent.child0;
  BroadPhaseNode& child = m_nodes.data[c];
  const int32_t outer = child.child0;
  const int32_t inner = child.child1;
  const int32_t other = parent.child1;
  const int a = parent.splitAxis - 1;

  parent.child0 = outer;
  m_nodes.data[outer].parent = p;
  parent.child1 = c;
  std::swap(parent.splitPosition, child.splitPosition);
  std::memcpy(child.region, parent.region, sizeof child.region);
  child.region[a] = parent.splitPosition;
  child.child0 = inner;
  child.child1 = other;
  m_nodes.data[other].parent = c;

  Redistribute(c);
  Redistribute(p);
  // C now covers other subtrees and may have taken proxies from P; proxies
  // move only between P and C here, so C's children keep their flags.
  RefreshMovableFree(c);
  return {h0.low, static_cast<uint16_t>(Max(static_cast<uint16_t>(Max(h1.low, h1.high) + 1), h0.high) + 1)};
}

DynamicTreeBroadPhase::SideHeights DynamicTreeBroadPhase::RotateLeft(int32_t p, SideHeights h0, SideHeights h1) {
  BroadPhaseNode& parent = m_nodes.data[p];
  const int32_t c = parent.child1;
  BroadPhaseNode& child = m_nodes.data[c];
  const int32_t outer = child.child1;
  const int32_t inner = child.child0;
  const int32_t other = parent.child0;
  const int a = parent.splitAxis - 1;

  parent.child1 = outer;
  m_nodes.data[outer].parent = p;
  parent.child0 = c;
  std::swap(parent.splitPosition, child.splitPosition);
  std::memcpy(child.region, parent.region, sizeof child.region);
  child.region[a + 3] = parent.splitPosition;
  child.child0 = other;
  child.child1 = inner;
  m_nodes.data[other].parent = c;

  Redistribute(c);
  Redistribute(p);
  RefreshMovableFree(c);
  return {static_cast<uint16_t>(Max(static_cast<uint16_t>(Max(h0.low, h0.high) + 1), h1.low) + 1), h1.high};
}

void DynamicTreeBroadPhase::Redistribute(int32_t nodeIndex) {
  for (int list = 0; list < 2; ++list) {
    const bool movable = list == 1;
    bool stamped = false;
    for (int32_t l = movable ? m_nodes.data[nodeIndex].movableHead : m_nodes.data[nodeIndex].nonMovableHead; l != 0;) {
      const int32_t next = m_links.data[l].next;
      const CollidableProxy* proxy = m_links.data[l].proxy;
      if (!movable && proxy->stamp == m_stepNumber) stamped = true;
      ReplaceProxy(l, nodeIndex, kRoot);
      l = next;
    }
    if (!movable && stamped) ComputeNodeBounds(nodeIndex);
  }
}

}  // namespace motion
