#pragma once
// The broad phase: keeps the box of every registered body proxy and reports,
// once per collision step, which pairs of bodies have overlapping boxes: all
// of them (sorted by pair key), the new ones and the ended ones. It also
// answers the query manager's box and swept-box queries and keeps the list
// of pairs that must never be reported.
#include <cstdint>

#include "runtime/bodylink.h"
#include "runtime/collidable.h"
#include "runtime/collisionfilter.h"
#include "runtime/physicsallocator.h"
#include "runtime/physicsarray.h"

namespace motion {

class MotionDataReader;
class PhysicsWorld;

// Proxy kind of the cloth module's bodies; queries can keep or drop them.
inline constexpr uint16_t kProxyKindCloth = 0x8003;

// What a query asks of a proxy before its box is tested. The query manager
// fills it from its query options.
struct BroadPhaseQueryFilter {
  static constexpr uint32_t kFilterRecordMode = 0x80000000u;
  static constexpr uint32_t kSkipCloth = 0x400;
  static constexpr uint32_t kOnlyCloth = 0x200;

  uint32_t flags = 0;
  uint32_t maskA = 0;                                // against the proxy's query mask A (low word)
  uint32_t maskB = 0;                                // against the proxy's query mask B (high word)
  CollisionFilter filter = CollisionFilter::None();  // filter-record mode
  const PhysicsWorld* owner = nullptr;               // filter-record mode

  bool Accepts(const CollidableProxy& proxy) const;
};

class BroadPhase : public PhysicsHeapObject {
 public:
  BroadPhase() = default;
  virtual ~BroadPhase() = default;
  BroadPhase(const BroadPhase&) = delete;
  BroadPhase& operator=(const BroadPhase&) = delete;

  virtual void AddProxy(CollidableProxy* proxy) = 0;
  virtual void RemoveProxy(CollidableProxy* proxy) = 0;
  virtual void LoadExclusions(MotionDataReader& reader);
  virtual void ExcludePair(const BroadPhasePair& pair) = 0;
  virtual void IncludePair(const BroadPhasePair& pair) = 0;
  virtual bool IsPairExcluded(const BroadPhasePair& pair) const = 0;
  virtual bool ContainsProxy(const CollidableProxy* proxy) const = 0;
  virtual uint32_t GetPairCount() const = 0;
  virtual const BroadPhasePair* GetPairs() const = 0;
  virtual uint32_t GetAddedPairCount() const = 0;
  virtual const BroadPhasePair* GetAddedPairs() const = 0;
  virtual uint32_t GetRemovedPairCount() const = 0;
  virtual const BroadPhasePair* GetRemovedPairs() const = 0;
  // The query manager calls it before a run of queries on this broad phase.
  virtual void Commit(uint32_t unused, bool updateTree);
  // ... and this one after the run.
  virtual void EndQueries() {}
  // Every proxy whose box the segment start -> start + direction * length,
  // swept with the half extents of box, touches.
  virtual void CastBox(const float start[3], const float direction[3], float length,
                       const BroadPhaseQueryFilter& filter, PhysicsArray4<CollidableProxy*>& result,
                       const float box[6]) = 0;
  // Every proxy whose box overlaps box (touching counts).
  virtual void QueryBox(const float box[6], const BroadPhaseQueryFilter& filter,
                        PhysicsArray4<CollidableProxy*>& result) = 0;
  // The collision world calls it at the end of its collide phase.
  virtual void EndCollide() = 0;
  // The step: brings the tree up to date and refreshes the pair lists.
  virtual void Update(uint32_t unused) = 0;
  // Appends a pair the island manager keeps alive to the current list.
  virtual void AddPair(const BroadPhasePair& pair) = 0;
  // nonMovable true: ORs 2 into the dirty flags, else 1; returns the value.
  virtual uint8_t MarkDirty(bool nonMovable) = 0;

  // Written by the collision world after each step; a proxy whose stamp
  // equals it moved during this step.
  uint32_t StepNumber() const { return m_stepNumber; }
  void SetStepNumber(uint32_t step) { m_stepNumber = step; }

 protected:
  uint32_t m_stepNumber = 1;
};

}  // namespace motion
