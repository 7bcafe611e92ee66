#pragma once
// Runs the benchmarks the command line selects; the programs' mains start
// and stop the libraries under test around it.
#include <benchmark/benchmark.h>

inline int RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
