#pragma once
// The convex-polyhedron shape: its points and triangles, and what makes it
// cheap at run time: one plane per distinct face direction (containment and
// ray clipping), the local box, the mass properties for density 1, the
// largest vertex distance, the hull's faces and edges, and a support table
// that maps a direction to the vertex, or the short list of vertices, that
// can be farthest along it. A shape made from points gets these from the
// builder; a shape read from physics data from the stored chunks.
#include <cstdint>

#include "runtime/convexhull.h"
#include "runtime/physicsarray.h"
#include "runtime/shape.h"

namespace motion {

class MotionObjectRegistry;

struct FacePlane {
  float normal[3];  // outward, unit
  float point[3];   // a point of the face
};
static_assert(sizeof(FacePlane) == 24);

struct ConvexTriangle {
  uint16_t index[3];
};

class alignas(16) ConvexShape : public ConvexShapeBase {
 public:
  static constexpr uint16_t kChunkCounts = 0x1401;
  static constexpr uint16_t kChunkMass = 0x1402;
  static constexpr uint16_t kChunkBounds = 0x1403;
  static constexpr uint16_t kChunkVertices = 0x1404;
  static constexpr uint16_t kChunkTriangles = 0x1405;
  static constexpr uint16_t kChunkPlanes = 0x1406;
  static constexpr uint16_t kChunkSupportHeader = 0x1407;
  static constexpr uint16_t kChunkSupportEntries = 0x1408;
  static constexpr uint16_t kChunkCandidates = 0x1409;
  static constexpr uint16_t kChunkHullCounts = 0x140A;
  static constexpr uint16_t kChunkHullVertices = 0x140B;
  static constexpr uint16_t kChunkHullFaces = 0x140C;
  static constexpr uint16_t kChunkHullEdges = 0x140D;
  static constexpr uint16_t kChunkHullIndices = 0x140E;
  // Cells per axis of a support table: cell coordinates are packed in ten
  // bits each.
  static constexpr uint32_t kMaxCellsPerAxis = 1024;

  // Empty, for the shape factory before Read: no points, planes or hull.
  ConvexShape();
  // Copies the points (with one spare point after them) and the triangles,
  // wound so that (b - a) x (c - a) points outward, takes the local box
  // and builds the hull; the default material when the flag is 1. The
  // context word is not read. The index count is 32-bit here: a hull of
  // many points has more than 65535 indices.
  ConvexShape(const float* points, uint16_t vertexCount, const uint16_t* indices, uint32_t indexCount, uint32_t context,
              int32_t defaultMaterial);
  ~ConvexShape() override;

  void ComputeAabb(float box[6], const PhysTransform& transform) const override;
  bool RayCastAll(const ShapeRay& ray, RayHitList& hits) const override;
  bool RayCastAny(const ShapeRay& ray) const override;
  // The header chunks, the stored form, then the hull. Data that names
  // vertices, candidate positions or indices beyond their counts is refused
  // with the error flag (the support table is then dropped, or no hull
  // is kept).
  void Read(MotionDataReader& reader) override;
  Shape* Clone() const override;
  PhysVector4 GetSupportSimd(const PhysVector4& direction) const override;
  void GetSupport(float out[3], const float direction[3]) const override;
  bool ContainsSimd(const PhysVector4& point) const override;
  bool Contains(const float point[3]) const override;
  float GetVolume() const override { return m_volume; }
  void GetCenterOfMass(float out[3]) const override;
  void GetUnitInertia(PhysMatrix33& out) const override { out = m_inertia; }
  float GetDiameter() const override { return m_diameter; }
  float GetMaxExtent() const override { return m_diameter; }
  PhysVector4 GetMaxExtentSimd() const override { return PhysVector4::Splat(m_diameter); }

  // Frees the old hull, then reads the hull chunks; none is kept when the
  // counts chunk is absent or the stored hull is malformed.
  void ReadHull(MotionDataReader& reader);

  uint32_t FindSupportVertex(const PhysVector4& direction) const;
  uint32_t FindSupportVertexCopy(PhysVector4 direction) const { return FindSupportVertex(direction); }
  // The support-table cell of a direction; a zero or non-finite direction
  // falls into cell 0.
  uint32_t SupportCell(const PhysVector4& direction) const;

  uint32_t VertexCount() const { return m_vertices.count == 0 ? 0 : m_vertices.count - 1; }
  PhysVector4 Vertex(uint32_t i) const;
  bool HasSupportTable() const { return m_supportEntries.count != 0; }

  PhysicsArray<HullPoint> m_vertices;  // vertex count + 1: the last is spare
  PhysicsArray<ConvexTriangle> m_triangles;
  float m_volume = 0.0f;
  float m_centerOfMass[3] = {};
  PhysMatrix33 m_inertia = {};
  float m_diameter = 0.0f;
  float m_box[6] = {};
  PhysicsArray<uint32_t> m_supportEntries;  // N^3 cells
  PhysicsArray<uint32_t> m_candidateLists;
  uint32_t m_lastCell = 0;      // N - 1
  uint32_t m_cellsPerAxis = 0;  // N
  float m_halfCells = 0.0f;     // N / 2
  PhysicsSmallArray24<FacePlane> m_planes;
  ConvexHull* m_hull = nullptr;

 protected:
  // Vertices (count + 1 points, the spare one zero) and triangles.
  bool SetGeometry(const float* points, uint32_t vertexCount, const uint16_t* indices, uint32_t triangleCount);

 private:
  bool ReadSupportTable(MotionDataReader& reader);
  bool ClipRay(const ShapeRay& ray, float& tIn, float& tOut, int32_t& entry, int32_t& exit) const;
  bool SupportTableIsSound() const;
};

// The maker the object registry uses for class id 5: an empty shape
// without material, which then reads itself.
void InstallConvexShapeMaker(MotionObjectRegistry& registry);

}  // namespace motion
