// Interaction bodies: kinematic bodies that, once per frame after the
// steps, push the moving bodies they overlap (or carry them along their
// rotation) as if they had hit them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "enginephysics/contactpair.h"
#include "enginephysics/modifier_phy.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "kernel/anim/skeleton.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"
#include "world/gao.h"

namespace physics {

namespace {

// The parameter array mixes float bits with plain integers; FitToBones reads its bone channels
// from the same array without this conversion.
float ParamFloat(const uint32_t* params, uint32_t i) {
  float f;
  std::memcpy(&f, &params[i], 4);
  return f;
}

mth::Vector3 BoundsCentre(const PhysicsBody* body, float* largestExtent = nullptr) {
  float b[6];
  body->GetBounds(b);
  // Bounds hold the three minima first, then the three maxima.
  if (largestExtent) *largestExtent = std::max({b[3] - b[0], b[4] - b[1], b[5] - b[2]});
  return {(b[0] + b[3]) * 0.5f, (b[1] + b[4]) * 0.5f, (b[2] + b[5]) * 0.5f};
}

mth::Vector3 LinearVelocity(const PhysicsBody* body) {
  float v[3];
  body->GetLinearVelocity(v);
  return {v[0], v[1], v[2]};
}

// Partners of the frame's contact pairs that a push may move: moving,
// not of this body's object nor one of its children.
// A partner listed in several states this frame is pushed once.
template <class F>
void ForEachPartner(const PhysicsBody* self, F&& f) {
  const DynamicArray<ContactPair>& pairs = self->GetContactPairs();
  for (uint32_t i = 0; i < pairs.GetCount(); ++i) {
    const ContactPair& pair = pairs[i];
    PhysicsBody* partner = pair.mp_BodyB;
    if (pair.mi32_State == ContactPair::kPartnerRemoved || !partner || partner == self) continue;
    bool seen = false;
    // Removed entries do not count as seen, because they were skipped without a push. A partner
    // listed first as removed and then in another state is still handled once.
    for (uint32_t j = 0; j < i && !seen; ++j)
      seen = pairs[j].mp_BodyB == partner && pairs[j].mi32_State != ContactPair::kPartnerRemoved;
    if (seen) continue;
    if (partner->IsStatic() || partner->IsKinematic()) continue;
    const Gao* mine = pair.GetObjectA();
    const Gao* theirs = pair.GetObjectB();
    // The filter needs both objects; if either is null the partner is kept.
    if (mine && theirs && (theirs == mine || theirs->GetFather() == mine)) continue;
    f(partner);
  }
}

}  // namespace

void PhysicsBody::SetInteractionEnabled(bool on) {
  if (on == IsInteractionBody()) return;
  // The flag is set before the lists are updated, so the update sees the new value.
  SetBodyFlag(kInteraction, on);
  UpdateWorldLists(false);
}

void PhysicsBody::SetRotationInteractionEnabled(bool on) {
  if (on == ((mu32_Flags & kRotationInteraction) != 0)) return;
  SetBodyFlag(kRotationInteraction, on);
  UpdateWorldLists(false);
}

// Each partner gets a velocity change made of a pull towards this body's own motion and a level
// push away from its centre. The time step plays no part, so calling this more often pushes
// harder.
void PhysicsBody::ApplyInteraction(float dt) {
  (void)dt;
  const float gain = ParamFloat(mu32_InteractionParams, kPushImpulseGain);
  const float pointOffset = ParamFloat(mu32_InteractionParams, kPushPointOffset);
  const float separation = ParamFloat(mu32_InteractionParams, kSeparationPush);
  const float match = ParamFloat(mu32_InteractionParams, kVelocityMatch);
  const mth::Vector3 up{0, 0, 1};
  const mth::Vector3 a = BoundsCentre(this);
  const mth::Vector3 vA = LinearVelocity(this);
  float s = vA.Length();
  // Below this speed the direction is zero. The velocity correction then vanishes, the test for
  // partners behind passes, and only the separation push remains.
  const mth::Vector3 dir = s > 0.001f ? vA * (1.0f / s) : mth::Vector3{};
  s = std::min(s, kMaxInteractionSpeed);
  const mth::Vector3 v = dir * s;
  ForEachPartner(this, [&](PhysicsBody* r) {
    float extent = 0.0f;
    const mth::Vector3 c = BoundsCentre(r, &extent);
    const mth::Vector3 vR = LinearVelocity(r);
    const mth::Vector3 d{c.x - a.x, c.y - a.y, 0.0f};
    const float dl = d.Length();
    const mth::Vector3 n = dl > 0.001f ? d * (1.0f / dl) : mth::Vector3{};
    if (!(mu32_Flags & kPushEveryDirection) && dir.Dot(d) < 0.0f) return;
    const mth::Vector3 push = n * separation;
    mth::Vector3 turned;
    const float theta = mth::SignedAngle(dir, n, up);
    // The velocity is turned by half the angle between travel and partner: 60 degrees apart gives
    // a turn of 30.
    mth::Vector3::RotateAroundAxis(turned, v, -theta * 0.5f, up);
    const float tl = turned.Length();
    const mth::Vector3 along = turned * (1.0f / (tl < 1e-7f ? 1.0f : tl));
    // Only a partner slower along the turned direction is corrected, so one already moving faster
    // is not held back. With tl = 4, a parallel partner speed of 1 and match = 0.5, the change is
    // 1.5.
    const mth::Vector3 correction = tl > along.Dot(vR) ? (turned - vR) * match : mth::Vector3{};
    const mth::Vector3 total = correction + push;
    // Multiplying by mass makes the resulting velocity change independent of how heavy the partner
    // is.
    const mth::Vector3 impulse = total * (r->GetMass() * gain * r->GetInteractionResponse());
    // d is not normalised, so the shift grows with distance: |d| = 2, pointOffset = 0.1 and extent
    // = 1.5 move the point 0.6 towards this body.
    const mth::Vector3 point = c - d * (pointOffset * extent);
    const float i3[3] = {impulse.x, impulse.y, impulse.z};
    const float p3[3] = {point.x, point.y, point.z};
    r->ApplyImpulseAtPoint(i3, p3, false, false, total.Length() > 0.2f);
  });
  // Comes last, so the pushes above used the bounds from before this refit.
  FitToBones();
}

void PhysicsBody::FitToBones() {
  PhysicsShape* shape = GetShape(0);
  if (!shape || shape->GetType() != PhysicsShape::kCapsule || !(mu32_Flags & kFollowsBones)) return;
  const auto* owner = mp_Object ? dynamic_cast<const Modifier_PHY*>(mp_Object->GetOwner()) : nullptr;
  Skeleton* skeleton = owner ? owner->GetSkeleton() : nullptr;
  if (!skeleton || !skeleton->m_pDef) return;
  mth::Vector3 at[4];
  for (uint32_t i = 0; i < 4; ++i) {
    const int32_t rank =
        skeleton->m_pDef->GetRankByChannel(mu32_InteractionParams[kBoneChannels + i]);
    // Nothing is written to the shape until all four bones are found, so a missing one leaves the
    // previous fit whole.
    if (rank < 0 || static_cast<uint32_t>(rank) >= skeleton->m_BoneCount) return;
    // The pose may still be in the making by a job, so that has to finish before the output is
    // read.
    skeleton->SyncPendingJob();
    const mth::Matrix44* pose = skeleton->GetCurrentOutput();
    if (!pose) return;
    at[i] = {pose[rank].m[3][0], pose[rank].m[3][1], pose[rank].m[3][2]};
  }
  const mth::Vector3 p = (at[0] + at[1]) * 0.5f;
  const mth::Vector3 q = (at[2] + at[3]) * 0.5f;
  const float length = (q - p).Length();
  const float half = length * 0.5f;
  // Coinciding ends give no direction to build the basis from.
  if (half <= 1e-7f) return;
  // A basis whose second row runs from p to q.
  mth::Matrix44 basis;
  mth::Matrix44::FromY(basis, q - p);
  const mth::Vector3 mid = (p + q) * 0.5f;
  const float rows[12] = {basis.m[0][0], basis.m[0][1], basis.m[0][2], basis.m[1][0], basis.m[1][1], basis.m[1][2],
                          basis.m[2][0], basis.m[2][1], basis.m[2][2], mid.x,         mid.y,         mid.z};
  shape->SetLocalTransform(rows);
  static_cast<PhysicsCapsuleShape*>(shape)->SetHalfHeight(half);
}

void PhysicsBody::ApplyRotationInteraction(float dt) {
  if (dt <= 0.0f) return;
  float t[12];
  GetTransform(t);
  const mth::Vector3 X{t[0], t[1], t[2]}, Y{t[3], t[4], t[5]}, position{t[9], t[10], t[11]};
  float w3[3];
  GetAngularVelocity(w3);
  const float w = w3[2];
  const float carry = ParamFloat(mu32_InteractionParams, kRotationCarry);
  const float throwSpeed = ParamFloat(mu32_InteractionParams, kRotationThrowSpeed);
  ForEachPartner(this, [&](PhysicsBody* r) {
    const mth::Vector3 c = BoundsCentre(r);
    const mth::Vector3 d{c.x - position.x, c.y - position.y, 0.0f};
    // Straight distance a point at this radius covers in one step. For radius 2, w = 1 and dt =
    // 0.1 it is about 0.2, so chord / dt is close to radius times w.
    const float chord = 2.0f * d.Length() * std::sin(w * dt * 0.5f);
    // Only partners on the side the Y axis sweeps towards are moved: positive Y for w >= 0,
    // negative Y otherwise.
    if ((Y.Dot(d) >= 0.0f) != (w >= 0.0f)) return;
    const mth::Vector3 vR = LinearVelocity(r);
    const float k = carry * r->GetRotationResponse() * chord / dt;
    // Replaces the part of the velocity along Y with k and keeps the rest. The next step does the
    // same along X, which leaves the Y part alone because the axes are perpendicular.
    mth::Vector3 u = vR + Y * (k - vR.Dot(Y));
    u = u + X * (throwSpeed * r->GetRotationResponse() - u.Dot(X));
    const float u3[3] = {u.x, u.y, u.z};
    // The velocity is set, not added to, so repeated frames do not build up speed.
    r->SetLinearVelocity(u3, true);
  });
}

}  // namespace physics
