/*
 * Runs short assembled programs through the script interpreter and checks what their expression
 * opcodes leave behind. An Assembler collects the instructions, the program is run, and the test
 * then reads the value stack, the address stack or the engine's script variables. Depth counts
 * stacked entries while top counts bytes, so a vector is one entry of 12 bytes. Value expressions
 * leave their result on the stacks, whereas the affect forms write through a variable reference
 * and leave both stacks at the statement's start.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <array>
#include <functional>
#include <string>

#include "scripttestsupport.h"

namespace {

using scripttest::Bits;
using scripttest::VariableId;
using scriptdata::Assembler;

class ExpressionOpcodeTest : public scripttest::ScriptEngineTest {};
using Vec = std::array<float, 3>;
using Int4 = std::array<int32_t, 4>;
using Bits3 = std::array<uint32_t, 3>;

// One row of the scalar table. Depth and top are compared for aborted programs too, so a faulting
// row also fixes how many operands were consumed before the abort.
struct IntCase {
  const char* name;
  std::function<void(Assembler&)> program;
  AIResult exit;       // kAIExitDone: runs to the end cell
  uint32_t depth;      // address-stack depth afterwards
  uint32_t top;        // value top afterwards
  // Compared as raw bits, which lets a single field serve ints and floats and tells -0.0f
  // (0x80000000) from 0.0f. Rows that expect an abort never have it compared.
  uint32_t topBits;    // the 4 bytes on top (when depth > 0)
};

TEST_F(ExpressionOpcodeTest, ScalarOperatorsLeaveTheExactTopAndDepth) {
  const float half = 0.5f;
  // Operands are pushed left to right. The "or and xor" row goes 0xF0 | 0x0F = 0xFF, & 0x3C =
  // 0x3C, ^ 0xFF = 0xC3; "not neg invert" goes 0, 1, -1, 0. In "shift counts are masked", 33 acts
  // as 1, giving 2. Division by zero and INT_MIN / -1 are undefined in C++ and trap on x86, so the
  // interpreter has to handle them before dividing.
  const IntCase cases[] = {
      {"int plus", [](Assembler& a) { a.Int(2).Int(3).Op("intplus"); }, kAIExitDone, 1, 4, 5},
      {"int minus wraps", [](Assembler& a) { a.Int(INT_MIN).Int(1).Op("intminus"); }, kAIExitDone, 1, 4, 0x7FFFFFFF},
      {"int mul", [](Assembler& a) { a.Int(-6).Int(7).Op("intmul"); }, kAIExitDone, 1, 4, Bits(-42)},
      {"int div truncates", [](Assembler& a) { a.Int(-7).Int(2).Op("intdiv"); }, kAIExitDone, 1, 4, Bits(-3)},
      {"modulo keeps the left sign", [](Assembler& a) { a.Int(-7).Int(3).Op("moduloop"); }, kAIExitDone, 1, 4, Bits(-1)},
      {"modulo constant", [](Assembler& a) { a.Int(17).Op("moduloop_cst", {5}); }, kAIExitDone, 1, 4, 2},
      {"shift right is arithmetic", [](Assembler& a) { a.Int(-8).Int(1).Op("sright"); }, kAIExitDone, 1, 4, Bits(-4)},
      {"shift counts are masked", [](Assembler& a) { a.Int(1).Int(33).Op("sleft"); }, kAIExitDone, 1, 4, 2},
      {"or and xor", [](Assembler& a) { a.Int(0xF0).Int(0x0F).Op("orop").Int(0x3C).Op("andop").Int(0xFF).Op("xorop"); },
       kAIExitDone, 1, 4, 0xC3},
      {"not neg invert", [](Assembler& a) { a.Int(0).Op("intnot").Op("intneg").Op("invert"); }, kAIExitDone, 1, 4, 0},
      {"compare", [](Assembler& a) { a.Int(-1).Int(1).Op("intless"); }, kAIExitDone, 1, 4, 1},
      {"compare signed", [](Assembler& a) { a.Int(-1).Int(1).Op("intgreateq"); }, kAIExitDone, 1, 4, 0},
      {"equal", [](Assembler& a) { a.Int(9).Int(9).Op("intequal").Int(9).Int(9).Op("intdifferent"); }, kAIExitDone, 2, 8,
       0},
      {"constant forms", [](Assembler& a) { a.Int(10).Op("intminus_cst", {3}).Op("intmul_cst", {2}); }, kAIExitDone, 1,
       4, 14},
      // Faults that must not trap.
      {"division by zero aborts", [](Assembler& a) { a.Int(1).Int(0).Op("intdiv"); }, kAIExitAbort, 0, 0, 0},
      {"remainder by zero aborts", [](Assembler& a) { a.Int(1).Int(0).Op("moduloop"); }, kAIExitAbort, 0, 0, 0},
      {"remainder constant zero aborts", [](Assembler& a) { a.Int(1).Op("moduloop_cst", {0}); }, kAIExitAbort, 0, 0, 0},
      {"min over -1 wraps", [](Assembler& a) { a.Int(INT_MIN).Int(-1).Op("intdiv"); }, kAIExitDone, 1, 4,
       0x80000000u},
      {"min modulo -1 is 0", [](Assembler& a) { a.Int(INT_MIN).Int(-1).Op("moduloop"); }, kAIExitDone, 1, 4, 0},
      {"popping an empty stack aborts", [](Assembler& a) { a.Op("intplus"); }, kAIExitAbort, 0, 0, 0},
      // Floats.
      {"float arithmetic", [](Assembler& a) { a.Float(1.5f).Float(2.0f).Op("floatmul").Float(1.0f).Op("floatminus"); },
       kAIExitDone, 1, 4, Bits(2.0f)},
      {"float equal pushes 1.0", [](Assembler& a) { a.Float(2.0f).Float(2.0f).Op("floatequal"); }, kAIExitDone, 1, 4,
       0x3F800000},
      {"float less", [](Assembler& a) { a.Float(3.0f).Float(2.0f).Op("floatless"); }, kAIExitDone, 1, 4, 0},
      {"float not", [](Assembler& a) { a.Float(-0.0f).Op("floatnot"); }, kAIExitDone, 1, 4, 0x3F800000},
      {"float neg flips the sign", [](Assembler& a) { a.Float(0.0f).Op("floatneg"); }, kAIExitDone, 1, 4, 0x80000000u},
      {"float constant", [half](Assembler& a) { a.Float(3.0f).Op("floatplus_cst", {Bits(half)}); }, kAIExitDone, 1, 4,
       Bits(3.5f)},
      {"cint truncates towards zero", [](Assembler& a) { a.Float(-1.5f).Op("cint"); }, kAIExitDone, 1, 4, Bits(-1)},
      {"cint out of range", [](Assembler& a) { a.Float(3e9f).Op("cint"); }, kAIExitDone, 1, 4, 0x80000000u},
      {"cfloat", [](Assembler& a) { a.Int(-3).Op("cfloat"); }, kAIExitDone, 1, 4, Bits(-3.0f)},
      // Constants.
      {"4X3 pushes three entries", [](Assembler& a) { a.Constant(0x44, {7, 8, 9}); }, kAIExitDone, 3, 12, 9},
      {"4X2", [](Assembler& a) { a.Constant(0x43, {7, 8}); }, kAIExitDone, 2, 8, 8},
      {"stock constant", [](Assembler& a) { a.Constant(0x1D, std::vector<uint32_t>(35, 6)); }, kAIExitDone, 1, 140, 6},
      {"placeholder type aborts", [](Assembler& a) { a.Int(1).Id(0x090000); }, kAIExitAbort, 1, 4, 1},
  };
  // The expected depth and top are absolute, not relative to the previous row, so every Run must
  // start from empty stacks.
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.name);
    Assembler code;
    c.program(code);
    const AIResult result = Run(code);
    // A program that reaches its end cell returns something that is not an exit code, so
    // kAIExitDone in a row selects this check and is not itself compared with the result.
    if (c.exit == kAIExitDone)
      EXPECT_FALSE(AIIsExitCode(result));
    else
      EXPECT_EQ(result, c.exit);
    EXPECT_EQ(AIStack::GetDepth(), c.depth);
    EXPECT_EQ(AIStack::GetTop(), c.top);
    if (c.depth > 0 && c.exit == kAIExitDone) {
      EXPECT_EQ(Top<uint32_t>(), c.topBits);
    }
  }
}

// Each statement pushes a reference to variable 0, then an operand unless the opcode carries a
// constant or needs none. The result is seen only in the variable, as nothing stays on the stacks.
TEST_F(ExpressionOpcodeTest, AffectFormsWriteTheVariableAndEndTheStatement) {
  struct Case {
    const char* name;
    std::function<void(Assembler&)> statement;
    int32_t before, after;
  };
  const Case cases[] = {
      {"plus", [](Assembler& a) { a.Id(VariableId(0)).Int(5).Op("intplusaffect"); }, 10, 15},
      {"minus constant", [](Assembler& a) { a.Id(VariableId(0)).Op("intminusaffect_cst", {4}); }, 10, 6},
      {"increment", [](Assembler& a) { a.Id(VariableId(0)).Op("intincaffect"); }, INT_MAX, INT_MIN},
      {"decrement", [](Assembler& a) { a.Id(VariableId(0)).Op("intdecaffect"); }, 0, -1},
      {"shift", [](Assembler& a) { a.Id(VariableId(0)).Op("sleftaffect_cst", {4}); }, 1, 16},
      {"modulo", [](Assembler& a) { a.Id(VariableId(0)).Int(4).Op("moduloaffect"); }, -9, -1},
      {"store", [](Assembler& a) { a.Id(VariableId(0)).Int(77).Op("affect4"); }, 1, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share variable 0, so it is set again before each run. The extremes matter:
    // incrementing INT_MAX must wrap to INT_MIN.
    g().mai32_Variables[0] = c.before;
    Assembler code;
    code.Int(1);  // left on the stack: the statement reset keeps the marks at 0
    c.statement(code);
    Run(code);
    EXPECT_EQ(g().mai32_Variables[0], c.after);
    EXPECT_EQ(AIStack::GetDepth(), 0u);
    EXPECT_EQ(AIStack::GetTop(), 0u);
  }

  // Division by 0 in place aborts and leaves the variable as it was.
  g().mai32_Variables[0] = 8;
  Assembler divide;
  divide.Id(VariableId(0)).Int(0).Op("intdivaffect");
  EXPECT_EQ(Run(divide), kAIExitAbort);
  EXPECT_EQ(g().mai32_Variables[0], 8);

  // The variable's storage is an int32_t, so the float's bits go in and out by memcpy. Two
  // statements run in one program: 2 * 3 = 6, then + 1 = 7, which a float holds exactly.
  float value = 2.0f;
  std::memcpy(&g().mai32_Variables[1], &value, 4);
  Assembler floats;
  floats.Id(VariableId(1)).Float(3.0f).Op("floatmulaffect").Id(VariableId(1)).Op("floatincaffect");
  Run(floats);
  std::memcpy(&value, &g().mai32_Variables[1], 4);
  EXPECT_EQ(value, 7.0f);
}

TEST_F(ExpressionOpcodeTest, VectorOperatorsAndConstructors) {
  // (1 + 10) * 2 = 22, and likewise 44 and 66. The two operands collapse into one entry.
  Assembler sum;
  sum.Vector(1, 2, 3).Vector(10, 20, 30).Op("vecplus").Float(2.0f).Op("vecmul1");
  Run(sum);
  EXPECT_EQ(AIStack::GetDepth(), 1u);
  EXPECT_EQ(AIStack::GetTop(), 12u);
  EXPECT_EQ(Top<Vec>(), (Vec{22, 44, 66}));

  // vecmul2 takes the scalar from beneath the vector, where vecmul1 above has it on top: 2 * (1,
  // 2, 3) = (2, 4, 6). vecmul3 then multiplies by (0, 0, 1) component by component, leaving (0, 0,
  // 6).
  Assembler built;
  built.Float(2).Float(1).Float(2).Float(3).Op("cvector").Op("vecmul2").Op("cvector001").Op("vecmul3");
  Run(built);
  EXPECT_EQ(AIStack::GetTop(), 12u);
  EXPECT_EQ(Top<Vec>(), (Vec{0, 0, 6}));

  Assembler four;
  // Four separate entries become a single 16-byte one, with the first value pushed as the first
  // component.
  four.Int(1).Int(2).Int(3).Int(4).Op("cvector4");
  Run(four);
  EXPECT_EQ(AIStack::GetDepth(), 1u);
  EXPECT_EQ(AIStack::GetTop(), 16u);
  EXPECT_EQ(Top<Int4>(), (Int4{1, 2, 3, 4}));

  // Unlike intdiv, a zero divisor gives the IEEE results: 1/0 is +inf, -1/0 is -inf and 0/0 is
  // NaN.
  Assembler divide;
  divide.Vector(1, -1, 0).Float(0).Op("vecdiv");
  Run(divide);
  const auto d = Top<Vec>();
  EXPECT_TRUE(std::isinf(d[0]) && d[0] > 0);
  EXPECT_TRUE(std::isinf(d[1]) && d[1] < 0);
  EXPECT_TRUE(std::isnan(d[2]));

  Assembler compare;
  compare.Vector(1, 2, 3).Vector(1, 2, 3).Op("vecequal").Vector(1, 2, 3).Op("cvector000").Op("vecdifferent");
  Run(compare);
  EXPECT_EQ(AIStack::GetDepth(), 2u);
  // Vector comparisons push the integer 1, not 1.0f as floatequal does. Peek(1) below is the entry
  // under the top, the vecequal result.
  EXPECT_EQ(Top<int32_t>(), 1);
  EXPECT_EQ(*static_cast<int32_t*>(AIStack::Peek(1)), 1);

  Assembler negate;
  negate.Op("cvector000").Op("vecneg");
  Run(negate);
  // Compared as bits because -0.0f == 0.0f would hold even if the sign had not been flipped.
  EXPECT_EQ(Top<Bits3>(), (Bits3{0x80000000u, 0x80000000u, 0x80000000u}));

  // In place: affect forms reset the statement; the scaling forms pop both.
  const float start[3] = {1, 2, 3};
  std::memcpy(g().maf_Vector, start, sizeof(start));
  Assembler inPlace;
  // Both statements work on the same vector in turn: x goes 1, 2, 4 and z goes 3, 4, 8.
  inPlace.Id(VariableId(4)).Vector(1, 1, 1).Op("vecplusaffect");
  inPlace.Id(VariableId(4)).Float(2).Op("vecmulaffect");
  Run(inPlace);
  EXPECT_EQ(AIStack::GetDepth(), 0u);
  EXPECT_EQ(AIStack::GetTop(), 0u);
  EXPECT_EQ(g().maf_Vector[0], 4.0f);
  EXPECT_EQ(g().maf_Vector[2], 8.0f);
  Assembler assign;
  assign.Id(VariableId(4)).Op("cvector001").Op("vecaffect");
  Run(assign);
  EXPECT_EQ(g().maf_Vector[2], 1.0f);
  EXPECT_EQ(g().maf_Vector[0], 0.0f);
}

TEST_F(ExpressionOpcodeTest, StringConstantsPushTheWordOfTheirText) {
  Assembler code;
  code.String("hello").Int(4);
  AICell* cells = code.Cells();
  ASSERT_NE(cells, nullptr);
  // The cells are run directly instead of through Run because their address is needed below, so
  // the test has to begin the instance itself.
  AIContext::Get()->BeginInstance(nullptr);
  AIInterpreter::RunCells(cells);
  EXPECT_EQ(AIStack::GetDepth(), 2u);
  EXPECT_EQ(AIStack::GetTop(), 8u);
  const script::Word word = *static_cast<uint32_t*>(AIStack::Peek(1));
  // The pushed word refers to the text inside the code, which starts two cells in; it is not a
  // copy.
  EXPECT_EQ(script::FromWord(word), cells + 2);
  EXPECT_STREQ(script::FromWordAs<const char>(word), "hello");
  EXPECT_EQ(Top<int32_t>(), 4);  // the instruction after the text ran
}

}  // namespace
