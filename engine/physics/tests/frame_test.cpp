// The physics step driven by a real engine frame through the world's
// physics frame service, with a replaceable clock.
#include <gtest/gtest.h>

#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "kernel/app/quitflag.h"
#include "physicsfixture.h"
#include "world/frameservices.h"
#include "world/worldmanager.h"

namespace physics_int_test {
namespace {

int64_t& FrameClockTicks() {
  static int64_t ticks = 0;
  return ticks;
}

class EngineFrameTest : public ComponentTest {
 protected:
  void SetUp() override {
    savedTimer = g_FrameTimer;
    FrameClockTicks() = 1000000;
    TIM_SetCounterSource([] { return FrameClockTicks(); }, 1000000);
    TIM_Init();
    ComponentTest::SetUp();
    ASSERT_NE(com::BindByName("physics::FrameService", "world::PhysicsFrameInterface"), nullptr);
    ASSERT_NE(world::g_pPhysicsFrame.Get(), nullptr);
  }
  void TearDown() override {
    if (com::ClassDescriptor* d = com::FindDescriptor("physics::FrameService")) com::Unbind(*d);
    ComponentTest::TearDown();
    TIM_SetCounterSource(nullptr, 0);
    g_FrameTimer = savedTimer;
    APP_ClearQuitRequested();
  }
  void Frame(double seconds) {
    FrameClockTicks() += static_cast<int64_t>(seconds * 1e6);
    worldManager.UpdateFrame();
  }
  FrameTimer savedTimer;
  WorldManager worldManager;
};

TEST_F(EngineFrameTest, EngineFrameStepsThePhysicsWorlds) {
  physics::PhysicsObject* object = component->CreateObject("crate");
  ASSERT_NE(object, nullptr);
  physics::PhysicsBody* body = component->CreateBody("crate", object);
  ASSERT_NE(body, nullptr);
  const float half[3] = {0.5f, 0.5f, 0.5f};
  ASSERT_NE(physics::PhysicsBoxShape::Create(half, nullptr, body), nullptr);
  body->SetMass(1.0f);

  Frame(0.0);  // the first frame: 1/60 s
  EXPECT_EQ(component->GetStepCount(), 1u);
  EXPECT_FLOAT_EQ(component->GetPhysicsTime(), 1.0f / 60.0f);
  Frame(0.1);  // a long frame is cut to 1/15 s
  EXPECT_EQ(component->GetStepCount(), 2u);
  EXPECT_FLOAT_EQ(component->GetPhysicsTime(), 1.0f / 60.0f + 1.0f / 15.0f);
  float v[3];
  body->GetLinearVelocity(v);
  EXPECT_LT(v[2], -1.0f);  // gravity pulled it down

  // The frame's pause levels reach the pause bytes; the world switch's
  // reset clears them.
  world::g_pPhysicsFrame->SetPauseLevel(2);
  EXPECT_TRUE(component->IsPausedByEngine());
  Frame(0.02);
  EXPECT_EQ(component->GetStepCount(), 2u);
  world::g_pPhysicsFrame->ResetWorlds();
  EXPECT_FALSE(component->IsPausedByEngine());
  Frame(0.02);
  EXPECT_EQ(component->GetStepCount(), 3u);

  // Without a bound component the service skips the step.
  com::ClassDescriptor* d = com::FindDescriptor("Implementation");
  ASSERT_NE(d, nullptr);
  com::Unbind(*d);
  EXPECT_EQ(physics::g_pInterface.Get(), nullptr);
  Frame(0.02);
  EXPECT_NE(world::g_pPhysicsFrame.Get(), nullptr);
}

}  // namespace
}  // namespace physics_int_test

namespace physics_int_test {
namespace {

// Once a pile has come to rest, a frame asks the engine allocator for
// nothing: every buffer the step needs is already there.
TEST_F(ComponentTest, ASettledWorldStepsWithoutHostAllocations) {
  physics::PhysicsObject* groundObject = component->CreateObject("ground");
  ASSERT_NE(groundObject, nullptr);
  physics::PhysicsBody* ground = component->CreateStaticBody("ground", groundObject);
  ASSERT_NE(ground, nullptr);
  const float groundHalf[3] = {20.0f, 20.0f, 0.5f};
  ASSERT_NE(component->CreateBoxShape("ground", groundHalf, nullptr, ground), nullptr);
  const float groundAt[3] = {0, 0, -0.5f};
  ground->SetPosition(groundAt);
  physics::PhysicsObject* boxes = component->CreateObject("boxes");
  ASSERT_NE(boxes, nullptr);
  const float half[3] = {0.4f, 0.4f, 0.4f};
  for (int i = 0; i < 16; ++i) {
    physics::PhysicsBody* body = component->CreateBody("box", boxes);
    ASSERT_NE(body, nullptr);
    ASSERT_NE(component->CreateBoxShape("box", half, nullptr, body), nullptr);
    body->SetMass(1.0f);
    const float at[3] = {static_cast<float>(i % 4) * 2.0f, static_cast<float>(i / 4) * 2.0f, 1.0f};
    body->SetPosition(at);
  }
  SetFrameStep(1.0f / 30.0f);
  for (int i = 0; i < 300; ++i) component->FrameStep(true, frameStep);
  const uint64_t before = component->GetHostAllocatorCalls();
  const uint32_t steps = component->GetStepCount();
  for (int i = 0; i < 60; ++i) component->FrameStep(true, frameStep);
  EXPECT_EQ(component->GetStepCount(), steps + 60);
  EXPECT_EQ(component->GetHostAllocatorCalls(), before);
  // The count does move when the library does need memory.
  physics::PhysicsBody* late = component->CreateBody("late", boxes);
  ASSERT_NE(late, nullptr);
  EXPECT_GT(component->GetHostAllocatorCalls(), before);
}

}  // namespace
}  // namespace physics_int_test
