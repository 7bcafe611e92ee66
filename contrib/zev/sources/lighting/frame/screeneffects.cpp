/*
 * Implements the effects that feed pass 1 of the main effect with a texture, constants or both,
 * from refraction and colour remap to blurs, glitch and shake. The settings decide whether an
 * effect is active, Prepare adds the defines found by ResolveShaders, RenderIntermediates draws or
 * uploads what the pass will read, BindPassInputs binds it, and AfterPass returns targets not
 * needed any longer. That order matters, as each step reads members left by the one before.
 * Several effects start from the downscale effect's smaller copies of the scene. Remanence, noise,
 * remap and shake keep textures or records from frame to frame.
 */
#include "lighting/frame/screeneffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/frame/framepipeline.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/frame/renderpasses.h"
#include "core/base/rendertargetmanager.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "device/texturedesc.h"
#include "kernel/color/colorcurve.h"
#include "kernel/math/tables.h"
#include "lighting/frame/bloomeffects.h"
#include "lighting/frame/effectsupport.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"

namespace zev {

namespace {

constexpr const char* kGlitchEffectName = "postprocess/postprocess_digitalglitch.fx";
constexpr uint32_t kTargetFormat = 0;  // A8R8G8B8
constexpr uint32_t kTargetUsage = 0x10000;
// Small textures the CPU rewrites: lockable, one level.
constexpr uint32_t kLockableFlags = 0x16;
// One byte a texel for the first kind and two for the second; the row sizes Rebuild hands to
// Upload depend on it.
constexpr uint32_t kKindL8 = 18;
constexpr uint32_t kKindA8L8 = 19;
// Samplers of the renderer's table, by their filter and addressing (address
// mode 0 clamps, 1 repeats): point and linear clamped, point and linear
// repeating, and the blur's.
constexpr uint32_t kSamplerPointClamped = 0;
constexpr uint32_t kSamplerLinearClamped = 1;
constexpr uint32_t kSamplerPointWrap = 4;
constexpr uint32_t kSamplerLinearWrap = 5;
constexpr uint32_t kSamplerQuarterCopy = 10;
constexpr uint32_t kSamplerBlur = 11;
constexpr uint32_t kSamplerMask = 3;
// The same table entry as kSamplerPointWrap, named apart for its use.
constexpr uint32_t kSamplerGlitchImage = 4;

using effectsupport::Draw;
using effectsupport::kPi;
using effectsupport::kUtilityEffect;
using effectsupport::LiveDevice;
using effectsupport::PixelRegister;
using effectsupport::PushTarget;
using effectsupport::Release;
using effectsupport::Tables;
using effectsupport::Targets;
using effectsupport::Usable;

// The count is in registers of four floats, so `values` must hold 4 * count of them.
void VertexRegister(Renderer* renderer, uint32_t index, const float* values, uint32_t count = 1) {
  RenderContext* context = renderer ? &renderer->GetContext() : nullptr;
  if (GraphicsDevice* device = LiveDevice(context)) device->SetVertexShaderConstants(index, values, count);
}

// Takes the pointer's address to clear it after the release, so a second call does nothing.
void DropTexture(GfxTexture** texture) {
  if (*texture) (*texture)->Release();
  *texture = nullptr;
}

// Binds a device texture with sampler state `sampler` of the renderer's
// table.
void BindDeviceTexture(Renderer* renderer, uint32_t stage, GfxTexture* texture, uint32_t sampler) {
  RenderContext* context = renderer ? &renderer->GetContext() : nullptr;
  RenderStateTables* tables = Tables(context);
  GraphicsDevice* device = LiveDevice(context);
  if (!tables || !device || stage >= GraphicsDevice::kPixelStages) return;
  device->SetTexture(stage, texture);
  // An index past the table, or no table at all, binds a null sampler state instead of reading
  // beyond its end.
  SamplerState* state = tables->mpp_Samplers && sampler < tables->mu32_SamplerCount ? tables->mpp_Samplers[sampler] : nullptr;
  device->BindSamplerObject(stage, state);
}

// The back buffer's size (the chain's destination without a main viewport).
void BackBufferSize(const PostProcessChain& chain, uint32_t* width, uint32_t* height) {
  Renderer* renderer = chain.GetRenderer();
  *width = *height = 0;
  if (renderer) renderer->GetScreenSize(width, height);
  // One side of 0 is enough to discard the screen size, so width and height come from the same
  // source.
  if (!*width || !*height) chain.TargetSize(width, height);
}

// A lockable texture of one level; null when the device cannot make it.
// The device keeps a texture object whose device texture it could not make
// (to make it again after a reset); that one is let go, so the next frame
// asks again.
GfxTexture* MakeLockable(Renderer* renderer, uint32_t width, uint32_t height, uint32_t kind) {
  RenderContext* context = renderer ? &renderer->GetContext() : nullptr;
  GraphicsDevice* device = LiveDevice(context);
  if (!device) return nullptr;
  // The sides are cut to 16 bits, so this suits small tables and maps and not sizes from 65536 up.
  GfxTexture* texture = device->CreateTexture(TextureDesc::Make(kLockableFlags, static_cast<uint16_t>(width),
                                                                static_cast<uint16_t>(height), kind, 1));
  if (texture && !texture->Texture()) DropTexture(&texture);
  return texture;
}

// Writes rows of `rowBytes` into the texture's first level.
bool Upload(GfxTexture* texture, const void* bytes, uint32_t rowBytes, uint32_t rows) {
  TextureLock lock;
  lock.mu32_Access = 0x2;
  if (!texture || !texture->Lock(&lock) || !lock.mp_Bits) return false;
  // Copied row by row because the locked texture's pitch may be larger than the bytes of a row.
  for (uint32_t y = 0; y < rows; ++y)
    std::memcpy(static_cast<uint8_t*>(lock.mp_Bits) + static_cast<size_t>(lock.ms32_Pitch) * y,
                static_cast<const uint8_t*>(bytes) + static_cast<size_t>(rowBytes) * y, rowBytes);
  texture->Unlock(0, 0);
  return true;
}

// Spreads a random fraction evenly around 0: a fraction of 0.75 with a range of 2 gives 1, a
// fraction of 0.5 gives 0.
float Signed(float range) { return (2.0f * mth::RandomFraction() - 1.0f) * range; }

// A missing curve acts as the identity, so callers can chain curves without testing each.
float CurveOr(const ColorCurve* curve, float x) { return curve ? FloatCurve::Evaluate(curve, x) : x; }

// Rounds to the nearest byte: 0.5 gives 128 and anything from 1 up gives 255. The absolute value
// comes before the clamp, so -0.5 also gives 128 and not 0.
uint8_t ToByte(float value) { return static_cast<uint8_t>(std::clamp(std::fabs(value), 0.0f, 1.0f) * 255.0f + 0.5f); }

// x % y for a divisor of at least 1 (settings come from world files).
int32_t Roll(int32_t divisor) {
  // The result runs from 0 to divisor - 1. A divisor of 0 or less counts as 1 and gives 0, which
  // avoids a division by zero.
  return static_cast<int32_t>(mth::WideRandom::Next() % static_cast<uint32_t>(std::max(divisor, 1)));
}

}  // namespace

PostProcessEffect* CreateScreenEffect(uint32_t index, PostProcessChain& chain) {
  switch (index) {
    case PostProcessSettings::kRefractionBit: return new (std::nothrow) RefractionEffect(chain);
    case PostProcessSettings::kColorRemapBit: return new (std::nothrow) ColorRemapEffect(chain);
    case PostProcessSettings::kNoiseBit: return new (std::nothrow) NoiseEffect(chain);
    case PostProcessSettings::kRemanenceBit: return new (std::nothrow) RemanenceEffect(chain);
    case PostProcessSettings::kZoomBlurBit: return new (std::nothrow) ZoomBlurEffect(chain);
    case PostProcessSettings::kBoxBlurBit: return new (std::nothrow) BoxBlurEffect(chain);
    case PostProcessSettings::kDigitalGlitchBit: return new (std::nothrow) DigitalGlitchEffect(chain);
    case PostProcessSettings::kShakeBit: return new (std::nothrow) ShakeEffect(chain);
    case PostProcessSettings::kZoomBlurExBit: return new (std::nothrow) ZoomBlurExtendedEffect(chain);
    default: return nullptr;
  }
}

// ---- shared

void ScreenEffect::PrepareMain(uint64_t defines, bool vertexToo, bool downscaled) {
  // Adds to the pass's defines, so an effect can put in more bits after this call, as refraction
  // does with its mask.
  mu64_PixelDefines |= defines;
  if (vertexToo) mu64_VertexDefines |= defines;
  mu32_Pass = 1;
  // Declares whether the effect reads the smaller copies of the scene, which the downscale effect
  // has to supply.
  mu32_Dependencies = downscaled ? kNeedsDownscale : 0;
  m_Chain.SetPassOwner(1, this);
}

uint64_t ScreenEffect::Define(uint8_t effect, const char* name) const { return FindDefine(effect, name); }

uint8_t ScreenEffect::Technique(uint8_t effect, const char* name) const { return FindTechnique(effect, name); }

// May be null, so each user below tests the result before asking for a scene.
const PostProcessEffect* ScreenEffect::Downscale() const {
  return m_Chain.GetEffect(PostProcessChain::kDownscaleIndex);
}

// ---- refraction

RefractionEffect::~RefractionEffect() { Release(m_Chain.GetContext(), &mp_Perturbation); }

void RefractionEffect::ResolveShaders(uint8_t mainEffect) {
  mu64_Enable = Define(mainEffect, "ENABLE_REFRACTION");
  mu64_Mask = Define(mainEffect, "REFRACTION_MASK");
}

bool RefractionEffect::IsActive(const PostProcessChain& chain) {
  return chain.mp_RefractionObjects && chain.mp_RefractionObjects->Count() != 0;
}

void RefractionEffect::Prepare() {
  PrepareMain(mu64_Enable, false, false);
  if (m_Chain.Params().refractionFlags & kUseMask) mu64_PixelDefines |= mu64_Mask;
}

void RefractionEffect::TargetSize(uint32_t flags, uint32_t width, uint32_t height, uint32_t size[2]) {
  const uint32_t d = flags & kHalfResolution ? 2 : 1;
  // Odd sizes round down: 1281 x 721 at half resolution becomes 640 x 360.
  size[0] = width / d;
  size[1] = height / d;
}

// Draws the chain's refraction objects into the perturbation target, which BindPassInputs hands to
// the pass and AfterPass then releases. Without the target it returns, and BindPassInputs binds
// nothing.
void RefractionEffect::RenderIntermediates(uint32_t) {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  RenderTargetManager* pool = Targets(context);
  if (!renderer || !tables || !pool) return;
  const uint32_t flags = m_Chain.Params().refractionFlags;
  uint32_t width = 0, height = 0, size[2];
  BackBufferSize(m_Chain, &width, &height);
  TargetSize(flags, width, height, size);
  pool->Create("RefractionPerturbationTex", size[0], size[1], kTargetFormat, kTargetUsage, &mp_Perturbation);
  if (!mp_Perturbation) return;
  const uint32_t d = flags & kHalfResolution ? 2 : 1;
  uint32_t rect[4];
  // ViewportPixels gives left, top, width and height, while the area wants left, top, right and
  // bottom in target pixels. The right half of a 1920 x 1080 screen, (960, 0, 960, 1080), becomes
  // (480, 0, 960, 540) at half resolution. The far edges are clipped to the back buffer before
  // they are divided.
  m_Chain.ViewportPixels(rect);
  const uint32_t area[4] = {rect[0] / d, rect[1] / d, std::min(rect[0] + rect[2], width) / d,
                            std::min(rect[1] + rect[3], height) / d};
  // At full size the objects are depth-tested against the scene.
  mb_DepthTested = d == 1;
  // The scene's depth has the full size and cannot go with a half-size target, which is therefore
  // drawn without one.
  if (!PushTarget(context, mp_Perturbation, area, mb_DepthTested ? renderer->GetDisplayTargets().mp_Depth : nullptr)) return;
  tables->SetBlendStateByIndex(0);
  // Comes after the push because it clears the current target. Pixels that no object covers keep
  // this neutral value.
  renderer->Clear(Renderer::kClearColour, kNeutral);
  tables->SetDepthStencilStateByIndex(1, 0);
  FramePipeline* pipeline = renderer->GetFramePipeline();
  if (pipeline && pipeline->mp_Refraction && m_Chain.mp_RefractionObjects)
    pipeline->mp_Refraction->Render(*m_Chain.mp_RefractionObjects);
  tables->ResetRasterState(0, 0, 0);
  // Pairs with PushTarget; there is no return between the two, so the state stack stays balanced.
  renderer->PopState();
}

uint32_t RefractionEffect::BindPassInputs(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  if (!tables || !mp_Perturbation) return 0;
  // A half-size target is stretched over the screen and needs linear filtering; at full size one
  // texel meets one pixel and a point read will do.
  mu32_LastSampler = m_Chain.Params().refractionFlags & kHalfResolution ? kSamplerLinearClamped : kSamplerPointClamped;
  tables->BindTextureWithSampler(kStage, mp_Perturbation, mu32_LastSampler);
  return 1u << kStage;
}

void RefractionEffect::AfterPass(uint32_t) { Release(m_Chain.GetContext(), &mp_Perturbation); }

// ---- colour remap

ColorRemapEffect::~ColorRemapEffect() { DropTables(); }

// Lets go of the textures and curves of each view's record. Clearing mb_Valid as well makes the
// next Rebuild fill its tables again.
void ColorRemapEffect::DropTables() {
  for (Record& record : m_Records) {
    DropTexture(&record.mp_Red);
    DropTexture(&record.mp_GreenBlue);
    for (auto& set : record.mp_Curves)
      for (ColorCurve*& curve : set) {
        ColorCurve::Release(&curve);  // keeps the pointer while others hold the curve
        curve = nullptr;
      }
    record.mb_Valid = false;
  }
}

void ColorRemapEffect::ResolveShaders(uint8_t mainEffect) {
  mu64_Remap = Define(mainEffect, "ENABLE_COLOREMAP");
  mu64_Desaturate = Define(mainEffect, "ENABLE_DESAT");
  mu64_Volume = Define(mainEffect, "COLORREMAP_USE_3D_TEXTURE");
}

// One curve in either set turns the remap on. Saturation counts once it is more than about 1/255
// away from 1: 0.997 leaves the picture alone, 0.99 desaturates.
uint32_t ColorRemapEffect::Mode(const ColorRemapSettings& remap) {
  uint32_t mode = 0;
  for (uint32_t i = 0; i < ColorRemapSettings::kCurveCount; ++i)
    if (remap.curveSet1[i] || remap.curveSet2[i]) mode |= kRemap;
  if (std::fabs(1.0f - remap.saturation) > 0.003921569f) mode |= kDesaturate;
  return mode;
}

bool ColorRemapEffect::IsActive(const PostProcessChain& chain) {
  // Stored here and read by Prepare, RenderIntermediates and BindPassInputs, so this has to run
  // before them in each view.
  mu32_Mode = Mode(chain.Params().colorRemap);
  return mu32_Mode != 0;
}

void ColorRemapEffect::Prepare() {
  // Desaturation alone passes no remap define but still needs the call, which claims the pass.
  PrepareMain(mu32_Mode & kRemap ? mu64_Remap : 0, false, false);
  if (mu32_Mode & kDesaturate) mu64_PixelDefines |= mu64_Desaturate;
}

// Fills one row of 16 bytes for each of red, green and blue. A value goes through the channel's
// own curve first and then through the master curve, the fourth of the set.
void ColorRemapEffect::BuildRows(const ColorRemapSettings& remap, uint8_t rows[3][kTableSize]) {
  const bool crossFade = (remap.remapFlags & ColorRemapSettings::kCrossFade) != 0;
  const float t = remap.crossFadeFactor;
  const uint32_t master = 3;
  for (uint32_t c = 0; c < 3; ++c)
    for (uint32_t i = 0; i < kTableSize; ++i) {
      // The factor is 1/15, so entries 0 to 15 cover 0 to 1 with both ends included: entry 3
      // stands for 0.2.
      const float x = static_cast<float>(i) * 0.06666667f;
      float value;
      if (!crossFade) {
        value = CurveOr(remap.curveSet1[master], CurveOr(remap.curveSet1[c], x));
      } else {
        const float y1 = CurveOr(remap.curveSet1[c], x), y2 = CurveOr(remap.curveSet2[c], x);
        // A factor of 1 gives the first set alone and 0 the second. With y1 = 0.8, y2 = 0.4 and t
        // = 0.25 the result is 0.4 + 0.25 * 0.4 = 0.5.
        const float y = y2 + t * (y1 - y2);
        // Both master curves are read at the channel value already blended, and their results are
        // blended again with the same factor.
        const float m1 = CurveOr(remap.curveSet1[master], y), m2 = CurveOr(remap.curveSet2[master], y);
        value = m2 + t * (m1 - m2);
      }
      rows[c][i] = ToByte(value);
    }
}

// Brings a view's two table textures up to date, making them on first use. False means the remap
// cannot be used now; textures that were made stay in the record for the next attempt.
bool ColorRemapEffect::Rebuild(Record& record) {
  const ColorRemapSettings& remap = m_Chain.Params().colorRemap;
  if (!record.mp_Red) record.mp_Red = MakeLockable(m_Chain.GetRenderer(), kTableSize, 1, kKindL8);
  if (!record.mp_GreenBlue) record.mp_GreenBlue = MakeLockable(m_Chain.GetRenderer(), kTableSize, kTableSize, kKindA8L8);
  if (!record.mp_Red || !record.mp_GreenBlue) return false;
  bool same = true;
  // Compares curve pointers and not their contents. A curve changed in place looks the same here
  // and needs the kRebuild flag to reach the tables.
  for (uint32_t i = 0; i < ColorRemapSettings::kCurveCount; ++i)
    same = same && record.mp_Curves[0][i] == remap.curveSet1[i] && record.mp_Curves[1][i] == remap.curveSet2[i];
  // A cross-fade rebuilds on every call, since its factor can change while the curves stay the
  // same. A record whose last upload failed is not valid and is rebuilt too.
  if (same && !(remap.remapFlags & (ColorRemapSettings::kCrossFade | ColorRemapSettings::kRebuild)) &&
      record.mb_Valid)
    return true;
  // The record takes the curves its tables come from, so the next call has something to compare
  // with; DropTables releases them.
  for (uint32_t i = 0; i < ColorRemapSettings::kCurveCount; ++i) {
    ColorCurve::Assign(&record.mp_Curves[0][i], remap.curveSet1[i]);
    ColorCurve::Assign(&record.mp_Curves[1][i], remap.curveSet2[i]);
  }
  uint8_t rows[3][kTableSize];
  BuildRows(remap, rows);
  // Green runs along x and blue along y, so one texel answers for a pair of values: the texel at
  // (3, 10) holds green's entry 3 and blue's entry 10. Red has a texture of its own, one row high.
  uint8_t greenBlue[kTableSize][kTableSize * 2];
  for (uint32_t y = 0; y < kTableSize; ++y)
    for (uint32_t x = 0; x < kTableSize; ++x) {
      greenBlue[y][2 * x] = rows[1][x];      // luminance
      greenBlue[y][2 * x + 1] = rows[2][y];  // alpha
    }
  // The second upload is skipped when the first fails. Either failure leaves the record invalid,
  // so the next call tries again even with the same curves.
  record.mb_Valid = Upload(record.mp_Red, rows[0], kTableSize, 1) &&
                    Upload(record.mp_GreenBlue, greenBlue, kTableSize * 2, kTableSize);
  ++record.mu32_Builds;
  return record.mb_Valid;
}

void ColorRemapEffect::RenderIntermediates(uint32_t) {
  if (!(mu32_Mode & kRemap)) return;
  Renderer* renderer = m_Chain.GetRenderer();
  const uint32_t view = renderer ? renderer->GetViewIndex() : 0;
  // Tables that cannot be made leave the remap out of this view.
  if (view >= kViews || !Rebuild(m_Records[view])) {
    // Clearing the mode bit as well as the define keeps BindPassInputs from binding the tables.
    // IsActive works the mode out afresh, so the remap is tried again later.
    mu32_Mode &= ~kRemap;
    mu64_PixelDefines &= ~mu64_Remap;
  }
}

uint32_t ColorRemapEffect::BindPassInputs(uint32_t) {
  uint32_t bound = 0;
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  const uint32_t view = renderer ? renderer->GetViewIndex() : 0;
  if ((mu32_Mode & kRemap) && view < kViews) {
    // Read between their 16 entries: a nearest read would band the picture.
    BindDeviceTexture(m_Chain.GetRenderer(), kRedStage, m_Records[view].mp_Red, kSamplerLinearWrap);
    BindDeviceTexture(m_Chain.GetRenderer(), kGreenBlueStage, m_Records[view].mp_GreenBlue, kSamplerLinearWrap);
    bound = (1u << kRedStage) | (1u << kGreenBlueStage);
  }
  if (mu32_Mode & kDesaturate) {
    // The saturation travels in the fourth component; the other three are 0.
    const float c[4] = {0.0f, 0.0f, 0.0f, m_Chain.Params().colorRemap.saturation};
    PixelRegister(context, kSaturationRegister, c);
  }
  return bound;
}

// ---- film noise

NoiseEffect::~NoiseEffect() { DropTexture(&mp_Texture); }

bool NoiseEffect::IsActive(const PostProcessChain& chain) { return chain.Params().noise.noiseIntensity > 0.003921569f; }

// Advances the caller's state and returns a number made from it, so the same starting state gives
// the same sequence.
uint32_t NoiseEffect::Draw(uint32_t& state) {
  state = mth::FastRandom::Advance(state);
  return mth::FastRandom::Output(state);
}

void NoiseEffect::Fill(uint32_t& state, uint32_t texels[kSize * kSize]) {
  for (uint32_t i = 0; i < kSize * kSize; ++i) {
    // The order of the four draws is part of the pattern: swapping them would give another texture
    // from the same state. Each value lies between 0 and 254.
    const uint32_t p = Draw(state) % 255, q = Draw(state) % 255;
    const uint32_t r = Draw(state) % 255, t = Draw(state) % 255;
    // The first draw becomes alpha, and each colour channel is that draw ANDed with another, so no
    // channel is larger than alpha. With p = 0xF0 and q = 0x3C, blue is 0x30.
    texels[i] = p << 24 | (t & p) << 16 | (p & r) << 8 | (p & q);
  }
}

void NoiseEffect::Constants(const NoiseSettings& noise, uint32_t width, uint32_t height, const float r[4],
                            float vertex[4], float pixel[4]) {
  // A width of 1280 gives fx = 40. With a tiling of 1 the scale then lies between 44 and 48 and
  // the offset between -40 and 40, as the random values go from 0 to 1.
  const float fx = static_cast<float>(width) / 32.0f, fy = static_cast<float>(height) / 32.0f;
  vertex[0] = (1.1f * fx + r[0] * 0.1f * fx) * noise.noiseTilingX;
  vertex[1] = (1.1f * fy + r[1] * 0.1f * fy) * noise.noiseTilingY;
  vertex[2] = -fx + r[2] * 2.0f * fx;
  vertex[3] = -fy + r[3] * 2.0f * fy;
  pixel[0] = 0.25f * noise.noiseIntensity;
  // Minus half of the scale above, so that a noise value of 0.5, scaled and shifted, comes to 0.
  // An intensity of 0.4 gives 0.1 and -0.05.
  pixel[1] = -0.125f * noise.noiseIntensity;
  pixel[2] = pixel[3] = 0.0f;
}

void NoiseEffect::RenderIntermediates(uint32_t) {
  // The texture is filled once and kept until the effect is destroyed; the movement comes from the
  // random numbers drawn in BindPassInputs.
  if (mp_Texture) return;
  mp_Texture = MakeLockable(m_Chain.GetRenderer(), kSize, kSize, kTargetFormat);
  uint32_t texels[kSize * kSize];
  Fill(mu32_Random, texels);
  // A texture whose upload failed is dropped again, so that the check at the top does not take it
  // for a finished one in the next frame.
  if (mp_Texture && !Upload(mp_Texture, texels, kSize * 4, kSize)) DropTexture(&mp_Texture);
  // Without its texture the noise stays out of the pass.
  if (!mp_Texture) mu64_PixelDefines = mu64_VertexDefines = 0;
}

uint32_t NoiseEffect::BindPassInputs(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  if (!mp_Texture) return 0;
  // The texture repeats across the screen: a clamped read would hold the
  // edge texel almost everywhere.
  BindDeviceTexture(m_Chain.GetRenderer(), kStage, mp_Texture, kSamplerPointWrap);
  uint32_t width = 0, height = 0;
  BackBufferSize(m_Chain, &width, &height);
  // Fractions as the random table holds them.
  float r[4];
  // Fresh numbers for each pass change the scale and offset of the repeated texture, so its small
  // pattern does not stand still.
  for (float& value : r) value = mth::FastRandom::Fraction(Draw(mu32_Random));
  float vertex[4], pixel[4];
  Constants(m_Chain.Params().noise, width, height, r, vertex, pixel);
  // The vertex and pixel shaders have separate registers, so the same index can be used for both.
  VertexRegister(m_Chain.GetRenderer(), kRegister, vertex);
  PixelRegister(context, kRegister, pixel);
  return 1u << kStage;
}

// ---- remanence

RemanenceEffect::~RemanenceEffect() {
  RenderContext* context = m_Chain.GetContext();
  for (Texture*& buffer : mp_Buffers) Release(context, &buffer);
}

void RemanenceEffect::ResolveShaders(uint8_t mainEffect) {
  mu8_Technique = Technique(mainEffect, "tech_RemanenceCopy");
  mu64_Enable = Define(mainEffect, "ENABLE_REMANENCE");
}

// Blends the half-size scene into an accumulation buffer that the current viewport keeps from
// frame to frame. BindPassInputs then gives that buffer to the pass.
void RemanenceEffect::RenderIntermediates(uint32_t) {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  RenderTargetManager* pool = Targets(context);
  const PostProcessEffect* downscale = Downscale();
  const uint32_t v = DownscaleEffect::CurrentViewport(m_Chain.GetRenderer());
  if (!renderer || !tables || !pool || !downscale || v >= kViewports) return;
  const RemanenceSettings& r = m_Chain.Params().remanence;
  uint32_t width = 0, height = 0;
  BackBufferSize(m_Chain, &width, &height);
  // Set to 1 below when the buffer is new. A new buffer has no picture to blend with, so the first
  // draw overwrites it and later ones blend.
  mu32_Fresh = 0;
  if (!mp_Buffers[v]) {
    pool->Create("mpo_AccumulationBuffer", width / 2, height / 2, kTargetFormat,
                 v == 0 ? kUsageFirstViewport : kUsageOtherViewports, &mp_Buffers[v]);
    mu32_Fresh = 1;
    mf_Time = 0.0f;
  }
  if (!mp_Buffers[v]) return;
  tables->SetDepthStencilStateByIndex(0, 0);
  // The time grows by the view's step up to the limit and serves below as the blend factor. From
  // 0, steps of 0.02 reach a limit of 0.5 after 25 frames and stay there.
  mf_Time = std::min(mf_Time + m_Chain.GetViewStep(), r.remanenceTimeLimit);
  const float m = r.remanenceFactor;
  // The first three values are the factor itself; the fourth is strength times factor, 0.5 * 0.8 =
  // 0.4 for example, and 0 in a buffer's first frame.
  const float c[4] = {m, m, m, mu32_Fresh ? 0.0f : r.remanenceStrength * m};
  std::copy(c, c + 4, mf_LastConstant);
  PixelRegister(context, 13, c);
  mu32_LastBlend = mu32_Fresh ? 0 : kBlend;
  if (mu32_Fresh)
    tables->SetBlendStateByIndex(0);
  else
    tables->SetBlendStateWithFactor(kBlend, mf_Time);
  Texture* current = downscale->GetDownscaledScene(2, 0);
  mb_UsedPrevious = downscale->HasPreviousDownscaledScene(2);
  // Until the downscale effect has an earlier scene, the current one stands in for it and both
  // stages read the same picture.
  Texture* previous = mb_UsedPrevious ? downscale->GetDownscaledScene(2, 1) : current;
  if (current && PushTarget(context, mp_Buffers[v], nullptr)) {
    tables->BindTextureWithSampler(0, current, kSamplerQuarterCopy);
    tables->BindTextureWithSampler(1, previous, kSamplerQuarterCopy);
    Draw(context, m_Chain.mu8_Effect, mu8_Technique, 0, 0);
    // The inputs are unbound because Direct3D does not let a texture be read and drawn into at the
    // same time, and later steps may draw into these.
    tables->BindTexture(0, nullptr);
    tables->BindTexture(1, nullptr);
    renderer->PopState();
  }
  // Outside the block above on purpose: the blend state was changed before the push and needs
  // resetting when nothing was drawn as well.
  tables->SetBlendStateByIndex(0);
}

uint32_t RemanenceEffect::BindPassInputs(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  Texture* buffer = GetBuffer(DownscaleEffect::CurrentViewport(m_Chain.GetRenderer()));
  if (!tables || !buffer) return 0;
  tables->BindTextureWithSampler(kStage, buffer, kSamplerLinearWrap);
  return 1u << kStage;
}

// ---- zoom blur

ZoomBlurEffect::~ZoomBlurEffect() { Release(m_Chain.GetContext(), &mp_Result); }

void ZoomBlurEffect::ResolveShaders(uint8_t mainEffect) {
  mu64_Enable = Define(mainEffect, "ENABLE_ZOOMBLUR");
  mu8_Technique = Technique(mainEffect, "tech_ComputeZoomBlur");
}

bool ZoomBlurEffect::IsActive(const PostProcessChain& chain) {
  const ZoomBlurSettings& z = chain.Params().zoomBlur;
  // Both settings must be above the threshold, since either one near 0 makes the blur pointless to
  // compute.
  return z.zoomStrength > 0.01f && z.zoomAmount > 0.01f;
}

void ZoomBlurEffect::Constants(const ZoomBlurSettings& z, float out[4]) {
  out[0] = z.zoomCenterX;
  out[1] = z.zoomCenterY;
  // A strength of 50 gives 50 * 0.01 * 1.5 = 0.75. The amount in the next value is capped at 1,
  // the strength is not.
  out[2] = z.zoomStrength * 0.01f * 1.5f;
  out[3] = std::min(z.zoomAmount, 1.0f);
}

// Blurs the quarter-size scene into a target of the same size, so the costly reads run on few
// pixels and the main pass has one texture to add. Nothing is drawn without the downscaled scene.
void ZoomBlurEffect::RenderIntermediates(uint32_t) {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  RenderTargetManager* pool = Targets(context);
  const PostProcessEffect* downscale = Downscale();
  Texture* quarter = downscale ? downscale->GetDownscaledScene(4, 0) : nullptr;
  if (!renderer || !tables || !pool || !quarter) return;
  if (!mp_Result)
    pool->Create("ZoomBlurResult", quarter->m_width, quarter->m_height, kTargetFormat, kTargetUsage, &mp_Result);
  if (!PushTarget(context, mp_Result, nullptr)) return;
  tables->SetDepthStencilStateByIndex(0, 0);
  tables->SetBlendStateByIndex(0);
  float c[4];
  Constants(m_Chain.Params().zoomBlur, c);
  PixelRegister(context, kRegister, c);
  tables->BindTextureWithSampler(0, quarter, kSamplerLinearClamped);
  Draw(context, m_Chain.mu8_Effect, mu8_Technique, 0, 0);
  tables->BindTexture(0, nullptr);
  renderer->PopState();
}

uint32_t ZoomBlurEffect::BindPassInputs(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  if (!tables || !mp_Result) return 0;
  tables->BindTextureWithSampler(kStage, mp_Result, kSamplerLinearClamped);
  return 1u << kStage;
}

void ZoomBlurEffect::AfterPass(uint32_t) { Release(m_Chain.GetContext(), &mp_Result); }

bool ZoomBlurExtendedEffect::IsActive(const PostProcessChain& chain) {
  const ZoomBlurExSettings& z = chain.Params().zoomBlurEx;
  return z.zoomExStrength > 0.01f && z.zoomExAmount > 0.01f;
}

// Fills two registers: centre, strength and amount in the first, the four free parameters
// unchanged in the second. The strength is a percentage, so 100 becomes 1, and unlike the plain
// zoom blur the amount has no cap.
void ZoomBlurExtendedEffect::Constants(const ZoomBlurExSettings& z, float c18[4], float c34[4]) {
  c18[0] = z.zoomExCenterX;
  c18[1] = z.zoomExCenterY;
  c18[2] = z.zoomExStrength / 100.0f;
  c18[3] = z.zoomExAmount;
  std::copy(z.zoomExParams, z.zoomExParams + 4, c34);
}

// This variant needs no target of its own: the pass reads the quarter-size scene directly and does
// the blur from the constants.
uint32_t ZoomBlurExtendedEffect::BindPassInputs(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  const PostProcessEffect* downscale = Downscale();
  if (tables && downscale)
    tables->BindTextureWithSampler(kStage, downscale->GetDownscaledScene(4, 0), kSamplerLinearClamped);
  float c18[4], c34[4];
  Constants(m_Chain.Params().zoomBlurEx, c18, c34);
  PixelRegister(context, kRegister, c18);
  PixelRegister(context, kParamsRegister, c34);
  return 1;
}

// ---- box blur

BoxBlurEffect::~BoxBlurEffect() {
  RenderContext* context = m_Chain.GetContext();
  Release(context, &mp_Textures[0]);
  Release(context, &mp_Textures[1]);
}

void BoxBlurEffect::ResolveShaders(uint8_t mainEffect) {
  mu64_Enable = Define(mainEffect, "ENABLE_BOXBLUR");
  // The blur is drawn with the utility effect, while the enable bit above belongs to the main
  // effect. Define bits are looked up per effect and must not be mixed between the two.
  mu8_Utility = FindEffect(kUtilityEffect);
  mu8_Technique = Technique(mu8_Utility, "tech_LogBlur");
  mu64_SplitScreen = Define(mu8_Utility, "USE_SPLITSCREEN");
}

bool BoxBlurEffect::Wanted(const BoxBlurSettings& b) {
  // Absolute values, because a negative blur shifts the reads the other way and is still a blur.
  // One direction is enough.
  return (std::fabs(b.boxBlurX) > 0.01f || std::fabs(b.boxBlurY) > 0.01f) && b.boxBlurOpacity > 0.01f;
}

bool BoxBlurEffect::IsActive(const PostProcessChain& chain) { return Wanted(chain.Params().boxBlur); }

void BoxBlurEffect::Constants(const BoxBlurSettings& b, float out[4]) {
  // The weight follows the larger blur as given (a negative one counts 0).
  const float k = std::clamp(std::max(b.boxBlurX, b.boxBlurY) * 10.0f, 0.0f, 1.0f);
  // For a blur of 0.05 and 0.02 with an opacity of 0.8, k is 0.5, the steps are 0.0005 and 0.0002
  // and the last value is 0.4. From a blur of 0.1 up k is 1, so small blurs fade in.
  out[0] = 0.01f * b.boxBlurX;
  out[1] = 0.01f * b.boxBlurY;
  out[2] = b.boxBlurMaskDefault;
  out[3] = std::min(b.boxBlurOpacity * k, 1.0f);
}

void BoxBlurEffect::Offsets(const BoxBlurSettings& b, float tx, float ty, float out[4][4]) {
  const float x = tx * b.boxBlurX, y = ty * b.boxBlurY;
  // One row for each of the four blur passes. The offsets in x and in y each add up to 0 over the
  // passes, so the picture spreads without drifting to one side. The last two columns run 1/2,
  // 2/3, 3/4, 4/5.
  const float rows[4][4] = {{-1.0f * x, -1.5f * y, 0.5f, 0.5f},
                            {-1.5f * x, y, 0.6666667f, 0.6666667f},
                            {1.5f * x, -1.0f * y, 0.75f, 0.75f},
                            {x, 1.5f * y, 0.8f, 0.8f}};
  std::memcpy(out, rows, sizeof(rows));
}

// Blurs the quarter-size scene in four passes that swap between two targets, and leaves the result
// in the second one for BindPassInputs.
void BoxBlurEffect::RenderIntermediates(uint32_t) {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  RenderTargetManager* pool = Targets(context);
  const PostProcessEffect* downscale = Downscale();
  Texture* quarter = downscale ? downscale->GetDownscaledScene(4, 0) : nullptr;
  if (!renderer || !tables || !pool || !quarter || !Usable(mu8_Utility, mu8_Technique)) return;
  const uint32_t qw = std::max<uint32_t>(quarter->m_width, 1u), qh = std::max<uint32_t>(quarter->m_height, 1u);
  const float tx = 1.0f / static_cast<float>(qw), ty = 1.0f / static_cast<float>(qh);
  Texture* source = m_Chain.GetPassInput();
  // How many pixels of the pass's input fall on one quarter pixel: 1920 / 480 = 4. Without an
  // input 4 is assumed. The lower bound of 1 protects the divisions of the area below.
  const uint32_t u = std::max((source ? source->m_width : qw * 4) / qw, 1u);
  uint32_t rect[4], width = 0, height = 0;
  m_Chain.ViewportPixels(rect);
  m_Chain.TargetSize(&width, &height);
  // Left, top, right and bottom in quarter pixels: with u = 4 the view (960, 0, 960, 1080) becomes
  // (240, 0, 480, 270).
  const uint32_t area[4] = {rect[0] / u, rect[1] / u, std::min(rect[0] + rect[2], width) / u,
                            std::min(rect[1] + rect[3], height) / u};
  for (Texture*& texture : mp_Textures) pool->Create("BoxBlurTex", qw, qh, kTargetFormat, kTargetUsage, &texture);
  // The passes need both targets, so one that was made alone is given back.
  if (!mp_Textures[0] || !mp_Textures[1]) {
    Release(context, &mp_Textures[0]);
    Release(context, &mp_Textures[1]);
    return;
  }
  tables->SetDepthStencilStateByIndex(0, 0);
  tables->SetBlendStateByIndex(0);
  const renderer::CameraParams* views[4];
  // Only the number of visible views matters here; the list itself is not read.
  const bool split = renderer->ListVisibleViews(views, 4) >= 2;
  // With two or more views the shader receives clamp values worked out from this view's area, and
  // the draws below switch on the define that goes with them.
  if (split) {
    float clamp[4];
    BloomEffect::SplitScreenClamp(area, tx, ty, clamp);
    PixelRegister(context, BloomEffect::kSplitScreenRegister, clamp);
  }
  float offsets[4][4];
  Offsets(m_Chain.Params().boxBlur, tx, ty, offsets);
  Texture* from = quarter;
  for (uint32_t k = 0; k < 4; ++k) {
    // Passes 0 to 3 write targets 0, 1, 0, 1, each reading what the previous one wrote. An even
    // number of passes is what puts the final picture in target 1.
    Texture* into = mp_Textures[k % 2];
    if (!PushTarget(context, into, area)) break;
    tables->BindTextureWithSampler(0, from, kSamplerBlur);
    VertexRegister(m_Chain.GetRenderer(), 3, offsets[k]);
    Draw(context, mu8_Utility, mu8_Technique, 0, split ? mu64_SplitScreen : 0);
    tables->BindTexture(0, nullptr);
    renderer->PopState();
    from = into;
  }
  // The first target held only steps in between; the second is kept until AfterPass.
  Release(context, &mp_Textures[0]);
}

uint32_t BoxBlurEffect::BindPassInputs(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  if (!tables || !mp_Textures[1]) return 0;
  tables->BindTextureWithSampler(kStage, mp_Textures[1], kSamplerLinearClamped);
  float c[4];
  Constants(m_Chain.Params().boxBlur, c);
  PixelRegister(context, kRegister, c);
  return 1u << kStage;
}

void BoxBlurEffect::AfterPass(uint32_t) { Release(m_Chain.GetContext(), &mp_Textures[1]); }

// ---- digital glitch

void DigitalGlitchEffect::PacketMap::Clear() {
  // Zero bytes give each packet a width of 0, which Update takes as an empty place and skips.
  std::memset(packets, 0, sizeof(packets));
  ring = 0;
}

// Writes 128 to 511 new packets into the ring. When that is more than the ring holds, the later
// ones overwrite the first. The count must be at least 1, as the ring index is taken modulo it.
void DigitalGlitchEffect::PacketMap::SpawnBurst(int32_t maxWidth, int32_t maxHeight) {
  const int32_t n = Roll(384) + 128;
  for (int32_t i = 0; i < n; ++i) {
    Packet& packet = packets[ring];
    // The first value starts between 88 and 168 and the second between 118 and 138; Update lets
    // both drift from there.
    packet.a = Roll(81) + 88;
    packet.b = Roll(21) + 118;
    packet.x = Roll(64);
    // The two 64s cancel out, so the row is a number from 0 to 128, held inside the map by the
    // clamp.
    packet.y = std::clamp(64 + Roll(129) - 64, 0, static_cast<int32_t>(kHeight) - 1);
    packet.width = Roll(maxWidth) + 1;
    packet.height = Roll(maxHeight) + 1;
    ring = (ring + 1) % count;
  }
}

void DigitalGlitchEffect::PacketMap::DrawPacket(const Packet& packet) {
  // The ends are inclusive and cut at the map's border: a packet at x = 60 with width 8 reaches
  // column 67, or the last column if that comes first.
  const int32_t x1 = std::min(packet.x + packet.width - 1, static_cast<int32_t>(kWidth) - 1);
  const int32_t y1 = std::min(packet.y + packet.height - 1, static_cast<int32_t>(kHeight) - 1);
  // The two values go into red and green and blue is full: 128 and 128 give 0x8080FF. The
  // background written by Update has no blue, which tells packet texels from plain ones.
  const uint32_t texel = static_cast<uint32_t>(packet.a) << 16 | static_cast<uint32_t>(packet.b) << 8 | 0xFFu;
  for (int32_t y = std::max(packet.y, 0); y <= y1; ++y)
    for (int32_t x = std::max(packet.x, 0); x <= x1; ++x) texels[y * kWidth + x] = texel;
}

bool DigitalGlitchEffect::PacketMap::Update(const DigitalGlitchSettings& s) {
  // Divisors and sizes of at least 1, drifts of at least 0: the settings
  // come from world files.
  const int32_t maxWidth = std::max(s.glitchMaxPacketWidth, 1), maxHeight = std::max(s.glitchMaxPacketHeight, 1);
  const int32_t driftA = std::max(s.glitchDriftA, 0), driftB = std::max(s.glitchDriftB, 0);
  bool burst = false;
  // Clamped while still signed; a negative count would otherwise turn into a huge unsigned number
  // and end up at the maximum instead of the minimum.
  const uint32_t wanted = static_cast<uint32_t>(std::clamp<int32_t>(s.glitchPacketCount, kMinPackets, kMaxPackets));
  // Compared after clamping: a count out of range does not reset every frame.
  if (wanted != count) {
    // The new count has to be in place before the burst, which wraps its ring by it.
    count = wanted;
    Clear();
    SpawnBurst(maxWidth, maxHeight);
    burst = true;
  }
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) texels[y * kWidth + x] = x << 16 | y << 8;
  // The chance is 3 in the divisor: 300 gives one frame in a hundred, and 3 or less gives a burst
  // on every call. The return comes before the drawing loop, so the new packets first show on the
  // next call and this map holds the background alone.
  if (Roll(s.glitchBurstDivisor) < 3) {
    Clear();
    SpawnBurst(maxWidth, maxHeight);
    return true;
  }
  for (uint32_t i = 0; i < count; ++i) {
    Packet& packet = packets[i];
    if (!packet.width) continue;
    // A drift of 2 rolls 0 to 4 and takes 2 off, a step between -2 and 2. The clamp keeps the
    // value within the byte that DrawPacket shifts it into.
    packet.a = std::clamp(packet.a + Roll(2 * driftA + 1) - driftA, 0, 255);
    packet.b = std::clamp(packet.b + Roll(2 * driftB + 1) - driftB, 0, 255);
    // Packets are drawn in ring order, so where two overlap the later index wins.
    DrawPacket(packet);
  }
  return burst;
}

DigitalGlitchEffect::DigitalGlitchEffect(PostProcessChain& chain) : ScreenEffect(chain) {
  // May be null when memory runs out; RenderIntermediates then returns before touching the map.
  mp_Map = new (std::nothrow) PacketMap();
}

DigitalGlitchEffect::~DigitalGlitchEffect() {
  RenderContext* context = m_Chain.GetContext();
  Release(context, &mp_Image);
  DropTexture(&mp_PacketTexture);
  delete mp_Map;
}

void DigitalGlitchEffect::ResolveShaders(uint8_t mainEffect) {
  mu64_Enable = Define(mainEffect, "ENABLE_SCANLINE");
  mu8_Effect = FindEffect(kGlitchEffectName);
  mu8_ScanLine = Technique(mu8_Effect, "tech_ScanLine");
  mu8_Copy = Technique(mu8_Effect, "tech_Copy");
  // These bits belong to the glitch effect and are used for its own draw; the enable bit above is
  // for the main effect's pass.
  mu64_Unsynchronised = Define(mu8_Effect, "UNSYNCHRONIZED_LINE");
  mu64_LostPackets = Define(mu8_Effect, "LOST_PACKETS");
  mu64_UseMask = Define(mu8_Effect, "USE_MASK");
}

bool DigitalGlitchEffect::Wanted() const {
  // Without the mask setting the glitch covers the whole picture; with it there must be at least
  // one mask object.
  return !m_Chain.Params().glitch.glitchMaskOn || (m_Chain.mp_MaskObjects && m_Chain.mp_MaskObjects->Count() != 0);
}

void DigitalGlitchEffect::Prepare() {
  // When not wanted the effect adds no defines and claims no pass, and RenderIntermediates makes
  // the same test.
  if (Wanted()) PrepareMain(mu64_Enable, false, true);
}

void DigitalGlitchEffect::RenderIntermediates(uint32_t) {
  if (!Wanted() || !mp_Map) return;
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  RenderTargetManager* pool = Targets(context);
  if (!renderer || !tables || !pool) return;
  const DigitalGlitchSettings& s = m_Chain.Params().glitch;
  // Moves the packets on by one step and redraws the map in memory; the upload below carries it to
  // the device.
  mp_Map->Update(s);
  if (!mp_PacketTexture) mp_PacketTexture = MakeLockable(m_Chain.GetRenderer(), kWidth, kHeight, kTargetFormat);
  // No map to read: the glitch stays out of this view.
  if (!mp_PacketTexture || !Upload(mp_PacketTexture, mp_Map->texels, kWidth * 4, kHeight) ||
      !Usable(mu8_Effect, mu8_ScanLine)) {
    // With no define bits the main pass leaves the glitch out, and BindPassInputs takes the same 0
    // as its sign to bind nothing.
    mu64_PixelDefines = 0;
    return;
  }
  const uint64_t defines = mu64_LostPackets | (s.glitchMaskOn ? mu64_UseMask : 0);
  uint32_t width = 0, height = 0;
  BackBufferSize(m_Chain, &width, &height);
  if (!mp_Image) pool->Create("PrevFrameTexture", width, height, kTargetFormat, kTargetUsage, &mp_Image);
  if (!PushTarget(context, mp_Image, nullptr, renderer->GetDisplayTargets().mp_Depth)) {
    mu64_PixelDefines = 0;
    return;
  }
  tables->SetBlendStateByIndex(0);
  renderer->Clear(Renderer::kClearColour, 0);
  tables->SetDepthStencilStateByIndex(1, 0);
  // Stage 0 reads the picture, 1 the packet map, 2 a downscaled scene when there is one, and 3 the
  // mask. The loop after the draw clears the same four.
  tables->BindTextureWithSampler(0, m_Chain.GetPassInput(), kSamplerMask);
  tables->BindTextureWithSampler(3, m_Chain.GetMaskTexture(), kSamplerMask);
  BindDeviceTexture(m_Chain.GetRenderer(), 1, mp_PacketTexture, kSamplerPointWrap);
  const PostProcessEffect* downscale = Downscale();
  tables->BindTexture(2, downscale && downscale->HasPreviousDownscaledScene(4) ? downscale->GetDownscaledScene(4, 0)
                                                                              : nullptr);
  // The size and its reciprocals: 1280 x 720 gives 1280, 720 and about 0.00078 and 0.00139. A side
  // of 0 is divided as 1.
  const float size[4] = {static_cast<float>(width), static_cast<float>(height),
                         1.0f / static_cast<float>(std::max(width, 1u)), 1.0f / static_cast<float>(std::max(height, 1u))};
  PixelRegister(context, 40, size);
  Draw(context, mu8_Effect, mu8_ScanLine, 0, defines);
  for (uint32_t stage = 0; stage < 4; ++stage) tables->BindTexture(stage, nullptr);
  tables->SetDepthStencilStateByIndex(0, 0);
  renderer->PopState();
}

uint32_t DigitalGlitchEffect::BindPassInputs(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  if (!tables || !mp_Image || !mu64_PixelDefines) return 0;
  tables->BindTextureWithSampler(kStage, mp_Image, kSamplerGlitchImage);
  return 1u << kStage;
}

void DigitalGlitchEffect::AfterPass(uint32_t) { Release(m_Chain.GetContext(), &mp_Image); }

// ---- shake

ShakeEffect::~ShakeEffect() { Release(m_Chain.GetContext(), &mp_FirstFrame); }

void ShakeEffect::ResolveShaders(uint8_t mainEffect) {
  mu8_Technique = Technique(mainEffect, "tech_Main");
  mu64_Enable = Define(mainEffect, "ENABLE_SHAKE");
}

bool ShakeEffect::IsActive(const PostProcessChain& chain) {
  Renderer* renderer = m_Chain.GetRenderer();
  const uint32_t view = renderer ? renderer->GetViewIndex() : 0;
  // Records exist for the first four views; later views are not shaken.
  return view < kViews && (chain.Params().shake.shakeViewMask >> view & 1u);
}

// Draws the random part of a shake once, so it keeps its character while it runs. A randomness of
// 30 turns a frequency of 10 into one between 7 and 13; the amplitude varies in the same way and
// the phase falls anywhere within a full turn.
void ShakeEffect::Start(const ShakeSettings& s, Record& record) {
  const float k = s.shakeRandomness / 100.0f;
  record.f = s.shakeFrequency + Signed(s.shakeFrequency * k);
  record.A = s.shakeAmplitude + Signed(s.shakeAmplitude * k);
  record.p = mth::RandomFraction() * 2.0f * kPi;
}

// Repeats the curves for as long as the shake runs: with a duration of 2, time 5 reads the curve
// at 1.
float ShakeEffect::CurveTime(float t, float duration) { return t < duration ? t : std::fmod(t, duration); }

// Works out one frame of the shake from the settings and the view's record: curve values first,
// then scale and angles, then two texture transforms about a jittered centre, and last the pixel
// constants. Nothing is drawn, but the jitter uses up random numbers.
void ShakeEffect::Compute(const ShakeSettings& s, const Record& r, const float centre[2], Frame& out) {
  out = Frame{};
  // The duration divides below, so without a positive one the curves are not read and what they
  // would scale keeps its plain value.
  if (s.shakeDuration > 0.0f) {
    const float u = CurveTime(r.t, s.shakeDuration) / s.shakeDuration;
    for (uint32_t i = 0; i < 4; ++i)
      if (s.shakeCurves[i]) {
        out.curves[i] = FloatCurve::Evaluate(s.shakeCurves[i], u);
        out.evaluated = true;
      }
  }
  const bool curves = s.shakeDuration > 0.0f;
  if (curves && s.shakeCurves[kScale]) {
    // The curve leads from 1 to the end scale: a curve value of 0.5 with an end scale of 1.2 gives
    // 1.1.
    out.scale[0] = 1.0f + out.curves[kScale] * (s.shakeEndScaleX - 1.0f);
    out.scale[1] = 1.0f + out.curves[kScale] * (s.shakeEndScaleY - 1.0f);
  }
  const float fs = s.shakeFrequencyScale / 100.0f, h = s.shakeHarmonic / 100.0f;
  // Degrees to radians; the factor is pi / 180.
  const float amplitude = r.A * 0.017453292f;
  // Two moments of the same wave, the second later by the offset, give the two transforms
  // different angles.
  const float times[2] = {fs * r.t * r.f, (s.shakeSecondOffset + r.t) * fs * r.f};
  for (uint32_t i = 0; i < 2; ++i) {
    // A base sine with the record's phase plus one five times as fast, weighted by the harmonic
    // setting: a harmonic of 0 leaves a smooth swing, higher ones make it rougher.
    out.angles[i] = amplitude * (h * std::sin(2.0f * kPi * 5.0f * times[i]) + std::sin(2.0f * kPi * times[i] + r.p));
    if (curves && s.shakeCurves[kAngle]) out.angles[i] *= out.curves[kAngle];
  }
  // The jitter is multiplied by the first angle, so it dies down with the swing and the centre
  // rests where the caller put it. The y draw comes before the x draw in the random sequence.
  out.centre[1] = Signed(0.1f * s.shakeJitter[1]) * out.angles[0] + centre[1];
  out.centre[0] = Signed(0.1f * s.shakeJitter[0]) * out.angles[0] + centre[0];
  // The transform acts on texture coordinates, where a smaller span shows a larger picture, so the
  // scale is turned around 1: 1.1 becomes 0.9 and 1 stays 1.
  const float sx = 2.0f - out.scale[0], sy = 2.0f - out.scale[1];
  const float tx = out.centre[0], ty = out.centre[1];
  for (uint32_t i = 0; i < 2; ++i) {
    // u' = a u + c v + (tx - a tx - c ty), v' = b u + d v + (ty - b tx - d ty)
    const float a = sx * std::cos(out.angles[i]), b = sx * std::sin(out.angles[i]);
    const float c = -sy * std::sin(out.angles[i]), d = sy * std::cos(out.angles[i]);
    // Each transform fills two rows, so the first takes rows 0 and 1 and the second rows 2 and 3.
    // The last element moves the centre back onto itself after the turn; at angle 0 and scale 1 it
    // is 0 and the transform changes nothing.
    float* column0 = out.vertex[2 * i];
    float* column1 = out.vertex[2 * i + 1];
    column0[0] = a, column0[1] = c, column0[2] = 0.0f, column0[3] = tx - a * tx - c * ty;
    column1[0] = b, column1[1] = d, column1[2] = 0.0f, column1[3] = ty - b * tx - d * ty;
  }
  // A value without its curve is used as set; with one it is multiplied by the curve.
  out.pixel[0][0] = s.shakeValueX * (curves && s.shakeCurves[kValueX] ? out.curves[kValueX] : 1.0f);
  out.pixel[0][1] = s.shakeValueY * (curves && s.shakeCurves[kValueY] ? out.curves[kValueY] : 1.0f);
  mth::Vector4 colour;
  Color32::ToVector4(colour, s.shakeColor);
  out.pixel[1][0] = colour.x, out.pixel[1][1] = colour.y, out.pixel[1][2] = colour.z, out.pixel[1][3] = colour.w;
}

// Computes and sets the view's shake constants for the pass and, in a shake's first frame, stores
// a half-size copy of the scene that BindPassInputs goes on binding afterwards.
void ShakeEffect::RenderIntermediates(uint32_t) {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  RenderTargetManager* pool = Targets(context);
  // Without a renderer the view becomes kViews, which the next test rejects; this is what makes
  // the later uses of the renderer valid.
  const uint32_t view = renderer ? renderer->GetViewIndex() : kViews;
  if (!tables || !pool || view >= kViews) return;
  const ShakeSettings& s = m_Chain.Params().shake;
  // A restart clears the records of all views and not just this one, so each begins again with new
  // random values and a new copy.
  if (s.shakeRestart)
    for (Record& record : m_Records) record = Record{};
  Record& record = m_Records[view];
  // A time of exactly 0 marks a shake that has not started. It is read once here, as both the
  // random start and the scene copy depend on it.
  const bool first = record.t == 0.0f;
  if (first) Start(s, record);
  const PostProcessEffect* downscale = Downscale();
  Texture* half = downscale ? downscale->GetDownscaledScene(2, 0) : nullptr;
  if (half && !mp_FirstFrame)
    pool->Create("mpo_FirstFrameBuffer", half->m_width, half->m_height, kTargetFormat, kTargetUsage, &mp_FirstFrame);
  if (s.shakeTexture) tables->BindTexture(kTextureStage, s.shakeTexture);
  uint32_t rect[4], width = 0, height = 0;
  m_Chain.ViewportPixels(rect);
  m_Chain.TargetSize(&width, &height);
  // The middle of the viewport as a fraction of the target: (960, 0, 960, 1080) on 1920 x 1080
  // gives 0.75 and 0.5, so a split-screen view turns about its own middle.
  const float centre[2] = {static_cast<float>(rect[0] + rect[2] / 2) / static_cast<float>(std::max(width, 1u)),
                           static_cast<float>(rect[1] + rect[3] / 2) / static_cast<float>(std::max(height, 1u))};
  Compute(s, record, centre, m_Last);
  // Four vertex registers from 26 hold the two transforms, and two pixel registers from 32 hold
  // the values and the colour.
  VertexRegister(m_Chain.GetRenderer(), 26, &m_Last.vertex[0][0], 4);
  PixelRegister(context, 32, &m_Last.pixel[0][0], 2);
  if (first && half && PushTarget(context, mp_FirstFrame, nullptr)) {
    tables->SetDepthStencilStateByIndex(0, 0);
    tables->SetBlendStateByIndex(0);
    tables->BindTextureWithSampler(0, half, kSamplerQuarterCopy);
    Draw(context, m_Chain.mu8_Effect, mu8_Technique, 0, 0);
    tables->BindTexture(0, nullptr);
    renderer->PopState();
    ++mu32_Captures;
  }
  // Moved on at the very end, so the whole method sees time 0 in the first frame. A step of 0
  // keeps the shake in that first frame and has it start again on the next call.
  record.t += m_Chain.GetViewStep();
}

uint32_t ShakeEffect::BindPassInputs(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  if (!tables || !mp_FirstFrame) return 0;
  tables->BindTextureWithSampler(kStage, mp_FirstFrame, kSamplerLinearWrap);
  return 1u << kStage;
}

}  // namespace zev
