// Joint kinds: body order and swapped parameters, cloning, their stored
// form, the callback joint's per-step rows, and the angle about an axis.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "runtime/hostcallbacks.h"
#include "runtime/jointkinds.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"
#include "runtime/worldsettings.h"
#include "simulation/islandsolver.h"
#include "simulation/worldregistry.h"
#include "world_fixture.h"

using namespace motion;
using physics_test::Translation;
using physics_test::WorldTest;
using testsupport::MotionBlobWriter;

namespace {

float X(const PhysVector4& v) { return v.X(); }

using JointTest = WorldTest;

TEST_F(JointTest, AStaticFirstBodyIsStoredSecondWithEveryPairExchangedAndClonesOrderAfresh) {
  RigidBody* ground = Ground();
  DynamicRigidBody* box = Box(0, 0, 1);
  DynamicRigidBody* other = Box(3, 0, 1);
  HingeParams params;
  params.anchor[0] = PhysVector4::Make(1, 0, 0, 0);
  params.anchor[1] = PhysVector4::Make(2, 0, 0, 0);
  params.rotationAxis[0] = PhysVector4::Make(0, 0, 1, 0);
  params.secondaryAxis[1] = PhysVector4::Make(0, 0, 1, 0);
  // The static body is passed first, so the constructor puts the box first and exchanges every
  // two-element parameter array with it. The anchors go in as 1 and 2 and are stored as 2 and 1,
  // and the rotation axis given at index 0 ends up at index 1.
  HingeJoint hinge(nullptr, ground, box, params);
  EXPECT_EQ(hinge.BodyA(), box);
  EXPECT_EQ(hinge.BodyB(), ground);
  EXPECT_EQ(hinge.m_swapped, 1);
  EXPECT_EQ(X(hinge.m_params.anchor[0]), 2.0f);
  EXPECT_EQ(X(hinge.m_params.anchor[1]), 1.0f);
  EXPECT_EQ(hinge.m_params.rotationAxis[1].Z(), 1.0f);
  EXPECT_EQ(hinge.m_params.secondaryAxis[0].Z(), 1.0f);

  // A clone between two movable bodies keeps the creator's order when the
  // serials say so, and gets the parameters back in that order.
  Joint* clone = hinge.Clone(nullptr, ground, other);
  // The clone must start from the creator's order, not the stored one. The stored anchors 2, 1 are
  // turned back to 1, 2, and since ground is again passed first, the new joint exchanges them once
  // more to 2, 1. Handing on the stored pair unchanged would leave 1 here.
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetType(), uint32_t{kJointHinge});
  EXPECT_EQ(X(static_cast<HingeJoint*>(clone)->m_params.anchor[0]), 2.0f) << "the dynamic body's own anchor";
  delete clone;

  PointToPointJoint both(nullptr, box, other, PointToPointParams{});
  // With two movable bodies the order comes from the proxies' serials: the body with the lower
  // serial goes first, whichever way round they were passed.
  EXPECT_EQ(both.m_swapped, box->Proxy()->serial > other->Proxy()->serial ? 1 : 0);
  ContactJoint contact(box, ground, PhysVector4::Make(0, 0, 0.5f, 0), PhysVector4::Make(0, 0, 1, 0), 0.1f);
  // A contact joint cannot be cloned, so callers of Clone have to expect null.
  EXPECT_EQ(contact.Clone(nullptr, box, ground), nullptr);
}

TEST_F(JointTest, AngleAroundAxisIsSignedFromTheSecondVectorToTheFirst) {
  const PhysVector4 z = PhysVector4::Make(0, 0, 1, 0);
  const PhysVector4 x = PhysVector4::Make(1, 0, 0, 0);
  const PhysVector4 y = PhysVector4::Make(0, 1, 0, 0);
  // Seen along +z, going from y to x is a quarter turn clockwise, hence minus pi/2. Exchanging the
  // two vectors flips only the sign.
  EXPECT_NEAR(AngleAroundAxis(z, x, y), -1.5707964f, 1e-6f);
  EXPECT_NEAR(AngleAroundAxis(z, y, x), 1.5707964f, 1e-6f);
}

// A joint template of one kind read through the registry, with the bodies
// registered first at 0 (the movable one) and 1.
class JointDataTest : public WorldTest {
 protected:
  // Builds two new boxes on every call, so bodyA and bodyB refer to the latest read only. The
  // caller owns the returned joint and deletes it, also when error is set.
  Joint* Read(const MotionBlobWriter& w, bool* error) {
    bodyA = Box(0, 0, 1);
    bodyB = Box(2, 0, 1);
    // The copy is exactly as long as the blob, so a read past the last chunk leaves the allocation
    // instead of landing in spare writer capacity.
    std::vector<uint8_t> exact(w.Data(), w.Data() + w.Size());
    MotionDataReader reader(exact.data(), static_cast<uint32_t>(exact.size()));
    reader.RegisterObject(static_cast<Collidable*>(bodyA), kTypeBody);
    reader.RegisterObject(static_cast<Collidable*>(bodyB), kTypeBody);
    Joint* joint = g_objectRegistry->CreateJointTemplate(reader);
    *error = reader.HasError() || !reader.ResolveFixUps();
    reader.Close();
    return joint;
  }
  // Writes the chunks shared by every kind. The references 0 and 1 match the order in which Read
  // registers its boxes, so changing one side means changing the other.
  static void Base(MotionBlobWriter& w, uint16_t kind) {
    w.Begin(kChunkJointKind).U16(kind).End();
    w.Begin(kChunkHostUserData).U64(0x55).End();
    w.Begin(Joint::kChunkJointBodies).Ref(kTypeBody, 0).U8(1).Ref(kTypeBody, 1).End();
  }
  // Each vector is three floats, 12 bytes, with no w. Its x is first + i, so the value found in a
  // parameter tells which stored vector it came from.
  static void Vectors(MotionBlobWriter& w, int count, float first) {
    for (int i = 0; i < count; ++i) w.F32(first + static_cast<float>(i)).F32(0).F32(0);
  }
  DynamicRigidBody* bodyA = nullptr;
  DynamicRigidBody* bodyB = nullptr;
};

TEST_F(JointDataTest, EachKindReadsItsChunksAndShortOptionalTailsKeepTheirDefaults) {
  bool error = true;
  {  // Six degrees of freedom, exactly 192 bytes: angular springs rigid.
    MotionBlobWriter w;
    Base(w, kJointSixDof);
    // The size adds up as 24 bytes of freedoms, 48 of limits, 12 of stiffness, 96 of vectors and
    // 12 of damping, 192 in all. The chunk ends there, so axes 3 to 5 must get their stiffness and
    // damping from the defaults.
    w.Begin(Joint::kChunkSixDof);
    for (uint32_t f : {0u, 1u, 2u, 0u, 1u, 2u}) w.U32(f);
    // Limits are stored as minimum and maximum pairs per axis, not as two separate arrays: axis 5
    // gets -6 and 6.
    for (int i = 0; i < 6; ++i) w.F32(-1.0f - i).F32(1.0f + i);
    w.F32(10).F32(20).F32(30);
    // The stored order differs from the order in memory. Both anchors come first (100, 101), then
    // the first body's three axes (102 to 104), then the second's (105 to 107), while frame[body]
    // holds the anchor at 0 and the axes at 1 to 3.
    Vectors(w, 8, 100);
    w.F32(0.1f).F32(0.2f).F32(0.3f);
    w.End();
    auto* joint = static_cast<SixDofJoint*>(Read(w, &error));
    ASSERT_NE(joint, nullptr);
    EXPECT_FALSE(error);
    EXPECT_EQ(joint->m_hostUserData, 0x55u);
    // The frame checks below rely on this: had the bodies been exchanged, the indices of the two
    // frames would be exchanged too.
    EXPECT_EQ(joint->BodyA(), bodyA);
    const SixDofParams& p = joint->m_params;
    EXPECT_EQ(p.axis[2].freedom, uint32_t{kAxisLimited});
    EXPECT_EQ(p.axis[5].limitMin, -6.0f);
    EXPECT_EQ(p.axis[1].stiffness, 20.0f);
    EXPECT_EQ(p.axis[2].damping, 0.3f);
    EXPECT_EQ(X(p.frame[0][0]), 100.0f) << "first anchor";
    EXPECT_EQ(X(p.frame[1][0]), 101.0f) << "second anchor";
    EXPECT_EQ(X(p.frame[0][3]), 104.0f) << "first body's z axis";
    EXPECT_EQ(X(p.frame[1][1]), 105.0f) << "second body's x axis";
    for (int a = 3; a < 6; ++a) {
      EXPECT_EQ(p.axis[a].stiffness, 1e12f);
      EXPECT_EQ(p.axis[a].damping, 0.0f);
    }
    delete joint;
  }
  {  // Hinge, exactly 68 bytes: the maximum motor force stays unlimited.
    MotionBlobWriter w;
    Base(w, kJointHinge);
    w.Begin(Joint::kChunkAnchors).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6).End();
    w.Begin(Joint::kChunkHinge);
    // Four vectors take 48 bytes and the five values after them 20, which gives the 68. The
    // vectors carry x values 10 to 13, so the last secondary axis reads 13.
    Vectors(w, 4, 10);
    w.F32(-0.5f).F32(0.5f).U32(2).F32(0.25f).F32(3.0f);
    w.End();
    auto* joint = static_cast<HingeJoint*>(Read(w, &error));
    ASSERT_NE(joint, nullptr);
    EXPECT_FALSE(error);
    EXPECT_EQ(joint->m_params.anchor[1].Z(), 6.0f);
    EXPECT_EQ(X(joint->m_params.secondaryAxis[1]), 13.0f);
    // The stored number is kept as it is and not reduced to 0 or 1.
    EXPECT_EQ(joint->m_params.useLimits, 2u);
    EXPECT_EQ(joint->m_params.maxMotorSpeed, 3.0f);
    EXPECT_EQ(joint->m_params.maxMotorForce, FLT_MAX);
    EXPECT_EQ(joint->MotorTarget(), 0.25f);
    delete joint;
  }
  {  // Cone twist, 107 bytes.
    MotionBlobWriter w;
    Base(w, kJointConeTwist);
    w.Begin(Joint::kChunkAnchors).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6).End();
    w.Begin(Joint::kChunkConeTwist);
    Vectors(w, 4, 20);
    // The flags are single bytes without padding, so the float after the first one starts at
    // offset 49 and the reader has to cope with unaligned values. The total is 48 + 23 + 36 = 107.
    w.U8(0).F32(0.3f).F32(0.6f).U8(0).F32(0.7f).U8(1).F32(2.0f).F32(50.0f);
    // Indices 0, 4 and 8 are the diagonal, so this is the identity matrix. Its last float is the
    // one checked below, which shows that the chunk was read to its end.
    for (int i = 0; i < 9; ++i) w.F32(i % 4 == 0 ? 1.0f : 0.0f);
    w.End();
    auto* joint = static_cast<ConeTwistJoint*>(Read(w, &error));
    ASSERT_NE(joint, nullptr);
    EXPECT_FALSE(error);
    EXPECT_EQ(joint->m_params.coneLimit2, 0.6f);
    EXPECT_EQ(joint->m_params.useTwistLimit, 0);
    EXPECT_EQ(joint->m_params.driveEnabled, 1);
    EXPECT_EQ(joint->m_params.maxDriveForce, 50.0f);
    EXPECT_EQ(joint->m_params.reference.row[2].Z(), 1.0f);
    delete joint;
  }
  {  // Callback joint: its header, then one chunk per row.
    MotionBlobWriter w;
    Base(w, kJointCallback);
    w.Begin(Joint::kChunkCallbackHeader).U32(2).U8(0).End();
    for (int r = 0; r < 2; ++r) {
      w.Begin(Joint::kChunkCallbackRow);
      for (int k = 0; k < 16; ++k) w.F32(static_cast<float>(r * 100 + k));
      w.End();
    }
    auto* joint = static_cast<CallbackJoint*>(Read(w, &error));
    ASSERT_NE(joint, nullptr);
    EXPECT_FALSE(error);
    EXPECT_EQ(joint->m_rowCount, 2);
    EXPECT_EQ(joint->m_secondFixed, 0);
    // Row 1, slot 15 was written as 1 * 100 + 15, so this checks both the row's place and the last
    // of its 16 values.
    EXPECT_EQ(joint->m_rows[1][CallbackJoint::kStartImpulse], 115.0f);
    delete joint;
  }
}

// The short chunks are each one byte below the sizes that read successfully above (192, 68 and
// 107), which pins those as minimum sizes. The cases using 0x7777 write that chunk in place of the
// one the kind requires.
TEST_F(JointDataTest, MissingRequiredChunksAndTooManyCallbackRowsFailTheRead) {
  const struct {
    const char* name;
    uint16_t kind;
    uint16_t chunk;
    uint32_t bytes;
  } cases[] = {
      {"six degrees without its chunk", kJointSixDof, 0x7777, 4},
      {"six degrees chunk of 191 bytes", kJointSixDof, Joint::kChunkSixDof, 191},
      {"hinge chunk of 67 bytes", kJointHinge, Joint::kChunkHinge, 67},
      {"cone twist chunk of 106 bytes", kJointConeTwist, Joint::kChunkConeTwist, 106},
      {"point to point without anchors", kJointPointToPoint, 0x7777, 24},
  };
  for (const auto& c : cases) {
    MotionBlobWriter w;
    Base(w, c.kind);
    // These two kinds also need their anchors, two vectors of 12 bytes. Supplying them leaves the
    // short chunk as the only cause of the error.
    if (c.kind == kJointHinge || c.kind == kJointConeTwist) w.Begin(Joint::kChunkAnchors).Pad(24).End();
    w.Begin(c.chunk).Pad(c.bytes).End();
    // Starts out false so that a true result can only come from Read.
    bool error = false;
    Joint* joint = Read(w, &error);
    EXPECT_TRUE(error) << c.name;
    delete joint;
  }
  // Seven rows would run past the six a callback joint holds.
  MotionBlobWriter w;
  Base(w, kJointCallback);
  w.Begin(Joint::kChunkCallbackHeader).U32(7).U8(0).End();
  for (int r = 0; r < 7; ++r) w.Begin(Joint::kChunkCallbackRow).Pad(64).End();
  bool error = false;
  auto* joint = static_cast<CallbackJoint*>(Read(w, &error));
  ASSERT_NE(joint, nullptr);
  EXPECT_TRUE(error);
  // The joint still exists after the failure, but its row count is 0 rather than 7, so a loop over
  // the rows cannot run past the array.
  EXPECT_EQ(joint->m_rowCount, 0);
  delete joint;
}

// The host's row callback: one row holding the second body's x velocity
// at 2.
struct RowLog {
  std::vector<int32_t> phases;
  std::vector<float> times;
  const Collidable* first = nullptr;
};
// DriveX uses this pointer without a check, and the joint's constructor already calls it, so it
// must be set before a joint with that callback is made.
RowLog* g_rowLog = nullptr;

// Logs the call and fills one row. After the first call, a time of 0 makes it report 9 rows while
// still writing only one, which lets the test try a bad count without overrunning the row storage.
void DriveX(Collidable* first, Collidable*, float* rows, int32_t* count, float time, int32_t phase, uintptr_t) {
  g_rowLog->phases.push_back(phase);
  g_rowLog->times.push_back(time);
  g_rowLog->first = first;
  for (int k = 0; k < 16; ++k) rows[k] = 0.0f;
  rows[6] = 1.0f;  // linear x of the second body
  rows[CallbackJoint::kValue] = 2.0f;
  rows[CallbackJoint::kLower] = -100.0f;
  rows[CallbackJoint::kUpper] = 100.0f;
  *count = phase == 0 ? 1 : (time > 0.0f ? 1 : 9);
}

TEST_F(JointTest, CallbackJointRowsAreFilledEveryStepAndDriveTheBody) {
  RowLog log;
  g_rowLog = &log;
  SetGravity(0.0f);
  RigidBody* ground = Ground(5.0f, 0.5f);
  DynamicRigidBody* box = Box(0, 0, 3);
  auto* joint = new CallbackJoint(nullptr, ground, box, &DriveX, 7);
  EXPECT_EQ(log.phases, std::vector<int32_t>{0}) << "called once when made";
  EXPECT_EQ(joint->m_rowCount, 1);
  EXPECT_EQ(joint->m_secondFixed, 0);
  objects->AddJoint(joint);
  Attach();
  EXPECT_EQ(world->GetRegistry()->GetObjectKind4JointCount(), 1u);
  Step(1.0f / 50.0f, 10);
  // One call from the constructor plus one for each of the ten steps.
  ASSERT_EQ(log.phases.size(), 11u);
  EXPECT_EQ(log.phases.back(), 1);
  EXPECT_FLOAT_EQ(log.times.back(), 50.0f) << "the per-step preparation is given 1/dt";
  EXPECT_EQ(log.first, ground) << "the creator's body order";
  // The row's target speed: the box moves along x at 2.
  EXPECT_NEAR(box->m_linearVelocity.X(), 2.0f, 1e-3f);
  // Ten steps of 1/50 s at speed 2 give 0.4. The tolerance is a little more than one step's travel
  // of 0.04.
  EXPECT_NEAR(box->Transform().row[3].X(), 2.0f * 10.0f / 50.0f, 0.05f);
  // A count outside 0..6 becomes 0.
  joint->PrepareStep(0.0f);
  // The time of 0 made DriveX report 9 rows, and the joint drops them all instead of cutting the
  // count to 6.
  EXPECT_EQ(joint->m_rowCount, 0);
  box->SetEnabled(false);
  const size_t calls = log.phases.size();
  joint->PrepareStep(50.0f);
  EXPECT_EQ(log.phases.size(), calls) << "a disabled body skips the callback";
  box->SetEnabled(true);
  // The log is a local of this test, so the pointer must not outlive it. The joint must not call
  // DriveX after this point.
  g_rowLog = nullptr;
}

// One row holding the two bodies' x velocities equal.
void HoldTogetherX(Collidable*, Collidable*, float* rows, int32_t* count, float, int32_t, uintptr_t) {
  for (int k = 0; k < 16; ++k) rows[k] = 0.0f;
  rows[0] = 1.0f;   // linear x of the first body
  rows[6] = -1.0f;  // linear x of the second
  rows[CallbackJoint::kLower] = -100.0f;
  rows[CallbackJoint::kUpper] = 100.0f;
  *count = 1;
}

// Boxes side by side whose parts take no response (they touch, so the
// island holds their contact pairs, but those give no rows), linked in a
// chain by joints: one island large enough to be cut into regions whose
// pairs give the team nothing to sweep, so its velocities go back through
// the plain write-back. The first box's push spreads down the chain and no
// momentum is lost on the way back to the bodies.
TEST_F(JointTest, ALargeIslandWhosePairsGiveNoRowsWritesItsJointsVelocitiesBack) {
  SetGravity(0.0f);
  WorldSettings settings = world->Settings();
  // All boxes but the first start at rest. With sleeping off, that cannot take them out of the
  // island before it is counted.
  settings.SetSleepingEnabled(false);
  world->SetSettings(settings);
  constexpr int kBoxes = 300;
  // Should the solver's threshold rise above 300, this stops the build instead of letting the test
  // quietly run on a smaller island's path.
  static_assert(kBoxes >= static_cast<int>(IslandSolver::kColouredBodies));
  std::vector<DynamicRigidBody*> boxes;
  for (int i = 0; i < kBoxes; ++i) {
    // Box i stands in column i % 20 and row i / 20, so box 21 is at (0.995, 0.995). The chain also
    // links the end of one row to the start of the next, such as 19 to 20; that distance does not
    // matter, because the joint rows tie velocities and not positions.
    DynamicRigidBody* box = Box(0.995f * static_cast<float>(i % 20), 0.995f * static_cast<float>(i / 20), 10.0f);
    box->Part(0).flags = static_cast<uint8_t>(box->Part(0).flags & ~kPartRayCast);
    boxes.push_back(box);
  }
  for (int i = 0; i + 1 < kBoxes; ++i) objects->AddJoint(new CallbackJoint(nullptr, boxes[i], boxes[i + 1], &HoldTogetherX, 0));
  boxes[0]->m_linearVelocity = PhysVector4::Make(3.0f, 0.0f, 0.0f, 0.0f);
  Attach();
  Step();
  const IslandManager* islands = world->GetIslandManager();
  ASSERT_EQ(islands->ActiveCount(), 1u);
  ASSERT_EQ(islands->Active(0)->BodyCount(), static_cast<uint32_t>(kBoxes));
  ASSERT_GT(islands->Active(0)->ContactPairCount(), 0u) << "the boxes touch";
  float momentum = 0.0f;
  // The boxes are all made alike, so the sum of their velocities stands for momentum. Joint
  // impulses are equal and opposite, so the sum must stay at the first box's 3; a velocity not
  // written back would change it.
  for (const DynamicRigidBody* box : boxes) momentum += box->m_linearVelocity.X();
  EXPECT_LT(boxes[0]->m_linearVelocity.X(), 2.5f) << "the first joint slowed the pushed box";
  EXPECT_GT(boxes[1]->m_linearVelocity.X(), 0.5f) << "and moved its neighbour";
  EXPECT_NEAR(momentum, 3.0f, 1e-3f) << "every box's velocity came back once";
  EXPECT_GT(boxes[1]->Transform().row[3].X(), 0.995f) << "the neighbour moved along the chain";
}


// The swing and twist of a rotation from A's frame to B's, measured
// directly: the swing is the angle between the turned main axis and B's;
// the twist is what is left about the main axis once the shortest turn has
// put the main axes together.
struct SwingTwist {
  float swing;
  float twist;
};
SwingTwist Measure(const ConeTwistParams& p, const PhysMatrix33& r) {
  const PhysVector4 e = PhysVector4::ClearW(PhysMatrix33::Combine(r, p.mainAxis[0]));
  const PhysVector4 m = p.mainAxis[1];
  // Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN.
  const float c = std::fmax(-1.0f, std::fmin(1.0f, PhysVector4::Dot3(e, m).X()));
  PhysVector4 axis = PhysVector4::Cross3(e, m);
  const float len = std::sqrt(PhysVector4::Dot3(axis, axis).X());
  PhysVector4 s = PhysVector4::ClearW(PhysMatrix33::Combine(r, p.secondaryAxis[0]));
  // Nearly parallel main axes give no usable turning axis, and dividing by their length would blow
  // up. The secondary axis is then compared as it is.
  if (len > 1e-6f) {
    axis = PhysVector4::Mul(axis, PhysVector4::Splat(1.0f / len));
    s = PhysVector4::ClearW(PhysMatrix33::Combine(PhysMatrix33::SetAxisAngle(axis, std::acos(c)), s));
  }
  // Signed angle from s to B's secondary axis about the main axis.
  const PhysVector4 u = p.secondaryAxis[1];
  // The cross product gives the sine part and the dot product the cosine part, so atan2 yields the
  // full signed range. With s = x, u = y and m = z the values are 1 and 0, a twist of +pi/2.
  const float y = PhysVector4::Dot3(PhysVector4::Cross3(s, u), m).X();
  const float x = PhysVector4::Dot3(s, u).X();
  return {std::acos(c), std::atan2(y, x)};
}

TEST(ConeTwistClampTest, RotationsOutsideTheConeOrTwistRangeAreTurnedBackOntoTheirLimits) {
  ConeTwistParams p;
  p.mainAxis[0] = p.mainAxis[1] = PhysVector4::Make(0, 0, 1, 0);
  p.secondaryAxis[0] = p.secondaryAxis[1] = PhysVector4::Make(1, 0, 0, 0);
  struct Case {
    float cone1, cone2, twistLimit;
    bool twistLimited;
  };
  // A round cone with a twist limit, an elliptical cone with one, and a round cone whose twist
  // limit of 0.2 is set but switched off and so must have no effect.
  const Case cases[] = {{0.5f, 0.5f, 0.3f, true}, {0.3f, 0.8f, 0.6f, true}, {0.6f, 0.6f, 0.2f, false}};
  std::mt19937 random(91);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Angles stay below pi, which keeps the main axes from becoming opposite, where the shortest
  // turn between them is not unique.
  std::uniform_real_distribution<float> angle(0.0f, 2.5f);
  for (const Case& k : cases) {
    p.coneLimit1 = k.cone1;
    p.coneLimit2 = k.cone2;
    p.twistLimit = k.twistLimit;
    p.useTwistLimit = k.twistLimited ? 1 : 0;
    ConeTwistJoint joint;
    joint.m_params = p;
    int clamped = 0;
    for (int i = 0; i < 400; ++i) {
      PhysVector4 axis = PhysVector4::Make(unit(random), unit(random), unit(random), 0);
      const float len = std::sqrt(PhysVector4::Dot3(axis, axis).X());
      if (len < 1e-3f) continue;
      axis = PhysVector4::Mul(axis, PhysVector4::Splat(1.0f / len));
      const PhysMatrix33 before = PhysMatrix33::SetAxisAngle(axis, angle(random));
      PhysMatrix33 r = before;
      joint.ClampRotation(r);
      const SwingTwist was = Measure(p, before);
      const SwingTwist now = Measure(p, r);
      // On an elliptical cone the allowed swing depends on direction, so only a swing under the
      // smaller limit is surely inside. With limits 0.3 and 0.8, a swing of 0.5 may or may not be
      // allowed and gets only the looser checks below.
      const bool inside = was.swing <= std::fmin(k.cone1, k.cone2) &&
                          (!k.twistLimited || std::fabs(was.twist) <= k.twistLimit);
      if (inside) {
        for (int row = 0; row < 3; ++row) {
          // The squared difference must be exactly 0: a rotation within its limits has to come
          // back untouched, not rebuilt with rounding errors.
          EXPECT_EQ(PhysVector4::Dot3(PhysVector4::Sub(r.row[row], before.row[row]),
                                      PhysVector4::Sub(r.row[row], before.row[row])).X(), 0.0f);
        }
        continue;
      }
      ++clamped;
      EXPECT_LE(now.swing, std::fmax(k.cone1, k.cone2) + 1e-3f) << "case " << k.cone1 << "/" << k.cone2;
      EXPECT_LE(now.swing, was.swing + 1e-3f);
      if (k.twistLimited) {
        EXPECT_LE(std::fabs(now.twist), k.twistLimit + 2e-3f) << "twist " << was.twist << " -> " << now.twist;
      }
      // Only a round cone has one limit for all directions, so only there can the clamped swing be
      // compared with an exact value.
      if (k.cone1 == k.cone2 && was.swing > k.cone1) {
        EXPECT_NEAR(now.swing, k.cone1, 2e-3f);
      }
      // Still a rotation.
      for (int row = 0; row < 3; ++row) {
        EXPECT_NEAR(PhysVector4::Dot3(r.row[row], r.row[row]).X(), 1.0f, 1e-4f);
      }
    }
    // Without this count the test could pass with every rotation inside the limits and no clamping
    // checked.
    EXPECT_GT(clamped, 100) << "the cases reach past the limits";
  }
}

}  // namespace
