// What the renderer knows of an object: its visible and shadow bits, the
// registration of its modifiers with the sectors that hold it, and the
// bounding volume its sector queries use. Also the object's binding to a
// table modifier, whose owner's states the object follows.
#include <new>

#include "kernel/bounds/boundingvolume.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace {

void GaoSectorsSetState(uint32_t& flags, uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

}  // namespace

void Gao::SetTableLink(Gao* owner, Modifier* boneSource, Modifier* table) {
  if (!mp_TableLink) mp_TableLink = new (std::nothrow) GaoTableLink();
  if (!mp_TableLink) return;
  *mp_TableLink = GaoTableLink{owner, boneSource, table};
  mu32_StateFlags |= kStateTableLinked;
}

void Gao::ClearTableLink() {
  delete mp_TableLink;
  mp_TableLink = nullptr;
  mu32_StateFlags &= ~kStateTableLinked;
}

void Gao::UpdateSectorRegistration(uint32_t passes) {
  if (!(mu32_StateFlags & kStateInWorldLists) && !(passes & kPassForce)) return;
  if (passes & kPassVisibility) RefreshVisibilityFlags();
  for (uint32_t i = 0; i < GetModifierCount(); ++i)
    if (Modifier* m = GetModifierAt(i)) m->Update(passes);
  if (passes & kPassBounds) RebuildBoundingVolume();
}

void Gao::RefreshVisibilityFlags() {
  bool visible = true;
  bool shadow = true;
  if (mp_GroupFather) {
    const Gao* owner = mp_GroupFather->GetOwnerGao();
    const bool groupRendered = (mp_GroupFather->mu32_Flags & Modifier::kRendered) != 0;
    visible = groupRendered && owner && (owner->mu32_StateFlags & kStateVisible);
    shadow = groupRendered && owner && (owner->mu32_StateFlags & kStateShadowed);
  }
  const WorldManager* manager = WorldManager::Get();
  const bool renderAll = manager && manager->IsRenderAll();
  if ((!(mu32_ControlFlags & kCtrlRenderWanted) && !renderAll) || (mu32_StateFlags & kStateCullSwitches))
    visible = shadow = false;
  bool cullResult = false;
  if (mu32_ControlFlags & kCtrlCulled) {
    cullResult = shadow;
    visible = shadow = false;
  }
  if ((mu32_StateFlags & kStateTableMember) && mp_TableLink) {
    const Gao* owner = mp_TableLink->mp_TableOwner;
    visible = visible && owner && (owner->mu32_StateFlags & kStateVisible);
    shadow = shadow && owner && (owner->mu32_StateFlags & kStateShadowed);
    const Modifier* bones = mp_TableLink->mp_BoneSource;
    if (bones && !(bones->mu32_Flags & Modifier::kRendered)) visible = shadow = false;
  }
  const World* world = static_cast<const World*>(mp_World);
  if (world && (world->mu32_Flags & World::kFlagNoVisibility)) {
    shadow = false;
    visible = false;
  }
  GaoSectorsSetState(mu32_StateFlags, kStateVisible, visible);
  GaoSectorsSetState(mu32_StateFlags, kStateShadowed, shadow);
  GaoSectorsSetState(mu32_StateFlags, kStateCullResult, cullResult);
}

void Gao::ReleaseBoundingVolume() {
  if (mp_BoundingVolume) mp_BoundingVolume->Release();
  mp_BoundingVolume = nullptr;
  mb_VolumeIsOwnBox = false;
}

void Gao::RebuildBoundingVolume() {
  ReleaseBoundingVolume();
  for (uint32_t i = 0; i < GetModifierCount(); ++i)
    if (Modifier* m = GetModifierAt(i)) MergeVolume(static_cast<BoundingVolume*>(m->GetVisualInstance()));
}

void Gao::MergeVolume(BoundingVolume* v) {
  if (!v) return;
  BoundingVolume* held = mp_BoundingVolume;
  if (!held) {
    v->AddRef();
    mp_BoundingVolume = v;
    mb_VolumeIsOwnBox = false;
    return;
  }
  if (held->GetKind() == BoundingVolume::kInfinite) return;
  if (v->GetKind() == BoundingVolume::kInfinite) {
    // An infinite volume wins only over a box this object built; a
    // modifier's own volume stays.
    if (!mb_VolumeIsOwnBox) return;
    ReleaseBoundingVolume();
    v->AddRef();
    mp_BoundingVolume = v;
    return;
  }
  BoxBounds added;
  v->GetBounds(added);
  if (mb_VolumeIsOwnBox) {
    held->MergeBounds(added);
    return;
  }
  // The merged box is kept in the object's frame (aligned with its axes),
  // so it follows the object as the modifiers' own volumes do.
  BoxBounds both;
  held->GetBounds(both);
  for (int k = 0; k < 3; ++k) {
    if (added.t_Min[k] < both.t_Min[k]) both.t_Min[k] = added.t_Min[k];
    if (added.t_Max[k] > both.t_Max[k]) both.t_Max[k] = added.t_Max[k];
  }
  ReleaseBoundingVolume();
  OOBox* box = BoundingVolume::New<OOBox>(both);
  if (!box) return;  // the pool is exhausted: the object goes without
  mp_BoundingVolume = box;
  mb_VolumeIsOwnBox = true;
}
