/*
 * Builds contacts for capsules against boxes, convex hulls and other capsules, treating a capsule
 * as a segment thickened by its radius. For a box or hull, GJK finds the closest points of the
 * segment and the shape. If their direction nearly matches a face normal, the segment is clipped
 * to that face so that both ends can give a contact; otherwise the closest points give one. A
 * segment that touches or enters the shape has no usable closest direction and goes to
 * SegmentHullDeepContacts. Two capsules are solved from segment geometry alone, in the second
 * one's frame. Contact normals written here run from the first shape to the second.
 */
#include "collision/pairkernelcapsule.h"

#include <cmath>

#include "collision/gjkdistance.h"
#include "collision/hullfaceclip.h"
#include "collision/hullpolyhedra.h"
#include "collision/pairkernelsphere.h"
#include "collision/triangleoverlap.h"
#include "runtime/convexshape.h"
#include "runtime/primitiveshapes.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

using V = PhysVector4;

// At or below this segment distance the difference of the closest points is too short to give a
// normal, so the deep routine takes over.
constexpr float kEpsilon = 1.1920929e-7f;
// Cosine of about 4.4 degrees: directions closer than this count as aligned, and two contacts are
// tried instead of one.
constexpr float kAlignedCosine = 0.997f;
// Bit 31 marks a clipped end and bit 24 tells the end from the start. The face index is masked to
// 12 bits before it is merged in, so it cannot disturb either. Single closest-point contacts use
// id 0.
constexpr uint32_t kStartFeature = 0x80000000u;
constexpr uint32_t kEndFeature = 0x81000000u;

// Points p with Dot(n, p) <= offset lie inside. The OR can insert the offset only because ClearW
// leaves zero bits in that lane.
V CapsulePlane(const V& n, float offset) { return {_mm_or_ps(V::ClearW(n).v, _mm_setr_ps(0.0f, 0.0f, 0.0f, offset))}; }

// The capsule's axis is its local Y, row[1]. With half height 0 both ends fall on the centre.
void CapsuleSegment(const PhysTransform& t, float halfHeight, V& p0, V& p1) {
  p0 = V::Sub(t.row[3], Scale(t.row[1], halfHeight));
  p1 = V::MulAdd(t.row[3], t.row[1], V::Splat(halfHeight));
}

// A zero vector would divide by zero, so callers first make sure the length is usable.
V UnitUnchecked(const V& a) { return Scale(a, 1.0f / std::sqrt(Dot(a, a))); }

}  // namespace

// Takes the box axis with the largest absolute cosine; on a tie the lower axis stays. Faces are
// numbered 2 * axis, plus 1 for the negative side: direction (0.1, -0.9, 0.3) on an unrotated box
// gives axis 1, c = -0.9, face 3.
uint32_t BoxFaceFromDirection(const PhysTransform& box, const PhysVector4& direction) {
  uint32_t axis = 0;
  float c = Dot(direction, box.row[0]);
  for (uint32_t i = 1; i < 3; ++i) {
    const float ci = Dot(direction, box.row[i]);
    if (std::fabs(ci) > std::fabs(c)) {
      axis = i;
      c = ci;
    }
  }
  return 2 * axis + (c < 0.0f ? 1 : 0);
}

// The normal points outward and W is the face's world offset along it. For an unrotated box at x =
// 5 with h = 1, face 1 has normal -X and W = -5 + 1 = -4, which is the plane x = 4.
PhysVector4 BoxFacePlane(const PhysTransform& box, const float h[3], uint32_t face) {
  const uint32_t axis = face / 2;
  const V n = (face & 1) != 0 ? V::Negate(V::ClearW(box.row[axis])) : V::ClearW(box.row[axis]);
  return CapsulePlane(n, Dot(box.row[3], n) + h[axis]);
}

// Two opposite planes for each axis other than the face's own, bounding the column above and below
// the face. With centre 5 and h = 1 on an axis, the offsets -4 and 6 keep 4 to 6.
void BoxFaceSidePlanes(PhysVector4 planes[4], const PhysTransform& box, const float h[3], uint32_t face) {
  const uint32_t axis = face / 2;
  uint32_t k = 0;
  for (uint32_t j = 0; j < 3; ++j) {
    if (j == axis) continue;
    const V row = V::ClearW(box.row[j]);
    const float p = Dot(box.row[3], row);
    planes[k++] = CapsulePlane(V::Negate(row), h[j] - p);
    planes[k++] = CapsulePlane(row, h[j] + p);
  }
}

// Normals are turned to world space to match direction. The first of equal faces wins, and a hull
// without faces gives -1, which the caller must check.
HullFaceChoice HullFaceFromDirection(const PhysTransform& t, const ConvexHull& hull, const PhysVector4& direction) {
  HullFaceChoice best{-3.4028235e38f, -1};
  for (uint32_t i = 0; i < hull.faceCount; ++i) {
    const float d = Dot(t.RotateVector(V::ClearW(hull.FacePlane(i))), direction);
    if (d > best.dot) best = {d, static_cast<int32_t>(i)};
  }
  return best;
}

// Parameters run from 0 to 1 along dx and dy. When the first segment is a single point, s is 0 and
// t is that point's projection on the second, clamped to its ends, or 0 if the second is a point
// too.
void ClosestPointsOfSegmentsOrPoints(const PhysVector4& x0, const PhysVector4& dx, const PhysVector4& y0,
                                     const PhysVector4& dy, float& s, float& t) {
  const float a = Dot(dx, dx);
  if (a > 0.0f) {
    ClosestPointsOfSegments(x0, dx, y0, dy, s, t);
    return;
  }
  s = 0.0f;
  const float e = Dot(dy, dy);
  t = e > 0.0f ? std::fmin(std::fmax(Dot(V::Sub(x0, y0), dy) / e, 0.0f), 1.0f) : 0.0f;
}

// out needs room for at least two contacts. The normal runs from the box to the capsule.
uint32_t BoxCapsuleContacts(const BoxShape& box, const PhysTransform& boxTransformIn, const CapsuleShape& capsule,
                            const PhysTransform& capsuleTransform, ContactPoint* out) {
  const PhysTransform bt = Cleared(boxTransformIn);
  const float* h = box.m_halfExtents;
  const float r = capsule.m_radius;
  GjkSegmentProxy segment;
  // The proxy's ends are reused below as the segment to clip, so start and end keep the same
  // feature ids from step to step.
  CapsuleSegment(Cleared(capsuleTransform), capsule.m_halfHeight, segment.p0, segment.p1);
  GjkBoxProxy proxy;
  for (int i = 0; i < 3; ++i) proxy.row[i] = bt.row[i];
  proxy.translation = bt.row[3];
  proxy.halfExtents = V::Make(h[0], h[1], h[2], 0.0f);
  GjkDistanceResult gjk;
  GjkDistanceBoxSegment(gjk, proxy, segment, kGjkMaxIterations);
  const float delta = gjk.distance.X();
  if (delta > kEpsilon) {
    const V xb = V::ClearW(gjk.pointA), xs = V::ClearW(gjk.pointB);
    const V n = UnitUnchecked(V::Sub(xs, xb));
    const uint32_t face = BoxFaceFromDirection(bt, n);
    const V plane = BoxFacePlane(bt, h, face);
    const V m = V::ClearW(plane);
    // n points from box to capsule, so a near match with the face normal means the capsule lies
    // over the face itself, not beside an edge or corner.
    if (std::fabs(Dot(m, n)) > kAlignedCosine) {
      V sides[4];
      BoxFaceSidePlanes(sides, bt, h, face);
      V points[2] = {segment.p0, segment.p1};
      uint32_t features[2] = {(face & 0xFFFu) | kStartFeature, (face & 0xFFFu) | kEndFeature};
      // Clipping trims points in place. Unless both ends survive, the closest-point contact below
      // is used.
      if (ClipSegmentByPlanes(points, features, 2, sides, 4) == 2) {
        uint32_t written = 0;
        for (int i = 0; i < 2; ++i) {
          // Height of the segment end over the face; the capsule's surface is r lower. With g =
          // 0.4 and r = 0.5 the separation is -0.1. The negated test also drops a NaN.
          const float g = Dot(m, points[i]) - plane.W();
          if (!(g <= r)) continue;
          WriteContact(out[written++], m, g - r, V::Sub(points[i], Scale(m, g)), V::Sub(points[i], Scale(m, r)),
                       features[i]);
        }
        // The clipped ends miss the penetration when the axis comes
        // nearest the box beyond the face's rim: the closest points then.
        if (!(delta - r < 0.0f) || !ContactsMissPenetration(out, written, delta - r)) return written;
      }
    }
    // Exact touching still makes a contact; a gap or a NaN makes none.
    if (!(delta - r <= 0.0f)) return 0;
    WriteContact(out[0], n, delta - r, xb, V::Sub(xs, Scale(n, r)), 0);
    return 1;
  }
  // The segment touches or enters the box, so the box becomes a polyhedron for the deep routine.
  // The last argument is false here, where the capsule is the second shape, and true in
  // CapsuleHullContacts, where it is the first.
  BoxHull polyhedron;
  MakeBoxHull(polyhedron, proxy.halfExtents);
  return SegmentHullDeepContacts(out, bt, polyhedron.hull, segment.p0, segment.p1, r, false);
}

// Same scheme as BoxCapsuleContacts with the roles swapped: the capsule is the first shape, so
// normals run from it to the hull. A shape without a hull gives no contacts.
uint32_t CapsuleHullContacts(const CapsuleShape& capsule, const PhysTransform& capsuleTransform,
                             const ConvexShape& shape, const PhysTransform& hullTransformIn, ContactPoint* out) {
  const ConvexHull* hull = shape.m_hull;
  if (hull == nullptr) return 0;
  const PhysTransform ht = Cleared(hullTransformIn);
  const float r = capsule.m_radius;
  GjkSegmentProxy segment;
  CapsuleSegment(Cleared(capsuleTransform), capsule.m_halfHeight, segment.p0, segment.p1);
  GjkConvexProxy proxy;
  for (int i = 0; i < 3; ++i) proxy.row[i] = ht.row[i];
  proxy.translation = ht.row[3];
  proxy.shape = &shape;
  GjkDistanceResult gjk;
  GjkDistanceConvexSegment(gjk, proxy, segment, kGjkMaxIterations);
  const float delta = gjk.distance.X();
  if (r < delta) return 0;
  if (delta > kEpsilon) {
    const V xh = V::ClearW(gjk.pointA), xs = V::ClearW(gjk.pointB);
    // w runs from capsule to hull, so the hull face that looks at the capsule is sought along -w.
    const V w = UnitUnchecked(V::Sub(xh, xs));
    const HullFaceChoice f = HullFaceFromDirection(ht, *hull, V::Negate(w));
    if (f.face >= 0) {
      const V local = hull->FacePlane(static_cast<uint32_t>(f.face));
      const V m = V::ClearW(ht.RotateVector(V::ClearW(local)));
      // The face's local offset moved to world space by adding the hull position's component along
      // the normal.
      const float o = Dot(ht.row[3], m) + local.W();
      if (std::fabs(Dot(m, w)) > kAlignedCosine) {
        SmallArray16B sides;
        HullFaceEdgePlanes(sides, shape, static_cast<uint32_t>(f.face), ht);
        V points[2] = {segment.p0, segment.p1};
        const uint32_t face = static_cast<uint32_t>(f.face) & 0xFFFu;
        uint32_t features[2] = {face | kStartFeature, face | kEndFeature};
        const uint32_t kept = ClipSegmentByPlanes(points, features, 2, sides.data, sides.count);
        // Released before the branch, so the planes are given back whether or not both ends were
        // kept.
        sides.Release();
        if (kept == 2) {
          uint32_t written = 0;
          for (int i = 0; i < 2; ++i) {
            const float g = Dot(m, points[i]) - o;
            if (!(g <= r)) continue;
            // m points out of the hull, towards the capsule, hence the negation. The capsule's
            // point comes first, at depth r under the axis, then the hull's, on the face.
            WriteContact(out[written++], V::Negate(m), g - r, V::Sub(points[i], Scale(m, r)),
                         V::Sub(points[i], Scale(m, g)), features[i]);
          }
          // As for the box: ends that miss the penetration give way to the
          // closest points.
          if (!(delta - r < 0.0f) || !ContactsMissPenetration(out, written, delta - r)) return written;
        }
      }
    }
    WriteContact(out[0], w, delta - r, V::MulAdd(xs, w, V::Splat(r)), xh, 0);
    return 1;
  }
  return SegmentHullDeepContacts(out, ht, *hull, segment.p0, segment.p1, r, true);
}

// Expresses a in b's frame by dotting with b's axes, which inverts b only if they are orthonormal.
// With both unrotated, a at x = 5 and b at x = 3 give row[3] = (2, 0, 0).
PhysTransform RelativeTransform(const PhysTransform& a, const PhysTransform& b) {
  PhysTransform out;
  for (int i = 0; i < 3; ++i) {
    out.row[i] = V::Make(Dot(a.row[i], b.row[0]), Dot(a.row[i], b.row[1]), Dot(a.row[i], b.row[2]), 0.0f);
  }
  const V d = V::Sub(a.row[3], b.row[3]);
  out.row[3] = V::Make(Dot(d, b.row[0]), Dot(d, b.row[1]), Dot(d, b.row[2]), 0.0f);
  return out;
}

// Compares squared distances, so no root is needed. Touching counts: radii 0.5 and 0.5 with axes 1
// apart give 1 <= 1.
bool CapsuleCapsuleOverlap(const CapsuleShape& a, const PhysTransform& taIn, const CapsuleShape& b,
                           const PhysTransform& tbIn) {
  const PhysTransform ta = Cleared(taIn), tb = Cleared(tbIn);
  const V sa = V::Sub(ta.row[3], Scale(ta.row[1], a.m_halfHeight));
  const V da = Scale(ta.row[1], 2.0f * a.m_halfHeight);
  const V sb = V::Sub(tb.row[3], Scale(tb.row[1], b.m_halfHeight));
  const V db = Scale(tb.row[1], 2.0f * b.m_halfHeight);
  float s = 0.0f, t = 0.0f;
  ClosestPointsOfSegmentsOrPoints(sa, da, sb, db, s, t);
  const V d = V::Sub(V::MulAdd(sa, da, V::Splat(s)), V::MulAdd(sb, db, V::Splat(t)));
  const float rho = a.m_radius + b.m_radius;
  return Dot(d, d) <= rho * rho;
}

// ha, hb are half heights and ra, rb radii. In B's frame its axis is the Y axis through the
// origin, which reduces the clipping below to two constant planes.
uint32_t CapsuleCapsuleContacts(float ha, float ra, const PhysTransform& taIn, float hb, float rb,
                                const PhysTransform& tbIn, ContactPoint* out) {
  const PhysTransform tb = Cleared(tbIn);
  const PhysTransform rel = RelativeTransform(Cleared(taIn), tb);
  const V sa = V::Sub(rel.row[3], Scale(rel.row[1], ha));
  const V da = Scale(rel.row[1], 2.0f * ha);
  const V sb = V::Make(0.0f, -hb, 0.0f, 0.0f);
  const V db = V::Make(0.0f, 2.0f * hb, 0.0f, 0.0f);
  const float rho = ra + rb;
  // Contacts are built in B's frame and written in world space.
  auto emit = [&](ContactPoint& c, const V& n, float separation, const V& onA, const V& onB, uint32_t feature) {
    WriteContact(c, tb.RotateVector(n), separation, tb.TransformPoint(onA), tb.TransformPoint(onB), feature);
  };

  // Nearly parallel axes: the shared stretch gives a contact at each end. A
  // capsule of half height 0 has no axis and takes the general case.
  const float lengths = (2.0f * ha) * (2.0f * hb);
  // da and db have full lengths 2ha and 2hb, so the quotient is the absolute cosine between the
  // axes. The first test keeps the division from a zero length.
  if (lengths > 0.0f && std::fabs(Dot(da, db)) / lengths > kAlignedCosine) {
    V points[2] = {sa, V::Add(sa, da)};
    uint32_t features[2] = {kStartFeature, kEndFeature};
    // These keep -hb <= y <= hb, the stretch of A's axis beside B's. Without two surviving ends
    // the general case decides.
    const V planes[2] = {CapsulePlane(V::Make(0, -1, 0, 0), hb), CapsulePlane(V::Make(0, 1, 0, 0), hb)};
    if (ClipSegmentByPlanes(points, features, 2, planes, 2) == 2) {
      const float e = Dot(db, db);
      V closest[2], normal[2];
      float dist[2];
      bool has[2];
      for (int i = 0; i < 2; ++i) {
        const float lambda = Dot(db, V::Sub(points[i], sb));
        // lambda is the projection scaled by db's length, so it is compared with 0 and e, and
        // divided by e only between the ends.
        closest[i] = lambda <= 0.0f ? sb : (e <= lambda ? V::Add(sb, db) : V::MulAdd(sb, db, V::Splat(lambda / e)));
        const V d = V::Sub(closest[i], points[i]);
        dist[i] = std::sqrt(Dot(d, d));
        // An end that lies almost on B's axis has no direction of its own. It borrows the other
        // end's normal; if neither has one, a perpendicular to the axis serves both.
        has[i] = dist[i] > 0.00001f;
        if (has[i]) normal[i] = Scale(d, 1.0f / dist[i]);
      }
      if (!has[0] && !has[1]) {
        normal[0] = normal[1] = V::UnitPerpendicular(da);
      } else if (!has[0]) {
        normal[0] = normal[1];
      } else if (!has[1]) {
        normal[1] = normal[0];
      }
      uint32_t written = 0;
      for (int i = 0; i < 2; ++i) {
        if (!(dist[i] <= rho)) continue;
        emit(out[written++], normal[i], dist[i] - rho, V::MulAdd(points[i], normal[i], V::Splat(ra)),
             V::Sub(closest[i], Scale(normal[i], rb)), features[i]);
      }
      return written;
    }
  }

  float s = 0.0f, t = 0.0f;
  ClosestPointsOfSegmentsOrPoints(sa, da, sb, db, s, t);
  const V xa = V::MulAdd(sa, da, V::Splat(s));
  const V xb = V::MulAdd(sb, db, V::Splat(t));
  V n = V::Sub(xb, xa);
  const float q = Dot(n, n);
  // Squared test first, so that distant pairs leave before the square root.
  if (q > rho * rho) return 0;
  const float d = std::sqrt(q);
  // The limit scales with the radii: for rho = 1 it is 0.000005. Below it n is too short to
  // normalise and is replaced, while d is kept, so the separation stays close to -rho.
  if (d <= rho * 0.00001f * 0.5f) {
    // The axes meet: separate across both of them, or across A's axis alone
    // when they are parallel; two points (both half heights 0) use B's Z.
    n = V::ClearW(V::Cross3(db, da));
    // A cross product this small means parallel axes, or one with no length; a perpendicular to
    // whichever axis has length is used then.
    if (std::fabs(n.X()) <= 0.00001f && std::fabs(n.Y()) <= 0.00001f && std::fabs(n.Z()) <= 0.00001f) {
      const V axis = Dot(da, da) > 0.0f ? da : db;
      n = Dot(axis, axis) > 0.0f ? V::AnyPerpendicular(axis) : V::Make(0, 0, 1, 0);
    }
  }
  n = UnitUnchecked(n);
  emit(out[0], n, d - rho, V::MulAdd(xa, n, V::Splat(ra)), V::Sub(xb, Scale(n, rb)), 0);
  return 1;
}

// The casts are unchecked: shape A must be the box and shape B the capsule.
uint32_t BoxCapsuleFunctor::Collide(const SubPairContext& c, ContactPoint* out, uint32_t) const {
  return BoxCapsuleContacts(*static_cast<const BoxShape*>(c.shapeA), c.transformA,
                            *static_cast<const CapsuleShape*>(c.shapeB), c.transformB, out);
}

// Here the capsule must be shape A and the hull shape B.
uint32_t CapsuleHullFunctor::Collide(const SubPairContext& c, ContactPoint* out, uint32_t) const {
  return CapsuleHullContacts(*static_cast<const CapsuleShape*>(c.shapeA), c.transformA,
                             *static_cast<const ConvexShape*>(c.shapeB), c.transformB, out);
}

bool CapsuleCapsuleFunctor::Overlap(const SubPairContext& c) const {
  return CapsuleCapsuleOverlap(*static_cast<const CapsuleShape*>(c.shapeA), c.transformA,
                               *static_cast<const CapsuleShape*>(c.shapeB), c.transformB);
}

uint32_t CapsuleCapsuleFunctor::Collide(const SubPairContext& c, ContactPoint* out, uint32_t) const {
  const auto* a = static_cast<const CapsuleShape*>(c.shapeA);
  const auto* b = static_cast<const CapsuleShape*>(c.shapeB);
  // Half height goes before radius for each capsule; both are floats, so a swap would compile
  // unnoticed.
  return CapsuleCapsuleContacts(a->m_halfHeight, a->m_radius, c.transformA, b->m_halfHeight, b->m_radius,
                                c.transformB, out);
}

}  // namespace motion
