// Father links, children and the lazy propagation of global transforms: a
// moved father only marks its subtree stale; a stale object recomputes its
// global transform from its father when something reads it.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "world/eventtrackcontrol.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"
#include "world/modifier.h"
#include "world/objecthost.h"

using mth::Matrix44;
using mth::Vector3;

namespace {
constexpr float kOrthoTolerance = 0.00001f;
}

// --- Transform slots --------------------------------------------------------

uint32_t Gao::TransformSlotCount() const {
  // Slot 0 is the global transform; the initial and previous ones follow in that order when their
  // flags are set. With kCtrlKeepOld alone there are 2 slots and the previous transform sits at
  // index 1, with both flags 3 slots and it sits at index 2.
  return 1 + ((mu32_ControlFlags & kCtrlKeepInit) ? 1 : 0) + ((mu32_ControlFlags & kCtrlKeepOld) ? 1 : 0);
}

// Without kCtrlKeepInit this is slot 0 itself, so a write through it changes the global transform.
// OldSlot falls back the same way.
Transform* Gao::InitSlot() const { return (mu32_ControlFlags & kCtrlKeepInit) ? mp_Transforms + 1 : mp_Transforms; }

Transform* Gao::OldSlot() const {
  if (!(mu32_ControlFlags & kCtrlKeepOld)) return mp_Transforms;
  return mp_Transforms + ((mu32_ControlFlags & kCtrlKeepInit) ? 2 : 1);
}

void Gao::FreeTransforms() {
  if (mp_Transforms == nullptr) return;
  ::operator delete[](mp_Transforms, std::align_val_t(16));
  mp_Transforms = nullptr;
}

// Rebuilds the slot block with the same transform in each slot. The count comes from the control
// flags, so a caller changes those first and afterwards restores any slot that should differ.
void Gao::AllocateTransforms(const Transform* source) {
  BumpRayStamp();
  mu32_InitEqualFlags = 0;
  // Copied before the old block is freed, since source may point into that block.
  const Transform fill = source != nullptr ? *source : Transform();
  FreeTransforms();
  const uint32_t count = TransformSlotCount();
  void* memory = ::operator new[](sizeof(Transform) * count, std::align_val_t(16), std::nothrow);
  if (memory == nullptr) std::abort();  // no transform, no object: nothing can go on
  mp_Transforms = static_cast<Transform*>(memory);
  for (uint32_t i = 0; i < count; ++i) new (mp_Transforms + i) Transform(fill);
}

const Transform& Gao::GetInitMatrix() const { return *InitSlot(); }
const Transform& Gao::GetOldMatrix() const { return *OldSlot(); }

// The lazy read: a stale object is brought up to date first. The reference points into the slot
// block, so it dies when SetKeepInitMatrix or SetKeepOldMatrix reallocates it.
const Transform& Gao::GetGlobalMatrix() {
  if (mu32_StateFlags & kStateStale) UpdateGlobalMatrix(true, false);
  return mp_Transforms[0];
}

// --- Hierarchy --------------------------------------------------------------

Gao* Gao::GetEffectiveFather() const {
  // The father that drives this object's transform. A detached link keeps its father pointer but
  // counts as fatherless here, unless the host asks for the hierarchy to hold at all times.
  if (mp_Link == nullptr || mp_Link->mp_Father == nullptr) return nullptr;
  if ((mp_Link->mu32_Flags & GaoHierarchyLink::kDetached) && !(sp_Host != nullptr && sp_Host->IsHierarchyAlways()))
    return nullptr;
  return mp_Link->mp_Father;
}

bool Gao::IsSelfOrAncestor(const Gao* candidate) const {
  // Walks this object's fathers; links already refuse cycles, so the walk
  // ends, and the step bound keeps it finite whatever happens.
  const Gao* o = this;
  for (uint32_t steps = 0; o != nullptr && steps < (1u << 24); ++steps, o = o->GetFather())
    if (o == candidate) return true;
  return false;
}

// Walks up from the proposed father looking for the object. If C is under B and B under A, putting
// A under C finds A and is refused; so is making an object its own father. A null father closes
// nothing.
static bool ClosesCycle(const Gao* object, const Gao* father) {
  return father != nullptr && father->IsSelfOrAncestor(object);
}

// Gives the object a link with its current and initial father and derives the local and initial
// transforms from its global one. It returns false on a cycle, which leaves any old link in place,
// or when memory runs out, by which time the old link is gone.
bool Gao::CreateHierarchyLink(Gao* initFather, Gao* father) {
  if (ClosesCycle(this, father) || ClosesCycle(this, initFather)) return false;
  if (mp_Link != nullptr) RemoveHierarchyLink(false, true);
  GaoHierarchyLink* link = new (std::nothrow) GaoHierarchyLink;
  Transform* local = new (std::nothrow) Transform;
  if (link == nullptr || local == nullptr) {
    delete link;
    delete local;
    return false;
  }
  link->mp_Local = local;
  link->mp_InitFather = initFather;
  link->mp_Father = father;
  // Set before the computation below, which finds the father and the local transform through
  // mp_Link.
  mp_Link = link;
  ComputeLocalFromGlobal();
  // The initial transform is stored relative to its father. Without a slot of its own it would be
  // written over the global transform in slot 0.
  if (!(mu32_ControlFlags & kCtrlKeepInit)) SetKeepInitMatrix(true);
  RefreshStaleGlobal();
  SetInitMatrixFromGlobal(mp_Transforms[0]);
  if (father != nullptr) father->AddChild(this);
  return true;
}

// Changes the father while the object stays where it is in the world: at x = 5 under a father at x
// = 3, both unrotated and unscaled, the local x becomes 2. It needs an existing link.
bool Gao::SetFather(Gao* father) {
  if (mp_Link == nullptr || ClosesCycle(this, father)) return false;
  if (father != nullptr) father->RefreshStaleGlobal();
  // Must happen while the old father is still linked: a stale global transform is computed from
  // that father, and without one the stale flag is merely cleared.
  RefreshStaleGlobal();
  if (mp_Link->mp_Father != nullptr) mp_Link->mp_Father->RemoveChild(this);
  mp_Link->mp_Father = father;
  if (father != nullptr) father->AddChild(this);
  ComputeLocalFromGlobal();
  return true;
}

void Gao::ResetFatherToInit() {
  if (mp_Link == nullptr || mp_Link->mp_Father == mp_Link->mp_InitFather) return;
  if (mp_Link->mp_Father != nullptr) mp_Link->mp_Father->RemoveChild(this);
  if (mp_Link->mp_InitFather != nullptr) mp_Link->mp_InitFather->AddChild(this);
  // Done before the local transform is recomputed, as that step does nothing while a detached link
  // hides the father.
  if (!(mp_Link->mu32_Flags & GaoHierarchyLink::kKeepDetachedOnReset))
    mp_Link->mu32_Flags &= ~GaoHierarchyLink::kDetached;
  // Assigned after RemoveChild, which sets mp_Father to null.
  mp_Link->mp_Father = mp_Link->mp_InitFather;
  ComputeLocalFromGlobal();
}

// With bakeInit the initial transform is turned from father-relative into global: x = 2 under an
// initial father at x = 3 becomes 5. Pass unlink as false when the father is already taking its
// child list apart, as ReleaseChildren does.
void Gao::RemoveHierarchyLink(bool bakeInit, bool unlink) {
  if (mp_Link == nullptr) return;
  if (bakeInit && mp_Link->mp_InitFather != nullptr) {
    Transform baked;
    baked.SetProduct(*InitSlot(), mp_Link->mp_InitFather->GetGlobalMatrix());
    baked.Orthonormalize(kOrthoTolerance);
    *InitSlot() = baked;
    mu32_InitEqualFlags &= ~kEqInitChanged;
  }
  if (unlink && mp_Link->mp_Father != nullptr) {
    Gao* father = mp_Link->mp_Father;
    father->RemoveChild(this);
  }
  delete mp_Link->mp_Local;
  delete mp_Link;
  mp_Link = nullptr;
}

bool Gao::ResolveInitFather(Gao* initFather) {
  if (mp_Link == nullptr || mp_Link->m_InitFatherKey == big::InvalidKey) return true;
  // Clearing the key makes this a one-time step; a later call returns true and changes nothing.
  mp_Link->m_InitFatherKey = big::InvalidKey;
  if (ClosesCycle(this, initFather)) {
    // A file whose fathers loop back to the object would make every
    // transform read recurse without end: the object keeps no father.
    mp_Link->mp_InitFather = nullptr;
    return false;
  }
  // Initial and current father both become the resolved object. The stored local and global
  // transforms are not recomputed here.
  mp_Link->mp_InitFather = initFather;
  if (mp_Link->mp_Father != nullptr) mp_Link->mp_Father->RemoveChild(this);
  mp_Link->mp_Father = initFather;
  if (initFather != nullptr) initFather->AddChild(this);
  return true;
}

// Swaps the initial and the current father independently, since either may be old. The local
// transform is kept, so the object then follows the replacement with the same offset.
void Gao::ReplaceFatherRef(Gao* old, Gao* replacement) {
  if (mp_Link == nullptr || old == nullptr || ClosesCycle(this, replacement)) return;
  if (mp_Link->mp_InitFather == old) mp_Link->mp_InitFather = replacement;
  if (mp_Link->mp_Father == old) {
    old->RemoveChild(this);
    mp_Link->mp_Father = replacement;
    if (replacement != nullptr) replacement->AddChild(this);
  }
}

// The modifiers are told even when ReplaceFatherRef refuses the swap because it would close a
// cycle.
void Gao::ReplaceObjectRef(Gao* old, Gao* replacement) {
  ReplaceFatherRef(old, replacement);
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (mpp_Modifiers[i] != nullptr) mpp_Modifiers[i]->ReplaceObject(old, replacement);
}

// Adds to the list alone; the caller sets the child's mp_Father. A child already listed is not
// added twice.
void Gao::AddChild(Gao* child) {
  if (child == nullptr) return;
  if (mp_Children == nullptr) {
    mp_Children = new (std::nothrow) GaoChildList;
    if (mp_Children == nullptr) return;
  }
  GaoChildList& list = *mp_Children;
  for (uint32_t i = 0; i < list.mu32_Count; ++i)
    if (list.mpp_Items[i] == child) return;
  // Room is not stored but follows from the count: at 0 the array is sized for 4 entries, at 4 for
  // 8.
  if (list.mu32_Count % 4 == 0) {
    void* grown = std::realloc(list.mpp_Items, (list.mu32_Count + 4) * sizeof(Gao*));
    if (grown == nullptr) return;
    list.mpp_Items = static_cast<Gao**>(grown);
  }
  list.mpp_Items[list.mu32_Count++] = child;
}

void Gao::RemoveChild(Gao* child) {
  if (mp_Children == nullptr || child == nullptr) return;
  GaoChildList& list = *mp_Children;
  for (uint32_t i = 0; i < list.mu32_Count; ++i) {
    if (list.mpp_Items[i] != child) continue;
    // Callers that relink the child must therefore assign its new father after this call.
    if (child->mp_Link != nullptr && child->mp_Link->mp_Father == this) child->mp_Link->mp_Father = nullptr;
    std::memmove(list.mpp_Items + i, list.mpp_Items + i + 1, (list.mu32_Count - i - 1) * sizeof(Gao*));
    // The list goes away with its last child.
    if (--list.mu32_Count == 0) {
      std::free(list.mpp_Items);
      delete mp_Children;
      mp_Children = nullptr;
    }
    return;
  }
}

void Gao::ReleaseChildren(bool detachAll) {
  if (mp_Children == nullptr) return;
  GaoChildList* list = mp_Children;
  // Taken off the object before the walk, so nothing called from the loop can reach or change the
  // list being read.
  mp_Children = nullptr;
  for (uint32_t i = 0; i < list->mu32_Count; ++i) {
    Gao* child = list->mpp_Items[i];
    GaoHierarchyLink* link = child->mp_Link;
    if (link == nullptr) continue;
    // A child whose current and initial father are both this object loses its whole link, with its
    // initial transform baked. Other children keep the link and just drop the pointers to this
    // object. With detachAll, as in the destructor, no child is baked.
    if (!detachAll && link->mp_Father == link->mp_InitFather && link->mp_InitFather == this) {
      child->RemoveHierarchyLink(true, false);
      continue;
    }
    if (link->mp_Father == this) link->mp_Father = nullptr;
    if (link->mp_InitFather == this) link->mp_InitFather = nullptr;  // never leave a dangling father
  }
  std::free(list->mpp_Items);
  delete list;
}

// --- Propagation ------------------------------------------------------------

void Gao::RefreshStaleGlobal() {
  if (mu32_StateFlags & kStateStale) UpdateGlobalMatrix(true, false);
}

// Does nothing for a current object. A stale one without an effective father has nothing to
// compute from, so its global transform stands and the flag is cleared.
void Gao::UpdateGlobalMatrix(bool recompute, bool selfOnly) {
  if (!(mu32_StateFlags & kStateStale)) return;
  Gao* father = GetEffectiveFather();
  if (father == nullptr) {
    mu32_StateFlags &= ~kStateStale;
    return;
  }
  // The father comes first, so a chain resolves from the top: reading C under B under A settles A,
  // then B, then C.
  father->UpdateGlobalMatrix(true, false);
  mu32_StateFlags &= ~kStateStale;
  if (recompute || !selfOnly) ComputeGlobalFromLocal();
}

void Gao::ComputeGlobalFromLocal() {
  mu32_InitEqualFlags &= ~kEqGlobalAll;
  Gao* father = GetEffectiveFather();
  if (father == nullptr) return;
  father->RefreshStaleGlobal();
  mu32_StateFlags &= ~kStateStale;
  // Local times father: local x = 2 under an unrotated, unscaled father at x = 3 gives global x =
  // 5.
  mp_Transforms[0].SetProduct(*mp_Link->mp_Local, father->mp_Transforms[0]);
  MarkMoved(true);
}

void Gao::ComputeLocalFromGlobal() {
  mu32_InitEqualFlags &= ~kEqLocalAll;
  Gao* father = GetEffectiveFather();
  if (father == nullptr) return;
  father->RefreshStaleGlobal();
  // The global transform is taken as the truth here, so it must be current before the call.
  // Clearing the flag stops a later read from rebuilding it out of the old local transform.
  mu32_StateFlags &= ~kStateStale;
  Transform inverse;
  inverse.SetInverse(father->mp_Transforms[0]);
  mp_Link->mp_Local->SetProduct(mp_Transforms[0], inverse);
}

// Pass true when the object's own state is already settled and just its descendants must go stale;
// false marks the object as well. No transform is computed here.
void Gao::MarkMoved(bool self) {
  BumpRayStamp();
  if (!self) {
    // Ends the walk early: the subtree of a stale object is taken to be marked already, which
    // keeps repeated moves cheap.
    if (mu32_StateFlags & kStateStale) return;
    MovedBookkeeping(kMovedTransform);
    mu32_StateFlags |= kStateStale;
  }
  if (mp_Children == nullptr) return;
  const bool always = sp_Host != nullptr && sp_Host->IsHierarchyAlways();
  for (uint32_t i = 0; i < mp_Children->mu32_Count; ++i) {
    Gao* child = mp_Children->mpp_Items[i];
    // Queued even for a detached child, although such a child is not marked stale unless the host
    // keeps the hierarchy at all times.
    child->QueueHierarchyIfPhysics();
    if (child->mp_Link != nullptr && (!(child->mp_Link->mu32_Flags & GaoHierarchyLink::kDetached) || always))
      child->MarkMoved(false);
  }
}

void Gao::MovedBookkeeping(uint32_t bits) {
  BumpRayStamp();
  if ((mu32_MovedFlags & bits) == bits) return;
  // Queued just on the step from no bits to some, so several moves give one entry. The object is
  // not queued again until its moved flags are back at zero.
  if (mu32_MovedFlags == 0 && sp_Host != nullptr) sp_Host->QueueTransformUpdate(this);
  mu32_MovedFlags |= bits;
}

void Gao::QueueHierarchyIfPhysics() {
  // The state bit keeps an object from being queued twice; objects without kCtrlPhysicsMoves are
  // not queued at all.
  if (!(mu32_ControlFlags & kCtrlPhysicsMoves) || (mu32_StateFlags & kStateInHierarchyList)) return;
  if (sp_Host != nullptr) sp_Host->QueueHierarchyUpdate(this);
  mu32_StateFlags |= kStateInHierarchyList;
}

// --- Global setters -----------------------------------------------------------

void Gao::PrepareGlobalSet(bool propagate, bool partial) {
  // Shared first step of the global setters. SetGlobalMatrix passes partial as false because it
  // overwrites slot 0 whole; the rotation, scale and position setters keep the other parts.
  if (!(mu32_StateFlags & kStateStale)) return;
  mu32_StateFlags &= ~kStateStale;
  Gao* father = propagate ? GetEffectiveFather() : nullptr;
  if (father == nullptr) return;
  father->UpdateGlobalMatrix(false, true);
  if (partial) {
    // The parts not being set must be current before one part changes.
    father->RefreshStaleGlobal();
    mp_Transforms[0].SetProduct(*mp_Link->mp_Local, father->mp_Transforms[0]);
  }
}

void Gao::FinishGlobalSet(bool recomputeLocal, bool propagate) {
  if (propagate) MarkMoved(true);
  // Without this the local transform would still describe the old place, and the father's next
  // move would pull the object back there.
  if (recomputeLocal) ComputeLocalFromGlobal();
  QueueHierarchyIfPhysics();
}

void Gao::SetGlobalMatrix(const Transform& t, bool recomputeLocal, bool propagate) {
  // Copied first because t may refer to a slot that the steps below rewrite, such as a reference
  // from GetGlobalMatrix.
  const Transform copy = t;
  PrepareGlobalSet(propagate, false);
  mu32_InitEqualFlags &= ~kEqGlobalAll;
  mp_Transforms[0] = copy;
  MovedBookkeeping(kMovedTransform);
  FinishGlobalSet(recomputeLocal, propagate);
}

void Gao::SetGlobalRotation(const Matrix44& r, bool recomputeLocal, bool propagate) {
  const Matrix44 copy = r;
  PrepareGlobalSet(propagate, true);
  // The flags hold one hex digit per part: rotation lowest, then position, then scale. In its
  // digit a global setter clears A and a local setter 5, so SetGlobalPos clears 0xA0 and
  // SetLocalPos 0x50.
  mu32_InitEqualFlags &= ~0xAu;
  mp_Transforms[0].SetRotationKeepScale(copy);
  MovedBookkeeping(kMovedTransform);
  FinishGlobalSet(recomputeLocal, propagate);
}

void Gao::SetGlobalScale(const Matrix44& s, bool recomputeLocal, bool propagate) {
  const Matrix44 copy = s;
  PrepareGlobalSet(propagate, true);
  mu32_InitEqualFlags &= ~0xA00u;
  mp_Transforms[0].ApplyScaleMatrix(copy);
  MovedBookkeeping(kMovedScale);
  FinishGlobalSet(recomputeLocal, propagate);
}

void Gao::SetGlobalPos(const Vector3& p, bool recomputeLocal, bool propagate) {
  const Vector3 copy = p;
  PrepareGlobalSet(propagate, true);
  mu32_InitEqualFlags &= ~0xA0u;
  mp_Transforms[0].m_Translation = copy;
  MovedBookkeeping(kMovedTransform);
  FinishGlobalSet(recomputeLocal, propagate);
}

// --- Local setters ------------------------------------------------------------

void Gao::SetLocalMatrix(const Transform& t) {
  // The local transform lives in the link, so without one the local setters do nothing. They store
  // the new value and mark the object and its descendants stale; the global transform is worked
  // out at the next read.
  if (mp_Link == nullptr) return;
  *mp_Link->mp_Local = t;
  mu32_InitEqualFlags &= ~kEqLocalAll;
  MovedBookkeeping(kMovedTransform);
  mu32_StateFlags |= kStateStale;
  MarkMoved(true);
  QueueHierarchyIfPhysics();
}

void Gao::SetLocalRotation(const Matrix44& r) {
  if (mp_Link == nullptr) return;
  mp_Link->mp_Local->SetRotationKeepScale(r);
  mu32_InitEqualFlags &= ~0x5u;
  MovedBookkeeping(kMovedTransform);
  mu32_StateFlags |= kStateStale;
  MarkMoved(true);
}

void Gao::SetLocalScale(const Matrix44& s) {
  if (mp_Link == nullptr) return;
  mp_Link->mp_Local->ApplyScaleMatrix(s);
  mu32_InitEqualFlags &= ~0x500u;
  MovedBookkeeping(kMovedScale);
  mu32_StateFlags |= kStateStale;
  MarkMoved(true);
}

// Bit 0x400 records that the local scale is already cleared and makes a repeated call return at
// once. SetLocalScale drops it again with 0x500, which is 0x100 and 0x400 together.
void Gao::ClearLocalScale() {
  if (mp_Link == nullptr || (mu32_InitEqualFlags & 0x400)) return;
  mu32_InitEqualFlags = (mu32_InitEqualFlags & ~0x100u) | 0x400u;
  mp_Link->mp_Local->ClearScale();
  MovedBookkeeping(kMovedScale);
  mu32_StateFlags |= kStateStale;
  MarkMoved(true);
}

void Gao::SetLocalPos(const Vector3& p) {
  if (mp_Link == nullptr) return;
  mp_Link->mp_Local->m_Translation = p;
  mu32_InitEqualFlags &= ~0x50u;
  MovedBookkeeping(kMovedTransform);
  mu32_StateFlags |= kStateStale;
  MarkMoved(true);
}

// --- Initial and previous transforms --------------------------------------------

void Gao::SetKeepInitMatrix(bool on) {
  // Global and previous transforms are saved before the flag changes, because the flag decides
  // where the previous slot lies. After the reallocation each slot holds the global transform, so
  // the initial one starts out equal to it and the previous one is put back.
  const Transform global = mp_Transforms[0];
  const Transform old = *OldSlot();
  mu32_ControlFlags = on ? (mu32_ControlFlags | kCtrlKeepInit) : (mu32_ControlFlags & ~kCtrlKeepInit);
  AllocateTransforms(&global);
  *OldSlot() = old;
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (mpp_Modifiers[i] != nullptr) mpp_Modifiers[i]->OnTransformModeChanged();
}

// Mirrors SetKeepInitMatrix: the previous transform starts as the current global one and the
// initial one is restored. The global transform is also set again, which marks the object as
// moved.
void Gao::SetKeepOldMatrix(bool on) {
  const Transform global = mp_Transforms[0];
  const Transform init = *InitSlot();
  mu32_ControlFlags = on ? (mu32_ControlFlags | kCtrlKeepOld) : (mu32_ControlFlags & ~kCtrlKeepOld);
  AllocateTransforms(&global);
  SetGlobalMatrix(global, true, true);
  if (mu32_ControlFlags & kCtrlKeepInit) *InitSlot() = init;
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (mpp_Modifiers[i] != nullptr) mpp_Modifiers[i]->OnTransformModeChanged();
}

void Gao::SetInitMatrix(const Transform& t) {
  Transform copy = t;
  copy.Orthonormalize(kOrthoTolerance);
  *InitSlot() = copy;
  mu32_InitEqualFlags &= ~kEqInitChanged;
}

// Takes a global transform and stores it relative to the initial father: x = 7 with that father at
// x = 3, unrotated and unscaled, is stored as 4. Without an initial father it is stored as given.
void Gao::SetInitMatrixFromGlobal(const Transform& t) {
  Gao* initFather = GetInitFather();
  if (initFather == nullptr) {
    SetInitMatrix(t);
    return;
  }
  Transform inverse, relative;
  inverse.SetInverse(initFather->GetGlobalMatrix());
  relative.SetProduct(t, inverse);
  SetInitMatrix(relative);
}

void Gao::SetOldMatrix(const Transform& t) { *OldSlot() = t; }

// Combines the initial transforms up the chain of initial fathers, ending at an object that has
// none or keeps no initial slot. Use the returned reference, not scratch, which is filled just
// when a product was needed; scratch must outlive that reference.
const Transform& Gao::GetInitMatrixGlobal(Transform& scratch) const {
  if (!(mu32_ControlFlags & kCtrlKeepInit)) return mp_Transforms[0];
  Gao* initFather = GetInitFather();
  if (initFather == nullptr) return *InitSlot();
  Transform fatherInit;
  const Transform& f = initFather->GetInitMatrixGlobal(fatherInit);
  scratch.SetProduct(*InitSlot(), f);
  return scratch;
}

void Gao::RestoreInitMatrix() {
  // The three bits say that rotation, position and scale already match the initial transform, so
  // there is nothing to restore.
  if ((mu32_InitEqualFlags & 0x111) == 0x111) return;
  MovedBookkeeping(kMovedTransform);
  // Copied because the initial slot may be slot 0, which the setter below overwrites.
  const Transform init = *InitSlot();
  if (GetInitFather() != nullptr) {
    SetLocalMatrix(init);
  } else {
    SetGlobalMatrix(init, false, true);
    mu32_InitEqualFlags |= 0x222;
  }
  if (mu32_ControlFlags & kCtrlKeepOld) *OldSlot() = mp_Transforms[0];
  // Set last, because the setters above clear the bits of the parts they write.
  mu32_InitEqualFlags |= 0x111;
}

// Resets the modifiers, adds the transform slots their kinds ask for in the registry and puts the
// object back to its initial transform. No offset is applied here, and slots are added but not
// taken away.
void Gao::ApplyWorldOffset() {
  bool keepInit = false, keepOld = false;
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i) {
    Modifier* m = mpp_Modifiers[i];
    if (m == nullptr) continue;
    m->Reset();
    const uint32_t flags = ModifierKindRegistry::FindOrBase(m->mu32_Kind)->mu32_Flags;
    keepInit = keepInit || (flags & ModifierKindRegistry::kFlagKeepInit) != 0;
    keepOld = keepOld || (flags & ModifierKindRegistry::kFlagKeepOld) != 0;
  }
  if (!HasTransforms()) return;
  if (keepInit && !(mu32_ControlFlags & kCtrlKeepInit)) SetKeepInitMatrix(true);
  if (keepOld && !(mu32_ControlFlags & kCtrlKeepOld)) SetKeepOldMatrix(true);
  // Zeroed so that RestoreInitMatrix cannot return early, and again afterwards so that the next
  // restore also runs in full.
  mu32_InitEqualFlags = 0;
  RestoreInitMatrix();
  mu32_InitEqualFlags = 0;
}

// --- Orientation helpers ------------------------------------------------------

void Gao::SetRotationXZ(const Vector3& a, const Vector3& b) {
  // Replaces the rotation alone; scale and position of the global transform stay. The two methods
  // below do the same from other axis pairs.
  Matrix44 r;
  Matrix44::FromXZ(r, a, b);
  SetGlobalRotation(r, true, true);
}

void Gao::SetRotationYZ(const Vector3& a, const Vector3& b) {
  Matrix44 r;
  Matrix44::FromYZ(r, a, b);
  SetGlobalRotation(r, true, true);
}

void Gao::SetRotationZY(const Vector3& a, const Vector3& b) {
  Matrix44 r;
  Matrix44::FromZY(r, a, b);
  SetGlobalRotation(r, true, true);
}

void Gao::SetMatrix(const Matrix44& m) {
  Transform t;
  t.SetFromMatrix(m);
  SetGlobalMatrix(t, true, true);
}

void Gao::Rotate(const Vector3& axis, float angle) {
  Matrix44 r, rotated;
  // Inside an event-track advance a rotation turns by the applied key's
  // progress.
  Matrix44::FromAxisAngle(r, axis, angle * world::EventTrackControl::GetRotationScale());
  // SetGlobalRotation recomputes the whole local transform from the global one, so the local
  // position is saved here and written back at the end to stay exactly as it was.
  const Vector3 localPos = mp_Link != nullptr ? mp_Link->mp_Local->m_Translation : Vector3();
  rotated.MultiplyAffine(r, GetRotation());
  SetGlobalRotation(rotated, true, true);
  if (GetFather() != nullptr) SetLocalPos(localPos);
}

void Gao::GlobalToLocalVector(Vector3& out, const Vector3& v) {
  const Matrix44& m = GetGlobalMatrix().m_ScaledMatrix;
  out = {m.GetRow3(0).Dot(v), m.GetRow3(1).Dot(v), m.GetRow3(2).Dot(v)};
}

// The dot products with the rows multiply by the transposed rotation, which is its inverse when
// the rows are orthonormal. Scale plays no part, so the length is kept and LocalToGlobalDirection
// is undone.
void Gao::GlobalToLocalDirection(Vector3& out, const Vector3& v) {
  const Matrix44& m = GetGlobalMatrix().m_RotationMatrix;
  out = {m.GetRow3(0).Dot(v), m.GetRow3(1).Dot(v), m.GetRow3(2).Dot(v)};
}

// Uses the scaled matrix: at uniform scale 2 a vector of length 1 comes out with length 2. Use
// LocalToGlobalDirection where the length must stay.
void Gao::LocalToGlobalVector(Vector3& out, const Vector3& v) { out = GetGlobalMatrix().m_ScaledMatrix.TransformVector(v); }

void Gao::LocalToGlobalDirection(Vector3& out, const Vector3& v) {
  out = GetGlobalMatrix().m_RotationMatrix.TransformVector(v);
}
