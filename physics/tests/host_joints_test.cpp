// The host's joint entry points: where each joint goes, what the host hears,
// the parameter records in the host's body order, and the setters' wake.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/dynamicrigidbody.h"
#include "runtime/jointkinds.h"
#include "runtime/motionbodyaccess.h"
#include "runtime/motionjointaccess.h"
#include "runtime/motionworldaccess.h"
#include "runtime/primitiveshapes.h"
#include "simulation/worldregistry.h"
#include "world_fixture.h"

using namespace motion;
using physics_test::Translation;
using physics_test::WorldTest;

namespace {

// One call of the joint callback, copied by value. After a destroyed event the joint pointer is an
// address to compare with, not an object to read.
struct HostJointEvent {
  Joint* joint;
  int32_t event;
  uintptr_t userData;
};

// The callback is a plain function and has no fixture to write to, so it shares this list with the
// tests. The list outlives a single test, which is why the fixture clears it at both ends.
std::vector<HostJointEvent>& HostJointEvents() {
  static std::vector<HostJointEvent> events;
  return events;
}

void RecordHostJointEvent(Joint* joint, int32_t event, uintptr_t userData) {
  HostJointEvents().push_back({joint, event, userData});
}

// Adds a recorder for joint events to WorldTest. Tests make joints through the host functions and
// then read HostJointEvents to see what was announced and in what order.
class HostJointTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    HostJointEvents().clear();
    // Has to follow the base SetUp, since g_hostCallbacks is dereferenced here without a null
    // check.
    g_hostCallbacks->jointEvent = &RecordHostJointEvent;
  }
  void TearDown() override {
    // The recorder is unhooked before the base tears its world down, so events raised there do not
    // end up in the list. The check covers a test that ends with no callback table in place.
    if (g_hostCallbacks != nullptr) g_hostCallbacks->jointEvent = nullptr;
    HostJointEvents().clear();
    WorldTest::TearDown();
  }
  // Makes a body of radius 0.25 that does not move and hands it to the given world. The returned
  // pointer is for use in the test, which does not delete it.
  RigidBody* StaticSphere(float x, float y, float z, PhysicsWorld* into) {
    RigidBody* body = RigidBody::Create();
    EXPECT_NE(body, nullptr);
    body->AddPart(new SphereShape(0.25f), PhysTransform::Identity());
    body->SetTransform(Translation(x, y, z));
    into->AddBody(body);
    return body;
  }
};

void JointFill3(float out[3], float x, float y, float z) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// Compares exactly: the records are copied between layouts and not computed, so any difference
// means a value was lost or put in the wrong place.
void JointExpectSameFloats(const float* a, const float* b, int n, const char* what) {
  for (int i = 0; i < n; ++i) EXPECT_EQ(a[i], b[i]) << what << "[" << i << "]";
}

// The members are compared one by one so that a failure names the member that was mixed up, base
// or attached, which a comparison of the whole record would not tell.
void ExpectSameHinge(const MotionHingeParams& a, const MotionHingeParams& b) {
  JointExpectSameFloats(a.m_anchorPointOnBase, b.m_anchorPointOnBase, 3, "anchor on base");
  JointExpectSameFloats(a.m_anchorPointOnAttached, b.m_anchorPointOnAttached, 3, "anchor on attached");
  JointExpectSameFloats(a.m_rotationAxisOnBase, b.m_rotationAxisOnBase, 3, "rotation axis on base");
  JointExpectSameFloats(a.m_rotationAxisOnAttached, b.m_rotationAxisOnAttached, 3, "rotation axis on attached");
  JointExpectSameFloats(a.m_secondaryAxisOnBase, b.m_secondaryAxisOnBase, 3, "secondary axis on base");
  JointExpectSameFloats(a.m_secondaryAxisOnAttached, b.m_secondaryAxisOnAttached, 3, "secondary axis on attached");
  EXPECT_EQ(a.m_minLimit, b.m_minLimit);
  EXPECT_EQ(a.m_maxLimit, b.m_maxLimit);
  EXPECT_EQ(a.m_useLimits, b.m_useLimits);
  EXPECT_EQ(a.m_targetAngle, b.m_targetAngle);
  EXPECT_EQ(a.m_maxMotorSpeed, b.m_maxMotorSpeed);
  EXPECT_EQ(a.m_maxMotorForce, b.m_maxMotorForce);
}

// The same for cone-twist records, including the nine values of the reference rotation.
void ExpectSameConeTwist(const MotionConeTwistParams& a, const MotionConeTwistParams& b) {
  JointExpectSameFloats(a.m_anchorPointOnBase, b.m_anchorPointOnBase, 3, "anchor on base");
  JointExpectSameFloats(a.m_anchorPointOnAttached, b.m_anchorPointOnAttached, 3, "anchor on attached");
  JointExpectSameFloats(a.m_mainAxisOnBase, b.m_mainAxisOnBase, 3, "main axis on base");
  JointExpectSameFloats(a.m_mainAxisOnAttached, b.m_mainAxisOnAttached, 3, "main axis on attached");
  JointExpectSameFloats(a.m_secondaryAxisOnBase, b.m_secondaryAxisOnBase, 3, "secondary axis on base");
  JointExpectSameFloats(a.m_secondaryAxisOnAttached, b.m_secondaryAxisOnAttached, 3, "secondary axis on attached");
  JointExpectSameFloats(a.m_referenceRotation, b.m_referenceRotation, 9, "reference rotation");
  EXPECT_EQ(a.m_coneLimit1, b.m_coneLimit1);
  EXPECT_EQ(a.m_coneLimit2, b.m_coneLimit2);
  EXPECT_EQ(a.m_useTwistLimit, b.m_useTwistLimit);
  EXPECT_EQ(a.m_twistLimit, b.m_twistLimit);
  EXPECT_EQ(a.m_driveEnabled, b.m_driveEnabled);
  EXPECT_EQ(a.m_maxDriveSpeed, b.m_maxDriveSpeed);
  EXPECT_EQ(a.m_maxDriveForce, b.m_maxDriveForce);
}

// A hinge record whose every member differs from the others and from the
// defaults, so a member copied into the wrong place shows.
MotionHingeParams DistinctHinge(float base) {
  MotionHingeParams p;
  // Start from the defaults so that a member not set below still has a defined value.
  MotionJointHingeParamsInit(&p);
  // base shifts the numbers so that two records can be told apart: 0 gives the anchors 1 to 6, 10
  // gives 11 to 16.
  JointFill3(p.m_anchorPointOnBase, base + 1, base + 2, base + 3);
  JointFill3(p.m_anchorPointOnAttached, base + 4, base + 5, base + 6);
  // The axes do not depend on base. They are unit vectors, with the secondary axis at a right
  // angle to the rotation axis on both bodies, and they differ between the bodies so that an
  // exchange shows.
  JointFill3(p.m_rotationAxisOnBase, 0, 0, 1);
  JointFill3(p.m_rotationAxisOnAttached, 0, 1, 0);
  JointFill3(p.m_secondaryAxisOnBase, 1, 0, 0);
  JointFill3(p.m_secondaryAxisOnAttached, 0, 0, -1);
  // For a base of 0 or more the limits stay in order and widen with it: -0.5 to 0.75 for 0, -10.5
  // to 10.75 for 10.
  p.m_minLimit = -0.5f - base;
  p.m_maxLimit = 0.75f + base;
  p.m_useLimits = 1;
  p.m_targetAngle = 0.25f;
  p.m_maxMotorSpeed = 3.0f + base;
  p.m_maxMotorForce = 40.0f + base;
  return p;
}

// The cone-twist counterpart of DistinctHinge, with the same anchors and axes, so the same checks
// for exchanged bodies work on both kinds.
MotionConeTwistParams DistinctConeTwist(float base) {
  MotionConeTwistParams p;
  MotionJointConeTwistParamsInit(&p);
  JointFill3(p.m_anchorPointOnBase, base + 1, base + 2, base + 3);
  JointFill3(p.m_anchorPointOnAttached, base + 4, base + 5, base + 6);
  JointFill3(p.m_mainAxisOnBase, 0, 0, 1);
  JointFill3(p.m_mainAxisOnAttached, 0, 1, 0);
  JointFill3(p.m_secondaryAxisOnBase, 1, 0, 0);
  JointFill3(p.m_secondaryAxisOnAttached, 0, 0, -1);
  p.m_coneLimit1 = 0.3f + base;
  p.m_coneLimit2 = 0.4f + base;
  // 0 is the opposite of the default, so a setter that skipped this member would be noticed.
  p.m_useTwistLimit = 0;
  p.m_twistLimit = 0.9f + base;
  p.m_driveEnabled = 1;
  p.m_maxDriveSpeed = 2.0f + base;
  p.m_maxDriveForce = 70.0f + base;
  // A quarter turn about z. It is not symmetric, so a copy that swapped rows and columns would
  // give 1 and -1 in each other's place.
  const float reference[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) p.m_referenceRotation[i] = reference[i];
  return p;
}

// Wraps the creation calls, whose parameters differ, behind one signature, so that a single test
// body can run for each kind of joint.
struct JointMaker {
  const char* name;
  uint32_t type;
  std::function<void(Joint**, Collidable*, Collidable*)> make;
};

// GoogleTest finds this overload by the argument's type and uses it to print the parameter by name
// rather than as raw bytes.
void PrintTo(const JointMaker& m, std::ostream* os) { *os << m.name; }

// The order matters: other tests pick makers by position, with 0 for point-to-point, 2 for hinge
// and 3 for cone-twist. New kinds belong at the end.
const JointMaker kJointMakers[] = {
    {"PointToPoint", kJointPointToPoint,
     [](Joint** out, Collidable* a, Collidable* b) {
       // With the boxes at x 0 and x 1 the anchors meet: 0 + 0.5 = 1 - 0.5. The joint starts
       // without an error to correct.
       const float anchorA[3] = {0.5f, 0, 0};
       const float anchorB[3] = {-0.5f, 0, 0};
       MotionJointCreatePointToPoint(out, "ignored", a, b, anchorA, anchorB);
     }},
    {"SixDof", kJointSixDof,
     [](Joint** out, Collidable* a, Collidable* b) {
       MotionSixDofParams p;
       MotionJointSixDofParamsInit(&p);
       p.m_zAngularFreedom = 1;
       MotionJointCreateSixDof(out, "ignored", a, b, &p);
     }},
    {"Hinge", kJointHinge,
     [](Joint** out, Collidable* a, Collidable* b) {
       const MotionHingeParams p = DistinctHinge(0);
       MotionJointCreateHinge(out, "ignored", a, b, &p);
     }},
    {"ConeTwist", kJointConeTwist,
     [](Joint** out, Collidable* a, Collidable* b) {
       const MotionConeTwistParams p = DistinctConeTwist(0);
       MotionJointCreateConeTwist(out, "ignored", a, b, &p);
     }},
};

class HostJointKindTest : public HostJointTest, public ::testing::WithParamInterface<JointMaker> {};

// Takes one joint of each kind from creation to destruction. It must appear in the bodies' world,
// in their joint rings and in the host's events, and leave the world's list again when destroyed.
TEST_P(HostJointKindTest, IsMadeIntoTheBodiesWorldAndTheHostHearsOfBothEnds) {
  const JointMaker& maker = GetParam();
  DynamicRigidBody* a = Box(0, 0, 0);
  DynamicRigidBody* b = Box(1, 0, 0);
  Attach();
  Joint* joint = nullptr;
  maker.make(&joint, a, b);
  ASSERT_NE(joint, nullptr);
  EXPECT_EQ(MotionJointGetType(joint), static_cast<int32_t>(maker.type));
  ASSERT_EQ(objects->JointCount(), 1u);
  EXPECT_EQ(objects->JointAt(0), joint);
  EXPECT_TRUE(joint->IsLinked()) << "in both bodies' joint rings";
  EXPECT_EQ(world->GetRegistry()->JointCount(), 0u) << "one world's joint stays with that world";
  ASSERT_EQ(HostJointEvents().size(), 1u);
  EXPECT_EQ(HostJointEvents()[0].joint, joint);
  EXPECT_EQ(HostJointEvents()[0].event, kHostEventCreated);
  // Activity in the simulation is checked after a step, as creating the joint is just the first
  // half of the path into the islands.
  Step();
  EXPECT_TRUE(joint->IsActiveInSimulation());

  EXPECT_EQ(MotionJointSetUserData(joint, 0x5150), joint);
  EXPECT_EQ(MotionJointGetUserData(joint), 0x5150u);
  // The call nulls the pointer it is given, so a copy is passed. joint itself keeps the old
  // address and must not be dereferenced afterwards.
  Joint* handle = joint;
  MotionJointDestroy(&handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(objects->JointCount(), 0u);
  ASSERT_EQ(HostJointEvents().size(), 2u);
  EXPECT_EQ(HostJointEvents()[1].event, kHostEventDestroyed);
  // The user data was set after the creation event, so this shows that the destroyed event carries
  // the value current at that time.
  EXPECT_EQ(HostJointEvents()[1].userData, 0x5150u);
  Step();  // the islands hold nothing of it any more
}

// The generator gives readable test names. GoogleTest requires them to be unique and made of
// letters, digits and underscores, so a new maker's name has to follow that.
INSTANTIATE_TEST_SUITE_P(HostJoints, HostJointKindTest, ::testing::ValuesIn(kJointMakers),
                         [](const ::testing::TestParamInfo<JointMaker>& info) { return std::string(info.param.name); });

// Where a joint is stored depends on its bodies: in their world if they share one, in the
// collision world's registry if they do not, and in the first body's world if there is no second
// body. Destroying must remove it from whichever list holds it.
TEST_F(HostJointTest, JointsAcrossTwoWorldsBelongToTheCollisionWorldAndOneBodyJointsToItsWorld) {
  DynamicRigidBody* a = Box(0, 0, 0);
  Attach();
  PhysicsWorld* other = nullptr;
  MotionWorldCreate(&other, "ignored");
  ASSERT_NE(other, nullptr);
  MotionCollisionWorldAddPhysicsWorld(world, other, 0);
  DynamicRigidBody* b = physics_test::MakeBox(1, 0, 0, other);

  Joint* across = nullptr;
  // Maker 2 is the hinge, between a in objects and b in other.
  kJointMakers[2].make(&across, a, b);
  ASSERT_NE(across, nullptr);
  EXPECT_EQ(objects->JointCount(), 0u);
  EXPECT_EQ(other->JointCount(), 0u);
  ASSERT_EQ(world->GetRegistry()->JointCount(), 1u);
  EXPECT_EQ(world->GetRegistry()->GetJoint(0), across);
  Step();
  EXPECT_TRUE(across->IsActiveInSimulation());

  Joint* alone = nullptr;
  // A null second body ties the joint to the fixed world.
  kJointMakers[0].make(&alone, a, nullptr);
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(objects->JointCount(), 1u) << "a joint against the world goes into its body's world";

  MotionJointDestroy(&across);
  EXPECT_EQ(world->GetRegistry()->JointCount(), 0u);
  MotionJointDestroy(&alone);
  EXPECT_EQ(objects->JointCount(), 0u);
  Step();
  // Two joints, each created and destroyed once.
  ASSERT_EQ(HostJointEvents().size(), 4u);
}

// A joint may store its bodies in the opposite order to the host's. The host's records speak of
// base and attached, so the create, set and get functions each have to exchange the two sides when
// m_swapped is set. A get after a set would hide an exchange missing from both, so the stored
// parameters are looked at directly as well.
TEST_F(HostJointTest, ParameterRecordsKeepTheHostsBodyOrderWhenTheJointSwapsItsBodies) {
  RigidBody* still = StaticSphere(0, 0, 5, objects);
  DynamicRigidBody* box = Box(0, 0, 0);

  const MotionHingeParams hinge = DistinctHinge(0);
  Joint* h = nullptr;
  MotionJointCreateHinge(&h, "ignored", still, box, &hinge);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->m_swapped, 1) << "the dynamic body is stored first";
  EXPECT_EQ(h->BodyA(), box);
  // Index 0 belongs to BodyA, which is now the box and thus the host's attached body. The value is
  // 4, while the base anchor would give 1.
  EXPECT_EQ(static_cast<HingeJoint*>(h)->m_params.anchor[0].X(), hinge.m_anchorPointOnAttached[0]);
  MotionHingeParams read;
  MotionJointGetHingeParams(h, &read);
  ExpectSameHinge(read, hinge);
  const MotionHingeParams changed = DistinctHinge(10);
  MotionJointSetHingeParams(h, &changed);
  // The setter exchanges the sides too: the base anchor, 11 for this record, goes to index 1.
  EXPECT_EQ(static_cast<HingeJoint*>(h)->m_params.anchor[1].X(), changed.m_anchorPointOnBase[0]);
  MotionJointGetHingeParams(h, &read);
  ExpectSameHinge(read, changed);

  const MotionConeTwistParams cone = DistinctConeTwist(0);
  Joint* c = nullptr;
  MotionJointCreateConeTwist(&c, "ignored", still, box, &cone);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->m_swapped, 1);
  MotionConeTwistParams coneRead;
  MotionJointGetConeTwistParams(c, &coneRead);
  ExpectSameConeTwist(coneRead, cone);
  const MotionConeTwistParams coneChanged = DistinctConeTwist(20);
  MotionJointSetConeTwistParams(c, &coneChanged);
  // The attached main axis is (0, 1, 0) and the base one (0, 0, 1), so y tells which of them was
  // stored first.
  EXPECT_EQ(static_cast<ConeTwistJoint*>(c)->m_params.mainAxis[0].Y(), 1.0f) << "the attached body's axis first";
  MotionJointGetConeTwistParams(c, &coneRead);
  ExpectSameConeTwist(coneRead, coneChanged);

  // Between two dynamic bodies in the host's order nothing is exchanged.
  DynamicRigidBody* second = Box(3, 0, 0);
  Joint* straight = nullptr;
  // Between two dynamic bodies the one with the lower proxy serial is stored first. Passing them
  // in that order makes an exchange unnecessary, whichever of them was given the lower number.
  const bool boxFirst = box->Proxy()->serial < second->Proxy()->serial;
  MotionJointCreateHinge(&straight, "ignored", boxFirst ? box : second, boxFirst ? second : box, &hinge);
  ASSERT_NE(straight, nullptr);
  EXPECT_EQ(straight->m_swapped, 0);
  EXPECT_EQ(static_cast<HingeJoint*>(straight)->m_params.anchor[0].X(), hinge.m_anchorPointOnBase[0]);
  MotionJointGetHingeParams(straight, &read);
  ExpectSameHinge(read, hinge);

  MotionJointDestroy(&h);
  MotionJointDestroy(&c);
  MotionJointDestroy(&straight);
  EXPECT_EQ(objects->JointCount(), 0u);
}

// Each setter has to do two things: store the value in the joint and wake the first body. The wake
// goes through the collision world, so before Attach the value is stored but the result is 0.
TEST_F(HostJointTest, SettersStoreTheirValueAndWakeTheFirstBodyThroughItsWorld) {
  DynamicRigidBody* a = Box(0, 0, 0);
  DynamicRigidBody* b = Box(1.5f, 0, 0);
  Joint* hinge = nullptr;
  kJointMakers[2].make(&hinge, a, b);
  Joint* cone = nullptr;
  kJointMakers[3].make(&cone, a, b);
  ASSERT_NE(hinge, nullptr);
  ASSERT_NE(cone, nullptr);
  // These refer to the joints' own parameters, so later checks see each change at once. They are
  // valid until the joints are destroyed at the end of the test.
  auto& hingeParams = static_cast<HingeJoint*>(hinge)->m_params;
  auto& coneParams = static_cast<ConeTwistJoint*>(cone)->m_params;
  EXPECT_EQ(MotionJointSetHingeUseLimits(hinge, 2), 0) << "no collision world: nothing to wake";
  // The value is kept as given, 2, and not reduced to 0 or 1.
  EXPECT_EQ(hingeParams.useLimits, 2u);

  Attach();
  // Each setter, then whether it stored its value; every one wakes.
  const struct {
    const char* name;
    // Where the lambda returns 1 itself, the entry tests just the stored value and the wake, not a
    // result of the call.
    std::function<int()> set;
    std::function<bool()> stored;
  } setters[] = {
      {"use limits", [&] { return MotionJointSetHingeUseLimits(hinge, 3); }, [&] { return hingeParams.useLimits == 3; }},
      {"target angle",
       [&] {
         MotionJointSetHingeTargetAngle(hinge, 0.4f);
         return 1;
       },
       [&] { return hingeParams.targetAngle == 0.4f; }},
      {"cone-twist flag", [&] { return MotionJointSetConeTwistFlag(cone, 0); },
       [&] { return coneParams.driveEnabled == 0; }},
      {"reference rotation",
       [&] {
         // A quarter turn about y, given row by row: element 2 becomes row 0's z and element 6 row
         // 2's x. Swapped rows and columns would reverse both signs.
         const float r[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
         MotionJointSetConeTwistReferenceRotation(cone, r);
         return 1;
       },
       [&] { return coneParams.reference.row[0].Z() == 1.0f && coneParams.reference.row[2].X() == -1.0f; }},
  };
  for (const auto& s : setters) {
    // Put the pair to sleep again.
    a->Sleep();
    b->Sleep();
    // Each round has to begin asleep, or the wake caused by the previous setter would satisfy the
    // check below.
    ASSERT_TRUE(MotionBodyIsAsleep(hinge->BodyA())) << s.name;
    EXPECT_EQ(s.set(), 1) << s.name;
    EXPECT_TRUE(s.stored()) << s.name;
    EXPECT_FALSE(MotionBodyIsAsleep(hinge->BodyA())) << s.name << " wakes the first body";
  }

  // The accessors of one kind leave a joint of another kind alone.
  unsigned char coneBefore[sizeof(ConeTwistParams)];
  unsigned char hingeBefore[sizeof(HingeParams)];
  // Snapshots of the raw bytes catch a write to any member, including those without a check of
  // their own.
  std::memcpy(coneBefore, &coneParams, sizeof coneBefore);
  std::memcpy(hingeBefore, &hingeParams, sizeof hingeBefore);
  // From here each call gets a joint of the wrong kind. Writing one kind's record into the other's
  // parameters would overwrite unrelated members, so the type has to be checked first.
  EXPECT_EQ(MotionJointSetHingeUseLimits(cone, 7), 0);
  MotionJointSetHingeTargetAngle(cone, 9.0f);
  const MotionHingeParams wrongHinge = DistinctHinge(50);
  MotionJointSetHingeParams(cone, &wrongHinge);
  EXPECT_EQ(MotionJointSetConeTwistFlag(hinge, 5), 0);
  const MotionConeTwistParams wrongCone = DistinctConeTwist(50);
  MotionJointSetConeTwistParams(hinge, &wrongCone);
  EXPECT_EQ(std::memcmp(&coneParams, coneBefore, sizeof coneBefore), 0);
  EXPECT_EQ(std::memcmp(&hingeParams, hingeBefore, sizeof hingeBefore), 0);
  // Filled with known values beforehand, so an unchanged limit of 50.75 shows that the getter
  // wrote nothing there.
  MotionHingeParams untouched = wrongHinge;
  MotionJointGetHingeParams(cone, &untouched);
  EXPECT_EQ(untouched.m_maxLimit, wrongHinge.m_maxLimit) << "nothing read from a cone-twist joint";

  // Starts out non-null so that the null after the failed creation is visible. The variable is a
  // copy, so hinge can still be destroyed below.
  Joint* none = hinge;
  MotionJointCreateHinge(&none, "ignored", nullptr, b, &wrongHinge);
  EXPECT_EQ(none, nullptr) << "a joint needs its first body";
  MotionJointDestroy(&hinge);
  MotionJointDestroy(&cone);
}

// Two equal boxes start at the same height, one of them jointed, so the free one proves that
// gravity acts on the pair. There is no ground in this scene to stop a fall.
TEST_F(HostJointTest, PointToPointJointHoldsAHangingBoxAgainstGravity) {
  SetGravity(-10.0f);
  RigidBody* ceiling = StaticSphere(0, 0, 5, objects);
  DynamicRigidBody* hanging = Box(0, 0, 3.5f);  // its top at z 4
  DynamicRigidBody* falling = Box(5, 0, 3.5f);
  Attach();
  Joint* joint = nullptr;
  // The ceiling's anchor is at 5 - 1 = 4 and the box's at 3.5 + 0.5 = 4, so the joint starts
  // satisfied and the box should stay where it is.
  const float onCeiling[3] = {0, 0, -1};
  const float onBox[3] = {0, 0, 0.5f};
  MotionJointCreatePointToPoint(&joint, "ignored", ceiling, hanging, onCeiling, onBox);
  ASSERT_NE(joint, nullptr);
  Step(1.0f / 60.0f, 60);
  EXPECT_NEAR(hanging->Transform().row[3].Z(), 3.5f, 0.05f) << "held by the joint";
  // After 60 steps, one second, free fall covers about 5 units, from 3.5 down to about -1.5.
  EXPECT_LT(falling->Transform().row[3].Z(), 0.0f) << "the same box without a joint falls";
  MotionJointDestroy(&joint);
  Step(1.0f / 60.0f, 30);
  // Half a second after the release the box has fallen about 1.25 units, to about 2.25, which is
  // clearly below the 3.0 tested.
  EXPECT_LT(hanging->Transform().row[3].Z(), 3.0f) << "released";
}

// Fixes the values a host gets when it initialises a record and changes nothing, and then follows
// a changed six-degrees-of-freedom record into the joint. Hosts that rely on the defaults would
// behave differently if these numbers moved.
TEST_F(HostJointTest, ParameterRecordsStartFromTheKindDefaultsAndTheDescriptorLimits) {
  MotionHingeParams hinge;
  MotionJointHingeParamsInit(&hinge);
  EXPECT_EQ(hinge.m_minLimit, -100000.0f);
  EXPECT_EQ(hinge.m_maxLimit, 100000.0f);
  EXPECT_EQ(hinge.m_maxMotorForce, 1e10f);
  EXPECT_EQ(hinge.m_maxMotorSpeed, 0.04f);
  EXPECT_EQ(hinge.m_useLimits, 0u);
  EXPECT_EQ(hinge.m_rotationAxisOnBase[0], 1.0f);
  EXPECT_EQ(hinge.m_secondaryAxisOnAttached[1], 1.0f);

  MotionConeTwistParams cone;
  MotionJointConeTwistParamsInit(&cone);
  EXPECT_EQ(cone.m_coneLimit1, 0.5f);
  EXPECT_EQ(cone.m_twistLimit, 1.05f);
  EXPECT_EQ(cone.m_useTwistLimit, 1);
  EXPECT_EQ(cone.m_maxDriveSpeed, 0.4f);
  EXPECT_EQ(cone.m_maxDriveForce, 1e10f);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The identity as reference leaves the rest pose unrotated.
  JointExpectSameFloats(cone.m_referenceRotation, identity, 9, "reference rotation");

  MotionSixDofParams six;
  MotionJointSixDofParamsInit(&six);
  EXPECT_EQ(six.m_xLinearFreedom, 0u);
  EXPECT_EQ(six.m_zAngularStiffness, 1e12f);
  EXPECT_EQ(six.m_yLinearLimitMin, -100000.0f);
  EXPECT_EQ(six.m_xAngularLimitMax, 100000.0f);
  EXPECT_EQ(six.m_axisZOnAttached[2], 1.0f);
  // The six-degrees-of-freedom record reaches the joint axis by axis.
  six.m_yAngularFreedom = 2;
  six.m_yAngularLimitMin = -0.3f;
  six.m_yAngularDamping = 0.5f;
  JointFill3(six.m_anchorPointOnAttached, 7, 8, 9);
  DynamicRigidBody* a = Box(0, 0, 0);
  DynamicRigidBody* b = Box(2, 0, 0);
  Joint* joint = nullptr;
  // As in the hinge test, the body with the lower serial goes first so that the sides are not
  // exchanged. Otherwise the attached anchor would not be in frame[1].
  const bool aFirst = a->Proxy()->serial < b->Proxy()->serial;
  MotionJointCreateSixDof(&joint, "ignored", aFirst ? a : b, aFirst ? b : a, &six);
  ASSERT_NE(joint, nullptr);
  const SixDofParams& stored = static_cast<SixDofJoint*>(joint)->m_params;
  // The y angular settings arrive at axis index 4. Index 3, the x angular axis just before it,
  // keeps its default of 0, so a shift by one would be noticed.
  EXPECT_EQ(stored.axis[4].freedom, 2u);
  EXPECT_EQ(stored.axis[4].limitMin, -0.3f);
  EXPECT_EQ(stored.axis[4].damping, 0.5f);
  EXPECT_EQ(stored.axis[3].freedom, 0u);
  // frame[1] is the attached body's side and its entry 0 the anchor, here (7, 8, 9).
  EXPECT_EQ(stored.frame[1][0].Z(), 9.0f);
  MotionJointDestroy(&joint);
}

}  // namespace
