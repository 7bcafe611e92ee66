#pragma once
// The frame of script code called from code, as the interpreter's call
// (AIInterpreter::CallCode) and a straight run's call of a remembered
// procedure set it up and take it down: its locals after the caller's, the
// caller's instance, track slot and rule, the code's locals description,
// and the view of its locals (AIInterpreter::detail::CurrentLocals).
#include <cstdint>

#include "script/coderecords.h"
#include "script/interpreter.h"
#include "script/modifier_scr.h"

namespace AICallFrames {

inline uint32_t LocalSizeOf(const AIFrame& frame) {
  if (frame.mp_Function != nullptr) return frame.mp_Function->mu16_LocalSize;
  if (frame.mp_Rule != nullptr) return frame.mp_Rule->mu16_LocalSize;
  if (frame.mp_Procedure != nullptr) return frame.mp_Procedure->mu16_LocalSize;
  return 0;
}

// Where the locals of code of localSize bytes called from the caller's
// frame start; false when the stack of locals has no room for them.
inline bool LocalBaseAfter(const AIFrame& caller, uint32_t localSize, uint32_t* base) {
  const uint32_t at = caller.mu32_LocalBase + LocalSizeOf(caller);
  if (at > AIInterpreter::kLocalBytes || localSize > AIInterpreter::kLocalBytes - at) return false;
  *base = at;
  return true;
}

// The view of a frame's locals described by locals.
[[gnu::always_inline]] inline void FillView(AIInterpreter::detail::CurrentLocals& view, AIFrame& frame,
                                            const AIVarsDesc* locals) {
  uint8_t* const memory = AIInterpreter::detail::g_pLocals;
  view.mp_Frame = &frame;
  const uint32_t base = frame.mu32_LocalBase;
  const bool inside = memory != nullptr && base <= AIInterpreter::kLocalBytes;
  view.mp_Block = inside ? memory + base : nullptr;
  view.mu32_Room = inside ? AIInterpreter::kLocalBytes - base : 0;
  // Without a block no local is reachable: the view lists none.
  const bool listed = inside && locals != nullptr && locals->mp_Entries != nullptr;
  view.mp_Entries = listed ? locals->mp_Entries : nullptr;
  view.mu32_Count = listed ? locals->mu32_Count : 0;
}
[[gnu::always_inline]] inline void FillView(AIInterpreter::detail::CurrentLocals& view, AIFrame& frame) {
  FillView(view, frame, frame.mp_Locals);
}

// The running script instance's buffer of a list as the member block
// (none when it holds no buffer of it).
void SelectListBuffer(AIFrame& frame, const Modifier_SCR* script, const AIProcList* list);

// The member block of a called procedure's list: the global library's own
// values, else the running instance's buffer of that list.
inline void SelectMembers(AIFrame& frame, const AIProcedure* procedure) {
  frame.mp_MemberTable = nullptr;
  frame.mu32_MemberIndex = 0;
  const AIProcList* list = procedure != nullptr ? procedure->mp_Owner : nullptr;
  if (list == nullptr) return;
  if (list->mpp_Current != nullptr) {
    frame.mp_MemberTable = list->mpp_Current;
    return;
  }
  const auto* instance = reinterpret_cast<const Modifier*>(frame.m_Instance);
  if (instance == nullptr || instance->mu32_Kind != Modifier_SCR::kKind) return;
  const auto* script = static_cast<const Modifier_SCR*>(instance);
  // Most instances hold no list buffers: nothing to look up.
  if (script->mu32_ListCount != 0) SelectListBuffer(frame, script, list);
}

// Everything of a called frame but its locals' base and its marks (those
// its call prepared): the caller's instance, track slot and rule, the
// procedure's members and the code.
inline void FillCalled(AIFrame& frame, const AIFrame& caller, const AIFunction* function,
                       const AIProcedure* procedure) {
  frame.m_Instance = caller.m_Instance;
  if (procedure != nullptr && procedure->mp_Owner != nullptr) {
    SelectMembers(frame, procedure);
  } else {
    frame.mp_MemberTable = nullptr;
    frame.mu32_MemberIndex = 0;
  }
  // Yields and waits inside a called procedure belong to the caller's
  // track slot or rule.
  frame.mi32_TrackSlot = caller.mi32_TrackSlot;
  frame.mu32_StartMode = caller.mu32_StartMode;
  frame.mi32_RuleState = caller.mi32_RuleState;
  frame.mu32_RunsPreviousTrack = caller.mu32_RunsPreviousTrack;
  frame.SetCode(function, procedure, nullptr);
  frame.mu32_Kind = 0;
  frame.mu32_Result = 0;
}

// The statement marks of the caller's arguments, given back as the call
// ends (the marks saved before them, when there are any, are the frame's
// again).
inline void GiveBackMarks(AIFrame& frame) {
  if (frame.mu32_SavedCount != 0 && --frame.mu32_SavedCount != 0) {
    frame.mu32_StatementTop = frame.mau32_SavedTops[frame.mu32_SavedCount];
    frame.mu32_StatementDepth = frame.mau32_SavedDepths[frame.mu32_SavedCount];
  }
}

// A called procedure's code from its start: the straight run its
// parameters' pops start is entered straight away (the dispatch would
// find it first thing), the rest runs as any code.
AIResult RunCalledCells(AICell* start);

}  // namespace AICallFrames
