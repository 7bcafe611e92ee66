// The player's scripts against two peers in the same program: Lua 5.4 and
// Duktape 2.7 (an embeddable interpreter of the same family of language).
// Each workload is the same program on the three sides, written as their
// compilers write it: a counting loop, a summing loop whose total leaves
// the integer range, calls of a one-argument script function (straight,
// with a branch, and one that calls another) and a get/set
// of one object member, in a script function of the player's second kind
// (locals in registers) against the peers' locals; the member loop again
// with the member's name pushed as an inline string; and the summing loop
// by variable names, as frame code on timeline variables (against the
// peers' globals) and in a function of the first kind with its parameter
// and locals by name (against the peers' locals). Names come from the
// constant pool, and every side gets the loop bound the same way (below).
// Every side's answer is checked before the timed rounds and after each
// one; the sides alternate inside each round, and the figures are the
// medians of the rounds (ratios: ours over the peer's). Array.sort of the
// same script values against Duktape's Array.prototype.sort: numbers with a
// script comparator and strings in the default order, the sorted arrays
// checked equal to std::sort of the same values first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <duktape.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "bench/benchquick.h"
#include "bench/benchrun.h"
#include "bench/benchstats.h"
#include "bench/plyxbenchhost.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/portlayer.h"
#include "plyx/core/script/interpreter.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"
#include "tools/plyxauthoring/avmasm.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace {

using plyxbench::Clock;
using plyxbench::NsSince;
using A = plyx::authoring::AvmAsm;

// A port whose wall clock counts its reads.
class CountingPort final : public plyxbench::QuietPort {
 public:
  uint64_t reads = 0;
  int64_t GetMilliseconds() override { return static_cast<int64_t>(++reads); }
};

// One player with pools and a level-0 movie whose root runs the code.
struct ScriptSetup {
  plyx::MemContext pooled;
  CountingPort port;
  plyx::HostContext host;
  plyx::HostPlayer* player = nullptr;
  plyx::SpriteInstance* root = nullptr;
  std::vector<uint8_t> movie;
  ScriptSetup() {
    plyxbench::InstallHostMemory<256>();
    plyx::PlyxMem::CreatePoolSet(&pooled);
    host.port = &port;
    host.memContext = &pooled;
    player = plyx::HostPlayer::Create(&host);
    if (!player) std::abort();
    player->SetCurrentContext(player->Security().FindOrCreateContext("http://www.example.com/m.swf", 1,
                                                                     plyx::SecurityManager::kReuse));
    plyx::authoring::SwfWriter w("UEF", 8, plyx::authoring::SwfRect{}, 30 << 8, 1);
    w.ShowFrame().End();
    movie = w.Finish();
    root = plyx::SpriteInstance::Create(player, 0);
    if (!root || !root->LoadFromMemory(movie.data(), movie.size(), plyx::SpriteInstance::kBorrow)) std::abort();
    player->AddLevelRoot(root);
    root->GotoFrame(0, false);
  }
  bool Run(const std::vector<uint8_t>& code) {
    return player->QueueActions(root, code.data(), static_cast<int32_t>(code.size())) &&
           player->ExecuteActions(false);
  }
  // The root's variable as a number (NaN when it is missing).
  double Number(const char* name) {
    plyx::ScriptValue v;
    double n = std::nan("");
    if (player->GetMemberByName(root->Object(), name, &v)) n = player->ToNumber(v);
    v.Clear();
    return n;
  }
};

ScriptSetup& Setup() {
  static ScriptSetup setup;
  return setup;
}

// --- the peers ----------------------------------------------------------------------

struct LuaPeer {
  lua_State* L = luaL_newstate();
  LuaPeer() { luaL_openlibs(L); }
  ~LuaPeer() { lua_close(L); }
  // Runs the chunk and answers its first result as a number.
  bool Run(const std::string& chunk, double* out) {
    if (luaL_dostring(L, chunk.c_str()) != LUA_OK) {
      std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
      lua_settop(L, 0);
      return false;
    }
    *out = lua_tonumber(L, -1);
    lua_settop(L, 0);
    return true;
  }
  // Calls the global function run(n).
  bool Call(double n, double* out) {
    lua_getglobal(L, "run");
    lua_pushinteger(L, static_cast<lua_Integer>(n));  // the bound as a literal would be
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
      lua_settop(L, 0);
      return false;
    }
    *out = lua_tonumber(L, -1);
    lua_settop(L, 0);
    return true;
  }
};

struct DukPeer {
  duk_context* ctx = duk_create_heap_default();
  ~DukPeer() { duk_destroy_heap(ctx); }
  bool Eval(const std::string& text) {
    if (duk_peval_string(ctx, text.c_str()) != 0) {
      std::fprintf(stderr, "duktape: %s\n", duk_safe_to_string(ctx, -1));
      duk_pop(ctx);
      return false;
    }
    duk_pop(ctx);
    return true;
  }
  // Calls the global function run(n).
  bool Call(double n, double* out) {
    duk_get_global_string(ctx, "run");
    duk_push_number(ctx, n);
    const bool ok = duk_pcall(ctx, 1) == 0;
    *out = ok ? duk_get_number(ctx, -1) : std::nan("");
    duk_pop(ctx);
    return ok;
  }
};

// --- the loops ----------------------------------------------------------------------

// Iterations of each loop (few under the quick switch).
const int32_t kLoopCount = benchquick::Pick(1000000, 2000);

// One program on the three sides. Every side gets the loop bound the same
// way: the player's code passes it to its function as an argument (a
// register or a local of that function), the peers' run(n) take it as a
// parameter; timeline code, which has no locals, stores it in a timeline
// variable, and the peers then store it in a global of theirs.
struct Workload {
  const char* name;
  std::vector<uint8_t> ours;  // sets the root variable "result"
  std::string lua;            // defines a global function run(n)
  std::string js;             // defines a global function run(n)
  double expected;
  double actionsPerTurn = 0;  // of the player's loop body (for the clock check)
};

// Names come from the constant pool, as the compiler writes them.
enum Names : uint8_t { kResult, kF, kX, kG, kN, kI, kS, kH };
A Program() {
  A a;
  a.ConstantPool({"result", "f", "x", "g", "n", "i", "s", "h"});
  return a;
}

// result = f(n), with the loop bound as f's one argument.
std::vector<uint8_t> CallF(A& a, A::Label end) {
  a.Bind(end);
  a.Push({A::C8(kResult), A::Int(kLoopCount), A::Int(1), A::C8(kF)}).Op("CallFunction").Op("SetVariable");
  return a.Bytes();
}

// while (r1 < r3) { body; r1++ }: the bound is the parameter in register 3.
template <typename Body>
void WhileLoop(A& a, Body body) {
  A::Label loop = a.NewLabel(), done = a.NewLabel();
  a.Push({A::Int(0)}).StoreRegister(1).Op("Pop");
  a.Bind(loop).Push({A::Reg(1), A::Reg(3)}).Op("Less2").Op("Not").If(done);
  body();
  a.Push({A::Reg(1)}).Op("Increment").StoreRegister(1).Op("Pop").Jump(loop);
  a.Bind(done);
}

// A function of the second kind with registers 1 and 2 free and the
// parameter n in register 3.
void DefineF(A& a, A::Label end) { a.DefineFunction2("f", 4, 0x2A, {{3, "n"}}, end); }

const double kSum = static_cast<double>(kLoopCount) * (kLoopCount - 1) / 2;

Workload Counting() {
  A a = Program();
  A::Label end = a.NewLabel();
  DefineF(a, end);
  WhileLoop(a, [] {});
  a.Push({A::Reg(1)}).Op("Return");
  return {"counting", CallF(a, end), "function run(n) local i = 0 while i < n do i = i + 1 end return i end",
          "function run(n) { var i = 0; while (i < n) i++; return i; }", static_cast<double>(kLoopCount), 9};
}

Workload Summing() {
  A a = Program();
  A::Label end = a.NewLabel();
  DefineF(a, end);
  a.Push({A::Int(0)}).StoreRegister(2).Op("Pop");
  WhileLoop(a, [&] { a.Push({A::Reg(2), A::Reg(1)}).Op("Add2").StoreRegister(2).Op("Pop"); });
  a.Push({A::Reg(2)}).Op("Return");
  return {"summing", CallF(a, end),
          "function run(n) local s, i = 0, 0 while i < n do s = s + i i = i + 1 end return s end",
          "function run(n) { var s = 0, i = 0; while (i < n) { s += i; i++; } return s; }", kSum};
}

// i = g(i) in a loop. g(x) is x + 1; or, with a branch, 0 for a negative
// x and x + 1 otherwise; or h(x) with h(x) = x + 1, so that each call of g
// enters g's frame (a call site evaluates only a callee that calls
// nothing).
enum class Callee { kStraight, kBranching, kCaller };
Workload Calls(Callee callee) {
  A a = Program();
  A::Label gEnd = a.NewLabel(), end = a.NewLabel(), loop = a.NewLabel(), done = a.NewLabel();
  const bool branching = callee == Callee::kBranching;
  if (callee == Callee::kCaller) {
    A::Label hEnd = a.NewLabel();
    a.DefineFunction2("h", 2, 0x2A, {{1, "x"}}, hEnd);
    a.Push({A::Reg(1), A::Int(1)}).Op("Add2").Op("Return");
    a.Bind(hEnd);
  }
  a.DefineFunction2("g", 2, 0x2A, {{1, "x"}}, gEnd);
  if (callee == Callee::kCaller) {
    a.Push({A::Reg(1), A::Int(1), A::C8(kH)}).Op("CallFunction").Op("Return");
  } else if (branching) {
    A::Label negative = a.NewLabel();
    a.Push({A::Reg(1), A::Int(0)}).Op("Less2").If(negative);
    a.Push({A::Reg(1), A::Int(1)}).Op("Add2").Op("Return");
    a.Bind(negative).Push({A::Int(0)}).Op("Return");
  } else {
    a.Push({A::Reg(1), A::Int(1)}).Op("Add2").Op("Return");
  }
  a.Bind(gEnd);
  DefineF(a, end);
  a.Push({A::Int(0)}).StoreRegister(1).Op("Pop");
  a.Bind(loop).Push({A::Reg(1), A::Reg(3)}).Op("Less2").Op("Not").If(done);
  a.Push({A::Reg(1), A::Int(1), A::C8(kG)}).Op("CallFunction").StoreRegister(1).Op("Pop").Jump(loop);
  a.Bind(done);
  a.Push({A::Reg(1)}).Op("Return");
  if (callee == Callee::kCaller)
    return {"calls, callee calling", CallF(a, end),
            "function h(x) return x + 1 end function g(x) return h(x) end "
            "function run(n) local i = 0 while i < n do i = g(i) end return i end",
            "function h(x) { return x + 1; } function g(x) { return h(x); } "
            "function run(n) { var i = 0; while (i < n) i = g(i); return i; }",
            static_cast<double>(kLoopCount)};
  if (branching)
    return {"calls, branching callee", CallF(a, end),
            "function g(x) if x < 0 then return 0 end return x + 1 end "
            "function run(n) local i = 0 while i < n do i = g(i) end return i end",
            "function g(x) { if (x < 0) return 0; return x + 1; } "
            "function run(n) { var i = 0; while (i < n) i = g(i); return i; }",
            static_cast<double>(kLoopCount)};
  return {"calls", CallF(a, end),
          "function g(x) return x + 1 end "
          "function run(n) local i = 0 while i < n do i = g(i) end return i end",
          "function g(x) { return x + 1; } "
          "function run(n) { var i = 0; while (i < n) i = g(i); return i; }",
          static_cast<double>(kLoopCount)};
}

// o.x = o.x + 1 with the member's name from the pool, or pushed as an
// inline string (older compilers and hand-written code do that).
Workload Members(bool inlineNames) {
  A a = Program();
  A::Label end = a.NewLabel();
  DefineF(a, end);
  const A::Value x = inlineNames ? A::Str("x") : A::C8(kX);
  a.Push({A::C8(kX), A::Int(0), A::Int(1)}).Op("InitObject").StoreRegister(2).Op("Pop");
  WhileLoop(a, [&] {
    a.Push({A::Reg(2), x, A::Reg(2), x}).Op("GetMember");
    a.Push({A::Int(1)}).Op("Add2").Op("SetMember");
  });
  a.Push({A::Reg(2), x}).Op("GetMember").Op("Return");
  return {inlineNames ? "members, inline names" : "members", CallF(a, end),
          "function run(n) local o = { x = 0 } local i = 0 "
          "while i < n do o.x = o.x + 1 i = i + 1 end return o.x end",
          "function run(n) { var o = { x: 0 }, i = 0; "
          "while (i < n) { o.x = o.x + 1; i++; } return o.x; }",
          static_cast<double>(kLoopCount)};
}

// The loop of a sum by variable names, as a compiler writes it for names
// that are not registers: i < n, s = s + i and i++ each through
// GetVariable and SetVariable of pool names.
void SumByName(A& a) {
  A::Label loop = a.NewLabel(), done = a.NewLabel();
  a.Bind(loop).Push({A::C8(kI)}).Op("GetVariable").Push({A::C8(kN)}).Op("GetVariable");
  a.Op("Less2").Op("Not").If(done);
  a.Push({A::C8(kS), A::C8(kS)}).Op("GetVariable").Push({A::C8(kI)}).Op("GetVariable").Op("Add2").Op("SetVariable");
  a.Push({A::C8(kI), A::C8(kI)}).Op("GetVariable").Op("Increment").Op("SetVariable");
  a.Jump(loop).Bind(done);
}

// Frame code on timeline variables against the peers' globals.
Workload Timeline() {
  A a = Program();
  a.Push({A::C8(kN), A::Int(kLoopCount)}).Op("SetVariable");
  a.Push({A::C8(kI), A::Int(0)}).Op("SetVariable");
  a.Push({A::C8(kS), A::Int(0)}).Op("SetVariable");
  SumByName(a);
  a.Push({A::C8(kResult), A::C8(kS)}).Op("GetVariable").Op("SetVariable");
  return {"timeline variables", a.Bytes(),
          "function run(n0) n = n0 i = 0 s = 0 while i < n do s = s + i i = i + 1 end return s end",
          "var n = 0, i = 0, s = 0; "
          "function run(n0) { n = n0; i = 0; s = 0; while (i < n) { s = s + i; i = i + 1; } return s; }",
          kSum};
}

// A function of the first kind: its parameter and locals by name.
Workload FirstKind() {
  A a = Program();
  A::Label end = a.NewLabel();
  a.DefineFunction("f", {"n"}, end);
  a.Push({A::C8(kI), A::Int(0)}).Op("DefineLocal");
  a.Push({A::C8(kS), A::Int(0)}).Op("DefineLocal");
  SumByName(a);
  a.Push({A::C8(kS)}).Op("GetVariable").Op("Return");
  return {"first-kind function", CallF(a, end),
          "function run(n) local i, s = 0, 0 while i < n do s = s + i i = i + 1 end return s end",
          "function run(n) { var i = 0, s = 0; while (i < n) { s = s + i; i = i + 1; } return s; }", kSum};
}

constexpr int64_t kWorkloads = 9;
Workload MakeWorkload(int64_t index) {
  switch (index) {
    case 0: return Counting();
    case 1: return Summing();
    case 2: return Calls(Callee::kStraight);
    case 3: return Calls(Callee::kBranching);
    case 4: return Calls(Callee::kCaller);
    case 5: return Members(false);
    case 6: return Members(true);
    case 7: return Timeline();
    default: return FirstKind();
  }
}

void BM_Loop(benchmark::State& state) {
  const Workload w = MakeWorkload(state.range(0));
  state.SetLabel(w.name);
  LuaPeer lua;
  DukPeer duk;
  double answer = 0;
  if (!lua.Run(w.lua + " return 0", &answer) || !duk.Eval(w.js)) {
    state.SkipWithError("a peer did not compile the program");
    return;
  }
  // Every side's answer is checked once before the timed rounds.
  const double n = kLoopCount;
  bool ok = Setup().Run(w.ours) && Setup().Number("result") == w.expected;
  ok = ok && lua.Call(n, &answer) && answer == w.expected;
  ok = ok && duk.Call(n, &answer) && answer == w.expected;
  if (!ok) {
    state.SkipWithError("a side's first answer is wrong");
    return;
  }
  std::vector<double> ours, luaNs, dukNs;
  const uint64_t readsBefore = Setup().port.reads;
  int64_t rounds = 0;
  for (auto _ : state) {
    // The sides take turns in the order of the round.
    for (int k = 0; k < 3; ++k) {
      const int side = static_cast<int>((k + rounds) % 3);
      answer = std::nan("");
      const auto t0 = Clock::now();
      if (side == 0) {
        ok = Setup().Run(w.ours);
        ours.push_back(NsSince(t0, kLoopCount));
        answer = Setup().Number("result");
      } else if (side == 1) {
        ok = lua.Call(n, &answer);
        luaNs.push_back(NsSince(t0, kLoopCount));
      } else {
        ok = duk.Call(n, &answer);
        dukNs.push_back(NsSince(t0, kLoopCount));
      }
      if (!ok || answer != w.expected) {
        char text[160];
        std::snprintf(text, sizeof text, "%s: side %d answered %.17g, not %.17g", w.name, side, answer,
                      w.expected);
        state.SkipWithError(text);
        return;
      }
    }
    ++rounds;
  }
  state.counters["plyx_ns"] = Median(ours);
  state.counters["lua_ns"] = Median(luaNs);
  state.counters["duktape_ns"] = Median(dukNs);
  state.counters["vs_lua"] = Median(ours) / Median(luaNs);
  state.counters["vs_duktape"] = Median(ours) / Median(dukNs);
  if (w.actionsPerTurn > 0) {
    // The time limit reads the clock once per 65535 actions.
    const double actions = w.actionsPerTurn * kLoopCount * static_cast<double>(rounds);
    state.counters["clock_reads_per_65535_actions"] =
        static_cast<double>(Setup().port.reads - readsBefore) / (actions / 65535.0);
  }
}
BENCHMARK(BM_Loop)
    ->DenseRange(0, kWorkloads - 1)
    ->Iterations(benchquick::Rounds(7))
    ->Unit(benchmark::kMillisecond);

// --- sorting ------------------------------------------------------------------------

// The same values on both sides: distinct integers, or their texts.
struct SortData {
  std::vector<int32_t> keys;
  std::vector<std::string> texts;
  explicit SortData(int count) {
    std::mt19937 rng(5);
    for (int i = 0; i < count; ++i) keys.push_back(i * 7 - 300000);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (int32_t k : keys) texts.push_back("k" + std::to_string(k));
  }
};

// a.sort(cmp) with cmp(x, y) = x - y for numbers, a.sort() for strings.
std::vector<uint8_t> OurSort(bool numeric) {
  A a;
  a.ConstantPool({"cmp", "a", "sort"});
  if (numeric) {
    A::Label end = a.NewLabel();
    a.DefineFunction2("cmp", 3, 0x2A, {{1, "x"}, {2, "y"}}, end);
    a.Push({A::Reg(1), A::Reg(2)}).Op("Subtract").Op("Return");
    a.Bind(end);
    a.Push({A::C8(0)}).Op("GetVariable").Push({A::Int(1)});
  } else {
    a.Push({A::Int(0)});
  }
  a.Push({A::C8(1)}).Op("GetVariable").Push({A::C8(2)}).Op("CallMethod").Op("Pop");
  return a.Bytes();
}

void BM_SortAgainstDuktape(benchmark::State& state) {
  const bool numeric = state.range(0) == 1;
  const int count = static_cast<int>(state.range(1));
  state.SetLabel(numeric ? "numbers, script comparator" : "strings, default order");
  const SortData data(count);
  std::vector<std::string> expected;
  if (numeric) {
    std::vector<int32_t> sorted = data.keys;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t k : sorted) expected.push_back(std::to_string(k));
  } else {
    expected = data.texts;
    std::sort(expected.begin(), expected.end());
  }
  plyx::PlayerCore* player = Setup().player;
  plyx::MemContext* context = player->Context();
  plyx::ScriptObject* root = Setup().root->Object();
  const std::vector<uint8_t> code = OurSort(numeric);
  A makeArray;
  makeArray.Push({A::Str("a"), A::Int(0)}).Op("InitArray").Op("SetVariable");
  const std::vector<uint8_t> newArray = makeArray.Bytes();
  DukPeer duk;
  if (!duk.Eval("function cmp(x, y) { return x - y; }")) {
    state.SkipWithError("duktape did not compile the comparator");
    return;
  }
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    state.PauseTiming();
    // a = [] made by a script (the array class's methods come with it),
    // then filled here.
    plyx::ScriptValue array;
    if (!Setup().Run(newArray) || !player->GetMemberByName(root, "a", &array) || !array.GetObject()) {
      state.SkipWithError("the script did not make the array");
      return;
    }
    for (int i = 0; i < count; ++i) {
      plyx::ScriptValue v;
      if (numeric)
        v.SetNumber(context, data.keys[static_cast<size_t>(i)]);
      else
        v.SetChars(context, data.texts[static_cast<size_t>(i)].c_str());
      array.GetObject()->SetElement(i, v, true);
    }
    array.Clear();
    duk_push_array(duk.ctx);
    for (int i = 0; i < count; ++i) {
      if (numeric)
        duk_push_int(duk.ctx, data.keys[static_cast<size_t>(i)]);
      else
        duk_push_string(duk.ctx, data.texts[static_cast<size_t>(i)].c_str());
      duk_put_prop_index(duk.ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    duk_put_global_string(duk.ctx, "a");
    state.ResumeTiming();

    auto t0 = Clock::now();
    const bool ran = Setup().Run(code);
    ours.push_back(NsSince(t0, 1) / 1e6);
    t0 = Clock::now();
    const bool dukRan = duk.Eval(numeric ? "a.sort(cmp)" : "a.sort()");
    theirs.push_back(NsSince(t0, 1) / 1e6);

    state.PauseTiming();
    bool same = ran && dukRan;
    plyx::ScriptValue sorted;
    same = same && player->GetMemberByName(root, "a", &sorted) && sorted.GetObject();
    duk_get_global_string(duk.ctx, "a");
    for (int i = 0; same && i < count; ++i) {
      plyx::ScriptValue v;
      sorted.GetObject()->GetElement(i, &v);
      char* t = player->ValueToString(v);
      same = t && expected[static_cast<size_t>(i)] == t;
      if (t) plyx::PlyxMem::FreeEntry(t);
      v.Clear();
      duk_get_prop_index(duk.ctx, -1, static_cast<duk_uarridx_t>(i));
      same = same && expected[static_cast<size_t>(i)] == duk_safe_to_string(duk.ctx, -1);
      duk_pop(duk.ctx);
    }
    duk_pop(duk.ctx);
    sorted.Clear();
    if (!same) {
      state.SkipWithError("a sorted array differs from std::sort of the same values");
      return;
    }
    state.ResumeTiming();
  }
  state.counters["plyx_ms"] = Median(ours);
  state.counters["duktape_ms"] = Median(theirs);
  state.counters["vs_duktape"] = Median(ours) / Median(theirs);
}
BENCHMARK(BM_SortAgainstDuktape)
    ->Args({1, benchquick::Pick(20000, 300)})
    ->Args({0, benchquick::Pick(100000, 1000)})
    ->Iterations(benchquick::Rounds(5))
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
