// The header check of movie bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plyx/host/movieheader.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace {

using plyx::MovieHeaderInfo;
using plyx::PlayerCoreApi::CheckHeader;
using plyx::authoring::SwfWriter;

// Writes the signature, the version and the declared length, low byte first: 5000 is 0x1388 and is
// stored as 88 13 00 00. The bytes are cut to the total only afterwards, so a total of 7 loses the
// last length byte.
std::vector<uint8_t> Header(const char* signature, uint8_t version, uint32_t declared, size_t total = 32) {
  std::vector<uint8_t> bytes(32, 0);
  std::memcpy(bytes.data(), signature, 3);
  bytes[3] = version;
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(declared >> (8 * i));
  bytes.resize(total);
  return bytes;
}

TEST(MovieHeader, ClassifiesSignatureVersionAndLength) {
  // CWS gives 5 at version 8 but 1 at version 0, so a bad version outranks the signature's own
  // answer. A declared length of 20 with 32 bytes given is answered with 2, and one of 7 with 3,
  // as for a buffer that short.
  const struct {
    std::vector<uint8_t> bytes;
    int32_t expected;
  } cases[] = {
      {Header("FWS", 8, 100, 7), 3},  {Header("FWS", 0, 100), 1},  {Header("FWS", 10, 100), 1},
      {Header("FWS", 9, 20), 2},      {Header("FWS", 9, 7), 3},    {Header("CWS", 8, 5000), 5},
      {Header("CWS", 0, 5000), 1},    {Header("UEF", 9, 100), 1},  {Header("UEF", 0, 100), 1},
      {Header("XYZ", 8, 100), 2},     {Header("fws", 8, 100), 2},
  };
  for (const auto& c : cases) {
    MovieHeaderInfo info;
    EXPECT_EQ(CheckHeader(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &info), c.expected)
        << std::string(c.bytes.begin(), c.bytes.begin() + 3) << " v" << int(c.bytes.size() > 3 ? c.bytes[3] : 0);
  }
}

TEST(MovieHeader, ReadsTheStageAndFrameCountOfEveryAcceptedVersion) {
  for (uint8_t version = 1; version <= 9; ++version) {
    // The four edges all differ and one is negative, so swapped fields or a lost sign would show.
    std::vector<uint8_t> movie =
        SwfWriter("FWS", version, plyx::authoring::SwfRect{-40, 11000, 20, 8000}, 30 << 8, 7).ShowFrame().End().Finish();
    MovieHeaderInfo info;
    ASSERT_EQ(CheckHeader(movie.data(), static_cast<uint32_t>(movie.size()), &info), 0) << int(version);
    EXPECT_EQ(info.version, version);
    EXPECT_EQ(info.xmin, -40);
    EXPECT_EQ(info.xmax, 11000);
    EXPECT_EQ(info.ymin, 20);
    EXPECT_EQ(info.ymax, 8000);
    EXPECT_EQ(info.frameCount, 7);
  }
}

TEST(MovieHeader, DamagedBytesNeverReadPastTheBuffer) {
  std::vector<uint8_t> movie =
      SwfWriter("FWS", 8, plyx::authoring::SwfRect{0, 0x7FFFF, 0, 0x7FFFF}, 30 << 8, 3).ShowFrame().End().Finish();
  // Cut at every length: each piece is read on a buffer of exactly that size.
  for (size_t cut = 0; cut <= movie.size(); ++cut) {
    // At cut 0 the vector is empty and its data pointer may be null, so the size has to be tested
    // before the first read.
    std::vector<uint8_t> piece(movie.begin(), movie.begin() + static_cast<ptrdiff_t>(cut));
    MovieHeaderInfo info;
    const int32_t result = CheckHeader(piece.data(), static_cast<uint32_t>(piece.size()), &info);
    // From 8 bytes up to the full size no particular answer is asked for.
    if (cut < 8) {
      EXPECT_EQ(result, 3) << cut;
    }
    if (cut == movie.size()) {
      EXPECT_EQ(result, 0);
    }
  }
  // Scrambled rectangle bytes: any answer, never a read outside.
  uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> damaged(movie.begin(), movie.begin() + 14);
    // Only bytes 8 to 13 are scrambled. The signature, version and length stay intact, which
    // leaves 0 and 3 as the possible answers.
    for (size_t i = 8; i < damaged.size(); ++i) {
      // The fixed seed and the wrapping unsigned arithmetic give the same bytes on every run.
      seed = seed * 1103515245u + 12345u;
      damaged[i] = static_cast<uint8_t>(seed >> 16);
    }
    MovieHeaderInfo info;
    const int32_t result = CheckHeader(damaged.data(), static_cast<uint32_t>(damaged.size()), &info);
    EXPECT_TRUE(result == 0 || result == 3) << result;
  }
}

}  // namespace
