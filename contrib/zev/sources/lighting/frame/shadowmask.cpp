// Shadow masks: before a shadowed light is drawn, its map is filtered over
// the light's screen rectangle into the mask target, which the light pass
// samples. The sun's mask is first computed at a quarter of the size; only
// the pixels near its shadow edges are then filtered at full size (the
// others take the small mask, and stencil bit 1 tells the two apart).
#include <cstring>

#include "core/base/passstate.h"
#include "core/base/rendercontext.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/texture.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/light.h"
#include "lighting/renderstatetables.h"
#include "lighting/stencilmarks.h"

namespace zev {

namespace {

constexpr uint32_t kSunMiniShadowFormat = DeferredShading::kMaskFormat;
constexpr const char* kSunMiniShadowName = "Sun mini shadow";
constexpr const char* kSunMiniStencilName = "Sun mini stencil";
// Blend state index for the last small-mask step, which marks stencil only: the mask colours
// copied just before must survive that draw.
constexpr uint32_t kNoColourWrites = 20;
constexpr uint32_t kPointSampler = 1;
// Vertex register with two layouts: UploadMapSize writes the shadow map's width, height and their
// reciprocals, while the small-mask steps write texel and half-texel sizes over it.
constexpr uint32_t kMapSizeRegister = 150;
constexpr uint32_t kTargetSizeRegister = 239;
// First pixel register of the filter set-up: row i of mf_Registers lands in register 152 + i, so
// row 11 goes to 163.
constexpr uint32_t kFilterRegister = 152;

GfxTexture* DeviceTextureOf(const Texture* texture) { return texture ? texture->m_gfxTexture : nullptr; }

// Row r of m written as the column a shader dots a row vector with.
void ColumnAsRow(const mth::Matrix44& m, uint32_t column, float out[4]) {
  // Taking m[r][column] for r = 0 to 3 gathers one output coordinate's four factors, so the shader
  // needs a single dot product for each coordinate.
  for (uint32_t r = 0; r < 4; ++r) out[r] = m.m[r][column];
}

// Half 0 fills out[0] and out[1], half 1 fills out[2] and out[3]; the other half keeps its value,
// so two calls can share one register.
void SetPair(float out[4], uint32_t half, float x, float y) {
  out[2 * half] = x;
  out[2 * half + 1] = y;
}

// A missing context or a zero size gives 1 rather than 0, because the caller divides by both
// results.
void ScreenSize(const RenderContext* context, float* width, float* height) {
  uint32_t w = 0, h = 0;
  if (context) context->GetScreenSize(&w, &h);
  *width = static_cast<float>(w ? w : 1);
  *height = static_cast<float>(h ? h : 1);
}

}  // namespace

// The order has to match the constants that index mu8_Techniques (kLocalLow, kSunEdge and the
// others); a name moved here alone would select the wrong shader.
const char* const ShadowFilterShaders::kTechniqueNames[kTechniqueCount] = {
    "tech_Shadow_FilteringLow",  "tech_Shadow_FilteringMediumDB", "tech_SunShadow_FilteringMediumDB",
    "tech_SunShadow_FilteringHigh", "tech_SunLR_Edge",            "tech_SunLR_Copy",
    "tech_SunLR_Stencil"};
// Parallel to mu64_Defines in the same way: the entry at kSoftPcf, for instance, has to be the
// name SOFT_PCF.
const char* const ShadowFilterShaders::kDefineNames[kDefineCount] = {
    "USE_SHADOW_MASK",         "SUN_SHADOW_NEW_CASCADES", "ENABLE_CASCADED_VIEWPORT_FADE", "SUN_SHADOW_2_VIEWPORTS",
    "SUN_SHADOW_3_VIEWPORTS", "SOFT_PCF",                "USE_LIGHTMAP_SHADOWS"};

ShadowFilterShaders::ShadowFilterShaders() {
  for (uint8_t& technique : mu8_Techniques) technique = ShaderKey::kNoTechnique;
}

void ShadowFilterShaders::LookUp(const ShaderManager* shaders) {
  mu8_Effect = ShaderManager::FindEffectParts(shaders, "lighting/shadowFiltering.fx", kTechniqueNames, mu8_Techniques,
                                              kTechniqueCount, kDefineNames, mu64_Defines, kDefineCount);
}

// ---- the mask target

Texture* DeferredShading::AcquireShadowMask() {
  // The target is kept between calls and its size is not compared with the screen's here. A new
  // one is created once mp_ShadowMask is null again, which ReleaseShadowMask sees to.
  if (mp_ShadowMask) return mp_ShadowMask;
  RenderContext* context = mp_Context;
  RenderTargetManager* targets = context ? context->GetTargetManager() : nullptr;
  if (!targets) return nullptr;
  uint32_t width = 0, height = 0;
  context->GetScreenSize(&width, &height);
  // A zero screen size is raised to 1. The result can still be null if creation fails, so callers
  // have to test it.
  targets->Create(kMaskTargetName, width ? width : 1, height ? height : 1, kMaskFormat,
                  RenderTargetManager::kUsageTarget, &mp_ShadowMask);
  return mp_ShadowMask;
}

void DeferredShading::ReleaseShadowMask() {
  if (!mp_ShadowMask) return;
  RenderContext* context = mp_Context;
  if (RenderTargetManager* targets = context ? context->GetTargetManager() : nullptr)
    targets->Release(&mp_ShadowMask);
  // Cleared even when no target manager can be reached, so that the next AcquireShadowMask does
  // not return the old pointer.
  mp_ShadowMask = nullptr;
}

// ---- filter set-up

void DeferredShading::FloatMapDepthRange(const ShadowMapEntry& entry, float out[2]) {
  // Two zeros tell the shader that there is no range to apply; they stay for a missing view list,
  // a map without float depth, an orthographic view or an empty range.
  out[0] = out[1] = 0.0f;
  if (!entry.m_views) return;
  // The float map holds the light-view depth from the first view's near
  // plane over its range; an orthographic view's projected depth is that
  // already.
  const ShadowView& first = entry.m_views[0];
  if ((entry.m_flags & ShadowMapEntry::kFloatDepth) && first.m_perspective && first.m_far > first.m_near) {
    // Stores the near plane and the reciprocal of the range, so the shader can subtract and
    // multiply. Near 0.5 and far 20.5 give 0.5 and 0.05; a view depth of 10.5 then becomes (10.5 -
    // 0.5) * 0.05 = 0.5.
    out[0] = first.m_near;
    out[1] = 1.0f / (first.m_far - first.m_near);
  }
}

// Fills five registers: the view-to-map matrix in rows 0 to 3 and the filter steps in row 4. The
// entry must have at least one view, since the first one supplies the matrices.
void DeferredShading::SetupLocalShadowFilter(const ShadowMapEntry& entry, ShadowFilter& filter) const {
  const float x = entry.m_width ? 1.0f / entry.m_width : 0.0f;
  float(*r)[4] = filter.mf_Registers;
  // Resets the filter in place, so r, taken just before, still points at its registers. It also
  // drops earlier defines, so this set-up has to come before the binding step that adds them.
  filter = ShadowFilter();
  const ShadowView& first = entry.m_views[0];
  if (entry.m_flags & ShadowMapEntry::kFloatDepth) {
    filter.mu32_Technique = ShadowFilterShaders::kLocalLow;
    // Both directions take their step from the map's width, which suits a square map.
    r[4][0] = r[4][1] = x;
    FloatMapDepthRange(entry, &r[4][2]);
  } else {
    filter.mu32_Technique = ShadowFilterShaders::kLocalMediumDB;
    // Steps of two texels and minus one texel: a map 1024 wide gives about 0.00195 and -0.00098.
    // The other two components keep their reset values.
    r[4][0] = 2.0f * x;
    r[4][2] = -x;
  }
  // View space to map texture space.
  const mth::Matrix44& camera = mp_Shadows ? mp_Shadows->GetCamera().m_world : mth::Matrix44::Identity();
  mth::Matrix44 toClip, toMap;
  // The products apply from left to right: the camera's world matrix leads from view to world
  // space, m_viewProjection to the light's clip space, and m_textureMatrix to map coordinates.
  toClip.Multiply(camera, first.m_viewProjection);
  toMap.Multiply(toClip, first.m_textureMatrix);
  // Copied row by row, unlike the sun's matrix, which is stored by columns; the two filter shaders
  // read their matrices differently.
  std::memcpy(r, toMap.m, sizeof(toMap.m));
  filter.mu32_RegisterCount = 5;
}

// Register rows for the sun: 0 to 2 the view-to-sun matrix, 3 to 6 each view's light-to-texture
// values, 7 the depth parameters, 8 and 9 the negative offsets, 10 and 11 the filter steps.
void DeferredShading::SetupSunShadowFilter(const Light& light, const ShadowMapEntry& entry, ShadowFilter& filter) const {
  filter = ShadowFilter();
  filter.mu32_Technique = ShadowFilterShaders::kSunMediumDB;
  filter.mu32_RegisterCount = 12;
  const LightSun* sun = light.mpt_TypeData ? &light.mpt_TypeData->t_Sun : nullptr;
  // Leaving here keeps the medium technique even for a float map. BindSunShadowInputs tests the
  // same mode and then skips the registers left unfilled here, so the two tests have to stay
  // alike.
  if (sun && sun->mu8_CascadeMode == 1) return;  // the fitted cascades upload their own
  float(*r)[4] = filter.mf_Registers;
  const mth::Matrix44& camera = mp_Shadows ? mp_Shadows->GetCamera().m_world : mth::Matrix44::Identity();
  mth::Matrix44 toSun;
  toSun.Multiply(camera, entry.m_lightView);
  for (uint32_t c = 0; c < 3; ++c) ColumnAsRow(toSun, c, r[c]);
  // The sun's view already takes depth to 0 at the near end of its range
  // and 1 at the far end, as the map holds it.
  const uint32_t views = entry.GetViewCount() < 4 ? entry.GetViewCount() : 4;
  // Two views share a register, one in each half: view 3 goes to the second half of rows 4, 6 and
  // 9. Two rows per group hold four views, hence the limit; a fifth would run into the next group.
  for (uint32_t i = 0; i < views; ++i) {
    const ShadowView& v = entry.m_views[i];
    SetPair(r[3 + i / 2], i & 1, v.m_lightToTexture[0], v.m_lightToTexture[1]);
    SetPair(r[5 + i / 2], i & 1, v.m_lightToTexture[2], v.m_lightToTexture[3]);
    SetPair(r[8 + i / 2], i & 1, v.m_negOffsetX, v.m_negOffsetY);
  }
  std::memcpy(r[7], entry.m_sunDepthParams, sizeof(r[7]));
  const float b = entry.m_width ? 1.0f / entry.m_width : 0.0f;
  const float c = entry.m_height ? 1.0f / entry.m_height : 0.0f;
  // Float maps take steps of two texels and half a texel. For a 2048 x 1024 map these are about
  // 0.00098 and 0.00195, then 0.00024 and 0.00049.
  if (entry.m_flags & ShadowMapEntry::kFloatDepth) {
    filter.mu32_Technique = ShadowFilterShaders::kSunHigh;
    SetPair(r[10], 0, 2.0f * b, 2.0f * c);
    SetPair(r[10], 1, 0.5f * b, 0.5f * c);
  } else if (mu32_FilterMode != 1) {
    SetPair(r[10], 0, 2.0f * b, 2.0f * c);
  }
  // Minus one texel in each direction, set for float and other maps alike.
  SetPair(r[11], 1, -b, -c);
}

// ---- inputs

void DeferredShading::UploadMapSize(const ShadowMapEntry& entry) {
  RenderContext* context = mp_Context;
  GraphicsDevice* device = context ? context->GetDevice() : nullptr;
  if (!device || !device->GetD3DDevice()) return;
  const float w = entry.m_width, h = entry.m_height;
  // An empty map gives reciprocals of 0 instead of a division by zero.
  const float size[4] = {w, h, w > 0.0f ? 1.0f / w : 0.0f, h > 0.0f ? 1.0f / h : 0.0f};
  device->SetVertexShaderConstants(kMapSizeRegister, size, 1);
  // The target size comes from the top pass state, so the result depends on which state is pushed
  // at the time of the call. A 1280 x 720 target uploads 1279 and 719; without a state both are 0.
  const PassState* state = context->GetPassStates().Current();
  const float target[4] = {state ? static_cast<float>(state->m_Targets.GetWidth()) - 1.0f : 0.0f,
                           state ? static_cast<float>(state->m_Targets.GetHeight()) - 1.0f : 0.0f, 0.0f, 0.0f};
  device->SetVertexShaderConstants(kTargetSizeRegister, target, 1);
}

void DeferredShading::BindShadowMapAndDepth(const ShadowMapEntry& entry, bool bindDepth) {
  RenderContext* context = mp_Context;
  GraphicsDevice* device = context ? context->GetDevice() : nullptr;
  if (!device || !device->GetD3DDevice()) return;
  // Despite its name, bindDepth decides whether the pipeline's normals are bound.
  if (FrameServices* pipeline = bindDepth ? context->GetFramePipeline() : nullptr) pipeline->BindNormals(kPointSampler);
  device->SetShadowTexture(kShadowMapStage, DeviceTextureOf(entry.GetResultTarget()));
}

// The filter must already be set up: its registers are uploaded here, and the mask define is added
// to it for the draw that follows.
void DeferredShading::BindLocalShadowInputs(const Light& light, const ShadowMapEntry& entry, ShadowFilter& filter) {
  RenderContext* context = mp_Context;
  GraphicsDevice* device = context ? context->GetDevice() : nullptr;
  if (!device || !device->GetD3DDevice()) return;
  if (FrameServices* pipeline = context ? context->GetFramePipeline() : nullptr) pipeline->UploadScreenRayConstant();
  UploadMapSize(entry);
  device->SetPixelShaderConstants(kFilterRegister, &filter.mf_Registers[0][0], filter.mu32_RegisterCount);
  // The define needs both the flag and a texture, so a light flagged for a mask but without one
  // uses the plain shader.
  if ((light.mu32_Flags & LightFlag_UseMaskTexture) && light.mpt_MaskTexture) {
    filter.mu64_Defines |= m_Filter.mu64_Defines[ShadowFilterShaders::kUseShadowMask];
    if (RenderStateTables* tables = context->GetStateTables())
      tables->BindTextureWithSampler(kMaskTextureStage, light.mpt_MaskTexture, kPointSampler);
  }
  BindShadowMapAndDepth(entry, true);
}

// Defines are only ORed into the filter, so calling this twice with the same filter, as the
// quarter-size path does, gives the same set.
void DeferredShading::BindSunShadowInputs(const Light& light, const ShadowMapEntry& entry, ShadowFilter& filter,
                                          bool bindDepth) {
  RenderContext* context = mp_Context;
  GraphicsDevice* device = context ? context->GetDevice() : nullptr;
  if (!device || !device->GetD3DDevice()) return;
  if (FrameServices* pipeline = context ? context->GetFramePipeline() : nullptr) pipeline->UploadScreenRayConstant();
  const LightSun* sun = light.mpt_TypeData ? &light.mpt_TypeData->t_Sun : nullptr;
  if (sun && sun->mu8_CascadeMode == 1) {
    // Takes the place of the filter registers, which SetupSunShadowFilter left unfilled in this
    // mode.
    entry.UploadCascadeConstants(*device);
    filter.mu64_Defines |= m_Filter.mu64_Defines[ShadowFilterShaders::kSunNewCascades];
  } else {
    device->SetPixelShaderConstants(kFilterRegister, &filter.mf_Registers[0][0], filter.mu32_RegisterCount);
  }
  if (light.mu32_Flags & LightFlag_CascadeFade)
    filter.mu64_Defines |= m_Filter.mu64_Defines[ShadowFilterShaders::kCascadeFade];
  // Just two and three views have a define of their own; other counts run the shader without
  // either.
  if (entry.GetViewCount() == 2) filter.mu64_Defines |= m_Filter.mu64_Defines[ShadowFilterShaders::kSun2Viewports];
  if (entry.GetViewCount() == 3) filter.mu64_Defines |= m_Filter.mu64_Defines[ShadowFilterShaders::kSun3Viewports];
  UploadMapSize(entry);
  if (!device->SupportsCaps1()) filter.mu64_Defines |= m_Filter.mu64_Defines[ShadowFilterShaders::kSoftPcf];
  BindShadowMapAndDepth(entry, bindDepth);
}

// ---- drawing

void DeferredShading::UseFilter(uint32_t technique, uint64_t defines) {
  RenderContext* context = mp_Context;
  GraphicsDevice* device = context ? context->GetDevice() : nullptr;
  if (!device) return;
  // The look-up waits for the first draw and is repeated at each call for as long as the effect is
  // not found.
  if (m_Filter.mu8_Effect == ShaderKey::kNoEffect) m_Filter.LookUp(Shaders());
  // The device takes the 64-bit mask as two 32-bit halves: bit 33 alone gives low 0 and high 2.
  // The same set is passed for both pairs of arguments.
  const uint32_t low = static_cast<uint32_t>(defines), high = static_cast<uint32_t>(defines >> 32);
  device->SetTechniqueDefines(m_Filter.mu8_Effect, m_Filter.mu8_Techniques[technique], low, high, low, high);
}

void DeferredShading::FilterLocalShadow(const ShadowFilter& filter, const float rect[4]) {
  RenderContext* context = mp_Context;
  RenderStateTables* tables = context ? context->GetStateTables() : nullptr;
  if (!tables) return;
  tables->SetBlendStateByIndex(0);
  UseFilter(filter.mu32_Technique, filter.mu64_Defines);
  context->DrawScreenRect(rect);
}

void DeferredShading::FilterSunShadow(const Light& light, const ShadowFilter& filter, const float rect[4],
                                      bool quarter) {
  RenderContext* context = mp_Context;
  RenderStateTables* tables = context ? context->GetStateTables() : nullptr;
  if (!tables) return;
  tables->SetBlendStateByIndex(0);
  // Worked on as a copy, so the lightmap define does not stay in the filter.
  uint64_t defines = filter.mu64_Defines;
  // For modes 2 and 3 the lightmap define and the albedo belong to the full-size filter. The
  // quarter-size draw goes without them, and the edge step adds them for itself.
  if (!quarter && (light.mu8_Mode == 2 || light.mu8_Mode == 3)) {
    defines |= m_Filter.mu64_Defines[ShadowFilterShaders::kLightmapShadows];
    if (FrameServices* pipeline = context->GetFramePipeline())
      tables->BindTextureWithSampler(kAlbedoStage, pipeline->GetAlbedo(), kPointSampler);
  }
  UseFilter(filter.mu32_Technique, defines);
  context->DrawScreenRect(rect);
}

// Leaves two results for the full-size filter: a mask filled from the small one, and stencil bit 1
// on the pixels to filter again. On success it returns with one pass state still pushed, which
// RenderShadowMask pops.
void DeferredShading::RenderSunMiniShadow(const Light& light, const ShadowMapEntry& entry, const ShadowFilter& filter,
                                          const float rect[4]) {
  RenderContext* context = mp_Context;
  RenderTargetManager* targets = context ? context->GetTargetManager() : nullptr;
  RenderStateTables* tables = context ? context->GetStateTables() : nullptr;
  GraphicsDevice* device = context ? context->GetDevice() : nullptr;
  if (!targets || !tables || !device || !mp_ShadowMask) return;
  const uint32_t maskWidth = mp_ShadowMask->m_width, maskHeight = mp_ShadowMask->m_height;
  const uint32_t w = SunMiniSize(maskWidth), h = SunMiniSize(maskHeight);
  Texture* shadow = nullptr;
  Texture* stencil = nullptr;
  // Both small targets are needed for this call alone; they are released at the end, after the
  // last draw that samples them.
  targets->Create(kSunMiniShadowName, w, h, kSunMiniShadowFormat, RenderTargetManager::kUsageTarget, &shadow);
  targets->Create(kSunMiniStencilName, w, h, kSunMiniShadowFormat, RenderTargetManager::kUsageTarget, &stencil);

  // The sun's shadow at a quarter of the size, without depth.
  if (PassState* state = context->PushStateCopy()) {
    state->SetColourTarget(0, shadow, 0, 0);
    state->SetDepthTarget(nullptr);
    // The whole small target (the copied state holds the full-size view's
    // viewport, which would leave all but its corner undrawn).
    state->SetViewport(0, 0, w, h, 0.0f, 1.0f);
    context->RestoreState();
    // The inputs were bound before this state was applied, and applying it binds its own textures,
    // so the map and the normals are bound again.
    BindShadowMapAndDepth(entry, true);
    tables->SetDepthStencilStateByIndex(0, 0);
    FilterSunShadow(light, filter, rect, true);

    // Its edges: where the small mask changes. The state was applied with
    // the small mask as its target: it must be applied again (else the
    // edges overwrite the small mask and it reads all shadowed).
    state->SetColourTarget(0, stencil, 0, 0);
    context->InvalidateState();
    context->RestoreState();
    uint64_t defines = 0;
    if (light.mu8_Mode == 2 || light.mu8_Mode == 3) {
      defines |= m_Filter.mu64_Defines[ShadowFilterShaders::kLightmapShadows];
      if (FrameServices* pipeline = context->GetFramePipeline())
        tables->BindTextureWithSampler(kAlbedoStage, pipeline->GetAlbedo(), kPointSampler);
    }
    // Bound after the state is applied, for the same reason; binding it earlier could lose the
    // small mask before the edge draw.
    tables->BindTextureWithSampler(0, shadow, kPointSampler);
    // Source and target have the same size here, so both halves use the small one: 320 x 180 gives
    // 1/320 and 1/180, then 0.5/320 and 0.5/180.
    const float texel[4] = {1.0f / w, 1.0f / h, 0.5f / w, 0.5f / h};
    device->SetVertexShaderConstants(kMapSizeRegister, texel, 1);
    UseFilter(ShadowFilterShaders::kSunEdge, defines);
    context->DrawFullScreenQuad();
    context->PopState();
  }

  // Into the full mask with the scene's depth: the small mask everywhere
  // (clearing bit 1), then bit 1 set again on the edges only.
  if (PassState* state = context->PushStateCopy()) {
    state->SetColourTarget(0, mp_ShadowMask, 0, 0);
    context->RestoreState();
    tables->BindTextureWithSampler(0, shadow, kPointSampler);
    // Here the sizes differ: the first two values are a texel of the small mask being read, the
    // last two half a texel of the full mask being drawn. With 320 x 180 and 1280 x 720 they are
    // 1/320, 1/180, 0.5/1280 and 0.5/720.
    const float texel[4] = {1.0f / w, 1.0f / h, 0.5f / static_cast<float>(maskWidth ? maskWidth : 1),
                            0.5f / static_cast<float>(maskHeight ? maskHeight : 1)};
    device->SetVertexShaderConstants(kMapSizeRegister, texel, 1);
    // The copy has to come first: it clears bit 1 over the whole screen, and would wipe the edge
    // marks if it were drawn after them.
    tables->SetDepthStencilStateByIndex(0, 6);
    UseFilter(ShadowFilterShaders::kSunCopy, 0);
    context->DrawFullScreenQuad();
    tables->SetDepthStencilStateByIndex(0, 8);
    tables->SetBlendStateByIndex(kNoColourWrites);
    tables->BindTextureWithSampler(0, stencil, kPointSampler);
    UseFilter(ShadowFilterShaders::kSunStencil, 0);
    context->DrawFullScreenQuad();
    // Colour writes are needed again, as the full-size filter draws into the mask next.
    tables->SetBlendStateByIndex(0);
    // The state stays pushed: the full-size filter draws into it.
  }
  targets->Release(&shadow);
  targets->Release(&stencil);
}

void DeferredShading::RenderShadowMask(Light& light, ShadowMapEntry& entry, const float rect[4]) {
  RenderContext* context = mp_Context;
  RenderStateTables* tables = context ? context->GetStateTables() : nullptr;
  // Acquiring the mask here also guarantees that mp_ShadowMask is set for the steps below, which
  // use it as target and for its size.
  if (!tables || !AcquireShadowMask()) return;
  const bool isSun = light.mu8_Type == LightType_Sun;
  // Only a sun without LightFlag_SunPassA takes the quarter-size route; other lights are filtered
  // directly at full size.
  const bool quarter = isSun && !(light.mu32_Flags & LightFlag_SunPassA);
  ShadowFilter filter;
  if (isSun)
    SetupSunShadowFilter(light, entry, filter);
  else
    SetupLocalShadowFilter(entry, filter);
  tables->SetCullMode(0, 0);
  // Remembered because a state is not pushed in every case: the copy can fail, and
  // RenderSunMiniShadow can return early. The pop at the end runs only if the stack has grown.
  const uint32_t depth = context->GetPassStates().Depth();
  // The inputs are bound once the mask's pass state is applied (applying
  // a state binds its own textures).
  if (quarter) {
    BindSunShadowInputs(light, entry, filter, true);
    RenderSunMiniShadow(light, entry, filter, rect);
  } else if (PassState* state = context->PushStateCopy()) {
    state->SetColourTarget(0, mp_ShadowMask, 0, 0);
    context->RestoreState();
  }
  // For the quarter-size route this is a second binding: the small-mask steps have overwritten the
  // map-size register and applied states with their own textures. UploadMapSize now also sees the
  // full mask as target.
  if (isSun)
    BindSunShadowInputs(light, entry, filter, true);
  else
    BindLocalShadowInputs(light, entry, filter);
  // Only the pixels the light may touch (bits 0 and 1), and after the
  // quarter steps only those near an edge.
  tables->SetDepthStencilStateByIndex(0, 11);
  if (isSun)
    FilterSunShadow(light, filter, rect, false);
  else
    FilterLocalShadow(filter, rect);
  tables->SetDepthStencilStateByIndex(0, 0);
  // The quarter-size steps reused stencil bit 1 for the shadow's edges, so the rectangle is marked
  // again, while the mask's state is still pushed. LightFlag_SunPassB leaves the edge marks as
  // they are.
  if (quarter && !(light.mu32_Flags & LightFlag_SunPassB)) MarkStencilRect(*context, rect, true, false, false);
  if (context->GetPassStates().Depth() > depth) context->PopState();
  if (GraphicsDevice* device = context->GetDevice(); device && device->GetD3DDevice()) device->ResetShadowFetch();
}

// Draws nothing: it uploads the filter's inputs and returns the defines with which the light's own
// shader filters the map while lighting.
uint64_t DeferredShading::SetupForwardShadow(Light& light, ShadowMapEntry& entry) {
  ShadowFilter filter;
  if (light.mu8_Type == LightType_Sun) {
    SetupSunShadowFilter(light, entry, filter);
    BindSunShadowInputs(light, entry, filter, false);
  } else {
    SetupLocalShadowFilter(entry, filter);
    BindLocalShadowInputs(light, entry, filter);
  }
  return filter.mu64_Defines | (mp_Context ? mp_Context->GlobalDefine(kDefineShadowForward) : 0);
}

// Returns the texture the light pass samples: the filtered mask, or the shadow map itself for
// forward shadows. outDefines may be null; it receives a value other than 0 only on the forward
// path.
Texture* DeferredShading::PrepareShadowMask(Light& light, const float rect[4], uint64_t* outDefines) {
  if (outDefines) *outDefines = 0;
  ShadowMapEntry* entry = nullptr;
  // Without a shadow entry nothing is drawn; the flag records it and the caller gets null.
  if (!AcquireShadowEntry(light, &entry) || !entry) {
    mu32_Flags |= kFlagMissingMask;
    return nullptr;
  }
  const bool local = light.mu8_Type == LightType_Spot || light.mu8_Type == LightType_BoxDir;
  // Only spot and box lights can filter while lighting, by the global option or their own flag;
  // other types go through the mask whatever these say.
  const bool forward = local && ((mu32_Options & kOptionForwardShadows) || (light.mu32_Flags & LightFlag_ForwardShadow));
  Texture* result = forward ? entry->GetResultTarget() : AcquireShadowMask();
  RenderContext* context = mp_Context;
  GraphicsDevice* device = context ? context->GetDevice() : nullptr;
  if (device && device->GetD3DDevice()) {
    float sw = 1.0f, sh = 1.0f;
    ScreenSize(context, &sw, &sh);
    const float w = entry->m_width ? entry->m_width : 1.0f;
    // A sun-class map uses its width for both directions. A 2048 x 1024 one on a 1280 x 720 screen
    // gives 0.5/2048 twice, then 0.5/1280 and 0.5/720. Zero sizes count as 1.
    const float h = entry->GetClass() == ShadowMapEntry::kSunClass ? w : (entry->m_height ? entry->m_height : 1.0f);
    const float half[4] = {0.5f / w, 0.5f / h, 0.5f / sw, 0.5f / sh};
    device->SetVertexShaderConstants(0, half, 1);
  }
  if (!forward) {
    RenderShadowMask(light, *entry, rect);
  } else {
    const uint64_t defines = SetupForwardShadow(light, *entry);
    if (outDefines) *outDefines = defines;
  }
  if (FrameServices* pipeline = context ? context->GetFramePipeline() : nullptr) pipeline->UploadScreenRayConstant();
  // Applies the caller's pass state again, so that later draws do not go on into the mask target.
  if (context) context->RestoreState();
  return result;
}

}  // namespace zev
