/*
 * Creates the objects for the single post-process effects and gives each its textures and pixel
 * shader constants. The chain passed to an effect is the shared state: parameters are read from
 * it, and Prepare enters the effect there as the owner of its pass. Prepare uses the define masks
 * that ResolveShaders looks up, so the lookup has to come first. BindPassInputs then fills texture
 * stages and registers, and returns a bit mask of the stages it bound.
 */
#include "lighting/posteffects.h"

#include <new>

#include "core/renderer.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "lighting/renderstatetables.h"

namespace zev {

namespace {

constexpr uint32_t kEffectLinearSampler = 0;
constexpr uint32_t kEffectPointSampler = 1;

// Without a renderer, a device or its m_pDevice the values are dropped silently, so callers need
// no check of their own.
void SetEffectRegister(uint32_t index, const float values[4]) {
  Renderer* renderer = Renderer::s_pInstance;
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  if (device && device->m_pDevice) device->SetPixelShaderConstants(index, values, 1);
}

RenderStateTables* EffectTables() {
  Renderer* renderer = Renderer::s_pInstance;
  return renderer ? renderer->GetStateTables() : nullptr;
}

}  // namespace

// An index below kEffectCount without a class of its own gets a NullEffect; null means an index
// out of range or a failed allocation.
PostProcessEffect* CreatePostProcessEffect(uint32_t index, PostProcessChain& chain) {
  switch (index) {
    case PostProcessSettings::kTemporalAABit:
      return new (std::nothrow) TemporalAAEffect(chain);
    case PostProcessSettings::kVignettingBit:
      return new (std::nothrow) VignettingEffect(chain);
    case PostProcessSettings::kFullscreenColorBit:
      return new (std::nothrow) FullscreenColorEffect(chain);
    case PostProcessSettings::kChromaticAberrationBit:
      return new (std::nothrow) ChromaticAberrationEffect(chain);
    default:
      return index < PostProcessChain::kEffectCount ? new (std::nothrow) NullEffect(chain) : nullptr;
  }
}

// ---- shared

uint64_t SimplePostEffect::FindDefine(uint8_t mainEffect, const char* name) {
  // A mask of 0 adds nothing when it is ORed into the defines, so a missing shader manager or
  // kNoEffect needs no special case later.
  const ShaderManager* shaders = ShaderManager::Get();
  return shaders && mainEffect != PostProcessChain::kNoEffect ? shaders->FindDefine(mainEffect, name) : 0;
}

void SimplePostEffect::Prepare() {
  mu64_PixelDefines |= mu64_Enable;
  mu32_Pass = mu32_OwnPass;
  mu32_Dependencies = 0;
  m_Chain.SetPassOwner(mu32_OwnPass, this);
}

// ---- temporal anti-aliasing

uint32_t TemporalAAEffect::BindPassInputs(uint32_t) {
  Texture* previous = m_Chain.GetPreviousCopy();
  RenderStateTables* tables = EffectTables();
  if (!previous || !tables) return 0;
  tables->BindTextureWithSampler(kPreviousStage, previous, kEffectLinearSampler);
  return 1u << kPreviousStage;
}

// ---- vignetting

void VignettingEffect::ResolveShaders(uint8_t mainEffect) {
  mu64_Enable = FindDefine(mainEffect, "ENABLE_VIGNETTING");
  mu64_Blend = FindDefine(mainEffect, "ENABLE_VIGNETTING_BLEND");
}

bool VignettingEffect::IsActive(const PostProcessChain& chain) {
  const VignettingSettings& v = chain.Params().vignetting;
  return v.vignettingTextureA || v.vignettingTextureB;
}

void VignettingEffect::Prepare() {
  SimplePostEffect::Prepare();
  const VignettingSettings& v = m_Chain.Params().vignetting;
  // The blend define comes on top of the enable define from the base Prepare, and only when there
  // are two textures to blend.
  if (v.vignettingTextureA && v.vignettingTextureB) mu64_PixelDefines |= mu64_Blend;
}

// Elements 1 and 2 are scale and bias of a linear ramp that is 0 at radius - h and 1 at radius +
// h. Radius 0.5 with h 0.25 gives scale 2 and bias -0.5: 0.25 maps to 0 and 0.75 to 1. A half
// width of 0 makes both 0 instead of dividing by zero.
void VignettingEffect::Constants(const VignettingSettings& v, float out[4]) {
  const float h = v.vignettingHalfWidth;
  out[0] = v.vignettingE;
  out[1] = h != 0.0f ? 1.0f / (2.0f * h) : 0.0f;
  out[2] = h != 0.0f ? -(v.vignettingRadius - h) / (2.0f * h) : 0.0f;
  out[3] = v.vignettingF;
}

uint32_t VignettingEffect::BindPassInputs(uint32_t) {
  const VignettingSettings& v = m_Chain.Params().vignetting;
  RenderStateTables* tables = EffectTables();
  uint32_t bound = 0;
  if (tables) {
    if (v.vignettingTextureA && v.vignettingTextureB) {
      tables->BindTextureWithSampler(14, v.vignettingTextureA, kEffectPointSampler);
      tables->BindTextureWithSampler(8, v.vignettingTextureB, kEffectPointSampler);
      // Bits 14 and 8, the two stages just bound. A single texture goes to stage 8, whichever of
      // the two it is.
      bound = 0x4100;
    } else if (Texture* only = v.vignettingTextureA ? v.vignettingTextureA : v.vignettingTextureB) {
      tables->BindTextureWithSampler(8, only, kEffectPointSampler);
      bound = 0x100;
    }
  }
  // The constants are sent even when no texture was bound.
  float c[4];
  Constants(v, c);
  SetEffectRegister(kRegister, c);
  return bound;
}

// ---- full-screen colour and chromatic aberration

uint32_t FullscreenColorEffect::BindPassInputs(uint32_t) {
  mth::Vector4 colour;
  Color32::ToVector4(colour, m_Chain.Params().fullscreenColor);
  const float c[4] = {colour.x, colour.y, colour.z, colour.w};
  SetEffectRegister(kRegister, c);
  return 0;
}

uint32_t ChromaticAberrationEffect::BindPassInputs(uint32_t) {
  const float x = m_Chain.Params().chromaticAberration;
  // The second factor moves away from 1 twice as fast as the first: 5 gives 0.95 and 0.90, while 0
  // leaves both at 1.
  const float c[4] = {1.0f - 0.01f * x, 1.0f - 0.02f * x, 0.0f, 0.0f};
  SetEffectRegister(kRegister, c);
  return 0;
}

}  // namespace zev
