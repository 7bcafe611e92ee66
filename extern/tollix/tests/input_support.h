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
#include "testsupport/input/virtualpads.h"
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
    m_Pads.DetachAll();
    Tollix::Shutdown();
  }

  Tollix::InteractiveDeviceManager& Manager() { return TOLLIX_GOBJ(InteractiveDeviceManager); }
  Tollix::InteractiveDeviceManagerPlatform& Platform() { return *Manager().GetPlatform(); }

  int Attach(const input::testing::VirtualPad& pad) { return m_Pads.Attach(pad); }
  void Detach(int handle) { m_Pads.Detach(handle); }
  static input::testing::VirtualPad Controller(uint16_t vendor = 0x045E, uint16_t product = 0x028E) {
    return inputtest::VirtualPads::Controller(vendor, product);
  }
  static input::testing::VirtualPad Joystick(uint16_t vendor, uint16_t product) {
    return inputtest::VirtualPads::Joystick(vendor, product, 6);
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
  inputtest::VirtualPads m_Pads;
};

}  // namespace input_test
