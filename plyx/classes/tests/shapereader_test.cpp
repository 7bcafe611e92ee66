/*
 * Checks how ShapeReader turns the bytes of SWF shapes, morph shapes and font glyphs into style
 * tables and a stream of curve records. SwfWriter builds the input, either as a bare body handed
 * straight to the reader or as a whole movie from which LoadCharacter fetches the definition.
 * Begin or BeginGlyph has to come first, since it prepares the tables and the position;
 * ReadShapePass then takes records until the end and asks for the malformed flag last. The damage
 * tests also compare the number of live heap blocks before and after, so that a pass that fails
 * halfway must still give back its tables.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "plyx/classes/shapes/shapereader.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/render/edges.h"
#include "plyx/core/render/stroker.h"
#include "testsupport/plyx/playerfixture.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using testsupport::Counts;
using authoring::SwfFillStyle;
using authoring::SwfGradientStop;
using authoring::SwfLineStyle;
using authoring::SwfShape;
using authoring::SwfShapeRecord;
using authoring::SwfWriter;
using Bytes = std::vector<uint8_t>;

// An edge as read, with the styles current when it came.
struct ReadEdge {
  CurveRecord curve;
  // Style indexes count from 1, and 0 means no style on that side or no line.
  int32_t fill0, fill1, line;
};

struct ReadShape {
  std::vector<ReadEdge> edges;
  bool malformed = false;
  // Counts the style change records that also moved the pen; edges are not included.
  int moves = 0;
};

// Needs a reader on which Begin or BeginGlyph has run, and uses it up: another pass requires a new
// Begin. After a failed Begin it returns no edges.
ReadShape ReadShapePass(ShapeReader& r) {
  ReadShape out;
  CurveRecord c{};
  // Every record consumes bits, so a pass ends; the bound only guards the
  // test against a reader that never does.
  for (int guard = 0; guard < 100000; ++guard) {
    const int result = r.NextRecord(&c);
    if (result == ShapeReader::kEnd) break;
    // kEnd and kEdge are compared as whole values before the bit test, because any other result is
    // a set of flags in which several bits may be set together.
    if (result == ShapeReader::kEdge) out.edges.push_back({c, r.Fill0(), r.Fill1(), r.LineIndex()});
    else if (result & ShapeReader::kMoveTo) ++out.moves;
  }
  // Asked after the loop, since damage may not show until some record in the middle is read.
  out.malformed = r.Malformed();
  return out;
}

// A closed rectangle path from the pen's position (x, y).
void AddRectPath(std::vector<SwfShapeRecord>& records, int32_t x, int32_t y, int32_t w, int32_t h, int32_t fill0,
             int32_t fill1, int32_t line) {
  // Move and styles share one record, so a rectangle takes five records: one change and four
  // edges. The record count in the new-styles test depends on this.
  SwfShapeRecord move = SwfShapeRecord::Styles(fill0, fill1, line);
  move.move = true;
  move.mx = x;
  move.my = y;
  records.push_back(move);
  records.push_back(SwfShapeRecord::Line(w, 0));
  records.push_back(SwfShapeRecord::Line(0, h));
  records.push_back(SwfShapeRecord::Line(-w, 0));
  records.push_back(SwfShapeRecord::Line(0, -h));
}

// The type keeps its default, which reads back as solid. Colours have alpha in the top byte and
// red in the lowest, so 0xFF0000FF is opaque red.
SwfFillStyle SolidFill(uint32_t rgba) {
  SwfFillStyle f;
  f.rgba = rgba;
  return f;
}

// Two squares of 1000 units side by side: the left one has the solid fill and the outline, the
// right one the gradient and no line. Several tests share this shape, so a change to it alters
// their expected counts and coordinates.
SwfShape MainRoadShapeDef() {
  SwfShape s;
  s.fills.push_back(SolidFill(0xFF0000FFu));
  SwfFillStyle g;
  g.type = 0x10;
  g.matrix.hasScale = true;
  // 32768 is 0.5 in 16.16 fixed point.
  g.matrix.a = g.matrix.d = 32768;
  g.matrix.tx = 500;
  // The second stop has alpha 0x80, which is what makes the reader report the gradient as
  // translucent.
  g.stops = {{0, 0xFF0000FFu}, {255, 0x80FF0000u}};
  s.fills.push_back(g);
  SwfLineStyle l;
  l.width = 60;  // three pixels
  l.rgba = 0xFF00FF00u;
  l.flags = 0x20;  // miter join
  // An 8.8 fixed-point value, here 2.0.
  l.miter = 0x0200;
  s.lines.push_back(l);
  AddRectPath(s.records, 0, 0, 1000, 1000, 1, 0, 1);
  AddRectPath(s.records, 1000, 0, 1000, 1000, 2, 0, 0);
  return s;
}

// Owns one movie at a time together with the bytes it reads from. Tests that give bare bodies to
// the reader never load one, and movie then stays null.
class ShapeReaderTest : public testsupport::PlayerFixture {
 protected:
  // The movie was created on player, so it has to go before the base class takes the player down.
  void TearDown() override {
    SpriteInstance::Destroy(movie);
    PlayerFixture::TearDown();
  }
  // Uses EXPECT rather than ASSERT because a gtest ASSERT cannot stand in a function that returns
  // a value. The definition belongs to the movie and ends with it.
  const CharacterDef* LoadCharacter(const Bytes& bytes, uint16_t id) {
    movie = SpriteInstance::Create(player, 0);
    EXPECT_NE(movie, nullptr);
    // With kBorrow the movie goes on reading the caller's buffer, and callers often pass a
    // temporary, so the bytes are copied into the fixture first. The assignment replaces the bytes
    // of a movie loaded earlier, so that movie must be destroyed before the next call.
    kept = bytes;
    EXPECT_TRUE(movie->LoadFromMemory(kept.data(), kept.size(), SpriteInstance::kBorrow));
    // Definitions are entered as their tags are read, so the stream has to be read up to the first
    // frame before the lookup.
    movie->ReadUntilFrame(1);
    return movie->FindCharacter(id);
  }

  SpriteInstance* movie = nullptr;
  Bytes kept;
};

TEST_F(ShapeReaderTest, DefineShape4ReadsItsStylesAndEdgesThroughTheDictionary) {
  // The order is xmin, xmax, ymin, ymax. The outline covers 0 to 2000 by 0 to 1000, and half of
  // the 60-unit line adds 30 on each side.
  const SwfWriter::Rect rect{-30, 2030, -30, 1030};
  const Bytes movieBytes =
      SwfWriter().DefineShapeTag(83, 5, rect, MainRoadShapeDef()).ShowFrame().End().Finish();
  const CharacterDef* def = LoadCharacter(movieBytes, 5);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->kind, kCharShape);
  EXPECT_EQ(def->tagCode, 83);
  EXPECT_EQ(def->bounds.xmin, -30);
  EXPECT_EQ(def->bounds.xmax, 2030);
  EXPECT_EQ(def->bounds.ymin, -30);
  EXPECT_EQ(def->bounds.ymax, 1030);

  ShapeReader r;
  ASSERT_TRUE(r.Begin(ctx, *def, nullptr));
  ASSERT_EQ(r.FillCount(), 2);
  ASSERT_EQ(r.LineCount(), 1);
  EXPECT_EQ(r.Fill(1)->kind, ShapeFill::kSolid);
  EXPECT_EQ(r.Fill(1)->color, 0xFF0000FFu);
  const ShapeFill* g = r.Fill(2);
  EXPECT_EQ(g->kind, ShapeFill::kGradient);
  EXPECT_EQ(g->type, 0x10);
  EXPECT_EQ(g->gradient.matrix.a, 32768);
  EXPECT_EQ(g->gradient.matrix.tx, 500);
  ASSERT_EQ(g->gradient.count, 2);
  EXPECT_EQ(g->gradient.ratios[1], 255);
  EXPECT_EQ(g->gradient.colors[1], 0x80FF0000u);
  EXPECT_TRUE(g->gradient.translucent);
  EXPECT_EQ(r.Line(1)->width, 60);
  EXPECT_EQ(r.Line(1)->miter, 0x200);
  EXPECT_EQ(r.Line(1)->fill.color, 0xFF00FF00u);
  EXPECT_EQ(r.Fill(1)->styleId, 1u);
  EXPECT_EQ(r.Line(1)->fill.styleId, 3u) << "line identities follow the fills";
  EXPECT_EQ(r.Fill(3), nullptr);

  // Two rectangles of four sides give eight edges; the style changes between them are not edges.
  const ReadShape s = ReadShapePass(r);
  EXPECT_FALSE(s.malformed);
  ASSERT_EQ(s.edges.size(), 8u);
  const ReadEdge& first = s.edges[0];
  EXPECT_EQ(first.curve.start.x, 0);
  EXPECT_EQ(first.curve.end.x, 1000);
  EXPECT_EQ(first.curve.control.x, 500) << "straight edges carry their middle";
  EXPECT_TRUE(first.curve.straight);
  EXPECT_EQ(first.fill0, 1);
  EXPECT_EQ(first.line, 1);
  // Edge 4 is the first side of the second square. Its line index of 0 shows that the line of the
  // first square was switched off.
  EXPECT_EQ(s.edges[4].fill0, 2);
  EXPECT_EQ(s.edges[4].line, 0);
  EXPECT_EQ(s.edges[4].curve.start.x, 1000);
  // The outline lies inside the character's rectangle.
  for (const ReadEdge& e : s.edges) {
    for (const FixedPoint& p : {e.curve.start, e.curve.end}) {
      EXPECT_GE(p.x, rect.xmin);
      EXPECT_LE(p.x, rect.xmax);
      EXPECT_GE(p.y, rect.ymin);
      EXPECT_LE(p.y, rect.ymax);
    }
  }
  EXPECT_EQ(s.edges.back().curve.end.x, 1000);
  EXPECT_EQ(s.edges.back().curve.end.y, 0) << "the second square closes";
}

TEST_F(ShapeReaderTest, MatrixTransformsPointsAndLineWidths) {
  SwfShape shape;
  shape.fills.push_back(SolidFill(0xFF112233u));
  SwfLineStyle l;
  l.width = 40;
  shape.lines.push_back(l);
  shape.records.push_back(SwfShapeRecord::Move(100, 200));
  shape.records.push_back(SwfShapeRecord::Styles(1, -1, 1));
  // The first pair is the control point relative to the pen, the second the end relative to the
  // control point. From (100, 200) that gives (150, 200) and (200, 300).
  shape.records.push_back(SwfShapeRecord::Curve(50, 0, 50, 100));
  const Bytes body = SwfWriter::ShapeBytes(32, shape);

  // A pure move by 7 and -3, so the start (100, 200) becomes (107, 197) and the end (200, 300)
  // becomes (207, 297).
  const FixedMatrix moveOnly{kFixedOne, 0, 0, kFixedOne, 7, -3};
  ShapeReader r;
  ASSERT_TRUE(r.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), 32, &moveOnly));
  ReadShape s = ReadShapePass(r);
  ASSERT_EQ(s.edges.size(), 1u);
  EXPECT_EQ(s.edges[0].curve.start.x, 107);
  EXPECT_EQ(s.edges[0].curve.start.y, 197);
  EXPECT_EQ(s.edges[0].curve.control.x, 157);
  EXPECT_EQ(s.edges[0].curve.end.x, 207);
  EXPECT_EQ(s.edges[0].curve.end.y, 297);
  EXPECT_FALSE(s.edges[0].curve.straight);

  const FixedMatrix doubled{2 * kFixedOne, 0, 0, 2 * kFixedOne, 0, 0};
  // Beginning again on the same reader starts from the first record and builds the tables anew,
  // now with scaled widths.
  ASSERT_TRUE(r.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), 32, &doubled));
  // Compared with the same helper instead of a literal; the next check makes sure that the width
  // really grew.
  EXPECT_EQ(r.Line(1)->width, FixedMatrix::TransformLength(doubled, 40));
  EXPECT_GT(r.Line(1)->width, 40);
  s = ReadShapePass(r);
  ASSERT_EQ(s.edges.size(), 1u);
  EXPECT_EQ(s.edges[0].curve.end.x, 400);
  EXPECT_EQ(s.edges[0].curve.end.y, 600);
}

// Runs each tag twice: with a small table whose counts use the long form, and with one large
// enough to leave the reader's inline entries.
TEST_F(ShapeReaderTest, CountEscapeAndLargeTablesForEveryShapeTag) {
  for (uint16_t tag : {2, 22, 32, 67, 80, 83}) {
    // Three fills written through the escape, also by tag 2.
    SwfShape small;
    // The long form is the byte 0xFF followed by a 16-bit count; it is forced here although 3
    // would fit in the single byte.
    small.escapeCounts = true;
    for (uint32_t i = 0; i < 3; ++i) small.fills.push_back(SolidFill(0xFF000000u | (i + 1)));
    small.lines.push_back(SwfLineStyle());
    AddRectPath(small.records, 0, 0, 10, 10, 3, 0, 1);
    Bytes body = SwfWriter::ShapeBytes(tag, small);
    ShapeReader r;
    ASSERT_TRUE(r.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), tag, nullptr)) << tag;
    EXPECT_EQ(r.FillCount(), 3) << tag;
    EXPECT_EQ(r.LineCount(), 1) << tag;
    EXPECT_EQ(r.Fill(3)->color & 0xFFFFFF, 3u) << tag;
    EXPECT_EQ(r.Fill(3)->color >> 24, 0xFFu) << "alpha 255 also where colours have none; tag " << tag;
    ReadShape s = ReadShapePass(r);
    EXPECT_FALSE(s.malformed) << tag;
    EXPECT_EQ(s.edges.size(), 4u) << tag;

    // 300 fills: a heap table of 301 entries, given back by the reader.
    SwfShape big;
    for (uint32_t i = 0; i < 300; ++i) big.fills.push_back(SolidFill(0xFF000000u | i));
    // Indexes 300 and 299 need nine bits each, so this also covers index fields wider than a byte.
    AddRectPath(big.records, 0, 0, 10, 10, 300, 299, -1);
    body = SwfWriter::ShapeBytes(tag, big);
    // Taken before the inner scope opens; the destructor of rb at its end has to bring the count
    // back to this number.
    const int64_t before = Counts().LiveHeapBlocks();
    {
      ShapeReader rb;
      ASSERT_TRUE(rb.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), tag, nullptr)) << tag;
      EXPECT_EQ(rb.FillCount(), 300);
      // Colours were numbered from 0 and styles from 1, so style 300 holds 299.
      EXPECT_EQ(rb.Fill(300)->color & 0xFFFF, 299u);
      EXPECT_EQ(rb.Fill(300)->styleId, 300u);
      s = ReadShapePass(rb);
      ASSERT_EQ(s.edges.size(), 4u);
      EXPECT_EQ(s.edges[0].fill0, 300);
      EXPECT_EQ(s.edges[0].fill1, 299);
      EXPECT_FALSE(s.malformed);
    }
    EXPECT_EQ(Counts().LiveHeapBlocks(), before) << "the grown table goes back";
  }
}

// Line records grow with the tag: colour and width alone for 32, one byte of flags for 67, and two
// bytes for 80 and 83, where a fill style may take the place of the colour.
TEST_F(ShapeReaderTest, LineStyleVariantsByTag) {
  struct Case {
    uint16_t tag;
    uint16_t flags;
    uint16_t miter;
    uint16_t wantFlags;
    uint16_t wantMiter;
    bool fill;
  };
  // For tag 67 the cap bits 0xC0 are repeated two places higher: 0x20 + 0xC0 + 0x300 = 0x3E0, and
  // 0x40 becomes 0x140. The two-byte flags come through unchanged. A miter limit of 0x80, which is
  // 0.5, is raised to 0x100.
  const Case cases[] = {
      {32, 0, 0, 0, 0, false},                       // no flags
      {67, 0xC0 | 0x20, 0x80, 0x3E0, 0x100, false},  // one byte, cap copied, miter raised to 1.0
      {67, 0x40, 0, 0x140, 0, false},
      {80, 0x0208 | 0x20, 0x280, 0x0228, 0x280, true},  // two bytes with a fill style
      {83, 0x0400 | 0x10, 0, 0x0410, 0, false},
  };
  for (const Case& c : cases) {
    SwfShape shape;
    SwfLineStyle l;
    l.width = 30;
    l.rgba = 0x7F010203u;
    l.flags = c.flags;
    l.miter = c.miter;
    // Set for every case but expected back just where flag 0x08 is present; the others must report
    // the plain colour.
    l.fill.type = 0x10;
    l.fill.stops = {{0, 0xFF0000FFu}, {128, 0xFF00FF00u}, {255, 0xFFFF0000u}};
    shape.lines.push_back(l);
    shape.records.push_back(SwfShapeRecord::Styles(-1, -1, 1));
    // A single edge after the styles acts as a probe: if the reader took too many or too few bytes
    // for the line style, this edge would come out wrong.
    shape.records.push_back(SwfShapeRecord::Line(0, 50));
    const Bytes body = SwfWriter::ShapeBytes(c.tag, shape);
    ShapeReader r;
    ASSERT_TRUE(r.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), c.tag, nullptr)) << c.tag;
    ASSERT_EQ(r.LineCount(), 1);
    EXPECT_EQ(r.Line(1)->flags, c.wantFlags) << c.tag;
    EXPECT_EQ(r.Line(1)->miter, c.wantMiter) << c.tag;
    EXPECT_EQ(r.Line(1)->width, 30);
    if (c.fill) {
      EXPECT_EQ(r.Line(1)->fill.kind, ShapeFill::kGradient) << c.tag;
      EXPECT_EQ(r.Line(1)->fill.gradient.count, 3);
      EXPECT_EQ(r.Line(1)->fill.gradient.colors[1], 0xFF00FF00u);
    } else {
      EXPECT_EQ(r.Line(1)->fill.color, 0x7F010203u) << c.tag;
    }
    const ReadShape s = ReadShapePass(r);
    EXPECT_FALSE(s.malformed) << c.tag;
    ASSERT_EQ(s.edges.size(), 1u) << c.tag;
    EXPECT_EQ(s.edges[0].curve.end.y, 50);
  }
}

TEST_F(ShapeReaderTest, FillStyleKinds) {
  SwfShape shape;
  SwfFillStyle radial;
  // Type 0x13 carries a focal point after its stops, so it is longer than other gradients with the
  // same number of stops.
  radial.type = 0x13;
  radial.focal = -200;
  // The stop count takes just the low four bits of its byte, so 15 is the largest count. The upper
  // bits must not leak into it; they come back separately as modes.
  radial.countHighNibble = 0x5;
  radial.stops.resize(15);
  // Ratios are spaced by 17 so that each stop has its own value within a byte: stop 14 gets 14 *
  // 17 = 238.
  for (int i = 0; i < 15; ++i) radial.stops[i] = {static_cast<uint8_t>(i * 17), 0xFF000000u | static_cast<uint32_t>(i)};
  shape.fills.push_back(radial);
  for (uint8_t type : {0x40, 0x41, 0x42, 0x43}) {
    SwfFillStyle b;
    b.type = type;
    b.bitmapId = static_cast<uint16_t>(900 + type);
    b.matrix.hasScale = true;
    b.matrix.a = b.matrix.d = 20 << 16;
    shape.fills.push_back(b);
  }
  // Stands last on purpose: its colour reads correctly just when all the longer records before it
  // were consumed to the byte.
  shape.fills.push_back(SolidFill(0x40FFFFFFu));
  shape.records.push_back(SwfShapeRecord::Styles(6, -1, -1));
  shape.records.push_back(SwfShapeRecord::Line(10, 0));
  const Bytes body = SwfWriter::ShapeBytes(32, shape);
  ShapeReader r;
  ASSERT_TRUE(r.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), 32, nullptr));
  ASSERT_EQ(r.FillCount(), 6);
  const ShapeGradient& g = r.Fill(1)->gradient;
  EXPECT_EQ(g.count, 15);
  EXPECT_EQ(g.modes, 0x5);
  EXPECT_EQ(g.ratios[14], 238);
  EXPECT_EQ(g.colors[14], 0xFF00000Eu);
  EXPECT_FALSE(g.translucent);
  for (int i = 2; i <= 5; ++i) {
    const ShapeFill* b = r.Fill(i);
    EXPECT_EQ(b->kind, ShapeFill::kBitmap);
    // Fill 1 is the gradient, so fills 2 to 5 hold the types 0x40 to 0x43 in order.
    EXPECT_EQ(b->type, 0x40 + i - 2);
    EXPECT_EQ(b->bitmapId, 900 + 0x40 + i - 2);
    EXPECT_EQ(b->matrix.a, 20 << 16);
    EXPECT_EQ(b->color, 0xFF0000FFu) << "opaque red until a bitmap is bound";
  }
  EXPECT_EQ(r.Fill(6)->color, 0x40FFFFFFu) << "the focal point and bitmap records are consumed exactly";
  EXPECT_EQ(ReadShapePass(r).edges.size(), 1u);
}

TEST_F(ShapeReaderTest, SameFillOnBothSidesIsSingleSided) {
  SwfShape shape;
  shape.fills = {SolidFill(0xFF0000FFu), SolidFill(0xFF00FF00u)};
  AddRectPath(shape.records, 0, 0, 10, 10, 1, 1, -1);
  // The control case: with styles 1 and 2 on its sides, the edge must keep both.
  AddRectPath(shape.records, 20, 0, 10, 10, 1, 2, -1);
  const Bytes body = SwfWriter::ShapeBytes(22, shape);
  ShapeReader r;
  ASSERT_TRUE(r.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), 22, nullptr));
  const ReadShape s = ReadShapePass(r);
  ASSERT_EQ(s.edges.size(), 8u);
  EXPECT_EQ(s.edges[0].fill0, 1);
  EXPECT_EQ(s.edges[0].fill1, 0) << "the second side of the same style is dropped";
  EXPECT_EQ(s.edges[4].fill1, 2);
}

// Replaces two fills and a line with twelve fills and no line in the middle of the records, and
// checks both the tables and the numbering of identities.
TEST_F(ShapeReaderTest, NewStylesReplaceTheTablesWithUniqueIdentities) {
  SwfShape shape;
  shape.fills = {SolidFill(0xFF0000FFu), SolidFill(0xFF00FF00u)};
  shape.lines = {SwfLineStyle()};
  AddRectPath(shape.records, 0, 0, 10, 10, 2, -1, 1);
  // This record carries new tables but selects nothing from them, which is why Fill0 is 0 right
  // after it. The path that follows then picks fill 12.
  SwfShapeRecord fresh;
  fresh.newStyles = true;
  for (uint32_t i = 0; i < 12; ++i) fresh.fills.push_back(SolidFill(0xFF000000u | (0x100 * i)));
  shape.records.push_back(fresh);
  AddRectPath(shape.records, 0, 0, 5, 5, 12, -1, 0);
  const Bytes body = SwfWriter::ShapeBytes(32, shape);
  ShapeReader r;
  ASSERT_TRUE(r.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), 32, nullptr));
  CurveRecord c{};
  int records = 0;
  int result = 0;
  // The loop is written out here because the tables must be examined at the moment the new styles
  // arrive, which ReadShapePass does not allow.
  while ((result = r.NextRecord(&c)) != ShapeReader::kEnd) {
    ++records;
    if (result != ShapeReader::kEdge && (result & ShapeReader::kNewStyles)) {
      EXPECT_EQ(r.FillCount(), 12);
      EXPECT_EQ(r.LineCount(), 0);
      // The first tables used identities 1 to 3 for two fills and a line, so the base is 3 and the
      // first new fill gets 4.
      EXPECT_EQ(r.StyleBase(), 3u);
      EXPECT_EQ(r.Fill(1)->styleId, 4u);
      EXPECT_EQ(r.Fill(12)->color, 0xFF000B00u);
      EXPECT_EQ(r.Fill0(), 0) << "indexes of the old tables are gone";
    }
  }
  // Five records for each rectangle and one for the new styles.
  EXPECT_EQ(records, 11);
  EXPECT_EQ(r.Fill0(), 12);
  EXPECT_FALSE(r.Malformed());
}

TEST_F(ShapeReaderTest, MorphRatioZeroAndOneGiveTheEndShapesExactly) {
  for (uint16_t tag : {46, 68, 81, 84}) {
    SwfShape shape;
    SwfFillStyle f = SolidFill(0xFF0000FFu);
    f.endRgba = 0x00FF0000u;
    shape.fills.push_back(f);
    SwfLineStyle l;
    l.width = 20;
    l.endWidth = 100;
    l.rgba = 0xFF000000u;
    l.endRgba = 0xFFFFFFFFu;
    shape.lines.push_back(l);
    shape.records.push_back(SwfShapeRecord::Move(0, 0));
    shape.records.push_back(SwfShapeRecord::Styles(1, -1, 1));
    shape.records.push_back(SwfShapeRecord::Line(1000, 0));
    shape.records.push_back(SwfShapeRecord::Curve(0, 500, 0, 500));
    // The end shape has moves and edges but no styles; its edges are paired with the start edges
    // in order.
    std::vector<SwfShapeRecord> end;
    end.push_back(SwfShapeRecord::Move(100, 333));
    end.push_back(SwfShapeRecord::Line(1000, 1000));
    end.push_back(SwfShapeRecord::Curve(-300, 700, 77, 123));
    const Bytes m = SwfWriter().DefineMorphShapeTag(tag, 9, {0, 1000, 0, 1000}, {0, 2000, 0, 2000}, shape, end)
                        .ShowFrame()
                        .End()
                        .Finish();
    // LoadCharacter overwrites both movie and the bytes it borrows, so the movie of the previous
    // tag has to go first.
    SpriteInstance::Destroy(movie);
    const CharacterDef* def = LoadCharacter(m, 9);
    ASSERT_NE(def, nullptr) << tag;
    ASSERT_EQ(def->kind, kCharMorphShape);
    struct Want {
      // Progress from start to end in 16.16 fixed point, 0 to kFixedOne.
      int32_t ratio;
      FixedPoint p[4];  // first edge start and end, curve control and end
      uint32_t color;
      int32_t width;
    };
    // The end curve starts at (1100, 1333), so its control point is (800, 2033) and its end (877,
    // 2156). Halfway, halves are rounded up: 333 / 2 = 166.5 gives 167 and 877 is paired with 1000
    // as 938.5, giving 939. Colours blend per channel, so 0xFF and 0 meet at 0x80, and the width
    // is (20 + 100) / 2 = 60.
    const Want wants[] = {
        {0, {{0, 0}, {1000, 0}, {1000, 500}, {1000, 1000}}, 0xFF0000FFu, 20},
        {kFixedOne, {{100, 333}, {1100, 1333}, {800, 2033}, {877, 2156}}, 0x00FF0000u, 100},
        {kFixedOne / 2, {{50, 167}, {1050, 667}, {900, 1267}, {939, 1578}}, 0x80800080u, 60},
    };
    for (const Want& w : wants) {
      ShapeReader r;
      ASSERT_TRUE(r.Begin(ctx, *def, nullptr, w.ratio)) << tag;
      EXPECT_EQ(r.Fill(1)->color, w.color) << tag << " ratio " << w.ratio;
      EXPECT_EQ(r.Line(1)->width, w.width) << tag;
      const ReadShape s = ReadShapePass(r);
      EXPECT_FALSE(s.malformed) << tag;
      ASSERT_EQ(s.edges.size(), 2u) << tag;
      EXPECT_EQ(s.edges[0].curve.start.x, w.p[0].x) << tag << " ratio " << w.ratio;
      EXPECT_EQ(s.edges[0].curve.start.y, w.p[0].y) << tag << " ratio " << w.ratio;
      EXPECT_EQ(s.edges[0].curve.end.x, w.p[1].x) << tag;
      EXPECT_EQ(s.edges[0].curve.end.y, w.p[1].y) << tag;
      EXPECT_EQ(s.edges[1].curve.control.x, w.p[2].x) << tag;
      EXPECT_EQ(s.edges[1].curve.control.y, w.p[2].y) << tag;
      EXPECT_EQ(s.edges[1].curve.end.x, w.p[3].x) << tag;
      EXPECT_EQ(s.edges[1].curve.end.y, w.p[3].y) << tag;
    }
  }
}

TEST_F(ShapeReaderTest, GlyphOutlinesOfDefineFont3AreDividedByTwenty) {
  std::vector<SwfShapeRecord> glyph;
  glyph.push_back(SwfShapeRecord::Move(25, -45));
  glyph.push_back(SwfShapeRecord::Styles(1, -1, -1));
  glyph.push_back(SwfShapeRecord::Line(400, 0));
  // Glyph data has no style tables, yet fill index 1 must be accepted without marking the outline
  // as malformed.
  const Bytes bytes = SwfWriter::GlyphBytes(glyph);
  struct Case {
    int tag;
    int32_t x0, y0, x1;
  };
  // For tag 75, 25 / 20 gives 1, -45 / 20 gives -2 and (25 + 400) / 20 gives 21. Tag 48 keeps its
  // coordinates as written.
  for (const Case& c : {Case{75, 1, -2, 21}, Case{48, 25, -45, 425}}) {
    ShapeReader r;
    ASSERT_TRUE(r.BeginGlyph(ctx, bytes.data(), static_cast<int32_t>(bytes.size()), c.tag, nullptr));
    const ReadShape s = ReadShapePass(r);
    ASSERT_EQ(s.edges.size(), 1u) << c.tag;
    EXPECT_EQ(s.edges[0].curve.start.x, c.x0) << c.tag;
    EXPECT_EQ(s.edges[0].curve.start.y, c.y0) << "division toward zero; tag " << c.tag;
    EXPECT_EQ(s.edges[0].curve.end.x, c.x1) << c.tag;
    EXPECT_EQ(s.edges[0].fill0, 1);
    EXPECT_FALSE(s.malformed);
  }
}

TEST_F(ShapeReaderTest, StyleIndexBeyondTheTableIsNoStyleAndMarksTheShape) {
  SwfShape shape;
  shape.fills = {SolidFill(0xFF0000FFu)};
  shape.lines = {SwfLineStyle()};
  // Four bits make room for the indexes 9 and 7, which lie beyond tables of one entry each.
  shape.fillBits = 4;
  shape.lineBits = 4;
  AddRectPath(shape.records, 0, 0, 10, 10, 9, 1, 7);
  const Bytes body = SwfWriter::ShapeBytes(32, shape);
  ShapeReader r;
  ASSERT_TRUE(r.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), 32, nullptr));
  const ReadShape s = ReadShapePass(r);
  EXPECT_TRUE(s.malformed);
  ASSERT_EQ(s.edges.size(), 4u) << "the edges are still read";
  EXPECT_EQ(s.edges[0].fill0, 0);
  EXPECT_EQ(s.edges[0].fill1, 1);
  EXPECT_EQ(s.edges[0].line, 0);
}

// Damaged shapes: every prefix of good shape bodies, counts beyond the
// body, forced bit widths and random byte damage. Each body sits in a
// buffer of its exact size so that the sanitizer sees any read past it.
TEST_F(ShapeReaderTest, DamagedShapesStopMalformedWithoutReadingPastTheData) {
  // Reads one body to its end and returns what was found. The pass runs even if Begin failed,
  // because a failed reader must answer kEnd at once and hold no styles.
  auto run = [this](const Bytes& body, int tag, int32_t ratio = 0) {
    // An empty body still gets one allocated byte, but its length is passed as 0, so reading even
    // that byte would be wrong.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[body.size() ? body.size() : 1]);
    if (!body.empty()) std::memcpy(exact.get(), body.data(), body.size());
    ShapeReader r;
    const bool began = r.Begin(ctx, exact.get(), static_cast<int32_t>(body.size()), tag, nullptr, ratio);
    ReadShape s = ReadShapePass(r);
    if (!began) {
      EXPECT_TRUE(r.Malformed());
      EXPECT_EQ(r.FillCount(), 0) << "no half-built table is kept";
      EXPECT_EQ(r.LineCount(), 0);
      EXPECT_TRUE(s.edges.empty());
    }
    return s;
  };
  // Counted before any reader exists and compared at the very end, so a table kept by any of the
  // failed passes shows up.
  const int64_t blocks = Counts().LiveHeapBlocks();

  // Truncation: every prefix shorter than the whole body is malformed.
  SwfShape big = MainRoadShapeDef();
  // With 22 fills the table outgrows the inline entries, so many of the cuts fall while a heap
  // table is being filled.
  for (uint32_t i = 0; i < 20; ++i) big.fills.push_back(SolidFill(0xFF000000u | i));
  SwfShapeRecord fresh;
  // Puts a second set of tables in the middle of the records, so cuts also land inside a
  // replacement.
  fresh.newStyles = true;
  fresh.fills = {SolidFill(0xFF123456u)};
  big.records.push_back(fresh);
  big.records.push_back(SwfShapeRecord::Styles(1, -1, -1));
  big.records.push_back(SwfShapeRecord::Curve(5, 5, 5, -5));
  for (uint16_t tag : {2, 32, 67, 83}) {
    const Bytes body = SwfWriter::ShapeBytes(tag, big);
    // The whole body must read well first; otherwise the malformed results below would prove
    // nothing about the cuts.
    EXPECT_FALSE(run(body, tag).malformed) << tag;
    for (size_t keep = 0; keep < body.size(); ++keep) {
      const Bytes cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(keep));
      EXPECT_TRUE(run(cut, tag).malformed) << "tag " << tag << " cut at " << keep;
    }
  }
  // Morphs: the start records, the end edges and the offset between them.
  {
    SwfShape shape;
    shape.fills = {SolidFill(0xFF0000FFu)};
    AddRectPath(shape.records, 0, 0, 100, 100, 1, -1, -1);
    std::vector<SwfShapeRecord> end;
    AddRectPath(end, 0, 0, 200, 200, -1, -1, -1);
    const Bytes m = SwfWriter::Tags().DefineMorphShapeTag(46, 1, {}, {}, shape, end).Bytes();
    // The body after the tag header (6 bytes, long form), id and two rects.
    const size_t from = 6 + 2 + SwfWriter::RectBytes({}).size() * 2;
    const Bytes body(m.begin() + static_cast<std::ptrdiff_t>(from), m.end());
    // A ratio of 0x8000 lies halfway, so the points depend on both the start and the end edges.
    EXPECT_FALSE(run(body, 46, 0x8000).malformed);
    for (size_t keep = 0; keep < body.size(); ++keep) {
      const Bytes cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(keep));
      EXPECT_TRUE(run(cut, 46, 0x8000).malformed) << "morph cut at " << keep;
    }
    Bytes farOffset = body;
    // Byte 3 is the highest of the little-endian 32-bit offset, which puts the end edges far past
    // the body.
    farOffset[3] = 0x7F;
    EXPECT_TRUE(run(farOffset, 46).malformed) << "an end-edge offset beyond the body";
    // The offset counts from behind its own four bytes, so the end edges start at 4 plus its
    // value. That first byte is cleared and the body is cut right after it.
    Bytes noEnd = body;
    // An end stream that ends before its edges.
    noEnd[4 + (static_cast<size_t>(body[0]) | static_cast<size_t>(body[1]) << 8)] = 0;
    noEnd.resize(5 + (static_cast<size_t>(body[0]) | static_cast<size_t>(body[1]) << 8));
    EXPECT_TRUE(run(noEnd, 46).malformed) << "end edges missing";
  }
  // Counts beyond the body, through the escape and not.
  for (int32_t fills : {200, 255, 65535}) {
    SwfShape shape;
    shape.fills = {SolidFill(1)};
    // Only the count is changed; a single fill still follows it. 255 is the escape byte's own
    // value, and 65535 is the largest count the long form can hold.
    shape.fillCountOverride = fills;
    EXPECT_TRUE(run(SwfWriter::ShapeBytes(32, shape), 32).malformed) << fills;
  }
  for (int32_t lines : {9, 254, 4000}) {
    SwfShape shape;
    shape.lines = {SwfLineStyle()};
    shape.lineCountOverride = lines;
    EXPECT_TRUE(run(SwfWriter::ShapeBytes(84, shape), 84).malformed) << lines;
  }
  // A NumBits field larger than the deltas written after it.
  {
    SwfShape shape;
    shape.fills = {SolidFill(1)};
    AddRectPath(shape.records, 0, 0, 10, 10, 1, -1, -1);
    // The last edge claims wider deltas than were written, so reading them runs over the end of
    // the body.
    shape.records.back().forceNumBits = 17;
    EXPECT_TRUE(run(SwfWriter::ShapeBytes(32, shape), 32).malformed);
  }
  // Random damage: whatever the bytes, the pass ends inside the data.
  std::mt19937 rng(1234);
  const Bytes base = SwfWriter::ShapeBytes(83, big);
  // The generator has a fixed seed, so a failing round can be repeated exactly. Nothing is
  // expected of the malformed flag, because a changed byte may still leave a readable shape.
  for (int round = 0; round < 400; ++round) {
    Bytes b = base;
    const int hits = 1 + static_cast<int>(rng() % 4);
    for (int h = 0; h < hits; ++h) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    // Every third round also cuts the body at a random length, including 0.
    if (round % 3 == 0) b.resize(rng() % b.size());
    // The bytes were written for tag 83, so tags 46 and 2 read them with the wrong layout. The
    // modulus makes the full ratio 0x10000 possible.
    for (int tag : {83, 46, 2}) run(b, tag, static_cast<int32_t>(rng() % 0x10001));
    // The same damage through edge building, with and without the
    // large-coordinate handling and under a scaling matrix.
    const FixedMatrix scale{static_cast<int32_t>(rng() % (64 << 16)), 0, 0, 3 << 16, 0, 0};
    ShapeReader r;
    // The result is ignored on purpose: edge building has to cope with a reader whose Begin
    // failed.
    r.Begin(ctx, b.data(), static_cast<int32_t>(b.size()), 83, round % 2 ? &scale : nullptr);
    EdgeBuilder builder(ctx);
    // Together with the odd and even choice of the matrix, this covers all four combinations
    // within four rounds.
    builder.SetLargeCoordinates(round % 4 < 2);
    Stroker stroker(&builder, 1 << (round % 3));
    BuildShapeEdges(r, builder, &stroker);
    // This order must hold for each edge in the list, however damaged the input was.
    for (const RasterEdge* e = builder.Head(); e; e = e->next) EXPECT_LE(e->y0, e->y1);
    // Take hands the list over to the caller, who has to free it; otherwise the block count below
    // would not match.
    EdgeBuilder::FreeList(builder.Take());
  }
  EXPECT_EQ(Counts().LiveHeapBlocks(), blocks) << "every table of a failed pass goes back";
}

TEST_F(ShapeReaderTest, UnknownTagsAndMissingMemoryFailCleanly) {
  const Bytes body = SwfWriter::ShapeBytes(32, MainRoadShapeDef());
  ShapeReader r;
  EXPECT_FALSE(r.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), 39, nullptr));
  EXPECT_TRUE(r.Malformed());
  CurveRecord c{};
  // After a refused tag the reader has nothing to give, and asking it for a record is still
  // allowed.
  EXPECT_EQ(r.NextRecord(&c), ShapeReader::kEnd);
  // Without a memory context a table beyond the inline entries cannot be
  // made: the pass fails instead of writing past the inline table.
  SwfShape big;
  // Nine fills do not fit in the inline entries, while the seven used further down do.
  for (uint32_t i = 0; i < 9; ++i) big.fills.push_back(SolidFill(i));
  const Bytes b2 = SwfWriter::ShapeBytes(32, big);
  EXPECT_FALSE(r.Begin(nullptr, b2.data(), static_cast<int32_t>(b2.size()), 32, nullptr));
  EXPECT_EQ(r.FillCount(), 0);
  big.fills.resize(7);
  const Bytes b3 = SwfWriter::ShapeBytes(32, big);
  // The same reader succeeds after its failed attempt, so a failure must leave nothing behind that
  // disturbs the next Begin.
  EXPECT_TRUE(r.Begin(nullptr, b3.data(), static_cast<int32_t>(b3.size()), 32, nullptr));
  EXPECT_EQ(r.FillCount(), 7);
}

}  // namespace
}  // namespace plyx

namespace plyx {
namespace {

// Looks up glyphs by index in a loaded font, with both sizes of offset table, and reads each
// outline that is found.
TEST_F(ShapeReaderTest, FontGlyphOutlinesThroughTheOffsetTables) {
  std::vector<std::vector<SwfShapeRecord>> glyphs(3);
  for (int i = 0; i < 3; ++i) {
    // Each glyph starts at its own x, so a wrong offset is noticed: glyph 1 starts at 50, which
    // tag 75 divides by twenty to 2.
    glyphs[i].push_back(SwfShapeRecord::Move(25 * (i + 1), 0));
    glyphs[i].push_back(SwfShapeRecord::Styles(1, -1, -1));
    glyphs[i].push_back(SwfShapeRecord::Line(0, 200));
    glyphs[i].push_back(SwfShapeRecord::Line(-20, 0));
  }
  struct Case {
    uint16_t tag;
    bool wide;
    int32_t x1;  // glyph 1's first x
  };
  for (const Case& c : {Case{75, false, 2}, Case{75, true, 2}, Case{48, false, 50}, Case{48, true, 50}}) {
    SpriteInstance::Destroy(movie);
    const CharacterDef* font = LoadCharacter(
        SwfWriter().DefineFontGlyphs(c.tag, 4, glyphs, c.wide).ShowFrame().End().Finish(), 4);
    ASSERT_NE(font, nullptr);
    for (int32_t g = 0; g < 3; ++g) {
      const uint8_t* data = nullptr;
      int32_t length = 0;
      // The length comes from where the glyph's data ends, so a wrong end would show up as a
      // malformed outline or a different number of edges.
      ASSERT_TRUE(FontGlyphOutline(*font, g, &data, &length)) << c.tag << " glyph " << g;
      ShapeReader r;
      ASSERT_TRUE(r.BeginGlyph(ctx, data, length, c.tag, nullptr));
      const ReadShape s = ReadShapePass(r);
      EXPECT_FALSE(s.malformed);
      ASSERT_EQ(s.edges.size(), 2u);
      if (g == 1) {
        EXPECT_EQ(s.edges[0].curve.start.x, c.x1) << c.tag;
      }
    }
    const uint8_t* data = nullptr;
    int32_t length = 0;
    EXPECT_FALSE(FontGlyphOutline(*font, 3, &data, &length)) << "beyond the glyph count";
    EXPECT_FALSE(FontGlyphOutline(*font, -1, &data, &length));
    // Still null after two refused lookups, so a failed call does not leave a pointer behind.
    EXPECT_EQ(data, nullptr);
  }
  // Offsets beyond the font's data, or before its table, skip the glyph
  // and leave the others readable.
  for (int32_t damage : {100000, 3000, -1000}) {
    // Just the offset of glyph 1 is altered, by the last two arguments of DefineFontGlyphs. Glyph
    // 2 keeps a good offset and must still be found, with narrow and with wide offsets.
    for (bool wide : {false, true}) {
      SpriteInstance::Destroy(movie);
      const CharacterDef* font = LoadCharacter(
          SwfWriter().DefineFontGlyphs(75, 4, glyphs, wide, 1, damage).ShowFrame().End().Finish(), 4);
      ASSERT_NE(font, nullptr);
      const uint8_t* data = nullptr;
      int32_t length = 0;
      EXPECT_FALSE(FontGlyphOutline(*font, 1, &data, &length)) << damage;
      EXPECT_TRUE(FontGlyphOutline(*font, 2, &data, &length)) << damage;
      EXPECT_FALSE(FontGlyphOutline(*font, 0, &data, &length)) << "glyph 0 ends where glyph 1 starts: beyond the font";
    }
  }
}

}  // namespace
}  // namespace plyx
