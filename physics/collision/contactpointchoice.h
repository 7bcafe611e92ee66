#pragma once
// Picks four points that span a contact patch, for manifolds and clipped
// polygons that may keep only four.
#include <cstdint>

#include "runtime/physvector.h"

namespace motion {

// Over count records of stride bytes from first (x, y, z floats at the
// start of each): two extremes along a direction d in the patch, then the
// extremes along e = p_min - p_max and along normal x e. Ties go to the
// later point; one point may fill two places. Sets count to 4. The normal
// is unit.
void ChooseFourContactPoints(uint32_t index[4], const void* first, uint32_t& count, uint32_t stride,
                             const PhysVector4& normal);

}  // namespace motion
