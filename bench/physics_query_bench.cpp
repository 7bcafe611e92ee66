// Scene queries measured side by side with a reference library on scene
// "queries": 2,000 static spheres, boxes, capsules and convex hulls (every
// eighth body) above a
// rolling 20,000-triangle mesh, part of which lies under a 128 x 128 height
// field. Batches of 10,000 closest-hit rays (everything) and
// 1,000 closest-hit sphere casts (the primitive bodies) go through the query
// manager against the reference's closest ray test and convex sweep test.
// Each benchmark checks first that both find the same nearest hits (a ray
// where they differ is refereed by a brute-force cast in double precision
// against every body and every terrain triangle: the program fails when our
// side is wrong there, or when the referee sides with neither), then
// times them in alternating rounds and reports the medians and their ratio
// (ours / reference, below 1 is faster), and how many calls a re-executed
// batch made to the host allocator (the target is none). The scene does not
// move, so the timed batches leave the broad phase as the first one built it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>


#include "bench/benchquick.h"
#include "bench/benchrun.h"
#include "bench/bulletpeer.h"
#include "bench/benchstats.h"
#include "bench/physicscountingallocator.h"
#include "collision/query/motionquery.h"
#include "runtime/motion.h"
#include "physics/tests/hull_fixture.h"
#include "runtime/heightfieldshape.h"
#include "runtime/motioncollisionworld.h"
#include "runtime/physicsallocator.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"
#include "runtime/rigidbody.h"
#include "runtime/trianglemesh.h"
#include "runtime/trianglemeshshape.h"
#include "simulation/collisionworld.h"

namespace {

using Clock = std::chrono::steady_clock;


CountingPhysicsAllocator g_host;
// Set when a check fails: the program then exits non-zero.
std::atomic<bool> g_wrongAnswer{false};

constexpr uint32_t kContext = 0;
// The quick switch builds a quarter of the bodies (their hulls are most of
// the scene's building time).
const int kBodies = benchquick::Pick(2000, 500);
constexpr int kGrid = 100;  // 100 x 100 quads: 20,000 triangles
constexpr int kFieldSamples = 128;
constexpr float kFieldSize = 80.0f;
constexpr float kFieldX = -50.0f, kFieldY = -50.0f;  // its centre, above the mesh

// A convex hull through twelve points around the origin, for both sides:
// the corners of a box of half extents a, b, c and four points pushed out
// of its faces. Null when the hull cannot be built.
motion::Shape* MakeHull(float a, float b, float c, std::vector<float>& points) {
  points.clear();
  for (int i = 0; i < 8; ++i) points.insert(points.end(), {i & 1 ? a : -a, i & 2 ? b : -b, i & 4 ? c : -c});
  points.insert(points.end(), {1.4f * a, 0, 0, -1.4f * a, 0, 0, 0, 1.4f * b, 0, 0, 0, 1.4f * c});
  return physics_test::MakeHullShape(points);
}

struct Ray {
  float origin[3];
  float direction[3];
  float length;
};

// The outward face planes of the convex hull of points: every plane
// through three of them with all the others on its inner side.
std::vector<std::array<double, 4>> HullPlanes(const std::vector<float>& p) {
  std::vector<std::array<double, 4>> planes;
  const size_t n = p.size() / 3;
  auto at = [&](size_t i, int k) { return double(p[i * 3 + k]); };
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      for (size_t k = j + 1; k < n; ++k) {
        const double u[3] = {at(j, 0) - at(i, 0), at(j, 1) - at(i, 1), at(j, 2) - at(i, 2)};
        const double v[3] = {at(k, 0) - at(i, 0), at(k, 1) - at(i, 1), at(k, 2) - at(i, 2)};
        double m[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        if (len < 1e-9) continue;
        for (double& c : m) c /= len;
        const double d = m[0] * at(i, 0) + m[1] * at(i, 1) + m[2] * at(i, 2);
        int above = 0, below = 0;
        for (size_t q = 0; q < n; ++q) {
          const double e = m[0] * at(q, 0) + m[1] * at(q, 1) + m[2] * at(q, 2) - d;
          above += e > 1e-7 ? 1 : 0;
          below += e < -1e-7 ? 1 : 0;
        }
        if (above == 0) planes.push_back({m[0], m[1], m[2], d});
        if (below == 0) planes.push_back({-m[0], -m[1], -m[2], -d});
      }
  return planes;
}

// A body as the brute-force referee sees it: kind 0 sphere (radius a),
// 1 box (half extents a, b, c), 2 capsule along y (half height a, radius
// b), 3 hull (outward planes n.x <= d through its points), at (x, y, z)
// without rotation.
struct Solid {
  int kind;
  double x, y, z, a, b, c;
  std::vector<std::array<double, 4>> planes;
};

struct QueryScene {
  motion::CollisionWorld* world = nullptr;
  motion::PhysicsWorld* objects = nullptr;
  std::vector<float> vertices;
  std::vector<uint16_t> indices;
  std::vector<Ray> rays, casts;
  std::vector<float> fieldHeights;
  std::vector<Solid> solids;

  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  std::unique_ptr<btCollisionWorld> peer;
  std::vector<std::unique_ptr<btCollisionShape>> peerShapes;
  std::vector<std::unique_ptr<btCollisionObject>> peerObjects;
  std::unique_ptr<btTriangleIndexVertexArray> peerArray;

  QueryScene() {
    MotionSetAllocator(&g_host);
    MotionInit();
    MotionCollisionWorldCreate(&world, "queries");
    objects = new motion::PhysicsWorld();
    peer = std::make_unique<btCollisionWorld>(&dispatcher, &broadphase, &config);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = 0; i < kBodies; ++i) {
      const float x = -95.0f + 190.0f * u(rng), y = -95.0f + 190.0f * u(rng), z = 2.0f + 18.0f * u(rng);
      const float a = 0.3f + 1.2f * u(rng), b = 0.3f + 1.2f * u(rng), c = 0.3f + 1.2f * u(rng);
      motion::Shape* ours = nullptr;
      btCollisionShape* theirs = nullptr;
      if (i % 8 == 7) {
        std::vector<float> points;
        ours = MakeHull(a, b, c, points);
        if (ours == nullptr) continue;
        solids.push_back({3, x, y, z, a, b, c, HullPlanes(points)});
        auto* hull = new btConvexHullShape(points.data(), int(points.size() / 3), 3 * sizeof(float));
        hull->setMargin(0.0f);
        theirs = hull;
      } else {
        solids.push_back({i % 3 == 0 ? 0 : i % 3 == 1 ? 1 : 2, x, y, z, a, b, c, {}});
        switch (i % 3) {
          case 0: ours = new motion::SphereShape(a); theirs = new btSphereShape(a); break;
          case 1: ours = new motion::BoxShape(a, b, c); theirs = new btBoxShape(btVector3(a, b, c)); break;
          default: ours = new motion::CapsuleShape(a, b); theirs = new btCapsuleShape(b, 2.0f * a); break;
        }
      }
      AddBody(ours, theirs, x, y, z, 1);
    }
    // The terrain, 200 units wide, rolling around z = 0.
    for (int j = 0; j <= kGrid; ++j)
      for (int i = 0; i <= kGrid; ++i) {
        const float x = -100.0f + 2.0f * i, y = -100.0f + 2.0f * j;
        vertices.insert(vertices.end(), {x, y, std::sin(x * 0.1f) * std::cos(y * 0.13f)});
      }
    for (int j = 0; j < kGrid; ++j)
      for (int i = 0; i < kGrid; ++i) {
        const uint16_t p = uint16_t(j * (kGrid + 1) + i), q = uint16_t(p + 1), r = uint16_t(p + kGrid + 1), s = uint16_t(r + 1);
        indices.insert(indices.end(), {p, q, s, p, s, r});
      }
    motion::TriangleMesh* mesh = motion::TriangleMesh::Create("terrain", vertices.data(), uint32_t(vertices.size() / 3),
                                                              indices.data(), uint32_t(indices.size()), 0, false);
    btIndexedMesh part;
    part.m_numTriangles = int(indices.size() / 3);
    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(indices.data());
    part.m_triangleIndexStride = 3 * sizeof(uint16_t);
    part.m_numVertices = int(vertices.size() / 3);
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(vertices.data());
    part.m_vertexStride = 3 * sizeof(float);
    part.m_indexType = PHY_SHORT;
    part.m_vertexType = PHY_FLOAT;
    peerArray = std::make_unique<btTriangleIndexVertexArray>();
    peerArray->addIndexedMesh(part, PHY_SHORT);
    AddBody(new motion::TriangleMeshShape(mesh, 0, 1), new btBvhTriangleMeshShape(peerArray.get(), true, true), 0, 0, 0, 2);
    // The height field: rows of equal height along y, so every cell is flat
    // and both libraries' choice of cell diagonal gives the same surface.
    for (int j = 0; j < kFieldSamples; ++j)
      for (int i = 0; i < kFieldSamples; ++i) fieldHeights.push_back(1.5f + 0.5f * std::sin(0.3f * float(i)));
    const float low = 1.0f, high = 2.0f;
    auto* field = new motion::HeightFieldShape(kFieldSamples, kFieldSamples, fieldHeights.data(), kFieldSize,
                                               kFieldSize, 1.0f, 0);
    auto* peerField = new btHeightfieldTerrainShape(kFieldSamples, kFieldSamples, fieldHeights.data(), 1.0f, low, high,
                                                    2, PHY_FLOAT, false);
    const float cell = kFieldSize / float(kFieldSamples - 1);
    peerField->setLocalScaling(btVector3(cell, cell, 1.0f));
    // The reference centres its field on the middle of the height range.
    AddBody(field, peerField, kFieldX, kFieldY, 0, 2, 0.5f * (low + high));
    MotionCollisionWorldAddPhysicsWorld(world, objects, 0);
    // The quick switch casts and compares a fifth of them.
    for (int i = 0; i < benchquick::Pick(10000, 2000); ++i) rays.push_back(RandomRay(rng));
    for (int i = 0; i < benchquick::Pick(1000, 200); ++i) casts.push_back(RandomRay(rng));
  }
  ~QueryScene() {
    for (auto& o : peerObjects) peer->removeCollisionObject(o.get());
    MotionCollisionWorldRelease(&world);
    MotionShutdown();
  }

  static Ray RandomRay(std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Ray r = {{90.0f * u(rng), 90.0f * u(rng), 25.0f}, {u(rng), u(rng), -1.2f}, 80.0f};
    const float n = std::sqrt(r.direction[0] * r.direction[0] + r.direction[1] * r.direction[1] + r.direction[2] * r.direction[2]);
    for (float& d : r.direction) d /= n;
    return r;
  }

  // group 1: the primitives, 2: the terrain (rays see both, casts only 1).
  void AddBody(motion::Shape* ours, btCollisionShape* theirs, float x, float y, float z, uint32_t group,
               float peerLift = 0.0f) {
    motion::RigidBody* body = motion::RigidBody::Create();
    motion::PhysTransform t = motion::PhysTransform::Identity();
    t.row[3] = motion::PhysVector4::Make(x, y, z, 0);
    body->AddPart(ours, motion::PhysTransform::Identity());
    body->Part(0).rayCastFlags = group;
    body->RecomputeAggregates();
    body->SetTransform(t);
    body->UpdateBoundingBox();
    objects->AddBody(body);
    auto object = std::make_unique<btCollisionObject>();
    object->setCollisionShape(theirs);
    btTransform bt;
    bt.setIdentity();
    bt.setOrigin(btVector3(x, y, z + peerLift));
    object->setWorldTransform(bt);
    peer->addCollisionObject(object.get(), int(group), -1);
    peerShapes.emplace_back(theirs);
    peerObjects.push_back(std::move(object));
  }

  // Our nearest distance per query (-1: none).
  std::vector<float> Ours(bool sphere, float radius, bool updateBroadPhase) {
    std::vector<uint32_t> handles;
    const std::vector<Ray>& batch = sphere ? casts : rays;
    motion::QueryFilter filter;
    filter.rayCastAnyOf = sphere ? 1 : 3;
    for (const Ray& r : batch) {
      if (sphere) {
        motion::SphereCastShape s;
        std::copy(r.origin, r.origin + 3, s.centre);
        std::copy(r.direction, r.direction + 3, s.direction);
        s.radius = radius;
        s.length = r.length;
        handles.push_back(MotionQueryCast(kContext, world, &s, 1, &filter));
      } else {
        motion::RayCastShape ray;
        std::copy(r.origin, r.origin + 3, ray.origin);
        std::copy(r.direction, r.direction + 3, ray.direction);
        ray.length = r.length;
        handles.push_back(MotionQueryCast(kContext, world, &ray, 1, &filter));
      }
    }
    MotionQueryExecute(kContext, updateBroadPhase ? 1 : 0);
    std::vector<float> out;
    for (uint32_t h : handles) {
      const motion::CastHit* first = nullptr;
      uint32_t n = 0;
      out.push_back(MotionQueryGetCastHits(h, &first, &n) && n > 0 ? first[0].distance : -1.0f);
    }
    return out;
  }

  std::vector<float> Peer(bool sphere, float radius) {
    std::vector<float> out;
    const std::vector<Ray>& batch = sphere ? casts : rays;
    btSphereShape ball(radius);
    for (const Ray& r : batch) {
      const btVector3 from(r.origin[0], r.origin[1], r.origin[2]);
      const btVector3 to = from + btVector3(r.direction[0], r.direction[1], r.direction[2]) * r.length;
      if (sphere) {
        btTransform a, b;
        a.setIdentity();
        b.setIdentity();
        a.setOrigin(from);
        b.setOrigin(to);
        btCollisionWorld::ClosestConvexResultCallback cb(from, to);
        cb.m_collisionFilterMask = 1;
        peer->convexSweepTest(&ball, a, b, cb);
        out.push_back(cb.hasHit() ? cb.m_closestHitFraction * r.length : -1.0f);
      } else {
        btCollisionWorld::ClosestRayResultCallback cb(from, to);
        peer->rayTest(from, to, cb);
        out.push_back(cb.hasHit() ? cb.m_closestHitFraction * r.length : -1.0f);
      }
    }
    return out;
  }
};

struct D3 {
  double x, y, z;
};
D3 operator-(const D3& a, const D3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cross(const D3& a, const D3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Nearest t >= 0 where o + t d enters the sphere (c, r); +inf when none.
double RaySphere(const D3& o, const D3& d, const D3& c, double r) {
  const D3 m = o - c;
  const double b = Dot(m, d), cc = Dot(m, m) - r * r;
  if (cc <= 0) return 0;
  const double disc = b * b - cc;
  if (disc < 0 || b > 0) return HUGE_VAL;
  return -b - std::sqrt(disc);
}

// Entry t of the ray into the convex set n.x <= d of the planes.
double RayPlanes(const D3& o, const D3& d, const std::vector<std::array<double, 4>>& planes) {
  double enter = 0, leave = HUGE_VAL;
  for (const auto& p : planes) {
    const double dn = p[0] * d.x + p[1] * d.y + p[2] * d.z;
    const double dist = p[3] - (p[0] * o.x + p[1] * o.y + p[2] * o.z);
    if (dn == 0) {
      if (dist < 0) return HUGE_VAL;
      continue;
    }
    const double t = dist / dn;
    if (dn < 0) {
      enter = std::max(enter, t);
    } else {
      leave = std::min(leave, t);
    }
  }
  return enter <= leave ? enter : HUGE_VAL;
}

double RayTriangle(const D3& o, const D3& d, const D3& a, const D3& b, const D3& c) {
  const D3 e1 = b - a, e2 = c - a, p = Cross(d, e2);
  const double det = Dot(e1, p);
  if (std::fabs(det) < 1e-15) return HUGE_VAL;
  const D3 s = o - a;
  const double u = Dot(s, p) / det;
  if (u < 0 || u > 1) return HUGE_VAL;
  const D3 q = Cross(s, e1);
  const double v = Dot(d, q) / det;
  if (v < 0 || u + v > 1) return HUGE_VAL;
  const double t = Dot(e2, q) / det;
  return t >= 0 ? t : HUGE_VAL;
}

double RaySolid(const D3& o, const D3& d, const Solid& s) {
  const D3 c{s.x, s.y, s.z};
  switch (s.kind) {
    case 0: return RaySphere(o, d, c, s.a);
    case 1: {
      const std::vector<std::array<double, 4>> box = {{1, 0, 0, s.x + s.a}, {-1, 0, 0, -(s.x - s.a)},
                                                     {0, 1, 0, s.y + s.b}, {0, -1, 0, -(s.y - s.b)},
                                                     {0, 0, 1, s.z + s.c}, {0, 0, -1, -(s.z - s.c)}};
      return RayPlanes(o, d, box);
    }
    case 2: {
      // The two end spheres, and the side between them.
      double best = std::min(RaySphere(o, d, {s.x, s.y - s.a, s.z}, s.b), RaySphere(o, d, {s.x, s.y + s.a, s.z}, s.b));
      const double ox = o.x - s.x, oz = o.z - s.z;
      const double qa = d.x * d.x + d.z * d.z, qb = ox * d.x + oz * d.z, qc = ox * ox + oz * oz - s.b * s.b;
      double t = HUGE_VAL;
      if (qc <= 0) {
        t = 0;
      } else if (qa > 0 && qb * qb - qa * qc >= 0) {
        t = (-qb - std::sqrt(qb * qb - qa * qc)) / qa;
      }
      if (t >= 0 && t < HUGE_VAL && std::fabs(o.y + t * d.y - s.y) <= s.a) best = std::min(best, t);
      return best;
    }
    default: {
      std::vector<std::array<double, 4>> planes = s.planes;
      for (auto& p : planes) p[3] += p[0] * s.x + p[1] * s.y + p[2] * s.z;
      return RayPlanes(o, d, planes);
    }
  }
}

// The referee's nearest hit of a ray over every body, every mesh triangle
// and every height field triangle (-1: none within the ray's length).
double BruteForceRay(const QueryScene& scene, const Ray& r) {
  const D3 o{r.origin[0], r.origin[1], r.origin[2]}, d{r.direction[0], r.direction[1], r.direction[2]};
  double best = HUGE_VAL;
  for (const Solid& s : scene.solids) best = std::min(best, RaySolid(o, d, s));
  auto vertex = [&](size_t i) {
    return D3{scene.vertices[i * 3], scene.vertices[i * 3 + 1], scene.vertices[i * 3 + 2]};
  };
  for (size_t k = 0; k + 2 < scene.indices.size(); k += 3) {
    best = std::min(best, RayTriangle(o, d, vertex(scene.indices[k]), vertex(scene.indices[k + 1]),
                                      vertex(scene.indices[k + 2])));
  }
  const double cell = double(kFieldSize) / double(kFieldSamples - 1);
  auto sample = [&](int i, int j) {
    return D3{kFieldX - 0.5 * kFieldSize + i * cell, kFieldY - 0.5 * kFieldSize + j * cell,
              double(scene.fieldHeights[size_t(j) * kFieldSamples + size_t(i)])};
  };
  for (int j = 0; j + 1 < kFieldSamples; ++j)
    for (int i = 0; i + 1 < kFieldSamples; ++i) {
      const D3 a = sample(i, j), b = sample(i + 1, j), c = sample(i + 1, j + 1), e = sample(i, j + 1);
      best = std::min(best, std::min(RayTriangle(o, d, a, b, c), RayTriangle(o, d, a, c, e)));
    }
  return best <= r.length ? best : -1.0;
}

QueryScene& Scene() {
  static QueryScene scene;
  return scene;
}

void RunQueries(benchmark::State& state, bool sphere) {
  QueryScene& scene = Scene();
  const float radius = 0.5f;
  const std::vector<float> ours = scene.Ours(sphere, radius, true);
  const std::vector<float> peer = scene.Peer(sphere, radius);
  // Both stop a cast just short of contact, each by its own tolerance
  // along the normal; at grazing angles that is a longer way along the cast.
  const float tolerance = sphere ? 0.1f : 0.02f;
  auto same = [tolerance](double x, double y) { return (x < 0) == (y < 0) && std::fabs(x - y) <= tolerance; };
  uint32_t bad = 0, hits = 0, oursWrong = 0, peerWrong = 0, unsettled = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    hits += ours[i] >= 0 ? 1 : 0;
    if (same(ours[i], peer[i])) continue;
    ++bad;
    if (sphere) continue;
    // The referee settles every ray the two sides disagree on.
    const double exact = BruteForceRay(scene, scene.rays[i]);
    const bool oursRight = same(ours[i], exact), peerRight = same(peer[i], exact);
    if (!oursRight) {
      ++oursWrong;
      std::fprintf(stderr, "ray %zu: ours %g, peer %g, brute force %g\n", i, ours[i], peer[i], exact);
    }
    peerWrong += oursRight && !peerRight ? 1 : 0;
    unsettled += oursRight && peerRight ? 1 : 0;
  }
  state.counters["disagreements"] = bad;
  state.counters["hits"] = hits;
  if (!sphere) {
    state.counters["refereed_peer_wrong"] = peerWrong;
    state.counters["refereed_ours_wrong"] = oursWrong;
  }
  // Rays: every difference must be the peer's, by the referee. Sphere casts
  // (no referee) keep a share of grazing differences.
  if (sphere ? bad > ours.size() / 200 : oursWrong + unsettled != 0) {
    g_wrongAnswer = true;
    state.SkipWithError("nearest hits differ from the reference beyond the refereed cases");
    return;
  }
  std::vector<double> a, b, ratio;
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = g_host.calls.load();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(scene.Ours(sphere, radius, false));
    const auto t1 = Clock::now();
    allocations = g_host.calls.load() - before;  // the last batch's: scratch of every slot has grown by then
    benchmark::DoNotOptimize(scene.Peer(sphere, radius));
    const auto t2 = Clock::now();
    const double ta = std::chrono::duration<double>(t1 - t0).count(), tb = std::chrono::duration<double>(t2 - t1).count();
    a.push_back(ta * 1e9 / double(ours.size()));
    b.push_back(tb * 1e9 / double(ours.size()));
    ratio.push_back(ta / tb);
    state.SetIterationTime(ta);
  }
  state.counters["ours_ns"] = Median(a);
  state.counters["peer_ns"] = Median(b);
  state.counters["ratio"] = Median(ratio);
  state.counters["host_alloc_calls"] = double(allocations);
}

void BM_QueriesRays10000(benchmark::State& state) { RunQueries(state, false); }
BENCHMARK(BM_QueriesRays10000)->UseManualTime()->Iterations(benchquick::Rounds(30))->Unit(benchmark::kMillisecond);

void BM_QueriesSphereCasts1000(benchmark::State& state) { RunQueries(state, true); }
BENCHMARK(BM_QueriesSphereCasts1000)->UseManualTime()->Iterations(benchquick::Rounds(30))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int status = RunBenchmarks(argc, argv);
  return status != 0 || g_wrongAnswer ? 1 : 0;
}
