#pragma once
// A place on a mesh as the manager reports it: the point in the mesh's space
// and its triangle, with the mesh's owner actor and surface type so that the
// host can carry the point along when the mesh moves.
#include <cstdint>

#include "sextan/core/navmath.h"
#include "sextan/core/navtypes.h"

namespace Sextan {

struct alignas(16) MeshPosition {
  NavVector m_Point;
  TriangleRef m_Triangle = InvalidRef;
  int32_t m_Words[2] = {-1, -1};
  int32_t m_Word = 0;
  int32_t m_OwnerActorId = -1;
  uint32_t m_SurfaceType = 1;
};

}  // namespace Sextan
