// Value decoders, key search and interpolation of compressed animations.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "animation/animruntime.h"
#include "testsupport/anim/animwriter.h"

namespace {

using namespace anim;
using namespace anim::AnimRuntime;

TEST(AnimValueDecode, PlainRotationFromHandWrittenBytes) {
  // Fields 16383, 16384, 16383, index 3 (w dropped): the centre of the
  // quantisation range, so w is rebuilt as about 1.
  const uint8_t bytes[6] = {0x3F, 0xFF, 0x80, 0x00, 0xFF, 0xFF};
  float q[4];
  DecodePlainRotation(bytes, q);
  EXPECT_NEAR(q[0], 0.0f, 5e-5f);
  EXPECT_NEAR(q[1], 0.0f, 5e-5f);
  EXPECT_NEAR(q[2], 0.0f, 5e-5f);
  EXPECT_NEAR(q[3], 1.0f, 1e-6f);
  // The writer produces the same bytes for the identity (all three 16383).
  const auto identity = animtest::PackPlainRotation({0.0f, 0.0f, 0.0f, 1.0f});
  const std::array<uint8_t, 6> expected = {0x3F, 0xFF, 0x7F, 0xFE, 0xFF, 0xFF};
  EXPECT_EQ(identity, expected);

  // The dropped component is placed by the index, the others keep order.
  const float s = std::sqrt(0.5f);
  for (uint32_t dropped = 0; dropped < 4; ++dropped) {
    animtest::Value4 in{0.1f, 0.2f, 0.3f, 0.4f};
    in[dropped] = 0.0f;
    float norm = 0.0f;
    for (float c : in) norm += c * c;
    in[dropped] = std::sqrt(1.0f - norm);
    const auto six = animtest::PackPlainRotation(in);
    EXPECT_EQ(six[5] & 3, dropped);
    DecodePlainRotation(six.data(), q);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(q[k], in[k], 1e-4f) << dropped;
  }
  (void)s;
}

TEST(AnimValueDecode, PackedComponents) {
  struct Case {
    uint32_t raw;
    PackedComponent c;
    float expected;
  };
  const Case cases[] = {
      {0x0FF, {1, 0, 8}, 1.0f},                 // fixed point, mantissa 255 without sign
      {0x100, {1, 0, 8}, -256.0f / 255.0f},     // sign set, mantissa 0
      {0x0FF, {0, 0, 8}, 1.0f},                 // unsigned fixed point
      {0x07F, {0, 0, 8}, 127.0f / 255.0f},
      {0x1, {1, 0, 0}, 0.0f},                   // no mantissa: 0 whatever the sign
      // e = 8 keeps the single-precision exponent (bias 127) unchanged.
      {(std::bit_cast<uint32_t>(1.5f) >> 0) & 0x7FFFFFFF, {0, 8, 23}, 1.5f},
      {std::bit_cast<uint32_t>(-0.375f), {1, 8, 23}, -0.375f},
      // e = 4: bias 7, stored exponent 7 is 2^0; 3 mantissa bits 100 = .5.
      {(7u << 3) | 4u, {0, 4, 3}, 1.5f},
      // A stored exponent of 0 is a small number, not zero.
      {0u, {0, 4, 0}, std::ldexp(1.0f, -7)},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodePackedComponent(c.raw, c.c), c.expected) << c.raw;
}

TEST(AnimValueDecode, PackedRotationClampsAndPlacesDroppedComponent) {
  // x, y, z of 8-bit fixed point, w dropped: (0.6, 0.8, 0) leaves w = 0;
  // the stored triple (1, 1, 0) is outside the unit ball and clamps to 0.
  const uint32_t d = animtest::MakeDescriptor({{{1, 0, 8}, {1, 0, 8}, {1, 0, 8}}}, 3);
  EXPECT_EQ(PackedWidth(d, false), 27u);
  EXPECT_EQ(PackedWidth(d, true), 9u);
  const uint8_t ones[4] = {0x7F, 0xBF, 0xC0, 0x00};  // 011111111 011111111 000000000
  float q[4];
  DecodePackedValue(ones, 0, d, 0, q);
  EXPECT_FLOAT_EQ(q[0], 1.0f);
  EXPECT_FLOAT_EQ(q[1], 1.0f);
  EXPECT_EQ(q[2], 0.0f);
  EXPECT_EQ(q[3], 0.0f);
  // Translations keep three components and a fourth of 1.
  DecodePackedValue(ones, 0, d, 1, q);
  EXPECT_EQ(q[3], 1.0f);
}

TEST(AnimValueDecode, PackedValuesGiveTheComponentDecodersExactValues) {
  // Whole values take the same floats as single components: every raw
  // value of narrow fixed-point widths, signed and unsigned, and a spread
  // of wider ones and of floats.
  auto check = [](uint32_t sign, uint32_t exponent, uint32_t mantissa, uint32_t raw) {
    const uint32_t width = sign + exponent + mantissa;
    const uint32_t d = animtest::MakeDescriptor({{{sign, exponent, mantissa}, {0, 0, 0}, {0, 0, 0}}});
    const uint32_t word = width == 32 ? raw : raw << (32 - width);
    const uint8_t bytes[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                              static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    float out[4];
    DecodePackedValue(bytes, 0, d, 3, out);
    const float expected = DecodePackedComponent(raw, {sign, exponent, mantissa});
    return std::bit_cast<uint32_t>(out[0]) == std::bit_cast<uint32_t>(expected);
  };
  for (uint32_t sign : {0u, 1u}) {
    for (uint32_t m = 1; m <= 23; ++m) {
      // Every value up to 10 bits, about 2,000 spread over wider ones
      // (with the extremes).
      const uint32_t count = 1u << (m + sign), step = m <= 10 ? 1u : count / 2048 + 1;
      for (uint32_t raw = 0; raw < count; raw += step) ASSERT_TRUE(check(sign, 0, m, raw)) << m << " " << raw;
      ASSERT_TRUE(check(sign, 0, m, count - 1)) << m;
    }
  }
  for (uint32_t raw = 0; raw < 0xFFFFFF00u; raw += 0x000F0F0Fu) ASSERT_TRUE(check(1, 8, 23, raw)) << raw;
  for (uint32_t raw = 0; raw < (1u << 11); ++raw) ASSERT_TRUE(check(1, 4, 6, raw)) << raw;
}

float Angle(const float a[4], const float b[4]) {
  float dot = 0.0f;
  for (int k = 0; k < 4; ++k) dot += a[k] * b[k];
  return 2.0f * std::acos(std::fmin(1.0f, std::fabs(dot)));
}

TEST(AnimInterpolation, SlerpArcsAndThreshold) {
  const float id[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  // next is the negated quaternion of a 1-radian turn about z: the shorter
  // arc goes through a half-radian turn, with the previous key's sign.
  const float negTurn[4] = {0.0f, 0.0f, -std::sin(0.5f), -std::cos(0.5f)};
  float r[4];
  Slerp(r, id, negTurn, 0.5f);
  EXPECT_NEAR(r[2], -std::sin(0.25f), 1e-3f);
  EXPECT_NEAR(r[3], -std::cos(0.25f), 1e-3f);
  // Along a long arc the estimate-based weights stay within 1e-3 rad.
  const float turn[4] = {0.0f, std::sin(1.2f), 0.0f, std::cos(1.2f)};
  for (float t : {0.1f, 0.25f, 0.5f, 0.9f}) {
    Slerp(r, id, turn, t);
    const float expect[4] = {0.0f, std::sin(1.2f * t), 0.0f, std::cos(1.2f * t)};
    EXPECT_LT(Angle(r, expect), 1e-3f) << t;
    float len = 0.0f;
    for (float c : r) len += c * c;
    EXPECT_NEAR(len, 1.0f, 2e-3f);
  }
  // Above a dot of 0.999 the blend is linear (and not normalised).
  const float near[4] = {0.0f, 0.0f, 0.04f, 0.9992f};
  Slerp(r, id, near, 0.3f);
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(r[k], id[k] * 0.7f + near[k] * 0.3f);
}

TEST(AnimInterpolation, LinearEndsAreExact) {
  const float a[3] = {1.1f, -7.3f, 1e-3f};
  const float b[3] = {3.3f, 2.9f, -5e5f};
  float r[3];
  Lerp(r, a, b, 0.0f, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(r[k], a[k]);
  Lerp(r, a, b, 1.0f, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(r[k], b[k]);
}

TEST(AnimKeySearch, CountsAndNeighbours) {
  struct Case {
    std::vector<uint32_t> keys;  // positions 1..N with a key
    uint32_t n, i;
    KeySpan expected;
  };
  const Case cases[] = {
      {{}, 5, 2, {0, 0, 0, 6}},            // no key bits: start and end keys
      {{}, 0, 0, {0, 0, 0, 1}},            // N = 0
      {{3}, 5, 3, {1, 1, 3, 6}},           // a key at i is the previous key
      {{3}, 5, 2, {1, 0, 0, 3}},
      {{2, 4}, 5, 3, {2, 1, 2, 4}},
      {{2, 4}, 5, 5, {2, 2, 4, 6}},        // i = N: next is the end key
      {{1, 33, 64, 100, 128}, 128, 64, {5, 3, 64, 100}},  // across words
      {{1, 33, 64, 100, 128}, 128, 101, {5, 4, 100, 128}},
      {{40}, 70, 39, {1, 0, 0, 40}},
  };
  for (const Case& c : cases) {
    // Bits at an odd offset (11) behind another channel's bits.
    std::vector<uint8_t> bits(20, 0);
    for (uint32_t p : c.keys) {
      const uint32_t b = 11 + p - 1;
      bits[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
    }
    bits[0] = 0xFF;  // the neighbour's bits must not count
    const KeySpan s = SearchKeys(bits.data(), 11, c.n, c.i);
    EXPECT_EQ(s.m_Keys, c.expected.m_Keys) << c.n << " " << c.i;
    EXPECT_EQ(s.m_KeysBefore, c.expected.m_KeysBefore) << c.n << " " << c.i;
    EXPECT_EQ(s.m_Previous, c.expected.m_Previous) << c.n << " " << c.i;
    EXPECT_EQ(s.m_Next, c.expected.m_Next) << c.n << " " << c.i;
  }
  // A key exactly at i: t = fraction / (next - i).
  EXPECT_FLOAT_EQ(KeyFactor({1, 1, 3, 6}, 3, 0.6f), 0.2f);
  EXPECT_EQ(KeyFactor({0, 0, 0, 6}, 5, 1.0f), 1.0f);
}

}  // namespace
