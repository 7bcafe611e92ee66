// Geometry builds of the effect elements and the Skid trail, reported per
// vertex written: a lightning bolt and a two-strip lasso of 1023 points, and
// a full Skid pool of 4096 points. No library builds these shapes, so there
// is no peer; each case first checks that it writes the count it reserves.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/benchmain.h"
#include "effects/effectgeometry.h"
#include "effects/trailkinds.h"
#include "kernel/math/tables.h"

namespace {

void ReportMismatch(benchmark::State& state, const char* what, uint32_t got, uint32_t want) {
  char text[128];
  std::snprintf(text, sizeof(text), "%s wrote %u vertices, counts reserve %u", what, got, want);
  state.SkipWithError(text);
}

void BM_LightningBuild(benchmark::State& state) {
  zev::EffectElement e;
  e.effectFlags = 1;
  e.SetElementKind(zev::kEffectLightning);
  e.SetIntParameter(100, 1000);
  e.Update(0.0f);
  e.Update(0.016f);
  e.ApplyToRenderSide();
  const zev::EffectDrawCounts c = zev::ComputeEffectDrawCounts(e);
  std::vector<zev::EffectVertex> v(c.vertexCount);
  zev::EffectCamera cam;
  cam.position = {2, 3, 10};
  const uint32_t n = zev::BuildLightning(*e.Lightning(), cam, v.data());
  if (n != c.vertexCount) return ReportMismatch(state, "lightning", n, c.vertexCount);
  for (auto _ : state) {
    e.DisplaceLightning();
    benchmark::DoNotOptimize(zev::BuildLightning(*e.Lightning(), cam, v.data()));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_LightningBuild);

void BM_LassoBuild(benchmark::State& state) {
  zev::EffectElement e;
  e.effectFlags = 1;
  e.SetElementKind(zev::kEffectLasso);
  e.SetIntParameter(100, 1000);
  e.Update(0.0f);
  e.ApplyToRenderSide();
  const zev::EffectDrawCounts c = zev::ComputeEffectDrawCounts(e);
  std::vector<zev::EffectVertex> v(c.vertexCount);
  zev::EffectCamera cam;
  const uint32_t n = zev::BuildLasso(*e.Lasso(), cam, v.data());
  if (n != c.vertexCount) return ReportMismatch(state, "lasso", n, c.vertexCount);
  for (auto _ : state) {
    e.UpdateLasso();
    benchmark::DoNotOptimize(zev::BuildLasso(*e.Lasso(), cam, v.data()));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_LassoBuild);

void BM_SkidBuild(benchmark::State& state) {
  zev::TrailSkidData d{};
  zev::SkidDefaults(d);
  d.capacity = 4096;
  zev::SkidResizePool(d);
  zev::SkidStartStop(d, 1);
  for (uint32_t i = 0; i < 5000; ++i) {
    d.position = {static_cast<float>(i), static_cast<float>(i % 7) * 0.1f, 0.0f};
    zev::SkidUpdate(d);
  }
  const zev::SkidBuildCounts c = zev::SkidCount(d);
  std::vector<zev::TrailVertex> v(4 * d.capacity);
  std::vector<uint16_t> idx(6 * d.capacity);
  const zev::SkidBuildCounts w = zev::SkidBuild(d, v.data(), idx.data(), 4 * d.capacity, 6 * d.capacity);
  if (w.vertexCount != c.vertexCount || w.vertexCount == 0) {
    zev::SkidRelease(d);
    return ReportMismatch(state, "skid", w.vertexCount, c.vertexCount);
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(zev::SkidBuild(d, v.data(), idx.data(), 4 * d.capacity, 6 * d.capacity));
  state.SetItemsProcessed(int64_t(state.iterations()) * w.vertexCount);
  zev::SkidRelease(d);
}
BENCHMARK(BM_SkidBuild);

}  // namespace

int main(int argc, char** argv) {
  mth::InitTables();
  return RunBenchmarksWithTollix(argc, argv);
}
