// Capsule, convex and mesh shapes made through the component.
#include <cmath>
#include <vector>

#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsmaterial.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "physicsfixture.h"
#include "runtime/meshhandle.h"

namespace physics_int_test {
namespace {

// Makes capsule, convex hull and triangle mesh shapes through the component and reads back their
// type, sizes, volume, mass and scale, then steps the world to see bodies meet a mesh floor. Each
// test starts from one object that holds a dynamic body and a static one. A shape is attached to
// the body passed last to its create call, so the body's shape count shows whether a create or
// destroy took effect. Later tests hang a floor on a separate object and judge it by where bodies
// end up and how fast they still move.
class ShapeTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    object = component->CreateObject("object");
    // A fatal failure here keeps gtest from running the test body, so the tests use these pointers
    // without checking them again.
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
  // The same address is expected, so the accessor must yield the handle inside the shape and not a
  // copy.
  EXPECT_EQ(physics::GetShapeHandle(capsule), &capsule->GetHandle());
  EXPECT_FLOAT_EQ(capsule->GetHalfHeight(), 1.0f);
  EXPECT_FLOAT_EQ(capsule->GetRadius(), 0.5f);
  const float pi = 3.14159265f;
  // Cylinder of height 2 plus a whole sphere.
  EXPECT_NEAR(capsule->GetVolume(), pi * 0.25f * 2.0f + 4.0f / 3.0f * pi * 0.125f, 1e-3f);
  // The half height leaves out the round caps: 2.0 means a cylinder 4 long. With radius 0.25 the
  // volume is about 0.785 + 0.065 = 0.851, down from 2.094, so it has to follow both setters.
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
  // The count is in points, not floats: 9 points are 27 floats.
  physics::PhysicsConvexShape* hull = component->CreateConvexShape("h", points, 9, nullptr, body);
  ASSERT_NE(hull, nullptr);
  EXPECT_EQ(hull->GetType(), physics::PhysicsShape::kConvex);
  EXPECT_NEAR(hull->GetVolume(), 8.0f, 0.05f);
  EXPECT_EQ(body->GetShapeCount(), 1u);
  // No hull from a flat or missing cloud: nothing is added to the body.
  const float flat[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  // All four points have z 0, so they span no volume.
  EXPECT_EQ(component->CreateConvexShape("flat", flat, 4, nullptr, body), nullptr);
  EXPECT_EQ(component->CreateConvexShape("none", nullptr, 8, nullptr, body), nullptr);
  EXPECT_EQ(component->CreateConvexShape("zero", points, 0, nullptr, body), nullptr);
  // Still only the cube's hull: a refused create must not leave a half-made shape on the body.
  EXPECT_EQ(body->GetShapeCount(), 1u);
  component->DestroyShape(hull);
}

TEST_F(ShapeTest, MeshShapeOverAMeshHandle) {
  const float vertices[] = {-5, -5, 0, 5, -5, 0, 5, 5, 0, -5, 5, 0};
  // Both triangles run counter-clockwise seen from +z and share the diagonal 0-2.
  const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
  physics::MeshHandle* mesh = physics::MeshHandle::CreateFromTriangles("floor", vertices, 4, indices, 2, 1, 0);
  ASSERT_NE(mesh, nullptr);
  ASSERT_NE(mesh->GetMesh(), nullptr);
  // Each axis differs, so swapped components would show up in the read-back.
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
  // 3 became 1, so SetScale replaces the old scale; multiplying by 1 would have left 3.
  EXPECT_FLOAT_EQ(got[1], 1.0f);
  // The shape keeps its own reference: the handle can go first.
  physics::MeshHandle::Destroy(mesh);
  EXPECT_EQ(floor->GetType(), physics::PhysicsShape::kMesh);
  component->DestroyShape(floor);
  EXPECT_EQ(ground->GetShapeCount(), 0u);

  // A missing handle or a handle without a mesh gives no shape.
  EXPECT_EQ(component->CreateMeshShape("none", nullptr, scale, nullptr, ground), nullptr);
  // Sixteen zero bytes hold no mesh, yet a handle is still returned. Callers must therefore check
  // GetMesh() as well as the handle, and still destroy the handle.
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
  // The floor gets its own object; the fixture's static body shares one with the falling body.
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
  // 120 steps of 1/30 s are 4 seconds, time enough to drop from z 3 and settle.
  for (int i = 0; i < 120; ++i) component->FrameStep(true, frameStep);
  float p[3];
  body->GetPosition(p);
  // Stopped by the floor, not fallen through it.
  EXPECT_GT(p[2], 0.0f);
  // At rest the centre lies between 0.5 (on its side) and 1.0 (on end), so the bounds 0 and 2
  // accept any pose but not a capsule still hanging at 3.
  EXPECT_LT(p[2], 2.0f);
}

}  // namespace
}  // namespace physics_int_test

namespace physics_int_test {
namespace {

// Two strips of floor in one mesh: ice on the left, rubber on the right.
TEST_F(ShapeTest, TriangleMaterialsGiveEachTriangleItsFriction) {
  // The strips meet at x 0 but share no vertices: 1 and 4 coincide, as do 2 and 7.
  const float vertices[] = {-20, -20, 0, 0, -20, 0, 0, 20, 0, -20, 20, 0,
                            0,   -20, 0, 20, -20, 0, 20, 20, 0, 0,  20, 0};
  const uint16_t indices[] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  physics::MeshHandle* mesh = physics::MeshHandle::CreateFromTriangles("floor", vertices, 8, indices, 4, 1, 0);
  ASSERT_NE(mesh, nullptr);
  physics::PhysicsObject* groundObject = component->CreateObject("ground");
  ASSERT_NE(groundObject, nullptr);
  physics::PhysicsBody* floorBody = component->CreateStaticBody("floor", groundObject);
  ASSERT_NE(floorBody, nullptr);
  const float one[3] = {1, 1, 1};
  physics::PhysicsMeshShape* floor = component->CreateMeshShape("floor", mesh, one, nullptr, floorBody);
  // Released before the check below, so a failed assertion cannot skip it.
  physics::MeshHandle::Destroy(mesh);
  ASSERT_NE(floor, nullptr);
  physics::PhysicsMaterialHandle* ice = component->CreateMaterial("ice", 0.0f, 0.0f, 1);
  physics::PhysicsMaterialHandle* rubber = component->CreateMaterial("rubber", 1.0f, 0.0f, 2);
  ASSERT_NE(ice, nullptr);
  ASSERT_NE(rubber, nullptr);
  // One palette index per triangle, in index-buffer order: the first two (x below 0) take ice, the
  // last two rubber.
  const uint32_t perTriangle[] = {0, 0, 1, 1};
  const physics::PhysicsMaterialHandle* palette[] = {ice, rubber};
  // Refused palettes change nothing.
  const physics::PhysicsMaterialHandle* withNull[] = {ice, nullptr};
  EXPECT_FALSE(floor->SetTriangleMaterials(perTriangle, withNull, 2));
  // Every entry is a valid material, so only the count of 256 can cause the refusal.
  std::vector<const physics::PhysicsMaterialHandle*> tooMany(256, ice);
  EXPECT_FALSE(floor->SetTriangleMaterials(perTriangle, tooMany.data(), 256));
  EXPECT_FALSE(floor->SetTriangleMaterials(nullptr, palette, 2));
  ASSERT_TRUE(floor->SetTriangleMaterials(perTriangle, palette, 2));

  physics::PhysicsBody* onIce = body;
  physics::PhysicsBody* onRubber = component->CreateBody("rubber", object);
  ASSERT_NE(onRubber, nullptr);
  const float half[3] = {0.5f, 0.5f, 0.5f};
  physics::PhysicsBody* sliders[2] = {onIce, onRubber};
  const float xs[2] = {-10.0f, 10.0f};
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(component->CreateBoxShape("box", half, nullptr, sliders[i]), nullptr);
    sliders[i]->SetMass(1.0f);
    // Centre height 0.5 equals the half extent, so the boxes start touching the floor and slide at
    // once instead of falling first.
    const float at[3] = {xs[i], -10.0f, 0.5f};
    sliders[i]->SetPosition(at);
    const float v[3] = {0, 5.0f, 0};
    sliders[i]->SetLinearVelocity(v, true);
  }
  SetFrameStep(1.0f / 30.0f);
  // Half a second: at speed 5 a box covers at most about 2.5 units from y -10, well inside its
  // strip.
  for (int i = 0; i < 15; ++i) component->FrameStep(true, frameStep);
  float iceV[3];
  float rubberV[3];
  onIce->GetLinearVelocity(iceV);
  onRubber->GetLinearVelocity(rubberV);
  EXPECT_GT(iceV[1], 4.0f);
  // A single friction for the whole mesh would leave both boxes at about the same speed and fail
  // here.
  EXPECT_LT(rubberV[1], iceV[1] - 2.0f);
  // The floor goes first, so its shape no longer refers to the materials when they are destroyed.
  component->DestroyObject(groundObject);
  component->DestroyMaterial(ice);
  component->DestroyMaterial(rubber);
}

}  // namespace
}  // namespace physics_int_test
