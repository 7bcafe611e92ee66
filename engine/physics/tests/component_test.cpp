// The physics component: start and stop, the frame step and its pauses,
// the layer table and query masks, launch solutions and the ragdoll option.
#include <cmath>
#include <cstring>

#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsworld.h"
#include "kernel/app/options.h"
#include "physicsfixture.h"
#include "runtime/motionglobals.h"
#include "runtime/threadmanager.h"

namespace physics_int_test {
namespace {

TEST_F(ComponentTest, StartMakesTwoWorldsAndOneWorker) {
  ASSERT_NE(motion::g_threadManager, nullptr);
  EXPECT_EQ(motion::g_threadManager->ParticipantCount(), 2u);  // the caller and one worker
  ASSERT_EQ(component->GetWorldCount(), 2u);
  physics::PhysicsWorld* main = component->GetWorld(0);
  physics::PhysicsWorld* zone = component->GetWorld(1);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(component->GetWorld(2), nullptr);  // outside the array
  EXPECT_EQ(component->GetWorld(0xFFFFFFFFu), nullptr);
  for (physics::PhysicsWorld* w : {main, zone}) {
    EXPECT_EQ(w->GetFlags() & physics::PhysicsWorld::kEnabled, physics::PhysicsWorld::kEnabled);
    EXPECT_EQ(w->GetStepMode(), 0u);
    float g[3];
    w->GetGravity(g);
    EXPECT_EQ(g[0], 0.0f);
    EXPECT_EQ(g[1], 0.0f);
    EXPECT_EQ(g[2], -20.0f);
  }
  EXPECT_EQ(main->GetMaxSubSteps(), 2u);
  EXPECT_EQ(zone->GetMaxSubSteps(), 1u);
  EXPECT_EQ(component->GetCollisionWorld(), main->GetEngineWorld());

  EXPECT_GT(component->GetHostBlockCount(), 0);
  // Objects, bodies and materials left behind go with the stop.
  physics::PhysicsObject* object = component->CreateObject("left");
  ASSERT_NE(object, nullptr);
  ASSERT_NE(component->CreateBody("left", object), nullptr);
  ASSERT_NE(component->CreateMaterial("left", 0.5f, 0.5f, 1), nullptr);
  component->Stop();
  EXPECT_EQ(component->GetHostBlockCount(), 0);
  EXPECT_EQ(motion::g_threadManager, nullptr);
  EXPECT_EQ(component->GetWorldCount(), 2u);  // the array keeps its count
  EXPECT_EQ(component->GetWorld(0), nullptr);
  EXPECT_EQ(component->GetCollisionWorld(), nullptr);
  // Start again after a stop.
  component->Start();
  EXPECT_NE(component->GetWorld(0), nullptr);
}

TEST_F(ComponentTest, FrameStepCutsLongFramesAndStopsWhilePaused) {
  struct Case {
    float frame;
    float maxStep;
    float expected;
  };
  const Case cases[] = {{0.1f, 1.0f / 15.0f, 1.0f / 15.0f}, {0.01f, 1.0f / 15.0f, 0.01f}, {0.5f, 0.0f, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    component->SetMaxStep(c.maxStep);
    SetFrameStep(c.frame);
    const float before = component->GetPhysicsTime();
    const uint32_t steps = component->GetStepCount();
    component->FrameStep(true, frameStep);
    EXPECT_EQ(component->GetStepCount(), steps + 1);
    EXPECT_FLOAT_EQ(component->GetPhysicsTime() - before, c.expected);
    EXPECT_FLOAT_EQ(component->GetWorld(0)->GetSubStep(), c.expected / 2.0f);
    EXPECT_FLOAT_EQ(component->GetWorld(1)->GetSubStep(), c.expected);
  }
  component->SetMaxStep(1.0f / 15.0f);
  SetFrameStep(0.02f);
  // run false: nothing at all, not even the query completion.
  const uint32_t batches = component->GetCompletedBatchCount();
  const uint32_t steps = component->GetStepCount();
  component->FrameStep(false, frameStep);
  EXPECT_EQ(component->GetStepCount(), steps);
  EXPECT_EQ(component->GetCompletedBatchCount(), batches);
  // Either pause byte stops the step; queries are still completed.
  for (uint32_t pause : {0u, 2u}) {
    SCOPED_TRACE(pause);
    const float time = component->GetPhysicsTime();
    EXPECT_EQ(component->SetPauseState(pause), pause);
    component->FrameStep(true, frameStep);
    EXPECT_EQ(component->GetStepCount(), steps);
    EXPECT_EQ(component->GetPhysicsTime(), time);
    component->SetPauseState(pause + 1);
  }
  EXPECT_EQ(component->GetCompletedBatchCount(), batches + 2);
  component->SetPauseState(0);
  component->SetPauseState(2);
  EXPECT_EQ(component->SetPauseState(7), 7u);  // unknown kinds change nothing
  EXPECT_TRUE(component->IsPausedByGame() && component->IsPausedByEngine());
  component->ClearPauseState();
  EXPECT_FALSE(component->IsPausedByGame() || component->IsPausedByEngine());
  component->FrameStep(true, frameStep);
  EXPECT_EQ(component->GetStepCount(), steps + 1);
}

TEST_F(ComponentTest, LayerTableAndQueryMasks) {
  const uint64_t expected[20] = {0x1012,  0xD9813, 0x40000, 0x40000, 0xD9803, 0x40000, 0,       0x40000, 0x100,  0x200,
                                 0x400,   0x41012, 0xD9813, 0,       0,       0x41012, 0x1012,  0,       0x498BE, 0x1012};
  for (uint32_t layer = 0; layer < 20; ++layer) EXPECT_EQ(component->GetLayerMask(layer), expected[layer]) << layer;
  EXPECT_EQ(component->GetLayerMask(20), 0u);  // outside the table
  EXPECT_EQ(component->GetLayerMask(6), 0u);
  EXPECT_TRUE(component->GetLayerMask(1) & (1u << 1));
  EXPECT_FALSE(component->GetLayerMask(0) & 1u);
  // The table is symmetric.
  for (uint32_t i = 0; i < 20; ++i)
    for (uint32_t k = 0; k < 20; ++k)
      EXPECT_EQ((expected[i] >> k) & 1, (expected[k] >> i) & 1) << i << "," << k;

  uint64_t mask = 0xFFFFFFFFu;
  component->MergeFilterMask(mask, 14, false);
  EXPECT_EQ(mask, 0xFCu);
  mask = 0xFFFFFFFF00000000ull;
  component->MergeFilterMask(mask, 1, false);
  EXPECT_EQ(mask, 0x1854u & ~0xFCull);  // high half from the default
  mask = 0;
  component->MergeFilterMask(mask, 19, true);
  EXPECT_EQ(mask, 0x2000A8u);
  mask = 0x1234;
  component->MergeFilterMask(mask, 20, true);  // no such index: unchanged
  EXPECT_EQ(mask, 0x1234u);
}

TEST(PhysicsLaunch, SolutionsReachTheTargetOrAreRefused) {
  const float g = -20.0f;
  const float start[3] = {0, 0, 0};
  const float target[3] = {10, 0, 0};
  float out[3] = {7, 7, 7};
  EXPECT_FALSE(physics::Component::SolveLaunchForSpeed(1.0f, start, target, g, out));
  EXPECT_EQ(out[0], 7.0f);
  EXPECT_EQ(out[1], 7.0f);
  EXPECT_EQ(out[2], 7.0f);
  // A reachable target: the trajectory passes through it.
  ASSERT_TRUE(physics::Component::SolveLaunchForSpeed(20.0f, start, target, g, out));
  EXPECT_NEAR(std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]), 20.0f, 1e-3f);
  const float t = target[0] / out[0];
  EXPECT_NEAR(out[2] * t + 0.5f * g * t * t, 0.0f, 1e-3f);
  // Apex: the rise takes half the flight.
  ASSERT_TRUE(physics::Component::SolveLaunchForApex(10.0f, 5.0f, 3.0f, 4.0f, g, out));
  EXPECT_NEAR(out[2], std::sqrt(200.0f), 1e-4f);  // sqrt(2 * 20 * 5)
  const float flight = 2.0f * out[2] / 20.0f;
  EXPECT_NEAR(std::sqrt(out[0] * out[0] + out[1] * out[1]) * flight, 10.0f, 1e-4f);
  EXPECT_NEAR(out[0] / out[1], 0.75f, 1e-5f);
}

TEST_F(ComponentTest, RagdollLimitFollowsTheOption) {
  const app::Options saved = app::g_Options;
  app::g_Options = app::Options{};
  EXPECT_EQ(component->GetRagdollMaxCount(), 5);  // absent
  APP_ParseCommandLine("/RagdollMaxCount");
  EXPECT_EQ(component->GetRagdollMaxCount(), 0);  // given without a value
  app::g_Options = app::Options{};
  APP_ParseCommandLine("/RagdollMaxCount:7");
  EXPECT_EQ(component->GetRagdollMaxCount(), 7);
  app::g_Options = saved;
}

}  // namespace
}  // namespace physics_int_test
