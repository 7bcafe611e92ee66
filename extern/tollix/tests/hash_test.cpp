// CRC-32, lookup2 and SuperFastHash against published values and against
// straightforward transcriptions of the published definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assertrecorder.h"
#include "tollix/math/hash.h"

namespace {

namespace Hash = Tollix::Hash;

// Bit by bit, no table: the definition of the reflected CRC.
uint32_t ReferenceCrc(const uint8_t* p, size_t n, uint32_t poly = 0xEDB88320u, uint32_t init = 0) {
  // Inverting the start value undoes the inversion at the return, so an earlier result passed as
  // init continues the same stream, and 0 starts from all ones.
  uint32_t crc = ~init;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // The bits are reflected, so the register shifts right and the bit that drops out decides
    // whether poly is applied.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
  }
  return ~crc;
}

// lookup2 as published (1996): 12-byte blocks, the length added to c before
// the last block, the same mix.
uint32_t ReferenceLookup2(const uint8_t* k, uint32_t length, uint32_t initval) {
// The steps rely on unsigned 32-bit wraparound, and their order is part of the result. Each
// parameter is used many times and assigned to, so pass plain variables.
#define REF_MIX(a, b, c)                \
  {                                     \
    a -= b; a -= c; a ^= (c >> 13);     \
    b -= c; b -= a; b ^= (a << 8);      \
    c -= a; c -= b; c ^= (b >> 13);     \
    a -= b; a -= c; a ^= (c >> 12);     \
    b -= c; b -= a; b ^= (a << 16);     \
    c -= a; c -= b; c ^= (b >> 5);      \
    a -= b; a -= c; a ^= (c >> 3);      \
    b -= c; b -= a; b ^= (a << 10);     \
    c -= a; c -= b; c ^= (b >> 15);     \
  }
  uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = initval;
  // len counts down as blocks are consumed, while length keeps the total that is added to c later.
  uint32_t len = length;
  while (len >= 12) {
    // Building the words byte by byte gives the same result on any byte order and alignment. The
    // casts keep a high top byte from being shifted into the sign bit of an int.
    a += (k[0] + ((uint32_t)k[1] << 8) + ((uint32_t)k[2] << 16) + ((uint32_t)k[3] << 24));
    b += (k[4] + ((uint32_t)k[5] << 8) + ((uint32_t)k[6] << 16) + ((uint32_t)k[7] << 24));
    c += (k[8] + ((uint32_t)k[9] << 8) + ((uint32_t)k[10] << 16) + ((uint32_t)k[11] << 24));
    REF_MIX(a, b, c);
    k += 12;
    len -= 12;
  }
  c += length;
  // Every case falls through to the ones below it. The tail bytes for c start at bit 8 because its
  // low byte is left to the length: with 9 bytes left, k[8] goes to bits 8 to 15 and k[0] to k[7]
  // fill b and a.
  switch (len) {
    case 11: c += ((uint32_t)k[10] << 24); [[fallthrough]];
    case 10: c += ((uint32_t)k[9] << 16); [[fallthrough]];
    case 9: c += ((uint32_t)k[8] << 8); [[fallthrough]];
    case 8: b += ((uint32_t)k[7] << 24); [[fallthrough]];
    case 7: b += ((uint32_t)k[6] << 16); [[fallthrough]];
    case 6: b += ((uint32_t)k[5] << 8); [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += ((uint32_t)k[3] << 24); [[fallthrough]];
    case 3: a += ((uint32_t)k[2] << 16); [[fallthrough]];
    case 2: a += ((uint32_t)k[1] << 8); [[fallthrough]];
    case 1: a += k[0]; [[fallthrough]];
    default: break;
  }
  // This mix runs even when no tail bytes are left, so empty input is mixed once as well.
  REF_MIX(a, b, c);
#undef REF_MIX
  return c;
}

// SuperFastHash as published, with unsigned odd tail bytes and the final
// avalanche <<3 >>5 <<2 >>15 <<10.
uint32_t ReferenceSuperFastHash(const uint8_t* data, int len) {
  auto get16 = [](const uint8_t* d) { return (uint32_t)d[0] + ((uint32_t)d[1] << 8); };
  uint32_t hash = (uint32_t)len, tmp;
  if (len <= 0 || data == nullptr) return 0;
  // The remainder must be taken before len becomes a block count: 7 bytes give one block and a
  // tail of 3.
  int rem = len & 3;
  len >>= 2;
  for (; len > 0; len--) {
    hash += get16(data);
    // The first pair of bytes is added to the hash, and the second is shifted and combined with
    // that sum, so swapping the two changes the result.
    tmp = (get16(data + 2) << 11) ^ hash;
    hash = (hash << 16) ^ tmp;
    data += 4;
    hash += hash >> 11;
  }
  switch (rem) {
    case 3:
      hash += get16(data);
      hash ^= hash << 16;
      // data[2] is the odd byte after the last pair. Reading it as a signed char would change the
      // hash for values of 0x80 and above.
      hash ^= ((uint32_t)data[2]) << 18;
      hash += hash >> 11;
      break;
    case 2:
      hash += get16(data);
      hash ^= hash << 11;
      hash += hash >> 17;
      break;
    case 1:
      hash += data[0];
      hash ^= hash << 10;
      hash += hash >> 1;
      break;
  }
  hash ^= hash << 3;
  hash += hash >> 5;
  hash ^= hash << 2;
  hash += hash >> 15;
  hash ^= hash << 10;
  return hash;
}

// A fixed seed gives the same bytes in every run, so a failure can be repeated. The byte comes
// from bits 16 to 23 because the low bits of such a generator repeat after few steps.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

TEST(HashTest, Crc32PublishedCheckValues) {
  EXPECT_EQ(Hash::Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Hash::Crc32("123456789", 9, 0), 0xCBF43926u);
  const char* fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(Hash::Crc32(fox, std::strlen(fox)), 0x414FA339u);
  EXPECT_EQ(Hash::Crc32String(fox), 0x414FA339u);
  EXPECT_EQ(Hash::Crc32("", 0), 0u);
  // A previous result continues the stream.
  EXPECT_EQ(Hash::Crc32("6789", 4, Hash::Crc32("12345", 5)), 0xCBF43926u);
  EXPECT_EQ(Hash::Crc32String("6789", Hash::Crc32String("12345")), 0xCBF43926u);
}

TEST(HashTest, Crc32OfEveryAlignmentAndLengthMatchesTheBitwiseDefinition) {
  const std::vector<uint8_t> data = Bytes(80, 7);
  for (size_t offset = 0; offset < 8; ++offset) {
    // Offset plus length stays within 72 of the 80 bytes, so every read is inside the vector while
    // all eight offsets are tried with short and long input.
    for (size_t length = 0; length + offset <= 72; ++length) {
      const uint8_t* p = data.data() + offset;
      // The nonzero start value also tests length 0, where the two inversions cancel and 0x1234
      // must come back unchanged.
      ASSERT_EQ(Hash::Crc32(p, length, 0x1234u), ReferenceCrc(p, length, 0xEDB88320u, 0x1234u))
          << "offset " << offset << " length " << length;
    }
  }
}

TEST(HashTest, StringFormsCoverEveryCharacter) {
  // 0x80 and 0xff are negative where char is signed, so they show whether the string form takes
  // its characters as unsigned bytes.
  const char text[] = "a\x80\xff z";
  EXPECT_EQ(Hash::Crc32String(text), Hash::Crc32(text, 5));
  EXPECT_EQ(Hash::Crc32String(text), ReferenceCrc(reinterpret_cast<const uint8_t*>(text), 5));

  // Each 16-bit character adds its low byte, then its high byte.
  const char16_t wide[] = u"ab\u0141";
  // 0x0141 splits into 0x41 and 0x01. Spelling out the bytes keeps the expected value independent
  // of the host's byte order.
  const uint8_t bytes[] = {'a', 0, 'b', 0, 0x41, 0x01};
  EXPECT_EQ(Hash::Crc32WideString(wide), ReferenceCrc(bytes, sizeof(bytes)));
  // The zero high bytes go into the CRC too, so the same letters give different results in the two
  // widths.
  EXPECT_NE(Hash::Crc32WideString(u"abc"), Hash::Crc32String("abc"));
  EXPECT_EQ(Hash::Crc32WideString(u""), 0u);
}

TEST(HashTest, TableBuilderGivesTheStandardAndOtherTables) {
  uint32_t table[256];
  // The builder takes the polynomial in normal bit order; 0x04C11DB7 is the bit-reversed form of
  // the 0xEDB88320 used by ReferenceCrc.
  Hash::BuildCrcTable(0x04C11DB7u, table);
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 0x77073096u);
  EXPECT_EQ(table[2], 0xEE0E612Cu);
  // The last entry shows that the builder fills the table right to its end.
  EXPECT_EQ(table[255], 0x2D02EF8Du);
  EXPECT_EQ(Hash::Crc32WithTable("123456789", 9, table, 0), 0xCBF43926u);

  // CRC-32C (Castagnoli) has the published check value 0xE3069283.
  Hash::BuildCrcTable(0x1EDC6F41u, table);
  EXPECT_EQ(table[1], 0xF26B8303u);
  EXPECT_EQ(Hash::Crc32WithTable("123456789", 9, table, 0), 0xE3069283u);
}

TEST(HashTest, NullInputIsReported) {
  // The recorder is set up before the calls so that Saw can find the assertions they raise; each
  // call must also return 0 after its report.
  tollix_test::AssertRecorder asserts;
  EXPECT_EQ(Hash::Crc32(nullptr, 4, 0), 0u);
  EXPECT_TRUE(asserts.Saw("pData"));
  EXPECT_EQ(Hash::Crc32String(nullptr), 0u);
  EXPECT_TRUE(asserts.Saw("pStr"));
}

TEST(HashTest, Lookup2MatchesThePublishedAlgorithm) {
  const std::vector<uint8_t> data = Bytes(64, 99);
  // Lengths 0 to 40 cover empty input, up to three whole blocks and each of the twelve possible
  // tail sizes.
  for (uint32_t length = 0; length <= 40; ++length) {
    ASSERT_EQ(Hash::Lookup2(data.data(), length), ReferenceLookup2(data.data(), length, 0)) << length;
  }
  // Bytes are unsigned and the length counts.
  const uint8_t high[3] = {0xFF, 0x80, 0x90};
  EXPECT_EQ(Hash::Lookup2(high, 3), ReferenceLookup2(high, 3, 0));
  const uint8_t zeros[2] = {0, 0};
  // Both inputs are all zero bytes, so only the length added to c can tell them apart.
  EXPECT_NE(Hash::Lookup2(zeros, 1), Hash::Lookup2(zeros, 2));
}

TEST(HashTest, SuperFastHashMatchesThePublishedAlgorithm) {
  const std::vector<uint8_t> data = Bytes(64, 5);
  // These lengths pass through all four remainders, with zero to ten whole blocks before them.
  for (int length = 1; length <= 40; ++length) {
    ASSERT_EQ(Hash::SuperFastHash(data.data(), length), ReferenceSuperFastHash(data.data(), length)) << length;
  }
  // Odd tail bytes of 0x80 and above are taken unsigned (1- and 3-byte tails).
  const uint8_t high[7] = {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7};
  // Five bytes make one block and the single tail byte 0xC5; seven make one block, the pair 0xC5
  // 0xD6 and the odd byte 0xE7.
  EXPECT_EQ(Hash::SuperFastHash(high, 5), ReferenceSuperFastHash(high, 5));
  EXPECT_EQ(Hash::SuperFastHash(high, 7), ReferenceSuperFastHash(high, 7));
  EXPECT_EQ(Hash::SuperFastHash(high, 0), 0u);
  // A null pointer gives 0 even with a nonzero length, so the data must not be read before that
  // check.
  EXPECT_EQ(Hash::SuperFastHash(nullptr, 4), 0u);
}

}  // namespace
