#pragma once
// Path points (the string-pulled form of a corridor), corner records with
// their clearance side points, and straight-walk results.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"
#include "sextan/core/navtypes.h"

namespace Sextan {

// The link id of a point that starts no link.
inline constexpr uint64_t NoNavLink = ~uint64_t{0};

struct alignas(16) PathPoint {
  NavVector m_Position;  // in the space of the mesh of its triangle
  TriangleRef m_Triangle = InvalidRef;
  uint64_t m_NavLinkId = NoNavLink;  // the point link that starts here
  uint32_t m_Word = 0;
  int32_t m_OwnerActor = -1;   // for points on a transformed mesh: the mesh's owner
  uint32_t m_SurfaceType = 1;  // for points on a transformed mesh: the mesh's surface type
  int32_t m_EdgeIndex = -1;    // the patch edge of the point's mesh the point ends, or -1
};

using PathPointArray = NavArray<PathPoint>;

// A path point with how far an agent may stand off it on either side.
struct alignas(16) CornerRecord {
  PathPoint m_Point;
  NavVector m_SidePlus;  // mesh space of the point's triangle
  NavVector m_SideMinus;
};

using CornerArray = NavArray<CornerRecord>;

struct alignas(16) WalkResult {
  NavVector m_Point;
  TriangleRef m_StartTriangle = InvalidRef;
  TriangleRef m_DestinationTriangle = InvalidRef;
  TriangleRef m_ReachedTriangle = InvalidRef;
  int32_t m_BlockingEdge = -1;
};

}  // namespace Sextan

namespace Sextan {

// Where candidate D lies against the funnel apex A, left L, right R seen
// along normal n: 0 strictly inside, 1 not inside the left edge, 2 not
// inside the right edge.
int FunnelSideTest(const NavVector& n, const NavVector& apex, const NavVector& left, const NavVector& right,
                   const NavVector& candidate);

}  // namespace Sextan
