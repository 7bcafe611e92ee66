#pragma once
// Zev_material_VertexLitTransparency ("Vertex Lit Transparency (No
// Specular)"): blended surfaces of the transparency pass lit per vertex,
// with an optional detail texture and detail mask, near fades,
// depth-biased transparency and fog and lighting switches.
#include <cstdint>

#include "materials/material.h"
#include "materials/uvmodifierstack.h"

class Texture;

class VertexLitTemplate final : public MaterialTemplate {
 public:
  enum Define : uint32_t {
    kInstanceColour,
    kUVTransform,
    kBasicNearFade,
    kSphericNearFade,
    kAngularNearFade,
    kDiffuseDetail,
    kDiffuseDetailMask,
    kDepthBiased,
    kDefineCount
  };

  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_VertexLitTransparency"; }
  const char* GetDescription() const override { return "Vertex Lit Transparency (No Specular)"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000002; }
  static const char* GetEffectFile() { return "material/vertexTransparency.fx"; }

  uint64_t defines[kDefineCount] = {};
  uint8_t unlitTechnique = kTechniqueAbsent;
  uint8_t litTechnique = kTechniqueAbsent;
};
extern VertexLitTemplate g_VertexLitTemplate;

// The parameters (copied by assignment).
struct VertexLitParams {
  uint32_t unlit = 0;
  uint32_t latePass = 0;
  uint32_t instanceColour = 0;
  float detailBlend = 0.5f;
  float detailExtra[3] = {0.5f, 0.5f, 0.5f};  // stored only
  Texture* diffuseTexture = nullptr;
  uint32_t diffuseTextureOn = 1;
  float colour[4] = {1, 1, 1, 1};
  float intensity = 1.0f;
  Texture* detailTexture = nullptr;
  uint32_t detailTextureOn = 1;
  Texture* detailMaskTexture = nullptr;
  uint32_t detailMaskTextureOn = 1;
  float detailParams[4] = {0, 0, 0, 0};
  float spare = 1.0f;  // reset only
  uint32_t depthBiased = 0;
  uint32_t nearFadeOn[3] = {};  // basic, sphere-based, angular
  float depthBias = 0.01f;
  float nearFade[3] = {0.0f, 1.0f, 0.0f};
  float vertexParam = 0.0f;
  float pixelParam = 0.0f;
  uint32_t fog = 1;
  uint32_t blendMode = 1;
};

class VertexLitTransparency final : public Material {
 public:
  static constexpr uint32_t kNewestVersion = 8;
  enum Stage : uint32_t { kDiffuseStage, kDetailStage, kDetailMaskStage };
  static constexpr uint32_t kFirstVertexRegister = 17;
  static constexpr uint32_t kVertexRegisters = 3;
  static constexpr uint32_t kFirstPixelRegister = 4;
  static constexpr uint32_t kPixelRegisters = 2;
  static constexpr uint32_t kNearFadeRecordSize = 20;

  VertexLitTransparency() { Reset(); }
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override;
  uint32_t GetExcludedRenderFlags() const override { return 0x41; }
  void Prepare() override;
  void GetBaseTexture(BaseTextureInfo* info) override;
  void Update(const zev::FrameClock& frame) override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(VertexLitTransparency); }
  const MaterialTemplate& GetTemplate() const override { return g_VertexLitTemplate; }
  void CollectResources(MaterialResourceList* list) const override;
  // Versions below 6 keep the defaults; 6 to 8 are read; newer is refused.
  // Textures are requested only once the whole block was read.
  bool Load(StreamReader& reader) override;
  float GetFloatParam(uint32_t id) override;
  uint32_t SetFloatParam(uint32_t id, float value) override;
  uint32_t SetVector2Param(uint32_t id, float x, float y) override;
  uint32_t SetVector3Param(uint32_t id, float x, float y, float z, float w) override;
  uint32_t SetIntParam(uint32_t id, int32_t value) override;

  VertexLitParams p;
  UVModifierStack uvStack;
  UVModifierStack detailStack;
  // 1 when the last build chose the lit technique.
  uint32_t lit = 0;

 private:
  UVModifierStack* StackOfParam(uint32_t id);
};
