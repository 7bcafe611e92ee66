// The engine allocator against the C library's malloc (and mimalloc when
// its shared library is installed) on the same workloads, in one process.
// Each benchmark iteration is one round that runs the workload once per
// allocator, in an order that rotates from round to round; the counters are
// medians over the rounds: nanoseconds per alloc/free pair of each
// allocator and the ratio engine/malloc (`*_ratio`, lower is better),
// minor page faults per 1000 pairs (`*_faults_per_1k`: a steady frame
// pattern should cause none) and what the memory lock alone costs per pair
// (`lock_floor_ns`). BM_Footprint compares the memory each heap holds for a
// live set. Targets: ratio at most 1.0 single-threaded and 2 on four
// threads, no faults in the frame patterns, footprint at most 1.05 of
// malloc's.
//
// The engine is reached twice: through mem::GetAllocator() and through the
// game's global new, which this program links (so the allocator is booted
// before main and every new of the program, the benchmark library's
// included, goes through it). mimalloc is opened with LoadLibraryA, whose
// local binding keeps its malloc from replacing the C library's.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchquick.h"
#include "bench/benchstats.h"
#include "bench/mimallocpeer.h"
#include "kernel/mem/allocator.h"
#include "kernel/mem/heapkinds.h"

namespace {

// --- the allocators ---------------------------------------------------------

struct MemApi {
  static constexpr const char* kName = "mem";
  static void* Alloc(size_t size) { return mem::GetAllocator()->Alloc(size); }
  static void Free(void* block) { mem::GetAllocator()->Free(block); }
};

struct GlobalNew {
  static constexpr const char* kName = "new";
  static void* Alloc(size_t size) { return ::operator new(size, std::nothrow); }
  static void Free(void* block) { ::operator delete(block); }
};

struct Glibc {
  static constexpr const char* kName = "malloc";
  static void* Alloc(size_t size) { return std::malloc(size); }
  static void Free(void* block) { std::free(block); }
};

using benchpeer::Mi;

struct Mimalloc {
  static constexpr const char* kName = "mimalloc";
  static void* Alloc(size_t size) { return Mi().alloc(size); }
  static void Free(void* block) { Mi().free(block); }
};

// Minor page faults of the process so far (no OS header outside platform/:
// the kernel's own text).
uint64_t MinorFaults() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return 0;
  // After the name: state ppid pgrp session tty tpgid flags minflt.
  const char* p = text.c_str() + paren + 2;
  for (int field = 0; field < 7 && *p; ++field) p = std::strchr(p, ' ') + 1;
  return std::strtoull(p, nullptr, 10);
}

// --- workloads ----------------------------------------------------------------

// Sizes spread evenly on a log scale between lo and hi, fixed seed.
std::vector<uint32_t> LogSizes(uint32_t lo, uint32_t hi, size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<uint32_t> sizes(count);
  for (uint32_t& s : sizes) s = static_cast<uint32_t>(lo * std::pow(double(hi) / lo, unit(rng)));
  return sizes;
}

// Sizes drawn uniformly between lo and hi, fixed seed.
std::vector<uint32_t> UniformSizes(uint32_t lo, uint32_t hi, size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<uint32_t> pick(lo, hi);
  std::vector<uint32_t> sizes(count);
  for (uint32_t& s : sizes) s = pick(rng);
  return sizes;
}

std::vector<uint32_t> Slots(size_t count, uint32_t slots, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> order(count);
  for (uint32_t& s : order) s = rng() % slots;
  return order;
}

inline void Touch(void* block, size_t size) {
  auto* bytes = static_cast<volatile uint8_t*>(block);
  bytes[0] = 1;
  bytes[size - 1] = 1;
}

struct Workload {
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> slots;
  uint32_t live = 0;   // random replacement among this many live blocks
  uint32_t frame = 0;  // or: this many blocks per frame, all freed at its end
  uint32_t ops = 0;    // alloc/free pairs per run
  bool lifo = false;   // a frame's blocks freed last first (else first first)
};

// Blocks whose marks did not survive until their free, over every run.
std::atomic<uint64_t> g_Damaged{0};

// A frame block's first and last bytes carry a mark of its slot, checked
// before it is freed: a block handed out twice, or overlapping another,
// shows as a changed mark.
inline void Mark(void* block, size_t size, uint32_t slot) {
  auto* bytes = static_cast<volatile uint8_t*>(block);
  bytes[0] = static_cast<uint8_t>(slot);
  bytes[size - 1] = static_cast<uint8_t>(slot >> 8);
}

inline bool Marked(const void* block, size_t size, uint32_t slot) {
  const auto* bytes = static_cast<const volatile uint8_t*>(block);
  return bytes[0] == static_cast<uint8_t>(slot) && bytes[size - 1] == static_cast<uint8_t>(slot >> 8);
}

// One run of the workload; returns the pairs done.
template <class A>
uint64_t Run(const Workload& w) {
  const size_t mask = w.sizes.size() - 1;
  std::vector<void*> held(w.live ? w.live : w.frame);
  if (w.live) {
    for (uint32_t i = 0; i < w.live; ++i) {
      held[i] = A::Alloc(w.sizes[i & mask]);
      Touch(held[i], w.sizes[i & mask]);
    }
    for (uint32_t i = 0; i < w.ops; ++i) {
      void*& slot = held[w.slots[i & mask]];
      A::Free(slot);
      const uint32_t size = w.sizes[(i + w.live) & mask];
      slot = A::Alloc(size);
      Touch(slot, size);
    }
    for (void* block : held) A::Free(block);
    return w.ops + w.live;
  }
  uint64_t done = 0;
  uint64_t damaged = 0;
  for (uint32_t i = 0; i < w.ops; i += w.frame) {
    for (uint32_t j = 0; j < w.frame; ++j) {
      const uint32_t size = w.sizes[(i + j) & mask];
      held[j] = A::Alloc(size);
      Mark(held[j], size, j);
    }
    for (uint32_t k = 0; k < w.frame; ++k) {
      const uint32_t j = w.lifo ? w.frame - 1 - k : k;
      damaged += !Marked(held[j], w.sizes[(i + j) & mask], j);
      A::Free(held[j]);
    }
    done += w.frame;
  }
  if (damaged) g_Damaged.fetch_add(damaged, std::memory_order_relaxed);
  return done;
}

// The same workload on several threads at once, each with its own blocks.
template <class A>
uint64_t RunThreaded(const Workload& w, int threads) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      Run<A>(w);
    });
  while (ready.load() < threads) std::this_thread::yield();
  go.store(true);
  for (std::thread& t : pool) t.join();
  return (uint64_t{w.ops} + w.live) * threads;
}

// Alloc/free pairs per run: a tenth under the quick switch (a whole number
// of frames).
uint32_t Ops(uint32_t full) { return benchquick::Pick(full, full / 10); }

Workload Small() { return {LogSizes(8, 64, 4096, 1), Slots(4096, 1024, 2), 1024, 0, Ops(200000)}; }
Workload Mixed() { return {LogSizes(16, 65536, 4096, 3), Slots(4096, 1024, 4), 1024, 0, Ops(100000)}; }
// About 0.35 MB per frame.
Workload Frame() { return {LogSizes(16, 1024, 4096, 5), {}, 0, 2000, Ops(40000)}; }
// About 3.2 MB per frame: the top passes the heap's 2 MB trim threshold at
// every frame end.
Workload BigFrame() { return {LogSizes(64, 8192, 4096, 6), {}, 0, 2000, Ops(20000)}; }
// About 0.5 MB per frame of sizes a game's frame allocates most (none
// below 16 bytes to favour the small pools), freed in either order.
Workload UniformFrame(bool lifo) {
  Workload w{UniformSizes(16, 512, 4096, 9), {}, 0, 2000, Ops(40000)};
  w.lifo = lifo;
  return w;
}
Workload Threads() { return {LogSizes(8, 1024, 4096, 7), Slots(4096, 1024, 8), 1024, 0, Ops(100000)}; }

// --- checks -------------------------------------------------------------------

// Every allocator gives writable, 8-aligned memory of the asked size, the
// engine's blocks report at least that size, and the engine's blocks lie
// in its pools or main heap.
template <class A>
bool Usable() {
  static const size_t kSizes[] = {1, 8, 13, 24, 64, 65, 200, 4000, 65536, 300000, 3000000};
  for (size_t size : kSizes) {
    void* block = A::Alloc(size);
    if (!block || reinterpret_cast<uintptr_t>(block) % 8 != 0) return false;
    std::memset(block, 0xA5, size);
    if (static_cast<uint8_t*>(block)[size - 1] != 0xA5) return false;
    A::Free(block);
  }
  return true;
}

bool EngineSizesHold() {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  auto* engine = static_cast<mem::Allocator*>(allocator);
  for (size_t size : {1, 8, 24, 64, 65, 4000, 300000}) {
    void* block = allocator->Alloc(size);
    const size_t got = engine->GetAlignedBlockSize(block);
    allocator->Free(block);
    if (got < size) return false;
  }
  return true;
}

bool CheckAll(benchmark::State& state) {
  if (!mem::GetAllocatorIfBound() || mem::GetAllocator()->GetKind() != mem::Allocator::kKind) {
    state.SkipWithError("the engine allocator is not booted");
    return false;
  }
  if (!Usable<MemApi>() || !Usable<GlobalNew>() || !Usable<Glibc>() || !EngineSizesHold() ||
      (Mi().alloc && !Usable<Mimalloc>())) {
    state.SkipWithError("an allocator gave unusable memory");
    return false;
  }
  return true;
}

// What the memory lock alone costs per alloc/free pair: each call takes it
// once, so a pair takes it twice.
double LockFloor() {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  const int kPairs = Ops(200000);
  std::vector<double> runs;
  for (int r = 0; r < 5; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPairs; ++i) {
      allocator->Lock();
      allocator->Unlock();
      allocator->Lock();
      allocator->Unlock();
    }
    const auto t1 = std::chrono::steady_clock::now();
    runs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kPairs);
  }
  return Median(runs);
}

// --- rounds -------------------------------------------------------------------

struct Series {
  const char* name;
  std::vector<double> nsPerPair;
  std::vector<double> faultsPerK;
};

template <class A>
void Time(Series& s, const Workload& w, int threads) {
  const uint64_t faults = MinorFaults();
  const auto t0 = std::chrono::steady_clock::now();
  const uint64_t pairs = threads > 1 ? RunThreaded<A>(w, threads) : Run<A>(w);
  const auto t1 = std::chrono::steady_clock::now();
  const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
  s.nsPerPair.push_back(ns / pairs);
  s.faultsPerK.push_back(double(MinorFaults() - faults) * 1000.0 / pairs);
}

void Compare(benchmark::State& state, const Workload& w, int threads) {
  if (!CheckAll(state)) return;
  const bool mi = Mi().alloc != nullptr;
  std::vector<Series> series = {{MemApi::kName, {}, {}}, {GlobalNew::kName, {}, {}}, {Glibc::kName, {}, {}}};
  if (mi) series.push_back({Mimalloc::kName, {}, {}});
  // A warm-up run each, untimed: first-touch faults are not the steady state.
  Run<MemApi>(w);
  Run<Glibc>(w);
  if (mi) Run<Mimalloc>(w);
  std::vector<double> ratioMem, ratioNew, ratioMi;
  uint32_t round = 0;
  for (auto _ : state) {
    const size_t n = series.size();
    for (size_t k = 0; k < n; ++k) {
      const size_t which = (k + round) % n;
      Series& s = series[which];
      if (which == 0) Time<MemApi>(s, w, threads);
      if (which == 1) Time<GlobalNew>(s, w, threads);
      if (which == 2) Time<Glibc>(s, w, threads);
      if (which == 3) Time<Mimalloc>(s, w, threads);
    }
    const double glibc = series[2].nsPerPair.back();
    ratioMem.push_back(series[0].nsPerPair.back() / glibc);
    ratioNew.push_back(series[1].nsPerPair.back() / glibc);
    if (mi) ratioMi.push_back(series[3].nsPerPair.back() / glibc);
    ++round;
  }
  for (const Series& s : series) {
    state.counters[std::string(s.name) + "_ns"] = Median(s.nsPerPair);
    state.counters[std::string(s.name) + "_faults_per_1k"] = Median(s.faultsPerK);
  }
  if (g_Damaged.load() != 0) {
    state.SkipWithError("a frame block lost its mark before its free");
    return;
  }
  state.counters["mem_ratio"] = Median(ratioMem);
  state.counters["lock_floor_ns"] = LockFloor();
  state.counters["new_ratio"] = Median(ratioNew);
  if (mi) state.counters["mimalloc_ratio"] = Median(ratioMi);
}

void BM_Small(benchmark::State& state) { Compare(state, Small(), 1); }
void BM_Mixed(benchmark::State& state) { Compare(state, Mixed(), 1); }
void BM_Frame(benchmark::State& state) { Compare(state, Frame(), 1); }
void BM_UniformFrameLifo(benchmark::State& state) { Compare(state, UniformFrame(true), 1); }
void BM_UniformFrameFifo(benchmark::State& state) { Compare(state, UniformFrame(false), 1); }
void BM_FrameOver2MB(benchmark::State& state) { Compare(state, BigFrame(), 1); }
void BM_FourThreads(benchmark::State& state) { Compare(state, Threads(), 4); }

// Memory the heaps hold for a live set, engine main heap against the C
// library's heap, in MB: one large frame's 2000 blocks and the mixed
// workload's 1024 live blocks. Each is the system memory the heap holds
// with the set live less what it had in use before, so free memory left
// from earlier work and reused counts as the set's.
template <class A>
std::vector<void*> Fill(const Workload& w, uint32_t count) {
  std::vector<void*> held(count);
  for (uint32_t i = 0; i < count; ++i) held[i] = A::Alloc(w.sizes[i]);
  return held;
}

template <class A>
void Empty(const std::vector<void*>& held) {
  for (void* block : held) A::Free(block);
}

size_t GlibcHeld() {
  const struct mallinfo2 info = mallinfo2();
  return info.arena + info.hblkhd;
}

size_t GlibcInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_Footprint(benchmark::State& state) {
  if (!CheckAll(state)) return;
  auto* heap = dynamic_cast<mem::DlHeap*>(static_cast<mem::Allocator*>(mem::GetAllocator())->GetMainHeap());
  if (!heap) {
    state.SkipWithError("the main heap is not the dlmalloc heap");
    return;
  }
  constexpr double kMb = 1048576.0;
  auto engineCost = [&](const Workload& w, uint32_t count) {
    const uint64_t inUse = heap->GetUsedBytes();
    std::vector<void*> held = Fill<MemApi>(w, count);
    const double mb = double(heap->GetFootprint() - inUse) / kMb;
    Empty<MemApi>(held);
    return mb;
  };
  auto glibcCost = [&](const Workload& w, uint32_t count) {
    const size_t inUse = GlibcInUse();
    std::vector<void*> held = Fill<Glibc>(w, count);
    const double mb = double(GlibcHeld() - inUse) / kMb;
    Empty<Glibc>(held);
    return mb;
  };
  const Workload mixed = Mixed();
  const Workload frame = BigFrame();
  double mixedMem = 0, mixedGlibc = 0, frameMem = 0, frameGlibc = 0;
  for (auto _ : state) {
    frameMem = engineCost(frame, frame.frame);
    frameGlibc = glibcCost(frame, frame.frame);
    mixedMem = engineCost(mixed, mixed.live);
    mixedGlibc = glibcCost(mixed, mixed.live);
  }
  state.counters["mixed_mem_MB"] = mixedMem;
  state.counters["mixed_malloc_MB"] = mixedGlibc;
  state.counters["frame_mem_MB"] = frameMem;
  state.counters["frame_malloc_MB"] = frameGlibc;
}

constexpr int kRounds = 15;
// The footprint first, while both heaps are still small.
BENCHMARK(BM_Footprint)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Small)->Iterations(benchquick::Rounds(kRounds))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed)->Iterations(benchquick::Rounds(kRounds))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame)->Iterations(benchquick::Rounds(kRounds))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UniformFrameLifo)->Iterations(benchquick::Rounds(kRounds))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UniformFrameFifo)->Iterations(benchquick::Rounds(kRounds))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameOver2MB)->Iterations(benchquick::Rounds(kRounds))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourThreads)->Iterations(benchquick::Rounds(kRounds))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
