#pragma once
// The six joint kinds. Each keeps its parameters in the joint's own body
// order: a member pair holds the first body's value, then the second's. A
// kind made with parameters in the caller's order exchanges every pair
// when the caller's first body is stored second (the joint's swapped flag
// then says so). Points and axes are in their body's frame (fourth lane 0).
#include <cfloat>
#include <cstdint>

#include "runtime/joint.h"
#include "runtime/physvector.h"

namespace motion {

class MotionObjectRegistry;

enum JointKind : uint32_t {
  kJointPointToPoint = 1,
  kJointSixDof = 2,
  kJointHinge = 3,
  kJointCallback = 4,
  kJointConeTwist = 5,
  kJointContact = 6,
};

struct PointToPointParams {
  PhysVector4 anchor[2] = {PhysVector4::Zero(), PhysVector4::Zero()};
};

enum AxisFreedom : uint32_t { kAxisLocked = 0, kAxisFree = 1, kAxisLimited = 2 };

struct SixDofAxis {
  uint32_t freedom = kAxisLocked;
  float limitMin = 0.0f;
  float limitMax = 0.0f;
  float stiffness = 1e12f;  // 1e12 and above: rigid
  float damping = 0.0f;
};

struct SixDofParams {
  static constexpr float kRigidStiffness = 1e12f;
  // Per body: anchor, axis X, axis Y, axis Z.
  PhysVector4 frame[2][4] = {
      {PhysVector4::Zero(), PhysVector4::Make(1, 0, 0, 0), PhysVector4::Make(0, 1, 0, 0), PhysVector4::Make(0, 0, 1, 0)},
      {PhysVector4::Zero(), PhysVector4::Make(1, 0, 0, 0), PhysVector4::Make(0, 1, 0, 0), PhysVector4::Make(0, 0, 1, 0)}};
  // Linear X, Y, Z, then angular X, Y, Z.
  SixDofAxis axis[6];
};

struct HingeParams {
  PhysVector4 anchor[2] = {PhysVector4::Zero(), PhysVector4::Zero()};
  PhysVector4 rotationAxis[2] = {PhysVector4::Make(1, 0, 0, 0), PhysVector4::Make(1, 0, 0, 0)};
  PhysVector4 secondaryAxis[2] = {PhysVector4::Make(0, 1, 0, 0), PhysVector4::Make(0, 1, 0, 0)};
  float minLimit = -100000.0f;
  float maxLimit = 100000.0f;
  // The host calls it "use limits"; the solver reads it as the motor mode:
  // 0 no motor, 2 a velocity motor (the target is a speed), any other value
  // a position motor. The limits always hold.
  uint32_t useLimits = 0;
  float targetAngle = 0.0f;
  float maxMotorSpeed = 0.04f;
  float maxMotorForce = FLT_MAX;
};

struct ConeTwistParams {
  PhysVector4 anchor[2] = {PhysVector4::Zero(), PhysVector4::Zero()};
  PhysVector4 mainAxis[2] = {PhysVector4::Make(1, 0, 0, 0), PhysVector4::Make(1, 0, 0, 0)};
  PhysVector4 secondaryAxis[2] = {PhysVector4::Make(0, 1, 0, 0), PhysVector4::Make(0, 1, 0, 0)};
  float coneLimit1 = 0.5f;
  float coneLimit2 = 0.5f;
  uint8_t useTwistLimit = 1;
  float twistLimit = 1.05f;
  uint8_t driveEnabled = 0;  // set by the host; the solver then drives to the reference rotation
  float maxDriveSpeed = 0.4f;
  float maxDriveForce = FLT_MAX;
  PhysMatrix33 reference = {{PhysVector4::Make(1, 0, 0, 0), PhysVector4::Make(0, 1, 0, 0), PhysVector4::Make(0, 0, 1, 0)}};
};

// Exchanges the members of every body pair.
void SwapBodyPairs(PointToPointParams& p);
void SwapBodyPairs(SixDofParams& p);
void SwapBodyPairs(HingeParams& p);
void SwapBodyPairs(ConeTwistParams& p);

class PointToPointJoint final : public Joint {
 public:
  PointToPointJoint() : Joint(nullptr, nullptr, nullptr) {}
  PointToPointJoint(const char* name, Collidable* first, Collidable* second, const PointToPointParams& params);
  Joint* Clone(const char* name, Collidable* first, Collidable* second) override;
  uint32_t GetType() const override { return kJointPointToPoint; }
  void Read(MotionDataReader& reader) override;
  PointToPointParams m_params;
};

class SixDofJoint final : public Joint {
 public:
  SixDofJoint() : Joint(nullptr, nullptr, nullptr) {}
  SixDofJoint(const char* name, Collidable* first, Collidable* second, const SixDofParams& params);
  Joint* Clone(const char* name, Collidable* first, Collidable* second) override;
  uint32_t GetType() const override { return kJointSixDof; }
  void Read(MotionDataReader& reader) override;
  SixDofParams m_params;
};

class HingeJoint final : public Joint {
 public:
  HingeJoint() : Joint(nullptr, nullptr, nullptr) {}
  HingeJoint(const char* name, Collidable* first, Collidable* second, const HingeParams& params);
  Joint* Clone(const char* name, Collidable* first, Collidable* second) override;
  uint32_t GetType() const override { return kJointHinge; }
  void Read(MotionDataReader& reader) override;
  // The target angle clamped into the limits.
  float MotorTarget() const;
  HingeParams m_params;
};

class CallbackJoint;
// Fills the joint's rows: (first body, second body in the creator's order,
// sixteen words per row, the row count, the time, the phase: 0 when made,
// 1 every step, the host's word).
using JointRowCallback = void (*)(Collidable* first, Collidable* second, float* rows, int32_t* rowCount, float time,
                                  int32_t phase, uintptr_t userData);

class CallbackJoint final : public Joint {
 public:
  static constexpr int32_t kMaxRows = 6;
  static constexpr uint32_t kRowWords = 16;
  // Row words: linear and angular of the first body, linear and angular of
  // the second (three each), the target value, lower and upper bound, the
  // start impulse.
  enum RowWord : uint32_t { kValue = 12, kLower = 13, kUpper = 14, kStartImpulse = 15 };

  CallbackJoint() : Joint(nullptr, nullptr, nullptr) { ResetRows(); }
  // Calls the callback once with time 0 and phase 0.
  CallbackJoint(const char* name, Collidable* first, Collidable* second, JointRowCallback callback,
                uintptr_t userData);
  Joint* Clone(const char* name, Collidable* first, Collidable* second) override;
  uint32_t GetType() const override { return kJointCallback; }
  void Read(MotionDataReader& reader) override;
  // The per-step update: nothing while a body is disabled or without a
  // callback (a joint read from data has none); a count outside 0..6
  // afterwards becomes 0.
  void PrepareStep(float time);

  uint8_t m_secondFixed = 1;
  int32_t m_rowCount = 0;
  float m_rows[kMaxRows][kRowWords];
  JointRowCallback m_callback = nullptr;

 private:
  void ResetRows();
};

class ConeTwistJoint final : public Joint {
 public:
  ConeTwistJoint() : Joint(nullptr, nullptr, nullptr) {}
  ConeTwistJoint(const char* name, Collidable* first, Collidable* second, const ConeTwistParams& params);
  Joint* Clone(const char* name, Collidable* first, Collidable* second) override;
  uint32_t GetType() const override { return kJointConeTwist; }
  void Read(MotionDataReader& reader) override;
  // Turns a rotation from body A's frame to body B's (such as the drive's
  // reference) back into the cone and, when the twist is limited, into the
  // twist range; a rotation already inside is left as it is.
  void ClampRotation(PhysMatrix33& rotation) const;
  ConeTwistParams m_params;
};

// Made by the simulation from an overlap contact; from the query-hit joint
// pool.
class ContactJoint final : public Joint {
 public:
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);
  // p: the contact point, n: its direction, depth: how deep.
  ContactJoint(Collidable* first, Collidable* second, const PhysVector4& p, const PhysVector4& n, float depth);
  Joint* Clone(const char*, Collidable*, Collidable*) override { return nullptr; }
  uint32_t GetType() const override { return kJointContact; }
  void Read(MotionDataReader& reader) override { ReadBase(reader); }

  PhysVector4 m_anchor[2];
  PhysVector4 m_direction;  // world
};

// The joint template makers of kinds 1 to 5.
void InstallJointTemplateMakers(MotionObjectRegistry& registry);

}  // namespace motion
