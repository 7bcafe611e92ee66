// The ocean's 2D transform against FFTW's single-precision 2D plan and KISS
// FFT's n-dimensional transform, on the same random spectrum of 2^5 to 2^8
// squared entries. Ours leaves its result in bit-reversed order along both
// axes; each peer case first checks that, put back in natural order, ours
// agrees with the peer within 1e-4 of the largest magnitude. Every side
// copies the spectrum into its work grid and transforms it there; FFTW's
// plan is made once outside the timing (its cost is reported on its own).
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kissfft/kiss_fftnd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bench/benchmain.h"
#include "effects/oceansimulation.h"

namespace {

using zev::OceanComplex;

enum Peer { kOurs, kFftw, kKiss };

std::vector<OceanComplex> Spectrum(uint32_t n) {
  std::mt19937 random(105);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<OceanComplex> x(size_t{n} * n);
  for (OceanComplex& c : x) c = {value(random), value(random)};
  return x;
}

// The interleaved (re, im) layouts of all three sides are the same.
static_assert(sizeof(OceanComplex) == sizeof(fftwf_complex) && sizeof(OceanComplex) == sizeof(kiss_fft_cpx));

// Our result in natural order against a peer's, within 1e-4 of the
// largest magnitude.
bool Agrees(const std::vector<OceanComplex>& ours, const OceanComplex* peer, uint32_t log2) {
  const uint32_t n = 1u << log2;
  double largest = 0.0, worst = 0.0;
  for (uint32_t r = 0; r < n; ++r)
    for (uint32_t c = 0; c < n; ++c) {
      const OceanComplex& a = ours[zev::OceanBitReverse(r, log2) * n + zev::OceanBitReverse(c, log2)];
      const OceanComplex& b = peer[r * n + c];
      largest = std::max(largest, std::hypot(double{b.re}, double{b.im}));
      worst = std::max(worst, std::hypot(double{a.re} - b.re, double{a.im} - b.im));
    }
  return worst <= 1e-4 * largest;
}

// The peers' transform of the same sign as ours (+, unscaled).
struct Peers {
  explicit Peers(uint32_t log2) : n(1u << log2), grid(size_t{n} * n), out(size_t{n} * n) {
    plan = fftwf_plan_dft_2d(static_cast<int>(n), static_cast<int>(n), Cast(grid.data()), Cast(grid.data()),
                             FFTW_BACKWARD, FFTW_MEASURE);
    const int dims[2] = {static_cast<int>(n), static_cast<int>(n)};
    kiss = kiss_fftnd_alloc(dims, 2, 1, nullptr, nullptr);
  }
  ~Peers() {
    if (plan) fftwf_destroy_plan(plan);
    kiss_fft_free(kiss);
  }
  static fftwf_complex* Cast(OceanComplex* p) { return reinterpret_cast<fftwf_complex*>(p); }
  static kiss_fft_cpx* Kiss(OceanComplex* p) { return reinterpret_cast<kiss_fft_cpx*>(p); }
  // The transform of input; the result in grid (FFTW) or out (KISS).
  const OceanComplex* Run(Peer peer, const std::vector<OceanComplex>& input) {
    if (peer == kFftw) {
      std::memcpy(grid.data(), input.data(), input.size() * sizeof(OceanComplex));
      fftwf_execute(plan);
      return grid.data();
    }
    kiss_fftnd(kiss, Kiss(const_cast<OceanComplex*>(input.data())), Kiss(out.data()));
    return out.data();
  }
  uint32_t n;
  std::vector<OceanComplex> grid, out;
  fftwf_plan plan = nullptr;
  kiss_fftnd_cfg kiss = nullptr;
};

void BM_OceanFft(benchmark::State& state) {
  const Peer peer = static_cast<Peer>(state.range(0));
  const auto log2 = static_cast<uint32_t>(state.range(1));
  const std::vector<OceanComplex> input = Spectrum(1u << log2);
  const std::vector<zev::OceanTwiddle> table = zev::OceanTwiddles(log2, 1.0f);
  std::vector<OceanComplex> ours = input;
  zev::OceanFft2D(ours.data(), log2, table.data());
  Peers peers(log2);
  if (!peers.plan || !peers.kiss) return state.SkipWithError("a peer could not be set up");
  if (!Agrees(ours, peers.Run(kFftw, input), log2)) return state.SkipWithError("ours differs from FFTW's");
  if (!Agrees(ours, peers.Run(kKiss, input), log2)) return state.SkipWithError("ours differs from KISS FFT's");
  for (auto _ : state) {
    if (peer == kOurs) {
      std::memcpy(ours.data(), input.data(), input.size() * sizeof(OceanComplex));
      zev::OceanFft2D(ours.data(), log2, table.data());
      benchmark::DoNotOptimize(ours.data());
    } else {
      benchmark::DoNotOptimize(peers.Run(peer, input));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}
// peer: 0 ours, 1 FFTW (plan execution), 2 KISS FFT.
BENCHMARK(BM_OceanFft)->ArgNames({"peer", "log2"})->ArgsProduct({{kOurs, kFftw, kKiss}, {5, 6, 7, 8}});

// FFTW's planning, which the transform above leaves out.
void BM_FftwPlan(benchmark::State& state) {
  const auto n = static_cast<int>(1u << state.range(0));
  std::vector<OceanComplex> grid(size_t(n) * size_t(n));
  for (auto _ : state) {
    fftwf_plan plan = fftwf_plan_dft_2d(n, n, Peers::Cast(grid.data()), Peers::Cast(grid.data()), FFTW_BACKWARD,
                                        FFTW_MEASURE);
    benchmark::DoNotOptimize(plan);
    fftwf_destroy_plan(plan);
  }
}
BENCHMARK(BM_FftwPlan)->ArgName("log2")->DenseRange(5, 8);

}  // namespace

int main(int argc, char** argv) {
  const int status = RunBenchmarksWithTollix(argc, argv);
  fftwf_cleanup();
  return status;
}
