#pragma once
// Stitching of neighbouring meshes: the facing border edges of two meshes
// (along a tile-cell side, or along a multistate mesh's stitch-border
// segments) are paired and linked both ways, so path finding crosses from one
// mesh to the other. Runs under the manager's write lock.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/core/navtypes.h"

namespace Sextan {

class NavMesh;

// A border edge: edge e of a triangle runs from its vertex e to (e + 1) mod 3.
struct BorderEdgeRef {
  uint16_t m_Triangle = 0;
  uint8_t m_Edge = 0;
};

// Stitches (or unstitches) every registered mesh of a multistate stage's id
// list with its candidates; stitched tile meshes are connected with their
// neighbour cells too.
void StitchMeshList(const NavArray<MeshId>& ids, bool stitch);
// After a stage is stitched: the border chains of its meshes that keep
// border records, and of the meshes stitched to them, are linked again
// across meshes, so a chain that ended at a stitch border runs on into the
// mesh stitched there.
void RelinkStitchedBorders(const NavArray<NavMesh*>& meshes);
void StitchMesh(NavMesh& mesh);
// Unlinks the mesh and each candidate both ways.
void UnstitchMesh(NavMesh& mesh);
// The multistate meshes the mesh may be stitched with (the multistate
// manager's answer), kept when layer, owner actor and tile index equal the
// mesh's. True when any was appended.
bool FindStitchCandidates(const NavMesh& mesh, NavArray<NavMesh*>& out);
// Pairs the facing border edges of a and b and links the pairs both ways.
// Without an actor (-1) edges pair only exactly (end points equal within
// 1e-4 per component, in opposite directions); after an actor's footprint
// cut one side, the longer of two edges that meet at one end is split where
// the shorter one ends (the new vertex recorded for the actor).
void StitchMeshes(NavMesh& a, NavMesh& b, int32_t actorId);

// The two edge collections StitchMeshes picks from, in their order.
void CollectTileBorderEdges(const NavMesh& a, const NavMesh& b, NavArray<BorderEdgeRef>& out);
void CollectSegmentBorderEdges(const NavMesh& a, const NavMesh& b, NavArray<BorderEdgeRef>& out);

}  // namespace Sextan
