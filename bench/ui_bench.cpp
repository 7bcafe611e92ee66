// The 32-bit key map against std::unordered_map (100,000 keys inserted with
// the index forms' growth rule, found, then removed; the answers checked
// equal first), and the dialog engine's listing over 1000 entries reported
// per entry.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "bench/benchmain.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "storage/big/hashmapu32.h"
#include "testsupport/dialog/txdwriter.h"
#include "ui/dialogengine.h"

namespace {

constexpr uint32_t kKeys = 100000;

// The generator has a constant seed, so each call returns the same keys in the same order. The
// equality check and both map benchmarks therefore work on identical input.
std::vector<uint32_t> BenchKeys() {
  std::vector<uint32_t> keys(kKeys);
  std::mt19937 random(1234);
  for (uint32_t& k : keys) k = (random() | 1u);  // never the empty key 0
  return keys;
}

using Map = big::HashMapU32<uintptr_t>;

// Raising the log2 slot count by one doubles the table, so a map that starts at 2^3 = 8 slots goes
// to 16, 32 and so on as the keys arrive.
void InsertAll(Map& map, const std::vector<uint32_t>& keys) {
  for (uint32_t k : keys) {
    // The callers' rule: grow before any insert that could fill the table.
    if (map.NeedsRehashForInsert()) map.Rehash(map.GetLog2SlotCount() + 1);
    // The product is taken in 32 bits and wraps before it widens to uintptr_t: key 0x80000001
    // stores 0x80000003. The peer map must use the same expression, or the sums would differ.
    map.Insert(k, k * 3u, nullptr);
  }
}

// Sum of the found values after inserting all keys and removing every
// other one, for both maps.
bool SameAnswers() {
  const std::vector<uint32_t> keys = BenchKeys();
  Map map;
  map.Reset(3, 0);
  InsertAll(map, keys);
  std::unordered_map<uint32_t, uintptr_t> peer;
  for (uint32_t k : keys) peer[k] = k * 3u;
  // Removal comes before the lookups, so the sums also show whether a removal hid a surviving key
  // or left a removed one findable.
  for (size_t i = 0; i < keys.size(); i += 2) {
    map.RemoveAt(map.FindIndex(keys[i]));
    peer.erase(keys[i]);
  }
  uint64_t a = 0, b = 0;
  for (uint32_t k : keys) {
    // The index is signed because a negative result means the key is absent, which is expected
    // here for the removed keys.
    const int32_t at = map.FindIndex(k);
    if (at >= 0) a += map.GetSlots()[at].m_Value;
    auto it = peer.find(k);
    if (it != peer.end()) b += it->second;
  }
  return a == b && map.GetCount() == peer.size();
}

void BM_HashMapU32(benchmark::State& state) {
  const std::vector<uint32_t> keys = BenchKeys();
  for (auto _ : state) {
    // The map is built inside the timed loop, so each iteration pays for growth from 8 slots as
    // well as for the inserts, lookups and removals.
    Map map;
    map.Reset(3, 0);
    InsertAll(map, keys);
    uint64_t sum = 0;
    for (uint32_t k : keys) sum += map.GetSlots()[map.FindIndex(k)].m_Value;
    for (uint32_t k : keys) map.RemoveAt(map.FindIndex(k));
    benchmark::DoNotOptimize(sum);
  }
  state.counters["keys"] = kKeys;
}
BENCHMARK(BM_HashMapU32)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapPeer(benchmark::State& state) {
  const std::vector<uint32_t> keys = BenchKeys();
  for (auto _ : state) {
    // No reserve call, so this map also pays for its growth inside the timing.
    std::unordered_map<uint32_t, uintptr_t> map;
    for (uint32_t k : keys) map[k] = k * 3u;
    uint64_t sum = 0;
    for (uint32_t k : keys) sum += map.find(k)->second;
    for (uint32_t k : keys) map.erase(k);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["keys"] = kKeys;
}
BENCHMARK(BM_UnorderedMapPeer)->Unit(benchmark::kMillisecond);

void BM_GetValidableList(benchmark::State& state) {
  constexpr uint32_t kEntries = 1000;
  testsupport::TxdFile spec;
  for (uint32_t i = 1; i <= kEntries; ++i) {
    testsupport::TxdEntry e;
    e.id = i;
    // Every tenth entry is global, 100 of the 1000, and the check after the loop counts each of
    // those twice.
    e.flags = DialogEntry::kEnabledByDefault | (i % 10 == 0 ? DialogEntry::kGlobal : 0u);
    e.category = static_cast<uint8_t>(i % 4);
    spec.entries.push_back(e);
  }
  std::vector<uint8_t> bytes = testsupport::WriteTxd(spec);
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, false);
  auto file = std::make_unique<DialogFile>(0xB0);
  if (!file->Read(reader, static_cast<uint32_t>(bytes.size()))) {
    state.SkipWithError("the dialog file did not load");
    return;
  }
  DialogEngine::Get().Init();
  DialogTextList list;
  list.m_Files.push_back(file.get());
  dialogs::ResolveTextList(list);
  DialogContext* context = DialogEngine::Get().CreateContext(&list, nullptr, 0);
  // Room for every entry to be listed twice, more than the 1100 results expected.
  std::vector<DialogValue> out(2 * kEntries);
  uint32_t listed = 0;
  for (auto _ : state) {
    listed = dialogs::GetValidableList(&list, context, -1, out.data(), static_cast<uint32_t>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  // 1000 entries plus 100 global ones must give 1100.
  if (listed != kEntries + kEntries / 10) state.SkipWithError("the listing missed entries");
  // The inverted rate is elapsed seconds divided by entries listed: 10 iterations in 1 ms cover
  // 10,000 entries and give 1e-7, or 100 ns.
  state.counters["ns_per_entry"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kEntries,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The list holds a raw pointer to the file, so it is emptied before the owner frees it.
  list.m_Files.clear();
  file.reset();
  DialogEngine::Get().Shutdown();
}
BENCHMARK(BM_GetValidableList)->Unit(benchmark::kMicrosecond);

// The table's own allocation (2^18 slots through the engine allocator),
// which dominates the map's cycle above.
void BM_HashMapU32ResetOnly(benchmark::State& state) {
  for (auto _ : state) {
    Map map;
    map.Reset(18, 0);
    benchmark::DoNotOptimize(map.GetSlots());
  }
}
BENCHMARK(BM_HashMapU32ResetOnly)->Unit(benchmark::kMillisecond);

}  // namespace

// The maps are compared before any benchmark runs; a mismatch exits with status 1 and reports no
// timings.
int main(int argc, char** argv) {
  if (!SameAnswers()) {
    std::fprintf(stderr, "the 32-bit key map and its peer disagree\n");
    return 1;
  }
  return RunBenchmarksWithTollix(argc, argv);
}
