// The time-filtered and lockable pads.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/input/timefiltered.h"

namespace Tollix {

namespace {

constexpr uint32_t kButtons = GamePadState::NbButtons;

// The button queries test this before they index the press times or the snapshot.
bool ValidButton(uint32_t b) { return b < kButtons; }

GamePadVec2 Sub(const GamePadVec2& a, const GamePadVec2& b) { return {a.x - b.x, a.y - b.y}; }
GamePadVec3 Sub(const GamePadVec3& a, const GamePadVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
GamePadVec4 Sub(const GamePadVec4& a, const GamePadVec4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }

// A difference equal to the tolerance is no change, and a tolerance of 0 lets the smallest
// difference count. A NaN on either side compares false and so reads as unchanged.
bool Differs(float a, float b, float tolerance) { return std::fabs(a - b) > tolerance; }
bool Differs(const GamePadVec3& a, const GamePadVec3& b, float tolerance) {
  return Differs(a.x, b.x, tolerance) || Differs(a.y, b.y, tolerance) || Differs(a.z, b.z, tolerance);
}
bool Differs(const GamePadVec4& a, const GamePadVec4& b, float tolerance) {
  return Differs(a.x, b.x, tolerance) || Differs(a.y, b.y, tolerance) || Differs(a.z, b.z, tolerance) ||
         Differs(a.w, b.w, tolerance);
}

GamePadVec3 PadRow(const GamePadMatrix3& m, uint32_t r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

// Takes the six floats that start at row 1, leaving row 0 to PadRow. The last three of the nine
// outputs stay zero, so in the block comparisons below they give a delta of 0 and never count as
// changed.
GamePadFloat9 Block(const GamePadMatrix3& m) {
  GamePadFloat9 out{};
  std::memcpy(out.v, m.m[1], 6 * sizeof(float));
  return out;
}

}  // namespace

TimeFilteredGamePad::TimeFilteredGamePad(GamePad* pad) : GamePadHook(pad) { std::fill_n(m_PressTimes, kButtons, -1); }

TimeFilteredGamePad::TimeFilteredGamePad(GamePadHook* hook) : GamePadHook(hook) {
  // -1 means "no press time", which HeldFor and HeldDuration test for.
  std::fill_n(m_PressTimes, kButtons, -1);
}

bool TimeFilteredGamePad::IsKindOf(const char* name) const {
  return IsTypeName(name, "TimeFilteredGamePad") || GamePadHook::IsKindOf(name);
}

void TimeFilteredGamePad::ResetState() {
  GamePadHook::ResetState();
  // The press times survive a reset. They are next looked at in an update that reports a button
  // change.
  m_Snapshot = GamePadState();
}

uint32_t TimeFilteredGamePad::Poll(uint32_t milliseconds) {
  m_PreviousTime = m_CurrentTime;
  // Taken before the poll is passed on, so that the deltas and the press and release queries
  // measure from the state before this poll.
  m_Snapshot = GetState();
  return GamePadHook::Poll(milliseconds);
}

void TimeFilteredGamePad::Update(uint32_t milliseconds) {
  const GamePadState& state = GetState();
  GamePadHook::Update(milliseconds);
  // Set ahead of the early return below, so that held durations go on growing while no button
  // changes.
  m_CurrentTime = static_cast<int32_t>(milliseconds);
  const uint8_t threshold = GetPressThreshold();
  // Press times change only in updates that changed a button value.
  if (!state.HasButtonChange()) return;
  for (uint32_t b = 0; b < kButtons; ++b) {
    const uint8_t value = GetButtonValue(b);
    // With a poll before each update and a threshold of 30, the values 10, 40, 50 and 20 store the
    // time at 40, leave it alone at 50 and clear it at 20.
    if (value >= threshold && JustPressed(b))
      m_PressTimes[b] = m_CurrentTime;
    else if (value < threshold)
      m_PressTimes[b] = -1;
  }
}

// Takes the times as arguments so that the locked pad can run the same test on its frozen ones.
// Pressed at 1000, with updates at 1240 and 1256, a limit of 250 gives 240 < 250 <= 256 and holds
// for that step alone. This needs a Poll for each Update: Poll moves the previous time on, and
// without it the same crossing is reported again.
bool TimeFilteredGamePad::HeldFor(int32_t pressTime, int32_t previousTime, int32_t currentTime, uint32_t milliseconds) {
  if (pressTime == -1) return false;
  // Unsigned: on the press update previous - press wraps, so 0 never holds.
  const uint32_t before = static_cast<uint32_t>(previousTime) - static_cast<uint32_t>(pressTime);
  const uint32_t now = static_cast<uint32_t>(currentTime) - static_cast<uint32_t>(pressTime);
  return before < milliseconds && milliseconds <= now;
}

int32_t TimeFilteredGamePad::HeldDuration(int32_t pressTime, int32_t currentTime) {
  // 0 is a real answer, given in the update that stored the press time, so callers must test for
  // -1 and not for zero.
  return pressTime == -1 ? -1 : currentTime - pressTime;
}

bool TimeFilteredGamePad::DoHeldFor(uint32_t b, uint32_t milliseconds) {
  return ValidButton(b) && HeldFor(m_PressTimes[b], m_PreviousTime, m_CurrentTime, milliseconds);
}

bool TimeFilteredGamePad::DoJustPressed(uint32_t b) {
  // The old value is judged by the present threshold, not the one in force at the poll. If the
  // threshold goes from 30 to 60, a button that moves from 50 to 70 counts as just pressed, though
  // it was already down before.
  return ValidButton(b) && m_Snapshot.GetButtonValue(b) < GetPressThreshold() && IsButtonDown(b);
}

bool TimeFilteredGamePad::DoJustReleased(uint32_t b) {
  return ValidButton(b) && m_Snapshot.GetButtonValue(b) >= GetPressThreshold() && !IsButtonDown(b);
}

int32_t TimeFilteredGamePad::DoHeldDuration(uint32_t b) {
  return ValidButton(b) ? HeldDuration(m_PressTimes[b], m_CurrentTime) : -1;
}

uint16_t TimeFilteredGamePad::ButtonValueDelta(uint32_t b) {
  if (!ValidButton(b)) return 0;
  // A falling value wraps: from 200 to 50 the result is 65386, which is -150 when read as a signed
  // 16-bit number.
  return static_cast<uint16_t>(GetButtonValue(b) - m_Snapshot.GetButtonValue(b));
}

GamePadVec2 TimeFilteredGamePad::StickDelta(uint32_t s) {
  // An index out of range gives the same zero as a stick at rest, so the result does not tell the
  // two apart.
  return s < GamePadState::NbSticks ? Sub(GetStick(s), m_Snapshot.sticks[s]) : GamePadVec2{0, 0};
}

GamePadVec3 TimeFilteredGamePad::AccelerometerDelta(uint32_t a) {
  return a < GamePadState::NbAccelerometers ? Sub(GetAccelerometer(a), m_Snapshot.accelerometers[a])
                                            : GamePadVec3{0, 0, 0};
}

GamePadVec2 TimeFilteredGamePad::AuxPairBDelta() { return Sub(GetAuxPairB(), m_Snapshot.auxPairB); }
GamePadVec4 TimeFilteredGamePad::AuxVectorEDelta() { return Sub(GetAuxVectorE(), m_Snapshot.auxVectorE); }
GamePadVec2 TimeFilteredGamePad::AuxPairADelta() { return Sub(GetAuxPairA(), m_Snapshot.auxPairA); }
float TimeFilteredGamePad::AuxValueBDelta() { return GetAuxValueB() - m_Snapshot.auxValueB; }
GamePadVec4 TimeFilteredGamePad::AuxVectorADelta() { return Sub(GetAuxVectorA(), m_Snapshot.auxVectorA); }
GamePadVec3 TimeFilteredGamePad::RawAngularSpeedDelta() {
  // The form without an index measures against entry 0 of the snapshot.
  return Sub(GetRawAngularSpeed(), m_Snapshot.angularSpeeds[0]);
}
GamePadVec3 TimeFilteredGamePad::RawAngularSpeedDelta(uint32_t i) {
  // The snapshot is indexed with i only after the bound check; other indices give a zero delta.
  return i < 2 ? Sub(GetRawAngularSpeed(i), m_Snapshot.angularSpeeds[i]) : GamePadVec3{0, 0, 0};
}
GamePadVec3 TimeFilteredGamePad::OrientationRowDelta() {
  return Sub(PadRow(GetAuxMatrix(), 0), PadRow(m_Snapshot.auxMatrix, 0));
}
GamePadFloat9 TimeFilteredGamePad::OrientationBlockDelta() {
  const GamePadFloat9 now = Block(GetAuxMatrix());
  const GamePadFloat9 before = Block(m_Snapshot.auxMatrix);
  GamePadFloat9 out{};
  for (int i = 0; i < 9; ++i) out.v[i] = now.v[i] - before.v[i];
  return out;
}
GamePadVec3 TimeFilteredGamePad::AuxVectorCDelta(uint32_t i) {
  return i < 2 ? Sub(GetAuxVectorC(i), m_Snapshot.auxVectorsC[i]) : GamePadVec3{0, 0, 0};
}
GamePadVec3 TimeFilteredGamePad::AuxVectorDDelta(uint32_t i) {
  return i < 2 ? Sub(GetAuxVectorD(i), m_Snapshot.auxVectorsD[i]) : GamePadVec3{0, 0, 0};
}

bool TimeFilteredGamePad::AuxValueAChanged() { return Differs(GetAuxValueA(), m_Snapshot.auxValueA, 2e-6f); }
bool TimeFilteredGamePad::RawAngularSpeedChanged() {
  return Differs(GetRawAngularSpeed(), m_Snapshot.angularSpeeds[0], 2e-6f);
}
bool TimeFilteredGamePad::RawAngularSpeedChanged(uint32_t i) {
  return i < 2 && Differs(GetRawAngularSpeed(i), m_Snapshot.angularSpeeds[i], 2e-6f);
}
bool TimeFilteredGamePad::OrientationRowChanged() {
  return Differs(PadRow(GetAuxMatrix(), 0), PadRow(m_Snapshot.auxMatrix, 0), 2e-6f);
}
bool TimeFilteredGamePad::OrientationBlockChanged() {
  const GamePadFloat9 now = Block(GetAuxMatrix());
  const GamePadFloat9 before = Block(m_Snapshot.auxMatrix);
  // The tolerance is twice that of row 0: a shift of 3e-6 counts as a change there but not here.
  for (int i = 0; i < 9; ++i)
    if (Differs(now.v[i], before.v[i], 4e-6f)) return true;
  return false;
}
bool TimeFilteredGamePad::ButtonValueChanged(uint32_t b) {
  // Any change of value counts, including one that does not cross the press threshold.
  return ValidButton(b) && GetButtonValue(b) != m_Snapshot.GetButtonValue(b);
}
bool TimeFilteredGamePad::StickChanged(uint32_t s) {
  if (s >= GamePadState::NbSticks) return false;
  const GamePadVec2 now = GetStick(s);
  // An exact comparison without tolerance. Unlike in Differs, a NaN counts as a change here.
  return now.x != m_Snapshot.sticks[s].x || now.y != m_Snapshot.sticks[s].y;
}
bool TimeFilteredGamePad::AccelerometerChanged(uint32_t a) {
  if (a >= GamePadState::NbAccelerometers) return false;
  // With a tolerance of 0 any difference between the numbers counts.
  return Differs(GetAccelerometer(a), m_Snapshot.accelerometers[a], 0.0f);
}
bool TimeFilteredGamePad::AuxPairAChanged() {
  const GamePadVec2 now = GetAuxPairA();
  return now.x != m_Snapshot.auxPairA.x || now.y != m_Snapshot.auxPairA.y;
}
// AuxValueBDelta applies no tolerance, so it can return a tiny non-zero value while this says
// unchanged.
bool TimeFilteredGamePad::AuxValueBChanged() { return Differs(GetAuxValueB(), m_Snapshot.auxValueB, 2e-6f); }
bool TimeFilteredGamePad::AuxVectorAChanged() { return Differs(GetAuxVectorA(), m_Snapshot.auxVectorA, 1e-6f); }
bool TimeFilteredGamePad::AuxFlagAChanged() { return m_Snapshot.HasChanged(GamePadState::CHANGE_AUX_FLAG_A); }
bool TimeFilteredGamePad::AuxFlagBChanged() { return m_Snapshot.HasChanged(GamePadState::CHANGE_AUX_FLAG_B); }

LockableGamePad::LockableGamePad(GamePad* pad) : TimeFilteredGamePad(pad) {
  std::fill_n(m_LockPressTimes, kButtons, -1);
}

LockableGamePad::LockableGamePad(GamePadHook* hook) : TimeFilteredGamePad(hook) {
  std::fill_n(m_LockPressTimes, kButtons, -1);
}

bool LockableGamePad::IsKindOf(const char* name) const {
  return IsTypeName(name, "LockableGamePad") || TimeFilteredGamePad::IsKindOf(name);
}

const GamePadState& LockableGamePad::GetState() const {
  // While locked, readers get the copy taken by SetLocked and not the live state.
  return m_Locked ? m_Frozen : TimeFilteredGamePad::GetState();
}

// While locked each button reads as up, whatever the frozen state holds. DoJustPressed is
// therefore false for as long as the lock lasts, and DoJustReleased depends on the lock snapshot
// and the threshold alone.
bool LockableGamePad::IsButtonDown(uint32_t b) const { return !m_Locked && TimeFilteredGamePad::IsButtonDown(b); }

void LockableGamePad::SetLocked(bool locked) {
  // Only the step from unlocked to locked copies. A repeated lock must not replace the frozen data
  // with newer data.
  if (locked && !m_Locked) {
    m_Frozen = TimeFilteredGamePad::GetState();
    m_LockSnapshot = m_Snapshot;
    // Press times and both clock values are frozen together, because HeldFor and HeldDuration work
    // on their differences. A button pressed at 1000 and locked at 1600 reports 600 until the
    // unlock.
    std::copy_n(m_PressTimes, kButtons, m_LockPressTimes);
    m_LockPreviousTime = m_PreviousTime;
    m_LockCurrentTime = m_CurrentTime;
  }
  // Unlocking copies nothing back; the queries simply turn to the live fields again.
  m_Locked = locked ? 1 : 0;
}

bool LockableGamePad::DoHeldFor(uint32_t b, uint32_t milliseconds) {
  if (!m_Locked) return TimeFilteredGamePad::DoHeldFor(b, milliseconds);
  return ValidButton(b) && HeldFor(m_LockPressTimes[b], m_LockPreviousTime, m_LockCurrentTime, milliseconds);
}

bool LockableGamePad::DoJustPressed(uint32_t b) {
  if (!m_Locked) return TimeFilteredGamePad::DoJustPressed(b);
  return ValidButton(b) && m_LockSnapshot.GetButtonValue(b) < GetPressThreshold() && IsButtonDown(b);
}

bool LockableGamePad::DoJustReleased(uint32_t b) {
  if (!m_Locked) return TimeFilteredGamePad::DoJustReleased(b);
  return ValidButton(b) && m_LockSnapshot.GetButtonValue(b) >= GetPressThreshold() && !IsButtonDown(b);
}

int32_t LockableGamePad::DoHeldDuration(uint32_t b) {
  if (!m_Locked) return TimeFilteredGamePad::DoHeldDuration(b);
  return ValidButton(b) ? HeldDuration(m_LockPressTimes[b], m_LockCurrentTime) : -1;
}

}  // namespace Tollix
