// The collision world's step through the entry points: falling, contact
// manifolds, islands, sleep, exclusions and membership.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/contactpair.h"
#include "runtime/island.h"
#include "runtime/motiondynamicbody.h"
#include "runtime/motionmodule.h"
#include "runtime/overlappair.h"
#include "runtime/worldsettings.h"
#include "simulation/broadphase.h"
#include "simulation/islandmanager.h"
#include "simulation/worldregistry.h"
#include "world_fixture.h"

using namespace motion;
using physics_test::WorldTest;

TEST_F(WorldTest, FreshWorldIsIdleWithDefaultSettingsAndTheSolverOn) {
  EXPECT_EQ(world->State(), CollisionWorld::kIdle);
  EXPECT_EQ(world->StepCounter(), 1u);
  EXPECT_GE(world->m_registryIndex, 0);
  EXPECT_EQ(g_root->CollisionWorlds().At(static_cast<uint32_t>(world->m_registryIndex)), world);
  float g[3];
  EXPECT_EQ(MotionCollisionWorldGetGravity(world, g), -10.0f);
  EXPECT_EQ(g[0], 0.0f);
  EXPECT_TRUE(world->Settings().SleepingEnabled());
  EXPECT_FALSE(world->Settings().SolverDisabled());
  Step(1.0f / 60.0f, 3);
  EXPECT_EQ(world->StepCounter(), 4u);
  EXPECT_EQ(world->GetBroadPhase()->StepNumber(), 4u);
  EXPECT_EQ(world->GetNarrowPhase()->Step(), 4u);
  // The host hears of every step, with empty lists when nothing changed.
  ASSERT_EQ(reports.asleep.size(), 3u);
  EXPECT_TRUE(reports.asleep[0].empty());
  EXPECT_TRUE(reports.woken[0].empty());
}

TEST_F(WorldTest, BoxFallsOnTheGroundAndItsPairHoldsOneFourPointManifold) {
  RigidBody* ground = Ground();
  DynamicRigidBody* box = Box(0, 0, 1.0f);
  Attach();
  const float dt = 1.0f / 60.0f;
  int steps = 0;
  // v = g t until the box first reaches the ground: contacts are found at
  // the start of a step, so the step that reaches it ends inside it.
  while (box->Transform().row[3].Z() - 0.5f > -0.02f && steps < 200) {
    Step(dt);
    ++steps;
    EXPECT_NEAR(box->m_linearVelocity.Z(), -10.0f * dt * static_cast<float>(steps), 1e-4f) << "step " << steps;
  }
  ASSERT_LT(steps, 200);
  Step(dt);  // the collide phase now sees the penetrating boxes
  ContactPair* pair = PairOf(box, ground);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->BodyA(), box) << "the movable body comes first";
  ASSERT_EQ(pair->ManifoldCount(), 1u);
  const ContactManifold* manifold = pair->ManifoldEntry(0).manifold;
  EXPECT_EQ(manifold->pointCount, 4u);
  EXPECT_EQ(manifold->owner, pair);
  for (uint32_t i = 0; i < manifold->pointCount; ++i) {
    EXPECT_LT(manifold->points[i].separation, 0.0f);
    EXPECT_NEAR(std::fabs(manifold->points[i].normal[2]), 1.0f, 1e-4f);
  }
  EXPECT_TRUE((pair->m_flags & kContactPairResponds) != 0);
  // The pair sits in the box's island; the ground stays in the static one.
  EXPECT_EQ(pair->m_islandIndex, 0);
  EXPECT_EQ(ground->m_island, world->GetIslandManager()->StaticIsland());
  EXPECT_EQ(box->m_island->ContactPairCount(), 1u);
}

TEST_F(WorldTest, TouchingBodiesShareAnIslandAndSplitWhenApart) {
  DynamicRigidBody* a = Box(0, 0, 0);
  DynamicRigidBody* b = Box(0.9f, 0, 0);
  DynamicRigidBody* c = Box(10.0f, 0, 0);
  SetGravity(0.0f);
  Attach();
  EXPECT_NE(a->m_island, b->m_island);
  Step();
  ASSERT_NE(a->m_island, nullptr);
  EXPECT_EQ(a->m_island, b->m_island);
  EXPECT_NE(a->m_island, c->m_island);
  EXPECT_EQ(a->m_island->BodyCount(), 2u);
  EXPECT_EQ(world->GetIslandManager()->ActiveCount(), 2u);

  b->SetTransform(physics_test::Translation(5.0f, 0, 0));
  b->UpdateBoundingBox();
  Step();
  EXPECT_EQ(PairOf(a, b), nullptr);
  ASSERT_NE(a->m_island, nullptr);
  ASSERT_NE(b->m_island, nullptr);
  EXPECT_NE(a->m_island, b->m_island);
  EXPECT_EQ(a->m_island->ContactPairCount(), 0u);
  EXPECT_EQ(world->GetIslandManager()->ActiveCount(), 3u);
}

// Three boxes touching in an L (A-B, B-C and, corner to corner, A-C) and a
// fourth touching only C. The island loses and gains links step by step:
// it stays whole while the bodies of every link it lost are still linked
// through others, and is split when they are not.
TEST_F(WorldTest, AnIslandLosingLinksStaysWholeWhileItsBodiesStayLinked) {
  SetGravity(0.0f);
  constexpr float kGap = 0.995f;  // touching within the slop
  DynamicRigidBody* a = Box(0, 0, 0);
  DynamicRigidBody* b = Box(kGap, 0, 0);
  DynamicRigidBody* c = Box(kGap, kGap, 0);
  DynamicRigidBody* d = Box(kGap, 2 * kGap, 0);
  Attach();
  Step();
  ASSERT_NE(a->m_island, nullptr);
  ASSERT_EQ(a->m_island->BodyCount(), 4u);
  ASSERT_EQ(a->m_island->ContactPairCount(), 4u);
  const IslandManager* islands = world->GetIslandManager();
  struct Case {
    const char* what;
    DynamicRigidBody* moved;
    float x, y;
    uint32_t bodiesWithA, pairsWithA, active;
  };
  const Case cases[] = {
      {"D leaves C: split off", d, kGap, 8.0f, 3, 3, 2},
      {"B leaves A and keeps C: A reaches B through C", b, 1.2f, 0.0f, 3, 2, 2},
      {"B leaves C too: split off", b, 6.0f, 0.0f, 2, 1, 3},
      {"D comes back onto C", d, kGap, 2 * kGap, 3, 2, 2},
      {"C leaves both: each alone", c, -6.0f, 0.0f, 1, 0, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.moved->SetTransform(physics_test::Translation(k.x, k.y, 0));
    k.moved->UpdateBoundingBox();
    world->WakeBody(k.moved);
    Step();
    ASSERT_NE(a->m_island, nullptr);
    EXPECT_EQ(a->m_island->BodyCount(), k.bodiesWithA);
    EXPECT_EQ(a->m_island->ContactPairCount(), k.pairsWithA);
    EXPECT_EQ(islands->ActiveCount(), k.active);
    for (DynamicRigidBody* body : {a, b, c, d}) {
      ASSERT_NE(body->m_island, nullptr);
      EXPECT_EQ(body->m_island->Body(body->m_islandPosition), body);
    }
  }
}

TEST_F(WorldTest, StillBodiesSleepAfterHalfASecondAndAreReported) {
  SetGravity(0.0f);
  DynamicRigidBody* a = Box(0, 0, 0);
  // Touching within the slop: a deeper overlap is pushed apart and the two
  // drift off as separate islands.
  DynamicRigidBody* b = Box(0.99f, 0, 0);
  Attach();
  const float dt = 0.1f;
  int fellAsleepAt = -1;
  for (int i = 0; i < 10 && fellAsleepAt < 0; ++i) {
    Step(dt);
    if (!reports.asleep.back().empty()) fellAsleepAt = i + 1;
  }
  // The sleep timer must exceed 0.5 s: the sixth step of 0.1 s.
  EXPECT_EQ(fellAsleepAt, 6);
  ASSERT_EQ(reports.asleep.size(), static_cast<size_t>(fellAsleepAt));
  EXPECT_EQ(reports.asleep.back().size(), 2u);
  EXPECT_TRUE(a->IsAsleep());
  EXPECT_TRUE(b->IsAsleep());
  EXPECT_EQ(world->GetIslandManager()->SleepingCount(), 1u);
  EXPECT_EQ(world->GetIslandManager()->ActiveCount(), 0u);

  // A wake request brings the island back and is reported after the next
  // step.
  const float push[3] = {1.0f, 0, 0};
  MotionBodySetLinearVelocity(a, push, 1);
  EXPECT_FALSE(a->IsAsleep());
  EXPECT_FALSE(b->IsAsleep());
  Step(dt);
  EXPECT_EQ(reports.woken.back().size(), 2u);
  EXPECT_TRUE(reports.asleep.back().empty());
}

TEST_F(WorldTest, SwitchingSleepOffWakesEverySleepingIsland) {
  SetGravity(0.0f);
  DynamicRigidBody* a = Box(0, 0, 0);
  Box(5.0f, 0, 0);
  Attach(true);
  EXPECT_TRUE(a->IsAsleep());
  EXPECT_EQ(world->GetIslandManager()->SleepingCount(), 2u);
  WorldSettings settings = world->Settings();
  settings.SetSleepingEnabled(false);
  world->SetSettings(settings);
  EXPECT_EQ(world->GetIslandManager()->SleepingCount(), 0u);
  EXPECT_FALSE(a->IsAsleep());
  Step(1.0f, 3);
  EXPECT_EQ(world->GetIslandManager()->SleepingCount(), 0u);
  EXPECT_EQ(reports.woken[0].size(), 2u);
}

TEST_F(WorldTest, ExcludedPairsNeverCollide) {
  DynamicRigidBody* a = Box(0, 0, 0);
  DynamicRigidBody* b = Box(0.9f, 0, 0);
  DynamicRigidBody* c = Box(-0.9f, 0, 0);
  SetGravity(0.0f);
  Attach();
  EXPECT_FALSE(MotionPairEnableCollision(a, b)) << "not excluded yet";
  EXPECT_TRUE(MotionPairDisableCollision(b, a));
  EXPECT_TRUE(MotionPairIsCollisionDisabled(a, b));
  Step(1.0f / 60.0f, 3);
  EXPECT_EQ(PairOf(a, b), nullptr);
  EXPECT_NE(PairOf(a, c), nullptr);
  EXPECT_NE(a->m_island, b->m_island);
  EXPECT_TRUE(MotionPairEnableCollision(a, b));
  EXPECT_FALSE(MotionPairIsCollisionDisabled(a, b));
  Step();
  EXPECT_NE(PairOf(a, b), nullptr);
}

using BodyPairKeyTest = physics_test::LibraryTest;

TEST_F(BodyPairKeyTest, MovingBodyFirstThenSmallerSerialThenGivenOrder) {
  RigidBody* still = RigidBody::Create();
  DynamicRigidBody* moving = DynamicRigidBody::Create();
  DynamicRigidBody* other = DynamicRigidBody::Create();
  still->Proxy()->serial = 1;
  moving->Proxy()->serial = 9;
  other->Proxy()->serial = 4;
  struct Case {
    Collidable* a;
    Collidable* b;
    Collidable* first;
    Collidable* second;
  };
  const Case cases[] = {
      {still, moving, moving, still},   // moving first whatever the serials
      {moving, still, moving, still},
      {moving, other, other, moving},   // both moving: smaller serial
      {moving, nullptr, moving, nullptr},
  };
  for (const Case& c : cases) {
    const BodyPairKey key = MakeBodyPairKey(c.a, c.b);
    EXPECT_EQ(key.first, c.first);
    EXPECT_EQ(key.second, c.second);
    EXPECT_EQ(key.firstKey, c.first->Proxy()->serial);
    EXPECT_EQ(key.secondKey, c.second != nullptr ? c.second->Proxy()->serial : 0u);
  }
  other->Proxy()->serial = 9;  // equal serials and kinds: the given order
  EXPECT_EQ(MakeBodyPairKey(other, moving).first, other);
  EXPECT_EQ(MakeBodyPairKey(moving, other).first, moving);
  delete still;
  delete moving;
  delete other;
}

TEST_F(WorldTest, OverlapOnlyBodiesKeepOverlapPairsThatEndAndGo) {
  SetGravity(0.0f);
  DynamicRigidBody* a = Box(0, 0, 0);
  DynamicRigidBody* b = Box(0.9f, 0, 0);
  a->SetContactsSuspended(true);
  Attach();
  Step();
  const PairTree& overlaps = world->GetNarrowPhase()->Overlaps();
  ASSERT_EQ(overlaps.Count(), 1u);
  EXPECT_EQ(PairOf(a, b), nullptr) << "no contact pair for an overlap-only body";
  auto* overlap = static_cast<OverlapPair*>(overlaps.ValueAt(overlaps.First()));
  EXPECT_EQ(overlap->m_state, OverlapPair::kCreated);
  EXPECT_EQ(overlap->m_subPairs.count, 1u);
  EXPECT_EQ(a->GetRingHead(kRingOverlapPairs), overlap);
  Step();
  EXPECT_EQ(overlap->m_state, OverlapPair::kOverlapping);

  b->SetTransform(physics_test::Translation(5.0f, 0, 0));
  b->UpdateBoundingBox();
  Step();
  ASSERT_EQ(overlaps.Count(), 1u);
  EXPECT_EQ(overlap->m_state, OverlapPair::kEnded) << "no longer reported by the broad phase";
  Step();
  EXPECT_EQ(overlaps.Count(), 0u);
  EXPECT_EQ(a->GetRingHead(kRingOverlapPairs), nullptr);
  EXPECT_EQ(b->GetRingHead(kRingOverlapPairs), nullptr);
}
