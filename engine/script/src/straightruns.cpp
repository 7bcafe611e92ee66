#include "straightruns.h"

#include <algorithm>
#include <cstring>

#include "callframes.h"
#include "callsites.h"
#include "decodedgroups.h"
#include "inlineops.h"
#include "intoperators.h"
#include "localfetch.h"
#include "script/code.h"
#include "script/functionregistry.h"

namespace AIStraightRun {

namespace {

// What a decoded step does. Depths (d) count the run's stacked values
// from the statement's base; offsets of locals are in the frame's block,
// offsets of cells count from the run's first cell.
enum Code : uint8_t {
  kSegment,    // a statement's start: room for d pushes, else stop at cell offset
  kLocal,      // pushes the local at offset as value d
  kConstant,   // pushes the constant in the code as value d
  kToFloat,    // value d becomes a float, stored in its slot
  kAffect4,    // the local at offset = value d; the statement ends
  kStepUp,     // the local at offset steps by +1
  kStepDown,   // and by -1
  kJump,       // goes on at cell offset, d values stacked
  kJumpTrue,   // pops value d: at cell offset when it is true, else at other
  kJumpFalse,  // the same when it is false
  kEnd,        // goes on at cell offset, d values stacked (the run decoded again at its next entry when
               // branch is 1: a call not resolved yet)
  kParameter,  // pops the 4-byte value on top (a vector's when branch is 12) into the local at offset
               // (before any push; else stop at other)
  kReturn,     // value d becomes a value of its own on top of the stacks (a vector when branch is 12);
               // the procedure returns
  kCallMarks,  // the argument marks of a call, d values stacked (else stop at offset)
  kExitTrue,   // pops value d: leaves the run at cell offset when it is true, else goes on
  kExitFalse,  // the same when it is false
  // + AIIntOps::Index: value d = value d (op) value d+1, stored in its slot
  kInt = 16,
  // + AIInlineOps::FloatOp: the same with floats
  kFloat = 32,
  // + AIIntOps::Index: the local at offset (op)= value d; the statement ends
  kIntAffect = 48,
  // + AIIntOps::Index: the constant in the code pushed as value d+1, then
  // value d = value d (op) the constant (the two steps in one)
  kIntConstant = 64,
  // + AIIntOps::Index: kInt, then the popping jump on its result (its
  // ways and sense as a branch's below)
  kIntBranch = 80,
  // + AIIntOps::Index: kIntConstant, then the popping jump on its result
  kIntConstantBranch = 96,
  kLocalPair = 112,  // pushes the local at offset as value d and the one at other as d+1
  kLocalVector,      // pushes the 12-byte local at offset as value d
  kConstantVector,   // pushes the 12-byte constant in the code as value d
  kVecPlus,          // value d = value d + value d+1 (vectors)
  kVecMinus,         // value d = value d - value d+1
  kVecScale,         // value d = value d (a vector) * value d+1 (a float)
  kVecAffect,        // the 12-byte local at offset = value d; the statement ends
  // calls the handler of the one-cell instruction at cell offset, d 4-byte
  // values stacked: when it goes on at cell other, having left the values
  // below the marks of its call (or all d) as they were and a 4-byte value
  // on them (branch holds the depth then), the run goes on; else it leaves
  kHandler,
  // the variable value d - 1 points at (a handler's result) = value d, or
  // (op in branch, 16 for none) op= value d; the statement ends. A null
  // variable leaves the run at cell offset
  kAffectThrough,
  // the variable value d points at (a handler's result) steps by +1
  // (branch 0) or -1; the statement ends. A null one leaves at cell offset
  kStepThrough,
  // + AIIntOps::Index: the local at offset pushed as value d and the
  // constant in the code as d+1, then value d = the local (op) the constant
  kLocalIntConstant = 128,
  // + AIIntOps::Index: kLocalIntConstant, then the popping jump on its result
  kLocalIntConstantBranch = 144,
  // + AIIntOps::Index: kInt, then the 4-byte local at other = its result
  // (an assignment of the value computed; the statement ends)
  kIntSet = 160,
  // + AIIntOps::Index: kIntConstant, then the same assignment
  kIntConstantSet = 176,
  // + AIIntOps::Index: kLocalIntConstant, then the same assignment
  kLocalIntConstantSet = 192,
  // + AIInlineOps::FloatOp: kFloat, then the same assignment
  kFloatSet = 208,
  // + AIIntOps::Index: the local at other steps (by -1 with
  // kBranchStepsDown, else +1), then kLocalIntConstantBranch on it (a
  // counter's step and test)
  kStepBranch = 224,
  kStepUpRound = 240,    // kStepUp, then round the run from its start
  kStepDownRound,        // kStepDown, then the same
  // A remembered call whose callee's code is taken into the run (below):
  // when the call still resolves to the procedure taken in and its locals
  // fit, the callee's frame gets its locals' base, value d (the top) joins
  // those below it and the callee's steps follow; otherwise the call's own
  // step, other steps on, makes the call
  kInlineCall,
  // the callee's parameter at offset (after the caller's locals) = value d,
  // then the value below the call's marks (value branch - 1) is the top
  kArgument,
  // the callee's result: value d becomes a value of its own (its slot), the
  // call's marks are given back and the call's own step after it skipped
  kInlineReturn,
  // a remembered call's step (kHandler) that takes its callee in once the
  // call has resolved: the run is decoded again at its next entry
  kRememberedCall,
  // kArgument of a vector parameter, read where the value was stacked
  kVectorArgument,
  // kInlineReturn of a vector result, copied into its slot
  kInlineVectorReturn,
  // kHandler of a callee taken in (offset counting from the callee's first
  // cell, other the steps back to the call's guard above its low 8 bits
  // and the instruction's cells in them): called in the callee's frame,
  // filled and made current as the call fills it; going on otherwise as
  // the call goes on from there
  kTakenHandler,
  kCodes,
};

// A fused branch, decoded into the way the run keeps going: it keeps going
// when its value's truth is kBranchKeepsOnTrue, on past it (kBranchGoesOn)
// or round the run from its start, and leaves at offset otherwise (round
// again when offset is 0 too). A local the step fetches is at other.
constexpr uint8_t kBranchKeepsOnTrue = 1;
constexpr uint8_t kBranchGoesOn = 2;
constexpr uint8_t kBranchStepsDown = 4;
// A callee's step taken in that ends its statement has this bit in its
// branch byte, with the depth of the call's marks, where the statement
// ends (a step of the caller's that ends one has a branch byte below it).
constexpr uint8_t kEndsAtCallMarks = 0x80;

// The code of an integer step followed by a popping jump on its result;
// kEnd for any other step.
uint8_t BranchOf(uint8_t code) {
  if (code >= kInt && code < kInt + 16) return uint8_t(kIntBranch + (code - kInt));
  if (code >= kIntConstant && code < kIntConstant + 16) return uint8_t(kIntConstantBranch + (code - kIntConstant));
  if (code >= kLocalIntConstant && code < kLocalIntConstant + 16)
    return uint8_t(kLocalIntConstantBranch + (code - kLocalIntConstant));
  return kEnd;
}

// The code of an operator step followed by a 4-byte assignment of its
// result; kEnd for any other step.
uint8_t SetOf(uint8_t code) {
  if (code >= kInt && code < kInt + 16) return uint8_t(kIntSet + (code - kInt));
  if (code >= kIntConstant && code < kIntConstant + 16) return uint8_t(kIntConstantSet + (code - kIntConstant));
  if (code >= kLocalIntConstant && code < kLocalIntConstant + 16)
    return uint8_t(kLocalIntConstantSet + (code - kLocalIntConstant));
  if (code >= kFloat && code < kFloat + 16) return uint8_t(kFloatSet + (code - kFloat));
  return kEnd;
}

// A remembered call whose callee's steps a run holds: the callee is a
// procedure whose code pops 4-byte parameters, one for each argument, and
// returns one 4-byte value computed from its locals and constants, calling
// nothing; its locals lie after the caller's (the caller's local size), and
// its steps' offsets count from the caller's block.
struct TakenCall {
  AICell* mp_Record = nullptr;
  const AIProcedure* mp_Procedure = nullptr;
  // What the resolution was remembered for: while the home instance's
  // model and the resolution change count are these, the call's lookup
  // finds the procedure and writes these tag bits.
  const AIModel* mp_Model = nullptr;
  uint32_t mu32_Changes = 0;
  uint32_t mu32_TagBits = 0;
  const AICell* mp_Cells = nullptr;
  const AIVarsDesc* mp_Locals = nullptr;
  const AIVarEntry* mp_Entries = nullptr;
  uint32_t mu32_CallerSize = 0;
  uint32_t mu32_Need = 0;  // bytes the callee's steps need from its block
};

struct Step {
  uint8_t mu8_Code = kEnd;
  uint8_t mu8_D = 0;
  uint8_t mu8_Branch = 0;
  int32_t mi32_Offset = 0;
  int32_t mi32_Other = 0;
  // Bytes of the values below value d (where its slot lies, and the
  // stacks' top above the statement's base when d values are left); for
  // a statement's start, the most its pushes take.
  uint32_t mu32_Bytes = 0;
  // The constant in the code; for a handler's step, the handler; for a
  // call taken in, what the call resolved to when it was.
  union {
    const uint8_t* mp_Constant = nullptr;
    AIHandler mp_Handler;
    const TakenCall* mp_Taken;
  };
  // Where the runner's code for the step lies, filled in once the run is
  // decoded: a step's dispatch is one indirect jump.
  const void* mp_Label = nullptr;
};

constexpr uint32_t kMaxSteps = 40;
constexpr uint32_t kMaxTaken = 4;
// Decodings of a run that a call's first resolution asks for.
constexpr uint8_t kMaxRelinks = 2;
constexpr uint32_t kMaxDepth = 16;
constexpr uint32_t kRuns = 256;
// Unconditional jumps a run follows.
constexpr uint32_t kMaxFollows = 2;
// Cells of the longest keyword a run calls (a call by a name of 64 cells).
constexpr size_t kMaxInstructionCells = 72;
// (A callee's handler step keeps its instruction's cells in 8 bits.)
static_assert(kMaxInstructionCells < 256);

struct Run {
  uint64_t mu64_Key = 0;  // the first cell with the generation, as the groups key theirs
  const AIVarEntry* mp_Entries = nullptr;
  uint32_t mu32_Need = 0;  // bytes the run's locals need from the frame's block
  uint32_t mu32_Count = 0; // steps; 0 when no run starts at the cell
  bool mb_Labelled = false; // the steps hold their runners' addresses
  // The most values and bytes a statement start of the run takes.
  uint8_t mu8_MostDepth = 0;
  uint32_t mu32_MostBytes = 0;
  bool mb_CallsOut = false; // a step calls a keyword or function, or prepares a call's marks
  uint8_t mu8_Relinks = 0;  // decodings asked for by calls' resolutions since the run was found
  Step ma_Steps[kMaxSteps];
};

Run g_Runs[kRuns];
// The calls each run took in (beside the runs: a run's size stays what the
// lookup's address arithmetic is cheapest for).
TakenCall g_Taken[kRuns][kMaxTaken];

// A function a run calls without call marks that popped values of the
// run's own (its arguments) and left one 4-byte value on those below them:
// the cell offset of its call and the values left, so that the run,
// decoded again, goes on after it. Kept while a run is decoded again at its
// calls' request; forgotten when its slot is decoded for anything else.
struct LearnedPops {
  int32_t mi32_At = -1;
  uint8_t mu8_After = 0;
};
LearnedPops g_Learned[kRuns][kMaxRelinks];

// The values a call at offset leaves (d before it) as learned; d + 1 (a
// fetch's) when nothing was learned for it.
uint32_t AfterCallAt(const LearnedPops* learned, int32_t offset, uint32_t d) {
  if (learned != nullptr)
    for (uint32_t k = 0; k < kMaxRelinks; ++k)
      if (learned[k].mi32_At == offset && learned[k].mu8_After >= 1 && learned[k].mu8_After <= d)
        return learned[k].mu8_After;
  return d + 1;
}

// The pops learned by the run at cell in its own slot (a callee's, decoded
// to be taken in, with its own locals in the view); null when the slot
// holds another run.
const LearnedPops* LearnedInOwnSlot(const AICell* cell);

// What a run calls in place of a call keyword that remembers its
// resolution (below), by the record's cell in the instruction.
template <uint32_t RecordCell>
AIResult CallFromRun(AICell* instruction);
constexpr AIHandler kCallsFromRuns[3] = {CallFromRun<0>, CallFromRun<1>, CallFromRun<2>};

// Cells of different code often lie a power of two apart: the slot mixes
// in the address's higher bits.
Run& SlotOf(const AICell* cell) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(cell) >> 3;
  return g_Runs[(at ^ (at >> 8) ^ (at >> 16)) & (kRuns - 1)];
}

constexpr uint16_t kByAddress = AIVarEntry::kFlagByReference | AIVarEntry::kFlagArrayByReference;

// The plain local of size bytes an instruction names; null otherwise.
const AIVarEntry* PlainLocal(const AICell* instruction, uint32_t size) {
  const AIVarEntry* entry = AILocalFetch::Entry(instruction);
  if (entry == nullptr || (entry->mu16_Flags & kByAddress) || entry->mu32_Size != size) return nullptr;
  return entry;
}
const AIVarEntry* PlainWord(const AICell* instruction) { return PlainLocal(instruction, 4); }

constexpr uint32_t kVectorBytes = 12;
// The source of a value a handler stacked (an engine variable's address,
// a function's result); other values not from a local are -1.
constexpr int64_t kThrough = -2;

uint8_t KindAt(const AICell* cell) {
  namespace registry = AIFunctionRegistry::detail;
  const uint32_t index = cell->mu32_Word0;
  if (cell->IsEnd() || index >= registry::g_HandlerCount) return kAIFuseNone;
  return registry::g_pDispatchKinds[index];
}

// A start the local fetch fuses on its own.
bool FusedStart(const AICell* cell) {
  using AIFunctionRegistry::FusionTagAt;
  const uint8_t second = FusionTagAt(cell[2].mu32_Word0);
  if (second != kAIFuseLocal && second != kAIFuseConstant4) return false;
  const uint8_t kind = FusionTagAt(cell[4].mu32_Word0) & kAIFuseKindMask;
  return kind == kAIFuseIntCompare || kind == kAIFuseIntAffect;
}

bool Fails(uint32_t op) { return op == AIIntOps::kDiv || op == AIIntOps::kMod; }

int32_t CellsFrom(const AICell* start, const AICell* at) { return static_cast<int32_t>(at - start); }

void Decode(Run& run, AICell* cell, bool takeCallsIn = true);

// Steps a callee's taken-in code may hold: pushes and operators that
// neither fail nor end a statement.
bool TakesIn(uint8_t code) {
  return code == kLocal || code == kConstant || code == kToFloat || code == kLocalPair || code == kLocalVector ||
         code == kConstantVector || code == kVecPlus || code == kVecMinus || code == kVecScale ||
         (code >= kInt && code < kFloat + 16) || (code >= kIntConstant && code < kIntConstant + 16) ||
         (code >= kLocalIntConstant && code < kLocalIntConstant + 16);
}
// Steps that end a statement by an assignment to a local, and a local
// counter's step between statements.
bool AssignsLocal(uint8_t code) {
  return code == kAffect4 || code == kVecAffect || code == kStepUp || code == kStepDown ||
         (code >= kIntAffect && code < kIntAffect + 16) || (code >= kIntSet && code < kFloatSet + 16);
}
// A popping jump fused with the value it tests.
bool FusedBranch(uint8_t code) {
  return (code >= kIntBranch && code < kIntConstantBranch + 16) ||
         (code >= kLocalIntConstantBranch && code < kLocalIntConstantBranch + 16) ||
         (code >= kStepBranch && code < kStepBranch + 16);
}
// A step that leaves the run for the cell at its offset on one way and goes
// on past it on the other (or on no other way: a jump).
bool LeavesForward(const Step& step) {
  const uint8_t code = step.mu8_Code;
  return code == kExitTrue || code == kExitFalse || code == kJump ||
         (FusedBranch(code) && (step.mu8_Branch & kBranchGoesOn));
}
// Moves the locals a step reads or writes by shift bytes.
void ShiftLocals(Step& step, int32_t shift) {
  const uint8_t code = step.mu8_Code;
  if (code == kLocal || code == kLocalPair || code == kLocalVector || code == kAffect4 || code == kVecAffect ||
      code == kStepUp || code == kStepDown || (code >= kIntAffect && code < kIntAffect + 16) ||
      (code >= kLocalIntConstant && code < kLocalIntConstant + 16) ||
      (code >= kLocalIntConstantSet && code < kLocalIntConstantSet + 16))
    step.mi32_Offset += shift;
  if (code == kLocalPair || (code >= kIntSet && code < kFloatSet + 16) ||
      (code >= kLocalIntConstantBranch && code < kLocalIntConstantBranch + 16) ||
      (code >= kStepBranch && code < kStepBranch + 16))
    step.mi32_Other += shift;
}

// For each run, the step a step that leaves the run (a jump, a popping
// jump's way out) goes on at instead, when that way leads to a later
// statement inside the run (a callee's branch taken in); 0 otherwise.
uint8_t g_Targets[kRuns][kMaxSteps];

enum class Taking { kTaken, kNotResolved, kNotTaken };

// The statement start among a callee's steps from first to n that begins
// at the cell at offset; n when none does.
uint32_t LandingOf(const Step* steps, uint32_t first, uint32_t n, int32_t offset) {
  for (uint32_t j = first; j < n; ++j)
    if (steps[j].mu8_Code == kSegment && steps[j].mi32_Offset == offset) return j;
  return n;
}

// Takes the callee of the remembered call at record into the run: the call
// at depth d, its marks taken at depth marked, bytes[k] below value k, the
// run's locals needing need bytes so far. Writes the call's steps from
// steps[count] and widens the statement's start at segment; kTaken when it
// did (returned then holds the result's bytes, 4 or a vector's), kNotResolved
// when the call has not resolved yet.
Taking TakeCalleeIn(Run& run, uint32_t& taken, Step* steps, uint32_t& count, uint32_t segment, AICell* record,
                    uint32_t d, uint32_t marked, const uint32_t* bytes, uint32_t need, uint32_t& returned) {
  const AICallSites::RememberedCall& remembered = AICallSites::RememberedAt(record);
  if (remembered.mp_Record != record || remembered.mp_Procedure == nullptr || remembered.mp_Model == nullptr ||
      remembered.mu32_Changes != ScriptModel_ResolutionChanges())
    return Taking::kNotResolved;
  const AIProcedure* const procedure = remembered.mp_Procedure;
  AIInterpreter::detail::CurrentLocals& view = AIInterpreter::detail::g_CurrentLocals;
  const AIVarsDesc* const locals = procedure->mp_Locals;
  if (procedure->mp_NativeEntry != nullptr || procedure->mp_NativeProcedure != nullptr ||
      procedure->mp_Cells == nullptr || locals == nullptr || locals->mp_Entries == nullptr || view.mp_Frame == nullptr ||
      taken == kMaxTaken || KindAt(procedure->mp_Cells) != AIInlineOps::kPopParameter)
    return Taking::kNotTaken;
  // The caller's locals the run reads so far lie before the callee's:
  // values the run holds are the ones the callee's pops would read.
  const uint32_t callerSize = AICallFrames::LocalSizeOf(*view.mp_Frame);
  if (need > callerSize) return Taking::kNotTaken;
  Run callee;
  const AIVarEntry* const entries = view.mp_Entries;
  const uint32_t entryCount = view.mu32_Count;
  view.mp_Entries = locals->mp_Entries;
  view.mu32_Count = locals->mu32_Count;
  Decode(callee, procedure->mp_Cells, false);
  view.mp_Entries = entries;
  view.mu32_Count = entryCount;
  // One parameter an argument of its size, then statements assigning the
  // callee's locals, branches between them and returns of values of one
  // size.
  const uint32_t arguments = d - marked;
  const Step* const from = callee.ma_Steps;
  const uint32_t n = callee.mu32_Count;
  if (arguments == 0 || n < arguments + 3 || from[arguments].mu8_Code != kSegment ||
      from[n - 1].mu8_Code != kReturn || count + n + 2 > kMaxSteps - 3)
    return Taking::kNotTaken;
  // The first pop takes the last argument.
  for (uint32_t k = 0; k < arguments; ++k)
    if (from[k].mu8_Code != kParameter ||
        (from[k].mu8_Branch != 0 ? kVectorBytes : 4) != bytes[d - k] - bytes[d - 1 - k])
      return Taking::kNotTaken;
  returned = 0;
  // Where each callee step lands in the run: the callee's statement starts
  // are left out (the caller's start makes room for all of them) and land
  // on the step after them.
  const uint32_t guardAt = count;
  uint32_t landsAt[kMaxSteps];
  uint32_t copied = guardAt + 1 + arguments;
  uint32_t mostDepth = 0, mostBytes = 0;
  // A function the callee calls reads the values below the call's marks
  // as 4-byte ones.
  const bool wordsBelow = bytes[marked] == 4 * marked;
  for (uint32_t k = arguments; k < n; ++k) {
    const Step& step = from[k];
    const uint8_t code = step.mu8_Code;
    landsAt[k] = copied;
    if (code == kSegment) {
      mostDepth = std::max<uint32_t>(mostDepth, step.mu8_D);
      mostBytes = std::max(mostBytes, step.mu32_Bytes);
      continue;
    }
    ++copied;
    if (code == kReturn) {
      const uint32_t size = step.mu8_Branch != 0 ? kVectorBytes : 4;
      if (returned != 0 && returned != size) return Taking::kNotTaken;
      returned = size;
    }
    if (TakesIn(code) || AssignsLocal(code) || code == kReturn) continue;
    // A function called without call marks (no call by name: its marks
    // would be the callee's frame's).
    if (code == kHandler) {
      if (!wordsBelow || std::find(std::begin(kCallsFromRuns), std::end(kCallsFromRuns), step.mp_Handler) !=
                             std::end(kCallsFromRuns))
        return Taking::kNotTaken;
      continue;
    }
    // A way out or a jump must lead to a statement of the callee, nothing
    // stacked (a branch's test popped): a later one (an if, an early
    // return) or an earlier one (a loop's test or its body).
    if (!LeavesForward(step) || step.mu8_D != 0 || LandingOf(from, arguments, n, step.mi32_Offset) == n)
      return Taking::kNotTaken;
  }
  if (marked + mostDepth > kMaxDepth) return Taking::kNotTaken;
  // The call's own step follows the callee's.
  const uint32_t callAt = copied;
  TakenCall& call = g_Taken[&run - g_Runs][taken++];
  call = TakenCall{record,      procedure,          remembered.mp_Model,       remembered.mu32_Changes,
                   remembered.mu32_TagBits, procedure->mp_Cells, locals, locals->mp_Entries,
                   callerSize,  callee.mu32_Need};
  // The guard, the call's own step after the callee's steps.
  Step& guard = steps[count++];
  guard = Step{kInlineCall, uint8_t(d), uint8_t(marked), 0, int32_t(callAt - guardAt), bytes[d], nullptr};
  guard.mp_Taken = &call;
  for (uint32_t k = 0; k < arguments; ++k)
    steps[count++] = Step{uint8_t(from[k].mu8_Branch != 0 ? kVectorArgument : kArgument), uint8_t(d - 1 - k),
                          uint8_t(marked), int32_t(from[k].mi32_Offset + callerSize), 0, 0, nullptr};
  // The callee's values lie above the call's marks, its locals after the
  // caller's.
  uint8_t* const targets = g_Targets[&run - g_Runs];
  for (uint32_t k = arguments + 1; k < n; ++k) {
    if (from[k].mu8_Code == kSegment) continue;
    Step shifted = from[k];
    shifted.mu8_D = uint8_t(shifted.mu8_D + marked);
    shifted.mu32_Bytes += bytes[marked];
    ShiftLocals(shifted, int32_t(callerSize));
    if (AssignsLocal(shifted.mu8_Code) && shifted.mu8_Code != kStepUp && shifted.mu8_Code != kStepDown)
      shifted.mu8_Branch = uint8_t(kEndsAtCallMarks | marked);
    if (shifted.mu8_Code == kReturn) {
      shifted.mu8_Code = shifted.mu8_Branch != 0 ? kInlineVectorReturn : kInlineReturn;
      shifted.mi32_Other = int32_t(callAt - count);
    }
    if (shifted.mu8_Code == kHandler) {
      shifted.mu8_Code = kTakenHandler;
      shifted.mu8_Branch = uint8_t(shifted.mu8_Branch + marked);
      shifted.mi32_Other = int32_t((count - guardAt) << 8 | uint32_t(shifted.mi32_Other - shifted.mi32_Offset));
    }
    if (LeavesForward(shifted)) targets[count] = uint8_t(landsAt[LandingOf(from, arguments, n, from[k].mi32_Offset)]);
    shifted.mp_Label = nullptr;
    steps[count++] = shifted;
  }
  Step& start = steps[segment];
  start.mu8_D = uint8_t(std::max<uint32_t>(start.mu8_D, marked + mostDepth));
  start.mu32_Bytes = std::max(start.mu32_Bytes, bytes[marked] + mostBytes);
  return Taking::kTaken;
}

// Whether a step before count leaves for the cell at offset.
bool Targeted(const Step* steps, uint32_t count, int32_t offset) {
  for (uint32_t k = 0; k < count; ++k)
    if (LeavesForward(steps[k]) && steps[k].mi32_Offset == offset) return true;
  return false;
}

// The run's own ways out before count (the steps of a callee taken in are
// passed over) that leave for the cell at offset between statements go on
// at the run's step to instead.
void GoOnInside(const Step* steps, uint32_t count, int32_t offset, uint8_t to, uint8_t* targets) {
  for (uint32_t k = 0; k < count; ++k) {
    if (steps[k].mu8_Code == kInlineCall) {
      k += uint32_t(steps[k].mi32_Other) - 1;
      continue;
    }
    if (LeavesForward(steps[k]) && steps[k].mu8_D == 0 && steps[k].mi32_Offset == offset && targets[k] == 0)
      targets[k] = to;
  }
}

// Decodes the run at cell against the view's description; a count of 0
// when none starts there. A remembered call's callee is taken in when
// takeCallsIn is set.
void Decode(Run& run, AICell* cell, bool takeCallsIn) {
  // Code running inside a run may decode another into the run's slot.
  AIInterpreter::detail::NoteChange();
  run.mu32_Count = 0;
  run.mb_Labelled = false;
  run.mu32_Need = 0;
  const uint8_t first = KindAt(cell);
  // A vector local starts a run only before a call's marks (its own fetch
  // fuses what follows it otherwise).
  if (first == kAIFuseLocal &&
      (PlainWord(cell) == nullptr
           ? PlainLocal(cell, kVectorBytes) == nullptr || KindAt(cell + 2) != AIInlineOps::kCallMarks
           : FusedStart(cell)))
    return;
  const bool stepFirst = first == kAIFuseLocalInc || first == kAIFuseLocalDec;
  if (stepFirst && PlainWord(cell) == nullptr) return;
  // A keyword or function of one cell (an engine variable's fetch at the
  // head of a loop) starts a run where a jump leads to it.
  const bool handlerFirst = first == kAIFuseNone && !cell->IsEnd() &&
                            cell->mu32_Word0 < AIFunctionRegistry::detail::g_HandlerCount;
  if (first != kAIFuseLocal && first != kAIFuseConstant4 && first != AIInlineOps::kPopParameter && !stepFirst &&
      !handlerFirst)
    return;
  Step* steps = run.ma_Steps;
  uint32_t count = 0, need = 0, instructions = 0, taken = 0;
  uint32_t d = 0, segment = 0, follows = 0;
  bool ended = false;
  int64_t source[kMaxDepth];  // the local offset of each stacked value, or -1
  // The size of each stacked value (4, or 12 for a vector), and the bytes
  // below each.
  uint32_t size[kMaxDepth];
  uint32_t bytes[kMaxDepth + 1];
  bytes[0] = 0;
  // Values k and k + 1 below the top are 4-byte ones (or vectors).
  auto words = [&](uint32_t from, uint32_t n) {
    for (uint32_t k = d - from; k < d - from + n; ++k)
      if (size[k] != 4) return false;
    return true;
  };
  AICell* at = cell;
  // The depths at which the current statement's call marks were taken, the
  // latest last.
  uint32_t marks[kMaxDepth];
  uint32_t markCount = 0;
  // Ways out of a run decoded into its slot that lead to a statement start
  // of the run go on there (a callee decoded to be taken in maps its own).
  uint8_t* const targets = takeCallsIn ? g_Targets[&run - g_Runs] : nullptr;
  // A procedure's parameters, popped from the values its caller stacked
  // before the run (4-byte ones and vectors).
  while (KindAt(at) == AIInlineOps::kPopParameter && (at[1].mu32_Word0 == 4 || at[1].mu32_Word0 == kVectorBytes) &&
         count < kMaxSteps / 2) {
    const uint32_t offset = at[2].mu32_Word0, popped = at[1].mu32_Word0;
    if (offset > AIInterpreter::kLocalBytes) break;
    steps[count++] = Step{kParameter, 0, uint8_t(popped == 4 ? 0 : kVectorBytes), int32_t(offset),
                          CellsFrom(cell, at), 0, nullptr};
    need = std::max(need, offset + popped);
    ++instructions;
    at += 3;
  }
  if (count == 0 && first == AIInlineOps::kPopParameter) return;
  segment = count;
  steps[count++] = Step{kSegment, 0, 0, CellsFrom(cell, at), 0, 0, nullptr};
  // The ends take one step: stop decoding with room for it.
  while (count < kMaxSteps - 2) {
    const uint8_t kind = KindAt(at);
    const uint32_t op = kind & 0x0F;
    Step step{};
    bool ends = false, closes = false;
    // The bytes below a call's step, when its result changed bytes[d].
    int64_t callBytes = -1;
    if (kind == kAIFuseLocal || kind == kAIFuseConstant4 || kind == kAIFuseConstant12) {
      if (d >= kMaxDepth) break;
      uint32_t pushed = 4;
      if (kind == kAIFuseLocal) {
        const AIVarEntry* entry = PlainWord(at);
        if (entry == nullptr && (entry = PlainLocal(at, kVectorBytes)) == nullptr) break;
        pushed = entry->mu32_Size;
        step = Step{uint8_t(pushed == 4 ? kLocal : kLocalVector), uint8_t(d), 0, int32_t(entry->mu32_Offset), 0, 0,
                    nullptr};
        need = std::max(need, entry->mu32_Offset + pushed);
        source[d] = entry->mu32_Offset;
        at += 2;
      } else {
        pushed = kind == kAIFuseConstant12 ? kVectorBytes : 4;
        step = Step{uint8_t(pushed == 4 ? kConstant : kConstantVector), uint8_t(d), 0, 0, 0, 0,
                    reinterpret_cast<const uint8_t*>(&at[1])};
        source[d] = -1;
        at += pushed == 4 ? 2 : 4;
      }
      size[d] = pushed;
      bytes[d + 1] = bytes[d] + pushed;
      ++d;
    } else if (kind == kAIFuseLocalInc || kind == kAIFuseLocalDec) {
      // Only between statements: a value stacked by reference is read when
      // it is popped, after the step, not when the run took it.
      const AIVarEntry* entry = PlainWord(at);
      if (entry == nullptr || d != 0) break;
      step = Step{uint8_t(kind == kAIFuseLocalDec ? kStepDown : kStepUp), 0, 0, int32_t(entry->mu32_Offset), 0, 0, nullptr};
      need = std::max(need, entry->mu32_Offset + 4);
      at += 2;
    } else if ((kind & AIInlineOps::kFamilyMask) == AIInlineOps::kIntBinary ||
               (kind & AIInlineOps::kFamilyMask) == AIInlineOps::kFloatBinary) {
      const bool isInt = (kind & AIInlineOps::kFamilyMask) == AIInlineOps::kIntBinary;
      if (d < 2 || !words(2, 2) || (isInt && Fails(op))) break;
      --d;
      step = Step{uint8_t((isInt ? kInt : kFloat) + op), uint8_t(d - 1), 0, 0, 0, 0, nullptr};
      source[d - 1] = -1;
      at += 1;
    } else if (kind == AIInlineOps::kToFloat) {
      if (d < 1 || !words(1, 1)) break;
      step = Step{kToFloat, uint8_t(d - 1), 0, 0, 0, 0, nullptr};
      source[d - 1] = -1;
      at += 1;
    } else if (kind == AIInlineOps::kVecPlus || kind == AIInlineOps::kVecMinus || kind == AIInlineOps::kVecMulFloat) {
      const bool scale = kind == AIInlineOps::kVecMulFloat;
      if (d < 2 || size[d - 2] != kVectorBytes || size[d - 1] != (scale ? 4 : kVectorBytes)) break;
      --d;
      const uint8_t code = scale ? kVecScale : kind == AIInlineOps::kVecPlus ? kVecPlus : kVecMinus;
      step = Step{code, uint8_t(d - 1), 0, 0, 0, 0, nullptr};
      source[d - 1] = -1;
      bytes[d] = bytes[d - 1] + kVectorBytes;
      at += 1;
    } else if (kind == AIInlineOps::kVecAffect) {
      // A vector local stacked by the run takes a vector.
      if (d < 2 || source[d - 2] < 0 || size[d - 2] != kVectorBytes || size[d - 1] != kVectorBytes) break;
      step = Step{kVecAffect, uint8_t(d - 1), 0, int32_t(source[d - 2]), 0, 0, nullptr};
      d = 0;
      at += 1;
      closes = true;
    } else if ((kind == AIInlineOps::kAffect4 || (kind & AIInlineOps::kFamilyMask) == AIInlineOps::kIntAffect) &&
               d >= 2 && source[d - 2] == kThrough && words(2, 2) && (kind == AIInlineOps::kAffect4 || !Fails(op))) {
      step = Step{kAffectThrough, uint8_t(d - 1), uint8_t(kind == AIInlineOps::kAffect4 ? 16 : op), CellsFrom(cell, at), 0,
                  0, nullptr};
      d = 0;
      at += 1;
      closes = true;
    } else if (kind == AIInlineOps::kIntInc || kind == AIInlineOps::kIntDec) {
      if (d < 1 || source[d - 1] != kThrough || !words(1, 1)) break;
      step = Step{kStepThrough, uint8_t(d - 1), uint8_t(kind == AIInlineOps::kIntDec), CellsFrom(cell, at), 0, 0, nullptr};
      d = 0;
      at += 1;
      closes = true;
    } else if (kind == AIInlineOps::kAffect4 || (kind & AIInlineOps::kFamilyMask) == AIInlineOps::kIntAffect) {
      const bool plain = kind == AIInlineOps::kAffect4;
      // The target must be a local stacked by the run (a constant or a
      // temporary target is left to the single steps).
      if (d < 2 || !words(2, 2) || source[d - 2] < 0 || (!plain && Fails(op))) break;
      step = Step{uint8_t(plain ? uint32_t{kAffect4} : kIntAffect + op), uint8_t(d - 1), 0, int32_t(source[d - 2]), 0, 0, nullptr};
      d = 0;
      at += 1;
      closes = true;
    } else if (kind == AIInlineOps::kJump) {
      AICell* const target = at + 1 + std::ptrdiff_t{at[1].AsInt()};
      // A jump elsewhere is followed (a loop tested at the top goes on at
      // its test); one back to the run's start ends it and goes round.
      // A callee's code taken in keeps the jump when a way out before it
      // leads past it (the end of an if's first branch).
      if (target != cell && follows < kMaxFollows && !target->IsEnd() &&
          (takeCallsIn || !Targeted(steps, count, CellsFrom(cell, at + 2)))) {
        ++follows;
        ++instructions;
        at = target;
        continue;
      }
      step = Step{kJump, uint8_t(d), 0, CellsFrom(cell, target), 0, 0, nullptr};
      ends = true;
    } else if (kind == AIInlineOps::kCallMarks) {
      if (markCount == kMaxDepth) break;
      marks[markCount++] = d;
      step = Step{kCallMarks, uint8_t(d), 0, CellsFrom(cell, at), 0, 0, nullptr};
      at += 1;
    } else if (kind == kAIFuseNone && !at->IsEnd() && at->mu32_Word0 < AIFunctionRegistry::detail::g_HandlerCount) {
      // Another keyword or a library function: a call (its arguments above
      // the latest marks, its result left on the values below them: a
      // procedure's call by name, a native call) or a fetch (a value pushed
      // on those stacked). With a vector stacked, only a callee taken in.
      const uint32_t after = markCount != 0 ? marks[markCount - 1] + 1
                                            : AfterCallAt(takeCallsIn ? g_Learned[&run - g_Runs] : LearnedInOwnSlot(cell),
                                                          CellsFrom(cell, at), d);
      const AIFunctionRecord* record = AIFunctionRegistry::At(at->mu32_Word0);
      if (after > d + 1 || after > kMaxDepth || record == nullptr || record->mp_Wrapper == nullptr) break;
      const size_t length = AICode_CellInstructionLength(at, record->mu32_Id);
      if (length == 0 || length > kMaxInstructionCells) break;
      const uint32_t marked = markCount != 0 ? marks[markCount - 1] : d;
      if (markCount != 0) --markCount;
      step = Step{kHandler, uint8_t(d), uint8_t(after), CellsFrom(cell, at), CellsFrom(cell, at + length), 0, nullptr};
      // A call keyword that remembers its resolution calls what it found
      // from the run, or runs the callee's steps taken in; one not resolved
      // yet asks for the run to be decoded again once it has.
      const int32_t recordCell = AICallSites::RememberingRecordCell(record->mp_Wrapper);
      const bool takes = recordCell >= 0 && takeCallsIn && marked < d;
      const bool plain = words(d, d);
      if (!plain && !takes) break;
      step.mp_Handler = recordCell >= 0 ? kCallsFromRuns[recordCell] : record->mp_Wrapper;
      uint32_t returned = 4;
      if (takes) {
        const Taking taking = TakeCalleeIn(run, taken, steps, count, segment, at + recordCell, d, marked, bytes, need,
                                           returned);
        if (taking == Taking::kNotResolved && run.mu8_Relinks < kMaxRelinks && !plain) {
          // The call's own step brings only 4-byte values back: the run
          // leaves before it and is decoded again once it has resolved.
          steps[count++] = Step{kEnd, uint8_t(d), 1, CellsFrom(cell, at), 0, bytes[d], nullptr};
          ended = true;
          break;
        }
        if (taking == Taking::kNotResolved && run.mu8_Relinks < kMaxRelinks) step.mu8_Code = kRememberedCall;
        if (taking != Taking::kTaken) {
          returned = 4;
          if (!plain) break;
        } else if (!plain || returned != 4) {
          // Nor can it go on after a vector: when the guard fails, the run
          // leaves before the call.
          step = Step{kEnd, uint8_t(d), 0, CellsFrom(cell, at), 0, 0, nullptr};
        }
      }
      callBytes = bytes[d];
      d = after;
      size[d - 1] = returned;
      source[d - 1] = returned == 4 ? kThrough : -1;
      bytes[d] = bytes[d - 1] + returned;
      at += length;
    } else if (kind == AIInlineOps::kReturnValue) {
      const uint32_t returned = at[1].mu32_Word0;
      if (d < 1 || (returned != 4 && returned != kVectorBytes) || size[d - 1] != returned) break;
      step = Step{kReturn, uint8_t(d - 1), uint8_t(returned == 4 ? 0 : kVectorBytes), 0, 0, 0, nullptr};
      ends = true;
    } else if (kind == AIInlineOps::kJumpTruePop || kind == AIInlineOps::kJumpFalsePop) {
      if (d < 1 || !words(1, 1)) break;
      const bool onTrue = kind == AIInlineOps::kJumpTruePop;
      AICell* const taken = at + 1 + std::ptrdiff_t{at[1].AsInt()};
      AICell* const past = at + 2;
      if (taken != cell && past != cell) {
        // Neither way leads back to the start: the jump leaves the run when
        // taken, and the run goes on past it otherwise (a loop's test at
        // the top, followed by its body).
        --d;
        step = Step{uint8_t(onTrue ? kExitTrue : kExitFalse), uint8_t(d), 0, CellsFrom(cell, taken), 0, 0, nullptr};
        at = past;
      } else {
        step = Step{uint8_t(onTrue ? kJumpTrue : kJumpFalse), uint8_t(d - 1), 0, CellsFrom(cell, taken),
                    CellsFrom(cell, past), 0, nullptr};
        ends = true;
      }
    } else {
      break;
    }
    step.mu32_Bytes = callBytes >= 0 ? uint32_t(callBytes) : bytes[step.mu8_D];
    // Steps that follow one another in the same statement share one
    // dispatch: an integer operator on a constant just pushed takes it, two
    // locals' pushes are one, a popping jump takes the comparison (or any
    // integer result) just computed.
    Step& last = steps[count - 1];
    const uint8_t code = step.mu8_Code;
    const bool branch = code == kJumpTrue || code == kJumpFalse || code == kExitTrue || code == kExitFalse;
    if (code >= kInt && code < kInt + 16 && last.mu8_Code == kConstant && last.mu8_D == step.mu8_D + 1) {
      Step& before = steps[count - 2];
      if (before.mu8_Code == kLocal && before.mu8_D == step.mu8_D) {
        // The local the operator takes was fetched just before the constant.
        before = Step{uint8_t(kLocalIntConstant + (code - kInt)), step.mu8_D, 0, before.mi32_Offset, 0, step.mu32_Bytes,
                      last.mp_Constant};
        --count;
      } else {
        last = Step{uint8_t(kIntConstant + (code - kInt)), step.mu8_D, 0, 0, 0, step.mu32_Bytes, last.mp_Constant};
      }
    } else if (code == kAffect4 && last.mu8_D == step.mu8_D && SetOf(last.mu8_Code) != kEnd) {
      // The value assigned is the one the operator just computed.
      last.mu8_Code = SetOf(last.mu8_Code);
      last.mi32_Other = step.mi32_Offset;
    } else if (code == kLocal && last.mu8_Code == kLocal && last.mu8_D + 1 == step.mu8_D) {
      last = Step{kLocalPair, last.mu8_D, 0, last.mi32_Offset, step.mi32_Offset, last.mu32_Bytes, nullptr};
    } else if (branch && last.mu8_D == step.mu8_D && BranchOf(last.mu8_Code) != kEnd) {
      const bool goesOn = code == kExitTrue || code == kExitFalse;
      const bool onTrue = code == kJumpTrue || code == kExitTrue;
      const bool roundWhenTaken = !goesOn && step.mi32_Offset == 0;
      // A branch that goes on keeps going when not taken; one that goes
      // round, when taken if its taken way leads round.
      const bool keepsOnTrue = goesOn ? !onTrue : onTrue == roundWhenTaken;
      const uint8_t flags = uint8_t((keepsOnTrue ? kBranchKeepsOnTrue : 0) | (goesOn ? kBranchGoesOn : 0));
      last = Step{BranchOf(last.mu8_Code), step.mu8_D, flags, roundWhenTaken ? step.mi32_Other : step.mi32_Offset,
                  last.mi32_Offset, step.mu32_Bytes, last.mp_Constant};
      // A counter's step just before its test takes the test in.
      Step& before = steps[count - 2];
      if (last.mu8_Code >= kLocalIntConstantBranch && last.mu8_Code < kLocalIntConstantBranch + 16 &&
          (before.mu8_Code == kStepUp || before.mu8_Code == kStepDown) && before.mi32_Offset == last.mi32_Other) {
        last.mu8_Code = uint8_t(kStepBranch + (last.mu8_Code - kLocalIntConstantBranch));
        last.mu8_Branch |= before.mu8_Code == kStepDown ? kBranchStepsDown : 0;
        before = last;
        --count;
      }
    } else if (code == kJump && step.mi32_Offset == 0 && (last.mu8_Code == kStepUp || last.mu8_Code == kStepDown)) {
      // A counter's step just before the jump back.
      last.mu8_Code = last.mu8_Code == kStepDown ? kStepDownRound : kStepUpRound;
    } else {
      steps[count++] = step;
    }
    ++instructions;
    steps[segment].mu8_D = uint8_t(std::max<uint32_t>(steps[segment].mu8_D, d));
    steps[segment].mu32_Bytes = std::max(steps[segment].mu32_Bytes, bytes[d]);
    if (ends) {
      // A jump back to a statement start of the run between statements
      // (a loop's test inside the run) goes on there.
      const Step& jump = steps[count - 1];
      if (targets != nullptr && jump.mu8_Code == kJump && jump.mu8_D == 0 && jump.mi32_Offset != 0)
        for (uint32_t k = 0; k + 1 < count; ++k)
          if (steps[k].mu8_Code == kSegment && steps[k].mi32_Offset == jump.mi32_Offset) {
            targets[count - 1] = uint8_t(k);
            break;
          }
      // The run goes on past a jump or a return that a way out before it
      // leads past (an if's other branch, an early return, a loop's end).
      if (count < kMaxSteps - 3 && Targeted(steps, count, CellsFrom(cell, at + 2))) {
        at += 2;
        d = 0;
        markCount = 0;
        segment = count;
        steps[count++] = Step{kSegment, 0, 0, CellsFrom(cell, at), 0, 0, nullptr};
        if (targets != nullptr) GoOnInside(steps, count - 1, CellsFrom(cell, at), uint8_t(segment), targets);
        continue;
      }
      ended = true;
      break;
    }
    if (closes) {
      markCount = 0;
      segment = count;
      steps[count++] = Step{kSegment, 0, 0, CellsFrom(cell, at), 0, 0, nullptr};
      if (targets != nullptr) GoOnInside(steps, count - 1, CellsFrom(cell, at), uint8_t(segment), targets);
    }
  }
  if (!ended) {
    // Stopped before an instruction the run does not take: an empty
    // statement start is dropped, the run goes on there.
    if (steps[count - 1].mu8_Code == kSegment) --count;
    steps[count++] = Step{kEnd, uint8_t(d), 0, CellsFrom(cell, at), 0, bytes[d], nullptr};
  }
  // A single instruction gains nothing over the dispatch.
  if (instructions < 2) return;
  run.mu32_Count = count;
  run.mu32_Need = need;
  run.mu8_MostDepth = 0;
  run.mu32_MostBytes = 0;
  for (uint32_t k = 0; k < count; ++k)
    if (steps[k].mu8_Code == kSegment) {
      run.mu8_MostDepth = std::max(run.mu8_MostDepth, steps[k].mu8_D);
      run.mu32_MostBytes = std::max(run.mu32_MostBytes, steps[k].mu32_Bytes);
    }
  run.mb_CallsOut = std::any_of(steps, steps + count, [](const Step& step) {
    return step.mu8_Code == kHandler || step.mu8_Code == kRememberedCall || step.mu8_Code == kCallMarks ||
           step.mu8_Code == kTakenHandler;
  });
}

[[gnu::always_inline]] inline int32_t AsInt(uint32_t bits) { return static_cast<int32_t>(bits); }
[[gnu::always_inline]] inline float AsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
[[gnu::always_inline]] inline uint32_t Bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}
// A 4-byte counter stepped by one (down or up); answers its new value.
[[gnu::always_inline]] inline uint32_t StepWord(uint8_t* local, bool down) {
  uint32_t value;
  std::memcpy(&value, local, 4);
  value += down ? 0xFFFFFFFFu : 1u;
  std::memcpy(local, &value, 4);
  return value;
}

}  // namespace

void Clear() {
  for (Run& run : g_Runs) {
    run.mu64_Key = 0;
    run.mp_Entries = nullptr;
    run.mu32_Count = 0;
  }
}

namespace {

const LearnedPops* LearnedInOwnSlot(const AICell* cell) {
  const Run& own = SlotOf(cell);
  return (own.mu64_Key | 1) == (AIDecoded::KeyOf(cell) | 1) &&
                 own.mp_Entries == AIInterpreter::detail::g_CurrentLocals.mp_Entries
             ? g_Learned[&own - g_Runs]
             : nullptr;
}

// Decodes the run at cell into its slot for the current frame's locals
// (out of line: a look that finds its run stays short).
[[gnu::noinline]] void DecodeFor(Run& run, AICell* cell, uint64_t key) {
  const AIInterpreter::detail::CurrentLocals& view = AIInterpreter::detail::g_CurrentLocals;
  // A run whose call asked to be decoded again has its key's lowest bit
  // turned (cells are aligned).
  const bool relink = (run.mu64_Key ^ key) == 1 && run.mp_Entries == view.mp_Entries;
  run.mu8_Relinks = relink ? uint8_t(run.mu8_Relinks + 1) : 0;
  std::memset(g_Targets[&run - g_Runs], 0, kMaxSteps);
  if (!relink)
    for (LearnedPops& learned : g_Learned[&run - g_Runs]) learned = LearnedPops{};
  Decode(run, cell);
  run.mu64_Key = key;
  run.mp_Entries = view.mp_Entries;
}

// The run decoded at cell for the current frame's locals (decoded now if
// the slot holds another), or null when none starts there or the frame's
// block is too short for it. The current frame is known.
[[gnu::always_inline]] inline Run* Find(AICell* cell) {
  const AIInterpreter::detail::CurrentLocals& view = AIInterpreter::detail::g_CurrentLocals;
  Run& run = SlotOf(cell);
  const uint64_t key = reinterpret_cast<uintptr_t>(cell) | AIDecoded::detail::g_GenerationKey;
  if (run.mu64_Key != key || run.mp_Entries != view.mp_Entries) [[unlikely]] {
    // Cells lie in user space, below the generation's bits.
    if (reinterpret_cast<uintptr_t>(cell) >> AIDecoded::kGenerationShift != 0) return nullptr;
    DecodeFor(run, cell, key);
  }
  if (run.mu32_Count == 0 || run.mu32_Need > view.mu32_Room) return nullptr;
  return &run;
}

// A call taken in goes in when it resolves as it did when its callee was
// taken in, the callee is still the code and locals taken in, and its
// locals fit after the caller's (room bytes from the caller's first): what
// the callee's frame holds while its steps run is then its locals' base
// (and the call's marks).
[[gnu::noinline]] bool EntersTakenCall(const TakenCall& taken, const AIFrame* frame, uint32_t room) {
  AIContext* const context = AIContext::Get();
  const AIProcedure* const procedure = taken.mp_Procedure;
  const uint32_t index = context->mu32_FrameIndex;
  const uint32_t callerSize = taken.mu32_CallerSize;
  const uintptr_t home = context->m_HomeInstance;
  // As the remembered call's check: the call runs for the home instance,
  // whose model and resolutions are those the procedure was found for.
  if (context->m_CurrentInstance != home ||
      AICallSites::ModelOf(reinterpret_cast<const Modifier*>(home)) != taken.mp_Model ||
      ScriptModel_ResolutionChanges() != taken.mu32_Changes)
    return false;
  AICallSites::WriteResolution(taken.mp_Record, taken.mu32_TagBits, procedure);
  if (procedure->mp_NativeEntry != nullptr ||
      procedure->mp_NativeProcedure != nullptr || procedure->mp_Cells != taken.mp_Cells ||
      procedure->mp_Locals != taken.mp_Locals || taken.mp_Locals->mp_Entries != taken.mp_Entries ||
      index + 1 >= AIContext::kFrameCount || &context->ma_Frames[index] != frame ||
      AICallFrames::LocalSizeOf(*frame) != callerSize ||
      callerSize + std::max<uint32_t>(procedure->mu16_LocalSize, taken.mu32_Need) > room)
    return false;
  context->ma_Frames[index + 1].mu32_LocalBase = frame->mu32_LocalBase + callerSize;
  return true;
}

// Whether the call at offset (d values stacked before it, after expected
// after it) popped values of the run's as a function without call marks
// does, leaving 4-byte values on the stacks from the run's base (at
// baseDepth and baseTop; extents from the base's); if so, notes how many
// and turns the run's key so that the run is decoded again at its next
// entry. A run decoded again too often learns nothing more.
[[gnu::noinline]] bool LearnsPops(Run& run, int32_t offset, uint32_t d, uint32_t after, uint32_t baseDepth,
                                  uint32_t baseTop, const uint32_t* extents) {
  const AIStack::detail::StackState& s = AIStack::detail::g_Stack;
  const uint32_t left = s.mu32_Depth > baseDepth ? s.mu32_Depth - baseDepth : 0;
  if (left == 0 || left > d || after != d + 1 || s.mu32_Top != baseTop + 4 * left || extents[left - 1] < 4 ||
      run.mu8_Relinks >= kMaxRelinks)
    return false;
  LearnedPops* const learned = g_Learned[&run - g_Runs];
  LearnedPops* free = nullptr;
  for (uint32_t k = 0; k < kMaxRelinks; ++k) {
    if (learned[k].mi32_At == offset) return false;
    if (free == nullptr && learned[k].mi32_At < 0) free = &learned[k];
  }
  if (free == nullptr) return false;
  *free = LearnedPops{offset, uint8_t(left)};
  run.mu64_Key ^= 1;
  return true;
}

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
// stays cheap).
[[gnu::noinline]] AIResult Execute(Run& run, AICell* const cell, bool* byJump) {
  // Threaded: each step's code jumps straight to the next step's.
  static void* const kLabels[kCodes] = {
      &&segment, &&local, &&constant, &&toFloat, &&affect4, &&stepUp, &&stepDown, &&jump, &&jumpTrue, &&jumpFalse,
      &&end, &&parameter, &&giveBack, &&callMarks, &&exitTrue, &&exitFalse,
      &&int0, &&int1, &&int2, &&int3, &&int4, &&int5, &&int6, &&int7,
      &&int8, &&int9, &&int10, &&int11, &&int12, &&int13, &&int14, &&int15,
      &&float0, &&float1, &&float2, &&float3, &&float4, &&float5, &&float6, &&float7,
      &&float8, &&float9, &&end, &&end, &&end, &&end, &&end, &&end,
      &&affect0, &&affect1, &&affect2, &&affect3, &&affect4op, &&affect5, &&affect6, &&affect7,
      &&affect8, &&affect9, &&affect10, &&affect11, &&affect12, &&affect13, &&affect14, &&affect15,
      &&intK0, &&intK1, &&intK2, &&intK3, &&intK4, &&intK5, &&intK6, &&intK7,
      &&intK8, &&intK9, &&intK10, &&intK11, &&intK12, &&intK13, &&intK14, &&intK15,
      &&intB0, &&intB1, &&intB2, &&intB3, &&intB4, &&intB5, &&intB6, &&intB7,
      &&intB8, &&intB9, &&intB10, &&intB11, &&intB12, &&intB13, &&intB14, &&intB15,
      &&intKB0, &&intKB1, &&intKB2, &&intKB3, &&intKB4, &&intKB5, &&intKB6, &&intKB7,
      &&intKB8, &&intKB9, &&intKB10, &&intKB11, &&intKB12, &&intKB13, &&intKB14, &&intKB15,
      &&localPair, &&localVector, &&constantVector, &&vecPlus, &&vecMinus, &&vecScale, &&vecAffect, &&handler,
      &&affectThrough, &&stepThrough, &&end, &&end, &&end, &&end, &&end, &&end,
      &&intLK0, &&intLK1, &&intLK2, &&intLK3, &&intLK4, &&intLK5, &&intLK6, &&intLK7,
      &&intLK8, &&intLK9, &&intLK10, &&intLK11, &&intLK12, &&intLK13, &&intLK14, &&intLK15,
      &&intLKB0, &&intLKB1, &&intLKB2, &&intLKB3, &&intLKB4, &&intLKB5, &&intLKB6, &&intLKB7,
      &&intLKB8, &&intLKB9, &&intLKB10, &&intLKB11, &&intLKB12, &&intLKB13, &&intLKB14, &&intLKB15,
      &&intS0, &&intS1, &&intS2, &&intS3, &&intS4, &&intS5, &&intS6, &&intS7,
      &&intS8, &&intS9, &&intS10, &&intS11, &&intS12, &&intS13, &&intS14, &&intS15,
      &&intKS0, &&intKS1, &&intKS2, &&intKS3, &&intKS4, &&intKS5, &&intKS6, &&intKS7,
      &&intKS8, &&intKS9, &&intKS10, &&intKS11, &&intKS12, &&intKS13, &&intKS14, &&intKS15,
      &&intLKS0, &&intLKS1, &&intLKS2, &&intLKS3, &&intLKS4, &&intLKS5, &&intLKS6, &&intLKS7,
      &&intLKS8, &&intLKS9, &&intLKS10, &&intLKS11, &&intLKS12, &&intLKS13, &&intLKS14, &&intLKS15,
      &&floatS0, &&floatS1, &&floatS2, &&floatS3, &&floatS4, &&floatS5, &&floatS6, &&floatS7,
      &&floatS8, &&floatS9, &&end, &&end, &&end, &&end, &&end, &&end,
      &&intSB0, &&intSB1, &&intSB2, &&intSB3, &&intSB4, &&intSB5, &&intSB6, &&intSB7,
      &&intSB8, &&intSB9, &&intSB10, &&intSB11, &&intSB12, &&intSB13, &&intSB14, &&intSB15,
      &&stepRound, &&stepRound, &&inlineCall, &&argument, &&inlineReturn, &&rememberedCall,
      &&vectorArgument, &&inlineVectorReturn, &&takenHandler};
  if (!run.mb_Labelled) [[unlikely]] {
    for (uint32_t k = 0; k < run.mu32_Count; ++k) run.ma_Steps[k].mp_Label = kLabels[run.ma_Steps[k].mu8_Code];
    run.mb_Labelled = true;
  }
  const AIInterpreter::detail::CurrentLocals& view = AIInterpreter::detail::g_CurrentLocals;
  const AIFrame* const frame = view.mp_Frame;

  AIStack::detail::StackState& s = AIStack::detail::g_Stack;
  uint8_t* const block = view.mp_Block;
  // Nothing a run does moves the buffers, the depth limit or this frame's
  // statement marks (a call's marks are the next frame's): read once.
  void** const addressBase = s.mp_Addresses;
  uint32_t* const extentBase = s.mp_Extents;
  uint8_t* const valueBase = s.mp_Values;
  const uint32_t depthLimit = s.mu32_DepthLimit;
  const uint32_t markTopSeen = frame->mu32_StatementTop, markDepthSeen = frame->mu32_StatementDepth;
  const uint32_t markTop = std::min(markTopSeen, AIStack::kValueBytes);
  const uint32_t markDepth = std::min(markDepthSeen, AIStack::kAddressEntries);
  // Room for a statement's pushes above the marks, and where they go: most
  // statements start there.
  const uint32_t markRoomDepth = depthLimit > markDepth ? depthLimit - markDepth : 0;
  const uint32_t markRoomBytes = AIStack::kValueBytes - markTop;
  // Every statement start of the run fits above the marks: one after a
  // statement's end, or at a round's start, need not be checked.
  const bool allFitAtMarks = run.mu8_MostDepth <= markRoomDepth && run.mu32_MostBytes <= markRoomBytes;
  const bool firstFitsAtMarks = run.ma_Steps[0].mu8_Code == kSegment && allFitAtMarks;
  uint32_t baseDepth = s.mu32_Depth, baseTop = s.mu32_Top;
  void** addresses = nullptr;
  uint32_t* extents = nullptr;
  uint8_t* values = nullptr;
  // The value on top of the run's stacked values is held in acc; below[k]
  // holds value k - 1 (a push moves the old top there).
  uint32_t acc = 0;
  uint32_t below[kMaxDepth + 1];
  const Step* step = run.ma_Steps;
  uint32_t d = 0;
  const uint32_t changes = AIInterpreter::detail::g_Changes;

  // Leaves by a jump (the stacks' state written) for the cell at offset:
  // TryRun enters a run that a keyword or function of one cell starts there
  // (the head of a loop over engine variables, which the dispatch would
  // only call).
#define STRAIGHT_LEAVE(offset)                                                \
  do {                                                                        \
    *byJump = true;                                                           \
    return AINext(cell, (offset));                                            \
  } while (0)
#define STRAIGHT_NEXT()              \
  do {                               \
    ++step;                          \
    d = step->mu8_D;                 \
    goto* step->mp_Label;   \
  } while (0)
  // A computed value d goes where a push would put it: its slot above the
  // values below it (all 4 bytes); it is the new top.
#define STRAIGHT_STORE(bits)                  \
  do {                                        \
    const uint32_t stored = (bits);           \
    uint8_t* slot = values + step->mu32_Bytes; \
    std::memcpy(slot, &stored, 4);            \
    addresses[d] = slot;                      \
    extents[d] = 4;                           \
    acc = stored;                             \
  } while (0)
  // The constant pushed as value d + 1 (where an operator takes it).
#define STRAIGHT_PUSH_CONSTANT(into)                                          \
  do {                                                                        \
    std::memcpy(&(into), step->mp_Constant, 4);                               \
    addresses[d + 1] = const_cast<uint8_t*>(step->mp_Constant);               \
    extents[d + 1] = 4;                                                       \
  } while (0)
  // The popping jump that takes the value just computed (value d): the
  // run goes on past it, goes round again or leaves.
#define STRAIGHT_BRANCH()                                                     \
  do {                                                                        \
    const uint8_t flags = step->mu8_Branch;                                   \
    if ((acc != 0) == ((flags & kBranchKeepsOnTrue) != 0)) {                  \
      if (flags & kBranchGoesOn) {                                            \
        acc = below[d];                                                       \
        STRAIGHT_NEXT();                                                      \
      }                                                                       \
      goto round;                                                             \
    }                                                                         \
    if (step->mi32_Offset == 0) goto round;                                   \
    goto wayOut;                                                              \
  } while (0)
  // value d (op)= value d + 1, both 4-byte integers.
#define STRAIGHT_APPLY(N)                                                     \
  do {                                                                        \
    int32_t result = 0;                                                       \
    AIIntOps::Apply(N, AsInt(below[d + 1]), AsInt(acc), &result);             \
    STRAIGHT_STORE(static_cast<uint32_t>(result));                            \
  } while (0)
  // value d (op)= the constant pushed as value d + 1.
#define STRAIGHT_APPLY_CONSTANT(N)                                            \
  do {                                                                        \
    uint32_t constant;                                                        \
    STRAIGHT_PUSH_CONSTANT(constant);                                         \
    int32_t result = 0;                                                       \
    AIIntOps::Apply(N, AsInt(acc), AsInt(constant), &result);                 \
    STRAIGHT_STORE(static_cast<uint32_t>(result));                            \
  } while (0)
#define STRAIGHT_INT(N)                                                       \
  int##N : STRAIGHT_APPLY(N);                                                 \
  STRAIGHT_NEXT();
#define STRAIGHT_INT_BRANCH(N)                                                \
  intB##N : STRAIGHT_APPLY(N);                                                \
  STRAIGHT_BRANCH();
#define STRAIGHT_INT_CONSTANT(N)                                              \
  intK##N : STRAIGHT_APPLY_CONSTANT(N);                                       \
  STRAIGHT_NEXT();
#define STRAIGHT_INT_CONSTANT_BRANCH(N)                                       \
  intKB##N : STRAIGHT_APPLY_CONSTANT(N);                                      \
  STRAIGHT_BRANCH();
  // The local at offset (other for a branch) and the constant pushed as
  // values d and d + 1, then taken by the operator: only the constant's
  // entry and the result's are left.
#define STRAIGHT_VALUE_CONSTANT(N, VALUE)                                     \
  do {                                                                        \
    uint32_t constant;                                                        \
    int32_t result = 0;                                                       \
    below[d] = acc;                                                           \
    STRAIGHT_PUSH_CONSTANT(constant);                                         \
    AIIntOps::Apply(N, (VALUE), AsInt(constant), &result);                    \
    STRAIGHT_STORE(static_cast<uint32_t>(result));                            \
  } while (0)
#define STRAIGHT_LOCAL_CONSTANT(N, LOCAL)                                     \
  do {                                                                        \
    int32_t value;                                                            \
    std::memcpy(&value, block + step->LOCAL, 4);                              \
    STRAIGHT_VALUE_CONSTANT(N, value);                                        \
  } while (0)
#define STRAIGHT_LK(N)                                                        \
  intLK##N : STRAIGHT_LOCAL_CONSTANT(N, mi32_Offset);                         \
  STRAIGHT_NEXT();
#define STRAIGHT_LKB(N)                                                       \
  intLKB##N : STRAIGHT_LOCAL_CONSTANT(N, mi32_Other);                         \
  STRAIGHT_BRANCH();
  // The counter at other stepped, then pushed with the constant, taken by
  // the operator and the popping jump.
#define STRAIGHT_STEP_BRANCH(N)                                               \
  intSB##N : {                                                                \
    const uint32_t value = StepWord(block + step->mi32_Other, step->mu8_Branch & kBranchStepsDown); \
    STRAIGHT_VALUE_CONSTANT(N, AsInt(value));                                 \
    STRAIGHT_BRANCH();                                                        \
  }
#define STRAIGHT_FLOAT(N)                                                     \
  float##N : STRAIGHT_STORE(Bits(AIInlineOps::ApplyFloat(N, AsFloat(below[d + 1]), AsFloat(acc)))); \
  STRAIGHT_NEXT();
  // The value just computed assigned to the local at other: the statement
  // ends.
#define STRAIGHT_SET()                                                        \
  do {                                                                        \
    std::memcpy(block + step->mi32_Other, &acc, 4);                           \
    goto statementEnd;                                                        \
  } while (0)
#define STRAIGHT_INT_SET(N)                                                   \
  intS##N : STRAIGHT_APPLY(N);                                                \
  STRAIGHT_SET();
#define STRAIGHT_INT_CONSTANT_SET(N)                                          \
  intKS##N : STRAIGHT_APPLY_CONSTANT(N);                                      \
  STRAIGHT_SET();
#define STRAIGHT_LKS(N)                                                       \
  intLKS##N : STRAIGHT_LOCAL_CONSTANT(N, mi32_Offset);                        \
  STRAIGHT_SET();
#define STRAIGHT_FLOAT_SET(N)                                                 \
  floatS##N : STRAIGHT_STORE(Bits(AIInlineOps::ApplyFloat(N, AsFloat(below[d + 1]), AsFloat(acc)))); \
  STRAIGHT_SET();
#define STRAIGHT_AFFECT(N, LABEL)                                             \
  LABEL : {                                                                   \
    uint8_t* local = block + step->mi32_Offset;                               \
    int32_t value, result = 0;                                                \
    std::memcpy(&value, local, 4);                                            \
    AIIntOps::Apply(N, value, AsInt(acc), &result);                           \
    std::memcpy(local, &result, 4);                                           \
    goto statementEnd;                                                        \
  }

  // A keyword's or function's call from the run (RESOLVED once it went on
  // as the run expects).
#define STRAIGHT_CALL_OUT(RESOLVED) \
  do { \
  s.mu32_Depth = baseDepth + d;                                                                            \
  s.mu32_Top = baseTop + step->mu32_Bytes;                                                                 \
  AICell* const instruction = cell + step->mi32_Offset;                                                    \
  /* The handler the registry held when the run was decoded: a registry */                                 \
  /* changed since then changed the generation the run was found with, or */                               \
  /* the change count a call out of this run checks. */                                                    \
  const AIHandler function = step->mp_Handler;                                                             \
  /* The step is read before the call: code it runs may run this run too. */                               \
  const uint32_t after = step->mu8_Branch;                                                                 \
  const int32_t handlerAt = step->mi32_Offset, goesOnAt = step->mi32_Other;                                \
  void* kept[kMaxDepth];                                                                                   \
  for (uint32_t k = 0; k + 1 < after; ++k) kept[k] = addresses[k];                                         \
  const AIResult next = function(instruction);                                                             \
  /* Anything but going on to the next cell with the stacks as the run */                                  \
  /* expects them leaves the run there: the stacks hold all it did. */                                     \
  if (next != AINext(cell, goesOnAt)) return next;                                                         \
  /* This run, its frame's code, view and statement marks, the stacks' and */                              \
  /* locals' buffers and the registry are as they were unless the change */                                \
  /* count moved. */                                                                                       \
  if (AIInterpreter::detail::g_Changes != changes) return next;                                            \
  if (s.mu32_Depth != baseDepth + after || s.mu32_Top != baseTop + 4 * after || extents[after - 1] < 4) {  \
    /* A function without call marks that popped values of the run's and */                                \
    /* left one 4-byte value on those below them: the run is decoded again */                              \
    /* at its next entry to go on after it (the stacks hold all it did). */                                \
    if (LearnsPops(run, handlerAt, d, after, baseDepth, baseTop, extents)) return next;                    \
    /* Not the stacks a call or a fetch leaves (a function popping values */                               \
    /* stacked without call marks): from now on the run ends before it */                                  \
    /* (a run it starts is dropped). */                                                                    \
    Step& ends = const_cast<Step&>(*step);                                                                 \
    ends = Step{kEnd, uint8_t(d), 0, handlerAt, 0, ends.mu32_Bytes, nullptr};                              \
    ends.mp_Label = &&end;                                                                                 \
    if (handlerAt == 0) run.mu32_Count = 0;                                                                \
    return next;                                                                                           \
  }                                                                                                        \
  /* A missing variable (a null address) is refused where it is popped. */                                 \
  if (addresses[after - 1] == nullptr) return next;                                                        \
  RESOLVED;                                                                                                \
  /* A value stacked by reference is read when popped: after the call (a */                                \
  /* run that leaves drops what it read). */                                                               \
  for (uint32_t k = 0; k + 1 < after; ++k) {                                                               \
    if (addresses[k] != kept[k] || extents[k] != 4) return next;                                           \
    std::memcpy(&below[k + 1], addresses[k], 4);                                                           \
  }                                                                                                        \
  std::memcpy(&acc, addresses[after - 1], 4);                                                              \
  STRAIGHT_NEXT();                                                                                         \
  } while (0)

  d = step->mu8_D;
  goto* step->mp_Label;

segment:
  if (baseDepth + d > depthLimit || step->mu32_Bytes > AIStack::kValueBytes - baseTop) [[unlikely]] {
    // No room for the statement's pushes: the single steps run it, from
    // the stacks as the statements before it left them (a statement
    // start's bytes are the most its pushes take, not a depth's).
    if (step->mi32_Offset == 0) return reinterpret_cast<AIResult>(cell);
    s.mu32_Depth = baseDepth;
    s.mu32_Top = baseTop;
    return AINext(cell, step->mi32_Offset);
  }
  addresses = addressBase + baseDepth;
  extents = extentBase + baseDepth;
  values = valueBase + baseTop;
  STRAIGHT_NEXT();
local : {
  uint8_t* address = block + step->mi32_Offset;
  below[d] = acc;
  std::memcpy(&acc, address, 4);
  addresses[d] = address;
  extents[d] = 4;
  STRAIGHT_NEXT();
}
localPair : {
  // Two locals pushed one after the other (values d and d + 1).
  uint8_t* first = block + step->mi32_Offset;
  uint8_t* second = block + step->mi32_Other;
  below[d] = acc;
  std::memcpy(&below[d + 1], first, 4);
  std::memcpy(&acc, second, 4);
  addresses[d] = first;
  extents[d] = 4;
  addresses[d + 1] = second;
  extents[d + 1] = 4;
  STRAIGHT_NEXT();
}
constant:
  below[d] = acc;
  std::memcpy(&acc, step->mp_Constant, 4);
  addresses[d] = const_cast<uint8_t*>(step->mp_Constant);
  extents[d] = 4;
  STRAIGHT_NEXT();
localVector:
  below[d] = acc;
  addresses[d] = block + step->mi32_Offset;
  extents[d] = kVectorBytes;
  STRAIGHT_NEXT();
constantVector:
  below[d] = acc;
  addresses[d] = const_cast<uint8_t*>(step->mp_Constant);
  extents[d] = kVectorBytes;
  STRAIGHT_NEXT();
vecPlus:
vecMinus:
vecScale : {
  // Vectors are not held in registers: read where they were stacked, the
  // result stored in its slot.
  AIInlineOps::Vec3 left, out;
  std::memcpy(&left, addresses[d], kVectorBytes);
  if (step->mu8_Code == kVecScale) {
    const float f = AsFloat(acc);
    out = {left.x * f, left.y * f, left.z * f};
  } else {
    AIInlineOps::Vec3 right;
    std::memcpy(&right, addresses[d + 1], kVectorBytes);
    out = step->mu8_Code == kVecPlus ? AIInlineOps::Vec3{left.x + right.x, left.y + right.y, left.z + right.z}
                                     : AIInlineOps::Vec3{left.x - right.x, left.y - right.y, left.z - right.z};
  }
  uint8_t* slot = values + step->mu32_Bytes;
  std::memcpy(slot, &out, kVectorBytes);
  addresses[d] = slot;
  extents[d] = kVectorBytes;
  STRAIGHT_NEXT();
}
vecAffect:
  std::memmove(block + step->mi32_Offset, addresses[d], kVectorBytes);
  goto statementEnd;
affectThrough : {
  uint8_t* target = static_cast<uint8_t*>(addresses[d - 1]);
  if (target == nullptr) [[unlikely]] {
    // The single step refuses it.
    s.mu32_Depth = baseDepth + d + 1;
    s.mu32_Top = baseTop + step->mu32_Bytes + 4;
    return AINext(cell, step->mi32_Offset);
  }
  if (step->mu8_Branch == 16) {
    std::memcpy(target, &acc, 4);
  } else {
    int32_t value, result = 0;
    std::memcpy(&value, target, 4);
    AIIntOps::Apply(step->mu8_Branch, value, AsInt(acc), &result);
    std::memcpy(target, &result, 4);
  }
  goto statementEnd;
}
stepThrough : {
  uint8_t* target = static_cast<uint8_t*>(addresses[d]);
  if (target == nullptr) [[unlikely]] {
    s.mu32_Depth = baseDepth + d + 1;
    s.mu32_Top = baseTop + step->mu32_Bytes + 4;
    return AINext(cell, step->mi32_Offset);
  }
  uint32_t value;
  std::memcpy(&value, target, 4);
  value += step->mu8_Branch != 0 ? 0xFFFFFFFFu : 1u;
  std::memcpy(target, &value, 4);
  goto statementEnd;
}
inlineCall:
  // The view is the run's as long as the change count stands (read here
  // rather than kept through the whole run).
  if (!EntersTakenCall(*step->mp_Taken, view.mp_Frame, view.mu32_Room)) [[unlikely]] {
    // The call's own step makes it (or leaves before it).
    step += step->mi32_Other;
    d = step->mu8_D;
    goto* step->mp_Label;
  }
  below[d] = acc;
  STRAIGHT_NEXT();
argument:
  // The pop of a parameter: its value is the one the run holds.
  std::memcpy(block + step->mi32_Offset, &below[d + 1], 4);
  acc = below[step->mu8_Branch];
  STRAIGHT_NEXT();
vectorArgument:
  std::memmove(block + step->mi32_Offset, addresses[d], kVectorBytes);
  acc = below[step->mu8_Branch];
  STRAIGHT_NEXT();
inlineVectorReturn : {
  uint8_t* slot = values + step->mu32_Bytes;
  std::memmove(slot, addresses[d], kVectorBytes);
  addresses[d] = slot;
  extents[d] = kVectorBytes;
  goto callEnds;
}
inlineReturn:
  // The result as the callee's return leaves it, then the call's end as a
  // call of the callee's parameters' run alone ends it.
  STRAIGHT_STORE(acc);
callEnds : {
  // The callee's frame follows the run's (the call's guard saw it current).
  AICallFrames::GiveBackMarks(view.mp_Frame[1]);
  AIContext* const context = AIContext::Get();
  context->mp_CurrentObject = context->mp_HomeObject;
  // On past the call's own step.
  step += step->mi32_Other;
  STRAIGHT_NEXT();
}
handler:
  STRAIGHT_CALL_OUT((void)0);
takenHandler : {
  // What the function may read of the frame, its code, locals and context
  // is the callee's as the call fills them. When it goes on as the run
  // expects, leaving the instances and the home object as they were (what
  // the call's end restores; an object it names serves the rest of the
  // call, which the return resets), the caller's frame is current again
  // and the callee's steps go on; otherwise the callee's code goes on from
  // there in its frame as the call runs it, and the run leaves after the
  // call. The step and the call are read before: code the function runs
  // may decode this run's slot again.
  s.mu32_Depth = baseDepth + d;
  s.mu32_Top = baseTop + step->mu32_Bytes;
  const TakenCall& taking = *step[-(step->mi32_Other >> 8)].mp_Taken;
  const AIProcedure* const procedure = taking.mp_Procedure;
  AICell* const record = taking.mp_Record;
  AICell* const start = procedure->mp_Cells;
  const AIHandler function = step->mp_Handler;
  const uint32_t after = step->mu8_Branch;
  AICell* const instruction = start + step->mi32_Offset;
  const AIResult goesOn = AINext(instruction, step->mi32_Other & 0xFF);
  void* kept[kMaxDepth];
  for (uint32_t k = 0; k + 1 < after; ++k) kept[k] = addresses[k];
  AIContext* const context = AIContext::Get();
  AIInterpreter::detail::CurrentLocals& current = AIInterpreter::detail::g_CurrentLocals;
  const AIInterpreter::detail::CurrentLocals callerView = current;
  AIFrame& caller = *callerView.mp_Frame;
  AIFrame& called = (&caller)[1];
  // The guard saw the call run for the home instance.
  const AIContextSave saved = EnterCalled(context, caller, called, procedure);
  AICallFrames::FillView(current, called, procedure->mp_Locals);
  const AIResult next = function(instruction);
  bool same = next == goesOn && AIInterpreter::detail::g_Changes == changes &&
              s.mu32_Depth == baseDepth + after && s.mu32_Top == baseTop + 4 * after && extents[after - 1] >= 4 &&
              addresses[after - 1] != nullptr && context->m_CurrentInstance == saved.m_HomeInstance &&
              context->mp_HomeObject == saved.mp_HomeObject && context->m_HomeInstance == saved.m_HomeInstance &&
              called.m_Instance == saved.m_FrameInstance && caller.m_Instance == saved.m_FrameInstance;
  // The values below the result read again (those left where they were).
  for (uint32_t k = 0; same && k + 1 < after; ++k) {
    same = addresses[k] == kept[k] && extents[k] == 4;
    if (same) std::memcpy(&below[k + 1], kept[k], 4);
  }
  if (!same) [[unlikely]] {
    const AIResult stopped = AIIsExitCode(next) ? next : AIInterpreter::RunCells(reinterpret_cast<AICell*>(next));
    return LeaveCalled(context, called, saved, stopped, record);
  }
  --context->mu32_FrameIndex;
  current = callerView;
  std::memcpy(&acc, addresses[after - 1], 4);
  STRAIGHT_NEXT();
}
rememberedCall:
  // Its call resolved: decoded again at the run's next entry, which takes
  // its callee in (the stacks hold all the run did).
  STRAIGHT_CALL_OUT((run.mu64_Key ^= 1, void(0)); return next);
toFloat:
  STRAIGHT_STORE(Bits(static_cast<float>(AsInt(acc))));
  STRAIGHT_NEXT();
affect4:
  std::memcpy(block + step->mi32_Offset, &acc, 4);
statementEnd:
  // A statement that ends is followed by the next one's start, or by the
  // run's end, or by a callee's next step.
  ++step;
  d = step->mu8_D;
  if (step->mu8_Code != kSegment) {
    if (const uint8_t marks = step[-1].mu8_Branch; marks & kEndsAtCallMarks) {
      // A callee's statement ends at its call's marks: the values below
      // them stay, the one on top back in acc.
      acc = below[marks & ~kEndsAtCallMarks];
      goto* step->mp_Label;
    }
    baseTop = markTop;
    baseDepth = markDepth;
    goto* step->mp_Label;
  }
  // The stacks' state in memory is written where the run leaves or calls
  // out, not here.
  baseTop = markTop;
  baseDepth = markDepth;
  if (!allFitAtMarks) [[unlikely]]
    goto segment;
  addresses = addressBase + markDepth;
  extents = extentBase + markDepth;
  values = valueBase + markTop;
  STRAIGHT_NEXT();
stepUp:
stepDown:
  StepWord(block + step->mi32_Offset, step->mu8_Code == kStepDown);
  STRAIGHT_NEXT();
stepRound:
  StepWord(block + step->mi32_Offset, step->mu8_Code == kStepDownRound);
  goto round;
jumpTrue:
jumpFalse : {
  const bool taken = (acc != 0) == (step->mu8_Code == kJumpTrue);
  const int32_t offset = taken ? step->mi32_Offset : step->mi32_Other;
  if (offset == 0) goto round;
  s.mu32_Depth = baseDepth + d;
  s.mu32_Top = baseTop + step->mu32_Bytes;
  STRAIGHT_LEAVE(offset);
}
exitTrue:
exitFalse:
  if ((acc != 0) != (step->mu8_Code == kExitTrue)) {
    acc = below[d];
    STRAIGHT_NEXT();
  }
wayOut:
  // A way out that leads to a later statement of the run goes on there,
  // the value tested popped.
  if (const uint8_t to = g_Targets[&run - g_Runs][step - run.ma_Steps]; to != 0) {
    acc = below[d];
    step = run.ma_Steps + to;
    d = step->mu8_D;
    goto* step->mp_Label;
  }
  goto leave;
jump:
  if (step->mi32_Offset == 0) goto round;
  if (const uint8_t to = g_Targets[&run - g_Runs][step - run.ma_Steps]; to != 0) {
    step = run.ma_Steps + to;
    d = step->mu8_D;
    goto* step->mp_Label;
  }
  s.mu32_Depth = baseDepth + d;
  s.mu32_Top = baseTop + step->mu32_Bytes;
  STRAIGHT_LEAVE(step->mi32_Offset);
end:
  if (step->mi32_Offset == 0) goto round;
  if (step->mu8_Branch != 0) run.mu64_Key ^= 1;
  s.mu32_Depth = baseDepth + d;
  s.mu32_Top = baseTop + step->mu32_Bytes;
  return AINext(cell, step->mi32_Offset);
leave:
  s.mu32_Depth = baseDepth + d;
  s.mu32_Top = baseTop + step->mu32_Bytes;
  STRAIGHT_LEAVE(step->mi32_Offset);
parameter : {
  // Pop's checks: a value of at least the parameter's bytes on top.
  const uint32_t popped = step->mu8_Branch != 0 ? kVectorBytes : 4;
  if (s.mu32_Depth == 0 || s.mu32_Top < popped || extentBase[s.mu32_Depth - 1] < popped) [[unlikely]] {
    // The single steps refuse it.
    if (step->mi32_Other == 0) return reinterpret_cast<AIResult>(cell);
    return AINext(cell, step->mi32_Other);
  }
  --s.mu32_Depth;
  s.mu32_Top -= popped;
  if (popped == 4)
    std::memmove(block + step->mi32_Offset, addressBase[s.mu32_Depth], 4);
  else
    std::memmove(block + step->mi32_Offset, addressBase[s.mu32_Depth], kVectorBytes);
  baseDepth = s.mu32_Depth;
  baseTop = s.mu32_Top;
  STRAIGHT_NEXT();
}
callMarks:
  // The marks are taken from the stacks as they stand.
  s.mu32_Depth = baseDepth + d;
  s.mu32_Top = baseTop + step->mu32_Bytes;
  if (!AIInterpreter::PrepareCallMarks(false)) [[unlikely]] {
    // The single step refuses it.
    if (step->mi32_Offset == 0) return reinterpret_cast<AIResult>(cell);
    return AINext(cell, step->mi32_Offset);
  }
  STRAIGHT_NEXT();
giveBack:
  if (step->mu8_Branch != 0) {
    // A vector popped and pushed again, copied where the pop left the top.
    uint8_t* slot = values + step->mu32_Bytes;
    std::memmove(slot, addresses[d], kVectorBytes);
    addresses[d] = slot;
    extents[d] = kVectorBytes;
    s.mu32_Depth = baseDepth + d + 1;
    s.mu32_Top = baseTop + step->mu32_Bytes + kVectorBytes;
    return kAIExitReturn;
  }
  // The result popped and pushed again as a computed value: its slot is
  // the one it came from.
  STRAIGHT_STORE(acc);
  s.mu32_Depth = baseDepth + d + 1;
  s.mu32_Top = baseTop + step->mu32_Bytes + 4;
  return kAIExitReturn;
round:
  // A round that left nothing stacked, at the frame's marks, starts its
  // next one as the last started: its first statement fits again, and the
  // stacks' state in memory is written where the run leaves or calls out.
  if (d == 0 && baseDepth == markDepth && baseTop == markTop && firstFitsAtMarks) [[likely]] {
    addresses = addressBase + markDepth;
    extents = extentBase + markDepth;
    values = valueBase + markTop;
    step = run.ma_Steps;
    STRAIGHT_NEXT();
  }
  s.mu32_Depth = baseDepth + d;
  s.mu32_Top = baseTop + step->mu32_Bytes;
  // Back at the run's start (a loop's next round): nothing a run does
  // changes the frame, the code or this entry, so it runs again from the
  // stacks as they are (d values left stacked), as a fresh entry would.
  baseDepth += d;
  baseTop += step->mu32_Bytes;
  step = run.ma_Steps;
  d = step->mu8_D;
  if (step->mu8_Code == kSegment) goto segment;
  goto* step->mp_Label;

  STRAIGHT_INT(0)
  STRAIGHT_INT(1)
  STRAIGHT_INT(2)
  STRAIGHT_INT(3)
  STRAIGHT_INT(4)
  STRAIGHT_INT(5)
  STRAIGHT_INT(6)
  STRAIGHT_INT(7)
  STRAIGHT_INT(8)
  STRAIGHT_INT(9)
  STRAIGHT_INT(10)
  STRAIGHT_INT(11)
  STRAIGHT_INT(12)
  STRAIGHT_INT(13)
  STRAIGHT_INT(14)
  STRAIGHT_INT(15)
  STRAIGHT_INT_CONSTANT(0)
  STRAIGHT_INT_CONSTANT(1)
  STRAIGHT_INT_CONSTANT(2)
  STRAIGHT_INT_CONSTANT(3)
  STRAIGHT_INT_CONSTANT(4)
  STRAIGHT_INT_CONSTANT(5)
  STRAIGHT_INT_CONSTANT(6)
  STRAIGHT_INT_CONSTANT(7)
  STRAIGHT_INT_CONSTANT(8)
  STRAIGHT_INT_CONSTANT(9)
  STRAIGHT_INT_CONSTANT(10)
  STRAIGHT_INT_CONSTANT(11)
  STRAIGHT_INT_CONSTANT(12)
  STRAIGHT_INT_CONSTANT(13)
  STRAIGHT_INT_CONSTANT(14)
  STRAIGHT_INT_CONSTANT(15)
  STRAIGHT_FLOAT(0)
  STRAIGHT_FLOAT(1)
  STRAIGHT_FLOAT(2)
  STRAIGHT_FLOAT(3)
  STRAIGHT_FLOAT(4)
  STRAIGHT_FLOAT(5)
  STRAIGHT_FLOAT(6)
  STRAIGHT_FLOAT(7)
  STRAIGHT_FLOAT(8)
  STRAIGHT_FLOAT(9)
  STRAIGHT_AFFECT(0, affect0)
  STRAIGHT_AFFECT(1, affect1)
  STRAIGHT_AFFECT(2, affect2)
  STRAIGHT_AFFECT(3, affect3)
  STRAIGHT_AFFECT(4, affect4op)
  STRAIGHT_AFFECT(5, affect5)
  STRAIGHT_AFFECT(6, affect6)
  STRAIGHT_AFFECT(7, affect7)
  STRAIGHT_AFFECT(8, affect8)
  STRAIGHT_AFFECT(9, affect9)
  STRAIGHT_AFFECT(10, affect10)
  STRAIGHT_AFFECT(11, affect11)
  STRAIGHT_AFFECT(12, affect12)
  STRAIGHT_AFFECT(13, affect13)
  STRAIGHT_AFFECT(14, affect14)
  STRAIGHT_AFFECT(15, affect15)
  STRAIGHT_INT_BRANCH(0)
  STRAIGHT_INT_BRANCH(1)
  STRAIGHT_INT_BRANCH(2)
  STRAIGHT_INT_BRANCH(3)
  STRAIGHT_INT_BRANCH(4)
  STRAIGHT_INT_BRANCH(5)
  STRAIGHT_INT_BRANCH(6)
  STRAIGHT_INT_BRANCH(7)
  STRAIGHT_INT_BRANCH(8)
  STRAIGHT_INT_BRANCH(9)
  STRAIGHT_INT_BRANCH(10)
  STRAIGHT_INT_BRANCH(11)
  STRAIGHT_INT_BRANCH(12)
  STRAIGHT_INT_BRANCH(13)
  STRAIGHT_INT_BRANCH(14)
  STRAIGHT_INT_BRANCH(15)
  STRAIGHT_INT_CONSTANT_BRANCH(0)
  STRAIGHT_INT_CONSTANT_BRANCH(1)
  STRAIGHT_INT_CONSTANT_BRANCH(2)
  STRAIGHT_INT_CONSTANT_BRANCH(3)
  STRAIGHT_INT_CONSTANT_BRANCH(4)
  STRAIGHT_INT_CONSTANT_BRANCH(5)
  STRAIGHT_INT_CONSTANT_BRANCH(6)
  STRAIGHT_INT_CONSTANT_BRANCH(7)
  STRAIGHT_INT_CONSTANT_BRANCH(8)
  STRAIGHT_INT_CONSTANT_BRANCH(9)
  STRAIGHT_INT_CONSTANT_BRANCH(10)
  STRAIGHT_INT_CONSTANT_BRANCH(11)
  STRAIGHT_INT_CONSTANT_BRANCH(12)
  STRAIGHT_INT_CONSTANT_BRANCH(13)
  STRAIGHT_INT_CONSTANT_BRANCH(14)
  STRAIGHT_INT_CONSTANT_BRANCH(15)
  STRAIGHT_LK(0)
  STRAIGHT_LK(1)
  STRAIGHT_LK(2)
  STRAIGHT_LK(3)
  STRAIGHT_LK(4)
  STRAIGHT_LK(5)
  STRAIGHT_LK(6)
  STRAIGHT_LK(7)
  STRAIGHT_LK(8)
  STRAIGHT_LK(9)
  STRAIGHT_LK(10)
  STRAIGHT_LK(11)
  STRAIGHT_LK(12)
  STRAIGHT_LK(13)
  STRAIGHT_LK(14)
  STRAIGHT_LK(15)
  STRAIGHT_LKB(0)
  STRAIGHT_LKB(1)
  STRAIGHT_LKB(2)
  STRAIGHT_LKB(3)
  STRAIGHT_LKB(4)
  STRAIGHT_LKB(5)
  STRAIGHT_LKB(6)
  STRAIGHT_LKB(7)
  STRAIGHT_LKB(8)
  STRAIGHT_LKB(9)
  STRAIGHT_LKB(10)
  STRAIGHT_LKB(11)
  STRAIGHT_LKB(12)
  STRAIGHT_LKB(13)
  STRAIGHT_LKB(14)
  STRAIGHT_LKB(15)
  STRAIGHT_INT_SET(0)
  STRAIGHT_INT_SET(1)
  STRAIGHT_INT_SET(2)
  STRAIGHT_INT_SET(3)
  STRAIGHT_INT_SET(4)
  STRAIGHT_INT_SET(5)
  STRAIGHT_INT_SET(6)
  STRAIGHT_INT_SET(7)
  STRAIGHT_INT_SET(8)
  STRAIGHT_INT_SET(9)
  STRAIGHT_INT_SET(10)
  STRAIGHT_INT_SET(11)
  STRAIGHT_INT_SET(12)
  STRAIGHT_INT_SET(13)
  STRAIGHT_INT_SET(14)
  STRAIGHT_INT_SET(15)
  STRAIGHT_INT_CONSTANT_SET(0)
  STRAIGHT_INT_CONSTANT_SET(1)
  STRAIGHT_INT_CONSTANT_SET(2)
  STRAIGHT_INT_CONSTANT_SET(3)
  STRAIGHT_INT_CONSTANT_SET(4)
  STRAIGHT_INT_CONSTANT_SET(5)
  STRAIGHT_INT_CONSTANT_SET(6)
  STRAIGHT_INT_CONSTANT_SET(7)
  STRAIGHT_INT_CONSTANT_SET(8)
  STRAIGHT_INT_CONSTANT_SET(9)
  STRAIGHT_INT_CONSTANT_SET(10)
  STRAIGHT_INT_CONSTANT_SET(11)
  STRAIGHT_INT_CONSTANT_SET(12)
  STRAIGHT_INT_CONSTANT_SET(13)
  STRAIGHT_INT_CONSTANT_SET(14)
  STRAIGHT_INT_CONSTANT_SET(15)
  STRAIGHT_LKS(0)
  STRAIGHT_LKS(1)
  STRAIGHT_LKS(2)
  STRAIGHT_LKS(3)
  STRAIGHT_LKS(4)
  STRAIGHT_LKS(5)
  STRAIGHT_LKS(6)
  STRAIGHT_LKS(7)
  STRAIGHT_LKS(8)
  STRAIGHT_LKS(9)
  STRAIGHT_LKS(10)
  STRAIGHT_LKS(11)
  STRAIGHT_LKS(12)
  STRAIGHT_LKS(13)
  STRAIGHT_LKS(14)
  STRAIGHT_LKS(15)
  STRAIGHT_FLOAT_SET(0)
  STRAIGHT_FLOAT_SET(1)
  STRAIGHT_FLOAT_SET(2)
  STRAIGHT_FLOAT_SET(3)
  STRAIGHT_FLOAT_SET(4)
  STRAIGHT_FLOAT_SET(5)
  STRAIGHT_FLOAT_SET(6)
  STRAIGHT_FLOAT_SET(7)
  STRAIGHT_FLOAT_SET(8)
  STRAIGHT_FLOAT_SET(9)
  STRAIGHT_STEP_BRANCH(0)
  STRAIGHT_STEP_BRANCH(1)
  STRAIGHT_STEP_BRANCH(2)
  STRAIGHT_STEP_BRANCH(3)
  STRAIGHT_STEP_BRANCH(4)
  STRAIGHT_STEP_BRANCH(5)
  STRAIGHT_STEP_BRANCH(6)
  STRAIGHT_STEP_BRANCH(7)
  STRAIGHT_STEP_BRANCH(8)
  STRAIGHT_STEP_BRANCH(9)
  STRAIGHT_STEP_BRANCH(10)
  STRAIGHT_STEP_BRANCH(11)
  STRAIGHT_STEP_BRANCH(12)
  STRAIGHT_STEP_BRANCH(13)
  STRAIGHT_STEP_BRANCH(14)
  STRAIGHT_STEP_BRANCH(15)
#undef STRAIGHT_NEXT
#undef STRAIGHT_LEAVE
#undef STRAIGHT_LOCAL_CONSTANT
#undef STRAIGHT_VALUE_CONSTANT
#undef STRAIGHT_APPLY
#undef STRAIGHT_APPLY_CONSTANT
#undef STRAIGHT_LK
#undef STRAIGHT_LKB
#undef STRAIGHT_PUSH_CONSTANT
#undef STRAIGHT_BRANCH
#undef STRAIGHT_INT_BRANCH
#undef STRAIGHT_INT_CONSTANT_BRANCH
#undef STRAIGHT_STORE
#undef STRAIGHT_INT
#undef STRAIGHT_INT_CONSTANT
#undef STRAIGHT_FLOAT
#undef STRAIGHT_AFFECT
#undef STRAIGHT_SET
#undef STRAIGHT_INT_SET
#undef STRAIGHT_INT_CONSTANT_SET
#undef STRAIGHT_LKS
#undef STRAIGHT_FLOAT_SET
#undef STRAIGHT_STEP_BRANCH
#undef STRAIGHT_CALL_OUT
}

}  // namespace

namespace {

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
    return AICallSites::RememberingHandler(RecordCell)(instruction);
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

}  // namespace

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
