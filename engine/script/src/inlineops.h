#pragma once
// The keywords the dispatch loop runs itself, without calling their
// handlers: the integer, float and vector operators, the assignments and
// the jumps that most compiled code is made of. Each kind does exactly
// what its handler does (the same pops, checks, pushes and statement
// end), so a program ends the same either way; any other keyword, and a
// keyword whose handler was replaced, goes through its handler.
//
// Where an operator's pops and push, or an assignment's pop and look at its
// variable, would all succeed, they are checked and done with the stacks'
// state read once (the stores in between would make it be read again
// after each); otherwise the single pops run and refuse as they do.
//
// The kind of each registry index is kept beside the handler mirror
// (AIFunctionRegistry::DispatchKindAt), worked out once when the mirror is
// refilled, so the loop decodes an instruction with one table read.
#include <cstdint>
#include <cstring>

#include "intoperators.h"
#include "script/aistack.h"
#include "script/cell.h"
#include "script/interpreter.h"

namespace AIInlineOps {

// Kinds: the high nibble the family, the low one the operator. Kinds 1 to
// 7 are the local-variable and constant tags (kAIFuse*) the loop already
// runs itself.
inline constexpr uint8_t kNone = 0;
inline constexpr uint8_t kIntBinary = 0x10;  // | AIIntOps::Index: pops two ints, pushes the result
inline constexpr uint8_t kIntAffect = 0x20;  // | AIIntOps::Index: applies to the variable below
inline constexpr uint8_t kFloatBinary = 0x30;  // | FloatOp: pops two floats, pushes the result
inline constexpr uint8_t kFamilyMask = 0xF0;
inline constexpr uint8_t kAffect4 = 0x40;
inline constexpr uint8_t kJump = 0x41;
inline constexpr uint8_t kJumpTruePop = 0x42;
inline constexpr uint8_t kJumpFalsePop = 0x43;
inline constexpr uint8_t kToFloat = 0x44;
inline constexpr uint8_t kVecPlus = 0x45;
inline constexpr uint8_t kVecMinus = 0x46;
inline constexpr uint8_t kVecMulFloat = 0x47;  // vector x float, the float on top
inline constexpr uint8_t kVecAffect = 0x48;
inline constexpr uint8_t kIntInc = 0x49;  // ++ on the variable on top
inline constexpr uint8_t kIntDec = 0x4A;  // -- on the variable on top
inline constexpr uint8_t kPopParameter = 0x4B;  // a called procedure's parameter into its local
inline constexpr uint8_t kReturnValue = 0x4C;   // a procedure's result, then the return
inline constexpr uint8_t kCallMarks = 0x4D;     // the argument marks of a call from code

// The float operators, in the order of their low nibble; a comparison
// answers the float 1.0 or 0.0.
enum FloatOp : uint8_t { kFMinus, kFPlus, kFMul, kFDiv, kFEqual, kFDifferent, kFGreaterEq, kFGreater, kFLessEq, kFLess };

template <class T>
[[gnu::always_inline]] inline bool PopAs(T* out) {
  const void* p = AIStack::Pop(sizeof(T));
  if (p == nullptr) return false;
  std::memcpy(out, p, sizeof(T));
  return true;
}

template <class T>
[[gnu::always_inline]] inline AIResult PushResult(AICell* instruction, const T& value, uint32_t cells = 1) {
  if (AIStack::PushCopy(value) == nullptr) return kAIExitAbort;
  return AINext(instruction, cells);
}

[[gnu::always_inline]] inline float ApplyFloat(uint32_t op, float l, float r) {
  switch (op) {
    case kFMinus: return l - r;
    case kFPlus: return l + r;
    case kFMul: return l * r;
    case kFDiv: return l / r;
    case kFEqual: return l == r ? 1.0f : 0.0f;
    case kFDifferent: return l != r ? 1.0f : 0.0f;
    case kFGreaterEq: return l >= r ? 1.0f : 0.0f;
    case kFGreater: return l > r ? 1.0f : 0.0f;
    case kFLessEq: return l <= r ? 1.0f : 0.0f;
    default: return l < r ? 1.0f : 0.0f;
  }
}

struct Vec3 {
  float x, y, z;
};

// Applies op to the 4-byte variable whose address lies below the operand.
[[gnu::always_inline]] inline bool ApplyToTarget(uint32_t op, int32_t right) {
  void* target = AIStack::PeekValue(4);
  int32_t value, result;
  if (target == nullptr) return false;
  std::memcpy(&value, target, 4);
  if (!AIIntOps::Apply(op, value, right, &result)) return false;
  std::memcpy(target, &result, 4);
  return true;
}

[[gnu::always_inline]] inline AIResult PopJump(AICell* instruction, bool whenTrue) {
  int32_t value;
  AIStack::detail::StackState& s = AIStack::detail::g_Stack;
  if (const uint32_t depth = s.mu32_Depth; depth != 0 && s.mu32_Top >= 4 && s.mp_Extents[depth - 1] >= 4) [[likely]] {
    std::memcpy(&value, s.mp_Addresses[depth - 1], 4);
    s.mu32_Depth = depth - 1;
    s.mu32_Top -= 4;
  } else if (!PopAs(&value)) {
    return kAIExitAbort;
  }
  return (value != 0) == whenTrue ? AINext(instruction, 1 + std::ptrdiff_t{instruction[1].AsInt()})
                                  : AINext(instruction, 2);
}

// A parameter of the running procedure: the value on top (cell 1 its
// size) popped into the local at the frame's base + cell 2, checked
// against the stack of locals.
[[gnu::always_inline]] inline AIResult PopParameter(AICell* instruction) {
  const uint32_t size = instruction[1].mu32_Word0;
  const uint64_t at = uint64_t{AIContext::Get()->CurrentFrame().mu32_LocalBase} + instruction[2].mu32_Word0;
  if (at + size > AIInterpreter::kLocalBytes) return kAIExitAbort;
  uint8_t* local = AIInterpreter::GetLocals() + at;
  const void* value = AIStack::Pop(size);
  if (value == nullptr) return kAIExitAbort;
  // A parameter is mostly one word: copied without a call.
  if (size == 4)
    std::memmove(local, value, 4);
  else
    std::memmove(local, value, size);
  return AINext(instruction, 3);
}

// A procedure's result (cell 1 its size) stacked as a value of its own,
// then the return.
[[gnu::always_inline]] inline AIResult ReturnValue(AICell* instruction) {
  const uint32_t size = instruction[1].mu32_Word0;
  const void* value = AIStack::Pop(size);
  if (value == nullptr) return kAIExitAbort;
  if (size == 4) {
    uint32_t word;
    std::memcpy(&word, value, 4);
    if (AIStack::PushCopy(word) == nullptr) return kAIExitAbort;
  } else if (AIStack::PushValue(value, size) == nullptr) {
    return kAIExitAbort;
  }
  return kAIExitReturn;
}

// The two values on top (Left bytes below, Right bytes on top), when both
// pops of a binary operator would succeed (two entries, Left + Right bytes,
// each value pushed with at least its size): the stacks' state read once,
// where the pops one after the other would read it again after each store.
template <uint32_t Left, uint32_t Right>
[[gnu::always_inline]] inline bool TopTwo(void* left, void* right) {
  const AIStack::detail::StackState& s = AIStack::detail::g_Stack;
  const uint32_t depth = s.mu32_Depth;
  if (depth < 2 || s.mu32_Top < Left + Right || s.mp_Extents[depth - 1] < Right || s.mp_Extents[depth - 2] < Left)
    return false;
  // A missing variable stacks a null address: the pops refuse it.
  if (s.mp_Addresses[depth - 1] == nullptr || s.mp_Addresses[depth - 2] == nullptr) [[unlikely]]
    return false;
  std::memcpy(right, s.mp_Addresses[depth - 1], Right);
  std::memcpy(left, s.mp_Addresses[depth - 2], Left);
  return true;
}

// The result of a binary operator whose pops TopTwo checked (Popped bytes
// in all): it goes where the push after the pops puts it (the push fits:
// the pops made room).
template <uint32_t Popped, class T>
[[gnu::always_inline]] inline AIResult PushOverTopTwo(AICell* cell, const T& result) {
  static_assert(sizeof(T) <= Popped);
  AIStack::detail::StackState& s = AIStack::detail::g_Stack;
  const uint32_t depth = s.mu32_Depth - 2, top = s.mu32_Top - Popped;
  uint8_t* destination = s.mp_Values + top;
  std::memcpy(destination, &result, sizeof(T));
  s.mp_Extents[depth] = sizeof(T);
  s.mp_Addresses[depth] = destination;
  s.mu32_Depth = depth + 1;
  s.mu32_Top = top + sizeof(T);
  return AINext(cell, 1);
}

// Pops the value of Size bytes on top and finds the variable of as many
// below it (an assignment's operands), when the pop and the look at the
// variable would both succeed; false (nothing popped) otherwise.
template <uint32_t Size = 4, class T>
[[gnu::always_inline]] inline bool PopOntoTarget(T* value, uint8_t** target) {
  static_assert(sizeof(T) == Size);
  AIStack::detail::StackState& s = AIStack::detail::g_Stack;
  const uint32_t depth = s.mu32_Depth;
  if (depth < 2 || s.mu32_Top < Size || s.mp_Extents[depth - 1] < Size || s.mp_Extents[depth - 2] < Size)
    return false;
  if (s.mp_Addresses[depth - 1] == nullptr) [[unlikely]]
    return false;  // a missing variable as the value: the pop refuses it
  std::memcpy(value, s.mp_Addresses[depth - 1], Size);
  s.mu32_Depth = depth - 1;
  s.mu32_Top -= Size;
  *target = static_cast<uint8_t*>(s.mp_Addresses[depth - 2]);
  return true;
}

// An assignment's operands: the value popped and the variable below it,
// found in one look at the stacks when it can be (else as a pop and a
// look); false when either is missing or the variable is null.
template <uint32_t Size, class T>
[[gnu::always_inline]] inline bool PopAssignment(T* value, uint8_t** target) {
  if (!PopOntoTarget<Size>(value, target)) [[unlikely]] {
    void* peeked;
    if (!PopAs(value) || (peeked = AIStack::PeekValue(Size)) == nullptr) return false;
    *target = static_cast<uint8_t*>(peeked);
  }
  return *target != nullptr;
}

// A procedure's parameters: the run of its first statements they start,
// else the first one popped alone (out of line: once per call).
[[gnu::noinline]] AIResult RunParameters(AICell* cell);

// Runs the instruction at cell of one of the kinds above (not a local or
// constant tag).
[[gnu::always_inline]] inline AIResult Run(AICell* cell, uint8_t kind) {
  const uint32_t op = kind & 0x0F;
  switch (kind) {
    case kIntBinary ... kIntBinary + 0x0F: {
      int32_t right, left, result;
      if (TopTwo<4, 4>(&left, &right) && AIIntOps::Apply(op, left, right, &result)) [[likely]]
        return PushOverTopTwo<8>(cell, result);
      if (!PopAs(&right) || !PopAs(&left) || !AIIntOps::Apply(op, left, right, &result)) return kAIExitAbort;
      return PushResult(cell, result);
    }
    case kIntAffect ... kIntAffect + 0x0F: {
      int32_t right, value, result;
      uint8_t* target;
      if (!PopAssignment<4>(&right, &target)) return kAIExitAbort;
      std::memcpy(&value, target, 4);
      if (!AIIntOps::Apply(op, value, right, &result)) return kAIExitAbort;
      std::memcpy(target, &result, 4);
      return AIEndStatement(cell, 1);
    }
    case kFloatBinary ... kFloatBinary + 0x0F: {
      float right, left;
      if (TopTwo<4, 4>(&left, &right)) [[likely]]
        return PushOverTopTwo<8>(cell, ApplyFloat(op, left, right));
      if (!PopAs(&right) || !PopAs(&left)) return kAIExitAbort;
      return PushResult(cell, ApplyFloat(op, left, right));
    }
    case kAffect4: {
      uint32_t value;
      uint8_t* target;
      if (!PopAssignment<4>(&value, &target)) return kAIExitAbort;
      std::memcpy(target, &value, 4);
      return AIEndStatement(cell, 1);
    }
    case kJump:
      return AINext(cell, 1 + std::ptrdiff_t{cell[1].AsInt()});
    case kJumpTruePop:
      return PopJump(cell, true);
    case kJumpFalsePop:
      return PopJump(cell, false);
    case kToFloat: {
      int32_t value;
      AIStack::detail::StackState& s = AIStack::detail::g_Stack;
      if (const uint32_t depth = s.mu32_Depth; depth != 0 && s.mu32_Top >= 4 && s.mp_Extents[depth - 1] >= 4)
          [[likely]] {
        // Popped and pushed again in place: the slot the push takes.
        std::memcpy(&value, s.mp_Addresses[depth - 1], 4);
        const float out = static_cast<float>(value);
        uint8_t* destination = s.mp_Values + s.mu32_Top - 4;
        std::memcpy(destination, &out, 4);
        s.mp_Extents[depth - 1] = 4;
        s.mp_Addresses[depth - 1] = destination;
        return AINext(cell, 1);
      }
      if (!PopAs(&value)) return kAIExitAbort;
      return PushResult(cell, static_cast<float>(value));
    }
    case kVecPlus:
    case kVecMinus: {
      Vec3 right, left;
      if (!TopTwo<12, 12>(&left, &right)) [[unlikely]] {
        if (!PopAs(&right) || !PopAs(&left)) return kAIExitAbort;
      } else {
        const Vec3 out = kind == kVecPlus ? Vec3{left.x + right.x, left.y + right.y, left.z + right.z}
                                          : Vec3{left.x - right.x, left.y - right.y, left.z - right.z};
        return PushOverTopTwo<24>(cell, out);
      }
      const Vec3 out = kind == kVecPlus ? Vec3{left.x + right.x, left.y + right.y, left.z + right.z}
                                        : Vec3{left.x - right.x, left.y - right.y, left.z - right.z};
      return PushResult(cell, out);
    }
    case kVecMulFloat: {
      float f;
      Vec3 v;
      if (TopTwo<12, 4>(&v, &f)) [[likely]]
        return PushOverTopTwo<16>(cell, Vec3{v.x * f, v.y * f, v.z * f});
      if (!PopAs(&f) || !PopAs(&v)) return kAIExitAbort;
      return PushResult(cell, Vec3{v.x * f, v.y * f, v.z * f});
    }
    case kVecAffect: {
      Vec3 right;
      uint8_t* target;
      if (!PopAssignment<sizeof(Vec3)>(&right, &target)) return kAIExitAbort;
      std::memcpy(target, &right, sizeof(Vec3));
      return AIEndStatement(cell, 1);
    }
    case kPopParameter:
      return RunParameters(cell);
    case kReturnValue:
      return ReturnValue(cell);
    case kCallMarks:
      return AIInterpreter::PrepareCallMarks(false) ? AINext(cell, 1) : kAIExitAbort;
    case kIntInc:
    case kIntDec:
      if (!ApplyToTarget(AIIntOps::kPlus, kind == kIntInc ? 1 : -1)) return kAIExitAbort;
      return AIEndStatement(cell, 1);
    default:
      return kAIExitAbort;
  }
}

}  // namespace AIInlineOps
