#include <gtest/gtest.h>

#include <cstring>

#include "kernel/math/vector.h"
#include "soundshared/enginejobs.h"
#include "soundsharedtestsupport.h"

namespace {

TEST(ReadU16To, SwapsWithTheReaderAndKeepsTheValueOnAShortRead) {
  std::vector<uint8_t> bytes = {0x12, 0x34};
  for (bool swap : sstest::kByteOrders) {
    sstest::Reading r(bytes, swap);
    uint16_t value = 0;
    EXPECT_EQ(ReadU16To(value, r.reader), 2u);
    EXPECT_EQ(value, swap ? 0x1234 : 0x3412);
    uint16_t untouched = 0xABCD;
    EXPECT_NE(ReadU16To(untouched, r.reader), 2u);
    EXPECT_EQ(untouched, 0xABCD);
  }
}

// The physics integration turns directions with the kernel's rotation: a
// positive angle turns clockwise seen from the axis tip, the axis need not
// be a unit vector and the part along it stays.
TEST(RotateAroundAxis, TurnsClockwiseSeenFromTheAxisTip) {
  struct Case {
    mth::Vector3 v, axis;
    float angle;
    mth::Vector3 expected;
  };
  const float quarter = 1.57079633f;
  const Case cases[] = {
      {{1, 0, 0}, {0, 0, 5}, quarter, {0, -1, 0}},
      {{1, 0, 0}, {0, 0, -1}, quarter, {0, 1, 0}},
      {{0, 1, 3}, {0, 0, 2}, quarter, {1, 0, 3}},
      {{2, 0, 0}, {0, 1, 0}, 2 * quarter, {-2, 0, 0}},
  };
  for (const Case& c : cases) {
    mth::Vector3 out;
    mth::Vector3::RotateAroundAxis(out, c.v, c.angle, c.axis);
    EXPECT_NEAR(out.x, c.expected.x, 1e-5f);
    EXPECT_NEAR(out.y, c.expected.y, 1e-5f);
    EXPECT_NEAR(out.z, c.expected.z, 1e-5f);
  }
}

}  // namespace
