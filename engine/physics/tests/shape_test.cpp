// Capsule, convex and mesh shapes made through the component.
#include <cmath>

#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "physicsfixture.h"
#include "runtime/meshhandle.h"

namespace physics_int_test {
namespace {

class ShapeTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    object = component->CreateObject("object");
    ASSERT_NE(object, nullptr);
    body = component->CreateBody("body", object);
    ASSERT_NE(body, nullptr);
    ground = component->CreateStaticBody("ground", object);
    ASSERT_NE(ground, nullptr);
  }
  physics::PhysicsObject* object = nullptr;
  physics::PhysicsBody* body = nullptr;
  physics::PhysicsBody* ground = nullptr;
};

TEST_F(ShapeTest, CapsuleSizesAreSeparateWordsAndSetTheVolume) {
  physics::PhysicsCapsuleShape* capsule = component->CreateCapsuleShape("c", 1.0f, 0.5f, nullptr, body);
  ASSERT_NE(capsule, nullptr);
  EXPECT_EQ(capsule->GetType(), physics::PhysicsShape::kCapsule);
  EXPECT_EQ(physics::GetShapeHandle(capsule), &capsule->GetHandle());
  EXPECT_FLOAT_EQ(capsule->GetHalfHeight(), 1.0f);
  EXPECT_FLOAT_EQ(capsule->GetRadius(), 0.5f);
  const float pi = 3.14159265f;
  // Cylinder of height 2 plus a whole sphere.
  EXPECT_NEAR(capsule->GetVolume(), pi * 0.25f * 2.0f + 4.0f / 3.0f * pi * 0.125f, 1e-3f);
  capsule->SetHalfHeight(2.0f);
  capsule->SetRadius(0.25f);
  EXPECT_FLOAT_EQ(capsule->GetHalfHeight(), 2.0f);
  EXPECT_FLOAT_EQ(capsule->GetRadius(), 0.25f);
  EXPECT_NEAR(capsule->GetVolume(), pi * 0.0625f * 4.0f + 4.0f / 3.0f * pi * 0.015625f, 1e-3f);
  component->DestroyShape(capsule);
  EXPECT_EQ(body->GetShapeCount(), 0u);
  EXPECT_EQ(component->CreateCapsuleShape("c", 1.0f, 0.5f, nullptr, nullptr), nullptr);
}

TEST_F(ShapeTest, ConvexHullOfACubeCloudAndRefusedClouds) {
  // The eight corners of a 2-unit cube plus an inner point the hull drops.
  const float points[] = {-1, -1, -1, 1, -1, -1, -1, 1, -1, 1, 1, -1, -1, -1, 1,
                          1,  -1, 1,  -1, 1, 1,  1, 1, 1,  0, 0, 0};
  physics::PhysicsConvexShape* hull = component->CreateConvexShape("h", points, 9, nullptr, body);
  ASSERT_NE(hull, nullptr);
  EXPECT_EQ(hull->GetType(), physics::PhysicsShape::kConvex);
  EXPECT_NEAR(hull->GetVolume(), 8.0f, 0.05f);
  EXPECT_EQ(body->GetShapeCount(), 1u);
  // No hull from a flat or missing cloud: nothing is added to the body.
  const float flat[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  EXPECT_EQ(component->CreateConvexShape("flat", flat, 4, nullptr, body), nullptr);
  EXPECT_EQ(component->CreateConvexShape("none", nullptr, 8, nullptr, body), nullptr);
  EXPECT_EQ(component->CreateConvexShape("zero", points, 0, nullptr, body), nullptr);
  EXPECT_EQ(body->GetShapeCount(), 1u);
  component->DestroyShape(hull);
}

TEST_F(ShapeTest, MeshShapeOverAMeshHandle) {
  const float vertices[] = {-5, -5, 0, 5, -5, 0, 5, 5, 0, -5, 5, 0};
  const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
  physics::MeshHandle* mesh = physics::MeshHandle::CreateFromTriangles("floor", vertices, 4, indices, 2, 1, 0);
  ASSERT_NE(mesh, nullptr);
  ASSERT_NE(mesh->GetMesh(), nullptr);
  const float scale[3] = {2.0f, 3.0f, 1.0f};
  physics::PhysicsMeshShape* floor = component->CreateMeshShape("floor", mesh, scale, nullptr, ground);
  ASSERT_NE(floor, nullptr);
  EXPECT_EQ(floor->GetType(), physics::PhysicsShape::kMesh);
  EXPECT_EQ(floor->GetMass(), 0.0f);
  float got[3];
  floor->GetScale(got);
  EXPECT_FLOAT_EQ(got[0], 2.0f);
  EXPECT_FLOAT_EQ(got[1], 3.0f);
  EXPECT_FLOAT_EQ(got[2], 1.0f);
  const float half[3] = {1.0f, 1.0f, 1.0f};
  floor->SetScale(half);
  floor->GetScale(got);
  EXPECT_FLOAT_EQ(got[1], 1.0f);
  // The shape keeps its own reference: the handle can go first.
  physics::MeshHandle::Destroy(mesh);
  EXPECT_EQ(floor->GetType(), physics::PhysicsShape::kMesh);
  component->DestroyShape(floor);
  EXPECT_EQ(ground->GetShapeCount(), 0u);

  // A missing handle or a handle without a mesh gives no shape.
  EXPECT_EQ(component->CreateMeshShape("none", nullptr, scale, nullptr, ground), nullptr);
  const unsigned char junk[16] = {};
  physics::MeshHandle* empty = physics::MeshHandle::CreateFromBuffer("junk", junk, sizeof junk);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetMesh(), nullptr);
  EXPECT_EQ(component->CreateMeshShape("junk", empty, scale, nullptr, ground), nullptr);
  EXPECT_EQ(ground->GetShapeCount(), 0u);
  physics::MeshHandle::Destroy(empty);
}

TEST_F(ShapeTest, ACapsuleFallsOntoAMeshFloorAndStops) {
  const float vertices[] = {-50, -50, 0, 50, -50, 0, 50, 50, 0, -50, 50, 0};
  const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
  physics::MeshHandle* mesh = physics::MeshHandle::CreateFromTriangles("floor", vertices, 4, indices, 2, 1, 0);
  ASSERT_NE(mesh, nullptr);
  physics::PhysicsObject* groundObject = component->CreateObject("ground");
  ASSERT_NE(groundObject, nullptr);
  physics::PhysicsBody* floorBody = component->CreateStaticBody("floor", groundObject);
  ASSERT_NE(floorBody, nullptr);
  const float one[3] = {1, 1, 1};
  ASSERT_NE(component->CreateMeshShape("floor", mesh, one, nullptr, floorBody), nullptr);
  physics::MeshHandle::Destroy(mesh);
  ASSERT_NE(component->CreateCapsuleShape("c", 0.5f, 0.5f, nullptr, body), nullptr);
  body->SetMass(1.0f);
  const float start[3] = {0, 0, 3};
  body->SetPosition(start);
  SetFrameStep(1.0f / 30.0f);
  for (int i = 0; i < 120; ++i) component->FrameStep(true);
  float p[3];
  body->GetPosition(p);
  // Stopped by the floor, not fallen through it.
  EXPECT_GT(p[2], 0.0f);
  EXPECT_LT(p[2], 2.0f);
}

}  // namespace
}  // namespace physics_int_test
