#pragma once
// The decoded form of the instruction groups that start with a local's
// fetch or a local's step (++/--), and the dispatch's way into it.
//
// A group is decoded once against the running frame's locals description:
// each local becomes an offset in the frame's block (plain locals only),
// the operand, operator and jump their tags. Its use is checked every time
// against the current generation (AIDecodedCode::Forget), the
// description's entries and the room the frame's block has for all of its
// locals, so a stale or out-of-range entry is never used; the stacks'
// bounds are checked as the single steps check them. What it runs is the single steps' own shared
// work (localfetch.h), so variables, stacks and the slots above them end
// as the instructions one by one leave them. A group that cannot be
// decoded (a by-reference local, a frame's block too short for the
// description, a shape the fusions do not take) runs the single steps'
// code. A loop whose body is groups alone goes round along the groups one
// round took, checked as that round ran them, while the code keeps to
// them (RunLoop).
#include <algorithm>
#include <cstdint>

#include "decodedcache.h"
#include "localfetch.h"
#include "script/decodedcode.h"

namespace AIDecoded {


// The slot of the group at cell in a context's decoded code, and the key
// the group has there while it is current.
inline Group& SlotOf(AIDecodedCache& cache, const AICell* cell) {
  return cache.ma_Groups[(reinterpret_cast<uintptr_t>(cell) >> 3) & (kGroups - 1)];
}
inline uint64_t KeyOf(const AIDecodedCache& cache, const AICell* cell) {
  return reinterpret_cast<uintptr_t>(cell) | cache.mu64_GenerationKey;
}

// The second operand: the constant in the code or the local.
[[gnu::always_inline]] inline uint8_t* Operand(const Group& g, uint8_t* block) {
  return (g.mp_Constant != nullptr ? g.mp_Constant : block) + g.mu32_Second;
}

// Where a statement's end resets the stacks: the running frame's marks,
// read when a group ends a statement.
struct FrameMarks {
  const AIFrame* mp_Frame;
  [[gnu::always_inline]] void Reset() const {
    AIStack::Reset(mp_Frame->mu32_StatementTop, mp_Frame->mu32_StatementDepth);
  }
};
// The same marks read once (clamped as the reset clamps them), for the
// rounds of a loop's body: none of its groups changes the frame.
struct HeldMarks {
  uint32_t mu32_Top;
  uint32_t mu32_Depth;
  explicit HeldMarks(const AIFrame& frame)
      : mu32_Top(std::min(frame.mu32_StatementTop, AIStack::kValueBytes)),
        mu32_Depth(std::min(frame.mu32_StatementDepth, AIStack::kAddressEntries)) {}
  // Clamped when read: stored as the reset stores them.
  [[gnu::always_inline]] void Reset() const {
    AIStack::detail::g_Stack.mu32_Top = mu32_Top;
    AIStack::detail::g_Stack.mu32_Depth = mu32_Depth;
  }
};

// The fused integer steps of a group (Op: the operator, -1 for the tag's).
template <int Op>
[[gnu::always_inline]] inline AIResult RunCompare(const Group& g, AICell* cell, uint8_t* block) {
  return AILocalFetch::RunFusedCompare<Op>(block + g.mu32_First, Operand(g, block), g.mu8_OpTag, cell + g.mi32_Next,
                                           cell + g.mi32_IfFalse);
}
template <int Op>
[[gnu::always_inline]] inline AIResult RunAffect(const Group& g, AICell* cell, uint8_t* block) {
  return AILocalFetch::RunFusedAffect<Op>(block + g.mu32_First, Operand(g, block), g.mu8_OpTag, cell + g.mi32_Next);
}

// Decodes the group at cell (tag: its first instruction's fusion tag) and
// runs it; out of line, taken when the decoded entry is missing or stale.
AIResult DecodeAndRun(AICell* cell, uint8_t tag);
// The single steps' own code for the group at cell.
AIResult RunSlow(AICell* cell, uint8_t tag);
// Pushes the group's fetch: what runs when a fusion does not.
AIResult PushFetch(const Group& g, AICell* cell, uint8_t* block);

// A fused comparison (Compare) or assignment with an operator that always
// has a result, the fetch At cells from the group's start, once the stacks
// are known to hold its pushes; else the fetch alone. Where the code goes
// on is worked out from the cell and the code itself, not from the entry:
// the next group's address then does not wait for the entry to be read.
template <int Op, bool Compare, int At, class Marks>
[[gnu::always_inline]] inline AIResult RunFitting(const Group& g, AICell* cell, uint8_t* block, const Marks& marks) {
  if (!AILocalFetch::FusedIntFits(AIStack::detail::g_Stack)) [[unlikely]]
    return PushFetch(g, cell, block);
  AICell* const fetch = cell + At;
  uint8_t* first = block + g.mu32_First;
  uint8_t* operand = Operand(g, block);
  const bool onTrue = g.mu8_JumpOnTrue != 0;
  int32_t left, right, result;
  std::memcpy(&left, first, 4);
  std::memcpy(&right, operand, 4);
  AIIntOps::Apply(Op, left, right, &result);
  if (!Compare) {
    AILocalFetch::AffectStores(first, operand, result);
    marks.Reset();
    return reinterpret_cast<AIResult>(fetch + 5);
  }
  AILocalFetch::CompareDone(operand, result);
  // The popping jump after the comparison.
  AICell* const jump = fetch + 5;
  if ((result != 0) == onTrue) return AINext(jump, 1 + std::ptrdiff_t{jump[1].AsInt()});
  return AINext(jump, 2);
}

// The group's fused step, its fetch At cells from its start.
template <int At, class Marks>
[[gnu::always_inline]] inline AIResult RunFused(const Group& g, AICell* cell, uint8_t* block, const Marks& marks) {
  AIResult fused = AILocalFetch::kNotFused;
  const uint8_t then = g.mu8_Then;
  // Only the decoder writes the kind.
  if (then > kThenMinus) __builtin_unreachable();
  switch (then) {
    case kThenSlow:
      return RunSlow(cell, g.mu8_Tag);
    case kThenNext:
      return AINext(cell, 2);
    case kThenFetch:
      break;
    case kThenCompare:
      fused = RunCompare<-1>(g, cell, block);
      break;
    case kThenAffect:
      fused = RunAffect<-1>(g, cell, block);
      break;
    case kThenVector:
      fused = AILocalFetch::RunFusedVectorOp(block + g.mu32_First, Operand(g, block), g.mu32_OperandSize,
                                             g.mu8_OpTag, cell + g.mi32_Next);
      break;
    case kThenLess:
      return RunFitting<AIIntOps::kLess, true, At, Marks>(g, cell, block, marks);
    case kThenLessEq:
      return RunFitting<AIIntOps::kLessEq, true, At, Marks>(g, cell, block, marks);
    case kThenGreater:
      return RunFitting<AIIntOps::kGreater, true, At, Marks>(g, cell, block, marks);
    case kThenGreaterEq:
      return RunFitting<AIIntOps::kGreaterEq, true, At, Marks>(g, cell, block, marks);
    case kThenEqual:
      return RunFitting<AIIntOps::kEqual, true, At, Marks>(g, cell, block, marks);
    case kThenDifferent:
      return RunFitting<AIIntOps::kDifferent, true, At, Marks>(g, cell, block, marks);
    case kThenPlus:
      return RunFitting<AIIntOps::kPlus, false, At, Marks>(g, cell, block, marks);
    case kThenMinus:
      return RunFitting<AIIntOps::kMinus, false, At, Marks>(g, cell, block, marks);
    default:
      break;
  }
  if (fused != AILocalFetch::kNotFused) return fused;
  return PushFetch(g, cell, block);
}


// True when g holds the current decoding of the group at cell for the
// running frame.
[[gnu::always_inline]] inline bool Current(const Group& g, const AICell* cell,
                                           const AIInterpreter::detail::CurrentLocals& view) {
  return g.mu64_Key == KeyOf(*view.mp_Cache, cell) && g.mp_Entries == view.mp_Entries && g.mu32_Need <= view.mu32_Room;
}

// True when the current group at cell fuses its fetch with what follows
// (a comparison, an assignment or a vector step): no straight run starts
// at such a fetch, so the dispatch need not look for one. Without a
// context nothing was decoded.
[[gnu::always_inline]] inline bool FusedAt(const AICell* cell) {
  const AIInterpreter::detail::CurrentLocals& view = AIInterpreter::detail::g_CurrentLocals;
  if (view.mp_Cache == nullptr) [[unlikely]]
    return false;
  const Group& g = SlotOf(*view.mp_Cache, cell);
  return g.mu8_Then >= kThenCompare && g.mi8_Step == 0 && Current(g, cell, view);
}

// Runs a decoded group at cell with the frame's block. Each path reads
// the entry's fields before it stores anything: the stores go through
// byte pointers, after which the compiler would read the entry again.
template <class Marks>
[[gnu::always_inline]] inline AIResult Execute(const Group& g, AICell* cell, uint8_t* block, const Marks& marks) {
  if (const int32_t step = g.mi8_Step; step != 0) {
    uint8_t* stepped = block + g.mu32_Stepped;
    int32_t value;
    std::memcpy(&value, stepped, 4);
    value = static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(step));
    std::memcpy(stepped, &value, 4);
    return RunFused<2>(g, cell, block, marks);
  }
  return RunFused<0>(g, cell, block, marks);
}

// Runs the loop whose first group is at head, from where a group jumped
// back: one round's groups, looked up and checked as they run, then the
// same path round after round while the code keeps to it; answers where
// the code went off it (entries and generation: the running ones).
// A round that does not come back to head marks the jumping group.
AIResult RunLoop(AIDecodedCache& cache, AICell* head, Group& jumper, uint8_t* block, const AIVarEntry* entries,
                 uint64_t generation);

// Runs the group that starts at cell (a local's fetch or step, tag its
// fusion tag), and the decoded groups straight after it.
[[gnu::always_inline]] inline AIResult Run(AICell* cell, uint8_t tag) {
  const AIInterpreter::detail::CurrentLocals& view = AIInterpreter::detail::g_CurrentLocals;
  // Without a frame (no context) no local is listed and nothing is
  // decoded: the single steps run.
  if (view.mp_Frame == nullptr) [[unlikely]]
    return RunSlow(cell, tag);
  AIDecodedCache& cache = *view.mp_Cache;
  Group* g = &SlotOf(cache, cell);
  if (!Current(*g, cell, view)) [[unlikely]]
    return DecodeAndRun(cell, tag);
  // Nothing a group runs (the single steps' fetch and step included)
  // changes the frame, the registry, the code or the table, so what was
  // checked holds for the groups that follow (kept in locals: the groups'
  // byte stores would make the compiler read them again).
  uint8_t* const block = view.mp_Block;
  const AIVarEntry* const entries = view.mp_Entries;
  const uint64_t generation = cache.mu64_GenerationKey;
  const FrameMarks marks{view.mp_Frame};
  for (;;) {
    AIResult next = Execute(*g, cell, block, marks);
    // A jump back may close a loop of groups.
    if (next <= reinterpret_cast<AIResult>(cell) && !AIIsExitCode(next) && g->mu8_NoLoop == 0) [[unlikely]]
      next = RunLoop(cache, reinterpret_cast<AICell*>(next), *g, block, entries, generation);
    if (AIIsExitCode(next)) return next;
    cell = reinterpret_cast<AICell*>(next);
    g = &SlotOf(cache, cell);
    // Every entry decoded against these entries needs the same room.
    if (g->mu64_Key != (reinterpret_cast<uintptr_t>(cell) | generation) || g->mp_Entries != entries) return next;
  }
}

}  // namespace AIDecoded
