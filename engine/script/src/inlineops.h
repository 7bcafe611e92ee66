#pragma once
// The keywords the dispatch loop runs itself, without calling their
// handlers: the integer, float and vector operators, the assignments and
// the jumps that most compiled code is made of. Each kind does exactly
// what its handler does (the same pops, checks, pushes and statement
// end), so a program ends the same either way; any other keyword, and a
// keyword whose handler was replaced, goes through its handler.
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
  if (!PopAs(&value)) return kAIExitAbort;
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
      if (!PopAs(&right) || !PopAs(&left) || !AIIntOps::Apply(op, left, right, &result)) return kAIExitAbort;
      return PushResult(cell, result);
    }
    case kIntAffect ... kIntAffect + 0x0F: {
      int32_t right;
      if (!PopAs(&right) || !ApplyToTarget(op, right)) return kAIExitAbort;
      return AIEndStatement(cell, 1);
    }
    case kFloatBinary ... kFloatBinary + 0x0F: {
      float right, left;
      if (!PopAs(&right) || !PopAs(&left)) return kAIExitAbort;
      return PushResult(cell, ApplyFloat(op, left, right));
    }
    case kAffect4: {
      uint32_t value;
      void* target;
      if (!PopAs(&value) || (target = AIStack::PeekValue(4)) == nullptr) return kAIExitAbort;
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
      if (!PopAs(&value)) return kAIExitAbort;
      return PushResult(cell, static_cast<float>(value));
    }
    case kVecPlus:
    case kVecMinus: {
      Vec3 right, left;
      if (!PopAs(&right) || !PopAs(&left)) return kAIExitAbort;
      const Vec3 out = kind == kVecPlus ? Vec3{left.x + right.x, left.y + right.y, left.z + right.z}
                                        : Vec3{left.x - right.x, left.y - right.y, left.z - right.z};
      return PushResult(cell, out);
    }
    case kVecMulFloat: {
      float f;
      Vec3 v;
      if (!PopAs(&f) || !PopAs(&v)) return kAIExitAbort;
      return PushResult(cell, Vec3{v.x * f, v.y * f, v.z * f});
    }
    case kVecAffect: {
      Vec3 right;
      void* target;
      if (!PopAs(&right) || (target = AIStack::PeekValue(sizeof(Vec3))) == nullptr) return kAIExitAbort;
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
