#pragma once
// The split-tree broad phase with its refit and pair walk on the physics
// worker threads. The refit queues the subtrees two levels down and refits
// them in parallel, deferring moves that leave a worker's subtree. The pair
// walk is cut into tasks at fixed depths; each task fills and sorts its own
// pair list, and the sorted lists are merged into the current list.
#include <atomic>
#include <cstdint>

#include "simulation/splittree.h"
#include "win32/sync.h"

namespace motion {

class MultiThreadedDynamicTreeBroadPhase final : public DynamicTreeBroadPhase {
 public:
  static constexpr const char* kDisplayName = "Dynamic tree multi-threaded broad phase";
  static constexpr uint32_t kMaxWorkers = 16;
  static constexpr uint32_t kSplitLevels = 4;
  // A task at depth d < kSplitLevels hands the nodes at depth
  // kSplitDepths[d] to new tasks.
  static constexpr uint32_t kSplitDepths[kSplitLevels] = {1, 2, 4, 0};
  static constexpr uint32_t kTaskCount = 1 + (1u << 1) + (1u << 2) + (1u << 4) + (1u << 0);
  static constexpr uint32_t kRefitBudget = 2;
  static constexpr uint32_t kMaxRefitSubtrees = 1u << kRefitBudget;
  static constexpr uint32_t kMaxRefitWorkers = 4;
  // The sorted task lists are merged in parts of about this many pairs.
  static constexpr uint32_t kMergePartPairs = 256;

  MultiThreadedDynamicTreeBroadPhase();
  ~MultiThreadedDynamicTreeBroadPhase() override;

  // Inspection of the last pair walk.
  uint32_t LastTaskCount() const { return m_tasksAllocated.load(std::memory_order_relaxed); }
  uint32_t LastWalkWorkers() const { return m_lastWalkWorkers; }
  uint32_t LastMergeParts() const { return m_mergeParts; }

 protected:
  void RefitAll() override;
  void QueueRefitSubtree(int32_t node) override;
  void MoveProxy(int32_t link, int32_t node, bool deferred) override;
  void FindPairs() override;
  void SortPairs() override;
  bool SpawnTask(PairWalkContext& source, int32_t node, uint32_t depth, uint32_t splitDepth, uint32_t addedNonMovable,
                 uint32_t addedMovable) override;

 private:
  struct WorkerSlot {
    MultiThreadedDynamicTreeBroadPhase* owner;
    uint32_t slot;
  };
  struct PairFindTask : PairWalkContext {
    std::atomic<uint8_t> ready{0};
    int32_t node = 0;
    uint32_t depth = 0x7FFFFFFF;
    uint32_t addedNonMovable = 0;
    uint32_t addedMovable = 0;
    PhysicsArray16<BroadPhasePair> pairs;
    PhysicsArray16<BroadPhasePair> scratch;
  };
  struct DeferredMove {
    int32_t link;
    int32_t node;
  };

  static void WorkerLoop(void* argument, int onCaller);
  static void RefitWorker(void* argument, int onCaller);
  static void MergeWorker(void* argument, int onCaller);
  // Merges the part's key range of every task list into the current list.
  void MergePart(uint32_t part);
  void RunTask(PairFindTask& task);
  // Runs the function on n slots: the thread manager's workers when the
  // library runs, else on this thread.
  void RunOnWorkers(uint32_t n, void (*function)(void*, int));
  static uint32_t ThreadCount();

  win32::CRITICAL_SECTION m_deferredLock;
  WorkerSlot m_slots[kMaxWorkers];
  void* m_slotPointers[kMaxWorkers];

  int32_t m_subtreeRoots[kMaxRefitSubtrees] = {};
  uint32_t m_subtreeCount = 0;
  std::atomic<uint32_t> m_subtreeCursor{0};
  PhysicsArray8<DeferredMove> m_deferredMoves;

  PairFindTask m_tasks[kTaskCount];
  std::atomic<uint32_t> m_tasksAllocated{0};
  std::atomic<uint32_t> m_nextTask{0};
  std::atomic<uint32_t> m_tasksThatMaySpawn{0};
  uint32_t m_lastWalkWorkers = 0;
  // The merge: the tasks with pairs, and each part's first key.
  uint32_t m_mergeLists[kTaskCount] = {};
  uint32_t m_mergeListCount = 0;
  uint64_t m_mergeBounds[kMaxWorkers] = {};
  uint32_t m_mergeParts = 0;
};

}  // namespace motion
