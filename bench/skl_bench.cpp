// The skeleton script library's world-matrix reads after a bone write, on a
// chain of 128 bones: per round one write to the root, then every bone's
// world matrix read. Lazy (the library): the first read recomputes the owner
// pose once, the others read it. Eager: every write recomputes the whole
// owner pose at once, as a library without the stale flag would, and the
// reads find it ready.
// No peer; before timing both must give the same matrices.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "animation/skllibrary.h"
#include "bench/benchrun.h"
#include "testsupport/anim/skeletonscene.h"
#include "tollix/core/initializer.h"

namespace {

constexpr uint32_t kBones = 128;

struct SklBenchScene {
  SklBenchScene()
      : scene(animtest::SceneMatrix({0.1f, 0.2f, 0.3f}, {1, 1, 1}, {1, 2, 3}), Fathers(),
              std::vector<mth::Matrix44>(kBones, animtest::SceneMatrix({0.01f, 0.02f, 0.0f}, {1, 1, 1}, {0, 1, 0}))) {}
  static std::vector<int32_t> Fathers() {
    std::vector<int32_t> fathers;
    for (uint32_t i = 0; i < kBones; ++i) fathers.push_back(static_cast<int32_t>(i) - 1);
    return fathers;
  }
  animtest::SkeletonScene scene;
};

float Round(SklBenchScene& s, bool eager, float x, std::vector<mth::Matrix44>* out) {
  const mth::Vector3 root(x, 0.0f, 0.0f);
  anim::SKL_LocalTranslationSet(&s.scene.m_Skeleton, animtest::SceneChannel(0), &root);
  if (eager) s.scene.m_Skeleton.ComputeGlobalPose();
  float sum = 0.0f;
  for (uint32_t r = 0; r < kBones; ++r) {
    mth::Matrix44 m;
    anim::SKL_GlobalGet(&s.scene.m_Skeleton, animtest::SceneChannel(r), &m);
    sum += m.m[3][1];
    if (out != nullptr) out->push_back(m);
  }
  return sum;
}

void BM_SklGlobalAfterWrite(benchmark::State& state) {
  const bool eager = state.range(0) != 0;
  SklBenchScene lazyScene, eagerScene;
  std::vector<mth::Matrix44> a, b;
  Round(lazyScene, false, 0.5f, &a);
  Round(eagerScene, true, 0.5f, &b);
  for (uint32_t r = 0; r < kBones; ++r)
    if (!(a[r] == b[r])) {
      char text[96];
      std::snprintf(text, sizeof(text), "lazy and eager world matrices differ at bone %u", r);
      state.SkipWithError(text);
      return;
    }
  SklBenchScene& s = eager ? eagerScene : lazyScene;
  float x = 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Round(s, eager, x, nullptr));
    x += 0.001f;
  }
  state.counters["time_per_read"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBones,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(eager ? "eager" : "lazy");
}
BENCHMARK(BM_SklGlobalAfterWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Tollix::StartUp();
  const int status = RunBenchmarks(argc, argv);
  Tollix::Shutdown();
  return status;
}
