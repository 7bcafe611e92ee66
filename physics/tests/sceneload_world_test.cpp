// Whole scenes through the root module's scene load: a collision world with
// its registry, islands, a contact pair and a joint template, loaded and
// stepped; and the same scene damaged in seeded ways.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "body_fixture.h"
#include "library_fixture.h"
#include "scene_fixture.h"
#include "runtime/contactpair.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/island.h"
#include "runtime/jointkinds.h"
#include "runtime/motion.h"
#include "runtime/motioncollisionworld.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionglobals.h"
#include "runtime/motionmodule.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsmaterial.h"
#include "runtime/physicspool.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"
#include "simulation/collisionworld.h"
#include "simulation/islandmanager.h"
#include "simulation/narrowphase.h"
#include "simulation/worldregistry.h"

namespace {

using namespace motion;
using testsupport::MotionBlobWriter;

// Objects in the reader's table, in the order the load creates them.
enum SceneIndex : uint32_t {
  kRoot = 0,
  kMaterial = 1,
  kObjects = 2,
  kPivot = 3,
  kBob = 4,
  kPivotShape = 5,
  kBobShape = 6,
  kJoint = 7,
  kIsland = 8,
  kStaticIsland = 9,
  kPair = 10,
  kWorld = 11,
};

void WriteTransform(MotionBlobWriter& w, float x, float y, float z) {
  for (float f : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, x, y, z}) w.F32(f);
}

// A static pivot at (0, 0, 5) and a unit box of mass 1 hanging from it by
// a point-to-point joint, its centre 2 along x: a pendulum, with its islands,
// a contact pair between the two and a collision world that holds them.
MotionBlobWriter WholeScene() {
  MotionBlobWriter w;
  w.Begin(kChunkSceneHeader).U32(1).U32(1).U32(2).U32(2).U32(1).U32(0).U32(1).U32(2).U32(1).End();
  w.Begin(PhysicsMaterial::kChunkMaterial).U32(4).F32(0.5f).F32(0.0f).End();
  // The physics world.
  w.Begin(PhysicsWorld::kChunkCounts).U32(2).U32(1).End();
  w.Begin(PhysicsWorld::kChunkBodies).Ref(kTypeBody, kPivot).Ref(kTypeBody, kBob).End();
  w.Begin(PhysicsWorld::kChunkJoints).Ref(kTypeJoint, kJoint).End();
  // The bodies.
  const struct {
    uint16_t kind;
    float x, z, half;
    uint32_t shape;
  } bodies[] = {{kKindRigidBody, 0, 5, 0.1f, kPivotShape}, {kKindDynamicRigidBody, 2, 5, 0.5f, kBobShape}};
  for (const auto& b : bodies) {
    w.Begin(kChunkBodyKind).U16(b.kind).U16(0).End();
    physics_test::CollidableChunks chunks;
    chunks.withTransform = false;
    chunks.activation = 0;
    chunks.proxyFlags = 0;
    chunks.flagsPayload = {0, 0, 0};
    const float box[6] = {b.x - b.half, -b.half, b.z - b.half, b.x + b.half, b.half, b.z + b.half};
    std::copy(box, box + 6, chunks.box);
    chunks.Write(w);
    w.Begin(RigidBody::kChunkTransform);
    WriteTransform(w, b.x, 0, b.z);
    w.End();
    w.Begin(RigidBody::kChunkPartCount).U32(1).End();
    w.Begin(RigidBody::kChunkPart).Ref(kTypeShape, b.shape);
    WriteTransform(w, 0, 0, 0);
    w.U64(~0ull).U64(1).U64(1).U32(1).U32(1).F32(1.0f).U8(b.kind == kKindDynamicRigidBody ? 1 : 0).U8(1).U8(1).U8(0).U8(1);
    w.End();
    if (b.kind == kKindDynamicRigidBody) {
      // Mass 1, centre 0, inertia of a unit cube (1/6) and its inverse.
      w.Begin(DynamicRigidBody::kChunkMass).F32(1).F32(1).F32(0).F32(0).F32(0);
      for (float d : {1.0f / 6.0f, 6.0f}) {
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) w.F32(r == c ? d : 0.0f);
      }
      w.End();
      w.Begin(DynamicRigidBody::kChunkVelocity).F32(0).F32(0).F32(0).F32(0).F32(0).F32(0).End();
    }
  }
  // The shapes.
  for (float half : {0.1f, 0.5f}) {
    w.Begin(kChunkShapeKind).U16(kShapeBox).End();
    w.Begin(Shape::kChunkMaterial).Ref(kTypeMaterial, kMaterial).End();
    w.Begin(BoxShape::kChunkHalfExtents).F32(half).F32(half).F32(half).End();
  }
  // The joint: the bob first (it is the movable one), its anchor 2 back
  // along x; the pivot's at its centre.
  w.Begin(kChunkJointKind).U16(kJointPointToPoint).End();
  w.Begin(Joint::kChunkJointBodies).Ref(kTypeBody, kBob).U8(1).Ref(kTypeBody, kPivot).End();
  w.Begin(Joint::kChunkJointIsland).Ref(kTypeIsland, kIsland).U32(0).U8(1).End();
  w.Begin(Joint::kChunkAnchors).F32(-2).F32(0).F32(0).F32(0).F32(0).F32(0).End();
  // The islands: the bob's with the pair and the joint, and the static one.
  w.Begin(Island::kChunkHeader).U32(0).U32(1).U8(0).U32(1).U32(1).End();
  w.Begin(Island::kChunkBodies).Ref(kTypeBody, kBob).End();
  w.Begin(Island::kChunkContactPairs).Ref(kTypeContactPair, kPair).End();
  w.Begin(Island::kChunkJoints).Ref(kTypeJoint, kJoint).End();
  // The static island: the pivot.
  w.Begin(Island::kChunkHeader).U32(0).U32(1).U8(1).U32(0).U32(0).End();
  w.Begin(Island::kChunkBodies).Ref(kTypeBody, kPivot).End();
  w.Empty(Island::kChunkContactPairs);
  w.Empty(Island::kChunkJoints);
  // The contact pair, without manifolds yet.
  w.Begin(ContactPair::kChunkManifoldCount).U32(0).End();
  w.Begin(ContactPair::kChunkBodies).Ref(kTypeBody, kBob).Ref(kTypeBody, kPivot).End();
  // Stored ring links (the load rebuilds the rings from the bodies).
  w.Begin(ContactPair::kChunkLinks);
  for (int i = 0; i < 4; ++i) w.Ref(kTypeContactPair, kNullObjectIndex);
  w.End();
  w.Begin(ContactPair::kChunkIslandIndex).U32(0).End();
  // The collision world: registry, settings, islands, narrow phase.
  w.Begin(WorldRegistry::kChunkCounts).U32(1).U32(0).End();
  w.Begin(WorldRegistry::kChunkObjects).Ref(kTypePhysicsWorld, kObjects).End();
  w.Empty(WorldRegistry::kChunkJoints);
  w.Begin(kChunkWorldSettings).F32(0).F32(0).F32(-10);
  w.U8(1).F32(2.0f).F32(-0.01f).U8(0).U8(1).U8(1).U8(0).U8(0).U8(0).U16(8).U16(0);
  for (float f : {0.1f, 0.2f, 0.5f, 0.5f, 0.5f}) w.F32(f);
  w.End();
  w.Begin(IslandManager::kChunkCounts).U32(1).U32(0).End();
  w.Begin(IslandManager::kChunkActive).Ref(kTypeIsland, kIsland).End();
  w.Empty(IslandManager::kChunkSleeping);
  w.Begin(IslandManager::kChunkStatic).Ref(kTypeIsland, kStaticIsland).End();
  w.Begin(kChunkNarrowPhase).U32(1).Ref(kTypeContactPair, kPair).End();
  return w;
}

float AnchorGap(const DynamicRigidBody* bob) {
  const PhysVector4 anchor = bob->Transform().TransformPoint(PhysVector4::Make(-2, 0, 0, 0));
  const PhysVector4 d = PhysVector4::Sub(anchor, PhysVector4::Make(0, 0, 5, 0));
  return std::sqrt(PhysVector4::Dot3(d, d).X());
}

using WholeSceneTest = physics_test::LibraryTest;

TEST_F(WholeSceneTest, ACollisionWorldWithItsIslandPairAndJointLoadsAndSteps) {
  const MotionBlobWriter w = WholeScene();
  MotionDataReader reader(w.Data(), w.Size());
  ASSERT_TRUE(g_root->LoadScene(reader, 0, 0, 0, 0, "active"));
  reader.Close();
  ASSERT_EQ(g_root->CollisionWorlds().Count(), 1u);
  auto* world = static_cast<CollisionWorld*>(g_root->CollisionWorlds().At(0));
  ASSERT_EQ(world->GetRegistry()->GetObjectCount(), 1u);
  PhysicsWorld* objects = world->GetRegistry()->GetObject(0);
  EXPECT_EQ(objects->m_collisionWorld, static_cast<CollisionWorldInterface*>(world));
  ASSERT_EQ(objects->JointCount(), 1u);
  const Joint* joint = objects->JointAt(0);
  ASSERT_EQ(joint->GetType(), uint32_t{kJointPointToPoint});
  auto* bob = static_cast<DynamicRigidBody*>(objects->Body(1));
  EXPECT_EQ(joint->BodyA(), bob);
  EXPECT_EQ(joint->BodyB(), objects->Body(0));
  EXPECT_EQ(joint->m_swapped, 1);
  ASSERT_EQ(world->GetIslandManager()->ActiveCount(), 1u);
  Island* island = world->GetIslandManager()->Active(0);
  EXPECT_EQ(bob->m_island, island);
  EXPECT_EQ(joint->m_island, island);
  EXPECT_EQ(bob->GetRingHead(kRingJoints), joint) << "the rings are built from the links";
  EXPECT_EQ(world->GetNarrowPhase()->Pairs().Count(), 1u);
  EXPECT_FLOAT_EQ(world->Settings().gravity[2], -10.0f);

  float worst = 0.0f;
  float lowest = 5.0f;
  for (int i = 0; i < 90; ++i) {
    MotionCollisionWorldStep(world, 1.0f / 60.0f);
    worst = std::fmax(worst, AnchorGap(bob));
    lowest = std::fmin(lowest, bob->Transform().row[3].Z());
  }
  EXPECT_LT(lowest, 3.5f) << "the bob swung down";
  EXPECT_LT(worst, 0.02f) << "the loaded joint holds it";
}

using physics_test::ExpectNothingLeft;

// Replaces the reference at the given table index inside one chunk with
// another, so the test can point links where they must not go.
std::vector<uint8_t> Retarget(std::vector<uint8_t> blob, uint16_t type, uint32_t from, uint32_t to, int nth) {
  const uint32_t tag = testsupport::MotionBlobWriter::kRefTagPrefix | type;
  int seen = 0;
  for (size_t i = 0; i + 8 <= blob.size(); ++i) {
    uint32_t t, index;
    std::memcpy(&t, &blob[i], 4);
    std::memcpy(&index, &blob[i + 4], 4);
    if (t == tag && index == from && seen++ == nth) {
      std::memcpy(&blob[i + 4], &to, 4);
      return blob;
    }
  }
  ADD_FAILURE() << "no reference to retarget";
  return blob;
}

TEST_F(WholeSceneTest, ScenesWhoseLinksWouldHaveNoOwnerOrTwoAreRefusedWithNothingLeft) {
  const std::vector<uint8_t> valid = WholeScene().Bytes();
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;
  };
  const Case cases[] = {
      // The physics world's joint list names the island: the joint is then
      // owned by nobody.
      {"a joint no world owns", Retarget(valid, kTypeJoint, kJoint, 99, 0)},
      // The manager's active list names no island: the island is orphaned.
      {"an island no manager owns", Retarget(valid, kTypeIsland, kIsland, 99, 1)},
      // The narrow phase names no pair.
      {"a pair no narrow phase owns", Retarget(valid, kTypeContactPair, kPair, 99, 1)},
      // The pair's second body does not resolve.
      {"a contact pair without its second body", Retarget(valid, kTypeBody, kPivot, 99, 2)},
      // The joint names no first body.
      {"a joint without its first body", Retarget(valid, kTypeBody, kBob, 99, 1)},
  };
  for (const Case& c : cases) {
    MotionDataReader reader(c.blob.data(), static_cast<uint32_t>(c.blob.size()));
    const bool loaded = g_root->LoadScene(reader, 0, 0, 0, 0, "active");
    reader.Close();
    EXPECT_FALSE(loaded) << c.name;
    ExpectNothingLeft(c.name);
  }
}

// The whole scene damaged in seeded ways (flipped bytes, cut tails, words
// replaced by values a reader must not trust) on a fresh library each
// time: a load either succeeds and steps, or fails with nothing left; and
// shutdown gives every block back.
TEST(WholeSceneFuzzTest, DamagedWholeScenesLoadAndStepOrFailCleanly) {
  const std::vector<uint8_t> valid = WholeScene().Bytes();
  const uint32_t words[] = {0, 1, 2, 7, 8, 9, 10, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FC00000, 0x7F800000};
  constexpr int kVariants = 300;
  const int loaded = physics_test::LoadDamagedScenes(valid, words, kVariants, "active", [] {
    for (uint32_t i = 0; i < g_root->CollisionWorlds().Count(); ++i) {
      auto* world = static_cast<CollisionWorld*>(g_root->CollisionWorlds().At(i));
      for (int s = 0; s < 3; ++s) MotionCollisionWorldStep(world, 1.0f / 60.0f);
    }
  });
  EXPECT_GT(loaded, 0);
  EXPECT_LT(loaded, kVariants);
}

}  // namespace
