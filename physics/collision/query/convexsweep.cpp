/*
 * Sweeps a convex query along a cast against one shape and reports where they meet. The three
 * public entry points reduce box, sphere and capsule to a proxy plus a margin radius for
 * CastAgainstShape, which builds a similar proxy for the target or passes meshes and height fields
 * to the triangle sweeps. ShapeCast runs SweepConvexPair forwards and, on request, backwards, and
 * AddSweepHit turns each result into a list record.
 */
#include "collision/query/convexsweep.h"

#include <cfloat>

#include "collision/query/queryproxies.h"
#include "collision/query/queryrecords.h"
#include "collision/query/trianglesweep.h"
#include "runtime/heightfieldshape.h"
#include "runtime/trianglemeshshape.h"
#include "runtime/convexshape.h"
#include "runtime/primitiveshapes.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

using namespace queryproxy;

// One shape cast: the target stands still, the query moves by the cast;
// with kStartInside a second pass runs from the end of the cast back to
// its start, reporting where the query leaves the target.
template <typename Target, typename Query>
bool ShapeCast(const Target& target, float targetMargin, PhysicsMaterial* material, const Query& query,
               float queryMargin, const SweepCast& cast, RayHitList* list) {
  const PhysVector4 motion = PhysVector4::ClearW(PhysVector4::Mul(cast.direction, PhysVector4::Splat(cast.length)));
  const PhysVector4 still = PhysVector4::Zero();
  SweepHit hit;
  bool added = false;
  // An initial overlap answers false here, so a query that starts inside adds no forward hit and
  // only the backward pass can report it.
  if (SweepConvexPair(&hit, target, targetMargin, still, query, queryMargin, motion, list != nullptr,
                      kSweepIterationLimit)) {
    if (list == nullptr) return true;
    AddSweepHit(*list, hit, cast.length, material);
    added = true;
  }
  if ((cast.flags & QueryOptions::kStartInside) == 0) return added;
  Query moved = query;
  Move(moved, motion);
  if (SweepConvexPair(&hit, target, targetMargin, still, moved, queryMargin, PhysVector4::Negate(motion),
                      list != nullptr, kSweepIterationLimit)) {
    if (list == nullptr) return true;
    // The backward fraction is counted from the end of the cast: 0.2 of a length of 10 becomes
    // 0.8, a distance of 8.
    hit.fraction = 1.0f - hit.fraction;
    AddSweepHit(*list, hit, cast.length, material);
    return true;
  }
  return added;
}

// The query proxy against a target built from the shape by its kind.
template <typename Query>
bool CastAgainstShape(const Shape& shape, const Query& query, float radius, const SweepCast& cast, RayHitList* list,
                      const SweepPrimitive& primitive) {
  if (list != nullptr) list->Clear();
  switch (shape.ClassId()) {
    case kShapeHeightField:
      return SweepAgainstHeightField(static_cast<const HeightFieldShape&>(shape), primitive, cast, list);
    case kShapeTriangleMesh: {
      const auto& mesh = static_cast<const TriangleMeshShape&>(shape);
      return mesh.m_mesh != nullptr && SweepAgainstTriangleMesh(*mesh.m_mesh, &mesh, primitive, cast, list);
    }
    case kShapeSphere: {
      const auto& s = static_cast<const SphereShape&>(shape);
      // A round target is reduced to its core, a point here and an axis segment for the capsule,
      // with the radius as margin; boxes and hulls have margin 0.
      return ShapeCast(PhysVector4::Zero(), s.m_radius, s.m_material, query, radius, cast, list);
    }
    case kShapeBox: {
      const auto& b = static_cast<const BoxShape&>(shape);
      return ShapeCast(IdentityBox(b.m_halfExtents), 0.0f, b.m_material, query, radius, cast, list);
    }
    case kShapeCapsule: {
      const auto& c = static_cast<const CapsuleShape&>(shape);
      return ShapeCast(CapsuleAxis(c), c.m_radius, c.m_material, query, radius, cast, list);
    }
    case kShapeConvex: {
      return ShapeCast(IdentityConvex(static_cast<const ConvexShape&>(shape)), 0.0f, shape.m_material, query, radius,
                       cast, list);
    }
    default:
      return false;
  }
}

}  // namespace

void AddSweepHit(RayHitList& list, const SweepHit& hit, float length, PhysicsMaterial* material) {
  RayHit record;
  PhysVector4::StoreXyz(hit.targetPoint, record.point);
  PhysVector4::StoreXyz(hit.normal, record.normal);
  record.distance = hit.fraction * length;
  record.material = material;
  record.feature = -1;
  list.Append(record);
}

template <typename A, typename B>
bool SweepConvexPair(SweepHit* hit, const A& a, float marginA, const PhysVector4& motionA, const B& b, float marginB,
                     const PhysVector4& motionB, bool details, int32_t iterationLimit) {
  // A false return leaves FLT_MAX for a miss and 0 for a start in contact. On a hit the result is
  // filled in only when details is set.
  if (hit != nullptr) hit->fraction = FLT_MAX;
  const PhysVector4 relative = PhysVector4::ClearW(PhysVector4::Sub(motionB, motionA));
  const float margins = marginA + marginB;
  // Stopping 0.001 short of contact keeps the two closest points apart, so their difference still
  // gives a direction.
  const float tolerance = margins + 0.001f;
  GjkDistanceResult result;
  Distance(result, a, b);
  if (PhysVector4::AllLessEqual(result.distance, PhysVector4::Splat(tolerance))) {
    if (hit != nullptr) hit->fraction = 0.0f;
    return false;
  }
  A movedA = a;
  B movedB = b;
  float t = 0.0f;
  PhysVector4 normal = PhysVector4::Zero();
  int32_t iterations = 0;
  // A distance that compares false (NaN) ends the loop like a reached one.
  while (result.distance.X() > tolerance) {
    // Running out of iterations counts as a hit at the t reached so far.
    if (iterations >= iterationLimit) break;
    normal = PhysVector4::ClearW(PhysVector4::Sub(result.pointA, result.pointB));
    PhysVector4::Normalize3InPlace(normal);
    // The normal points from B to A, so this is the speed at which B nears A. Zero, negative or
    // NaN ends as a miss and never reaches the division below.
    const float closing = Dot(normal, relative);
    if (!(closing > 0.0f)) return false;
    // The gap along the normal can't close faster than this speed, so the step doesn't pass the
    // contact. Distance 5, margins 1 and closing 8 give 3.999 / 8, about half of the motion.
    const float next = (result.distance.X() - margins - 0.001f) / closing + t;
    if (next > 1.0f) return false;
    // Progress this small counts as arrival: at t = 0.5 a next below about 0.500006 stops the
    // loop.
    if (next < 1.0000119f * t) break;
    // The moved copies already stand at t, so only the remainder is applied.
    const PhysVector4 step = PhysVector4::Splat(next - t);
    Move(movedA, PhysVector4::Mul(motionA, step));
    Move(movedB, PhysVector4::Mul(motionB, step));
    t = next;
    // Kept apart from result, whose points must survive when the new distance is 0 and gives no
    // direction.
    GjkDistanceResult again;
    Distance(again, movedA, movedB);
    if (again.distance.X() == 0.0f && again.distance.Y() == 0.0f && again.distance.Z() == 0.0f &&
        again.distance.W() == 0.0f) {
      break;  // touching: the points of the previous step stay
    }
    result = again;
    ++iterations;
  }
  if (details && hit != nullptr) {
    hit->fraction = t;
    // The normal runs from B to A, so A's point moves against it and B's along it to reach the
    // inflated surfaces; the stored normal is negated to run from A to B.
    hit->targetPoint = PhysVector4::Sub(result.pointA, PhysVector4::Mul(normal, PhysVector4::Splat(marginA)));
    hit->queryPoint = PhysVector4::Add(result.pointB, PhysVector4::Mul(normal, PhysVector4::Splat(marginB)));
    hit->normal = PhysVector4::Negate(normal);
  }
  return true;
}

// The template's body lives in this file, so a pair used elsewhere must be listed here or it won't
// link. The first type is the target, the second the query.
#define MOTION_SWEEP_PAIR(A, B)                                                                                     \
  template bool SweepConvexPair<A, B>(SweepHit*, const A&, float, const PhysVector4&, const B&, float,            \
                                      const PhysVector4&, bool, int32_t);
MOTION_SWEEP_PAIR(GjkBoxProxy, GjkBoxProxy)
MOTION_SWEEP_PAIR(GjkBoxProxy, PhysVector4)
MOTION_SWEEP_PAIR(GjkBoxProxy, GjkSegmentProxy)
MOTION_SWEEP_PAIR(GjkConvexProxy, GjkBoxProxy)
MOTION_SWEEP_PAIR(GjkConvexProxy, PhysVector4)
MOTION_SWEEP_PAIR(GjkConvexProxy, GjkSegmentProxy)
MOTION_SWEEP_PAIR(PhysVector4, PhysVector4)
MOTION_SWEEP_PAIR(PhysVector4, GjkBoxProxy)
MOTION_SWEEP_PAIR(PhysVector4, GjkSegmentProxy)
MOTION_SWEEP_PAIR(GjkSegmentProxy, GjkSegmentProxy)
MOTION_SWEEP_PAIR(GjkSegmentProxy, GjkBoxProxy)
MOTION_SWEEP_PAIR(GjkSegmentProxy, PhysVector4)
MOTION_SWEEP_PAIR(GjkTriangleProxy, GjkBoxProxy)
MOTION_SWEEP_PAIR(GjkTriangleProxy, PhysVector4)
MOTION_SWEEP_PAIR(GjkTriangleProxy, GjkSegmentProxy)
#undef MOTION_SWEEP_PAIR

bool SweepBoxAgainstShape(const Shape& shape, const GjkBoxProxy& box, const SweepCast& cast, RayHitList* list) {
  return CastAgainstShape(shape, box, 0.0f, cast, list, SweepPrimitive::Box(box));
}

bool SweepSphereAgainstShape(const Shape& shape, const PhysVector4& centre, float radius, const SweepCast& cast,
                             RayHitList* list) {
  return CastAgainstShape(shape, PhysVector4::ClearW(centre), radius, cast, list, SweepPrimitive::Sphere(centre, radius));
}

bool SweepCapsuleAgainstShape(const Shape& shape, const GjkSegmentProxy& segment, float radius, const SweepCast& cast,
                              RayHitList* list) {
  return CastAgainstShape(shape, segment, radius, cast, list, SweepPrimitive::Capsule(segment, radius));
}

}  // namespace motion
