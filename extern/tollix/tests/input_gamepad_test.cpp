// The pad model: state, sticks, aliases, capabilities, listeners and
// vibration timers.
#include <string>
#include <vector>

#include "input_support.h"
#include "tollix/input/gamepad.h"

namespace {

using namespace Tollix;
using input_test::InputTest;

// A pad whose hardware is a script: each update applies the pending button
// and stick values.
class ScriptedPad : public VibrationEnabledGamePad {
 public:
  const GamePadCapabilities& GetCapabilities() override { return m_Caps; }
  // The timers run before the scripted buttons are applied. The list is emptied afterwards, so a
  // pending press is one event: an update with nothing new queued leaves the state unchanged,
  // which the listener test depends on.
  void UpdateHardware(uint32_t milliseconds) override {
    UpdateVibrationTimers(milliseconds);
    for (const auto& b : pendingButtons) m_State.SetButton(b.first, b.second);
    pendingButtons.clear();
  }
  // Logs the two strengths instead of driving motors. The length of the log is the number of times
  // the base class decided to write to the hardware, and that is what the vibration test counts.
  uint32_t ApplyVibration() override {
    applied.push_back({m_Strength0, m_Strength1});
    return 0;
  }
  // There is no device to detect, so the connected flag is set by hand. Tests that go through
  // Update call this first.
  void Connect() { m_Connected = 1; }

  std::vector<std::pair<uint32_t, uint8_t>> pendingButtons;
  std::vector<std::pair<uint32_t, uint32_t>> applied;

 private:
  GamePadCapabilities m_Caps = GamePadCapabilities::Full();
};

struct ListenerLog {
  std::vector<uint8_t> ids;
  // Keeps only the ID, which is enough to count the notifications and to see which pad sent them.
  void OnChange(GamePadInterface*, uint8_t id) { ids.push_back(id); }
};

class GamePadTest : public InputTest {};

TEST_F(GamePadTest, PressThresholdAndButtonChecks) {
  ScriptedPad pad;
  // The threshold is inclusive: with the initial setting 127 is up and 128 is down, and after it
  // is set to 30 a value of exactly 30 counts as down.
  pad.GetMutableState().SetButton(3, 127);
  EXPECT_FALSE(pad.IsButtonDown(3));
  pad.GetMutableState().SetButton(3, 128);
  EXPECT_TRUE(pad.IsButtonDown(3));
  EXPECT_TRUE(pad.IsButtonPressed(3));
  pad.SetPressThreshold(30);
  pad.GetMutableState().SetButton(3, 30);
  EXPECT_TRUE(pad.IsButtonDown(3));

  // Codes one past the end are reported through the assert log and still return a neutral result,
  // false for the button and 0 for the stick, so the test can carry on after each one.
  EXPECT_FALSE(pad.IsButtonDown(27));
  EXPECT_TRUE(m_Asserts.Saw("(int) b >= 0 && (int)b < NbButtons", "Invalid Button Code"));
  EXPECT_EQ(pad.GetStick(2).x, 0.0f);
  EXPECT_TRUE(m_Asserts.Saw("(U32)s < NbSticks", "Invalid Stick Code"));
  pad.GetAcceleration(0, 2);
  EXPECT_TRUE(m_Asserts.Saw("(U32)u < AccelerationCount", "Invalid Units Code"));
  pad.GetAccelerometer(3);
  EXPECT_TRUE(m_Asserts.Saw("(U32)a < NbAccelerometers", "Invalid Accelerometer Code"));
}

TEST_F(GamePadTest, RadialDeadZone) {
  ScriptedPad pad;
  ASSERT_TRUE(pad.SetRadialDeadZone(0, 0.2f));
  GamePadState& s = pad.GetMutableState();
  s.SetStick(0, 0.6f, 0.8f);  // length 1
  EXPECT_FLOAT_EQ(pad.GetStick(0).x, 0.6f);
  EXPECT_FLOAT_EQ(pad.GetStick(0).y, 0.8f);
  // Outside the zone the length is rescaled so that movement starts at 0 on its edge: (0.5 - 0.2)
  // / (1 - 0.2) = 0.375. Along the direction (0.6, 0.8) that gives (0.225, 0.3), and full length
  // stays 1.
  s.SetStick(0, 0.3f, 0.4f);  // length 0.5
  EXPECT_FLOAT_EQ(pad.GetStick(0).x, 0.225f);
  EXPECT_FLOAT_EQ(pad.GetStick(0).y, 0.3f);
  s.ClearChanges();
  s.SetStick(0, 0.1f, 0.1f);  // inside: zero, and a change since it was outside
  EXPECT_EQ(pad.GetStick(0).x, 0.0f);
  EXPECT_EQ(pad.GetStick(0).y, 0.0f);
  // Changes are judged on the processed value. Falling from outside the zone to inside counts,
  // while the next move from one point inside to another yields zero both times and does not.
  EXPECT_TRUE(s.HasStickChange());
  s.ClearChanges();
  s.SetStick(0, 0.05f, 0.0f);
  EXPECT_FALSE(s.HasStickChange());

  // The radius must be at least 0 and below 1; at 1 the divisor 1 - radius of the rescaling would
  // be 0. A refused value leaves the earlier 0.2 in place.
  EXPECT_FALSE(pad.SetRadialDeadZone(0, 1.0f));
  EXPECT_FALSE(pad.SetRadialDeadZone(0, -0.1f));
  EXPECT_FLOAT_EQ(s.radialDeadZones[0], 0.2f);
  EXPECT_FALSE(pad.SetRadialDeadZones(0.1f, 1.5f));
  EXPECT_FLOAT_EQ(s.radialDeadZones[0], 0.1f);  // the good one is taken
}

TEST_F(GamePadTest, AxisDeadZoneAndSaturation) {
  ScriptedPad pad;
  pad.SetAxisDeadZone(1, GamePadVec2{0.15f, 0.15f});
  pad.SetAxisSaturation(1, GamePadVec2{0.95f, 0.95f});
  // Unlike the radial zone, this one does not rescale: 0.5 stays 0.5, and 0.15, exactly on the
  // edge, passes unchanged. Values beyond 0.95 snap to 1 with their sign kept, and those under
  // 0.15 become 0.
  const struct {
    float raw, processed;
  } cases[] = {{0.1f, 0.0f}, {0.5f, 0.5f}, {0.96f, 1.0f}, {-0.97f, -1.0f}, {0.15f, 0.15f}, {-0.14f, 0.0f}};
  for (const auto& c : cases) {
    pad.GetMutableState().SetStickAxis(1, 1, c.raw);
    EXPECT_FLOAT_EQ(pad.GetStick(1).y, c.processed) << c.raw;
    // The raw reading is stored beside the processed one and stays exact, even where the dead zone
    // or the saturation replaced the visible value.
    EXPECT_FLOAT_EQ(pad.GetState().rawSticks[1].y, c.raw);
  }
  GamePadState& s = pad.GetMutableState();
  s.ClearChanges();
  s.SetStickAxis(1, 1, -0.14f + 1e-7f);  // still 0: no change
  EXPECT_FALSE(s.HasStickChange());
}

TEST_F(GamePadTest, ListenersHearChangedUpdatesOnly) {
  ScriptedPad pad;
  pad.Connect();
  pad.SetID(4);
  ListenerLog log;
  const auto listener = GamePadInterface::Listener::FromMethod<ListenerLog, &ListenerLog::OnChange>(&log);
  pad.AddListener(GamePadInterface::Listener());  // empty: skipped
  pad.AddListener(listener);
  // Nothing is pending, so the listener must stay silent although the update ran. Only the next
  // update, which carries a press, adds the pad's ID 4 to the log.
  pad.Update(10);
  EXPECT_TRUE(log.ids.empty());
  pad.pendingButtons = {{0, 255}};
  pad.Update(20);
  EXPECT_EQ(log.ids, std::vector<uint8_t>{4});
  EXPECT_TRUE(pad.GetState().HasButtonChange());
  pad.Update(30);  // the change bits were cleared, nothing new
  EXPECT_EQ(log.ids.size(), 1u);
  EXPECT_FALSE(pad.GetState().HasAnyChange());
  pad.RemoveListener(listener);
  // The release is a real change, so the unchanged count shows that the listener was removed and
  // not that there was nothing to report.
  pad.pendingButtons = {{0, 0}};
  pad.Update(40);
  EXPECT_EQ(log.ids.size(), 1u);
  EXPECT_EQ(pad.Poll(0), InteractiveDevice::POLL_CONNECTED);
}

TEST_F(GamePadTest, ResetAndReleasedFlag) {
  ScriptedPad pad;
  GamePadState& s = pad.GetMutableState();
  EXPECT_EQ(s.flags & GamePadState::RELEASED, 0u);  // clear until the first reset
  s.SetButton(5, 200);
  s.SetStick(0, 0.5f, 0.5f);
  s.ClearChanges();
  pad.ResetState();
  EXPECT_EQ(s.buttons[5], 0);
  EXPECT_EQ(s.sticks[0].x, 0.0f);
  EXPECT_TRUE(s.flags & GamePadState::RELEASED);
  EXPECT_TRUE(s.HasButtonChange());
  s.ClearChanges();
  // RELEASED records that the buttons are already cleared, so a second reset reports no change.
  // Any nonzero value clears the flag again, even 1, which is far below the press threshold.
  s.ResetButtons();  // nothing held since the reset
  EXPECT_FALSE(s.HasButtonChange());
  s.SetButton(5, 1);
  EXPECT_EQ(s.flags & GamePadState::RELEASED, 0u);
}

TEST_F(GamePadTest, AliasesCarryTheButtonValue) {
  ScriptedPad pad;
  GamePadState& s = pad.GetMutableState();
  s.SetButton(2, 90);
  EXPECT_EQ(pad.GetButtonValue(2), 90);  // no alias: its own value
  EXPECT_EQ(pad.GetButtonValue(21), 0);
  // From here index 21 reads the value of button 2. The alias table is static and not part of the
  // pad, so it has to be cleared before the test ends or it would affect pads in other tests.
  GamePadAlias::Set(2, 21);
  EXPECT_TRUE(GamePadAlias::HasAlias(2));
  EXPECT_TRUE(GamePadAlias::IsAlias(21));
  s.SetButton(2, 200);
  EXPECT_EQ(pad.GetButtonValue(21), 200);
  s.SetButton(21, 7);  // the alias index's own value hides behind the alias value
  EXPECT_EQ(pad.GetButtonValue(21), 200);
  // The alias wins only while its source button is nonzero. At 0 the index falls back to its own
  // stored value, the 7 written above.
  s.SetButton(2, 0);
  EXPECT_EQ(pad.GetButtonValue(21), 7);
  GamePadAlias::Clear(2);
  EXPECT_FALSE(GamePadAlias::HasAlias(2));
  EXPECT_FALSE(GamePadAlias::IsAlias(21));
  // 255 is the answer for a button without an alias.
  EXPECT_EQ(GamePadAlias::GetAlias(2), 255);
  GamePadAlias::Clear(2);  // no alias: nothing happens
}

TEST_F(GamePadTest, StateEquality) {
  GamePadState a, b;
  b.rawSticks[0] = GamePadVec2{0.3f, 0.3f};  // raw sticks and settings are not compared
  b.axisDeadZones[1] = GamePadVec2{0.5f, 0.5f};
  // Float values are compared with a tolerance, so a difference of 1e-6 still counts as equal.
  // Buttons are compared exactly, and a value of 1 is enough to break equality.
  b.auxValueB = 1e-6f;
  EXPECT_TRUE(a == b);
  b.SetButton(3, 1);
  EXPECT_FALSE(a == b);
  GamePadState c;
  c.SetAccelerometer(1, GamePadVec3{0, 1, 0});
  EXPECT_TRUE(c.HasChanged(GamePadState::CHANGE_ACCELEROMETER));
  EXPECT_FALSE(a == c);
  c.ClearChanges();
  c.SetAngularSpeed(0, GamePadVec3{});  // always a change
  EXPECT_TRUE(c.HasChanged(GamePadState::CHANGE_ANGULAR_SPEED));
}

TEST_F(GamePadTest, Capabilities) {
  const GamePadCapabilities full = GamePadCapabilities::Full();
  // A button's capability combines presence and analog support: 3 means both and 1 means present
  // but digital. Taking the analog part away from button 4 below therefore turns 3 into 1, not 0.
  EXPECT_EQ(full.buttons[26], 3);
  EXPECT_EQ(full.GetFeature(32), 1);
  EXPECT_EQ(full.GetFeature(33), 0);
  EXPECT_TRUE(full.HasVibration());
  GamePadCapabilities caps = GamePadCapabilities::Empty();
  EXPECT_FALSE(caps == full);
  caps.SetButtons(true, true);
  caps.SetSticks(true);
  caps.SetAccelerometers(true);
  caps.SetFeature(32, 1);
  // Rebuilds the full set from an empty one through the setters. Feature 33 is skipped because
  // Full leaves it at 0, and setting it would make the comparison fail.
  for (uint32_t i = 34; i <= 37; ++i) caps.SetFeature(i, 1);
  EXPECT_TRUE(caps == full);
  caps.SetButtonAnalog(4, false);
  EXPECT_EQ(caps.buttons[4], 1);
  caps.SetButtonPresent(27, true);
  EXPECT_TRUE(m_Asserts.Saw("(U32)b < (U32)NbButtons"));
  caps.SetStick(2, true);
  EXPECT_TRUE(m_Asserts.Saw("(U32)s < (U32)NbSticks"));
}

TEST_F(GamePadTest, VibrationTimers) {
  ScriptedPad pad;
  pad.Connect();
  pad.Update(1000);
  // The stop time is the time of the last update plus the duration, 1000 + 500 = 1500. The
  // strength reaches the hardware at once, without waiting for the next update.
  pad.SetMotor0(40000, 500);
  EXPECT_EQ(pad.GetMotorStopTime(0), 1500u);
  ASSERT_EQ(pad.applied.size(), 1u);
  EXPECT_EQ(pad.applied[0].first, 40000u);
  pad.Update(1499);
  EXPECT_EQ(pad.GetMotorStrength(0), 40000u);
  // The motor still runs at 1499 and stops at exactly 1500. Stopping is a second write to the
  // hardware, and the stop time returns to 0, which means that no timer is running.
  pad.Update(1500);
  EXPECT_EQ(pad.GetMotorStrength(0), 0u);
  EXPECT_EQ(pad.GetMotorStopTime(0), 0u);
  ASSERT_EQ(pad.applied.size(), 2u);

  pad.SetVibration(100, 200);  // no durations: until changed
  pad.Update(100000);
  EXPECT_EQ(pad.GetMotorStrength(1), 200u);
  // Setting the flag to the value it already has writes nothing, so the log stays at three
  // entries: the start, the timed stop and SetVibration. Switching vibration off adds the fourth.
  pad.EnableVibration(true);  // unchanged: not applied again
  EXPECT_EQ(pad.applied.size(), 3u);
  pad.EnableVibration(false);
  EXPECT_EQ(pad.applied.size(), 4u);
  pad.StopVibration();
  EXPECT_EQ(pad.GetMotorStrength(0), 0u);
  EXPECT_EQ(pad.GetMotorStrength(1), 0u);
}

TEST_F(GamePadTest, KindsByTypeName) {
  ScriptedPad pad;
  for (const char* name : {"VibrationEnabledGamePad", "HardwareGamePad", "GamePad", "InteractiveDevice"})
    EXPECT_TRUE(pad.IsKindOf(name)) << name;
  // Names must match in full and in case: GamePadX begins with a valid name and gamepad differs
  // only in its first letters' case, yet both are refused, as are an empty name and a null
  // pointer.
  for (const char* name : {"gamepad", "GamePadXInput", "Keyboard", "", "GamePadX"})
    EXPECT_FALSE(pad.IsKindOf(name)) << name;
  EXPECT_FALSE(pad.IsKindOf(nullptr));
  // ScriptedPad does not declare a type name of its own, so it answers with that of its base
  // class.
  EXPECT_EQ(std::string(pad.GetTypeName()), "VibrationEnabledGamePad");
  EXPECT_EQ(pad.GetID(), InteractiveDevice::UNREGISTERED_DEVICE);
  EXPECT_FALSE(pad.IsConnected());
  EXPECT_EQ(pad.GetPort(), 255);
  EXPECT_EQ(pad.GetControllerScheme(), nullptr);
}

}  // namespace
