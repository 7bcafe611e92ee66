/*
 * Turns points stored in mesh space into world points, finding the mesh from a triangle reference
 * through the mesh services. When no mesh is found, the point functions return their input, while
 * the border function returns false.
 */
#include "sextan/navmesh/meshpositions.h"

#include "sextan/core/meshservices.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

const NavMesh* MeshOfTriangle(TriangleRef ref) {
  MeshServices* services = GetMeshServices();
  return ref == InvalidRef || !services ? nullptr : services->GetMesh(RefMeshIndex(ref));
}

NavVector ToWorld(const NavMesh& mesh, const NavVector& point) {
  // The stored point already is a world point here, so no matrix is fetched.
  if (!mesh.IsTransformed()) return point;
  NavMatrix world;
  mesh.GetWorldMatrix(world);
  return TransformPoint(world, point);
}

}  // namespace

NavVector WorldPoint(TriangleRef triangle, const NavVector& point) {
  const NavMesh* mesh = MeshOfTriangle(triangle);
  return mesh ? ToWorld(*mesh, point) : point;
}

NavVector WorldPosition(const MeshPosition& position) { return WorldPoint(position.m_Triangle, position.m_Point); }

bool BorderVertexWorldPosition(const NavMeshBorder& border, int which, const NavMesh* mesh, NavVector& out) {
  if (!mesh) mesh = MeshOfTriangle(border.m_Owner);
  const int32_t vertex = which == 0 ? border.m_VertexA : border.m_VertexB;
  // A vertex of -1 fails before the cast to unsigned could turn it into a huge index; out is then
  // left untouched.
  if (!mesh || vertex < 0 || static_cast<uint32_t>(vertex) >= mesh->GetVertexPool().GetVertexCount()) return false;
  out = ToWorld(*mesh, mesh->GetVertexPool().GetVertex(static_cast<uint32_t>(vertex)).m_Position);
  return true;
}

}  // namespace Sextan
