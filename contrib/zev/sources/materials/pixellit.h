#pragma once
// Zev_material_PixelLitTransparency ("Pixel Lit Transparency"): blended
// surfaces of the transparency pass lit per pixel by the forward-lighting
// constants. Colour texture with optional detail and detail mask,
// shininess, environment and normal maps, near fades, depth-biased
// transparency. Stored lists that name "Zev_material_BasicTransparent" get
// this class.
#include <cstdint>

#include "materials/material.h"
#include "materials/uvmodifierstack.h"

class Texture;

class PixelLitTemplate final : public MaterialTemplate {
 public:
  enum Define : uint32_t {
    kInstanceColour,
    kUVTransform,
    kBasicNearFade,
    kSphericNearFade,
    kAngularNearFade,
    kDiffuseDetail,
    kDiffuseDetailMask,
    kShininess,
    kBump,
    kNormalObjectSpace,
    kDepthBiased,
    kEnvMapTexture,
    kDiffuseLighting,
    kSpecularLighting,
    kNormalMapBC5,
    kDefineCount
  };

  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_PixelLitTransparency"; }
  const char* GetDescription() const override { return "Pixel Lit Transparency"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000002; }
  static const char* GetEffectFile() { return "material/pixelTransparency.fx"; }

  uint64_t defines[kDefineCount] = {};
  uint8_t litTechnique = kTechniqueAbsent;
  uint8_t unlitTechnique = kTechniqueAbsent;
};
extern PixelLitTemplate g_PixelLitTemplate;

// The parameters (copied by assignment); colours are c0..c3.
struct PixelLitParams {
  uint32_t diffuseLightingOn = 1;
  uint32_t specularLightingOn = 1;
  uint32_t secondListOn = 0;
  uint32_t fogOn = 0;
  uint32_t instanceColourOn = 0;
  float detailFactor = 0.5f;
  float detailWords[3] = {0.5f, 0.5f, 0.5f};  // stored only
  Texture* colourTexture = nullptr;
  uint32_t colourOn = 1;
  float colour[4] = {1, 1, 1, 1};
  float colourMultiplier = 1.0f;
  Texture* detailTexture = nullptr;
  uint32_t detailOn = 1;
  Texture* detailMaskTexture = nullptr;
  uint32_t detailMaskOn = 1;
  Texture* shininessTexture = nullptr;
  uint32_t shininessOn = 1;
  float specular[4] = {1, 1, 1, 1};
  float specularMultiplier = 1.0f;
  float specularPower = 0.0f;
  float shininess = 0.0f;
  float fresnel = 0.0f;
  float envMapFactor = 0.8f;
  float envIntensity = 0.0f;
  float envFactorB = 0.0f;
  Texture* envTexture = nullptr;
  uint32_t envOn = 1;
  float envColour[4] = {0, 0, 0, 0};
  float envMultiplier = 1.0f;
  Texture* bumpTexture = nullptr;
  uint32_t bumpOn = 1;
  uint32_t objectSpaceNormalOn = 0;
  uint32_t depthBiasedOn = 0;
  uint32_t nearFadeOn[3] = {};  // basic, sphere-based, angular
  float depthBias = 0.01f;
  float nearFade[3] = {0.0f, 1.0f, 0.0f};
  uint32_t blendIndex = 1;
};

class PixelLitTransparency final : public Material {
 public:
  static constexpr uint32_t kNewestVersion = 9;
  enum Stage : uint32_t { kColourStage, kDetailStage, kDetailMaskStage, kShininessStage, kEnvStage, kBumpStage };
  static constexpr uint32_t kVertexRegister = 17;
  static constexpr uint32_t kFirstPixelRegister = 5;
  static constexpr uint32_t kPixelRegisters = 5;
  static constexpr uint32_t kNearFadeRecordSize = 20;
  static constexpr uint8_t kBC5Format = 32;

  PixelLitTransparency() { Reset(); }
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override;
  uint32_t GetExcludedRenderFlags() const override { return 0x41; }
  void Prepare() override;
  void GetBaseTexture(BaseTextureInfo* info) override;
  void Update(const zev::FrameClock& frame) override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(PixelLitTransparency); }
  const MaterialTemplate& GetTemplate() const override { return g_PixelLitTemplate; }
  void CollectResources(MaterialResourceList* list) const override;
  // Versions 7 to 9 (older data keeps the defaults, newer is refused).
  // Textures are requested only once the whole block was read.
  bool Load(StreamReader& reader) override;
  float GetFloatParam(uint32_t id) override;
  uint32_t SetFloatParam(uint32_t id, float value) override;
  uint32_t SetVector2Param(uint32_t id, float x, float y) override;
  uint32_t SetVector3Param(uint32_t id, float x, float y, float z, float w) override;
  int32_t GetIntParam(uint32_t id) override;
  uint32_t SetIntParam(uint32_t id, int32_t value) override;

  PixelLitParams p;
  UVModifierStack colourStack;
  UVModifierStack detailStack;
  UVModifierStack bumpStack;
  // 1 when the last build chose the lit technique.
  uint32_t lit = 0;

 private:
  // The stack a parameter identifier addresses (groups 1 and 2), or null.
  UVModifierStack* StackOfParam(uint32_t id);
};
