// The root module's scene load over the kinds this library reads.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "body_fixture.h"
#include "mesh_blob.h"
#include "scene_fixture.h"
#include "runtime/heightfieldshape.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionglobals.h"
#include "runtime/motion.h"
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
struct SceneLayout {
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
SceneLayout With(Change change) {
  SceneLayout s;
  change(s);
  return s;
}

MotionBlobWriter Scene(const SceneLayout& s, const SceneHeader& header) {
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

MotionBlobWriter Scene(const SceneLayout& s) {
  SceneHeader header;
  header.bodies = static_cast<uint32_t>(s.bodyParts.size());
  header.shapes = s.shapes;
  return Scene(s, header);
}

MotionBlobWriter Scene(const SceneHeader& header) { return Scene(SceneLayout{}, header); }

using physics_test::ExpectNothingLeft;

// The load fails with the reader's error and leaves nothing behind.
void ExpectRefused(const MotionBlobWriter& w, const char* name) {
  MotionDataReader reader(w.Data(), w.Size());
  EXPECT_FALSE(g_root->LoadScene(reader, 0, 0, 0, 0, "")) << name;
  EXPECT_TRUE(reader.HasError()) << name;
  reader.Close();
  ExpectNothingLeft(name);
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

TEST_F(SceneLoadTest, RefusesScenesCountingObjectsTheDataDoesNotHoldAndTakesEverythingBack) {
  // The header counts one more object than the data holds: the load reads
  // up to it, fails, and takes back the material, world, body and shape.
  const struct {
    const char* name;
    SceneHeader header;
  } cases[] = {
      {"a collision world", {1, 1, 1, 1, 1, 0, 0, 0, 0}},
      {"a joint template", {0, 1, 1, 1, 1, 0, 1, 0, 0}},
      {"an island", {0, 1, 1, 1, 1, 0, 0, 1, 0}},
      {"a contact pair", {0, 1, 1, 1, 1, 0, 0, 0, 1}},
      {"more joint templates than the blob could hold", {0, 1, 1, 1, 1, 0, 0x10000000, 0, 0}},
      {"more materials than the blob could hold", {0, 1, 1, 1, 0x10000000, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) ExpectRefused(Scene(c.header), c.name);
  MotionBlobWriter empty;
  empty.Begin(PhysicsMaterial::kChunkMaterial).U32(4).F32(0.8f).F32(0.3f).End();
  ExpectRefused(empty, "no scene header");
}

TEST_F(SceneLoadTest, RefusesScenesWhoseObjectsWouldHaveNoOwnerOrTwoAndTakesEverythingBack) {
  auto heightFieldWith = [](float height) {
    return [height](MotionBlobWriter& w, uint32_t) { WriteHeightField(w, height); };
  };
  struct Case {
    const char* name;
    SceneLayout layout;
  };
  std::vector<Case> cases;
  // Shapes are owned by the part that holds them: a shared one would be
  // deleted by each.
  cases.push_back({"two bodies name one shape", With([](SceneLayout& s) { s.bodyParts = {{0}, {0}}; })});
  cases.push_back({"two parts of a body name one shape", With([](SceneLayout& s) { s.bodyParts = {{0, 0}}; })});
  cases.push_back({"a shape no part names", With([](SceneLayout& s) { s.shapes = 2; })});
  // The world's reference fails to resolve: the body made for its slot
  // would belong to nobody.
  cases.push_back({"the world names no body", With([](SceneLayout& s) { s.worldSlots = {99}; })});
  cases.push_back({"the world names its bodies crosswise", With([](SceneLayout& s) {
                     s.bodyParts = {{0}, {1}};
                     s.shapes = 2;
                     s.worldSlots = {4, 3};
                   })});
  // A host count this large would wrap the reference count once the
  // shapes add theirs.
  cases.push_back(
      {"material host count beyond range", With([](SceneLayout& s) { s.materialHostCount = 0xFFFFFFFFu; })});
  cases.push_back(
      {"a height field with a NaN height", With([&](SceneLayout& s) { s.shape = heightFieldWith(std::nanf("")); })});
  cases.push_back(
      {"a height field with an infinite height", With([&](SceneLayout& s) { s.shape = heightFieldWith(INFINITY); })});
  for (const Case& c : cases) ExpectRefused(Scene(c.layout), c.name);

  // The same shapes, each with one owner, load; shutdown then deletes each
  // once (the address sanitizer checks both).
  SceneLayout sound;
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

// Damages a scene of five bodies, four kinds of shape and a shared
// material in seeded ways (flipped bytes, cut tails, words replaced by
// counts and floats a reader must not trust) and loads each variant on a
// fresh library: a load either succeeds or fails with nothing left, and
// shutdown gives every block back (the address sanitizer watches for
// double deletes and stray reads).
TEST(SceneLoadFuzzTest, DamagedScenesLoadOrFailCleanly) {
  SceneLayout layout;
  layout.bodyParts = {{0, 1}, {2, 3}, {}, {}, {}};  // more bodies than the world holds inline
  layout.shapes = 4;
  layout.materialHostCount = 2;
  layout.shape = [](MotionBlobWriter& w, uint32_t i) {
    switch (i) {
      case 0:
        WriteSphere(w);
        break;
      case 1:
        w.Begin(kChunkShapeKind).U16(kShapeBox).End();
        w.Begin(Shape::kChunkMaterial).Ref(kTypeMaterial, 1).End();
        w.Begin(BoxShape::kChunkHalfExtents).F32(0.5f).F32(1).F32(2).End();
        break;
      case 2:
        w.Begin(kChunkShapeKind).U16(kShapeCapsule).End();
        w.Begin(Shape::kChunkMaterial).Ref(kTypeMaterial, 1).End();
        w.Begin(CapsuleShape::kChunkDimensions).F32(0.25f).F32(1).End();
        break;
      default:
        WriteHeightField(w);
    }
  };
  const std::vector<uint8_t> valid = Scene(layout).Bytes();
  const uint32_t words[] = {0, 1, 0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFEEEE,
                            0x7FC00000 /* NaN */, 0x7F800000 /* infinity */};
  constexpr int kVariants = 400;
  const int loaded = physics_test::LoadDamagedScenes(valid, words, kVariants, "", [] {
    auto* world = static_cast<PhysicsWorld*>(g_root->PhysicsWorlds().At(0));
    EXPECT_NE(world, nullptr);
    for (uint32_t i = 0; world != nullptr && i < world->BodyCount(); ++i) {
      EXPECT_NE(world->Body(i), nullptr);
      if (world->Body(i) != nullptr) {
        EXPECT_EQ(world->Body(i)->World(), world);
      }
    }
  });
  // Both outcomes were exercised: some damage lands where it changes
  // nothing that matters (a user data word, a float), most does not.
  EXPECT_GT(loaded, 0);
  EXPECT_LT(loaded, kVariants);
}

}  // namespace

// A scene of two triangle meshes and nothing else: the root is object 0, the
// meshes 1 and 2.
TEST_F(SceneLoadTest, ReadsTriangleMeshesAndTakesThemBackWhenDamaged) {
  const float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0.5f};
  const uint16_t indices[] = {0, 1, 2, 1, 3, 2};
  TriangleMesh* source = TriangleMesh::Create("m", vertices, 4, indices, 6, 0, false);
  ASSERT_NE(source, nullptr);
  MotionBlobWriter w;
  w.Begin(kChunkSceneHeader).U32(0).U32(0).U32(0).U32(0).U32(0).U32(2).U32(0).U32(0).U32(0).End();
  const MotionBlobWriter mesh = physics_test::WriteMesh(*source, false, false);
  w.Bytes(mesh.Data(), mesh.Size()).Bytes(mesh.Data(), mesh.Size());
  source->AddRef();
  source->Release();
  ASSERT_EQ(g_root->Meshes().Count(), 0u);
  {
    MotionDataReader reader(w.Data(), w.Size());
    ASSERT_TRUE(g_root->LoadScene(reader, 0, 0, 0, 0, ""));
    reader.Close();
  }
  ASSERT_EQ(g_root->Meshes().Count(), 2u);
  EXPECT_EQ(static_cast<TriangleMesh*>(g_root->Meshes().At(0))->TriangleCount(), 2u);
  for (uint32_t i = 2; i-- > 0;) g_root->Meshes().At(i)->ForceRelease();

  // The second mesh cut short: the first one goes again.
  std::vector<uint8_t> cut(w.Data(), w.Data() + w.Size() - 6);
  MotionDataReader reader(cut.data(), static_cast<uint32_t>(cut.size()));
  EXPECT_FALSE(g_root->LoadScene(reader, 0, 0, 0, 0, ""));
  reader.Close();
  EXPECT_EQ(g_root->Meshes().Count(), 0u);
}
