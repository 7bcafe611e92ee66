#pragma once
// The I/O component: the thread-safe entry point to the input devices. Every
// device query takes the device mutex; indices 0 to 6 address the pad device
// (the kernel's pad functions), 7 and above a device without inputs. Typed
// characters are collected into a 64-character buffer while text input is
// on; characters typed while it is full are dropped.
#include <cstdint>

#include "kernel/services/storage.h"
#include "win32/types.h"

namespace io {

struct Vector2 {
  float x;
  float y;
};

// The radial dead zone of a stick: lengths below the dead zone give (0, 0),
// lengths from the dead zone to 1 map onto 0 to 1, longer ones are cut to
// length 1.
Vector2 ApplyRadialDeadZone(Vector2 v, float deadZone);

// A device the component forwards to. The base answers every query with
// nothing, 0, false or a zero vector: the secondary device is the base.
class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual void Update() {}
  virtual uint32_t GetDeviceKind() const { return 3; }
  virtual bool IsPresent(int32_t) { return false; }
  virtual bool IsStickEnabled(int32_t, int32_t) { return false; }
  virtual Vector2 GetStick(int32_t, int32_t) { return {0.0f, 0.0f}; }
  virtual void SetEnabled(int32_t, bool) {}
  virtual void SetAllEnabled(bool) {}
  virtual bool IsEnabled(int32_t) { return false; }
  virtual uint32_t ReadTouchContacts(int32_t, TouchContact*, uint32_t) { return 0; }
  virtual bool IsButtonDown(int32_t, uint32_t) { return false; }
  virtual bool IsButtonJustPressed(int32_t, uint32_t) { return false; }
  virtual bool IsButtonJustReleased(int32_t, uint32_t) { return false; }
  virtual void SetVibration(int32_t, uint32_t, float, float) {}
};

// The pads 0 to 9 through the kernel's pad functions.
class PadDevice final : public InputDevice {
 public:
  uint32_t GetDeviceKind() const override { return 2; }
  bool IsPresent(int32_t index) override;
  bool IsStickEnabled(int32_t index, int32_t stick) override;
  Vector2 GetStick(int32_t index, int32_t stick) override;
  void SetEnabled(int32_t index, bool enabled) override;
  void SetAllEnabled(bool enabled) override;
  bool IsEnabled(int32_t index) override;
  bool IsButtonDown(int32_t index, uint32_t button) override;
  bool IsButtonJustPressed(int32_t index, uint32_t button) override;
  bool IsButtonJustReleased(int32_t index, uint32_t button) override;
  void SetVibration(int32_t index, uint32_t motor, float strength, float duration) override;
};

class Implementation final : public Interface {
 public:
  static constexpr int32_t kPadSlotCount = 7;
  static constexpr uint32_t kTextCapacity = 64;

  Implementation();
  ~Implementation() override;

  uint32_t GetKind() const override { return 19; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }

  // The kernel's input step: Update.
  void UpdateTextInput() override { Update(); }
  // Joystick parameters, gyro and sound-carrying devices: none on this
  // platform.
  bool GetJoystickInt(int32_t, int32_t, int32_t*) override { return false; }
  bool GetJoystickFloat(int32_t, int32_t, float*) override { return false; }
  bool GetJoystickFloat2(int32_t, int32_t, float*, float*) override { return false; }
  bool GetJoystickFloat3(int32_t, int32_t, float*, float*, float*) override { return false; }
  bool SetJoystickInt(int32_t, int32_t, int32_t) override { return false; }
  bool SetJoystickFloat(int32_t, int32_t, float) override { return false; }
  bool SetJoystickFloat2(int32_t, int32_t, float, float) override { return false; }
  bool SetJoystickFloat3(int32_t, int32_t, float, float, float) override { return false; }
  void SetGyroAngles(int32_t, float, float, float) override {}
  void SetGyroBase(int32_t) override {}
  uint32_t GetDeviceCount() override { return 0; }
  int32_t GetDeviceState(uint32_t) override { return -1; }
  bool GetDeviceProperty(uint32_t, uint32_t, float*) override { return false; }

  int32_t GetPadSlotCount() const { return kPadSlotCount; }
  // 2 for a present pad below 7, else 3.
  int32_t GetDeviceStatus(int32_t index);
  // No touch surface on this platform.
  int32_t GetPrimaryTouchSet() override { return -1; }
  int32_t GetSecondaryTouchSet() override { return -1; }
  // 0 when pad 0 is present, else -1.
  int32_t GetFirstPad();
  float GetDeadZone() const { return mf_DeadZone; }
  void SetDeadZone(float deadZone) { mf_DeadZone = deadZone; }
  // -1 is never present (no device is asked).
  bool IsDevicePresent(int32_t index);
  // The stick with the component's dead zone; a stick other than 0 and 1
  // reads as none.
  void GetStick(Vector2* out, int32_t index, int32_t stick);
  bool IsStickEnabled(int32_t index, int32_t stick);
  void SetDeviceEnabled(int32_t index, bool enabled);
  void SetAllPadsEnabled(bool enabled);
  bool IsDeviceEnabled(int32_t index);
  uint32_t ReadTouchContacts(int32_t set, TouchContact* out, uint32_t maximum) override;
  bool IsButtonDown(int32_t index, uint32_t button);
  bool IsButtonJustPressed(int32_t index, uint32_t button);
  bool IsButtonJustReleased(int32_t index, uint32_t button);
  bool IsMouseButtonDown(uint32_t button);
  bool IsMouseButtonJustPressed(uint32_t button);
  bool IsMouseButtonJustReleased(uint32_t button);
  void GetMousePosition(Vector2* out);
  void SetVibration(int32_t index, uint32_t motor, float strength, float duration);

  void StartTextInput();
  void StopTextInput();
  // Moves up to maximum characters out of the text buffer; the count moved.
  uint32_t ReadText(char16_t* out, uint32_t maximum);
  // 0 backspace, 1 tab, 2 return, 3 escape, 15 another control code, 14 a
  // printable character.
  static uint32_t ClassifyCharacter(uint16_t code);

  // Once per frame: the pad device's update and, while text input is on,
  // the characters typed since the last call.
  void Update();
  // Appends typed characters while text input is on, as many as fit.
  void AppendTypedText(const char16_t* text, uint32_t count);
  uint32_t GetTextCount();

 private:
  InputDevice* DeviceOf(int32_t index);
  bool IsTextInputOn();

  float mf_DeadZone = 0.1f;
  win32::HANDLE m_DeviceMutex;
  InputDevice m_Secondary;
  PadDevice m_Pad;
  win32::HANDLE m_TextMutex;
  char16_t m_Text[kTextCapacity] = {};
  uint32_t mu32_TextCount = 0;
  uint8_t mu8_TextInputOn = 0;
};

extern com::ClassDescriptor g_ImplementationDescriptor;

}  // namespace io
