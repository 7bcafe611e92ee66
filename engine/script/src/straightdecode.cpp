// Decoding straight runs: the steps of a run read from the code against
// the current frame's locals, the steps that share one dispatch fused, and
// the callees of remembered calls taken in.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "decodedgroups.h"
#include "inlineops.h"
#include "intoperators.h"
#include "localfetch.h"
#include "script/code.h"
#include "script/controlopcodes.h"
#include "script/functionregistry.h"
#include "straightrunner.h"

namespace AIStraightRun {

namespace {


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

// The values a call at offset leaves (d before it) as learned; d + 1 (a
// fetch's) when nothing was learned for it.
uint32_t AfterCallAt(const LearnedPops* learned, int32_t offset, uint32_t d) {
  if (learned != nullptr)
    for (uint32_t k = 0; k < kMaxRelinks; ++k)
      if (learned[k].mi32_At == offset && learned[k].mu8_After >= 1 && learned[k].mu8_After <= d)
        return learned[k].mu8_After;
  return d + 1;
}

// Whether the call at offset was learned to leave nothing (a statement).
bool LeavesNothingAt(const LearnedPops* learned, int32_t offset) {
  if (learned != nullptr)
    for (uint32_t k = 0; k < kMaxRelinks; ++k)
      if (learned[k].mi32_At == offset && learned[k].mu8_After == kLeavesNothing) return true;
  return false;
}

// The pops learned by the run at cell in its own slot (a callee's, decoded
// to be taken in, with its own locals in the view); null when the slot
// holds another run.
const LearnedPops* LearnedInOwnSlot(const AICell* cell);


constexpr uint16_t kByAddress = AIVarEntry::kFlagByReference | AIVarEntry::kFlagArrayByReference;

// The plain local of size bytes an instruction names; null otherwise.
const AIVarEntry* PlainLocal(const AICell* instruction, uint32_t size) {
  const AIVarEntry* entry = AILocalFetch::Entry(instruction);
  if (entry == nullptr || (entry->mu16_Flags & kByAddress) || entry->mu32_Size != size) return nullptr;
  return entry;
}
const AIVarEntry* PlainWord(const AICell* instruction) { return PlainLocal(instruction, 4); }

// The source of a value a handler stacked (an engine variable's address,
// a function's result); other values not from a local are -1.
constexpr int64_t kThrough = -2;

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


// Whether the keyword at is the return without a result.
bool IsPlainReturn(const AICell* at) {
  if (at->IsEnd() || at->mu32_Word0 >= AIFunctionRegistry::detail::g_HandlerCount) return false;
  const AIFunctionRecord* record = AIFunctionRegistry::At(at->mu32_Word0);
  return record != nullptr && AIControlOpcodes_IsReturn(record->mp_Wrapper);
}
// The operator of a keyword carrying its right operand in the code (see
// AIExpressionOpcodes_ConstantOperator).
bool ConstantOperatorAt(const AICell* at, uint8_t* op, bool* assigns) {
  if (at->IsEnd() || at->mu32_Word0 >= AIFunctionRegistry::detail::g_HandlerCount) return false;
  const AIFunctionRecord* record = AIFunctionRegistry::At(at->mu32_Word0);
  return record != nullptr && AIExpressionOpcodes_ConstantOperator(record->mp_Wrapper, op, assigns);
}

// Steps a callee's taken-in code may hold: pushes and operators that
// neither fail nor end a statement.
bool TakesIn(uint8_t code) {
  return code == kLocal || code == kConstant || code == kToFloat || code == kOperandConstant ||
         code == kLocalOperandConstant || code == kLocalPair ||
         code == kLocalVector ||
         code == kConstantVector || code == kVecPlus || code == kVecMinus || code == kVecScale ||
         (code >= kInt && code < kFloat + 16) || (code >= kIntConstant && code < kIntConstant + 16) ||
         (code >= kLocalIntConstant && code < kLocalIntConstant + 16);
}
// Steps that end a statement by an assignment through a handler's result.
bool AssignsThrough(uint8_t code) { return code == kAffectThrough || code == kStepThrough; }
// Steps that end a statement by an assignment to a local, and a local
// counter's step between statements.
bool AssignsLocal(uint8_t code) {
  return code == kAffect4 || code == kVecAffect || code == kAffectConstant || code == kLocalAffectConstant ||
         code == kLocalCopy ||
         code == kStepUp || code == kStepDown ||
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
      code == kAffectConstant || code == kLocalOperandConstant || code == kLocalAffectConstant || code == kLocalCopy ||
      code == kStepUp || code == kStepDown || (code >= kIntAffect && code < kIntAffect + 16) ||
      (code >= kLocalIntConstant && code < kLocalIntConstant + 16) ||
      (code >= kLocalIntConstantSet && code < kLocalIntConstantSet + 16))
    step.mi32_Offset += shift;
  if (code == kLocalPair || code == kLocalCopy || (code >= kIntSet && code < kFloatSet + 16) ||
      (code >= kLocalIntConstantBranch && code < kLocalIntConstantBranch + 16) ||
      (code >= kStepBranch && code < kStepBranch + 16))
    step.mi32_Other += shift;
}


enum class Taking { kTaken, kNotResolved, kNotTaken };
// The results of callees a call may take in.
enum class Results { kValues, kValuesOrNothing, kNothing };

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
// when the call has not resolved yet. A callee returning nothing (returned
// then kReturnsNothing) is taken in only where results allows it.
Taking TakeCalleeIn(Run& run, uint32_t& taken, Step* steps, uint32_t& count, uint32_t segment, AICell* record,
                    uint32_t d, uint32_t marked, const uint32_t* bytes, uint32_t need, uint32_t& returned,
                    Results results) {
  AIDecodedCache& cache = Cache();
  const AICallSites::RememberedCall& remembered = AICallSites::RememberedAt(cache, record);
  if (remembered.mp_Record != record || remembered.mp_Procedure == nullptr || remembered.mp_Model == nullptr ||
      remembered.mu32_Changes != cache.mu32_ResolutionChanges)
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
      const uint32_t size = step.mu8_Branch == kReturnsNothing ? kReturnsNothing
                            : step.mu8_Branch != 0            ? kVectorBytes
                                                              : 4;
      if (returned != 0 && returned != size) return Taking::kNotTaken;
      if ((size == kReturnsNothing) != (results == Results::kNothing) && results != Results::kValuesOrNothing)
        return Taking::kNotTaken;
      returned = size;
    }
    if (TakesIn(code) || AssignsLocal(code) || AssignsThrough(code) || code == kReturn) continue;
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
  TakenCall& call = cache.ma_Taken[cache.SlotIndex(run)][taken++];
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
  uint8_t* const targets = cache.ma_Targets[cache.SlotIndex(run)];
  for (uint32_t k = arguments + 1; k < n; ++k) {
    if (from[k].mu8_Code == kSegment) continue;
    Step shifted = from[k];
    shifted.mu8_D = uint8_t(shifted.mu8_D + marked);
    shifted.mu32_Bytes += bytes[marked];
    ShiftLocals(shifted, int32_t(callerSize));
    if ((AssignsLocal(shifted.mu8_Code) && shifted.mu8_Code != kStepUp && shifted.mu8_Code != kStepDown) ||
        AssignsThrough(shifted.mu8_Code))
      shifted.mu8_Branch = uint8_t(kEndsAtCallMarks | marked);
    if (shifted.mu8_Code == kReturn) {
      shifted.mu8_Code = shifted.mu8_Branch == kVectorBytes ? kInlineVectorReturn : kInlineReturn;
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

const LearnedPops* LearnedInOwnSlot(const AICell* cell) {
  AIDecodedCache& cache = Cache();
  const Run& own = SlotOf(cache, cell);
  return (own.mu64_Key | 1) == (AIDecoded::KeyOf(cache, cell) | 1) &&
                 own.mp_Entries == AIInterpreter::detail::g_CurrentLocals.mp_Entries
             ? cache.ma_Learned[cache.SlotIndex(own)]
             : nullptr;
}

}  // namespace

// Decodes the run at cell against the view's description; a count of 0
// when none starts there. A remembered call's callee is taken in when
// takeCallsIn is set.
void Decode(Run& run, AICell* cell, bool takeCallsIn) {
  // Code running inside a run may decode another into the run's slot.
  AIDecodedCache& cache = Cache();
  cache.NoteChange();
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
  uint8_t* const targets = takeCallsIn ? cache.ma_Targets[cache.SlotIndex(run)] : nullptr;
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
    // Back at the run's own start between statements, by the jumps it
    // followed (a loop tested at the top, the run started at its counter's
    // step): the run goes round, as a jump back to its start does.
    if (at == cell && instructions > 0 && d == 0 && markCount == 0 && takeCallsIn) {
      if (steps[count - 1].mu8_Code == kSegment) --count;
      steps[count++] = Step{kJump, 0, 0, 0, 0, 0, nullptr};
      ended = true;
      break;
    }
    const uint8_t kind = KindAt(at);
    const uint32_t op = kind & 0x0F;
    Step step{};
    bool ends = false, closes = false, assigns = false;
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
      step = Step{kAffectThrough, uint8_t(d - 1), 0, CellsFrom(cell, at), int32_t(kind == AIInlineOps::kAffect4 ? 16 : op),
                  0, nullptr};
      d = 0;
      at += 1;
      closes = true;
    } else if (kind == AIInlineOps::kIntInc || kind == AIInlineOps::kIntDec) {
      if (d < 1 || source[d - 1] != kThrough || !words(1, 1)) break;
      step = Step{kStepThrough, uint8_t(d - 1), 0, CellsFrom(cell, at), int32_t(kind == AIInlineOps::kIntDec), 0, nullptr};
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
    } else if (kind == kAIFuseNone && d == 0 && markCount == 0 &&
               (at->IsEnd() ? !takeCallsIn : IsPlainReturn(at))) {
      // A return without a result between statements, or the end of a
      // callee's code (which returns so too).
      step = Step{kReturn, 0, kReturnsNothing, CellsFrom(cell, at), 0, 0, nullptr};
      ends = true;
    } else if (kind == AIInlineOps::kCallMarks) {
      if (markCount == kMaxDepth) break;
      marks[markCount++] = d;
      step = Step{kCallMarks, uint8_t(d), 0, CellsFrom(cell, at), 0, 0, nullptr};
      at += 1;
    } else if (uint8_t op = 0; kind == kAIFuseNone && ConstantOperatorAt(at, &op, &assigns) && d >= 1 && words(1, 1) &&
                               !Fails(op) && (!assigns || source[d - 1] >= 0)) {
      // A keyword carrying its operand: an operator on the value on top,
      // or an assignment to the local stacked by the run.
      if (assigns) {
        step = Step{kAffectConstant, uint8_t(d - 1), 0, int32_t(source[d - 1]), op, 0, nullptr};
        d = 0;
        closes = true;
      } else {
        step = Step{kOperandConstant, uint8_t(d - 1), 0, 0, op, 0, nullptr};
        source[d - 1] = -1;
      }
      // The operand's word kept in the step.
      step.mu32_Operand = at[1].mu32_Word0;
      at += 2;
    } else if (kind == kAIFuseNone && !at->IsEnd() && at->mu32_Word0 < AIFunctionRegistry::detail::g_HandlerCount) {
      // Another keyword or a library function: a call (its arguments above
      // the latest marks, its result left on the values below them: a
      // procedure's call by name, a native call) or a fetch (a value pushed
      // on those stacked). With a vector stacked, only a callee taken in.
      const LearnedPops* const learned =
          takeCallsIn ? cache.ma_Learned[cache.SlotIndex(run)] : LearnedInOwnSlot(cell);
      const uint32_t after = markCount != 0 ? marks[markCount - 1] + 1 : AfterCallAt(learned, CellsFrom(cell, at), d);
      const AIFunctionRecord* record = AIFunctionRegistry::At(at->mu32_Word0);
      if (record == nullptr || record->mp_Wrapper == nullptr) break;
      const size_t length = AICode_CellInstructionLength(at, record->mu32_Id);
      if (length == 0 || length > kMaxInstructionCells) break;
      if (takeCallsIn && markCount == 0 && at != cell && AICallSites::RememberingRecordCell(*record) >= 0) {
        // A call whose marks were taken before the run started (it starts
        // at the call's first argument) is left to its keyword. Taken into
        // this run, the call would follow a loop's jump back and leave at
        // the loop's head each round, so the run that a loop's jump back
        // or counter starts, which takes the call in with its marks and
        // goes round, would not be reached when the code is entered again.
        steps[count++] = Step{kEnd, uint8_t(d), 0, CellsFrom(cell, at), 0, bytes[d], nullptr};
        ended = true;
        break;
      }
      if (after > d + 1 || after > kMaxDepth) break;
      const uint32_t marked = markCount != 0 ? marks[markCount - 1] : d;
      if ((markCount == 0 || marks[markCount - 1] == 0) && takeCallsIn && words(d, d) &&
          LeavesNothingAt(learned, CellsFrom(cell, at))) {
        // A call statement (its values all its arguments) that left nothing
        // when it ran: the next statement follows it.
        const int32_t recordCell = AICallSites::RememberingRecordCell(*record);
        if (recordCell >= 0 && markCount == 1 && marked < d) {
          // A procedure returning nothing: its steps taken in before the
          // call's own step.
          uint32_t returned = 0;
          TakeCalleeIn(run, taken, steps, count, segment, at + recordCell, d, marked, bytes, need, returned,
                       Results::kNothing);
        }
        step = Step{kHandlerStatement, uint8_t(d), 0, CellsFrom(cell, at), CellsFrom(cell, at + length), 0, nullptr};
        step.mp_Handler = recordCell >= 0 ? kCallsFromRuns[recordCell] : record->mp_Wrapper;
        d = 0;
        at += length;
        closes = true;
      } else {
        if (markCount != 0) --markCount;
        step = Step{kHandler, uint8_t(d), uint8_t(after), CellsFrom(cell, at), CellsFrom(cell, at + length), 0,
                    nullptr};
        // A call keyword that remembers its resolution calls what it found
        // from the run, or runs the callee's steps taken in; one not resolved
        // yet asks for the run to be decoded again once it has.
        const int32_t recordCell = AICallSites::RememberingRecordCell(*record);
        const bool takes = recordCell >= 0 && takeCallsIn && marked < d;
        const bool plain = words(d, d);
        if (!plain && !takes) break;
        step.mp_Handler = recordCell >= 0 ? kCallsFromRuns[recordCell] : record->mp_Wrapper;
        uint32_t returned = 4;
        // A call of the statement's only marks, taken before its first
        // value, may be of a procedure returning nothing.
        const bool statement = markCount == 0 && marked == 0;
        bool returnsNothing = false;
        if (takes) {
          const Taking taking = TakeCalleeIn(run, taken, steps, count, segment, at + recordCell, d, marked, bytes, need,
                                             returned, statement ? Results::kValuesOrNothing : Results::kValues);
          if (taking == Taking::kTaken && returned == kReturnsNothing) {
            // Its own step then is the call statement's.
            step = Step{kHandlerStatement, uint8_t(d), 0, CellsFrom(cell, at), CellsFrom(cell, at + length), 0,
                        nullptr};
            step.mp_Handler = kCallsFromRuns[recordCell];
            d = 0;
            at += length;
            closes = true;
            returnsNothing = true;
          } else if (taking == Taking::kNotResolved && run.mu8_Relinks < kMaxRelinks && !plain) {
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
          } else if (!returnsNothing && (!plain || returned != 4)) {
            // Nor can it go on after a vector: when the guard fails, the run
            // leaves before the call.
            step = Step{kEnd, uint8_t(d), 0, CellsFrom(cell, at), 0, 0, nullptr};
          }
        }
        if (!returnsNothing) {
          callBytes = bytes[d];
          d = after;
          size[d - 1] = returned;
          source[d - 1] = returned == 4 ? kThrough : -1;
          bytes[d] = bytes[d - 1] + returned;
          at += length;
        }
      }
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
    } else if (code == kAffect4 && last.mu8_Code == kLocalPair && last.mu8_D + 1 == step.mu8_D &&
               last.mi32_Offset == step.mi32_Offset) {
      // A local assigned another: the pair's pushes and the assignment.
      last.mu8_Code = kLocalCopy;
    } else if (code == kAffect4 && last.mu8_D == step.mu8_D && SetOf(last.mu8_Code) != kEnd) {
      // The value assigned is the one the operator just computed.
      last.mu8_Code = SetOf(last.mu8_Code);
      last.mi32_Other = step.mi32_Offset;
    } else if ((code == kOperandConstant || code == kAffectConstant) && last.mu8_Code == kLocal &&
               last.mu8_D == step.mu8_D) {
      // The operand the keyword takes is the local fetched just before it.
      last = Step{uint8_t(code == kOperandConstant ? kLocalOperandConstant : kLocalAffectConstant), step.mu8_D, 0,
                  last.mi32_Offset, step.mi32_Other, step.mu32_Bytes, nullptr};
      last.mu32_Operand = step.mu32_Operand;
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
           step.mu8_Code == kTakenHandler || step.mu8_Code == kHandlerStatement;
  });
  run.mb_CallsInCallees =
      std::any_of(steps, steps + count, [](const Step& step) { return step.mu8_Code == kTakenHandler; });
}

// Decodes the run at cell into its slot for the current frame's locals
// (out of line: a look that finds its run stays short).
void DecodeFor(Run& run, AICell* cell, uint64_t key) {
  const AIInterpreter::detail::CurrentLocals& view = AIInterpreter::detail::g_CurrentLocals;
  // A run whose call asked to be decoded again has its key's lowest bit
  // turned (cells are aligned).
  const bool relink = (run.mu64_Key ^ key) == 1 && run.mp_Entries == view.mp_Entries;
  run.mu8_Relinks = relink ? uint8_t(run.mu8_Relinks + 1) : 0;
  AIDecodedCache& cache = Cache();
  std::memset(cache.ma_Targets[cache.SlotIndex(run)], 0, kMaxSteps);
  if (!relink)
    for (LearnedPops& learned : cache.ma_Learned[cache.SlotIndex(run)]) learned = LearnedPops{};
  Decode(run, cell);
  run.mu64_Key = key;
  run.mp_Entries = view.mp_Entries;
}

}  // namespace AIStraightRun
