#pragma once
// The lighting library's light source for forward-lit drawing
// ("lighting::LightSource"): the current view's light list and the frame's
// sun, as the lighting stages of the renderer that made it keep them. The
// lighting makes no spherical-harmonics probe volumes of the forward form,
// so it offers none.
#include "zev/visualhooks.h"

namespace zev {

class Renderer;
class RenderList;

class LightSourceService final : public LightSourceInterface {
 public:
  // Reads the lighting and the frame pipeline of the renderer given here
  // (the renderer makes and binds the light source with its lighting).
  explicit LightSourceService(Renderer& renderer) : mp_Renderer(&renderer) {}
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<LightSourceInterface>(this, id); }

  // The lights of the view being drawn (none outside a view, or without a
  // lighting subsystem).
  uint32_t GetLightCount() override;
  ViewOwner* GetLight(uint32_t index) override;
  // The owner of the frame's sun: its entry in the view's light list, or
  // the renderer's own light; null when the frame has no sun.
  const ViewOwner* GetSun() override;
  uint32_t GetProbeVolumeCount() override { return 0; }
  const ProbeVolume* GetProbeVolume(uint32_t /*index*/) override { return nullptr; }
  uint32_t GetVolumeCounter() override { return 0; }

 private:
  RenderList* ViewLights() const;

  Renderer* mp_Renderer;
};

// No factory: the registry cannot make a light source without the renderer
// whose lighting it reads; Renderer binds one made with itself.
extern com::ClassDescriptor g_LightSourceServiceDescriptor;

}  // namespace zev
