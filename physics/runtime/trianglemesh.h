#pragma once
// The shared triangle soup behind every non-convex static geometry: points,
// 16-bit triangles, their tree, coplanar face groups and, on request, an
// edge table. Read-only once built or loaded.
#include <cstdint>

#include "runtime/meshtree.h"
#include "runtime/motionobject.h"
#include "runtime/physicsarray.h"
#include "runtime/shape.h"

namespace motion {

class TriangleMeshShape;

struct MeshPoint {
  float x, y, z;
};
struct MeshTriangle {
  uint16_t v[3];
};
struct MeshEdge {
  uint16_t triangle;
  uint16_t neighbour;  // 0xFFFF on a border
};

// {any bits, all bits} of a query against a material id.
struct MaterialFilter {
  uint32_t anyBits;
  uint32_t allBits;
  bool Rejects(uint32_t bits) const { return (bits & anyBits) == 0 || (bits & allBits) != allBits; }
};

// Segment from origin along direction x length against triangles; the
// segment's unit vector is worked out once for all of them.
class RayTriangle {
 public:
  RayTriangle(const float origin[3], const float direction[3], float length);
  bool Hit(const float a[3], const float b[3], const float c[3], float tolerance, float* t) const;

  static bool Intersect(const float origin[3], const float direction[3], float length, const float a[3],
                        const float b[3], const float c[3], float tolerance, float* t);

 private:
  float m_origin[3];
  float m_u[3];
  float m_len2;
};

class TriangleMesh final : public MotionObject {
 public:
  static constexpr uint16_t kChunkCounts = 0x1EEE;
  static constexpr uint16_t kChunkVertices = 0x1EEF;
  static constexpr uint16_t kChunkTriangles = 0x1EF0;
  static constexpr uint16_t kChunkFaceGroups = 0x1EF1;
  static constexpr uint16_t kChunkCornerEdges = 0x1EF2;
  static constexpr uint16_t kChunkEdges = 0x1EF3;
  static constexpr uint16_t kChunkSourceCount = 0x1EF6;
  static constexpr uint16_t kChunkSourceTriangles = 0x1EF7;
  static constexpr uint16_t kChunkSourceIndexOld = 0x1EF8;
  static constexpr uint16_t kChunkSourceIndex = 0x1EFB;

  // Empty arrays, cleared tree; registered with the root module.
  TriangleMesh();
  TriangleMesh(const float* vertices, uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
               uint32_t flag);
  ~TriangleMesh() override;

  // Builds a mesh; null when the counts do not fit 16 bits or an index
  // points past the vertices.
  static TriangleMesh* Create(const char* name, const float* vertices, uint32_t vertexCount, const uint16_t* indices,
                              uint32_t indexCount, uint32_t flag, bool fast);
  void FinishBuild(uint32_t flag, bool fast);
  bool Load(const void* data, uint32_t size);
  void Read(MotionDataReader& reader) override;

  bool RayCastAll(const ShapeRay& ray, RayHitList& hits, const TriangleMeshShape* shape) const;
  bool RayCastAny(const ShapeRay& ray, const TriangleMeshShape* shape) const;
  // The hit RayCastAll would list nearest the origin (the lower feature
  // when two are equally near), found without listing the others: the
  // tree is walked nearest box first and boxes beyond the best hit so far
  // are skipped.
  bool RayCastClosest(const ShapeRay& ray, RayHit& closest, const TriangleMeshShape* shape) const;

  uint32_t TriangleCount() const { return m_triangles.count; }
  // Twin corner per corner, -1 when none (caller frees with PhysicsFree).
  int32_t* FindTwinCorners() const;
  void BuildFaceGroups(const int32_t* twins);
  void BuildEdgeTable(const int32_t* twins);

  PhysicsArray<MeshPoint> m_vertices;
  PhysicsArray<MeshTriangle> m_triangles;
  PhysicsArray<MeshTriangle> m_sourceTriangles;
  PhysicsArray<uint16_t> m_sourceIndex;
  PhysicsArray<uint16_t> m_faceGroups;
  MeshTree m_tree;
  PhysicsArray<MeshEdge> m_edges;
  PhysicsArray<uint32_t> m_cornerEdges;

 private:
  void RemoveDegenerateTriangles();
  static const float* ShapeScale(const TriangleMeshShape* shape);
  // Triangle t against the ray (scaled, material-filtered, facing rule of
  // the all-hits or any-hit cast); fills hit when it counts and is not
  // farther than beyond.
  bool HitTriangle(const ShapeRay& ray, const RayTriangle& segment, const TriangleMeshShape* shape, const float scale[3],
                   uint32_t t, bool any, float beyond, RayHit& hit) const;
  template <typename OnHit>
  bool CastRay(const ShapeRay& ray, const TriangleMeshShape* shape, bool any, const OnHit& onHit) const;
  bool Validate() const;
};

}  // namespace motion
