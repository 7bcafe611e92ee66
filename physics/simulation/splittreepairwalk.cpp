// The pair walk: depth first over the split tree, each node's lists against
// each other, against its parent's lists and against the proxies of older
// ancestors carried down (pruned to the node's region on the way). Two
// non-movable proxies are never tested.
#include "simulation/splittree.h"

#include <xmmintrin.h>

namespace motion {

namespace {

bool IsAsleep(const CollidableProxy* proxy) { return proxy->ActivationStateBits() == kActivationAsleep; }

}  // namespace

// Each proxy of the other list is tested against boxes read in a row rather
// than each through a link and a proxy of its own.
struct DynamicTreeBroadPhase::GatheredProxies {
  // A fixed batch lives on the caller's stack and is emptied and reused by Gather, so a list of
  // any length needs no allocation. With 70 proxies on the right, the left list is walked three
  // times: for 32, for 32 and for the remaining 6.
  static constexpr uint32_t kCapacity = 32;
  // The box's corners as {x, y, z, 0}: one comparison of four lanes tests
  // each, without the branch per bound that a pair walk mispredicts.
  struct Entry {
    __m128 lo, hi;
    const CollidableProxy* proxy;
  };
  Entry entries[kCapacity];
  uint32_t count = 0;

  // There is no bounds check here: the caller must have emptied a full batch first, as Gather
  // does.
  void Add(const CollidableProxy* proxy) {
    Entry& e = entries[count++];
    e.lo = Corner(proxy->box);
    e.hi = Corner(proxy->box + 3);
    e.proxy = proxy;
  }
  static __m128 Corner(const float* c) { return _mm_setr_ps(c[0], c[1], c[2], 0.0f); }
  // BoxesOverlap of the box lo-hi and the entry's.
  static bool Overlap(__m128 lo, __m128 hi, const Entry& e) {
    // The mask 7 keeps the x, y and z lanes and drops the fourth, which only holds padding. The
    // less-or-equal comparisons let touching boxes through, and a NaN bound fails its lane, so
    // such a box overlaps nothing.
    return (_mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(lo, e.hi), _mm_cmple_ps(e.lo, hi))) & 7) == 7;
  }
  bool Full() const { return count == kCapacity; }
};

bool DynamicTreeBroadPhase::TestPair(const CollidableProxy* l, const CollidableProxy* r, const float boxL[6],
                                     uint32_t step) const {
  // Most candidates are apart: their boxes are tested first.
  return BoxesOverlap(boxL, r->box) && MayPair(l, r, step);
}

bool DynamicTreeBroadPhase::MayPair(const CollidableProxy* l, const CollidableProxy* r, uint32_t step) const {
  // The flag on either proxy skips the whole block, so the filter alone decides about the pair.
  if (((l->flags | r->flags) & kProxyContactsSuspended) == 0) {
    if (((l->flags | r->flags) & kProxyNoShapeCollides) != 0) return false;
    // A pair needs at least one proxy that is movable and not kinematic. Two kinematic ones, or a
    // kinematic and a non-movable one, are turned down.
    const bool lDriven = IsMovableProxy(l) && (l->flags & kProxyKinematic) == 0;
    const bool rDriven = IsMovableProxy(r) && (r->flags & kProxyKinematic) == 0;
    if (!lDriven && !rDriven) return false;
    const bool lAsleep = IsAsleep(l);
    const bool rAsleep = IsAsleep(r);
    // A sleeping proxy pairs with a non-movable one only when that one carries the current step's
    // stamp. Against a movable proxy that is awake it still pairs.
    if (lAsleep && !IsMovableProxy(r) && r->stamp != step) return false;
    if (rAsleep && !IsMovableProxy(l) && l->stamp != step) return false;
    if (lAsleep && rAsleep) return false;
  }
  if (!CollisionFilter::Test(l->filter, r->filter, l->world == r->world, (r->flags & kProxyWorldFlag) != 0)) {
    return false;
  }
  return true;
}

void DynamicTreeBroadPhase::EmitPair(PairWalkContext& context, const CollidableProxy* l,
                                     const CollidableProxy* r) const {
  bool lFirst = true;
  if (r->owner != nullptr) {
    const bool lm = IsMovableProxy(l);
    const bool rm = IsMovableProxy(r);
    // The walk can meet two proxies in either order, depending on their nodes. When r has an
    // owner, the movable one goes first, and between equals the lower serial: 9 and 4 are stored
    // as 4, 9 from either side. When r has no owner, l stays first.
    lFirst = lm != rm ? lm : l->serial <= r->serial;
  }
  const CollidableProxy* first = lFirst ? l : r;
  const CollidableProxy* second = lFirst ? r : l;
  context.output->Append({first->owner, second->owner, first->serial, second->serial});
}

void DynamicTreeBroadPhase::TestWithinList(PairWalkContext& context, int32_t head) const {
  const uint32_t step = m_stepNumber;
  for (int32_t i = head; i != 0; i = m_links.data[i].next) {
    const CollidableProxy* l = m_links.data[i].proxy;
    float box[6];
    for (int k = 0; k < 6; ++k) box[k] = l->box[k];
    // Starting after i tests each pair once and never a proxy against itself: a list of three
    // gives three tests.
    for (int32_t j = m_links.data[i].next; j != 0; j = m_links.data[j].next) {
      const CollidableProxy* r = m_links.data[j].proxy;
      if (TestPair(l, r, box, step)) EmitPair(context, l, r);
    }
  }
}

void DynamicTreeBroadPhase::TestGathered(PairWalkContext& context, int32_t headL, const GatheredProxies& right) const {
  const uint32_t step = m_stepNumber;
  for (int32_t i = headL; i != 0; i = m_links.data[i].next) {
    const CollidableProxy* l = m_links.data[i].proxy;
    const __m128 lo = GatheredProxies::Corner(l->box), hi = GatheredProxies::Corner(l->box + 3);
    for (uint32_t j = 0; j < right.count; ++j) {
      const GatheredProxies::Entry& r = right.entries[j];
      if (GatheredProxies::Overlap(lo, hi, r) && MayPair(l, r.proxy, step)) EmitPair(context, l, r.proxy);
    }
  }
}

void DynamicTreeBroadPhase::Gather(PairWalkContext& context, int32_t headL, GatheredProxies& right,
                                   const CollidableProxy* proxy) const {
  // Emptying happens only when another proxy arrives, so the last batch, full or not, is still
  // untested when the caller's loop ends. The caller must finish with TestGathered.
  if (right.Full()) {
    TestGathered(context, headL, right);
    right.count = 0;
  }
  right.Add(proxy);
}

void DynamicTreeBroadPhase::TestLists(PairWalkContext& context, int32_t headL, int32_t headR) const {
  if (headL == 0 || headR == 0) return;
  GatheredProxies right;
  for (int32_t j = headR; j != 0; j = m_links.data[j].next) Gather(context, headL, right, m_links.data[j].proxy);
  TestGathered(context, headL, right);
}

void DynamicTreeBroadPhase::TestCarried(PairWalkContext& context, int32_t headL, const CarriedList& carried) const {
  if (headL == 0 || carried.links.count == 0) return;
  GatheredProxies right;
  for (uint32_t j = 0; j < carried.links.count; ++j) Gather(context, headL, right, m_links.data[carried.links.data[j]].proxy);
  TestGathered(context, headL, right);
}

// Takes out every carried proxy before the last `added` ones whose box does
// not overlap the region; the added ones stay at the end.
uint32_t DynamicTreeBroadPhase::PruneCarried(CarriedList& list, const float region[6], uint32_t added) const {
  uint32_t taken = 0;
  // The added proxies are left out because FindPairsInChildren has just checked them against the
  // split plane. They are pruned one level further down, when they are no longer the newest.
  for (uint32_t i = 0; i + added < list.links.count;) {
    const int32_t link = list.links.data[i];
    if (BoxesOverlap(m_links.data[link].proxy->box, region)) {
      ++i;
      continue;
    }
    list.stash.Append({link, i});
    const uint32_t count = list.links.count;
    // The last old entry fills the hole and the last added entry fills its place, so the added
    // ones stay together at the end. With added = 1, taking A out of A B C P gives C B P and
    // stashes A with position 0. The index does not advance, because C now sits at 0 and is still
    // untested.
    const uint32_t lastOld = count - added - 1;
    list.links.data[i] = list.links.data[lastOld];
    list.links.data[lastOld] = list.links.data[count - 1];
    list.links.count = count - 1;
    ++taken;
  }
  return taken;
}

// Undoes PruneCarried back to the stash count it started from.
void DynamicTreeBroadPhase::RestoreCarried(CarriedList& list, uint32_t stashCount, uint32_t added) {
  // Records must come off in reverse order, with the same added count the pruning used, since each
  // one undoes exactly the swap before it. C B P with A at position 0 becomes A B C P again. The
  // slot written past the end exists already, as the list was that long before pruning.
  while (list.stash.count > stashCount) {
    const CarriedList::Stashed record = list.stash.data[--list.stash.count];
    const uint32_t count = list.links.count + 1;
    const uint32_t lastOld = count - added - 1;
    list.links.data[count - 1] = list.links.data[lastOld];
    list.links.data[lastOld] = list.links.data[record.position];
    list.links.data[record.position] = record.link;
    list.links.count = count;
  }
}

void DynamicTreeBroadPhase::FindPairs() {
  m_walk.nonMovable.links.count = 0;
  m_walk.nonMovable.stash.count = 0;
  m_walk.movable.links.count = 0;
  m_walk.movable.stash.count = 0;
  m_walk.output = m_current;
  m_current->count = 0;
  // No depth of the walk reaches kNoSplitDepth, so SpawnTask is not asked and the whole tree is
  // walked here.
  FindPairsInNode(m_walk, kRoot, 0, kNoSplitDepth, 0, 0);
}

bool DynamicTreeBroadPhase::SpawnTask(PairWalkContext&, int32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return false;
}

void DynamicTreeBroadPhase::FindPairsInNode(PairWalkContext& context, int32_t nodeIndex, uint32_t depth,
                                            uint32_t splitDepth, uint32_t addedNonMovable, uint32_t addedMovable) {
  // The handoff comes before any pruning, so the early return leaves the carried lists as the
  // caller passed them and there is nothing to restore.
  if (depth == splitDepth && SpawnTask(context, nodeIndex, depth, splitDepth, addedNonMovable, addedMovable)) return;
  const uint32_t stashNonMovable = context.nonMovable.stash.count;
  const uint32_t stashMovable = context.movable.stash.count;
  const BroadPhaseNode& node = m_nodes.data[nodeIndex];
  PruneCarried(context.nonMovable, node.region, addedNonMovable);
  PruneCarried(context.movable, node.region, addedMovable);

  // The parent's proxies are not in the carried lists yet, which hold those of the grandparent and
  // above. Reading them from the parent's own lists therefore tests each ancestor once.
  const BroadPhaseNode* parent = node.parent != 0 ? &m_nodes.data[node.parent] : nullptr;
  const int32_t parentMovable = parent != nullptr ? parent->movableHead : 0;
  const int32_t parentNonMovable = parent != nullptr ? parent->nonMovableHead : 0;

  TestWithinList(context, node.movableHead);
  TestLists(context, node.movableHead, node.nonMovableHead);

  TestLists(context, node.movableHead, parentMovable);
  TestLists(context, node.movableHead, parentNonMovable);
  TestLists(context, node.nonMovableHead, parentMovable);

  TestCarried(context, node.movableHead, context.movable);
  TestCarried(context, node.movableHead, context.nonMovable);
  TestCarried(context, node.nonMovableHead, context.movable);

  // Every pair needs a movable proxy, so the children are skipped when the subtree has none and
  // none can come from above. The parent's movable list is checked separately because it is
  // carried only from the next call on.
  if (node.HasChildren() && (node.movableFree == 0 || context.movable.links.count != 0 || parentMovable != 0)) {
    FindPairsInChildren(context, nodeIndex, depth, splitDepth);
  }
  RestoreCarried(context.movable, stashMovable, addedMovable);
  RestoreCarried(context.nonMovable, stashNonMovable, addedNonMovable);
}

void DynamicTreeBroadPhase::FindPairsInChildren(PairWalkContext& context, int32_t nodeIndex, uint32_t depth,
                                                uint32_t splitDepth) {
  const BroadPhaseNode& node = m_nodes.data[nodeIndex];
  const int a = node.splitAxis - 1;
  for (int side = 0; side < 2; ++side) {
    // Counted anew for each side, since a proxy may reach one child or both.
    uint32_t added[2] = {0, 0};  // non-movable, movable
    if (node.parent != 0) {
      const BroadPhaseNode& parent = m_nodes.data[node.parent];
      CarriedList* lists[2] = {&context.nonMovable, &context.movable};
      const int32_t heads[2] = {parent.nonMovableHead, parent.movableHead};
      for (int k = 0; k < 2; ++k) {
        for (int32_t l = heads[k]; l != 0; l = m_links.data[l].next) {
          const float* box = m_links.data[l].proxy->box;
          // Equality counts for both sides, in keeping with BoxesOverlap. With the split at 5, a
          // box from 5 to 8 is carried to both children, while one from 2 to 4 goes only to child
          // 0. Only the split axis is checked here; the full box test follows later.
          const bool reaches = side == 1 ? box[a + 3] >= node.splitPosition : node.splitPosition >= box[a];
          if (!reaches) continue;
          lists[k]->links.Append(l);
          ++added[k];
        }
      }
    }
    FindPairsInNode(context, side == 0 ? node.child0 : node.child1, depth + 1, splitDepth, added[0], added[1]);
    // Cutting off the end removes exactly the proxies appended above, because the call has put
    // both lists back in their former order. Without that, older ancestors would be lost for the
    // second child.
    context.nonMovable.links.count -= added[0];
    context.movable.links.count -= added[1];
  }
}

}  // namespace motion
