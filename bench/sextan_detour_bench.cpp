// A synchronous path with string pulling, side by side with Detour on the
// same triangles (and, last, asynchronous paths through the engine's
// navigation bridge against the same queries made on the library directly): a long path across a mesh of blocked squares, a set of
// short paths on it, and paths across an open floor. Detour gets one
// polygon per triangle with the same neighbours, so both search the same
// graph. Each benchmark first checks that both find paths of the same
// length, then times the two in alternating rounds and reports the medians
// and their ratio (ours / Detour).
#include <benchmark/benchmark.h>

#include <DetourCommon.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "bench/benchmain.h"
#include "bench/benchquick.h"
#include "bench/navbench.h"
#include "navigation/bridge.h"
#include "sextan/pathfinding/pathfinder.h"

namespace {

using namespace Sextan;
using navbench::Between;
using navbench::BlocksMesh;
using navbench::World;

struct Ends {
  float x0, y0, x1, y1;
};

// The same triangles as a single Detour tile. Our meshes are z-up, Detour's
// y-up: (x, y, z) becomes (x, z, y), which mirrors the plane, so the
// triangles are given in the opposite winding.
class DetourScene {
 public:
  explicit DetourScene(const testsupport::NavRecordMesh& mesh) {
    const int nvp = 3;
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const auto& v : mesh.vertices) {
      const float p[3] = {v.x, v.z, v.y};
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], p[k]);
        hi[k] = std::max(hi[k], p[k]);
      }
    }
    hi[1] += 1.0f;
    const float cs = 0.5f, ch = 0.5f;
    std::vector<unsigned short> verts;
    for (const auto& v : mesh.vertices) {
      verts.push_back(static_cast<unsigned short>(std::lround((v.x - lo[0]) / cs)));
      verts.push_back(static_cast<unsigned short>(std::lround((v.z - lo[1]) / ch)));
      verts.push_back(static_cast<unsigned short>(std::lround((v.y - lo[2]) / cs)));
    }
    const size_t count = mesh.triangles.size();
    std::vector<unsigned short> polys(count * 2 * nvp, 0xffff);
    std::map<std::pair<uint32_t, uint32_t>, std::pair<size_t, int>> edges;
    for (size_t t = 0; t < count; ++t) {
      const auto& tri = mesh.triangles[t];
      const uint32_t corner[3] = {tri[0], tri[2], tri[1]};
      for (int k = 0; k < 3; ++k) {
        polys[t * 2 * nvp + k] = static_cast<unsigned short>(corner[k]);
        const uint32_t a = corner[k], b = corner[(k + 1) % 3];
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        auto found = edges.find(key);
        if (found == edges.end()) {
          edges.emplace(key, std::make_pair(t, k));
        } else {
          polys[t * 2 * nvp + nvp + k] = static_cast<unsigned short>(found->second.first);
          polys[found->second.first * 2 * nvp + nvp + found->second.second] = static_cast<unsigned short>(t);
        }
      }
    }
    std::vector<unsigned short> flags(count, 1);
    std::vector<unsigned char> areas(count, 0);
    dtNavMeshCreateParams params;
    std::memset(&params, 0, sizeof(params));
    params.verts = verts.data();
    params.vertCount = static_cast<int>(mesh.vertices.size());
    params.polys = polys.data();
    params.polyFlags = flags.data();
    params.polyAreas = areas.data();
    params.polyCount = static_cast<int>(count);
    params.nvp = nvp;
    std::copy(lo, lo + 3, params.bmin);
    std::copy(hi, hi + 3, params.bmax);
    params.walkableHeight = 2.0f;
    params.walkableRadius = 0.0f;
    params.walkableClimb = 0.5f;
    params.cs = cs;
    params.ch = ch;
    params.buildBvTree = true;
    unsigned char* data = nullptr;
    int size = 0;
    if (count > 0x7fff || !dtCreateNavMeshData(&params, &data, &size)) return;
    m_Mesh = dtAllocNavMesh();
    if (!m_Mesh || dtStatusFailed(m_Mesh->init(data, size, DT_TILE_FREE_DATA))) {
      dtFree(data);
      return;
    }
    m_Query = dtAllocNavMeshQuery();
    if (!m_Query || dtStatusFailed(m_Query->init(m_Mesh, 65535))) return;
    m_Ready = true;
  }
  ~DetourScene() {
    dtFreeNavMeshQuery(m_Query);
    dtFreeNavMesh(m_Mesh);
  }
  DetourScene(const DetourScene&) = delete;
  DetourScene& operator=(const DetourScene&) = delete;

  bool IsReady() const { return m_Ready; }

  // Length of the string-pulled path, negative when there is none.
  float Path(const Ends& e) {
    const float start[3] = {e.x0, 0.5f, e.y0}, end[3] = {e.x1, 0.5f, e.y1};
    const float extents[3] = {0.5f, 2.0f, 0.5f};
    dtPolyRef from = 0, to = 0;
    float a[3], b[3];
    m_Query->findNearestPoly(start, extents, &m_Filter, &from, a);
    m_Query->findNearestPoly(end, extents, &m_Filter, &to, b);
    if (!from || !to) return -1.0f;
    int count = 0;
    const dtStatus found = m_Query->findPath(from, to, a, b, &m_Filter, m_Polys, &count, MaxPolys);
    if (dtStatusFailed(found) || (found & DT_PARTIAL_RESULT) || count == 0) return -1.0f;
    int points = 0;
    m_Query->findStraightPath(a, b, m_Polys, count, m_Points, nullptr, nullptr, &points, MaxPoints);
    float length = 0.0f;
    for (int i = 1; i < points; ++i) length += dtVdist(&m_Points[3 * (i - 1)], &m_Points[3 * i]);
    return length;
  }

 private:
  static constexpr int MaxPolys = 8192;
  static constexpr int MaxPoints = 2048;
  dtNavMesh* m_Mesh = nullptr;
  dtNavMeshQuery* m_Query = nullptr;
  dtQueryFilter m_Filter;
  dtPolyRef m_Polys[MaxPolys];
  float m_Points[3 * MaxPoints];
  bool m_Ready = false;
};

// Detour prices a polygon at its edge midpoints, so on a fine triangle
// mesh its corridor (and the path pulled through it) may bend a little
// where ours runs straight: the lengths agree to within 2 %.
constexpr float Tolerance = 0.02f;

// Our side; the result and the points are kept from path to path, as a
// caller does.
class OurScene {
 public:
  float Path(const Ends& e) {
    float length = 0.0f;
    if (g_Pathfinder->PathRequest(Between(e.x0, e.y0, e.x1, e.y1), m_Result, nullptr) != PathFound) return -1.0f;
    if (!g_Pathfinder->BuildPathPoints(m_Result, m_Points, length)) return -1.0f;
    return length;
  }

 private:
  PathResult m_Result;
  PathPointArray m_Points;
};

// One benchmark iteration is a round of both libraries over all the paths,
// in alternating order; the counters are medians over the rounds, in
// nanoseconds per path.
// A node limit other than 0 is set on our pathfinder first; the counter
// default_limit_failures then tells how many of the paths Detour finds the
// default limit gives up on. With `detourMayBeLonger` our paths may be
// shorter than Detour's by any amount (on random pairs its corridor
// sometimes goes round a block a straight line clears), but never shorter
// than the straight line between the ends; the counter shorter_than_detour
// tells how often that happened.
void Compare(benchmark::State& state, const testsupport::NavRecordMesh& mesh, const std::vector<Ends>& paths,
             uint32_t nodeLimit = 0, bool detourMayBeLonger = false) {
  World world;
  if (!World::Load(mesh)) {
    state.SkipWithError("mesh not loaded");
    return;
  }
  OurScene ours;
  DetourScene peer(mesh);
  if (!peer.IsReady()) {
    state.SkipWithError("Detour mesh not built");
    return;
  }
  if (nodeLimit != 0) {
    int givenUp = 0;
    for (const Ends& e : paths) {
      if (peer.Path(e) >= 0.0f && ours.Path(e) < 0.0f) ++givenUp;
    }
    state.counters["default_limit_failures"] = givenUp;
    if (g_Pathfinder->SetSearchNodeLimit(nodeLimit) != nodeLimit) {
      state.SkipWithError("node limit not taken");
      return;
    }
  }
  int shorterThanDetour = 0;
  for (const Ends& e : paths) {
    const float length = ours.Path(e), theirs = peer.Path(e);
    const float straight = std::hypot(e.x1 - e.x0, e.y1 - e.y0);
    const bool shorter = theirs - length > Tolerance * theirs + 0.01f;
    if (shorter) ++shorterThanDetour;
    if (length < 0.0f || theirs < 0.0f || length - theirs > Tolerance * theirs + 0.01f ||
        (shorter && !detourMayBeLonger) || length < straight - 0.01f) {
      char message[160];
      std::snprintf(message, sizeof(message), "the paths from (%g, %g) to (%g, %g) differ: length %g, Detour %g", e.x0,
                    e.y0, e.x1, e.y1, length, theirs);
      state.SkipWithError(message);
      return;
    }
  }
  using Clock = std::chrono::steady_clock;
  auto time = [&](bool detour) {
    const auto begin = Clock::now();
    float sum = 0.0f;
    for (const Ends& e : paths) sum += detour ? peer.Path(e) : ours.Path(e);
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / static_cast<double>(paths.size());
  };
  // Nanoseconds per path; a round covers every path once per library.
  navbench::AlternateWithPeer(
      state, [&] { return time(false); }, [&] { return time(true); }, "detour", "ns",
      1e-9 * static_cast<double>(paths.size()));
  state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
  if (detourMayBeLonger) state.counters["shorter_than_detour"] = shorterThanDetour;
}

// About 26,000 triangles: 120 x 120 cells with 6 x 6 blocks every 20 cells.
testsupport::NavRecordMesh Blocks() { return BlocksMesh(120, 20, 6); }

void BM_VsDetourLongPath(benchmark::State& state) {
  Compare(state, Blocks(), {{1.5f, 2.5f, 116.5f, 118.3f}, {1.5f, 60.5f, 118.5f, 62.5f}});
}
BENCHMARK(BM_VsDetourLongPath)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_VsDetourShortPath(benchmark::State& state) {
  Compare(state, Blocks(),
          {{3.5f, 4.5f, 15.2f, 16.1f},
           {22.5f, 5.5f, 28.3f, 18.7f},
           {30.5f, 25.2f, 34.4f, 37.3f},
           {45.5f, 44.2f, 54.6f, 55.3f},
           {85.1f, 88.3f, 98.7f, 94.2f}});
}
BENCHMARK(BM_VsDetourShortPath)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Pairs of points inside open cells of BlocksMesh(n, spacing, block), from
// a fixed seed so that every run asks the same questions.
std::vector<Ends> RandomPairs(int n, int spacing, int block, int count) {
  uint64_t seed = 0x2545F4914F6CDD1Dull;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(seed >> 33);
  };
  auto point = [&](float& x, float& y) {
    int i = 0, j = 0;
    do {
      i = static_cast<int>(next() % static_cast<uint32_t>(n));
      j = static_cast<int>(next() % static_cast<uint32_t>(n));
    } while (navbench::IsBlockedCell(i, j, spacing, block));
    x = static_cast<float>(i) + 0.2f + 0.6f * static_cast<float>(next() % 1024) / 1024.0f;
    y = static_cast<float>(j) + 0.2f + 0.6f * static_cast<float>(next() % 1024) / 1024.0f;
  };
  std::vector<Ends> pairs(static_cast<size_t>(count));
  for (Ends& e : pairs) {
    point(e.x0, e.y0);
    point(e.x1, e.y1);
  }
  return pairs;
}

// 2,000 random pairs across the blocks, many of them too far apart for the
// default node limit; the limit is raised to the mesh's triangle count, so
// every path Detour finds must be found, no longer than Detour's.
void BM_VsDetourRandomPairs(benchmark::State& state) {
  const testsupport::NavRecordMesh mesh = Blocks();
  Compare(state, mesh, RandomPairs(120, 20, 6, benchquick::Pick(2000, 100)),
          static_cast<uint32_t>(mesh.triangles.size()), true);
}
BENCHMARK(BM_VsDetourRandomPairs)->UseManualTime()->Unit(benchmark::kMillisecond);

// 100 x 100 cells, nothing in the way.
void BM_VsDetourOpenFloor(benchmark::State& state) {
  Compare(state, BlocksMesh(100, 100, 0),
          {{10.3f, 12.7f, 60.2f, 41.1f}, {5.5f, 50.5f, 95.5f, 52.5f}, {10.5f, 10.5f, 90.5f, 90.5f}, {80.2f, 75.3f, 20.4f, 70.9f}, {30.2f, 5.3f, 35.4f, 95.9f}});
}
BENCHMARK(BM_VsDetourOpenFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Asynchronous paths: FindPathAsync and the editor's per-frame update (1 ms
// budgets until the query completes) through the bridge, against
// PathRequestAsync and UpdatePathRequests called directly with the same
// budgets. Both must find the lengths Detour finds first.
class DirectAsync {
 public:
  DirectAsync() {
    m_Listener.m_Function = [](void* object, const void*) { static_cast<DirectAsync*>(object)->m_Done = true; };
    m_Listener.m_Object = this;
  }
  float Path(const Ends& e) {
    m_Done = false;
    if (g_Pathfinder->PathRequestAsync(Between(e.x0, e.y0, e.x1, e.y1), m_Result, &m_Listener, 0, nullptr) !=
        PathPending)
      return -1.0f;
    while (!m_Done) g_Pathfinder->UpdatePathRequests(0.001f);
    float length = 0.0f;
    if (!g_Pathfinder->BuildPathPoints(m_Result, m_Points, length)) return -1.0f;
    return length;
  }

 private:
  ListenerDelegate m_Listener;
  PathResult m_Result;
  PathPointArray m_Points;
  bool m_Done = false;
};

class BridgeAsync {
 public:
  explicit BridgeAsync(navigation::Implementation& runtime) : m_Request(runtime.CreatePathRequest()) {}
  ~BridgeAsync() {
    if (m_Request) m_Request->Release();
  }
  float Path(const Ends& e) {
    navigation::PathQuery query;
    query.m_Start = mth::Vector3(e.x0, e.y0, 0.0f);
    query.m_End = mth::Vector3(e.x1, e.y1, 0.0f);
    query.mb_PartialPath = false;
    if (m_Request == nullptr || m_Request->FindPathAsync(query) != navigation::kPathPending) return -1.0f;
    while (m_Request->GetStatus() == navigation::kPathPending) m_Editor.Update();
    return m_Request->GetStatus() == navigation::kPathFound ? m_Request->GetLength() : -1.0f;
  }

 private:
  navigation::PathRequest* m_Request;
  navigation::EditorImplementation m_Editor;
};

void BM_BridgeAsyncVsDirect(benchmark::State& state) {
  World world;
  const testsupport::NavRecordMesh mesh = Blocks();
  if (!World::Load(mesh)) {
    state.SkipWithError("mesh not loaded");
    return;
  }
  const std::vector<Ends> paths = {{1.5f, 2.5f, 116.5f, 118.3f}, {3.5f, 4.5f, 15.2f, 16.1f}, {45.5f, 44.2f, 54.6f, 55.3f}};
  navigation::Implementation runtime;  // on the library the world started
  BridgeAsync bridge(runtime);
  DirectAsync direct;
  DetourScene peer(mesh);
  if (!peer.IsReady()) {
    state.SkipWithError("Detour mesh not built");
    return;
  }
  for (const Ends& e : paths) {
    const float viaBridge = bridge.Path(e), viaLibrary = direct.Path(e), theirs = peer.Path(e);
    if (viaBridge < 0.0f || std::fabs(viaBridge - viaLibrary) > 1e-3f * viaLibrary ||
        std::fabs(viaLibrary - theirs) > Tolerance * theirs + 0.01f) {
      char message[192];
      std::snprintf(message, sizeof(message), "the paths from (%g, %g) to (%g, %g) differ: bridge %g, library %g, Detour %g",
                    e.x0, e.y0, e.x1, e.y1, viaBridge, viaLibrary, theirs);
      state.SkipWithError(message);
      return;
    }
  }
  using Clock = std::chrono::steady_clock;
  auto time = [&](bool viaLibrary) {
    const auto begin = Clock::now();
    float sum = 0.0f;
    for (const Ends& e : paths) sum += viaLibrary ? direct.Path(e) : bridge.Path(e);
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / static_cast<double>(paths.size());
  };
  // The ratio is the bridge's overhead over the library called directly.
  navbench::AlternateWithPeer(
      state, [&] { return time(false); }, [&] { return time(true); }, "direct", "ns",
      1e-9 * static_cast<double>(paths.size()));
}
BENCHMARK(BM_BridgeAsyncVsDirect)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithTollix(argc, argv); }
