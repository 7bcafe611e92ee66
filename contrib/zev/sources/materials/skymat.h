#pragma once
// Zev_material_SkyMat: the sky dome. A vertical colour gradient, a sun disc
// and halo lit from the frame's sun, an optional back colour and up to four
// texture layers (clouds). Its parameters are a SkySettings block, the same
// one a view's render settings carry: a view that overrides the sky draws
// every sky material with its own block. The shader constants are computed
// again at every draw, so a moving sun or a scrolling layer needs no
// rebuild.
#include <cstdint>

#include "lighting/skysettings.h"
#include "materials/material.h"

class RenderSettings;
class Texture;

class SkyTemplate final : public MaterialTemplate {
 public:
  enum Define : uint32_t { kSun, kHalo, kColourBack, kLayer0, kDefineCount = kLayer0 + SkySettings::kLayerCount };

  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_SkyMat"; }
  const char* GetDescription() const override { return "Sky material for Deferred Shading"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000001; }
  static const char* GetEffectFile() { return "material/skyMat.fx"; }

  uint64_t defines[kDefineCount] = {};
  uint8_t technique = kTechniqueAbsent;
};
extern SkyTemplate g_SkyTemplate;

class SkyMat final : public Material {
 public:
  static constexpr uint32_t kLayerCount = SkySettings::kLayerCount;
  static constexpr uint32_t kNewestVersion = 9;
  static constexpr uint32_t kNewestBlockVersion = 8;
  static constexpr uint32_t kConstantCount = 16;
  // Layers are filtered and wrap (they scroll), whatever their own sampler.
  static constexpr uint32_t kLayerSampler = 5;
  static constexpr uint32_t kRenderFlags = 0x20000;

  SkyMat() { Reset(); }
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  // The base rebuild when needed; the constants are refreshed every time.
  uint32_t EnsurePrograms(const zev::FrameClock& frame) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override { return renderFlags = kRenderFlags; }
  uint32_t GetExcludedRenderFlags() const override { return 0xA; }
  void Prepare() override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(SkyMat); }
  const MaterialTemplate& GetTemplate() const override { return g_SkyTemplate; }
  void CollectResources(MaterialResourceList* list) const override;
  // Versions up to the newest; newer ones are refused, as is a damaged
  // block (the material keeps its values). Textures are requested only
  // once the whole block was read.
  bool Load(StreamReader& reader) override;
  uint32_t SetFloatParam(uint32_t id, float value) override;
  uint32_t SetVector3Param(uint32_t id, float x, float y, float z, float w) override;

  // The block the sky draws with: the current view's when it overrides the
  // sky, else the material's own.
  const SkySettings& ActiveSettings(const zev::RenderContext* context) const;
  // The 16 pixel registers of a block for a sun direction (already
  // negated and normalised).
  static void ComputeConstants(const SkySettings& s, const float sunDirection[3], float out[kConstantCount][4]);
  // The sun light direction of the renderer's lighting, negated and
  // normalised; (0, 0, 1) without a renderer, lighting or sun, zero for a
  // zero-length direction.
  static void SunDirection(const zev::RenderContext* context, float out[3]);

  SkySettings sky;
  uint32_t layerOn[kLayerCount] = {};
  Texture* layerTexture[kLayerCount] = {};
};
