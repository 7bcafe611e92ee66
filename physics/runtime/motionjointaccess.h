#pragma once
// Flat joint entry points of the engine's physics integration: creating and
// destroying joints between two bodies (or one body and the world), their
// host word, and the parameter blocks of hinges and cone-twist joints.
//
// Parameter records are in the host's order: "OnBase" members belong to the
// first body the host names, "OnAttached" members to the second, whatever
// order the joint keeps them in. Vectors are three floats in their body's
// frame.
#include <cstdint>

namespace motion {
class Collidable;
class Joint;
}  // namespace motion

struct MotionSixDofParams {
  float m_anchorPointOnBase[3];
  float m_axisXOnBase[3];
  float m_axisYOnBase[3];
  float m_axisZOnBase[3];
  float m_anchorPointOnAttached[3];
  float m_axisXOnAttached[3];
  float m_axisYOnAttached[3];
  float m_axisZOnAttached[3];
  // Freedom: 0 locked (a spring below a stiffness of 1e12), 1 free, 2 limited.
  uint32_t m_xLinearFreedom;
  float m_xLinearLimitMin, m_xLinearLimitMax, m_xLinearStiffness, m_xLinearDamping;
  uint32_t m_yLinearFreedom;
  float m_yLinearLimitMin, m_yLinearLimitMax, m_yLinearStiffness, m_yLinearDamping;
  uint32_t m_zLinearFreedom;
  float m_zLinearLimitMin, m_zLinearLimitMax, m_zLinearStiffness, m_zLinearDamping;
  uint32_t m_xAngularFreedom;
  float m_xAngularLimitMin, m_xAngularLimitMax, m_xAngularStiffness, m_xAngularDamping;
  uint32_t m_yAngularFreedom;
  float m_yAngularLimitMin, m_yAngularLimitMax, m_yAngularStiffness, m_yAngularDamping;
  uint32_t m_zAngularFreedom;
  float m_zAngularLimitMin, m_zAngularLimitMax, m_zAngularStiffness, m_zAngularDamping;
};

struct MotionHingeParams {
  float m_anchorPointOnBase[3];
  float m_anchorPointOnAttached[3];
  float m_rotationAxisOnBase[3];
  float m_rotationAxisOnAttached[3];
  float m_secondaryAxisOnBase[3];
  float m_secondaryAxisOnAttached[3];
  float m_minLimit;
  float m_maxLimit;
  // 0 no motor, 2 a velocity motor towards m_targetAngle as a speed, any
  // other value a position motor; the limits always hold.
  uint32_t m_useLimits;
  float m_targetAngle;
  float m_maxMotorSpeed;
  float m_maxMotorForce;
};

struct MotionConeTwistParams {
  float m_anchorPointOnBase[3];
  float m_anchorPointOnAttached[3];
  float m_mainAxisOnBase[3];
  float m_mainAxisOnAttached[3];
  float m_secondaryAxisOnBase[3];
  float m_secondaryAxisOnAttached[3];
  float m_coneLimit1;
  float m_coneLimit2;
  uint8_t m_useTwistLimit;
  float m_twistLimit;
  uint8_t m_driveEnabled;  // drive towards m_referenceRotation
  float m_maxDriveSpeed;
  float m_maxDriveForce;
  float m_referenceRotation[9];  // rows
};

// The joint kinds' defaults, with the limits and maximum forces the
// library's descriptor defaults give (when the library runs).
void MotionJointSixDofParamsInit(MotionSixDofParams* params);
void MotionJointHingeParamsInit(MotionHingeParams* params);
void MotionJointConeTwistParamsInit(MotionConeTwistParams* params);

// Each joint goes into the physics world of its bodies when they share
// one, else to the collision world of the first body's world (a joint
// against the world, second body null, goes into the first body's world).
// The host's joint callback hears of it. Null in the handle when no memory
// was left or no first body was given.
void MotionJointCreatePointToPoint(motion::Joint** out, const char* name, motion::Collidable* bodyA,
                                   motion::Collidable* bodyB, const float anchorA[3], const float anchorB[3]);
void MotionJointCreateSixDof(motion::Joint** out, const char* name, motion::Collidable* bodyA,
                             motion::Collidable* bodyB, const MotionSixDofParams* params);
void MotionJointCreateHinge(motion::Joint** out, const char* name, motion::Collidable* bodyA,
                            motion::Collidable* bodyB, const MotionHingeParams* params);
void MotionJointCreateConeTwist(motion::Joint** out, const char* name, motion::Collidable* bodyA,
                                motion::Collidable* bodyB, const MotionConeTwistParams* params);
// Takes the joint out of where it was put, destroys it, clears the handle.
void MotionJointDestroy(motion::Joint** handle);

int32_t MotionJointGetType(const motion::Joint* joint);
uintptr_t MotionJointGetUserData(const motion::Joint* joint);
motion::Joint* MotionJointSetUserData(motion::Joint* joint, uintptr_t data);

// The getters and setters below take a joint of the named kind; given
// another kind they read and change nothing (and answer 0). Setters wake
// the joint's first body through its collision world; the two that answer
// give the wake's result (0 without a collision world).
void MotionJointGetHingeParams(const motion::Joint* joint, MotionHingeParams* out);
void MotionJointSetHingeParams(motion::Joint* joint, const MotionHingeParams* params);
void MotionJointGetConeTwistParams(const motion::Joint* joint, MotionConeTwistParams* out);
void MotionJointSetConeTwistParams(motion::Joint* joint, const MotionConeTwistParams* params);
int MotionJointSetHingeUseLimits(motion::Joint* joint, uint32_t useLimits);
void MotionJointSetHingeTargetAngle(motion::Joint* joint, float angle);
int MotionJointSetConeTwistFlag(motion::Joint* joint, uint8_t flag);
void MotionJointSetConeTwistReferenceRotation(motion::Joint* joint, const float rotation[9]);
