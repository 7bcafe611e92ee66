// The multi-threaded refit and pair walk of the split-tree broad phase.
#include "simulation/broadphasethreaded.h"

#include <utility>

#include "runtime/motionglobals.h"
#include "runtime/threadmanager.h"
#include "simulation/pairsort.h"
#include "win32/system.h"
#include "win32/thread.h"

namespace motion {

namespace {

// Limits one busy wait to 0.1 ms; after that the waiting thread gives up its processor once.
constexpr double kSpinSeconds = 0.0001;

uint64_t PairKeyAt(const PhysicsArray16<BroadPhasePair>& pairs, uint32_t i) { return PairKey(pairs.data[i]); }

// At a frequency of 10,000,000 a tick lasts 1e-7 seconds, so the spin limit of 0.0001 seconds is
// reached after 1000 ticks.
double SecondsPerTick() {
  win32::LARGE_INTEGER frequency;
  win32::QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart > 0 ? 1.0 / static_cast<double>(frequency.QuadPart) : 0.0;
}

int64_t Ticks() {
  win32::LARGE_INTEGER now;
  win32::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Spins on the performance counter for at most the spin time while the
// condition holds, then yields the processor once if it still holds.
// Returns whether it still holds.
template <typename Condition>
bool SpinThenYield(double secondsPerTick, Condition stillWaiting) {
  const int64_t begin = Ticks();
  while (stillWaiting()) {
    if (static_cast<double>(Ticks() - begin) * secondsPerTick >= kSpinSeconds) {
      win32::SwitchToThread();
      return stillWaiting();
    }
  }
  return false;
}

// Overwrites the target but keeps its storage, which grows only when the source holds more links
// than fit, so a task can use its lists again in later walks.
void CopyList(PhysicsArray4<int32_t>& to, const PhysicsArray4<int32_t>& from) {
  if (to.capacity < from.count) to.SetCapacity(from.count);
  for (uint32_t i = 0; i < from.count; ++i) to.data[i] = from.data[i];
  to.count = from.count;
}

void ReleasePairs(PhysicsArray16<BroadPhasePair>& pairs) {
  PhysicsFree(pairs.data);
  pairs = {};
}

}  // namespace

// Gives each slot a pointer back to this object and its own index, since the worker functions
// receive a plain void pointer. Addresses of members are stored here, so the object must stay
// where it was built.
MultiThreadedDynamicTreeBroadPhase::MultiThreadedDynamicTreeBroadPhase() {
  win32::InitializeCriticalSection(&m_deferredLock);
  for (uint32_t i = 0; i < kMaxWorkers; ++i) {
    m_slots[i] = {this, i};
    m_slotPointers[i] = &m_slots[i];
  }
  m_deferredMoves.SetCapacity(32);
  // Points the inherited walk context at the task's own pair list, so tasks running at once write
  // to separate arrays.
  for (PairFindTask& task : m_tasks) task.output = &task.pairs;
}

MultiThreadedDynamicTreeBroadPhase::~MultiThreadedDynamicTreeBroadPhase() {
  for (PairFindTask& task : m_tasks) {
    task.nonMovable.Release();
    task.movable.Release();
    ReleasePairs(task.pairs);
    ReleasePairs(task.scratch);
  }
  PhysicsFree(m_deferredMoves.data);
  win32::DeleteCriticalSection(&m_deferredLock);
}

// Falls back to 1 without a manager or with zero participants, so that SortPairs can divide by a
// count derived from it.
uint32_t MultiThreadedDynamicTreeBroadPhase::ThreadCount() {
  const ThreadManager* manager = LoadPublished(g_threadManager);
  const uint32_t count = manager != nullptr ? manager->ParticipantCount() : 1;
  return count != 0 ? count : 1;
}

// Without a manager the function runs here for slot 0 alone. That is enough for RefitWorker and
// WorkerLoop, which draw work from a shared counter until none is left. MergeWorker handles just
// the part its slot names, so it relies on SortPairs choosing one part when ThreadCount finds no
// manager.
void MultiThreadedDynamicTreeBroadPhase::RunOnWorkers(uint32_t n, void (*function)(void*, int)) {
  ThreadManager* manager = LoadPublished(g_threadManager);
  if (n <= 1 || manager == nullptr) {
    function(m_slotPointers[0], 1);
    return;
  }
  manager->ParallelFor(n, function, m_slotPointers);
}

void MultiThreadedDynamicTreeBroadPhase::QueueRefitSubtree(int32_t node) {
  if (m_subtreeCount < kMaxRefitSubtrees) m_subtreeRoots[m_subtreeCount++] = node;
}

void MultiThreadedDynamicTreeBroadPhase::MoveProxy(int32_t link, int32_t node, bool deferred) {
  if (!deferred) {
    MoveProxyNow(link, node);
    return;
  }
  // Several refit workers may put off moves at the same time, hence the lock. RefitAll carries the
  // moves out once the workers are done.
  PhysicsLock lock(&m_deferredLock);
  m_deferredMoves.Append({link, node});
}

void MultiThreadedDynamicTreeBroadPhase::RefitWorker(void* argument, int) {
  MultiThreadedDynamicTreeBroadPhase& self = *static_cast<WorkerSlot*>(argument)->owner;
  for (;;) {
    // The atomic increment hands out different indices, so no two workers refit the same subtree.
    // The cursor may run past the count, which ends the loop.
    const uint32_t i = self.m_subtreeCursor.fetch_add(1);
    if (i >= self.m_subtreeCount) return;
    const int32_t root = self.m_subtreeRoots[i];
    self.RefitNode(root, root, kUnlimitedBudget);
  }
}

// Works in three stages: a pass from the root with a budget of two levels, the queued subtrees on
// up to four workers, then the deferred moves one by one on this thread. The moves must wait until
// the workers have finished, because they reach outside a single worker's subtree.
void MultiThreadedDynamicTreeBroadPhase::RefitAll() {
  m_subtreeCount = 0;
  RefitNode(kRoot, kRoot, static_cast<int32_t>(kRefitBudget));
  m_subtreeCursor.store(0);
  m_deferredMoves.count = 0;
  uint32_t workers = ThreadCount();
  if (workers > kMaxRefitWorkers) workers = kMaxRefitWorkers;
  if (m_subtreeCount != 0) RunOnWorkers(workers, RefitWorker);
  for (uint32_t i = 0; i < m_deferredMoves.count; ++i)
    MoveProxyNow(m_deferredMoves.data[i].link, m_deferredMoves.data[i].node);
  m_deferredMoves.count = 0;
}

// Makes the node a task of its own when the walk has reached the split depth; false leaves the
// node to the caller. Tasks start at depths 0, 1, 2 and 4, so a binary tree gives at most 1 + 2 +
// 4 + 16 = 23 tasks, which fit the 24 entries of m_tasks.
bool MultiThreadedDynamicTreeBroadPhase::SpawnTask(PairWalkContext& source, int32_t node, uint32_t depth,
                                                   uint32_t splitDepth, uint32_t addedNonMovable,
                                                   uint32_t addedMovable) {
  if (depth != splitDepth) return false;
  // Counted before the spawning task gives up its own count, so a waiting worker cannot read zero
  // while spawns are still to come. Tasks at depth 4 split no further and are not counted.
  if (depth < kSplitLevels) m_tasksThatMaySpawn.fetch_add(1);
  const uint32_t index = m_tasksAllocated.fetch_add(1);
  PairFindTask& task = m_tasks[index];
  task.node = node;
  task.depth = depth;
  task.addedNonMovable = addedNonMovable;
  task.addedMovable = addedMovable;
  CopyList(task.nonMovable.links, source.nonMovable.links);
  CopyList(task.movable.links, source.movable.links);
  task.nonMovable.stash.count = 0;
  task.movable.stash.count = 0;
  task.pairs.count = 0;
  task.scratch.count = 0;
  // This store must come last. It pairs with the acquire load in WorkerLoop, so a worker that
  // reads 1 also sees the fields and lists written above; the allocated index alone becomes
  // visible before they are filled.
  task.ready.store(1, std::memory_order_release);
  return true;
}

// Leaves the task's pairs sorted by key, which the binary search and the merge in MergePart depend
// on. A task at depth 2, for example, hands nodes at depth 4 to new tasks.
void MultiThreadedDynamicTreeBroadPhase::RunTask(PairFindTask& task) {
  const uint32_t splitDepth = task.depth < kSplitLevels ? kSplitDepths[task.depth] : kNoSplitDepth;
  FindPairsInNode(task, task.node, task.depth, splitDepth, task.addedNonMovable, task.addedMovable);
  const uint32_t count = task.pairs.count;
  if (count < 2) return;
  if (task.scratch.capacity < count) {
    uint32_t capacity = task.scratch.capacity == 0 ? count : task.scratch.capacity * 2;
    while (capacity < count) capacity *= 2;
    task.scratch.SetCapacity(capacity);
  }
  RadixSortPairs(task.pairs.data, count, task.scratch.data);
}

void MultiThreadedDynamicTreeBroadPhase::WorkerLoop(void* argument, int) {
  MultiThreadedDynamicTreeBroadPhase& self = *static_cast<WorkerSlot*>(argument)->owner;
  const double secondsPerTick = SecondsPerTick();
  for (;;) {
    // The claimed index may not be allocated yet. The worker then waits until a task appears there
    // or until no running task can spawn one.
    const uint32_t index = self.m_nextTask.fetch_add(1);
    auto unallocated = [&] { return index >= self.m_tasksAllocated.load(); };
    auto waitingForSpawn = [&] { return self.m_tasksThatMaySpawn.load() != 0 && unallocated(); };
    while (unallocated()) {
      // Nothing can spawn any more: every task there will be is allocated.
      if (self.m_tasksThatMaySpawn.load() == 0 && unallocated()) return;
      SpinThenYield(secondsPerTick, waitingForSpawn);
    }
    PairFindTask& task = self.m_tasks[index];
    while (SpinThenYield(secondsPerTick, [&] { return task.ready.load(std::memory_order_acquire) == 0; })) {
    }
    self.RunTask(task);
    // Lowered after RunTask, when this task's spawns are allocated and counted. Doing it earlier
    // could let a waiting worker leave too soon.
    if (task.depth < kSplitLevels) self.m_tasksThatMaySpawn.fetch_sub(1);
    task.ready.store(0, std::memory_order_relaxed);
  }
}

// Finishes the first task on this thread, then lets the workers take tasks from index 1 on. The
// first task needs no entry in m_tasksThatMaySpawn, because no worker is waiting while it runs.
void MultiThreadedDynamicTreeBroadPhase::FindPairs() {
  m_tasksAllocated.store(1);
  m_nextTask.store(1);
  m_tasksThatMaySpawn.store(0);

  PairFindTask& first = m_tasks[0];
  first.node = kRoot;
  first.depth = 0;
  first.addedNonMovable = 0;
  first.addedMovable = 0;
  first.nonMovable.links.count = 0;
  first.nonMovable.stash.count = 0;
  first.movable.links.count = 0;
  first.movable.stash.count = 0;
  first.pairs.count = 0;
  first.scratch.count = 0;
  first.ready.store(1, std::memory_order_relaxed);
  RunTask(first);
  first.ready.store(0, std::memory_order_relaxed);

  uint32_t workers = ThreadCount();
  if (workers > kTaskCount) workers = kTaskCount;
  if (workers > kMaxWorkers) workers = kMaxWorkers;
  // Small trees get fewer threads: 35 nodes allow 35 / 10 + 1 = 4 workers.
  const uint32_t bySize = m_nodes.count / 10 + 1;
  if (workers > bySize) workers = bySize;
  m_lastWalkWorkers = workers;
  RunOnWorkers(workers, WorkerLoop);
}

void MultiThreadedDynamicTreeBroadPhase::SortPairs() {
  m_mergeListCount = 0;
  uint32_t total = 0, longest = 0;
  const uint32_t allocated = m_tasksAllocated.load();
  for (uint32_t t = 0; t < allocated && t < kTaskCount; ++t) {
    const uint32_t count = m_tasks[t].pairs.count;
    if (count == 0) continue;
    if (count > m_tasks[longest].pairs.count) longest = t;
    m_mergeLists[m_mergeListCount++] = t;
    total += count;
  }
  PhysicsArray16<BroadPhasePair>& out = *m_current;
  out.count = 0;
  // Grows to twice the old capacity or to the total, whichever is larger. If the room is still too
  // small, the current list stays empty.
  if (out.capacity < total) out.SetCapacity(out.capacity * 2 > total ? out.capacity * 2 : total);
  if (out.capacity < total) return;
  out.count = total;
  if (m_mergeListCount == 0) return;
  // The merged list is cut by key at the longest list's quantiles; each
  // part is merged on its own, into the place the pairs below its first
  // key leave for it, so the list is the same however many parts run.
  uint32_t parts = ThreadCount();
  if (parts > kMaxWorkers) parts = kMaxWorkers;
  if (parts > total / kMergePartPairs + 1) parts = total / kMergePartPairs + 1;
  const PhysicsArray16<BroadPhasePair>& cut = m_tasks[longest].pairs;
  m_mergeBounds[0] = 0;
  // With 300 pairs in the longest list and 3 parts, the bounds are the keys at positions 100 and
  // 200. The product is taken in 64 bits so that it cannot overflow.
  for (uint32_t p = 1; p < parts; ++p) m_mergeBounds[p] = PairKeyAt(cut, static_cast<uint32_t>(uint64_t{cut.count} * p / parts));
  m_mergeParts = parts;
  RunOnWorkers(parts, MergeWorker);
}

void MultiThreadedDynamicTreeBroadPhase::MergeWorker(void* argument, int) {
  const WorkerSlot& slot = *static_cast<WorkerSlot*>(argument);
  slot.owner->MergePart(slot.slot);
}

void MultiThreadedDynamicTreeBroadPhase::MergePart(uint32_t part) {
  // Each list's run of keys in [low, high): its pairs from begin to end.
  struct Cursor {
    uint64_t key;
    uint32_t list;
    uint32_t position;
    uint32_t end;
  };
  const bool last = part + 1 == m_mergeParts;
  const uint64_t low = m_mergeBounds[part];
  const uint64_t high = last ? 0 : m_mergeBounds[part + 1];
  // Finds the first pair whose key is not below the given one, or the count if there is none. A
  // key equal to a bound thus falls into the part that starts there in every list, and equal keys
  // stay in one part.
  auto firstAtOrAbove = [](const PhysicsArray16<BroadPhasePair>& pairs, uint64_t key) {
    uint32_t begin = 0, end = pairs.count;
    while (begin < end) {
      const uint32_t middle = begin + (end - begin) / 2;
      if (PairKeyAt(pairs, middle) < key) {
        begin = middle + 1;
      } else {
        end = middle;
      }
    }
    return begin;
  };
  Cursor heap[kTaskCount];
  uint32_t size = 0;
  uint32_t written = 0;
  // Smaller key first; equal keys by list, as one merge of every list would.
  auto before = [](const Cursor& x, const Cursor& y) { return x.key < y.key || (x.key == y.key && x.list < y.list); };
  auto siftDown = [&](uint32_t i) {
    for (;;) {
      uint32_t least = i;
      const uint32_t left = 2 * i + 1, right = left + 1;
      if (left < size && before(heap[left], heap[least])) least = left;
      if (right < size && before(heap[right], heap[least])) least = right;
      if (least == i) return;
      std::swap(heap[i], heap[least]);
      i = least;
    }
  };
  for (uint32_t k = 0; k < m_mergeListCount; ++k) {
    const PhysicsArray16<BroadPhasePair>& pairs = m_tasks[m_mergeLists[k]].pairs;
    const uint32_t begin = part == 0 ? 0 : firstAtOrAbove(pairs, low);
    const uint32_t end = last ? pairs.count : firstAtOrAbove(pairs, high);
    // Pairs below the part's first key belong to earlier parts, so their sum over the lists is
    // where this part starts writing: 10, 0 and 7 such pairs give position 17. Parts therefore
    // fill separate stretches and need no lock.
    written += begin;
    if (begin < end) heap[size++] = {PairKeyAt(pairs, begin), k, begin, end};
  }
  for (uint32_t i = size / 2; i-- > 0;) siftDown(i);
  BroadPhasePair* out = m_current->data;
  while (size != 0) {
    Cursor& top = heap[0];
    const PhysicsArray16<BroadPhasePair>& pairs = m_tasks[m_mergeLists[top.list]].pairs;
    out[written++] = pairs.data[top.position++];
    // A list that has run out is replaced by the last cursor; otherwise its cursor takes the next
    // key. Either way the root may now be out of order and is sifted down.
    if (top.position == top.end) {
      heap[0] = heap[--size];
    } else {
      top.key = PairKeyAt(pairs, top.position);
    }
    siftDown(0);
  }
}

}  // namespace motion
