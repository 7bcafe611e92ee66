// Path finding of the navigation-mesh library: a synchronous path with
// string pulling on one mesh of about 65,000 triangles and across a tiled
// world, and how many queued requests one 1 ms update completes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/benchmain.h"
#include "bench/navbench.h"
#include "testsupport/nav/navtilefixtures.h"

namespace {

using namespace Sextan;
using navbench::Between;
using navbench::BlocksMesh;
using navbench::World;

void RunSyncPath(benchmark::State& state, const PathQuery& query) {
  Pathfinder& finder = *g_Pathfinder;
  PathResult result;
  PathPointArray points;
  float length = 0.0f;
  uint32_t code = 0;
  for (auto _ : state) {
    code = finder.PathRequest(query, result, nullptr);
    finder.BuildPathPoints(result, points, length);
    benchmark::DoNotOptimize(length);
  }
  if (code != PathFound) state.SkipWithError(code == PathAborted ? "search ran out of nodes" : "no path");
  state.counters["corridor"] = result.m_Corridor.GetCount();
  state.counters["points"] = points.GetCount();
}

void BM_SyncPathLargeMesh(benchmark::State& state) {
  World world;
  const testsupport::NavRecordMesh mesh = BlocksMesh(180, 30, 6);
  if (!World::Load(mesh)) {
    state.SkipWithError("mesh not loaded");
    return;
  }
  state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
  // Corner to corner, past the blocks on the diagonal.
  RunSyncPath(state, Between(1.5f, 2.5f, 176.5f, 178.3f));
}
BENCHMARK(BM_SyncPathLargeMesh)->Unit(benchmark::kMicrosecond);

void BM_SyncPathTiledWorld(benchmark::State& state) {
  World world;
  testsupport::NavTileSetDesc set;
  set.columns = 8;
  set.rows = 8;
  set.cellSize = 16.0f;
  uint64_t triangles = 0;
  for (uint32_t row = 0; row < set.rows; ++row) {
    for (uint32_t column = 0; column < set.columns; ++column) {
      const testsupport::NavRecordMesh tile =
          testsupport::TileCellMesh(set, column, row, 16, 0x100 + column * 16 + row);
      triangles += tile.triangles.size();
      if (!World::Load(tile)) {
        state.SkipWithError("tile not loaded");
        return;
      }
    }
  }
  state.counters["triangles"] = static_cast<double>(triangles);
  // Across four tiles diagonally.
  RunSyncPath(state, Between(3.3f, 2.1f, 60.2f, 61.7f));
}
BENCHMARK(BM_SyncPathTiledWorld)->Unit(benchmark::kMicrosecond);

// Requests of a few dozen steps each, queued faster than they finish; the
// counter is the mean number completed per 1 ms update.
void BM_AsyncRequestsPerUpdate(benchmark::State& state) {
  World world;
  if (!World::Load(BlocksMesh(64, 16, 4))) {
    state.SkipWithError("mesh not loaded");
    return;
  }
  Pathfinder& finder = *g_Pathfinder;
  int64_t completed = 0;
  ListenerDelegate listener;
  listener.m_Object = &completed;
  listener.m_Function = [](void* object, const void*) { ++*static_cast<int64_t*>(object); };
  constexpr int Slots = 64;
  std::vector<PathResult> results(Slots);
  int next = 0;
  int64_t updates = 0;
  for (auto _ : state) {
    state.PauseTiming();
    while (finder.GetQueuedCount() < Slots / 2) {
      const float y = 3.5f + static_cast<float>(next % 50);
      finder.PathRequestAsync(Between(1.5f, y, 14.5f, 60.5f - y / 2.0f), results[next % Slots], &listener, 0, nullptr);
      ++next;
    }
    state.ResumeTiming();
    finder.UpdatePathRequests(0.001f);
    ++updates;
  }
  for (PathResult& r : results) finder.CancelPathRequest(r);
  state.counters["requests_per_update"] = updates ? static_cast<double>(completed) / updates : 0.0;
}
BENCHMARK(BM_AsyncRequestsPerUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithTollix(argc, argv); }
