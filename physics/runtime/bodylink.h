#pragma once
// The pair record of the broad phase and the common head of every record
// that links two bodies (contact pairs, overlap pairs, joints). Each such
// link sits in one ring of each of its two bodies: ring 0 overlap pairs,
// ring 1 contact pairs, ring 2 joints. Rings are circular and doubly linked;
// a link uses its A fields in A's ring and its B fields in B's ring.
#include <cstdint>

namespace motion {

class Collidable;

enum BodyRing : uint32_t {
  kRingOverlapPairs = 0,
  kRingContactPairs = 1,
  kRingJoints = 2,
  kRingCount = 3,
};

struct BroadPhasePair {
  Collidable* a;
  Collidable* b;
  uint32_t serialA;
  uint32_t serialB;
};

// Low word A's serial, high word B's serial; compared as unsigned 64 bits.
inline uint64_t PairKey(uint32_t serialA, uint32_t serialB) { return uint64_t{serialB} << 32 | serialA; }
inline uint64_t PairKey(const BroadPhasePair& pair) { return PairKey(pair.serialA, pair.serialB); }
// -1, 0 or 1.
inline int ComparePairKeys(uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); }

class BodyLink {
 public:
  BodyLink();
  virtual ~BodyLink() = default;
  BodyLink(const BodyLink&) = delete;
  BodyLink& operator=(const BodyLink&) = delete;

  // Inserts the link into ring r of both bodies (both must be set): as the
  // only member and head of an empty ring, else right after the head.
  void LinkIntoRings(uint32_t ring);
  // Takes the link out of ring r of both bodies; a head that was this link
  // moves to its previous member. The four ring fields are cleared.
  void UnlinkFromRings(uint32_t ring);
  bool IsLinked() const { return m_nextA != nullptr || m_nextB != nullptr; }

  // The next and previous link in the ring of body c (c must be A or B).
  BodyLink* NextFor(const Collidable* c) const { return c == m_pair.a ? m_nextA : m_nextB; }
  BodyLink* PreviousFor(const Collidable* c) const { return c == m_pair.a ? m_prevA : m_prevB; }
  // The body at the other end of the link as seen from c.
  Collidable* OtherBody(const Collidable* c) const { return c == m_pair.a ? m_pair.b : m_pair.a; }

  Collidable* BodyA() const { return m_pair.a; }
  Collidable* BodyB() const { return m_pair.b; }

  BroadPhasePair m_pair = {};
  BodyLink* m_nextA = nullptr;
  BodyLink* m_prevA = nullptr;
  BodyLink* m_nextB = nullptr;
  BodyLink* m_prevB = nullptr;
  uint32_t m_serial;

 private:
  BodyLink*& NextSlot(const Collidable* c) { return c == m_pair.a ? m_nextA : m_nextB; }
  BodyLink*& PreviousSlot(const Collidable* c) { return c == m_pair.a ? m_prevA : m_prevB; }
  void LinkInto(Collidable* c, uint32_t ring);
  void UnlinkFrom(Collidable* c, uint32_t ring);
};

// Calls f(link) for every link of the ring that starts at head, as seen
// from body c: from the head, following c's side, until back at the head.
// f must not change the ring.
template <typename F>
void ForEachInRing(const Collidable* c, BodyLink* head, F f) {
  if (head == nullptr) return;
  BodyLink* link = head;
  do {
    f(link);
    link = link->NextFor(c);
  } while (link != head && link != nullptr);
}

}  // namespace motion
