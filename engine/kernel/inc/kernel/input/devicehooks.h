#pragma once
// Hooks: input devices that stand in front of another device, answer every
// query by asking the device beneath and let a derived class change or add
// answers. The top hook of a registered device takes the device's place in
// the interactive device manager's active table, so the manager polls and
// updates it first; hooks stack, and removing one from the middle relinks
// the others. A hook never owns the device beneath. Main thread only.
#include <cstdint>

#include "tollix/input/gamepad.h"
#include "tollix/input/interactivedevice.h"
#include "tollix/input/keyboard.h"
#include "tollix/input/mouse.h"

namespace Tollix {

class InteractiveDeviceHookBase : public InteractiveDeviceHook {
 public:
  InteractiveDeviceHookBase(const InteractiveDeviceHookBase&) = delete;
  InteractiveDeviceHookBase& operator=(const InteractiveDeviceHookBase&) = delete;
  // Detaches.
  ~InteractiveDeviceHookBase() override;

  const char* GetTypeName() const override { return "InteractiveDeviceHookBase"; }
  bool IsKindOf(const char* name) const override;
  uint8_t GetID() const override;
  bool IsConnected() const override;
  void ResetState() override;
  const void* GetPlatformData() const override;
  // A hook does not report the device's vendor and product: false.
  bool GetVendorProductID(uint16_t* vendor, uint16_t* product) const override;
  InteractiveDevice* GetSubDevice(uint32_t flags) override;
  void Update(uint32_t milliseconds) override;
  uint32_t Poll(uint32_t milliseconds) override;
  void SetID(uint8_t id) override;
  InteractiveDevice* GetHookedDevice() override { return m_pForwardDevice; }

  // Places this hook over hook (detaching it first when it is linked).
  void Attach(InteractiveDeviceHookBase* hook);
  // Takes this hook out of its stack; the table entry goes to the hook
  // below, or to the device, when this hook was on top.
  void Detach();

  InteractiveDeviceHookBase* GetBelow() const { return m_pBelow; }
  InteractiveDeviceHookBase* GetAbove() const { return m_pAbove; }
  // The interface part that interface operations are passed to.
  void* GetForwardInterface() const { return m_pForwardInterface; }
  // This hook's own interface part (pad, keyboard or mouse interface).
  virtual void* GetInterfacePart() = 0;

 protected:
  // Over a raw device: its device part and its interface part. A device
  // with an ID gives its table entry to the hook.
  InteractiveDeviceHookBase(InteractiveDevice* device, void* interfacePart);
  // Over another hook: call Attach(hook) from the derived constructor once
  // the interface part exists.
  explicit InteractiveDeviceHookBase(InteractiveDeviceHookBase* hook);

  // Hands the device's table entry to the object (when the ID is known).
  void TakeTableEntry(InteractiveDevice* object);

  InteractiveDevice* m_pForwardDevice = nullptr;
  InteractiveDeviceHookBase* m_pBelow = nullptr;
  InteractiveDeviceHookBase* m_pAbove = nullptr;
  void* m_pForwardInterface = nullptr;
};

class GamePadHook : public InteractiveDeviceHookBase, public GamePadInterface {
 public:
  using GamePadInterface::SetMotor0;
  using GamePadInterface::SetMotor1;
  using GamePadInterface::SetVibration;

  explicit GamePadHook(GamePad* pad);
  explicit GamePadHook(GamePadHook* hook);

  const char* GetTypeName() const override { return "GamePadHook"; }
  bool IsKindOf(const char* name) const override;
  void* GetInterfacePart() override { return static_cast<GamePadInterface*>(this); }
  GamePadInterface* Forward() const { return static_cast<GamePadInterface*>(m_pForwardInterface); }

  const GamePadCapabilities& GetCapabilities() override { return Forward()->GetCapabilities(); }
  void SetDeviceIdentifier(const uint8_t identifier[16]) override { Forward()->SetDeviceIdentifier(identifier); }
  // The pad answers this with its own IsButtonDown; so does the hook.
  bool IsButtonPressed(uint32_t b) const override { return IsButtonDown(b); }
  bool IsButtonDown(uint32_t b) const override { return Forward()->IsButtonDown(b); }
  uint8_t GetButtonValue(uint32_t b) const override { return Forward()->GetButtonValue(b); }
  GamePadVec2 GetStick(uint32_t s) const override { return Forward()->GetStick(s); }
  GamePadVec2 GetAuxPairA() const override { return Forward()->GetAuxPairA(); }
  float GetAuxValueB() const override { return Forward()->GetAuxValueB(); }
  GamePadVec3 GetAcceleration(uint32_t a, uint32_t units) const override { return Forward()->GetAcceleration(a, units); }
  GamePadVec3 GetAccelerometer(uint32_t a) const override { return Forward()->GetAccelerometer(a); }
  GamePadVec2 GetAuxPairB() const override { return Forward()->GetAuxPairB(); }
  GamePadVec4 GetAuxVectorE() const override { return Forward()->GetAuxVectorE(); }
  GamePadVec4 GetAuxVectorA() const override { return Forward()->GetAuxVectorA(); }
  float GetAuxValueA() const override { return Forward()->GetAuxValueA(); }
  uint8_t GetAuxFlagA() const override { return Forward()->GetAuxFlagA(); }
  uint8_t GetAuxFlagB() const override { return Forward()->GetAuxFlagB(); }
  GamePadVec3 GetAngularSpeed(uint32_t units) const override { return GetAngularSpeed(0, units); }
  GamePadVec3 GetRawAngularSpeed() const override { return Forward()->GetRawAngularSpeed(); }
  GamePadVec3 GetAngularSpeed(uint32_t i, uint32_t units) const override { return Forward()->GetAngularSpeed(i, units); }
  GamePadVec3 GetRawAngularSpeed(uint32_t i) const override { return Forward()->GetRawAngularSpeed(i); }
  GamePadVec3 GetAuxVectorC(uint32_t i) const override { return Forward()->GetAuxVectorC(i); }
  GamePadVec3 GetAuxVectorD(uint32_t i) const override { return Forward()->GetAuxVectorD(i); }
  GamePadVec3 GetAuxVectorF() const override { return Forward()->GetAuxVectorF(); }
  GamePadMatrix3 GetAuxMatrix() const override { return Forward()->GetAuxMatrix(); }
  void SetPressThreshold(uint8_t threshold) override { Forward()->SetPressThreshold(threshold); }
  uint8_t GetPressThreshold() const override { return Forward()->GetPressThreshold(); }
  void SetAxisDeadZone(uint32_t s, const GamePadVec2& z) override { Forward()->SetAxisDeadZone(s, z); }
  void SetAxisDeadZones(const GamePadVec2& a, const GamePadVec2& b) override { Forward()->SetAxisDeadZones(a, b); }
  bool SetRadialDeadZone(uint32_t s, float z) override { return Forward()->SetRadialDeadZone(s, z); }
  bool SetRadialDeadZones(float a, float b) override { return Forward()->SetRadialDeadZones(a, b); }
  void SetAxisSaturation(uint32_t s, const GamePadVec2& v) override { Forward()->SetAxisSaturation(s, v); }
  void SetAxisSaturations(const GamePadVec2& a, const GamePadVec2& b) override { Forward()->SetAxisSaturations(a, b); }
  void SetVibration(uint32_t s0, uint32_t s1, uint32_t d0, uint32_t d1) override { Forward()->SetVibration(s0, s1, d0, d1); }
  void SetMotor0(uint32_t strength, uint32_t duration) override { Forward()->SetMotor0(strength, duration); }
  void SetMotor1(uint32_t strength, uint32_t duration) override { Forward()->SetMotor1(strength, duration); }
  void EnableVibration(bool enabled) override { Forward()->EnableVibration(enabled); }
  void StopVibration() override { SetVibration(0, 0, 0, 0); }
  ControllerScheme* GetControllerScheme() override { return Forward()->GetControllerScheme(); }
  void SetControllerScheme(const ControllerScheme* scheme) override { Forward()->SetControllerScheme(scheme); }
  void AddListener(const Listener& listener) override { Forward()->AddListener(listener); }
  void RemoveListener(const Listener& listener) override { Forward()->RemoveListener(listener); }
  void ClearListeners() override { Forward()->ClearListeners(); }
  uint8_t GetPort() const override { return Forward()->GetPort(); }
  const GamePadState& GetState() const override { return Forward()->GetState(); }
  void UpdateHardware(uint32_t milliseconds) override { Forward()->UpdateHardware(milliseconds); }
  uint32_t ApplyVibration() override { return Forward()->ApplyVibration(); }
};

class KeyboardHook : public InteractiveDeviceHookBase, public KeyboardInterface {
 public:
  explicit KeyboardHook(Keyboard* keyboard);
  explicit KeyboardHook(KeyboardHook* hook);

  const char* GetTypeName() const override { return "KeyboardHook"; }
  bool IsKindOf(const char* name) const override;
  void* GetInterfacePart() override { return static_cast<KeyboardInterface*>(this); }
  KeyboardInterface* Forward() const { return static_cast<KeyboardInterface*>(m_pForwardInterface); }

  // The keyboard answers these through its own operations; so does the
  // hook.
  bool IsKeyDown(uint32_t usage) const override { return GetKeyValue(usage) != 0; }
  uint8_t GetKeyValue(uint32_t usage) const override { return Forward()->GetKeyValue(usage); }
  String& GetKeyNameInto(String& out, uint32_t usage) override { return Forward()->GetKeyNameInto(out, usage); }
  void GetKeyName(String& out, uint32_t usage) override { Forward()->GetKeyName(out, usage); }
  void GetKeyText(WString& out, uint32_t usage) override { GetText(out, usage); }
  uint32_t GetStateKind() const override { return Forward()->GetStateKind(); }
  uint8_t TranslateKey(uint32_t usage) const override { return Forward()->TranslateKey(usage); }
  bool IsCapsLockOn() override { return GetToggleState(57) != 0; }
  bool IsScrollLockOn() override { return GetToggleState(71) != 0; }
  bool IsNumLockOn() override { return GetToggleState(83) != 0; }
  const KeyState& GetState() const override { return Forward()->GetState(); }
  bool OnConnect() override { return Forward()->OnConnect(); }
  bool OnDisconnect() override { return Forward()->OnDisconnect(); }
  void SetWindow(win32::HWND window) override { Forward()->SetWindow(window); }
  win32::HWND GetWindow() const override { return Forward()->GetWindow(); }
  void GetText(WString& out, uint32_t usage) override { Forward()->GetText(out, usage); }
  uint32_t GetToggleState(uint32_t usage) override { return Forward()->GetToggleState(usage); }
};

class MouseHook : public InteractiveDeviceHookBase, public MouseInterface {
 public:
  explicit MouseHook(Mouse* mouse);
  explicit MouseHook(MouseHook* hook);

  const char* GetTypeName() const override { return "MouseHook"; }
  bool IsKindOf(const char* name) const override;
  void* GetInterfacePart() override { return static_cast<MouseInterface*>(this); }
  MouseInterface* Forward() const { return static_cast<MouseInterface*>(m_pForwardInterface); }

  // The mouse answers these through its own operations; so does the hook.
  bool IsButtonPressed(uint32_t b) const override { return IsButtonDown(b); }
  bool IsButtonDown(uint32_t b) const override { return GetButtonValue(b) != 0; }
  void GetMovement(float& x, float& y) override { Forward()->GetMovement(x, y); }
  void GetCursorPosition(float& x, float& y) override { Forward()->GetCursorPosition(x, y); }
  int32_t GetWheel() override { return Forward()->GetWheel(); }
  void SetRect(float top, float bottom, float left, float right) override { Forward()->SetRect(top, bottom, left, right); }
  void GetRect(float& top, float& bottom, float& left, float& right) const override {
    Forward()->GetRect(top, bottom, left, right);
  }
  const uint8_t* GetButtons() const override { return Forward()->GetButtons(); }
  uint8_t GetButtonValue(uint32_t b) const override { return Forward()->GetButtonValue(b); }
  bool OnConnect() override { return Forward()->OnConnect(); }
  bool OnDisconnect() override { return Forward()->OnDisconnect(); }
};

}  // namespace Tollix
