/*
 * Checks the vector, matrix and box arithmetic against results worked out by hand. Matrices act on
 * row vectors, with the axes in rows 0 to 2 and the translation in row 3, so a typical case builds
 * a rotation or identity, overwrites row[3] and looks at where a point lands. Comparisons mostly
 * go through ExpectVector, which reads w as well as x, y and z. A tolerance of 0 marks results
 * that must come out exactly; the default leaves room for normalising and trigonometry.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sextan/core/navmath.h"

namespace Sextan {
namespace {

constexpr float kTol = 2e-6f;

// A tolerance of 0 demands equal values, and a NaN lane fails at any tolerance.
void ExpectVector(const NavVector& actual, const NavVector& expected, float tol = kTol) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "lane " << i;
}

TEST(NavMathTest, NormalizeUsesTheRefinedEstimate) {
  ExpectVector(Normalize(MakeVector(3, 4, 0)), MakeVector(0.6f, 0.8f, 0));
  ExpectVector(Normalize(MakeVector(0, 0, -7)), MakeVector(0, 0, -1));
  // LengthSq4 adds all four lanes, 1/14 + 4/14 + 9/14 + 0, so a stray w would show up here too.
  const NavVector n = Normalize(MakeVector(1, 2, 3));
  EXPECT_NEAR(LengthSq4(n), 1.0f, 1e-6f);
}

TEST(NavMathTest, NormalizeOfZeroIsNotFiniteButNormalizeIfNonZeroKeepsIt) {
  // Zero has no direction, and even w comes back infinite or NaN, so a vector that may be zero has
  // to go through NormalizeIfNonZero.
  const NavVector bad = Normalize(NavVector{});
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(std::isfinite(bad[i]));
  ExpectVector(NormalizeIfNonZero(NavVector{}), NavVector{}, 0.0f);
  NavVector v{};
  NormalizeIfNonZero(v);
  ExpectVector(v, NavVector{}, 0.0f);
  NavVector w = MakeVector(0, 2, 0);
  NormalizeIfNonZero(w);
  ExpectVector(w, MakeVector(0, 1, 0));
}

TEST(NavMathTest, NearlyEqualUsesOneMillionth) {
  // Floats near 3 lie about 2.4e-7 apart, so 3.0000005f is stored two steps up, inside the limit.
  // The last check shows that a difference in w alone counts.
  EXPECT_TRUE(NearlyEqual(MakeVector(1, 2, 3), MakeVector(1, 2, 3.0000005f)));
  EXPECT_FALSE(NearlyEqual(MakeVector(1, 2, 3), MakeVector(1, 2, 3.00001f)));
  EXPECT_FALSE(NearlyEqual(MakeVector(0, 0, 0, 0), MakeVector(0, 0, 0, 0.00001f)));
}

TEST(NavMathTest, CrossAndDot) {
  ExpectVector(Cross(MakeVector(1, 0, 0), MakeVector(0, 1, 0)), MakeVector(0, 0, 1), 0);
  EXPECT_EQ(Dot4(MakeVector(1, 2, 3, 4), MakeVector(5, 6, 7, 8)), 70.0f);
}

TEST(NavMathTest, TransformsAlwaysGiveWZero) {
  NavMatrix m = g_IdentityMatrix;
  m.row[3] = MakeVector(10, 20, 30, 1);
  // The point's w of 5 must not scale the translation: x is 1 + 10, not 1 + 50.
  ExpectVector(TransformPoint(m, MakeVector(1, 2, 3, 5)), MakeVector(11, 22, 33, 0), 0);
  ExpectVector(TransformDirection(m, MakeVector(1, 2, 3, 5)), MakeVector(1, 2, 3, 0), 0);
  m.row[0].w = 2;
  ExpectVector(RotateVector(m, MakeVector(1, 0, 0)), MakeVector(1, 0, 0, 2), 0);
}

TEST(NavMathTest, RotationAboutAxisIsCounterClockwise) {
  const NavMatrix r = RotationAboutAxis(static_cast<float>(M_PI / 2), MakeVector(0, 0, 1));
  ExpectVector(TransformPoint(r, MakeVector(1, 0, 0)), MakeVector(0, 1, 0));
  ExpectVector(TransformPoint(r, MakeVector(0, 1, 0)), MakeVector(-1, 0, 0));
  const NavMatrix rx = RotationAboutAxis(static_cast<float>(M_PI / 2), MakeVector(1, 0, 0));
  ExpectVector(TransformPoint(rx, MakeVector(0, 1, 0)), MakeVector(0, 0, 1));
}

TEST(NavMathTest, MultiplyAppliesTheArgumentFirst) {
  NavMatrix rotate = RotationAboutAxis(static_cast<float>(M_PI / 2), MakeVector(0, 0, 1));
  NavMatrix translate = g_IdentityMatrix;
  translate.row[3] = MakeVector(1, 0, 0, 1);
  NavMatrix m = rotate;
  // The result replaces m. The origin goes to (1, 0, 0) and then turns to (0, 1, 0); in the other
  // order it would end at (1, 0, 0).
  Multiply(m, translate);  // translate, then rotate
  ExpectVector(TransformPoint(m, MakeVector(0, 0, 0)), MakeVector(0, 1, 0));
  NavMatrix n = translate;
  Multiply(n, rotate);  // rotate, then translate
  ExpectVector(TransformPoint(n, MakeVector(1, 0, 0)), MakeVector(1, 1, 0));
}

TEST(NavMathTest, InverseUndoesATransform) {
  NavMatrix m = RotationAboutAxis(0.7f, Normalize(MakeVector(1, 2, 3)));
  m.row[3] = MakeVector(5, -3, 2, 1);
  const NavMatrix inv = CopyInverse(m);
  const NavVector p = MakeVector(1.5f, -2.0f, 4.0f);
  ExpectVector(TransformPoint(inv, TransformPoint(m, p)), p, 1e-5f);
  NavMatrix product = m;
  // inv acts first in this product, so this covers the opposite order to the point check above.
  Multiply(product, inv);
  for (int i = 0; i < 4; ++i) ExpectVector(product.row[i], g_IdentityMatrix.row[i], 1e-5f);
}

TEST(NavMathTest, FrameFromDirectionTabledCases) {
  // Row 1 carries the direction, and row 0 x row 1 = row 2 keeps the frame right-handed: here (1,
  // 0, 0) x (0, 0, -1) = (0, 1, 0).
  const NavMatrix down = FrameFromDirection(MakeVector(0, 0, -1));
  ExpectVector(down.row[0], MakeVector(1, 0, 0));
  ExpectVector(down.row[1], MakeVector(0, 0, -1));
  ExpectVector(down.row[2], MakeVector(0, 1, 0));
  ExpectVector(down.row[3], MakeVector(0, 0, 0, 1), 0);

  const NavMatrix east = FrameFromDirection(MakeVector(1, 0, 0));
  ExpectVector(east.row[0], MakeVector(0, -1, 0));
  ExpectVector(east.row[1], MakeVector(1, 0, 0));
  ExpectVector(east.row[2], MakeVector(0, 0, 1));

  // Straight up takes the other replacement up vector: z leans to -y.
  const NavMatrix up = FrameFromDirection(MakeVector(0, 0, 1));
  ExpectVector(up.row[0], MakeVector(1, 0, 0));
  ExpectVector(up.row[1], MakeVector(0, 0, 1));
  ExpectVector(up.row[2], MakeVector(0, -1, 0));
}

TEST(NavMathTest, AxisBoxAddIgnoresTheOldCornersOfAnEmptyBox) {
  AxisBox box;
  box.minimum = MakeVector(-100, -100, -100);
  box.maximum = MakeVector(100, 100, 100);
  box.valid = 0;
  // The first Add on an invalid box must overwrite both corners; merging would leave -100 and 100
  // in place. The second grows the box, and its w of 9 must not reach a corner.
  box.Add(MakeVector(1, 2, 3));
  box.Add(MakeVector(-1, 5, 0, 9));
  EXPECT_EQ(box.valid, 1);
  ExpectVector(box.minimum, MakeVector(-1, 2, 0), 0);
  ExpectVector(box.maximum, MakeVector(1, 5, 3), 0);
  box.Reset();
  EXPECT_EQ(box.valid, 0);
  ExpectVector(box.maximum, NavVector{}, 0);
}

TEST(NavMathTest, OrientedBoxFromAxisBoxCornersAndBack) {
  OrientedBox box;
  box.FromAxisBox(MakeVector(0, 0, 0), MakeVector(2, 4, 6));
  ExpectVector(box.centre, MakeVector(1, 2, 3), 0);
  ExpectVector(box.half, MakeVector(1, 2, 3), 0);
  // Indices outside 0 to 7 give the centre.
  ExpectVector(box.Corner(8), box.centre, 0);
  ExpectVector(box.Corner(-1), box.centre, 0);
  AxisBox around;
  around.FromOrientedBox(box);
  ExpectVector(around.minimum, MakeVector(0, 0, 0), 0);
  ExpectVector(around.maximum, MakeVector(2, 4, 6), 0);
  const NavMatrix m = box.ToMatrix();
  ExpectVector(m.row[3], MakeVector(1, 2, 3, 1), 0);
}

TEST(NavMathTest, OrientedBoxTransformMovesAndTurnsButDoesNotScale) {
  OrientedBox box;
  box.FromAxisBox(MakeVector(0, 0, 0), MakeVector(2, 2, 2));
  NavMatrix m = RotationAboutAxis(static_cast<float>(M_PI / 2), MakeVector(0, 0, 1));
  m.row[3] = MakeVector(10, 0, 0, 1);
  // The centre (1, 1, 1) turns to (-1, 1, 1) and then moves by 10 in x.
  box.Transform(m);
  ExpectVector(box.centre, MakeVector(9, 1, 1), 1e-5f);
  ExpectVector(box.axis[0], MakeVector(0, 1, 0));
  ExpectVector(box.axis[1], MakeVector(-1, 0, 0));

  NavMatrix scale = g_IdentityMatrix;
  scale.row[0].x = scale.row[1].y = scale.row[2].z = 3;
  // The scaled axes must return to unit length while half stays as it was, so the box keeps its
  // size.
  box.Transform(scale);
  ExpectVector(box.half, MakeVector(1, 1, 1), 0);
  ExpectVector(box.axis[2], MakeVector(0, 0, 1));
}

}  // namespace
}  // namespace Sextan
