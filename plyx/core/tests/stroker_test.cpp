#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "plyx/core/render/edges.h"
#include "plyx/core/render/stroker.h"
#include "testsupport/plyx/playerfixture.h"

namespace plyx {
namespace {

CurveRecord StrokeLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return CurveRecord{{x0, y0}, {(x0 + x1) >> 1, (y0 + y1) >> 1}, {x1, y1}, true};
}

class StrokerTest : public testsupport::PlayerFixture {
 protected:
  // The x positions of the vertical edges built.
  std::vector<int32_t> VerticalXs(const EdgeBuilder& b) {
    std::vector<int32_t> xs;
    for (const RasterEdge* e = b.Head(); e; e = e->next) {
      if (e->x0 == e->x1 && e->y1 - e->y0 > 50) xs.push_back(e->x0);
    }
    std::sort(xs.begin(), xs.end());
    return xs;
  }
};

TEST_F(StrokerTest, WidthsSnappingAndEmptySegments) {
  struct Case {
    int32_t subPixels, width;
    std::vector<int32_t> xs;
  };
  const Case cases[] = {
      {4, 4, {4, 8}},   // one pixel: centred on 4 + 2
      {4, 8, {0, 8}},   // two pixels: on the pixel edge at 4
      {4, 12, {0, 12}}, // three pixels: centred on 6
      {4, 0, {4, 8}},   // width 0 is one pixel
      {2, 6, {2, 8}},   // factor 2, three pixels: centre 5
      {2, 4, {4, 8}},   // factor 2, two pixels: edge at 6
      {1, 40, {-15, 25}},  // not snapped
  };
  for (const Case& c : cases) {
    EdgeBuilder b(ctx);
    Stroker s(&b, c.subPixels);
    s.BeginRun(3, c.width);
    EXPECT_GE(s.Width(), c.subPixels);
    s.AddSegment(StrokeLine(5, 0, 5, 100));
    s.EndRun();
    EXPECT_EQ(VerticalXs(b), c.xs) << "factor " << c.subPixels << " width " << c.width;
    for (const RasterEdge* e = b.Head(); e; e = e->next) {
      EXPECT_EQ(e->fillLeft, 3);
      EXPECT_EQ(e->fillRule, 2);
    }
    EdgeBuilder::FreeList(b.Take());
  }
  // A zero-length segment emits nothing and leaves no dot at the end.
  EdgeBuilder b(ctx);
  Stroker s(&b, 4);
  s.BeginRun(1, 40);
  s.AddSegment(StrokeLine(50, 50, 50, 50));
  s.EndRun();
  EXPECT_EQ(s.CurvesEmitted() + s.LinesEmitted(), 0);
  EXPECT_EQ(b.Head(), nullptr);
}

TEST_F(StrokerTest, RoundJoinsCapsAndClosedRuns) {
  EdgeBuilder b(ctx);
  Stroker s(&b, 1);
  // A right angle: two arcs on the outer side, a straight edge inside.
  s.BeginRun(1, 40);
  s.AddSegment(StrokeLine(0, 0, 400, 0));
  int32_t curves = s.CurvesEmitted(), lines = s.LinesEmitted();
  s.AddSegment(StrokeLine(400, 0, 400, 400));
  EXPECT_EQ(s.CurvesEmitted() - curves, 2) << "a two-arc round join";
  EXPECT_EQ(s.LinesEmitted() - lines, 3) << "two sides and the straight inner join";
  // Open wide run: two half circles of 4 arcs.
  curves = s.CurvesEmitted();
  lines = s.LinesEmitted();
  s.EndRun();
  EXPECT_EQ(s.CurvesEmitted() - curves, 8);
  EXPECT_EQ(s.LinesEmitted() - lines, 0);

  // A full turn back: both sides join the same two offset points, each
  // with a half circle of 4 arcs (the two coincide under non-zero fill).
  s.BeginRun(1, 40);
  s.AddSegment(StrokeLine(0, 0, 400, 0));
  curves = s.CurvesEmitted();
  lines = s.LinesEmitted();
  s.AddSegment(StrokeLine(400, 0, 0, 0));
  EXPECT_EQ(s.CurvesEmitted() - curves, 8);
  EXPECT_EQ(s.LinesEmitted() - lines, 2) << "only the segment's own sides";
  s.EndRun();

  // A closed square is joined where it ends, not capped.
  s.BeginRun(1, 40);
  const CurveRecord square[] = {StrokeLine(0, 0, 400, 0), StrokeLine(400, 0, 400, 400), StrokeLine(400, 400, 0, 400),
                                StrokeLine(0, 400, 0, 0)};
  for (const CurveRecord& c : square) s.AddSegment(c);
  curves = s.CurvesEmitted();
  s.EndRun();
  EXPECT_EQ(s.CurvesEmitted() - curves, 2) << "the closing corner is a round join";

  // Joins within 4 units are straight: a slight bend.
  s.BeginRun(1, 8);
  s.AddSegment(StrokeLine(0, 0, 400, 0));
  curves = s.CurvesEmitted();
  s.AddSegment(StrokeLine(400, 0, 800, 3));
  EXPECT_EQ(s.CurvesEmitted(), curves);
  s.EndRun();

  // Thin open runs get straight ends.
  s.BeginRun(1, 1);
  s.AddSegment(StrokeLine(0, 0, 400, 0));
  s.AddSegment(StrokeLine(400, 0, 400, 400));
  curves = s.CurvesEmitted();
  lines = s.LinesEmitted();
  s.EndRun();
  EXPECT_EQ(s.CurvesEmitted(), curves);
  EXPECT_EQ(s.LinesEmitted() - lines, 2);
  EXPECT_FALSE(b.Failed());
  EdgeBuilder::FreeList(b.Take());
}

TEST_F(StrokerTest, WideCurvesAreOffsetOnBothSides) {
  EdgeBuilder b(ctx);
  Stroker s(&b, 1);
  s.BeginRun(1, 40);
  s.AddSegment(CurveRecord{{0, 0}, {500, 1000}, {1000, 0}, false});
  s.EndRun();
  EXPECT_GE(s.CurvesEmitted(), 4) << "the curve is split and each piece offset twice";
  // Every outline edge stays within half the width (plus the arcs'
  // bulge) of the curve's box.
  for (const RasterEdge* e = b.Head(); e; e = e->next) {
    EXPECT_GE(std::min({e->x0, e->x1}), -40);
    EXPECT_LE(std::max({e->x0, e->x1}), 1040);
    EXPECT_GE(e->y0, -40);
    EXPECT_LE(e->y1, 560);
  }
  EdgeBuilder::FreeList(b.Take());
}

}  // namespace
}  // namespace plyx
