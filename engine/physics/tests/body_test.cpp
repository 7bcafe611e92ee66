// Bodies, shapes and materials made through the component.
#include <cmath>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsmaterial.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "kernel/math/matrix44.h"
#include "physicsfixture.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/motion.h"
#include "runtime/physicsmaterial.h"

namespace physics_int_test {
namespace {

// Every test starts from one object holding a single dynamic body, at index 0 and without a shape.
// Tests that need volume, mass or inertia add the box themselves.
class BodyTest : public ComponentTest {
 protected:
  void SetUp() override {
    // The base fixture has to run first, as the component used below comes from it. A failed
    // ASSERT in here keeps the test itself from running.
    ComponentTest::SetUp();
    object = component->CreateObject("object");
    ASSERT_NE(object, nullptr);
    body = component->CreateBody("body", object);
    ASSERT_NE(body, nullptr);
    world = component->GetWorld(0);
  }
  physics::PhysicsObject* object = nullptr;
  physics::PhysicsBody* body = nullptr;
  physics::PhysicsWorld* world = nullptr;
  const float half[3] = {0.5f, 1.0f, 2.0f};  // volume 8
};

TEST_F(BodyTest, ScaledImpulsesAndDamping) {
  ASSERT_NE(physics::PhysicsBoxShape::Create(half, nullptr, body), nullptr);
  body->SetMass(4.0f);
  EXPECT_FLOAT_EQ(body->GetMass(), 4.0f);
  EXPECT_NEAR(body->ImpulseFactor(), 0.956f, 5e-4f);  // 4 / sqrt(2.8) x 0.4
  const float impulse[3] = {1.0f, 0.0f, 0.0f};
  // The first flag decides whether ImpulseFactor applies. From rest, the scaled impulse gives
  // 0.956 / 4 = 0.239; the unscaled one below adds 1 / 4, for 0.489 in all.
  body->ApplyLinearImpulse(impulse, true, true);
  float v[3];
  body->GetLinearVelocity(v);
  EXPECT_NEAR(v[0], body->ImpulseFactor() / 4.0f, 1e-5f);
  body->ApplyLinearImpulse(impulse, false, true);
  body->GetLinearVelocity(v);
  EXPECT_NEAR(v[0], body->ImpulseFactor() / 4.0f + 0.25f, 1e-5f);

  auto* dynamic = static_cast<motion::DynamicRigidBody*>(body->GetEngineBody());
  struct DampingCase {
    float given;
    float engine;
  };
  // The getter has to return the number as given, even where the engine works with another one: 2
  // is held just below 1 there, and -1 becomes 0.
  for (const DampingCase& c : {DampingCase{2.0f, 0.999999f}, DampingCase{0.5f, 0.999f}, DampingCase{-1.0f, 0.0f}}) {
    SCOPED_TRACE(c.given);
    body->SetLinearDamping(c.given);
    EXPECT_EQ(body->GetLinearDamping(), c.given);
    // The engine body may carry no damping block, which counts here as zero damping.
    const float engine = dynamic->m_damping ? dynamic->m_damping->values[0] : 0.0f;
    EXPECT_NEAR(engine, c.engine, 1e-6f);
  }
  EXPECT_EQ(physics::PhysicsBody::EngineDamping(0.0f), 0.0f);
}

TEST_F(BodyTest, DensityMassAndStaticBodies) {
  EXPECT_FLOAT_EQ(body->GetRelativeDensity(), 0.05f);  // no volume yet
  physics::PhysicsBoxShape* box = physics::PhysicsBoxShape::Create(half, nullptr, body);
  ASSERT_NE(box, nullptr);
  EXPECT_FLOAT_EQ(box->GetVolume(), 8.0f);
  body->SetRelativeDensity(0.5f);
  // Relative density is measured against 1000 per unit of volume, so 0.5 over a volume of 8 gives
  // 4000.
  EXPECT_FLOAT_EQ(body->GetMass(), 8.0f * 500.0f);
  EXPECT_FLOAT_EQ(body->GetRelativeDensity(), 0.5f);

  physics::PhysicsBody* ground = component->CreateStaticBody("ground", object);
  ASSERT_NE(ground, nullptr);
  EXPECT_TRUE(ground->IsStatic());
  EXPECT_EQ(ground->GetMotionClass(), 3u);
  physics::PhysicsBoxShape* groundBox = physics::PhysicsBoxShape::Create(half, nullptr, ground);
  ASSERT_NE(groundBox, nullptr);
  // The shape of a static body still has a mass, at relative density 1, while the body itself
  // reports 0.
  EXPECT_FLOAT_EQ(groundBox->GetMass(), 8.0f * 1000.0f);
  EXPECT_EQ(ground->GetMass(), 0.0f);
  const float impulse[3] = {1, 0, 0};
  ground->ApplyLinearImpulse(impulse, true, true);  // ignored
  float v[3];
  ground->GetLinearVelocity(v);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(object->GetBodyCount(), 2u);
  EXPECT_EQ(ground->GetIndexInObject(), 1);
  // Destroying a body also takes it out of its object, which is left with the fixture's body
  // alone.
  component->DestroyBody(ground);
  EXPECT_EQ(object->GetBodyCount(), 1u);
}

// The kinematic state outranks the reporting flag, but the flag is remembered: ending the
// kinematic state lists the body without setting the flag again.
TEST_F(BodyTest, ContactReportingBodiesAreListedUnlessKinematic) {
  body->SetKinematic(true);
  body->SetContactReportA(true);
  EXPECT_FALSE(world->IsInList(physics::PhysicsWorld::kContactRecord, body));
  body->SetKinematic(false);
  EXPECT_TRUE(world->IsInList(physics::PhysicsWorld::kContactRecord, body));
  body->SetContactReportB(true);  // a second reporting flag: still listed once
  EXPECT_EQ(world->GetListSize(physics::PhysicsWorld::kContactRecord), 1u);
  body->SetContactListEnabled(true);
  EXPECT_TRUE(world->IsInList(physics::PhysicsWorld::kContactList, body));
  // Motion classes: without a joint, class 2 is a plain dynamic body.
  body->SetMotionClass(1);
  EXPECT_EQ(body->GetMotionClass(), 1u);
  body->SetMotionClass(2);
  EXPECT_EQ(body->GetMotionClass(), 0u);
  EXPECT_FALSE(body->IsKinematic());
  // Destruction must clear the body from both lists, or the world would keep a dangling pointer.
  // The fixture's body pointer is not to be used after this.
  component->DestroyBody(body);
  EXPECT_EQ(world->GetListSize(physics::PhysicsWorld::kContactRecord), 0u);
  EXPECT_EQ(world->GetListSize(physics::PhysicsWorld::kContactList), 0u);
}

TEST_F(BodyTest, MoveToTransformTeleportsFastJumps) {
  ASSERT_NE(physics::PhysicsBoxShape::Create(half, nullptr, body), nullptr);
  body->SetKinematic(true);
  float t[12];
  body->GetTransform(t);
  body->MoveToTransform(t, 0.1f, 50.0f, 100.0f);  // the same transform: nothing
  float p[3], v[3];
  body->GetPosition(p);
  body->GetLinearVelocity(v);
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_EQ(v[0], 0.0f);
  // A transform is nine floats of rotation followed by three of position, so index 9 is x. The
  // move asks for 10 / 0.1 = 100 units/s against a limit of 50.
  t[9] = 10.0f;  // 10 units in 0.1 s is faster than 50 units/s: teleport
  body->MoveToTransform(t, 0.1f, 50.0f, 100.0f);
  body->GetPosition(p);
  EXPECT_EQ(p[0], 10.0f);
}

// A slower move becomes the velocities that carry the body there over dt,
// its turn included; once there, what still moves it stops.
TEST_F(BodyTest, MoveToTransformReachesItsTargetByVelocities) {
  ASSERT_NE(physics::PhysicsBoxShape::Create(half, nullptr, body), nullptr);
  body->SetKinematic(true);
  const float dt = 1.0f / 30.0f;
  // The world's step must equal the dt passed to MoveToTransform, because the velocities are
  // worked out to arrive after exactly that time.
  SetFrameStep(dt);
  float t[12];
  body->GetTransform(t);
  mth::Matrix44 target;
  mth::Matrix44::FromAxisAngle(target, mth::Vector3(0, 0, 1), 0.3f);
  target.SetRow3(3, mth::Vector3(0.5f, -0.25f, 0.0f));
  float rows[12];
  physics::RowsFromMatrix(target, rows);
  // Both limits are far above what is needed: about 17 units/s for the move and 0.3 x 30 = 9
  // radians/s for the turn. The body therefore travels instead of jumping.
  body->MoveToTransform(rows, dt, 100.0f, 3141.5928f);
  float v[3], w[3];
  body->GetLinearVelocity(v);
  body->GetAngularVelocity(w);
  EXPECT_NEAR(v[0], 0.5f / dt, 1e-2f);
  EXPECT_NEAR(v[1], -0.25f / dt, 1e-2f);
  EXPECT_NEAR(w[2], 0.3f / dt, 1e-2f);
  // One step is enough to arrive, in position and in rotation.
  component->FrameStep(true, frameStep);
  float now[12];
  body->GetTransform(now);
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(now[i], rows[i], 1e-3f) << i;
  // The target is now where the body stands, so the velocities left over from the move have to
  // become exactly zero.
  body->MoveToTransform(now, dt, 100.0f, 3141.5928f);
  body->GetLinearVelocity(v);
  body->GetAngularVelocity(w);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(v[i], 0.0f) << i;
    EXPECT_EQ(w[i], 0.0f) << i;
  }
  // A turn faster than the greatest angular speed jumps.
  mth::Matrix44::FromAxisAngle(target, mth::Vector3(0, 0, 1), 1.2f);
  physics::RowsFromMatrix(target, rows);
  // The body stands at 0.3 radians, so reaching 1.2 takes 0.9 x 30 = 27 radians/s, above the limit
  // of 10. The rotation is then right at once, without a step.
  body->MoveToTransform(rows, dt, 100.0f, 10.0f);
  body->GetTransform(now);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(now[i], rows[i], 1e-5f) << i;
}

TEST_F(BodyTest, DynamicBodyFallsInTheSteppedWorld) {
  ASSERT_NE(physics::PhysicsBoxShape::Create(half, nullptr, body), nullptr);
  body->SetMass(1.0f);
  const float start[3] = {0, 0, 100};
  body->SetPosition(start);
  SetFrameStep(1.0f / 30.0f);
  for (int i = 0; i < 10; ++i) component->FrameStep(true, frameStep);
  float p[3];
  body->GetPosition(p);
  // About half of 20 x (1/3)^2 after a third of a second.
  EXPECT_LT(p[2], 99.0f);
  // Half of 20 x (1/3)^2 is about 1.11. Adding the fall up step by step can give about 1.22, and
  // the window from 98 to 99 holds either result.
  EXPECT_GT(p[2], 98.0f);
}

TEST_F(BodyTest, ShapeLayersAndGroupsRefuseValuesOutsideTheirTables) {
  physics::PhysicsBoxShape* box = physics::PhysicsBoxShape::Create(half, nullptr, body);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(physics::GetShapeHandle(box), &box->GetHandle());
  EXPECT_EQ(box->GetType(), physics::PhysicsShape::kBox);
  EXPECT_TRUE(box->SetCollisionLayer(3, true));
  // The mask is one bit at the layer's number: 1 << 3 = 8.
  EXPECT_EQ(box->GetCollisionMask(), 8u);
  EXPECT_EQ(box->GetCollisionLayer(), 3);
  EXPECT_EQ(box->GetCollisionRules(), component->GetLayerMask(3));
  // A refused layer must leave both the layer and its rules as they were, which the checks below
  // confirm.
  EXPECT_FALSE(box->SetCollisionLayer(20, true));
  EXPECT_FALSE(box->SetCollisionLayer(0xFFFFFFFFu, false));
  EXPECT_EQ(box->GetCollisionLayer(), 3);
  EXPECT_EQ(box->GetCollisionRules(), component->GetLayerMask(3));
  // Groups 0 to 31 are accepted. The refusal of 32 after the loop leaves 31, the last one set, in
  // place.
  for (uint32_t n = 0; n < 32; ++n) {
    EXPECT_TRUE(box->SetGroup(n));
    EXPECT_EQ(box->GetGroup(), static_cast<int32_t>(n));
  }
  EXPECT_FALSE(box->SetGroup(32));
  EXPECT_EQ(box->GetGroup(), 31);
  body->SetKinematic(true);
  // On a kinematic body a request for layer 4 ends up on layer 5, whereas the dynamic body above
  // got exactly the layer it asked for.
  EXPECT_TRUE(box->SetCollisionLayer(4, true));
  EXPECT_EQ(box->GetCollisionLayer(), 5);
  // Deleting a shape detaches it from its body, so nothing else has to be called first.
  delete box;
  EXPECT_EQ(body->GetShapeCount(), 0u);
  EXPECT_EQ(physics::GetShapeHandle(nullptr), nullptr);
}

// The default material keeps the same handle from call to call, and neither destroying another
// material nor passing null disturbs it.
TEST_F(BodyTest, MaterialsReadBackAndTheDefaultIsStable) {
  physics::PhysicsMaterialHandle* first = component->GetDefaultMaterial();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(component->GetDefaultMaterial(), first);
  physics::PhysicsMaterialHandle* m = component->CreateMaterial("x", 0.5f, 0.1f, 7);
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(m->GetFriction(), 0.5f);
  EXPECT_FLOAT_EQ(m->GetRestitution(), 0.1f);
  EXPECT_EQ(m->GetCode(), 7);
  // Held by someone else (a shape), the material outlives its handle and
  // no longer names it.
  motion::PhysicsMaterial* held = m->GetEngineMaterial();
  // This extra reference keeps the engine material alive past DestroyMaterial; without it, the
  // read after that call could touch freed memory. It is given back once the check is done.
  MotionObjectAddRef(held);
  ASSERT_NE(held->m_hostUserData, 0u);
  component->DestroyMaterial(m);
  EXPECT_EQ(held->m_hostUserData, 0u);
  MotionObjectRelease(held);
  component->DestroyMaterial(nullptr);
  EXPECT_EQ(component->GetDefaultMaterial(), first);
}

}  // namespace
}  // namespace physics_int_test

namespace physics_int_test {
namespace {

// Adds nothing to the fixture; it only gathers the tests below under a name of their own.
class BodyOperationsTest : public BodyTest {};

TEST_F(BodyOperationsTest, ShapeSettingsReachEveryShapeAndTheEngineMaskJoinsThem) {
  physics::PhysicsBoxShape* a = physics::PhysicsBoxShape::Create(half, nullptr, body);
  // Nine floats of identity rotation, then a shift of 3 along x, which places the second box clear
  // of the first.
  float offset[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 3, 0, 0};
  physics::PhysicsBoxShape* b = physics::PhysicsBoxShape::Create(half, offset, body);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  body->SetShapesCollisionLayer(3, false);
  body->SetShapesGroup(6);
  body->SetShapesCollisionRules(0x11, 0x22);
  body->SetShapesQueryFlags(0x5, 0x80);
  body->SetShapesFilterWord(0xABC);
  for (const physics::PhysicsShape* s : {static_cast<physics::PhysicsShape*>(a), static_cast<physics::PhysicsShape*>(b)}) {
    EXPECT_EQ(s->GetCollisionLayer(), 3);
    EXPECT_EQ(s->GetGroup(), 6);
    // The second argument fills the upper 32 bits and the first the lower ones; the query flags
    // below are packed the same way.
    EXPECT_EQ(s->GetCollisionRules(), (uint64_t{0x22} << 32) | 0x11);
    EXPECT_EQ(s->GetQueryFlags(), (uint64_t{0x80} << 32) | 0x5);
    EXPECT_EQ(s->GetLocalResponse(), 0xABCu);
  }
  b->SetQueryFlags(0x40);
  // Changing one shape must refresh the body's mask: 0x5 from the first box and 0x40 from the
  // second join to 0x45, and the upper word survives because the first box still has it.
  EXPECT_EQ(body->GetEngineMask(), (uint64_t{0x80} << 32) | 0x45) << "the OR over the shapes";

  EXPECT_TRUE(body->HasRespondingShape());
  EXPECT_TRUE(body->HasCollidingShape());
  body->SetShapesResponseEnabled(false);
  EXPECT_FALSE(body->HasRespondingShape());
  body->SetShapesCollisionEnabled(false);
  EXPECT_FALSE(body->HasCollidingShape());
  b->SetCollisionEnabled(true);
  EXPECT_TRUE(body->HasCollidingShape()) << "one colliding shape is enough";
}

TEST_F(BodyOperationsTest, CentreOfMassInertiaAndImpulsesAtLocalPoints) {
  // A box of mass 8 whose centre sits 2 along x in the body.
  const float offset[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0};
  ASSERT_NE(physics::PhysicsBoxShape::Create(half, offset, body), nullptr);
  body->SetMass(8.0f);
  // A centre given elsewhere first: the recomputation finds the box's and
  // takes the inertia about it.
  const float elsewhere[3] = {0, 0, 0};
  // Starting from a wrong centre makes sure that the 2 read back below comes from the
  // recomputation and not from an earlier value.
  body->SetCenterOfMass(elsewhere);
  body->RecomputeMassProperties();
  float c[3];
  body->GetCenterOfMass(c);
  EXPECT_NEAR(c[0], 2.0f, 1e-5f);
  EXPECT_NEAR(c[1], 0.0f, 1e-5f);
  const float at[3] = {10, 20, 30};
  body->SetPosition(at);
  body->GetWorldCenterOfMass(c);
  // The centre moves with the body: 10 + 2 = 12 along x.
  EXPECT_NEAR(c[0], 12.0f, 1e-4f);
  EXPECT_NEAR(c[2], 30.0f, 1e-4f);
  // Box inertia about its centre: m/3 (b² + c²) with half extents.
  float inertia[9];
  body->GetInertia(inertia);
  EXPECT_NEAR(inertia[0], 8.0f / 3.0f * (1.0f + 4.0f), 1e-3f);
  // This is 11.33, taken about the box's own centre. About the body's origin, 2 away, it would be
  // larger by 8 x 2^2 = 32.
  EXPECT_NEAR(inertia[4], 8.0f / 3.0f * (0.25f + 4.0f), 1e-3f);
  EXPECT_NEAR(inertia[1], 0.0f, 1e-4f);

  // An impulse along y at the centre of mass turns nothing; at a point 1
  // beyond it along x it turns about z; softened, 40 % of that.
  struct Case {
    float localX;
    bool soften;
    float spinZ;  // relative to the unsoftened one at 1 beyond
  };
  const float impulse[3] = {0, 1, 0};
  float reference = 0.0f;
  // The unsoftened case must stay first, as its spin becomes the reference the other two are
  // measured against.
  for (const Case& k : {Case{3.0f, false, 1.0f}, Case{2.0f, false, 0.0f}, Case{3.0f, true, 0.4f}}) {
    SCOPED_TRACE(testing::Message() << k.localX << (k.soften ? " softened" : ""));
    const float zero[3] = {0, 0, 0};
    // Each case starts from rest, so the velocities read below come from its own impulse alone.
    body->SetLinearVelocity(zero, true);
    body->SetAngularVelocity(zero, true);
    const float point[3] = {k.localX, 0, 0};
    body->ApplyImpulseAtLocalPoint(impulse, point, false, k.soften);
    float v[3], w[3];
    body->GetLinearVelocity(v);
    body->GetAngularVelocity(w);
    // Softening reduces only the spin: the linear velocity is impulse over mass, 1 / 8, in all
    // three cases.
    EXPECT_NEAR(v[1], 1.0f / 8.0f, 1e-5f);
    if (reference == 0.0f) reference = w[2];
    EXPECT_GT(reference, 0.0f);
    EXPECT_NEAR(w[2], k.spinZ * reference, 1e-5f);
  }

  const float given[3] = {0, 0.5f, 0};
  body->SetCenterOfMass(given);
  body->GetCenterOfMass(c);
  EXPECT_FLOAT_EQ(c[1], 0.5f);

  physics::PhysicsBody* ground = component->CreateStaticBody("ground", object);
  ground->GetCenterOfMass(c);
  // A static body answers with a centre at the origin and a unit diagonal in its inertia, where
  // the dynamic one has real values.
  EXPECT_EQ(c[0], 0.0f);
  ground->GetInertia(inertia);
  EXPECT_EQ(inertia[0], 1.0f);
  EXPECT_EQ(inertia[1], 0.0f);
}

TEST_F(BodyOperationsTest, ImmersedImpulsesAreScaledByTheVolume) {
  ASSERT_NE(physics::PhysicsBoxShape::Create(half, nullptr, body), nullptr);
  body->SetMass(1.0f);
  const float dry = body->ImpulseFactor();
  EXPECT_FLOAT_EQ(dry, 0.4f);
  physics::PhysicsBody* pool = component->CreateVolumeBody("pool", object);
  ASSERT_NE(pool, nullptr);
  // The volume's scale multiplies the dry factor: 0.4 x 0.25 = 0.1. The body is assigned to the
  // pool directly, so no contact or step is needed.
  pool->SetVolumeParam(physics::PhysicsBody::kImmersedImpulseScale, 0.25f);
  body->SetWaterVolume(pool);
  EXPECT_FLOAT_EQ(body->ImpulseFactor(), 0.1f);
  // Leaving the water must bring back the dry factor exactly, with nothing of the volume's scale
  // left behind.
  body->SetWaterVolume(nullptr);
  EXPECT_FLOAT_EQ(body->ImpulseFactor(), dry);
}

// The carried values: the constructor's, and what is stored is read back.
TEST_F(BodyOperationsTest, VolumeAndInteractionValuesStartAsGivenAndKeepWhatIsSet) {
  using B = physics::PhysicsBody;
  // Pointers to members let one loop check each pair of accessors against its starting value.
  struct Case {
    float (B::*get)() const;
    void (B::*set)(float);
    float initial;
  };
  const Case cases[] = {{&B::GetFluidDensity, &B::SetFluidDensity, 0.4f},
                        {&B::GetImmersedAngularDampingXY, &B::SetImmersedAngularDampingXY, 0.2f},
                        {&B::GetImmersedAngularDampingZ, &B::SetImmersedAngularDampingZ, 0.4f},
                        {&B::GetImmersedLinearDamping, &B::SetImmersedLinearDamping, 0.2f},
                        {&B::GetPushImpulseGain, &B::SetPushImpulseGain, 30.0f},
                        {&B::GetPushPointOffset, &B::SetPushPointOffset, 0.2f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ((body->*c.get)(), c.initial);
    (body->*c.set)(c.initial + 1.5f);
    // The new value always differs from the initial one, so a setter that stored nothing would be
    // noticed.
    EXPECT_FLOAT_EQ((body->*c.get)(), c.initial + 1.5f);
  }
  EXPECT_FLOAT_EQ(body->GetInteractionParam(B::kSeparationPush), 0.5f);
  EXPECT_FLOAT_EQ(body->GetInteractionParam(B::kVelocityMatch), 0.5f);
  EXPECT_FLOAT_EQ(body->GetInteractionParam(B::kRotationCarry), 1.0f);
  EXPECT_FLOAT_EQ(body->GetInteractionParam(B::kRotationThrowSpeed), 3.0f);
  EXPECT_EQ(body->GetContactRecordCount(), 0u);
  EXPECT_EQ(body->GetContactRecord(0), nullptr);
}

// Every switch a body mirrors into its descriptor: the getter follows the
// setter, the descriptor's bit follows too, and a static body answers no.
TEST_F(BodyOperationsTest, SwitchesReachTheLibraryBodyAndTheDescriptor) {
  using B = physics::PhysicsBody;
  using D = physics::BodyDescriptor;
  D* descriptor = D::Create(D::kDynamic);
  ASSERT_NE(descriptor, nullptr);
  B* described = descriptor->CreateBody(object, nullptr);
  ASSERT_NE(described, nullptr);
  auto* engine = described->GetEngineBody();
  struct Case {
    const char* name;
    void (B::*set)(bool);
    bool (B::*get)() const;
    uint32_t bit;
    // Some descriptor bits are stored inverted: with simulated on, the kNotSimulated bit has to be
    // clear.
    bool bitWhenOn;
    // Null for the two report switches, which are checked on the body and the descriptor only.
    bool (*engineState)(const motion::Collidable*);
  };
  const Case cases[] = {
      {"flag A", &B::SetEngineFlagA, &B::GetEngineFlagA, D::kEngineFlagA, true, &MotionBodyGetIgnoreGravity},
      {"engine enabled", &B::SetEngineEnabled, &B::IsEngineEnabled, D::kEngineDisabled, false,
       &MotionBodyGetSleepEnabled},
      {"flag B", &B::SetEngineFlagB, &B::GetEngineFlagB, D::kEngineOption, true, &MotionBodyGetOption6},
      {"simulated", &B::SetSimulated, &B::IsSimulated, D::kNotSimulated, false, &MotionBodyIsEnabled},
      {"report A", &B::SetContactReportA, &B::GetContactReportA, D::kReportA, true, nullptr},
      {"report B", &B::SetContactReportB, &B::GetContactReportB, D::kReportB, true, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs through both directions of change and ends with the switch on, so each later case
    // starts with the earlier ones on.
    for (bool on : {true, false, true}) {
      (described->*c.set)(on);
      EXPECT_EQ((described->*c.get)(), on);
      EXPECT_EQ((descriptor->mu32_Switches & c.bit) != 0, on == c.bitWhenOn);
      if (c.engineState) {
        EXPECT_EQ(c.engineState(engine), on);
      }
    }
  }
  // Read back from the body after the descriptor's own copy was lost.
  described->SetEngineFlagA(true);
  described->SetSimulated(false);
  // With the bits wiped, whatever ReadBack finds must come from the body: flag A on sets its bit,
  // and simulated off sets the inverted one.
  descriptor->mu32_Switches = 0;
  descriptor->ReadBack();
  EXPECT_EQ(descriptor->mu32_Switches & (D::kEngineFlagA | D::kNotSimulated), D::kEngineFlagA | D::kNotSimulated);

  B* ground = component->CreateStaticBody("ground", object);
  ground->SetEngineFlagA(true);
  ground->SetEngineEnabled(true);
  EXPECT_FALSE(ground->GetEngineFlagA());
  EXPECT_FALSE(ground->IsEngineEnabled());
  // The test made the descriptor itself and therefore deletes it.
  delete descriptor;
}

// The library simulates a body only while it is simulated, applied and
// enabled; one that stops also stops moving.
TEST_F(BodyOperationsTest, EachOfTheThreeSimulationFlagsStopsTheBody) {
  ASSERT_NE(physics::PhysicsBoxShape::Create(half, nullptr, body), nullptr);
  body->SetMass(1.0f);
  SetFrameStep(1.0f / 30.0f);
  // Each flag is raised again at the end of its round, so the next one is tested while the other
  // two are on.
  for (uint32_t flag : {physics::PhysicsBody::kSimulated, physics::PhysicsBody::kApplied,
                        physics::PhysicsBody::kEnabled}) {
    SCOPED_TRACE(flag);
    const float start[3] = {0, 0, 100}, falling[3] = {0, 0, -3};
    body->SetPosition(start);
    // The downward speed is there so that the stop shows: clearing the flag has to bring it to
    // zero at once, before any step.
    body->SetLinearVelocity(falling, true);
    body->SetBodyFlag(flag, false);
    EXPECT_FALSE(MotionBodyIsEnabled(body->GetEngineBody()));
    float v[3];
    body->GetLinearVelocity(v);
    EXPECT_EQ(v[2], 0.0f);
    for (int i = 0; i < 5; ++i) component->FrameStep(true, frameStep);
    float p[3];
    body->GetPosition(p);
    // Exact equality is meant: five steps may not move a held body at all.
    EXPECT_EQ(p[2], 100.0f) << "held";
    body->SetBodyFlag(flag, true);
    EXPECT_TRUE(MotionBodyIsEnabled(body->GetEngineBody()));
    for (int i = 0; i < 5; ++i) component->FrameStep(true, frameStep);
    body->GetPosition(p);
    // The old speed was dropped with the flag, so the body falls again from rest, by gravity
    // alone.
    EXPECT_LT(p[2], 100.0f) << "falls again";
  }
}

}  // namespace
}  // namespace physics_int_test
