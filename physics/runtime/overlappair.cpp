/*
 * Packs two 16-bit shape slots into each list entry and searches the entries by either half when a
 * shape goes away.
 */
#include "runtime/overlappair.h"

namespace motion {

OverlapPair::~OverlapPair() {
  Clear();
  // Clear keeps the list's storage for reuse; setting the capacity to zero frees it.
  m_subPairs.SetCapacity(0);
}

uint32_t OverlapPair::AddSubPair(uint32_t slotA, uint32_t slotB) {
  m_subPairs.Append((slotA & 0xFFFFu) | slotB << 16);
  return m_subPairs.count - 1;
}

void OverlapPair::Clear() {
  m_subPairs.count = 0;
  m_pair.a = nullptr;
  m_pair.b = nullptr;
}

void OverlapPair::ForgetShape(const Collidable* c, uint32_t slot) {
  // Slot 3 of A and slot 5 of B are stored as 0x00050003: shift 0 yields 3, shift 16 yields 5.
  const uint32_t shift = c == m_pair.a ? 0 : 16;
  for (uint32_t i = 0; i < m_subPairs.count;) {
    if ((m_subPairs[i] >> shift & 0xFFFFu) == slot) {
      m_subPairs.RemoveAtSwap(i);  // the moved entry is examined again
    } else {
      ++i;
    }
  }
  if (m_subPairs.count == 0) m_state = kEnded;
}

int OverlapPair::Report(Collidable* c, ReportRecord* out, uint32_t capacity, uint32_t* index) const {
  if (*index < capacity) {
    out[*index] = {c, OtherBody(c), m_state, m_subPairs.count};
    ++*index;
  }
  return 1;
}

}  // namespace motion
