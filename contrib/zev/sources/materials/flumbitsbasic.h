/*
 * Declares a shared template that holds the resolved shader parts and a material that holds the
 * parameters of one surface. The template creates materials, and each material finds its way back
 * through GetTemplate to the one global instance. The flag bits, record slots and register numbers
 * here are used by both loading and program building, so changing one affects stored data or the
 * shader interface.
 */
#pragma once
// Zev_material_BasicFlumbits ("Flumbits Basic Material"): the general
// material of the effect content. Blend kind 0 draws opaque geometry into
// the G-buffer; kinds 1 to 4 draw it forward, blended, optionally lit. It
// offers a tinted, alpha-tested colour texture, a normal map, a parameter
// texture, an ambient-occlusion or self-illumination texture in the second
// UV set, rim lighting and per-instance colours; one program, no per-frame
// work.
#include <cstdint>

#include "materials/material.h"
#include "materials/programhelpers.h"

class FlumbitsBasicTemplate final : public MaterialTemplate {
 public:
  enum Technique : uint32_t { kGBuffer, kForward, kTechniqueCount };
  // Indexes defines, and must match the name table in InitShaders entry by entry. kDefineCount
  // stays last because it sizes both arrays.
  enum Define : uint32_t {
    kNormalMapBC5,
    kAlphaTest,
    kDxt1AlphaTest,
    kAlphaBlend,
    kInstanceColor,
    kInstanceColor2,
    kUV2Details,
    kBumpTexture,
    kDiffuseLighting,
    kSpecularLighting,
    kAO,
    kSelfIllum,
    kRim,
    kRimVertexNormal,
    kUV1Params,
    kDefineCount
  };

  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_BasicFlumbits"; }
  const char* GetDescription() const override { return "Flumbits Basic Material"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000041; }
  static const char* GetEffectFile() { return "flumbits/basic.fx"; }

  // Until InitShaders has run, the techniques are marked absent and the define masks are 0, so
  // adding a mask has no effect.
  uint8_t techniques[kTechniqueCount] = {kTechniqueAbsent, kTechniqueAbsent};
  uint64_t defines[kDefineCount] = {};
};
extern FlumbitsBasicTemplate g_FlumbitsBasicTemplate;

class FlumbitsBasic final : public Material {
 public:
  // Load takes these bits straight from the stream, so their values are part of the stored format
  // and cannot be renumbered.
  static constexpr uint32_t kFlagInstanceColor = 0x1;
  static constexpr uint32_t kFlagUnused = 0x2;
  static constexpr uint32_t kFlagSmog = 0x4;
  static constexpr uint32_t kFlagFog = 0x8;
  static constexpr uint32_t kFlagAlphaTest = 0x40;
  static constexpr uint32_t kFlagDiffuseLighting = 0x80;
  static constexpr uint32_t kFlagSpecularLighting = 0x100;
  static constexpr uint32_t kFlagBoxEnv = 0x400;
  static constexpr uint32_t kFlagUV2Details = 0x800;
  static constexpr uint32_t kFlagRim = 0x1000;
  static constexpr uint32_t kFlagRimVertexNormal = 0x2000;
  static constexpr uint32_t kFlagInstanceColor2 = 0x8000;
  // BuildPrograms sends three rows from here, occupying registers 5 to 7.
  static constexpr uint32_t kFirstPixelRegister = 5;
  static constexpr uint32_t kInstanceRegister = 19;
  // Also the order in which Load reads the records; the oldest blocks end before kExtraMap.
  enum Record : uint32_t { kColorMap, kNormalMap, kParamMap, kAoSelfIllumMap, kExtraMap, kRecordCount };

  FlumbitsBasic() { ResetParameters(); }
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  uint32_t GetPrograms(const zev::FrameClock& frame, zev::DrawMaterial** outPrograms, uint32_t* outFlags) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override;
  // Mirrors ComputeRenderFlags: a blended material excludes the opaque bits 0x60 and an opaque one
  // excludes the blended bit 0x8.
  uint32_t GetExcludedRenderFlags() const override { return m_BlendKind != 0 ? 0x60 : 0x8; }
  void Prepare() override;
  void GetAlphaTestInfo(AlphaTestInfo* info) override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(FlumbitsBasic); }
  const MaterialTemplate& GetTemplate() const override { return g_FlumbitsBasicTemplate; }
  void CollectResources(MaterialResourceList* list) const override;
  bool Load(StreamReader& reader) override;
  float GetFloatParam(uint32_t id) override;
  uint32_t SetFloatParam(uint32_t id, float value) override;
  uint32_t SetVector3Param(uint32_t id, float x, float y, float z, float w) override;

  // The colour texture's values are the tint and its scale.
  float* Color() { return m_Records[kColorMap].values; }

  uint32_t m_Flags = 0;
  uint32_t m_BlendKind = 0;
  uint32_t m_AoSelfIllumKind = 1;
  float m_AlphaRef = 0.5f;
  // The fifth value of a record is read from version 6 on and defaults to 1; for the colour map it
  // multiplies tint and alpha.
  zev::TextureRecord m_Records[kRecordCount];
  float m_RimParams[3] = {};
  float m_EnvFactor = 0.0f;
  uint32_t m_ExtraRecord[5] = {};
  // Reached as a whole through id 0xE0001 and by element through 0xE0002 to 0xE0005. The
  // constructor replaces these zeros with ones.
  float m_AuxVector[4] = {};

 private:
  void ResetParameters();
};
