#pragma once
// World positions of places on meshes that may move with their owner actor.
#include "sextan/core/meshposition.h"
#include "sextan/core/navmath.h"

namespace Sextan {

class NavMesh;
struct NavMeshBorder;

// The stored point carried by its mesh's world matrix when that mesh is
// transformed; the point as stored when the position has no triangle or the
// mesh is not transformed (or not found).
NavVector WorldPosition(const MeshPosition& position);

// Vertex a (which = 0) or b (which = 1) of a border in world space; mesh may
// be null, it is then found from the border's owning triangle. False when
// there is no such mesh or vertex.
bool BorderVertexWorldPosition(const NavMeshBorder& border, int which, const NavMesh* mesh, NavVector& out);

}  // namespace Sextan
