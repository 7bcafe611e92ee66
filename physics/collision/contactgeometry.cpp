/*
 * Answers closest-point, plane-distance, incident-face and box-edge queries for contact building.
 * One triangle template serves both the four-lane and the three-float entry points, so a change to
 * it alters both. It tries the corners first, then the edges, then the interior, and falls back to
 * a search over the edges when the triangle has no area. The box-edge routine relies on the corner
 * sign table and the edge table sharing one corner numbering.
 */
#include "collision/contactgeometry.h"
#include "runtime/vectorops.h"

#include <cfloat>

namespace motion {

namespace {

// Three floats with the operations the triangle routine needs, so the
// scalar and the four-lane versions share one body.

// Nearest point of segment (s0, s1) to p; a zero-length segment is s0.
template <class V>
V ClosestOnSegment(const V& p, const V& s0, const V& s1) {
  const V e = Sub(s1, s0);
  const float ee = Dot(e, e);
  // Written as a negated test so that a NaN length also ends at s0 and never reaches the division.
  if (!(ee > 0.0f)) return s0;
  float t = Dot(Sub(p, s0), e) / ee;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return Add(s0, Scale(e, t));
}

// Fallback for triangles without area. Each edge gives its own nearest point and the closest one
// wins, the earlier edge on ties; best starts at 0, so the first edge also answers if no distance
// compares smaller.
template <class V>
V ClosestOnEdges(const V& p, const V& a, const V& b, const V& c) {
  const V candidates[3] = {ClosestOnSegment(p, a, b), ClosestOnSegment(p, b, c), ClosestOnSegment(p, c, a)};
  int best = 0;
  float bestDistance = FLT_MAX;
  for (int i = 0; i < 3; ++i) {
    const V d = Sub(candidates[i], p);
    const float distance = Dot(d, d);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return candidates[best];
}

template <class V>
V ClosestOnTriangle(const V& p, const V& a, const V& b, const V& c) {
  const V ab = Sub(b, a);
  const V ac = Sub(c, a);
  // k1 and k2 are p - a projected on the two edges leaving a. When neither is positive, p lies
  // behind the corner along both edges and a itself is nearest; the tests at b and c work the same
  // way.
  const float k1 = Dot(ab, Sub(p, a));
  const float k2 = Dot(ac, Sub(p, a));
  if (k1 <= 0.0f && k2 <= 0.0f) return a;
  const float pbA = Dot(Sub(p, b), Sub(a, b));
  const float pbC = Dot(Sub(p, b), Sub(c, b));
  if (pbA <= 0.0f && pbC <= 0.0f) return b;
  const float pcA = Dot(Sub(p, c), Sub(a, c));
  const float pcB = Dot(Sub(p, c), Sub(b, c));
  if (pcA <= 0.0f && pcB <= 0.0f) return c;
  const V n = Cross(ab, ac);
  // Signed areas of the triangles p forms with each edge, scaled by n. A non-positive one means p
  // projects on or outside that edge; together they are the unnormalised weights of the opposite
  // corners.
  const float vc = Dot(n, Cross(Sub(a, p), Sub(b, p)));
  const float va = Dot(n, Cross(Sub(b, p), Sub(c, p)));
  const float vb = Dot(n, Cross(Sub(c, p), Sub(a, p)));
  // Each edge divides by its squared length: a zero-length edge is skipped.
  if (vc <= 0.0f && k1 >= 0.0f && pbA >= 0.0f) {
    // The two terms add up to the squared length of ab, so k1 / den is the fraction along the
    // edge. With a = (0, 0, 0), b = (4, 0, 0), c = (0, 4, 0) and p = (1, -2, 0): k1 = 4, den = 4 +
    // 12 = 16, and the result is a + 0.25 ab = (1, 0, 0).
    const float den = k1 + Dot(Sub(b, p), Sub(b, a));
    if (den > 0.0f) return Add(a, Scale(ab, k1 / den));
  }
  if (va <= 0.0f && pbC >= 0.0f && pcB >= 0.0f && pbC + pcB > 0.0f) {
    return Add(b, Scale(Sub(c, b), pbC / (pbC + pcB)));
  }
  if (vb <= 0.0f && k2 >= 0.0f && pcA >= 0.0f) {
    const float den = k2 + Dot(Sub(c, p), Sub(c, a));
    if (den > 0.0f) return Add(a, Scale(ac, k2 / den));
  }
  const float sum = va + vb + vc;
  if (!(sum > 0.0f)) return ClosestOnEdges(p, a, b, c);  // no area to project on
  const float s = 1.0f / sum;
  // The weight of c is taken as the remainder, so the three weights add up to one despite rounding
  // in s.
  return Add(Add(Scale(a, va * s), Scale(b, vb * s)), Scale(c, 1.0f - va * s - vb * s));
}

// Box corners as signs of the half extents.
constexpr float kTriangleBoxCornerSigns[8][3] = {{1, 1, 1},   {-1, 1, 1},  {1, -1, 1},  {1, 1, -1},
                                      {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}};
// Each pair differs in exactly one corner sign, and each corner ends three edges. The indices
// refer to the sign table above, so reordering its rows breaks this one.
constexpr uint8_t kBoxEdges[12][2] = {{0, 1}, {0, 2}, {0, 3}, {7, 6}, {7, 5}, {7, 4},
                                      {1, 5}, {1, 6}, {2, 4}, {2, 6}, {3, 4}, {3, 5}};

}  // namespace

void ClosestPointOnTriangle(PhysVector4& out, const PhysVector4& p, const PhysVector4& a, const PhysVector4& b,
                            const PhysVector4& c) {
  out = ClosestOnTriangle(p, a, b, c);
}

void ClosestPointOnTriangleScalar(float out[3], const float p[3], const float a[3], const float b[3],
                                  const float c[3]) {
  const Float3 r =
      ClosestOnTriangle(Float3{p[0], p[1], p[2]}, Float3{a[0], a[1], a[2]}, Float3{b[0], b[1], b[2]}, Float3{c[0], c[1], c[2]});
  out[0] = r.x;
  out[1] = r.y;
  out[2] = r.z;
}

void PlaneDistance(PhysVector4& out, const PhysVector4& plane, const PhysVector4& point) {
  // The offset is subtracted, so the plane holds the points with n . x = d. For n = (0, 0, 1), d =
  // 2 and a point at z = 5 the result is 3, positive on the normal's side.
  out = PhysVector4::Sub(PhysVector4::Dot3(plane, point), PhysVector4::SplatW(plane));
}

int32_t HullMostOpposedFace(const PhysTransform& transform, const ConvexHull& hull, const PhysVector4& direction) {
  if (hull.faceCount == 0) return -1;
  // Turning the direction into the hull's frame once lets every face plane be used as stored.
  const PhysVector4 local = PhysTransform::InverseRotate(transform, direction);
  int32_t best = 0;
  float bestDot = Dot(hull.FacePlane(0), local);
  for (uint32_t i = 1; i < hull.faceCount; ++i) {
    const float dot = Dot(hull.FacePlane(i), local);
    if (dot < bestDot) {
      bestDot = dot;
      best = static_cast<int32_t>(i);
    }
  }
  return best;
}

uint32_t BoxEdgesAwayFromDirection(const GjkBoxProxy& box, GjkSegmentProxy out[12], const PhysVector4& direction) {
  PhysVector4 corner[8];
  float largest = -FLT_MAX, second = -FLT_MAX;
  uint32_t largestCorner = 0, secondCorner = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    const PhysVector4 h = PhysVector4::Mul(
        box.halfExtents, PhysVector4::Make(kTriangleBoxCornerSigns[i][0], kTriangleBoxCornerSigns[i][1], kTriangleBoxCornerSigns[i][2], 0.0f));
    PhysVector4 r = PhysVector4::Mul(PhysVector4::SplatX(h), box.row[0]);
    r = PhysVector4::MulAdd(r, PhysVector4::SplatY(h), box.row[1]);
    r = PhysVector4::MulAdd(r, PhysVector4::SplatZ(h), box.row[2]);
    corner[i] = PhysVector4::ClearW(PhysVector4::Add(r, box.translation));
    // Measured on the rotated corner without the translation, which would add the same amount to
    // all eight and not change their order.
    const float g = Dot(direction, r);
    if (g > largest) {
      second = largest;
      secondCorner = largestCorner;
      largest = g;
      largestCorner = i;
    } else if (g > second) {
      second = g;
      secondCorner = i;
    }
  }
  uint32_t n = 0;
  for (const auto& edge : kBoxEdges) {
    if (edge[0] == largestCorner || edge[1] == largestCorner || edge[0] == secondCorner || edge[1] == secondCorner) {
      continue;
    }
    out[n].p0 = corner[edge[0]];
    out[n].p1 = corner[edge[1]];
    ++n;
  }
  return n;
}

}  // namespace motion
