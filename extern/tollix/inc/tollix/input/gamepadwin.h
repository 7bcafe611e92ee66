#pragma once
// The DirectInput pad of the Windows build: any joystick-class controller,
// turned into pad buttons and sticks by a private copy of its controller
// scheme.
#include <cstdint>

#include "input/dinput.h"
#include "tollix/input/gamepad.h"

namespace Tollix {

class GamePadWin : public VibrationEnabledGamePad {
 public:
  // (small motor 0/1, large motor 0-255) -> whether the motors took it.
  using VibrationListener = CallbackRecord<bool(uint8_t smallMotor, uint8_t largeMotor)>;

  // Takes the device (released with the pad) and a copy of the scheme, and
  // sets the device up; a device that refuses is kept and reads as absent.
  GamePadWin(const input::GUID& instance, input::IDirectInputDevice8A* device, const ControllerScheme* scheme);
  ~GamePadWin() override;
  GamePadWin(const GamePadWin&) = delete;
  GamePadWin& operator=(const GamePadWin&) = delete;

  const char* GetTypeName() const override { return "GamePadWin"; }
  bool IsKindOf(const char* name) const override;
  const GamePadCapabilities& GetCapabilities() override;
  ControllerScheme* GetControllerScheme() override { return m_Scheme; }
  void SetControllerScheme(const ControllerScheme* scheme) override;
  bool GetVendorProductID(uint16_t* vendor, uint16_t* product) const override;
  void SetVendorProductID(uint16_t vendor, uint16_t product) {
    m_VendorID = vendor;
    m_ProductID = product;
  }
  const void* GetPlatformData() const override { return &m_JoyState; }
  const input::GUID& GetInstanceGuid() const { return m_Instance; }
  void SetVibrationListener(const VibrationListener& listener) { m_VibrationListener = listener; }

  // Connected while the device reads.
  uint32_t Poll(uint32_t milliseconds) override;
  void UpdateHardware(uint32_t milliseconds) override;
  // Hands the motors to the vibration listener, if any.
  uint32_t ApplyVibration() override;

 private:
  static input::BOOL OnObject(const input::DIDEVICEOBJECTINSTANCEA* object, void* ref);
  bool Read();

  ControllerScheme* m_Scheme = nullptr;
  VibrationListener m_VibrationListener;
  input::DIJOYSTATE m_JoyState = {};
  input::GUID m_Instance;
  input::IDirectInputDevice8A* m_Device;
  uint16_t m_VendorID = 0;
  uint16_t m_ProductID = 0;
};

}  // namespace Tollix
