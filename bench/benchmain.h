#pragma once
// The main of the benchmark programs: the core library is started around
// the run, since every library under test allocates through it.
#include "bench/benchrun.h"
#include "tollix/core/initializer.h"

inline int RunBenchmarksWithTollix(int argc, char** argv) {
  Tollix::StartUp();
  const int status = RunBenchmarks(argc, argv);
  Tollix::Shutdown();
  return status;
}
