#pragma once
// The local-variable keywords' work, inline: their handlers and the
// dispatch loop share it, so the loop runs the commonest instructions of
// compiled code (a local's fetch, a counter's step) without a call.
//
// A 4-byte local's fetch followed by a 4-byte local or constant and an
// integer operator runs as one step: a comparison that a popping
// conditional jump takes, or an assignment to the first local. So does a
// vector local's fetch followed by a vector (or float) local or constant
// and a vector assignment (or scaling) of the first local. The step is
// taken only when every instruction of it would succeed; it leaves the
// stacks, the slots above them and the variables as the instructions one
// by one would. Otherwise the fetch runs alone and the instructions after
// it follow one by one.
#include <cstdint>
#include <cstring>

#include "intoperators.h"
#include "script/aistack.h"
#include "script/cell.h"
#include "script/coderecords.h"
#include "script/functionregistry.h"
#include "script/handlers.h"
#include "script/interpreter.h"
#include "script/scriptword.h"

namespace AILocalFetch {

inline uint64_t CellIndex(const AICell& cell) {
  uint64_t value;
  std::memcpy(&value, &cell, sizeof(value));
  return value;
}

// The local an instruction names (cell 1), in the running frame's
// description; null past its end.
[[gnu::always_inline]] inline const AIVarEntry* Entry(const AICell* instruction) {
  const AIInterpreter::detail::CurrentLocals& view = AIInterpreter::detail::g_CurrentLocals;
  const uint64_t index = CellIndex(instruction[1]);
  return index < view.mu32_Count ? &view.mp_Entries[index] : nullptr;
}

// The storage of a local (entry not null): through a by-reference local,
// the address it holds; false when the local, or the least bytes a keyword
// touches there, lies past the locals stack, or a reference is null. The
// view lists entries only while it has a block, so storage placed here is
// never null.
// The bytes a local takes in the frame's block for a keyword touching at
// least Least of them: a by-reference local its address word.
template <uint32_t Least = 0>
[[gnu::always_inline]] inline uint32_t StoredBytes(const AIVarEntry& entry) {
  constexpr uint16_t kByAddress = AIVarEntry::kFlagByReference | AIVarEntry::kFlagArrayByReference;
  if (entry.mu16_Flags & kByAddress) return 4;
  return entry.mu32_Size < Least ? Least : entry.mu32_Size;
}

template <uint32_t Least = 0>
[[gnu::always_inline]] inline bool Place(const AIVarEntry* entry, uint8_t** storage) {
  const AIInterpreter::detail::CurrentLocals& view = AIInterpreter::detail::g_CurrentLocals;
  const uint16_t flags = entry->mu16_Flags;
  if (uint64_t{entry->mu32_Offset} + StoredBytes<Least>(*entry) > view.mu32_Room) return false;
  uint8_t* address = view.mp_Block + entry->mu32_Offset;
  if (flags & AIVarEntry::kFlagByReference) [[unlikely]] {
    script::Word word;
    std::memcpy(&word, address, 4);
    address = script::FromWordAs<uint8_t>(word);
    if (address == nullptr) return false;
  }
  *storage = address;
  return true;
}

// Place's storage, or null.
template <uint32_t Least = 0>
inline uint8_t* Address(const AIVarEntry* entry) {
  uint8_t* storage;
  return Place<Least>(entry, &storage) ? storage : nullptr;
}

// The local an instruction names, its entry and its storage (Place);
// false when there is none.
template <uint32_t Least = 0>
[[gnu::always_inline]] inline bool Find(const AICell* instruction, const AIVarEntry** found, uint8_t** storage) {
  const AIInterpreter::detail::CurrentLocals& view = AIInterpreter::detail::g_CurrentLocals;
  const uint64_t index = CellIndex(instruction[1]);
  if (index >= view.mu32_Count) return false;
  *found = view.mp_Entries + index;
  return Place<Least>(*found, storage);
}

inline constexpr AIResult kNotFused = -1;

// Both pushes of a fused integer step fit (the pops and the result's push
// then do too).
[[gnu::always_inline]] inline bool FusedIntFits(const AIStack::detail::StackState& stack) {
  return stack.mu32_Depth + 1 < stack.mu32_DepthLimit && stack.mu32_Top <= AIStack::kValueBytes - 8;
}

// The operator of a fused integer step: Op when it is known where the
// step is decoded (the switch then folds away), else the tag's.
template <int Op>
[[gnu::always_inline]] inline bool ApplyOp(uint8_t opTag, int32_t left, int32_t right, int32_t* result) {
  return AIIntOps::Apply(Op >= 0 ? uint32_t(Op) : uint32_t(opTag & 0x0F), left, right, result);
}

// The stacks as a fused comparison leaves them (its pushes known to fit):
// the result was pushed where the first operand's entry was and the jump
// popped it.
[[gnu::always_inline]] inline void CompareDone(uint8_t* operand, int32_t result) {
  AIStack::detail::StackState& stack = AIStack::detail::g_Stack;
  const uint32_t depth = stack.mu32_Depth;
  void** addresses = stack.mp_Addresses;
  uint8_t* slot = stack.mp_Values + stack.mu32_Top;
  addresses[depth] = slot;
  addresses[depth + 1] = operand;
  std::memcpy(slot, &result, 4);
}

// The slots above the stacks and first as a fused assignment leaves them
// (its pushes known to fit), before the statement ends.
[[gnu::always_inline]] inline void AffectStores(uint8_t* first, uint8_t* operand, int32_t result) {
  AIStack::detail::StackState& stack = AIStack::detail::g_Stack;
  const uint32_t depth = stack.mu32_Depth;
  void** addresses = stack.mp_Addresses;
  addresses[depth] = first;
  addresses[depth + 1] = operand;
  std::memcpy(first, &result, 4);
}

// The stacks and first as a fused assignment leaves them; the statement
// ends and the code goes on at next.
[[gnu::always_inline]] inline AIResult AffectDone(uint8_t* first, uint8_t* operand, int32_t result, AICell* next) {
  AffectStores(first, operand, result);
  AIInterpreter::ResetStatement();
  return reinterpret_cast<AIResult>(next);
}

// A fused integer comparison and the popping jump after it, its operands
// found (first and operand, 4 bytes each): the code goes on at ifTrue when
// the comparison holds, else at ifFalse; kNotFused when the instructions
// must run one by one.
template <int Op = -1>
[[gnu::always_inline]] inline AIResult RunFusedCompare(uint8_t* first, uint8_t* operand, uint8_t opTag,
                                                       AICell* ifTrue, AICell* ifFalse) {
  if (!FusedIntFits(AIStack::detail::g_Stack)) return kNotFused;
  int32_t left, right, result;
  std::memcpy(&left, first, 4);
  std::memcpy(&right, operand, 4);
  if (!ApplyOp<Op>(opTag, left, right, &result)) return kNotFused;
  CompareDone(operand, result);
  return reinterpret_cast<AIResult>(result != 0 ? ifTrue : ifFalse);
}

// A fused integer assignment to first from operand: the statement ends and
// the code goes on at next; kNotFused when the instructions must run one
// by one.
template <int Op = -1>
[[gnu::always_inline]] inline AIResult RunFusedAffect(uint8_t* first, uint8_t* operand, uint8_t opTag, AICell* next) {
  if (!FusedIntFits(AIStack::detail::g_Stack)) return kNotFused;
  int32_t left, right, result;
  std::memcpy(&left, first, 4);
  std::memcpy(&right, operand, 4);
  if (!ApplyOp<Op>(opTag, left, right, &result)) return kNotFused;
  return AffectDone(first, operand, result, next);
}

// Where a popping conditional jump goes when its value is true and when
// it is false.
inline void JumpTargets(AICell* jump, uint8_t jumpTag, AICell** ifTrue, AICell** ifFalse) {
  AICell* taken = jump + 1 + std::ptrdiff_t{jump[1].AsInt()};
  AICell* past = jump + 2;
  *ifTrue = jumpTag == kAIFuseJumpTrue ? taken : past;
  *ifFalse = jumpTag == kAIFuseJumpTrue ? past : taken;
}

// The fused step after a 4-byte local's fetch (first is its storage);
// kNotFused when the instructions must run one by one.
[[gnu::always_inline]] inline AIResult RunFused(AICell* instruction, uint8_t* first, uint8_t secondTag,
                                                uint8_t opTag) {
  using AIFunctionRegistry::FusionTagAt;
  AICell* second = instruction + 2;
  uint8_t* operand;
  if (secondTag == kAIFuseConstant4) {
    operand = reinterpret_cast<uint8_t*>(&second[1]);
  } else {
    const AIVarEntry* entry;
    if (!Find(second, &entry, &operand) || entry->mu32_Size != 4) return kNotFused;
  }
  AICell* op = instruction + 4;
  if ((opTag & kAIFuseKindMask) != kAIFuseIntCompare) return RunFusedAffect(first, operand, opTag, op + 1);
  const uint8_t jumpTag = FusionTagAt(op[1].mu32_Word0);
  if (jumpTag != kAIFuseJumpTrue && jumpTag != kAIFuseJumpFalse) return kNotFused;
  AICell *ifTrue, *ifFalse;
  JumpTargets(op + 1, jumpTag, &ifTrue, &ifFalse);
  return RunFusedCompare(first, operand, opTag, ifTrue, ifFalse);
}

// The fused vector step with its operands found: first the 12-byte
// local, operand the vector or float (operandSize bytes), opTag the
// operator's tag and next the instruction after it; kNotFused when the
// instructions must run one by one.
[[gnu::always_inline]] inline AIResult RunFusedVectorOp(uint8_t* first, uint8_t* operand, uint32_t operandSize,
                                                        uint8_t opTag, AICell* next) {
  if ((opTag & kAIFuseKindMask) != kAIFuseVecAffect) return kNotFused;
  const uint8_t which = opTag & 0x0F;
  const bool scale = which == kAIFuseVecScale || which == kAIFuseVecScaleInverse;
  if (operandSize != (scale ? 4u : 12u)) return kNotFused;
  // Both pushes must fit; the pops then succeed.
  AIStack::detail::StackState& stack = AIStack::detail::g_Stack;
  const uint32_t depth = stack.mu32_Depth;
  if (depth + 1 >= stack.mu32_DepthLimit || stack.mu32_Top > AIStack::kValueBytes - 12 - operandSize) return kNotFused;
  float v[3], r[3];
  std::memcpy(v, first, 12);
  if (scale) {
    std::memcpy(r, operand, 4);
  } else {
    std::memcpy(r, operand, 12);
  }
  switch (which) {
    case kAIFuseVecSet:
      std::memcpy(v, r, 12);
      break;
    case kAIFuseVecPlus:
      for (int k = 0; k < 3; ++k) v[k] = v[k] + r[k];
      break;
    case kAIFuseVecMinus:
      for (int k = 0; k < 3; ++k) v[k] = v[k] - r[k];
      break;
    case kAIFuseVecScale:
      for (float& c : v) c = c * r[0];
      break;
    case kAIFuseVecScaleInverse: {
      const float f = 1.0f / r[0];
      for (float& c : v) c = c * f;
      break;
    }
    default:
      return kNotFused;
  }
  std::memcpy(first, v, 12);
  void** addresses = stack.mp_Addresses;
  addresses[depth] = first;
  addresses[depth + 1] = operand;
  // Scaling pops both operands and the statement goes on; the others end it.
  if (!scale) AIInterpreter::ResetStatement();
  return reinterpret_cast<AIResult>(next);
}

// The fused step after a vector local's fetch (first is its storage): an
// assignment from a vector local or constant, or a scaling by a float
// local or constant; kNotFused when the instructions must run one by one.
[[gnu::always_inline]] inline AIResult RunFusedVector(AICell* instruction, uint8_t* first, uint8_t secondTag) {
  AICell* second = instruction + 2;
  uint8_t* operand;
  uint32_t operandSize = 4;
  AICell* op = second + 2;
  if (secondTag == kAIFuseConstant12) {
    operand = reinterpret_cast<uint8_t*>(&second[1]);
    operandSize = 12;
    op = second + 4;
  } else if (secondTag == kAIFuseConstant4) {
    operand = reinterpret_cast<uint8_t*>(&second[1]);
  } else {
    const AIVarEntry* entry;
    if (!Find(second, &entry, &operand)) return kNotFused;
    operandSize = entry->mu32_Size;
  }
  return RunFusedVectorOp(first, operand, operandSize, AIFunctionRegistry::FusionTagAt(op->mu32_Word0), op + 1);
}

// The local keyword with its local found: pushes the local's address (and
// size), or runs the fused step it starts.
[[gnu::always_inline]] inline AIResult FetchFound(AICell* instruction, const AIVarEntry* entry, uint8_t* address) {
  const uint32_t size = entry->mu32_Size;
  using AIFunctionRegistry::FusionTagAt;
  if (size == 4) {
    // Both operands' instructions are two cells long: the operator follows
    // at cell 4.
    const uint8_t next = FusionTagAt(instruction[2].mu32_Word0);
    if (next == kAIFuseLocal || next == kAIFuseConstant4) {
      const uint8_t opTag = FusionTagAt(instruction[4].mu32_Word0);
      const uint8_t kind = opTag & kAIFuseKindMask;
      if (kind == kAIFuseIntCompare || kind == kAIFuseIntAffect) {
        const AIResult fused = RunFused(instruction, address, next, opTag);
        if (fused != kNotFused) return fused;
      }
    }
  } else if (size == 12) {
    const uint8_t next = FusionTagAt(instruction[2].mu32_Word0);
    if (next == kAIFuseLocal || next == kAIFuseConstant4 || next == kAIFuseConstant12) {
      const AIResult fused = RunFusedVector(instruction, address, next);
      if (fused != kNotFused) return fused;
    }
  }
  if (!AIStack::PushReference(address, size)) return kAIExitAbort;
  return AINext(instruction, 2);
}

// The local keyword.
[[gnu::always_inline]] inline AIResult Fetch(AICell* instruction) {
  const AIVarEntry* entry;
  uint8_t* address;
  if (!Find(instruction, &entry, &address)) return kAIExitAbort;
  return FetchFound(instruction, entry, address);
}

// A local's step (++ or --) on the 4 bytes of an integer; a counter's step
// is mostly followed by the loop's test of a local, which runs straight
// away (the same local, held in place, is not looked up again).
template <int32_t Delta>
[[gnu::always_inline]] inline AIResult Step(AICell* instruction) {
  const AIVarEntry* entry;
  uint8_t* address;
  if (!Find<4>(instruction, &entry, &address)) return kAIExitAbort;
  int32_t value;
  std::memcpy(&value, address, 4);
  value = static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(Delta));
  std::memcpy(address, &value, 4);
  AICell* next = instruction + 2;
  if (AIFunctionRegistry::FusionTagAt(next->mu32_Word0) != kAIFuseLocal) return AINext(instruction, 2);
  if (CellIndex(next[1]) == CellIndex(instruction[1]) && !(entry->mu16_Flags & AIVarEntry::kFlagByReference))
    return FetchFound(next, entry, address);
  return Fetch(next);
}

}  // namespace AILocalFetch
