// The interpreter's dispatch, alone and against Lua 5.4 on the same work.
//
// Straight line: 20,001 instructions (integer constants and additions)
// executed from a clean context per iteration; dispatch allocates nothing.
//
// Against Lua, loops that turn on a backward jump, each written once as
// engine code and once as a Lua chunk, checked to give the same answers
// before timing:
//   - counting: s += i; ++i while i < n (locals, tested at the bottom);
//   - body: s = (s + i*3) ^ 0x55; ++i, tested at the top and at the
//     bottom, on the frame's locals (Lua locals) and on engine variables
//     registered for scripts (Lua globals);
//   - mixed: the body, f = f*0.5 + float(i & 7) and v = (v + (1,2,3)) * 0.5
//     on locals, tested at the top (a table of three numbers in Lua);
//   - native calls: s = add(s, i) through a native function (the function
//     registry here, a registered C function there);
//   - procedure calls: s = add(s, i) through the call keyword a script
//     writes (vcall, its resolution remembered in the model) of a
//     two-parameter procedure of the running instance's model (a Lua
//     function there);
//   - procedure bodies: s = step(i & 7, s) through the same call of a
//     procedure of a local assigned, a branch and a return (t = a * 3;
//     if (t > b) t = t - b; return t + 1), both ways taken;
//   - vectors: v = (v + d) * 0.5 in place on a 3-float vector (the vector
//     keywords here, a table of three numbers there);
//   - calls of procedures a straight run does not take in, through the
//     same call: s = repeat(i & 7, s), a loop of three rounds adding a to
//     b; s = through(s, i), returning the native add(a, b); and
//     v = move(v, 0.5), a vector parameter and result: (v + (1,2,3)) * f
//     (three numbers in and out in Lua);
//   - constant operands: s = s + i * 3; s ^= 0x55; t = i; t *= 3, tested
//     at the top and at the bottom, written with the keywords that carry
//     their constant (intmul_cst, xoraffect_cst, intmulaffect_cst) as a
//     script compiler writes them;
//   - counting tested at the top: while (i < n) { s += i; ++i; };
//   - call statements: bump(i) in a loop tested at the top, through the
//     call keyword of a procedure of the model that returns nothing and
//     adds its parameter to a registered variable (a global in Lua), and
//     the same procedure adding it to a member of its instance (globalvar,
//     as a script compiler writes an instance's variable; the same Lua);
//   - members: the body tested at the top and at the bottom on members of
//     the running instance fetched by offset (globalvar, as a script
//     compiler writes an instance's variables; Lua globals);
//   - calls from the engine: the engine calling a procedure without
//     parameters n times (as it calls a script each frame or on a signal),
//     through the interpreter's call of code here (call marks prepared as
//     native callers prepare them), through lua_call there; the procedure
//     adds 3 to a registered variable and xors it with 0x55 (a global in
//     Lua).
// Compare BM_X/Script with BM_X/Lua: the ratio is project/peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "bench/benchmain.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/code.h"
#include "script/coderecords.h"
#include "script/controlopcodes.h"
#include "script/dataopcodes.h"
#include "script/expressionopcodes.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/modifier_scr.h"
#include "script/scriptmodel.h"
#include "script/valuetypes.h"
#include "testsupport/scriptdata/assembler.h"

namespace {

constexpr uint32_t kAdditions = 10000;
constexpr uint32_t kIntConstant = 0x14u << 16;
constexpr uint32_t kIntPlus = 2601u << 16;

AICell* BuildStraightLine() {
  std::vector<uint32_t> words{kIntConstant, 0};
  for (uint32_t i = 1; i <= kAdditions; ++i) words.insert(words.end(), {kIntConstant, i, kIntPlus});
  return AICode_BuildCells(words.data(), words.size());
}

int32_t RunStraightLine(AICell* cells) {
  AIContext::Get()->BeginInstance(nullptr);
  AIInterpreter::RunCells(cells);
  return *static_cast<const int32_t*>(AIStack::Peek());
}

void BM_StraightLineDispatch(benchmark::State& state) {
  AICell* cells = BuildStraightLine();
  for (auto _ : state) benchmark::DoNotOptimize(RunStraightLine(cells));
  state.counters["instructions/s"] =
      benchmark::Counter(double(state.iterations()) * (2 * kAdditions + 1), benchmark::Counter::kIsRate);
  AICode_FreeCells(cells);
}
BENCHMARK(BM_StraightLineDispatch);

bool StraightLineSumsWithoutAllocation() {
  AICell* cells = BuildStraightLine();
  const uint64_t before = mem::GetAllocator()->GetUsedBytes();
  const int32_t sum = RunStraightLine(cells);
  const bool same = sum == int32_t(kAdditions * (kAdditions + 1) / 2) && mem::GetAllocator()->GetUsedBytes() == before;
  AICode_FreeCells(cells);
  return same;
}

// --- Loops against Lua ------------------------------------------------------------

// Rounds per loop run; every integer sum stays inside 32 bits.
constexpr int32_t kRounds = 30000;
constexpr uint32_t kAddId = AIFunctionId(9700, kAINoOwner);
// Engine variables registered for scripts: each entry pushes a reference.
constexpr uint32_t kVarSId = AIFunctionId(9702, kAINoOwner);
constexpr uint32_t kVarIId = AIFunctionId(9703, kAINoOwner);

struct RegisteredVariables {
  int32_t s = 0;
  int32_t i = 0;
};
RegisteredVariables g_Registered;

template <int32_t RegisteredVariables::*Member>
AIResult PushRegistered(AICell* instruction) {
  return AIStack::PushReference(&(g_Registered.*Member), 4) ? AINext(instruction, 1) : kAIExitAbort;
}

// The native add of the call loop: two ints in, their sum out.
AIResult ScriptAdd(AICell* instruction) {
  int32_t right, left;
  const void* r = AIStack::Pop(4);
  const void* l = r != nullptr ? AIStack::Pop(4) : nullptr;
  if (l == nullptr) return kAIExitAbort;
  std::memcpy(&right, r, 4);
  std::memcpy(&left, l, 4);
  const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(left) + static_cast<uint32_t>(right));
  return AIStack::PushValue(&sum, 4) != nullptr ? AINext(instruction, 1) : kAIExitAbort;
}

int LuaAdd(lua_State* state) {
  lua_pushinteger(state, luaL_checkinteger(state, 1) + luaL_checkinteger(state, 2));
  return 1;
}

// The script procedures Add(a, b), Step(a, b), Repeat(a, b), Through(a, b)
// and Move(v, f) of the running instance's model, in a procedure list as
// loading leaves one: their parameters become their first locals, a (at 0)
// and b (at 4), or v (at 0) and f (at 12). Add returns a + b; Step assigns
// its local t (at 8) t = a * 3, then t = t - b when t > b, and returns
// t + 1; Repeat sets t = b, adds a to it while its local k (at 12) counts
// to 3, and returns t; Through returns the native add(a, b); Move returns
// (v + (1, 2, 3)) * f.
struct AddProcedure {
  static constexpr uint32_t kCount = 7;
  AIVarEntry entries[4]{};
  AIVarEntry vectorEntries[2]{};
  AIVarsDesc locals[kCount]{};
  AIProcedure procedures[kCount]{};
  scriptdata::Assembler code, stepCode, repeatCode, throughCode, moveCode, bumpCode, bumpMemberCode;
  char names[kCount][8] = {"Add", "Step", "Repeat", "Through", "Move", "Bump", "BumpM"};
  AIProcList list{};
  AIProcList* lists[1] = {&list};
  AIModel model{};
  // The instance's members: s at 0.
  uint8_t members[4] = {};
  Modifier_SCR instance;

  AddProcedure() {
    for (uint32_t k = 0; k < 4; ++k) {
      entries[k].mu32_Offset = k * 4;
      entries[k].mu32_Size = 4;
    }
    vectorEntries[0].mu32_Size = 12;
    vectorEntries[1].mu32_Offset = 12;
    vectorEntries[1].mu32_Size = 4;
    code.Op("popproc", {4, 4}).Op("popproc", {4, 0});
    code.Op("localvar", {0}).Op("localvar", {1}).Op("intplus").Op("returnpp", {4});
    stepCode.Op("popproc", {4, 4}).Op("popproc", {4, 0});
    stepCode.Op("localvar", {2}).Op("localvar", {0}).Int(3).Op("intmul").Op("affect4");
    stepCode.Op("localvar", {2}).Op("localvar", {1}).Op("intgreat").Jump("jumpfalsesp", "done");
    stepCode.Op("localvar", {2}).Op("localvar", {2}).Op("localvar", {1}).Op("intminus").Op("affect4");
    stepCode.Label("done").Op("localvar", {2}).Int(1).Op("intplus").Op("returnpp", {4});
    repeatCode.Op("popproc", {4, 4}).Op("popproc", {4, 0});
    repeatCode.Op("localvar", {2}).Op("localvar", {1}).Op("affect4").Op("localvar", {3}).Int(0).Op("affect4");
    repeatCode.Label("loop").Op("localvar", {3}).Int(3).Op("intless").Jump("jumpfalsesp", "done");
    repeatCode.Op("localvar", {2}).Op("localvar", {2}).Op("localvar", {0}).Op("intplus").Op("affect4");
    repeatCode.Op("localvar_intincaffect", {3}).Jump("jump", "loop");
    repeatCode.Label("done").Op("localvar", {2}).Op("returnpp", {4});
    throughCode.Op("popproc", {4, 4}).Op("popproc", {4, 0});
    throughCode.Op("localvar", {0}).Op("localvar", {1}).Id(kAddId).Op("returnpp", {4});
    moveCode.Op("popproc", {4, 12}).Op("popproc", {12, 0});
    moveCode.Op("localvar", {0}).Vector(1.0f, 2.0f, 3.0f).Op("vecplus").Op("localvar", {1}).Op("vecmul1");
    moveCode.Op("returnpp", {12});
    // Bump(a): s += a on the registered variable; returns nothing.
    bumpCode.Op("popproc", {4, 0}).Id(kVarSId).Op("localvar", {0}).Op("intplusaffect").Op("return");
    // BumpM(a): s += a on the instance's member s; returns nothing.
    bumpMemberCode.Op("popproc", {4, 0}).Op("globalvar", {0, 4}).Op("localvar", {0}).Op("intplusaffect");
    bumpMemberCode.Op("return");
    scriptdata::Assembler* codes[kCount] = {&code,      &stepCode, &repeatCode,   &throughCode,
                                            &moveCode,  &bumpCode, &bumpMemberCode};
    const uint32_t counts[kCount] = {2, 3, 4, 2, 2, 1, 1};
    for (uint32_t k = 0; k < kCount; ++k) {
      const bool vector = k == 4;
      locals[k].mu32_Count = counts[k];
      locals[k].mu32_BufferSize = vector ? 16 : 4 * counts[k];
      locals[k].mp_Entries = vector ? vectorEntries : entries;
      procedures[k].mp_Cells = codes[k]->Cells();
      procedures[k].mu16_LocalSize = uint16_t(locals[k].mu32_BufferSize);
      procedures[k].mp_Locals = &locals[k];
      procedures[k].mpsz_Name = names[k];
      procedures[k].mp_Owner = &list;
    }
    list.mp_Procedures = procedures;
    list.mu16_Count = kCount;
    list.m_Key = 0x1E000001;
    model.mpp_ProcLists = lists;
    model.mu32_ProcListCount = 1;
    instance.mp_Model = &model;
    instance.mp_Current = members;
    instance.mu32_BufferSize = sizeof(members);
  }
  ~AddProcedure() {
    instance.mp_Current = nullptr;
    instance.mp_Model = nullptr;
    ScriptModel_FreeBuckets(&model);
  }
};
AddProcedure* g_pAdd = nullptr;

// Tick(): s += 3; s ^= 0x55 on the registered variable s, a procedure
// without parameters or locals, called from the engine.
struct TickProcedure {
  scriptdata::Assembler code;
  AIProcedure procedure{};
  AIFunction caller{};
  TickProcedure() {
    code.Id(kVarSId).Int(3).Op("intplusaffect").Id(kVarSId).Int(0x55).Op("xoraffect");
    procedure.mp_Cells = code.Cells();
    procedure.mpsz_Name = const_cast<char*>("Tick");
  }
  // n calls from a clean context; false when one did not return.
  bool Run(int32_t n) {
    g_Registered = {};
    AIContext* context = AIContext::Get();
    context->BeginInstance(nullptr);
    context->SetCurrentCode(&caller, nullptr, nullptr);
    for (int32_t k = 0; k < n; ++k) {
      if (!AIInterpreter::PrepareCallMarks(true)) return false;
      const AIResult result = AIInterpreter::CallCode(nullptr, &procedure);
      if (AIIsExitCode(result) && result != kAIExitReturn) return false;
      AIInterpreter::ResetStatement();
    }
    return procedure.mp_Cells != nullptr;
  }
};

const char* const kLuaTick = "s = 0 function tick() s = s + 3 s = s ~ 0x55 end";

struct LuaTick {
  lua_State* state = luaL_newstate();
  int tick = LUA_NOREF;
  LuaTick() {
    luaL_openlibs(state);
    if (luaL_dostring(state, kLuaTick) == LUA_OK && lua_getglobal(state, "tick") == LUA_TFUNCTION)
      tick = luaL_ref(state, LUA_REGISTRYINDEX);
  }
  ~LuaTick() { lua_close(state); }
  bool Run(int32_t n) {
    lua_pushinteger(state, 0);
    lua_setglobal(state, "s");
    for (int32_t k = 0; k < n; ++k) {
      lua_rawgeti(state, LUA_REGISTRYINDEX, tick);
      if (lua_pcall(state, 0, 0, 0) != LUA_OK) return false;
    }
    return true;
  }
  int64_t S() {
    lua_getglobal(state, "s");
    const int64_t s = lua_tointeger(state, -1);
    lua_pop(state, 1);
    return s;
  }
};

bool TickSameAnswers() {
  TickProcedure script;
  LuaTick lua;
  if (!script.Run(kRounds) || !lua.Run(kRounds)) return false;
  return g_Registered.s != 0 && lua.S() == g_Registered.s;
}

void BM_ScriptFromEngine(benchmark::State& state) {
  TickProcedure script;
  for (auto _ : state) benchmark::DoNotOptimize(script.Run(kRounds));
  state.counters["calls/s"] = benchmark::Counter(double(state.iterations()) * kRounds, benchmark::Counter::kIsRate);
}
void BM_LuaFromEngine(benchmark::State& state) {
  LuaTick lua;
  for (auto _ : state) benchmark::DoNotOptimize(lua.Run(kRounds));
  state.counters["calls/s"] = benchmark::Counter(double(state.iterations()) * kRounds, benchmark::Counter::kIsRate);
}

enum class Loop {
  kCounting,          // s += i on locals, tested at the bottom
  kBodyTopLocals,     // s = (s + i*3) ^ 0x55 on locals, tested at the top
  kBodyBottomLocals,  // the same, tested at the bottom
  kBodyTopRegistered, // the same on registered variables, tested at the top
  kBodyBottomRegistered,
  kMixed,             // the body, a float and a vector step on locals, tested at the top
  kNativeCalls,       // s = add(s, i) through a native function
  kProcedureCalls,    // s = add(s, i) through a script procedure, tested at the top
  kProcedureBodies,   // s = step(i & 7, s): a procedure with a local, a branch and a return
  kVectors,           // v = (v + d) * 0.5 in place
  kProcedureLoops,    // s = repeat(i & 7, s): a procedure with a loop of three rounds
  kProcedureNatives,  // s = through(s, i): a procedure calling the native add
  kProcedureVectors,  // v = move(v, 0.5): a procedure with a vector parameter and result
  kConstantsTop,      // s = s + i*3; s ^= 0x55; t = i; t *= 3 with constant-operand keywords, tested at the top
  kConstantsBottom,   // the same, tested at the bottom
  kCountingTop,       // s += i on locals, tested at the top
  kCallStatements,    // bump(i): a call statement of a procedure returning nothing, tested at the top
  kBodyTopMembers,    // the body on members of the running instance, tested at the top
  kBodyBottomMembers,
  kCallStatementsMembers,  // the call statement of a procedure adding to its instance's member
};

// Locals: int s at 0, int i at 4, float f at 8, vector v at 12, and the
// loop's bound n at 24 (set to the rounds before each run).
constexpr uint32_t kLocalS = 0, kLocalI = 1, kLocalF = 2, kLocalV = 3, kLocalN = 4;
constexpr uint32_t kLocalBytes = 28;

bool Registered(Loop loop) { return loop == Loop::kBodyTopRegistered || loop == Loop::kBodyBottomRegistered; }
bool OnMembers(Loop loop) { return loop == Loop::kBodyTopMembers || loop == Loop::kBodyBottomMembers; }

// The running instance of the member loops: s at 0 and i at 4 of its
// members.
struct MemberInstance {
  uint8_t members[8] = {};
  Modifier_SCR instance;
  MemberInstance() {
    instance.mp_Current = members;
    instance.mu32_BufferSize = sizeof(members);
  }
  ~MemberInstance() { instance.mp_Current = nullptr; }
  int32_t Member(uint32_t offset) const {
    int32_t value;
    std::memcpy(&value, members + offset, 4);
    return value;
  }
};
MemberInstance* g_pMembers = nullptr;
// Loops whose bound is the local n, as the Lua chunk's is.
bool BoundByLocal(Loop loop) {
  return loop == Loop::kConstantsTop || loop == Loop::kConstantsBottom || loop == Loop::kCountingTop ||
         loop == Loop::kCallStatements || loop == Loop::kCallStatementsMembers;
}
bool CallsProcedures(Loop loop) {
  return loop == Loop::kProcedureCalls || loop == Loop::kProcedureBodies || loop == Loop::kProcedureLoops ||
         loop == Loop::kProcedureNatives || loop == Loop::kProcedureVectors || loop == Loop::kCallStatements ||
         loop == Loop::kCallStatementsMembers;
}
bool TopTested(Loop loop) {
  return loop == Loop::kBodyTopLocals || loop == Loop::kBodyTopRegistered || loop == Loop::kBodyTopMembers ||
         loop == Loop::kMixed ||
         loop == Loop::kConstantsTop || loop == Loop::kCountingTop || CallsProcedures(loop);
}

struct ScriptLoop {
  AIVarEntry entries[5]{};
  AIVarsDesc locals{};
  AIFunction function{};
  scriptdata::Assembler code;
  AICell* cells = nullptr;
  AICell* end = nullptr;
  bool registered = false;
  bool members = false;
  bool sumRegistered = false;  // s is the registered variable (the loop's locals hold none)
  bool sumMember = false;      // s is the member of the called procedures' instance
  // The instance the code runs for: the one whose model holds Add.
  Modifier* instance = nullptr;

  explicit ScriptLoop(Loop loop)
      : registered(Registered(loop)), members(OnMembers(loop)), sumRegistered(loop == Loop::kCallStatements),
        sumMember(loop == Loop::kCallStatementsMembers) {
    if (members) instance = &g_pMembers->instance;
    // Another loop's calls may have lain where this one's do: the model
    // forgets the calls it resolved.
    if (CallsProcedures(loop)) {
      instance = &g_pAdd->instance;
      ScriptModel_FreeBuckets(&g_pAdd->model);
    }
    const uint32_t sizes[5] = {4, 4, 4, 12, 4};
    for (uint32_t k = 0; k < 5; ++k) {
      entries[k].mu32_Offset = k < 4 ? k * 4 : 24;
      entries[k].mu32_Size = sizes[k];
    }
    locals.mu32_Count = 5;
    locals.mu32_BufferSize = kLocalBytes;
    locals.mp_Entries = entries;
    function.mp_Locals = &locals;
    function.mu16_LocalSize = kLocalBytes;
    // The variables s and i: the frame's locals or the registered ones.
    auto s = [&] {
      members ? code.Op("globalvar", {0, 4}) : registered ? code.Id(kVarSId) : code.Op("localvar", {kLocalS});
    };
    auto i = [&] {
      members ? code.Op("globalvar", {4, 4}) : registered ? code.Id(kVarIId) : code.Op("localvar", {kLocalI});
    };
    const bool top = TopTested(loop);
    auto bound = [&] { BoundByLocal(loop) ? code.Op("localvar", {kLocalN}) : code.Int(kRounds); };
    if (top) {
      code.Label("loop");
      i();
      bound();
      code.Op("intless").Jump("jumpfalsesp", "done");
    } else {
      code.Label("loop");
    }
    switch (loop) {
      case Loop::kCounting:
      case Loop::kCountingTop:
        s(), i();
        code.Op("intplusaffect");
        break;
      case Loop::kConstantsTop:
      case Loop::kConstantsBottom:
        // s = s + i * 3; s ^= 0x55; t = i; t *= 3 (t: the third local)
        s(), s(), i();
        code.Op("intmul_cst", {3}).Op("intplus").Op("affect4");
        s();
        code.Op("xoraffect_cst", {0x55});
        code.Op("localvar", {kLocalF}).Op("localvar", {kLocalI}).Op("affect4");
        code.Op("localvar", {kLocalF}).Op("intmulaffect_cst", {3});
        break;
      case Loop::kBodyTopLocals:
      case Loop::kBodyBottomLocals:
      case Loop::kBodyTopRegistered:
      case Loop::kBodyBottomRegistered:
      case Loop::kBodyTopMembers:
      case Loop::kBodyBottomMembers:
      case Loop::kMixed:
        s(), s(), i();
        code.Int(3).Op("intmul").Op("intplus").Int(0x55).Op("xorop").Op("affect4");
        if (loop != Loop::kMixed) break;
        // f = f * 0.5 + float(i & 7)
        code.Op("localvar", {kLocalF}).Op("localvar", {kLocalF}).Float(0.5f).Op("floatmul");
        code.Op("localvar", {kLocalI}).Int(7).Op("andop").Op("cfloat").Op("floatplus").Op("affect4");
        // v = (v + (1, 2, 3)) * 0.5
        code.Op("localvar", {kLocalV}).Op("localvar", {kLocalV}).Vector(1.0f, 2.0f, 3.0f).Op("vecplus");
        code.Float(0.5f).Op("vecmul1").Op("vecaffect");
        break;
      case Loop::kNativeCalls:
        s(), s(), i();
        code.Id(kAddId).Op("affect4");
        break;
      case Loop::kProcedureCalls:
        s();
        code.Op("inprocstack");
        s(), i();
        code.Named("vcall", {0xFFFFFFFF}, "Add").Op("affect4");
        break;
      case Loop::kProcedureBodies:
      case Loop::kProcedureLoops:
        s();
        code.Op("inprocstack");
        i();
        code.Int(7).Op("andop");
        s();
        code.Named("vcall", {0xFFFFFFFF}, loop == Loop::kProcedureBodies ? "Step" : "Repeat").Op("affect4");
        break;
      case Loop::kProcedureNatives:
        s();
        code.Op("inprocstack");
        s(), i();
        code.Named("vcall", {0xFFFFFFFF}, "Through").Op("affect4");
        break;
      case Loop::kCallStatements:
      case Loop::kCallStatementsMembers:
        code.Op("inprocstack");
        i();
        code.Named("vcall", {0xFFFFFFFF}, loop == Loop::kCallStatements ? "Bump" : "BumpM");
        break;
      case Loop::kProcedureVectors:
        code.Op("localvar", {kLocalV}).Op("inprocstack").Op("localvar", {kLocalV}).Float(0.5f);
        code.Named("vcall", {0xFFFFFFFF}, "Move").Op("vecaffect");
        break;
      case Loop::kVectors:
        code.Op("localvar", {kLocalV}).Vector(1.0f, 2.0f, 3.0f).Op("vecplusaffect");
        code.Op("localvar", {kLocalV}).Float(0.5f).Op("vecmulaffect");
        break;
    }
    if (registered || members) {
      i();
      code.Op("intincaffect");
    } else {
      code.Op("localvar_intincaffect", {kLocalI});
    }
    if (top) {
      code.Jump("jump", "loop").Label("done");
    } else {
      i();
      bound();
      code.Op("intless").Jump("jumptruesp", "loop");
    }
    cells = code.Cells();
    if (cells != nullptr) end = cells + code.Words().size();
  }

  // Runs from zeroed variables; false when the code stopped short of its end.
  bool Run() {
    std::memset(AIInterpreter::GetLocals(), 0, kLocalBytes);
    std::memcpy(AIInterpreter::GetLocals() + 24, &kRounds, 4);
    g_Registered = {};
    if (members) std::memset(g_pMembers->members, 0, sizeof(g_pMembers->members));
    if (sumMember) std::memset(g_pAdd->members, 0, sizeof(g_pAdd->members));
    AIContext::Get()->BeginInstance(instance);
    const AIResult result = AIInterpreter::Run(&function, nullptr, nullptr, 0, cells);
    return cells != nullptr && result == reinterpret_cast<AIResult>(end);
  }
  int32_t Sum() const {
    if (sumMember) {
      int32_t value;
      std::memcpy(&value, g_pAdd->members, 4);
      return value;
    }
    return members ? g_pMembers->Member(0) : registered || sumRegistered ? g_Registered.s : Local<int32_t>(0);
  }
  float Float() const { return Local<float>(8); }
  float Component(uint32_t k) const { return Local<float>(12 + 4 * k); }
  template <class T>
  static T Local(uint32_t offset) {
    T value;
    std::memcpy(&value, AIInterpreter::GetLocals() + offset, sizeof(T));
    return value;
  }
};

// Each chunk returns s (0 where the loop has none), f and the vector.
const char* LuaChunk(Loop loop) {
  switch (loop) {
    case Loop::kCounting:
      return "local n = ... local s, i = 0, 0 repeat s = s + i i = i + 1 until i >= n return s";
    case Loop::kCallStatements:
    case Loop::kCallStatementsMembers:
      return "local n = ... s = 0 local function bump(a) s = s + a end local i = 0 "
             "while i < n do bump(i) i = i + 1 end return s";
    case Loop::kCountingTop:
      return "local n = ... local s, i = 0, 0 while i < n do s = s + i i = i + 1 end return s";
    case Loop::kConstantsTop:
      return "local n = ... local s, i, t = 0, 0, 0 while i < n do s = s + i * 3 s = s ~ 0x55 t = i t = t * 3 "
             "i = i + 1 end return s, t";
    case Loop::kConstantsBottom:
      return "local n = ... local s, i, t = 0, 0, 0 repeat s = s + i * 3 s = s ~ 0x55 t = i t = t * 3 "
             "i = i + 1 until i >= n return s, t";
    case Loop::kBodyTopLocals:
      return "local n = ... local s, i = 0, 0 while i < n do s = (s + i * 3) ~ 0x55 i = i + 1 end return s";
    case Loop::kBodyBottomLocals:
      return "local n = ... local s, i = 0, 0 repeat s = (s + i * 3) ~ 0x55 i = i + 1 until i >= n return s";
    case Loop::kBodyTopRegistered:
    case Loop::kBodyTopMembers:
      return "local n = ... s, i = 0, 0 while i < n do s = (s + i * 3) ~ 0x55 i = i + 1 end return s";
    case Loop::kBodyBottomRegistered:
    case Loop::kBodyBottomMembers:
      return "local n = ... s, i = 0, 0 repeat s = (s + i * 3) ~ 0x55 i = i + 1 until i >= n return s";
    case Loop::kMixed:
      return "local n = ... local s, i, f, v = 0, 0, 0.0, {0.0, 0.0, 0.0} "
             "while i < n do s = (s + i * 3) ~ 0x55 f = f * 0.5 + (i & 7) "
             "v[1] = (v[1] + 1.0) * 0.5 v[2] = (v[2] + 2.0) * 0.5 v[3] = (v[3] + 3.0) * 0.5 i = i + 1 end "
             "return s, f, v[1], v[2], v[3]";
    case Loop::kNativeCalls:
      return "local n = ... local add = add local s, i = 0, 0 repeat s = add(s, i) i = i + 1 until i >= n return s";
    case Loop::kProcedureCalls:
      return "local n = ... local function add(a, b) return a + b end local s, i = 0, 0 "
             "while i < n do s = add(s, i) i = i + 1 end return s";
    case Loop::kProcedureBodies:
      return "local n = ... local function step(a, b) local t = a * 3 if t > b then t = t - b end return t + 1 end "
             "local s, i = 0, 0 while i < n do s = step(i & 7, s) i = i + 1 end return s";
    case Loop::kVectors:
      return "local n = ... local v, d = {0.0, 0.0, 0.0}, {1.0, 2.0, 3.0} local i = 0 "
             "repeat v[1] = v[1] + d[1] v[2] = v[2] + d[2] v[3] = v[3] + d[3] "
             "v[1] = v[1] * 0.5 v[2] = v[2] * 0.5 v[3] = v[3] * 0.5 i = i + 1 until i >= n "
             "return 0, 0.0, v[1], v[2], v[3]";
    case Loop::kProcedureLoops:
      return "local n = ... local function rep(a, b) local t, k = b, 0 while k < 3 do t = t + a k = k + 1 end "
             "return t end local s, i = 0, 0 while i < n do s = rep(i & 7, s) i = i + 1 end return s";
    case Loop::kProcedureNatives:
      return "local n = ... local add = add local function through(a, b) return add(a, b) end local s, i = 0, 0 "
             "while i < n do s = through(s, i) i = i + 1 end return s";
    case Loop::kProcedureVectors:
      return "local n = ... local function move(x, y, z, f) return (x + 1.0) * f, (y + 2.0) * f, (z + 3.0) * f end "
             "local x, y, z, i = 0.0, 0.0, 0.0, 0 while i < n do x, y, z = move(x, y, z, 0.5) i = i + 1 end "
             "return 0, 0.0, x, y, z";
  }
  return "";
}

struct LuaLoop {
  lua_State* state = luaL_newstate();
  int chunk = LUA_NOREF;

  explicit LuaLoop(Loop loop) {
    luaL_openlibs(state);
    lua_register(state, "add", LuaAdd);
    if (luaL_loadstring(state, LuaChunk(loop)) == LUA_OK) chunk = luaL_ref(state, LUA_REGISTRYINDEX);
  }
  ~LuaLoop() { lua_close(state); }
  // Runs the chunk and leaves its results on the stack; false on an error.
  bool Run() {
    lua_settop(state, 0);
    lua_rawgeti(state, LUA_REGISTRYINDEX, chunk);
    lua_pushinteger(state, kRounds);
    return lua_pcall(state, 1, LUA_MULTRET, 0) == LUA_OK;
  }
};

bool Near(double a, double b) { return std::fabs(a - b) <= 1e-4 * std::max(1.0, std::fabs(a)); }

bool SameAnswers(Loop loop) {
  ScriptLoop script(loop);
  LuaLoop lua(loop);
  if (!script.Run() || !lua.Run()) return false;
  const bool vectors = loop == Loop::kVectors || loop == Loop::kMixed || loop == Loop::kProcedureVectors;
  if (loop != Loop::kVectors && loop != Loop::kProcedureVectors && (lua_tointeger(lua.state, 1) != script.Sum() || script.Sum() == 0)) return false;
  if (loop == Loop::kMixed && (!Near(lua_tonumber(lua.state, 2), script.Float()) || script.Float() == 0.0f))
    return false;
  // t, the third local, as an integer.
  if ((loop == Loop::kConstantsTop || loop == Loop::kConstantsBottom) &&
      (lua_tointeger(lua.state, 2) != ScriptLoop::Local<int32_t>(8) || ScriptLoop::Local<int32_t>(8) == 0))
    return false;
  // Floats against doubles: the fixed point (1, 2, 3) is reached by both.
  if (vectors)
    for (int k = 0; k < 3; ++k)
      if (!Near(lua_tonumber(lua.state, k + 3), script.Component(k)) || script.Component(k) == 0.0f) return false;
  return true;
}

void BM_Script(benchmark::State& state, Loop loop) {
  ScriptLoop script(loop);
  for (auto _ : state) benchmark::DoNotOptimize(script.Run());
  state.counters["rounds/s"] = benchmark::Counter(double(state.iterations()) * kRounds, benchmark::Counter::kIsRate);
}

void BM_Lua(benchmark::State& state, Loop loop) {
  LuaLoop lua(loop);
  for (auto _ : state) benchmark::DoNotOptimize(lua.Run());
  state.counters["rounds/s"] = benchmark::Counter(double(state.iterations()) * kRounds, benchmark::Counter::kIsRate);
}

#define SCRIPT_AND_LUA(Name)                          \
  BENCHMARK_CAPTURE(BM_Script, Name, Loop::k##Name); \
  BENCHMARK_CAPTURE(BM_Lua, Name, Loop::k##Name)
SCRIPT_AND_LUA(Counting);
SCRIPT_AND_LUA(BodyTopLocals);
SCRIPT_AND_LUA(BodyBottomLocals);
SCRIPT_AND_LUA(BodyTopRegistered);
SCRIPT_AND_LUA(BodyBottomRegistered);
SCRIPT_AND_LUA(Mixed);
SCRIPT_AND_LUA(NativeCalls);
SCRIPT_AND_LUA(ProcedureCalls);
SCRIPT_AND_LUA(ProcedureBodies);
SCRIPT_AND_LUA(Vectors);
SCRIPT_AND_LUA(ProcedureLoops);
SCRIPT_AND_LUA(ProcedureNatives);
SCRIPT_AND_LUA(ProcedureVectors);
SCRIPT_AND_LUA(ConstantsTop);
SCRIPT_AND_LUA(ConstantsBottom);
SCRIPT_AND_LUA(CountingTop);
SCRIPT_AND_LUA(CallStatements);
SCRIPT_AND_LUA(BodyTopMembers);
SCRIPT_AND_LUA(BodyBottomMembers);
SCRIPT_AND_LUA(CallStatementsMembers);
BENCHMARK(BM_ScriptFromEngine)->Name("BM_Script/FromEngine");
BENCHMARK(BM_LuaFromEngine)->Name("BM_Lua/FromEngine");

constexpr std::pair<Loop, const char*> kCheckedLoops[] = {
    {Loop::kCounting, "counting"},
    {Loop::kBodyTopLocals, "body tested at the top on locals"},
    {Loop::kBodyBottomLocals, "body tested at the bottom on locals"},
    {Loop::kBodyTopRegistered, "body tested at the top on registered variables"},
    {Loop::kBodyBottomRegistered, "body tested at the bottom on registered variables"},
    {Loop::kMixed, "mixed integer, float and vector"},
    {Loop::kNativeCalls, "native calls"},
    {Loop::kProcedureCalls, "script procedure calls"},
    {Loop::kProcedureBodies, "script procedure calls with a branch"},
    {Loop::kVectors, "vectors"},
    {Loop::kProcedureLoops, "script procedure calls with a loop"},
    {Loop::kProcedureNatives, "script procedure calls of a native function"},
    {Loop::kProcedureVectors, "script procedure calls with a vector parameter"},
    {Loop::kConstantsTop, "constant operands tested at the top"},
    {Loop::kConstantsBottom, "constant operands tested at the bottom"},
    {Loop::kCountingTop, "counting tested at the top"},
    {Loop::kCallStatements, "call statements of a procedure returning nothing"},
    {Loop::kBodyTopMembers, "body tested at the top on instance members"},
    {Loop::kBodyBottomMembers, "body tested at the bottom on instance members"},
    {Loop::kCallStatementsMembers, "call statements of a procedure adding to its instance's member"},
};

void RegisterBenchFunctions() {
  AIExpressionOpcodes_Register(0);
  AIDataOpcodes_Register(0);
  AIControlOpcodes_Register(0);
  // The variables are registered by their handlers alone, as the engine's
  // libraries register the functions that push references: none gives the
  // address a run could push itself.
  const std::pair<uint32_t, AIHandler> functions[] = {{kAddId, ScriptAdd},
                                                      {kVarSId, PushRegistered<&RegisteredVariables::s>},
                                                      {kVarIId, PushRegistered<&RegisteredVariables::i>}};
  for (const auto& [id, handler] : functions) {
    AIFunctionRecord record{};
    record.mp_Wrapper = handler;
    record.mu32_Id = id;
    record.mu32_Kind = kAIKindLibraryFunction;
    record.mpsz_Name = "BENCH_Function";
    AIFunctionRegistry::Register(record);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Tollix::StartUp();
  int status = 1;
  if (AIValueTypes_Register()) {
    RegisterBenchFunctions();
    AddProcedure add;
    g_pAdd = &add;
    MemberInstance members;
    g_pMembers = &members;
    const char* wrong = nullptr;
    if (!StraightLineSumsWithoutAllocation()) wrong = "straight line: wrong sum or an allocation while running";
    for (const auto& [loop, name] : kCheckedLoops)
      if (wrong == nullptr && !SameAnswers(loop)) {
        std::fprintf(stderr, "script_bench: %s loop: answers differ from Lua's\n", name);
        wrong = "a loop's answers differ from Lua's";
      }
    if (wrong == nullptr && !TickSameAnswers()) wrong = "calls from the engine: answers differ from Lua's";
    if (wrong == nullptr)
      status = RunBenchmarks(argc, argv);
    else
      std::fprintf(stderr, "script_bench: %s\n", wrong);
  }
  AIValueTypes_Shutdown();
  Tollix::Shutdown();
  return status;
}
