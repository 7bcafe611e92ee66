/*
 * Turns the feature pair chosen by the separating-axis test into world-space contact points of two
 * convex hulls. PolyhedraContacts drives the whole path: it finds the axis, dispatches on its kind
 * to face clipping or to a single edge contact, and falls back to the axis of least penetration
 * when clipping yields too little. The face routines work on a reference and an incident hull,
 * either of which may be A; the flipped flag restores the A-to-B order when a contact is written.
 * Contacts go to the caller's array.
 */
#include "collision/hullcontacts.h"

#include <cmath>

#include "collision/contactgeometry.h"
#include "collision/hullfaceclip.h"
#include "collision/pairkernelsphere.h"
#include "collision/polygonclipper.h"
#include "collision/triangleoverlap.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

constexpr uint32_t kHullContactKey = 0xFFFF0000u;

void WriteHullContact(ContactPoint& c, const PhysVector4& normal, float separation, const PhysVector4& a, const PhysVector4& b) {
  for (int k = 0; k < 3; ++k) {
    c.normal[k] = normal.Lane(k);
    c.pointA[k] = a.Lane(k);
    c.pointB[k] = b.Lane(k);
  }
  c.separation = separation;
  c.featureId = 0;
  c.manifoldKey = kHullContactKey;
}

// A contact at q, depth below the reference face of normal n; the other
// point is q's projection on the face. Flipped: the reference hull is B.
void WriteHullFaceContact(ContactPoint& c, const PhysVector4& n, float depth, const PhysVector4& q, bool flipped) {
  // Depth is a signed distance, negative below the face, so subtracting it along n lifts q onto
  // the face: with n = (0, 1, 0), the face at y = 1 and q at y = 0.8, depth is -0.2 and the
  // projection lands at 0.8 + 0.2 = 1.
  const PhysVector4 onFace = PhysVector4::Sub(q, PhysVector4::Mul(n, PhysVector4::Splat(depth)));
  if (flipped) {
    // The reference normal points out of B here, so it is negated to run from A to B, and q, a
    // point of A, becomes point A.
    WriteHullContact(c, PhysVector4::Negate(n), depth, q, onFace);
  } else {
    WriteHullContact(c, n, depth, onFace, q);
  }
}

}  // namespace

uint32_t HullFaceContacts(ContactPoint* out, uint32_t capacity, const PhysTransform& referenceTransform,
                          const ConvexHull& reference, const PhysTransform& incidentTransform,
                          const ConvexHull& incident, uint32_t referenceFace, bool reduce, bool flipped) {
  if (capacity == 0) return 0;
  const PhysVector4 n = PhysVector4::ClearW(referenceTransform.RotateVector(reference.FacePlane(referenceFace)));
  const float offset = Dot(n, referenceTransform.row[3]) + reference.faces[referenceFace].plane[3];
  const PhysVector4 plane = PhysVector4::Add(n, PhysVector4::Make(0.0f, 0.0f, 0.0f, offset));
  const int32_t incidentFace = HullMostOpposedFace(incidentTransform, incident, n);
  if (incidentFace < 0) return 0;

  ClipPolygon planes;
  ClipPolygon points;
  // Side planes that do not fit give up the whole face; clipping against part of its outline would
  // let points beside the face through.
  if (!HullFaceSidePlanes(planes, referenceTransform, reference, referenceFace)) return 0;
  if (!HullFaceWorldVertices(points, incidentTransform, incident, referenceFace, static_cast<uint32_t>(incidentFace),
                             flipped)) {
    return 0;
  }
  uint32_t count =
      ClipPolygonByPlanes(points.entries, points.count, ClipPolygon::kRoom, planes.entries, planes.count);
  if (count == 0) return 0;
  float depths[ClipPolygon::kRoom];
  count = DepthFilter(depths, points.entries, count, plane, reduce);

  uint32_t written = 0;
  for (uint32_t i = 0; i < count && written < capacity; ++i) {
    // The clip points carry feature id bits in the fourth lane, which are not a number to compute
    // with, so the lane is cleared first. Points past the capacity are dropped in list order.
    WriteHullFaceContact(out[written++], n, depths[i], PhysVector4::ClearW(points.entries[i]), flipped);
  }
  return written;
}

uint32_t HullEdgeContact(ContactPoint* out, uint32_t capacity, const PhysTransform& ta, const ConvexHull& a,
                         const PhysTransform& tb, const ConvexHull& b, const HullHullSeparation& separation) {
  if (capacity == 0) return 0;
  const HullEdge& edgeA = a.edges[separation.featureA];
  const HullEdge& edgeB = b.edges[separation.featureB];
  const PhysVector4 x0 = PhysVector4::ClearW(ta.TransformPoint(HullVertex(a, edgeA.vertex[0])));
  const PhysVector4 dx = PhysVector4::Sub(PhysVector4::ClearW(ta.TransformPoint(HullVertex(a, edgeA.vertex[1]))), x0);
  const PhysVector4 y0 = PhysVector4::ClearW(tb.TransformPoint(HullVertex(b, edgeB.vertex[0])));
  const PhysVector4 dy = PhysVector4::Sub(PhysVector4::ClearW(tb.TransformPoint(HullVertex(b, edgeB.vertex[1]))), y0);
  float s, t;
  ClosestPointsOfSegments(x0, dx, y0, dy, s, t);
  const PhysVector4 pA = PhysVector4::MulAdd(x0, PhysVector4::Splat(s), dx);
  const PhysVector4 pB = PhysVector4::MulAdd(y0, PhysVector4::Splat(t), dy);

  PhysVector4 n = PhysVector4::Cross3(dx, dy);
  const float length = std::sqrt(Dot(n, n));
  // Written so that a NaN length is refused as well. PolyhedraContacts then sees a zero count and
  // tries its fallback.
  if (!(length > 0.0f)) return 0;  // parallel edges have no edge normal
  n = PhysVector4::Mul(n, PhysVector4::Splat(1.0f / length));
  // The sign of the cross product depends on how the two edges are stored. The sum of the face
  // normals beside A's edge points away from A, so the normal is flipped when it disagrees; for
  // opposite faces the sum is zero and the sign stays.
  const PhysVector4 faces = PhysVector4::Add(PhysVector4::ClearW(a.FacePlane(edgeA.face[0])),
                                             PhysVector4::ClearW(a.FacePlane(edgeA.face[1])));
  if (Dot(n, ta.RotateVector(faces)) < 0.0f) n = PhysVector4::Negate(n);
  // The distance itself has no sign. An edge pair is selected only when its axis separation is not
  // positive, so the distance counts as penetration and is stored negated.
  const float distance = PhysVector4::Distance3(pA, pB).X();
  WriteHullContact(out[0], n, -distance, pA, pB);
  return 1;
}

uint32_t HullHullContacts(ContactPoint* out, uint32_t capacity, const PhysTransform& ta, const ConvexHull& a,
                          const PhysTransform& tb, const ConvexHull& b, const HullHullSeparation& separation,
                          bool reduce) {
  switch (separation.kind) {
    case kHullFaceOfA:
      return HullFaceContacts(out, capacity, ta, a, tb, b, static_cast<uint32_t>(separation.featureA), reduce, false);
    case kHullFaceOfB:
      return HullFaceContacts(out, capacity, tb, b, ta, a, static_cast<uint32_t>(separation.featureB), reduce, true);
    case kHullEdgePair:
      return HullEdgeContact(out, capacity, ta, a, tb, b, separation);
    default:
      return 0;
  }
}

namespace {

// The incident hull's vertex deepest below the reference face, as a
// contact oriented as the face contacts are.
void SupportContact(ContactPoint& out, const PhysTransform& referenceTransform, const ConvexHull& reference,
                    uint32_t referenceFace, const PhysTransform& incidentTransform, const ConvexHull& incident,
                    bool flipped) {
  const PhysVector4 n = PhysVector4::ClearW(referenceTransform.RotateVector(reference.FacePlane(referenceFace)));
  const float offset = Dot(n, referenceTransform.row[3]) + reference.faces[referenceFace].plane[3];
  PhysVector4 deepest = PhysVector4::Zero();
  float depth = 3.4028235e38f;
  for (uint32_t v = 0; v < incident.vertexCount; ++v) {
    const PhysVector4 p = PhysVector4::ClearW(incidentTransform.TransformPoint(HullVertex(incident, v)));
    const float d = Dot(n, p) - offset;
    if (d < depth) {
      depth = d;
      deepest = p;
    }
  }
  WriteHullFaceContact(out, n, depth, deepest, flipped);
}

}  // namespace

bool HullDeepestAxisContact(ContactPoint& out, const PhysTransform& ta, const ConvexHull& a, const PhysTransform& tb,
                            const ConvexHull& b, bool testEdges) {
  const HullFaceQueryResult faceA = HullFaceQuery(ta, a, tb, b);
  const HullFaceQueryResult faceB = HullFaceQuery(tb, b, ta, a);
  if (faceA.face < 0 || faceB.face < 0 || faceA.separation > 0.0f || faceB.separation > 0.0f) return false;
  // Runs even when testEdges is false: a separating edge axis must still make the function fail,
  // although the edge pair may then not supply the contact.
  const HullEdgeQueryResult edge = HullEdgeQuery(ta, a, tb, b);
  if (edge.separation > 0.0f) return false;
  // A plain comparison, without the margin HullHullSeparatingAxes gives to faces. With both faces
  // at -0.10 and the edge at -0.095, the bound there is 0.98 * -0.10 + 0.01 = -0.088 and a face
  // wins, while here the edge wins.
  if (testEdges && edge.edgeA >= 0 && edge.separation > faceA.separation && edge.separation > faceB.separation) {
    const HullHullSeparation pair = {kHullEdgePair, edge.edgeA, edge.edgeB, edge.separation};
    return HullEdgeContact(&out, 1, ta, a, tb, b, pair) == 1;
  }
  if (faceA.separation >= faceB.separation) {
    SupportContact(out, ta, a, static_cast<uint32_t>(faceA.face), tb, b, false);
  } else {
    SupportContact(out, tb, b, static_cast<uint32_t>(faceB.face), ta, a, true);
  }
  return true;
}

uint32_t PolyhedraContacts(ContactPoint* out, uint32_t capacity, const PhysTransform& ta, const ConvexHull& a,
                           const PhysTransform& tb, const ConvexHull& b, bool reduce, bool testEdges,
                           PolyhedraFallback fallback) {
  HullHullSeparation separation;
  HullHullSeparatingAxes(separation, ta, a, tb, b, testEdges);
  const uint32_t count = HullHullContacts(out, capacity, ta, a, tb, b, separation, reduce);
  // The incident face clipped against the reference face can keep nothing,
  // or only shallow points, of hulls that overlap (an edge crossing a face
  // near its rim, a corner beside the reference face): the
  // least-penetration axis gives the contact then.
  if (separation.kind == kHullsSeparated || capacity == 0) return count;
  const bool missed = fallback == PolyhedraFallback::kWhenNoneOrShallow
                          ? ContactsMissPenetration(out, count, separation.separation)
                          : count == 0;
  ContactPoint deepest;
  // The candidate is built in a local so that the clipped contacts survive if it is not used. It
  // replaces them only if they also miss its own penetration, and the count then becomes one
  // however many were written before.
  if (missed && HullDeepestAxisContact(deepest, ta, a, tb, b, testEdges) &&
      ContactsMissPenetration(out, count, deepest.separation)) {
    out[0] = deepest;
    return 1;
  }
  return count;
}

}  // namespace motion
