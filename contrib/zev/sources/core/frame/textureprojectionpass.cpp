/*
 * Blends texture projectors into two colour targets, one screen rectangle per projector. Init
 * builds the blend states and LoadShaders looks up the effect and its defines, both before any
 * drawing. BeginProjection then pushes a pass state with the rearranged targets, DrawProjectors
 * walks the list, and EndProjection pops that state, so the calls belong together in this order.
 * For each projector the walk finds its light, refreshes its probe and fade, and hands it to
 * DrawOne, where a single rectangle limits the scissor, the stencil mark and the draw alike.
 */
#include "core/frame/textureprojectionpass.h"

#include <algorithm>
#include <cmath>

#include "core/frame/framepipeline.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/base/shaderkeys.h"
#include "device/renderstates.h"
#include "device/shadermanager.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"
#include "lighting/forwardlighting.h"

namespace zev {

using mth::Matrix44;
using mth::Vector3;

namespace {

constexpr uint8_t kProjectionSpotType = 4;
// Alpha blending over the RGB of colour targets 0-2 (A) or 0 only (B).
constexpr uint16_t kProjectionThreeTargets = 0x777;
// Each target takes four bits of the mask, and 0x7 leaves out the fourth, so alpha is not written.
constexpr uint16_t kProjectionFirstTarget = 0x7;

BlendState* ProjectionBlend(GraphicsDevice* device, uint16_t mask) {
  if (!device) return nullptr;
  BlendStateDesc desc;
  desc.SetBlendEnable(1);
  desc.SetColorBlend(0, 4, 5, 0);
  desc.mu32_Word0 |= BlendStateDesc::kSeparateAlpha;
  desc.SetColorWriteMask(mask);
  return device->BlendStateFor(desc);
}

// Clearing the caller's pointer makes a second release do nothing. Init, Release and the
// destructor can therefore follow one another in any order.
void ReleaseProjectionBlend(BlendState*& state) {
  if (state) ReleaseState(state);
  state = nullptr;
}

// The scissor rectangle of a screen rectangle on colour target 0 of the
// current pass state, rounded outward.
void ProjectionScissor(Renderer& renderer, const float rect[4]) {
  GraphicsDevice* device = renderer.GetDevice();
  if (!device || !device->GetD3DDevice()) return;
  uint32_t width = 0, height = 0;
  // The size comes from the bound target when there is one, since it may differ from the screen
  // size.
  const PassState* state = renderer.GetPassStates().Current();
  if (state && state->mp_Color[0]) {
    width = state->mp_Color[0]->m_width;
    height = state->mp_Color[0]->m_height;
  } else {
    renderer.GetScreenSize(&width, &height);
  }
  // On a width of 1005, the edges 0.1 and 0.3 fall at 100.5 and 301.5 and become 100 and 302. The
  // fractions must not be negative, because converting a negative float to an unsigned type is
  // undefined.
  const auto x0 = static_cast<uint16_t>(std::floor(rect[0] * static_cast<float>(width)));
  const auto y0 = static_cast<uint16_t>(std::floor(rect[1] * static_cast<float>(height)));
  const auto x1 = static_cast<uint16_t>(std::ceil(rect[2] * static_cast<float>(width)));
  const auto y1 = static_cast<uint16_t>(std::ceil(rect[3] * static_cast<float>(height)));
  // The device takes x, y, width and height. The minimum turns a reversed rectangle into an empty
  // one: 300 to 200 gives a width of 0 instead of a wrapped value.
  const uint16_t scissor[4] = {x0, y0, static_cast<uint16_t>(x1 - std::min(x0, x1)),
                               static_cast<uint16_t>(y1 - std::min(y0, y1))};
  device->SetScissor(1, scissor);
}

}  // namespace

TextureProjectionPass::TextureProjectionPass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {
  SetPassBit(0x1000);
  if (CreateContext()) mp_Context->mu8_TransformMode = 7;
  mu8_Techniques[0] = ShaderKey::kNoTechnique;
}

TextureProjectionPass::~TextureProjectionPass() { Release(); }

// Releasing the old states first lets Init run again without leaking them. It returns 1 even
// without a device; the blend state is then null, which DrawOne checks for.
uint32_t TextureProjectionPass::Init() {
  mu32_Initialised = 1;
  ReleaseProjectionBlend(mp_BlendA);
  ReleaseProjectionBlend(mp_BlendB);
  GraphicsDevice* device = mp_Renderer ? mp_Renderer->GetDevice() : nullptr;
  mp_BlendA = ProjectionBlend(device, kProjectionThreeTargets);
  mp_BlendB = ProjectionBlend(device, kProjectionFirstTarget);
  return 1;
}

// Returns 1 just for the call that does the lookup. A 0 means either that no shader manager is
// there yet or that the effect was already found.
uint32_t TextureProjectionPass::LoadShaders() {
  if (mu8_Effect != ShaderKey::kNoEffect) return 0;
  const ShaderManager* shaders = PassShaders(mp_Renderer);
  if (!shaders) return 0;
  mu8_Effect = shaders->FindEffect("core/textureProjection.fx");
  mu8_Techniques[0] = shaders->FindTechnique(mu8_Effect, "tech_TextureProjection_Deferred");
  m_Defines.mu64_Projector = shaders->FindDefine(mu8_Effect, "TEXTURE_PROJECTOR");
  m_Defines.mu64_ColorMatrix = shaders->FindDefine(mu8_Effect, "USE_COLOR_MATRIX");
  m_Defines.mu64_Sh = mp_Renderer->GlobalDefine(kDefineSh);
  // The spot define is kept apart from the projector's defines because DrawOne adds it per draw,
  // when a light is attached.
  mu64_SpotDefine = shaders->FindDefine(mu8_Effect, "USE_SPOT_LIGHT");
  return 1;
}

void TextureProjectionPass::Release() {
  ReleaseProjectionBlend(mp_BlendA);
  ReleaseProjectionBlend(mp_BlendB);
}

void TextureProjectionPass::Begin() {
  RenderPass::Begin();
  if (RenderStateTables* tables = PassTables(mp_Renderer)) tables->SetCullMode(1, 0);
  if (const ForwardLighting* lighting = mp_Renderer->GetForwardLighting()) lighting->SetSunConstants(false);
  SetContextDepthStencil(0, 0, 5);
  SetContextDepthStencil(1, 0, 5);
  static constexpr uint32_t kFirstExcluded[] = {kDefineSunShadow};
  static constexpr uint32_t kSecondExcluded[] = {kDefineSunShadow, kDefineVsm, kDefineSunShadow2Viewports,
                                                 kDefineSunShadow3Viewports, kDefineCascadedViewportFade};
  // The filters are complements, so every define passes except those listed. The counts 1 and 5
  // must follow the arrays when an entry is added or removed.
  SetFilters(~DefinesOf(mp_Renderer, kFirstExcluded, 1), ~DefinesOf(mp_Renderer, kSecondExcluded, 5));
  FillViewConstants();
}

void TextureProjectionPass::BeginProjection() {
  Renderer* renderer = mp_Renderer;
  if (!renderer) return;
  SetPassBit(0x1000);
  const PassState* current = renderer->GetPassStates().Current();
  if (!current) return;
  // The state is copied by value, so neither the push nor the target changes below can alter what
  // is read from it.
  const PassState below = *current;
  PassState* state = renderer->PushStateCopy();
  if (!state) return;
  // Albedo first, then the light parameters, over the scene's depth.
  state->SetColourTarget(0, below.mp_Color[2], below.m_Targets.m_Color[2].mu16_Level,
                         below.m_Targets.m_Color[2].mu8_Face);
  state->SetColourTarget(1, below.mp_Color[1], below.m_Targets.m_Color[1].mu16_Level,
                         below.m_Targets.m_Color[1].mu8_Face);
  // The pushed copy inherits targets 2 and 3. The texture of target 2 is now bound as target 0, so
  // leaving it here would bind it twice.
  for (uint32_t i = 2; i < 4; ++i) state->SetColourTarget(i, nullptr, 0, 0);
  state->SetDepthTarget(below.mp_Depth);
  renderer->ApplyState(1, 1);
  if (FramePipeline* pipeline = renderer->GetFramePipeline()) pipeline->BindSceneDepth(0);
}

// The key alone is not enough: a light of another type with the same key is passed over. With
// duplicate keys the first in the list wins, and a null list gives null.
ViewOwner* TextureProjectionPass::FindSpotLight(const RenderList* lights, uint8_t key) {
  for (uint32_t i = 0; lights && i < lights->Count(); ++i) {
    ViewOwner* owner = (*lights)[i];
    const LightView* light = owner ? owner->AsLight() : nullptr;
    if (light && light->GetLightType() == kProjectionSpotType && light->GetKey() == key) return owner;
  }
  return nullptr;
}

// Middle row: two pairs of scale and bias, one for distance and one for the cosine of the angle. A
// start of 2 and an end of 10 give -0.125 and 1.25, which makes 1 at distance 2, 0.5 at 6 and 0 at
// 10. In the same way the second pair gives 1 at the inner angle's cosine and 0 at the outer
// one's.
void TextureProjectionPass::SpotConstants(const LightView& light, const Vector3& p, const Vector3& d,
                                          float out[3][4]) {
  const LightView::Parameters& params = light.GetParameters();
  const float n = params.mf_Start, e = params.mf_End;
  const float a = params.mf_InnerAngle, b = params.mf_OuterAngle;
  // An end at or before the start is moved just past it, since the difference is a divisor.
  const float o = std::max(n + 0.0001f, e);
  // The inner angle is held 0.001 below the outer one; equal angles would have equal cosines and a
  // divisor of zero.
  const float inner = std::cos(std::min(a, b - 0.001f)), outer = std::cos(b);
  const float row0[4] = {p.x, p.y, p.z, 0.0f};
  const float row1[4] = {-1.0f / (o - n), o / (o - n), 1.0f / (inner - outer), -outer / (inner - outer)};
  const float row2[4] = {d.x, d.y, d.z, 0.0f};
  std::copy(row0, row0 + 4, out[0]);
  std::copy(row1, row1 + 4, out[1]);
  std::copy(row2, row2 + 4, out[2]);
}

void TextureProjectionPass::DrawProjectors(RenderList& projectors, const RenderList* lights) {
  Renderer* renderer = mp_Renderer;
  if (projectors.Count() == 0 || !renderer) return;
  renderer->SetCurrentPass(this);
  if (FramePipeline* pipeline = renderer->GetFramePipeline()) pipeline->UploadScreenRayConstant();
  Matrix44 viewToWorld;
  viewToWorld.SetInverseRigid(renderer->GetTransformsConst().m_View);

  uint32_t i = 0;
  // The count is read anew in every round because an entry can leave the list during the walk. The
  // index advances only once the entry in its slot is dealt with.
  while (i < projectors.Count()) {
    ViewOwner* owner = projectors[i];
    // The kind must be tested before the cast below, as the list can hold other owners.
    if (!owner || owner->mu8_Kind != TextureProjector::kKindTextureProjector) {
      ++i;
      continue;
    }
    auto* projector = static_cast<TextureProjector*>(owner);
    ViewOwner* light = nullptr;
    if (projector->mu8_LightAttached) {
      light = FindSpotLight(lights, projector->mu8_LightKey);
      // A projector whose light is not in the list is left out for this call but stays in the
      // list; its probe and fade are not updated either.
      if (!light) {
        ++i;
        continue;
      }
    }
    // The probe search runs once and its result is kept until the flag is set again. Index 0 is a
    // valid probe, hence the comparison with >= 0.
    if (projector->mu8_ProbeDirty) {
      const ForwardLighting* lighting = mp_Renderer->GetForwardLighting();
      projector->mu8_ProbeFound =
          lighting && lighting->FindProbe(projector->m_Matrix.GetTranslation(), projector->m_Probe) >= 0;
      projector->mu8_ProbeDirty = 0;
    }
    const float length = projector->mf_FadeLength;
    if (length > 0.0f) {
      const float remaining = projector->mf_EndStamp - renderer->GetGameTimeSnapshot();
      if (!(length > remaining)) {
        // The entry moved into this slot is visited next.
        projectors.RemoveSwap(i);
        // The entry has already left the list at this point, so the list doesn't point to a
        // destroyed projector. Nothing may use the projector after this call.
        if (textureprojector::Interface* manager = textureprojector::g_pInterface.Get())
          manager->Destroy(projector->mi32_Id, true);
        continue;
      }
      const float duration = projector->mf_FadeDuration;
      // A duration of zero or less gives the full factor at once and avoids the division.
      projector->mf_FadeFactor = duration > 0.0f ? std::clamp((length - remaining) / duration, 0.0f, 1.0f) : 1.0f;
    }
    DrawOne(*projector, light, viewToWorld);
    ++i;
  }
}

void TextureProjectionPass::DrawOne(TextureProjector& projector, ViewOwner* light, const Matrix44& viewToWorld) {
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = renderer->GetStateTables();
  GraphicsDevice* device = renderer->GetDevice();
  if (!tables || !device) return;
  const TransformBlock& t = renderer->GetTransformsConst();

  float rect[4];
  projector.GetScreenRect(t.m_ViewProjection, rect);
  ProjectionScissor(*renderer, rect);
  // The rectangle is marked; the shader keeps to the volume itself (the
  // box-mesh marking draws nothing on our device yet). A screen rectangle
  // has no facing: the culling earlier draws left would drop the mark, and
  // with it the whole projection.
  tables->SetCullMode(0, 0);
  renderer->MarkStencilRect(rect, false, false, false);

  // The draw's states are set after the stencil mark, which is a draw of its own. The blend state
  // follows the reset so that it replaces what the reset chose.
  tables->ResetRasterState(kDrawBlend, 0, 5);
  tables->SetWireframe(false);
  tables->SetAlphaTestEnable(false);
  if (mp_BlendA) device->SetBlendState(mp_BlendA);

  uint64_t spotDefines = 0;
  if (light) {
    // The light comes from FindSpotLight, which returns just owners whose AsLight is not null, so
    // the result is used directly.
    const LightView& view = *light->AsLight();
    float spot[3][4];
    // The position goes through the view as a point and the light's row 1 as a direction, which
    // must not pick up the view's translation.
    SpotConstants(view, t.m_View.TransformPoint(light->m_Matrix.GetTranslation()),
                  t.m_View.TransformVector(light->m_Matrix.GetRow3(1)), spot);
    device->SetPixelShaderConstants(kSpotRegister, &spot[0][0], 3);
    spotDefines = mu64_SpotDefine;
  }
  uint64_t masks[2] = {0, 0};
  projector.BindConstants(mp_Renderer ? &mp_Renderer->GetContext() : nullptr, masks, viewToWorld, m_Defines);

  // The first define mask stays empty, so the pair bound is never an
  // instancing one.
  const uint64_t second = masks[1] | spotDefines;
  // The 64-bit mask is passed as two halves, low first: 0x0000000100000002 is handed over as 2 and
  // 1.
  device->SetTechniqueDefines(mu8_Effect, mu8_Techniques[0], 0, 0, static_cast<uint32_t>(second),
                              static_cast<uint32_t>(second >> 32));
  renderer->DrawScreenRect(rect);
}

// Takes back what BeginProjection and the draws set up. The scissor is switched off here because
// each projector left its own rectangle active, which would clip later draws.
void TextureProjectionPass::EndProjection() {
  Renderer* renderer = mp_Renderer;
  if (!renderer) return;
  if (RenderStateTables* tables = PassTables(mp_Renderer)) tables->BindTexture(kDepthStage, nullptr);
  if (GraphicsDevice* device = renderer->GetDevice(); device && device->GetD3DDevice()) {
    const uint16_t none[4] = {0, 0, 0, 0};
    device->SetScissor(0, none);
  }
  renderer->InvalidateState();
  renderer->PopState();
  // The pop only changes the stack; this call applies the uncovered state, as BeginProjection does
  // after its push.
  renderer->ApplyState(1, 1);
}

}  // namespace zev
