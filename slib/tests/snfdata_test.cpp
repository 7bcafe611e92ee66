// The stored sound-propagation network: tables, bind records, templates
// and their shapes, and what the reader does with damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernel/mem/new.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "slib/recordreader.h"
#include "slib/snfdata.h"
#include "slib/snfshape.h"
#include "testsupport/sound/snfwriter.h"

namespace snfdatatest {

using testsupport::SnfBytes;

// The stream reads from a local copy that is gone on return, so whatever a test later finds in the
// network has to be the network's own memory. Empty input is passed as a null pointer with size 0.
bool LoadNetwork(slib::SnfData& data, const std::vector<uint8_t>& bytes, bool bigEndian = false) {
  std::vector<uint8_t> copy = bytes;
  MemoryStream stream(copy.empty() ? nullptr : copy.data(), static_cast<uint32_t>(copy.size()));
  StreamReader reader(&stream, bigEndian);
  slib::RecordReader in(reader);
  return data.Load(in);
}

// A tagged template of a portal (type 2): two pairs, four radii, four
// extents, bounds, flags.
void PortalTemplate(SnfBytes& b, uint32_t flags = 0, uint32_t type = 2) {
  // Version 9, then fields that each start with a tag byte: 3 type, 2 point pairs, 4 radii, 5
  // extents, 7 bounds, 8 flags. 255 ends the list. The third bounds vector is the middle of the
  // first two.
  b.U32(9);
  b.U8(3).U32(type);
  b.U8(2).U32(2).Vec(1, 0, 0).Vec(0, 0, 0).Vec(1, 1, 0).Vec(0, 1, 0);
  b.U8(4).U8(4).F32(1).F32(1).F32(1).F32(1);
  b.U8(5).U8(4).F32(1.5708f).F32(1.5708f).F32(1.5708f).F32(1.5708f);
  b.U8(7).Vec(-1, -1, -1).Vec(2, 2, 3).Vec(0.5f, 0.5f, 1);
  b.U8(8).U32(flags);
  b.U8(255);
}

// A bind record with a shape (new record layout).
void BindWithShape(SnfBytes& b, uint32_t id, uint32_t link, uint32_t flags = 0) {
  // The byte after the link tells whether a template follows; RichNetwork writes a 0 there for a
  // bind without a shape.
  b.Record(id, 0x40001).U32(link).U8(1);
  PortalTemplate(b, flags);
}

// Network version 2 or 3 (or 0: one table) with the given binds in table 0.
std::vector<uint8_t> Network(uint32_t version, uint32_t word, uint32_t binds, bool bigEndian = false) {
  SnfBytes b(bigEndian);
  b.U32(version);
  if (version >= 2) b.U32(word);
  const uint32_t tables = version == 0 ? 1 : 2;
  for (uint32_t t = 0; t < tables; ++t) {
    // Version 2 with a nonzero word stores no bind array for table 1, not even a count. Version 3
    // writes the count whatever the word is, so the same word leads to a different byte layout.
    if (!(t == 1 && version == 2 && word != 0)) {
      b.U32(t == 0 ? binds : 0);
      for (uint32_t i = 0; t == 0 && i < binds; ++i) BindWithShape(b, 10 + i, 100 + i);
    }
    // Area ids are 3 and 4 in table 0, 13 and 14 in table 1. The second record has another layout
    // with four more words, and the reader must consume exactly those to find the next table and
    // the placement.
    b.U32(2).Record(3 + t * 10, 0x40000).Record(4 + t * 10, 0x20001).U32(2).U32(0).U32(0).U32(0);
  }
  b.Placement(0x1234, 5, 6, 7);
  return b.bytes;
}

TEST(SnfNetworkData, TablesByVersionInBothByteOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    slib::SnfData one;
    ASSERT_TRUE(LoadNetwork(one, Network(0, 0, 2, big), big));
    EXPECT_EQ(one.tables[0].bindCount, 2u);
    ASSERT_EQ(one.tables[0].areaCount, 2u);
    EXPECT_EQ(one.tables[0].areaIds[0], 3u);
    EXPECT_EQ(one.tables[0].areaIds[1], 4u);
    EXPECT_EQ(one.tables[1].bindCount, 0u);
    EXPECT_EQ(one.tables[1].areaCount, 0u);
    EXPECT_EQ(one.geometryKey, 0x1234u);
    EXPECT_FLOAT_EQ(one.transform.m_Translation.z, 7.0f);
    const mth::Vector3 local = one.ToLocal({5, 6, 8});
    // The placement moves the network to (5, 6, 7), so a point at z 8 lies at 1 in local space.
    EXPECT_NEAR(local.z, 1.0f, 1e-6f);

    slib::SnfData two;
    ASSERT_TRUE(LoadNetwork(two, Network(3, 1, 1, big), big));
    EXPECT_EQ(two.mirrorBinds, 1u);
    EXPECT_EQ(two.tables[1].areaIds[0], 13u);
    ASSERT_NE(two.tables[0].binds[0].shape, nullptr);
    EXPECT_EQ(two.tables[0].binds[0].link, 100u);
    EXPECT_EQ(two.tables[0].binds[0].shape->kind, 2);
    EXPECT_FLOAT_EQ(two.tables[0].binds[0].shape->bounds.max.z, 3.0f);
  }
}

// Table 0 has binds 10 and 11, and table 1 has none stored. Loading only points table 1 at the
// same array; ResolveReferences then gives it an array of its own, with new ids but the same links
// and shapes.
TEST(SnfNetworkData, SharedBindArrayIsMirroredWithFreshIds) {
  slib::SnfData data;
  ASSERT_TRUE(LoadNetwork(data, Network(2, 1, 2)));
  // Until references are resolved table 1 shows table 0's binds.
  EXPECT_EQ(data.tables[1].binds, data.tables[0].binds);
  EXPECT_EQ(data.tables[1].bindCount, 2u);
  ASSERT_TRUE(data.ResolveReferences());
  ASSERT_NE(data.tables[1].binds, data.tables[0].binds);
  ASSERT_EQ(data.tables[1].bindCount, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const slib::SnfBindEntry& mirror = data.tables[1].binds[i];
    // The highest bind id is 11, so the mirrored binds continue with 12 and 13, marked by the
    // runtime bit. The area ids 13 and 14 do not move that start.
    EXPECT_EQ(mirror.id, (12u + i) | slib::SnfData::kRuntimeId) << i;
    EXPECT_EQ(mirror.link, data.tables[0].binds[i].link);
    ASSERT_EQ(mirror.shape, data.tables[0].binds[i].shape);
    // One reference from each table's bind. The shape is freed correctly only if both are counted.
    EXPECT_EQ(mirror.shape->refCount, 2);
    EXPECT_TRUE(mirror.shape->flags & slib::SnfBind::kShared);
  }
}

TEST(SnfNetworkData, FirstRuntimeIdOfEmptyTablesIsOne) {
  slib::SnfData data;
  // With no ids in use the next number is 1, and the runtime bit is set on top of it.
  EXPECT_EQ(data.NextRuntimeId(), 0x80000001u);
}

TEST(SnfNetworkData, SharedShapesJoinByLinkAndDuplicatesOwnTheirShapes) {
  SnfBytes b;
  b.U32(3).U32(0);
  b.U32(1);
  BindWithShape(b, 1, 77);
  b.U32(0);
  b.U32(1);
  BindWithShape(b, 2, 77, slib::SnfBind::kShared);
  b.U32(0);
  b.Placement();
  slib::SnfData data;
  ASSERT_TRUE(LoadNetwork(data, b.bytes));
  // Taken before resolving, to tell which of the two shapes with link 77 survives: the one flagged
  // kShared in table 1 replaces the one table 0 loaded.
  slib::SnfBind* shared = data.tables[1].binds[0].shape;
  ASSERT_TRUE(data.ResolveReferences());
  EXPECT_EQ(data.tables[0].binds[0].shape, shared);
  EXPECT_EQ(shared->refCount, 2);

  // Changed before the copy is made, so that an aperture of 1 in the copy cannot be a value merely
  // carried over.
  shared->SetAperture(0.3f);
  slib::SnfData* copy = data.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->tables[0].binds[0].shape, shared);
  EXPECT_EQ(copy->tables[0].binds[0].shape->refCount, 1);
  // A copy starts with the full aperture.
  EXPECT_FLOAT_EQ(copy->tables[0].binds[0].shape->aperture, 1.0f);
  EXPECT_EQ(copy->tables[1].binds[0].id, 2u);
  // The network from Duplicate belongs to the caller and is released with mem::Delete. The
  // original's count stays at 2 because the copy never referred to its shape.
  mem::Delete(copy);
  EXPECT_EQ(shared->refCount, 2);
}

// ---- templates -------------------------------------------------------------

slib::SnfBindTemplate* ReadTemplate(const SnfBytes& b, bool* ok) {
  std::vector<uint8_t> copy = b.bytes;
  MemoryStream stream(copy.data(), static_cast<uint32_t>(copy.size()));
  StreamReader reader(&stream, false);
  slib::RecordReader in(reader);
  // The caller owns the template and frees it with delete. It is returned even when reading fails,
  // so ok has to be checked before its contents are used.
  auto* t = new slib::SnfBindTemplate;
  *ok = t->Read(in);
  return t;
}

TEST(SnfNetworkData, TemplateRadiiByVersionAndType) {
  struct Case {
    const char* what;
    uint32_t version;
    uint32_t type;
    std::vector<float> stored;  // empty: no radius tag
    std::vector<float> expected;
  };
  // A single stored radius gets a 0 as its second. Up to version 6 a polygon's pair is repeated to
  // make four, from version 7 it stays two. A version 7 tube keeps only its first radius, used
  // twice: 2, 9, 9 becomes 2, 2. Without the radius tag the type decides the defaults, and type 0
  // has none.
  const Case cases[] = {
      {"one stored radius", 9, 2, {3.0f}, {3.0f, 0.0f}},
      {"old polygon widened", 6, 4, {0.5f, 0.75f}, {0.5f, 0.75f, 0.5f, 0.75f}},
      {"new polygon kept", 7, 4, {0.5f, 0.75f}, {0.5f, 0.75f}},
      {"old tube cut", 7, 5, {2.0f, 9.0f, 9.0f}, {2.0f, 2.0f}},
      {"portal default", 9, 2, {}, {2.0f, 2.0f, 2.0f, 2.0f}},
      {"radial default", 9, 3, {}, {2.0f, 4.0f, 2.0f, 4.0f}},
      {"polygon default", 9, 4, {}, {0.25f, 0.5f, 0.25f, 0.5f}},
      {"tube default", 9, 5, {}, {1.0f, 0.0f}},
      {"no default", 9, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SnfBytes b;
    b.U32(c.version).U8(3).U32(c.type);
    if (!c.stored.empty()) {
      b.U8(4).U8(static_cast<uint8_t>(c.stored.size()));
      for (float r : c.stored) b.F32(r);
    }
    b.U8(255);
    bool ok = false;
    slib::SnfBindTemplate* t = ReadTemplate(b, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(t->radiusCount, c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_FLOAT_EQ(t->radii[i], c.expected[i]) << i;
    delete t;
  }
}

TEST(SnfNetworkData, OldTemplateLayouts) {
  // Version 5, type 5: pairs, one curve key, one radius (copied), bounds,
  // tags with a box tree, six dropped words.
  SnfBytes b;
  // No tags in this part: after the version come the pair count, the points, the type, the curve
  // key and the radius in fixed order. The tagged fields start only behind the bounds.
  b.U32(5).U32(2).Vec(0, 0, 0).Vec(10, 0, 0).Vec(-1, 0, 0).Vec(11, 0, 0);
  b.U32(5).U32(0xC0FFEE).F32(1.5f);
  b.Vec(-2, -2, -2).Vec(12, 2, 2).Vec(5, 0, 0).Zeros(4);
  b.U8(1).LeafNode().U8(4).U8(255);
  b.Zeros(24);
  bool ok = false;
  slib::SnfBindTemplate* t = ReadTemplate(b, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(t->bindType, 5);
  EXPECT_EQ(t->sectionCount, 2u);
  EXPECT_EQ(t->curveKeys[0], 0xC0FFEEu);
  ASSERT_EQ(t->radiusCount, 2u);
  EXPECT_FLOAT_EQ(t->radii[1], 1.5f);
  EXPECT_FLOAT_EQ(t->bounds.max.x, 12.0f);
  ASSERT_NE(t->boxTree, nullptr);
  delete t;

  // Version 2, type 1: a second pair the data does not carry is zero, the
  // type becomes 0.
  SnfBytes one;
  one.U32(2).U32(1).Vec(4, 4, 4).Vec(5, 5, 5).U32(1).U32(0).U32(0);
  t = ReadTemplate(one, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(t->bindType, 0);
  // One pair is stored but two are reported. The sections array has two points for each pair, so
  // index 3 is the far end of the pair that was filled in.
  ASSERT_EQ(t->sectionCount, 2u);
  EXPECT_EQ(t->sections[3], mth::Vector3());
  delete t;
}

// Shapes whose data is too short for their kind are refused: the bind has
// no shape and every query skips it, instead of reading past the arrays.
TEST(SnfNetworkData, ShapesTooShortForTheirKindAreRefused) {
  struct Case {
    uint32_t type;
    uint32_t pairs;
    uint32_t radii;
    bool shaped;
  };
  // Type 6 passes with 2 pairs and 4 radii and fails with one of either less; type 7 does the same
  // at 2 and 6. Type 4 needs a third pair, more radii do not make up for it. Types 1 and 8 get no
  // shape even from data that is enough for type 6.
  const Case cases[] = {
      {6, 1, 4, false}, {6, 2, 3, false}, {6, 2, 4, true}, {7, 2, 5, false},
      {7, 1, 6, false}, {7, 2, 6, true},  {2, 1, 4, false}, {5, 1, 2, false},
      {5, 2, 2, true},  {4, 2, 4, false}, {4, 3, 2, true}, {1, 2, 4, false}, {8, 2, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " pairs " << c.pairs << " radii " << c.radii);
    SnfBytes b;
    b.U32(0).U32(1).Record(1, 0x40001).U32(0).U8(1);
    b.U32(9).U8(3).U32(c.type).U8(2).U32(c.pairs);
    for (uint32_t i = 0; i < c.pairs; ++i) b.Vec(0, 0, 0).Vec(1, 0, 0);
    b.U8(4).U8(static_cast<uint8_t>(c.radii));
    for (uint32_t i = 0; i < c.radii; ++i) b.F32(1.0f);
    b.U8(5).U8(4).F32(1).F32(1).F32(1).F32(1).U8(255);
    b.U32(0).Placement();
    slib::SnfData data;
    // A refused shape does not fail the load: the bind stays in its table, with a null shape.
    ASSERT_TRUE(LoadNetwork(data, b.bytes));
    ASSERT_EQ(data.tables[0].bindCount, 1u);
    slib::SnfBind* shape = data.tables[0].binds[0].shape;
    EXPECT_EQ(shape != nullptr, c.shaped);
    // Corridors keep a third pair for their middle points.
    if (shape && (c.type == 6 || c.type == 7)) {
      EXPECT_EQ(shape->sectionCount, 3u);
    }
  }
}

// ---- damaged input ---------------------------------------------------------

std::vector<uint8_t> RichNetwork() {
  // Mixes layouts so that cuts and random damage reach many branches of the reader: both tables
  // filled, binds with and without a shape, a tagged and an old template, a box tree and areas.
  SnfBytes b;
  b.U32(3).U32(0);
  b.U32(3);
  BindWithShape(b, 1, 5);
  // An old-layout record with a version-4 template holding a box tree with
  // indices and two children.
  b.Record(2, 0x20001).U32(0);
  b.U32(4).U32(2).Vec(1, 0, 0).Vec(0, 0, 0).Vec(1, 1, 0).Vec(0, 1, 0).U32(3).U32(0).U32(0).F32(1).F32(2).F32(1).F32(2).F32(0).F32(0).F32(0).F32(0);
  b.Vec(0, 0, 0).Vec(1, 1, 1).Vec(0.5f, 0.5f, 0.5f).Zeros(4);
  // The root has an index count of 2, the indices 0 and 1, then a child count of 2, which the two
  // leaves below satisfy. A wrong count here shifts everything that follows.
  b.U8(1).Vec(0, 0, 0).Vec(1, 1, 1).Vec(0.5f, 0.5f, 0.5f).Zeros(4).U16(2).U16(0).U16(1).U16(2);
  b.LeafNode().LeafNode();
  b.U8(255);
  b.U32(1).U32(9);
  b.U32(9);
  b.Record(3, 0x40001).U32(6).U8(0);
  b.U32(1).Record(7, 0x10000).U32(0).U32(0);
  b.U32(1);
  BindWithShape(b, 4, 5, slib::SnfBind::kShared);
  b.U32(0);
  b.Placement(0x77);
  return b.bytes;
}

TEST(SnfNetworkData, DamagedInputIsRefusedWithoutReadingPastTheData) {
  const std::vector<uint8_t> good = RichNetwork();
  {
    slib::SnfData data;
    ASSERT_TRUE(LoadNetwork(data, good));
    ASSERT_EQ(data.tables[0].bindCount, 3u);
    ASSERT_NE(data.tables[0].binds[1].shape, nullptr);
    EXPECT_EQ(data.tables[0].binds[1].shape->boxTree->IndexCount(), 2u);
  }
  // Every cut of the data is refused, and leaves nothing behind.
  for (size_t n = 0; n < good.size(); ++n) {
    slib::SnfData data;
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(LoadNetwork(data, cut)) << n;
    EXPECT_EQ(data.tables[0].bindCount + data.tables[1].bindCount + data.tables[0].areaCount, 0u) << n;
  }
  // Random damage is read safely (the sanitizers watch every access); what
  // is accepted has its counts within what was read.
  std::mt19937 random(17);
  // The fixed seed gives the same damage in each run, so a failing round number can be reproduced.
  // A round overwrites one to four bytes.
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = good;
    const int flips = 1 + round % 4;
    for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    slib::SnfData data;
    // Either answer is allowed: damage to a coordinate, for instance, can leave a network that
    // still loads.
    if (!LoadNetwork(data, bytes)) continue;
    for (const slib::SnfTable& table : data.tables) {
      // The product is taken in 64 bits, as a damaged count near 0xFFFFFFFF would wrap in 32 bits
      // and could look small enough.
      EXPECT_LE(uint64_t{table.bindCount} * slib::SnfData::kMinRecordBytes, bytes.size()) << round;
    }
  }
}

TEST(SnfNetworkData, CountsAndTreesBeyondTheirLimitsAreRefused) {
  // Builds a chain of depth nodes, each without indices and with one child, and ends it with a
  // node holding the given number of leaves. The data is complete, so a refusal comes from a limit
  // and not from missing bytes.
  auto withTree = [](uint32_t depth, uint16_t children) {
    SnfBytes b;
    b.U32(0).U32(1).Record(1, 0x40001).U32(0).U8(1).U32(9).U8(1);
    for (uint32_t d = 0; d < depth; ++d) b.Vec(0, 0, 0).Vec(1, 1, 1).Vec(0, 0, 0).Zeros(4).U16(0).U16(1);
    b.Vec(0, 0, 0).Vec(1, 1, 1).Vec(0, 0, 0).Zeros(4).U16(0).U16(children);
    for (uint16_t c = 0; c < children; ++c) b.LeafNode();
    b.U8(255).U32(0).Placement();
    return b.bytes;
  };
  slib::SnfData data;
  EXPECT_TRUE(LoadNetwork(data, withTree(10, 2)));
  // Only the child count differs from the accepted tree above: two children are allowed, three are
  // not. The next tree has no leaves at all, which leaves its depth as the reason.
  EXPECT_FALSE(LoadNetwork(data, withTree(10, 3)));
  EXPECT_FALSE(LoadNetwork(data, withTree(slib::SnfBoundsNode::kMaxDepth + 5, 0)));

  SnfBytes huge;
  // The count promises over four billion binds, with the bytes of a single record behind it. It
  // must be refused by comparing it with the data left, before memory is taken for it.
  huge.U32(0).U32(0xFFFFFFFFu).Record(1, 0x40000);
  EXPECT_FALSE(LoadNetwork(data, huge.bytes));
  SnfBytes areas;
  areas.U32(0).U32(0).U32(0x10000000u).Record(1, 0x40000);
  EXPECT_FALSE(LoadNetwork(data, areas.bytes));
  SnfBytes curves;
  // Tag 6 announces nine curve keys and all nine are present, so it is the number itself that is
  // refused.
  curves.U32(0).U32(1).Record(1, 0x40001).U32(0).U8(1).U32(9).U8(6).U8(9);
  for (int i = 0; i < 9; ++i) curves.U32(1);
  curves.U8(255).U32(0).Placement();
  EXPECT_FALSE(LoadNetwork(data, curves.bytes));
  SnfBytes version;
  // Template version 10 is one above the newest used in these tests; everything around it is well
  // formed.
  version.U32(0).U32(1).Record(1, 0x40001).U32(0).U8(1).U32(10).U8(255).U32(0).Placement();
  EXPECT_FALSE(LoadNetwork(data, version.bytes));
  SnfBytes list;
  // At four bytes an entry this count makes exactly 2 to the power of 32 bytes, which is 0 in
  // 32-bit arithmetic. A size check done that way would let it through.
  list.U32(0).U32(0).U32(1).Record(1, 0x10000).U32(0x40000000u);
  EXPECT_FALSE(LoadNetwork(data, list.bytes));
}

}  // namespace snfdatatest
