// Fixed-point arithmetic, matrices, rectangles and colour transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>

#include "plyx/core/render/fixedmath.h"

namespace plyx {
namespace {

// Values are 16.16 fixed point, so 0x10000 is 1.0 and a raw 1 is 1/65536.
TEST(FixedMathTest, ScalarEdgeCases) {
  struct Case {
    int32_t got, want;
    const char* what;
  };
  // Mul adds half a unit and then shifts down, so -0.5 becomes 0 and not -1. Div truncates
  // instead: -7 over 2.0 is -3.5 and gives -3. Division by zero saturates by the sign of the
  // numerator. The MulShift case with two factors of 0x40000000 has the product 2^60, which needs
  // a 64-bit intermediate.
  const Case cases[] = {
      {FixedMath::Mul(1, 0x8000), 1, "half rounds up"},
      {FixedMath::Mul(-1, 0x8000), 0, "negative half rounds up"},
      {FixedMath::Mul(0x10000, -123456), -123456, "times one"},
      {FixedMath::Mul(0x18000, 0x18000), 0x24000, "1.5 squared"},
      {FixedMath::Div(5, 0), 0x7FFFFFFF, "positive over zero"},
      {FixedMath::Div(-5, 0), INT32_MIN, "negative over zero"},
      {FixedMath::Div(0, 0), 0, "zero over zero"},
      {FixedMath::Div(12345, 0x7FFFFFFF), 0, "over the largest"},
      {FixedMath::Div(3 << 16, 2 << 16), 0x18000, "3 / 2"},
      {FixedMath::Div(-7, 0x20000), -3, "truncates toward zero"},
      {FixedMath::MulShift(3, 5, 1), 8, "15 / 2 rounds up"},
      {FixedMath::MulShift(0x10000, 0x10000, 16), 0x10000, "one"},
      {FixedMath::MulShift(0x40000000, 0x40000000, 31), 0x20000000, "large, shifted far"},
      {FixedMath::Hypot(0, 0), 0, "zero vector"},
      {FixedMath::Atan2Degrees(0, 0), 45 << 16, "zero vector angle"},
      {FixedMath::Atan2Degrees(0, -1), 180 << 16, "left"},
      {FixedMath::Atan2Degrees(-1, 0), -(90 << 16), "down"},
      {FixedMath::Atan2Degrees(1, 1), 45 << 16, "diagonal"},
      {FixedMath::SinDegrees(90 << 16), 0x10000, "sin 90"},
      {FixedMath::SinDegrees(450 << 16), 0x10000, "sin 450"},
      {FixedMath::SinDegrees(270 << 16), -0x10000, "sin 270"},
      {FixedMath::SinDegrees(0), 0, "sin 0"},
      {FixedMath::CosDegrees(-(360 << 16)), 0x10000, "cos -360"},
      {FixedMath::CosDegrees(180 << 16), -0x10000, "cos 180"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(FixedMathTest, TableFunctionsFollowTheirReferences) {
  // A step of 7 shares no factor with 360, so the 206 angles all differ modulo a full turn and
  // reach each quadrant, negative angles included. The tolerance of 3e-5 is just under two units
  // of 1/65536.
  for (int32_t deg = -720; deg <= 720; deg += 7) {
    const double r = deg * 3.14159265358979323846 / 180.0;
    EXPECT_NEAR(FixedMath::SinDegrees(deg << 16) / 65536.0, std::sin(r), 3e-5) << deg;
    EXPECT_NEAR(FixedMath::CosDegrees(deg << 16) / 65536.0, std::cos(r), 3e-5) << deg;
  }
  // A quarter of a quarter degree interpolates between two entries.
  EXPECT_NEAR(FixedMath::SinDegrees((30 << 16) + 0x1000) / 65536.0, std::sin((30 + 1.0 / 16) * 3.14159265358979 / 180),
              3e-5);
  for (int32_t x : {-300000, -3, 0, 5, 65536, 1000000}) {
    for (int32_t y : {-70000, 0, 4, 65536, 2000000}) {
      const int32_t h = FixedMath::Hypot(x, y);
      // Swapping the arguments or flipping a sign must give the identical result, not merely a
      // close one.
      EXPECT_EQ(h, FixedMath::Hypot(y, x));
      EXPECT_EQ(h, FixedMath::Hypot(-x, y));
      // Linear interpolation in steps of 1/64 is good to about 3e-5.
      EXPECT_NEAR(h, std::hypot(double(x), double(y)), 2.0 + std::hypot(double(x), double(y)) * 4e-5) << x << " " << y;
      // Leaves out (0, 0), where the ratio below would be 0 / 0, and the exact diagonal. At t = 1
      // the series gives about 47.8 degrees, while the function returns exactly 45 there.
      if (std::abs(x) != std::abs(y)) {
        // The angle comes from the arctangent series up to t^9 / 9.
        const double ax = std::abs(double(x)), ay = std::abs(double(y));
        // Smaller over larger keeps t below 1, where the series is usable.
        const double t = std::min(ax, ay) / std::max(ax, ay);
        double want = (t - std::pow(t, 3) / 3 + std::pow(t, 5) / 5 - std::pow(t, 7) / 7 + std::pow(t, 9) / 9) *
                      57.29578;
        // The order of these three steps matters: the angle is first completed within the first
        // quadrant, then mirrored for negative x, then negated for negative y. For x = -3, y =
        // -70000 it goes from 0.0025 to 89.9975, to 90.0025, to -90.0025.
        if (ax < ay) want = 90 - want;
        if (x < 0) want = 180 - want;
        if (y < 0) want = -want;
        EXPECT_NEAR(FixedMath::Atan2Degrees(y, x) / 65536.0, want, 0.01) << x << " " << y;
        // The shortened series strays from the true arctangent by up to about 2.8 degrees as t
        // nears 1, hence the wide tolerance here against 0.01 above.
        EXPECT_NEAR(FixedMath::Atan2Degrees(y, x) / 65536.0,
                    std::atan2(double(y), double(x)) * 180.0 / 3.14159265358979323846, 3.0);
      }
    }
  }
  EXPECT_NEAR(FixedMath::Hypot(3 << 16, 4 << 16), 5 << 16, 8);
}

TEST(FixedMatrixTest, InversionCases) {
  FixedMatrix out;
  // Fields are a, b, c, d, tx, ty. A singular matrix has two outcomes: this one, with a, b and c
  // all zero, inverts to all zeros, while the skewed one below gives the identity, which is what a
  // default FixedMatrix holds.
  FixedMatrix::Invert(FixedMatrix{0, 0, 0, 0x20000, 100, 200}, &out);
  EXPECT_TRUE(FixedMatrix::NearlyEqual(out, FixedMatrix{0, 0, 0, 0, 0, 0}, 0));
  FixedMatrix::Invert(FixedMatrix{0x10000, 0x10000, 0x20000, 0x20000, 5, 5}, &out);  // det 0, skewed
  EXPECT_TRUE(FixedMatrix::NearlyEqual(out, FixedMatrix{}, 0));
  // Scales of 2 and 4 invert to 0.5 and 0.25, and the translation becomes -100 / 2 = -50 and 200 /
  // 4 = 50, all exact, so the tolerance is 0.
  FixedMatrix::Invert(FixedMatrix{0x20000, 0, 0, 0x40000, 100, -200}, &out);
  EXPECT_TRUE(FixedMatrix::NearlyEqual(out, FixedMatrix{0x8000, 0, 0, 0x4000, -50, 50}, 0));
  // The last sample is a rotation by 45 degrees: 0xB505 is about 0.7071 in 16.16.
  const FixedMatrix samples[] = {{0x12000, 0x3000, -0x2000, 0xE000, 1234, -567},
                                 {0x28000, 0, 0x8000, 0x18000, -20000, 4000},
                                 {0xB505, 0xB505, -0xB505, 0xB505, 0, 100}};
  for (const FixedMatrix& m : samples) {
    FixedMatrix inv, back;
    FixedMatrix::Invert(m, &inv);
    FixedMatrix::Concat(m, inv, &back);
    // Rounding in both the inversion and the product keeps the result from being exactly the
    // identity, so each field may be off by 8 raw units.
    EXPECT_TRUE(FixedMatrix::NearlyEqual(back, FixedMatrix{}, 8))
        << back.a << " " << back.b << " " << back.c << " " << back.d << " " << back.tx << " " << back.ty;
  }
}

TEST(FixedMatrixTest, TransformsAndLengths) {
  // A nonzero length is held at 1 even when the matrix collapses it, whereas a zero length stays
  // 0.
  EXPECT_EQ(FixedMatrix::TransformLength(FixedMatrix{0, 0, 0, 0, 0, 0}, 100), 1);
  EXPECT_EQ(FixedMatrix::TransformLength(FixedMatrix{0, 0, 0, 0, 0, 0}, 0), 0);
  EXPECT_NEAR(FixedMatrix::TransformLength(FixedMatrix{0x20000, 0, 0, 0x20000, 0, 0}, 1000), 2000, 1);
  FixedRect empty;
  // Filled with other values first, so that an empty result proves the call wrote to it.
  FixedRect out{1, 2, 3, 4};
  FixedMatrix::TransformRect(FixedMatrix{}, &empty, &out);
  EXPECT_TRUE(FixedRect::IsEmpty(&out));
  FixedMatrix rot;
  FixedMatrix::SetRotation(&rot, 90 << 16);
  // Rectangles are ordered xmin, xmax, ymin, ymax. This one is 100 wide and 40 high, and a quarter
  // turn swaps the two.
  const FixedRect r{0, 100, 0, 40};
  FixedMatrix::TransformRect(rot, &r, &out);
  EXPECT_EQ(out.xmax - out.xmin, 40);
  EXPECT_EQ(out.ymax - out.ymin, 100);
  FixedMatrix about;
  FixedMatrix::SetRotationAbout(&about, 90 << 16, 1000, 500);
  FixedPoint p;
  // The centre of a rotation must map to itself, give or take one unit of rounding.
  FixedMatrix::TransformPoint(about, FixedPoint{1000, 500}, &p);
  EXPECT_NEAR(p.x, 1000, 1);
  EXPECT_NEAR(p.y, 500, 1);
  FixedMatrix map;
  // Both axes scale by 2 and shift, so the far corner (100, 50) goes to 100 * 2 + 200 = 400 and 50
  // * 2 + 100 = 200.
  FixedMatrix::MapRect(FixedRect{0, 100, 0, 50}, FixedRect{200, 400, 100, 200}, &map);
  FixedMatrix::TransformPoint(map, FixedPoint{100, 50}, &p);
  EXPECT_EQ(p.x, 400);
  EXPECT_EQ(p.y, 200);
  FixedPoint scales;
  int32_t rotation = 0;
  FixedMatrix::Decompose(FixedMatrix{0x20000, 0, 0, 0x30000, 0, 0}, &scales, &rotation);
  EXPECT_NEAR(scales.x, 0x20000, 2);
  EXPECT_NEAR(scales.y, 0x30000, 2);
  EXPECT_EQ(rotation, 0);
}

TEST(FixedRectTest, SetOperations) {
  const FixedRect a{0, 10, 0, 10}, touching{10, 20, 0, 10}, apart{20, 30, 20, 30};
  FixedRect out;
  // Bounds are inclusive: rectangles that share only the edge x = 10 intersect in a strip of zero
  // width that does not count as empty. A null rectangle acts as an empty one.
  FixedRect::Intersect(&a, &touching, &out);
  EXPECT_FALSE(FixedRect::IsEmpty(&out));
  EXPECT_EQ(out.xmin, 10);
  EXPECT_EQ(out.xmax, 10);
  FixedRect::Intersect(&a, &apart, &out);
  EXPECT_TRUE(FixedRect::IsEmpty(&out));
  FixedRect::Intersect(nullptr, &a, &out);
  EXPECT_TRUE(FixedRect::IsEmpty(&out));
  FixedRect grow;
  // The first point added to an empty rectangle sets all four bounds; nothing is stretched towards
  // the origin.
  FixedRect::IncludePoint(FixedPoint{5, -3}, &grow);
  EXPECT_TRUE(FixedRect::Equals(grow, FixedRect{5, 5, -3, -3}));
  FixedRect::Union(&a, apart, &out);
  EXPECT_TRUE(FixedRect::Equals(out, FixedRect{0, 30, 0, 30}));
  FixedRect::Union(nullptr, apart, &out);
  EXPECT_TRUE(FixedRect::Equals(out, apart));
  FixedRect shrink = a;
  // Taking 6 from each side of a width of 10 makes the bounds cross, 6 against 4, which must read
  // as empty.
  FixedRect::Deflate(6, &shrink);
  EXPECT_TRUE(FixedRect::IsEmpty(&shrink));
  EXPECT_TRUE(FixedRect::Overlaps(&a, touching));
  EXPECT_FALSE(FixedRect::Overlaps(&a, apart));
  EXPECT_TRUE(FixedRect::NearlyEqual(nullptr, &shrink, 0));
  // An empty rectangle matches another empty or null one, but not a real one, however large the
  // tolerance.
  EXPECT_FALSE(FixedRect::NearlyEqual(&a, &shrink, 100));
  FixedPoint anchor;
  // Anchor 5 picks the right edge at half height. Anchor 9 takes the horizontal middle: -5 shifted
  // right by one is -3, where a division would give -2.
  FixedRect::AnchorPoint(FixedRect{-5, 10, 0, 20}, 5, &anchor);
  EXPECT_EQ(anchor.x, 10);
  EXPECT_EQ(anchor.y, 10);
  FixedRect::AnchorPoint(FixedRect{-5, 0, 0, 20}, 9, &anchor);
  EXPECT_EQ(anchor.x, -3);  // arithmetic shift
}

TEST(ColorTransformTest, Concatenation) {
  ColorTransform outer, inner, out;
  for (ColorChannel& c : outer.channels) c = {512, 10};
  for (ColorChannel& c : inner.channels) c = {512, 4};
  // Flags are derived from the channels, so this has to follow the loops that fill them.
  ColorTransform::ComputeFlags(&outer);
  ColorTransform::ComputeFlags(&inner);
  EXPECT_EQ(outer.flags, 3u);
  // Multipliers have 256 as 1.0, and the inner transform applies first: 512 * 512 / 256 = 1024,
  // and the offset is 4 * 2 + 10 = 18. The reverse order would give 10 * 2 + 4 = 24.
  ColorTransform::Concat(&out, outer, inner);
  EXPECT_EQ(out.channels[0].multiplier, 1024);
  EXPECT_EQ(out.channels[0].offset, 18);
  ColorTransform identity;
  ColorTransform::Concat(&out, identity, inner);
  EXPECT_EQ(out.flags, inner.flags);
  EXPECT_EQ(out.channels[2].offset, 4);
  ColorTransform parent = outer;
  // The transform changed in place is the outer one, so the numbers match the three-argument form.
  ColorTransform::ConcatInPlace(&parent, inner);
  EXPECT_EQ(parent.channels[1].multiplier, 1024);
  EXPECT_EQ(parent.channels[1].offset, 18);
  ColorTransform::ConcatInPlace(&parent, identity);
  EXPECT_EQ(parent.channels[1].multiplier, 1024);
  DisplayTransform t;
  // Set to a nonzero value beforehand so that Init is seen to clear it.
  t.state[1] = 7;
  DisplayTransform::Init(&t);
  EXPECT_EQ(t.changeFlags, 3);
  EXPECT_EQ(t.state[1], 0u);
  EXPECT_EQ(t.color.flags, 0u);
}

}  // namespace
}  // namespace plyx
