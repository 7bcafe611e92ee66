// The player's scripts. Array.sort against std::sort with the same
// comparator on 100k distinct keys, numbers (NUMERIC) and strings (string
// order): the orders are checked equal before anything is timed; target at
// most 2x. Without a peer (no such runtime in Debian), reported per item:
// a loop of 1e6 iterations in ns per action, 1e5 calls of a
// DefineFunction2 in ns per call, and the clock reads of the time limit
// (counted: one per 65535 actions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/benchrun.h"
#include "bench/benchstats.h"
#include "bench/plyxbenchhost.h"
#include "plyx/classes/natives/builtinnatives.h"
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
};

ScriptSetup& Setup() {
  static ScriptSetup setup;
  return setup;
}

// Calls a native on self with the arguments; the result is kept in out.
void CallNative(void (*handler)(plyx::NativeCall&, uint32_t), uint32_t index, plyx::ScriptObject* self,
                plyx::ScriptValue* args, int32_t count, plyx::ScriptValue* out) {
  plyx::NativeCall call;
  call.player = Setup().player;
  call.self = self;
  call.args = args;
  call.argCount = count;
  call.result = out;
  handler(call, index);
}

// --- sorting ------------------------------------------------------------------------

void BM_SortAgainstStdSort(benchmark::State& state) {
  const bool numeric = state.range(0) == 1;
  plyx::PlayerCore* player = Setup().player;
  plyx::MemContext* context = player->Context();
  const int kCount = static_cast<int>(state.range(1));
  std::mt19937 rng(5);
  std::vector<int32_t> keys(kCount);
  for (int i = 0; i < kCount; ++i) keys[static_cast<size_t>(i)] = i * 7 - 300000;
  std::shuffle(keys.begin(), keys.end(), rng);
  std::vector<std::string> texts;
  for (int32_t k : keys) texts.push_back("k" + std::to_string(k));
  plyx::ScriptValue array;
  plyx::ScriptValue options;
  options.SetNumber(context, numeric ? plyx::kSortNumeric : 0);
  std::vector<double> ours, theirs;
  bool checked = false;
  for (auto _ : state) {
    state.PauseTiming();
    array.Clear();
    player->SetNewArray(&array);
    for (int i = 0; i < kCount; ++i) {
      plyx::ScriptValue v;
      if (numeric)
        v.SetNumber(context, keys[static_cast<size_t>(i)]);
      else
        v.SetChars(context, texts[static_cast<size_t>(i)].c_str());
      array.GetObject()->SetElement(i, v, true);
    }
    std::vector<int32_t> peerKeys = keys;
    std::vector<std::string> peerTexts = texts;
    state.ResumeTiming();
    plyx::ScriptValue result;
    auto t0 = Clock::now();
    CallNative(&plyx::ArrayNatives, 10, array.GetObject(), &options, 1, &result);
    ours.push_back(NsSince(t0, 1) / 1e6);
    result.Clear();
    t0 = Clock::now();
    if (numeric)
      std::sort(peerKeys.begin(), peerKeys.end(), [](int32_t a, int32_t b) { return a < b; });
    else
      std::sort(peerTexts.begin(), peerTexts.end(),
                [](const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
    theirs.push_back(NsSince(t0, 1) / 1e6);
    if (!checked) {
      state.PauseTiming();
      for (int i = 0; i < kCount; ++i) {
        plyx::ScriptValue v;
        array.GetObject()->GetElement(i, &v);
        char* t = player->ValueToString(v);
        const std::string expected = numeric ? std::to_string(peerKeys[static_cast<size_t>(i)])
                                             : peerTexts[static_cast<size_t>(i)];
        const bool same = t && expected == t;
        if (t) plyx::PlyxMem::FreeEntry(t);
        v.Clear();
        if (!same) {
          array.Clear();
          state.SkipWithError("the orders differ");
          return;
        }
      }
      checked = true;
      state.ResumeTiming();
    }
  }
  array.Clear();
  options.Clear();
  state.counters["plyx_ms"] = Median(ours);
  state.counters["std_sort_ms"] = Median(theirs);
  state.counters["ratio"] = Median(ours) / Median(theirs);
}
BENCHMARK(BM_SortAgainstStdSort)->Args({1, 100000})->Args({0, 100000})->Iterations(1)->Unit(benchmark::kMillisecond);

// --- the interpreter ------------------------------------------------------------------

void BM_LoopActions(benchmark::State& state) {
  // for (r1 = 0; r1 < 1e6; r1++) {}: 8 actions per iteration
  // (Push, Less2 fused with Not and If, Push, Increment, StoreRegister
  // fused with Pop, Jump... counted as written).
  A a;
  A::Label loop = a.NewLabel(), done = a.NewLabel();
  a.Push({A::Int(0)}).StoreRegister(1).Op("Pop");
  a.Bind(loop).Push({A::Reg(1), A::Int(1000000)}).Op("Less2").Op("Not").If(done);
  a.Push({A::Reg(1)}).Op("Increment").StoreRegister(1).Op("Pop").Jump(loop);
  a.Bind(done);
  const std::vector<uint8_t> code = a.Bytes();
  constexpr double kActionsPerIteration = 9;  // as written: Push Less2 Not If Push Increment Store Pop Jump
  std::vector<double> ns;
  uint64_t readsBefore = Setup().port.reads;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!Setup().Run(code)) {
      state.SkipWithError("the loop did not run");
      return;
    }
    ns.push_back(NsSince(t0, 1e6 * kActionsPerIteration));
  }
  state.counters["ns_per_action"] = Median(ns);
  const double reads = static_cast<double>(Setup().port.reads - readsBefore);
  state.counters["clock_reads_per_65535_actions"] =
      reads / (static_cast<double>(state.iterations()) * 1e6 * kActionsPerIteration / 65535.0);
}
BENCHMARK(BM_LoopActions)->Iterations(1);

void BM_FunctionCalls(benchmark::State& state) {
  // function f(x) { return x + 1 } (DefineFunction2, x in register 1),
  // called 1e5 times from a loop.
  A a;
  A::Label end = a.NewLabel(), loop = a.NewLabel(), done = a.NewLabel();
  a.DefineFunction2("f", 2, 0x2A, {{1, "x"}}, end);
  a.Push({A::Reg(1), A::Int(1)}).Op("Add2").Op("Return");
  a.Bind(end);
  a.Push({A::Int(0)}).StoreRegister(1).Op("Pop");
  a.Bind(loop).Push({A::Reg(1), A::Int(100000)}).Op("Less2").Op("Not").If(done);
  a.Push({A::Reg(1), A::Int(1), A::Str("f")}).Op("CallFunction").StoreRegister(1).Op("Pop").Jump(loop);
  a.Bind(done);
  const std::vector<uint8_t> code = a.Bytes();
  std::vector<double> ns;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!Setup().Run(code)) {
      state.SkipWithError("the calls did not run");
      return;
    }
    ns.push_back(NsSince(t0, 1e5));
  }
  state.counters["ns_per_call"] = Median(ns);
}
BENCHMARK(BM_FunctionCalls)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
