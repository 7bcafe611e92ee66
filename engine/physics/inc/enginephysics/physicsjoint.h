#pragma once
// physics::PhysicsJoint: the engine-side wrapper of one library joint
// between two bodies (point-to-point, hinge, cone-twist or six degrees of
// freedom). Hinge and cone-twist joints can drive their second body with a
// motor whose strength is a stiffness in [0, 1]; the motor runs only while
// both its switch is on and its stiffness is not 0. A joint between two
// bodies of one physics object is the second body's parent joint.
#include <cstdint>

namespace motion {
class Joint;
}

namespace physics {

class PhysicsBody;

// Descriptions as the joint loader fills them. Vectors are three floats in
// their body's frame.
struct HingeJointDescription {
  float anchorOnSecond[3];
  float axisOnSecond[3];
  float secondaryAxisOnSecond[3];
  float anchorOnFirst[3];
  float axisOnFirst[3];
  float secondaryAxisOnFirst[3];
  float minLimit;
  float maxLimit;
  // 0 off, 2 a velocity motor (the target is a speed), any other value a
  // position motor towards the target angle.
  uint32_t motorMode;
  float target;
  float maxMotorSpeed;
  float stiffness;  // [0, 1]: the motor's strength
};

struct ConeTwistJointDescription {
  float anchorOnSecond[3];
  float anchorOnFirst[3];
  float mainAxisOnSecond[3];
  float mainAxisOnFirst[3];
  float secondaryAxisOnSecond[3];
  float secondaryAxisOnFirst[3];
  float coneLimit1;
  float coneLimit2;
  uint8_t useTwistLimit;
  float twistLimit;
  uint8_t motorOn;
  float maxDriveSpeed;
  float targetRotation[9];  // rows
  float stiffness;          // [0, 1]
};

struct SixDofAxis {
  // 0 locked, 1 free, 2 limited.
  uint32_t freedom;
  float limitMin;
  float limitMax;
};

struct SixDofLinearAxis {
  uint32_t freedom;
  float limitMin;
  float limitMax;
  float stiffness;
  float damping;
};

struct SixDofJointDescription {
  // Anchor point, then the X, Y and Z axes, of each body's frame.
  float firstFrame[4][3];
  float secondFrame[4][3];
  SixDofLinearAxis linear[3];
  SixDofAxis angular[3];
};

class PhysicsJoint {
 public:
  enum Kind : int32_t { kPointToPoint = 1, kSixDof = 2, kHinge = 3, kConeTwist = 5 };

  // Null when a body is missing or the library refuses the joint.
  static PhysicsJoint* CreatePoint(const char* name, PhysicsBody* first, PhysicsBody* second,
                                   const float firstPivot[3], const float secondPivot[3]);
  static PhysicsJoint* CreateHinge(const char* name, PhysicsBody* first, PhysicsBody* second,
                                   const HingeJointDescription& description);
  static PhysicsJoint* CreateConeTwist(const char* name, PhysicsBody* first, PhysicsBody* second,
                                       const ConeTwistJointDescription& description);
  static PhysicsJoint* CreateSixDof(const char* name, PhysicsBody* first, PhysicsBody* second,
                                    const SixDofJointDescription& description);
  // Clears the parent link, takes the joint out of its world or object,
  // destroys it and the wrapper. Null does nothing.
  static void Destroy(PhysicsJoint* joint);

  // The wrapper a library joint carries, or null.
  static PhysicsJoint* FromEngine(const motion::Joint* joint);
  // 0 -> 0, 0.5 -> 999, 1 -> 999999 (clamped to [0, 1] first).
  static float EngineStiffness(float stiffness);

  int32_t GetKind() const;
  PhysicsBody* GetFirstBody() const { return mp_First; }
  PhysicsBody* GetSecondBody() const { return mp_Second; }
  motion::Joint* GetEngineJoint() const { return mp_Engine; }

  bool IsHingeMotorOn() const { return mu32_HingeMotor != 0; }
  // The library motor runs in the description's mode (a position motor
  // when the description had none) while the stiffness is not 0.
  void SetHingeMotor(bool on);
  void SetHingeStiffness(float stiffness);
  float GetHingeStiffness() const { return mf_HingeStiffness; }
  // Nothing while the library motor is off.
  void SetHingeTarget(float angle);
  // The target a descriptor drive last gave the joint (kept also while the
  // motor is off).
  float GetTargetWord() const { return mf_TargetWord; }
  void SetTargetWord(float value) { mf_TargetWord = value; }

  bool IsConeTwistMotorOn() const { return mu8_ConeTwistMotor != 0; }
  void SetConeTwistMotor(bool on);
  void SetConeTwistStiffness(float stiffness);
  float GetConeTwistStiffness() const { return mf_ConeTwistStiffness; }
  // Target orientation (rows); nothing while the library motor is off.
  void SetConeTwistTarget(const float rotation[9]);

  // True when the library motor of a hinge or cone-twist joint runs.
  bool IsMotorRunning() const;

 private:
  PhysicsJoint(motion::Joint* engine, PhysicsBody* first, PhysicsBody* second);
  ~PhysicsJoint() = default;
  static PhysicsJoint* Wrap(motion::Joint* engine, PhysicsBody* first, PhysicsBody* second);
  void ApplyHingeMotor();
  void ApplyConeTwistMotor();
  void RefreshSecondObject();

  motion::Joint* mp_Engine;
  PhysicsBody* mp_First;
  PhysicsBody* mp_Second;
  uint8_t mu8_ConeTwistMotor = 0;
  float mf_ConeTwistStiffness = 0.0f;
  uint32_t mu32_HingeMotor = 0;
  float mf_HingeStiffness = 0.0f;
  uint32_t mu32_HingeMode = 1;
  float mf_TargetWord = 0.0f;
};

}  // namespace physics
