#pragma once
// World positions of places on meshes that may move with their owner actor.
#include "sextan/core/meshposition.h"
#include "sextan/core/navmath.h"

namespace Sextan {

class NavMesh;
struct NavMeshBorder;

// A point in the space of the mesh that holds the triangle, carried by that
// mesh's world matrix when the mesh is transformed; the point as given when
// there is no triangle or the mesh is not transformed (or not found).
NavVector WorldPoint(TriangleRef triangle, const NavVector& point);
// The stored point of a position in world space, as above.
NavVector WorldPosition(const MeshPosition& position);

// Vertex a (which = 0) or b (which = 1) of a border in world space; mesh may
// be null, it is then found from the border's owning triangle. False when
// there is no such mesh or vertex.
bool BorderVertexWorldPosition(const NavMeshBorder& border, int which, const NavMesh* mesh, NavVector& out);

}  // namespace Sextan
