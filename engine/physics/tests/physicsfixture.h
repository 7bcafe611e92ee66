#pragma once
// A started physics component bound to physics::Interface for one test,
// with the frame step restored afterwards.
#include <gtest/gtest.h>

#include "enginephysics/component.h"
#include "kernel/com/registry.h"
#include "kernel/time/timer.h"
#include "world/modifier.h"
#include "world/skeletonpose.h"

namespace physics_int_test {

// A skeleton modifier (kind 6) handing out a kernel skeleton the test
// built (null: a skeleton without bones).
class PoseSkeletonStub final : public Modifier, public world::SkeletonPose {
 public:
  explicit PoseSkeletonStub(Skeleton* skeleton) : mp_Skeleton(skeleton) { mu32_Kind = kSkeletonKind; }
  Skeleton* GetPoseSkeleton() override { return mp_Skeleton; }
  Skeleton* mp_Skeleton;
};

class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedStep = g_FrameTimer.m_FrameStep;
    com::Component* bound = com::BindByName("Implementation", "physics::Interface");
    ASSERT_NE(bound, nullptr);
    component = physics::GetComponent();
    ASSERT_NE(component, nullptr);
    component->Start();
  }
  void TearDown() override {
    if (com::ClassDescriptor* d = com::FindDescriptor("Implementation")) com::Unbind(*d);
    g_FrameTimer.m_FrameStep = savedStep;
  }
  void SetFrameStep(float dt) { g_FrameTimer.m_FrameStep = dt; }

  physics::Component* component = nullptr;
  float savedStep = 0.0f;
};

}  // namespace physics_int_test
