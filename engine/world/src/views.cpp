// The four camera views, extra views, the render pass over the objects and
// the description of every enabled view to the renderer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/services/renderer/setup.h"
#include "kernel/services/renderer/views.h"
#include "kernel/time/timer.h"
#include "ranklistwalk.h"
#include "world/gao.h"
#include "world/group.h"
#include "world/modifier.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace {

// These are 16/9 and its inverse 9/16, so converting an angle one way and then back returns the
// starting value, apart from rounding and clamping.
constexpr float kWideRatio = 1.7777778f;
constexpr float kNarrowRatio = 0.5625f;
// A quarter turn in radians: six square views this wide cover every direction around a point.
constexpr float kCubeFaceFov = 1.5707964f;
constexpr float kMirrorOffset = 0.005f;
constexpr uint32_t kViewNumbers[4] = {0x1, 0x82, 0x83, 0x84};
// Bits of the renderer's view record the world writes.
constexpr uint32_t kRecordExtraView = 0x1;
constexpr uint32_t kRecordSectorRender = 0x2;
constexpr uint32_t kRecordSectorApply = 0x4 | 0x8;
constexpr uint32_t kRecordSectorView = 0x10;
constexpr uint32_t kRecordOverlayFirst = 0x20;
constexpr uint32_t kCurrentViewNone = 4;

float ClampFov(float f) { return renderer::CameraMatrix::ClampFieldOfView(f); }

}  // namespace

// The picture's width scales with the tangent of half the angle, not with the angle itself, so the
// ratio is applied to the tangent. A view of 90 degrees has a half tangent of 1; going wide makes
// it 1.7778, which is about 121.3 degrees. The clamp comes last and can cut the result, in which
// case converting back no longer gives the first angle.
float EngineView::ConvertFieldOfView(float fov, bool wide) {
  const float ratio = wide ? kWideRatio : kNarrowRatio;
  return ClampFov(2.0f * std::atan(std::tan(fov * 0.5f) * ratio));
}

// Gives x and y as fractions of the viewport, 0 to 1 from its left and top, and z as camera-space
// depth. With centre 640, left 0, width 1280 and focal 640, a point at camera x 1 and depth 2 has
// scale 320 and lands at (640 + 320) / 1280 = 0.75. Returns false and leaves *out alone while the
// projection is detached or has no area, which also rules out a division by zero.
bool EngineView::ProjectPoint(const mth::Vector3& world, mth::Vector3* out) const {
  const ViewProjection& p = m_Projection;
  if (!p.mu32_Attached || p.mu32_Width == 0 || p.mu32_Height == 0) return false;
  constexpr float kBehind = 2147483648.0f;
  const bool perspective = (m_Camera.mu32_Flags & renderer::CameraMatrix::kFlagPerspective) != 0;
  const mth::Vector3 v = m_Camera.m_View.TransformPoint(world);
  // A point at or behind the eye keeps this huge x and y, far outside 0 to 1, while its real depth
  // stays in z. The call still returns true, so callers must test z themselves.
  mth::Vector3 q(kBehind, kBehind, v.z);
  if (v.z > 0.0f) {
    const float scale = perspective ? p.mf_Focal / v.z : p.mf_Focal;
    q.x = (p.mf_CentreX + v.x * scale - static_cast<float>(p.mu32_Left)) / static_cast<float>(p.mu32_Width);
    q.y = (p.mf_CentreY + v.y * scale - static_cast<float>(p.mu32_Top)) / static_cast<float>(p.mu32_Height);
  }
  *out = q;
  return true;
}

// Runs ProjectPoint backwards: x and y are viewport fractions and z is the depth to place the
// point at. With the same numbers, 0.75 at depth 2 gives (960 - 640) * 2 / 640 = 1, the camera x
// it came from. A zero focal length is refused because it is a divisor here.
bool EngineView::UnprojectPoint(const mth::Vector3& point, mth::Vector3* out) const {
  const ViewProjection& p = m_Projection;
  if (!p.mu32_Attached || p.mu32_Width == 0 || p.mu32_Height == 0 || p.mf_Focal == 0.0f) return false;
  const bool perspective = (m_Camera.mu32_Flags & renderer::CameraMatrix::kFlagPerspective) != 0;
  const float perUnit = perspective ? point.z / p.mf_Focal : 1.0f / p.mf_Focal;
  const mth::Vector3 v(
      (point.x * static_cast<float>(p.mu32_Width) + static_cast<float>(p.mu32_Left) - p.mf_CentreX) * perUnit,
      (point.y * static_cast<float>(p.mu32_Height) + static_cast<float>(p.mu32_Top) - p.mf_CentreY) * perUnit,
      point.z);
  *out = m_Camera.m_Matrix.TransformPoint(v);
  return true;
}

// Projects the eight corners and returns their bounds in viewport fractions. The result is 1 when
// at least one corner is ahead of the eye and within the viewport. A corner behind the eye still
// enters the bounds, with ProjectPoint's huge x and y.
int32_t EngineView::ProjectBox(const mth::Vector3& boxMin, const mth::Vector3& boxMax, const mth::Matrix44& toWorld,
                               mth::Vector3* min, mth::Vector3* max) const {
  mth::Vector3 lo(BoundingBox::kHuge, BoundingBox::kHuge, BoundingBox::kHuge), hi = -lo;
  int32_t visible = 0;
  for (uint32_t corner = 0; corner < 8; ++corner) {
    // Bits 0, 1 and 2 of the counter choose max or min for x, y and z: corner 5 is max x, min y,
    // max z.
    const mth::Vector3 c(corner & 1 ? boxMax.x : boxMin.x, corner & 2 ? boxMax.y : boxMin.y,
                         corner & 4 ? boxMax.z : boxMin.z);
    mth::Vector3 q;
    // Failure depends on the view's projection and not on the point, so it shows at the first
    // corner, before *min and *max are written.
    if (!ProjectPoint(toWorld.TransformPoint(c), &q)) return 0;
    if (q.z > 0.0f && q.x >= 0.0f && q.x <= 1.0f && q.y >= 0.0f && q.y <= 1.0f) visible = 1;
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], q[i]);
      hi[i] = std::max(hi[i], q[i]);
    }
  }
  *min = lo;
  *max = hi;
  return visible;
}

WorldViews* WorldViews::Get() { return WorldManager::Get(); }

void WorldViews::InitView(EngineView* view) {
  if (!view) return;
  *view = EngineView{};
  view->m_Camera.Reset();
  view->Flags2() = EngineView::kInitialFlags2;
}

// The caller holds only a pointer to a view's words, so the owning view is found by comparing
// addresses. A pointer to anything else resets nothing.
void WorldManager::ResetView(world::View* words) {
  for (uint32_t i = 0; i < world::kViewCount; ++i)
    if (&ma_Views[i].m_Words == words) InitView(&ma_Views[i]);
}

// Replaces the whole flag word of each view, dropping bits set since, and discards queued extra
// views. The active list is derived from the views' enabled state, so it is rebuilt last.
void WorldViews::ResetViews() {
  mu32_ExtraViewCount = 0;
  for (uint32_t i = 0; i < world::kViewCount; ++i) {
    ma_Views[i].Flags() = kViewNumbers[i];
    ma_Views[i].mu32_MaskLow = EngineView::kInitialMaskLow;
    ma_Views[i].mu32_MaskHigh = EngineView::kInitialMaskHigh;
  }
  RebuildActiveViews();
}

void WorldViews::ApplyStoredView(uint32_t index, const WorldView& stored) {
  if (index >= world::kViewCount) return;
  renderer::CameraMatrix& camera = ma_Views[index].m_Camera;
  camera.m_Matrix = stored.m_Camera;
  // m_View is the inverse of m_Matrix, and projection and culling read both. Whoever writes the
  // camera matrix must refresh the inverse too, or points are transformed by the old camera.
  camera.m_View.SetInverseRigid(camera.m_Matrix);
  camera.mf_FieldOfView = ClampFov(stored.mf_FieldOfView);
}

void WorldManager::SetVerticalCentering(int32_t off) {
  if (renderer::SetupInterface* render = renderer::g_pSetup.Get()) render->SetVerticalFieldOfView(off != 0 ? 0 : 1);
  // The views' fields of view become horizontal ones of the 16:9 picture.
  SetWideScreen(off != 0);
}

void WorldViews::SetWideScreen(bool wide) {
  mi32_NarrowScreen = wide ? 0 : 1;
  for (uint32_t i = 0; i < world::kViewCount; ++i) {
    EngineView& view = ma_Views[i];
    const bool isWide = (view.Flags() & EngineView::kWideScreen) != 0;
    // A view already in the wanted mode is left alone, because the conversion is relative to the
    // current angle: widening 90 degrees gives about 121, and widening again would give about 145.
    if (isWide == wide) continue;
    if (wide)
      view.Flags() |= EngineView::kWideScreen;
    else
      view.Flags() &= ~EngineView::kWideScreen;
    view.m_Camera.mf_FieldOfView = EngineView::ConvertFieldOfView(view.m_Camera.mf_FieldOfView, wide);
  }
}

// Queues a view for the next SubmitViews pass that takes extra views. Returns false, queueing
// nothing, when the table is full or a cube face is being rendered.
bool WorldViews::AddExtraView(const ExtraViewBlock& block, const ExtraViewPoint& point,
                              const renderer::ViewpointFrame* viewpoint) {
  if (mu32_ExtraViewCount >= kMaxExtraViews) return false;
  if (renderer::ViewsInterface* render = renderer::g_pViews.Get(); render && render->IsRenderingCubeFace())
    return false;
  ExtraView& extra = ma_ExtraViews[mu32_ExtraViewCount++];
  extra.m_Block = block;
  extra.m_Viewpoint = viewpoint ? *viewpoint : renderer::ViewpointFrame{};
  // The copied count is capped at the frame's instance limit, whatever the caller passed.
  if (extra.m_Viewpoint.mu32_InstanceCount > renderer::ViewpointFrame::kMaxListInstances)
    extra.m_Viewpoint.mu32_InstanceCount = renderer::ViewpointFrame::kMaxListInstances;
  mth::Matrix44& m = extra.m_Matrix;
  m.SetIdentity();
  m.SetRow3(0, point.ma_Axes[0]);
  // Only the second axis is negated, which reverses the handedness of the basis: an axis of (0, 0,
  // 1) is stored as (0, 0, -1).
  m.SetRow3(1, -point.ma_Axes[1]);
  m.SetRow3(2, point.ma_Axes[2]);
  m.SetRow3(3, point.m_Position);
  m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
  m.m[3][3] = 1.0f;
  return true;
}

// Packs the indices of the enabled views to the front and ends them with -1: with views 0 and 2
// enabled the list reads 0, 2, -1. The array needs one entry more than kViewCount, for the case
// where all are enabled. Call it after changing which views are enabled.
void WorldViews::RebuildActiveViews() {
  uint32_t n = 0;
  for (uint32_t i = 0; i < world::kViewCount; ++i)
    if (ma_Views[i].IsEnabled()) mai32_ActiveViews[n++] = static_cast<int32_t>(i);
  mai32_ActiveViews[n] = -1;
}

// Walks the objects by rank and prepares the modifiers of those that are active. The callback
// reports whether the object's rank changed, and passes wentUp through unchanged for inactive
// objects.
void WorldManager::PrepareRenderLists(float step) {
  WalkRankLists(ma_RenderLists, kRankCount, Gao::kStateRenderUnvisited, Gao::kStateRenderParity, mu32_RenderParity != 0,
                [this, step](Gao* o, bool wentUp) {
                  if (!RefreshObjectActivation(o)) return wentUp;
                  // Preparing modifiers may change the rank, so it is read beforehand for the
                  // comparison.
                  const uint8_t rankBefore = o->mu8_RenderRank;
                  o->PrepareModifiersForFrame(step);
                  return wentUp || o->mu8_RenderRank != rankBefore;
                });
  // The parity handed to the walk alternates from one pass to the next, so it must flip exactly
  // once per pass, after the walk.
  mu32_RenderParity = mu32_RenderParity == 0 ? 1 : 0;
}

void WorldManager::UpdateModifierDrivenViews() {
  for (uint32_t i = 0; i < m_ModifierDrivenList.GetCount(); ++i) {
    Gao* o = m_ModifierDrivenList[i];
    if (RefreshObjectActivation(o)) o->UpdateModifierViews();
  }
}

// Applies the view's rectangle, or the full one in a screen-space mode, then copies the record's
// viewport into the view's projection. ProjectPoint and UnprojectPoint work from that copy;
// without a renderer it keeps its previous contents. The camera must be in the record before the
// call.
void WorldManager::ApplyViewViewport(EngineView& view, renderer::RenderView& record) {
  renderer::ViewsInterface* render = renderer::g_pViews.Get();
  if (!render) return;
  static constexpr float kFull[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  record.mu32_ScreenSpace = view.GetScreenSpaceMode();
  render->ApplyViewport(record, record.mu32_ScreenSpace ? kFull : view.maf_Viewport);
  view.m_Projection.CopyFrom(record.m_Viewport);
  record.m_ViewParameters = view.m_Projection;
}

// Refreshes the projections of all views, enabled or not, through temporary records that are not
// queued, so points can be projected without submitting a frame.
void WorldManager::ApplyViewViewports() {
  for (uint32_t i = 0; i < world::kViewCount; ++i) {
    renderer::RenderView record;
    record.m_Viewport.m_Camera.m_Camera = ma_Views[i].m_Camera;
    ApplyViewViewport(ma_Views[i], record);
  }
}

void WorldManager::SetupRenderView(uint32_t, EngineView& view, renderer::RenderView& record) {
  record.m_Viewport.m_Camera.m_Camera = view.m_Camera;
  ApplyViewViewport(view, record);
  if (!mi32_SectorRenderingOff) record.mu32_Flags |= kRecordSectorRender;
  if (!(mi32_AllSectorsActive & 1)) record.mu32_Flags |= kRecordSectorApply;
  // Either of the two bits is enough to withhold the sector view flag.
  if (!(view.Flags() & (EngineView::kNoSectorBit | EngineView::kNoSectorBit2))) record.mu32_Flags |= kRecordSectorView;
}

// Starts from a copy of the base view's record, so whatever is not replaced here, such as the
// viewport, is shared with that view.
void WorldManager::SubmitExtraView(ExtraView& extra, const renderer::RenderView& base) {
  renderer::RenderView record = base;
  record.mu32_Flags |= kRecordExtraView | kRecordSectorView;
  ExtraViewBlock& e = extra.m_Block;
  record.mu32_Kind = e.mu32_Kind;
  renderer::CameraMatrix& camera = record.m_Viewport.m_Camera.m_Camera;
  camera.mf_FieldOfView = e.mu32_Kind == renderer::RenderView::kKindCube ? kCubeFaceFov : ClampFov(e.mf_FieldOfView);
  // A block without a usable depth range (a viewpoint's carries none)
  // keeps the base view's: near equal to far makes a projection of NaNs,
  // which culls and draws nothing.
  const float nearPlane = e.maf_Range[0], farPlane = e.maf_Range[1];
  // A NaN in either plane fails these comparisons as well, and the base range stays. A range of
  // 0.1 to 500 is taken, one of 0 to 0 is not.
  if (nearPlane > 0.0f && farPlane > nearPlane && std::isfinite(farPlane)) {
    record.m_Viewport.m_Camera.mf_NearPlane = nearPlane;
    record.m_Viewport.m_Camera.mf_FarPlane = farPlane;
  }
  e.mau32_AfterRange[0] = e.mau32_AfterRange[1] = 0;
  if (e.mu32_Kind == renderer::RenderView::kKindPlanarReflection) {
    // The plane equation is normal · x + term = 0. For normal (0, 0, 1) through height 2 the term
    // is 0.005 - 2 = -1.995, which puts the mirror plane at 1.995, slightly behind the surface
    // along its normal.
    const float term = kMirrorOffset - e.m_Normal.Dot(e.m_Point);
    e.maf_Plane[0] = e.m_Normal.x;
    e.maf_Plane[1] = e.m_Normal.y;
    e.maf_Plane[2] = e.m_Normal.z;
    e.maf_Plane[3] = term;
    mth::Matrix44 reflect, mirrored;
    mth::Matrix44::Reflect(reflect, mth::Vector4(e.m_Normal, term));
    // A reflection follows the base camera and ignores the extra view's own matrix: with that
    // plane, a camera at height 5 is mirrored to 2 * 1.995 - 5 = -1.01.
    mirrored.Multiply(base.m_Viewport.m_Camera.m_Camera.m_Matrix, reflect);
    camera.m_Matrix = mirrored;
    std::memcpy(record.mf_ReflectionPlane, e.maf_Plane, sizeof(record.mf_ReflectionPlane));
  } else {
    camera.m_Matrix = extra.m_Matrix;
  }
  // Both branches replaced the camera matrix, so the inverse and the position copied from the base
  // are stale until refreshed here.
  camera.m_View.SetInverseRigid(camera.m_Matrix);
  const mth::Vector3 position = camera.m_Matrix.GetTranslation();
  record.mf_Position[0] = position.x;
  record.mf_Position[1] = position.y;
  record.mf_Position[2] = position.z;
  renderer::ViewsInterface* render = renderer::g_pViews.Get();
  if (!render) return;
  if (extra.m_Viewpoint.mp_Viewpoint)
    render->QueueViewpointView(record, extra.m_Viewpoint);
  else
    render->QueueView(record);
}

// For each enabled view: fit the viewport, run the per-view callbacks, build the record, queue the
// extra views, then queue the view itself. Extra views therefore reach the renderer before the
// view they were based on.
void WorldManager::SubmitViews(uint32_t viewArgument, const float* overrideViewport) {
  renderer::ViewsInterface* render = renderer::g_pViews.Get();
  for (uint32_t i = 0; i < world::kViewCount; ++i) {
    EngineView& view = ma_Views[i];
    if (!view.IsEnabled()) continue;
    float saved[4];
    std::memcpy(saved, view.maf_Viewport, sizeof(saved));
    if (overrideViewport) {
      float* v = view.maf_Viewport;
      // The view's rectangle (x, y, width, height) is nested inside the override. A right half
      // {0.5, 0, 0.5, 1} in {0.1, 0.2, 0.8, 0.6} becomes {0.5, 0.2, 0.4, 0.6}.
      v[0] = v[0] * overrideViewport[2] + overrideViewport[0];
      v[1] = v[1] * overrideViewport[3] + overrideViewport[1];
      v[2] *= overrideViewport[2];
      v[3] *= overrideViewport[3];
    }
    if (render) render->SetCurrentViewIndex(i);
    PerViewRecord perView = {};
    perView.mu32_View = i;
    // Callbacks run before the record is filled, so a camera they change is the one submitted.
    CallGlobalCallbacks(GlobalCallbackKind::kPerView, &perView);
    renderer::RenderView record;
    record.mu32_ViewportIndex = record.mu32_ViewportIndexCopy = i;
    SetupRenderView(viewArgument, view, record);
    if (!(view.Flags() & EngineView::kNoExtraViews)) {
      // Modifiers update their views before the queue is read, so extra views they add go out in
      // this pass. The count is then cleared, and a later view gets only what is queued after
      // that. A view with kNoExtraViews leaves the queue untouched.
      UpdateModifierDrivenViews();
      for (uint32_t e = 0; e < mu32_ExtraViewCount; ++e) SubmitExtraView(ma_ExtraViews[e], record);
      mu32_ExtraViewCount = 0;
    }
    // Set after the extra views have copied the record, so this choice applies to the main view
    // alone.
    if (!(view.Flags() & EngineView::kNotOverlayFirst))
      record.mu32_Flags |= kRecordOverlayFirst;
    else
      record.mu32_Flags &= ~kRecordOverlayFirst;
    if (mp_Environment) {
      const mth::Vector3 camera = record.m_Viewport.m_Camera.m_Camera.m_Matrix.GetTranslation();
      mp_Environment->Update(i, camera, true, TIM_GetGameTime());
      record.mp_Settings = mp_Environment->GetRendererSettings(i);
    }
    if (render) {
      render->QueueView(record);
      render->SetCurrentViewIndex(kCurrentViewNone);
    }
    // Undoes the override; otherwise it would be applied again to an already shrunken rectangle on
    // the next call.
    std::memcpy(view.maf_Viewport, saved, sizeof(saved));
  }
}

namespace {

// The view a script number names (10 and above stand for number - 10) and
// the box to measure: the one given, else the modifier's own. False
// without a modifier, a valid view or a box.
bool MeasuredViewAndBox(int32_t viewNumber, Modifier* modifier, const BoundingBox* volume, uint32_t* view,
                        BoundingBox* box) {
  // So 2 and 12 both name view 2, and 10 names view 0. Negative numbers are left as they are and
  // rejected below.
  const int32_t n = viewNumber >= 10 ? viewNumber - 10 : viewNumber;
  // A modifier is required even when a volume is given, because the callers take the box's
  // transform from its owner.
  if (!modifier || n < 0 || static_cast<uint32_t>(n) >= world::kViewCount) return false;
  *view = static_cast<uint32_t>(n);
  if (volume) {
    *box = *volume;
    return true;
  }
  box->SetEmpty();
  return modifier->GetBoundingBox(box);
}

}  // namespace

// True means that the view and box could be measured, not that the object is visible. The ratio
// stays 0 without a renderer, while the distance is still filled in.
bool WorldViews::GetViewMetrics(int32_t viewNumber, Modifier* modifier, const BoundingBox* volume, uint8_t* ratio,
                                float* distance) {
  if (ratio) *ratio = 0;
  if (!TestObjectInView(viewNumber, modifier, volume, nullptr, distance)) return false;
  uint32_t n = 0;
  BoundingBox box;
  renderer::ViewsInterface* render = renderer::g_pViews.Get();
  if (ratio && render && MeasuredViewAndBox(viewNumber, modifier, volume, &n, &box)) {
    Gao* owner = modifier->GetOwnerGao();
    *ratio = render->MeasureScreenRatio(box.m_Min, box.m_Max, owner ? owner->GetGlobalMatrix() : Transform(),
                                        ma_Views[n].m_Camera);
  }
  return true;
}

// Outputs are preset to not visible and kHuge, which is what remains when the view or box is
// invalid. A box outside the view still returns true, with *visible at 0.
bool WorldViews::TestObjectInView(int32_t viewNumber, Modifier* modifier, const BoundingBox* volume,
                                  int32_t* visible, float* distance) {
  if (visible) *visible = 0;
  if (distance) *distance = BoundingBox::kHuge;
  uint32_t n = 0;
  BoundingBox box;
  if (!MeasuredViewAndBox(viewNumber, modifier, volume, &n, &box)) return false;
  mth::Matrix44 toWorld = mth::Matrix44::Identity();
  if (Gao* owner = modifier->GetOwnerGao()) owner->GetGlobalMatrix().GetMatrix(toWorld);
  const renderer::CameraMatrix& camera = ma_Views[n].m_Camera;
  // At 90 degrees the slope is 1, so at depth 10 a corner with x = 12 is beyond the side plane.
  // The same slope bounds x and y.
  const float slope = std::tan(ClampFov(camera.mf_FieldOfView) * 0.5f);
  // The box is outside when every corner lies beyond one of the frustum's
  // side planes or behind the eye (camera space: +z ahead).
  uint32_t outside[5] = {};
  BoundingBox worldBox;
  worldBox.SetEmpty();
  for (int c = 0; c < 8; ++c) {
    const mth::Vector3 corner((c & 1) ? box.m_Max.x : box.m_Min.x, (c & 2) ? box.m_Max.y : box.m_Min.y,
                              (c & 4) ? box.m_Max.z : box.m_Min.z);
    const mth::Vector3 w = toWorld.TransformPoint(corner);
    worldBox.Merge(w);
    const mth::Vector3 v = camera.m_View.TransformPoint(w);
    const float reach = v.z * slope;
    outside[0] += v.z < 0.0f;
    outside[1] += v.x > reach;
    outside[2] += -v.x > reach;
    outside[3] += v.y > reach;
    outside[4] += -v.y > reach;
  }
  // All eight corners must fail the same plane. A box with corners outside different planes counts
  // as visible, even if it passes just beside an edge of the frustum.
  const bool culled = std::any_of(std::begin(outside), std::end(outside), [](uint32_t k) { return k == 8; });
  if (visible) *visible = culled ? 0 : 1;
  if (distance) {
    const mth::Vector3 eye = camera.m_Matrix.GetTranslation();
    mth::Vector3 nearest;
    // Clamping the eye to the world-aligned box gives its closest point: for x from 2 to 4 and an
    // eye at 7 that is 4, a distance of 3. An eye inside gives 0.
    for (int i = 0; i < 3; ++i) nearest[i] = std::clamp(eye[i], worldBox.m_Min[i], worldBox.m_Max[i]);
    *distance = (nearest - eye).Length();
  }
  return true;
}

void Gao::PrepareModifiersForFrame(float step) {
  constexpr uint32_t kTakesPart = Modifier::kApplied | Modifier::kWantsPrepareFrame;
  for (uint32_t k = 0; k < GetModifierCount(); ++k) {
    Modifier* m = GetModifierAt(k);
    // Both bits must be set, hence the comparison with the whole mask; a plain non-zero test would
    // accept either one.
    if (m && (m->mu32_Flags & kTakesPart) == kTakesPart) {
      m->mp_Owner = this;
      m->PrepareFrame(step);
    }
  }
}

void Gao::UpdateModifierViews() {
  for (uint32_t k = 0; k < GetModifierCount(); ++k) {
    Modifier* m = GetModifierAt(k);
    if (m && (m->mu32_Flags & Modifier::kApplied) && (m->GetCapabilities() & Modifier::kCapViewpoint)) {
      // The owner is set before the call so that UpdateView sees the object it is being run for.
      m->mp_Owner = this;
      m->UpdateView();
    }
  }
}
