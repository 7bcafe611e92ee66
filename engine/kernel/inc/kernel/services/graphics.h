#pragma once
// Services of the graphics device backend that start-up, shutdown and the
// display facade call. Bound by the application shell from the
// implementation "graphics::Services"; null while absent.
#include <cstdint>

#include "kernel/com/registry.h"
#include "win32/window.h"

namespace graphics {

// Handed to the device, fields in this order.
struct DeviceParameters {
  static constexpr uint32_t kWindowed = 0x1;
  static constexpr uint32_t kNoHardwareDevice = 0x4;
  static constexpr uint32_t kTextureCapture = 0x8;
  // The device keeps the logs of its calls and draws that tests read; a
  // game's device keeps none.
  static constexpr uint32_t kRecordCalls = 0x10;

  uint32_t mu32_Width;
  uint32_t mu32_Height;
  uint32_t mu32_Sixteen;  // 16
  uint32_t mu32_Eight;    // 8
  uint32_t mu32_VerticalSync;  // 0 off, 1 on, 2 the second mode
  uint32_t mu32_Multisample;   // 0, 1, 2 or 4
  uint32_t mu32_Zero;
  uint32_t mu32_Flags;
  win32::HWND m_Window;
};

struct DisplayMode {
  uint32_t mu32_Width;
  uint32_t mu32_Height;
  uint32_t mu32_RefreshRate;
  uint32_t mu32_Format;
};

// The device's waits and its time measurement. The device sleeps while it
// is lost and between reset attempts; tests hand a timer of their own to the
// devices they create so that nothing waits in real time.
class DeviceTimer {
 public:
  virtual ~DeviceTimer() = default;
  virtual void Sleep(uint32_t milliseconds) = 0;
  virtual int64_t Counter() = 0;
  virtual int64_t Frequency() = 0;
};

// The 32-bit-per-pixel mode format of the adapter's list.
inline constexpr uint32_t kFormatX8R8G8B8 = 22;

class ServicesInterface : public com::Component {
 public:
  // GraphicsDevice::Create: the device in its global; true when made.
  virtual bool CreateDevice(const DeviceParameters& parameters) = 0;
  // The timer the devices created from now on wait and measure with (null:
  // the system's clock); the caller keeps it alive while they live.
  virtual void SetDeviceTimer(DeviceTimer* timer) = 0;
  virtual void GetDesktopResolution(uint32_t* width, uint32_t* height) = 0;
  virtual bool IsWindowed() = 0;
  // ShaderManager::Init and ::Shutdown (which also destroys the device).
  virtual void InitShaders() = 0;
  virtual void ShutdownShaders() = 0;

  // Display state read and set by the display facade.
  virtual float GetRefreshRate() = 0;
  virtual void SetBlackFrames(uint32_t frames) = 0;
  virtual float GetDisplayFactor() = 0;
  virtual void SetDisplayFactor(float factor) = 0;
  virtual uint32_t GetDisplayModeCount() = 0;
  virtual bool GetDisplayMode(uint32_t index, DisplayMode* mode) = 0;
};
extern com::InterfacePointer<ServicesInterface> g_pServices;

}  // namespace graphics
