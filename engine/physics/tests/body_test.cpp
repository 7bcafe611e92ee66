// Bodies, shapes and materials made through the component.
#include <cmath>

#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsmaterial.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "physicsfixture.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/motion.h"
#include "runtime/physicsmaterial.h"

namespace physics_int_test {
namespace {

class BodyTest : public ComponentTest {
 protected:
  void SetUp() override {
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
  for (const DampingCase& c : {DampingCase{2.0f, 0.999999f}, DampingCase{0.5f, 0.999f}, DampingCase{-1.0f, 0.0f}}) {
    SCOPED_TRACE(c.given);
    body->SetLinearDamping(c.given);
    EXPECT_EQ(body->GetLinearDamping(), c.given);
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
  EXPECT_FLOAT_EQ(body->GetMass(), 8.0f * 500.0f);
  EXPECT_FLOAT_EQ(body->GetRelativeDensity(), 0.5f);

  physics::PhysicsBody* ground = component->CreateStaticBody("ground", object);
  ASSERT_NE(ground, nullptr);
  EXPECT_TRUE(ground->IsStatic());
  EXPECT_EQ(ground->GetMotionClass(), 3u);
  physics::PhysicsBoxShape* groundBox = physics::PhysicsBoxShape::Create(half, nullptr, ground);
  ASSERT_NE(groundBox, nullptr);
  EXPECT_FLOAT_EQ(groundBox->GetMass(), 8.0f * 1000.0f);
  EXPECT_EQ(ground->GetMass(), 0.0f);
  const float impulse[3] = {1, 0, 0};
  ground->ApplyLinearImpulse(impulse, true, true);  // ignored
  float v[3];
  ground->GetLinearVelocity(v);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(object->GetBodyCount(), 2u);
  EXPECT_EQ(ground->GetIndexInObject(), 1);
  component->DestroyBody(ground);
  EXPECT_EQ(object->GetBodyCount(), 1u);
}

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
  component->DestroyBody(body);
  EXPECT_EQ(world->GetListSize(physics::PhysicsWorld::kContactRecord), 0u);
  EXPECT_EQ(world->GetListSize(physics::PhysicsWorld::kContactList), 0u);
}

TEST_F(BodyTest, MoveToTransformTeleportsFastJumps) {
  ASSERT_NE(physics::PhysicsBoxShape::Create(half, nullptr, body), nullptr);
  body->SetKinematic(true);
  float t[12];
  body->GetTransform(t);
  body->MoveToTransform(t, 0.1f, 50.0f);  // the same transform: nothing
  float p[3];
  body->GetPosition(p);
  EXPECT_EQ(p[0], 0.0f);
  t[9] = 10.0f;  // 10 units in 0.1 s is faster than 50 units/s: teleport
  body->MoveToTransform(t, 0.1f, 50.0f);
  body->GetPosition(p);
  EXPECT_EQ(p[0], 10.0f);
}

TEST_F(BodyTest, DynamicBodyFallsInTheSteppedWorld) {
  ASSERT_NE(physics::PhysicsBoxShape::Create(half, nullptr, body), nullptr);
  body->SetMass(1.0f);
  const float start[3] = {0, 0, 100};
  body->SetPosition(start);
  SetFrameStep(1.0f / 30.0f);
  for (int i = 0; i < 10; ++i) component->FrameStep(true);
  float p[3];
  body->GetPosition(p);
  // About half of 20 x (1/3)^2 after a third of a second.
  EXPECT_LT(p[2], 99.0f);
  EXPECT_GT(p[2], 98.0f);
}

TEST_F(BodyTest, ShapeLayersAndGroupsRefuseValuesOutsideTheirTables) {
  physics::PhysicsBoxShape* box = physics::PhysicsBoxShape::Create(half, nullptr, body);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(physics::GetShapeHandle(box), &box->GetHandle());
  EXPECT_EQ(box->GetType(), physics::PhysicsShape::kBox);
  EXPECT_TRUE(box->SetCollisionLayer(3, true));
  EXPECT_EQ(box->GetCollisionMask(), 8u);
  EXPECT_EQ(box->GetCollisionLayer(), 3);
  EXPECT_EQ(box->GetCollisionRules(), component->GetLayerMask(3));
  EXPECT_FALSE(box->SetCollisionLayer(20, true));
  EXPECT_FALSE(box->SetCollisionLayer(0xFFFFFFFFu, false));
  EXPECT_EQ(box->GetCollisionLayer(), 3);
  EXPECT_EQ(box->GetCollisionRules(), component->GetLayerMask(3));
  for (uint32_t n = 0; n < 32; ++n) {
    EXPECT_TRUE(box->SetGroup(n));
    EXPECT_EQ(box->GetGroup(), static_cast<int32_t>(n));
  }
  EXPECT_FALSE(box->SetGroup(32));
  EXPECT_EQ(box->GetGroup(), 31);
  body->SetKinematic(true);
  EXPECT_TRUE(box->SetCollisionLayer(4, true));
  EXPECT_EQ(box->GetCollisionLayer(), 5);
  delete box;
  EXPECT_EQ(body->GetShapeCount(), 0u);
  EXPECT_EQ(physics::GetShapeHandle(nullptr), nullptr);
}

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
