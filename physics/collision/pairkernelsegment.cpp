/*
 * Finds how deep a capsule's axis segment sits in a convex hull and turns the result into
 * contacts. SegmentHullDeepContacts drives it: face and edge axes are compared, a face axis clips
 * the segment to the face's rim, an edge axis takes the closest points of segment and edge, and a
 * single deepest contact replaces results that miss the depth. Separations describe the bare
 * segment; the radius enters only when depths are compared or contacts written.
 */
#include "collision/pairkernelsegment.h"

#include <cmath>

#include "collision/hullfaceclip.h"
#include "collision/pairkernelsphere.h"
#include "collision/triangleoverlap.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

using V = PhysVector4;

constexpr float kFloatMax = 3.4028235e38f;


// Moving the plane adds the hull's position along the normal to its offset: a face at x = 1 on a
// hull moved to x = 5 gets offset 6.
void FaceInWorld(const PhysTransform& t, const ConvexHull& hull, uint32_t face, V& normal, float& offset) {
  const V plane = hull.FacePlane(face);
  normal = V::ClearW(t.RotateVector(V::ClearW(plane)));
  offset = Dot(normal, t.row[3]) + plane.W();
}

// A contact of the capsule's axis point x, h above the face of normal n.
void WriteSegmentFaceContact(ContactPoint& out, const V& n, const V& x, float h, float radius, bool capsuleFirst) {
  // The capsule's surface point lies one radius from the axis, against n. With h = -0.1 and radius
  // 0.5 the separation is -0.6. The written normal points from the first shape to the second,
  // hence the negation when the capsule leads.
  const V onCapsule = V::Sub(x, Scale(n, radius));
  const V onHull = V::Sub(x, Scale(n, h));
  if (capsuleFirst) {
    WriteContact(out, V::Negate(n), h - radius, onCapsule, onHull, 0);
  } else {
    WriteContact(out, n, h - radius, onHull, onCapsule, 0);
  }
}

}  // namespace

// The lower endpoint gives the segment's separation from a face. The first positive one proves a
// gap and ends the search; otherwise the largest wins. A hull without faces leaves the face at -1.
SegmentFaceAxis SegmentHullFaceAxes(const PhysTransform& transformIn, const ConvexHull& hull, const PhysVector4& p0,
                                    const PhysVector4& p1) {
  const PhysTransform t = Cleared(transformIn);
  SegmentFaceAxis best{-kFloatMax, -1};
  for (uint32_t i = 0; i < hull.faceCount; ++i) {
    V n;
    float o;
    FaceInWorld(t, hull, i, n, o);
    const float s = std::fmin(Dot(n, p0) - o, Dot(n, p1) - o);
    if (s > 0.0f) return {s, static_cast<int32_t>(i)};
    if (s > best.separation) best = {s, static_cast<int32_t>(i)};
  }
  return best;
}

// Works in the hull's frame, so planes and vertices are used as stored. The last field stays -1
// until an edge gives a usable axis.
SegmentEdgeAxis SegmentHullEdgeAxes(const PhysTransform& transformIn, const ConvexHull& hull, const PhysVector4& p0w,
                                    const PhysVector4& p1w) {
  const PhysTransform t = Cleared(transformIn);
  SegmentEdgeAxis best{-kFloatMax, -1, -1};
  const V p0 = PhysTransform::InverseTransformPoint(t, V::ClearW(p0w));
  const V p1 = PhysTransform::InverseTransformPoint(t, V::ClearW(p1w));
  V u = V::Sub(p1, p0);
  const float length2 = Dot(u, u);
  if (!(length2 > 0.0f)) return best;
  u = Scale(u, 1.0f / std::sqrt(length2));
  const V segment = V::Sub(p0, p1);
  for (uint32_t k = 0; k < hull.edgeCount; ++k) {
    const HullEdge& e = hull.edges[k];
    const V m0 = V::ClearW(hull.FacePlane(e.face[0]));
    const V m1 = V::ClearW(hull.FacePlane(e.face[1]));
    // An edge can form an axis with the segment only if its two face normals lean opposite ways
    // along it: dots of 0.6 and -0.8 pass, two positive ones don't.
    if (!(Dot(m1, u) * Dot(m0, u) < -0.000001f)) continue;
    const V v0 = HullVertex(hull, e.vertex[0]);
    const V v1 = HullVertex(hull, e.vertex[1]);
    V a = V::ClearW(V::Cross3(segment, V::Sub(v0, v1)));
    const float len = std::sqrt(Dot(a, a));
    float s = -kFloatMax;
    // A segment nearly parallel to the edge has no reliable cross product; s then stays at the
    // minimum and is never recorded.
    if (!(len < 0.001f)) {
      a = Scale(a, 1.0f / len);
      if (Dot(V::Add(m0, m1), a) < 0.0f) a = V::Negate(a);
      // One point of each suffices, as the axis is perpendicular to both segment and edge.
      s = Dot(V::Sub(p0, v0), a);
    }
    if (s > 0.0f) return {s, static_cast<int32_t>(k), 0};
    if (s > best.separation) best = {s, static_cast<int32_t>(k), 0};
  }
  return best;
}

void SegmentHullSeparatingAxes(SegmentHullSeparation& out, const PhysTransform& transform, const ConvexHull& hull,
                               const PhysVector4& p0, const PhysVector4& p1) {
  const SegmentFaceAxis f = SegmentHullFaceAxes(transform, hull, p0, p1);
  out = {0, f.face, -1, f.separation};
  if (f.separation > 0.0f) return;
  const SegmentEdgeAxis e = SegmentHullEdgeAxes(transform, hull, p0, p1);
  // Kind 2 is an edge, kind 0 a face. Faces are favoured: with a face at -0.5 the edge must exceed
  // -0.48 to win, so near ties keep the face.
  if (e.recorded == 0 && (e.separation > 0.0f || e.separation > 0.98f * f.separation + 0.01f)) {
    out = {2, e.edge, 0, e.separation};
  }
}

// Cuts the points in place, keeping the side where the dot product is at most the offset. Returns
// 0 to 2.
uint32_t ClipSegmentByPlanes(PhysVector4 points[2], uint32_t features[2], uint32_t count, const PhysVector4* planes,
                             uint32_t planeCount) {
  for (uint32_t p = 0; p < planeCount && count != 0; ++p) {
    const V n = V::ClearW(planes[p]);
    const float offset = planes[p].W();
    if (count == 1) {
      if (!(Dot(n, points[0]) - offset <= 0.0f)) count = 0;
      continue;
    }
    const V x = points[0], y = points[1];
    const uint32_t fx = features[0], fy = features[1];
    const float gx = Dot(n, x) - offset, gy = Dot(n, y) - offset;
    uint32_t kept = 0;
    if (gx <= 0.0f) {
      points[kept] = x;
      features[kept++] = fx;
    }
    if (gy <= 0.0f) {
      points[kept] = y;
      features[kept++] = fy;
    }
    // Strict signs keep an endpoint lying on the plane from being added twice. Distances of -1 and
    // 3 cut at 0.25 of the way, and the cut takes over the feature of the endpoint it replaces.
    if ((gx < 0.0f && gy > 0.0f) || (gx > 0.0f && gy < 0.0f)) {
      points[kept] = V::MulAdd(x, V::Sub(y, x), V::Splat(gx / (gx - gy)));
      features[kept++] = gx > 0.0f ? fx : fy;
    }
    count = kept;
  }
  return count;
}

uint32_t SegmentHullFaceContacts(ContactPoint* out, const PhysTransform& transformIn, const ConvexHull& hull,
                                 const PhysVector4& p0, const PhysVector4& p1, float radius,
                                 const SegmentHullSeparation& separation, bool capsuleFirst) {
  if (separation.feature < 0) return 0;
  const PhysTransform t = Cleared(transformIn);
  const uint32_t face = static_cast<uint32_t>(separation.feature);
  V n;
  float o;
  FaceInWorld(t, hull, face, n, o);
  ClipPolygon planes;
  HullFaceSidePlanes(planes, t, hull, face);
  V points[2] = {V::ClearW(p0), V::ClearW(p1)};
  uint32_t features[2] = {0, 0};
  const uint32_t count = ClipSegmentByPlanes(points, features, 2, planes.entries, planes.count);
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const float h = Dot(n, points[i]) - o;
    // Clipped points above the face are outside the hull and give no contact.
    if (!(h <= 0.0f)) continue;
    WriteSegmentFaceContact(out[written++], n, points[i], h, radius, capsuleFirst);
  }
  return written;
}

uint32_t SegmentHullEdgeContact(ContactPoint* out, const PhysTransform& transformIn, const ConvexHull& hull,
                                const PhysVector4& p0, const PhysVector4& p1, float radius,
                                const SegmentHullSeparation& separation, bool capsuleFirst) {
  const PhysTransform t = Cleared(transformIn);
  const HullEdge& e = hull.edges[separation.feature];
  const V e0 = t.TransformPoint(HullVertex(hull, e.vertex[0]));
  const V e1 = t.TransformPoint(HullVertex(hull, e.vertex[1]));
  const V c = V::Sub(e1, e0);
  const V s = V::ClearW(V::Sub(p1, p0));
  float ps = 0.0f, pt = 0.0f;
  ClosestPointsOfSegments(e0, c, V::ClearW(p0), s, ps, pt);
  const V xe = V::MulAdd(e0, c, V::Splat(ps));
  const V xs = V::MulAdd(V::ClearW(p0), s, V::Splat(pt));
  V w = V::ClearW(V::Cross3(s, c));
  V::Normalize3InPlace(w);
  V n0, n1;
  float o0, o1;
  FaceInWorld(t, hull, e.face[0], n0, o0);
  FaceInWorld(t, hull, e.face[1], n1, o1);
  if (Dot(V::Add(n0, n1), w) < 0.0f) w = V::Negate(w);
  // The axis has passed the edge into the hull, so the distance adds to the radius: 0.2 and 0.5
  // give -0.7.
  const float sep = -(V::Distance3(xe, xs).X() + radius);
  const V onCapsule = V::Sub(xs, Scale(w, radius));
  if (capsuleFirst) {
    WriteContact(out[0], V::Negate(w), sep, onCapsule, xe, 0);
  } else {
    WriteContact(out[0], w, sep, xe, onCapsule, 0);
  }
  return 1;
}

uint32_t SegmentHullDeepContacts(ContactPoint* out, const PhysTransform& transform, const ConvexHull& hull,
                                 const PhysVector4& p0, const PhysVector4& p1, float radius, bool capsuleFirst) {
  SegmentHullSeparation separation;
  SegmentHullSeparatingAxes(separation, transform, hull, p0, p1);
  const uint32_t count =
      separation.kind == 2 ? SegmentHullEdgeContact(out, transform, hull, p0, p1, radius, separation, capsuleFirst)
                           : SegmentHullFaceContacts(out, transform, hull, p0, p1, radius, separation, capsuleFirst);
  if (separation.feature < 0 || !ContactsMissPenetration(out, count, separation.separation - radius)) return count;

  // The axes are measured again because the stored result keeps only the winner of the biased
  // choice; here the larger separation wins outright.
  const SegmentFaceAxis face = SegmentHullFaceAxes(transform, hull, p0, p1);
  const SegmentEdgeAxis edge = SegmentHullEdgeAxes(transform, hull, p0, p1);
  ContactPoint deepest;
  if (edge.recorded == 0 && edge.separation > face.separation) {
    const SegmentHullSeparation pair = {2, edge.edge, 0, edge.separation};
    SegmentHullEdgeContact(&deepest, transform, hull, p0, p1, radius, pair, capsuleFirst);
  } else {
    const PhysTransform t = Cleared(transform);
    V n;
    float o;
    FaceInWorld(t, hull, static_cast<uint32_t>(face.face), n, o);
    // The deeper endpoint is used unclipped, even beyond the face's rim.
    const V x = Dot(n, p0) <= Dot(n, p1) ? V::ClearW(p0) : V::ClearW(p1);
    WriteSegmentFaceContact(deepest, n, x, Dot(n, x) - o, radius, capsuleFirst);
  }
  // The replacement must penetrate, and the existing contacts must miss its depth as well;
  // otherwise they stand.
  if (!(deepest.separation < 0.0f) || !ContactsMissPenetration(out, count, deepest.separation)) return count;
  out[0] = deepest;
  return 1;
}

}  // namespace motion
