#pragma once
// The gamepad model shared by every pad: its state record, its capability
// record, the large GamePadInterface and its implementation GamePad with the
// abstract HardwareGamePad and VibrationEnabledGamePad below the concrete
// pads. The model also carries what console pads fill (accelerometers,
// angular speeds and auxiliary fields) so that states copy and compare the
// same everywhere; the PC pads fill buttons and sticks.
//
// Pads, their states and the alias tables belong to the main thread.
#include <cstdint>

#include "tollix/input/devicecallback.h"
#include "tollix/input/interactivedevice.h"

namespace Tollix {

class ControllerScheme;
class GamePadInterface;

struct GamePadVec2 {
  float x;
  float y;
};
struct GamePadVec3 {
  float x;
  float y;
  float z;
};
struct GamePadVec4 {
  float x;
  float y;
  float z;
  float w;
};
struct GamePadMatrix3 {
  float m[3][3];
};

// What a pad model offers: per button bit 0 present and bit 1 analog; one
// byte per stick and accelerometer (1 present); the feature bytes 32 to 37,
// 34 being vibration.
struct GamePadCapabilities {
  static constexpr uint32_t FEATURE_FIRST = 32;
  static constexpr uint32_t FEATURE_VIBRATION = 34;
  static constexpr uint32_t FEATURE_LAST = 37;

  uint8_t buttons[27];
  uint8_t sticks[2];
  uint8_t accelerometers[3];
  uint8_t features[6];

  void SetButtons(bool present, bool analog);
  void SetButtonPresent(uint32_t b, bool present);
  void SetButtonAnalog(uint32_t b, bool analog);
  void SetSticks(bool present);
  void SetStick(uint32_t s, bool present);
  void SetAccelerometers(bool present);
  void SetAccelerometer(uint32_t a, bool present);
  // One of the feature bytes 32 to 37.
  void SetFeature(uint32_t index, uint8_t value);
  uint8_t GetFeature(uint32_t index) const;
  void SetVibration(bool present) { SetFeature(FEATURE_VIBRATION, present ? 1 : 0); }
  bool HasVibration() const { return GetFeature(FEATURE_VIBRATION) != 0; }

  static GamePadCapabilities Empty();
  // Every button present and analog, both sticks, the three accelerometers
  // and the feature bytes 32 and 34 to 37.
  static GamePadCapabilities Full();
  bool operator==(const GamePadCapabilities& other) const;
};
static_assert(sizeof(GamePadCapabilities) == 38);

// The state of a pad. Setters store a value and set its change bit only when
// the value changed; the change bits are cleared together at the start of
// every pad update.
struct GamePadState {
  static constexpr uint32_t NbButtons = 27;
  static constexpr uint32_t NbSticks = 2;
  static constexpr uint32_t NbAccelerometers = 3;

  // Flags. Bit 0: no button held since the last reset.
  static constexpr uint32_t RELEASED = 0x00000001;
  static constexpr uint32_t CHANGE_AUX_FLAG_B = 0x00000200;
  static constexpr uint32_t CHANGE_AUX_FLAG_A = 0x00000400;
  static constexpr uint32_t CHANGE_MOTION = 0x00000800;  // vector F, the matrix, angular speeds
  static constexpr uint32_t CHANGE_AUX_VECTOR_A = 0x00001000;
  static constexpr uint32_t CHANGE_ACCELEROMETER = 0x00002000;  // also auxiliary value B
  static constexpr uint32_t CHANGE_STICK = 0x00004000;
  static constexpr uint32_t CHANGE_BUTTON = 0x00008000;
  static constexpr uint32_t CHANGE_AUX_VALUE_A = 0x00010000;
  static constexpr uint32_t CHANGE_AUX_PAIR_A = 0x00020000;
  static constexpr uint32_t CHANGE_AUX_PAIR_B = 0x00040000;
  static constexpr uint32_t CHANGE_AUX_VECTOR_E = 0x00080000;
  static constexpr uint32_t CHANGE_AUX_VECTORS_C = 0x00100000;
  static constexpr uint32_t CHANGE_AUX_VECTORS_D = 0x00200000;
  static constexpr uint32_t CHANGE_ANGULAR_SPEED = 0x00400800;
  static constexpr uint32_t CHANGE_ANY = 0x003FFE00;
  static constexpr uint32_t KEEP_ON_UPDATE = 0xFFC001FF;

  uint32_t flags = 0;
  GamePadVec2 sticks[NbSticks] = {};     // processed, each axis in [-1, 1]
  GamePadVec2 rawSticks[NbSticks] = {};  // as delivered
  GamePadVec3 accelerometers[NbAccelerometers] = {};
  GamePadVec2 auxPairA = {};
  GamePadVec4 auxVectorA = {};
  float auxValueA = 0;
  float auxValueB = 0;
  GamePadVec2 auxPairB = {};
  GamePadVec3 auxVectorsC[2] = {};
  GamePadVec3 auxVectorsD[2] = {};
  GamePadVec2 axisDeadZones[NbSticks] = {};  // inner, per axis
  float radialDeadZones[NbSticks] = {};      // 0: off
  GamePadVec2 axisSaturations[NbSticks] = {{1, 1}, {1, 1}};
  GamePadVec4 auxVectorE = {};
  uint8_t buttons[NbButtons] = {};      // 0 released .. 255 fully pressed
  uint8_t aliasValues[NbButtons] = {};  // see GamePadAlias
  uint8_t auxFlagA = 0;
  uint8_t auxFlagB = 0;
  GamePadVec3 angularSpeeds[2] = {};
  GamePadVec3 auxVectorF = {};
  GamePadMatrix3 auxMatrix = {};

  void ClearChanges() { flags &= KEEP_ON_UPDATE; }
  bool HasChanged(uint32_t changeBit) const { return (flags & changeBit) != 0; }
  bool HasAnyChange() const { return HasChanged(CHANGE_ANY); }
  bool HasButtonChange() const { return HasChanged(CHANGE_BUTTON); }
  bool HasStickChange() const { return HasChanged(CHANGE_STICK); }

  void SetButton(uint32_t b, uint8_t value);
  // The alias value when b is some button's alias and that value is not 0,
  // else the button's own value.
  uint8_t GetButtonValue(uint32_t b) const;
  // Releases all buttons and alias values unless nothing is held.
  void ResetButtons();
  // Buttons, sticks, accelerometers and auxiliary fields to 0; dead zones
  // and saturations stay.
  void Reset();

  // One raw axis through the dead zones and saturations (axis 0 x, 1 y).
  void SetStickAxis(uint32_t s, uint32_t axis, float raw);
  void SetStick(uint32_t s, float x, float y) {
    SetStickAxis(s, 0, x);
    SetStickAxis(s, 1, y);
  }

  void SetAccelerometer(uint32_t a, const GamePadVec3& v);
  void SetAuxPairA(const GamePadVec2& v);
  void SetAuxVectorA(const GamePadVec4& v);
  void SetAuxValueA(float v);
  void SetAuxValueB(float v);  // moves of 2e-6 or less are no change
  void SetAuxPairB(const GamePadVec2& v);
  void SetAuxVectorC(uint32_t i, const GamePadVec3& v);
  void SetAuxVectorD(uint32_t i, const GamePadVec3& v);
  void SetAuxVectorE(const GamePadVec4& v);
  void SetAuxFlagA(uint8_t v);
  void SetAuxFlagB(uint8_t v);
  // These three always mark a change.
  void SetAngularSpeed(uint32_t i, const GamePadVec3& v);
  void SetAuxVectorF(const GamePadVec3& v);
  void SetAuxMatrix(const GamePadMatrix3& m);

  // Buttons (an alias index by its alias values), processed sticks,
  // accelerometers, angular speeds and the motion and auxiliary pairs and
  // vectors C, D and F; settings and raw sticks are not compared.
  bool operator==(const GamePadState& other) const;
};

// Process-wide pairs of buttons and aliases: a button's value is also
// written to its alias's alias value, and reading the alias index gives
// that value while it is not 0. 255 means none.
namespace GamePadAlias {
void Set(uint32_t button, uint32_t alias);
// Removes the button's pairing, if it has one.
void Clear(uint32_t button);
uint8_t GetButton(uint32_t alias);
uint8_t GetAlias(uint32_t button);
bool IsAlias(uint32_t index);
bool HasAlias(uint32_t button);
}  // namespace GamePadAlias

class GamePadInterface {
 public:
  static constexpr uint32_t NbButtons = GamePadState::NbButtons;
  static constexpr uint32_t NbSticks = GamePadState::NbSticks;
  static constexpr uint32_t NbAccelerometers = GamePadState::NbAccelerometers;
  static constexpr uint32_t AccelerationCount = 2;  // acceleration units (see GetAcceleration)
  static constexpr uint32_t AngularSpeedCount = 3;

  // Called with the pad and its ID after an update that changed the state.
  using Listener = CallbackRecord<void(GamePadInterface* pad, uint8_t id)>;

  virtual const GamePadCapabilities& GetCapabilities() = 0;
  virtual void SetDeviceIdentifier(const uint8_t identifier[16]) = 0;
  virtual bool IsButtonPressed(uint32_t b) const = 0;
  virtual bool IsButtonDown(uint32_t b) const = 0;
  virtual uint8_t GetButtonValue(uint32_t b) const = 0;
  virtual GamePadVec2 GetStick(uint32_t s) const = 0;
  virtual GamePadVec2 GetAuxPairA() const = 0;
  virtual float GetAuxValueB() const = 0;
  // Unit 0 as stored, unit 1 times 1000 / 9.80665.
  virtual GamePadVec3 GetAcceleration(uint32_t a, uint32_t units) const = 0;
  virtual GamePadVec3 GetAccelerometer(uint32_t a) const = 0;
  virtual GamePadVec2 GetAuxPairB() const = 0;
  virtual GamePadVec4 GetAuxVectorE() const = 0;
  virtual GamePadVec4 GetAuxVectorA() const = 0;
  virtual float GetAuxValueA() const = 0;
  virtual uint8_t GetAuxFlagA() const = 0;
  virtual uint8_t GetAuxFlagB() const = 0;
  virtual GamePadVec3 GetAngularSpeed(uint32_t units) const = 0;  // speed 0
  virtual GamePadVec3 GetRawAngularSpeed() const = 0;
  virtual GamePadVec3 GetAngularSpeed(uint32_t i, uint32_t units) const = 0;
  virtual GamePadVec3 GetRawAngularSpeed(uint32_t i) const = 0;
  virtual GamePadVec3 GetAuxVectorC(uint32_t i) const = 0;
  virtual GamePadVec3 GetAuxVectorD(uint32_t i) const = 0;
  virtual GamePadVec3 GetAuxVectorF() const = 0;
  virtual GamePadMatrix3 GetAuxMatrix() const = 0;

  virtual void SetPressThreshold(uint8_t threshold) = 0;
  virtual uint8_t GetPressThreshold() const = 0;
  virtual void SetAxisDeadZone(uint32_t s, const GamePadVec2& deadZone) = 0;
  virtual void SetAxisDeadZones(const GamePadVec2& stick0, const GamePadVec2& stick1) = 0;
  // Accepted only in [0, 1); false leaves the old value.
  virtual bool SetRadialDeadZone(uint32_t s, float deadZone) = 0;
  virtual bool SetRadialDeadZones(float stick0, float stick1) = 0;
  virtual void SetAxisSaturation(uint32_t s, const GamePadVec2& saturation) = 0;
  virtual void SetAxisSaturations(const GamePadVec2& stick0, const GamePadVec2& stick1) = 0;

  // Strengths 0-65535, durations in milliseconds (0: until changed). No
  // effect below VibrationEnabledGamePad.
  virtual void SetVibration(uint32_t strength0, uint32_t strength1, uint32_t duration0, uint32_t duration1) = 0;
  virtual void SetMotor0(uint32_t strength, uint32_t duration) = 0;
  virtual void SetMotor1(uint32_t strength, uint32_t duration) = 0;
  virtual void EnableVibration(bool enabled) = 0;
  virtual void StopVibration() = 0;
  void SetVibration(uint32_t strength0, uint32_t strength1) { SetVibration(strength0, strength1, 0, 0); }
  void SetMotor0(uint32_t strength) { SetMotor0(strength, 0); }
  void SetMotor1(uint32_t strength) { SetMotor1(strength, 0); }

  virtual ControllerScheme* GetControllerScheme() = 0;
  virtual void SetControllerScheme(const ControllerScheme* scheme) = 0;

  virtual void AddListener(const Listener& listener) = 0;
  virtual void RemoveListener(const Listener& listener) = 0;
  virtual void ClearListeners() = 0;
  virtual uint8_t GetPort() const = 0;

  virtual ~GamePadInterface() = default;
  virtual const GamePadState& GetState() const = 0;
  // Reads the hardware into the state.
  virtual void UpdateHardware(uint32_t milliseconds) = 0;
  // Sends the current motor strengths; the platform's result (0 success).
  virtual uint32_t ApplyVibration() = 0;
};

// The implementation shared by all pads.
class GamePad : public GamePadInterface, public InteractiveDevice {
 public:
  using GamePadInterface::SetMotor0;
  using GamePadInterface::SetMotor1;
  using GamePadInterface::SetVibration;

  GamePad();
  ~GamePad() override = default;

  // InteractiveDevice
  const char* GetTypeName() const override { return "GamePad"; }
  bool IsKindOf(const char* name) const override;
  uint8_t GetID() const override { return m_ID; }
  bool IsConnected() const override { return m_Connected != 0; }
  void ResetState() override { m_State.Reset(); }
  // Clears the change bits, reads the hardware and tells the listeners when
  // anything changed.
  void Update(uint32_t milliseconds) override;
  uint32_t Poll(uint32_t milliseconds) override;
  void SetID(uint8_t id) override { m_ID = id; }

  // GamePadInterface
  void SetDeviceIdentifier(const uint8_t identifier[16]) override;
  bool IsButtonPressed(uint32_t b) const override { return IsButtonDown(b); }
  bool IsButtonDown(uint32_t b) const override;
  uint8_t GetButtonValue(uint32_t b) const override;
  GamePadVec2 GetStick(uint32_t s) const override;
  GamePadVec2 GetAuxPairA() const override { return m_State.auxPairA; }
  float GetAuxValueB() const override { return m_State.auxValueB; }
  GamePadVec3 GetAcceleration(uint32_t a, uint32_t units) const override;
  GamePadVec3 GetAccelerometer(uint32_t a) const override;
  GamePadVec2 GetAuxPairB() const override { return m_State.auxPairB; }
  GamePadVec4 GetAuxVectorE() const override { return m_State.auxVectorE; }
  GamePadVec4 GetAuxVectorA() const override { return m_State.auxVectorA; }
  float GetAuxValueA() const override { return m_State.auxValueA; }
  uint8_t GetAuxFlagA() const override { return m_State.auxFlagA; }
  uint8_t GetAuxFlagB() const override { return m_State.auxFlagB; }
  GamePadVec3 GetAngularSpeed(uint32_t units) const override { return GetAngularSpeed(0, units); }
  GamePadVec3 GetRawAngularSpeed() const override { return m_State.angularSpeeds[0]; }
  GamePadVec3 GetAngularSpeed(uint32_t i, uint32_t units) const override;
  GamePadVec3 GetRawAngularSpeed(uint32_t i) const override;
  GamePadVec3 GetAuxVectorC(uint32_t i) const override;
  GamePadVec3 GetAuxVectorD(uint32_t i) const override;
  GamePadVec3 GetAuxVectorF() const override { return m_State.auxVectorF; }
  GamePadMatrix3 GetAuxMatrix() const override { return m_State.auxMatrix; }

  void SetPressThreshold(uint8_t threshold) override { m_PressThreshold = threshold; }
  uint8_t GetPressThreshold() const override { return m_PressThreshold; }
  void SetAxisDeadZone(uint32_t s, const GamePadVec2& deadZone) override;
  void SetAxisDeadZones(const GamePadVec2& stick0, const GamePadVec2& stick1) override;
  bool SetRadialDeadZone(uint32_t s, float deadZone) override;
  bool SetRadialDeadZones(float stick0, float stick1) override;
  void SetAxisSaturation(uint32_t s, const GamePadVec2& saturation) override;
  void SetAxisSaturations(const GamePadVec2& stick0, const GamePadVec2& stick1) override;

  void SetVibration(uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void SetMotor0(uint32_t, uint32_t) override {}
  void SetMotor1(uint32_t, uint32_t) override {}
  void EnableVibration(bool) override {}
  void StopVibration() override { SetVibration(0, 0, 0, 0); }

  ControllerScheme* GetControllerScheme() override { return nullptr; }
  void SetControllerScheme(const ControllerScheme*) override {}

  void AddListener(const Listener& listener) override { m_Listeners.Add(listener); }
  void RemoveListener(const Listener& listener) override { m_Listeners.Remove(listener); }
  void ClearListeners() override { m_Listeners.Clear(); }
  uint8_t GetPort() const override { return 255; }
  const GamePadState& GetState() const override { return m_State; }

  // The state's writable form, for the pad's hardware reader and translators.
  GamePadState& GetMutableState() { return m_State; }

 protected:
  GamePadState m_State;
  uint8_t m_DeviceIdentifier[16] = {};
  ListenerList<void(GamePadInterface*, uint8_t)> m_Listeners;
  uint8_t m_PressThreshold = 128;
  uint8_t m_ID = UNREGISTERED_DEVICE;
  uint8_t m_Connected = 0;
};

class HardwareGamePad : public GamePad {
 public:
  const char* GetTypeName() const override { return "HardwareGamePad"; }
  bool IsKindOf(const char* name) const override;
};

class VibrationEnabledGamePad : public HardwareGamePad {
 public:
  using GamePadInterface::SetMotor0;
  using GamePadInterface::SetMotor1;
  using GamePadInterface::SetVibration;

  const char* GetTypeName() const override { return "VibrationEnabledGamePad"; }
  bool IsKindOf(const char* name) const override;

  void SetVibration(uint32_t strength0, uint32_t strength1, uint32_t duration0, uint32_t duration1) override;
  void SetMotor0(uint32_t strength, uint32_t duration) override;
  void SetMotor1(uint32_t strength, uint32_t duration) override;
  void EnableVibration(bool enabled) override;

  bool IsVibrationEnabled() const { return m_VibrationEnabled != 0; }
  uint32_t GetMotorStrength(uint32_t motor) const { return motor == 0 ? m_Strength0 : m_Strength1; }
  // 0 when the motor runs until changed.
  uint32_t GetMotorStopTime(uint32_t motor) const { return motor == 0 ? m_StopTime0 : m_StopTime1; }

 protected:
  // At the start of every hardware update: stops the motors whose time is
  // up, then remembers now as the last update time.
  void UpdateVibrationTimers(uint32_t now);

  uint8_t m_VibrationError = 0;
  uint8_t m_VibrationEnabled = 1;
  uint32_t m_StopTime0 = 0;
  uint32_t m_StopTime1 = 0;
  uint32_t m_Strength0 = 0;
  uint32_t m_Strength1 = 0;
  uint32_t m_LastUpdateTime = 0;
};

}  // namespace Tollix
