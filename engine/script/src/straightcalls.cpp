// Entering straight runs: a run found at a cell, the run a run that left by
// a jump enters, and the calls of remembered procedures made from runs in
// place of the call keywords.
#include "straightruns.h"

#include "inlineops.h"
#include "straightrunner.h"

namespace AIStraightRun {

// The end of a call entered so (result where its code stopped): its marks
// given back, the caller's frame current again with its view and context,
// and where the caller goes on after the call at record.
AIResult LeaveCalled(AIContext* context, AIFrame& frame, const AIContextSave& saved,
                        AIResult result, AICell* record) {
  AICallFrames::GiveBackMarks(frame);
  --context->mu32_FrameIndex;
  // The caller's view, filled again from its frame (the code run may have
  // made the locals stack again).
  if (AIInterpreter::detail::g_pContext == context)
    AICallFrames::FillView(AIInterpreter::detail::g_CurrentLocals, context->CurrentFrame());
  else
    AIInterpreter::SyncCurrentLocals();
  context->Restore(saved);
  return AICallSites::AfterCall(result, true, AICallSites::After(record));
}

// Runs the decoded run at cell (out of line: a look that finds no run

namespace {

// The call keyword's own handler, as the dispatch would call it (the run
// was decoded against this registry).
AIHandler KeywordHandler(const AICell* instruction) {
  return AIFunctionRegistry::At(instruction->mu32_Word0)->mp_Wrapper;
}

// Where a run left (by a jump when byJump is set): a run that left by a
// jump for a one-cell keyword or function with a run of its own goes on
// into it.
[[gnu::always_inline]] inline AIResult GoOn(AIResult next, bool byJump) {
  Run* run = nullptr;
  while (byJump && !AIIsExitCode(next) && HeadedByFunction(reinterpret_cast<AICell*>(next)) &&
         (run = Find(reinterpret_cast<AICell*>(next))) != nullptr) {
    byJump = false;
    next = Execute(*run, reinterpret_cast<AICell*>(next), &byJump);
  }
  return next;
}

// A call by name that remembers its resolution (its record at RecordCell),
// made from a run in place of the keyword's handler: the procedure it
// resolved to before is called directly, its parameters' run executed at
// once. While that run calls out to nothing, the called frame holds only
// its locals' base and the marks the call prepared, and the view its
// locals: nothing else is read there. Anything else (a run that calls out
// or leaves without returning, code without such a run) runs in the frame
// filled and made current as the interpreter's call does. Whatever the
// keyword would refuse or look up is left to it.
}  // namespace

template <uint32_t RecordCell>
AIResult CallFromRun(AICell* instruction) {
  AIContext* const context = AIContext::Get();
  AICell* const record = instruction + RecordCell;
  const AIProcedure* const procedure = AICallSites::Remembered(context, record);
  const uint32_t index = context->mu32_FrameIndex;
  uint32_t localBase = 0;
  if (procedure == nullptr || procedure->mp_NativeEntry != nullptr || procedure->mp_NativeProcedure != nullptr ||
      procedure->mp_Cells == nullptr || index + 1 >= AIContext::kFrameCount ||
      !AICallFrames::LocalBaseAfter(context->ma_Frames[index], procedure->mu16_LocalSize, &localBase))
    return KeywordHandler(instruction)(instruction);
  AIFrame& frame = context->ma_Frames[index + 1];
  AIInterpreter::detail::CurrentLocals& view = AIInterpreter::detail::g_CurrentLocals;
  const AIInterpreter::detail::CurrentLocals callerView = view;
  frame.mu32_LocalBase = localBase;
  // The frame's code as a run decoded for it reads it (the size of its
  // locals, where those of a callee it takes in start).
  frame.SetCode(nullptr, procedure, nullptr);
  AICallFrames::FillView(view, frame, procedure->mp_Locals);
  AICell* const start = procedure->mp_Cells;
  Run* const run = KindAt(start) == AIInlineOps::kPopParameter ? Find(start) : nullptr;
  AIResult result = kNoRun;
  bool byJump = false;
  if (run != nullptr && !run->mb_CallsOut) result = Execute(*run, start, &byJump);
  if (result == kAIExitReturn) {
    // Only the run ran: the caller's view as it was, the context as the
    // keyword's restore leaves it (an object prefix serves one call).
    AICallFrames::GiveBackMarks(frame);
    view = callerView;
    context->mp_CurrentObject = context->mp_HomeObject;
    return AICallSites::After(record);
  }
  const AIContextSave saved = EnterCalled(context, context->ma_Frames[index], frame, procedure);
  if (result == kNoRun && run == nullptr) {
    result = AICallFrames::RunCalledCells(start);
  } else {
    // A run that calls out runs in the filled frame (the run found above:
    // nothing decoded since).
    if (result == kNoRun) result = Execute(*run, start, &byJump);
    // Where the run left, as the interpreter's call goes on from there.
    result = result == reinterpret_cast<AIResult>(start) ? AIInlineOps::PopParameter(start) : GoOn(result, byJump);
    if (!AIIsExitCode(result)) result = AIInterpreter::RunCells(reinterpret_cast<AICell*>(result));
  }
  return LeaveCalled(context, frame, saved, result, record);
}

template AIResult CallFromRun<0>(AICell*);
template AIResult CallFromRun<1>(AICell*);
template AIResult CallFromRun<2>(AICell*);

AIResult TryRun(AICell* cell) {
  if (AIInterpreter::detail::g_CurrentLocals.mp_Frame == nullptr) return kNoRun;
  bool byJump = false;
  Run* run = Find(cell);
  if (run == nullptr) return kNoRun;
  // A run that stops where it started (no room for its first statement)
  // leaves that cell to the single steps; one entered from another answers
  // the cell of its own start.
  const AIResult next = Execute(*run, cell, &byJump);
  if (next == reinterpret_cast<AIResult>(cell)) return kNoRun;
  return GoOn(next, byJump);
}

}  // namespace AIStraightRun
