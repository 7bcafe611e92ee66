/*
 * Clips segments and polygons against planes and builds convex polygons from unordered points.
 * Points at zero or negative distance from a plane are kept, those at positive distance are cut
 * off. ClipPolygon runs one bounded pass for each plane, feeding the result of one pass to the
 * next. BuildConvexPolygon merges close points, flattens them onto a common plane, sorts them
 * around their centroid and drops those that are not corners.
 */
#include "kernel/geom/clip.h"

#include <algorithm>

#include "kernel/mem/allocatorinterface.h"

namespace mth {

namespace {

// Cannot be mistaken for a point count, since a count never exceeds the capacity.
constexpr uint32_t kOverflow = 0xFFFFFFFFu;

// One clipping pass that stops at the capacity: kOverflow when the result
// would not fit.
uint32_t ClipBounded(const Vector4& plane, const Vector3* points, uint32_t count, Vector3* out, uint32_t capacity) {
  if (count == 0) return 0;
  uint32_t n = 0;
  // Starting from the last point makes the first step handle the closing edge.
  Vector3 prev = points[count - 1];
  float dPrev = PlaneDistance(plane, prev);
  for (uint32_t i = 0; i < count; ++i) {
    const Vector3& cur = points[i];
    const float d = PlaneDistance(plane, cur);
    // Negative only when the two ends lie strictly on opposite sides. A point exactly on the plane
    // gives 0 and is kept once by the test below, without a second copy as a crossing.
    if (d * dPrev < 0.0f) {
      if (n == capacity) return kOverflow;
      // The fraction runs from prev to cur: distances 1 and -3 give 1 / 4, a quarter of the way.
      // Opposite signs keep the divisor from being 0.
      out[n++] = prev + (cur - prev) * (dPrev / (dPrev - d));
    }
    if (d <= 0.0f) {
      if (n == capacity) return kOverflow;
      out[n++] = cur;
    }
    prev = cur;
    dPrev = d;
  }
  return n;
}

struct SortRecord {
  float x, y, z, key;
};
// The comparison reads the key as the fourth float of the record, so there must be no padding.
static_assert(sizeof(SortRecord) == 16);

// Stable, so equal keys keep their order as the merge sort of qsort does.
void SortDescending(SortRecord* records, uint32_t count) {
  // The arguments are swapped, so the result is true exactly when a has the larger key. Equal keys
  // give false both ways, as stable_sort requires.
  std::stable_sort(records, records + count,
                   [](const SortRecord& a, const SortRecord& b) { return ComparePseudoAngleDescending(&b, &a) > 0; });
}

void RemoveAt(Vector3* points, uint32_t& n, uint32_t index) {
  for (uint32_t k = index; k + 1 < n; ++k) points[k] = points[k + 1];
  --n;
}

}  // namespace

// The normal follows the winding: (0,0,0), (1,0,0), (0,1,0) give (0,0,1). The fourth component is
// chosen so that p0 has distance 0.
void PlaneFromPoints(Vector4& out, const Vector3& p0, const Vector3& p1, const Vector3& p2) {
  const Vector3 n = (p1 - p0).Cross(p2 - p0).Normalized();
  out = Vector4(n, -n.Dot(p0));
}

// The plane holds p, the direction e and q; swapping the sides of q around the edge flips the
// normal.
void PlaneFromEdge(Vector4& out, const Vector3& p, const Vector3& e, const Vector3& q) {
  const Vector3 n = (q - p).Cross(e).Normalized();
  out = Vector4(n, -n.Dot(p));
}

// Returns 0 when some part is kept and 1 when both ends are cut off, in which case out is not
// written. The direction of the segment is preserved.
int ClipSegment(const Vector4& plane, const Vector3 segment[2], Vector3 out[2]) {
  // Copied first, so out may be the same array as segment.
  const Vector3 p0 = segment[0], p1 = segment[1];
  const float e = PlaneDistance(plane, p0);
  const float a = PlaneDistance(plane, p1);
  if (e <= 0.0f) {
    out[0] = p0;
    out[1] = a <= 0.0f ? p1 : p0 + (p1 - p0) * (e / (e - a));
    return 0;
  }
  if (a <= 0.0f) {
    out[0] = p0 + (p1 - p0) * (e / (e - a));
    out[1] = p1;
    return 0;
  }
  return 1;
}

// A point adds at most a crossing and itself, so 2 * count always suffices and the overflow value
// cannot come back. The caller's out must have that much room.
uint32_t ClipPolygonByPlane(const Vector4& plane, const Vector3* points, uint32_t count, Vector3* out) {
  return ClipBounded(plane, points, count, out, 2 * count);
}

uint32_t ClipPolygon(const Vector3* points, uint32_t count, const Vector4* planes, uint32_t planeCount, Vector3* out,
                     uint16_t* outCount) {
  // A non-convex polygon can nearly double at every plane; a work polygon
  // that would not fit ends the clip with nothing rather than overrun.
  Vector3 work[2][kClipWorkPoints];
  const Vector3* source = points;
  uint32_t n = count;
  // Handles all planes but the last, switching between the two work arrays so that a pass never
  // writes over its own input. The last plane then writes straight to out.
  for (uint32_t i = 0; i + 1 < planeCount; ++i) {
    Vector3* target = work[i & 1];
    n = ClipBounded(planes[i], source, n, target, kClipWorkPoints);
    if (n == kOverflow) {
      n = 0;
      break;
    }
    source = target;
  }
  if (planeCount <= 1 || n > 0) n = ClipPolygonByPlane(planes[planeCount > 0 ? planeCount - 1 : 0], source, n, out);
  if (outCount) *outCount = static_cast<uint16_t>(n);
  return n;
}

// Gives 1 when b has the larger key, otherwise -1, also for equal keys.
int ComparePseudoAngleDescending(const void* a, const void* b) {
  const float ka = static_cast<const float*>(a)[3];
  const float kb = static_cast<const float*>(b)[3];
  return kb > ka ? 1 : -1;
}

void BuildConvexPolygon(Vector3* out, uint16_t* outCount, const Vector3* points, uint32_t count, float tolerance) {
  uint32_t n = count;
  for (uint32_t i = 0; i < n; ++i) out[i] = points[i];
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n;) {
      // Of points closer than the tolerance the first stays. After a removal j is not advanced,
      // because the next point has moved into its slot.
      if ((out[j] - out[i]).Length() < tolerance)
        RemoveAt(out, n, j);
      else
        ++j;
    }
  }
  // Fewer than three distinct points make no polygon.
  if (count < 3 || n < 3) {
    *outCount = 0;
    return;
  }

  Vector3 c;
  for (uint32_t i = 0; i < n; ++i) c += out[i];
  c *= 1.0f / static_cast<float>(n);
  Vector3 sum;
  for (uint32_t j = 0; j < n; ++j) {
    Vector4 plane;
    PlaneFromPoints(plane, c, out[j], out[(j + 1) % n]);
    const Vector3 nj = plane.XYZ();
    // The points are still unordered, so the normals of these triangles can face either way. Each
    // is turned to agree with the sum so far, otherwise they could cancel out.
    if (nj.Dot(sum) >= 0.0f)
      sum += nj;
    else
      sum -= nj;
  }
  const Vector3 normal = sum.Normalized();
  const float d = -normal.Dot(c);
  // Moves each point along the normal onto the plane through the centroid.
  for (uint32_t i = 0; i < n; ++i) out[i] -= normal * (normal.Dot(out[i]) + d);

  // The reference direction from the first point off the centroid: a point
  // at the centroid gives no direction, and every key would be the same.
  Vector3 r;
  for (uint32_t i = 0; i < n && r.LengthSquared() == 0.0f; ++i) r = (out[i] - c).Normalized();
  // Together with r this spans the plane, so r and s serve as its two axes.
  const Vector3 s = r.Cross(normal).Normalized();

  SortRecord stackRecords[63];
  SortRecord* records = stackRecords;
  mem::AllocatorInterface* allocator = nullptr;
  if (n > 63) {
    allocator = mem::GetAllocator();
    records = allocator ? static_cast<SortRecord*>(allocator->Alloc(n * sizeof(SortRecord))) : nullptr;
    if (!records) {
      *outCount = 0;
      return;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    const Vector3 u = (out[i] - c).Normalized();
    // Stands in for the angle without trigonometry. Directions with a negative s part get 0 to 2,
    // the others -2 to 0. Sorted descending, -s (1), -r (0), s (-1) and r (-2) follow each other
    // in one turn.
    const float key = u.Dot(s) < 0.0f ? u.Dot(r) + 1.0f : -1.0f - u.Dot(r);
    records[i] = {out[i].x, out[i].y, out[i].z, key};
  }
  SortDescending(records, n);
  for (uint32_t i = 0; i < n; ++i) out[i] = Vector3(records[i].x, records[i].y, records[i].z);
  if (records != stackRecords) allocator->Free(records);

  uint32_t start = 0;
  for (uint32_t i = 1; i < n; ++i) {
    // The lowest point along r, with ties settled by s, is an extreme point of the set and thus a
    // sound place to begin.
    const float pr = out[i].Dot(r), best = out[start].Dot(r);
    if (pr < best || (pr == best && out[i].Dot(s) < out[start].Dot(s))) start = i;
  }

  for (uint32_t i = start; i < start + n;) {
    const Vector3 a = out[i % n], b = out[(i + 1) % n], q = out[(i + 2) % n];
    // Points outward from the chord a to q, given the turning direction of the sort. The middle
    // point b is a corner only if it lies strictly beyond the chord, so points on a straight edge
    // go too.
    const Vector3 e = (q - a).Cross(normal).Normalized();
    if ((b - a).Dot(e) <= 0.0f) {
      RemoveAt(out, n, (i + 1) % n);
      if (n == 0) break;
      i = 1;
    } else {
      ++i;
    }
  }
  *outCount = static_cast<uint16_t>(n);
}

}  // namespace mth
