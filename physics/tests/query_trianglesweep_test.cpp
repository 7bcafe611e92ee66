// Casts of boxes, spheres and capsules against height fields and triangle
// meshes, checked on seeded scenes against a brute-force reference that
// sweeps the primitive against every triangle of the target on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "collision/query/convexsweep.h"
#include "collision/query/queryrecords.h"
#include "collision/query/trianglesweep.h"
#include "bumps_fixture.h"
#include "library_fixture.h"
#include "pairkernel_fixture.h"
#include "runtime/heightfieldshape.h"
#include "runtime/physicsmaterial.h"
#include "runtime/trianglemesh.h"
#include "runtime/trianglemeshshape.h"

namespace {

using namespace motion;
using physics_test::V;
using TriangleSweepTest = physics_test::LibraryTest;

constexpr int kGrid = 20;  // samples per side: 722 triangles, past the stack list

GjkBoxProxy AxisBox(const PhysVector4& centre, const PhysVector4& halfExtents) {
  GjkBoxProxy box;
  box.row[0] = V(1, 0, 0);
  box.row[1] = V(0, 1, 0);
  box.row[2] = V(0, 0, 1);
  box.translation = centre;
  box.halfExtents = halfExtents;
  return box;
}

struct Cast {
  SweepPrimitive primitive;
  SweepCast cast;
};

Cast RandomCast(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_real_distribution<float> pos(-8.0f, 8.0f);
  const PhysVector4 start = V(pos(rng), pos(rng), 3.0f + 2.0f * std::fabs(u(rng)));
  PhysVector4 d = V(u(rng), u(rng), -0.3f - std::fabs(u(rng)));
  PhysVector4::Normalize3InPlace(d);
  Cast c;
  c.cast = {d, 2.0f + 6.0f * std::fabs(u(rng)), 0};
  const float size = 0.2f + 0.5f * std::fabs(u(rng));
  switch (rng() % 3) {
    case 0: {
      GjkBoxProxy box;
      const PhysTransform t = physics_test::Place(V(u(rng), u(rng), u(rng) + 2.0f), u(rng) * 3.0f, start);
      for (int i = 0; i < 3; ++i) box.row[i] = PhysVector4::ClearW(t.row[i]);
      box.translation = start;
      box.halfExtents = V(size, 0.5f * size + 0.1f, 1.5f * size);
      c.primitive = SweepPrimitive::Box(box);
      break;
    }
    case 1:
      c.primitive = SweepPrimitive::Sphere(start, size);
      break;
    default: {
      const PhysVector4 axis = V(u(rng), u(rng), u(rng));
      c.primitive = SweepPrimitive::Capsule(
          {PhysVector4::Sub(start, axis), PhysVector4::Add(start, axis)}, size);
      break;
    }
  }
  return c;
}

// Every triangle swept on its own: fraction by triangle index.
std::map<uint32_t, float> BruteForce(const std::vector<std::array<PhysVector4, 3>>& triangles, const Cast& c,
                                     bool frontOnly) {
  std::map<uint32_t, float> hits;
  const PhysVector4 motion = PhysVector4::Mul(c.cast.direction, PhysVector4::Splat(c.cast.length));
  for (uint32_t t = 0; t < triangles.size(); ++t) {
    const auto& k = triangles[t];
    const PhysVector4 n = PhysVector4::Cross3(PhysVector4::Sub(k[1], k[0]), PhysVector4::Sub(k[2], k[0]));
    if (frontOnly && physics_test::Dot(n, c.cast.direction) > 0.0f) continue;
    const GjkTriangleProxy proxy = {k[0], k[1], k[2]};
    SweepHit hit;
    const SweepPrimitive& q = c.primitive;
    bool found = false;
    if (q.kind == SweepPrimitive::kBox)
      found = SweepConvexPair(&hit, proxy, 0.0f, PhysVector4::Zero(), q.box, q.margin, motion, true, 32);
    else if (q.kind == SweepPrimitive::kSphere)
      found = SweepConvexPair(&hit, proxy, 0.0f, PhysVector4::Zero(), q.centre, q.margin, motion, true, 32);
    else
      found = SweepConvexPair(&hit, proxy, 0.0f, PhysVector4::Zero(), q.segment, q.margin, motion, true, 32);
    if (found) hits[t] = hit.fraction;
  }
  return hits;
}

// Closest and all-hits casts of one target against its reference.
template <typename Sweep>
void CompareWithReference(const std::vector<std::array<PhysVector4, 3>>& triangles, const Cast& c, const Sweep& sweep,
                          int& closestHits, const char* what) {
  Cast all = c;
  all.cast.flags = QueryOptions::kAllTriangleHits;
  const std::map<uint32_t, float> every = BruteForce(triangles, all, false);
  RayHitList list;
  ASSERT_EQ(sweep(all, &list), !every.empty()) << what;
  ASSERT_EQ(sweep(all, nullptr), !every.empty()) << what;
  ASSERT_EQ(size_t(list.Count()), every.size()) << what;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const auto it = every.find(uint32_t(list[i].feature));
    ASSERT_NE(it, every.end()) << what << " triangle " << list[i].feature;
    EXPECT_NEAR(list[i].distance, it->second * c.cast.length, 1e-4f) << what;
  }

  const std::map<uint32_t, float> front = BruteForce(triangles, c, true);
  float best = 2.0f;
  for (const auto& [t, f] : front) best = std::min(best, f);
  RayHitList closest;
  ASSERT_EQ(sweep(c, &closest), !front.empty()) << what;
  ASSERT_EQ(sweep(c, nullptr), !front.empty()) << what;
  if (front.empty()) {
    EXPECT_EQ(closest.Count(), 0);
    return;
  }
  ++closestHits;
  ASSERT_EQ(closest.Count(), 1) << what;
  EXPECT_NEAR(closest[0].distance, best * c.cast.length, 1e-4f) << what;
  ASSERT_TRUE(front.count(uint32_t(closest[0].feature))) << what;
  EXPECT_NEAR(front.at(uint32_t(closest[0].feature)), best, 1e-5f) << what;
  // The normal points back against the motion and is a unit vector.
  const float len = std::sqrt(closest[0].normal[0] * closest[0].normal[0] + closest[0].normal[1] * closest[0].normal[1] +
                              closest[0].normal[2] * closest[0].normal[2]);
  EXPECT_NEAR(len, 1.0f, 1e-3f) << what;
}

TEST_F(TriangleSweepTest, SeededCastsMatchEveryTriangleSweptAlone) {
  for (uint32_t seed : {1u, 2u, 3u, 17u}) {
    std::mt19937 rng(seed);
    const std::vector<float> h = physics_test::BumpHeights(rng, kGrid, 1.5f);
    HeightFieldShape field(kGrid, kGrid, h.data(), 20.0f, 20.0f, 1.0f, 0);
    TriangleMesh* mesh = physics_test::BumpMesh(h, kGrid, 20.0f, "bumps");
    ASSERT_NE(mesh, nullptr);
    auto* owned = new TriangleMeshShape(mesh, 0, 1);  // releasing the shape releases the mesh
    TriangleMeshShape& shape = *owned;
    shape.m_scale[0] = 1.25f;
    shape.m_scale[2] = 0.75f;

    std::vector<std::array<PhysVector4, 3>> fieldTriangles(field.TriangleCount()), meshTriangles(mesh->TriangleCount());
    for (uint32_t t = 0; t < field.TriangleCount(); ++t) field.GetTriangle(t, fieldTriangles[t].data());
    for (uint32_t t = 0; t < mesh->TriangleCount(); ++t)
      for (int i = 0; i < 3; ++i) {
        const MeshPoint& p = mesh->m_vertices[mesh->m_triangles[t].v[i]];
        meshTriangles[t][i] = V(p.x * shape.m_scale[0], p.y * shape.m_scale[1], p.z * shape.m_scale[2]);
      }

    int fieldHits = 0, meshHits = 0;
    for (int i = 0; i < 60; ++i) {
      const Cast c = RandomCast(rng);
      CompareWithReference(
          fieldTriangles, c,
          [&](const Cast& k, RayHitList* l) { return SweepAgainstHeightField(field, k.primitive, k.cast, l); },
          fieldHits, "field");
      CompareWithReference(
          meshTriangles, c,
          [&](const Cast& k, RayHitList* l) { return SweepAgainstTriangleMesh(*mesh, &shape, k.primitive, k.cast, l); },
          meshHits, "mesh");
    }
    // The scenes are built so that most casts reach the surface.
    EXPECT_GT(fieldHits, 30) << seed;
    EXPECT_GT(meshHits, 30) << seed;
    delete owned;
  }
}

TEST_F(TriangleSweepTest, DispatchBackFacesMaterialsAndHitLimit) {
  // A flat 3 x 3 field at z = 0: a sphere falling onto it lands at z = r.
  const float flat[9] = {};
  HeightFieldShape field(3, 3, flat, 2.0f, 2.0f, 1.0f, 0);
  RayHitList hits;
  const SweepCast down = {V(0, 0, -1), 10.0f, 0};
  ASSERT_TRUE(SweepSphereAgainstShape(field, V(0.3f, 0.2f, 5), 0.5f, down, &hits));
  ASSERT_EQ(hits.Count(), 1);
  EXPECT_NEAR(hits[0].distance, 4.5f, 2e-3f);
  EXPECT_NEAR(hits[0].normal[2], 1.0f, 1e-3f);
  EXPECT_NEAR(hits[0].point[2], 0.0f, 1e-3f);
  EXPECT_EQ(hits[0].material, field.m_material);
  EXPECT_GE(hits[0].feature, 0);

  // From below: the closest-hit form skips back faces, the all-hits form
  // reports them.
  const SweepCast up = {V(0, 0, 1), 10.0f, 0};
  EXPECT_FALSE(SweepSphereAgainstShape(field, V(0.3f, 0.2f, -5), 0.5f, up, &hits));
  SweepCast upAll = up;
  upAll.flags = QueryOptions::kAllTriangleHits;
  EXPECT_TRUE(SweepSphereAgainstShape(field, V(0.3f, 0.2f, -5), 0.5f, upAll, &hits));

  // Cell materials: a cell whose material lacks the asked bits is skipped;
  // a cell byte past the materials reads as the shape's own material.
  PhysicsMaterial* stone = new PhysicsMaterial("stone", 0.5f, 2, 0);
  field.SetMaterials(&stone, 1);
  field.cellMaterials.SetCapacity(4);
  field.cellMaterials.count = 4;
  for (int i = 0; i < 4; ++i) field.cellMaterials[i] = i == 3 ? 9 : 0;
  SweepCast picky = down;
  picky.materialAll = 2;
  ASSERT_TRUE(SweepSphereAgainstShape(field, V(-0.5f, -0.5f, 5), 0.2f, picky, &hits));
  EXPECT_EQ(hits[0].material, stone);
  picky.materialAll = 1;
  EXPECT_FALSE(SweepSphereAgainstShape(field, V(-0.5f, -0.5f, 5), 0.2f, picky, &hits));
  ASSERT_TRUE(SweepSphereAgainstShape(field, V(0.5f, 0.5f, 5), 0.2f, down, &hits));  // cell 3
  EXPECT_EQ(hits[0].material, field.m_material);
  field.ClearMaterials();
  // ClearMaterials let go of the only reference to stone.

  // A wide box over the whole field meets all 8 triangles at once; a limit
  // of 2 stops once two hits are nearer than every triangle left, which
  // here is after the first two.
  const GjkBoxProxy box = AxisBox(V(0, 0, 3), V(2, 2, 0.5f));
  SweepCast all = down;
  all.flags = QueryOptions::kAllTriangleHits;
  ASSERT_TRUE(SweepBoxAgainstShape(field, box, all, &hits));
  EXPECT_EQ(hits.Count(), 8);
  all.hitLimit = 2;
  ASSERT_TRUE(SweepBoxAgainstShape(field, box, all, &hits));
  EXPECT_GE(hits.Count(), 2);
  EXPECT_LT(hits.Count(), 8);
}

TEST_F(TriangleSweepTest, MeshFeaturesAndABareMesh) {
  // Three triangles, the first degenerate: the mesh drops it, so the kept
  // triangles are reported by their source indices.
  const float v[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0, 2, 2, 0};
  const uint16_t idx[] = {0, 0, 3, 0, 1, 2, 0, 2, 3};
  TriangleMesh* mesh = TriangleMesh::Create("tri", v, 4, idx, 9, 0, false);
  ASSERT_NE(mesh, nullptr);
  const SweepCast down = {V(0, 0, -1), 10.0f, 0};
  RayHitList hits;
  ASSERT_TRUE(SweepAgainstTriangleMesh(*mesh, nullptr, SweepPrimitive::Sphere(V(0.2f, -0.5f, 3), 0.3f), down, &hits));
  ASSERT_EQ(hits.Count(), 1);
  EXPECT_NEAR(hits[0].distance, 2.7f, 2e-3f);
  EXPECT_EQ(hits[0].material, nullptr);
  ASSERT_EQ(mesh->TriangleCount(), 2u);
  EXPECT_EQ(hits[0].feature, 1);
  EXPECT_FALSE(SweepAgainstTriangleMesh(*mesh, nullptr, SweepPrimitive::Sphere(V(5, 5, 3), 0.5f), down, &hits));
  mesh->Release();
}

TEST_F(TriangleSweepTest, ZeroAreaTrianglesAndZeroLengthCapsulesGiveFiniteHits) {
  // Build flag 1 keeps the zero-area triangle 0 (a sliver along x) beside
  // a sound one; casts onto the sliver and capsules without length must
  // answer with finite distances and unit normals, or not at all.
  const float v[] = {-1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 1, 0, 1, 1, 0};
  const uint16_t idx[] = {0, 1, 2, 0, 2, 4, 0, 4, 3};
  TriangleMesh* mesh = TriangleMesh::Create("sliver", v, 5, idx, 9, 1, false);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->TriangleCount(), 3u);
  const GjkBoxProxy box = AxisBox(V(0.1f, 0.0f, 2), V(0.2f, 0.2f, 0.2f));
  const SweepPrimitive primitives[] = {
      SweepPrimitive::Sphere(V(0.1f, 0.0f, 2), 0.3f),
      SweepPrimitive::Capsule({V(0.1f, 0.0f, 2), V(0.1f, 0.0f, 2)}, 0.3f),  // zero length
      SweepPrimitive::Box(box),
  };
  for (uint32_t flags : {0u, uint32_t(QueryOptions::kAllTriangleHits)}) {
    const SweepCast down = {V(0, 0, -1), 5.0f, flags};
    for (const SweepPrimitive& q : primitives) {
      RayHitList hits;
      ASSERT_TRUE(SweepAgainstTriangleMesh(*mesh, nullptr, q, down, &hits)) << int(q.kind);
      for (int32_t i = 0; i < hits.Count(); ++i) {
        EXPECT_TRUE(std::isfinite(hits[i].distance)) << int(q.kind);
        EXPECT_GT(hits[i].distance, 1.0f);
        EXPECT_LT(hits[i].distance, 2.0f);
        for (float n : hits[i].normal) EXPECT_TRUE(std::isfinite(n)) << int(q.kind);
        EXPECT_NEAR(std::fabs(hits[i].normal[2]), 1.0f, 1e-2f) << int(q.kind);
      }
    }
  }
  mesh->Release();
}

}  // namespace

// A mesh of one triangle has a tree without nodes: its box queries and
// sweeps still find that triangle, and only when they touch it.
TEST_F(TriangleSweepTest, OneTriangleMeshIsFoundByItsTreeAndBySweeps) {
  const float v[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
  const uint16_t idx[] = {0, 1, 2};
  TriangleMesh* mesh = TriangleMesh::Create("one", v, 3, idx, 3, 0, false);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->TriangleCount(), 1u);
  const float unit[3] = {1, 1, 1};
  const float half[3] = {0.2f, 0.2f, 0.2f};
  uint16_t out[4] = {7, 7, 7, 7};
  const float down[3] = {0, 0, -1};
  const float slanted[3] = {0.6f, 0.0f, -0.8f};
  const struct {
    float start[3];
    const float* direction;
    uint32_t expected;
  } sweeps[] = {
      {{0, 0, 3}, down, 1},       // straight down through it (box form)
      {{-1.2f, 0, 1.6f}, slanted, 1},  // slanted through it (segment form)
      {{5, 5, 3}, down, 0},       // beside it
      {{0, 0, 3}, slanted, 0},    // short of it: 2 units long, ends above
  };
  for (size_t i = 0; i < std::size(sweeps); ++i) {
    out[0] = 7;
    const float length = i == 3 ? 1.0f : 10.0f;
    EXPECT_EQ(mesh->m_tree.QuerySweep(sweeps[i].start, sweeps[i].direction, length, out, 4, half, unit),
              sweeps[i].expected)
        << i;
    if (sweeps[i].expected == 1) {
      EXPECT_EQ(out[0], 0) << i;
    }
  }
  const float touching[6] = {-0.5f, -0.5f, -0.1f, 0.5f, 0.5f, 0.1f};
  const float away[6] = {3, 3, 3, 4, 4, 4};
  EXPECT_EQ(mesh->m_tree.QueryBox(touching, out, 4), 1u);
  EXPECT_EQ(mesh->m_tree.QueryBox(away, out, 4), 0u);
  EXPECT_EQ(mesh->m_tree.QueryBox(touching, out, 0), 0u) << "no room, nothing written";

  RayHitList hits;
  const SweepCast cast = {V(0, 0, -1), 10.0f, 0};
  ASSERT_TRUE(SweepAgainstTriangleMesh(*mesh, nullptr, SweepPrimitive::Sphere(V(0, -0.2f, 3), 0.3f), cast, &hits));
  ASSERT_EQ(hits.Count(), 1);
  EXPECT_NEAR(hits[0].distance, 2.7f, 2e-3f);
  EXPECT_EQ(hits[0].feature, 0);
  mesh->Release();
}
