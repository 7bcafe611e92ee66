/*
 * Answers the sound library's questions about world objects: their flags, their matrix and the
 * matrices of their bones. Null objects are accepted throughout, giving zero flags, an identity
 * matrix or, for bones, false.
 */
#include "sound/worldobjects.h"

#include <cstring>

#include "kernel/anim/skeleton.h"
#include "world/gao.h"
#include "world/skeletonpose.h"

namespace sound {

com::ClassDescriptor g_WorldObjectsDescriptor = com::MakeDescriptor<WorldObjects>("sound::WorldObjects");

namespace {

void CopyMatrix(const mth::Matrix44& m, slib::ObjectMatrix* out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = m.m[r][c];
}

}  // namespace

uint32_t WorldObjects::GetFlags(const Gao* object) { return object ? object->mu32_StateFlags : 0; }

uint32_t WorldObjects::GetControlFlags(const Gao* object) {
  return object && (object->mu32_StateFlags & Gao::kStateDestroyQueued) ? kControlBeingRemoved : 0;
}

void WorldObjects::GetGlobalMatrix(Gao* object, slib::ObjectMatrix* out) {
  mth::Matrix44 m = mth::Matrix44::Identity();
  if (object) object->GetMatrix(m);
  CopyMatrix(m, out);
}

// Returns false and leaves out untouched when the pose, skeleton or current output is absent, or
// the bone index is out of range.
bool WorldObjects::GetBoneMatrix(Gao* object, int32_t bone, slib::ObjectMatrix* out) {
  world::SkeletonPose* pose = object ? world::FindSkeletonPose(object) : nullptr;
  const Skeleton* skeleton = pose ? pose->GetPoseSkeleton() : nullptr;
  // The negative test comes before the cast to unsigned, and valid indices end at m_BoneCount - 1.
  if (!skeleton || bone < 0 || static_cast<uint32_t>(bone) >= skeleton->m_BoneCount || !skeleton->GetCurrentOutput())
    return false;
  mth::Matrix44 owner = mth::Matrix44::Identity();
  object->GetMatrix(owner);
  mth::Matrix44 world;
  // The bone's output is relative to the object, so it is combined with the owner's matrix to
  // reach world space.
  world.MultiplyAffine(skeleton->GetCurrentOutput()[bone], owner);
  CopyMatrix(world, out);
  return true;
}

}  // namespace sound
