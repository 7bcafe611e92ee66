// Hierarchy propagation: 10,000 objects under 100 roots. The lazy form
// marks subtrees stale when a root moves and recomputes an object when it is
// read; the peer is an eager update of flat arrays in parent-index order.
// Both move every root once per frame; the lazy form then reads a share of
// the objects (all of them, or one in ten). Counters give the cost per moved
// root.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/benchmain.h"
#include "kernel/time/timer.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "world/worldmanager.h"

namespace {

constexpr int kObjects = 10000;
constexpr int kRoots = 100;
// Roots are indices 0 to 99 and get -1; every other object hangs from i / 10. Object 1234 has
// father 123, whose father is root 12, so the tree is three levels deep. A father's index is
// always lower than its child's, and the loops below depend on that.
int FatherOf(int i) { return i < kRoots ? -1 : i / 10; }

// Depends only on its arguments, so the lazy and eager forms receive identical root moves for the
// same frame. The frame terms repeat every 50 frames, which keeps the values bounded however long
// a run lasts.
Transform Step(int frame, int i) {
  Transform t;
  mth::Matrix44 r;
  mth::Matrix44::FromEuler(r, {0.01f * float(frame % 50), 0.02f * float(i % 7), 0.0f});
  t.SetRotationKeepScale(r);
  t.m_Translation = {float(i % 13), float(frame % 5), 1.0f};
  return t;
}

struct LazyWorld {
  std::vector<Gao*> objects;
  LazyWorld() {
    for (int i = 0; i < kObjects; ++i) {
      objects.push_back(new Gao);
      objects[i]->SetGlobalMatrix(Step(0, i), true, true);
      // The father was created in an earlier pass, since FatherOf(i) is below i.
      if (FatherOf(i) >= 0) objects[i]->CreateHierarchyLink(objects[FatherOf(i)], objects[FatherOf(i)]);
    }
  }
  ~LazyWorld() {
    // Walks backwards so that children are deleted before their fathers.
    for (int i = kObjects - 1; i >= 0; --i) delete objects[i];
  }
  // Moves all roots before any read. A stride of 1 reads all 10,000 objects; a stride of 10 reads
  // objects 0, 10, 20 and so on, 1,000 in total.
  void Frame(int frame, int readStride) {
    for (int i = 0; i < kRoots; ++i) objects[i]->SetGlobalMatrix(Step(frame, i), true, true);
    for (int i = 0; i < kObjects; i += readStride) benchmark::DoNotOptimize(objects[i]->GetGlobalMatrix());
  }
};

struct EagerWorld {
  std::vector<Transform> local, global;
  std::vector<int> father;
  // Copies the lazy world's starting pose and keeps no reference to it. The local transforms of
  // roots stay default-constructed, because Frame never reads them.
  explicit EagerWorld(const LazyWorld& lazy) : local(kObjects), global(kObjects), father(kObjects) {
    for (int i = 0; i < kObjects; ++i) {
      father[i] = FatherOf(i);
      global[i] = lazy.objects[i]->GetGlobalMatrix();
      if (father[i] >= 0) local[i] = *lazy.objects[i]->GetLocalMatrix();
    }
  }
  void Frame(int frame) {
    for (int i = 0; i < kRoots; ++i) global[i] = Step(frame, i);
    // Ascending order is required: object 1000 needs the new global of 100, which this same pass
    // has already computed from root 10.
    for (int i = kRoots; i < kObjects; ++i) global[i].SetProduct(local[i], global[father[i]]);
  }
};

// Both worlds start from the Step(0) pose and take the same move to frame 3. Only translations are
// compared, within 1e-3 per axis; a father's rotation still shows up in where its children land.
bool SameAnswer() {
  LazyWorld lazy;
  EagerWorld eager(lazy);
  lazy.Frame(3, 1);
  eager.Frame(3);
  for (int i = 0; i < kObjects; ++i) {
    const Transform& a = lazy.objects[i]->GetGlobalMatrix();
    for (int k = 0; k < 3; ++k)
      if (std::fabs(a.m_Translation[k] - eager.global[i].m_Translation[k]) > 1e-3f) return false;
  }
  return true;
}

void BM_LazyHierarchy(benchmark::State& state) {
  LazyWorld world;
  int frame = 0;
  for (auto _ : state) world.Frame(++frame, int(state.range(0)));
  // Iterations times 100 roots, as an inverted rate, gives seconds per moved root. With a read
  // stride of 1 this includes reading the whole hierarchy.
  state.counters["per_moved_root"] =
      benchmark::Counter(double(state.iterations()) * kRoots, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LazyHierarchy)->Arg(1)->Arg(10)->ArgName("read_stride");

void BM_EagerFlatHierarchy(benchmark::State& state) {
  LazyWorld lazy;
  EagerWorld world(lazy);
  int frame = 0;
  for (auto _ : state) {
    world.Frame(++frame);
    benchmark::DoNotOptimize(world.global.data());
  }
  state.counters["per_moved_root"] =
      benchmark::Counter(double(state.iterations()) * kRoots, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EagerFlatHierarchy);

// Deferred destruction and activation of 10,000 objects under the 5 ms
// frame budget: the frames each takes and the time per frame.
constexpr int kBudgetObjects = 10000;

class BenchApplyModifier : public Modifier {
 public:
  uint32_t GetCapabilities() override { return kCapApply; }
};

// 10,000 objects with one applying modifier, entered in the world.
void FillWorld(WorldManager& world, bool spawned) {
  for (int i = 0; i < kBudgetObjects; ++i) {
    Gao* o = new Gao();
    o->AddModifier(new BenchApplyModifier());
    if (spawned) o->mu32_StateFlags |= Gao::kStateSpawned;
    world.AddObject(o);
  }
}

// Each iteration fills a fresh world and spends the one-frame delay with the timer paused. The
// timed loop then counts one frame per ProcessDeferredDestroy call until the destroy list is
// empty.
void BM_DestroyTenThousand(benchmark::State& state) {
  TIM_Init();
  double frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WorldManager world;
    FillWorld(world, true);
    for (uint32_t i = 0; i < world.GetObjectCount(); ++i) static_cast<Gao*>(world.GetObject(i))->RequestDestroyWithDelay(1);
    world.ProcessDeferredDestroy();  // counts the delays down
    state.ResumeTiming();
    while (!world.GetDestroyList().IsEmpty()) {
      world.ProcessDeferredDestroy();
      ++frames;
    }
  }
  // Mean number of frames needed to clear one filled world.
  state.counters["frames"] = frames / double(state.iterations());
  state.counters["per_frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DestroyTenThousand)->Unit(benchmark::kMillisecond);

void BM_ActivateTenThousand(benchmark::State& state) {
  TIM_Init();
  double frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WorldManager world;
    FillWorld(world, false);
    for (uint32_t i = 0; i < world.GetObjectCount(); ++i) static_cast<Gao*>(world.GetObject(i))->QueueAsNew();
    state.ResumeTiming();
    // The first call is counted as a frame even if it leaves nothing deferred; the loop then
    // counts one more for each call needed to drain the buffer.
    world.ActivateNewObjects(1);
    ++frames;
    while (!world.GetDeferredObjectBuffer().IsEmpty()) {
      world.ActivateNewObjects(2);
      ++frames;
    }
    // Teardown is kept out of the measurement. It takes the last object each time until the count
    // reaches zero, so each Destroy call must shrink the count.
    state.PauseTiming();
    while (world.GetObjectCount() != 0) static_cast<Gao*>(world.GetObject(world.GetObjectCount() - 1))->Destroy(false, false);
    state.ResumeTiming();
  }
  state.counters["frames"] = frames / double(state.iterations());
  state.counters["per_frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ActivateTenThousand)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A mismatch stops the program with exit code 1 before any benchmark runs, so timings are
  // reported only when both forms agree.
  if (!SameAnswer()) {
    std::fprintf(stderr, "lazy and eager propagation disagree\n");
    return 1;
  }
  return RunBenchmarksWithTollix(argc, argv);
}
