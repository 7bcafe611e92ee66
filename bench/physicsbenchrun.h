#pragma once
// Main body of the physics benchmark programs: the library is started for
// the whole run and stopped after it.
#include "bench/benchrun.h"
#include "runtime/motion.h"

inline int RunPhysicsBenchmarks(int argc, char** argv) {
  MotionInit();
  const int status = RunBenchmarks(argc, argv);
  MotionShutdown();
  return status;
}
