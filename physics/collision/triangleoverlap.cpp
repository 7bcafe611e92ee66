/*
 * Answers whether a triangle meets a box or a capsule-like segment with a radius, and finds the
 * closest points of two segments and the nearest hull face in front of a point. The box test looks
 * for an axis that separates the two shapes, through Separates. The segment test tries crossing,
 * then the edges through ClosestPointsOfSegments, then the segment's ends over the face. Results
 * depend on the arguments and, for the face search, on the hull's planes.
 */
#include "collision/triangleoverlap.h"

#include <cmath>
#include <initializer_list>

#include "runtime/convexhull.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

// [min, max] of the triangle on the axis against the box's radius on it.
bool Separates(const PhysVector4& axis, const PhysVector4& v0, const PhysVector4& v1, const PhysVector4& v2,
               const PhysVector4& h) {
  const float p0 = Dot(v0, axis), p1 = Dot(v1, axis), p2 = Dot(v2, axis);
  const float lo = std::fmin(p0, std::fmin(p1, p2));
  const float hi = std::fmax(p0, std::fmax(p1, p2));
  // The box is centred at the origin, so it covers -r to r on the axis. The strict comparisons let
  // touching count as overlap, and a zero axis, from an edge parallel to a box axis, gives 0 on
  // both sides and separates nothing.
  const float r = h.X() * std::fabs(axis.X()) + h.Y() * std::fabs(axis.Y()) + h.Z() * std::fabs(axis.Z());
  return lo > r || hi < -r;
}

float Clamp01Ratio(float num, float den) {
  // Expects den not to be negative. Clamping before dividing means a zero den is never divided by:
  // 3 over 2 gives 1, 1 over 2 gives 0.5, and 0 over 0 gives 0.
  if (num < 0.0f) return 0.0f;
  if (num > den) return 1.0f;
  return den == 0.0f ? 0.0f : num / den;
}

}  // namespace

bool TriangleOverlapsBox(const PhysVector4& v0, const PhysVector4& v1, const PhysVector4& v2, const PhysVector4& h) {
  const PhysVector4 edge[3] = {PhysVector4::Sub(v1, v0), PhysVector4::Sub(v2, v1), PhysVector4::Sub(v0, v2)};
  for (int box = 0; box < 3; ++box) {
    for (const PhysVector4& e : edge) {
      PhysVector4 axis;
      // These are the cross products of the box's x, y and z axes with the edge, written out
      // without their zero terms.
      if (box == 0) axis = PhysVector4::Make(0.0f, -e.Z(), e.Y(), 0.0f);
      if (box == 1) axis = PhysVector4::Make(e.Z(), 0.0f, -e.X(), 0.0f);
      if (box == 2) axis = PhysVector4::Make(-e.Y(), e.X(), 0.0f, 0.0f);
      if (Separates(axis, v0, v1, v2, h)) return false;
    }
  }
  for (int k = 0; k < 3; ++k) {
    const float a = v0.Lane(k), b = v1.Lane(k), c = v2.Lane(k);
    const float hk = h.Lane(k);
    if (std::fmax(a, std::fmax(b, c)) < -hk || std::fmin(a, std::fmin(b, c)) > hk) return false;
  }
  // The normal needs no unit length, since both sides of the final comparison grow with it. All
  // three corners project equally on it, so testing v0 is enough.
  const PhysVector4 n = PhysVector4::Cross3(edge[0], edge[1]);
  const float r = h.X() * std::fabs(n.X()) + h.Y() * std::fabs(n.Y()) + h.Z() * std::fabs(n.Z());
  return std::fabs(Dot(n, v0)) <= r;
}

void ClosestPointsOfSegments(const PhysVector4& x0, const PhysVector4& dx, const PhysVector4& y0, const PhysVector4& dy,
                             float& s, float& t) {
  const PhysVector4 r = PhysVector4::Sub(x0, y0);
  const float a = Dot(dx, dx), e = Dot(dy, dy), b = Dot(dx, dy), c = Dot(dx, r), f = Dot(dy, r);
  const float den = a * e - b * b;
  float tNum, tDen;
  if (std::fabs(den) <= 1e-5f * a) {
    s = 0.0f;
    tNum = f;
    tDen = e;
  } else {
    // Numerators and denominators stay apart so that range checks need no division. Once s is
    // clamped, t is solved again for that fixed end.
    const float sNum = b * f - c * e;
    if (sNum < 0.0f) {
      s = 0.0f;
      tNum = f;
      tDen = e;
    } else if (sNum > den) {
      s = 1.0f;
      tNum = f + b;
      tDen = e;
    } else {
      s = sNum / den;
      tNum = a * f - b * c;
      tDen = den;
    }
  }
  if (tNum < 0.0f) {
    t = 0.0f;
    // Clamping t moves the point on the second segment, so s must be solved again. For x0 =
    // (0,0,0), dx = (2,0,0), y0 = (3,1,0), dy = (0,2,0), s is first clamped to 1, tNum is -2, t
    // becomes 0 and s is 6 over 4, clamped to 1.
    s = Clamp01Ratio(-c, a);
  } else if (tNum > tDen) {
    t = 1.0f;
    s = Clamp01Ratio(b - c, a);
  } else if (tDen == 0.0f) {
    // The second segment is a point: the first one's point nearest to it.
    t = 0.0f;
    s = Clamp01Ratio(-c, a);
  } else {
    t = tNum / tDen;
  }
}

bool SegmentTriangleWithinRadius(const PhysVector4& v0, const PhysVector4& v1, const PhysVector4& v2,
                                 const PhysVector4& start, const PhysVector4& d, const PhysVector4& unit,
                                 const PhysVector4& radius) {
  const PhysVector4 e01 = PhysVector4::Sub(v1, v0);
  const PhysVector4 e02 = PhysVector4::Sub(v2, v0);
  // The segment crosses the triangle.
  const PhysVector4 l = PhysVector4::Cross3(unit, e02);
  const float det = Dot(l, e01);
  // A zero det means the segment runs parallel to the plane or the triangle has no area; the tests
  // below then decide.
  if (det != 0.0f) {
    const PhysVector4 s = PhysVector4::Sub(start, v0);
    const float a = Dot(s, l) / det;
    if (a >= 0.0f && a <= 1.0f) {
      const PhysVector4 o = PhysVector4::Cross3(s, e01);
      const float b = Dot(unit, o) / det;
      if (b >= 0.0f && a + b <= 1.0f) {
        // tHit is a distance because unit has length 1, so its square is compared with the squared
        // segment length.
        const float tHit = Dot(e02, o) / det;
        if (tHit >= 0.0f && tHit * tHit < Dot(d, d)) return true;
      }
    }
  }
  // The edges.
  const float r2 = radius.X() * radius.X();
  const PhysVector4 corner[3] = {v0, v1, v2};
  const PhysVector4 edge[3] = {e01, PhysVector4::Sub(v2, v1), PhysVector4::Sub(v0, v2)};
  for (int k = 0; k < 3; ++k) {
    float s, t;
    ClosestPointsOfSegments(start, d, corner[k], edge[k], s, t);
    const PhysVector4 onAxis = PhysVector4::MulAdd(start, PhysVector4::Splat(s), d);
    const PhysVector4 onEdge = PhysVector4::MulAdd(corner[k], PhysVector4::Splat(t), edge[k]);
    const PhysVector4 gap = PhysVector4::Sub(onAxis, onEdge);
    if (Dot(gap, gap) <= r2) return true;
  }
  // The end caps over the face.
  PhysVector4 n = PhysVector4::ClearW(PhysVector4::Cross3(e01, edge[1]));
  // The height taken below is a true distance only with a unit normal.
  PhysVector4::Normalize3InPlace(n);
  const auto inside = [&](const PhysVector4& x) {
    for (int k = 0; k < 3; ++k) {
      const PhysVector4 side = PhysVector4::Cross3(n, edge[k]);
      // Points on the border count as outside, as the edge test has covered them already. The
      // negated comparison also turns a NaN into outside.
      if (!(Dot(PhysVector4::Sub(x, corner[k]), side) > 0.0f)) return false;
    }
    return true;
  };
  const PhysVector4 end = PhysVector4::Add(start, d);
  for (const PhysVector4& x : {start, end}) {
    const float height = Dot(PhysVector4::Sub(x, v0), n);
    const PhysVector4 projected = PhysVector4::Sub(x, PhysVector4::Mul(PhysVector4::Splat(height), n));
    if (inside(projected)) {
      const PhysVector4 gap = PhysVector4::Sub(projected, x);
      if (Dot(gap, gap) <= r2) return true;
    }
  }
  return false;
}

bool ConvexHull::FindNearestFaceAbove(const PhysVector4& point, NearestFace& result) const {
  float best = 3.4028235e38f;
  int32_t face = -1;
  for (uint32_t f = 0; f < faceCount; ++f) {
    const PhysVector4 plane = FacePlane(f);
    const float s = Dot(plane, point) - plane.W();
    // Faces the point lies on or behind are passed over. Distances of 2, 0.5 and -1 select 0.5,
    // and a tie keeps the lower index.
    if (0.0f < s && s < best) {
      best = s;
      face = static_cast<int32_t>(f);
    }
  }
  // A point in front of no face leaves result untouched.
  if (face < 0) return false;
  result.distance = best;
  result.face = face;
  return true;
}

}  // namespace motion
