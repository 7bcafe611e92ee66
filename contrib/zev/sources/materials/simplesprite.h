#pragma once
// Zev_material_SimpleSprite ("Simple Sprite (Fonts)"): textured, tinted,
// blended quads, for the glyphs and images of the 2D renderer and for
// sprites placed through material lists. Besides the program path it has an
// immediate path: the 2D renderer sets its textures and switches batch by
// batch and applies it straight to the device. It owns its sampler state.
#include <cstdint>

#include "core/base/spritebatchmaterial.h"
#include "materials/material.h"
#include "materials/uvmodifierstack.h"

class Texture;

namespace zev {
class GraphicsDevice;
struct SamplerState;
}

class SimpleSpriteTemplate final : public MaterialTemplate {
 public:
  enum Technique : uint32_t { kSprite = 0, kSpriteBLD = 1, kTechniqueCount };

  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_SimpleSprite"; }
  const char* GetDescription() const override { return "Simple Sprite (Fonts)"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x30000002; }
  const char* GetEffectFile() const { return "material/simpleSprite.fx"; }

  uint8_t techniques[kTechniqueCount] = {kTechniqueAbsent, kTechniqueAbsent};
  uint64_t uvTransformDefine = 0;
};
extern SimpleSpriteTemplate g_SimpleSpriteTemplate;

class SimpleSprite final : public Material, public zev::SpriteBatchMaterial {
 public:
  static constexpr uint32_t kRenderFlags = 0x8;
  static constexpr uint32_t kExcludedFlags = 0x43;
  static constexpr uint32_t kObjectSize = 512;
  static constexpr uint32_t kColourRegister = 16;

  SimpleSprite();
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override { return kRenderFlags; }
  uint32_t GetExcludedRenderFlags() const override { return kExcludedFlags; }
  void Prepare() override;
  void InvalidatePrograms() override;
  void Update(const zev::FrameClock& frame) override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return kObjectSize; }
  const MaterialTemplate& GetTemplate() const override { return g_SimpleSpriteTemplate; }
  void CollectResources(MaterialResourceList* list) const override;
  bool Load(StreamReader& reader) override;
  float GetFloatParam(uint32_t id) override;
  uint32_t SetFloatParam(uint32_t id, float value) override;
  // Texture 0, whatever its switch: the 2D renderer keys its batches on it.
  void GetBaseTexture(BaseTextureInfo* info) override { info->texture = mp_Texture0; }
  zev::SpriteBatchMaterial* AsSpriteBatch() override { return this; }

  // ---- the 2D renderer's immediate path (render thread)
  void SetAddressModes(uint8_t u, uint8_t v);
  // Takes a batch's textures (each switched on when present) and blend: the
  // pair's source byte is the entry of the renderer's blend-state table (the
  // pair 0x101 of every material and image batch is entry 1, alpha
  // blending). The alpha test is not the material's: the 2D renderer
  // switches it on the device after the apply.
  void SetBatchState(Texture* texture, Texture* second, uint32_t alphaTest, uint32_t blendPair) override;
  // Binds the material on the renderer's device and state tables.
  void ApplyImmediate(zev::RenderContext& context) override;
  // Builds or reuses the sampler state from the addressing modes, the
  // filter setting and the shown texture's format, on the device the
  // material is drawn with (programs are built, or the material applied):
  // the setters only change the settings.
  void RebuildSampler(zev::GraphicsDevice* device);

  zev::SamplerState* mp_Sampler = nullptr;
  float mf_ColourConstant[4] = {};
  uint32_t mu32_SecondTexture = 0;
  uint32_t mu32_BLD = 0;
  uint32_t mu32_ImmediateStamp = 0;
  UVModifierStack m_Stack;
  Texture* mp_Texture0 = nullptr;
  Texture* mp_Texture1 = nullptr;
  uint32_t mu32_Texture0On = 1;
  uint32_t mu32_Texture1On = 0;
  float mf_Colour[4] = {1, 1, 1, 1};
  float mf_Intensity = 1.0f;
  uint32_t mu32_BlendIndex = 1;
  uint8_t mu8_AddressU = 1;
  uint8_t mu8_AddressV = 1;
  uint32_t mu32_Filter = 1;
  uint32_t mu32_OrientationOn = 0;
  uint32_t mu32_Orientation = 0;

 private:
  // Texture 0 when set and switched on, else the renderer's white texture.
  const Texture* StageTexture0(const zev::RenderContext* context) const;
};
