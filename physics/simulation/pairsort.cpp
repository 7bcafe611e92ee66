#include "simulation/pairsort.h"

namespace motion {

void RadixSortPairs(BroadPhasePair* pairs, uint32_t count, BroadPhasePair* scratch) {
  if (count == 0) return;
  // A pass on a byte that is the same in every key would move each pair to
  // where it is: only the bytes that differ somewhere are passed over
  // (serials are small, so most keys share their high bytes).
  const uint64_t first = PairKey(pairs[0]);
  uint64_t differ = 0;
  for (uint32_t i = 1; i < count; ++i) differ |= PairKey(pairs[i]) ^ first;
  BroadPhasePair* from = pairs;
  BroadPhasePair* to = scratch;
  for (uint32_t pass = 0; pass < 8; ++pass) {
    const uint32_t shift = 8 * pass;
    if (((differ >> shift) & 0xFF) == 0) continue;
    uint32_t start[256] = {};
    for (uint32_t i = 0; i < count; ++i) ++start[(PairKey(from[i]) >> shift) & 0xFF];
    uint32_t position = 0;
    for (uint32_t& s : start) {
      const uint32_t n = s;
      s = position;
      position += n;
    }
    for (uint32_t i = 0; i < count; ++i) to[start[(PairKey(from[i]) >> shift) & 0xFF]++] = from[i];
    BroadPhasePair* swap = from;
    from = to;
    to = swap;
  }
  if (from != pairs) {
    for (uint32_t i = 0; i < count; ++i) pairs[i] = from[i];
  }
}

}  // namespace motion
