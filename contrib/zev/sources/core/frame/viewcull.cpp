// The view cull: the frustum and clip volume of a view, the walk from the
// cells around the eye through neighbours, and the test of every reached
// cell's owners against the clip volume, the occluders, their masks and
// their distances.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/base/matrixhelpers.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/base/viewowner.h"
#include "core/frame/visibilitymanager.h"
#include "kernel/app/log.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/services/renderer/frame.h"
#include "lighting/rendersettings.h"

namespace zev {

using mth::Matrix44;
using mth::Vector3;
using mth::Vector4;

namespace {

constexpr float kEyeSphere = 0.05f;
constexpr float kEyeSphereWide = 0.1f;
constexpr float kFarLimitMargin = 1.05f;
constexpr float kDefaultPercent = 100.0f;
constexpr float kReferenceFocal = 0.6553853f;
// TestItem() adds this bit to the collector's mask, so owners with it among their render flags
// pass the mask test whatever was asked for.
constexpr uint32_t kAlwaysReported = 0x1000000;

// Points are row vectors here, so coordinate j of a transformed point is its dot product with
// column j. The frustum planes are sums and differences of such columns.
Vector4 Column(const Matrix44& m, int j) { return Vector4(m.m[0][j], m.m[1][j], m.m[2][j], m.m[3][j]); }

// Scales w along with the normal, so that plane values become true distances. A plane without a
// normal is returned as it is, which avoids dividing by zero.
Vector4 Normalised(const Vector4& p) {
  const float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
  if (length <= 0.0f) return p;
  const float inv = 1.0f / length;
  return Vector4(p.x * inv, p.y * inv, p.z * inv, p.w * inv);
}

Vector4 Sum(const Vector4& a, const Vector4& b) { return Vector4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
Vector4 Difference(const Vector4& a, const Vector4& b) { return Vector4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }

float MaxViewDistance(const Renderer* renderer) {
  return renderer ? renderer->GetSettings().mf_MaxViewDistance : 100000.0f;
}

// A point of normalised device space brought back by the inverse
// projection (with the division by w).
Vector3 Unproject(const Matrix44& inverse, float x, float y, float z) {
  const Vector4 h = TransformHomogeneous(inverse, Vector3(x, y, z));
  const float w = h.w != 0.0f ? 1.0f / h.w : 1.0f;
  return Vector3(h.x * w, h.y * w, h.z * w);
}

}  // namespace

// ---------------------------------------------------------------- arena

bool CullArena::Begin() {
  mu32_Used = 0;
  mb_Full = false;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  // The 16 extra bytes let Carve() move the start up to a 16-byte boundary and still have kSize
  // bytes. After a failure mp_Block is null and each Carve() reports the arena as full.
  mp_Block = allocator ? static_cast<uint8_t*>(allocator->AllocTemp(kSize + 16)) : nullptr;
  return mp_Block != nullptr;
}

void CullArena::End() {
  if (mp_Block)
    if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->FreeTemp(mp_Block);
  mp_Block = nullptr;
}

// Hands out pieces by moving an offset. They cannot be freed singly and become invalid together at
// End(). A refusal sets mb_Full, which Cull() looks at once the tests are done.
void* CullArena::Carve(uint32_t bytes) {
  if (!mp_Block) {
    mb_Full = true;
    return nullptr;
  }
  const uintptr_t base = (reinterpret_cast<uintptr_t>(mp_Block) + 15) & ~uintptr_t(15);
  // Sizes are rounded up to keep the next piece aligned, so 20 bytes take 32.
  const uint32_t size = (bytes + 15) & ~15u;
  // Written as a subtraction because mu32_Used does not exceed kSize, whereas adding size to it
  // could overflow.
  if (size > kSize - mu32_Used) {
    mb_Full = true;
    return nullptr;
  }
  void* piece = reinterpret_cast<void*>(base + mu32_Used);
  mu32_Used += size;
  return piece;
}

// ---------------------------------------------------------------- frusta

void Zev_VisibilityManager::BuildFrustum(const Matrix44& view, ViewFrustum& f) const {
  const Renderer* renderer = mp_Renderer;
  Matrix44 p;
  if (renderer)
    p = renderer->GetTransformsConst().m_Projection;
  else
    p.SetIdentity();
  f.m_Camera.SetInverseRigid(view);
  Matrix44 m;
  m.Multiply(view, p);
  const Vector4 c0 = Column(m, 0), c1 = Column(m, 1), c2 = Column(m, 2), c3 = Column(m, 3);
  // A point is inside when x + w is not negative, and the negation turns the plane outward. All
  // six planes follow this rule: a positive distance means outside.
  f.m_Planes[ViewFrustum::kLeft] = Normalised(Negated(Sum(c0, c3)));
  f.m_Planes[ViewFrustum::kRight] = Normalised(Negated(Difference(c3, c0)));
  f.m_Planes[ViewFrustum::kTop] = Normalised(Negated(Difference(c3, c1)));
  f.m_Planes[ViewFrustum::kBottom] = Normalised(Negated(Sum(c1, c3)));
  // Device depth starts at 0 and not at -w, so the near plane is the z column alone.
  f.m_Planes[ViewFrustum::kNear] = Normalised(Negated(c2));
  f.m_Planes[ViewFrustum::kFar] = Normalised(Negated(Difference(c3, c2)));

  const Vector3 eye = f.m_Camera.GetTranslation();
  const Vector4& nearPlane = f.m_Planes[ViewFrustum::kNear];
  const float horizontal = std::sqrt(nearPlane.x * nearPlane.x + nearPlane.y * nearPlane.y);
  // The near plane's normal points backward, so its horizontal part gives an upright plane through
  // the eye that is positive behind the viewer. Looking straight up or down leaves no horizontal
  // part, and the x axis steps in to avoid a division by zero.
  const Vector3 back = horizontal > 0.0f ? Vector3(nearPlane.x / horizontal, nearPlane.y / horizontal, 0.0f)
                                         : Vector3(1.0f, 0.0f, 0.0f);
  f.m_BackPlane = Vector4(back, -back.Dot(eye));

  float left, right, bottom, top, nearDistance, farDistance;
  // Here w also depends on x or y, so the short formulas below do not hold. The corners of the
  // device volume are brought back one by one and their extremes taken.
  if (p.m[0][3] != 0.0f || p.m[1][3] != 0.0f) {
    Matrix44 inverse;
    MatrixInvert(inverse, p);
    left = bottom = nearDistance = farDistance = 3.4e38f;
    right = top = -3.4e38f;
    for (int corner = 0; corner < 4; ++corner) {
      const float x = (corner & 1) ? 1.0f : -1.0f, y = (corner & 2) ? 1.0f : -1.0f;
      const Vector3 atNear = Unproject(inverse, x, y, 0.0f);
      const Vector3 atFar = Unproject(inverse, x, y, 1.0f);
      left = std::min(left, atNear.x);
      right = std::max(right, atNear.x);
      bottom = std::min(bottom, atNear.y);
      top = std::max(top, atNear.y);
      nearDistance = std::min(nearDistance, atNear.z);
      farDistance = std::min(farDistance, atFar.z);
    }
    f.mu8_IsOrthographic = f.mu8_IsPerspective = 0;
  } else {
    // Solves for the view depth that projects to 0. With m[2][2] at 1.01 and m[3][2] at -1.01 the
    // near distance is 1, and the perspective formula below then gives a far distance of 101.
    nearDistance = p.m[2][2] != 0.0f ? -p.m[3][2] / p.m[2][2] : 0.0f;
    f.mu8_IsPerspective = p.m[2][3] != 0.0f;
    f.mu8_IsOrthographic = !f.mu8_IsPerspective;
    if (f.mu8_IsOrthographic) {
      // Solves x * m[0][0] + m[3][0] = -1 for the left edge, and the other three edges likewise.
      // The offset in row 3 allows for a window that is off centre.
      left = -(1.0f + p.m[3][0]) / p.m[0][0];
      right = (1.0f - p.m[3][0]) / p.m[0][0];
      bottom = -(1.0f + p.m[3][1]) / p.m[1][1];
      top = (1.0f - p.m[3][1]) / p.m[1][1];
      farDistance = nearDistance + 1.0f / p.m[2][2];
    } else {
      left = -nearDistance / p.m[0][0];
      right = nearDistance / p.m[0][0];
      bottom = -nearDistance / p.m[1][1];
      top = nearDistance / p.m[1][1];
      farDistance = -p.m[2][2] / (1.0f - p.m[2][2]) * nearDistance;
    }
  }
  f.mf_NearDistance = nearDistance;
  f.mf_FarDistance = std::min(farDistance, MaxViewDistance(mp_Renderer));
  const Vector3 axisX = f.m_Camera.GetRow3(0), axisY = f.m_Camera.GetRow3(1), axisZ = f.m_Camera.GetRow3(2);
  const float xs[4] = {left, right, right, left};
  const float ys[4] = {top, top, bottom, bottom};
  // The corners run around the rectangle, from top left over top right and bottom right to bottom
  // left.
  for (int i = 0; i < 4; ++i) f.m_NearCorners[i] = eye + axisX * xs[i] + axisY * ys[i] + axisZ * nearDistance;
}

// Fills the holder from the override volume when one is set, otherwise from the frustum. Either
// way the reference starts without occluders.
void Zev_VisibilityManager::BuildClipVolume(ClipVolumeHolder& holder, const ViewFrustum& frustum) const {
  holder.m_Ref.mp_Volume = &holder.m_Volume;
  holder.m_Ref.mp_Occluders = nullptr;
  holder.m_Ref.mu8_OccluderCount = 0;
  ClipVolume& v = holder.m_Volume;
  if (const ClipVolume* override = mp_OverrideVolume) {
    // The holder has room for 11 of each; more would not fit.
    v.mu8_PlaneCount = std::min<uint8_t>(override->mu8_PlaneCount, ClipVolumeHolder::kRoom);
    v.mu8_FirstPlane = override->mu8_FirstPlane;
    v.mu8_PointCount = std::min<uint8_t>(override->mu8_PointCount, ClipVolumeHolder::kRoom);
    if (v.mu8_PlaneCount) std::memcpy(holder.m_Planes, override->mp_Planes, v.mu8_PlaneCount * sizeof(Vector4));
    if (v.mu8_PointCount) std::memcpy(holder.m_Points, override->mp_Points, v.mu8_PointCount * sizeof(Vector3));
    return;
  }
  // The near plane sits at index 0 with the side planes from index 1, where mu8_FirstPlane points.
  // There is no far plane among them: TestItem() passes a distance limit to the visibility test
  // instead.
  holder.m_Planes[0] = frustum.m_Planes[ViewFrustum::kNear];
  holder.m_Planes[1] = frustum.m_Planes[ViewFrustum::kLeft];
  holder.m_Planes[2] = frustum.m_Planes[ViewFrustum::kRight];
  holder.m_Planes[3] = frustum.m_Planes[ViewFrustum::kBottom];
  holder.m_Planes[4] = frustum.m_Planes[ViewFrustum::kTop];
  for (int i = 0; i < 4; ++i) holder.m_Points[i] = frustum.m_NearCorners[i];
  v.mu8_PlaneCount = 5;
  v.mu8_FirstPlane = 1;
  v.mu8_PointCount = 4;
}

void Zev_VisibilityManager::MakeFrustumCurrent(const ViewFrustum& frustum) {
  m_CurrentFrustum = frustum;
  // The two normals are opposite, so the eye's position cancels out of the sum and the depth
  // between the planes is left. Near 1 and far 101 give 100, and with the margin a limit of 105
  // unless the maximum view distance is smaller.
  const float depth = -(frustum.m_Planes[ViewFrustum::kNear].w + frustum.m_Planes[ViewFrustum::kFar].w);
  mf_FarLimit = kFarLimitMargin * std::min(MaxViewDistance(mp_Renderer), depth);
}

void Zev_VisibilityManager::PrepareViews() {
  const Renderer* renderer = mp_Renderer;
  Matrix44 view, projection;
  view.SetIdentity();
  projection.SetIdentity();
  if (renderer) {
    view = renderer->GetTransformsConst().m_View;
    projection = renderer->GetTransformsConst().m_Projection;
  }
  BuildFrustum(view, m_MainFrustum);
  BuildClipVolume(m_MainVolume, m_MainFrustum);
  if (mu32_Flags & (visibility::kFlagTraverseSecondary | visibility::kFlagTestSecondary)) {
    Matrix44 secondaryView;
    // The secondary view is stored as a camera matrix and has to be inverted into a view matrix.
    // BuildFrustum() takes the projection from the renderer, so both frusta share it.
    secondaryView.SetInverseRigid(m_SecondaryCamera);
    BuildFrustum(secondaryView, m_SecondaryFrustum);
    BuildClipVolume(m_SecondaryVolume, m_SecondaryFrustum);
  }
  float percent = kDefaultPercent;
  if (renderer)
    if (const RenderSettings* settings = renderer->GetCurrentRenderSettings())
      percent = settings->m_view.visibilityPercent;
  mf_DistanceScale = percent * 0.01f;
  // A longer focal length makes things larger on screen, so they stay visible further out. At 100
  // percent the scale is 1 when the smaller focal term is about 1.526, and 2 when it is twice
  // that.
  if (projection.m[2][3] != 0.0f)
    mf_DistanceScale *= kReferenceFocal * std::min(projection.m[0][0], projection.m[1][1]);
}

// ---------------------------------------------------------------- cull list

uint32_t Zev_VisibilityManager::PutOnCullList(CellContent* content, ClipVolume* clip) {
  if (!mp_CullList || mu32_CullCount >= kCullListSize) return kCullListSize;
  auto* ref = static_cast<ClipRef*>(m_Arena.Carve(sizeof(ClipRef)));
  if (!ref) {
    mb_CullCut = true;
    return kCullListSize;
  }
  *ref = ClipRef{clip, nullptr, 0};
  // Index and stamp belong together: the index refers to the present list only while the stamp
  // equals the current visit stamp.
  content->mu32_ListStamp = mu32_VisitStamp;
  content->mu32_ListIndex = mu32_CullCount;
  mp_CullList[mu32_CullCount] = CullListItem{content, ref};
  return ++mu32_CullCount;
}

// Gives a listed item its own set of occluders, copied into the arena. The mask selects among the
// first three, so 5 attaches occluders 0 and 2. An empty mask or an item beyond the list changes
// nothing.
void Zev_VisibilityManager::AttachOccluders(uint32_t item, Occluder* const* occluders, uint32_t mask) {
  mask &= 7;
  if (mask == 0 || item >= mu32_CullCount) return;
  const uint32_t sets = static_cast<uint32_t>(std::popcount(mask));
  auto* volumes = static_cast<ClipVolume*>(m_Arena.Carve(sets * sizeof(ClipVolume)));
  if (!volumes) {
    mb_CullCut = true;
    return;
  }
  uint32_t made = 0;
  for (uint32_t i = 0; i < kMaxAttached && made < sets; ++i) {
    if (!(mask & (1u << i))) continue;
    const Occluder* occluder = occluders[i];
    auto* planes = static_cast<Vector4*>(m_Arena.Carve(occluder->mu8_PlaneCount * sizeof(Vector4)));
    if (!planes && occluder->mu8_PlaneCount) {
      mb_CullCut = true;
      break;
    }
    std::memcpy(planes, occluder->m_Planes, occluder->mu8_PlaneCount * sizeof(Vector4));
    volumes[made++] = ClipVolume{occluder->mu8_PlaneCount, 1, 0, nullptr, planes};
  }
  ClipRef* ref = mp_CullList[item].mp_Clip;
  ref->mp_Occluders = volumes;
  // Records the sets that were completed, so a copy cut short by a full arena still leaves a
  // usable list.
  ref->mu8_OccluderCount = static_cast<uint8_t>(made);
}

// Visits the cells next to this one, leaving out those the clip volume does not reach and giving
// the others a clip volume with fewer planes where possible. Neighbours without a volume, or
// marked as not through neighbours, get the clip volume unchanged and untested.
void Zev_VisibilityManager::TraverseNeighbours(VisibilityCell& cell, ClipVolume* clip, Occluder* const* occluders,
                                               uint32_t count) {
  for (uint32_t n = 0; n < cell.m_Neighbours.Count(); ++n) {
    VisibilityCell* neighbour = cell.m_Neighbours[n];
    ClipVolume* reduced = clip;
    const CellVolume* volume = neighbour->GetVolume();
    if (!neighbour->mu8_NotThroughNeighbours && volume) {
      uint32_t satisfied = 0;  // planes the neighbour lies wholly inside
      bool outside = false;
      for (uint32_t i = 0; i < clip->mu8_PlaneCount && !outside; ++i) {
        float max, min;
        volume->DistanceRange(clip->mp_Planes[i], max, min);
        if (min > 0.0f) outside = true;
        // With its largest distance below zero the whole neighbour is inside this plane, which
        // then cannot reject anything in it. If planes 1 and 2 of five are met this way, three
        // remain to be tested. The mask has 32 bits, so later planes are simply kept.
        if (max < 0.0f && i < 32) satisfied |= 1u << i;
      }
      if (outside) continue;
      if (satisfied) {
        auto* header = static_cast<ClipVolume*>(m_Arena.Carve(sizeof(ClipVolume)));
        const uint32_t kept = clip->mu8_PlaneCount - static_cast<uint32_t>(std::popcount(satisfied));
        auto* planes = static_cast<Vector4*>(m_Arena.Carve((kept ? kept : 1) * sizeof(Vector4)));
        if (!header || !planes) {
          mb_CullCut = true;
          return;
        }
        uint32_t k = 0;
        for (uint32_t i = 0; i < clip->mu8_PlaneCount; ++i)
          if (!(satisfied & (1u << i))) planes[k++] = clip->mp_Planes[i];
        *header = ClipVolume{static_cast<uint8_t>(k), clip->mu8_FirstPlane, clip->mu8_PointCount, clip->mp_Points,
                             planes};
        reduced = header;
      }
    }
    // Passes false for throughNeighbours, where Walk() passes true for the cells around the eye.
    neighbour->Traverse(reduced, false, occluders, count);
  }
}

// ---------------------------------------------------------------- the cull

void Zev_VisibilityManager::NoCullingWalk(VisibilityScene& scene) {
  // A new stamp comes first because PutOnCullList() writes it into each content. The cells are
  // then taken without a walk; their owners still go through the tests in Cull().
  NextVisitStamp();
  mp_CurrentClip = &m_MainVolume.m_Ref;
  mu32_EyeCellCount = 0;
  ClipVolume* clip = &m_MainVolume.m_Volume;
  scene.ForEachCell([clip](VisibilityCell* cell) { cell->TakeAll(clip); });
  MakeFrustumCurrent(m_MainFrustum);
  mp_CurrentClip = &m_MainVolume.m_Ref;
}

void Zev_VisibilityManager::Walk(VisibilityScene& scene) {
  if (!(mu32_Flags & visibility::kFlagCellCulling)) {
    NoCullingWalk(scene);
    return;
  }
  // The two flags are independent, so cells can be reached with one view while their owners are
  // tested against the other.
  const bool traverseSecondary = (mu32_Flags & visibility::kFlagTraverseSecondary) != 0;
  const bool testSecondary = (mu32_Flags & visibility::kFlagTestSecondary) != 0;
  ClipVolumeHolder& traversal = traverseSecondary ? m_SecondaryVolume : m_MainVolume;
  const Renderer* renderer = mp_Renderer;
  m_EyePosition = traverseSecondary ? m_SecondaryCamera.GetTranslation()
                                    : (renderer ? renderer->GetTransformsConst().m_Camera.GetTranslation()
                                                : m_MainFrustum.m_Camera.GetTranslation());
  mp_CurrentClip = &traversal.m_Ref;
  MakeFrustumCurrent(traverseSecondary ? m_SecondaryFrustum : m_MainFrustum);

  uint32_t found = 0;
  scene.FindCellsAtPoint(255, m_EyePosition, kMaxEyeCells, mu16_EyeCells, &found);
  const Matrix44 identity = Matrix44::Identity();
  // The eye lies in at least one cell. A small sphere around it then looks for cells of higher
  // priority than the first one found, and if there are some they replace the whole list.
  if (found) {
    const uint8_t priority = scene.GetCell(mu16_EyeCells[0])->mu8_Priority;
    Sphere sphere(m_EyePosition, kEyeSphere);
    uint16_t around[kMaxEyeCells];
    uint32_t aroundCount = 0;
    scene.FindCellsInVolume(255, identity, sphere, kMaxEyeCells, around, &aroundCount);
    uint32_t higher = 0;
    for (uint32_t i = 0; i < aroundCount; ++i)
      if (scene.GetCell(around[i])->mu8_Priority > priority) around[higher++] = around[i];
    if (higher) {
      std::copy(around, around + higher, mu16_EyeCells);
      found = higher;
    }
  } else {
    // The eye is in no cell, perhaps just beyond a border, so a wider sphere is tried. If that
    // finds nothing either there is no place to start from, and everything is taken.
    Sphere sphere(m_EyePosition, kEyeSphereWide);
    scene.FindCellsInVolume(255, identity, sphere, kMaxEyeCells, mu16_EyeCells, &found);
    if (!found) {
      NoCullingWalk(scene);
      return;
    }
  }
  mu32_EyeCellCount = found;
  mu32_StartCount = 0;
  for (uint32_t i = 0; i < found && mu32_StartCount < kStartListSize; ++i)
    mp_StartList[mu32_StartCount++] = StartItem{scene.GetCell(mu16_EyeCells[i]), &traversal.m_Volume};
  NextVisitStamp();
  for (uint32_t i = 0; i < mu32_StartCount; ++i)
    mp_StartList[i].mp_Cell->Traverse(mp_StartList[i].mp_Clip, true, nullptr, 0);

  ClipVolumeHolder& test = testSecondary ? m_SecondaryVolume : m_MainVolume;
  // From here on the frustum and far limit are those of the testing view, which TestItem() reads.
  MakeFrustumCurrent(testSecondary ? m_SecondaryFrustum : m_MainFrustum);
  // The listed items still refer to the clip volumes of the traversal view. Redirecting them also
  // drops the occluders attached on the way, since the test reference has none.
  if (traverseSecondary != testSecondary)
    for (uint32_t i = 0; i < mu32_CullCount; ++i) mp_CullList[i].mp_Clip = &test.m_Ref;
  // The root cell is walked last and with the test volume, so its items need no redirection.
  if (scene.mp_RootCell) scene.mp_RootCell->Traverse(&test.m_Volume, false, nullptr, 0);
  mp_CurrentClip = &test.m_Ref;
}

// Runs the owners of one listed content through the flag tests first and the volume test last, as
// that is the costliest. Survivors are stamped and reported.
void Zev_VisibilityManager::TestItem(const CullListItem& item, Collector* collector) {
  const uint32_t mask = collector->mu32_Mask | kAlwaysReported;
  const CellContent& content = *item.mp_Content;
  const float scale = mf_DistanceScale;
  // Contents are ordered by view distance, so owners that fall short of the minimum can be skipped
  // as a block. With a minimum of 10 and a scale of 2 the loop starts at view distance 5. A scale
  // of 0 starts it at 0 and avoids the division.
  const uint32_t first = content.FirstAtDistance(scale > 0.0f ? mf_MinimumCullDistance / scale : 0.0f);
  uint32_t required = 0, excluded = 0;
  if (mp_Renderer) {
    const renderer::Viewport& main = mp_Renderer->GetViewportState().m_Main;
    required = main.mu32_RequiredVisibility;
    excluded = main.mu32_ExcludedVisibility;
  }
  const bool distanceCulling = (mu32_Flags & visibility::kFlagDistanceCulling) != 0;
  const Vector4& nearPlane = m_CurrentFrustum.m_Planes[ViewFrustum::kNear];
  // Owners live apart in memory and the loop is bound by fetching them:
  // ask for owners a few places ahead, and for their volumes once their
  // own fetch has had time to land.
  constexpr uint32_t kOwnerAhead = 8, kVolumeAhead = 4;
  const uint32_t count = content.m_Objects.Count();
  for (uint32_t i = first; i < count; ++i) {
    if (i + kOwnerAhead < count) {
      const ViewOwner* ahead = content.m_Objects[i + kOwnerAhead];
      __builtin_prefetch(&ahead->mu32_RenderFlags);
      __builtin_prefetch(&ahead->mp_Volume);
    }
    if (i + kVolumeAhead < count)
      if (const BoundingVolume* volume = content.m_Objects[i + kVolumeAhead]->mp_Volume) __builtin_prefetch(volume);
    ViewOwner* owner = content.m_Objects[i];
    // An owner may be in several listed contents; the stamp keeps it from being reported twice in
    // one cull.
    if (!(owner->mu32_RenderFlags & mask) || owner->mu32_VisitStamp == mu32_VisitStamp) continue;
    // One excluded bit is enough to drop the owner, while the required bits must all be present.
    // The display flags below follow the same rule.
    if ((owner->mu32_VisibilityMask & excluded) || (owner->mu32_VisibilityMask & required) != required) continue;
    if ((owner->mu32_DisplayFlags & mu32_RequiredDisplayFlags) != mu32_RequiredDisplayFlags ||
        (owner->mu32_DisplayFlags & mu32_ExcludedDisplayFlags))
      continue;
    // An owner without a bounding volume cannot be tested: it is skipped.
    if (!owner->mp_Volume || !IsOwnerInDrawnSector(*owner)) continue;
    if (mf_SizeThreshold > 0.0f) {
      Vector3 centre;
      float radius = 0.0f;
      owner->mp_Volume->GetCenterRadius(centre, radius);
      // Compares the diameter, so with a threshold of 1 an owner of radius 0.4 is dropped.
      if (2.0f * radius < mf_SizeThreshold) continue;
    }
    const float limit = distanceCulling ? std::min(owner->mf_ViewDistance * scale, mf_FarLimit) : mf_FarLimit;
    if (owner->mp_Volume->IsVisible(owner->m_Matrix, *item.mp_Clip, limit, nearPlane)) {
      // Stamped only on success: an owner rejected here may still be seen through another cell's
      // item with a different clip volume.
      owner->mu32_VisitStamp = mu32_VisitStamp;
      collector->Report(owner);
    }
  }
}

// True as soon as one of the owner's cells is the root or an active sector, so an owner in cells 7
// and 9 is drawn if either is active. Owners without links are drawn too. The check applies to
// scene 0 and is passed over when the frame service is absent.
bool Zev_VisibilityManager::IsOwnerInDrawnSector(const ViewOwner& owner) const {
  if (!mb_SectorCull || owner.mu8_Scene != 0) return true;
  renderer::FrameInterface* services = renderer::g_pFrame.Get();
  if (!services) return true;
  bool inSector = false;
  for (const CellLink* link = owner.mp_CellLinks; link; link = link->mp_Next) {
    const uint32_t sector = link->mp_Cell ? link->mp_Cell->mu16_Index : 0;
    if (sector == 0) return true;  // the root: outside every sector
    if (services->IsSectorActive(sector)) return true;
    inSector = true;
  }
  return !inSector;
}

void Zev_VisibilityManager::Cull(uint32_t sceneIndex, Collector* collector) {
  VisibilityScene* scene = GetScene(sceneIndex);
  if (!collector) return;
  // The view set-up leaves its matrices in the pass state without applying
  // them; the frustum must come from the ones this view will draw with.
  if (mp_Renderer) mp_Renderer->ApplyStateMatrices();
  // Comes before the scene test, so that a missing scene still leaves the collector begun and with
  // nothing reported.
  collector->Begin();
  if (!scene) return;

  mem::AllocatorInterface* allocator = mem::GetAllocator();
  // One temporary block serves three arrays laid end to end: the cull list, the start list and the
  // candidates. A single FreeTemp() releases them.
  const size_t listBytes = kCullListSize * sizeof(CullListItem) + kStartListSize * sizeof(StartItem) +
                           kCandidateRoom * sizeof(CellCandidate);
  void* lists = allocator ? allocator->AllocTemp(listBytes) : nullptr;
  if (!lists) return;
  mp_CullList = static_cast<CullListItem*>(lists);
  mp_StartList = reinterpret_cast<StartItem*>(mp_CullList + kCullListSize);
  mp_Candidates = reinterpret_cast<CellCandidate*>(mp_StartList + kStartListSize);
  mu32_CullCount = mu32_StartCount = 0;
  mb_CullCut = false;
  m_Arena.Begin();

  // Saved view (flag 0x10): the frustum, the far limit and the current
  // clip volume's content, which this cull rebuilds.
  const bool save = (mu32_Flags & visibility::kFlagSaveView) != 0;
  ViewFrustum savedFrustum;
  ClipRef* savedClip = mp_CurrentClip;
  const float savedFar = mf_FarLimit;
  ClipVolume savedVolume{};
  Vector4* savedPlanes = nullptr;
  Vector3* savedPoints = nullptr;
  if (save) {
    savedFrustum = m_CurrentFrustum;
    // PrepareViews() rewrites the volumes in place, so keeping the pointer is not enough: the
    // planes and points are copied into the arena as well.
    if (savedClip && savedClip->mp_Volume) {
      savedVolume = *savedClip->mp_Volume;
      savedPlanes = static_cast<Vector4*>(m_Arena.Carve(savedVolume.mu8_PlaneCount * sizeof(Vector4)));
      savedPoints = static_cast<Vector3*>(m_Arena.Carve(savedVolume.mu8_PointCount * sizeof(Vector3)));
      if (savedPlanes) std::memcpy(savedPlanes, savedVolume.mp_Planes, savedVolume.mu8_PlaneCount * sizeof(Vector4));
      if (savedPoints) std::memcpy(savedPoints, savedVolume.mp_Points, savedVolume.mu8_PointCount * sizeof(Vector3));
    }
  }

  BuildOcclusionMatrices();
  PrepareViews();
  Walk(*scene);
  // Switched on just for the tests that follow, as sectors concern scene 0 alone, and off again
  // right after them.
  mb_SectorCull = sceneIndex == 0;

  // In this mode the listed contents are visited by mask, without the distance and volume tests of
  // TestItem().
  if (mu32_Flags & visibility::kFlagByMaskOnly) {
    for (uint32_t i = 0; i < mu32_CullCount; ++i) mp_CullList[i].mp_Content->VisitByMask(*this, collector);
  } else {
    for (uint32_t i = 0; i < mu32_CullCount; ++i) TestItem(mp_CullList[i], collector);
  }
  mb_SectorCull = false;
  if (mb_CullCut || m_Arena.IsFull()) {
    mb_CullCut = true;
    APP_Log("Zev_VisibilityManager: the cull ran out of room (arena, buckets or footprint points), the walk was cut short");
  }

  if (save) {
    m_CurrentFrustum = savedFrustum;
    mp_CurrentClip = savedClip;
    mf_FarLimit = savedFar;
    if (savedClip && savedClip->mp_Volume) {
      // Writes the saved content back into the same volume and its own arrays, so other holders of
      // the pointer see the earlier view again.
      ClipVolume& volume = *savedClip->mp_Volume;
      volume.mu8_PlaneCount = savedVolume.mu8_PlaneCount;
      volume.mu8_FirstPlane = savedVolume.mu8_FirstPlane;
      volume.mu8_PointCount = savedVolume.mu8_PointCount;
      if (savedPlanes) std::memcpy(volume.mp_Planes, savedPlanes, savedVolume.mu8_PlaneCount * sizeof(Vector4));
      if (savedPoints) std::memcpy(volume.mp_Points, savedPoints, savedVolume.mu8_PointCount * sizeof(Vector3));
    }
  }
  // Must come after the restoration, because the saved planes and points lie in the arena.
  m_Arena.End();
  allocator->FreeTemp(lists);
  // A null list makes PutOnCullList() refuse, so a traversal outside a cull cannot write to freed
  // memory.
  mp_CullList = nullptr;
  mp_StartList = nullptr;
  mp_Candidates = nullptr;
}

// Visits the owners near a sphere in scene 0, cell by cell, with no view involved. The filter is
// indexed by cell number and a nonzero byte admits the cell; without a filter only the root cell
// is searched.
void Zev_VisibilityManager::FindObjectsNear(const SphereBounds& sphere, visibility::ObjectQuery* query,
                                            const uint8_t* filter, uint32_t filterCount) {
  VisibilityScene* scene = GetScene(0);
  if (!scene || !query) return;
  Sphere volume(sphere.t_Center, sphere.mf32_Radius);
  // The extra place is for the root cell, which is appended after the filtering even if the search
  // filled the array.
  uint16_t ids[kNearCellCapacity + 1];
  uint32_t found = 0;
  scene->FindCellsInVolume(255, Matrix44::Identity(), volume, kNearCellCapacity, ids, &found);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < found; ++i)
    if (filter && ids[i] < filterCount && filter[ids[i]]) ids[kept++] = ids[i];
  ids[kept++] = 0;
  // A new stamp keeps marks left by an earlier cull or query from counting in this one.
  NextVisitStamp();
  for (uint32_t i = 0; i < kept; ++i) {
    VisibilityCell* cell = ids[i] == 0 ? scene->mp_RootCell : scene->GetCell(ids[i]);
    if (cell) cell->VisitByVolume(sphere, query);
  }
}

}  // namespace zev
