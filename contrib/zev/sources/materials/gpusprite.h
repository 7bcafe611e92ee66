#pragma once
// Zev_material_GPUSprite ("GPU Sprite Material"): sprites whose motion the
// vertex shader computes from per-sprite data supplied by the draw. The
// material gives the clock, the camera axes that extrude each sprite, an
// optional flip-book grid with sub-sprites, rotation switches and shader
// parameters, and answers property requests so that its parameters can
// change while it is in use.
#include <cstdint>

#include "core/base/gpuspriteregistry.h"
#include "materials/material.h"

class Texture;

class GpuSpriteTemplate final : public MaterialTemplate {
 public:
  enum Define : uint32_t {
    kAlphaBlend,
    kDiffuseLighting,
    kDepthTransparency,
    kTexAnim,
    kTexAnimClamp,
    kSubSprite,
    kExtrusionBit0,
    kExtrusionBit1,
    kRotation,
    kRotationMod,
    kDefineCount
  };

  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_GPUSprite"; }
  const char* GetDescription() const override { return "GPU Sprite Material"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000004; }
  static const char* GetEffectFile() { return "material/GPUSprite.fx"; }

  uint8_t technique = kTechniqueAbsent;
  uint64_t defines[kDefineCount] = {};
};
extern GpuSpriteTemplate g_GpuSpriteTemplate;

class GpuSprite final : public Material {
 public:
  static constexpr uint32_t kFlagSmog = 0x1;
  static constexpr uint32_t kFlagFog = 0x2;
  static constexpr uint32_t kFlagLit = 0x4;
  static constexpr uint32_t kFlagDepthTransparency = 0x8;
  static constexpr uint32_t kFlagSubSprites = 0x100;
  static constexpr uint32_t kFlagRotation = 0x200;
  static constexpr uint32_t kFlagRotationMod = 0x400;
  static constexpr uint32_t kFlagTexAnim = 0x800;
  static constexpr uint32_t kFlagTexAnimClamp = 0x1000;
  static constexpr uint32_t kFlagPropertyWritten = 0x2000;
  static constexpr uint32_t kFirstVertexRegister = 17;
  static constexpr uint32_t kVertexRegisters = 12;
  static constexpr uint32_t kFirstPixelRegister = 5;
  static constexpr uint32_t kInstanceRegister = 19;
  static constexpr uint32_t kParamClock = 28;
  static constexpr uint32_t kLastProperty = 21;

  GpuSprite() { ResetParameters(); }
  uint32_t AccessProperty(void* request) override;
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  uint32_t GetPrograms(const zev::FrameClock& frame, zev::DrawMaterial** outPrograms, uint32_t* outFlags) override;
  uint32_t EnsurePrograms(const zev::FrameClock& frame) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override;
  uint32_t GetExcludedRenderFlags() const override { return 0x60; }
  void Prepare() override;
  void Update(const zev::FrameClock&) override { m_Time = 0.0f; }
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(GpuSprite); }
  const MaterialTemplate& GetTemplate() const override { return g_GpuSpriteTemplate; }
  void CollectResources(MaterialResourceList* list) const override { list->Add(m_Texture); }
  bool Load(StreamReader& reader) override;
  float GetFloatParam(uint32_t id) override;
  uint32_t SetFloatParam(uint32_t id, float value) override;
  uint32_t SetVector3Param(uint32_t id, float a, float b, float c, float d) override;

  // The sprite's record in the registry of the renderer that feeds it; one
  // registry at a time. Null when memory runs out or another registry
  // already holds the sprite.
  zev::GpuSpriteRecord* JoinRegistry(zev::GpuSpriteRegistry& registry) { return registry.Add(this, &mp_Registry); }
  zev::GpuSpriteRegistry* GetRegistry() const { return mp_Registry; }

  // The register of m_VertexBlock that holds vertex constant c.
  float* Register(uint32_t c) { return m_VertexBlock[c - kFirstVertexRegister]; }

  float m_Time = 0.0f;
  uint32_t m_Flags = 0;
  uint32_t m_LastFrame = 0;
  uint32_t m_BlendKind = 0;
  Texture* m_Texture = nullptr;
  uint32_t m_TextureOn = 0;
  float m_Color[4] = {};
  float m_Spare = 1.0f;
  float m_PixelParams[2] = {};
  float m_Period = 1.0f;
  int32_t m_ExtrusionKind = 7;
  int32_t m_SubSpriteColumns = 1, m_SubSpriteRows = 1;
  int32_t m_TileColumns = 1, m_TileRows = 1;
  float m_VertexParam = 1.0f;
  float m_ExtraParam = 10.0f;
  float m_VertexParams2A[2] = {};
  float m_VertexParams2B[2] = {};
  float m_InvParamA = 0.0f;
  float m_InvParamB = 0.0f;
  float m_VertexVectorW = 0.0f;
  float m_VertexVector[3] = {};
  float m_ExtraParam2 = 1.0f;
  float m_VertexBlock[kVertexRegisters][4] = {};

 private:
  void ResetParameters();
  // The stored parameters (what a block holds).
  void CopyParameters(const GpuSprite& other);
  void WriteAxes(const zev::RenderContext* context);

  zev::GpuSpriteRegistry* mp_Registry = nullptr;
};
