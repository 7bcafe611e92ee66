/*
 * Checks the vector, matrix and transform arithmetic against results worked out by hand. Inputs
 * are mostly small integers and halves, whose float results are exact, so comparisons use
 * equality; a tolerance appears where sines, cosines or inexact rotations enter. Vectors act as
 * rows: a point is multiplied from the left, and a transform's first three rows are the images of
 * the axes, with the translation in the fourth. Many inputs carry a nonzero w to show whether an
 * operation ignores, clears or uses that lane.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "runtime/physvector.h"

namespace {

using motion::PhysMatrix33;
using motion::PhysTransform;
using motion::PhysVector4;

PhysVector4 Vec(float x, float y, float z, float w = 0.0f) { return PhysVector4::Make(x, y, z, w); }

// The comparison is float equality, so 0 and -0 count as equal and a NaN lane would fail. Tests
// that care about the sign of zero read LaneBits as well.
void ExpectLanes(const PhysVector4& v, float x, float y, float z, float w) {
  EXPECT_EQ(v.X(), x);
  EXPECT_EQ(v.Y(), y);
  EXPECT_EQ(v.Z(), z);
  EXPECT_EQ(v.W(), w);
}

PhysMatrix33 M(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
  return {{Vec(a, b, c), Vec(d, e, f), Vec(g, h, i)}};
}

// The expected values are listed row by row: row 1, column 2 is e[5]. The w lanes of the rows are
// not checked.
void ExpectMatrix(const PhysMatrix33& m, const float (&e)[9]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m.row[r].Lane(c), e[r * 3 + c]) << "row " << r << " col " << c;
  }
}

TEST(PhysVector4Test, LaneOperationsAreExact) {
  // 4 + 10 + 18 = 32 in each lane; had the w lanes counted, the sum would be 10032.
  ExpectLanes(PhysVector4::Dot3(Vec(1, 2, 3, 100), Vec(4, 5, 6, 100)), 32, 32, 32, 32);
  ExpectLanes(PhysVector4::Cross3(Vec(1, 2, 3, 7), Vec(4, 5, 6, 9)), -3, 6, -3, 0);
  ExpectLanes(PhysVector4::Cross3(Vec(1, 0, 0), Vec(0, 1, 0)), 0, 0, 1, 0);
  // The difference is (-3, -4, 0), so the length is 5; the w lanes, 100 apart, stay out of it.
  ExpectLanes(PhysVector4::Distance3(Vec(1, 2, 3, 50), Vec(4, 6, 3, -50)), 5, 5, 5, 5);
  // The w of 0 must come out as 0, not as the infinity that 1 / 0 would give.
  ExpectLanes(PhysVector4::ReciprocalXyz(Vec(4, -0.5f, 8, 0)), 0.25f, -2, 0.125f, 0);
  ExpectLanes(PhysVector4::ClearW(Vec(1, 2, 3, 4)), 1, 2, 3, 0);
  ExpectLanes(PhysVector4::SplatY(Vec(1, 2, 3, 4)), 2, 2, 2, 2);
  ExpectLanes(PhysVector4::SplatZ(Vec(1, 2, 3, 4)), 3, 3, 3, 3);
  ExpectLanes(PhysVector4::Splat(2.5f), 2.5f, 2.5f, 2.5f, 2.5f);
  EXPECT_EQ(PhysVector4::SplatBits(0x79CB0724u).LaneBits(3), 0x79CB0724u);
  // The first argument is the addend: 1 + 2 * 10 = 21 in lane x.
  ExpectLanes(PhysVector4::MultiplyAdd(Vec(1, 1, 1, 1), Vec(2, 3, 4, 5), Vec(10, 10, 10, 10)), 21, 31, 41, 51);

  // Negate flips the sign bit even of zero.
  const PhysVector4 n = PhysVector4::Negate(Vec(0, 1, -2, 3));
  // ExpectLanes cannot tell -0 from 0, hence the look at the bits.
  EXPECT_EQ(n.LaneBits(0), 0x80000000u);
  ExpectLanes(n, -0.0f, -1, 2, -3);

  // Select takes c where a's sign bit is set (negative zero included).
  const PhysVector4 s = PhysVector4::Select(Vec(-1, 1, -0.0f, 0), Vec(10, 11, 12, 13), Vec(20, 21, 22, 23));
  ExpectLanes(s, 20, 11, 22, 13);

  PhysVector4 a = Vec(1, 2, 3, 4);
  PhysVector4 b = Vec(5, 6, 7, 8);
  PhysVector4::Swap(a, b);
  ExpectLanes(a, 5, 6, 7, 8);
  ExpectLanes(b, 1, 2, 3, 4);
  a.SetZero();
  ExpectLanes(a, 0, 0, 0, 0);
}

TEST(PhysVector4Test, MulAddRoundsTheProductBeforeTheSum) {
  // b * c = 1 + 2^-11 + 2^-24 rounds to 1 + 2^-11; a fused operation would
  // keep the 2^-24.
  const float e = std::ldexp(1.0f, -12);
  // The 2^-24 is half a unit in the last place, a tie that goes to the even neighbour 1 + 2^-11.
  // The addend cancels that exactly, leaving 0, where a fused operation would leave 2^-24.
  const PhysVector4 r = PhysVector4::MulAdd(PhysVector4::Splat(-(1.0f + 2 * e)), PhysVector4::Splat(1.0f + e),
                                            PhysVector4::Splat(1.0f + e));
  ExpectLanes(r, 0, 0, 0, 0);
}

TEST(PhysVector4Test, Comparisons) {
  struct Case {
    PhysVector4 a, b;
    bool lessEqual, greaterEqual, greater3, less3;
  };
  // The NaN row is less in its other three lanes, so the NaN alone must turn the result false. A
  // test written as "no lane is greater" would wrongly answer true.
  const float nan = std::nanf("");
  const Case cases[] = {
      {Vec(1, 2, 3, 4), Vec(1, 2, 3, 4), true, true, false, false},
      {Vec(0, 1, 2, 9), Vec(1, 2, 3, 0), false, false, false, true},  // w decides the four-lane tests only
      {Vec(2, 3, 4, -9), Vec(1, 2, 3, 0), false, false, true, false},
      {Vec(1, 5, 1, 1), Vec(2, 2, 2, 2), false, false, false, false},
      {Vec(nan, 0, 0, 0), Vec(1, 1, 1, 1), false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PhysVector4::AllLessEqual(c.a, c.b), c.lessEqual);
    EXPECT_EQ(PhysVector4::AllGreaterEqual(c.a, c.b), c.greaterEqual);
    EXPECT_EQ(PhysVector4::AllGreater3(c.a, c.b), c.greater3);
    EXPECT_EQ(PhysVector4::AllLess3(c.a, c.b), c.less3);
  }
}

TEST(PhysMatrix33Test, Products) {
  const PhysMatrix33 a = M(1, 2, 3, 4, 5, 6, 7, 8, 10);
  // Row 0 of B x A is 2 * (1, 2, 3) + 1 * (7, 8, 10) = (9, 12, 16). For row vectors this product
  // applies b first, then a.
  const PhysMatrix33 b = M(2, 0, 1, 1, 3, 0, 0, 1, 4);
  // B x A.
  ExpectMatrix(PhysMatrix33::Multiply(a, b), {9, 12, 16, 13, 17, 21, 32, 37, 46});
  ExpectMatrix(PhysMatrix33::MultiplySimd(a, b), {9, 12, 16, 13, 17, 21, 32, 37, 46});
  // transpose(B) x A.
  ExpectMatrix(PhysMatrix33::MultiplyTransposeFirst(a, b), {6, 9, 12, 19, 23, 28, 29, 34, 43});
  // B x transpose(A).
  ExpectMatrix(PhysMatrix33::MultiplyByTranspose(a, b), {5, 14, 24, 7, 19, 31, 14, 29, 48});
}

TEST(PhysMatrix33Test, InverseDividesOnlyWhenTheDeterminantIsNotOne) {
  // det = 2: the adjugate is divided.
  ExpectMatrix(PhysMatrix33::Inverse(M(2, 0, 0, 0, 1, 0, 0, 0, 1)), {0.5f, 0, 0, 0, 1, 0, 0, 0, 1});
  ExpectMatrix(PhysMatrix33::Inverse(M(1, 2, 0, 0, 1, 0, 0, 0, 2)), {1, -2, 0, 0, 1, 0, 0, 0, 0.5f});
  // det = 1 + 5e-7: the adjugate is returned as it is.
  const float k = 1.0f + 5e-7f;
  // The adjugate is diag(1, k, k). Dividing by the determinant k would give 1 / k and 1 instead,
  // so the two checks below tell the cases apart.
  const PhysMatrix33 inv = PhysMatrix33::Inverse(M(k, 0, 0, 0, 1, 0, 0, 0, 1));
  EXPECT_EQ(inv.row[0].X(), 1.0f);
  EXPECT_EQ(inv.row[1].Y(), k);
}

TEST(PhysMatrix33Test, AxisAngleRowsAreTheImagesOfTheAxes) {
  const float half = 3.14159265f / 2;
  // The float nearest to a quarter turn has a cosine that is tiny but not zero, hence the
  // tolerance here and the exact check at angle 0 below.
  const PhysMatrix33 r = PhysMatrix33::SetAxisAngle(Vec(0, 0, 1), half);
  const float expected[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.row[i].Lane(j), expected[i][j], 1e-6f);
  }
  const PhysMatrix33 identity = PhysMatrix33::SetAxisAngle(Vec(1, 0, 0), 0.0f);
  ExpectMatrix(identity, {1, 0, 0, 0, 1, 0, 0, 0, 1});
}

TEST(PhysTransformTest, PointsAndRigidInverse) {
  // Rotation taking x to y, y to -x; translation (10, 20, 30).
  const PhysTransform t = {{Vec(0, 1, 0), Vec(-1, 0, 0), Vec(0, 0, 1), Vec(10, 20, 30)}};
  // The rotation gives (-2, 1, 3) and the translation is added: (8, 21, 33). The input w of 9 has
  // no effect.
  ExpectLanes(t.TransformPoint(Vec(1, 2, 3, 9)), 8, 21, 33, 0);
  ExpectLanes(t.RotateVector(Vec(1, 2, 3)), -2, 1, 3, 0);
  const PhysTransform inv = PhysTransform::InverseRigid(t);
  ExpectLanes(inv.row[0], 0, -1, 0, 0);
  ExpectLanes(inv.row[1], 1, 0, 0, 0);
  // The inverse translation is the negated old one taken through the transposed rotation: -(20,
  // -10, 30).
  ExpectLanes(inv.row[3], -20, 10, -30, 0);
  ExpectLanes(inv.TransformPoint(t.TransformPoint(Vec(1, 2, 3))), 1, 2, 3, 0);
}

TEST(PhysVector4Test, SharedKernelOperations) {
  // Parallel vectors have no cross product; the fourth lane stays 0.
  ExpectLanes(PhysVector4::Cross3(Vec(1, 2, 3, 4), Vec(2, 4, 6, 8)), 0, 0, 0, 0);
  // These are the terms of a cross product added instead of subtracted; the w lane follows the
  // same pattern, 2 * 3 + 2 * 3 = 12.
  ExpectLanes(PhysVector4::SymmetricCross(Vec(1, 2, 3, 2), Vec(4, 5, 6, 3)), 2 * 6 + 3 * 5, 3 * 4 + 1 * 6, 1 * 5 + 2 * 4, 12);
  PhysVector4 a = Vec(3, 4, 12, 13);
  PhysVector4::Normalize3InPlace(a);
  // The length 13 comes from x, y and z, yet w is divided by it too: 13 / 13 = 1.
  ExpectLanes(a, 3.0f / 13, 4.0f / 13, 12.0f / 13, 1.0f);
  ExpectLanes(PhysVector4::ReciprocalXyz(Vec(2, -4, 0.5f, 7)), 0.5f, -0.25f, 2, 0);
  PhysVector4 b = Vec(5, 6, 7, 8);
  PhysVector4::SubAssign(b, Vec(1, 2, 3, 4));
  ExpectLanes(b, 4, 4, 4, 4);
  float out[4] = {9, 9, 9, 9};
  EXPECT_EQ(PhysVector4::StoreXyz(Vec(1, 2, 3, 4), out), out);
  EXPECT_EQ(out[2], 3.0f);
  EXPECT_EQ(out[3], 9.0f) << "only three floats are written";
  PhysVector4 v = Vec(1, 2, 3, 5);
  // As a row vector: 1 * (1, 0, 0) + 2 * (0, 2, 0) + 3 * (1, 1, 1) = (4, 7, 3), with w cleared.
  PhysVector4::MultiplyByMatrix33(v, M(1, 0, 0, 0, 2, 0, 1, 1, 1));
  ExpectLanes(v, 1 + 3, 4 + 3, 3, 0) ;
  motion::PhysMatrix44 m;
  m.CopyWithoutW({{Vec(1, 2, 3, 4), Vec(5, 6, 7, 8), Vec(9, 10, 11, 12), Vec(13, 14, 15, 16)}});
  for (const PhysVector4& row : m.row) EXPECT_EQ(row.W(), 0.0f);
  EXPECT_EQ(m.row[3].Z(), 15.0f);
}

TEST(PhysTransformTest, InverseOperationsUndoTheTransform) {
  // The axis has length 1 (0.2304 + 0.36 + 0.4096), so the rows are orthonormal up to rounding,
  // which the transpose-based inverses below rely on.
  const PhysMatrix33 r = PhysMatrix33::SetAxisAngle(Vec(0.48f, 0.6f, 0.64f), 1.1f);
  const PhysTransform t = {{r.row[0], r.row[1], r.row[2], Vec(3, -2, 7)}};
  const PhysVector4 local = Vec(0.5f, -1.5f, 2);
  const PhysVector4 world = t.TransformPoint(local);
  const PhysVector4 back = PhysTransform::InverseTransformPoint(t, world);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(back.Lane(k), local.Lane(k), 1e-5);
  EXPECT_EQ(back.W(), 0.0f);
  PhysVector4 direction = t.RotateVector(local);
  PhysTransform::InverseRotateInPlace(direction, t);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(direction.Lane(k), local.Lane(k), 1e-5);
  PhysVector4 p = local;
  PhysTransform::TransformPointInPlace(p, t);
  // No tolerance here: the in-place form must give the very values TransformPoint gave.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(p.Lane(k), world.Lane(k));
  // The rigid inverse composed with the transform is the identity.
  const PhysTransform inv = PhysTransform::InverseRigid(t);
  // The four points do not lie in one plane, so together they pin down the whole affine map,
  // translation included.
  for (const PhysVector4& q : {Vec(1, 0, 0), Vec(0, 1, 0), Vec(0, 0, 1), Vec(-4, 2, 9)}) {
    const PhysVector4 there = inv.TransformPoint(t.TransformPoint(q));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(there.Lane(k), q.Lane(k), 1e-5);
  }
  // The inverse of a rotation is its transpose.
  const PhysMatrix33 ri = PhysMatrix33::Inverse(r);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(ri.row[i].Lane(j), r.row[j].Lane(i), 1e-6);
  }
}

}  // namespace
