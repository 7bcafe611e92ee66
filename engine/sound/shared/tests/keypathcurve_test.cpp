/*
 * Exercises reading and evaluating key path curves on streams assembled in memory. CurveBytes
 * writes the stored form, and Init selects the kind before Read fills the curve. Evaluate takes
 * the start and end points as arguments, because the stream holds only the points between them.
 * Results are compared with known points, with a cubic formula kept here, or with another curve
 * kind.
 */
#include <gtest/gtest.h>

#include "animation/keypathcurve.h"
#include "soundsharedtestsupport.h"

namespace {

// Compares with a tolerance, since the two sides may round differently.
void CurveExpectNear(const mth::Vector3& a, const mth::Vector3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// A stored curve: the count, the points, the time keys.
std::vector<uint8_t>& CurveBytes(sstest::Bytes& b, const std::vector<mth::Vector3>& points,
                                 const std::vector<float>& keys) {
  // Only the points are counted in the stream; the number of keys follows from them: 2 or 3 points
  // have none, 5 have one and 23 have seven.
  b.W().U32(static_cast<uint32_t>(points.size()));
  for (const mth::Vector3& p : points) b.W().Vec3(p.x, p.y, p.z);
  for (float k : keys) b.W().F32(k);
  return b.Take();
}

mth::Vector3 CurveCubic(const mth::Vector3& p0, const mth::Vector3& p1, const mth::Vector3& p2,
                        const mth::Vector3& p3, float u) {
  const float s = 1.0f - u;
  // The four weights add up to 1; u = 0 gives p0 and u = 1 gives p3.
  return p0 * (s * s * s) + p1 * (3 * u * s * s) + p2 * (3 * u * u * s) + p3 * (u * u * u);
}

TEST(KeyPathCurve, QuadraticAndCubic) {
  KeyPathCurve c;
  c.Init(KeyPathCurve::kQuadratic);
  sstest::Bytes b(false);
  sstest::Reading r(CurveBytes(b, {{1, 2, 0}}, {}), false);
  ASSERT_TRUE(c.Read(r.reader));
  mth::Vector3 out;
  // At t = 0.5 the weights are 1/4, 1/2 and 1/4, so x = 0.5 * 1 + 0.25 * 2 = 1 and y = 0.5 * 2 =
  // 1.
  c.Evaluate(KeyPathCurve::kQuadratic, {0, 0, 0}, {2, 0, 0}, 0.5f, out);
  CurveExpectNear(out, {1, 1, 0});
  c.Free();
  EXPECT_EQ(c.controlPointsType, 0u);
  EXPECT_EQ(c.mp_Points, nullptr);
}

TEST(KeyPathCurve, FiveControlPointSplineInBothByteOrders) {
  // Two cubic segments meet in the third point: s, p[0], p[1], p[2] up to the key, then p[2],
  // p[3], p[4], e.
  const std::vector<mth::Vector3> p = {{1, 0, 0}, {2, 1, 0}, {3, 2, 1}, {4, 1, 0}, {5, 0, 2}};
  const mth::Vector3 s(0, 0, 0), e(6, 0, 0);
  const float k0 = 0.4f;
  for (bool big : sstest::kByteOrders) {
    sstest::Bytes b(big);
    sstest::Reading r(CurveBytes(b, p, {k0}), big);
    KeyPathCurve c;
    c.Init(KeyPathCurve::kSpline);
    ASSERT_TRUE(c.Read(r.reader));
    EXPECT_EQ(r.Consumed(), 4u + 5 * 12 + 4);
    EXPECT_EQ(c.GetSegmentCount(), 2u);
    ASSERT_EQ(c.GetTimeKeyCount(), 1u);
    EXPECT_EQ(c.mp_TimeKeys[0], k0);
    CurveExpectNear(c.mp_Points[4], p[4]);

    mth::Vector3 out;
    c.Evaluate(KeyPathCurve::kSpline, s, e, k0, out);
    CurveExpectNear(out, p[2]);  // the joint
    c.Evaluate(KeyPathCurve::kSpline, s, e, 0.2f, out);
    // The segment's own parameter is t divided by its width, 0.2 / 0.4 = 0.5.
    CurveExpectNear(out, CurveCubic(s, p[0], p[1], p[2], 0.2f / k0));
    c.Evaluate(KeyPathCurve::kSpline, s, e, 0.7f, out);
    // The second segment runs from 0.4 to 1, so 0.7 is again its middle: 0.3 / 0.6 = 0.5.
    CurveExpectNear(out, CurveCubic(p[2], p[3], p[4], e, (0.7f - k0) / (1 - k0)));
    float local = -1;
    EXPECT_EQ(c.FindSegment(0.1f, &local), 0);
    EXPECT_EQ(c.FindSegment(0.9f, &local), 1);
    c.Free();
  }
}

TEST(KeyPathCurve, ManyKeysScanFourAtATime) {
  // Eight segments: 23 points and 7 keys, so the scan runs whole steps of
  // four and finishes singly; each t lands in its own segment.
  std::vector<mth::Vector3> p;
  for (int i = 0; i < 23; ++i) p.push_back({float(i), 0, 0});
  const std::vector<float> keys = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};
  sstest::Bytes b(false);
  sstest::Reading r(CurveBytes(b, p, keys), false);
  KeyPathCurve c;
  c.Init(KeyPathCurve::kSpline);
  ASSERT_TRUE(c.Read(r.reader));
  // One sample for each segment, well away from the keys so that rounding cannot push it into a
  // neighbour; 0.85 is the middle of the last one, 0.7 to 1.
  const float ts[] = {0.05f, 0.15f, 0.25f, 0.35f, 0.45f, 0.55f, 0.65f, 0.85f};
  for (int i = 0; i < 8; ++i) {
    float local = -1;
    EXPECT_EQ(c.FindSegment(ts[i], &local), i);
    // The strict lower bound also proves that the starting -1 was overwritten.
    EXPECT_GT(local, 0.0f);
    EXPECT_LT(local, 1.0f);
  }
  c.Free();
}

TEST(KeyPathCurve, TwoPointSplineIsTheCubicAndOtherKindsWriteNothing) {
  sstest::Bytes b(false);
  sstest::Reading r(CurveBytes(b, {{1, 3, 0}, {2, -1, 1}}, {}), false);
  KeyPathCurve c;
  c.Init(KeyPathCurve::kSpline);
  ASSERT_TRUE(c.Read(r.reader));
  // Two points make a single segment, which has no joint and so needs no key.
  EXPECT_EQ(c.mp_TimeKeys, nullptr);
  for (float t : {0.0f, 0.3f, 0.8f}) {
    mth::Vector3 spline, cubic;
    c.Evaluate(KeyPathCurve::kSpline, {0, 0, 0}, {4, 0, 0}, t, spline);
    c.Evaluate(KeyPathCurve::kCubic, {0, 0, 0}, {4, 0, 0}, t, cubic);
    CurveExpectNear(spline, cubic);
  }
  for (uint32_t kind : {0u, 4u}) {
    // The output is preset so that an unwanted write would show.
    mth::Vector3 out(7, 7, 7);
    c.Evaluate(kind, {0, 0, 0}, {4, 0, 0}, 0.5f, out);
    EXPECT_EQ(out, mth::Vector3(7, 7, 7));
  }
  c.Free();
  // Three points have no time key; one point is no spline.
  sstest::Bytes three(false);
  sstest::Reading r3(CurveBytes(three, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {}), false);
  c.Init(KeyPathCurve::kSpline);
  ASSERT_TRUE(c.Read(r3.reader));
  EXPECT_EQ(c.GetTimeKeyCount(), 0u);
  // The count and three points of 12 bytes are all that is consumed.
  EXPECT_EQ(r3.Consumed(), 4u + 36);
  c.Free();
  sstest::Bytes one(false);
  sstest::Reading r1(CurveBytes(one, {{1, 0, 0}}, {}), false);
  c.Init(KeyPathCurve::kSpline);
  // A single point is still read successfully; it is the evaluation that declines and leaves the
  // output alone.
  ASSERT_TRUE(c.Read(r1.reader));
  mth::Vector3 out(7, 7, 7);
  c.Evaluate(KeyPathCurve::kSpline, {0, 0, 0}, {4, 0, 0}, 0.5f, out);
  EXPECT_EQ(out, mth::Vector3(7, 7, 7));
  c.Free();
}

TEST(KeyPathCurve, DamagedCurvesAreRefused) {
  // A count far beyond the bytes is refused before anything is allocated.
  sstest::Bytes huge(false);
  // That many points of 12 bytes need 0x300000000 bytes, whose low 32 bits are 0, so a size
  // computed in 32 bits would wrongly seem to fit.
  huge.W().U32(0x40000000).Vec3(1, 2, 3);
  sstest::Reading rh(huge.Take(), false);
  KeyPathCurve c;
  c.Init(KeyPathCurve::kSpline);
  EXPECT_FALSE(c.Read(rh.reader));
  EXPECT_EQ(c.mu32_PointCount, 0u);
  EXPECT_EQ(c.mp_Points, nullptr);
  // Every truncation of a valid curve, and scrambled bytes.
  sstest::Bytes b(true);
  std::vector<uint8_t>& bytes = CurveBytes(b, {{1, 0, 0}, {2, 1, 0}, {3, 2, 1}, {4, 1, 0}, {5, 0, 2}}, {0.5f});
  sstest::ExpectEveryTruncationRefused(bytes, true, [](StreamReader& reader) {
    KeyPathCurve k;
    k.Init(KeyPathCurve::kSpline);
    const bool ok = k.Read(reader);
    // Checked before Free, so the failed read itself must have let go of the points.
    EXPECT_EQ(k.mp_Points, nullptr);
    k.Free();
    return ok;
  });
  sstest::ReadDamagedVariants(bytes, true, [](StreamReader& reader) {
    KeyPathCurve k;
    k.Init(KeyPathCurve::kSpline);
    // Damaged bytes can still form a readable curve, so acceptance is not asserted; an accepted
    // curve is evaluated at both ends and in the middle.
    if (k.Read(reader)) {
      mth::Vector3 out;
      for (float t : {0.0f, 0.5f, 1.0f}) k.Evaluate(KeyPathCurve::kSpline, {0, 0, 0}, {1, 1, 1}, t, out);
    }
    k.Free();
  });
}

}  // namespace
