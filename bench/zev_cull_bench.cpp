// The visibility manager's view cull of 10,000 and 50,000 owners (boxes in
// a 600-unit cube around a perspective camera), once with every owner in the
// root cell and once spread over 64 cells (8 x 8, the eye's cell linking the
// other 63) that hold 8 walls as occluders, against the same five clip
// planes tested by Bullet's btDbvt::collideKDOP over a tree of the same
// boxes (a benchmark-only peer) and by a brute-force loop over the boxes.
// Before timing, the root-only cull must report exactly the owners the two
// peers find; with occluders it must report a subset of them. The portal
// scene cuts the same cube into 2, 16 or 64 slabs along the view, each
// joined to the next by a portal in their shared wall, 10,000 owners each
// wholly inside its slab: with portals as wide as the walls nothing is
// hidden and the cull must report exactly what the peers find; with
// doorways half the wall's width it must report a subset. Then the
// render lists' key sort (RadixSortRecords) of 60 to 100,000 records
// against std::sort and std::stable_sort, checked for the same key order.
// Each round times every contender once; counters are medians in
// microseconds and ratios ours / peer (lower is better).
#include <benchmark/benchmark.h>

#include <BulletCollision/BroadphaseCollision/btDbvt.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/benchquick.h"
#include "bench/benchstats.h"
#include "bench/zevbenchmain.h"
#include "core/base/renderlists.h"
#include "core/frame/visibilitymanager.h"

namespace {


using mth::Vector3;
using mth::Vector4;

class BenchOwner final : public ViewOwner {
 public:
  BenchOwner(uint32_t index, const Vector3& min, const Vector3& max) : ViewOwner(0x20), mu32_Index(index) {
    m_Matrix.SetIdentity();
    AABox* box = BoundingVolume::New<AABox>();
    if (box) {
      box->SetFrom(BoxBounds{(min + max) * 0.5f, min, max});
      SetSharedRef(box);
      box->Release();
    }
  }
  uint32_t mu32_Index;
};

class CountingCollector final : public zev::Collector {
 public:
  CountingCollector() : Collector(0x20) {}
  void Begin() override { m_Seen.clear(); }
  void Report(ViewOwner* owner) override { m_Seen.push_back(static_cast<BenchOwner*>(owner)->mu32_Index); }
  void End(zev::RenderContext*) override {}
  std::vector<uint32_t> m_Seen;
};

struct LeafCollector : btDbvt::ICollide {
  void Process(const btDbvtNode* leaf) override {
    m_Seen.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(leaf->data)));
  }
  std::vector<uint32_t> m_Seen;
};

struct Scene {
  explicit Scene(zev::Renderer* r) : renderer(r) {}
  // The renderer the program started, and the visibility manager it culls with.
  zev::Renderer* renderer;
  zev::Zev_VisibilityManager* Manager() const { return renderer->GetVisibilityManager(); }
  std::vector<BenchOwner*> owners;
  std::vector<Vector3> centres, halves;
  btDbvt tree;
  std::vector<visibility::OccluderHandle*> handles = std::vector<visibility::OccluderHandle*>(8);

  ~Scene() {
    for (BenchOwner* o : owners) delete o;
  }
};

void PlaceCamera(zev::Renderer* renderer) {
  mth::Matrix44 camera = mth::Matrix44::Identity();
  camera.SetRow3(0, Vector3(1, 0, 0));
  camera.SetRow3(1, Vector3(0, 0, 1));
  camera.SetRow3(2, Vector3(0, 1, 0));
  camera.SetRow3(3, Vector3(5, -250, 3));
  mth::Matrix44 view, projection;
  view.SetInverseRigid(camera);
  mth::Matrix44::PerspectiveFov(projection, 1.2f, 1.0f, 0.5f, 1000.0f);
  renderer->SetProjection(projection, projection);
  renderer->SetView(view);
}

// One owner in the visibility manager's cells, the peer's tree and the
// brute-force lists.
void AddOwner(Scene& scene, uint32_t index, const Vector3& min, const Vector3& max, const uint16_t* cells,
              uint32_t cellCount) {
  auto* owner = new BenchOwner(index, min, max);
  scene.owners.push_back(owner);
  scene.centres.push_back((min + max) * 0.5f);
  scene.halves.push_back((max - min) * 0.5f);
  scene.Manager()->UpdateObject(owner, cells, cellCount);
  const btDbvtVolume volume = btDbvtVolume::FromMM(btVector3(min.x, min.y, min.z), btVector3(max.x, max.y, max.z));
  scene.tree.insert(volume, reinterpret_cast<void*>(static_cast<uintptr_t>(index)));
}

// Owners in a 600-unit cube; with cells, each goes to the 8 x 8 cell of
// its x-y position (cells 75 units wide), the eye's cell listing all.
void Build(Scene& scene, uint32_t count, bool cells) {
  zev::Zev_VisibilityManager* manager = scene.Manager();
  scene.renderer->Lock();
  manager->ResetScene(0, cells ? 65 : 1);
  if (cells) {
    std::vector<uint32_t> all;
    for (uint32_t c = 1; c <= 64; ++c) {
      manager->CreateFlatCell(0, c);
      const float x = -300.0f + 75.0f * static_cast<float>((c - 1) % 8);
      const float y = -300.0f + 75.0f * static_cast<float>((c - 1) / 8);
      manager->SetCellBox(0, c, Vector3(x, y, -300), Vector3(x + 75, y + 75, 300));
      manager->SetCellUsesOccluders(0, c, 1);
      all.push_back(c);
    }
    // The eye (5, -250) is in cell 4 + 8 * 0 + 1 = 5.
    manager->SetCellNeighbours(0, 5, all.data(), 64);
    manager->FinishScene(0);
    std::vector<uint16_t> ids(all.begin(), all.end());
    for (uint32_t w = 0; w < 8; ++w) {
      const float x = -140.0f + 40.0f * static_cast<float>(w);
      const float y = -150.0f + 12.0f * static_cast<float>(w);
      const Vector3 top[] = {{x, y, 30}, {x + 25, y, 30}};
      visibility::OccluderDescription wall{top, 2, 64, ids.data()};
      manager->AddFootprint(0, wall, &scene.handles[w]);
    }
  } else {
    manager->FinishScene(0);
  }
  std::mt19937 random(1234);
  std::uniform_real_distribution<float> position(-299.0f, 289.0f), size(0.2f, 10.0f);
  for (uint32_t i = 0; i < count; ++i) {
    const Vector3 min(position(random), position(random), position(random));
    const Vector3 max = min + Vector3(size(random), size(random), size(random));
    uint16_t cell = 0;
    if (cells) {
      const Vector3 centre = (min + max) * 0.5f;
      const int cx = std::clamp(static_cast<int>((centre.x + 300.0f) / 75.0f), 0, 7);
      const int cy = std::clamp(static_cast<int>((centre.y + 300.0f) / 75.0f), 0, 7);
      cell = static_cast<uint16_t>(1 + cx + 8 * cy);
    }
    AddOwner(scene, i, min, max, &cell, 1);
  }
  scene.tree.optimizeTopDown();
  scene.renderer->Unlock();
}

void RunOurs(const Scene& scene, CountingCollector& collector, double* us) {
  const auto start = std::chrono::steady_clock::now();
  scene.Manager()->Cull(0, &collector);
  *us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The five planes of the main clip volume (inside: value <= 0); the peer's
// planes are the same, turned to its convention (inside: value >= 0).
void Planes(const Scene& scene, Vector4 planes[5]) {
  const ClipRef* clip = scene.Manager()->mp_CurrentClip;
  for (int i = 0; i < 5; ++i) planes[i] = clip->mp_Volume->mp_Planes[i];
}

void RunBullet(Scene& scene, const Vector4 planes[5], LeafCollector& leaves, double* us) {
  btVector3 normals[5];
  btScalar offsets[5];
  for (int i = 0; i < 5; ++i) {
    normals[i] = btVector3(-planes[i].x, -planes[i].y, -planes[i].z);
    offsets[i] = -planes[i].w;
  }
  leaves.m_Seen.clear();
  const auto start = std::chrono::steady_clock::now();
  btDbvt::collideKDOP(scene.tree.m_root, normals, offsets, 5, leaves);
  *us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void RunBrute(const Scene& scene, const Vector4 planes[5], std::vector<uint32_t>& seen, double* us) {
  seen.clear();
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < scene.centres.size(); ++i) {
    const Vector3& c = scene.centres[i];
    const Vector3& h = scene.halves[i];
    bool outside = false;
    for (int p = 0; p < 5 && !outside; ++p) {
      const Vector4& n = planes[p];
      const float v = n.x * c.x + n.y * c.y + n.z * c.z + n.w;
      outside = v - (std::fabs(n.x * h.x) + std::fabs(n.y * h.y) + std::fabs(n.z * h.z)) > 0.0f;
    }
    if (!outside) seen.push_back(i);
  }
  *us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void ResetScene(const Scene& scene) {
  scene.renderer->Lock();
  scene.Manager()->ResetScene(0, 1);
  scene.renderer->Unlock();
}

// Culls once with ours and both peers; the peers must agree with each
// other, and the cull must report exactly their set when `exact`, else a
// subset of it. Then times every contender once per round.
void CompareAndTime(benchmark::State& state, Scene& scene, bool exact) {
  CountingCollector ours;
  LeafCollector bullet;
  std::vector<uint32_t> brute;
  double us = 0.0, bulletUs = 0.0, bruteUs = 0.0;
  RunOurs(scene, ours, &us);
  Vector4 planes[5];
  Planes(scene, planes);
  RunBullet(scene, planes, bullet, &bulletUs);
  RunBrute(scene, planes, brute, &bruteUs);
  std::sort(ours.m_Seen.begin(), ours.m_Seen.end());
  std::sort(bullet.m_Seen.begin(), bullet.m_Seen.end());
  if (bullet.m_Seen != brute) {
    state.SkipWithError("the two peers disagree");
    ResetScene(scene);
    return;
  }
  const bool same = ours.m_Seen == brute;
  const bool subset = std::includes(brute.begin(), brute.end(), ours.m_Seen.begin(), ours.m_Seen.end());
  if (exact ? !same : !subset) {
    state.SkipWithError("the cull and the peers disagree");
    ResetScene(scene);
    return;
  }
  std::vector<double> oursTimes, bulletTimes, bruteTimes, bulletRatios, bruteRatios;
  for (auto _ : state) {
    RunOurs(scene, ours, &us);
    RunBullet(scene, planes, bullet, &bulletUs);
    RunBrute(scene, planes, brute, &bruteUs);
    oursTimes.push_back(us);
    bulletTimes.push_back(bulletUs);
    bruteTimes.push_back(bruteUs);
    bulletRatios.push_back(us / bulletUs);
    bruteRatios.push_back(us / bruteUs);
    state.SetIterationTime((us + bulletUs + bruteUs) * 1e-6);
  }
  state.counters["visible"] = static_cast<double>(ours.m_Seen.size());
  state.counters["peer_visible"] = static_cast<double>(brute.size());
  state.counters["ours_us"] = Median(oursTimes);
  state.counters["kdop_us"] = Median(bulletTimes);
  state.counters["brute_us"] = Median(bruteTimes);
  state.counters["ratio_kdop"] = Median(bulletRatios);
  state.counters["ratio_brute"] = Median(bruteRatios);
  ResetScene(scene);
}

void BM_Cull(benchmark::State& state, zev::Renderer* renderer) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  const bool cells = state.range(1) != 0;
  if (!renderer->GetVisibilityManager()) {
    state.SkipWithError("no visibility manager");
    return;
  }
  Scene scene(renderer);
  PlaceCamera(renderer);
  Build(scene, count, cells);
  CompareAndTime(state, scene, !cells);
}
// The quick switch culls a tenth of the owners: still hundreds in view,
// and the occluders still hide some.

// The cube cut into `slabs` flat cells along y (the view direction), each
// joined to the next by a portal in their shared wall: the whole wall, or
// a doorway half its width and height. Each owner lies wholly inside the
// slab that holds it, so with whole walls no portal hides anything.
bool BuildPortalScene(Scene& scene, uint32_t count, uint32_t slabs, bool doorways) {
  zev::Zev_VisibilityManager* manager = scene.Manager();
  scene.renderer->Lock();
  manager->ResetScene(0, slabs + 1);
  const float depth = 600.0f / static_cast<float>(slabs);
  auto wallAt = [depth](uint32_t slab) { return -300.0f + depth * static_cast<float>(slab); };
  for (uint32_t c = 1; c <= slabs; ++c) {
    manager->CreateFlatCell(0, c);
    manager->SetCellBox(0, c, Vector3(-300, wallAt(c - 1), -300), Vector3(300, wallAt(c), 300));
  }
  manager->FinishScene(0);
  bool accepted = true;
  const float half = doorways ? 150.0f : 300.0f;
  for (uint32_t c = 1; c < slabs; ++c) {
    const float y = wallAt(c);
    const Vector3 wall[4] = {{-half, y, -half}, {half, y, -half}, {half, y, half}, {-half, y, half}};
    const visibility::PortalDescription portal{4, wall, static_cast<uint16_t>(c), static_cast<uint16_t>(c + 1), 1};
    accepted = accepted && manager->AddPortal(0, portal) != 0xffff;
  }
  std::mt19937 random(1234);
  std::uniform_int_distribution<uint32_t> slab(0, slabs - 1);
  std::uniform_real_distribution<float> position(-299.0f, 289.0f), size(0.2f, 10.0f), along(0.0f, 1.0f);
  const float thickest = std::min(10.0f, depth - 0.2f);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t s = slab(random);
    const float sy = std::min(size(random), thickest);
    const float y = wallAt(s) + 0.1f + along(random) * (depth - 0.2f - sy);
    const Vector3 min(position(random), y, position(random));
    const Vector3 max = min + Vector3(size(random), sy, size(random));
    const uint16_t cell = static_cast<uint16_t>(s + 1);
    AddOwner(scene, i, min, max, &cell, 1);
  }
  scene.tree.optimizeTopDown();
  scene.renderer->Unlock();
  return accepted;
}

void BM_PortalCull(benchmark::State& state, zev::Renderer* renderer) {
  const uint32_t slabs = static_cast<uint32_t>(state.range(0));
  const bool doorways = state.range(1) != 0;
  if (!renderer->GetVisibilityManager()) {
    state.SkipWithError("no visibility manager");
    return;
  }
  Scene scene(renderer);
  PlaceCamera(renderer);
  // A tenth of the owners under the quick switch.
  if (!BuildPortalScene(scene, benchquick::Pick(10000u, 1000u), slabs, doorways)) {
    state.SkipWithError("a portal was refused");
    ResetScene(scene);
    return;
  }
  CompareAndTime(state, scene, !doorways);
}

void BM_SortRecords(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  std::mt19937 random(99);
  std::vector<zev::SortRecord> input(count);
  for (uint32_t i = 0; i < count; ++i) {
    const float depth = std::uniform_real_distribution<float>(0.5f, 2000.0f)(random);
    uint32_t bits;
    std::memcpy(&bits, &depth, 4);
    input[i] = zev::SortRecord{{0, 0, depth}, bits >> 3, nullptr};
  }
  auto byKey = [](const zev::SortRecord& a, const zev::SortRecord& b) { return a.mu32_Key < b.mu32_Key; };
  std::vector<zev::SortRecord> ours = input, sorted = input, stable = input;
  zev::RadixSortRecords(ours.data(), count);
  std::sort(sorted.begin(), sorted.end(), byKey);
  for (uint32_t i = 0; i < count; ++i)
    if (ours[i].mu32_Key != sorted[i].mu32_Key) {
      state.SkipWithError("the sorts disagree");
      return;
    }
  std::vector<double> oursTimes, sortTimes, stableTimes, ratios, stableRatios;
  for (auto _ : state) {
    ours = input;
    sorted = input;
    stable = input;
    auto t0 = std::chrono::steady_clock::now();
    zev::RadixSortRecords(ours.data(), count);
    auto t1 = std::chrono::steady_clock::now();
    std::sort(sorted.begin(), sorted.end(), byKey);
    auto t2 = std::chrono::steady_clock::now();
    std::stable_sort(stable.begin(), stable.end(), byKey);
    auto t3 = std::chrono::steady_clock::now();
    const double a = std::chrono::duration<double, std::micro>(t1 - t0).count();
    const double b = std::chrono::duration<double, std::micro>(t2 - t1).count();
    const double c = std::chrono::duration<double, std::micro>(t3 - t2).count();
    oursTimes.push_back(a);
    sortTimes.push_back(b);
    stableTimes.push_back(c);
    ratios.push_back(a / b);
    stableRatios.push_back(a / c);
    state.SetIterationTime((a + b + c) * 1e-6);
  }
  state.counters["ours_us"] = Median(oursTimes);
  state.counters["sort_us"] = Median(sortTimes);
  state.counters["stable_us"] = Median(stableTimes);
  state.counters["ratio_sort"] = Median(ratios);
  state.counters["ratio_stable"] = Median(stableRatios);
}
BENCHMARK(BM_SortRecords)->Arg(60)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const BenchRenderer started;
  if (!started.Get()) return 1;
  benchmark::RegisterBenchmark("BM_Cull", BM_Cull, started.Get())
      ->Args({benchquick::Pick(10000, 1000), 0})
      ->Args({benchquick::Pick(50000, 5000), 0})
      ->Args({benchquick::Pick(10000, 1000), 1})
      ->Args({benchquick::Pick(50000, 5000), 1})
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_PortalCull", BM_PortalCull, started.Get())
      ->Args({2, 0})
      ->Args({16, 0})
      ->Args({64, 0})
      ->Args({2, 1})
      ->Args({16, 1})
      ->Args({64, 1})
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  return RunBenchmarks(argc, argv);
}
