// Joints between bodies made through the component: parent links, motors
// and their stiffness, and a joint that holds a body up in the stepped world.
#include <cstring>

#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsjoint.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "physicsfixture.h"
#include "runtime/motionjointaccess.h"

namespace physics_int_test {
namespace {

// Builds joints through the component and compares the wrapper's state with the parameters held by
// the motion library. Hinge supplies a hinge description, EngineHinge reads the library's copy
// back, and the fixture provides one object with three box bodies. The tests follow a motor
// through its two conditions, a switch and a stiffness above zero, which can be changed on the
// joint or through the child body. They also cover which joints become parent links, what goes
// when a body is destroyed, and whether a joint carries a body over many frames.
physics::HingeJointDescription Hinge(uint32_t motorMode, float stiffness) {
  physics::HingeJointDescription d{};
  const float z[3] = {0, 0, 1};
  const float x[3] = {1, 0, 0};
  std::memcpy(d.axisOnFirst, z, sizeof z);
  std::memcpy(d.axisOnSecond, z, sizeof z);
  std::memcpy(d.secondaryAxisOnFirst, x, sizeof x);
  std::memcpy(d.secondaryAxisOnSecond, x, sizeof x);
  d.anchorOnSecond[1] = -1.0f;
  d.anchorOnFirst[1] = 1.0f;
  d.minLimit = -1.0f;
  d.maxLimit = 1.0f;
  d.motorMode = motorMode;
  d.target = 0.25f;
  d.maxMotorSpeed = 2.0f;
  d.stiffness = stiffness;
  return d;
}

// Asks the library's joint, not the wrapper, so a value the wrapper stored but never passed on
// would show up.
MotionHingeParams EngineHinge(const physics::PhysicsJoint* joint) {
  MotionHingeParams p{};
  MotionJointGetHingeParams(joint->GetEngineJoint(), &p);
  return p;
}

class JointTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    object = component->CreateObject("ragdoll");
    ASSERT_NE(object, nullptr);
    // The loop variable is a reference to the pointer, so each created body is stored in the
    // array.
    for (physics::PhysicsBody*& b : bodies) {
      b = component->CreateBody("limb", object);
      ASSERT_NE(b, nullptr);
      ASSERT_NE(component->CreateBoxShape("box", half, nullptr, b), nullptr);
    }
    world = component->GetWorld(0);
  }
  physics::PhysicsObject* object = nullptr;
  physics::PhysicsBody* bodies[3] = {};
  physics::PhysicsWorld* world = nullptr;
  const float half[3] = {0.25f, 0.25f, 0.25f};
};

// The expected values follow 10^(6s) - 1 with s held to 0..1: 0.5 gives 10^3 - 1 = 999 and 1 gives
// 999999. Inputs of -1 and 3 end at the two limits.
TEST(JointStiffness, MapsOntoSixDecades) {
  struct Case {
    float given;
    float engine;
  };
  for (const Case& c : {Case{0.0f, 0.0f}, Case{0.5f, 999.0f}, Case{1.0f, 999999.0f}, Case{-1.0f, 0.0f},
                        Case{3.0f, 999999.0f}}) {
    SCOPED_TRACE(c.given);
    // The tolerance grows with the value, and the constant part keeps it above zero where the
    // expected result is 0.
    EXPECT_NEAR(physics::PhysicsJoint::EngineStiffness(c.given), c.engine, c.engine * 1e-5f + 1e-5f);
  }
}

TEST_F(JointTest, HingeMotorRunsOnlyWithSwitchAndStiffness) {
  // The switch is on but the stiffness is zero, so the joint starts with a motor that is enabled
  // and not running.
  physics::PhysicsJoint* hinge = component->CreateHingeJoint("elbow", bodies[0], bodies[1], Hinge(1, 0.0f));
  ASSERT_NE(hinge, nullptr);
  EXPECT_EQ(hinge->GetKind(), physics::PhysicsJoint::kHinge);
  EXPECT_EQ(hinge->GetFirstBody(), bodies[0]);
  EXPECT_EQ(hinge->GetSecondBody(), bodies[1]);
  // The library's joint leads back to its wrapper.
  EXPECT_EQ(physics::PhysicsJoint::FromEngine(hinge->GetEngineJoint()), hinge);
  // The first body's vectors lead in the library's description.
  EXPECT_EQ(EngineHinge(hinge).m_anchorPointOnBase[1], 1.0f);
  EXPECT_EQ(EngineHinge(hinge).m_anchorPointOnAttached[1], -1.0f);
  EXPECT_TRUE(hinge->IsHingeMotorOn());
  EXPECT_FALSE(hinge->IsMotorRunning());
  // The limits from the description are not in force yet; they come on together with the running
  // motor.
  EXPECT_EQ(EngineHinge(hinge).m_useLimits, 0u);
  EXPECT_EQ(bodies[1]->GetMotionClass(), 0u);
  EXPECT_FALSE(world->IsInList(physics::PhysicsWorld::kPreStep, object));

  // While the motor is off a target changes nothing.
  hinge->SetHingeTarget(0.75f);
  EXPECT_EQ(EngineHinge(hinge).m_targetAngle, 0.25f);

  // The stiffness is given to the child body, which hands it to its parent joint. That one call
  // starts the motor, sets its force to 999, moves the body to class 2 and puts the object in the
  // pre-step list.
  bodies[1]->SetParentJointStiffness(0.5f);
  EXPECT_FLOAT_EQ(hinge->GetHingeStiffness(), 0.5f);
  EXPECT_TRUE(hinge->IsMotorRunning());
  EXPECT_EQ(EngineHinge(hinge).m_useLimits, 1u);
  EXPECT_NEAR(EngineHinge(hinge).m_maxMotorForce, 999.0f, 0.01f);
  EXPECT_EQ(bodies[1]->GetMotionClass(), 2u);
  EXPECT_TRUE(world->IsInList(physics::PhysicsWorld::kPreStep, object));
  hinge->SetHingeTarget(0.75f);
  EXPECT_EQ(EngineHinge(hinge).m_targetAngle, 0.75f);

  // Motion classes switch the parent joint's motor.
  bodies[1]->SetMotionClass(0);
  // Class 0 clears the switch. The return to class 2 below starts the motor again without a new
  // stiffness.
  EXPECT_FALSE(hinge->IsHingeMotorOn());
  EXPECT_FALSE(hinge->IsMotorRunning());
  EXPECT_FALSE(world->IsInList(physics::PhysicsWorld::kPreStep, object));
  bodies[1]->SetMotionClass(2);
  EXPECT_TRUE(hinge->IsMotorRunning());
  EXPECT_EQ(bodies[1]->GetMotionClass(), 2u);
  // Class 1 makes the body kinematic, and the parent joint's motor stops with it.
  bodies[1]->SetMotionClass(1);
  EXPECT_TRUE(bodies[1]->IsKinematic());
  EXPECT_FALSE(hinge->IsMotorRunning());

  component->DestroyJoint(hinge);
  EXPECT_EQ(bodies[1]->GetParentJoint(), nullptr);
  EXPECT_EQ(object->GetJointCount(), 0u);
  component->DestroyJoint(nullptr);
}

TEST_F(JointTest, ConeTwistMotorAndTarget) {
  physics::ConeTwistJointDescription d{};
  d.mainAxisOnFirst[2] = d.mainAxisOnSecond[2] = 1.0f;
  d.secondaryAxisOnFirst[0] = d.secondaryAxisOnSecond[0] = 1.0f;
  d.coneLimit1 = d.coneLimit2 = 0.5f;
  d.motorOn = 1;
  d.maxDriveSpeed = 3.0f;
  // Elements 0, 4 and 8 are the diagonal of the 3 x 3 target; the rest of the description is
  // already zero, so this makes the identity.
  d.targetRotation[0] = d.targetRotation[4] = d.targetRotation[8] = 1.0f;
  d.stiffness = 1.0f;
  physics::PhysicsJoint* cone = component->CreateConeTwistJoint("neck", bodies[0], bodies[1], d);
  ASSERT_NE(cone, nullptr);
  EXPECT_EQ(cone->GetKind(), physics::PhysicsJoint::kConeTwist);
  EXPECT_TRUE(cone->IsMotorRunning());
  MotionConeTwistParams p{};
  MotionJointGetConeTwistParams(cone->GetEngineJoint(), &p);
  EXPECT_NEAR(p.m_maxDriveForce, 999999.0f, 1.0f);
  EXPECT_EQ(p.m_maxDriveSpeed, 3.0f);
  // A quarter turn about z. Element 1 is -1 here and 0 in the identity, so it alone tells which
  // target the library holds.
  const float turned[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  cone->SetConeTwistTarget(turned);
  MotionJointGetConeTwistParams(cone->GetEngineJoint(), &p);
  EXPECT_EQ(p.m_referenceRotation[1], -1.0f);

  // Zero stiffness stops the motor but leaves the switch on, so a new stiffness is enough to start
  // it again.
  cone->SetConeTwistStiffness(0.0f);
  EXPECT_TRUE(cone->IsConeTwistMotorOn());
  EXPECT_FALSE(cone->IsMotorRunning());
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  cone->SetConeTwistTarget(identity);  // motor off: ignored
  MotionJointGetConeTwistParams(cone->GetEngineJoint(), &p);
  EXPECT_EQ(p.m_referenceRotation[1], -1.0f);
  bodies[1]->SetParentJointStiffness(0.5f);
  EXPECT_TRUE(cone->IsMotorRunning());
  // The switch stops the motor although the stiffness is still 0.5.
  cone->SetConeTwistMotor(false);
  EXPECT_FALSE(cone->IsMotorRunning());
}

TEST_F(JointTest, ParentLinksOnlyWithinOneObject) {
  physics::PhysicsObject* other = component->CreateObject("crate");
  ASSERT_NE(other, nullptr);
  physics::PhysicsBody* crate = component->CreateBody("crate", other);
  ASSERT_NE(crate, nullptr);
  const float pivot[3] = {0, 0, 0};
  // Taken before any joint is made, so the later checks count only what this test adds.
  const uint32_t worldJoints = world->GetJointCount();

  physics::PhysicsJoint* inside = component->CreatePointJoint("p", bodies[0], bodies[1], pivot, pivot);
  physics::PhysicsJoint* across = component->CreatePointJoint("q", bodies[2], crate, pivot, pivot);
  ASSERT_NE(inside, nullptr);
  ASSERT_NE(across, nullptr);
  EXPECT_EQ(inside->GetKind(), physics::PhysicsJoint::kPointToPoint);
  EXPECT_EQ(bodies[1]->GetParentJoint(), inside);
  // The two bodies belong to different objects, so the joint makes no parent link. It is counted
  // by the world, while the joint inside one object is counted by that object.
  EXPECT_EQ(crate->GetParentJoint(), nullptr);
  EXPECT_EQ(object->GetJointCount(), 1u);
  EXPECT_EQ(object->GetJoint(0), inside);
  EXPECT_EQ(object->GetJoint(1), nullptr);
  EXPECT_EQ(world->GetJointCount(), worldJoints + 1);

  // A six-degree-of-freedom parent has no motor: its stiffness is not set.
  physics::SixDofJointDescription six{};
  // Rows 1 to 3 of each frame become the x, y and z axes, and row 0 stays zero.
  for (int axis = 0; axis < 3; ++axis) six.firstFrame[axis + 1][axis] = six.secondFrame[axis + 1][axis] = 1.0f;
  physics::PhysicsJoint* hip = component->CreateSixDofJoint("hip", bodies[1], bodies[2], six);
  ASSERT_NE(hip, nullptr);
  EXPECT_EQ(hip->GetKind(), physics::PhysicsJoint::kSixDof);
  bodies[2]->SetParentJointStiffness(1.0f);
  EXPECT_FALSE(hip->IsMotorRunning());
  EXPECT_EQ(hip->GetHingeStiffness(), 0.0f);
  EXPECT_EQ(hip->GetConeTwistStiffness(), 0.0f);

  // Destroying a body takes its joints with it.
  component->DestroyBody(crate);
  EXPECT_EQ(world->GetJointCount(), worldJoints);
  // This body had two joints; the one to the crate is gone and the hip remains.
  EXPECT_EQ(bodies[2]->GetJointCount(), 1u);
  // This body is the second of one joint and the first of the other, so both go, and the bodies at
  // their far ends must forget them. The fixture's pointer to it must not be used from here on.
  component->DestroyBody(bodies[1]);
  EXPECT_EQ(object->GetJointCount(), 0u);
  EXPECT_EQ(bodies[0]->GetJointCount(), 0u);
  EXPECT_EQ(bodies[2]->GetParentJoint(), nullptr);
  object->DestroyJointAt(0);  // none left: nothing happens
  component->DestroyObject(other);
}

TEST_F(JointTest, APointJointHoldsABodyUnderAStaticAnchor) {
  physics::PhysicsObject* anchorObject = component->CreateObject("anchor");
  ASSERT_NE(anchorObject, nullptr);
  physics::PhysicsBody* anchor = component->CreateStaticBody("anchor", anchorObject);
  ASSERT_NE(anchor, nullptr);
  ASSERT_NE(component->CreateBoxShape("box", half, nullptr, anchor), nullptr);
  const float at[3] = {0, 0, 10};
  anchor->SetPosition(at);
  const float below[3] = {0, 0, 9};
  bodies[0]->SetPosition(below);
  // The pivot lies at z 10 - 1 = 9, exactly where the body starts, so the joint has no gap to
  // close and any drop is a failure to hold.
  const float pivotOnAnchor[3] = {0, 0, -1};
  const float pivotOnBody[3] = {0, 0, 0};
  ASSERT_NE(component->CreatePointJoint("rope", anchor, bodies[0], pivotOnAnchor, pivotOnBody), nullptr);
  float free[3];
  bodies[1]->GetPosition(free);
  SetFrameStep(1.0f / 30.0f);
  // 60 steps of 1/30 s make two seconds.
  for (int i = 0; i < 60; ++i) component->FrameStep(true, frameStep);
  float p[3];
  bodies[0]->GetPosition(p);
  EXPECT_NEAR(p[2], 9.0f, 0.1f);
  // An unjointed body of the same object fell meanwhile.
  float fallen[3];
  bodies[1]->GetPosition(fallen);
  // Free fall at 9.81 would cover about 19.6 in two seconds, so 10 leaves a wide margin while
  // still proving that the world was stepped with gravity.
  EXPECT_LT(fallen[2], free[2] - 10.0f);
}

}  // namespace
}  // namespace physics_int_test
