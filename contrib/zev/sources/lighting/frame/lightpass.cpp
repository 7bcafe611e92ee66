// The deferred light pass: every light of the view drawn as a screen-space
// quad over its rectangle into the light accumulation, limited by the
// stencil to the pixels inside its volume. Shadowed lights take their mask
// (or their map, for forward shadows) just before their quad.
#include <algorithm>
#include <cmath>

#include "core/frame/framepipeline.h"
#include "core/base/passstate.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/base/viewport.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/light.h"
#include "lighting/lightvolumes.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"

namespace zev {

namespace {

constexpr uint32_t kBlendAdd = 5;
constexpr uint32_t kBlendDarken = 6;
constexpr uint32_t kBlendNoColour = 20;
constexpr uint32_t kStencilInside = 10;
constexpr uint32_t kStencilSunMark = 8;
constexpr uint32_t kMaterialRegister = 218;
constexpr uint32_t kToneMapRegister = 69;
constexpr float kSunFacingLimit = -0.70710677f;
// Flags a sun keeps between its stencil and shadow steps.
constexpr uint32_t kSunStencilPath = LightFlag_SunPassA;
constexpr uint32_t kSunStencilShadow = LightFlag_SunPassB;

// Unlike EnvironmentLightOf this lets lights without type data through, so the omni, spot and box
// draws test mpt_TypeData themselves.
Light* PassLightOf(ViewOwner* owner) {
  const LightView* view = owner ? owner->AsLight() : nullptr;
  return view ? const_cast<Light*>(static_cast<const Light*>(view)) : nullptr;
}

void SetLightRegister(GraphicsDevice* device, uint32_t index, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  if (device && device->GetD3DDevice()) device->SetPixelShaderConstants(index, v, 1);
}

mth::Matrix44 LightWorldOf(const Light& light) {
  mth::Matrix44 m;
  light.GetWorldMatrix(m);
  return m;
}

mth::Vector3 PointToView(const mth::Matrix44& view, const mth::Vector3& p) { return view.TransformPoint(p); }

// The result is brought back to unit length in case the direction or the matrix carries scale; a
// zero vector stays zero instead of being divided by 0.
mth::Vector3 DirectionToView(const mth::Matrix44& view, const mth::Vector3& d) {
  mth::Vector3 v = view.TransformVector(d);
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length > 0.0f) v = mth::Vector3(v.x / length, v.y / length, v.z / length);
  return v;
}

}  // namespace

// This list and the define names below are matched by position: the enumerators of
// LightPassShaders index the techniques and defines that LookUp finds, so a name can't be moved
// without its enumerator.
const char* const LightPassShaders::kTechniqueNames[kTechniqueCount] = {
    "tech_OmniLighting2D", "tech_SpotLighting2D",  "tech_BoxLightDir2D",  "tech_SunLight2D",    "tech_SunStencil",
    "tech_SunStencilShadow", "tech_BoxEnvLight", "tech_SphericEnvLight", "tech_InfiniEnvLight"};
const char* const LightPassShaders::kDefineNames[kDefineCount] = {
    "USE_RGB10A2",        "FAKE_HDR_LUM",          "TONEMAP_ON_THE_FLY",
    "USE_DIFFUSE",        "USE_SPECULAR",          "USE_AMBIANT_OCCLUSION",
    "USE_SELFILLUM",      "DISABLE_NORMAL_ATTENUATION", "NORMAL_ATTENUATION_INTENSITY",
    "LIGHT_EMIT_SHADOWS", "SHADOW_USE_DIST_ATTENUATION", "USE_SHADOW_FORWARD"};

LightPassShaders::LightPassShaders() {
  for (uint8_t& technique : mu8_Techniques) technique = ShaderKey::kNoTechnique;
}

void LightPassShaders::LookUp(const ShaderManager* shaders) {
  mu8_Effect = ShaderManager::FindEffectParts(shaders, "lighting/deferredLight.fx", kTechniqueNames, mu8_Techniques,
                                              kTechniqueCount, kDefineNames, mu64_Defines, kDefineCount);
}

// ---- the numbers of one light

float DeferredShading::LightIntensity(const Light& light) const {
  // The sign is dropped here and dealt with in DrawLightQuad, which picks another blend state for
  // a negative light: an intensity of -2 gives colours scaled by 2 and kBlendDarken.
  float intensity = std::fabs(light.mf_Intensity);
  if (light.mu32_Flags & LightFlag_ViewportScaled) intensity *= mf_LightScale;
  return intensity;
}

// linearOn doubles as a switch: null leaves the colour as it is (omni and box lights), a device
// has it converted from gamma (spots and the sun). The conversion comes first, so the intensity
// scales the converted value. The alpha in out[3] isn't scaled.
void DeferredShading::LightColour(const Light& light, const GraphicsDevice* linearOn, float out[4]) const {
  mth::Vector4 c;
  Color32::ToVector4(c, light.mt_Color);
  out[0] = c.x, out[1] = c.y, out[2] = c.z, out[3] = c.w;
  if (linearOn) GammaToLinear(linearOn, out, 0);
  const float intensity = LightIntensity(light);
  for (uint32_t i = 0; i < 3; ++i) out[i] *= intensity;
}

// Scale and offset for a straight fade, d * out[0] + out[1], which is 1 at near and 0 at far. Near
// 2 and far 10 give -0.125 and 1.25, so 0.5 at a distance of 6. A far value at or below near is
// raised just above it, so the divisor isn't 0.
void DeferredShading::Attenuation(float nearValue, float farValue, float out[2]) {
  const float f = std::max(farValue, nearValue + 0.0001f);
  out[0] = -1.0f / (f - nearValue);
  out[1] = f / (f - nearValue);
}

// The same kind of pair over the cosine of the angle to the axis: 0 at the outer angle, 1 at the
// inner one. Angles of 0 and 60 degrees have cosines of 1 and 0.5 and give 2 and -1. The inner
// angle is held 0.001 radians below the outer, so that equal angles don't lead to a division by 0.
void DeferredShading::SpotCone(float littleAlpha, float bigAlpha, float out[2]) {
  const float outer = std::cos(bigAlpha);
  const float inner = std::cos(std::min(littleAlpha, bigAlpha - 0.001f));
  out[0] = 1.0f / (inner - outer);
  out[1] = -outer / (inner - outer);
}

// Near 3 and far 4 give 4 / -1 = -4. For a coordinate u that is 1 at the far side, (u - 1) times
// the factor is 0 there and 1 at u = near / far, here (0.75 - 1) * -4. Equal extents are kept
// 0.001 apart.
float DeferredShading::BoxAxisFactor(float nearValue, float farValue) {
  return farValue / (std::min(nearValue, farValue - 0.001f) - farValue);
}

// The flags are opt-outs, so a light with none of them set gets all four defines.
uint64_t DeferredShading::LightFlagDefines(const Light& light) const {
  uint64_t defines = 0;
  const uint64_t* d = m_LightPass.mu64_Defines;
  if (!(light.mu32_Flags & LightFlag_NoDiffuse)) defines |= d[LightPassShaders::kUseDiffuse];
  if (!(light.mu32_Flags & LightFlag_NoSpecular)) defines |= d[LightPassShaders::kUseSpecular];
  if (!(light.mu32_Flags & LightFlag_NoAmbientOcclusion)) defines |= d[LightPassShaders::kUseAmbientOcclusion];
  if (!(light.mu32_Flags & LightFlag_NoSelfIllum)) defines |= d[LightPassShaders::kUseSelfIllum];
  return defines;
}

// A factor of 0 or less switches the normal attenuation off, one between 0 and 1 selects the
// variant with an intensity, and 1 or more needs no define.
uint64_t DeferredShading::NormalDefines(const Light& light) const {
  const float factor = light.mt_Params.m_normalAttFactor;
  if (factor <= 0.0f) return m_LightPass.mu64_Defines[LightPassShaders::kDisableNormalAttenuation];
  if (factor < 1.0f) return m_LightPass.mu64_Defines[LightPassShaders::kNormalAttenuationIntensity];
  return 0;
}

// ---- the pass

void DeferredShading::RenderDeferred(ViewContext& context) {
  // Frames nested in a capture overwrite both members, which is why RenderEnvironmentCaptureFaces
  // saves them.
  mp_View = &context;
  mp_ViewLights = &context.List(ViewContext::kLights);
  RenderLights(mp_ViewLights);
}

// Draws under a pushed copy of the state, so the frame's own targets come back with PopState.
// Without a linear depth target, or if the push fails, nothing is drawn.
void DeferredShading::LinearizeDepth() {
  Renderer* renderer = mp_Renderer;
  FramePipeline* pipeline = renderer ? renderer->GetFramePipeline() : nullptr;
  RenderStateTables* tables = renderer ? renderer->GetStateTables() : nullptr;
  if (!pipeline || !tables || !pipeline->mp_LinearDepth) return;
  PassState* state = renderer->PushStateCopy();
  if (!state) return;
  state->SetColourTarget(0, pipeline->mp_LinearDepth, 0, 0);
  renderer->RestoreState();
  const UtilityShaders& utility = renderer->GetUtilityShaders();
  SetTechnique(renderer->GetDevice(), Shaders(), utility.mu8_Effect,
               utility.mu8_Techniques[UtilityShaders::kLinearizeZBuffer], 0, 0);
  pipeline->BindSceneDepth(0);
  tables->ResetRasterState(0, 0, 0);
  renderer->DrawFullScreenQuad();
  renderer->InvalidateState();
  renderer->PopState();
}

// The two 64-bit define sets are handed over as four 32-bit halves, low before high: a set of
// 0x100000002 goes as 2 and then 1. technique indexes mu8_Techniques unchecked.
void DeferredShading::UseLightTechnique(uint32_t technique, uint64_t first, uint64_t second) {
  Renderer* renderer = mp_Renderer;
  if (!renderer) return;
  GraphicsDevice* device = renderer->GetDevice();
  if (!device) return;
  device->SetTechniqueDefines(m_LightPass.mu8_Effect, m_LightPass.mu8_Techniques[technique],
                              static_cast<uint32_t>(first), static_cast<uint32_t>(first >> 32),
                              static_cast<uint32_t>(second), static_cast<uint32_t>(second >> 32));
}

// The order is fixed: linear depth, shafts and occlusion come before the state is pushed, then the
// shared textures are bound, then the lights are drawn. The draw methods use the renderer and its
// tables without tests and rely on the checks made here.
void DeferredShading::RenderLights(RenderList* viewLights) {
  Renderer* renderer = mp_Renderer;
  FramePipeline* pipeline = renderer ? renderer->GetFramePipeline() : nullptr;
  RenderStateTables* tables = renderer ? renderer->GetStateTables() : nullptr;
  if (!renderer || !pipeline || !tables) return;
  GraphicsDevice* device = renderer->GetDevice();
  if (m_LightPass.mu8_Effect == ShaderKey::kNoEffect) m_LightPass.LookUp(Shaders());
  const uint32_t linearDepth = FramePipeline::kFlagDepthFromTarget | FramePipeline::kFlagLinearDepth;
  if ((pipeline->mu32_Flags & linearDepth) == linearDepth) LinearizeDepth();
  tables->UnbindTextures(0, 15);
  pipeline->UpdateScreenRayConstant();

  const uint64_t* d = m_LightPass.mu64_Defines;
  // Holds the defines common to the frame's lights. The loop below combines it with each light's
  // own defines in mu64_LightDefines, so nothing carries over from one light to the next.
  uint64_t frame = 0;
  SetLightRegister(device, kMaterialRegister, 1.0f, 100.0f, 10.0f, 4.0f);
  if (renderer->GetHdrActive() && renderer->GetSettings().mu32_LightingMode == 0) frame |= d[LightPassShaders::kUseRgb10A2];
  if (mu32_LightOptions & kOptionFakeHdrLuminance) frame |= d[LightPassShaders::kFakeHdrLum];
  if (mu32_LightOptions & kOptionToneMapOnTheFly) {
    frame |= d[LightPassShaders::kToneMapOnTheFly];
    float toneMap[4];
    ToneMapConstant(mp_Renderer, toneMap);
    SetLightRegister(device, kToneMapRegister, toneMap[0], toneMap[1], toneMap[2], toneMap[3]);
  }
  // With lights switched off the list is dropped, which skips the shafts, the environment lights
  // and the light loop, while the occlusion and albedo steps still run.
  const bool noLights = mu32_NoLights != 0;
  RenderList* lights = noLights ? nullptr : viewLights;
  mu32_Flags &= ~kFlagMissingMask;
  if (lights) DrawLightShafts(*lights);

  const bool occlusion = mu32_AmbientOcclusion != 0 && !Renderer::QueryProjectKind();
  if (occlusion) ComputeAmbientOcclusion();

  // After this push the method has to reach PopState at its end, so no early return may be added
  // in between.
  if (!renderer->PushStateCopy()) return;
  renderer->RestoreState();
  ModulateByAlbedo();
  // Stages 10, 13, 14 and 15 stay bound for the lights that follow, so a light's own textures must
  // keep to other stages; the environment cube uses stage 1.
  tables->BindTextureWithSampler(13, pipeline->mp_LightParams, 0);
  tables->BindTextureWithSampler(14, pipeline->mp_Albedo, 0);
  if (pipeline->mp_Further) tables->BindTextureWithSampler(10, pipeline->mp_Further, 0);
  BindDepthTexture(mp_Renderer, 15, 0);
  tables->ResetRasterState(kBlendAdd, 0, 0);
  pipeline->UploadScreenRayConstant();

  // Environment lights first; then the occlusion darkens what they lit,
  // and the view's list is walked for local lights and the current sun.
  mu64_LightDefines = frame;
  if (lights) RenderEnvironmentLights();
  if (mp_OcclusionResult) ApplyAmbientOcclusion();
  if (lights && mp_Sun) {
    AcquireShadowMask();
    pipeline->UploadScreenRayConstant();
  }
  for (uint32_t i = 0; lights && i < lights->Count(); ++i) {
    Light* light = PassLightOf((*lights)[i]);
    if (!light) continue;
    mu64_LightDefines = frame | LightFlagDefines(*light);
    switch (light->mu8_Type) {
      case LightType_Omni:
        RenderOmniLight(*light);
        break;
      case LightType_Spot:
        RenderSpotLight(*light);
        break;
      case LightType_BoxDir:
        RenderBoxLight(*light);
        break;
      case LightType_Sun:
        // The list may hold several suns, but just the one chosen as mp_Sun is drawn. Environment
        // lights in the list fall to the default case, as they were drawn before the loop.
        if (light == static_cast<const LightView*>(mp_Sun)) RenderSunLight(*light);
        break;
      default:
        break;
    }
  }
  mu64_LightDefines = frame;
  renderer->InvalidateState();
  renderer->PopState();
  ReleaseShadowMask();
  tables->UnbindTextures(0, 15);
}

// ---- local lights

void DeferredShading::DrawLocalVolume(Light& light, uint32_t volume, const mth::Matrix44& matrix,
                                      const float rect[4]) {
  Renderer* renderer = mp_Renderer;
  FramePipeline* pipeline = renderer->GetFramePipeline();
  // The rectangle is cleared first, since marks left by an earlier light would let this light's
  // quad through outside its volume. The quad that follows must use the same rectangle.
  renderer->ClearLightStencil(rect, false);
  if (Zev_geometric* mesh = pipeline ? pipeline->GetLightVolume(volume) : nullptr)
    renderer->DrawLightVolumeStencil(mesh, matrix, (light.mu32_Flags & LightFlag_ExcludeLightmapped) != 0);
}

void DeferredShading::DrawLightQuad(const Light& light, uint32_t technique, uint64_t first, uint64_t second,
                                    const float rect[4]) {
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = renderer->GetStateTables();
  tables->SetBlendStateByIndex(light.mf_Intensity < 0.0f ? kBlendDarken : kBlendAdd);
  tables->SetDepthStencilStateByIndex(0, kStencilInside);
  UseLightTechnique(technique, first, second);
  renderer->DrawScreenRect(rect);
  // Back to state 0, so that the next light's stencil marking doesn't start under this light's
  // test.
  tables->SetDepthStencilStateByIndex(0, 0);
}

// Starts from the whole screen and lets the volume's function narrow it. The far extent is read
// from the type data member that belongs to the volume, so volume must agree with the light's
// type. The result tells whether the rectangle has an area.
bool DeferredShading::ScreenRectOf(uint32_t volume, const Light& light, const mth::Matrix44& matrix, float rect[4]) {
  Renderer* renderer = mp_Renderer;
  const TransformBlock& t = renderer->GetTransformsConst();
  const mth::Vector3 eye = t.m_Camera.GetTranslation();
  ScreenRect r = kWholeScreen;
  if (volume == FramePipeline::kVolumeSphere) {
    const float radius = light.mpt_TypeData ? light.mpt_TypeData->t_Omni.t_Far.f32_Radius : 0.0f;
    ComputeSphereScreenRect(LightWorldOf(light).GetTranslation(), radius, eye, t.m_ViewProjection, t.m_Projection, r);
  } else if (volume == FramePipeline::kVolumeCone) {
    ComputeSpotScreenRect(light, eye, t.m_ViewProjection, t.m_Projection, r, matrix);
  } else {
    const LightVector f = light.mpt_TypeData ? light.mpt_TypeData->t_BoxDir.t_Far : LightVector{0, 0, 0};
    ComputeBoxScreenRect(mth::Vector3(f.x, f.y, f.z), eye, t.m_ViewProjection, t.m_Projection, r, matrix);
  }
  rect[0] = r.x0, rect[1] = r.y0, rect[2] = r.x1, rect[3] = r.y1;
  return r.x1 > r.x0 && r.y1 > r.y0;
}

void DeferredShading::RenderOmniLight(Light& light) {
  Renderer* renderer = mp_Renderer;
  if (!light.mpt_TypeData) return;
  mth::Matrix44 volume;
  light.GetOmniVolumeMatrix(volume);
  float rect[4];
  ScreenRectOf(FramePipeline::kVolumeSphere, light, volume, rect);
  DrawLocalVolume(light, FramePipeline::kVolumeSphere, volume, rect);

  GraphicsDevice* device = renderer->GetDevice();
  const mth::Matrix44& view = renderer->GetTransformsConst().m_View;
  // The light's position is uploaded in view space, so it has to be worked out anew for each view.
  const mth::Vector3 p = PointToView(view, LightWorldOf(light).GetTranslation());
  float colour[4];
  LightColour(light, nullptr, colour);
  float attenuation[2];
  const LightOmni& omni = light.mpt_TypeData->t_Omni;
  Attenuation(omni.t_Near.f32_Radius, omni.t_Far.f32_Radius, attenuation);
  SetLightRegister(device, 0, p.x, p.y, p.z, 1.0f);
  SetLightRegister(device, 1, colour[0], colour[1], colour[2], 1.0f);
  SetLightRegister(device, 2, attenuation[0], attenuation[1], 0.0f, 0.0f);
  SetLightRegister(device, 3, light.mt_Params.m_normalAttFactor, 0.0f, 0.0f, 0.0f);
  DrawLightQuad(light, LightPassShaders::kOmni, 0, mu64_LightDefines | NormalDefines(light), rect);
}

bool DeferredShading::UsesForwardShadow(const Light& light) const {
  return (mu32_Options & kOptionForwardShadows) || (light.mu32_Flags & LightFlag_ForwardShadow);
}

Texture* DeferredShading::LightShadow(Light& light, const float rect[4], uint64_t* defines) {
  *defines = 0;
  // A light without the shadow flag or with a negative shadow level gets no mask. Whenever the
  // result is null *defines is 0, so no shadow define reaches a draw that has no mask.
  if (!(light.mu32_Flags & LightFlag_CastShadows) || light.ms8_ShadowLevel < 0) return nullptr;
  Texture* mask = PrepareShadowMask(light, rect, defines);
  if (!mask) *defines = 0;
  return mask;
}

void DeferredShading::BindShadowResult(Texture* mask) {
  Renderer* renderer = mp_Renderer;
  GraphicsDevice* device = renderer->GetDevice();
  // A null mask leaves the stage as it is, which lets RenderSunLight call this without testing the
  // mask first.
  if (device && device->GetD3DDevice() && mask) device->SetShadowTexture(0, mask->m_gfxTexture);
}

void DeferredShading::ResetShadowStage() {
  GraphicsDevice* device = mp_Renderer->GetDevice();
  if (device && device->GetD3DDevice()) device->ResetShadowFetch();
}

Texture* DeferredShading::BeginShadowedLight(Light& light, uint32_t volume, const mth::Matrix44& matrix, float rect[4],
                                             uint64_t* maskDefines) {
  // The rectangle is needed by both steps that follow. The stencil is marked before the mask is
  // prepared, with the depth-stencil state set to 0 in between. The caller still has to draw the
  // quad and then call ResetShadowStage.
  ScreenRectOf(volume, light, matrix, rect);
  DrawLocalVolume(light, volume, matrix, rect);
  mp_Renderer->GetStateTables()->SetDepthStencilStateByIndex(0, 0);
  return LightShadow(light, rect, maskDefines);
}

uint64_t DeferredShading::ShadowedDefines(const Light& light, Texture* mask, uint64_t maskDefines,
                                          bool distanceAttenuation, uint64_t* first) {
  // Also binds the mask, so this has to run after the mask is prepared and before the quad. The
  // forward-shadow define goes to *first, the others to the result; without a mask *first is 0 and
  // the result holds no shadow define.
  const uint64_t* d = m_LightPass.mu64_Defines;
  uint64_t defines = mu64_LightDefines | NormalDefines(light);
  *first = 0;
  if (!mask) return defines;
  defines |= d[LightPassShaders::kLightEmitShadows] | maskDefines;
  BindShadowResult(mask);
  if (distanceAttenuation) defines |= d[LightPassShaders::kShadowDistAttenuation];
  if (UsesForwardShadow(light)) *first = d[LightPassShaders::kUseShadowForward];
  return defines;
}

void DeferredShading::RenderSpotLight(Light& light) {
  Renderer* renderer = mp_Renderer;
  if (!light.mpt_TypeData) return;
  mth::Matrix44 volume;
  light.GetSpotVolumeMatrix(volume);
  float rect[4];
  uint64_t maskDefines = 0;
  Texture* mask = BeginShadowedLight(light, FramePipeline::kVolumeCone, volume, rect, &maskDefines);

  GraphicsDevice* device = renderer->GetDevice();
  const mth::Matrix44& view = renderer->GetTransformsConst().m_View;
  const mth::Vector3 p = PointToView(view, LightWorldOf(light).GetTranslation());
  // Row 1 of the light's world matrix gives its axis; box lights and the sun take their direction
  // from the same row.
  const mth::Vector3 y = DirectionToView(view, LightWorldOf(light).GetRow3(1));
  float colour[4];
  LightColour(light, device, colour);
  const LightSpot& spot = light.mpt_TypeData->t_Spot;
  float attenuation[2], cone[2];
  Attenuation(spot.t_Near.f32_Radius, spot.t_Far.f32_Radius, attenuation);
  SpotCone(spot.f_LittleAlpha, spot.f_BigAlpha, cone);
  // The w components left free by the position, colour and axis carry the light's shadow values,
  // and the second half of register 2 holds the cone pair.
  SetLightRegister(device, 0, p.x, p.y, p.z, light.mf_ShadowParamA);
  SetLightRegister(device, 1, colour[0], colour[1], colour[2], light.mf_ShadowFade);
  SetLightRegister(device, 2, attenuation[0], attenuation[1], cone[0], cone[1]);
  SetLightRegister(device, 3, y.x, y.y, y.z, light.mf_ShadowParamB);
  SetLightRegister(device, 4, light.mt_Params.m_normalAttFactor, 0.0f, 0.0f, 0.0f);
  uint64_t first = 0;
  const uint64_t defines = ShadowedDefines(light, mask, maskDefines, (light.mu32_Flags & 0x10) != 0, &first);
  DrawLightQuad(light, LightPassShaders::kSpot, first, defines, rect);
  ResetShadowStage();
}

void DeferredShading::BoxConstants(const Light& light, const mth::Matrix44& camera, const mth::Matrix44& volume,
                                   float out[5][4]) {
  // Without type data both extents are 1, which BoxAxisFactor turns into about 1 / -0.001 = -1000.
  const LightVector n = light.mpt_TypeData ? light.mpt_TypeData->t_BoxDir.t_Near : LightVector{1, 1, 1};
  const LightVector f = light.mpt_TypeData ? light.mpt_TypeData->t_BoxDir.t_Far : LightVector{1, 1, 1};
  BoxConstants(n, f, camera, volume, out);
}

void DeferredShading::BoxConstants(const LightVector& n, const LightVector& f, const mth::Matrix44& camera,
                                   const mth::Matrix44& volume, float out[5][4]) {
  // Takes view-space points into the box's own space: with row vectors the camera matrix leads to
  // the world and the inverse volume from there to the box. Each of the first three output rows is
  // built from one column of the product, that is, one box coordinate. The volume must be
  // invertible.
  mth::Matrix44 inverse, m;
  inverse.InvertAffine(volume);
  m.Multiply(camera, inverse);
  const float factors[3] = {BoxAxisFactor(n.x, f.x), BoxAxisFactor(n.y, f.y), BoxAxisFactor(n.z, f.z)};
  for (uint32_t axis = 0; axis < 3; ++axis) {
    for (uint32_t r = 0; r < 3; ++r) out[axis][r] = m.m[r][axis] * factors[axis];
    out[axis][3] = m.m[3][axis];
  }
  out[3][0] = out[3][1] = out[3][2] = 0.0f;
  out[3][3] = 1.0f;
  out[4][0] = factors[0], out[4][1] = factors[1], out[4][2] = factors[2], out[4][3] = 0.0f;
}

void DeferredShading::RenderBoxLight(Light& light) {
  Renderer* renderer = mp_Renderer;
  if (!light.mpt_TypeData) return;
  mth::Matrix44 volume;
  light.GetBoxDirVolumeMatrix(volume);
  float rect[4];
  uint64_t maskDefines = 0;
  Texture* mask = BeginShadowedLight(light, FramePipeline::kVolumeBox, volume, rect, &maskDefines);

  GraphicsDevice* device = renderer->GetDevice();
  const TransformBlock& t = renderer->GetTransformsConst();
  float box[5][4];
  BoxConstants(light, t.m_Camera, volume, box);
  // The five rows fill registers 0 to 4, which is why the direction starts at 5.
  for (uint32_t r = 0; r < 5; ++r) SetLightRegister(device, r, box[r][0], box[r][1], box[r][2], box[r][3]);
  const mth::Vector3 p = PointToView(t.m_View, LightWorldOf(light).GetTranslation());
  const mth::Vector3 y = DirectionToView(t.m_View, LightWorldOf(light).GetRow3(1));
  float colour[4];
  LightColour(light, nullptr, colour);
  SetLightRegister(device, 5, y.x, y.y, y.z, 1.0f);
  SetLightRegister(device, 6, p.x, p.y, p.z, 0.0f);
  SetLightRegister(device, 7, colour[0], colour[1], colour[2], light.mf_ShadowFade);
  SetLightRegister(device, 8, light.mt_Params.m_normalAttFactor, 0.0f, 0.0f, 0.0f);
  uint64_t first = 0;
  const uint64_t defines = ShadowedDefines(light, mask, maskDefines, false, &first);
  DrawLightQuad(light, LightPassShaders::kBox, first, defines, rect);
  // The shadow map entry is given back after the quad, since the quad may still read from it.
  if (light.mpt_ShadowMap && mp_Shadows) mp_Shadows->ReleaseLightEntry(false, light);
  ResetShadowStage();
}

// ---- the sun

void DeferredShading::RenderSunStencil(const float rect[4], const mth::Vector3& viewDirection, Light& light) {
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = renderer->GetStateTables();
  FramePipeline* pipeline = renderer->GetFramePipeline();
  // The limit is the cosine of 135 degrees, so this path is for a unit direction within 45 degrees
  // of the negative z axis in view space, such as z = -0.8. Pixels are then marked with the help
  // of the normals; z = -0.5 marks the rectangle directly instead.
  if (viewDirection.z < kSunFacingLimit) {
    light.mu32_Flags |= kSunStencilPath;
    renderer->ClearLightStencilRect(rect, false);
    tables->SetDepthStencilStateByIndex(0, kStencilSunMark);
    if (pipeline) pipeline->BindNormals(0);
    UseLightTechnique(LightPassShaders::kSunStencil, 0, 0);
    tables->SetBlendStateByIndex(kBlendNoColour);
    SetLightRegister(renderer->GetDevice(), 0, viewDirection.x, viewDirection.y, viewDirection.z, 1.0f);
    renderer->DrawScreenRect(rect);
    tables->SetBlendStateByIndex(0);
    tables->SetDepthStencilStateByIndex(0, 0);
    // Cleared so that a flag kept from an earlier frame doesn't set off the shadow stencil draw.
    // RenderSunLight tests it after the mask has been prepared.
    light.mu32_Flags &= ~kSunStencilShadow;
  } else {
    light.mu32_Flags &= ~kSunStencilPath;
    renderer->MarkStencilRect(rect, true, false, false);
  }
}

void DeferredShading::RenderSunLight(Light& light) {
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = renderer->GetStateTables();
  GraphicsDevice* device = renderer->GetDevice();
  const float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  const mth::Vector3 y = DirectionToView(renderer->GetTransformsConst().m_View, LightWorldOf(light).GetRow3(1));
  RenderSunStencil(rect, y, light);
  uint64_t maskDefines = 0;
  Texture* mask = nullptr;
  if (light.mu32_Flags & LightFlag_CastShadows) {
    // The mask is asked for directly, without LightShadow's test of the shadow level, and is
    // prepared after the stencil step has updated the light's flags.
    mask = PrepareShadowMask(light, rect, &maskDefines);
    if (!mask) maskDefines = 0;
  }
  float colour[4];
  LightColour(light, device, colour);
  SetLightRegister(device, 0, y.x, y.y, y.z, 1.0f);
  SetLightRegister(device, 1, colour[0], colour[1], colour[2], 1.0f);
  // Unlike the local lights, the sun takes no NormalDefines, and its draw uploads no normal
  // factor.
  uint64_t defines = mu64_LightDefines;
  if (mask) {
    defines |= m_LightPass.mu64_Defines[LightPassShaders::kLightEmitShadows];
    BindShadowResult(mask);
  }
  // This draw works on the stencil through kStencilSunMark, so it has to come before the lighting
  // quad, which DrawLightQuad limits with kStencilInside.
  if (light.mu32_Flags & kSunStencilShadow) {
    tables->SetBlendStateByIndex(kBlendNoColour);
    BindShadowResult(mask);
    tables->SetDepthStencilStateByIndex(0, kStencilSunMark);
    UseLightTechnique(LightPassShaders::kSunStencilShadow, 0, 0);
    renderer->DrawScreenRect(rect);
    tables->SetBlendStateByIndex(0);
    tables->SetDepthStencilStateByIndex(0, 0);
  }
  DrawLightQuad(light, LightPassShaders::kSun, 0, defines | maskDefines, rect);
  if (light.mpt_ShadowMap && mp_Shadows) mp_Shadows->ReleaseLightEntry(false, light);
  ResetShadowStage();
}

}  // namespace zev
