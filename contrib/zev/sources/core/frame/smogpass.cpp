// The smog pass: the view's smog list drawn into a private buffer, then
// composited over the scene with one full-screen quad.
#include <cmath>

#include "core/frame/framepipeline.h"
#include "core/frame/renderer.h"
#include "core/frame/renderpasses.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/shaderkeys.h"
#include "lighting/viewsettings.h"
#include "device/renderstates.h"
#include "device/shadermanager.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"

namespace zev {


namespace {

// Null without a renderer or without current settings. Callers test for it and fall back to zero
// distance, default fog or debug off.
const RenderSettings* SmogSettings(const Renderer* renderer) {
  return renderer ? renderer->GetCurrentRenderSettings() : nullptr;
}

bool SmogDebugOn(const Renderer* renderer) {
  const RenderSettings* settings = SmogSettings(renderer);
  return settings && viewsettings::IsSmogDebug(*settings);
}

// Width and height of colour target 0 of the current pass state.
void SmogTargetSize(Renderer* renderer, uint32_t* width, uint32_t* height) {
  *width = *height = 0;
  // Without a pass state or a first colour target both sizes stay 0, which is why UploadConstants
  // tests a size before dividing by it.
  const PassState* state = renderer ? renderer->GetPassStates().Current() : nullptr;
  const Texture* target = state ? state->mp_Color[0] : nullptr;
  if (!target) return;
  *width = target->m_width;
  *height = target->m_height;
}

}  // namespace

SmogPass::SmogPass(Renderer& renderer) : RenderPass(0xFFFFFFFFu, &renderer) {
  SetPassBit(0x2000);
  if (CreateContext()) mp_Context->mu8_TransformMode = 3;
  mu8_Techniques[0] = ShaderKey::kNoTechnique;
  if (GraphicsDevice* device = renderer.GetDevice()) {
    BlendStateDesc desc;
    desc.SetColorWriteMask(15);
    desc.SetBlendEnable(1);
    desc.SetColorBlend(3, 1, 1, 0);
    desc.SetAlphaBlend(0, 1, 1);
    mp_Blend = device->BlendStateFor(desc);
  }
}

SmogPass::~SmogPass() { Release(); }

// Looks the ids up only while mu8_Effect is kNoEffect, so repeated calls cost little. The result
// is 1 even when there is no shader manager yet, and a later call then tries again.
uint32_t SmogPass::LoadShaders() {
  if (mu8_Effect == ShaderKey::kNoEffect) {
    if (const ShaderManager* shaders = PassShaders(mp_Renderer)) {
      mu8_Effect = shaders->FindEffect("flumbits/smog.fx");
      mu8_Techniques[0] = shaders->FindTechnique(mu8_Effect, "tech_2D");
      mu64_DebugDefine = shaders->FindDefine(mu8_Effect, "SMOG_DEBUG");
      mu64_TextureDefine = shaders->FindDefine(mu8_Effect, "USE_SMOG_TEX");
    }
  }
  return 1;
}

// The ids must be cleared first: LoadShaders leaves them alone while mu8_Effect still holds an
// effect.
void SmogPass::FindShaders() {
  mu8_Effect = ShaderKey::kNoEffect;
  mu8_Techniques[0] = ShaderKey::kNoTechnique;
  mu64_DebugDefine = mu64_TextureDefine = 0;
  LoadShaders();
}

void SmogPass::Release() {
  if (mp_Blend) {
    ReleaseState(mp_Blend);
    mp_Blend = nullptr;
  }
  ReleaseBuffer();
}

// With smog debug on the buffer is kept, and Render goes on using it. Otherwise the cleared
// pointer makes the next Render create a buffer at the target size of that moment.
void SmogPass::ReleaseBuffer() {
  if (SmogDebugOn(mp_Renderer) || !mp_Buffer) return;
  Renderer* renderer = mp_Renderer;
  if (renderer && renderer->GetTargetManager()) renderer->GetTargetManager()->Release(&mp_Buffer);
  mp_Buffer = nullptr;
}

void SmogPass::Render(RenderList& list) {
  Renderer* renderer = mp_Renderer;
  FramePipeline* pipeline = renderer ? renderer->GetFramePipeline() : nullptr;
  if (!renderer || !pipeline) return;
  // The size comes from the pass state that is current now, the scene's. This has to happen before
  // PushState, after which Current() would no longer describe that target.
  if (!mp_Buffer && renderer->GetTargetManager()) {
    uint32_t width, height;
    SmogTargetSize(mp_Renderer, &width, &height);
    renderer->GetTargetManager()->Create("smogBuffer", width, height, 3, 0x10000, &mp_Buffer);
  }
  PrepareListed(list, renderer->GetFrameCounter(), &renderer->GetContext());
  PassState* state = renderer->PushState();
  if (!state) return;
  // Colour goes to the private buffer while depth stays the scene's own, so both must have
  // matching sizes. From here to PopState there must be no early return, or the pushed state would
  // stay on the stack.
  state->SetColourTarget(0, mp_Buffer, 0, 0);
  state->SetDepthTarget(pipeline->mp_SceneDepth);
  renderer->ApplyState(1, 1);
  if (RenderStateTables* tables = PassTables(mp_Renderer)) tables->SetDepthStencilStateByIndex(0, 0);
  const RenderSettings* settings = SmogSettings(mp_Renderer);
  const float f = settings ? viewsettings::SmogDistance(*settings) : 0.0f;
  if (GraphicsDevice* device = renderer->GetDevice()) {
    // The green channel starts at the negated smog distance: a distance of 500 clears the buffer
    // to (0, -500, 0, 0).
    const float colour[4] = {0.0f, -f, 0.0f, 0.0f};
    device->ClearWithColor(colour);
  }
  // Asks for the stencil alone, since the bound depth target holds the scene's depths.
  renderer->Clear(Renderer::kClearStencil, 0);
  // Begin chooses its depth-stencil set-up from this value, so it is set before the list is drawn.
  mu32_SubPass = 0;
  RenderPass::Render(list);
  renderer->InvalidateState();
  renderer->PopState();
  renderer->ApplyState(1, 0);
}

void SmogPass::Begin() {
  RenderPass::Begin();
  FillViewConstants();
  Renderer* renderer = mp_Renderer;
  if (renderer && IsRgb10A2Scene(mp_Renderer)) renderer->AddForcedDefines(1, DefineOf(mp_Renderer, kDefineRgb10A2));
  if (SmogDebugOn(mp_Renderer)) SetContextDepthStencil(1, 4, 0);
  else if (mu32_SubPass == 1) SetContextDepthStencil(1, 0, 11);
  else SetContextDepthStencil(1, 0, 0);
  SetContextDepthStencil(0, 0, 0);
  if (FramePipeline* pipeline = renderer ? renderer->GetFramePipeline() : nullptr) pipeline->BindSceneDepth(15);
  UploadConstants();
}

void SmogPass::End() {
  // Removed without asking for the scene format again, so the define goes even if the format has
  // changed since Begin.
  if (Renderer* renderer = mp_Renderer) renderer->RemoveForcedDefines(1, DefineOf(mp_Renderer, kDefineRgb10A2));
  RenderPass::End();
}

void SmogPass::UploadConstants() {
  Renderer* renderer = mp_Renderer;
  if (!renderer) return;
  uint32_t width, height;
  SmogTargetSize(mp_Renderer, &width, &height);
  const mth::Vector4 offsets = renderer->GetTexelOffsets(false);
  UploadVertexVector(mp_Renderer, 39, offsets.x, offsets.y, offsets.z, offsets.w);
  const FramePipeline* pipeline = renderer->GetFramePipeline();
  const float* ray = pipeline ? pipeline->mf_ScreenRay : nullptr;
  if (ray) UploadVertexVector(mp_Renderer, 40, ray[0], ray[1], ray[2], ray[3]);
  const float frameTime = renderer->GetFrameClock().step;
  // The clock advances on every upload, not once per frame, and register 41 receives it one step
  // further ahead. With a step of 0.016 and a clock of 1.0, the clock becomes 1.016 and the shader
  // gets 1.032.
  mf_Clock += frameTime;
  // A quarter of the target, in whole pixels.
  const float quarterWidth = static_cast<float>(width / 4), quarterHeight = static_cast<float>(height / 4);
  // Sends the size of one quarter-resolution pixel: a width of 1280 gives 1 / 320 = 0.003125. A
  // target under 4 pixels wide has a whole quarter of 0, and the test sends 0 instead of dividing
  // by it.
  UploadVertexVector(mp_Renderer, 41, quarterWidth ? 1.0f / quarterWidth : 0.0f, quarterHeight ? 1.0f / quarterHeight : 0.0f, -1.0f,
                     mf_Clock + frameTime);
  const RenderSettings* settings = SmogSettings(mp_Renderer);
  const FogSettings fog = settings ? settings->m_fog : FogSettings{};
  // The base-2 logarithm of what one unit of distance lets through, so a shader can get the share
  // left after d units as exp2(g * d). A density of 100 gives log2(0.99), about -0.0145, and 0
  // gives 0. The density must stay below 10000, where the logarithm's argument reaches 0.
  const float g = std::log2(1.0f - fog.m_density * 0.0001f);
  UploadVertexVector(mp_Renderer, 101, g, 1.0f - fog.m_offset, 0.0f, 0.0f);
  constexpr float kByte = 1.0f / 255.0f;
  UploadPixelVector(mp_Renderer, 210, fog.m_range * 0.1f, fog.m_intensity, 0.0f, 0.0f);
  UploadPixelVector(mp_Renderer, 211, fog.m_color2.Byte(0) * kByte, fog.m_color2.Byte(1) * kByte, fog.m_color2.Byte(2) * kByte, g);
  UploadPixelVector(mp_Renderer, 212, width ? 1.0f / width : 0.0f, height ? 1.0f / height : 0.0f, 1.0f - fog.m_offset, g);
}

// Draws mp_Buffer over the current target, so Render must have filled it before. The two define
// sets handed to SetTechnique differ in one point: only the second can carry the RGB10A2 define.
void SmogPass::Composite() {
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = PassTables(mp_Renderer);
  if (!renderer || !tables) return;
  uint64_t first = SmogDebugOn(mp_Renderer) ? mu64_DebugDefine : 0;
  uint64_t second = first;
  const RenderSettings* settings = SmogSettings(mp_Renderer);
  if (settings && settings->m_fog.m_smogTexture) {
    if (FramePipeline* pipeline = renderer->GetFramePipeline()) pipeline->UploadScreenRayConstant();
    first |= mu64_TextureDefine;
    second |= mu64_TextureDefine;
    tables->BindTextureWithSampler(0, settings->m_fog.m_smogTexture, 5);
    const mth::Matrix44& camera = renderer->GetTransformsConst().m_Camera;
    // Register 10 + r takes column r of the camera matrix, so register 10 holds m[0][0], m[1][0],
    // m[2][0] and m[3][0]. Row 3 thereby lands in the w components, and a shader can transform a
    // row vector with one dot product per register.
    for (uint32_t r = 0; r < 4; ++r)
      UploadPixelVector(mp_Renderer, 10 + r, camera.m[0][r], camera.m[1][r], camera.m[2][r], camera.m[3][r]);
    UploadPixelVector(mp_Renderer, 14, settings->m_fog.m_smogTexScale[0], settings->m_fog.m_smogTexScale[1], 0.0f, 0.0f);
  }
  if (IsRgb10A2Scene(mp_Renderer)) second |= DefineOf(mp_Renderer, kDefineRgb10A2);
  tables->BindTextureWithSampler(12, mp_Buffer, 4);
  tables->SetBlendStateByIndex(42);
  GraphicsDevice* device = renderer->GetDevice();
  const uint8_t cull = device ? device->GetCullMode() : 0;
  tables->SetCullMode(0, 0);
  tables->SetDepthStencilStateByIndex(0, 0);
  SetTechnique(device, PassShaders(mp_Renderer), mu8_Effect, mu8_Techniques[0], first, second);
  renderer->DrawFullScreenQuad();
  tables->SetDepthStencilStateByIndex(0, 0);
  if (device && cull != device->GetCullMode()) tables->SetCullMode(1, 0);
  tables->SetBlendStateByIndex(0);
}

}  // namespace zev
