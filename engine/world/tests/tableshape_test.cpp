/*
 * Writes table shapes in stored versions 0 to 10 and checks what TableShape::Read makes of them.
 * ShapeBytes produces the payload in the byte order its Bytes object was made with, a Reading puts
 * a stream reader over that payload, and Read fills a zeroed TableShape from it. Version and byte
 * order are passed separately to writer and reader, so the two sides must be given the same
 * values. Links that were read are given back with Free, while a refused read leaves the links
 * null.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "world/tableshape.h"
#include "tablestestsupport.h"
#include "testsupport/physicsint/tablewriter.h"

namespace {

// Record i gets channel 3 + i, link id 0xFFFF and member id 40 + i, so a mixed-up record or field
// shows. The bytes come back by reference from b, which has to stay alive while they are read.
std::vector<uint8_t>& ShapeBytes(tabletest::Bytes& b, uint32_t v, uint32_t links) {
  std::vector<testsupport::ShapeLinkRecord> records;
  for (uint32_t i = 0; i < links; ++i) records.push_back({3 + i, 0xFFFF, 40 + i});
  testsupport::WriteShape(b.W(), v, records);
  return b.Take();
}

TEST(TableShape, StoredSizesOfEveryVersion) {
  const uint32_t sizes[] = {12, 12, 12, 12, 14, 42, 38, 38, 40, 76, 76};
  for (uint32_t v = 0; v <= 10; ++v) {
    EXPECT_EQ(TableLink::StoredSize(v), sizes[v]) << "version " << v;
    for (bool big : tabletest::kByteOrders) {
      tabletest::Bytes b(big);
      std::vector<uint8_t>& bytes = ShapeBytes(b, v, 2);
      bytes.push_back(0x99);  // the next shape's first byte stays unread
      tabletest::Reading r(bytes, big);
      TableShape shape{};
      ASSERT_TRUE(TableShape::Read(&shape, r.reader, v)) << "version " << v;
      // For version 5 this gives 64 + 2 + 4 + 2 * 42 = 154 bytes, for version 9 it gives 64 + 0 +
      // 4 + 2 * 76 = 220.
      const uint32_t expected = 64 + (v >= 1 && v <= 5 ? 2 : 0) + 4 + 2 * sizes[v];
      EXPECT_EQ(r.Consumed(), expected) << "version " << v;
      ASSERT_EQ(shape.linkCount, 2u);
      EXPECT_EQ(shape.links[1].m_channel, 4u);
      EXPECT_EQ(shape.links[1].m_memberId, 41u);
      // Below version 7 the link id reads as 0 even though the writer was given 0xFFFF.
      EXPECT_EQ(shape.links[0].m_linkId, v == 7 ? 65535u : v >= 8 ? 0xFFFFu : 0u);
      shape.Free();
    }
  }
  // The two sizes named for the format: version 9 and version 5 with two links.
  tabletest::Bytes b9(false), b5(false);
  EXPECT_EQ(ShapeBytes(b9, 9, 2).size(), 220u);
  EXPECT_EQ(ShapeBytes(b5, 5, 2).size(), 154u);
}

TEST(TableShape, OffsetsByVersion) {
  for (bool big : tabletest::kByteOrders) {
    // Version 4: no transform, the identity.
    tabletest::Bytes b4(big);
    tabletest::Reading r4(ShapeBytes(b4, 4, 1), big);
    TableShape s4{};
    ASSERT_TRUE(TableShape::Read(&s4, r4.reader, 4));
    EXPECT_TRUE(s4.links[0].m_offset == mth::Matrix44::Identity());
    s4.Free();
    // Versions 5 to 8: the rotation first, then the translation in row 3.
    tabletest::Bytes b6(big);
    tabletest::Reading r6(ShapeBytes(b6, 6, 1), big);
    TableShape s6{};
    ASSERT_TRUE(TableShape::Read(&s6, r6.reader, 6));
    const mth::Matrix44& m = s6.links[0].m_offset;
    mth::Matrix44 rotation;
    const float h = std::sqrt(0.5f);
    mth::Matrix44::FromQuaternion(rotation, {0, 0, h, h});
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(m.m[i][j], rotation.m[i][j]);
    EXPECT_NEAR(std::fabs(m.m[0][1]), 1.0f, 1e-6f);  // a quarter turn moves x onto y
    EXPECT_EQ(m.GetTranslation(), mth::Vector3(10, 20, 30));
    EXPECT_EQ(m.m[0][3], 0.0f);
    EXPECT_EQ(m.m[1][3], 0.0f);
    EXPECT_EQ(m.m[2][3], 0.0f);
    EXPECT_EQ(m.m[3][3], 1.0f);
    s6.Free();
    // Version 9: sixteen floats row by row.
    tabletest::Bytes b9(big);
    tabletest::Reading r9(ShapeBytes(b9, 9, 1), big);
    TableShape s9{};
    ASSERT_TRUE(TableShape::Read(&s9, r9.reader, 9));
    // Element 1 * 4 + 2 = 6, counted from zero, holds 7; a matrix read column by column would have
    // 10 here.
    EXPECT_EQ(s9.links[0].m_offset.m[1][2], 7.0f);
    EXPECT_EQ(s9.links[0].m_offset.m[3][3], 16.0f);
    s9.Free();
  }
}

TEST(TableShape, NoLinksKeepsNoBlock) {
  tabletest::Bytes b(true);
  tabletest::Reading r(ShapeBytes(b, 9, 0), true);
  TableShape shape{};
  ASSERT_TRUE(TableShape::Read(&shape, r.reader, 9));
  EXPECT_EQ(shape.links, nullptr);
  EXPECT_EQ(shape.linkCount, 0u);
}

TEST(TableShape, DamagedShapesAreRefused) {
  // Counts the stream cannot hold, including one whose block size passes
  // 32 bits, are refused before anything is allocated.
  for (uint32_t count : {3u, 0x04000000u, 0xFFFFFFFFu}) {
    tabletest::Bytes b(false);
    std::vector<uint8_t>& bytes = ShapeBytes(b, 9, 2);
    // In version 9 the count starts at byte 64, low byte first to match the reader. A count of 3
    // needs 228 bytes where only 152 follow; 0x04000000 * 76 is 0x130000000, which cut to 32 bits
    // would shrink to 0x30000000.
    bytes[64] = static_cast<uint8_t>(count), bytes[65] = static_cast<uint8_t>(count >> 8);
    bytes[66] = static_cast<uint8_t>(count >> 16), bytes[67] = static_cast<uint8_t>(count >> 24);
    tabletest::Reading r(bytes, false);
    TableShape shape{};
    EXPECT_FALSE(TableShape::Read(&shape, r.reader, 9)) << count;
    EXPECT_EQ(shape.links, nullptr);
    EXPECT_EQ(shape.linkCount, 0u);
  }
  for (uint32_t v : {3u, 5u, 7u, 9u}) {
    tabletest::Bytes b(true);
    std::vector<uint8_t>& bytes = ShapeBytes(b, v, 3);
    // The shape is freed after a refused read too, so Free has to accept null links.
    tabletest::ExpectEveryTruncationRefused(bytes, true, [v](StreamReader& reader) {
      TableShape shape{};
      const bool ok = TableShape::Read(&shape, reader, v);
      EXPECT_EQ(shape.links, nullptr);
      shape.Free();
      return ok;
    });
    // Damage may hit a field that Read cannot judge, so success is allowed here. The count still
    // cannot pass 3, because the bytes hold no more than three links.
    tabletest::ReadDamagedVariants(bytes, true, [v](StreamReader& reader) {
      TableShape shape{};
      if (TableShape::Read(&shape, reader, v)) {
        EXPECT_LE(shape.linkCount, 3u);
      }
      shape.Free();
    });
  }
}

}  // namespace
