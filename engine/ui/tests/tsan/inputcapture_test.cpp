// The frame's player update forwards input on the job worker while the
// main thread runs the engine's input step, which connects and disconnects
// devices (and deletes their hooks): the worker forwards only what the main
// thread captured for it.
#include <gtest/gtest.h>

#include <thread>

#include "kernel/input/engineinput.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/platform/accessors.h"
#include "tollix/core/initializer.h"
#include "tollix/input/interactivedevicemanager.h"
#include "tollix/input/keyboard.h"
#include "tollix/input/mouse.h"
#include "ui/inputforwarder.h"
#include "ui/moviemanager.h"

namespace {

TEST(InputCaptureTsan, TheWorkerForwardsWhatTheMainThreadCapturedWhileDevicesComeAndGo) {
  Tollix::StartUp();
  mem::GetAllocator();
  Tollix::InteractiveDeviceManager* devices = APP_GetInputDeviceManager();
  Tollix::Keyboard* keyboard = devices->GetKeyboard();
  Tollix::Mouse* mouse = devices->GetMouse();
  ASSERT_NE(keyboard, nullptr);
  ASSERT_NE(mouse, nullptr);
  EngineInput::Start();
  Plyx::MovieManager* manager = Plyx::MovieManager::GetOrCreate();
  ASSERT_NE(manager, nullptr);
  // One player reads the cursor (it draws into its own target), the other
  // the keys.
  Plyx::Player* cursor = manager->CreatePlayer(nullptr);
  Plyx::Player* keys = manager->CreatePlayer(nullptr);
  ASSERT_NE(cursor, nullptr);
  ASSERT_NE(keys, nullptr);
  cursor->SetFlags(cursor->Flags() | Plyx::kPlayerMain);
  keys->SetFlags(keys->Flags() & ~Plyx::kPlayerMain);

  Plyx::InputForwarder forwarder;
  uint32_t forwarded = 0;
  for (uint32_t frame = 0; frame < 100; ++frame) {
    forwarder.CaptureInput();
    uint32_t results[2] = {9, 9};
    std::thread worker([&] {
      results[0] = forwarder.ForwardInput(*cursor, nullptr);
      results[1] = forwarder.ForwardInput(*keys, nullptr);
    });
    // The input step meanwhile: the devices go (their hooks are deleted)
    // and come back (new hooks).
    devices->OnDeviceDisconnected(keyboard);
    devices->OnDeviceDisconnected(mouse);
    devices->OnDeviceConnected(keyboard);
    devices->OnDeviceConnected(mouse);
    worker.join();
    // Without a renderer the cursor has no display to aim at, and the keys
    // follow; the keys' player takes no cursor.
    EXPECT_EQ(results[0], 1u) << frame;
    EXPECT_EQ(results[1], 1u) << frame;
    forwarded += results[0] + results[1];
  }
  EXPECT_EQ(forwarded, 200u);
  EXPECT_NE(INP_GetKeyboardHook(), nullptr) << "the hooks came back";
  EngineInput::Shutdown();
  Plyx::MovieManager::Destroy();
}

}  // namespace
