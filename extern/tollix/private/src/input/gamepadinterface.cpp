// The pad state, capabilities and the pad classes shared by every pad.
#include <cmath>
#include <cstring>

#include "tollix/core/assert.h"
#include "tollix/input/gamepad.h"

namespace Tollix {

namespace {

// Largest difference that still counts as no change for sticks filtered axis by axis and for
// auxValueB. The other comparisons here are exact.
constexpr float kTolerance = 2e-6f;
// Turns metres per second squared into thousandths of standard gravity: 9.80665 becomes 1000.
constexpr float kMilliG = 101.97162f;  // 1000 / 9.80665

float Clamp1(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

bool Same(const GamePadVec2& a, const GamePadVec2& b) { return a.x == b.x && a.y == b.y; }
bool Same(const GamePadVec3& a, const GamePadVec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool Same(const GamePadVec4& a, const GamePadVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
bool Same(const GamePadMatrix3& a, const GamePadMatrix3& b) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (a.m[r][c] != b.m[r][c]) return false;
  return true;
}

// Writes a field and raises its change bit only if the value differs, so repeated identical
// samples cause no notification. The comparison is chosen by type, so a field of a new type needs
// its own Same overload. A NaN component never equals itself and therefore counts as a change on
// each call.
template <class T>
void Store(T& field, const T& value, uint32_t& flags, uint32_t changeBit) {
  if (Same(field, value)) return;
  field = value;
  flags |= changeBit;
}

GamePadVec3 Scaled(const GamePadVec3& v, float f) { return GamePadVec3{v.x * f, v.y * f, v.z * f}; }

bool CheckButton(uint32_t b) {
  // The cast to int turns codes of 0x80000000 and above negative, so the lower bound refuses them.
  // The assertion's result is returned, which lets callers back out on a bad code.
  return TOLLIX_ASSERT_TEXT(static_cast<int>(b) >= 0 && static_cast<int>(b) < static_cast<int>(GamePadState::NbButtons),
                            "(int) b >= 0 && (int)b < NbButtons", "Invalid Button Code");
}

bool CheckStick(uint32_t s) {
  return TOLLIX_ASSERT_TEXT(s < GamePadState::NbSticks, "(U32)s < NbSticks", "Invalid Stick Code");
}

}  // namespace

// --- capabilities --------------------------------------------------------------

void GamePadCapabilities::SetButtons(bool present, bool analog) {
  // One byte per button: bit 0 is present, bit 1 is analog. Present and analog together give 3,
  // and the same byte is copied to all buttons.
  std::memset(buttons, (present ? 1 : 0) | (analog ? 2 : 0), sizeof(buttons));
}

void GamePadCapabilities::SetButtonPresent(uint32_t b, bool present) {
  if (!TOLLIX_ASSERT_TEXT(b < GamePadState::NbButtons, "(U32)b < (U32)NbButtons", "")) return;
  // Only bit 0 changes, so the analog bit survives: clearing present on 3 leaves 2.
  buttons[b] = static_cast<uint8_t>(present ? (buttons[b] | 1) : (buttons[b] & ~1));
}

void GamePadCapabilities::SetButtonAnalog(uint32_t b, bool analog) {
  if (!TOLLIX_ASSERT_TEXT(b < GamePadState::NbButtons, "(U32)b < (U32)NbButtons", "")) return;
  // Only bit 1 changes. Setting it on an absent button gives 2, which still does not count as
  // present.
  buttons[b] = static_cast<uint8_t>(analog ? (buttons[b] | 2) : (buttons[b] & ~2));
}

void GamePadCapabilities::SetSticks(bool present) { std::memset(sticks, present ? 1 : 0, sizeof(sticks)); }

void GamePadCapabilities::SetStick(uint32_t s, bool present) {
  if (!TOLLIX_ASSERT_TEXT(s < GamePadState::NbSticks, "(U32)s < (U32)NbSticks", "")) return;
  sticks[s] = present ? 1 : 0;
}

void GamePadCapabilities::SetAccelerometers(bool present) {
  std::memset(accelerometers, present ? 1 : 0, sizeof(accelerometers));
}

void GamePadCapabilities::SetAccelerometer(uint32_t a, bool present) {
  if (!TOLLIX_ASSERT_TEXT(a < GamePadState::NbAccelerometers, "(U32)a < (U32)NbAccelerometers", "")) return;
  accelerometers[a] = present ? 1 : 0;
}

void GamePadCapabilities::SetFeature(uint32_t index, uint8_t value) {
  if (!TOLLIX_ASSERT(index >= FEATURE_FIRST && index <= FEATURE_LAST)) return;
  // Feature numbers start at FEATURE_FIRST, not 0, and are shifted to array positions here and in
  // GetFeature.
  features[index - FEATURE_FIRST] = value;
}

uint8_t GamePadCapabilities::GetFeature(uint32_t index) const {
  if (!TOLLIX_ASSERT(index >= FEATURE_FIRST && index <= FEATURE_LAST)) return 0;
  return features[index - FEATURE_FIRST];
}

GamePadCapabilities GamePadCapabilities::Empty() {
  GamePadCapabilities caps;
  // Clears the whole object including any padding, which operator== compares as well.
  std::memset(&caps, 0, sizeof(caps));
  return caps;
}

GamePadCapabilities GamePadCapabilities::Full() {
  // Starting from Empty makes whatever is not set below read as 0. Feature 33 is skipped by the
  // loop and stays 0.
  GamePadCapabilities caps = Empty();
  caps.SetButtons(true, true);
  caps.SetSticks(true);
  caps.SetAccelerometers(true);
  caps.SetFeature(32, 1);
  for (uint32_t i = 34; i <= FEATURE_LAST; ++i) caps.SetFeature(i, 1);
  return caps;
}

bool GamePadCapabilities::operator==(const GamePadCapabilities& other) const {
  // A bytewise comparison is meaningful only for objects whose bytes are all initialised, as those
  // from Empty and Full are.
  return std::memcmp(this, &other, sizeof(*this)) == 0;
}

// --- state ---------------------------------------------------------------------

void GamePadState::SetButton(uint32_t b, uint8_t value) {
  // An unchanged value returns before the flags and the alias slot are touched, so the alias value
  // follows the button only when the button changes.
  if (!CheckButton(b) || buttons[b] == value) return;
  buttons[b] = value;
  flags |= CHANGE_BUTTON;
  // A non-zero value ends the released state, so the next ResetButtons does its work again.
  if (value != 0) flags &= ~RELEASED;
  // The value is mirrored under the alias index in a separate array, which leaves that index's own
  // button value intact. With button 2 aliased to 13, SetButton(2, 200) writes buttons[2] and
  // aliasValues[13].
  if (GamePadAlias::HasAlias(b)) aliasValues[GamePadAlias::GetAlias(b)] = value;
}

uint8_t GamePadState::GetButtonValue(uint32_t b) const {
  if (!CheckButton(b)) return 0;
  // An alias index can be driven from two sides: the mirrored value wins while it is non-zero,
  // otherwise the index's own value is returned. With 2 aliased to 13, index 13 reads 200 while
  // button 2 holds 200, and falls back to buttons[13] once button 2 is at 0.
  if (GamePadAlias::IsAlias(b) && aliasValues[b] != 0) return aliasValues[b];
  return buttons[b];
}

void GamePadState::ResetButtons() {
  // RELEASED records that the buttons are already cleared, so repeated resets raise CHANGE_BUTTON
  // only once.
  if (flags & RELEASED) return;
  std::memset(buttons, 0, sizeof(buttons));
  std::memset(aliasValues, 0, sizeof(aliasValues));
  flags |= RELEASED | CHANGE_BUTTON;
}

void GamePadState::Reset() {
  // Of the steps here only this one can raise a change bit; the others assign the fields directly.
  // Dead zones and saturations are settings, not input, and are kept.
  ResetButtons();
  for (uint32_t s = 0; s < NbSticks; ++s) sticks[s] = rawSticks[s] = GamePadVec2{};
  for (GamePadVec3& a : accelerometers) a = GamePadVec3{};
  auxPairA = auxPairB = GamePadVec2{};
  auxVectorA = auxVectorE = GamePadVec4{};
  auxValueA = auxValueB = 0;
  for (int i = 0; i < 2; ++i) auxVectorsC[i] = auxVectorsD[i] = angularSpeeds[i] = GamePadVec3{};
  auxVectorF = GamePadVec3{};
  auxMatrix = GamePadMatrix3{};
  auxFlagA = auxFlagB = 0;
}

void GamePadState::SetStickAxis(uint32_t s, uint32_t axis, float raw) {
  if (!CheckStick(s) || !TOLLIX_ASSERT(axis < 2)) return;
  (axis == 0 ? rawSticks[s].x : rawSticks[s].y) = raw;

  // The raw value is stored first because the radial filter needs both axes, while each call
  // delivers just one. A radial dead zone above 0 replaces the per-axis dead zone and saturation
  // altogether.
  const float d = radialDeadZones[s];
  if (d > 0) {
    const float x = rawSticks[s].x;
    const float y = rawSticks[s].y;
    const float length = std::sqrt(x * x + y * y);
    // Inside the circle both axes go to zero, and the change is flagged only if the stick was not
    // already centred.
    if (length <= d) {
      if (sticks[s].x != 0 || sticks[s].y != 0) flags |= CHANGE_STICK;
      sticks[s] = GamePadVec2{};
    } else {
      // Rescales the length so that output starts at 0 on the edge of the dead zone and reaches 1
      // at length 1, keeping the direction. With d = 0.2 and raw (0.6, 0) the scale is 0.4 / (0.8
      // * 0.6) = 0.833, which gives 0.5. Length exceeds d here, so it is never 0, and
      // SetRadialDeadZone keeps d below 1.
      const float scale = (length - d) / ((1 - d) * length);
      // A square-gated stick can report (1, 1), whose length of 1.41 scales to more than 1 per
      // axis, hence the clamp.
      sticks[s] = GamePadVec2{Clamp1(x * scale), Clamp1(y * scale)};
      flags |= CHANGE_STICK;
    }
    return;
  }

  const float deadZone = axis == 0 ? axisDeadZones[s].x : axisDeadZones[s].y;
  const float saturation = axis == 0 ? axisSaturations[s].x : axisSaturations[s].y;
  const float magnitude = std::fabs(raw);
  float value = raw;  // inside the live range the value passes unscaled
  // With a dead zone of 0.25 and a saturation of 0.95, a raw 0.2 gives 0, 0.5 stays 0.5 and -0.97
  // becomes -1.
  if (magnitude < deadZone)
    value = 0;
  else if (magnitude > saturation)
    value = raw > 0 ? 1.0f : (raw < 0 ? -1.0f : 0.0f);
  float& processed = axis == 0 ? sticks[s].x : sticks[s].y;
  // The comparison is with the stored value, which stays put when a difference is dropped. Slow
  // drift therefore adds up and is reported once it passes the tolerance.
  if (std::fabs(value - processed) <= kTolerance) return;
  processed = value;
  flags |= CHANGE_STICK;
}

void GamePadState::SetAccelerometer(uint32_t a, const GamePadVec3& v) {
  if (TOLLIX_ASSERT(a < NbAccelerometers)) Store(accelerometers[a], v, flags, CHANGE_ACCELEROMETER);
}
void GamePadState::SetAuxPairA(const GamePadVec2& v) { Store(auxPairA, v, flags, CHANGE_AUX_PAIR_A); }
void GamePadState::SetAuxVectorA(const GamePadVec4& v) { Store(auxVectorA, v, flags, CHANGE_AUX_VECTOR_A); }
void GamePadState::SetAuxValueA(float v) {
  if (auxValueA == v) return;
  auxValueA = v;
  flags |= CHANGE_AUX_VALUE_A;
}
void GamePadState::SetAuxValueB(float v) {
  // Uses the same tolerance as operator==, so a value dropped here also compares as equal there.
  if (std::fabs(auxValueB - v) <= kTolerance) return;
  auxValueB = v;
  flags |= CHANGE_ACCELEROMETER;
}
void GamePadState::SetAuxPairB(const GamePadVec2& v) { Store(auxPairB, v, flags, CHANGE_AUX_PAIR_B); }
void GamePadState::SetAuxVectorC(uint32_t i, const GamePadVec3& v) {
  if (TOLLIX_ASSERT(i < 2)) Store(auxVectorsC[i], v, flags, CHANGE_AUX_VECTORS_C);
}
void GamePadState::SetAuxVectorD(uint32_t i, const GamePadVec3& v) {
  if (TOLLIX_ASSERT(i < 2)) Store(auxVectorsD[i], v, flags, CHANGE_AUX_VECTORS_D);
}
void GamePadState::SetAuxVectorE(const GamePadVec4& v) { Store(auxVectorE, v, flags, CHANGE_AUX_VECTOR_E); }
void GamePadState::SetAuxFlagA(uint8_t v) {
  if (auxFlagA == v) return;
  auxFlagA = v;
  flags |= CHANGE_AUX_FLAG_A;
}
void GamePadState::SetAuxFlagB(uint8_t v) {
  if (auxFlagB == v) return;
  auxFlagB = v;
  flags |= CHANGE_AUX_FLAG_B;
}
void GamePadState::SetAngularSpeed(uint32_t i, const GamePadVec3& v) {
  if (!TOLLIX_ASSERT(i < 2)) return;
  // Stored without a comparison: each valid call counts as a change, even with the same speed.
  angularSpeeds[i] = v;
  flags |= CHANGE_ANGULAR_SPEED;
}
void GamePadState::SetAuxVectorF(const GamePadVec3& v) {
  auxVectorF = v;
  // Shares its change bit with SetAuxMatrix, so the bit alone does not tell which of the two was
  // written.
  flags |= CHANGE_MOTION;
}
void GamePadState::SetAuxMatrix(const GamePadMatrix3& m) {
  auxMatrix = m;
  flags |= CHANGE_MOTION;
}

bool GamePadState::operator==(const GamePadState& o) const {
  // An alias index compares its alias values, any other its own values.
  for (uint32_t b = 0; b < NbButtons; ++b) {
    // The index is classified by the current process-wide pairs, so the result can change when an
    // alias is set or cleared.
    const bool same = GamePadAlias::IsAlias(b) ? aliasValues[b] == o.aliasValues[b] : buttons[b] == o.buttons[b];
    if (!same) return false;
  }
  // Filtered sticks are compared; raw sticks, dead zones, saturations and change flags take no
  // part.
  for (uint32_t s = 0; s < NbSticks; ++s)
    if (!Same(sticks[s], o.sticks[s])) return false;
  for (uint32_t a = 0; a < NbAccelerometers; ++a)
    if (!Same(accelerometers[a], o.accelerometers[a])) return false;
  for (int i = 0; i < 2; ++i)
    if (!Same(angularSpeeds[i], o.angularSpeeds[i]) || !Same(auxVectorsC[i], o.auxVectorsC[i]) ||
        !Same(auxVectorsD[i], o.auxVectorsD[i]))
      return false;
  return Same(auxPairA, o.auxPairA) && std::fabs(auxValueB - o.auxValueB) <= kTolerance && Same(auxPairB, o.auxPairB) &&
         Same(auxVectorF, o.auxVectorF) && Same(auxMatrix, o.auxMatrix);
}

// --- GamePad -------------------------------------------------------------------

GamePad::GamePad() = default;

bool GamePad::IsKindOf(const char* name) const {
  return IsTypeName(name, "GamePad") || InteractiveDevice::IsKindOf(name);
}

void GamePad::Update(uint32_t milliseconds) {
  // The order matters: old change bits go first, UpdateHardware then fills in the new state, and
  // listeners are called at most once for the whole update. Bits set between two updates are
  // dropped here without a notification.
  m_State.ClearChanges();
  UpdateHardware(milliseconds);
  if (m_State.HasAnyChange()) m_Listeners.Notify(this, m_ID);
}

// Reports the present connection only, never a transition; a pad that wants connect events from
// the device manager has to return the BECAME bits itself.
uint32_t GamePad::Poll(uint32_t) { return IsConnected() ? POLL_CONNECTED : POLL_NOT_CONNECTED; }

void GamePad::SetDeviceIdentifier(const uint8_t identifier[16]) {
  // The parameter is really a pointer, so the size must come from the member. A null identifier
  // keeps the old one.
  if (identifier) std::memcpy(m_DeviceIdentifier, identifier, sizeof(m_DeviceIdentifier));
}

bool GamePad::IsButtonDown(uint32_t b) const {
  if (!CheckButton(b)) return false;
  // The threshold itself counts as pressed: with a threshold of 30, 30 is down and 29 is not.
  // Aliases are honoured because the value comes through GetButtonValue.
  return GetButtonValue(b) >= m_PressThreshold;
}

uint8_t GamePad::GetButtonValue(uint32_t b) const { return m_State.GetButtonValue(b); }

// Returns the filtered position, or a centred stick for an invalid index.
GamePadVec2 GamePad::GetStick(uint32_t s) const { return CheckStick(s) ? m_State.sticks[s] : GamePadVec2{}; }

GamePadVec3 GamePad::GetAcceleration(uint32_t a, uint32_t units) const {
  if (!TOLLIX_ASSERT_TEXT(a < NbAccelerometers, "(U32)a < NbAccelerometers", "Invalid Accelerometer Code") ||
      !TOLLIX_ASSERT_TEXT(units < AccelerationCount, "(U32)u < AccelerationCount", "Invalid Units Code"))
    return GamePadVec3{};
  // Unit 1 is thousandths of standard gravity; any other valid unit returns the stored value
  // unscaled.
  return Scaled(m_State.accelerometers[a], units == 1 ? kMilliG : 1.0f);
}

GamePadVec3 GamePad::GetAccelerometer(uint32_t a) const {
  if (!TOLLIX_ASSERT_TEXT(a < NbAccelerometers, "(U32)a < NbAccelerometers", "Invalid Accelerometer Code"))
    return GamePadVec3{};
  return m_State.accelerometers[a];
}

GamePadVec3 GamePad::GetAngularSpeed(uint32_t i, uint32_t units) const {
  if (!TOLLIX_ASSERT_TEXT(units < AngularSpeedCount, "(U32)u < AngularSpeedCount", "Invalid Units Code") ||
      !TOLLIX_ASSERT(i < 2))
    return GamePadVec3{};
  return m_State.angularSpeeds[i];  // every unit is the stored one
}

GamePadVec3 GamePad::GetRawAngularSpeed(uint32_t i) const {
  return TOLLIX_ASSERT(i < 2) ? m_State.angularSpeeds[i] : GamePadVec3{};
}

GamePadVec3 GamePad::GetAuxVectorC(uint32_t i) const {
  return TOLLIX_ASSERT(i < 2) ? m_State.auxVectorsC[i] : GamePadVec3{};
}

GamePadVec3 GamePad::GetAuxVectorD(uint32_t i) const {
  return TOLLIX_ASSERT(i < 2) ? m_State.auxVectorsD[i] : GamePadVec3{};
}

void GamePad::SetAxisDeadZone(uint32_t s, const GamePadVec2& deadZone) {
  // Applies from the next SetStickAxis on; the current filtered value is not recalculated. It has
  // no effect while the stick's radial dead zone is above 0.
  if (CheckStick(s)) m_State.axisDeadZones[s] = deadZone;
}

void GamePad::SetAxisDeadZones(const GamePadVec2& stick0, const GamePadVec2& stick1) {
  m_State.axisDeadZones[0] = stick0;
  m_State.axisDeadZones[1] = stick1;
}

bool GamePad::SetRadialDeadZone(uint32_t s, float deadZone) {
  // Written as a negated range so that NaN is refused too. 1 is excluded because the filter
  // divides by 1 - d, and 0 is allowed: it switches the stick back to the per-axis filter.
  if (!CheckStick(s) || !(deadZone >= 0.0f && deadZone < 1.0f)) return false;
  m_State.radialDeadZones[s] = deadZone;
  return true;
}

bool GamePad::SetRadialDeadZones(float stick0, float stick1) {
  // Both results are taken before they are combined, so a refused first value does not keep the
  // second from being set.
  const bool first = SetRadialDeadZone(0, stick0);
  const bool second = SetRadialDeadZone(1, stick1);
  return first && second;
}

void GamePad::SetAxisSaturation(uint32_t s, const GamePadVec2& saturation) {
  if (CheckStick(s)) m_State.axisSaturations[s] = saturation;
}

void GamePad::SetAxisSaturations(const GamePadVec2& stick0, const GamePadVec2& stick1) {
  m_State.axisSaturations[0] = stick0;
  m_State.axisSaturations[1] = stick1;
}

// --- HardwareGamePad, VibrationEnabledGamePad -------------------------------------

bool HardwareGamePad::IsKindOf(const char* name) const {
  return IsTypeName(name, "HardwareGamePad") || GamePad::IsKindOf(name);
}

// The chain goes up class by class, so such a pad answers to four names, from this one to
// "InteractiveDevice".
bool VibrationEnabledGamePad::IsKindOf(const char* name) const {
  return IsTypeName(name, "VibrationEnabledGamePad") || HardwareGamePad::IsKindOf(name);
}

void VibrationEnabledGamePad::SetVibration(uint32_t strength0, uint32_t strength1, uint32_t duration0,
                                           uint32_t duration1) {
  m_Strength0 = strength0;
  m_Strength1 = strength1;
  // A stop time of 0 means no timer: the motor runs until it is set again. Otherwise the duration
  // counts from the last timer update, not from this call: 300 after an update at 5000 stops at
  // 5300.
  m_StopTime0 = duration0 ? m_LastUpdateTime + duration0 : 0;
  m_StopTime1 = duration1 ? m_LastUpdateTime + duration1 : 0;
  // Both motors are set before the single apply, so the hardware gets them together.
  ApplyVibration();
}

void VibrationEnabledGamePad::SetMotor0(uint32_t strength, uint32_t duration) {
  m_Strength0 = strength;
  m_StopTime0 = duration ? m_LastUpdateTime + duration : 0;
  ApplyVibration();
}

void VibrationEnabledGamePad::SetMotor1(uint32_t strength, uint32_t duration) {
  m_Strength1 = strength;
  m_StopTime1 = duration ? m_LastUpdateTime + duration : 0;
  ApplyVibration();
}

void VibrationEnabledGamePad::EnableVibration(bool enabled) {
  if ((m_VibrationEnabled != 0) == enabled) return;
  // Strengths and stop times are left alone, so switching vibration off does not forget them.
  m_VibrationEnabled = enabled ? 1 : 0;
  ApplyVibration();
}

void VibrationEnabledGamePad::UpdateVibrationTimers(uint32_t now) {
  // The stop time itself counts as expired: a motor due at 5300 stops in the update with now =
  // 5300. The two motors run out independently.
  if (m_StopTime0 != 0 && m_StopTime0 <= now) {
    m_StopTime0 = 0;
    SetMotor0(0, 0);
  }
  if (m_StopTime1 != 0 && m_StopTime1 <= now) {
    m_StopTime1 = 0;
    SetMotor1(0, 0);
  }
  // This becomes the start for durations set before the next call, so the timers need regular
  // updates even while nothing vibrates.
  m_LastUpdateTime = now;
}

}  // namespace Tollix
