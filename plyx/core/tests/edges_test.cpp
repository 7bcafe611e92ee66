/*
 * Checks how lines and curves become raster edges, and how a list of such edges answers whether a
 * point is inside. The first tests feed an edge builder directly and read its linked list back;
 * the later ones write a shape to bytes, parse it, and pass it through the builder, in one case
 * together with a stroker. Hit tests share a caller-owned state array that has to be all zero
 * between calls. Each list is taken from its builder and freed by the test once it has been
 * examined.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "plyx/classes/shapes/shapereader.h"
#include "plyx/core/render/edges.h"
#include "plyx/core/render/stroker.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using authoring::SwfFillStyle;
using authoring::SwfShape;
using authoring::SwfShapeRecord;
using authoring::SwfWriter;

// The list runs from the newest edge to the oldest, so the copy is reversed to give the order in
// which edges were added. The copies outlive FreeList, but their next pointers still aim at the
// original nodes and must not be followed after it.
std::vector<RasterEdge> EdgesOf(const EdgeBuilder& b) {
  std::vector<RasterEdge> out;
  for (const RasterEdge* e = b.Head(); e; e = e->next) out.push_back(*e);
  std::reverse(out.begin(), out.end());
  return out;
}

class EdgeBuilderTest : public testsupport::PlayerFixture {};

TEST_F(EdgeBuilderTest, CurvesAreMadeMonotoneOrSplitAtTheirTurn) {
  struct Case {
    // Height of the control point; its x stays 50. For cy = 0 the turn is at t = 100 / (100 - 0 +
    // 200) = 1/3, where y = 4/9 * 100 + 1/9 * 200 = 66.7, hence the 67 expected below.
    int32_t cy;
    size_t edges;
    int32_t firstX0;  // where the lower piece starts: 0 unless split
  };
  // Start (0, 100), end (100, 200): the control point 2 units above the
  // start is pulled onto it; 3 units above splits the curve at its turn
  // (here 0.08 units above the start, so the upper piece has no height
  // and only the lower piece, starting at the turn, remains).
  for (const Case& c : {Case{98, 1, 0}, Case{97, 1, 2}, Case{100, 1, 0}, Case{150, 1, 0}, Case{0, 2, 34}}) {
    EdgeBuilder b(ctx);
    b.AddCurve(EdgeCurve{0, 100, 50, c.cy, 100, 200, false});
    const std::vector<RasterEdge> e = EdgesOf(b);
    ASSERT_EQ(e.size(), c.edges) << c.cy;
    for (const RasterEdge& r : e) {
      // A quadratic whose control height lies between its end heights cannot turn back in y, so
      // these three bounds together prove the piece monotone.
      EXPECT_LE(r.y0, r.y1);
      EXPECT_GE(r.cy, r.y0) << "monotone in y, cy " << c.cy;
      EXPECT_LE(r.cy, r.y1) << "monotone in y, cy " << c.cy;
    }
    const RasterEdge& lower = e.back();
    EXPECT_EQ(lower.x0, c.firstX0) << c.cy;
    EXPECT_EQ(lower.x1, 100);
    EXPECT_EQ(lower.direction, 1);
    // Only the height of the control point is pulled, from 98 to 100; its x remains 50.
    if (c.cy == 98) {
      EXPECT_EQ(lower.cy, 100);
      EXPECT_EQ(lower.cx, 50);
    }
    if (c.edges == 2) {
      // The pieces meet at the turning point, the upper one reversed.
      EXPECT_EQ(e[0].y0, lower.y0) << "both pieces start at the top of the turn";
      // The upper piece climbs from (0, 100) to the turn at 67. Edges are stored top end first, so
      // its original start becomes x1 = 0 and the upward travel survives only as direction -1.
      EXPECT_EQ(e[0].y0, 67);
      EXPECT_EQ(e[0].direction, -1);
      EXPECT_EQ(e[0].x1, 0);
    }
    // Take empties the builder and hands the nodes to the caller, who has to free them.
    EdgeBuilder::FreeList(b.Take());
  }
}

TEST_F(EdgeBuilderTest, LongSegmentsAndTheLargeCoordinateMode) {
  for (bool large : {false, true}) {
    EdgeBuilder b(ctx);
    b.SetLargeCoordinates(large);
    b.SetFills(1, 0, 0);
    // Drawn upwards from (10, 1000) to (30, 0), so the stored edge begins at x 30, y 0 with
    // direction -1.
    b.AddLine(10, 1000, 30, 0);
    std::vector<RasterEdge> e = EdgesOf(b);
    ASSERT_EQ(e.size(), 1u) << "a 1000-unit line stays one edge; large " << large;
    EXPECT_EQ(e[0].y0, 0);
    EXPECT_EQ(e[0].y1, 1000);
    EXPECT_EQ(e[0].x0, 30);
    EXPECT_EQ(e[0].direction, -1);
    EXPECT_EQ(e[0].straight, 1);
    EXPECT_EQ(e[0].fillLeft, 1);
    EdgeBuilder::FreeList(b.Take());

    // With the control point halfway, y = 1000t is linear, so cutting at quarters of t gives
    // pieces of exactly 250.
    b.AddCurve(EdgeCurve{0, 0, 0, 500, 0, 1000, false});
    e = EdgesOf(b);
    ASSERT_EQ(e.size(), 4u) << "a 1000-unit curve becomes four of 250";
    for (size_t i = 0; i < e.size(); ++i) {
      EXPECT_EQ(e[i].y0, static_cast<int32_t>(250 * i));
      EXPECT_EQ(e[i].y1 - e[i].y0, 250);
    }
    EdgeBuilder::FreeList(b.Take());
    // The previous list was taken just before, so a null head can only mean that this line left no
    // edge.
    b.AddLine(0, 5, 100, 5);
    EXPECT_EQ(b.Head(), nullptr) << "a level line adds nothing";
  }
  // A tall curve far to the left: vertical edges at x = -32000 over the
  // band -16000..16000, nothing entirely outside it.
  EdgeBuilder b(ctx);
  b.SetLargeCoordinates(true);
  // Here y = 120000t - 60000, and x stays between -42500 and -40000, which is wholly left of
  // -32000. Each piece therefore flattens to a vertical edge at that limit.
  b.AddCurve(EdgeCurve{-40000, -60000, -45000, 0, -40000, 60000, false});
  const std::vector<RasterEdge> e = EdgesOf(b);
  ASSERT_FALSE(e.empty());
  std::vector<std::pair<int32_t, int32_t>> spans;
  for (const RasterEdge& r : e) {
    EXPECT_EQ(r.x0, -32000);
    EXPECT_EQ(r.x1, -32000);
    EXPECT_EQ(r.cx, -32000);
    // Pieces are kept or dropped whole, so one that straddles the limit may reach beyond the band;
    // only its overlap is checked.
    EXPECT_GE(r.y1, -16000) << "pieces above the band are dropped";
    EXPECT_LE(r.y0, 16000) << "pieces below the band are dropped";
    spans.emplace_back(r.y0, r.y1);
  }
  // Sorting by top makes neighbours comparable: the exact equality below rejects overlaps as well
  // as gaps, and the outer ends must reach both limits of the band.
  std::sort(spans.begin(), spans.end());
  EXPECT_LE(spans.front().first, -16000);
  EXPECT_GE(spans.back().second, 16000);
  for (size_t i = 1; i < spans.size(); ++i) EXPECT_EQ(spans[i].first, spans[i - 1].second) << "no gap";
  EdgeBuilder::FreeList(b.Take());
}

TEST_F(EdgeBuilderTest, WithoutMemoryTheBuilderFails) {
  EdgeBuilder b(nullptr);
  // The line has height, so the empty list comes from the missing context and not from the rule
  // that level lines add nothing.
  b.AddLine(0, 0, 0, 10);
  EXPECT_TRUE(b.Failed());
  EXPECT_EQ(b.Head(), nullptr);
}

// Edges of a shape pass, tested against points.
class ShapeHitTest : public testsupport::PlayerFixture {
 protected:
  // Runs the whole path from shape bytes to hit answer. It uses EXPECT rather than ASSERT because
  // gtest's fatal assertions need a function returning void.
  bool Hit(const SwfShape& shape, int32_t x, int32_t y) {
    const std::vector<uint8_t> body = SwfWriter::ShapeBytes(32, shape);
    ShapeReader r;
    EXPECT_TRUE(r.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), 32, nullptr));
    EdgeBuilder b(ctx);
    EXPECT_TRUE(BuildShapeEdges(r, b));
    // One entry per style index from 0 up to the last argument of EdgeListHit, so the size is that
    // argument plus one: 64 for 63 here, 2 for 1 and 4 for 3 further down.
    std::vector<int32_t> state(64, 0);
    const bool hit = EdgeListHit(b.Head(), x, y, state.data(), 63);
    EdgeBuilder::FreeList(b.Take());
    return hit;
  }
};

// A closed square from (100, 100) to (300, 300). Record 0 sets styles and position and record 1 is
// the top side; other tests change them by index, so the order matters. Two equal fills make both
// 1 and 2 valid fill numbers.
SwfShape SquareShape(int32_t fill0, int32_t fill1) {
  SwfShape s;
  SwfFillStyle red;
  red.rgba = 0xFF0000FFu;
  s.fills = {red, red};
  SwfShapeRecord m = SwfShapeRecord::Styles(fill0, fill1, -1);
  m.move = true;
  m.mx = 100;
  m.my = 100;
  s.records = {m, SwfShapeRecord::Line(200, 0), SwfShapeRecord::Line(0, 200), SwfShapeRecord::Line(-200, 0),
               SwfShapeRecord::Line(0, -200)};
  return s;
}

TEST_F(ShapeHitTest, HeightIntervalsAreHalfOpenAndSameFillsCountOnce) {
  struct Case {
    int32_t x, y;
    bool hit;
  };
  const Case cases[] = {
      {200, 100, true},   // on the top side
      {200, 300, false},  // on the bottom side
      {200, 200, true},   {99, 200, false}, {301, 200, false}, {200, 99, false}, {150, 299, true},
  };
  // With fill 1 on both sides, toggling it once for each side would cancel out and the middle
  // would miss; all three squares must give the same answers.
  for (const SwfShape& shape : {SquareShape(1, 0), SquareShape(1, 1), SquareShape(0, 2)}) {
    for (const Case& c : cases) EXPECT_EQ(Hit(shape, c.x, c.y), c.hit) << c.x << "," << c.y;
  }
}

TEST_F(ShapeHitTest, CurvedOutlinesAndWindingRules) {
  // A curved bump on the top of the square bulges to y = 50.
  SwfShape s = SquareShape(1, 0);
  // The control point is (200, 0) and the end (300, 100), as in the line it replaces, so the
  // outline still closes. At x = 110 the curve is at about y = 90, which leaves (110, 60) outside.
  s.records[1] = SwfShapeRecord::Curve(100, -100, 100, 100);
  EXPECT_TRUE(Hit(s, 200, 60));
  EXPECT_FALSE(Hit(s, 110, 60)) << "outside the curve, inside its box";
  EXPECT_TRUE(Hit(s, 200, 250));

  // A five-pointed star drawn in one stroke overlaps itself in the middle.
  const int32_t pts[][2] = {{0, -1000}, {588, 809}, {-951, -309}, {951, -309}, {-588, 809}};
  // The outline winds twice around the centre and once around each tip. Rule 0 counts crossings as
  // even or odd and leaves the centre empty; rule 2 accepts a winding other than zero and fills
  // it.
  for (uint8_t rule : {0, 2}) {
    EdgeBuilder b(ctx);
    b.SetFills(1, 0, rule);
    for (int i = 0; i < 5; ++i) {
      const int32_t* p = pts[i];
      const int32_t* q = pts[(i + 1) % 5];
      b.AddLine(p[0], p[1], q[0], q[1]);
    }
    // Shared by the three queries below; an entry left set by one would change the answer of the
    // next.
    std::vector<int32_t> state(2, 0);
    EXPECT_EQ(EdgeListHit(b.Head(), 0, 0, state.data(), 1), rule == 2) << "centre, rule " << int{rule};
    EXPECT_TRUE(EdgeListHit(b.Head(), 0, -700, state.data(), 1)) << "a point of the star, rule " << int{rule};
    EXPECT_FALSE(EdgeListHit(b.Head(), 900, 700, state.data(), 1));
    EXPECT_EQ(state[0] | state[1], 0) << "the state is left cleared";
    EdgeBuilder::FreeList(b.Take());
  }
}

TEST_F(ShapeHitTest, LinesOfAShapeAreStrokedWithTheirOwnFill) {
  SwfShape s = SquareShape(1, 0);
  authoring::SwfLineStyle line;
  // A width of 40 reaches 20 to each side of the outline: the left side at x = 100 covers 80 to
  // 120, so 90 hits and 75 misses, and the bottom side at y = 300 ends at 320.
  line.width = 40;
  s.lines.push_back(line);
  s.records[0].line = 1;
  const std::vector<uint8_t> body = SwfWriter::ShapeBytes(32, s);
  ShapeReader r;
  ASSERT_TRUE(r.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), 32, nullptr));
  EdgeBuilder b(ctx);
  // The stroker writes into the same builder, so fill and line edges share one list and are told
  // apart by style number.
  Stroker stroker(&b, 1);
  ASSERT_TRUE(BuildShapeEdges(r, b, &stroker));
  EXPECT_EQ(stroker.CurvesEmitted(), 8) << "a closed square: four corners of two arcs";
  std::vector<int32_t> state(4, 0);
  // Style identities: the two fills are 1 and 2, the line 3.
  struct Probe {
    int32_t x, y;
    bool hit;
  };
  for (const Probe& p : {Probe{90, 200, true}, Probe{110, 200, true}, Probe{200, 200, true}, Probe{125, 200, true},
                         Probe{75, 200, false}, Probe{200, 315, true}, Probe{200, 325, false}}) {
    EXPECT_EQ(EdgeListHit(b.Head(), p.x, p.y, state.data(), 3), p.hit) << p.x << "," << p.y;
  }
  // Without the fill, only the band of the line remains.
  int32_t lineOnly = 0;
  // Clearing style 1 in place switches the fill off while the line edges stay linked. This
  // suffices because the square was built with a fill on one side only.
  for (RasterEdge* e = b.Head(); e; e = e->next) {
    if (e->fillLeft == 1) e->fillLeft = 0;
    if (e->fillLeft == 3) ++lineOnly;
  }
  EXPECT_GT(lineOnly, 0);
  EXPECT_TRUE(EdgeListHit(b.Head(), 95, 200, state.data(), 3));
  EXPECT_FALSE(EdgeListHit(b.Head(), 200, 200, state.data(), 3)) << "the square's middle is not on the line";
  EdgeBuilder::FreeList(b.Take());
}

}  // namespace
}  // namespace plyx
