// The tessellator's entry points: single contours, regions with inner
// contours and their tag words, crossings that make new pool vertices, and
// seeded random polygons whose triangles must cover exactly the polygon.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "sextan/tessellator/tessellator.h"
#include "sextan/tessellator/trianglecleanup.h"
#include "sextan/tessellator/tessrun.h"
#include "tessellatorfixtures.h"

namespace Sextan::testing {
namespace {

// Clockwise in x-y.
const std::vector<Pt> kSquareCw = {{0, 0}, {0, 4}, {4, 4}, {4, 0}};

std::vector<Pt> Reversed(std::vector<Pt> p) { return {p.rbegin(), p.rend()}; }
std::vector<Pt> Box(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}; }

TEST(TessellatorTest, SingleContourCases) {
  MeshPtr mesh = NewMesh();
  Tessellator tess;
  ASSERT_TRUE(tess.IsValid());

  // Two points: both outputs emptied, false.
  {
    Contour c;
    AddContour(*mesh, {{0, 0}, {1, 0}}, c);
    TriLists l;
    l.triangles.Append(7);
    l.neighbours.Append(7);
    EXPECT_FALSE(tess.TessellateContour(c.points, c.ids, l.triangles, l.neighbours, mesh.get()));
    EXPECT_EQ(l.triangles.GetCount(), 0u);
    EXPECT_EQ(l.neighbours.GetCount(), 0u);
  }
  // A clockwise triangle: one triangle of its ids, counter-clockwise, tag 1,
  // no neighbours.
  {
    Contour c;
    AddContour(*mesh, {{0, 0}, {0, 1}, {1, 0}}, c);
    TriLists l;
    ASSERT_TRUE(tess.TessellateContour(c.points, c.ids, l.triangles, l.neighbours, mesh.get()));
    ASSERT_EQ(l.Count(), 1u);
    EXPECT_GT(SignedArea(*mesh, l, 0), 0.0f);
    std::vector<int32_t> ids = {l.triangles[0], l.triangles[1], l.triangles[2]};
    for (int32_t id : c.ids) EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
    EXPECT_EQ(l.Tag(0), 1);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(l.neighbours[k], -1);
  }
  // The same points counter-clockwise enclose nothing.
  {
    Contour c;
    AddContour(*mesh, {{0, 0}, {1, 0}, {0, 1}}, c);
    TriLists l;
    EXPECT_TRUE(tess.TessellateContour(c.points, c.ids, l.triangles, l.neighbours, mesh.get()));
    EXPECT_EQ(l.Count(), 0u);
  }
  // A square: two triangles over its area, linked to each other; a concave
  // L shape keeps its area and links.
  for (const std::vector<Pt>& poly : {kSquareCw, Reversed({{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}})}) {
    Contour c;
    AddContour(*mesh, poly, c);
    TriLists l;
    ASSERT_TRUE(tess.TessellateContour(c.points, c.ids, l.triangles, l.neighbours, mesh.get()));
    EXPECT_EQ(l.Count(), poly.size() - 2);
    EXPECT_NEAR(CheckTriangles(*mesh, l), -PolygonArea(poly), 1e-4);
  }
}

TEST(TessellatorTest, CollinearDuplicateAndNearPoints) {
  MeshPtr mesh = NewMesh();
  Tessellator tess;
  // A repeated point, a point 5e-5 from another and a collinear point on an
  // edge: the square's area, every triangle with three distinct ids.
  const std::vector<Pt> poly = {{0, 0}, {0, 2}, {0, 4}, {4, 4}, {4, 4}, {4, 0.00005f}, {4, 0}};
  Contour c;
  AddContour(*mesh, poly, c);
  TriLists l;
  ASSERT_TRUE(tess.TessellateContour(c.points, c.ids, l.triangles, l.neighbours, mesh.get()));
  EXPECT_NEAR(CheckTriangles(*mesh, l), 16.0, 1e-3);
  for (uint32_t t = 0; t < l.Count(); ++t) {
    EXPECT_NE(l.triangles[t * 4], l.triangles[t * 4 + 1]);
    EXPECT_NE(l.triangles[t * 4 + 1], l.triangles[t * 4 + 2]);
    EXPECT_NE(l.triangles[t * 4], l.triangles[t * 4 + 2]);
  }
  // The collinear middle point of the left side is a corner of a triangle.
  bool middleUsed = false;
  for (uint32_t i = 0; i < l.triangles.GetCount(); ++i) middleUsed = middleUsed || l.triangles[i] == c.ids[1];
  EXPECT_TRUE(middleUsed);
}

TEST(TessellatorTest, BowTieGivesOnlyThePositiveLobeWithANewPoolVertex) {
  MeshPtr mesh = NewMesh();
  Tessellator tess;
  // Edges (0,0)-(0,2) and (2,0)-(2,2) joined crosswise: the lobes meet at
  // (1,1); one runs clockwise (inside), the other counter-clockwise.
  const std::vector<Pt> poly = {{0, 0}, {0, 2}, {2, 0}, {2, 2}};
  Contour c;
  AddContour(*mesh, poly, c);
  const uint32_t before = mesh->GetVertexPool().GetVertexCount();
  TriLists l;
  ASSERT_TRUE(tess.TessellateContour(c.points, c.ids, l.triangles, l.neighbours, mesh.get()));
  ASSERT_EQ(mesh->GetVertexPool().GetVertexCount(), before + 1);
  const NavVector made = PositionOf(*mesh, static_cast<int32_t>(before));
  EXPECT_NEAR(made.x, 1.0f, 1e-4f);
  EXPECT_NEAR(made.y, 1.0f, 1e-4f);
  EXPECT_TRUE(mesh->GetVertexPool().GetVertex(before).IsFixed());
  ASSERT_EQ(l.Count(), 1u);
  EXPECT_NEAR(CheckTriangles(*mesh, l), 1.0, 1e-4);
  // The left lobe (0,0),(0,2),(1,1) runs clockwise.
  EXPECT_LT(Centroid(*mesh, l, 0).x, 1.0f);
  bool usesNew = false;
  for (uint32_t k = 0; k < 3; ++k) usesNew = usesNew || l.triangles[k] == static_cast<int32_t>(before);
  EXPECT_TRUE(usesNew);
}

struct Regions {
  NavArray<NavArray<NavVector>> inner;
  NavArray<NavArray<int32_t>> innerIds;
  Contour outer;

  void AddInner(NavMesh& mesh, const std::vector<Pt>& pts) {
    Contour c;
    AddContour(mesh, pts, c);
    inner.Resize(inner.GetCount() + 1);
    innerIds.Resize(innerIds.GetCount() + 1);
    inner[inner.GetCount() - 1].Assign(c.points);
    innerIds[innerIds.GetCount() - 1].Assign(c.ids);
  }
  ~Regions() {
    for (auto& a : inner) a.Release();
    for (auto& a : innerIds) a.Release();
  }
};

TEST(TessellatorTest, RegionsTagInnerSquareAndOuterArea) {
  MeshPtr mesh = NewMesh();
  Tessellator tess;
  Regions r;
  // Outer given counter-clockwise: it is reversed in place, ids too.
  AddContour(*mesh, Reversed(Box(0, 0, 10, 10)), r.outer);
  const int32_t firstId = r.outer.ids[0], lastId = r.outer.ids[3];
  r.AddInner(*mesh, Box(3, 3, 6, 6));
  TriLists l;
  {
    TriLists none;
    NavArray<NavArray<NavVector>> noInner;
    NavArray<NavArray<int32_t>> noIds;
    EXPECT_TRUE(tess.TessellateRegions(noInner, noIds, r.outer.points, r.outer.ids, none.triangles, none.neighbours,
                                       mesh.get()));
    EXPECT_EQ(none.Count(), 0u);
  }
  ASSERT_TRUE(tess.TessellateRegions(r.inner, r.innerIds, r.outer.points, r.outer.ids, l.triangles, l.neighbours,
                                     mesh.get()));
  EXPECT_EQ(r.outer.ids[0], lastId);
  EXPECT_EQ(r.outer.ids[3], firstId);
  EXPECT_EQ(r.outer.points[1].x, 0.0f);
  EXPECT_EQ(r.outer.points[1].y, 10.0f);
  EXPECT_NEAR(CheckTriangles(*mesh, l), 100.0, 1e-3);
  double innerArea = 0.0;
  for (uint32_t t = 0; t < l.Count(); ++t) {
    const NavVector c = Centroid(*mesh, l, t);
    const bool inInner = c.x > 3 && c.x < 6 && c.y > 3 && c.y < 6;
    EXPECT_EQ(l.Tag(t), inInner ? 3 : 1) << "triangle " << t;
    if (inInner) innerArea += SignedArea(*mesh, l, t);
  }
  EXPECT_NEAR(innerArea, 9.0, 1e-4);
  // Every edge of the inner square is an edge of some triangle.
  for (uint32_t e = 0; e < 4; ++e) {
    const int32_t a = r.innerIds[0][e], b = r.innerIds[0][(e + 1) % 4];
    bool found = false;
    for (uint32_t t = 0; t < l.Count() && !found; ++t) {
      for (uint32_t k = 0; k < 3; ++k) {
        const int32_t p = l.triangles[t * 4 + k], q = l.triangles[t * 4 + (k + 1) % 3];
        found = found || (p == a && q == b) || (p == b && q == a);
      }
    }
    EXPECT_TRUE(found) << "inner edge " << e;
  }
}

TEST(TessellatorTest, RegionsInnerOutsideAndCrossingOuter) {
  MeshPtr mesh = NewMesh();
  Tessellator tess;
  Regions r;
  AddContour(*mesh, Box(0, 0, 4, 4), r.outer);
  // Sticks out to the right: the crossings become pool vertices.
  r.AddInner(*mesh, Box(2, 1, 6, 3));
  const uint32_t before = mesh->GetVertexPool().GetVertexCount();
  TriLists l;
  ASSERT_TRUE(tess.TessellateRegions(r.inner, r.innerIds, r.outer.points, r.outer.ids, l.triangles, l.neighbours,
                                     mesh.get()));
  EXPECT_EQ(mesh->GetVertexPool().GetVertexCount(), before + 2);
  EXPECT_NEAR(CheckTriangles(*mesh, l), 16.0 + 4.0, 1e-3);
  double outside = 0.0, sharedArea = 0.0;
  for (uint32_t t = 0; t < l.Count(); ++t) {
    const NavVector c = Centroid(*mesh, l, t);
    if (c.x > 4) {
      EXPECT_EQ(l.Tag(t), 2) << "outside the outer contour, in inner 0";
      outside += SignedArea(*mesh, l, t);
    } else if (c.x > 2 && c.y > 1 && c.y < 3) {
      EXPECT_EQ(l.Tag(t), 3);
      sharedArea += SignedArea(*mesh, l, t);
    } else {
      EXPECT_EQ(l.Tag(t), 1);
    }
  }
  EXPECT_NEAR(outside, 4.0, 1e-3);
  EXPECT_NEAR(sharedArea, 4.0, 1e-3);
}

TEST(TessellatorTest, RegionsTouchingInnerContours) {
  MeshPtr mesh = NewMesh();
  Tessellator tess;
  Regions r;
  AddContour(*mesh, Box(0, 0, 6, 6), r.outer);
  // Two inner squares sharing an edge (with their own ids at the same
  // places) and one touching the outer border along its edge.
  r.AddInner(*mesh, Box(1, 1, 3, 3));
  r.AddInner(*mesh, Box(3, 1, 5, 3));
  r.AddInner(*mesh, Box(0, 4, 2, 6));
  TriLists l;
  ASSERT_TRUE(tess.TessellateRegions(r.inner, r.innerIds, r.outer.points, r.outer.ids, l.triangles, l.neighbours,
                                     mesh.get()));
  EXPECT_NEAR(CheckTriangles(*mesh, l), 36.0, 1e-3);
  double area[4] = {0, 0, 0, 0};
  for (uint32_t t = 0; t < l.Count(); ++t) {
    const NavVector c = Centroid(*mesh, l, t);
    int expected = 1;
    if (c.y > 1 && c.y < 3 && c.x > 1 && c.x < 3) expected = 3;
    if (c.y > 1 && c.y < 3 && c.x > 3 && c.x < 5) expected = 5;
    if (c.y > 4 && c.x < 2) expected = 7;
    EXPECT_EQ(l.Tag(t), expected) << "triangle " << t;
    area[expected / 2] += SignedArea(*mesh, l, t);
  }
  EXPECT_NEAR(area[1], 4.0, 1e-3);
  EXPECT_NEAR(area[2], 4.0, 1e-3);
  EXPECT_NEAR(area[3], 4.0, 1e-3);
}

TEST(TessellatorTest, ThirtyOneInnerContoursTakeTwoPassesAndDecodeTheirIndex) {
  MeshPtr mesh = NewMesh();
  Tessellator tess;
  Regions r;
  AddContour(*mesh, Box(0, 0, 64, 4), r.outer);
  for (int i = 0; i < 31; ++i) r.AddInner(*mesh, Box(i * 2.0f + 0.5f, 1, i * 2.0f + 1.5f, 2));
  TriLists l;
  ASSERT_TRUE(tess.TessellateRegions(r.inner, r.innerIds, r.outer.points, r.outer.ids, l.triangles, l.neighbours,
                                     mesh.get()));
  double total = 0.0, secondPass = 0.0;
  bool sawSecond = false;
  for (uint32_t t = 0; t < l.Count(); ++t) {
    const float a = SignedArea(*mesh, l, t);
    EXPECT_GT(a, 0.0f);
    total += a;
    const NavVector c = Centroid(*mesh, l, t);
    const int tag = l.Tag(t);
    EXPECT_EQ(tag & 1, 1);
    if (tag > 1) {
      const int inner = tag / 2 - 1;
      // The triangle lies in the inner box of that index.
      EXPECT_GT(c.x, inner * 2.0f + 0.5f) << "tag " << tag;
      EXPECT_LT(c.x, inner * 2.0f + 1.5f) << "tag " << tag;
      if (inner == 30) {
        sawSecond = true;
        secondPass += a;
      }
    }
  }
  EXPECT_TRUE(sawSecond);
  EXPECT_NEAR(secondPass, 1.0, 1e-3);
  // The outer region is covered once per pass.
  EXPECT_NEAR(total, 2 * 64.0 * 4.0, 1e-2);
}

// Random outlines with random overlapping rectangles as inner contours, some
// reaching out of the outline: every triangle's tag names the outline's
// inside and the highest-numbered rectangle holding it, as a point test of
// its centroid says; the outline's area is covered exactly once.
TEST(TessellatorTest, SeededRandomRegionsAreTaggedByContainment) {
  int innerInside = 0, innerOutside = 0;
  for (uint32_t seed : {5u, 6u, 7u, 99u, 1234u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    MeshPtr mesh = NewMesh();
    Tessellator tess;
    Regions r;
    const int n = 6 + static_cast<int>(rng() % 20);
    std::vector<Pt> outer;
    for (int i = 0; i < n; ++i) {
      const float a = -6.2831853f * (float(i) + 0.5f * unit(rng)) / float(n);
      const float radius = 6.0f + 3.0f * unit(rng);
      outer.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
    AddContour(*mesh, outer, r.outer);
    std::vector<std::vector<Pt>> inner;
    const int rects = 1 + static_cast<int>(rng() % 5);
    for (int k = 0; k < rects; ++k) {
      const float x = -9.0f + 14.0f * unit(rng), y = -9.0f + 14.0f * unit(rng);
      inner.push_back(Box(x, y, x + 1.0f + 3.0f * unit(rng), y + 1.0f + 3.0f * unit(rng)));
      r.AddInner(*mesh, inner.back());
    }
    TriLists l;
    ASSERT_TRUE(tess.TessellateRegions(r.inner, r.innerIds, r.outer.points, r.outer.ids, l.triangles, l.neighbours,
                                       mesh.get()));
    CheckTriangles(*mesh, l, true);
    double insideOuter = 0.0;
    for (uint32_t t = 0; t < l.Count(); ++t) {
      const float area = SignedArea(*mesh, l, t);
      if (l.Tag(t) & 1) insideOuter += area;
      if (area <= 1e-5f) continue;
      const NavVector c = Centroid(*mesh, l, t);
      int expected = InsidePolygon(outer, c.x, c.y) ? 1 : 0;
      for (int k = rects - 1; k >= 0; --k) {
        if (InsidePolygon(inner[size_t(k)], c.x, c.y)) {
          expected += 2 * (k + 1);
          break;
        }
      }
      EXPECT_EQ(l.Tag(t), expected) << "triangle " << t << " at " << c.x << ", " << c.y;
      innerInside += expected > 1 && (expected & 1) ? 1 : 0;
      innerOutside += expected > 1 && !(expected & 1) ? 1 : 0;
    }
    EXPECT_NEAR(insideOuter, -PolygonArea(outer), 1e-3 * std::fabs(PolygonArea(outer)));
  }
  // The seeds place rectangles both inside and across the outline.
  EXPECT_GT(innerInside, 0);
  EXPECT_GT(innerOutside, 0);
}

TEST(TessellatorTest, IdenticalContoursMergeWithWindingTwo) {
  MeshPtr mesh = NewMesh();
  Tessellator tess;
  Contour c;
  AddContour(*mesh, kSquareCw, c);
  TessRun run(tess.BeginRun(), false, &mesh->GetVertexPool());
  ASSERT_TRUE(run.AddContour(&c.points[0].x, 4, c.ids.GetItems(), 4));
  ASSERT_TRUE(run.AddContour(&c.points[0].x, 4, c.ids.GetItems(), 4));
  ASSERT_TRUE(run.Run());
  EXPECT_EQ(run.GetElementCount(), 2);
  EXPECT_EQ(run.GetVertexCount(), 4);
}

TEST(TessellatorTest, RunFailsCleanlyWhenThePoolIsExhausted) {
  MeshPtr mesh = NewMesh();
  // One small block: the run cannot fit and reports failure; nothing is
  // appended, and the same tessellator works again with a small contour.
  Tessellator tess(4096, 1);
  std::vector<Pt> ring;
  for (int i = 0; i < 200; ++i) {
    const float a = -6.2831853f * float(i) / 200.0f;
    ring.push_back({10.0f * std::cos(a), 10.0f * std::sin(a)});
  }
  Contour c;
  AddContour(*mesh, ring, c);
  TriLists l;
  EXPECT_FALSE(tess.TessellateContour(c.points, c.ids, l.triangles, l.neighbours, mesh.get()));
  EXPECT_EQ(l.Count(), 0u);
  Contour small;
  AddContour(*mesh, kSquareCw, small);
  EXPECT_TRUE(tess.TessellateContour(small.points, small.ids, l.triangles, l.neighbours, mesh.get()));
  EXPECT_EQ(l.Count(), 2u);
}

// Star-shaped polygons with random radii (clockwise) and random holes
// (counter-clockwise) placed where they do not meet the outline or each
// other: every triangle lies inside the polygon and outside the holes, runs
// counter-clockwise, and the areas add up to the polygon's area.
TEST(TessellatorTest, SeededRandomPolygonsWithHolesAreCoveredExactly) {
  for (uint32_t seed : {1u, 2u, 3u, 17u, 101u, 4242u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> radius(6.0f, 10.0f);
    std::uniform_int_distribution<int> pointCount(5, 60);
    MeshPtr mesh = NewMesh();
    Tessellator tess;
    const int n = pointCount(rng);
    std::vector<Pt> outer;
    for (int i = 0; i < n; ++i) {
      const float a = -6.2831853f * (float(i) + 0.5f * std::uniform_real_distribution<float>(0, 1)(rng)) / float(n);
      const float r = radius(rng);
      outer.push_back({r * std::cos(a), r * std::sin(a)});
    }
    // Holes: small squares on a grid inside radius 4, kept with some chance.
    std::vector<std::vector<Pt>> holes;
    for (int gx = -2; gx < 2; ++gx) {
      for (int gy = -2; gy < 2; ++gy) {
        if (rng() % 3 != 0) continue;
        const float x = gx * 1.5f + 0.2f, y = gy * 1.5f + 0.2f;
        holes.push_back({{x, y}, {x + 1.0f, y}, {x + 1.0f, y + 0.7f}, {x, y + 0.7f}});  // counter-clockwise
      }
    }
    std::vector<Contour> contours(holes.size() + 1);
    AddContour(*mesh, outer, contours[0]);
    for (size_t h = 0; h < holes.size(); ++h) AddContour(*mesh, holes[h], contours[h + 1]);
    TessRun run(tess.BeginRun(), false, &mesh->GetVertexPool());
    for (Contour& c : contours) ASSERT_TRUE(run.AddContour(&c.points[0].x, 4, c.ids.GetItems(), c.ids.GetCount()));
    ASSERT_TRUE(run.Run());

    double expected = -PolygonArea(outer);
    for (const auto& h : holes) expected -= PolygonArea(h);
    TriLists l;
    ASSERT_TRUE(Tessellator::AppendTriangles(run, false, 0, l.triangles, l.neighbours));
    // Vertices of different holes on one line may give zero-area slivers
    // along it (the tolerant triangulation joins collinear points); every
    // other triangle must lie inside the polygon and outside the holes.
    auto check = [&]() {
      double total = 0.0;
      for (uint32_t t = 0; t < l.Count(); ++t) {
        const float area = SignedArea(*mesh, l, t);
        total += area;
        if (area <= 1e-6f) continue;
        const NavVector c = Centroid(*mesh, l, t);
        EXPECT_TRUE(InsidePolygon(outer, c.x, c.y)) << "triangle " << t;
        for (const auto& h : holes) EXPECT_FALSE(InsidePolygon(h, c.x, c.y)) << "triangle " << t;
      }
      EXPECT_NEAR(total, expected, 1e-3 * std::fabs(expected));
      CheckTriangles(*mesh, l, true);
    };
    check();
    // The clean-up the patching runs on such lists keeps area and links.
    TriangleListCleanup cleanup(mesh->GetVertexPool());
    NavArray<int32_t> idList;
    cleanup.CollapseShortEdges(l.triangles, l.neighbours, idList);
    for (int round = 0; round < 20 && cleanup.FlipEdges(l.triangles, l.neighbours, false); ++round) {
      cleanup.CollapseShortEdges(l.triangles, l.neighbours, idList);
    }
    check();
  }
}

}  // namespace
}  // namespace Sextan::testing
