#pragma once
// A headless SDL and the virtual pads of one test, detached at its end.
#include <gtest/gtest.h>

#include "input/testing.h"
#include "testsupport/input/virtualpads.h"

namespace inputtest {

class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override { input::testing::StartHeadless(); }
  void TearDown() override { m_Pads.DetachAll(); }

  int Attach(const input::testing::VirtualPad& pad) { return m_Pads.Attach(pad); }
  void Detach(int handle) { m_Pads.Detach(handle); }
  static input::testing::VirtualPad Controller(uint16_t vendor = 0x045E, uint16_t product = 0x028E) {
    return VirtualPads::Controller(vendor, product);
  }
  static input::testing::VirtualPad Joystick(uint16_t vendor, uint16_t product) {
    return VirtualPads::Joystick(vendor, product, 4);
  }

 private:
  VirtualPads m_Pads;
};

}  // namespace inputtest
