#pragma once
// The renderer's side of the lights that world modifiers own
// ("renderer::Lights"): lights made, read, copied and freed here, their
// fields read directly and their changes posted as the light's own
// requests, applied on the render thread in order.
#include "kernel/services/lights.h"

namespace zev {

class LightService final : public renderer::LightsInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;

  void* CreateLight() override;
  void DestroyLight(void* light) override;
  bool LoadLight(void* light, StreamReader& reader) override;
  bool CopyLight(void* to, const void* from) override;
  void ResolveLight(void* light) override;
  bool GetLightFields(const void* light, Fields* out) override;
  bool GetLightField(const void* light, uint32_t request, void* out, uint32_t bytes) override;
  bool PostLightField(void* light, uint32_t request, const void* value, uint32_t bytes) override;
  void SetLightFlagBits(void* light, uint32_t bits, bool on) override;
  bool SetSunCascadeCount(void* light, uint8_t count) override;
  void DispatchLightMessage(void* light, uint32_t value, uint32_t mask) override;
};

extern com::ClassDescriptor g_LightServiceDescriptor;

}  // namespace zev
