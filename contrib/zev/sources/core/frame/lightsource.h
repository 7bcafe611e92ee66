#pragma once
// The lights that forward-lit visuals see ("renderer::LightSource"): the
// lights of the view being drawn, in the view's order, and the frame's sun
// light the lighting stages keep. Light-probe volumes are not offered: the
// probe-volume lights keep their probes in a form of their own (none are
// listed; the volume counter stays 0).
#include "zev/visualhooks.h"

namespace zev {

class LightSource final : public LightSourceInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;

  // The light list of the view being drawn (between views, that of the
  // last view drawn; empty without a renderer).
  uint32_t GetLightCount() override;
  ViewOwner* GetLight(uint32_t index) override;
  // The sun the lighting stages chose this frame, or null.
  ViewOwner* GetSun() override;
  uint32_t GetProbeVolumeCount() override { return 0; }
  const ProbeVolume* GetProbeVolume(uint32_t) override { return nullptr; }
  uint32_t GetVolumeCounter() override { return 0; }
};

extern com::ClassDescriptor g_LightSourceDescriptor;

}  // namespace zev
