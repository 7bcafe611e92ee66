/*
 * Holds intersection, containment and distance tests for rays, triangles, polygons, boxes,
 * capsules, spheres and cones, and a few operations on boxes. The functions keep no state and pass
 * results through their return value and out parameters. The triangle queries share
 * InsideTriangle, which looks along the dominant axis of the normal and so expects unit length.
 * The triangle-box test rejects by outcodes before it cuts edges and diagonals. Ray distances are
 * multiples of the direction vector, which need not be normalised.
 */
#include "kernel/geom/intersect.h"

#include <cmath>

#include "kernel/bounds/boundingvolume.h"
#include "kernel/math/transform.h"

void Capsule::Reset() {
  m_Base = mth::Vector3();
  m_Axis = mth::Vector3();
  m_Radius = 0.0f;
}

namespace mth {

namespace {

constexpr float kParallel = 1e-7f;
// 1 / sqrt(3). At least one component of a unit normal is this large, so when x and y do not
// exceed it, z is large enough.
constexpr float kDominant = 0.57735026f;
constexpr float kFarDistance = 3.4028220e38f;

// The axis whose component dominates the normal: 0 projects on (y, z), 1 on
// (z, x), 2 on (x, y).
int DominantAxis(const Vector3& n) {
  // Takes the first component above the limit, not the largest: (0.6, 0.64, 0.48) gives 0. It is
  // far enough from zero for a reliable sign, which is all that is needed.
  if (std::fabs(n.x) > kDominant) return 0;
  if (std::fabs(n.y) > kDominant) return 1;
  return 2;
}

bool IsZero(const Vector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// The dominant-axis side test shared by PointInTriangle and
// ClosestPointOnTriangle.
int InsideTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& n,
                   int* outCode) {
  const int axis = DominantAxis(n);
  const bool positive = n[axis] >= 0.0f;
  const Vector3* corners[4] = {&a, &b, &c, &a};
  for (int edge = 0; edge < 3; ++edge) {
    // Seen along the dominant axis, the cross product of the vectors to both ends of an edge has
    // the sign of n when p is on the inner side. The corners must therefore wind round n.
    const Vector3 cross = (*corners[edge] - p).Cross(*corners[edge + 1] - p);
    if ((cross[axis] >= 0.0f) != positive) {
      // The code names the first edge that failed: 0 for a-b, 1 for b-c, 2 for c-a. It is left
      // untouched when the point is inside.
      if (outCode) *outCode = edge;
      return 0;
    }
  }
  return 1;
}

Vector3 ClosestOnSegment(const Vector3& a, const Vector3& b, const Vector3& p) {
  const Vector3 ab = b - a;
  const float len2 = ab.LengthSquared();
  if (len2 <= 0.0f) return a;
  float t = (p - a).Dot(ab) / len2;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return a + ab * t;
}

// Sets one bit for each face plane the point lies beyond; 0 means inside or on the box. If two
// points share a bit, the segment between them cannot reach the box.
uint32_t FaceCode(const Vector3& p, const Vector3& mn, const Vector3& mx) {
  uint32_t code = 0;
  if (p.x > mx.x) code |= 0x01;
  if (p.x < mn.x) code |= 0x02;
  if (p.y > mx.y) code |= 0x04;
  if (p.y < mn.y) code |= 0x08;
  if (p.z > mx.z) code |= 0x10;
  if (p.z < mn.z) code |= 0x20;
  return code;
}

// Does the same for twelve planes that touch the box along its edges, with q relative to the
// centre. For h = (1, 1, 1), q = (1.5, 1.5, 0) gives 3 > 2 and sets 0x001, while (1.5, 0.2, 0)
// lies beyond a face but sets nothing here.
uint32_t EdgeBevelCode(const Vector3& q, const Vector3& h) {
  uint32_t code = 0;
  const float xy = h.x + h.y, xz = h.x + h.z, yz = h.y + h.z;
  if (q.x + q.y > xy) code |= 0x001;
  if (q.x - q.y > xy) code |= 0x002;
  if (-q.x + q.y > xy) code |= 0x004;
  if (-q.x - q.y > xy) code |= 0x008;
  if (q.x + q.z > xz) code |= 0x010;
  if (q.x - q.z > xz) code |= 0x020;
  if (-q.x + q.z > xz) code |= 0x040;
  if (-q.x - q.z > xz) code |= 0x080;
  if (q.y + q.z > yz) code |= 0x100;
  if (q.y - q.z > yz) code |= 0x200;
  if (-q.y + q.z > yz) code |= 0x400;
  if (-q.y - q.z > yz) code |= 0x800;
  return code;
}

// Eight more planes, each touching the box at one corner. They reject triangles that pass
// diagonally in front of it.
uint32_t CornerBevelCode(const Vector3& q, const Vector3& h) {
  uint32_t code = 0;
  const float s = h.x + h.y + h.z;
  if (q.x + q.y + q.z > s) code |= 0x01;
  if (q.x + q.y - q.z > s) code |= 0x02;
  if (q.x - q.y + q.z > s) code |= 0x04;
  if (q.x - q.y - q.z > s) code |= 0x08;
  if (-q.x + q.y + q.z > s) code |= 0x10;
  if (-q.x + q.y - q.z > s) code |= 0x20;
  if (-q.x - q.y + q.z > s) code |= 0x40;
  if (-q.x - q.y - q.z > s) code |= 0x80;
  return code;
}

// Cuts the edge with each face plane that one end lies beyond. The callers make sure that the ends
// share no bit, so on a flagged axis the two coordinates differ and the divisor is not zero. Each
// mask leaves out the bit of its own face, because the cut lies on that plane and rounding could
// set it.
bool EdgeHitsBox(const Vector3& p1, const Vector3& p2, uint32_t faces, const Vector3& mn, const Vector3& mx) {
  const Vector3 d = p2 - p1;
  if ((faces & 0x01) && SegmentHitsBoxFace(p1, p2, (mx.x - p1.x) / d.x, 0x3E, mn, mx)) return true;
  if ((faces & 0x02) && SegmentHitsBoxFace(p1, p2, (mn.x - p1.x) / d.x, 0x3D, mn, mx)) return true;
  if ((faces & 0x04) && SegmentHitsBoxFace(p1, p2, (mx.y - p1.y) / d.y, 0x3B, mn, mx)) return true;
  if ((faces & 0x08) && SegmentHitsBoxFace(p1, p2, (mn.y - p1.y) / d.y, 0x37, mn, mx)) return true;
  if ((faces & 0x10) && SegmentHitsBoxFace(p1, p2, (mx.z - p1.z) / d.z, 0x2F, mn, mx)) return true;
  if ((faces & 0x20) && SegmentHitsBoxFace(p1, p2, (mn.z - p1.z) / d.z, 0x1F, mn, mx)) return true;
  return false;
}

}  // namespace

int RayTriangleIntersect(const Vector3& o, const Vector3& d, const Vector3& a, const Vector3& b, const Vector3& c,
                         float* outDistance, Vector3* outPoint) {
  const Vector3 e1 = b - a, e2 = c - a;
  const Vector3 p = d.Cross(e2);
  const float det = e1.Dot(p);
  // A determinant near zero means that the ray runs along the triangle's plane. Both signs pass,
  // so the triangle can be hit from either side.
  if (det > -kParallel && det < kParallel) return 0;
  const Vector3 s = o - a;
  const float u = s.Dot(p) / det;
  if (u < 0.0f || u > 1.0f) return 0;
  const Vector3 q = s.Cross(e1);
  const float v = d.Dot(q) / det;
  if (v < 0.0f || u + v > 1.0f) return 0;
  *outPoint = a * (1.0f - u - v) + b * u + c * v;
  // Point and distance are written before the sign of t is checked, so they also change when the
  // triangle lies behind the origin and the result is 0.
  const float t = e2.Dot(q) / det;
  *outDistance = t;
  return t >= 0.0f ? 1 : 0;
}

// Only faces that the origin lies beyond can be entered, at most one per axis, and the last of
// them to be crossed is the entry. For a box from 0 to 1, o = (-2, -1, 0.5) and d = (1, 1, 0), x
// gives 2 and y gives 1. The larger wins, the hit is (0, 1, 0.5), and the result is 1 for axis x.
int RayBoxIntersect(const Vector3& o, const Vector3& d, const BoxBounds& box, float maxDistance, Vector3* outPoint,
                    float* outDistance, int insideValue) {
  float plane[3] = {0.0f, 0.0f, 0.0f};
  bool candidate[3] = {false, false, false};
  bool inside = true;
  for (int i = 0; i < 3; ++i) {
    if (o[i] < box.t_Min[i]) {
      plane[i] = box.t_Min[i];
      candidate[i] = true;
      inside = false;
    } else if (o[i] > box.t_Max[i]) {
      plane[i] = box.t_Max[i];
      candidate[i] = true;
      inside = false;
    }
  }
  // For an origin in or on the box neither the point nor the distance is written.
  if (inside) return insideValue;
  float t = -1.0f;
  int axis = -1;
  for (int i = 0; i < 3; ++i) {
    // An axis without movement gives no time. If the origin is out of range there, the check of
    // the hit point below rejects it.
    if (!candidate[i] || d[i] == 0.0f) continue;
    const float ti = (plane[i] - o[i]) / d[i];
    if (ti > t) {
      t = ti;
      axis = i;
    }
  }
  if (axis < 0 || t < 0.0f || t > maxDistance) return 0;
  // Written before the hit is checked against the other axes, so it may change even when the
  // result is 0.
  if (outDistance) *outDistance = t;
  Vector3 hit = o + d * t;
  for (int i = 0; i < 3; ++i) {
    if (i == axis) continue;
    if (hit[i] < box.t_Min[i] || hit[i] > box.t_Max[i]) return 0;
  }
  // Puts the point exactly on the face, without the rounding of o + d * t.
  hit[axis] = plane[axis];
  if (outPoint) *outPoint = hit;
  return axis + 1;
}

int SegmentHitsBoxFace(const Vector3& p1, const Vector3& p2, float alpha, uint32_t mask, const Vector3& boxMin,
                       const Vector3& boxMax) {
  const Vector3 cut = p1 + (p2 - p1) * alpha;
  return (FaceCode(cut, boxMin, boxMax) & mask) == 0 ? 1 : 0;
}

// Runs from cheap to costly tests: a corner in the box, all corners beyond one plane, an edge
// through a face, and last a box diagonal through the triangle.
int TriangleIntersectsAABox(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& boxMin,
                            const Vector3& boxMax) {
  uint32_t ca = FaceCode(a, boxMin, boxMax), cb = FaceCode(b, boxMin, boxMax), cc = FaceCode(c, boxMin, boxMax);
  if (ca == 0 || cb == 0 || cc == 0) return 1;
  if (ca & cb & cc) return 0;

  const Vector3 m = (boxMin + boxMax) * 0.5f;
  const Vector3 h = (boxMax - boxMin) * 0.5f;
  const Vector3 qa = a - m, qb = b - m, qc = c - m;
  // All codes share one word: face planes in bits 0 to 5, edge planes in 8 to 19, corner planes in
  // 24 to 31. A single AND then tests every plane gathered so far.
  ca |= EdgeBevelCode(qa, h) << 8;
  cb |= EdgeBevelCode(qb, h) << 8;
  cc |= EdgeBevelCode(qc, h) << 8;
  if (ca & cb & cc) return 0;
  ca |= CornerBevelCode(qa, h) << 24;
  cb |= CornerBevelCode(qb, h) << 24;
  cc |= CornerBevelCode(qc, h) << 24;
  if (ca & cb & cc) return 0;

  if ((ca & cb) == 0 && EdgeHitsBox(a, b, (ca | cb) & 0x3F, boxMin, boxMax)) return 1;
  if ((ca & cc) == 0 && EdgeHitsBox(a, c, (ca | cc) & 0x3F, boxMin, boxMax)) return 1;
  if ((cb & cc) == 0 && EdgeHitsBox(b, c, (cb | cc) & 0x3F, boxMin, boxMax)) return 1;

  // The triangle's plane against the four main diagonals of the box.
  const Vector3 normal = (b - a).Cross(c - a);
  const Vector3 unit = normal.Normalized();
  const float dist = normal.Dot(qa);
  // Finds a large triangle whose edges all pass outside the box. s is where its plane cuts the
  // diagonal, with -1 and 1 at the box corners. The length of normal cancels in s, but
  // PointInTriangle needs the unit vector. A triangle without area has a zero normal and skips all
  // four diagonals.
  const Vector3 diagonals[4] = {{h.x, h.y, h.z}, {h.x, h.y, -h.z}, {h.x, -h.y, h.z}, {h.x, -h.y, -h.z}};
  for (const Vector3& diagonal : diagonals) {
    const float denom = normal.Dot(diagonal);
    if (denom == 0.0f) continue;
    const float s = dist / denom;
    if (std::fabs(s) > 1.0f) continue;
    if (PointInTriangle(m + diagonal * s, a, b, c, unit, nullptr)) return 1;
  }
  return 0;
}

// p need not lie in the triangle's plane, as it is judged by its projection along the dominant
// axis. normal must have unit length.
int PointInTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& normal,
                    int* outCode) {
  if (IsZero(normal)) return 0;
  return InsideTriangle(p, a, b, c, normal, outCode);
}

// Meant for convex polygons. Either winding works, since each edge's sign is compared with that of
// the first edge. The modulo closes the outline and keeps the reads within the array even for a
// single point.
int PointInPolygon(const Vector3& p, uint32_t count, const Vector3* w, const Vector3& normal) {
  if (count == 0) return 0;
  const float s0 = normal.Cross(w[1 % count] - w[0]).Dot(w[0] - p);
  for (uint32_t i = 1; i < count; ++i) {
    const float si = normal.Cross(w[(i + 1) % count] - w[i]).Dot(w[i] - p);
    if (si * s0 < 0.0f) return 0;
  }
  return 1;
}

// The first three points define the plane, so they must not lie on one line. Fewer than three
// points give kFarDistance.
float PointToPolygonDistance(const Vector3& p, uint32_t count, const Vector3* w) {
  if (count < 3) return kFarDistance;
  const Vector3 n = (w[1] - w[0]).Cross(w[2] - w[0]).Normalized();
  const Vector3 projected = p - n * (p - w[0]).Dot(n);
  if (PointInPolygon(projected, count, w, n)) return (p - projected).Length();
  float best = kFarDistance;
  for (uint32_t i = 0; i < count; ++i) {
    // The edges lie in the polygon's plane, so the edge point nearest to the projection is also
    // nearest to p.
    const Vector3 q = ClosestOnSegment(w[i], w[(i + 1) % count], projected);
    const float dist = (p - q).Length();
    if (dist < best) best = dist;
  }
  return best;
}

// n must have unit length for the projection. A zero n leaves projected equal to p and sends the
// search to the edges; on a tie the earlier edge wins.
void ClosestPointOnTriangle(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& n, const Vector3& p,
                            Vector3& out) {
  const Vector3 projected = p - n * (p - a).Dot(n);
  if (!IsZero(n) && InsideTriangle(projected, a, b, c, n, nullptr)) {
    out = projected;
    return;
  }
  const Vector3 candidates[3] = {ClosestOnSegment(a, b, projected), ClosestOnSegment(b, c, projected),
                                 ClosestOnSegment(c, a, projected)};
  int best = 0;
  float bestDist = (candidates[0] - projected).LengthSquared();
  for (int i = 1; i < 3; ++i) {
    const float dist = (candidates[i] - projected).LengthSquared();
    if (dist < bestDist) {
      bestDist = dist;
      best = i;
    }
  }
  out = candidates[best];
}

// Tests the whole line through o, so values in out can be negative, and they are not sorted. The
// work is done in a frame of two directions across the axis and the axis itself: first the side as
// a cylinder, then each end as a sphere. A line crosses the surface of a convex shape at most
// twice, so two hits end the search.
int RayCapsuleIntersect(const Capsule& capsule, const Vector3& o, const Vector3& d, float out[2]) {
  constexpr float eps = 1e-7f;
  const float r = capsule.m_Radius;
  float L = capsule.m_Axis.Length();
  // A capsule without length is a sphere: any frame serves, the z axis is
  // taken so that the frame stays orthonormal.
  Vector3 ah(0.0f, 0.0f, 1.0f);
  if (L <= eps)
    L = 0.0f;
  else
    ah = capsule.m_Axis * (1.0f / L);
  Vector3 u;
  // Taking the larger of x and y keeps the root away from zero. When both are zero, z has length 1
  // and serves in the second branch.
  if (std::fabs(ah.x) > std::fabs(ah.y)) {
    const float inv = 1.0f / std::sqrt(ah.x * ah.x + ah.z * ah.z);
    u = Vector3(-ah.z * inv, 0.0f, ah.x * inv);
  } else {
    const float inv = 1.0f / std::sqrt(ah.y * ah.y + ah.z * ah.z);
    u = Vector3(0.0f, ah.z * inv, -ah.y * inv);
  }
  const Vector3 v = ah.Cross(u);

  float B = d.Length();
  float c = 0.0f, e = 0.0f, k = 0.0f;
  if (B <= eps) {
    B = 0.0f;
  } else {
    // Components of the unit direction in the frame. Times below are therefore plain lengths until
    // add divides them by B.
    c = d.Dot(u) / B;
    e = d.Dot(v) / B;
    k = d.Dot(ah) / B;
  }
  const Vector3 rel = o - capsule.m_Base;
  const float S = rel.Dot(u), P = rel.Dot(v), F = rel.Dot(ah);

  if (std::fabs(k) >= 1.0f - eps || B < eps) {
    // A line along the axis meets only the caps. V is the square of how far each cap reaches
    // beyond its end at the line's distance from the axis; a negative V means that the line passes
    // outside.
    const float V = r * r - S * S - P * P;
    const float g = d.Dot(capsule.m_Axis);
    if (V < 0.0f || g == 0.0f || B == 0.0f) return 0;
    const float root = std::sqrt(V);
    const float first = (F + root) / B, second = (L - F + root) / B;
    // out[0] belongs to the cap at the base and out[1] to the far one, whichever way the line
    // runs. On the axis with L = 2, r = 1, F = -3, B = 2 and g > 0 the results are 1 and 3, which
    // lie at -1 and 3 along the axis.
    if (g < 0.0f) {
      out[0] = first;
      out[1] = -second;
    } else {
      out[0] = -first;
      out[1] = second;
    }
    return 2;
  }

  int hits = 0;
  const float q = c * S + e * P;
  const float w = S * S + P * P - r * r;
  const float a2 = c * c + e * e;
  const float D = q * q - w * a2;
  // The capsule lies within its endless cylinder, so a line that misses the cylinder misses the
  // caps too.
  if (D < 0.0f) return 0;
  auto add = [&](float t) { out[hits++] = t / B; };
  if (D > 0.0f) {
    const float root = std::sqrt(D);
    const float roots[2] = {(-q - root) / a2, (-q + root) / a2};
    for (float t : roots) {
      const float axial = k * t + F;
      if (axial >= 0.0f && axial <= L) add(t);
    }
  } else {
    const float t = -q / a2;
    const float axial = k * t + F;
    if (axial >= 0.0f && axial <= L) add(t);
  }
  if (hits == 2) return hits;

  // The caps: spheres at both ends of the axis.
  const float q1 = k * F + q;
  const float w1 = F * F + w;
  const float D1 = q1 * q1 - w1;
  if (D1 >= 0.0f) {
    const float root = std::sqrt(D1);
    const float roots[2] = {-q1 - root, -q1 + root};
    // Only the half of the sphere below the base belongs to the surface, the other half lies
    // within the capsule. The check on hits keeps add within the two entries of out.
    for (int i = 0; i < (D1 > 0.0f ? 2 : 1) && hits < 2; ++i)
      if (k * roots[i] + F <= 0.0f) add(roots[i]);
  }
  if (hits == 2) return hits;
  // The same sphere test with the centre moved by L along the axis: the squared distance grows by
  // L * L - 2 * F * L.
  const float q2 = q1 - k * L;
  const float D2 = q2 * q2 - ((L - 2.0f * F) * L + w1);
  if (D2 >= 0.0f) {
    const float root = std::sqrt(D2);
    const float roots[2] = {-q2 - root, -q2 + root};
    for (int i = 0; i < (D2 > 0.0f ? 2 : 1) && hits < 2; ++i)
      if (k * roots[i] + F >= L) add(roots[i]);
  }
  return hits;
}

// scratch receives the raw line parameters, and only those from 0 to 1 become points. Entries of
// outPoints from outCount on are not written.
int SegmentCapsuleHits(const Capsule& capsule, const Vector3& o, const Vector3& segment, int* outCount,
                       Vector3 outPoints[2], float scratch[2]) {
  const int hits = RayCapsuleIntersect(capsule, o, segment, scratch);
  int count = 0;
  for (int i = 0; i < hits; ++i)
    if (scratch[i] >= 0.0f && scratch[i] <= 1.0f) outPoints[count++] = o + segment * scratch[i];
  *outCount = count;
  return count > 0 ? 1 : 0;
}

// A point on the surface counts as outside, so a radius of zero holds nothing.
int PointInSphere(const Vector3& centre, float radius, const Vector3& p) {
  return radius * radius > (p - centre).LengthSquared() ? 1 : 0;
}

int PointInCone(const Vector3& apex, const Vector3& axis, float range, float halfAngle, const Vector3& p) {
  // w points from p back to the apex, so a point straight ahead gives c = -1 and the limit is
  // negated as well: for a half angle of 60 degrees c must be below -0.5. The axis may have any
  // length. At the apex itself c is 0.
  const Vector3 w = apex - p;
  const float w2 = w.LengthSquared();
  if (w2 > range * range) return 0;
  const float product = axis.LengthSquared() * w2;
  const float c = product > 0.0f ? axis.Dot(w) / std::sqrt(product) : 0.0f;
  return c < -std::cos(halfAngle) ? 1 : 0;
}

// Boxes that only touch count as overlapping.
int BoxOverlaps(const BoxBounds& a, const BoxBounds& b) {
  for (int i = 0; i < 3; ++i)
    if (a.t_Min[i] > b.t_Max[i] || b.t_Min[i] > a.t_Max[i]) return 0;
  return 1;
}

int BoxContains(const BoxBounds& box, const Vector3& p) {
  for (int i = 0; i < 3; ++i)
    if (p[i] < box.t_Min[i] || p[i] > box.t_Max[i]) return 0;
  return 1;
}

// Only the limits grow; t_Center of the destination stays as it was.
void BoxMerge(BoxBounds& destination, const BoxBounds& source) {
  for (int i = 0; i < 3; ++i) {
    destination.t_Min[i] = std::fmin(destination.t_Min[i], source.t_Min[i]);
    destination.t_Max[i] = std::fmax(destination.t_Max[i], source.t_Max[i]);
  }
}

// A turned box no longer follows the axes, so all eight corners are transformed and bounded
// afresh. The limits of b are treated as offsets from t_Center, whose transformed value is added
// at the end.
void BoxTransform(const BoxBounds& b, BoxBounds& out, const Transform& transform, bool useScaled) {
  const Matrix44& m = useScaled ? transform.m_ScaledMatrix : transform.m_RotationMatrix;
  Vector3 mn(kFarDistance, kFarDistance, kFarDistance), mx(-kFarDistance, -kFarDistance, -kFarDistance);
  for (int corner = 0; corner < 8; ++corner) {
    // The bits of corner choose the minimum or maximum for x, y and z: corner 5 is maximum x,
    // minimum y, maximum z.
    const Vector3 p((corner & 1) ? b.t_Max.x : b.t_Min.x, (corner & 2) ? b.t_Max.y : b.t_Min.y,
                    (corner & 4) ? b.t_Max.z : b.t_Min.z);
    const Vector3 q = m.TransformVector(p);
    for (int i = 0; i < 3; ++i) {
      mn[i] = std::fmin(mn[i], q[i]);
      mx[i] = std::fmax(mx[i], q[i]);
    }
  }
  const Vector3 shift = m.TransformVector(b.t_Center);
  out.t_Center = b.t_Center;
  out.t_Min = mn + shift;
  out.t_Max = mx + shift;
}

void BoxFromSphere(const SphereBounds& s, BoxBounds& out, const Transform& transform, bool useScaled) {
  const Matrix44& m = useScaled ? transform.m_ScaledMatrix : transform.m_RotationMatrix;
  const Vector3 c = m.TransformVector(s.t_Center);
  float r = std::fabs(s.mf32_Radius);
  if (useScaled) {
    Matrix44 scale;
    transform.GetScaleMatrix(scale);
    // The largest factor keeps the box big enough under uneven scaling: radius 2 with factors 1,
    // 3, 2 becomes 6.
    r *= std::fmax(scale.m[0][0], std::fmax(scale.m[1][1], scale.m[2][2]));
  }
  out.t_Center = s.t_Center;
  out.t_Min = c - Vector3(r, r, r);
  out.t_Max = c + Vector3(r, r, r);
}

}  // namespace mth
