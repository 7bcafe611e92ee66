/*
 * Searches a mesh's patch edges in list order for one that has an end at a given point; the first
 * match wins.
 */
#include "sextan/navmesh/patchedges.h"

#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

// Ends closer than this (mesh units) are the same point.
constexpr float kSamePoint = 1e-4f;

}  // namespace

int32_t FindPatchEdgeAt(const NavMesh& mesh, const NavVector& point) {
  const Vertex* vertices = mesh.GetVertices();
  for (uint32_t i = 0; i < mesh.m_PatchEdges.GetCount(); ++i) {
    const PatchEdge& edge = mesh.m_PatchEdges[i];
    const NavTriangle* triangle = mesh.GetTriangle(edge.m_Triangle);
    if (!triangle) continue;
    for (int end = 0; end < 2; ++end) {
      // For m_Edge 2 the ends are corners 2 and (2 + 1) % 3 = 0. Squared lengths are compared, so
      // no root is needed.
      const NavVector d = vertices[triangle->m_Vertices[(edge.m_Edge + end) % 3]].m_Position - point;
      if (d.x * d.x + d.y * d.y + d.z * d.z <= kSamePoint * kSamePoint) return static_cast<int32_t>(i);
    }
  }
  return -1;
}

}  // namespace Sextan
