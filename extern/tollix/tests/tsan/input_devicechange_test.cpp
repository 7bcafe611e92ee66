// The device-change thread and the main thread share the device-change and
// stop flags.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "input/testing.h"
#include "tollix/core/initializer.h"
#include "tollix/input/interactivedevicemanager.h"
#include "tollix/input/interactivedevicemanager_ps.h"
#include "win32/window.h"

namespace {

using namespace Tollix;

win32::HWND WaitForWindow(InteractiveDeviceManagerPlatform& platform) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (platform.GetThread().GetWindow() == nullptr && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return platform.GetThread().GetWindow();
}

TEST(DeviceChangeThreadTsan, NoticesRaceWithTheUpdate) {
  input::testing::StartHeadless();
  StartUp();
  InteractiveDeviceManager& manager = TOLLIX_GOBJ(InteractiveDeviceManager);
  InteractiveDeviceManagerPlatform& platform = *manager.GetPlatform();
  win32::HWND window = WaitForWindow(platform);
  ASSERT_NE(window, nullptr);
  std::atomic<bool> done{false};
  std::thread poster([&] {
    for (int i = 0; i < 300; ++i) win32::PostMessageA(window, win32::WM_DEVICECHANGE, win32::DBT_DEVNODES_CHANGED, 0);
    done = true;
  });
  // The update reads and clears the flag while the thread sets it.
  for (uint32_t frame = 0; !done || frame < 50; ++frame) manager.Update(frame);
  poster.join();
  win32::PostMessageA(window, win32::WM_DEVICECHANGE, win32::DBT_DEVNODES_CHANGED, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!platform.GetDeviceChangeFlag() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(platform.GetDeviceChangeFlag());
  // A pad plugged in from the main thread is found by a later update.
  const int pad = input::testing::AttachPad([] {
    input::testing::VirtualPad p;
    p.gameController = true;
    return p;
  }());
  while (platform.GetXInputPad(0) == nullptr && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(5))
    manager.Update(1000);
  EXPECT_NE(platform.GetXInputPad(0), nullptr);
  input::testing::DetachPad(pad);
  Shutdown();
}

TEST(DeviceChangeThreadTsan, StopsRightAfterItStarts) {
  input::testing::StartHeadless();
  for (int i = 0; i < 20; ++i) {
    StartUp();  // the thread may not even have made its window yet
    Shutdown();
  }
}

}  // namespace
