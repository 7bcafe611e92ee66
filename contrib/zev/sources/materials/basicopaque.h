#pragma once
// Zev_material_BasicOpaque: the standard material of opaque geometry and the
// renderer's default material. A colour layer (texture, tint, detail texture
// with its own tint and mask, alpha-test mask), shininess and bump layers
// with detail textures and a shared detail mask, a specular and environment
// block, and switches for atlases, instance colours, a second colour
// modulation and world-space mapping.
#include <cstdint>

#include "materials/material.h"
#include "materials/uvmodifierstack.h"

class Texture;
namespace zev {
class GraphicsDevice;
}

class BasicOpaqueTemplate final : public MaterialTemplate {
 public:
  enum Technique : uint32_t { kGBuffer = 0, kForward = 1, kTechniqueCount };
  enum Define : uint32_t {
    kColor2Mod,
    kUV2Details,
    kAtlas,
    kNormalMapBC5,
    kNormalObjectSpace,
    kInstanceColor,
    kUVTransform,
    kDiffuseDetail,
    kDiffuseDetailMask,
    kMask,
    kMaskTexture,
    kShininess,
    kShininessTexture,
    kShininessDetail,
    kShininessDetailMask,
    kFresnel,
    kBumpTexture,
    kBumpDetail,
    kBumpDetailMask,
    kXYZMapping,
    kDefineCount
  };
  static const char* const kDefineNames[kDefineCount];

  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_BasicOpaque"; }
  const char* GetDescription() const override { return "Basic Opaque for Deferred Shading"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000009; }
  const char* GetEffectFile() const { return "material/basicOpaque.fx"; }

  uint8_t techniques[kTechniqueCount] = {kTechniqueAbsent, kTechniqueAbsent};
  uint64_t defines[kDefineCount] = {};
};

extern BasicOpaqueTemplate g_BasicOpaqueTemplate;

class BasicOpaque final : public Material {
 public:
  static constexpr uint32_t kLayerColour = 0;
  static constexpr uint32_t kExcludedFlags = 0x8;
  // The deferred lighting pass's decode constant.
  static constexpr uint32_t kLightingDecodeRegister = 218;
  // Where each draw instance's own block goes (its lightmap constants or
  // its light probe's coefficients): pixel registers from 40.
  static constexpr uint32_t kInstanceBlockRegister = 40;

  // Everything the class copies and resets besides the base fields.
  struct Parameters {
    // colour layer
    uint32_t colourOn = 1, maskOn = 0, detailOn = 1, detailMaskOn = 1, maskTextureOn = 1;
    Texture* colourTexture = nullptr;
    float colour[4] = {1, 1, 1, 1};
    float colourMultiplier = 1;
    Texture* detailTexture = nullptr;
    float detailColour[4] = {1, 1, 1, 1};
    float detailMultiplier = 1, detailFactor = 0.5f;
    Texture* detailMaskTexture = nullptr;
    Texture* maskTexture = nullptr;
    float alphaReference = 0.5f;
    // detail UV layer
    uint32_t uv2DetailsOn = 0;
    // shininess layer
    Texture* shininessTexture = nullptr;
    uint32_t shininessOn = 1;
    float shininess = 1.0f;
    Texture* shininessDetailTexture = nullptr;
    uint32_t shininessDetailOn = 1;
    float shininessDetailFactor = 0.5f;
    uint32_t shininessMaskOn = 1;
    // bump layer
    Texture* bumpTexture = nullptr;
    Texture* bumpDetailTexture = nullptr;
    float bumpDetailFactor = 0.5f;
    uint32_t bumpOn = 1, bumpDetailOn = 1, bumpMaskOn = 1, objectSpaceNormalOn = 0;
    // detail-mask layer
    Texture* sharedDetailMaskTexture = nullptr;
    // lighting block
    float specularPower = 12.0f, environmentB = 0, environmentIntensity = 0, fresnel = 1.0f;
    // extra texture
    Texture* extraTexture = nullptr;
    uint32_t extraOn = 1;
    // switches and sizes
    uint32_t color2ModOn = 0, atlasOn = 0;
    uint32_t m_useInstanceColor = 0, m_isLevelDesignMaterial = 0;
    int32_t atlasUV1Size = 1, m_atlasChannelUV2Size = 1;
    // Not stored: the material stands in for a stored block that could not
    // be read, and shows the renderer's "Internal/ObsoleteMat" checkerboard.
    uint32_t m_standsForDamaged = 0;
  };

  BasicOpaque();

  void Reset() override;
  void Destroy(bool releaseTextures) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override;
  uint32_t GetExcludedRenderFlags() const override { return kExcludedFlags; }
  void Prepare() override;
  void GetAlphaTestInfo(AlphaTestInfo* info) override;
  void GetBaseTexture(BaseTextureInfo* info) override;
  void GetTextureStages(uint8_t stages[8]) override;
  void Update(const zev::FrameClock& frame) override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(BasicOpaque); }
  const MaterialTemplate& GetTemplate() const override { return g_BasicOpaqueTemplate; }
  void CollectResources(MaterialResourceList* list) const override;
  bool Load(StreamReader& reader) override;
  float GetFloatParam(uint32_t id) override;
  uint32_t SetFloatParam(uint32_t id, float value) override;
  uint32_t SetVector2Param(uint32_t id, float x, float y) override;
  uint32_t SetVector3Param(uint32_t id, float x, float y, float z, float w) override;
  int32_t GetIntParam(uint32_t id) override;
  uint32_t SetIntParam(uint32_t id, int32_t value) override;

  // Uploads the lighting decode constant once before the deferred lighting.
  static void UploadLightingDecode(zev::GraphicsDevice& device);

  Parameters p;
  UVModifierStack colourStack;
  UVModifierStack detailStack;
  UVModifierStack detailMaskStack;

 private:
  // The textures in registration order.
  static constexpr uint32_t kTextureCount = 10;
  void GetTextures(Texture* const* out[kTextureCount]) const;
  UVModifierStack* StackOfGroup(uint32_t group);
};
