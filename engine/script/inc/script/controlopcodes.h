#pragma once
// The keywords that move execution: branches and switches, yields, waits
// and "during" blocks, calls of procedures by name and signals built from
// a name, tracks run from code, returns, and the argument bookkeeping of
// procedure calls. The core library registers them from this table.
//
// A call whose name resolves to nothing is skipped (and logged once per
// instruction); the code continues after it. Yields and waits of code that
// runs neither a rule nor a track slot of a script instance store nothing.
#include <cstdint>

#include "script/cell.h"
#include "script/expressionopcodes.h"

class Modifier_SCR;
struct AIFunction;

const AIKeywordEntry* AIControlOpcodes_GetTable(uint32_t* count);
void AIControlOpcodes_Register(uint32_t owner);
// The 25 keyword numbers without a keyword ("SCR_eval_Void"), which abort
// the running code like "returninstance".
void AIVoidKeywords_Register(uint32_t owner);
// Whether the handler is the keyword returning from a procedure without a
// result (return).
bool AIControlOpcodes_IsReturn(AIHandler handler);

// Where the running code's yields and waits store their timer and resume
// address: the running rule state, the running track slot (or its
// replaced track while it finishes); null fields when the code runs
// neither (a callback, code of another kind).
struct AIYieldSlot {
  float* mpf_Timer = nullptr;
  AICell** mpp_Resume = nullptr;
};
AIYieldSlot AIInstance_YieldSlot();

// The track a call of that track runs: an overridable track (flag 0x2) is
// replaced by the first function of the same name along the instance's
// model chain, starting at the model with that key (any key: the
// instance's model); without a match, or when no model has the key, the
// track itself.
AIFunction* ScriptModel_ResolveTrack(const Modifier_SCR* instance, AIFunction* track, uint32_t modelKey);
