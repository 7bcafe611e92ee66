#pragma once
// Zev_material_CrackDirt ("CrackDirt"): decals (cracks, dirt, stains)
// blended over geometry already drawn. In the deferred path it writes only
// the G-buffer channels it carries (colour, specular, normal), chosen by the
// colour write masks of its template's blend-state table; in the forward
// path it blends into the colour target. It fades out with distance.
#include <cstdint>

#include "materials/material.h"
#include "materials/uvmodifierstack.h"

class Texture;

namespace zev {
struct BlendState;
class GraphicsDevice;
}

class CrackDirtTemplate final : public MaterialTemplate {
 public:
  enum Define : uint32_t {
    kDiffuse,
    kSpecular,
    kBump,
    kNormalMapBC5,
    kUV2Details,
    kUVTransform,
    kUnbiasAlbedo,
    kMask,
    kDxt1Diffuse,
    kNoise,
    kDefineCount
  };
  static constexpr uint32_t kBlendSets = 3;
  static constexpr uint32_t kBlendPatterns = 32;
  // The pattern every set uses in the forward path.
  static constexpr uint32_t kForwardPattern = 16;

  // Reset forgets the table without freeing it; Release drops the table's
  // references (the template manager's destruction).
  void Reset() override;
  void Release() override;
  // Finds the effect, its defines and techniques, then builds the table.
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_CrackDirt"; }
  const char* GetDescription() const override { return "CrackDirt"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000004; }
  static const char* GetEffectFile() { return "material/crackDirt.fx"; }

  // The colour write mask of pattern j (one hexadecimal digit of red,
  // green, blue per render target, target 0 lowest).
  static uint16_t WriteMask(uint32_t pattern);
  // The blend states of every set and pattern, from the device's state
  // cache (none without a device).
  void BuildBlendStates(zev::GraphicsDevice* device);

  uint64_t defines[kDefineCount] = {};
  uint8_t deferredTechnique = kTechniqueAbsent;
  uint8_t forwardTechnique = kTechniqueAbsent;
  zev::BlendState* blendStates[kBlendSets][kBlendPatterns] = {};
};
extern CrackDirtTemplate g_CrackDirtTemplate;

// The material's parameters (copied by assignment). Values marked stored
// only are read and copied; nothing uses them.
struct CrackDirtParams {
  uint32_t uv2DetailsOn = 0;
  Texture* diffuseTexture = nullptr;
  uint32_t diffuseOn = 1;
  float diffuseColour[4] = {1, 1, 1, 1};
  float diffuseMultiplier = 1.0f;
  Texture* maskTexture = nullptr;
  uint32_t maskOn = 1;
  Texture* noiseTexture = nullptr;
  uint32_t noiseOn = 0;
  float noiseA = 2.0f;
  float noiseB = 0.5f;
  float noiseC = 0.0f;
  Texture* specularTexture = nullptr;
  uint32_t specularOn = 1;
  float specularColour[4] = {1, 1, 1, 1};  // stored only
  float specularMultiplier = 1.0f;         // stored only
  Texture* bumpTexture = nullptr;
  uint32_t bumpOn = 0;
  float storedOnes[5] = {1, 1, 1, 1, 1};  // stored only
  float storedZeros[4] = {};              // stored only
  float fadeStart = 30.0f;
  float fadeEnd = 50.0f;
  float storedLate[3] = {};  // stored only
  float valueD = 1.0f;
  float rangeCentre = 0.5f;
  float rangeHalfWidth = 0.5f;
  float storedPair[2] = {1.0f, 0.5f};  // stored only
  uint32_t blendMode = 0;
};

class CrackDirt final : public Material {
 public:
  static constexpr uint32_t kNewestVersion = 10;
  // Texture stages.
  static constexpr uint32_t kBumpStage = 0;
  static constexpr uint32_t kDiffuseStage = 3;
  static constexpr uint32_t kSpecularStage = 4;
  static constexpr uint32_t kMaskStage = 5;
  static constexpr uint32_t kNoiseStage = 6;
  // Registers: pixel 0 to 2, vertex 12 (the distance fade).
  static constexpr uint32_t kFadeRegister = 12;
  static constexpr uint32_t kStateRecordKind = 7;
  static constexpr uint32_t kStateRecordValue = 0x113;
  static constexpr uint32_t kBlendModeMultiplied = 5;
  static constexpr uint32_t kBlendModeUnbiased = 11;

  CrackDirt() { m_Stack.Init(); }
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override;
  uint32_t GetExcludedRenderFlags() const override { return 0x2; }
  void Prepare() override;
  void GetBaseTexture(BaseTextureInfo* info) override;
  void GetTextureStages(uint8_t stages[8]) override;
  void GetDrawMode(uint32_t* mode) override { *mode = mu32_DrawMode; }
  void Update(const zev::FrameClock& frame) override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(CrackDirt); }
  const MaterialTemplate& GetTemplate() const override { return g_CrackDirtTemplate; }
  void CollectResources(MaterialResourceList* list) const override;
  // Every version up to the newest; a newer one is refused. Textures are
  // requested only once the whole block was read.
  bool Load(StreamReader& reader) override;
  float GetFloatParam(uint32_t id) override;
  uint32_t SetFloatParam(uint32_t id, float value) override;

  // The distance-fade register: (h, -(end^2) h, forward, 0) with
  // h = -1 / (end^2 - start^2), the start kept below the end.
  static void FadeConstant(float start, float end, bool forward, float out[4]);
  // The blend set of a blend mode.
  static uint32_t BlendSet(uint32_t blendMode);

  CrackDirtParams p;
  UVModifierStack m_Stack;
  uint32_t mu32_DrawMode = 0;
};
