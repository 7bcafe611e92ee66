// Sorted-axis overlap tracking of moving boxes side by side with Bullet's
// axis sweep (btAxisSweep3) on the same boxes and the same moves. Before
// anything is timed, both are checked frame by frame against a brute-force
// count of the overlapping pairs, which referees any difference: the
// program fails when our side is wrong, or when the sides differ where the
// brute force does not settle it. Each timed run checks its final scene
// against the brute force too.
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/benchquick.h"
#include "bench/benchrun.h"
#include "storage/overlap/overlapmanager.h"

namespace {

// Boxes, and the half width of the cube they start in (tenths). The quick
// switch places a quarter of the boxes in a quarter of the volume: the same
// density, so frames still hold overlapping pairs to track.
const int kBoxes = benchquick::Pick(2000, 500);
const int kStartReach = benchquick::Pick(400, 252);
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
    std::uniform_int_distribution<int> cell(-kStartReach, kStartReach);
    for (int a = 0; a < 3; ++a) positions[i * 3 + a] = cell(rng) * 0.1f;
  }
  // Small steps of the moved boxes, as a frame of game objects would move.
  // A step that would leave the region of +-90 goes the other way: the
  // peer quantises positions inside its world box of +-100 and squeezes
  // boxes beyond it onto its rim, where they overlap what they do not
  // touch (long timed runs could let boxes wander that far).
  void Step(std::vector<int>& moved) {
    moved.clear();
    std::uniform_int_distribution<int> pick(0, kBoxes - 1), delta(-3, 3);
    for (int k = 0; k < kMovesPerFrame; ++k) {
      const int i = pick(rng);
      for (int a = 0; a < 3; ++a) {
        const float d = delta(rng) * 0.1f;
        float& p = positions[i * 3 + a];
        p = std::fabs(p + d) > kRegion ? p - d : p + d;
      }
      moved.push_back(i);
    }
  }
  static constexpr float kRegion = 90.0f;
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

// The referee: every pair of boxes whose closed boxes meet, tested one by
// one.
size_t BruteForcePairs(const Scene& scene) {
  size_t n = 0;
  for (int i = 0; i < kBoxes; ++i) {
    const float* p = &scene.positions[i * 3];
    for (int j = i + 1; j < kBoxes; ++j) {
      const float* q = &scene.positions[j * 3];
      const float reach = scene.halves[i] + scene.halves[j];
      if (std::fabs(p[0] - q[0]) <= reach && std::fabs(p[1] - q[1]) <= reach && std::fabs(p[2] - q[2]) <= reach) ++n;
    }
  }
  return n;
}

// Set when a timed run's final scene disagrees with the brute force.
std::atomic<bool> g_wrongAnswer{false};

// Both sides against the brute force on every frame of the same moves.
// Our side must always agree with it; a frame where only the peer is wrong
// is reported and tolerated (refereed), any other difference fails.
bool SameAnswer() {
  Scene a(7), b(7);
  Ours ours(a);
  Peer peer(b);
  std::vector<int> movedA, movedB;
  int refereed = 0;
  for (int frame = 0; frame < 100; ++frame) {
    const size_t exact = BruteForcePairs(a), mine = ours.Pairs(), theirs = peer.Pairs();
    if (mine != exact) {
      std::fprintf(stderr, "frame %d: %zu pairs tracked, %zu by brute force (the peer has %zu)\n", frame, mine, exact,
                   theirs);
      return false;
    }
    if (theirs != exact) {
      ++refereed;
      std::fprintf(stderr, "frame %d: the peer has %zu pairs, the brute force and we %zu\n", frame, theirs, exact);
    }
    a.Step(movedA);
    b.Step(movedB);
    ours.Frame(movedA);
    peer.Frame(b, movedB);
  }
  if (refereed != 0) std::fprintf(stderr, "%d frames where only the peer was wrong\n", refereed);
  return true;
}

// A timed run's final scene against the brute force.
void CheckFinal(benchmark::State& state, const Scene& scene, size_t pairs) {
  const size_t exact = BruteForcePairs(scene);
  state.counters["pairs"] = double(pairs);
  state.counters["brute_force_pairs"] = double(exact);
  if (pairs != exact) {
    g_wrongAnswer = true;
    state.SkipWithError("overlapping pairs differ from the brute force");
  }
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
  CheckFinal(state, scene, ours.Pairs());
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
  CheckFinal(state, scene, peer.Pairs());
}
BENCHMARK(BM_BulletAxisSweep3);

}  // namespace

int main(int argc, char** argv) {
  if (!SameAnswer()) {
    std::fprintf(stderr, "the sorted-axis tracking and the peer disagree\n");
    return 1;
  }
  const int status = RunBenchmarks(argc, argv);
  return status != 0 || g_wrongAnswer ? 1 : 0;
}
