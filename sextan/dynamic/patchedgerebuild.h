#pragma once
// The rebuild of a mesh's patch edges after a footprint operation changed
// it: the covering actor of each edge and the height of its footprint.
#include "sextan/navmesh/patchedges.h"

namespace Sextan {

// Rebuilds the mesh's patch edges, reporting each to the callback (may be
// null).
void RebuildPatchEdges(NavMesh& mesh, PatchEdgeCallback* callback);

}  // namespace Sextan
