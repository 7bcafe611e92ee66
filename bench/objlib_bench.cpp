// The engine's growable array against std::vector on one million 4-byte
// appends (target: within 10 %), beside a vector that grows by the array's
// rule (1.5 times the needed count) and both with the count reserved
// first, which separates the rule's cost from the array's own; and the
// per-call cost of OBJ_PosGet and
// OBJ_PosSet through the interpreter's wrapper against their plain entries,
// with no allocation per call. Before timing, the program checks that both
// arrays hold the same elements and that wrapper and plain entry agree,
// counting the engine allocator's requests over a run of calls.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "bench/benchmain.h"
#include "bench/benchquick.h"
#include "bench/benchstats.h"
#include "engine/kernel/tests/failingallocator.h"
#include "kernel/container/dynamicarray.h"
#include "kernel/math/vector.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/valuetypes.h"
#include "scriptlib/corelibrary.h"
#include "world/gao.h"

namespace {

constexpr uint32_t kAppends = 1000000;

void BM_DynamicArrayAppend(benchmark::State& state) {
  for (auto _ : state) {
    DynamicArray<uint32_t> a;
    for (uint32_t i = 0; i < kAppends; ++i) a.PushBack(i);
    benchmark::DoNotOptimize(a.GetData());
  }
}
BENCHMARK(BM_DynamicArrayAppend);

void BM_VectorAppend(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < kAppends; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_VectorAppend);

// The vector growing by the array's rule (1.5 times the needed count):
// the same sequence of blocks, so the difference to the array is the
// array's own cost, and the difference to BM_VectorAppend the rule's.
void BM_VectorAppendSameGrowth(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < kAppends; ++i) {
      if (v.size() == v.capacity()) [[unlikely]]
        v.reserve(DynamicArray<uint32_t>::Grow(static_cast<uint32_t>(v.size()) + 1));
      v.push_back(i);
    }
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_VectorAppendSameGrowth);

// Callers that know the count reserve it first (loaders do).
void BM_DynamicArrayAppendReserved(benchmark::State& state) {
  for (auto _ : state) {
    DynamicArray<uint32_t> a;
    a.Reserve(kAppends);
    for (uint32_t i = 0; i < kAppends; ++i) a.PushBack(i);
    benchmark::DoNotOptimize(a.GetData());
  }
}
BENCHMARK(BM_DynamicArrayAppendReserved);

void BM_VectorAppendReserved(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint32_t> v;
    v.reserve(kAppends);
    for (uint32_t i = 0; i < kAppends; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_VectorAppendReserved);

// The array and the vector growing by its rule, the sides taking turns in
// each round (the order changing from round to round), so that a loaded
// machine and the heap's state weigh on both alike; the figure is the
// ratio of the medians, with the reserved pair beside it.
// Each side is a function of its own, on a 64-byte line, and its loop
// starts a line (-falign-loops, CMakeLists.txt): inlined into the round,
// the two loops landed wherever the surrounding code put them, and the
// ratio of the same two loops went from 0.7 to 1.6 from one build to the
// next. The vector's growth test carries the hint the array's append
// carries, so that the compiler lays out both loops for the common case.
template <bool kReserved>
[[gnu::noinline, gnu::aligned(64)]] double TimeArrayAppends() {
  const auto t0 = std::chrono::steady_clock::now();
  DynamicArray<uint32_t> a;
  if (kReserved) a.Reserve(kAppends);
  for (uint32_t i = 0; i < kAppends; ++i) a.PushBack(i);
  benchmark::DoNotOptimize(a.GetData());
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

template <bool kReserved>
[[gnu::noinline, gnu::aligned(64)]] double TimeVectorAppends() {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<uint32_t> v;
  if (kReserved) v.reserve(kAppends);
  for (uint32_t i = 0; i < kAppends; ++i) {
    if (!kReserved && v.size() == v.capacity()) [[unlikely]]
      v.reserve(DynamicArray<uint32_t>::Grow(static_cast<uint32_t>(v.size()) + 1));
    v.push_back(i);
  }
  benchmark::DoNotOptimize(v.data());
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

template <bool kReserved>
void BM_AppendsSideBySide(benchmark::State& state) {
  std::vector<double> array, vector;
  int64_t round = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      if ((k + round) % 2 == 0)
        array.push_back(TimeArrayAppends<kReserved>());
      else
        vector.push_back(TimeVectorAppends<kReserved>());
    }
    ++round;
  }
  state.counters["array_ns"] = Median(array);
  state.counters["vector_ns"] = Median(vector);
  state.counters["array_vs_vector"] = Median(array) / Median(vector);
}
BENCHMARK_TEMPLATE(BM_AppendsSideBySide, false)->Iterations(benchquick::Rounds(200));
BENCHMARK_TEMPLATE(BM_AppendsSideBySide, true)->Iterations(benchquick::Rounds(200));

bool SameElements() {
  DynamicArray<uint32_t> a;
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < kAppends; ++i) {
    a.PushBack(i * 7u);
    v.push_back(i * 7u);
  }
  if (a.GetCount() != v.size()) return false;
  for (uint32_t i = 0; i < kAppends; ++i)
    if (a[i] != v[i]) return false;
  return true;
}

// The object the calls work on, in the engine's address window.
Gao* g_Object = nullptr;
AICell g_Cells[2];

const AIFunctionRecord* Function(uint32_t number) {
  const AIFunctionRecord* r = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(number, kAINoOwner)));
  return r != nullptr && r->mu32_Id == AIFunctionId(number, kAINoOwner) ? r : nullptr;
}

constexpr uint32_t kPosGet = 0x189C;
constexpr uint32_t kPosSet = 0x18A0;

mth::Vector3 WrapperPosGet(AIHandler wrapper) {
  AIStack::Reset(0, 0);
  wrapper(g_Cells);
  mth::Vector3 v;
  std::memcpy(&v, AIStack::Pop(sizeof(v)), sizeof(v));
  return v;
}

void WrapperPosSet(AIHandler wrapper, const mth::Vector3& p) {
  AIStack::Reset(0, 0);
  AIStack::PushValue(&p, sizeof(p));
  wrapper(g_Cells);
}

using PlainPosGet = mth::Vector3 (*)();
using PlainPosSet = void (*)(const mth::Vector3&);

void BM_PosGetWrapper(benchmark::State& state) {
  const AIHandler wrapper = Function(kPosGet)->mp_Wrapper;
  for (auto _ : state) benchmark::DoNotOptimize(WrapperPosGet(wrapper));
}
BENCHMARK(BM_PosGetWrapper);

void BM_PosGetPlain(benchmark::State& state) {
  const auto plain = reinterpret_cast<PlainPosGet>(Function(kPosGet)->mp_Implementation);
  for (auto _ : state) benchmark::DoNotOptimize(plain());
}
BENCHMARK(BM_PosGetPlain);

void BM_PosSetWrapper(benchmark::State& state) {
  const AIHandler wrapper = Function(kPosSet)->mp_Wrapper;
  float x = 0.0f;
  for (auto _ : state) WrapperPosSet(wrapper, mth::Vector3(x += 1.0f, 2.0f, 3.0f));
}
BENCHMARK(BM_PosSetWrapper);

void BM_PosSetPlain(benchmark::State& state) {
  const auto plain = reinterpret_cast<PlainPosSet>(Function(kPosSet)->mp_Implementation);
  float x = 0.0f;
  for (auto _ : state) plain(mth::Vector3(x += 1.0f, 2.0f, 3.0f));
}
BENCHMARK(BM_PosSetPlain);

// Wrapper and plain entry agree, and a thousand calls of each ask the
// engine allocator for nothing.
bool SameAnswersWithoutAllocation() {
  const AIFunctionRecord* get = Function(kPosGet);
  const AIFunctionRecord* set = Function(kPosSet);
  if (get == nullptr || set == nullptr) return false;
  const auto plainGet = reinterpret_cast<PlainPosGet>(get->mp_Implementation);
  const auto plainSet = reinterpret_cast<PlainPosSet>(set->mp_Implementation);
  constexpr int kBudget = 1 << 30;
  FailingAllocator counting(kBudget);
  bool same = true;
  for (int i = 0; i < 1000; ++i) {
    const mth::Vector3 p(float(i), 2.0f, -3.0f);
    WrapperPosSet(set->mp_Wrapper, p);
    same = same && WrapperPosGet(get->mp_Wrapper) == p && plainGet() == p;
    plainSet(p * 2.0f);
    same = same && WrapperPosGet(get->mp_Wrapper) == p * 2.0f;
  }
  if (counting.GetBudget() != kBudget)
    std::fprintf(stderr, "objlib_bench: %d allocations in the calls\n", kBudget - counting.GetBudget());
  return same && counting.GetBudget() == kBudget;
}

}  // namespace

int main(int argc, char** argv) {
  Tollix::StartUp();
  int status = 1;
  if (AIValueTypes_Register()) {
    scriptlib::CoreLibrary library;
    AIFunctionRegistry::SetDeferredSort(true);
    library.RegisterEngineLibraries();
    AIFunctionRegistry::SetDeferredSort(false);
    void* block = mem::GetAllocator()->AllocAligned(sizeof(Gao), 16);
    g_Object = ::new (block) Gao;
    AIContext* context = AIContext::Get();
    context->BeginInstance(nullptr);
    context->mp_CurrentObject = context->mp_HomeObject = g_Object;
    if (!SameElements())
      std::fprintf(stderr, "objlib_bench: the arrays differ\n");
    else if (!SameAnswersWithoutAllocation())
      std::fprintf(stderr, "objlib_bench: wrapper and plain entry differ, or a call allocated\n");
    else
      status = RunBenchmarks(argc, argv);
    context->mp_CurrentObject = context->mp_HomeObject = nullptr;
    g_Object->~Gao();
    mem::GetAllocator()->FreeAligned(block);
  }
  AIValueTypes_Shutdown();
  Tollix::Shutdown();
  return status;
}
