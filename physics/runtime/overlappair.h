#pragma once
// The pair the narrow phase keeps for two bodies whose boxes overlap: which
// shape slots of the two overlap, and whether the overlap is new, lasting or
// over. It sits in ring 0 of both bodies.
#include <cstdint>

#include "runtime/bodylink.h"
#include "runtime/physicsallocator.h"
#include "runtime/physicsarray.h"

namespace motion {

class alignas(16) OverlapPair final : public BodyLink, public PhysicsHeapObject {
 public:
  enum State : int32_t { kConstructed = -1, kCreated = 0, kOverlapping = 1, kEnded = 2 };

  // What Report writes for the asking body.
  struct ReportRecord {
    Collidable* body;
    Collidable* other;
    int32_t state;
    uint32_t subPairCount;
  };

  OverlapPair() = default;
  ~OverlapPair() override;

  // Appends (slot of A | slot of B << 16); returns the new entry's index.
  uint32_t AddSubPair(uint32_t slotA, uint32_t slotB);
  // Empties the sub-pair list and clears both bodies.
  void Clear();
  // Removes every entry that names slot s of body c (its low half when c is
  // A, else its high half); an emptied list ends the pair (state 2).
  void ForgetShape(const Collidable* c, uint32_t slot);
  // Writes {c, the other body, state, sub-pair count} at out[index] when the
  // index is below the capacity, and advances it. Always returns 1.
  int Report(Collidable* c, ReportRecord* out, uint32_t capacity, uint32_t* index) const;

  PhysicsArray<uint32_t> m_subPairs;
  int32_t m_state = kConstructed;
  uint8_t m_touched = 0;
};

}  // namespace motion
