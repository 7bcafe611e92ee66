// The physics integration's collision maps against Bullet, in one process
// on the same input.
//
// BM_RayCastWorld: RAY_CastWorld (its native entry) over a world of 100
// collision maps, each a 10 x 10 patch of a bumpy ground (200 triangles),
// against btCollisionWorld::rayTest over the same triangles (one
// btBvhTriangleMeshShape per map, a dynamic-tree broadphase). Rays that
// meet the ground on an edge (either side's triangle is right) are left
// out. Before timing, every ray's answer is compared: the same map, the same triangle
// and the same distance within 1e-4. The timed loop takes each side's hit as
// it hands it back (our hit modifier, Bullet's object), with no search for
// the map's number on either side. Counters: nanoseconds per ray on each
// side, `ratio` (ours over Bullet's; lower is better) and `fastest_ratio`
// (the same over each side's fastest round).
//
// BM_RegistrationChurn: 1,000 collision-map registry entries moving on a
// grid every frame (new bounds, then the registry's frame step, which
// re-sorts the axes and keeps the partner lists) against btAxisSweep3
// (setAabb per entry) on the same boxes and moves. The boxes lie on a grid
// of halves with half extents 0.6, so overlaps and gaps are far wider than
// either side's margins or quantisation: both must count the same
// overlapping pairs every frame, which the run checks first. Counters:
// microseconds per frame on each side and `ratio`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/benchquick.h"
#include "bench/bulletpeer.h"
#include "bench/colmapmesh.h"
#include "enginephysics/modifier_cob.h"
#include "kernel/spatial/spatialregistry.h"
#include "script/scriptword.h"
#include "scriptlib/raycasts.h"
#include "win32/sync.h"
#include "world/gao.h"
#include "world/worldmanager.h"

namespace {

using mth::Vector3;

constexpr int kMapsPerSide = 10;
constexpr int kSquares = 10;  // per map and side

float GroundHeight(float x, float y) { return 0.3f * std::sin(x * 0.7f) + 0.2f * std::cos(y * 1.3f); }

// The triangles of map (mx, my) in world space, counter-clockwise from
// above: square (i, j) gives (a, b, c) and (a, c, d).
using MapMesh = bench::ColmapMesh;

MapMesh BuildMapMesh(int mx, int my) {
  MapMesh mesh;
  for (int j = 0; j <= kSquares; ++j)
    for (int i = 0; i <= kSquares; ++i) {
      const float x = static_cast<float>(mx * kSquares + i), y = static_cast<float>(my * kSquares + j);
      mesh.points.push_back(Vector3(x, y, GroundHeight(x, y)));
    }
  for (int j = 0; j < kSquares; ++j)
    for (int i = 0; i < kSquares; ++i) {
      const auto at = [](int u, int v) { return static_cast<uint16_t>(v * (kSquares + 1) + u); };
      const uint16_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
    }
  return mesh;
}

// As loaded collision geometry: the source kept and its triangle cell tree
// built, as the visual loader builds it (the peer walks its own tree too).
Zev_geometric* GeometryOf(const MapMesh& mesh) {
  return bench::ColmapGeometryOf(mesh);
}

struct Answer {
  int map = -1;
  int triangle = -1;
  float distance = 0.0f;
};

// Bullet's closest hit with the triangle that gave it.
struct TriangleRayCallback : btCollisionWorld::ClosestRayResultCallback {
  using ClosestRayResultCallback::ClosestRayResultCallback;
  int triangle = -1;
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
    triangle = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
    return ClosestRayResultCallback::addSingleResult(r, normalInWorldSpace);
  }
};

class RayScene {
 public:
  RayScene() {
    world_.AllocRecordTable(WorldManager::kRayCastRecords);
    peer_ = std::make_unique<btCollisionWorld>(&dispatcher_, &broadphase_, &configuration_);
    for (int my = 0; my < kMapsPerSide; ++my)
      for (int mx = 0; mx < kMapsPerSide; ++mx) AddMap(BuildMapMesh(mx, my));
    peer_->updateAabbs();
    uint32_t count = 0;
    const AILibraryEntry* entries = SCR_RayCasts_GetTable(&count);
    for (uint32_t i = 0; i < count; ++i)
      if (entries[i].mu32_Number == 0x6A4) castWorld_ = reinterpret_cast<CastWorld>(entries[i].mp_Implementation);
  }
  ~RayScene() {
    scriptlib::RAY_Reset();
    while (world_.GetObjectCount() != 0)
      static_cast<Gao*>(world_.GetObject(world_.GetObjectCount() - 1))->Destroy(false, false);
    for (auto& object : objects_) peer_->removeCollisionObject(object.get());
  }
  bool Ready() const { return castWorld_ != nullptr && maps_.size() == kMapsPerSide * kMapsPerSide; }

  // A cast as the timed loop reads it: what each side hands back (our hit
  // modifier, Bullet's hit object's user index), triangle and distance.
  struct Hit {
    const void* object = nullptr;
    int index = -1;
    int triangle = -1;
    float distance = 0.0f;
  };
  Hit OursHit(const Vector3& origin, const Vector3& direction) {
    castWorld_(origin, direction, 0);
    const RayCastResult& r = scriptlib::RAY_Result();
    Hit h;
    h.object = r.mp_HitModifier;
    h.triangle = r.mai32_HitIndex[1];
    h.distance = (r.m_HitPoint - origin).Length();
    return h;
  }
  Hit PeerHit(const Vector3& origin, const Vector3& direction) {
    const btVector3 from(origin.x, origin.y, origin.z);
    const btVector3 to(origin.x + direction.x, origin.y + direction.y, origin.z + direction.z);
    TriangleRayCallback callback(from, to);
    peer_->rayTest(from, to, callback);
    Hit h;
    if (!callback.hasHit()) return h;
    h.object = callback.m_collisionObject;
    h.index = callback.m_collisionObject->getUserIndex();
    h.triangle = callback.triangle;
    h.distance = callback.m_closestHitFraction * direction.Length();
    return h;
  }

  // The answers compared before timing: the map as an index on both sides
  // (ours found by a scan of the maps, kept out of the timed loop).
  Answer Ours(const Vector3& origin, const Vector3& direction) {
    const Hit h = OursHit(origin, direction);
    Answer a;
    for (size_t i = 0; i < maps_.size() && h.object; ++i)
      if (maps_[i] == h.object) a.map = static_cast<int>(i);
    a.triangle = h.triangle;
    a.distance = h.distance;
    return a;
  }
  Answer Peer(const Vector3& origin, const Vector3& direction) {
    const Hit h = PeerHit(origin, direction);
    Answer a;
    a.map = h.index;
    a.triangle = h.triangle;
    a.distance = h.distance;
    return a;
  }

 private:
  using CastWorld = script::Word (*)(const Vector3&, const Vector3&, int32_t);

  void AddMap(const MapMesh& mesh) {
    Gao* o = new Gao();
    o->mu32_ControlFlags |= Gao::kCtrlApplied;
    auto* colmap = new physics::Modifier_COB();
    o->AddModifier(colmap);
    colmap->mp_Owner = o;
    colmap->mu32_Flags |= physics::Modifier_COB::kRayCastFlags;
    colmap->mp_Geometry = GeometryOf(mesh);
    world_.AddObject(o);
    maps_.push_back(colmap);

    auto triangles = std::make_unique<btTriangleMesh>();
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
      const auto v = [&](size_t k) {
        const Vector3& p = mesh.points[mesh.indices[t + k]];
        return btVector3(p.x, p.y, p.z);
      };
      triangles->addTriangle(v(0), v(1), v(2));
    }
    auto shape = std::make_unique<btBvhTriangleMeshShape>(triangles.get(), true);
    auto object = std::make_unique<btCollisionObject>();
    object->setCollisionShape(shape.get());
    object->setUserIndex(static_cast<int>(maps_.size() - 1));
    peer_->addCollisionObject(object.get());
    meshes_.push_back(std::move(triangles));
    shapes_.push_back(std::move(shape));
    objects_.push_back(std::move(object));
  }

  WorldManager world_;
  std::vector<physics::Modifier_COB*> maps_;
  CastWorld castWorld_ = nullptr;
  btDefaultCollisionConfiguration configuration_;
  btCollisionDispatcher dispatcher_{&configuration_};
  btDbvtBroadphase broadphase_;
  std::unique_ptr<btCollisionWorld> peer_;
  std::vector<std::unique_ptr<btTriangleMesh>> meshes_;
  std::vector<std::unique_ptr<btBvhTriangleMeshShape>> shapes_;
  std::vector<std::unique_ptr<btCollisionObject>> objects_;
};

struct Ray {
  Vector3 origin, direction;
};

std::vector<Ray> MakeRays(int n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> at(1.0f, 99.0f), tilt(-0.8f, 0.8f);
  std::vector<Ray> rays;
  for (int i = 0; i < n; ++i) rays.push_back({Vector3(at(rng), at(rng), 5.0f), Vector3(tilt(rng), tilt(rng), -10.0f)});
  return rays;
}

void BM_RayCastWorld(benchmark::State& state) {
  RayScene scene;
  if (!scene.Ready()) {
    state.SkipWithError("the scene could not be built");
    return;
  }
  // Rays whose hit lies on an edge of the ground (a square's side or
  // diagonal) may name either triangle on both sides: they are left out.
  std::vector<Ray> rays;
  for (const Ray& r : MakeRays(4096)) {
    const Answer a = scene.Ours(r.origin, r.direction);
    const Vector3 hit = scriptlib::RAY_Result().m_HitPoint;
    const float fx = hit.x - std::floor(hit.x), fy = hit.y - std::floor(hit.y);
    const auto near = [](float v) { return v < 1e-3f || v > 1.0f - 1e-3f; };
    if (a.map >= 0 && !near(fx) && !near(fy) && std::fabs(fx - fy) > 1e-3f) rays.push_back(r);
  }
  for (const Ray& r : rays) {
    const Answer a = scene.Ours(r.origin, r.direction), b = scene.Peer(r.origin, r.direction);
    if (a.map < 0 || a.map != b.map || a.triangle != b.triangle || std::fabs(a.distance - b.distance) > 1e-4f) {
      std::fprintf(stderr, "ray (%g %g %g): ours map %d triangle %d distance %.6f, bullet map %d triangle %d distance %.6f\n",
                   r.origin.x, r.origin.y, r.origin.z, a.map, a.triangle, a.distance, b.map, b.triangle, b.distance);
      state.SkipWithError("the casts disagree");
      return;
    }
  }
  double oursNs = 0.0, peerNs = 0.0;
  double oursFastest = 0.0, peerFastest = 0.0;
  for (auto _ : state) {
    float sum = 0.0f;
    auto start = std::chrono::steady_clock::now();
    for (const Ray& r : rays) sum += scene.OursHit(r.origin, r.direction).distance;
    const double ours = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    for (const Ray& r : rays) sum += scene.PeerHit(r.origin, r.direction).distance;
    const double peer = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sum);
    oursNs += ours;
    peerNs += peer;
    oursFastest = oursFastest > 0.0 ? std::min(oursFastest, ours) : ours;
    peerFastest = peerFastest > 0.0 ? std::min(peerFastest, peer) : peer;
  }
  const double n = static_cast<double>(rays.size()) * static_cast<double>(state.iterations());
  state.counters["ours_ns"] = oursNs / n;
  state.counters["bullet_ns"] = peerNs / n;
  state.counters["ratio"] = peerNs > 0.0 ? oursNs / peerNs : 0.0;
  // The fastest round of each side: on a shared machine the least
  // disturbed figure.
  state.counters["fastest_ratio"] = peerFastest > 0.0 ? oursFastest / peerFastest : 0.0;
  state.counters["rays"] = static_cast<double>(rays.size());
}
BENCHMARK(BM_RayCastWorld)->Iterations(benchquick::Rounds(3))->Unit(benchmark::kMillisecond);

constexpr int kEntries = 1000;
constexpr float kHalf = 0.6f;
constexpr int kGrid = 120;  // halves along x and y

// Grid positions in halves, moved by one half on one axis per frame.
struct Movers {
  explicit Movers(uint32_t seed) : rng(seed) {
    std::uniform_int_distribution<int> cell(0, kGrid);
    for (int i = 0; i < kEntries; ++i) cells.push_back({cell(rng), cell(rng)});
  }
  void Step() {
    std::uniform_int_distribution<int> axis(0, 1), sign(0, 1);
    for (auto& c : cells) {
      int& v = c[axis(rng)];
      v = std::min(kGrid, std::max(0, v + (sign(rng) ? 1 : -1)));
    }
  }
  Vector3 Centre(int i) const { return Vector3(cells[i][0] * 0.5f, cells[i][1] * 0.5f, 0.0f); }
  std::mt19937 rng;
  std::vector<std::array<int, 2>> cells;
};

class RegistryScene {
 public:
  RegistryScene() {
    registry_ = SpatialRegistry::Create(0, true, true, true, 4 * kEntries, 0);
    sweep_ = std::make_unique<btAxisSweep3>(btVector3(-5, -5, -5), btVector3(70, 70, 5), 2 * kEntries);
    if (!registry_) return;
    win32::WaitForSingleObject(registry_->GetMutex(), win32::INFINITE);
    for (int i = 0; i < kEntries; ++i) entries_.push_back(registry_->AllocEntry());
    win32::ReleaseMutex(registry_->GetMutex());
    for (int i = 0; i < kEntries; ++i) {
      if (!entries_[i]) return;
      const Vector3 c = movers_.Centre(i);
      entries_[i]->SetBounds(Bounds(c));
      registry_->SetActive(entries_[i], true);
      btVector3 lo, hi;
      PeerBox(c, &lo, &hi);
      proxies_.push_back(sweep_->createProxy(lo, hi, 0, nullptr, 1, -1, nullptr));
    }
    registry_->UpdateFrame();
  }
  ~RegistryScene() {
    for (btBroadphaseProxy* p : proxies_) sweep_->destroyProxy(p, nullptr);
    if (registry_) SpatialRegistry::Destroy(registry_);
  }
  bool Ready() const { return registry_ && proxies_.size() == static_cast<size_t>(kEntries); }

  void StepOurs() {
    for (int i = 0; i < kEntries; ++i) entries_[i]->SetBounds(Bounds(movers_.Centre(i)));
    registry_->UpdateFrame();
  }
  void StepPeer() {
    for (int i = 0; i < kEntries; ++i) {
      btVector3 lo, hi;
      PeerBox(movers_.Centre(i), &lo, &hi);
      sweep_->setAabb(proxies_[i], lo, hi, nullptr);
    }
  }
  uint64_t OurPairs() const {
    uint64_t n = 0;
    for (const SpatialRegistryEntry* e : entries_) n += e->m_Partners.m_Count;
    return n / 2;
  }
  uint64_t PeerPairs() { return static_cast<uint64_t>(sweep_->getOverlappingPairCache()->getNumOverlappingPairs()); }
  Movers& GetMovers() { return movers_; }

 private:
  static TickBounds Bounds(const Vector3& c) {
    const Vector3 h(kHalf, kHalf, kHalf);
    return {c, c - h, c + h};
  }
  // The registry widens its bounds by its margin: the peer gets the same box.
  static void PeerBox(const Vector3& c, btVector3* lo, btVector3* hi) {
    const float h = kHalf + SpatialRegistryEntry::kMargin;
    *lo = btVector3(c.x - h, c.y - h, c.z - h);
    *hi = btVector3(c.x + h, c.y + h, c.z + h);
  }

  Movers movers_{11};
  SpatialRegistry* registry_ = nullptr;
  std::vector<SpatialRegistryEntry*> entries_;
  std::unique_ptr<btAxisSweep3> sweep_;
  std::vector<btBroadphaseProxy*> proxies_;
};

void BM_RegistrationChurn(benchmark::State& state) {
  {
    RegistryScene check;
    if (!check.Ready()) {
      state.SkipWithError("the registry could not be built");
      return;
    }
    for (int f = 0; f < 60; ++f) {
      check.GetMovers().Step();
      check.StepOurs();
      check.StepPeer();
      if (check.OurPairs() != check.PeerPairs() || check.OurPairs() == 0) {
        state.SkipWithError("the pair counts disagree");
        return;
      }
    }
  }
  double oursUs = 0.0, peerUs = 0.0;
  constexpr int kFrames = 200;
  for (auto _ : state) {
    RegistryScene scene;
    std::vector<Movers> frames;
    for (int f = 0; f < kFrames; ++f) {
      scene.GetMovers().Step();
      frames.push_back(scene.GetMovers());
    }
    Movers& movers = scene.GetMovers();
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
      movers.cells = frames[f].cells;
      scene.StepOurs();
    }
    oursUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
      movers.cells = frames[f].cells;
      scene.StepPeer();
    }
    peerUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (scene.OurPairs() != scene.PeerPairs()) state.SkipWithError("the pair counts disagree after the run");
  }
  const double frames = static_cast<double>(kFrames) * static_cast<double>(state.iterations());
  state.counters["ours_us"] = oursUs / frames;
  state.counters["bullet_us"] = peerUs / frames;
  state.counters["ratio"] = peerUs > 0.0 ? oursUs / peerUs : 0.0;
}
BENCHMARK(BM_RegistrationChurn)->Iterations(benchquick::Rounds(2))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
