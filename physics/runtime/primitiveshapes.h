/*
 * Answers the geometric questions asked of a shape (world box, ray casts, support points,
 * containment, volume, inertia) for shapes described by one to three numbers. The three classes
 * override the same set of virtuals, so a body can use them through the base class without knowing
 * the kind. In RigidBody, AddPart turns GetVolume into a part's mass, UpdateBoundingBox calls
 * ComputeAabb with the part's world transform, and CopyPartsTo calls Clone so that the copy owns
 * shapes of its own. Shapes loaded from data start with a maker's default sizes and take their
 * real ones in Read.
 */
#pragma once
// The three primitive kinds, each from a pool of its own: a sphere about
// the local origin, a box centred there with faces across the local axes,
// and a capsule whose inner segment runs along local y from -halfHeight to
// +halfHeight.
#include "runtime/shape.h"

namespace motion {

class MotionObjectRegistry;

class alignas(16) SphereShape final : public ConvexShapeBase {
 public:
  static constexpr uint16_t kChunkRadius = 0x1203;

  // Because this is noexcept, a null from the pool makes the new expression yield null without
  // running the constructor, so the result of new has to be tested.
  static void* operator new(size_t size) noexcept;  // pool 13
  static void operator delete(void* p);

  explicit SphereShape(float radius) : ConvexShapeBase(0x8000 | kShapeSphere), m_radius(radius) {}

  // The box holds the minimum corner in elements 0 to 2 and the maximum in 3 to 5, the layout
  // RigidBody::UpdateBoundingBox merges.
  void ComputeAabb(float box[6], const PhysTransform& transform) const override;
  bool RayCastAll(const ShapeRay& ray, RayHitList& hits) const override;
  bool RayCastAny(const ShapeRay& ray) const override;
  void Read(MotionDataReader& reader) override;
  Shape* Clone() const override;
  PhysVector4 GetSupportSimd(const PhysVector4& direction) const override;
  void GetSupport(float out[3], const float direction[3]) const override;
  bool ContainsSimd(const PhysVector4& point) const override;
  bool Contains(const float point[3]) const override;
  float GetVolume() const override;
  void GetCenterOfMass(float out[3]) const override;
  void GetUnitInertia(PhysMatrix33& out) const override;
  // A sphere is equally wide in every direction, so the diameter and the maximum extent agree:
  // radius 0.5 gives 1.0 for both.
  float GetDiameter() const override { return 2.0f * m_radius; }
  float GetMaxExtent() const override { return 2.0f * m_radius; }
  PhysVector4 GetMaxExtentSimd() const override { return PhysVector4::Splat(GetMaxExtent()); }

  float m_radius;
};

class alignas(16) BoxShape final : public ConvexShapeBase {
 public:
  static constexpr uint16_t kChunkHalfExtents = 0x1204;

  static void* operator new(size_t size) noexcept;  // pool 14
  static void operator delete(void* p);

  BoxShape(float hx, float hy, float hz) : ConvexShapeBase(0x8000 | kShapeBox), m_halfExtents{hx, hy, hz} {}

  void ComputeAabb(float box[6], const PhysTransform& transform) const override;
  bool RayCastAll(const ShapeRay& ray, RayHitList& hits) const override;
  bool RayCastAny(const ShapeRay& ray) const override;
  void Read(MotionDataReader& reader) override;
  Shape* Clone() const override;
  PhysVector4 GetSupportSimd(const PhysVector4& direction) const override;
  void GetSupport(float out[3], const float direction[3]) const override;
  bool ContainsSimd(const PhysVector4& point) const override;
  bool Contains(const float point[3]) const override;
  float GetVolume() const override;
  void GetCenterOfMass(float out[3]) const override;
  void GetUnitInertia(PhysMatrix33& out) const override;
  float GetDiameter() const override;
  float GetMaxExtent() const override;
  PhysVector4 GetMaxExtentSimd() const override { return PhysVector4::Splat(GetMaxExtent()); }

  // Half the side lengths in x, y, z order, so {0.5, 1, 2} is a box of 1 by 2 by 4.
  float m_halfExtents[3];
};

class alignas(16) CapsuleShape final : public ConvexShapeBase {
 public:
  static constexpr uint16_t kChunkDimensions = 0x1205;

  static void* operator new(size_t size) noexcept;  // pool 15
  static void operator delete(void* p);

  CapsuleShape(float halfHeight, float radius)
      : ConvexShapeBase(0x8000 | kShapeCapsule), m_halfHeight(halfHeight), m_radius(radius) {}

  void ComputeAabb(float box[6], const PhysTransform& transform) const override;
  bool RayCastAll(const ShapeRay& ray, RayHitList& hits) const override;
  bool RayCastAny(const ShapeRay& ray) const override;
  void Read(MotionDataReader& reader) override;
  Shape* Clone() const override;
  PhysVector4 GetSupportSimd(const PhysVector4& direction) const override;
  void GetSupport(float out[3], const float direction[3]) const override;
  bool ContainsSimd(const PhysVector4& point) const override;
  bool Contains(const float point[3]) const override;
  float GetVolume() const override;
  void GetCenterOfMass(float out[3]) const override;
  void GetUnitInertia(PhysMatrix33& out) const override;
  // Tip to tip along y: the whole inner segment plus a cap radius at either end, so half height
  // 0.5 and radius 0.5 give 2.0.
  float GetDiameter() const override { return 2.0f * (m_radius + m_halfHeight); }
  float GetMaxExtent() const override { return 2.0f * (m_radius + m_halfHeight); }
  PhysVector4 GetMaxExtentSimd() const override { return PhysVector4::Splat(GetMaxExtent()); }

  // Leaves out the caps: the tip lies at half height plus radius.
  float m_halfHeight;
  float m_radius;
};

// Makers the object registry uses to build the primitive kinds from
// physics data: the empty shape (radius 0; half extents 0.5; half height
// and radius 0.5) without material, which then reads itself.
void InstallPrimitiveShapeMakers(MotionObjectRegistry& registry);

}  // namespace motion
