// The split tree's records and its first build: nodes, proxy links, the
// tight-bounds pool, placement of one box and the recursive build.
#include "simulation/splittree.h"
#include "runtime/vectorops.h"

#include <cfloat>
#include <cstdlib>
#include <cstring>

namespace motion {

namespace {

// In AttachProxies a region with a side at or beyond this distance counts as open, and its volume
// is then not compared with anything.
constexpr float kHuge = 1e9f;

const float kInfiniteRegion[6] = {-FLT_MAX, -FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};




}  // namespace

DynamicTreeBroadPhase::DynamicTreeBroadPhase() {
  win32::InitializeCriticalSection(&m_treeLock);
  win32::InitializeCriticalSection(&m_boundsLock);
  m_pairLists[0].SetCapacity(32);
  m_pairLists[1].SetCapacity(32);
  m_added.SetCapacity(32);
  m_removed.SetCapacity(32);
  m_walk.nonMovable.links.SetCapacity(32);
  m_walk.nonMovable.stash.SetCapacity(32);
  m_walk.movable.links.SetCapacity(32);
  m_walk.movable.stash.SetCapacity(32);
  m_walk.output = m_current;

  m_links.SetCapacity(32);
  // Counting from 1 keeps link 0 out of TakeLink's hands, so 0 can end a proxy list and mark the
  // free list as empty. Node 0 is set aside below in the same way, and a parent of 0 means the
  // root has been passed.
  m_links.count = 1;
  std::memset(&m_links.data[0], 0, sizeof(ProxyLink));
  m_nodes.SetCapacity(32);
  m_nodes.count = 1;
  std::memset(&m_nodes.data[0], 0, sizeof(BroadPhaseNode));

  // Record 0 is taken for good: a bounds index of 0 means "none", and so
  // does a free-list head of 0.
  for (uint32_t i = 0; i < kBoundsRecords; ++i) {
    std::memset(&m_bounds[i], 0, sizeof m_bounds[i]);
    m_bounds[i].nextFree = static_cast<uint16_t>(i + 1 < kBoundsRecords ? i + 1 : 0);
  }
  m_freeBounds = 1;

  const int32_t root = NewNode(kInfiniteRegion, 0);
  m_nodes.data[root].movableFree = 1;
}

DynamicTreeBroadPhase::~DynamicTreeBroadPhase() {
  for (PhysicsArray16<BroadPhasePair>& list : m_pairLists) PhysicsFree(list.data);
  PhysicsFree(m_added.data);
  PhysicsFree(m_removed.data);
  PhysicsFree(m_removedSerials.data);
  PhysicsFree(m_exclusions.data);
  PhysicsFree(m_pending.data);
  PhysicsFree(m_nodes.data);
  PhysicsFree(m_links.data);
  m_walk.nonMovable.Release();
  m_walk.movable.Release();
  win32::DeleteCriticalSection(&m_boundsLock);
  win32::DeleteCriticalSection(&m_treeLock);
}

// Reuses a freed node before appending one. Appending can grow and move the node array, so a
// caller must fetch its node references again after the call, and region must not point into that
// array.
int32_t DynamicTreeBroadPhase::NewNode(const float region[6], int32_t parent) {
  int32_t index = m_freeNode;
  if (index != 0) {
    // A freed node's parent field holds the next free index, as FreeNode left it.
    m_freeNode = m_nodes.data[index].parent;
  } else {
    if (m_nodes.count == m_nodes.capacity) m_nodes.Grow();
    index = static_cast<int32_t>(m_nodes.count++);
  }
  BroadPhaseNode& node = m_nodes.data[index];
  std::memset(&node, 0, sizeof node);
  std::memcpy(node.region, region, sizeof node.region);
  node.parent = parent;
  return index;
}

// Gives back the node's bounds record, then retires the node. Its proxies and children are not
// touched, so the caller has to deal with them.
void DynamicTreeBroadPhase::FreeNode(int32_t index) {
  BroadPhaseNode& node = m_nodes.data[index];
  if (node.boundsIndex != 0) {
    ReleaseBoundsRecord(node.boundsIndex);
    node.boundsIndex = 0;
  }
  node.movableFree = kFreedNodeMark;
  // The last node shortens the array and stays off the free list, since NewNode will append at
  // that index again. With a count of 10, freeing node 9 just makes the count 9.
  if (static_cast<uint32_t>(index) + 1 == m_nodes.count) {
    --m_nodes.count;
    return;
  }
  node.parent = m_freeNode;
  m_freeNode = index;
}

// Doubles at most once, which is enough as long as extra is no larger than the current capacity.
void DynamicTreeBroadPhase::ReserveNodes(uint32_t extra) {
  if (m_nodes.count + extra > m_nodes.capacity) m_nodes.SetCapacity(m_nodes.capacity * 2);
}

// Walks down while the box lies wholly on one side of each split, and stops at a leaf or at the
// first node whose plane the box straddles. It links nothing and returns just the node index.
int32_t DynamicTreeBroadPhase::PlaceBox(const float box[6], int32_t start) const {
  int32_t index = start;
  for (;;) {
    const BroadPhaseNode& node = m_nodes.data[index];
    if (!node.HasChildren()) return index;
    const int side = SplitSide(box, node.splitAxis - 1, node.splitPosition);
    if (side < 0) return index;
    index = side == 0 ? node.child0 : node.child1;
  }
}

// Free links are chained through prev. Appending may move the link array, so references to links
// must be taken after this call.
int32_t DynamicTreeBroadPhase::TakeLink() {
  int32_t index = m_freeLink;
  if (index != 0) {
    m_freeLink = m_links.data[index].prev;
  } else {
    if (m_links.count == m_links.capacity) m_links.Grow();
    index = static_cast<int32_t>(m_links.count++);
  }
  m_links.data[index] = {nullptr, 0, 0, 0};
  return index;
}

// Does not touch the neighbours or the node's head and count, so a link that is in a list must go
// through DetachLink first.
void DynamicTreeBroadPhase::FreeLink(int32_t index) {
  ProxyLink& link = m_links.data[index];
  link.proxy = nullptr;
  link.next = 0;
  link.node = 0;
  if (static_cast<uint32_t>(index) + 1 == m_links.count) {
    --m_links.count;
    return;
  }
  link.prev = m_freeLink;
  m_freeLink = index;
}

// Puts the link at the head of the node's movable or non-movable list. The link's proxy must
// already be set, because it decides which list is used.
void DynamicTreeBroadPhase::PushLink(int32_t index, int32_t nodeIndex) {
  ProxyLink& link = m_links.data[index];
  BroadPhaseNode& node = m_nodes.data[nodeIndex];
  const bool movable = IsMovableProxy(link.proxy);
  int32_t& head = movable ? node.movableHead : node.nonMovableHead;
  link.prev = 0;
  link.next = head;
  link.node = nodeIndex;
  // Workers of the parallel refit move links at once: none of them may
  // write the shared sentinel, so an end of a list is never written through.
  if (head != 0) m_links.data[head].prev = index;
  head = index;
  ++(movable ? node.movableCount : node.nonMovableCount);
}

// Takes the link out of its list but leaves its own fields as they were. The proxy must still
// answer IsMovableProxy as it did when linked, or the wrong head and count would be changed.
void DynamicTreeBroadPhase::DetachLink(int32_t index) {
  ProxyLink& link = m_links.data[index];
  BroadPhaseNode& node = m_nodes.data[link.node];
  const bool movable = IsMovableProxy(link.proxy);
  if (link.prev != 0) m_links.data[link.prev].next = link.next;
  if (link.next != 0) m_links.data[link.next].prev = link.prev;
  int32_t& head = movable ? node.movableHead : node.nonMovableHead;
  if (head == index) head = link.next;
  --(movable ? node.movableCount : node.nonMovableCount);
}

void DynamicTreeBroadPhase::UnlinkProxy(int32_t index) {
  // Node and kind are read first because FreeLink clears both the node and the proxy of the link.
  const int32_t nodeIndex = m_links.data[index].node;
  const bool movable = IsMovableProxy(m_links.data[index].proxy);
  DetachLink(index);
  // Movable proxies never count towards the tight bounds. After losing a non-movable one the box
  // is formed anew so it can shrink, or its record is released once fewer than three remain.
  if (!movable && m_nodes.data[nodeIndex].boundsIndex != 0) ComputeNodeBounds(nodeIndex);
  FreeLink(index);
}

// A movable proxy entering a subtree outside the update makes every node
// above it non-free, or the pair walk would skip it.
void DynamicTreeBroadPhase::ClearMovableFreeUpward(int32_t index) {
  // The climb ends past the root or at the first node already at 0; nodes above that one are left
  // as they are.
  while (index != 0 && m_nodes.data[index].movableFree != 0) {
    m_nodes.data[index].movableFree = 0;
    index = m_nodes.data[index].parent;
  }
}

// Tries the mean box centre on each axis as the split plane and returns the best axis as 1 to 3,
// or 0 if none has boxes on both sides. position is written only on success, and count must not be
// 0.
int32_t DynamicTreeBroadPhase::ChooseSplit(CollidableProxy* const* proxies, uint32_t count, float* position) {
  float centre[3];
  for (int k = 0; k < 3; ++k) {
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i) sum += proxies[i]->box[k] + proxies[i]->box[k + 3];
    // Each box adds its minimum plus maximum, twice its centre, hence the 2. Boxes spanning 0 to 2
    // and 4 to 6 sum to 12, and 12 / 4 puts the plane at 3.
    centre[k] = sum / (2.0f * static_cast<float>(count));
  }
  int32_t best = 0;
  uint32_t bestKey[3] = {};
  for (int k = 0; k < 3; ++k) {
    uint32_t below = 0, above = 0, straddling = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const int side = SplitSide(proxies[i]->box, k, centre[k]);
      if (side == 0) {
        ++below;
      } else if (side == 1) {
        ++above;
      } else {
        ++straddling;
      }
    }
    // Lower is better, compared left to right: boxes on both sides, then fewest straddling, then
    // best balance. Of ten boxes, an axis with 5 below, 3 above and 2 straddling gives {0, 2, 2}
    // and loses to one with 4, 5 and 1, which gives {0, 1, 1}. A tie keeps the earlier axis.
    const uint32_t key[3] = {below != 0 && above != 0 ? 0u : 1u, straddling,
                             below > above ? below - above : above - below};
    bool better = best == 0;
    for (int j = 0; j < 3 && !better; ++j) {
      if (key[j] != bestKey[j]) {
        better = key[j] < bestKey[j];
        break;
      }
    }
    if (better) {
      best = k + 1;
      std::memcpy(bestKey, key, sizeof key);
    }
  }
  // The first key ranks highest, so a 1 here means that all three axes failed to separate the
  // boxes, as happens when they are identical.
  if (bestKey[0] != 0) return 0;
  *position = centre[best - 1];
  return best;
}

void DynamicTreeBroadPhase::SplitNode(int32_t nodeIndex, int32_t axis, float position, int32_t* child0,
                                      int32_t* child1) {
  // Both children first: a new node may move the node array.
  float region[6];
  // Copied out because NewNode reads the region after it may have grown the array, when a pointer
  // into the old storage would be stale.
  std::memcpy(region, m_nodes.data[nodeIndex].region, sizeof region);
  *child0 = NewNode(region, nodeIndex);
  *child1 = NewNode(region, nodeIndex);
  const int a = axis - 1;
  BroadPhaseNode& node = m_nodes.data[nodeIndex];
  node.child0 = *child0;
  node.child1 = *child1;
  node.splitAxis = axis;
  node.splitPosition = position;
  // The children share the plane as a face: a region from 0 to 10 split at 4 becomes 0 to 4 for
  // child0 and 4 to 10 for child1.
  m_nodes.data[*child0].region[a + 3] = position;
  m_nodes.data[*child1].region[a] = position;
}

// Reorders the caller's array in place and recurses on its two ends. ChooseSplit accepts only
// planes with boxes on both sides, so each child gets fewer proxies than its parent and the
// recursion ends.
void DynamicTreeBroadPhase::BuildSubtree(int32_t nodeIndex, CollidableProxy** proxies, uint32_t count, uint32_t depth) {
  float position = 0.0f;
  const int32_t axis = count <= 3 ? 0 : ChooseSplit(proxies, count, &position);
  if (axis == 0) {
    AttachProxies(nodeIndex, proxies, count, depth);
    return;
  }
  ReserveNodes(2);

  // Below to the front, above to the back, straddling ones aside.
  const int a = axis - 1;
  PhysicsInlineArray4<CollidableProxy*> straddling;
  uint32_t front = 0;
  uint32_t back = count;
  // Slots before front are below, slots from back on are above, and those from i up to back are
  // still unseen. An above proxy swaps in an unseen one, so i stays put. For above, below,
  // straddling, below, the loop ends with front 2 and back 3, and slot 2 is a leftover that
  // neither child receives.
  for (uint32_t i = 0; i < back;) {
    CollidableProxy* proxy = proxies[i];
    const int side = SplitSide(proxy->box, a, position);
    if (side == 0) {
      proxies[front++] = proxy;
      ++i;
    } else if (side == 1) {
      --back;
      proxies[i] = proxies[back];
      proxies[back] = proxy;
    } else {
      if (straddling.count == straddling.capacity) straddling.SetCapacity(straddling.capacity * 2);
      straddling[straddling.count++] = proxy;
      ++i;
    }
  }
  // Straddling proxies stay on this node, which is also where PlaceBox stops for such a box.
  AttachProxies(nodeIndex, straddling.data, straddling.count, depth);

  int32_t child0 = 0, child1 = 0;
  SplitNode(nodeIndex, axis, position, &child0, &child1);
  BuildSubtree(child0, proxies, front, depth + 1);
  BuildSubtree(child1, proxies + back, count - back, depth + 1);
}

// Appends the proxies in array order, keeping a tail for each kind. The node's lists must be empty
// on entry, because the first proxy of a kind overwrites the head.
void DynamicTreeBroadPhase::AttachProxies(int32_t nodeIndex, CollidableProxy* const* proxies, uint32_t count,
                                          uint32_t depth) {
  const bool considerBounds = depth <= kMaxBoundsDepth && m_freeBounds != 0;
  int32_t movableTail = 0;
  int32_t nonMovableTail = 0;
  uint32_t nonMovable = 0;
  // Starts inside out, so the first union yields exactly the first box.
  float bounds[6] = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (uint32_t i = 0; i < count; ++i) {
    CollidableProxy* proxy = proxies[i];
    // Taken before the references below, since it can move the link array.
    const int32_t index = TakeLink();
    proxy->broadPhaseHandle = index;
    ProxyLink& link = m_links.data[index];
    link.proxy = proxy;
    link.node = nodeIndex;
    BroadPhaseNode& node = m_nodes.data[nodeIndex];
    const bool movable = IsMovableProxy(proxy);
    int32_t& tail = movable ? movableTail : nonMovableTail;
    link.prev = tail;
    link.next = 0;
    if (tail != 0) {
      m_links.data[tail].next = index;
    } else {
      (movable ? node.movableHead : node.nonMovableHead) = index;
    }
    tail = index;
    ++(movable ? node.movableCount : node.nonMovableCount);
    if (!movable) {
      BoxUnion(bounds, proxy->box);
      ++nonMovable;
    }
  }
  m_links.data[0].prev = 0;
  m_links.data[0].next = 0;

  if (!considerBounds || nonMovable < 3) return;
  const float* region = m_nodes.data[nodeIndex].region;
  bool finite = true;
  for (int k = 0; k < 3; ++k) {
    if (region[k] <= -kHuge || region[k + 3] >= kHuge) finite = false;
  }
  // In a closed region, tight bounds earn a record only if the region has over 100 times their
  // volume. A region of 10000 gets one for bounds of 8 (800) but not for bounds of 125 (12500).
  // Open regions skip this test.
  if (finite && !(BoxVolume(region) > 100.0f * BoxVolume(bounds))) return;
  const uint16_t record = TakeBoundsRecord();
  if (record == 0) return;
  std::memcpy(m_bounds[record].box, bounds, sizeof bounds);
  m_nodes.data[nodeIndex].boundsIndex = record;
}

// Returns 0 when the pool is empty, and callers then leave the node without bounds. The record
// still holds its old box, so the caller must fill it.
uint16_t DynamicTreeBroadPhase::TakeBoundsRecord() {
  PhysicsLock lock(&m_boundsLock);
  const uint16_t record = m_freeBounds;
  if (record != 0) m_freeBounds = m_bounds[record].nextFree;
  return record;
}

// The index must not be 0: that would make 0 the list head and the pool would look empty. Callers
// test for it and clear the node's boundsIndex afterwards.
void DynamicTreeBroadPhase::ReleaseBoundsRecord(uint16_t index) {
  PhysicsLock lock(&m_boundsLock);
  m_bounds[index].nextFree = m_freeBounds;
  m_freeBounds = index;
}

// Rebuilds the box from the whole non-movable list, taking a record if the node has none and
// releasing it below three proxies. Unlike AttachProxies, it does not weigh the box against the
// region's volume.
void DynamicTreeBroadPhase::ComputeNodeBounds(int32_t nodeIndex) {
  if (m_nodes.data[nodeIndex].nonMovableCount < 3) {
    if (m_nodes.data[nodeIndex].boundsIndex != 0) {
      ReleaseBoundsRecord(m_nodes.data[nodeIndex].boundsIndex);
      m_nodes.data[nodeIndex].boundsIndex = 0;
    }
    return;
  }
  if (m_nodes.data[nodeIndex].boundsIndex == 0) {
    uint32_t steps = 0;
    // Counts the parents up to the root, so the root is at depth 0 and its grandchildren at 2.
    for (int32_t n = nodeIndex; m_nodes.data[n].parent != 0; n = m_nodes.data[n].parent) ++steps;
    if (steps > kMaxBoundsDepth) return;
    const uint16_t record = TakeBoundsRecord();
    if (record == 0) return;
    m_nodes.data[nodeIndex].boundsIndex = record;
  }
  float bounds[6] = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int32_t l = m_nodes.data[nodeIndex].nonMovableHead; l != 0; l = m_links.data[l].next) {
    BoxUnion(bounds, m_links.data[l].proxy->box);
  }
  std::memcpy(m_bounds[m_nodes.data[nodeIndex].boundsIndex].box, bounds, sizeof bounds);
}

// Call it once the proxy is linked: a count of exactly three means that this one reached the
// threshold, and the earlier two must be gathered from the list. An existing box is only widened,
// and a node with more than three and no record is left without one.
void DynamicTreeBroadPhase::GrowNodeBounds(int32_t nodeIndex, const CollidableProxy* proxy) {
  const BroadPhaseNode& node = m_nodes.data[nodeIndex];
  if (node.boundsIndex != 0) {
    BoxUnion(m_bounds[node.boundsIndex].box, proxy->box);
  } else if (node.nonMovableCount == 3) {
    ComputeNodeBounds(nodeIndex);
  }
}

}  // namespace motion
