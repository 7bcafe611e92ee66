#pragma once
// Zev_material_CastShadowOnly ("Cast Shadow Only Material"): the surface is
// invisible but still casts shadows. Its one program has no effect of its
// own and only joins the shadow-map pass, alpha-tested against its texture
// in mode 1.
#include <cstdint>

#include "materials/material.h"

class Texture;

class ShadowOnlyTemplate final : public MaterialTemplate {
 public:
  // Nothing to resolve: the template stays pending.
  void InitShaders(const zev::ShaderManager*) override {}
  const char* GetClassName() const override { return "Zev_material_CastShadowOnly"; }
  const char* GetDescription() const override { return "Cast Shadow Only Material"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000002; }
};
extern ShadowOnlyTemplate g_ShadowOnlyTemplate;

class ShadowOnly final : public Material {
 public:
  static constexpr uint32_t kModeAlphaTested = 1;

  ShadowOnly() { ResetParameters(); }
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  uint32_t HasPrograms() const override { return programs[0] && programs[1] ? 2 : 0; }
  uint32_t GetPrograms(const zev::FrameClock& frame, zev::DrawMaterial** outPrograms, uint32_t* outFlags) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override;
  uint32_t GetExcludedRenderFlags() const override { return 8; }
  void Prepare() override;
  void GetAlphaTestInfo(AlphaTestInfo* info) override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(ShadowOnly); }
  const MaterialTemplate& GetTemplate() const override { return g_ShadowOnlyTemplate; }
  void CollectResources(MaterialResourceList* list) const override { list->Add(m_Texture); }
  bool Load(StreamReader& reader) override;

  uint32_t m_ShadowMode = 0;
  Texture* m_Texture = nullptr;
  uint32_t m_TextureOn = 0;
  float m_ExtraParams0[5] = {};

 private:
  void ResetParameters();
};
