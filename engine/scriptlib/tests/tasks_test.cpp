// The task tree functions and the task pass of an instance, driven as
// scripts drive them: tasks added through SCR_TaskAdd's plain entry, the
// evaluations answered by callbacks on the instance's callback list, the
// veto by the tasks' own signal.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "corelibrarytestsupport.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/time/timer.h"
#include "script/interpreter.h"
#include "script/scripttask.h"
#include "testsupport/scriptdata/assembler.h"

namespace {

constexpr uint32_t kTaskVetoId = AIFunctionId(9640, kAINoOwner);

// Answers by command number; the log records (key, command) of each call.
struct TaskScript {
  std::map<int32_t, int32_t> veto, due, current;
  std::map<int32_t, float> cost;
  std::vector<std::pair<uint32_t, int32_t>> log;
  bool resetInDue = false;
};
TaskScript* g_pTaskScript = nullptr;

AIResult TaskVetoHandler(AICell* instruction) {
  auto* stock = static_cast<Stock*>(AIStack::Peek());
  if (stock == nullptr) return kAIExitAbort;
  const auto found = g_pTaskScript->veto.find(stock->mai32_Int[2]);
  if (found != g_pTaskScript->veto.end()) stock->mai32_Int[0] = found->second;
  return AINext(instruction, 1);
}

template <class T>
T* TaskEntry(uint32_t number) {
  const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(number)));
  return reinterpret_cast<T*>(record->mp_Implementation);
}

using TaskAddFn = ScriptTask*(script::Word, script::Word, int32_t, const AISignal*, const Stock*, float, uint32_t);
using TaskWordFn = int64_t(script::Word);
using TaskWordIntFn = int64_t(script::Word, int32_t);
using TaskNoArgFn = int64_t();

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corelibtest::RegisterLibrary(&library_);
    procedure_ = corelibtest::MakeTestProcedure(kTaskVetoId, TaskVetoHandler, &body_);
    ASSERT_NE(procedure_, nullptr);
    std::memset(&signal_, 0, sizeof(signal_));
    signal_.mw_Procedure = script::ToWord(procedure_);
    instance_ = new (std::nothrow) Modifier_SCR;
    ASSERT_NE(instance_, nullptr);
    instance_->AddCallback(Answer, AITasks::kKeyTaskDue);
    instance_->AddCallback(Answer, AITasks::kKeyCurrentTask);
    g_pTaskScript = &script_;
    AIContext::Get()->BeginInstance(instance_);
  }
  void TearDown() override {
    delete instance_;
    EXPECT_EQ(ScriptTask::LiveCount(), 0u);
    mem::GetAllocator()->Free(procedure_);
    g_pTaskScript = nullptr;
    corelibtest::UnregisterLibrary();
  }

  static void Answer(ModifierCallback* node, void* argument) {
    auto* stock = static_cast<Stock*>(argument);
    const int32_t command = stock->mai32_Int[2];
    g_pTaskScript->log.emplace_back(node->mu32_Key, command);
    auto& answers = node->mu32_Key == AITasks::kKeyTaskDue ? g_pTaskScript->due : g_pTaskScript->current;
    if (auto found = answers.find(command); found != answers.end()) stock->mai32_Int[0] = found->second;
    if (auto cost = g_pTaskScript->cost.find(command); cost != g_pTaskScript->cost.end())
      stock->maf_Float[0] = cost->second;
    if (g_pTaskScript->resetInDue && node->mu32_Key == AITasks::kKeyTaskDue) TaskEntry<TaskNoArgFn>(7851)();
  }

  ScriptTask* Add(int32_t command, ScriptTask* mother = nullptr, float period = 0.0f, uint32_t flags = 0,
                  ScriptTask* concurrent = nullptr, int32_t int4 = 0) {
    Stock stock{};
    stock.mai32_Int[3] = int4;
    AIContext::Get()->BeginInstance(instance_);
    return TaskEntry<TaskAddFn>(7850)(script::ToWord(mother), script::ToWord(concurrent), command, &signal_, &stock,
                                      period, flags);
  }
  int32_t AddError() { return static_cast<int32_t>(TaskEntry<TaskNoArgFn>(7856)()); }
  ScriptTask* AddErrorTask() { return TaskEntry<ScriptTask*()>(7871)(); }
  int64_t State(ScriptTask* task) { return TaskEntry<TaskWordFn>(7868)(script::ToWord(task)); }
  uint32_t Calls(uint32_t key, int32_t command) const {
    uint32_t n = 0;
    for (const auto& [k, c] : script_.log) n += k == key && c == command;
    return n;
  }
  void Pass() {
    AIContext::Get()->BeginInstance(instance_);
    instance_->RunTaskPass(0.1f);
  }

  scriptlib::CoreLibrary library_;
  scriptdata::Assembler body_;
  AIProcedure* procedure_ = nullptr;
  AISignal signal_{};
  Modifier_SCR* instance_ = nullptr;
  TaskScript script_;
};

TEST_F(TaskTest, AddRefusesEquivalentTasksAsItsFlagsSelect) {
  ScriptTask* root = Add(1);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->mu32_Flags, ScriptTask::kDue | ScriptTask::kUndecided);
  ScriptTask* child = Add(2, root, 0.0f, 0x4000, nullptr, 7);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->mp_Mother, root);
  EXPECT_EQ(instance_->mp_TaskHead, child);  // placed before its mother

  // The same command and compared slot under the same mother: refused,
  // naming the existing task, whose maintain mark goes.
  TaskEntry<TaskWordFn>(7875)(script::ToWord(root));
  EXPECT_TRUE(child->mu32_Flags & ScriptTask::kMaintain);
  EXPECT_EQ(Add(2, root, 0.0f, 0x4000, nullptr, 7), nullptr);
  EXPECT_EQ(AddError(), -1);
  EXPECT_EQ(AddErrorTask(), child);
  EXPECT_FALSE(child->mu32_Flags & ScriptTask::kMaintain);
  // A different value of the compared slot is another task.
  ScriptTask* sibling = Add(2, root, 0.0f, 0x4000, nullptr, 8);
  ASSERT_NE(sibling, nullptr);
  EXPECT_EQ(AddError(), 0);
  // Equivalent to an ancestor of the wanted mother: refused with 1.
  EXPECT_EQ(Add(2, sibling, 0.0f, 0x4000, nullptr, 8), nullptr);
  EXPECT_EQ(AddError(), 1);
  EXPECT_EQ(AddErrorTask(), sibling);
  // Without compare flags no check is made.
  EXPECT_NE(Add(3), nullptr);
  EXPECT_NE(Add(3), nullptr);
  // Add flag 0x1000 shares its bit with the failed state.
  ScriptTask* odd = Add(4, nullptr, 0.0f, 0x1000);
  EXPECT_EQ(odd->mu32_Flags & ScriptTask::kStateBits, ScriptTask::kFailed | ScriptTask::kUndecided);
  EXPECT_EQ(State(odd), 0);
  EXPECT_EQ(TaskEntry<int64_t(script::Word, script::Word)>(7869)(script::ToWord(child), script::ToWord(child)), 1);
  EXPECT_EQ(TaskEntry<int64_t(script::Word, script::Word)>(7869)(script::ToWord(child), script::ToWord(root)), 1);
  EXPECT_EQ(TaskEntry<int64_t(script::Word, script::Word)>(7869)(script::ToWord(root), script::ToWord(child)), 0);

  // The 500th task is the last: the next add deletes the whole forest.
  while (instance_->mu32_TaskCount < 500) ASSERT_NE(Add(9), nullptr);
  EXPECT_EQ(Add(9), nullptr);
  EXPECT_EQ(AddError(), 2);
  EXPECT_EQ(instance_->mu32_TaskCount, 0u);
  EXPECT_EQ(instance_->mp_TaskHead, nullptr);
}

TEST_F(TaskTest, SubtreeStatesFollowChildrenAndRings) {
  struct Row {
    int32_t first, second;  // due answers of the two children; 5 leaves a task undecided
    bool ring;              // the second child is the first's alternative
    int64_t mother;
  };
  const Row rows[] = {{0, 5, false, 0}, {1, 1, false, 1}, {0, 1, true, 1}, {0, 0, true, 0}, {1, 5, false, 2}};
  for (const Row& row : rows) {
    instance_->DeleteAllTasks();
    script_ = TaskScript{};
    ScriptTask* mother = Add(10);
    ScriptTask* first = Add(11, mother);
    Add(12, mother, 0.0f, 0, row.ring ? first : nullptr);
    script_.due = {{10, 1}, {11, row.first}, {12, row.second}};
    Pass();
    EXPECT_EQ(State(mother), row.mother) << row.first << " " << row.second << " " << row.ring;
  }
}

TEST_F(TaskTest, VetoDeletesTheSubtreeAndTheMotherIsAskedAgain) {
  ScriptTask* mother = Add(20, nullptr, 5.0f);
  ScriptTask* child = Add(21, mother);
  ScriptTask* grandchild = Add(22, child);
  const script::Word childWord = script::ToWord(child);
  script_.due = {{20, 1}, {21, 1}, {22, 1}};
  Pass();
  EXPECT_EQ(Calls(AITasks::kKeyTaskDue, 20), 1u);
  EXPECT_EQ(instance_->mu32_TaskCount, 3u);
  // The child vetoes itself: it and its subtree go at once, and the
  // mother, whose timer has not run out, is evaluated in the same pass.
  script_.veto = {{21, 1}};
  EXPECT_FALSE(grandchild->mu32_Flags & ScriptTask::kDeleted);
  Pass();
  EXPECT_EQ(instance_->mu32_TaskCount, 1u);
  EXPECT_EQ(Calls(AITasks::kKeyTaskDue, 20), 2u);
  EXPECT_EQ(Calls(AITasks::kKeyTaskDue, 22), 1u);
  // The freed task's handle is recognised as stale by every field function.
  EXPECT_EQ(ScriptTask::FromWord(childWord), nullptr);
  EXPECT_EQ(TaskEntry<TaskWordFn>(7857)(childWord), 0);
  AIContext::Get()->BeginInstance(instance_);
  EXPECT_EQ(TaskEntry<TaskWordFn>(7864)(childWord), 0);
  TaskEntry<TaskWordIntFn>(7873)(childWord, 99);  // writes nothing
  AIContext::Get()->BeginInstance(instance_);
  EXPECT_EQ(TaskEntry<TaskWordFn>(7864)(script::ToWord(mother)), 1);
}

TEST_F(TaskTest, TheCheapestCandidateBecomesCurrentAndIsConfirmed) {
  ScriptTask* dear = Add(30);
  ScriptTask* cheap = Add(31);
  script_.due = {{30, 2}, {31, 2}};
  script_.cost = {{30, 5.0f}, {31, 3.0f}};
  script_.current = {{31, 0}};
  Pass();
  EXPECT_EQ(instance_->mp_CurrentTask, cheap);
  EXPECT_EQ(Calls(AITasks::kKeyCurrentTask, 31), 1u);
  EXPECT_FLOAT_EQ(cheap->mf_AccumulatedCost, 3.0f);

  // Asked to look elsewhere (answer 2) while the other candidate exists:
  // the other is confirmed, and it answers 2 as well, so the first is asked
  // once more; its second 2 leaves it refused.
  script_.current = {{31, 2}, {30, 2}};
  Pass();
  EXPECT_EQ(Calls(AITasks::kKeyCurrentTask, 30), 1u);
  EXPECT_EQ(Calls(AITasks::kKeyCurrentTask, 31), 3u);
  EXPECT_EQ(instance_->mp_CurrentTask, cheap);
  EXPECT_TRUE(cheap->mu32_Flags & ScriptTask::kRefusedCurrent);
  // The next pass chooses again; a current task answering 1 is deleted.
  script_.current = {{31, 1}, {30, 1}};
  Pass();
  EXPECT_EQ(instance_->mp_CurrentTask, nullptr);
  Pass();
  EXPECT_EQ(instance_->mu32_TaskCount, 1u);
  EXPECT_EQ(instance_->mp_TaskHead, dear);
}

TEST_F(TaskTest, PostponedTasksComeBackAndResetsStopThePass) {
  ScriptTask* task = Add(40);
  script_.due = {{40, 3}};
  Pass();
  Pass();
  EXPECT_EQ(Calls(AITasks::kKeyTaskDue, 40), 2u);  // a postponed new task stays due
  script_.due = {{40, 1}};
  Pass();
  Pass();
  EXPECT_EQ(Calls(AITasks::kKeyTaskDue, 40), 3u);  // period 0: not due again
  EXPECT_TRUE(task->mu32_Flags & ScriptTask::kAccepted);

  // A script that resets the tasks from inside the pass stops it there;
  // nothing freed is touched afterwards.
  Add(41);
  Add(42);
  script_.resetInDue = true;
  Pass();
  EXPECT_EQ(instance_->mu32_TaskCount, 0u);
  EXPECT_EQ(script_.log.back().second, 42);  // the newest task was first, the pass ended with it
  EXPECT_FALSE(AITasks::IsPassAborted());
}

TEST_F(TaskTest, UserIntsAreBoundedClearedAndCheckedByIndex) {
  ScriptTask* task = Add(50);
  const script::Word w = script::ToWord(task);
  auto maxSet = TaskEntry<TaskWordIntFn>(7876);
  auto get = TaskEntry<TaskWordIntFn>(7879);
  auto set = TaskEntry<int64_t(script::Word, int32_t, int32_t)>(7878);
  maxSet(w, 5000);
  EXPECT_EQ(TaskEntry<TaskWordFn>(7877)(w), 1000);
  for (int32_t i : {0, 500, 999}) EXPECT_EQ(get(w, i), 0) << i;
  set(w, 999, 42);
  set(w, 1000, 7);
  set(w, -1, 7);
  EXPECT_EQ(get(w, 999), 42);
  EXPECT_EQ(get(w, 1000), 0);
  EXPECT_EQ(get(w, -1), 0);
  maxSet(w, 2);
  maxSet(w, 4);
  EXPECT_EQ(get(w, 3), 0);  // grown again: cleared, not stale
  maxSet(w, -3);
  EXPECT_EQ(TaskEntry<TaskWordFn>(7877)(w), 0);
  EXPECT_EQ(task->mp_UserInts, nullptr);
}

}  // namespace
