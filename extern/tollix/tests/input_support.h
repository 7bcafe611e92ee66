#pragma once
// The library started over a headless SDL, assertion reports recorded, and
// the virtual pads of one test detached at its end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "assertrecorder.h"
#include "input/testing.h"
#include "tollix/core/initializer.h"
#include "tollix/input/interactivedevicemanager.h"
#include "tollix/input/interactivedevicemanager_ps.h"

namespace input_test {

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input::testing::StartHeadless();
    Tollix::StartUp();
    // Device changes reach the manager once its hidden window listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Platform().GetThread().GetWindow() == nullptr && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(Platform().GetThread().GetWindow(), nullptr);
  }
  void TearDown() override {
    for (int handle : m_Pads) input::testing::DetachPad(handle);
    Tollix::Shutdown();
  }

  Tollix::InteractiveDeviceManager& Manager() { return TOLLIX_GOBJ(InteractiveDeviceManager); }
  Tollix::InteractiveDeviceManagerPlatform& Platform() { return *Manager().GetPlatform(); }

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
    pad.axes = 6;
    pad.buttons = 12;
    pad.hats = 1;
    return pad;
  }

  // Waits (bounded) until the device-change thread has seen a device change.
  bool WaitForDeviceChange() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Platform().GetDeviceChangeFlag()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no device change was seen";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Waits (bounded) until the device-change thread has handled `total`
  // device-node change notices since it started. Every virtual pad attached
  // or detached posts one; once they are all handled no late notice can
  // raise the flag behind a test's back.
  bool WaitForDeviceChanges(uint32_t total) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Platform().GetThread().GetDeviceChangeCount() < total) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "only " << Platform().GetThread().GetDeviceChangeCount() << " of " << total
                      << " device changes were seen";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  tollix_test::AssertRecorder m_Asserts;
  std::vector<int> m_Pads;
};

}  // namespace input_test
