#pragma once
// Turns one sub-shape pair's contact points into persistent manifolds of
// at most four points, one per manifold key, carrying each point's
// accumulated impulse from the previous step by feature id (warm starting).
// The ContactPair and ContactManifold members this file implements are
// declared with their classes.
#include <cstdint>

#include "runtime/contactmanifold.h"
#include "runtime/contactpair.h"
#include "runtime/physicsarray.h"

namespace motion {

class RigidBody;

// Two parts of the bodies of a contact pair.
struct SubShapePair {
  const RigidBody* bodyA;
  const RigidBody* bodyB;
  uint16_t shapeA;
  uint16_t shapeB;
};

// A narrow-phase thread's stack of emptied manifolds, recycled before the
// pool is asked (and then refilled ten at a time).
struct FreeManifoldStack {
  static constexpr uint32_t kRefill = 10;

  PhysicsArray<ContactManifold*> items;  // count is the top

  // Grows by doubling (8 first); a refused growth hands the manifold back
  // to pool 6.
  void Push(ContactManifold* manifold);
  // The top manifold; an empty stack first takes ten from pool 6. Null
  // when the pool has none.
  ContactManifold* Pop();
  // Every manifold back to pool 6, the storage freed.
  void Release();
};

// qsort comparators on the manifold key: all 32 bits, or the low 16. They
// order by unsigned value (a plain difference of two keys overflows and
// would leave equal keys apart).
int CompareContactKeys(const void* a, const void* b);
int CompareContactKeys16(const void* a, const void* b);

// The four points of the run (count > 4) that span its patch best, chosen
// on the points on A with the first point's normal, move to places 0 to 3;
// count becomes 4.
void ReduceContactsToFour(ContactPoint* run, uint32_t& count);

}  // namespace motion
