/*
 * Implements three effects of the post-process chain: the downscaled scene, depth of field and
 * bloom. Each resolves its shaders, registers itself for pass 1, renders its intermediate
 * textures, may bind them for the chain's own pass and releases them in AfterPass. The downscaled
 * scene must be rendered first, since depth of field reads its half-size level and bloom its
 * quarter-size one. Bloom runs bright pass, stars, blur, luminance, god rays and lens flares in
 * that order, passing the image on through mp_Result. The luminance read back from the GPU feeds
 * the bright pass of a later frame through mf_AdaptedLuminance.
 */
#include "lighting/frame/bloomeffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/frame/framepipeline.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/frame/renderpasses.h"
#include "core/base/rendertargetmanager.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "device/texturedesc.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/frame/effectsupport.h"
#include "lighting/light.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"

namespace zev {

namespace {

constexpr const char* kDownscaleEffect = "postprocess/postprocess_downscale.fx";
constexpr const char* kBloomEffect = "postprocess/postprocess_bloom.fx";
constexpr uint32_t kBloomPointSampler = 1;
constexpr uint32_t kBloomBlurSampler = 11;
constexpr uint32_t kBloomBrightSampler = 10;
constexpr uint32_t kBloomResultSampler = 5;
constexpr uint32_t kBloomBlendAdd = 5;
constexpr uint32_t kGodRaySampler = 8;
// The bloom objects' full-size target and, at half size, the lens flares'.
constexpr const char* kBloomObjectsName = "po_TempBloomTex";

using effectsupport::Draw;
using effectsupport::kUtilityEffect;
using effectsupport::LiveDevice;
using effectsupport::PushTarget;
using effectsupport::Release;
using effectsupport::Tables;
using effectsupport::Targets;
using effectsupport::Usable;

}  // namespace

// False without a lighting object, so bloom then skips the luminance measurement and its shader
// define.
bool BloomEffect::FakeHdrLuminance() const {
  return mp_Lighting && (mp_Lighting->mu32_LightOptions & DeferredShading::kOptionFakeHdrLuminance);
}

// ---- the downscaled scene

DownscaleEffect::~DownscaleEffect() {
  RenderContext* context = m_Chain.GetContext();
  for (auto& viewport : mp_Targets)
    for (auto& level : viewport)
      for (Texture*& target : level) Release(context, &target);
}

// Falls back to 0 for a missing view or an index out of range, so the result can always index
// mp_Targets.
uint32_t DownscaleEffect::CurrentViewport(const Renderer* renderer) {
  const renderer::RenderView* view = renderer ? renderer->GetCurrentView() : nullptr;
  return view && view->mu32_ViewportIndex < kViewports ? view->mu32_ViewportIndex : 0;
}

void DownscaleEffect::ResolveShaders(uint8_t) {
  // The slots are used by number: RenderLevels draws both levels with slot 1, the 2x2 technique,
  // because each level halves the one before.
  mu8_Effect = FindEffect(kDownscaleEffect);
  mu8_Techniques[0] = FindTechnique(mu8_Effect, "tech_Downscale4x4");
  mu8_Techniques[1] = FindTechnique(mu8_Effect, "tech_Downscale2x2");
}

void DownscaleEffect::Prepare() {
  mu32_Pass = 1;
  mu32_Dependencies = 0;
  m_Chain.SetPassOwner(1, this);
}

void DownscaleEffect::RenderIntermediates(uint32_t) {
  uint32_t rect[4];
  m_Chain.ViewportPixels(rect);
  RenderLevels(m_Chain.GetPassInput(), rect, CurrentViewport(m_Chain.GetRenderer()), m_Chain.GetEnableBits());
}

// Halves the source level by level, each level reading the one before it. With keepBits set, two
// sets of targets take turns by parity, so that the last call's images stay readable as the
// previous ones.
void DownscaleEffect::RenderLevels(Texture* source, const uint32_t rect[4], uint32_t viewport, uint32_t keepBits) {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  RenderTargetManager* targets = Targets(context);
  // Tests the flag of the call before, so it must come ahead of the next line. With keeping on
  // from the start, the parity runs 0, 1, 0: the second call writes set 1 while set 0 still holds
  // the first image.
  mu32_Parity = mu32_KeepPrevious ? mu32_Parity ^ 1u : 0u;
  mu32_KeepPrevious = keepBits & kKeepPreviousBits;
  if (!renderer || !tables || !targets || viewport >= kViewports) return;
  uint32_t x = rect[0], y = rect[1], w = rect[2], h = rect[3];
  for (uint32_t level = 0; level < kLevels && source; ++level) {
    Texture*& target = mp_Targets[viewport][level][mu32_Parity];
    if (!target)
      targets->Create("DownscaledScene", source->m_width / 2, source->m_height / 2,
                      renderer->GetDisplayTargets().mu32_ColourFormat,
                      viewport == 0 ? kUsageFirstViewport : kUsageOtherViewports, &target);
    if (!target) return;
    // The rectangle starts in pixels of the full scene; from level 1 on the source is the
    // half-size target, so it is halved to match.
    if (level == 1) x /= 2, y /= 2, w /= 2, h /= 2;
    // The last two values are the right and bottom edges, not a size. The right half of a 1920 by
    // 1080 scene, x 960 and width 960, gives 480, 0, 960, 540 at level 0 and 240, 0, 480, 270 at
    // level 1.
    const uint32_t area[4] = {x / 2, y / 2, std::min<uint32_t>(x + w, source->m_width) / 2,
                              std::min<uint32_t>(y + h, source->m_height) / 2};
    tables->SetDepthStencilStateByIndex(0, 0);
    tables->SetBlendStateByIndex(0);
    if (!PushTarget(context, target, area)) return;
    if (level == 0) {
      if (GraphicsDevice* device = LiveDevice(context)) {
        const mth::Vector4& c = m_Chain.Params().downscaleConstant;
        const float values[4] = {c.x, c.y, c.z, c.w};
        device->SetPixelShaderConstants(1, values, 1);
      }
    }
    tables->BindTextureWithSampler(0, source, kBloomBlurSampler);
    Draw(context, mu8_Effect, mu8_Techniques[1], m_Chain.GetFrameVertexDefines(), m_Chain.GetFramePixelDefines());
    renderer->PopState();
    // The next level reads what was just drawn, which makes the second target a quarter of the
    // scene.
    source = target;
  }
}

void DownscaleEffect::AfterPass(uint32_t) { ReleaseUnneeded(CurrentViewport(m_Chain.GetRenderer())); }

// The other parity's targets have served as the previous image and go in any case. The current
// ones go too unless keeping is on; then they become the next call's previous image.
void DownscaleEffect::ReleaseUnneeded(uint32_t viewport) {
  RenderContext* context = m_Chain.GetContext();
  if (viewport >= kViewports) return;
  for (uint32_t level = 0; level < kLevels; ++level) {
    Release(context, &mp_Targets[viewport][level][mu32_Parity ^ 1u]);
    if (!mu32_KeepPrevious) Release(context, &mp_Targets[viewport][level][mu32_Parity]);
  }
}

// Factor 2 is level 0 and factor 4 is level 1; other factors return null. The previous image is
// null when none was kept, and it is gone after AfterPass, so callers have to test the result.
Texture* DownscaleEffect::GetDownscaledScene(uint32_t factor, uint32_t previous) const {
  const uint32_t level = factor == 2 ? 0 : factor == 4 ? 1 : kLevels;
  if (level >= kLevels) return nullptr;
  return mp_Targets[CurrentViewport(m_Chain.GetRenderer())][level][previous ? mu32_Parity ^ 1u : mu32_Parity];
}

// ---- depth of field

DepthOfFieldEffect::~DepthOfFieldEffect() {
  RenderContext* context = m_Chain.GetContext();
  Release(context, &mp_Result);
  Release(context, &mp_Temp);
}

void DepthOfFieldEffect::ResolveShaders(uint8_t mainEffect) {
  // Listed in the order of the technique constants, by which RenderIntermediates picks them.
  static const char* const kNames[kTechniqueCount] = {"tech_DOF_FirstPass", "tech_DOF_BorderPass",
                                                      "tech_DOF_BlurPass"};
  for (uint32_t i = 0; i < kTechniqueCount; ++i) mu8_Techniques[i] = FindTechnique(mainEffect, kNames[i]);
  mu64_Enable = FindDefine(mainEffect, "ENABLE_DOF");
  mu64_TransparentDepth = FindDefine(mainEffect, "TRANSPARENT_DEPTH_BUFFER");
  mu64_RegisterCount = FindDefine(mainEffect, "DOF_FIRST_PASS_REGISTERCOUNT");
}

// All techniques are needed, since each draw works on the output of the one before. The check uses
// the chain's main effect, where ResolveShaders looked them up.
bool DepthOfFieldEffect::IsActive(const PostProcessChain& chain) {
  for (uint8_t technique : mu8_Techniques)
    if (!Usable(chain.mu8_Effect, technique)) return false;
  return true;
}

void DepthOfFieldEffect::Prepare() {
  // Switches on the depth of field code in the chain's shader, which then expects the textures
  // that BindPassInputs sets.
  mu64_PixelDefines |= mu64_Enable;
  mu32_Pass = 1;
  mu32_Dependencies = PostProcessEffect::kNeedsDownscale;
  m_Chain.SetPassOwner(1, this);
}

// Packs two depth ramps as scale and offset. For a range from 10 to 50 the first pair is 0.025 and
// -1.25, so depth 10 gives -1 and depth 50 gives 0. The two ends of a range must differ, since
// their difference is the divisor. c9[0] and c9[2] add up to 0.5: a scale of 0.8 gives 0.4 and
// 0.1.
void DepthOfFieldEffect::FirstPassConstants(const DepthOfFieldSettings& dof, float c8[4], float c9[4]) {
  const float a1 = dof.dofRange1[0], b1 = dof.dofRange1[1], a2 = dof.dofRange2[0], b2 = dof.dofRange2[1];
  c8[0] = 1.0f / (b1 - a1);
  c8[1] = -b1 / (b1 - a1);
  c8[2] = 1.0f / (b2 - a2);
  c8[3] = -b2 / (b2 - a2);
  c9[0] = 0.5f * dof.dofScale1;
  c9[1] = 0.5f * dof.dofScale2;
  c9[2] = 0.5f - 0.5f * dof.dofScale1;
  c9[3] = 0.0f;
}

// Gives a span and minus half of it, so that samples spread over the span lie centred on the
// pixel. A radius of 2 at width 960 gives about 0.00208 and -0.00104. Both axes use the width, and
// a width of zero counts as 1.
void DepthOfFieldEffect::BorderConstant(const DepthOfFieldSettings& dof, uint32_t width, float c7[4]) {
  const float w = static_cast<float>(width ? width : 1);
  const float r = dof.dofBorderRadius;
  c7[0] = c7[1] = r / w;
  c7[2] = c7[3] = -r / (2.0f * w);
}

// The factors are fixed, so the step is a fraction of the texture and does not follow the target's
// size: a radius of 2 gives -0.003125 and about -0.00833.
void DepthOfFieldEffect::BlurConstant(const DepthOfFieldSettings& dof, float c3[4]) {
  c3[0] = -0.0015625f * dof.dofBlurRadius;
  c3[1] = -0.004166667f * dof.dofBlurRadius;
  c3[2] = c3[3] = 0.5f;
}

// Needs the half-size scene of this frame and does nothing without it. The image goes from the
// scene to mp_Result, to mp_Temp and back to mp_Result, because a target cannot be read while it
// is drawn to. mp_Temp is released here, while mp_Result has to last until the chain's pass has
// read it.
void DepthOfFieldEffect::RenderIntermediates(uint32_t) {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  RenderTargetManager* targets = Targets(context);
  const PostProcessEffect* downscale = m_Chain.GetEffect(PostProcessChain::kDownscaleIndex);
  Texture* half = downscale ? downscale->GetDownscaledScene(2, 0) : nullptr;
  if (!renderer || !tables || !targets || !half) return;
  const uint32_t w2 = std::max<uint32_t>(half->m_width, 1u), h2 = std::max<uint32_t>(half->m_height, 1u);
  Texture* source = m_Chain.GetPassInput();
  // How many source pixels make one target pixel, 1920 / 960 = 2 as a rule. The lower bound of 1
  // keeps the divisions below valid when the source is smaller than the target.
  const uint32_t u = std::max((source ? source->m_width : w2 * 2) / w2, 1u);
  uint32_t rect[4], fullWidth = 0, fullHeight = 0;
  m_Chain.ViewportPixels(rect);
  m_Chain.TargetSize(&fullWidth, &fullHeight);
  // Left, top, right and bottom edges, cut off at the full target before they are scaled down.
  const uint32_t area[4] = {rect[0] / u, rect[1] / u, std::min(rect[0] + rect[2], fullWidth) / u,
                            std::min(rect[1] + rect[3], fullHeight) / u};
  targets->Create("DOF_result", w2, h2, BloomEffect::kBloomFormat, BloomEffect::kBloomUsage, &mp_Result);
  targets->Create("DOF_temp", w2, h2, BloomEffect::kBloomFormat, BloomEffect::kBloomUsage, &mp_Temp);
  GraphicsDevice* device = LiveDevice(context);
  const DepthOfFieldSettings& dof = m_Chain.Params().dof;
  const uint8_t effect = m_Chain.mu8_Effect;
  if (mp_Result && mp_Temp) {
    // The blur amount from the depth, beside the half-size scene.
    if (PushTarget(context, mp_Result, area)) {
      tables->BindTextureWithSampler(0, half, kBloomBlurSampler);
      DeferredShading::BindDepthTexture(m_Chain.GetRenderer(), kDepthStage, 0);
      tables->SetDepthStencilStateByIndex(0, 0);
      tables->SetBlendStateByIndex(0);
      float c8[4], c9[4];
      FirstPassConstants(dof, c8, c9);
      if (device) {
        device->SetPixelShaderConstants(8, c8, 1);
        device->SetPixelShaderConstants(9, c9, 1);
      }
      Draw(context, effect, mu8_Techniques[kFirstPass], 0, m_Chain.GetFramePixelDefines());
      renderer->PopState();
    }
    // Widened across borders.
    if (PushTarget(context, mp_Temp, area)) {
      float c7[4];
      BorderConstant(dof, w2, c7);
      if (device) device->SetVertexShaderConstants(7, c7, 1);
      tables->BindTextureWithSampler(0, mp_Result, 0);
      Draw(context, effect, mu8_Techniques[kBorderPass], 0, 0);
      renderer->PopState();
    }
    // Blurred back into the result.
    if (PushTarget(context, mp_Result, area)) {
      float c3[4];
      BlurConstant(dof, c3);
      if (device) device->SetVertexShaderConstants(3, c3, 1);
      tables->BindTextureWithSampler(0, mp_Temp, kBloomBlurSampler);
      Draw(context, effect, mu8_Techniques[kBlurPass], 0, 0);
      renderer->PopState();
    }
    tables->BindTexture(0, nullptr);
  }
  Release(context, &mp_Temp);
}

// Returns a mask with one bit for each texture stage bound: 0x8008 sets bits 3 and 15. Without
// state tables nothing is bound and the mask is 0.
uint32_t DepthOfFieldEffect::BindPassInputs(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  if (!tables) return 0;
  DeferredShading::BindDepthTexture(m_Chain.GetRenderer(), kDepthStage, 0);
  tables->BindTextureWithSampler(kResultStage, mp_Result, kBloomResultSampler);
  return 0x8008u;
}

// The chain's pass has read the result by now, and RenderIntermediates creates it again for the
// next frame.
void DepthOfFieldEffect::AfterPass(uint32_t) { Release(m_Chain.GetContext(), &mp_Result); }

// ---- bloom

BloomEffect::~BloomEffect() {
  ReleaseTargets();
  if (mp_ReadBack) mp_ReadBack->Release();
  mp_ReadBack = nullptr;
}

// mp_Result is only a second pointer to one of the bloom targets, so it is cleared and not
// released; releasing it as well would give the same texture back twice.
void BloomEffect::ReleaseTargets() {
  RenderContext* context = m_Chain.GetContext();
  Release(context, &mp_TexA);
  Release(context, &mp_TexB);
  Release(context, &mp_Luminance[0]);
  Release(context, &mp_Luminance[1]);
  Release(context, &mp_LensFlare);
  mp_Result = nullptr;
}

void BloomEffect::ResolveShaders(uint8_t mainEffect) {
  mu8_UtilityEffect = FindEffect(kUtilityEffect);
  mu8_BloomEffect = FindEffect(kBloomEffect);
  // Listed in the order of the technique constants. Those up to kCopy come from the utility effect
  // and the rest from the bloom effect, so a new utility technique has to go before kCopy or move
  // that limit.
  static const char* const kNames[kTechniqueCount] = {"tech_LogBlur",         "tech_Copy",
                                                      "tech_BloomBrightpass", "tech_Stars",
                                                      "tech_MergeStars",      "tech_LuminancePass1",
                                                      "tech_GodRaysThreshold", "tech_GodRays"};
  for (uint32_t i = 0; i < kTechniqueCount; ++i)
    mu8_Techniques[i] = FindTechnique(i <= kCopy ? mu8_UtilityEffect : mu8_BloomEffect, kNames[i]);
  // A define is looked up in one effect and belongs only to draws with that effect: the first
  // three to the chain's main effect, the next three to the bloom effect and the last to the
  // utility effect.
  mu64_Defines[kEnableBloom] = FindDefine(mainEffect, "ENABLE_BLOOM");
  mu64_Defines[kBloomDepthFog] = FindDefine(mainEffect, "ENABLE_BLOOM_DEPTH_FOG");
  mu64_Defines[kEnableLensFlare] = FindDefine(mainEffect, "ENABLE_LENSFLARE");
  mu64_Defines[kFakeHdrLum] = FindDefine(mu8_BloomEffect, "FAKE_HDR_LUM");
  mu64_Defines[kBloomSplitScreen] = FindDefine(mu8_BloomEffect, "USE_SPLITSCREEN");
  mu64_Defines[kOnlyFromSky] = FindDefine(mu8_BloomEffect, "ONLY_FROM_SKY");
  mu64_Defines[kUtilitySplitScreen] = FindDefine(mu8_UtilityEffect, "USE_SPLITSCREEN");
}

// Besides the answer, this stores whether there are bloom objects and god rays, and where the sun
// is on the screen. RenderIntermediates relies on these values, so the check has to run first in
// each frame. Lens flares alone do not turn the effect on.
bool BloomEffect::IsActive(const PostProcessChain& chain) {
  const PostProcessSettings& p = chain.Params();
  if (!p.bloomObjectsOn && !p.brightPassOn && !p.godRaysOn && !p.keepBloomOn) return false;
  // Both scales have to be tiny to switch bloom off; one of them above the limit is enough to keep
  // it on.
  if (p.bloomScale.x < kMinScale && p.bloomScale.y < kMinScale) return false;
  // The effect needs its own shaders: without them it stays out, the
  // chain runs on.
  if (!Usable(mu8_BloomEffect, mu8_Techniques[kBrightPass]) || !Usable(mu8_UtilityEffect, mu8_Techniques[kLogBlur]))
    return false;
  mu32_BloomObjects = p.bloomObjectsOn && HasObjects(chain.mp_BloomObjects) ? 1u : 0u;
  // The sun is looked up only when god rays are on. A factor of 0.01 or less, with the camera
  // turned away from the sun, saves all of their draws.
  mu32_GodRays = p.godRaysOn && GetSunScreenPosition(mf_SunScreen, &mf_SunFactor) && mf_SunFactor > 0.01f ? 1u : 0u;
  return true;
}

void BloomEffect::Prepare() {
  const PostProcessSettings& p = m_Chain.Params();
  // Each define goes with something the chain's shader reads later: the fog constants and the
  // flare texture are bound in BindPassInputs under matching conditions.
  mu64_PixelDefines |= mu64_Defines[kEnableBloom];
  if (p.depthFogOn) mu64_PixelDefines |= mu64_Defines[kBloomDepthFog];
  if (HasObjects(m_Chain.mp_LensFlares)) mu64_PixelDefines |= mu64_Defines[kEnableLensFlare];
  mu32_Pass = 1;
  mu32_Dependencies = PostProcessEffect::kNeedsDownscale;
  m_Chain.SetPassOwner(1, this);
}

// Fills one row for each of the eight passes in Blur: the x and y step, then two weights. Rows 4
// to 7 repeat the first four directions at -0.33 of the length, which fills the gaps that the long
// steps leave.
void BloomEffect::BlurOffsets(const PostProcessSettings& p, float tx, float ty, float out[8][4]) {
  const float s0 = p.bloomScale.x, s1 = p.bloomScale.y, s2 = p.bloomScale.z, r = p.blurRadius;
  // The z scale squeezes the blur along one axis and never widens it: 0.5 halves the x steps,
  // while 2 halves the y steps.
  const float ax = s2 <= 1.0f ? s2 : 1.0f;
  const float ay = s2 <= 1.0f ? 1.0f : 1.0f / s2;
  const float third = 2.0f * 0.33333334f, threeQuarters = 3.0f * 0.25f, fourFifths = 12.0f * 0.06666667f;
  // The first two directions are at right angles, as -1 * -1.5 + -1.5 * 1 is 0, and the last two
  // are their opposites.
  const float steps[4][2] = {{-1.0f, -1.5f}, {-1.5f, 1.0f}, {1.5f, -1.0f}, {1.0f, 1.5f}};
  // The factors are 1/2, 2/3, 3/4 and 4/5. The last column multiplies them by s1 as well, at half
  // strength in the first four rows: with both scales at 1, row 1 gets 0.667 and 0.333 and row 5
  // gets 0.667 and 0.667.
  const float z[4] = {0.5f * s0, s0 * third, threeQuarters * s0, fourFifths * s0};
  const float wFirst[4] = {0.25f * s0 * s1, s0 * s1 / 3.0f, 0.375f * s0 * s1, 0.4f * s0 * s1};
  const float wSecond[4] = {0.5f * s0 * s1, s0 * s1 * third, threeQuarters * s0 * s1, fourFifths * s0 * s1};
  for (uint32_t k = 0; k < 4; ++k) {
    out[k][0] = steps[k][0] * tx * r * ax;
    out[k][1] = steps[k][1] * ty * r * ay;
    out[k][2] = z[k];
    out[k][3] = wFirst[k];
    out[k + 4][0] = -0.33f * out[k][0];
    out[k + 4][1] = -0.33f * out[k][1];
    out[k + 4][2] = z[k];
    out[k + 4][3] = wSecond[k];
  }
}

// Packs the fog for the shader. Scale and offset turn depth into 0 to 1: near 100 and far 500 give
// 0.0025 and -0.25, so depth 300 becomes 0.5. Near and far must differ, and the red, green and
// blue of the third colour must not be zero, since all of them are divisors.
void BloomEffect::DepthFogConstants(const PostProcessSettings& p, float out[3][4]) {
  mth::Vector4 a, b, c;
  Color32::ToVector4(a, p.depthFogColors[0]);
  Color32::ToVector4(b, p.depthFogColors[1]);
  Color32::ToVector4(c, p.depthFogColors[2]);
  const float range = p.depthFogFar - p.depthFogNear;
  out[0][0] = (b.x - a.x) / c.x;
  out[0][1] = (b.y - a.y) / c.y;
  out[0][2] = (b.z - a.z) / c.z;
  out[0][3] = 1.0f / range;
  out[1][0] = a.x;
  out[1][1] = a.y;
  out[1][2] = a.z;
  out[1][3] = -p.depthFogNear / range;
  out[2][0] = p.depthFogVector.x;
  out[2][1] = p.depthFogVector.y;
  out[2][2] = p.depthFogVector.z;
  out[2][3] = p.depthFogFactorP * p.depthFogFactorQ;
}

// Moves each edge of the rectangle inwards by one texel, so that a filtered sample does not pick
// up the neighbouring viewport. With edges 240 and 480 in a 480 wide target, sampling runs from
// 241 / 480 to 479 / 480. The rectangle holds edges, not a size.
void BloomEffect::SplitScreenClamp(const uint32_t rect[4], float tx, float ty, float out[4]) {
  out[0] = static_cast<float>(rect[0]) * tx + tx;
  out[1] = static_cast<float>(rect[1]) * ty + ty;
  out[2] = static_cast<float>(rect[2]) * tx - tx;
  out[3] = static_cast<float>(rect[3]) * ty - ty;
}

void BloomEffect::BrightPassConstants(const PostProcessSettings& p, float adapted, float threshold[4],
                                      float scale[4]) {
  const float shift = p.adaptationOn ? 0.25f * adapted - 0.25f : 0.0f;
  const float divisor = p.adaptationOn ? 0.25f * adapted + 0.75f + 0.01f : 1.0f;
  const float t[4] = {p.brightPassThreshold.x, p.brightPassThreshold.y, p.brightPassThreshold.z,
                      p.brightPassThreshold.w};
  const float s[4] = {p.bloomScale.x, p.bloomScale.y, p.bloomScale.z, p.bloomScale.w};
  for (uint32_t i = 0; i < 4; ++i) {
    threshold[i] = t[i] + shift;
    scale[i] = s[i] / divisor;
  }
}

// The technique is an index into mu8_Techniques, so the effect passed in must be the one that
// ResolveShaders found that slot in.
void BloomEffect::UseTechnique(uint8_t effect, uint32_t technique, uint64_t vertexDefines, uint64_t pixelDefines) {
  RenderContext* context = m_Chain.GetContext();
  Draw(context, effect, mu8_Techniques[technique], vertexDefines, pixelDefines);
}

// Runs the whole bloom at quarter size, and the order counts. The bright pass fills B, stars read
// it before the blur reuses it, and the blur sets mp_Result. Luminance is measured before the god
// rays are added, so they do not influence the adaptation. Without the quarter-size scene nothing
// is drawn.
void BloomEffect::RenderIntermediates(uint32_t) {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  RenderTargetManager* targets = Targets(context);
  const PostProcessSettings& p = m_Chain.Params();
  const PostProcessEffect* downscale = m_Chain.GetEffect(PostProcessChain::kDownscaleIndex);
  Texture* quarter = downscale ? downscale->GetDownscaledScene(4, 0) : nullptr;
  if (!renderer || !tables || !targets || !quarter) return;
  tables->SetDepthStencilStateByIndex(0, 0);
  tables->SetBlendStateByIndex(0);
  const uint32_t bw = std::max<uint32_t>(quarter->m_width, 1u), bh = std::max<uint32_t>(quarter->m_height, 1u);
  const float tx = 1.0f / static_cast<float>(bw), ty = 1.0f / static_cast<float>(bh);

  // The quarter viewport.
  Texture* source = m_Chain.GetPassInput();
  const uint32_t sourceWidth = source ? source->m_width : bw * 4;
  // Source pixels for each bloom pixel, 1920 / 480 = 4 as a rule and at least 1, as it is a
  // divisor.
  const uint32_t u = std::max(sourceWidth / bw, 1u);
  uint32_t rect[4];
  m_Chain.ViewportPixels(rect);
  uint32_t fullWidth = 0, fullHeight = 0;
  m_Chain.TargetSize(&fullWidth, &fullHeight);
  const uint32_t area[4] = {rect[0] / u, rect[1] / u, std::min(rect[0] + rect[2], fullWidth) / u,
                            std::min(rect[1] + rect[3], fullHeight) / u};

  // Split screen: sampling stays inside the viewport's quarter rectangle.
  const renderer::CameraParams* views[4];
  const bool split = renderer->ListVisibleViews(views, 4) >= 2;
  // With a single view the defines are zero, so those shaders do not read the clamp register,
  // which is set only for a split screen.
  mu64_SplitScreenBloom = split ? mu64_Defines[kBloomSplitScreen] : 0;
  mu64_SplitScreenUtility = split ? mu64_Defines[kUtilitySplitScreen] : 0;
  if (split)
    if (GraphicsDevice* device = LiveDevice(context)) {
      float clamp[4];
      SplitScreenClamp(area, tx, ty, clamp);
      device->SetPixelShaderConstants(kSplitScreenRegister, clamp, 1);
    }

  // Targets: B is this frame's unless the last frame's result is kept.
  targets->Create("BloomTexA", bw, bh, kBloomFormat, kBloomUsage, &mp_TexA);
  bool fresh = false;
  // In the first frame with keeping on there is no mp_Result yet: B is created and fresh is true,
  // so the bright pass uses no kept blend. In later frames mp_Result is the target and fresh stays
  // false.
  if (!p.keepBloomOn || !mp_Result) {
    if (!mp_TexB) targets->Create("BloomTexB", bw, bh, kBloomFormat, kBloomUsage, &mp_TexB);
    fresh = p.keepBloomOn != 0;
  }
  Texture* b = p.keepBloomOn && mp_Result ? mp_Result : mp_TexB;
  if (!mp_TexA || !b) return;

  // The bright pass, stars and blur all push their targets with this stored rectangle, so it has
  // to be set before them.
  std::copy(area, area + 4, mu32_Area);
  Texture* objects = mu32_BloomObjects ? DrawBloomObjects() : nullptr;
  // The objects' target is handed over here: the bright pass releases it after copying it.
  BrightPass(quarter, b, fresh, tx, ty, objects);
  if (p.starOn) Stars(b, bw, bh);
  Blur(b, mp_TexA, tx, ty);
  if (FakeHdrLuminance()) MeasureLuminance(mp_Result, quarter);
  if (mu32_GodRays) RenderGodRays(quarter, area);
  if (HasObjects(m_Chain.mp_LensFlares)) DrawLensFlares();
  tables->SetBlendStateByIndex(0);
}

bool BloomEffect::HasObjects(const RenderList* list) { return list && list->Count() != 0; }

// Gives left, top, right and bottom edges in full-size pixels, cut off at the target, which is the
// form PushTarget is given throughout.
void BloomEffect::FullViewport(uint32_t rect[4]) const {
  uint32_t viewport[4];
  m_Chain.ViewportPixels(viewport);
  uint32_t width = 0, height = 0;
  m_Chain.TargetSize(&width, &height);
  rect[0] = viewport[0];
  rect[1] = viewport[1];
  rect[2] = std::min(viewport[0] + viewport[2], width);
  rect[3] = std::min(viewport[1] + viewport[3], height);
}

// Draws the objects alone into a cleared full-size target. The caller gets the texture to release,
// or null when the target, the pipeline or its batch is missing, in which case bloom goes on
// without the objects.
Texture* BloomEffect::DrawBloomObjects() {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderTargetManager* targets = Targets(context);
  FramePipeline* pipeline = renderer->GetFramePipeline();
  Texture* depth = pipeline ? pipeline->mp_SceneDepth : nullptr;
  if (!depth) depth = renderer->GetDisplayTargets().mp_Depth;
  uint32_t width = 0, height = 0;
  m_Chain.TargetSize(&width, &height);
  Texture* objects = nullptr;
  if (!pipeline || !pipeline->mp_BloomBatch || !width || !height) return nullptr;
  targets->Create(kBloomObjectsName, width, height, kBloomFormat, 0, &objects);
  uint32_t rect[4];
  FullViewport(rect);
  // The scene depth hides the objects behind the scene when it fits.
  if (depth && (depth->m_width != width || depth->m_height != height)) depth = nullptr;
  if (!objects || !PushTarget(context, objects, rect, depth)) {
    Release(context, &objects);
    return nullptr;
  }
  renderer->Clear(Renderer::kClearColour, 0);
  pipeline->mp_BloomBatch->Render(*m_Chain.mp_BloomObjects);
  // The objects' draws leave their culling and raster states behind; the
  // bloom's quads that follow would be culled with them.
  if (RenderStateTables* tables = Tables(context)) tables->ResetRasterState(0, 0, 0);
  renderer->PopState();
  // The batch sets states of its own, so the renderer's record of them is dropped and the states
  // are set again before the next quad.
  renderer->InvalidateState();
  renderer->RestoreState();
  return objects;
}

// Leaves the flares in mp_LensFlare for BindPassInputs, and AfterPass releases them. The
// pipeline's member of the same name is the object that draws the flares, not this texture.
void BloomEffect::DrawLensFlares() {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderTargetManager* targets = Targets(context);
  FramePipeline* pipeline = renderer->GetFramePipeline();
  uint32_t width = 0, height = 0;
  m_Chain.TargetSize(&width, &height);
  // A width or height below 2 would become 0 when halved.
  if (!pipeline || !pipeline->mp_LensFlare || width < 2 || height < 2) return;
  targets->Create(kBloomObjectsName, width / 2, height / 2, kBloomFormat, 0, &mp_LensFlare);
  uint32_t rect[4];
  FullViewport(rect);
  for (uint32_t& r : rect) r /= 2;
  if (!mp_LensFlare || !PushTarget(context, mp_LensFlare, rect)) {
    Release(context, &mp_LensFlare);
    return;
  }
  renderer->Clear(Renderer::kClearColour, 0);
  pipeline->mp_LensFlare->SetOcclusion(0);
  pipeline->mp_LensFlare->Render(*m_Chain.mp_LensFlares);
  // As after the bloom objects: what the flares leave behind (culling
  // above all) must not reach the chain's own quad, which would be culled.
  if (RenderStateTables* tables = Tables(context)) tables->ResetRasterState(0, 0, 0);
  renderer->PopState();
  renderer->InvalidateState();
  renderer->RestoreState();
}

// Fills the target that the blur starts from: first the bright parts of the scene, then the bloom
// objects. The adapted luminance it uses comes from an earlier read-back, as this frame's is
// measured only after the blur.
void BloomEffect::BrightPass(Texture* quarter, Texture* target, bool fresh, float tx, float ty, Texture* objects) {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  const PostProcessSettings& p = m_Chain.Params();
  if (!PushTarget(context, target, mu32_Area)) return;
  renderer->Clear(Renderer::kClearColour, 0);
  float threshold[4], scale[4];
  BrightPassConstants(p, mf_AdaptedLuminance, threshold, scale);
  const float texel[4] = {tx, ty, 0.0f, 0.0f};
  if (GraphicsDevice* device = LiveDevice(context)) {
    device->SetPixelShaderConstants(2, threshold, 1);
    device->SetVertexShaderConstants(3, texel, 1);
    device->SetPixelShaderConstants(7, scale, 1);
  }
  tables->BindTextureWithSampler(0, quarter, kBloomBrightSampler);
  mu32_LastBrightBlend = 0;
  if (p.brightPassOn) {
    // Both defines were looked up in the bloom effect, and they are joined with the chain's frame
    // defines for this draw only.
    uint64_t pixel = mu64_SplitScreenBloom | m_Chain.GetFramePixelDefines();
    if (FakeHdrLuminance()) pixel |= mu64_Defines[kFakeHdrLum];
    if (p.keepBloomOn && !fresh) {
      tables->SetBlendStateWithFactor(kKeptBlend, p.bloomScale.w);
      mu32_LastBrightBlend = kKeptBlend;
    }
    UseTechnique(mu8_BloomEffect, kBrightPass, m_Chain.GetFrameVertexDefines(), pixel);
  }
  // The bloom objects glow on top of what the bright pass kept.
  if (objects) {
    // Added when the bright pass has drawn something to add to; otherwise the objects are simply
    // copied in.
    tables->SetBlendStateByIndex(p.brightPassOn ? kBloomBlendAdd : 0);
    tables->BindTextureWithSampler(0, objects, kBloomBrightSampler);
    UseTechnique(mu8_UtilityEffect, kCopy, 0, 0);
    tables->BindTexture(0, nullptr);
    tables->SetBlendStateByIndex(0);
    Release(context, &objects);
  }
  renderer->PopState();
}

// Smears the bright parts along two directions at right angles, with eight passes each. The two
// textures are not released here but handed to Blur through mp_Stars. If either cannot be created,
// both go back and the frame has no stars.
void BloomEffect::Stars(Texture* target, uint32_t width, uint32_t height) {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  RenderTargetManager* targets = Targets(context);
  const PostProcessSettings& p = m_Chain.Params();
  Texture* stars[2] = {};
  targets->Create("po_StarsTex0", width, height, kBloomFormat, 0, &stars[0]);
  targets->Create("po_StarsTex1", width, height, kBloomFormat, 0, &stars[1]);
  if (!stars[0] || !stars[1]) {
    Release(context, &stars[0]);
    Release(context, &stars[1]);
    return;
  }
  // A kept bright pass can leave its own blend on, which would mix the smears with old contents.
  tables->SetBlendStateByIndex(0);
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  // An element of the view matrix sets the angle, so the stars turn as the camera does. With 1 the
  // two directions point at 90 and 180 degrees, with 0 at 0 and 90 degrees.
  const float c = renderer->GetTransformsConst().m_View.m[0][0];
  for (uint32_t d = 0; d < 2; ++d) {
    for (uint32_t k = 0; k < 8; ++k) {
      // Even passes write stars[d] and odd passes read it back. The first direction uses stars[1]
      // as its other texture, because the target must still hold the bright pass when the second
      // direction begins; only then does the target itself take part.
      Texture* source = d == 0 && k > 0 ? stars[1] : target;
      Texture* from = k % 2 == 0 ? source : stars[d];
      Texture* into = k % 2 == 0 ? stars[d] : source;
      if (!PushTarget(context, into, mu32_Area)) continue;
      tables->BindTextureWithSampler(0, from, kBloomPointSampler);
      const float a = c * effectsupport::kPi / 2.0f + (d == 1 ? effectsupport::kPi / 2.0f : 0.0f);
      // The step grows with each pass, from 0.01 to 0.08 for a star length of 1. The y part is
      // multiplied by the aspect, so that a star's arms have the same length in pixels both ways.
      const float l = static_cast<float>(k + 1) * 0.01f * p.starLength;
      const float step[4] = {std::cos(a) * l, std::sin(a) * l * aspect, 0.2f * p.starIntensity, 0.0f};
      if (GraphicsDevice* device = LiveDevice(context)) device->SetVertexShaderConstants(10, step, 1);
      UseTechnique(mu8_BloomEffect, kStars, 0, mu64_SplitScreenBloom);
      tables->BindTexture(0, nullptr);
      renderer->PopState();
    }
  }
  // The blur merges them after its last pass.
  mp_Stars[0] = stars[0];
  mp_Stars[1] = stars[1];
}

// Eight passes between the two textures, one row of BlurOffsets each. Pass 0 reads first and
// writes second, pass 1 goes the other way, and pass 7, being odd, writes first again. That is why
// the bright pass target also ends up as the result.
void BloomEffect::Blur(Texture* first, Texture* second, float tx, float ty) {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  float offsets[8][4];
  BlurOffsets(m_Chain.Params(), tx, ty, offsets);
  Texture* source = first;
  Texture* target = second;
  for (uint32_t k = 0; k < 8; ++k) {
    tables->SetBlendStateByIndex(0);
    if (!PushTarget(context, target, mu32_Area)) break;
    tables->BindTextureWithSampler(0, source, kBloomBlurSampler);
    if (GraphicsDevice* device = LiveDevice(context)) device->SetVertexShaderConstants(3, offsets[k], 1);
    UseTechnique(mu8_UtilityEffect, kLogBlur, 0, mu64_SplitScreenUtility);
    tables->BindTexture(0, nullptr);
    // Done while the last target is still pushed, so the stars are added on top of the blurred
    // image and are not blurred themselves.
    if (k == 7 && mp_Stars[0] && mp_Stars[1]) {
      tables->SetBlendStateByIndex(kBloomBlendAdd);
      tables->BindTextureWithSampler(0, mp_Stars[0], kBloomBlurSampler);
      tables->BindTextureWithSampler(1, mp_Stars[1], kBloomBlurSampler);
      UseTechnique(mu8_BloomEffect, kMergeStars, mu64_SplitScreenBloom, 0);
      tables->BindTexture(0, nullptr);
      tables->BindTexture(1, nullptr);
      tables->SetBlendStateByIndex(0);
    }
    renderer->PopState();
    // There is no swap after the last pass, so target still names the texture written last when
    // the result is set.
    if (k < 7) std::swap(source, target);
  }
  Release(context, &mp_Stars[0]);
  Release(context, &mp_Stars[1]);
  // The eighth pass wrote into B: it is the result; A goes back.
  mp_Result = target;
  Release(context, &mp_TexA);
}

// Without keeping, the result goes back after each frame. With keeping on, B and mp_Result stay,
// and RenderIntermediates finds them in the next frame.
void BloomEffect::AfterPass(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  Release(context, &mp_LensFlare);
  if (!m_Chain.Params().keepBloomOn) {
    if (mp_TexB == mp_Result) Release(context, &mp_TexB);
    mp_Result = nullptr;
  }
}

// Has to run before AfterPass clears mp_Result. Without a result it binds nothing and returns 0;
// otherwise the mask has one bit for each stage the shader reads.
uint32_t BloomEffect::BindPassInputs(uint32_t) {
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  if (!tables || !mp_Result) return 0;
  tables->BindTextureWithSampler(kResultStage, mp_Result, kBloomResultSampler);
  uint32_t mask = 1u << kResultStage;
  const PostProcessSettings& p = m_Chain.Params();
  // The same setting adds the fog define in Prepare, so the shader that reads registers 38 to 40
  // and the depth finds them set.
  if (p.depthFogOn) {
    float fog[3][4];
    DepthFogConstants(p, fog);
    effectsupport::PixelRegister(context, 38, &fog[0][0], 3);
    DeferredShading::BindDepthTexture(m_Chain.GetRenderer(), kDepthStage, 0);
    mask = 0x8004u;
  }
  if (mp_LensFlare) {
    tables->BindTextureWithSampler(kLensFlareStage, mp_LensFlare, kBloomResultSampler);
    mask |= 1u << kResultStage;
  }
  return mask;
}

// ---- god rays

bool BloomEffect::GetSunScreenPosition(float position[2], float* factor) const {
  const LightView* sun = mp_Lighting ? mp_Lighting->GetSunLight() : nullptr;
  Renderer* renderer = m_Chain.GetRenderer();
  if (!sun || !renderer) return false;
  const PostProcessSettings& p = m_Chain.Params();
  mth::Vector3 d;
  if (p.sunDirectionOverrideOn) {
    d = mth::Vector3(p.sunDirection.x, p.sunDirection.y, p.sunDirection.z);
  } else {
    mth::Matrix44 world;
    static_cast<const Light*>(sun)->GetWorldMatrix(world);
    d = world.GetRow3(1);  // lights shine along their y axis
  }
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // A direction of length zero is left alone; the factor then comes out as 0 and IsActive keeps
  // the god rays off.
  if (length > 0.0f) d = mth::Vector3(d.x / length, d.y / length, d.z / length);
  const TransformBlock& t = renderer->GetTransformsConst();
  const mth::Vector3 eye = t.m_Camera.GetTranslation();
  const mth::Vector3 forward = t.m_Camera.GetRow3(2);
  const float far[4] = {eye.x - 50000.0f * d.x, eye.y - 50000.0f * d.y, eye.z - 50000.0f * d.z, 1.0f};
  float clip[4];
  for (uint32_t c = 0; c < 4; ++c) {
    clip[c] = 0.0f;
    // The point is a row vector on the left of the matrix, so each clip value sums over the rows
    // of one column.
    for (uint32_t r = 0; r < 4; ++r) clip[c] += far[r] * t.m_ViewProjection.m[r][c];
  }
  // Clip space runs from -1 to 1 with y up, the screen from 0 to 1 with y down, hence the swapped
  // sign below. A w of zero has no projection and falls back to the centre.
  position[0] = clip[3] != 0.0f ? (clip[0] / clip[3] + 1.0f) * 0.5f : 0.5f;
  position[1] = clip[3] != 0.0f ? (1.0f - clip[1] / clip[3]) * 0.5f : 0.5f;
  *factor = std::clamp(-2.0f * (forward.x * d.x + forward.y * d.y + forward.z * d.z), 0.0f, 1.0f);
  return true;
}

// Filters the quarter-size scene by threshold, smears it towards the sun in six passes and adds
// the last one to mp_Result. It relies on the blur having set mp_Result and on IsActive having
// stored the sun's position.
void BloomEffect::RenderGodRays(Texture* quarter, const uint32_t area[4]) {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  RenderTargetManager* targets = Targets(context);
  const PostProcessSettings& p = m_Chain.Params();
  if (!renderer || !tables || !targets || !quarter || !mp_Result) return;
  Texture* temp[2] = {};
  targets->Create("godrayTemp0", quarter->m_width, quarter->m_height, kBloomFormat, 0, &temp[0]);
  targets->Create("godrayTemp1", quarter->m_width, quarter->m_height, kBloomFormat, 0, &temp[1]);
  GraphicsDevice* device = LiveDevice(context);
  if (temp[0] && temp[1] && PushTarget(context, temp[0], area)) {
    tables->SetDepthStencilStateByIndex(0, 0);
    renderer->Clear(Renderer::kClearColour, 0);
    tables->SetBlendStateByIndex(0);
    DeferredShading::BindDepthTexture(m_Chain.GetRenderer(), kDepthStage, 0);
    const float threshold[4] = {p.godRayThreshold, 0.0f, 0.0f, 0.0f};
    if (device) device->SetPixelShaderConstants(17, threshold, 1);
    tables->BindTextureWithSampler(0, quarter, kBloomPointSampler);
    UseTechnique(mu8_BloomEffect, kGodRaysThreshold, 0,
                 m_Chain.GetFramePixelDefines() | (p.godRaysSkyOnly ? mu64_Defines[kOnlyFromSky] : 0));
    tables->BindTexture(0, nullptr);
    renderer->PopState();
    Texture* source = temp[0];
    Texture* target = temp[1];
    // Passes 0 to 4 take turns between the two temporary textures; pass 5 reads the last of them
    // and writes to the bloom itself with additive blending.
    for (uint32_t k = 0; k < 6; ++k) {
      Texture* into = k == 5 ? mp_Result : target;
      tables->SetBlendStateByIndex(k == 5 ? kBloomBlendAdd : 0);
      if (!PushTarget(context, into, area)) break;
      // The reach doubles with each pass: a sun factor of 0.5 and a length of 0.02 give 0.01 at
      // first and 0.32 in the sixth pass. The weight is applied only there, so that it counts
      // once.
      const float smear[4] = {mf_SunScreen[0], mf_SunScreen[1],
                              static_cast<float>(1u << k) * mf_SunFactor * p.godRayLength,
                              k == 5 ? p.godRayWeight : 1.0f};
      if (device) device->SetVertexShaderConstants(17, smear, 1);
      tables->BindTextureWithSampler(0, source, kGodRaySampler);
      UseTechnique(mu8_BloomEffect, kGodRays, 0, 0);
      tables->BindTexture(0, nullptr);
      renderer->PopState();
      std::swap(source, target);
    }
    tables->SetBlendStateByIndex(0);
  }
  Release(context, &temp[0]);
  Release(context, &temp[1]);
}

// ---- luminance

void BloomEffect::MeasureLuminance(Texture* bloom, Texture* quarter) {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderContext* context = m_Chain.GetContext();
  RenderStateTables* tables = Tables(context);
  RenderTargetManager* targets = Targets(context);
  if (!renderer || !tables || !targets || !bloom || !quarter) return;
  // Done once: both targets are cleared to a known value, so a read-back that comes before the
  // first measurements does not meet undefined pixels.
  if (!mp_Luminance[0]) {
    mu32_LuminanceIndex = 0;
    for (Texture*& target : mp_Luminance) {
      targets->Create("Luminance", kLuminanceSize, kLuminanceSize, kBloomFormat, 0, &target);
      if (PushTarget(context, target, nullptr)) {
        renderer->Clear(Renderer::kClearColour, kLuminanceClear);
        renderer->PopState();
      }
    }
    GraphicsDevice* device = renderer->GetDevice();
    if (!mp_ReadBack && device)
      mp_ReadBack = device->CreateTexture(
          TextureDesc::Make(TextureDesc::kSystemCopy, kLuminanceSize, kLuminanceSize, kBloomFormat, 1));
  }
  tables->SetBlendStateByIndex(0);
  // Starting from a 480 by 272 bloom, the steps are 240 by 136, 120 by 68, 60 by 34, 30 by 17 and
  // 15 by 8. Halving bit by bit lets filtering take in the whole image, and the lower bound of 1
  // keeps a small bloom from giving a size of zero.
  uint32_t w = bloom->m_width / 2, h = bloom->m_height / 2;
  Texture* steps[5] = {};
  targets->Create("tempDownscaleTex", std::max(w, 1u), std::max(h, 1u), kBloomFormat, 0, &steps[0]);
  if (PushTarget(context, steps[0], nullptr)) {
    tables->BindTextureWithSampler(0, bloom, kBloomBlurSampler);
    tables->BindTextureWithSampler(2, quarter, kBloomBlurSampler);
    UseTechnique(mu8_BloomEffect, kLuminancePass1, 0, 0);
    tables->BindTexture(2, nullptr);
    renderer->PopState();
  }
  for (uint32_t i = 1; i < 5; ++i) {
    w /= 2, h /= 2;
    targets->Create("tempDownscaleTex2", std::max(w, 1u), std::max(h, 1u), kBloomFormat, 0, &steps[i]);
    if (steps[i - 1] && PushTarget(context, steps[i], nullptr)) {
      tables->BindTextureWithSampler(0, steps[i - 1], kBloomBlurSampler);
      UseTechnique(mu8_UtilityEffect, kCopy, 0, 0);
      renderer->PopState();
    }
  }
  tables->SetBlendStateByIndex(0);
  if (steps[4] && PushTarget(context, mp_Luminance[mu32_LuminanceIndex], nullptr)) {
    tables->BindTextureWithSampler(0, steps[4], kBloomBlurSampler);
    UseTechnique(mu8_UtilityEffect, kCopy, 0, 0);
    renderer->PopState();
  }
  tables->BindTexture(0, nullptr);
  for (Texture*& step : steps) Release(context, &step);
  tables->SetBlendStateByIndex(0);
  // The index now names the target written one measurement earlier. ReadBackLuminance reads that
  // one, so it need not wait for the draws just issued.
  mu32_LuminanceIndex ^= 1u;
}

float BloomEffect::Adapt(const PostProcessSettings& p, float adapted, uint64_t blueSum, uint32_t count) {
  float l = count ? static_cast<float>(blueSum) * p.luminanceScale / (static_cast<float>(count) * 255.0f) : 0.0f;
  l = std::max(l, p.luminanceMin);
  l = std::min(l, p.luminanceMax);
  // The lower bound keeps the value moving even at a rate of zero, and the upper one stops it from
  // overshooting.
  const float r = std::clamp(p.adaptationRate, 0.001f, 1.0f);
  return (1.0f - r) * adapted + r * (l + 0.25f);
}

// Copies the small target into system memory, sums the lowest byte of each pixel and passes the
// sum to Adapt. If a step fails, it returns early and the last adapted value stays in use.
void BloomEffect::ReadBackLuminance() {
  Texture* target = mp_Luminance[mu32_LuminanceIndex];
  Renderer* renderer = m_Chain.GetRenderer();
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  if (!target || !target->m_gfxTexture || !mp_ReadBack || !device) return;
  if (!device->ReadRenderTarget(target->m_gfxTexture, mp_ReadBack, 0)) return;
  TextureLock lock;
  lock.mu32_Access = 0x1;
  if (!mp_ReadBack->Lock(&lock) || !lock.mp_Bits) return;
  uint64_t sum = 0;
  const auto* bits = static_cast<const uint8_t*>(lock.mp_Bits);
  for (uint32_t y = 0; y < kLuminanceSize; ++y)
    for (uint32_t x = 0; x < kLuminanceSize; ++x) {
      uint32_t texel;
      // Rows are found by the pitch, which can be larger than the pixels they hold, and the copy
      // avoids reading through a pointer of the wrong type.
      std::memcpy(&texel, bits + static_cast<size_t>(lock.ms32_Pitch) * y + 4 * x, 4);
      sum += texel & 0xFFu;
    }
  mp_ReadBack->Unlock(0, 0);
  mf_AdaptedLuminance = Adapt(m_Chain.Params(), mf_AdaptedLuminance, sum, kLuminanceSize * kLuminanceSize);
}

}  // namespace zev
