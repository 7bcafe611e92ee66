/*
 * Checks MemoryStream and the StreamReader on top of it, down to byte counts and positions. A
 * stream works directly on the caller's memory, keeps its position within 0 to the size and cuts
 * reads and writes short at the end. The reader takes typed values from the stream, swaps bytes
 * when asked and returns the bytes consumed. Many tests run in both byte orders, with payloads
 * built by ResourceFileWriter in the order in which they are read back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/bounds/boundingvolume.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/resource/resourcetestutil.h"

namespace {

TEST(MemoryStream, PositionRules) {
  std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  MemoryStream stream = restest::StreamOver(bytes);
  EXPECT_TRUE(stream.IsOpen());
  EXPECT_EQ(stream.GetAccessMode(), 7u);
  EXPECT_EQ(stream.GetSize(), 6u);
  // A move outside the stream is refused as a whole: the position stays where it was instead of
  // stopping at the nearest end.
  EXPECT_FALSE(stream.Skip(-1));  // before the start
  EXPECT_EQ(stream.Tell(), 0u);
  EXPECT_FALSE(stream.Skip(7));  // past the end
  EXPECT_EQ(stream.Tell(), 0u);
  EXPECT_TRUE(stream.SkipBytes(2));
  EXPECT_EQ(stream.Tell(), 2u);
  EXPECT_TRUE(stream.Skip(-2));
  EXPECT_FALSE(stream.Seek(7));
  EXPECT_EQ(stream.Tell(), 0u);
  // The size itself is a valid position, the one where IsAtEnd holds; 7 was refused above.
  EXPECT_TRUE(stream.Seek(6));  // exactly the size
  EXPECT_TRUE(stream.IsAtEnd());
  EXPECT_TRUE(stream.Seek(4));
  EXPECT_FALSE(stream.IsAtEnd());

  uint8_t out[8] = {};
  EXPECT_EQ(stream.Read(out, 8, "field"), 2u);  // only what is left
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 6);
  EXPECT_EQ(stream.Read(out, 1), 0u);

  stream.Seek(3);
  const uint8_t in[4] = {9, 9, 9, 9};
  // Three bytes remain from position 3, so the fourth is dropped: a write does not enlarge the
  // stream. The change shows in the vector itself, which must therefore outlive the stream.
  EXPECT_EQ(stream.Write(in, 4, "field"), 3u);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 9, 9, 9}));

  // A stream built without memory is closed: it has no access mode, and a read delivers nothing
  // instead of failing hard.
  MemoryStream closed;
  EXPECT_FALSE(closed.IsOpen());
  EXPECT_EQ(closed.GetAccessMode(), 0u);
  EXPECT_EQ(closed.Read(out, 4), 0u);
}

// Build data read through the default read kinds: passed over on a full
// set (never beyond the end), answered in place on a run-time set; other
// kinds are plain reads whatever the set.
TEST(MemoryStream, ReadKindsOnFullAndRunTimeSets) {
  // One call per case: answer is the count returned, end the position afterwards, and copied tells
  // whether the buffer was written.
  struct Case {
    bool runTime;
    uint32_t kind, start, bytes;
    bool withBuffer;
    uint32_t answer, end;
    bool copied;
  };
  // The answer is not proof that data arrived. On a run-time set, build data at 2 with 100 bytes
  // asked for answers 100 while the position stays 2 and the buffer is untouched. On a full set,
  // 100 bytes from 4 answer 2 and end at 6. A plain read without a buffer still moves on, from 1
  // to 3.
  const Case cases[] = {
      {false, kReadBuildData, 2, 3, true, 3, 5, false},   // passed over, nothing copied
      {false, kReadBuildData, 4, 100, true, 2, 6, false},  // cut at the end, not claimed in full
      {true, kReadBuildData, 2, 100, true, 100, 2, false},  // not in the set: nothing moves
      {true, kReadBuildData, 2, 3, false, 3, 2, false},
      {true, kReadPlain, 2, 3, true, 3, 5, true},
      {true, kReadRunTimeOmitted, 2, 3, true, 3, 5, true},  // only the compressed files honour it
      {false, kReadRunTimeOmitted, 4, 9, true, 2, 6, true},
      {false, kReadPlain, 1, 2, false, 2, 3, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = {10, 11, 12, 13, 14, 15};
    MemoryStream stream = restest::StreamOver(bytes);
    stream.SetRunTimeData(c.runTime);
    ASSERT_TRUE(stream.Seek(c.start));
    uint8_t out[8] = {};
    // The read kind is passed through the base class, the interface that callers holding a plain
    // ResourceStream use.
    ResourceStream& base = stream;
    EXPECT_EQ(base.ReadKind(c.withBuffer ? out : nullptr, c.bytes, c.kind), c.answer)
        << c.runTime << " kind " << c.kind << " at " << c.start;
    EXPECT_EQ(stream.Tell(), c.end) << c.runTime << " kind " << c.kind << " at " << c.start;
    // The stored bytes start at 10, so a copied byte cannot be mistaken for the zero the buffer
    // was cleared to.
    EXPECT_EQ(out[0], c.copied ? bytes[c.start] : 0) << c.runTime << " kind " << c.kind;
  }
}

TEST(MemoryStream, ChecksumsFromAnOffset) {
  // The two leading characters make the offset matter: from 2 on, the text is "123456789", the
  // usual check input for CRCs.
  std::string text = "xx123456789";
  MemoryStream stream(text.data(), static_cast<uint32_t>(text.size()));
  EXPECT_EQ(stream.Crc32From(2), 0xCBF43926u);              // CRC-32 check value
  EXPECT_EQ(stream.Crc64From(2), 0x62EC59E3F1A4F00Aull);    // CRC-64/WE check value
  EXPECT_EQ(Crc64We(text.data() + 2, 9), 0x62EC59E3F1A4F00Aull);
  // Starting one byte earlier takes in an x, which shows that the offset is honoured.
  EXPECT_NE(stream.Crc32From(1), stream.Crc32From(2));
}

TEST(MemoryStream, FreesAnOwnedBlock) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  const uint64_t before = allocator->GetUsedBytes();
  {
    void* block = allocator->Alloc(4096);
    ASSERT_NE(block, nullptr);
    // The third argument hands the block to the stream, whose destructor returns it to the
    // allocator at the end of this scope. The caller must not free it as well.
    MemoryStream stream(block, 4096, true);
    EXPECT_TRUE(stream.OwnsData());
    // Compared as greater, not as exactly 4096 more, which leaves the allocator room to count its
    // own overhead.
    EXPECT_GT(allocator->GetUsedBytes(), before);
  }
  EXPECT_EQ(allocator->GetUsedBytes(), before);
}

TEST(StreamReader, SwapsWordsWhenAsked) {
  std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  for (bool swap : {false, true}) {
    MemoryStream stream = restest::StreamOver(bytes);
    StreamReader reader(&stream, swap);
    uint32_t word = 0;
    uint16_t half = 0;
    EXPECT_EQ(reader.Read32(&word, "word"), 4u);
    EXPECT_EQ(reader.ReadU16(&half, "half"), 2u);
    // On a little-endian machine the bytes 01 02 03 04 read as 0x04030201, with 0x04 on top;
    // swapped they become 0x01020304. The half word follows the same rule.
    EXPECT_EQ(word >> 24, swap ? 0x01u : 0x04u);
    EXPECT_EQ(half, swap ? 0x0506 : 0x0605);
    // A short read reports what the stream delivered.
    EXPECT_EQ(reader.Read32(&word, "past the end"), 0u);
  }
}

TEST(StreamReader, VectorsArraysAndReferences) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian);
    testsupport::ResourceFileWriter w(0, 0, bigEndian);
    // 28 bytes in all: a vector of 12, three words of 12 and a reference key of 4. The reads below
    // must take them in this order.
    w.Vec3(1.0f, -2.0f, 3.5f).U32(10).U32(20).U32(30).U32(0xCAFE);
    std::vector<uint8_t> payload = w.Payload();
    MemoryStream stream = restest::StreamOver(payload);
    StreamReader reader(&stream, bigEndian);
    EXPECT_EQ(reader.IsSwapping(), bigEndian);
    mth::Vector3 v;
    EXPECT_EQ(reader.ReadVector3(&v, "mt_Center"), 12u);
    EXPECT_EQ(v, mth::Vector3(1.0f, -2.0f, 3.5f));
    uint32_t words[3] = {};
    EXPECT_EQ(reader.ReadArray32(words, 3, "array"), 12u);
    EXPECT_EQ(words[0], 10u);
    EXPECT_EQ(words[2], 30u);
    big::Ref ref;
    // A non-null pointer is planted so that the check below can see the header read clear it. The
    // read takes just the 4-byte key and marks the reference as key read, not yet resolved to an
    // object.
    ref.mp_Object = &ref;
    EXPECT_EQ(reader.ReadRefHeader(&ref, "big::RefSerializer(&fileHeader, tmpRef)"), 4u);
    EXPECT_EQ(ref.m_Key, 0xCAFEu);
    EXPECT_EQ(ref.mu32_State, big::Ref::kStateKeyRead);
    EXPECT_EQ(ref.mp_Object, nullptr);
  }
}

TEST(StreamReader, ArrayCountBeyondTheStreamReadsOnlyWhatIsThere) {
  std::vector<uint8_t> bytes(8, 0xAB);
  MemoryStream stream = restest::StreamOver(bytes);
  StreamReader reader(&stream, true);
  uint32_t words[4] = {};
  // Four words need 16 bytes but 8 are there; the return value tells the caller that two words
  // arrived.
  EXPECT_EQ(reader.ReadArray32(words, 4, "array"), 8u);
  // 0x40000000 words of 4 bytes are 2^32 bytes, which wraps to 0 in 32 bits. The count must not be
  // trusted, as the array has room for four words.
  EXPECT_EQ(reader.ReadArray32(words, 0x40000000u, "array"), 0u);  // byte count would overflow
}

}  // namespace

namespace {

TEST(StreamReader, SixteenBitArraysInEitherOrder) {
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap);
    std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    MemoryStream stream = restest::StreamOver(bytes);
    StreamReader reader(&stream, swap);
    // The filler 0xAAAA does not occur in the data, so an element that was not written can be
    // recognised.
    uint16_t values[3] = {0xAAAA, 0xAAAA, 0xAAAA};
    // Count 0 reads nothing and touches nothing.
    EXPECT_EQ(reader.ReadU16Array(values, 0, "none"), 0u);
    EXPECT_EQ(stream.Tell(), 0u);
    EXPECT_EQ(values[0], 0xAAAA);
    EXPECT_EQ(reader.ReadU16Array(values, 2, "values"), 4u);
    EXPECT_EQ(values[0], swap ? 0x0102 : 0x0201);
    EXPECT_EQ(values[1], swap ? 0x0304 : 0x0403);
    EXPECT_EQ(values[2], 0xAAAA);
    // A null destination passes over the bytes and swaps nothing.
    EXPECT_EQ(reader.ReadU16Array(nullptr, 1, "skipped"), 2u);
    EXPECT_TRUE(stream.IsAtEnd());
  }
}

TEST(StreamReader, FiveWordsAndBoxBounds) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian);
    testsupport::ResourceFileWriter w(0, 0, bigEndian);
    w.U32(1).U32(2).U32(3).U32(4).U32(5);
    // The box is stored as minimum, maximum and centre, 12 bytes each, then one spare word: 40
    // bytes. The 77 behind it shows whether the reader stops at the right place.
    w.Vec3(-1, -2, -3).Vec3(1, 2, 3).Vec3(0, 0.5f, 0).U32(0xDEADBEEF).U32(77);
    std::vector<uint8_t> payload = w.Payload();
    MemoryStream stream = restest::StreamOver(payload);
    StreamReader reader(&stream, bigEndian);
    uint32_t block[5] = {};
    EXPECT_EQ(reader.ReadFiveWords(block, "block"), 20u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(block[i], i + 1);
    BoxBounds box{};
    EXPECT_EQ(reader.ReadBoxBounds(&box, "bounds"), 40u);
    EXPECT_EQ(box.t_Min, mth::Vector3(-1, -2, -3));
    EXPECT_EQ(box.t_Max, mth::Vector3(1, 2, 3));
    EXPECT_EQ(box.t_Center, mth::Vector3(0, 0.5f, 0));
    uint32_t after = 0;
    reader.Read32(&after, "after");
    EXPECT_EQ(after, 77u);  // the four spare bytes were passed over
  }
}

TEST(StreamReader, LengthPrefixedStrings) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian);
    testsupport::ResourceFileWriter w(0, 0, bigEndian);
    // Each string is a length word followed by its bytes, without padding: the second string ends
    // at offset 23, so the word after it is not aligned. The final length of 1000 has no text
    // behind it.
    w.U32(12).Bytes("abcdefghijkl", 12).U32(3).Bytes("xyz", 3).U32(0x55).U32(1000);
    std::vector<uint8_t> payload = w.Payload();
    MemoryStream stream = restest::StreamOver(payload);
    StreamReader reader(&stream, bigEndian);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // Longer than the capacity: 8 bytes kept, the last one cleared, the rest passed over.
    EXPECT_EQ(reader.ReadString(buffer, 8, "name"), 16u);
    EXPECT_EQ(std::string(buffer), "abcdefg");
    EXPECT_EQ(buffer[8], '#');
    EXPECT_EQ(stream.Tell(), 16u);
    // Within the capacity: the bytes as stored, nothing added.
    std::memset(buffer, '#', sizeof buffer);
    // A string that fits gets no terminator: the # after xyz survives. A caller needs a cleared
    // buffer before treating the result as a C string, which is why the check below passes an
    // explicit length of 4.
    EXPECT_EQ(reader.ReadString(buffer, 8, "name"), 7u);
    EXPECT_EQ(std::string(buffer, 4), "xyz#");
    uint32_t word = 0;
    reader.Read32(&word, "after");
    EXPECT_EQ(word, 0x55u);
    // A length past the end of the stream reads no text.
    EXPECT_EQ(reader.ReadString(buffer, 8, "damaged"), 4u);
    EXPECT_TRUE(stream.IsAtEnd());
  }
}

}  // namespace
