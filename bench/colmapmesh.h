#pragma once
// Collision geometry of the physics-integration benchmarks: one element of
// triangles over a point list, as a geometric visual keeping its source
// (callers choose its bounds and cell tree).
#include <cstdint>
#include <vector>

#include "kernel/math/vector.h"
#include "visuals/geometricvisual.h"

namespace bench {

struct ColmapMesh {
  std::vector<mth::Vector3> points;
  std::vector<uint16_t> indices;  // three per triangle
};

// Null when the visual cannot be made.
inline Zev_geometric* ColmapGeometryOf(const ColmapMesh& mesh) {
  auto* g = new Zev_geometric();
  const uint32_t triangles = static_cast<uint32_t>(mesh.indices.size() / 3);
  if (!g->Create(static_cast<uint32_t>(mesh.points.size()), 0, 0, 1, 0, 0, 0, 0, 0, false, false) ||
      !g->SetElement(0, triangles, 0, GeomElement::kNoMaterial, false)) {
    delete g;
    return nullptr;
  }
  for (uint32_t i = 0; i < mesh.points.size(); ++i) g->SetPoint(i, mesh.points[i].x, mesh.points[i].y, mesh.points[i].z);
  for (uint32_t t = 0; t < triangles; ++t) {
    GeomTriangle tri{};
    for (int k = 0; k < 3; ++k) tri.mu16_Points[k] = mesh.indices[3 * t + k];
    g->SetTriangle(0, t, tri);
  }
  g->m_GeomFlags |= Zev_geometric::kKeepSource;
  return g;
}

}  // namespace bench
