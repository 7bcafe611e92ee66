#pragma once
// A recording device with the renderer's state table made on it; the call
// log starts empty.
#include <gtest/gtest.h>

#include "../device/support.h"
#include "lighting/renderstatetables.h"

namespace zevtest {

class StateTablesFixture : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    ASSERT_TRUE(m_tables.CreateStateTables(m_device));
    Clear();
  }
  void TearDown() override {
    m_tables.ReleaseStateTables();
    DeviceFixture::TearDown();
  }
  RenderStateTables m_tables;
};

}  // namespace zevtest
