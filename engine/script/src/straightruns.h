#pragma once
// Straight runs: the decoded form of a run of instructions without
// branches inside it (fetches of plain 4-byte and vector locals, 4-byte and
// vector constants, the integer and float operators without a failure
// case, the int-to-float conversion, the vector sum, difference and
// scaling, 4-byte and vector assignments to a local, a local counter's
// step, the argument marks of a call about to be made, another keyword or
// library function: a call whose result the run takes once it is back (a
// procedure's call by name, a native call), or an engine variable's
// fetch), up to
// and including a jump or a procedure's 4-byte result that ends it. A
// procedure's first instructions, the pops of its 4-byte parameters from
// the values its caller stacked, start a run of their own, and so do a
// local counter's step that no local's fetch follows (a loop's step before
// its jump back) and a keyword or function of one cell that a jump leads
// to (the head of a loop over engine variables; a run that leaves by a
// jump enters that run itself). An unconditional jump is followed (twice at most); a jump
// back to the run's start goes round inside the run, so a loop over locals,
// tested at the top or at the bottom, runs as one run. A popping
// conditional jump neither of whose ways leads back to the start leaves
// the run when it is taken and goes on with the run otherwise (a loop's
// test at the top followed by its body).
//
// Steps that follow one another share one dispatch where that is common
// in compiled code: two locals fetched in a row, an integer operator on the
// constant before it, a popping jump on the integer just computed (a
// loop's or a condition's comparison).
//
// A keyword or function inside a run is called with the stacks as the
// single steps would leave them; the run goes on after it only when it went
// on to the next instruction with the run's values below its call marks
// (or all of them, for a fetch) as they were and one 4-byte value on them,
// the interpreter's change count unmoved (so the frame, its code, marks
// and locals, the buffers, the registry and this run are unchanged); the
// values stacked by reference are read again then. Otherwise the run
// leaves there; a function without call marks that popped values of the
// run's and left one 4-byte value on those below them has the run decoded
// again to go on after it with that many values (checked at each call as
// above), and one that left other stacks ends the run before it from then
// on (a run it starts is dropped). A call keyword that remembers its resolution, once the call
// has resolved, has the run decoded again to take the procedure it finds
// in when that procedure pops a parameter of each argument's size (4 bytes
// or a vector) and then assigns its locals, branches between its
// statements (forward, or back for a loop) and returns 4-byte or vector
// values computed from its locals and constants, calling nothing but
// functions without call marks (with the values below the call's marks
// all 4-byte ones; a call
// with a vector stacked is made by no step of the run: the run leaves
// before it when its callee is not taken in or its guard fails): its steps follow the call's inside the run
// (its statements ending at the call's marks, a branch, a jump or a
// return going on at the step it leads to, a function called in the
// callee's frame filled around it, its pop count the one the callee's own
// run learned; when the function does not go on as the run expects, or
// names another instance or home object, the callee's code goes on from
// there in that frame and the run leaves after the call), guarded
// at each call (the home
// instance, its model and the resolution change count as remembered, the
// procedure's code and locals, the room for its locals), the call's own
// step making the call otherwise.
//
// A run is decoded once against the running frame's locals description and
// kept beside the code, keyed like the decoded groups (the run's first cell,
// the generation AIDecodedCode::Forget advances, the description's entries
// and the room its locals need), so a stale run is never used. It runs with
// the stacked 4-byte value on top in a register and those below it in an
// array (vectors are read where they were stacked): each push still writes its address,
// extent and (for a computed value) its bytes where the single steps would,
// and each statement end resets the stacks to the frame's marks, so the
// stacks, the slots above them and the variables end exactly as the
// instructions one by one leave them. A statement runs only when the stacks
// have room for all of its pushes; otherwise the run stops at the
// statement's start and the single steps go on from there (and refuse what
// they refuse). A start the local fetch fuses on its own (a fetch followed
// by an operand and an integer comparison or assignment, a vector local
// not followed by a call's marks) is left to it.
#include <cstdint>

#include "script/cell.h"
#include "script/functionregistry.h"
#include "script/handlers.h"

namespace AIStraightRun {

// What TryRun answers when no run starts at a cell (never a cell's
// address nor an exit code).
inline constexpr AIResult kNoRun = -1;

// Runs the straight run that starts at cell (a local's fetch or step, a
// 4-byte constant or a parameter's pop) and answers where the code goes
// on; kNoRun when no run starts there (the caller then runs the
// instruction as before).
AIResult TryRun(AICell* cell);

// Drops every decoded run (the generation wrapped).
void Clear();

// A keyword or library function the dispatch calls (no kind of its own),
// as runs start with where a jump leads to one of one cell.
inline bool HeadedByFunction(const AICell* cell) {
  namespace registry = AIFunctionRegistry::detail;
  const uint32_t index = cell->mu32_Word0;
  return index < registry::g_HandlerCount && registry::g_pDispatchKinds[index] == kAIFuseNone && !cell->IsEnd();
}

}  // namespace AIStraightRun
