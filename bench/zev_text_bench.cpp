// The per-frame cost of on-screen text: the overlay laying out 100 lines of
// 80 characters with markup (colours, alpha, scale, a marker, a character
// code, alignment and wrapping) into the 2D renderer's glyph queue, and the
// 2D renderer gathering and building 4,096 glyph quads. Both run on the
// recording device and allocate nothing once the first frame has made the
// glyph records: operator new and the engine allocator are both watched.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/benchrun.h"
#include "bench/countingnew.h"
#include "core/base/geometrypool.h"
#include "core/frame/renderer2d.h"
#include "core/frame/screentext.h"
#include "d3d9/testing.h"
#include "device/graphicsdevice.h"
#include "kernel/mem/allocatorinterface.h"
#include "testsupport/zev/spritefontbank.h"


namespace {

constexpr int kTextBenchLines = 100;

// 16 groups of 5 visible characters (80), each group led by markup.
std::vector<uint16_t> TextBenchLine(int i) {
  std::string s = i % 3 == 0 ? "/Jxc//Fw0.4/" : "/S1.2/";
  const char* groups[] = {"/c00FF00/abcd ", "/A80/efgh ", "ijkl/M1/ ", "/&65/mno ", "/s2/pqrs "};
  for (int g = 0; g < 16; ++g) s += groups[g % 5];
  std::vector<uint16_t> out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

struct TextBenchScene {
  zev::GeometryPool pool;
  zev::ScreenText text;
  zev::Renderer2D renderer;
  zevtexttest::SpriteFontBank bank{2};

  bool Build() {
    d3d9::testing::SetAdapter(d3d9::testing::DefaultAdapter());
    const zev::DeviceCreationParams params{64, 64, 16, 8, 0, 0, 0, zev::DeviceCreationParams::kWindowed, nullptr};
    if (!bank.Complete() || !zev::GraphicsDevice::CreateGlobal(params) || !pool.CreateDynamicBuffers(zev::g_pGfxDevice) ||
        !renderer.Init(&pool, nullptr) || !text.Init())
      return false;
    return text.SetTextBank(bank.List()) == 2;
  }
  void Destroy() {
    text.Shutdown();
    renderer.Release();
    pool.DestroyDynamicBuffers();
    zev::GraphicsDevice::DestroyGlobal();
  }
};

// Runs frame() once to settle, then measures it, failing the benchmark when
// a measured frame allocated.
template <class Frame>
void TextBenchMeasure(benchmark::State& state, Frame frame) {
  frame();
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  const uint64_t news = g_BenchNews.load();
  const uint64_t used = allocator->GetUsedBytes();
  for (auto _ : state) frame();
  const uint64_t allocations = g_BenchNews.load() - news;
  const int64_t grown = static_cast<int64_t>(allocator->GetUsedBytes() - used);
  state.counters["allocations"] = double(allocations);
  state.counters["engine_bytes_grown"] = double(grown);
  if (allocations != 0 || grown != 0) state.SkipWithError("a steady-state frame allocated");
}

void BM_TextLayout100Lines(benchmark::State& state) {
  TextBenchScene scene;
  if (!scene.Build()) {
    state.SkipWithError("the scene could not be built");
    scene.Destroy();
    return;
  }
  for (int i = 0; i < kTextBenchLines; ++i) {
    const float position[3] = {0.01f * i, 0.009f * i, 0.0f};
    scene.text.SetLine(-1, TextBenchLine(i).data(), position, -1, -1.0f, 0, 0);
  }
  const zev::TextOverlayView view;
  uint64_t glyphs = 0;
  TextBenchMeasure(state, [&] {
    scene.renderer.Reset();
    scene.text.DrawOverlay(scene.renderer, 1, 0, view);
    glyphs = scene.renderer.GetQuadCount();
  });
  state.counters["glyphs_per_frame"] = double(glyphs);
  if (glyphs < 4000) state.SkipWithError("the lines did not lay out");
  scene.Destroy();
}
BENCHMARK(BM_TextLayout100Lines)->Unit(benchmark::kMicrosecond);

void BM_Renderer2DQuads4096(benchmark::State& state) {
  TextBenchScene scene;
  if (!scene.Build()) {
    state.SkipWithError("the scene could not be built");
    scene.Destroy();
    return;
  }
  const float rect[4] = {0.25f, 0.5f, 0.0f, 0.0625f};
  TextBenchMeasure(state, [&] {
    scene.renderer.Reset();
    scene.renderer.mu32_ModeFlags = zev::Renderer2D::kModeScreen;
    int32_t cache = -1;
    for (uint32_t i = 0; i < zev::Renderer2D::kMaxQuads; ++i)
      scene.renderer.AddGlyph(static_cast<float>(i % 64) * 8.0f, static_cast<float>(i / 64) * 16.0f, 0.0f, 8.0f,
                              16.0f, 0xFFFFFFFFu, rect, scene.bank.List(), static_cast<uint16_t>(i & 1), &cache);
    scene.renderer.BuildGlyphQuads(640.0f, 480.0f);
    benchmark::DoNotOptimize(scene.renderer.GetVertices());
  });
  state.counters["quads_per_frame"] = double(scene.renderer.GetQuadCount());
  if (scene.renderer.GetQuadCount() != zev::Renderer2D::kMaxQuads) state.SkipWithError("quads were dropped");
  scene.Destroy();
}
BENCHMARK(BM_Renderer2DQuads4096)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
