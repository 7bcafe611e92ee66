/*
 * Manages script tasks as a tree of mothers and children, with rings of concurrent tasks linked
 * across it. Creating a task enters it in a sorted registry of live addresses, and a word coming
 * from a script becomes a task pointer only if it is found there. Attaching a task recomputes the
 * success state of its old and new mothers, and that change climbs towards the root until a state
 * stays the same. The file also holds one shared flag for aborting a task pass and a signal call
 * that leaves the script stack as it was.
 */
#include "script/scripttask.h"

#include <algorithm>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/interpreter.h"

namespace {

// Live tasks sorted by address: a script's handle is checked here before
// it is followed.
ScriptTask** g_ppLiveTasks = nullptr;
uint32_t g_LiveTaskCount = 0;
uint32_t g_LiveTaskCapacity = 0;
bool g_TaskPassAbort = false;

// Binary search for the first entry not below the task's address. The result is the task's own
// slot, the place to insert it, or the end of the array, so callers must test for the end before
// reading it.
ScriptTask** TaskSlot(const ScriptTask* task) {
  return std::lower_bound(g_ppLiveTasks, g_ppLiveTasks + g_LiveTaskCount, task,
                          [](const ScriptTask* a, const ScriptTask* b) { return a < b; });
}

bool TaskEnter(ScriptTask* task) {
  if (g_LiveTaskCount == g_LiveTaskCapacity) {
    // Grows by a quarter but by at least 64 entries: 0, 64, 128, 192, 256, 320, then 400. The
    // globals change only after the reallocation succeeds, so on failure the array, count and
    // capacity still agree.
    const uint32_t capacity = g_LiveTaskCapacity + std::max<uint32_t>(64, g_LiveTaskCapacity / 4);
    void* grown = mem::GetAllocator()->Realloc(g_ppLiveTasks, capacity * sizeof(ScriptTask*), mem::kUnknownFile, 0, 0);
    if (grown == nullptr) return false;
    g_ppLiveTasks = static_cast<ScriptTask**>(grown);
    g_LiveTaskCapacity = capacity;
  }
  ScriptTask** slot = TaskSlot(task);
  // Opens a gap at the sorted position: with three live tasks and the slot at index 1, two
  // pointers move up. The binary search relies on this order.
  std::memmove(slot + 1, slot, static_cast<size_t>(g_ppLiveTasks + g_LiveTaskCount - slot) * sizeof(ScriptTask*));
  *slot = task;
  ++g_LiveTaskCount;
  return true;
}

void TaskLeave(ScriptTask* task) {
  ScriptTask** slot = TaskSlot(task);
  // A task that is not registered is ignored, so the count cannot fall below the real number of
  // entries.
  if (slot == g_ppLiveTasks + g_LiveTaskCount || *slot != task) return;
  std::memmove(slot, slot + 1, static_cast<size_t>(g_ppLiveTasks + g_LiveTaskCount - slot - 1) * sizeof(ScriptTask*));
  if (--g_LiveTaskCount == 0) {
    // The registry goes with the last task, so nothing outlives the tasks.
    mem::GetAllocator()->Free(g_ppLiveTasks);
    g_ppLiveTasks = nullptr;
    g_LiveTaskCapacity = 0;
  }
}

// How a direct child counts in its mother's state: 0 failed, 1 succeeded,
// 2 undecided; a succeeded ring member makes the whole ring succeed.
int TaskChildClass(ScriptTask* child) {
  const uint32_t f = child->mu32_Flags;
  // Due with failed is a failure, while due or undecided alone leaves the child open. Success
  // needs both accepted and succeeded; any other mix counts as failed.
  int cls = ((f & ScriptTask::kDue) && (f & ScriptTask::kFailed))           ? 0
            : ((f & ScriptTask::kDue) || (f & ScriptTask::kUndecided))       ? 2
            : ((f & ScriptTask::kAccepted) && (f & ScriptTask::kSucceeded)) ? 1
                                                                             : 0;
  // The mark stops the mother's loop from counting this ring again when it reaches another member
  // that is also her child.
  child->mu32_Flags |= ScriptTask::kWalkMark;
  for (ScriptTask* m = child->mp_Concurrent; m != nullptr && m != child; m = m->mp_Concurrent) {
    if (m->mu32_Flags & ScriptTask::kDeleted) continue;
    m->mu32_Flags |= ScriptTask::kWalkMark;
    const uint32_t mf = m->mu32_Flags;
    if ((mf & ScriptTask::kDue) && (mf & ScriptTask::kFailed)) continue;
    if ((mf & ScriptTask::kDue) || (mf & ScriptTask::kUndecided)) {
      // An open member lifts a failed ring to undecided but never lowers one that has succeeded.
      // Classes 0, 2, 1 around a ring therefore end as 1.
      if (cls == 0) cls = 2;
    } else if ((mf & ScriptTask::kAccepted) && (mf & ScriptTask::kSucceeded)) {
      cls = 1;
    }
  }
  return cls;
}

}  // namespace

// Returns a zero-filled task that is already registered, or null. A task that cannot be registered
// is freed at once, because FromWord would never accept its handle.
ScriptTask* ScriptTask::Allocate() {
  auto* task = static_cast<ScriptTask*>(mem::GetAllocator()->Alloc(sizeof(ScriptTask)));
  if (task == nullptr) return nullptr;
  std::memset(static_cast<void*>(task), 0, sizeof(ScriptTask));
  if (!TaskEnter(task)) {
    mem::GetAllocator()->Free(task);
    return nullptr;
  }
  return task;
}

// Leaves the registry before the memory goes, so the address stops resolving first. The links from
// a mother, siblings or a ring are not touched here; the caller must have dealt with them.
void ScriptTask::Release(ScriptTask* task) {
  if (task == nullptr) return;
  TaskLeave(task);
  mem::GetAllocator()->Free(task->mp_UserInts);
  mem::GetAllocator()->Free(task);
}

ScriptTask* ScriptTask::FromWord(script::Word word) {
  auto* task = static_cast<ScriptTask*>(script::FromWord(word));
  if (task == nullptr || g_LiveTaskCount == 0) return nullptr;
  ScriptTask** slot = TaskSlot(task);
  return slot != g_ppLiveTasks + g_LiveTaskCount && *slot == task ? task : nullptr;
}

uint32_t ScriptTask::LiveCount() { return g_LiveTaskCount; }

bool ScriptTask::HasLiveChild() const {
  for (const ScriptTask* c = mp_FirstChild; c != nullptr; c = c->mp_NextSibling)
    if (!(c->mu32_Flags & kDeleted)) return true;
  return false;
}

// Combines the children's classes so that one failure outweighs everything and an undecided child
// outweighs success: 1, 2, 0 gives failed, 1, 2, 1 gives undecided. A task with no live children
// counts as succeeded.
void ScriptTask::UpdateSubtreeState(ScriptTask* task) {
  for (; task != nullptr && !(task->mu32_Flags & kDeleted); task = task->mp_Mother) {
    int state = 1;
    for (ScriptTask* c = task->mp_FirstChild; c != nullptr; c = c->mp_NextSibling) {
      if (c->mu32_Flags & (kDeleted | kWalkMark)) continue;
      const int cls = TaskChildClass(c);
      if (cls == 0) state = 0;
      else if (cls == 2 && state != 0) state = 2;
    }
    // The walk marks go again, on ring members outside this mother too, so
    // that no later walk skips them.
    for (ScriptTask* c = task->mp_FirstChild; c != nullptr; c = c->mp_NextSibling) {
      c->mu32_Flags &= ~kWalkMark;
      for (ScriptTask* m = c->mp_Concurrent; m != nullptr && m != c; m = m->mp_Concurrent) m->mu32_Flags &= ~kWalkMark;
    }
    const uint32_t bit = state == 0 ? kFailed : state == 1 ? kSucceeded : kUndecided;
    // With the state unchanged there is nothing new to pass on, so the climb ends here.
    if (task->mu32_Flags & bit) return;
    task->mu32_Flags = (task->mu32_Flags & ~kStateBits) | bit;
  }
}

// Marks the descendants but not the task itself. A child already marked is skipped together with
// everything below it.
void ScriptTask::MarkSubtreeDeleted(ScriptTask* task) {
  if (task == nullptr) return;
  for (ScriptTask* c = task->mp_FirstChild; c != nullptr; c = c->mp_NextSibling) {
    if (c->mu32_Flags & kDeleted) continue;
    c->mu32_Flags |= kDeleted;
    MarkSubtreeDeleted(c);
  }
}

void ScriptTask::AttachToMother(ScriptTask* task, ScriptTask* mother) {
  if (task == nullptr || mother == nullptr) return;
  // The cost of the path so far plus this task's own first stock float: a mother at 5.0 and a
  // stock value of 2.5 give 7.5. Children of the task keep their old cost; ShiftCost moves a whole
  // subtree.
  task->mf_AccumulatedCost = mother->mf_AccumulatedCost + task->m_Stock.maf_Float[0];
  // Remembered before detaching, which clears the link. The old mother's state is recomputed only
  // after the task has left her list, or it would still count.
  ScriptTask* previous = task->mp_Mother;
  if (previous != nullptr) DetachFromMother(task);
  UpdateSubtreeState(previous);
  task->mp_Mother = mother;
  task->mp_NextSibling = nullptr;
  if (mother->mp_LastChild != nullptr)
    mother->mp_LastChild->mp_NextSibling = task;
  else
    mother->mp_FirstChild = task;
  mother->mp_LastChild = task;
  UpdateSubtreeState(mother);
}

// Unlinks the task but recomputes no state, so the caller has to update the former mother.
void ScriptTask::DetachFromMother(ScriptTask* task) {
  ScriptTask* mother = task != nullptr ? task->mp_Mother : nullptr;
  if (mother == nullptr) return;
  ScriptTask* before = nullptr;
  for (ScriptTask* c = mother->mp_FirstChild; c != nullptr; before = c, c = c->mp_NextSibling) {
    if (c != task) continue;
    if (before != nullptr)
      before->mp_NextSibling = task->mp_NextSibling;
    else
      mother->mp_FirstChild = task->mp_NextSibling;
    if (mother->mp_LastChild == task) mother->mp_LastChild = before;
    break;
  }
  task->mp_NextSibling = nullptr;
  task->mp_Mother = nullptr;
}

// Replaces one part of the cost throughout a subtree: at 10, removing 3 and adding 5 gives 12, and
// each descendant moves by the same 2.
void ScriptTask::ShiftCost(ScriptTask* task, float removed, float added) {
  if (task == nullptr) return;
  task->mf_AccumulatedCost = task->mf_AccumulatedCost - removed + added;
  for (ScriptTask* c = task->mp_FirstChild; c != nullptr; c = c->mp_NextSibling) ShiftCost(c, removed, added);
}

namespace AITasks {

// The flag is shared by all tasks and stays raised until ClearPassAbort is called.
void RaisePassAbort() { g_TaskPassAbort = true; }
bool IsPassAborted() { return g_TaskPassAbort; }
void ClearPassAbort() { g_TaskPassAbort = false; }

void CallSignal(const AISignal* signal, Stock* stock) {
  if (signal == nullptr || signal->mw_Procedure == 0 || !AIStack::HasBuffers()) return;
  const uint32_t top = AIStack::GetTop();
  const uint32_t depth = AIStack::GetDepth();
  AIInterpreter::CallWithParams(signal, stock, false);
  // Drops whatever the call left on the stack, so a signal cannot shift the values of the script
  // that was running.
  AIStack::Reset(top, depth);
}

}  // namespace AITasks
