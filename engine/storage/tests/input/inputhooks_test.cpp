// The hook list, key and pad-button queries over the core library's devices
// fed through SDL's event queue.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "input/testing.h"
#include "kernel/input/engineinput.h"
#include "kernel/input/timefiltered.h"
#include "kernel/platform/accessors.h"
#include "storage/input/inputhooks.h"
#include "tollix/core/initializer.h"
#include "tollix/input/keyboard.h"

namespace {

// GoogleTest runs SetUp once before the first test and TearDown once after the last, so the
// library start-up is shared, while the tests start and stop EngineInput themselves.
class InputEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    input::testing::StartHeadless();
    Tollix::StartUp();
  }
  void TearDown() override { Tollix::Shutdown(); }
};
// The initializer registers the environment during static initialization, before the tests run.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const g_InputEnvironment = ::testing::AddGlobalTestEnvironment(new InputEnvironment);

// Shared by the tests and never reset, so the time handed to the device manager keeps rising from
// one test to the next.
uint32_t g_Clock = 0;
// Queued input becomes visible to the queries only after a poll, so each pushed key event below is
// followed by one.
void PollDevices() {
  g_Clock += 16;
  APP_GetInputDeviceManager()->Update(g_Clock);
}

struct HookLog {
  std::vector<int> calls;
};
// The opaque object handed to both callbacks. The registry holds its address, so an entry has to
// stay alive until the list is cleared.
struct HookEntry {
  HookLog* log;
  int id;
  bool active;
};

class KeyboardListener final : public KeyboardHandlerRegistry::Listener {
 public:
  void OnKeyboard(Tollix::TimeFilteredKeyboard* keyboard) override { seen.push_back(keyboard); }
  void OnRelease() override { ++releases; }
  std::vector<Tollix::TimeFilteredKeyboard*> seen;
  int releases = 0;
};

TEST(InputHooks, TheListRunsActiveEntriesInOrderAndClears) {
  KeyboardHandlerRegistry* registry = INP_GetKeyboardHandlerRegistry();
  ASSERT_NE(registry, nullptr);
  HookLog log;
  HookEntry entries[] = {{&log, 1, true}, {&log, 2, false}, {&log, 3, true}};
  // Iterates by reference because the address is registered; a copy would be gone after each pass.
  for (HookEntry& e : entries)
    ASSERT_TRUE(registry->AddHandler(
        &e, [](void* o) { return static_cast<HookEntry*>(o)->active; },
        [](void* o) {
          auto* e = static_cast<HookEntry*>(o);
          e->log->calls.push_back(e->id);
        }));
  InputHookList::Run();
  EXPECT_EQ(log.calls, (std::vector<int>{1, 3}));  // the inactive one is skipped, the next still runs
  // Changed after registration: the predicate is asked on each run, so no new AddHandler call is
  // needed.
  entries[1].active = true;
  InputHookList::Run();
  EXPECT_EQ(log.calls, (std::vector<int>{1, 3, 1, 2, 3}));
  InputHookList::Clear();
  EXPECT_EQ(registry->GetHandlerCount(), 0u);
  InputHookList::Run();
  // Two calls from the first run and three from the second; the run after Clear adds none.
  EXPECT_EQ(log.calls.size(), 5u);

  // Listeners hear of the keyboard only once there is one.
  EngineInput::Shutdown();
  KeyboardListener listener;
  ASSERT_TRUE(INP_GetKeyboardHandlerRegistry()->AddListener(&listener));
  InputHookList::NotifyKeyboard();
  EXPECT_TRUE(listener.seen.empty());
  EngineInput::Start();
  APP_GetInputDeviceManager()->GetKeyboard()->SetWindow(nullptr);
  PollDevices();  // the keyboard connects at its first read
  ASSERT_NE(INP_GetKeyboardHook(), nullptr);
  listener.seen.clear();  // the start-up told it already
  InputHookList::NotifyKeyboard();
  ASSERT_EQ(listener.seen.size(), 1u);
  EXPECT_EQ(listener.seen[0], INP_GetKeyboardHook());
  INP_DestroyKeyboardHandlerRegistry();
  // Destroying the registry releases its listeners, so the listener on the stack must still exist
  // at that point.
  EXPECT_EQ(listener.releases, 1);
  EngineInput::Shutdown();
}

TEST(InputHooks, KeyCodesAreTakenModulo256) {
  EngineInput::Start();
  Tollix::Keyboard* keyboard = APP_GetInputDeviceManager()->GetKeyboard();
  ASSERT_NE(keyboard, nullptr);
  keyboard->SetWindow(nullptr);  // read whatever window has the focus
  PollDevices();
  input::testing::PushKey(4, true);  // 'A', script key 65
  PollDevices();
  EXPECT_TRUE(Keyboard_KeyPressed(65));
  EXPECT_TRUE(Keyboard_KeyPressed(65 + 256));
  // 0x7FFFFF00 is a multiple of 256, so the sum 0x7FFFFF41 still has 65 in its low byte.
  EXPECT_TRUE(Keyboard_KeyPressed(65 + 0x7FFFFF00u));
  EXPECT_FALSE(Keyboard_KeyDown(65 + 256));  // the plain query has no wrap
  EXPECT_FALSE(Keyboard_KeyPressed(66));
  // Compares the two answers instead of expecting a value: only the wrap of 256 onto 0 matters
  // here.
  EXPECT_EQ(Keyboard_KeyPressed(0), Keyboard_KeyPressed(256));
  input::testing::PushKey(4, false);
  PollDevices();
  EXPECT_FALSE(Keyboard_KeyPressed(65));
  EngineInput::Shutdown();
  INP_DestroyKeyboardHandlerRegistry();
  // Without the keyboard hook nothing is held.
  EXPECT_FALSE(Keyboard_KeyPressed(65));
}

TEST(InputHooks, ButtonBitsToButtonIndices) {
  // Pairs a mask with its expected index. The index is not simply the bit's position: 0x20 is bit
  // 5 but gives 13. The answer 255 covers an empty mask, a bit beyond the table such as 0x20000,
  // and combined bits such as 0x180, which is 0x100 | 0x80.
  const std::pair<uint32_t, uint8_t> bits[] = {
      {0x1, 0},     {0x2, 1},     {0x4, 2},     {0x8, 3},     {0x10, 11},   {0x20, 13},    {0x40, 12},
      {0x80, 14},   {0x100, 8},   {0x200, 10},  {0x400, 15},  {0x800, 16},  {0x1000, 6},   {0x2000, 7},
      {0x4000, 4},  {0x8000, 5},  {0x10000, 9}, {0x3, 255},   {0x0, 255},   {0x20000, 255}, {0x180, 255},
      {0xFFFFFFFFu, 255},
  };
  for (const auto& [bit, index] : bits) EXPECT_EQ(Pad_ButtonIndexOfBit(0, bit), index) << std::hex << bit;
  EXPECT_EQ(Pad_ButtonIndexOfBit(99, 0x100), 8);  // no such slot

  // An XInput pad's 0x100 is its button 20.
  EngineInput::Start();
  input::testing::VirtualPad xinput;
  xinput.gameController = true;
  const int handle = input::testing::AttachPad(xinput);
  ASSERT_GE(handle, 0);
  // The pad is not expected to appear at the first poll. The loop ends as soon as slot 0 reports
  // the type, and gives up after 300 sleeps of 10 ms, about three seconds.
  for (int i = 0; i < 300 && INP_GetPadType(0) != kPadTypeXInput; ++i) {
    PollDevices();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stops here if the pad never arrived, so a timeout is not mistaken for a wrong mapping below.
  ASSERT_EQ(INP_GetPadType(0), kPadTypeXInput);
  EXPECT_EQ(Pad_ButtonIndexOfBit(0, 0x100), 20);
  // The mapping is chosen per slot: the pad in slot 0 leaves slot 1 on the general table.
  EXPECT_EQ(Pad_ButtonIndexOfBit(1, 0x100), 8);
  input::testing::DetachPad(handle);
  // Polls a few times after detaching so the removal can be handled before shutdown.
  for (int i = 0; i < 5; ++i) PollDevices();
  EngineInput::Shutdown();
  INP_DestroyKeyboardHandlerRegistry();
}

}  // namespace
