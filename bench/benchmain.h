#pragma once
// The main of the benchmark programs: the core library is started around
// the run, since every library under test allocates through it.
#include <benchmark/benchmark.h>

#include "tollix/core/initializer.h"

inline int RunBenchmarksWithTollix(int argc, char** argv) {
  Tollix::StartUp();
  benchmark::Initialize(&argc, argv);
  int status = 0;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    status = 1;
  } else {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  Tollix::Shutdown();
  return status;
}
