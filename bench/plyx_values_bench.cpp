// The player's script values against std::unordered_map<std::string, ...>
// on the same names, in one process: interning names into atoms, and
// property lookup on objects (the last-hit cache, the linear search below
// 16 properties and the hash index from 16 on). Each benchmark iteration
// runs both contenders; the counters are medians over the iterations
// (nanoseconds per operation and the ratio player/peer, lower is better;
// target at most 1). Answers are checked equal before anything is timed.
// Counted, not timed: allocations per inline integer store (target 0).
// Reported without a peer: one collection over 50k unreachable objects, in
// nanoseconds per object.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/benchquick.h"
#include "bench/benchrun.h"
#include "bench/benchstats.h"
#include "bench/plyxbenchhost.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/portlayer.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmem.h"

namespace {

using plyxbench::Clock;
using plyxbench::HostCalls;
using plyxbench::NsSince;

// --- host -----------------------------------------------------------------------

// One player with pools, as a host sets it up, and a pool-less context
// whose every block is a counted host call.
struct ValuesSetup {
  plyx::MemContext pooled;
  plyx::MemContext unpooled;
  plyxbench::QuietPort port;
  plyx::HostContext host;
  plyx::HostPlayer* player = nullptr;
  ValuesSetup() {
    plyxbench::InstallHostMemory<256>();
    plyx::PlyxMem::CreatePoolSet(&pooled);
    host.port = &port;
    host.memContext = &pooled;
    player = plyx::HostPlayer::Create(&host);
    if (!player) {
      std::fprintf(stderr, "the player could not be created\n");
      std::abort();
    }
  }
};

ValuesSetup& Values() {
  static ValuesSetup setup;
  return setup;
}

std::vector<std::string> Names(int count) {
  // Short, property-like names (they fit the peer's small-string buffer).
  static const char* const kStems[] = {"x", "y", "width", "onPress", "_alpha", "item", "label", "data"};
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(std::string(kStems[i % 8]) + std::to_string(i));
  return names;
}

void Fail(benchmark::State& state, const char* what) {
  state.SkipWithError(what);
}

// --- interning --------------------------------------------------------------------

void BM_AtomIntern(benchmark::State& state) {
  plyx::PlayerCore* player = Values().player;
  const std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
  std::vector<plyx::ScriptAtom*> atoms;
  std::unordered_map<std::string, size_t> peer;
  for (size_t i = 0; i < names.size(); ++i) {
    atoms.push_back(player->InternAtom(names[i].c_str()));
    peer.emplace(names[i], i);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    plyx::ScriptAtom* a = player->InternAtom(names[i].c_str());
    const auto it = peer.find(names[i]);
    if (a != atoms[it->second] || std::string(a->Chars()) != it->first) return Fail(state, "answers differ");
    plyx::ScriptAtomRef::Release(a);
  }
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const std::string& n : names) {
      plyx::ScriptAtom* a = player->InternAtom(n.c_str());
      benchmark::DoNotOptimize(a);
      plyx::ScriptAtomRef::Release(a);
    }
    ours.push_back(NsSince(t0, static_cast<double>(names.size())));
    t0 = Clock::now();
    for (const std::string& n : names) benchmark::DoNotOptimize(peer.find(n));
    theirs.push_back(NsSince(t0, static_cast<double>(names.size())));
  }
  for (plyx::ScriptAtom* a : atoms) plyx::ScriptAtomRef::Release(a);
  state.counters["plyx_ns"] = Median(ours);
  state.counters["unordered_map_ns"] = Median(theirs);
  state.counters["ratio"] = Median(ours) / Median(theirs);
}
BENCHMARK(BM_AtomIntern)->Arg(64)->Arg(1000)->Arg(10000)->Iterations(benchquick::Rounds(50));

// --- property lookup --------------------------------------------------------------

// range(0): properties per object; range(1): 1 looks the same name up
// again and again (the last-hit cache), 0 cycles through all names.
void BM_PropertyLookup(benchmark::State& state) {
  plyx::PlayerCore* player = Values().player;
  const int count = static_cast<int>(state.range(0));
  const bool repeat = state.range(1) != 0;
  const std::vector<std::string> names = Names(count);
  plyx::ScriptValue holder;
  if (!player->SetNewObject(&holder, false)) return Fail(state, "no object");
  plyx::ScriptObject* object = holder.GetObject();
  std::unordered_map<std::string, double> peer;
  std::vector<plyx::ScriptAtom*> atoms;
  for (int i = 0; i < count; ++i) {
    object->SetMemberNumber(names[i].c_str(), i * 0.5, false, 0);
    peer.emplace(names[i], i * 0.5);
    atoms.push_back(player->InternAtom(names[i].c_str()));
  }
  for (int i = 0; i < count; ++i) {
    const plyx::PropertySlot* s = object->FindSlot(atoms[i]);
    if (!s || s->value.GetNumber() != peer.find(names[i])->second) return Fail(state, "answers differ");
  }
  constexpr int kLookups = 4096;
  std::vector<int> order;
  for (int i = 0; i < kLookups; ++i) order.push_back(repeat ? count / 2 : (i * 7919) % count);
  std::vector<double> ours, theirs;
  double sumOurs = 0, sumTheirs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i : order) sumOurs += object->FindSlot(atoms[i])->value.GetNumber();
    ours.push_back(NsSince(t0, kLookups));
    t0 = Clock::now();
    for (int i : order) sumTheirs += peer.find(names[i])->second;
    theirs.push_back(NsSince(t0, kLookups));
  }
  if (sumOurs != sumTheirs) return Fail(state, "sums differ");
  const bool indexed = object->HasHashIndex();
  for (plyx::ScriptAtom* a : atoms) plyx::ScriptAtomRef::Release(a);
  holder.Clear();
  state.counters["plyx_ns"] = Median(ours);
  state.counters["unordered_map_ns"] = Median(theirs);
  state.counters["ratio"] = Median(ours) / Median(theirs);
  state.counters["hash_index"] = indexed ? 1 : 0;
}
BENCHMARK(BM_PropertyLookup)
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({15, 0})
    ->Args({16, 0})
    ->Args({64, 0})
    ->Args({1024, 0})
    ->Iterations(benchquick::Rounds(50));

// --- inline stores ----------------------------------------------------------------

void BM_InlineIntegerStores(benchmark::State& state) {
  plyx::MemContext* ctx = &Values().unpooled;
  constexpr int kStores = 1 << 16;
  uint64_t calls = 0;
  uint64_t stores = 0;
  plyx::ScriptValue a, b;
  for (auto _ : state) {
    const uint64_t before = HostCalls();
    for (int i = 0; i < kStores; ++i) {
      a.SetInteger(ctx, i * 4095);
      b.Assign(ctx, a);
      b.UpdateNumber(ctx, static_cast<double>(i));
      a.SetBoolean((i & 1) != 0);
    }
    calls += HostCalls() - before;
    stores += 4 * kStores;
  }
  a.Clear();
  b.Clear();
  state.counters["allocs_per_store"] = static_cast<double>(calls) / static_cast<double>(stores);
}
BENCHMARK(BM_InlineIntegerStores)->Iterations(benchquick::Rounds(20));

// --- collection ------------------------------------------------------------------

void BM_Collect50k(benchmark::State& state) {
  plyx::PlayerCore* player = Values().player;
  constexpr int kObjects = 50000;
  std::vector<double> perObject;
  for (auto _ : state) {
    state.PauseTiming();
    const uint32_t before = player->Objects().Count();
    // Pairs that refer to each other: only the collector can reclaim them.
    for (int i = 0; i < kObjects / 2; ++i) {
      plyx::ScriptValue a, b;
      player->SetNewObject(&a, false);
      player->SetNewObject(&b, false);
      a.GetObject()->SetMember("peer", b, false, 0, false);
      b.GetObject()->SetMember("peer", a, false, 0, false);
      a.Clear();
      b.Clear();
    }
    const uint32_t listed = player->Objects().Count() - before;
    player->ResetCollectionsThisFrame();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    const bool ran = player->CollectGarbage(true);
    perObject.push_back(NsSince(t0, listed));
    if (!ran || player->Objects().Count() != before) return Fail(state, "the cycles were not reclaimed");
  }
  state.counters["ns_per_object"] = Median(perObject);
}
BENCHMARK(BM_Collect50k)->Iterations(benchquick::Rounds(5))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
