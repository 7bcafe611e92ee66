#pragma once
// The record the narrow phase keeps for each touching pair of bodies: the
// cache of contact manifolds, one per pair of parts, so that contacts
// persist from step to step, and the solver's snapshot of both bodies. It
// comes from pool 5 and sits in ring 1 of both bodies.
#include <cstdint>

#include "runtime/bodylink.h"
#include "runtime/contactmanifold.h"
#include "runtime/physicsarray.h"

namespace motion {

class MotionDataReader;
struct FreeManifoldStack;
struct SubShapePair;

enum ContactPairFlag : uint8_t {
  kContactPairResponds = 0x01,  // some manifold responds
  kContactPairForeign = 0x02,   // foreign pair, no manifolds
};

struct ContactManifoldEntry {
  uint16_t partA;
  uint16_t partB;
  uint32_t key;
  ContactManifold* manifold;
};

class ContactPair;

struct ContactManifoldList {
  ContactPair* owner = nullptr;
  PhysicsInlineArray16x1<ContactManifoldEntry> entries;
};

class alignas(16) ContactPair final : public BodyLink {
 public:
  static constexpr uint16_t kChunkManifoldCount = 0x2E01;
  static constexpr uint16_t kChunkBodies = 0x2C02;
  static constexpr uint16_t kChunkLinks = 0x2C03;
  static constexpr uint16_t kChunkIslandIndex = 0x2E04;
  static constexpr uint16_t kChunkUnread = 0x2E05;

  // From pool 5 (null when the pool has no room).
  static void* operator new(size_t size) noexcept;
  // Back to pool 5.
  static void operator delete(void* p);

  ContactPair();
  // Reset, then back to pool 5.
  ~ContactPair() override;

  virtual void Read(MotionDataReader& reader);

  void AddManifold(uint16_t partA, uint16_t partB, uint32_t key, ContactManifold* manifold);
  ContactManifold* FindManifold(uint16_t partA, uint16_t partB, uint32_t key) const;
  // Removes and returns the manifold of the last entry with these parts.
  ContactManifold* TakeManifold(uint16_t partA, uint16_t partB);
  // Removes the last matching entry; its manifold stays where it is.
  void DropManifoldEntry(uint16_t partA, uint16_t partB, uint32_t key);
  // Drops the manifolds of one part (of A when sideA, else of B) and
  // recomputes the responds flag.
  void DropPartContacts(bool sideA, uint16_t part);
  // Hands every manifold to target (reset first), or back to pool 6 when
  // target is null; the cache is then empty.
  void ReleaseContacts(PhysicsArray<ContactManifold*>* target);
  // Bodies cleared, manifolds released, solver data given back.
  void Reset();
  // One sub-shape pair's new points (reordered in place by key) into one
  // manifold per key, at most four points each; manifolds of that pair
  // whose key no point carries go to the free stack (simulation/
  // manifoldupdate.cpp). fullKeys: keys compare on 32 bits, else on the low
  // 16 (and manifolds are registered under those).
  void UpdateManifolds(ContactPoint* points, uint32_t count, const SubShapePair& pair, FreeManifoldStack* stack,
                       bool fullKeys);
  // Every manifold of the sub-shape pair, emptied, to the free stack (to
  // pool 6 without one).
  void ReleaseManifolds(uint16_t partA, uint16_t partB, FreeManifoldStack* stack);

  uint32_t ManifoldCount() const { return m_manifolds.entries.count; }
  const ContactManifoldEntry& ManifoldEntry(uint32_t i) const { return m_manifolds.entries[i]; }

  ContactManifoldList m_manifolds;
  PairStateSnapshot* m_solverData = nullptr;
  int32_t m_islandIndex = -1;
  uint8_t m_flags = kContactPairResponds;

 private:
  void RemoveEntry(uint32_t i);
  // Grows or shrinks the list to n entries: new entries get fresh
  // manifolds, surplus manifolds go back to pool 6. False when the pool
  // had no room.
  bool ResizeManifolds(uint32_t n);
};

}  // namespace motion
