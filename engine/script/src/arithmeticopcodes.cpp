// Integer, float and vector keywords and conversions.
#include <climits>
#include <cmath>
#include <cstring>

#include "kernel/math/vector.h"
#include "script/aistack.h"
#include "script/expressionopcodes.h"
#include "script/functionregistry.h"
#include "script/handlers.h"
#include "script/interpreter.h"
#include "inlineops.h"
#include "intoperators.h"

// The keyword table points to these array handlers beside the arithmetic ones, so they must keep
// the handler signature: the current cell in, an AIResult out.
AIResult AIEval_DynArrayClear(AICell*);
AIResult AIEval_DynArrayFree(AICell*);
AIResult AIEval_DynArrayAdd(AICell*);
AIResult AIEval_DynArrayGetNum(AICell*);
AIResult AIEval_DynArrayGetAt(AICell*);
AIResult AIEval_DynArrayRemoveAt(AICell*);
AIResult AIEval_DynArraySetAt(AICell*);
AIResult AIEval_DynArrayInsAt(AICell*);
AIResult AIEval_DynArraySort(AICell*);

namespace {

// Three packed floats, 12 bytes. The handlers pop, peek and memcpy whole vectors by sizeof(Vec3),
// so another member or a different order would change both what leaves the stack and what is
// written into script variables.
struct Vec3 {
  float x, y, z;
};

// Operand helpers run in every handler (inline, so that a handler is one
// function): the same ones the dispatch loop uses.
using AIInlineOps::PopAs;
using AIInlineOps::PushResult;

// Reads the operand stored in the code itself, in the first word of the cell after the opcode.
// Handlers that use it must step over two cells, or the constant would be taken for the next
// instruction.
template <class T>
T ConstantOf(const AICell* instruction) {
  T value;
  // Copies the bits instead of converting them: a word 0x3F800000 read as float is 1.0, not
  // 1065353216.0.
  std::memcpy(&value, &instruction[1].mu32_Word0, sizeof(T));
  return value;
}

// --- Operators: each answers false when it has no result. ---------------

template <class T>
using CheckedOp = bool (*)(T left, T right, T* out);

using AIIntOps::And;
using AIIntOps::Different;
using AIIntOps::Div;
using AIIntOps::Equal;
using AIIntOps::Greater;
using AIIntOps::GreaterEq;
using AIIntOps::Less;
using AIIntOps::LessEq;
using AIIntOps::Minus;
using AIIntOps::Mod;
using AIIntOps::Mul;
using AIIntOps::Or;
using AIIntOps::Plus;
using AIIntOps::ShiftLeft;
using AIIntOps::ShiftRight;
using AIIntOps::Wrap;
using AIIntOps::Xor;

// The float operators answer true for every input, which lets Combine ignore the answer. An
// operator that can refuse its operands must not be passed to Combine, because the output
// component would stay unset.
bool FMinus(float l, float r, float* o) { return *o = l - r, true; }
bool FPlus(float l, float r, float* o) { return *o = l + r, true; }
bool FMul(float l, float r, float* o) { return *o = l * r, true; }
// No test for a zero divisor: with IEEE floats 1 / 0 gives infinity and 0 / 0 gives NaN, and the
// script goes on with that value instead of aborting.
bool FDiv(float l, float r, float* o) { return *o = l / r, true; }
// Float compares answer the float 1.0 or 0.0.
float Truth(bool value) { return value ? 1.0f : 0.0f; }
// Exact comparison with no tolerance. A NaN operand makes this and the four ordered compares
// answer 0.0, while FDifferent answers 1.0, even for a NaN compared with itself.
bool FEqual(float l, float r, float* o) { return *o = Truth(l == r), true; }
bool FDifferent(float l, float r, float* o) { return *o = Truth(l != r), true; }
bool FGreaterEq(float l, float r, float* o) { return *o = Truth(l >= r), true; }
bool FGreater(float l, float r, float* o) { return *o = Truth(l > r), true; }
bool FLessEq(float l, float r, float* o) { return *o = Truth(l <= r), true; }
bool FLess(float l, float r, float* o) { return *o = Truth(l < r), true; }

// Pops two operands and pushes the operator's result. The operator is a template argument, so each
// keyword gets a function of its own, and the address of that function is what the lookup tables
// further down compare.
template <class T, CheckedOp<T> Op>
AIResult Binary(AICell* instruction) {
  T right, left, result;
  // The right operand was pushed last and so comes off first. For 7 - 2 the stack holds 7 below 2:
  // right becomes 2, left 7, and the result is 5. An empty pop or an operator that refuses its
  // operands aborts the script before anything is pushed.
  if (!PopAs(&right) || !PopAs(&left) || !Op(left, right, &result)) return kAIExitAbort;
  return PushResult(instruction, result);
}

// Same as Binary with the right operand taken from the code, so only the left one is popped. With
// 10 on the stack and 3 in the next cell, Minus pushes 7.
template <class T, CheckedOp<T> Op>
AIResult BinaryConstant(AICell* instruction) {
  T left, result;
  if (!PopAs(&left) || !Op(left, ConstantOf<T>(instruction), &result)) return kAIExitAbort;
  // The 2 counts the opcode cell and the constant's cell.
  return PushResult(instruction, result, 2);
}

// Applies the operator to the variable whose address lies below the operand.
template <class T, CheckedOp<T> Op>
bool ApplyToTarget(T right) {
  // The address is peeked, not popped: it is still the top entry when the calling handler goes on
  // to AIEndStatement. The right operand must already be off the stack, otherwise its own address
  // would be taken as the variable.
  void* target = AIStack::PeekValue(sizeof(T));
  T value, result;
  if (target == nullptr) return false;
  std::memcpy(&value, target, sizeof(T));
  // The result goes through a local, so a refused operation leaves the variable as it was.
  if (!Op(value, right, &result)) return false;
  std::memcpy(target, &result, sizeof(T));
  return true;
}

// Compound assignment such as x += y. The stack holds the variable's address below the right
// operand; the variable is the left operand, so x -= 3 with x at 10 stores 7. No result is pushed.
template <class T, CheckedOp<T> Op>
AIResult Affect(AICell* instruction) {
  T right;
  if (!PopAs(&right) || !ApplyToTarget<T, Op>(right)) return kAIExitAbort;
  return AIEndStatement(instruction, 1);
}

// Compound assignment with the right operand in the code. Nothing is popped first, as the
// variable's address is already on top; the statement then ends two cells further on.
template <class T, CheckedOp<T> Op>
AIResult AffectConstant(AICell* instruction) {
  if (!ApplyToTarget<T, Op>(ConstantOf<T>(instruction))) return kAIExitAbort;
  return AIEndStatement(instruction, 2);
}

// Increment and decrement share this handler: a decrement is PlusOp with Delta -1. Delta is an int
// converted to T, so the float versions add 1.0 or -1.0. The opcode has no constant cell, hence a
// step of one.
template <class T, CheckedOp<T> PlusOp, int Delta>
AIResult Step(AICell* instruction) {
  if (!ApplyToTarget<T, PlusOp>(static_cast<T>(Delta))) return kAIExitAbort;
  return AIEndStatement(instruction, 1);
}

using IntUnaryOp = int32_t (*)(int32_t);
// Logical not: 0 gives 1 and any other value gives 0. Invert below flips every bit instead, so 5
// gives 0 here and -6 there.
int32_t Not(int32_t v) { return v == 0; }
// Subtracts as unsigned, where wrapping is defined, because negating INT_MIN as a signed value
// would overflow. Its bits are 0x80000000, and 0 minus that is 0x80000000 again, so INT_MIN stays
// INT_MIN.
int32_t Negate(int32_t v) { return Wrap(0u - uint32_t(v)); }
int32_t Invert(int32_t v) { return ~v; }

// Replaces the top integer by the operator's result. These operators take every int32, so the only
// way to abort is a failed pop.
template <IntUnaryOp Op>
AIResult IntUnary(AICell* instruction) {
  int32_t value;
  if (!PopAs(&value)) return kAIExitAbort;
  return PushResult(instruction, Op(value));
}

// --- Floats ---------------------------------------------------------------

AIResult FloatNot(AICell* instruction) {
  float value;
  if (!PopAs(&value)) return kAIExitAbort;
  // Answers a float like the float compares do. Negative zero equals 0.0 and so gives 1.0; NaN
  // equals nothing and gives 0.0.
  return PushResult(instruction, value == 0.0f ? 1.0f : 0.0f);
}

// Toggles bit 31, the sign of an IEEE float: 1.0 (0x3F800000) becomes -1.0 (0xBF800000). Unlike 0
// - x it turns 0.0 into -0.0, and it keeps the payload bits of a NaN.
uint32_t FlipSign(uint32_t bits) { return bits ^ 0x80000000u; }

// Pops and pushes the value as raw bits, so no float arithmetic touches it on the way.
AIResult FloatNeg(AICell* instruction) {
  uint32_t bits;
  if (!PopAs(&bits)) return kAIExitAbort;
  return PushResult(instruction, FlipSign(bits));
}

// --- Vectors --------------------------------------------------------------

Vec3 Combine(const Vec3& a, const Vec3& b, CheckedOp<float> op) {
  Vec3 out;
  op(a.x, b.x, &out.x);
  op(a.y, b.y, &out.y);
  op(a.z, b.z, &out.z);
  return out;
}
Vec3 Scale(const Vec3& v, float f) { return {v.x * f, v.y * f, v.z * f}; }

// Vectors are equal only when all three components match exactly. The answer is an integer 1 or 0,
// unlike the scalar float compares, which push a float. A NaN component makes the vectors
// different.
template <bool WantEqual>
AIResult VecCompare(AICell* instruction) {
  Vec3 right, left;
  if (!PopAs(&right) || !PopAs(&left)) return kAIExitAbort;
  const bool equal = left.x == right.x && left.y == right.y && left.z == right.z;
  return PushResult(instruction, int32_t(equal == WantEqual));
}

// Component by component, with the vector pushed first on the left. With FMul, (1, 2, 3) and (4,
// 5, 6) give (4, 10, 18): a vector again, not a dot product.
template <CheckedOp<float> Op>
AIResult VecBinary(AICell* instruction) {
  Vec3 right, left;
  if (!PopAs(&right) || !PopAs(&left)) return kAIExitAbort;
  return PushResult(instruction, Combine(left, right, Op));
}

// This handler and FloatMulVec compute the same product and differ only in pop order. Since a
// vector takes 12 bytes and a float 4, using the wrong one would read each operand with the
// other's size.
AIResult VecMulFloat(AICell* instruction) {  // vector x float, the float on top
  float f;
  Vec3 v;
  if (!PopAs(&f) || !PopAs(&v)) return kAIExitAbort;
  return PushResult(instruction, Scale(v, f));
}

AIResult FloatMulVec(AICell* instruction) {  // float x vector, the vector on top
  float f;
  Vec3 v;
  if (!PopAs(&v) || !PopAs(&f)) return kAIExitAbort;
  return PushResult(instruction, Scale(v, f));
}

// Division multiplies by the reciprocal: a 0 divisor gives infinities.
AIResult VecDiv(AICell* instruction) {
  float f;
  Vec3 v;
  if (!PopAs(&f) || !PopAs(&v)) return kAIExitAbort;
  // One reciprocal serves all three components, so a result can differ in the last bit from
  // dividing each one. With a divisor of 0, a component that is itself 0 becomes NaN, because 0
  // times infinity has no value.
  return PushResult(instruction, Scale(v, 1.0f / f));
}

// Flips the three sign bits in place, with the same effect on zeros and NaN as FloatNeg.
AIResult VecNeg(AICell* instruction) {
  uint32_t bits[3];
  if (!PopAs(&bits)) return kAIExitAbort;
  for (uint32_t& b : bits) b = FlipSign(b);
  return PushResult(instruction, bits);
}

// The address of the vector variable, left on the stack. It is valid only after the right operand
// has been popped; the callers keep that order with the left-to-right evaluation of ||, and abort
// on null.
Vec3* VectorTarget() { return static_cast<Vec3*>(AIStack::PeekValue(sizeof(Vec3))); }

// Plain assignment of a vector: copies 12 bytes into the variable whose address lies below the
// value, then ends the statement without pushing a result.
AIResult VecAffect(AICell* instruction) {
  Vec3 right;
  Vec3* target;
  if (!PopAs(&right) || (target = VectorTarget()) == nullptr) return kAIExitAbort;
  std::memcpy(target, &right, sizeof(Vec3));
  return AIEndStatement(instruction, 1);
}

// Vector += and -=. The variable is the left operand: (5, 5, 5) -= (1, 2, 3) stores (4, 3, 2).
template <CheckedOp<float> Op>
AIResult VecApply(AICell* instruction) {
  Vec3 right, left;
  Vec3* target;
  if (!PopAs(&right) || (target = VectorTarget()) == nullptr) return kAIExitAbort;
  std::memcpy(&left, target, sizeof(Vec3));
  // The old value is read into a local and written back once all three components are done, so the
  // variable itself never serves as input and output of the operator at once.
  left = Combine(left, right, Op);
  std::memcpy(target, &left, sizeof(Vec3));
  return AIEndStatement(instruction, 1);
}

// vector variable x= float (or x= 1 / float); both operands are popped and
// the statement goes on.
template <bool Reciprocal>
AIResult VecScaleInPlace(AICell* instruction) {
  float f;
  if (!PopAs(&f)) return kAIExitAbort;
  // Popped here, where the other assignments only peek, because the handler leaves through AINext
  // and not through AIEndStatement. A peek would leave the address on the stack for the
  // instructions that follow.
  void* target = AIStack::Pop(sizeof(Vec3));
  if (target == nullptr) return kAIExitAbort;
  Vec3 v;
  std::memcpy(&v, target, sizeof(Vec3));
  // The reciprocal form has the limits of VecDiv: dividing by 0 stores infinities, or NaN for
  // components that were 0.
  v = Scale(v, Reciprocal ? 1.0f / f : f);
  std::memcpy(target, &v, sizeof(Vec3));
  return AINext(instruction, 1);
}

// --- Conversions and constructors ---------------------------------------

AIResult ToInt(AICell* instruction) {
  float f;
  if (!PopAs(&f)) return kAIExitAbort;
  // Truncation towards zero; out of range or NaN gives the processor's
  // "integer indefinite" value.
  const bool inRange = f > -2147483904.0f && f < 2147483648.0f;
  // The lower bound is the next float below -2147483648, as floats just beyond that size are 256
  // apart, so the strict compare still admits -2147483648 itself. 2147483648 does not fit in an
  // int32 and is excluded. Inside the range -3.7 gives -3. The test must come before the cast,
  // which C++ leaves undefined for values that do not fit.
  return PushResult(instruction, inRange ? static_cast<int32_t>(f) : INT_MIN);
}

// A float has 24 significant bits, so larger integers may be rounded: 16777217 becomes 16777216.
AIResult ToFloat(AICell* instruction) {
  int32_t value;
  if (!PopAs(&value)) return kAIExitAbort;
  return PushResult(instruction, static_cast<float>(value));
}

// Pops Count 4-byte values and pushes them as one value in push order.
template <uint32_t Count>
AIResult Gather(AICell* instruction) {
  // Filled from the last index down, because the last value pushed comes off first. After pushing
  // x, y, z the pops give z, y, x, and the array again reads x, y, z. The words are copied as
  // bits, so each operand must already be a float when a vector is wanted.
  uint32_t words[Count];
  for (uint32_t i = Count; i-- > 0;)
    if (!PopAs(&words[i])) return kAIExitAbort;
  return PushResult(instruction, words);
}

// Pushes (0, 0, Z) without taking any operand. Z is an int template argument turned into a float;
// the table uses 0 and 1.
template <int Z>
AIResult ConstantVector(AICell* instruction) {
  return PushResult(instruction, Vec3{0.0f, 0.0f, static_cast<float>(Z)});
}

// Keyword number, name and handler of every opcode registered here. A handler is matched by
// address in the fusion, inline and constant tables below, so changing one here also changes what
// those lookups answer for the keyword. The setgran keyword can use the plain 4-byte assignment
// because the granularity is the first word of AIDynArray: the array's address is also the address
// of that field.
constexpr AIKeywordEntry kArithmeticKeywords[] = {
    {2077, "SCR_eval_KEYWORD_cfloat", ToFloat},
    {2078, "SCR_eval_KEYWORD_cint", ToInt},
    {2080, "SCR_eval_KEYWORD_cvector", Gather<3>},
    {2099, "SCR_eval_KEYWORD_cvector4", Gather<4>},
    {2510, "SCR_eval_KEYWORD_sleft", Binary<int32_t, ShiftLeft>},
    {2511, "SCR_eval_KEYWORD_sright", Binary<int32_t, ShiftRight>},
    {2512, "SCR_eval_KEYWORD_orop", Binary<int32_t, Or>},
    {2513, "SCR_eval_KEYWORD_andop", Binary<int32_t, And>},
    {2514, "SCR_eval_KEYWORD_moduloop", Binary<int32_t, Mod>},
    {2515, "SCR_eval_KEYWORD_xorop", Binary<int32_t, Xor>},
    {2516, "SCR_eval_KEYWORD_invert", IntUnary<Invert>},
    {2517, "SCR_eval_KEYWORD_sleftaffect", Affect<int32_t, ShiftLeft>},
    {2518, "SCR_eval_KEYWORD_srightaffect", Affect<int32_t, ShiftRight>},
    {2519, "SCR_eval_KEYWORD_oropaffect", Affect<int32_t, Or>},
    {2520, "SCR_eval_KEYWORD_andopaffect", Affect<int32_t, And>},
    {2521, "SCR_eval_KEYWORD_moduloaffect", Affect<int32_t, Mod>},
    {2522, "SCR_eval_KEYWORD_xoraffect", Affect<int32_t, Xor>},
    {2550, "SCR_eval_KEYWORD_affect4", AIEval_Affect4},
    {2600, "SCR_eval_KEYWORD_intminus", Binary<int32_t, Minus>},
    {2601, "SCR_eval_KEYWORD_intplus", Binary<int32_t, Plus>},
    {2602, "SCR_eval_KEYWORD_intmul", Binary<int32_t, Mul>},
    {2603, "SCR_eval_KEYWORD_intdiv", Binary<int32_t, Div>},
    {2604, "SCR_eval_KEYWORD_intnot", IntUnary<Not>},
    {2605, "SCR_eval_KEYWORD_intneg", IntUnary<Negate>},
    {2606, "SCR_eval_KEYWORD_intplusaffect", Affect<int32_t, Plus>},
    {2607, "SCR_eval_KEYWORD_intincaffect", Step<int32_t, Plus, 1>},
    {2608, "SCR_eval_KEYWORD_intminusaffect", Affect<int32_t, Minus>},
    {2609, "SCR_eval_KEYWORD_intdecaffect", Step<int32_t, Plus, -1>},
    {2610, "SCR_eval_KEYWORD_intmulaffect", Affect<int32_t, Mul>},
    {2611, "SCR_eval_KEYWORD_intdivaffect", Affect<int32_t, Div>},
    {2630, "SCR_eval_KEYWORD_intequal", Binary<int32_t, Equal>},
    {2631, "SCR_eval_KEYWORD_intdifferent", Binary<int32_t, Different>},
    {2632, "SCR_eval_KEYWORD_intgreateq", Binary<int32_t, GreaterEq>},
    {2633, "SCR_eval_KEYWORD_intgreat", Binary<int32_t, Greater>},
    {2634, "SCR_eval_KEYWORD_intlesseq", Binary<int32_t, LessEq>},
    {2635, "SCR_eval_KEYWORD_intless", Binary<int32_t, Less>},
    {2700, "SCR_eval_KEYWORD_floatminus", Binary<float, FMinus>},
    {2701, "SCR_eval_KEYWORD_floatplus", Binary<float, FPlus>},
    {2702, "SCR_eval_KEYWORD_floatmul", Binary<float, FMul>},
    {2703, "SCR_eval_KEYWORD_floatdiv", Binary<float, FDiv>},
    {2704, "SCR_eval_KEYWORD_floatnot", FloatNot},
    {2705, "SCR_eval_KEYWORD_floatneg", FloatNeg},
    {2706, "SCR_eval_KEYWORD_floatplusaffect", Affect<float, FPlus>},
    {2707, "SCR_eval_KEYWORD_floatincaffect", Step<float, FPlus, 1>},
    {2708, "SCR_eval_KEYWORD_floatminusaffect", Affect<float, FMinus>},
    {2709, "SCR_eval_KEYWORD_floatdecaffect", Step<float, FPlus, -1>},
    {2710, "SCR_eval_KEYWORD_floatmulaffect", Affect<float, FMul>},
    {2711, "SCR_eval_KEYWORD_floatdivaffect", Affect<float, FDiv>},
    {2730, "SCR_eval_KEYWORD_floatequal", Binary<float, FEqual>},
    {2731, "SCR_eval_KEYWORD_floatdifferent", Binary<float, FDifferent>},
    {2732, "SCR_eval_KEYWORD_floatgreateq", Binary<float, FGreaterEq>},
    {2733, "SCR_eval_KEYWORD_floatgreat", Binary<float, FGreater>},
    {2734, "SCR_eval_KEYWORD_floatlesseq", Binary<float, FLessEq>},
    {2735, "SCR_eval_KEYWORD_floatless", Binary<float, FLess>},
    {2800, "SCR_eval_KEYWORD_vecequal", VecCompare<true>},
    {2801, "SCR_eval_KEYWORD_vecdifferent", VecCompare<false>},
    {2802, "SCR_eval_KEYWORD_vecminus", VecBinary<FMinus>},
    {2803, "SCR_eval_KEYWORD_vecplus", VecBinary<FPlus>},
    {2804, "SCR_eval_KEYWORD_vecmul1", VecMulFloat},
    {2805, "SCR_eval_KEYWORD_vecmul2", FloatMulVec},
    {2806, "SCR_eval_KEYWORD_vecdiv", VecDiv},
    {2807, "SCR_eval_KEYWORD_vecneg", VecNeg},
    {2808, "SCR_eval_KEYWORD_vecaffect", VecAffect},
    {2809, "SCR_eval_KEYWORD_vecplusaffect", VecApply<FPlus>},
    {2810, "SCR_eval_KEYWORD_vecminusaffect", VecApply<FMinus>},
    {2811, "SCR_eval_KEYWORD_vecmulaffect", VecScaleInPlace<false>},
    {2812, "SCR_eval_KEYWORD_vecdivaffect", VecScaleInPlace<true>},
    {2814, "SCR_eval_KEYWORD_vecmul3", VecBinary<FMul>},
    {3121, "SCR_eval_KEYWORD_cvector000", ConstantVector<0>},
    {3122, "SCR_eval_KEYWORD_cvector001", ConstantVector<1>},
    {3124, "SCR_eval_KEYWORD_intminus_cst", BinaryConstant<int32_t, Minus>},
    {3125, "SCR_eval_KEYWORD_intplus_cst", BinaryConstant<int32_t, Plus>},
    {3126, "SCR_eval_KEYWORD_intmul_cst", BinaryConstant<int32_t, Mul>},
    {3127, "SCR_eval_KEYWORD_sleft_cst", BinaryConstant<int32_t, ShiftLeft>},
    {3128, "SCR_eval_KEYWORD_sright_cst", BinaryConstant<int32_t, ShiftRight>},
    {3129, "SCR_eval_KEYWORD_orop_cst", BinaryConstant<int32_t, Or>},
    {3130, "SCR_eval_KEYWORD_andop_cst", BinaryConstant<int32_t, And>},
    {3131, "SCR_eval_KEYWORD_moduloop_cst", BinaryConstant<int32_t, Mod>},
    {3132, "SCR_eval_KEYWORD_xorop_cst", BinaryConstant<int32_t, Xor>},
    {3133, "SCR_eval_KEYWORD_floatminus_cst", BinaryConstant<float, FMinus>},
    {3134, "SCR_eval_KEYWORD_floatplus_cst", BinaryConstant<float, FPlus>},
    {3135, "SCR_eval_KEYWORD_floatmul_cst", BinaryConstant<float, FMul>},
    {3136, "SCR_eval_KEYWORD_intminusaffect_cst", AffectConstant<int32_t, Minus>},
    {3137, "SCR_eval_KEYWORD_intplusaffect_cst", AffectConstant<int32_t, Plus>},
    {3138, "SCR_eval_KEYWORD_intmulaffect_cst", AffectConstant<int32_t, Mul>},
    {3139, "SCR_eval_KEYWORD_sleftaffect_cst", AffectConstant<int32_t, ShiftLeft>},
    {3140, "SCR_eval_KEYWORD_srightaffect_cst", AffectConstant<int32_t, ShiftRight>},
    {3141, "SCR_eval_KEYWORD_oropaffect_cst", AffectConstant<int32_t, Or>},
    {3142, "SCR_eval_KEYWORD_andopaffect_cst", AffectConstant<int32_t, And>},
    {3143, "SCR_eval_KEYWORD_moduloaffect_cst", AffectConstant<int32_t, Mod>},
    {3144, "SCR_eval_KEYWORD_xoraffect_cst", AffectConstant<int32_t, Xor>},
    {3145, "SCR_eval_KEYWORD_floatminusaffect_cst", AffectConstant<float, FMinus>},
    {3146, "SCR_eval_KEYWORD_floatplusaffect_cst", AffectConstant<float, FPlus>},
    {3147, "SCR_eval_KEYWORD_floatmulaffect_cst", AffectConstant<float, FMul>},
    {3168, "SCR_eval_KEYWORD_dynarray_clear", AIEval_DynArrayClear},
    {3169, "SCR_eval_KEYWORD_dynarray_free", AIEval_DynArrayFree},
    {3170, "SCR_eval_KEYWORD_dynarray_add", AIEval_DynArrayAdd},
    {3171, "SCR_eval_KEYWORD_dynarray_getnum", AIEval_DynArrayGetNum},
    {3172, "SCR_eval_KEYWORD_dynarray_getat", AIEval_DynArrayGetAt},
    {3173, "SCR_eval_KEYWORD_dynarray_setgran", AIEval_Affect4},
    {3174, "SCR_eval_KEYWORD_dynarray_removeat", AIEval_DynArrayRemoveAt},
    {3175, "SCR_eval_KEYWORD_dynarray_setat", AIEval_DynArraySetAt},
    {3176, "SCR_eval_KEYWORD_dynarray_insat", AIEval_DynArrayInsAt},
    {3177, "SCR_eval_KEYWORD_dynarray_sort", AIEval_DynArraySort},
};

// Pairs a handler with a small number. Two tables share the type but not the meaning of the
// number: fusion tags in one, kinds of inline operation in the other, so a tag from one must not
// be read as the other.
struct FusionRow {
  AIHandler mp_Handler;
  uint8_t mu8_Tag;
};

// Each tag is the base of a family plus the operator's index in it, so that one byte carries both.
// The integer assignments and compares listed here must keep the operator that their handler was
// built with. A sum above 255 would not compile, since brace initialisation refuses a constant
// that does not fit.
constexpr FusionRow kFusionRows[] = {
    {Binary<int32_t, Equal>, kAIFuseIntCompare + AIIntOps::kEqual},
    {Binary<int32_t, Different>, kAIFuseIntCompare + AIIntOps::kDifferent},
    {Binary<int32_t, GreaterEq>, kAIFuseIntCompare + AIIntOps::kGreaterEq},
    {Binary<int32_t, Greater>, kAIFuseIntCompare + AIIntOps::kGreater},
    {Binary<int32_t, LessEq>, kAIFuseIntCompare + AIIntOps::kLessEq},
    {Binary<int32_t, Less>, kAIFuseIntCompare + AIIntOps::kLess},
    {Affect<int32_t, Minus>, kAIFuseIntAffect + AIIntOps::kMinus},
    {Affect<int32_t, Plus>, kAIFuseIntAffect + AIIntOps::kPlus},
    {Affect<int32_t, Mul>, kAIFuseIntAffect + AIIntOps::kMul},
    {Affect<int32_t, Div>, kAIFuseIntAffect + AIIntOps::kDiv},
    {Affect<int32_t, Mod>, kAIFuseIntAffect + AIIntOps::kMod},
    {Affect<int32_t, ShiftLeft>, kAIFuseIntAffect + AIIntOps::kShiftLeft},
    {Affect<int32_t, ShiftRight>, kAIFuseIntAffect + AIIntOps::kShiftRight},
    {Affect<int32_t, Or>, kAIFuseIntAffect + AIIntOps::kOr},
    {Affect<int32_t, And>, kAIFuseIntAffect + AIIntOps::kAnd},
    {Affect<int32_t, Xor>, kAIFuseIntAffect + AIIntOps::kXor},
    {VecAffect, kAIFuseVecAffect + kAIFuseVecSet},
    {VecApply<FPlus>, kAIFuseVecAffect + kAIFuseVecPlus},
    {VecApply<FMinus>, kAIFuseVecAffect + kAIFuseVecMinus},
    {VecScaleInPlace<false>, kAIFuseVecAffect + kAIFuseVecScale},
    {VecScaleInPlace<true>, kAIFuseVecAffect + kAIFuseVecScaleInverse},
};

// The handlers the dispatch loop runs itself, and their kinds.
constexpr FusionRow kInlineRows[] = {
    {Binary<int32_t, Minus>, AIInlineOps::kIntBinary + AIIntOps::kMinus},
    {Binary<int32_t, Plus>, AIInlineOps::kIntBinary + AIIntOps::kPlus},
    {Binary<int32_t, Mul>, AIInlineOps::kIntBinary + AIIntOps::kMul},
    {Binary<int32_t, Div>, AIInlineOps::kIntBinary + AIIntOps::kDiv},
    {Binary<int32_t, Mod>, AIInlineOps::kIntBinary + AIIntOps::kMod},
    {Binary<int32_t, ShiftLeft>, AIInlineOps::kIntBinary + AIIntOps::kShiftLeft},
    {Binary<int32_t, ShiftRight>, AIInlineOps::kIntBinary + AIIntOps::kShiftRight},
    {Binary<int32_t, Or>, AIInlineOps::kIntBinary + AIIntOps::kOr},
    {Binary<int32_t, And>, AIInlineOps::kIntBinary + AIIntOps::kAnd},
    {Binary<int32_t, Xor>, AIInlineOps::kIntBinary + AIIntOps::kXor},
    {Binary<int32_t, Equal>, AIInlineOps::kIntBinary + AIIntOps::kEqual},
    {Binary<int32_t, Different>, AIInlineOps::kIntBinary + AIIntOps::kDifferent},
    {Binary<int32_t, GreaterEq>, AIInlineOps::kIntBinary + AIIntOps::kGreaterEq},
    {Binary<int32_t, Greater>, AIInlineOps::kIntBinary + AIIntOps::kGreater},
    {Binary<int32_t, LessEq>, AIInlineOps::kIntBinary + AIIntOps::kLessEq},
    {Binary<int32_t, Less>, AIInlineOps::kIntBinary + AIIntOps::kLess},
    {Affect<int32_t, Minus>, AIInlineOps::kIntAffect + AIIntOps::kMinus},
    {Affect<int32_t, Plus>, AIInlineOps::kIntAffect + AIIntOps::kPlus},
    {Affect<int32_t, Mul>, AIInlineOps::kIntAffect + AIIntOps::kMul},
    {Affect<int32_t, Div>, AIInlineOps::kIntAffect + AIIntOps::kDiv},
    {Affect<int32_t, Mod>, AIInlineOps::kIntAffect + AIIntOps::kMod},
    {Affect<int32_t, ShiftLeft>, AIInlineOps::kIntAffect + AIIntOps::kShiftLeft},
    {Affect<int32_t, ShiftRight>, AIInlineOps::kIntAffect + AIIntOps::kShiftRight},
    {Affect<int32_t, Or>, AIInlineOps::kIntAffect + AIIntOps::kOr},
    {Affect<int32_t, And>, AIInlineOps::kIntAffect + AIIntOps::kAnd},
    {Affect<int32_t, Xor>, AIInlineOps::kIntAffect + AIIntOps::kXor},
    {Binary<float, FMinus>, AIInlineOps::kFloatBinary + AIInlineOps::kFMinus},
    {Binary<float, FPlus>, AIInlineOps::kFloatBinary + AIInlineOps::kFPlus},
    {Binary<float, FMul>, AIInlineOps::kFloatBinary + AIInlineOps::kFMul},
    {Binary<float, FDiv>, AIInlineOps::kFloatBinary + AIInlineOps::kFDiv},
    {Binary<float, FEqual>, AIInlineOps::kFloatBinary + AIInlineOps::kFEqual},
    {Binary<float, FDifferent>, AIInlineOps::kFloatBinary + AIInlineOps::kFDifferent},
    {Binary<float, FGreaterEq>, AIInlineOps::kFloatBinary + AIInlineOps::kFGreaterEq},
    {Binary<float, FGreater>, AIInlineOps::kFloatBinary + AIInlineOps::kFGreater},
    {Binary<float, FLessEq>, AIInlineOps::kFloatBinary + AIInlineOps::kFLessEq},
    {Binary<float, FLess>, AIInlineOps::kFloatBinary + AIInlineOps::kFLess},
    {AIEval_Affect4, AIInlineOps::kAffect4},
    {ToFloat, AIInlineOps::kToFloat},
    {VecBinary<FPlus>, AIInlineOps::kVecPlus},
    {VecBinary<FMinus>, AIInlineOps::kVecMinus},
    {VecMulFloat, AIInlineOps::kVecMulFloat},
    {VecAffect, AIInlineOps::kVecAffect},
    {Step<int32_t, Plus, 1>, AIInlineOps::kIntInc},
    {Step<int32_t, Plus, -1>, AIInlineOps::kIntDec},
};

// The integer keywords with a constant operand, by their operator.
struct ConstantRow {
  // The instantiation to match; it must be the one used in the keyword table, as a different
  // operator or type is a different function.
  AIHandler mp_Handler;
  // The AIIntOps index of the operator, without any family base added.
  uint8_t mu8_Op;
  // True when the handler writes into a variable, false when it pushes its result.
  bool mb_Assigns;
};
// Holds only int32_t handlers. The float keywords with a constant are left out, so a lookup with
// one of them finds no row.
constexpr ConstantRow kConstantRows[] = {
    {BinaryConstant<int32_t, Minus>, AIIntOps::kMinus, false},
    {BinaryConstant<int32_t, Plus>, AIIntOps::kPlus, false},
    {BinaryConstant<int32_t, Mul>, AIIntOps::kMul, false},
    {BinaryConstant<int32_t, ShiftLeft>, AIIntOps::kShiftLeft, false},
    {BinaryConstant<int32_t, ShiftRight>, AIIntOps::kShiftRight, false},
    {BinaryConstant<int32_t, Or>, AIIntOps::kOr, false},
    {BinaryConstant<int32_t, And>, AIIntOps::kAnd, false},
    {BinaryConstant<int32_t, Mod>, AIIntOps::kMod, false},
    {BinaryConstant<int32_t, Xor>, AIIntOps::kXor, false},
    {AffectConstant<int32_t, Minus>, AIIntOps::kMinus, true},
    {AffectConstant<int32_t, Plus>, AIIntOps::kPlus, true},
    {AffectConstant<int32_t, Mul>, AIIntOps::kMul, true},
    {AffectConstant<int32_t, ShiftLeft>, AIIntOps::kShiftLeft, true},
    {AffectConstant<int32_t, ShiftRight>, AIIntOps::kShiftRight, true},
    {AffectConstant<int32_t, Or>, AIIntOps::kOr, true},
    {AffectConstant<int32_t, And>, AIIntOps::kAnd, true},
    {AffectConstant<int32_t, Mod>, AIIntOps::kMod, true},
    {AffectConstant<int32_t, Xor>, AIIntOps::kXor, true},
};

}  // namespace

// Tells which integer operator a constant-operand handler applies and whether it assigns. For the
// handler of x += 5 it gives kPlus and true. When the handler is not in the table the answer is
// false and both outputs keep their old values, so callers must test the answer first.
bool AIExpressionOpcodes_ConstantOperator(AIHandler handler, uint8_t* op, bool* assigns) {
  for (const ConstantRow& row : kConstantRows)
    if (row.mp_Handler == handler) {
      *op = row.mu8_Op;
      *assigns = row.mb_Assigns;
      return true;
    }
  return false;
}

// Searches the table from the top by handler address. A handler without a row is an ordinary case,
// answered with kAIFuseNone.
uint8_t AIExpressionOpcodes_FusionTag(AIHandler handler) {
  for (const FusionRow& row : kFusionRows)
    if (row.mp_Handler == handler) return row.mu8_Tag;
  return kAIFuseNone;
}

// Assigns any 4-byte value. The bits are copied without looking at their type, so the same handler
// serves integers, floats and the granularity of a dynamic array.
AIResult AIEval_Affect4(AICell* instruction) {
  uint32_t value;
  void* target;
  // The value must be popped before the peek, since the variable's address lies just below it.
  if (!PopAs(&value) || (target = AIStack::PeekValue(4)) == nullptr) return kAIExitAbort;
  std::memcpy(target, &value, 4);
  return AIEndStatement(instruction, 1);
}

// Same search as the fusion tag, over the inline rows. A handler can have both: the integer Plus
// assignment has a row in each table, with a different number.
uint8_t AIExpressionOpcodes_InlineKind(AIHandler handler) {
  for (const FusionRow& row : kInlineRows)
    if (row.mp_Handler == handler) return row.mu8_Tag;
  return AIInlineOps::kNone;
}

// Hands out the constant table itself, not a copy: it lives as long as the program and the caller
// must not free it. The count is in entries, not bytes.
const AIKeywordEntry* AIExpressionOpcodes_GetTable(uint32_t* count) {
  *count = sizeof(kArithmeticKeywords) / sizeof(kArithmeticKeywords[0]);
  return kArithmeticKeywords;
}

// Registers one record per entry. Each starts zeroed, so the fields not set here are 0, and its id
// joins the keyword number with the owner, which means the same table gives different ids under
// another owner.
void AIKeywordTable_Register(const AIKeywordEntry* entries, uint32_t count, uint32_t owner) {
  for (uint32_t i = 0; i < count; ++i) {
    AIFunctionRecord record{};
    record.mp_Wrapper = entries[i].mp_Handler;
    record.mu32_Id = AIFunctionId(entries[i].mu32_Number, owner);
    record.mu32_Kind = kAIKindKeyword;
    // The record takes the entry's pointer, so names should be string literals or live as long as
    // the records do.
    record.mpsz_Name = entries[i].mpsz_Name;
    AIFunctionRegistry::Register(record);
  }
}

// Registers many keyword numbers under one handler, kind and name. Both ends of a range are
// included: 10 to 12 makes three records. A range whose first number is above its last makes none.
void AIKeywordRanges_Register(const AIKeywordRange* ranges, uint32_t count, uint32_t kind, const char* name,
                              AIHandler handler, uint32_t owner) {
  AIFunctionRecord record{};
  record.mp_Wrapper = handler;
  record.mu32_Kind = kind;
  record.mpsz_Name = name;
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t number = ranges[i].mu32_First; number <= ranges[i].mu32_Last; ++number) {
      // Only the id differs between the records, so one record is reused and passed on again for
      // each number.
      record.mu32_Id = AIFunctionId(number, owner);
      AIFunctionRegistry::Register(record);
    }
}

// Puts this file's keywords into the function registry under the given owner. The fusion and
// inline lookups do not depend on it, as they read constant tables.
void AIExpressionOpcodes_Register(uint32_t owner) {
  AIKeywordTable_Register(kArithmeticKeywords, sizeof(kArithmeticKeywords) / sizeof(kArithmeticKeywords[0]), owner);
}
