#pragma once
// What the parts of the straight runs share: finding a run in the current
// context's decoded code (decoded there when the slot holds another),
// running it (straightexecute.cpp), decoding it (straightdecode.cpp), and
// the calls a run makes in place of a call keyword (straightcalls.cpp).
#include <cstdint>

#include "callframes.h"
#include "callsites.h"
#include "decodedcache.h"
#include "straightsteps.h"

namespace AIStraightRun {

// The dispatch kind of the instruction at cell (none for the end cell or
// an index past the registry).
inline uint8_t KindAt(const AICell* cell) {
  namespace registry = AIFunctionRegistry::detail;
  const uint32_t index = cell->mu32_Word0;
  if (cell->IsEnd() || index >= registry::g_HandlerCount) return kAIFuseNone;
  return registry::g_pDispatchKinds[index];
}

// The current context's decoded code (a run is looked for only with a
// current frame, so with a context).
inline AIDecodedCache& Cache() { return *AIInterpreter::detail::g_CurrentLocals.mp_Cache; }

// Cells of different code often lie a power of two apart: the slot mixes
// in the address's higher bits.
inline Run& SlotOf(AIDecodedCache& cache, const AICell* cell) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(cell) >> 3;
  return cache.ma_Runs[(at ^ (at >> 8) ^ (at >> 16)) & (kRuns - 1)];
}

// Decodes the run at cell against the view's description; a count of 0
// when none starts there. A remembered call's callee is taken in when
// takeCallsIn is set.
void Decode(Run& run, AICell* cell, bool takeCallsIn = true);
// Decodes the run at cell into its slot for the current frame's locals
// (out of line: a look that finds its run stays short).
[[gnu::noinline]] void DecodeFor(Run& run, AICell* cell, uint64_t key);

// The run decoded at cell for the current frame's locals (decoded now if
// the slot holds another), or null when none starts there or the frame's
// block is too short for it. The current frame is known.
[[gnu::always_inline]] inline Run* Find(AICell* cell) {
  const AIInterpreter::detail::CurrentLocals& view = AIInterpreter::detail::g_CurrentLocals;
  AIDecodedCache& cache = *view.mp_Cache;
  Run& run = SlotOf(cache, cell);
  const uint64_t key = reinterpret_cast<uintptr_t>(cell) | cache.mu64_GenerationKey;
  if (run.mu64_Key != key || run.mp_Entries != view.mp_Entries) [[unlikely]] {
    // Cells lie in user space, below the generation's bits.
    if (reinterpret_cast<uintptr_t>(cell) >> AIDecoded::kGenerationShift != 0) return nullptr;
    DecodeFor(run, cell, key);
  }
  if (run.mu32_Count == 0 || run.mu32_Need > view.mu32_Room) return nullptr;
  return &run;
}

// Runs the decoded run at cell (out of line: a look that finds no run
// stays cheap); byJump is set where it left by a jump.
[[gnu::noinline]] AIResult Execute(Run& run, AICell* cell, bool* byJump);

// What a run calls in place of a call keyword that remembers its
// resolution, by the record's cell in the instruction.
template <uint32_t RecordCell>
AIResult CallFromRun(AICell* instruction);
extern template AIResult CallFromRun<0>(AICell*);
extern template AIResult CallFromRun<1>(AICell*);
extern template AIResult CallFromRun<2>(AICell*);
inline constexpr AIHandler kCallsFromRuns[3] = {CallFromRun<0>, CallFromRun<1>, CallFromRun<2>};

// The frame of a procedure called from the current one (caller, the
// frame after it), its locals' base and marks already there, filled and
// made current as the interpreter's call fills it; answers what its end
// restores.
[[gnu::always_inline]] inline AIContextSave EnterCalled(AIContext* context, const AIFrame& caller, AIFrame& frame,
                                                        const AIProcedure* procedure) {
  const AIContextSave saved{context->mp_HomeObject, context->m_HomeInstance, caller.m_Instance};
  ++context->mu32_FrameIndex;
  AICallFrames::FillCalled(frame, caller, nullptr, procedure);
  return saved;
}

// The end of a call entered so (result where its code stopped): its marks
// given back, the caller's frame current again with its view and context,
// and where the caller goes on after the call at record.
AIResult LeaveCalled(AIContext* context, AIFrame& frame, const AIContextSave& saved, AIResult result,
                     AICell* record);

}  // namespace AIStraightRun
