// The interpreter's dispatch, alone and against Lua 5.4 on the same work.
//
// Straight line: 20,001 instructions (integer constants and additions)
// executed from a clean context per iteration; dispatch allocates nothing.
//
// Against Lua, three loops that turn on a backward jump, each written once
// as engine code and once as a Lua chunk, checked to give the same answer
// before timing:
//   - counting: s += i; ++i while i < n (locals, compare, jump);
//   - calls: s = add(s, i) through a native function (the function registry
//     here, a registered C function there);
//   - vectors: v = (v + d) * 0.5 on a 3-float vector (the vector keywords
//     here, a table of three numbers there).
// Compare BM_X/Script with BM_X/Lua: the ratio is project/peer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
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

// Rounds per loop run; the counting sum stays inside 32 bits.
constexpr int32_t kRounds = 50000;
constexpr uint32_t kAddId = AIFunctionId(9700, kAINoOwner);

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

enum class Loop { kCounting, kCalls, kVectors };

// Locals: int s at 0, int i at 4, vector v at 8.
struct ScriptLoop {
  AIVarEntry entries[3]{};
  AIVarsDesc locals{};
  AIFunction function{};
  scriptdata::Assembler code;
  AICell* cells = nullptr;
  AICell* end = nullptr;

  explicit ScriptLoop(Loop loop) {
    const uint32_t sizes[3] = {4, 4, 12};
    for (uint32_t k = 0; k < 3; ++k) {
      entries[k].mu32_Offset = k * 4;
      entries[k].mu32_Size = sizes[k];
    }
    locals.mu32_Count = 3;
    locals.mu32_BufferSize = 20;
    locals.mp_Entries = entries;
    function.mp_Locals = &locals;
    function.mu16_LocalSize = 20;
    code.Label("loop");
    switch (loop) {
      case Loop::kCounting:
        code.Op("localvar", {0}).Op("localvar", {1}).Op("intplusaffect");
        break;
      case Loop::kCalls:
        code.Op("localvar", {0}).Op("localvar", {0}).Op("localvar", {1}).Id(kAddId).Op("affect4");
        break;
      case Loop::kVectors:
        code.Op("localvar", {2}).Vector(1.0f, 2.0f, 3.0f).Op("vecplusaffect");
        code.Op("localvar", {2}).Float(0.5f).Op("vecmulaffect");
        break;
    }
    code.Op("localvar_intincaffect", {1});
    code.Op("localvar", {1}).Int(kRounds).Op("intless").Jump("jumptruesp", "loop");
    cells = code.Cells();
    if (cells != nullptr) end = cells + code.Words().size();
  }

  // Runs from zeroed locals; false when the code stopped short of its end.
  bool Run() {
    std::memset(AIInterpreter::GetLocals(), 0, 20);
    AIContext::Get()->BeginInstance(nullptr);
    const AIResult result = AIInterpreter::Run(&function, nullptr, nullptr, 0, cells);
    return cells != nullptr && result == reinterpret_cast<AIResult>(end);
  }
  int32_t Sum() const { return Local<int32_t>(0); }
  float Component(uint32_t k) const { return Local<float>(8 + 4 * k); }
  template <class T>
  static T Local(uint32_t offset) {
    T value;
    std::memcpy(&value, AIInterpreter::GetLocals() + offset, sizeof(T));
    return value;
  }
};

const char* LuaChunk(Loop loop) {
  switch (loop) {
    case Loop::kCounting:
      return "local n = ... local s, i = 0, 0 repeat s = s + i i = i + 1 until i >= n return s";
    case Loop::kCalls:
      return "local n = ... local add = add local s, i = 0, 0 repeat s = add(s, i) i = i + 1 until i >= n return s";
    case Loop::kVectors:
      return "local n = ... local v, d = {0.0, 0.0, 0.0}, {1.0, 2.0, 3.0} local i = 0 "
             "repeat v[1] = v[1] + d[1] v[2] = v[2] + d[2] v[3] = v[3] + d[3] "
             "v[1] = v[1] * 0.5 v[2] = v[2] * 0.5 v[3] = v[3] * 0.5 i = i + 1 until i >= n "
             "return v[1], v[2], v[3]";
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

bool SameAnswers(Loop loop) {
  ScriptLoop script(loop);
  LuaLoop lua(loop);
  if (!script.Run() || !lua.Run()) return false;
  if (loop != Loop::kVectors) return lua_tointeger(lua.state, 1) == script.Sum() && script.Sum() != 0;
  // Floats against doubles: the fixed point (1, 2, 3) is reached by both.
  for (int k = 0; k < 3; ++k)
    if (std::fabs(lua_tonumber(lua.state, k + 1) - script.Component(k)) > 1e-5 || script.Component(k) == 0.0f)
      return false;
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

BENCHMARK_CAPTURE(BM_Script, Counting, Loop::kCounting);
BENCHMARK_CAPTURE(BM_Lua, Counting, Loop::kCounting);
BENCHMARK_CAPTURE(BM_Script, Calls, Loop::kCalls);
BENCHMARK_CAPTURE(BM_Lua, Calls, Loop::kCalls);
BENCHMARK_CAPTURE(BM_Script, Vectors, Loop::kVectors);
BENCHMARK_CAPTURE(BM_Lua, Vectors, Loop::kVectors);

void RegisterBenchFunctions() {
  AIExpressionOpcodes_Register(0);
  AIDataOpcodes_Register(0);
  AIControlOpcodes_Register(0);
  AIFunctionRecord add{};
  add.mp_Wrapper = ScriptAdd;
  add.mu32_Id = kAddId;
  add.mu32_Kind = kAIKindLibraryFunction;
  add.mpsz_Name = "BENCH_Add";
  AIFunctionRegistry::Register(add);
}

}  // namespace

int main(int argc, char** argv) {
  Tollix::StartUp();
  int status = 1;
  if (AIValueTypes_Register()) {
    RegisterBenchFunctions();
    const char* wrong = nullptr;
    if (!StraightLineSumsWithoutAllocation()) wrong = "straight line: wrong sum or an allocation while running";
    else if (!SameAnswers(Loop::kCounting)) wrong = "counting loop: answers differ from Lua's";
    else if (!SameAnswers(Loop::kCalls)) wrong = "call loop: answers differ from Lua's";
    else if (!SameAnswers(Loop::kVectors)) wrong = "vector loop: answers differ from Lua's";
    if (wrong == nullptr)
      status = RunBenchmarks(argc, argv);
    else
      std::fprintf(stderr, "script_bench: %s\n", wrong);
  }
  AIValueTypes_Shutdown();
  Tollix::Shutdown();
  return status;
}
