// IO_ input through the registered wrappers, over the engine's input layer
// with pads of the device manager and a mouse the test moves.
#include <gtest/gtest.h>

#include "familytestsupport.h"
#include "kernel/app/options.h"
#include "kernel/input/engineinput.h"
#include "kernel/input/timefiltered.h"
#include "kernel/platform/accessors.h"
#include "kernel/platform/mousestate.h"
#include "testsupport/input/fakepad.h"

namespace {

using familytest::CallEngine;
using familytest::CallEngineVoid;
using mth::Vector3;

// Calls the input functions of the script library by number and compares their answers with what
// fake pads and a test mouse report. A test sets the devices' fields, steps a frame through
// PadFrame or MouseFrame where the state is kept per frame, then asks through CallEngine. The
// fixture starts the input layer for each test and restores the shared mouse state and options
// afterwards.
enum : uint32_t {
  kButtonPressed = 110, kButtonJustPressed = 111, kMove = 113, kHere = 116,
  kMouseMove = 120, kSensitivitySet = 122, kMaskSet = 123, kMouseEnable = 125, kMousePressed = 126,
  kMouseJustPressed = 127, kMouseJustReleased = 128, kMousePos = 129, kTypeGet = 136, kStickGet = 140,
  kPointerState = 153, kStickSample = 156, kGetParameterI = 172, kPeekEvent = 279, kPopEvent = 280,
};

// A mouse whose answers are plain fields set by the test. Reading does not use them up, so a wheel
// or movement value lasts until the test changes it.
class TestMouse final : public EngineMouseDevice {
 public:
  void GetCursorPosition(float* x, float* y) override {
    *x = cursor.x;
    *y = cursor.y;
  }
  void GetMovement(float* x, float* y) override {
    *x = movement.x;
    *y = movement.y;
  }
  // One button at a time can be held, named by its device number.
  bool IsButtonDown(uint32_t b) override { return b == down; }
  // The device reports no press or release edges, so the wheel edges the tests see must come from
  // the input layer comparing frames.
  bool IsButtonJustPressed(uint32_t) override { return false; }
  bool IsButtonJustReleased(uint32_t) override { return false; }
  int32_t GetWheel() override { return wheel; }
  void SetRect(float, float, float, float) override {}
  Vector3 cursor{}, movement{};
  // Matches no button a test asks for, so nothing is held at the start.
  uint32_t down = 99;
  int32_t wheel = 0;
};

class InputFunctionsTest : public familytest::EngineFamilyTest {
 protected:
  // The input layer starts before the mouse is handed to it. The mouse state and the options are
  // globals shared by all tests in the process, so they are set to defaults before the mouse
  // reset.
  void SetUp() override {
    EngineFamilyTest::SetUp();
    EngineInput::Start();
    g_MouseState = MouseState{};
    app::g_Options = app::Options{};
    INP_SetMouseDevice(&mouse_);
    INP_MouseReset();
  }
  void TearDown() override {
    EngineInput::Shutdown();
    // The tests connect different numbers of pads, so just the registered ones are removed. The
    // pads are members of the fixture, and the device manager must not keep pointers to them once
    // it is gone.
    for (inputtest::FakePad& p : pads_)
      if (p.GetID() != Tollix::InteractiveDevice::UNREGISTERED_DEVICE) APP_GetInputDeviceManager()->UnregisterDevice(&p);
    g_MouseState = MouseState{};
    app::g_Options = app::Options{};
    EngineFamilyTest::TearDown();
  }
  // One frame of one pad: Poll runs before Update, with the same elapsed time. A missing hook ends
  // this helper but not the calling test.
  static void PadFrame(uint32_t slot, uint32_t ms) {
    Tollix::LockableGamePad* hook = INP_GetPadHook(slot);
    ASSERT_NE(hook, nullptr);
    hook->Poll(ms);
    hook->Update(ms);
  }
  // The wheel is set before the step, as the step turns it into the pressed and edge states for
  // this frame.
  void MouseFrame(int32_t wheel) {
    mouse_.wheel = wheel;
    INP_MouseFrameStep();
  }
  inputtest::FakePad pads_[4];
  TestMouse mouse_;
};

TEST_F(InputFunctionsTest, PadArgumentsWrapIntoTheTableAndSticksStayInTheUnitCircle) {
  for (inputtest::FakePad& p : pads_) APP_GetInputDeviceManager()->OnDeviceConnected(&p);
  pads_[3].next[2] = 255;  // bit 0x4 on the pad in slot 3 only
  // Past the circle the stick is scaled back to length 1: 0.96 / 1.2 = 0.8 and 0.72 / 1.2 = 0.6.
  // Pad 2 already has that length and is left alone, so both pads answer the same vector.
  pads_[3].sticks[0] = {0.96f, 0.72f};  // length 1.2 (each axis stays within -1..1)
  pads_[2].sticks[0] = {0.8f, 0.6f};
  PadFrame(3, 10);
  PadFrame(2, 10);

  // Pad numbers wrap by ten, negative ones upwards: 13 and 23 become 3, -7 becomes 3, and -3
  // becomes 7, which has no pad.
  const struct {
    int32_t pad;
    bool down;
  } cases[] = {{3, true}, {13, true}, {-7, true}, {2, false}, {-3, false}, {23, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(CallEngine<int32_t>(kButtonPressed, c.pad, int32_t{4}), c.down ? 1 : 0) << c.pad;
    // One frame has passed since the press, so it still counts as new. Asking does not clear it:
    // several numbers reach the same pad and all answer 1.
    EXPECT_EQ(CallEngine<int32_t>(kButtonJustPressed, c.pad, int32_t{4}), c.down ? 1 : 0) << c.pad;
  }
  for (uint32_t number : {kMove, kStickGet}) {
    for (int32_t pad : {13, 2}) {  // pushed past the circle, inside it
      const Vector3 v = CallEngine<Vector3>(number, pad, int32_t{0});
      EXPECT_NEAR(v.x, 0.8f, 1e-6f);
      EXPECT_NEAR(v.y, 0.6f, 1e-6f);
      EXPECT_EQ(v.z, 0.0f);
    }
    // Pad 3 is connected, but a stick number of 3 answers a zero vector.
    const Vector3 none = CallEngine<Vector3>(number, int32_t{3}, int32_t{3});
    EXPECT_EQ(none.x, 0.0f);
  }
  EXPECT_EQ(CallEngine<int32_t>(kHere, int32_t{13}), 1);
  // Four pads fill slots 0 to 3, so 4 is the first empty one.
  EXPECT_EQ(CallEngine<int32_t>(kHere, int32_t{4}), 0);
  EXPECT_EQ(CallEngine<int32_t>(kTypeGet, int32_t{-9}), kPadTypeOther);  // slot 1

  // Features without a device answer their fixed values.
  EXPECT_EQ(CallEngine<int32_t>(kPointerState, int32_t{3}), -1);
  EXPECT_EQ(CallEngine<Vector3>(kStickSample, int32_t{3}, int32_t{0}, int32_t{0}).x, 0.0f);
}

TEST_F(InputFunctionsTest, ConnectionEventsAreReadOnceAndOnlyForPadsZeroToNine) {
  APP_GetInputDeviceManager()->OnDeviceConnected(&pads_[0]);
  // Wrapped like the button functions' argument, 10 would reach pad 0 and find its waiting event.
  EXPECT_EQ(CallEngine<int32_t>(kPeekEvent, int32_t{10}), 0);  // not reduced
  EXPECT_EQ(CallEngine<int32_t>(kPeekEvent, int32_t{0}), kPadEventConnected);
  // Peeking left the event in place; popping takes it, so the second pop finds nothing.
  EXPECT_EQ(CallEngine<int32_t>(kPopEvent, int32_t{0}), kPadEventConnected);
  EXPECT_EQ(CallEngine<int32_t>(kPopEvent, int32_t{0}), 0);
  EXPECT_EQ(CallEngine<int32_t>(kPopEvent, int32_t{-1}), 0);

  // Without an io component the variable keeps its value and nothing is
  // pushed.
  AIStack::Reset(0, 0);
  familytest::PushArgs(int32_t{0}, int32_t{5});
  int32_t* variable = familytest::PushVariable(int32_t{77});
  // Run directly, since CallEngine would reset the stack, dropping the variable, and expects one
  // result.
  ASSERT_TRUE(familytest::RunEngine(kGetParameterI));
  EXPECT_EQ(*variable, 77);
}

TEST_F(InputFunctionsTest, MouseWheelEnableSensitivityAndTheSixteenNineArea) {
  // The wheel: just pressed in the first frame it turns, not in the next
  // at the same rate; released when it stops.
  MouseFrame(0);
  const struct {
    int32_t wheel;
    int32_t pressed, justPressed, justReleased;
  } frames[] = {{1, 1, 1, 0}, {1, 1, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}};
  for (const auto& f : frames) {
    MouseFrame(f.wheel);
    EXPECT_EQ(CallEngine<int32_t>(kMousePressed, int32_t{8}), f.pressed) << f.wheel;
    EXPECT_EQ(CallEngine<int32_t>(kMouseJustPressed, int32_t{8}), f.justPressed) << f.wheel;
    EXPECT_EQ(CallEngine<int32_t>(kMouseJustReleased, int32_t{8}), f.justReleased) << f.wheel;
    // The other wheel value stays 0 throughout, as the wheel never turns the other way here.
    EXPECT_EQ(CallEngine<int32_t>(kMousePressed, int32_t{16}), 0);
  }

  // A 1920 x 1200 screen: the area is 1920 x 1080, 60 pixels down.
  app::g_Options.m_Width = 1920;
  app::g_Options.m_Height = 1200;
  MouseFrame(0);
  // The position is measured within the area: x = 960 / 1920 = 0.5 and y = (60 - 60) / 1080 = 0.
  // No frame step follows, so the cursor is read at the time of the call.
  mouse_.cursor = {960.0f, 60.0f, 0.0f};
  Vector3 p = CallEngine<Vector3>(kMousePos);
  EXPECT_FLOAT_EQ(p.x, 0.5f);
  EXPECT_FLOAT_EQ(p.y, 0.0f);
  // The bottom right corner of the area: (1140 - 60) / 1080 = 1.
  mouse_.cursor = {1920.0f, 1140.0f, 0.0f};
  p = CallEngine<Vector3>(kMousePos);
  EXPECT_FLOAT_EQ(p.x, 1.0f);
  EXPECT_FLOAT_EQ(p.y, 1.0f);

  mouse_.movement = {6.0f, -4.0f, 0.0f};
  // Motion is divided by the sensitivity, so 2 turns (6, -4) into (3, -2).
  CallEngineVoid(kSensitivitySet, 2.0f);
  Vector3 m = CallEngine<Vector3>(kMouseMove);
  EXPECT_FLOAT_EQ(m.x, 3.0f);
  EXPECT_FLOAT_EQ(m.y, -2.0f);

  // Disabled: position and motion read zero, the buttons still answer.
  mouse_.down = 1;  // device button 1 is the value 2
  CallEngineVoid(kMouseEnable, int32_t{0});
  p = CallEngine<Vector3>(kMousePos);
  m = CallEngine<Vector3>(kMouseMove);
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.y, 0.0f);
  EXPECT_EQ(m.x, 0.0f);
  EXPECT_EQ(CallEngine<int32_t>(kMousePressed, int32_t{2}), 1);
  // The mask has every bit but that of value 2, so this button reads 0 although the device still
  // holds it down.
  CallEngineVoid(kMaskSet, int32_t{~2});
  EXPECT_EQ(CallEngine<int32_t>(kMousePressed, int32_t{2}), 0);
}

}  // namespace
