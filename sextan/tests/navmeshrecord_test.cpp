#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "fakemeshservices.h"
#include "navmeshfixtures.h"
#include "sextan/dynamic/dynamichandler.h"

namespace Sextan::testing {
namespace {

using testsupport::NavMeshRecordWriter;
using testsupport::NavRecordLink;
using testsupport::NavRecordMesh;

constexpr uint32_t kDamaged = 0x4E000030;

// A mesh that fills every part of the record: a grid of 42 triangles (so
// that border triangles share hash buckets), a tile cell, a multistate with
// stitch segments, links into another mesh, a navlink, actor lists and the
// open-edge borders.
NavRecordMesh FullMesh() {
  NavRecordMesh m = GridMesh(7, 3, 2.0f, 0x0123456789ABCDEFull, 1.5f);
  m.stitchedIds = {0x77, 0x78};
  m.tileSetId = 9;
  m.columns = 4;
  m.rows = 3;
  m.origin = {-10, -20, 0};
  m.cellSize = 32;
  m.column = 2;
  m.row = 1;
  m.multiStateId = 5;
  m.multiStateStage = 1;
  m.pairs = {{5, 2}, {6, 3}};
  m.stitchLists = {{5, {{{0, 0, 1.5f}, {2, 0, 1.5f}}}}, {7, {{{0, 6, 1.5f}, {0, 4, 1.5f}}, {{1, 1, 1}, {2, 2, 2}}}}};
  for (size_t t = 0; t < m.triangles.size(); ++t) m.areaTypes.push_back(static_cast<uint8_t>(1u << (t % 3)));
  m.patchTypes.assign(m.triangles.size(), 0);
  m.patchTypes[3] = 4;
  // Triangles 0, 37 and 38 share buckets with 0 and 1: their old-form order differs.
  m.externalLinks[{0, 0}] = {0x77, 11};
  m.externalLinks[{38, 0}] = {0x77, 12};
  m.externalLinks[{37, 1}] = {0x78, 13};
  m.externalLinks[{1, 2}] = {0x78, 14};
  m.borderTriangles = {0, 38, 37, 1};
  NavRecordLink link;
  link.sourceMeshId = m.meshId;
  link.destinationMeshId = 0x77;
  link.crc = 0xCAFEF00D;
  link.type = 0x10;
  link.state = 3;
  link.oneWay = 1;
  link.source.triangle = {5, m.meshId};
  link.source.pointA = {3, 1, 1.5f};
  link.source.params1.position = {3, 1, 1.5f};
  link.source.params1.hint = {5, m.meshId};
  link.source.params1.hintTriSide = 1;
  link.destination.triangle = {2, 0x77};
  link.destination.pointA = {30, 1, 0};
  link.destination.params1.rejectBackface = true;
  link.clientId = 0x5555;
  link.clientMapIndex = 3;
  m.links = {link};
  m.triangleActors = {{3, {10, 11}}, {4, {12}}};
  m.surfaceType = 1;
  for (int i = 0; i < 16; ++i) m.matrix[i] = static_cast<float>(i) + 0.5f;
  m.userValue = 0xABCD1234u;
  m.AddOpenEdgeBorders();
  m.borders[2].word0 = 0x11111111u;
  m.borders[2].word1 = 0x22222222u;
  m.borders[3].side = true;
  m.agentRadius = 0.4f;
  m.heightMargin = 1.5f;
  m.radiusStep = 0.25f;
  m.userFloat = 7.5f;
  m.patchCleanup = false;
  m.layer = 2;
  m.borderTracking = true;
  m.userFlag = true;
  return m;
}

// Each version's layout in both byte orders reads, and writes back as the
// record of today: byte for byte what the independent writer gives for the
// same mesh (older records lack the user value and keep their border
// triangles in the order of their table).
TEST(NavMeshRecordTest, EveryLayoutInBothByteOrdersReadsAndWritesBack) {
  for (uint32_t version : {130u, 131u, 132u, 133u, 137u, 140u}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "version " << version << (big ? " big-endian" : " little-endian"));
      FakeMeshServices services;
      const NavRecordMesh source = FullMesh();
      MeshPtr mesh = LoadRecord(source, version, big);
      ASSERT_TRUE(mesh);
      NavRecordMesh expected = source;
      if (version < 131) expected.userValue = 0xFFFFFFFFu;
      if (version < 132) expected.borderTriangles = testsupport::OldBorderTriangleOrder(source.borderTriangles);
      EXPECT_EQ(SaveMesh(*mesh, big), NavMeshRecordWriter(big).Write(expected, 137));
    }
  }
  EXPECT_EQ(testsupport::OldBorderTriangleOrder({0, 38, 37, 1, 38}), (std::vector<uint16_t>{37, 0, 1, 38}));
}

TEST(NavMeshRecordTest, ReadingFillsTheMeshAndTellsTheLibrary) {
  FakeMeshServices services;
  const NavRecordMesh source = FullMesh();
  MeshPtr mesh = LoadRecord(source, 137, true);
  ASSERT_TRUE(mesh);
  const MeshIndex self = mesh->GetMeshIndex();
  EXPECT_EQ(services.GetMeshId(self), source.meshId);
  EXPECT_EQ(mesh->GetTriangleCount(), 42);
  EXPECT_EQ(mesh->GetVertexCount(), 32u);
  EXPECT_TRUE(mesh->GetVertex(5).IsFixed());
  const NavTriangle& t0 = *mesh->GetTriangle(0);
  EXPECT_EQ(t0.m_Neighbours[0], MakeRef(services.AcquireMeshIndex(0x77), 11));
  EXPECT_EQ(t0.m_Flags, 0x01);  // external edge 0; free and patched are not stored
  EXPECT_EQ(t0.m_Neighbours[1], MakeRef(self, 3));  // across 1 -> 9: the next cell's second triangle
  EXPECT_EQ(mesh->m_TileIndex, 6);
  ASSERT_TRUE(services.FindTileSet(9));
  EXPECT_EQ(services.FindTileSet(9)->m_Columns, 4u);
  int32_t column = 0, row = 0;
  EXPECT_TRUE(mesh->GetTileCell(column, row));
  EXPECT_EQ(column, 2);
  EXPECT_EQ(row, 1);
  ASSERT_EQ(services.members.size(), 1u);
  EXPECT_EQ(services.members[0], std::make_tuple(source.meshId, uint16_t{5}, uint16_t{1}));
  EXPECT_EQ(services.pairs[5].size(), 2u);
  ASSERT_EQ(mesh->GetNavLinkCount(), 1u);
  const NavLink& link = *mesh->GetNavLink(0);
  EXPECT_EQ(NavLinkSource(link.m_Id), self);
  EXPECT_EQ(NavLinkDestination(link.m_Id), services.AcquireMeshIndex(0x77));
  EXPECT_EQ(NavLinkCrc(link.m_Id), 0xCAFEF00Du);
  EXPECT_TRUE(link.IsOneWay());
  EXPECT_TRUE(link.m_Destination.m_Params1.GetRejectBackface());
  EXPECT_EQ(link.m_Source.m_Params1.GetHintTriSide(), 1);
  EXPECT_EQ(mesh->m_LocalMatrix.row[0].y, 1.5f);  // element 1 of the row-major matrix
  EXPECT_EQ(mesh->m_LocalMatrix.row[3].x, 12.5f);
  EXPECT_TRUE(mesh->GetDynamicHandler()->HasActor(3, 11));
  EXPECT_TRUE(mesh->HasPatches());
  EXPECT_EQ(mesh->GetBorderCount(), source.borders.size());
  NavArray<uint16_t> owned;
  const uint16_t owner = source.borders[0].owner.element;
  EXPECT_TRUE(mesh->GetBordersOfTriangle(owner, owned));
  EXPECT_EQ(owned[0], 0);
  EXPECT_EQ(mesh->GetBorder(2)->m_VisitorWords[1], 0x22222222);
  EXPECT_FLOAT_EQ(mesh->GetAgentRadius(), 0.4f);
  EXPECT_EQ(mesh->GetLayer(), 2);
  EXPECT_FALSE(mesh->GetPatchCleanup());
  EXPECT_TRUE(mesh->IsBorderTracking());
  EXPECT_TRUE(mesh->GetUserFlag());
  EXPECT_EQ(mesh->GetUserValue(), 0xABCD1234u);
}

// A record written by hand from the format's tables, little-endian, version
// 137: one triangle over three vertices, one border, nothing else.
std::vector<uint8_t> HandRecord137() {
  std::vector<uint8_t> b;
  auto u8 = [&](uint8_t v) { b.push_back(v); };
  auto u16 = [&](uint16_t v) { u8(v & 0xFF), u8(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  auto u64 = [&](uint64_t v) { u32(static_cast<uint32_t>(v)), u32(static_cast<uint32_t>(v >> 32)); };
  auto f32 = [&](float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    u32(bits);
  };
  auto ref = [&](uint16_t element, uint64_t id) { u16(element), u64(id); };
  const uint64_t id = 0x42;
  u32(137);                               // version
  u64(id);                                // mesh id
  u32(1);                                 // area-type size
  u32(0);                                 // stitched ids
  u32(0xFFFFFFFF);                        // no tile set
  u16(0), u16(0xFFFF);                    // no multistate, no stage
  u32(0);                                 // stitch-border lists
  u32(3);                                 // vertices
  f32(0), f32(0), f32(0), u32(1);         // (0, 0, 0), one triangle
  f32(4), f32(0), f32(0), u32(1);         // (4, 0, 0)
  f32(0), f32(4), f32(0), u32(1);         // (0, 4, 0)
  u32(0);                                 // free vertex slots
  u32(1);                                 // triangles
  u32(0), u32(1), u32(2);                 // vertices
  for (int e = 0; e < 3; ++e) ref(0xFFFF, ~uint64_t{0});  // no neighbours
  u32(0), u32(0), u32(0);                 // no external edges
  f32(4.0f / 3.0f), f32(4.0f / 3.0f), f32(0);  // centre
  u8(0), u8(0x02);                        // patch type, area type
  u32(0);                                 // navlinks
  u32(0);                                 // free triangle slots
  u32(0);                                 // triangle actors
  u32(0xFFFFFFFF);                        // owner actor -1
  u32(1);                                 // surface type
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) f32(r == c ? 1.0f : 0.0f);
  }
  u32(7);                                 // user value
  u32(0);                                 // border triangles
  u32(1);                                 // borders
  ref(0, id), u8(0), u32(0), u32(1);      // owner triangle 0, edge 0, vertices 0 -> 1
  ref(0xFFFF, ~uint64_t{0}), ref(0xFFFF, ~uint64_t{0});  // no previous, no next
  u32(0), u32(1);                         // not free, open
  u64(0x0000000900000008ull);             // visitor words 8, 9
  u32(0);                                 // side flag
  f32(0.5f), f32(0), f32(0), f32(0);      // agent radius, height margin, radius step, user float
  u32(1), u8(3), u32(0), u32(0);          // patch clean-up, layer 3, no border tracking, no user flag
  return b;
}

NavRecordMesh HandMesh() {
  NavRecordMesh m;
  m.meshId = 0x42;
  m.vertices = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  m.triangles = {{0, 1, 2}};
  m.areaTypes = {0x02};
  m.userValue = 7;
  testsupport::NavRecordBorder border;
  border.vertexA = 0;
  border.vertexB = 1;
  border.owner = {0, 0x42};
  border.word0 = 8;
  border.word1 = 9;
  m.borders = {border};
  m.agentRadius = 0.5f;
  m.layer = 3;
  return m;
}

TEST(NavMeshRecordTest, HandWrittenRecordsAgreeWithTheWriterAndTheMesh) {
  FakeMeshServices services;
  const std::vector<uint8_t> hand = HandRecord137();
  EXPECT_EQ(hand.size(), 4u + 8 + 4 + 4 + 4 + 4 + 4 + 4 + 3 * 16 + 4 + 4 + 68 + 4 + 4 + 4 + 4 + 4 + 64 + 4 + 4 + 4 +
                             59 + 16 + 4 + 1 + 4 + 4);
  EXPECT_EQ(NavMeshRecordWriter(false).Write(HandMesh(), 137), hand);
  MeshPtr mesh = LoadMesh(hand);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->GetBorder(0)->m_VisitorWords[0], 8);
  EXPECT_EQ(mesh->GetAreaType(0), 0x02);
  EXPECT_EQ(SaveMesh(*mesh), hand);

  // The oldest layout, big-endian, by hand: no user value, border
  // triangles with three mesh ids each, the border's vertices first.
  std::vector<uint8_t> old;
  auto put = [&](uint64_t v, int size) {
    for (int i = size - 1; i >= 0; --i) old.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto f32 = [&](float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put(bits, 4);
  };
  put(130, 4), put(0x42, 8), put(1, 4), put(0, 4), put(0xFFFFFFFF, 4), put(0, 2), put(0xFFFF, 2), put(0, 4);
  put(3, 4);
  f32(0), f32(0), f32(0), put(1, 4), f32(4), f32(0), f32(0), put(1, 4), f32(0), f32(4), f32(0), put(1, 4);
  put(0, 4), put(1, 4), put(0, 4), put(1, 4), put(2, 4);
  put(0x0000, 2), put(0x42, 8);  // neighbour 0: triangle 0 of this mesh (a loop, but valid)
  put(0xFFFF, 2), put(~uint64_t{0}, 8), put(0xFFFF, 2), put(~uint64_t{0}, 8);
  put(0, 4), put(0, 4), put(0, 4), f32(4.0f / 3.0f), f32(4.0f / 3.0f), f32(0), put(0, 1), put(2, 1);
  put(0, 4), put(0, 4), put(0, 4), put(0xFFFFFFFF, 4), put(1, 4);
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) f32(r == c ? 1.0f : 0.0f);
  }
  put(1, 4), put(0, 2), put(0x77, 8), put(~uint64_t{0}, 8), put(~uint64_t{0}, 8);  // one border triangle
  put(1, 4), put(0, 4), put(1, 4), f32(0), f32(0), f32(0), f32(4), f32(0), f32(0), put(0, 2), put(0x42, 8), put(0, 1);
  put(0xFFFF, 2), put(~uint64_t{0}, 8), put(0xFFFF, 2), put(~uint64_t{0}, 8), put(0, 4), put(1, 4);
  put(0x0000000900000008ull, 8), put(0, 4);
  f32(0.5f), f32(0), f32(0), f32(0), put(1, 4), put(3, 1), put(0, 4), put(0, 4);

  NavRecordMesh oldMesh = HandMesh();
  oldMesh.internalLinks[{0, 0}] = 0;
  oldMesh.externalLinks[{0, 1}] = {0x77, 0};
  oldMesh.borderTriangles = {0};
  NavRecordMesh asWritten = oldMesh;
  asWritten.externalLinks.clear();
  EXPECT_EQ(NavMeshRecordWriter(true).Write(asWritten, 130).size(), old.size());
  MeshPtr fromOld = LoadMesh(old, true);
  ASSERT_TRUE(fromOld);
  EXPECT_EQ(fromOld->GetUserValue(), 0xFFFFFFFFu);
  ASSERT_EQ(fromOld->m_BorderTriangles.GetCount(), 1u);
  oldMesh.userValue = 0xFFFFFFFFu;
  oldMesh.externalLinks.clear();
  EXPECT_EQ(SaveMesh(*fromOld, true), NavMeshRecordWriter(true).Write(oldMesh, 137));
}

TEST(NavMeshRecordTest, RefusedRecordsLogThePartsMessages) {
  LogRecorder log;
  FakeMeshServices services;
  NavRecordMesh m = GridMesh(1, 1, 1.0f, 0xDEADBEEF);

  testsupport::NavByteSerializer reader(NavMeshRecordWriter(false).Write(m, 129), false);
  uint32_t version = 0;
  reader.Serialize(version);
  MeshPtr refused = NewMesh();
  refused->m_Version = version;
  EXPECT_FALSE(refused->Serialize(reader));
  EXPECT_EQ(reader.Position(), 4u);  // nothing more was read
  EXPECT_EQ(log.Codes(), std::vector<uint32_t>{0x4E000001});
  EXPECT_EQ(log.Messages()[0].text,
            "Attempting to load navmesh version that is no longer supported, navmesh needs rebuilding.");

  MeshPtr first = LoadRecord(m);
  ASSERT_TRUE(first);
  services.Register(*first);
  log.Messages().clear();
  EXPECT_FALSE(LoadRecord(m));
  EXPECT_EQ(log.Codes(), std::vector<uint32_t>{0x4E000024});
  EXPECT_NE(log.Messages()[0].text.find("destroy the NavMesh 0x00000000DEADBEEF before"), std::string::npos);
  EXPECT_EQ(first->GetMeshId(), 0xDEADBEEFu);
  EXPECT_EQ(first->GetTriangleCount(), 2);

  log.Messages().clear();
  m.meshId = 0xFEED;
  m.areaTypeSize = 2;
  MeshPtr other = NewMesh();
  testsupport::NavByteSerializer sized(NavMeshRecordWriter(false).Write(m, 137), false);
  sized.Serialize(version);
  other->m_Version = version;
  EXPECT_FALSE(other->Serialize(sized));
  EXPECT_EQ(other->GetMeshId(), InvalidMeshId);
  EXPECT_EQ(log.Codes(), std::vector<uint32_t>{0x2E00001A});
  EXPECT_EQ(log.Messages()[0].text, "Attempting to load navmesh saved with a different areatype size.");
}

// Damaged records are refused with the damaged-record message before the
// rest of the library hears of them: no tile set, multistate member or
// navlink is left behind.
TEST(NavMeshRecordTest, DamagedRecordsAreRefusedAndLeaveNothingBehind) {
  using Damage = std::function<void(NavRecordMesh&)>;
  const std::vector<std::pair<const char*, Damage>> cases = {
      {"vertex index past the pool", [](NavRecordMesh& m) { m.triangles[4][1] = 32; }},
      {"negative vertex index", [](NavRecordMesh& m) { m.triangles[4][1] = 0xFFFFFFFFu; }},
      {"internal neighbour past the triangles", [](NavRecordMesh& m) { m.internalLinks[{2, 1}] = 42; }},
      {"border triangle past the triangles", [](NavRecordMesh& m) { m.borderTriangles.push_back(42); }},
      {"border vertex past the pool", [](NavRecordMesh& m) { m.borders[1].vertexB = 99; }},
      {"border owner past the triangles", [](NavRecordMesh& m) { m.borders[1].owner.element = 50; }},
      {"border edge 3", [](NavRecordMesh& m) { m.borders[1].edge = 3; }},
      {"border link past the borders",
       [](NavRecordMesh& m) { m.borders[1].next.element = static_cast<uint16_t>(m.borders.size()); }},
      {"grid without columns", [](NavRecordMesh& m) { m.columns = 0; }},
      {"grid cell size 0", [](NavRecordMesh& m) { m.cellSize = 0; }},
      {"grid cell size not a number", [](NavRecordMesh& m) { m.cellSize = std::nanf(""); }},
      {"grid of 2^32 cells", [](NavRecordMesh& m) { m.columns = m.rows = 65536; }},
      {"free triangle slot past the triangles", [](NavRecordMesh& m) { m.freeTriangleSlots = {42}; }},
      {"actor list of a missing triangle", [](NavRecordMesh& m) { m.triangleActors = {{42, {1}}}; }},
  };
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    LogRecorder log;
    FakeMeshServices services;
    NavRecordMesh m = FullMesh();
    damage(m);
    EXPECT_FALSE(LoadRecord(m, 137));
    EXPECT_EQ(log.Codes(), std::vector<uint32_t>{kDamaged});
    EXPECT_TRUE(services.tileSets.empty());
    EXPECT_TRUE(services.members.empty());
    EXPECT_TRUE(services.links.empty());
  }
}

TEST(NavMeshRecordTest, ATruncatedRecordIsRefusedAtEveryLength) {
  FakeMeshServices services;
  const std::vector<uint8_t> whole = NavMeshRecordWriter(true).Write(FullMesh(), 137);
  LogRecorder log;
  for (size_t length = 4; length < whole.size(); ++length) {
    MeshPtr mesh = LoadMesh(std::vector<uint8_t>(whole.begin(), whole.begin() + length), true);
    ASSERT_FALSE(mesh) << length;
  }
  for (const auto& message : log.Messages()) ASSERT_EQ(message.code, kDamaged);
  EXPECT_EQ(log.Messages().size(), whole.size() - 4);
  EXPECT_TRUE(services.tileSets.empty());
  EXPECT_TRUE(services.links.empty());
  EXPECT_TRUE(LoadMesh(whole, true));
}

TEST(NavMeshRecordTest, CountsBeyondSixteenBitIndicesAreRefused) {
  LogRecorder log;
  FakeMeshServices services;
  // 128 x 256 cells: 65536 triangles, one more than 16-bit indices can name.
  NavRecordMesh m = GridMesh(128, 256);
  EXPECT_FALSE(LoadRecord(m));
  EXPECT_EQ(log.Codes(), std::vector<uint32_t>{kDamaged});
}

TEST(NavMeshRecordTest, FieldEdgeCases) {
  FakeMeshServices services;
  NavRecordMesh m = GridMesh(2, 1);
  // Booleans from another writer: any non-zero word is true.
  std::vector<uint8_t> bytes = NavMeshRecordWriter(false).Write(m, 137);
  bytes[bytes.size() - 4] = 2;
  MeshPtr mesh = LoadMesh(bytes);
  ASSERT_TRUE(mesh);
  EXPECT_TRUE(mesh->GetUserFlag());
  std::vector<uint8_t> back = SaveMesh(*mesh);
  EXPECT_EQ(back[back.size() - 4], 1);

  // A cell outside the grid reads as no cell and is written as none.
  m.meshId = 0x2000;
  m.tileSetId = 3;
  m.columns = 2;
  m.rows = 2;
  m.cellSize = 8;
  m.column = 2;
  m.row = 0;
  mesh = LoadRecord(m);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->m_TileIndex, -1);
  int32_t column = 0, row = 0;
  EXPECT_FALSE(mesh->GetTileCell(column, row));
  m.column = m.row = 0xFFFFFFFFu;
  EXPECT_EQ(SaveMesh(*mesh), NavMeshRecordWriter(false).Write(m, 137));

  // No tile set: the multistate block follows the tile-set id directly; a
  // stage of none writes no pairs, but the stitch-list count is there.
  NavRecordMesh plain = GridMesh(1, 1, 1.0f, 0x3000);
  plain.multiStateId = 4;
  const std::vector<uint8_t> record = NavMeshRecordWriter(false).Write(plain, 137);
  const std::vector<uint8_t> expected = {0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), record.begin() + 20));
  mesh = LoadMesh(record);
  ASSERT_TRUE(mesh);
  EXPECT_FALSE(mesh->IsInMultiState());
  EXPECT_EQ(SaveMesh(*mesh), record);

  // The matrix goes column by column: a translation lands in values 4, 8, 12.
  NavRecordMesh moved = GridMesh(1, 1, 1.0f, 0x4000);
  moved.matrix[12] = 7;
  moved.matrix[13] = 8;
  moved.matrix[14] = 9;
  mesh = LoadRecord(moved);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->m_LocalMatrix.row[3].x, 7.0f);
  EXPECT_EQ(mesh->m_LocalMatrix.row[3].z, 9.0f);
}

}  // namespace
}  // namespace Sextan::testing
