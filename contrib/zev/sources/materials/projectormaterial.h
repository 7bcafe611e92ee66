#pragma once
// Zev_material_Projector ("Projector material for IA FX"): draws a surface
// in the transparency pass with up to four textures projected onto it by
// orthographic projectors. Projectors are added at run time, follow the
// object or one of its bones and are refreshed every frame; from the fifth
// on each new one replaces the oldest slot.
#include <cstdint>

#include "kernel/math/matrix44.h"
#include "materials/material.h"
#include "materials/uvmodifierstack.h"

class Texture;

class ProjectorMaterialTemplate final : public MaterialTemplate {
 public:
  enum Define : uint32_t {
    kProj2,
    kProj3,
    kProj4,
    kDistFade,
    kAngularFade,
    kForceProjection,
    kAlphaTest,
    kBumpTexture,
    kNormalMapBC5,
    kDiffuseLighting,
    kSpecularLighting,
    kDiffuse,
    kUVTransform,
    kDefineCount
  };

  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_Projector"; }
  const char* GetDescription() const override { return "Projector material for IA FX"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000002; }
  static const char* GetEffectFile() { return "material/ProjectorMaterial.fx"; }

  uint8_t technique = kTechniqueAbsent;
  uint64_t defines[kDefineCount] = {};
};
extern ProjectorMaterialTemplate g_ProjectorMaterialTemplate;

// The projector description handed to AddProjection, as laid out in memory
// (32-bit fields at fixed byte offsets).
struct ProjectorDescription {
  static constexpr uint32_t kSize = 132;
  static constexpr uint32_t kKey = 0, kPosition = 8, kDirection = 20, kHalfWidth = 32, kHalfHeight = 36,
                            kRoll = 40, kFar = 44, kValue = 48, kFade = 52, kNear = 56, kMatrix = 68,
                            kUseMatrix = 128;
};

struct ProjectorSlot {
  Texture* texture = nullptr;
  float fade = 0.0f;
  mth::Matrix44 placement;
  mth::Matrix44 projection;
  int32_t bone = 0;
  float value = 0.0f;
};

class ProjectorMaterial final : public Material {
 public:
  static constexpr uint32_t kFlagDistFade = 0x1;
  static constexpr uint32_t kFlagAngularFade = 0x2;
  static constexpr uint32_t kFlagForce = 0x4;
  static constexpr uint32_t kFlagAlphaTest = 0x8;
  static constexpr uint32_t kFlagDiffuseLighting = 0x10;
  static constexpr uint32_t kFlagSpecularLighting = 0x20;
  static constexpr uint32_t kFlagBoxEnv = 0x40;
  static constexpr uint32_t kSlots = 4;
  static constexpr uint32_t kFirstVertexRegister = 17;
  static constexpr uint32_t kVertexRegisters = 16;
  static constexpr uint32_t kFirstPixelRegister = 5;
  static constexpr uint32_t kParamProjectorCount = 0xB0101;

  ProjectorMaterial() { ResetParameters(); }
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  uint32_t EnsurePrograms(const zev::FrameClock& frame) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override;
  uint32_t GetExcludedRenderFlags() const override { return 2; }
  void Prepare() override;
  void Update(const zev::FrameClock& frame) override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(ProjectorMaterial); }
  const MaterialTemplate& GetTemplate() const override { return g_ProjectorMaterialTemplate; }
  void CollectResources(MaterialResourceList* list) const override;
  bool Load(StreamReader& reader) override;
  int32_t GetIntParam(uint32_t id) override { return id == kParamProjectorCount ? static_cast<int32_t>(m_ProjectorCount) : -1; }
  int32_t AddProjection(const void* description, uint32_t bone, uint32_t relative) override;

  uint32_t m_Flags = 0;
  Texture* m_DiffuseTexture = nullptr;
  uint32_t m_DiffuseTextureOn = 0;
  float m_DiffuseParams[4] = {};
  Texture* m_BumpTexture = nullptr;
  uint32_t m_BumpTextureOn = 0;
  float m_BumpParams[4] = {};
  float m_PixelParamA = 0.5f;
  uint32_t m_ProjectorCount = 0;
  uint32_t m_NextProjector = 0;
  ProjectorSlot m_Projectors[kSlots];
  float m_ProjectorBlock[kVertexRegisters][4] = {};
  uint32_t m_BlendMode = 37;
  float m_PixelParamsB[4] = {};
  float m_PixelParamC = 0.0f;
  UVModifierStack m_UVStack;

 private:
  void ResetParameters();
  // The owner's frame a projector follows: its world matrix, or a bone of
  // its skeleton; false without an owner.
  bool OwnerFrame(int32_t bone, mth::Matrix44* out) const;
};
