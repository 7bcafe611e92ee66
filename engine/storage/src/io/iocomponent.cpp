/*
 * Gives the game one locked interface to pads, a secondary device, the mouse and typed text. Calls
 * with a device index go through DeviceOf to the pad device or the secondary one under
 * m_DeviceMutex. Typed text has its own buffer and mutex: Update fetches it from the core
 * library's keyboard, and ReadText takes it out. Update takes the text mutex while holding the
 * device mutex, so new code must not lock them the other way round.
 */
#include "storage/io/iocomponent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/input/engineinput.h"
#include "kernel/platform/mousestate.h"
#include "kernel/thread/mutexhold.h"
#include "tollix/core/singleton.h"
#include "tollix/input/interactivedevicemanager.h"
#include "tollix/input/keyboard.h"
#include "win32/sync.h"

namespace io {

com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("io::Implementation");

// Rescales what lies beyond the dead zone so that output starts at 0 on its edge and reaches 1 at
// full tilt. With a dead zone of 0.2, (0.6, 0) is scaled by 0.4 / (0.8 * 0.6) and gives (0.5, 0).
// Longer vectors are cut to length 1. The dead zone must be below 1, as 1 - deadZone is a divisor.
Vector2 ApplyRadialDeadZone(Vector2 v, float deadZone) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y);
  // A zero vector with a zero dead zone would divide 0 by 0.
  if (deadZone > length || length == 0.0f) return {0.0f, 0.0f};
  if (length > 1.0f) return {v.x / length, v.y / length};
  const float scale = (length - deadZone) / ((1.0f - deadZone) * length);
  return {v.x * scale, v.y * scale};
}

namespace {

// A negative index turns into a very large pad number: -1 becomes 0xFFFFFFFF.
uint32_t Pad(int32_t index) { return static_cast<uint32_t>(index); }

// Only the two sticks are read: any other value passes as -1.
uint32_t Stick(int32_t stick) { return stick == 0 || stick == 1 ? static_cast<uint32_t>(stick) : 0xFFFFFFFFu; }

}  // namespace

// A pad counts as present when its stick 0 is valid.
bool PadDevice::IsPresent(int32_t index) { return INP_IsPadStickValid(Pad(index), 0); }
bool PadDevice::IsStickEnabled(int32_t index, int32_t stick) { return INP_IsPadStickEnabled(Pad(index), Stick(stick)); }
Vector2 PadDevice::GetStick(int32_t index, int32_t stick) {
  // An unknown stick reads as centred, without asking the engine.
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

// Both mutexes are unnamed, so private to the process, and start out unowned.
Implementation::Implementation()
    : m_DeviceMutex(win32::CreateMutexA(nullptr, win32::FALSE, nullptr)),
      m_TextMutex(win32::CreateMutexA(nullptr, win32::FALSE, nullptr)) {}

Implementation::~Implementation() {
  if (m_DeviceMutex) win32::CloseHandle(m_DeviceMutex);
  if (m_TextMutex) win32::CloseHandle(m_TextMutex);
}

com::ClassDescriptor* Implementation::GetClassDescriptor() const { return &g_ImplementationDescriptor; }

// Every index outside the pad slots, negative ones included, goes to the secondary device.
InputDevice* Implementation::DeviceOf(int32_t index) {
  return index >= 0 && index < kPadSlotCount ? static_cast<InputDevice*>(&m_Pad) : &m_Secondary;
}

// 2 is given for a present pad only; the secondary device yields 3 even when present.
int32_t Implementation::GetDeviceStatus(int32_t index) {
  return index >= 0 && index < kPadSlotCount && IsDevicePresent(index) ? 2 : 3;
}

int32_t Implementation::GetFirstPad() { return IsDevicePresent(0) ? 0 : -1; }

bool Implementation::IsDevicePresent(int32_t index) {
  // -1 is what GetFirstPad returns for no pad; without this test it would reach the secondary
  // device.
  if (index == -1) return false;
  MutexHold hold(m_DeviceMutex);
  return DeviceOf(index)->IsPresent(index);
}

void Implementation::GetStick(Vector2* out, int32_t index, int32_t stick) {
  MutexHold hold(m_DeviceMutex);
  // Devices deliver raw values; the dead zone is applied here, alike for all of them.
  const Vector2 v = DeviceOf(index)->GetStick(index, stick);
  *out = ApplyRadialDeadZone(v, mf_DeadZone);
}

bool Implementation::IsStickEnabled(int32_t index, int32_t stick) {
  MutexHold hold(m_DeviceMutex);
  return DeviceOf(index)->IsStickEnabled(index, stick);
}

void Implementation::SetDeviceEnabled(int32_t index, bool enabled) {
  MutexHold hold(m_DeviceMutex);
  DeviceOf(index)->SetEnabled(index, enabled);
}

void Implementation::SetAllPadsEnabled(bool enabled) {
  MutexHold hold(m_DeviceMutex);
  m_Pad.SetAllEnabled(enabled);
}

bool Implementation::IsDeviceEnabled(int32_t index) {
  MutexHold hold(m_DeviceMutex);
  return DeviceOf(index)->IsEnabled(index);
}

uint32_t Implementation::ReadTouchContacts(int32_t set, TouchContact* out, uint32_t maximum) {
  MutexHold hold(m_DeviceMutex);
  return DeviceOf(set)->ReadTouchContacts(set, out, maximum);
}

bool Implementation::IsButtonDown(int32_t index, uint32_t button) {
  MutexHold hold(m_DeviceMutex);
  return DeviceOf(index)->IsButtonDown(index, button);
}

bool Implementation::IsButtonJustPressed(int32_t index, uint32_t button) {
  MutexHold hold(m_DeviceMutex);
  return DeviceOf(index)->IsButtonJustPressed(index, button);
}

bool Implementation::IsButtonJustReleased(int32_t index, uint32_t button) {
  MutexHold hold(m_DeviceMutex);
  return DeviceOf(index)->IsButtonJustReleased(index, button);
}

bool Implementation::IsMouseButtonDown(uint32_t button) {
  MutexHold hold(m_DeviceMutex);
  return INP_IsMouseButtonDown(button);
}

bool Implementation::IsMouseButtonJustPressed(uint32_t button) {
  MutexHold hold(m_DeviceMutex);
  return INP_IsMouseButtonJustPressed(button);
}

bool Implementation::IsMouseButtonJustReleased(uint32_t button) {
  MutexHold hold(m_DeviceMutex);
  return INP_IsMouseButtonJustReleased(button);
}

void Implementation::GetMousePosition(Vector2* out) {
  const mth::Vector3 position = INP_GetMousePosInWindow();
  *out = {position.x, position.y};
}

void Implementation::SetVibration(int32_t index, uint32_t motor, float strength, float duration) {
  MutexHold hold(m_DeviceMutex);
  DeviceOf(index)->SetVibration(index, motor, strength, duration);
}

void Implementation::StartTextInput() {
  MutexHold hold(m_TextMutex);
  mu8_TextInputOn = 1;
  // Text left unread from an earlier session is dropped.
  mu32_TextCount = 0;
}

void Implementation::StopTextInput() {
  MutexHold hold(m_TextMutex);
  // The buffer is kept, so ReadText can still fetch what was typed before the stop.
  mu8_TextInputOn = 0;
}

bool Implementation::IsTextInputOn() {
  MutexHold hold(m_TextMutex);
  return mu8_TextInputOn != 0;
}

// Takes out up to maximum UTF-16 units, adds no terminator, and returns the number copied. With 5
// units buffered and a maximum of 3, it copies 3 and moves the other 2 to the front.
uint32_t Implementation::ReadText(char16_t* out, uint32_t maximum) {
  if (!out) return 0;
  MutexHold hold(m_TextMutex);
  const uint32_t n = std::min(maximum, mu32_TextCount);
  std::memcpy(out, m_Text, n * sizeof(char16_t));
  // The ranges can overlap, so this has to be memmove.
  std::memmove(m_Text, m_Text + n, (mu32_TextCount - n) * sizeof(char16_t));
  mu32_TextCount -= n;
  return n;
}

uint32_t Implementation::ClassifyCharacter(uint16_t code) {
  switch (code) {
    case 8: return 0;
    case 9: return 1;
    case 13: return 2;
    case 27: return 3;
    // The four codes above have classes of their own; other codes below 32 give 15 and the rest
    // 14, so 65 gives 14.
    default: return code < 32 ? 15 : 14;
  }
}

void Implementation::AppendTypedText(const char16_t* text, uint32_t count) {
  if (!text || count == 0) return;
  MutexHold hold(m_TextMutex);
  if (!mu8_TextInputOn) return;
  // What does not fit is dropped. The count never exceeds kTextCapacity, so the subtraction cannot
  // wrap.
  const uint32_t fits = std::min(count, kTextCapacity - mu32_TextCount);
  std::memcpy(m_Text + mu32_TextCount, text, fits * sizeof(char16_t));
  mu32_TextCount += fits;
}

uint32_t Implementation::GetTextCount() {
  MutexHold hold(m_TextMutex);
  return mu32_TextCount;
}

void Implementation::Update() {
  MutexHold hold(m_DeviceMutex);
  m_Pad.Update();
  // The core library's device manager, when it lives (not before its
  // start-up or after its shutdown).
  using Manager = Tollix::InteractiveDeviceManager;
  Manager* manager = Tollix::SingletonPtr<Manager>::s_pRef;
  // After shutdown the pointer holds a marker rather than null, and the marker must not be
  // dereferenced.
  if (manager == Tollix::DestroyedSingleton<Manager>()) manager = nullptr;
  // The keyboard's text is fetched only while text input is on.
  if (manager && IsTextInputOn()) {
    if (Tollix::Keyboard* keyboard = manager->GetKeyboard()) {
      Tollix::WString typed;
      keyboard->GetText(typed, Tollix::KeyboardInterface::ALL_TEXT);
      if (!typed.IsEmpty()) AppendTypedText(typed.CStr(), typed.Size());
    }
  }
}

}  // namespace io
