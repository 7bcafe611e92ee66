/*
 * Supplies the geometry for moving collision: blending of orientations, projections onto axes, and
 * sweeps of a box or a sphere against one triangle. The box sweep projects both shapes onto a
 * series of axes and lets MovingIntervalTest collect the latest entry time in one SweepContact,
 * which must therefore be reset before the first axis. The sphere sweep tries the triangle's face
 * first and then falls back to its edges and corners. Times are multiples of the movement vector
 * that is passed in. Triangle normals are often used at their full length, and the thresholds are
 * scaled to match.
 */
#include "kernel/geom/collision.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "kernel/math/fastmath.h"

namespace mth {

namespace {

constexpr float kPi = 3.14159265f;
// A triangle normal no longer than this gives no usable plane, and SweepSphereTriangle then skips
// its face tests.
constexpr float kSolverEpsilon = 1e-6f;
// Cosine above which a box axis counts as parallel to the triangle normal.
constexpr float kParallelCosine = 0.9999f;
// Slack for the 2D side tests and the smallest usable wedge radius. In the side tests it bounds a
// cross product, not a distance, so it matters less as the edges get longer.
constexpr float kTiny = 1e-7f;

// memcpy reads the bits without breaking the aliasing rules. QuaternionFromRotation needs them to
// select values by mask.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float FromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
// All ones when the condition holds.
uint32_t Mask(bool condition) { return 0u - static_cast<uint32_t>(condition); }

float CollisionDot4(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

float Cross2(const float a[2], const float b[2]) { return a[0] * b[1] - a[1] * b[0]; }

// Smallest root of a t^2 + 2 b t + c = 0 in [0, maxTime], or -1.
float FirstRoot(float a, float b, float c, float maxTime) {
  // With a = 0 there is no movement towards the shape, either none at all or only along the edge.
  // Leaving here also avoids a division by zero.
  if (a <= 0.0f) return -1.0f;
  // The linear term is 2b, so the usual factors 4 and 2 cancel. For a = 1, b = -5, c = 16 the
  // discriminant is 9 and the roots are 2 and 8; 2 is returned if maxTime allows it.
  const float disc = b * b - a * c;
  if (disc < 0.0f) return -1.0f;
  const float root = std::sqrt(disc);
  const float t0 = (-b - root) / a, t1 = (-b + root) / a;
  if (t0 >= 0.0f && t0 <= maxTime) return t0;
  if (t0 < 0.0f && t1 >= 0.0f && c <= 0.0f) return 0.0f;  // already touching
  return -1.0f;
}

// Closest point of segment a-b to p.
Vector3 ClosestOnEdge(const Vector3& a, const Vector3& b, const Vector3& p) {
  const Vector3 ab = b - a;
  const float len2 = ab.LengthSquared();
  // An edge of zero length keeps t at 0 and yields a, instead of dividing by zero.
  float t = len2 > 0.0f ? (p - a).Dot(ab) / len2 : 0.0f;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return a + ab * t;
}

Vector3 ClosestOnTriangleEdges(const TriangleRecord& tri, const Vector3& p) {
  Vector3 best;
  float bestDist = 3.4028220e38f;
  for (int i = 0; i < 3; ++i) {
    const Vector3 q = ClosestOnEdge(tri.Point(i), tri.Point((i + 1) % 3), p);
    const float d = (q - p).LengthSquared();
    if (d < bestDist) {
      bestDist = d;
      best = q;
    }
  }
  return best;
}

// The point lies on the inner side of the three edges' side planes (N not
// normalised; the sides follow the triangle's winding).
bool InsideEdges(const TriangleRecord& tri, const Vector3& n, const Vector3& p) {
  for (int i = 0; i < 3; ++i) {
    const Vector3 a = tri.Point(i), b = tri.Point((i + 1) % 3);
    // The cross product of n and the edge points into the triangle. A product of zero, a point on
    // the edge itself, counts as inside.
    if (n.Cross(b - a).Dot(p - a) < 0.0f) return false;
  }
  return true;
}

// Farthest corner of the box along direction: each axis adds its half size with the sign of its
// dot product. An axis perpendicular to direction takes the positive side.
Vector3 BoxSupport(const OrientedBox& box, const Vector3& direction) {
  Vector3 p = box.m_Centre;
  for (int i = 0; i < 3; ++i)
    p += box.m_Axes[i] * (box.m_Axes[i].Dot(direction) >= 0.0f ? box.m_Half[i] : -box.m_Half[i]);
  return p;
}

Vector3 TriangleSupport(const TriangleRecord& tri, const Vector3& direction) {
  Vector3 best = tri.Point(0);
  for (int i = 1; i < 3; ++i)
    if (tri.Point(i).Dot(direction) > best.Dot(direction)) best = tri.Point(i);
  return best;
}

}  // namespace

// Arc cosine as sqrt(1 - |x|) times a polynomial in |x|; the negative half follows from acos(-x) =
// pi - acos(x). For x = 0 the last coefficient is left, about pi/2. x must stay within [-1, 1], or
// the root becomes NaN.
float PolyAcos(float x) {
  const float ax = std::fabs(x);
  float p = -0.0012624911f;
  p = p * ax + 0.0066700901f;
  p = p * ax - 0.0170881256f;
  p = p * ax + 0.0308918810f;
  p = p * ax - 0.0501743046f;
  p = p * ax + 0.0889789874f;
  p = p * ax - 0.2145988016f;
  p = p * ax + 1.5707963050f;
  const float r = std::sqrt(1.0f - ax) * p;
  return x < 0.0f ? kPi - r : r;
}

float PolySin(float x) {
  // Reduce to [0, pi] with the sign apart, then fold to [0, pi/2].
  float sign = 1.0f;
  if (x < 0.0f) {
    x = -x;
    sign = -1.0f;
  }
  // The second half turn is the first one with its sign changed. For x = 4 this leaves 4 - pi =
  // 0.858 with sign -1, and the result is about -0.757.
  x = std::fmod(x, 2.0f * kPi);
  if (x > kPi) {
    x -= kPi;
    sign = -sign;
  }
  // sin(pi - x) equals sin(x), so the short series is evaluated only up to pi/2, where it is still
  // accurate.
  if (x > 0.5f * kPi) x = kPi - x;
  const float x2 = x * x;
  float p = -2.5052108e-8f;
  p = p * x2 + 2.7557319e-6f;
  p = p * x2 - 1.9841270e-4f;
  p = p * x2 + 8.3333333e-3f;
  p = p * x2 - 1.6666667e-1f;
  p = p * x2 + 1.0f;
  return sign * x * p;
}

void QuaternionFromRotation(Vector4& out, const Matrix44& r) {
  const float m00 = r.m[0][0], m11 = r.m[1][1], m22 = r.m[2][2];
  // For a pure rotation each pivot plus 1 is four times the square of w, x, y and z in turn. Each
  // case rebuilds the same quaternion but divides by a different component, so the largest pivot
  // is the most accurate. The identity has pivots 3, -1, -1, -1: s2 = 4, half = 1, and the result
  // is (0, 0, 0, 1).
  const float pivots[4] = {m00 + m11 + m22, m00 - m11 - m22, m11 - m00 - m22, m22 - m00 - m11};
  Vector4 cases[4];
  for (int i = 0; i < 4; ++i) {
    // A non-positive pivot gives a finite, unused candidate.
    const float s2 = pivots[i] + 1.0f > 1e-20f ? pivots[i] + 1.0f : 1.0f;
    const float inv = RsqrtNewton(s2);    // 1/s
    const float half = 0.5f * s2 * inv;  // s/2
    const float k = 0.5f * inv;          // 1/(2s)
    switch (i) {
      case 0:
        cases[0] = Vector4((r.m[1][2] - r.m[2][1]) * k, (r.m[2][0] - r.m[0][2]) * k, (r.m[0][1] - r.m[1][0]) * k, half);
        break;
      case 1:
        cases[1] = Vector4(half, (r.m[1][0] + r.m[0][1]) * k, (r.m[2][0] + r.m[0][2]) * k, (r.m[1][2] - r.m[2][1]) * k);
        break;
      case 2:
        cases[2] = Vector4((r.m[1][0] + r.m[0][1]) * k, half, (r.m[2][1] + r.m[1][2]) * k, (r.m[2][0] - r.m[0][2]) * k);
        break;
      default:
        cases[3] = Vector4((r.m[2][0] + r.m[0][2]) * k, (r.m[2][1] + r.m[1][2]) * k, half, (r.m[0][1] - r.m[1][0]) * k);
        break;
    }
  }
  // The largest pivot wins; the trace wins ties.
  const uint32_t traceWins = Mask(pivots[0] >= pivots[1] && pivots[0] >= pivots[2] && pivots[0] >= pivots[3]);
  // Each later mask excludes the earlier winners, so exactly one is all ones and the OR below
  // passes one candidate's bits through unchanged. Further ties go to x before y before z.
  const uint32_t xWins = ~traceWins & Mask(pivots[1] >= pivots[2] && pivots[1] >= pivots[3]);
  const uint32_t yWins = ~traceWins & ~xWins & Mask(pivots[2] >= pivots[3]);
  const uint32_t zWins = ~traceWins & ~xWins & ~yWins;
  for (int c = 0; c < 4; ++c) {
    const float v = FromBits((Bits(cases[0][c]) & traceWins) | (Bits(cases[1][c]) & xWins) |
                             (Bits(cases[2][c]) & yWins) | (Bits(cases[3][c]) & zWins));
    out[c] = v;
  }
}

void QuaternionSlerp(Vector4& out, const Vector4& q0in, const Vector4& q1, float t) {
  Vector4 q0 = q0in;
  float d = CollisionDot4(q0, q1);
  // q and -q describe the same rotation, so flipping q0 takes the shorter way round. After this d
  // is not negative.
  if (d <= 0.0f) {
    q0 = Vector4(-q0.x, -q0.y, -q0.z, -q0.w);
    d = -d;
  }
  // Close to 1 the angle and its sine approach zero, and the division below would lose its
  // accuracy. A straight blend takes over; its result is not renormalised here.
  if (std::fabs(d) > 0.998f) {
    out =
        Vector4(q0.x + t * (q1.x - q0.x), q0.y + t * (q1.y - q0.y), q0.z + t * (q1.z - q0.z), q0.w + t * (q1.w - q0.w));
    return;
  }
  const float theta = PolyAcos(std::fabs(d));
  const float inv = 1.0f / PolySin(theta);
  // At t = 0 the weights are 1 and 0, at t = 1 they are 0 and 1, so both ends are met.
  const float w0 = PolySin((1.0f - t) * theta) * inv, w1 = PolySin(t * theta) * inv;
  out = Vector4(w0 * q0.x + w1 * q1.x, w0 * q0.y + w1 * q1.y, w0 * q0.z + w1 * q1.z, w0 * q0.w + w1 * q1.w);
}

// Rotation and translation are blended apart: the rotation through quaternions, the translation in
// row 3 linearly. The upper 3x3 parts must be pure rotations, since QuaternionFromRotation relies
// on that. m0 and m1 are read again after out has been written, so out has to be a separate
// matrix.
void InterpolateTransform(Matrix44& out, const Matrix44& m0, const Matrix44& m1, float t) {
  Vector4 q0, q1, q;
  QuaternionFromRotation(q0, m0);
  QuaternionFromRotation(q1, m1);
  QuaternionSlerp(q, q0, q1, t);
  const Vector3 t0 = m0.GetRow3(3), t1 = m1.GetRow3(3);
  Matrix44::FromQuaternion(out, q);
  for (int i = 0; i < 3; ++i) out.m[i][3] = 0.0f;
  out.SetRow3(3, t0 + (t1 - t0) * t);
  out.m[3][3] = m0.m[3][3] + t * (m1.m[3][3] - m0.m[3][3]);
}

// Only p0 is kept as a position. The other corners become edges from it, the form in which
// TriangleAxisInterval projects them.
void TriangleRecord::Set(const Vector3& p0, const Vector3& p1, const Vector3& p2) {
  m_Origin = p0;
  m_Edge1 = p1 - p0;
  m_Edge2 = p2 - p0;
}

const Vector4& DefaultDirection() {
  static const Vector4 direction(0.0f, 0.0f, 1.0f, 0.0f);
  return direction;
}

// Uses a cube of the largest radius, which holds the ellipsoid however it is turned. With scaling,
// the longest of the first three matrix rows multiplies that radius: radii (1, 2, 0.5) and row
// lengths 1, 3, 2 give r = 6.
void ShapeBox(const Ellipsoid& shape, Vector3 out[2], const Matrix44& scaled, const Matrix44& plain, bool useScale) {
  float r = std::fmax(shape.m_Radii.x, std::fmax(shape.m_Radii.y, shape.m_Radii.z));
  Vector3 centre;
  if (useScale) {
    const float scale =
        std::fmax(scaled.GetRow3(0).Length(), std::fmax(scaled.GetRow3(1).Length(), scaled.GetRow3(2).Length()));
    r *= scale;
    centre = scaled.TransformPoint(shape.m_Centre);
  } else {
    centre = plain.TransformPoint(shape.m_Centre);
  }
  out[0] = centre - Vector3(r, r, r);
  out[1] = centre + Vector3(r, r, r);
}

// Points on the enlarged surface count as inside, and a negative margin shrinks the box.
bool PointInEnlargedBox(const Vector3 box[2], float margin, const Vector3& p) {
  for (int i = 0; i < 3; ++i) {
    if (p[i] - (box[0][i] - margin) < 0.0f) return false;
    if ((box[1][i] + margin) - p[i] < 0.0f) return false;
  }
  return true;
}

// The point must lie on the same side of all four edges. Either side will do, so both windings
// work, but the corners have to follow the outline of a convex quad.
bool PointInQuad2D(const float p[2], const float a[2], const float b[2], const float c[2], const float d[2]) {
  const float* corners[5] = {a, b, c, d, a};
  bool allNonNegative = true, allNonPositive = true;
  for (int i = 0; i < 4; ++i) {
    const float edge[2] = {corners[i + 1][0] - corners[i][0], corners[i + 1][1] - corners[i][1]};
    const float to[2] = {p[0] - corners[i][0], p[1] - corners[i][1]};
    const float cross = Cross2(edge, to);
    allNonNegative = allNonNegative && cross >= -kTiny;
    allNonPositive = allNonPositive && cross <= kTiny;
  }
  return allNonNegative || allNonPositive;
}

bool PointInWedge2D(const float c[2], const float s[2], float angle, float radius, const float p[2]) {
  if (radius <= kTiny) return false;
  const float u[2] = {s[0] - c[0], s[1] - c[1]};
  if (u[0] * u[0] + u[1] * u[1] > radius * radius) return false;
  const float w[2] = {p[0] - c[0], p[1] - c[1]};
  const float cs = std::cos(angle), sn = std::sin(angle);
  // Turning the point instead of the arm keeps both side tests against u. With u = (1, 0), angle
  // pi/2 and w = (1, -1): a = -1, wr = (1, 1) and b = 1, so both tests pass. For a positive angle
  // the wedge opens clockwise from u.
  const float wr[2] = {w[0] * cs - w[1] * sn, w[0] * sn + w[1] * cs};
  float a = Cross2(u, w), b = Cross2(u, wr);
  // A negative angle opens the wedge on the other side of u, which swaps the roles of the two
  // products.
  if (angle < 0.0f) std::swap(a, b);
  // Beyond a half turn two side tests cannot describe the wedge, so the smaller rest is tested and
  // the answer inverted.
  if (std::fabs(angle) > kPi) return !(-a <= kTiny && -b >= -kTiny);
  return a <= kTiny && b >= -kTiny;
}

// The axis need not have unit length. Intervals and speed scale with it alike, so the times in
// MovingIntervalTest stay the same.
AxisInterval TriangleAxisInterval(const Vector3& axis, const TriangleRecord& tri) {
  const float p0 = axis.Dot(tri.m_Origin);
  const float p1 = p0 + axis.Dot(tri.m_Edge1), p2 = p0 + axis.Dot(tri.m_Edge2);
  return {std::fmin(p0, std::fmin(p1, p2)), std::fmax(p0, std::fmax(p1, p2))};
}

AxisInterval BoxAxisInterval(const Vector3& axis, const OrientedBox& box) {
  const float c = axis.Dot(box.m_Centre);
  float r = 0.0f;
  // For half sizes (1, 2, 3), box axes along x, y, z and the axis (1, 1, 0), r is 1 + 2 = 3.
  for (int i = 0; i < 3; ++i) r += std::fabs(axis.Dot(box.m_Axes[i])) * box.m_Half[i];
  return {c - r, c + r};
}

// Finds when the moving box starts to overlap the triangle on one axis, and returns false if this
// axis rules out a contact by maxTime. contact gathers the largest entry time of the axes tested
// so far, because the shapes meet only when they overlap on every one. m_Kind is 0 when the box
// travels up the axis and 1 when it travels down.
bool MovingIntervalTest(const Vector3& movement, const Vector3& axis, const AxisInterval& tri, const AxisInterval& box,
                        SweepContact& contact, float maxTime) {
  const float speed = movement.Dot(axis);
  float enter;
  int32_t kind;
  if (box.m_Max < tri.m_Min) {  // below: must move up the axis
    if (speed <= 0.0f) return false;
    // With box maximum 1, triangle minimum 3 and speed 4, the gap of 2 closes at 0.5.
    enter = (tri.m_Min - box.m_Max) / speed;
    kind = 0;
  } else if (box.m_Min > tri.m_Max) {  // above: must move down
    if (speed >= 0.0f) return false;
    enter = (tri.m_Max - box.m_Min) / speed;
    kind = 1;
  } else {  // overlapping now: entered in the past (or always)
    if (speed > 0.0f) {
      enter = (tri.m_Min - box.m_Max) / speed;
      kind = 0;
    } else if (speed < 0.0f) {
      enter = (tri.m_Max - box.m_Min) / speed;
      kind = 1;
    } else {
      // Overlap without movement along the axis puts no bound on the time, so contact stays as it
      // is. A zero axis, such as the cross product of parallel edges, ends here too.
      return true;
    }
  }
  if (enter > maxTime) return false;
  // The strict comparison keeps the axis tested first on a tie, so the order of tests in
  // SweepBoxTriangle affects the contact that is reported.
  if (enter > contact.m_Time) {
    contact.m_Time = enter;
    contact.m_Kind = kind;
    contact.m_Axis = axis;
  }
  return true;
}

// Separating-axis test over time, which leaves at the first axis that rules out a hit. After a
// false result contact may hold values of a partial run.
bool SweepBoxTriangle(const TriangleRecord& tri, const OrientedBox& box, const Vector3& movement, float maxTime,
                      SweepContact& contact) {
  // Low enough for the first axis with movement to replace it. Kind 2 marks that no axis has done
  // so yet.
  contact.m_Time = -3.4028220e38f;
  contact.m_Kind = 2;
  contact.m_Axis = Vector3();
  auto test = [&](const Vector3& axis) {
    return MovingIntervalTest(movement, axis, TriangleAxisInterval(axis, tri), BoxAxisInterval(axis, box), contact,
                              maxTime);
  };
  const Vector3 normal = tri.Normal();
  if (!test(normal)) return false;
  int parallel = -1;
  const Vector3 unitNormal = normal.Normalized();
  for (int i = 0; i < 3; ++i) {
    if (!test(box.m_Axes[i])) return false;
    if (std::fabs(box.m_Axes[i].Dot(unitNormal)) > kParallelCosine) parallel = i;
  }
  const Vector3 edges[3] = {tri.m_Edge1, tri.m_Edge2 - tri.m_Edge1, -tri.m_Edge2};
  // When a box axis runs along the normal, the triangle's edges lie in the plane of the other two
  // axes. The nine cross products then come down to the normal, already tested, and the three edge
  // normals within the plane.
  if (parallel < 0) {
    for (const Vector3& e : edges)
      for (const Vector3& a : box.m_Axes)
        if (!test(e.Cross(a))) return false;
  } else {
    for (const Vector3& e : edges)
      if (!test(normal.Cross(e))) return false;
  }
  // These axes are perpendicular to the movement, so apart from rounding the speed along them is
  // zero. They reject paths that pass beside the triangle.
  for (const Vector3& a : box.m_Axes)
    if (!test(movement.Cross(a))) return false;
  // A negative time means that the shapes overlapped from the start, which is not reported as a
  // hit. Kind 2 means that no axis saw any movement.
  if (contact.m_Time < 0.0f || contact.m_Kind == 2) return false;

  // The normal points from the triangle to the box: against the approach.
  Vector3 n = contact.m_Axis.Normalized();
  if (contact.m_Kind == 0) n = -n;
  contact.m_Normal = n;
  OrientedBox moved = box;
  moved.m_Centre += movement * contact.m_Time;
  // Each shape gives its corner farthest towards the other one, with the box placed where it is at
  // the contact time.
  const Vector3 boxPoint = BoxSupport(moved, -n);
  const Vector3 triPoint = TriangleSupport(tri, n);
  // A triangle face meets a box corner; a box face meets a triangle corner;
  // edge against edge meets in between.
  if (contact.m_Axis == normal)
    contact.m_Point = boxPoint;
  else if (contact.m_Axis == box.m_Axes[0] || contact.m_Axis == box.m_Axes[1] || contact.m_Axis == box.m_Axes[2])
    contact.m_Point = triPoint;
  else
    contact.m_Point = (boxPoint + triPoint) * 0.5f;
  return true;
}

bool SweepSphereTriangle(const TriangleRecord& tri, const Vector3& c, float r, const Vector3& v, float maxTime,
                         SphereContact& contact) {
  const Vector3 N = tri.Normal();
  const Vector3 p0 = tri.m_Origin;
  const float nLen = N.Length();
  const float planeGap = N.Dot(c) - N.Dot(p0);

  // N has its full length, so planeGap is the distance times nLen and r is scaled likewise. With N
  // = (0, 0, 2), r = 1 and the centre 0.5 above the plane this reads 1 <= 2. For a zero N both
  // sides are 0, and a collapsed triangle goes on to the edge and corner tests.
  if (std::fabs(planeGap) <= r * nLen) {
    if (nLen > kSolverEpsilon && InsideEdges(tri, N, c)) {
      contact.m_Time = -1.0f;
      contact.m_Kind = kSweepStartsOnFace;
      // One nLen undoes the scale of planeGap, the other that of N. In the example above N * (1 /
      // 4) is the offset of 0.5.
      contact.m_Point = c - N * (planeGap / (nLen * nLen));
      return true;
    }
    const Vector3 nearest = ClosestOnTriangleEdges(tri, c);
    if ((nearest - c).LengthSquared() <= r * r) {
      contact.m_Time = -1.0f;
      contact.m_Kind = kSweepStartsOnEdge;
      contact.m_Point = nearest;
      return true;
    }
  } else if (nLen > kSolverEpsilon) {
    const Vector3 n = N * (1.0f / nLen);
    const bool behind = n.Dot(c) <= n.Dot(p0);
    // The point of the sphere nearest to the plane touches it first. If it lands within the edges
    // the face is hit; otherwise an edge or a corner may still be touched later.
    const Vector3 front = behind ? c + n * r : c - n * r;
    const float approach = v.Dot(n);
    if (behind ? approach <= 0.0f : approach >= 0.0f) return false;
    const float t = (n.Dot(p0) - n.Dot(front)) / approach;
    // Edges and corners lie in the plane, so they cannot be reached before it either.
    if (t > maxTime) return false;
    const Vector3 hit = front + v * t;
    if (InsideEdges(tri, N, hit)) {
      contact.m_Time = t;
      contact.m_Kind = kSweepTouch;
      contact.m_Point = hit;
      return true;
    }
  } else {
    return false;  // no plane: a degenerate triangle
  }

  // Edges as cylinders, then corners as spheres; the earliest touch wins.
  float best = -1.0f;
  Vector3 bestPoint;
  const float vv = v.Dot(v);
  for (int i = 0; i < 3; ++i) {
    const Vector3 a = tri.Point(i), b = tri.Point((i + 1) % 3);
    const Vector3 e = b - a;
    const float ee = e.Dot(e);
    if (ee <= 0.0f) continue;
    const Vector3 s = c - a;
    // |s + v t|^2 - ((s + v t).e)^2 / ee = r^2
    const float ve = v.Dot(e), se = s.Dot(e);
    // Only movement across the edge counts. Movement along it gives qa = 0, for which FirstRoot
    // reports no hit, and the corner spheres cover that case.
    const float qa = vv - ve * ve / ee;
    const float qb = v.Dot(s) - ve * se / ee;
    const float qc = s.Dot(s) - se * se / ee - r * r;
    const float t = FirstRoot(qa, qb, qc, maxTime);
    if (t < 0.0f) continue;
    const float along = (se + ve * t) / ee;
    // The cylinder has no ends, so touches beyond the edge are left to the corner spheres.
    if (along < 0.0f || along > 1.0f) continue;
    if (best < 0.0f || t < best) {
      best = t;
      bestPoint = a + e * along;
    }
  }
  for (int i = 0; i < 3; ++i) {
    const Vector3 p = tri.Point(i);
    const Vector3 s = c - p;
    const float t = FirstRoot(vv, v.Dot(s), s.Dot(s) - r * r, maxTime);
    if (t < 0.0f) continue;
    if (best < 0.0f || t < best) {
      best = t;
      bestPoint = p;
    }
  }
  if (best < 0.0f) return false;
  contact.m_Time = best;
  contact.m_Kind = kSweepTouch;
  contact.m_Point = bestPoint;
  return true;
}

}  // namespace mth
