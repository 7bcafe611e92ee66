// The interpreter's dispatch: a straight run of 20,001 instructions (integer
// constants and additions) executed from a clean context per iteration.
// Dispatch is one indexed handler call per instruction and nothing is
// allocated while code runs; the run checks both its sum and that the
// engine allocator's use did not change.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/benchmain.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/code.h"
#include "script/expressionopcodes.h"
#include "script/interpreter.h"
#include "script/valuetypes.h"

namespace {

constexpr uint32_t kAdditions = 10000;
constexpr uint32_t kIntConstant = 0x14u << 16;
constexpr uint32_t kIntPlus = 2601u << 16;

AICell* BuildProgram() {
  std::vector<uint32_t> words{kIntConstant, 0};
  for (uint32_t i = 1; i <= kAdditions; ++i) words.insert(words.end(), {kIntConstant, i, kIntPlus});
  return AICode_BuildCells(words.data(), words.size());
}

int32_t RunOnce(AICell* cells) {
  AIContext::Get()->BeginInstance(nullptr);
  AIInterpreter::RunCells(cells);
  return *static_cast<const int32_t*>(AIStack::Peek());
}

void BM_StraightLineDispatch(benchmark::State& state) {
  AICell* cells = BuildProgram();
  for (auto _ : state) benchmark::DoNotOptimize(RunOnce(cells));
  state.counters["instructions/s"] =
      benchmark::Counter(double(state.iterations()) * (2 * kAdditions + 1), benchmark::Counter::kIsRate);
  AICode_FreeCells(cells);
}
BENCHMARK(BM_StraightLineDispatch);

bool SameAnswerWithoutAllocation() {
  AICell* cells = BuildProgram();
  const uint64_t before = mem::GetAllocator()->GetUsedBytes();
  const int32_t sum = RunOnce(cells);
  const bool same = sum == int32_t(kAdditions * (kAdditions + 1) / 2) && mem::GetAllocator()->GetUsedBytes() == before;
  AICode_FreeCells(cells);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  Tollix::StartUp();
  int status = 1;
  if (AIValueTypes_Register()) {
    AIExpressionOpcodes_Register(0);
    if (SameAnswerWithoutAllocation())
      status = RunBenchmarks(argc, argv);
    else
      std::fprintf(stderr, "script_bench: wrong sum or an allocation while running\n");
  }
  AIValueTypes_Shutdown();
  Tollix::Shutdown();
  return status;
}
