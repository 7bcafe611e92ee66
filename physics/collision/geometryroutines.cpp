/*
 * Intersects a segment with a triangle by solving for two barycentric coordinates and a distance,
 * and turns clipped points into contacts against a plane. The two routines are independent and
 * keep no state; results go to the caller's references and arrays.
 */
#include "collision/geometryroutines.h"

namespace motion {

bool SegmentHitsTriangle(const CollisionTriangle& triangle, const PhysVector4& start, const PhysVector4& d,
                         PhysVector4& t) {
  const PhysVector4 length = {_mm_sqrt_ps(PhysVector4::Dot3(d, d).v)};
  const PhysVector4 u = {_mm_div_ps(d.v, length.v)};
  const PhysVector4 e0 = PhysVector4::Sub(triangle.q[1], triangle.q[0]);
  const PhysVector4 e1 = PhysVector4::Sub(triangle.q[2], triangle.q[0]);
  const PhysVector4 p = PhysVector4::Cross3(u, e1);
  const PhysVector4 det = PhysVector4::Dot3(p, e0);
  // Only an exactly zero determinant is refused here, which means the segment is parallel to the
  // triangle or the triangle has no area.
  if (_mm_movemask_ps(_mm_cmpeq_ps(det.v, _mm_setzero_ps())) == 0xF) return false;
  const PhysVector4 inv = PhysVector4::ReciprocalXyz(det);
  const PhysVector4 e = triangle.tolerance;
  const PhysVector4 low = PhysVector4::Negate(e);
  const PhysVector4 high = PhysVector4::Add(PhysVector4::Splat(1.0f), e);

  const PhysVector4 s = PhysVector4::Sub(start, triangle.q[0]);
  const PhysVector4 a = PhysVector4::Mul(PhysVector4::Dot3(s, p), inv);
  if (PhysVector4::AllLess3(a, low) || PhysVector4::AllGreater3(a, high)) return false;
  const PhysVector4 q = PhysVector4::Cross3(s, e0);
  const PhysVector4 b = PhysVector4::Mul(PhysVector4::Dot3(q, u), inv);
  // The third coordinate is 1 - a - b, so bounding a + b from above keeps it from falling below
  // -tolerance.
  if (PhysVector4::AllLess3(b, low) || PhysVector4::AllGreater3(PhysVector4::Add(a, b), high)) return false;
  const PhysVector4 distance = PhysVector4::Mul(PhysVector4::Dot3(e1, q), inv);
  t = PhysVector4::SplatX(distance);
  const float tx = t.X();
  // Since u is unit length, t is a distance and not a fraction of d. Comparing squares checks the
  // far end: with d of length 4, a hit at 3 passes because 9 <= 16.
  return tx >= 0.0f && tx * tx <= PhysVector4::Dot3(d, d).X();
}

void EmitPlaneContacts(const ClippedPoint& first, const ClippedPoint& second, const PhysVector4& plane,
                       const PhysVector4& threshold, ContactPoint* contacts, uint32_t& count, uint32_t limitWord) {
  const PhysVector4 n = PhysVector4::ClearW(plane);
  const PhysVector4 offset = PhysVector4::Splat(plane.W());
  const uint32_t limit = limitWord & 0x7FFFFFFFu;
  const ClippedPoint* points[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    const PhysVector4 point = points[i]->Position();
    const PhysVector4 s = PhysVector4::Sub(PhysVector4::Dot3(n, point), offset);
    if (PhysVector4::AllLess3(threshold, s)) {
      ContactPoint& c = contacts[count];
      const PhysVector4 a = PhysVector4::Sub(point, PhysVector4::Mul(n, threshold));
      const PhysVector4 b = PhysVector4::Sub(point, PhysVector4::Mul(n, s));
      for (int k = 0; k < 3; ++k) {
        // Point A stays above the plane and point B lies on it, so the normal from A to B is -n.
        // With s = 2 and r = 0.5, A is 1.5 above the plane, which is the separation.
        c.normal[k] = -n.Lane(k);
        c.pointA[k] = a.Lane(k);
        c.pointB[k] = b.Lane(k);
      }
      c.separation = s.X() - threshold.X();
      c.featureId = points[i]->feature;
      c.manifoldKey = 0xFFFF0000u;
      ++count;
    }
    if (i == 0 && count >= limit) return;
  }
}

}  // namespace motion
