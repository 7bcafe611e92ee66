// The XInput pad.
#include "tollix/input/gamepadxinput.h"

#include <cstring>

namespace Tollix {

namespace {

// Maps a signed 16-bit stick value to -1.0 up to just under 1.0: -32768 becomes -1.0 and 16384
// becomes 0.5.
constexpr float kThumbScale = 1.0f / 32768.0f;

// XInput button bit of each pad button (back fills two).
constexpr struct {
  uint32_t button;
  uint16_t bit;
} kButtons[] = {
    {0, input::XINPUT_GAMEPAD_A},
    {1, input::XINPUT_GAMEPAD_B},
    {2, input::XINPUT_GAMEPAD_X},
    {3, input::XINPUT_GAMEPAD_Y},
    {4, input::XINPUT_GAMEPAD_DPAD_DOWN},
    {5, input::XINPUT_GAMEPAD_DPAD_LEFT},
    {6, input::XINPUT_GAMEPAD_DPAD_UP},
    {7, input::XINPUT_GAMEPAD_DPAD_RIGHT},
    {8, input::XINPUT_GAMEPAD_BACK},
    {10, input::XINPUT_GAMEPAD_START},
    {11, input::XINPUT_GAMEPAD_LEFT_SHOULDER},
    {13, input::XINPUT_GAMEPAD_RIGHT_SHOULDER},
    {15, input::XINPUT_GAMEPAD_LEFT_THUMB},
    {16, input::XINPUT_GAMEPAD_RIGHT_THUMB},
    {20, input::XINPUT_GAMEPAD_BACK},
};

}  // namespace

// Shared by all XInput pads and empty until BuildCapabilities runs, which StartDirectInput does
// first.
GamePadCapabilities GamePadXInput::s_Capabilities = GamePadCapabilities::Empty();

// Matches what UpdateHardware fills in: button 9 has no source there, and 12 and 14 are the analog
// triggers.
void GamePadXInput::BuildCapabilities() {
  GamePadCapabilities caps = GamePadCapabilities::Empty();
  caps.SetButtons(true, false);
  caps.SetButtonPresent(9, false);
  caps.SetButtonAnalog(12, true);
  caps.SetButtonAnalog(14, true);
  caps.SetSticks(true);
  caps.SetVibration(true);
  s_Capabilities = caps;
}

GamePadXInput::GamePadXInput(uint8_t userIndex) : m_pRecord(&m_Record) {
  std::memset(&m_Record, 0, sizeof(m_Record));
  m_Record.userIndex = userIndex;
  m_PressThreshold = 30;
  // Dead zones are divided by 32768 to be in the same units as the scaled stick axes: about 0.24
  // for stick 0 and 0.265 for stick 1.
  m_State.axisDeadZones[0] = GamePadVec2{7849.0f / 32768.0f, 7849.0f / 32768.0f};
  m_State.axisDeadZones[1] = GamePadVec2{8689.0f / 32768.0f, 8689.0f / 32768.0f};
}

bool GamePadXInput::IsKindOf(const char* name) const {
  return IsTypeName(name, "GamePadXInput") || VibrationEnabledGamePad::IsKindOf(name);
}

// Fetches the raw state that UpdateHardware later decodes, so it has to run first. The
// capabilities are read only on the change to connected, not on every poll.
uint32_t GamePadXInput::Poll(uint32_t) {
  const bool connected = input::XInputGetState(m_Record.userIndex, &m_Record.state) == 0;
  const bool wasConnected = IsConnected();
  m_Connected = connected ? 1 : 0;
  uint32_t result = 0;
  if (connected && !wasConnected) {
    result = POLL_CONNECTED | POLL_BECAME_CONNECTED;
    input::XInputGetCapabilities(m_Record.userIndex, input::XINPUT_FLAG_GAMEPAD, &m_Record.capabilities);
  } else if (connected) {
    result = POLL_CONNECTED;
  } else if (wasConnected) {
    result = POLL_BECAME_DISCONNECTED;
  }
  // A failed motor command is sent again on each poll until XInputSetState accepts it.
  if (m_VibrationError) ApplyVibration();
  return result;
}

void GamePadXInput::UpdateHardware(uint32_t milliseconds) {
  UpdateVibrationTimers(milliseconds);
  const input::XINPUT_STATE& state = m_Record.state;
  // XInput changes the packet number only when the pad's state changes, so an equal number means
  // m_State is already current. The vibration timers are advanced before this return because they
  // must run down even while the pad is untouched.
  if (state.dwPacketNumber == m_Record.lastPacket) return;
  m_Record.lastPacket = state.dwPacketNumber;
  const input::XINPUT_GAMEPAD& pad = state.Gamepad;
  // Digital buttons use the ends of the triggers' 0 to 255 scale, so both kinds can be stored
  // alike.
  for (const auto& b : kButtons) m_State.SetButton(b.button, (pad.wButtons & b.bit) ? 255 : 0);
  m_State.SetButton(12, pad.bLeftTrigger);
  m_State.SetButton(14, pad.bRightTrigger);
  m_State.SetStickAxis(0, 0, pad.sThumbLX * kThumbScale);
  m_State.SetStickAxis(0, 1, pad.sThumbLY * kThumbScale);
  m_State.SetStickAxis(1, 0, pad.sThumbRX * kThumbScale);
  m_State.SetStickAxis(1, 1, pad.sThumbRY * kThumbScale);
}

// The error mark is cleared first and set again only if this attempt fails, which ends the retries
// in Poll after a success. Disabled vibration still sends zeros, so running motors stop.
uint32_t GamePadXInput::ApplyVibration() {
  m_VibrationError = 0;
  const bool on = IsVibrationEnabled();
  m_Record.vibration.wLeftMotorSpeed = static_cast<uint16_t>(on ? m_Strength0 : 0);
  m_Record.vibration.wRightMotorSpeed = static_cast<uint16_t>(on ? m_Strength1 : 0);
  const uint32_t result = input::XInputSetState(m_Record.userIndex, &m_Record.vibration);
  if (result != 0) m_VibrationError = 1;
  return result;
}

}  // namespace Tollix
