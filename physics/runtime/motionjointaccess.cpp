/*
 * Turns the host's flat joint calls into work on joint objects. Parameter records are copied
 * member by member between the host's layout and the joint kinds' own, and hinge and cone-twist
 * blocks have their body pairs swapped when the joint keeps its bodies the other way round.
 * Creation builds the joint, puts it into a physics world or a collision world and then tells the
 * host. Destruction finds the owner again by the same test on the bodies' current worlds. Setters
 * change the stored block first and then refresh the joint's first body.
 */
#include "runtime/motionjointaccess.h"

#include <cstring>

#include "runtime/collidable.h"
#include "runtime/hostcallbacks.h"
#include "runtime/jointkinds.h"
#include "runtime/motionaccesscommon.h"
#include "runtime/vectorops.h"
#include "runtime/motionglobals.h"
#include "runtime/physicsworld.h"
#include "simulation/collisionworld.h"

using namespace motion;

namespace {

// The collision world of a body's physics world, or null.
CollisionWorld* CollisionWorldOfBody(const Collidable* body) {
  // A missing body, a body in no physics world and a physics world in no collision world all come
  // out as null, so callers need one test.
  PhysicsWorld* world = body != nullptr ? body->World() : nullptr;
  return world != nullptr ? static_cast<CollisionWorld*>(world->m_collisionWorld) : nullptr;
}

// A joint between bodies of two physics worlds belongs to the collision
// world; a joint within one world (or against the world) to that world.
bool CrossesWorlds(const Collidable* a, const Collidable* b) {
  // Without a second body the answer is false. A first body in no world counts as crossing even
  // when the second has no world either; PlaceJoint then finds no collision world and the joint
  // enters no list.
  return b != nullptr && (a->World() == nullptr || b->World() != a->World());
}

// bodyA must not be null; Create has checked it. The host is told last, after the joint has been
// listed, and also when no world was there to take it.
void PlaceJoint(Joint* joint, Collidable* bodyA, Collidable* bodyB) {
  if (!CrossesWorlds(bodyA, bodyB)) {
    if (PhysicsWorld* world = bodyA->World()) world->AddJoint(joint);
  } else if (CollisionWorld* world = CollisionWorldOfBody(bodyA)) {
    world->AddJoint(joint);
  }
  NotifyJointEvent(joint, kHostEventCreated, joint->m_hostUserData);
}

// The handle is cleared first, so an early return leaves null and no stale pointer. It is filled
// before PlaceJoint, so it already holds the joint when the host's callback runs.
template <typename Kind, typename Params>
void Create(Joint** out, const char* name, Collidable* bodyA, Collidable* bodyB, const Params& params) {
  *out = nullptr;
  if (bodyA == nullptr) return;  // a joint needs at least its first body
  Joint* joint = new Kind(name, bodyA, bodyB, params);
  *out = joint;
  if (joint != nullptr) PlaceJoint(joint, bodyA, bodyB);
}

// The block in the host's body order.
template <typename Params>
Params HostOrder(const Params& params, uint8_t swapped) {
  // Works on a copy, leaving the joint's block as it is. The same swap serves both directions:
  // getters use it on the way out, setters on the way in.
  Params out = params;
  if (swapped != 0) SwapBodyPairs(out);
  return out;
}

// The joint must not be null. Only the setters that return an int pass this result on; the others
// drop it.
int RefreshFirstBody(Joint* joint) { return access::Refresh(joint->BodyA()); }

// The joint as the kind an accessor is meant for, or null for another kind
// (whose memory the accessor must not touch).
HingeJoint* AsHinge(Joint* joint) {
  // static_cast checks nothing itself, so the type is compared first. Null passes through as null,
  // which lets callers cover a missing joint and a wrong kind with one test.
  return joint != nullptr && joint->GetType() == kJointHinge ? static_cast<HingeJoint*>(joint) : nullptr;
}
const HingeJoint* AsHinge(const Joint* joint) { return AsHinge(const_cast<Joint*>(joint)); }
ConeTwistJoint* AsConeTwist(Joint* joint) {
  return joint != nullptr && joint->GetType() == kJointConeTwist ? static_cast<ConeTwistJoint*>(joint) : nullptr;
}
const ConeTwistJoint* AsConeTwist(const Joint* joint) { return AsConeTwist(const_cast<Joint*>(joint)); }

// The six-degrees-of-freedom record's members by body and vector, and by
// axis (linear x, y, z, then angular x, y, z).
using SixDof = MotionSixDofParams;
using SixDofVector = float (SixDof::*)[3];
// Index 0 of a row is the anchor and 1 to 3 are the x, y and z axes, matching SixDofParams::frame:
// [1][2] is m_axisYOnAttached. Both conversions use this table, so a reordering must be made in
// frame too.
constexpr SixDofVector kSixDofVectors[2][4] = {
    {&SixDof::m_anchorPointOnBase, &SixDof::m_axisXOnBase, &SixDof::m_axisYOnBase, &SixDof::m_axisZOnBase},
    {&SixDof::m_anchorPointOnAttached, &SixDof::m_axisXOnAttached, &SixDof::m_axisYOnAttached,
     &SixDof::m_axisZOnAttached}};
// Indexed like SixDofParams::axis, so entry 4 is m_yAngularFreedom.
constexpr uint32_t SixDof::* kSixDofFreedom[6] = {&SixDof::m_xLinearFreedom,  &SixDof::m_yLinearFreedom,
                                                  &SixDof::m_zLinearFreedom,  &SixDof::m_xAngularFreedom,
                                                  &SixDof::m_yAngularFreedom, &SixDof::m_zAngularFreedom};
// Limit minimum, limit maximum, stiffness, damping.
constexpr float SixDof::* kSixDofValues[6][4] = {
    {&SixDof::m_xLinearLimitMin, &SixDof::m_xLinearLimitMax, &SixDof::m_xLinearStiffness, &SixDof::m_xLinearDamping},
    {&SixDof::m_yLinearLimitMin, &SixDof::m_yLinearLimitMax, &SixDof::m_yLinearStiffness, &SixDof::m_yLinearDamping},
    {&SixDof::m_zLinearLimitMin, &SixDof::m_zLinearLimitMax, &SixDof::m_zLinearStiffness, &SixDof::m_zLinearDamping},
    {&SixDof::m_xAngularLimitMin, &SixDof::m_xAngularLimitMax, &SixDof::m_xAngularStiffness,
     &SixDof::m_xAngularDamping},
    {&SixDof::m_yAngularLimitMin, &SixDof::m_yAngularLimitMax, &SixDof::m_yAngularStiffness,
     &SixDof::m_yAngularDamping},
    {&SixDof::m_zAngularLimitMin, &SixDof::m_zAngularLimitMax, &SixDof::m_zAngularStiffness,
     &SixDof::m_zAngularDamping}};

// The three tables together cover every member of the record, so the host may pass one that was
// never initialised.
void ToHost(const SixDofParams& p, SixDof* out) {
  for (int body = 0; body < 2; ++body) {
    for (int i = 0; i < 4; ++i) Store(p.frame[body][i], out->*kSixDofVectors[body][i]);
  }
  for (int axis = 0; axis < 6; ++axis) {
    const SixDofAxis& a = p.axis[axis];
    out->*kSixDofFreedom[axis] = a.freedom;
    // The order must match the columns of kSixDofValues: for axis 3, k = 3 writes a.damping to
    // m_xAngularDamping.
    const float values[4] = {a.limitMin, a.limitMax, a.stiffness, a.damping};
    for (int k = 0; k < 4; ++k) out->*kSixDofValues[axis][k] = values[k];
  }
}

// The inverse of ToHost over the same tables; freedoms, limits and spring values are taken over as
// given.
SixDofParams FromHost(const SixDof& in) {
  SixDofParams p;
  for (int body = 0; body < 2; ++body) {
    for (int i = 0; i < 4; ++i) p.frame[body][i] = Load(in.*kSixDofVectors[body][i]);
  }
  for (int axis = 0; axis < 6; ++axis) {
    SixDofAxis& a = p.axis[axis];
    a.freedom = in.*kSixDofFreedom[axis];
    a.limitMin = in.*kSixDofValues[axis][0];
    a.limitMax = in.*kSixDofValues[axis][1];
    a.stiffness = in.*kSixDofValues[axis][2];
    a.damping = in.*kSixDofValues[axis][3];
  }
  return p;
}

// In each pair, index 0 is the base body and 1 the attached one. The caller must already have put
// the block into host order, because nothing is swapped here.
void ToHost(const HingeParams& p, MotionHingeParams* out) {
  Store(p.anchor[0], out->m_anchorPointOnBase);
  Store(p.anchor[1], out->m_anchorPointOnAttached);
  Store(p.rotationAxis[0], out->m_rotationAxisOnBase);
  Store(p.rotationAxis[1], out->m_rotationAxisOnAttached);
  Store(p.secondaryAxis[0], out->m_secondaryAxisOnBase);
  Store(p.secondaryAxis[1], out->m_secondaryAxisOnAttached);
  out->m_minLimit = p.minLimit;
  out->m_maxLimit = p.maxLimit;
  out->m_useLimits = p.useLimits;
  out->m_targetAngle = p.targetAngle;
  out->m_maxMotorSpeed = p.maxMotorSpeed;
  out->m_maxMotorForce = p.maxMotorForce;
}

HingeParams FromHost(const MotionHingeParams& in) {
  HingeParams p;
  p.anchor[0] = Load(in.m_anchorPointOnBase);
  p.anchor[1] = Load(in.m_anchorPointOnAttached);
  p.rotationAxis[0] = Load(in.m_rotationAxisOnBase);
  p.rotationAxis[1] = Load(in.m_rotationAxisOnAttached);
  p.secondaryAxis[0] = Load(in.m_secondaryAxisOnBase);
  p.secondaryAxis[1] = Load(in.m_secondaryAxisOnAttached);
  p.minLimit = in.m_minLimit;
  p.maxLimit = in.m_maxLimit;
  // Copied as a number and not reduced to true or false, since 2 selects a different motor from
  // other non-zero values.
  p.useLimits = in.m_useLimits;
  p.targetAngle = in.m_targetAngle;
  p.maxMotorSpeed = in.m_maxMotorSpeed;
  p.maxMotorForce = in.m_maxMotorForce;
  return p;
}

void ToHost(const ConeTwistParams& p, MotionConeTwistParams* out) {
  Store(p.anchor[0], out->m_anchorPointOnBase);
  Store(p.anchor[1], out->m_anchorPointOnAttached);
  Store(p.mainAxis[0], out->m_mainAxisOnBase);
  Store(p.mainAxis[1], out->m_mainAxisOnAttached);
  Store(p.secondaryAxis[0], out->m_secondaryAxisOnBase);
  Store(p.secondaryAxis[1], out->m_secondaryAxisOnAttached);
  out->m_coneLimit1 = p.coneLimit1;
  out->m_coneLimit2 = p.coneLimit2;
  out->m_useTwistLimit = p.useTwistLimit;
  out->m_twistLimit = p.twistLimit;
  out->m_driveEnabled = p.driveEnabled;
  out->m_maxDriveSpeed = p.maxDriveSpeed;
  out->m_maxDriveForce = p.maxDriveForce;
  // Row r starts at float 3 * r, so row 2 fills elements 6 to 8.
  for (int r = 0; r < 3; ++r) Store(p.reference.row[r], out->m_referenceRotation + 3 * r);
}

ConeTwistParams FromHost(const MotionConeTwistParams& in) {
  ConeTwistParams p;
  p.anchor[0] = Load(in.m_anchorPointOnBase);
  p.anchor[1] = Load(in.m_anchorPointOnAttached);
  p.mainAxis[0] = Load(in.m_mainAxisOnBase);
  p.mainAxis[1] = Load(in.m_mainAxisOnAttached);
  p.secondaryAxis[0] = Load(in.m_secondaryAxisOnBase);
  p.secondaryAxis[1] = Load(in.m_secondaryAxisOnAttached);
  p.coneLimit1 = in.m_coneLimit1;
  p.coneLimit2 = in.m_coneLimit2;
  p.useTwistLimit = in.m_useTwistLimit;
  p.twistLimit = in.m_twistLimit;
  p.driveEnabled = in.m_driveEnabled;
  p.maxDriveSpeed = in.m_maxDriveSpeed;
  p.maxDriveForce = in.m_maxDriveForce;
  for (int r = 0; r < 3; ++r) p.reference.row[r] = Load(in.m_referenceRotation + 3 * r);
  return p;
}

}  // namespace

// Starts from the kind's own defaults, so it also works before the library runs, when
// g_jointDefaults is null. The same lower and upper limit goes to linear and angular axes alike.
void MotionJointSixDofParamsInit(MotionSixDofParams* params) {
  SixDofParams defaults;
  if (g_jointDefaults != nullptr) {
    for (SixDofAxis& axis : defaults.axis) {
      axis.limitMin = g_jointDefaults->LowerLimit();
      axis.limitMax = g_jointDefaults->UpperLimit();
    }
  }
  ToHost(defaults, params);
}

// Only the limits and the motor force come from the library; the motor speed keeps the kind's
// default.
void MotionJointHingeParamsInit(MotionHingeParams* params) {
  HingeParams defaults;
  if (g_jointDefaults != nullptr) {
    defaults.minLimit = g_jointDefaults->LowerLimit();
    defaults.maxLimit = g_jointDefaults->UpperLimit();
    defaults.maxMotorForce = g_jointDefaults->FirstMaximumForce();
  }
  ToHost(defaults, params);
}

// Just the drive force is replaced; cone and twist limits stay at the kind's defaults.
void MotionJointConeTwistParamsInit(MotionConeTwistParams* params) {
  ConeTwistParams defaults;
  if (g_jointDefaults != nullptr) defaults.maxDriveForce = g_jointDefaults->SecondMaximumForce();
  ToHost(defaults, params);
}

// Both anchors are loaded before the bodies are looked at, so anchorB is needed even for a joint
// against the world.
void MotionJointCreatePointToPoint(Joint** out, const char* name, Collidable* bodyA, Collidable* bodyB,
                                   const float anchorA[3], const float anchorB[3]) {
  PointToPointParams params;
  params.anchor[0] = Load(anchorA);
  params.anchor[1] = Load(anchorB);
  Create<PointToPointJoint>(out, name, bodyA, bodyB, params);
}

// The record is converted before Create tests bodyA, so params must be valid even when no joint
// results. The hinge and cone-twist versions work the same way.
void MotionJointCreateSixDof(Joint** out, const char* name, Collidable* bodyA, Collidable* bodyB,
                             const MotionSixDofParams* params) {
  Create<SixDofJoint>(out, name, bodyA, bodyB, FromHost(*params));
}

void MotionJointCreateHinge(Joint** out, const char* name, Collidable* bodyA, Collidable* bodyB,
                            const MotionHingeParams* params) {
  Create<HingeJoint>(out, name, bodyA, bodyB, FromHost(*params));
}

void MotionJointCreateConeTwist(Joint** out, const char* name, Collidable* bodyA, Collidable* bodyB,
                                const MotionConeTwistParams* params) {
  Create<ConeTwistJoint>(out, name, bodyA, bodyB, FromHost(*params));
}

// The handle itself must be valid, but may hold null. It is cleared at the end, so a second call
// through the same handle does nothing.
void MotionJointDestroy(Joint** handle) {
  Joint* joint = *handle;
  if (joint == nullptr) return;
  Collidable* a = joint->BodyA();
  // Must make the same choice as PlaceJoint, or the joint would be looked for in the wrong list.
  // Removal comes before the delete so that the list is not left with a dangling pointer.
  if (!CrossesWorlds(a, joint->BodyB())) {
    if (PhysicsWorld* world = a->World()) world->RemoveJoint(joint);
  } else if (CollisionWorld* world = CollisionWorldOfBody(a)) {
    world->RemoveJoint(joint);
  }
  delete joint;
  *handle = nullptr;
}

// Unlike the parameter accessors, this and the user data calls do not test for null.
int32_t MotionJointGetType(const Joint* joint) { return static_cast<int32_t>(joint->GetType()); }

uintptr_t MotionJointGetUserData(const Joint* joint) { return joint->m_hostUserData; }

// The creation event carries the word the joint held at that moment; one set here comes too late
// for it.
Joint* MotionJointSetUserData(Joint* joint, uintptr_t data) {
  joint->m_hostUserData = data;
  return joint;
}

// For null or another kind, out keeps whatever it held before.
void MotionJointGetHingeParams(const Joint* joint, MotionHingeParams* out) {
  if (const HingeJoint* hinge = AsHinge(joint)) ToHost(HostOrder(hinge->m_params, hinge->m_swapped), out);
}

void MotionJointSetHingeParams(Joint* joint, const MotionHingeParams* params) {
  HingeJoint* hinge = AsHinge(joint);
  if (hinge == nullptr) return;
  // Replaces the whole block, so a caller changing one value should read the block first. With
  // m_swapped set, the host's m_anchorPointOnBase ends up in anchor[1].
  hinge->m_params = HostOrder(FromHost(*params), hinge->m_swapped);
  RefreshFirstBody(joint);
}

void MotionJointGetConeTwistParams(const Joint* joint, MotionConeTwistParams* out) {
  if (const ConeTwistJoint* cone = AsConeTwist(joint)) ToHost(HostOrder(cone->m_params, cone->m_swapped), out);
}

// Also overwrites the drive settings and the reference rotation, not just the limits.
void MotionJointSetConeTwistParams(Joint* joint, const MotionConeTwistParams* params) {
  ConeTwistJoint* cone = AsConeTwist(joint);
  if (cone == nullptr) return;
  cone->m_params = HostOrder(FromHost(*params), cone->m_swapped);
  RefreshFirstBody(joint);
}

// A 0 can mean a wrong kind or a refresh that answered 0; the caller cannot tell them apart.
int MotionJointSetHingeUseLimits(Joint* joint, uint32_t useLimits) {
  HingeJoint* hinge = AsHinge(joint);
  if (hinge == nullptr) return 0;
  hinge->m_params.useLimits = useLimits;
  return RefreshFirstBody(joint);
}

// Read as a speed when the stored useLimits is 2.
void MotionJointSetHingeTargetAngle(Joint* joint, float angle) {
  HingeJoint* hinge = AsHinge(joint);
  if (hinge == nullptr) return;
  hinge->m_params.targetAngle = angle;
  RefreshFirstBody(joint);
}

// The flag switches the drive towards the reference rotation; the rotation and drive limits stay
// as stored.
int MotionJointSetConeTwistFlag(Joint* joint, uint8_t flag) {
  ConeTwistJoint* cone = AsConeTwist(joint);
  if (cone == nullptr) return 0;
  cone->m_params.driveEnabled = flag;
  return RefreshFirstBody(joint);
}

void MotionJointSetConeTwistReferenceRotation(Joint* joint, const float rotation[9]) {
  ConeTwistJoint* cone = AsConeTwist(joint);
  if (cone == nullptr) return;
  for (int r = 0; r < 3; ++r) cone->m_params.reference.row[r] = Load(rotation + 3 * r);
  RefreshFirstBody(joint);
}
