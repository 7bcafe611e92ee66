#pragma once
// A started physics component (its zone world holds the zones' volumes)
// and a user manager for one test, with the bound manager restored
// afterwards.
#include <gtest/gtest.h>

#include "enginephysics/component.h"
#include "kernel/mem/new.h"
#include "kernel/com/registry.h"
#include "kernel/hooks/usermanager.h"

namespace modtest {

class ZoneWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    component = mem::New<physics::Component>();
    ASSERT_NE(component, nullptr);
    com::Bind(physics::g_ComponentDescriptor, component, "physics::Interface");
    component->Start();
    g_pTarskUserManager.Set(&users);
  }
  void TearDown() override {
    g_pTarskUserManager.Set(savedUsers);
    if (com::ClassDescriptor* d = com::FindDescriptor("Implementation")) com::Unbind(*d);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) component->FrameStep(true, kFrameStep);
  }

  static constexpr float kFrameStep = 1.0f / 30.0f;
  physics::Component* component = nullptr;
  TarskUserManagerImplementation users;
  TarskUserManagerImplementation* savedUsers = g_pTarskUserManager.Get();
};

}  // namespace modtest
