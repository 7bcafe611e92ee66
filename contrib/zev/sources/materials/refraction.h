#pragma once
// Zev_material_Refraction ("Refractive Material"): draws the distortion an
// object casts on what lies behind it, from one or two distortion textures
// each moved by its own coordinate stack, optionally played as a flip-book.
// With its first texture in use it joins the refraction-perturbation list.
#include <cstdint>

#include "materials/material.h"
#include "materials/uvmodifierstack.h"

class Texture;

class RefractionTemplate final : public MaterialTemplate {
 public:
  enum Define : uint32_t { kUVTransform, kAnimatedTexture, kAnimatedBlend, kAlphaChannelMask, kDefineCount };

  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_Refraction"; }
  const char* GetDescription() const override { return "Refractive Material"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000004; }
  static const char* GetEffectFile() { return "postprocess/refraction_3DPass.fx"; }

  uint8_t technique = kTechniqueAbsent;
  uint64_t defines[kDefineCount] = {};
};
extern RefractionTemplate g_RefractionTemplate;

class Refraction final : public Material {
 public:
  static constexpr uint32_t kStrengthRegister = 0;   // pixel
  static constexpr uint32_t kAnimationRegister = 16;  // vertex
  static constexpr uint32_t kParamStrength = 0x100001;
  static constexpr uint32_t kStackGroup = 0x80;
  static constexpr uint32_t kAnimate = 0x1;
  static constexpr uint32_t kAnimateBlend = 0x2;

  Refraction() { ResetParameters(); }
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  // The base behaviour, then the flip-book constant moves on once per
  // renderer frame without a rebuild.
  uint32_t EnsurePrograms(const zev::FrameClock& frame) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override;
  uint32_t GetExcludedRenderFlags() const override { return 0x2; }
  void Prepare() override;
  void Update(const zev::FrameClock& frame) override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(Refraction); }
  const MaterialTemplate& GetTemplate() const override { return g_RefractionTemplate; }
  void CollectResources(MaterialResourceList* list) const override;
  bool Load(StreamReader& reader) override;
  float GetFloatParam(uint32_t id) override;
  uint32_t SetFloatParam(uint32_t id, float value) override;
  uint32_t SetVector2Param(uint32_t id, float x, float y) override;
  uint32_t SetIntParam(uint32_t id, int32_t value) override;

  // (frame count, 1 / frame count, 0, speed x game time).
  void AnimationConstant(float out[4]) const;

  UVModifierStack m_FirstStack;
  UVModifierStack m_SecondStack;
  Texture* mp_FirstTexture = nullptr;
  Texture* mp_SecondTexture = nullptr;
  uint32_t mu32_FirstOn = 1;
  uint32_t mu32_SecondOn = 0;
  uint32_t mu32_AlphaMaskOn = 0;
  float mf_Strength = 0.2f;
  // Stored and copied; nothing reads them.
  float mf_Spare0 = 0.2f;
  float mf_Spare1 = 0.0f;
  uint32_t mu32_Spare2 = 0;
  uint32_t mu32_AnimationFlags = 0;
  float mf_FrameCount = 16.0f;
  float mf_AnimationSpeed = 1.0f;
  uint32_t mu32_LastUpdateFrame = 0;

 private:
  void ResetParameters();
  bool StackParameter(uint32_t id) const;
};
