// Body descriptors following their object or bones each frame, and giving
// the moving bodies' places back after the steps.
#include <cmath>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/physicsbody.h"
#include "kernel/anim/skeleton.h"
#include "kernel/math/transform.h"
#include "world/gao.h"

namespace physics {

namespace {

// Largest difference tolerated between any of a pose's twelve floats, so rotation entries and
// translation share one threshold.
constexpr float kSyncTolerance = 1e-4f;
constexpr float kKinematicMaxSpeed = 100.0f;
constexpr float kKinematicMaxTurn = 3141.5928f;

// Rows 0 to 2 orthonormalised, the translation kept.
void Orthonormal(mth::Matrix44& m) {
  // The work goes through a copy because the source is read again for its translation. Row 3 and
  // the last column are then written explicitly, so the result is an affine matrix whatever the
  // call leaves in them.
  mth::Matrix44 out = m;
  mth::Matrix44::OrthonormalizeSSE(out, m);
  out.SetRow3(3, m.GetRow3(3));
  out.m[0][3] = out.m[1][3] = out.m[2][3] = 0.0f;
  out.m[3][3] = 1.0f;
  m = out;
}

// The rank of the bone playing the channel, or -1 when the skeleton or the
// bone (or its pose) is missing.
int32_t BoneRank(const Skeleton* skeleton, int32_t channel) {
  if (!skeleton || !skeleton->m_pDef || !skeleton->GetCurrentOutput() || channel < 0) return -1;
  const int32_t rank = skeleton->m_pDef->GetRankByChannel(static_cast<uint32_t>(channel));
  return rank >= 0 && static_cast<uint32_t>(rank) < skeleton->m_BoneCount ? rank : -1;
}

// The bones strictly between a bone and an ancestor on its chain of fathers
// go back to the definition's local matrices. Nothing when the ancestor is
// not on the chain (the walk is bounded: stored parents may loop) or the
// definition has no matrices.
void ResetBonesBetween(Skeleton* skeleton, int32_t rank, int32_t ancestor) {
  // The rank test has to come first: BoneRank gives -1 for a null skeleton, and the skeleton
  // pointer is read right after it.
  if (rank < 0 || ancestor < 0 || !skeleton->m_pParents || !skeleton->m_pDef->m_pDefinitionLocal) return;
  const int32_t* parents = skeleton->m_pParents;
  const auto inRange = [skeleton](int32_t b) { return b >= 0 && static_cast<uint32_t>(b) < skeleton->m_BoneCount; };
  int32_t b = parents[rank];
  uint32_t steps = 0;
  // With fathers 7 to 5 to 3 to 1, rank 7 and ancestor 1, this walk goes 5, 3, 1 and stops; the
  // second loop then resets 5 and 3. Nothing is written until the ancestor has been found, so a
  // broken chain leaves the pose alone and the second loop is sure to end.
  for (; inRange(b) && b != ancestor && steps < skeleton->m_BoneCount; ++steps) b = parents[b];
  if (b != ancestor) return;
  for (b = parents[rank]; b != ancestor; b = parents[b])
    skeleton->SetBoneMatrix(static_cast<uint32_t>(b), skeleton->m_pDef->m_pDefinitionLocal[b]);
}

mth::Matrix44 OwnerMatrix(Gao* owner) {
  mth::Matrix44 m = mth::Matrix44::Identity();
  if (owner) owner->GetMatrix(m);
  return m;
}

// The bone's matrix in the world: its object-space matrix placed by the owner.
bool BoneGlobal(Gao* owner, const Skeleton* skeleton, int32_t rank, mth::Matrix44& out) {
  if (rank < 0) return false;
  out.MultiplyAffine(skeleton->GetCurrentOutput()[rank], OwnerMatrix(owner));
  return true;
}

mth::Matrix44 BodyMatrix(const PhysicsBody& body) {
  float rows[12];
  body.GetTransform(rows);
  mth::Matrix44 m;
  MatrixFromRows(rows, m);
  return m;
}

// a relative to b: a . b^-1 for rigid b.
mth::Matrix44 Relative(const mth::Matrix44& a, const mth::Matrix44& b) {
  // The inverse is the rigid one, so a scaled b would give a wrong result. Frames taken from an
  // owner or a body are passed through Orthonormal before they get here.
  mth::Matrix44 inverse, out;
  inverse.SetInverseRigid(b);
  out.MultiplyAffine(a, inverse);
  return out;
}

}  // namespace

// Mode 1 follows the bone and every other mode the owner. A missing bone gives the identity, which
// is the world's origin. Scale is stripped at the end because a body pose carries rotation and
// translation alone.
void BodyDescriptor::GetTargetTransform(Gao* owner, const Skeleton* skeleton, mth::Matrix44& out) const {
  if (mi32_FollowMode == 1) {
    if (!BoneGlobal(owner, skeleton, BoneRank(skeleton, mi32_BoneChannel), out)) out = mth::Matrix44::Identity();
  } else {
    out = OwnerMatrix(owner);
  }
  Orthonormal(out);
}

// The body's pose relative to the parent's body when there is one, otherwise to the owner. A
// descriptor without a body reports the identity.
void BodyDescriptor::GetPhysicsPose(Gao* owner, const BodyDescriptor* parent, mth::Matrix44& out) const {
  if (!mp_Body) {
    out = mth::Matrix44::Identity();
    return;
  }
  mth::Matrix44 frame = parent && parent->mp_Body ? BodyMatrix(*parent->mp_Body) : OwnerMatrix(owner);
  Orthonormal(frame);
  out = Relative(BodyMatrix(*mp_Body), frame);
}

void BodyDescriptor::GetAnimationPose(Skeleton* skeleton, const BodyDescriptor* parent, mth::Matrix44& out) const {
  out = mth::Matrix44::Identity();
  // The sync comes before BoneRank because that call already tests the current output, and the
  // matrices are read from it below.
  if (skeleton) skeleton->SyncPendingJob();
  const int32_t rank = BoneRank(skeleton, mi32_BoneChannel);
  if (rank < 0) return;
  out = skeleton->GetCurrentOutput()[rank];
  if (!parent) return;
  const int32_t parentRank = BoneRank(skeleton, parent->mi32_BoneChannel);
  // Both matrices are in object space, so the owner cancels out: a bone at z 5 under a parent bone
  // at z 3 gives z 2, rotations aside. If the parent's bone is missing, the pose stays in object
  // space.
  if (parentRank >= 0) out = Relative(out, skeleton->GetCurrentOutput()[parentRank]);
}

// Brings the body to its object or bone before the worlds step, in a way that depends on its
// motion class. Bodies without the simulated flag are left alone.
void BodyDescriptor::SyncBeforeStep(float dt, Gao* owner, Skeleton* skeleton, const BodyDescriptor* parent) {
  PhysicsBody* body = mp_Body;
  if (!body || !(body->GetFlags() & PhysicsBody::kSimulated)) return;
  mth::Matrix44 target;
  float rows[12];
  switch (body->GetMotionClass()) {
    case 0: {
      if (mi32_FollowMode == 1) return;
      GetTargetTransform(owner, skeleton, target);
      RowsFromMatrix(target, rows);
      float now[12];
      body->GetTransform(now);
      // The comparison is with the body's own pose, not the last target, so slow drift cannot
      // build up unseen. A target moving 0.00006 a frame is ignored once, then differs by 0.00012
      // and is written.
      for (int i = 0; i < 12; ++i)
        if (std::fabs(now[i] - rows[i]) > kSyncTolerance) {
          body->SetTransform(rows);
          return;
        }
      return;
    }
    case 1: {
      // Outside a blend the body simply heads for its target. During one, the pose goes from
      // m_DriveStart to the animation's pose, both taken relative to the parent, and is placed in
      // the world afterwards.
      if (mi32_DriveMode != kBlend) {
        GetTargetTransform(owner, skeleton, target);
      } else {
        mth::Matrix44 pose;
        GetAnimationPose(skeleton, parent, pose);
        mth::Vector4 from, to, q;
        mth::Quaternion::FromMatrix(from, m_DriveStart);
        mth::Quaternion::FromMatrix(to, pose);
        mth::Quaternion::Slerp(q, from, to, mf_DriveProgress);
        mth::Matrix44 blended;
        mth::Matrix44::FromQuaternion(blended, q);
        const float t = mf_DriveProgress;
        // Rotation is interpolated on the sphere and translation linearly: from z 0 to z 4 at
        // progress 0.25 gives z 1.
        blended.SetRow3(3, m_DriveStart.GetRow3(3) * (1.0f - t) + pose.GetRow3(3) * t);
        // This is the same choice of frame as in GetPhysicsPose, so the blended pose is placed
        // against the parent's body where it stands now.
        mth::Matrix44 frame = parent && parent->mp_Body ? BodyMatrix(*parent->mp_Body) : OwnerMatrix(owner);
        Orthonormal(frame);
        target.MultiplyAffine(blended, frame);
        Orthonormal(target);
      }
      RowsFromMatrix(target, rows);
      body->MoveToTransform(rows, dt, kKinematicMaxSpeed, kKinematicMaxTurn);
      return;
    }
    case 3:
      GetTargetTransform(owner, skeleton, target);
      RowsFromMatrix(target, rows);
      body->SetTransform(rows);
      return;
    default: {  // moved by its parent joint's motor: the animation's pose is its target
      mth::Matrix44 pose;
      GetAnimationPose(skeleton, parent, pose);
      body->DriveParentJointToPose(pose);
      return;
    }
  }
}

// Gives a simulated body's place back to the owner or to the bone. The bones between this one and
// the parent's are reset first, even when the body itself turns out to have nothing to give back.
void BodyDescriptor::SyncAfterStep(Gao* owner, Skeleton* skeleton, const BodyDescriptor* parent) {
  if (mi32_FollowMode == 1 && parent) ResetBonesBetween(skeleton, BoneRank(skeleton, mi32_BoneChannel),
                                                        BoneRank(skeleton, parent->mi32_BoneChannel));
  PhysicsBody* body = mp_Body;
  if (!body || !(body->GetFlags() & PhysicsBody::kSimulated) || body->IsStatic()) return;
  // A kinematic body outside a blend was itself moved after its object, so there is nothing to
  // return.
  if (body->IsKinematic() && mi32_DriveMode != kBlend) return;
  if (!body->IsKinematic() && body->GetImpulseScale() == 0.0f && mi32_FollowMode == 0) return;
  const mth::Matrix44 placed = BodyMatrix(*body);
  if (mi32_FollowMode == 0) {
    if (!owner) return;
    // An unchanged place is not written: the object would count as moved.
    mth::Matrix44 rotation = placed;
    // Rotation and position have separate setters and are compared separately. Clearing the
    // translation keeps a pure move from counting as a change of rotation.
    rotation.SetRow3(3, mth::Vector3(0, 0, 0));
    const Transform& now = owner->GetGlobalMatrix();
    if (!(now.m_RotationMatrix == rotation)) owner->SetGlobalRotation(rotation, true, true);
    if (!(owner->GetGlobalPos() == placed.GetRow3(3))) owner->SetGlobalPos(placed.GetRow3(3), true, true);
    return;
  }
  const int32_t rank = BoneRank(skeleton, mi32_BoneChannel);
  if (rank < 0) return;
  const int32_t* parents = skeleton->m_pParents;
  const int32_t father = parents ? parents[rank] : -1;
  mth::Matrix44 frame;
  // A root bone, or a skeleton without a parents array, is placed directly under the owner.
  if (father < 0 || !BoneGlobal(owner, skeleton, father, frame)) frame = OwnerMatrix(owner);
  Orthonormal(frame);
  // SetBoneMatrix takes a matrix relative to the father, so the father's world frame is divided
  // out of the body's.
  skeleton->SetBoneMatrix(static_cast<uint32_t>(rank), Relative(placed, frame));
}

// Places the body on the owner whatever its follow mode, and leaves its velocities untouched,
// unlike SyncOwnerToBody.
void BodyDescriptor::TeleportToOwner(Gao* owner) {
  if (!mp_Body || !owner) return;
  mth::Matrix44 m = OwnerMatrix(owner);
  Orthonormal(m);
  float rows[12];
  RowsFromMatrix(m, rows);
  mp_Body->SetTransform(rows);
}

// Handles bodies on a bone and parentless bodies on the owner; others are left where they are. A
// missing bone also leaves the body in place, where GetTargetTransform would fall back to the
// identity.
void BodyDescriptor::SyncOwnerToBody(Gao* owner, const Skeleton* skeleton) {
  if (!mp_Body || !owner) return;
  mth::Matrix44 target;
  if (mi32_FollowMode == 1) {
    if (!BoneGlobal(owner, skeleton, BoneRank(skeleton, mi32_BoneChannel), target)) return;
  } else if (mi32_ParentIndex < 0) {
    target = OwnerMatrix(owner);
  } else {
    return;
  }
  Orthonormal(target);
  float rows[12];
  RowsFromMatrix(target, rows);
  mp_Body->SetTransform(rows);
  // Static bodies have no motion to clear. For the others both velocities are zeroed, so the body
  // does not carry its old movement on from the new place.
  if (mp_Body->IsStatic()) return;
  const float zero[3] = {0, 0, 0};
  mp_Body->SetLinearVelocity(zero, true);
  mp_Body->SetAngularVelocity(zero, true);
}

}  // namespace physics
