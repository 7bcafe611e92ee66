#pragma once
// Zev_material_SelfIllum ("Self Illumination for Deferred Shading"): a
// textured, tinted glow added over the deferred frame, or drawn with the
// transparent surfaces when its forward switch is set. A BasicOpaque
// material converts into it by copying.
#include <cstdint>

#include "materials/material.h"
#include "materials/uvmodifierstack.h"

class Texture;

class SelfIllumTemplate final : public MaterialTemplate {
 public:
  enum Define : uint32_t { kTonemap, kUVTransform, kDefineCount };

  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_SelfIllum"; }
  const char* GetDescription() const override { return "Self Illumination for Deferred Shading"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x2000000B; }
  static const char* GetEffectFile() { return "material/selfIllumOpaque.fx"; }

  uint64_t defines[kDefineCount] = {};
  uint8_t technique = kTechniqueAbsent;
};
extern SelfIllumTemplate g_SelfIllumTemplate;

// The parameters (copied by assignment).
struct SelfIllumParams {
  uint32_t blendMode = 27;
  float opacity = 1.0f;
  uint32_t forwardMode = 0;
  Texture* illumTexture = nullptr;
  uint32_t illumTextureOn = 1;
  float colour0[4] = {1, 1, 1, 1};
  float legacyWord = 1.0f;  // stored by version 1 only; unused
  uint32_t alphaTest = 0;
  float alphaRef = 0.5f;
  Texture* secondTexture = nullptr;
  uint32_t secondTextureOn = 1;
  float colour1[4] = {1, 1, 1, 1};
  float intensity = 1.0f;
  float scale = 1.0f;
};

class SelfIllum final : public Material {
 public:
  // Version 3 is the first that stores every field; later ones are unknown.
  static constexpr uint32_t kNewestVersion = 3;
  static constexpr uint32_t kIllumStage = 0;
  static constexpr uint32_t kSecondStage = 1;
  static constexpr uint32_t kPixelRegisters = 3;

  // The renderer's blend mode of a stored blend code.
  static uint32_t BlendModeOfCode(uint32_t code);

  SelfIllum() { Reset(); }
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override;
  uint32_t GetExcludedRenderFlags() const override { return p.forwardMode ? 2u : 0u; }
  void Prepare() override;
  void GetAlphaTestInfo(AlphaTestInfo* info) override;
  void GetTextureStages(uint8_t stages[8]) override;
  void Update(const zev::FrameClock& frame) override;
  // A SelfIllum copies whole; a BasicOpaque converts (colour, alpha test,
  // its colour texture and stack).
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(SelfIllum); }
  const MaterialTemplate& GetTemplate() const override { return g_SelfIllumTemplate; }
  void CollectResources(MaterialResourceList* list) const override;
  // Versions 0 to 3; textures are requested only once the whole block was
  // read, and a damaged block leaves the material as it was.
  bool Load(StreamReader& reader) override;
  uint32_t SetFloatParam(uint32_t id, float value) override;
  uint32_t SetVector3Param(uint32_t id, float x, float y, float z, float w) override;

  // Whether the build applies the alpha test (first texture, blend mode 27,
  // not forward).
  bool AlphaTestApplies() const;

  SelfIllumParams p;
  UVModifierStack uvStack;
};
