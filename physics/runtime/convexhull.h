#pragma once
// Faces and edges of a convex polyhedron: its vertices, its true faces
// (coplanar triangles merged into one polygon each) with their planes, and
// its edges with the two faces that meet at each. The whole hull is one
// block of the library allocator: this header, then the vertices, faces,
// edges and face-vertex indices, so it is read, written and freed in one
// piece. Face loops run counter-clockwise seen from outside, and an edge
// lists its vertices in the order its first face's loop runs along it.
#include <cstdint>

#include "runtime/physvector.h"

namespace motion {

// Packed: 20 bytes, so planes are loaded with unaligned loads.
struct HullFace {
  float plane[4];  // outward unit normal, then d = normal . point on the face
  uint16_t vertexCount;
  uint16_t firstIndex;  // into the face-vertex index list
};
static_assert(sizeof(HullFace) == 20);

struct HullEdge {
  uint16_t vertex[2];
  uint16_t face[2];  // an edge only one face holds names it twice
};
static_assert(sizeof(HullEdge) == 8);

struct HullPoint {
  float x, y, z;
};
static_assert(sizeof(HullPoint) == 12);

struct ConvexHull {
  // Face loops longer than this are refused when a hull is read: the
  // clipping routines keep polygons in buffers of 128 points.
  static constexpr uint32_t kMaxFaceVertices = 128;

  HullPoint* vertices;
  HullFace* faces;
  HullEdge* edges;
  uint16_t* indices;
  uint16_t vertexCount;
  uint16_t faceCount;
  uint16_t edgeCount;

  // Bytes of a block for the given counts; the header's own size is that
  // of this record (pointers are 8 bytes here), the arrays follow it.
  static size_t BlockSize(uint32_t vertexCount, uint32_t faceCount, uint32_t edgeCount, uint32_t indexCount);
  // One block with the arrays' pointers set and the counts stored; the
  // arrays' contents are left to the caller. Null when refused.
  static ConvexHull* Allocate(uint16_t vertexCount, uint16_t faceCount, uint16_t edgeCount, uint32_t indexCount);
  static void Free(ConvexHull* hull);

  // Builds the hull of a closed triangle surface whose triangles are wound
  // counter-clockwise seen from outside; null when the block is refused.
  static ConvexHull* FromTriangles(const float* vertices, uint32_t vertexCount, const uint16_t* indices,
                                   uint32_t triangleCount);

  uint32_t IndexCount() const;
  PhysVector4 FacePlane(uint32_t face) const { return PhysVector4::LoadUnaligned(faces[face].plane); }

  // Among the face planes, the one nearest above the point (strictly
  // positive signed distance, lowest index on ties); false when none is.
  struct NearestFace {
    float distance;
    int32_t face;
  };
  bool FindNearestFaceAbove(const PhysVector4& point, NearestFace& result) const;
};

// Hull vertex i as a vector with w = 0.
inline PhysVector4 HullVertex(const ConvexHull& hull, uint32_t i) {
  const HullPoint& p = hull.vertices[i];
  return PhysVector4::Make(p.x, p.y, p.z, 0.0f);
}

}  // namespace motion
