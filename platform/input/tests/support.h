#pragma once
// A headless SDL and the virtual pads of one test, detached at its end.
#include <gtest/gtest.h>

#include <vector>

#include "input/testing.h"

namespace inputtest {

class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override { input::testing::StartHeadless(); }
  void TearDown() override {
    for (int handle : m_pads) input::testing::DetachPad(handle);
  }

  int Attach(const input::testing::VirtualPad& pad) {
    const int handle = input::testing::AttachPad(pad);
    EXPECT_GE(handle, 0);
    m_pads.push_back(handle);
    return handle;
  }
  void Detach(int handle) {
    EXPECT_TRUE(input::testing::DetachPad(handle));
    std::erase(m_pads, handle);
  }

  static input::testing::VirtualPad Controller(uint16_t vendor = 0x045E, uint16_t product = 0x028E) {
    input::testing::VirtualPad pad;
    pad.gameController = true;
    pad.vendor = vendor;
    pad.product = product;
    return pad;
  }
  static input::testing::VirtualPad Joystick(uint16_t vendor, uint16_t product) {
    input::testing::VirtualPad pad;
    pad.vendor = vendor;
    pad.product = product;
    pad.axes = 4;
    pad.buttons = 12;
    pad.hats = 1;
    return pad;
  }

 private:
  std::vector<int> m_pads;
};

}  // namespace inputtest
