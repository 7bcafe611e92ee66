/*
 * Measures distances between points, segments and triangles, and finds crossings and overlaps
 * among segments, rays, planes, triangles and boxes. Nothing is kept between calls: results leave
 * through the return value and the reference arguments. The triangle distance uses a region solver
 * for proper triangles and falls back on the point-segment distance for degenerate ones. The
 * crossing tests solve a small linear system and set near-parallel input aside before they divide.
 * The overlap tests look for one axis on which the two projections part, and report an overlap
 * when they find none.
 */
#include "sextan/core/geometry.h"


namespace Sextan {

namespace {

// Carries different units by use: an absolute limit on lengths, squared lengths and area products,
// but a factor on squared lengths in some 2D tests, where it bounds the squared sine of the angle.
constexpr float Eps = 1e-6f;

float Max(float a, float b) { return a > b ? a : b; }
float Min(float a, float b) { return a < b ? a : b; }

}  // namespace

// Compares k with 0 and ee before dividing, so only an interior point reaches k / ee; a
// zero-length segment gives k = 0 and takes the A branch. With A = (0,0,0), B = (4,0,0), P =
// (1,2,0): k = 4, ee = 16, t = 0.25, result 4.
float SqDistPointSegment(const NavVector& a, const NavVector& b, const NavVector& p, float& t) {
  const NavVector e = b - a;
  const NavVector d = p - a;
  const float k = Dot4(d, e);
  NavVector offset;
  if (k > 0.0f) {
    const float ee = Dot4(e, e);
    if (k >= ee) {
      t = 1.0f;
      offset = p - b;
    } else {
      t = k / ee;
      offset = d - e * t;
    }
  } else {
    t = 0.0f;
    offset = d;
  }
  return Dot4(offset, offset);
}

float SqDistPointSegmentOnly(const NavVector& p, const NavVector& a, const NavVector& b) {
  float t;
  return SqDistPointSegment(a, b, p, t);
}

// The ratio replaces the raw product in t only between the ends. With A = (0,0,0), B = (4,0,0), P
// = (6,0,0), closest is B and t is 24, not 1, so callers must not read t as a fraction without
// checking.
float ClosestPointOnSegment(const NavVector& p, const NavVector& a, const NavVector& b, NavVector& closest,
                            float& t) {
  const NavVector e = b - a;
  const NavVector d = p - a;
  const float k = Dot4(d, e);
  t = k;
  if (k <= 0.0f) {
    closest = a;
    return Dot4(d, d);
  }
  const float ee = Dot4(e, e);
  if (k >= ee) {
    closest = b;
    const NavVector offset = p - b;
    return Dot4(offset, offset);
  }
  t = k / ee;
  closest = a + e * t;
  const NavVector offset = d - e * t;
  return Dot4(offset, offset);
}

NavVector ClosestPointOnSegment3(const NavVector& p, const NavVector& a, const NavVector& b) {
  const NavVector e = b - a;
  const float h = Dot3(p - a, e);
  const float r = Dot3(e, e);
  // This test must stay first: when A equals B, h and r are both 0, and returning here prevents 0
  // / 0.
  if (h <= 0.0f) return a;
  if (h >= r) return b;
  return a + e * (h / r);
}

namespace {

// The exact minimum over a non-degenerate triangle, by the seven regions of
// the (s, t) parameter plane.
float SqDistRegions(float a, float b, float c, float d, float e, float f, float det, float s, float t) {
  float sq;
  auto interior = [&](float ss, float tt) { return ss * (a * ss + b * tt + 2.0f * d) + tt * (b * ss + c * tt + 2.0f * e) + f; };
  if (s + t <= det) {
    if (s < 0.0f) {
      if (t < 0.0f) {  // region 4
        // Both weights are negative, so the nearest point is on an edge at V0. A negative d means
        // the distance falls from V0 toward V1; -d >= a puts the minimum at or past V1, so that
        // corner is used.
        if (d < 0.0f) {
          sq = (-d >= a) ? a + 2.0f * d + f : d * (-d / a) + f;
        } else if (e >= 0.0f) {
          sq = f;
        } else {
          sq = (-e >= c) ? c + 2.0f * e + f : e * (-e / c) + f;
        }
      } else {  // region 3
        if (e >= 0.0f) {
          sq = f;
        } else {
          sq = (-e >= c) ? c + 2.0f * e + f : e * (-e / c) + f;
        }
      }
    } else if (t < 0.0f) {  // region 5
      if (d >= 0.0f) {
        sq = f;
      } else {
        sq = (-d >= a) ? a + 2.0f * d + f : d * (-d / a) + f;
      }
    } else {  // region 0
      const float inv = 1.0f / det;
      sq = interior(s * inv, t * inv);
    }
  } else if (s < 0.0f) {  // region 2
    const float tmp0 = b + d;
    const float tmp1 = c + e;
    // The distance falls when leaving V2 along the slanted edge, so the minimum is on V1-V2.
    // Otherwise it is on V0-V2: at V2, at V0 or between them.
    if (tmp1 > tmp0) {
      const float numer = tmp1 - tmp0;
      const float denom = a - 2.0f * b + c;
      if (numer >= denom) {
        sq = a + 2.0f * d + f;
      } else {
        const float ss = numer / denom;
        sq = interior(ss, 1.0f - ss);
      }
    } else if (tmp1 <= 0.0f) {
      sq = c + 2.0f * e + f;
    } else if (e >= 0.0f) {
      sq = f;
    } else {
      sq = e * (-e / c) + f;
    }
  } else if (t < 0.0f) {  // region 6
    const float tmp0 = b + e;
    const float tmp1 = a + d;
    // Region 2 with s and t exchanged: the quotient is now the weight of V2, hence the swapped
    // arguments to interior.
    if (tmp1 > tmp0) {
      const float numer = tmp1 - tmp0;
      const float denom = a - 2.0f * b + c;
      if (numer >= denom) {
        sq = c + 2.0f * e + f;
      } else {
        const float tt = numer / denom;
        sq = interior(1.0f - tt, tt);
      }
    } else if (tmp1 <= 0.0f) {
      sq = a + 2.0f * d + f;
    } else if (d >= 0.0f) {
      sq = f;
    } else {
      sq = d * (-d / a) + f;
    }
  } else {  // region 1
    // Only the slanted edge can be nearest here. For V0 = (0,0,0), V1 = (4,0,0), V2 = (0,4,0), P =
    // (4,4,0): numer = 16, denom = 32, ss = 0.5, so the nearest point is (2,2,0) and sq = 8.
    const float numer = c + e - b - d;
    if (numer <= 0.0f) {
      sq = c + 2.0f * e + f;
    } else {
      const float denom = a - 2.0f * b + c;
      if (numer >= denom) {
        sq = a + 2.0f * d + f;
      } else {
        const float ss = numer / denom;
        sq = interior(ss, 1.0f - ss);
      }
    }
  }
  // The terms nearly cancel when P lies on the triangle, and rounding can leave a tiny negative
  // sum; a squared distance must not be below zero.
  return sq < 0.0f ? 0.0f : sq;
}

}  // namespace

float SqDistPointTriangle(const NavVector& p, const NavVector& v0, const NavVector& v1, const NavVector& v2,
                          bool degenerateIsFar) {
  const NavVector e0 = v1 - v0;
  const NavVector e1 = v2 - v0;
  const NavVector diff = v0 - p;
  const float a = Dot4(e0, e0);
  const float b = Dot4(e0, e1);
  const float c = Dot4(e1, e1);
  const float d = Dot4(diff, e0);
  const float e = Dot4(diff, e1);
  const float f = Dot4(diff, diff);
  const float det = Abs(a * c - b * b);
  const float s = b * e - c * d;
  const float t = b * d - a * e;

  // The limits are absolute, so size counts as well as shape: a right triangle with legs of 0.03
  // has det = 8.1e-7 and takes the degenerate path.
  if (Abs(a) > Eps && Abs(c) > Eps && Abs(det) > Eps) return SqDistRegions(a, b, c, d, e, f, det, s, t);

  if (degenerateIsFar) return DegenerateTriangleDistance;
  // V1 and V2 both lie within about 0.001 of V0, so a single corner stands for the whole triangle.
  if (a <= Eps && c <= Eps) return LengthSq4(v1 - p);

  // The usable edge of the degenerate triangle.
  const NavVector* x;
  const NavVector* y;
  // When one edge at V0 has collapsed, its two corners count as one, and the segment to the third
  // corner covers the triangle.
  if (a <= Eps) {
    x = &v2, y = &v0;
  } else if (c <= Eps) {
    x = &v1, y = &v2;
  } else {
    // With all corners nearly on one line, the longest edge spans the other two, so its distance
    // serves for all three.
    const float l12 = LengthSq4(v2 - v1);
    const float l02 = LengthSq4(v0 - v2);
    const float l01 = LengthSq4(v0 - v1);
    if (l12 > l02 && l12 > l01) {
      x = &v1, y = &v2;
    } else if (l02 > l01 && !(l12 > l02)) {
      x = &v2, y = &v0;
    } else {
      x = &v1, y = &v0;
    }
  }
  float u;
  const float sq = SqDistPointSegment(*x, *y, p, u);
  // Close to an end, the distance is taken from the corner itself, without the rounding that the
  // interpolated offset brings.
  if (u > 0.999999f) return LengthSq4(*y - p);
  if (u < Eps) return LengthSq4(*x - p);
  return sq;
}

float SqDistSegmentSegment(const NavVector& p0, const NavVector& p1, const NavVector& q0, const NavVector& q1,
                           float& s, float& t) {
  const NavVector u = p1 - p0;
  const NavVector v = q1 - q0;
  const NavVector w = p0 - q0;
  const float a = Dot4(u, u);
  const float b = Dot4(u, v);
  const float c = Dot4(v, v);
  const float d = Dot4(u, w);
  const float e = Dot4(v, w);
  const float D = a * c - b * b;
  float sN, sD, tN, tD;
  // Near-parallel lines have no unique closest pair, so s is held at 0 and t follows as e / c.
  if (D < Eps) {
    sN = 0.0f, sD = 1.0f, tN = e, tD = c;
  } else {
    sN = b * e - c * d;
    tN = a * e - b * d;
    sD = tD = D;
    // Once s is pinned to an end, t must be solved again for that end: e / c at s = 0, (e + b) / c
    // at s = 1.
    if (sN < 0.0f) {
      sN = 0.0f, tN = e, tD = c;
    } else if (sN > sD) {
      sN = sD, tN = e + b, tD = c;
    }
  }
  // Solves s again after t has been pinned. Setting sN = sD yields exactly 1 whichever denominator
  // is current, while an interior value needs its own denominator a.
  auto clampS = [&](float value) {
    if (value < 0.0f) {
      sN = 0.0f;
    } else if (value > a) {
      sN = sD;
    } else {
      sN = value;
      sD = a;
    }
  };
  // For P (0,0,0)-(4,0,0) and Q (6,1,0)-(6,5,0), s was pinned to 1 with tN = -4. That pins t to 0;
  // clampS(24) exceeds a = 16, so s stays 1 and the result is 5.
  if (tN < 0.0f) {
    tN = 0.0f;
    clampS(-d);
  } else if (tN > tD) {
    tN = tD;
    clampS(b - d);
  }
  // The small-numerator test also avoids 0 / 0 when both segments are single points.
  s = Abs(sN) < Eps ? 0.0f : sN / sD;
  t = Abs(tN) < Eps ? 0.0f : tN / tD;
  return LengthSq4(w + u * s - v * t);
}

// Solves for the weights of B and C from dot products. The offset of P from the plane is not
// tested, so P counts by its perpendicular projection. The comparisons are strict: with eps = 0 a
// point on an edge is outside, and a positive eps widens the triangle in weight units, not in
// distance.
bool PointInTriangle(const NavVector& a, const NavVector& b, const NavVector& c, const NavVector& p, float eps) {
  const NavVector e1 = b - a;
  const NavVector e2 = c - a;
  const NavVector d = p - a;
  const float e11 = Dot4(e1, e1);
  const float e22 = Dot4(e2, e2);
  const float e21 = Dot4(e2, e1);
  const float e1d = Dot4(e1, d);
  const float e2d = Dot4(e2, d);
  const float den = e11 * e22 - e21 * e21;
  if (Abs(den) <= Eps) return false;
  const float u = (e11 * e2d - e1d * e21) / den;  // weight of C
  const float v = (e1d * e22 - e2d * e21) / den;  // weight of B
  return eps > -u && eps > -v && eps > u + v - 1.0f;
}

bool SegmentsIntersect2D(const NavVector& p0, const NavVector& p1, const NavVector& q0, const NavVector& q1,
                         NavVector& out) {
  const NavVector d = p1 - p0;
  const NavVector e = q1 - q0;
  const NavVector f = q0 - p0;
  const float den = e.x * d.y - e.y * d.x;
  // Dividing out both lengths makes this an angle test: a squared sine up to 1e-6 counts as
  // parallel at any scale. A zero-length segment gives 0 <= 0 and is refused here too.
  if (den * den <= Eps * (d.x * d.x + d.y * d.y) * (e.x * e.x + e.y * e.y)) return false;
  const float s = (f.y * e.x - f.x * e.y) / den;
  const float t = (f.y * d.x - f.x * d.y) / den;
  if (s < 0.0f || s > 1.0f || t < 0.0f || t > 1.0f) return false;
  // The crossing is found in x and y; z is interpolated along the first segment alone.
  out = p0 + d * s;
  return true;
}

// Neither line is bounded, so the crossing may lie outside both point pairs. scale stretches the
// step from P0: 1 gives the crossing, 0.5 the point halfway to it. The parallel limit is absolute
// and therefore depends on the lengths of d and e.
bool LinesIntersect2D(const NavVector& p0, const NavVector& p1, const NavVector& q0, const NavVector& q1,
                      NavVector& out, float scale) {
  const NavVector d = p1 - p0;
  const NavVector e = q1 - q0;
  const float x = e.y * d.x - e.x * d.y;
  if (Abs(x) < Eps) return false;
  const NavVector g = p0 - q0;
  const float s = (g.y * e.x - g.x * e.y) / x;
  out = p0 + d * (s * scale);
  return true;
}

bool RayHitsSegment2D(const NavVector& o, const NavVector& d, const NavVector& a, const NavVector& b, float& u) {
  const NavVector ab = b - a;
  const NavVector q = a - o;
  const float l = d.x * d.x + d.y * d.y;
  u = 0.0f;
  const float den = d.y * ab.x - d.x * ab.y;
  if (den * den > Eps * l * (ab.x * ab.x + ab.y * ab.y)) {
    const float t = (ab.x * q.y - ab.y * q.x) / den;
    u = (d.x * q.y - d.y * q.x) / den;
    return t >= 0.0f && u >= 0.0f && u <= 1.0f;
  }
  const float apart = d.x * q.y - d.y * q.x;
  // Here the ray and segment are parallel, so only the sideways offset of A from the ray's line
  // matters, measured relative to the distance from O to A.
  if (apart * apart > Eps * l * (q.x * q.x + q.y * q.y)) return false;
  // The segment lies on the ray's line: hit when part of it is at or ahead of O.
  const float pa = Dot4(a - o, d);
  const float pb = Dot4(b - o, d);
  // far belongs to the end further along d. If even that end is behind O, the whole segment is.
  const float far = Dot4(ab, d) > 0.0f ? pb : pa;
  if (far < 0.0f) return false;
  u = far == 0.0f ? 0.0f : far / l;
  return true;
}

// The normal may have any non-zero length, as it is normalized before the parallel test. The sign
// of t is not checked, so a plane behind O also gives a point.
bool RayPlane(const NavVector& o, const NavVector& d, const NavVector& q, const NavVector& n, NavVector& out) {
  const NavVector unit = Normalize(n);
  const float k = Dot4(unit, d);
  if (k >= -Eps && k <= Eps) return false;
  const float t = (Dot4(unit, q) - Dot4(unit, o)) / k;
  out = o + d * t;
  return true;
}

// Values within 0.0001 of an end snap to it and count as hits: -0.00005 becomes 0. Further out the
// result is false but t is still written; for a parallel segment t stays untouched.
bool SegmentPlaneParam(const NavVector& p0, const NavVector& p1, const NavVector& q, const NavVector& n, float& t) {
  const float num = Dot4(n, q - p0);
  const float den = Dot4(n, p1 - p0);
  if (Abs(den) <= Eps) return false;
  t = num / den;
  if (Abs(t) <= 0.0001f) {
    t = 0.0f;
    return true;
  }
  if (Abs(t - 1.0f) <= 0.0001f) {
    t = 1.0f;
    return true;
  }
  return t >= 0.0f && t <= 1.0f;
}

// n must be perpendicular to the triangle, since it defines the plane. A positive k means that d
// runs along n and meets the back. t counts multiples of d, so it is a distance only for a unit
// direction.
bool RayTriangle(const NavVector& o, const NavVector& d, const NavVector& v0, const NavVector& v1,
                 const NavVector& v2, const NavVector& n, float& t, bool cullBackFaces) {
  const float k = Dot4(n, d);
  if (k > -Eps && k < Eps) return false;
  if (cullBackFaces && k > Eps) return false;
  t = (Dot4(n, v0) - Dot4(n, o)) / k;
  if (t < 0.0f) return false;

  // Project onto the two axes across the normal's largest component.
  int i = 0, j = 1;
  const float ax = Abs(n.x), ay = Abs(n.y), az = Abs(n.z);
  // Dropping the largest normal component keeps the projected triangle from collapsing to a line.
  if (ax > ay && ax > az) {
    i = 1, j = 2;
  } else if (ay > az) {
    i = 2, j = 0;
  }
  const NavVector hit = o + d * t;
  const float f = hit[i] - v0[i], l = hit[j] - v0[j];
  const float p1 = v1[i] - v0[i], q1 = v1[j] - v0[j];
  const float p2 = v2[i] - v0[i], q2 = v2[j] - v0[j];
  float m, w;
  // Solves f = w*p1 + m*p2 and l = w*q1 + m*q2, with w the weight of V1 and m that of V2. If p1 is
  // near zero, the first equation gives m directly; p2 and q1 are then non-zero for a proper
  // triangle.
  if (Abs(p1) > Eps) {
    m = (p1 * l - q1 * f) / (q2 * p1 - p2 * q1);
    w = (f - m * p2) / p1;
  } else {
    m = f / p2;
    w = (l - m * q2) / q1;
  }
  if (m < 0.0f || m > 1.0f) return false;
  return w >= 0.0f && w + m <= 1.0f;
}

bool IntersectSegments2D(const NavVector& e0, const NavVector& e1, const NavVector& p, const NavVector& q, float& t,
                         float& u) {
  t = 0.0f;
  u = 0.0f;
  const NavVector a = q - p;
  const NavVector b = e1 - e0;
  const float den = b.x * a.y - b.y * a.x;
  if (Abs(den) < Eps) return false;
  const NavVector w = e0 - p;
  const float m = w.y * a.x - w.x * a.y;
  // Range check before division: opposite signs mean t < 0, and a larger magnitude means t > 1. A
  // miss therefore leaves t and u at 0.
  if (m * den < 0.0f || Abs(m) > Abs(den)) return false;
  const float k = w.y * b.x - w.x * b.y;
  if (k * den < 0.0f || Abs(k) > Abs(den)) return false;
  t = m / den;
  u = k / den;
  return true;
}

bool SegmentOverlapsAxisBox(const NavVector& p0, const NavVector& p1, const NavVector& minimum,
                            const NavVector& maximum) {
  const NavVector centre = (minimum + maximum) * 0.5f;
  const NavVector e = (maximum - minimum) * 0.5f;
  const NavVector h = (p1 - p0) * 0.5f;
  // m runs from the box centre to the segment's midpoint and h is half the segment, so the box can
  // be treated as centred on the origin.
  const NavVector m = p0 + h - centre;
  const float hx = Abs(h.x), hy = Abs(h.y), hz = Abs(h.z);
  if (Abs(m.x) > e.x + hx || Abs(m.y) > e.y + hy || Abs(m.z) > e.z + hz) return false;
  // Cross-product axes catch diagonal misses. For the box -1..1 and the segment (0,3,0)-(3,0,0),
  // the axis tests pass, but the z test gives 4.5 > 3. The added 0.0001 absorbs rounding at a
  // touch.
  if (Abs(m.z * h.y - m.y * h.z) > e.y * hz + e.z * hy + 0.0001f) return false;
  if (Abs(m.x * h.z - m.z * h.x) > e.x * hz + e.z * hx + 0.0001f) return false;
  if (Abs(m.y * h.x - m.x * h.y) > e.x * hy + e.y * hx + 0.0001f) return false;
  return true;
}

bool SegmentOverlapsOrientedBox(const NavVector& p0, const NavVector& p1, const OrientedBox& box) {
  const NavVector h = (p1 - p0) * 0.5f;
  const NavVector m = p0 + h - box.centre;
  float hAxis[3];
  // Fills hAxis completely before the next loop, which combines the two entries other than k.
  for (int k = 0; k < 3; ++k) {
    hAxis[k] = Abs(Dot4(h, box.axis[k]));
    if (Abs(Dot4(m, box.axis[k])) > box.half[k] + hAxis[k]) return false;
  }
  const NavVector c = Cross(h, m);
  for (int k = 0; k < 3; ++k) {
    const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
    const float separation = Abs(Dot4(c, box.axis[k]));
    const float radius = box.half[k1] * hAxis[k2] + box.half[k2] * hAxis[k1];
    // A segment along a face leaves both near zero: that is a touch.
    if (separation > radius && (separation > 0.0001f || radius > 0.0001f)) return false;
  }
  return true;
}

bool TriangleOverlapsAxisBox(const NavVector& tv0, const NavVector& tv1, const NavVector& tv2,
                             const NavVector& minimum, const NavVector& maximum) {
  const NavVector centre = (minimum + maximum) * 0.5f;
  const NavVector h = (maximum - minimum) * 0.5f;
  // Moving the box centre to the origin makes its interval on each axis symmetric, from -rad to
  // rad.
  const NavVector v0 = tv0 - centre, v1 = tv1 - centre, v2 = tv2 - centre;
  const NavVector e0 = v1 - v0, e1 = v2 - v1, e2 = v0 - v2;

  // Separated when both projections lie beyond the radius on one side.
  auto apart = [](float pa, float pb, float rad) { return Min(pa, pb) > rad || Max(pa, pb) < -rad; };
  auto axisX = [&](const NavVector& e, const NavVector& va, const NavVector& vb) {
    const float pa = e.z * va.y - e.y * va.z, pb = e.z * vb.y - e.y * vb.z;
    return apart(pa, pb, Abs(e.z) * h.y + Abs(e.y) * h.z);
  };
  auto axisY = [&](const NavVector& e, const NavVector& va, const NavVector& vb) {
    const float pa = -e.z * va.x + e.x * va.z, pb = -e.z * vb.x + e.x * vb.z;
    return apart(pa, pb, Abs(e.z) * h.x + Abs(e.x) * h.z);
  };
  auto axisZ = [&](const NavVector& e, const NavVector& va, const NavVector& vb) {
    const float pa = e.y * va.x - e.x * va.y, pb = e.y * vb.x - e.x * vb.y;
    return apart(pa, pb, Abs(e.y) * h.x + Abs(e.x) * h.y);
  };
  // Each edge axis needs two vertices: the third projects like one of them.
  if (axisX(e0, v0, v2) || axisY(e0, v0, v2) || axisZ(e0, v1, v2)) return false;
  if (axisX(e1, v0, v2) || axisY(e1, v0, v2) || axisZ(e1, v0, v1)) return false;
  if (axisX(e2, v0, v1) || axisY(e2, v0, v1) || axisZ(e2, v1, v2)) return false;

  for (int k = 0; k < 3; ++k) {
    const float lo = Min(Min(v0[k], v1[k]), v2[k]);
    const float hi = Max(Max(v0[k], v1[k]), v2[k]);
    if (lo > h[k] || hi < -h[k]) return false;
  }

  const NavVector n = Cross(e0, e1);
  NavVector vmin, vmax;
  // Picks the box corners furthest along and against the normal. The plane misses the box only if
  // both lie on the same side of it.
  for (int k = 0; k < 3; ++k) {
    vmax[k] = n[k] > 0.0f ? h[k] : -h[k];
    vmin[k] = -vmax[k];
  }
  const float plane = Dot3(n, v0);
  return !(Dot3(n, vmin) > plane || Dot3(n, vmax) < plane);
}

// The corners must be opposite ones, as OrientedBoxCorners returns them, because only their
// midpoint is used. Axes are unit length; l need not be, since both intervals scale with it.
bool TriangleOverlapsOrientedBox(const NavVector& v0, const NavVector& v1, const NavVector& v2,
                                 const NavVector axes[3], const NavVector& halfExtents, const NavVector& cornerLow,
                                 const NavVector& cornerHigh) {
  const NavVector centre = (cornerLow + cornerHigh) * 0.5f;
  auto separated = [&](const NavVector& l) {
    const float c = Dot4(centre, l);
    const float r = Abs(Dot4(l, axes[0])) * halfExtents.x + Abs(Dot4(l, axes[1])) * halfExtents.y +
                    Abs(Dot4(l, axes[2])) * halfExtents.z;
    const float a = Dot4(l, v0), b = Dot4(l, v1), d = Dot4(l, v2);
    const float lo = Min(Min(a, b), d), hi = Max(Max(a, b), d);
    return hi < c - r || c + r < lo;
  };
  const NavVector ea = v1 - v0, eb = v2 - v0, ec = v2 - v1;
  {
    // The triangle's own normal: its interval is the single value L . V0.
    const NavVector l = Cross(ea, eb);
    const float c = Dot4(centre, l);
    const float r = Abs(Dot4(l, axes[0])) * halfExtents.x + Abs(Dot4(l, axes[1])) * halfExtents.y +
                    Abs(Dot4(l, axes[2])) * halfExtents.z;
    const float p = Dot4(l, v0);
    if (p < c - r || c + r < p) return false;
  }
  for (int k = 0; k < 3; ++k) {
    if (separated(axes[k])) return false;
  }
  const NavVector edges[3] = {ea, eb, ec};
  for (const NavVector& edge : edges) {
    for (int k = 0; k < 3; ++k) {
      // An edge parallel to a box axis gives a zero vector; both intervals shrink to 0 and the
      // strict comparisons separate nothing.
      if (separated(Cross(edge, axes[k]))) return false;
    }
  }
  return true;
}

// Works in A's frame: r holds B's axes as seen from A, and t the offset between centres. With half
// extents of 1, centres 3 apart along A's x and B turned 45 degrees about z, rb = 1.414 and 3 >
// 2.414, so they are apart.
bool OrientedBoxesOverlap(const OrientedBox& a, const OrientedBox& b) {
  float r[3][3], ar[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r[i][j] = Dot4(a.axis[i], b.axis[j]);
      ar[i][j] = Abs(r[i][j]);
    }
  }
  const NavVector d = b.centre - a.centre;
  const float t[3] = {Dot4(d, a.axis[0]), Dot4(d, a.axis[1]), Dot4(d, a.axis[2])};
  const NavVector& ea = a.half;
  const NavVector& eb = b.half;

  for (int i = 0; i < 3; ++i) {
    const float rb = eb.x * ar[i][0] + eb.y * ar[i][1] + eb.z * ar[i][2];
    if (Abs(t[i]) > ea[i] + rb) return false;
  }
  for (int j = 0; j < 3; ++j) {
    const float ra = ea.x * ar[0][j] + ea.y * ar[1][j] + ea.z * ar[2][j];
    if (Abs(t[0] * r[0][j] + t[1] * r[1][j] + t[2] * r[2][j]) > ra + eb[j]) return false;
  }
  // A.axis i x B.axis j for the nine pairs.
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      const float ra = ea[i1] * ar[i2][j] + ea[i2] * ar[i1][j];
      const float rb = eb[j1] * ar[i][j2] + eb[j2] * ar[i][j1];
      if (Abs(t[i2] * r[i1][j] - t[i1] * r[i2][j]) > ra + rb) return false;
    }
  }
  return true;
}

// These are not per-lane minimum and maximum: with axis 0 = (-1,0,0), the other axes across it,
// half.x = 2 and the centre at the origin, low.x is 2 and high.x is -2.
void OrientedBoxCorners(const OrientedBox& box, NavVector& low, NavVector& high) {
  const NavVector reach = box.axis[0] * box.half.x + box.axis[1] * box.half.y + box.axis[2] * box.half.z;
  low = box.centre - reach;
  high = box.centre + reach;
}

}  // namespace Sextan
