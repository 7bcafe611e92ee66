/*
 * Checks the matrix, quaternion, transform, table and scalar helpers of the math library against
 * hand-worked values and against each other, often by building something and undoing it. Vectors
 * are rows multiplied from the left, so row 0 of a matrix is where x goes, row 3 holds the
 * translation, and in a product the left factor acts first. Affine builds many of the input
 * matrices, and MakeTransform passes them on to Transform. Exact comparisons mark results that
 * must not be disturbed by rounding; the rest use tolerances sized to the calculation. The sine
 * and CRC tables are shared state and are set up before they are read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kernel/math/fastmath.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/tables.h"
#include "kernel/math/transform.h"
#include "testsupport/resource/resourcetestutil.h"

using mth::Matrix44;
using mth::Vector3;
using mth::Vector4;

namespace {

// The nearest float lies slightly above pi, so the sine of kPi is about -9e-8 rather than 0.
// Results built from it are therefore compared with a tolerance.
constexpr float kPi = 3.14159265f;

// Ignores the fourth row and column, so matrices with different translations can still match. A
// tolerance of 0 demands equal entries.
void ExpectNear3x3(const Matrix44& a, const Matrix44& b, float tolerance) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << i << "," << j;
}

// Includes the fourth row and column, so a wrong translation or projection column fails as well.
void ExpectNearMatrix(const Matrix44& a, const Matrix44& b, float tolerance) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << i << "," << j;
}

// The tolerance bounds each component on its own, not the distance between the vectors.
void ExpectNearVec(const Vector3& a, const Vector3& b, float tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Rows of unit length, mutually perpendicular, right-handed.
void ExpectRotation(const Matrix44& m, float tolerance) {
  const Vector3 r0 = m.GetRow3(0), r1 = m.GetRow3(1), r2 = m.GetRow3(2);
  EXPECT_NEAR(r0.Length(), 1.0f, tolerance);
  EXPECT_NEAR(r1.Length(), 1.0f, tolerance);
  EXPECT_NEAR(r2.Length(), 1.0f, tolerance);
  EXPECT_NEAR(r0.Dot(r1), 0.0f, tolerance);
  EXPECT_NEAR(r1.Dot(r2), 0.0f, tolerance);
  // The cross product fixes the sign of the third row, so a mirrored matrix fails here. It also
  // covers row 0 against row 2, which has no dot product check of its own.
  ExpectNearVec(r0.Cross(r1), r2, tolerance);
}

// Scales the rows after the rotation is built, which for row vectors means scale first, then
// rotate, then translate. Scale (2, 3, 4) therefore gives rows of length 2, 3 and 4. The order
// inside matters: FromEuler writes the rows that the loop then multiplies.
Matrix44 Affine(const Vector3& euler, const Vector3& scale, const Vector3& t) {
  Matrix44 r;
  Matrix44::FromEuler(r, euler);
  for (int i = 0; i < 3; ++i) r.SetRow3(i, r.GetRow3(i) * scale[i]);
  r.SetRow3(3, t);
  return r;
}

TEST(Matrix44, EulerRoundTripsAndExactIdentity) {
  Matrix44 m;
  Matrix44::FromEuler(m, Vector3(0, 0, 0));
  EXPECT_EQ(m, Matrix44::Identity());
  Matrix44::FromEuler(m, Vector3(1e-8f, -1e-8f, 1e-8f));
  EXPECT_EQ(m, Matrix44::Identity());  // tiny angles use exact sine and cosine

  // The y angle is far from a quarter turn, so the three angles can be recovered uniquely. The
  // matrix is checked to be a rotation first, so a failure in the angles points at ToEuler.
  Vector3 angles;
  Matrix44::FromEuler(m, Vector3(0.3f, 0.2f, 0.1f));
  ExpectRotation(m, 1e-6f);
  Matrix44::ToEuler(angles, m);
  ExpectNearVec(angles, Vector3(0.3f, 0.2f, 0.1f), 1e-6f);

  // At the pole the y angle keeps its sign and z is 0.
  Matrix44::FromEuler(m, Vector3(0.3f, 1.5707964f, 0.0f));
  // With y at a quarter turn, the x and z turns act about the same line and only their combination
  // can be recovered. Since z comes back as 0, x must carry the whole 0.3.
  Matrix44::ToEuler(angles, m);
  EXPECT_NEAR(angles.y, 1.5707964f, 1e-6f);
  EXPECT_EQ(angles.z, 0.0f);
  EXPECT_NEAR(angles.x, 0.3f, 1e-5f);
  Matrix44::FromEuler(m, Vector3(0.0f, -1.5707964f, 0.0f));
  Matrix44::ToEuler(angles, m);
  EXPECT_NEAR(angles.y, -1.5707964f, 1e-6f);
}

// Goes from matrix to quaternion and back. The comparison is made on matrices because q and -q
// describe the same rotation, so the sign of a quaternion is free.
TEST(Quaternion, FromMatrixBranchesAndRoundTrip) {
  Vector4 q;
  mth::Quaternion::FromMatrix(q, Matrix44::Identity());
  EXPECT_EQ(q, Vector4(0, 0, 0, 1));

  // A half turn about X: trace -1, the m00 branch.
  Matrix44 half = Matrix44::Identity();
  // The diagonal becomes (1, -1, -1), so 4x² = 1 + 1 + 1 + 1 and x is 1 or -1. The off-diagonal
  // entries are 0, which is why the other three components must be exactly 0.
  half.m[1][1] = half.m[2][2] = -1.0f;
  mth::Quaternion::FromMatrix(q, half);
  EXPECT_NEAR(std::fabs(q.x), 1.0f, 1e-7f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_EQ(q.z, 0.0f);
  EXPECT_EQ(q.w, 0.0f);

  // Half turns about Y and Z take the other branches.
  const Vector3 axes[] = {Vector3(0, 1, 0), Vector3(0, 0, 1), Vector3(1, 2, 3), Vector3(-1, 0.5f, 0.2f)};
  for (const Vector3& axis : axes) {
    // The trace of a rotation is 1 + 2cos(angle): about 2.53 for 0.7, -0.60 for -2.5 and -1 for
    // kPi. Each axis is thus tried with a positive and a negative trace.
    for (float angle : {kPi, 0.7f, -2.5f}) {
      Matrix44 r, back;
      // The axis is normalised by the caller because FromAxisAngle uses it as given.
      Matrix44::FromAxisAngle(r, axis.Normalized(), angle);
      mth::Quaternion::FromMatrix(q, r);
      EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
      Matrix44::FromQuaternion(back, q);
      ExpectNear3x3(back, r, 2e-6f);
    }
  }
}

TEST(Matrix44, AxisAngleAndQuaternionBuilders) {
  Matrix44 r;
  Matrix44::FromAxisAngle(r, Vector3(0, 0, 1), kPi / 2);
  // Fixes the direction of turning: a positive quarter turn about z takes x to y. A transposed
  // matrix would give -y.
  ExpectNearVec(r.TransformVector(Vector3(1, 0, 0)), Vector3(0, 1, 0), 1e-6f);
  EXPECT_EQ(r.m[3][3], 1.0f);
  EXPECT_EQ(r.GetTranslation(), Vector3());
  // The axis is not normalised here: a longer axis is a different matrix.
  Matrix44 longer;
  Matrix44::FromAxisAngle(longer, Vector3(0, 0, 2), kPi / 2);
  EXPECT_FALSE(longer == r);
}

TEST(Matrix44, FrameBuilders) {
  Matrix44 m;
  Matrix44::FromY(m, Vector3(0, 1, 0));  // x smallest (tie with z): p = (0, 0, 1)
  EXPECT_EQ(m.GetRow3(2), Vector3(0, 0, 1));
  EXPECT_EQ(m.GetRow3(0), Vector3(1, 0, 0));
  // A vector perpendicular to (3, 1, 2) with no y part runs along (2, 0, -3), up to sign and
  // length, since 3 * 2 - 2 * 3 = 0. Dropping the smallest component keeps that vector well away
  // from zero length.
  Matrix44::FromY(m, Vector3(3, 1, 2));
  ExpectRotation(m, 1e-6f);
  ExpectNearVec(m.GetRow3(1), Vector3(3, 1, 2).Normalized(), 1e-6f);
  EXPECT_EQ(m.GetRow3(2).y, 0.0f);  // y was the smallest component

  // A parallel hint is nudged on y.
  Matrix44::FromXZ(m, Vector3(1, 0, 0), Vector3(1, 0, 0));
  // With the hint nudged to (1, e, 0), row 1 is hint x row 0 = (0, 0, -e), normalised to (0, 0,
  // -1). Row 2 is then row 0 x row 1 = (0, 1, 0).
  EXPECT_EQ(m.GetRow3(0), Vector3(1, 0, 0));
  EXPECT_EQ(m.GetRow3(1), Vector3(0, 0, -1));
  EXPECT_EQ(m.GetRow3(2), Vector3(0, 1, 0));
  Matrix44::FromXZ(m, Vector3(0, 1, 0), Vector3(0, 1, 0));  // still parallel after the nudge
  // The cross product of parallel vectors is zero and stays zero when normalised, so the result is
  // not a rotation. A caller whose x axis may lie along y has to choose another hint.
  EXPECT_EQ(m.GetRow3(1), Vector3());
  EXPECT_EQ(m.GetRow3(2), Vector3());

  // The first direction is kept exactly apart from its length, and the second only settles the
  // turn about it. Neither input has unit length, yet the result must be a rotation.
  Matrix44::FromYZ(m, Vector3(0, 0, 2), Vector3(1, 1, 0));
  ExpectRotation(m, 1e-6f);
  EXPECT_EQ(m.GetRow3(1), Vector3(0, 0, 1));
  Matrix44::FromZY(m, Vector3(0, 0, 1), Vector3(0, 0, 1));  // nudged on x
  ExpectRotation(m, 1e-6f);
  EXPECT_EQ(m.GetRow3(2), Vector3(0, 0, 1));
  // The hint is already perpendicular to the first direction, so it survives as row 1 with only
  // its length changed from 2 to 1.
  Matrix44::FromZY(m, Vector3(1, 0, 0), Vector3(0, 2, 0));
  ExpectRotation(m, 1e-6f);
  EXPECT_EQ(m.GetRow3(2), Vector3(1, 0, 0));
  EXPECT_EQ(m.GetRow3(1), Vector3(0, 1, 0));
}

TEST(Matrix44, RotateAboutWorldAxisKeepsTranslation) {
  Matrix44 s = Affine(Vector3(0, 0, kPi / 2), Vector3(1, 1, 1), Vector3(5, 6, 7));
  Matrix44 out;
  Matrix44::RotateAboutAxis(out, s, kPi / 2, Vector3(0, 0, 3));
  // The turn applies to the axes only. A full matrix product would have carried the position (5,
  // 6, 7) round the origin to (-6, 5, 7).
  EXPECT_EQ(out.GetTranslation(), Vector3(5, 6, 7));
  // Two quarter turns about world z: x goes to -x.
  ExpectNearVec(out.TransformVector(Vector3(1, 0, 0)), Vector3(-1, 0, 0), 1e-6f);
  // Source and destination are the same object, so the method must not read a value it has already
  // overwritten. The axis has length 1 here and 3 above with the same result: unlike
  // FromAxisAngle, this method does not depend on the axis length.
  Matrix44::RotateAboutAxis(s, s, kPi / 2, Vector3(0, 0, 1));  // in place
  ExpectNear3x3(s, out, 1e-6f);
}

TEST(Matrix44, ProjectionsAndReflection) {
  Matrix44 m;
  // The arguments are left, right, bottom, top, near and far. Depth runs from 0 to 1 as (z - 1) /
  // (11 - 1), so opposite corners of the box land on (1, 1, 1) and (-1, -1, 0).
  Matrix44::OrthoOffCenter(m, -2, 2, -1, 1, 1, 11);
  ExpectNearVec(m.TransformPoint(Vector3(2, 1, 11)), Vector3(1, 1, 1), 1e-6f);
  ExpectNearVec(m.TransformPoint(Vector3(-2, -1, 1)), Vector3(-1, -1, 0), 1e-6f);

  // The angle is the vertical one: m[1][1] = 1 / tan(45 degrees) = 1, and m[0][0] is that divided
  // by the aspect ratio 2.
  Matrix44::PerspectiveFov(m, kPi / 2, 2.0f, 1.0f, 101.0f);
  EXPECT_NEAR(m.m[1][1], 1.0f, 1e-6f);
  EXPECT_NEAR(m.m[0][0], 0.5f, 1e-6f);
  // These two entries make the output w equal to the view depth z, which is what the later
  // division by w relies on.
  EXPECT_EQ(m.m[2][3], 1.0f);
  EXPECT_EQ(m.m[3][3], 0.0f);
  // Here m[2][2] = 101 / 100 = 1.01 and m[3][2] = -1.01. At z = 101 the sum is 102.01 - 1.01 =
  // 101, and dividing by w = 101 gives 1.
  EXPECT_NEAR(m.m[2][2] * 101.0f + m.m[3][2], 101.0f, 1e-4f);  // far plane maps to depth 1
  EXPECT_NEAR(m.m[2][2] * 1.0f + m.m[3][2], 0.0f, 1e-6f);      // near plane to 0

  // The vector holds the plane normal and offset, with points on the plane satisfying y - 2 = 0.
  // The point at y = 5 is 3 above it, so it lands 3 below, at -1.
  Matrix44::Reflect(m, Vector4(0, 1, 0, -2));  // the plane y = 2
  ExpectNearVec(m.TransformPoint(Vector3(1, 5, 3)), Vector3(1, -1, 3), 1e-6f);
}

TEST(Matrix44, CopiesAndScale) {
  const Matrix44 src = Affine(Vector3(0.1f, 0.2f, 0.3f), Vector3(1, 1, 1), Vector3(4, 5, 6));
  Matrix44 dst = Affine(Vector3(), Vector3(1, 1, 1), Vector3(7, 8, 9));
  // A marker in the fourth column, which shows how far each copy method reaches: Copy3x3 leaves
  // it, SetRotation clears it.
  dst.m[0][3] = 0.5f;
  Matrix44 c = dst;
  Matrix44::Copy3x3(c, src);
  EXPECT_EQ(c.GetTranslation(), Vector3(7, 8, 9));
  EXPECT_EQ(c.m[0][3], 0.5f);
  EXPECT_EQ(c.GetRow3(1), src.GetRow3(1));
  c = dst;
  Matrix44::SetRotation(c, src);
  EXPECT_EQ(c.GetTranslation(), Vector3(7, 8, 9));
  EXPECT_EQ(c.m[0][3], 0.0f);
  // Unlike SetRotation, this also resets the translation, so it suits a destination with nothing
  // worth keeping.
  Matrix44::SetRotationOnly(c, src);
  EXPECT_EQ(c.GetTranslation(), Vector3());
  EXPECT_EQ(c.m[3][3], 1.0f);
  // The matrix still holds the rotation of src at this point. The exact result (2, 3, 4) shows
  // that SetScale replaces that block rather than multiplying into it.
  Matrix44::SetScale(c, Vector3(2, 3, 4));
  EXPECT_EQ(c.TransformPoint(Vector3(1, 1, 1)), Vector3(2, 3, 4));
}

TEST(Matrix44, InversesAndAffineProduct) {
  const Matrix44 rigid = Affine(Vector3(0.4f, -0.3f, 1.2f), Vector3(1, 1, 1), Vector3(1, 2, 3));
  Matrix44 inverse, product;
  // The rigid inverse is given unit scale only; the scaled matrix further down goes through
  // InvertAffine. Comparing all sixteen entries also checks that the translations cancel.
  inverse.SetInverseRigid(rigid);
  product.MultiplyAffine(rigid, inverse);
  ExpectNearMatrix(product, Matrix44::Identity(), 1e-6f);

  const Matrix44 affine = Affine(Vector3(0.4f, -0.3f, 1.2f), Vector3(2, 0.5f, 3), Vector3(1, 2, 3));
  inverse.InvertAffine(affine);
  product.MultiplyAffine(affine, inverse);
  ExpectNearMatrix(product, Matrix44::Identity(), 1e-5f);
  Matrix44 copy = affine;
  // Exact equality with the separate result means that aliasing changes nothing: no input may be
  // overwritten while it is still needed.
  copy.InvertAffine(copy);  // in place
  EXPECT_EQ(copy, inverse);

  // A singular 3x3 inverts to the identity; the translation is still -t.
  Matrix44 singular = Affine(Vector3(), Vector3(1, 0, 1), Vector3(1, 2, 3));
  // The zero scale clears row 1, so the determinant is 0 and no inverse exists. The translation of
  // the result is -t times the fallback block, which is simply -t.
  inverse.InvertAffine(singular);
  ExpectNear3x3(inverse, Matrix44::Identity(), 0.0f);
  EXPECT_EQ(inverse.GetTranslation(), Vector3(-1, -2, -3));

  // The affine product forces the fourth column.
  Matrix44 a = affine;
  // A value that a full 4x4 product would spread into the result. The affine product must ignore
  // it, so mapping a point through a * a still equals applying the clean matrix twice.
  a.m[0][3] = 7.0f;
  product.MultiplyAffine(a, a);
  EXPECT_EQ(product.m[0][3], 0.0f);
  EXPECT_EQ(product.m[3][3], 1.0f);
  ExpectNearVec(product.TransformPoint(Vector3(1, 1, 1)), affine.TransformPoint(affine.TransformPoint(Vector3(1, 1, 1))),
                1e-4f);
}

TEST(Matrix44, InterpolateRotation) {
  Matrix44 a = Matrix44::Identity(), b, out;
  Matrix44::FromAxisAngle(b, Vector3(0, 0, 1), kPi / 2);
  // Present only to show that the translations of the inputs do not reach the output.
  b.SetRow3(3, Vector3(9, 9, 9));
  Matrix44::InterpolateRotation(out, a, b, 0.5f);
  ExpectNearVec(out.TransformVector(Vector3(1, 0, 0)), Vector3(std::sqrt(0.5f), std::sqrt(0.5f), 0), 1e-6f);
  EXPECT_EQ(out.GetTranslation(), Vector3());
  Matrix44::InterpolateRotation(out, b, b, 0.3f);  // equal rotations: a copy
  ExpectNear3x3(out, b, 1e-6f);
  // The shorter arc: a negated quaternion is the same rotation.
  Vector4 q(0, 0, std::sin(kPi / 4), std::cos(kPi / 4)), nq(-q.x, -q.y, -q.z, -q.w);
  // The dot product of the identity with nq is about -0.71. Without flipping one of them, the
  // halfway point would be a turn of -135 degrees instead of 45.
  Matrix44 viaNegated;
  Matrix44::FromSlerp(viaNegated, Vector4(0, 0, 0, 1), nq, 0.5f);
  Matrix44 direct;
  Matrix44::FromSlerp(direct, Vector4(0, 0, 0, 1), q, 0.5f);
  ExpectNear3x3(viaNegated, direct, 1e-6f);
}

TEST(Quaternion, EulerDegreesAndSlerpKeepTheirFixedPoints) {
  Vector4 q;
  mth::Quaternion::FromEulerDegrees(q, Vector3(0, 0, 0));
  EXPECT_EQ(q, Vector4(0, 0, 0, 1));
  // The input is in degrees: half of 90 is 45, whose sine and cosine are both 0.7071. ToEuler
  // below answers in radians, and takes its source first and its output second.
  mth::Quaternion::FromEulerDegrees(q, Vector3(90, 0, 0));
  EXPECT_NEAR(q.x, 0.70710678f, 1e-6f);
  EXPECT_NEAR(q.y, 0.0f, 1e-6f);
  EXPECT_NEAR(q.z, 0.0f, 1e-6f);
  EXPECT_NEAR(q.w, 0.70710678f, 1e-6f);
  Vector3 angles;
  mth::Quaternion::ToEuler(q, angles);
  EXPECT_NEAR(std::fabs(angles.x), kPi / 2, 1e-3f);

  // The dot products are 1 and -1, where the plain formula divides by the sine of a zero angle or
  // of a half circle. The results must equal the first argument exactly, even at t = 1 with the
  // negated end point.
  const Vector4 p(0.5f, 0.5f, 0.5f, 0.5f), np(-0.5f, -0.5f, -0.5f, -0.5f);
  for (float t : {0.0f, 0.3f, 1.0f}) {
    Vector4 out;
    mth::Quaternion::Slerp(out, p, p, t);
    EXPECT_EQ(out, p);
    mth::Quaternion::Slerp(out, p, np, t);  // the same rotation: q0
    EXPECT_EQ(out, p);
  }
  // Halfway from identity to a quarter turn about z: an eighth turn.
  Vector4 quarter(0, 0, std::sin(kPi / 4), std::cos(kPi / 4)), half;
  mth::Quaternion::Slerp(half, Vector4(0, 0, 0, 1), quarter, 0.5f);
  // An eighth turn is 45 degrees and a quaternion holds half of that, so z = sin(22.5 degrees),
  // about 0.383, and w is about 0.924.
  EXPECT_NEAR(half.z, std::sin(kPi / 8), 1e-6f);
  EXPECT_NEAR(half.w, std::cos(kPi / 8), 1e-6f);
}

TEST(Matrix44, PolarDecompositions) {
  Matrix44 v;
  float eigen[3];
  // The return value tells whether the sweep had anything to rotate. This matrix is already
  // diagonal, so it returns false, but the eigenvalues must still be filled in.
  EXPECT_FALSE(Matrix44::JacobiSweep(v, eigen, Affine(Vector3(), Vector3(4, 9, 16), Vector3())));
  EXPECT_EQ(eigen[1], 9.0f);

  // Rows scaled (2, 3, 4): G is diagonal, the rotation comes back exactly.
  const Matrix44 scaled = Affine(Vector3(0.5f, 0.1f, -0.7f), Vector3(2, 3, 4), Vector3(1, 2, 3));
  // G holds the dot products of the rows. Rows of length 2, 3 and 4 that are perpendicular give
  // the diagonal 4, 9, 16, and the square roots are the scales.
  Matrix44 rotation, stretch, expected;
  float scales[3];
  Matrix44::FromEuler(expected, Vector3(0.5f, 0.1f, -0.7f));
  Matrix44::DecomposeRotationScale(rotation, scales, scaled);
  EXPECT_NEAR(scales[0], 2.0f, 1e-5f);
  EXPECT_NEAR(scales[1], 3.0f, 1e-5f);
  EXPECT_NEAR(scales[2], 4.0f, 1e-5f);
  ExpectNear3x3(rotation, expected, 1e-5f);
  EXPECT_EQ(rotation.GetTranslation(), Vector3());

  // A shear in the xy-plane: one sweep diagonalises G, and the stretch times
  // the rotation gives the matrix back with a proper rotation.
  Matrix44 sheared = Matrix44::Identity();
  // The first two rows become (1, 0.8, 0) and (0.1, 1, 0). The determinant is 1 - 0.08 = 0.92,
  // which is positive, so a proper rotation can be split off.
  sheared.m[0][1] = 0.8f;
  sheared.m[1][0] = 0.1f;
  sheared.SetRow3(3, Vector3(4, 5, 6));
  Matrix44 g = Matrix44::Identity();
  // Builds the symmetric matrix of row products. Its off-diagonal entry is 1 * 0.1 + 0.8 * 1 =
  // 0.9, so this time the sweep has work to do and returns true.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) g.m[i][j] = sheared.GetRow3(i).Dot(sheared.GetRow3(j));
  EXPECT_TRUE(Matrix44::JacobiSweep(v, eigen, g));
  Matrix44::SplitRotationStretch(stretch, rotation, scales, sheared);
  ExpectRotation(rotation, 1e-5f);
  EXPECT_EQ(rotation.GetTranslation(), Vector3(4, 5, 6));
  Matrix44 back;
  // The stretch goes on the left because it acts first on a row vector. Swapping the factors would
  // give a different matrix, as stretch and rotation do not commute in general.
  back.MultiplyAffine(stretch, rotation);
  ExpectNear3x3(back, sheared, 1e-5f);
  Matrix44 other;
  Matrix44::DecomposeRotationScale(other, scales, sheared);
  ExpectRotation(other, 1e-5f);
  ExpectNear3x3(other, rotation, 1e-5f);
  // Overwrites the product held in back. The tolerance of 0 requires the same stretch from both
  // methods, not merely a close one.
  Matrix44::DecomposeRotationStretch(back, scales, sheared);
  ExpectNear3x3(back, stretch, 0.0f);
}

// The reciprocal square root estimate differs between processors, up to
// 1.5 * 2^-12 relative. Whatever estimate a processor gives, one Newton step
// must land within the accuracy the normalising callers rely on.
TEST(FastMath, RsqrtIsAccurateForAnyConformingEstimate) {
  // About 3.66e-4. A Newton step turns a relative error e into roughly 1.5 * e², here about
  // 2.0e-7, which leaves room for float rounding below the limit of 5e-7.
  const double maxEstimateError = 1.5 / 4096.0;
  for (float x : {1e-20f, 3e-8f, 0.25f, 0.5f, 0.9999999f, 1.0f, 1.0000001f, 2.0f, 3.0f, 7.5f, 1234.5f, 6.02e23f}) {
    // Worked out in double so that the error put into the estimate is the chosen one, apart from
    // the rounding to float.
    const double exact = 1.0 / std::sqrt(static_cast<double>(x));
    for (double e : {-maxEstimateError, -0.5 * maxEstimateError, 0.0, 0.5 * maxEstimateError, maxEstimateError}) {
      const float estimate = static_cast<float>(exact * (1.0 + e));
      const double refined = mth::RsqrtRefine(x, estimate);
      EXPECT_NEAR(refined / exact, 1.0, 5e-7) << x << " estimate error " << e;
    }
    EXPECT_NEAR(mth::RsqrtNewton(x) / exact, 1.0, 5e-7) << x;  // this machine's estimate
  }
}

TEST(SignedAngle, PolynomialArcCosine) {
  EXPECT_NEAR(mth::SignedAngle(Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)), 1.5708f, 1e-4f);
  EXPECT_NEAR(mth::SignedAngle(Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, -1)), -1.5708f, 1e-4f);
  // Lengths 2 and 3 would give a "cosine" of 6 without normalising. The tolerance is wider at 0
  // and pi because the arc cosine is steep there: an error of 1e-7 in the cosine moves the angle
  // by about 4.5e-4.
  EXPECT_NEAR(mth::SignedAngle(Vector3(2, 0, 0), Vector3(3, 0, 0), Vector3(0, 0, 1)), 0.0f, 1e-3f);
  EXPECT_NEAR(mth::SignedAngle(Vector3(1, 0, 0), Vector3(-1, 0, 0), Vector3(0, 0, 1)), kPi, 1e-3f);
  EXPECT_NEAR(mth::SignedAngle(Vector3(1, 0, 0), Vector3(1, 1, 0), Vector3(0, 0, 1)), kPi / 4, 1e-4f);
  EXPECT_NEAR(mth::SignedAngle(Vector3(1, 0, 0), Vector3(-1, 1, 0), Vector3(0, 0, 1)), 3 * kPi / 4, 1e-4f);
}

// Goes through SetFromMatrix, so the scale flag and both matrices are derived from the input as
// they would be in use, not set by hand.
Transform MakeTransform(const Vector3& euler, const Vector3& scale, const Vector3& t) {
  Transform tr;
  tr.SetFromMatrix(Affine(euler, scale, t));
  return tr;
}

TEST(Transform, SetFromMatrixScaleFlag) {
  Transform t = MakeTransform(Vector3(0.2f, 0.3f, 0.4f), Vector3(1, 1, 1), Vector3(1, 2, 3));
  EXPECT_FALSE(t.HasScale());
  EXPECT_EQ(t.m_Translation, Vector3(1, 2, 3));
  EXPECT_EQ(t.m_ScaledMatrix, t.m_RotationMatrix);

  t = MakeTransform(Vector3(0.2f, 0.3f, 0.4f), Vector3(2, 2, 2), Vector3());
  ASSERT_TRUE(t.HasScale());
  for (int i = 0; i < 3; ++i) ExpectNearVec(t.m_ScaledMatrix.GetRow3(i), t.m_RotationMatrix.GetRow3(i) * 2.0f, 1e-6f);
  // A quarter turn with exact rows: the scaled rows are exactly twice the
  // rotation rows and the scale is uniform.
  Matrix44 quarter = Matrix44::Identity();
  // Written by hand because a rotation built from kPi / 2 would leave tiny nonzero entries where
  // this needs exact zeros.
  quarter.SetRow3(0, Vector3(0, 2, 0));
  quarter.SetRow3(1, Vector3(-2, 0, 0));
  quarter.SetRow3(2, Vector3(0, 0, 2));
  t.SetFromMatrix(quarter);
  ASSERT_TRUE(t.HasScale());
  EXPECT_EQ(t.m_RotationMatrix.GetRow3(0), Vector3(0, 1, 0));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.m_ScaledMatrix.GetRow3(i), t.m_RotationMatrix.GetRow3(i) * 2.0f);
  EXPECT_TRUE(t.HasUniformScale());
  Matrix44 scale;
  t.GetScaleMatrix(scale);
  ExpectNear3x3(scale, Affine(Vector3(), Vector3(2, 2, 2), Vector3()), 1e-5f);

  // The largest deviation is 5e-5, half of the limit, so the scale is treated as 1.
  t = MakeTransform(Vector3(0.2f, 0.3f, 0.4f), Vector3(1.00005f, 1, 0.99995f), Vector3());
  EXPECT_FALSE(t.HasScale());  // within 1e-4 of 1

  // The first and last scales agree, so a uniformity check that skipped the middle one would pass
  // wrongly.
  t = MakeTransform(Vector3(), Vector3(2, 3, 2), Vector3());
  EXPECT_TRUE(t.HasScale());
  EXPECT_FALSE(t.HasUniformScale());

  // Without the flag the scale is uniform whatever the matrices hold.
  Transform raw;
  raw.m_ScaledMatrix.m[0][0] = 5.0f;
  EXPECT_TRUE(raw.HasUniformScale());
  raw.GetScaleMatrix(scale);
  EXPECT_EQ(scale, Matrix44::Identity());

  Matrix44 m;
  t = MakeTransform(Vector3(0.1f, 0.2f, 0.3f), Vector3(2, 3, 4), Vector3(7, 8, 9));
  t.GetMatrix(m);
  ExpectNearMatrix(m, Affine(Vector3(0.1f, 0.2f, 0.3f), Vector3(2, 3, 4), Vector3(7, 8, 9)), 1e-5f);
  // Gives the rotation without scale but still with the translation, so the result is not a pure
  // rotation matrix.
  t.GetRotationMatrix(m);
  ExpectRotation(m, 1e-5f);
  EXPECT_EQ(m.GetTranslation(), Vector3(7, 8, 9));
}

TEST(Transform, RigidAndShearedMatrices) {
  // Starts with a scale so that the rigid setter has a flag to clear. It must also bring the two
  // matrices back in line with each other.
  Transform t = MakeTransform(Vector3(), Vector3(3, 3, 3), Vector3());
  t.SetFromRigidMatrix(Affine(Vector3(0.3f, 0, 0), Vector3(1, 1, 1), Vector3(1, 1, 1)));
  EXPECT_FALSE(t.HasScale());
  EXPECT_EQ(t.m_ScaledMatrix, t.m_RotationMatrix);

  t.SetFromMatrixWithShear(Affine(Vector3(0.3f, 0.1f, 0), Vector3(1, 1, 1), Vector3(1, 2, 3)));
  EXPECT_FALSE(t.HasScale());
  EXPECT_EQ(t.m_Translation, Vector3(1, 2, 3));

  Matrix44 sheared = Affine(Vector3(0, 0, 0.5f), Vector3(1, 1, 1), Vector3(1, 2, 3));
  // The first two rows were perpendicular; their dot product is now 0.6 * cos(0.5), about 0.53.
  // Such a matrix is no rotation with scaled rows, yet GetMatrix must give it back while
  // m_RotationMatrix stays a proper rotation.
  sheared.m[0][1] += 0.6f;
  t.SetFromMatrixWithShear(sheared);
  EXPECT_TRUE(t.HasScale());
  Matrix44 m;
  t.GetMatrix(m);
  ExpectNearMatrix(m, sheared, 1e-5f);
  ExpectRotation(t.m_RotationMatrix, 1e-5f);
}

// The count is nine entries from each of the two 3x3 blocks plus three of the translation.
TEST(Transform, NearlyEqualComparesTwentyOneEntries) {
  Transform a = MakeTransform(Vector3(0.1f, 0.2f, 0.3f), Vector3(1, 1, 1), Vector3(1, 2, 3));
  Transform b = a;
  EXPECT_TRUE(Transform::NearlyEqual(a, b, 0.0f));
  b.mu32_Flags = 7;  // flags are not compared
  EXPECT_TRUE(Transform::NearlyEqual(a, b, 0.0f));
  // One float step above 3, about 2.4e-7: enough to fail a tolerance of 0 and well inside 1e-6.
  b.m_Translation.z = std::nextafter(3.0f, 4.0f);
  EXPECT_FALSE(Transform::NearlyEqual(a, b, 0.0f));
  EXPECT_TRUE(Transform::NearlyEqual(a, b, 1e-6f));
  b = a;
  b.m_RotationMatrix.m[2][2] += 0.01f;
  EXPECT_FALSE(Transform::NearlyEqual(a, b, 0.005f));
  b = a;
  b.m_RotationMatrix.m[3][0] += 1.0f;  // outside the 3x3 blocks
  EXPECT_TRUE(Transform::NearlyEqual(a, b, 0.0f));
}

TEST(Transform, LookAtAimsEachRow) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    Transform t = MakeTransform(Vector3(0.2f, 0.1f, 0.3f), Vector3(2, 2, 2), Vector3(1, 1, 1));
    // The kind is the index of the row that is aimed. The target minus the position (1, 1, 1) is
    // (0, 4, 3) with length 5, hence the factor 0.2, or 0.4 once the scale of 2 is applied.
    t.LookAt(Vector3(1, 5, 4), kind);
    ExpectRotation(t.m_RotationMatrix, 1e-5f);
    ExpectNearVec(t.m_RotationMatrix.GetRow3(kind), Vector3(0, 4, 3) * 0.2f, 1e-6f);
    EXPECT_TRUE(t.HasScale());  // the scale is kept
    ExpectNearVec(t.m_ScaledMatrix.GetRow3(kind), Vector3(0, 4, 3) * 0.4f, 1e-5f);
  }
  // Aiming along the reference row keeps the current other row.
  Transform t;
  t.LookAt(Vector3(0, 0, 5), 0);
  ExpectRotation(t.m_RotationMatrix, 1e-6f);
  EXPECT_EQ(t.m_RotationMatrix.GetRow3(0), Vector3(0, 0, 1));
  EXPECT_EQ(t.m_RotationMatrix.GetRow3(1), Vector3(0, 1, 0));
  // At its own position nothing changes.
  Transform before = MakeTransform(Vector3(0.2f, 0.1f, 0.3f), Vector3(1, 1, 1), Vector3(1, 1, 1)), after = before;
  // The direction to the target is the zero vector and cannot be normalised, so the call must
  // leave every compared entry as it was.
  after.LookAt(Vector3(1, 1, 1), 1);
  EXPECT_TRUE(Transform::NearlyEqual(before, after, 0.0f));
}

TEST(Transform, OrthonormalizeAndYZ) {
  Transform t = MakeTransform(Vector3(0.2f, 0.1f, 0.3f), Vector3(1, 1, 1), Vector3());
  Transform copy = t;
  // Rows already within the tolerance must stay untouched, so repeated calls do not make a good
  // matrix drift.
  t.Orthonormalize(1e-3f);
  EXPECT_TRUE(Transform::NearlyEqual(t, copy, 0.0f));
  // An error of 0.1 in the length of one row is well over the tolerance, so this time the matrix
  // is rebuilt. Only the length was wrong, so the original rotation comes back.
  t.m_RotationMatrix.SetRow3(0, t.m_RotationMatrix.GetRow3(0) * 1.1f);
  t.Orthonormalize(1e-3f);
  ExpectRotation(t.m_RotationMatrix, 1e-6f);
  ExpectNear3x3(t.m_RotationMatrix, copy.m_RotationMatrix, 1e-6f);

  t.SetRotationFromYZ(Vector3(0, 0, 1), Vector3(0, 1, 0));
  EXPECT_EQ(t.m_RotationMatrix.GetRow3(1), Vector3(0, 0, 1));
  ExpectRotation(t.m_RotationMatrix, 1e-6f);
}

TEST(Transform, InverseTransformVector) {
  Vector3 out;
  Transform rigid = MakeTransform(Vector3(0.3f, 0.2f, 0.1f), Vector3(1, 1, 1), Vector3(5, 5, 5));
  // The translation (5, 5, 5) must play no part, since a direction has no position.
  Transform::InverseTransformVector(out, rigid, rigid.m_RotationMatrix.TransformVector(Vector3(1, 2, 3)));
  ExpectNearVec(out, Vector3(1, 2, 3), 1e-5f);
  // With unequal scales the transposed rotation does not undo the transform, so the scaled matrix
  // itself has to be inverted.
  Transform scaled = MakeTransform(Vector3(0.3f, 0.2f, 0.1f), Vector3(2, 3, 4), Vector3());
  Transform::InverseTransformVector(out, scaled, scaled.m_ScaledMatrix.TransformVector(Vector3(1, 2, 3)));
  ExpectNearVec(out, Vector3(1, 2, 3), 1e-5f);
  // A singular scaled block inverts to the identity.
  scaled.m_ScaledMatrix.SetRow3(2, Vector3());
  Transform::InverseTransformVector(out, scaled, Vector3(1, 2, 3));
  EXPECT_EQ(out, Vector3(1, 2, 3));

  Matrix44 dst = Matrix44::Identity();
  dst.SetRow3(3, Vector3(9, 9, 9));
  // Writes the 3x3 block only. The marker translation (9, 9, 9) of the destination must survive,
  // although both inputs have a zero translation.
  Matrix44::MultiplyTransform(dst, scaled, Matrix44::Identity());
  EXPECT_EQ(dst.GetRow3(0), scaled.m_ScaledMatrix.GetRow3(0));
  EXPECT_EQ(dst.GetTranslation(), Vector3(9, 9, 9));
}

TEST(MathTables, SineCrcAndIdentity) {
  // Must come before any table is read. The sine table has 1024 steps per turn, so entry 256 is a
  // quarter turn and entry 768 three quarters.
  restest::EnsureTables();
  EXPECT_EQ(mth::g_SineTable[0], 0.0f);
  EXPECT_NEAR(mth::g_SineTable[256], 1.0f, 1e-7f);
  EXPECT_NEAR(mth::g_SineTable[768], -1.0f, 1e-7f);
  EXPECT_EQ(mth::g_IdentityMatrix, Matrix44::Identity());
  EXPECT_EQ(mth::g_IdentityTransform.mu32_Flags, 0u);
  // The reflected CRC-32 table of zlib.
  EXPECT_EQ(mth::g_CrcTable[0], 0u);
  EXPECT_EQ(mth::g_CrcTable[1], 0x77073096u);
  EXPECT_EQ(mth::g_CrcTable[128], 0xEDB88320u);
  EXPECT_EQ(mth::g_CrcTable[255], 0x2D02EF8Du);

  // Rounded half away from zero, wrapped for negative angles.
  struct Case {
    float angle;
    uint32_t index;
  };
  // The factor 162.97466 is 1024 / (2 * pi), so dividing by it writes an angle in table steps. 2.6
  // steps round to 3, and -2.6 rounds to -3, which wraps to 1021. A full turn is step 1024, which
  // wraps to 0; a huge angle and NaN must also give a valid index.
  const Case cases[] = {{0.0f, 0},
                        {kPi / 2, 256},
                        {-kPi / 2, 768},
                        {2 * kPi, 0},
                        {2.6f / 162.97466f, 3},
                        {-2.6f / 162.97466f, 1021},
                        {0.45f / 162.97466f, 0},
                        {1.0e30f, 0},
                        {NAN, 0}};
  for (const Case& c : cases) EXPECT_EQ(mth::SineTableIndex(c.angle), c.index) << c.angle;
  EXPECT_NEAR(mth::TableSin(-kPi / 2), -1.0f, 1e-7f);
  // The table is not interpolated: the nearest entry is at most half a step, about 0.0031, away,
  // and the slope of the sine never exceeds 1.
  EXPECT_NEAR(mth::TableSin(1.0f), std::sin(1.0f), 4e-3f);
}

}  // namespace

namespace {

// Each in-place turn equals the product with the elementary rotation on
// its side, touches only the 3x3 block, and the quarter turns land on the
// axes the conventions give.
TEST(Matrix44, InPlaceElementaryRotations) {
  const float angle = 0.7f, c = std::cos(angle), s = std::sin(angle);
  mth::Matrix44 rx = mth::Matrix44::Identity(), ry = rx, rz = rx;
  rx.m[1][1] = c, rx.m[1][2] = s, rx.m[2][1] = -s, rx.m[2][2] = c;
  ry.m[0][0] = c, ry.m[0][2] = -s, ry.m[2][0] = s, ry.m[2][2] = c;
  rz.m[0][0] = c, rz.m[0][1] = s, rz.m[1][0] = -s, rz.m[1][1] = c;
  mth::Matrix44 base;
  // The entries all differ and form no rotation, so mixing up rows and columns or the side of the
  // product cannot cancel out.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) base.m[i][j] = float(i * 4 + j + 1) * (j % 2 ? -0.5f : 0.25f);
  struct Case {
    void (mth::Matrix44::*turn)(float);
    const mth::Matrix44* r;
    bool post;
  };
  for (const Case& k : {Case{&mth::Matrix44::PostRotateX, &rx, true}, Case{&mth::Matrix44::PostRotateY, &ry, true},
                        Case{&mth::Matrix44::PostRotateZ, &rz, true}, Case{&mth::Matrix44::PreRotateX, &rx, false},
                        Case{&mth::Matrix44::PreRotateY, &ry, false}, Case{&mth::Matrix44::PreRotateZ, &rz, false}}) {
    mth::Matrix44 turned = base;
    (turned.*k.turn)(angle);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        float expected = 0.0f;
        // Turning after the matrix combines its columns and turning before it combines its rows,
        // so the two products differ for the same angle.
        for (int n = 0; n < 3; ++n) expected += k.post ? base.m[i][n] * k.r->m[n][j] : k.r->m[i][n] * base.m[n][j];
        EXPECT_NEAR(turned.m[i][j], expected, 1e-5f) << i << j << (k.post ? " post" : " pre");
      }
    // The fourth column and row must be the very same values, so these comparisons are exact.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(turned.m[i][3], base.m[i][3]);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(turned.m[3][j], base.m[3][j]);
  }
  mth::Matrix44 q = mth::Matrix44::Identity();
  q.PostRotateZ(1.5707963f);
  EXPECT_NEAR(q.m[0][1], 1.0f, 1e-6f);
  EXPECT_NEAR(q.m[1][0], -1.0f, 1e-6f);
}

}  // namespace

namespace {

TEST(ScalarHelpers, TruncateDownMaxOf3AndNormalize) {
  struct Case {
    float x, expected;
  };
  // Rounds towards minus infinity, not towards zero: -0.5 gives -1 and -2.5 gives -3.
  for (const Case& c : {Case{2.7f, 2.0f}, Case{0.0f, 0.0f}, Case{-0.5f, -1.0f}, Case{5.0f, 5.0f}, Case{-2.5f, -3.0f}})
    EXPECT_EQ(mth::TruncateDown(c.x), c.expected) << c.x;
  // The calls put the largest value in the middle, first and last place in turn. The negative one
  // would fail if the search started from 0.
  EXPECT_EQ(mth::MaxOf3(1, 3, 2), 3.0f);
  EXPECT_EQ(mth::MaxOf3(-1, -3, -2), -1.0f);
  EXPECT_EQ(mth::MaxOf3(1, 2, 3), 3.0f);
  EXPECT_EQ(mth::MaxOf3(std::nanf(""), 4, 2), 4.0f);  // a NaN in a yields b
  Vector3 out(9, 9, 9);
  // The output starts at 9 to show that a zero vector is written as zero, neither skipped nor
  // turned into NaN by dividing by its length.
  Vector3::Normalize(out, Vector3(0, 0, 0));
  EXPECT_EQ(out, Vector3(0, 0, 0));
  Vector3::Normalize(out, Vector3(0, 3, 4));
  EXPECT_NEAR(out.y, 0.6f, 1e-6f);
  EXPECT_NEAR(out.z, 0.8f, 1e-6f);
}

}  // namespace
