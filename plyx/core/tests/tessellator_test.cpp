// Tessellation of edge lists into host vertex buffers and the per-scale
// mesh cache of shapes: covered area, fill rules, shared boundaries cut at
// the same rows, fringes, levels re-used across scales, and host refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "plyx/classes/shapes/shapereader.h"
#include "plyx/core/render/edges.h"
#include "plyx/core/render/meshcache.h"
#include "plyx/core/render/tessellator.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using authoring::SwfFillStyle;
using authoring::SwfGradientStop;
using authoring::SwfLineStyle;
using authoring::SwfShape;
using authoring::SwfShapeRecord;
using authoring::SwfWriter;

// One triangle read back from a host buffer, with a packed colour for each corner.
struct MeshTri {
  float x[3], y[3];
  uint32_t color[3];
};

class TessellatorTest : public testsupport::PlayerFixture {
 protected:
  void TearDown() override {
    // Buffers are released before the check for live ones, and both happen before the base
    // TearDown takes the player away. The edge list may be null here, since some tests free it
    // themselves.
    for (FillMesh& m : meshes) m.Release(&host.context);
    meshes.clear();
    EdgeBuilder::FreeList(edges);
    EXPECT_TRUE(host.port.LiveVertexBuffers().empty()) << "every vertex buffer goes back to the host";
    PlayerFixture::TearDown();
  }
  ScratchArena& Arena() { return player->Global().Arena(); }

  // The triangles of a fill mesh, read back from the host's buffers.
  std::vector<MeshTri> Triangles(const FillMesh& m) {
    std::vector<MeshTri> out;
    for (const MeshChunk* c = m.chunks; c; c = c->next) {
      const auto* b = host.port.VertexBufferOf(c->buffer);
      EXPECT_NE(b, nullptr);
      if (!b) continue;
      // An antialiased vertex is two floats and a packed colour, 12 bytes. A plain vertex is the
      // two floats alone, 8 bytes.
      EXPECT_EQ(b->vertexSize, c->antialiased ? 12u : 8u);
      EXPECT_EQ(b->bytes.size(), static_cast<size_t>(c->vertexCount) * b->vertexSize);
      // The buffers hold plain triangle lists, three vertices each with no sharing, so vertex v
      // starts a new triangle at each multiple of three.
      for (uint32_t v = 0; v + 3 <= c->vertexCount; v += 3) {
        MeshTri t{};
        for (int k = 0; k < 3; ++k) {
          const uint8_t* p = b->bytes.data() + static_cast<size_t>(v + k) * b->vertexSize;
          std::memcpy(&t.x[k], p, 4);
          std::memcpy(&t.y[k], p + 4, 4);
          // Plain vertices carry no colour. They get the value that kInterior also has, so Area
          // and Covers treat their triangles as interior.
          t.color[k] = 0xFFFFFFFFu;
          if (b->vertexSize == 12) std::memcpy(&t.color[k], p + 8, 4);
        }
        out.push_back(t);
      }
    }
    return out;
  }
  // A single corner of another colour makes a triangle part of the fringe.
  static bool Interior(const MeshTri& t) {
    return t.color[0] == Tessellator::kInterior && t.color[1] == Tessellator::kInterior &&
           t.color[2] == Tessellator::kInterior;
  }
  // Adds up half the absolute cross product of each interior triangle. Winding does not matter,
  // but overlapping triangles would count twice, so a match with the exact area also speaks
  // against overlaps. Fringe triangles are skipped, which keeps the result the same with and
  // without antialiasing.
  double Area(const FillMesh& m) {
    double a = 0;
    for (const MeshTri& t : Triangles(m)) {
      if (!Interior(t)) continue;
      a += std::fabs((t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.x[2] - t.x[0]) * (t.y[1] - t.y[0])) / 2;
    }
    return a;
  }
  // Whether an interior triangle covers the point strictly inside.
  bool Covers(const FillMesh& m, float px, float py) {
    for (const MeshTri& t : Triangles(m)) {
      if (!Interior(t)) continue;
      float s[3];
      for (int k = 0; k < 3; ++k) {
        const int n = (k + 1) % 3;
        // The sign tells on which side of the line from corner k to corner n the point lies. Three
        // equal signs mean inside, for either winding. A zero means the point is on a side and
        // counts as outside, even where two triangles share that side.
        s[k] = (t.x[n] - t.x[k]) * (py - t.y[k]) - (t.y[n] - t.y[k]) * (px - t.x[k]);
      }
      if ((s[0] > 0 && s[1] > 0 && s[2] > 0) || (s[0] < 0 && s[1] < 0 && s[2] < 0)) return true;
    }
    return false;
  }
  // Collects the distinct heights at which vertices lie, which shows where the strips were cut.
  // Exact float comparison works because the tests that use it build on whole-number rows.
  std::set<float> RowsOf(const FillMesh& m) {
    std::set<float> rows;
    for (const MeshTri& t : Triangles(m))
      for (float y : t.y) rows.insert(y);
    return rows;
  }
  // Tessellates the edges built so far: one mesh per fill, in fill order.
  bool Tessellate(uint32_t quality = 0, std::vector<uint16_t>* order = nullptr) {
    // Order matters: Begin, then the edges, then one Sweep over all fills together, and only then
    // EmitFill for each fill. Sweeping together is what lets one fill's breaks reach its
    // neighbour.
    Tessellator t(&host.context, ctx, &Arena());
    t.Begin(nullptr, -100000, 100000, quality);
    if (!t.CollectList(edges) || !t.Sweep()) return false;
    // Sized before emitting, so after a failure the caller can still inspect the failed entry and
    // TearDown can release the others. Entries from an earlier run are not released here; callers
    // do that and clear the vector first.
    meshes.resize(t.FillCount());
    for (uint32_t i = 0; i < t.FillCount(); ++i) {
      if (order) order->push_back(t.FillIndexAt(i));
      if (!t.EmitFill(i, t.WantsAntialias(i, 0), &meshes[i])) return false;
    }
    return true;
  }
  // Adds a closed contour with the builder's current fills, so SetFills has to come first. The
  // modulo links the last point back to the first.
  void Polygon(EdgeBuilder& b, const std::vector<std::pair<int32_t, int32_t>>& p) {
    for (size_t i = 0; i < p.size(); ++i) {
      const auto& a = p[i];
      const auto& c = p[(i + 1) % p.size()];
      b.AddLine(a.first, a.second, c.first, c.second);
    }
  }

  // The list taken from the builder, owned by the fixture. A test that builds a second list frees
  // the first one before replacing it.
  RasterEdge* edges = nullptr;
  std::vector<FillMesh> meshes;
};

TEST_F(TessellatorTest, NeighbouringFillsBreakTheirStripsAtTheSameRows) {
  // Fill 1: the square 0..100; fill 2 on its right shares the edge x = 100
  // and has a point at row 50, so its columns change there.
  EdgeBuilder b(ctx);
  // For an edge drawn downwards, the first fill lies at smaller x and the second at larger x. The
  // left side at x = 0 thus has nothing before it and fill 1 after it.
  b.SetFills(0, 1, 0);
  b.AddLine(0, 0, 0, 100);
  b.SetFills(1, 2, 0);
  b.AddLine(100, 0, 100, 100);
  b.SetFills(2, 0, 0);
  b.AddLine(200, 0, 250, 50);
  b.AddLine(250, 50, 200, 100);
  b.SetFills(1, 0, 0);
  b.AddLine(0, 0, 100, 0);
  b.AddLine(0, 100, 100, 100);
  b.SetFills(2, 0, 0);
  b.AddLine(100, 0, 200, 0);
  b.AddLine(100, 100, 200, 100);
  edges = b.Take();
  std::vector<uint16_t> order;
  ASSERT_TRUE(Tessellate(0, &order));
  ASSERT_EQ(order, (std::vector<uint16_t>{1, 2}));
  EXPECT_NEAR(Area(meshes[0]), 100.0 * 100.0, 0.01);
  // Fill 2 is a 100 by 100 square plus a triangle on its right, 100 high and 50 deep: 10000 + 2500
  // = 12500.
  EXPECT_NEAR(Area(meshes[1]), 100.0 * 100.0 + 50.0 * 100.0 / 2, 0.01);
  const std::set<float> rows1 = RowsOf(meshes[0]), rows2 = RowsOf(meshes[1]);
  EXPECT_EQ(rows2, (std::set<float>{0, 50, 100}));
  // Both fills need a vertex at (100, 50). If only one had it, rounding could open a hairline gap
  // or overlap along the shared side when drawn.
  EXPECT_EQ(rows1, rows2) << "the square is cut where its neighbour's strips break";

  // Alone, the square is one strip from top to bottom.
  for (FillMesh& m : meshes) m.Release(&host.context);
  // Release must come before clear, as the vector's entries are the only record of which host
  // buffers to give back.
  meshes.clear();
  EdgeBuilder::FreeList(edges);
  EdgeBuilder alone(ctx);
  alone.SetFills(1, 0, 0);
  Polygon(alone, {{0, 0}, {100, 0}, {100, 100}, {0, 100}});
  edges = alone.Take();
  ASSERT_TRUE(Tessellate());
  EXPECT_EQ(RowsOf(meshes[0]), (std::set<float>{0, 100}));
}

TEST_F(TessellatorTest, ColumnsMeetingInsideAnotherColumnsSideShareTheirVertices) {
  // A T: the bar (rows 0..10, x 0..30) and the stem (rows 10..30, x
  // 10..20) are separate columns; the stem's top corners lie inside the
  // bar's bottom side.
  EdgeBuilder b(ctx);
  b.SetFills(1, 0, 0);
  Polygon(b, {{0, 0}, {30, 0}, {30, 10}, {20, 10}, {20, 30}, {10, 30}, {10, 10}, {0, 10}});
  edges = b.Take();
  ASSERT_TRUE(Tessellate());
  EXPECT_NEAR(Area(meshes[0]), 30.0 * 10 + 10.0 * 20, 0.01);
  std::vector<std::vector<float>> flat;
  for (const MeshTri& t : Triangles(meshes[0])) {
    // Picks triangles whose corners all lie on one row. They have no area and leave the sum above
    // unchanged, but they tie the bar's side from 0 to 30 to the stem's corners at 10 and 20.
    if (t.y[0] == t.y[1] && t.y[1] == t.y[2]) flat.push_back({t.y[0], t.x[0], t.x[1], t.x[2]});
  }
  // Sorted so that the order in which the triangles were emitted does not matter.
  std::sort(flat.begin(), flat.end());
  EXPECT_EQ(flat, (std::vector<std::vector<float>>{{10, 0, 10, 30}, {10, 0, 20, 30}}))
      << "the bar's bottom side passes through the stem's corners";
}

TEST_F(TessellatorTest, FillRulesDecideASelfOverlappingStar) {
  // A five-pointed star drawn as one self-crossing contour.
  std::vector<std::pair<int32_t, int32_t>> star;
  for (int i = 0; i < 5; ++i) {
    // Steps of 144 degrees visit every second tip, so the contour crosses itself and goes round
    // the centre twice. The first tip is at (0, -1000), which places the probe at (0, -900) just
    // inside it.
    const double angle = -M_PI / 2 + i * 4 * M_PI / 5;
    star.push_back({static_cast<int32_t>(std::lround(1000 * std::cos(angle))),
                    static_cast<int32_t>(std::lround(1000 * std::sin(angle)))});
  }
  struct Case {
    uint8_t rule;
    bool centre;
  };
  // The centre has a winding number of 2. Rule 2 fills it, as the number is not zero, while rules
  // 0 and 1 leave it open.
  for (const Case& c : {Case{2, true}, Case{0, false}, Case{1, false}}) {
    EdgeBuilder b(ctx);
    b.SetFills(1, 0, c.rule);
    Polygon(b, star);
    edges = b.Take();
    ASSERT_TRUE(Tessellate()) << int(c.rule);
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(Covers(meshes[0], 0, 0), c.centre) << "rule " << int(c.rule);
    EXPECT_TRUE(Covers(meshes[0], 0, -900)) << "a tip is inside under every rule";
    EXPECT_FALSE(Covers(meshes[0], 900, 900)) << "outside the star";
    for (FillMesh& m : meshes) m.Release(&host.context);
    meshes.clear();
    EdgeBuilder::FreeList(edges);
    // TearDown frees this pointer too, so it must not keep pointing at the list just freed.
    edges = nullptr;
  }
}

TEST_F(TessellatorTest, FringesFollowTheQualityBits) {
  struct Case {
    uint32_t quality;
    bool twoColumns;
    bool fringe;
  };
  // One column: bit 2 for solid fills; several columns: bit 4.
  for (const Case& c : {Case{2, false, true}, Case{4, false, false}, Case{4, true, true}, Case{2, true, false},
                        Case{0, false, false}}) {
    EdgeBuilder b(ctx);
    b.SetFills(1, 0, 0);
    Polygon(b, {{0, 0}, {100, 0}, {100, 100}, {0, 100}});
    // The second square stands 100 units away in the same rows, so one fill has two separate
    // columns there.
    if (c.twoColumns) Polygon(b, {{200, 0}, {300, 0}, {300, 100}, {200, 100}});
    edges = b.Take();
    ASSERT_TRUE(Tessellate(c.quality));
    const std::vector<MeshTri> tris = Triangles(meshes[0]);
    const bool anyFringe = std::any_of(tris.begin(), tris.end(), [](const MeshTri& t) { return !Interior(t); });
    EXPECT_EQ(anyFringe, c.fringe) << c.quality << " " << c.twoColumns;
    EXPECT_EQ(meshes[0].chunks->antialiased != 0, c.fringe);
    // Antialiasing adds triangles around the outline but must leave the interior as it was, so the
    // expected area does not depend on the quality bits.
    EXPECT_NEAR(Area(meshes[0]), c.twoColumns ? 20000.0 : 10000.0, 0.01);
    if (c.fringe) {
      // The left side's fringe reaches 2 units out with alpha fading from
      // 160 to 0.
      float minX = 0;
      std::set<uint32_t> colors;
      for (const MeshTri& t : tris)
        for (int k = 0; k < 3; ++k) {
          minX = std::min(minX, t.x[k]);
          colors.insert(t.color[k]);
        }
      EXPECT_FLOAT_EQ(minX, -2.0f);
      // All three colours have to occur: the full interior, the inner edge of the fringe and its
      // outer edge.
      EXPECT_EQ(colors, (std::set<uint32_t>{Tessellator::kInterior, Tessellator::kFringeInner,
                                            Tessellator::kFringeOuter}));
    }
    for (FillMesh& m : meshes) m.Release(&host.context);
    meshes.clear();
    EdgeBuilder::FreeList(edges);
    edges = nullptr;
  }
}

TEST_F(TessellatorTest, SmallHostBuffersSplitMeshesAndARefusalFailsCleanly) {
  EdgeBuilder b(ctx);
  b.SetFills(1, 0, 0);
  // A zigzag: many columns.
  std::vector<std::pair<int32_t, int32_t>> p{{0, 0}};
  // Peaks alternate between rows 40 and 0, giving (5, 40), (15, 0), (25, 40) and so on up to (195,
  // 0). Many narrow columns form in the upper 40 rows and need far more vertices than one small
  // buffer takes.
  for (int i = 0; i < 20; ++i) p.push_back({i * 10 + 5, i % 2 ? 0 : 40});
  p.push_back({200, 100});
  p.push_back({0, 100});
  Polygon(b, p);
  edges = b.Take();
  // With a maximum of 30, a chunk may hold 30 - 9 = 21 vertices, which is seven whole triangles.
  host.context.maxVertices = 30;
  ASSERT_TRUE(Tessellate());
  uint32_t chunks = 0, total = 0;
  for (const MeshChunk* c = meshes[0].chunks; c; c = c->next) {
    ++chunks;
    EXPECT_LE(c->vertexCount, 21u) << "the host's maximum less 9";
    EXPECT_EQ(c->vertexCount % 3, 0u);
    total += c->vertexCount;
  }
  EXPECT_GT(chunks, 1u);
  EXPECT_EQ(total, meshes[0].vertexCount);
  double shoelace = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto& a = p[i];
    const auto& c = p[(i + 1) % p.size()];
    // The shoelace sum yields the area from the outline alone, independent of how it was cut into
    // triangles. It is valid because this contour does not cross itself.
    shoelace += static_cast<double>(a.first) * c.second - static_cast<double>(c.first) * a.second;
  }
  EXPECT_NEAR(Area(meshes[0]), std::fabs(shoelace) / 2, 0.01);
  for (FillMesh& m : meshes) m.Release(&host.context);
  meshes.clear();

  // The host refuses the last buffer: the fill fails and the buffers
  // already made are given back.
  host.port.ClearCalls();
  // The same edges need the same number of chunks again, so allowing one buffer fewer makes
  // exactly the last request fail.
  host.port.vertexBuffersBeforeFailure = static_cast<int32_t>(chunks) - 1;
  EXPECT_FALSE(Tessellate());
  // The entry exists even though Tessellate failed, because the vector is resized before the first
  // fill is emitted.
  EXPECT_EQ(meshes[0].chunks, nullptr);
  EXPECT_EQ(meshes[0].vertexCount, 0u);
  // The recorded calls were cleared after the first run's buffers were released, so only releases
  // caused by the failure are counted.
  EXPECT_EQ(host.port.CallsNamed("ReleaseRenderResource").size(), chunks - 1);
  EXPECT_TRUE(host.port.LiveVertexBuffers().empty());
}

class ShapeMeshTest : public TessellatorTest {
 protected:
  void TearDown() override {
    // The mesh goes before the list its levels are registered in, and both go before the base
    // TearDown, which expects no vertex buffer to be alive. The pointer stays null if a test fails
    // before Create.
    if (mesh) mesh->Destroy();
    items.Clear();
    TessellatorTest::TearDown();
  }
  ShapeMesh* mesh = nullptr;
  CachedItemList items;
};

SwfFillStyle MeshSolidFill(uint32_t rgba) {
  SwfFillStyle f;
  f.type = 0x00;
  f.rgba = rgba;
  return f;
}

// Two fills side by side (solid on the left, a linear gradient on the
// right with a curved right side) under a 3-pixel line.
std::vector<uint8_t> TwoFillShape() {
  SwfShape s;
  s.fills.push_back(MeshSolidFill(0xFF0000FFu));
  SwfFillStyle g;
  g.type = 0x10;
  g.stops = {SwfGradientStop{0, 0xFF00FF00u}, SwfGradientStop{255, 0xFFFF0000u}};
  s.fills.push_back(g);
  SwfLineStyle l;
  l.width = 60;
  s.lines.push_back(l);
  // The pen starts at the origin and Line and Curve take offsets. The outline runs along the top
  // to (2000, 0), down the curve to (2000, 1000), back along the bottom and up to the origin.
  s.records.push_back(SwfShapeRecord::Move(0, 0));
  s.records.push_back(SwfShapeRecord::Styles(0, 1, 1));
  s.records.push_back(SwfShapeRecord::Line(1000, 0));
  // Turns the line off again, so only the first 1000 units of the top are stroked. The stroke test
  // counts on that length.
  s.records.push_back(SwfShapeRecord::Styles(0, 2, 0));
  s.records.push_back(SwfShapeRecord::Line(1000, 0));
  // The control point is at (2400, 500) and the end at (2000, 1000). The curve reaches furthest
  // right at its middle: (2000 + 2 * 2400 + 2000) / 4 = 2200.
  s.records.push_back(SwfShapeRecord::Curve(400, 500, -400, 500));
  s.records.push_back(SwfShapeRecord::Line(-1000, 0));
  s.records.push_back(SwfShapeRecord::Styles(0, 1, -1));
  s.records.push_back(SwfShapeRecord::Line(-1000, 0));
  s.records.push_back(SwfShapeRecord::Line(0, -1000));
  s.records.push_back(SwfShapeRecord::Move(1000, 0));
  // This one downward edge separates the fills: style 2 lies on its left, seen along the drawing
  // direction and so at larger x, and style 1 on its right.
  s.records.push_back(SwfShapeRecord::Styles(2, 1, -1));
  s.records.push_back(SwfShapeRecord::Line(0, 1000));
  return SwfWriter::ShapeBytes(83, s);
}

TEST_F(ShapeMeshTest, AShapeIsMeshedOverItsWholeArea) {
  const std::vector<uint8_t> body = TwoFillShape();
  ShapeReader r;
  ASSERT_TRUE(r.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), 83, nullptr));
  ASSERT_EQ(r.FillCount(), 2);
  ASSERT_EQ(r.LineCount(), 1);
  // Fill and line styles count from one, as does the index given to MeshOf below.
  EXPECT_EQ(r.Fill(2)->type, 0x10);
  EXPECT_EQ(r.Line(1)->width, 60);
  mesh = ShapeMesh::Create(&host.context, ctx, &Arena(), &items);
  ASSERT_NE(mesh, nullptr);
  ASSERT_TRUE(mesh->Record(r));
  const MeshLevel* level = mesh->Prepare(FixedMatrix{});
  ASSERT_NE(level, nullptr);
  ASSERT_EQ(level->fillCount, 2u);
  const FillMesh* solid = level->MeshOf(1);
  const FillMesh* gradient = level->MeshOf(2);
  ASSERT_NE(solid, nullptr);
  ASSERT_NE(gradient, nullptr);
  EXPECT_NEAR(Area(*solid), 1000.0 * 1000.0, 1.0);
  // The curve adds two thirds of its control triangle (1000 x 400 / 2).
  const double curved = 1000.0 * 1000.0 + 2.0 / 3.0 * 200000.0;
  // The sum is about 1133333. The curve is cut into straight pieces, so the mesh may be off by
  // half a percent, roughly 5667 square units.
  EXPECT_NEAR(Area(*gradient), curved, curved * 0.005);
  // The meshes span the shape's rectangle: 0..2200 x 0..1000.
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (const FillMesh* m : {solid, gradient})
    for (const MeshTri& t : Triangles(*m))
      for (int k = 0; k < 3; ++k) {
        minX = std::min(minX, t.x[k]);
        maxX = std::max(maxX, t.x[k]);
        minY = std::min(minY, t.y[k]);
        maxY = std::max(maxY, t.y[k]);
      }
  EXPECT_FLOAT_EQ(minX, 0);
  // Only the middle of the curve touches 2200, so the exact match needs a vertex at that point.
  EXPECT_FLOAT_EQ(maxX, 2200);
  EXPECT_FLOAT_EQ(minY, 0);
  EXPECT_FLOAT_EQ(maxY, 1000);
}

TEST_F(ShapeMeshTest, LevelsAreBuiltPerDoublingAndReused) {
  const std::vector<uint8_t> body = TwoFillShape();
  ShapeReader r;
  ASSERT_TRUE(r.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), 83, nullptr));
  mesh = ShapeMesh::Create(&host.context, ctx, &Arena(), &items);
  ASSERT_NE(mesh, nullptr);
  ASSERT_TRUE(mesh->Record(r));
  struct Step {
    double scale;
    int level;
    uint32_t tessellations;
  };
  // Rotation and translation do not count: only the scale's square root of
  // the determinant does.
  for (const Step& s : {Step{1.0, 0, 1}, Step{1.9, 0, 1}, Step{2.1, 1, 2}, Step{1.5, 0, 2}, Step{0.4, -1, 3},
                        Step{4.5, 2, 4}, Step{2.0, 0, 4}}) {
    // Matrix entries are 16.16 fixed point: a scale of 1.5 becomes 98304.
    const int32_t k = static_cast<int32_t>(std::lround(s.scale * 65536));
    // The determinant is 0 * 0 - k * (-k) = k * k, and its square root gives back k. The
    // translation plays no part in it.
    const FixedMatrix m{0, k, -k, 0, 500, -300};  // rotated a quarter turn
    const MeshLevel* l = mesh->Prepare(m);
    ASSERT_NE(l, nullptr) << s.scale;
    // A level lasts until a doubling is exceeded: 2.0 still belongs to level 0, 2.1 starts level 1
    // and 4.5 reaches level 2. Going down, 0.4 lands on level -1.
    EXPECT_EQ(l->level, s.level) << s.scale;
    EXPECT_EQ(mesh->Tessellations(), s.tessellations) << s.scale;
  }
  EXPECT_EQ(mesh->ReferenceScale(), 65536);
  // The seven steps touched four different levels, 0, 1, -1 and 2, and each has one entry in the
  // list.
  EXPECT_EQ(items.Count(), 4u);
  EXPECT_EQ(mesh->Prepare(FixedMatrix{kFixedOne, kFixedOne, kFixedOne, kFixedOne, 0, 0}), nullptr)
      << "a singular matrix draws nothing";

  // The cache gives its oldest level back when asked for room; the shape
  // builds it again when next drawn.
  items.AgeAll();
  items.AgeAll();
  // Ages the four levels first, then refreshes level 0, so the three released next are 1, -1 and
  // 2. The cast is needed because Prepare returns a const level while Touch updates its entry.
  CachedItemList::Touch(const_cast<MeshLevel*>(mesh->Prepare(FixedMatrix{})));
  EXPECT_EQ(items.ReleaseOldest(3, 1), 3u);
  EXPECT_EQ(items.Count(), 1u);
  EXPECT_EQ(mesh->Prepare(FixedMatrix{})->level, 0) << "the level drawn last stays";
  const uint32_t before = mesh->Tessellations();
  // A scale of 3 belongs to level 1, which was just released, so this has to tessellate once more.
  EXPECT_EQ(mesh->Prepare(FixedMatrix{3 * kFixedOne, 0, 0, 3 * kFixedOne, 0, 0})->level, 1);
  EXPECT_EQ(mesh->Tessellations(), before + 1);
}

TEST_F(ShapeMeshTest, StrokesAreMeshedPerExactMatrixAndAtMostSixteenAreKept) {
  const std::vector<uint8_t> body = TwoFillShape();
  ShapeReader r;
  ASSERT_TRUE(r.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), 83, nullptr));
  mesh = ShapeMesh::Create(&host.context, ctx, &Arena(), &items);
  ASSERT_NE(mesh, nullptr);
  ASSERT_TRUE(mesh->Record(r));
  // The line (60 wide) runs along the top of the solid square: a band of
  // 1000 x 60 with round caps of radius 30.
  const ExactMesh* e = mesh->PrepareStrokes(FixedMatrix{});
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->lineCount, 1u);
  const FillMesh* stroke = e->MeshOf(r.Line(1)->fill.styleId);
  ASSERT_NE(stroke, nullptr);
  // The two round caps make up one full circle: 60000 + 2827 = 62827. The tolerance of one percent
  // leaves room for arcs cut into straight pieces.
  const double band = 1000.0 * 60 + M_PI * 30 * 30;
  EXPECT_NEAR(Area(*stroke), band, band * 0.01);
  const uint32_t built = mesh->Tessellations();
  EXPECT_EQ(mesh->PrepareStrokes(FixedMatrix{kFixedOne, 0, 0, kFixedOne, 777, -50}), e)
      << "another translation draws the same mesh";
  EXPECT_EQ(mesh->Tessellations(), built);
  const ExactMesh* doubled = mesh->PrepareStrokes(FixedMatrix{2 * kFixedOne, 0, 0, 2 * kFixedOne, 0, 0});
  ASSERT_NE(doubled, nullptr);
  // Stroke meshes come out already scaled. Length and width both double, hence four times the
  // area; with an unscaled width the band would only be about twice as large.
  EXPECT_NEAR(Area(*doubled->MeshOf(r.Line(1)->fill.styleId)), 4 * band, 4 * band * 0.01) << "the width scales too";

  auto rotation = [](int i) {
    // Starts at 0.05 radians and not at zero, so no rotation repeats the identity matrix used
    // above.
    const double a = 0.05 * (i + 1);
    const int32_t c = static_cast<int32_t>(std::lround(std::cos(a) * 65536));
    const int32_t s = static_cast<int32_t>(std::lround(std::sin(a) * 65536));
    return FixedMatrix{c, s, -s, c, 0, 0};
  };
  // A rotation per frame: past sixteen meshes each new one sends the
  // oldest away.
  for (int i = 0; i < 30; ++i) {
    // Stands for the end of a frame: meshes from earlier rounds grow older than the one about to
    // be built and become candidates for removal.
    items.AgeAll();
    ASSERT_NE(mesh->PrepareStrokes(rotation(i)), nullptr);
    EXPECT_LE(mesh->ExactCount(), ShapeMesh::kMaxExact) << i;
  }
  // Two meshes existed before the loop, so the limit is reached after 14 rotations. The remaining
  // 16 each replace an older mesh.
  EXPECT_EQ(mesh->ExactCount(), ShapeMesh::kMaxExact);
  // Prepare is not called in this test, so the list holds stroke meshes only. A larger count would
  // mean a dropped mesh was still linked.
  EXPECT_EQ(items.Count(), ShapeMesh::kMaxExact) << "released meshes leave the cache too";
  // A burst of new matrices within one frame sends away aged meshes only.
  for (int i = 30; i < 34; ++i) ASSERT_NE(mesh->PrepareStrokes(rotation(i)), nullptr);
  EXPECT_EQ(mesh->ExactCount(), ShapeMesh::kMaxExact);
  items.AgeAll();
  // Rotation 33 was the last one built and is still kept, so both calls must return the same
  // pointer.
  EXPECT_EQ(mesh->PrepareStrokes(rotation(33)), mesh->PrepareStrokes(rotation(33))) << "a hit builds nothing";
  EXPECT_EQ(mesh->PrepareStrokes(FixedMatrix{0, 0, 0, 0, 0, 0}), nullptr) << "singular";
}

TEST_F(ShapeMeshTest, FailuresKeepNothingHalfBuilt) {
  const std::vector<uint8_t> body = TwoFillShape();
  mesh = ShapeMesh::Create(&host.context, ctx, &Arena(), &items);
  ASSERT_NE(mesh, nullptr);
  {
    // The reader's scope ends before the first Prepare, so the mesh has to work from what Record
    // kept.
    ShapeReader r;
    ASSERT_TRUE(r.Begin(ctx, body.data(), static_cast<int32_t>(body.size()), 83, nullptr));
    ASSERT_TRUE(mesh->Record(r));
  }
  // Two fills need at least two buffers, so allowing one makes the level fail after part of it was
  // built. The buffer already made must go back and no level may stay linked.
  host.port.vertexBuffersBeforeFailure = 1;
  EXPECT_EQ(mesh->Prepare(FixedMatrix{}), nullptr) << "the host refused a buffer";
  EXPECT_EQ(mesh->Levels(), nullptr);
  EXPECT_EQ(items.Count(), 0u);
  EXPECT_TRUE(host.port.LiveVertexBuffers().empty());
  // A negative value lifts the limit, and the next call shows that the earlier failure did not
  // spoil the recorded outline.
  host.port.vertexBuffersBeforeFailure = -1;
  EXPECT_NE(mesh->Prepare(FixedMatrix{}), nullptr);

  // Truncated outlines are refused and the recorded one stays.
  for (size_t cut = 1; cut < body.size(); cut += 3) {
    // A short body may be refused either by Begin or by Record. Both outcomes are fine as long as
    // the outline and the level from before the loop survive.
    ShapeReader r;
    const bool begun = r.Begin(ctx, body.data(), static_cast<int32_t>(cut), 83, nullptr);
    if (begun) {
      EXPECT_FALSE(mesh->Record(r)) << cut;
    }
  }
  EXPECT_TRUE(mesh->Recorded());
  EXPECT_NE(mesh->Levels(), nullptr);
}

}  // namespace
}  // namespace plyx

namespace plyx {
namespace {

// A cached item that counts its destruction.
struct CountedItem final : CachedItem {
  // The kind is what ReleaseUnused selects by. The counter belongs to the test and has to outlive
  // the item.
  explicit CountedItem(uint8_t kind, int* destroyed) : destroyed_(destroyed) { cacheKind = kind; }
  void Destroy() override {
    // Items live on the stack, so Destroy frees no memory. It must unlink the item, though, or the
    // list would keep a pointer to something it has given up.
    if (list) list->Remove(this);
    ++*destroyed_;
  }
  void ReleaseContents() override {}
  int* destroyed_;
};

TEST(CachedItemListTest, PurgingOneKindKeepsTheOtherAndWhatIsInUse) {
  int destroyed = 0;
  CountedItem mesh(0, &destroyed), usedMesh(0, &destroyed), ramp(1, &destroyed), usedRamp(1, &destroyed);
  // A use count above zero protects an item; 1 and 2 are both tried so that neither kind depends
  // on one exact value.
  usedMesh.useCount = 1;
  usedRamp.useCount = 2;
  CachedItemList items;
  for (CachedItem* i : {static_cast<CachedItem*>(&mesh), static_cast<CachedItem*>(&usedMesh),
                        static_cast<CachedItem*>(&ramp), static_cast<CachedItem*>(&usedRamp)})
    items.Add(i);
  // Kind 1 covers both ramps. The idle one goes and the used one stays, which leaves three of the
  // four items.
  EXPECT_EQ(items.ReleaseUnused(1), 1u);
  EXPECT_EQ(ramp.list, nullptr);
  EXPECT_EQ(items.Count(), 3u);
  EXPECT_EQ(items.ReleaseUnused(0), 1u);
  EXPECT_EQ(mesh.list, nullptr);
  EXPECT_EQ(items.ReleaseUnused(0), 0u) << "items in use stay";
  EXPECT_EQ(destroyed, 2);
  // ReleaseUnused leaves these two linked, so they are taken out by hand before the list and the
  // stack items go out of scope.
  items.Remove(&usedMesh);
  items.Remove(&usedRamp);
}

}  // namespace
}  // namespace plyx
