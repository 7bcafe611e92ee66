// Narrowing the clip volume during a cull: through portals (the pyramid from
// the eye through the visible part of the polygon), for a bucket's box (the
// planes it lies wholly inside are dropped), by occluders that partly cover
// a box, and the ground footprint the bucketed cells rasterise.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/matrixhelpers.h"
#include "core/frame/visibilitymanager.h"
#include "kernel/geom/clip.h"
#include "kernel/geom/intersect.h"

namespace zev {

using mth::Vector3;
using mth::Vector4;

namespace {

constexpr float kPortalReach = 0.1f;
// An eye closer than this to the portal's plane sees the polygon edge-on, where clipping could
// leave nothing, so Traverse takes the polygon whole.
constexpr float kEdgeOn = 0.001f;

// Centre value and extent of a box against a plane.
void BoxRange(const Vector4& plane, const Vector3& centre, const Vector3& half, float& value, float& extent) {
  // Planes face out, so the box is wholly outside when value - extent > 0 and wholly inside when
  // value + extent < 0. A value of -6 with extent 2 spans -8 to -4: wholly inside.
  value = mth::PlaneDistance(plane, centre);
  extent = std::fabs(plane.x * half.x) + std::fabs(plane.y * half.y) + std::fabs(plane.z * half.z);
}

}  // namespace

// ---------------------------------------------------------------- volumes

ClipVolume* Zev_VisibilityManager::MakeClipVolume(const Vector3* points, uint32_t count, bool reverse) {
  // The counts are stored in eight bits, so points past the 255th are dropped and the cut is
  // noted.
  if (count > 255) {
    count = 255;
    NoteCullCut();
  }
  auto* volume = static_cast<ClipVolume*>(m_Arena.Carve(sizeof(ClipVolume)));
  auto* planes = static_cast<Vector4*>(m_Arena.Carve((count ? count : 1) * sizeof(Vector4)));
  auto* copies = static_cast<Vector3*>(m_Arena.Carve((count ? count : 1) * sizeof(Vector3)));
  if (!volume || !planes || !copies) {
    NoteCullCut();
    return nullptr;
  }
  // The points are copied into the arena because callers pass arrays on their own stack, which are
  // gone while the volume is still in use.
  for (uint32_t i = 0; i < count; ++i) copies[i] = points[reverse ? count - 1 - i : i];
  const bool orthographic = m_CurrentFrustum.mu8_IsOrthographic != 0;
  const Vector3 direction = m_CurrentFrustum.m_Camera.GetRow3(2);
  // A point inside the volume, past the polygon as seen from the eye.
  Vector3 centroid;
  for (uint32_t i = 0; i < count; ++i) centroid += copies[i];
  if (count) centroid *= 1.0f / static_cast<float>(count);
  // With the eye at the origin and the centroid at (0, 5, 0) this gives (0, 10, 0), on the same
  // ray but twice as far. An orthographic view has no common eye point, so there the step follows
  // the view direction.
  const Vector3 inside = orthographic ? centroid + direction : centroid + (centroid - m_EyePosition);
  for (uint32_t i = 0; i < count; ++i) {
    const Vector3& previous = copies[i == 0 ? count - 1 : i - 1];
    if (orthographic)
      mth::PlaneFromEdge(planes[i], previous, direction, copies[i]);
    else
      mth::PlaneFromPoints(planes[i], previous, m_EyePosition, copies[i]);
    // The winding seen from the eye decides which way the planes face:
    // they always face out, whichever side of the polygon the eye is on.
    if (mth::PlaneDistance(planes[i], inside) > 0.0f) planes[i] = Negated(planes[i]);
  }
  *volume = ClipVolume{static_cast<uint8_t>(count), 0, static_cast<uint8_t>(count), copies, planes};
  return volume;
}

// Returns null when the box is wholly outside one plane, the same clip when no plane can be
// dropped, and otherwise a volume with the remaining planes. A plane the box lies wholly inside
// cannot reject anything in the box. The new volume shares the old points, so its plane and point
// counts may differ. Null also comes back when the arena is short.
ClipVolume* Zev_VisibilityManager::ReduceForBox(ClipVolume* clip, const Vector3& centre, const Vector3& half) {
  uint64_t satisfied[4] = {};
  uint32_t marked = 0;
  for (uint32_t i = 0; i < clip->mu8_PlaneCount; ++i) {
    float v, r;
    BoxRange(clip->mp_Planes[i], centre, half, v, r);
    if (v - r > 0.0f) return nullptr;
    if (v + r < 0.0f) {
      // Four words of 64 bits cover the 255 possible planes: plane 70 is bit 6 of word 1.
      satisfied[i >> 6] |= uint64_t(1) << (i & 63);
      ++marked;
    }
  }
  if (!marked) return clip;
  const uint32_t kept = clip->mu8_PlaneCount - marked;
  auto* volume = static_cast<ClipVolume*>(m_Arena.Carve(sizeof(ClipVolume)));
  auto* planes = static_cast<Vector4*>(m_Arena.Carve((kept ? kept : 1) * sizeof(Vector4)));
  if (!volume || !planes) {
    NoteCullCut();
    return nullptr;
  }
  uint32_t k = 0;
  for (uint32_t i = 0; i < clip->mu8_PlaneCount; ++i)
    if (!(satisfied[i >> 6] & (uint64_t(1) << (i & 63)))) planes[k++] = clip->mp_Planes[i];
  *volume = ClipVolume{static_cast<uint8_t>(k), clip->mu8_FirstPlane, clip->mu8_PointCount, clip->mp_Points, planes};
  return volume;
}

ClipVolume* Zev_VisibilityManager::ClipByOccluders(ClipVolume* clip, const Vector3& centre, const Vector3& half,
                                                   Occluder* const* occluders, uint32_t count, uint32_t& mask) {
  // Bits are set for those of the first three occluders that neither hid the box nor gave a
  // cutting plane, so they still matter to what is inside it. The mask is complete only when the
  // loop runs to its end.
  mask = 0;
  // Each occluder adds at most one plane, so count must not exceed kMaxGathered.
  Vector4 collected[kMaxGathered];
  uint32_t collectedCount = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Occluder& occluder = *occluders[i];
    bool relevant = true;
    float v, r;
    BoxRange(occluder.m_Planes[0], centre, half, v, r);
    if (v + r < 0.0f) {
      // Plane 0 is tested first and the others bound the shadow's sides. An occluder without sides
      // hides everything behind plane 0.
      if (occluder.mu8_PlaneCount < 2) return nullptr;
      uint32_t outside = 0, last = 0;
      for (uint32_t p = 1; p < occluder.mu8_PlaneCount; ++p) {
        BoxRange(occluder.m_Planes[p], centre, half, v, r);
        if (!(v + r < 0.0f)) {
          ++outside;
          last = p;
        }
      }
      if (outside == 0) return nullptr;  // wholly in the occluder's shadow
      if (outside == 1) {
        // The box reaches out of the shadow across a single side, so what stays visible lies
        // beyond that one plane and a plane cut can express it. Across two or more sides the
        // visible rest is not convex, and the occluder is left in the mask instead.
        collected[collectedCount++] = Negated(occluder.m_Planes[last]);
        relevant = false;
      }
    }
    if (relevant && i <= 2) mask |= 1u << i;
  }
  if (!collectedCount) return clip;
  Vector3 clipped[2 * mth::kClipWorkPoints];
  const uint32_t n = mth::ClipPolygon(clip->mp_Points, clip->mu8_PointCount, collected, collectedCount, clipped, nullptr);
  if (n < 3) return nullptr;
  // An unchanged polygon keeps the old volume, which saves arena room and preserves planes already
  // dropped by ReduceForBox; a new volume gets one plane for every edge again.
  if (n == clip->mu8_PointCount && std::memcmp(clipped, clip->mp_Points, n * sizeof(Vector3)) == 0) return clip;
  return MakeClipVolume(clipped, n, false);
}

// ---------------------------------------------------------------- footprint

uint32_t Zev_VisibilityManager::GroundFootprint(const ClipVolume& clip, Vector3* points) {
  // Gathers points that span the volume down to the far distance, flattens them to z = 0 and
  // returns the size of the convex polygon around them.
  const Vector3 direction = m_CurrentFrustum.m_Camera.GetRow3(2);
  const float farDistance = m_CurrentFrustum.mf_FarDistance;
  Vector3 set[kFootprintRoom];
  uint32_t n = 0;
  uint32_t given = clip.mu8_PointCount;
  if (m_CurrentFrustum.mu8_IsOrthographic) {
    // Each corner gives two points here, one as it stands and one moved along the view, so only
    // half the room is available for corners. The perspective case needs one extra place, for the
    // eye.
    if (given > kFootprintRoom / 2) {
      given = kFootprintRoom / 2;
      NoteCullCut();
    }
    const Vector3 depth = direction * (farDistance - m_CurrentFrustum.mf_NearDistance);
    for (uint32_t i = 0; i < given; ++i) set[n++] = clip.mp_Points[i];
    for (uint32_t i = 0; i < given; ++i) set[n++] = clip.mp_Points[i] + depth;
  } else {
    if (given > kFootprintRoom - 1) {
      given = kFootprintRoom - 1;
      NoteCullCut();
    }
    set[n++] = m_EyePosition;
    for (uint32_t i = 0; i < given; ++i) {
      const Vector3 ray = clip.mp_Points[i] - m_EyePosition;
      // A point level with the eye would be pushed to infinity: it is kept
      // at a large but finite reach (the footprint only grows).
      const float along = std::max(ray.Dot(direction), 1e-4f);
      // Scales the ray until its depth along the view equals the far distance: a corner at depth 5
      // with far 100 moves 20 times as far from the eye.
      set[n++] = m_EyePosition + ray * (farDistance / along);
    }
  }
  for (uint32_t i = 0; i < n; ++i) set[i].z = 0.0f;
  uint16_t count = 0;
  mth::BuildConvexPolygon(points, &count, set, n, farDistance * 0.0001f);
  return count;
}

// Raises a vertical plane on each edge, the last one joining the final point to the first. Turning
// each plane away from the centroid makes them face out for either winding.
void Zev_VisibilityManager::FootprintEdgePlanes(const Vector3* points, uint32_t count, Vector4* planes) {
  Vector3 centroid;
  for (uint32_t i = 0; i < count; ++i) centroid += points[i];
  if (count) centroid *= 1.0f / static_cast<float>(count);
  const Vector3 up(0.0f, 0.0f, 1.0f);
  for (uint32_t i = 0; i < count; ++i) {
    mth::PlaneFromEdge(planes[i], points[i], up, points[(i + 1) % count]);
    if (mth::PlaneDistance(planes[i], centroid) > 0.0f) planes[i] = Negated(planes[i]);
  }
}

// ---------------------------------------------------------------- portals

bool Portal::IsBehindPlane(const Vector4& plane) const {
  // The bounding sphere settles the clear cases: with radius 2, a centre at -3 is wholly behind.
  // At -1 the points decide, and a point lying in the plane counts as behind.
  const float c = mth::PlaneDistance(plane, m_Centre);
  if (c <= -mf_Radius) return true;
  if (c > 0.0f) return false;
  for (uint32_t i = 0; i < mu16_PointCount; ++i)
    if (mth::PlaneDistance(plane, mp_Points[i]) > 0.0f) return false;
  return true;
}

// Tests one plane at a time, so a polygon near a corner of the volume can pass although no part of
// it is inside; the clipping in Traverse then leaves fewer than three points.
bool Portal::IsVisibleIn(const Zev_VisibilityManager& manager, const ClipVolume& clip) const {
  auto anyPointInside = [this](const Vector4& plane) {
    for (uint32_t i = 0; i < mu16_PointCount; ++i)
      if (mth::PlaneDistance(plane, mp_Points[i]) < 0.0f) return true;
    return false;
  };
  for (uint32_t i = 0; i < clip.mu8_PlaneCount; ++i) {
    const float v = mth::PlaneDistance(clip.mp_Planes[i], m_Centre);
    if (v > mf_Radius) return false;
    if (v >= 0.0f && !anyPointInside(clip.mp_Planes[i])) return false;
  }
  const Vector4& nearPlane = manager.m_CurrentFrustum.m_Planes[ViewFrustum::kNear];
  // How far the centre lies past the far limit, measured from the near plane: 120 deep with a
  // limit of 100 gives 20, which rejects a portal of radius 15.
  const float beyond = -mth::PlaneDistance(nearPlane, m_Centre) - manager.mf_FarLimit;
  if (beyond > mf_Radius) return false;
  if (beyond < 0.0f) return true;
  return anyPointInside(nearPlane);
}

// True means the portal is wholly hidden. When only one side plane fails, its negation is appended
// to planes and the answer is false, so the caller needs room for one plane per occluder.
bool Portal::TestOccluder(const Occluder& occluder, Vector4* planes, uint32_t& count) const {
  if (occluder.mu8_PlaneCount == 0 || !IsBehindPlane(occluder.m_Planes[0])) return false;
  if (occluder.mu8_PlaneCount < 2) return true;
  uint32_t notBehind = 0, last = 0;
  for (uint32_t p = 1; p < occluder.mu8_PlaneCount; ++p)
    if (!IsBehindPlane(occluder.m_Planes[p])) {
      ++notBehind;
      last = p;
    }
  if (notBehind == 0) return true;
  if (notBehind == 1) planes[count++] = Negated(occluder.m_Planes[last]);
  return false;
}

void Portal::Traverse(ClipVolume* clip, VisibilityCell* target, Occluder* const* occluders, uint32_t count) {
  // The busy mark stops a portal from being entered again while its own walk is still running,
  // which ends loops of cells linked in a ring.
  if (mu8_State == 0 || mu8_Busy || !target || mu16_PointCount < 3) return;
  Zev_VisibilityManager& manager = *target->mp_Manager;
  const Vector3& eye = manager.m_EyePosition;
  const float nearDistance = manager.m_CurrentFrustum.mf_NearDistance;
  const float b = mth::PlaneDistance(m_Plane, eye);
  bool test = true, whole = false, reverse = false;
  // The eye on the target's side of the plane (or in it): the portal is
  // walked only when the eye is right at the polygon, with all of it and
  // without the visibility test (the near plane would cut it away).
  auto distance = [&]() { return mth::PointToPolygonDistance(eye, mu16_PointCount, mp_Points); };
  if (target != mp_FrontCell) {
    if (b <= 0.0f) {
      const float d = distance();
      if (d > kPortalReach) return;
      test = false;
      whole = true;
      reverse = d != 0.0f;
    } else if (b < nearDistance) {
      // With a near distance of 0.5, an eye 0.3 from the plane skips the visibility test but still
      // clips the polygon; at 0.0005 the polygon is not clipped either.
      test = false;
      whole = b < kEdgeOn;
    }
  } else {
    if (b >= 0.0f) {
      if (distance() > kPortalReach) return;
      test = false;
      whole = true;
    } else if (b > -nearDistance) {
      test = false;
      whole = b > -kEdgeOn;
    }
  }
  if (test && !IsVisibleIn(manager, *clip)) return;

  Vector3 clipped[2 * mth::kClipWorkPoints];
  const Vector3* points = mp_Points;
  uint32_t n = mu16_PointCount;
  if (!whole) {
    // A reduced volume may hold fewer planes than its first-plane index, hence the minimum. If no
    // plane remains from there on, the polygon goes through unclipped.
    const uint32_t first = std::min<uint32_t>(clip->mu8_FirstPlane, clip->mu8_PlaneCount);
    n = clip->mu8_PlaneCount > first
            ? mth::ClipPolygon(mp_Points, mu16_PointCount, clip->mp_Planes + first, clip->mu8_PlaneCount - first,
                               clipped, nullptr)
            : mu16_PointCount;
    if (clip->mu8_PlaneCount > first) points = clipped;
  }
  if (n < 3) return;
  // A second buffer is needed because the polygon being cut may itself be in clipped.
  Vector3 narrowed[2 * mth::kClipWorkPoints];
  if (count) {
    Vector4 planes[Zev_VisibilityManager::kMaxGathered];
    uint32_t planeCount = 0;
    for (uint32_t i = 0; i < count; ++i)
      if (TestOccluder(*occluders[i], planes, planeCount)) return;
    if (planeCount) {
      n = mth::ClipPolygon(points, n, planes, planeCount, narrowed, nullptr);
      points = narrowed;
      if (n < 3) return;
    }
  }
  ClipVolume* through = manager.MakeClipVolume(points, n, reverse);
  if (!through) return;
  mu8_Busy = 1;
  target->Traverse(through, true, occluders, count);
  mu8_Busy = 0;
}

void Zev_VisibilityManager::WalkPortals(ClipVolume* clip, const CellCandidate* contents, uint32_t count,
                                        Occluder* const* occluders, uint32_t occluderCount) {
  // Counts every link first, an upper bound for the arena block. A portal may be linked from
  // several contents and the busy mark is cleared after each walk, so duplicates are removed here.
  // Contents holding A, B and B, C give a total of 4 but only 3 walks.
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += contents[i].mp_Content->m_PortalLinks.Count();
  if (!total) return;
  auto* links = static_cast<PortalLink*>(m_Arena.Carve(total * sizeof(PortalLink)));
  if (!links) {
    NoteCullCut();
    return;
  }
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const GrowArray<PortalLink>& held = contents[i].mp_Content->m_PortalLinks;
    for (uint32_t k = 0; k < held.Count(); ++k) {
      bool seen = false;
      for (uint32_t j = 0; j < n && !seen; ++j) seen = links[j].mp_Portal == held[k].mp_Portal;
      if (!seen) links[n++] = held[k];
    }
  }
  for (uint32_t i = 0; i < n; ++i) links[i].mp_Portal->Traverse(clip, links[i].mp_Cell, occluders, occluderCount);
}

}  // namespace zev
