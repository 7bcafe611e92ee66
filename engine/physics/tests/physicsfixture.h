#pragma once
// A started physics component bound to physics::Interface for one test,
// with the frame step its tests hand to each physics step.
#include <gtest/gtest.h>

#include "enginephysics/component.h"
#include "kernel/mem/new.h"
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
    component = mem::New<physics::Component>();
    ASSERT_NE(component, nullptr);
    com::Bind(physics::g_ComponentDescriptor, component, "physics::Interface");
    component->Start();
  }
  void TearDown() override {
    if (com::ClassDescriptor* d = com::FindDescriptor("Implementation")) com::Unbind(*d);
  }
  void SetFrameStep(float dt) { frameStep = dt; }

  physics::Component* component = nullptr;
  float frameStep = 0.0f;
};

}  // namespace physics_int_test
