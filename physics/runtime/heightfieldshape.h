#pragma once
// Terrain: a regular grid of height samples centred on the local origin,
// two triangles per cell, an optional material per cell.
#include <cstdint>

#include "runtime/physicsarray.h"
#include "runtime/shape.h"

namespace motion {

class MotionObjectRegistry;

class alignas(16) HeightFieldShape final : public Shape {
 public:
  static constexpr uint16_t kChunkHeader = 0x1801;
  static constexpr uint16_t kChunkHeights = 0x1802;
  static constexpr uint16_t kChunkMaterialCounts = 0x1803;
  static constexpr uint16_t kChunkCellMaterials = 0x1804;
  static constexpr uint16_t kChunkMaterials = 0x1805;

  HeightFieldShape();
  HeightFieldShape(uint16_t width, uint16_t depth, const float* samples, float sizeX, float sizeY, float heightScale,
                   uint8_t diagonalFlag);
  ~HeightFieldShape() override;

  bool IsKind(uint32_t classId) const override { return classId == kShapeHeightField; }
  void ComputeAabb(float box[6], const PhysTransform& transform) const override;
  bool RayCastAll(const ShapeRay& ray, RayHitList& hits) const override;
  bool RayCastAny(const ShapeRay& ray) const override;
  void Read(MotionDataReader& reader) override;
  Shape* Clone() const override;

  void UpdateBounds();
  void GetTriangle(uint32_t triangle, PhysVector4 corners[3]) const;
  void GetTriangleScalar(uint32_t triangle, float corners[3][3]) const;
  void GetCellQuad(uint32_t col, uint32_t row, float corners[4][3], const uint8_t** quadIndices) const;
  uint32_t CollectTriangles(const float boxMin[3], const float boxMax[3], uint32_t* out, uint32_t capacity) const;
  // count is 8 bits in the stored records; the wider parameter keeps 256.
  void SetMaterials(PhysicsMaterial* const* materials, uint32_t count);
  void ClearMaterials();
  // The triangle's material; null when the cell bytes are out of range.
  PhysicsMaterial* TriangleMaterial(uint32_t triangle) const;
  uint32_t TriangleCount() const { return 2u * cellsX * cellsY; }

  PhysicsArray<float> heights;
  uint8_t diagonalFlag = 0;
  float sizeX = 0, sizeY = 0, heightScale = 1.0f;
  uint16_t width = 0, depth = 0;
  float cellSizeX = 0, cellSizeY = 0, heightRange = 0;
  float boundsMin[3] = {0, 0, 0};
  float boundsMax[3] = {0, 0, 0};
  float minHeight = 0, maxHeight = 0;
  uint16_t cellsX = 0, cellsY = 0;
  PhysicsArray<PhysicsMaterial*> materials;
  PhysicsArray<uint8_t> cellMaterials;

 private:
  template <typename OnHit>
  bool CastRay(const ShapeRay& ray, bool any, const OnHit& onHit) const;
  void Corner(uint32_t col, uint32_t row, float out[3]) const;
  // No samples and no cells: what a refused read leaves.
  void ClearGrid();
};

void InstallHeightFieldShapeMaker(MotionObjectRegistry& registry);

}  // namespace motion
