#pragma once
// Finishes a convex shape made from the points and triangles of a hull:
// face planes at construction, then the diameter, the mass properties and
// the support table. The table covers the unit directions with N x N x N
// cells over [-1, 1]^3, and each cell lists every vertex whose normal cone
// (the directions along which that vertex is farthest) meets it; cones are
// rasterised by recursive subdivision of triangles on the unit sphere. The
// build's scratch lives in this subclass and is gone after the build: the
// object then serves as an ordinary ConvexShape.
#include <cstdint>

#include "runtime/convexshape.h"

namespace motion {

class PhysicsPool;

class alignas(16) ConvexShapeBuilder final : public ConvexShape {
 public:
  // With the default material; the indices wind every triangle so that
  // (b - a) x (c - a) points out of the hull.
  ConvexShapeBuilder(const float* points, uint16_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                     uint32_t context);
  ~ConvexShapeBuilder() override;

  // The whole build with N cells per axis (1 to 1024); the convex entry
  // point uses 1. False when the scratch could not be had.
  bool BuildSupportData(uint32_t cellsPerAxis);

 private:
  struct ListNode {
    uint32_t value;  // triangle or vertex index
    ListNode* next;
  };
  struct Dir {
    float x, y, z;
  };

  void BuildFacePlanes();
  void ComputeCentroid();
  void ComputeDiameter();
  void ComputeFaceNormals();
  void LinkVertexFaces();
  void RasterizeNormalCones();
  void RasterizeVertexCone(uint32_t vertex);
  void RasterizeConeTriangle(const Dir& p1, const Dir& p2, const Dir& p3, uint32_t depth);
  void SplitConeTriangle(const Dir& p1, const Dir& p2, const Dir& p3, uint32_t depth);
  bool EdgeLeavesCell(const Dir& a, const Dir& b) const { return EdgeLeavesCellExcept(a, b, -1); }
  // Ignores the given face direction and its opposite (-1: none).
  bool EdgeLeavesCellExcept(const Dir& a, const Dir& b, int32_t face) const;
  bool HasNeighbour(uint32_t packedCell, int32_t face) const;
  static int32_t OppositeFace(int32_t face) { return face ^ 1; }
  uint32_t PackedCell(const Dir& p) const;
  uint32_t CellIndex(uint32_t packedCell) const;
  float DistanceToFace(const Dir& p, int32_t face) const;
  void MarkCell(uint32_t cellIndex);
  void MarkCellAndNeighbours(const Dir& p);
  void CompactSupportTable();
  void ComputeMassProperties();
  void ReleaseScratch();
  void Push(PhysicsPool* pool, ListNode*& head, uint32_t value);

  uint32_t m_n = 0;
  float m_builderHalfCells = 0.0f;
  float m_cellSize = 0.0f;
  float m_closeTolerance = 0.0f;
  float m_boundaryTolerance = 0.0f;
  uint32_t m_currentVertex = 0;
  int32_t m_faceSteps[6] = {};
  float m_centroid[3] = {};
  PhysicsArray12<Dir> m_faceNormals;
  PhysicsPool* m_faceNodes = nullptr;
  PhysicsArray4<ListNode*> m_vertexFaces;
  PhysicsPool* m_cellNodes = nullptr;
  PhysicsArray4<ListNode*> m_cellLists;
  Dir m_basisU = {};
  Dir m_basisV = {};
  bool m_failed = false;
};

}  // namespace motion
