// Running decoded straight runs: threaded steps over the frame's block and
// the stacks, the value on top held in a register, the keywords and
// functions a run calls made in place, and the callees taken in.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "inlineops.h"
#include "intoperators.h"
#include "localfetch.h"
#include "script/dataopcodes.h"
#include "script/modifier_scr.h"
#include "straightrunner.h"

namespace AIStraightRun {

namespace {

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
// An operand cell's value as its keyword reads it (above 32 bits when the
// cell's high word is set).
[[gnu::always_inline]] inline uint64_t CellWord(const AICell* at) {
  return uint64_t{at->mu32_Word1} << 32 | at->mu32_Word0;
}
// The first cell of the callee's code that a step of a callee taken in
// belongs to (its offset counts from there).
[[gnu::always_inline]] inline const AICell* TakenCellsOf(const Step* step) {
  return step[-(step->mi32_Other >> 8)].mp_Taken->mp_Cells;
}
// A call taken in goes in when it resolves as it did when its callee was
// taken in, the callee is still the code and locals taken in, and its
// locals fit after the caller's (room bytes from the caller's first): what
// the callee's frame holds while its steps run is then its locals' base
// (and the call's marks).
[[gnu::always_inline]] inline bool EntersTakenCall(const TakenCall& taken, const AIFrame* frame, uint32_t room) {
  AIContext* const context = AIContext::Get();
  const AIProcedure* const procedure = taken.mp_Procedure;
  const uint32_t index = context->mu32_FrameIndex;
  const uint32_t callerSize = taken.mu32_CallerSize;
  const uintptr_t home = context->m_HomeInstance;
  // As the remembered call's check: the call runs for the home instance,
  // whose model and resolutions are those the procedure was found for.
  if (context->m_CurrentInstance != home ||
      AICallSites::ModelOf(reinterpret_cast<const Modifier*>(home)) != taken.mp_Model ||
      context->mp_Decoded->mu32_ResolutionChanges != taken.mu32_Changes)
    return false;
  AICallSites::KeepResolution(taken.mp_Record, taken.mu32_TagBits, procedure);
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

// The view of a callee taken in, as FillView fills it for its frame: the
// guard set the frame's locals' base callerSize bytes after the caller's
// and found room for them, so its block and room follow from the caller's
// view, the current one (no block when the caller has none: its room, and
// so callerSize, is 0 then).
[[gnu::always_inline]] inline void FillTakenView(AIInterpreter::detail::CurrentLocals& view, AIFrame& frame,
                                                 const AIVarsDesc* locals, uint32_t callerSize) {
  uint8_t* const block = view.mp_Block;
  view.mp_Frame = &frame;
  view.mp_Block = block != nullptr ? block + callerSize : nullptr;
  view.mu32_Room -= callerSize;
  const bool listed = block != nullptr && locals != nullptr && locals->mp_Entries != nullptr;
  view.mp_Entries = listed ? locals->mp_Entries : nullptr;
  view.mu32_Count = listed ? locals->mu32_Count : 0;
}

// Notes what the call at offset left (after values, or kLeavesNothing) in
// the run's free learned slot and turns the run's key so that the run is
// decoded again at its next entry; false when it had learned it already or
// has no slot left.
bool Learns(Run& run, int32_t offset, uint8_t after) {
  AIDecodedCache& cache = Cache();
  LearnedPops* const learned = cache.ma_Learned[cache.SlotIndex(run)];
  LearnedPops* free = nullptr;
  for (uint32_t k = 0; k < kMaxRelinks; ++k) {
    if (learned[k].mi32_At == offset) return false;
    if (free == nullptr && learned[k].mi32_At < 0) free = &learned[k];
  }
  if (free == nullptr) return false;
  *free = LearnedPops{offset, after};
  run.mu64_Key ^= 1;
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
  return Learns(run, offset, uint8_t(left));
}

// Notes that the call at offset left nothing (a call statement), as above.
[[gnu::noinline]] bool LearnsNothing(Run& run, int32_t offset) {
  return run.mu8_Relinks < kMaxRelinks && Learns(run, offset, kLeavesNothing);
}

// What a call out of the run at step does when it went on to the next cell
// but left other stacks than the run expects (the stacks hold all it did):
// a function without call marks that popped values of the run's and left
// one 4-byte value on those below them, or a call statement that left
// nothing, has the run decoded again at its next entry to go on after it;
// anything else ends the run before it from then on (a run it starts is
// dropped): answers the step then, to be labelled as an end.
[[gnu::noinline]] Step* LeftOtherStacks(Run& run, const Step& step, uint32_t baseDepth, uint32_t baseTop,
                                        const uint32_t* extents) {
  const AIStack::detail::StackState& s = AIStack::detail::g_Stack;
  const int32_t at = step.mi32_Offset;
  if (LearnsPops(run, at, step.mu8_D, step.mu8_Branch, baseDepth, baseTop, extents)) return nullptr;
  if (s.mu32_Depth == baseDepth && s.mu32_Top == baseTop && LearnsNothing(run, at)) return nullptr;
  Step& ended = const_cast<Step&>(step);
  ended = Step{kEnd, step.mu8_D, 0, at, 0, step.mu32_Bytes, nullptr};
  if (at == 0) run.mu32_Count = 0;
  // A chain of fetches the step ended is labelled again.
  run.mb_Labelled = false;
  return &ended;
}

}  // namespace

// Runs the decoded run at cell (out of line: a look that finds no run
// stays cheap).
AIResult Execute(Run& run, AICell* const cell, bool* byJump) {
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
      &&vectorArgument, &&inlineVectorReturn, &&takenHandler, &&end, &&end, &&handlerStatement,
      &&end, &&end, &&localCopy};
  // The keywords carrying their operand run one step's code per operator
  // (the operator's index in other): no switch on it in the loop.
#define STRAIGHT_SIXTEEN(P) \
  {&&P##0, &&P##1, &&P##2, &&P##3, &&P##4, &&P##5, &&P##6, &&P##7, \
   &&P##8, &&P##9, &&P##10, &&P##11, &&P##12, &&P##13, &&P##14, &&P##15}
  static void* const kOperandLabels[5][16] = {STRAIGHT_SIXTEEN(opK), STRAIGHT_SIXTEEN(affectK),
                                              STRAIGHT_SIXTEEN(localOpK), STRAIGHT_SIXTEEN(localAffectK),
                                              STRAIGHT_SIXTEEN(affectThroughK)};
  static void* const kLocalAffectEndLabels[16] = STRAIGHT_SIXTEEN(localAffectEndK);
  static void* const kPairBranchLabels[16] = STRAIGHT_SIXTEEN(pairB);
#undef STRAIGHT_SIXTEEN
  if (!run.mb_Labelled) [[unlikely]] {
    for (uint32_t k = 0; k < run.mu32_Count; ++k) {
      Step& labelled = run.ma_Steps[k];
      const uint8_t code = labelled.mu8_Code;
      const int family = code == kOperandConstant        ? 0
                         : code == kAffectConstant       ? 1
                         : code == kLocalOperandConstant ? 2
                         : code == kLocalAffectConstant  ? 3
                         : code == kAffectThrough        ? 4
                                                         : -1;
      labelled.mp_Label = family >= 0 && uint32_t(labelled.mi32_Other) < 16
                              ? kOperandLabels[family][labelled.mi32_Other]
                              : kLabels[code];
      // The value held for the one below a push is read only while the
      // push's statement goes on or a callee's ends at its call's marks: a
      // push at a statement's base, and a local's push that ends a
      // statement of the caller's, hold nothing.
      if (labelled.mu8_D == 0) {
        if (code == kLocal) labelled.mp_Label = &&localAtBase;
        if (code == kLocalPair) labelled.mp_Label = &&localPairAtBase;
        if (code == kConstant) labelled.mp_Label = &&constantAtBase;
      }
      if ((labelled.mu8_Branch & kEndsAtCallMarks) == 0) {
        if (code == kLocalCopy) labelled.mp_Label = &&localCopyEnd;
        if (code == kLocalAffectConstant && uint32_t(labelled.mi32_Other) < 16)
          labelled.mp_Label = kLocalAffectEndLabels[labelled.mi32_Other];
      }
      // Returns without a result, the callee's taken in too.
      if ((code == kReturn || code == kInlineReturn) && labelled.mu8_Branch == kReturnsNothing)
        labelled.mp_Label = code == kReturn ? &&returnNothing : &&inlineReturnNothing;
      // A fetch of a 4-byte member of the current instance (a value pushed
      // on those stacked) runs in the run while that instance is the home
      // one; its call otherwise. A callee taken in runs for the home
      // instance too, so its fetches read the same members.
      if ((code == kHandler || code == kTakenHandler) && labelled.mu8_Branch == labelled.mu8_D + 1) {
        const bool taken = code == kTakenHandler;
        const AICell* const at = (taken ? TakenCellsOf(&labelled) : cell) + labelled.mi32_Offset;
        const AIMemberFetch fetch = AIDataOpcodes_MemberFetchOf(labelled.mp_Handler);
        if (fetch == AIMemberFetch::kByOffset && CellWord(at + 2) == 4 && CellWord(at + 1) <= UINT32_MAX)
          labelled.mp_Label = taken ? &&takenMemberFetch : &&memberFetch;
        if (fetch == AIMemberFetch::kByName) labelled.mp_Label = taken ? &&takenMemberByName : &&memberByName;
      }
      // Other fetches on 4-byte values straight after one another call
      // their functions in a chain: the dispatch would call them one after
      // the other, so the stacks are checked at each call and read once
      // after the last. A fetch alone is a call out as any other.
      if (labelled.mp_Label == &&handler && labelled.mu8_Branch == labelled.mu8_D + 1 &&
          labelled.mu32_Bytes == 4u * labelled.mu8_D && k != 0) {
        Step& before = run.ma_Steps[k - 1];
        const bool fetchBefore = before.mp_Label == &&fetch ||
                                 (before.mp_Label == &&handler && before.mu8_Branch == before.mu8_D + 1 &&
                                  before.mu32_Bytes == 4u * before.mu8_D);
        if (fetchBefore && before.mi32_Other == labelled.mi32_Offset && before.mu8_D + 1 == labelled.mu8_D) {
          before.mp_Label = &&fetchChain;
          labelled.mp_Label = &&fetch;
        }
      }
    }
    // A pair of locals straight before the popping jump on their
    // comparison runs the jump too (the jump is no statement start, so
    // nothing goes on at it but the pair).
    for (uint32_t k = 0; k + 1 < run.mu32_Count; ++k) {
      Step& pair = run.ma_Steps[k];
      const Step& branch = run.ma_Steps[k + 1];
      const bool pairs = pair.mp_Label == &&localPair || pair.mp_Label == &&localPairAtBase;
      if (pairs && branch.mu8_Code >= kIntBranch && branch.mu8_Code < kIntBranch + 16 &&
          branch.mu8_D == pair.mu8_D && branch.mp_Label == kLabels[branch.mu8_Code])
        pair.mp_Label = kPairBranchLabels[branch.mu8_Code - kIntBranch];
    }
    // A call out with nothing stacked below its result keeps nothing.
    for (uint32_t k = 0; k < run.mu32_Count; ++k) {
      Step& labelled = run.ma_Steps[k];
      if (labelled.mp_Label == &&handler && labelled.mu8_D == 0 && labelled.mu8_Branch == 1)
        labelled.mp_Label = &&fetchFirst;
    }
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
  // The statement's base is the frame's marks, every statement start fits
  // there and the pointers above are set for it: a statement's end leaves
  // them as they are. So from the start when the run's first step, a
  // statement's start, finds the stacks at the marks (it sets the
  // pointers). (Kept in memory: held in a register, it takes one the
  // pointers need.)
  volatile bool settled = firstFitsAtMarks && baseDepth == markDepth && baseTop == markTop;
  // The caller's view as the run found it, for a callee's function to be
  // called in its own view and the caller's put back (copied as bytes: the
  // struct's padding makes a member-wise copy longer).
  alignas(16) uint8_t callerView[sizeof(AIInterpreter::detail::CurrentLocals)];
  if (run.mb_CallsInCallees) std::memcpy(callerView, &view, sizeof(callerView));
  // The value on top of the run's stacked values is held in acc; below[k]
  // holds value k - 1 (a push moves the old top there).
  uint32_t acc = 0;
  uint32_t below[kMaxDepth + 1];
  // A push at a statement's base holds nothing below it (value -1): set
  // once, so that what a pop there takes back is never read unset.
  below[0] = 0;
  const Step* step = run.ma_Steps;
  uint32_t d = 0;
  // The decoded code the run lies in: its change count says whether what
  // the run read at its start still holds after a call out.
  AIDecodedCache* const cache = view.mp_Cache;
  const uint32_t changes = cache->mu32_Changes;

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
  // A computed value d that the step itself pops (a fused jump or
  // assignment takes it) goes where a push would put it: its slot above
  // the values below it (all 4 bytes). Its extent would end above the
  // stacks' top, where nothing reads one, so none is written.
#define STRAIGHT_STORE_POPPED(bits)           \
  do {                                        \
    const uint32_t stored = (bits);           \
    uint8_t* slot = values + step->mu32_Bytes; \
    std::memcpy(slot, &stored, 4);            \
    addresses[d] = slot;                      \
    acc = stored;                             \
  } while (0)
  // The same for a value that stays: it is the new top, with its extent.
#define STRAIGHT_STORE(bits)                  \
  do {                                        \
    STRAIGHT_STORE_POPPED(bits);              \
    extents[d] = 4;                           \
  } while (0)
  // The constant pushed as value d + 1 (where an operator takes it, so
  // its extent, above the stacks' top then, is not written).
#define STRAIGHT_PUSH_CONSTANT(into)                                          \
  do {                                                                        \
    std::memcpy(&(into), step->mp_Constant, 4);                               \
    addresses[d + 1] = const_cast<uint8_t*>(step->mp_Constant);               \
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
#define STRAIGHT_APPLY(N, STORE)                                              \
  do {                                                                        \
    int32_t result = 0;                                                       \
    AIIntOps::Apply(N, AsInt(below[d + 1]), AsInt(acc), &result);             \
    STORE(static_cast<uint32_t>(result));                                     \
  } while (0)
  // value d (op)= the constant pushed as value d + 1.
#define STRAIGHT_APPLY_CONSTANT(N, STORE)                                     \
  do {                                                                        \
    uint32_t constant;                                                        \
    STRAIGHT_PUSH_CONSTANT(constant);                                         \
    int32_t result = 0;                                                       \
    AIIntOps::Apply(N, AsInt(acc), AsInt(constant), &result);                 \
    STORE(static_cast<uint32_t>(result));                                     \
  } while (0)
#define STRAIGHT_INT(N)                                                       \
  int##N : STRAIGHT_APPLY(N, STRAIGHT_STORE);                                 \
  STRAIGHT_NEXT();
#define STRAIGHT_INT_BRANCH(N)                                                \
  intB##N : STRAIGHT_APPLY(N, STRAIGHT_STORE_POPPED);                         \
  STRAIGHT_BRANCH();
#define STRAIGHT_INT_CONSTANT(N)                                              \
  intK##N : STRAIGHT_APPLY_CONSTANT(N, STRAIGHT_STORE);                       \
  STRAIGHT_NEXT();
#define STRAIGHT_INT_CONSTANT_BRANCH(N)                                       \
  intKB##N : STRAIGHT_APPLY_CONSTANT(N, STRAIGHT_STORE_POPPED);               \
  STRAIGHT_BRANCH();
  // The local at offset (other for a branch) and the constant pushed as
  // values d and d + 1, then taken by the operator: only the constant's
  // entry and the result's are left.
#define STRAIGHT_VALUE_CONSTANT(N, VALUE, STORE)                              \
  do {                                                                        \
    uint32_t constant;                                                        \
    int32_t result = 0;                                                       \
    below[d] = acc;                                                           \
    STRAIGHT_PUSH_CONSTANT(constant);                                         \
    AIIntOps::Apply(N, (VALUE), AsInt(constant), &result);                    \
    STORE(static_cast<uint32_t>(result));                                     \
  } while (0)
#define STRAIGHT_LOCAL_CONSTANT(N, LOCAL, STORE)                              \
  do {                                                                        \
    int32_t value;                                                            \
    std::memcpy(&value, block + step->LOCAL, 4);                              \
    STRAIGHT_VALUE_CONSTANT(N, value, STORE);                                 \
  } while (0)
#define STRAIGHT_LK(N)                                                        \
  intLK##N : STRAIGHT_LOCAL_CONSTANT(N, mi32_Offset, STRAIGHT_STORE);         \
  STRAIGHT_NEXT();
#define STRAIGHT_LKB(N)                                                       \
  intLKB##N : STRAIGHT_LOCAL_CONSTANT(N, mi32_Other, STRAIGHT_STORE_POPPED);  \
  STRAIGHT_BRANCH();
  // The counter at other stepped, then pushed with the constant, taken by
  // the operator and the popping jump.
#define STRAIGHT_STEP_BRANCH(N)                                               \
  intSB##N : {                                                                \
    const uint32_t value = StepWord(block + step->mi32_Other, step->mu8_Branch & kBranchStepsDown); \
    STRAIGHT_VALUE_CONSTANT(N, AsInt(value), STRAIGHT_STORE_POPPED);          \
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
  intS##N : STRAIGHT_APPLY(N, STRAIGHT_STORE_POPPED);                         \
  STRAIGHT_SET();
#define STRAIGHT_INT_CONSTANT_SET(N)                                          \
  intKS##N : STRAIGHT_APPLY_CONSTANT(N, STRAIGHT_STORE_POPPED);               \
  STRAIGHT_SET();
#define STRAIGHT_LKS(N)                                                       \
  intLKS##N : STRAIGHT_LOCAL_CONSTANT(N, mi32_Offset, STRAIGHT_STORE_POPPED); \
  STRAIGHT_SET();
#define STRAIGHT_FLOAT_SET(N)                                                 \
  floatS##N : STRAIGHT_STORE_POPPED(Bits(AIInlineOps::ApplyFloat(N, AsFloat(below[d + 1]), AsFloat(acc)))); \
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

  // The keywords carrying their operand, one code per operator: an
  // operator on the value on top (no entry for the constant), the same on
  // the local fetched just before it, and their assignments to a local
  // (the local's push leaving its address above the statement's base: no
  // extent above the stacks' top is read, so none is written); and
  // an operator's assignment through a variable a function pushed.
#define STRAIGHT_OPERAND_CONSTANT(N)                                          \
  affectThroughK##N : {                                                       \
    uint8_t* target = static_cast<uint8_t*>(addresses[d - 1]);                \
    if (target == nullptr) [[unlikely]]                                       \
      goto affectThroughNull;                                                 \
    int32_t value, result = 0;                                                \
    std::memcpy(&value, target, 4);                                           \
    AIIntOps::Apply(N, value, AsInt(acc), &result);                           \
    std::memcpy(target, &result, 4);                                          \
    goto statementEnd;                                                        \
  }                                                                           \
  opK##N : {                                                                  \
    int32_t result = 0;                                                       \
    const int32_t constant = AsInt(step->mu32_Operand);                       \
    AIIntOps::Apply(N, AsInt(acc), constant, &result);                        \
    STRAIGHT_STORE(static_cast<uint32_t>(result));                            \
    STRAIGHT_NEXT();                                                          \
  }                                                                           \
  localOpK##N : {                                                             \
    int32_t value, result = 0;                                                \
    std::memcpy(&value, block + step->mi32_Offset, 4);                        \
    const int32_t constant = AsInt(step->mu32_Operand);                       \
    below[d] = acc;                                                           \
    AIIntOps::Apply(N, value, constant, &result);                             \
    STRAIGHT_STORE(static_cast<uint32_t>(result));                            \
    STRAIGHT_NEXT();                                                          \
  }                                                                           \
  affectK##N : {                                                              \
    uint8_t* local = block + step->mi32_Offset;                               \
    int32_t value, result = 0;                                                \
    std::memcpy(&value, local, 4);                                            \
    const int32_t constant = AsInt(step->mu32_Operand);                       \
    AIIntOps::Apply(N, value, constant, &result);                             \
    std::memcpy(local, &result, 4);                                           \
    goto statementEnd;                                                        \
  }                                                                           \
  localAffectK##N : below[d] = acc;                                           \
  localAffectEndK##N : {                                                      \
    uint8_t* local = block + step->mi32_Offset;                               \
    int32_t value, result = 0;                                                \
    addresses[d] = local;                                                     \
    std::memcpy(&value, local, 4);                                            \
    const int32_t constant = AsInt(step->mu32_Operand);                       \
    AIIntOps::Apply(N, value, constant, &result);                             \
    std::memcpy(local, &result, 4);                                           \
    goto statementEnd;                                                        \
  }

  // A keyword's or function's call from the run (RESOLVED once it went on
  // as the run expects).
#define STRAIGHT_CALL_OUT(RESOLVED, AFTER) \
  do { \
  s.mu32_Depth = baseDepth + d;                                                                            \
  s.mu32_Top = baseTop + step->mu32_Bytes;                                                                 \
  AICell* const instruction = cell + step->mi32_Offset;                                                    \
  /* The handler the registry held when the run was decoded: a registry */                                 \
  /* changed since then changed the generation the run was found with, or */                               \
  /* the change count a call out of this run checks. */                                                    \
  const AIHandler function = step->mp_Handler;                                                             \
  /* The step is read before the call: code it runs may run this run too. */                               \
  const uint32_t after = (AFTER);                                                                          \
  const int32_t goesOnAt = step->mi32_Other;                                                               \
  void* kept[kMaxDepth];                                                                                   \
  for (uint32_t k = 0; k + 1 < after; ++k) kept[k] = addresses[k];                                         \
  const AIResult next = function(instruction);                                                             \
  /* Anything but going on to the next cell with the stacks as the run */                                  \
  /* expects them leaves the run there: the stacks hold all it did. */                                     \
  if (next != AINext(cell, goesOnAt)) return next;                                                         \
  /* This run, its frame's code, view and statement marks, the stacks' and */                              \
  /* locals' buffers and the registry are as they were unless the change */                                \
  /* count moved. */                                                                                       \
  if (cache->mu32_Changes != changes) return next;                                            \
  if (s.mu32_Depth != baseDepth + after || s.mu32_Top != baseTop + 4 * after || extents[after - 1] < 4) {  \
    if (Step* ended = LeftOtherStacks(run, *step, baseDepth, baseTop, extents)) ended->mp_Label = &&end;   \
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
local:
  below[d] = acc;
localAtBase : {
  uint8_t* address = block + step->mi32_Offset;
  std::memcpy(&acc, address, 4);
  addresses[d] = address;
  extents[d] = 4;
  STRAIGHT_NEXT();
}
localPair:
  below[d] = acc;
localPairAtBase : {
  // Two locals pushed one after the other (values d and d + 1).
  uint8_t* first = block + step->mi32_Offset;
  uint8_t* second = block + step->mi32_Other;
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
constantAtBase:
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
  // A plain assignment (other 16); the operators have a code each below.
  uint8_t* target = static_cast<uint8_t*>(addresses[d - 1]);
  if (target == nullptr) [[unlikely]]
    goto affectThroughNull;
  std::memcpy(target, &acc, 4);
  goto statementEnd;
}
affectThroughNull:
  // The single step refuses it.
  s.mu32_Depth = baseDepth + d + 1;
  s.mu32_Top = baseTop + step->mu32_Bytes + 4;
  return AINext(cell, step->mi32_Offset);
stepThrough : {
  uint8_t* target = static_cast<uint8_t*>(addresses[d]);
  if (target == nullptr) [[unlikely]] {
    s.mu32_Depth = baseDepth + d + 1;
    s.mu32_Top = baseTop + step->mu32_Bytes + 4;
    return AINext(cell, step->mi32_Offset);
  }
  uint32_t value;
  std::memcpy(&value, target, 4);
  value += step->mi32_Other != 0 ? 0xFFFFFFFFu : 1u;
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
inlineReturnNothing : {
  // The callee's end, its call a statement of its own: the call's marks
  // given back as the call's end gives them back, the call's own step
  // skipped; the next statement starts where the call's did, as after
  // the call's own step.
  AICallFrames::GiveBackMarks(view.mp_Frame[1]);
  AIContext* const context = AIContext::Get();
  context->mp_CurrentObject = context->mp_HomeObject;
  step += step->mi32_Other;
  STRAIGHT_NEXT();
}
returnNothing:
  // As the keyword: the stacks as the statements before it left them.
  s.mu32_Depth = baseDepth + d;
  s.mu32_Top = baseTop + step->mu32_Bytes;
  return kAIExitReturn;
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
  // As the keyword: the current instance taken (it stays the home one),
  // the member's bounds checked, its address pushed; the value read now,
  // as nothing runs before it is popped. By name, the member the keyword
  // found (none yet: its call finds it).
#define STRAIGHT_MEMBER(CELLS, FALLBACK, OFFSET)                                                         \
  do {                                                                                                   \
    const AIContext* const context = AIContext::Get();                                                   \
    const uintptr_t current = context->m_CurrentInstance;                                                \
    if (current != context->m_HomeInstance || current == 0 || (current & 1) != 0) goto FALLBACK;       \
    const Modifier* const modifier = reinterpret_cast<const Modifier*>(current);                         \
    if (modifier->mu32_Kind != Modifier_SCR::kKind) goto FALLBACK;                                       \
    const Modifier_SCR* const instance = static_cast<const Modifier_SCR*>(modifier);                     \
    const AICell* const at = (CELLS) + step->mi32_Offset;                                                \
    uint32_t offset;                                                                                     \
    OFFSET;                                                                                              \
    if (!instance->HoldsMembers(offset, 4)) goto FALLBACK;                                               \
    uint8_t* address = instance->mp_Current + offset;                                                    \
    below[d] = acc;                                                                                      \
    std::memcpy(&acc, address, 4);                                                                       \
    addresses[d] = address;                                                                              \
    extents[d] = 4;                                                                                      \
    STRAIGHT_NEXT();                                                                                     \
  } while (0)
#define STRAIGHT_MEMBER_BY_NAME(FALLBACK)             \
  {                                                   \
    if (CellWord(at + 1) == UINT64_MAX) goto FALLBACK; \
    const AIVarEntry* entry;                          \
    std::memcpy(&entry, &at[1], sizeof(entry));       \
    if (entry->mu32_Size != 4) goto FALLBACK;         \
    offset = entry->mu32_Offset;                      \
  }
memberFetch:
  // Its high word 0 (as labelled).
  STRAIGHT_MEMBER(cell, handler, offset = at[1].mu32_Word0);
memberByName:
  STRAIGHT_MEMBER(cell, handler, STRAIGHT_MEMBER_BY_NAME(handler));
takenMemberFetch:
  STRAIGHT_MEMBER(TakenCellsOf(step), takenHandler, offset = at[1].mu32_Word0);
takenMemberByName:
  STRAIGHT_MEMBER(TakenCellsOf(step), takenHandler, STRAIGHT_MEMBER_BY_NAME(takenHandler));
#undef STRAIGHT_MEMBER_BY_NAME
#undef STRAIGHT_MEMBER
fetchChain:
  // (An instruction of its own, so that its address is not the one below.)
  asm volatile("nop");
fetch : {
  // A chain of fetches: each function is called as the dispatch would call
  // it, after the one before it went on to its cell with one more 4-byte
  // value stacked and nothing else changed; the values they pushed (and
  // those below, stacked by reference) are read after the last.
  s.mu32_Depth = baseDepth + d;
  s.mu32_Top = baseTop + step->mu32_Bytes;
  const uint32_t first = d;
  void* kept[kMaxDepth];
  for (uint32_t k = 0; k < first; ++k) kept[k] = addresses[k];
  uint32_t depthAfter = baseDepth + d, topAfter = baseTop + step->mu32_Bytes;
  AIResult next;
  for (;;) {
    // Read before the call: code it runs may run this run too.
    const void* const label = step->mp_Label;
    const AIResult goesOn = AINext(cell, step->mi32_Other);
    next = step->mp_Handler(cell + step->mi32_Offset);
    if (next != goesOn || cache->mu32_Changes != changes) return next;
    ++depthAfter;
    topAfter += 4;
    if (s.mu32_Depth != depthAfter || s.mu32_Top != topAfter) [[unlikely]] {
      if (Step* ended = LeftOtherStacks(run, *step, baseDepth, baseTop, extents)) ended->mp_Label = &&end;
      return next;
    }
    if (label != &&fetchChain) break;
    ++step;
  }
  // The values pushed are 4-byte ones at real addresses (a missing
  // variable is refused where it is popped), those below as they were.
  // (below[last + 1] takes the top's value, then acc.)
  const uint32_t last = step->mu8_D;
  for (uint32_t k = 0; k < first; ++k) {
    if (addresses[k] != kept[k] || extents[k] != 4) return next;
    std::memcpy(&below[k + 1], addresses[k], 4);
  }
  for (uint32_t k = first; k <= last; ++k) {
    const void* const address = addresses[k];
    if (extents[k] < 4 || address == nullptr) return next;
    std::memcpy(&below[k + 1], address, 4);
  }
  acc = below[last + 1];
  STRAIGHT_NEXT();
}
handler:
  STRAIGHT_CALL_OUT((void)0, step->mu8_Branch);
fetchFirst:
  // A fetch of a statement's first value: nothing below it to keep.
  STRAIGHT_CALL_OUT((void)0, 1u);
handlerStatement : {
  // The call with its arguments stacked; the run goes on when it went on
  // to the next cell having left the stacks at the statement's base.
  s.mu32_Depth = baseDepth + d;
  s.mu32_Top = baseTop + step->mu32_Bytes;
  const AIResult next = step->mp_Handler(cell + step->mi32_Offset);
  if (next != AINext(cell, step->mi32_Other) || cache->mu32_Changes != changes || s.mu32_Depth != baseDepth ||
      s.mu32_Top != baseTop)
    return next;
  ++step;
  d = step->mu8_D;
  goto* step->mp_Label;
}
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
  // The caller's view, put back whole after the call, is the one the run
  // started with while the change count stands: kept at the run's start.
  AIFrame& caller = *current.mp_Frame;
  AIFrame& called = (&caller)[1];
  // The guard saw the call run for the home instance.
  const AIContextSave saved = EnterCalled(context, caller, called, procedure);
  FillTakenView(current, called, procedure->mp_Locals, taking.mu32_CallerSize);
  const AIResult next = function(instruction);
  bool same = next == goesOn && cache->mu32_Changes == changes && s.mu32_Depth == baseDepth + after &&
              s.mu32_Top == baseTop + 4 * after &&
              extents[after - 1] >= 4 && addresses[after - 1] != nullptr &&
              context->m_CurrentInstance == saved.m_HomeInstance && context->m_HomeInstance == saved.m_HomeInstance &&
              context->mp_HomeObject == saved.mp_HomeObject && called.m_Instance == saved.m_FrameInstance &&
              caller.m_Instance == saved.m_FrameInstance;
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
  std::memcpy(&current, callerView, sizeof(callerView));
  std::memcpy(&acc, addresses[after - 1], 4);
  STRAIGHT_NEXT();
}
rememberedCall:
  // Its call resolved: decoded again at the run's next entry, which takes
  // its callee in (the stacks hold all the run did).
  STRAIGHT_CALL_OUT((run.mu64_Key ^= 1, void(0)); return next, step->mu8_Branch);
toFloat:
  STRAIGHT_STORE(Bits(static_cast<float>(AsInt(acc))));
  STRAIGHT_NEXT();
localCopy:
  // Both pushes end above the statement's base with it: their addresses
  // stay as the pops left them, and nothing reads their extents or the
  // values held for them (acc, or value d back at a callee's call marks).
  below[d] = acc;
localCopyEnd : {
  uint8_t* target = block + step->mi32_Offset;
  uint8_t* source = block + step->mi32_Other;
  addresses[d] = target;
  addresses[d + 1] = source;
  std::memmove(target, source, 4);
  goto statementEnd;
}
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
  // out, not here. Settled at the marks, the next statement starts where
  // this one did, with nothing to reload.
  if (settled) [[likely]]
    STRAIGHT_NEXT();
  baseTop = markTop;
  baseDepth = markDepth;
  if (!allFitAtMarks) [[unlikely]]
    goto segment;
  addresses = addressBase + markDepth;
  extents = extentBase + markDepth;
  values = valueBase + markTop;
  settled = true;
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
  if (const uint8_t to = cache->ma_Targets[cache->SlotIndex(run)][step - run.ma_Steps]; to != 0) {
    acc = below[d];
    step = run.ma_Steps + to;
    d = step->mu8_D;
    goto* step->mp_Label;
  }
  goto leave;
jump:
  if (step->mi32_Offset == 0) goto round;
  if (const uint8_t to = cache->ma_Targets[cache->SlotIndex(run)][step - run.ma_Steps]; to != 0) {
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
  settled = false;
  STRAIGHT_NEXT();
}
callMarks:
  // The marks are taken from the stacks as they stand: the run's depth and
  // top, not written to the stacks' state (written where the run leaves
  // or calls out).
  if (!AIInterpreter::PrepareCallMarksAt(baseTop + step->mu32_Bytes, baseDepth + d)) [[unlikely]] {
    // The single step refuses it.
    s.mu32_Depth = baseDepth + d;
    s.mu32_Top = baseTop + step->mu32_Bytes;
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
  if (d == 0 && firstFitsAtMarks) [[likely]] {
    if (!settled) {
      if (baseDepth != markDepth || baseTop != markTop) goto roundUnsettled;
      addresses = addressBase + markDepth;
      extents = extentBase + markDepth;
      values = valueBase + markTop;
      settled = true;
    }
    step = run.ma_Steps;
    STRAIGHT_NEXT();
  }
roundUnsettled:
  s.mu32_Depth = baseDepth + d;
  s.mu32_Top = baseTop + step->mu32_Bytes;
  // Back at the run's start (a loop's next round): nothing a run does
  // changes the frame, the code or this entry, so it runs again from the
  // stacks as they are (d values left stacked), as a fresh entry would.
  baseDepth += d;
  baseTop += step->mu32_Bytes;
  settled = false;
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
  // Two locals pushed and compared by the popping jump that follows (a
  // loop's test on a local bound): the pair's step runs the jump's too.
  // Both pushes and the result are popped at once, so none of their
  // extents is written, nor the value the second push would hold.
#define STRAIGHT_PAIR_BRANCH(N)                                               \
  pairB##N : {                                                                \
    uint8_t* first = block + step->mi32_Offset;                               \
    uint8_t* second = block + step->mi32_Other;                               \
    int32_t left, right, result = 0;                                          \
    below[d] = acc;                                                           \
    std::memcpy(&left, first, 4);                                             \
    std::memcpy(&right, second, 4);                                           \
    addresses[d + 1] = second;                                                \
    ++step;                                                                   \
    AIIntOps::Apply(N, left, right, &result);                                 \
    STRAIGHT_STORE_POPPED(static_cast<uint32_t>(result));                     \
    STRAIGHT_BRANCH();                                                        \
  }
  STRAIGHT_PAIR_BRANCH(0)
  STRAIGHT_PAIR_BRANCH(1)
  STRAIGHT_PAIR_BRANCH(2)
  STRAIGHT_PAIR_BRANCH(3)
  STRAIGHT_PAIR_BRANCH(4)
  STRAIGHT_PAIR_BRANCH(5)
  STRAIGHT_PAIR_BRANCH(6)
  STRAIGHT_PAIR_BRANCH(7)
  STRAIGHT_PAIR_BRANCH(8)
  STRAIGHT_PAIR_BRANCH(9)
  STRAIGHT_PAIR_BRANCH(10)
  STRAIGHT_PAIR_BRANCH(11)
  STRAIGHT_PAIR_BRANCH(12)
  STRAIGHT_PAIR_BRANCH(13)
  STRAIGHT_PAIR_BRANCH(14)
  STRAIGHT_PAIR_BRANCH(15)
#undef STRAIGHT_PAIR_BRANCH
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
  STRAIGHT_OPERAND_CONSTANT(0)
  STRAIGHT_OPERAND_CONSTANT(1)
  STRAIGHT_OPERAND_CONSTANT(2)
  STRAIGHT_OPERAND_CONSTANT(3)
  STRAIGHT_OPERAND_CONSTANT(4)
  STRAIGHT_OPERAND_CONSTANT(5)
  STRAIGHT_OPERAND_CONSTANT(6)
  STRAIGHT_OPERAND_CONSTANT(7)
  STRAIGHT_OPERAND_CONSTANT(8)
  STRAIGHT_OPERAND_CONSTANT(9)
  STRAIGHT_OPERAND_CONSTANT(10)
  STRAIGHT_OPERAND_CONSTANT(11)
  STRAIGHT_OPERAND_CONSTANT(12)
  STRAIGHT_OPERAND_CONSTANT(13)
  STRAIGHT_OPERAND_CONSTANT(14)
  STRAIGHT_OPERAND_CONSTANT(15)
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
#undef STRAIGHT_STORE_POPPED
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
#undef STRAIGHT_OPERAND_CONSTANT
}

}  // namespace AIStraightRun
