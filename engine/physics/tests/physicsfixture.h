#pragma once
// A started physics component bound to physics::Interface for one test,
// with the frame step restored afterwards.
#include <gtest/gtest.h>

#include "enginephysics/component.h"
#include "kernel/com/registry.h"
#include "kernel/time/timer.h"

namespace physics_int_test {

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
