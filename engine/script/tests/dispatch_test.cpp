// The dispatch loop runs operators, assignments, jumps and whole straight
// runs of them itself instead of calling their handlers. Every program here
// runs twice: through the interpreter, and with each instruction's
// registered handler called one by one. Both must end alike: the same exit,
// locals, code, stacks and the slots above the stacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "script/controlopcodes.h"
#include "script/dataopcodes.h"
#include "scripttestsupport.h"

namespace dispatchtest {

using scriptdata::Assembler;

constexpr uint32_t kLocalBytes = 16;
constexpr uint32_t kSlots = 24;       // address entries compared
constexpr uint32_t kValueSpan = 128;  // value bytes compared

// Locals: int s at 0, int i at 4, float f at 8, float g at 12.
struct DispatchLocals {
  AIVarEntry entries[4]{};
  AIVarsDesc desc{};
  DispatchLocals() {
    for (uint32_t k = 0; k < 4; ++k) {
      entries[k].mu32_Offset = 4 * k;
      entries[k].mu32_Size = 4;
    }
    desc.mu32_Count = 4;
    desc.mu32_BufferSize = kLocalBytes;
    desc.mp_Entries = entries;
  }
};

// Where the code stopped and what it left, with addresses inside the
// program's own cells made relative to them (each run has its own copy).
struct Outcome {
  std::string exit;
  std::vector<uint8_t> locals, values;
  std::vector<uint32_t> code;
  uint32_t depth = 0, top = 0;
  std::vector<std::string> addresses;
  std::vector<uint32_t> extents;
  uint32_t counter = 0;
  std::vector<uint8_t> variables;  // the engine variables of the test functions

  bool operator==(const Outcome&) const = default;
};

std::string Describe(const void* address, const AICell* cells, size_t count) {
  const auto* p = static_cast<const uint8_t*>(address);
  const auto* begin = reinterpret_cast<const uint8_t*>(cells);
  if (p >= begin && p < begin + count * sizeof(AICell)) return "code+" + std::to_string(p - begin);
  const uint8_t* locals = AIInterpreter::GetLocals();
  if (p >= locals && p < locals + kLocalBytes) return "local+" + std::to_string(p - locals);
  const uint8_t* values = AIStack::GetValueBuffer();
  if (p >= values && p < values + kValueSpan) return "value+" + std::to_string(p - values);
  return address == nullptr ? "null" : "elsewhere";
}

class DispatchTest : public scripttest::ScriptEngineTest {
 protected:
  void SetUp() override {
    ScriptEngineTest::SetUp();
    AIDataOpcodes_Register(0);
    AIControlOpcodes_Register(0);
    function_.mp_Locals = &locals_.desc;
    function_.mu16_LocalSize = kLocalBytes;
  }

  // Runs the program from the same start either way: locals s = 7, i = 0,
  // f = 1.5, g = 2.0, clean slots, `used` address entries already taken.
  Outcome RunOnce(Assembler& program, bool byHandlers, uint32_t used) {
    AICell* cells = program.Cells();
    EXPECT_NE(cells, nullptr);
    const size_t count = program.Words().size() + 1;
    const int32_t ints[2] = {7, 0};
    const float floats[2] = {1.5f, 2.0f};
    std::memcpy(AIInterpreter::GetLocals(), ints, 8);
    std::memcpy(AIInterpreter::GetLocals() + 8, floats, 8);
    std::memset(AIStack::GetValueBuffer(), 0xA5, kValueSpan + 64);
    AIStack::detail::StackState& stack = AIStack::detail::g_Stack;
    const uint32_t slotsEnd = std::min(used + kSlots, AIStack::kAddressEntries);
    for (uint32_t k = 0; k < slotsEnd; ++k) {
      stack.mp_Addresses[k] = nullptr;
      stack.mp_Extents[k] = 0xEEEE;
    }
    scripttest::Globals* globals = scripttest::GetGlobals();
    globals->mu32_Counter = 0;
    globals->mai32_Variables[0] = 3;
    globals->mai32_Variables[1] = -20;
    const float vector[3] = {1.0f, -2.0f, 0.25f};
    std::memcpy(globals->maf_Vector, vector, sizeof(vector));
    AIContext::Get()->BeginInstance(nullptr);
    static uint8_t dummy;
    for (uint32_t k = 0; k < used; ++k) EXPECT_TRUE(AIStack::PushReference(&dummy, 0));
    AIResult result;
    if (byHandlers) {
      AIContext::Get()->SetCurrentCode(&function_, nullptr, nullptr);
      result = reinterpret_cast<AIResult>(cells);
      while (!AIIsExitCode(result) && !reinterpret_cast<AICell*>(result)->IsEnd()) {
        AICell* cell = reinterpret_cast<AICell*>(result);
        const AIFunctionRecord* record = AIFunctionRegistry::At(cell->mu32_Word0);
        if (record == nullptr || record->mp_Wrapper == nullptr) {
          result = kAIExitAbort;
          break;
        }
        result = record->mp_Wrapper(cell);
      }
    } else {
      result = AIInterpreter::Run(&function_, nullptr, nullptr, 0, cells);
    }
    Outcome out;
    out.exit = AIIsExitCode(result) ? "exit " + std::to_string(result)
                                    : Describe(reinterpret_cast<const void*>(result), cells, count);
    out.locals.assign(AIInterpreter::GetLocals(), AIInterpreter::GetLocals() + kLocalBytes);
    out.values.assign(AIStack::GetValueBuffer(), AIStack::GetValueBuffer() + kValueSpan);
    for (size_t k = 0; k < count; ++k) out.code.insert(out.code.end(), {cells[k].mu32_Word0, cells[k].mu32_Word1});
    out.depth = stack.mu32_Depth;
    out.top = stack.mu32_Top;
    // Extents are read only below the top; addresses also just above it
    // (a pop answers the address it leaves there).
    for (uint32_t k = used; k < slotsEnd; ++k) {
      out.addresses.push_back(Describe(stack.mp_Addresses[k], cells, count));
      if (k < stack.mu32_Depth) out.extents.push_back(stack.mp_Extents[k]);
    }
    out.counter = globals->mu32_Counter;
    const auto* variables = reinterpret_cast<const uint8_t*>(globals->mai32_Variables);
    out.variables.assign(variables, variables + sizeof(globals->mai32_Variables) + sizeof(globals->maf_Vector));
    return out;
  }

  // Runs the program both ways and answers the interpreter's outcome.
  Outcome RunBothWays(const std::string& name, Assembler& program, uint32_t used = 0) {
    SCOPED_TRACE(name);
    const Outcome fast = RunOnce(program, false, used);
    const Outcome single = RunOnce(program, true, used);
    EXPECT_EQ(fast.exit, single.exit);
    EXPECT_EQ(fast.locals, single.locals);
    EXPECT_EQ(fast.code, single.code);
    EXPECT_EQ(fast.depth, single.depth);
    EXPECT_EQ(fast.top, single.top);
    EXPECT_EQ(fast.addresses, single.addresses);
    EXPECT_EQ(fast.extents, single.extents);
    EXPECT_EQ(fast.values, single.values);
    EXPECT_EQ(fast.counter, single.counter);
    EXPECT_EQ(fast.variables, single.variables);
    return fast;
  }

  static int32_t IntAt(const Outcome& out, uint32_t offset) {
    int32_t value;
    std::memcpy(&value, out.locals.data() + offset, 4);
    return value;
  }
  static float FloatAt(const Outcome& out, uint32_t offset) {
    float value;
    std::memcpy(&value, out.locals.data() + offset, 4);
    return value;
  }

  DispatchLocals locals_;
  AIFunction function_{};
};

// s = (s + i*3) ^ 0x55 on the locals.
void Body(Assembler& a) {
  a.Op("localvar", {0}).Op("localvar", {0}).Op("localvar", {1}).Int(3).Op("intmul").Op("intplus");
  a.Int(0x55).Op("xorop").Op("affect4");
}

int32_t BodyAfter(int32_t rounds) {
  int32_t s = 7;
  for (int32_t i = 0; i < rounds; ++i) s = (s + i * 3) ^ 0x55;
  return s;
}

TEST_F(DispatchTest, LoopsEndAsTheirInstructionsOneByOne) {
  {
    Assembler top;
    top.Label("loop").Op("localvar", {1}).Int(9).Op("intless").Jump("jumpfalsesp", "done");
    Body(top);
    top.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
    const Outcome out = RunBothWays("tested at the top", top);
    EXPECT_EQ(IntAt(out, 0), BodyAfter(9));
    EXPECT_EQ(IntAt(out, 4), 9);
  }
  {
    Assembler bottom;
    bottom.Label("loop");
    Body(bottom);
    bottom.Op("localvar_intincaffect", {1}).Op("localvar", {1}).Int(6).Op("intless").Jump("jumptruesp", "loop");
    const Outcome out = RunBothWays("tested at the bottom", bottom);
    EXPECT_EQ(IntAt(out, 0), BodyAfter(6));
  }
  {
    // A counter stepped down and a loop test that jumps when false.
    Assembler down;
    down.Op("localvar", {1}).Int(5).Op("affect4").Label("loop");
    down.Op("localvar", {0}).Op("localvar", {1}).Op("intplusaffect").Op("localvar_intdecaffect", {1});
    down.Op("localvar", {1}).Int(0).Op("intgreat").Jump("jumptruesp", "loop");
    const Outcome out = RunBothWays("stepped down", down);
    EXPECT_EQ(IntAt(out, 0), 7 + 5 + 4 + 3 + 2 + 1);
  }
}

TEST_F(DispatchTest, OperatorsAndAssignmentsOfEveryKindGiveWhatTheirHandlersGive) {
  Assembler ints;
  ints.Op("localvar", {0}).Op("localvar", {0}).Int(3).Op("sleft").Int(-9).Op("orop").Int(2).Op("sright");
  ints.Int(5).Op("intminus").Int(0x3C).Op("andop").Int(7).Op("intdifferent").Op("affect4");
  ints.Op("localvar", {1}).Op("localvar", {0}).Int(4).Op("intgreateq").Op("localvar", {0}).Op("intequal");
  ints.Op("affect4");
  ints.Op("localvar", {0}).Int(11).Op("intminusaffect").Op("localvar", {0}).Int(6).Op("intmulaffect");
  ints.Op("localvar", {0}).Int(0xF0).Op("andopaffect").Op("localvar", {0}).Int(2).Op("sleftaffect");
  ints.Op("localvar", {0}).Op("localvar", {1}).Op("xoraffect");
  const Outcome a = RunBothWays("integer operators", ints);
  EXPECT_NE(IntAt(a, 0), 7);
  EXPECT_EQ(a.exit.rfind("code+", 0), 0u) << a.exit;

  Assembler floats;
  floats.Op("localvar", {2}).Op("localvar", {2}).Float(0.5f).Op("floatmul").Op("localvar", {0}).Int(7);
  floats.Op("andop").Op("cfloat").Op("floatplus").Op("localvar", {3}).Op("floatdiv").Op("affect4");
  floats.Op("localvar", {3}).Op("localvar", {2}).Op("localvar", {3}).Op("floatless").Op("localvar", {2});
  floats.Float(1.0f).Op("floatminus").Op("floatgreateq").Op("affect4");
  // Comparisons of equal values tell the strict and the wide ones apart.
  floats.Op("localvar", {1}).Op("localvar", {3}).Op("localvar", {3}).Op("floatless").Op("localvar", {3});
  floats.Op("localvar", {3}).Op("floatlesseq").Op("floatplus").Op("localvar", {3}).Op("localvar", {3});
  floats.Op("floatgreat").Op("floatplus").Op("cint").Op("affect4");
  const Outcome b = RunBothWays("float operators", floats);
  EXPECT_FLOAT_EQ(FloatAt(b, 8), (1.5f * 0.5f + 7.0f) / 2.0f);
  EXPECT_EQ(FloatAt(b, 12), 0.0f);
  EXPECT_EQ(IntAt(b, 4), 1);
  EXPECT_EQ(b.depth, 0u);
  EXPECT_EQ(b.exit.rfind("code+", 0), 0u) << b.exit;
}

TEST_F(DispatchTest, RunsStopWhereAnInstructionTheyDoNotTakeOrAFailureComes) {
  // Values left on the stack before a handler the run does not take.
  Assembler mid;
  mid.Op("localvar", {0}).Op("localvar", {0}).Op("localvar", {1}).Int(2).Op("intmul").Id(scripttest::kCount);
  mid.Op("intplus").Op("affect4");
  RunBothWays("stopped inside a statement", mid);

  // A counter stepped while a reference to it is stacked: its value is
  // read when popped.
  Assembler stepped;
  stepped.Op("localvar", {0}).Op("localvar", {0}).Op("localvar", {1}).Op("localvar_intincaffect", {1});
  stepped.Op("intplus").Op("affect4");
  EXPECT_EQ(IntAt(RunBothWays("step inside a statement", stepped), 0), 8);

  // A jump inside a statement.
  Assembler jump;
  jump.Op("localvar", {0}).Op("localvar", {0}).Jump("jump", "on").Int(99).Label("on").Int(1).Op("intplus");
  jump.Op("affect4");
  EXPECT_EQ(IntAt(RunBothWays("jump inside a statement", jump), 0), 8);

  // Division and modulo by zero fail as their handlers do.
  for (const char* op : {"intdiv", "moduloop", "intdivaffect", "moduloaffect"}) {
    Assembler fails;
    fails.Op("localvar", {1}).Op("localvar", {0}).Op("localvar", {1});
    if (std::string(op).find("affect") == std::string::npos) fails.Op(op).Op("affect4");
    else fails.Op(op);
    EXPECT_EQ(RunBothWays(op, fails).exit, "exit 3");
  }

  // An assignment to a constant writes into the code, as its handler does.
  Assembler constant;
  constant.Int(5).Int(6).Op("affect4").Op("localvar", {0}).Int(1).Op("intplusaffect");
  RunBothWays("assignment to a constant", constant);

  // The end of the code inside a run.
  Assembler open;
  open.Op("localvar", {0}).Op("localvar", {1}).Int(4).Op("intplus");
  EXPECT_EQ(RunBothWays("code ending with values stacked", open).depth, 2u);
}

TEST_F(DispatchTest, EngineVariablesGoThroughTheOperatorsTheLoopRunsItself) {
  // Variables pushed by registered functions: the operators, assignments,
  // steps and jumps after them run in the dispatch loop, not in runs.
  const uint32_t a = scripttest::VariableId(0), b = scripttest::VariableId(1), v = scripttest::VariableId(4);
  Assembler code;
  code.Label("loop").Id(b).Int(0).Op("intless").Jump("jumpfalsesp", "done");
  code.Id(a).Id(a).Id(b).Int(3).Op("intmul").Op("intplus").Int(0x55).Op("xorop").Op("affect4");
  code.Id(a).Int(7).Op("intplusaffect").Id(a).Int(2).Op("srightaffect").Id(a).Int(0x3F).Op("andopaffect");
  code.Id(b).Op("intincaffect").Jump("jump", "loop").Label("done");
  code.Id(b).Op("intdecaffect").Id(b).Id(a).Op("cfloat").Float(0.5f).Op("floatmul").Id(a).Op("cfloat");
  code.Op("floatless").Op("cint").Op("affect4");
  code.Id(v).Id(v).Vector(1.0f, 2.0f, 3.0f).Op("vecplus").Vector(0.5f, 0.5f, 0.5f).Op("vecminus").Float(0.5f);
  code.Op("vecmul1").Op("vecaffect");
  code.Id(a).Jump("jumptruesp", "skip").Id(scripttest::kCount).Label("skip");
  code.Id(a).Int(0).Op("intdivaffect");
  const Outcome out = RunBothWays("engine variables", code);
  EXPECT_EQ(out.exit, "exit 3");  // the last division's divisor is 0
  EXPECT_EQ(out.counter, 0u);     // a is not 0 after the loop
  int32_t variables[2];
  std::memcpy(variables, out.variables.data(), 8);
  EXPECT_NE(variables[0], 3);
}

TEST_F(DispatchTest, FullStacksStopAStatementWhereItsPushesNoLongerFit) {
  // Room for none, some or all of the statement's pushes; the first
  // statement of a second round also meets the full stack.
  for (uint32_t free : {0u, 1u, 2u, 3u, 4u}) {
    Assembler body;
    body.Op("localvar", {0}).Op("localvar", {1}).Int(1).Op("intplus").Op("affect4");
    Body(body);
    const Outcome out = RunBothWays("free entries " + std::to_string(free), body, AIStack::kAddressEntries - free);
    EXPECT_EQ(out.exit == "exit 3", free < 3) << free;
  }
}

}  // namespace dispatchtest
