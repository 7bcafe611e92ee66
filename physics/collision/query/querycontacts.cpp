/*
 * Turns the gap between a query primitive and one target shape into contact records. Three public
 * dispatchers wrap their primitive and hand it to one template that switches on the target's class
 * id. Sphere and capsule targets go straight to the closest-point record, boxes and hulls first
 * pick one face, and meshes and height fields pass the wrapped primitive to their own triangle
 * loops. Face targets clip the primitive against the face and its side planes and try the closest
 * points only when that wrote nothing. The running count is also the write index into the caller's
 * array.
 */
#include "collision/query/querycontacts.h"

#include <cfloat>
#include <cmath>

#include "collision/boxfaceframe.h"
#include "collision/featurecontacts.h"
#include "collision/hullfaceclip.h"
#include "collision/query/queryproxies.h"
#include "collision/query/trianglesweep.h"
#include "runtime/convexhull.h"
#include "runtime/heightfieldshape.h"
#include "runtime/trianglemeshshape.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

using namespace queryproxy;

// With margins of zero or more, a separation above this also means a distance above it, which
// keeps the division by the distance in ContactFromDistance away from zero.
constexpr float kMinimumGap = 1e-5f;

// The point a primitive is placed by: the box centre, the sphere centre, the
// capsule axis's midpoint.
PhysVector4 ReferencePoint(const GjkBoxProxy& box) { return PhysVector4::ClearW(box.translation); }
PhysVector4 ReferencePoint(const PhysVector4& centre) { return PhysVector4::ClearW(centre); }
PhysVector4 ReferencePoint(const GjkSegmentProxy& s) {
  return PhysVector4::ClearW(Scale(PhysVector4::Add(s.p0, s.p1), 0.5f));
}

// A plane {unit normal; offset} in one vector.
PhysVector4 ContactPlane(const PhysVector4& normal, float offset) {
  return PhysVector4::Make(normal.X(), normal.Y(), normal.Z(), offset);
}

// The primitive written against a bounded target face (side planes with the
// interior on their negative side, the face plane's normal towards the
// primitive): box edges and a capsule axis are clipped by the side planes,
// a sphere meets the face along the face normal. Records go from count on.
void AgainstFace(const GjkBoxProxy& box, float margin, const PhysVector4* sides, uint32_t sideCount,
                 const PhysVector4& face, ContactPoint* out, uint32_t& count, uint32_t limit) {
  const FaceClipTarget target{sides, sideCount, face, PhysVector4::Splat(margin), out, &count};
  ClipFaceEdgesToContacts(limit, box, PhysVector4::ClearW(face), target);
}

// The limit is not consulted here: the box and hull callers start from count 0 with a limit of at
// least 1, and AgainstTriangle returns early once count has reached it.
void AgainstFace(const PhysVector4& centre, float radius, const PhysVector4* sides, uint32_t sideCount,
                 const PhysVector4& face, ContactPoint* out, uint32_t& count, uint32_t /*limit*/) {
  // From the centre straight towards the face; the sphere's surface is
  // radius along that line.
  const PhysVector4 towards = PhysVector4::ClearW(PhysVector4::Negate(face));
  // FLT_MAX in the fourth lane leaves the ray without a practical end, so a far-off face is still
  // met.
  const PhysVector4 ray = ContactPlane(towards, FLT_MAX);
  count = ContactSegmentFace(ray, centre, sides, sideCount, face, PhysVector4::Splat(radius), out, count);
}

void AgainstFace(const GjkSegmentProxy& segment, float radius, const PhysVector4* sides, uint32_t sideCount,
                 const PhysVector4& face, ContactPoint* out, uint32_t& count, uint32_t limit) {
  const FaceClipTarget target{sides, sideCount, face, PhysVector4::Splat(radius), out, &count};
  ClipSegmentToContacts(limit, segment.p0, segment.p1, target);
}

// The closest-point fallback of boxes and capsules; spheres have none.
template <typename Target>
void Fallback(const Target& target, float targetMargin, const GjkBoxProxy& box, float margin, ContactPoint* out,
              uint32_t& count, uint32_t limit) {
  ContactFromDistance(target, targetMargin, box, margin, out, count, limit);
}
// Keeps the face templates compiling for spheres while doing nothing: a sphere whose line towards
// the face misses its bounded area gets no record from a box, hull or triangle.
template <typename Target>
void Fallback(const Target&, float, const PhysVector4&, float, ContactPoint*, uint32_t&, uint32_t) {}
template <typename Target>
void Fallback(const Target& target, float targetMargin, const GjkSegmentProxy& segment, float radius,
              ContactPoint* out, uint32_t& count, uint32_t limit) {
  ContactFromDistance(target, targetMargin, segment, radius, out, count, limit);
}

// A box target: the face the primitive lies beyond, bounded by the four
// faces around it.
template <typename Query>
uint32_t AgainstBox(const BoxShape& shape, const Query& query, float margin, uint32_t limit, ContactPoint* out) {
  const GjkBoxProxy target = IdentityBox(shape.m_halfExtents);
  PhysVector4 normal;
  PhysVector4 sides[4];
  BoxFaceFrame(ReferencePoint(query), target.halfExtents, normal, sides);
  // Squaring the normal drops its sign, so opposite faces give the same positive offset. With half
  // extents (2, 3, 4) and normal (0, -1, 0) the sum is 0 * 2 + 1 * 3 + 0 * 4 = 3.
  const float offset = Dot(PhysVector4::Mul(normal, normal), target.halfExtents);
  uint32_t count = 0;
  AgainstFace(query, margin, sides, 4, ContactPlane(normal, offset), out, count, limit);
  if (count == 0) Fallback(target, 0.0f, query, margin, out, count, limit);
  return count;
}

// A hull target: the nearest face the primitive lies in front of; none
// (the primitive's reference point inside the hull) gives no contact.
template <typename Query>
uint32_t AgainstConvex(const ConvexShape& shape, const Query& query, float margin, uint32_t limit,
                       ContactPoint* out) {
  const ConvexHull* hull = shape.m_hull;
  ConvexHull::NearestFace nearest;
  if (hull == nullptr || !hull->FindNearestFaceAbove(ReferencePoint(query), nearest)) return 0;
  ClipPolygon sides;
  // The identity transform leaves the side planes in the hull's own frame, where the query is
  // given too. When no side planes can be built the hull gives no contact.
  if (!HullFaceSidePlanes(sides, PhysTransform::Identity(), *hull, static_cast<uint32_t>(nearest.face))) return 0;
  uint32_t count = 0;
  AgainstFace(query, margin, sides.entries, sides.count, hull->FacePlane(static_cast<uint32_t>(nearest.face)), out,
              count, limit);
  if (count == 0) Fallback(IdentityConvex(shape), 0.0f, query, margin, out, count, limit);
  return count;
}

// Targets without faces: one contact between the closest points.
template <typename Target, typename Query>
uint32_t ByDistance(const Target& target, float targetMargin, const Query& query, float margin, uint32_t limit,
                    ContactPoint* out) {
  uint32_t count = 0;
  ContactFromDistance(target, targetMargin, query, margin, out, count, limit);
  return count;
}

// Adds one triangle's records to a count that may already hold those of earlier triangles, so the
// fallback is decided against the count on entry and not against zero. The triangle is two-sided:
// its normal is turned to whichever side the primitive's reference point is on.
template <typename Query>
void AgainstTriangle(const PhysVector4 corners[3], const Query& query, float margin, ContactPoint* out,
                     uint32_t& count, uint32_t limit) {
  if (count >= limit) return;
  const PhysVector4 t0 = PhysVector4::ClearW(corners[0]);
  const PhysVector4 t1 = PhysVector4::ClearW(corners[1]);
  const PhysVector4 t2 = PhysVector4::ClearW(corners[2]);
  const uint32_t before = count;
  // The cross product's length is twice the area. Corners (0, 0, 0), (2, 0, 0), (0, 2, 0) give (2,
  // 0, 0) x (-2, 2, 0) = (0, 0, 4), which is scaled to (0, 0, 1).
  PhysVector4 n = PhysVector4::Cross3(PhysVector4::Sub(t1, t0), PhysVector4::Sub(t2, t1));
  const float length = std::sqrt(Dot(n, n));
  // A zero-area triangle has no face to write against (its normal would be
  // a division by zero).
  if (length > 0.0f && std::isfinite(length)) {
    n = Scale(n, 1.0f / length);
    const PhysVector4 starts[3] = {t0, t1, t2};
    const PhysVector4 edges[3] = {PhysVector4::Sub(t1, t0), PhysVector4::Sub(t2, t1), PhysVector4::Sub(t0, t2)};
    PhysVector4 sides[3];
    uint32_t sideCount = 0;
    for (int i = 0; i < 3; ++i) {
      // Edge x normal points out of the triangle: (2, 0, 0) x (0, 0, 1) = (0, -2, 0) for the first
      // edge above, so the interior is on the negative side. This holds only for the normal as
      // built from the corner order, so the sides must be made before n is turned.
      PhysVector4 side = PhysVector4::Cross3(edges[i], n);
      const float sideLength = std::sqrt(Dot(side, side));
      if (!(sideLength > 0.0f)) continue;  // a zero-length edge bounds nothing
      side = Scale(side, 1.0f / sideLength);
      sides[sideCount++] = ContactPlane(side, Dot(side, starts[i]));
    }
    // A positive value puts the reference point behind the face: from (0.5, 0.5, -3) the triangle
    // above gives 3, and n becomes (0, 0, -1).
    if (Dot(n, PhysVector4::Sub(t0, ReferencePoint(query))) > 0.0f) n = PhysVector4::Negate(n);
    AgainstFace(query, margin, sides, sideCount, ContactPlane(n, Dot(n, t0)), out, count, limit);
  }
  if (count == before) {
    const GjkTriangleProxy triangle = {t0, t1, t2};
    Fallback(triangle, 0.0f, query, margin, out, count, limit);
  }
}

template <typename Query>
uint32_t AgainstShape(const Shape& shape, const Query& query, float margin, const QueryContactRequest& request,
                      ContactPoint* out, const SweepPrimitive& primitive) {
  // The top bit is masked off before the limit is used, so 0x80000004 counts as 4. Returning at 0
  // matters because the sphere's face path writes without looking at the limit.
  const uint32_t limit = request.hitLimit & 0x7FFFFFFFu;
  if (limit == 0) return 0;
  switch (shape.ClassId()) {
    case kShapeSphere: {
      const auto& s = static_cast<const SphereShape&>(shape);
      return ByDistance(PhysVector4::Zero(), s.m_radius, query, margin, limit, out);
    }
    case kShapeBox:
      return AgainstBox(static_cast<const BoxShape&>(shape), query, margin, limit, out);
    case kShapeCapsule: {
      const auto& c = static_cast<const CapsuleShape&>(shape);
      return ByDistance(CapsuleAxis(c), c.m_radius, query, margin, limit, out);
    }
    case kShapeConvex:
      return AgainstConvex(static_cast<const ConvexShape&>(shape), query, margin, limit, out);
    case kShapeTriangleMesh: {
      const auto& mesh = static_cast<const TriangleMeshShape&>(shape);
      return mesh.m_mesh != nullptr ? ContactsAgainstTriangleMesh(*mesh.m_mesh, &mesh, primitive, request, out) : 0;
    }
    case kShapeHeightField:
      return ContactsAgainstHeightField(static_cast<const HeightFieldShape&>(shape), primitive, request, out);
    default:
      return 0;
  }
}

}  // namespace

template <typename A, typename B>
uint32_t ContactFromDistance(const A& target, float targetMargin, const B& query, float queryMargin,
                             ContactPoint* out, uint32_t& count, uint32_t limit) {
  if (count >= limit) return 0;
  GjkDistanceResult r;
  Distance(r, target, query);
  const float distance = r.distance.X();
  // The gap is between surfaces, not cores: a distance of 5 with query margin 1 and target margin
  // 0.5 leaves 3.5.
  const float separation = distance - queryMargin - targetMargin;
  // Also false for a distance that is not a number.
  if (!(separation > kMinimumGap)) return 0;
  // The unit direction runs from the query to the target, since pointA of the distance result
  // belongs to the target, the first shape passed in.
  const PhysVector4 u = Scale(PhysVector4::ClearW(PhysVector4::Sub(r.pointA, r.pointB)), 1.0f / distance);
  // Each core point is moved onto its surface. With the query core at the origin, the target core
  // at (5, 0, 0) and the margins above, this gives (1, 0, 0) and (4.5, 0, 0). The record names
  // them the other way round from the distance result: its pointA is the query's.
  const PhysVector4 onQuery = PhysVector4::Add(r.pointB, Scale(u, queryMargin));
  const PhysVector4 onTarget = PhysVector4::Sub(r.pointA, Scale(u, targetMargin));
  ContactPoint& c = out[count++];
  PhysVector4::StoreXyz(u, c.normal);
  c.separation = separation;
  PhysVector4::StoreXyz(onQuery, c.pointA);
  PhysVector4::StoreXyz(onTarget, c.pointB);
  return 1;
}

void TriangleContacts(const PhysVector4 corners[3], const GjkBoxProxy& box, float margin, ContactPoint* out,
                      uint32_t& count, uint32_t limit) {
  AgainstTriangle(corners, box, margin, out, count, limit);
}

void TriangleContacts(const PhysVector4 corners[3], const PhysVector4& centre, float radius, ContactPoint* out,
                      uint32_t& count, uint32_t limit) {
  AgainstTriangle(corners, PhysVector4::ClearW(centre), radius, out, count, limit);
}

void TriangleContacts(const PhysVector4 corners[3], const GjkSegmentProxy& segment, float radius, ContactPoint* out,
                      uint32_t& count, uint32_t limit) {
  AgainstTriangle(corners, segment, radius, out, count, limit);
}

uint32_t ContactsBoxAgainstShape(const Shape& shape, const GjkBoxProxy& box, float margin,
                                 const QueryContactRequest& request, ContactPoint* out) {
  SweepPrimitive primitive = SweepPrimitive::Box(box);
  primitive.margin = margin;
  return AgainstShape(shape, box, margin, request, out, primitive);
}

uint32_t ContactsSphereAgainstShape(const Shape& shape, const PhysVector4& centre, float radius,
                                    const QueryContactRequest& request, ContactPoint* out) {
  const PhysVector4 c = PhysVector4::ClearW(centre);
  return AgainstShape(shape, c, radius, request, out, SweepPrimitive::Sphere(c, radius));
}

uint32_t ContactsCapsuleAgainstShape(const Shape& shape, const GjkSegmentProxy& segment, float radius,
                                     const QueryContactRequest& request, ContactPoint* out) {
  return AgainstShape(shape, segment, radius, request, out, SweepPrimitive::Capsule(segment, radius));
}

// The template's body is in this source file, so other sources can link only the pairs
// instantiated here, target type first. Box, hull and triangle targets are not paired with a bare
// point, since the sphere has no fallback against faces.
#define MOTION_CONTACT_FROM_DISTANCE(A, B)                                                                   \
  template uint32_t ContactFromDistance<A, B>(const A&, float, const B&, float, ContactPoint*, uint32_t&, \
                                              uint32_t);
MOTION_CONTACT_FROM_DISTANCE(GjkBoxProxy, GjkBoxProxy)
MOTION_CONTACT_FROM_DISTANCE(GjkBoxProxy, GjkSegmentProxy)
MOTION_CONTACT_FROM_DISTANCE(GjkConvexProxy, GjkBoxProxy)
MOTION_CONTACT_FROM_DISTANCE(GjkConvexProxy, GjkSegmentProxy)
MOTION_CONTACT_FROM_DISTANCE(PhysVector4, PhysVector4)
MOTION_CONTACT_FROM_DISTANCE(PhysVector4, GjkBoxProxy)
MOTION_CONTACT_FROM_DISTANCE(PhysVector4, GjkSegmentProxy)
MOTION_CONTACT_FROM_DISTANCE(GjkSegmentProxy, GjkSegmentProxy)
MOTION_CONTACT_FROM_DISTANCE(GjkSegmentProxy, GjkBoxProxy)
MOTION_CONTACT_FROM_DISTANCE(GjkSegmentProxy, PhysVector4)
MOTION_CONTACT_FROM_DISTANCE(GjkTriangleProxy, GjkBoxProxy)
MOTION_CONTACT_FROM_DISTANCE(GjkTriangleProxy, GjkSegmentProxy)
#undef MOTION_CONTACT_FROM_DISTANCE

}  // namespace motion
