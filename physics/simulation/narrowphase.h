#pragma once
// Turns the broad phase's overlapping body pairs into persistent pair
// records: a ContactPair with contact manifolds per pair of shapes, or, when
// either body only reports overlaps, an OverlapPair listing which shapes
// overlap. The pairs are spread over up to sixteen worker threads; each has
// its own context with stacks of spare objects (refilled from the pools in
// batches) and a contact buffer, so nothing is allocated per contact, and
// the results are merged in serial order, independent of thread timing.
#include <atomic>
#include <cstdint>

#include "collision/functor.h"
#include "runtime/physicsallocator.h"
#include "runtime/physicsarray.h"
#include "simulation/manifoldupdate.h"
#include "simulation/pairtree.h"

namespace motion {

class Collidable;
class ContactPair;
class MotionDataReader;
class NarrowPhase;
class OverlapPair;
class RigidBody;

struct alignas(16) NarrowPhaseThreadContext : PhysicsHeapObject {
  static constexpr uint32_t kContactCapacity = 500;
  static constexpr uint32_t kPairRefill = 5;

  NarrowPhase* owner = nullptr;
  PhysicsArray<ContactPair*> newContactPairs;
  PhysicsArray<OverlapPair*> newOverlapPairs;
  PhysicsArray<ContactPair*> pairStack;
  FreeManifoldStack manifoldStack;
  PhysicsArray<OverlapPair*> overlapStack;
  ContactPoint* contacts = nullptr;  // kContactCapacity points during an update
  SubPairContext sub = {};
  uint32_t treeSearches = 0;  // pairs of the last update searched for in the pair tree

  ~NarrowPhaseThreadContext();
  ContactPair* TakePair();
  OverlapPair* TakeOverlapPair();
  ContactManifold* TakeManifold() { return manifoldStack.Pop(); }
  void GiveManifold(ContactManifold* m) { manifoldStack.Push(m); }

  static void ProcessPairs(void* context, int onCaller);
  // node: the pair's place in the owner's contact pair tree, found ahead.
  void ProcessPair(const BroadPhasePair& pair, int32_t node);
  void ProcessForeignPair(const BroadPhasePair& pair, int32_t node);
  void ProcessContactPair(const BroadPhasePair& pair, int32_t node);
  void CreateOverlapPair(const BroadPhasePair& pair);
  void UpdateOverlapPair(OverlapPair* overlap);
};

// Evens out the spare-object stacks of the first n contexts: while a
// context holds more than the average plus one, its top item moves to the
// next context.
void BalanceThreadStacks(NarrowPhaseThreadContext* const* contexts, uint32_t n);

class NarrowPhase : public PhysicsHeapObject {
 public:
  static constexpr uint32_t kMaxThreads = 16;
  static constexpr uint32_t kPairsPerThread = 10;

  // Builds the functor table; the name is not kept.
  explicit NarrowPhase(const char* name = nullptr);
  // Deletes every pair it holds and every spare object.
  virtual ~NarrowPhase();
  NarrowPhase(const NarrowPhase&) = delete;
  NarrowPhase& operator=(const NarrowPhase&) = delete;

  // The contact pairs of removed broad-phase pairs leave the pair tree into
  // out (emptied first); pairs whose first body is static or asleep stay.
  void TakeRemovedPairs(const BroadPhasePair* removed, uint32_t count, PhysicsArray<ContactPair*>& out);
  // One collide phase over the current broad-phase pairs; recycled are the
  // pairs TakeRemovedPairs took out, reused for new pairs.
  void Update(const BroadPhasePair* pairs, uint32_t count, const PhysicsArray<ContactPair*>& recycled);
  // The k-th pair leaves ring 1, is cleared and goes to context k mod n.
  void RecyclePairs(ContactPair* const* pairs, uint32_t count, uint32_t n);
  // Deletes every contact and overlap pair of the body.
  void RemoveBodyPairs(Collidable* body);
  void SetStep(uint32_t step) { m_step = step; }
  uint32_t Step() const { return m_step; }

  // Chunk 0x3001: the saved pair tree as contact pair references; they are
  // entered by FinishLoad once the references are resolved.
  void Load(MotionDataReader& reader);
  void FinishLoad();

  const PairTree& Pairs() const { return m_pairTree; }
  // The pairs a load named, until FinishLoad takes them into the tree; a
  // failed scene load forgets them (it deletes them itself).
  const PhysicsArray<ContactPair*>& LoadedPairs() const { return m_loadedPairs; }
  void ForgetLoadedPairs() { m_loadedPairs.count = 0; }
  const PairTree& Overlaps() const { return m_overlapTree; }
  const PhysicsArray<ContactPair*>& NewContactPairs() const { return m_newContactPairs; }
  const PhysicsArray<OverlapPair*>& NewOverlapPairs() const { return m_newOverlapPairs; }
  ContactPair* FindPair(uint64_t key) const;
  const CollisionFunctorTable* Functors() const { return m_functors; }
  NarrowPhaseThreadContext* Context(uint32_t i) const { return m_contexts[i]; }
  uint32_t LastThreadCount() const { return m_lastThreads; }
  // Pairs the last update had to search the pair tree for: those it had no
  // place for from the update before, or whose place had gone stale.
  uint32_t LastTreeSearches() const { return m_lastSearches; }

 private:
  friend struct NarrowPhaseThreadContext;

  void RecycleEndedOverlaps(uint32_t n);
  void MergeNewContactPairs(uint32_t n);
  void MergeNewOverlapPairs(uint32_t n);
  void EndUntouchedOverlaps();

  // A pair's key and the slot of its contact pair in the pair tree (kNone:
  // none) as an update found them, in the order of the pairs it was given:
  // the broad phase's list, sorted by key, so the next update walks it
  // beside its own list instead of searching the tree for every pair. The
  // tree changes between updates, so each slot is checked before use.
  struct PairPlace {
    uint64_t key;
    int32_t node;
  };
  // The slot of the contact pair of key: hint when it still holds the key,
  // else found by a search (counted). Recorded as place k of this update.
  int32_t PlacePair(uint64_t key, int32_t hint, uint32_t k, uint32_t* searches);

  PairTree m_pairTree;
  PhysicsArray<ContactPair*> m_newContactPairs;
  PairTree m_overlapTree;
  PhysicsArray<OverlapPair*> m_newOverlapPairs;
  CollisionFunctorTable* m_functors = nullptr;
  NarrowPhaseThreadContext* m_contexts[kMaxThreads] = {};
  const BroadPhasePair* m_jobPairs = nullptr;
  uint32_t m_jobCount = 0;
  std::atomic<uint32_t> m_nextPair{0};
  // The places the last update wrote (m_places[m_lastPlaces]) and those this
  // one writes (null when there was no room: the last ones stay).
  PhysicsArray<PairPlace> m_places[2];
  uint32_t m_lastPlaces = 0;
  PairPlace* m_placesOut = nullptr;
  uint32_t m_step = 0;
  uint32_t m_lastThreads = 0;
  uint32_t m_lastSearches = 0;
  PhysicsArray<ContactPair*> m_loadedPairs;
  PhysicsArray<BodyLink*> m_scratch;
};

}  // namespace motion
