#pragma once
// Figures the benchmarks report over rounds of timings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

// The median of a set of timings (0 for none; the mean of the middle two
// for an even count).
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 != 0 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Side by side with a peer: each benchmark iteration times ours and the
// peer once, in alternating order; the counters ours_<unit>,
// <peer>_<unit> and ratio (ours / peer) are medians over the rounds. The
// two timers return their time in the unit; secondsPerUnit converts the
// round's sum for the benchmark's manual time.
template <class OurTimer, class PeerTimer>
void AlternateWithPeer(benchmark::State& state, OurTimer ours, PeerTimer peer, const char* peerName,
                       const char* unit, double secondsPerUnit) {
  std::vector<double> ourTimes, peerTimes, ratios;
  bool peerFirst = false;
  for (auto _ : state) {
    double o, p;
    if (peerFirst) {
      p = peer();
      o = ours();
    } else {
      o = ours();
      p = peer();
    }
    peerFirst = !peerFirst;
    ourTimes.push_back(o);
    peerTimes.push_back(p);
    ratios.push_back(o / p);
    state.SetIterationTime((o + p) * secondsPerUnit);
  }
  state.counters[std::string("ours_") + unit] = Median(ourTimes);
  state.counters[std::string(peerName) + "_" + unit] = Median(peerTimes);
  state.counters["ratio"] = Median(ratios);
}
