/*
 * Supplies face clipping with what it needs from a hull: the planes that bound a face sideways and
 * the face's corners in the world. Planes are built in the hull's local frame from edge and face
 * normal, then moved to the world. The loop-based routines append to a fixed buffer, the
 * edge-based one to a list that can grow.
 */
#include "collision/hullfaceclip.h"

#include <cmath>

#include "runtime/convexshape.h"

namespace motion {

namespace {

// The plane with local normal n through a point at offset t, in the world.
PhysVector4 WorldPlane(const PhysTransform& transform, const PhysVector4& n, float t) {
  const PhysVector4 rotated = PhysVector4::ClearW(transform.RotateVector(n));
  // The offset has to follow the position: n = (1, 0, 0) with t = 0.5 on an unrotated hull at x =
  // 2 gives 2.5.
  const float offset = t + PhysVector4::Dot3(rotated, transform.row[3]).X();
  return PhysVector4::Add(rotated, PhysVector4::Make(0.0f, 0.0f, 0.0f, offset));
}

// The unit normal of edge (from, to) against the face normal c; false for
// a zero-length edge.
bool EdgePlaneNormal(const PhysVector4& from, const PhysVector4& to, const PhysVector4& c, PhysVector4& n) {
  // Points away from the face when the loop runs counter-clockwise about c: edge (1, 0, 0) with c
  // = (0, 0, 1) gives (0, -1, 0), and the face lies on the +y side.
  n = PhysVector4::ClearW(PhysVector4::Cross3(PhysVector4::Sub(to, from), c));
  const float squared = PhysVector4::Dot3(n, n).X();
  if (!(squared > 0.0f)) return false;
  n = PhysVector4::Mul(n, PhysVector4::Splat(1.0f / std::sqrt(squared)));
  return true;
}

}  // namespace

bool HullFaceSidePlanes(ClipPolygon& out, const PhysTransform& transform, const ConvexHull& hull, uint32_t face) {
  const HullFace& f = hull.faces[face];
  if (f.vertexCount > ClipPolygon::kRoom - out.count) return false;
  const PhysVector4 c = PhysVector4::ClearW(hull.FacePlane(face));
  const uint16_t* loop = hull.indices + f.firstIndex;
  // Starting from the last vertex makes the closing edge the first plane.
  PhysVector4 d = HullVertex(hull, loop[f.vertexCount - 1]);
  for (uint32_t i = 0; i < f.vertexCount; ++i) {
    const PhysVector4 e = HullVertex(hull, loop[i]);
    PhysVector4 n;
    if (EdgePlaneNormal(d, e, c, n)) {
      out.entries[out.count++] = WorldPlane(transform, n, PhysVector4::Dot3(n, d).X());
    }
    d = e;
  }
  return true;
}

bool HullFaceEdgePlanes(SmallArray16B& out, const ConvexShape& shape, uint32_t face, const PhysTransform& transform) {
  if (shape.m_hull == nullptr) return false;
  const ConvexHull& hull = *shape.m_hull;
  const PhysVector4 c = PhysVector4::ClearW(hull.FacePlane(face));
  for (uint32_t i = 0; i < hull.edgeCount; ++i) {
    const HullEdge& edge = hull.edges[i];
    PhysVector4 from, to;
    // Needs vertex[0] to vertex[1] to follow the loop of face[0]; the loop of face[1] runs the
    // edge backwards. Taken the wrong way, the plane would face inward.
    if (edge.face[0] == face) {
      from = HullVertex(hull, edge.vertex[0]);
      to = HullVertex(hull, edge.vertex[1]);
    } else if (edge.face[1] == face) {
      from = HullVertex(hull, edge.vertex[1]);
      to = HullVertex(hull, edge.vertex[0]);
    } else {
      continue;
    }
    PhysVector4 n;
    if (!EdgePlaneNormal(from, to, c, n)) continue;
    // Through the edge record's first vertex, whichever way it is taken.
    const float t = PhysVector4::Dot3(n, HullVertex(hull, edge.vertex[0])).X();
    if (out.count == out.capacity) {
      out.SetCapacity(out.capacity * 2);
      // A failed growth shows as an unchanged capacity.
      if (out.count == out.capacity) return false;
    }
    out[out.count++] = WorldPlane(transform, n, t);
  }
  return true;
}

bool HullFaceWorldVertices(ClipPolygon& out, const PhysTransform& transform, const ConvexHull& hull,
                           uint32_t otherFeature, uint32_t polygon, bool) {
  const HullFace& f = hull.faces[polygon];
  if (f.vertexCount > ClipPolygon::kRoom - out.count) return false;
  const uint16_t* loop = hull.indices + f.firstIndex;
  for (uint32_t i = 0; i < f.vertexCount; ++i) {
    const PhysVector4 p = transform.TransformPoint(HullVertex(hull, loop[i]));
    // Vertex 2 of face 5 against face 3 gets 0x82005003, stored as raw bits in the fourth lane.
    out.entries[out.count++] = WithFeature(p, ClipVertexFeature(i, polygon, otherFeature));
  }
  return true;
}

}  // namespace motion
