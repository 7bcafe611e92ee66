// The player's runtime layer against peers on the same inputs, in one
// process: the pool allocator against the C library's malloc and mimalloc
// (opened at run time when installed), the formatter against snprintf, the
// UTF-8 / UTF-16 conversions against iconv, and the ordered list against
// std::map. Each benchmark iteration runs every contender once; the
// counters are medians over the iterations (nanoseconds per operation and
// the ratio player/peer, lower is better). Answers are checked equal before
// anything is timed. Targets: pools within 1.5x of mimalloc and faster than
// malloc on the small classes, the formatter within 1.5x of snprintf, the
// conversions no slower than iconv. Counted, not timed: a free asks the
// host for nothing and formatting allocates nothing (`*_host_calls`,
// `format_news`, both 0).
#include <benchmark/benchmark.h>

#include <iconv.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/benchquick.h"
#include "bench/benchrun.h"
#include "bench/benchstats.h"
#include "bench/countingnew.h"
#include "bench/mimallocpeer.h"
#include "bench/plyxbenchhost.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/host/runtime/plyxformat.h"
#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxlist.h"
#include "plyx/host/runtime/plyxmem.h"

namespace {

using benchpeer::Mi;
using plyxbench::Clock;
using plyxbench::HostCalls;
using plyxbench::NsSince;

// --- host callbacks -----------------------------------------------------------

struct PlyxSetup {
  // Filled in place by CreatePoolSet, and the player allocations in this benchmark draw on it. The
  // host memory callbacks have to be installed first.
  plyx::MemContext context;
  PlyxSetup() {
    plyxbench::InstallHostMemory<64>();
    plyx::PlyxMem::CreatePoolSet(&context);
  }
};

// The function-local static is built on the first call, so the callbacks and the pool set are
// ready before a caller can get at the context; later calls return the same object.
PlyxSetup& Plyx() {
  static PlyxSetup setup;
  return setup;
}

// --- allocators -----------------------------------------------------------------

using benchpeer::AllocFn;
using benchpeer::FreeFn;

// An allocator reduced to two plain function pointers, so each one is reached through the same
// kind of indirect call.
struct Contender {
  const char* name;
  AllocFn alloc;
  FreeFn free;
};

// Set before anything is timed, so the wrapper costs what malloc's does.
plyx::MemContext* g_PlyxContext = nullptr;

// Allocators() must have run first, since it sets the context used here. Freeing needs no context,
// just the block.
void* PlyxAlloc(size_t n) { return plyx::PlyxMem::Alloc(n, 8, g_PlyxContext); }
void PlyxFree(void* p) { plyx::PlyxMem::Free(p); }
void* MallocAlloc(size_t n) { return std::malloc(n); }
void MallocFree(void* p) { std::free(p); }

// The order is relied on: TimeTrace reads index 0 as the player, 1 as malloc and 2, when present,
// as mimalloc.
std::vector<Contender> Allocators() {
  g_PlyxContext = &Plyx().context;
  std::vector<Contender> all = {{"plyx", &PlyxAlloc, &PlyxFree}, {"malloc", &MallocAlloc, &MallocFree}};
  if (Mi().alloc) all.push_back({"mimalloc", Mi().alloc, Mi().free});
  return all;
}

// One step of a trace: allocate size into slot, or free slot (size 0).
struct TraceStep {
  // Index into the slots table of RunTrace, which holds 8192 entries.
  uint32_t slot;
  uint32_t size;
};

// Fills slots 0 to count - 1, then frees them last to first: a count of 3 allocates 0, 1, 2 and
// frees 2, 1, 0. The size must not be 0, which RunTrace would take for a free.
std::vector<TraceStep> SizeTrace(uint32_t size, uint32_t count) {
  std::vector<TraceStep> t;
  for (uint32_t i = 0; i < count; ++i) t.push_back({i, size});
  for (uint32_t i = 0; i < count; ++i) t.push_back({count - 1 - i, 0});
  return t;
}

// A player-like mix: mostly small records, some strings and buffers, a live
// set that rises and falls.
std::vector<TraceStep> PlayerTrace() {
  // The fixed seed gives the same trace on each run, and TimeTrace hands that one trace to all
  // contenders.
  std::mt19937 rng(42);
  std::vector<TraceStep> t;
  std::vector<uint32_t> live, free;
  // A stack of unused slots, pushed in descending order so that slot 0 is handed out first. Its
  // 4096 entries also cap the number of live blocks.
  for (uint32_t i = 0; i < 4096; ++i) free.push_back(4095 - i);
  for (int step = 0; step < 60000; ++step) {
    // Each cycle of 20000 steps allocates with 60 % probability in its first half and 40 % in its
    // second, so the live set climbs to around 2000 blocks and drains again, three times in 60000
    // steps. An empty live set forces an allocation and an empty free stack forces a free, so
    // neither branch pops from an empty vector.
    const bool grow = live.empty() || (free.size() > 0 && rng() % 100 < (step % 20000 < 10000 ? 60u : 40u));
    if (grow) {
      const uint32_t slot = free.back();
      free.pop_back();
      const uint32_t r = rng() % 100;
      // The bands are 40 % of 8 to 16 bytes, 40 % of 17 to 64, 16 % of 65 to 160 and 4 % of 161 to
      // 1060.
      const uint32_t size = r < 40 ? 8 + rng() % 9 : r < 80 ? 17 + rng() % 48 : r < 96 ? 65 + rng() % 96 : 161 + rng() % 900;
      t.push_back({slot, size});
      live.push_back(slot);
    } else {
      const size_t i = rng() % live.size();
      t.push_back({live[i], 0});
      free.push_back(live[i]);
      // The last live slot takes the place of the freed one, which removes it in constant time;
      // the order of the live list does not matter because victims are picked at random.
      live[i] = live.back();
      live.pop_back();
    }
  }
  // Freeing what is left balances the trace, so it can be replayed without blocks piling up from
  // run to run.
  for (uint32_t slot : live) t.push_back({slot, 0});
  return t;
}

// Runs the trace, writing a pattern into each block and checking it on
// free; false when a block is missing or was overwritten.
bool RunTrace(const Contender& c, const std::vector<TraceStep>& trace, std::vector<void*>& slots) {
  bool ok = true;
  for (const TraceStep& s : trace) {
    if (s.size) {
      void* p = c.alloc(s.size);
      if (!p) return false;
      // The pattern is the slot number in the first four bytes, so sizes must be at least 4. If
      // two live blocks shared an address, the later write would replace the earlier number and
      // the earlier slot's check would fail.
      std::memcpy(p, &s.slot, sizeof s.slot);
      slots[s.slot] = p;
    } else {
      uint32_t got;
      std::memcpy(&got, slots[s.slot], sizeof got);
      ok &= got == s.slot;
      c.free(slots[s.slot]);
    }
  }
  return ok;
}

void TimeTrace(benchmark::State& state, const std::vector<TraceStep>& trace) {
  const std::vector<Contender> all = Allocators();
  // Larger than the highest slot of either trace: 3999 from SizeTrace as called here and 4095 from
  // PlayerTrace.
  std::vector<void*> slots(8192);
  // This checking pass also warms up each allocator before the first timed run.
  for (const Contender& c : all) {
    if (!RunTrace(c, trace, slots)) {
      state.SkipWithError((std::string(c.name) + " gave a wrong block").c_str());
      return;
    }
  }
  std::vector<std::vector<double>> ns(all.size());
  uint64_t freeHostCalls = 0;
  for (auto _ : state) {
    // The contenders take turns within one iteration, so a slow spell of the machine tends to hit
    // them alike and the ratios below stay comparable.
    for (size_t i = 0; i < all.size(); ++i) {
      const Clock::time_point t0 = Clock::now();
      RunTrace(all[i], trace, slots);
      // Divided by the number of steps, so the figure is an average over allocations and frees
      // together.
      ns[i].push_back(NsSince(t0, static_cast<double>(trace.size())));
    }
  }
  // Frees of pooled blocks of a warm set ask the host for nothing.
  std::vector<void*> held;
  // Sizes run from 8 to 157 bytes, with the first 50 of them used twice.
  for (int i = 0; i < 200; ++i) held.push_back(PlyxAlloc(8 + i % 150));
  // Read after the allocations, so that host calls they make are not charged to the frees. The 100
  // even-numbered blocks are freed under the count while the odd-numbered ones stay live; those
  // are released after it.
  const uint64_t before = HostCalls();
  for (size_t i = 0; i + 1 < held.size(); i += 2) PlyxFree(held[i]);
  freeHostCalls = HostCalls() - before;
  for (size_t i = 1; i < held.size(); i += 2) PlyxFree(held[i]);
  for (size_t i = 0; i < all.size(); ++i) state.counters[std::string(all[i].name) + "_ns"] = Median(ns[i]);
  std::vector<double> vsMalloc, vsMi;
  // Ratios are taken within each iteration and the median comes afterwards, which can differ from
  // the ratio of the two medians.
  for (size_t r = 0; r < ns[0].size(); ++r) {
    vsMalloc.push_back(ns[0][r] / ns[1][r]);
    if (all.size() > 2) vsMi.push_back(ns[0][r] / ns[2][r]);
  }
  state.counters["plyx_malloc_ratio"] = Median(vsMalloc);
  if (!vsMi.empty()) state.counters["plyx_mimalloc_ratio"] = Median(vsMi);
  state.counters["free_host_calls"] = static_cast<double>(freeHostCalls);
}

void BM_PoolSizes(benchmark::State& state) {
  TimeTrace(state, SizeTrace(static_cast<uint32_t>(state.range(0)), 4000));
}
BENCHMARK(BM_PoolSizes)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(100)->Arg(160)->Iterations(benchquick::Rounds(30));

void BM_PlayerTrace(benchmark::State& state) { TimeTrace(state, PlayerTrace()); }
BENCHMARK(BM_PlayerTrace)->Iterations(benchquick::Rounds(20));

// --- formatter ----------------------------------------------------------------------

struct FormatCase {
  const char* name;
  int kind;  // 0 strings and int, 1 float, 2 int, 3 hex
};

// Both formatters get the same format string and arguments for a given kind and i, so their texts
// and return values can be compared directly.
int FormatWith(bool plyx, int kind, int i, char* out, size_t size) {
  static const char* kWords[4] = {"Plyx_Movie", "menu", "hud_overlay", "x"};
  static const double kValues[5] = {-1.5, 12.5, 100.0, 3.0, -0.5};
  switch (kind) {
    case 0:
      // The low two bits of i pick the first word and the next two the second, covering all 16
      // pairs; i = 6 gives "hud_overlay menu [6]".
      return plyx ? plyx::PlyxFormat(out, size, "%s %s [%d]", kWords[i & 3], kWords[(i >> 2) & 3], i)
                  : std::snprintf(out, size, "%s %s [%d]", kWords[i & 3], kWords[(i >> 2) & 3], i);
    case 1:
      // All values are multiples of a half, exact in binary, so one decimal never needs rounding.
      // Sign and zero padding are both exercised: i = 0 gives "-001.5" and i = 5 gives "0003.5".
      return plyx ? plyx::PlyxFormat(out, size, "%06.1f", kValues[i % 5] + (i % 7))
                  : std::snprintf(out, size, "%06.1f", kValues[i % 5] + (i % 7));
    case 2:
      // Negative for i up to 63 and positive from 64 on; the largest product, 19999 * 7919, still
      // fits an int.
      return plyx ? plyx::PlyxFormat(out, size, "%d", i * 7919 - 500000) : std::snprintf(out, size, "%d", i * 7919 - 500000);
    default:
      // The unsigned product wraps modulo 2^32, which spreads the values over the whole range: i =
      // 0 prints "0" and i = 1 prints "9e3779b1".
      return plyx ? plyx::PlyxFormat(out, size, "%x", static_cast<unsigned>(i) * 2654435761u)
                  : std::snprintf(out, size, "%x", static_cast<unsigned>(i) * 2654435761u);
  }
}

void BM_Format(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  constexpr int kCount = 20000;
  char a[128], b[128];
  for (int i = 0; i < kCount; ++i) {
    const int na = FormatWith(true, kind, i, a, sizeof a);
    const int nb = FormatWith(false, kind, i, b, sizeof b);
    // The returned lengths must agree as well as the characters.
    if (na != nb || std::strcmp(a, b) != 0) {
      state.SkipWithError((std::string("texts differ: ") + a + " / " + b).c_str());
      return;
    }
  }
  std::vector<double> plyxNs, peerNs, ratio;
  uint64_t news = 0;
  for (auto _ : state) {
    const uint64_t n0 = g_BenchNews.load();
    const uint64_t h0 = HostCalls();
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kCount; ++i) benchmark::DoNotOptimize(FormatWith(true, kind, i, a, sizeof a));
    // The clock is read before the counters, so reading them is not part of the measured time.
    const double ns = NsSince(t0, kCount);
    // Adds C++ allocations and host calls over all iterations. It is a total, not an average, so a
    // single allocation shows up.
    news += g_BenchNews.load() - n0 + (HostCalls() - h0);
    plyxNs.push_back(ns);
    t0 = Clock::now();
    for (int i = 0; i < kCount; ++i) benchmark::DoNotOptimize(FormatWith(false, kind, i, b, sizeof b));
    peerNs.push_back(NsSince(t0, kCount));
    ratio.push_back(plyxNs.back() / peerNs.back());
  }
  state.counters["plyx_ns"] = Median(plyxNs);
  state.counters["snprintf_ns"] = Median(peerNs);
  state.counters["plyx_snprintf_ratio"] = Median(ratio);
  state.counters["format_news"] = static_cast<double>(news);
}
BENCHMARK(BM_Format)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(benchquick::Rounds(30));

// --- UTF-8 and UTF-16 ------------------------------------------------------------------

std::string BmpText(size_t units) {
  std::mt19937 rng(9);
  std::u16string w;
  for (size_t i = 0; i < units; ++i) {
    // Six units in ten are printable ASCII (one UTF-8 byte), two lie in 0xA0 to 0x69F (two bytes)
    // and two in 0x3000 to 0x7FFF (three bytes). None is a surrogate, and none is zero, which
    // would end the terminated strings early.
    const uint32_t r = rng() % 10;
    char16_t u = r < 6 ? static_cast<char16_t>(0x20 + rng() % 0x5F) : r < 8 ? static_cast<char16_t>(0xA0 + rng() % 0x600)
                                                                               : static_cast<char16_t>(0x3000 + rng() % 0x5000);
    w.push_back(u);
  }
  char* s = plyx::PlyxStr::WideToUtf8(&Plyx().context, w.c_str(), false);
  std::string out(s);
  // The converted text is a pool block owned by the caller, so it is released once the std::string
  // holds a copy.
  plyx::PlyxMem::Free(s);
  return out;
}

std::u16string IconvToWide(iconv_t cd, const std::string& in) {
  // One UTF-8 byte never yields more than one UTF-16 unit, so the input's byte count is room
  // enough.
  std::u16string out(in.size() + 1, u'\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = reinterpret_cast<char*>(out.data());
  size_t dstLeft = out.size() * 2;
  // Puts the descriptor back into its initial state, since the same one is used for many
  // conversions.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // A failure gives an empty string, which cannot match the non-empty text, so the check in BM_Utf
  // catches it.
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return u"";
  // iconv counts in bytes: with room for 4 units (8 bytes) and 6 bytes left over, (8 - 6) / 2
  // leaves 1 unit.
  out.resize((out.size() * 2 - dstLeft) / 2);
  return out;
}

std::string IconvToUtf8(iconv_t cd, const std::u16string& in) {
  // A single unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units.
  std::string out(in.size() * 3 + 1, '\0');
  char* src = reinterpret_cast<char*>(const_cast<char16_t*>(in.data()));
  size_t srcLeft = in.size() * 2;
  char* dst = out.data();
  size_t dstLeft = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return "";
  out.resize(out.size() - dstLeft);
  return out;
}

void BM_Utf(benchmark::State& state) {
  const std::string text = BmpText(4000);
  // The explicit byte order keeps iconv from writing a byte order mark. The bytes go straight into
  // char16_t storage, which matches on a little-endian host.
  iconv_t toWide = iconv_open("UTF-16LE", "UTF-8");
  iconv_t toUtf8 = iconv_open("UTF-8", "UTF-16LE");
  if (toWide == reinterpret_cast<iconv_t>(-1) || toUtf8 == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv has no UTF-16");
    return;
  }
  plyx::MemContext* ctx = &Plyx().context;
  char16_t* w = plyx::PlyxStr::Utf8ToWide(ctx, text.c_str());
  const std::u16string peerWide = IconvToWide(toWide, text);
  char* back = plyx::PlyxStr::WideToUtf8(ctx, w, false);
  // Each direction is compared with iconv's own result, so two player conversions that merely undo
  // each other's mistakes would not pass.
  const bool same = peerWide == std::u16string(w) && IconvToUtf8(toUtf8, peerWide) == std::string(back);
  plyx::PlyxMem::Free(w);
  plyx::PlyxMem::Free(back);
  if (!same) {
    state.SkipWithError("conversions differ from iconv");
    return;
  }
  std::vector<double> toWideRatio, toUtf8Ratio, plyxNs, peerNs;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    // The time includes allocating the result, as it does for iconv, whose helper builds its
    // string inside the timed part.
    char16_t* a = plyx::PlyxStr::Utf8ToWide(ctx, text.c_str());
    const double p1 = NsSince(t0, 1);
    t0 = Clock::now();
    std::u16string b = IconvToWide(toWide, text);
    const double i1 = NsSince(t0, 1);
    t0 = Clock::now();
    char* c = plyx::PlyxStr::WideToUtf8(ctx, a, false);
    const double p2 = NsSince(t0, 1);
    t0 = Clock::now();
    std::string d = IconvToUtf8(toUtf8, b);
    const double i2 = NsSince(t0, 1);
    benchmark::DoNotOptimize(d.data());
    // Released after the last clock reading; b and d are destroyed at the end of the iteration, so
    // neither side's frees are timed.
    plyx::PlyxMem::Free(a);
    plyx::PlyxMem::Free(c);
    toWideRatio.push_back(p1 / i1);
    toUtf8Ratio.push_back(p2 / i2);
    plyxNs.push_back(p1 + p2);
    peerNs.push_back(i1 + i2);
  }
  iconv_close(toWide);
  iconv_close(toUtf8);
  // Nanoseconds for the whole text in both directions, not per character.
  state.counters["plyx_ns"] = Median(plyxNs);
  state.counters["iconv_ns"] = Median(peerNs);
  state.counters["to_utf16_ratio"] = Median(toWideRatio);
  state.counters["to_utf8_ratio"] = Median(toUtf8Ratio);
}
BENCHMARK(BM_Utf)->Iterations(benchquick::Rounds(50));

// --- ordered list ------------------------------------------------------------------------

struct ListItem {
  // Must stay the first member: ItemKey casts a node pointer straight to its ListItem.
  plyx::PlyxListNode node;
  uint32_t key;
};

// Valid just for nodes embedded in a ListItem, so not for the list's header.
uint32_t ItemKey(const plyx::PlyxListNode* n) { return reinterpret_cast<const ListItem*>(n)->key; }

// Walks down from the root to the free place and links the item there. In an empty list the parent
// stays the header with left true. Inserting 8 after 5 goes right of 5, and equal keys would go
// right too.
void ListInsert(plyx::PlyxList& list, ListItem* item) {
  plyx::PlyxListNode* parent = &list.header;
  plyx::PlyxListNode* cur = list.Root();
  bool left = true;
  while (cur) {
    parent = cur;
    left = item->key < ItemKey(cur);
    cur = left ? cur->left : cur->right;
  }
  list.InsertAt(&item->node, parent, left);
}

// Returns null when the key is absent.
plyx::PlyxListNode* ListFind(const plyx::PlyxList& list, uint32_t key) {
  plyx::PlyxListNode* cur = list.Root();
  while (cur && ItemKey(cur) != key) cur = key < ItemKey(cur) ? cur->left : cur->right;
  return cur;
}

void BM_List(benchmark::State& state) {
  constexpr uint32_t kKeys = 100000;
  std::vector<uint32_t> keys(kKeys);
  std::mt19937 rng(17);
  // Multiplying by an odd number modulo 2^32 maps different i to different keys in scattered
  // order. Distinct keys matter because the map would drop a duplicate while the list would link
  // it again.
  for (uint32_t i = 0; i < kKeys; ++i) keys[i] = i * 2654435761u;
  // The nodes live inside these items, so the vector must not be resized while they are linked. It
  // is set up once, outside the timing, whereas the map allocates a node for each key within its
  // timed run.
  std::vector<ListItem> items(kKeys);
  auto runList = [&](uint64_t* sum) {
    plyx::PlyxList list;
    for (uint32_t i = 0; i < kKeys; ++i) {
      items[i].key = keys[i];
      ListInsert(list, &items[i]);
    }
    uint64_t s = 0;
    // Looks up every third key, 33334 in all. Each one was inserted above, so the result is not
    // null.
    for (uint32_t i = 0; i < kKeys; i += 3) s += ItemKey(ListFind(list, keys[i]));
    // Multiplying by 31 at each step makes the sum depend on the order of the walk, so equal sums
    // show equal sorting as well as equal contents. Overflow simply wraps.
    for (plyx::PlyxListNode* n = list.First(); n != list.End(); n = plyx::PlyxList::Next(n)) s = s * 31 + ItemKey(n);
    // Leaves the items unlinked for the next run. The node is already at hand here, while the
    // map's erase searches for its key first.
    for (uint32_t i = 0; i < kKeys; ++i) list.Unlink(&items[i].node);
    *sum = s;
  };
  auto runMap = [&](uint64_t* sum) {
    std::map<uint32_t, uint32_t> map;
    for (uint32_t i = 0; i < kKeys; ++i) map.emplace(keys[i], i);
    uint64_t s = 0;
    for (uint32_t i = 0; i < kKeys; i += 3) s += map.find(keys[i])->first;
    for (const auto& kv : map) s = s * 31 + kv.first;
    for (uint32_t i = 0; i < kKeys; ++i) map.erase(keys[i]);
    *sum = s;
  };
  uint64_t a = 0, b = 1;
  runList(&a);
  runMap(&b);
  if (a != b) {
    state.SkipWithError("list and map disagree");
    return;
  }
  std::vector<double> listNs, mapNs, ratio;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    runList(&a);
    // The time per key covers an insertion, a third of a lookup, one step of the walk and a
    // removal.
    listNs.push_back(NsSince(t0, kKeys));
    t0 = Clock::now();
    runMap(&b);
    mapNs.push_back(NsSince(t0, kKeys));
    ratio.push_back(listNs.back() / mapNs.back());
  }
  state.counters["list_ns_per_key"] = Median(listNs);
  state.counters["map_ns_per_key"] = Median(mapNs);
  state.counters["list_map_ratio"] = Median(ratio);
}
BENCHMARK(BM_List)->Iterations(benchquick::Rounds(10));

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
