#pragma once
// The decoded form of a straight run (straightruns.h says what runs are):
// its steps, the calls it took in and what its calls taught it. The runs
// themselves live in the decoded code of the context that decoded them
// (decodedcache.h).
#include <cstddef>
#include <cstdint>

#include "script/cell.h"
#include "script/coderecords.h"
#include "script/functionregistry.h"
#include "script/handlers.h"

namespace AIStraightRun {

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
               // the procedure returns (with nothing stacked and no value when branch is
               // kReturnsNothing)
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
  // (op in other, 16 for none) op= value d; the statement ends. A null
  // variable leaves the run at cell offset (a callee's taken in is never
  // null: the handler's step taken in checked it)
  kAffectThrough,
  // the variable value d points at (a handler's result) steps by +1
  // (other 0) or -1; the statement ends. A null one leaves at cell offset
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
  // call's marks are given back and the call's own step after it skipped;
  // with branch kReturnsNothing the callee returns nothing (the call is a
  // statement of its own) and its statement ends there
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
  // A keyword carrying its right operand in the code (intmul_cst, ...):
  // value d = value d (op) the constant in the code, the operator's index
  // in other, the result in value d's slot
  kOperandConstant,
  // The keyword that applies it to a variable (xoraffect_cst, ...): the
  // local at offset (op)= the constant in the code, the operator's index
  // in other; the statement ends
  kAffectConstant,
  // A call statement: kHandler of a keyword or function learned to leave
  // nothing on the stacks (a procedure returning nothing, a native
  // statement), its statement's values all its arguments; when it goes on
  // at cell other with the stacks at the statement's base, the next
  // statement follows
  kHandlerStatement,
  // kLocal then kOperandConstant on it: value d = the local at offset (op)
  // the constant in the code
  kLocalOperandConstant,
  // kLocal then kAffectConstant on it: the local at offset pushed as value
  // d, then (op)= the constant; the statement ends
  kLocalAffectConstant,
  // kLocalPair then kAffect4 on it (t = i): the local at other assigned
  // to the one at offset, both pushes' entries left; the statement ends
  kLocalCopy,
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
// The branch byte of a return without a result (and the size, in place of
// a result's bytes, that such a callee taken in returns).
constexpr uint8_t kReturnsNothing = 1;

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

static_assert(kCodes <= 256, "a step's code is one byte");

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
  // call taken in, what the call resolved to when it was. A keyword
  // carrying its operand (kOperandConstant, kAffectConstant and the local
  // fetches fused with them) holds the operand itself once its run is
  // decoded: read with the step, not through the code.
  union {
    const uint8_t* mp_Constant = nullptr;
    AIHandler mp_Handler;
    const TakenCall* mp_Taken;
    uint32_t mu32_Operand;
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
  bool mb_CallsInCallees = false; // a step calls a function in a callee's frame (kTakenHandler)
  Step ma_Steps[kMaxSteps];
};

// A function a run calls without call marks that popped values of the
// run's own (its arguments) and left one 4-byte value on those below them:
// the cell offset of its call and the values left, so that the run,
// decoded again, goes on after it. Kept while a run is decoded again at its
// calls' request; forgotten when its slot is decoded for anything else.
struct LearnedPops {
  int32_t mi32_At = -1;
  uint8_t mu8_After = 0;  // kLeavesNothing: the call left nothing (a statement)
};
constexpr uint8_t kLeavesNothing = 0xFF;

constexpr uint32_t kVectorBytes = 12;

}  // namespace AIStraightRun
