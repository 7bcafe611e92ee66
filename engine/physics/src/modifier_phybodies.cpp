// The physics modifier's body list: a body's position is its identity for
// parents, children, both sides of joint links and the tracked bodies, so
// sorting and removing keep every stored position pointing at the body it
// named.
#include <vector>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/jointlink.h"
#include "enginephysics/modifier_phy.h"
#include "kernel/anim/skeleton.h"

namespace physics {

namespace {

constexpr int32_t kFollowsBone = 1;

// Removes the first match by moving the last child into its place, so the order of the remaining
// children changes. A child that is not listed leaves the array as it was.
void DropChild(DynamicArray<uint32_t>& children, uint32_t child) {
  for (uint32_t i = 0; i < children.GetCount(); ++i)
    if (children[i] == child) {
      children.RemoveSwapLast(children.begin() + i);
      return;
    }
}

}  // namespace

void Modifier_PHY::AddBody(BodyDescriptor* descriptor) {
  if (!descriptor) return;
  m_Descriptors.PushBack(descriptor);
  SortBodies();
}

// The key is the parent rank of the bone the body follows, read from the skeleton's parent table.
// A body that follows no bone, or whose channel gives no usable rank, gets -2, which sorts ahead
// of -1 and of any real rank.
int32_t Modifier_PHY::SortKey(const BodyDescriptor& body, const Skeleton* skeleton) {
  if (body.mi32_FollowMode != kFollowsBone || !skeleton || !skeleton->m_pDef) return -2;
  const int32_t rank = skeleton->m_pDef->GetRankByChannel(static_cast<uint32_t>(body.mi32_BoneChannel));
  if (rank < 0 || static_cast<uint32_t>(rank) >= skeleton->m_BoneCount || !skeleton->m_pParents) return -2;
  return skeleton->m_pParents[rank];
}

void Modifier_PHY::RefreshSkeleton() { mp_SkeletonModifier = world::FindSkeletonPose(GetOwnerGao()); }

// Reorders the bodies by SortKey and then rewrites the stored positions to match. Without a
// skeleton there are no keys to sort by, so the list stays as it is and nothing is rebuilt.
void Modifier_PHY::SortBodies() {
  const uint32_t n = m_Descriptors.GetCount();
  const Skeleton* skeleton = n != 0 ? GetSkeleton() : nullptr;
  if (!skeleton) return;
  std::vector<uint32_t> order(n);
  std::vector<int32_t> key(n);
  for (uint32_t i = 0; i < n; ++i) {
    order[i] = i;
    key[i] = SortKey(*m_Descriptors[i], skeleton);
  }
  // A stable bubble sort: equal keys keep their order.
  for (bool swapped = n > 1; swapped;) {
    swapped = false;
    for (uint32_t j = 0; j + 1 < n; ++j) {
      if (key[j] <= key[j + 1]) continue;
      std::swap(m_Descriptors[j], m_Descriptors[j + 1]);
      std::swap(order[j], order[j + 1]);
      std::swap(key[j], key[j + 1]);
      swapped = true;
    }
  }
  // order maps new position to old, and newIndex is its inverse. Keys {3, -2, 0} sort to {-2, 0,
  // 3} with order {1, 2, 0}, so newIndex is {2, 0, 1} and a parent index of 0 becomes 2.
  std::vector<uint32_t> newIndex(n);
  for (uint32_t l = 0; l < n; ++l) newIndex[order[l]] = l;
  // Values outside the list pass through unchanged, which keeps -1 as the mark for no parent or no
  // part.
  const auto renumber = [&](int32_t index) {
    return index >= 0 && static_cast<uint32_t>(index) < n ? static_cast<int32_t>(newIndex[index]) : index;
  };
  for (BodyDescriptor* d : m_Descriptors) {
    d->mi32_ParentIndex = renumber(d->mi32_ParentIndex);
    for (uint32_t& c : d->m_Children) c = static_cast<uint32_t>(renumber(static_cast<int32_t>(c)));
  }
  for (JointLink* link : m_JointsA) {
    const int32_t to = renumber(link->mi32_BasePart);
    if (to != link->mi32_BasePart) link->SetBase(this, to, true);
  }
  for (uint32_t i = m_JointsB.GetCount(); i-- > 0;) {
    JointLink* link = m_JointsB[i];
    const int32_t to = renumber(link->mi32_AttachedPart);
    if (to != link->mi32_AttachedPart) link->SetAttached(this, to, true);
  }
  // The tracked bodies name positions too.
  for (uint32_t& t : m_TrackedBodies) t = static_cast<uint32_t>(renumber(static_cast<int32_t>(t)));
  // Comes last so that the rebuild sees the final order and indices. It also runs when no body
  // moved: SetBodyParent relies on this sort for its rebuild, and a new parent does not alter any
  // key.
  if (mp_PhysicsObject) CreatePhysicsObject(false);
}

// Changes both sides of the relation, the old and new parents' child lists and the body's own
// index, before sorting, because the sort renumbers both. Afterwards the body may sit at another
// position, so callers holding an index must look it up again.
void Modifier_PHY::SetBodyParent(uint32_t index, int32_t parent) {
  BodyDescriptor* body = GetDescriptor(index);
  if (!body || body->mi32_ParentIndex == parent) return;
  if (BodyDescriptor* old = body->mi32_ParentIndex >= 0 ? GetDescriptor(static_cast<uint32_t>(body->mi32_ParentIndex))
                                                        : nullptr)
    DropChild(old->m_Children, index);
  body->mi32_ParentIndex = parent;
  if (BodyDescriptor* now = parent >= 0 ? GetDescriptor(static_cast<uint32_t>(parent)) : nullptr)
    now->m_Children.PushBack(index);
  SortBodies();
}

// Joints based on the body are deleted, while joints merely attached to it are detached and live
// on. Children pass to the body's own parent: removing B from the chain A, B, C leaves C under A.
void Modifier_PHY::RemoveBody(uint32_t index) {
  if (index >= m_Descriptors.GetCount()) return;
  BodyDescriptor* body = m_Descriptors[index];
  const int32_t self = static_cast<int32_t>(index);
  // Counts down and checks the bound again each time, since the call may shorten the list being
  // walked.
  for (uint32_t i = m_JointsA.GetCount(); i-- > 0;)
    if (i < m_JointsA.GetCount() && m_JointsA[i]->mi32_BasePart == self) DeleteJoint(i);
  for (uint32_t i = m_JointsB.GetCount(); i-- > 0;)
    if (i < m_JointsB.GetCount() && m_JointsB[i]->mi32_AttachedPart == self) m_JointsB[i]->SetAttached(nullptr, -1, true);
  const int32_t parent = body->mi32_ParentIndex;
  while (!body->m_Children.IsEmpty()) {
    const uint32_t child = body->m_Children[0];
    BodyDescriptor* c = GetDescriptor(child);
    // A stale or repeated entry has to be dropped here. SetBodyParent returns early when the child
    // already has the wanted parent, so the entry would stay at the front and the loop would not
    // end.
    if (!c || c->mi32_ParentIndex != self) {
      body->m_Children.RemoveSwapLast(body->m_Children.begin());
      continue;
    }
    SetBodyParent(child, parent);
    // A sort may have moved the body being removed.
    for (uint32_t i = 0; i < m_Descriptors.GetCount(); ++i)
      if (m_Descriptors[i] == body) index = i;
  }
  // Takes the body out of its parent's child list, as the renumbering below only lowers larger
  // indices and would leave an equal one in place.
  SetBodyParent(index, -1);
  for (uint32_t i = 0; i < m_Descriptors.GetCount(); ++i)
    if (m_Descriptors[i] == body) index = i;
  // With index 2, a stored 3 becomes 2 while 1 stays. The comparison is signed so that -1 stays
  // too.
  const auto lower = [index](int32_t& v) {
    if (v > static_cast<int32_t>(index)) --v;
  };
  // The fields are written directly because each link still names the same body; only its number
  // changes.
  for (JointLink* link : m_JointsA) lower(link->mi32_BasePart);
  for (JointLink* link : m_JointsB) lower(link->mi32_AttachedPart);
  for (BodyDescriptor* d : m_Descriptors) {
    lower(d->mi32_ParentIndex);
    for (uint32_t& c : d->m_Children)
      if (c > index) --c;
  }
  // Going backwards, an erase shifts only entries already handled. Removing body 2 from {1, 2, 3}
  // first lowers 3 to 2, then erases the old 2, giving {1, 2}.
  for (uint32_t i = m_TrackedBodies.GetCount(); i-- > 0;) {
    if (m_TrackedBodies[i] == index)
      m_TrackedBodies.EraseAt(m_TrackedBodies.begin() + i);
    else if (m_TrackedBodies[i] > index)
      --m_TrackedBodies[i];
  }
  delete body;
  // The erase must keep the order, since the lowering above counted on each later body moving down
  // by exactly one place.
  m_Descriptors.EraseAt(m_Descriptors.begin() + index);
}

}  // namespace physics

namespace physics {

// Returns false for a descriptor not in this list, a parent out of range or a parent that would
// close a loop. Unlike SetBodyParent it neither sorts nor rebuilds the physics object, so
// positions stay as they were.
bool Modifier_PHY::SetParent(BodyDescriptor* d, int32_t parent) {
  int32_t self = -1;
  for (uint32_t i = 0; i < m_Descriptors.GetCount(); ++i)
    if (m_Descriptors[i] == d) self = static_cast<int32_t>(i);
  if (self < 0) return false;
  if (parent == d->mi32_ParentIndex) return true;
  if (parent >= static_cast<int32_t>(m_Descriptors.GetCount()) || parent < -1) return false;
  // Walking up from the new parent must not meet the descriptor.
  uint32_t steps = 0;
  // In a chain where 2 hangs under 1 and 1 under 0, giving body 0 the parent 2 walks 2, 1, 0 and
  // is refused. The step limit ends the walk if the stored parents already form a loop that misses
  // this body.
  for (int32_t p = parent; p >= 0; p = m_Descriptors[static_cast<uint32_t>(p)]->mi32_ParentIndex)
    if (p == self || ++steps > m_Descriptors.GetCount()) return false;
  if (d->mi32_ParentIndex >= 0) {
    DynamicArray<uint32_t>& old = m_Descriptors[static_cast<uint32_t>(d->mi32_ParentIndex)]->m_Children;
    for (uint32_t i = 0; i < old.GetCount(); ++i)
      if (old[i] == static_cast<uint32_t>(self)) {
        old.EraseAt(old.begin() + i);
        break;
      }
  }
  if (parent >= 0) m_Descriptors[static_cast<uint32_t>(parent)]->m_Children.PushBack(static_cast<uint32_t>(self));
  d->mi32_ParentIndex = parent;
  return true;
}

}  // namespace physics
