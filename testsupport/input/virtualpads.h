#pragma once
// The virtual pads a test plugs into the headless input layer, unplugged when
// the holder goes; and the two kinds of pad the tests plug.
#include <gtest/gtest.h>

#include <vector>

#include "input/testing.h"

namespace inputtest {

class VirtualPads {
 public:
  VirtualPads() = default;
  VirtualPads(const VirtualPads&) = delete;
  VirtualPads& operator=(const VirtualPads&) = delete;
  ~VirtualPads() { DetachAll(); }

  int Attach(const input::testing::VirtualPad& pad) {
    const int handle = input::testing::AttachPad(pad);
    EXPECT_GE(handle, 0);
    m_Pads.push_back(handle);
    return handle;
  }
  void Detach(int handle) {
    EXPECT_TRUE(input::testing::DetachPad(handle));
    std::erase(m_Pads, handle);
  }
  void DetachAll() {
    for (int handle : m_Pads) input::testing::DetachPad(handle);
    m_Pads.clear();
  }

  // A pad the layer knows as a standard game controller.
  static input::testing::VirtualPad Controller(uint16_t vendor = 0x045E, uint16_t product = 0x028E) {
    input::testing::VirtualPad pad;
    pad.gameController = true;
    pad.vendor = vendor;
    pad.product = product;
    return pad;
  }
  // A plain joystick: 12 buttons, one hat and the given number of axes.
  static input::testing::VirtualPad Joystick(uint16_t vendor, uint16_t product, int axes) {
    input::testing::VirtualPad pad;
    pad.vendor = vendor;
    pad.product = product;
    pad.axes = axes;
    pad.buttons = 12;
    pad.hats = 1;
    return pad;
  }

 private:
  std::vector<int> m_Pads;
};

}  // namespace inputtest
