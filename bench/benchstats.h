#pragma once
// Figures the benchmarks report over rounds of timings.
#include <algorithm>
#include <vector>

// The median of a set of timings (0 for none; the mean of the middle two
// for an even count).
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 != 0 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}
