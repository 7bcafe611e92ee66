// Convex hulls of point clouds, and the faces and edges of a closed
// triangle surface.
#include "runtime/convexhull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "library_fixture.h"
#include "runtime/convexhullbuilder.h"

namespace {

using namespace motion;
using ConvexHullTest = physics_test::LibraryTest;

using Points = std::vector<float>;

struct HullV3 {
  double x, y, z;
};
HullV3 HullSub(HullV3 a, HullV3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
HullV3 HullCross(HullV3 a, HullV3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double HullDot(HullV3 a, HullV3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Hull {
  int32_t code;
  std::vector<HullV3> vertices;
  std::vector<std::array<uint16_t, 3>> triangles;
  Points flat;                    // the vertices as the builder wrote them
  std::vector<uint16_t> indices;  // three per triangle
};

Hull Build(const Points& p, float tolerance) {
  ConvexHullResult result;
  Hull hull;
  hull.code = BuildConvexHull(result, p.data(), static_cast<uint32_t>(p.size() / 3), tolerance);
  for (uint32_t i = 0; i < result.vertices.count; ++i) {
    hull.vertices.push_back({result.vertices[i].x, result.vertices[i].y, result.vertices[i].z});
    hull.flat.insert(hull.flat.end(), {result.vertices[i].x, result.vertices[i].y, result.vertices[i].z});
  }
  for (uint32_t i = 0; i < result.triangles.count; ++i) {
    const uint16_t* t = result.triangles[i].index;
    hull.triangles.push_back({t[0], t[1], t[2]});
    hull.indices.insert(hull.indices.end(), t, t + 3);
  }
  result.Clear();
  return hull;
}

// Every directed edge has exactly one reverse: a closed, consistently
// wound surface.
void ExpectClosed(const Hull& h) {
  std::map<std::pair<int, int>, int> edges;
  for (const auto& t : h.triangles) {
    for (int k = 0; k < 3; ++k) ++edges[{t[k], t[(k + 1) % 3]}];
  }
  for (const auto& [edge, n] : edges) {
    EXPECT_EQ(n, 1) << edge.first << "->" << edge.second;
    EXPECT_EQ(edges.count({edge.second, edge.first}), 1u) << edge.first << "->" << edge.second << " has no twin";
  }
}

// Every input point lies below every triangle's plane, up to slack.
void ExpectContains(const Hull& h, const Points& p, double slack) {
  for (const auto& t : h.triangles) {
    const HullV3 a = h.vertices[t[0]], b = h.vertices[t[1]], c = h.vertices[t[2]];
    HullV3 n = HullCross(HullSub(b, a), HullSub(c, a));
    const double length = std::sqrt(HullDot(n, n));
    ASSERT_GT(length, 0.0) << "thin triangle";
    n = {n.x / length, n.y / length, n.z / length};
    for (size_t i = 0; i < p.size(); i += 3) {
      EXPECT_LE(HullDot(n, HullSub({p[i], p[i + 1], p[i + 2]}, a)), slack) << "point " << i / 3;
    }
  }
}

Points CubeCorners(float lo, float hi) {
  Points p;
  for (int i = 0; i < 8; ++i) {
    p.insert(p.end(), {(i & 1) ? hi : lo, (i & 2) ? hi : lo, (i & 4) ? hi : lo});
  }
  return p;
}

TEST_F(ConvexHullTest, HullRefusesDegenerateClouds) {
  const struct {
    const char* name;
    Points points;
    int32_t code;
  } cases[] = {
      {"three points", {0, 0, 0, 1, 0, 0, 0, 1, 0}, kHullTooFewPoints},
      {"a plane", {0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 0.5f, 0.3f, 1}, kHullFlat},
      {"a line along x", {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0}, kHullFlat},
      {"a diagonal line", {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 0.5f, 0.5f, 0.5f}, kHullCollinear},
      {"a plane tilted off every axis", {0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 2, 0.5f, 0.5f, 1}, kHullFlat},
  };
  for (const auto& c : cases) {
    ConvexHullResult result;
    result.vertices.Append({9, 9, 9});  // left over from an earlier build
    EXPECT_EQ(BuildConvexHull(result, c.points.data(), static_cast<uint32_t>(c.points.size() / 3), 0.03f), c.code)
        << c.name;
    EXPECT_EQ(result.vertices.count, 0u) << c.name;
    EXPECT_EQ(result.triangles.count, 0u) << c.name;
    result.Clear();
  }
}

TEST_F(ConvexHullTest, CubeHullKeepsOnlyItsCornersWithOutwardTriangles) {
  Points p = CubeCorners(-1.0f, 3.0f);  // extent 4: tolerance 0.03 is 0.12 here
  const Points extra = {
      1.0f,  1.0f,  1.0f,   // centre
      3.0f,  1.0f,  0.5f,   // on the +x face
      1.0f,  -1.0f, 2.0f,   // on the -y face
      0.0f,  3.0f,  3.0f,   // on an edge
      3.1f,  1.0f,  1.0f,   // outside +x by 0.025 normalised: under the tolerance
      -1.0f, -1.0f, -1.0f,  // a corner given twice
  };
  p.insert(p.end(), extra.begin(), extra.end());
  const Hull h = Build(p, 0.03f);
  ASSERT_EQ(h.code, 0);
  ASSERT_EQ(h.vertices.size(), 8u);
  ASSERT_EQ(h.triangles.size(), 12u);
  // The corners in ascending input order, copied exactly.
  const Points corners = CubeCorners(-1.0f, 3.0f);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(h.vertices[i].x, corners[3 * i]);
    EXPECT_EQ(h.vertices[i].y, corners[3 * i + 1]);
    EXPECT_EQ(h.vertices[i].z, corners[3 * i + 2]);
  }
  ExpectClosed(h);
  for (const auto& t : h.triangles) {
    const HullV3 a = h.vertices[t[0]], b = h.vertices[t[1]], c = h.vertices[t[2]];
    const HullV3 centre = {(a.x + b.x + c.x) / 3 - 1, (a.y + b.y + c.y) / 3 - 1, (a.z + b.z + c.z) / 3 - 1};
    EXPECT_GT(HullDot(HullCross(HullSub(b, a), HullSub(c, a)), centre), 0.0) << "normal points inwards";
  }
  // Its coplanar triangles merge into the cube's six faces.
  ConvexHull* faces = ConvexHull::FromTriangles(h.flat.data(), 8, h.indices.data(), 12);
  ASSERT_NE(faces, nullptr);
  EXPECT_EQ(faces->faceCount, 6);
  EXPECT_EQ(faces->edgeCount, 12);
  for (uint32_t f = 0; f < faces->faceCount; ++f) EXPECT_EQ(faces->faces[f].vertexCount, 4);
  ConvexHull::Free(faces);
  // Beyond the tolerance the same point becomes a corner.
  p[3 * 12] = 3.2f;
  const Hull wider = Build(p, 0.03f);
  ASSERT_EQ(wider.code, 0);
  EXPECT_EQ(wider.vertices.size(), 9u);
  ExpectClosed(wider);
}

TEST_F(ConvexHullTest, RandomCloudsGiveClosedHullsHoldingEveryPoint) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int round = 0; round < 20; ++round) {
    Points p;
    const int count = 4 + round * 15;
    const float scale[3] = {1.0f + round, 0.5f, 20.0f};  // anisotropic: the builder normalises
    for (int i = 0; i < count; ++i) {
      float v[3];
      do {
        for (float& c : v) c = unit(random);
      } while (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 1.0f);
      p.insert(p.end(), {v[0] * scale[0], v[1] * scale[1], v[2] * scale[2]});
    }
    for (float tolerance : {0.0f, 0.03f}) {
      const Hull h = Build(p, tolerance);
      ASSERT_EQ(h.code, 0);
      ASSERT_GE(h.vertices.size(), 4u);
      EXPECT_EQ(h.triangles.size(), 2 * h.vertices.size() - 4) << "a closed triangulated sphere";
      ExpectClosed(h);
      // Points left out lie within the tolerance of the hull, measured in
      // units of the largest extent.
      ExpectContains(h, p, (tolerance + 1e-4) * 2.0 * 20.0);
      for (const HullV3& v : h.vertices) {
        bool input = false;
        for (size_t i = 0; i < p.size() && !input; i += 3) input = v.x == p[i] && v.y == p[i + 1] && v.z == p[i + 2];
        EXPECT_TRUE(input);
      }
    }
  }
}

using Position = std::array<float, 3>;

// The corners of a cloud's hull found by brute force: every plane through
// three points with all points on one side supports the hull; a point is
// a corner when it lies strictly farthest of all other positions along the
// sum of the outward normals of the planes through it (on a face or an
// edge that sum leaves other points level with it). Positions, sorted.
std::vector<Position> BruteForceCorners(const Points& p) {
  const size_t n = p.size() / 3;
  const auto at = [&](size_t i) { return HullV3{p[3 * i], p[3 * i + 1], p[3 * i + 2]}; };
  std::vector<HullV3> normalSum(n, HullV3{0, 0, 0});
  std::vector<bool> onSurface(n, false);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      for (size_t k = j + 1; k < n; ++k) {
        HullV3 normal = HullCross(HullSub(at(j), at(i)), HullSub(at(k), at(i)));
        const double length = std::sqrt(HullDot(normal, normal));
        if (length < 1e-9) continue;
        normal = {normal.x / length, normal.y / length, normal.z / length};
        bool below = true, above = true;
        for (size_t m = 0; m < n; ++m) {
          const double d = HullDot(normal, HullSub(at(m), at(i)));
          below = below && d <= 1e-9;
          above = above && d >= -1e-9;
        }
        if (!below && !above) continue;
        const double sign = below ? 1.0 : -1.0;
        for (size_t c : {i, j, k}) {
          onSurface[c] = true;
          normalSum[c] = {normalSum[c].x + sign * normal.x, normalSum[c].y + sign * normal.y,
                          normalSum[c].z + sign * normal.z};
        }
      }
    }
  }
  std::vector<Position> corners;
  for (size_t i = 0; i < n; ++i) {
    if (!onSurface[i]) continue;
    const HullV3 d = normalSum[i];
    bool strict = true;
    for (size_t m = 0; m < n && strict; ++m) {
      const HullV3 q = at(m);
      if (q.x == at(i).x && q.y == at(i).y && q.z == at(i).z) continue;
      strict = HullDot(d, HullSub(at(i), q)) > 1e-9 * std::sqrt(HullDot(d, d));
    }
    if (strict) corners.push_back({p[3 * i], p[3 * i + 1], p[3 * i + 2]});
  }
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  return corners;
}

TEST_F(ConvexHullTest, HullCornersMatchABruteForceHull) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const auto inBox = [&](int count) {
    Points p;
    for (int i = 0; i < 3 * count; ++i) p.push_back(unit(random) * (i % 3 == 2 ? 0.01f : 4.0f));
    return p;
  };
  const auto onSphere = [&](int count) {
    Points p;
    for (int i = 0; i < count; ++i) {
      const float v[3] = {normal(random), normal(random), normal(random)};
      const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      p.insert(p.end(), {3.0f * v[0] / length, 3.0f * v[1] / length, 3.0f * v[2] / length});
    }
    return p;
  };
  // A unit cube's corners, then a grid of points on each of its faces and
  // edges and inside it: most points coplanar, many collinear.
  Points gridCube = CubeCorners(0.0f, 1.0f);
  for (int i = 0; i <= 4; ++i) {
    for (int j = 0; j <= 4; ++j) {
      for (int k = 0; k <= 4; ++k) {
        if ((i % 4 == 0) + (j % 4 == 0) + (k % 4 == 0) == 3) continue;
        if ((i + j + k) % 2 == 0) gridCube.insert(gridCube.end(), {i / 4.0f, j / 4.0f, k / 4.0f});
      }
    }
  }
  // A sphere cloud with every point given twice, the copies in another order.
  Points twice = onSphere(20);
  for (size_t i = twice.size(); i != 0; i -= 3) twice.insert(twice.end(), {twice[i - 3], twice[i - 2], twice[i - 1]});
  Points flat = inBox(20);
  for (size_t i = 0; i < flat.size(); i += 3) flat[i + 2] = 0.5f * flat[i] - 0.25f * flat[i + 1];
  const struct {
    const char* name;
    Points points;
    float tolerance;
    int32_t code;
    bool everyPoint;  // every point a corner: too many points for the brute force
  } cases[] = {
      {"in a thin box", inBox(40), 0.0f, 0, false},
      {"on a sphere", onSphere(40), 0.0f, 0, false},
      {"on a sphere, small tolerance", onSphere(40), 1e-6f, 0, false},
      {"coplanar and collinear grid", gridCube, 0.03f, 0, false},
      {"duplicate points", twice, 1e-6f, 0, false},
      {"a flat cloud", flat, 0.0f, kHullFlat, false},
      {"three points", inBox(3), 0.0f, kHullTooFewPoints, false},
      {"2,000 points on a sphere", onSphere(2000), 0.0f, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Hull h = Build(c.points, c.tolerance);
    ASSERT_EQ(h.code, c.code);
    if (c.code != 0) {
      EXPECT_TRUE(h.vertices.empty());
      EXPECT_TRUE(h.triangles.empty());
      continue;
    }
    ExpectClosed(h);
    EXPECT_EQ(h.triangles.size(), 2 * h.vertices.size() - 4);
    ExpectContains(h, c.points, 1e-5);
    std::vector<Position> vertices;
    for (const HullV3& v : h.vertices) vertices.push_back({float(v.x), float(v.y), float(v.z)});
    std::sort(vertices.begin(), vertices.end());
    std::vector<Position> expected;
    for (size_t i = 0; c.everyPoint && i < c.points.size(); i += 3)
      expected.push_back({c.points[i], c.points[i + 1], c.points[i + 2]});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(vertices, c.everyPoint ? expected : BruteForceCorners(c.points));
    EXPECT_EQ(std::unique(vertices.begin(), vertices.end()), vertices.end()) << "a corner twice";
  }
}

// Faces and edges of triangle surfaces.

struct Surface {
  Points vertices;
  std::vector<uint16_t> indices;
};

Surface Cube() {
  Surface s{CubeCorners(0.0f, 1.0f), {}};
  // Corner i has x = bit 0, y = bit 1, z = bit 2; two triangles per face,
  // counter-clockwise seen from outside.
  s.indices = {0, 2, 3, 0, 3, 1,   // z = 0 (normal -z)
               4, 5, 7, 4, 7, 6,   // z = 1
               0, 1, 5, 0, 5, 4,   // y = 0
               2, 6, 7, 2, 7, 3,   // y = 1
               0, 4, 6, 0, 6, 2,   // x = 0
               1, 3, 7, 1, 7, 5};  // x = 1
  return s;
}

ConvexHull* HullOf(const Surface& s) {
  return ConvexHull::FromTriangles(s.vertices.data(), static_cast<uint32_t>(s.vertices.size() / 3), s.indices.data(),
                                   static_cast<uint32_t>(s.indices.size() / 3));
}

HullV3 HullVertex(const ConvexHull& h, uint16_t i) { return {h.vertices[i].x, h.vertices[i].y, h.vertices[i].z}; }

std::vector<uint16_t> Loop(const ConvexHull& h, uint32_t f) {
  return {h.indices + h.faces[f].firstIndex, h.indices + h.faces[f].firstIndex + h.faces[f].vertexCount};
}

// Loops run counter-clockwise seen from outside, planes hold their loops,
// and every edge runs along its first face's loop and against its
// second's.
void ExpectSoundHull(const ConvexHull& h, HullV3 inside) {
  for (uint32_t f = 0; f < h.faceCount; ++f) {
    const std::vector<uint16_t> loop = Loop(h, f);
    const HullV3 n = {h.faces[f].plane[0], h.faces[f].plane[1], h.faces[f].plane[2]};
    HullV3 winding = {0, 0, 0};
    for (size_t k = 0; k < loop.size(); ++k) {
      const HullV3 a = HullVertex(h, loop[k]), b = HullVertex(h, loop[(k + 1) % loop.size()]);
      const HullV3 c = HullCross(a, b);
      winding = {winding.x + c.x, winding.y + c.y, winding.z + c.z};
      EXPECT_NEAR(HullDot(n, a), h.faces[f].plane[3], 1e-5) << "face " << f;
    }
    EXPECT_GT(HullDot(winding, n), 0.0) << "face " << f << " winds clockwise";
    EXPECT_LT(HullDot(n, inside), h.faces[f].plane[3]) << "face " << f << " faces inwards";
  }
  const auto runs = [&](uint16_t face, uint16_t u, uint16_t v) {
    const std::vector<uint16_t> loop = Loop(h, face);
    for (size_t k = 0; k < loop.size(); ++k) {
      if (loop[k] == u && loop[(k + 1) % loop.size()] == v) return true;
    }
    return false;
  };
  for (uint32_t e = 0; e < h.edgeCount; ++e) {
    const HullEdge& edge = h.edges[e];
    EXPECT_TRUE(runs(edge.face[0], edge.vertex[0], edge.vertex[1])) << "edge " << e;
    EXPECT_TRUE(runs(edge.face[1], edge.vertex[1], edge.vertex[0])) << "edge " << e;
  }
}

TEST_F(ConvexHullTest, CubeSurfaceMergesIntoSixQuadrilaterals) {
  ConvexHull* h = HullOf(Cube());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->vertexCount, 8);
  EXPECT_EQ(h->faceCount, 6);
  EXPECT_EQ(h->edgeCount, 12);
  EXPECT_EQ(h->IndexCount(), 24u);
  for (uint32_t f = 0; f < h->faceCount; ++f) EXPECT_EQ(h->faces[f].vertexCount, 4) << f;
  ExpectSoundHull(*h, {0.5, 0.5, 0.5});
  // The block: header, then the arrays back to back.
  const auto* base = reinterpret_cast<const unsigned char*>(h);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(h->vertices), base + sizeof(ConvexHull));
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(h->faces), base + sizeof(ConvexHull) + 8 * 12);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(h->edges), base + sizeof(ConvexHull) + 8 * 12 + 6 * 20);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(h->indices), base + sizeof(ConvexHull) + 8 * 12 + 6 * 20 + 12 * 8);
  ConvexHull::Free(h);
}

TEST_F(ConvexHullTest, TetrahedronKeepsFourFacesAndSixEdges) {
  const Surface tetra = {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}};
  ConvexHull* h = HullOf(tetra);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->faceCount, 4);
  EXPECT_EQ(h->edgeCount, 6);
  ExpectSoundHull(*h, {0.1, 0.1, 0.1});
  ConvexHull::Free(h);
}

// Two triangles folded along a shared edge by an angle: they merge only
// below 0.05 radians, and only when the merged quadrilateral is flat
// within 5e-4.
TEST_F(ConvexHullTest, FoldedTrianglesMergeBelowTheAngle) {
  const struct {
    float angle;
    float width;  // distance of the apexes from the shared edge
    int faces;
  } cases[] = {{0.04f, 0.01f, 1}, {0.06f, 0.01f, 2}, {0.04f, 1.0f, 2}, {0.0f, 1.0f, 1}};
  for (const auto& c : cases) {
    const Surface s = {
        {0, 0, 0, 1, 0, 0, 0.5f, c.width, 0, 0.5f, -c.width * std::cos(c.angle), c.width * std::sin(c.angle)},
        {0, 1, 2, 1, 0, 3}};
    ConvexHull* h = HullOf(s);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->faceCount, c.faces) << c.angle << " " << c.width;
    if (c.faces == 1) {
      EXPECT_EQ(Loop(*h, 0).size(), 4u);
      EXPECT_EQ(h->edgeCount, 4) << "the shared edge is gone";
      for (uint32_t e = 0; e < h->edgeCount; ++e) EXPECT_EQ(h->edges[e].face[0], 0);
    } else {
      EXPECT_EQ(h->edgeCount, 5);
    }
    ConvexHull::Free(h);
  }
}

TEST_F(ConvexHullTest, NearestFaceAboveAPoint) {
  ConvexHull* h = HullOf(Cube());
  ASSERT_NE(h, nullptr);
  const auto faceWithNormal = [&](float x, float y, float z) {
    for (uint32_t f = 0; f < h->faceCount; ++f) {
      if (h->faces[f].plane[0] == x && h->faces[f].plane[1] == y && h->faces[f].plane[2] == z) return int32_t(f);
    }
    return int32_t(-1);
  };
  const int32_t px = faceWithNormal(1, 0, 0), py = faceWithNormal(0, 1, 0);
  ASSERT_GE(px, 0);
  ASSERT_GE(py, 0);
  const struct {
    PhysVector4 point;
    bool found;
    int32_t face;
    float distance;
  } cases[] = {
      {PhysVector4::Make(1.5f, 0.5f, 0.5f, 0), true, px, 0.5f},
      {PhysVector4::Make(1.2f, 1.5f, 0.5f, 0), true, px, 0.2f},                    // nearer of two faces above
      {PhysVector4::Make(1.25f, 1.25f, 0.5f, 0), true, px < py ? px : py, 0.25f},  // a tie: the lower index
      {PhysVector4::Make(0.5f, 0.5f, 0.5f, 0), false, -1, 0},
      {PhysVector4::Make(1.0f, 0.5f, 0.5f, 0), false, -1, 0},  // on the surface
  };
  for (const auto& c : cases) {
    ConvexHull::NearestFace result = {-1.0f, -7};
    ASSERT_EQ(h->FindNearestFaceAbove(c.point, result), c.found) << c.point.X() << "," << c.point.Y();
    if (!c.found) {
      EXPECT_EQ(result.face, -7) << "untouched";
      continue;
    }
    EXPECT_EQ(result.face, c.face);
    EXPECT_FLOAT_EQ(result.distance, c.distance);
  }
  ConvexHull::Free(h);
}

}  // namespace
