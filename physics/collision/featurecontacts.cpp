/*
 * Turns a ray, the edges of a box or a capsule axis into contacts against one bounded face. The
 * ray is intersected with the face plane and tested against the side planes, and writes its
 * contact directly. Segments are instead cut down by one side plane after another, and what
 * remains goes to EmitPlaneContacts. The clipping calls share the contact array and count held in
 * the target, so successive calls append.
 */
#include "collision/featurecontacts.h"

#include "collision/contactgeometry.h"
#include "collision/geometryroutines.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

ClippedPoint ToClipped(const PhysVector4& p, uint32_t feature) { return {p.X(), p.Y(), p.Z(), feature}; }

// Clips the segment by the side planes; when two points remain they are
// written against the reference plane.
void ClipAndEmit(const PhysVector4& p0, const PhysVector4& p1, const FaceClipTarget& target, uint32_t hitLimitWord) {
  // End points enter without a feature word.
  ClippedPoint points[2] = {ToClipped(p0, 0), ToClipped(p1, 0)};
  uint32_t n = 2;
  for (uint32_t i = 0; i < target.sidePlaneCount && n > 0; ++i) {
    const PhysVector4& plane = target.sidePlanes[i];
    const float d = plane.W();
    if (n == 1) {
      // A segment touching the bounds at one point only is kept or dropped whole; there is nothing
      // left to cut.
      if (Dot(plane, points[0].Position()) - d > 0.0f) n = 0;
      continue;
    }
    const float dp = Dot(plane, points[0].Position()) - d;
    const float dq = Dot(plane, points[1].Position()) - d;
    ClippedPoint kept[2];
    uint32_t k = 0;
    if (dp <= 0.0f) kept[k++] = points[0];
    if (dq <= 0.0f) kept[k++] = points[1];
    // Only ends strictly on opposite sides make a crossing. An end exactly on the plane is already
    // kept, so at most two points come out. For dp = -1 and dq = 3, t = -1 / -4 = 0.25: the first
    // end stays and the second moves to a quarter of the way along.
    if (dp * dq < 0.0f) {
      const float t = dp / (dp - dq);
      const PhysVector4 p = points[0].Position();
      const PhysVector4 crossing =
          PhysVector4::MulAdd(p, PhysVector4::Splat(t), PhysVector4::Sub(points[1].Position(), p));
      // Carries the word of the end that lies outside.
      kept[k++] = ToClipped(crossing, dp > 0.0f ? points[0].feature : points[1].feature);
    }
    points[0] = kept[0];
    points[1] = kept[1];
    n = k;
  }
  // A segment cut down to a single point writes nothing.
  if (n == 2) {
    EmitPlaneContacts(points[0], points[1], target.referencePlane, target.margin, target.contacts, *target.count,
                      hitLimitWord);
  }
}

}  // namespace

uint32_t ContactSegmentFace(const PhysVector4& ray, const PhysVector4& origin, const PhysVector4* sidePlanes,
                            uint32_t sidePlaneCount, const PhysVector4& facePlane, const PhysVector4& minimum,
                            ContactPoint* contacts, uint32_t index) {
  const float e = Dot(ray, facePlane);
  // The test covers both signs of e, so the face can be hit from either side and only
  // near-parallel rays are turned away before the division.
  if (e <= 1e-5f && e >= -1e-5f) return index;  // parallel to the face
  const float t = (facePlane.W() - Dot(facePlane, origin)) / e;
  // For an origin at z = 5, u = (0, 0, -1), the plane z = 2 and a minimum of 1: t = -3 / -1 = 3,
  // point A is at z = 4, point B at z = 2 and the separation is 2.
  const float m = minimum.X();
  if (t < m || t > ray.W()) return index;
  // The fourth lane holds the largest t, so it is cleared before the ray is used as a direction.
  const PhysVector4 u = PhysVector4::ClearW(ray);
  const PhysVector4 hit = PhysVector4::MulAdd(PhysVector4::ClearW(origin), PhysVector4::Splat(t), u);
  for (uint32_t i = 0; i < sidePlaneCount; ++i) {
    if (Dot(sidePlanes[i], hit) - sidePlanes[i].W() > 0.0f) return index;
  }
  ContactPoint& c = contacts[index];
  const PhysVector4 start = PhysVector4::MulAdd(PhysVector4::ClearW(origin), PhysVector4::Splat(m), u);
  for (int k = 0; k < 3; ++k) {
    c.normal[k] = u.Lane(k);
    c.pointA[k] = start.Lane(k);
    c.pointB[k] = hit.Lane(k);
  }
  c.separation = t - m;
  return index + 1;
}

uint32_t ClipFaceEdgesToContacts(uint32_t hitLimitWord, const GjkBoxProxy& box, const PhysVector4& direction,
                                 const FaceClipTarget& target) {
  GjkSegmentProxy edges[12];
  const uint32_t edgeCount = BoxEdgesAwayFromDirection(box, edges, direction);
  // The top bit is masked off for the comparison here, while the whole word is passed on to
  // EmitPlaneContacts.
  const uint32_t limit = hitLimitWord & 0x7FFFFFFFu;
  for (uint32_t i = 0; i < edgeCount; ++i) {
    // A full array takes no more (a limit of 0 still answers with one).
    if (*target.count >= limit && *target.count > 0) break;
    ClipAndEmit(edges[i].p0, edges[i].p1, target, hitLimitWord);
  }
  // Includes contacts that were in the array before this call.
  return *target.count;
}

uint32_t ClipSegmentToContacts(uint32_t hitLimitWord, const PhysVector4& p0, const PhysVector4& p1,
                               const FaceClipTarget& target) {
  const uint32_t limit = hitLimitWord & 0x7FFFFFFFu;
  // Follows the same limit rule as the edge loop above: an empty array still takes the segment
  // even when the limit is 0.
  if (*target.count < limit || *target.count == 0) ClipAndEmit(p0, p1, target, hitLimitWord);
  return *target.count;
}

}  // namespace motion
