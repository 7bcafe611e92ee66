// Physics hot paths measured side by side with a reference library run on
// the same input in the same process: closest-hit ray casts against a
// 50,000-triangle mesh, convex hulls of 1000-point clouds and the broad
// phase of 20,000 moving boxes, a pile of bodies on a ground box, resting
// stacks of boxes (how far they sink and stray) and
// bodies rolling on terrain (a height field and a triangle mesh). Each benchmark first checks that both
// sides give the same answer, then times them in alternating rounds and
// reports the median of each side and their ratio (ours / reference,
// below 1 is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>


#include "bench/benchquick.h"
#include "bench/physicsbenchrun.h"
#include "bench/bulletpeer.h"
#include "bench/benchstats.h"
#include "runtime/collidable.h"
#include "runtime/collisionfilter.h"
#include "runtime/contactpair.h"
#include "runtime/convexhullbuilder.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/heightfieldshape.h"
#include "runtime/trianglemeshshape.h"
#include "runtime/motion.h"
#include "runtime/motioncollisionworld.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"
#include "runtime/worldsettings.h"
#include "runtime/island.h"
#include "simulation/collisionworld.h"
#include "simulation/islandmanager.h"
#include "simulation/islandsolver.h"
#include "simulation/narrowphase.h"
#include "runtime/shape.h"
#include "runtime/trianglemesh.h"
#include "simulation/splittree.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Times both sides once per benchmark iteration, in alternating order so
// that a busy machine weighs on both alike, and reports per-item medians.
struct SideBySide {
  std::vector<double> ours, peer, ratio;

  template <typename Ours, typename Peer>
  void Round(const Ours& runOurs, const Peer& runPeer, double items, benchmark::State& state) {
    double a = 0, b = 0;
    auto time = [](const auto& f) {
      const auto t0 = Clock::now();
      f();
      return Seconds(t0, Clock::now());
    };
    if (ours.size() % 2 == 0) {
      a = time(runOurs);
      b = time(runPeer);
    } else {
      b = time(runPeer);
      a = time(runOurs);
    }
    ours.push_back(a * 1e9 / items);
    peer.push_back(b * 1e9 / items);
    ratio.push_back(a / b);
    state.SetIterationTime(a);
  }

  void Report(benchmark::State& state) const {
    state.counters["ours_ns"] = Median(ours);
    state.counters["peer_ns"] = Median(peer);
    state.counters["ratio"] = Median(ratio);
  }
};

// ---------------------------------------------------------------- ray casts

struct MeshInput {
  std::vector<float> vertices;
  std::vector<uint16_t> indices;
};

// A rolling terrain of 158 x 158 quads (49,928 triangles), 200 units wide.
MeshInput Terrain() {
  constexpr int n = 158;
  MeshInput m;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      const float px = float(x) * 200.0f / n - 100.0f, py = float(y) * 200.0f / n - 100.0f;
      const float h = 6.0f * std::sin(px * 0.07f) * std::cos(py * 0.05f) + 2.0f * std::sin(px * 0.3f + py * 0.2f);
      m.vertices.insert(m.vertices.end(), {px, py, h + jitter(rng)});
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const uint16_t a = uint16_t(y * (n + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + n + 1), d = uint16_t(c + 1);
      m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
    }
  return m;
}

// Segments from above the terrain to below it, many at a slant, and some
// that miss it.
std::vector<motion::ShapeRay> Rays(uint32_t count) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> xy(-110.0f, 110.0f), up(15.0f, 40.0f), down(-40.0f, -15.0f);
  std::vector<motion::ShapeRay> rays;
  for (uint32_t i = 0; i < count; ++i) {
    const float from[3] = {xy(rng), xy(rng), up(rng)};
    const float to[3] = {xy(rng) * 0.3f + from[0] * 0.7f, xy(rng) * 0.3f + from[1] * 0.7f, down(rng)};
    motion::ShapeRay ray{};
    ray.flags = motion::ShapeRay::kBackFaces;  // the reference reports both sides
    float d[3], len2 = 0;
    for (int k = 0; k < 3; ++k) {
      d[k] = to[k] - from[k];
      len2 += d[k] * d[k];
    }
    ray.length = std::sqrt(len2);
    for (int k = 0; k < 3; ++k) {
      ray.origin[k] = from[k];
      ray.direction[k] = d[k] / ray.length;
    }
    rays.push_back(ray);
  }
  return rays;
}

struct ClosestCallback : btTriangleRaycastCallback {
  ClosestCallback(const btVector3& from, const btVector3& to) : btTriangleRaycastCallback(from, to) {}
  btScalar reportHit(const btVector3&, btScalar hitFraction, int, int triangleIndex) override {
    triangle = triangleIndex;
    return hitFraction;
  }
  int triangle = -1;
};

struct PeerHit {
  int triangle;
  float distance;
};

PeerHit PeerCast(btBvhTriangleMeshShape& shape, const motion::ShapeRay& ray) {
  const btVector3 from(ray.origin[0], ray.origin[1], ray.origin[2]);
  const btVector3 to(ray.origin[0] + ray.direction[0] * ray.length, ray.origin[1] + ray.direction[1] * ray.length,
                     ray.origin[2] + ray.direction[2] * ray.length);
  ClosestCallback cb(from, to);
  shape.performRaycast(&cb, from, to);
  return {cb.triangle, cb.triangle >= 0 ? float(cb.m_hitFraction) * ray.length : -1.0f};
}

// The closest hit as the all-hits cast gives it (lowest feature on a tie).
bool ClosestOfAll(const motion::TriangleMesh& mesh, const motion::ShapeRay& ray, motion::RayHit& out) {
  motion::RayHitList hits;
  if (!mesh.RayCastAll(ray, hits, nullptr)) return false;
  int best = 0;
  for (int i = 1; i < hits.Count(); ++i)
    if (hits[i].distance < hits[best].distance ||
        (hits[i].distance == hits[best].distance && hits[i].feature < hits[best].feature))
      best = i;
  out = hits[best];
  return true;
}

struct RayScene {
  MeshInput input = Terrain();
  std::vector<motion::ShapeRay> rays = Rays(2000);
  motion::TriangleMesh* mesh = nullptr;
  std::vector<int> peerIndices;
  std::unique_ptr<btTriangleIndexVertexArray> peerArray;
  std::unique_ptr<btBvhTriangleMeshShape> peerShape;

  RayScene() {
    mesh = motion::TriangleMesh::Create("terrain", input.vertices.data(), uint32_t(input.vertices.size() / 3),
                                        input.indices.data(), uint32_t(input.indices.size()), 0, false);
    mesh->AddRef();
    peerIndices.assign(input.indices.begin(), input.indices.end());
    peerArray = std::make_unique<btTriangleIndexVertexArray>(
        int(peerIndices.size() / 3), peerIndices.data(), int(3 * sizeof(int)), int(input.vertices.size() / 3),
        input.vertices.data(), int(3 * sizeof(float)));
    peerShape = std::make_unique<btBvhTriangleMeshShape>(peerArray.get(), true, true);
  }
  ~RayScene() { mesh->Release(); }

  // Both sides hit the same triangle at the same distance, or both miss;
  // a differing triangle is accepted when it is hit at the same distance
  // (a shared edge or corner). Returns the number of rays that disagree.
  template <typename Cast>
  uint32_t Disagreements(const Cast& cast) {
    uint32_t bad = 0;
    for (const motion::ShapeRay& ray : rays) {
      motion::RayHit hit{};
      const bool found = cast(ray, hit);
      const PeerHit peer = PeerCast(*peerShape, ray);
      if (found != (peer.triangle >= 0)) {
        ++bad;
        continue;
      }
      if (found && std::fabs(hit.distance - peer.distance) > 1e-3f * std::max(1.0f, peer.distance)) ++bad;
    }
    return bad;
  }
};

// The scene's mesh belongs to the physics runtime, so the scene is dropped
// before the runtime stops (see main), not at exit.
std::unique_ptr<RayScene>& RaySceneSlot() {
  static std::unique_ptr<RayScene> slot;
  return slot;
}

RayScene& Rays() {
  std::unique_ptr<RayScene>& slot = RaySceneSlot();
  if (!slot) slot = std::make_unique<RayScene>();
  return *slot;
}

template <typename Cast>
void RunRayBench(benchmark::State& state, const Cast& cast) {
  RayScene& scene = Rays();
  const uint32_t bad = scene.Disagreements(cast);
  if (bad > scene.rays.size() / 1000) {
    state.SkipWithError("closest hits differ from the reference");
    return;
  }
  SideBySide s;
  for (auto _ : state) {
    s.Round(
        [&] {
          for (const motion::ShapeRay& ray : scene.rays) {
            motion::RayHit hit;
            benchmark::DoNotOptimize(cast(ray, hit));
          }
        },
        [&] {
          for (const motion::ShapeRay& ray : scene.rays) benchmark::DoNotOptimize(PeerCast(*scene.peerShape, ray));
        },
        double(scene.rays.size()), state);
  }
  s.Report(state);
  state.counters["disagreements"] = bad;

}

void BM_RayClosest(benchmark::State& state) {
  const motion::TriangleMesh& mesh = *Rays().mesh;
  RunRayBench(state, [&](const motion::ShapeRay& ray, motion::RayHit& hit) {
    return mesh.RayCastClosest(ray, hit, nullptr);
  });
}
BENCHMARK(BM_RayClosest)->UseManualTime()->Iterations(benchquick::Rounds(60))->Unit(benchmark::kMillisecond);

void BM_RayClosestFromAllHits(benchmark::State& state) {
  const motion::TriangleMesh& mesh = *Rays().mesh;
  RunRayBench(state, [&](const motion::ShapeRay& ray, motion::RayHit& hit) { return ClosestOfAll(mesh, ray, hit); });
}
BENCHMARK(BM_RayClosestFromAllHits)->UseManualTime()->Iterations(benchquick::Rounds(15))->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------- convex hulls

// Clouds of 1000 points: inside a ball, on a sphere (every point a
// corner), and in a flattened box.
std::vector<std::vector<float>> Clouds() {
  std::vector<std::vector<float>> clouds;
  std::mt19937 rng(3);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), box(-1.0f, 1.0f);
  for (int c = 0; c < 30; ++c) {
    std::vector<float> p;
    for (int i = 0; i < 1000; ++i) {
      float v[3] = {normal(rng), normal(rng), normal(rng)};
      const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      float r = 1.0f;
      if (c % 3 == 0) r = std::cbrt(unit(rng));
      if (c % 3 == 2) {
        v[0] = box(rng) * len, v[1] = box(rng) * len, v[2] = box(rng) * len * 0.2f;
        r = 1.0f;
      }
      for (float& x : v) x = x / len * r * 5.0f;
      p.insert(p.end(), v, v + 3);
    }
    clouds.push_back(std::move(p));
  }
  return clouds;
}

struct HullAnswer {
  uint32_t vertices;
  double volume;
};

HullAnswer OurHull(const std::vector<float>& p) {
  motion::ConvexHullResult r;
  if (motion::BuildConvexHull(r, p.data(), uint32_t(p.size() / 3), 1e-6f) != 0) return {0, 0};
  double volume = 0;
  for (uint32_t t = 0; t < r.triangles.count; ++t) {
    const auto& a = r.vertices[r.triangles[t].index[0]];
    const auto& b = r.vertices[r.triangles[t].index[1]];
    const auto& c = r.vertices[r.triangles[t].index[2]];
    volume += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) - double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
               double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
              6.0;
  }
  const HullAnswer answer{r.vertices.count, volume};
  r.Clear();
  return answer;
}

HullAnswer PeerHull(btConvexHullComputer& hull, const std::vector<float>& p) {
  hull.compute(p.data(), int(3 * sizeof(float)), int(p.size() / 3), 0, 0);
  double volume = 0;
  for (int f = 0; f < hull.faces.size(); ++f) {
    const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
    const btVector3& a = hull.vertices[first->getSourceVertex()];
    const btConvexHullComputer::Edge* e = first->getNextEdgeOfFace();
    for (const btConvexHullComputer::Edge* n = e->getNextEdgeOfFace(); n != first; e = n, n = n->getNextEdgeOfFace()) {
      const btVector3& b = hull.vertices[e->getSourceVertex()];
      const btVector3& c = hull.vertices[n->getSourceVertex()];
      volume += double(a.dot(b.cross(c))) / 6.0;
    }
  }
  return {uint32_t(hull.vertices.size()), volume};
}

void BM_ConvexHull1000(benchmark::State& state) {
  static const std::vector<std::vector<float>> clouds = Clouds();
  btConvexHullComputer peer;
  // The reference works in exact integer arithmetic, ours in floats with a
  // tolerance: the volumes must agree closely, the corner counts mostly.
  uint32_t sameCount = 0;
  double worstVolume = 0;
  for (const std::vector<float>& p : clouds) {
    const HullAnswer a = OurHull(p), b = PeerHull(peer, p);
    const double volumeError = std::fabs(std::fabs(a.volume) - std::fabs(b.volume)) / std::fabs(b.volume);
    worstVolume = std::max(worstVolume, volumeError);
    if (volumeError > 2e-3) {
      std::fprintf(stderr, "hull: %u vertices, volume %.6f; reference %u vertices, volume %.6f\n", a.vertices,
                   a.volume, b.vertices, b.volume);
      state.SkipWithError("hull volumes differ from the reference");
      return;
    }
    sameCount += a.vertices == b.vertices ? 1 : 0;
  }
  SideBySide s;
  for (auto _ : state) {
    s.Round([&] {
          for (const std::vector<float>& p : clouds) benchmark::DoNotOptimize(OurHull(p));
        },
        [&] {
          for (const std::vector<float>& p : clouds) benchmark::DoNotOptimize(PeerHull(peer, p));
        },
        double(clouds.size()), state);
  }
  s.Report(state);
  state.counters["same_vertex_count"] = double(sameCount) / double(clouds.size());
  state.counters["worst_volume_error"] = worstVolume;
}
BENCHMARK(BM_ConvexHull1000)->UseManualTime()->Iterations(benchquick::Rounds(15))->Unit(benchmark::kMillisecond);

// -------------------------------------------------------------- broad phase

struct BoxMotion {
  float centre[3];
  float velocity[3];
  float half[3];
};

// 20,000 boxes drifting in a 400-unit cube, about one overlap each. The
// speed is the largest step on each axis: 0.4 moves most boxes past the
// reference's enlarged boxes every step, 0.02 keeps most of them inside.
struct BroadPhaseScene {
  static constexpr uint32_t kCount = 20000;
  static constexpr float kWorld = 200.0f;
  std::vector<BoxMotion> boxes;

  explicit BroadPhaseScene(float speed) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-kWorld, kWorld), vel(-speed, speed), size(0.5f, 3.0f);
    for (uint32_t i = 0; i < kCount; ++i) {
      BoxMotion b{};
      for (int k = 0; k < 3; ++k) {
        b.centre[k] = pos(rng);
        b.velocity[k] = vel(rng);
        b.half[k] = size(rng);
      }
      boxes.push_back(b);
    }
  }
  void Step() {
    for (BoxMotion& b : boxes)
      for (int k = 0; k < 3; ++k) {
        b.centre[k] += b.velocity[k];
        if (std::fabs(b.centre[k]) > kWorld) b.velocity[k] = -b.velocity[k];
      }
  }
  void Box(uint32_t i, float out[6]) const {
    for (int k = 0; k < 3; ++k) {
      out[k] = boxes[i].centre[k] - boxes[i].half[k];
      out[k + 3] = boxes[i].centre[k] + boxes[i].half[k];
    }
  }
};

struct OurBroadPhase {
  motion::DynamicTreeBroadPhase bp;
  std::vector<std::unique_ptr<motion::CollidableProxy>> proxies;
  std::vector<uint64_t> owners;

  explicit OurBroadPhase(const BroadPhaseScene& scene) : owners(scene.boxes.size() * 2 + 2) {
    for (uint32_t i = 0; i < scene.boxes.size(); ++i) {
      auto p = std::make_unique<motion::CollidableProxy>();
      p->broadPhaseHandle = -1;
      scene.Box(i, p->box);
      p->stamp = 0;
      p->world = reinterpret_cast<motion::PhysicsWorld*>(&owners[0]);
      p->owner = reinterpret_cast<motion::Collidable*>(&owners[i + 1]);
      p->rayCastFlags = ~uint64_t{0};
      p->filter = motion::CollisionFilter::AllSet();
      p->kind = motion::kKindDynamicRigidBody;
      p->flags = 0;
      p->activation = 0;
      p->serial = i + 1;
      bp.AddProxy(p.get());
      proxies.push_back(std::move(p));
    }
  }
  ~OurBroadPhase() {
    for (auto& p : proxies) bp.RemoveProxy(p.get());
  }
  std::vector<std::pair<uint32_t, uint32_t>> Pairs() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i < bp.GetPairCount(); ++i) {
      const motion::BroadPhasePair& p = bp.GetPairs()[i];
      out.emplace_back(std::min(p.serialA, p.serialB), std::max(p.serialA, p.serialB));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  uint32_t Step(const BroadPhaseScene& scene) {
    for (uint32_t i = 0; i < proxies.size(); ++i) scene.Box(i, proxies[i]->box);
    bp.MarkDirty(false);
    bp.Update(0);
    bp.SetStepNumber(bp.StepNumber() + 1);
    return bp.GetPairCount();
  }
};

struct PeerBroadPhase {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase bp;
  std::vector<btBroadphaseProxy*> proxies;

  explicit PeerBroadPhase(const BroadPhaseScene& scene) {
    for (uint32_t i = 0; i < scene.boxes.size(); ++i) {
      float b[6];
      scene.Box(i, b);
      proxies.push_back(bp.createProxy(btVector3(b[0], b[1], b[2]), btVector3(b[3], b[4], b[5]), 0,
                                       reinterpret_cast<void*>(uintptr_t{i} + 1), 1, 1, &dispatcher));
    }
  }
  ~PeerBroadPhase() {
    for (btBroadphaseProxy* p : proxies) bp.destroyProxy(p, &dispatcher);
  }
  // The reference keeps pairs of its enlarged boxes; the pairs whose
  // boxes overlap (serials, lower first, sorted).
  std::vector<std::pair<uint32_t, uint32_t>> OverlappingPairs(const BroadPhaseScene& scene) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    btOverlappingPairCache* cache = bp.getOverlappingPairCache();
    for (int i = 0; i < cache->getNumOverlappingPairs(); ++i) {
      const btBroadphasePair& pair = cache->getOverlappingPairArray()[i];
      const uint32_t a = uint32_t(reinterpret_cast<uintptr_t>(pair.m_pProxy0->m_clientObject));
      const uint32_t b = uint32_t(reinterpret_cast<uintptr_t>(pair.m_pProxy1->m_clientObject));
      float ba[6], bb[6];
      scene.Box(a - 1, ba);
      scene.Box(b - 1, bb);
      bool overlap = true;
      for (int k = 0; k < 3; ++k) overlap = overlap && ba[k] <= bb[k + 3] && bb[k] <= ba[k + 3];
      if (overlap) out.emplace_back(std::min(a, b), std::max(a, b));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  uint32_t Step(const BroadPhaseScene& scene) {
    for (uint32_t i = 0; i < proxies.size(); ++i) {
      float b[6];
      scene.Box(i, b);
      bp.setAabb(proxies[i], btVector3(b[0], b[1], b[2]), btVector3(b[3], b[4], b[5]), &dispatcher);
    }
    bp.calculateOverlappingPairs(&dispatcher);
    return uint32_t(bp.getOverlappingPairCache()->getNumOverlappingPairs());
  }
};

void BM_BroadPhase20000(benchmark::State& state) {
  BroadPhaseScene scene(float(state.range(0)) / 100.0f);
  OurBroadPhase ours(scene);
  PeerBroadPhase peer(scene);
  // The same overlapping pairs over a few steps first (both count touching
  // boxes as a pair).
  for (int i = 0; i < 3; ++i) {
    scene.Step();
    ours.Step(scene);
    peer.Step(scene);
    const auto a = ours.Pairs(), b = peer.OverlappingPairs(scene);
    if (a != b) {
      std::fprintf(stderr, "broad phase: %zu pairs; reference %zu pairs\n", a.size(), b.size());
      state.SkipWithError("pair counts differ from the reference");
      return;
    }
  }
  SideBySide s;
  uint32_t pairs = 0;
  for (auto _ : state) {
    scene.Step();
    s.Round([&] { pairs = ours.Step(scene); }, [&] { benchmark::DoNotOptimize(peer.Step(scene)); }, 1.0, state);
  }
  s.Report(state);
  state.counters["pairs"] = pairs;
}
BENCHMARK(BM_BroadPhase20000)->Arg(40)->Arg(2)->UseManualTime()->Iterations(benchquick::Rounds(40))->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ pile of bodies

// 1,000 boxes, 200 spheres and 200 capsules (lying along y) in a grid,
// dropped half a metre onto a static ground box; dt 1/60, eight velocity
// iterations, warm starting, sleeping off. The quick switch drops 210 in
// the same proportions.
struct PileBody {
  int kind;  // 0 box, 1 sphere, 2 capsule
  float x, y;
  float rest;  // the height of its centre once resting
  float z;     // the height of its centre at the start
  float turn[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // its starting rotation, a unit quaternion (x, y, z, w)
};

// Images of the local axes under a unit quaternion: row k of our transform,
// column k of the peer's basis.
void AxisImages(const float q[4], float rows[3][3]) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const float m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                         {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                         {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) rows[k][j] = m[j][k];
}

constexpr float kPileDrop = 0.5f;

std::vector<PileBody> PileScene() {
  std::vector<PileBody> bodies;
  const int count = benchquick::Pick(1400, 210);
  for (int i = 0; i < count; ++i) {
    const int kind = i < count * 5 / 7 ? 0 : (i < count * 6 / 7 ? 1 : 2);
    const float x = 2.0f * static_cast<float>(i % 38) - 37.0f;
    const float y = 2.0f * static_cast<float>(i / 38) - 37.0f;
    const float rest = kind == 2 ? 0.3f : 0.5f;
    bodies.push_back({kind, x, y, rest, rest + kPileDrop});
  }
  return bodies;
}

struct OurPile {
  motion::CollisionWorld* world = nullptr;
  std::vector<motion::DynamicRigidBody*> bodies;

  explicit OurPile(const std::vector<PileBody>& scene, bool sleeping = false) {
    using namespace motion;
    MotionCollisionWorldCreate(&world, "pile");
    WorldSettings settings = world->Settings();
    settings.SetSleepingEnabled(sleeping);
    world->SetSettings(settings);
    auto* objects = new PhysicsWorld();
    RigidBody* ground = RigidBody::Create();
    ground->AddPart(new BoxShape(45.0f, 45.0f, 0.5f), PhysTransform::Identity());
    PhysTransform g = PhysTransform::Identity();
    g.row[3] = PhysVector4::Make(0, 0, -0.5f, 0);
    ground->SetTransform(g);
    ground->UpdateBoundingBox();
    objects->AddBody(ground);
    for (const PileBody& b : scene) {
      DynamicRigidBody* body = DynamicRigidBody::Create();
      Shape* shape = b.kind == 0 ? static_cast<Shape*>(new BoxShape(0.5f, 0.5f, 0.5f))
                                 : (b.kind == 1 ? static_cast<Shape*>(new SphereShape(0.5f))
                                                : static_cast<Shape*>(new CapsuleShape(0.5f, 0.3f)));
      body->AddPart(shape, PhysTransform::Identity());
      body->SetMass(1.0f);
      PhysTransform t = PhysTransform::Identity();
      float axes[3][3];
      AxisImages(b.turn, axes);
      for (int k = 0; k < 3; ++k) t.row[k] = PhysVector4::Make(axes[k][0], axes[k][1], axes[k][2], 0);
      t.row[3] = PhysVector4::Make(b.x, b.y, b.z, 0);
      body->SetTransform(t);
      body->UpdateBoundingBox();
      objects->AddBody(body);
      bodies.push_back(body);
    }
    MotionCollisionWorldAddPhysicsWorld(world, objects, 0);
  }
  ~OurPile() { MotionCollisionWorldRelease(&world); }
  void Step() { MotionCollisionWorldStep(world, 1.0f / 60.0f); }
  // Pairs whose manifolds hold at least one point, each counted once (a
  // pair of two moving boxes is in the rings of both).
  uint32_t TouchingPairs() const {
    std::vector<const motion::BodyLink*> touching;
    for (motion::DynamicRigidBody* body : bodies) {
      motion::ForEachInRing(body, body->GetRingHead(motion::kRingContactPairs), [&](motion::BodyLink* link) {
        const auto* pair = static_cast<const motion::ContactPair*>(link);
        uint32_t points = 0;
        for (uint32_t e = 0; e < pair->ManifoldCount(); ++e) points += pair->ManifoldEntry(e).manifold->pointCount;
        if (points != 0) touching.push_back(link);
      });
    }
    std::sort(touching.begin(), touching.end());
    return static_cast<uint32_t>(std::unique(touching.begin(), touching.end()) - touching.begin());
  }
  float Height(size_t i) const { return bodies[i]->Transform().row[3].Z(); }
  float X(size_t i) const { return bodies[i]->Transform().row[3].X(); }
  float Y(size_t i) const { return bodies[i]->Transform().row[3].Y(); }
  // The z component of the body's up axis.
  float Up(size_t i) const { return bodies[i]->Transform().row[2].Z(); }
  // The body counts of the active islands, largest first.
  std::vector<uint32_t> IslandSizes() const {
    const motion::IslandManager* islands = world->GetIslandManager();
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < islands->ActiveCount(); ++i) sizes.push_back(islands->Active(i)->BodyCount());
    std::sort(sizes.begin(), sizes.end(), std::greater<>());
    return sizes;
  }
};

struct PeerPile {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  btBoxShape groundShape{btVector3(45.0f, 45.0f, 0.5f)};
  btBoxShape boxShape{btVector3(0.5f, 0.5f, 0.5f)};
  btSphereShape sphereShape{0.5f};
  btCapsuleShape capsuleShape{0.3f, 1.0f};
  std::vector<std::unique_ptr<btDefaultMotionState>> states;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  bool sleeping;

  btRigidBody* Add(btCollisionShape* shape, float mass, const btVector3& at,
                   const btQuaternion& turn = btQuaternion::getIdentity()) {
    btVector3 inertia(0, 0, 0);
    if (mass > 0.0f) shape->calculateLocalInertia(mass, inertia);
    states.push_back(std::make_unique<btDefaultMotionState>(btTransform(turn, at)));
    btRigidBody::btRigidBodyConstructionInfo info(mass, states.back().get(), shape, inertia);
    // Friction combines as a product here and as a square root of the
    // product in ours: 0.5 each gives the default 0.25 of ours.
    info.m_friction = 0.5f;
    info.m_restitution = 0.0f;
    bodies.push_back(std::make_unique<btRigidBody>(info));
    if (!sleeping) bodies.back()->setActivationState(DISABLE_DEACTIVATION);
    world.addRigidBody(bodies.back().get());
    return bodies.back().get();
  }
  // iterations 0: the peer's own default.
  explicit PeerPile(const std::vector<PileBody>& scene, bool sleeping = false, int iterations = 8)
      : sleeping(sleeping) {
    world.setGravity(btVector3(0, 0, -10));
    if (iterations != 0) world.getSolverInfo().m_numIterations = iterations;
    Add(&groundShape, 0.0f, btVector3(0, 0, -0.5f));
    for (const PileBody& b : scene) {
      btCollisionShape* shape = b.kind == 0 ? static_cast<btCollisionShape*>(&boxShape)
                                            : (b.kind == 1 ? static_cast<btCollisionShape*>(&sphereShape)
                                                           : static_cast<btCollisionShape*>(&capsuleShape));
      Add(shape, 1.0f, btVector3(b.x, b.y, b.z), btQuaternion(b.turn[0], b.turn[1], b.turn[2], b.turn[3]));
    }
  }
  ~PeerPile() {
    for (auto& body : bodies) world.removeRigidBody(body.get());
  }
  void Step() { world.stepSimulation(1.0f / 60.0f, 0); }
  uint32_t TouchingPairs() {
    uint32_t n = 0;
    for (int i = 0; i < dispatcher.getNumManifolds(); ++i) n += dispatcher.getManifoldByIndexInternal(i)->getNumContacts() > 0 ? 1 : 0;
    return n;
  }
  float Height(size_t i) const { return bodies[i + 1]->getCenterOfMassPosition().z(); }
  float X(size_t i) const { return bodies[i + 1]->getCenterOfMassPosition().x(); }
  float Y(size_t i) const { return bodies[i + 1]->getCenterOfMassPosition().y(); }
  float Up(size_t i) const { return bodies[i + 1]->getWorldTransform().getBasis().getColumn(2).z(); }
  // The body counts of the islands of the last step, largest first.
  std::vector<uint32_t> IslandSizes() const {
    std::vector<uint32_t> sizes;
    for (size_t i = 1; i < bodies.size(); ++i) {
      const int tag = bodies[i]->getIslandTag();
      if (tag < 0) continue;
      if (sizes.size() <= size_t(tag)) sizes.resize(size_t(tag) + 1);
      ++sizes[size_t(tag)];
    }
    std::sort(sizes.begin(), sizes.end(), std::greater<>());
    while (!sizes.empty() && sizes.back() == 0) sizes.pop_back();
    return sizes;
  }
};

// Runs f with the physics library restarted on n participants (the
// caller's thread and n - 1 workers), then restarts it as it was.
template <typename F>
void WithParticipants(int n, const F& f) {
  RaySceneSlot().reset();  // its mesh would not outlive the runtime
  MotionShutdown();
  MotionSetWorkerProcessors(n - 1, nullptr);
  MotionInit();
  f();
  RaySceneSlot().reset();
  MotionShutdown();
  MotionSetWorkerProcessors(0, nullptr);
  MotionInit();
}

// The 1,400 bodies of PileScene each alone on the ground: 1,400 islands of
// one body, spread over the participants (1, 2 or 4).
void BM_BodiesApart(benchmark::State& state) {
  WithParticipants(static_cast<int>(state.range(0)), [&] {
    const std::vector<PileBody> scene = PileScene();
    OurPile ours(scene);
    PeerPile peer(scene);
    // Both piles settle first; then every body touches the ground in both,
    // and rests at the same height within 2 cm.
    for (int i = 0; i < 120; ++i) {
      ours.Step();
      peer.Step();
    }
    const uint32_t a = ours.TouchingPairs(), b = peer.TouchingPairs();
    float worst = 0.0f;
    for (size_t i = 0; i < scene.size(); ++i) {
      worst = std::max({worst, std::fabs(ours.Height(i) - scene[i].rest), std::fabs(peer.Height(i) - scene[i].rest)});
    }
    if (a != b || a != scene.size() || worst > 0.02f) {
      std::fprintf(stderr, "pile: %u touching pairs, reference %u; resting heights off by up to %.4f\n", a, b, worst);
      state.SkipWithError("the piles do not agree");
      return;
    }
    SideBySide s;
    for (auto _ : state) s.Round([&] { ours.Step(); }, [&] { peer.Step(); }, 1.0, state);
    s.Report(state);
    state.counters["touching_pairs"] = a;
  });
}
BENCHMARK(BM_BodiesApart)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Iterations(benchquick::Rounds(60))->Unit(benchmark::kMillisecond);

// Unit boxes dropped as a loose block of layers of across x across, each
// box turned at random, onto a static ground box: they tumble into a heap
// whose boxes all touch, so nearly every box of a heap ends in its one
// island. The peer runs at its own default settings (ten iterations), ours
// at its default of eight; sleeping is off on both sides so that the heaps
// keep being solved. Appends count boxes centred on (x, y).
void AddHeap(std::vector<PileBody>& bodies, int count, int across, float x, float y, std::mt19937& rng) {
  std::uniform_real_distribution<float> jitter(-0.15f, 0.15f), unit(-1.0f, 1.0f);
  for (int i = 0; i < count; ++i) {
    const int layer = i / (across * across), cell = i % (across * across);
    PileBody b{0, 0.0f, 0.0f, 0.5f, 0.0f};
    b.x = x + 1.2f * (static_cast<float>(cell % across) - 0.5f * static_cast<float>(across - 1)) + jitter(rng);
    b.y = y + 1.2f * (static_cast<float>(cell / across) - 0.5f * static_cast<float>(across - 1)) + jitter(rng);
    b.z = 1.0f + 1.4f * static_cast<float>(layer);
    float q[4] = {unit(rng), unit(rng), unit(rng), unit(rng)};
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int k = 0; k < 4; ++k) b.turn[k] = q[k] / std::max(length, 1e-3f);
    bodies.push_back(b);
  }
}

// 1,000 boxes in one heap of ten layers of 10 x 10 (under the quick switch
// 160 boxes, four layers of 6 x 6 and 16 more): one island of about 900
// boxes (the peer's about 940), which the participants share.
std::vector<PileBody> HeapScene() {
  std::vector<PileBody> bodies;
  std::mt19937 rng(17);
  const int count = benchquick::Pick(1000, 160);
  AddHeap(bodies, count, count >= 1000 ? 10 : 6, 0.0f, 0.0f, rng);
  return bodies;
}

// The same count of boxes as four heaps of a quarter each, 30 m apart,
// each five layers of 7 x 7 and five boxes more (under the quick switch
// four layers of 3 x 3 and four more), which settle about as high as the
// one heap (ten layers of 5 x 5 fall flatter and shed more boxes): four
// islands, each too small to be shared, so each is solved whole by
// whichever participant takes it. A quarter heap has more boxes at its
// rim: about 1,600 touching pairs against the one heap's 2,000.
constexpr int kHeapsApart = 4;
static_assert(1000 / kHeapsApart < static_cast<int>(motion::IslandSolver::kColouredBodies),
              "a heap apart is solved by one participant");

std::vector<PileBody> HeapsApartScene() {
  std::vector<PileBody> bodies;
  std::mt19937 rng(17);
  const int count = benchquick::Pick(1000, 160) / kHeapsApart;
  for (int h = 0; h < kHeapsApart; ++h) {
    AddHeap(bodies, count, benchquick::Pick(7, 3), h % 2 == 0 ? -15.0f : 15.0f, h < 2 ? -15.0f : 15.0f, rng);
  }
  return bodies;
}

// The heaps' step on 1, 2 or 4 participants (the peer runs on one thread).
// Both sides first simulate ten seconds (600 steps; two seconds under the
// quick switch); then no box of either side is below the ground, each
// heap's boxes are mostly in one island of their own on both sides (no
// island holds more than a heap's boxes), and both still stand as heaps
// (their mean height above one layer's; the heaps' shapes differ, as the
// first collisions throw boxes differently).
void RunHeapBench(benchmark::State& state, const std::vector<PileBody>& scene, int heaps) {
  WithParticipants(static_cast<int>(state.range(0)), [&] {
    OurPile ours(scene);
    PeerPile peer(scene, false, 0);
    const int settle = benchquick::Pick(600, 120);
    for (int i = 0; i < settle; ++i) {
      ours.Step();
      peer.Step();
    }
    float lowest = 1e9f, peerLowest = 1e9f, mean = 0.0f, peerMean = 0.0f;
    for (size_t i = 0; i < scene.size(); ++i) {
      lowest = std::min(lowest, ours.Height(i));
      peerLowest = std::min(peerLowest, peer.Height(i));
      mean += ours.Height(i) / static_cast<float>(scene.size());
      peerMean += peer.Height(i) / static_cast<float>(scene.size());
    }
    const std::vector<uint32_t> islands = ours.IslandSizes(), peerIslands = peer.IslandSizes();
    // The largest island, and the smallest of the heaps' own (the
    // heaps-th largest).
    const auto size = [](const std::vector<uint32_t>& sizes, int k) {
      return sizes.size() > static_cast<size_t>(k) ? sizes[static_cast<size_t>(k)] : 0u;
    };
    const uint32_t largest = size(islands, 0), peerLargest = size(peerIslands, 0);
    const uint32_t smallest = size(islands, heaps - 1), peerSmallest = size(peerIslands, heaps - 1);
    const uint32_t touching = ours.TouchingPairs(), peerTouching = peer.TouchingPairs();
    state.counters["largest_island"] = largest;
    state.counters["peer_largest_island"] = peerLargest;
    if (heaps > 1) {
      state.counters["smallest_heap_island"] = smallest;
      state.counters["peer_smallest_heap_island"] = peerSmallest;
    }
    state.counters["touching_pairs"] = touching;
    state.counters["peer_touching_pairs"] = peerTouching;
    state.counters["mean_height"] = mean;
    state.counters["peer_mean_height"] = peerMean;
    std::fprintf(stderr,
                 "%d heap(s): islands %u-%u (peer %u-%u), touching pairs %u (peer %u), mean height %.3f (peer %.3f), "
                 "lowest %.3f (peer %.3f)\n",
                 heaps, smallest, largest, peerSmallest, peerLargest, touching, peerTouching, mean, peerMean, lowest,
                 peerLowest);
    const float perHeap = static_cast<float>(scene.size()) / static_cast<float>(heaps);
    const float least = benchquick::Pick(0.75f, 0.5f) * perHeap;
    if (lowest < 0.45f || peerLowest < 0.45f || static_cast<float>(smallest) < least ||
        static_cast<float>(peerSmallest) < least || static_cast<float>(largest) > perHeap ||
        static_cast<float>(peerLargest) > perHeap || mean < 0.75f || peerMean < 0.75f) {
      state.SkipWithError("the heaps do not agree");
      return;
    }
    SideBySide s;
    for (auto _ : state) s.Round([&] { ours.Step(); }, [&] { peer.Step(); }, 1.0, state);
    s.Report(state);
  });
}

void BM_Heap(benchmark::State& state) { RunHeapBench(state, HeapScene(), 1); }
BENCHMARK(BM_Heap)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Iterations(benchquick::Rounds(60))->Unit(benchmark::kMillisecond);

// The heap's boxes as four heaps apart: the step with the solve divided
// into four parts that share nothing. Nothing inside the solve waits for
// another thread; the step only wakes the helpers and waits for the last
// island. Its time on four participants over its time on one is what a
// step spread over four threads gains at best under the same load, a
// bound for BM_Heap/4 (whose island is cut into regions and colours swept
// by a team that meets at the end of each sweep).
void BM_HeapsApart(benchmark::State& state) { RunHeapBench(state, HeapsApartScene(), kHeapsApart); }
BENCHMARK(BM_HeapsApart)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Iterations(benchquick::Rounds(60))->Unit(benchmark::kMillisecond);

// ------------------------------------------------------- resting stacks

// Resting contacts held over time: a stack of 10 unit boxes (argument 0),
// a 20-row pyramid of 210 unit boxes, one box per row less than the row
// below (argument 1), each box starting just on the one below, and the
// same pyramid built with gaps (argument 2): neighbours in a row 0.02
// apart (centres 1.02 apart) and each layer 0.001 above the one below, so
// each box rests across a gap on two supports and the layers fall onto
// each other at the start; dt 1/60, sleeping off on both sides. Over 10 s
// for the stack and 20 s for the pyramids (2 s under the quick switch)
// each side records how far the top box sank per contact layer (the
// ground counts as one), the farthest any box strayed from its start, the
// farthest any box is sideways from its start at the end and whether any
// box tipped (its up axis more than about 18 degrees from vertical). The
// reference must hold its boxes up (sinking below 0.01 per layer) and keep
// the pyramids standing (every box within 0.25 of its start, sideways at
// the end for the gapped one, and none tipped; the lone column may sway);
// ours is reported against it, then both are timed per step.
enum StackKind { kLoneStack = 0, kPyramid = 1, kGappedPyramid = 2 };

std::vector<PileBody> StackScene(int kind) {
  std::vector<PileBody> bodies;
  const bool pyramid = kind != kLoneStack;
  const float pitch = kind == kGappedPyramid ? 1.02f : 1.0f;
  const float layer = kind == kGappedPyramid ? 1.001f : 1.0f;
  const int rows = pyramid ? 20 : 10;
  for (int r = 0; r < rows; ++r) {
    const int across = pyramid ? rows - r : 1;
    for (int i = 0; i < across; ++i) {
      const float x = pitch * (static_cast<float>(i) - 0.5f * static_cast<float>(across - 1));
      const float z = 0.5f + layer * static_cast<float>(r);
      bodies.push_back({0, x, 0.0f, z, z});
    }
  }
  return bodies;
}

struct StackQuality {
  float sinkPerLayer = 0.0f;  // of the top box
  float spread = 0.0f;        // the farthest any box got from its start
  float sideways = 0.0f;      // the farthest any box is sideways from its start now
  bool tipped = false;        // any box's up axis ever below cos 18 degrees of vertical

  template <typename Side>
  void Track(const Side& side, const std::vector<PileBody>& scene) {
    sideways = 0.0f;
    for (size_t i = 0; i < scene.size(); ++i) {
      const float dx = side.X(i) - scene[i].x, dy = side.Y(i) - scene[i].y, dz = side.Height(i) - scene[i].z;
      spread = std::max(spread, std::sqrt(dx * dx + dy * dy + dz * dz));
      sideways = std::max(sideways, std::sqrt(dx * dx + dy * dy));
      tipped = tipped || side.Up(i) < 0.95f;
    }
    const size_t top = scene.size() - 1;
    sinkPerLayer = (scene[top].z - side.Height(top)) / (scene[top].z + 0.5f);
  }
};

void BM_Stacking(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::vector<PileBody> scene = StackScene(kind);
  OurPile ours(scene);
  // The pyramids stand for 20 s against the peer at its own default
  // settings; the stack for 10 s against the peer at our eight iterations
  // (at its default ten it topples the lone column within 20 s).
  const bool pyramid = kind != kLoneStack;
  PeerPile peer(scene, false, pyramid ? 0 : 8);
  StackQuality a, b;
  const int steps = pyramid ? benchquick::Pick(1200, 120) : benchquick::Pick(600, 120);
  float halfway = 0.0f, peerHalfway = 0.0f;
  for (int i = 0; i < steps; ++i) {
    ours.Step();
    peer.Step();
    a.Track(ours, scene);
    b.Track(peer, scene);
    if (i + 1 == steps / 2) {
      halfway = a.spread;
      peerHalfway = b.spread;
    }
  }
  static const char* const kNames[] = {"stack", "pyramid", "gapped pyramid"};
  std::fprintf(stderr,
               "%s: sinking per layer %.4f (reference %.4f), farthest from start %.3f (reference %.3f), by half "
               "time %.3f (reference %.3f), sideways at the end %.3f (reference %.3f), %s (reference %s)\n",
               kNames[kind], a.sinkPerLayer, b.sinkPerLayer, a.spread, b.spread, halfway, peerHalfway, a.sideways,
               b.sideways, a.tipped ? "a box tipped" : "none tipped", b.tipped ? "a box tipped" : "none tipped");
  // The gapped pyramid's layers land and spring back at the start, so its
  // boxes are judged by where they are sideways at the end.
  const float strayed = kind == kGappedPyramid ? b.sideways : b.spread;
  if (b.sinkPerLayer > 0.01f || (pyramid && (strayed > 0.25f || b.tipped))) {
    state.SkipWithError("the reference does not stand");
    return;
  }
  SideBySide s;
  for (auto _ : state) s.Round([&] { ours.Step(); }, [&] { peer.Step(); }, 1.0, state);
  s.Report(state);
  state.counters["sink_per_layer"] = a.sinkPerLayer;
  state.counters["peer_sink_per_layer"] = b.sinkPerLayer;
  state.counters["spread"] = a.spread;
  state.counters["peer_spread"] = b.spread;
  state.counters["spread_half_time"] = halfway;
  state.counters["sideways"] = a.sideways;
  state.counters["peer_sideways"] = b.sideways;
  state.counters["tipped"] = a.tipped ? 1 : 0;
  state.counters["peer_tipped"] = b.tipped ? 1 : 0;
}
BENCHMARK(BM_Stacking)->Arg(kLoneStack)->Arg(kPyramid)->Arg(kGappedPyramid)->UseManualTime()->Iterations(benchquick::Rounds(60))->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ terrain

// Scene "terrain": 500 boxes, spheres and capsules dropped onto gentle
// waves, half of them onto a 64 x 64 height field, half onto a triangle
// mesh of the same surface; the waves run along x only, so every cell is
// flat and both libraries' cell diagonals give one surface. dt 1/60, eight
// velocity iterations, sleeping off. The spheres and capsules roll into
// the troughs; the boxes stay where they land. The quick switch drops 100.
const int kTerrainBodies = benchquick::Pick(500, 100);
constexpr int kTerrainSamples = 64;
constexpr float kTerrainSize = 40.0f;
constexpr float kFieldCentreX = -21.0f, kMeshCentreX = 21.0f;

float TerrainHeight(float x) { return 0.3f * std::sin(0.25f * x); }

std::vector<PileBody> TerrainScene() {
  std::vector<PileBody> bodies;
  for (int i = 0; i < kTerrainBodies; ++i) {
    const int kind = i % 5 < 3 ? 0 : (i % 5 == 3 ? 1 : 2);
    const int side = i % 2;  // 0: over the field, 1: over the mesh
    const int k = i / 2;
    const float x = (side == 0 ? kFieldCentreX : kMeshCentreX) - 17.0f + 2.0f * static_cast<float>(k % 18);
    const float y = -17.0f + 2.5f * static_cast<float>(k / 18);
    bodies.push_back({kind, x, y, kind == 2 ? 0.3f : 0.5f, 0.0f});  // placed on the terrain by each side
  }
  return bodies;
}

// The terrain's samples and the mesh's vertices and indices, shared by both
// libraries (the reference reads them in place).
struct TerrainData {
  std::vector<float> heights;
  std::vector<float> vertices;
  std::vector<uint16_t> indices;
  TerrainData() {
    const float cell = kTerrainSize / static_cast<float>(kTerrainSamples - 1);
    for (int j = 0; j < kTerrainSamples; ++j)
      for (int i = 0; i < kTerrainSamples; ++i)
        heights.push_back(TerrainHeight(kFieldCentreX - 0.5f * kTerrainSize + cell * static_cast<float>(i)));
    for (int j = 0; j < kTerrainSamples; ++j)
      for (int i = 0; i < kTerrainSamples; ++i) {
        const float x = -0.5f * kTerrainSize + cell * static_cast<float>(i);
        const float y = -0.5f * kTerrainSize + cell * static_cast<float>(j);
        vertices.insert(vertices.end(), {x, y, TerrainHeight(kMeshCentreX + x)});
      }
    for (int j = 0; j + 1 < kTerrainSamples; ++j)
      for (int i = 0; i + 1 < kTerrainSamples; ++i) {
        const uint16_t p = static_cast<uint16_t>(j * kTerrainSamples + i), q = static_cast<uint16_t>(p + 1);
        const uint16_t r = static_cast<uint16_t>(p + kTerrainSamples), t = static_cast<uint16_t>(r + 1);
        indices.insert(indices.end(), {p, q, t, p, t, r});
      }
  }
  float Low() const { return *std::min_element(heights.begin(), heights.end()); }
  float High() const { return *std::max_element(heights.begin(), heights.end()); }
};

motion::Shape* PileShape(int kind) {
  using namespace motion;
  if (kind == 0) return new BoxShape(0.5f, 0.5f, 0.5f);
  if (kind == 1) return new SphereShape(0.5f);
  return new CapsuleShape(0.5f, 0.3f);
}

struct OurTerrain {
  motion::CollisionWorld* world = nullptr;
  std::vector<motion::DynamicRigidBody*> bodies;

  OurTerrain(const std::vector<PileBody>& scene, const TerrainData& data) {
    using namespace motion;
    MotionCollisionWorldCreate(&world, "terrain");
    WorldSettings settings = world->Settings();
    settings.SetSleepingEnabled(false);
    world->SetSettings(settings);
    auto* objects = new PhysicsWorld();
    auto place = [&](RigidBody* body, float x, float y, float z) {
      PhysTransform t = PhysTransform::Identity();
      t.row[3] = PhysVector4::Make(x, y, z, 0);
      body->SetTransform(t);
      body->UpdateBoundingBox();
      objects->AddBody(body);
    };
    RigidBody* field = RigidBody::Create();
    field->AddPart(new HeightFieldShape(kTerrainSamples, kTerrainSamples, data.heights.data(), kTerrainSize,
                                        kTerrainSize, 1.0f, 0),
                   PhysTransform::Identity());
    place(field, kFieldCentreX, 0, 0);
    TriangleMesh* mesh = TriangleMesh::Create("terrain", data.vertices.data(), uint32_t(data.vertices.size() / 3),
                                              data.indices.data(), uint32_t(data.indices.size()), 0, false);
    RigidBody* ground = RigidBody::Create();
    ground->AddPart(new TriangleMeshShape(mesh, 0, 1), PhysTransform::Identity());
    place(ground, kMeshCentreX, 0, 0);
    for (const PileBody& b : scene) {
      DynamicRigidBody* body = DynamicRigidBody::Create();
      body->AddPart(PileShape(b.kind), PhysTransform::Identity());
      body->SetMass(1.0f);
      place(body, b.x, b.y, TerrainHeight(b.x) + b.rest + kPileDrop);
      bodies.push_back(body);
    }
    MotionCollisionWorldAddPhysicsWorld(world, objects, 0);
  }
  ~OurTerrain() { MotionCollisionWorldRelease(&world); }
  void Step() { MotionCollisionWorldStep(world, 1.0f / 60.0f); }
  motion::PhysVector4 Position(size_t i) const { return bodies[i]->Transform().row[3]; }
};

struct PeerTerrain {
  // The shapes outlive the world that holds bodies made of them.
  std::unique_ptr<btHeightfieldTerrainShape> field;
  std::unique_ptr<btTriangleIndexVertexArray> array;
  std::unique_ptr<btBvhTriangleMeshShape> mesh;
  PeerPile base{std::vector<PileBody>()};
  std::vector<btRigidBody*> bodies;

  PeerTerrain(const std::vector<PileBody>& scene, TerrainData& data) {
    base.world.removeRigidBody(base.bodies[0].get());  // no ground box here
    field = std::make_unique<btHeightfieldTerrainShape>(kTerrainSamples, kTerrainSamples, data.heights.data(), 1.0f,
                                                        data.Low(), data.High(), 2, PHY_FLOAT, false);
    const float cell = kTerrainSize / static_cast<float>(kTerrainSamples - 1);
    field->setLocalScaling(btVector3(cell, cell, 1.0f));
    // The reference centres its field on the middle of the height range.
    base.Add(field.get(), 0.0f, btVector3(kFieldCentreX, 0, 0.5f * (data.Low() + data.High())));
    btIndexedMesh part;
    part.m_numTriangles = int(data.indices.size() / 3);
    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(data.indices.data());
    part.m_triangleIndexStride = 3 * sizeof(uint16_t);
    part.m_numVertices = int(data.vertices.size() / 3);
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(data.vertices.data());
    part.m_vertexStride = 3 * sizeof(float);
    part.m_indexType = PHY_SHORT;
    part.m_vertexType = PHY_FLOAT;
    array = std::make_unique<btTriangleIndexVertexArray>();
    array->addIndexedMesh(part, PHY_SHORT);
    mesh = std::make_unique<btBvhTriangleMeshShape>(array.get(), true, true);
    base.Add(mesh.get(), 0.0f, btVector3(kMeshCentreX, 0, 0));
    for (const PileBody& b : scene) {
      btCollisionShape* shape = b.kind == 0 ? static_cast<btCollisionShape*>(&base.boxShape)
                                            : (b.kind == 1 ? static_cast<btCollisionShape*>(&base.sphereShape)
                                                           : static_cast<btCollisionShape*>(&base.capsuleShape));
      bodies.push_back(base.Add(shape, 1.0f, btVector3(b.x, b.y, TerrainHeight(b.x) + b.rest + kPileDrop)));
    }
  }
  void Step() { base.Step(); }
  btVector3 Position(size_t i) const { return bodies[i]->getCenterOfMassPosition(); }
};

void BM_Terrain(benchmark::State& state) {
  const std::vector<PileBody> scene = TerrainScene();
  TerrainData data;
  OurTerrain ours(scene, data);
  PeerTerrain peer(scene, data);
  // Three seconds to land and roll; then no body of either side is below
  // the surface, and the boxes, which stay where they land, rest at the
  // same height in both: within 1.2 cm on average (ours rests up to its
  // 1 cm contact slop deep) and 5 cm each (a box that a rolling sphere or
  // capsule reaches may be pushed up a slope).
  for (int i = 0; i < 180; ++i) {
    ours.Step();
    peer.Step();
  }
  uint32_t below = 0, peerBelow = 0, boxes = 0;
  float worstBox = 0.0f, sumBox = 0.0f;
  for (size_t i = 0; i < scene.size(); ++i) {
    const motion::PhysVector4 a = ours.Position(i);
    const btVector3 b = peer.Position(i);
    below += a.Z() < TerrainHeight(a.X()) + 0.25f ? 1 : 0;
    peerBelow += b.z() < TerrainHeight(b.x()) + 0.25f ? 1 : 0;
    if (scene[i].kind == 0) {
      worstBox = std::max(worstBox, std::fabs(a.Z() - b.z()));
      sumBox += std::fabs(a.Z() - b.z());
      ++boxes;
    }
  }
  state.counters["below_surface"] = below;
  state.counters["peer_below_surface"] = peerBelow;
  const float meanBox = boxes != 0 ? sumBox / static_cast<float>(boxes) : 0.0f;
  state.counters["box_height_difference"] = worstBox;
  state.counters["box_height_difference_mean"] = meanBox;
  if (below != 0 || peerBelow != 0 || worstBox > 0.05f || meanBox > 0.012f) {
    std::fprintf(stderr,
                 "terrain: %u bodies below the surface, reference %u; box heights differ by %.4f on average, "
                 "%.4f at most\n",
                 below, peerBelow, meanBox, worstBox);
    state.SkipWithError("the terrain scenes do not agree");
    return;
  }
  SideBySide s;
  for (auto _ : state) s.Round([&] { ours.Step(); }, [&] { peer.Step(); }, 1.0, state);
  s.Report(state);
}
BENCHMARK(BM_Terrain)->UseManualTime()->Iterations(benchquick::Rounds(60))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  MotionInit();
  const int status = RunBenchmarks(argc, argv);
  RaySceneSlot().reset();
  MotionShutdown();
  return status;
}
