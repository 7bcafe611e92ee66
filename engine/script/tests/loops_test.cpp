// Loops: every jump keyword and the switch taken backwards, forward exits
// out of a loop, nested loops, and loops of many rounds. Branch offsets of
// loaded code are checked against the code they belong to.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "script/code.h"
#include "script/controlopcodes.h"
#include "scripttestsupport.h"

namespace {

using scriptdata::Assembler;
using scriptdata::KeywordId;
using scripttest::kCount;
using scripttest::kStopSix;
using scripttest::VariableId;

class ScriptLoopTest : public scripttest::ScriptEngineTest {
 protected:
  void SetUp() override {
    ScriptEngineTest::SetUp();
    AIControlOpcodes_Register(0);
  }

  // Runs the code to its end cell; the result tells where it stopped.
  struct Outcome {
    bool reachedEnd;
    AIResult result;
  };
  Outcome RunToEnd(Assembler& code) {
    const size_t words = code.Words().size();
    AICell* cells = code.Cells();
    EXPECT_NE(cells, nullptr);
    if (cells == nullptr) return {false, kAIExitAbort};
    AIContext::Get()->BeginInstance(nullptr);
    const AIResult result = AIInterpreter::Run(nullptr, nullptr, nullptr, 0, cells);
    return {result == reinterpret_cast<AIResult>(cells + words), result};
  }
};

// One round of a loop body: count the round, then variable 0 += 1.
void LoopBody(Assembler& a) { a.Id(kCount).Id(VariableId(0)).Op("intincaffect"); }
// Pushes (variable 0 < rounds), or (variable 0 >= rounds) when `done`.
void LoopCondition(Assembler& a, int32_t rounds, bool done) {
  a.Id(VariableId(0)).Int(rounds).Op(done ? "intgreateq" : "intless");
}
// Where no branch of a correct run goes: stops with exit 6.
void LoopTrap(Assembler& a) { a.Jump("jump", "end").Label("bad").Id(kStopSix).Label("end"); }

TEST_F(ScriptLoopTest, EveryJumpKeywordLoopsBackwards) {
  struct Case {
    const char* what;
    std::function<void(Assembler&, int32_t)> build;
  };
  // Keywords that keep or push a value leave it for the loop's head, which
  // takes it with the short-circuit keyword that falls through on it.
  const Case cases[] = {
      {"jumptruesp", [](Assembler& a, int32_t n) {
         a.Label("loop"); LoopBody(a); LoopCondition(a, n, false); a.Jump("jumptruesp", "loop"); LoopTrap(a);
       }},
      {"jumpfalsesp", [](Assembler& a, int32_t n) {
         a.Label("loop"); LoopBody(a); LoopCondition(a, n, true); a.Jump("jumpfalsesp", "loop"); LoopTrap(a);
       }},
      {"jumptrue", [](Assembler& a, int32_t n) {
         a.Int(1).Label("loop").Jump("jumpand", "bad"); LoopBody(a); LoopCondition(a, n, false);
         a.Jump("jumptrue", "loop").Jump("jumptruesp", "bad"); LoopTrap(a);
       }},
      {"jumpfalse", [](Assembler& a, int32_t n) {
         a.Int(0).Label("loop").Jump("jumpor", "bad"); LoopBody(a); LoopCondition(a, n, true);
         a.Jump("jumpfalse", "loop").Jump("jumpfalsesp", "bad"); LoopTrap(a);
       }},
      {"jumpand", [](Assembler& a, int32_t n) {
         a.Int(0).Label("loop").Jump("jumpor", "bad"); LoopBody(a); LoopCondition(a, n, true); a.Jump("jumpand", "loop"); LoopTrap(a);
       }},
      {"jumpor", [](Assembler& a, int32_t n) {
         a.Int(1).Label("loop").Jump("jumpand", "bad"); LoopBody(a); LoopCondition(a, n, false); a.Jump("jumpor", "loop"); LoopTrap(a);
       }},
      {"jump with a forward exit", [](Assembler& a, int32_t n) {
         a.Label("loop"); LoopCondition(a, n, true); a.Jump("jumptruesp", "out"); LoopBody(a); a.Jump("jump", "loop");
         a.Label("out"); LoopTrap(a);
       }},
      {"jumpff", [](Assembler& a, int32_t n) {
         a.Int(0).Label("loop").Jump("jumpor", "bad"); LoopCondition(a, n, true); a.Jump("jumptruesp", "out"); LoopBody(a);
         a.Jump("jumpff", "loop").Label("out"); LoopTrap(a);
       }},
      {"switch case", [](Assembler& a, int32_t n) {
         a.Label("loop"); LoopBody(a); LoopCondition(a, n, false); a.Switch({{0, "out"}, {1, "loop"}}, "bad");
         a.Label("out"); LoopTrap(a);
       }},
      {"switch default", [](Assembler& a, int32_t n) {
         a.Label("loop"); LoopBody(a); LoopCondition(a, n, true); a.Switch({{1, "out"}}, "loop"); a.Label("out"); LoopTrap(a);
       }},
  };
  for (const Case& c : cases) {
    for (int32_t rounds : {1, 3, 10000}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(rounds) + " rounds");
      g().mai32_Variables[0] = 0;
      g().mu32_Counter = 0;
      Assembler a;
      c.build(a, rounds);
      const Outcome outcome = RunToEnd(a);
      EXPECT_TRUE(outcome.reachedEnd) << "stopped with " << outcome.result;
      EXPECT_EQ(g().mu32_Counter, static_cast<uint32_t>(rounds));
      EXPECT_EQ(g().mai32_Variables[0], rounds);
      EXPECT_EQ(AIStack::GetDepth(), 0u);
    }
  }
}

TEST_F(ScriptLoopTest, NestedLoopsBranchBothWaysThroughEachOther) {
  // for (v0 = 0; v0 < 100; ++v0) { v1 = 0; while (true) { if (v1 >= 100)
  // break; count; ++v1; } }: the inner loop leaves forwards and jumps
  // back over the outer one's test; the outer loop jumps back over it.
  Assembler a;
  a.Label("outer").Id(VariableId(1)).Int(0).Op("affect4");
  a.Label("inner").Id(VariableId(1)).Int(100).Op("intgreateq").Jump("jumptruesp", "next");
  a.Id(kCount).Id(VariableId(1)).Op("intincaffect").Jump("jump", "inner");
  a.Label("next").Id(VariableId(0)).Op("intincaffect");
  a.Id(VariableId(0)).Int(100).Op("intless").Jump("jumptruesp", "outer");
  const Outcome outcome = RunToEnd(a);
  EXPECT_TRUE(outcome.reachedEnd) << "stopped with " << outcome.result;
  EXPECT_EQ(g().mu32_Counter, 10000u);
  EXPECT_EQ(g().mai32_Variables[0], 100);
  EXPECT_EQ(g().mai32_Variables[1], 100);
}

TEST_F(ScriptLoopTest, LoadedCodeRefusesBranchesOutsideItsInstructions) {
  // Cell layout: int 1 (0-1), jump (2-3), int 2 (4-5), meta (6-7), end (8).
  // A switch of two entries: cells 0-5, offsets from cell 2, end cell 6.
  const uint32_t intId = 0x14 << 16;
  auto code = [&](uint32_t jumpOffset, uint32_t metaOffset) {
    return std::vector<uint32_t>{intId, 1, KeywordId("jump"), jumpOffset, intId, 2, KeywordId("meta"), metaOffset};
  };
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    bool accepted;
  };
  const Case cases[] = {
      {"back to the start", code(static_cast<uint32_t>(-3), 2), true},
      {"forward to the end cell", code(5, 2), true},
      {"meta back to itself", code(1, 0), true},
      {"before the start", code(static_cast<uint32_t>(-4), 2), false},
      {"past the end cell", code(6, 2), false},
      {"into an operand", code(2, 2), false},
      {"far backwards", code(0x80000000u, 2), false},
      {"meta past the end", code(1, 3), false},
      {"meta into an operand", code(1, static_cast<uint32_t>(-5)), false},
      {"switch case before the start",
       {KeywordId("switch"), 2, 0, 0, 5, static_cast<uint32_t>(-3)}, false},
      {"switch default into its own table",
       {KeywordId("switch"), 2, 0, 1, 5, 4}, false},
      {"switch to its end and back to itself",
       {KeywordId("switch"), 2, 0, 4, 5, static_cast<uint32_t>(-2)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AICell* cells = AICode_BuildCells(c.words.data(), c.words.size());
    EXPECT_EQ(cells != nullptr, c.accepted);
    AICode_FreeCells(cells);
  }
}

}  // namespace
