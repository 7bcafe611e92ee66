// The continuous-collision pass: fast bodies swept through the world and
// held by contact joints for one step; the sweep records' storage.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "collision/query/querymanager.h"
#include "runtime/heightfieldshape.h"
#include "runtime/jointkinds.h"
#include "runtime/primitiveshapes.h"
#include "runtime/trianglemesh.h"
#include "runtime/trianglemeshshape.h"
#include "simulation/continuouscollision.h"
#include "simulation/worldregistry.h"
#include "world_fixture.h"

using namespace motion;
using physics_test::Translation;
using physics_test::WorldTest;

namespace {

constexpr float kCcdDt = 1.0f / 60.0f;

class ContinuousCollisionTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_NE(GetQueryManager(), nullptr);
    SetGravity(0.0f);
  }
  // A dynamic body whose parts the pass sweeps (swept = false: they are not).
  DynamicRigidBody* Fast(Shape* shape, float x, float vx, bool swept = true) {
    DynamicRigidBody* body = DynamicRigidBody::Create();
    body->AddPart(shape, PhysTransform::Identity());
    body->SetMass(1.0f);
    body->SetTransform(Translation(x, 0.0f, 0.0f));
    body->UpdateBoundingBox();
    if (swept) {
      body->Part(0).flags |= kPartReportsContacts;
      body->UpdateReportsFlag();
    }
    body->m_linearVelocity = PhysVector4::Make(vx, 0.0f, 0.0f, 0.0f);
    objects->AddBody(body);
    return body;
  }
  // A 5 cm thick static wall across the x axis at x = at.
  RigidBody* Wall(float at) {
    RigidBody* body = RigidBody::Create();
    body->AddPart(new BoxShape(0.025f, 2.0f, 2.0f), PhysTransform::Identity());
    body->SetTransform(Translation(at, 0.0f, 0.0f));
    body->UpdateBoundingBox();
    objects->AddBody(body);
    return body;
  }
  static float X(const Collidable* body) { return body->Transform().row[3].X(); }
};

TEST_F(ContinuousCollisionTest, FastSmallSphereDoesNotPassAThinWallAndUnsweptOneDoes) {
  Wall(0.0f);
  DynamicRigidBody* swept = Fast(new SphereShape(0.1f), -1.0f, 100.0f);
  DynamicRigidBody* plain = Fast(new SphereShape(0.1f), -1.0f, 100.0f, false);
  plain->SetTransform(Translation(-1.0f, 1.5f, 0.0f));  // beside the first, same wall
  plain->UpdateBoundingBox();
  Attach();
  for (int i = 0; i < 30; ++i) Step(kCcdDt);
  EXPECT_LT(X(swept), -0.025f - 0.1f + 0.02f) << "held on the near side of the wall";
  EXPECT_GT(X(swept), -1.5f) << "not thrown back through the start";
  EXPECT_GT(X(plain), 0.5f) << "without the pass the same sphere tunnels through";
  EXPECT_EQ(world->GetRegistry()->JointCount(), 0u) << "the pass's joints live for one step only";
  EXPECT_EQ(objects->JointCount(), 0u);
}

TEST_F(ContinuousCollisionTest, FastSmallerSphereAndCapsuleAreHeldToo) {
  Wall(0.0f);
  DynamicRigidBody* small = Fast(new SphereShape(0.05f), -1.0f, 80.0f);
  small->SetTransform(Translation(-1.0f, 1.0f, 0.0f));
  small->UpdateBoundingBox();
  DynamicRigidBody* capsule = Fast(new CapsuleShape(0.1f, 0.05f), -1.0f, 80.0f);
  capsule->SetTransform(Translation(-1.0f, 0.5f, 0.0f));
  capsule->UpdateBoundingBox();
  Attach();
  for (int i = 0; i < 30; ++i) Step(kCcdDt);
  EXPECT_LT(X(small), 0.0f);
  EXPECT_LT(X(capsule), 0.0f);
}

TEST_F(ContinuousCollisionTest, BoxesAndCapsulesMeetingTheWallBroadsideStayFlatOnItsNearSide) {
  Wall(0.0f);
  // Speed, then where across the wall the body meets it (off its centre
  // too); boxes of half size 0.1, capsules of radius 0.05 lying along y.
  const struct {
    float speed;
    float y;
  } cases[] = {{30, -1.5f}, {60, -0.9f}, {100, -0.3f}, {150, 0.35f}, {100, 1.2f}};
  std::vector<DynamicRigidBody*> boxes, capsules;
  for (const auto& c : cases) {
    DynamicRigidBody* box = Fast(new BoxShape(0.1f, 0.1f, 0.1f), -1.0f - 0.01f * c.speed, c.speed);
    box->SetTransform(Translation(-1.0f - 0.01f * c.speed, c.y, -1.0f));
    box->UpdateBoundingBox();
    boxes.push_back(box);
    DynamicRigidBody* capsule = Fast(new CapsuleShape(0.15f, 0.05f), -1.0f - 0.01f * c.speed, c.speed);
    capsule->SetTransform(Translation(-1.0f - 0.01f * c.speed, c.y, 1.0f));
    capsule->UpdateBoundingBox();
    capsules.push_back(capsule);
  }
  Attach();
  for (int i = 0; i < 40; ++i) Step(kCcdDt);
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_LT(X(boxes[i]), -0.025f - 0.1f + 0.02f) << "box at " << cases[i].speed << " m/s held on the near side";
    EXPECT_GT(X(boxes[i]), -1.0f) << cases[i].speed;
    EXPECT_GT(boxes[i]->Transform().row[0].X(), 0.9f) << "box at " << cases[i].speed << " m/s barely turned";
    EXPECT_LT(X(capsules[i]), -0.025f - 0.05f + 0.02f) << "capsule at " << cases[i].speed << " m/s";
    EXPECT_GT(X(capsules[i]), -1.0f) << cases[i].speed;
    EXPECT_GT(capsules[i]->Transform().row[1].Y(), 0.9f) << "capsule at " << cases[i].speed << " m/s still along y";
  }
}

// The pass run by hand between the two phases of a step.
TEST_F(ContinuousCollisionTest, SweepsOnlyFastBodiesAndAddsJointsToTheRightOwnerForOneStep) {
  RigidBody* wall = Wall(0.0f);
  // Moves 0.05 m per step, less than its radius with the margin: not swept.
  DynamicRigidBody* slow = Fast(new SphereShape(0.1f), -2.0f, 3.0f);
  slow->SetTransform(Translation(-0.5f, -1.0f, 0.0f));
  slow->UpdateBoundingBox();
  // Fast but alone on its path: swept, hits only itself, no joint.
  Fast(new SphereShape(0.1f), -1.0f, -100.0f);
  DynamicRigidBody* hitter = Fast(new SphereShape(0.1f), -1.0f, 100.0f);
  hitter->SetTransform(Translation(-1.0f, 0.5f, 0.0f));
  hitter->UpdateBoundingBox();
  Attach();
  world->CollidePhase();

  ContinuousCollisionPass pass;
  pass.Init(world, kCcdDt);
  pass.Run();
  EXPECT_EQ(pass.Sweeps().Count(), 2u) << "the slow sphere is not swept";
  ASSERT_EQ(pass.JointCount(), 1u);
  const ContactJoint* joint = pass.Joint(0);
  EXPECT_TRUE((joint->BodyA() == hitter && joint->BodyB() == wall) ||
              (joint->BodyA() == wall && joint->BodyB() == hitter));
  // Both bodies are in the same physics world: the joint is that world's.
  EXPECT_EQ(objects->JointCount(), 1u);
  EXPECT_EQ(world->GetRegistry()->JointCount(), 0u);
  EXPECT_NEAR(std::fabs(joint->m_direction.X()), 1.0f, 1e-4f) << "along the wall's normal";
  pass.RemoveContactJoints();
  EXPECT_EQ(objects->JointCount(), 0u);
  pass.Release();
  EXPECT_EQ(pass.JointCount(), 0u);
}

TEST_F(ContinuousCollisionTest, JointsToAnotherPhysicsWorldGoToTheCollisionWorld) {
  auto* other = new PhysicsWorld();
  RigidBody* wall = RigidBody::Create();
  wall->AddPart(new BoxShape(0.025f, 2.0f, 2.0f), PhysTransform::Identity());
  wall->SetTransform(Translation(0.0f, 0.0f, 0.0f));
  wall->UpdateBoundingBox();
  other->AddBody(wall);
  Fast(new SphereShape(0.1f), -1.0f, 100.0f);
  Attach();
  MotionCollisionWorldAddPhysicsWorld(world, other, 0);
  world->CollidePhase();
  ContinuousCollisionPass pass;
  pass.Init(world, kCcdDt);
  pass.Run();
  ASSERT_EQ(pass.JointCount(), 1u);
  EXPECT_EQ(objects->JointCount(), 0u);
  EXPECT_EQ(other->JointCount(), 0u);
  EXPECT_EQ(world->GetRegistry()->JointCount(), 1u);
  pass.RemoveContactJoints();
  EXPECT_EQ(world->GetRegistry()->JointCount(), 0u);
  pass.Release();
}

class SweepRecordListTest : public physics_test::LibraryTest {};

TEST_F(SweepRecordListTest, HoldsTheFirst128InsideMovesToTheHeapAndBack) {
  SweepRecordList list;
  for (uint32_t i = 0; i < 128; ++i) list.Append({nullptr, i, {0, 0, 0}});
  EXPECT_TRUE(list.IsInline());
  EXPECT_EQ(list.Capacity(), 128u);
  list.Append({nullptr, 128, {0, 0, 0}});
  EXPECT_FALSE(list.IsInline());
  EXPECT_EQ(list.Capacity(), 256u);
  for (uint32_t i = 0; i < list.Count(); ++i) ASSERT_EQ(list[i].handle, i);
  list.Reserve(100);
  EXPECT_TRUE(list.IsInline());
  EXPECT_EQ(list.Count(), 100u) << "cut to the new capacity";
  EXPECT_EQ(list[99].handle, 99u);
}

}  // namespace

namespace {

// The sweep lists of continuous collision through the query manager: hits
// on a height field become contacts with the gap still to close.
TEST_F(ContinuousCollisionTest, SweepListsRecordContactsWithTheGapToCloseOnTerrain) {
  std::vector<float> flat(8 * 8, 0.0f);
  RigidBody* terrain = RigidBody::Create();
  terrain->AddPart(new HeightFieldShape(8, 8, flat.data(), 7.0f, 7.0f, 1.0f, 0), PhysTransform::Identity());
  terrain->SetTransform(Translation(0.0f, 0.0f, 0.0f));
  terrain->UpdateBoundingBox();
  objects->AddBody(terrain);
  Attach();
  Step();
  QueryManager* queries = GetQueryManager();
  QueryOptions options;
  options.flags = QueryOptions::kAllTriangleHits;
  const float centre[3] = {0.3f, 0.2f, 3.0f};
  const float down[3] = {0.0f, 0.0f, -1.0f};
  const float slanted[3] = {0.6f, 0.0f, -0.8f};
  const struct {
    const float* direction;
    float gap;  // along the normal
  } sweeps[] = {{down, 2.5f}, {slanted, 2.5f}};
  for (const auto& s : sweeps) {
    const uint32_t handle = queries->Submit<6>(world->GetBroadPhase(), &world->Settings(),
                                               SphereCastDesc(centre, 0.5f, s.direction, 5.0f), options, 30, 8,
                                               kModeBroadPhase, 0, nullptr);
    queries->ExecuteAll(8, false);
    uint32_t count = 0;
    const OverlapHit* hits = nullptr;
    ASSERT_TRUE(queries->GetSweepHits(handle, &hits, &count));
    ASSERT_GE(count, 1u);
    // Every terrain triangle the sphere would reach is a hit; the first
    // one it reaches has the smallest gap.
    const OverlapHit* nearest = hits;
    for (uint32_t i = 1; i < count; ++i) {
      EXPECT_GE(hits[i].separation, s.gap - 2e-2f);
      if (hits[i].separation < nearest->separation) nearest = hits + i;
    }
    const OverlapHit& hit = *nearest;
    EXPECT_EQ(hit.collidable, terrain);
    EXPECT_EQ(hit.validMask, OverlapHit::kAllValid) << "a terrain triangle is named";
    EXPECT_GE(hit.feature, 0);
    EXPECT_NEAR(hit.separation, s.gap, 2e-2f);
    EXPECT_NEAR(hit.normal[2], -1.0f, 1e-3f) << "from the sphere towards the terrain";
    EXPECT_NEAR(hit.negatedNormal[2], 1.0f, 1e-3f);
    EXPECT_NEAR(hit.pointOnObject[2], 0.0f, 1e-3f);
    EXPECT_NEAR(hit.pointOnQuery[2], s.gap, 2e-2f) << "on the sphere where it starts";
  }
}

TEST_F(ContinuousCollisionTest, BoxesAndCapsulesFallingFlatOntoTerrainLandOnIt) {
  // A flat height field around x = -4 and a flat two-triangle mesh around
  // x = 4, both at z = 0.
  std::vector<float> flat(8 * 8, 0.0f);
  RigidBody* field = RigidBody::Create();
  field->AddPart(new HeightFieldShape(8, 8, flat.data(), 6.0f, 6.0f, 1.0f, 0), PhysTransform::Identity());
  field->SetTransform(Translation(-4.0f, 0.0f, 0.0f));
  field->UpdateBoundingBox();
  objects->AddBody(field);
  const float v[] = {-3, -3, 0, 3, -3, 0, 3, 3, 0, -3, 3, 0};
  const uint16_t idx[] = {0, 1, 2, 0, 2, 3};
  TriangleMesh* mesh = TriangleMesh::Create("ccd-floor", v, 4, idx, 6, 0, false);
  ASSERT_NE(mesh, nullptr);
  RigidBody* floor = RigidBody::Create();
  floor->AddPart(new TriangleMeshShape(mesh, 0, 1), PhysTransform::Identity());
  floor->SetTransform(Translation(4.0f, 0.0f, 0.0f));
  floor->UpdateBoundingBox();
  objects->AddBody(floor);

  struct Faller {
    DynamicRigidBody* body;
    float speed;
    float rest;  // height of its centre when lying on the ground
    float reach[3];  // half extents along its own axes, before the rounding
    float radius;
  };
  std::vector<Faller> fallers;
  int k = 0;
  for (float ground : {-4.0f, 4.0f}) {
    for (float speed : {30.0f, 60.0f, 100.0f, 150.0f}) {
      const float x = ground - 1.5f + 1.0f * (k % 4);
      const float y = (k % 2 == 0) ? -1.0f : 1.0f;
      const float z = 1.0f + 0.01f * speed;
      DynamicRigidBody* box = Fast(new BoxShape(0.1f, 0.1f, 0.1f), x, 0.0f);
      box->SetTransform(Translation(x, y, z));
      box->UpdateBoundingBox();
      box->m_linearVelocity = PhysVector4::Make(0, 0, -speed, 0);
      fallers.push_back({box, speed, 0.1f, {0.1f, 0.1f, 0.1f}, 0.0f});
      // Its axis along y: lying flat on the ground.
      DynamicRigidBody* capsule = Fast(new CapsuleShape(0.15f, 0.05f), x, 0.0f);
      capsule->SetTransform(Translation(x, -y, z));
      capsule->UpdateBoundingBox();
      capsule->m_linearVelocity = PhysVector4::Make(0, 0, -speed, 0);
      fallers.push_back({capsule, speed, 0.05f, {0.0f, 0.15f, 0.0f}, 0.05f});
      ++k;
    }
  }
  Attach();
  for (int i = 0; i < 40; ++i) Step(kCcdDt);
  for (const Faller& f : fallers) {
    const PhysTransform& t = f.body->Transform();
    EXPECT_GT(t.row[3].Z(), f.rest - 0.03f) << "at " << f.speed << " m/s onto " << (t.row[3].X() < 0 ? "field" : "mesh");
    // Still rocking after a hard landing is fine; its lowest point must be
    // back on the ground.
    float lowest = t.row[3].Z() - f.radius;
    for (int k = 0; k < 3; ++k) lowest -= f.reach[k] * std::fabs(t.row[k].Z());
    EXPECT_LT(lowest, 0.05f) << "at " << f.speed << " m/s: not thrown back up";
  }
}

}  // namespace
