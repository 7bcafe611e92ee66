#pragma once
// The post-process chain of the frame pipeline: a render-settings record
// (what the view asked of post-processing) extended with the eighteen effect
// objects that run after the scene is lit. The effects belong to the
// lighting code, which makes them through LightingStages; this object puts
// them together in their fixed order and takes them apart again.
#include <cstdint>

#include "core/lightingstages.h"
#include "lighting/rendersettings.h"

class Texture;

namespace zev {

class PostProcessChain : public RenderSettings {
 public:
  static constexpr uint32_t kEffectCount = LightingStages::kPostEffectCount;
  // Update flags: bit 0 asks for a run, bit 1 for the settings to be taken
  // again.
  static constexpr uint32_t kUpdateRun = 0x1;
  static constexpr uint32_t kUpdateSettings = 0x2;

  // Makes the texture wrapper and the effects (a slot stays empty when the
  // lighting code gives none). The owner (the frame pipeline) passes the
  // chain to whatever runs it; there is no current chain.
  PostProcessChain();
  // Deletes the effects in creation order.
  ~PostProcessChain();

  // Takes the view's settings and raises both update flags.
  void CopySettings(const RenderSettings& settings);
  // The size-dependent resources of every effect (display size change).
  void ReleaseEffects();

  PostProcessEffect* GetEffect(uint32_t index) const { return index < kEffectCount ? mp_Effects[index] : nullptr; }

  uint8_t mu8_Effect = 255;
  uint8_t mu8_Technique = 143;
  uint32_t mu32_UpdateFlags = 0;
  // Wraps render targets for the effects.
  Texture* mp_Wrapper = nullptr;
  // A render target an effect keeps across frames (released with the chain).
  Texture* mp_HeldTarget = nullptr;
  // The mask channels the post-process mask materials write this frame
  // (bits 0-6: red one/zero, green one/zero, blue one/zero, blue blended).
  uint32_t mu32_MaskChannels = 0;

 private:
  PostProcessEffect* mp_Effects[kEffectCount] = {};
};

}  // namespace zev
