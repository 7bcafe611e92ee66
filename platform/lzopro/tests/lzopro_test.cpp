/*
 * Tests the LZO1X decoder on streams packed by liblzo2, on hand-made streams and on damaged ones.
 * Generators with fixed seeds build the data, Pack compresses it, and Ours and Theirs decode the
 * same stream with the two decoders so that status and bytes can be compared. The earlier tests
 * instead put guard bytes after the stated room and look for changes there. Since the seeds are
 * fixed, a failing case comes back on every run.
 */
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "lzopro/lzopro.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both produce LZO1X streams, but the two compressors pick matches differently, so together they
// exercise more instruction forms.
enum class Packer { kFast, kBest };

// The output buffer is sized for data that does not compress: 70000 bytes get 70000 + 4375 + 64 +
// 3 = 74442. The length is set by the compressor and trims the buffer afterwards. Each compressor
// needs its own amount of work memory.
Bytes Pack(const Bytes& data, Packer packer = Packer::kFast) {
  EXPECT_EQ(lzo_init(), LZO_E_OK);
  Bytes out(data.size() + data.size() / 16 + 64 + 3);
  lzo_uint length = out.size();
  if (packer == Packer::kFast) {
    Bytes work(LZO1X_1_MEM_COMPRESS);
    EXPECT_EQ(lzo1x_1_compress(data.data(), data.size(), out.data(), &length, work.data()), LZO_E_OK);
  } else {
    Bytes work(LZO1X_999_MEM_COMPRESS);
    EXPECT_EQ(lzo1x_999_compress(data.data(), data.size(), out.data(), &length, work.data()), LZO_E_OK);
  }
  out.resize(length);
  return out;
}

// Every seventh byte is random and the others hold i / 13, which changes only every 13 bytes, so
// literals and short repeats alternate. At i = 14 the byte is random; 15 to 20 all hold 1.
std::vector<uint8_t> Sample(size_t n) {
  std::vector<uint8_t> data(n);
  std::mt19937 random(5);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i % 7 == 0 ? random() : i / 13);
  return data;
}

TEST(LzoPro, RoundTripFillsExactlyTheDestination) {
  const std::vector<uint8_t> data = Sample(70000);
  const std::vector<uint8_t> packed = Pack(data);
  // The 16 extra bytes are not part of the room passed to the decoder, so any change from 0xCD
  // there is a write past its end.
  std::vector<uint8_t> out(data.size() + 16, 0xCD);
  size_t length = data.size();
  EXPECT_EQ(lzopro::lzopro_lzo1x_decompress(packed.data(), packed.size(), out.data(), &length, nullptr),
            lzopro::kLzoOk);
  EXPECT_EQ(length, data.size());
  EXPECT_EQ(0, std::memcmp(out.data(), data.data(), data.size()));
  for (size_t i = data.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD) << "wrote past the room";
}

TEST(LzoPro, TooLittleRoomOrTruncatedInputFailsWithoutOverrun) {
  const std::vector<uint8_t> data = Sample(5000);
  const std::vector<uint8_t> packed = Pack(data);
  std::vector<uint8_t> out(data.size(), 0xCD);
  // The buffer holds 5000 bytes but only 2500 are declared, so its upper half acts as the guard.
  size_t length = data.size() / 2;
  EXPECT_EQ(lzopro::lzopro_lzo1x_decompress(packed.data(), packed.size(), out.data(), &length, nullptr),
            lzopro::kLzoOutputOverrun);
  EXPECT_LE(length, data.size() / 2);
  for (size_t i = data.size() / 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD);

  // The length is an in/out value and holds the last call's output size, so it must be set again.
  length = data.size();
  EXPECT_LT(lzopro::lzopro_lzo1x_decompress(packed.data(), packed.size() / 2, out.data(), &length, nullptr), 0);
  // A null source with a nonzero length is refused before decoding, and the 4 must come back as 0.
  size_t none = 4;
  EXPECT_EQ(lzopro::lzopro_lzo1x_decompress(nullptr, 3, out.data(), &none, nullptr), lzopro::kLzoError);
  EXPECT_EQ(none, 0u);
}

TEST(LzoPro, SeededDamageNeverWritesPastTheRoom) {
  const std::vector<uint8_t> data = Sample(4000);
  const std::vector<uint8_t> packed = Pack(data);
  std::mt19937 random(1234);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> damaged = packed;
    // XOR with a value from 1 to 255 always changes the byte it hits. Positions may repeat, so up
    // to four bytes end up damaged.
    for (int k = 0; k < 4; ++k) damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    std::vector<uint8_t> out(data.size() + 8, 0xCD);
    size_t length = data.size();
    // The status is ignored, because a damaged stream may still decode; only the bounds matter
    // here.
    lzopro::lzopro_lzo1x_decompress(damaged.data(), damaged.size(), out.data(), &length, nullptr);
    ASSERT_LE(length, data.size());
    for (size_t i = data.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD) << "round " << round;
  }
}

struct Decoded {
  int m_Status;
  Bytes m_Bytes;  // the bytes the decoder said it wrote
};

// Each decoder writes into a heap block of exactly `room` bytes, so that
// AddressSanitizer reports a write or read one byte past it.
Decoded Ours(const Bytes& packed, size_t room) {
  // A copy of exactly the stream's size is used because a vector may own spare capacity, which
  // could hide a read past the end.
  std::unique_ptr<uint8_t[]> in(new uint8_t[packed.size()]);
  std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
  if (!packed.empty()) std::memcpy(in.get(), packed.data(), packed.size());
  size_t written = room;
  const int status = lzopro::lzopro_lzo1x_decompress(in.get(), packed.size(), out.get(), &written, nullptr);
  EXPECT_LE(written, room);
  // EXPECT_LE does not stop the function, so the clamp keeps this copy inside the block even when
  // the check fails.
  return {status, Bytes(out.get(), out.get() + std::min(written, room))};
}

// The reference result, from liblzo2's bounds-checked decoder. Its output is cut to the bytes it
// reports, also after a failure, so partial output can be compared.
Decoded Theirs(const Bytes& packed, size_t room) {
  Bytes out(room);
  lzo_uint written = room;
  const int status = lzo1x_decompress_safe(packed.data(), packed.size(), out.data(), &written, nullptr);
  out.resize(std::min<size_t>(written, room));
  return {status, out};
}

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// Reads the phrase cyclically and jumps to a random offset every 97 bytes, which gives matches of
// varied length and distance. Subtracting 1 from sizeof keeps the terminating zero out.
Bytes Text(size_t n) {
  static const char kWords[] =
      "the block cache keeps the slots of an archive while the loader reads ahead and the expander fills "
      "them; a reader copies its bytes out of a slot and marks the range it consumed. ";
  Bytes out(n);
  std::mt19937 random(9);
  size_t word = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i % 97 == 0) word = random() % (sizeof(kWords) - 1);
    out[i] = static_cast<uint8_t>(kWords[(word + i) % (sizeof(kWords) - 1)]);
  }
  return out;
}

// The byte pattern of a period repeated, broken now and then by a literal.
Bytes Periodic(size_t period, size_t n) {
  // The period doubles as the seed. The breaks fall at 999, 1999 and so on, and the pattern
  // resumes in phase after each.
  const Bytes unit = Random(period, static_cast<uint32_t>(period));
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = i % 1000 == 999 ? static_cast<uint8_t>(i) : unit[i % period];
  return out;
}

// A random stretch that comes back `distance` bytes later, twice.
Bytes FarRepeat(size_t distance, size_t length) {
  // The size lets the second copy end exactly at the end of the data. The length must not exceed
  // the distance, or memcpy's ranges would overlap.
  Bytes out = Random(2 * distance + length, static_cast<uint32_t>(distance));
  for (size_t copy = 1; copy <= 2; ++copy)
    std::memcpy(&out[copy * distance], &out[0], length);
  return out;
}

struct Case {
  std::string m_Name;
  Bytes m_Data;
};

// Each group aims at a branch of the decoder: tiny sizes at the exact copies near the ends,
// periods at the overlapping matches, and far repeats at the long-distance forms.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  for (size_t n = 1; n <= 40; ++n) cases.push_back({"text " + std::to_string(n), Text(n)});
  for (size_t n : {1u, 2u, 3u, 5u, 17u, 40u}) cases.push_back({"random " + std::to_string(n), Random(n, 3)});
  cases.push_back({"text", Text(60000)});
  cases.push_back({"random", Random(70000, 4)});
  cases.push_back({"one byte", Bytes(100000, 0x5A)});
  Bytes runs = Random(30000, 5);
  // Cuts the data into runs whose length L, 1 to 40, comes from the first byte of each 50-byte
  // block. Each byte is taken from the multiple of L at or before it: with L = 10, position 57
  // copies position 50. Going upwards means the source is already rewritten.
  for (size_t i = 0; i < runs.size(); ++i) runs[i] = runs[i - i % (1 + runs[i - i % 50] % 40)];
  cases.push_back({"runs", runs});
  // Matches one period back at 1 to 7 use the decoder's repeated pattern word; 8 and 9 use its
  // 8-byte copies.
  for (size_t period = 1; period <= 9; ++period)
    cases.push_back({"period " + std::to_string(period), Periodic(period, 5000)});
  // The distances lie around the format's limits: 2000 is within the 2048 of a short match, 16000
  // and 16400 are on either side of 16384, and 49000 is just under the farthest reach, 16384 +
  // 32767 = 49151.
  for (size_t distance : {2000u, 16000u, 16400u, 30000u, 40000u, 48000u, 49000u})
    cases.push_back({"far " + std::to_string(distance), FarRepeat(distance, 300)});
  // Random data offers few matches, so literal runs grow long enough to need many extension bytes,
  // each zero byte adding 255.
  cases.push_back({"long literals", Random(300000, 6)});
  Bytes longMatch = Random(1000, 7);
  for (int i = 0; i < 70; ++i) longMatch.insert(longMatch.end(), longMatch.begin(), longMatch.begin() + 1000);
  cases.push_back({"long matches", longMatch});
  // The bench's kind of data: random stretches between short runs.
  Bytes mixed(200000);
  // Of every 192 bytes, the first 64 are scrambled and the other 128 follow i * 7 / 64, which
  // changes about every nine bytes.
  for (size_t i = 0; i < mixed.size(); ++i)
    mixed[i] = (i / 64) % 3 == 0 ? static_cast<uint8_t>(i * 2654435761u >> 13) : static_cast<uint8_t>(i * 7 / 64);
  cases.push_back({"mixed", mixed});
  return cases;
}

TEST(LzoProDecoder, DecodesBothCompressorsStreamsAsTheOriginalAndAsLiblzo2) {
  for (const Case& c : Cases()) {
    for (Packer packer : {Packer::kFast, Packer::kBest}) {
      SCOPED_TRACE(c.m_Name + (packer == Packer::kFast ? " (fast)" : " (best)"));
      const Bytes packed = Pack(c.m_Data, packer);
      const size_t n = c.m_Data.size();
      const Decoded theirs = Theirs(packed, n);
      // liblzo2 must first restore the data itself, so that a later mismatch points at the decoder
      // under test and not at the packed stream.
      ASSERT_EQ(theirs.m_Status, LZO_E_OK);
      ASSERT_EQ(theirs.m_Bytes, c.m_Data);
      // Exactly the room, and more room than the stream needs.
      for (size_t room : {n, n + 1, n + 100}) {
        // With exactly n bytes of room the last copies have no space to overshoot and must be
        // exact; with 100 spare bytes wide copies can run to the end. The result must not differ.
        const Decoded ours = Ours(packed, room);
        ASSERT_EQ(ours.m_Status, lzopro::kLzoOk) << "room " << room;
        ASSERT_TRUE(ours.m_Bytes == c.m_Data) << "room " << room;
      }
      // Too little room: a failure, and what was written is the start.
      for (size_t room : {n - 1, n / 2, size_t{7}}) {
        // Drops sizes that are not too small. For n = 0, n - 1 wraps to the largest size_t and all
        // three are skipped; for n = 1 only room 0 is tried.
        if (room >= n) continue;
        const Decoded ours = Ours(packed, room);
        ASSERT_EQ(ours.m_Status, lzopro::kLzoOutputOverrun) << "room " << room;
        ASSERT_TRUE(std::equal(ours.m_Bytes.begin(), ours.m_Bytes.end(), c.m_Data.begin())) << "room " << room;
      }
    }
  }
}

// Hand-made streams: the literal count of the first byte, a short match
// after it, and the ways a stream can be wrong.
TEST(LzoProDecoder, StatusOfHandMadeStreams) {
  struct Row {
    const char* m_Name;
    Bytes m_Stream;
    int m_Status;
    std::string m_Output;
  };
  // A first byte above 17 means that many literals plus 17, so 0x15 (21) copies four. 0x40 then
  // gives length (64 >> 5) + 1 = 3 at distance 1, adding "ddd". 0x50 gives distance 1 + ((80 >> 2)
  // & 7) = 5, one more than the four bytes written. 0x11 is not above 17, so it is read as an
  // instruction, and with two zero bytes it yields distance 0, the end marker.
  const Row rows[] = {
      {"end marker only", {0x11, 0, 0}, lzopro::kLzoOk, ""},
      {"four literals, a match of 3 at distance 1", {0x15, 'a', 'b', 'c', 'd', 0x40, 0x00, 0x11, 0, 0}, lzopro::kLzoOk,
       "abcdddd"},
      {"a match reaching before the start", {0x15, 'a', 'b', 'c', 'd', 0x50, 0x00, 0x11, 0, 0},
       lzopro::kLzoLookbehindOverrun, "abcd"},
      {"a byte after the end marker", {0x15, 'a', 'b', 'c', 'd', 0x11, 0, 0, 0}, lzopro::kLzoInputNotConsumed, "abcd"},
      {"the end marker cut", {0x15, 'a', 'b', 'c', 'd', 0x11, 0}, lzopro::kLzoInputOverrun, "abcd"},
      {"literals cut", {0x15, 'a', 'b'}, lzopro::kLzoInputOverrun, ""},
      {"nothing", {}, lzopro::kLzoInputOverrun, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.m_Name);
    // 16 bytes exceed the longest expected output, 7, so lack of room cannot cause any of these
    // statuses.
    const Decoded ours = Ours(row.m_Stream, 16);
    EXPECT_EQ(ours.m_Status, row.m_Status);
    EXPECT_EQ(std::string(ours.m_Bytes.begin(), ours.m_Bytes.end()), row.m_Output);
  }
}

// Every cut of a few small streams and every value of every byte: never
// out of bounds (AddressSanitizer), never success where liblzo2 fails or
// with other bytes, and what was written before a failure is what liblzo2
// wrote up to the same point.
TEST(LzoProDecoder, DamagedStreamsFailAsLiblzo2OrDecodeAsIt) {
  std::vector<Bytes> inputs = {Text(300), Periodic(3, 200), Random(40, 8)};
  Bytes mixed = Text(700);
  for (size_t i = 100; i < 160; ++i) mixed[i] = 'x';
  inputs.push_back(mixed);
  Bytes longer = Text(6000);
  // Puts 20 equal bytes and 20 small varying ones at the start of every 500, breaking up the text.
  // The 6000 bytes leave far more than the 319 bytes of room that the decoder's unchecked loop
  // requires.
  for (size_t i = 0; i < longer.size(); ++i)
    if (i % 500 < 40) longer[i] = static_cast<uint8_t>(i % 500 < 20 ? 'x' : i % (1 + i % 7));
  inputs.push_back(longer);
  size_t streams = 0;
  for (const Bytes& data : inputs) {
    for (Packer packer : {Packer::kFast, Packer::kBest}) {
      const Bytes packed = Pack(data, packer);
      // Only success or failure has to agree, not the particular error code. A failed ASSERT
      // inside leaves this lambda, not the test, so the loops go on to the next stream.
      const auto check = [&](const Bytes& damaged, const std::string& what) {
        ++streams;
        const Decoded ours = Ours(damaged, data.size());
        const Decoded theirs = Theirs(damaged, data.size());
        ASSERT_EQ(ours.m_Status == lzopro::kLzoOk, theirs.m_Status == LZO_E_OK) << what;
        ASSERT_EQ(ours.m_Status < 0, theirs.m_Status < 0) << what;
        if (ours.m_Status == lzopro::kLzoOk) {
          ASSERT_TRUE(ours.m_Bytes == theirs.m_Bytes) << what;
        }
        // The decoders may stop at different points of a damaged stream, so only the stretch both
        // wrote is compared.
        const size_t common = std::min(ours.m_Bytes.size(), theirs.m_Bytes.size());
        ASSERT_TRUE(std::equal(ours.m_Bytes.begin(), ours.m_Bytes.begin() + common, theirs.m_Bytes.begin())) << what;
      };
      // Covers every proper prefix, from the empty stream to one missing only its last byte. Each
      // lacks the complete end marker, so success is never acceptable, and the bytes written must
      // be the start of the original data.
      for (size_t cut = 0; cut < packed.size(); ++cut) {
        check(Bytes(packed.begin(), packed.begin() + cut), "cut at " + std::to_string(cut));
        const Decoded ours = Ours(Bytes(packed.begin(), packed.begin() + cut), data.size());
        ASSERT_LT(ours.m_Status, 0);
        ASSERT_TRUE(std::equal(ours.m_Bytes.begin(), ours.m_Bytes.end(), data.begin()));
      }
      for (size_t at = 0; at < packed.size(); ++at) {
        // Every value in the small streams; in the long one, whose middle
        // the unchecked instructions decode, a few changes of each byte.
        const uint8_t b = packed[at];
        // Flipping the low two bits changes the count of trailing literals where a byte holds one.
        // Adding 4 steps the field above them, which in a short match is part of the distance.
        std::vector<int> values = {0, 0xFF, b ^ 1, b ^ 2, b ^ 0x10, b ^ 0x80, (b + 4) & 0xFF};
        if (data.size() < 1000) {
          values.clear();
          for (int value = 0; value < 256; ++value) values.push_back(value);
        }
        for (int value : values) {
          if (value == b) continue;
          Bytes damaged = packed;
          damaged[at] = static_cast<uint8_t>(value);
          check(damaged, "byte " + std::to_string(at) + " = " + std::to_string(value));
        }
      }
    }
  }
  // Guards against loops that silently do nothing. Each packed byte of a small stream yields one
  // cut and 255 changed values, so about 40 such bytes already pass this mark.
  EXPECT_GT(streams, 10000u);
}

}  // namespace
