// A local's fetch with the operand and integer operator after it: loop
// tests (compare, popping conditional jump) and assignments between
// locals. They must give what the instructions give one by one, fail where
// those fail, and read the locals of the frame that runs them.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "script/controlopcodes.h"
#include "script/dataopcodes.h"
#include "script/decodedcode.h"
#include "scripttestsupport.h"

namespace {

using scriptdata::Assembler;

AIProcedure g_InnerProcedure;
AIFunction g_InnerFunction;

// Runs the inner code as a called procedure.
AIResult CallInner(AICell* instruction) {
  const AIResult result = AIInterpreter::CallCode(nullptr, &g_InnerProcedure);
  return AIIsExitCode(result) && result != kAIExitDone ? result : AINext(instruction, 1);
}

// Runs the inner code as engine code in the middle of the script.
AIResult RunInnerFromEngine(AICell* instruction) {
  const AIResult result = AIInterpreter::RunFromEngine(&g_InnerFunction, nullptr, nullptr);
  return AIIsExitCode(result) && result != kAIExitDone ? result : AINext(instruction, 1);
}

constexpr uint32_t kCallInnerId = AIFunctionId(9651, kAINoOwner);
constexpr uint32_t kRunInnerFromEngineId = AIFunctionId(9652, kAINoOwner);

// Locals: int a at 0, int b at 4, an 8-byte value at 8.
struct Locals {
  AIVarEntry entries[3]{};
  AIVarsDesc desc{};
  Locals() {
    const uint32_t sizes[3] = {4, 4, 8};
    for (uint32_t k = 0; k < 3; ++k) {
      entries[k].mu32_Offset = 4 * k;
      entries[k].mu32_Size = sizes[k];
    }
    desc.mu32_Count = 3;
    desc.mu32_BufferSize = 16;
    desc.mp_Entries = entries;
  }
};

class LocalOperandsTest : public scripttest::ScriptEngineTest {
 protected:
  void SetUp() override {
    ScriptEngineTest::SetUp();
    AIDataOpcodes_Register(0);
    AIControlOpcodes_Register(0);
    AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kCallInnerId, CallInner));
    AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kRunInnerFromEngineId, RunInnerFromEngine));
    function_.mp_Locals = &locals_.desc;
    function_.mu16_LocalSize = 16;
    std::memset(AIInterpreter::GetLocals(), 0, 64);
  }
  void TearDown() override {
    g_InnerProcedure = AIProcedure{};
    g_InnerFunction = AIFunction{};
    ScriptEngineTest::TearDown();
  }

  static int32_t Local(uint32_t offset) {
    int32_t value;
    std::memcpy(&value, AIInterpreter::GetLocals() + offset, 4);
    return value;
  }
  static void SetLocal(uint32_t offset, int32_t value) { std::memcpy(AIInterpreter::GetLocals() + offset, &value, 4); }

  // Runs the code in frame 0 with the locals above, from clean stacks with
  // `used` address entries already taken; true when it reached its end.
  AIResult RunLocals(Assembler& code, uint32_t used = 0) {
    cells_ = code.Cells();
    end_ = cells_ + code.Words().size();
    AIContext::Get()->BeginInstance(nullptr);
    static uint8_t dummy;
    for (uint32_t k = 0; k < used; ++k) EXPECT_TRUE(AIStack::PushReference(&dummy, 0));
    return AIInterpreter::Run(&function_, nullptr, nullptr, 0, cells_);
  }
  bool ReachedEnd(AIResult result) const { return result == reinterpret_cast<AIResult>(end_); }

  Locals locals_;
  AIFunction function_{};
  AICell* cells_ = nullptr;
  AICell* end_ = nullptr;
};

// An instance start forgets the code that ran last in frame 0: its locals
// description may be gone (a world unloaded with the script) by the time
// the next instance starts, or the engine clears the context at shutdown.
TEST_F(LocalOperandsTest, InstanceStartForgetsTheLastCodesLocals) {
  Assembler code;
  code.Op("localvar", {0}).Int(7).Op("affect4");
  ASSERT_TRUE(ReachedEnd(RunLocals(code)));
  EXPECT_EQ(Local(0), 7);
  {
    // The last code's locals, already released (poisoned under the
    // sanitizers) when the context starts again.
    auto gone = std::make_unique<Locals>();
    AIContext::Get()->CurrentFrame().SetCode(&function_, nullptr, nullptr);
    AIContext::Get()->CurrentFrame().mp_Locals = &gone->desc;
  }
  AIContext::Get()->BeginInstance(nullptr);
  const AIFrame& frame = AIContext::Get()->CurrentFrame();
  EXPECT_EQ(frame.mp_Function, nullptr);
  EXPECT_EQ(frame.mp_Locals, nullptr);
  EXPECT_EQ(AIInterpreter::detail::g_CurrentLocals.mu32_Count, 0u) << "no local is reachable";
  EXPECT_EQ(AIInterpreter::detail::g_CurrentLocals.mp_Entries, nullptr);
}

// b as a local or as a constant.
void SecondOperand(Assembler& a, bool local, int32_t b) {
  if (local) {
    a.Op("localvar", {1});
  } else {
    a.Int(b);
  }
}

TEST_F(LocalOperandsTest, ComparisonsTakeTheirJumpAsTheKeywordsDo) {
  struct Compare {
    const char* op;
    bool (*holds)(int32_t, int32_t);
  };
  const Compare compares[] = {
      {"intequal", [](int32_t a, int32_t b) { return a == b; }},
      {"intdifferent", [](int32_t a, int32_t b) { return a != b; }},
      {"intgreateq", [](int32_t a, int32_t b) { return a >= b; }},
      {"intgreat", [](int32_t a, int32_t b) { return a > b; }},
      {"intlesseq", [](int32_t a, int32_t b) { return a <= b; }},
      {"intless", [](int32_t a, int32_t b) { return a < b; }},
  };
  const int32_t pairs[][2] = {{4, 4}, {3, 5}, {5, 3}, {INT_MIN, INT_MAX}, {-1, 0}};
  for (const Compare& compare : compares)
    for (const auto& pair : pairs)
      for (bool local : {true, false})
        for (const char* jump : {"jumptruesp", "jumpfalsesp"}) {
          const std::string what = std::string(compare.op) + " " + jump + (local ? " local " : " constant ") +
                                   std::to_string(pair[0]) + "," + std::to_string(pair[1]);
          SetLocal(0, pair[0]);
          SetLocal(4, pair[1]);
          Assembler code;
          code.Op("localvar", {0});
          SecondOperand(code, local, pair[1]);
          code.Op(compare.op).Jump(jump, "taken").Int(0).Jump("jump", "end").Label("taken").Int(1).Label("end");
          ASSERT_TRUE(ReachedEnd(RunLocals(code))) << what;
          const bool taken = compare.holds(pair[0], pair[1]) == (std::string(jump) == "jumptruesp");
          EXPECT_EQ(Top<int32_t>(), taken ? 1 : 0) << what;
          // Only the pushed marker is left.
          EXPECT_EQ(AIStack::GetDepth(), 1u) << what;
          EXPECT_EQ(AIStack::GetTop(), 4u) << what;
          EXPECT_EQ(Local(0), pair[0]) << what;
        }
}

TEST_F(LocalOperandsTest, AssignmentsFromALocalOrConstantWrapAndEndTheStatement) {
  struct Case {
    const char* op;
    int32_t a, b, expected;
  };
  const Case cases[] = {
      {"intplusaffect", INT_MAX, 1, INT_MIN},  {"intminusaffect", INT_MIN, 1, INT_MAX},
      {"intmulaffect", 65536, 65536, 0},        {"intdivaffect", -7, 2, -3},
      {"intdivaffect", INT_MIN, -1, INT_MIN},   {"moduloaffect", -7, 2, -1},
      {"moduloaffect", 5, -1, 0},               {"sleftaffect", 1, 33, 2},
      {"srightaffect", -8, 1, -4},              {"oropaffect", 12, 3, 15},
      {"andopaffect", 12, 6, 4},                {"xoraffect", 12, 6, 10},
  };
  for (const Case& c : cases)
    for (bool local : {true, false}) {
      const std::string what = std::string(c.op) + (local ? " local" : " constant");
      SetLocal(0, c.a);
      SetLocal(4, c.b);
      Assembler code;
      code.Op("localvar", {0});
      SecondOperand(code, local, c.b);
      code.Op(c.op);
      ASSERT_TRUE(ReachedEnd(RunLocals(code))) << what;
      EXPECT_EQ(Local(0), c.expected) << what;
      EXPECT_EQ(Local(4), c.b) << what;
      EXPECT_EQ(AIStack::GetDepth(), 0u) << what;
      EXPECT_EQ(AIStack::GetTop(), 0u) << what;
    }
  // A local assigned from itself.
  SetLocal(0, 21);
  Assembler twice;
  twice.Op("localvar", {0}).Op("localvar", {0}).Op("intplusaffect");
  ASSERT_TRUE(ReachedEnd(RunLocals(twice)));
  EXPECT_EQ(Local(0), 42);
}

TEST_F(LocalOperandsTest, CountingLoopSumsAndLeavesTheStacksEmpty) {
  // The common loop shape: an assignment between locals, a counter's
  // step, and the test that jumps back, each run as one step.
  for (const int32_t rounds : {1, 10, 1000}) {
    SetLocal(0, 0);
    SetLocal(4, 0);
    Assembler code;
    code.Label("loop").Op("localvar", {0}).Op("localvar", {1}).Op("intplusaffect");
    code.Op("localvar_intincaffect", {1});
    code.Op("localvar", {1}).Int(rounds).Op("intless").Jump("jumptruesp", "loop");
    ASSERT_TRUE(ReachedEnd(RunLocals(code))) << rounds;
    EXPECT_EQ(Local(0), rounds * (rounds - 1) / 2) << rounds;
    EXPECT_EQ(Local(4), rounds) << rounds;
    EXPECT_EQ(AIStack::GetDepth(), 0u) << rounds;
    EXPECT_EQ(AIStack::GetTop(), 0u) << rounds;
  }
}

TEST_F(LocalOperandsTest, FailuresStopTheCodeAsTheKeywordsDo) {
  // Division by 0 aborts and leaves the local as it was.
  for (const char* op : {"intdivaffect", "moduloaffect"})
    for (bool local : {true, false}) {
      SetLocal(0, 7);
      SetLocal(4, 0);
      Assembler code;
      code.Op("localvar", {0});
      SecondOperand(code, local, 0);
      code.Op(op);
      EXPECT_EQ(RunLocals(code), kAIExitAbort) << op << local;
      EXPECT_EQ(Local(0), 7) << op << local;
    }
  // The address stack with one free entry holds the local but not the
  // operand: the code stops. With two free entries it runs through.
  for (uint32_t free : {1u, 2u}) {
    SetLocal(0, 1);
    SetLocal(4, 2);
    Assembler compare;
    compare.Op("localvar", {0}).Int(5).Op("intless").Jump("jumptruesp", "end").Label("end");
    const AIResult compared = RunLocals(compare, AIStack::kAddressEntries - free);
    EXPECT_EQ(free == 1 ? compared == kAIExitAbort : ReachedEnd(compared), true) << free;
    Assembler assign;
    assign.Op("localvar", {0}).Op("localvar", {1}).Op("intplusaffect");
    const AIResult assigned = RunLocals(assign, AIStack::kAddressEntries - free);
    EXPECT_EQ(free == 1 ? assigned == kAIExitAbort : ReachedEnd(assigned), true) << free;
    EXPECT_EQ(Local(0), free == 1 ? 1 : 3) << free;
  }
}

TEST_F(LocalOperandsTest, VectorAssignmentsGiveWhatTheKeywordsGive) {
  // Locals: vectors v at 0 and w at 12, a float f at 24.
  AIVarEntry entries[3]{};
  const uint32_t sizes[3] = {12, 12, 4};
  for (uint32_t k = 0; k < 3; ++k) {
    entries[k].mu32_Offset = 12 * k;
    entries[k].mu32_Size = sizes[k];
  }
  AIVarsDesc vectors{};
  vectors.mu32_Count = 3;
  vectors.mu32_BufferSize = 28;
  vectors.mp_Entries = entries;
  function_.mp_Locals = &vectors;
  function_.mu16_LocalSize = 28;
  using V = std::array<float, 3>;
  auto vector = [](uint32_t offset) {
    V v;
    std::memcpy(v.data(), AIInterpreter::GetLocals() + offset, 12);
    return v;
  };
  const V v0{1.5f, -2.0f, 3.25f}, w0{0.1f, 7.0f, -0.3f};
  const float f0 = 0.3f;
  auto reset = [&] {
    std::memcpy(AIInterpreter::GetLocals(), v0.data(), 12);
    std::memcpy(AIInterpreter::GetLocals() + 12, w0.data(), 12);
    std::memcpy(AIInterpreter::GetLocals() + 24, &f0, 4);
  };
  auto each = [](const V& a, auto op) { return V{op(a[0], 0), op(a[1], 1), op(a[2], 2)}; };
  struct Case {
    const char* op;
    bool byFloat;
    V (*expected)(const V& v, const V& w, float f);
  };
  const Case cases[] = {
      {"vecaffect", false, [](const V&, const V& w, float) { return w; }},
      {"vecplusaffect", false, [](const V& v, const V& w, float) { return V{v[0] + w[0], v[1] + w[1], v[2] + w[2]}; }},
      {"vecminusaffect", false, [](const V& v, const V& w, float) { return V{v[0] - w[0], v[1] - w[1], v[2] - w[2]}; }},
      {"vecmulaffect", true, [](const V& v, const V&, float f) { return V{v[0] * f, v[1] * f, v[2] * f}; }},
      {"vecdivaffect", true, [](const V& v, const V&, float f) {
         const float r = 1.0f / f;
         return V{v[0] * r, v[1] * r, v[2] * r};
       }},
  };
  for (const Case& c : cases)
    for (bool local : {true, false}) {
      const std::string what = std::string(c.op) + (local ? " local" : " constant");
      reset();
      Assembler code;
      code.Op("localvar", {0});
      if (local) {
        code.Op("localvar", {c.byFloat ? 2u : 1u});
      } else if (c.byFloat) {
        code.Float(f0);
      } else {
        code.Vector(w0[0], w0[1], w0[2]);
      }
      code.Op(c.op);
      ASSERT_TRUE(ReachedEnd(RunLocals(code))) << what;
      EXPECT_EQ(vector(0), c.expected(v0, w0, f0)) << what;
      EXPECT_EQ(vector(12), w0) << what;
      EXPECT_EQ(AIStack::GetDepth(), 0u) << what;
      EXPECT_EQ(AIStack::GetTop(), 0u) << what;
      // One free address entry holds the local but not the operand: the
      // code stops and the local keeps its value.
      reset();
      EXPECT_EQ(RunLocals(code, AIStack::kAddressEntries - 1), kAIExitAbort) << what;
      EXPECT_EQ(vector(0), v0) << what;
    }
  // A vector added to itself.
  reset();
  Assembler twice;
  twice.Op("localvar", {0}).Op("localvar", {0}).Op("vecplusaffect");
  ASSERT_TRUE(ReachedEnd(RunLocals(twice)));
  EXPECT_EQ(vector(0), each(v0, [&](float x, int) { return x + x; }));
}

int g_ReplacementCalls = 0;
AIResult CountTwoCells(AICell* instruction) {
  ++g_ReplacementCalls;
  return AINext(instruction, 2);
}

TEST_F(LocalOperandsTest, KeywordsTheLoopRunsItselfGiveWayToTheirReplacement) {
  // The dispatch loop does the work of these keywords without calling
  // their handlers; once a handler is replaced, the replacement runs.
  struct Case {
    const char* what;
    uint32_t id;
    void (*emit)(Assembler&);
  };
  const Case cases[] = {
      {"localvar", AIFunctionId(3002), [](Assembler& a) { a.Op("localvar", {1}); }},
      {"localvar_intincaffect", AIFunctionId(3148), [](Assembler& a) { a.Op("localvar_intincaffect", {1}); }},
      {"localvar_intdecaffect", AIFunctionId(3149), [](Assembler& a) { a.Op("localvar_intdecaffect", {1}); }},
      {"int constant", AIFunctionId(0x14), [](Assembler& a) { a.Int(7); }},
  };
  for (const Case& c : cases) {
    const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(c.id));
    ASSERT_TRUE(record != nullptr && record->mu32_Id == c.id) << c.what;
    const AIFunctionRecord original = *record;
    SetLocal(4, 5);
    Assembler code;
    c.emit(code);
    ASSERT_TRUE(ReachedEnd(RunLocals(code))) << c.what;
    const bool changedLocal = Local(4) != 5;
    EXPECT_EQ(AIStack::GetDepth() + (changedLocal ? 1u : 0u), 1u) << c.what;  // the keyword's own effect
    g_ReplacementCalls = 0;
    SetLocal(4, 5);
    AIFunctionRegistry::Register(scripttest::TestFunctionRecord(c.id, CountTwoCells));
    ASSERT_TRUE(ReachedEnd(RunLocals(code))) << c.what;
    EXPECT_EQ(g_ReplacementCalls, 1) << c.what;
    EXPECT_EQ(AIStack::GetDepth(), 0u) << c.what;
    EXPECT_EQ(Local(4), 5) << c.what;
    AIFunctionRegistry::Register(original);
  }
}

TEST_F(LocalOperandsTest, WordKeywordsOnALocalTooShortAtTheStackEndAreRefused) {
  // A 2-byte local in the last two bytes of the locals stack: the keywords
  // that read or write 4 bytes there stop the code instead of reaching
  // past the stack. The fetch of the local itself still works.
  AIVarEntry entry{};
  entry.mu32_Offset = AIInterpreter::kLocalBytes - 2;
  entry.mu32_Size = 2;
  AIVarsDesc shortLocal{};
  shortLocal.mu32_Count = 1;
  shortLocal.mu32_BufferSize = AIInterpreter::kLocalBytes;
  shortLocal.mp_Entries = &entry;
  function_.mp_Locals = &shortLocal;
  uint8_t* last = AIInterpreter::GetLocals() + AIInterpreter::kLocalBytes - 2;
  last[0] = 0x11;
  last[1] = 0x22;
  for (const char* op : {"localvar_intincaffect", "localvar_intdecaffect", "ultramdflocal", "ultraobjlocal"}) {
    Assembler code;
    code.Op(op, {0});
    EXPECT_EQ(RunLocals(code), kAIExitAbort) << op;
    EXPECT_EQ(last[0], 0x11) << op;
    EXPECT_EQ(last[1], 0x22) << op;
  }
  Assembler fetch;
  fetch.Op("localvar", {0});
  ASSERT_TRUE(ReachedEnd(RunLocals(fetch)));
  EXPECT_EQ(AIStack::Peek(), last);
  EXPECT_EQ(AIStack::GetTop(), 2u);
}

TEST_F(LocalOperandsTest, ACounterHeldByReferenceStepsTheValueItNames) {
  // The counter local holds the address of an int elsewhere: the step and
  // the loop's test both go through it, and the local keeps its address.
  locals_.entries[1].mu16_Flags = AIVarEntry::kFlagByReference;
  int32_t& counter = g().mai32_Variables[0];
  counter = 0;
  const script::Word word = script::ToWord(&counter);
  ASSERT_NE(word, 0u);
  std::memcpy(AIInterpreter::GetLocals() + 4, &word, 4);
  Assembler code;
  code.Label("loop").Op("localvar_intincaffect", {1});
  code.Op("localvar", {1}).Int(3).Op("intless").Jump("jumptruesp", "loop");
  ASSERT_TRUE(ReachedEnd(RunLocals(code)));
  EXPECT_EQ(counter, 3);
  EXPECT_EQ(static_cast<script::Word>(Local(4)), word);
}

TEST_F(LocalOperandsTest, LocalsAreTheRunningFramesAcrossNestedCode) {
  // The inner code's local 0 lies after the outer locals; after it
  // returns, the outer code's locals are its own again.
  Locals innerLocals;
  Assembler inner;
  inner.Op("localvar", {0}).Int(9).Op("affect4").Op("localvar", {0}).Op("localvar", {0}).Op("intplusaffect");
  AICell* innerCells = inner.Cells();
  ASSERT_NE(innerCells, nullptr);
  g_InnerProcedure.mp_Locals = &innerLocals.desc;
  g_InnerProcedure.mu16_LocalSize = 16;
  g_InnerProcedure.mp_Cells = innerCells;
  g_InnerFunction.mp_Locals = &innerLocals.desc;
  g_InnerFunction.mu16_LocalSize = 16;
  g_InnerFunction.mp_Cells = innerCells;
  for (uint32_t id : {kCallInnerId, kRunInnerFromEngineId}) {
    std::memset(AIInterpreter::GetLocals(), 0, 64);
    Assembler outer;
    outer.Op("localvar", {1}).Int(5).Op("affect4").Id(id);
    outer.Op("localvar", {0}).Op("localvar", {1}).Op("intplusaffect");
    outer.Op("localvar", {0}).Int(5).Op("intequal").Jump("jumptruesp", "end").Id(scripttest::kStopSix).Label("end");
    ASSERT_TRUE(ReachedEnd(RunLocals(outer))) << id;
    EXPECT_EQ(Local(0), 5) << id;
    EXPECT_EQ(Local(4), 5) << id;
    EXPECT_EQ(Local(16), 18) << id;  // the inner code's local 0
  }
}

// An int assignment the loop below switches to mid-run: target += 100 x
// value, ending the statement.
AIResult PlusHundredTimes(AICell* instruction) {
  const auto* value = static_cast<const int32_t*>(AIStack::Pop(4));
  auto* target = static_cast<int32_t*>(AIStack::Peek());
  if (value == nullptr || target == nullptr) return kAIExitAbort;
  *target += 100 * *value;
  return AIEndStatement(instruction, 1);
}

constexpr uint32_t kReplacePlusId = AIFunctionId(9653, kAINoOwner);
AIResult ReplacePlus(AICell* instruction) {
  const uint32_t plus = scriptdata::KeywordId("intplusaffect");
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(plus, PlusHundredTimes));
  return AINext(instruction, 1);
}

// s += i while i < 5, the assignment replaced in the registry when i is 2.
void ReplacingLoop(Assembler& code) {
  code.Label("loop").Op("localvar", {0}).Op("localvar", {1}).Op("intplusaffect");
  code.Op("localvar", {1}).Int(2).Op("intequal").Jump("jumpfalsesp", "step").Id(kReplacePlusId);
  code.Label("step").Op("localvar_intincaffect", {1});
  code.Op("localvar", {1}).Int(5).Op("intless").Jump("jumptruesp", "loop");
}

TEST_F(LocalOperandsTest, AHandlerReplacedWhileTheLoopRunsTakesOverAtOnce) {
  // The loop's groups are decoded in its first rounds; the replacement
  // registered from inside the loop must run from the next round on.
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kReplacePlusId, ReplacePlus));
  const uint32_t plusId = scriptdata::KeywordId("intplusaffect");
  const AIFunctionRecord plus = *AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(plusId));
  SetLocal(0, 0);
  SetLocal(4, 0);
  Assembler code;
  ReplacingLoop(code);
  ASSERT_TRUE(ReachedEnd(RunLocals(code)));
  EXPECT_EQ(Local(0), 0 + 1 + 2 + 300 + 400);
  EXPECT_EQ(Local(4), 5);
  AIFunctionRegistry::Register(plus);
}

TEST_F(LocalOperandsTest, AVectorLocalBeforeAnIntCompareRunsAsTheSingleStepsDo) {
  // A 12-byte local compared as an int (its first word) with a 4-byte one:
  // no fused form takes that pair, so every run, the first and those after
  // the groups are decoded, must branch as the single steps do (5 < 3 is
  // false: the jump is not taken and the code stops with 6).
  Locals mixed;
  mixed.entries[0].mu32_Size = 12;
  mixed.entries[1].mu32_Offset = 12;
  function_.mp_Locals = &mixed.desc;
  Assembler code;
  code.Op("localvar", {0}).Op("localvar", {1}).Op("intless").Jump("jumptruesp", "end");
  code.Id(scripttest::kStopSix).Label("end");
  for (int run = 0; run < 3; ++run) {
    SetLocal(0, 5);
    SetLocal(12, 3);
    EXPECT_FALSE(ReachedEnd(RunLocals(code))) << "run " << run << ": the jump was taken";
  }
}

TEST_F(LocalOperandsTest, TheSameCodeFollowsItsFramesDescriptionAndRoom) {
  // One loop's cells run again and again under different locals: each run
  // must use the description and frame it runs with, not the one its
  // groups were first decoded against.
  Assembler code;
  code.Label("loop").Op("localvar", {0}).Op("localvar", {1}).Op("intplusaffect");
  code.Op("localvar_intincaffect", {1});
  code.Op("localvar", {1}).Int(4).Op("intless").Jump("jumptruesp", "loop");
  Locals moved;  // s at 8, i at 12
  moved.entries[0].mu32_Offset = 8;
  moved.entries[1].mu32_Offset = 12;
  moved.entries[2].mu32_Offset = 0;
  struct Run {
    const char* what;
    AIVarsDesc* locals;
    uint32_t base;              // the frame's first byte in the locals stack
    uint32_t sumAt, counterAt;  // from the frame's first byte
  };
  constexpr uint32_t kEnd = AIInterpreter::kLocalBytes;
  const Run runs[] = {
      {"first description", &locals_.desc, 0, 0, 4},
      {"another description", &moved.desc, 0, 8, 12},
      {"the first again", &locals_.desc, 0, 0, 4},
      {"a frame further up", &locals_.desc, 32, 0, 4},
      {"a frame whose counter is past the stack", &locals_.desc, kEnd - 4, 0, 4},
      {"the first, at the start again", &locals_.desc, 0, 0, 4},
  };
  AICell* cells = code.Cells();
  ASSERT_NE(cells, nullptr);
  const AIResult end = reinterpret_cast<AIResult>(cells + code.Words().size());
  uint8_t* stack = AIInterpreter::GetLocals();
  auto runAt = [&](AIVarsDesc* locals, uint32_t base) {
    function_.mp_Locals = locals;
    AIContext::Get()->BeginInstance(nullptr);
    AIContext::Get()->CurrentFrame().mu32_LocalBase = base;
    return AIInterpreter::Run(&function_, nullptr, nullptr, 0, cells);
  };
  for (const Run& run : runs) {
    std::memset(stack, 0, 64);
    std::memset(stack + kEnd - 64, 0x5A, 64);
    const AIResult result = runAt(run.locals, run.base);
    if (run.base + run.counterAt + 4 > kEnd) {
      // The single steps refuse the counter past the stack, and nothing at
      // the stack's end is touched.
      EXPECT_EQ(result, kAIExitAbort) << run.what;
      for (uint32_t k = kEnd - 64; k < kEnd; ++k) EXPECT_EQ(stack[k], 0x5A) << run.what << " byte " << k;
      continue;
    }
    ASSERT_EQ(result, end) << run.what;
    int32_t sum, counter;
    std::memcpy(&sum, stack + run.base + run.sumAt, 4);
    std::memcpy(&counter, stack + run.base + run.counterAt, 4);
    EXPECT_EQ(sum, 0 + 1 + 2 + 3) << run.what;
    EXPECT_EQ(counter, 4) << run.what;
  }
  // An entry changed in place is seen once the decoded form is forgotten.
  locals_.entries[0].mu32_Offset = 8;
  AIDecodedCode::Forget();
  std::memset(stack, 0, 64);
  ASSERT_EQ(runAt(&locals_.desc, 0), end);
  EXPECT_EQ(Local(8), 6);
  EXPECT_EQ(Local(0), 0);
}

TEST_F(LocalOperandsTest, CodeBuiltWhereOtherCodeWasRunsAsItself) {
  // Code freed and built again lands where the old code was: the groups
  // decoded for the old code must not run for the new one.
  struct Shape {
    const char* what;
    void (*emit)(Assembler&);
    int32_t a, b;  // the locals afterwards, from a = 10, b = 3
  };
  const Shape shapes[] = {
      {"a += b", [](Assembler& a) { a.Op("localvar", {0}).Op("localvar", {1}).Op("intplusaffect"); }, 13, 3},
      {"a -= b", [](Assembler& a) { a.Op("localvar", {0}).Op("localvar", {1}).Op("intminusaffect"); }, 7, 3},
      {"b += a", [](Assembler& a) { a.Op("localvar", {1}).Op("localvar", {0}).Op("intplusaffect"); }, 10, 13},
      {"a += 5", [](Assembler& a) { a.Op("localvar", {0}).Int(5).Op("intplusaffect"); }, 15, 3},
      {"b += 2", [](Assembler& a) { a.Op("localvar_intincaffect", {1}).Op("localvar_intincaffect", {1}); }, 10, 5},
  };
  const AICell* previous = nullptr;
  uint32_t reused = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (const Shape& shape : shapes) {
      SetLocal(0, 10);
      SetLocal(4, 3);
      Assembler code;
      shape.emit(code);
      const AIResult result = RunLocals(code);
      if (cells_ == previous) ++reused;
      previous = cells_;
      ASSERT_TRUE(ReachedEnd(result)) << shape.what;
      EXPECT_EQ(Local(0), shape.a) << shape.what << " pass " << pass;
      EXPECT_EQ(Local(4), shape.b) << shape.what << " pass " << pass;
    }
  // The case this test is about happened.
  EXPECT_GT(reused, 0u);
}

// An instruction that does nothing: put at a loop's head, the loop's
// rounds always pass through the dispatch.
constexpr uint32_t kNothingId = AIFunctionId(9654, kAINoOwner);
AIResult Nothing(AICell* instruction) { return AINext(instruction, 1); }

// Loop bodies over s (local 0) and the counter i (local 1).
void AddCounter(Assembler& a) { a.Op("localvar", {0}).Op("localvar", {1}).Op("intplusaffect"); }
void AddHundredIn(Assembler& a, int32_t round) {
  a.Op("localvar", {1}).Int(round).Op("intequal").Jump("jumpfalsesp", "skip");
  a.Op("localvar", {0}).Int(100).Op("intplusaffect").Label("skip");
}

TEST_F(LocalOperandsTest, LoopsOfGroupsAloneEndAsTheyDoThroughTheDispatch) {
  // A loop made of local groups only runs round after round along the
  // groups its first round took; it must end as the same loop does when
  // every round passes through the dispatch: bodies whose path changes
  // in a later round, a round whose pushes no longer fit, a one-group
  // loop and a body longer than such a path holds.
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kNothingId, Nothing));
  struct Case {
    const char* what;
    int32_t rounds;
    void (*body)(Assembler&);
  };
  const Case cases[] = {
      {"the counter's step and test alone", 40, [](Assembler&) {}},
      {"s += i", 50, AddCounter},
      {"s += 100 in the first round", 20, [](Assembler& a) { AddHundredIn(a, 0); }},
      {"s += 100 in round 7", 20, [](Assembler& a) { AddHundredIn(a, 7); }},
      {"s += 100 in the last round", 20, [](Assembler& a) { AddHundredIn(a, 19); }},
      {"s += 100 in rounds 3 and 4, then s += i", 20,
       [](Assembler& a) {
         a.Op("localvar", {1}).Int(3).Op("intless").Jump("jumptruesp", "skip");
         a.Op("localvar", {1}).Int(4).Op("intgreat").Jump("jumptruesp", "skip");
         a.Op("localvar", {0}).Int(100).Op("intplusaffect").Label("skip");
         AddCounter(a);
       }},
      {"a push each round until the stack is full", int32_t(AIStack::kAddressEntries) + 10,
       [](Assembler& a) { a.Op("localvar", {0}); }},
      {"six statements", 30,
       [](Assembler& a) {
         for (int32_t k = 1; k <= 6; ++k) a.Op("localvar", {0}).Int(k).Op("intplusaffect");
       }},
  };
  struct Outcome {
    bool reachedEnd;
    int32_t s, i;
    uint32_t depth, top;
  };
  auto run = [&](const Case& c, bool throughDispatch) {
    SetLocal(0, 0);
    SetLocal(4, 0);
    Assembler code;
    code.Label("loop");
    if (throughDispatch) code.Id(kNothingId);
    c.body(code);
    code.Op("localvar_intincaffect", {1});
    code.Op("localvar", {1}).Int(c.rounds).Op("intless").Jump("jumptruesp", "loop");
    const AIResult result = RunLocals(code);
    return Outcome{ReachedEnd(result), Local(0), Local(4), AIStack::GetDepth(), AIStack::GetTop()};
  };
  for (const Case& c : cases) {
    const Outcome expected = run(c, true);
    const Outcome got = run(c, false);
    EXPECT_EQ(got.reachedEnd, expected.reachedEnd) << c.what;
    EXPECT_EQ(got.s, expected.s) << c.what;
    EXPECT_EQ(got.i, expected.i) << c.what;
    EXPECT_EQ(got.depth, expected.depth) << c.what;
    EXPECT_EQ(got.top, expected.top) << c.what;
    EXPECT_GT(got.i, 1) << c.what << ": the loop did not go round";
  }
}

TEST_F(LocalOperandsTest, PopsLargerThanTheValueOnTopAreRefused) {
  // A value is popped, or assigned to, only as large as it was pushed
  // (less what a field selection skipped): damaged code popping 12 bytes
  // where 4 were pushed is stopped instead of reading past the value.
  static uint8_t bytes[16];
  struct Case {
    const char* what;
    uint32_t pushed;
    int32_t field;  // bytes the top is moved by (a field selection), or 0
    uint32_t popped;
    bool refused;
  };
  const Case cases[] = {
      {"4 as 4", 4, 0, 4, false},         {"4 as 12", 4, 0, 12, true},
      {"12 as 4", 12, 0, 4, false},       {"a reference alone", 4, 0, 0, false},
      {"field 8 of 12 as 4", 12, 8, 4, false}, {"field 12 of 12 as 4", 12, 12, 4, true},
      {"field 4 of 12 as 12", 12, 4, 12, true}, {"field before the value", 12, -4, 4, true},
  };
  for (const Case& c : cases) {
    AIStack::Reset(0, 0);
    ASSERT_TRUE(AIStack::PushReference(bytes, 16)) << c.what;
    ASSERT_TRUE(AIStack::PushReference(bytes + 4, c.pushed)) << c.what;
    if (c.field != 0) {
      ASSERT_TRUE(AIStack::ReplaceTop(bytes + 4 + c.field)) << c.what;
    }
    void* popped = AIStack::Pop(c.popped);
    EXPECT_EQ(popped == nullptr, c.refused) << c.what;
    EXPECT_EQ(AIStack::GetDepth(), c.refused ? 2u : 1u) << c.what;
  }
  // Dropping reads nothing, so an entry goes whatever its own size; only
  // the bytes the stacks hold bound it.
  AIStack::Reset(0, 0);
  ASSERT_TRUE(AIStack::PushReference(bytes, 16));
  ASSERT_TRUE(AIStack::PushReference(bytes + 4, 4));
  EXPECT_TRUE(AIStack::Drop(12));
  EXPECT_EQ(AIStack::GetDepth(), 1u);
  EXPECT_EQ(AIStack::GetTop(), 8u);
  EXPECT_FALSE(AIStack::Drop(12)) << "more than the stacks hold";
  EXPECT_EQ(AIStack::GetDepth(), 1u);

  // Through code: a 4-byte local in the last bytes of the locals stack as
  // the value or the target of a vector assignment, a 2-byte local there
  // as the target of a 4-byte one, and an array local past the stack
  // indexed by a pushed int.
  AIVarEntry entries[4]{};
  entries[0].mu32_Size = 12;
  entries[1].mu32_Offset = AIInterpreter::kLocalBytes - 4;
  entries[1].mu32_Size = 4;
  entries[2].mu32_Offset = AIInterpreter::kLocalBytes;
  entries[2].mu32_Size = 8;
  entries[2].mau32_Dims[0] = 2;
  entries[3].mu32_Offset = AIInterpreter::kLocalBytes - 2;  // 2 bytes
  entries[3].mu32_Size = 2;
  AIVarsDesc desc{};
  desc.mu32_Count = 4;
  desc.mu32_BufferSize = AIInterpreter::kLocalBytes;
  desc.mp_Entries = entries;
  function_.mp_Locals = &desc;
  const float v0[3] = {1.0f, 2.0f, 3.0f};
  std::memcpy(AIInterpreter::GetLocals(), v0, 12);
  AIInterpreter::GetLocals()[AIInterpreter::kLocalBytes - 2] = 0x33;
  Assembler assign;
  assign.Op("localvar", {0}).Op("localvar", {1}).Op("vecaffect");
  EXPECT_EQ(RunLocals(assign), kAIExitAbort);
  EXPECT_EQ(std::memcmp(AIInterpreter::GetLocals(), v0, 12), 0);
  // The other way round, the assignment would write past the stack.
  Assembler reversed;
  reversed.Op("localvar", {1}).Op("localvar", {0}).Op("vecaffect");
  EXPECT_EQ(RunLocals(reversed), kAIExitAbort);
  Assembler word;
  word.Op("localvar", {3}).Int(7).Op("affect4");
  EXPECT_EQ(RunLocals(word), kAIExitAbort);
  EXPECT_EQ(AIInterpreter::GetLocals()[AIInterpreter::kLocalBytes - 2], 0x33);
  Assembler element;
  element.Int(1).Op("localvar_a1", {2});
  EXPECT_EQ(RunLocals(element), kAIExitAbort);
  // The refusal leaves the index where it was.
  EXPECT_EQ(AIStack::GetDepth(), 1u);
  EXPECT_EQ(AIStack::GetTop(), 4u);
}

}  // namespace
