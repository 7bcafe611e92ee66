#pragma once
// The engine's mouse state over the input layer's mouse device: enabled
// flag, scale, button mask, wheel, and the 16:9 area centred in the
// window. Main thread only.
#include <cstdint>

#include "kernel/math/vector.h"

// The mouse as the engine input layer hands it over (its time-filtered
// hook of the core library's mouse).
class EngineMouseDevice {
 public:
  virtual void GetCursorPosition(float* x, float* y) = 0;
  // The motion of the last read.
  virtual void GetMovement(float* x, float* y) = 0;
  virtual bool IsButtonDown(uint32_t button) = 0;
  virtual bool IsButtonJustPressed(uint32_t button) = 0;
  virtual bool IsButtonJustReleased(uint32_t button) = 0;
  virtual int32_t GetWheel() = 0;
  virtual void SetRect(float top, float bottom, float left, float right) = 0;

 protected:
  ~EngineMouseDevice() = default;
};

struct MouseState {
  EngineMouseDevice* m_pDevice = nullptr;
  int32_t m_Enabled = 0;
  float m_Scale = 1.0f;
  uint32_t m_ButtonMask = 0xFFFFFFFFu;
  int32_t m_WheelPosition = 0;
  int32_t m_WheelChange = 0;
  uint32_t m_WindowWidth = 0;
  uint32_t m_WindowHeight = 0;
  uint32_t m_AreaWidth = 0;
  uint32_t m_AreaHeight = 0;
};

extern MouseState g_MouseState;

// Set and cleared by the input layer when the mouse connects and
// disconnects.
void INP_SetMouseDevice(EngineMouseDevice* device);
void INP_MouseReset();
void INP_MouseDisable();
void INP_SetMouseEnabled(bool enabled);
void INP_SetMouseScale(float scale);
float INP_GetMouseScale();
void INP_SetMouseButtonMask(uint32_t mask);
uint32_t INP_GetMouseButtonMask();
// Once per engine frame: the 16:9 area of the "res" size, and the wheel.
void INP_MouseFrameStep();
void INP_SetMouseWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
mth::Vector3 INP_GetMousePosNormalized();
// The last motion divided by the scale; zero when disabled or absent.
mth::Vector3 INP_GetMouseMove();
mth::Vector3 INP_GetMousePosInWindow();
// Button bits 1, 2, 4 are the buttons; 8 and 16 the wheel turned away from
// and towards the user.
bool INP_IsMouseButtonDown(uint32_t button);
bool INP_IsMouseButtonJustPressed(uint32_t button);
bool INP_IsMouseButtonJustReleased(uint32_t button);
