#pragma once
// Which bodies and shapes may touch. Every body part, material and body
// proxy holds one: 64-bit collision flags (the categories the holder is in),
// 64-bit response flags (the categories it reacts to), and 32-bit local
// collision and response flags for the parts of one physics world.
#include <cstdint>

namespace motion {

struct CollisionFilter {
  uint64_t collision;
  uint64_t response;
  uint32_t localCollision;
  uint32_t localResponse;

  static CollisionFilter AllSet() { return {~uint64_t{0}, ~uint64_t{0}, ~0u, ~0u}; }
  static CollisionFilter None() { return {0, 0, 0, 0}; }

  CollisionFilter& operator|=(const CollisionFilter& o) {
    collision |= o.collision;
    response |= o.response;
    localCollision |= o.localCollision;
    localResponse |= o.localResponse;
    return *this;
  }
  bool operator==(const CollisionFilter&) const = default;

  // sameObject false: the 64-bit level only. sameObject and sameObjectOnly:
  // the local level only. sameObject alone: both levels.
  static bool Test(const CollisionFilter& a, const CollisionFilter& b, bool sameObject, bool sameObjectOnly) {
    const bool cross = ((a.response & b.collision) | (b.response & a.collision)) != 0;
    if (!sameObject) return cross;
    const bool own = ((a.localCollision & b.localResponse) | (a.localResponse & b.localCollision)) != 0;
    return sameObjectOnly ? own : cross && own;
  }
};
static_assert(sizeof(CollisionFilter) == 24);

}  // namespace motion
