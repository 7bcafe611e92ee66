// Ray casts against a geometric visual's triangles through its cell tree,
// closest hit and first hit, on bumpy grids of 10,000 and 100,000
// triangles, against the reference library's bounding-volume tree
// (btBvhTriangleMeshShape::performRaycast) and a brute-force loop. The
// closest-hit distances of the three are checked to agree before anything
// is timed; tree build times are printed apart.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "bench/benchquick.h"
#include "bench/benchrun.h"
#include "bench/bulletpeer.h"
#include "kernel/geom/intersect.h"
#include "kernel/math/transform.h"
#include "visuals/geometricvisual.h"
#include "zev/geometryquery.h"

namespace {

// One grid of quads held three ways: raw arrays for the brute-force loop, our visual, and Bullet's
// shape. Bullet's mesh keeps pointers into points and indices rather than copies, and its shape
// points at the mesh, so neither vector may grow or change after the build. Members are destroyed
// in reverse order, which takes the shape down before the mesh and the mesh before the arrays.
struct RayCastScene {
  uint32_t side = 0;  // quads per row
  std::vector<float> points;
  std::vector<int32_t> indices;
  std::unique_ptr<Zev_geometric> visual;
  std::unique_ptr<btTriangleIndexVertexArray> bulletMesh;
  std::unique_ptr<btBvhTriangleMeshShape> bulletShape;
  std::vector<mth::Vector3> origins;
  std::vector<mth::Vector3> directions;
  // Longest distance a cast may cover, the same for all three sides; Bullet's hit fractions are
  // scaled by it to give distances.
  static constexpr float kReach = 100.0f;
};

// Stays within -0.5 and 0.5, well below the height of 5 from which the rays start.
float RayCastHeight(uint32_t x, uint32_t y) {
  return 0.5f * std::sin(0.37f * static_cast<float>(x)) * std::cos(0.23f * static_cast<float>(y));
}

std::unique_ptr<RayCastScene> RayCastBuild(uint32_t triangles) {
  auto scene = std::make_unique<RayCastScene>();
  // Two triangles per quad, rounded down to a whole square: 10,000 asked gives side 70 and 9,800
  // triangles, 100,000 gives side 223 and 99,458.
  const auto side = static_cast<uint32_t>(std::sqrt(static_cast<double>(triangles) / 2.0));
  scene->side = side;
  const uint32_t row = side + 1;
  for (uint32_t y = 0; y <= side; ++y)
    for (uint32_t x = 0; x <= side; ++x)
      scene->points.insert(scene->points.end(), {static_cast<float>(x), static_cast<float>(y), RayCastHeight(x, y)});
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      const auto p = static_cast<int32_t>(y * row + x);
      const auto r = static_cast<int32_t>(row);
      // Both triangles run counter-clockwise seen from above, so their normals point up towards
      // the rays; the casts that drop back faces depend on this. With side 70 the first quad gives
      // 0, 1, 72 and 0, 72, 71.
      scene->indices.insert(scene->indices.end(), {p, p + 1, p + r + 1, p, p + r + 1, p + r});
    }
  const uint32_t count = static_cast<uint32_t>(scene->indices.size() / 3);

  const auto start = std::chrono::steady_clock::now();
  scene->visual = std::make_unique<Zev_geometric>();
  Zev_geometric& g = *scene->visual;
  // Elements of at most 50,000 triangles: the tree's lists count them in
  // 16 bits. The quick switch builds a fifth of the triangles in elements of
  // at most 10,000, so the larger grid still spans two elements.
  const uint32_t kPerElement = benchquick::Pick(50000u, 10000u);
  // Rounded up, so a remainder gets its own element: 99,458 triangles make two, of 50,000 and
  // 49,458.
  const uint32_t elements = (count + kPerElement - 1) / kPerElement;
  if (!g.Create(row * row, 0, 0, elements, 0, 0, 0, 0, Zev_geometric::kKeepSource, false, false)) return nullptr;
  for (uint32_t e = 0; e < elements; ++e) {
    const uint32_t n = std::min(kPerElement, count - e * kPerElement);
    if (!g.SetElement(e, n, 0, GeomElement::kNoMaterial, false)) return nullptr;
  }
  for (uint32_t i = 0; i < row * row; ++i)
    g.SetPoint(i, scene->points[3 * i], scene->points[3 * i + 1], scene->points[3 * i + 2]);
  for (uint32_t t = 0; t < count; ++t) {
    GeomTriangle tri{};
    // Point numbers must fit 16 bits: side 223 has 224 * 224 = 50,176 points, but a side of 256 or
    // more would wrap here.
    for (int j = 0; j < 3; ++j) tri.mu16_Points[j] = static_cast<uint16_t>(scene->indices[3 * t + j]);
    g.SetTriangle(t / kPerElement, t % kPerElement, tri);
  }
  // Comes after all points and triangles are set, since the bounds are taken from them. The build
  // time printed for our side therefore includes creating and filling the visual.
  g.UpdateBounds(true, false);
  const auto built = std::chrono::steady_clock::now();
  scene->bulletMesh = std::make_unique<btTriangleIndexVertexArray>(
      static_cast<int>(count), scene->indices.data(), 3 * static_cast<int>(sizeof(int32_t)),
      static_cast<int>(row * row), scene->points.data(), 3 * static_cast<int>(sizeof(float)));
  // The constructor builds the tree itself, with quantized boxes as the second argument asks, so
  // this line carries most of the reference's printed time.
  scene->bulletShape = std::make_unique<btBvhTriangleMeshShape>(scene->bulletMesh.get(), true);
  const auto peer = std::chrono::steady_clock::now();
  std::printf("%u triangles: cell tree %s, built in %.2f ms; reference tree %.2f ms\n", count,
              g.GetBoundsHelper() ? "present" : "absent",
              std::chrono::duration<double, std::milli>(built - start).count(),
              std::chrono::duration<double, std::milli>(peer - built).count());

  // A fixed seed, so repeated runs of the same build cast the same rays.
  std::mt19937 random(7);
  // The margin of 2 keeps rays over the grid: falling at most 5.5 units, from 5 to -0.5, with a
  // tilt of 0.3 per unit moves a ray at most 1.65 sideways along each axis.
  std::uniform_real_distribution<float> across(2.0f, static_cast<float>(side) - 2.0f);
  std::uniform_real_distribution<float> tilt(-0.3f, 0.3f);
  // 1,000 rays; the quick switch checks and casts 100.
  const int rays = benchquick::Pick(1000, 100);
  for (int i = 0; i < rays; ++i) {
    scene->origins.emplace_back(across(random), across(random), 5.0f);
    // Unit length makes a distance along the ray equal to reach times fraction, so the three
    // results can be compared.
    scene->directions.push_back(mth::Vector3(tilt(random), tilt(random), -1.0f).Normalized());
  }
  return scene;
}

// The distance field goes in as the reach and comes back as the hit distance; -1 stands for a
// miss, as in the two casts below.
float RayCastZev(RayCastScene& s, size_t i, bool firstHit) {
  zev::GeometryRay ray;
  ray.mf_Distance = RayCastScene::kReach;
  ray.mu8_Flags = firstHit ? zev::GeometryRay::kFirstHit : 0;
  zev::GeometryHint hint;
  // Static, so it is constructed once and not in each timed cast.
  static const Transform identity;
  return zev::GeometryQuery::RayCast(*s.visual, identity, s.origins[i], s.directions[i], ray, hint) ? ray.mf_Distance
                                                                                                    : -1.0f;
}

class RayCastClosest final : public btTriangleRaycastCallback {
 public:
  RayCastClosest(const btVector3& from, const btVector3& to) : btTriangleRaycastCallback(from, to) {}
  // Bullet takes the returned value as its new hit limit, so returning the fraction makes it pass
  // over farther triangles.
  btScalar reportHit(const btVector3&, btScalar fraction, int, int) override {
    if (fraction < best) best = fraction;
    return fraction;
  }
  // Fractions on the segment run from 0 to 1, so 2 means nothing was hit.
  btScalar best = 2.0f;
};

float RayCastBullet(RayCastScene& s, size_t i) {
  const mth::Vector3& o = s.origins[i];
  // Bullet casts a segment, not a ray, so the reach becomes its end point; a fraction of 0.05 then
  // means a distance of 5.
  const mth::Vector3 e = o + s.directions[i] * RayCastScene::kReach;
  const btVector3 from(o.x, o.y, o.z), to(e.x, e.y, e.z);
  RayCastClosest callback(from, to);
  callback.m_flags |= btTriangleRaycastCallback::kF_FilterBackfaces;
  s.bulletShape->performRaycast(&callback, from, to);
  return callback.best <= 1.0f ? callback.best * RayCastScene::kReach : -1.0f;
}

float RayCastBrute(RayCastScene& s, size_t i) {
  float best = -1.0f;
  // Relies on Vector3 being exactly three packed floats.
  const auto* p = reinterpret_cast<const mth::Vector3*>(s.points.data());
  for (size_t t = 0; t + 2 < s.indices.size(); t += 3) {
    const mth::Vector3 &a = p[s.indices[t]], &b = p[s.indices[t + 1]], &c = p[s.indices[t + 2]];
    // Skips triangles facing away from the ray, to match the back-face filter set for Bullet. Only
    // the sign counts, so the normal is left unnormalized.
    if (s.directions[i].Dot((b - a).Cross(c - a)) > 0.0f) continue;
    float d = 0.0f;
    mth::Vector3 at;
    if (mth::RayTriangleIntersect(s.origins[i], s.directions[i], a, b, c, &d, &at) && d < RayCastScene::kReach &&
        (best < 0.0f || d < best))
      best = d;
  }
  return best;
}

// Builds and checks a scene on first use, then hands back the same one to each later case. A
// failure ends the program, so no timing is reported for a scene that did not pass.
RayCastScene* RayCastSceneFor(uint32_t triangles) {
  static std::unique_ptr<RayCastScene> scenes[2];
  // Chosen by the size asked for, before the quick switch reduces it. Another size would share a
  // slot with one of these two and get whichever scene was built first.
  const int slot = triangles > 50000 ? 1 : 0;
  if (!scenes[slot]) {
    scenes[slot] = RayCastBuild(benchquick::Pick(triangles, triangles / 5));
    if (!scenes[slot]) {
      std::fprintf(stderr, "the scene could not be built\n");
      std::exit(1);
    }
    // The three agree on every closest hit before anything is timed.
    RayCastScene& s = *scenes[slot];
    for (size_t i = 0; i < s.origins.size(); ++i) {
      const float zev = RayCastZev(s, i, false), bullet = RayCastBullet(s, i), brute = RayCastBrute(s, i);
      // Relative tolerance above distance 1, absolute below: at distance 5 the cell tree may be
      // off by 0.00005 and Bullet by 0.0005. A hit against a miss differs by at least 1 and fails.
      if (std::fabs(zev - brute) > 1e-5f * std::fmax(1.0f, brute) ||
          std::fabs(bullet - brute) > 1e-4f * std::fmax(1.0f, brute)) {
        std::fprintf(stderr, "ray %zu: cell tree %.7f, reference %.7f, brute force %.7f\n", i, zev, bullet, brute);
        std::exit(1);
      }
      // A first-hit cast may stop at a triangle that is not the closest, so only hit or miss is
      // compared, not the distance.
      if ((RayCastZev(s, i, true) < 0.0f) != (brute < 0.0f)) {
        std::fprintf(stderr, "ray %zu: the first-hit cast disagrees on whether it hits\n", i);
        std::exit(1);
      }
    }
  }
  return scenes[slot].get();
}

void BM_CellTreeClosest(benchmark::State& state) {
  // Fetched before the loop, which keeps building and checking out of the timing.
  RayCastScene& s = *RayCastSceneFor(static_cast<uint32_t>(state.range(0)));
  size_t i = 0;
  // Cycles through the rays, so the figure is an average over them once there are many iterations.
  for (auto _ : state) benchmark::DoNotOptimize(RayCastZev(s, i++ % s.origins.size(), false));
}
// The arguments are the sizes asked for; the grids hold slightly fewer triangles, or about a fifth
// under the quick switch.
BENCHMARK(BM_CellTreeClosest)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_CellTreeFirstHit(benchmark::State& state) {
  RayCastScene& s = *RayCastSceneFor(static_cast<uint32_t>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(RayCastZev(s, i++ % s.origins.size(), true));
}
BENCHMARK(BM_CellTreeFirstHit)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ReferenceClosest(benchmark::State& state) {
  RayCastScene& s = *RayCastSceneFor(static_cast<uint32_t>(state.range(0)));
  size_t i = 0;
  // Each timed cast includes making the callback and converting the end points.
  for (auto _ : state) benchmark::DoNotOptimize(RayCastBullet(s, i++ % s.origins.size()));
}
BENCHMARK(BM_ReferenceClosest)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_BruteForceClosest(benchmark::State& state) {
  RayCastScene& s = *RayCastSceneFor(static_cast<uint32_t>(state.range(0)));
  size_t i = 0;
  // Each cast walks the whole index list, so its cost grows in step with the triangle count.
  for (auto _ : state) benchmark::DoNotOptimize(RayCastBrute(s, i++ % s.origins.size()));
}
BENCHMARK(BM_BruteForceClosest)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
