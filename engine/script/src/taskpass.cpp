// The per-frame task pass of a script instance and the bookkeeping of its
// task list.
#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/time/timer.h"
#include "script/comchannels.h"
#include "script/modifier_scr.h"
#include "script/scripttask.h"

namespace {

// Scripts evaluate a copy of the task's stock (in the address window, as
// scripts take its address), written back unless they reset the tasks: a
// reset frees the task while its scripts still run.
// Fills the stock words every evaluation reads, flags the task while its
// scripts run and answers int 1; -1 (task gone) when the pass was aborted.
int32_t TaskAsk(Modifier_SCR* instance, ScriptTask* task, int32_t answer, uint32_t key) {
  // Word 0 carries the default answer in and the scripts' answer out, so a script that leaves it
  // alone gives back the value passed here: 1 for a due task, 0 for the current-task question.
  Stock& stock = task->m_Stock;
  stock.mai32_Int[0] = answer;
  stock.mai32_Int[1] = static_cast<int32_t>(script::ToWord(task));
  stock.mai32_Int[2] = task->mi32_Command;
  stock.maw_Modifier[0] = script::ToWord(instance);
  auto* scratch = static_cast<Stock*>(mem::GetAllocator()->AllocTemp(sizeof(Stock)));
  if (scratch == nullptr) return -1;
  *scratch = stock;
  task->mu32_Flags |= ScriptTask::kEvaluating;
  instance->RaiseCallbacks(key, scratch);
  // An abort means the task may already be freed, so from here on neither its flags nor its stock
  // may be touched; the temporary block is still given back.
  const bool aborted = AITasks::IsPassAborted();
  if (!aborted) {
    task->mu32_Flags &= ~ScriptTask::kEvaluating;
    stock = *scratch;
  }
  mem::GetAllocator()->FreeTemp(scratch);
  return aborted ? -1 : stock.mai32_Int[0];
}

// The veto call of the task's own signal, on copies for the same reason.
void TaskVetoCall(ScriptTask* task) {
  struct VetoBlock {
    AISignal m_Signal;
    Stock m_Stock;
  };
  auto* block = static_cast<VetoBlock*>(mem::GetAllocator()->AllocTemp(sizeof(VetoBlock)));
  // Without the block no signal runs, and the 0 the caller put in the stock's word 0 stands, which
  // is no veto.
  if (block == nullptr) return;
  block->m_Signal = task->m_Signal;
  block->m_Stock = task->m_Stock;
  task->mu32_Flags |= ScriptTask::kEvaluating;
  AITasks::CallSignal(&block->m_Signal, &block->m_Stock);
  if (!AITasks::IsPassAborted()) {
    task->mu32_Flags &= ~ScriptTask::kEvaluating;
    task->m_Stock = block->m_Stock;
  }
  mem::GetAllocator()->FreeTemp(block);
}

// Marks and leaves the freeing to the evaluation loop of RunTaskPass, so the task's links stay
// usable for a caller still walking the list.
void TaskDeleteWithSubtree(ScriptTask* task) {
  task->mu32_Flags |= ScriptTask::kDeleted;
  ScriptTask::MarkSubtreeDeleted(task);
  ScriptTask::UpdateSubtreeState(task->mp_Mother);
}

// Replaces all the state bits with the one given. A task with children is left alone.
void TaskSetLeafState(ScriptTask* task, uint32_t bit) {
  if (task->mp_FirstChild == nullptr) task->mu32_Flags = (task->mu32_Flags & ~ScriptTask::kStateBits) | bit;
}

}  // namespace

// Compares addresses and never reads through the pointer, so a task that may have been freed since
// can be asked about.
bool Modifier_SCR::HoldsTask(const ScriptTask* task) const {
  if (task == nullptr) return false;
  for (const ScriptTask* t = mp_TaskHead; t != nullptr; t = t->mp_Next)
    if (t == task) return true;
  return false;
}

// Releases the channel link first, because the link lies inside the task. The list still points at
// the task afterwards: unlink it before, or drop the whole list as DeleteAllTasks does.
void Modifier_SCR::FreeTask(ScriptTask* task) {
  if (task == nullptr) return;
  if (ComEntry* entry = ComChannels::Resolve(&task->m_ComLink)) ComChannels::ReleaseLink(entry);
  ScriptTask::Release(task);
}

void Modifier_SCR::DeleteAllTasks() {
  for (ScriptTask* t = mp_TaskHead; t != nullptr;) {
    ScriptTask* next = t->mp_Next;
    FreeTask(t);
    t = next;
  }
  mp_TaskHead = mp_CurrentTask = nullptr;
  mu32_TaskCount = 0;
}

// Takes the task out of the list, its children, its concurrent ring and its mother, without
// freeing it. Children stay in the list as tasks without a mother, so none keeps a pointer to a
// task about to be freed.
void Modifier_SCR::UnlinkTask(ScriptTask* task) {
  if (mp_CurrentTask == task) mp_CurrentTask = nullptr;
  if (task->mp_Prev != nullptr) task->mp_Prev->mp_Next = task->mp_Next;
  else if (mp_TaskHead == task) mp_TaskHead = task->mp_Next;
  if (task->mp_Next != nullptr) task->mp_Next->mp_Prev = task->mp_Prev;
  task->mp_Prev = task->mp_Next = nullptr;
  --mu32_TaskCount;
  for (ScriptTask* c = task->mp_FirstChild; c != nullptr;) {
    ScriptTask* next = c->mp_NextSibling;
    c->mp_Mother = nullptr;
    c->mp_NextSibling = nullptr;
    c = next;
  }
  task->mp_FirstChild = task->mp_LastChild = nullptr;
  if (task->mp_Concurrent != nullptr) {
    // Walks the ring to the task that points at this one and closes the gap. In A, B, C, unlinking
    // B starts at C, goes on to A and makes A point at C.
    ScriptTask* before = task->mp_Concurrent;
    while (before->mp_Concurrent != task && before->mp_Concurrent != nullptr && before != task) before = before->mp_Concurrent;
    if (before->mp_Concurrent == task) before->mp_Concurrent = task->mp_Concurrent;
    task->mp_Concurrent = nullptr;
  }
  ScriptTask::DetachFromMother(task);
}

// Picks the cheapest leaf that was accepted, wants to be current and has only accepted, succeeded
// ancestors. On equal costs the earlier one in the list stays: of 7, 4 and 4 the second is chosen.
// With no candidate the current task becomes null.
void Modifier_SCR::ChooseCurrentTask() {
  ScriptTask* best = nullptr;
  for (ScriptTask* t = mp_TaskHead; t != nullptr; t = t->mp_Next) {
    const uint32_t f = t->mu32_Flags;
    if (!(f & ScriptTask::kAccepted) || !(f & ScriptTask::kWantsCurrent) || (f & ScriptTask::kDeleted) ||
        t->mp_FirstChild != nullptr)
      continue;
    bool ancestorsDone = true;
    for (const ScriptTask* a = t->mp_Mother; a != nullptr && ancestorsDone; a = a->mp_Mother)
      ancestorsDone = (a->mu32_Flags & ScriptTask::kAccepted) && (a->mu32_Flags & ScriptTask::kSucceeded);
    if (!ancestorsDone) continue;
    if (best == nullptr || t->mf_AccumulatedCost < best->mf_AccumulatedCost) best = t;
  }
  mp_CurrentTask = best;
}

void Modifier_SCR::RunTaskPass(float step) {
  AITasks::ClearPassAbort();
  bool reselect = false;

  // Veto: every task's own signal may drop it with its subtree.
  for (ScriptTask* t = mp_TaskHead; t != nullptr; t = t->mp_Next) {
    t->m_Stock.mai32_Int[2] = t->mi32_Command;
    t->m_Stock.mai32_Int[0] = 0;
    t->m_Stock.mai32_Int[1] = static_cast<int32_t>(script::ToWord(t));
    TaskVetoCall(t);
    if (AITasks::IsPassAborted()) return AITasks::ClearPassAbort();
    if (t->m_Stock.mai32_Int[0] != 1) continue;
    if (t->mp_Mother != nullptr) {
      // A mother with a period thereby comes due in the evaluation loop below, in this same pass.
      t->mp_Mother->mf_Timer = 0.0f;
      reselect = true;
    }
    t->mu32_Flags |= ScriptTask::kDeleted;
    for (ScriptTask* c = t->mp_FirstChild; c != nullptr; c = c->mp_NextSibling) {
      if (c->mu32_Flags & ScriptTask::kDeleted) continue;
      c->mu32_Flags |= ScriptTask::kDeleted;
      ScriptTask::MarkSubtreeDeleted(c);
    }
    ScriptTask::UpdateSubtreeState(t->mp_Mother);
  }

  // Evaluation of due tasks; deleted ones are freed here.
  const float dt = step;
  for (ScriptTask* t = mp_TaskHead; t != nullptr;) {
    // Fetched before anything else because the task may be unlinked and freed in this round.
    ScriptTask* next = t->mp_Next;
    t->mu32_Flags &= ~ScriptTask::kTriedCurrent;
    if (t->mu32_Flags & ScriptTask::kMaintain) {
      t->mu32_Flags = (t->mu32_Flags & ~ScriptTask::kMaintain) | ScriptTask::kDeleted;
      ScriptTask::MarkSubtreeDeleted(t);
      ScriptTask::UpdateSubtreeState(t->mp_Mother);
    }
    const uint32_t before = t->mu32_Flags;
    if (before & ScriptTask::kDeleted) {
      if (mp_CurrentTask == t) mp_CurrentTask = nullptr;
      // The task's own cost is taken out of its children's totals while the child list still
      // exists; UnlinkTask empties it.
      const float cost = t->m_Stock.maf_Float[0];
      t->mf_AccumulatedCost -= cost;
      for (ScriptTask* c = t->mp_FirstChild; c != nullptr; c = c->mp_NextSibling) ScriptTask::ShiftCost(c, cost, 0.0f);
      UnlinkTask(t);
      FreeTask(t);
      t = next;
      continue;
    }
    // A period of 0 switches the timer off, and such a task is evaluated when something else sets
    // kDue. With period 0.5 and steps of 0.2 the timer runs 0.3, 0.1, -0.1, so the third pass
    // evaluates; the overshoot is not carried over.
    if (t->mf_Period != 0.0f) {
      t->mf_Timer -= dt;
      if (t->mf_Timer <= 0.0f) t->mu32_Flags |= ScriptTask::kDue;
    }
    if (!(t->mu32_Flags & ScriptTask::kDue)) {
      t = next;
      continue;
    }
    const uint32_t flags = t->mu32_Flags;
    const float oldCost = t->m_Stock.maf_Float[0];
    t->mu32_Flags &= ~(ScriptTask::kAccepted | ScriptTask::kDue | ScriptTask::kWantsCurrent);
    t->mf_Timer = t->mf_Period;
    if (mp_CurrentTask == t) reselect = true;
    t->m_Stock.maf_Float[0] = 0.0f;
    const int32_t answer = TaskAsk(this, t, 1, AITasks::kKeyTaskDue);
    if (AITasks::IsPassAborted()) return AITasks::ClearPassAbort();
    const float newCost = t->m_Stock.maf_Float[0];
    switch (answer) {
      case 0:
        ScriptTask::ShiftCost(t, oldCost, newCost);
        TaskSetLeafState(t, ScriptTask::kFailed);
        if (flags & (ScriptTask::kAccepted | ScriptTask::kDue)) ScriptTask::UpdateSubtreeState(t->mp_Mother);
        break;
      case 1:
      case 2:
        t->mu32_Flags |= ScriptTask::kAccepted | (answer == 2 ? ScriptTask::kWantsCurrent : 0);
        ScriptTask::ShiftCost(t, oldCost, newCost);
        TaskSetLeafState(t, ScriptTask::kSucceeded);
        if (!((flags & ScriptTask::kAccepted) && !(flags & ScriptTask::kDue))) ScriptTask::UpdateSubtreeState(t->mp_Mother);
        break;
      case 3:
        // Answer 3 puts back the old cost and flags, kDue among them, so the task is asked again
        // in the next pass whatever its period.
        t->m_Stock.maf_Float[0] = oldCost;
        t->mf_Timer = 0.0f;
        t->mu32_Flags = flags;
        if (mp_CurrentTask == t) reselect = false;
        break;
      case 4:
        TaskDeleteWithSubtree(t);
        break;
      default:
        break;
    }
    t = next;
  }

  if (mp_TaskHead == nullptr) {
    mp_CurrentTask = nullptr;
    return AITasks::ClearPassAbort();
  }

  // The current task: chosen when there is none, then confirmed.
  if (mp_CurrentTask != nullptr &&
      (reselect || (mp_CurrentTask->mu32_Flags & (ScriptTask::kRefusedCurrent | ScriptTask::kDeleted))))
    mp_CurrentTask = nullptr;
  if (mp_CurrentTask == nullptr) ChooseCurrentTask();
  if (mp_CurrentTask == nullptr) return AITasks::ClearPassAbort();
  ScriptTask* first = mp_CurrentTask;
  bool firstAvailable = true;
  bool askedAgain = false;
  for (;;) {
    ScriptTask* c = mp_CurrentTask;
    // Keeps the task out of the search below for the rest of the pass, so each refusal leaves
    // fewer candidates and the loop ends. The evaluation loop clears the flag in the next pass.
    c->mu32_Flags |= ScriptTask::kTriedCurrent;
    const int32_t answer = TaskAsk(this, c, 0, AITasks::kKeyCurrentTask);
    if (AITasks::IsPassAborted()) return AITasks::ClearPassAbort();
    if (answer == 1) {
      TaskDeleteWithSubtree(c);
      mp_CurrentTask = nullptr;
      break;
    }
    // Answer 2 hands the turn to the cheapest task not tried yet, the later one on equal costs.
    // When none is left the first task is asked a second time, and that answer is final: if A and
    // B both refuse, A is asked again and stays current even if it refuses once more.
    if (answer == 2 && firstAvailable) {
      askedAgain = true;
      ScriptTask* best = nullptr;
      for (ScriptTask* t = mp_TaskHead; t != nullptr; t = t->mp_Next)
        if ((t->mu32_Flags & ScriptTask::kWantsCurrent) && !(t->mu32_Flags & (ScriptTask::kTriedCurrent | ScriptTask::kDeleted)) &&
            (best == nullptr || t->mf_AccumulatedCost <= best->mf_AccumulatedCost))
          best = t;
      if (best == nullptr) {
        best = first;
        firstAvailable = false;
      }
      mp_CurrentTask = best;
      continue;
    }
    if (answer == 2) askedAgain = true;
    // Also marks a task that took over from a refusing one, so the check before the loop drops it
    // in the next pass and the choice is made afresh.
    if (askedAgain) c->mu32_Flags |= ScriptTask::kRefusedCurrent;
    break;
  }
  AITasks::ClearPassAbort();
}
