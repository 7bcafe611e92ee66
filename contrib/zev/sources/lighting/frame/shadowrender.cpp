/*
 * Draws the frame's shadow maps in two steps over the same map entries. The first step culls the
 * casters of each view into a numbered list of the frame pipeline and leaves that number in the
 * view's m_cacheStamp; the second binds the view's target, fills it from a cached map or clears
 * it, and draws the list. Culling must therefore come before drawing within a frame. Both steps
 * build their matrices with GetShadowViewCamera, so casters are culled and drawn with the same
 * camera. The render counter, compared with an entry's stamp, keeps a finished map from being
 * drawn twice.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/frame/framepipeline.h"
#include "core/base/passstate.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/frame/renderpasses.h"
#include "core/base/shaderkeys.h"
#include "core/frame/visibilitymanager.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/light.h"

namespace zev {

namespace {

// Gives null for a missing owner and for one that is not a light, so a mixed list can be filtered
// with it. The const is cast away because the caster pass clears a flag on the light.
Light* ShadowRenderLightOf(ViewOwner* owner) {
  const LightView* view = owner ? owner->AsLight() : nullptr;
  return view ? const_cast<Light*>(static_cast<const Light*>(view)) : nullptr;
}

// The render-list selection of shadow casters: cell culling with the main
// view saved and restored around the cull.
constexpr uint32_t kCasterSelection = visibility::kFlagCellCulling | visibility::kFlagSaveView;

// The sampler-table entry that reads texels as they are (no filtering).
constexpr uint32_t kCachedCopySampler = 1;

}  // namespace

// A quarter of the size, rounded up to a multiple of 16 and never 0: 1024 gives 256, 100 gives 25
// and then 32, and 3 gives 1.
uint32_t DeferredShading::SunMiniSize(uint32_t size) {
  const uint32_t quarter = size / 4;
  return quarter == 0 ? 1 : (quarter + 15) & ~15u;
}

// Besides returning the matrices, this writes the view-projection product into the entry. Calls
// that pass null constants and drop the matrices still count on that side effect.
void DeferredShading::GetShadowViewCamera(mth::Matrix44& projection, mth::Matrix44& view, ShadowMapEntry& entry,
                                          uint32_t index, ShadowCasterConstants* constants) {
  ShadowView& v = entry.m_views[index];
  ShadowCasterConstants k;
  const bool floatDepth = (entry.m_flags & ShadowMapEntry::kFloatDepth) != 0;
  if (v.m_perspective) {
    mth::Matrix44::PerspectiveFov(projection, v.m_fovY, v.m_aspect, v.m_near, v.m_far);
    k.mf_Bias[0] = 5.0f * v.m_depthBias;
    k.mf_Bias[1] = v.m_depthBias;
    k.mf_Bias[2] = v.m_slopeBias;
    k.mf_Bias[3] = v.m_distanceBias;
    if (floatDepth) {
      // Every perspective view measures linear depth over the range of view 0, so all views of one
      // entry share a scale. With near 1 and far 11 the pair is 0.1 and -0.1: distance 1 maps to 0
      // and distance 11 to 1.
      const ShadowView& first = entry.m_views[0];
      const float range = first.m_far - first.m_near;
      k.mf_LinearDepth[0] = 1.0f / range;
      k.mf_LinearDepth[1] = -first.m_near / range;
    } else {
      k.mf_RangeStart[1] = 1.0f;
    }
  } else {
    mth::Matrix44::OrthoOffCenter(projection, v.m_left, v.m_right, v.m_bottom, v.m_top, v.m_near, v.m_far);
    k.mf_Bias[1] = floatDepth ? v.m_depthBias : 5.0f * v.m_depthBias;
    k.mf_Bias[2] = floatDepth ? 0.0f : 500.0f * v.m_slopeBias;
    k.mf_Bias[3] = v.m_distanceBias;
    // A float map gets the neutral pair 1 and 0, a depth map the span and near plane of its own
    // view: near 2 and far 52 give 50 and 2.
    k.mf_RangeStart[0] = floatDepth ? 1.0f : v.m_far - v.m_near;
    k.mf_RangeStart[1] = floatDepth ? 0.0f : v.m_near;
    k.mu32_Ortho = 1;
    k.mf_LightXZ[0] = entry.m_lightDirection[0];
    k.mf_LightXZ[1] = entry.m_lightDirection[2];
  }
  view = v.m_viewMatrix;
  v.m_viewProjection.Multiply(view, projection);
  if (constants) *constants = k;
}

void DeferredShading::PrepareShadowCasters(RenderList& lights) {
  // List numbers start again at 0 on every call, also when the call leaves early, so a number is
  // good for one frame only.
  mu32_CasterLists = 0;
  if (!mp_Shadows || !mp_Shadows->GetContext().mb_LightingEnabled) return;
  mp_Shadows->SetCamera(ReadShadowCamera(mp_Renderer));
  const Light* sun = mp_Sun ? static_cast<const Light*>(mp_Sun) : nullptr;
  // The camera is set first because its position is read back here. The assignment comes before
  // the loop, which reads the map pointers of each light.
  mp_Shadows->AssignEntries(lights, sun, mp_Shadows->GetCamera().m_world.GetTranslation());
  const uint32_t counter = mp_Shadows->GetContext().mu32_RenderCounter;
  for (uint32_t i = 0; i < lights.Count(); ++i) {
    Light* light = ShadowRenderLightOf(lights[i]);
    if (!light) continue;
    const uint8_t type = light->mu8_Type;
    // Forward shadows are decided by the light pass of the frame, never
    // carried over from a file or an earlier frame.
    if (type == LightType_BoxDir) light->mu32_Flags &= ~LightFlag_ForwardShadow;
    // A sun without type data or with no cascades has no view to fill and is passed over, as are
    // the kinds not named here.
    const bool qualifies = type == LightType_Spot || type == LightType_BoxDir ||
                           (type == LightType_Sun && light->mpt_TypeData &&
                            light->mpt_TypeData->t_Sun.mu8_CascadeCount != 0);
    if (!qualifies || !(light->mu32_Flags & LightFlag_CastShadows)) continue;
    const uint32_t selection =
        (light->mu8_Mode == 2 || light->mu8_Mode == 3) ? ShadowCasterContext::kSelectDeferred : 0;
    ShadowMapEntry* primary = light->mpt_ShadowMap;
    ShadowMapEntry* cached = light->mpt_CachedShadowMap;
    // Mode 0 collects for the moving map and for the cached one it builds on. Mode 1 uses a single
    // map, the cached one if there is one, and only while kMustRender is set, which DrawEntry
    // clears. Mode 2 uses the primary map alone. Any other value collects nothing.
    switch (light->mu8_ShadowUpdate) {
      case 0:
        if (!primary) break;
        // DrawEntry stamps an entry with the counter once it is drawn. At counter 7 a stamp of 6
        // is collected and a stamp of 7 is already done.
        if (primary->m_renderedStamp < counter) PrepareAndCollect(*primary, selection);
        if (cached) PrepareAndCollect(*cached, selection);
        break;
      case 1: {
        ShadowMapEntry* entry = cached ? cached : primary;
        if (entry && (entry->m_flags & ShadowMapEntry::kMustRender)) PrepareAndCollect(*entry, selection);
        break;
      }
      case 2:
        if (primary && primary->m_renderedStamp < counter) PrepareAndCollect(*primary, selection);
        break;
      default:
        break;
    }
  }
}

void DeferredShading::PrepareAndCollect(ShadowMapEntry& entry, uint32_t selection) {
  // The views must be laid out for this frame's camera first, since collecting reads their count,
  // rectangles and projection values.
  entry.PrepareViews(mp_Shadows->GetCamera());
  CollectShadowCasters(entry, selection);
}

bool DeferredShading::CollectShadowCasters(ShadowMapEntry& entry, uint32_t selection) {
  const uint32_t views = entry.GetViewCount();
  // An entry gets lists for all its views or for none: with two lists left, an entry of three
  // views is turned away whole. Skipped views count in this test although they take no list below.
  if (views == 0 || mu32_CasterLists + views > kCasterLists) {
    // No list this frame: the views draw no casters rather than an older
    // frame's list.
    for (uint32_t i = 0; i < views; ++i) entry.m_views[i].m_cacheStamp = kNoCasterList;
    return false;
  }
  Renderer* renderer = mp_Renderer;
  FramePipeline* pipeline = renderer ? renderer->GetFramePipeline() : nullptr;
  Zev_VisibilityManager* visibility = renderer ? renderer->GetVisibilityManager() : nullptr;
  for (uint32_t i = 0; i < views; ++i) {
    if (entry.m_skipView[i]) continue;
    // The old view index is cleared before the new one is put in. Without that, index 2 over a
    // left-over 1 would read as 3.
    entry.m_flags = (entry.m_flags & ~0xF00u) | (i << ShadowMapEntry::kCurrentViewShift);
    mth::Matrix44 projection, view;
    GetShadowViewCamera(projection, view, entry, i, nullptr);
    const uint32_t list = mu32_CasterLists++;
    // The number is kept in the view because RenderShadowView finds its casters by it later in the
    // frame.
    entry.m_views[i].m_cacheStamp = list;
    ShadowCasterContext* casters = pipeline ? pipeline->GetShadowCasters(list) : nullptr;
    if (!casters) continue;
    casters->SetSelection(selection);
    casters->Begin();
    // Only a missing visibility manager leads here: without a renderer there is no pipeline, so no
    // list, and the loop has already moved on. Each way out after Begin calls End, so the list is
    // closed even when it stays empty.
    if (!renderer || !visibility) {
      casters->End(&renderer->GetContext());
      continue;
    }
    const ShadowView& v = entry.m_views[i];
    // The light's view goes into a copy of the pass state, which PopState drops after the cull.
    // When no copy could be made nothing has been pushed, so that branch must not pop.
    PassState* state = renderer->PushStateCopy();
    if (!state) {
      casters->End(&renderer->GetContext());
      continue;
    }
    state->SetViewport(v.m_rectX, v.m_rectY, v.m_rectW, v.m_rectH, 0.0f, 1.0f);
    state->SetView(view);
    state->SetProjection(projection, projection);
    renderer->ApplyStateMatrices();
    // Casters beyond the camera's far limit still throw shadows into view.
    // The shadow selection (17: cells, the main view kept) with the light's
    // caster selection, the view's size threshold and, for a sun cascade,
    // its caster volume instead of the view's.
    const float savedFar = renderer->GetSettings().mf_MaxViewDistance;
    renderer->SetMaxViewDistance(100000.0f);
    const bool pushed = visibility->PushFlags(0, kCasterSelection | selection);
    const float savedThreshold = visibility->mf_SizeThreshold;
    ClipVolume* savedVolume = visibility->mp_OverrideVolume;
    visibility->mf_SizeThreshold = v.m_casterCullSize;
    // The override volume points into these stack arrays, so the manager's pointer has to be
    // restored before this pass of the loop ends.
    alignas(16) mth::Vector4 planes[SunCascadeCull::kRoom];
    mth::Vector3 points[SunCascadeCull::kRoom];
    ClipVolume volume{};
    if (entry.m_sunCascades && i < ShadowMapEntry::kSunCascades) {
      const SunCascadeCull& cull = entry.m_sunCascades[i];
      // The counts are cut to the room of the local arrays, so the copies below cannot run past
      // them.
      volume.mu8_PlaneCount = std::min<uint8_t>(cull.mu8_PlaneCount, SunCascadeCull::kRoom);
      volume.mu8_PointCount = std::min<uint8_t>(cull.mu8_PointCount, SunCascadeCull::kRoom);
      volume.mu8_FirstPlane = cull.mu8_CapPlanes;
      for (uint32_t k = 0; k < volume.mu8_PlaneCount; ++k)
        planes[k] = mth::Vector4(cull.mf_Planes[k][0], cull.mf_Planes[k][1], cull.mf_Planes[k][2], cull.mf_Planes[k][3]);
      for (uint32_t k = 0; k < volume.mu8_PointCount; ++k)
        points[k] = mth::Vector3(cull.mf_Points[k][0], cull.mf_Points[k][1], cull.mf_Points[k][2]);
      volume.mp_Planes = planes;
      volume.mp_Points = points;
      // A cascade without planes leaves the override that was already set in place.
      if (volume.mu8_PlaneCount) visibility->mp_OverrideVolume = &volume;
    }
    visibility->Cull(0, casters);
    casters->End(&renderer->GetContext());
    visibility->mp_OverrideVolume = savedVolume;
    visibility->mf_SizeThreshold = savedThreshold;
    // Popping only what was pushed keeps the flag stack level when PushFlags declines.
    if (pushed) visibility->PopFlags();
    renderer->SetMaxViewDistance(savedFar);
    renderer->PopState();
    renderer->ApplyStateMatrices();
  }
  // Published after the loop, when the number of lists handed out so far is known; each later
  // entry raises it.
  if (pipeline) pipeline->mu32_ShadowContextsInUse = mu32_CasterLists;
  return true;
}

// Picks the map by the same rule as update mode 1 above, the cached one before the primary. The
// matrices are thrown away: the loop runs to refresh the view-projection stored in each view.
ShadowMapEntry* DeferredShading::ReadyShadowEntry(Light& light) {
  if (!mp_Shadows) return nullptr;
  ShadowMapEntry* entry = light.mu8_ShadowUpdate == 1 && light.mpt_CachedShadowMap ? light.mpt_CachedShadowMap
                                                                                     : light.mpt_ShadowMap;
  if (!entry) return nullptr;
  entry->PrepareViews(mp_Shadows->GetCamera());
  for (uint32_t i = 0; i < entry->GetViewCount(); ++i) {
    mth::Matrix44 projection, view;
    GetShadowViewCamera(projection, view, *entry, i, nullptr);
  }
  return entry;
}

// True means the light already had a map. If it had none, one is requested and the call still
// returns false with a null result, because the new entry has only been prepared, not drawn.
bool DeferredShading::AcquireShadowEntry(Light& light, ShadowMapEntry** out) {
  *out = ReadyShadowEntry(light);
  if (*out) return true;
  if (!mp_Shadows) return false;
  const bool isSun = light.mu8_Type == LightType_Sun;
  // Only the sun chosen for this frame may claim the sun's entry.
  if (isSun && mp_Sun != &light) return false;
  ShadowMapEntry* entry = mp_Shadows->Assign(isSun ? static_cast<int32_t>(ShadowMapEntry::kSunClass) : 2, false, light);
  if (entry) entry->PrepareViews(mp_Shadows->GetCamera());
  // Set even if no entry could be assigned, so the frame records that this light's mask is missing
  // in both cases.
  mu32_Flags |= kFlagMissingMask;
  return false;
}

void DeferredShading::RenderShadowMaps(ViewContext&, RenderList& lights) {
  if (!mp_Shadows) return;
  // The context goes in first because collecting reads the lighting switch and the render counter
  // from it. Drawing comes last, since it uses the lists collected in between.
  mp_Shadows->SetContext(ReadShadowContext(mp_Renderer));
  PrepareShadowCasters(lights);
  const Light* sun = mp_Sun ? static_cast<const Light*>(mp_Sun) : nullptr;
  mp_Shadows->RenderShadowMaps(lights, sun, mp_Shadows->GetCamera(), this);
}

void DeferredShading::DrawEntry(ShadowMapEntry& entry) {
  const uint32_t counter = mp_Shadows ? mp_Shadows->GetContext().mu32_RenderCounter : 0;
  // An entry whose stamp has reached the counter is complete for this frame. Without a manager the
  // counter is 0, which no unsigned stamp is below, so nothing is drawn.
  if (!mp_Renderer || entry.m_renderedStamp >= counter || !entry.GetResultTarget()) return;
  for (uint32_t i = 0; i < entry.GetViewCount(); ++i) {
    if (entry.m_skipView[i]) continue;
    entry.m_flags = (entry.m_flags & ~0xF00u) | (i << ShadowMapEntry::kCurrentViewShift);
    RenderShadowView(entry, i);
  }
  // Released once after the loop, as the views of an entry may share these targets.
  entry.ReleaseTransientTargets();
  entry.m_flags &= ~ShadowMapEntry::kMustRender;
  // The sun's map is drawn every frame its cascades ask for it.
  if (entry.GetClass() != ShadowMapEntry::kSunClass) entry.m_renderedStamp = counter;
}

// Returns false before anything is drawn, and the caller then clears the map instead. On success
// both depth and colour hold the cached casters, and the pass state is back in force.
bool DeferredShading::CopyCachedFloatMap(Texture& cached, const ShadowMapEntry& entry, uint32_t index) {
  RenderContext* context = mp_Context;
  RenderStateTables* tables = context->GetStateTables();
  GraphicsDevice* device = context->GetDevice();
  const UtilityShaders& utility = context->GetUtilityShaders();
  if (!tables || utility.mu8_Effect == ShaderKey::kNoEffect ||
      utility.mu8_Techniques[UtilityShaders::kCopy] == ShaderKey::kNoTechnique)
    return false;
  // The depth first, so that a device without the linear copy leaves the
  // map untouched. An orthographic float map holds its depth as the depth
  // buffer does; a perspective one holds linear depth over the entry's
  // first view, which the buffer takes back only for a view of that range.
  const ShadowView& v = entry.m_views[index];
  if (v.m_perspective) {
    const ShadowView& first = entry.m_views[0];
    // The planes are compared exactly. View 0 always passes; a later view passes only if it has
    // the same near and far.
    if (v.m_near != first.m_near || v.m_far != first.m_far ||
        !device->CopyLinearDepthFromTexture(cached.m_gfxTexture, v.m_near, v.m_far))
      return false;
  } else {
    device->CopyDepthFromTexture(cached.m_gfxTexture);
  }
  tables->ResetRasterState(0, 0, 0);
  tables->BindTextureWithSampler(0, &cached, kCachedCopySampler);
  SetTechnique(device, Shaders(), utility.mu8_Effect, utility.mu8_Techniques[UtilityShaders::kCopy], 0, 0);
  context->DrawFullScreenQuad();
  tables->BindTexture(0, nullptr);
  // The quad was drawn with states set directly on the tables and device, so the remembered state
  // is dropped first and then applied anew.
  context->InvalidateState();
  context->RestoreState();
  return true;
}

void DeferredShading::RenderShadowView(ShadowMapEntry& entry, uint32_t index) {
  Renderer* renderer = mp_Renderer;
  mth::Matrix44 projection, view;
  ShadowCasterConstants constants;
  GetShadowViewCamera(projection, view, entry, index, &constants);
  PassState* state = entry.BindTargets(mp_Context);
  // Leaving here is balanced: the nested view has not been entered, and the PopState at the end
  // belongs to the state that BindTargets returns.
  if (!state) return;
  const ShadowView& v = entry.m_views[index];
  state->SetViewport(v.m_rectX, v.m_rectY, v.m_rectW, v.m_rectH, 0.0f, 1.0f);
  state->SetView(view);
  state->SetProjection(projection, projection);
  renderer->EnterNestedView();
  renderer->RestoreState();
  // A map built on a cached one starts from the cached map (its static
  // casters), and the moving casters are drawn over it. A float map holds
  // the depth in its colour: both colour and depth are copied from the
  // cached map (it starts clear when that copy cannot be made).
  const bool floatDepth = (entry.m_flags & ShadowMapEntry::kFloatDepth) != 0;
  Texture* cached = entry.m_linkedCached ? entry.m_linkedCached->GetResultTarget() : nullptr;
  GraphicsDevice* device = renderer->GetDevice();
  const bool deviceReady = cached && cached->m_gfxTexture && device && device->GetD3DDevice();
  if (!floatDepth && deviceReady) {
    device->CopyDepthFromTexture(cached->m_gfxTexture);
    // Only the stencil is cleared, since clearing depth would wipe out the static casters just
    // copied.
    renderer->Clear(Renderer::kClearStencil, 0xFFFFFFFFu);
  } else if (floatDepth && deviceReady && CopyCachedFloatMap(*cached, entry, index)) {
    renderer->Clear(Renderer::kClearStencil, 0xFFFFFFFFu);
  } else {
    uint32_t clear = Renderer::kClearDepth | Renderer::kClearStencil;
    if (floatDepth) clear |= Renderer::kClearColour;
    renderer->Clear(clear, 0xFFFFFFFFu);
  }
  FramePipeline* pipeline = renderer->GetFramePipeline();
  ShadowCasterContext* casters =
      v.m_cacheStamp == kNoCasterList || !pipeline ? nullptr : pipeline->GetShadowCasters(v.m_cacheStamp);
  ShadowMapPass* pass = pipeline ? pipeline->mp_ShadowMap : nullptr;
  if (casters && pass && casters->m_List.Count()) {
    for (uint32_t i = 0; i < 4; ++i) pass->mf_DepthRange[i] = constants.mf_Bias[i];
    pass->mu32_CullSwitch = constants.mu32_Ortho;
    std::memcpy(pass->mf_LightMatrix, v.m_viewMatrix.m, sizeof(pass->mf_LightMatrix));
    // A float map holds the light-view depth from the near plane over the
    // view's range (the mask filters read it back so).
    const ShadowView& first = entry.m_views[0];
    // Perspective views take the planes of view 0, matching the linear depth constants of
    // GetShadowViewCamera; an orthographic view takes its own.
    const float nearPlane = v.m_perspective ? first.m_near : v.m_near;
    const float farPlane = v.m_perspective ? first.m_far : v.m_far;
    pass->mf_DepthOffsetScale[0] = nearPlane;
    // Near 1 and far 5 give a scale of 0.25. Planes that are equal or reversed give 1, which
    // avoids a division by zero.
    pass->mf_DepthOffsetScale[1] = farPlane > nearPlane ? 1.0f / (farPlane - nearPlane) : 1.0f;
    pass->Render(casters->m_List);
  }
  renderer->LeaveNestedView();
  renderer->PopState();
  renderer->RestoreState();
}

}  // namespace zev
