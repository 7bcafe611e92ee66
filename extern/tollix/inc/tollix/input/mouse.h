#pragma once
// The mouse: eight buttons, relative motion and the wheel, and the cursor
// within a rectangle. Mouse is the portable base; MouseWin reads the mouse
// through DirectInput and the cursor through the window system. The
// manager's platform part owns one and registers it.
#include <cstdint>

#include "tollix/input/interactivedevice.h"
#include "win32/window.h"

namespace input {
class IDirectInput8A;
class IDirectInputDevice8A;
}  // namespace input

namespace Tollix {

// The mouse operations, also implemented by the engine's mouse hooks.
class MouseInterface {
 public:
  static constexpr uint32_t NbMouseButtons = 8;

  virtual bool IsButtonPressed(uint32_t b) const = 0;
  virtual bool IsButtonDown(uint32_t b) const = 0;
  // The motion of the last read.
  virtual void GetMovement(float& x, float& y) = 0;
  // Relative to the rectangle's top-left corner when its top or bottom is
  // not 0; otherwise in the window's client coordinates, or the screen's
  // without a window. (0, 0) when the cursor cannot be read.
  virtual void GetCursorPosition(float& x, float& y) = 0;
  virtual int32_t GetWheel() = 0;
  virtual void SetRect(float top, float bottom, float left, float right) = 0;
  virtual void GetRect(float& top, float& bottom, float& left, float& right) const = 0;
  virtual ~MouseInterface() = default;
  virtual const uint8_t* GetButtons() const = 0;
  virtual uint8_t GetButtonValue(uint32_t b) const = 0;
  virtual bool OnConnect() = 0;
  virtual bool OnDisconnect() = 0;
};

class Mouse : public MouseInterface, public InteractiveDevice {
 public:
  Mouse() = default;

  // InteractiveDevice
  const char* GetTypeName() const override { return "Mouse"; }
  bool IsKindOf(const char* name) const override;
  uint8_t GetID() const override { return m_ID; }
  bool IsConnected() const override { return m_Connected != 0; }
  void ResetState() override;
  void SetID(uint8_t id) override { m_ID = id; }

  // MouseInterface
  bool IsButtonPressed(uint32_t b) const override { return IsButtonDown(b); }
  bool IsButtonDown(uint32_t b) const override { return GetButtonValue(b) != 0; }
  void SetRect(float top, float bottom, float left, float right) override;
  void GetRect(float& top, float& bottom, float& left, float& right) const override;
  const uint8_t* GetButtons() const override { return m_Buttons; }
  uint8_t GetButtonValue(uint32_t b) const override;

  // The window whose client coordinates the cursor is given in, and whose
  // focus the reads wait for.
  void SetWindow(win32::HWND window) { m_Window = window; }
  win32::HWND GetWindow() const { return m_Window; }
  float GetHalfWidth() const { return m_HalfWidth; }
  float GetHalfHeight() const { return m_HalfHeight; }

 protected:
  uint8_t m_Connected = 0;
  uint8_t m_ID = UNREGISTERED_DEVICE;
  float m_Top = 0;
  float m_Bottom = 0;
  float m_Left = 0;
  float m_Right = 0;
  float m_HalfWidth = 0;
  float m_HalfHeight = 0;
  win32::HWND m_Window = nullptr;
  uint8_t m_Buttons[NbMouseButtons] = {};
};

class MouseWin : public Mouse {
 public:
  MouseWin();
  ~MouseWin() override;
  MouseWin(const MouseWin&) = delete;
  MouseWin& operator=(const MouseWin&) = delete;

  const char* GetTypeName() const override { return "MouseWin"; }
  bool IsKindOf(const char* name) const override;
  // Copies the last read's buttons while connected.
  void Update(uint32_t milliseconds) override;
  uint32_t Poll(uint32_t milliseconds) override;

  void GetMovement(float& x, float& y) override;
  void GetCursorPosition(float& x, float& y) override;
  int32_t GetWheel() override;
  bool OnConnect() override;
  bool OnDisconnect() override;

 private:
  struct DirectInputRecord {
    MouseWin* mouse;
    input::IDirectInput8A* directInput;
    input::IDirectInputDevice8A* device;
    // The last read: x, y and wheel motion, then the buttons.
    int32_t x;
    int32_t y;
    int32_t wheel;
    uint8_t buttons[NbMouseButtons];
  };

  bool ReadMouse();

  DirectInputRecord* m_DirectInput = nullptr;
};

}  // namespace Tollix
