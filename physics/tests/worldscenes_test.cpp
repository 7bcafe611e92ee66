// Whole scenes through the collision world: thread-independent pair order,
// meshes and convex shapes built through the entry points, and the
// allocation-free step of a settled world.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "runtime/contactpair.h"
#include "runtime/motionmodule.h"
#include "runtime/motionshapes.h"
#include "runtime/shape.h"
#include "runtime/trianglemesh.h"
#include "runtime/worldsettings.h"
#include "world_fixture.h"

using namespace motion;
using physics_test::WorldTest;

namespace {

// A 6 by 6 grid of overlapping boxes: 110 touching pairs. Returns the new
// contact pairs of the first step as (creation index of A, of B).
std::vector<std::pair<int, int>> GridPairOrder(uint32_t workers, uint32_t* threadsUsed) {
  // The worker count is set before MotionInit, and the calling thread takes part as well: 0
  // workers give one participant, 1 worker gives two.
  MotionSetWorkerProcessors(static_cast<int>(workers), nullptr);
  MotionInit();
  CollisionWorld* world = nullptr;
  MotionCollisionWorldCreate(&world, "grid");
  const float none[3] = {0, 0, 0};
  MotionCollisionWorldSetGravity(world, none);
  auto* objects = new PhysicsWorld();
  // Serials need not be the same in two runs, so pairs are translated to creation indices, which
  // can be compared between them.
  std::map<uint32_t, int> indexOfSerial;
  for (int i = 0; i < 36; ++i) {
    DynamicRigidBody* body =
        physics_test::MakeBox(0.9f * static_cast<float>(i % 6), 0.9f * static_cast<float>(i / 6), 0, objects);
    indexOfSerial[body->Proxy()->serial] = i;
  }
  MotionCollisionWorldAddPhysicsWorld(world, objects, 0);
  MotionCollisionWorldStep(world, 1.0f / 60.0f);
  std::vector<std::pair<int, int>> order;
  // The order is copied out here because the pairs belong to the world, which is released before
  // the function returns.
  const PhysicsArray<ContactPair*>& fresh = world->GetNarrowPhase()->NewContactPairs();
  for (uint32_t i = 0; i < fresh.count; ++i) {
    order.emplace_back(indexOfSerial[fresh[i]->m_pair.serialA], indexOfSerial[fresh[i]->m_pair.serialB]);
  }
  *threadsUsed = world->GetNarrowPhase()->LastThreadCount();
  MotionCollisionWorldRelease(&world);
  MotionShutdown();
  return order;
}

}  // namespace

// The grid has 30 pairs along x, 30 along y and 2 x 25 diagonal ones, 110 in all. Boxes two places
// apart are 1.8 from each other and do not touch.
TEST(WorldThreadsTest, OneAndTwoParticipantsGiveTheSamePairOrder) {
  uint32_t oneThread = 0;
  uint32_t twoThreads = 0;
  const auto single = GridPairOrder(0, &oneThread);
  const auto dual = GridPairOrder(1, &twoThreads);
  EXPECT_EQ(oneThread, 1u);
  EXPECT_EQ(twoThreads, 2u) << "110 pairs are spread over both participants";
  ASSERT_EQ(single.size(), 110u);  // edges and diagonals
  EXPECT_EQ(single, dual);
  // The strict comparison also rules out a pair listed twice. Checking one list is enough, as both
  // were just found equal.
  for (size_t i = 1; i < single.size(); ++i) EXPECT_LT(single[i - 1], single[i]) << "ascending by serials";
}

TEST_F(WorldTest, MeshAndConvexShapesAttachAndCollide) {
  const float vertices[] = {-5, -5, 0, 5, -5, 0, 5, 5, 0, -5, 5, 0};
  const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
  TriangleMesh* mesh = nullptr;
  // The call returns its own first argument, and the mesh itself arrives through it.
  ASSERT_EQ(MotionTriangleMeshCreate(&mesh, 0, vertices, 4, indices, 2, 0, 1), &mesh);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->TriangleCount(), 2u);
  // Takes the host's reference, which keeps the mesh alive for the test until the release at its
  // end. The shape adds its own on attaching, hence the count of 2 below.
  MotionObjectAddRef(mesh);

  RigidBody* ground = RigidBody::Create();
  // Nine numbers of rotation followed by three of translation.
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  MotionShapeHandle handle{};
  ASSERT_EQ(MotionTriangleMeshShapeAttach(&handle, 0, mesh, ground, identity)->body, ground);
  EXPECT_EQ(ground->Part(static_cast<uint32_t>(handle.index)).shape->ClassId(), kShapeTriangleMesh);
  EXPECT_EQ(mesh->ReferenceCount(), 2) << "the host's and the shape's";
  objects->AddBody(ground);

  DynamicRigidBody* rock = DynamicRigidBody::Create();
  const float cube[] = {-0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f,
                        -0.5f, -0.5f, 0.5f,  0.5f, -0.5f, 0.5f,  0.5f, 0.5f, 0.5f,  -0.5f, 0.5f, 0.5f};
  // The cube reaches 0.5 below its centre, so at a height of 0.45 its bottom face lies 0.05 under
  // the mesh's plane and contact exists from the first step.
  const float raised[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0.45f};
  ASSERT_EQ(MotionConvexShapeBuild(&handle, 0, cube, 8, rock, raised, 0.03f)->body, rock);
  EXPECT_EQ(rock->Part(static_cast<uint32_t>(handle.index)).shape->ClassId(), kShapeConvex);
  rock->SetMass(1.0f);
  rock->UpdateBoundingBox();
  objects->AddBody(rock);
  SetGravity(0.0f);
  Attach();
  Step();
  ContactPair* pair = PairOf(rock, ground);
  ASSERT_NE(pair, nullptr);
  ASSERT_GE(pair->ManifoldCount(), 1u);
  uint32_t points = 0;
  for (uint32_t i = 0; i < pair->ManifoldCount(); ++i) points += pair->ManifoldEntry(i).manifold->pointCount;
  EXPECT_GE(points, 3u);
  // A manifold holds at most four points, so the upper bound grows with the number of manifolds.
  EXPECT_LE(points, 4u * pair->ManifoldCount());
  MotionObjectRelease(mesh);
}

// Both bodies carry the same triangle at the same place, so their bounds coincide and a pair must
// form. No contact is generated between two meshes, which leaves the pair without manifolds.
TEST_F(WorldTest, TwoMeshesOverlappingMakeAPairWithoutManifolds) {
  const float vertices[] = {-1, -1, -1, 1, -1, 1, 0, 1, 0};  // not flat: boxes of no depth never pair
  const uint16_t indices[] = {0, 1, 2};
  TriangleMesh* mesh = nullptr;
  MotionTriangleMeshCreate(&mesh, 0, vertices, 3, indices, 1, 0, 0);
  ASSERT_NE(mesh, nullptr);
  MotionObjectAddRef(mesh);
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  MotionShapeHandle handle{};
  DynamicRigidBody* a = DynamicRigidBody::Create();
  DynamicRigidBody* b = DynamicRigidBody::Create();
  MotionTriangleMeshShapeAttach(&handle, 0, mesh, a, identity);
  MotionTriangleMeshShapeAttach(&handle, 0, mesh, b, identity);
  for (DynamicRigidBody* body : {a, b}) {
    body->UpdateBoundingBox();
    objects->AddBody(body);
  }
  SetGravity(0.0f);
  Attach();
  Step();
  ContactPair* pair = PairOf(a, b);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->ManifoldCount(), 0u);
  MotionObjectRelease(mesh);
}

// Runs without the fixture so that the recording allocator is in place before MotionInit and sees
// the library's blocks from the first to the last.
TEST(MeshEntryTest, DamagedMeshDataYieldsNullAndLeavesNothing) {
  physics_test::RecordingAllocator host;
  MotionSetWorkerProcessors(0, nullptr);
  MotionSetAllocator(&host);
  MotionInit();
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Starts from a pointer that is not null, so that the null below proves the failing call wrote
  // its result.
  TriangleMesh* mesh = reinterpret_cast<TriangleMesh*>(0x10);
  MotionTriangleMeshCreateFromData(&mesh, junk, sizeof junk);
  EXPECT_EQ(mesh, nullptr);
  EXPECT_EQ(g_root->Meshes().Count(), 0u) << "the mesh that failed to load is gone";
  const uint16_t bad[] = {0, 1, 7};  // an index past the vertices
  const float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  MotionTriangleMeshCreate(&mesh, 0, vertices, 3, bad, 1, 0, 0);
  EXPECT_EQ(mesh, nullptr);
  MotionShutdown();
  // Counted after MotionShutdown, when neither the two failed meshes nor the library itself may
  // hold a block.
  EXPECT_EQ(host.LiveBlocks(), 0u);
}

TEST(WorldAllocationTest, SettledWorldStepsWithoutCallingTheHostAllocator) {
  physics_test::RecordingAllocator host;
  // The calling thread alone: with a worker, how the pairs' spare objects
  // move between the threads' stacks depends on timing, and a loaded
  // machine has seen one more block taken in the measured steps.
  MotionSetWorkerProcessors(0, nullptr);
  MotionSetAllocator(&host);
  MotionInit();
  CollisionWorld* world = nullptr;
  MotionCollisionWorldCreate(&world, "settled");
  // Settings are changed on a copy and take effect only through SetSettings.
  WorldSettings settings = world->Settings();
  settings.SetSleepingEnabled(false);  // every pair is collided and solved every step
  world->SetSettings(settings);
  auto* objects = new PhysicsWorld();
  RigidBody* ground = RigidBody::Create();
  // The part is lowered by its half height, which puts the top of the ground at z = 0.
  ground->AddPart(new BoxShape(10.0f, 10.0f, 0.5f), physics_test::Translation(0, 0, -0.5f));
  ground->UpdateBoundingBox();
  objects->AddBody(ground);
  for (int i = 0; i < 40; ++i) {
    // Rows of eight at a spacing of 1.5 leave gaps of 0.5, so boxes meet the ground and not each
    // other. Centres run from (-5, -3) to (5.5, 3), well inside the ground, and at z = 0.5 the
    // boxes start exactly on it.
    physics_test::MakeBox(1.5f * static_cast<float>(i % 8) - 5.0f, 1.5f * static_cast<float>(i / 8) - 3.0f, 0.5f, objects);
  }
  MotionCollisionWorldAddPhysicsWorld(world, objects, 0);
  // Resting on the ground, each box keeps one contact pair with it.
  for (int i = 0; i < 60; ++i) MotionCollisionWorldStep(world, 1.0f / 60.0f);
  ASSERT_GE(world->GetNarrowPhase()->Pairs().Count(), 40u);
  // The recorder's event list is compared, not the live blocks, so a block taken and given back
  // within a step would still show.
  const size_t before = host.Events().size();
  for (int i = 0; i < 20; ++i) MotionCollisionWorldStep(world, 1.0f / 60.0f);
  EXPECT_EQ(host.Events().size(), before);
  MotionCollisionWorldRelease(&world);
  MotionShutdown();
  EXPECT_EQ(host.LiveBlocks(), 0u);
}
