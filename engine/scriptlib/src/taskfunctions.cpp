// The task-tree functions (SCR_Task): adding tasks with their duplicate
// check, reading and writing their fields, and subtree queries. Task
// handles come from scripts: every handle is checked against the live
// tasks before it is followed, and a stale one reads as none.
#include <cmath>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "script/modifier_scr.h"
#include "script/scripttask.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/corelibrary.h"
#include "scriptlib/stackargs.h"

namespace {

using scriptlib::Next;
using scriptlib::Plain;
using scriptlib::PopArg;
using scriptlib::PushResult;

// Tasks of one instance form a linked list, and mother, sibling and concurrent links run across
// it. TaskAdd does the main work: it enforces the limit, lets the signal decline the task, looks
// for duplicates, and then fills and links the new task. The other entries resolve a handle, then
// read or change one part of the task, and give a neutral value if it is stale. Wrappers pop the
// script arguments last one first and call these entries. The outcome of the latest TaskAdd is
// kept in two globals that all instances share.
constexpr uint32_t kMaxTasksPerInstance = 500;

// 0 means that no error was recorded, -1 an equal task under the same mother, 1 an equal task
// among the ancestors, and 2 that the limit was reached. Each TaskAdd starts by clearing it.
int32_t g_TaskAddError = 0;
// The task that blocked the last add. It may die before a script asks for it, so it is read
// through TaskAddErrorTaskGet, which checks it again.
ScriptTask* g_pTaskAddErrorTask = nullptr;

Modifier_SCR* TaskInstance() {
  Modifier* m = SCR_TakeCurrentInstance();
  // The kind is tested before the downcast. A modifier of another kind counts as no instance.
  return m != nullptr && m->mu32_Kind == Modifier_SCR::kKind ? static_cast<Modifier_SCR*>(m) : nullptr;
}

// Absorbs small float differences: 1.0 and 1.0005 count as equal, 1.0 and 1.002 do not.
bool TaskNear(float a, float b) { return std::fabs(a - b) <= 0.001f; }

// Procedure, instance and command must always match. Stock fields are compared only when their
// flag bit is set, so the adder decides which arguments make two tasks different.
bool TaskEquivalent(const ScriptTask* t, const AISignal* signal, int32_t command, const Stock& s, uint32_t flags) {
  if (t->m_Signal.mw_Procedure != signal->mw_Procedure || t->m_Signal.mw_Instance != signal->mw_Instance ||
      t->mi32_Command != command)
    return false;
  const Stock& o = t->m_Stock;
  if ((flags & 0x1000) && !TaskNear(o.maf_Float[3], s.maf_Float[3])) return false;
  if ((flags & 0x2000) && !TaskNear(o.maf_Float[4], s.maf_Float[4])) return false;
  if ((flags & 0x4000) && o.mai32_Int[3] != s.mai32_Int[3]) return false;
  if ((flags & 0x8000) && o.mai32_Int[4] != s.mai32_Int[4]) return false;
  // One bit per vector, from 0x10000 to 0x100000. Vector 2, for example, is compared when 0x40000
  // is set, and all three components must be near.
  for (int v = 0; v < 5; ++v)
    if ((flags & (0x10000u << v)) && !(TaskNear(o.maf_Vector[v][0], s.maf_Vector[v][0]) &&
                                        TaskNear(o.maf_Vector[v][1], s.maf_Vector[v][1]) &&
                                        TaskNear(o.maf_Vector[v][2], s.maf_Vector[v][2])))
      return false;
  // The object bits continue from 0x200000 to 0x2000000, so 0x1000000 selects object 3.
  for (int i = 0; i < 5; ++i)
    if ((flags & (0x200000u << i)) && o.maw_Object[i] != s.maw_Object[i]) return false;
  // Modifier 0 has no bit. The shift therefore uses i - 1, and modifier 1 starts at 0x4000000.
  // Without the subtraction, modifier 4 would collide with the bit of float 1 below.
  for (int i = 1; i < 5; ++i)
    if ((flags & (0x4000000u << (i - 1))) && o.maw_Modifier[i] != s.maw_Modifier[i]) return false;
  if ((flags & 0x40000000u) && !TaskNear(o.maf_Float[1], s.maf_Float[1])) return false;
  if ((flags & 0x80000000u) && !TaskNear(o.maf_Float[2], s.maf_Float[2])) return false;
  return true;
}

// A handle of the instance's own list; stale handles and tasks of other
// instances read as none.
ScriptTask* OwnTask(Modifier_SCR* instance, script::Word word) {
  ScriptTask* task = ScriptTask::FromWord(word);
  return task != nullptr && instance != nullptr && task->mp_Adder == instance ? task : nullptr;
}

// --- Plain entries ------------------------------------------------------------------

ScriptTask* TaskAdd(script::Word motherWord, script::Word concurrentWord, int32_t command, const AISignal* signal,
                    const Stock* stock, float period, uint32_t flags) {
  // Cleared before any return, so a null result with error 0 means a missing argument, a declined
  // task or failed memory and not a duplicate.
  g_TaskAddError = 0;
  g_pTaskAddErrorTask = nullptr;
  Modifier_SCR* instance = TaskInstance();
  if (instance == nullptr || signal == nullptr || stock == nullptr) return nullptr;
  ScriptTask* mother = OwnTask(instance, motherWord);
  ScriptTask* concurrent = OwnTask(instance, concurrentWord);
  // At 500 tasks the add does not merely fail: all tasks of the instance are deleted and error 2
  // is recorded.
  if (instance->mu32_TaskCount >= kMaxTasksPerInstance) {
    g_TaskAddError = 2;
    // A task pass that runs the adding script must stop: its tasks are gone.
    AITasks::RaisePassAbort();
    instance->DeleteAllTasks();
    return nullptr;
  }
  if (flags & ScriptTask::kPreCheck) {
    // The pre-check runs the signal on a temporary stock, because it writes its answer into the
    // stock and the caller's values must stay as they are.
    auto* copy = static_cast<Stock*>(mem::GetAllocator()->AllocTemp(sizeof(Stock)));
    if (copy == nullptr) return nullptr;
    *copy = *stock;
    copy->mai32_Int[2] = command;
    // Int 0 carries the answer. It is cleared first, so a 1 left over in the caller's stock cannot
    // be taken for a refusal.
    copy->mai32_Int[0] = 0;
    AITasks::CallSignal(signal, copy);
    // Read before the copy is freed. Only the value 1 declines the task, anything else lets it
    // through.
    const bool declined = copy->mai32_Int[0] == 1;
    mem::GetAllocator()->FreeTemp(copy);
    if (declined) return nullptr;
    // The signal may have reset the tasks.
    mother = OwnTask(instance, motherWord);
    concurrent = OwnTask(instance, concurrentWord);
  }
  // The search runs only if at least one comparison bit is set. Without these bits, equal tasks
  // can be added side by side.
  if (flags & 0xFFFFF000u) {
    for (ScriptTask* t = instance->mp_TaskHead; t != nullptr; t = t->mp_Next) {
      if ((t->mu32_Flags & ScriptTask::kDeleted) || !TaskEquivalent(t, signal, command, *stock, flags)) continue;
      // Both mothers may be null, so two equal top-level tasks are duplicates as well.
      if (t->mp_Mother == mother) {
        // The existing task stands in for the refused one: its maintain flag is cleared, and it is
        // reported through the error globals.
        t->mu32_Flags &= ~ScriptTask::kMaintain;
        g_TaskAddError = -1;
        g_pTaskAddErrorTask = t;
        return nullptr;
      }
      // Starts at the mother itself and climbs, so a task cannot be added anywhere below an equal
      // one. An equal task in an unrelated branch does not block the add.
      for (ScriptTask* a = mother; a != nullptr; a = a->mp_Mother)
        if (a == t) {
          g_TaskAddError = 1;
          g_pTaskAddErrorTask = t;
          return nullptr;
        }
    }
  }
  // One counter for all instances, starting at 1. TaskIDGet gives 0 when there is no task.
  static int32_t s_NextTaskId = 1;
  ScriptTask* task = ScriptTask::Allocate();
  if (task == nullptr) return nullptr;
  task->mi32_Command = command;
  // The task keeps its own copies of stock and signal, so the caller's may go away after the call.
  // Float 0 does not carry the caller's value: it starts at 0.
  task->m_Stock = *stock;
  task->m_Stock.maf_Float[0] = 0.0f;
  task->m_Signal = *signal;
  task->mu32_Flags = flags | ScriptTask::kUndecided | ScriptTask::kDue;
  // The timer starts with a full period. TaskEvalTimerSet can later change the timer without
  // touching the period.
  task->mf_Period = task->mf_Timer = period;
  task->mi32_Id = s_NextTaskId++;
  task->mp_Adder = instance;
  if (concurrent != nullptr) {
    // Concurrent tasks form a ring, and the new one goes in right after the given task. A lone
    // task A and a new B point at each other. Adding C to A then gives A, C, B and back to A.
    task->mp_Concurrent = concurrent->mp_Concurrent != nullptr ? concurrent->mp_Concurrent : concurrent;
    concurrent->mp_Concurrent = task;
  }
  if (mother != nullptr) ScriptTask::AttachToMother(task, mother);
  // The new task goes directly before its mother in the list or, without a mother, before its
  // concurrent task. With the list M1, M2, a child c of M2 gives M1, c, M2. With neither, it
  // becomes the head.
  ScriptTask* anchor = mother != nullptr ? mother : concurrent;
  if (anchor == nullptr || anchor == instance->mp_TaskHead) {
    task->mp_Next = instance->mp_TaskHead;
    if (instance->mp_TaskHead != nullptr) instance->mp_TaskHead->mp_Prev = task;
    instance->mp_TaskHead = task;
  } else {
    task->mp_Prev = anchor->mp_Prev;
    task->mp_Next = anchor;
    // The anchor is not the head here, so it has a predecessor. That neighbour must be relinked
    // before the next line overwrites anchor->mp_Prev.
    anchor->mp_Prev->mp_Next = task;
    anchor->mp_Prev = task;
  }
  ++instance->mu32_TaskCount;
  // Done last, when the new child is attached and can count in its mother's state.
  ScriptTask::UpdateSubtreeState(mother);
  return task;
}

// Accepts a live task of any instance, unlike OwnTask. The entries that use it can therefore read
// and change tasks added by another modifier.
ScriptTask* TaskHandle(script::Word word) {
  SCR_ResetCurrentInstance();
  return ScriptTask::FromWord(word);
}

int64_t TaskAddErrorGet() { return g_TaskAddError; }
ScriptTask* TaskAddErrorTaskGet() { return ScriptTask::FromWord(script::ToWord(g_pTaskAddErrorTask)); }
// The running pass is told to stop before the tasks go, as in TaskAdd, since it must not go on to
// deleted tasks. Without a script instance nothing happens.
int64_t TaskReset() {
  if (Modifier_SCR* instance = TaskInstance()) {
    AITasks::RaisePassAbort();
    instance->DeleteAllTasks();
  }
  return 0;
}
int64_t HasTask() {
  const Modifier_SCR* instance = TaskInstance();
  return instance != nullptr && instance->mp_TaskHead != nullptr ? 1 : 0;
}
int64_t TaskNbGet() {
  const Modifier_SCR* instance = TaskInstance();
  return instance != nullptr ? instance->mu32_TaskCount : 0;
}
ScriptTask* TaskCurGet() {
  const Modifier_SCR* instance = TaskInstance();
  return instance != nullptr ? instance->mp_CurrentTask : nullptr;
}
// Stricter than a live handle: the task must also be held by the current instance, so a live task
// of another instance gives 0.
int64_t TaskIsValid(script::Word word) {
  const Modifier_SCR* instance = TaskInstance();
  ScriptTask* task = ScriptTask::FromWord(word);
  return instance != nullptr && task != nullptr && instance->HoldsTask(task) ? 1 : 0;
}
int64_t TaskIDGet(script::Word word) {
  const ScriptTask* t = TaskHandle(word);
  return t != nullptr ? t->mi32_Id : 0;
}
ScriptTask* TaskMotherGet(script::Word word) {
  const ScriptTask* t = TaskHandle(word);
  return t != nullptr ? t->mp_Mother : nullptr;
}
Modifier* TaskAdderMdfGet(script::Word word) {
  const ScriptTask* t = TaskHandle(word);
  return t != nullptr ? t->mp_Adder : nullptr;
}
int64_t TaskHasChild(script::Word word) {
  const ScriptTask* t = TaskHandle(word);
  return t != nullptr && t->HasLiveChild() ? 1 : 0;
}
// The climb starts at the task itself, so a task counts as a child of itself. Any depth matches: a
// grandchild gives 1. A stale handle on either side gives 0.
int64_t TaskIsChildOf(script::Word word, script::Word otherWord) {
  const ScriptTask* t = TaskHandle(word);
  const ScriptTask* other = ScriptTask::FromWord(otherWord);
  for (; t != nullptr && other != nullptr; t = t->mp_Mother)
    if (t == other) return 1;
  return 0;
}
// A stale handle reads as state 2.
int64_t TaskSubTreeStateGet(script::Word word) {
  const ScriptTask* t = TaskHandle(word);
  return t != nullptr ? t->SubtreeState() : 2;
}
// Restricted to the current instance's own tasks through OwnTask. The subtree is only marked here,
// and the state is updated after the marking so that it reflects it.
int64_t TaskDeleteAllChilds(script::Word word) {
  ScriptTask* t = OwnTask(TaskInstance(), word);
  if (t == nullptr) return 0;
  ScriptTask::MarkSubtreeDeleted(t);
  ScriptTask::UpdateSubtreeState(t);
  return 0;
}
int64_t TaskChildMustMaintain(script::Word word) {
  if (ScriptTask* t = TaskHandle(word))
    for (ScriptTask* c = t->mp_FirstChild; c != nullptr; c = c->mp_NextSibling) c->mu32_Flags |= ScriptTask::kMaintain;
  return 0;
}
int64_t TaskCommandSet(script::Word word, int32_t command) {
  if (ScriptTask* t = TaskHandle(word)) t->mi32_Command = command;
  return 0;
}
int64_t TaskEvalTimerSet(script::Word word, float seconds) {
  if (ScriptTask* t = TaskHandle(word)) t->mf_Timer = seconds;
  return 0;
}
int64_t TaskStockSet(script::Word word, const Stock* stock) {
  // Replaces the whole stock, including float 0, which TaskAdd had set to 0.
  if (ScriptTask* t = TaskHandle(word); t != nullptr && stock != nullptr) t->m_Stock = *stock;
  return 0;
}
// Returns a copy, so a script that changes it must store it back with TaskStockSet. A stale handle
// gives a zeroed stock.
Stock TaskStockGet(script::Word word) {
  const ScriptTask* t = TaskHandle(word);
  return t != nullptr ? t->m_Stock : Stock{};
}
ComLinkId TaskComLinkGet(script::Word word) {
  const ScriptTask* t = TaskHandle(word);
  return t != nullptr ? t->m_ComLink : ComLinkId{};
}
int64_t TaskComLinkSet(script::Word word, const ComLinkId* id) {
  if (ScriptTask* t = TaskHandle(word); t != nullptr && id != nullptr) t->m_ComLink = *id;
  return 0;
}
int64_t TaskUserIntsMaxSet(script::Word word, int32_t n) {
  ScriptTask* t = TaskHandle(word);
  if (t == nullptr) return 0;
  // A negative count reads as none.
  const int32_t count = n < 0 ? 0 : n > ScriptTask::kMaxUserInts ? ScriptTask::kMaxUserInts : n;
  if (count == 0) {
    mem::GetAllocator()->Free(t->mp_UserInts);
    t->mp_UserInts = nullptr;
  } else {
    void* grown = mem::GetAllocator()->Realloc(t->mp_UserInts, count * sizeof(int32_t), mem::kUnknownFile, 0, 0);
    // On failure the old block is still valid and the count still describes it, so the task keeps
    // its ints unchanged.
    if (grown == nullptr) return 0;
    t->mp_UserInts = static_cast<int32_t*>(grown);
    // New ints start at 0 rather than at whatever the block held.
    if (count > t->mi32_UserIntCount)
      std::memset(t->mp_UserInts + t->mi32_UserIntCount, 0, (count - t->mi32_UserIntCount) * sizeof(int32_t));
  }
  // Set last, because the clearing above needs the old count. The getter and setter rely on this
  // count as their only bound.
  t->mi32_UserIntCount = count;
  return 0;
}
int64_t TaskUserIntsMaxGet(script::Word word) {
  const ScriptTask* t = TaskHandle(word);
  return t != nullptr ? t->mi32_UserIntCount : 0;
}
int64_t TaskUserIntsGet(script::Word word, int32_t i) {
  const ScriptTask* t = TaskHandle(word);
  // The range test also covers a task without an array, since its count is 0. An index out of
  // range reads as 0, the same as a stored 0.
  return t != nullptr && i >= 0 && i < t->mi32_UserIntCount ? t->mp_UserInts[i] : 0;
}
int64_t TaskUserIntsSet(script::Word word, int32_t i, int32_t value) {
  ScriptTask* t = TaskHandle(word);
  // An index out of range is ignored; the array does not grow by itself.
  if (t != nullptr && i >= 0 && i < t->mi32_UserIntCount) t->mp_UserInts[i] = value;
  return 0;
}

// --- Wrappers -----------------------------------------------------------------------

AIResult WrapTaskAdd(AICell* instruction) {
  uint32_t flags = 0;
  float period = 0.0f;
  int32_t command = 0;
  script::Word mother = 0, concurrent = 0;
  // Flags and period were passed last, so they come off first. Stock, signal, command, concurrent
  // and mother follow in that order.
  if (!PopArg(&flags) || !PopArg(&period)) return kAIExitAbort;
  const auto* stock = static_cast<const Stock*>(AIStack::Pop(sizeof(Stock)));
  const auto* signal = static_cast<const AISignal*>(AIStack::Pop(sizeof(AISignal)));
  if (stock == nullptr || signal == nullptr || !PopArg(&command) || !PopArg(&concurrent) || !PopArg(&mother))
    return kAIExitAbort;
  // Copies: the task pass may move the stacks while the pre-check runs.
  const Stock stockCopy = *stock;
  const AISignal signalCopy = *signal;
  ScriptTask* task = TaskAdd(mother, concurrent, command, &signalCopy, &stockCopy, period, flags);
  // A refused add pushes the null task as a word, and the script can then ask for the error.
  return Next(instruction, PushResult(script::ToWord(task)));
}

// Also serves TaskReset, which gives 0, so the script gets a value from that call too.
template <int64_t (*Entry)()>
AIResult WrapToInt(AICell* instruction) {
  return Next(instruction, PushResult(static_cast<int32_t>(Entry())));
}
template <ScriptTask* (*Entry)()>
AIResult WrapToTask(AICell* instruction) {
  return Next(instruction, PushResult(script::ToWord(Entry())));
}
template <int64_t (*Entry)(script::Word)>
AIResult WrapTaskToInt(AICell* instruction) {
  script::Word w = 0;
  if (!PopArg(&w)) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<int32_t>(Entry(w))));
}
// Calls the entry for its effect and pushes nothing, unlike WrapTaskToInt, although both take the
// same kind of entry.
template <int64_t (*Entry)(script::Word)>
AIResult WrapTaskToNothing(AICell* instruction) {
  script::Word w = 0;
  if (!PopArg(&w)) return kAIExitAbort;
  Entry(w);
  return AINext(instruction, 1);
}
// R is the type the entry points to, so one wrapper can push tasks as well as modifiers.
template <class R, R* (*Entry)(script::Word)>
AIResult WrapTaskToWord(AICell* instruction) {
  script::Word w = 0;
  if (!PopArg(&w)) return kAIExitAbort;
  return Next(instruction, PushResult(script::ToWord(Entry(w))));
}
// The task is the first argument and the value the second, so the value is popped first. A must be
// a type that PopArg can read.
template <class A, int64_t (*Entry)(script::Word, A)>
AIResult WrapTaskAndValue(AICell* instruction) {
  A value{};
  script::Word w = 0;
  if (!PopArg(&value) || !PopArg(&w)) return kAIExitAbort;
  Entry(w, value);
  return AINext(instruction, 1);
}
AIResult WrapIsChildOf(AICell* instruction) {
  script::Word a = 0, b = 0;
  // b is the possible ancestor and was passed last. Reversing the pops would turn the question
  // around.
  if (!PopArg(&b) || !PopArg(&a)) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<int32_t>(TaskIsChildOf(a, b))));
}
AIResult WrapUserIntsGet(AICell* instruction) {
  int32_t i = 0;
  script::Word w = 0;
  if (!PopArg(&i) || !PopArg(&w)) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<int32_t>(TaskUserIntsGet(w, i))));
}
AIResult WrapUserIntsSet(AICell* instruction) {
  int32_t i = 0, value = 0;
  script::Word w = 0;
  // Pops value, index and task. Value and index have the same type, so the compiler would not
  // notice a swap.
  if (!PopArg(&value) || !PopArg(&i) || !PopArg(&w)) return kAIExitAbort;
  TaskUserIntsSet(w, i, value);
  return AINext(instruction, 1);
}
AIResult WrapStockGet(AICell* instruction) {
  script::Word w = 0;
  if (!PopArg(&w)) return kAIExitAbort;
  return Next(instruction, PushResult(TaskStockGet(w)));
}
AIResult WrapStockSet(AICell* instruction) {
  const auto* stock = static_cast<const Stock*>(AIStack::Pop(sizeof(Stock)));
  script::Word w = 0;
  if (stock == nullptr || !PopArg(&w)) return kAIExitAbort;
  // The stock is used straight from where it was popped, which works because TaskStockSet copies
  // it and runs no script code.
  TaskStockSet(w, stock);
  return AINext(instruction, 1);
}
AIResult WrapComLinkGet(AICell* instruction) {
  script::Word w = 0;
  if (!PopArg(&w)) return kAIExitAbort;
  return Next(instruction, PushResult(TaskComLinkGet(w)));
}
AIResult WrapComLinkSet(AICell* instruction) {
  ComLinkId id{};
  script::Word w = 0;
  if (!PopArg(&id) || !PopArg(&w)) return kAIExitAbort;
  TaskComLinkSet(w, &id);
  return AINext(instruction, 1);
}

// The choice between WrapTaskToInt and WrapTaskToNothing decides whether a script gets a value.
// Changing it changes what is left on the stack for scripts that already use the function.
const AILibraryEntry kTaskEntries[] = {
    {7850, "SCR_TaskAdd", WrapTaskAdd, Plain(TaskAdd)},
    {7851, "SCR_TaskReset", WrapToInt<TaskReset>, Plain(TaskReset)},
    {7852, "SCR_HasTask", WrapToInt<HasTask>, Plain(HasTask)},
    {7853, "SCR_TaskNbGet", WrapToInt<TaskNbGet>, Plain(TaskNbGet)},
    {7855, "SCR_TaskCurGet", WrapToTask<TaskCurGet>, Plain(TaskCurGet)},
    {7856, "SCR_TaskAddErrorGet", WrapToInt<TaskAddErrorGet>, Plain(TaskAddErrorGet)},
    {7857, "SCR_TaskIDGet", WrapTaskToInt<TaskIDGet>, Plain(TaskIDGet)},
    {7858, "SCR_TaskComLinkGet", WrapComLinkGet, Plain(TaskComLinkGet)},
    {7859, "SCR_TaskComLinkSet", WrapComLinkSet, Plain(TaskComLinkSet)},
    {7861, "SCR_TaskHasChild", WrapTaskToInt<TaskHasChild>, Plain(TaskHasChild)},
    {7862, "SCR_TaskStockGet", WrapStockGet, Plain(TaskStockGet)},
    {7863, "SCR_TaskStockSet", WrapStockSet, Plain(TaskStockSet)},
    {7864, "SCR_TaskIsValid", WrapTaskToInt<TaskIsValid>, Plain(TaskIsValid)},
    {7867, "SCR_TaskDeleteAllChilds", WrapTaskToNothing<TaskDeleteAllChilds>, Plain(TaskDeleteAllChilds)},
    {7868, "SCR_TaskSubTreeStateGet", WrapTaskToInt<TaskSubTreeStateGet>, Plain(TaskSubTreeStateGet)},
    {7869, "SCR_TaskIsChildOf", WrapIsChildOf, Plain(TaskIsChildOf)},
    {7870, "SCR_TaskMotherGet", WrapTaskToWord<ScriptTask, TaskMotherGet>, Plain(TaskMotherGet)},
    {7871, "SCR_TaskAddErrorTaskGet", WrapToTask<TaskAddErrorTaskGet>, Plain(TaskAddErrorTaskGet)},
    {7872, "SCR_TaskEvalTimerSet", WrapTaskAndValue<float, TaskEvalTimerSet>, Plain(TaskEvalTimerSet)},
    {7873, "SCR_TaskCommandSet", WrapTaskAndValue<int32_t, TaskCommandSet>, Plain(TaskCommandSet)},
    {7874, "SCR_TaskAdderMdfGet", WrapTaskToWord<Modifier, TaskAdderMdfGet>, Plain(TaskAdderMdfGet)},
    {7875, "SCR_TaskChildMustMaintain", WrapTaskToNothing<TaskChildMustMaintain>, Plain(TaskChildMustMaintain)},
    {7876, "SCR_TaskUserIntsMaxSet", WrapTaskAndValue<int32_t, TaskUserIntsMaxSet>, Plain(TaskUserIntsMaxSet)},
    {7877, "SCR_TaskUserIntsMaxGet", WrapTaskToInt<TaskUserIntsMaxGet>, Plain(TaskUserIntsMaxGet)},
    {7878, "SCR_TaskUserIntsSet", WrapUserIntsSet, Plain(TaskUserIntsSet)},
    {7879, "SCR_TaskUserIntsGet", WrapUserIntsGet, Plain(TaskUserIntsGet)},
};

}  // namespace

// The caller must pass a valid count pointer. The table is constant and lives as long as the
// program.
const AILibraryEntry* SCR_TaskFunctions_GetTable(uint32_t* count) {
  *count = sizeof(kTaskEntries) / sizeof(kTaskEntries[0]);
  return kTaskEntries;
}
