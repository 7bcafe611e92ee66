// Sorted-axis overlap tracking of moving boxes side by side with Bullet's
// axis sweep (btAxisSweep3) on the same boxes and the same moves. Both
// must report the same number of overlapping pairs before anything is
// timed.
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/benchrun.h"
#include "storage/overlap/overlapmanager.h"

namespace {

constexpr int kBoxes = 2000;
constexpr int kMovesPerFrame = 200;

// Boxes on a grid of tenths, ends 3 hundredths off the grid: no two ends of
// different boxes ever touch, so inclusive and exclusive tests agree.
struct Scene {
  explicit Scene(uint32_t seed) : rng(seed) {
    positions.resize(kBoxes * 3);
    halves.resize(kBoxes);
    for (int i = 0; i < kBoxes; ++i) {
      Place(i);
      halves[i] = std::uniform_int_distribution<int>(2, 8)(rng) * 0.1f + 0.03f;
    }
  }
  void Place(int i) {
    std::uniform_int_distribution<int> cell(-400, 400);
    for (int a = 0; a < 3; ++a) positions[i * 3 + a] = cell(rng) * 0.1f;
  }
  // Small steps of the moved boxes, as a frame of game objects would move.
  void Step(std::vector<int>& moved) {
    moved.clear();
    std::uniform_int_distribution<int> pick(0, kBoxes - 1), delta(-3, 3);
    for (int k = 0; k < kMovesPerFrame; ++k) {
      const int i = pick(rng);
      for (int a = 0; a < 3; ++a) positions[i * 3 + a] += delta(rng) * 0.1f;
      moved.push_back(i);
    }
  }
  std::mt19937 rng;
  std::vector<float> positions;
  std::vector<float> halves;
};

struct Ours {
  explicit Ours(Scene& scene) : manager(kBoxes, 7), objects(kBoxes) {
    for (int i = 0; i < kBoxes; ++i) {
      for (int a = 0; a < 3; ++a) {
        objects[i].maf_Box[a] = -scene.halves[i];
        objects[i].maf_Box[a + 3] = scene.halves[i];
      }
      objects[i].mpf_Position = &scene.positions[i * 3];
      manager.AddObject(&objects[i]);
    }
  }
  void Frame(const std::vector<int>& moved) {
    for (int i : moved) manager.QueueObjectUpdate(&objects[i]);
    manager.RunObjectUpdates();
  }
  size_t Pairs() const {
    size_t n = 0;
    for (const auto& o : objects) n += o.m_Partners.size();
    return n / 2;
  }
  storage::OverlapManager manager;
  std::vector<storage::OverlapObject> objects;
};

struct Peer {
  explicit Peer(Scene& scene) : sweep(btVector3(-100, -100, -100), btVector3(100, 100, 100), kBoxes + 1) {
    for (int i = 0; i < kBoxes; ++i) {
      btVector3 lo, hi;
      Box(scene, i, lo, hi);
      proxies.push_back(sweep.createProxy(lo, hi, 0, nullptr, 1, -1, &dispatcher));
    }
    sweep.calculateOverlappingPairs(&dispatcher);
  }
  // The sweep frees its own handles but not the proxies its ray accelerator
  // made for them; destroying every proxy releases those.
  ~Peer() {
    for (btBroadphaseProxy* proxy : proxies) sweep.destroyProxy(proxy, &dispatcher);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  static void Box(const Scene& scene, int i, btVector3& lo, btVector3& hi) {
    const float* p = &scene.positions[i * 3];
    const float h = scene.halves[i];
    lo = btVector3(p[0] - h, p[1] - h, p[2] - h);
    hi = btVector3(p[0] + h, p[1] + h, p[2] + h);
  }
  void Frame(const Scene& scene, const std::vector<int>& moved) {
    for (int i : moved) {
      btVector3 lo, hi;
      Box(scene, i, lo, hi);
      sweep.setAabb(proxies[i], lo, hi, &dispatcher);
    }
    sweep.calculateOverlappingPairs(&dispatcher);
  }
  size_t Pairs() { return size_t(sweep.getOverlappingPairCache()->getNumOverlappingPairs()); }
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btAxisSweep3 sweep;
  std::vector<btBroadphaseProxy*> proxies;
};

bool SameAnswer() {
  Scene a(7), b(7);
  Ours ours(a);
  Peer peer(b);
  std::vector<int> movedA, movedB;
  for (int frame = 0; frame < 50; ++frame) {
    if (ours.Pairs() != peer.Pairs()) {
      std::fprintf(stderr, "frame %d: %zu pairs against %zu\n", frame, ours.Pairs(), peer.Pairs());
      return false;
    }
    a.Step(movedA);
    b.Step(movedB);
    ours.Frame(movedA);
    peer.Frame(b, movedB);
  }
  return true;
}

void BM_SortedAxisOverlap(benchmark::State& state) {
  Scene scene(11);
  Ours ours(scene);
  std::vector<int> moved;
  for (auto _ : state) {
    state.PauseTiming();
    scene.Step(moved);
    state.ResumeTiming();
    ours.Frame(moved);
  }
  state.counters["pairs"] = double(ours.Pairs());
}
BENCHMARK(BM_SortedAxisOverlap);

void BM_BulletAxisSweep3(benchmark::State& state) {
  Scene scene(11);
  Peer peer(scene);
  std::vector<int> moved;
  for (auto _ : state) {
    state.PauseTiming();
    scene.Step(moved);
    state.ResumeTiming();
    peer.Frame(scene, moved);
  }
  state.counters["pairs"] = double(peer.Pairs());
}
BENCHMARK(BM_BulletAxisSweep3);

}  // namespace

int main(int argc, char** argv) {
  if (!SameAnswer()) {
    std::fprintf(stderr, "the sorted-axis tracking and the peer disagree\n");
    return 1;
  }
  return RunBenchmarks(argc, argv);
}
