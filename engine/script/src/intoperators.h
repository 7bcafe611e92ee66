/*
 * Computes the sixteen two-operand operations on 32-bit script integers. The operators share one
 * signature, storing the result through a pointer, and Apply picks one by its Index number. Inputs
 * for which C++ leaves signed arithmetic undefined get a fixed result here.
 */
#pragma once
// The integer operators of the script keywords, shared by their handlers and
// by the local fetch that runs a comparison or an assignment together with
// it. Each answers false when it has no result (a division by 0).
#include <climits>
#include <cstdint>

namespace AIIntOps {

// Unsigned arithmetic wraps modulo 2^32 where signed overflow is undefined, so INT_MAX plus 1
// gives INT_MIN.
inline int32_t Wrap(uint32_t value) { return static_cast<int32_t>(value); }
inline bool Minus(int32_t l, int32_t r, int32_t* o) { return *o = Wrap(uint32_t(l) - uint32_t(r)), true; }
inline bool Plus(int32_t l, int32_t r, int32_t* o) { return *o = Wrap(uint32_t(l) + uint32_t(r)), true; }
inline bool Mul(int32_t l, int32_t r, int32_t* o) { return *o = Wrap(uint32_t(l) * uint32_t(r)), true; }
// INT_MIN / -1 does not fit 32 bits and is answered as INT_MIN. A zero divisor leaves the output
// unwritten.
inline bool Div(int32_t l, int32_t r, int32_t* o) {
  if (r == 0) return false;
  *o = (l == INT_MIN && r == -1) ? INT_MIN : l / r;
  return true;
}
// The remainder takes the sign of l: -7 and 3 give -1. INT_MIN % -1 is undefined in C++, hence the
// separate case for -1.
inline bool Mod(int32_t l, int32_t r, int32_t* o) {
  if (r == 0) return false;
  *o = r == -1 ? 0 : l % r;
  return true;
}
// The mask keeps the count within 0 to 31: 33 shifts by 1.
inline bool ShiftLeft(int32_t l, int32_t r, int32_t* o) { return *o = Wrap(uint32_t(l) << (r & 31)), true; }
inline bool ShiftRight(int32_t l, int32_t r, int32_t* o) { return *o = l >> (r & 31), true; }
inline bool Or(int32_t l, int32_t r, int32_t* o) { return *o = l | r, true; }
inline bool And(int32_t l, int32_t r, int32_t* o) { return *o = l & r, true; }
inline bool Xor(int32_t l, int32_t r, int32_t* o) { return *o = l ^ r, true; }
// Comparisons store 1 or 0.
inline bool Equal(int32_t l, int32_t r, int32_t* o) { return *o = l == r, true; }
inline bool Different(int32_t l, int32_t r, int32_t* o) { return *o = l != r, true; }
inline bool GreaterEq(int32_t l, int32_t r, int32_t* o) { return *o = l >= r, true; }
inline bool Greater(int32_t l, int32_t r, int32_t* o) { return *o = l > r, true; }
inline bool LessEq(int32_t l, int32_t r, int32_t* o) { return *o = l <= r, true; }
inline bool Less(int32_t l, int32_t r, int32_t* o) { return *o = l < r, true; }

// The operators by number (four bits, so a handler's fusion tag holds one).
enum Index : uint8_t {
  // The order fixes the numbers, kMinus 0 to kLess 15, which fill the four bits.
  kMinus, kPlus, kMul, kDiv, kMod, kShiftLeft, kShiftRight, kOr,
  kAnd, kXor, kEqual, kDifferent, kGreaterEq, kGreater, kLessEq, kLess,
};

[[gnu::always_inline]] inline bool Apply(uint32_t index, int32_t l, int32_t r, int32_t* o) {
  switch (index) {
    case kMinus: return Minus(l, r, o);
    case kPlus: return Plus(l, r, o);
    case kMul: return Mul(l, r, o);
    case kDiv: return Div(l, r, o);
    case kMod: return Mod(l, r, o);
    case kShiftLeft: return ShiftLeft(l, r, o);
    case kShiftRight: return ShiftRight(l, r, o);
    case kOr: return Or(l, r, o);
    case kAnd: return And(l, r, o);
    case kXor: return Xor(l, r, o);
    case kEqual: return Equal(l, r, o);
    case kDifferent: return Different(l, r, o);
    case kGreaterEq: return GreaterEq(l, r, o);
    case kGreater: return Greater(l, r, o);
    case kLessEq: return LessEq(l, r, o);
    case kLess: return Less(l, r, o);
    default: return false;
  }
}

}  // namespace AIIntOps
