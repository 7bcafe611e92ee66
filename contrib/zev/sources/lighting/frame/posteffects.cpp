/*
 * Turns a chain index into an effect object and holds the code of the effects that mostly switch
 * on defines in one pass of the main effect. ResolveShaders has to come first, because Prepare
 * adds the define bits it found to the pass and names the effect as the pass's owner.
 * BindPassInputs then sets the pass's constants and textures and returns a mask with a bit for
 * each stage it filled, save in edge anti-aliasing, which also replaces the draw with three of its
 * own. Effects can share a pass: edge and temporal anti-aliasing both take pass 0, vignetting and
 * the full-screen colour both take pass 1.
 */
#include "lighting/frame/posteffects.h"

#include <new>

#include "core/base/rendercontext.h"
#include "lighting/frame/bloomeffects.h"
#include "lighting/frame/effectsupport.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "lighting/renderstatetables.h"
#include "lighting/frame/screeneffects.h"
#include "core/base/texture.h"

namespace zev {

namespace {

constexpr uint32_t kEffectLinearSampler = 0;
constexpr uint32_t kEffectPointSampler = 1;

// Sets one register, four floats, and does nothing without a live Direct3D device.
void SetEffectRegister(RenderContext* context, uint32_t index, const float values[4]) {
  GraphicsDevice* device = context ? context->GetDevice() : nullptr;
  if (device && device->GetD3DDevice()) device->SetPixelShaderConstants(index, values, 1);
}

RenderStateTables* EffectTables(RenderContext* context) {
  return context ? context->GetStateTables() : nullptr;
}

}  // namespace

PostProcessEffect* CreatePostProcessEffect(uint32_t index, PostProcessChain& chain,
                                           const DeferredShading* lighting) {
  switch (index) {
    case PostProcessSettings::kBloomBit:
      return new (std::nothrow) BloomEffect(chain, lighting);
    case PostProcessSettings::kDepthOfFieldBit:
      return new (std::nothrow) DepthOfFieldEffect(chain);
    case PostProcessSettings::kDownscaleBit:
      return new (std::nothrow) DownscaleEffect(chain);
    case PostProcessSettings::kEdgeAABit:
      return new (std::nothrow) EdgeAAEffect(chain);
    case PostProcessSettings::kTemporalAABit:
      return new (std::nothrow) TemporalAAEffect(chain);
    case PostProcessSettings::kVignettingBit:
      return new (std::nothrow) VignettingEffect(chain);
    case PostProcessSettings::kFullscreenColorBit:
      return new (std::nothrow) FullscreenColorEffect(chain);
    case PostProcessSettings::kChromaticAberrationBit:
      return new (std::nothrow) ChromaticAberrationEffect(chain);
    default:
      // Null from CreateScreenEffect means either that the index is not a screen effect or that
      // memory ran out. Both fall through to the null effect while the index is in range, so the
      // slot is still filled if that allocation succeeds.
      if (PostProcessEffect* screen = CreateScreenEffect(index, chain)) return screen;
      return index < PostProcessChain::kEffectCount ? new (std::nothrow) NullEffect(chain) : nullptr;
  }
}

// ---- shared

void SimplePostEffect::Prepare() {
  // Added rather than assigned, so bits already in the mask stay. Before ResolveShaders has run
  // the enable bit is 0 and this adds nothing.
  mu64_PixelDefines |= mu64_Enable;
  mu32_Pass = mu32_OwnPass;
  mu32_Dependencies = 0;
  m_Chain.SetPassOwner(mu32_OwnPass, this);
}

// ---- edge anti-aliasing

void EdgeAAEffect::ResolveShaders(uint8_t mainEffect) {
  const ShaderManager* shaders = Shaders();
  // The order must follow the SubPass enum, since DrawPass picks its techniques by kCopy, kDetect
  // and kSmooth.
  const char* names[kSubPassCount] = {"tech_CopyAA", "tech_EdgeDetect", "tech_EdgeSmooth"};
  for (uint32_t i = 0; i < kSubPassCount; ++i)
    mu8_Techniques[i] = shaders && mainEffect != PostProcessChain::kNoEffect ? shaders->FindTechnique(mainEffect, names[i])
                                                                            : PostProcessChain::kNoTechnique;
  mu64_Enable = FindDefine(mainEffect, "ENABLE_AA");
  mu64_ShowEdges = FindDefine(mainEffect, "DISPLAY_AA_EDGES");
  mu64_StencilFirst = FindDefine(mainEffect, "STENCIL_FIRST_PASS");
  mu64_StencilSecond = FindDefine(mainEffect, "STENCIL_SECOND_PASS");
}

bool EdgeAAEffect::IsActive(const PostProcessChain& chain) {
  for (const uint8_t technique : mu8_Techniques)
    if (!effectsupport::Usable(chain.mu8_Effect, technique)) return false;
  return true;
}

void EdgeAAEffect::Prepare() {
  SimplePostEffect::Prepare();
  // The base sets the pixel define only; this effect also fills vertex registers in BindPassInputs
  // and switches its define on for both shaders.
  mu64_VertexDefines |= mu64_Enable;
  if (m_Chain.m_edgeAA.flags & 1) mu64_PixelDefines |= mu64_ShowEdges;
}

void EdgeAAEffect::Weights(const EdgeAASettings& settings, float out[4]) {
  const float* w = settings.params;
  const float sum = w[0] + w[1] + w[2];
  // Weights 2, 1, 1 give 0.5, 0.25, 0.25. The test for a sum of 0 keeps the division from
  // producing infinities or NaN in the shader.
  for (uint32_t i = 0; i < 3; ++i) out[i] = sum != 0.0f ? w[i] / sum : 1.0f / 3.0f;
  out[3] = 1.0f;
}

uint32_t EdgeAAEffect::BindPassInputs(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  GraphicsDevice* device = context ? context->GetDevice() : nullptr;
  if (!device || !device->GetD3DDevice()) return 0x80000000u;
  uint32_t width = 0, height = 0;
  context->GetScreenSize(&width, &height);
  // The size of one pixel in texture coordinates: 1280 x 720 gives about 0.00078 and 0.00139. A
  // size of 0 counts as 1 so that nothing divides by zero.
  const float tx = 1.0f / static_cast<float>(width ? width : 1), ty = 1.0f / static_cast<float>(height ? height : 1);
  const EdgeAASettings& e = m_Chain.m_edgeAA;
  const float vertex[3][4] = {{0.5f * tx, ty, tx, -0.5f * ty}, {-0.5f * tx, -ty, -tx, 0.5f * ty}, {0.5f * tx, 0.5f * ty, 0, 0}};
  device->SetVertexShaderConstants(4, &vertex[0][0], 3);
  // Register 4 takes the weights and register 5 carries the fourth parameter in x; both go up in
  // one call, so the two rows must stay adjacent.
  float pixel[2][4] = {{}, {e.params[3], 0.0f, 0.0f, 0.0f}};
  Weights(e, pixel[0]);
  device->SetPixelShaderConstants(4, &pixel[0][0], 2);
  const float vertex2[2][4] = {{-tx, -ty, tx, ty}, {0.5f * tx, 0.5f * ty, 0.0f, 0.0f}};
  device->SetVertexShaderConstants(14, &vertex2[0][0], 2);
  const float s = e.params[5];
  // Multiples one to four of the sixth parameter: 0.25 gives 0.25, 0.5, 0.75 and 1.
  const float pixel2[2][4] = {{s, 2.0f * s, 3.0f * s, 4.0f * s}, {tx, ty, 1.0f, e.params[4]}};
  device->SetPixelShaderConstants(14, &pixel2[0][0], 2);
  return 0x80000000u;
}

void EdgeAAEffect::DrawPass(uint32_t, const float rect[4], uint64_t vertexDefines, uint64_t pixelDefines) {
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = EffectTables(context);
  GraphicsDevice* device = context ? context->GetDevice() : nullptr;
  if (!tables || !device) return;
  struct Step {
    uint32_t stencil, blend, technique;
  } const steps[] = {{6, 0, kCopy}, {9, 20, kDetect}, {10, 0, kSmooth}};
  // The order matters: each step runs with its own stencil state over the same rectangle and
  // builds on the stencil marks left by the one before. Only the detection step uses a blend state
  // other than 0.
  for (const Step& step : steps) {
    tables->SetDepthStencilStateByIndex(0, step.stencil);
    tables->SetBlendStateByIndex(step.blend);
    // The device takes the 64 define bits as two 32-bit halves, low half first: bit 33 becomes bit
    // 1 of the high half.
    device->SetTechniqueDefines(m_Chain.mu8_Effect, mu8_Techniques[step.technique], static_cast<uint32_t>(vertexDefines),
                                static_cast<uint32_t>(vertexDefines >> 32), static_cast<uint32_t>(pixelDefines),
                                static_cast<uint32_t>(pixelDefines >> 32));
    context->DrawScreenRect(rect);
  }
  // Back to state 0, so that the stencil test of the last step does not leak into later draws.
  tables->SetDepthStencilStateByIndex(0, 0);
  tables->SetBlendStateByIndex(0);
}

// ---- temporal anti-aliasing

uint32_t TemporalAAEffect::BindPassInputs(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  Texture* previous = m_Chain.GetPreviousCopy();
  RenderStateTables* tables = EffectTables(context);
  if (!previous || !tables) return 0;
  tables->BindTextureWithSampler(kPreviousStage, previous, kEffectLinearSampler);
  return 1u << kPreviousStage;
}

// ---- vignetting

void VignettingEffect::ResolveShaders(uint8_t mainEffect) {
  mu64_Enable = FindDefine(mainEffect, "ENABLE_VIGNETTING");
  mu64_Blend = FindDefine(mainEffect, "ENABLE_VIGNETTING_BLEND");
}

// A texture whose pixels are not on the device yet would bind the
// renderer's stand-in (a red texel) and tint the whole frame: until its
// pixels are there it counts as absent.
Texture* VignettingEffect::Usable(Texture* texture) { return texture && texture->m_gfxTexture ? texture : nullptr; }

// Asked again for each frame's settings, so a texture still loading switches the effect on once
// its pixels have arrived. One of the two is enough.
bool VignettingEffect::IsActive(const PostProcessChain& chain) {
  const VignettingSettings& v = chain.Params().vignetting;
  return Usable(v.vignettingTextureA) || Usable(v.vignettingTextureB);
}

void VignettingEffect::Prepare() {
  SimplePostEffect::Prepare();
  const VignettingSettings& v = m_Chain.Params().vignetting;
  // The blend define goes with the two-texture binding in BindPassInputs; both use the same test
  // and have to agree.
  if (Usable(v.vignettingTextureA) && Usable(v.vignettingTextureB)) mu64_PixelDefines |= mu64_Blend;
}

void VignettingEffect::Constants(const VignettingSettings& v, float out[4]) {
  const float h = v.vignettingHalfWidth;
  out[0] = v.vignettingE;
  // With radius 0.8 and half-width 0.2 the scale is 1 / 0.4 = 2.5 and the offset -0.6 / 0.4 =
  // -1.5, so radius 0.6 maps to 0 and radius 1.0 maps to 1.
  out[1] = h != 0.0f ? 1.0f / (2.0f * h) : 0.0f;
  out[2] = h != 0.0f ? -(v.vignettingRadius - h) / (2.0f * h) : 0.0f;
  out[3] = v.vignettingF;
}

uint32_t VignettingEffect::BindPassInputs(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  const VignettingSettings& v = m_Chain.Params().vignetting;
  RenderStateTables* tables = EffectTables(context);
  uint32_t bound = 0;
  if (tables) {
    Texture* a = Usable(v.vignettingTextureA);
    Texture* b = Usable(v.vignettingTextureB);
    if (a && b) {
      tables->BindTextureWithSampler(14, a, kEffectPointSampler);
      tables->BindTextureWithSampler(8, b, kEffectPointSampler);
      // Bits 14 and 8, the two stages just bound.
      bound = 0x4100;
    } else if (Texture* only = a ? a : b) {
      // A lone texture goes to stage 8 whichever setting it came from, so the shader variant
      // without the blend define has one place to read.
      tables->BindTextureWithSampler(8, only, kEffectPointSampler);
      bound = 0x100;
    }
  }
  float c[4];
  Constants(v, c);
  SetEffectRegister(context, kRegister, c);
  return bound;
}

// ---- full-screen colour and chromatic aberration

uint32_t FullscreenColorEffect::BindPassInputs(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  mth::Vector4 colour;
  Color32::ToVector4(colour, m_Chain.Params().fullscreenColor);
  const float c[4] = {colour.x, colour.y, colour.z, colour.w};
  SetEffectRegister(context, kRegister, c);
  return 0;
}

uint32_t ChromaticAberrationEffect::BindPassInputs(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  const float x = m_Chain.Params().chromaticAberration;
  // The second factor moves twice as far from 1 as the first: a setting of 2 gives 0.98 and 0.96,
  // a setting near 0 leaves both near 1.
  const float c[4] = {1.0f - 0.01f * x, 1.0f - 0.02f * x, 0.0f, 0.0f};
  SetEffectRegister(context, kRegister, c);
  return 0;
}

}  // namespace zev
