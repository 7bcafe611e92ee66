// The root module's scene load over the kinds this library reads.
#include <gtest/gtest.h>

#include <vector>

#include "body_fixture.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionglobals.h"
#include "runtime/motionmodule.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsmaterial.h"
#include "runtime/physicspool.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"
#include "runtime/rigidbody.h"

namespace {

using namespace motion;
using testsupport::MotionBlobWriter;

using SceneLoadTest = physics_test::LibraryTest;

struct SceneHeader {
  uint32_t collisionWorlds = 0, physicsWorlds = 1, bodies = 1, shapes = 1, materials = 1, meshes = 0,
           jointTemplates = 0, islands = 0, contactPairs = 0;
};

// Objects in the reader's table: the root 0, the material 1, the physics
// world 2, the body 3, the shape 4.
MotionBlobWriter Scene(const SceneHeader& h) {
  MotionBlobWriter w;
  w.Begin(kChunkSceneHeader)
      .U32(h.collisionWorlds)
      .U32(h.physicsWorlds)
      .U32(h.bodies)
      .U32(h.shapes)
      .U32(h.materials)
      .U32(h.meshes)
      .U32(h.jointTemplates)
      .U32(h.islands)
      .U32(h.contactPairs)
      .End();
  w.Begin(PhysicsMaterial::kChunkMaterial).U32(4).F32(0.8f).F32(0.3f).End();
  w.Begin(PhysicsWorld::kChunkCounts).U32(1).U32(0).End();
  w.Begin(PhysicsWorld::kChunkBodies).Ref(kTypeBody, 3).End();
  w.Empty(PhysicsWorld::kChunkJoints);
  w.Begin(kChunkBodyKind).U16(kKindRigidBody).U16(0).End();
  physics_test::CollidableChunks().Write(w);
  w.Begin(RigidBody::kChunkPartCount).U32(1).End();
  w.Begin(RigidBody::kChunkPart).Ref(kTypeShape, 4);
  for (float f : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 2.f, 0.f}) w.F32(f);
  w.U64(~0ull).U64(1).U64(1).U32(1).U32(1).F32(3.0f).U8(0).U8(1).U8(1).U8(0).U8(1);
  w.End();
  w.Begin(kChunkShapeKind).U16(kShapeSphere).End();
  w.Begin(Shape::kChunkMaterial).Ref(kTypeMaterial, 1).End();
  w.Begin(SphereShape::kChunkRadius).F32(0.5f).End();
  return w;
}

TEST_F(SceneLoadTest, ReadsMaterialsWorldsBodiesAndShapes) {
  const MotionBlobWriter w = Scene({});
  MotionDataReader reader(w.Data(), w.Size());
  ASSERT_TRUE(g_root->LoadScene(reader, 0, 0, 0, 0, ""));
  EXPECT_EQ(reader.ObjectAt(0), g_root);
  reader.Close();

  ASSERT_EQ(g_root->Materials().Count(), 1u);
  auto* material = static_cast<PhysicsMaterial*>(g_root->Materials().At(0));
  EXPECT_EQ(material->m_materialId, 4);
  ASSERT_EQ(g_root->PhysicsWorlds().Count(), 1u);
  auto* world = static_cast<PhysicsWorld*>(g_root->PhysicsWorlds().At(0));
  EXPECT_EQ(world->m_registryIndex, 0);
  ASSERT_EQ(world->BodyCount(), 1u);
  auto* body = static_cast<RigidBody*>(world->Body(0));
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->IsKind(kKindRigidBody));
  EXPECT_EQ(body->Proxy()->world, world);
  EXPECT_EQ(body->m_index, 0u);
  ASSERT_EQ(body->UsedPartCount(), 1);
  const Shape* shape = body->Part(0).shape;
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->ClassId(), kShapeSphere);
  EXPECT_EQ(static_cast<const SphereShape*>(shape)->m_radius, 0.5f);
  EXPECT_EQ(shape->m_material, material);
  // Shutdown destroys the world with its body and shape, and the material.
}

TEST_F(SceneLoadTest, RefusesScenesWithKindsItCannotReadBeforeCreatingAnything) {
  const struct {
    const char* name;
    SceneHeader header;
  } cases[] = {
      {"a collision world", {1, 1, 1, 1, 1, 0, 0, 0, 0}},
      {"a triangle mesh", {0, 1, 1, 1, 1, 1, 0, 0, 0}},
      {"a joint template", {0, 1, 1, 1, 1, 0, 1, 0, 0}},
      {"an island", {0, 1, 1, 1, 1, 0, 0, 1, 0}},
      {"a contact pair", {0, 1, 1, 1, 1, 0, 0, 0, 1}},
      {"more materials than the blob could hold", {0, 1, 1, 1, 0x10000000, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const MotionBlobWriter w = Scene(c.header);
    MotionDataReader reader(w.Data(), w.Size());
    EXPECT_FALSE(g_root->LoadScene(reader, 0, 0, 0, 0, "")) << c.name;
    EXPECT_TRUE(reader.HasError()) << c.name;
    reader.Close();
    EXPECT_EQ(g_root->Materials().Count(), 0u) << c.name;
    EXPECT_EQ(g_root->PhysicsWorlds().Count(), 0u) << c.name;
    EXPECT_EQ(g_pools[kPoolRigidBody]->LiveCount(), 0) << c.name;
  }
  MotionBlobWriter empty;
  empty.Begin(PhysicsMaterial::kChunkMaterial).U32(4).F32(0.8f).F32(0.3f).End();
  MotionDataReader reader(empty.Data(), empty.Size());
  EXPECT_FALSE(g_root->LoadScene(reader, 0, 0, 0, 0, "")) << "no scene header";
  EXPECT_TRUE(reader.HasError());
}

}  // namespace
