#pragma once
// The post-process effects of the lighting code, made for the chain by
// DeferredShading::CreatePostEffect (the screen effects are in
// screeneffects.h). Index 7 takes the null effect: never active, so its
// enable bit is cleared and its slot skipped.
#include <cstdint>

#include "core/frame/postprocesschain.h"

namespace zev {

class DeferredShading;

// Builds effect `index` (chain order) for the chain; null when out of range.
// The bloom reads the lighting that made the chain (its sun and its
// luminance option); without one it has no god rays and no fake luminance.
PostProcessEffect* CreatePostProcessEffect(uint32_t index, PostProcessChain& chain,
                                           const DeferredShading* lighting);

class NullEffect final : public PostProcessEffect {
 public:
  using PostProcessEffect::PostProcessEffect;
  void Prepare() override {}
  bool IsActive(const PostProcessChain&) override { return false; }
};

// An effect that adds its defines to one pass of the main effect and owns
// that pass; its defines are looked up by name in the main effect.
class SimplePostEffect : public PostProcessEffect {
 public:
  SimplePostEffect(PostProcessChain& chain, uint32_t pass) : PostProcessEffect(chain), mu32_OwnPass(pass) {}
  void Prepare() override;

 protected:
  uint64_t mu64_Enable = 0;
  uint32_t mu32_OwnPass;
};

// Smooths edges in pass 0, drawn as three sub-passes of the main effect:
// a copy that marks the stencil, the edge detection that marks edge pixels
// and the smoothing of the marked pixels.
class EdgeAAEffect final : public SimplePostEffect {
 public:
  enum SubPass : uint32_t { kCopy, kDetect, kSmooth, kSubPassCount };
  explicit EdgeAAEffect(PostProcessChain& chain) : SimplePostEffect(chain, 0) {}
  void ResolveShaders(uint8_t mainEffect) override;
  // Only with its three sub-pass techniques: without one the effect stays
  // out and the chain runs on.
  bool IsActive(const PostProcessChain& chain) override;
  void Prepare() override;
  uint32_t BindPassInputs(uint32_t pass) override;
  void DrawPass(uint32_t pass, const float rect[4], uint64_t vertexDefines, uint64_t pixelDefines) override;
  // Pixel register 4: the three edge weights over their sum, 1. Weights
  // that add up to 0 (as a world file may give them) count a third each.
  static void Weights(const EdgeAASettings& settings, float out[4]);
  uint8_t GetTechnique(uint32_t subPass) const { return mu8_Techniques[subPass]; }

 private:
  uint8_t mu8_Techniques[kSubPassCount] = {PostProcessChain::kNoTechnique, PostProcessChain::kNoTechnique,
                                           PostProcessChain::kNoTechnique};
  uint64_t mu64_ShowEdges = 0;
  uint64_t mu64_StencilFirst = 0;
  uint64_t mu64_StencilSecond = 0;
};

// Blends pass 0 with the previous frame's copy.
class TemporalAAEffect final : public SimplePostEffect {
 public:
  static constexpr uint32_t kPreviousStage = 7;
  explicit TemporalAAEffect(PostProcessChain& chain) : SimplePostEffect(chain, 0) {}
  void ResolveShaders(uint8_t mainEffect) override { mu64_Enable = FindDefine(mainEffect, "ENABLE_TAA"); }
  uint32_t BindPassInputs(uint32_t pass) override;
};

// Darkens or textures the image's borders.
class VignettingEffect final : public SimplePostEffect {
 public:
  static constexpr uint32_t kRegister = 36;
  explicit VignettingEffect(PostProcessChain& chain) : SimplePostEffect(chain, 1) {}
  void ResolveShaders(uint8_t mainEffect) override;
  bool IsActive(const PostProcessChain& chain) override;
  void Prepare() override;
  uint32_t BindPassInputs(uint32_t pass) override;
  // Pixel register 36: (e, 1 / 2h, -(c - h) / 2h, f), the ramp running from
  // radius c - h to c + h; (e, 0, 0, f) without a half-width.
  static void Constants(const VignettingSettings& settings, float out[4]);

 private:
  static Texture* Usable(Texture* texture);
  uint64_t mu64_Blend = 0;
};

// Tints the image with a colour.
class FullscreenColorEffect final : public SimplePostEffect {
 public:
  static constexpr uint32_t kRegister = 37;
  explicit FullscreenColorEffect(PostProcessChain& chain) : SimplePostEffect(chain, 1) {}
  void ResolveShaders(uint8_t mainEffect) override { mu64_Enable = FindDefine(mainEffect, "ENABLE_FULLSCREENCOLOR"); }
  bool IsActive(const PostProcessChain& chain) override { return chain.Params().fullscreenColor.mu32_Value != 0; }
  uint32_t BindPassInputs(uint32_t pass) override;
};

// Separates the colour channels in a pass of its own.
class ChromaticAberrationEffect final : public SimplePostEffect {
 public:
  static constexpr uint32_t kRegister = 41;
  explicit ChromaticAberrationEffect(PostProcessChain& chain) : SimplePostEffect(chain, 2) {}
  void ResolveShaders(uint8_t mainEffect) override {
    mu64_Enable = FindDefine(mainEffect, "ENABLE_CHROMATIC_ABERRATION");
  }
  bool IsActive(const PostProcessChain& chain) override { return chain.Params().chromaticAberration > 0.0f; }
  uint32_t BindPassInputs(uint32_t pass) override;
};

}  // namespace zev
