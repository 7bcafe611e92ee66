// The root module's scene load over the kinds this library reads.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "body_fixture.h"
#include "runtime/heightfieldshape.h"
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

// A scene of one material and one physics world whose rigid bodies hold
// parts naming shapes by their position among the scene's shapes. Objects
// in the reader's table: the root 0, the material 1, the physics world 2,
// the bodies from 3, then the shapes.
struct SceneSpec {
  std::vector<std::vector<uint32_t>> bodyParts = {{0}};
  uint32_t shapes = 1;
  // The world's body references by table index; empty: its bodies in order.
  std::vector<uint32_t> worldSlots;
  std::optional<uint32_t> materialHostCount;
  // Writes shape i; null: a sphere of radius 0.5 in the material.
  std::function<void(MotionBlobWriter&, uint32_t)> shape;

  uint32_t FirstShape() const { return 3 + static_cast<uint32_t>(bodyParts.size()); }
};

void WriteSphere(MotionBlobWriter& w) {
  w.Begin(kChunkShapeKind).U16(kShapeSphere).End();
  w.Begin(Shape::kChunkMaterial).Ref(kTypeMaterial, 1).End();
  w.Begin(SphereShape::kChunkRadius).F32(0.5f).End();
}

// A 3 x 2 height field with one material per cell.
void WriteHeightField(MotionBlobWriter& w, float oddHeight = 1.0f) {
  w.Begin(kChunkShapeKind).U16(kShapeHeightField).End();
  w.Begin(Shape::kChunkMaterial).Ref(kTypeMaterial, 1).End();
  w.Begin(HeightFieldShape::kChunkHeader).U8(0).F32(4).F32(2).F32(1).U16(3).U16(2).End();
  w.Begin(HeightFieldShape::kChunkHeights);
  for (float h : {0.f, 0.5f, oddHeight, 0.f, 0.25f, 0.f}) w.F32(h);
  w.End();
  w.Begin(HeightFieldShape::kChunkMaterialCounts).U32(2).U32(1).End();
  w.Begin(HeightFieldShape::kChunkCellMaterials).U8(0).U8(0).End();
  w.Begin(HeightFieldShape::kChunkMaterials).Ref(kTypeMaterial, 1).End();
}

void WritePart(MotionBlobWriter& w, uint32_t shapeIndex, float y) {
  w.Begin(RigidBody::kChunkPart).Ref(kTypeShape, shapeIndex);
  for (float f : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, y, 0.f}) w.F32(f);
  w.U64(~0ull).U64(1).U64(1).U32(1).U32(1).F32(3.0f).U8(0).U8(1).U8(1).U8(0).U8(1);
  w.End();
}

// The default scene with one change.
template <typename Change>
SceneSpec With(Change change) {
  SceneSpec s;
  change(s);
  return s;
}

MotionBlobWriter Scene(const SceneSpec& s, const SceneHeader& header) {
  MotionBlobWriter w;
  w.Begin(kChunkSceneHeader)
      .U32(header.collisionWorlds)
      .U32(header.physicsWorlds)
      .U32(header.bodies)
      .U32(header.shapes)
      .U32(header.materials)
      .U32(header.meshes)
      .U32(header.jointTemplates)
      .U32(header.islands)
      .U32(header.contactPairs)
      .End();
  if (s.materialHostCount) w.Begin(kChunkHostCount).U32(*s.materialHostCount).End();
  w.Begin(PhysicsMaterial::kChunkMaterial).U32(4).F32(0.8f).F32(0.3f).End();
  const auto bodies = static_cast<uint32_t>(s.bodyParts.size());
  w.Begin(PhysicsWorld::kChunkCounts).U32(bodies).U32(0).End();
  w.Begin(PhysicsWorld::kChunkBodies);
  for (uint32_t i = 0; i < bodies; ++i) w.Ref(kTypeBody, s.worldSlots.empty() ? 3 + i : s.worldSlots[i]);
  w.End();
  w.Empty(PhysicsWorld::kChunkJoints);
  for (const std::vector<uint32_t>& parts : s.bodyParts) {
    w.Begin(kChunkBodyKind).U16(kKindRigidBody).U16(0).End();
    physics_test::CollidableChunks().Write(w);
    w.Begin(RigidBody::kChunkPartCount).U32(static_cast<uint32_t>(parts.size())).End();
    for (size_t p = 0; p < parts.size(); ++p) WritePart(w, s.FirstShape() + parts[p], 2.0f * float(p));
  }
  for (uint32_t i = 0; i < s.shapes; ++i) {
    if (s.shape) {
      s.shape(w, i);
    } else {
      WriteSphere(w);
    }
  }
  return w;
}

MotionBlobWriter Scene(const SceneSpec& s) {
  SceneHeader header;
  header.bodies = static_cast<uint32_t>(s.bodyParts.size());
  header.shapes = s.shapes;
  return Scene(s, header);
}

MotionBlobWriter Scene(const SceneHeader& header) { return Scene(SceneSpec{}, header); }

// Nothing a refused load created is left in the library.
void ExpectNothingLeft(const char* name) {
  EXPECT_EQ(g_root->Materials().Count(), 0u) << name;
  EXPECT_EQ(g_root->PhysicsWorlds().Count(), 0u) << name;
  for (uint32_t pool = 0; pool < kPoolCount; ++pool) EXPECT_EQ(g_pools[pool]->LiveCount(), 0) << name << " pool " << pool;
}

TEST_F(SceneLoadTest, ReadsMaterialsWorldsBodiesAndShapes) {
  const MotionBlobWriter w = Scene(SceneHeader{});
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
    ExpectNothingLeft(c.name);
  }
  MotionBlobWriter empty;
  empty.Begin(PhysicsMaterial::kChunkMaterial).U32(4).F32(0.8f).F32(0.3f).End();
  MotionDataReader reader(empty.Data(), empty.Size());
  EXPECT_FALSE(g_root->LoadScene(reader, 0, 0, 0, 0, "")) << "no scene header";
  EXPECT_TRUE(reader.HasError());
}

TEST_F(SceneLoadTest, RefusesScenesWhoseObjectsWouldHaveNoOwnerOrTwoAndTakesEverythingBack) {
  auto heightFieldWith = [](float height) {
    return [height](MotionBlobWriter& w, uint32_t) { WriteHeightField(w, height); };
  };
  struct Case {
    const char* name;
    SceneSpec spec;
  };
  std::vector<Case> cases;
  // Shapes are owned by the part that holds them: a shared one would be
  // deleted by each.
  cases.push_back({"two bodies name one shape", With([](SceneSpec& s) { s.bodyParts = {{0}, {0}}; })});
  cases.push_back({"two parts of a body name one shape", With([](SceneSpec& s) { s.bodyParts = {{0, 0}}; })});
  cases.push_back({"a shape no part names", With([](SceneSpec& s) { s.shapes = 2; })});
  // The world's reference fails to resolve: the body made for its slot
  // would belong to nobody.
  cases.push_back({"the world names no body", With([](SceneSpec& s) { s.worldSlots = {99}; })});
  cases.push_back({"the world names its bodies crosswise", With([](SceneSpec& s) {
                     s.bodyParts = {{0}, {1}};
                     s.shapes = 2;
                     s.worldSlots = {4, 3};
                   })});
  // A host count this large would wrap the reference count once the
  // shapes add theirs.
  cases.push_back({"material host count beyond range", With([](SceneSpec& s) { s.materialHostCount = 0xFFFFFFFFu; })});
  cases.push_back({"a height field with a NaN height", With([&](SceneSpec& s) { s.shape = heightFieldWith(std::nanf("")); })});
  cases.push_back({"a height field with an infinite height", With([&](SceneSpec& s) { s.shape = heightFieldWith(INFINITY); })});
  for (const Case& c : cases) {
    const MotionBlobWriter w = Scene(c.spec);
    MotionDataReader reader(w.Data(), w.Size());
    EXPECT_FALSE(g_root->LoadScene(reader, 0, 0, 0, 0, "")) << c.name;
    EXPECT_TRUE(reader.HasError()) << c.name;
    reader.Close();
    ExpectNothingLeft(c.name);
  }

  // The same shapes, each with one owner, load; shutdown then deletes each
  // once (the address sanitizer checks both).
  SceneSpec sound;
  sound.bodyParts = {{0, 1}, {2}};
  sound.shapes = 3;
  sound.shape = [](MotionBlobWriter& w, uint32_t i) {
    if (i == 2) {
      WriteHeightField(w);
    } else {
      WriteSphere(w);
    }
  };
  const MotionBlobWriter w = Scene(sound);
  MotionDataReader reader(w.Data(), w.Size());
  ASSERT_TRUE(g_root->LoadScene(reader, 0, 0, 0, 0, ""));
  reader.Close();
  auto* world = static_cast<PhysicsWorld*>(g_root->PhysicsWorlds().At(0));
  ASSERT_EQ(world->BodyCount(), 2u);
  const auto* second = static_cast<const RigidBody*>(world->Body(1));
  ASSERT_EQ(second->UsedPartCount(), 1);
  EXPECT_EQ(second->Part(0).shape->ClassId(), kShapeHeightField);
  auto* material = static_cast<PhysicsMaterial*>(g_root->Materials().At(0));
  EXPECT_EQ(material->ReferenceCount(), 4) << "each shape's reference and the height field's cell material";
}

}  // namespace
