/*
 * Writes an object's global placement back into the local matrix of the bone it stands for. The
 * search goes from the object's table link to the skeleton, to the table of the skeleton's owner,
 * to the channel listed there and from that to a bone rank; a gap anywhere ends it before anything
 * is written.
 */
#include "bonewriteback.h"

#include "script/modifier_skl.h"
#include "script/modifier_tbl.h"
#include "script/skeletondef.h"
#include "world/gao.h"

namespace anim {

bool WriteBoneOfObject(Gao* object, BonePart part) {
  const GaoTableLink* link = object ? object->GetTableLink() : nullptr;
  auto* skeleton = link ? Modifier::As<script::Modifier_SKL>(link->mp_BoneSource) : nullptr;
  Gao* owner = skeleton ? skeleton->GetOwnerGao() : nullptr;
  const auto* table =
      owner ? Modifier::As<script::Modifier_TBL>(owner->GetModifier(script::Modifier_TBL::kKind, 0)) : nullptr;
  const script::Modifier_TBL::Entry* entry = table ? table->FindEntryOf(object) : nullptr;
  if (!entry || !skeleton->GetDefinition()) return false;
  const int32_t rank = skeleton->GetDefinition()->GetRankByChannel(entry->mu32_Channel);
  if (rank < 0 || static_cast<uint32_t>(rank) >= skeleton->GetBoneCount()) return false;
  // The pose a job is still writing is the one the bone's other part keeps.
  skeleton->SyncPendingJob();
  const int32_t parent = skeleton->GetParents()[rank];
  mth::Matrix44 parentWorld;
  if (parent < 0 || !skeleton->GetBoneGlobalMatrix(static_cast<uint32_t>(parent), &parentWorld))
    owner->GetGlobalMatrix().GetMatrix(parentWorld);
  mth::Matrix44 toParent, world, placed;
  toParent.InvertAffine(parentWorld);
  object->GetGlobalMatrix().GetMatrix(world);
  // With row vectors, world times the inverse of the parent's world gives the placement in the
  // parent's space.
  placed.MultiplyAffine(world, toParent);
  mth::Matrix44 local = skeleton->GetLocals()[rank];
  if (part == BonePart::kTranslation) {
    local.SetRow3(3, placed.GetTranslation());
  } else {
    // The bone's old translation replaces the new one, so that only the rotation rows change.
    if (part == BonePart::kRotation) placed.SetRow3(3, local.GetTranslation());
    local = placed;
  }
  skeleton->SetBoneLocalMatrix(static_cast<uint32_t>(rank), local);
  return true;
}

}  // namespace anim
