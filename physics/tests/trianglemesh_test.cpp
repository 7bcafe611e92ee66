// Triangle meshes and their tree: build, queries against a brute-force
// search, ray casts, topology, mesh shapes and reading stored meshes.
#include "runtime/trianglemesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "mesh_blob.h"
#include "runtime/motiondatareader.h"
#include "runtime/physicsmaterial.h"
#include "runtime/trianglemeshshape.h"
#include "testsupport/physics/motionblobwriter.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;
using physics_test::WriteMesh;
using testsupport::MotionBlobWriter;
using TriangleMeshTest = LibraryTest;

struct Soup {
  std::vector<float> vertices;
  std::vector<uint16_t> indices;
};

// A grid of n x n quads on z = 0 (two triangles each), spanning [0, n].
Soup Grid(int n) {
  Soup s;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) s.vertices.insert(s.vertices.end(), {float(x), float(y), 0.0f});
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const uint16_t a = uint16_t(y * (n + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + n + 1), d = uint16_t(c + 1);
      s.indices.insert(s.indices.end(), {a, b, d, a, d, c});
    }
  return s;
}

// Random triangles scattered in a 20-unit cube.
Soup Scatter(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-10.0f, 10.0f), off(-1.0f, 1.0f);
  Soup s;
  for (int i = 0; i < count; ++i) {
    const float c[3] = {pos(rng), pos(rng), pos(rng)};
    for (int v = 0; v < 3; ++v) {
      for (int k = 0; k < 3; ++k) s.vertices.push_back(c[k] + off(rng));
      s.indices.push_back(uint16_t(s.vertices.size() / 3 - 1));
    }
  }
  return s;
}

// A ray straight down from (x, y, z).
ShapeRay DownRay(float x, float y, float z, float length, uint32_t flags = 0) {
  ShapeRay ray{};
  ray.origin[0] = x, ray.origin[1] = y, ray.origin[2] = z;
  ray.direction[2] = -1.0f;
  ray.length = length;
  ray.flags = flags;
  return ray;
}

TriangleMesh* Make(const Soup& s, uint32_t flag = 0, bool fast = false) {
  TriangleMesh* m = TriangleMesh::Create("m", s.vertices.data(), uint32_t(s.vertices.size() / 3), s.indices.data(),
                                         uint32_t(s.indices.size()), flag, fast);
  if (m != nullptr) m->AddRef();
  return m;
}

void TriangleBox(const TriangleMesh& m, uint32_t t, float box[6]) {
  for (int k = 0; k < 3; ++k) {
    box[k] = 1e30f;
    box[k + 3] = -1e30f;
  }
  for (uint16_t v : m.m_triangles[t].v) {
    const float p[3] = {m.m_vertices[v].x, m.m_vertices[v].y, m.m_vertices[v].z};
    for (int k = 0; k < 3; ++k) {
      box[k] = std::min(box[k], p[k]);
      box[k + 3] = std::max(box[k + 3], p[k]);
    }
  }
}

TEST(MeshTreeTest, SortKeyFollowsFloatOrderAndPlacesNegativeZeroAfterZero) {
  const float values[] = {-1e30f, -2.0f, -1.0f, -1e-30f, 0.0f, -0.0f, 1e-30f, 1.0f, 3e30f};
  for (size_t i = 0; i + 1 < std::size(values); ++i)
    EXPECT_LT(MeshTreeSortKey(values[i]), MeshTreeSortKey(values[i + 1])) << values[i];
}

TEST(MeshTreeTest, EncodeZeroExtentAxisGivesZeroPlanes) {
  const float l[6] = {0, 0, 0, 1, 0, 1}, r[6] = {1, 0, 0, 2, 0, 2}, p[6] = {0, 0, 0, 2, 0, 2};
  MeshTreeNode node;
  node.Encode(l, r, p, 3, 0, 1);
  EXPECT_EQ(node.lo[1], 0);
  EXPECT_EQ(node.hi[1], 0);
  EXPECT_EQ(node.flags & 3, 3);
  // x: the second child's low plane (1) and the first child's high plane (1).
  EXPECT_GT(node.lo[0], 100);
  EXPECT_GT(node.hi[0], 100);
  EXPECT_EQ(node.flags & 4, 0);
  EXPECT_NE(node.flags & 32, 0);
}

TEST_F(TriangleMeshTest, TwoTrianglesMakeOneNodeWithTwoLeaves) {
  TriangleMesh* m = Make(Grid(1));
  TriangleMesh* other = Make(Grid(1));
  // Registered; the last entry takes a removed mesh's slot and id.
  EXPECT_EQ(other->m_registryIndex, m->m_registryIndex + 1);
  const int32_t first = m->m_registryIndex;
  ASSERT_EQ(m->m_tree.m_nodeCount, 1u);
  EXPECT_EQ(m->m_tree.m_nodes[0].flags & 3, 3);
  EXPECT_EQ(std::set<int>({m->m_tree.m_nodes[0].first, m->m_tree.m_nodes[0].second}), std::set<int>({0, 1}));
  m->Release();
  EXPECT_EQ(other->m_registryIndex, first);
  other->Release();
}

// Every triangle whose box overlaps the query must be returned.
TEST_F(TriangleMeshTest, BoxAndSweepQueriesFindEveryTriangleBruteForceFinds) {
  for (bool fast : {false, true}) {
    TriangleMesh* m = Make(Scatter(600, fast ? 7 : 3), 0, fast);
    ASSERT_EQ(m->m_tree.m_nodeCount, m->TriangleCount() - 1);
    ASSERT_TRUE(m->m_tree.IsValid(m->TriangleCount()));
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-12.0f, 12.0f), size(0.0f, 6.0f);
    std::vector<uint16_t> out(m->TriangleCount());
    for (int q = 0; q < 60; ++q) {
      const float lo[3] = {pos(rng), pos(rng), pos(rng)};
      const float box[6] = {lo[0], lo[1], lo[2], lo[0] + size(rng), lo[1] + size(rng), lo[2] + size(rng)};
      const uint32_t n = m->m_tree.QueryBox(box, out.data(), uint32_t(out.size()));
      const std::set<uint16_t> got(out.begin(), out.begin() + n);
      EXPECT_EQ(got.size(), n) << "duplicates";
      for (uint32_t t = 0; t < m->TriangleCount(); ++t) {
        float tb[6];
        TriangleBox(*m, t, tb);
        const bool overlaps =
            !(tb[3] < box[0] || box[3] < tb[0] || tb[4] < box[1] || box[4] < tb[1] || tb[5] < box[2] || box[5] < tb[2]);
        if (overlaps) {
          EXPECT_TRUE(got.count(uint16_t(t))) << "box query lost " << t;
        }
      }
      // A sweep of a box of half size 0.5 along a slanted and an axis direction.
      for (int axisAligned = 0; axisAligned < 2; ++axisAligned) {
        float dir[3] = {0.6f, 0.8f, 0.0f};
        if (axisAligned != 0) dir[0] = 0, dir[1] = 0, dir[2] = 1;
        const float start[3] = {lo[0], lo[1], lo[2]}, half[3] = {0.5f, 0.5f, 0.5f}, scale[3] = {1, 1, 1};
        const float len = 8.0f;
        const uint32_t ns = m->m_tree.QuerySweep(start, dir, len, out.data(), uint32_t(out.size()), half, scale);
        const std::set<uint16_t> swept(out.begin(), out.begin() + ns);
        for (uint32_t t = 0; t < m->TriangleCount(); ++t) {
          float tb[6];
          TriangleBox(*m, t, tb);
          // Brute force: sample the swept box densely.
          bool hit = false;
          for (int i = 0; i <= 200 && !hit; ++i) {
            const float s = len * float(i) / 200.0f;
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
              const float c = start[k] + dir[k] * s;
              inside = inside && !(tb[k + 3] < c - half[k] || c + half[k] < tb[k]);
            }
            hit = inside;
          }
          if (hit) {
            EXPECT_TRUE(swept.count(uint16_t(t))) << "sweep lost " << t;
          }
        }
      }
    }
    // A full output stops at the capacity.
    const float all[6] = {-20, -20, -20, 20, 20, 20};
    EXPECT_EQ(m->m_tree.QueryBox(all, out.data(), 5), 5u);
    EXPECT_EQ(m->m_tree.QueryBox(all, out.data(), uint32_t(out.size())), m->TriangleCount());
    m->Release();
  }
}

TEST_F(TriangleMeshTest, TouchingBoxIsReported) {
  TriangleMesh* m = Make(Grid(4));
  uint16_t out[64];
  const float box[6] = {4.0f, 1.2f, -1.0f, 5.0f, 1.8f, 1.0f};  // touches the grid's x = 4 side
  EXPECT_GT(m->m_tree.QueryBox(box, out, 64), 0u);
  m->Release();
}

TEST_F(TriangleMeshTest, RayOverMoreThan128CandidatesLosesNone) {
  // 200 stacked parallel squares: a vertical ray crosses all 400 triangles.
  Soup s;
  for (int i = 0; i < 200; ++i) {
    const float z = float(i);
    const uint16_t b = uint16_t(s.vertices.size() / 3);
    s.vertices.insert(s.vertices.end(), {0, 0, z, 2, 0, z, 2, 2, z, 0, 2, z});
    s.indices.insert(s.indices.end(), {b, uint16_t(b + 1), uint16_t(b + 2), b, uint16_t(b + 2), uint16_t(b + 3)});
  }
  TriangleMesh* m = Make(s);
  ShapeRay ray{};
  ray.origin[0] = 0.5f, ray.origin[1] = 1.2f, ray.origin[2] = 300.0f;
  ray.direction[2] = -1.0f;
  ray.length = 400.0f;
  RayHitList hits;
  ASSERT_TRUE(m->RayCastAll(ray, hits, nullptr));
  EXPECT_EQ(hits.Count(), 200);  // one of the two triangles of every square
  for (int i = 0; i < hits.Count(); ++i) EXPECT_FLOAT_EQ(hits[i].normal[2], 1.0f);
  m->Release();
}

// The closest-hit cast walks the tree nearest box first and skips boxes
// beyond its best hit; it must still give exactly the nearest of the hits
// the all-hits cast lists (the lower feature on equal distances), under
// mirroring scales, both facing rules, axis-parallel rays and rays that
// start inside the mesh's box.
TEST_F(TriangleMeshTest, ClosestHitIsTheNearestOfAllHits) {
  struct Case {
    const char* name;
    Soup soup;
    float scale[3];
    uint32_t flags;
  };
  Soup stacked;  // 60 parallel squares: many hits on one ray
  for (int i = 0; i < 60; ++i) {
    const float z = float(i) * 0.25f - 7.0f;
    const uint16_t b = uint16_t(stacked.vertices.size() / 3);
    stacked.vertices.insert(stacked.vertices.end(), {-8, -8, z, 8, -8, z, 8, 8, z, -8, 8, z});
    stacked.indices.insert(stacked.indices.end(), {b, uint16_t(b + 1), uint16_t(b + 2), b, uint16_t(b + 2), uint16_t(b + 3)});
  }
  const Case cases[] = {
      {"scatter", Scatter(700, 5), {1, 1, 1}, 0},
      {"scatter, both sides", Scatter(700, 6), {1, 1, 1}, ShapeRay::kBackFaces},
      {"scatter, mirrored", Scatter(700, 7), {-1.5f, 0.75f, -2.0f}, ShapeRay::kBackFaces},
      {"stacked squares", stacked, {1, 1, 1}, ShapeRay::kBackFaces},
      {"grid", Grid(30), {0.5f, 0.5f, 1}, 0},
  };
  std::mt19937 rng(19);
  std::uniform_real_distribution<float> pos(-14.0f, 14.0f), unit(-1.0f, 1.0f), len(0.5f, 2.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriangleMesh* m = Make(c.soup);
    ASSERT_NE(m, nullptr);
    TriangleMeshShape shape(m, 0, 1);
    std::copy(c.scale, c.scale + 3, shape.m_scale);
    uint32_t hitRays = 0;
    for (int r = 0; r < 600; ++r) {
      ShapeRay ray{};
      ray.flags = c.flags;
      ray.materialAnyOf = 0xFFFFFFFFu;
      // From anywhere towards a point near a vertex, often stopping short
      // of it or passing through.
      const size_t v = size_t(rng() % (c.soup.vertices.size() / 3));
      float target[3], d[3];
      for (int k = 0; k < 3; ++k) {
        target[k] = c.soup.vertices[v * 3 + k] * c.scale[k] + unit(rng) * 0.3f;
        ray.origin[k] = pos(rng);
      }
      if (r % 5 == 0) ray.origin[0] = target[0], ray.origin[1] = target[1];  // along z: the box form of the query
      if (r % 7 == 0) ray.origin[2] = target[2];
      for (int k = 0; k < 3; ++k) d[k] = target[k] - ray.origin[k];
      const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (n == 0.0f) continue;
      for (int k = 0; k < 3; ++k) ray.direction[k] = d[k] / n;
      ray.length = n * len(rng);
      RayHitList all;
      const bool any = shape.RayCastAll(ray, all);
      RayHit closest{};
      ASSERT_EQ(shape.RayCastClosest(ray, closest), any) << "ray " << r;
      if (!any) continue;
      ++hitRays;
      int best = 0;
      for (int i = 1; i < all.Count(); ++i)
        if (all[i].distance < all[best].distance ||
            (all[i].distance == all[best].distance && all[i].feature < all[best].feature))
          best = i;
      EXPECT_EQ(closest.distance, all[best].distance) << "ray " << r;
      EXPECT_EQ(closest.feature, all[best].feature) << "ray " << r;
      EXPECT_EQ(closest.material, all[best].material) << "ray " << r;
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(closest.point[k], all[best].point[k]) << "ray " << r;
        EXPECT_EQ(closest.normal[k], all[best].normal[k]) << "ray " << r;
      }
    }
    EXPECT_GT(hitRays, 100u);  // the rays must exercise the walk
    m->Release();
  }
  // One triangle has no tree; an empty shape has no hit.
  const float v[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const uint16_t idx[3] = {0, 1, 2};
  TriangleMesh* single = TriangleMesh::Create("one", v, 3, idx, 3, 0, false);
  single->AddRef();
  RayHit hit{};
  ASSERT_TRUE(single->RayCastClosest(DownRay(0.2f, 0.2f, 1.0f, 2.0f), hit, nullptr));
  EXPECT_FLOAT_EQ(hit.distance, 1.0f);
  EXPECT_EQ(hit.feature, 0);
  EXPECT_FALSE(single->RayCastClosest(DownRay(0.9f, 0.9f, 1.0f, 2.0f), hit, nullptr));
  single->Release();
  TriangleMeshShape empty;
  EXPECT_FALSE(empty.RayCastClosest(DownRay(0.2f, 0.2f, 1.0f, 2.0f), hit));
}

TEST_F(TriangleMeshTest, DegenerateTrianglesAreDroppedAndHitsReportSourceIndex) {
  Soup s = Grid(2);  // 8 triangles
  // Insert a triangle with two equal vertices and a needle one before the rest.
  const uint16_t degenerate[] = {0, 0, 1, 0, 1, 2};
  s.indices.insert(s.indices.begin(), degenerate, degenerate + 6);
  TriangleMesh* m = Make(s, 0);
  ASSERT_EQ(m->TriangleCount(), 8u);
  EXPECT_EQ(m->m_sourceTriangles.count, 10u);
  EXPECT_EQ(m->m_edges.count, 0u);  // flag 0: no edge table
  ShapeRay ray{};
  ray.origin[0] = 1.7f, ray.origin[1] = 0.2f, ray.origin[2] = 1.0f;
  ray.direction[2] = -1.0f;
  ray.length = 2.0f;
  RayHitList hits;
  ASSERT_TRUE(m->RayCastAll(ray, hits, nullptr));
  ASSERT_EQ(hits.Count(), 1);
  // Quad (1,0): its first triangle (a, b, d) is triangle 2 of the grid, 4 in the given list.
  EXPECT_EQ(hits[0].feature, 4);
  EXPECT_FLOAT_EQ(hits[0].distance, 1.0f);
  EXPECT_TRUE(m->RayCastAny(ray, nullptr));
  // Flag 1 keeps everything and builds the edge table.
  TriangleMesh* kept = Make(s, 1);
  EXPECT_EQ(kept->TriangleCount(), 10u);
  EXPECT_GT(kept->m_edges.count, 0u);
  m->Release();
  kept->Release();
}

TEST_F(TriangleMeshTest, RaysInPlaneOrFromBehindFollowTheBackFaceRule) {
  TriangleMesh* m = Make(Grid(2));
  RayHitList hits;
  ShapeRay inPlane{};
  inPlane.origin[0] = -1, inPlane.origin[1] = 0.5f;
  inPlane.direction[0] = 1;
  inPlane.length = 5;
  EXPECT_FALSE(m->RayCastAll(inPlane, hits, nullptr));
  ShapeRay up{};
  up.origin[0] = 0.5f, up.origin[1] = 0.3f, up.origin[2] = -1;
  up.direction[2] = 1;
  up.length = 2;
  EXPECT_FALSE(m->RayCastAll(up, hits, nullptr));
  EXPECT_FALSE(m->RayCastAny(up, nullptr));
  up.flags = ShapeRay::kBackFaces;
  EXPECT_TRUE(m->RayCastAll(up, hits, nullptr));
  EXPECT_TRUE(m->RayCastAny(up, nullptr));
  m->Release();
}

TEST_F(TriangleMeshTest, TwinsFaceGroupsAndEdges) {
  // Grid: one coplanar group; twins of shared edges.
  TriangleMesh* grid = Make(Grid(3), 1);
  for (uint32_t t = 0; t < grid->TriangleCount(); ++t) EXPECT_EQ(grid->m_faceGroups[t], 2);
  // 18 triangles, 54 corners; interior edges of a 3x3 grid: 2*3*2 + 9 diagonals = 21 shared.
  EXPECT_EQ(grid->m_edges.count, 54u - 21u);
  for (uint32_t i = 0; i < grid->m_cornerEdges.count; ++i) ASSERT_LT(grid->m_cornerEdges[i], grid->m_edges.count);
  grid->Release();

  // A cube: six faces, six groups 2..7.
  const float cube[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  const uint16_t faces[] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                            1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
  Soup c{std::vector<float>(cube, cube + 24), std::vector<uint16_t>(faces, faces + 36)};
  TriangleMesh* box = Make(c, 1);
  std::set<uint16_t> groups(box->m_faceGroups.data, box->m_faceGroups.data + 12);
  EXPECT_EQ(groups, std::set<uint16_t>({2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(box->m_edges.count, 18u);  // closed: every corner has a twin
  for (uint32_t i = 0; i < box->m_edges.count; ++i) EXPECT_NE(box->m_edges[i].neighbour, 0xFFFF);
  // Closed mesh: with back faces both walls are reported.
  const ShapeRay ray = DownRay(0.5f, 0.4f, 3, 5, ShapeRay::kBackFaces);
  RayHitList hits;
  EXPECT_TRUE(box->RayCastAll(ray, hits, nullptr));
  EXPECT_EQ(hits.Count(), 2);
  box->Release();

  // The same triangle repeated with reversed winding is not its twin.
  Soup twice{{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 1}};
  TriangleMesh* pair = Make(twice, 1);
  int32_t* twins = pair->FindTwinCorners();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(twins[i], -1);
  PhysicsFree(twins);
  pair->Release();
}

TEST_F(TriangleMeshTest, CreateRefusesIndicesPastTheVertices) {
  const float v[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const uint16_t bad[] = {0, 1, 3};
  EXPECT_EQ(TriangleMesh::Create("m", v, 3, bad, 3, 0, false), nullptr);
}

void ExpectSameMesh(const TriangleMesh& a, const TriangleMesh& b) {
  ASSERT_EQ(a.m_vertices.count, b.m_vertices.count);
  ASSERT_EQ(a.m_triangles.count, b.m_triangles.count);
  EXPECT_EQ(0, std::memcmp(a.m_vertices.data, b.m_vertices.data, 12 * a.m_vertices.count));
  EXPECT_EQ(0, std::memcmp(a.m_triangles.data, b.m_triangles.data, 6 * a.m_triangles.count));
  ASSERT_EQ(a.m_sourceIndex.count, b.m_sourceIndex.count);
  for (uint32_t i = 0; i < a.m_sourceIndex.count; ++i) EXPECT_EQ(a.m_sourceIndex[i], b.m_sourceIndex[i]);
  ASSERT_EQ(a.m_edges.count, b.m_edges.count);
  ASSERT_EQ(a.m_tree.m_nodeCount, b.m_tree.m_nodeCount);
  for (uint32_t i = 0; i < a.m_tree.m_nodeCount; ++i) {
    const MeshTreeNode &x = a.m_tree.m_nodes[i], &y = b.m_tree.m_nodes[i];
    EXPECT_TRUE(std::equal(x.lo, x.lo + 3, y.lo) && std::equal(x.hi, x.hi + 3, y.hi) && x.flags == y.flags &&
                x.first == y.first && x.second == y.second);
  }
}

TEST_F(TriangleMeshTest, ReadsStoredMeshesEqualToBuiltOnes) {
  Soup s = Grid(3);
  const uint16_t degenerate[] = {0, 0, 1};
  s.indices.insert(s.indices.begin() + 6, degenerate, degenerate + 3);
  TriangleMesh* built = Make(s, 1);
  TriangleMesh* dropped = Make(s, 0);
  for (TriangleMesh* source : {built, dropped}) {
    for (int form = 0; form < 3; ++form) {  // old index only, new only, both
      MotionBlobWriter w = WriteMesh(*source, form != 1, form != 0);
      TriangleMesh loaded;
      ASSERT_TRUE(loaded.Load(w.Data(), w.Size())) << (source == built) << form;
      ExpectSameMesh(*source, loaded);
    }
  }
  EXPECT_EQ(dropped->m_sourceIndex[1], 1u);
  EXPECT_EQ(dropped->m_sourceIndex[2], 3u);
  built->Release();
  dropped->Release();
}

TEST_F(TriangleMeshTest, BadStoredMeshesFailTheLoad) {
  TriangleMesh* m = Make(Grid(2), 1);
  const MotionBlobWriter good = WriteMesh(*m, false, false);
  struct Case {
    const char* name;
    size_t offset;  // byte patched in the good blob
    uint8_t value;
  };
  // Offsets inside the good blob: vertex index, edge triangle, tree child.
  const uint32_t triStart = 8 + 12 + 8 + 12 * m->m_vertices.count + 8;
  const uint32_t edgesStart = triStart + 6 * 8 + 8 + 2 * 8 + 8 + 12 * 8 + 8;
  const uint32_t nodesStart = edgesStart + 4 * m->m_edges.count + 8 + 28 + 8;
  const Case cases[] = {
      {"vertex index", triStart, 200},
      {"edge triangle", edgesStart, 99},
      {"tree child backwards", nodesStart + 6, 0},
  };
  for (const Case& c : cases) {
    MotionBlobWriter w = good;
    // Make the tree child internal so that index 0 points back at the root.
    if (std::string(c.name) == "tree child backwards") w.Bytes()[nodesStart + 10] &= uint8_t(~1);
    w.Bytes()[c.offset] = c.value;
    TriangleMesh loaded;
    EXPECT_FALSE(loaded.Load(w.Data(), w.Size())) << c.name;
  }
  // A node whose second child repeats its first: a subtree reached twice
  // (chains of such nodes are walked exponentially often) or a triangle
  // in two leaves.
  for (const bool leaf : {false, true}) {
    MotionBlobWriter w = good;
    bool patched = false;
    for (uint32_t i = 0; i < m->m_tree.m_nodeCount && !patched; ++i) {
      uint8_t* node = w.Bytes().data() + nodesStart + 11 * i;
      if (((node[10] & MeshTreeNode::kFirstLeaf) != 0) != leaf) continue;
      node[8] = node[6];
      node[9] = node[7];
      node[10] = static_cast<uint8_t>(leaf ? node[10] | MeshTreeNode::kSecondLeaf : node[10] & ~MeshTreeNode::kSecondLeaf);
      patched = true;
    }
    ASSERT_TRUE(patched) << leaf;
    TriangleMesh loaded;
    EXPECT_FALSE(loaded.Load(w.Data(), w.Size())) << (leaf ? "a triangle in two leaves" : "a node with two parents");
  }
  MotionBlobWriter noNodes;
  noNodes.Begin(TriangleMesh::kChunkCounts).U32(0).U32(0).U32(0).End();
  noNodes.Begin(MeshTree::kChunkHeader).Pad(24).U32(1).End();
  TriangleMesh loaded;
  EXPECT_FALSE(loaded.Load(noNodes.Data(), noNodes.Size()));
  m->Release();
}

// Seeded damage of a stored mesh (flipped bytes, cut tails, words
// replaced by counts and floats a reader must not trust): each variant
// loads or fails, and a loaded one answers box and ray queries over its
// whole extent without reading outside its arrays (the address sanitizer
// watches).
TEST_F(TriangleMeshTest, DamagedStoredMeshesLoadOrFailCleanly) {
  Soup soup = Grid(3);
  const uint16_t degenerate[] = {0, 0, 1};
  soup.indices.insert(soup.indices.begin() + 6, degenerate, degenerate + 3);
  TriangleMesh* source = Make(soup, 1);
  const std::vector<uint8_t> valid = WriteMesh(*source, true, true).Bytes();
  source->Release();
  const uint32_t words[] = {0, 1, 0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FC00000, 0x7F800000};
  std::mt19937 random(1214);
  constexpr int kVariants = 300;
  int loaded = 0;
  for (int v = 0; v < kVariants && !HasFailure(); ++v) {
    const std::vector<uint8_t> blob = physics_test::DamagedBlob(valid, v, random, words);
    SCOPED_TRACE("variant " + std::to_string(v));
    TriangleMesh mesh;
    if (!mesh.Load(blob.data(), static_cast<uint32_t>(blob.size()))) continue;
    ++loaded;
    std::vector<uint16_t> out(mesh.TriangleCount() + 1);
    const float box[6] = {-100, -100, -100, 100, 100, 100};
    EXPECT_LE(mesh.m_tree.QueryBox(box, out.data(), static_cast<uint32_t>(out.size())), mesh.TriangleCount());
    const ShapeRay ray = DownRay(1.3f, 1.6f, 10, 20, ShapeRay::kBackFaces);
    RayHitList hits;
    mesh.RayCastAll(ray, hits, nullptr);
    EXPECT_LE(hits.Count(), static_cast<int32_t>(mesh.TriangleCount()));
  }
  EXPECT_GT(loaded, 0);
  EXPECT_LT(loaded, kVariants);
}

TEST_F(TriangleMeshTest, ShapeScalesBoxAndRaysAndFiltersTriangleMaterials) {
  TriangleMesh* m = Make(Grid(2));
  {
    TriangleMeshShape shape(m, 0, 1);
    EXPECT_EQ(m->ReferenceCount(), 2);
    shape.m_scale[0] = 2.0f;
    const PhysTransform identity = PhysTransform::Identity();
    float box[6];
    shape.ComputeAabb(box, identity);
    EXPECT_NEAR(box[0], 0.0f, 1e-4f);
    EXPECT_NEAR(box[3], 4.0f, 1e-3f);
    ShapeRay ray{};
    ray.origin[0] = 3.5f, ray.origin[1] = 0.2f, ray.origin[2] = 1;
    ray.direction[2] = -1;
    ray.length = 2;
    ray.materialAnyOf = 0xFFFFFFFFu;
    RayHitList hits;
    ASSERT_TRUE(shape.RayCastAll(ray, hits));
    EXPECT_EQ(hits[0].material, shape.m_material);
    // Per-triangle materials: ids 1 and 2, triangles alternate.
    PhysicsMaterial* mats[2] = {new PhysicsMaterial("a", 0.5f, 1, 0), new PhysicsMaterial("b", 0.5f, 2, 0)};
    shape.SetMaterials(mats, 2);
    const uint32_t words[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    shape.SetTriangleMaterials(words);
    ASSERT_TRUE(shape.RayCastAll(ray, hits));
    const int32_t feature = hits[0].feature;
    EXPECT_EQ(hits[0].material, mats[words[feature]]);
    ray.materialAnyOf = mats[words[feature]]->m_materialId == 1 ? 2u : 1u;
    EXPECT_FALSE(shape.RayCastAny(ray));
    Shape* copy = shape.Clone();
    EXPECT_EQ(m->ReferenceCount(), 3);
    delete copy;
    shape.ClearMaterials();
  }
  EXPECT_EQ(m->ReferenceCount(), 1);
  m->Release();
}

}  // namespace

namespace {

using namespace motion;
using testsupport::MotionBlobWriter;

// Shape chunks after the header: mesh reference (index 0 of the reader's
// table) with an optional scale, material counts, bytes, references.
MotionBlobWriter ShapeBlob(bool withScale, uint32_t bytes, uint8_t value, uint32_t materialCount) {
  MotionBlobWriter w;
  w.Begin(Shape::kChunkMaterial).Ref(kTypeMaterial, 1).End();
  w.Begin(TriangleMeshShape::kChunkMesh).Ref(kTypeTriangleMesh, 0);
  if (withScale) w.F32(2).F32(3).F32(4);
  w.End();
  w.Begin(TriangleMeshShape::kChunkMaterialCounts).U32(bytes).U32(materialCount).End();
  w.Begin(TriangleMeshShape::kChunkTriangleMaterials).Pad(bytes, value).End();
  w.Begin(TriangleMeshShape::kChunkMaterials);
  for (uint32_t i = 0; i < materialCount; ++i) w.Ref(kTypeMaterial, 1);
  w.End();
  return w;
}

TEST_F(TriangleMeshTest, ShapesReadFromDataTakeTheMeshScaleAndMaterials) {
  TriangleMesh* m = Make(Grid(1));
  PhysicsMaterial* material = new PhysicsMaterial("m", 0.5f, 4, 0.0f);
  material->AddRef();
  struct Case {
    bool scale;
    uint32_t bytes;
    uint8_t value;
    bool ok;
    float expectScale;
  } cases[] = {{false, 2, 0, true, 1.0f}, {true, 2, 0, true, 2.0f}, {true, 2, 1, false, 2.0f}};
  for (const Case& c : cases) {
    const MotionBlobWriter blob = ShapeBlob(c.scale, c.bytes, c.value, 1);
    MotionDataReader reader(blob.Data(), blob.Size());
    reader.RegisterObject(m, kTypeTriangleMesh);
    reader.RegisterObject(material, kTypeMaterial);
    auto* shape = new TriangleMeshShape();
    shape->DropMaterial();
    shape->Read(reader);
    EXPECT_EQ(!reader.HasError(), c.ok);
    reader.Close();
    EXPECT_EQ(shape->m_mesh, m);
    EXPECT_FLOAT_EQ(shape->m_scale[0], c.expectScale);
    if (c.ok) {
      EXPECT_EQ(shape->m_materials.count, 1u);
      EXPECT_EQ(shape->TriangleMaterial(1), material);
    }
    delete shape;
  }
  EXPECT_EQ(m->ReferenceCount(), 1);
  EXPECT_EQ(material->ReferenceCount(), 1);
  material->Release();
  m->Release();
}

}  // namespace
