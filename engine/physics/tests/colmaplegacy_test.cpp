#include "enginephysics/colmaplegacy.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/physicsint/colmapwriter.h"

namespace physics_int_test {
namespace {

using testsupport::ByteSink;
using testsupport::LegacyNavShape;

constexpr uint32_t kAfterBlock = 0xFEEDBEEF;

// The block followed by a marker word, in one byte order.
std::vector<uint8_t> NavBlockThenMarker(uint32_t version, const LegacyNavShape& shape, bool bigEndian) {
  ByteSink sink(bigEndian);
  testsupport::WriteLegacyNavBlock(sink, version, shape);
  sink.U32(kAfterBlock);
  return sink.Bytes();
}

// Steps over the block; the position behind it, or -1 when refused.
int64_t SkipBlock(std::vector<uint8_t>& bytes, uint32_t version, bool swap, uint32_t* after = nullptr) {
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, swap);
  if (!physics::SkipLegacyNavData(reader, version, static_cast<uint32_t>(bytes.size()))) return -1;
  const int64_t position = stream.Tell();
  if (after && reader.Read32(after, "after") != 4) *after = 0;
  return position;
}

TEST(ColmapLegacyBlock, EveryVersionIsSteppedOverExactlyInBothByteOrders) {
  LegacyNavShape full;
  full.units = 2;
  LegacyNavShape noUnits;
  const uint32_t versions[] = {0, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15, 16, 19, 20, 21, 22, 23, 24, 25, 26, 27};
  for (bool bigEndian : {false, true}) {
    for (const LegacyNavShape& shape : {full, noUnits}) {
      for (uint32_t v : versions) {
        SCOPED_TRACE(testing::Message() << "v" << v << " units " << shape.units << (bigEndian ? " BE" : " LE"));
        std::vector<uint8_t> bytes = NavBlockThenMarker(v, shape, bigEndian);
        uint32_t after = 0;
        const int64_t end = SkipBlock(bytes, v, bigEndian, &after);
        ASSERT_EQ(end, static_cast<int64_t>(bytes.size()) - 4);
        EXPECT_EQ(after, kAfterBlock);
        if (v <= 3 || v >= 27) {
          EXPECT_EQ(end, 0);  // no block
        }
      }
    }
  }
}

TEST(ColmapLegacyBlock, SizesOfTheVersionDependentParts) {
  struct Case {
    const char* what;
    uint32_t version;
    LegacyNavShape shape;
    int64_t bytes;
  };
  LegacyNavShape none;
  none.zones = 0;
  none.rowTable = 0;
  LegacyNavShape rows16 = none;
  rows16.rowTable = 16;
  LegacyNavShape rows15 = none;
  rows15.rowTable = 15;
  LegacyNavShape oneZone = none;
  oneZone.zones = 1;
  oneZone.zoneIndices = 0;
  const Case cases[] = {
      {"v13: unit count only", 13, none, 2},
      {"v14: unit count and zone count", 14, none, 4},
      {"v16: a skipped word first", 16, none, 8},
      {"v24: row table 16 -> 128 bytes", 24, rows16, 8 + 2 + 128},
      {"v24: row table 15 -> 15 words", 24, rows15, 8 + 2 + 60},
      {"v25: no row table", 25, rows16, 8},
      {"v14 zone: one more word", 14, oneZone, 4 + 2 + 2 + 24 + 4},
      {"v15 zone", 15, oneZone, 4 + 2 + 2 + 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = NavBlockThenMarker(c.version, c.shape, false);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(c.bytes) + 4);
    EXPECT_EQ(SkipBlock(bytes, c.version, false), c.bytes);
  }
  // Nodes of version 21 are 8 bytes: a unit with one more node is 8 bytes
  // longer there, 8 + two empty lists (12) elsewhere.
  for (uint32_t v : {20u, 21u, 22u}) {
    LegacyNavShape one;
    one.units = 1;
    one.nodes = 1;
    one.nodeListEntries = 0;
    LegacyNavShape two = one;
    two.nodes = 2;
    std::vector<uint8_t> a = NavBlockThenMarker(v, one, false), b = NavBlockThenMarker(v, two, false);
    EXPECT_EQ(b.size() - a.size(), v == 21 ? 8u : 12u) << v;
    EXPECT_EQ(SkipBlock(b, v, false), static_cast<int64_t>(b.size()) - 4) << v;
  }
}

TEST(ColmapLegacyBlock, DamagedBlocksAreRefusedWithoutReadingPastTheEnd) {
  LegacyNavShape shape;
  shape.units = 2;
  for (uint32_t v : {4u, 7u, 14u, 21u, 24u, 26u}) {
    SCOPED_TRACE(v);
    std::vector<uint8_t> whole = NavBlockThenMarker(v, shape, false);
    whole.resize(whole.size() - 4);
    for (size_t length = 0; length < whole.size(); ++length) {
      // Each cut copy is its own allocation, so a read past it is caught.
      std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
      ASSERT_EQ(SkipBlock(cut, v, false), -1) << "length " << length;
    }
    std::mt19937 random(v);
    for (int run = 0; run < 300; ++run) {
      std::vector<uint8_t> bytes = whole;
      for (int k = 0; k < 3; ++k) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      const int64_t end = SkipBlock(bytes, v, run % 2 == 1);
      EXPECT_LE(end, static_cast<int64_t>(bytes.size()));
    }
  }
  // A count far beyond the bytes: refused at once.
  ByteSink huge;
  huge.U16(1).U32(0xFFFFFFFFu);
  std::vector<uint8_t> bytes = huge.Bytes();
  EXPECT_EQ(SkipBlock(bytes, 10, false), -1);
}

}  // namespace
}  // namespace physics_int_test
