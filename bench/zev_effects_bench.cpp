// Geometry builds of the effect elements and the trail kinds, reported per
// vertex written: a lightning bolt and a two-strip lasso of 1023 points, a
// full Skid pool of 4096 points, a profile trail's step and a smoothed bone
// trail. No library builds these shapes, so there is no peer; each case
// first checks that it writes the count it reserves.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/benchmain.h"
#include "bench/countingnew.h"
#include "effects/effectgeometry.h"
#include "effects/shapesprites.h"
#include "effects/textprojector.h"
#include "effects/trailkinds.h"
#include "effects/trailprofiler.h"
#include "effects/trailxmen.h"
#include "kernel/math/tables.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "materials/gpusprite.h"
#include "materials/materiallist.h"
#include "materials/multimaterial.h"
#include "testsupport/fx/shapespritewriter.h"
#include "testsupport/fx/textfont.h"
#include "testsupport/zev/trailrecords.h"

namespace {

// Returns void so that a benchmark can report and leave in a single return statement. snprintf
// cuts a text that would not fit the buffer.
void ReportMismatch(benchmark::State& state, const char* what, uint32_t got, uint32_t want) {
  char text[128];
  std::snprintf(text, sizeof(text), "%s wrote %u vertices, counts reserve %u", what, got, want);
  state.SkipWithError(text);
}

void BM_LightningBuild(benchmark::State& state) {
  zev::EffectElement e;
  e.effectFlags = 1;
  // The kind comes before the parameter and the updates, and ApplyToRenderSide before the count,
  // because the vertex buffer is sized once from that count and stays that size for the whole run.
  e.SetElementKind(zev::kEffectLightning);
  e.SetIntParameter(100, 1000);
  e.Update(0.0f);
  e.Update(0.016f);
  e.ApplyToRenderSide();
  const zev::EffectDrawCounts c = zev::ComputeEffectDrawCounts(e);
  // BuildLightning is given no capacity, so the vector must already hold the full count when it is
  // called.
  std::vector<zev::EffectVertex> v(c.vertexCount);
  zev::EffectCamera cam;
  cam.position = {2, 3, 10};
  const uint32_t n = zev::BuildLightning(*e.Lightning(), cam, v.data());
  if (n != c.vertexCount) return ReportMismatch(state, "lightning", n, c.vertexCount);
  for (auto _ : state) {
    // Displacement is part of the timed work, so each build sees newly displaced points. The
    // vertex total below uses n from the checked build and so relies on displacement leaving the
    // count unchanged.
    e.DisplaceLightning();
    benchmark::DoNotOptimize(zev::BuildLightning(*e.Lightning(), cam, v.data()));
  }
  // Items are vertices, so the reported item rate is vertices per second.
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
  // As with the lightning, the builder receives only a pointer, and the vector above is sized from
  // the counts for it.
  const uint32_t n = zev::BuildLasso(*e.Lasso(), cam, v.data());
  if (n != c.vertexCount) return ReportMismatch(state, "lasso", n, c.vertexCount);
  for (auto _ : state) {
    // The loop times UpdateLasso together with the build, not the whole element Update used in the
    // setup.
    e.UpdateLasso();
    benchmark::DoNotOptimize(zev::BuildLasso(*e.Lasso(), cam, v.data()));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_LassoBuild);

void BM_SkidBuild(benchmark::State& state) {
  zev::TrailSkidData d{};
  zev::SkidDefaults(d);
  // Set after SkidDefaults so that the defaults cannot replace it, and before SkidResizePool,
  // which sizes the pool.
  d.capacity = 4096;
  zev::SkidResizePool(d);
  zev::SkidStartStop(d, 1);
  // 5000 updates are 904 more than the pool's 4096 points, so it is full before the count is
  // taken. The position moves one unit along x per update while y climbs from 0 to 0.6 and drops
  // back every seventh step; i = 10 gives y = 0.3.
  for (uint32_t i = 0; i < 5000; ++i) {
    d.position = {static_cast<float>(i), static_cast<float>(i % 7) * 0.1f, 0.0f};
    zev::SkidUpdate(d);
  }
  const zev::SkidBuildCounts c = zev::SkidCount(d);
  // Room for four vertices and six indices per point: 16384 vertices and 24576 indices. The
  // highest vertex number, 16383, fits the 16-bit indices.
  std::vector<zev::TrailVertex> v(4 * d.capacity);
  std::vector<uint16_t> idx(6 * d.capacity);
  const zev::SkidBuildCounts w = zev::SkidBuild(d, v.data(), idx.data(), 4 * d.capacity, 6 * d.capacity);
  // Zero is refused as well, because a count and a build that are both empty would agree and leave
  // nothing to time.
  if (w.vertexCount != c.vertexCount || w.vertexCount == 0) {
    // The pool belongs to d, a plain record, so both ways out of the function release it by hand.
    zev::SkidRelease(d);
    return ReportMismatch(state, "skid", w.vertexCount, c.vertexCount);
  }
  // The trail is not updated here, so the same full pool is built each time and only the build is
  // measured.
  for (auto _ : state)
    benchmark::DoNotOptimize(zev::SkidBuild(d, v.data(), idx.data(), 4 * d.capacity, 6 * d.capacity));
  state.SetItemsProcessed(int64_t(state.iterations()) * w.vertexCount);
  zev::SkidRelease(d);
}
BENCHMARK(BM_SkidBuild);

// A profile trail's frame (integration, emission, layout, then the surface)
// for a line of 10 points over 30 sections, the ring full; and a bone trail
// of 4 smoothed ribbons over rings of 256 samples, updated and built. Each
// first checks that the build writes what the counts reserve (the bone
// trail: 8 n - 8 triangles per ribbon).
void BM_ProfilerStep(benchmark::State& state) {
  // The record owns the data that p refers to, so it has to stay alive for the whole benchmark.
  testsupport::ProfilerRecord r;
  zev::mpt_Profiler& p = r.data;
  p.shapePoints = 10;
  p.shapeSpacing = 0.1f;
  p.followTransform = 1;
  p.modelHistoryLength = 30;
  zev::ProfilerLine(p, false);
  const mth::Matrix44 world = mth::Matrix44::Identity();
  // Each frame moves past the smallest step, so each emits a section.
  for (int i = 0; i < 40; ++i) {
    // 40 moves against a history of 30 sections fill the ring with some to spare.
    p.t_vGT.y += 1.5f;
    zev::ProfilerUpdate(p, 0.01f, world);
  }
  // Sized by capacity and not by the current count, because the trail goes on being updated in the
  // timed loop while the buffers stay as they are.
  std::vector<zev::TrailVertex> v(zev::ProfilerVertexCapacity(p));
  std::vector<uint16_t> idx(zev::ProfilerIndexCapacity(p));
  const zev::ProfilerBuildCounts c = zev::ProfilerCount(p);
  const zev::ProfilerBuildCounts w = zev::ProfilerBuild(p, v.data(), idx.data(), static_cast<uint32_t>(v.size()),
                                                        static_cast<uint32_t>(idx.size()));
  // Matching counts alone would also pass for a short trail. The floor of 10 * 29 = 290 vertices
  // demands at least 29 sections of 10 points, so a ring that never filled is reported.
  if (w.vertexCount != c.vertexCount || w.triangleCount != c.triangleCount || w.vertexCount < 10 * 29)
    return ReportMismatch(state, "profile trail", w.vertexCount, c.vertexCount);
  for (auto _ : state) {
    p.t_vGT.y += 1.5f;
    // The update and the build are timed together; the setup's step size is kept, so the ring
    // stays full.
    zev::ProfilerUpdate(p, 0.01f, world);
    benchmark::DoNotOptimize(zev::ProfilerBuild(p, v.data(), idx.data(), static_cast<uint32_t>(v.size()),
                                                static_cast<uint32_t>(idx.size())));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * w.vertexCount);
}
BENCHMARK(BM_ProfilerStep);

void BM_XMenSmoothing(benchmark::State& state) {
  // The sample count follows from the shift: 1 << 8 = 256 per ribbon.
  constexpr uint32_t kRibbons = 4, kShift = 8, kSamples = 1u << kShift;
  testsupport::XMenRecord r;
  zev::mpt_XMen& x = r.data;
  // The trail count is set before the trails are created, and the shift and the flags before
  // XMenReset, which can fail to make the buffers. The per-trail offsets are written only after
  // that succeeds.
  x.trailCount = kRibbons;
  zev::XMenCreateTrails(x);
  x.shift = kShift;
  x.axisMode = 1;
  x.period = 0.01f;
  x.flags = zev::kXMenSmooth;
  if (!zev::XMenReset(x)) return state.SkipWithError("the bone trail's buffers could not be made");
  // Offsets of 0, 1, 2 and 3 along z keep the ribbons apart.
  for (uint32_t i = 0; i < kRibbons; ++i) x.trails[i].t_vBoneOffset = {0, 0, static_cast<float>(i)};
  const zev::EffectCamera camera{};
  mth::Matrix44 world = mth::Matrix44::Identity();
  float at = 0.0f;
  // Moves the bone half a unit along x and steps y through five heights, so the path bends and the
  // smoothing has corners to work on. At 7.5, the whole part 7 leaves 2 modulo 5 and y is 0.6.
  const auto step = [&] {
    at += 0.5f;
    world.SetRow3(3, {at, 0.3f * static_cast<float>(static_cast<int>(at) % 5), 0});
    zev::XMenUpdate(x, 0.01f, world, camera);
  };
  // 264 steps, eight more than a ring holds, so the check and the timing both see full rings.
  for (uint32_t i = 0; i < kSamples + 8; ++i) step();
  std::vector<zev::TrailVertex> v(zev::XMenVertexCapacity(x));
  std::vector<uint16_t> idx(zev::XMenIndexCapacity(x));
  const zev::XMenBuildCounts w =
      zev::XMenBuild(x, v.data(), idx.data(), static_cast<uint32_t>(v.size()), static_cast<uint32_t>(idx.size()));
  // For 256 samples each ribbon needs 8 * 256 - 8 = 2040 triangles, 8160 for the four. A ring that
  // is not full or a build without smoothing would miss this number.
  if (w.triangleCount != kRibbons * (8 * kSamples - 8))
    return ReportMismatch(state, "smoothed bone trail (triangles)", w.triangleCount, kRibbons * (8 * kSamples - 8));
  for (auto _ : state) {
    step();
    benchmark::DoNotOptimize(
        zev::XMenBuild(x, v.data(), idx.data(), static_cast<uint32_t>(v.size()), static_cast<uint32_t>(idx.size())));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * w.vertexCount);
}
BENCHMARK(BM_XMenSmoothing);

// A shape-sprite layer spawning its frame budget of 1000 sprites, and the
// text projector's glyph blit of a 100-line text, each with the operator
// new count of one steady iteration (both 0: the spawn fills the
// generator's own buffers, the blit the caller's level).
void BM_ShapeSpriteSpawn1000(benchmark::State& state) {
  mth::InitTables();
  auto* g = static_cast<zev::Zev_ShapeSpriteGen*>(zev::ShapeSpriteGenClass::s_Class.Create());
  std::vector<fxtest::StoredSpriteLayer> layers(1);
  layers[0].material = 0;
  layers[0].outerRadius = 1e4f;
  layers[0].innerRadius = 0.0f;
  layers[0].flags = 0x10;
  std::vector<uint8_t> file = fxtest::WriteShapeSprites(7, layers, {fxtest::FlatSquare(100.0f)});
  // The stream starts 32 bytes into the written file and points straight into the vector, so file
  // has to outlive the reading.
  MemoryStream stream(file.data() + 32, static_cast<uint32_t>(file.size() - 32));
  StreamReader reader(&stream, false);
  if (!g->LoadData(reader)) {
    state.SkipWithError("the layer did not load");
    return;
  }
  auto* list = new MaterialList;
  list->Resize(1);
  // The stored layer names material 0, so the list needs one entry, with one layer appended to it.
  list->entries[0]->AppendLayer(g_GpuSpriteTemplate.Create());
  g->materials = list;
  g->GetLayer(0)->currentDensity = 1e6f;  // far beyond the frame budget
  const zev::ShapeSpriteCamera camera{{50, 50, 5}, {0, 0, -1}};
  // The first spawn is left out of the count so that buffers can reach their size; the second one,
  // between the two readings of g_BenchNews, stands for the steady state.
  g->Spawn(mth::Matrix44::Identity(), &camera, 1, 0.05f, 1);
  const uint64_t news = g_BenchNews.load();
  g->Spawn(mth::Matrix44::Identity(), &camera, 1, 0.05f, 1);
  state.counters["news"] = static_cast<double>(g_BenchNews.load() - news);
  for (auto _ : state) {
    g->Spawn(mth::Matrix44::Identity(), &camera, 1, 0.05f, 1);
    benchmark::DoNotOptimize(g->batch);
  }
  // The rate times the 0.05 step passed to Spawn gives the sprites of one call: a rate of 20000
  // gives 1000.
  state.counters["sprites"] = static_cast<double>(g->GetLayer(0)->spawnRate) * 0.05;
  g->Release();
}
BENCHMARK(BM_ShapeSpriteSpawn1000);

void BM_TextBlit100Lines(benchmark::State& state) {
  fxtest::TestFont data;
  zev::TextFont font;
  // The font only points at the letters and pixels held by data, so data has to outlive it.
  font.letters = &data.letters;
  font.width = fxtest::TestFont::kWidth;
  font.height = fxtest::TestFont::kHeight;
  font.pixels = reinterpret_cast<const uint8_t*>(data.pixels.data());
  // The pitch is in bytes, at four bytes per pixel.
  font.pitch = fxtest::TestFont::kWidth * 4;
  std::string text;
  for (int i = 0; i < 100; ++i) text += "abw\tqiab\n";
  text.pop_back();
  const zev::TextExtent extent = zev::MeasureText(font, text.c_str());
  const uint32_t w = zev::TextTextureSide(extent.width), h = zev::TextTextureSide(extent.height);
  // Widened to size_t before multiplying, so the product is not computed in 32 bits.
  std::vector<uint32_t> level(size_t{w} * h);
  const uint64_t news = g_BenchNews.load();
  // One blit between two readings of the allocation counter. The level and the text exist already,
  // so a count above zero would come from the blit itself.
  zev::DrawTextBlock(font, text.c_str(), extent, Color32{0xFFFFFFFFu}, level.data(), w, h);
  state.counters["news"] = static_cast<double>(g_BenchNews.load() - news);
  for (auto _ : state) {
    zev::DrawTextBlock(font, text.c_str(), extent, Color32{0xFFFFFFFFu}, level.data(), w, h);
    benchmark::DoNotOptimize(level.data());
  }
  // Counts the whole level, w * h, and not just the texels that glyphs cover.
  state.counters["texels"] = static_cast<double>(w) * h;
}
BENCHMARK(BM_TextBlit100Lines);

}  // namespace

int main(int argc, char** argv) {
  // The math tables are filled before any benchmark runs.
  mth::InitTables();
  return RunBenchmarksWithTollix(argc, argv);
}
