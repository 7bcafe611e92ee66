// Rays against the cloth module's bodies: the triangle ray test on its own
// (a scripted triangle source), then cloth bodies in a world through the
// query entry points: flat and hanging cloths, misses and closed filters,
// nearest hits against all hits through stacked layers, and seeded rays
// against a brute-force test of every triangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "cloth/clothbody.h"
#include "collision/query/motionquery.h"
#include "collision/query/raytrianglequery.h"
#include "world_fixture.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;
using physics_test::WorldTest;

constexpr uint32_t kClothRayContext = 5;

// Triangle k lies in the plane z = heights[k] and covers x, y in [-1, 3) x
// [-1, 3) (its corners are vertices 3k .. 3k + 2). Collection hands out the
// scripted order, at most the capacity, and remembers the capacities asked.
class ScriptedTriangleSource final : public ClothTriangleSource {
 public:
  explicit ScriptedTriangleSource(const std::vector<float>& heights) {
    for (float z : heights) {
      vertices.push_back(PhysVector4::Make(-1, -1, z, 1));
      vertices.push_back(PhysVector4::Make(3, -1, z, 1));
      vertices.push_back(PhysVector4::Make(-1, 3, z, 1));
    }
    for (uint32_t k = 0; k < heights.size(); ++k) order.push_back(static_cast<uint16_t>(k));
  }
  const PhysVector4* Vertices(uint32_t& count) const override {
    count = static_cast<uint32_t>(vertices.size());
    return vertices.data();
  }
  const uint8_t* DisabledTriangles(uint32_t& count) const override {
    count = static_cast<uint32_t>(disabled.size());
    return disabled.empty() ? nullptr : disabled.data();
  }
  uint32_t TriangleCount() const override { return static_cast<uint32_t>(vertices.size() / 3); }
  uint32_t CollectAlongRay(const PhysVector4&, const PhysVector4&, float, uint16_t* out,
                           uint32_t capacity) const override {
    capacities.push_back(capacity);
    const uint32_t n = std::min(capacity, static_cast<uint32_t>(order.size()));
    std::copy(order.begin(), order.begin() + n, out);
    return n;
  }
  uint32_t Triangle(uint32_t index, uint32_t v[3]) const override {
    ++triangleCalls;
    for (uint32_t i = 0; i < 3; ++i) v[i] = index == badIndex ? 100000u : 3 * index + i;
    return index;
  }

  std::vector<PhysVector4> vertices;
  std::vector<uint16_t> order;
  std::vector<uint8_t> disabled;
  uint32_t badIndex = 0xFFFFFFFFu;
  mutable std::vector<uint32_t> capacities;
  mutable uint32_t triangleCalls = 0;
};

class ScriptedSourceBody final : public physics_test::PlainCollidable {
 public:
  explicit ScriptedSourceBody(ScriptedTriangleSource* s) : source(s) {}
  ClothTriangleSource* TriangleSource() override { return source; }
  ScriptedTriangleSource* source;
};

struct ScriptedRun {
  bool found;
  std::vector<CastHit> hits;  // in distance order
};

// A ray written in the description's field order: direction, length, origin.
struct ClothQueryRay {
  float direction[3];
  float length;
  float origin[3];
};

ScriptedRun RunTriangleQuery(Collidable& body, const ClothQueryRay& r, uint32_t limit, bool withHits = true) {
  RayTriangleQuery query;
  query.Init(RayCastDesc(r.origin, r.direction, r.length), limit, &body);
  std::vector<CastHit> hits(limit + 1);
  std::vector<uint16_t> order(limit + 1);
  uint32_t count = 0;
  ScriptedRun run;
  run.found = withHits ? query.Run(hits.data(), order.data(), &count) : query.Run(nullptr, nullptr, nullptr);
  for (uint32_t i = 0; i < count; ++i) run.hits.push_back(hits[order[i]]);
  return run;
}

// A ray straight down from (0, 0, 10) relative to the body, 20 long.
ScriptedRun RunScripted(ScriptedSourceBody& body, uint32_t limit, bool withHits = true) {
  const PhysVector4 p = body.Transform().row[3];
  return RunTriangleQuery(body, {{0, 0, -1}, 20.0f, {p.X(), p.Y(), p.Z() + 10.0f}}, limit, withHits);
}

std::vector<int32_t> Features(const std::vector<CastHit>& hits) {
  std::vector<int32_t> out;
  for (const CastHit& h : hits) out.push_back(h.feature);
  return out;
}

using RayTriangleQueryTest = LibraryTest;

TEST_F(RayTriangleQueryTest, BoundedListKeepsTheNearestAndPutsNewHitsBeforeEqualOnes) {
  struct Case {
    const char* name;
    std::vector<float> distances;  // in collection order
    uint32_t limit;
    std::vector<int32_t> kept;  // triangles, nearest first
  };
  const Case cases[] = {
      {"five triangles, two kept", {5, 1, 4, 3, 2}, 2, {1, 4}},
      {"equal to the farthest of a full list is dropped", {3, 1, 3}, 2, {1, 0}},
      {"equal hits with room: the newer in front", {2, 2, 6}, 3, {1, 0, 2}},
      {"room for all", {4, 2, 9}, 8, {1, 0, 2}},
  };
  for (const Case& c : cases) {
    std::vector<float> heights;
    for (float d : c.distances) heights.push_back(10.0f - d);
    ScriptedTriangleSource source(heights);
    ScriptedSourceBody body(&source);
    ASSERT_TRUE(body.IsValid());
    body.SetPosition(1, 2, 3);
    const ScriptedRun run = RunScripted(body, c.limit);
    EXPECT_TRUE(run.found) << c.name;
    EXPECT_EQ(Features(run.hits), c.kept) << c.name;
    for (const CastHit& h : run.hits) {
      EXPECT_NEAR(h.distance, c.distances[static_cast<size_t>(h.feature)], 1e-5f) << c.name;
      // World point: the body position plus the relative origin plus t down.
      EXPECT_NEAR(h.point[0], 1.0f, 1e-5f) << c.name;
      EXPECT_NEAR(h.point[1], 2.0f, 1e-5f) << c.name;
      EXPECT_NEAR(h.point[2], 13.0f - h.distance, 1e-5f) << c.name;
      EXPECT_EQ(h.collidable, &body);
      EXPECT_EQ(h.collidableAgain, nullptr);
      EXPECT_EQ(h.object, nullptr);  // the body is in no world
      EXPECT_EQ(h.shapeIndex, 0u);
      EXPECT_EQ(h.shapeIndexAgain, 0xFFFFFFFFu);
      EXPECT_EQ(h.material, nullptr);
      EXPECT_EQ(h.normal[0], 0.0f);
      EXPECT_EQ(h.normal[1], 0.0f);
      EXPECT_EQ(h.normal[2], 0.0f);
    }
  }
}

TEST_F(RayTriangleQueryTest, DisabledAndDamagedTrianglesTestQueriesAndTheSecondCollection) {
  {
    // Every candidate disabled: nothing, with or without a hit list.
    ScriptedTriangleSource source({1, 2, 3});
    source.disabled = {1, 1, 1};
    ScriptedSourceBody body(&source);
    EXPECT_FALSE(RunScripted(body, 4).found);
    EXPECT_FALSE(RunScripted(body, 0, false).found);
    // One enabled again is the only hit; a triangle naming a vertex the
    // source lacks is passed over.
    source.disabled[2] = 0;
    source.badIndex = 1;
    source.disabled[1] = 0;
    const ScriptedRun run = RunScripted(body, 4);
    EXPECT_EQ(Features(run.hits), std::vector<int32_t>{2});
  }
  {
    // Without a hit list the test ends at the first triangle hit: a missed
    // one (above the ray's start), then a hit; the rest are not looked at.
    ScriptedTriangleSource source({11, 5, 4, 3});
    ScriptedSourceBody body(&source);
    EXPECT_TRUE(RunScripted(body, 0, false).found);
    EXPECT_EQ(source.triangleCalls, 2u);
  }
  {
    // 64 candidates fill the stack buffer: the source is asked again with
    // room for all its 100 triangles, and every one is hit.
    std::vector<float> heights;
    for (int k = 0; k < 100; ++k) heights.push_back(0.05f * static_cast<float>(k));
    ScriptedTriangleSource source(heights);
    ScriptedSourceBody body(&source);
    const ScriptedRun run = RunScripted(body, 128);
    EXPECT_EQ(source.capacities, (std::vector<uint32_t>{64, 100}));
    ASSERT_EQ(run.hits.size(), 100u);
    EXPECT_EQ(run.hits.front().feature, 99);
    EXPECT_EQ(run.hits.back().feature, 0);
    // 63 candidates fit: one collection.
    source.order.resize(63);
    source.capacities.clear();
    EXPECT_EQ(RunScripted(body, 128).hits.size(), 63u);
    EXPECT_EQ(source.capacities, std::vector<uint32_t>{64});
  }
}

TEST_F(RayTriangleQueryTest, CollisionMeshBodyOffersItsTrianglesWithTheTreeFreshOrStale) {
  // A 2 x 2 square in z = 0 (two triangles), the body at (5, 0, 1).
  CollisionMesh* mesh = CollisionMesh::Create(4, 2, false);
  ASSERT_NE(mesh, nullptr);
  const float corners[4][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  for (int i = 0; i < 4; ++i) mesh->Vertices()[i] = PhysVector4::Make(corners[i][0], corners[i][1], 0, 1);
  const uint16_t triangles[6] = {0, 1, 2, 0, 2, 3};
  std::copy(triangles, triangles + 6, mesh->Triangles());
  mesh->RefreshTree();
  CollisionMeshBody* body = CollisionMeshBody::Create(mesh);
  ASSERT_NE(body, nullptr);
  body->SetPosition(5, 0, 1);
  ASSERT_EQ(body->TriangleSource(), body);
  // (0.5, 1.5) lies in the second triangle.
  ScriptedRun run = RunTriangleQuery(*body, {{0, 0, -1}, 10.0f, {5.5f, 1.5f, 4}}, 4);
  EXPECT_EQ(Features(run.hits), std::vector<int32_t>{1});
  ASSERT_EQ(run.hits.size(), 1u);
  EXPECT_NEAR(run.hits[0].distance, 3.0f, 1e-5f);
  EXPECT_NEAR(run.hits[0].point[0], 5.5f, 1e-5f);
  // A quarter turn about z leaves the tree stale: the walk over the
  // triangles finds the square at its new place, (x, y) -> (-y, x).
  body->SetTransform(physics_test::RotationZ(1.5707964f, 5, 0, 1));
  ASSERT_FALSE(mesh->TreeBounds());
  run = RunTriangleQuery(*body, {{0, 0, -1}, 10.0f, {5.0f - 1.5f, 0.5f, 4}}, 4);
  EXPECT_EQ(Features(run.hits), std::vector<int32_t>{1});
  EXPECT_TRUE(RunTriangleQuery(*body, {{0, 0, -1}, 10.0f, {5.5f, 1.5f, 4}}, 4).hits.empty());
  mesh->RefreshTree();
  EXPECT_EQ(Features(RunTriangleQuery(*body, {{0, 0, -1}, 10.0f, {5.0f - 1.5f, 0.5f, 4}}, 4).hits),
            std::vector<int32_t>{1});
  delete body;
}

// Cloth bodies in a world ----------------------------------------------------

ClothDescription RayClothDescription(bool triangleTree, bool tearing) {
  ClothDescription d;
  d.flags.slot[ClothFeatureFlags::kKind0] = 1;
  d.flags.slot[ClothFeatureFlags::kTetherAnchorCount] = 1;
  if (triangleTree) d.flags.slot[ClothFeatureFlags::kTriangleTree] = 1;
  if (tearing) d.flags.slot[ClothFeatureFlags::kTearing] = 1;
  d.settings.SetFromFlags(d.flags, 0);
  return d;
}

// A w x h grid in its plane z = 0, unit spacing, its tree refitted.
GridClothObject* FlatGrid(uint32_t w, uint32_t h, bool triangleTree, bool tearing = false) {
  GridClothObject* cloth = GridClothObject::Create(w, h, RayClothDescription(triangleTree, tearing), false, false,
                                                   nullptr, 0);
  EXPECT_NE(cloth, nullptr);
  if (cloth == nullptr) return nullptr;
  for (uint32_t i = 0; i < w * h; ++i) {
    const PhysVector4 p = PhysVector4::Make(static_cast<float>(i % w), static_cast<float>(i / w), 0, 1);
    cloth->positions.data[i] = p;
    cloth->previousPositions.data[i] = p;
  }
  cloth->boundsDirty = 1;
  cloth->RefreshTriangleTree();
  return cloth;
}

// A frame whose rows are the images of the axes.
PhysTransform Frame(const PhysVector4& axis, float angle, float x, float y, float z) {
  const PhysMatrix33 r = PhysMatrix33::SetAxisAngle(axis, angle);
  PhysTransform t;
  for (int i = 0; i < 3; ++i) t.row[i] = PhysVector4::ClearW(r.row[i]);
  t.row[3] = PhysVector4::Make(x, y, z, 0);
  return t;
}

class ClothRayTest : public WorldTest {
 protected:
  ClothBody* AddCloth(ClothObject* cloth, const PhysTransform& frame) {
    ClothBody* body = ClothBody::Create(cloth);
    EXPECT_NE(body, nullptr);
    if (body == nullptr) return nullptr;
    body->SetTransform(frame);
    // Turning the body left the cloth's tree stale.
    cloth->RefreshTriangleTree();
    objects->AddBody(body);
    return body;
  }

  struct Ray {
    PhysVector4 origin;
    PhysVector4 direction;  // unit
    float length;
  };

  // Queues the ray (through the broad phase, or over the listed physics
  // world), runs the context and copies the hits; hitBit tells whether the
  // query answered hit.
  std::vector<CastHit> Cast(const Ray& r, uint32_t limit, const QueryFilter& filter = QueryFilter(),
                             bool listed = false, bool* hitBit = nullptr) {
    RayCastShape ray;
    PhysVector4::StoreXyz(r.origin, ray.origin);
    PhysVector4::StoreXyz(r.direction, ray.direction);
    ray.length = r.length;
    const uint32_t handle = listed ? MotionQueryCastInWorlds(kClothRayContext, &objects, 1, &ray, limit, &filter)
                                   : MotionQueryCast(kClothRayContext, world, &ray, limit, &filter);
    EXPECT_NE(handle, 0u);
    MotionQueryExecute(kClothRayContext, 1);
    EXPECT_TRUE(MotionQueryIsComplete(handle));
    const CastHit* first = nullptr;
    uint32_t count = 0;
    const bool hit = MotionQueryGetCastHits(handle, &first, &count);
    if (hitBit != nullptr) *hitBit = hit;
    return std::vector<CastHit>(first, first + count);
  }

  // World corners of a cloth triangle (by the index the hits carry).
  static void WorldTriangle(const ClothBody& body, uint32_t triangle, PhysVector4 out[3]) {
    uint32_t v[3];
    body.Cloth()->GetTriangle(triangle, v[0], v[1], v[2]);
    const PhysVector4 p = PhysVector4::ClearW(body.Transform().row[3]);
    for (int i = 0; i < 3; ++i) out[i] = PhysVector4::Add(p, PhysVector4::ClearW(body.Cloth()->positions.data[v[i]]));
  }

  // A ray that meets the triangle at barycentric (u, v) after `distance`,
  // coming in along its normal tilted by `tilt` towards its first edge.
  static Ray RayAt(const ClothBody& body, uint32_t triangle, float u, float v, float distance, float tilt) {
    PhysVector4 q[3];
    WorldTriangle(body, triangle, q);
    const PhysVector4 e1 = PhysVector4::Sub(q[1], q[0]);
    const PhysVector4 e2 = PhysVector4::Sub(q[2], q[0]);
    const PhysVector4 target =
        PhysVector4::Add(q[0], PhysVector4::Add(PhysVector4::Mul(e1, PhysVector4::Splat(u)),
                                                PhysVector4::Mul(e2, PhysVector4::Splat(v))));
    PhysVector4 n = PhysVector4::Cross3(e1, e2);
    PhysVector4::Normalize3InPlace(n);
    PhysVector4 e = e1;
    PhysVector4::Normalize3InPlace(e);
    PhysVector4 d = PhysVector4::Add(n, PhysVector4::Mul(e, PhysVector4::Splat(tilt)));
    PhysVector4::Normalize3InPlace(d);
    d = PhysVector4::Negate(d);
    return {PhysVector4::Sub(target, PhysVector4::Mul(d, PhysVector4::Splat(distance))), d, 3.0f * distance};
  }
};

TEST_F(ClothRayTest, FlatAndHangingClothsAreHitAtTheNamedTriangle) {
  struct Case {
    const char* name;
    PhysTransform frame;
  };
  const Case cases[] = {
      {"flat", Frame(PhysVector4::Make(0, 0, 1, 0), 0.0f, 5, -3, 2)},
      {"hanging", Frame(PhysVector4::Make(1, 0, 0, 0), -1.5707964f, -4, 2, 9)},
      {"hanging and turned", Frame(PhysVector4::Make(0.3f, 1, 0.2f, 0), 1.2f, 1, 1, 1)},
  };
  // Triangles by (row * 256 + column) * 2 + half, with a point inside each.
  struct Target {
    uint32_t triangle;
    float u, v;
    float tilt;
  };
  const Target targets[] = {{(1 * 256 + 2) * 2, 0.3f, 0.4f, 0.0f},
                            {(1 * 256 + 2) * 2 + 1, 0.2f, 0.7f, 0.5f},
                            {(4 * 256 + 6) * 2 + 1, 0.5f, 0.1f, -0.8f}};
  // Each cloth far from the others, so that a ray meets one of them.
  std::vector<ClothBody*> bodies;
  for (const Case& c : cases) {
    PhysTransform frame = c.frame;
    frame.row[3] = PhysVector4::Add(frame.row[3], PhysVector4::Make(40.0f * static_cast<float>(bodies.size()), 0, 0, 0));
    bodies.push_back(AddCloth(FlatGrid(8, 6, true), frame));
    ASSERT_NE(bodies.back(), nullptr);
  }
  Attach();
  for (size_t b = 0; b < bodies.size(); ++b) {
    const Case& c = cases[b];
    ClothBody* body = bodies[b];
    EXPECT_EQ(body->Proxy()->rayCastFlags, ~uint64_t{0});
    for (const Target& t : targets) {
      for (bool listed : {false, true}) {
        const Ray ray = RayAt(*body, t.triangle, t.u, t.v, 4.0f, t.tilt);
        const std::vector<CastHit> hits = Cast(ray, 4, QueryFilter(), listed);
        ASSERT_EQ(hits.size(), 1u) << c.name << " " << t.triangle;
        const CastHit& h = hits[0];
        EXPECT_NEAR(h.distance, 4.0f, 1e-4f) << c.name << " " << t.triangle;
        EXPECT_EQ(h.feature, static_cast<int32_t>(t.triangle)) << c.name;
        EXPECT_EQ(h.collidable, body);
        EXPECT_EQ(h.object, objects);
        EXPECT_EQ(h.material, nullptr);
        for (int k = 0; k < 3; ++k) {
          EXPECT_NEAR(h.point[k], ray.origin.Lane(k) + 4.0f * ray.direction.Lane(k), 1e-4f) << c.name;
          EXPECT_EQ(h.normal[k], 0.0f) << "triangle hits carry no normal";
        }
        // The point lies in the plane of the triangle the hit names.
        PhysVector4 q[3];
        WorldTriangle(*body, static_cast<uint32_t>(h.feature), q);
        PhysVector4 n = PhysVector4::Cross3(PhysVector4::Sub(q[1], q[0]), PhysVector4::Sub(q[2], q[0]));
        PhysVector4::Normalize3InPlace(n);
        const PhysVector4 p = PhysVector4::Make(h.point[0], h.point[1], h.point[2], 0);
        EXPECT_NEAR(PhysVector4::Dot3(n, PhysVector4::Sub(p, q[0])).X(), 0.0f, 1e-4f) << c.name;
      }
    }
  }
}

TEST_F(ClothRayTest, RaysThatMissOrMayNotTestTheClothGetNothing) {
  ClothBody* body = AddCloth(FlatGrid(8, 8, true, true), Frame(PhysVector4::Make(0, 0, 1, 0), 0.0f, 0, 0, 1));
  ClothBody* untreed = AddCloth(FlatGrid(8, 8, false), Frame(PhysVector4::Make(0, 0, 1, 0), 0.0f, 20, 0, 1));
  ASSERT_NE(body, nullptr);
  ASSERT_NE(untreed, nullptr);
  Attach();
  const PhysVector4 down = PhysVector4::Make(0, 0, -1, 0);
  const Ray through = {PhysVector4::Make(3.3f, 2.2f, 5, 0), down, 10};
  ASSERT_EQ(Cast(through, 4).size(), 1u) << "the control ray hits";

  struct Case {
    const char* name;
    Ray ray;
    uint32_t flags;
    uint64_t anyOf;
  };
  const Case cases[] = {
      {"beside the cloth", {PhysVector4::Make(9.5f, 2.2f, 5, 0), down, 10}, 0, ~uint64_t{0}},
      {"stops short", {PhysVector4::Make(3.3f, 2.2f, 5, 0), down, 3.9f}, 0, ~uint64_t{0}},
      {"points away", {PhysVector4::Make(3.3f, 2.2f, 5, 0), PhysVector4::Negate(down), 10}, 0, ~uint64_t{0}},
      {"in the cloth's plane", {PhysVector4::Make(-2, 2.2f, 1, 0), PhysVector4::Make(1, 0, 0, 0), 30}, 0,
       ~uint64_t{0}},
      {"cloth skipped", through, QueryOptions::kSkipCloth, ~uint64_t{0}},
      {"cloth without a triangle tree", {PhysVector4::Make(23.3f, 2.2f, 5, 0), down, 10}, 0, ~uint64_t{0}},
  };
  for (const Case& c : cases) {
    QueryFilter f;
    f.flags = c.flags;
    f.rayCastAnyOf = c.anyOf;
    for (uint32_t limit : {4u, 0u}) {
      for (bool listed : {false, true}) {
        bool hit = true;
        EXPECT_TRUE(Cast(c.ray, limit, f, listed, &hit).empty()) << c.name;
        EXPECT_FALSE(hit) << c.name << " limit " << limit << (listed ? " listed" : "");
      }
    }
  }
  EXPECT_EQ(untreed->Proxy()->rayCastFlags, 0u);

  // A test query (no hit list) answers hit without records.
  bool hit = false;
  EXPECT_TRUE(Cast(through, 0, QueryFilter(), false, &hit).empty());
  EXPECT_TRUE(hit);

  // Ray-cast words closed: no ray tests the cloth.
  body->Proxy()->rayCastFlags = 0;
  for (bool listed : {false, true}) EXPECT_TRUE(Cast(through, 4, QueryFilter(), listed).empty());
  body->Proxy()->rayCastFlags = ~uint64_t{0};

  // A torn triangle is left out: the ray meets nothing there, and a
  // neighbouring triangle is still hit.
  const std::vector<CastHit> before = Cast(through, 4);
  ASSERT_EQ(before.size(), 1u);
  uint32_t v[3];
  const uint32_t slot = body->Cloth()->GetTriangle(static_cast<uint32_t>(before[0].feature), v[0], v[1], v[2]);
  ASSERT_LT(slot, body->Cloth()->tear->triangleFlags.count);
  body->Cloth()->tear->triangleFlags.bytes[slot] = 1;
  for (bool listed : {false, true}) EXPECT_TRUE(Cast(through, 4, QueryFilter(), listed).empty());
  const Ray neighbour = {PhysVector4::Make(4.3f, 2.2f, 5, 0), down, 10};
  EXPECT_EQ(Cast(neighbour, 4).size(), 1u);
}

TEST_F(ClothRayTest, NearestHitsAgainstAllHitsThroughStackedLayers) {
  // 100 layers of one square (two triangles) each, 0.1 apart: a ray down
  // through all of them meets one triangle per layer, and the triangle
  // boxes along it outnumber the first collection's 64.
  constexpr uint32_t kLayers = 100;
  MeshClothObject* cloth = MeshClothObject::Create(4 * kLayers, 2 * kLayers, 0, 0, 0, RayClothDescription(true, false),
                                                   nullptr, 0);
  ASSERT_NE(cloth, nullptr);
  for (uint32_t k = 0; k < kLayers; ++k) {
    const float z = 0.1f * static_cast<float>(k);
    const float corners[4][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    for (uint32_t i = 0; i < 4; ++i) {
      cloth->positions.data[4 * k + i] = PhysVector4::Make(corners[i][0], corners[i][1], z, 1);
    }
    const uint16_t b = static_cast<uint16_t>(4 * k);
    const uint16_t tri[6] = {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                             b, static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 3)};
    std::copy(tri, tri + 6, cloth->triangles + 6 * k);
  }
  cloth->boundsDirty = 1;
  cloth->RefreshTriangleTree();
  ClothBody* body = AddCloth(cloth, Frame(PhysVector4::Make(0, 0, 1, 0), 0.0f, 10, 10, 0));
  ASSERT_NE(body, nullptr);
  Attach();
  Ray ray = {PhysVector4::Make(11.5f, 10.4f, 20, 0), PhysVector4::Make(0, 0, -1, 0), 30};
  // Both paths of the cloth: its refitted tree, then, with every particle
  // moved 5 along x since the refit, the stale tree passed over for the
  // walk over every triangle.
  for (bool stale : {false, true}) {
    if (stale) {
      for (uint32_t i = 0; i < cloth->particleCount; ++i) {
        cloth->positions.data[i] = PhysVector4::Add(cloth->positions.data[i], PhysVector4::Make(5, 0, 0, 0));
      }
      cloth->triangleTreeDirty = 1;
      cloth->boundsDirty = 1;
      body->UpdateBoundingBox();
      ray.origin = PhysVector4::Add(ray.origin, PhysVector4::Make(5, 0, 0, 0));
    }
    for (uint32_t limit : {1u, 5u, 64u, 250u}) {
      const std::vector<CastHit> hits = Cast(ray, limit);
      const uint32_t expected = std::min(limit, kLayers);
      ASSERT_EQ(hits.size(), expected) << "limit " << limit << (stale ? " stale" : "");
      for (uint32_t i = 0; i < expected; ++i) {
        const uint32_t layer = kLayers - 1 - i;  // the top layer first
        EXPECT_NEAR(hits[i].distance, 20.0f - 0.1f * static_cast<float>(layer), 1e-4f) << limit << " rank " << i;
        // (1.5, 0.4) lies in the first triangle of its layer.
        EXPECT_EQ(hits[i].feature, static_cast<int32_t>(2 * layer)) << limit << " rank " << i;
      }
    }
  }
}

// Double-precision ray test of one triangle with the same barycentric
// slack; the distance along the ray, or -1.
double ReferenceRayTriangle(const double o[3], const double d[3], double length, const double a[3], const double b[3],
                            const double c[3]) {
  double e1[3], e2[3], s[3];
  for (int i = 0; i < 3; ++i) {
    e1[i] = b[i] - a[i];
    e2[i] = c[i] - a[i];
    s[i] = o[i] - a[i];
  }
  const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
  const double det = p[0] * e1[0] + p[1] * e1[1] + p[2] * e1[2];
  if (std::fabs(det) < 1e-12) return -1;
  const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
  const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
  const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
  if (u < -1e-5 || v < -1e-5 || u + v > 1 + 1e-5) return -1;
  const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
  return t >= 0 && t <= length ? t : -1;
}

TEST_F(ClothRayTest, SeededRaysEqualABruteForceTestOfEveryTriangle) {
  // A bumpy hanging grid with some torn triangles, turned and moved.
  std::mt19937 rng(50);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  constexpr uint32_t kW = 16, kH = 12;
  GridClothObject* cloth = FlatGrid(kW, kH, true, true);
  ASSERT_NE(cloth, nullptr);
  for (uint32_t i = 0; i < kW * kH; ++i) {
    const float x = static_cast<float>(i % kW), y = static_cast<float>(i / kW);
    cloth->positions.data[i] = PhysVector4::Make(x + 0.2f * u(rng), y + 0.2f * u(rng), 0.8f * std::sin(0.7f * x) * std::cos(0.5f * y), 1);
  }
  const uint32_t slots = cloth->tear->triangleFlags.count;
  for (uint32_t s = 0; s < slots; ++s) cloth->tear->triangleFlags.bytes[s] = rng() % 10 == 0 ? 1 : 0;
  cloth->boundsDirty = 1;
  cloth->RefreshTriangleTree();
  ClothBody* body = AddCloth(cloth, Frame(PhysVector4::Make(0.4f, 1, -0.3f, 0), 1.1f, 3, -2, 4));
  ASSERT_NE(body, nullptr);
  Attach();

  // Every triangle id of the grid with its world corners, in double.
  struct RefTriangle {
    int32_t id;
    double q[3][3];
  };
  std::vector<RefTriangle> triangles;
  const PhysVector4 position = body->Transform().row[3];
  for (uint32_t y = 0; y + 1 < kH; ++y) {
    for (uint32_t x = 0; x + 1 < kW; ++x) {
      for (uint32_t half = 0; half < 2; ++half) {
        const uint32_t id = (y * 256 + x) * 2 + half;
        uint32_t v[3];
        const uint32_t slot = cloth->GetTriangle(id, v[0], v[1], v[2]);
        if (cloth->tear->triangleFlags.bytes[slot] != 0) continue;
        RefTriangle t;
        t.id = static_cast<int32_t>(id);
        for (int k = 0; k < 3; ++k) {
          for (int a = 0; a < 3; ++a) t.q[k][a] = double(cloth->positions.data[v[k]].Lane(a)) + position.Lane(a);
        }
        triangles.push_back(t);
      }
    }
  }
  ASSERT_GT(triangles.size(), 250u);

  const float* box = body->Proxy()->box;
  const float centre[3] = {0.5f * (box[0] + box[3]), 0.5f * (box[1] + box[4]), 0.5f * (box[2] + box[5])};
  const uint32_t limits[] = {1, 3, 64};
  int hitRays = 0;
  for (bool stale : {false, true}) {
    cloth->triangleTreeDirty = stale ? 1 : 0;
    std::mt19937 rays(7);
    for (int r = 0; r < 150; ++r) {
      // From around the cloth towards a point near its middle.
      const PhysVector4 from = PhysVector4::Make(centre[0] + 14 * u(rays), centre[1] + 14 * u(rays),
                                                 centre[2] + 14 * u(rays), 0);
      const PhysVector4 to = PhysVector4::Make(centre[0] + 4 * u(rays), centre[1] + 4 * u(rays),
                                               centre[2] + 4 * u(rays), 0);
      PhysVector4 dir = PhysVector4::Sub(to, from);
      PhysVector4::Normalize3InPlace(dir);
      const float length = 10.0f + 20.0f * (u(rays) + 1.0f);
      const uint32_t limit = limits[rays() % 3];
      const double o[3] = {from.X(), from.Y(), from.Z()};
      const double d[3] = {dir.X(), dir.Y(), dir.Z()};
      std::vector<std::pair<double, int32_t>> all;
      for (const RefTriangle& t : triangles) {
        const double hitAt = ReferenceRayTriangle(o, d, length, t.q[0], t.q[1], t.q[2]);
        if (hitAt >= 0) all.emplace_back(hitAt, t.id);
      }
      std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      const std::vector<CastHit> hits = Cast({from, dir, length}, limit);
      const size_t n = std::min<size_t>(limit, all.size());
      ASSERT_EQ(hits.size(), n) << "ray " << r << (stale ? " stale" : "");
      hitRays += n != 0 ? 1 : 0;
      for (size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(hits[i].distance, all[i].first, 1e-3) << "ray " << r << " rank " << i;
        const bool apart = (i == 0 || all[i].first - all[i - 1].first > 1e-2) &&
                           (i + 1 >= all.size() || all[i + 1].first - all[i].first > 1e-2);
        if (apart) {
          EXPECT_EQ(hits[i].feature, all[i].second) << "ray " << r << " rank " << i;
        }
      }
    }
  }
  EXPECT_GT(hitRays, 100) << "most rays should meet the cloth";
}

}  // namespace
