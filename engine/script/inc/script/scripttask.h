#pragma once
// The task forest of a script instance: units of planned behaviour with a
// command, an evaluating signal, a parameter stock, a re-evaluation
// period, a mother, a ring of alternatives and user integers. Scripts hold
// a task by its script word; the engine keeps a registry of live tasks so
// that a handle to a freed task is recognised instead of being followed.
#include <cstdint>

#include "script/comchannels.h"
#include "script/valuetypes.h"

class Modifier_SCR;

struct ScriptTask {
  static constexpr uint32_t kAccepted = 0x1;
  static constexpr uint32_t kDue = 0x2;
  static constexpr uint32_t kPreCheck = 0x4;
  static constexpr uint32_t kWalkMark = 0x8;
  static constexpr uint32_t kWantsCurrent = 0x10;
  static constexpr uint32_t kEvaluating = 0x20;
  static constexpr uint32_t kDeleted = 0x40;
  static constexpr uint32_t kMaintain = 0x80;  // deleted at the next pass unless added again
  static constexpr uint32_t kTriedCurrent = 0x100;
  static constexpr uint32_t kRefusedCurrent = 0x200;
  static constexpr uint32_t kFailed = 0x1000;
  static constexpr uint32_t kSucceeded = 0x2000;
  static constexpr uint32_t kUndecided = 0x4000;
  static constexpr uint32_t kStateBits = 0x7000;
  static constexpr int32_t kMaxUserInts = 1000;

  int32_t mi32_Command;
  int32_t mi32_Id;
  Stock m_Stock;
  AISignal m_Signal;
  ComLinkId m_ComLink;
  ScriptTask* mp_Prev;
  ScriptTask* mp_Next;
  uint32_t mu32_Flags;
  float mf_Period;
  float mf_Timer;
  ScriptTask* mp_Mother;
  ScriptTask* mp_Concurrent;
  ScriptTask* mp_FirstChild;
  ScriptTask* mp_LastChild;
  ScriptTask* mp_NextSibling;
  float mf_AccumulatedCost;
  Modifier_SCR* mp_Adder;
  int32_t* mp_UserInts;
  int32_t mi32_UserIntCount;

  // A zeroed task from the engine allocator, entered in the live registry;
  // null without memory.
  static ScriptTask* Allocate();
  // Leaves the registry and gives the record back (user ints too).
  static void Release(ScriptTask* task);
  // The live task a script word names, or null (0, freed, never a task).
  static ScriptTask* FromWord(script::Word word);
  static uint32_t LiveCount();

  static void UpdateSubtreeState(ScriptTask* task);
  static void MarkSubtreeDeleted(ScriptTask* task);
  static void AttachToMother(ScriptTask* task, ScriptTask* mother);
  static void DetachFromMother(ScriptTask* task);
  static void ShiftCost(ScriptTask* task, float removed, float added);
  // 0 failed, 1 succeeded, 2 undecided.
  int32_t SubtreeState() const { return (mu32_Flags & kFailed) ? 0 : (mu32_Flags & kSucceeded) ? 1 : 2; }
  bool HasLiveChild() const;
};

// The task pass's abort word: raised by code that resets an instance's
// tasks while the pass runs; the pass stops after the call that raised it.
namespace AITasks {
void RaisePassAbort();
bool IsPassAborted();
void ClearPassAbort();
// Calls a task signal with a stock as a nested call: the stacks are as
// before afterwards.
void CallSignal(const AISignal* signal, Stock* stock);
// Callback keys of the task pass on the instance's callback list.
inline constexpr uint32_t kKeyTaskDue = 1002u << 16;
inline constexpr uint32_t kKeyCurrentTask = 1003u << 16;
}  // namespace AITasks
