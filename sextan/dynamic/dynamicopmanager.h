#pragma once
// The queue of dynamic operations (footprint cuts and restores, mesh
// activations), worked off once per navigation step within a time budget.
// The manager creates it with itself. Running averages per kind predict how
// long the next operation takes; the library's one tessellator is lent to the
// patch operations while they run.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/core/navtypes.h"
#include "sextan/core/spinrwlock.h"

namespace Sextan {

class Actor;
class NavMesh;
class NavMeshManager;
class NavLinkRebuildContext;
class Tessellator;
struct PathResult;

enum DynamicOperationKind : int32_t { AddFootprint = 0, RemoveFootprint = 1, MeshActivated = 2 };

struct DynamicOperation {
  int32_t m_ActorId = -1;
  int32_t m_Kind = -1;
  MeshId m_MeshId = InvalidMeshId;
};

// The time source of the budget, in microseconds; replaceable for tests.
class OperationClock {
 public:
  virtual uint64_t NowMicroseconds() = 0;
  virtual ~OperationClock() = default;
};

class DynamicOpManager {
 public:
  static constexpr uint32_t OperationKinds = 3;

  // The averages are set by ResetStatistics (the manager's clear), not here.
  DynamicOpManager();
  ~DynamicOpManager();
  DynamicOpManager(const DynamicOpManager&) = delete;
  DynamicOpManager& operator=(const DynamicOpManager&) = delete;

  // Null when it could not be allocated: patching is then refused.
  Tessellator* GetTessellator() const { return m_Tessellator; }

  // Every average 0 and one sample.
  void ResetStatistics();
  // Microseconds; 0 for a kind outside 0-2.
  uint64_t GetAverageOperationTime(uint32_t kind) const;
  uint64_t GetAveragePostProcessingTime() const { return m_PostProcessingAverage; }
  uint32_t GetSampleCount() const { return m_SampleCount; }

  // Null restores the steady clock.
  void SetClock(OperationClock* clock) { m_Clock = clock; }

  // An unregistered actor queues nothing; an applied footprint is removed
  // before the current one is cut.
  void QueueActorUpdate(int32_t actorId);
  void QueueActorRemoval(int32_t actorId);
  void QueueMeshActivation(MeshId meshId);
  // Drops every queued operation of the actor without running it.
  void PurgeActorOperations(int32_t actorId);
  // Drops every queued operation.
  void DiscardQueue();
  uint32_t GetQueuedCount() const;
  // A copy of the queue, front first.
  void CopyQueue(NavArray<DynamicOperation>& out) const;

  // Works off the queue within budgetMicroseconds (negative counts as 0):
  // the first operation always runs; each further one only while its kind's
  // average fits the budget left after post-processing, unless force is set.
  // Leftovers go back to the front. The caller holds the manager's write
  // lock. True when the queue was not empty.
  // Paths (may be null) whose status is not "changed" are checked again
  // after each operation that changed meshes.
  bool ProcessOperations(NavMeshManager& manager, int64_t budgetMicroseconds, bool force,
                         const NavArray<PathResult*>* paths = nullptr);

 private:
  uint64_t Now() const;
  void Append(const DynamicOperation& operation);
  bool RunNextOperation(NavMeshManager& manager, NavArray<DynamicOperation>& pending, NavArray<NavMesh*>& touched);
  bool RunOperation(NavMeshManager& manager, const DynamicOperation& operation, uint64_t start,
                    NavArray<NavMesh*>& touched);
  bool ApplyActorFootprint(NavMeshManager& manager, int32_t actorId, NavArray<NavMesh*>& touched,
                           NavLinkRebuildContext& links);
  bool RemoveActorFootprint(NavMeshManager& manager, int32_t actorId, NavArray<NavMesh*>& touched,
                            NavLinkRebuildContext& links);
  bool ApplyFootprintsToMesh(NavMeshManager& manager, MeshId meshId, NavArray<NavMesh*>& touched,
                             NavLinkRebuildContext& links);
  bool ApplyActorPatch(NavMesh& mesh, const Actor& actor, NavLinkRebuildContext& links);
  void CollectMeshesUnderActor(NavMeshManager& manager, const Actor& actor, NavArray<NavMesh*>& out) const;
  void PostProcessTouchedMeshes(NavMeshManager& manager, const NavArray<NavMesh*>& touched,
                                const NavArray<PathResult*>* paths);
  void AddSample(uint64_t& average, uint64_t elapsed) const;

  uint64_t m_PostProcessingAverage = 0;
  uint64_t m_OperationAverages[OperationKinds] = {0, 0, 0};
  uint32_t m_SampleCount = 1;
  Tessellator* m_Tessellator;
  OperationClock* m_Clock = nullptr;
  mutable SpinRWLock m_QueueLock;
  NavArray<DynamicOperation> m_Queue{MemContainer};
};

}  // namespace Sextan
