// Sound propagation rays go into the component's main world: a wall body
// between a source and a microphone blocks the direct line.
#include <gtest/gtest.h>

#include "../physicsfixture.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "kernel/math/vector.h"
#include "sound/propagationphysics.h"

namespace physics_int_test {
namespace {

TEST_F(ComponentTest, WallBodyBlocksThePropagationRay) {
  sound::PropagationPhysics propagation;
  slib::PropagationRay* ray = propagation.CreateRayQuery();
  ASSERT_NE(ray, nullptr);
  const mth::Vector3 source(0, 0, 1);
  const mth::Vector3 toMicro(10, 0, 0);
  auto hits = [&] {
    propagation.LaunchRay(ray, source, toMicro);
    propagation.ProcessPendingQueries();
    return propagation.GetResultCount(ray);
  };
  EXPECT_EQ(hits(), 0u);  // an empty world

  physics::PhysicsObject* object = component->CreateObject("wall");
  ASSERT_NE(object, nullptr);
  physics::PhysicsBody* wall = component->CreateStaticBody("wall", object);
  ASSERT_NE(wall, nullptr);
  const float half[3] = {0.25f, 5.0f, 5.0f};
  ASSERT_NE(physics::PhysicsBoxShape::Create(half, nullptr, wall), nullptr);
  const float at[3] = {5.0f, 0.0f, 0.0f};
  wall->SetPosition(at);
  component->FrameStep(true, frameStep);
  EXPECT_GE(hits(), 1u);

  // Moved out of the line, it blocks nothing.
  const float away[3] = {5.0f, 50.0f, 0.0f};
  wall->SetPosition(away);
  component->FrameStep(true, frameStep);
  EXPECT_EQ(hits(), 0u);
  propagation.DestroyRayQuery(ray);
}

}  // namespace
}  // namespace physics_int_test
