// Dynamic rigid bodies: mass properties, impulses, damping and sleep
// records, integration, sleep state, data, cloning, deferred moves and the
// entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "body_fixture.h"
#include "runtime/contactpair.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/hostcallbacks.h"
#include "runtime/joint.h"
#include "runtime/motiondatareader.h"
#include "runtime/motiondynamicbody.h"
#include "runtime/movecommand.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"

namespace {

using namespace motion;
using physics_test::BodyTest;
using physics_test::RotationZ;
using physics_test::TestMeshShape;
using physics_test::Translation;
using testsupport::MotionBlobWriter;

using DynamicBodyTest = BodyTest;

// Rounded to float this is about 4e-8 above the true value, so cosines of it are not exactly 0 and
// the checks on turned bodies need a tolerance.
constexpr float kHalfPi = 1.57079637f;

// Without parts the inverse mass is 0, so an impulse of 5 changes the velocity by 5 * 0 = 0 and no
// special case is needed. The inertia starts as the identity, not as zero. The body's memory comes
// from a pool, whose live count shows that delete gave it back.
TEST_F(DynamicBodyTest, StartsMasslessAndIgnoresImpulsesWithoutParts) {
  DynamicRigidBody* body = DynamicRigidBody::Create();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->Proxy()->kind, kKindDynamicRigidBody);
  EXPECT_TRUE(body->IsKind(1));
  EXPECT_TRUE(body->IsKind(kKindDynamicRigidBody));
  EXPECT_FALSE(body->IsKind(2));
  EXPECT_EQ(body->m_mass, 0.0f);
  EXPECT_EQ(body->m_inverseMass, 0.0f);
  EXPECT_EQ(body->m_inertia.row[1].Y(), 1.0f);
  body->ApplyLinearImpulse(PhysVector4::Make(5, 0, 0, 0));
  body->ApplyImpulseAtPoint(PhysVector4::Make(0, 5, 0, 0), PhysVector4::Make(1, 0, 0, 0));
  EXPECT_EQ(body->m_linearVelocity.X(), 0.0f);
  EXPECT_EQ(body->m_linearVelocity.Y(), 0.0f);
  delete body;
  EXPECT_EQ(g_pools[kPoolDynamicRigidBody]->LiveCount(), 0);
}

// Writing a part's mass does not touch the body's total, so UpdateMass has to sum the parts (1 + 3
// = 4) before SetMass can scale them. The factor is then 8 / 4 = 2, which gives 2 and 6 and keeps
// the ratio between the parts.
TEST_F(DynamicBodyTest, SetMassScalesTheParts) {
  DynamicRigidBody* body = DynamicRigidBody::Create();
  const int32_t a = body->AddPart(new SphereShape(1), Translation(-1, 0, 0));
  const int32_t b = body->AddPart(new SphereShape(1), Translation(1, 0, 0));
  body->Part(a).mass = 1.0f;
  body->Part(b).mass = 3.0f;
  body->UpdateMass();
  EXPECT_EQ(body->m_mass, 4.0f);
  body->SetMass(8.0f);
  EXPECT_EQ(body->Part(a).mass, 2.0f);
  EXPECT_EQ(body->Part(b).mass, 6.0f);
  EXPECT_EQ(body->m_inverseMass, 0.125f);
  delete body;
}

// With a total of 0 there is no factor to scale by, so the volumes serve as weights: 8 * 1/4 = 2
// and 8 * 3/4 = 6. BoxShape takes half extents, hence the volumes 1 and 3. The new centre is (2 *
// -1 + 6 * 1) / 8 = 0.5.
TEST_F(DynamicBodyTest, SetMassOnAMasslessBodySpreadsItByVolume) {
  DynamicRigidBody* body = DynamicRigidBody::Create();
  const int32_t small = body->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), Translation(-1, 0, 0));  // volume 1
  const int32_t large = body->AddPart(new BoxShape(1.5f, 0.5f, 0.5f), Translation(1, 0, 0));   // volume 3
  body->Part(small).mass = 0.0f;
  body->Part(large).mass = 0.0f;
  body->UpdateMass();
  ASSERT_EQ(body->m_mass, 0.0f);
  MotionBodySetMass(body, 8.0f);
  EXPECT_EQ(body->Part(small).mass, 2.0f);
  EXPECT_EQ(body->Part(large).mass, 6.0f);
  EXPECT_EQ(MotionBodyGetMass(body), 8.0f);
  EXPECT_FLOAT_EQ(body->m_centerOfMass.X(), 0.5f) << "the centre of mass follows the new masses";
  // Scaling by 8 / 0 would show up here as infinities or NaN.
  for (const PhysVector4& row : body->m_inverseInertia.row) {
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(row.Lane(k)));
  }

  // Without any part that carries mass there is nothing to spread.
  DynamicRigidBody* hollow = DynamicRigidBody::Create();
  // A mesh part carries no mass, so the body keeps the mass it was given without any part to hold
  // it. Setting 0 gives inverses of 0 instead of dividing by it.
  hollow->AddPart(new TestMeshShape(), PhysTransform::Identity());
  hollow->SetMass(5.0f);
  EXPECT_EQ(hollow->m_mass, 5.0f);
  EXPECT_EQ(hollow->m_inverseMass, 0.2f);
  hollow->SetMass(0.0f);
  EXPECT_EQ(hollow->m_inverseMass, 0.0f);
  EXPECT_EQ(hollow->m_inverseInertia.row[0].X(), 0.0f);
  delete body;
  delete hollow;
}

// New parts get a density of 1000, so a unit cube weighs 1000. Each cube adds m * (y * y + z * z)
// = 1000 to the moment about x and m * (x * x + y * y) = 2000 to that about z. Both products x * y
// are +1, so the off-diagonal entry is -(1000 + 1000).
TEST_F(DynamicBodyTest, CentreOfMassAndInertiaOfOffsetAndTurnedParts) {
  // Two unit cubes of mass 1000 at (1, 1, 0) and (-1, -1, 0): the products
  // of inertia are negative (subtracted), the centre is the origin.
  DynamicRigidBody* pair = DynamicRigidBody::Create();
  pair->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), Translation(1, 1, 0));
  pair->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), Translation(-1, -1, 0));
  EXPECT_EQ(pair->m_mass, 2000.0f);
  EXPECT_EQ(pair->m_centerOfMass.X(), 0.0f);
  const float own = 1000.0f / 6.0f;  // a cube's moment about its centre
  const PhysMatrix33 i = pair->InertiaTensor();
  EXPECT_FLOAT_EQ(i.row[0].X(), 2 * (own + 1000.0f));
  EXPECT_FLOAT_EQ(i.row[2].Z(), 2 * (own + 2000.0f));
  EXPECT_FLOAT_EQ(i.row[0].Y(), -2000.0f);
  EXPECT_FLOAT_EQ(i.row[1].X(), -2000.0f);
  EXPECT_EQ(i.row[0].Z(), 0.0f);

  // A long box (along its local x) turned onto the body's y axis, moved
  // along x, beside a sphere at the origin: the box's own moments turn with
  // it, the parallel-axis terms stay about the body's axes.
  DynamicRigidBody* turned = DynamicRigidBody::Create();
  // The box measures 4 x 1 x 1. Once turned, its length lies along y, so the moment about x uses
  // the long side (16 + 1) and the one about y the short sides (1 + 1). Leaving out the turn would
  // swap the two.
  turned->AddPart(new BoxShape(2.0f, 0.5f, 0.5f), RotationZ(kHalfPi, 3, 0, 0));
  turned->AddPart(new SphereShape(1.0f), PhysTransform::Identity());
  const double m = turned->Part(0).mass;  // 4000
  const double s = turned->Part(1).mass;  // 4188.79
  const double cx = 3.0 * m / (m + s);
  EXPECT_NEAR(turned->m_centerOfMass.X(), cx, 1e-5);
  const PhysMatrix33 t = turned->InertiaTensor();
  const double longSide = m / 12.0 * (16 + 1), across = m / 12.0 * (1 + 1), ball = 0.4 * s;
  // Both parts lie on the x axis, so their distance from the common centre adds to the moments
  // about y and z but not to the one about x. The moments reach about 25,700, where neighbouring
  // floats are 0.002 apart, hence the tolerance of 0.05.
  const double shift = m * (3.0 - cx) * (3.0 - cx) + s * cx * cx;
  EXPECT_NEAR(t.row[0].X(), longSide + ball, 0.05);
  EXPECT_NEAR(t.row[1].Y(), across + ball + shift, 0.05);
  EXPECT_NEAR(t.row[2].Z(), longSide + ball + shift, 0.05);
  EXPECT_NEAR(t.row[0].Y(), 0.0, 0.05);

  // The inverse is the tensor's.
  const PhysMatrix33 product = PhysMatrix33::Multiply(t, turned->m_inverseInertia);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(product.row[r].Lane(c), r == c ? 1.0 : 0.0, 1e-4);
  }
  delete pair;
  delete turned;
}

// InvertInertia derives the inverse from m_inertia, so it must follow every direct write to that
// field. A singular tensor gives a zero inverse, which means the body does not turn, rather than a
// division by 0.
TEST_F(DynamicBodyTest, InertiaInversionPaths) {
  DynamicRigidBody* body = DynamicRigidBody::Create();
  const auto diagonal = [](float v) {
    return PhysMatrix33{{PhysVector4::Make(v, 0, 0, 0), PhysVector4::Make(0, v, 0, 0), PhysVector4::Make(0, 0, v, 0)}};
  };
  body->m_inertia = diagonal(0.0f);
  body->InvertInertia();
  EXPECT_EQ(body->m_inverseInertia.row[1].Y(), 0.0f);
  // A determinant of 1e39 leaves the float range; scaled down it does not.
  body->m_inertia = diagonal(1e13f);
  body->InvertInertia();
  EXPECT_NEAR(body->m_inverseInertia.row[2].Z(), 1e-13f, 1e-18f);
  body->m_inertia = diagonal(4.0f);
  body->InvertInertia();
  EXPECT_EQ(body->m_inverseInertia.row[0].X(), 0.25f);
  delete body;
}

// Impulses add to the current velocity, so the test clears it between steps. A unit cube of mass 2
// has the moment 2 / 6 = 1/3, so an angular impulse of 1 adds 3, and a linear impulse of 3 adds 3
// / 2 = 1.5.
TEST_F(DynamicBodyTest, Impulses) {
  DynamicRigidBody* body = DynamicRigidBody::Create();
  body->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), PhysTransform::Identity());
  body->SetMass(2.0f);  // inertia 1/3 about each axis
  body->SetTransform(RotationZ(kHalfPi, 5, 0, 0));
  body->ApplyLinearImpulse(PhysVector4::Make(1, 2, 3, 0));
  EXPECT_EQ(body->m_linearVelocity.Z(), 1.5f);
  body->ApplyAngularImpulse(PhysVector4::Make(0, 0, 1, 0));
  EXPECT_NEAR(body->m_angularVelocity.Z(), 3.0f, 1e-5f);
  body->m_angularVelocity = PhysVector4::Zero();
  // At a point one unit above the centre, pushing along x: turns about -z.
  body->ApplyImpulseAtPoint(PhysVector4::Make(1, 0, 0, 0), PhysVector4::Make(5, 1, 0, 0));
  EXPECT_NEAR(body->m_angularVelocity.Z(), -3.0f, 1e-5f);
  body->m_angularVelocity = PhysVector4::Zero();
  body->m_linearVelocity = PhysVector4::Zero();
  // Body space: local x is world y, the local point (1, 0, 0) is world (5, 1, 0).
  body->ApplyLocalImpulseAtLocalPoint(PhysVector4::Make(-1, 0, 0, 0), PhysVector4::Make(0, 1, 0, 0));
  EXPECT_NEAR(body->m_linearVelocity.Y(), -0.5f, 1e-6f);
  EXPECT_NEAR(body->m_angularVelocity.Z(), 3.0f, 1e-5f);
  body->SetKinematic(true);
  body->ApplyLinearImpulse(PhysVector4::Make(10, 0, 0, 0));
  body->ApplyAngularImpulse(PhysVector4::Make(10, 0, 0, 0));
  EXPECT_NEAR(body->m_linearVelocity.X(), 0.0f, 1e-6f) << "kinematic bodies ignore impulses";
  EXPECT_NEAR(body->m_angularVelocity.X(), 0.0f, 1e-6f);
  delete body;
}

// One damping record holds the three linear values in slots 0 to 2 and the angular one in slot 3.
// It is taken from its pool by the first value that is not 0 and returned when all four are 0
// again, so the pointer may become null after any setter.
TEST_F(DynamicBodyTest, DampingAndSleepRecordsLiveOnlyWhileSet) {
  DynamicRigidBody* body = DynamicRigidBody::Create();
  PhysicsPool* damping = g_pools[kPoolDampingRecord];
  PhysicsPool* sleep = g_pools[kPoolSleepThresholdRecord];
  body->SetLinearDamping(0, 0, 0);
  EXPECT_EQ(damping->LiveCount(), 0) << "defaults need no record";
  MotionBodySetUniformLinearDamping(body, 0.5f);
  MotionBodySetAngularDamping(body, 0.1f);
  EXPECT_EQ(damping->LiveCount(), 1);
  EXPECT_EQ(body->m_damping->values[1], 0.5f);
  MotionBodySetLinearDamping(body, 0, 0, 0);
  EXPECT_EQ(damping->LiveCount(), 1) << "the angular value still holds it";
  MotionBodySetAngularDamping(body, 0);
  EXPECT_EQ(damping->LiveCount(), 0);
  EXPECT_EQ(body->m_damping, nullptr);

  // Here -1 means unset, and the getters also return it when there is no record. A value of 0 is a
  // real setting, unlike with damping. The linear threshold, the angular threshold and the time
  // share one record, which stays until the last of them is unset.
  MotionBodySetSleepTime(body, -1.0f);
  EXPECT_EQ(sleep->LiveCount(), 0);
  MotionBodySetLinearSleepThreshold(body, 0.2f);
  MotionBodySetAngularSleepThreshold(body, 0.3f);
  MotionBodySetSleepTime(body, 2.0f);
  EXPECT_EQ(MotionBodyGetAngularSleepThreshold(body), 0.3f);
  EXPECT_EQ(MotionBodyGetLinearSleepThreshold(body), 0.2f);
  MotionBodySetLinearSleepThreshold(body, -1.0f);
  MotionBodySetSleepTime(body, -1.0f);
  EXPECT_EQ(sleep->LiveCount(), 1);
  MotionBodySetAngularSleepThreshold(body, -1.0f);
  EXPECT_EQ(sleep->LiveCount(), 0) << "back when the last value is unset";
  EXPECT_EQ(MotionBodyGetSleepTime(body), -1.0f);
  MotionBodySetSleepTime(body, 4.0f);
  delete body;
  EXPECT_EQ(sleep->LiveCount(), 0) << "the body gives its record back";
}

// The position moves by velocity times step: 1 + 2 * 0.5 = 2 and 3 - 1 * 0.5 = 2.5. The rotation
// is compared exactly, because a spin of 1e-8 has to leave it untouched.
TEST_F(DynamicBodyTest, Integration) {
  DynamicRigidBody* body = DynamicRigidBody::Create();
  body->SetTransform(Translation(1, 2, 3));
  body->m_linearVelocity = PhysVector4::Make(2, 0, -1, 0);
  body->m_angularVelocity = PhysVector4::Make(0, 0, 1e-8f, 0);
  body->Integrate(0.5f);
  EXPECT_EQ(body->Transform().row[0].X(), 1.0f) << "a spin below the float epsilon is no spin";
  EXPECT_EQ(body->Transform().row[1].Y(), 1.0f);
  EXPECT_EQ(body->Transform().row[3].X(), 2.0f);
  EXPECT_EQ(body->Transform().row[3].Z(), 2.5f);

  // A quarter turn about z around an off-centre centre of mass.
  body->SetTransform(Translation(0, 0, 0));
  body->m_centerOfMass = PhysVector4::Make(1, 0, 0, 0);
  body->m_linearVelocity = PhysVector4::Zero();
  body->m_angularVelocity = PhysVector4::Make(0, 0, kHalfPi, 0);
  // The body turns about its centre of mass, not its origin. The offset (1, 0, 0) turns into (0,
  // 1, 0), so the origin has to move to (1, 0, 0) - (0, 1, 0) = (1, -1, 0) to keep the centre in
  // place. The rows are the turned local axes, with the position in row 3.
  body->Integrate(1.0f);
  const PhysTransform& t = body->Transform();
  EXPECT_NEAR(t.row[0].Y(), 1.0f, 1e-6f);
  EXPECT_NEAR(t.row[1].X(), -1.0f, 1e-6f);
  EXPECT_NEAR(t.row[2].Z(), 1.0f, 1e-6f);
  EXPECT_NEAR(PhysVector4::Dot3(t.row[0], t.row[1]).X(), 0.0f, 1e-7f);
  // The centre of mass stays where it was: (1, 0, 0).
  EXPECT_NEAR(t.row[3].X(), 1.0f, 1e-6f);
  EXPECT_NEAR(t.row[3].Y(), -1.0f, 1e-6f);
  delete body;
}

// The arguments are the step, the time to sleep, and the linear and angular thresholds used when
// the body has none of its own. At speed 0.1 under a threshold of 0.2 the timer reaches 0.25,
// still below 0.4, and then 0.5, which makes the body ready to sleep. One step above a threshold
// resets the timer.
TEST_F(DynamicBodyTest, SleepStateAndWaking) {
  DynamicRigidBody* body = DynamicRigidBody::Create();
  const auto state = [&] { return body->Proxy()->ActivationStateBits(); };
  body->Proxy()->activation = 0xA0;  // the upper bits are kept
  body->m_linearVelocity = PhysVector4::Make(0.1f, 0, 0, 0);
  body->UpdateSleepState(0.25f, 0.4f, 0.2f, 0.2f);
  EXPECT_EQ(state(), kActivationAwake);
  body->UpdateSleepState(0.25f, 0.4f, 0.2f, 0.2f);
  EXPECT_EQ(state(), kActivationReadyToSleep) << "the timer passed the time to sleep";
  EXPECT_EQ(body->Proxy()->activation & 0xF0, 0xA0);
  body->UpdateSleepState(0.25f, 0.4f, 0.05f, 0.2f);  // moving too fast now
  EXPECT_EQ(state(), kActivationAwake);
  EXPECT_EQ(body->m_sleepTimer, 0.0f);
  // The speed must be below the threshold, and not even a resting body is below 0. The body's own
  // value takes precedence over the 0.2 passed in, until -1 unsets it.
  body->SetLinearSleepThreshold(0.0f);  // a threshold of 0 never lets it sleep
  body->m_linearVelocity = PhysVector4::Zero();
  for (int i = 0; i < 4; ++i) body->UpdateSleepState(1.0f, 0.4f, 0.2f, 0.2f);
  EXPECT_EQ(state(), kActivationAwake);
  body->SetLinearSleepThreshold(-1.0f);
  body->m_bodyFlags |= kBodyNeverSleep;
  for (int i = 0; i < 4; ++i) body->UpdateSleepState(1.0f, 0.4f, 0.2f, 0.2f);
  EXPECT_EQ(state(), kActivationAwake);

  // Sleeping stops the body and drops its cached contacts.
  DynamicRigidBody* other = DynamicRigidBody::Create();
  auto* pair = new ContactPair();
  pair->m_pair = {body, other, 0, 0};
  // Sleep reaches the pair through the body's ring, so the pair has to be linked first. It must
  // also be unlinked before it is deleted, or the rings of both bodies would still lead to it.
  pair->LinkIntoRings(kRingContactPairs);
  pair->AddManifold(0, 0, 0, ContactManifold::Take());
  body->m_angularVelocity = PhysVector4::Make(1, 1, 1, 0);
  body->m_sleepTimer = 3.0f;
  // The never-sleep flag is still set here: it holds back the timer, not a direct call to Sleep.
  // The pair itself survives and loses only its manifolds.
  body->Sleep();
  EXPECT_EQ(state(), kActivationAsleep);
  EXPECT_EQ(body->m_angularVelocity.Y(), 0.0f);
  EXPECT_EQ(pair->ManifoldCount(), 0u);
  body->WakeUp();
  EXPECT_EQ(state(), kActivationAwake);
  EXPECT_EQ(body->m_sleepTimer, 0.0f);
  pair->UnlinkFromRings(kRingContactPairs);
  delete pair;
  delete other;
  delete body;
}

// The mass chunk holds 1 + 1 + 3 + 9 + 9 = 23 floats: mass, inverse mass, centre, inertia and
// inverse inertia. Each value equals its position in the chunk, so a misplaced field shows at
// once; the last entry of the inertia, for example, is number 14. The inverses are taken as stored
// and not derived again.
TEST_F(DynamicBodyTest, ReadsItsChunksAfterTheRigidBody) {
  MotionBlobWriter w;
  w.Begin(kChunkBodyKind).U16(kKindDynamicRigidBody).U16(0).End();
  physics_test::CollidableChunks().Write(w);
  w.Begin(DynamicRigidBody::kChunkMass);
  for (int i = 0; i < 23; ++i) w.F32(static_cast<float>(i + 1));
  w.End();
  w.Begin(DynamicRigidBody::kChunkVelocity).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6).End();
  w.Begin(DynamicRigidBody::kChunkDamping).F32(0.5f).F32(0).F32(0).F32(0).End();
  w.Begin(DynamicRigidBody::kChunkSleep).F32(-1).F32(0.75f).F32(-1).End();
  MotionDataReader reader(w.Data(), w.Size());
  auto* body = static_cast<DynamicRigidBody*>(g_objectRegistry->CreateBody(reader));
  ASSERT_NE(body, nullptr);
  EXPECT_FALSE(reader.HasError());
  EXPECT_TRUE(body->IsKind(kKindDynamicRigidBody));
  EXPECT_EQ(body->m_mass, 1.0f);
  EXPECT_EQ(body->m_inverseMass, 2.0f);
  EXPECT_EQ(body->m_centerOfMass.Z(), 5.0f);
  EXPECT_EQ(body->m_inertia.row[2].Z(), 14.0f);
  EXPECT_EQ(body->m_inverseInertia.row[0].X(), 15.0f);
  EXPECT_EQ(body->m_inverseInertia.row[2].Z(), 23.0f);
  EXPECT_EQ(body->m_angularVelocity.Z(), 6.0f);
  ASSERT_NE(body->m_damping, nullptr);
  // The chunk stores the angular damping first, while the record keeps it in slot 3 behind the
  // linear values.
  EXPECT_EQ(body->m_damping->values[3], 0.5f);
  EXPECT_EQ(body->m_damping->values[0], 0.0f);
  EXPECT_EQ(body->AngularSleepThreshold(), 0.75f);
  EXPECT_EQ(body->SleepTime(), -1.0f);
  // Closing may still write resolved references into objects, so it comes before the body is
  // deleted.
  reader.Close();
  delete body;

  // The mass chunk is required.
  MotionBlobWriter missing;
  missing.Begin(kChunkBodyKind).U16(kKindDynamicRigidBody).U16(0).End();
  physics_test::CollidableChunks().Write(missing);
  missing.Begin(DynamicRigidBody::kChunkVelocity).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6).End();
  MotionDataReader second(missing.Data(), missing.Size());
  Collidable* partial = g_objectRegistry->CreateBody(second);
  EXPECT_TRUE(second.HasError());
  second.Close();
  delete partial;
}

// The box has half extents of 1 and so a volume of 8, and 80 / 8 gives the density of 10. At the
// default density the clone would weigh 8000. The mass properties are refreshed before the body
// turns kinematic, because a kinematic body puts off such updates.
TEST_F(DynamicBodyTest, CloneKeepsDensityMassPropertiesDampingAndKinematic) {
  DynamicRigidBody* body = DynamicRigidBody::Create();
  body->AddPart(new BoxShape(1, 1, 1), Translation(1, 0, 0));
  body->AddPart(new TestMeshShape(), PhysTransform::Identity());
  body->Part(0).mass = 80.0f;  // density 10
  body->UpdateMass();
  body->RefreshMassProperties();
  body->SetLinearDamping(0.1f, 0.2f, 0.3f);
  body->SetLinearSleepThreshold(0.5f);
  body->SetKinematic(true);
  body->m_linearVelocity = PhysVector4::Make(1, 0, 0, 0);
  auto* clone = static_cast<DynamicRigidBody*>(body->Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->UsedPartCount(), 2);
  EXPECT_EQ(clone->Part(0).mass, 80.0f);
  EXPECT_EQ(clone->m_mass, 80.0f);
  EXPECT_EQ(clone->m_centerOfMass.X(), body->m_centerOfMass.X());
  EXPECT_EQ(clone->m_inertia.row[1].Y(), body->m_inertia.row[1].Y());
  ASSERT_NE(clone->m_damping, nullptr);
  EXPECT_EQ(clone->m_damping->values[2], 0.3f);
  EXPECT_TRUE(clone->IsKinematic());
  EXPECT_EQ(clone->LinearSleepThreshold(), -1.0f) << "thresholds are not copied";
  EXPECT_EQ(clone->m_linearVelocity.X(), 0.0f) << "nor are velocities";
  delete clone;
  delete body;
}

// Gives the entry points a world that has no collision world until Attach is called, so a test can
// check both states. The recording collision world notes wake calls and queues commands without
// running them; the tests call Run themselves.
class DynamicEntryTest : public DynamicBodyTest {
 protected:
  void SetUp() override {
    DynamicBodyTest::SetUp();
    world = new PhysicsWorld();
  }
  void TearDown() override {
    // The queued commands go first, while the world and its bodies still exist. The collision
    // world is a member of the fixture, so it is unhooked before the world is deleted.
    collisionWorld.DeleteQueued();
    world->m_collisionWorld = nullptr;
    delete world;
    DynamicBodyTest::TearDown();
  }
  void Attach() { world->m_collisionWorld = &collisionWorld; }
  physics_test::RecordingCollisionWorld collisionWorld;
  PhysicsWorld* world = nullptr;
};

// The counter is static because the callback captures nothing, and it is reset for repeated runs
// in one process.
TEST_F(DynamicEntryTest, CreationAndTheWakeFlag) {
  static int created;
  created = 0;
  g_hostCallbacks->bodyEvent = [](Collidable*, int32_t event, uintptr_t) { created += event == 0; };
  Collidable* body = MotionDynamicBodyCreate("crate", world);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(body->World(), world);
  EXPECT_EQ(world->Body(0), body);
  static_cast<DynamicRigidBody*>(body)->AddPart(new SphereShape(1), PhysTransform::Identity());
  MotionBodySetMass(body, 2.0f);

  const float v[3] = {1, 2, 3};
  // The last argument of the setters is the wake flag. On a sleeping body 0 drops the change,
  // while 1 applies it and asks the world to wake the body. Once the body is awake, a change goes
  // through with either value.
  body->Sleep();
  MotionBodySetLinearVelocity(body, v, 0);
  MotionBodyApplyLinearImpulse(body, v, 0);
  float out[3];
  MotionBodyGetLinearVelocity(body, out);
  EXPECT_EQ(out[1], 0.0f) << "an asleep body without the wake flag is left alone";
  MotionBodySetLinearVelocity(body, v, 1);
  MotionBodyGetLinearVelocity(body, out);
  EXPECT_EQ(out[1], 2.0f) << "set, though the detached world cannot wake it";
  EXPECT_TRUE(collisionWorld.calls.empty());
  EXPECT_TRUE(body->IsAsleep());

  Attach();
  // The velocity of 3 from before is kept, so the result is 3 + 3 / 2 = 4.5. This makes the one
  // recorded wake call; the angular velocity set with flag 0 adds none.
  MotionBodyApplyLinearImpulse(body, v, 1);
  MotionBodyGetLinearVelocity(body, out);
  EXPECT_EQ(out[2], 4.5f);
  EXPECT_FALSE(body->IsAsleep()) << "woken through its world";
  MotionBodySetAngularVelocity(body, v, 0);
  MotionBodyGetAngularVelocity(body, out);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(collisionWorld.calls.size(), 1u);

  MotionBodySetKinematic(body, 1);
  EXPECT_TRUE(MotionBodyIsKinematic(body));
  RigidBody* still = RigidBody::Create();
  still->SetKinematic(true);
  EXPECT_FALSE(MotionBodyIsKinematic(still)) << "only dynamic bodies count";
  delete still;
  EXPECT_EQ(collisionWorld.calls.size(), 2u);
}

// A centre set by hand stays until it is computed from the parts again, as UpdateCenterOfMass does
// here.
TEST_F(DynamicEntryTest, MassEntryPoints) {
  Collidable* body = MotionDynamicBodyCreate(nullptr, world);
  auto* dynamic = static_cast<DynamicRigidBody*>(body);
  dynamic->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), Translation(2, 0, 0));
  EXPECT_EQ(MotionBodyGetVolume(body), 1.0f);
  float com[3];
  MotionBodyGetCenterOfMass(body, com);
  EXPECT_EQ(com[0], 2.0f);
  const float moved[3] = {0, 1, 0};
  MotionBodySetCenterOfMass(body, moved);
  MotionBodyGetCenterOfMass(body, com);
  EXPECT_EQ(com[1], 1.0f);
  MotionBodyUpdateCenterOfMass(body);
  MotionBodyGetCenterOfMass(body, com);
  EXPECT_EQ(com[0], 2.0f);
  // Deferred while kinematic, brought up to date by the getters.
  dynamic->SetKinematic(true);
  // Moving the part only marks the mass data as out of date, so m_centerOfMass still reads 2. Code
  // that reads the field directly can see such an old value; the getters refresh it first and
  // clear the flag.
  dynamic->SetPartPosition(0, 4, 0, 0, true);
  EXPECT_NE(dynamic->m_bodyFlags & kBodyMassOutOfDate, 0);
  EXPECT_EQ(dynamic->m_centerOfMass.X(), 2.0f);
  float inertia[9];
  MotionBodyGetInertiaTensor(body, inertia);
  MotionBodyGetCenterOfMass(body, com);
  EXPECT_EQ(com[0], 4.0f);
  EXPECT_EQ(dynamic->m_bodyFlags & kBodyMassOutOfDate, 0);
  EXPECT_FLOAT_EQ(inertia[0], 1000.0f / 6.0f);
  EXPECT_EQ(inertia[1], 0.0f);
}

// A command's first Run either places the body at once or, when something holds it, gives it the
// velocity that covers the distance in one step. The second Run then stops it. Without a collision
// world no command is left alive in the pool.
TEST_F(DynamicEntryTest, MovesAreQueuedOnlyInAWorldAndRunOverTwoSteps) {
  Collidable* body = MotionDynamicBodyCreate(nullptr, world);
  auto* dynamic = static_cast<DynamicRigidBody*>(body);
  const float target[3] = {4, 0, 0};
  MotionBodyMoveTo(body, target);
  EXPECT_TRUE(collisionWorld.queued.empty()) << "no world, no step to run it";
  EXPECT_EQ(g_pools[kPoolPositionMoveCommand]->LiveCount(), 0);

  Attach();
  MotionBodyMoveTo(body, target);
  ASSERT_EQ(collisionWorld.queued.size(), 1u);
  // Touching nothing: placed at once.
  MoveCommand* direct = collisionWorld.queued[0];
  dynamic->m_linearVelocity = PhysVector4::Make(1, 1, 1, 0);
  direct->Run(0.5f);
  EXPECT_TRUE(direct->IsDone());
  EXPECT_EQ(body->Transform().row[3].X(), 4.0f);
  EXPECT_EQ(dynamic->m_linearVelocity.X(), 0.0f);

  // Held by a joint: moved by velocity over one step, stopped the next.
  struct Tie final : Joint {
    Tie(Collidable* a, Collidable* b) : Joint(nullptr, a, b) {}
    Joint* Clone(const char*, Collidable*, Collidable*) override { return nullptr; }
    uint32_t GetType() const override { return 1; }
    void Read(MotionDataReader&) override {}
  };
  RigidBody* anchor = RigidBody::Create();
  world->AddBody(anchor);
  world->AddJoint(new Tie(body, anchor));
  const float back[3] = {0, 2, 0};
  MotionBodyMoveTo(body, back);
  MoveCommand* held = collisionWorld.queued[1];
  // From (4, 0, 0) to (0, 2, 0) in 0.5 is (-4, 2) / 0.5 = (-8, 4). Run sets only the velocity and
  // leaves the motion to the integration, which this test does not run. The second Run therefore
  // ends the move with the body still at x = 4.
  held->Run(0.5f);
  EXPECT_EQ(held->m_state, MoveCommand::kMoving);
  EXPECT_EQ(body->Transform().row[3].X(), 4.0f);
  EXPECT_EQ(dynamic->m_linearVelocity.X(), -8.0f);
  EXPECT_EQ(dynamic->m_linearVelocity.Y(), 4.0f);
  held->Run(0.5f);
  EXPECT_TRUE(held->IsDone());
  EXPECT_EQ(dynamic->m_linearVelocity.Y(), 0.0f);

  // A quarter turn about z in one step of 1: angular velocity pi/2 about z.
  MotionBodyMoveToTransform(body, RotationZ(kHalfPi, 4, 0, 0));
  MoveCommand* turn = collisionWorld.queued[2];
  turn->Run(1.0f);
  EXPECT_NEAR(dynamic->m_angularVelocity.Z(), kHalfPi, 1e-5f);
  EXPECT_NEAR(dynamic->m_angularVelocity.X(), 0.0f, 1e-6f);
  turn->Run(1.0f);
  EXPECT_EQ(dynamic->m_angularVelocity.Z(), 0.0f);
  EXPECT_TRUE(turn->IsDone());

  // A world that refuses the command leaves it to the caller, who frees it.
  collisionWorld.refuseCommands = true;
  collisionWorld.calls.clear();
  // Finished commands stay in the recorded queue and still count as live, so the test compares
  // with the count from before the call instead of with 0.
  const int32_t live = g_pools[kPoolPositionMoveCommand]->LiveCount();
  MotionBodyMoveTo(body, target);
  EXPECT_EQ(collisionWorld.queued.size(), 3u);
  EXPECT_EQ(g_pools[kPoolPositionMoveCommand]->LiveCount(), live);
  EXPECT_TRUE(collisionWorld.calls.empty()) << "a refused move wakes nothing";
}

// The trace is 1 + 2 * cos(angle): about 2.91 at 0.3, but about -0.98 at 3.0, where the diagonal
// entry of the turning axis is the largest. Near a half turn w is small, cos(1.5) = 0.07, and
// dividing by it would cost precision, so the conversion starts from the largest component.
TEST(QuaternionTest, EachBranchOfTheConversion) {
  struct Case {
    const char* name;
    float angle;
    float axis[3];
  };
  const Case cases[] = {
      {"trace largest", 0.3f, {0, 0, 1}},
      {"x largest", 3.0f, {1, 0, 0}},
      {"y largest", 3.0f, {0, 1, 0}},
      {"z largest", 3.0f, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    PhysTransform t = PhysTransform::Identity();
    const PhysMatrix33 r =
        PhysMatrix33::SetAxisAngle(PhysVector4::Make(c.axis[0], c.axis[1], c.axis[2], 0), c.angle);
    for (int i = 0; i < 3; ++i) t.row[i] = r.row[i];
    const PhysVector4 q = QuaternionFromRotation(t);
    // A quaternion and its negative describe the same rotation, so these checks also fix the sign:
    // w comes out positive in all four cases.
    const float s = std::sin(c.angle / 2);
    EXPECT_NEAR(q.X(), c.axis[0] * s, 1e-5f) << c.name;
    EXPECT_NEAR(q.Y(), c.axis[1] * s, 1e-5f) << c.name;
    EXPECT_NEAR(q.Z(), c.axis[2] * s, 1e-5f) << c.name;
    EXPECT_NEAR(q.W(), std::cos(c.angle / 2), 1e-5f) << c.name;
  }
}

}  // namespace
