/*
 * Builds engine joints from descriptions and ties each to a PhysicsJoint that both bodies list.
 * The creators fill an engine parameter block, create the joint and hand it to Wrap, which does
 * the linking; Destroy undoes those links. For hinge and cone-twist joints the wrapper remembers
 * the requested motor state and stiffness, and the engine's drive runs only when both are
 * non-zero. Changes to either are pushed through ApplyHingeMotor or ApplyConeTwistMotor, which
 * also refresh the second body's object.
 */
#include "enginephysics/physicsjoint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "runtime/motionjointaccess.h"

namespace physics {

namespace {

void CopyVector(float out[3], const float in[3]) { std::memcpy(out, in, 3 * sizeof(float)); }

}  // namespace

float PhysicsJoint::EngineStiffness(float stiffness) {
  const float s = std::clamp(stiffness, 0.0f, 1.0f);
  return std::pow(10.0f, 6.0f * s) - 1.0f;
}

PhysicsJoint::PhysicsJoint(motion::Joint* engine, PhysicsBody* first, PhysicsBody* second)
    : mp_Engine(engine), mp_First(first), mp_Second(second) {}

// A null engine joint returns nullptr before either body is changed, so a failed creation leaves
// no links behind. The bodies must be non-null; the creators check that.
PhysicsJoint* PhysicsJoint::Wrap(motion::Joint* engine, PhysicsBody* first, PhysicsBody* second) {
  if (!engine) return nullptr;
  PhysicsJoint* joint = new PhysicsJoint(engine, first, second);
  MotionJointSetUserData(engine, reinterpret_cast<uintptr_t>(joint));
  first->AddJoint(joint);
  // A joint from a body to itself is listed once, not twice.
  if (second != first) second->AddJoint(joint);
  // Within one object the joints link the bodies into a tree.
  if (first->GetObject() == second->GetObject()) second->SetParentJoint(joint);
  return joint;
}

PhysicsJoint* PhysicsJoint::FromEngine(const motion::Joint* joint) {
  return joint ? reinterpret_cast<PhysicsJoint*>(MotionJointGetUserData(joint)) : nullptr;
}

// Does not refresh the second object as the hinge does, since a point joint has no motor for
// IsMotorRunning to find.
PhysicsJoint* PhysicsJoint::CreatePoint(const char* name, PhysicsBody* first, PhysicsBody* second,
                                        const float firstPivot[3], const float secondPivot[3]) {
  if (!first || !second || !firstPivot || !secondPivot) return nullptr;
  motion::Joint* engine = nullptr;
  MotionJointCreatePointToPoint(&engine, name, first->GetEngineBody(), second->GetEngineBody(), firstPivot,
                                secondPivot);
  return Wrap(engine, first, second);
}

PhysicsJoint* PhysicsJoint::CreateHinge(const char* name, PhysicsBody* first, PhysicsBody* second,
                                        const HingeJointDescription& d) {
  if (!first || !second) return nullptr;
  MotionHingeParams params;
  MotionJointHingeParamsInit(&params);
  CopyVector(params.m_anchorPointOnBase, d.anchorOnFirst);
  CopyVector(params.m_anchorPointOnAttached, d.anchorOnSecond);
  CopyVector(params.m_rotationAxisOnBase, d.axisOnFirst);
  CopyVector(params.m_rotationAxisOnAttached, d.axisOnSecond);
  CopyVector(params.m_secondaryAxisOnBase, d.secondaryAxisOnFirst);
  CopyVector(params.m_secondaryAxisOnAttached, d.secondaryAxisOnSecond);
  params.m_minLimit = d.minLimit;
  params.m_maxLimit = d.maxLimit;
  const bool motorOn = d.motorMode != 0;
  // The field carries the motor mode, not just on or off, and 0 stops the motor. Mode 2 with
  // stiffness 0 is created with 0 here, yet the wrapper keeps motor 1 and mode 2, so a later
  // SetHingeStiffness(0.5) starts it in mode 2 with force 999.
  params.m_useLimits = motorOn && d.stiffness != 0.0f ? d.motorMode : 0;
  params.m_targetAngle = d.target;
  params.m_maxMotorSpeed = d.maxMotorSpeed;
  params.m_maxMotorForce = EngineStiffness(d.stiffness);
  motion::Joint* engine = nullptr;
  MotionJointCreateHinge(&engine, name, first->GetEngineBody(), second->GetEngineBody(), &params);
  PhysicsJoint* joint = Wrap(engine, first, second);
  if (!joint) return nullptr;
  joint->mf_HingeStiffness = d.stiffness;
  joint->mu32_HingeMotor = motorOn ? 1u : 0u;
  // With the motor off the description's mode is 0; storing that would leave a later
  // SetHingeMotor(true) with no mode to run.
  if (motorOn) joint->mu32_HingeMode = d.motorMode;
  joint->RefreshSecondObject();
  return joint;
}

PhysicsJoint* PhysicsJoint::CreateConeTwist(const char* name, PhysicsBody* first, PhysicsBody* second,
                                            const ConeTwistJointDescription& d) {
  if (!first || !second) return nullptr;
  MotionConeTwistParams params;
  MotionJointConeTwistParamsInit(&params);
  CopyVector(params.m_anchorPointOnBase, d.anchorOnFirst);
  CopyVector(params.m_anchorPointOnAttached, d.anchorOnSecond);
  CopyVector(params.m_mainAxisOnBase, d.mainAxisOnFirst);
  CopyVector(params.m_mainAxisOnAttached, d.mainAxisOnSecond);
  CopyVector(params.m_secondaryAxisOnBase, d.secondaryAxisOnFirst);
  CopyVector(params.m_secondaryAxisOnAttached, d.secondaryAxisOnSecond);
  params.m_coneLimit1 = d.coneLimit1;
  params.m_coneLimit2 = d.coneLimit2;
  params.m_useTwistLimit = d.useTwistLimit;
  params.m_twistLimit = d.twistLimit;
  // As with the hinge, the drive needs both the switch and a stiffness. The wrapper below still
  // records the switch by itself, so raising the stiffness later can start the drive.
  params.m_driveEnabled = d.motorOn != 0 && d.stiffness != 0.0f ? 1 : 0;
  params.m_maxDriveSpeed = d.maxDriveSpeed;
  params.m_maxDriveForce = EngineStiffness(d.stiffness);
  // The size comes from the engine's field, so the description's rotation must be at least that
  // large.
  std::memcpy(params.m_referenceRotation, d.targetRotation, sizeof params.m_referenceRotation);
  motion::Joint* engine = nullptr;
  MotionJointCreateConeTwist(&engine, name, first->GetEngineBody(), second->GetEngineBody(), &params);
  PhysicsJoint* joint = Wrap(engine, first, second);
  if (!joint) return nullptr;
  joint->mf_ConeTwistStiffness = d.stiffness;
  joint->mu8_ConeTwistMotor = d.motorOn != 0 ? 1 : 0;
  joint->RefreshSecondObject();
  return joint;
}

PhysicsJoint* PhysicsJoint::CreateSixDof(const char* name, PhysicsBody* first, PhysicsBody* second,
                                         const SixDofJointDescription& d) {
  if (!first || !second) return nullptr;
  MotionSixDofParams params;
  MotionJointSixDofParamsInit(&params);
  // Each frame is four vectors: the anchor first, then the x, y and z axes.
  CopyVector(params.m_anchorPointOnBase, d.firstFrame[0]);
  CopyVector(params.m_axisXOnBase, d.firstFrame[1]);
  CopyVector(params.m_axisYOnBase, d.firstFrame[2]);
  CopyVector(params.m_axisZOnBase, d.firstFrame[3]);
  CopyVector(params.m_anchorPointOnAttached, d.secondFrame[0]);
  CopyVector(params.m_axisXOnAttached, d.secondFrame[1]);
  CopyVector(params.m_axisYOnAttached, d.secondFrame[2]);
  CopyVector(params.m_axisZOnAttached, d.secondFrame[3]);
  // Writes through references, so one helper serves the three axes although the engine's block has
  // separately named fields for them.
  auto linear = [](const SixDofLinearAxis& a, uint32_t& freedom, float& lo, float& hi, float& k, float& c) {
    freedom = a.freedom;
    lo = a.limitMin;
    hi = a.limitMax;
    k = a.stiffness;
    c = a.damping;
  };
  linear(d.linear[0], params.m_xLinearFreedom, params.m_xLinearLimitMin, params.m_xLinearLimitMax,
         params.m_xLinearStiffness, params.m_xLinearDamping);
  linear(d.linear[1], params.m_yLinearFreedom, params.m_yLinearLimitMin, params.m_yLinearLimitMax,
         params.m_yLinearStiffness, params.m_yLinearDamping);
  linear(d.linear[2], params.m_zLinearFreedom, params.m_zLinearLimitMin, params.m_zLinearLimitMax,
         params.m_zLinearStiffness, params.m_zLinearDamping);
  // The description carries no angular springs: the angular axes are stiff
  // and undamped.
  constexpr float kStiffAxis = 1e12f;
  auto angular = [](const SixDofAxis& a, uint32_t& freedom, float& lo, float& hi, float& k, float& c) {
    freedom = a.freedom;
    lo = a.limitMin;
    hi = a.limitMax;
    k = kStiffAxis;
    c = 0.0f;
  };
  angular(d.angular[0], params.m_xAngularFreedom, params.m_xAngularLimitMin, params.m_xAngularLimitMax,
          params.m_xAngularStiffness, params.m_xAngularDamping);
  angular(d.angular[1], params.m_yAngularFreedom, params.m_yAngularLimitMin, params.m_yAngularLimitMax,
          params.m_yAngularStiffness, params.m_yAngularDamping);
  angular(d.angular[2], params.m_zAngularFreedom, params.m_zAngularLimitMin, params.m_zAngularLimitMax,
          params.m_zAngularStiffness, params.m_zAngularDamping);
  motion::Joint* engine = nullptr;
  MotionJointCreateSixDof(&engine, name, first->GetEngineBody(), second->GetEngineBody(), &params);
  return Wrap(engine, first, second);
}

// Both bodies must still be alive, as they are unlinked here; DestroyBody therefore destroys a
// body's joints first.
void PhysicsJoint::Destroy(PhysicsJoint* joint) {
  if (!joint) return;
  // The parent link is cleared only if it is this joint, since a later joint may have taken its
  // place.
  if (joint->mp_Second->GetParentJoint() == joint) joint->mp_Second->SetParentJoint(nullptr);
  joint->mp_First->RemoveJoint(joint);
  // For a joint from a body to itself this second call finds nothing and does no harm.
  joint->mp_Second->RemoveJoint(joint);
  // Has to be read before the engine joint goes, because the answer comes from the engine's
  // parameters.
  const bool motor = joint->IsMotorRunning();
  MotionJointDestroy(&joint->mp_Engine);
  PhysicsObject* object = joint->mp_Second->GetObject();
  delete joint;
  // A motor that drove a body no longer asks for the pre-step pass.
  if (motor && object) object->RefreshWorldLists();
}

int32_t PhysicsJoint::GetKind() const { return mp_Engine ? MotionJointGetType(mp_Engine) : 0; }

// Asks the engine and not the stored fields, so a motor switched on with stiffness 0 counts as not
// running.
bool PhysicsJoint::IsMotorRunning() const {
  switch (GetKind()) {
    case kHinge: {
      MotionHingeParams params;
      MotionJointGetHingeParams(mp_Engine, &params);
      return params.m_useLimits != 0;
    }
    case kConeTwist: {
      MotionConeTwistParams params;
      MotionJointGetConeTwistParams(mp_Engine, &params);
      return params.m_driveEnabled != 0;
    }
    default:
      return false;
  }
}

void PhysicsJoint::RefreshSecondObject() {
  if (PhysicsObject* object = mp_Second->GetObject()) object->RefreshWorldLists();
}

// Reads the engine's block, changes the two motor fields and writes it back, so limits, anchors
// and target angle survive. Does nothing for a joint of another kind.
void PhysicsJoint::ApplyHingeMotor() {
  if (GetKind() != kHinge) return;
  MotionHingeParams params;
  MotionJointGetHingeParams(mp_Engine, &params);
  params.m_maxMotorForce = EngineStiffness(mf_HingeStiffness);
  params.m_useLimits = mu32_HingeMotor != 0 && mf_HingeStiffness != 0.0f ? mu32_HingeMode : 0;
  MotionJointSetHingeParams(mp_Engine, &params);
  // Starting or stopping the motor changes whether the object needs the pre-step pass.
  RefreshSecondObject();
}

void PhysicsJoint::ApplyConeTwistMotor() {
  if (GetKind() != kConeTwist) return;
  MotionConeTwistParams params;
  MotionJointGetConeTwistParams(mp_Engine, &params);
  params.m_maxDriveForce = EngineStiffness(mf_ConeTwistStiffness);
  params.m_driveEnabled = mu8_ConeTwistMotor != 0 && mf_ConeTwistStiffness != 0.0f ? 1 : 0;
  MotionJointSetConeTwistParams(mp_Engine, &params);
  RefreshSecondObject();
}

// The switch and the stiffness are stored separately, so turning the motor off and on again brings
// back the earlier stiffness and mode.
void PhysicsJoint::SetHingeMotor(bool on) {
  mu32_HingeMotor = on ? 1u : 0u;
  ApplyHingeMotor();
}

void PhysicsJoint::SetHingeStiffness(float stiffness) {
  mf_HingeStiffness = stiffness;
  ApplyHingeMotor();
}

// The angle is dropped, not kept, while the motor is off, so a caller has to give it again after
// starting the motor.
void PhysicsJoint::SetHingeTarget(float angle) {
  if (GetKind() != kHinge) return;
  MotionHingeParams params;
  MotionJointGetHingeParams(mp_Engine, &params);
  if (params.m_useLimits != 0) MotionJointSetHingeTargetAngle(mp_Engine, angle);
}

void PhysicsJoint::SetConeTwistMotor(bool on) {
  mu8_ConeTwistMotor = on ? 1 : 0;
  ApplyConeTwistMotor();
}

// A stiffness of 0 stops the drive but leaves the switch alone; a later non-zero value restarts it
// without another SetConeTwistMotor call.
void PhysicsJoint::SetConeTwistStiffness(float stiffness) {
  mf_ConeTwistStiffness = stiffness;
  ApplyConeTwistMotor();
}

// Takes nine floats, row by row as DriveParentJointToPose packs them. Like the hinge target, the
// rotation is lost if the drive is off at the time.
void PhysicsJoint::SetConeTwistTarget(const float rotation[9]) {
  if (GetKind() != kConeTwist || !rotation) return;
  MotionConeTwistParams params;
  MotionJointGetConeTwistParams(mp_Engine, &params);
  if (params.m_driveEnabled != 0) MotionJointSetConeTwistReferenceRotation(mp_Engine, rotation);
}

}  // namespace physics
