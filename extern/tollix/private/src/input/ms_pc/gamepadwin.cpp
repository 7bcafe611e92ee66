// The DirectInput pad.
#include "tollix/input/gamepadwin.h"

#include "directinputdevice.h"
#include "tollix/input/controllerscheme.h"

namespace Tollix {

// Takes over the device reference, which the destructor releases, but only copies the scheme. The
// copy must exist before EnumObjects runs, because OnObject marks vibration on it. A failed setup
// step returns early and leaves the axis ranges unset.
GamePadWin::GamePadWin(const input::GUID& instance, input::IDirectInputDevice8A* device, const ControllerScheme* scheme)
    : m_Instance(instance), m_Device(device) {
  if (scheme) m_Scheme = scheme->Clone();
  for (uint32_t s = 0; s < NbSticks; ++s) {
    m_State.axisDeadZones[s] = GamePadVec2{0.15f, 0.15f};
    m_State.axisSaturations[s] = GamePadVec2{0.95f, 0.95f};
  }
  if (m_Device == nullptr) return;
  if (input::FAILED(m_Device->SetDataFormat(&input::c_dfDIJoystick))) return;
  if (input::FAILED(m_Device->SetCooperativeLevel(nullptr, input::DISCL_NONEXCLUSIVE | input::DISCL_BACKGROUND)))
    return;
  m_Device->EnumObjects(&OnObject, this, input::DIDFT_ALL);
}

GamePadWin::~GamePadWin() {
  if (m_Device) {
    m_Device->Unacquire();
    m_Device->Release();
  }
  ControllerScheme::Destroy(m_Scheme);
}

input::BOOL GamePadWin::OnObject(const input::DIDEVICEOBJECTINSTANCEA* object, void* ref) {
  auto* self = static_cast<GamePadWin*>(ref);
  // A motor: the scheme copy's capabilities report vibration. They are
  // brought up to date first, or their next rebuild would drop the mark.
  if ((object->dwFlags & (input::DIDOI_FFACTUATOR | input::DIDOI_FFEFFECTTRIGGER)) != 0 && self->m_Scheme)
    self->m_Scheme->GetCapabilities().SetVibration(true);
  // Gives each axis the range -32768 to 32768, addressed by its object ID. A failure stops the
  // enumeration, so objects after this one are not visited.
  if ((object->dwType & input::DIDFT_AXIS) != 0) {
    input::DIPROPRANGE range{
        {sizeof(input::DIPROPRANGE), sizeof(input::DIPROPHEADER), object->dwType, input::DIPH_BYID}, -32768, 32768};
    if (input::FAILED(self->m_Device->SetProperty(input::DIPROP_RANGE, &range.diph))) return input::DIENUM_STOP;
  }
  return input::DIENUM_CONTINUE;
}

bool GamePadWin::IsKindOf(const char* name) const {
  return IsTypeName(name, "GamePadWin") || VibrationEnabledGamePad::IsKindOf(name);
}

const GamePadCapabilities& GamePadWin::GetCapabilities() {
  // The result is a reference, so the empty set for a pad without a scheme has to outlive the
  // call.
  static const GamePadCapabilities kNone = GamePadCapabilities::Empty();
  return m_Scheme ? m_Scheme->GetCapabilities() : kNone;
}

void GamePadWin::SetControllerScheme(const ControllerScheme* scheme) {
  ControllerScheme::Destroy(m_Scheme);
  m_Scheme = scheme ? scheme->Clone() : nullptr;
}

bool GamePadWin::GetVendorProductID(uint16_t* vendor, uint16_t* product) const {
  if (vendor) *vendor = m_VendorID;
  if (product) *product = m_ProductID;
  return true;
}

// The constructor never acquires the device, so the first call normally fails in Poll, acquires
// and returns false; data arrives from the next call on. m_JoyState is refreshed only by a
// successful read.
bool GamePadWin::Read() {
  if (m_Device == nullptr) return false;
  if (input::SUCCEEDED(m_Device->Poll()))
    return input::SUCCEEDED(m_Device->GetDeviceState(sizeof(m_JoyState), &m_JoyState));
  DirectInputDevice::Reacquire(m_Device);
  return false;  // read again next frame
}

// Compares this read with the previous one to report changes. A single lost read therefore gives
// POLL_BECAME_DISCONNECTED, and the next good one reports the pad as newly connected.
uint32_t GamePadWin::Poll(uint32_t) {
  const bool connected = Read();
  const bool wasConnected = IsConnected();
  m_Connected = connected ? 1 : 0;
  if (connected && !wasConnected) return POLL_CONNECTED | POLL_BECAME_CONNECTED;
  if (connected) return POLL_CONNECTED;
  return wasConnected ? POLL_BECAME_DISCONNECTED : 0;
}

// Translates what the last Poll stored in m_JoyState; without a scheme m_State stays as it was.
void GamePadWin::UpdateHardware(uint32_t milliseconds) {
  UpdateVibrationTimers(milliseconds);
  if (m_Scheme) m_Scheme->Translate(m_JoyState, m_State);
}

uint32_t GamePadWin::ApplyVibration() {
  if (m_VibrationListener.IsEmpty()) return 0;
  const bool on = IsVibrationEnabled();
  const uint8_t smallMotor = (on && m_Strength0 != 0) ? 1 : 0;
  // The small motor is only on or off, while the large one takes the high byte of the strength:
  // 32768 gives 128, 65535 gives 255 and anything below 256 gives 0.
  const uint8_t largeMotor = static_cast<uint8_t>(on ? m_Strength1 / 256 : 0);
  m_VibrationListener(smallMotor, largeMotor);
  return 0;
}

}  // namespace Tollix
