// The closed forms of the dynamics model and its launch solvers.
#include <gtest/gtest.h>

#include <cmath>

#include "enginephysics/dyntrajectory.h"
#include "kernel/math/transform.h"

namespace {

using mth::Vector3;

const Vector3 kGravity{0, 0, -9.81f};
const Vector3 kNone{0, 0, 0};

TEST(DynTrajectory, FallingWithAndWithoutFriction) {
  const Vector3 p = dyn::PositionAfterDelay(1.0f, {0, 0, 0}, kNone, 1.0f, kNone, &kGravity, nullptr, nullptr, 0);
  EXPECT_NEAR(p.z, -4.905f, 1e-5f);
  Vector3 v;
  dyn::UpdateSpeed(1.0f, kNone, 1.0f, kNone, &kGravity, nullptr, v, nullptr, 0);
  EXPECT_NEAR(v.z, -9.81f, 1e-5f);
  EXPECT_EQ(v.x, 0.0f);

  // Friction 2 against a force of -10: the speed tends to -5, and the
  // position agrees with the speed (its derivative).
  const Vector3 force{0, 0, -10.0f};
  dyn::UpdateSpeed(20.0f, kNone, 1.0f, {0, 0, 2}, &force, nullptr, v, nullptr, 0);
  EXPECT_NEAR(v.z, -5.0f, 1e-4f);
  const float t = 0.7f, h = 1e-3f;
  const Vector3 a = dyn::PositionAfterDelay(t, {0, 0, 0}, {0, 0, 3}, 1.0f, {0, 0, 2}, &force, nullptr, nullptr, 0);
  const Vector3 b = dyn::PositionAfterDelay(t + h, {0, 0, 0}, {0, 0, 3}, 1.0f, {0, 0, 2}, &force, nullptr, nullptr, 0);
  dyn::UpdateSpeed(t + h / 2, {0, 0, 3}, 1.0f, {0, 0, 2}, &force, nullptr, v, nullptr, 0);
  EXPECT_NEAR((b.z - a.z) / h, v.z, 1e-2f);

  // Kinematic: no force, straight along the speed; the speed is untouched.
  EXPECT_NEAR(dyn::PositionAfterDelay(2.0f, {1, 0, 0}, {1, 2, 3}, 1.0f, kNone, &kGravity, nullptr, nullptr,
                                      dyn::kKinematic).z, 6.0f, 1e-6f);
  Vector3 kept{7, 7, 7};
  dyn::UpdateSpeed(1.0f, kNone, 1.0f, kNone, &kGravity, nullptr, kept, nullptr, dyn::kKinematic);
  EXPECT_EQ(kept.x, 7.0f);
  // Vertical only: x and y of the output stay.
  Vector3 vertical{4, 5, 6};
  dyn::UpdateSpeed(1.0f, {1, 1, 0}, 1.0f, kNone, &kGravity, nullptr, vertical, nullptr, dyn::kVerticalOnly);
  EXPECT_EQ(vertical.x, 4.0f);
  EXPECT_NEAR(vertical.z, -9.81f, 1e-5f);
}

TEST(DynTrajectory, LocalAxesTurnTheFrictionWithTheObject) {
  // The object turned a quarter about z: its local x is world y. Friction
  // on local x brakes a world-y speed, not a world-x one.
  Transform frame;
  mth::Matrix44::FromAxisAngle(frame.m_RotationMatrix, {0, 0, 1}, 1.5707963f);
  frame.m_ScaledMatrix = frame.m_RotationMatrix;
  frame.m_Translation = {10, 0, 0};
  Vector3 v;
  dyn::UpdateSpeed(1.0f, {0, 4, 0}, 1.0f, {50, 0, 0}, nullptr, nullptr, v, &frame, dyn::kLocalAxes);
  EXPECT_NEAR(v.y, 0.0f, 1e-4f);
  dyn::UpdateSpeed(1.0f, {4, 0, 0}, 1.0f, {50, 0, 0}, nullptr, nullptr, v, &frame, dyn::kLocalAxes);
  EXPECT_NEAR(v.x, 4.0f, 1e-4f);
  // Without a transform the flag changes nothing.
  dyn::UpdateSpeed(1.0f, {0, 4, 0}, 1.0f, {50, 0, 0}, nullptr, nullptr, v, nullptr, dyn::kLocalAxes);
  EXPECT_NEAR(v.y, 4.0f, 1e-4f);
  // Positions go through the frame and back.
  const Vector3 p = dyn::PositionAfterDelay(1.0f, {10, 0, 0}, {0, 2, 0}, 1.0f, kNone, nullptr, nullptr, &frame,
                                            dyn::kLocalAxes);
  EXPECT_NEAR(p.x, 10.0f, 1e-4f);
  EXPECT_NEAR(p.y, 2.0f, 1e-4f);
}

TEST(DynTrajectory, LaunchSpeedsReachTheirTargets) {
  // Over an apex of 5 without friction: w = sqrt(2 x 5 x 9.81), T = 2w/g.
  float T = 0.0f;
  Vector3 v;
  dyn::SolveLaunchWithApex({0, 0, 0}, {10, 0, 0}, 1.0f, kNone, kGravity, 5.0f, &T, &v, nullptr, 0);
  const float w = std::sqrt(2.0f * 5.0f * 9.81f);
  EXPECT_NEAR(T, 2.0f * w / 9.81f, 1e-4f);
  EXPECT_NEAR(v.x, 10.0f / T, 1e-4f);
  EXPECT_NEAR(v.y, 0.0f, 1e-6f);
  EXPECT_NEAR(v.z, w, 1e-4f);

  // Every solver's speed, flown for its time, lands on the target, with
  // and without friction.
  struct Case {
    Vector3 friction;
    float height;  // 0: the lowest launch speed
  };
  const Case cases[] = {{kNone, 0.0f}, {{0.3f, 0.3f, 0.5f}, 0.0f}, {{0.3f, 0.3f, 0.5f}, 3.0f}, {kNone, 2.0f}};
  const Vector3 start{1, 2, 0}, target{8, -3, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    if (c.height == 0.0f)
      dyn::SolveLaunchLowest(start, target, 1.0f, c.friction, kGravity, &T, &v, nullptr, 0);
    else
      dyn::SolveLaunchWithApex(start, target, 1.0f, c.friction, kGravity, c.height, &T, &v, nullptr, 0);
    ASSERT_GT(T, 0.0f);
    const Vector3 end = dyn::PositionAfterDelay(T, start, v, 1.0f, c.friction, &kGravity, nullptr, nullptr, 0);
    EXPECT_NEAR(end.x, target.x, 1e-2f);
    EXPECT_NEAR(end.y, target.y, 1e-2f);
    EXPECT_NEAR(end.z, target.z, 1e-2f);
  }
  // Without friction the lowest speed is a local minimum over the time.
  dyn::SolveLaunchLowest(start, target, 1.0f, kNone, kGravity, &T, &v, nullptr, 0);
  for (float dt : {-0.05f, 0.05f})
    EXPECT_GT(dyn::LaunchSpeedForTime(start, target, 1.0f, kNone, kGravity, T + dt, nullptr, 0).Length(), v.Length());
}

TEST(DynTrajectory, DegenerateInputsGiveZeroesNotNaNs) {
  float T = 5.0f;
  Vector3 v{1, 1, 1};
  dyn::SolveLaunchLowest({0, 0, 0}, {1, 0, 0}, 1.0f, kNone, {1, 0, 0}, &T, &v, nullptr, 0);
  EXPECT_EQ(T, 0.0f);
  EXPECT_EQ(v, Vector3());
  T = 5.0f, v = {1, 1, 1};
  dyn::SolveLaunchWithApex({0, 0, 0}, {1, 0, 0}, 1.0f, kNone, {1, 0, 0}, 2.0f, &T, &v, nullptr, 0);
  EXPECT_EQ(T, 0.0f);
  EXPECT_EQ(v, Vector3());
  EXPECT_EQ(dyn::LaunchSpeedForTime({0, 0, 0}, {1, 0, 0}, 1.0f, kNone, kGravity, 0.0f, nullptr, 0), Vector3());
  // A friction the Newton iterations cannot settle on still ends with a
  // finite answer within the step limit.
  dyn::SolveLaunchLowest({0, 0, 0}, {0, 0, 50}, 1.0f, {0, 0, 40}, kGravity, &T, &v, nullptr, 0);
  EXPECT_TRUE(std::isfinite(T));
}

}  // namespace
