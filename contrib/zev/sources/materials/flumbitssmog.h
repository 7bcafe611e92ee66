#pragma once
// Zev_material_SmogFlumbits ("Flumbits Smog Material"): smog geometry drawn
// into the smog pass's own buffer rather than the scene. It supplies a
// texture, a geometric noise animated by its own clock and, every time its
// programs are asked for, a plane just in front of the camera so the shader
// can fade the smog at the near plane.
#include <cstdint>

#include "materials/material.h"

class Texture;
namespace zev {
struct BlendState;
}

class FlumbitsSmogTemplate final : public MaterialTemplate {
 public:
  enum Define : uint32_t { kSmogDebug, kSmogNegative, kSmogSprite, kGeomNoise, kDefineCount };

  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_SmogFlumbits"; }
  const char* GetDescription() const override { return "Flumbits Smog Material"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000044; }
  static const char* GetEffectFile() { return "flumbits/smog.fx"; }

  uint8_t technique = kTechniqueAbsent;
  uint64_t defines[kDefineCount] = {};
};
extern FlumbitsSmogTemplate g_FlumbitsSmogTemplate;

class FlumbitsSmog final : public Material {
 public:
  static constexpr uint32_t kFirstVertexRegister = 15;
  static constexpr uint32_t kObjectViewRegister = 20;
  static constexpr float kInverseTwoPi = 0.15915494f;

  FlumbitsSmog() { Reset(); }
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  uint32_t EnsurePrograms(const zev::FrameClock& frame) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override { return renderFlags = 0x802000; }
  uint32_t GetExcludedRenderFlags() const override { return 0x22; }
  void Prepare() override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(FlumbitsSmog); }
  const MaterialTemplate& GetTemplate() const override { return g_FlumbitsSmogTemplate; }
  void CollectResources(MaterialResourceList* list) const override { list->Add(m_Texture); }
  bool Load(StreamReader& reader) override;

  // The plane in front of the eye (c15) and the noise row (c16).
  void NearPlane(const zev::RenderContext* context, float out[4]) const;
  void NoiseRow(float out[4]) const;

  uint32_t m_Flags = 0;
  uint32_t m_SmogMode = 0;
  Texture* m_Texture = nullptr;
  uint32_t m_TextureOn = 0;
  float m_Color[4] = {};
  zev::BlendState* m_BlendState = nullptr;
  float m_NoiseRate = 0.5f;
  float m_NoiseParam = 0.5f;
  float m_NoiseScale = 1.0f;
  float m_SmogTime = 0.0f;
};
