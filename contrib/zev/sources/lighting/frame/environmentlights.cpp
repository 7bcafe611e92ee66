// Environment lights: box, sphere and infinite lights that light the scene
// from a cube map, either a static texture of the light's or a cube the
// renderer captures at the light's place. A capture renders the scene six
// times (nested frames of the same pipeline) into a working cube, blurs it
// into four smaller levels and copies the levels, with their face seams
// blended, into the light's entry of the renderer's cube store.
#include <algorithm>
#include <cmath>

#include "core/frame/envlightcubepool.h"
#include "core/frame/framepipeline.h"
#include "core/base/passstate.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/base/rendertargetmanager.h"
#include "core/frame/visibilitymanager.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "kernel/services/renderer/types.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/light.h"
#include "lighting/lightvolumes.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"

namespace zev {

namespace {

constexpr uint32_t kEnvBlendAdd = 5;
constexpr uint32_t kEnvBlendAddColourOnly = 26;
constexpr uint32_t kEnvBlendColourOnly = 27;
constexpr uint32_t kEnvStencilInside = 10;
constexpr uint32_t kEnvironmentStage = 1;
constexpr uint32_t kBoxEnvironmentSampler = 2;
constexpr uint32_t kCaptureSelection = 9;
constexpr float kEnvHalfPi = 1.5707964f;

void EnvPixelRegister(const Renderer* renderer, uint32_t index, float x, float y, float z, float w) {
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  const float v[4] = {x, y, z, w};
  if (device && device->GetD3DDevice()) device->SetPixelShaderConstants(index, v, 1);
}

// The rows of values lie one after another in memory, so a pointer to the first is enough to
// upload count registers in one call.
void EnvVertexRegisters(const Renderer* renderer, uint32_t first, const float (*values)[4], uint32_t count) {
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  if (device && device->GetD3DDevice()) device->SetVertexShaderConstants(first, values[0], count);
}

// The camera's world matrix, one column per register.
void EnvCameraColumns(const Renderer* renderer, uint32_t first) {
  // Row 3 of the matrix, its translation, ends up in the w components, so a shader can get each
  // transformed coordinate as one dot product with (p, 1).
  if (!renderer) return;
  const mth::Matrix44& camera = renderer->GetTransformsConst().m_Camera;
  for (uint32_t c = 0; c < 4; ++c)
    EnvPixelRegister(renderer, first + c, camera.m[0][c], camera.m[1][c], camera.m[2][c], camera.m[3][c]);
}

// Gives null for a null owner, an owner that is no light, a light of another type and a light
// without type data. The capture steps rely on this when they read mpt_TypeData untested.
Light* EnvironmentLightOf(ViewOwner* owner) {
  const LightView* view = owner ? owner->AsLight() : nullptr;
  Light* light = view ? const_cast<Light*>(static_cast<const Light*>(view)) : nullptr;
  return light && IsEnvironmentLight(light->mu8_Type) && light->mpt_TypeData ? light : nullptr;
}

mth::Vector3 EnvNormalised(const mth::Vector3& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return length > 0.0f ? mth::Vector3(v.x / length, v.y / length, v.z / length) : mth::Vector3(0.0f, 0.0f, 0.0f);
}

// A face point (x, y, 1) of the face's view turned into the world.
mth::Vector3 EnvFaceDirection(const float basis[3][4], float x, float y) {
  // The view matrix transforms row vectors, so multiplying its rotation by a column (x, y, 1)
  // applies the transpose, which is the inverse of a rotation. The point (0, 0) gives the third
  // column, the face's forward axis.
  return mth::Vector3(basis[0][0] * x + basis[0][1] * y + basis[0][2], basis[1][0] * x + basis[1][1] * y + basis[1][2],
                      basis[2][0] * x + basis[2][1] * y + basis[2][2]);
}

// Registers 0 to 2 take the face basis, with the texel size written over register 0's w, and
// registers 3 and 4 take edge directions. The array has five rows, so edgeCount may be at most 2;
// edges may be null when it is 0.
void EnvUploadBasis(const Renderer* renderer, const float basis[3][4], float texel, const mth::Vector3* edges, uint32_t edgeCount) {
  float registers[5][4] = {};
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t c = 0; c < 4; ++c) registers[r][c] = basis[r][c];
  registers[0][3] = texel;
  for (uint32_t e = 0; e < edgeCount; ++e) {
    registers[3 + e][0] = edges[e].x;
    registers[3 + e][1] = edges[e].y;
    registers[3 + e][2] = edges[e].z;
  }
  EnvVertexRegisters(renderer, 0, registers, 3 + edgeCount);
}

}  // namespace

// The order must agree with kFilter, kCopy, kBlend2 and kBlend3, which index the techniques that
// LookUp finds by these names.
const char* const EnvironmentShaders::kTechniqueNames[kTechniqueCount] = {"tech_EnvFilter", "tech_EnvCopy",
                                                                          "tech_EnvBlend2", "tech_EnvBlend3"};

EnvironmentShaders::EnvironmentShaders() {
  for (uint8_t& technique : mu8_Techniques) technique = ShaderKey::kNoTechnique;
}

void EnvironmentShaders::LookUp(const ShaderManager* shaders) {
  mu8_Effect = ShaderManager::FindEffectParts(shaders, "lighting/environmentLight.fx", kTechniqueNames, mu8_Techniques,
                                              kTechniqueCount, nullptr, nullptr, 0);
}

// ---- which lights, which captures

bool DeferredShading::NeedsCapture(Light& light) {
  // A light with a static texture is not captured. Otherwise the stored cube is current while its
  // slot's use count equals the generation noted by AssignCaptureEntry; a differing count makes
  // the light's pointer stale. A dirty mark or a missing cube also asks for a new capture.
  const LightEnv& env = light.mpt_TypeData->t_Env;
  if (env.mpt_EnvTexture) return false;
  EnvLightCubeSlot* entry = env.mpt_EnvCapture;
  EnvLightCubePool* pool = mp_Renderer ? mp_Renderer->GetCubePool() : nullptr;
  if (!entry || entry->mu32_UseCount != env.mu32_EnvCaptureGeneration || entry->mu32_Dirty || !entry->mp_Cube)
    return true;
  if (pool) pool->Touch(entry);
  return false;
}

uint32_t DeferredShading::CollectEnvironmentLights(RenderList& lights) {
  // Both counts are cleared before the switch is tested, so a frame nested in a capture, during
  // which the switch is 0, finds no environment lights and starts no capture of its own.
  mu32_EnvLightCount = mu32_EnvCaptureCount = 0;
  if (!mu32_CaptureSwitch) return 0;
  // Lights past kEnvironmentLights are left out for the frame. Captures are a subset of the
  // collected lights, so their count stays within the same limit.
  for (uint32_t i = 0; i < lights.Count() && mu32_EnvLightCount < kEnvironmentLights; ++i) {
    Light* light = EnvironmentLightOf(lights[i]);
    if (!light || light->mu8_Mode == 1) continue;
    light->NoteLighting(this);
    mp_EnvLights[mu32_EnvLightCount++] = light;
    if (NeedsCapture(*light)) mp_EnvCaptures[mu32_EnvCaptureCount++] = light;
  }
  return mu32_EnvCaptureCount;
}

EnvLightCubeSlot* DeferredShading::AssignCaptureEntry(Light& light) {
  LightEnv& env = light.mpt_TypeData->t_Env;
  EnvLightCubeSlot* entry = env.mpt_EnvCapture;
  // A slot the light still holds is drawn over again and keeps its cube. The dirty mark is cleared
  // before the faces are rendered, so a mark set in the meantime is not lost and leads to another
  // capture.
  if (entry && entry->mu32_UseCount == env.mu32_EnvCaptureGeneration && entry->mp_Cube) {
    entry->mu32_Dirty = 0;
    if (EnvLightCubePool* pool = mp_Renderer->GetCubePool()) pool->Touch(entry);
    return entry;
  }
  EnvLightCubePool* pool = mp_Renderer->GetCubePool();
  // Without a pool or a slot from it the light gets a null slot and generation 0; the later steps
  // then use kCaptureSize for the view and skip the copy into the store.
  entry = pool ? pool->Acquire() : nullptr;
  if (entry) entry->mu32_Dirty = 0;
  env.mpt_EnvCapture = entry;
  env.mu32_EnvCaptureGeneration = entry ? entry->mu32_UseCount : 0;
  return entry;
}

// ---- capturing

void DeferredShading::UpdateEnvironmentCaptures(RenderList& lights) {
  // Collecting is needed even when no capture follows, because it also fills mp_EnvLights for
  // RenderEnvironmentLights.
  if (!CollectEnvironmentLights(lights)) return;
  Renderer* renderer = mp_Renderer;
  if (!renderer || !renderer->GetFramePipeline() || !renderer->GetTargetManager()) return;
  if (m_Environment.mu8_Effect == ShaderKey::kNoEffect) m_Environment.LookUp(Shaders());
  PassState state;
  for (uint32_t i = 0; i < mu32_EnvCaptureCount; ++i) {
    // The three steps must stay in this order and none may be left out, since the last one puts
    // back what the first one changed.
    BeginEnvironmentCapture(i, state);
    RenderEnvironmentCaptureFaces(i, state);
    FilterEnvironmentCapture(i, state);
  }
  // Counts the rounds that captured something, not the cubes: three lights captured in one call
  // add 1.
  ++mu32_CapturesDone;
}

void DeferredShading::BeginEnvironmentCapture(uint32_t index, PassState& state) {
  Renderer* renderer = mp_Renderer;
  FramePipeline* pipeline = renderer->GetFramePipeline();
  RenderTargetManager* targets = renderer->GetTargetManager();
  Light& light = *mp_EnvCaptures[index];
  const LightEnv& env = light.mpt_TypeData->t_Env;

  // The far distance, clear colour and scene depth of the outer frame are kept in members, because
  // FilterEnvironmentCapture has to put them back after the faces are drawn.
  mf_SavedFarDistance = renderer->GetSettings().mf_MaxViewDistance;
  mu32_SavedClearColour = renderer->GetSettings().mu32_ClearColour;
  mp_SavedSceneDepth = pipeline->mp_SceneDepth;
  // With the switch at 0 CollectEnvironmentLights returns at once, which stops nested frames from
  // starting captures without end.
  mu32_CaptureSwitch = 0;
  renderer->SetEnvironmentCapture(1);

  for (uint32_t level = 0; level < kCaptureLevels; ++level) {
    const uint32_t size = kCaptureSize >> level;
    targets->Create("RenderTargetID_EnvLight", level, size, size, kCaptureFormat, kCaptureUsage,
                    &mp_CaptureTargets[level], RenderTargetManager::kTypeCube, 6, 1, 0);
  }
  targets->Create("RenderTargetID_EnvLight_DepthBuffer", kCaptureSize, kCaptureSize, kCaptureDepthFormat,
                  RenderTargetManager::kUsageTarget, &mp_CaptureDepth);
  // The slot has to be chosen before the view size is worked out below, since that size comes from
  // the slot's cube.
  AssignCaptureEntry(light);

  // The capture views: the light's render mask and far distance, from its
  // place plus the offset, a quarter turn wide.
  state.Reset();
  renderer->SetMaxViewDistance(env.mf_EnvParam5);
  state.SetColourTarget(0, mp_CaptureTargets[0], 0, 0);
  state.SetDepthTarget(mp_CaptureDepth);
  const uint32_t size = env.mpt_EnvCapture && env.mpt_EnvCapture->mp_Cube ? env.mpt_EnvCapture->mp_Cube->m_width
                                                                          : kCaptureSize;
  mu32_CaptureViewSize = size;
  state.SetViewport(0, 0, size, size, 0.0f, 1.0f);
  const renderer::CameraParams& camera = renderer->GetViewportState().m_Main.m_Camera;
  const float nearPlane = camera.mf_NearPlane, farPlane = camera.mf_FarPlane;
  mth::Matrix44 projection;
  // A quarter turn at aspect 1 makes half the view's width at depth 1 equal to tan(45 degrees) =
  // 1. Six such views meet at their borders, and their face points run from -1 to 1, as
  // EnvFaceDirection is given them.
  mth::Matrix44::PerspectiveFov(projection, kEnvHalfPi, 1.0f, nearPlane, farPlane);
  state.SetProjection(projection, projection);
  pipeline->SetSceneDepth(mp_CaptureDepth);
}

void DeferredShading::RenderEnvironmentCaptureFaces(uint32_t index, PassState& state) {
  // Without its working targets the capture draws nothing (the entry is
  // then filled from empty levels).
  if (!mp_CaptureTargets[0] || !mp_CaptureDepth) return;
  Renderer* renderer = mp_Renderer;
  FramePipeline* pipeline = renderer->GetFramePipeline();
  RenderStateTables* tables = renderer->GetStateTables();
  Light& light = *mp_EnvCaptures[index];
  const LightEnv& env = light.mpt_TypeData->t_Env;
  mth::Matrix44 world;
  light.GetWorldMatrix(world);
  // The offset is added along the world axes and doesn't turn with the light.
  const mth::Vector3 place = world.GetTranslation() +
                             mth::Vector3(env.t_OffsetRendering.x, env.t_OffsetRendering.y, env.t_OffsetRendering.z);

  Zev_VisibilityManager* visibility = renderer->GetVisibilityManager();
  const bool pushed = visibility && visibility->PushFlags(0, kCaptureSelection);
  renderer::Viewport* main = &renderer->GetViewportState().m_Main;
  renderer::Viewport savedViewport;
  if (main) {
    savedViewport = *main;
    const uint32_t size = mu32_CaptureViewSize;
    main->mu32_TargetWidth = main->mu32_TargetHeight = main->mu32_Width = main->mu32_Height = size;
    main->mu32_Left = main->mu32_Top = 0;
    main->m_Camera.m_Camera.mf_FieldOfView = kEnvHalfPi;
  }
  const bool mirrored = (renderer->GetState() & Renderer::kStateMirrored) != 0;
  // The mirrored state is flipped, not just set: a frame that is already mirrored renders its
  // faces unmirrored.
  renderer->SetMirrored(mirrored ? 0 : 1);
  if (mp_Shadows) mp_Shadows->DetachAll();
  // Nested frames share this lighting object. RenderDeferred overwrites mp_View and mp_ViewLights,
  // and CollectEnvironmentLights zeroes both counts, so all four are kept here. With the counts
  // lost, the loop in UpdateEnvironmentCaptures would end after its first light and
  // RenderEnvironmentLights would draw nothing.
  ViewContext* view = mp_View;
  RenderList* viewLights = mp_ViewLights;
  const uint32_t lightCount = mu32_EnvLightCount, captureCount = mu32_EnvCaptureCount;

  for (uint32_t face = 0; face < 6; ++face) {
    if (tables) tables->SetBlendStateByIndex(0);
    state.SetColourTarget(0, mp_CaptureTargets[0], 0, face);
    mth::Matrix44 faceView;
    faceView.SetIdentity();
    mth::Matrix44::CubeFaceView(faceView, static_cast<int>(face), place);
    state.SetView(faceView);
    if (main) {
      main->m_Camera.m_Camera.m_View = faceView;
      main->m_Camera.m_Camera.m_Matrix.SetInverseRigid(faceView);
    }
    // A face whose state can't be pushed is skipped with nothing to pop. After a push that worked,
    // PopState must follow the drawing before the next face begins.
    if (!renderer->PushStateFrom(state)) continue;
    renderer->RestoreState();
    pipeline->RenderViewBody(pipeline->GetCaptureContext());
    renderer->InvalidateState();
    renderer->PopState();
  }

  if (mp_Shadows) mp_Shadows->DetachAll();
  renderer->SetMirrored(mirrored ? 1 : 0);
  mp_View = view;
  mp_ViewLights = viewLights;
  if (main) *main = savedViewport;
  mu32_EnvLightCount = lightCount;
  mu32_EnvCaptureCount = captureCount;
  if (pushed) visibility->PopFlags();
}

void DeferredShading::FilterEnvironmentCapture(uint32_t index, PassState&) {
  Renderer* renderer = mp_Renderer;
  FramePipeline* pipeline = renderer->GetFramePipeline();
  RenderStateTables* tables = renderer->GetStateTables();
  RenderTargetManager* targets = renderer->GetTargetManager();
  Light& light = *mp_EnvCaptures[index];
  const LightEnv& env = light.mpt_TypeData->t_Env;

  // The outer frame's settings come back before any filtering and without a test of the targets,
  // so this happens even for a capture that drew no face.
  renderer->SetMaxViewDistance(mf_SavedFarDistance);
  zev::RendererSettings rendererSettings = renderer->GetSettings();
  rendererSettings.mu32_ClearColour = mu32_SavedClearColour;
  renderer->SetSettings(rendererSettings);
  pipeline->SetSceneDepth(mp_SavedSceneDepth);
  mu32_CaptureSwitch = 1;
  renderer->SetEnvironmentCapture(0);

  // The views are built at the origin, because the full-screen passes need the directions of a
  // face, not the light's place.
  float bases[6][3][4] = {};
  for (uint32_t face = 0; face < 6; ++face) {
    mth::Matrix44 view;
    view.SetIdentity();
    mth::Matrix44::CubeFaceView(view, static_cast<int>(face), mth::Vector3(0.0f, 0.0f, 0.0f));
    for (uint32_t r = 0; r < 3; ++r)
      for (uint32_t c = 0; c < 4; ++c) bases[face][r][c] = view.m[r][c];
  }

  // The blur chain: each level from the one above, wider each time.
  if (tables) tables->ResetRasterState(0, 0, 0);
  GraphicsDevice* device = renderer->GetDevice();
  for (uint32_t level = 1; level < kCaptureLevels; ++level) {
    Texture* source = mp_CaptureTargets[level - 1];
    // The blur radius doubles from level to level: with mf_EnvParam1 at 1 it is 2 * 0.02 = 0.04
    // for level 1 and 16 * 0.02 = 0.32 for level 4.
    const float radius = static_cast<float>(1u << level) * env.mf_EnvParam1 * 0.02f;
    for (uint32_t face = 0; face < 6 && source && mp_CaptureTargets[level]; ++face) {
      PassState* state = renderer->PushState();
      if (!state) break;
      state->SetColourTarget(0, mp_CaptureTargets[level], 0, face);
      renderer->RestoreState();
      if (tables) tables->BindTextureWithSampler(0, source, 0);
      // The texel size is that of the source, one level up, not of the target being drawn.
      EnvUploadBasis(mp_Renderer, bases[face], 1.0f / static_cast<float>(kCaptureSize >> (level - 1)), nullptr, 0);
      EnvPixelRegister(mp_Renderer, 0, radius, 0.0f, 0.0f, 0.0f);
      EnvPixelRegister(mp_Renderer, 1, 1.0f, 1.0f, 1.0f, 1.0f);
      SetTechnique(device, Shaders(), m_Environment.mu8_Effect,
                   m_Environment.mu8_Techniques[EnvironmentShaders::kFilter], 0, 0);
      renderer->DrawFullScreenQuad();
      renderer->InvalidateState();
      renderer->PopState();
    }
  }
  if (EnvLightCubeSlot* entry = env.mpt_EnvCapture; entry && entry->mp_Cube) DrawCaptureLevels(light, *entry, bases);

  for (Texture*& target : mp_CaptureTargets) targets->Release(&target);
  targets->Release(&mp_CaptureDepth);
}

// Multiplies the light's colour and intensity into the stored cube. The environment draws upload
// neither, so for a captured light a change of colour shows after its next capture.
void DeferredShading::DrawCaptureLevels(const Light& light, EnvLightCubeSlot& entry, const float bases[6][3][4]) {
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = renderer->GetStateTables();
  GraphicsDevice* device = renderer->GetDevice();
  const LightEnv& env = light.mpt_TypeData->t_Env;
  mth::Vector4 colour;
  Color32::ToVector4(colour, light.mt_Color);
  float intensity = light.mf_Intensity;
  // The same test turns on USE_RGB10A2 in RenderLights. In that mode an intensity of 0.5 goes into
  // the cube as 2.
  if (renderer->GetHdrActive() && renderer->GetSettings().mu32_LightingMode == 0) intensity *= 4.0f;
  for (uint32_t level = 0; level < kCaptureLevels; ++level) {
    const uint32_t size = entry.mp_Cube->m_width >> level;
    // Stops once the stored cube has no smaller level: with a width of 8 the sizes are 8, 4, 2 and
    // 1, and 8 >> 4 is 0.
    if (!size || !mp_CaptureTargets[level]) break;
    const float texel = 1.0f / static_cast<float>(size);
    for (uint32_t face = 0; face < 6; ++face) {
      PassState* state = renderer->PushState();
      if (!state) return;
      // Here level picks a level inside the one stored cube, whereas the blur chain writes level 0
      // of a separate cube each time.
      state->SetColourTarget(0, entry.mp_Cube, level, face);
      renderer->RestoreState();
      const uint32_t black[4] = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
      if (device && device->GetD3DDevice()) device->Clear(1, black, 1.0f, 0);
      if (tables) {
        tables->SetBlendStateByIndex(kEnvBlendColourOnly);
        tables->BindTextureWithSampler(0, mp_CaptureTargets[level], 0);
      }
      EnvUploadBasis(mp_Renderer, bases[face], texel, nullptr, 0);
      EnvPixelRegister(mp_Renderer, 0, colour.x * intensity, colour.y * intensity, colour.z * intensity, 1.0f);
      // The first two numbers, taken as scale and offset, leave the value mf_EnvParam3 unchanged:
      // with mf_EnvParam2 = 0.5 and mf_EnvParam3 = 0.4 they are 1.5 and -0.2, and 0.4 * 1.5 - 0.2
      // = 0.4. Parameters of 0 give 1, 0, 1, 0.
      EnvPixelRegister(mp_Renderer, 1, env.mf_EnvParam2 + 1.0f, -(env.mf_EnvParam3 * env.mf_EnvParam2), env.mf_EnvParam4 + 1.0f, 0.0f);
      SetTechnique(device, Shaders(), m_Environment.mu8_Effect,
                   m_Environment.mu8_Techniques[EnvironmentShaders::kCopy], 0, 0);
      renderer->DrawFullScreenQuad();
      // Has to run before PopState, since it draws to the same face and reads the same source
      // level as the copy.
      DrawCaptureSeams(face, texel, bases);
      renderer->InvalidateState();
      renderer->PopState();
    }
  }
  if (tables) tables->SetBlendStateByIndex(0);
}

// Draws the outermost texels of a face again: four strips with one edge direction each, then four
// corners with two, which cover the ends of the strips. v is one texel as a fraction of the face,
// so the strips are one texel wide.
void DeferredShading::DrawCaptureSeams(uint32_t face, float v, const float bases[6][3][4]) {
  Renderer* renderer = mp_Renderer;
  GraphicsDevice* device = renderer->GetDevice();
  const float(&basis)[3][4] = bases[face];
  const mth::Vector3 forward = EnvFaceDirection(basis, 0.0f, 0.0f);
  // Towards the top, bottom, left and right edges of the face.
  const mth::Vector3 edges[4] = {EnvNormalised(EnvFaceDirection(basis, 0.0f, 1.0f) - forward),
                                 EnvNormalised(EnvFaceDirection(basis, 0.0f, -1.0f) - forward),
                                 EnvNormalised(EnvFaceDirection(basis, -1.0f, 0.0f) - forward),
                                 EnvNormalised(EnvFaceDirection(basis, 1.0f, 0.0f) - forward)};
  // In the order of edges. Rectangles measure y downwards while face points measure it upwards, so
  // the top edge (0, 1) goes with y from 0 to v. For a face of 4 texels v is 0.25 and the bottom
  // strip starts at 0.75.
  const float strips[4][4] = {{0, 0, 1, v}, {0, 1 - v, 1, 1}, {0, 0, v, 1}, {1 - v, 0, 1, 1}};
  SetTechnique(device, Shaders(), m_Environment.mu8_Effect,
               m_Environment.mu8_Techniques[EnvironmentShaders::kBlend2], 0, 0);
  for (uint32_t s = 0; s < 4; ++s) {
    EnvUploadBasis(mp_Renderer, basis, v, &edges[s], 1);
    renderer->DrawScreenRect(strips[s]);
  }
  const float corners[4][4] = {{0, 0, v, v}, {1 - v, 0, 1, v}, {0, 1 - v, v, 1}, {1 - v, 1 - v, 1, 1}};
  // Places in edges, one pair for each rectangle of corners: {0, 2} is top and left, {1, 3} bottom
  // and right. Reordering either array means changing this one too.
  const uint32_t cornerEdges[4][2] = {{0, 2}, {0, 3}, {1, 2}, {1, 3}};
  SetTechnique(device, Shaders(), m_Environment.mu8_Effect,
               m_Environment.mu8_Techniques[EnvironmentShaders::kBlend3], 0, 0);
  for (uint32_t c = 0; c < 4; ++c) {
    const mth::Vector3 pair[2] = {edges[cornerEdges[c][0]], edges[cornerEdges[c][1]]};
    EnvUploadBasis(mp_Renderer, basis, v, pair, 2);
    renderer->DrawScreenRect(corners[c]);
  }
}

// ---- drawing

void DeferredShading::DrawEnvironmentQuad(Texture* texture, uint32_t technique, uint32_t blend, const float rect[4],
                                          bool draw) {
  // Expects the light's pixels to be marked in the stencil and its constants to be uploaded. The
  // renderer and its tables are used untested, as RenderLights returns early without them.
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = renderer->GetStateTables();
  tables->SetBlendStateByIndex(blend);
  if (technique == LightPassShaders::kBoxEnv)
    tables->BindTextureWithSampler(kEnvironmentStage, texture, kBoxEnvironmentSampler);
  else
    tables->BindTexture(kEnvironmentStage, texture);
  tables->SetDepthStencilStateByIndex(0, kEnvStencilInside);
  UseLightTechnique(technique, 0, mu64_LightDefines);
  if (draw) renderer->DrawScreenRect(rect);
  tables->SetDepthStencilStateByIndex(0, 0);
}

void DeferredShading::RenderEnvironmentLights() {
  // Each light's defines start from the frame's set, not from those of the light before, and the
  // frame's set is put back at the end.
  const uint64_t frame = mu64_LightDefines;
  for (uint32_t i = 0; i < mu32_EnvLightCount; ++i) {
    Light& light = *mp_EnvLights[i];
    mu64_LightDefines = frame | LightFlagDefines(light);
    switch (light.mu8_Type) {
      case LightType_BoxEnv:
        RenderBoxEnvLight(light);
        break;
      case LightType_SphereEnv:
        RenderSphereEnvLight(light);
        break;
      default:
        RenderInfiniteEnvLight(light);
        break;
    }
  }
  mu64_LightDefines = frame;
}

void DeferredShading::RenderBoxEnvLight(Light& light) {
  Texture* texture = light.GetEnvTexture();
  if (!texture) return;
  Renderer* renderer = mp_Renderer;
  const TransformBlock& t = renderer->GetTransformsConst();
  const LightBoxEnv& box = light.mpt_TypeData->t_BoxEnv;
  mth::Matrix44 volume;
  light.GetBoxEnvVolumeMatrix(volume);
  ScreenRect r = kWholeScreen;
  ComputeBoxScreenRect(mth::Vector3(box.t_Far.x, box.t_Far.y, box.t_Far.z), t.m_Camera.GetTranslation(),
                       t.m_ViewProjection, t.m_Projection, r, volume);
  const float rect[4] = {r.x0, r.y0, r.x1, r.y1};
  DrawLocalVolume(light, FramePipeline::kVolumeBox, volume, rect);

  float columns[5][4];
  BoxConstants(box.t_Near, box.t_Far, t.m_Camera, volume, columns);
  for (uint32_t i = 0; i < 3; ++i) EnvPixelRegister(mp_Renderer, i, columns[i][0], columns[i][1], columns[i][2], columns[i][3]);
  EnvPixelRegister(mp_Renderer, 3, 0.0f, 0.0f, 0.0f, 1.0f);
  EnvPixelRegister(mp_Renderer, 4, columns[4][0], columns[4][1], columns[4][2], box.t_Env.mf_EnvParam0);
  const mth::Vector3 eye = t.m_Camera.GetTranslation();
  EnvPixelRegister(mp_Renderer, 5, eye.x, eye.y, eye.z, mf_EnvironmentFactor);
  EnvCameraColumns(mp_Renderer, 6);
  DrawEnvironmentQuad(texture, LightPassShaders::kBoxEnv, kEnvBlendAdd, rect, true);
}

void DeferredShading::RenderSphereEnvLight(Light& light) {
  Texture* texture = light.GetEnvTexture();
  if (!texture) return;
  Renderer* renderer = mp_Renderer;
  const TransformBlock& t = renderer->GetTransformsConst();
  const LightSphereEnv& sphere = light.mpt_TypeData->t_SphereEnv;
  mth::Matrix44 volume, world;
  light.GetSphereEnvVolumeMatrix(volume);
  light.GetWorldMatrix(world);
  const float farRadius = sphere.t_Far.f32_Radius;
  ScreenRect r = kWholeScreen;
  ComputeSphereScreenRect(world.GetTranslation(), farRadius, t.m_Camera.GetTranslation(), t.m_ViewProjection,
                          t.m_Projection, r);
  const float rect[4] = {r.x0, r.y0, r.x1, r.y1};
  DrawLocalVolume(light, FramePipeline::kVolumeSphere, volume, rect);

  const mth::Vector3 p = t.m_View.TransformPoint(world.GetTranslation());
  // The near radius is held below the far one, so that span doesn't become 0 when the two are
  // equal.
  const float nearRadius = std::min(sphere.t_Near.f32_Radius, farRadius - 0.001f);
  const float far2 = farRadius * farRadius, span = far2 - nearRadius * nearRadius;
  EnvPixelRegister(mp_Renderer, 0, p.x, p.y, p.z, 1.0f);
  // Scale and offset of a falloff over the squared distance, (far2 - d * d) / span, which needs no
  // square root. With near 3 and far 5, span is 16 and the pair is -0.0625 and 1.5625, giving 1 at
  // distance 3 and 0 at distance 5.
  EnvPixelRegister(mp_Renderer, 1, -1.0f / span, far2 / span, sphere.t_Env.mf_EnvParam0, mf_EnvironmentFactor);
  EnvCameraColumns(mp_Renderer, 2);
  DrawEnvironmentQuad(texture, LightPassShaders::kSphereEnv, kEnvBlendAdd, rect, true);
}

void DeferredShading::RenderInfiniteEnvLight(Light& light) {
  Texture* texture = light.GetEnvTexture();
  if (!texture) return;
  Renderer* renderer = mp_Renderer;
  const float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  renderer->ClearLightStencilRect(rect, true);
  renderer->MarkStencilRect(rect, false, true, (light.mu32_Flags & LightFlag_ExcludeLightmapped) != 0);
  EnvPixelRegister(mp_Renderer, 0, 0.0f, 0.0f, light.mpt_TypeData->t_Env.mf_EnvParam0, mf_EnvironmentFactor);
  EnvCameraColumns(mp_Renderer, 1);
  // A light barred from both diffuse and specular has nothing to add, so its quad is left out.
  const uint32_t neither = LightFlag_NoDiffuse | LightFlag_NoSpecular;
  DrawEnvironmentQuad(texture, LightPassShaders::kInfiniteEnv, kEnvBlendAddColourOnly, rect,
                      (light.mu32_Flags & neither) != neither);
}

}  // namespace zev
