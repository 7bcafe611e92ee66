// The dispatch loop runs operators, assignments, jumps and whole straight
// runs of them itself instead of calling their handlers. Every program here
// runs twice: through the interpreter, and with each instruction's
// registered handler called one by one. Both must end alike: the same exit,
// locals, code, stacks and the slots above the stacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "script/controlopcodes.h"
#include "script/dataopcodes.h"
#include "script/decodedcode.h"
#include "script/modifier_scr.h"
#include "script/scriptmodel.h"
#include "scripttestsupport.h"
// The decoded code each context owns, read to see whose it is.
#include "../src/decodedcache.h"

namespace dispatchtest {

using scriptdata::Assembler;

constexpr uint32_t kLocalBytes = 16;
// Locals compared: the program's and those of the procedures it calls.
constexpr uint32_t kLocalSpan = 96;
constexpr uint32_t kFramesCompared = 6;
constexpr uint32_t kSlots = 24;       // address entries compared
constexpr uint32_t kValueSpan = 128;  // value bytes compared

// Locals: int s at 0, int i at 4, float f at 8, float g at 12 (or, with
// the sizes given, one after the other).
struct DispatchLocals {
  AIVarEntry entries[4]{};
  AIVarsDesc desc{};
  explicit DispatchLocals(const uint32_t (&sizes)[4] = {4, 4, 4, 4}) {
    uint32_t offset = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      entries[k].mu32_Offset = offset;
      entries[k].mu32_Size = sizes[k];
      offset += sizes[k];
    }
    desc.mu32_Count = 4;
    desc.mu32_BufferSize = offset;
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
  std::vector<uint8_t> members;    // the members of the instances a test gives
  // The frame in use and, per frame, its statement and argument marks and
  // where its locals start.
  std::vector<uint32_t> frames;

  bool operator==(const Outcome&) const = default;
};

std::string Describe(const void* address, const AICell* cells, size_t count) {
  const auto* p = static_cast<const uint8_t*>(address);
  const auto* begin = reinterpret_cast<const uint8_t*>(cells);
  if (p >= begin && p < begin + count * sizeof(AICell)) return "code+" + std::to_string(p - begin);
  const uint8_t* locals = AIInterpreter::GetLocals();
  if (p >= locals && p < locals + kLocalSpan) return "local+" + std::to_string(p - locals);
  const uint8_t* values = AIStack::GetValueBuffer();
  if (p >= values && p < values + kValueSpan) return "value+" + std::to_string(p - values);
  return address == nullptr ? "null" : "elsewhere";
}

// Calls of script procedures from the programs: a library function calls
// the procedure it is pointed at. Run by handlers, the procedure's own
// instructions are run by their handlers too, in a frame set up as a call
// sets one up; otherwise the interpreter's call runs it.
constexpr uint32_t kCallId = AIFunctionId(9690, kAINoOwner);
constexpr uint32_t kSwapId = AIFunctionId(9691, kAINoOwner);

struct CallState {
  bool byHandlers = false;
  const AIProcedure* callee = nullptr;
  const AIProcedure* swapTo = nullptr;  // the procedure kSwapId points the call at
};
CallState g_Calls;

AIResult RunByHandlers(AICell* cells) {
  AIResult result = reinterpret_cast<AIResult>(cells);
  while (!AIIsExitCode(result) && !reinterpret_cast<AICell*>(result)->IsEnd()) {
    AICell* cell = reinterpret_cast<AICell*>(result);
    const AIFunctionRecord* record = AIFunctionRegistry::At(cell->mu32_Word0);
    if (record == nullptr || record->mp_Wrapper == nullptr) return kAIExitAbort;
    result = record->mp_Wrapper(cell);
  }
  return result;
}

// A procedure's call, its instructions one by one: a frame above the
// caller's with the caller's instance and track, its locals after the
// caller's, its argument marks given back on the way out.
AIResult CallByHandlers(const AIProcedure* procedure) {
  AIContext* context = AIContext::Get();
  if (context->mu32_FrameIndex + 1 >= AIContext::kFrameCount) return kAIExitAbort;
  const AIFrame& caller = context->CurrentFrame();
  const uint32_t callerSize = caller.mp_Function != nullptr    ? caller.mp_Function->mu16_LocalSize
                              : caller.mp_Procedure != nullptr ? caller.mp_Procedure->mu16_LocalSize
                                                               : 0;
  const uint32_t base = caller.mu32_LocalBase + callerSize;
  if (base + procedure->mu16_LocalSize > AIInterpreter::kLocalBytes) return kAIExitAbort;
  AIFrame& frame = context->ma_Frames[++context->mu32_FrameIndex];
  frame.m_Instance = caller.m_Instance;
  frame.mp_MemberTable = nullptr;
  frame.mu32_MemberIndex = 0;
  frame.mi32_TrackSlot = caller.mi32_TrackSlot;
  frame.mu32_StartMode = caller.mu32_StartMode;
  frame.mi32_RuleState = caller.mi32_RuleState;
  frame.mu32_RunsPreviousTrack = caller.mu32_RunsPreviousTrack;
  frame.mu32_LocalBase = base;
  context->SetCurrentCode(nullptr, procedure, nullptr);
  frame.mu32_Kind = 0;
  const AIResult result = RunByHandlers(procedure->mp_Cells);
  if (frame.mu32_SavedCount != 0 && --frame.mu32_SavedCount != 0) {
    frame.mu32_StatementTop = frame.mau32_SavedTops[frame.mu32_SavedCount];
    frame.mu32_StatementDepth = frame.mau32_SavedDepths[frame.mu32_SavedCount];
  }
  --context->mu32_FrameIndex;
  AIInterpreter::SyncCurrentLocals();
  return result;
}

AIResult EvalTestCall(AICell* instruction) {
  if (g_Calls.callee == nullptr) return kAIExitAbort;
  const AIResult result = g_Calls.byHandlers ? CallByHandlers(g_Calls.callee)
                                             : AIInterpreter::CallCode(nullptr, g_Calls.callee);
  return result == kAIExitReturn || result == kAIExitDone ? AINext(instruction, 1) : result;
}

AIResult EvalTestSwap(AICell* instruction) {
  g_Calls.callee = g_Calls.swapTo;
  return AINext(instruction, 1);
}

// A procedure of the tests: its code and its 4-byte locals.
struct TestProcedure {
  AIVarEntry entries[4]{};
  AIVarsDesc locals{};
  AIProcedure procedure{};

  TestProcedure(Assembler& code, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
      entries[k].mu32_Offset = 4 * k;
      entries[k].mu32_Size = 4;
    }
    locals.mu32_Count = count;
    locals.mu32_BufferSize = 4 * count;
    locals.mp_Entries = entries;
    procedure.mp_Cells = code.Cells();
    procedure.mu16_LocalSize = static_cast<uint16_t>(4 * count);
    procedure.mp_Locals = &locals;
  }
};

class DispatchTest : public scripttest::ScriptEngineTest {
 protected:
  void TearDown() override {
    g_Calls = CallState{};
    ScriptEngineTest::TearDown();
  }

  void SetUp() override {
    ScriptEngineTest::SetUp();
    AIDataOpcodes_Register(0);
    AIControlOpcodes_Register(0);
    AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kCallId, EvalTestCall));
    AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kSwapId, EvalTestSwap));
    g_Calls = CallState{};
    function_.mp_Locals = &locals_.desc;
    function_.mu16_LocalSize = kLocalBytes;
  }

  // Runs the program from the same start either way: locals s = 7, i = 0,
  // f = 1.5, g = 2.0, clean slots, `used` address entries already taken
  // (below the frame's statement marks when marked).
  // Runs in cells when given (built once, so that what the context decoded
  // for them is found again), else in a fresh copy of the program.
  Outcome RunOnce(Assembler& program, bool byHandlers, uint32_t used, bool marked = false, AICell* given = nullptr) {
    AICell* cells = given != nullptr ? given : program.Cells();
    EXPECT_NE(cells, nullptr);
    const size_t count = program.Words().size() + 1;
    const int32_t ints[2] = {7, 0};
    const float floats[2] = {1.5f, 2.0f};
    std::memset(AIInterpreter::GetLocals(), 0, kLocalSpan);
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
    AIContext* context = AIContext::Get();
    for (uint32_t k = 1; k < kFramesCompared; ++k) {
      AIFrame& frame = context->ma_Frames[k];
      frame.mu32_StatementTop = frame.mu32_StatementDepth = frame.mu32_SavedCount = 0;
      frame.mu32_LocalBase = 0;
    }
    for (Modifier_SCR* holder : memberHolders_) std::memset(holder->mp_Current, 0, holder->mu32_BufferSize);
    if (!memberHolders_.empty() && memberHolders_[0]->mu32_BufferSize >= 8) {
      std::memcpy(memberHolders_[0]->mp_Current, ints, 8);
    }
    const CallState calls = g_Calls;
    g_Calls.byHandlers = byHandlers;
    context->BeginInstance(instance_);
    static uint8_t dummy;
    for (uint32_t k = 0; k < used; ++k) EXPECT_TRUE(AIStack::PushReference(&dummy, 0));
    if (marked) {
      context->CurrentFrame().mu32_StatementDepth = AIStack::GetDepth();
      context->CurrentFrame().mu32_StatementTop = AIStack::GetTop();
    }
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
    g_Calls = calls;
    out.frames.push_back(context->mu32_FrameIndex);
    for (uint32_t k = 0; k < kFramesCompared; ++k) {
      const AIFrame& frame = context->ma_Frames[k];
      out.frames.insert(out.frames.end(), {frame.mu32_StatementTop, frame.mu32_StatementDepth, frame.mu32_SavedCount,
                                           frame.mu32_LocalBase});
    }
    out.exit = AIIsExitCode(result) ? "exit " + std::to_string(result)
                                    : Describe(reinterpret_cast<const void*>(result), cells, count);
    out.locals.assign(AIInterpreter::GetLocals(), AIInterpreter::GetLocals() + kLocalSpan);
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
    for (const Modifier_SCR* holder : memberHolders_)
      out.members.insert(out.members.end(), holder->mp_Current, holder->mp_Current + holder->mu32_BufferSize);
    return out;
  }

  // Runs the program both ways and answers the interpreter's outcome.
  Outcome RunBothWays(const std::string& name, Assembler& program, uint32_t used = 0, bool marked = false) {
    SCOPED_TRACE(name);
    const Outcome fast = RunOnce(program, false, used, marked);
    const Outcome single = RunOnce(program, true, used, marked);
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
    EXPECT_EQ(fast.members, single.members);
    EXPECT_EQ(fast.frames, single.frames);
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
  // The script instance the programs run for (none unless a test sets it).
  Modifier* instance_ = nullptr;
  // Instances whose members each run starts from zeros (the first's s = 7
  // and i = 0 at 0 and 4, as the locals) and whose members are compared.
  std::vector<Modifier_SCR*> memberHolders_;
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
    // Locals assigned others, inside a loop and as the last statement:
    // the slots the two fetches leave above the stacks stay as theirs.
    Assembler copies;
    copies.Label("loop").Op("localvar", {1}).Int(4).Op("intless").Jump("jumpfalsesp", "done");
    copies.Op("localvar", {3}).Op("localvar", {0}).Op("affect4");
    Body(copies);
    copies.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
    copies.Op("localvar", {2}).Op("localvar", {1}).Op("affect4");
    const Outcome out = RunBothWays("locals assigned locals", copies);
    EXPECT_EQ(IntAt(out, 8), 4);
    EXPECT_EQ(IntAt(out, 12), BodyAfter(3));
  }
  // Counting tested at the top against a local bound, up and down: the run
  // that the counter's step starts goes through the jump back, the test
  // and the body, and round from its own start.
  for (const bool up : {true, false}) {
    Assembler counting;
    // The bound g = 9 (up) or 0, i = 9 (down), set by statements the
    // decoded groups run, so that the run starts at the counter's step.
    counting.Op("localvar", {3}).Int(0).Op("intmulaffect");
    if (up) counting.Op("localvar", {3}).Int(9).Op("intplusaffect");
    if (!up) counting.Op("localvar", {1}).Int(9).Op("intplusaffect");
    counting.Label("loop").Op("localvar", {up ? 1u : 3u}).Op("localvar", {up ? 3u : 1u}).Op("intless");
    counting.Jump("jumpfalsesp", "done").Op("localvar", {0}).Op("localvar", {1}).Op("intplusaffect");
    counting.Op(up ? "localvar_intincaffect" : "localvar_intdecaffect", {1}).Jump("jump", "loop").Label("done");
    const Outcome out = RunBothWays(up ? "counting up, tested at the top" : "counting down, tested at the top", counting);
    EXPECT_EQ(IntAt(out, 0), up ? 7 + 36 : 7 + 45);
    EXPECT_EQ(IntAt(out, 4), up ? 9 : 0);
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
  {
    // A loop whose rounds end no statement, entered with a value stacked
    // above the frame's marks: each round starts where the last one did,
    // not at the marks.
    Assembler stacked;
    stacked.Int(5).Label("loop").Op("localvar", {1}).Op("localvar", {1}).Op("intplus").Int(21).Op("intless");
    stacked.Jump("jumpfalsesp", "done").Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
    const Outcome out = RunBothWays("a value stacked under the rounds", stacked);
    EXPECT_EQ(IntAt(out, 4), 11);
    EXPECT_EQ(out.depth, 1u);
    EXPECT_EQ(out.addresses.front().rfind("code+", 0), 0u) << out.addresses.front();
  }
  // A handler the runs do not take ends each round's body, so the counter's
  // step starts a run that goes on through the jump back, the test at the
  // top (leaving when it fails) and the next statement, where a popping
  // jump with values stacked leaves the run one way and goes on the other.
  for (const bool up : {true, false}) {
    Assembler side;
    if (!up) side.Op("localvar", {1}).Int(7).Op("affect4");
    side.Label("loop").Op("localvar", {1}).Int(up ? 7 : 0).Op(up ? "intless" : "intgreat");
    side.Jump("jumpfalsesp", "done");
    side.Op("localvar", {0}).Op("localvar", {0}).Op("localvar", {1}).Int(3).Op("intless").Jump("jumptruesp", "small");
    side.Int(5).Op("intplus").Label("small").Op("affect4").Id(scripttest::kCount);
    side.Op(up ? "localvar_intincaffect" : "localvar_intdecaffect", {1}).Jump("jump", "loop").Label("done");
    side.Op("localvar", {0}).Op("localvar", {0}).Op("localvar", {1}).Int(2).Op("intmul").Jump("jumpfalsesp", "end");
    side.Int(1).Op("intplus").Label("end").Op("affect4");
    const Outcome out = RunBothWays(up ? "runs started by a step up" : "runs started by a step down", side);
    // Rounds with i >= 3 add 5 (up: i = 0..6, down: 7..1); 1 more when i
    // ends other than 0.
    EXPECT_EQ(IntAt(out, 0), up ? 7 + 4 * 5 + 1 : 7 + 5 * 5);
    EXPECT_EQ(out.counter, 7u);
  }
  {
    // A statement before a loop, so the loop's jump back leads inside the
    // run (past the jumps it follows), an if in the loop's body skipping a
    // statement, and a statement after the loop that its test leaves for.
    Assembler inside;
    inside.Op("localvar", {0}).Op("localvar", {0}).Int(1).Op("intplus").Op("affect4");
    inside.Label("loop").Op("localvar", {1}).Int(9).Op("intless").Jump("jumpfalsesp", "done");
    inside.Op("localvar", {0}).Int(40).Op("intgreat").Jump("jumpfalsesp", "small");
    inside.Op("localvar", {0}).Op("localvar", {0}).Int(40).Op("intminus").Op("affect4").Label("small");
    inside.Op("localvar", {0}).Op("localvar", {0}).Op("localvar", {1}).Op("intplus").Op("affect4");
    inside.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
    inside.Op("localvar", {0}).Op("localvar", {0}).Int(1000).Op("intplus").Op("affect4");
    const Outcome out = RunBothWays("a loop and an if inside a run", inside);
    int32_t s = 7 + 1;
    for (int32_t i = 0; i < 9; ++i) s = (s > 40 ? s - 40 : s) + i;
    EXPECT_EQ(IntAt(out, 0), s + 1000);
    EXPECT_EQ(IntAt(out, 4), 9);
  }
}

TEST_F(DispatchTest, ComparisonsJumpsAndPairedFetchesEndAsTheirInstructionsOneByOne) {
  // Each loop tests its counter against a local or a constant, jumping when
  // true or when false, at the top (leaving the run) or at the bottom
  // (going round), on a comparison or on any integer; the body fetches two
  // locals in a row into an operator that tells their order apart.
  struct Case {
    const char* name;
    std::function<void(Assembler&)> build;
    int32_t s, i;
    bool scaled = false;  // the last round set g = i * 3
  };
  auto body = [](Assembler& a) {
    a.Op("localvar", {0}).Op("localvar", {1}).Op("localvar", {0}).Op("intminus").Int(3).Op("intmul");
    a.Op("localvar", {1}).Op("intplus").Op("affect4");
  };
  // s = (i - s) * 3 + i from s = 7, i = 0, for rounds rounds.
  auto after = [](int32_t rounds) {
    int32_t s = 7;
    for (int32_t i = 0; i < rounds; ++i) s = (i - s) * 3 + i;
    return s;
  };
  // The same with i counted down from first.
  auto afterDown = [](int32_t first, int32_t rounds) {
    int32_t s = 7;
    for (int32_t i = first; i > first - rounds; --i) s = (i - s) * 3 + i;
    return s;
  };
  // A statement that leaves the first local it fetches under its
  // assignment: g = i * 3, the local and the constant taken by the
  // operator whose result is assigned.
  auto scaled = [](Assembler& a) {
    a.Op("localvar", {2}).Op("localvar", {3}).Op("localvar", {1}).Int(3).Op("intmul").Op("affect4");
  };
  const std::vector<Case> cases = {
      {"top, a local bound, leaving when false",
       [&](Assembler& a) {
         a.Op("localvar", {3}).Int(5).Op("affect4");
         a.Label("loop").Op("localvar", {1}).Op("localvar", {3}).Op("intless").Jump("jumpfalsesp", "done");
         body(a);
         a.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
       },
       after(5), 5},
      {"top, a constant bound, leaving when true",
       [&](Assembler& a) {
         a.Label("loop").Op("localvar", {1}).Int(4).Op("intgreateq").Jump("jumptruesp", "done");
         body(a);
         a.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
       },
       after(4), 4},
      {"bottom, a local bound, round when true",
       [&](Assembler& a) {
         a.Op("localvar", {3}).Int(3).Op("affect4").Label("loop");
         body(a);
         a.Op("localvar_intincaffect", {1}).Op("localvar", {1}).Op("localvar", {3}).Op("intless");
         a.Jump("jumptruesp", "loop");
       },
       after(3), 3},
      {"bottom, a constant bound, round when false",
       [&](Assembler& a) {
         a.Label("loop");
         body(a);
         a.Op("localvar_intincaffect", {1}).Op("localvar", {1}).Int(6).Op("intequal").Jump("jumpfalsesp", "loop");
       },
       after(6), 6},
      {"bottom, round while the counter has bits outside the mask",
       [&](Assembler& a) {
         a.Label("loop");
         body(a);
         a.Op("localvar_intincaffect", {1}).Op("localvar", {1}).Int(3).Op("andop").Jump("jumptruesp", "loop");
       },
       after(4), 4},
      // Counted down from 7 while the counter (its square at the top, a
      // test that starts a run of its own, entered by a jump) has bits in
      // the mask: a wrong step's direction leaves after one round.
      {"top, counted down, the step before the jump back",
       [&](Assembler& a) {
         a.Op("localvar", {1}).Int(7).Op("affect4").Jump("jump", "loop");
         a.Label("loop").Op("localvar", {1}).Op("localvar", {1}).Op("intmul").Int(33).Op("andop");
         a.Jump("jumpfalsesp", "done");
         body(a);
         scaled(a);
         a.Op("localvar_intdecaffect", {1}).Jump("jump", "loop").Label("done");
       },
       afterDown(7, 3), 4, true},
      {"bottom, counted down, the step before its test",
       [&](Assembler& a) {
         a.Op("localvar", {1}).Int(7).Op("affect4").Label("loop");
         body(a);
         scaled(a);
         a.Op("localvar_intdecaffect", {1}).Op("localvar", {1}).Int(3).Op("andop").Jump("jumptruesp", "loop");
       },
       afterDown(7, 3), 4, true},
      // The step takes in only a test of its own counter (g, a float's
      // bits, is not below 0: one round).
      {"bottom, the counter stepped before a test of another local",
       [&](Assembler& a) {
         a.Label("loop");
         body(a);
         a.Op("localvar_intincaffect", {1}).Op("localvar", {3}).Int(0).Op("intless").Jump("jumptruesp", "loop");
       },
       after(1), 1},
  };
  for (const Case& c : cases) {
    Assembler code;
    c.build(code);
    const Outcome out = RunBothWays(c.name, code);
    EXPECT_EQ(IntAt(out, 0), c.s) << c.name;
    EXPECT_EQ(IntAt(out, 4), c.i) << c.name;
    if (c.scaled) {
      EXPECT_EQ(IntAt(out, 12), (c.i + 1) * 3) << c.name;
    }
  }
}

TEST_F(DispatchTest, VectorStatementsInsideALoopEndAsTheirInstructionsOneByOne) {
  // Locals s, i, f as the others and a vector v at 12 (2, 0, 0 at the
  // start). Each round halves f, then v = (v + (1, 2, 3)) * f and
  // v = v - (0.5, 0.5, 0.5); after the loop a popping jump that goes on
  // with v stacked under it, a vector added, and a handler the runs do not
  // take with the sum left on the stacks.
  DispatchLocals withVector({4, 4, 4, 12});
  function_.mp_Locals = &withVector.desc;
  function_.mu16_LocalSize = 24;
  Assembler code;
  code.Label("loop").Op("localvar", {1}).Int(3).Op("intless").Jump("jumpfalsesp", "done");
  code.Op("localvar", {2}).Op("localvar", {2}).Float(0.5f).Op("floatmul").Op("affect4");
  code.Op("localvar", {3}).Op("localvar", {3}).Vector(1.0f, 2.0f, 3.0f).Op("vecplus").Op("localvar", {2});
  code.Op("vecmul1").Op("vecaffect");
  code.Op("localvar", {3}).Op("localvar", {3}).Vector(0.5f, 0.5f, 0.5f).Op("vecminus").Op("vecaffect");
  code.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
  code.Op("localvar", {3}).Op("localvar", {1}).Int(1).Op("intless").Jump("jumptruesp", "skip");
  code.Vector(9.0f, 9.0f, 9.0f).Op("vecplus").Label("skip").Id(scripttest::kCount);
  const Outcome out = RunBothWays("vector statements", code);
  float v[3] = {2.0f, 0.0f, 0.0f}, f = 1.5f;
  for (int round = 0; round < 3; ++round) {
    f *= 0.5f;
    for (int k = 0; k < 3; ++k) v[k] = (v[k] + float(k + 1)) * f - 0.5f;
  }
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(FloatAt(out, 12 + 4 * k), v[k]) << k;
  EXPECT_EQ(out.depth, 1u);
  EXPECT_EQ(out.top, 12u);
  EXPECT_EQ(out.counter, 1u);
  float sum[3];
  std::memcpy(sum, out.values.data(), sizeof(sum));
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(sum[k], v[k] + 9.0f) << k;

  // A jump back with a vector left stacked each round, until the stacks
  // are full.
  Assembler full;
  full.Label("loop").Op("localvar", {0}).Op("localvar", {3}).Op("localvar", {0}).Int(7).Op("intequal");
  full.Jump("jumptruesp", "loop");
  const Outcome filled = RunBothWays("vectors left stacked round after round", full);
  EXPECT_EQ(filled.exit, "exit 3");
  EXPECT_EQ(filled.depth, AIStack::kAddressEntries);
}

TEST_F(DispatchTest, ConstantOperandKeywordsEndAsTheirInstructionsOneByOne) {
  // Each integer keyword carrying its operand, as an operator (s = s + i op
  // c) and as an assignment (s op= c), in loops tested at the top and at
  // the bottom; the remainder by a constant 0 aborts either way.
  const char* const operators[] = {"intminus", "intplus", "intmul", "sleft", "sright", "orop", "andop", "moduloop",
                                   "xorop"};
  const char* const assignments[] = {"intminusaffect", "intplusaffect", "intmulaffect", "sleftaffect",
                                     "srightaffect", "oropaffect", "andopaffect", "moduloaffect", "xoraffect"};
  for (size_t k = 0; k < std::size(operators); ++k)
    for (const uint32_t constant : {3u, 0u})
      for (const bool top : {true, false}) {
        const std::string name = std::string(operators[k]) + " / " + assignments[k] + " by " +
                                 std::to_string(constant) + (top ? ", tested at the top" : ", tested at the bottom");
        Assembler loop;
        loop.Label("loop");
        if (top) loop.Op("localvar", {1}).Int(5).Op("intless").Jump("jumpfalsesp", "done");
        loop.Op("localvar", {0}).Op("localvar", {0}).Op("localvar", {1});
        loop.Op((std::string(operators[k]) + "_cst").c_str(), {constant}).Op("intplus").Op("affect4");
        loop.Op("localvar", {0}).Op((std::string(assignments[k]) + "_cst").c_str(), {constant + 1});
        loop.Op("localvar_intincaffect", {1});
        if (top) loop.Jump("jump", "loop").Label("done");
        if (!top) loop.Op("localvar", {1}).Int(5).Op("intless").Jump("jumptruesp", "loop");
        const Outcome out = RunBothWays(name, loop);
        const bool fails = constant == 0 && std::string(operators[k]) == "moduloop";
        EXPECT_EQ(out.exit == "exit 3", fails) << name << ": " << out.exit;
        if (!fails) {
          EXPECT_EQ(IntAt(out, 4), 5) << name;
        }
      }
  // The assignment to an engine variable, to a local after a function the
  // run calls, and a callee-less operator on a function's result.
  Assembler mixed;
  mixed.Label("loop").Op("localvar", {1}).Int(4).Op("intless").Jump("jumpfalsesp", "done");
  mixed.Id(scripttest::VariableId(0)).Op("intmulaffect_cst", {3});
  mixed.Id(scripttest::kCount).Op("localvar", {0}).Op("xoraffect_cst", {0x55});
  mixed.Op("localvar", {0}).Id(scripttest::VariableId(1)).Op("intplus_cst", {7}).Op("affect4");
  mixed.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
  const Outcome out = RunBothWays("engine variables and functions", mixed);
  EXPECT_EQ(out.counter, 4u);
  EXPECT_EQ(IntAt(out, 0), -20 + 7);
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
  // steps and jumps after them, in the dispatch loop and in the runs that
  // start where the jumps lead.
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

TEST_F(DispatchTest, OperatorsTheLoopRunsItselfRefuseWhatTheirHandlersRefuse) {
  // Operands the pops or the assignment's look refuse, on top or below it:
  // 2 bytes of a vector (a field past its first 10), a float where a
  // vector is wanted, a value missing. Each stops where its handler stops,
  // with the stacks as the handler leaves them.
  const uint32_t a = scripttest::VariableId(0), v = scripttest::VariableId(4);
  auto narrow = [](Assembler& code) { code.Vector(1.0f, 2.0f, 3.0f).Op("field", {10}); };
  const std::vector<std::pair<std::string, std::function<void(Assembler&)>>> cases = {
      {"int operator, narrow on top", [&](Assembler& c) { c.Id(a), narrow(c), c.Op("intplus"); }},
      {"int operator, narrow below", [&](Assembler& c) { narrow(c), c.Id(a).Op("intmul"); }},
      {"int operator, one value", [&](Assembler& c) { c.Id(a).Op("xorop"); }},
      {"float operator, narrow below", [&](Assembler& c) { narrow(c), c.Float(1.0f).Op("floatplus"); }},
      {"float operator, narrow on top", [&](Assembler& c) { c.Float(1.0f), narrow(c), c.Op("floatless"); }},
      {"vector plus, a float below", [&](Assembler& c) { c.Float(1.0f).Id(v).Op("vecplus"); }},
      {"vector minus, a float on top", [&](Assembler& c) { c.Id(v).Float(1.0f).Op("vecminus"); }},
      {"vector scaled, narrow on top", [&](Assembler& c) { c.Id(v), narrow(c), c.Op("vecmul1"); }},
      {"vector scaled, a float below", [&](Assembler& c) { c.Float(2.0f).Float(1.0f).Op("vecmul1"); }},
      {"conversion of a narrow value", [&](Assembler& c) { narrow(c), c.Op("cfloat"); }},
      {"assignment to a narrow variable", [&](Assembler& c) { narrow(c), c.Id(a).Op("affect4"); }},
      {"assignment of a narrow value", [&](Assembler& c) { c.Id(a), narrow(c), c.Op("affect4"); }},
      {"operator assignment to a narrow variable", [&](Assembler& c) { narrow(c), c.Int(1).Op("intplusaffect"); }},
      {"vector assignment to a float", [&](Assembler& c) { c.Float(1.0f).Id(v).Op("vecaffect"); }},
      {"popping jump of a narrow value", [&](Assembler& c) { narrow(c), c.Jump("jumptruesp", "out").Label("out"); }},
  };
  for (const auto& [name, build] : cases) {
    Assembler code;
    build(code);
    EXPECT_EQ(RunBothWays(name, code).exit, "exit 3") << name;
  }
}

// Functions the runs call in the middle: one that pushes 5 and adds 100 to
// the local s on its way, one that pops two ints without call marks and
// pushes their difference, one that pushes a missing variable.
constexpr uint32_t kPokeId = AIFunctionId(9692, kAINoOwner);
constexpr uint32_t kSubId = AIFunctionId(9693, kAINoOwner);
constexpr uint32_t kMissingId = AIFunctionId(9694, kAINoOwner);

AIResult EvalPoke(AICell* instruction) {
  static int32_t five = 5;
  int32_t s;
  std::memcpy(&s, AIInterpreter::GetLocals(), 4);
  s += 100;
  std::memcpy(AIInterpreter::GetLocals(), &s, 4);
  return AIStack::PushReference(&five, 4) ? AINext(instruction, 1) : kAIExitAbort;
}

AIResult EvalSub(AICell* instruction) {
  int32_t right, left;
  const void* r = AIStack::Pop(4);
  const void* l = r != nullptr ? AIStack::Pop(4) : nullptr;
  if (l == nullptr) return kAIExitAbort;
  std::memcpy(&right, r, 4);
  std::memcpy(&left, l, 4);
  const int32_t difference = left - right;
  return AIStack::PushCopy(difference) != nullptr ? AINext(instruction, 1) : kAIExitAbort;
}

AIResult EvalMissing(AICell* instruction) {
  return AIStack::PushReference(nullptr, 4) ? AINext(instruction, 1) : kAIExitAbort;
}

TEST_F(DispatchTest, KeywordsAndFunctionsInsideRunsEndAsTheirInstructionsOneByOne) {
  const std::pair<uint32_t, AIHandler> functions[] = {{kPokeId, EvalPoke}, {kSubId, EvalSub}, {kMissingId, EvalMissing}};
  for (const auto& [id, handler] : functions)
    AIFunctionRegistry::Register(scripttest::TestFunctionRecord(id, handler));
  const uint32_t a = scripttest::VariableId(0), b = scripttest::VariableId(1), v = scripttest::VariableId(4);
  Assembler code;
  code.Label("loop").Op("localvar", {1}).Int(3).Op("intless").Jump("jumpfalsesp", "done");
  // s = s + poke(): s is read when the operator pops it, after the call.
  code.Op("localvar", {0}).Op("localvar", {0}).Id(kPokeId).Op("intplus").Op("affect4");
  // b--, s = s + (a - b), a += i, b = a + 1: engine variables fetched and
  // assigned inside the run.
  code.Id(b).Op("intdecaffect");
  code.Op("localvar", {0}).Op("localvar", {0}).Id(a).Id(b).Op("intminus").Op("intplus").Op("affect4");
  code.Id(a).Op("localvar", {1}).Op("intplusaffect");
  code.Id(b).Id(a).Int(1).Op("intplus").Op("affect4");
  // s = sub(s, i) without call marks, then v = v on the vector variable:
  // neither leaves what a fetch leaves, so the run stops there.
  code.Op("localvar", {0}).Op("localvar", {0}).Op("localvar", {1}).Id(kSubId).Op("affect4");
  code.Id(v).Id(v).Op("vecaffect").Id(scripttest::kCount);
  code.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
  // A missing variable assigned inside a run.
  code.Op("localvar", {1}).Op("localvar", {1}).Int(2).Op("intmul").Op("affect4").Id(kMissingId).Int(1);
  code.Op("affect4");
  const Outcome out = RunBothWays("functions inside runs", code);
  int32_t s = 7, va = 3, vb = -20;
  for (int32_t i = 0; i < 3; ++i) {
    s = s + 100 + 5;
    --vb;
    s = s + (va - vb);
    va += i;
    vb = va + 1;
    s = s - i;
  }
  EXPECT_EQ(IntAt(out, 0), s);
  int32_t variables[2];
  std::memcpy(variables, out.variables.data(), 8);
  EXPECT_EQ(variables[0], va);
  EXPECT_EQ(variables[1], vb);
  EXPECT_EQ(out.exit, "exit 3");
  EXPECT_EQ(IntAt(out, 4), 6);
}

// A function without call marks that pops a count n and then n ints, and
// pushes their sum: the values it pops are the run's own, as many as the
// count says at each call.
constexpr uint32_t kFoldId = AIFunctionId(9698, kAINoOwner);

AIResult EvalFold(AICell* instruction) {
  int32_t count = 0, sum = 0;
  const void* top = AIStack::Pop(4);
  if (top == nullptr) return kAIExitAbort;
  std::memcpy(&count, top, 4);
  for (int32_t k = 0; k < count; ++k) {
    const void* value = AIStack::Pop(4);
    if (value == nullptr) return kAIExitAbort;
    int32_t v;
    std::memcpy(&v, value, 4);
    sum += v;
  }
  return AIStack::PushCopy(sum) != nullptr ? AINext(instruction, 1) : kAIExitAbort;
}

TEST_F(DispatchTest, FunctionsPoppingTheirArgumentsInsideRunsEndAsTheirInstructionsOneByOne) {
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kFoldId, EvalFold));
  // s = s + fold(s, i, i, n) in a loop of 5 rounds: n pops the two i (the
  // top is then s + 2i, assigned to s) or one (the top is 2i, assigned to
  // the s fetched below it); the count the run learned at one call is not
  // the next one's when n changes.
  struct Case {
    const char* name;
    std::function<void(Assembler&)> count;
    std::function<int32_t(int32_t)> n;
  };
  const Case cases[] = {
      {"the same count at each call", [](Assembler& a) { a.Int(2); }, [](int32_t) { return 2; }},
      {"a count of one at each call", [](Assembler& a) { a.Int(1); }, [](int32_t) { return 1; }},
      {"a count changing at each call",
       [](Assembler& a) { a.Op("localvar", {1}).Int(1).Op("andop").Int(1).Op("intplus"); },
       [](int32_t i) { return (i & 1) + 1; }},
      {"a count changing after two calls",
       [](Assembler& a) { a.Op("localvar", {1}).Int(2).Op("intless").Int(1).Op("intplus"); },
       [](int32_t i) { return i < 2 ? 2 : 1; }},
  };
  for (const Case& c : cases) {
    Assembler code;
    code.Label("loop").Op("localvar", {1}).Int(5).Op("intless").Jump("jumpfalsesp", "done");
    code.Op("localvar", {0}).Op("localvar", {0}).Op("localvar", {1}).Op("localvar", {1});
    c.count(code);
    code.Id(kFoldId).Op("intplus").Op("affect4");
    code.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
    const Outcome out = RunBothWays(c.name, code);
    int32_t expected = 7;
    for (int32_t i = 0; i < 5; ++i) expected = c.n(i) == 2 ? expected + 2 * i : 2 * i;
    EXPECT_EQ(out.exit.rfind("code+", 0), 0u) << c.name << ": " << out.exit;
    EXPECT_EQ(IntAt(out, 0), expected) << c.name;
  }
}

// A function at the head of a loop that sets the frame's code to the
// other of two whose locals lie in another order (s and i swapped), then
// pushes engine variable 0 as its fetch does.
struct ToggledCode {
  const AIFunction* mp_First = nullptr;
  const AIFunction* mp_Second = nullptr;
};
ToggledCode g_Toggled;
constexpr uint32_t kToggleId = AIFunctionId(9695, kAINoOwner);

AIResult EvalToggle(AICell* instruction) {
  AIContext* context = AIContext::Get();
  const bool first = context->CurrentFrame().mp_Function == g_Toggled.mp_First;
  context->SetCurrentCode(first ? g_Toggled.mp_Second : g_Toggled.mp_First, nullptr, nullptr);
  return AIStack::PushReference(&scripttest::GetGlobals()->mai32_Variables[0], 4) ? AINext(instruction, 1)
                                                                                  : kAIExitAbort;
}

TEST_F(DispatchTest, LoopsOverEngineVariablesEndAsTheirInstructionsOneByOne) {
  // Variables a (3) and b (-20) pushed by registered functions; a jump back
  // to a loop's first function starts a run there.
  const uint32_t a = scripttest::VariableId(0), b = scripttest::VariableId(1);
  auto body = [&](Assembler& code) {
    code.Id(a).Id(a).Id(b).Int(3).Op("intmul").Op("intplus").Int(0x55).Op("xorop").Op("affect4");
    code.Id(b).Op("intincaffect");
  };
  auto variables = [](const Outcome& out) {
    std::pair<int32_t, int32_t> ab;
    std::memcpy(&ab.first, out.variables.data(), 4);
    std::memcpy(&ab.second, out.variables.data() + 4, 4);
    return ab;
  };
  int32_t expected = 3;
  for (int32_t i = -20; i < -14; ++i) expected = (expected + i * 3) ^ 0x55;
  {
    Assembler top;
    top.Label("loop").Id(b).Int(-14).Op("intless").Jump("jumpfalsesp", "done");
    body(top);
    top.Jump("jump", "loop").Label("done");
    EXPECT_EQ(variables(RunBothWays("tested at the top", top)), std::make_pair(expected, -14));
  }
  {
    Assembler bottom;
    bottom.Label("loop");
    body(bottom);
    bottom.Id(b).Int(-14).Op("intless").Jump("jumptruesp", "loop");
    EXPECT_EQ(variables(RunBothWays("tested at the bottom", bottom)), std::make_pair(expected, -14));
  }
  {
    // A function leaving no value where a fetch leaves one heads the loop:
    // the run it started is given up, each round as its instructions.
    Assembler counted;
    counted.Label("loop").Id(scripttest::kCount).Id(a).Id(b).Op("intplusaffect");
    counted.Id(b).Op("intincaffect").Id(b).Int(-14).Op("intless").Jump("jumptruesp", "loop");
    const Outcome out = RunBothWays("a function that pushes nothing at the head", counted);
    EXPECT_EQ(out.counter, 6u);
    EXPECT_EQ(variables(out).second, -14);
  }
  {
    // The head's function sets the frame's code to one with its locals in
    // another order: what follows it reads and writes the locals that code
    // names.
    DispatchLocals swapped;
    std::swap(swapped.entries[0].mu32_Offset, swapped.entries[1].mu32_Offset);
    AIFunction second{};
    second.mp_Locals = &swapped.desc;
    second.mu16_LocalSize = kLocalBytes;
    g_Toggled = {&function_, &second};
    AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kToggleId, EvalToggle));
    Assembler toggled;
    toggled.Label("loop").Id(kToggleId).Op("localvar", {0}).Op("intplusaffect");
    toggled.Op("localvar", {0}).Op("localvar", {1}).Int(2).Op("intmul").Op("affect4");
    toggled.Id(b).Op("intincaffect").Id(b).Int(-14).Op("intless").Jump("jumptruesp", "loop");
    const Outcome out = RunBothWays("a function that changes the frame's code", toggled);
    EXPECT_EQ(variables(out).second, -14);
    g_Toggled = {};
  }
  {
    // Variables as the arguments of a function popping them: s = sub(a, b),
    // then both stepped.
    AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kSubId, EvalSub));
    Assembler argument;
    argument.Label("loop").Op("localvar", {0}).Id(a).Id(b).Id(kSubId).Op("affect4");
    argument.Id(a).Op("intincaffect").Id(b).Op("intincaffect").Id(b).Int(-14).Op("intless");
    argument.Jump("jumptruesp", "loop");
    const Outcome out = RunBothWays("a variable as a call's argument", argument);
    EXPECT_EQ(variables(out), std::make_pair(9, -14));
    EXPECT_EQ(IntAt(out, 0), 8 - -15);
  }
}

// Functions that stand where a fetch of an engine variable stands but do
// something else: push two variables, push one after raising variable 0
// by 100 (a value fetched before it is read after it), or stop the script
// at their third call.
constexpr uint32_t kPushTwoId = AIFunctionId(9671, kAINoOwner);
constexpr uint32_t kRaiseId = AIFunctionId(9672, kAINoOwner);
constexpr uint32_t kThirdStopsId = AIFunctionId(9673, kAINoOwner);

AIResult EvalPushTwo(AICell* instruction) {
  int32_t* variables = scripttest::GetGlobals()->mai32_Variables;
  return AIStack::PushReference(&variables[0], 4) && AIStack::PushReference(&variables[1], 4)
             ? AINext(instruction, 1)
             : kAIExitAbort;
}

AIResult EvalRaise(AICell* instruction) {
  static int32_t seven = 7;
  scripttest::GetGlobals()->mai32_Variables[0] += 100;
  return AIStack::PushReference(&seven, 4) ? AINext(instruction, 1) : kAIExitAbort;
}

AIResult EvalThirdStops(AICell* instruction) {
  if (++scripttest::GetGlobals()->mu32_Counter == 3) return kAIExitStop;
  static int32_t one = 1;
  return AIStack::PushReference(&one, 4) ? AINext(instruction, 1) : kAIExitAbort;
}

TEST_F(DispatchTest, FetchesOfEngineVariablesInARowEndAsTheirInstructionsOneByOne) {
  const std::pair<uint32_t, AIHandler> functions[] = {
      {kPushTwoId, EvalPushTwo}, {kRaiseId, EvalRaise}, {kThirdStopsId, EvalThirdStops}, {kMissingId, EvalMissing}};
  for (const auto& [id, handler] : functions)
    AIFunctionRegistry::Register(scripttest::TestFunctionRecord(id, handler));
  const uint32_t a = scripttest::VariableId(0), b = scripttest::VariableId(1);
  // s = a + (x + b), x between the two fetches, while b counts from -20 to
  // -14; the s fetched first is the assignment's target (or x = a + b, x
  // fetched first). Each case gives s, a and b after the loop (nullopt
  // where only the one-by-one run's answers count).
  struct Case {
    const char* name;
    uint32_t x;
    std::optional<std::array<int32_t, 3>> after;
    bool target = false;
  };
  int32_t raised = 7, raisedA = 3;
  for (int32_t i = -20; i < -14; ++i) {
    raisedA += 100;
    raised = raisedA + 7 + i;
  }
  const Case cases[] = {
      {"three variables", a, std::array<int32_t, 3>{3 + 3 + -15, 3, -14}},
      {"a function pushing two", kPushTwoId, std::nullopt},
      {"a function pushing nothing", scripttest::kCount, std::nullopt},
      {"a function changing a variable fetched before it", kRaiseId,
       std::array<int32_t, 3>{raised, raisedA, -14}},
      {"a function stopping the script at its third call", kThirdStopsId, std::nullopt},
      {"a missing variable assigned", kMissingId, std::nullopt, true},
      {"a missing variable as an operand", kMissingId, std::nullopt},
      {"a variable assigned", b, std::array<int32_t, 3>{7, 3, -12}, true},
  };
  for (const Case& c : cases) {
    Assembler code;
    code.Label("loop");
    if (c.target)
      code.Id(c.x).Id(a).Id(b).Op("intplus").Op("affect4");
    else
      code.Op("localvar", {0}).Id(a).Id(c.x).Id(b).Op("intplus").Op("intplus").Op("affect4");
    code.Id(b).Op("intincaffect").Id(b).Int(-14).Op("intless").Jump("jumptruesp", "loop");
    const Outcome out = RunBothWays(c.name, code);
    if (c.after) {
      int32_t variables[2];
      std::memcpy(variables, out.variables.data(), 8);
      EXPECT_EQ((std::array<int32_t, 3>{IntAt(out, 0), variables[0], variables[1]}), *c.after) << c.name;
    }
    if (c.x == kMissingId) {
      EXPECT_EQ(out.exit, "exit " + std::to_string(kAIExitAbort)) << c.name;
    }
    if (c.x == kThirdStopsId) {
      EXPECT_EQ(out.exit, "exit 6");
      EXPECT_EQ(out.counter, 3u);
    }
  }
  // A missing variable as the value assigned is refused where it is popped.
  Assembler assigned;
  assigned.Op("localvar", {0}).Id(kMissingId).Op("affect4");
  EXPECT_EQ(RunBothWays("a missing variable as the value", assigned).exit, "exit " + std::to_string(kAIExitAbort));
}

// Selects the instance g_Selected for the next member access, as an
// addressing prefix does.
Modifier* g_Selected = nullptr;
constexpr uint32_t kSelectId = AIFunctionId(9696, kAINoOwner);
AIResult EvalSelect(AICell* instruction) {
  AIContext::Get()->m_CurrentInstance = reinterpret_cast<uintptr_t>(g_Selected);
  return AINext(instruction, 1);
}

TEST_F(DispatchTest, LoopsOverInstanceMembersEndAsTheirInstructionsOneByOne) {
  // s and i as members of the running instance (at 0 and 4), fetched by
  // offset: the body, an assignment through a member, the counter's step
  // and test, and members mixed with locals; then a fetch for another
  // instance a prefix selected, one past the members, and one with no
  // script instance running.
  uint8_t homeMembers[16] = {}, otherMembers[8] = {};
  Modifier_SCR home, other;
  home.mp_Current = homeMembers;
  home.mu32_BufferSize = sizeof(homeMembers);
  other.mp_Current = otherMembers;
  other.mu32_BufferSize = sizeof(otherMembers);
  instance_ = &home;
  memberHolders_ = {&home, &other};
  g_Selected = &other;
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kSelectId, EvalSelect));
  auto member = [](Assembler& code, uint32_t offset) { code.Op("globalvar", {offset, 4}); };
  auto body = [&](Assembler& code) {
    member(code, 0), member(code, 0), member(code, 4);
    code.Int(3).Op("intmul").Op("intplus").Int(0x55).Op("xorop").Op("affect4");
    // t (the member at 8) += s, and the local s -= i (a member)
    member(code, 8), member(code, 0);
    code.Op("intplusaffect").Op("localvar", {0});
    member(code, 4);
    code.Op("intminusaffect");
  };
  int32_t s = 7, t = 0, local = 7;
  for (int32_t i = 0; i < 5; ++i) {
    s = (s + i * 3) ^ 0x55;
    t += s;
    local -= i;
  }
  auto intAt = [](const Outcome& out, uint32_t offset) {
    int32_t value;
    std::memcpy(&value, out.members.data() + offset, 4);
    return value;
  };
  {
    Assembler top;
    top.Label("loop");
    member(top, 4);
    top.Int(5).Op("intless").Jump("jumpfalsesp", "done");
    body(top);
    member(top, 4);
    top.Op("intincaffect").Jump("jump", "loop").Label("done");
    const Outcome out = RunBothWays("members, tested at the top", top);
    EXPECT_EQ(out.exit, "code+" + std::to_string(top.Words().size() * sizeof(AICell)));
    EXPECT_EQ(intAt(out, 0), s);
    EXPECT_EQ(intAt(out, 4), 5);
    EXPECT_EQ(intAt(out, 8), t);
    EXPECT_EQ(IntAt(out, 0), local);
  }
  {
    Assembler bottom;
    bottom.Label("loop");
    body(bottom);
    member(bottom, 4);
    bottom.Op("intincaffect");
    member(bottom, 4);
    bottom.Int(5).Op("intless").Jump("jumptruesp", "loop");
    const Outcome out = RunBothWays("members, tested at the bottom", bottom);
    EXPECT_EQ(intAt(out, 0), s);
    EXPECT_EQ(intAt(out, 8), t);
  }
  {
    // Every other round the counter is read from the other instance (its
    // member at 4, counting up by ones from 0 as well).
    Assembler selected;
    selected.Label("loop");
    member(selected, 0);
    member(selected, 4);
    selected.Op("intplusaffect").Id(kSelectId);
    member(selected, 4);
    selected.Op("intincaffect");
    member(selected, 4);
    selected.Op("intincaffect");
    member(selected, 4);
    selected.Int(6).Op("intless").Jump("jumptruesp", "loop");
    const Outcome out = RunBothWays("a member of the instance a prefix selected", selected);
    EXPECT_EQ(intAt(out, 4), 6);
    EXPECT_EQ(intAt(out, 16 + 4), 6);
    EXPECT_EQ(intAt(out, 0), 7 + 0 + 1 + 2 + 3 + 4 + 5);
  }
  for (const uint32_t past : {13u, 16u, 0xFFFFFFFCu}) {
    Assembler beyond;
    beyond.Label("loop");
    member(beyond, 0);
    beyond.Op("intincaffect");
    member(beyond, 0);
    member(beyond, past);
    beyond.Op("intplusaffect");
    member(beyond, 4);
    beyond.Op("intincaffect");
    member(beyond, 4);
    beyond.Int(3).Op("intless").Jump("jumptruesp", "loop");
    const Outcome out = RunBothWays("a member at " + std::to_string(past) + " past the instance's", beyond);
    EXPECT_EQ(out.exit, "exit " + std::to_string(kAIExitAbort));
    EXPECT_EQ(intAt(out, 0), 8);
  }
  {
    // By name (the member found kept in the keyword): s and i as above,
    // an 8-byte member, and a name no member has, which aborts.
    char sName[] = "S", iName[] = "I", wideName[] = "W";
    AIVarEntry entries[3]{};
    const uint32_t offsets[3] = {0, 4, 8}, sizes[3] = {4, 4, 8};
    char* names[3] = {sName, iName, wideName};
    for (uint32_t k = 0; k < 3; ++k) {
      entries[k].mu32_Offset = offsets[k];
      entries[k].mu32_Size = sizes[k];
      entries[k].mpsz_Name = names[k];
    }
    AIVarsDesc members{};
    members.mu32_Count = 3;
    members.mu32_BufferSize = 16;
    members.mp_Entries = entries;
    AIModel model{};
    model.mp_Members = &members;
    home.mp_Model = &model;
    auto named = [](Assembler& code, const char* name) { code.Named("globalvarEX", {0xFFFFFFFF}, name); };
    for (const char* last : {"S", "W", "nothing"}) {
      Assembler byName;
      byName.Label("loop");
      named(byName, "S"), named(byName, "S"), named(byName, "I");
      byName.Int(3).Op("intmul").Op("intplus").Int(0x55).Op("xorop").Op("affect4");
      named(byName, last);
      byName.Op("intincaffect");
      named(byName, "I");
      byName.Op("intincaffect");
      named(byName, "I");
      byName.Int(5).Op("intless").Jump("jumptruesp", "loop");
      const std::string name = std::string("members by name, then ") + last;
      const Outcome out = RunBothWays(name, byName);
      if (std::string(last) == "nothing") {
        EXPECT_EQ(out.exit, "exit " + std::to_string(kAIExitAbort)) << name;
      } else {
        EXPECT_EQ(intAt(out, 4), 5) << name;
        int32_t expected = 7;
        for (int32_t i = 0; i < 5; ++i) expected = ((expected + i * 3) ^ 0x55) + (last[0] == 'S' ? 1 : 0);
        EXPECT_EQ(intAt(out, 0), expected) << name;
      }
    }
    home.mp_Model = nullptr;
  }
  {
    Assembler none;
    none.Label("loop");
    member(none, 4);
    none.Op("intincaffect");
    none.Op("localvar_intincaffect", {1}).Op("localvar", {1}).Int(3).Op("intless").Jump("jumptruesp", "loop");
    instance_ = nullptr;
    const Outcome out = RunBothWays("no script instance", none);
    EXPECT_EQ(out.exit, "exit " + std::to_string(kAIExitAbort));
    instance_ = &home;
  }
  instance_ = nullptr;
  memberHolders_.clear();
  g_Selected = nullptr;
}

// add(a, b): its parameters become its locals a (at 0) and b (at 4); it
// answers a + b (a - b for the other one).
void TwoParameters(Assembler& code, const char* op) {
  code.Op("popproc", {4, 4}).Op("popproc", {4, 0});
  code.Op("localvar", {0}).Op("localvar", {1}).Op(op).Op("returnpp", {4});
}

TEST_F(DispatchTest, CallsOfScriptProceduresEndAsTheirInstructionsOneByOne) {
  Assembler addCode, subCode;
  TwoParameters(addCode, "intplus");
  TwoParameters(subCode, "intminus");
  TestProcedure add(addCode, 2), sub(subCode, 2);
  // s = add(s, i) tested at the top, then s = add(s, add(s, i)): marks of
  // a call prepared while another call's arguments are stacked.
  {
    g_Calls.callee = &add.procedure;
    Assembler loop;
    loop.Label("loop").Op("localvar", {1}).Int(4).Op("intless").Jump("jumpfalsesp", "done");
    loop.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Op("localvar", {1}).Id(kCallId).Op("affect4");
    loop.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
    loop.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Op("inprocstack").Op("localvar", {0});
    loop.Op("localvar", {1}).Id(kCallId).Id(kCallId).Op("affect4");
    const Outcome out = RunBothWays("calls with arguments and a result", loop);
    EXPECT_EQ(IntAt(out, 0), 2 * (7 + 0 + 1 + 2 + 3) + 4);
    EXPECT_EQ(out.frames[0], 0u);
  }
  // A procedure without parameters that starts with an engine variable's
  // fetch, called as a statement: v0 = (v0 + 3) ^ 0x55; v1 = v0 * 2.
  {
    Assembler tickCode;
    tickCode.Id(scripttest::VariableId(0)).Int(3).Op("intplusaffect");
    tickCode.Id(scripttest::VariableId(0)).Int(0x55).Op("xoraffect");
    tickCode.Id(scripttest::VariableId(1)).Id(scripttest::VariableId(0)).Int(2).Op("intmul").Op("affect4");
    tickCode.Op("return");
    TestProcedure tick(tickCode, 0);
    g_Calls.callee = &tick.procedure;
    Assembler loop;
    loop.Label("loop").Op("localvar", {1}).Int(4).Op("intless").Jump("jumpfalsesp", "done");
    loop.Op("inprocstack").Id(kCallId).Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
    const Outcome out = RunBothWays("a procedure without parameters headed by a function", loop);
    int32_t v0 = 3;
    for (int k = 0; k < 4; ++k) v0 = (v0 + 3) ^ 0x55;
    int32_t variables[2];
    std::memcpy(variables, out.variables.data(), sizeof(variables));
    EXPECT_EQ(variables[0], v0);
    EXPECT_EQ(variables[1], v0 * 2);
  }
  // The call is pointed at another procedure between two calls.
  {
    g_Calls.callee = &add.procedure;
    g_Calls.swapTo = &sub.procedure;
    Assembler swap;
    for (int k = 0; k < 2; ++k) {
      swap.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Int(5).Id(kCallId).Op("affect4");
      swap.Id(kSwapId);
    }
    EXPECT_EQ(IntAt(RunBothWays("procedure replaced between calls", swap), 0), 7);
  }
  // sum(n) = n + sum(n - 1), sum(0) = 0, called from itself; without the
  // test it calls itself until the frames run out.
  for (const bool bounded : {true, false}) {
    Assembler sumCode;
    sumCode.Op("popproc", {4, 0});
    if (bounded) sumCode.Op("localvar", {0}).Int(0).Op("intgreat").Jump("jumpfalsesp", "zero");
    sumCode.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Int(1).Op("intminus").Id(kCallId);
    sumCode.Op("intplus").Op("returnpp", {4}).Label("zero").Int(0).Op("returnpp", {4});
    TestProcedure sum(sumCode, 1);
    g_Calls.callee = &sum.procedure;
    Assembler call;
    call.Op("localvar", {0}).Op("inprocstack").Int(5).Id(kCallId).Op("affect4");
    const Outcome out = RunBothWays(bounded ? "recursion" : "recursion past the frames", call);
    if (bounded) {
      EXPECT_EQ(IntAt(out, 0), 15);
    } else {
      EXPECT_EQ(out.exit, "exit 3");
      EXPECT_EQ(IntAt(out, 0), 7);
    }
  }
  // A procedure that fails stops its caller.
  {
    Assembler divCode;
    divCode.Op("popproc", {4, 4}).Op("popproc", {4, 0}).Op("localvar", {0}).Op("localvar", {1}).Op("intdiv");
    divCode.Op("returnpp", {4});
    TestProcedure div(divCode, 2);
    g_Calls.callee = &div.procedure;
    Assembler call;
    call.Op("localvar", {1}).Op("inprocstack").Int(9).Int(0).Id(kCallId).Op("affect4").Int(1).Int(2).Op("intplus");
    const Outcome out = RunBothWays("call that fails", call);
    EXPECT_EQ(out.exit, "exit 3");
    EXPECT_EQ(IntAt(out, 4), 0);
  }
  // Arguments the parameters' pops refuse: none at all, or below the
  // first one a value narrower than a parameter (2 bytes of a vector).
  {
    g_Calls.callee = &add.procedure;
    Assembler none, narrow;
    none.Op("inprocstack").Id(kCallId);
    narrow.Op("inprocstack").Vector(1.0f, 2.0f, 3.0f).Op("field", {10}).Int(5).Id(kCallId);
    EXPECT_EQ(RunBothWays("call without arguments", none).exit, "exit 3");
    const Outcome out = RunBothWays("call with an argument narrower than its parameter", narrow);
    EXPECT_EQ(out.exit, "exit 3");
    EXPECT_EQ(out.extents.size(), 1u);  // the narrow value is left, its parameter refused
  }
  // A vector parameter popped first: no run starts at its pop, which runs
  // alone before the rest of the procedure. It answers a + the bits of v.x.
  {
    Assembler mixedCode;
    mixedCode.Op("popproc", {12, 4}).Op("popproc", {4, 0});
    mixedCode.Op("localvar", {0}).Op("localvar", {1}).Op("intplus").Op("returnpp", {4});
    TestProcedure mixed(mixedCode, 4);
    g_Calls.callee = &mixed.procedure;
    Assembler call;
    call.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Vector(1.0f, 2.0f, 3.0f).Id(kCallId);
    call.Op("affect4");
    EXPECT_EQ(IntAt(RunBothWays("vector parameter first", call), 0), 7 + 0x3F800000);
  }
}

TEST_F(DispatchTest, CallsByNameInsideRunsEndAsTheirInstructionsOneByOne) {
  // Add and Sub of the running instance's model, called by the keywords
  // a script writes: vcall (remembered in the model), call (resolved each
  // time), and a call of a name nothing holds (skipped) between them.
  Assembler addCode, subCode;
  TwoParameters(addCode, "intplus");
  TwoParameters(subCode, "intminus");
  TestProcedure add(addCode, 2), sub(subCode, 2);
  char addName[] = "Add", subName[] = "Sub";
  AIProcedure procedures[2] = {add.procedure, sub.procedure};
  procedures[0].mpsz_Name = addName;
  procedures[1].mpsz_Name = subName;
  AIProcList list{};
  list.mp_Procedures = procedures;
  list.mu16_Count = 2;
  for (AIProcedure& procedure : procedures) procedure.mp_Owner = &list;
  AIProcList* lists[1] = {&list};
  AIModel model{};
  model.mpp_ProcLists = lists;
  model.mu32_ProcListCount = 1;
  Modifier_SCR instance;
  instance.mp_Model = &model;
  instance_ = &instance;
  Assembler loop;
  loop.Label("loop").Op("localvar", {1}).Int(4).Op("intless").Jump("jumpfalsesp", "done");
  loop.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Op("localvar", {1});
  loop.Named("vcall", {0xFFFFFFFF}, "Add").Op("affect4");
  loop.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Int(1).Named("call", {0xFFFFFFFF}, "Sub");
  loop.Op("affect4").Named("call", {0xFFFFFFFF}, "Missing");
  loop.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
  // s = add(s, sub(s, i)): a call inside another's arguments.
  loop.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Op("inprocstack").Op("localvar", {0});
  loop.Op("localvar", {1}).Named("vcall", {0xFFFFFFFF}, "Sub").Named("vcall", {0xFFFFFFFF}, "Add").Op("affect4");
  const Outcome out = RunBothWays("calls by name", loop);
  EXPECT_EQ(IntAt(out, 0), 2 * (7 + 0 + 1 + 2 + 3 - 4) - 4);
  EXPECT_EQ(IntAt(out, 4), 4);
  EXPECT_EQ(out.frames[0], 0u);
  instance_ = nullptr;
  instance.mp_Model = nullptr;
  ScriptModel_FreeBuckets(&model);
}

// The instance the model switch below works on, and its two models.
struct ModelSwitch {
  Modifier_SCR* instance = nullptr;
  AIModel* models[2] = {};
  // Two procedures of the model that trade names at every second call of
  // kTradeNamesId, the model's buckets freed after it (found again by name).
  AIProcedure* traded[2] = {};
  uint32_t trades = 0;
};
ModelSwitch g_ModelSwitch;
constexpr uint32_t kSwitchModelId = AIFunctionId(9700, kAINoOwner);
constexpr uint32_t kNewGenerationId = AIFunctionId(9701, kAINoOwner);

// Points the instance at its other model: the same names, other code.
AIResult EvalSwitchModel(AICell* instruction) {
  ModelSwitch& to = g_ModelSwitch;
  to.instance->mp_Model = to.instance->mp_Model == to.models[0] ? to.models[1] : to.models[0];
  return AINext(instruction, 1);
}

// Trades a procedure's code for another's, as a fetch of a zero (a
// function a run goes on after).
constexpr uint32_t kTradeCodeId = AIFunctionId(9689, kAINoOwner);
struct CodeTrade {
  AIProcedure* procedure = nullptr;
  AICell* other = nullptr;
};
CodeTrade g_CodeTrade;

AIResult EvalTradeCode(AICell* instruction) {
  std::swap(g_CodeTrade.procedure->mp_Cells, g_CodeTrade.other);
  const int32_t zero = 0;
  return AIStack::PushValue(&zero, 4) != nullptr ? AINext(instruction, 1) : kAIExitAbort;
}

constexpr uint32_t kTradeNamesId = AIFunctionId(9696, kAINoOwner);
constexpr uint32_t kTradeNamesNewGenerationId = AIFunctionId(9697, kAINoOwner);

// The names traded, then the model's buckets freed or only new
// generations of the procedure lists begun (128 a trade: two trades bring
// the tag's generation byte back, so both ways write the same tags).
template <bool FreeBuckets>
AIResult EvalTradeNames(AICell* instruction) {
  ModelSwitch& to = g_ModelSwitch;
  if (++to.trades % 2 == 0) {
    std::swap(to.traded[0]->mpsz_Name, to.traded[1]->mpsz_Name);
    if (FreeBuckets)
      ScriptModel_FreeBuckets(to.instance->mp_Model);
    else
      for (int k = 0; k < 128; ++k) ScriptProcList_NewGeneration();
  }
  return AINext(instruction, 1);
}

AIResult EvalNewGeneration(AICell* instruction) {
  ScriptProcList_NewGeneration();
  return AINext(instruction, 1);
}

// An object prefix (the current object set apart from the home object),
// and a count of the statements that find the current object back home.
constexpr uint32_t kObjectPrefixId = AIFunctionId(9702, kAINoOwner);
constexpr uint32_t kCountHomeObjectId = AIFunctionId(9703, kAINoOwner);

AIResult EvalObjectPrefix(AICell* instruction) {
  static uint64_t elsewhere;
  AIContext::Get()->mp_CurrentObject = reinterpret_cast<Gao*>(&elsewhere);
  return AINext(instruction, 1);
}

AIResult EvalCountHomeObject(AICell* instruction) {
  const AIContext* context = AIContext::Get();
  if (context->mp_CurrentObject == context->mp_HomeObject) ++scripttest::GetGlobals()->mu32_Counter;
  return AINext(instruction, 1);
}

// Functions without call marks that see the frame they are called in: one
// pops v and pushes v + 1000 * the frame's index + 100 when the frame runs
// the procedure Probe + the frame's second 4-byte local; one pops v, names no
// instance for the rest of the call (as an instance prefix would) and
// pushes v + 1; one counts the statements that find the current instance
// back home; one adds 100 to the first 4-byte local of the frame below
// (the caller's s).
constexpr uint32_t kFrameProbeId = AIFunctionId(9699, kAINoOwner);
constexpr uint32_t kBumpCallerId = AIFunctionId(9686, kAINoOwner);
constexpr uint32_t kInstanceAwayId = AIFunctionId(9688, kAINoOwner);
constexpr uint32_t kCountHomeInstanceId = AIFunctionId(9687, kAINoOwner);

AIResult EvalFrameProbe(AICell* instruction) {
  AIContext* context = AIContext::Get();
  const AIFrame& frame = context->CurrentFrame();
  int32_t v = 0, local = 0;
  const void* top = AIStack::Pop(4);
  if (top == nullptr) return kAIExitAbort;
  std::memcpy(&v, top, 4);
  std::memcpy(&local, AIInterpreter::GetLocals() + frame.mu32_LocalBase + 4, 4);
  const bool probe = frame.mp_Procedure != nullptr && std::strcmp(frame.mp_Procedure->mpsz_Name, "Probe") == 0;
  const int32_t probed = v + 1000 * int32_t(context->mu32_FrameIndex) + (probe ? 100 : 0) + local;
  return AIStack::PushCopy(probed) != nullptr ? AINext(instruction, 1) : kAIExitAbort;
}

AIResult EvalInstanceAway(AICell* instruction) {
  int32_t v = 0;
  const void* top = AIStack::Pop(4);
  if (top == nullptr) return kAIExitAbort;
  std::memcpy(&v, top, 4);
  AIContext::Get()->m_CurrentInstance = 0;
  return AIStack::PushCopy(v + 1) != nullptr ? AINext(instruction, 1) : kAIExitAbort;
}

AIResult EvalBumpCaller(AICell* instruction) {
  const AIContext* context = AIContext::Get();
  if (context->mu32_FrameIndex == 0) return kAIExitAbort;
  uint8_t* local = AIInterpreter::GetLocals() + context->ma_Frames[context->mu32_FrameIndex - 1].mu32_LocalBase;
  int32_t s = 0;
  std::memcpy(&s, local, 4);
  s += 100;
  std::memcpy(local, &s, 4);
  return AINext(instruction, 1);
}

AIResult EvalCountHomeInstance(AICell* instruction) {
  const AIContext* context = AIContext::Get();
  if (context->m_CurrentInstance == context->m_HomeInstance) ++scripttest::GetGlobals()->mu32_Counter;
  return AINext(instruction, 1);
}

// An instance of a model of one procedure list, and another model of one
// list of its own the instance can be switched to.
struct TwoModels {
  AIProcList list{}, otherList{};
  AIProcList* lists[1] = {&list};
  AIProcList* otherLists[1] = {&otherList};
  AIModel model{}, otherModel{};
  Modifier_SCR instance;

  TwoModels(AIProcedure* procedures, uint16_t count, AIProcedure* others, uint16_t otherCount) {
    list.mp_Procedures = procedures;
    list.mu16_Count = count;
    otherList.mp_Procedures = others;
    otherList.mu16_Count = otherCount;
    for (uint16_t k = 0; k < count; ++k) procedures[k].mp_Owner = &list;
    for (uint16_t k = 0; k < otherCount; ++k) others[k].mp_Owner = &otherList;
    model.mpp_ProcLists = lists;
    model.mu32_ProcListCount = 1;
    otherModel.mpp_ProcLists = otherLists;
    otherModel.mu32_ProcListCount = 1;
    instance.mp_Model = &model;
  }
};

TEST_F(DispatchTest, CallStatementsOfProceduresReturningNothingEndAsTheirInstructionsOneByOne) {
  // Procedures of the instance's model returning nothing, called by vcall
  // as statements of their own from a loop: Note(a) adds a to the engine
  // variable a and returns; Fall(a) takes a from b and falls off its end;
  // Early(a, b) returns early when a > b, else steps a and sets its local
  // t = a; Count(a) counts first (a function leaving nothing, which the
  // runs do not take), then adds a to a.
  const uint32_t a = scripttest::VariableId(0), b = scripttest::VariableId(1);
  Assembler noteCode, fallCode, earlyCode, countCode;
  noteCode.Op("popproc", {4, 0}).Id(a).Op("localvar", {0}).Op("intplusaffect").Op("return");
  fallCode.Op("popproc", {4, 0}).Id(b).Op("localvar", {0}).Op("intminusaffect");
  earlyCode.Op("popproc", {4, 4}).Op("popproc", {4, 0});
  earlyCode.Op("localvar", {0}).Op("localvar", {1}).Op("intgreat").Jump("jumpfalsesp", "on").Op("return");
  earlyCode.Label("on").Id(a).Op("intincaffect").Op("localvar", {2}).Op("localvar", {0}).Op("affect4").Op("return");
  countCode.Op("popproc", {4, 0}).Id(scripttest::kCount).Id(a).Op("localvar", {0}).Op("intplusaffect");
  countCode.Op("return");
  TestProcedure note(noteCode, 1), fall(fallCode, 1), early(earlyCode, 3), count(countCode, 1);
  AIProcedure procedures[4] = {note.procedure, fall.procedure, early.procedure, count.procedure};
  const char* const names[4] = {"Note", "Fall", "Early", "Count"};
  for (size_t k = 0; k < 4; ++k) procedures[k].mpsz_Name = const_cast<char*>(names[k]);
  TwoModels models(procedures, 4, nullptr, 0);
  instance_ = &models.instance;
  auto call = [](Assembler& code, const char* name, std::initializer_list<uint32_t> locals, bool two = false) {
    code.Op("inprocstack");
    for (const uint32_t local : locals) code.Op("localvar", {local});
    if (two) code.Int(2);
    code.Named("vcall", {0xFFFFFFFF}, name);
  };
  auto variables = [](const Outcome& out) {
    std::pair<int32_t, int32_t> ab;
    std::memcpy(&ab.first, out.variables.data(), 4);
    std::memcpy(&ab.second, out.variables.data() + 4, 4);
    return ab;
  };
  {
    Assembler loop;
    loop.Label("loop").Op("localvar", {1}).Int(4).Op("intless").Jump("jumpfalsesp", "done");
    call(loop, "Note", {1});
    call(loop, "Fall", {0});
    call(loop, "Early", {1}, true);
    call(loop, "Count", {1});
    loop.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
    for (const char* entry : {"call statements in a loop", "the loop entered again"}) {
      const Outcome out = RunBothWays(entry, loop);
      EXPECT_EQ(out.exit, "code+" + std::to_string(loop.Words().size() * sizeof(AICell))) << entry;
      EXPECT_EQ(variables(out), std::make_pair(3 + 6 + 3 + 6, -20 - 4 * 7)) << entry;
      EXPECT_EQ(out.counter, 4u) << entry;
      EXPECT_EQ(IntAt(out, 4), 4) << entry;
    }
    // Entered with entries stacked (the code's marks set over them, or
    // the frame's own marked there first): every statement and call
    // starts at the marks, and the entries below stay.
    for (const bool marked : {false, true}) {
      const char* entry = marked ? "entries under the frame's marks" : "entries under the code's marks";
      const Outcome out = RunBothWays(entry, loop, 3, marked);
      EXPECT_EQ(variables(out), std::make_pair(3 + 6 + 3 + 6, -20 - 4 * 7)) << entry;
      EXPECT_EQ(out.depth, 3u) << entry;
    }
  }
  {
    // Its missing result taken as a value: s = Note(i).
    Assembler valued;
    valued.Label("loop").Op("localvar", {0});
    call(valued, "Note", {1});
    valued.Op("affect4").Op("localvar_intincaffect", {1}).Op("localvar", {1}).Int(3).Op("intless");
    valued.Jump("jumptruesp", "loop");
    RunBothWays("a result taken from a procedure returning nothing", valued);
  }
  instance_ = nullptr;
  models.instance.mp_Model = nullptr;
  ScriptModel_FreeBuckets(&models.model);
}

TEST_F(DispatchTest, CalleesFetchingMembersOfTheirInstanceEndAsTheirInstructionsOneByOne) {
  // Procedures of the instance's model called as statements from a loop
  // (taken into the caller's run), working on the instance's members s (at
  // 0) and i (at 4): Keep(a) adds a to i, fetched by offset; Named(a) adds
  // a to s, fetched by name; Past(a) adds a to a member past the buffer,
  // which aborts.
  Assembler keepCode, namedCode, pastCode;
  keepCode.Op("popproc", {4, 0}).Op("globalvar", {4, 4}).Op("localvar", {0}).Op("intplusaffect").Op("return");
  namedCode.Op("popproc", {4, 0}).Named("globalvarEX", {0xFFFFFFFF}, "S").Op("localvar", {0});
  namedCode.Op("intplusaffect").Op("return");
  pastCode.Op("popproc", {4, 0}).Op("globalvar", {64, 4}).Op("localvar", {0}).Op("intplusaffect").Op("return");
  TestProcedure keep(keepCode, 1), named(namedCode, 1), past(pastCode, 1);
  AIProcedure procedures[3] = {keep.procedure, named.procedure, past.procedure};
  const char* const names[3] = {"Keep", "Named", "Past"};
  for (size_t k = 0; k < 3; ++k) procedures[k].mpsz_Name = const_cast<char*>(names[k]);
  TwoModels models(procedures, 3, nullptr, 0);
  char sName[] = "S";
  AIVarEntry entry{};
  entry.mu32_Size = 4;
  entry.mpsz_Name = sName;
  AIVarsDesc members{};
  members.mu32_Count = 1;
  members.mu32_BufferSize = 16;
  members.mp_Entries = &entry;
  models.model.mp_Members = &members;
  uint8_t buffer[16] = {};
  models.instance.mp_Current = buffer;
  models.instance.mu32_BufferSize = sizeof(buffer);
  instance_ = &models.instance;
  memberHolders_ = {&models.instance};
  auto loop = [](Assembler& code, std::initializer_list<const char*> callees) {
    code.Label("loop").Op("localvar", {1}).Int(5).Op("intless").Jump("jumpfalsesp", "done");
    for (const char* callee : callees) {
      code.Op("inprocstack").Op("localvar", {1});
      code.Named("vcall", {0xFFFFFFFF}, callee);
    }
    code.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
  };
  auto member = [](const Outcome& out, uint32_t offset) {
    int32_t value;
    std::memcpy(&value, out.members.data() + offset, 4);
    return value;
  };
  {
    // Entered again as the engine enters code each frame: the calls
    // remembered and the runs decoded by the first entry serve.
    Assembler both;
    loop(both, {"Keep", "Named"});
    for (const char* entry : {"members by offset and by name", "the same code entered again"}) {
      const Outcome out = RunBothWays(entry, both);
      EXPECT_EQ(out.exit, "code+" + std::to_string(both.Words().size() * sizeof(AICell))) << entry;
      EXPECT_EQ(member(out, 0), 7 + 10) << entry;
      EXPECT_EQ(member(out, 4), 10) << entry;
    }
  }
  {
    // The calls remembered for the code before, which lay where this
    // code's do, forgotten.
    ScriptModel_FreeBuckets(&models.model);
    Assembler beyond;
    loop(beyond, {"Keep", "Past"});
    const Outcome out = RunBothWays("a member past the buffer", beyond);
    EXPECT_EQ(out.exit, "exit " + std::to_string(kAIExitAbort));
    EXPECT_EQ(member(out, 4), 0);
  }
  instance_ = nullptr;
  memberHolders_.clear();
  models.instance.mp_Current = nullptr;
  models.instance.mp_Model = nullptr;
  models.model.mp_Members = nullptr;
  ScriptModel_FreeBuckets(&models.model);
}

// Pushes what the current view of locals shows: where its block starts in
// the locals stack, the locals it lists and its first local, read through
// the listed entry; 1 << 20 more when its room or frame disagree with the
// block and the current frame.
constexpr uint32_t kViewProbeId = AIFunctionId(9684, kAINoOwner);
AIResult EvalViewProbe(AICell* instruction) {
  const AIInterpreter::detail::CurrentLocals& view = AIInterpreter::detail::g_CurrentLocals;
  const AIContext* context = AIContext::Get();
  if (view.mp_Block == nullptr || view.mu32_Count == 0 || view.mp_Entries == nullptr) return kAIExitAbort;
  const int32_t base = int32_t(view.mp_Block - AIInterpreter::GetLocals());
  int32_t first = 0;
  std::memcpy(&first, view.mp_Block + view.mp_Entries[0].mu32_Offset, 4);
  const bool consistent =
      view.mu32_Room == AIInterpreter::kLocalBytes - uint32_t(base) && view.mp_Frame == &context->ma_Frames[context->mu32_FrameIndex];
  const int32_t seen = base + 1000 * int32_t(view.mu32_Count) + first + (consistent ? 0 : 1 << 20);
  return AIStack::PushCopy(seen) != nullptr ? AINext(instruction, 1) : kAIExitAbort;
}

TEST_F(DispatchTest, FunctionsCalledInCalleesTakenInSeeTheCalleesLocals) {
  // Callees taken into the caller's run call a function that reads the
  // view of locals, as the first value of a statement and above a value
  // stacked before it: Seen(a) returns probe + a; Add(a) adds probe to the
  // engine variable a. The callee's locals follow the caller's 16 bytes,
  // one listed, its parameter first.
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kViewProbeId, EvalViewProbe));
  const uint32_t a = scripttest::VariableId(0);
  Assembler seenCode, addCode;
  seenCode.Op("popproc", {4, 0}).Id(kViewProbeId).Op("localvar", {0}).Op("intplus").Op("returnpp", {4});
  addCode.Op("popproc", {4, 0}).Id(a).Id(kViewProbeId).Op("intplusaffect").Op("return");
  TestProcedure seen(seenCode, 1), add(addCode, 1);
  AIProcedure procedures[2] = {seen.procedure, add.procedure};
  const char* const names[2] = {"Seen", "Add"};
  for (size_t k = 0; k < 2; ++k) procedures[k].mpsz_Name = const_cast<char*>(names[k]);
  TwoModels models(procedures, 2, nullptr, 0);
  instance_ = &models.instance;
  // s = Seen(i); Add(i); ++i while i < 4.
  Assembler loop;
  loop.Label("loop").Op("localvar", {0}).Op("inprocstack").Op("localvar", {1});
  loop.Named("vcall", {0xFFFFFFFF}, "Seen").Op("affect4");
  loop.Op("inprocstack").Op("localvar", {1}).Named("vcall", {0xFFFFFFFF}, "Add");
  loop.Op("localvar_intincaffect", {1}).Op("localvar", {1}).Int(4).Op("intless").Jump("jumptruesp", "loop");
  const int32_t probe = int32_t(kLocalBytes) + 1000;
  for (const char* entry : {"functions reading the callee's view", "the loop entered again"}) {
    const Outcome out = RunBothWays(entry, loop);
    EXPECT_EQ(out.exit, "code+" + std::to_string(loop.Words().size() * sizeof(AICell))) << entry;
    EXPECT_EQ(IntAt(out, 0), probe + 3 + 3) << entry;
    int32_t variable;
    std::memcpy(&variable, out.variables.data(), 4);
    EXPECT_EQ(variable, 3 + 4 * probe + (0 + 1 + 2 + 3)) << entry;
  }
  instance_ = nullptr;
  models.instance.mp_Model = nullptr;
  ScriptModel_FreeBuckets(&models.model);
}

TEST_F(DispatchTest, RememberedCallsOfEveryShapeEndAsTheirInstructionsOneByOne) {
  // Procedures of the instance's model called by vcall from runs, each
  // call made twice or more so that its remembered resolution serves:
  // Add(a, b), Sum(n) calling itself by name, Forever(n) calling itself
  // without end, Div(a, b), Abs(a) leaving its parameters' run on one way,
  // Wait(a) yielding. The other model's Add subtracts.
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kSwitchModelId, EvalSwitchModel));
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kTradeCodeId, EvalTradeCode));
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kNewGenerationId, EvalNewGeneration));
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kTradeNamesId, EvalTradeNames<true>));
  AIFunctionRegistry::Register(
      scripttest::TestFunctionRecord(kTradeNamesNewGenerationId, EvalTradeNames<false>));
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kObjectPrefixId, EvalObjectPrefix));
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kCountHomeObjectId, EvalCountHomeObject));
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kFoldId, EvalFold));
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kFrameProbeId, EvalFrameProbe));
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kInstanceAwayId, EvalInstanceAway));
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kCountHomeInstanceId, EvalCountHomeInstance));
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kBumpCallerId, EvalBumpCaller));
  Assembler addCode, subCode, sumCode, foreverCode, divCode, absCode, waitCode;
  TwoParameters(addCode, "intplus");
  TwoParameters(subCode, "intminus");
  sumCode.Op("popproc", {4, 0}).Op("localvar", {0}).Int(0).Op("intgreat").Jump("jumpfalsesp", "zero");
  sumCode.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Int(1).Op("intminus");
  sumCode.Named("vcall", {0xFFFFFFFF}, "Sum").Op("intplus").Op("returnpp", {4});
  sumCode.Label("zero").Int(0).Op("returnpp", {4});
  foreverCode.Op("popproc", {4, 0}).Op("localvar", {0}).Op("inprocstack").Op("localvar", {0});
  foreverCode.Named("vcall", {0xFFFFFFFF}, "Forever").Op("intplus").Op("returnpp", {4});
  TwoParameters(divCode, "intdiv");
  absCode.Op("popproc", {4, 0}).Op("localvar", {0}).Int(0).Op("intless").Jump("jumptruesp", "negative");
  absCode.Op("localvar", {0}).Op("returnpp", {4});
  absCode.Label("negative").Int(0).Op("localvar", {0}).Op("intminus").Op("returnpp", {4});
  waitCode.Op("popproc", {4, 0}).Float(1.0f).Op("wait").Op("localvar", {0}).Op("returnpp", {4});
  // Callees a run takes in: Mix(a, b) = a*3 - b, Scale(a, b) = float(a) * b;
  // Count(n) = Add(Count(n - 1), 1), Count(0) = 0, takes Add in.
  // Tune(a, b) = ((t = a - 3) ^= 5) - b with the constant-operand keywords.
  Assembler mixCode, scaleCode, countCode, tuneCode;
  tuneCode.Op("popproc", {4, 4}).Op("popproc", {4, 0});
  tuneCode.Op("localvar", {2}).Op("localvar", {0}).Op("intminus_cst", {3}).Op("affect4");
  tuneCode.Op("localvar", {2}).Op("xoraffect_cst", {5});
  tuneCode.Op("localvar", {2}).Op("localvar", {1}).Op("intminus").Op("returnpp", {4});
  mixCode.Op("popproc", {4, 4}).Op("popproc", {4, 0}).Op("localvar", {0}).Int(3).Op("intmul");
  mixCode.Op("localvar", {1}).Op("intminus").Op("returnpp", {4});
  scaleCode.Op("popproc", {4, 4}).Op("popproc", {4, 0}).Op("localvar", {0}).Op("cfloat").Op("localvar", {1});
  scaleCode.Op("floatmul").Op("returnpp", {4});
  countCode.Op("popproc", {4, 0}).Op("localvar", {0}).Int(0).Op("intgreat").Jump("jumpfalsesp", "zero");
  countCode.Op("inprocstack").Op("inprocstack").Op("localvar", {0}).Int(1).Op("intminus");
  countCode.Named("vcall", {0xFFFFFFFF}, "Count").Int(1).Named("vcall", {0xFFFFFFFF}, "Add").Op("returnpp", {4});
  countCode.Label("zero").Int(0).Op("returnpp", {4});
  // Callees of several statements with a local t (at 8): Step(a, b) =
  // (t = a*3, less b when above it) + 1; Pick(a, b) = 2 * |a - b| by an if
  // and its else; Max(a, b) returning a early, else t = b; Long(a, b) = b + 12a in too
  // many statements; Times(a, b) = a * b by a loop; Repeat(a, b) = b + 3a by
  // a loop whose counter (at 12) is stepped before the jump back to its test.
  Assembler stepCode, pickCode, maxCode, longCode, timesCode, repeatCode;
  stepCode.Op("popproc", {4, 4}).Op("popproc", {4, 0});
  stepCode.Op("localvar", {2}).Op("localvar", {0}).Int(3).Op("intmul").Op("affect4");
  stepCode.Op("localvar", {2}).Op("localvar", {1}).Op("intgreat").Jump("jumpfalsesp", "done");
  stepCode.Op("localvar", {2}).Op("localvar", {2}).Op("localvar", {1}).Op("intminus").Op("affect4");
  stepCode.Label("done").Op("localvar", {2}).Int(1).Op("intplus").Op("returnpp", {4});
  pickCode.Op("popproc", {4, 4}).Op("popproc", {4, 0});
  pickCode.Op("localvar", {0}).Op("localvar", {1}).Op("intgreat").Jump("jumpfalsesp", "else");
  pickCode.Op("localvar", {2}).Op("localvar", {0}).Op("localvar", {1}).Op("intminus").Op("affect4");
  pickCode.Jump("jump", "end").Label("else");
  pickCode.Op("localvar", {2}).Op("localvar", {1}).Op("localvar", {0}).Op("intminus").Op("affect4");
  pickCode.Label("end").Op("localvar", {2}).Int(2).Op("intmul").Op("returnpp", {4});
  maxCode.Op("popproc", {4, 4}).Op("popproc", {4, 0});
  maxCode.Op("localvar", {0}).Op("localvar", {1}).Op("intgreat").Jump("jumpfalsesp", "other");
  maxCode.Op("localvar", {0}).Op("returnpp", {4}).Label("other");
  maxCode.Op("localvar", {2}).Op("localvar", {1}).Op("affect4").Op("localvar", {2}).Op("returnpp", {4});
  longCode.Op("popproc", {4, 4}).Op("popproc", {4, 0}).Op("localvar", {2}).Op("localvar", {1}).Op("affect4");
  for (int k = 0; k < 12; ++k)
    longCode.Op("localvar", {2}).Op("localvar", {2}).Op("localvar", {0}).Op("intplus").Op("affect4");
  longCode.Op("localvar", {2}).Op("returnpp", {4});
  timesCode.Op("popproc", {4, 4}).Op("popproc", {4, 0}).Op("localvar", {2}).Int(0).Op("affect4");
  timesCode.Label("loop").Op("localvar", {1}).Int(0).Op("intgreat").Jump("jumpfalsesp", "done");
  timesCode.Op("localvar", {2}).Op("localvar", {2}).Op("localvar", {0}).Op("intplus").Op("affect4");
  timesCode.Op("localvar", {1}).Op("localvar", {1}).Int(1).Op("intminus").Op("affect4").Jump("jump", "loop");
  timesCode.Label("done").Op("localvar", {2}).Op("returnpp", {4});
  repeatCode.Op("popproc", {4, 4}).Op("popproc", {4, 0});
  repeatCode.Op("localvar", {2}).Op("localvar", {1}).Op("affect4").Op("localvar", {3}).Int(0).Op("affect4");
  repeatCode.Label("loop").Op("localvar", {3}).Int(3).Op("intless").Jump("jumpfalsesp", "done");
  repeatCode.Op("localvar", {2}).Op("localvar", {2}).Op("localvar", {0}).Op("intplus").Op("affect4");
  repeatCode.Op("localvar_intincaffect", {3}).Jump("jump", "loop");
  repeatCode.Label("done").Op("localvar", {2}).Op("returnpp", {4});
  // Down(a, b) = b * max(a, 1) by a loop tested at the bottom (its counter
  // at 12); Nest(a, b) = a * b by a loop counting b down inside one
  // counting a down (its inner counter at 12).
  // Through(a, b) = fold(a, b, 2), a function popping its arguments.
  Assembler downCode, nestCode, throughCode;
  throughCode.Op("popproc", {4, 4}).Op("popproc", {4, 0}).Op("localvar", {0}).Op("localvar", {1}).Int(2);
  throughCode.Id(kFoldId).Op("returnpp", {4});
  // Callees calling functions that see their frame: Probe(a, b) =
  // probe(a); Vary(a, b) = fold(a, b, (b & 1) + 1): a + b, or b left on a
  // when it pops b alone (the caller's sum then takes a, not s, and s =
  // a + b); Away(a, b) = away(a) + b; Bump(a, b) = a + b, the caller's s
  // raised by 100 between the two fetches.
  Assembler probeCode, varyCode, awayCode, bumpCode;
  probeCode.Op("popproc", {4, 4}).Op("popproc", {4, 0}).Op("localvar", {0}).Id(kFrameProbeId).Op("returnpp", {4});
  varyCode.Op("popproc", {4, 4}).Op("popproc", {4, 0}).Op("localvar", {0}).Op("localvar", {1});
  varyCode.Op("localvar", {1}).Int(1).Op("andop").Int(1).Op("intplus").Id(kFoldId).Op("returnpp", {4});
  awayCode.Op("popproc", {4, 4}).Op("popproc", {4, 0}).Op("localvar", {0}).Id(kInstanceAwayId);
  awayCode.Op("localvar", {1}).Op("intplus").Op("returnpp", {4});
  bumpCode.Op("popproc", {4, 4}).Op("popproc", {4, 0}).Op("localvar", {0}).Id(kBumpCallerId);
  bumpCode.Op("localvar", {1}).Op("intplus").Op("returnpp", {4});
  downCode.Op("popproc", {4, 4}).Op("popproc", {4, 0});
  downCode.Op("localvar", {2}).Int(0).Op("affect4").Op("localvar", {3}).Int(0).Op("affect4");
  downCode.Label("loop").Op("localvar", {2}).Op("localvar", {2}).Op("localvar", {1}).Op("intplus").Op("affect4");
  downCode.Op("localvar_intincaffect", {3}).Op("localvar", {3}).Op("localvar", {0}).Op("intless");
  downCode.Jump("jumptruesp", "loop").Op("localvar", {2}).Op("returnpp", {4});
  nestCode.Op("popproc", {4, 4}).Op("popproc", {4, 0}).Op("localvar", {2}).Int(0).Op("affect4");
  nestCode.Label("outer").Op("localvar", {0}).Int(0).Op("intgreat").Jump("jumpfalsesp", "done");
  nestCode.Op("localvar", {3}).Op("localvar", {1}).Op("affect4");
  nestCode.Label("inner").Op("localvar", {3}).Int(0).Op("intgreat").Jump("jumpfalsesp", "next");
  nestCode.Op("localvar", {2}).Op("localvar", {2}).Int(1).Op("intplus").Op("affect4");
  nestCode.Op("localvar", {3}).Op("localvar", {3}).Int(1).Op("intminus").Op("affect4").Jump("jump", "inner");
  nestCode.Label("next").Op("localvar", {0}).Op("localvar", {0}).Int(1).Op("intminus").Op("affect4");
  nestCode.Jump("jump", "outer").Label("done").Op("localvar", {2}).Op("returnpp", {4});
  // Vector parameters and results: Move(v, f) sets v = (v + (1, 2, 3)) * f
  // and returns v; Same(v, w) = (v == w); v at 0 and f or w at 12.
  Assembler moveCode, sameCode;
  moveCode.Op("popproc", {4, 12}).Op("popproc", {12, 0}).Op("localvar", {0}).Op("localvar", {0});
  moveCode.Vector(1.0f, 2.0f, 3.0f).Op("vecplus").Op("localvar", {1}).Op("vecmul1").Op("vecaffect");
  moveCode.Op("localvar", {0}).Op("returnpp", {12});
  sameCode.Op("popproc", {12, 12}).Op("popproc", {12, 0}).Op("localvar", {0}).Op("localvar", {1});
  sameCode.Op("vecequal").Op("returnpp", {4});
  struct Code {
    const char* name;
    Assembler* code;
    uint32_t locals = 2;
    uint32_t vectors = 0;  // the first locals that are vectors (each followed by a 4-byte one or a vector)
  };
  const Code codes[] = {{"Add", &addCode},     {"Sum", &sumCode},       {"Forever", &foreverCode},
                        {"Div", &divCode},     {"Abs", &absCode},       {"Wait", &waitCode},
                        {"Mix", &mixCode},     {"Scale", &scaleCode},   {"Count", &countCode},
                        {"Step", &stepCode, 3}, {"Pick", &pickCode, 3}, {"Max", &maxCode, 3},
                        {"Long", &longCode, 3}, {"Times", &timesCode, 3}, {"Repeat", &repeatCode, 4},
                        {"Down", &downCode, 4}, {"Nest", &nestCode, 4}, {"Through", &throughCode},
                        {"Move", &moveCode, 2, 1}, {"Same", &sameCode, 2, 2}, {"Probe", &probeCode},
                        {"Vary", &varyCode},   {"Away", &awayCode},     {"Bump", &bumpCode},
                        {"Tune", &tuneCode, 3}};
  constexpr size_t kCount = std::size(codes);
  std::vector<std::unique_ptr<TestProcedure>> owned;
  AIProcedure procedures[kCount], others[1];
  for (size_t k = 0; k < kCount; ++k) {
    owned.push_back(std::make_unique<TestProcedure>(*codes[k].code, codes[k].locals));
    if (codes[k].vectors != 0) {
      TestProcedure& vectors = *owned.back();
      vectors.entries[0].mu32_Size = 12;
      vectors.entries[1].mu32_Offset = 12;
      vectors.entries[1].mu32_Size = codes[k].vectors == 2 ? 12 : 4;
      vectors.locals.mu32_BufferSize = 12 + vectors.entries[1].mu32_Size;
      vectors.procedure.mu16_LocalSize = uint16_t(vectors.locals.mu32_BufferSize);
    }
    procedures[k] = owned.back()->procedure;
    procedures[k].mpsz_Name = const_cast<char*>(codes[k].name);
  }
  owned.push_back(std::make_unique<TestProcedure>(subCode, 2));
  others[0] = owned.back()->procedure;
  others[0].mpsz_Name = const_cast<char*>("Add");
  TwoModels models(procedures, kCount, others, 1);
  Modifier_SCR& instance = models.instance;
  AIModel &model = models.model, &otherModel = models.otherModel;
  instance_ = &instance;
  g_ModelSwitch = ModelSwitch{&instance, {&model, &otherModel}, {&procedures[0], &procedures[6]}};
  g_CodeTrade = CodeTrade{&procedures[0], others[0].mp_Cells};

  // s = Name(s, i) with the arguments given (call marks, then the
  // arguments, the call and the assignment), n rounds tested at the top.
  auto loop = [](Assembler& a, int32_t rounds, const std::function<void(Assembler&)>& call) {
    a.Label("loop").Op("localvar", {1}).Int(rounds).Op("intless").Jump("jumpfalsesp", "done");
    call(a);
    a.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
  };
  // s = s + Name(i, n) in 4 rounds, n pushed by second.
  auto plusCall = [&](const char* name, std::function<void(Assembler&)> second) {
    return [&loop, name, second](Assembler& a) {
      loop(a, 4, [&](Assembler& b) {
        b.Op("localvar", {0}).Op("localvar", {0}).Op("inprocstack").Op("localvar", {1});
        second(b);
        b.Named("vcall", {0xFFFFFFFF}, name).Op("intplus").Op("affect4");
      });
    };
  };
  struct Case {
    const char* name;
    std::function<void(Assembler&)> program;
    std::string exit;  // empty: the end of the code
    int32_t s;         // the local s afterwards
    uint32_t counted = 0;  // statements that found the current object back home
    float f = 1.5f;        // the local f afterwards
  };
  const Case cases[] = {
      {"two arguments and a result",
       [&](Assembler& a) {
         loop(a, 4, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Op("localvar", {1});
           b.Named("vcall", {0xFFFFFFFF}, "Add").Op("affect4");
         });
       },
       "", 7 + 0 + 1 + 2 + 3},
      {"the result ignored",
       [&](Assembler& a) {
         loop(a, 3, [](Assembler& b) {
           b.Op("inprocstack").Op("localvar", {0}).Op("localvar", {1}).Named("vcall", {0xFFFFFFFF}, "Add");
           b.Op("outprocstack");
         });
       },
       "", 7},
      {"nested in another's arguments",
       [&](Assembler& a) {
         loop(a, 3, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Op("inprocstack").Op("localvar", {1});
           b.Op("localvar", {1}).Named("vcall", {0xFFFFFFFF}, "Add").Named("vcall", {0xFFFFFFFF}, "Add");
           b.Op("affect4");
         });
       },
       "", 7 + 0 + 2 + 4},
      {"recursion by name",
       [&](Assembler& a) {
         loop(a, 2, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Int(5).Named("vcall", {0xFFFFFFFF}, "Sum").Op("affect4");
         });
       },
       "", 15},
      {"recursion past the frames",
       [&](Assembler& a) {
         loop(a, 2, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Int(1).Named("vcall", {0xFFFFFFFF}, "Forever").Op("affect4");
         });
       },
       "exit 3", 7},
      {"an argument missing",
       [&](Assembler& a) {
         loop(a, 2, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Int(5).Named("vcall", {0xFFFFFFFF}, "Add").Op("affect4");
         });
       },
       "exit 3", 7},
      // The result is assigned to the surplus argument, a constant.
      {"an argument too many",
       [&](Assembler& a) {
         loop(a, 3, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Int(100).Op("localvar", {0}).Op("localvar", {1});
           b.Named("vcall", {0xFFFFFFFF}, "Add").Op("affect4");
         });
       },
       "", 7},
      {"an abort inside the callee",
       [&](Assembler& a) {
         loop(a, 3, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Int(12).Op("localvar", {1});
           b.Named("vcall", {0xFFFFFFFF}, "Div").Op("affect4");
         });
       },
       "exit 3", 7},
      {"a callee leaving its parameters' run",
       [&](Assembler& a) {
         loop(a, 3, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Int(20).Op("intminus");
           b.Named("vcall", {0xFFFFFFFF}, "Abs").Op("affect4");
         });
       },
       "", 13},
      // The call ends where the procedure yields, without its result.
      {"a callee that waits",
       [&](Assembler& a) {
         loop(a, 2, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Op("localvar", {1});
           b.Named("vcall", {0xFFFFFFFF}, "Wait").Op("affect4");
         });
       },
       "exit 3", 7},
      // An object prefix serves the call: the object is the home one after it.
      {"a call after an object prefix",
       [&](Assembler& a) {
         loop(a, 3, [](Assembler& b) {
           b.Id(kObjectPrefixId).Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Op("localvar", {1});
           b.Named("vcall", {0xFFFFFFFF}, "Add").Op("affect4").Id(kCountHomeObjectId);
         });
       },
       "", 7 + 0 + 1 + 2, 3},
      // The callee's steps run inside the caller's run from the second
      // round on; the value below the call's marks is added to the result.
      {"a callee taken in, a value below its marks",
       [&](Assembler& a) {
         loop(a, 4, [](Assembler& b) {
           b.Op("localvar", {0}).Int(100).Op("inprocstack").Op("localvar", {0}).Op("localvar", {1});
           b.Named("vcall", {0xFFFFFFFF}, "Mix").Op("intplus").Op("affect4");
         });
       },
       "", 4549},
      {"a callee with constant-operand keywords taken in",
       [&](Assembler& a) {
         loop(a, 4, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Op("localvar", {1});
           b.Named("vcall", {0xFFFFFFFF}, "Tune").Op("affect4");
         });
       },
       "", -27},
      {"a float callee taken in",
       [&](Assembler& a) {
         loop(a, 4, [](Assembler& b) {
           b.Op("localvar", {2}).Op("localvar", {2}).Op("inprocstack").Op("localvar", {1}).Op("localvar", {3});
           b.Named("vcall", {0xFFFFFFFF}, "Scale").Op("floatplus").Op("affect4");
         });
       },
       "", 7, 0, 1.5f + 2.0f * (0 + 1 + 2 + 3)},
      {"a callee taken in by a procedure calling itself",
       [&](Assembler& a) {
         loop(a, 2, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Int(5).Named("vcall", {0xFFFFFFFF}, "Count").Op("affect4");
         });
       },
       "", 5},
      {"a callee taken in by a procedure calling itself past the frames",
       [&](Assembler& a) {
         loop(a, 2, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Int(1000).Named("vcall", {0xFFFFFFFF}, "Count").Op("affect4");
         });
       },
       "exit 3", 7},
      // s = s + Name(i, 4) (or 2), taken in from the second round on: each
      // way of the callee's branches, its statements ending at the call's
      // marks above the two values below them.
      {"a callee of several statements taken in, its branch either way",
       [&](Assembler& a) {
         loop(a, 5, [](Assembler& b) {
           b.Op("localvar", {0}).Op("localvar", {0}).Op("inprocstack").Op("localvar", {1}).Int(4);
           b.Named("vcall", {0xFFFFFFFF}, "Step").Op("intplus").Op("affect4");
         });
       },
       "", 7 + 1 + 4 + 3 + 6 + 9},
      {"a callee's if and else taken in",
       [&](Assembler& a) {
         loop(a, 5, [](Assembler& b) {
           b.Op("localvar", {0}).Op("localvar", {0}).Op("inprocstack").Op("localvar", {1}).Int(2);
           b.Named("vcall", {0xFFFFFFFF}, "Pick").Op("intplus").Op("affect4");
         });
       },
       "", 7 + 4 + 2 + 0 + 2 + 4},
      {"a callee's early return taken in",
       [&](Assembler& a) {
         loop(a, 5, [](Assembler& b) {
           b.Op("localvar", {0}).Op("localvar", {0}).Op("inprocstack").Op("localvar", {1}).Int(2);
           b.Named("vcall", {0xFFFFFFFF}, "Max").Op("intplus").Op("affect4");
         });
       },
       "", 7 + 2 + 2 + 2 + 3 + 4},
      // Callees a run does not take in: the call's own step makes the call.
      {"a callee too long to take in",
       [&](Assembler& a) {
         loop(a, 3, [](Assembler& b) {
           b.Op("localvar", {0}).Op("localvar", {0}).Op("inprocstack").Op("localvar", {1}).Int(4);
           b.Named("vcall", {0xFFFFFFFF}, "Long").Op("intplus").Op("affect4");
         });
       },
       "", 7 + 4 + 16 + 28},
      {"a callee with a loop",
       [&](Assembler& a) {
         loop(a, 4, [](Assembler& b) {
           b.Op("localvar", {0}).Op("localvar", {0}).Op("inprocstack").Op("localvar", {1}).Int(3);
           b.Named("vcall", {0xFFFFFFFF}, "Times").Op("intplus").Op("affect4");
         });
       },
       "", 7 + 0 + 3 + 6 + 9},
      {"a callee with a loop whose counter steps before the jump back",
       [&](Assembler& a) {
         loop(a, 4, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Op("localvar", {1}).Op("localvar", {0});
           b.Named("vcall", {0xFFFFFFFF}, "Repeat").Op("affect4");
         });
       },
       "", 7 + 3 * (0 + 1 + 2 + 3)},
      // s = s + Name(i, n) (Times(i, i): no round for i = 0), taken in from
      // the second round on: a callee's jumps and ways out back to its own
      // statements.
      {"a callee's loop of no round and of several", plusCall("Times", [](Assembler& b) { b.Op("localvar", {1}); }),
       "", 7 + 0 + 1 + 4 + 9},
      {"a callee calling a function that pops its arguments", plusCall("Through", [](Assembler& b) { b.Int(3); }),
       "", 7 + 3 + 4 + 5 + 6},
      // Taken in from the second round on: the function runs in the
      // callee's frame (index 1, the callee's locals); a pop count other
      // than the one learned, and an instance named for the rest of the
      // call, finish the call as its code goes on in that frame.
      // (Long runs in the callee's frame between Probe's calls.)
      {"a callee taken in calling a function that reads its frame",
       [&](Assembler& a) {
         loop(a, 4, [](Assembler& b) {
           b.Op("localvar", {0}).Op("localvar", {0}).Op("inprocstack").Op("localvar", {1}).Int(3);
           b.Named("vcall", {0xFFFFFFFF}, "Probe").Op("intplus").Op("affect4");
           b.Op("inprocstack").Int(0).Int(0).Named("vcall", {0xFFFFFFFF}, "Long").Op("outprocstack");
         });
       },
       "", 7 + 4 * (1000 + 100 + 3) + 0 + 1 + 2 + 3},
      // The caller's s, stacked by reference below the call's marks, is
      // read after the call.
      {"a callee taken in whose function changes a value stacked below its call",
       plusCall("Bump", [](Assembler& b) { b.Int(1); }), "", 7 + 4 * 100 + 1 + 2 + 3 + 4},
      {"a callee taken in whose function pops more values than it did at first",
       plusCall("Vary", [](Assembler& b) { b.Op("localvar", {1}); }), "", 2 * 2 + 2 * 3},
      {"a callee taken in whose function pops fewer values than it did at first",
       plusCall("Vary", [](Assembler& b) { b.Op("localvar", {1}).Int(1).Op("intplus"); }), "", 3 + 4},
      {"a callee taken in whose function names another instance",
       [&](Assembler& a) {
         loop(a, 4, [](Assembler& b) {
           b.Op("localvar", {0}).Op("localvar", {0}).Op("inprocstack").Op("localvar", {1}).Int(2);
           b.Named("vcall", {0xFFFFFFFF}, "Away").Op("intplus").Op("affect4").Id(kCountHomeInstanceId);
         });
       },
       "", 7 + 3 + 4 + 5 + 6, 4},
      {"a callee with a loop tested at the bottom", plusCall("Down", [](Assembler& b) { b.Int(5); }), "",
       7 + 5 + 5 + 10 + 15},
      {"a callee with a loop inside a loop", plusCall("Nest", [](Assembler& b) { b.Int(3); }), "", 7 + 0 + 3 + 6 + 9},
      // s = s + Same(Move((1, 2, 3), f), (3, 6, 9)) * 2 + Same(Move((1, 2,
      // 3), f), (3, 7, 9)) with f = 1.5: vectors passed to a procedure and
      // returned by one (the second pair differs in one component only).
      {"callees with vector parameters and a vector result",
       [&](Assembler& a) {
         loop(a, 3, [](Assembler& b) {
           b.Op("localvar", {0}).Op("localvar", {0});
           for (const float y : {6.0f, 7.0f}) {
             b.Op("inprocstack").Op("inprocstack").Vector(1.0f, 2.0f, 3.0f).Op("localvar", {2});
             b.Named("vcall", {0xFFFFFFFF}, "Move").Vector(3.0f, y, 9.0f).Named("vcall", {0xFFFFFFFF}, "Same");
             if (y == 6.0f) b.Int(2).Op("intmul");
             b.Op("intplus");
           }
           b.Op("affect4");
         });
       },
       "", 7 + 3 * 2},
      // Add, taken in from the second round, and Mix trade names after it:
      // the third and fourth rounds call Mix (and trade the names back).
      {"the model's procedures renamed after a callee was taken in",
       [&](Assembler& a) {
         loop(a, 4, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Op("localvar", {1});
           b.Named("vcall", {0xFFFFFFFF}, "Add").Op("affect4").Id(kTradeNamesId);
         });
       },
       "", (((7 + 0 + 1) * 3 - 2) * 3 - 3)},
      // The same with only a new generation after the trade: the call finds
      // its procedure by name again, as the lookup does.
      {"the model's procedures renamed in a new generation",
       [&](Assembler& a) {
         loop(a, 4, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Op("localvar", {1});
           b.Named("vcall", {0xFFFFFFFF}, "Add").Op("affect4").Id(kTradeNamesNewGenerationId);
         });
       },
       "", (((7 + 0 + 1) * 3 - 2) * 3 - 3)},
      {"the model replaced between calls",
       [&](Assembler& a) {
         loop(a, 4, [](Assembler& b) {
           b.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Int(5);
           b.Named("vcall", {0xFFFFFFFF}, "Add").Op("affect4").Id(kSwitchModelId);
         });
       },
       "", 7},
      // Add's code traded for Sub's after each call, inside a run going
      // round (a loop tested at the bottom): the call's guard, passed in
      // one round, is checked again in the next.
      {"the callee's code replaced inside the run between calls",
       [&](Assembler& a) {
         a.Label("top").Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Int(5);
         a.Named("vcall", {0xFFFFFFFF}, "Add").Op("affect4");
         a.Op("localvar", {0}).Op("localvar", {0}).Id(kTradeCodeId).Op("intplus").Op("affect4");
         a.Op("localvar_intincaffect", {1}).Op("localvar", {1}).Int(6).Op("intless").Jump("jumptruesp", "top");
       },
       "", 7},
  };
  for (const Case& c : cases) {
    // Each program's cells may lie where another's did: the model forgets
    // the calls it resolved.
    ScriptModel_FreeBuckets(&model);
    Assembler program;
    c.program(program);
    const Outcome out = RunBothWays(c.name, program);
    if (c.exit.empty())
      EXPECT_EQ(out.exit.rfind("code+", 0), 0u) << c.name << ": " << out.exit;
    else
      EXPECT_EQ(out.exit, c.exit) << c.name;
    EXPECT_EQ(IntAt(out, 0), c.s) << c.name;
    EXPECT_EQ(out.counter, c.counted) << c.name;
    EXPECT_EQ(FloatAt(out, 8), c.f) << c.name;
    EXPECT_EQ(instance.mp_Model, &model) << c.name;
  }
  // A new generation between two calls: the second writes the new one in
  // its record's tag (run once: the generation does not come back).
  {
    Assembler program;
    loop(program, 2, [](Assembler& b) {
      b.Op("localvar", {0}).Op("inprocstack").Op("localvar", {0}).Int(1);
      b.Named("vcall", {0xFFFFFFFF}, "Add").Op("affect4").Id(kNewGenerationId);
    });
    ScriptModel_FreeBuckets(&model);
    const uint32_t before = ScriptProcList_Generation();
    const Outcome out = RunOnce(program, false, 0);
    EXPECT_EQ(IntAt(out, 0), 9);
    // The loop's test and the call's arguments take 14 cells; the record's
    // tag is its call's third.
    const uint32_t tag = out.code[2 * (14 + 2)];
    EXPECT_EQ(tag & 0xFFFF, 1u);
    EXPECT_EQ((tag >> 16) & 0xFF, (before + 1) & 0xFF);
  }
  g_ModelSwitch = ModelSwitch{};
  g_CodeTrade = CodeTrade{};
  instance_ = nullptr;
  instance.mp_Model = nullptr;
  ScriptModel_FreeBuckets(&model);
  ScriptModel_FreeBuckets(&otherModel);
}

TEST_F(DispatchTest, VectorCalleesTakenInEndAsTheirInstructionsOneByOne) {
  // Locals s, i, f as the others and a vector v at 12, (2, 0, 0) at the
  // start. Procedures of the instance's model with vector parameters in
  // either place and vector or float results, called by vcall in loops of
  // four rounds (taken into the caller's run from the second round on):
  // Move(v, f) = (v + (1, 2, 3)) * f; Shift(f, v) = v * f - (0.25, 0.5, 1);
  // Weigh(v, f) assigns its v = v * f and returns f * 3; Clamp(n, v) halves
  // its v when n > 1, adds (1, 1, 1) to it and returns it; Make(f) = (1, 2, 3) * f (the
  // other model's Make: (3, 2, 1) * f); Add(a, b) = a + b.
  DispatchLocals withVector({4, 4, 4, 12});
  function_.mp_Locals = &withVector.desc;
  function_.mu16_LocalSize = 24;
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kSwitchModelId, EvalSwitchModel));
  Assembler moveCode, shiftCode, weighCode, clampCode, makeCode, addCode, otherMakeCode;
  moveCode.Op("popproc", {4, 12}).Op("popproc", {12, 0}).Op("localvar", {0}).Vector(1.0f, 2.0f, 3.0f);
  moveCode.Op("vecplus").Op("localvar", {1}).Op("vecmul1").Op("returnpp", {12});
  shiftCode.Op("popproc", {12, 4}).Op("popproc", {4, 0}).Op("localvar", {1}).Op("localvar", {0}).Op("vecmul1");
  shiftCode.Vector(0.25f, 0.5f, 1.0f).Op("vecminus").Op("returnpp", {12});
  weighCode.Op("popproc", {4, 12}).Op("popproc", {12, 0}).Op("localvar", {0}).Op("localvar", {0});
  weighCode.Op("localvar", {1}).Op("vecmul1").Op("vecaffect").Op("localvar", {1}).Float(3.0f).Op("floatmul");
  weighCode.Op("returnpp", {4});
  clampCode.Op("popproc", {12, 4}).Op("popproc", {4, 0}).Op("localvar", {0}).Int(1).Op("intgreat");
  clampCode.Jump("jumpfalsesp", "keep").Op("localvar", {1}).Op("localvar", {1}).Float(0.5f).Op("vecmul1");
  clampCode.Op("vecaffect").Label("keep").Op("localvar", {1}).Op("localvar", {1}).Vector(1.0f, 1.0f, 1.0f);
  clampCode.Op("vecplus").Op("vecaffect").Op("localvar", {1}).Op("returnpp", {12});
  makeCode.Op("popproc", {4, 0}).Vector(1.0f, 2.0f, 3.0f).Op("localvar", {0}).Op("vecmul1").Op("returnpp", {12});
  otherMakeCode.Op("popproc", {4, 0}).Vector(3.0f, 2.0f, 1.0f).Op("localvar", {0}).Op("vecmul1");
  otherMakeCode.Op("returnpp", {12});
  TwoParameters(addCode, "intplus");
  struct Code {
    const char* name;
    Assembler* code;
    uint32_t sizes[2];  // of the locals, one after the other (0: none)
  };
  const Code codes[] = {{"Move", &moveCode, {12, 4}},   {"Shift", &shiftCode, {4, 12}},
                        {"Weigh", &weighCode, {12, 4}}, {"Clamp", &clampCode, {4, 12}},
                        {"Make", &makeCode, {4, 0}},    {"Add", &addCode, {4, 4}},
                        {"Make", &otherMakeCode, {4, 0}}};
  constexpr size_t kCount = std::size(codes);
  std::vector<std::unique_ptr<TestProcedure>> owned;
  AIProcedure procedures[kCount];
  for (size_t k = 0; k < kCount; ++k) {
    const uint32_t count = codes[k].sizes[1] != 0 ? 2 : 1;
    owned.push_back(std::make_unique<TestProcedure>(*codes[k].code, count));
    TestProcedure& shaped = *owned.back();
    shaped.entries[0].mu32_Size = codes[k].sizes[0];
    shaped.entries[1].mu32_Offset = codes[k].sizes[0];
    shaped.entries[1].mu32_Size = codes[k].sizes[1];
    shaped.locals.mu32_BufferSize = codes[k].sizes[0] + codes[k].sizes[1];
    shaped.procedure.mu16_LocalSize = uint16_t(shaped.locals.mu32_BufferSize);
    procedures[k] = shaped.procedure;
    procedures[k].mpsz_Name = const_cast<char*>(codes[k].name);
  }
  TwoModels models(procedures, kCount - 1, procedures + kCount - 1, 1);
  Modifier_SCR& instance = models.instance;
  AIModel &model = models.model, &otherModel = models.otherModel;
  instance_ = &instance;
  g_ModelSwitch = ModelSwitch{&instance, {&model, &otherModel}};

  // The locals as the code leaves them, round by round.
  struct Locals {
    int32_t s = 7, i = 0;
    float f = 1.5f, v[3] = {2.0f, 0.0f, 0.0f};
  };
  using Vec = std::array<float, 3>;
  auto scaled = [](const float* v, float f) { return Vec{v[0] * f, v[1] * f, v[2] * f}; };
  auto set = [](float* v, const Vec& to) { std::copy(to.begin(), to.end(), v); };
  struct Case {
    const char* name;
    std::function<void(Assembler&)> statement;
    std::function<void(Locals&)> round;
  };
  const Case cases[] = {
      {"a vector parameter first and a vector result",
       [](Assembler& b) {
         b.Op("localvar", {3}).Op("inprocstack").Op("localvar", {3}).Op("localvar", {2});
         b.Named("vcall", {0xFFFFFFFF}, "Move").Op("vecaffect");
       },
       [&](Locals& l) { set(l.v, Vec{(l.v[0] + 1) * l.f, (l.v[1] + 2) * l.f, (l.v[2] + 3) * l.f}); }},
      {"a vector parameter last",
       [](Assembler& b) {
         b.Op("localvar", {3}).Op("inprocstack").Op("localvar", {2}).Op("localvar", {3});
         b.Named("vcall", {0xFFFFFFFF}, "Shift").Op("vecaffect");
       },
       [&](Locals& l) {
         const Vec v = scaled(l.v, l.f);
         set(l.v, Vec{v[0] - 0.25f, v[1] - 0.5f, v[2] - 1.0f});
       }},
      {"a float result of a callee assigning its vector",
       [](Assembler& b) {
         b.Op("localvar", {2}).Op("localvar", {2}).Op("inprocstack").Op("localvar", {3}).Op("localvar", {2});
         b.Named("vcall", {0xFFFFFFFF}, "Weigh").Op("floatplus").Op("affect4");
       },
       [&](Locals& l) { l.f = l.f + l.f * 3.0f; }},
      {"a vector callee's branch either way",
       [](Assembler& b) {
         b.Op("localvar", {3}).Op("inprocstack").Op("localvar", {1}).Op("localvar", {3});
         b.Named("vcall", {0xFFFFFFFF}, "Clamp").Op("vecaffect");
       },
       [&](Locals& l) {
         const Vec v = l.i > 1 ? scaled(l.v, 0.5f) : Vec{l.v[0], l.v[1], l.v[2]};
         set(l.v, Vec{v[0] + 1, v[1] + 1, v[2] + 1});
       }},
      {"a vector result left on the stacks and dropped",
       [](Assembler& b) {
         b.Op("inprocstack").Op("localvar", {2}).Named("vcall", {0xFFFFFFFF}, "Make").Op("outprocstack");
       },
       [](Locals&) {}},
      // The other model's Make in the second and fourth rounds: the call's
      // guard fails inside the run.
      {"a vector callee's model replaced between calls",
       [](Assembler& b) {
         b.Op("localvar", {3}).Op("inprocstack").Op("localvar", {2}).Named("vcall", {0xFFFFFFFF}, "Make");
         b.Op("vecaffect").Id(kSwitchModelId);
       },
       [&](Locals& l) { set(l.v, l.i % 2 == 0 ? Vec{l.f, 2 * l.f, 3 * l.f} : Vec{3 * l.f, 2 * l.f, l.f}); }},
      // Add pops 4 bytes of v: a call whose arguments are not its
      // parameters' sizes is made by its own step.
      {"a vector argument to a 4-byte parameter",
       [](Assembler& b) {
         b.Op("localvar", {0}).Op("inprocstack").Op("localvar", {3}).Op("localvar", {2});
         b.Named("vcall", {0xFFFFFFFF}, "Add").Op("affect4");
       },
       [&](Locals& l) {
         uint32_t a, f;
         std::memcpy(&a, l.v, 4);
         std::memcpy(&f, &l.f, 4);
         l.s = int32_t(a + f);
       }},
  };
  for (const Case& c : cases) {
    ScriptModel_FreeBuckets(&model);
    instance.mp_Model = &model;
    Assembler program;
    program.Label("loop").Op("localvar", {1}).Int(4).Op("intless").Jump("jumpfalsesp", "done");
    c.statement(program);
    program.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
    const Outcome out = RunBothWays(c.name, program);
    EXPECT_EQ(out.exit.rfind("code+", 0), 0u) << c.name << ": " << out.exit;
    Locals expected;
    for (; expected.i < 4; ++expected.i) c.round(expected);
    EXPECT_EQ(IntAt(out, 0), expected.s) << c.name;
    EXPECT_EQ(IntAt(out, 4), 4) << c.name;
    EXPECT_FLOAT_EQ(FloatAt(out, 8), expected.f) << c.name;
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(FloatAt(out, 12 + 4 * k), expected.v[k]) << c.name << " " << k;
  }
  g_ModelSwitch = ModelSwitch{};
  instance_ = nullptr;
  instance.mp_Model = nullptr;
  ScriptModel_FreeBuckets(&model);
  ScriptModel_FreeBuckets(&otherModel);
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
  // Statement marks that leave room for a loop's first statement (three
  // pushes) but not always for its second (four): each statement's start
  // after another's end is checked.
  for (uint32_t free : {3u, 4u}) {
    Assembler loop;
    loop.Label("loop").Op("localvar", {0}).Op("localvar", {0}).Int(1).Op("intplus").Op("affect4");
    Body(loop);
    loop.Op("localvar_intincaffect", {1}).Op("localvar", {1}).Int(3).Op("intless").Jump("jumptruesp", "loop");
    const Outcome out =
        RunBothWays("marks with room for " + std::to_string(free), loop, AIStack::kAddressEntries - free, true);
    EXPECT_EQ(out.exit == "exit 3", free < 4) << free;
  }
}

// The locals after running cells (built once, so that what a context
// decoded for them is found again) through the interpreter in the current
// context, from the start RunOnce gives them.
std::vector<uint8_t> RunFastIn(AICell* cells, const AIFunction& function) {
  const int32_t ints[2] = {7, 0};
  const float floats[2] = {1.5f, 2.0f};
  std::memset(AIInterpreter::GetLocals(), 0, kLocalSpan);
  std::memcpy(AIInterpreter::GetLocals(), ints, 8);
  std::memcpy(AIInterpreter::GetLocals() + 8, floats, 8);
  AIContext::Get()->BeginInstance(nullptr);
  EXPECT_FALSE(AIIsExitCode(AIInterpreter::Run(&function, nullptr, nullptr, 0, cells)));
  return {AIInterpreter::GetLocals(), AIInterpreter::GetLocals() + kLocalSpan};
}

// What a context decoded: its groups and runs, byte for byte.
std::vector<uint8_t> DecodedBytes(const AIContext& context) {
  const auto* groups = reinterpret_cast<const uint8_t*>(context.mp_Decoded->ma_Groups);
  const auto* runs = reinterpret_cast<const uint8_t*>(context.mp_Decoded->ma_Runs);
  std::vector<uint8_t> bytes(groups, groups + sizeof(context.mp_Decoded->ma_Groups));
  bytes.insert(bytes.end(), runs, runs + sizeof(context.mp_Decoded->ma_Runs));
  return bytes;
}

// Code entered again in the same cells, as the engine enters a script each
// frame: every entry ends as the single steps end, and the later ones
// reach the runs the first entry decoded, not others that would replace
// them and leave the loop at its head each round. (RunBothWays builds a
// fresh copy of the code for each run, so it never enters code again.)
TEST_F(DispatchTest, CodeEnteredAgainRunsAsTheFirstEntryDecodedIt) {
  auto enterThrice = [&](const std::string& name, Assembler& program) {
    SCOPED_TRACE(name);
    const Outcome expected = RunOnce(program, true, 0);
    AICell* const cells = program.Cells();
    ASSERT_NE(cells, nullptr);
    const AIDecodedCache& cache = *AIContext::Get()->mp_Decoded;
    std::vector<AIStraightRun::Run> first;
    for (int entry = 0; entry < 3; ++entry) {
      const Outcome out = RunOnce(program, false, 0, false, cells);
      EXPECT_EQ(out.exit, expected.exit) << "entry " << entry;
      EXPECT_EQ(out.locals, expected.locals) << "entry " << entry;
      EXPECT_EQ(out.counter, expected.counter) << "entry " << entry;
      EXPECT_EQ(out.variables, expected.variables) << "entry " << entry;
      EXPECT_EQ(out.members, expected.members) << "entry " << entry;
      if (entry == 0) {
        first.assign(std::begin(cache.ma_Runs), std::end(cache.ma_Runs));
        EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](const auto& run) { return run.mu32_Count != 0; }));
        continue;
      }
      // A later entry may decode a group or find that no run starts at a
      // cell the first entry did not try, but it starts no run the first
      // did not use and replaces none the first decoded.
      for (uint32_t k = 0; k < AIDecodedCache::kRuns; ++k) {
        const AIStraightRun::Run& now = cache.ma_Runs[k];
        if (first[k].mu32_Count != 0) {
          EXPECT_EQ(std::memcmp(&now, &first[k], sizeof(now)), 0) << "entry " << entry << " replaced run " << k;
        } else {
          EXPECT_EQ(now.mu32_Count, 0u) << "entry " << entry << " started run " << k;
        }
      }
    }
  };
  // Loops without calls, each with a head the local fetch fuses on its own:
  // constant-operand keywords (s = s + i*3; s ^= 0x55; f = i; f *= 3)
  // tested at the top and at the bottom, and counting tested at the top.
  auto constants = [](Assembler& a) {
    a.Op("localvar", {0}).Op("localvar", {0}).Op("localvar", {1}).Op("intmul_cst", {3}).Op("intplus").Op("affect4");
    a.Op("localvar", {0}).Op("xoraffect_cst", {0x55});
    a.Op("localvar", {2}).Op("localvar", {1}).Op("affect4").Op("localvar", {2}).Op("intmulaffect_cst", {3});
    a.Op("localvar_intincaffect", {1});
  };
  {
    Assembler top;
    top.Label("loop").Op("localvar", {1}).Int(9).Op("intless").Jump("jumpfalsesp", "done");
    constants(top);
    top.Jump("jump", "loop").Label("done");
    enterThrice("constant operands tested at the top", top);
  }
  {
    Assembler bottom;
    bottom.Label("loop");
    constants(bottom);
    bottom.Op("localvar", {1}).Int(9).Op("intless").Jump("jumptruesp", "loop");
    enterThrice("constant operands tested at the bottom", bottom);
  }
  {
    Assembler counting;
    counting.Label("loop").Op("localvar", {1}).Int(9).Op("intless").Jump("jumpfalsesp", "done");
    counting.Op("localvar", {0}).Op("localvar", {1}).Op("intplusaffect");
    counting.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
    enterThrice("counting tested at the top", counting);
  }
  // A loop of call statements of procedures of the instance's model that
  // return nothing: the run the counter's step starts takes them in.
  const uint32_t a = scripttest::VariableId(0), b = scripttest::VariableId(1);
  Assembler noteCode, fallCode;
  noteCode.Op("popproc", {4, 0}).Id(a).Op("localvar", {0}).Op("intplusaffect").Op("return");
  fallCode.Op("popproc", {4, 0}).Id(b).Op("localvar", {0}).Op("intminusaffect");
  TestProcedure note(noteCode, 1), fall(fallCode, 1);
  AIProcedure procedures[2] = {note.procedure, fall.procedure};
  const char* const names[2] = {"Note", "Fall"};
  for (size_t k = 0; k < 2; ++k) procedures[k].mpsz_Name = const_cast<char*>(names[k]);
  TwoModels models(procedures, 2, nullptr, 0);
  instance_ = &models.instance;
  Assembler calls;
  calls.Label("loop").Op("localvar", {1}).Int(4).Op("intless").Jump("jumpfalsesp", "done");
  calls.Op("inprocstack").Op("localvar", {1}).Named("vcall", {0xFFFFFFFF}, "Note");
  calls.Op("inprocstack").Op("localvar", {0}).Named("vcall", {0xFFFFFFFF}, "Fall");
  calls.Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
  enterThrice("call statements", calls);
  instance_ = nullptr;
}

TEST_F(DispatchTest, TwoContextsDecodeTheirOwnCodeAndBothSeeItsChanges) {
  // A loop tested at the top in the first context, one tested at the
  // bottom in the second; the first's body assigns local `to`.
  auto first = [](Assembler& a, uint32_t to) {
    a.Label("loop").Op("localvar", {1}).Int(9).Op("intless").Jump("jumpfalsesp", "done");
    a.Op("localvar", {to}).Op("localvar", {0}).Op("localvar", {1}).Int(3).Op("intmul").Op("intplus");
    a.Int(0x55).Op("xorop").Op("affect4").Op("localvar_intincaffect", {1}).Jump("jump", "loop").Label("done");
  };
  Assembler one, oneToG, two;
  first(one, 0);
  first(oneToG, 3);
  two.Label("loop").Op("localvar", {0}).Op("localvar", {1}).Op("intplusaffect").Op("localvar_intincaffect", {1});
  two.Op("localvar", {1}).Int(6).Op("intless").Jump("jumptruesp", "loop");
  // The answers of the single steps, taken before any cells are kept.
  const std::vector<uint8_t> oneExpected = RunOnce(one, true, 0).locals;
  const std::vector<uint8_t> oneToGExpected = RunOnce(oneToG, true, 0).locals;
  const std::vector<uint8_t> twoExpected = RunOnce(two, true, 0).locals;
  ASSERT_NE(oneExpected, oneToGExpected);
  AICell* const oneCells = one.Cells();
  AICell* const twoCells = two.Cells();
  ASSERT_NE(oneCells, nullptr);
  ASSERT_NE(twoCells, nullptr);

  AIContext* const a = AIContext::Get();
  AIContext* const b = AIContext::Make();
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a->mp_Decoded, b->mp_Decoded);
  const std::vector<uint8_t> nothingDecoded = DecodedBytes(*b);
  EXPECT_EQ(RunFastIn(oneCells, function_), oneExpected);
  const std::vector<uint8_t> aDecoded = DecodedBytes(*a);
  EXPECT_NE(aDecoded, nothingDecoded);
  EXPECT_EQ(DecodedBytes(*b), nothingDecoded) << "the second context decoded the first's code";

  // The second context runs its own code into its own decoded code.
  EXPECT_EQ(AIContext::Exchange(b), a);
  EXPECT_EQ(RunFastIn(twoCells, function_), twoExpected);
  EXPECT_NE(DecodedBytes(*b), nothingDecoded);
  EXPECT_EQ(DecodedBytes(*a), aDecoded) << "the second context's code was decoded into the first's";

  // Back in the first context, its code runs as decoded before; again in
  // the second, so does the second's.
  EXPECT_EQ(AIContext::Exchange(a), b);
  EXPECT_EQ(DecodedBytes(*a), aDecoded) << "the first context forgot what it decoded";
  EXPECT_EQ(RunFastIn(oneCells, function_), oneExpected);
  EXPECT_EQ(AIContext::Exchange(b), a);
  EXPECT_EQ(RunFastIn(twoCells, function_), twoExpected);

  // The first context's code rewritten in place while the second runs (the
  // body's target local), decoded code forgotten as such a rewrite must:
  // the first context runs the new code, not what it decoded before.
  AICell* target = nullptr;
  for (AICell* cell = oneCells; target == nullptr && !cell->IsEnd(); ++cell)
    if (cell->mu32_Word0 == oneCells[0].mu32_Word0 && cell[1].mu32_Word0 == 0 && cell[1].mu32_Word1 == 0) target = cell;
  ASSERT_NE(target, nullptr);
  target[1].mu32_Word0 = 3;
  AIDecodedCode::Forget();
  EXPECT_EQ(AIContext::Exchange(a), b);
  EXPECT_EQ(RunFastIn(oneCells, function_), oneToGExpected);

  // The current context is not freed; another is, and changes go on
  // reaching the current one.
  AIContext::Free(a);
  EXPECT_EQ(AIContext::Get(), a);
  AIContext::Free(b);
  target[1].mu32_Word0 = 0;
  AIDecodedCode::Forget();
  EXPECT_EQ(RunFastIn(oneCells, function_), oneExpected);
}

}  // namespace dispatchtest
