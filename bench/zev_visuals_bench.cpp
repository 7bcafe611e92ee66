// The geometric visual's corner welding on grid meshes of 1,000, 10,000
// and 60,000 triangles (texture seams every eighth column), against
// meshoptimizer's exact-match vertex remap (a benchmark-only peer) on the
// same corners: both must give the same vertices before either is timed.
// Both sides read the same stream of 32-byte corners (position, normal,
// texture coordinate); the welder's side builds each corner's record from
// it as the geometric build does, and that is timed with the welding.
// The normal and tangent rebuild's vector welding on 1,000, 10,000 and
// 60,000 corners against the same peer (same indices first). And the
// automatic instancer batching 5,000 instances, which must not
// allocate once its carriers and records exist.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bench/benchquick.h"
#include "bench/benchrun.h"
#include "bench/benchstats.h"
#include "bench/countingnew.h"
#include "core/base/geometrypool.h"
#include "core/frame/instancer.h"
#include "core/base/renderlists.h"
#include "d3d9/testing.h"
#include "device/drawrecords.h"
#include "device/graphicsdevice.h"
#include "device/vertexdeclaration.h"
#include "visuals/geometricnormals.h"
#include "visuals/geomweld.h"
#include "visuals/visual.h"
#include "visuals/visualinstance.h"


namespace {

constexpr uint32_t kWeldMask = 0x801 | 0x2 | 0x10;

// A grid of quads; corner attributes equal wherever the welder must share.
std::vector<WeldCorner> GridCorners(uint32_t triangles) {
  const uint32_t side = static_cast<uint32_t>(std::sqrt(double(triangles) / 2.0)) + 1;
  std::vector<WeldCorner> corners;
  for (uint32_t q = 0; corners.size() < 3 * size_t{triangles}; ++q) {
    const uint32_t x = q % side, y = q / side;
    const uint32_t quad[4][2] = {{x, y}, {x + 1, y}, {x, y + 1}, {x + 1, y + 1}};
    const uint32_t order[6] = {0, 1, 2, 1, 3, 2};
    for (uint32_t k = 0; k < 6 && corners.size() < 3 * size_t{triangles}; ++k) {
      WeldCorner c;
      const uint32_t cx = quad[order[k]][0], cy = quad[order[k]][1];
      c.m_Position = {float(cx) * 0.5f, float(cy) * 0.5f, std::sin(float(cx + cy))};
      c.m_Normal = {0, 0, 1};
      // A seam every eighth column: its corners carry the quad's own u.
      c.mf_UV0[0] = (cx % 8 == 0 && x == cx) ? 1.0f : float(cx) / 8.0f;
      c.mf_UV0[1] = float(cy) / 8.0f;
      corners.push_back(c);
    }
  }
  return corners;
}

// The exact-match key meshoptimizer compares.
struct RemapVertex {
  float position[3], normal[3], uv[2];
};

std::vector<RemapVertex> RemapVertices(const std::vector<WeldCorner>& corners) {
  std::vector<RemapVertex> out(corners.size());
  for (size_t i = 0; i < corners.size(); ++i) {
    const WeldCorner& c = corners[i];
    out[i] = {{c.m_Position.x, c.m_Position.y, c.m_Position.z}, {c.m_Normal.x, c.m_Normal.y, c.m_Normal.z},
              {c.mf_UV0[0], c.mf_UV0[1]}};
  }
  return out;
}

// What the timed welding does, as the geometric build does it: every
// corner's record started fresh and filled from the stream, five
// triangles' corners at a time, and those welded together.
void WeldStream(VertexWelder& welder, const std::vector<RemapVertex>& stream) {
  welder.Reset(uint32_t(stream.size()), kWeldMask);
  WeldCorner chunk[15];
  for (size_t first = 0; first < stream.size(); first += 15) {
    const uint32_t count = uint32_t(std::min<size_t>(15, stream.size() - first));
    for (uint32_t k = 0; k < count; ++k) {
      const RemapVertex& v = stream[first + k];
      WeldCorner& c = chunk[k];
      std::memcpy(&c, &kFreshWeldCorner, sizeof(WeldCorner));
      c.m_Position = {v.position[0], v.position[1], v.position[2]};
      c.m_Normal = {v.normal[0], v.normal[1], v.normal[2]};
      c.mf_UV0[0] = v.uv[0];
      c.mf_UV0[1] = v.uv[1];
    }
    welder.Weld(chunk, count);
  }
  benchmark::DoNotOptimize(welder.VertexCount());
}

// The timed path gives the peer's vertices and indices.
bool WeldMatchesRemap(const std::vector<RemapVertex>& stream) {
  VertexWelder welder;
  WeldStream(welder, stream);
  std::vector<unsigned int> remap(stream.size());
  const size_t unique =
      meshopt_generateVertexRemap(remap.data(), nullptr, stream.size(), stream.data(), stream.size(), sizeof(RemapVertex));
  if (unique != welder.VertexCount()) return false;
  for (size_t i = 0; i < stream.size(); ++i)
    if (remap[i] != welder.FullIndices()[i]) return false;
  return true;
}

// The grid's stream of the benchmark's size, empty (the benchmark skipped)
// when the welder and the reference disagree on it.
std::vector<RemapVertex> CheckedStream(benchmark::State& state) {
  std::vector<RemapVertex> stream = RemapVertices(GridCorners(uint32_t(state.range(0))));
  if (WeldMatchesRemap(stream)) return stream;
  state.SkipWithError("the welder and the reference disagree");
  return {};
}

void BM_WeldCorners(benchmark::State& state) {
  const std::vector<RemapVertex> stream = CheckedStream(state);
  if (stream.empty()) return;
  VertexWelder welder;
  for (auto _ : state) WeldStream(welder, stream);
  state.counters["vertices"] = double(welder.VertexCount());
  state.counters["per_corner"] = benchmark::Counter(double(state.iterations()) * double(stream.size()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WeldCorners)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);

void BM_RemapReference(benchmark::State& state) {
  const std::vector<WeldCorner> corners = GridCorners(uint32_t(state.range(0)));
  const std::vector<RemapVertex> vertices = RemapVertices(corners);
  std::vector<unsigned int> remap(corners.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(meshopt_generateVertexRemap(remap.data(), nullptr, corners.size(), vertices.data(),
                                                         corners.size(), sizeof(RemapVertex)));
  }
}
BENCHMARK(BM_RemapReference)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);

// The welder and the remap on the same stream, the sides taking turns in
// each round (the order changing from round to round), so that a loaded
// machine weighs on both alike: the figure is the ratio of the medians.
void BM_WeldAgainstRemap(benchmark::State& state) {
  const std::vector<RemapVertex> stream = CheckedStream(state);
  if (stream.empty()) return;
  VertexWelder welder;
  std::vector<unsigned int> remap(stream.size());
  std::vector<double> ours, peer;
  int64_t round = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      if ((k + round) % 2 == 0) {
        WeldStream(welder, stream);
        ours.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
      } else {
        benchmark::DoNotOptimize(meshopt_generateVertexRemap(remap.data(), nullptr, stream.size(), stream.data(),
                                                             stream.size(), sizeof(RemapVertex)));
        peer.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
      }
    }
    ++round;
  }
  state.counters["weld_ns"] = Median(ours);
  state.counters["remap_ns"] = Median(peer);
  state.counters["weld_vs_remap"] = Median(ours) / Median(peer);
}
BENCHMARK(BM_WeldAgainstRemap)->Arg(10000)->Arg(60000)->Iterations(benchquick::Rounds(60))->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- normals

// The corner vectors of the normal and tangent rebuild on a grid: shared
// points repeat their vector, seams add new ones. No negative zeros, so the
// reference's byte comparison and the float comparison agree.
std::vector<mth::Vector3> CornerVectors(uint32_t corners) {
  std::vector<mth::Vector3> out;
  out.reserve(corners);
  const uint32_t side = 97;
  for (uint32_t i = 0; i < corners; ++i) {
    const uint32_t cell = (i / 3) % (side * side), k = i % 3;
    const uint32_t x = cell % side + (k == 1 ? 1 : 0), y = cell / side + (k == 2 ? 1 : 0);
    out.push_back({0.25f + float(x % 13) * 0.5f, 1.0f + float(y % 11), 2.0f + float((x * 7 + y) % 5)});
  }
  return out;
}

bool VectorWeldMatchesRemap(const std::vector<mth::Vector3>& vectors) {
  geomnormals::VectorWelder welder;
  if (!welder.Reset(uint32_t(vectors.size()))) return false;
  std::vector<unsigned int> ours(vectors.size()), remap(vectors.size());
  for (size_t i = 0; i < vectors.size(); ++i) ours[i] = welder.Weld(vectors[i]);
  const size_t unique = meshopt_generateVertexRemap(remap.data(), nullptr, vectors.size(), vectors.data(),
                                                    vectors.size(), sizeof(mth::Vector3));
  return unique == welder.Count() && ours == remap;
}

void BM_WeldNormals(benchmark::State& state) {
  const std::vector<mth::Vector3> vectors = CornerVectors(uint32_t(state.range(0)));
  if (!VectorWeldMatchesRemap(vectors)) {
    state.SkipWithError("the normal welder and the reference disagree");
    return;
  }
  geomnormals::VectorWelder welder;
  for (auto _ : state) {
    welder.Reset(uint32_t(vectors.size()));
    for (const mth::Vector3& v : vectors) benchmark::DoNotOptimize(welder.Weld(v));
  }
  state.counters["vectors"] = double(welder.Count());
}
BENCHMARK(BM_WeldNormals)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMicrosecond);

void BM_WeldNormalsReference(benchmark::State& state) {
  const std::vector<mth::Vector3> vectors = CornerVectors(uint32_t(state.range(0)));
  std::vector<unsigned int> remap(vectors.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(meshopt_generateVertexRemap(remap.data(), nullptr, vectors.size(), vectors.data(),
                                                         vectors.size(), sizeof(mth::Vector3)));
  }
}
BENCHMARK(BM_WeldNormalsReference)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- instancing

class BenchVisual final : public Visual {
 public:
  BenchVisual() {
    kind = kKindGeometric;
    instanceable = 1;
  }
  VisualClass* GetClass() override { return nullptr; }
  uint32_t UpdateVertexFormat() override { return vertexFormat; }
  uint32_t GetMaterialFlags(MaterialList*, VisualInstance*) override { return kNoMaterialFlags; }
  Visual* GetGeometryFor(VisualInstance*) override { return this; }
  bool CanInstanceTogether(VisualInstance*, VisualInstance*) override { return true; }
};

void BM_InstancerBuild(benchmark::State& state) {
  constexpr uint32_t kInstances = 5000;
  constexpr uint32_t kVisuals = 50;
  zev::GraphicsDevice* device = new zev::GraphicsDevice();
  zev::g_pGfxDevice = device;
  d3d9::IDirect3D9* d3d = d3d9::Direct3DCreate9(d3d9::D3D_SDK_VERSION);
  d3d9::IDirect3DDevice9* d3dDevice = nullptr;
  d3d9::D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = pp.BackBufferHeight = 64;
  pp.BackBufferFormat = d3d9::D3DFMT_X8R8G8B8;
  pp.Windowed = d3d9::TRUE;
  zev::GeometryPool pool;
  const d3d9::HRESULT created = d3d->CreateDevice(0, d3d9::D3DDEVTYPE_HAL, nullptr, 0, &pp, &d3dDevice);
  device->AdoptDirect3D(d3d, d3dDevice);
  if (created != d3d9::D3D_OK ||
      !pool.CreateDynamicBuffers(device)) {
    state.SkipWithError("no device");
    return;
  }
  zev::DrawRecordPools drawRecords;
  {
    std::vector<BenchVisual> visuals(kVisuals);
    std::vector<VisualInstance> instances(kInstances);
    for (uint32_t i = 0; i < kInstances; ++i) {
      VisualInstance& instance = instances[i];
      instance.m_Visual = instance.m_FrameVisual = &visuals[i % kVisuals];
      instance.m_Matrix.SetIdentity();
      instance.SetExtraInstance(zev::DrawInstance::Acquire(&drawRecords, nullptr, 0, 1, 1, 0, 0, 0, false, false, false), 0);
    }
    zev::Instancer instancer(&pool, nullptr);
    instancer.Reset();
    zev::RenderList list;
    list.Reserve(kInstances + zev::Instancer::kCarriers);
    // Only Build is watched: the recording device keeps a log of its own.
    uint64_t newsInBuild = 0;
    int64_t recordsInBuild = 0;
    auto frame = [&] {
      list.Clear();
      for (VisualInstance& instance : instances) list.Append(&instance);
      const uint64_t news = g_BenchNews.load();
      const uint32_t records = drawRecords.Instances().mu32_Count;
      instancer.Build(list, 2);
      newsInBuild += g_BenchNews.load() - news;
      recordsInBuild += int64_t{drawRecords.Instances().mu32_Count} - int64_t{records};
      instancer.Recycle();
      pool.NextFrame();
    };
    frame();  // carriers acquire their records once
    newsInBuild = 0;
    recordsInBuild = 0;
    for (auto _ : state) frame();
    state.counters["allocations"] = double(newsInBuild);
    state.counters["new_records"] = double(recordsInBuild);
    state.counters["carriers_per_frame"] = double(list.Count());
    if (newsInBuild || recordsInBuild) state.SkipWithError("the instancer allocated while batching");
  }
  pool.DestroyDynamicBuffers();
  delete device;
  zev::g_pGfxDevice = nullptr;
}
BENCHMARK(BM_InstancerBuild)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  d3d9::testing::SetAdapter(d3d9::testing::DefaultAdapter());
  return RunBenchmarks(argc, argv);
}
