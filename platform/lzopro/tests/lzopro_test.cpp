#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <cstring>
#include <random>
#include <vector>

#include "lzopro/lzopro.h"

namespace {

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
  EXPECT_EQ(lzo_init(), LZO_E_OK);
  std::vector<uint8_t> out(data.size() + data.size() / 16 + 64 + 3);
  std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
  lzo_uint length = out.size();
  EXPECT_EQ(lzo1x_1_compress(data.data(), data.size(), out.data(), &length, work.data()), LZO_E_OK);
  out.resize(length);
  return out;
}

std::vector<uint8_t> Sample(size_t n) {
  std::vector<uint8_t> data(n);
  std::mt19937 random(5);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i % 7 == 0 ? random() : i / 13);
  return data;
}

TEST(LzoPro, RoundTripFillsExactlyTheDestination) {
  const std::vector<uint8_t> data = Sample(70000);
  const std::vector<uint8_t> packed = Compress(data);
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
  const std::vector<uint8_t> packed = Compress(data);
  std::vector<uint8_t> out(data.size(), 0xCD);
  size_t length = data.size() / 2;
  EXPECT_EQ(lzopro::lzopro_lzo1x_decompress(packed.data(), packed.size(), out.data(), &length, nullptr),
            lzopro::kLzoOutputOverrun);
  EXPECT_LE(length, data.size() / 2);
  for (size_t i = data.size() / 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD);

  length = data.size();
  EXPECT_LT(lzopro::lzopro_lzo1x_decompress(packed.data(), packed.size() / 2, out.data(), &length, nullptr), 0);
  size_t none = 4;
  EXPECT_EQ(lzopro::lzopro_lzo1x_decompress(nullptr, 3, out.data(), &none, nullptr), lzopro::kLzoError);
  EXPECT_EQ(none, 0u);
}

TEST(LzoPro, SeededDamageNeverWritesPastTheRoom) {
  const std::vector<uint8_t> data = Sample(4000);
  const std::vector<uint8_t> packed = Compress(data);
  std::mt19937 random(1234);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> damaged = packed;
    for (int k = 0; k < 4; ++k) damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    std::vector<uint8_t> out(data.size() + 8, 0xCD);
    size_t length = data.size();
    lzopro::lzopro_lzo1x_decompress(damaged.data(), damaged.size(), out.data(), &length, nullptr);
    ASSERT_LE(length, data.size());
    for (size_t i = data.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD) << "round " << round;
  }
}

}  // namespace
