#pragma once
// The triangle record of a navigation mesh and the small operations on it
// that the partitioner, the queries, the path search and the patching share.
// Edge e runs from vertex e to vertex (e + 1) mod 3; neighbour e lies across
// edge e.
#include <cstdint>

#include "sextan/core/navmath.h"
#include "sextan/core/navtypes.h"
#include "sextan/navmesh/vertexpool.h"

namespace Sextan {

struct alignas(16) NavTriangle {
  static constexpr uint8_t FlagExternalEdges = 0x07;  // bit e: edge e leads into another mesh
  static constexpr uint8_t FlagFree = 0x08;           // the slot holds no triangle
  static constexpr uint8_t FlagPatched = 0x10;        // the triangle has an actor list

  int32_t m_Vertices[3] = {-1, -1, -1};
  TriangleRef m_Neighbours[3] = {InvalidRef, InvalidRef, InvalidRef};
  uint8_t m_PatchType = 0;
  uint8_t m_AreaType = 0xFF;
  uint8_t m_Flags = 0;
  NavVector m_Centre;

  bool IsFree() const { return (m_Flags & FlagFree) != 0; }
  bool IsPatched() const { return (m_Flags & FlagPatched) != 0; }
  bool IsExternal(int edge) const { return (m_Flags & (1u << edge)) != 0; }

  // Neighbours none and the external bits cleared; the other flags stay.
  void ClearNeighbours();
  // A fresh triangle over three vertices, whose reference counts go up.
  void Init(Vertex* vertices, const int32_t indexes[3], uint8_t patchType, uint8_t areaType);
  // Moves one corner to another vertex; the old index, or 0xFFFF when it
  // was negative.
  uint32_t ReplaceVertex(int corner, int32_t newIndex, Vertex* vertices);
  void RecomputeCentre(const Vertex* vertices);
  // (max |x - centre x|, max |y - centre y|, 0, 0) over the corners.
  NavVector HalfExtents2D(const Vertex* vertices) const;
  // The nearest corner; the lower one on equal distances.
  int NearestVertex(const NavVector& point, const Vertex* vertices) const;
  // The closest point of the three edges (the first strictly nearer edge
  // wins) and its squared distance.
  float ClosestPointOnBorder(const NavVector& point, const Vertex* vertices, NavVector& out) const;
  // The ray test of a probe. A vertical ray must first start inside the
  // triangle's x-y rectangle.
  bool RayHits(const Vertex* vertices, const NavVector& origin, float& t, const NavVector& direction,
               bool rejectBackface) const;
  // One step from point towards the centre in x-y: the larger of the two
  // steps is exactly 1; near the centre, the centre itself (point's z kept).
  void StepTowardCentre(const NavVector& point, NavVector& out) const;
};

// Edge i (vertex i to vertex (i + 1) mod 3) of a triangle of vertex indices.
bool SegmentTriangleEdge(int i, const uint32_t triangle[3], const Vertex* vertices, const NavVector& p,
                         const NavVector& q, float& t, float& u);
void TriangleCorners(const uint32_t triangle[3], const Vertex* vertices, NavVector corners[3]);

}  // namespace Sextan
