#pragma once
// A box and a triangle presented as ConvexHull records, built on the
// caller's stack for the hull routines. Their face-vertex and edge tables
// are constant data shared by every caller; only vertices and faces are
// filled per call. The records point into themselves: they are not copied.
#include <cstdint>

#include "runtime/convexhull.h"
#include "runtime/physvector.h"

namespace motion {

// Face loops 0 1 5 4 | 1 2 6 5 | 2 3 7 6 | 3 0 4 7 | 2 1 0 3 | 7 4 5 6.
extern const uint16_t BoxHullFaceVertices[24];
// (vertex, vertex; face, face). The vertex order does not follow the order
// of the first face's loop, which the edge query needs of its second hull:
// a box polyhedron is always passed as the first hull.
extern const HullEdge BoxHullEdges[12];
extern const uint16_t TriangleHullFaceVertices[6];  // 0 1 2 | 2 1 0
extern const HullEdge TriangleHullEdges[3];

struct BoxHull {
  ConvexHull hull;
  HullPoint vertices[8];
  HullFace faces[6];

  BoxHull() = default;
  BoxHull(const BoxHull&) = delete;
  BoxHull& operator=(const BoxHull&) = delete;
};

// Vertices 0 (hx, -hy, hz), 1 (hx, -hy, -hz), 2 (-hx, -hy, -hz),
// 3 (-hx, -hy, hz), 4 (hx, hy, hz), 5 (hx, hy, -hz), 6 (-hx, hy, -hz),
// 7 (-hx, hy, hz); faces +x, -z, -x, +z, -y, +y with their half extents as
// offsets.
void MakeBoxHull(BoxHull& out, const PhysVector4& halfExtents);

struct TriangleHull {
  ConvexHull hull;
  HullPoint vertices[3];
  HullFace faces[2];

  TriangleHull() = default;
  TriangleHull(const TriangleHull&) = delete;
  TriangleHull& operator=(const TriangleHull&) = delete;
};

// Two faces of opposite normals: 0 with n = normalize((t1 - t0) x (t2 - t0)),
// 1 with -n. False, and no usable hull, for a triangle without area, whose
// normal cannot be normalised.
bool MakeTriangleHull(TriangleHull& out, const PhysVector4& t0, const PhysVector4& t1, const PhysVector4& t2);

}  // namespace motion
