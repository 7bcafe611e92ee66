#pragma once
// Triangle tests shared by the straight walk and the corner clearance.
#include <cstdint>

#include "sextan/navmesh/triangle.h"

namespace Sextan {

// The to-triangle is no free slot and passes the patch rule (a patched
// triangle whose patch type leaves the mask is refused, unless the walk
// comes out of such a patch) and the area rule (from an area of the mask,
// only into an area of the mask).
bool CanEnterTriangle(const NavTriangle& from, const NavTriangle& to, uint8_t patchMask, uint8_t areaMask);

// The first corner within the horizontal squared radius of the point and
// within the vertical tolerance of its height; -1 for none.
int IsNearVertex(const NavTriangle& tri, float squaredRadius, const Vertex* vertices, const NavVector& point,
                 float verticalTolerance);

}  // namespace Sextan
