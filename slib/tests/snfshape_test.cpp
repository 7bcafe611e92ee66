// Bind shapes: sharing and copies, the aperture, and what each kind says
// about points around it; and the level, cutoff and pan mappings of the
// listener update.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

#include "slib/snflevels.h"
#include "slib/snfshape.h"

namespace snfshapetest {

using mth::Vector3;

slib::SnfBind* MakeShape(int32_t kind, std::initializer_list<Vector3> points, std::vector<float> radii,
                         std::vector<float> extents = {}) {
  slib::SnfBindTemplate source;
  EXPECT_TRUE(source.ResizeSections(static_cast<uint32_t>(points.size() / 2)));
  uint32_t i = 0;
  for (const Vector3& p : points) source.sections[i++] = p;
  source.SetRadii(radii.data(), static_cast<uint32_t>(radii.size()));
  source.SetExtents(extents.data(), static_cast<uint32_t>(extents.size()));
  slib::SnfBind* shape = slib::SnfBind::Create(kind);
  EXPECT_NE(shape, nullptr);
  if (shape) {
    EXPECT_TRUE(shape->CopyFrom(source));
  }
  return shape;
}

// A portal from y = 0 (side A, P1-P0) to y = 1 (side B, P3-P2), bands of
// one unit on both sides, quarter-turn corner sectors.
slib::SnfBind* Portal(int32_t kind = 2) {
  const float q = 1.5707964f;
  return MakeShape(kind, {{1, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {1, 1, 1, 1}, {q, q, q, q});
}

float Raw(slib::SnfBind& shape, Vector3 p) {
  slib::SnfEvaluation e;
  shape.aperture = 1.0f;
  shape.Evaluate(e, p, nullptr, nullptr);
  return e.progression;
}

TEST(SnfShape, PortalRegions) {
  slib::SnfBind* portal = Portal();
  struct Case {
    const char* where;
    Vector3 p;
    bool inside;
    float raw;
  };
  const Case cases[] = {
      {"opening", {0.5f, 0.5f, 0}, true, 0.5f},
      {"opening edge on side A", {0.5f, 0.0f, 0}, true, 0.5f},
      {"outer edge of band A", {0.5f, -1.0f, 0}, true, 0.0f},
      {"middle of band A", {0.5f, -0.5f, 0}, true, 0.25f},
      {"band B, a fifth out", {0.5f, 1.2f, 0}, true, 0.6f},
      {"corner sector at P0", {1.3f, -0.3f, 0}, true, (1.0f - std::sqrt(0.18f)) * 0.5f},
      {"far on side A", {0.5f, -5.0f, 0}, false, 0.0f},
      {"far on side B", {0.5f, 5.0f, 0}, false, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(portal->Contains(c.p), c.inside);
    EXPECT_NEAR(Raw(*portal, c.p), c.raw, 1e-5f);
  }
  // Band A places the side-B sound at the foot on the edge.
  slib::SnfEvaluation e;
  portal->Evaluate(e, {0.25f, -0.5f, 0}, nullptr, nullptr);
  EXPECT_NEAR(e.points[1].x, 0.25f, 1e-6f);
  EXPECT_NEAR(e.points[1].y, 0.0f, 1e-6f);
  Vector3 sides[2];
  ASSERT_EQ(portal->Endpoints(sides), 2u);
  EXPECT_NEAR(sides[0].y, -1.0f, 1e-6f);
  EXPECT_NEAR(sides[1].y, 2.0f, 1e-6f);
  portal->Release();
}

TEST(SnfShape, ApertureNarrowsTheProgression) {
  slib::SnfBind* portal = Portal();
  const Vector3 raw06 = {0.5f, 1.2f, 0};
  slib::SnfEvaluation e;
  portal->SetAperture(0.25f);
  portal->Evaluate(e, raw06, nullptr, nullptr);
  EXPECT_NEAR(e.progression, 0.9f, 1e-5f);
  portal->SetAperture(0.0f);
  portal->Evaluate(e, raw06, nullptr, nullptr);
  EXPECT_FLOAT_EQ(e.progression, 1.0f);

  const struct {
    float value;
    float stored;
  } setters[] = {{-0.5f, 0.0f}, {2.0f, 1.0f}, {0.4f, 0.4f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
  for (const auto& s : setters) {
    portal->SetAperture(s.value);
    EXPECT_FLOAT_EQ(portal->aperture, s.stored) << s.value;
  }
  portal->Release();
}

TEST(SnfShape, SharingCopiesAndClones) {
  slib::SnfBind* shape = Portal();
  shape->SetAperture(0.5f);
  shape->middleScale[1] = 0.25f;
  shape->boxTree = slib::NewBoundsNode();
  shape->boxTree->first = slib::NewBoundsNode();
  shape->boxTree->first->max = {7, 7, 7};

  EXPECT_EQ(shape->AddRef(), shape);
  EXPECT_TRUE(shape->flags & slib::SnfBind::kShared);
  shape->Release();
  EXPECT_EQ(shape->refCount, 1);
  EXPECT_FALSE(shape->flags & slib::SnfBind::kShared);

  slib::SnfBind* clone = shape->Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->kind, 2);
  EXPECT_EQ(clone->refCount, 1);
  EXPECT_FLOAT_EQ(clone->aperture, 1.0f);
  EXPECT_FLOAT_EQ(clone->middleScale[1], 0.25f);
  ASSERT_NE(clone->boxTree, nullptr);
  ASSERT_NE(clone->boxTree->first, shape->boxTree->first);
  EXPECT_FLOAT_EQ(clone->boxTree->first->max.x, 7.0f);
  EXPECT_NE(clone->sections, shape->sections);
  EXPECT_EQ(clone->sections[2], shape->sections[2]);
  shape->Release();
  EXPECT_FLOAT_EQ(Raw(*clone, {0.5f, 0.5f, 0}), 0.5f);
  clone->Release();

  EXPECT_EQ(slib::SnfBind::Create(1), nullptr);
  EXPECT_EQ(slib::SnfBind::Create(8), nullptr);
  EXPECT_NEAR(mth::SegmentParameter({5, 3, 0}, {0, 0, 0}, {10, 0, 0}), 0.5f, 1e-6f);
}

TEST(SnfShape, TubeAndSweepAndRadialKinds) {
  // Outer radius not above the inner one: factor 1 everywhere inside.
  slib::SnfBind* flat = MakeShape(5, {{0, 0, 0}, {10, 0, 0}, {-1, 0, 0}, {11, 0, 0}}, {1, 2});
  EXPECT_TRUE(flat->Contains({5, 0.5f, 0}));
  EXPECT_FALSE(flat->Contains({5, 1.5f, 0}));
  EXPECT_FALSE(flat->Contains({-0.5f, 0, 0}));
  EXPECT_NEAR(Raw(*flat, {5, 0.9f, 0}), 0.5f, 1e-5f);
  flat->Release();
  slib::SnfBind* tube = MakeShape(5, {{0, 0, 0}, {10, 0, 0}, {-1, 0, 0}, {11, 0, 0}}, {2, 1});
  EXPECT_NEAR(Raw(*tube, {5, 0.5f, 0}), 0.5f, 1e-5f);
  EXPECT_NEAR(Raw(*tube, {5, 1.5f, 0}), 0.25f, 1e-5f);
  Vector3 ends[2];
  tube->Endpoints(ends);
  EXPECT_FLOAT_EQ(ends[1].x, 11.0f);
  tube->Release();

  // Two parallel sections one unit apart; between them the section is
  // interpolated.
  slib::SnfBind* sweep = MakeShape(0, {{0, 0, 0}, {0, 10, 0}, {1, 0, 0}, {1, 10, 0}}, {});
  EXPECT_NEAR(Raw(*sweep, {0.5f, 2.5f, 0}), 0.25f, 1e-5f);
  EXPECT_TRUE(sweep->Contains({0.5f, 9.0f, 4}));
  EXPECT_FALSE(sweep->Contains({0.5f, 11.0f, 0}));
  sweep->Release();

  // Radial portal (corners in ring order): inside the extended quad 0.5;
  // straight out from side A's middle, full falloff at the outer radius.
  slib::SnfBind* radial =
      MakeShape(3, {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {1, 2, 1, 2}, {0.5f, 3.0f, 0.5f, 3.0f});
  EXPECT_FLOAT_EQ(Raw(*radial, {0.5f, 0.5f, 0}), 0.5f);
  EXPECT_NEAR(Raw(*radial, {0.5f, -0.5f, 0}), 0.5f, 1e-5f);
  EXPECT_NEAR(Raw(*radial, {0.5f, -2.5f, 0}), 0.0f, 1e-5f);
  EXPECT_NEAR(Raw(*radial, {0.5f, 3.5f, 0}), 1.0f, 1e-5f);
  EXPECT_FALSE(radial->Contains({0.5f, -3.0f, 0}));
  radial->Release();
}

TEST(SnfShape, CorridorsComputeTheirMiddleOnCopy) {
  slib::SnfBind* corridor = MakeShape(6, {{1, 0, 0}, {0, 0, 0}, {1, 4, 0}, {0, 4, 0}}, {1, 1, 1, 1});
  ASSERT_EQ(corridor->sectionCount, 3u);
  EXPECT_NEAR(corridor->Point(4).y, 2.0f, 1e-6f);
  EXPECT_NEAR(corridor->edgeProgression[0], 1.0f / 6.0f, 1e-6f);
  EXPECT_NEAR(corridor->edgeProgression[2], 5.0f / 6.0f, 1e-6f);
  // Along the corridor the progression rises from side A's edge value to
  // one half in the middle and on to side B's.
  EXPECT_NEAR(Raw(*corridor, {0.5f, 0.0f, 0}), 1.0f / 6.0f, 1e-4f);
  EXPECT_NEAR(Raw(*corridor, {0.5f, 2.0f, 0}), 0.5f, 1e-4f);
  EXPECT_NEAR(Raw(*corridor, {0.5f, 4.0f, 0}), 5.0f / 6.0f, 1e-4f);
  EXPECT_NEAR(Raw(*corridor, {0.5f, -1.0f, 0}), 0.0f, 1e-4f);
  corridor->Release();

  slib::SnfBind* capped = MakeShape(7, {{0, 0, 0}, {2, 0, 0}, {2, 4, 0}, {0, 4, 0}}, {1, 1, 1, 1, 1, 1});
  ASSERT_EQ(capped->sectionCount, 3u);
  Vector3 apexes[2];
  capped->Endpoints(apexes);
  EXPECT_NEAR(apexes[0].y, -1.0f, 1e-6f);
  EXPECT_NEAR(apexes[1].y, 5.0f, 1e-6f);
  EXPECT_TRUE(capped->Contains({1, -0.5f, 0}));
  EXPECT_FALSE(capped->Contains({1, -1.5f, 0}));
  // The cap's middle is half way out of the bind; its rim is fully out.
  EXPECT_NEAR(Raw(*capped, {1, -0.5f, 0}), 0.25f, 1e-5f);
  EXPECT_NEAR(Raw(*capped, {1, 4.5f, 0}), 0.75f, 1e-5f);
  EXPECT_NEAR(Raw(*capped, {1, 10.0f, 0}), 1.0f, 1e-5f);
  capped->Release();
}

TEST(SnfShape, PolygonBoundary) {
  // Vertices given clockwise are turned counter-clockwise: inside is on the
  // left of every edge. Only the first sectionCount points are vertices.
  slib::SnfBind* polygon = MakeShape(
      4, {{0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {4, 0, 0}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}}, {0.5f, 1, 0.5f, 1});
  polygon->bounds.min = {-5, -5, 0};
  polygon->bounds.max = {10, 10, 5};
  struct Case {
    Vector3 p;
    bool inside;
    float raw;
  };
  const Case cases[] = {
      {{2, 0.25f, 0}, true, 0.5f},   // within the inner radius
      {{2, 0.75f, 0}, true, 0.75f},  // inside, between the radii
      {{2, -0.75f, 0}, true, 0.25f}, // outside, between the radii
      {{-0.5f, -0.5f, 0}, true, 1.0f - std::sqrt(0.5f)},  // beyond a corner: the vertex, outside
      {{2, -2, 0}, false, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.x << ", " << c.p.y);
    EXPECT_EQ(polygon->Contains(c.p), c.inside);
    slib::SnfEvaluation e;
    e.progression = -1.0f;
    polygon->Evaluate(e, c.p, nullptr, nullptr);
    EXPECT_NEAR(e.progression, c.raw, 1e-5f);
  }
  // A point the last queries recorded (same x and y) is evaluated from the
  // record, without the box test: here it lies below the box.
  slib::SnfEvaluation e;
  e.progression = -1.0f;
  polygon->Evaluate(e, {3, -0.75f, -0.5f}, nullptr, nullptr);
  EXPECT_EQ(e.progression, -1.0f);
  ASSERT_TRUE(polygon->Contains({3, -0.75f, 0}));
  polygon->Evaluate(e, {3, -0.75f, -0.5f}, nullptr, nullptr);
  EXPECT_NEAR(e.progression, 1.0f - std::hypot(0.75f, 0.5f), 1e-5f);
  Vector3 sides[2];
  ASSERT_EQ(polygon->Endpoints(sides), 2u);
  // The first vertex (4, 0) pushed both ways along its corner's bisector.
  EXPECT_NEAR(sides[0].x + sides[1].x, 8.0f, 1e-5f);
  EXPECT_NEAR(sides[0].y + sides[1].y, 0.0f, 1e-5f);
  EXPECT_NEAR(std::hypot(sides[0].x - 4.0f, sides[0].y), 1.0f, 1e-5f);
  polygon->Release();
}

// ---- levels ------------------------------------------------------------------

TEST(SnfLevels, DefaultMappings) {
  const struct {
    float degrees;
    int32_t level;
  } pan[] = {{45, -10000}, {135, -5000}, {200, 0}, {315, -5000}, {360, -10000}, {-45, -5000}, {450, -10000}};
  for (const auto& c : pan) EXPECT_EQ(slib::SnfPanLaw(c.degrees), c.level) << c.degrees;

  const struct {
    float x;
    uint32_t hz;
  } cut[] = {{-1.0f, 50}, {0.0f, 50}, {0.25f, 10025}, {0.5f, 20000}, {0.7f, 20000}};
  for (const auto& c : cut) EXPECT_EQ(slib::SnfCutoff(nullptr, c.x), c.hz) << c.x;

  EXPECT_EQ(slib::SnfLevel(nullptr, 1.0f), 0);
  EXPECT_EQ(slib::SnfLevel(nullptr, 0.0f), -10000);
  EXPECT_EQ(slib::SnfLevel(nullptr, 4.0f), 600);

  int32_t out[4];
  slib::SnfChannelLevels(out, 0.0f, 1.0f, nullptr, nullptr);
  EXPECT_EQ(out[0], -10000);
  EXPECT_EQ(out[1], -10000);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  // At the middle of a bind there is no panning.
  slib::SnfChannelLevels(out, 30.0f, 0.5f, nullptr, nullptr);
  for (int32_t level : out) EXPECT_EQ(level, 0);
  slib::SnfChannelLevels(out, 0.0f, 0.25f, nullptr, nullptr);
  for (int32_t level : out) EXPECT_EQ(level, 0);
}

}  // namespace snfshapetest
