#pragma once
// A triangle mesh that cloth collides against, carried by a collision-mesh
// body. Its vertices are kept in the body's rotated frame without the
// body's translation, so turning the body rewrites them and moving it does
// not. The triangle tree covers the triangles once refitted.
#include <cstdint>

#include "cloth/clothboundingtree.h"
#include "runtime/physvector.h"

namespace motion {

class MotionDataReader;

// Minimum and maximum of the vectors, component by component (all four);
// with no vectors the minimum is +FLT_MAX and the maximum -FLT_MAX.
void PointBounds(const PhysVector4* points, uint32_t count, PhysVector4& min, PhysVector4& max);

// The rotation that takes a body from its current orientation to the new
// one, both as three rows: out = current^T x next (fourth lanes cleared).
// A vector v turns into v.x out[0] + v.y out[1] + v.z out[2].
void RelativeRotation(const PhysVector4* current, const PhysVector4* next, PhysVector4 out[3]);

class CollisionMesh : public PhysicsHeapObject {
 public:
  static constexpr uint16_t kChunkCounts = 0x4401;
  static constexpr uint16_t kChunkVertices = 0x4402;
  static constexpr uint16_t kChunkTriangles = 0x4403;
  static constexpr uint32_t kMaxVertices = 65536;  // triangles index vertices with 16 bits
  static constexpr float kRotationTolerance = 1e-4f;

  // Empty: no vertices, no triangles, no tree.
  CollisionMesh() = default;
  // Null when an array or the tree cannot be allocated.
  static CollisionMesh* Create(uint32_t vertices, uint32_t triangles, bool keepPrevious);
  ~CollisionMesh() { Release(); }
  CollisionMesh(const CollisionMesh&) = delete;
  CollisionMesh& operator=(const CollisionMesh&) = delete;

  // Reads chunks 0x4401 (counts), 0x4402 (vertices) and 0x4403 (triangles).
  // A chunk that is missing or too short, a count beyond what the data can
  // hold or a triangle naming no vertex stops the load with the reader's
  // error flag set; false then.
  bool Load(MotionDataReader& reader);
  // Rotates the vertices from the current rotation to the new one (three
  // rows each); nothing when no element changed by more than 1e-4.
  void Transform(const PhysVector4* current, const PhysVector4* next);
  // Null when the copy cannot be allocated.
  CollisionMesh* Clone() const;
  // Minimum x, y, z then maximum x, y, z.
  void Bounds(float out[6]) const;
  void RefreshTree();
  void Release();

  uint32_t VertexCount() const { return m_vertexCount; }
  uint32_t PreviousVertexCount() const { return m_previousCount; }
  uint32_t TriangleCount() const { return m_triangleCount; }
  PhysVector4* Vertices() const { return m_vertices; }
  PhysVector4* PreviousVertices() const { return m_previous; }
  uint16_t* Triangles() const { return m_triangles; }
  IndexListTriangleTree* Tree() const { return m_tree; }
  bool TreeBounds() const { return m_treeBounds != 0; }
  void ClearTreeBounds() { m_treeBounds = 0; }

 private:
  bool Size(uint32_t vertices, uint32_t previous, uint32_t triangles);

  PhysVector4* m_vertices = nullptr;
  uint32_t m_vertexCount = 0;
  PhysVector4* m_previous = nullptr;
  uint32_t m_previousCount = 0;
  uint16_t* m_triangles = nullptr;
  uint32_t m_triangleCount = 0;
  IndexListTriangleTree* m_tree = nullptr;
  uint8_t m_treeBounds = 0;
};

}  // namespace motion
