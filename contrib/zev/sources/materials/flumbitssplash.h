/*
 * Declares an effect material and the template that describes it. One global template object keeps
 * the shader lookup results, and GetTemplate gives each instance that same object. An instance
 * keeps its own clock, flag word, texture records, four curve pairs and a CPU copy of its vertex
 * constants. Several choices are derived from this state on demand: the flag word sets how much of
 * the vertex block counts, and the blend kind sets which render flags are excluded.
 */
#pragma once
// Zev_material_SplashFlumbits ("Flumbits SFX Material"): effect geometry
// (splashes, sprays, animated sprites and meshes). Four animation curves
// driven by the material's own clock feed the shaders; flip-book animation,
// geometric noise, fades and sprite lighting are switched by defines. A
// blended material can refract the scene behind it (an extra program copies
// the scene first); an opaque one that is alpha-tested or displaced adds
// depth-only and shadow programs so those passes see the same shape.
#include <cstdint>

#include "materials/material.h"
#include "materials/programhelpers.h"
#include "materials/uvmodifierstack.h"

// A forward declaration is enough because CurvePair holds just a pointer to the curve.
class ColorCurve;

class FlumbitsSplashTemplate final : public MaterialTemplate {
 public:
  // The values index techniques[], so kTechniqueCount must stay last and the order must match the
  // array.
  enum Technique : uint32_t { kGBuffer, kForward, kZOnly, kBackBufferCopy, kOnlyRefract, kTechniqueCount };
  // The values index defines[], and kDefineCount gives its size. A new define goes before
  // kDefineCount, never after it.
  enum Define : uint32_t {
    kNormalMapBC5,
    kAlphaTest,
    kAlphaBlend,
    kBumpTexture,
    kDiffuseLighting,
    kSpecularLighting,
    kDepthTransparency,
    kAnimatedTexture,
    kAnimatedBlend,
    kAnimatedLines,
    kParticleTime,
    kUVTransform,
    kEncoded,
    kGeomNoiseX,
    kGeomNoiseY,
    kGeomNoiseZ,
    kUV2Details,
    kRefraction1,
    kRefraction2,
    kRefractionAddAlpha,
    kRefractionMask,
    kAngularFade,
    kNearFade,
    kLightingToAlpha,
    kInstanceColor,
    kShadowMap,
    kSpriteLightingNoNormal,
    kSpriteLightingHalfNormal,
    kDontUseVertexColorRgb,
    kDefineCount
  };

  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_SplashFlumbits"; }
  const char* GetDescription() const override { return "Flumbits SFX Material"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000044; }
  static const char* GetEffectFile() { return "flumbits/SfxMat.fx"; }

  // Each entry is written out because a shorter list would fill the rest with 0 instead of
  // kTechniqueAbsent. A new technique needs an entry here too.
  uint8_t techniques[kTechniqueCount] = {kTechniqueAbsent, kTechniqueAbsent, kTechniqueAbsent, kTechniqueAbsent,
                                         kTechniqueAbsent};
  // A mask of zero adds nothing when it is ORed into a program's define bits, so a define that has
  // not been looked up has no effect.
  uint64_t defines[kDefineCount] = {};
};
extern FlumbitsSplashTemplate g_FlumbitsSplashTemplate;

class FlumbitsSplash final : public Material {
 public:
  // These constants are single bits of m_Flags and can be combined freely. The values 0x1, 0x2,
  // 0x10000 and 0x20000 have no name in this list.
  static constexpr uint32_t kFlagSmog = 0x4;
  static constexpr uint32_t kFlagFog = 0x8;
  static constexpr uint32_t kFlagClock = 0x10;
  static constexpr uint32_t kFlagWrap = 0x20;
  static constexpr uint32_t kFlagAlphaTest = 0x40;
  static constexpr uint32_t kFlagDiffuseLighting = 0x80;
  static constexpr uint32_t kFlagSpecularLighting = 0x100;
  static constexpr uint32_t kFlagDepthTransparency = 0x200;
  static constexpr uint32_t kFlagFlipBook = 0x400;
  static constexpr uint32_t kFlagFlipBookBlend = 0x800;
  static constexpr uint32_t kFlagParticleTime = 0x1000;
  static constexpr uint32_t kFlagBoxEnv = 0x2000;
  static constexpr uint32_t kFlagNoiseW1 = 0x4000;
  static constexpr uint32_t kFlagNoiseW0 = 0x8000;
  static constexpr uint32_t kFlagNearFade = 0x40000;
  static constexpr uint32_t kFlagAngularFade = 0x80000;
  static constexpr uint32_t kFlagLightingToAlpha = 0x100000;
  static constexpr uint32_t kFlagInstanceColor = 0x200000;
  static constexpr uint32_t kFlagNoVertexRgb = 0x400000;
  static constexpr uint32_t kFirstVertexRegister = 17;
  // The full block covers registers 17 to 35, since 17 + 19 - 1 = 35.
  static constexpr uint32_t kBlockRegisters = 19;
  static constexpr uint32_t kFirstPixelRegister = 5;
  static constexpr uint32_t kInstanceRegister = 19;
  // The values index m_Records, and kRecordCount gives its size. Color() relies on kColorMap being
  // the record that holds the colour.
  enum Record : uint32_t { kColorMap, kNormalMap, kEncodedMap, kRefractionMap, kRefractionMap2, kRecordCount };
  enum Program : uint32_t { kMain, kDepth, kShadow, kCopy };

  // The pair has no destructor and a plain copy duplicates the pointer, so ownership of the curve
  // must be handled by the code that holds the pair.
  struct CurvePair {
    ColorCurve* curve = nullptr;
    float value = 0.0f;
  };

  FlumbitsSplash();
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  uint32_t HasPrograms() const override;
  uint32_t GetPrograms(const zev::FrameClock& frame, zev::DrawMaterial** outPrograms, uint32_t* outFlags) override;
  uint32_t EnsurePrograms(const zev::FrameClock& frame) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override;
  // The answer follows m_BlendKind at the time of the call. With the default kind 1 it is 0x60,
  // and with kind 0 it is 0x8.
  uint32_t GetExcludedRenderFlags() const override { return m_BlendKind != 0 ? 0x60 : 0x8; }
  void Prepare() override;
  void GetAlphaTestInfo(AlphaTestInfo* info) override;
  void Update(const zev::FrameClock& frame) override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(FlumbitsSplash); }
  const MaterialTemplate& GetTemplate() const override { return g_FlumbitsSplashTemplate; }
  void CollectResources(MaterialResourceList* list) const override;
  bool Load(StreamReader& reader) override;
  float GetFloatParam(uint32_t id) override;
  uint32_t SetFloatParam(uint32_t id, float value) override;
  uint32_t SetVector3Param(uint32_t id, float x, float y, float z, float w) override;

  // Animation value i (0-3) at time t, and the four at the clock.
  float AnimationValue(uint32_t i, float t) const;
  void CurveConstant(float out[4]) const;
  // Pair i as four straight segments: slopes, intercepts and inner x.
  void CurveSegments(uint32_t i, float out[3][4]) const;
  // The vertex block from register 17 (19 registers, 7 used without the
  // particle-time bit).
  void FillVertexBlock();
  // With the particle-time bit the block reaches register 35. Without it, 7 registers end at 23.
  // The array keeps its full size in both cases, so the flag can change without any allocation.
  uint32_t BlockRegisters() const { return (m_Flags & kFlagParticleTime) ? kBlockRegisters : 7; }
  bool RefractionCondition() const;
  // One nonzero component is enough, and negative amounts count as well. The test looks at the
  // amounts themselves and not at m_HasNoise.
  bool HasNoiseAmount() const { return m_NoiseAmount[0] != 0 || m_NoiseAmount[1] != 0 || m_NoiseAmount[2] != 0; }
  // The pointer leads into the colour map's record, so a write through it changes the material in
  // place and does not by itself mark programs for rebuilding.
  float* Color() { return m_Records[kColorMap].values; }

  float m_Time = 0.0f;
  float m_TimeWrap = 1.0f;
  uint32_t m_Flags = 0;
  uint32_t m_LastFrame = 0;
  uint32_t m_BlendKind = 1;
  uint32_t m_SpriteLighting = 0;
  zev::TextureRecord m_Records[kRecordCount];
  // The index is the same i, from 0 to 3, that AnimationValue and CurveSegments take.
  CurvePair m_Curves[4];
  float m_PixelParams[6] = {};  // A to F
  float m_VertexParamA = 1.0f, m_VertexParamB = 1.0f;
  float m_AnimRate = 1.0f;
  float m_AnimFramesPerLine = 16.0f;
  float m_AnimLines = 1.0f;
  UVModifierStack m_ColorUV;
  uint32_t m_HasDepthPrograms = 0;
  uint32_t m_UV2Details = 0;
  uint32_t m_HasRefraction = 0;
  float m_NoiseAmount[3] = {};
  float m_NoiseParamsB[3] = {};
  float m_NoiseParamsC[3] = {};
  uint32_t m_HasNoise = 0;
  UVModifierStack m_RefractionUV, m_RefractionUV2;
  float m_Refraction = 1.0f;
  uint32_t m_RefractOnly = 0;
  uint32_t m_RefractMask = 0;
  // Row r holds vertex register 17 + r, so register 20 is row 3. The array is sized for the larger
  // layout.
  float m_VertexBlock[kBlockRegisters][4] = {};

 private:
  void ResetParameters();
  void SharedSetup(const zev::RenderContext* context, zev::DrawMaterial* program, uint32_t registers);
  void WriteCurveConstant(float step);
};
