// CPU work of the post-process chain: the colour-remap tables built from
// four curves with a cross-fade (the three 16-entry rows a rebuild writes),
// the digital glitch's packet map (the 64 x 128 displacement texels with
// 1024 drifting packets), the ambient occlusion's 32-point kernel, and the
// chain's assembly (its 18 effects made by the lighting code and handed a
// view's settings). No library builds these, so there is no peer; each case
// first checks what it makes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/benchmain.h"
#include "kernel/color/colorcurve.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/math/tables.h"
#include "core/frame/postprocesschain.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/frame/posteffects.h"
#include "lighting/postprocesssettings.h"
#include "lighting/rendersettings.h"
#include "lighting/frame/screeneffects.h"

namespace {

ColorCurve* Linear(float from, float to) {
  auto* c = static_cast<ColorCurve*>(mem::GetAllocator()->Alloc(sizeof(ColorCurve)));
  std::memset(static_cast<void*>(c), 0, sizeof(ColorCurve));
  c->mf32_RangeEnd = 1.0f;
  c->mf32_ValueMax = 1.0f;
  c->mu32_KeyCount = 2;
  c->mp_Keys = ColorCurve::AllocKeys(2);
  c->mp_Keys[0] = {0.0f, from, 0.0f, 0.0f, ColorCurve::kLinear};
  c->mp_Keys[1] = {1.0f, to, 0.0f, 0.0f, ColorCurve::kLinear};
  return c;
}

void BM_ColorRemapTables(benchmark::State& state) {
  ColorRemapSettings remap;
  for (uint32_t i = 0; i < ColorRemapSettings::kCurveCount; ++i) {
    remap.curveSet1[i] = Linear(0.1f * static_cast<float>(i), 1.0f);
    remap.curveSet2[i] = Linear(0.0f, 0.5f + 0.1f * static_cast<float>(i));
  }
  remap.remapFlags = ColorRemapSettings::kCrossFade;
  remap.crossFadeFactor = 0.5f;
  uint8_t rows[3][zev::ColorRemapEffect::kTableSize];
  zev::ColorRemapEffect::BuildRows(remap, rows);
  if (rows[0][0] == rows[0][15]) state.SkipWithError("the rows do not follow the curves");
  for (auto _ : state) {
    zev::ColorRemapEffect::BuildRows(remap, rows);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 3 * zev::ColorRemapEffect::kTableSize);
}
BENCHMARK(BM_ColorRemapTables);

void BM_GlitchPacketMap(benchmark::State& state) {
  auto* map = new zev::DigitalGlitchEffect::PacketMap();
  const DigitalGlitchSettings settings{100, 8, 4, 0, 2, 2, 1024};
  mth::WideRandom::SetState(7);
  map->Update(settings);
  if (map->count != 1024) state.SkipWithError("the packet count is not the one asked for");
  for (auto _ : state) {
    map->Update(settings);
    benchmark::DoNotOptimize(map->texels);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  delete map;
}
BENCHMARK(BM_GlitchPacketMap);

void BM_OcclusionKernel(benchmark::State& state) {
  float kernel[zev::DeferredShading::kOcclusionKernelSize][4];
  zev::DeferredShading::BuildOcclusionKernel(kernel, zev::DeferredShading::kOcclusionKernelSize);
  float mean = 0.0f;
  for (const auto& k : kernel) mean += k[0] + k[1];
  if (mean > 1e-3f || mean < -1e-3f) state.SkipWithError("the kernel is not centred");
  for (auto _ : state) {
    zev::DeferredShading::BuildOcclusionKernel(kernel, zev::DeferredShading::kOcclusionKernelSize);
    benchmark::DoNotOptimize(kernel);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * zev::DeferredShading::kOcclusionKernelSize);
}
BENCHMARK(BM_OcclusionKernel);

// The chain's 18 slots filled by the lighting code's factory, then a view's
// settings with every effect switched on assigned.
void BM_ChainAssembly(benchmark::State& state) {
  RenderSettings settings;
  settings.m_postProcess.effectEnableBits = 0x3FFFF;
  {
    zev::PostProcessChain chain(nullptr, nullptr);
    uint32_t made = 0;
    for (uint32_t i = 0; i < zev::PostProcessChain::kEffectCount; ++i) {
      zev::PostProcessEffect* effect = zev::CreatePostProcessEffect(i, chain, nullptr);
      made += effect != nullptr;
      delete effect;
    }
    if (made != zev::PostProcessChain::kEffectCount) state.SkipWithError("a slot was left empty");
  }
  for (auto _ : state) {
    zev::PostProcessChain chain(nullptr, nullptr);
    zev::PostProcessEffect* effects[zev::PostProcessChain::kEffectCount];
    for (uint32_t i = 0; i < zev::PostProcessChain::kEffectCount; ++i)
      effects[i] = zev::CreatePostProcessEffect(i, chain, nullptr);
    chain.AssignSettings(settings);
    benchmark::DoNotOptimize(effects);
    for (zev::PostProcessEffect* effect : effects) delete effect;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * zev::PostProcessChain::kEffectCount);
}
BENCHMARK(BM_ChainAssembly);

}  // namespace

int main(int argc, char** argv) {
  mth::InitTables();
  return RunBenchmarksWithTollix(argc, argv);
}
