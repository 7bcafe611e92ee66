#pragma once
// The renderer's side of the lights that world modifiers own
// ("renderer::Lights"): lights made, read, copied and freed here, their
// fields read directly and their changes posted as the light's own
// requests, applied in order on the command lists of the renderer that
// made the service.
#include "kernel/services/lights.h"

namespace zev {

class Renderer;
class RenderContext;

class LightService final : public renderer::LightsInterface {
 public:
  // The renderer given here shows the lights and runs their posted changes
  // (the renderer makes and binds the service it serves); the lights read
  // here take their textures from its context's build target.
  LightService(Renderer& renderer, RenderContext& context) : mp_Renderer(&renderer), mp_Context(&context) {}
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<renderer::LightsInterface>(this, id); }

  renderer::InstanceHandle* CreateLight() override;
  void DestroyLight(renderer::InstanceHandle* light) override;
  bool LoadLight(renderer::InstanceHandle* light, StreamReader& reader) override;
  bool CopyLight(renderer::InstanceHandle* to, const renderer::InstanceHandle* from) override;
  void ResolveLight(renderer::InstanceHandle* light) override;
  bool GetLightFields(const renderer::InstanceHandle* light, Fields* out) override;
  bool GetLightField(const renderer::InstanceHandle* light, uint32_t request, std::span<std::byte> out) override;
  bool PostLightField(renderer::InstanceHandle* light, uint32_t request, std::span<const std::byte> value) override;
  void SetLightFlagBits(renderer::InstanceHandle* light, uint32_t bits, bool on) override;
  bool SetSunCascadeCount(renderer::InstanceHandle* light, uint8_t count) override;
  void DispatchLightMessage(renderer::InstanceHandle* light, uint32_t value, uint32_t mask) override;

 private:
  Renderer* mp_Renderer;
  RenderContext* mp_Context;
};

// No factory: the registry cannot make a service without the renderer it
// serves; Renderer binds one made with itself.
extern com::ClassDescriptor g_LightServiceDescriptor;

}  // namespace zev
