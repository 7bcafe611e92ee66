// Part entry points of the host: placement in world space, the point test,
// the host's word, and the filters and switches each part carries.
#include "runtime/motionaccesscommon.h"
#include "runtime/motionbodyaccess.h"
#include "runtime/shape.h"
#include "runtime/vectorops.h"
#include "runtime/rigidbody.h"

using namespace motion;
using namespace motion::access;

namespace {

// Every bit of the mask must be set, so a two-bit mask works as an AND: with kPartCollides |
// kPartActive, a part that has just one of them gives false.
bool HasBits(const BodyPart& part, uint8_t bits) { return (part.flags & bits) == bits; }

// Changes one switch and keeps the part's other bits. The arithmetic is done in int, hence the
// cast back to the eight-bit field.
void SetBit(BodyPart& part, uint8_t bit, bool on) {
  part.flags = static_cast<uint8_t>(on ? part.flags | bit : part.flags & ~bit);
}

// A filter member changed: the proxy's aggregates follow, and the pairs of
// the body are looked at again.
void FilterChanged(RigidBody* body) {
  body->RecomputeAggregates();
  Refresh(body);
}

}  // namespace

void MotionBodyGetPartWorldTransform(const RigidBody* body, int32_t index, float out[12]) {
  PhysTransform world;
  body->GetPartWorldTransform(index, world);
  StoreTransform(world, out);
}

// Moves the part without turning it: the current local transform is copied and only its
// translation row is replaced. With an unrotated body at (10, 0, 0), a world position of (12, 0,
// 0) becomes a local translation of (2, 0, 0).
void MotionBodySetPartWorldPosition(RigidBody* body, int32_t index, const float position[3], bool refresh) {
  PhysTransform local = *PartOf(body, index).transform;
  local.row[3] = PhysTransform::InverseTransformPoint(body->Transform(), Load(position));
  body->SetPartTransform(index, local, refresh);
  // The refresh argument steers only SetPartTransform; this call is made whatever its value.
  Refresh(body);
}

// Solves world = part x body for the part transform. The transpose stands in for the inverse of
// the body's rotation, which holds only while that rotation is orthonormal.
void MotionBodySetPartWorldTransform(RigidBody* body, int32_t index, const float transform[12], bool refresh) {
  const PhysTransform world = LoadTransform(transform);
  // The inverse of the world transform's rotation = part rotation x body
  // rotation: the given rotation times the body rotation's transpose.
  const PhysMatrix33 rotation = PhysMatrix33::MultiplyByTranspose(RotationOf(body->Transform()), RotationOf(world));
  PhysTransform local;
  for (int i = 0; i < 3; ++i) local.row[i] = PhysVector4::ClearW(rotation.row[i]);
  // The translation can't be copied from the world transform: it has to be expressed in the body's
  // frame, just as the rotation above is.
  local.row[3] = PhysTransform::InverseTransformPoint(body->Transform(), world.row[3]);
  body->SetPartTransform(index, local, refresh);
  Refresh(body);
}

// The shape tests points in its own space, so the point is taken from world to body to part space
// first. A part whose shape AsConvex does not accept answers false wherever the point lies.
bool MotionBodyPartContainsPoint(const RigidBody* body, int32_t index, const float point[3]) {
  const BodyPart& part = PartOf(body, index);
  const ConvexShapeBase* convex = AsConvex(part.shape);
  if (convex == nullptr) return false;
  const PhysVector4 inBody = PhysTransform::InverseTransformPoint(body->Transform(), Load(point));
  // The body must be undone before the part, since the part's transform is relative to the body.
  // With no rotations, a body at x = 10 and a part at x = 2, world x = 13 becomes 3 and then 1.
  const PhysVector4 inPart = PhysTransform::InverseTransformPoint(*part.transform, inBody);
  float p[3];
  PhysVector4::StoreXyz(inPart, p);
  return convex->Contains(p);
}

// The word is kept in the shape, not in the BodyPart; it is the same one that is handed to the
// host when a shape is created.
uintptr_t MotionBodyGetPartUserData(const RigidBody* body, int32_t index) {
  return PartOf(body, index).shape->m_userData;
}

void MotionBodySetPartUserData(RigidBody* body, int32_t index, uintptr_t data) {
  PartOf(body, index).shape->m_userData = data;
}

uint64_t MotionBodyGetPartRayCastFlags(const RigidBody* body, int32_t index) {
  return PartOf(body, index).rayCastFlags;
}

// The host passes the 64-bit mask as two 32-bit halves, while the getter returns it whole.
void MotionBodySetPartRayCastFlags(RigidBody* body, int32_t index, uint32_t low, uint32_t high) {
  PartOf(body, index).rayCastFlags = Wide64(low, high);
  body->RecomputeAggregates();  // rays read the proxy; the simulation does not
}

uint64_t MotionBodyGetPartCollisionFlags(const RigidBody* body, int32_t index) {
  return PartOf(body, index).filter.collision;
}

void MotionBodySetPartCollisionFlags(RigidBody* body, int32_t index, uint32_t low, uint32_t high) {
  // The new mask has to be stored before FilterChanged, which recomputes the body's aggregates
  // from its parts.
  PartOf(body, index).filter.collision = Wide64(low, high);
  FilterChanged(body);
}

uint64_t MotionBodyGetPartResponseFlags(const RigidBody* body, int32_t index) {
  return PartOf(body, index).filter.response;
}

void MotionBodySetPartResponseFlags(RigidBody* body, int32_t index, uint32_t low, uint32_t high) {
  PartOf(body, index).filter.response = Wide64(low, high);
  FilterChanged(body);
}

uint32_t MotionBodyGetPartLocalCollisionFlags(const RigidBody* body, int32_t index) {
  return PartOf(body, index).filter.localCollision;
}

void MotionBodySetPartLocalCollisionFlags(RigidBody* body, int32_t index, uint32_t flags) {
  // The local masks are 32 bits wide, so no halves are joined, but a change needs the same
  // follow-up as the 64-bit ones.
  PartOf(body, index).filter.localCollision = flags;
  FilterChanged(body);
}

uint32_t MotionBodyGetPartLocalResponseFlags(const RigidBody* body, int32_t index) {
  return PartOf(body, index).filter.localResponse;
}

void MotionBodySetPartLocalResponseFlags(RigidBody* body, int32_t index, uint32_t flags) {
  PartOf(body, index).filter.localResponse = flags;
  FilterChanged(body);
}

// Answers for the effective state, not the bare switch: a part without kPartActive reports false
// even right after MotionBodySetPartCollides turned it on.
bool MotionBodyGetPartCollides(const RigidBody* body, int32_t index) {
  return HasBits(PartOf(body, index), kPartCollides | kPartActive);
}

// The bit changes first because the later steps work from it. Contacts are dropped only when
// collision is switched off; switching it on leaves finding new pairs to the refresh.
void MotionBodySetPartCollides(RigidBody* body, int32_t index, bool collides) {
  SetBit(PartOf(body, index), kPartCollides, collides);
  body->RecomputeAggregates();
  if (!collides) body->ForgetPartContacts(index);
  Refresh(body);
}

bool MotionBodyGetPartRayCastEnabled(const RigidBody* body, int32_t index) {
  return HasBits(PartOf(body, index), kPartRayCast | kPartActive);
}

// Writes kPartRayCast alone and never touches kPartActive, which the getter also requires. Unlike
// a change of the ray cast mask, this one refreshes the body too.
void MotionBodySetPartRayCastEnabled(RigidBody* body, int32_t index, bool enabled) {
  SetBit(PartOf(body, index), kPartRayCast, enabled);
  body->RecomputeAggregates();
  Refresh(body);
}

// Here kPartActive plays no role, in contrast to the collision and ray cast getters.
bool MotionBodyGetPartReportsContacts(const RigidBody* body, int32_t index) {
  return (PartOf(body, index).flags & kPartReportsContacts) != 0;
}

void MotionBodySetPartReportsContacts(RigidBody* body, int32_t index, bool reports) {
  SetBit(PartOf(body, index), kPartReportsContacts, reports);
  // The body keeps its own summary of this switch, so it is updated after the part's bit; neither
  // aggregates nor pairs are touched.
  body->UpdateReportsFlag();
}
