#pragma once
// Collision geometry of the physics-integration benchmarks: one element of
// triangles over a point list, as a geometric visual keeping its source,
// with its bounds and cell tree.
#include <cstdint>
#include <vector>

#include "kernel/math/vector.h"
#include "zev/geometryquery.h"

namespace bench {

struct ColmapMesh {
  std::vector<mth::Vector3> points;
  std::vector<uint16_t> indices;  // three per triangle
};

// Null when the visual cannot be made.
inline Zev_geometric* ColmapGeometryOf(const ColmapMesh& mesh) {
  zev::CollisionElementDesc element;
  element.mu32_TriangleCount = static_cast<uint32_t>(mesh.indices.size() / 3);
  element.mp_Points = mesh.indices.data();
  zev::CollisionGeometryDesc desc;
  desc.mp_Points = mesh.points.data();
  desc.mu32_PointCount = static_cast<uint32_t>(mesh.points.size());
  desc.mp_Elements = &element;
  desc.mu32_ElementCount = 1;
  desc.mu32_Flags = zev::CollisionGeometryDesc::kBounds | zev::CollisionGeometryDesc::kTriangleTree;
  return zev::GeometryQuery::CreateCollisionGeometry(desc);
}

}  // namespace bench
