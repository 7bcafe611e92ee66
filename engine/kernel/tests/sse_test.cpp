/*
 * Compares the SSE matrix routines with scalar ones and checks the vector helpers against worked
 * values. The matrix tests each start a fresh Numbers, so a failing round comes back with the same
 * entries on every run. Affine matrices hold their axes in rows 0 to 2 and the translation in row
 * 3, with (0, 0, 0, 1) as the fourth column. Results come back through an output argument, except
 * for SignedAngle, which returns its angle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "kernel/math/matrix44.h"
#include "kernel/math/tables.h"
#include "testsupport/resource/resourcetestutil.h"

using mth::Matrix44;
using mth::Vector3;

namespace {

constexpr float kHalfTurn = 3.14159265f;

// Deterministic matrices with entries in [-4, 4).
class Numbers {
 public:
  // A linear congruential step whose uint32_t state wraps modulo 2^32. The order of calls decides
  // which entries a matrix gets, so an extra draw changes the matrices that follow.
  float Next() {
    m_State = m_State * 1664525u + 1013904223u;
    // Dropping the low 8 bits leaves 24, which a float holds exactly, so nothing rounds up to 4.
    // For example 8388608 / 16777216 = 0.5, and 0.5 * 8 - 4 = 0.
    return static_cast<float>(m_State >> 8) / 16777216.0f * 8.0f - 4.0f;
  }
  Matrix44 Full() {
    Matrix44 m;
    for (auto& row : m.m)
      for (float& v : row) v = Next();
    return m;
  }
  Matrix44 Affine() {
    Matrix44 m = Full();
    // Full() has already drawn 16 numbers; four are overwritten here to give the fixed fourth
    // column that the affine routines rely on.
    m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
    m.m[3][3] = 1.0f;
    return m;
  }

 private:
  uint32_t m_State = 12345;
};

TEST(MatrixSSE, ProductsEqualTheScalarFormsBitForBit) {
  Numbers n;
  for (int round = 0; round < 50; ++round) {
    const Matrix44 a = n.Full(), b = n.Full();
    Matrix44 sse, scalar;
    Matrix44::MultiplySSE(sse, a, b);
    scalar.Multiply(a, b);
    // Compared without a tolerance: float addition is not associative, so both forms must add
    // their terms in an order that rounds alike.
    ASSERT_EQ(sse, scalar);

    // The 16 floats come out transposed: element [i][j] lies at 4 * j + i, so the y translation
    // m[3][1] is columns[7].
    float columns[16];
    Matrix44::MultiplySSE2(columns, a, b);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) ASSERT_EQ(columns[4 * j + i], sse.m[i][j]);

    const Matrix44 fa = n.Affine(), fb = n.Affine();
    Matrix44::MultiplyAffineSSE(sse, fa, fb);
    scalar.MultiplyAffine(fa, fb);
    ASSERT_EQ(sse, scalar);

    // Transposed as well, but without the fourth column, which is constant for an affine product.
    // Each group of four ends in a translation part: m[3][0] is rows3x4[3].
    float rows3x4[12];
    Matrix44::MultiplyAffineTo3x4SSE(rows3x4, fa, fb);
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) ASSERT_EQ(rows3x4[4 * j + i], scalar.m[i][j]);
  }
}

TEST(MatrixSSE, InverseAgreesWithTheCofactorInverse) {
  Numbers n;
  for (int round = 0; round < 50; ++round) {
    const Matrix44 m = n.Affine();
    Matrix44 sse, scalar;
    Matrix44::InvertSSE(sse, m);
    // The two inverses may round differently, so the tolerance below grows with the entry: about
    // 1e-5 near 0 and 1e-4 for an entry of 9. A nearly singular random matrix has large inverse
    // entries, for which a fixed limit would be too tight.
    scalar.InvertAffine(m);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        ASSERT_NEAR(sse.m[i][j], scalar.m[i][j], 1e-5f * (1.0f + std::fabs(scalar.m[i][j]))) << i << j;
    // The fourth column has to be exact, as later affine products take it for granted.
    EXPECT_EQ(sse.m[0][3], 0.0f);
    EXPECT_EQ(sse.m[3][3], 1.0f);
  }
  // A quarter turn about z with translation (1, 2, 3), times its inverse.
  Matrix44 m = Matrix44::Identity(), inverse, product;
  // Row 2 stays (0, 0, 1) from the identity. The inverse then has the translation (-2, 1, -3),
  // which the product must cancel against (1, 2, 3).
  m.SetRow3(0, Vector3(0, 1, 0));
  m.SetRow3(1, Vector3(-1, 0, 0));
  m.SetRow3(3, Vector3(1, 2, 3));
  Matrix44::InvertSSE(inverse, m);
  Matrix44::MultiplySSE(product, inverse, m);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(product.m[i][j], i == j ? 1.0f : 0.0f, 1e-6f);
}

TEST(MatrixSSE, Orthonormalize) {
  Numbers n;
  for (int round = 0; round < 20; ++round) {
    const Matrix44 m = n.Affine();
    Matrix44 out;
    // Marks row 3 with values that m cannot supply: its entries lie below 4 and its m[3][3] is 1.
    // A copied row would therefore show up as well as a cleared one.
    out.SetRow3(3, Vector3(7, 7, 7));
    out.m[3][3] = 5.0f;
    Matrix44::OrthonormalizeSSE(out, m);
    const Vector3 r0 = m.GetRow3(0).Normalized();
    // Row 0 keeps its direction, row 1 is rebuilt from row 2 x row 0, and row 2 is then made
    // square to both. The input's row 1 has no influence. For the identity, z x x = y and x x y =
    // z, so the result is right-handed.
    const Vector3 r1 = m.GetRow3(2).Cross(m.GetRow3(0)).Normalized();
    const Vector3 r2 = r0.Cross(r1).Normalized();
    const Vector3 expected[3] = {r0, r1, r2};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) ASSERT_NEAR(out.m[i][j], expected[i][j], 1e-5f);
    EXPECT_EQ(out.GetRow3(3), Vector3(7, 7, 7));  // row 3 untouched
    EXPECT_EQ(out.m[3][3], 5.0f);
  }
}

TEST(VectorSSE, SignedAngle) {
  EXPECT_NEAR(Vector3::SignedAngle(Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)), kHalfTurn / 2, 1e-6f);
  // Turning the reference axis round flips the sign, not the size.
  EXPECT_NEAR(Vector3::SignedAngle(Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, -1)), -kHalfTurn / 2, 1e-6f);
  // A zero vector has no direction; the expected answer is the angle whose cosine is 0, a positive
  // quarter turn.
  EXPECT_NEAR(Vector3::SignedAngle(Vector3(), Vector3(0, 1, 0), Vector3(0, 0, 1)), kHalfTurn / 2, 1e-6f);
  EXPECT_EQ(Vector3::SignedAngle(Vector3(3, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 1)), 0.0f);
}

TEST(VectorSSE, Slerp) {
  Vector3 out;
  Vector3::Slerp(out, Vector3(1, 0, 0), Vector3(0, 2, 0), 0.5f, true);
  // Direction and length are interpolated separately: lengths 1 and 2 give 1.5 half way, at 45
  // degrees, so x and y are both about 1.061.
  EXPECT_NEAR(out.Length(), 1.5f, 1e-6f);
  EXPECT_NEAR(out.x, out.y, 1e-6f);
  EXPECT_NEAR(out.z, 0.0f, 1e-6f);

  Vector3::Slerp(out, Vector3(1, 0, 0), Vector3(0, 2, 0), 2.0f, true);  // clamped to the end
  EXPECT_NEAR(out.x, 0.0f, 1e-6f);
  EXPECT_NEAR(out.y, 2.0f, 1e-6f);

  // A length of 1e-8 counts as zero. The other vector then comes back whole, not scaled by the
  // 0.5.
  Vector3::Slerp(out, Vector3(1e-8f, 0, 0), Vector3(0, 3, 0), 0.5f, true);  // zero from
  EXPECT_EQ(out, Vector3(0, 3, 0));
  Vector3::Slerp(out, Vector3(0, 3, 0), Vector3(0, 0, 1e-8f), 0.5f, true);  // zero to
  EXPECT_EQ(out, Vector3(0, 3, 0));

  Vector3::Slerp(out, Vector3(2, 0, 0), Vector3(4, 0, 0), 0.5f, true);  // parallel: direction kept
  EXPECT_NEAR(out.x, 3.0f, 1e-6f);
  EXPECT_NEAR(out.y, 0.0f, 1e-6f);

  // Opposite along x: the axis is (-z, 0, x) = z, the half way lies on y.
  Vector3::Slerp(out, Vector3(1, 0, 0), Vector3(-1, 0, 0), 0.5f, true);
  EXPECT_NEAR(out.x, 0.0f, 1e-6f);
  // Either half circle joins opposite vectors, so the sign of y is left open.
  EXPECT_NEAR(std::fabs(out.y), 1.0f, 1e-6f);
  EXPECT_NEAR(out.z, 0.0f, 1e-6f);
  // Opposite along y: the axis is (0, z, -y) = -z, the half way lies on x.
  Vector3::Slerp(out, Vector3(0, 1, 0), Vector3(0, -1, 0), 0.5f, true);
  EXPECT_NEAR(std::fabs(out.x), 1.0f, 1e-6f);
  EXPECT_NEAR(out.y, 0.0f, 1e-6f);
  // Opposite along z: the axis is (0, z, -y) = y, the half way lies on x.
  Vector3::Slerp(out, Vector3(0, 0, 2), Vector3(0, 0, -2), 0.5f, true);
  EXPECT_NEAR(std::fabs(out.x), 2.0f, 1e-6f);
  EXPECT_NEAR(out.z, 0.0f, 1e-6f);
}

TEST(VectorSSE, ClampToCone) {
  Vector3 out, direction(0, 0, 5);
  Vector3::ClampToCone(out, Vector3(0.1f, 0, 1), direction, 0.5f);
  EXPECT_EQ(out, Vector3(0.1f, 0, 1));  // inside: unchanged
  EXPECT_EQ(direction, Vector3(0, 0, 1));  // normalised in place
  // The direction is already unit length from the call before. The input lies 90 degrees off it
  // and is turned back to the cone's edge at 45 degrees with its length of 2 kept, giving (sqrt 2,
  // 0, sqrt 2).
  Vector3::ClampToCone(out, Vector3(2, 0, 0), direction, kHalfTurn / 4);
  EXPECT_NEAR(out.x, std::sqrt(2.0f), 1e-5f);
  EXPECT_NEAR(out.z, std::sqrt(2.0f), 1e-5f);
  EXPECT_NEAR(out.Length(), 2.0f, 1e-5f);
}

TEST(VectorSSE, RotationsByTableAndExact) {
  // The table rotation reads shared lookup tables, which must exist before the first call.
  restest::EnsureTables();
  const Vector3 p(1, 2, 3), axis(0.3f, -1, 2);
  Vector3 table, exact;
  Vector3::RotateAroundAxisTable(table, p, 2 * kHalfTurn, axis);
  EXPECT_NEAR(table.x, p.x, 1e-5f);
  EXPECT_NEAR(table.y, p.y, 1e-5f);
  EXPECT_NEAR(table.z, p.z, 1e-5f);
  for (float angle : {0.4f, -1.3f, 2.9f}) {
    Vector3::RotateAroundAxisTable(table, p, angle, axis);
    Vector3::RotateAroundAxis(exact, p, angle, axis);
    // One step is 2 pi / 1024 = 0.0061 radians, which moves a point at distance 3.74 by at most
    // 0.023, inside the 0.03 allowed.
    EXPECT_NEAR((table - exact).Length(), 0.0f, 0.03f) << angle;  // 1024 steps per turn
    EXPECT_NEAR(exact.Length(), p.Length(), 1e-5f);
    EXPECT_NEAR(exact.Dot(axis), p.Dot(axis), 1e-5f);  // the parallel part stays
  }
  // A quarter turn about z.
  Vector3::RotateAroundAxis(exact, Vector3(1, 0, 0), kHalfTurn / 2, Vector3(0, 0, 2));
  Vector3::RotateAroundAxisTable(table, Vector3(1, 0, 0), kHalfTurn / 2, Vector3(0, 0, 2));
  EXPECT_NEAR(exact.y, table.y, 1e-6f);
  // The sense of the turn is left open here; the line above only demands that both versions agree
  // on it.
  EXPECT_NEAR(std::fabs(exact.y), 1.0f, 1e-6f);
}

TEST(VectorSSE, LineAndAxisProjections) {
  Vector3 out;
  // The foot lies at (2 * 4) / 16 = 0.5 of the way from (1, 0, 0) to (5, 0, 0).
  Vector3::ClosestPointOnLine(out, Vector3(3, 4, 0), Vector3(1, 0, 0), Vector3(5, 0, 0));
  EXPECT_EQ(out, Vector3(3, 0, 0));
  Vector3::ClosestPointOnLine(out, Vector3(3, 4, 0), Vector3(1, 1, 1), Vector3(1, 1, 1));
  EXPECT_EQ(out, Vector3(1, 1, 1));  // a point, not a line
  // Rejection and projection split a vector into two parts that add up to it, whatever the axis
  // length. With a zero axis the rejection keeps the whole vector and the projection is zero, so
  // the sum still holds.
  Vector3::RejectFromAxis(out, Vector3(1, 2, 3), Vector3(0, 0, 9));
  EXPECT_EQ(out, Vector3(1, 2, 0));
  Vector3::RejectFromAxis(out, Vector3(1, 2, 3), Vector3());
  EXPECT_EQ(out, Vector3(1, 2, 3));
  Vector3::ProjectOnAxis(out, Vector3(1, 2, 3), Vector3(0, 0, 9));
  EXPECT_EQ(out, Vector3(0, 0, 3));
  Vector3::ProjectOnAxis(out, Vector3(1, 2, 3), Vector3());
  EXPECT_EQ(out, Vector3());
}

}  // namespace
