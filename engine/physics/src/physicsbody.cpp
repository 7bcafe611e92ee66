/*
 * Wraps one engine collidable per PhysicsBody and keeps the engine's state, an optional descriptor
 * and the world's lists in step. Creation ends in Wrap, which registers the body with its object;
 * flags set after that need another list update before the world sees them. Velocity, impulse and
 * mass calls check for a static body first, so writes to one are dropped and reads give zero.
 * While a body is immersed, its damping and sleep limits are parked in fields here instead of
 * going to the engine. DestroyBody undoes the links step by step before it frees the body.
 */
#include "enginephysics/physicsbody.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/physicsjoint.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "runtime/collidable.h"
#include "runtime/motionbodyaccess.h"
#include "runtime/motionjointaccess.h"
#include "runtime/motiondynamicbody.h"
#include "runtime/motionworldaccess.h"
#include "runtime/physvector.h"
#include "runtime/rigidbody.h"
#include "kernel/math/matrix44.h"

namespace physics {

namespace {

// Null counts as not dynamic, so IsStatic is true both for a missing collidable and for one of
// another kind. The guards built on it need no null check of their own.
bool IsDynamic(const motion::Collidable* body) { return body && body->IsKind(motion::kKindDynamicRigidBody); }

}  // namespace

// Packs the matrix row by row and drops the fourth column. Row 3, the translation, lands in
// rows[9] to rows[11]: m.m[3][1] goes to rows[3 * 3 + 1] = rows[10].
void RowsFromMatrix(const mth::Matrix44& m, float rows[12]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) rows[r * 3 + c] = m.m[r][c];
}

void MatrixFromRows(const float rows[12], mth::Matrix44& m) {
  // The twelve floats carry no fourth column; identity supplies its 0, 0, 0, 1 before the loop
  // overwrites the rest.
  m = mth::Matrix44::Identity();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) m.m[r][c] = rows[r * 3 + c];
}

PhysicsBody::PhysicsBody(PhysicsObject* object, motion::Collidable* engineBody)
    : mp_Object(object), mp_EngineBody(engineBody) {
  // The engine body carries this wrapper's address, and FromEngine casts the user data back. The
  // wrapper must therefore stay alive as long as its engine body can be looked up.
  MotionBodySetUserData(engineBody, reinterpret_cast<uintptr_t>(this));
  SetInteractionParam(kPushImpulseGain, 30.0f);
  SetInteractionParam(kPushPointOffset, 0.2f);
  SetInteractionParam(kSeparationPush, 0.5f);
  SetInteractionParam(kVelocityMatch, 0.5f);
  SetInteractionParam(kRotationCarry, 1.0f);
  SetInteractionParam(kRotationThrowSpeed, 3.0f);
}

// The array holds 32-bit words, and memcpy reads their bits as a float without breaking the
// aliasing rules. The push gain of 30.0f set at construction is stored as 0x41F00000. The index is
// not checked.
float PhysicsBody::GetInteractionParam(InteractionParam i) const {
  float v;
  std::memcpy(&v, &mu32_InteractionParams[i], sizeof v);
  return v;
}

void PhysicsBody::SetInteractionParam(InteractionParam i, float v) {
  std::memcpy(&mu32_InteractionParams[i], &v, sizeof v);
}

// Common end of the creators. A null engineBody gives nullptr before the object is touched. The
// lists are refreshed here while the new body still has its initial flags, so a creator that sets
// flags has to refresh again.
PhysicsBody* PhysicsBody::Wrap(PhysicsObject* object, motion::Collidable* engineBody) {
  if (!engineBody) return nullptr;
  PhysicsBody* body = new PhysicsBody(object, engineBody);
  object->AddBody(body);
  object->RefreshWorldLists();
  return body;
}

PhysicsBody* PhysicsBody::CreateBody(const char* name, PhysicsObject* object) {
  if (!object) return nullptr;
  return Wrap(object, MotionDynamicBodyCreate(name, object->GetEngineObject()));
}

// Builds on a static body, unlike CreateTriggerBody, which takes a dynamic body and makes it
// kinematic.
PhysicsBody* PhysicsBody::CreateVolumeBody(const char* name, PhysicsObject* object) {
  PhysicsBody* body = CreateStaticBody(name, object);
  if (!body) return nullptr;
  MotionBodySetContactsSuspended(body->mp_EngineBody, true);
  // Written directly and not through SetListFlag, so the lists must be updated by hand; the
  // refresh in Wrap ran before these flags existed.
  body->mu32_Flags |= kContactList | kVolume;
  body->UpdateWorldLists(false);
  return body;
}

// A trigger body with one flag more. The rotation argument picks one of the two interaction lists,
// never both, and kContactList stays set from CreateTriggerBody.
PhysicsBody* PhysicsBody::CreateInteractionBody(const char* name, PhysicsObject* object, bool rotation) {
  PhysicsBody* body = CreateTriggerBody(name, object);
  if (!body) return nullptr;
  body->mu32_Flags |= rotation ? kRotationInteraction : kInteraction;
  object->RefreshWorldLists();
  return body;
}

PhysicsBody* PhysicsBody::CreateTriggerBody(const char* name, PhysicsObject* object) {
  PhysicsBody* body = CreateBody(name, object);
  if (!body) return nullptr;
  MotionBodySetContactsSuspended(body->mp_EngineBody, true);
  body->mu32_Flags |= kContactList;
  // Comes after the flag, because SetKinematic updates the world lists itself and should find
  // kContactList already set.
  body->SetKinematic(true);
  object->RefreshWorldLists();
  return body;
}

PhysicsBody* PhysicsBody::CreateStaticBody(const char* name, PhysicsObject* object) {
  if (!object) return nullptr;
  // Starts as null so that Wrap returns nullptr if the engine call leaves it unset.
  motion::RigidBody* body = nullptr;
  MotionRigidBodyCreate(&body, name, object->GetEngineObject());
  return Wrap(object, body);
}

// The order matters: destroying a joint calls back into this body, the list and pair cleanup needs
// mp_Object and its world, and the shapes go before the engine body. PhysicsJoint::Destroy takes
// the joint off m_Joints through RemoveJoint, which is what lets the first loop end.
void PhysicsBody::DestroyBody(PhysicsBody* body) {
  if (!body) return;
  // The joints that hold the body go first, last to first.
  while (!body->m_Joints.empty()) PhysicsJoint::Destroy(body->m_Joints.back());
  body->DetachFromPartners();
  if (body->IsVolumeBody()) body->ReleaseImmersedBodies();
  body->mp_WaterVolume = nullptr;
  // Passing true makes the body count as inactive, so it leaves all six lists whatever its flags
  // say.
  body->UpdateWorldLists(true);
  if (PhysicsWorld* world = body->mp_Object->GetWorld()) {
    world->RemovePairsOf(body);
    world->ForgetBody(body);
  }
  body->mp_Object->RemoveBody(body);
  body->mp_Object->RefreshWorldLists();
  while (!body->m_Shapes.empty()) delete body->m_Shapes.back();
  MotionBodyDestroy(&body->mp_EngineBody);
  delete body;
}

PhysicsBody* PhysicsBody::FromEngine(const motion::Collidable* engineBody) {
  return engineBody ? reinterpret_cast<PhysicsBody*>(engineBody->m_hostUserData) : nullptr;
}

// Static rigid bodies pass this test too, which is why transforms, positions and bounds work on
// them while velocities do not.
motion::RigidBody* PhysicsBody::GetEngineRigidBody() const {
  return mp_EngineBody && mp_EngineBody->IsKind(motion::kKindRigidBody) ? static_cast<motion::RigidBody*>(mp_EngineBody)
                                                                        : nullptr;
}

int32_t PhysicsBody::GetIndexInObject() const { return mp_Object->IndexOfBody(this); }

bool PhysicsBody::IsStatic() const { return !IsDynamic(mp_EngineBody); }

int32_t PhysicsBody::IndexOfShape(const PhysicsShape* shape) const {
  auto it = std::find(m_Shapes.begin(), m_Shapes.end(), shape);
  return it == m_Shapes.end() ? -1 : static_cast<int32_t>(it - m_Shapes.begin());
}

bool PhysicsBody::HasCollidingShape() const {
  for (PhysicsShape* shape : m_Shapes)
    if (shape->IsCollisionEnabled()) return true;
  return false;
}

// Fills out in either case: with no rigid body behind the wrapper, the six floats are zero.
void PhysicsBody::GetBounds(float out[6]) const {
  if (motion::RigidBody* rigid = GetEngineRigidBody()) {
    MotionBodyGetAabb(rigid, out);
    return;
  }
  std::memset(out, 0, 6 * sizeof(float));
}

// Unlinks the shape without deleting it; an unknown shape changes nothing. DestroyBody deletes
// shapes until m_Shapes is empty, so deleting a shape has to take it off this list.
void PhysicsBody::RemoveShape(PhysicsShape* shape) {
  auto it = std::find(m_Shapes.begin(), m_Shapes.end(), shape);
  if (it != m_Shapes.end()) m_Shapes.erase(it);
}

void PhysicsBody::SetLinearVelocity(const float v[3], bool wake) {
  if (!IsStatic()) MotionBodySetLinearVelocity(mp_EngineBody, v, wake ? 1 : 0);
}

void PhysicsBody::GetLinearVelocity(float out[3]) const {
  if (IsStatic()) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  MotionBodyGetLinearVelocity(mp_EngineBody, out);
}

void PhysicsBody::SetAngularVelocity(const float v[3], bool wake) {
  if (!IsStatic()) MotionBodySetAngularVelocity(mp_EngineBody, v, wake ? 1 : 0);
}

void PhysicsBody::GetAngularVelocity(float out[3]) const {
  if (IsStatic()) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  MotionBodyGetAngularVelocity(mp_EngineBody, out);
}

// Makes a scaled impulse depend less on mass. The speed gained is the factor divided by m, or 1 /
// sqrt(0.4 + 0.6m) before the other scales: mass 1 gives factor 1, mass 10 gives 10 / sqrt(6.4),
// about 3.95, so the heavier body gains about 0.4 of the speed instead of 0.1. A static body has
// mass 0 and gets 0. In a water volume, that volume's own scale is multiplied in.
float PhysicsBody::ImpulseFactor() const {
  const float m = GetMass();
  if (m <= 0.0f) return 0.0f;
  const float k = m / std::sqrt(0.4f + 0.6f * m) * mf_ImpulseScale;
  return mp_WaterVolume ? k * mp_WaterVolume->mf_VolumeParams[kImmersedImpulseScale] : k;
}

// True while the engine has the body asleep. The Apply methods here do not consult it, so the
// check is left to the caller.
bool PhysicsBody::IgnoresImpulses() const { return !IsStatic() && MotionBodyIsAsleep(mp_EngineBody); }

void PhysicsBody::ApplyLinearImpulse(const float impulse[3], bool scaled, bool wake) {
  if (IsStatic()) return;
  const float k = scaled ? ImpulseFactor() : 1.0f;
  const float v[3] = {impulse[0] * k, impulse[1] * k, impulse[2] * k};
  MotionBodyApplyLinearImpulse(mp_EngineBody, v, wake ? 1 : 0);
}

void PhysicsBody::ApplyAngularImpulse(const float impulse[3], bool scaled, bool wake) {
  if (IsStatic()) return;
  const float k = scaled ? ImpulseFactor() : 1.0f;
  const float v[3] = {impulse[0] * k, impulse[1] * k, impulse[2] * k};
  MotionBodyApplyAngularImpulse(mp_EngineBody, v, wake ? 1 : 0);
}

void PhysicsBody::ApplyImpulseAtPoint(const float impulse[3], const float point[3], bool scaled, bool soften,
                                      bool wake) {
  if (IsStatic()) return;
  const float k = scaled ? ImpulseFactor() : 1.0f;
  const float v[3] = {impulse[0] * k, impulse[1] * k, impulse[2] * k};
  float at[3] = {point[0], point[1], point[2]};
  if (soften) {
    // 60 % of the way to the world centre of mass.
    float local[3];
    MotionBodyGetCenterOfMass(mp_EngineBody, local);
    float t[12];
    GetTransform(t);
    for (int i = 0; i < 3; ++i) {
      // Row-vector form: the local centre times the three rotation rows, plus the translation in
      // t[9] to t[11].
      const float centre = local[0] * t[i] + local[1] * t[3 + i] + local[2] * t[6 + i] + t[9 + i];
      // With the point at 1 and the centre at 0 on an axis, the impulse acts at 0.4, so the lever
      // arm, and with it the spin, shrinks to 40 %.
      at[i] = 0.4f * point[i] + 0.6f * centre;
    }
  }
  MotionBodyApplyImpulseAtPoint(mp_EngineBody, v, at, wake ? 1 : 0);
}

// Softens in body space, then carries the point to world space. The weights 0.4 and 0.6 add up to
// 1, so this gives the same point as softening in world space. Softening again in
// ApplyImpulseAtPoint would leave 0.16 of the lever arm instead of 0.4.
void PhysicsBody::ApplyImpulseAtLocalPoint(const float impulse[3], const float localPoint[3], bool scaled,
                                           bool soften) {
  if (IsStatic()) return;
  float local[3] = {localPoint[0], localPoint[1], localPoint[2]};
  if (soften) {
    float centre[3];
    GetCenterOfMass(centre);
    for (int i = 0; i < 3; ++i) local[i] = 0.4f * localPoint[i] + 0.6f * centre[i];
  }
  float t[12];
  GetTransform(t);
  float world[3];
  for (int i = 0; i < 3; ++i) world[i] = local[0] * t[i] + local[1] * t[3 + i] + local[2] * t[6 + i] + t[9 + i];
  // The world-point form does the scaling; the softened point is already
  // placed.
  ApplyImpulseAtPoint(impulse, world, scaled, false, true);
}

void PhysicsBody::SetMass(float mass) {
  if (IsStatic()) return;
  MotionBodySetMass(mp_EngineBody, mass);
  MirrorMass();
}

float PhysicsBody::GetMass() const { return IsStatic() ? 0.0f : MotionBodyGetMass(mp_EngineBody); }

// The inverse of GetRelativeDensity: a volume of 0.5 at density 0.8 gives mass 0.5 * 1000 * 0.8 =
// 400, and 400 / (1000 * 0.5) is 0.8 again.
void PhysicsBody::SetRelativeDensity(float density) { SetMass(GetVolume() * 1000.0f * density); }

// Reads the values back through the getters rather than taking the caller's number, so the
// descriptor records what the engine reports after the change.
void PhysicsBody::MirrorMass() {
  if (!mp_Descriptor) return;
  mp_Descriptor->mf_Mass = GetMass();
  mp_Descriptor->mf_RelativeDensity = GetRelativeDensity();
}

void PhysicsBody::MirrorSwitch(uint32_t descriptorBit, bool set) {
  if (!mp_Descriptor) return;
  uint32_t& switches = mp_Descriptor->mu32_Switches;
  switches = set ? (switches | descriptorBit) : (switches & ~descriptorBit);
}

float PhysicsBody::GetRelativeDensity() const {
  const float volume = GetVolume();
  // Avoids dividing by zero. Static bodies report volume 0 and so end up with 0.05 as well.
  return volume == 0.0f ? 0.05f : GetMass() / (1000.0f * volume);
}

float PhysicsBody::GetVolume() const { return IsStatic() ? 0.0f : MotionBodyGetVolume(mp_EngineBody); }

// Maps a 0 to 1 setting onto a curve that nears 1 by powers of ten: 0 gives 0, 0.5 gives 1 - 10^-3
// = 0.999, and 1 gives 0.999999. Values outside the range are clamped first, so the result stays
// below 1.
float PhysicsBody::EngineDamping(float x) {
  const float clamped = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
  return 1.0f - std::pow(10.0f, -6.0f * clamped);
}

void PhysicsBody::SetLinearDamping(float x) {
  // The water volume gives the parked value back when the body leaves it.
  if (IsImmersed())
    mf_ParkedLinearDamping = x;
  else
    ApplyLinearDamping(x);
}

void PhysicsBody::SetAngularDamping(float x) {
  if (IsImmersed())
    mf_ParkedAngularDamping = x;
  else
    ApplyAngularDamping(x);
}

// Keeps x as given, neither clamped nor converted; only the engine receives the converted value. A
// static body stores x and sends nothing.
void PhysicsBody::ApplyLinearDamping(float x) {
  mf_LinearDamping = x;
  if (!IsStatic()) MotionBodySetUniformLinearDamping(mp_EngineBody, EngineDamping(x));
}

void PhysicsBody::ApplyAngularDamping(float x) {
  mf_AngularDamping = x;
  if (!IsStatic()) MotionBodySetAngularDamping(mp_EngineBody, EngineDamping(x));
}

// Index 0 is the linear sleep threshold, 1 the angular one and 2 the sleep time. An immersed body
// answers with the parked values, since those are the ones SetLimit wrote.
float PhysicsBody::GetLimit(uint32_t i) const {
  if (i >= 3 || IsStatic()) return 0.0f;
  if (IsImmersed()) return mf_ParkedLimits[i];
  if (i == 0) return MotionBodyGetLinearSleepThreshold(mp_EngineBody);
  if (i == 1) return MotionBodyGetAngularSleepThreshold(mp_EngineBody);
  return MotionBodyGetSleepTime(mp_EngineBody);
}

void PhysicsBody::SetLimit(uint32_t i, float v) {
  if (i >= 3 || IsStatic()) return;
  if (IsImmersed())
    mf_ParkedLimits[i] = v;
  else
    ApplyLimit(i, v);
  // The descriptor takes the value even while the body is immersed, so it holds the body's own
  // setting and not what the water imposes.
  if (mp_Descriptor) mp_Descriptor->mf_Limits[i] = v;
}

// Checks neither the index nor for a static body; SetLimit does both beforehand, and an index
// above 1 would be taken as the sleep time here.
void PhysicsBody::ApplyLimit(uint32_t i, float v) {
  // -1 gives the body the world's value again.
  if (i == 0)
    MotionBodySetLinearSleepThreshold(mp_EngineBody, v);
  else if (i == 1)
    MotionBodySetAngularSleepThreshold(mp_EngineBody, v);
  else
    MotionBodySetSleepTime(mp_EngineBody, v);
}

void PhysicsBody::SetTransform(const float transform[12]) {
  if (motion::RigidBody* rigid = GetEngineRigidBody()) MotionBodySetTransform(rigid, transform);
}

void PhysicsBody::GetTransform(float out[12]) const {
  if (motion::RigidBody* rigid = GetEngineRigidBody()) {
    MotionBodyGetTransform(rigid, out);
    return;
  }
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::memcpy(out, identity, sizeof(identity));
}

void PhysicsBody::SetPosition(const float position[3]) {
  if (motion::RigidBody* rigid = GetEngineRigidBody()) MotionBodySetPosition(rigid, position);
}

void PhysicsBody::GetPosition(float out[3]) const {
  if (motion::RigidBody* rigid = GetEngineRigidBody()) {
    MotionBodyGetPosition(rigid, out);
    return;
  }
  out[0] = out[1] = out[2] = 0.0f;
}

// Brings the body to the target within dt by setting velocities, so it travels there instead of
// jumping. It jumps by SetTransform when dt is not positive or when either speed reaches its
// limit, and it stops the body once each of the twelve values is within 1e-4 of the target.
void PhysicsBody::MoveToTransform(const float transform[12], float dt, float maxLinearSpeed, float maxAngularSpeed) {
  if (IsStatic()) return;
  float current[12];
  GetTransform(current);
  bool reached = true;
  for (int i = 0; i < 12; ++i) reached = reached && std::fabs(current[i] - transform[i]) <= 1e-4f;
  if (reached) {
    // At the target: what still moves the body stops (waking it).
    const float zero[3] = {0, 0, 0};
    float v[3], w[3];
    GetLinearVelocity(v);
    GetAngularVelocity(w);
    const auto moving = [](const float x[3]) {
      return std::fabs(x[0]) > 0.001f || std::fabs(x[1]) > 0.001f || std::fabs(x[2]) > 0.001f;
    };
    if (moving(v)) SetLinearVelocity(zero, true);
    if (moving(w)) SetAngularVelocity(zero, true);
    return;
  }
  // Written as a negated test so that a NaN dt also lands here, together with zero and negative
  // ones, before the divisions below.
  if (!(dt > 0.0f)) {
    SetTransform(transform);
    return;
  }
  // The centre of mass's travel over dt.
  float c[3];
  GetCenterOfMass(c);
  float linear[3];
  for (int i = 0; i < 3; ++i) {
    // The centre is tracked, not the origin, because a turn moves an off-centre mass. With the
    // centre at (1, 0, 0) and a pure quarter turn about z, it goes to (0, 1, 0); over dt 0.5 that
    // needs a linear velocity of (-2, 2, 0).
    const float to = c[0] * transform[i] + c[1] * transform[3 + i] + c[2] * transform[6 + i] + transform[9 + i];
    const float from = c[0] * current[i] + c[1] * current[3 + i] + c[2] * current[6 + i] + current[9 + i];
    linear[i] = (to - from) / dt;
  }
  // The turn from the current rotation to the target's, q2 x conj(q1),
  // along the shorter arc.
  mth::Matrix44 m1, m2;
  MatrixFromRows(current, m1);
  MatrixFromRows(transform, m2);
  mth::Vector4 q1, q2;
  mth::Quaternion::FromMatrix(q1, m1);
  mth::Quaternion::FromMatrix(q2, m2);
  // q and -q are the same rotation. Flipping q2 when the dot product is negative keeps the half
  // angle within 90 degrees, where asin can recover it.
  if (q1.x * q2.x + q1.y * q2.y + q1.z * q2.z + q1.w * q2.w <= 0.0f) q2 = mth::Vector4(-q2.x, -q2.y, -q2.z, -q2.w);
  const float turn[3] = {-q2.w * q1.x + q2.x * q1.w - q2.y * q1.z + q2.z * q1.y,
                         -q2.w * q1.y + q2.y * q1.w - q2.z * q1.x + q2.x * q1.z,
                         -q2.w * q1.z + q2.z * q1.w - q2.x * q1.y + q2.y * q1.x};
  float angular[3];
  // The vector part holds the sine of half the angle. A quarter turn about one axis gives 0.7071,
  // asin gives 0.7854, doubled 1.5708, and over dt 0.5 that is about 3.14 radians per second. The
  // clamp keeps rounding just past 1 from producing NaN.
  for (int i = 0; i < 3; ++i) angular[i] = 2.0f * std::asin(std::clamp(turn[i], -1.0f, 1.0f)) / dt;
  const auto length = [](const float x[3]) { return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]); };
  if (length(linear) < maxLinearSpeed && length(angular) < maxAngularSpeed) {
    SetLinearVelocity(linear, true);
    SetAngularVelocity(angular, true);
  } else {
    SetTransform(transform);
  }
}

void PhysicsBody::SetKinematic(bool on) {
  // Leaving early on an unchanged state spares a repeated call the list refreshes and the overlap
  // separation.
  if (IsStatic() || on == IsKinematic()) return;
  MotionBodySetKinematic(mp_EngineBody, on ? 1 : 0);
  if (mp_Descriptor) mp_Descriptor->SetMotionKind(on);
  // Kinematic bodies keep off the dynamic bodies' layer 4.
  if (on)
    for (PhysicsShape* shape : m_Shapes)
      if (shape->GetCollisionLayer() == 4) shape->SetCollisionLayer(4, false);
  // Needed because UpdateWorldLists keeps kinematic bodies out of the contact record list, so the
  // switch changes membership.
  UpdateWorldLists(false);
  mp_Object->RefreshWorldLists();
  if (!on) SeparateFromOverlaps();
}

void PhysicsBody::SetKinematicTarget(const float position[3]) {
  if (!IsStatic()) MotionBodyMoveTo(mp_EngineBody, position);
}

void PhysicsBody::SetKinematicTargetTransform(const float transform[12]) {
  if (IsStatic()) return;
  motion::PhysTransform target;
  for (int r = 0; r < 4; ++r)
    target.row[r] = motion::PhysVector4::Make(transform[3 * r], transform[3 * r + 1], transform[3 * r + 2], 0.0f);
  MotionBodyMoveToTransform(mp_EngineBody, target);
}

bool PhysicsBody::IsKinematic() const { return !IsStatic() && MotionBodyIsKinematic(mp_EngineBody); }

// Classes 0 and 2 make the body dynamic, 1 makes it kinematic, and 0 and 1 also stop a hinge or
// cone-twist parent motor. Class 3, which GetMotionClass reports for static bodies, is refused.
// Class 2 with a joint stiffness of 0 reads back as 0, since the motor does not run then.
void PhysicsBody::SetMotionClass(uint32_t motionClass) {
  if (motionClass > 2) return;
  SetKinematic(motionClass == 1);
  // Without a parent joint a motor-driven class is a plain dynamic body.
  const bool motor = motionClass == 2;
  if (!mp_ParentJoint) return;
  if (mp_ParentJoint->GetKind() == PhysicsJoint::kHinge)
    mp_ParentJoint->SetHingeMotor(motor);
  else if (mp_ParentJoint->GetKind() == PhysicsJoint::kConeTwist)
    mp_ParentJoint->SetConeTwistMotor(motor);
}

// Kinematic is tested before the motor, so a kinematic body reports 1 even if its parent joint's
// motor is running.
uint32_t PhysicsBody::GetMotionClass() const {
  if (IsStatic()) return 3;
  if (IsKinematic()) return 1;
  if (mp_ParentJoint && mp_ParentJoint->IsMotorRunning()) return 2;
  return 0;
}

void PhysicsBody::SetSuspended(bool on) {
  motion::RigidBody* rigid = GetEngineRigidBody();
  if (!rigid || IsStatic()) return;
  if (on)
    rigid->Sleep();
  else
    rigid->WakeUp();
}

bool PhysicsBody::IsAwake() const {
  const motion::RigidBody* rigid = GetEngineRigidBody();
  return rigid && !IsStatic() && !rigid->IsAsleep();
}

void PhysicsBody::SetParentJointStiffness(float stiffness) {
  if (!mp_ParentJoint) return;
  if (mp_ParentJoint->GetKind() == PhysicsJoint::kHinge)
    mp_ParentJoint->SetHingeStiffness(stiffness);
  else if (mp_ParentJoint->GetKind() == PhysicsJoint::kConeTwist)
    mp_ParentJoint->SetConeTwistStiffness(stiffness);
}

// Turns a pose into a motor target. A cone-twist joint takes the 3x3 rotation as it is; a hinge
// needs one angle, measured between the two bodies' secondary axes. Other joint kinds are left
// alone, and the joint ignores the target while its motor is off.
void PhysicsBody::DriveParentJointToPose(const mth::Matrix44& pose) {
  if (!mp_ParentJoint) return;
  if (mp_ParentJoint->GetKind() == PhysicsJoint::kConeTwist) {
    float rotation[9];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) rotation[r * 3 + c] = pose.m[r][c];
    mp_ParentJoint->SetConeTwistTarget(rotation);
    return;
  }
  if (mp_ParentJoint->GetKind() != PhysicsJoint::kHinge) return;
  MotionHingeParams params;
  MotionJointGetHingeParams(mp_ParentJoint->GetEngineJoint(), &params);
  const mth::Vector3 axis(params.m_rotationAxisOnBase[0], params.m_rotationAxisOnBase[1], params.m_rotationAxisOnBase[2]);
  const mth::Vector3 a =
      mth::Vector3(params.m_secondaryAxisOnBase[0], params.m_secondaryAxisOnBase[1], params.m_secondaryAxisOnBase[2])
          .Normalized();
  mth::Matrix44 rotation = pose;
  // Clears the translation so that the axis is turned by the rotation alone.
  rotation.SetRow3(3, mth::Vector3(0, 0, 0));
  const mth::Vector3 b = rotation
                             .TransformVector(mth::Vector3(params.m_secondaryAxisOnAttached[0],
                                                           params.m_secondaryAxisOnAttached[1],
                                                           params.m_secondaryAxisOnAttached[2]))
                             .Normalized();
  float angle = std::acos(std::clamp(a.Dot(b), -1.0f, 1.0f));
  // acos gives 0 to pi without a direction; the cross product against the hinge axis supplies the
  // sign. With a = (1, 0, 0) and the axis along +z, b = (0, 1, 0) gives +pi/2 and b = (0, -1, 0)
  // gives -pi/2.
  if (a.Cross(b).Dot(axis) < 0.0f) angle = -angle;
  mp_ParentJoint->SetHingeTarget(angle);
}

void PhysicsBody::RemoveJoint(const PhysicsJoint* joint) {
  auto it = std::find(m_Joints.begin(), m_Joints.end(), joint);
  if (it != m_Joints.end()) m_Joints.erase(it);
}

// Touches the world lists only when the flag really changes.
void PhysicsBody::SetListFlag(uint32_t flag, bool on) {
  const uint32_t flags = on ? (mu32_Flags | flag) : (mu32_Flags & ~flag);
  if (flags == mu32_Flags) return;
  mu32_Flags = flags;
  UpdateWorldLists(false);
}

// Works out membership of the six lists afresh from the flags, the object's state and the water
// link, so it can be called again at no harm after a change. Without a world it does nothing, not
// even clear the buffers. An inactive object or an unattached engine object takes the body off the
// lists just as removeAll does.
void PhysicsBody::UpdateWorldLists(bool removeAll) {
  PhysicsWorld* world = mp_Object->GetWorld();
  if (!world) return;
  const bool active = mp_Object->IsActive() && MotionWorldIsAttached(mp_Object->GetEngineObject()) && !removeAll;
  const bool reports = (mu32_Flags & (kContactReportA | kContactReportB | kContactReportC)) != 0;
  const bool records = active && reports && !IsKinematic();
  const bool pairs = active && (mu32_Flags & kContactList);
  // A body leaving tracking keeps its last records and items for the game;
  // what was gathered and not yet built is dropped, so that a later return
  // starts from fresh steps.
  if (!records && world->IsInList(PhysicsWorld::kContactRecord, this)) m_ContactBuffer.Clear();
  if (!pairs && world->IsInList(PhysicsWorld::kContactList, this)) {
    m_PairBuffer.Clear();
    m_PairStepCounts.Clear();
  }
  world->SetInList(PhysicsWorld::kContactRecord, this, records);
  world->SetInList(PhysicsWorld::kContactList, this, pairs);
  world->SetInList(PhysicsWorld::kInteraction, this, active && (mu32_Flags & kInteraction));
  world->SetInList(PhysicsWorld::kRotationInteraction, this, active && (mu32_Flags & kRotationInteraction));
  world->SetInList(PhysicsWorld::kVolume, this, active && (mu32_Flags & kVolume));
  world->SetInList(PhysicsWorld::kImmersed, this, active && mp_WaterVolume != nullptr);
}

}  // namespace physics
