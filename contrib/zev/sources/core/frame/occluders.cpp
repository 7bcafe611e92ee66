// Occluder gathering and selection. Occlusion is decided in a horizontal
// projection (the camera flattened to the ground plane), where a wall
// reduces to a segment across the screen with a depth at each end: the
// nearest walls are gathered, ends hidden behind other walls are trimmed,
// walls hidden wholly are dropped, and the rest get up to four planes
// bounding the space they hide and the screen area they cover.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/base/matrixhelpers.h"
#include "core/frame/renderer.h"
#include "core/frame/visibilitymanager.h"
#include "kernel/geom/clip.h"

namespace zev {

using mth::Matrix44;
using mth::Vector3;
using mth::Vector4;

namespace {

constexpr float kEpsilon = 1e-5f;
constexpr float kAreaThreshold = 1e-5f;
// Compared with the vertical part of the view axis: for a unit axis, 0.9 is reached about 26
// degrees from straight up or down.
constexpr float kSteepAxis = 0.9f;
constexpr uint32_t kTrimPasses = 50;
// Screen coordinates run from -1 to 1 both ways, so the whole screen has area 4; this leaves a
// little room for rounding.
constexpr float kWholeScreen = 3.999f;
constexpr float kDropDepth = 100.0f;

// An end of a projected wall: screen x, y, depth and w.
struct End {
  float x, y, depth, w;
};

End AsEnd(const Vector4& v) { return End{v.x, v.y, v.z, v.w}; }
Vector4 AsVector(const End& e) { return Vector4(e.x, e.y, e.depth, e.w); }

// The point at parameter t of the segment a-b: x, y and depth linear, w by
// its reciprocal.
End Lerp(const End& a, const End& b, float t) {
  // After the divide by w, it is 1/w that varies linearly across the screen. Halfway between w = 1
  // and w = 3 this gives 1 / 0.6667 = 1.5, not 2; a plain average would unproject to a point off
  // the wall.
  const float inverseW = 1.0f / a.w + t * (1.0f / b.w - 1.0f / a.w);
  return End{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.depth + t * (b.depth - a.depth),
             inverseW != 0.0f ? 1.0f / inverseW : a.w};
}

// Moves `end` along end->other to screen x = edge, or to where the depth
// leaves [0, 1] first.
End ClampToEdge(const End& end, const End& other, float edge) {
  const float dx = other.x - end.x;
  // With end.x = -3, other.x = 1 and edge = -1, t is 2 / 4 = 0.5. Equal x gives t = 0, which
  // leaves the end where it is.
  float t = dx != 0.0f ? (edge - end.x) / dx : 0.0f;
  const float depth = end.depth + t * (other.depth - end.depth);
  const float dd = other.depth - end.depth;
  if (depth > 1.0f && dd != 0.0f) t = (1.0f - end.depth) / dd;
  if (depth < 0.0f && dd != 0.0f) t = (0.0f - end.depth) / dd;
  return Lerp(end, other, std::clamp(t, 0.0f, 1.0f));
}

float ValueAt(float x, const End& l, const End& r, float End::*field) {
  const float dx = r.x - l.x;
  if (dx == 0.0f) return l.*field;
  return l.*field + (x - l.x) / dx * (r.*field - l.*field);
}

// True when p lies within the wall's span, at or behind its depth line and at or below its top
// line. Only tops are compared, as walls count as reaching down without limit. The tolerance makes
// coincident walls hide each other, so callers must not drop both.
bool Hidden(const End& p, const End& l, const End& r) {
  if (p.x < l.x - kEpsilon || p.x > r.x + kEpsilon) return false;
  return p.depth >= ValueAt(p.x, l, r, &End::depth) - kEpsilon && p.y <= ValueAt(p.x, l, r, &End::y) + kEpsilon;
}

float HeronArea(float ax, float ay, float bx, float by, float cx, float cy) {
  const float a = std::hypot(bx - cx, by - cy), b = std::hypot(ax - cx, ay - cy), c = std::hypot(ax - bx, ay - by);
  const float s = (a + b + c) * 0.5f;
  const float q = s * (s - a) * (s - b) * (s - c);
  // Rounding can push q slightly below zero for a sliver, which would make the square root NaN.
  return q > 0.0f ? std::sqrt(q) : 0.0f;
}

struct Point2 {
  float x, y;
};

// Keeps the part of the polygon where sign * (coordinate - edge) <= 0.
uint32_t ClipPolygon2(const Point2* in, uint32_t count, Point2* out, int axis, float edge, float sign) {
  // A corner on the edge is kept and a crossing needs strictly opposite signs, so no corner is
  // written twice. Cutting a convex polygon adds at most one corner per edge, so a triangle has at
  // most 6 after three cuts and fits the caller's 12. An empty input skips the loop and its
  // modulo.
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Point2& a = in[i];
    const Point2& b = in[(i + 1) % count];
    const float va = sign * ((axis ? a.y : a.x) - edge), vb = sign * ((axis ? b.y : b.x) - edge);
    if (va <= 0.0f) out[written++] = a;
    if ((va < 0.0f && vb > 0.0f) || (va > 0.0f && vb < 0.0f)) {
      const float t = va / (va - vb);
      out[written++] = Point2{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
    }
  }
  return written;
}

float ClippedTriangleArea(const Point2& a, const Point2& b, const Point2& c) {
  Point2 one[12] = {a, b, c}, two[12];
  // Cuts to x >= -1, x <= 1 and y <= 1. The bottom needs no cut because SelectOccluders passes
  // corners already at or above y = -1. The buffers alternate, leaving the result in `two`, which
  // is then summed as a fan; fewer than three corners give 0.
  uint32_t n = ClipPolygon2(one, 3, two, 0, -1.0f, -1.0f);
  n = ClipPolygon2(two, n, one, 0, 1.0f, 1.0f);
  n = ClipPolygon2(one, n, two, 1, 1.0f, 1.0f);
  float area = 0.0f;
  for (uint32_t i = 1; i + 1 < n; ++i)
    area += HeronArea(two[0].x, two[0].y, two[i].x, two[i].y, two[i + 1].x, two[i + 1].y);
  return area;
}

Vector4 PlaneThrough(const Vector3& normal, const Vector3& point) {
  const Vector3 n = normal.Normalized();
  return Vector4(n, -n.Dot(point));
}

}  // namespace

// ---------------------------------------------------------------- matrices

void Zev_VisibilityManager::BuildOcclusionMatrices() {
  const Renderer* renderer = mp_Renderer;
  Matrix44 camera, projection;
  camera.SetIdentity();
  projection.SetIdentity();
  if (renderer) {
    camera = renderer->GetTransformsConst().m_Camera;
    projection = renderer->GetTransformsConst().m_Projection;
  }
  // Keeps the camera's position but replaces its axes: right and ahead lose their vertical part
  // and up becomes world z. A camera looking straight down would have no ahead direction left,
  // which is why GatherOccluders gives up on steep views.
  Matrix44 horizontal = camera;
  const Vector3 right = Vector3(camera.m[0][0], camera.m[0][1], 0.0f).Normalized();
  const Vector3 ahead = Vector3(camera.m[2][0], camera.m[2][1], 0.0f).Normalized();
  horizontal.SetRow3(0, right);
  horizontal.SetRow3(1, Vector3(0.0f, 0.0f, 1.0f));
  horizontal.SetRow3(2, ahead);

  Matrix44 occlusion = projection;
  const float up = camera.m[1][2];
  const float upHorizontal = std::sqrt(camera.m[1][0] * camera.m[1][0] + camera.m[1][1] * camera.m[1][1]);
  const float p11 = projection.m[1][1] != 0.0f ? projection.m[1][1] : 1.0f;
  // Tilting the camera lowers the horizontal scale, which widens the flattened view. At 30 degrees
  // of pitch with p11 = 2 the factor is (0.866 - 0.25) * 0.8 = 0.49, against 0.8 for a level
  // camera. The floor of 0.1 keeps the scale from reaching zero or changing sign, as the matrix is
  // inverted below.
  occlusion.m[0][0] = std::max(up - upHorizontal / p11, 0.1f) * projection.m[0][0] * 0.8f;
  // Where w is the view distance, these two terms put depth 0 at distance 1 and depth 1 at about
  // 200. ComputeExtent ignores points outside that range.
  occlusion.m[2][2] = 1.0050251f;
  occlusion.m[3][2] = -1.0050251f;

  Matrix44 horizontalView, inverseOcclusion;
  horizontalView.SetInverseRigid(horizontal);
  m_OcclusionProjection.Multiply(horizontalView, occlusion);
  MatrixInvert(inverseOcclusion, occlusion);
  // Undoes m_OcclusionProjection, in reverse order: back through the projection, then from the
  // flattened camera to the world. Both must come from the same matrices, as ends projected with
  // one are taken back with the other.
  m_OcclusionUnprojection.Multiply(inverseOcclusion, horizontal);
  if (renderer) {
    // This one uses the real camera, not the flattened one, because screen areas are measured on
    // the actual picture.
    m_ViewProjection.Multiply(renderer->GetTransformsConst().m_View, projection);
    mb_OccluderTrimming = renderer->GetSettings().mu32_OccluderTrimming != 0;
  } else {
    m_ViewProjection = projection;
  }
}

// ---------------------------------------------------------------- gathering

namespace {

// The clip-volume test of an occluder's box and range.
bool PassesClip(const Occluder& o, const ViewFrustum& frustum, float farLimit, const ClipVolume* clip) {
  const Vector4& n = frustum.m_Planes[ViewFrustum::kNear];
  const float s = mth::PlaneDistance(n, o.m_Centre) + std::min(o.mf_Range, farLimit);
  const float e = std::fabs(o.m_Half.x * n.x) + std::fabs(o.m_Half.y * n.y) + std::fabs(o.m_Half.z * n.z);
  // Fails a box lying wholly farther than its range on the plane's negative side. With range 50
  // and extent 10, a centre at -70 gives -20 + 10 < 0 and fails, while one at -55 gives -5 + 10
  // and passes.
  if (s < 0.0f && s + e < 0.0f) return false;
  if (!clip) return true;
  for (uint32_t i = clip->mu8_FirstPlane; i < clip->mu8_PlaneCount; ++i) {
    const Vector4& p = clip->mp_Planes[i];
    const float v = mth::PlaneDistance(p, o.m_Centre);
    const float extent = std::fabs(o.m_Half.x * p.x) + std::fabs(o.m_Half.y * p.y) + std::fabs(o.m_Half.z * p.z);
    // Only a box wholly on the positive side of a plane fails; one that straddles it is kept.
    if (v > 0.0f && v > extent) return false;
  }
  return true;
}

// The projected segment of the wall; false when it has no usable extent.
bool ComputeExtent(Occluder& o, const Matrix44& projection) {
  // The starting values make the first usable point both ends; later points only widen the span.
  End left{FLT_MAX, 0.0f, 0.0f, 1.0f}, right{-FLT_MAX, 0.0f, 0.0f, 1.0f};
  o.mf_SortKey = -FLT_MAX;
  uint32_t usable = 0;
  for (uint32_t i = 0; i < o.mu16_PointCount; ++i) {
    const Vector4 h = TransformHomogeneous(projection, o.mp_Points[i]);
    if (h.w == 0.0f) continue;
    const float depth = h.z / h.w;
    if (depth < 0.0f || depth > 1.0f) continue;
    const End e{h.x / h.w, h.y / h.w, depth, h.w};
    ++usable;
    if (e.x < left.x) left = e;
    if (e.x > right.x) right = e;
    // The key is minus the nearest depth, so depths 0.3 and 0.7 give -0.3 and a larger key means a
    // nearer wall.
    o.mf_SortKey = std::max(o.mf_SortKey, -depth);
  }
  if (usable < 2 || left.x > 1.0f || right.x < -1.0f) return false;
  // Both clamps work from the untouched ends, so moving the left one does not alter the line used
  // for the right one.
  const End l = left, r = right;
  if (l.x < -1.0f) left = ClampToEdge(l, r, -1.0f);
  if (r.x > 1.0f) right = ClampToEdge(r, l, 1.0f);
  o.m_Ends[0] = AsVector(left);
  o.m_Ends[1] = AsVector(right);
  return true;
}

}  // namespace

// Inserts a cell's walls into a list that is already sorted and returns the new count, so results
// from several cells can build up in one list.
uint32_t Zev_VisibilityManager::GatherOccluders(const CellContent& content, Occluder** list, uint32_t count) {
  if (std::fabs(m_CurrentFrustum.m_Camera.m[2][2]) > kSteepAxis) return count;
  const ClipVolume* clip = mp_CurrentClip ? mp_CurrentClip->mp_Volume : nullptr;
  for (uint32_t i = 0; i < content.m_Occluders.Count(); ++i) {
    Occluder* o = content.m_Occluders[i];
    if (o->mu32_OccluderStamp == mu32_OccluderStamp) continue;
    if (!PassesClip(*o, m_CurrentFrustum, mf_FarLimit, clip)) continue;
    // Stamped only after the clip test, so a wall rejected through one cell's clip volume can
    // still enter through another. A wall without a usable extent stays stamped, because its
    // projection does not depend on the cell.
    o->mu32_OccluderStamp = mu32_OccluderStamp;
    if (!ComputeExtent(*o, m_OcclusionProjection)) continue;
    // Sorted by descending key (nearest first), at most kMaxGathered.
    uint32_t at;
    if (count == 0 || !(o->mf_SortKey < list[0]->mf_SortKey)) {
      at = 0;
    } else if (o->mf_SortKey < list[count - 1]->mf_SortKey) {
      if (count >= kMaxGathered) continue;
      at = count;
    } else {
      // Finds the first entry whose key is not greater. For keys -0.1, -0.3, -0.6 and a new -0.4,
      // the search ends at index 2.
      uint32_t lo = 0, hi = count;
      while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (list[mid]->mf_SortKey > o->mf_SortKey)
          lo = mid + 1;
        else
          hi = mid;
      }
      at = lo;
    }
    // Must come before the shift, which would otherwise write one entry past kMaxGathered.
    if (count == kMaxGathered) --count;  // the farthest is dropped
    for (uint32_t k = count; k > at; --k) list[k] = list[k - 1];
    list[at] = o;
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------- selection

namespace {

// Moves an end of x that y hides inwards, to where x comes out from behind
// y; true when an end moved.
bool TrimAgainst(Occluder& x, const Occluder& y) {
  End xl = AsEnd(x.m_Ends[0]), xr = AsEnd(x.m_Ends[1]);
  const End yl = AsEnd(y.m_Ends[0]), yr = AsEnd(y.m_Ends[1]);
  if (xr.x < yl.x - kEpsilon || xl.x > yr.x + kEpsilon) return false;
  // The crossing below divides by this span, so a wall seen edge-on is left untrimmed.
  if (xr.x - xl.x <= 0.0f) return false;
  // The nearest x inwards (from the hidden end) at which x is no longer
  // behind y: past y's far end, or where the two screen-y lines cross.
  auto crossing = [&](bool fromLeft, float& t) {
    const float span = xr.x - xl.x;
    float best = fromLeft ? (yr.x - xl.x) / span : (xr.x - yl.x) / span;
    const float sx = (xr.y - xl.y) / span;
    const float dyx = yr.x - yl.x;
    if (dyx > 0.0f) {
      const float sy = (yr.y - yl.y) / dyx;
      if (sx != sy) {
        // Solves for the x where both top lines have equal height. If x rises from (0, 0) to (1,
        // 1) and y is level at 0.5, cx is 0.5, so a hidden left end moves there rather than to y's
        // far end.
        const float cx = (yl.y - sy * yl.x - xl.y + sx * xl.x) / (sx - sy);
        if (cx >= std::max(xl.x, yl.x) && cx <= std::min(xr.x, yr.x)) {
          const float tc = fromLeft ? (cx - xl.x) / span : (xr.x - cx) / span;
          if (tc > 0.0f && tc < best) best = tc;
        }
      }
    }
    t = best;
    // A value of 1 or more means x never comes out from behind y; the ends stay put and the
    // removal step in SelectOccluders deals with the wall.
    return best > 0.0f && best < 1.0f;
  };
  bool moved = false;
  float t;
  if (Hidden(xl, yl, yr) && crossing(true, t)) {
    End moved_ = Lerp(xl, xr, t);
    moved_.depth = std::clamp(moved_.depth, 0.0f, 1.0f);
    // Reports a move only when the end really went inwards, since SelectOccluders repeats its
    // passes for as long as something moved.
    if (moved_.x > xl.x) {
      x.m_Ends[0] = AsVector(moved_);
      // The crossing lambda captures xl by reference, so the right end is now measured against the
      // shortened wall.
      xl = moved_;
      moved = true;
    }
  }
  if (Hidden(xr, yl, yr) && crossing(false, t)) {
    End moved_ = Lerp(xr, xl, t);
    moved_.depth = std::clamp(moved_.depth, 0.0f, 1.0f);
    if (moved_.x < xr.x) {
      x.m_Ends[1] = AsVector(moved_);
      moved = true;
    }
  }
  return moved;
}

// Wall, side through A, side through B, top: the tags keep track of which
// plane sits where while planes are dropped.
enum PlaneTag : uint8_t { kWall, kSideA, kSideB, kTop };

// Fills the gap with the last plane, so positions change: dropping side A from wall, A, B, top
// leaves wall, top, B. The wall itself is never dropped by the callers here and keeps index 0.
void DropPlane(Occluder& o, uint8_t tags[4], PlaneTag tag) {
  for (uint32_t i = 0; i < o.mu8_PlaneCount; ++i)
    if (tags[i] == tag) {
      const uint32_t last = o.mu8_PlaneCount - 1u;
      o.m_Planes[i] = o.m_Planes[last];
      tags[i] = tags[last];
      --o.mu8_PlaneCount;
      return;
    }
}

}  // namespace

// Works on the list in place: trims ends, drops hidden walls, builds planes and areas, then sorts
// by area and cuts to kMaxSelected. The returned count replaces the caller's; entries beyond it
// mean nothing.
uint32_t Zev_VisibilityManager::SelectOccluders(Occluder** list, uint32_t count) {
  // Trimming.
  if (mb_OccluderTrimming) {
    // Shortening one wall can change what it hides of another, so passes repeat until nothing
    // moves, with a cap to bound the cost.
    for (uint32_t pass = 0; pass < kTrimPasses; ++pass) {
      bool changed = false;
      for (uint32_t a = 0; a < count; ++a)
        for (uint32_t b = 0; b < count; ++b)
          if (a != b) changed |= TrimAgainst(*list[a], *list[b]);
      if (!changed) break;
    }
  }
  // Removal of walls hidden wholly behind an earlier one.
  for (uint32_t r = 0; r < count; ++r) {
    const End rl = AsEnd(list[r]->m_Ends[0]), rr = AsEnd(list[r]->m_Ends[1]);
    uint32_t kept = r + 1;
    for (uint32_t s = r + 1; s < count; ++s) {
      // Only later entries are tested against r, so of two walls that hide each other the earlier
      // one survives. Both ends must be behind the same wall; being covered by two walls together
      // is not enough.
      const bool hidden = Hidden(AsEnd(list[s]->m_Ends[0]), rl, rr) && Hidden(AsEnd(list[s]->m_Ends[1]), rl, rr);
      if (!hidden) list[kept++] = list[s];
    }
    count = kept;
  }
  // Planes and screen areas.
  const bool perspective = m_CurrentFrustum.mu8_IsPerspective != 0;
  const Vector3 eye = m_CurrentFrustum.m_Camera.GetTranslation();
  const Vector3 axis = m_CurrentFrustum.m_Camera.GetRow3(2);
  const Vector4& nearPlane = m_CurrentFrustum.m_Planes[ViewFrustum::kNear];
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Occluder& o = *list[i];
    Vector3 ends[2];
    for (int k = 0; k < 2; ++k) {
      const End e = AsEnd(o.m_Ends[k]);
      // The ends hold values already divided by w, so they are multiplied by it again before the
      // inverse matrix is applied.
      const Vector4 world =
          TransformHomogeneous(m_OcclusionUnprojection, Vector3(e.x * e.w, e.y * e.w, e.depth * e.w), e.w);
      const float w = world.w != 0.0f ? 1.0f / world.w : 1.0f;
      ends[k] = Vector3(world.x * w, world.y * w, world.z * w);
    }
    const Vector3 a = o.m_EdgeA = ends[0];
    const Vector3 b = o.m_EdgeB = ends[1];
    // Without perspective there is no common eye point; stepping from each end along the view axis
    // makes the two sides parallel.
    const Vector3 eyeA = perspective ? eye : a + axis;
    const Vector3 eyeB = perspective ? eye : b + axis;
    // For a = (0, 0), b = (2, 0) and an eye at (1, -5), the wall normal is (0, -1), facing the
    // eye. A point behind the wall such as (1, 5) is then on the negative side of the wall and of
    // both side planes. Swapping a and b would turn them round.
    o.m_Planes[kWall] = PlaneThrough(Vector3(b.y - a.y, -(b.x - a.x), 0.0f), a);
    o.m_Planes[kSideA] = PlaneThrough(Vector3(eyeA.y - a.y, -(eyeA.x - a.x), 0.0f), a);
    o.m_Planes[kSideB] = PlaneThrough(Vector3(b.y - eyeB.y, -(b.x - eyeB.x), 0.0f), eyeB);
    mth::PlaneFromPoints(o.m_Planes[kTop], a, eyeA, b);
    o.mu8_PlaneCount = 4;
    uint8_t tags[4] = {kWall, kSideA, kSideB, kTop};

    // The screen shape: the two tops and where the lines down from them
    // meet the bottom edge of the screen.
    Vector3 segA[2] = {a, a - Vector3(0.0f, 0.0f, kDropDepth)}, segB[2] = {b, b - Vector3(0.0f, 0.0f, kDropDepth)};
    Vector3 clippedA[2], clippedB[2];
    if (mth::ClipSegment(nearPlane, segA, clippedA) || mth::ClipSegment(nearPlane, segB, clippedB)) continue;
    Point2 screen[4];
    bool degenerate = false;
    const Vector3* points[4] = {&clippedA[0], &clippedA[1], &clippedB[0], &clippedB[1]};
    for (int k = 0; k < 4; ++k) {
      const Vector4 h = TransformHomogeneous(m_ViewProjection, *points[k]);
      if (std::fabs(h.w) < 1e-12f) degenerate = true;
      const float inv = h.w != 0.0f ? 1.0f / h.w : 0.0f;
      screen[k] = Point2{h.x * inv, h.y * inv};
    }
    if (degenerate) continue;
    auto atBottom = [](const Point2& top, const Point2& bottom) {
      const float dy = bottom.y - top.y;
      if (dy == 0.0f) return Point2{bottom.x, -1.0f};
      // A top at y = 0.5 with its lower point at -2.5 gives t = 0.5, halfway down the edge.
      const float t = (-1.0f - top.y) / dy;
      return Point2{top.x + t * (bottom.x - top.x), -1.0f};
    };
    Point2 topA = screen[0], topB = screen[2];
    const Point2 baseA = atBottom(screen[0], screen[1]), baseB = atBottom(screen[2], screen[3]);
    // A plane whose edge lies at or past the border of the screen separates nothing visible, so
    // dropping it saves a test for each object checked.
    if (topA.y > 0.999f && topB.y > 0.999f) DropPlane(o, tags, kTop);
    if (topB.x > 0.999f && baseB.x > 0.999f) DropPlane(o, tags, kSideB);
    if (topA.x < -0.999f && baseA.x < -0.999f) DropPlane(o, tags, kSideA);
    if (topA.y < -1.0f && topB.y < -1.0f) continue;
    if (topA.y < -1.0f || topB.y < -1.0f) {
      // Exactly one top is below the screen here, so the divisor is not zero. Heights -2 and 1
      // give t = 1/3, and the low corner slides along the top edge to y = -1.
      const float t = (-1.0f - topA.y) / (topB.y - topA.y);
      const Point2 edge{topA.x + t * (topB.x - topA.x), -1.0f};
      if (topA.y < -1.0f)
        topA = edge;
      else
        topB = edge;
    }
    o.mf_ScreenArea = ClippedTriangleArea(topA, topB, baseB) + ClippedTriangleArea(topA, baseB, baseA);
    // Written as a negated comparison so that a NaN area is rejected as well.
    if (!(o.mf_ScreenArea > kAreaThreshold)) continue;
    list[kept++] = &o;
  }
  count = kept;
  std::sort(list, list + count,
            [](const Occluder* x, const Occluder* y) { return x->mf_ScreenArea > y->mf_ScreenArea; });
  count = std::min<uint32_t>(count, kMaxSelected);
  // A wall that fills the screen has no visible space beside or above it, so its wall plane alone
  // decides. The list is sorted by now, so the largest walls come first.
  for (uint32_t i = 0; i < std::min<uint32_t>(count, kMaxAttached); ++i)
    if (list[i]->mf_ScreenArea > kWholeScreen) list[i]->mu8_PlaneCount = 1;  // the wall stays first
  return count;
}

}  // namespace zev
