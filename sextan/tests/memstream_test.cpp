/*
 * Checks a stream that reads or writes plain values in a fixed memory buffer, its direction and
 * byte swapping chosen at construction. The tests write with one stream and read the same bytes
 * with another, which must use the same swap setting and the same order of calls, since the buffer
 * carries no type information. Further tests cover counted arrays and the overrun flag that is
 * raised when a value doesn't fit.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sextan/core/memstream.h"

namespace Sextan {
namespace {

TEST(MemByteStreamTest, ByteOrderFollowsTheSwapFlag) {
  unsigned char buffer[2] = {};
  // 258 is 0x0102, so its two bytes differ: unswapped it is stored as 2, 1 and swapped as 1, 2.
  uint16_t value = 258;
  MemByteStream plain(buffer, sizeof(buffer), true, false);
  plain.Serialize(value);
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(buffer[1], 1);
  MemByteStream swapped(buffer, sizeof(buffer), true, true);
  swapped.Serialize(value);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[1], 2);
  uint16_t back = 0;
  MemByteStream reader(buffer, sizeof(buffer), false, true);
  reader.Serialize(back);
  EXPECT_EQ(back, 258);
}

// Writes one value of each supported type and reads them back in the same order. A wrong byte
// order applied equally in both directions would pass here; the byte order test above is what pins
// the layout.
template <class T>
void RoundTrip(bool swap) {
  struct Values {
    bool b = true;
    double d = -1.0 / 3.0;
    float f = 1.5e-7f;
    int64_t s64 = -0x123456789ALL;
    uint64_t u64 = 0xFEDCBA9876543210ull;
    int32_t s32 = -7;
    uint32_t u32 = 0xDEADBEEF;
    int16_t s16 = -300;
    uint16_t u16 = 65000;
    int8_t s8 = -128;
    uint8_t u8 = 255;
  };
  unsigned char buffer[64] = {};
  Values in;
  T writer(buffer, sizeof(buffer), true, swap);
  writer.Serialize(in.b), writer.Serialize(in.d), writer.Serialize(in.f), writer.Serialize(in.s64);
  writer.Serialize(in.u64), writer.Serialize(in.s32), writer.Serialize(in.u32), writer.Serialize(in.s16);
  writer.Serialize(in.u16), writer.Serialize(in.s8), writer.Serialize(in.u8);
  // The sizes add up to 43 with no padding, so the double already starts at offset 1 and values
  // may lie unaligned in the buffer.
  EXPECT_EQ(writer.GetPosition(), 1u + 8 + 4 + 8 + 8 + 4 + 4 + 2 + 2 + 1 + 1);

  // Starts from values unlike those written, so a read that does nothing is noticed.
  Values out{false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  T reader(buffer, sizeof(buffer), false, swap);
  reader.Serialize(out.b), reader.Serialize(out.d), reader.Serialize(out.f), reader.Serialize(out.s64);
  reader.Serialize(out.u64), reader.Serialize(out.s32), reader.Serialize(out.u32), reader.Serialize(out.s16);
  reader.Serialize(out.u16), reader.Serialize(out.s8), reader.Serialize(out.u8);
  EXPECT_EQ(out.b, in.b);
  EXPECT_EQ(out.d, in.d);
  EXPECT_EQ(out.f, in.f);
  EXPECT_EQ(out.s64, in.s64);
  EXPECT_EQ(out.u64, in.u64);
  EXPECT_EQ(out.s32, in.s32);
  EXPECT_EQ(out.u32, in.u32);
  EXPECT_EQ(out.s16, in.s16);
  EXPECT_EQ(out.u16, in.u16);
  EXPECT_EQ(out.s8, in.s8);
  EXPECT_EQ(out.u8, in.u8);
  EXPECT_FALSE(reader.HasOverrun());
}

TEST(MemByteStreamTest, EveryTypeReadsBackWithTheSameSwapSetting) {
  RoundTrip<MemByteStream>(false);
  RoundTrip<MemByteStream>(true);
}

TEST(MemByteStreamTest, ArraysCarryTheirCountAndKeysWriteNothing) {
  unsigned char buffer[16];
  // The fill pattern shows that the writer leaves byte 10, the first one behind its output, alone.
  std::memset(buffer, 0xCC, sizeof(buffer));
  uint16_t values[3] = {1, 2, 0x0304};
  MemByteStream writer(buffer, sizeof(buffer), true);
  writer.SetLabel("Size");
  writer.BeginSubObject();
  writer.SerializeArray(values, 3);
  writer.EndSubObject();
  // Four bytes of count and three elements of two bytes make 10; the label and the sub-object
  // calls add nothing.
  EXPECT_EQ(writer.GetPosition(), 10u);
  const unsigned char expected[10] = {3, 0, 0, 0, 1, 0, 2, 0, 4, 3};
  EXPECT_EQ(std::memcmp(buffer, expected, 10), 0);
  EXPECT_EQ(buffer[10], 0xCC);

  // A reader with room for two takes two and steps over the third.
  uint16_t two[2] = {};
  uint8_t after = 0;
  // A marker directly behind the array: the reader finds it only if it skips the third element,
  // whose two bytes end at offset 10.
  buffer[10] = 0x5A;
  MemByteStream reader(buffer, sizeof(buffer), false);
  reader.SerializeArray(two, 2);
  reader.Serialize(after);
  EXPECT_EQ(two[0], 1);
  EXPECT_EQ(two[1], 2);
  EXPECT_EQ(after, 0x5A);
}

TEST(MemByteStreamTest, NothingPassesTheEndOfTheBuffer) {
  unsigned char buffer[8] = {};
  // The stream is told of 6 bytes although the array has 8, so a write past its limit would show
  // up in the array.
  MemByteStream writer(buffer, 6, true);
  uint32_t a = 0x11223344, b = 0x55667788;
  writer.Serialize(a);
  EXPECT_FALSE(writer.HasOverrun());
  writer.Serialize(b);
  EXPECT_TRUE(writer.HasOverrun());
  // The second value needs 4 bytes and 2 are left. It is dropped whole, because a partial write
  // would have changed byte 4.
  EXPECT_EQ(buffer[4], 0);

  MemByteStream reader(buffer, 6, false);
  uint32_t x = 0, y = 9;
  reader.Serialize(x);
  reader.Serialize(y);
  EXPECT_EQ(x, 0x11223344u);
  // A read that doesn't fit sets its target to zero; y doesn't keep its 9.
  EXPECT_EQ(y, 0u);
  EXPECT_TRUE(reader.HasOverrun());
  // Record readers see the failure through the core serializer interface.
  const Tollix::SerializerInterface& generic = reader;
  EXPECT_TRUE(HasReadFailed(generic));
  // The failure belongs to the stream and not to the buffer, so a new reader over the same bytes
  // starts without it.
  EXPECT_FALSE(HasReadFailed(MemByteStream(buffer, 6, false)));

  // A stored count far beyond the buffer ends at its end.
  unsigned char hostile[8] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
  uint8_t room[2] = {};
  MemByteStream r2(hostile, sizeof(hostile), false);
  // The count reads as 0xFFFFFFFF with four bytes behind it. The two elements that fit in the room
  // are delivered, and stepping over the rest runs into the end and raises the flag.
  r2.SerializeArray(room, 2);
  EXPECT_EQ(room[0], 1);
  EXPECT_EQ(room[1], 2);
  EXPECT_TRUE(r2.HasOverrun());
}

TEST(MemByteStreamTest, InterfaceAnswers) {
  unsigned char buffer[4];
  MemByteStream s(buffer, sizeof(buffer), true);
  EXPECT_TRUE(s.IsWriting());
  EXPECT_FALSE(s.Open("x", 0));
  // An object id is handed back unchanged, although the stream reports that it has no such object.
  EXPECT_EQ(s.GetObject(42), 42u);
  EXPECT_FALSE(s.HasObject(42));
  EXPECT_EQ(s.GetAllocatorId(), 0u);
  MemByteStream r(buffer, sizeof(buffer), false);
  EXPECT_EQ(r.GetDirection(), 0u);
}

}  // namespace
}  // namespace Sextan
