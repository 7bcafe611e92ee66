#pragma once
// The collision geometry of a body part. Every kind shares the Shape
// interface (bounding box under a transform, ray tests, reading, cloning);
// the convex kinds add support mapping, containment and mass properties,
// through which the collision kernels work. Shapes live in their own local
// frame; ray tests receive the ray already in that frame.
#include <cstdint>

#include "runtime/physicsallocator.h"
#include "runtime/physvector.h"

namespace motion {

class MotionDataReader;
class PhysicsMaterial;

enum ShapeClass : uint16_t {
  kShapeAnyConvex = 1,  // answered by every convex kind, stored by none
  kShapeSphere = 2,
  kShapeBox = 3,
  kShapeCapsule = 4,
  kShapeConvex = 5,
  kShapeTriangleMesh = 6,
  kShapeHeightField = 7,
};

inline constexpr uint16_t kShapeConvexBit = 0x8000;

// One hit of a ray test, in the shape's local frame.
struct RayHit {
  float point[3];
  float normal[3];  // unit, out of the shape
  float distance;   // along the ray from the caller's origin
  PhysicsMaterial* material;
  int32_t feature;  // triangle or face index; -1 for the primitive kinds
};

// Hits of one ray test, with room for 16 inside the list.
class RayHitList {
 public:
  static constexpr int32_t kInlineCount = 16;

  RayHitList() = default;
  ~RayHitList();
  RayHitList(const RayHitList&) = delete;
  RayHitList& operator=(const RayHitList&) = delete;

  // Up to 16 records use the inner room; more are allocated. Reserving
  // below the count cuts the count.
  void Reserve(int32_t n);
  // Appends, reserving twice the capacity first when full.
  void Append(const RayHit& hit);
  // Grows the capacity by doubling until it holds n.
  void SetCount(int32_t n);
  void Clear() { m_count = 0; }

  int32_t Count() const { return m_count; }
  int32_t Capacity() const { return m_capacity; }
  bool IsInline() const { return m_items == m_inline; }
  const RayHit& operator[](int32_t i) const { return m_items[i]; }
  RayHit& operator[](int32_t i) { return m_items[i]; }

 private:
  RayHit* m_items = m_inline;
  int32_t m_count = 0;
  int32_t m_capacity = kInlineCount;
  RayHit m_inline[kInlineCount];
};

// What a shape's ray test reads of a ray request, in the shape's frame.
struct ShapeRay {
  static constexpr uint32_t kReportExits = 0x02;  // also exits; rays may start inside
  static constexpr uint32_t kBackFaces = 0x80;    // triangles seen from their back

  uint32_t flags;
  uint32_t materialAnyOf;
  uint32_t materialAllOf;
  float origin[3];
  float direction[3];  // unit
  float length;
};

class Shape : public PhysicsHeapObject {
 public:
  static constexpr uint16_t kChunkMaterial = 0x1202;

  // Holds a reference on the default material; the kind word is set by
  // the kind.
  explicit Shape(uint16_t kind);
  // Releases the material.
  virtual ~Shape();
  Shape(const Shape&) = delete;
  Shape& operator=(const Shape&) = delete;

  // The shape's own class id, and 1 for the convex kinds.
  virtual bool IsKind(uint32_t classId) const;
  virtual void ComputeAabb(float box[6], const PhysTransform& transform) const = 0;
  // Empties the list before the first hit; true when the list holds hits.
  virtual bool RayCastAll(const ShapeRay& ray, RayHitList& hits) const = 0;
  virtual bool RayCastAny(const ShapeRay& ray) const = 0;
  // Header chunks (host word, material), then the kind's own.
  virtual void Read(MotionDataReader& reader);
  virtual Shape* Clone() const = 0;
  // Kind word, and the material with a reference when this shape has one.
  virtual void CopyBaseTo(Shape* other) const;

  uint16_t ClassId() const { return m_kind & 0x7FFF; }
  bool IsConvex() const { return (m_kind & kShapeConvexBit) != 0; }
  // Replaces the material (a reference is added to the new one).
  void SetMaterial(PhysicsMaterial* material);
  // Releases the material and leaves the shape without one.
  void DropMaterial();

  // The host's word; the engine keeps the address of its own shape
  // wrapper here, so it is pointer-sized.
  uintptr_t m_userData = 0;
  PhysicsMaterial* m_material = nullptr;
  uint16_t m_kind;
};

class ConvexShapeBase : public Shape {
 public:
  using Shape::Shape;

  virtual PhysVector4 GetSupportSimd(const PhysVector4& direction) const = 0;
  virtual void GetSupport(float out[3], const float direction[3]) const = 0;
  virtual bool ContainsSimd(const PhysVector4& point) const = 0;
  virtual bool Contains(const float point[3]) const = 0;
  virtual float GetVolume() const = 0;
  virtual void GetCenterOfMass(float out[3]) const = 0;
  // About the centre of mass for density 1 (mass = volume).
  virtual void GetUnitInertia(PhysMatrix33& out) const = 0;
  virtual float GetDiameter() const = 0;
  virtual float GetMaxExtent() const = 0;
  virtual PhysVector4 GetMaxExtentSimd() const = 0;
};

// The convex view of a shape, or null for the other kinds.
inline const ConvexShapeBase* AsConvex(const Shape* shape) {
  return shape != nullptr && shape->IsConvex() ? static_cast<const ConvexShapeBase*>(shape) : nullptr;
}

}  // namespace motion
