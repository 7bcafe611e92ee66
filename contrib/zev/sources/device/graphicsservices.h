#pragma once
// The graphics services the application shell calls through the kernel's
// interface: creation of the device from the start-up parameters, the
// display state of the display facade, and the shader system's start-up and
// shutdown. Bound by the name "graphics::Services".
#include "kernel/services/graphics.h"

namespace zev {

class GraphicsServices final : public graphics::ServicesInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<graphics::ServicesInterface>(this, id); }

  bool CreateDevice(const graphics::DeviceParameters& parameters) override;
  void SetDeviceTimer(graphics::DeviceTimer* timer) override;
  void GetDesktopResolution(uint32_t* width, uint32_t* height) override;
  bool IsWindowed() override;
  void InitShaders() override;
  // Destroys the device, and the shader system with it.
  void ShutdownShaders() override;

  float GetRefreshRate() override;
  void SetBlackFrames(uint32_t frames) override;
  float GetDisplayFactor() override;
  void SetDisplayFactor(float factor) override;
  uint32_t GetDisplayModeCount() override;
  bool GetDisplayMode(uint32_t index, graphics::DisplayMode* mode) override;

 private:
  // Handed to the devices this creates (null: the system's clock).
  graphics::DeviceTimer* mp_DeviceTimer = nullptr;
};

extern com::ClassDescriptor g_GraphicsServicesDescriptor;

}  // namespace zev
