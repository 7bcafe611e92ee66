/*
 * Presents a box or a triangle as a ConvexHull so that the general hull routines can run on it.
 * Connectivity comes from constant tables; each Make function fills in vertices and face planes
 * and points the hull at both, so the vertex order written there must match the tables.
 */
#include "collision/hullpolyhedra.h"

#include <cmath>

namespace motion {

// Each loop runs counter-clockwise seen from outside the box, which makes edge x face normal point
// away from the face.
const uint16_t BoxHullFaceVertices[24] = {0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7, 2, 1, 0, 3, 7, 4, 5, 6};

const HullEdge BoxHullEdges[12] = {
    {{4, 0}, {3, 0}}, {{5, 1}, {0, 1}}, {{6, 2}, {1, 2}}, {{7, 3}, {2, 3}}, {{4, 5}, {0, 5}}, {{5, 6}, {1, 5}},
    {{6, 7}, {2, 5}}, {{7, 4}, {3, 5}}, {{0, 1}, {0, 4}}, {{1, 2}, {1, 4}}, {{2, 3}, {2, 4}}, {{3, 0}, {3, 4}},
};

const uint16_t TriangleHullFaceVertices[6] = {0, 1, 2, 2, 1, 0};

// Each edge borders both faces, whose normals cancel, so a triangle passed as the first hull of
// the edge query yields no edge pair.
const HullEdge TriangleHullEdges[3] = {{{0, 1}, {0, 1}}, {{1, 2}, {0, 1}}, {{2, 0}, {0, 1}}};

namespace {

HullFace Face(float x, float y, float z, float d, uint16_t count, uint16_t first) {
  HullFace f;
  f.plane[0] = x;
  f.plane[1] = y;
  f.plane[2] = z;
  f.plane[3] = d;
  f.vertexCount = count;
  f.firstIndex = first;
  return f;
}

HullPoint ToHullPoint(const PhysVector4& v) { return {v.X(), v.Y(), v.Z()}; }

}  // namespace

void MakeBoxHull(BoxHull& out, const PhysVector4& halfExtents) {
  const float hx = halfExtents.X(), hy = halfExtents.Y(), hz = halfExtents.Z();
  const HullPoint v[8] = {{hx, -hy, hz}, {hx, -hy, -hz}, {-hx, -hy, -hz}, {-hx, -hy, hz},
                          {hx, hy, hz},  {hx, hy, -hz},  {-hx, hy, -hz},  {-hx, hy, hz}};
  for (int i = 0; i < 8; ++i) out.vertices[i] = v[i];
  // Offsets are positive on both sides of an axis: on the -x face, (-1, 0, 0) dotted with x = -hx
  // gives hx.
  out.faces[0] = Face(1, 0, 0, hx, 4, 0);
  out.faces[1] = Face(0, 0, -1, hz, 4, 4);
  out.faces[2] = Face(-1, 0, 0, hx, 4, 8);
  out.faces[3] = Face(0, 0, 1, hz, 4, 12);
  out.faces[4] = Face(0, -1, 0, hy, 4, 16);
  out.faces[5] = Face(0, 1, 0, hy, 4, 20);
  out.hull.vertices = out.vertices;
  out.hull.faces = out.faces;
  // The hull routines only read the shared tables.
  out.hull.edges = const_cast<HullEdge*>(BoxHullEdges);
  out.hull.indices = const_cast<uint16_t*>(BoxHullFaceVertices);
  out.hull.vertexCount = 8;
  out.hull.faceCount = 6;
  out.hull.edgeCount = 12;
}

bool MakeTriangleHull(TriangleHull& out, const PhysVector4& t0, const PhysVector4& t1, const PhysVector4& t2) {
  PhysVector4 n = PhysVector4::ClearW(PhysVector4::Cross3(PhysVector4::Sub(t1, t0), PhysVector4::Sub(t2, t0)));
  const float length = std::sqrt(PhysVector4::Dot3(n, n).X());
  // NaN fails the first test and an overflowed length the second. Returning before the first write
  // leaves out as it was.
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  n = PhysVector4::Mul(n, PhysVector4::Splat(1.0f / length));
  const float d = PhysVector4::Dot3(n, t0).X();
  out.vertices[0] = ToHullPoint(t0);
  out.vertices[1] = ToHullPoint(t1);
  out.vertices[2] = ToHullPoint(t2);
  // Corners (0, 0, 2), (1, 0, 2), (0, 1, 2) give normal (0, 0, 1) with offset 2, and the back face
  // (0, 0, -1) with -2.
  out.faces[0] = Face(n.X(), n.Y(), n.Z(), d, 3, 0);
  out.faces[1] = Face(-n.X(), -n.Y(), -n.Z(), -d, 3, 3);
  out.hull.vertices = out.vertices;
  out.hull.faces = out.faces;
  out.hull.edges = const_cast<HullEdge*>(TriangleHullEdges);
  out.hull.indices = const_cast<uint16_t*>(TriangleHullFaceVertices);
  out.hull.vertexCount = 3;
  out.hull.faceCount = 2;
  out.hull.edgeCount = 3;
  return true;
}

}  // namespace motion
