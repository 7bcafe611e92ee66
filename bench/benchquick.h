#pragma once
// The quick switch of the benchmark programs. CTest runs every benchmark
// once (label "bench") with TARSK_BENCH_QUICK set in the environment, to
// check that the program still runs and that its answers agree with its
// peer's: under the switch a benchmark times a single round and builds its
// input at a small size, and every agreement check still runs, on that
// input. Without the switch (a real measurement in a Release build) the
// full sizes and round counts apply.
//
// The switch is read from the environment, not the command line, because
// benchmarks register their round counts before main runs.
#include <cstdint>
#include <cstdlib>

namespace benchquick {

inline bool Quick() {
  static const bool quick = [] {
    const char* v = std::getenv("TARSK_BENCH_QUICK");
    return v != nullptr && *v != '\0' && *v != '0';
  }();
  return quick;
}

// `full` normally, `quick` under the quick switch: a size, a count of
// rounds, a number of elements.
template <typename T>
inline T Pick(T full, T quick) {
  return Quick() ? quick : full;
}

// Timed rounds of a benchmark with a fixed count: one under the switch.
inline int64_t Rounds(int64_t full) { return Pick<int64_t>(full, 1); }

// Minimum measuring time in seconds of a benchmark that sets its own (which
// overrides --benchmark_min_time): one round under the switch (the
// benchmark library wants a positive time; any round outlasts a
// nanosecond).
inline double MinTime(double full) { return Pick(full, 1e-9); }

}  // namespace benchquick
