#pragma once
// Order of the simulation's shared records: the radix sort of pair lists on
// their pair keys.
#include <cstdint>

#include "runtime/bodylink.h"

namespace motion {

// Stable least-significant-digit radix sort on PairKey (first serial low,
// second serial high): byte passes alternating between the pairs and the
// scratch (room for count records), one for each byte that differs between
// keys, ending in the pairs.
void RadixSortPairs(BroadPhasePair* pairs, uint32_t count, BroadPhasePair* scratch);

}  // namespace motion
