#pragma once
// The render passes of the frame pipeline: the small passes that only set
// states around the base drawing loop (post-lighting, refraction
// perturbation, post-process mask, bloom batch, extra depth list), the depth
// and G-buffer passes, the shadow-map pass, the smog pass and the
// transparency and reflection passes.
#include <cstdint>

#include "core/frame/renderpass.h"

class Texture;

namespace zev {

struct BlendState;

class PostLightingPass final : public RenderPass {
 public:
  explicit PostLightingPass(Renderer* renderer);
  uint32_t Init() override {
    mu32_Initialised = 1;
    return 1;
  }
  void Begin() override;
  // Takes back its define only: instancing is left as it is.
  void End() override;
};

class RefractionPerturbationPass final : public RenderPass {
 public:
  explicit RefractionPerturbationPass(Renderer* renderer);
  uint32_t Init() override { return 1; }
  uint32_t LoadShaders() override { return mu8_Effect == ShaderKey::kNoEffect ? 1 : 0; }
  void Begin() override;
};

class PostProcessMaskPass final : public RenderPass {
 public:
  explicit PostProcessMaskPass(Renderer* renderer);
  uint32_t Init() override { return 1; }
  uint32_t LoadShaders() override { return mu8_Effect == ShaderKey::kNoEffect ? 1 : 0; }
  void Begin() override;
  void End() override;
};

class BloomBatchPass final : public RenderPass {
 public:
  static constexpr uint32_t kFactorRegister = 6;
  explicit BloomBatchPass(Renderer* renderer);
  uint32_t Init() override { return 1; }
  uint32_t LoadShaders() override { return mu8_Effect == ShaderKey::kNoEffect ? 1 : 0; }
  void Begin() override;
  void End() override;
  // f to the fourth power, the value the pass uploads for a bloom factor.
  static float BatchFactor(float factor);
};

// The view's lens flares, each drawing itself (Visual::RenderDirect): with
// the occlusion switch set they issue their visibility queries, else they
// draw their sprites into the bound target.
class LensFlarePass final : public RenderPass {
 public:
  explicit LensFlarePass(Renderer* renderer);
  uint32_t Init() override { return 1; }
  void SetOcclusion(uint32_t on) { mu32_Occlusion = on; }
  uint32_t GetOcclusion() const { return mu32_Occlusion; }

 private:
  uint32_t mu32_Occlusion = 0;
};

// The view's extra depth list, drawn after the depth passes; with its
// switch set it writes no colour.
class ZColorListPass final : public RenderPass {
 public:
  explicit ZColorListPass(Renderer* renderer);
  uint32_t Init() override { return 1; }
  void Begin() override;
  void End() override;
  void SetColorWriteSwitch(uint32_t value) { mu32_ColorWriteSwitch = value; }
  uint32_t GetColorWriteSwitch() const { return mu32_ColorWriteSwitch; }

 private:
  uint32_t mu32_ColorWriteSwitch = 0;
};

class ZColorPass final : public RenderPass {
 public:
  static constexpr uint32_t kTimeRegister = 11;
  explicit ZColorPass(Renderer* renderer);
  uint32_t Init() override { return 1; }
  void Render(RenderList& list) override;
  void Begin() override;
  void End() override;
};

class ZPrepass final : public RenderPass {
 public:
  explicit ZPrepass(Renderer* renderer);
  uint32_t Init() override { return 1; }
  uint32_t LoadShaders() override;
  void Render(RenderList& list) override;
  void Begin() override;
  void End() override;
};

class FillZPosPass final : public RenderPass {
 public:
  static constexpr float kBackgroundDepth = 0.99999994f;
  explicit FillZPosPass(Renderer* renderer);
  uint32_t Init() override { return 1; }
  uint32_t LoadShaders() override;
  void Render(RenderList& list) override;
  void Begin() override;
  void End() override;
  // Fills what no object covered of the normal/position target; nothing
  // while the pipeline's fill switch is off.
  void FillBackground(uint32_t argument);
};

class GBufferDecalPass final : public RenderPass {
 public:
  explicit GBufferDecalPass(Renderer* renderer);
  uint32_t Init() override { return 1; }
  uint32_t LoadShaders() override;
  // Nothing while the renderer draws a mirrored view.
  void Render(RenderList& list) override;
  void Begin() override;
  void End() override;
  void SetMode(uint32_t mode);
  void EndMode(uint32_t mode);
};

class CrackDirtPass final : public RenderPass {
 public:
  explicit CrackDirtPass(Renderer* renderer);
  uint32_t Init() override { return 1; }
  uint32_t LoadShaders() override;
  void Render(RenderList& list) override;
  void Begin() override;
  void End() override;
};

class ShadowMapPass final : public RenderPass {
 public:
  explicit ShadowMapPass(Renderer* renderer);
  uint32_t Init() override { return 1; }
  uint32_t LoadShaders() override;
  void Begin() override;
  void End() override;

  // Set by the shadow-map code before it renders a light.
  const void* mp_Light = nullptr;
  float mf_DepthRange[5] = {};
  uint32_t mu32_CullSwitch = 0;
  uint32_t mu32_SecondSided = 0;
  float mf_LightMatrix[4][4] = {};
  // The plain (colour) map's depth: (light-view depth - offset) x scale.
  float mf_DepthOffsetScale[2] = {0.0f, 1.0f};
};

class SmogPass final : public RenderPass {
 public:
  // Draws for that renderer, which outlives it.
  explicit SmogPass(Renderer& renderer);
  ~SmogPass() override;
  uint32_t Init() override { return 1; }
  // Resolves its effect once and answers 1 every time.
  uint32_t LoadShaders() override;
  // Forgets the resolved effect and resolves it on the current shader
  // system: ids of a destroyed one name nothing (or another effect).
  void FindShaders();
  uint8_t GetEffect() const { return mu8_Effect; }
  uint8_t GetCompositeTechnique() const { return mu8_Techniques[0]; }
  void Release() override;
  void Render(RenderList& list) override;
  void Begin() override;
  void End() override;
  void UploadConstants();
  void Composite();
  void ReleaseBuffer();

  Texture* mp_Buffer = nullptr;
  uint32_t mu32_SubPass = 0;
  uint64_t mu64_DebugDefine = 0;
  uint64_t mu64_TextureDefine = 0;
  // The smog clock of this pass (so of its renderer), advanced by the
  // frame time at each upload.
  float mf_Clock = 0.0f;

 private:
  BlendState* mp_Blend = nullptr;
};

class TransparencyPass final : public RenderPass {
 public:
  explicit TransparencyPass(Renderer* renderer);
  ~TransparencyPass() override;
  uint32_t Init() override { return 1; }
  uint32_t LoadShaders() override;
  void Render(RenderList& list) override;
  void Begin() override;
  void End() override;

  // The render-target set of the context: the pass state's targets, and
  // the same with the back-buffer copy as colour target 0.
  RenderTargetSet* mp_Sets = nullptr;
};

// No context: resolves its two techniques, draws through the base loop.
class ReflectionPass final : public RenderPass {
 public:
  explicit ReflectionPass(Renderer* renderer);
  uint32_t Init() override { return 1; }
  uint32_t LoadShaders() override;
};

}  // namespace zev
