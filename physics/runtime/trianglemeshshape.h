#pragma once
// A shared triangle mesh placed in a body with a per-axis scale and
// optional per-triangle materials.
#include <cstdint>

#include "runtime/physicsarray.h"
#include "runtime/shape.h"

namespace motion {

class TriangleMesh;
class MotionObjectRegistry;

class alignas(16) TriangleMeshShape final : public Shape {
 public:
  static constexpr uint16_t kChunkMesh = 0x1601;
  static constexpr uint16_t kChunkMaterialCounts = 0x1602;
  static constexpr uint16_t kChunkTriangleMaterials = 0x1603;
  static constexpr uint16_t kChunkMaterials = 0x1604;

  // Empty shape (the registry's maker) with the default material.
  TriangleMeshShape();
  // A reference is added to mesh; the default material when defaultMaterial is 1.
  TriangleMeshShape(TriangleMesh* mesh, int32_t unused, int32_t defaultMaterial);
  ~TriangleMeshShape() override;

  bool IsKind(uint32_t classId) const override { return classId == kShapeTriangleMesh; }
  void ComputeAabb(float box[6], const PhysTransform& transform) const override;
  bool RayCastAll(const ShapeRay& ray, RayHitList& hits) const override;
  bool RayCastAny(const ShapeRay& ray) const override;
  // The nearest of the hits RayCastAll would give; see TriangleMesh.
  bool RayCastClosest(const ShapeRay& ray, RayHit& closest) const;
  void Read(MotionDataReader& reader) override;
  Shape* Clone() const override;

  // count is 8 bits in the stored records; 256 arrives here as 256 through
  // the wider parameter.
  void SetMaterials(PhysicsMaterial* const* materials, uint32_t count);
  void SetTriangleMaterials(const uint32_t* words);
  void ClearMaterials();

  // The triangle's material, or null when the material bytes are out of
  // range (no read beyond either array).
  PhysicsMaterial* TriangleMaterial(uint32_t triangle) const;

  TriangleMesh* m_mesh = nullptr;
  PhysicsArray<PhysicsMaterial*> m_materials;
  PhysicsArray<uint8_t> m_triangleMaterials;
  float m_scale[3] = {1.0f, 1.0f, 1.0f};
};

// Registers the maker of empty mesh shapes read from data.
void InstallTriangleMeshShapeMaker(MotionObjectRegistry& registry);

}  // namespace motion
