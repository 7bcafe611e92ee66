// The time-filtered keyboard and mouse.
#include <algorithm>
#include <cstring>

#include "kernel/input/timefiltered.h"

namespace Tollix {

TimeFilteredKeyboard::TimeFilteredKeyboard(Keyboard* keyboard) : KeyboardHook(keyboard) {
  m_Snapshot.kind = STATE_KIND;
  std::memset(m_Snapshot.keys, 0, sizeof(m_Snapshot.keys));
  // -1 means "no press time". Zero cannot serve, because an update at time 0 stores 0 as a real
  // press time.
  std::fill_n(m_PressTimes, 256, -1);
}

TimeFilteredKeyboard::TimeFilteredKeyboard(KeyboardHook* hook) : KeyboardHook(hook) {
  m_Snapshot.kind = STATE_KIND;
  std::memset(m_Snapshot.keys, 0, sizeof(m_Snapshot.keys));
  std::fill_n(m_PressTimes, 256, -1);
}

bool TimeFilteredKeyboard::IsKindOf(const char* name) const {
  return IsTypeName(name, "TimeFilteredKeyboard") || KeyboardHook::IsKindOf(name);
}

void TimeFilteredKeyboard::ResetState() {
  KeyboardHook::ResetState();
  // Press times are not touched here. A key that the next Update finds up loses its time there.
  std::memset(m_Snapshot.keys, 0, sizeof(m_Snapshot.keys));
}

uint32_t TimeFilteredKeyboard::Poll(uint32_t milliseconds) {
  m_PreviousTime = m_CurrentTime;
  // Copied before the poll is passed on, so the snapshot is the state as it stood before this
  // poll. The press and release queries compare the current state with it.
  m_Snapshot = GetState();
  return KeyboardHook::Poll(milliseconds);
}

void TimeFilteredKeyboard::Update(uint32_t milliseconds) {
  const KeyState& state = GetState();
  KeyboardHook::Update(milliseconds);
  m_CurrentTime = static_cast<int32_t>(milliseconds);
  // A key's press time is set at the first update at which it was already
  // down at the previous poll.
  for (uint32_t i = 0; i < 256; ++i) {
    // Example: a key first seen down in the update at 100 gets no time, because the snapshot still
    // has it up. The next poll copies it as down, and the update at 116 stores 116. Until then
    // DoHeldDuration returns -1.
    if (state.keys[i] == 0)
      m_PressTimes[i] = -1;
    else if (m_Snapshot.keys[i] != 0 && m_PressTimes[i] == -1)
      m_PressTimes[i] = m_CurrentTime;
  }
}

bool TimeFilteredKeyboard::DoHeldFor(uint32_t key, uint32_t milliseconds) {
  const int32_t t = m_PressTimes[TranslateKey(key)];
  if (t == -1) return false;
  // True only in the step that crosses the limit. Pressed at 1000 with updates at 1490 and 1506, a
  // limit of 500 gives 490 < 500 <= 506; one step later 506 < 500 fails.
  const uint32_t before = static_cast<uint32_t>(m_PreviousTime) - static_cast<uint32_t>(t);
  const uint32_t now = static_cast<uint32_t>(m_CurrentTime) - static_cast<uint32_t>(t);
  return before < milliseconds && milliseconds <= now;
}

bool TimeFilteredKeyboard::DoJustPressed(uint32_t key) {
  return m_Snapshot.keys[TranslateKey(key)] == 0 && IsKeyDown(key);
}

bool TimeFilteredKeyboard::DoJustReleased(uint32_t key) {
  return m_Snapshot.keys[TranslateKey(key)] != 0 && !IsKeyDown(key);
}

int32_t TimeFilteredKeyboard::DoHeldDuration(uint32_t key) {
  const int32_t t = m_PressTimes[TranslateKey(key)];
  return t == -1 ? -1 : m_CurrentTime - t;
}

int32_t TimeFilteredKeyboard::Transition(uint32_t key) {
  if (JustPressed(key)) return 1;
  if (JustReleased(key)) return -1;
  return 0;
}

TimeFilteredMouse::TimeFilteredMouse(Mouse* mouse) : MouseHook(mouse) { std::fill_n(m_PressTimes, NbMouseButtons, -1); }

TimeFilteredMouse::TimeFilteredMouse(MouseHook* hook) : MouseHook(hook) {
  std::fill_n(m_PressTimes, NbMouseButtons, -1);
}

bool TimeFilteredMouse::IsKindOf(const char* name) const {
  return IsTypeName(name, "TimeFilteredMouse") || MouseHook::IsKindOf(name);
}

void TimeFilteredMouse::ResetState() {
  MouseHook::ResetState();
  // With the snapshot zeroed, a button that is down afterwards counts as just pressed until the
  // next poll copies it.
  std::memset(m_Snapshot, 0, sizeof(m_Snapshot));
}

uint32_t TimeFilteredMouse::Poll(uint32_t milliseconds) {
  m_PreviousTime = m_CurrentTime;
  std::memcpy(m_Snapshot, GetButtons(), sizeof(m_Snapshot));
  return MouseHook::Poll(milliseconds);
}

void TimeFilteredMouse::Update(uint32_t milliseconds) {
  MouseHook::Update(milliseconds);
  // Has to be set before the loop, which stores it as the press time of new presses.
  m_CurrentTime = static_cast<int32_t>(milliseconds);
  for (uint32_t b = 0; b < NbMouseButtons; ++b) {
    // Unlike the keyboard, the time is taken in the update that shows the press, not one update
    // later. A button that stays down keeps its first time.
    if (!IsButtonDown(b))
      m_PressTimes[b] = -1;
    else if (JustPressed(b))
      m_PressTimes[b] = m_CurrentTime;
  }
}

bool TimeFilteredMouse::DoHeldFor(uint32_t b, uint32_t milliseconds) {
  // The range test must come first, as it guards the array index. A limit of 0 is never met,
  // because the unsigned difference wraps to a huge value on the press update.
  if (b >= NbMouseButtons || m_PressTimes[b] == -1) return false;
  const uint32_t before = static_cast<uint32_t>(m_PreviousTime) - static_cast<uint32_t>(m_PressTimes[b]);
  const uint32_t now = static_cast<uint32_t>(m_CurrentTime) - static_cast<uint32_t>(m_PressTimes[b]);
  return before < milliseconds && milliseconds <= now;
}

bool TimeFilteredMouse::DoJustPressed(uint32_t b) { return b < NbMouseButtons && m_Snapshot[b] == 0 && IsButtonDown(b); }

bool TimeFilteredMouse::DoJustReleased(uint32_t b) {
  return b < NbMouseButtons && m_Snapshot[b] != 0 && !IsButtonDown(b);
}

int32_t TimeFilteredMouse::DoHeldDuration(uint32_t b) {
  if (b >= NbMouseButtons || m_PressTimes[b] == -1) return -1;
  return m_CurrentTime - m_PressTimes[b];
}

int32_t TimeFilteredMouse::Transition(uint32_t b) {
  if (JustPressed(b)) return 1;
  if (JustReleased(b)) return -1;
  return 0;
}

}  // namespace Tollix
