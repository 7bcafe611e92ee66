/*
 * Checks the XInput calls against virtual pads: which slot a pad gets, how buttons, sticks and
 * triggers are translated, when the packet number moves, and how vibration is passed on. Each test
 * attaches pads through the fixture, changes their state with the SetPad helpers and reads the
 * result by slot number. Pad handles and slots are separate numbers: the helpers take the handle
 * that Attach returned, the XInput calls take the slot.
 */
#include "input/xinput.h"

#include "support.h"

namespace {

using namespace input;
using namespace input::testing;
using inputtest::LayerTest;

class XInputTest : public LayerTest {};

TEST_F(XInputTest, PadsTakeTheLowestFreeSlotsAndKeepThem) {
  XINPUT_STATE state{};
  // With no pad attached, every valid slot reports a missing device, which gives the later slot
  // checks a known start.
  for (DWORD i = 0; i < XUSER_MAX_COUNT; ++i) EXPECT_EQ(XInputGetState(i, &state), ERROR_DEVICE_NOT_CONNECTED);
  const int plain = Attach(Joystick(0x046D, 0xC216));  // not a standard pad: DirectInput only
  const int first = Attach(Controller());
  const int second = Attach(Controller(0x045E, 0x0719));
  EXPECT_EQ(XInputGetState(0, &state), 0u);
  EXPECT_EQ(XInputGetState(1, &state), 0u);
  EXPECT_EQ(XInputGetState(2, &state), ERROR_DEVICE_NOT_CONNECTED);
  // XUSER_MAX_COUNT is the first index out of range and gives a different error from an empty
  // slot.
  EXPECT_EQ(XInputGetState(XUSER_MAX_COUNT, &state), ERROR_BAD_ARGUMENTS);

  // The second pad keeps slot 1 while the first is away; a new pad fills slot 0.
  SetPadButton(second, PAD_B, true);
  Detach(first);
  EXPECT_EQ(XInputGetState(0, &state), ERROR_DEVICE_NOT_CONNECTED);
  ASSERT_EQ(XInputGetState(1, &state), 0u);
  // Button B was pressed on the second pad only, so seeing it here proves slot 1 still belongs to
  // that pad and was not renumbered.
  EXPECT_EQ(state.Gamepad.wButtons, XINPUT_GAMEPAD_B);
  // The plain joystick is still attached at this point, yet slot 0 goes to the new controller.
  Attach(Controller());
  EXPECT_EQ(XInputGetState(0, &state), 0u);
  Detach(plain);
}

TEST_F(XInputTest, ButtonsSticksAndTriggers) {
  const int pad = Attach(Controller());
  struct Case {
    int button;
    WORD bit;
  } const cases[] = {
      {PAD_A, XINPUT_GAMEPAD_A},
      {PAD_B, XINPUT_GAMEPAD_B},
      {PAD_X, XINPUT_GAMEPAD_X},
      {PAD_Y, XINPUT_GAMEPAD_Y},
      {PAD_BACK, XINPUT_GAMEPAD_BACK},
      {PAD_START, XINPUT_GAMEPAD_START},
      {PAD_LEFT_STICK, XINPUT_GAMEPAD_LEFT_THUMB},
      {PAD_RIGHT_STICK, XINPUT_GAMEPAD_RIGHT_THUMB},
      {PAD_LEFT_SHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
      {PAD_RIGHT_SHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
      {PAD_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
      {PAD_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
      {PAD_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
      {PAD_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
  };
  XINPUT_STATE state{};
  for (const Case& c : cases) {
    SetPadButton(pad, c.button, true);
    ASSERT_EQ(XInputGetState(0, &state), 0u);
    // Compares the whole mask, so a button that set an extra bit would fail too. This relies on
    // each button being released before the next is pressed.
    EXPECT_EQ(state.Gamepad.wButtons, c.bit) << c.button;
    SetPadButton(pad, c.button, false);
  }
  SetPadAxis(pad, PAD_LEFT_X, 7849);
  SetPadAxis(pad, PAD_LEFT_Y, -32768);  // SDL's up
  // Small deflections, like the trigger value 29 below, are expected back at full precision, so no
  // dead zone or threshold may be applied.
  SetPadAxis(pad, PAD_RIGHT_X, -100);
  SetPadAxis(pad, PAD_RIGHT_Y, 200);
  SetPadTrigger(pad, PAD_LEFT_TRIGGER, 29);
  SetPadTrigger(pad, PAD_RIGHT_TRIGGER, 255);
  ASSERT_EQ(XInputGetState(0, &state), 0u);
  EXPECT_EQ(state.Gamepad.wButtons, 0);
  EXPECT_EQ(state.Gamepad.sThumbLX, 7849);
  // Negating -32768 gives 32768, which does not fit a signed 16-bit value, so the expected result
  // is held at 32767. The right stick shows the plain case: 200 becomes -200.
  EXPECT_EQ(state.Gamepad.sThumbLY, 32767);  // XInput's up is positive
  EXPECT_EQ(state.Gamepad.sThumbRX, -100);
  EXPECT_EQ(state.Gamepad.sThumbRY, -200);
  EXPECT_EQ(state.Gamepad.bLeftTrigger, 29);
  EXPECT_EQ(state.Gamepad.bRightTrigger, 255);
}

TEST_F(XInputTest, PacketNumberChangesOnlyWithTheState) {
  const int pad = Attach(Controller());
  XINPUT_STATE a{}, b{}, c{};
  SetPadButton(pad, PAD_A, true);
  ASSERT_EQ(XInputGetState(0, &a), 0u);
  ASSERT_EQ(XInputGetState(0, &b), 0u);
  // Two reads with no change between them must share a number; reading alone does not advance it.
  EXPECT_EQ(a.dwPacketNumber, b.dwPacketNumber);
  SetPadButton(pad, PAD_A, false);
  ASSERT_EQ(XInputGetState(0, &c), 0u);
  EXPECT_NE(c.dwPacketNumber, b.dwPacketNumber);
}

TEST_F(XInputTest, VibrationAndCapabilities) {
  VirtualPad desc = Controller();
  desc.rumble = true;
  const int pad = Attach(desc);
  // 40000 is above the signed 16-bit maximum, so it also shows that the speed stays unsigned on
  // its way to the pad. The left motor arrives as low, the right as high.
  XINPUT_VIBRATION vibration{40000, 1000};
  EXPECT_EQ(XInputSetState(0, &vibration), 0u);
  uint16_t low = 0, high = 0;
  ASSERT_TRUE(GetPadRumble(pad, &low, &high));
  EXPECT_EQ(low, 40000);
  EXPECT_EQ(high, 1000);
  XINPUT_CAPABILITIES caps{};
  ASSERT_EQ(XInputGetCapabilities(0, XINPUT_FLAG_GAMEPAD, &caps), 0u);
  EXPECT_EQ(caps.Type, XINPUT_DEVTYPE_GAMEPAD);
  EXPECT_EQ(caps.Vibration.wLeftMotorSpeed, 0xFFFF);
  // Flags of 2 are refused, while XINPUT_FLAG_GAMEPAD above and 0 below are accepted.
  EXPECT_EQ(XInputGetCapabilities(0, 2, &caps), ERROR_BAD_ARGUMENTS);
  // Slot 1 is still empty here; the same call succeeds once a second pad is attached.
  EXPECT_EQ(XInputSetState(1, &vibration), ERROR_DEVICE_NOT_CONNECTED);

  // A pad without motors takes the request and does nothing.
  Attach(Controller());
  EXPECT_EQ(XInputSetState(1, &vibration), 0u);
  ASSERT_EQ(XInputGetCapabilities(1, 0, &caps), 0u);
  EXPECT_EQ(caps.Vibration.wLeftMotorSpeed, 0);
}

}  // namespace
