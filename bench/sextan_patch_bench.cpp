// Run-time patching of the navigation-mesh library: cutting a 2 m box
// footprint into a mesh of 60,000 triangles and taking it out again (time
// per operation), and paths across a floor with 100 patched actors relative
// to the same paths before the actors were patched in.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/benchstats.h"
#include "bench/navbench.h"
#include "sextan/pathfinding/actormanager.h"
#include "sextan/tests/actorfixtures.h"

namespace {

using namespace Sextan;
using navbench::World;
using testing::BoxFootprintActor;

// nx x ny unit cells, two triangles each.
testsupport::NavRecordMesh FloorMesh(int nx, int ny, uint64_t id) {
  testsupport::NavRecordMesh m;
  m.meshId = id;
  for (int j = 0; j <= ny; ++j) {
    for (int i = 0; i <= nx; ++i) m.vertices.push_back({float(i), float(j), 0.0f});
  }
  auto at = [nx](int i, int j) { return static_cast<uint32_t>(j * (nx + 1) + i); };
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return m;
}

double Microseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// One iteration cuts the box in at one of several places and takes it out
// again; the counters are the medians of each half.
void BM_PatchApplyAndRemove(benchmark::State& state) {
  World world;
  const testsupport::NavRecordMesh mesh = FloorMesh(200, 150, 0x6000);
  if (!World::Load(mesh) || !GetActorManager()) {
    state.SkipWithError("mesh not loaded");
    return;
  }
  BoxFootprintActor box(21, 1.0f, 1.0f);
  if (!GetActorManager()->RegisterActor(box)) {
    state.SkipWithError("actor not registered");
    return;
  }
  NavMeshManager& manager = *g_NavMeshManager;
  std::vector<double> apply, remove;
  uint32_t place = 0;
  for (auto _ : state) {
    // Off the cell lattice, so that the contour cuts triangles.
    box.Place(20.3f + 37.1f * static_cast<float>(place % 4), 15.7f + 29.3f * static_cast<float>((place / 4) % 4));
    ++place;
    const auto t0 = std::chrono::steady_clock::now();
    manager.QueueActorUpdate(21);
    manager.ProcessDynamicOperations(1000000, true);
    const auto t1 = std::chrono::steady_clock::now();
    manager.QueueActorRemoval(21);
    manager.ProcessDynamicOperations(1000000, true);
    const auto t2 = std::chrono::steady_clock::now();
    apply.push_back(Microseconds(t1 - t0));
    remove.push_back(Microseconds(t2 - t1));
    state.SetIterationTime(Microseconds(t2 - t0) * 1e-6);
  }
  state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
  state.counters["apply_us"] = Median(apply);
  state.counters["remove_us"] = Median(remove);
  GetActorManager()->UnregisterActor(box, false);
  manager.ProcessDynamicOperations(1000000, true);
}
BENCHMARK(BM_PatchApplyAndRemove)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A 100 x 100 floor, 100 actors of 1 m x 1 m on a 10 m lattice, and paths
// across it between points off the lattice. The same paths are timed on the
// floor before the actors are patched in (unpatched_us) and after
// (patched_us); ratio = patched / unpatched.
void BM_PathsAroundPatchedActors(benchmark::State& state) {
  World world;
  if (!World::Load(FloorMesh(100, 100, 0x6100)) || !GetActorManager() || !g_Pathfinder) {
    state.SkipWithError("mesh not loaded");
    return;
  }
  std::vector<PathQuery> queries;
  for (int k = 0; k < 10; ++k) {
    PathQuery q = navbench::Between(2.5f, 1.5f + 9.7f * k, 97.5f, 97.5f - 9.7f * k);
    q.m_Start.m_PatchType = 0xFE;  // footprints (patch type 1) are not walked over
    q.m_Destination.m_PatchType = 0xFE;
    queries.push_back(q);
  }
  Pathfinder& finder = *g_Pathfinder;
  auto runQueries = [&]() {
    PathResult result;
    uint32_t found = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const PathQuery& q : queries) found += finder.PathRequest(q, result, nullptr) == PathFound ? 1 : 0;
    benchmark::DoNotOptimize(found);
    return std::make_pair(Microseconds(std::chrono::steady_clock::now() - t0), found);
  };
  std::vector<double> unpatched;
  for (int round = 0; round < 9; ++round) unpatched.push_back(runQueries().first);

  std::vector<std::unique_ptr<BoxFootprintActor>> actors;
  for (int j = 0; j < 10; ++j) {
    for (int i = 0; i < 10; ++i) {
      auto actor = std::make_unique<BoxFootprintActor>(100 + j * 10 + i, 0.5f, 0.5f);
      actor->Place(5.3f + 10.0f * i, 5.6f + 10.0f * j);
      if (!GetActorManager()->RegisterActor(*actor)) continue;
      g_NavMeshManager->QueueActorUpdate(static_cast<int32_t>(actor->GetId()));
      actors.push_back(std::move(actor));
    }
  }
  g_NavMeshManager->ProcessDynamicOperations(100000000, true);

  std::vector<double> patched;
  uint32_t found = 0;
  for (auto _ : state) {
    const auto [time, count] = runQueries();
    patched.push_back(time);
    found = count;
    state.SetIterationTime(time * 1e-6);
  }
  if (found != queries.size()) state.SkipWithError("a path around the actors was not found");
  state.counters["actors"] = static_cast<double>(actors.size());
  state.counters["unpatched_us"] = Median(unpatched);
  state.counters["patched_us"] = Median(patched);
  state.counters["ratio"] = Median(patched) / Median(unpatched);
  for (auto& actor : actors) GetActorManager()->UnregisterActor(*actor, false);
  g_NavMeshManager->ProcessDynamicOperations(100000000, true);
}
BENCHMARK(BM_PathsAroundPatchedActors)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
