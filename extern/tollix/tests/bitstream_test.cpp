// The bit stream: packing order, partial bytes, bounds, and read-back at
// every bit offset.
#include <gtest/gtest.h>

#include <vector>

#include "assertrecorder.h"
#include "tollix/compression/bitstream.h"

namespace {

using Tollix::BitStream;

TEST(BitStreamTest, PacksMostSignificantBitFirstAndReadsThePartialByte) {
  uint8_t buffer[2] = {};
  BitStream bits(buffer, sizeof(buffer));
  ASSERT_TRUE(bits.WriteBits(1, 1));
  ASSERT_TRUE(bits.WriteBits(0, 1));
  ASSERT_TRUE(bits.WriteBits(5, 3));
  bits.Commit();
  // The bits 1, 0 and 101 fill the byte from the top; the three unused low bits stay 0, giving
  // 1010 1000.
  EXPECT_EQ(buffer[0], 0xA8);
  EXPECT_EQ(bits.GetLastByteBitCount(), 5u);
  EXPECT_EQ(bits.GetBytesLeft(), 1u);

  // Starts as 0xFF so that the final check for 0 proves the failed read cleared the output.
  uint8_t v = 0xFF;
  ASSERT_TRUE(bits.ReadBits(&v, 5));
  EXPECT_EQ(v, 21);  // 10101
  EXPECT_FALSE(bits.HasBits(1));
  EXPECT_FALSE(bits.ReadBits(&v, 1));
  EXPECT_EQ(v, 0);
}

// Reads of 6, 6 and 4 bits do not line up with the two written bytes, so the second one takes two
// bits from the first byte and four from the next.
TEST(BitStreamTest, ReadsAcrossByteBoundaries) {
  uint8_t buffer[2] = {};
  BitStream bits(buffer, sizeof(buffer));
  ASSERT_TRUE(bits.WriteBits(0xB7, 8));  // 1011 0111
  ASSERT_TRUE(bits.WriteBits(0x5C, 8));  // 0101 1100
  bits.Commit();
  EXPECT_EQ(bits.GetReadableBits(), 16u);
  uint8_t a, b, c;
  ASSERT_TRUE(bits.ReadBits(&a, 6));
  ASSERT_TRUE(bits.ReadBits(&b, 6));
  ASSERT_TRUE(bits.ReadBits(&c, 4));
  EXPECT_EQ(a, 0x2D);  // 101101
  EXPECT_EQ(b, 0x35);  // 11 + 0101
  EXPECT_EQ(c, 0x0C);  // 1100
  EXPECT_EQ(bits.GetReadableBits(), 0u);
}

// Every start offset 0-7 and every width 1-8: what is written reads back,
// and nothing more can be read.
TEST(BitStreamTest, ReadsBackWhatItWroteAtEveryBitOffset) {
  for (uint32_t offset = 0; offset < 8; ++offset) {
    for (uint32_t width = 1; width <= 8; ++width) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " width " << width);
      uint8_t buffer[8] = {};
      BitStream bits(buffer, sizeof(buffer));
      // Keeps the low bits that fit the offset: offset 3 gives 0x5A & 7 = 2. Writing it first
      // shifts all later values off the byte boundary.
      const uint8_t prefix = static_cast<uint8_t>(0x5A & ((1u << offset) - 1u));
      if (offset > 0) {
        ASSERT_TRUE(bits.WriteBits(prefix, offset));
      }
      const uint8_t mask = static_cast<uint8_t>((1u << width) - 1u);
      // Five values of at most 8 bits after at most 7 prefix bits make 47 bits, which fit the
      // 64-bit buffer.
      const std::vector<uint8_t> values = {static_cast<uint8_t>(0xFF & mask), static_cast<uint8_t>(0x01 & mask),
                                           static_cast<uint8_t>(0xA5 & mask), 0, static_cast<uint8_t>(0x3C & mask)};
      for (uint8_t v : values) ASSERT_TRUE(bits.WriteBits(v, width));
      bits.Commit();
      EXPECT_EQ(bits.GetReadableBits(), offset + width * values.size());
      uint8_t got = 0;
      if (offset > 0) {
        ASSERT_TRUE(bits.ReadBits(&got, offset));
        EXPECT_EQ(got, prefix);
      }
      for (uint8_t v : values) {
        ASSERT_TRUE(bits.ReadBits(&got, width));
        EXPECT_EQ(got, v);
      }
      EXPECT_FALSE(bits.HasBits(1));
    }
  }
}

// A write that does not fit is refused with false and without an assertion, as the count of 0 at
// the end confirms.
TEST(BitStreamTest, FullBufferRefusesWritesAndKeepsItsContent) {
  tollix_test::AssertRecorder asserts;
  uint8_t buffer[1] = {};
  BitStream bits(buffer, sizeof(buffer));
  ASSERT_TRUE(bits.WriteBits(0x3, 2));
  ASSERT_TRUE(bits.WriteBits(0x2A, 6));  // fills the byte
  EXPECT_FALSE(bits.WriteBits(1, 1));
  bits.Commit();
  // 11 followed by 101010 is 1110 1010; the refused bit left no trace.
  EXPECT_EQ(buffer[0], 0xEA);

  uint8_t two[1] = {};
  BitStream partial(two, sizeof(two));
  ASSERT_TRUE(partial.WriteBits(0x5, 3));
  EXPECT_FALSE(partial.WriteBits(0x3F, 6));  // 3 + 6 bits do not fit in one byte
  partial.Commit();
  uint8_t v = 0;
  // The refused write must not have stored a part of its bits: the first three still read back as
  // 101.
  ASSERT_TRUE(partial.ReadBits(&v, 3));
  EXPECT_EQ(v, 5);
  EXPECT_EQ(asserts.Count(), 0u);
}

TEST(BitStreamTest, ReadingBeforeCommitIsReported) {
  tollix_test::AssertRecorder asserts;
  uint8_t buffer[2] = {};
  BitStream bits(buffer, sizeof(buffer));
  // These three bits do not fill a byte and there is no Commit, so the read that follows has to be
  // reported.
  bits.WriteBits(0x3, 3);
  uint8_t v;
  bits.ReadBits(&v, 1);
  EXPECT_TRUE(asserts.Saw("m_currentNbOfbitInCache == 0", "You have to Commit() stream before reading it."));
  // Drops the first report so that the next check concerns only the write of zero bits.
  asserts.Clear();
  bits.WriteBits(0, 0);
  EXPECT_TRUE(asserts.Saw("bitCount != 0"));
}

}  // namespace
