// The small passes that set states around the base drawing loop, and the
// depth, G-buffer, decal and shadow-map passes.
#include "core/frame/renderpasses.h"

#include "core/frame/framepipeline.h"
#include "core/frame/renderer.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/shaderkeys.h"
#include "lighting/viewsettings.h"
#include "device/shadermanager.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"
#include "lighting/forwardlighting.h"

namespace zev {

namespace {

// A filter with every bit set, which excludes no define.
constexpr uint64_t kPassesAll = ~0ull;

// Null without a renderer; callers then fall back on zero or default values.
RenderSettings* PassesSettings(Renderer* renderer) {
  return renderer ? renderer->GetCurrentRenderSettings() : nullptr;
}

void PassesBlend(const Renderer* renderer, uint32_t index) {
  if (RenderStateTables* tables = PassTables(renderer)) tables->SetBlendStateByIndex(index);
}

// Selects the state in the renderer's tables at once, unlike SetContextDepthStencil, which only
// leaves an entry in the context for the draws.
void PassesDepthStencil(const Renderer* renderer, uint32_t group, uint32_t index) {
  if (RenderStateTables* tables = PassTables(renderer)) tables->SetDepthStencilStateByIndex(group, index);
}

void PassesAlphaTestOff(const Renderer* renderer) {
  if (RenderStateTables* tables = PassTables(renderer)) tables->SetAlphaTestEnable(false);
}

void PassesSolidFill(const Renderer* renderer) {
  if (RenderStateTables* tables = PassTables(renderer)) tables->SetWireframe(false);
}

void PassesCullOff(const Renderer* renderer) {
  if (RenderStateTables* tables = PassTables(renderer)) tables->SetCullMode(0, 0);
}

// A depth-bias reset: only what the device holds non-zero is written.
void PassesResetDepthBias(Renderer* renderer) {
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device || !device->GetD3DDevice()) return;
  device->ResetDepthBias();
  device->ResetSlopeScaleDepthBias();
}

// Puts the time accumulator into all four components of the register, or zero without a renderer.
void PassesTimeConstant(const Renderer* renderer, uint32_t reg) {
  const float time = renderer ? renderer->GetTimeAccumulator() : 0.0f;
  UploadVertexVector(renderer, reg, time, time, time, time);
}

// Changes set 1 of the renderer's forced defines. RenderPass::Begin clears forced defines, so call
// this after it.
void PassesForceSecond(Renderer* renderer, uint64_t define, bool on) {
  if (!renderer) return;
  if (on)
    renderer->AddForcedDefines(1, define);
  else
    renderer->RemoveForcedDefines(1, define);
}

}  // namespace

// ---- post-lighting

PostLightingPass::PostLightingPass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {
  // The bit is set before the context is made, and CreateContext copies it; SetPassBit would also
  // update an existing context.
  SetPassBit(0x20000);
  if (CreateContext()) mp_Context->mu8_TransformMode = 7;
}

void PostLightingPass::Begin() {
  RenderPass::Begin();
  // Must follow RenderPass::Begin, which would otherwise clear the define just forced.
  if (IsRgb10A2Scene(mp_Renderer)) PassesForceSecond(mp_Renderer, DefineOf(mp_Renderer, kDefineRgb10A2), true);
  PassesBlend(mp_Renderer, 0);
  PassesAlphaTestOff(mp_Renderer);
  FillViewConstants();
  SetContextDepthStencil(1, 1, 0);
  SetContextDepthStencil(0, 0, 0);
}

// Removes the define without repeating the format test, so it also goes if the settings changed
// between Begin and End.
void PostLightingPass::End() { PassesForceSecond(mp_Renderer, DefineOf(mp_Renderer, kDefineRgb10A2), false); }

// ---- refraction perturbation

RefractionPerturbationPass::RefractionPerturbationPass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {
  SetPassBit(0x10);
  if (CreateContext()) mp_Context->mu8_TransformMode = 4;
}

void RefractionPerturbationPass::Begin() {
  RenderPass::Begin();
  // Reads the size of the current colour target, so the caller has to bind this pass's targets
  // before Render.
  FillViewConstants();
  SetContextDepthStencil(1, 4, 0);
  SetContextDepthStencil(0, 0, 0);
  PassesBlend(mp_Renderer, 0);
  PassesAlphaTestOff(mp_Renderer);
  PassesCullOff(mp_Renderer);
}

// ---- post-process mask

PostProcessMaskPass::PostProcessMaskPass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {
  SetPassBit(0x80000);
  if (CreateContext()) mp_Context->mu8_TransformMode = 2;
}

void PostProcessMaskPass::Begin() {
  RenderPass::Begin();
  FillViewConstants();
  SetContextDepthStencil(1, 4, 0);
  SetContextDepthStencil(0, 0, 0);
  // This state is selected in the tables directly, separately from the two entries placed in the
  // context above; End returns it to group 0.
  PassesDepthStencil(mp_Renderer, 1, 0);
  PassesBlend(mp_Renderer, 0);
}

// Puts back depth-stencil group 0 and blend entry 0 before the base End resets instancing and any
// saved targets.
void PostProcessMaskPass::End() {
  PassesDepthStencil(mp_Renderer, 0, 0);
  PassesBlend(mp_Renderer, 0);
  RenderPass::End();
}

// ---- bloom batch

BloomBatchPass::BloomBatchPass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {
  SetPassBit(0x100000);
  if (CreateContext()) mp_Context->mu8_TransformMode = 2;
}

// Raises the factor to the fourth power with two multiplications: 0.5 becomes 0.25 and then
// 0.0625. A negative factor gives a positive result.
float BloomBatchPass::BatchFactor(float factor) {
  const float square = factor * factor;
  return square * square;
}

void BloomBatchPass::Begin() {
  RenderPass::Begin();
  FillViewConstants();
  SetContextDepthStencil(1, 1, 0);
  SetContextDepthStencil(0, 0, 0);
  // Both filters are complements of the lighting sets, so lighting defines are excluded while the
  // remaining bits stay allowed.
  SetFilters(~LightingDefineSet(mp_Renderer), ~PixelLightingDefineSet(mp_Renderer));
  PassesDepthStencil(mp_Renderer, 1, 0);
  PassesBlend(mp_Renderer, 5);
  const RenderSettings* settings = PassesSettings(mp_Renderer);
  // Without settings the factor is 0, and so is the uploaded power.
  const float f = BatchFactor(settings ? viewsettings::BloomBatchFactor(*settings) : 0.0f);
  UploadVertexVector(mp_Renderer, kFactorRegister, f, f, f, f);
}

// Blend entry 5 belongs to this pass alone here, so it is returned to 0 before the base End.
void BloomBatchPass::End() {
  PassesDepthStencil(mp_Renderer, 0, 0);
  PassesBlend(mp_Renderer, 0);
  RenderPass::End();
}

// ---- lens flares

// The flares draw themselves: no context, no draw records.
LensFlarePass::LensFlarePass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {}

// ---- extra depth list

ZColorListPass::ZColorListPass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {
  // The same bit as ZColorPass and ZPrepass, which both render this pass's list right after their
  // own.
  SetPassBit(0x20);
  if (CreateContext()) mp_Context->mu8_TransformMode = 2;
}

// Does not call the base Begin, so forced defines and the context colour stay as they were.
// ZColorPass has already returned to blend entry 0 by the time it renders this list, so entry 20
// must be selected again here.
void ZColorListPass::Begin() {
  if (mu32_ColorWriteSwitch) PassesBlend(mp_Renderer, 20);
}

// The switch has to keep its value from Begin to End, or blend entry 20 would stay selected.
void ZColorListPass::End() {
  if (mu32_ColorWriteSwitch) PassesBlend(mp_Renderer, 0);
}

// ---- depth pass of the deferred path

ZColorPass::ZColorPass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {
  SetPassBit(0x20);
  m_DrawKind = DrawKind::kDepth;
  if (CreateContext()) mp_Context->mu8_TransformMode = 0;
}

// Draws the main list and then the extra depth list through the pipeline's own pass for it. The
// extra pass runs after this pass's End, so it cannot count on the states set in Begin.
void ZColorPass::Render(RenderList& list) {
  Renderer* renderer = mp_Renderer;
  if (!renderer) return;
  renderer->RestoreState();
  // The clear stands outside RenderPass::Render because that returns early on an empty list; the
  // targets must be cleared even when nothing is drawn.
  renderer->Clear(0x70, 0);
  RenderPass::Render(list);
  FramePipeline* pipeline = mp_Renderer ? mp_Renderer->GetFramePipeline() : nullptr;
  ViewContext* context = pipeline ? pipeline->GetCurrentContext() : nullptr;
  if (pipeline && pipeline->mp_ZColorList && context) {
    // Must come before Render, since the list pass reads the switch in its Begin.
    pipeline->mp_ZColorList->SetColorWriteSwitch(1);
    pipeline->mp_ZColorList->Render(context->List(FramePipeline::kExtraDepthList));
  }
}

void ZColorPass::Begin() {
  // Depth mode covers just the main list, as End turns it off before the extra list is drawn.
  if (Renderer* renderer = mp_Renderer) renderer->SetDepthPass(1);
  RenderPass::Begin();
  PassesDepthStencil(mp_Renderer, 4, 0);
  PassesSolidFill(mp_Renderer);
  PassesBlend(mp_Renderer, 20);
  FillViewConstants();
  // RenderPass::Render reads the occlusion flag straight after Begin. With it set, only records
  // that carry kRecordQuery are dispatched.
  SetContextFlag(0x8 | ViewConstants::kOcclusionPass, true);
  // Depth does not depend on lighting, so the lighting defines are kept out of both filters.
  SetFilters(~LightingDefineSet(mp_Renderer), ~PixelLightingDefineSet(mp_Renderer));
  SetContextDepthStencil(1, 4, 0);
  SetContextDepthStencil(0, 5, 0);
  PassesTimeConstant(mp_Renderer, kTimeRegister);
}

// Undoes what Begin switched on: depth mode goes off and blend entry 20 gives way to 0.
void ZColorPass::End() {
  if (Renderer* renderer = mp_Renderer) renderer->SetDepthPass(0);
  PassesBlend(mp_Renderer, 0);
  RenderPass::End();
}

// ---- depth pre-pass of the forward path

ZPrepass::ZPrepass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {
  SetPassBit(0x20);
  m_DrawKind = DrawKind::kDepth;
  if (CreateContext()) mp_Context->mu8_TransformMode = 0;
}

// Prepare may call this repeatedly; once the effect is found, the lookup is skipped.
uint32_t ZPrepass::LoadShaders() { return ResolveEffect("core/zPrepass.fx"); }

// Draws the depth lists into a pushed copy of the current pass state whose colour target 0 is the
// normal-position target. The target is bound and the state applied before the clears, so that
// they hit the new target, and the pop at the end brings the former targets back.
void ZPrepass::Render(RenderList& list) {
  Renderer* renderer = mp_Renderer;
  FramePipeline* pipeline = mp_Renderer ? mp_Renderer->GetFramePipeline() : nullptr;
  if (!renderer || !pipeline) return;
  // Created on first use at the current screen size and kept in the pipeline, where
  // FillZPosPass::FillBackground binds it too.
  if (!pipeline->mp_NormalPosition && renderer->GetTargetManager()) {
    uint32_t width = 0, height = 0;
    renderer->GetScreenSize(&width, &height);
    renderer->GetTargetManager()->Create("RenderTargetID_GBufferNormalPosition", width, height, 3, 0x10000,
                                         &pipeline->mp_NormalPosition);
  }
  // Set here and not in Begin, so that depth mode stays on for the extra list as well as the main
  // one.
  renderer->SetDepthPass(1);
  PassState* state = renderer->PushStateCopy();
  if (!state) return;
  state->SetColourTarget(0, pipeline->mp_NormalPosition, 0, 0);
  renderer->RestoreState();
  renderer->Clear(0x70, 0);
  const RenderSettings* settings = PassesSettings(mp_Renderer);
  const float f = settings ? viewsettings::SmogDistance(*settings) : 0.0f;
  if (GraphicsDevice* device = renderer->GetDevice()) {
    // Pixels that no geometry covers keep the smog distance in their fourth component, or 0 when
    // there are no settings.
    const float colour[4] = {0.0f, 0.0f, 0.0f, f};
    device->ClearWithColor(colour);
  }
  RenderPass::Render(list);
  ViewContext* context = pipeline->GetCurrentContext();
  // Drawn before the state is popped, so the extra list lands in the same normal-position target.
  if (pipeline->mp_ZColorList && context) pipeline->mp_ZColorList->Render(context->List(FramePipeline::kExtraDepthList));
  renderer->SetDepthPass(0);
  renderer->InvalidateState();
  renderer->PopState();
}

void ZPrepass::Begin() {
  RenderPass::Begin();
  PassesDepthStencil(mp_Renderer, 4, 0);
  PassesSolidFill(mp_Renderer);
  PassesAlphaTestOff(mp_Renderer);
  // Uses blend entry 0 where ZColorPass uses 20; this pass has a colour target to fill besides
  // depth.
  PassesBlend(mp_Renderer, 0);
  FillViewConstants();
  SetContextFlag(0x8 | ViewConstants::kOcclusionPass, true);
  SetFilters(~LightingDefineSet(mp_Renderer), ~PixelLightingDefineSet(mp_Renderer));
  // Takes the same groups as ZColorPass but index 2 of each instead of 0.
  SetContextDepthStencil(1, 4, 2);
  SetContextDepthStencil(0, 5, 2);
}

void ZPrepass::End() {
  PassesBlend(mp_Renderer, 0);
  RenderPass::End();
}

// ---- G-buffer fill

FillZPosPass::FillZPosPass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {
  SetPassBit(0x40);
  if (CreateContext()) mp_Context->mu8_TransformMode = 4;
}

// Gives 0 both when the effect is already known and when there is no shader manager.
// FillBackground draws with technique 0, so this has to succeed before it is called.
uint32_t FillZPosPass::LoadShaders() {
  if (mu8_Effect != ShaderKey::kNoEffect) return 0;
  const ShaderManager* shaders = PassShaders(mp_Renderer);
  if (!shaders) return 0;
  mu8_Effect = shaders->FindEffect("core/utils.fx");
  mu8_Techniques[0] = shaders->FindTechnique(mu8_Effect, "tech_FillZPos");
  return 1;
}

void FillZPosPass::Render(RenderList& list) {
  mu8_Byte = 0;
  RenderPass::Render(list);
}

void FillZPosPass::Begin() {
  RenderPass::Begin();
  if (const ForwardLighting* lighting = mp_Renderer->GetForwardLighting()) lighting->SetSunConstants(false);
  PassesBlend(mp_Renderer, 0);
  PassesAlphaTestOff(mp_Renderer);
  FillViewConstants();
  // Fills the four slots in pairs: slots 0 and 1 take index 2 of groups 0 and 1, slots 2 and 3
  // take index 3 of the same groups.
  SetContextDepthStencil(0, 0, 2);
  SetContextDepthStencil(1, 1, 2);
  SetContextDepthStencil(2, 0, 3);
  SetContextDepthStencil(3, 1, 3);
  SetContextFlag(ViewConstants::kSkipOccluded, true);
  const Renderer* renderer = mp_Renderer;
  const bool forward = renderer && renderer->GetSettings().mu32_RenderPath == 1;
  static constexpr uint32_t kFillFirstExcluded[] = {kDefineSun,     kDefineSunShadow, kDefineShadowForward,
                                                    kDefineBoxEnv0, kDefineBoxEnv1,   kDefineFog};
  static constexpr uint32_t kFillSecondExcluded[] = {kDefineVsm, kDefineSunShadow2Viewports,
                                                     kDefineSunShadow3Viewports, kDefineCascadedViewportFade};
  static constexpr uint32_t kFillBaked[] = {kDefineSh, kDefineRnm, kDefineLightmap};
  // On render path 1 both filters stay fully open. Otherwise the first drops the six sun, shadow,
  // box and fog defines, and the second drops those six plus the four shadow-map ones. The smog
  // and Rli defines stay allowed, so LightingDefineSet, which contains them, cannot be used here.
  uint64_t first = kPassesAll, second = kPassesAll;
  if (!forward) {
    first = ~DefinesOf(mp_Renderer, kFillFirstExcluded, 6);
    second = first & ~DefinesOf(mp_Renderer, kFillSecondExcluded, 4);
  }
  const RenderSettings* settings = PassesSettings(mp_Renderer);
  // Applied after the path choice, so it narrows the second filter on both paths; the first filter
  // is left as it is.
  if (settings && viewsettings::IsBakedLightingOff(*settings)) second &= ~DefinesOf(mp_Renderer, kFillBaked, 3);
  SetFilters(first, second);
  // The context outlives one list, so words requested earlier are cleared before new draws.
  if (mp_Context) mp_Context->mu32_Requested[2] = mp_Context->mu32_Requested[3] = 0;
  constexpr float kByte = 1.0f / 255.0f;
  // The colour's bytes are scaled by 1/255 for the upload, so 51 arrives in the shader as 0.2.
  const Color32 ambient(renderer ? renderer->GetSettings().mu32_Colours[1] : 0);
  const Color32 scene = settings ? viewsettings::SceneColour(*settings) : Color32();
  UploadPixelVector(mp_Renderer, 26, ambient.Byte(0) * kByte, ambient.Byte(1) * kByte, ambient.Byte(2) * kByte,
                    ambient.Byte(3) * kByte);
  UploadPixelVector(mp_Renderer, 27, scene.Byte(0) * kByte, scene.Byte(1) * kByte, scene.Byte(2) * kByte, scene.Byte(3) * kByte);
  PassesTimeConstant(mp_Renderer, 11);
}

void FillZPosPass::End() {
  PassesDepthStencil(mp_Renderer, 0, 0);
  RenderPass::End();
}

// Fills the background with a quad at kBackgroundDepth. It pops the top pass state and pushes a
// fresh copy in its place, leaving that copy current on return, so the caller must have pushed a
// state beforehand and remains responsible for popping one.
void FillZPosPass::FillBackground(uint32_t argument) {
  Renderer* renderer = mp_Renderer;
  FramePipeline* pipeline = mp_Renderer ? mp_Renderer->GetFramePipeline() : nullptr;
  // A zero fill switch in the pipeline turns the whole fill off, including the exchange of states.
  if (!renderer || !pipeline || !pipeline->mu32_FillSwitch) return;
  renderer->InvalidateState();
  renderer->PopState();
  PassState* state = renderer->PushStateCopy();
  if (!state) return;
  // Target 1 keeps the state's sampler words while it changes texture.
  state->SetColourTarget(0, pipeline->mp_NormalPosition, 0, 0);
  state->SetColourTarget(1, pipeline->mp_Precomputed, state->m_Targets.m_Color[1].mu16_Level,
                         state->m_Targets.m_Color[1].mu8_Face);
  // Applies the newly set targets before the quad is drawn.
  renderer->RestoreState();
  // The RGB10A2 scene stores colour at a quarter of its value: a byte of 255 is uploaded as 255 /
  // 1020 = 0.25, against 1.0 otherwise.
  const float s = IsRgb10A2Scene(mp_Renderer) ? 4.0f : 1.0f;
  const Color32 fill(renderer->GetSettings().mu32_Colours[0]);
  // Travels in the fourth component beside the fill colour, unscaled.
  const float depthParameter = renderer->GetViewportState().m_Main.m_Camera.mf_FarPlane;
  UploadPixelVector(mp_Renderer, 0, fill.Byte(0) / (255.0f * s), fill.Byte(1) / (255.0f * s), fill.Byte(2) / (255.0f * s),
                    depthParameter);
  SetTechnique(renderer->GetDevice(), PassShaders(mp_Renderer), mu8_Effect, mu8_Techniques[0], 0,
               renderer->GetUtilityShaders().mu64_Defines[UtilityShaders::kUseMrt1]);
  if (RenderStateTables* tables = PassTables(mp_Renderer)) {
    if (argument) tables->ResetRasterState(18, 0, 0);
    else tables->ResetRasterState(0, 1, 0);
  }
  renderer->DrawQuadMapped(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, kBackgroundDepth);
}

// ---- G-buffer decals

GBufferDecalPass::GBufferDecalPass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {
  // 0x600 joins the bits of both decal modes, 0x200 and 0x400; SetMode narrows it to one of them.
  SetPassBit(0x600);
  if (CreateContext()) mp_Context->mu8_TransformMode = 3;
}

// CrackDirtPass resolves the same effect file, but each pass keeps its own index.
uint32_t GBufferDecalPass::LoadShaders() { return ResolveEffect("material/crackDirt.fx"); }

void GBufferDecalPass::Render(RenderList& list) {
  const Renderer* renderer = mp_Renderer;
  // No decals are drawn in a mirrored view; leaving here also skips Begin and End.
  if (renderer && (renderer->GetState() & Renderer::kStateMirrored)) return;
  RenderPass::Render(list);
}

// Pushes a state with a subset of the current targets for one kind of decal. Mode 1 draws bit
// 0x400 into three colour targets with the pipeline's current depth. Mode 0 draws bit 0x200 into
// two, which frees the third to be read as a texture. EndMode with the same mode must follow to
// pop the state.
void GBufferDecalPass::SetMode(uint32_t mode) {
  Renderer* renderer = mp_Renderer;
  FramePipeline* pipeline = mp_Renderer ? mp_Renderer->GetFramePipeline() : nullptr;
  if (!renderer) return;
  SetPassBit(mode == 1 ? 0x400 : 0x200);
  const PassState* current = renderer->GetPassStates().Current();
  if (!current) return;
  // Copied by value, because PushState makes another state current while the old targets are still
  // needed below.
  const PassState below = *current;
  PassState* state = renderer->PushState();
  if (!state) return;
  // Each target with the current state's level and face.
  const uint32_t colours = mode == 1 ? 3 : 2;
  for (uint32_t i = 0; i < colours; ++i)
    state->SetColourTarget(i, below.mp_Color[i], below.m_Targets.m_Color[i].mu16_Level,
                           below.m_Targets.m_Color[i].mu8_Face);
  // Mode 1 without a pipeline falls back on the depth target of the state below.
  state->SetDepthTarget(mode == 1 && pipeline ? pipeline->mp_CurrentDepth : below.mp_Depth);
  renderer->ApplyState(1, 1);
  // Colour target 2 was left out of the pushed state, so the decal shader can sample it at slot
  // 14.
  if (mode == 0)
    if (RenderStateTables* tables = PassTables(mp_Renderer)) tables->BindTextureWithSampler(14, below.mp_Color[2], 0);
}

void GBufferDecalPass::EndMode(uint32_t mode) {
  Renderer* renderer = mp_Renderer;
  if (!renderer) return;
  // Unbound before the pop, since the restored state may make the same texture a render target
  // again, and D3D9 does not allow sampling a texture that is being drawn to.
  if (mode == 0)
    if (RenderStateTables* tables = PassTables(mp_Renderer)) tables->BindTexture(14, nullptr);
  renderer->InvalidateState();
  renderer->PopState();
  renderer->ApplyState(1, 1);
}

void GBufferDecalPass::Begin() {
  RenderPass::Begin();
  PassesDepthStencil(mp_Renderer, 1, 0);
  PassesBlend(mp_Renderer, 18);
  Renderer* renderer = mp_Renderer;
  if (renderer) {
    // The renderer's texel offsets go to vertex register 10 for the decal shaders.
    const mth::Vector4 offsets = renderer->GetTexelOffsets(false);
    UploadVertexVector(mp_Renderer, 10, offsets.x, offsets.y, offsets.z, offsets.w);
  }
  FillViewConstants();
  SetContextDepthStencil(1, 1, 0);
  SetContextDepthStencil(0, 0, 0);
  static constexpr uint32_t kDecalExcluded[] = {kDefineSh, kDefineLightmap, kDefineRnm};
  // Only the second filter is narrowed: decals take no Sh, lightmap or Rnm variants there.
  SetFilters(kPassesAll, ~DefinesOf(mp_Renderer, kDecalExcluded, 3));
  if (mp_Context) mp_Context->mu32_Requested[2] = mp_Context->mu32_Requested[3] = 0;
}

void GBufferDecalPass::End() {
  PassesBlend(mp_Renderer, 0);
  // Keeps any depth bias set during the decal draws from reaching the next pass.
  PassesResetDepthBias(mp_Renderer);
  RenderPass::End();
}

// ---- crack and dirt decals

CrackDirtPass::CrackDirtPass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {
  // Combines 0x1000 and 0x400; the latter is also the bit GBufferDecalPass uses in mode 1.
  SetPassBit(0x1400);
  CreateContext();
}

uint32_t CrackDirtPass::LoadShaders() { return ResolveEffect("material/crackDirt.fx"); }

void CrackDirtPass::Render(RenderList& list) {
  const Renderer* renderer = mp_Renderer;
  if (renderer && (renderer->GetState() & Renderer::kStateMirrored)) return;
  RenderPass::Render(list);
}

void CrackDirtPass::Begin() {
  RenderPass::Begin();
  // Selected in the tables after the base Begin and before the first decal is drawn.
  if (RenderStateTables* tables = PassTables(mp_Renderer)) tables->SetCullMode(1, 0);
  PassesDepthStencil(mp_Renderer, 1, 0);
  PassesBlend(mp_Renderer, 0);
  SetContextDepthStencil(1, 1, 0);
  SetContextDepthStencil(0, 0, 0);
  FillViewConstants();
  const Renderer* renderer = mp_Renderer;
  // On render path 1 the context's mask becomes 0x1440, while owners are still asked for records
  // with 0x1400. The object-block flag that CreateContext cleared is turned on again, and these
  // context changes stay in place after End.
  if (renderer && renderer->GetSettings().mu32_RenderPath == 1 && mp_Context) {
    mp_Context->mu32_RenderMask |= 0x40;
    SetContextFlag(ViewConstants::kUploadObjectBlock, true);
    mp_Context->mu8_TransformMode = 5;
  }
}

void CrackDirtPass::End() {
  PassesResetDepthBias(mp_Renderer);
  RenderPass::End();
}

// ---- shadow maps

ShadowMapPass::ShadowMapPass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {
  // Kind kShadow sends each record to the device's DrawElementWithMaterial instead of the instance
  // drawer.
  SetPassBit(0x02);
  m_DrawKind = DrawKind::kShadow;
  if (CreateContext()) {
    mp_Context->mu8_TransformMode = 1;
    // These flags are set once, whereas Begin renews the ones that depend on the current shadow
    // map.
    SetContextFlag(0x8 | 0x10, true);
  }
}

uint32_t ShadowMapPass::LoadShaders() { return ResolveEffect("lighting/shadowMap.fx"); }

// Prepares one shadow map from the members that describe it: depth range, light matrix, offset and
// scale, and the two switches. They must be set before Render, because their values are copied
// into the context here.
void ShadowMapPass::Begin() {
  RenderPass::Begin();
  Renderer* renderer = mp_Renderer;
  const bool hardware = renderer && renderer->HasHardwareShadowMaps();
  if (hardware) {
    renderer->SetDepthPass(1);
    // With hardware shadow maps, mu32_SecondSided decides whether blend entry 0 or 20 is used; the
    // same switch turns on the variance flag below.
    PassesBlend(mp_Renderer, mu32_SecondSided ? 0 : 20);
  } else {
    PassesBlend(mp_Renderer, 0);
  }
  PassesAlphaTestOff(mp_Renderer);
  PassesDepthStencil(mp_Renderer, 4, 0);
  PassesSolidFill(mp_Renderer);
  SetFilters(~LightingDefineSet(mp_Renderer), ~PixelLightingDefineSet(mp_Renderer));
  FillViewConstants();
  // Written after FillViewConstants, so the light's values are the ones the draws see.
  if (mp_Context) {
    for (uint32_t i = 0; i < 4; ++i) mp_Context->mf_ShadowBias[i] = mf_DepthRange[i];
    // Stores the light matrix transposed: element [0][3] of the context comes from
    // mf_LightMatrix[3][0].
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) mp_Context->m_Auxiliary.m[r][c] = mf_LightMatrix[c][r];
    mp_Context->mf_ViewVector[0] = mf_DepthOffsetScale[0];
    mp_Context->mf_ViewVector[1] = mf_DepthOffsetScale[1];
    mp_Context->mf_ViewVector[2] = mp_Context->mf_ViewVector[3] = 0.0f;
  }
  // Each flag is written as on or off every time, so nothing carries over from the previous shadow
  // map drawn with this context.
  SetContextFlag(ViewConstants::kDirectionalShadow, mu32_CullSwitch != 0);
  // A mirrored view reverses triangle winding, so culling has to be inverted with it.
  SetContextFlag(ViewConstants::kInvertCulling, renderer && (renderer->GetState() & Renderer::kStateMirrored));
  SetContextFlag(ViewConstants::kDepthBiasShadow, hardware);
  SetContextFlag(ViewConstants::kVarianceShadow, mu32_SecondSided != 0);
}

void ShadowMapPass::End() {
  Renderer* renderer = mp_Renderer;
  // Relies on the same answer as in Begin, so that depth mode is switched off exactly when it was
  // switched on.
  if (renderer && renderer->HasHardwareShadowMaps()) {
    renderer->SetDepthPass(0);
    PassesBlend(mp_Renderer, 0);
  }
  PassesResetDepthBias(mp_Renderer);
  RenderPass::End();
}

// ---- reflection

ReflectionPass::ReflectionPass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) { SetPassBit(0x10000); }

// Resolves both techniques from one effect, once. The constructor makes no context, so Dispatch
// draws no records for this pass, and its drawing comes from owners that draw themselves.
uint32_t ReflectionPass::LoadShaders() {
  if (mu8_Effect != ShaderKey::kNoEffect) return 0;
  const ShaderManager* shaders = PassShaders(mp_Renderer);
  if (!shaders) return 0;
  mu8_Effect = shaders->FindEffect("material/reflection.fx");
  mu8_Techniques[0] = shaders->FindTechnique(mu8_Effect, "tech_Refraction");
  mu8_Techniques[1] = shaders->FindTechnique(mu8_Effect, "tech_BufferReflection");
  return 1;
}

}  // namespace zev
