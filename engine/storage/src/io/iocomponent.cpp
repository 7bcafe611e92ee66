#include "storage/io/iocomponent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/input/engineinput.h"
#include "kernel/platform/mousestate.h"
#include "tollix/core/singleton.h"
#include "tollix/input/interactivedevicemanager.h"
#include "tollix/input/keyboard.h"
#include "win32/sync.h"

namespace io {

com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("io::Implementation");

Vector2 ApplyRadialDeadZone(Vector2 v, float deadZone) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y);
  // A zero vector with a zero dead zone would divide 0 by 0.
  if (deadZone > length || length == 0.0f) return {0.0f, 0.0f};
  if (length > 1.0f) return {v.x / length, v.y / length};
  const float scale = (length - deadZone) / ((1.0f - deadZone) * length);
  return {v.x * scale, v.y * scale};
}

namespace {

uint32_t Pad(int32_t index) { return static_cast<uint32_t>(index); }
// Only the two sticks are read: any other value passes as -1.
uint32_t Stick(int32_t stick) { return stick == 0 || stick == 1 ? static_cast<uint32_t>(stick) : 0xFFFFFFFFu; }

}  // namespace

bool PadDevice::IsPresent(int32_t index) { return INP_IsPadStickValid(Pad(index), 0); }
bool PadDevice::IsStickEnabled(int32_t index, int32_t stick) { return INP_IsPadStickEnabled(Pad(index), Stick(stick)); }
Vector2 PadDevice::GetStick(int32_t index, int32_t stick) {
  if (Stick(stick) > 1) return {0.0f, 0.0f};
  const mth::Vector3 v = INP_GetPadStick(Pad(index), Stick(stick));
  return {v.x, v.y};
}
void PadDevice::SetEnabled(int32_t index, bool enabled) { INP_SetPadEnabled(Pad(index), enabled ? 1 : 0); }
void PadDevice::SetAllEnabled(bool enabled) {
  for (int32_t pad = 0; pad < 10; ++pad) SetEnabled(pad, enabled);
}
bool PadDevice::IsEnabled(int32_t index) { return INP_IsPadEnabled(Pad(index)); }
bool PadDevice::IsButtonDown(int32_t index, uint32_t button) { return INP_IsPadButtonDown(Pad(index), button); }
bool PadDevice::IsButtonJustPressed(int32_t index, uint32_t button) {
  return INP_IsPadButtonJustPressed(Pad(index), button);
}
bool PadDevice::IsButtonJustReleased(int32_t index, uint32_t button) {
  return INP_IsPadButtonJustReleased(Pad(index), button);
}
void PadDevice::SetVibration(int32_t index, uint32_t motor, float strength, float duration) {
  INP_SetPadVibration(Pad(index), motor, strength, duration);
}

Implementation::Implementation()
    : m_DeviceMutex(win32::CreateMutexA(nullptr, win32::FALSE, nullptr)),
      m_TextMutex(win32::CreateMutexA(nullptr, win32::FALSE, nullptr)) {}

Implementation::~Implementation() {
  if (m_DeviceMutex) win32::CloseHandle(m_DeviceMutex);
  if (m_TextMutex) win32::CloseHandle(m_TextMutex);
}

com::ClassDescriptor* Implementation::GetClassDescriptor() const { return &g_ImplementationDescriptor; }

void Implementation::LockDevices() {
  if (m_DeviceMutex) win32::WaitForSingleObject(m_DeviceMutex, win32::INFINITE);
}

void Implementation::UnlockDevices() {
  if (m_DeviceMutex) win32::ReleaseMutex(m_DeviceMutex);
}

InputDevice* Implementation::DeviceOf(int32_t index) {
  return index >= 0 && index < kPadSlotCount ? static_cast<InputDevice*>(&m_Pad) : &m_Secondary;
}

int32_t Implementation::GetDeviceStatus(int32_t index) {
  return index >= 0 && index < kPadSlotCount && IsDevicePresent(index) ? 2 : 3;
}

int32_t Implementation::GetFirstPad() { return IsDevicePresent(0) ? 0 : -1; }

bool Implementation::IsDevicePresent(int32_t index) {
  if (index == -1) return false;
  LockDevices();
  const bool present = DeviceOf(index)->IsPresent(index);
  UnlockDevices();
  return present;
}

void Implementation::GetStick(Vector2* out, int32_t index, int32_t stick) {
  LockDevices();
  const Vector2 v = DeviceOf(index)->GetStick(index, stick);
  UnlockDevices();
  *out = ApplyRadialDeadZone(v, mf_DeadZone);
}

bool Implementation::IsStickEnabled(int32_t index, int32_t stick) {
  LockDevices();
  const bool enabled = DeviceOf(index)->IsStickEnabled(index, stick);
  UnlockDevices();
  return enabled;
}

void Implementation::SetDeviceEnabled(int32_t index, bool enabled) {
  LockDevices();
  DeviceOf(index)->SetEnabled(index, enabled);
  UnlockDevices();
}

void Implementation::SetAllPadsEnabled(bool enabled) {
  LockDevices();
  m_Pad.SetAllEnabled(enabled);
  UnlockDevices();
}

bool Implementation::IsDeviceEnabled(int32_t index) {
  LockDevices();
  const bool enabled = DeviceOf(index)->IsEnabled(index);
  UnlockDevices();
  return enabled;
}

uint32_t Implementation::ReadTouchContacts(int32_t set, TouchContact* out, uint32_t maximum) {
  LockDevices();
  const uint32_t count = DeviceOf(set)->ReadTouchContacts(set, out, maximum);
  UnlockDevices();
  return count;
}

bool Implementation::IsButtonDown(int32_t index, uint32_t button) {
  LockDevices();
  const bool down = DeviceOf(index)->IsButtonDown(index, button);
  UnlockDevices();
  return down;
}

bool Implementation::IsButtonJustPressed(int32_t index, uint32_t button) {
  LockDevices();
  const bool pressed = DeviceOf(index)->IsButtonJustPressed(index, button);
  UnlockDevices();
  return pressed;
}

bool Implementation::IsButtonJustReleased(int32_t index, uint32_t button) {
  LockDevices();
  const bool released = DeviceOf(index)->IsButtonJustReleased(index, button);
  UnlockDevices();
  return released;
}

bool Implementation::IsMouseButtonDown(uint32_t button) {
  LockDevices();
  const bool down = INP_IsMouseButtonDown(button);
  UnlockDevices();
  return down;
}

bool Implementation::IsMouseButtonJustPressed(uint32_t button) {
  LockDevices();
  const bool pressed = INP_IsMouseButtonJustPressed(button);
  UnlockDevices();
  return pressed;
}

bool Implementation::IsMouseButtonJustReleased(uint32_t button) {
  LockDevices();
  const bool released = INP_IsMouseButtonJustReleased(button);
  UnlockDevices();
  return released;
}

void Implementation::GetMousePosition(Vector2* out) {
  const mth::Vector3 position = INP_GetMousePosInWindow();
  *out = {position.x, position.y};
}

void Implementation::SetVibration(int32_t index, uint32_t motor, float strength, float duration) {
  LockDevices();
  DeviceOf(index)->SetVibration(index, motor, strength, duration);
  UnlockDevices();
}

void Implementation::StartTextInput() {
  win32::WaitForSingleObject(m_TextMutex, win32::INFINITE);
  mu8_TextInputOn = 1;
  mu32_TextCount = 0;
  win32::ReleaseMutex(m_TextMutex);
}

void Implementation::StopTextInput() {
  win32::WaitForSingleObject(m_TextMutex, win32::INFINITE);
  mu8_TextInputOn = 0;
  win32::ReleaseMutex(m_TextMutex);
}

uint32_t Implementation::ReadText(char16_t* out, uint32_t maximum) {
  if (!out) return 0;
  win32::WaitForSingleObject(m_TextMutex, win32::INFINITE);
  const uint32_t n = std::min(maximum, mu32_TextCount);
  std::memcpy(out, m_Text, n * sizeof(char16_t));
  std::memmove(m_Text, m_Text + n, (mu32_TextCount - n) * sizeof(char16_t));
  mu32_TextCount -= n;
  win32::ReleaseMutex(m_TextMutex);
  return n;
}

uint32_t Implementation::ClassifyCharacter(uint16_t code) {
  switch (code) {
    case 8: return 0;
    case 9: return 1;
    case 13: return 2;
    case 27: return 3;
    default: return code < 32 ? 15 : 14;
  }
}

void Implementation::AppendTypedText(const char16_t* text, uint32_t count) {
  if (!text || count == 0) return;
  win32::WaitForSingleObject(m_TextMutex, win32::INFINITE);
  if (mu8_TextInputOn) {
    const uint32_t fits = std::min(count, kTextCapacity - mu32_TextCount);
    std::memcpy(m_Text + mu32_TextCount, text, fits * sizeof(char16_t));
    mu32_TextCount += fits;
  }
  win32::ReleaseMutex(m_TextMutex);
}

uint32_t Implementation::GetTextCount() {
  win32::WaitForSingleObject(m_TextMutex, win32::INFINITE);
  const uint32_t count = mu32_TextCount;
  win32::ReleaseMutex(m_TextMutex);
  return count;
}

void Implementation::Update() {
  LockDevices();
  m_Pad.Update();
  // The core library's device manager, when it lives (not before its
  // start-up or after its shutdown).
  using Manager = Tollix::InteractiveDeviceManager;
  Manager* manager = Tollix::SingletonPtr<Manager>::s_pRef;
  if (manager == Tollix::DestroyedSingleton<Manager>()) manager = nullptr;
  if (mu8_TextInputOn && manager) {
    if (Tollix::Keyboard* keyboard = manager->GetKeyboard()) {
      Tollix::WString typed;
      keyboard->GetText(typed, Tollix::KeyboardInterface::ALL_TEXT);
      if (!typed.IsEmpty()) AppendTypedText(typed.CStr(), typed.Size());
    }
  }
  UnlockDevices();
}

}  // namespace io
