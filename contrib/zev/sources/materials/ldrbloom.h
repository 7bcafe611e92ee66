#pragma once
// Two materials that draw into the post-processing inputs instead of the
// scene: Zev_material_LDRBloom ("LDR Bloom Effect"), a tinted textured glow
// the bloom pass picks up, and Zev_material_PostProcessMask ("Post-Process
// Mask"), which writes chosen channels of the mask target and tells the
// post-process chain which channels are in use.
#include <cstdint>

#include "materials/material.h"
#include "materials/uvmodifierstack.h"

class Texture;

namespace zev {
struct BlendState;
class GraphicsDevice;
}

class LDRBloomTemplate final : public MaterialTemplate {
 public:
  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_LDRBloom"; }
  const char* GetDescription() const override { return "LDR Bloom Effect"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000004; }
  static const char* GetEffectFile() { return "postprocess/LDRBloom_3DPass.fx"; }

  uint8_t technique = kTechniqueAbsent;
};
extern LDRBloomTemplate g_LDRBloomTemplate;

class PostProcessMaskTemplate final : public MaterialTemplate {
 public:
  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_PostProcessMask"; }
  const char* GetDescription() const override { return "Post-Process Mask"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000004; }

  uint8_t technique = kTechniqueAbsent;
};
extern PostProcessMaskTemplate g_PostProcessMaskTemplate;

class LDRBloom final : public Material {
 public:
  static constexpr uint32_t kColourRegister = 7;
  static constexpr uint32_t kTextureStage = 2;
  static constexpr uint32_t kParamColour = 0xA0001;
  static constexpr uint32_t kParamIntensity = 0xA0002;

  LDRBloom() { ResetParameters(); }
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override { return 0x100000; }
  uint32_t GetExcludedRenderFlags() const override { return 0x2; }
  void Prepare() override;
  void InvalidatePrograms() override;
  void Update(const zev::FrameClock& frame) override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(LDRBloom); }
  const MaterialTemplate& GetTemplate() const override { return g_LDRBloomTemplate; }
  void CollectResources(MaterialResourceList* list) const override { list->Add(mp_Texture); }
  bool Load(StreamReader& reader) override;
  float GetFloatParam(uint32_t id) override;
  uint32_t SetFloatParam(uint32_t id, float value) override;
  uint32_t SetVector3Param(uint32_t id, float x, float y, float z, float w) override;

  Texture* mp_Texture = nullptr;
  UVModifierStack m_Stack;
  float mf_Colour[4] = {1, 1, 1, 1};  // c0..c3
  float mf_Intensity = 1.0f;
  uint32_t mu32_TextureOn = 0;

 private:
  void ResetParameters();
};

class PostProcessMask final : public Material {
 public:
  static constexpr uint32_t kBlendStateCount = 17;
  static constexpr uint32_t kChannelRegister = 6;
  static constexpr uint32_t kTextureStage = 3;
  static constexpr uint32_t kParamEnabled = 0x1000001;
  static constexpr uint32_t kRenderFlagMask = 0x80000;

  enum ChannelMode : uint32_t { kLeave = 0, kWriteOne = 1, kWriteZero = 2 };
  enum ThirdMode : uint32_t { kThirdNone = 0, kThirdBlueOne = 1, kThirdBlueZero = 2, kThirdAlphaOne = 3, kThirdBlend = 4 };

  PostProcessMask() { ResetParameters(); }
  ~PostProcessMask() override { ReleaseBlendStates(); }
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  // The base behaviour, then the chain's word of mask channels is updated at
  // every call, whether or not the programs were rebuilt.
  uint32_t EnsurePrograms(const zev::FrameClock& frame) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override;
  uint32_t GetExcludedRenderFlags() const override { return 0x2; }
  void Prepare() override;
  void Update(const zev::FrameClock& frame) override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(PostProcessMask); }
  const MaterialTemplate& GetTemplate() const override { return g_PostProcessMaskTemplate; }
  void CollectResources(MaterialResourceList* list) const override { list->Add(mp_Texture); }
  bool Load(StreamReader& reader) override;
  uint32_t SetIntParam(uint32_t id, int32_t value) override;

  // The channel values uploaded and the blend entry used for the current modes.
  void ComputeChannels(float out[4], uint32_t* blendEntry) const;
  // Applies the modes to a word of mask channels in use.
  uint32_t UpdateChannelWord(uint32_t word) const;

  Texture* mp_Texture = nullptr;
  UVModifierStack m_Stack;
  uint32_t mu32_GreenMode = 0;
  uint32_t mu32_RedMode = 0;
  uint32_t mu32_ThirdMode = 0;
  uint32_t mu32_Enabled = 1;
  zev::BlendState* mp_BlendStates[kBlendStateCount] = {};
  uint32_t mu32_TextureOn = 0;

 private:
  void ResetParameters();
  void BuildBlendStates(zev::GraphicsDevice* device);
  void ReleaseBlendStates();
};
