#pragma once
// Questions other subsystems ask of a geometric visual's triangles (the
// collision meshes of physics among them): its elements, triangles and
// points as plain read-only data, the triangle neighbours, the cells of its
// bounds helper, where a ray first meets the triangles placed by an
// instance's transform, and which two 16-bit surface values a triangle
// carries. The cast works in the visual's own frame, rejects rays that miss
// its bounds, tries the caller's hint first and walks the bounds helper's
// cells when the visual has one. The visual itself stays opaque.
#include <cstdint>
#include <memory>

#include "kernel/math/vector.h"

class BoundingVolume;
class Transform;
class Zev_geometric;

// One triangle: point, UV-0, normal, tangent and binormal indices.
struct GeomTriangle {
  uint16_t mu16_Points[3];
  uint16_t mu16_UV0[3];
  uint16_t mu16_Normals[3];
  uint16_t mu16_Tangents[3];
  uint16_t mu16_Binormals[3];
};
static_assert(sizeof(GeomTriangle) == 30, "fifteen 16-bit indices");

struct GeomElement {
  static constexpr uint16_t kNoMaterial = 0xffff;
  static constexpr uint16_t kHasFaceData = 0x8;
  static constexpr uint16_t kHasUV1 = 0x20;
  static constexpr uint32_t kFaceDataBytes = 12;

  uint32_t mu32_TriangleCount = 0;
  uint16_t mu16_Material = 0;
  uint16_t mu16_Flags = 0;
  GeomTriangle* mp_Triangles = nullptr;
  uint8_t* mp_FaceData = nullptr;
  uint16_t* mp_UV1 = nullptr;  // three per triangle
  uint16_t mu16_Word = 0;
  uint16_t mu16_SecondMaterial = kNoMaterial;
  char* mp_Name = nullptr;
};

// For every triangle edge (0-1, 1-2, 2-0) the triangle across it.
struct TriangleNeighbours {
  int32_t neighbour[3];
  uint16_t neighbourElement[3];
  uint32_t userWord;
  void* userData;  // owned by the table's users
};
struct ElementAdjacency {
  uint32_t mu32_TriangleCount = 0;
  TriangleNeighbours* mp_Triangles = nullptr;
};

// The triangles of one element that touch a cell (indices within it).
struct TriangleList {
  uint16_t mu16_Element = 0;
  uint16_t mu16_Count = 0;
  uint16_t* mp_Triangles = nullptr;
};

struct TriangleCell {
  uint8_t mu8_BoxMin[3] = {};
  uint8_t mu8_BoxMax[3] = {};
  // Low two bits 0: a leaf with word >> 2 lists. Otherwise word >> 2 is the
  // first child and the low bits give 2, 4 or 8 consecutive children.
  uint16_t mu16_Word = 0;
  TriangleList* mp_Lists = nullptr;

  bool IsLeaf() const { return (mu16_Word & 3) == 0; }
  uint32_t ListCount() const { return IsLeaf() ? mu16_Word >> 2 : 0; }
  uint32_t FirstChild() const { return mu16_Word >> 2; }
  uint32_t ChildCount() const { return IsLeaf() ? 0 : 1u << (mu16_Word & 3); }
};

namespace zev {

// The source triangles and points of a geometric visual as it keeps them
// (an array may be null beside its count once the source data is
// released). Valid while the visual lives and keeps them.
struct GeometryView {
  const GeomElement* mp_Elements = nullptr;
  uint32_t mu32_ElementCount = 0;
  const mth::Vector3* mp_Points = nullptr;
  uint32_t mu32_PointCount = 0;
};

// One element of a collision geometry made in memory: three point indices
// per triangle and, when given, two surface values per triangle.
struct CollisionElementDesc {
  uint32_t mu32_TriangleCount = 0;
  const uint16_t* mp_Points = nullptr;
  const uint16_t* mp_SurfaceWords = nullptr;
  uint16_t mu16_Material = 0;
  uint16_t mu16_SecondMaterial = GeomElement::kNoMaterial;
};

struct CollisionGeometryDesc {
  // Fit the bounds to the points; with kTriangleTree also build the
  // bounds helper's cells (the source data is then kept).
  static constexpr uint32_t kBounds = 0x1;
  static constexpr uint32_t kTriangleTree = 0x2;

  const mth::Vector3* mp_Points = nullptr;
  uint32_t mu32_PointCount = 0;
  const CollisionElementDesc* mp_Elements = nullptr;
  uint32_t mu32_ElementCount = 0;
  uint32_t mu32_Flags = 0;
};

// A ray request and its result.
struct GeometryRay {
  static constexpr uint8_t kFirstHit = 0x1;   // stop at the first triangle hit
  static constexpr uint8_t kBackFaces = 0x2;  // also accept triangles facing away

  // In: the ray's reach (world units). Out: the distance of the hit kept.
  float mf_Distance = 0.0f;
  uint8_t mu8_Flags = 0;
  // Out on a hit: world point and unit world normal of the hit kept.
  mth::Vector3 m_Point;
  mth::Vector3 m_Normal;
  // Set to -1 on every hit.
  int32_t mi32_Word = 0;
};

// What a caller lets a cast test: whole elements by their material index,
// single triangles by their first surface value. The answers about
// surface values are cached for the cast (64 accepted and 64 rejected
// values, and the last one asked), so a filter must answer the same for
// the same value within one cast.
class GeometryFilter {
 public:
  virtual ~GeometryFilter() = default;
  virtual bool AcceptElement(uint32_t /*material*/) { return true; }
  virtual bool AcceptSurface(uint16_t /*value*/) { return true; }
};

// The triangle a cast hit last (in) and hits now (out); -1: none.
struct GeometryHint {
  int32_t mi_Element = -1;
  int32_t mi_Triangle = -1;
};

namespace GeometryQuery {

// Casts from the world point `start` along `direction` (normalised in the
// visual's frame; a zero vector only hits at distance 0) over
// ray.mf_Distance against the visual's triangles placed by `frame`. True
// when a triangle was hit; the closest hit (the first one with kFirstHit)
// fills the ray and the hint. A visual whose bounds the ray misses leaves
// the hint alone. Triangles naming points the visual lacks are skipped.
// A filter, when given, leaves out the elements and triangles it rejects
// (a hinted triangle is tested whatever the filter says).
bool RayCast(const Zev_geometric& visual, const Transform& frame, const mth::Vector3& start,
             const mth::Vector3& direction, GeometryRay& ray, GeometryHint& hint, GeometryFilter* filter = nullptr);

// The box of the visual's points grown by 0.001 on every side, in its own
// frame and placed by `frame` (the box of the placed points). False, with
// nothing written, when the visual has no points.
bool GetBounds(const Zev_geometric& visual, const Transform& frame, mth::Vector3& localMin, mth::Vector3& localMax,
               mth::Vector3& worldMin, mth::Vector3& worldMax);

// The first (selector 0) or second (selector 1) surface value of a
// triangle; 0 without surface values, for an element or triangle out of
// range and for any other selector.
uint16_t GetEntryWord(const Zev_geometric& visual, uint32_t selector, int32_t element, int32_t triangle);

GeometryView View(const Zev_geometric& visual);

// The triangle neighbours, one table per element (null until built);
// BuildAdjacency makes them, false when memory runs out.
const ElementAdjacency* GetAdjacency(const Zev_geometric& visual);
bool BuildAdjacency(Zev_geometric& visual);

// The cells of the bounds helper (0 without one), a cell's box in the
// visual's frame and the cell itself (cell < CellCount).
uint32_t CellCount(const Zev_geometric& visual);
void CellBox(const Zev_geometric& visual, uint32_t cell, mth::Vector3& boxMin, mth::Vector3& boxMax);
const TriangleCell& Cell(const Zev_geometric& visual, uint32_t cell);

// The visual's bounding volume (null without one).
const BoundingVolume* GetBoundingVolume(const Zev_geometric& visual);

// The physics mesh over the triangles, made on request when `create`
// (through the physics mesh service); null without one.
void* GetCollisionMesh(Zev_geometric& visual, bool create);

// A geometry made in memory from points and triangles (tools and tests);
// null when memory runs out. The caller releases it.
Zev_geometric* CreateCollisionGeometry(const CollisionGeometryDesc& desc);

// Gives a reference back: the preloader's when it counts the visual, else
// the visual is destroyed.
void Release(Zev_geometric* visual);

}  // namespace GeometryQuery

// Owns a geometry reference and releases it.
struct GeometryRelease {
  void operator()(Zev_geometric* visual) const { GeometryQuery::Release(visual); }
};
using GeometryPtr = std::unique_ptr<Zev_geometric, GeometryRelease>;

}  // namespace zev
