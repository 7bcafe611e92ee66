#pragma once
// Zev_material_SphericalBillboard ("Spherical Billboard"): camera-facing
// soft sprites of the transparency pass. They fade against the scene depth
// (simple or spherical depth model), can fade at the near plane, address a
// 2D atlas or a volume texture by an animation clock and splat a colour from
// the green channel. The animated constants are rewritten into the existing
// program every frame; the program is rebuilt only when it is stale.
#include <cstdint>

#include "materials/material.h"
#include "materials/uvmodifierstack.h"

class Texture;

class SphericalBillboardTemplate final : public MaterialTemplate {
 public:
  enum Technique : uint32_t { kForward, kShadow, kTechniqueCount };
  enum Define : uint32_t {
    kSun,
    kSunShadow,
    kOpaqueZ,
    kWaterZ,
    kNearClipFade,
    kSplatGreen,
    kSimpleDepth,
    kSpherical,
    kAtlas2D,
    kVolumeTex,
    kDefineCount
  };

  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_SphericalBillboard"; }
  const char* GetDescription() const override { return "Spherical Billboard"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000002; }
  static const char* GetEffectFile() { return "material/sphericalBillboard.fx"; }

  uint8_t techniques[kTechniqueCount] = {kTechniqueAbsent, kTechniqueAbsent};
  uint64_t defines[kDefineCount] = {};
};
extern SphericalBillboardTemplate g_SphericalBillboardTemplate;

class SphericalBillboard final : public Material {
 public:
  static constexpr uint32_t kFlagLate = 0x1;
  static constexpr uint32_t kFlagLit = 0x2;
  static constexpr uint32_t kFlagOpaqueZ = 0x20;
  static constexpr uint32_t kFlagSecondStage = 0x40;
  static constexpr uint32_t kFlagSplatGreen = 0x80;
  static constexpr uint32_t kFlagSimpleDepth = 0x100;
  static constexpr uint32_t kFlagSpherical = 0x200;
  static constexpr uint32_t kFlagNearClipFade = 0x400;
  static constexpr uint32_t kFlagAtlas = 0x800;
  static constexpr uint32_t kFlagVolume = 0x1000;
  static constexpr uint32_t kVertexRegister = 100;
  static constexpr uint32_t kPixelRegister = 4;
  static constexpr uint32_t kObjectMatrixRegister = 17;

  SphericalBillboard() { ResetParameters(); }
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  uint32_t EnsurePrograms(const zev::FrameClock& frame) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override;
  uint32_t GetExcludedRenderFlags() const override { return 0x43; }
  void Prepare() override;
  void GetBaseTexture(BaseTextureInfo* info) override;
  void Update(const zev::FrameClock& frame) override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(SphericalBillboard); }
  const MaterialTemplate& GetTemplate() const override { return g_SphericalBillboardTemplate; }
  void CollectResources(MaterialResourceList* list) const override;
  bool Load(StreamReader& reader) override;

  // The animated constants at the current game time: vertex c100, pixel c4
  // and c5.
  void AnimatedConstants(const zev::RenderContext* context, float vertex[4], float pixel[2][4]) const;

  uint32_t m_Flags = 0;
  Texture* m_Texture = nullptr;
  uint32_t m_TextureOn = 0;
  float m_ExtraParams0[5] = {};
  UVModifierStack m_UVStack;
  uint32_t m_BlendMode = 1;
  float m_PixelParams[3] = {};
  Texture* m_SecondTexture = nullptr;
  float m_ExtraParams1[6] = {};
  UVModifierStack m_SecondUVStack;
  float m_AnimSpeed = 1.0f;
  float m_AtlasSize = 1.0f;

 private:
  void ResetParameters();
};
