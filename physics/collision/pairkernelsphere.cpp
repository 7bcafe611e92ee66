/*
 * Turns a sphere and a second convex shape into a contact by finding the point of the other shape,
 * or of its axis, nearest to the sphere's centre. The normal runs from the centre toward that
 * point, and the separation is the distance less the radius or radii, so overlap is negative.
 * Where the distance is too small to give a direction, each Collide falls back on another normal:
 * a fixed one, the nearest face's, or a perpendicular to the capsule axis. Overlap and Collide
 * each work from the context alone and store nothing, so neither depends on the other having run.
 */
#include "collision/pairkernelsphere.h"

#include <cmath>

#include "collision/gjkdistance.h"
#include "runtime/convexshape.h"
#include "runtime/primitiveshapes.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

using V = PhysVector4;

V Row(const PhysTransform& t, int i) { return V::ClearW(t.row[i]); }

// x's coordinates in the frame of t.
V Local(const PhysTransform& t, const V& x) {
  // Dotting with the rows undoes the rotation only because they are unit length and mutually
  // perpendicular; a scaled transform would give wrong coordinates.
  const V d = V::Sub(x, Row(t, 3));
  return V::Make(Dot(d, Row(t, 0)), Dot(d, Row(t, 1)), Dot(d, Row(t, 2)), 0.0f);
}

float Radius(const Shape* s) { return static_cast<const SphereShape*>(s)->m_radius; }

// Share of a penetration, and absolute amount, by which clipped contacts
// may fall short of it before they count as missing it.
constexpr float kDepthShortfall = 0.002f;
constexpr float kDepthShortfallFloor = 1e-4f;

}  // namespace

void WriteContact(ContactPoint& out, const PhysVector4& normal, float separation, const PhysVector4& pointA,
                  const PhysVector4& pointB, uint32_t featureId) {
  for (int k = 0; k < 3; ++k) {
    out.normal[k] = normal.Lane(k);
    out.pointA[k] = pointA.Lane(k);
    out.pointB[k] = pointB.Lane(k);
  }
  out.separation = separation;
  out.featureId = featureId;
  out.manifoldKey = 0xFFFF0000u;
}

// The deepest contact must reach the given separation less 0.2 percent and less 1e-4. For -0.1 the
// limit is -0.0997: a deepest contact of -0.0998 passes, one of -0.09 misses. Positive separations
// count as 0, since the minimum starts there.
bool ContactsMissPenetration(const ContactPoint* contacts, uint32_t count, float separation) {
  if (count == 0) return true;
  float deepest = 0.0f;
  for (uint32_t i = 0; i < count; ++i) deepest = std::fmin(deepest, contacts[i].separation);
  return deepest > separation * (1.0f - kDepthShortfall) + kDepthShortfallFloor;
}

// Works along one box axis at a time, clamping the offset from the centre to the half extent. A
// point inside is clamped nowhere and comes back as itself, which leaves callers without a
// direction.
PhysVector4 ClosestPointOnBox(const PhysTransform& box, const float h[3], const PhysVector4& point) {
  const V d = V::Sub(point, Row(box, 3));
  V c = Row(box, 3);
  for (int i = 0; i < 3; ++i) {
    const V axis = Row(box, i);
    const float x = Dot(d, axis);
    const float clamped = std::fmax(std::fmin(x, h[i]), -h[i]);
    c = V::MulAdd(c, axis, V::Splat(clamped));
  }
  return c;
}

bool SphereSphereFunctor::Overlap(const SubPairContext& c) const {
  const V d = V::Sub(Row(c.transformA, 3), Row(c.transformB, 3));
  const float r = Radius(c.shapeA) + Radius(c.shapeB);
  return Dot(d, d) <= r * r;
}

uint32_t SphereSphereFunctor::Collide(const SubPairContext& c, ContactPoint* out, uint32_t) const {
  const V ca = Row(c.transformA, 3), cb = Row(c.transformB, 3);
  const float ra = Radius(c.shapeA), rb = Radius(c.shapeB);
  const float sum = ra + rb;
  const V d = V::Sub(cb, ca);
  const float q = Dot(d, d);
  if (q > sum * sum) return 0;
  const float dist = std::sqrt(q);
  // The limit scales with the radii, so it suits small and large spheres alike. Two radii of 0 at
  // one place give 0 > 0, which is false, so the division by dist is never reached with 0.
  if (dist > sum * 0.5f * 0.00001f) {
    const V n = Scale(d, 1.0f / dist);
    // Radii 1 and 0.5 with centres 1.2 apart give -0.3. The minimum with 0 keeps rounding in the
    // square root from turning a touching pair into a gap.
    WriteContact(out[0], n, std::fmin(dist - sum, 0.0f), V::MulAdd(ca, n, V::Splat(ra)),
                 V::Sub(cb, Scale(n, rb)), 0);
  } else {
    // Coincident centres: any direction separates them equally.
    WriteContact(out[0], V::Make(0, 0, 1, 0), std::fmin(dist - sum, 0.0f), ca, cb, 0);
  }
  return 1;
}

bool SphereBoxFunctor::Overlap(const SubPairContext& c) const {
  const float* h = static_cast<const BoxShape*>(c.shapeB)->m_halfExtents;
  const V x = Local(c.transformB, Row(c.transformA, 3));
  float sum = 0.0f;
  for (int i = 0; i < 3; ++i) {
    // Only the part of the offset beyond the half extent counts, so a centre inside the box sums
    // to 0 and overlaps for every radius.
    const float q = std::fmax(std::fabs(x.Lane(i)) - h[i], 0.0f);
    sum += q * q;
  }
  const float r = Radius(c.shapeA);
  return sum <= r * r;
}

uint32_t SphereBoxFunctor::Collide(const SubPairContext& c, ContactPoint* out, uint32_t) const {
  const float* h = static_cast<const BoxShape*>(c.shapeB)->m_halfExtents;
  const float r = Radius(c.shapeA);
  const V ca = Row(c.transformA, 3);
  const V closest = ClosestPointOnBox(c.transformB, h, ca);
  const V d = V::Sub(closest, ca);
  const float g = Dot(d, d);
  if (g > r * r) return 0;
  // The limit is on the squared distance, so the direction is used only for centres more than 0.01
  // from the box; nearer ones take a face normal instead.
  if (g > 1e-4f) {
    const float dist = std::sqrt(g);
    const V n = Scale(d, 1.0f / dist);
    WriteContact(out[0], n, dist - r, V::Sub(closest, Scale(n, dist - r)), closest, 0);
    return 1;
  }
  // Centre inside (or barely outside): push out through the nearest face.
  const V x = Local(c.transformB, ca);
  float p[3];
  // Depth of the centre below the nearer face of each axis pair; the smallest is the shortest way
  // out. With half extents of 1, a centre at x = 0.9 and radius 0.5, p[0] is 0.1 and the
  // separation is -0.6. A centre barely outside makes its p negative, which reduces the depth.
  for (int i = 0; i < 3; ++i) p[i] = h[i] - std::fabs(x.Lane(i));
  int k;
  if (p[0] < p[1]) {
    k = p[0] < p[2] ? 0 : 2;
  } else {
    k = p[1] < p[2] ? 1 : 2;
  }
  const V axis = Row(c.transformB, k);
  const V f = x.Lane(k) >= 0.0f ? axis : V::Negate(axis);
  // The normal points from the sphere into the box, so it is the negated outward face direction f.
  WriteContact(out[0], V::Negate(f), -(r + p[k]), V::Sub(ca, Scale(f, r)), V::MulAdd(ca, f, V::Splat(p[k])), 0);
  return 1;
}

bool SphereCapsuleFunctor::Overlap(const SubPairContext& c) const {
  const auto* capsule = static_cast<const CapsuleShape*>(c.shapeB);
  const V x = Local(c.transformB, Row(c.transformA, 3));
  // Beyond the half height only the excess along y counts, which gives the squared distance to the
  // axis segment rather than to an endless line.
  const float qy = std::fmax(std::fabs(x.Y()) - capsule->m_halfHeight, 0.0f);
  const float q = x.X() * x.X() + qy * qy + x.Z() * x.Z();
  const float r = Radius(c.shapeA) + capsule->m_radius;
  return q <= r * r;
}

uint32_t SphereCapsuleFunctor::Collide(const SubPairContext& c, ContactPoint* out, uint32_t) const {
  const auto* capsule = static_cast<const CapsuleShape*>(c.shapeB);
  const float ra = Radius(c.shapeA), rc = capsule->m_radius, hh = capsule->m_halfHeight;
  const V ca = Row(c.transformA, 3);
  const V axis = Row(c.transformB, 1);
  const V s = V::Sub(Row(c.transformB, 3), Scale(axis, hh));
  const V d = Scale(axis, 2.0f * hh);
  const float dd = Dot(d, d);
  // A capsule of half height 0 is a sphere: its axis is the point s.
  float t = dd > 0.0f ? Dot(V::Sub(ca, s), d) / dd : 0.0f;
  t = std::fmin(std::fmax(t, 0.0f), 1.0f);
  const V q = V::MulAdd(s, d, V::Splat(t));
  const V u = V::Sub(q, ca);
  const float v = Dot(u, u);
  const float sum = ra + rc;
  // Written as a negated less-than so that a NaN distance also ends without a contact.
  if (!(v < sum * sum)) return 0;
  V n;
  // With the centre on the axis, u has no usable direction, so the sphere is pushed out sideways.
  // At half height 0 the vector d is zero and has no perpendicular, hence the unit axis in its
  // place.
  if (v <= sum * 0.00001f * 0.5f) {
    n = V::UnitPerpendicular(dd > 0.0f ? d : axis);
  } else {
    n = Scale(u, 1.0f / std::sqrt(v));
  }
  WriteContact(out[0], n, std::sqrt(v) - sum, V::MulAdd(ca, n, V::Splat(ra)), V::Sub(q, Scale(n, rc)), 0);
  return 1;
}

uint32_t SphereHullFunctor::Collide(const SubPairContext& c, ContactPoint* out, uint32_t) const {
  const auto* shape = static_cast<const ConvexShape*>(c.shapeB);
  const float r = Radius(c.shapeA);
  const V ca = Row(c.transformA, 3);
  GjkConvexProxy proxy;
  for (int i = 0; i < 3; ++i) proxy.row[i] = Row(c.transformB, i);
  proxy.translation = Row(c.transformB, 3);
  proxy.shape = shape;
  GjkDistanceResult gjk;
  GjkDistanceConvexPoint(gjk, proxy, ca, kGjkMaxIterations);
  const float delta = gjk.distance.X();
  if (delta > r) return 0;
  // Above this limit the hull's closest point gives the direction; at or below it the distance is
  // effectively 0 and the face search takes over.
  if (delta > 1.1920929e-7f) {
    const V d = V::Sub(gjk.pointA, ca);
    const V n = Scale(d, 1.0f / std::sqrt(Dot(d, d)));
    WriteContact(out[0], n, delta - r, V::MulAdd(ca, n, V::Splat(r)), gjk.pointA, 0);
    return 1;
  }
  // Centre inside the hull: leave through the face it lies least below.
  const ConvexHull* hull = shape->m_hull;
  if (hull == nullptr || hull->faceCount == 0) return 0;
  const V pb = Row(c.transformB, 3);
  float best = 3.4028235e38f;
  V bestNormal = V::Zero();
  for (uint32_t i = 0; i < hull->faceCount; ++i) {
    const V plane = hull->FacePlane(i);
    const V m = c.transformB.RotateVector(V::ClearW(plane));
    // Depth of the centre below this face, with the plane offset moved to world space by adding
    // the hull's position along the normal. The smallest depth wins: faces at 0.4 and 0.1 with
    // radius 0.5 give a separation of -0.6.
    const float w = (Dot(m, pb) + plane.W()) - Dot(m, ca);
    if (w < best) {
      best = w;
      bestNormal = V::ClearW(m);
    }
  }
  WriteContact(out[0], V::Negate(bestNormal), -(best + r), V::Sub(ca, Scale(bestNormal, r)),
               V::MulAdd(ca, bestNormal, V::Splat(best)), 0);
  return 1;
}

}  // namespace motion
