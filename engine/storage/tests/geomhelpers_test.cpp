// Geometric helpers of the contact queries and the distance-cost filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "storage/math/distancecostfilter.h"
#include "storage/math/geomhelpers.h"

namespace storagetest {
namespace {

using mth::Vector3;

void ExpectNear(const Vector3& a, const Vector3& b, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(GeomHelpers, ConstantsDivisionAndFrames) {
  uint32_t bits;
  std::memcpy(&bits, &mth::kGeomEpsilon, 4);
  EXPECT_EQ(bits, 0x33D6BF95u);
  std::memcpy(&bits, &mth::kHugeValue, 4);
  EXPECT_EQ(bits, 0x7F7FFFF8u);
  const Vector3 huge = mth::DivideOrHuge(Vector3(1, -2, 0), 0.0f);
  EXPECT_EQ(huge, Vector3(mth::kHugeValue, mth::kHugeValue, mth::kHugeValue));
  EXPECT_TRUE(std::isfinite(huge.x * 0.5f));
  EXPECT_EQ(mth::DivideOrHuge(Vector3(2, 4, -6), 2.0f), Vector3(1, 2, -3));
  EXPECT_NEAR(mth::ReciprocalSqrt(4.0f), 0.5f, 1e-7f);

  // Frames are orthonormal and right-handed, whichever branch builds them.
  for (const Vector3& d : {Vector3(3, 1, 2), Vector3(0.2f, -5, 1), Vector3(0, 0, 7), Vector3(-1, 1, 0)}) {
    Vector3 n, u, v;
    mth::OrthonormalFrame(d, false, &n, &u, &v);
    EXPECT_NEAR(n.Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(u.Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(n.Dot(u), 0.0f, 1e-5f);
    ExpectNear(v, n.Cross(u));
  }
  Vector3 n, u, v;
  mth::OrthonormalFrame(Vector3(1e-8f, 0, 0), false, &n, &u, &v);
  EXPECT_EQ(n, Vector3());
  EXPECT_EQ(u, Vector3());
  EXPECT_EQ(v, Vector3());
  // The first perpendicular's two forms.
  mth::OrthonormalFrame(Vector3(1, 0, 0), true, &n, &u, &v);
  ExpectNear(u, Vector3(0, 0, 1));
  mth::OrthonormalFrame(Vector3(0, 1, 0), true, &n, &u, &v);
  ExpectNear(u, Vector3(0, 0, -1));
}

TEST(GeomHelpers, SegmentsAgainstSpheres) {
  const Vector3 centre(0, 0, 0);
  struct Case {
    Vector3 origin, direction;
    bool hit;
    Vector3 point;
  } const cases[] = {
      {{-1, 1, 0}, {2, 0, 0}, true, {0, 1, 0}},          // tangent: the touching point
      {{-3, 0.5f, 0}, {6, 0, 0}, true, {0, 0.5f, 0}},    // crossing: the middle of the chord
      {{-0.2f, 0.1f, 0}, {0.4f, 0, 0}, true, {0, 0.1f, 0}},  // inside: the point nearest the centre
      {{0.5f, 0, 0}, {3, 0, 0}, true, {0.5f, 0, 0}},     // starts inside
      {{-3, 2, 0}, {6, 0, 0}, false, {}},                // passes above
      {{2, 0, 0}, {3, 0, 0}, false, {}},                 // points away
      {{-5, 0, 0}, {2, 0, 0}, false, {}},                // stops short
  };
  for (const Case& c : cases) {
    Vector3 p;
    ASSERT_EQ(mth::SegmentSphere(c.origin, c.direction, centre, 1.0f, &p), c.hit) << c.origin.x << " " << c.origin.y;
    if (c.hit) ExpectNear(p, c.point);
  }
  ExpectNear(mth::ClosestPointOnSegment(Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(5, 1, 0)), Vector3(2, 0, 0));
  ExpectNear(mth::ClosestPointOnSegment(Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0.5f, 3, 0)), Vector3(0.5f, 0, 0));
}

TEST(GeomHelpers, SweptSphereAgainstSegment) {
  const Vector3 origin(-1, 0, 0), direction(2, 0, 0);
  mth::SegmentSweepContact contact;
  // Touching at the start.
  ASSERT_TRUE(mth::SweepSphereSegment(Vector3(0, 0, 0.5f), 1.0f, Vector3(0, 0, 5), origin, direction, &contact));
  EXPECT_EQ(contact.m_Time, -1.0f);
  EXPECT_EQ(contact.m_Code, mth::kSegmentContactStart);
  // Falling onto the segment: met at 0.4 of the movement, normal up.
  ASSERT_TRUE(mth::SweepSphereSegment(Vector3(0.5f, 0, 5), 1.0f, Vector3(0, 0, -10), origin, direction, &contact));
  EXPECT_NEAR(contact.m_Time, 0.4f, 1e-5f);
  EXPECT_EQ(contact.m_Code, mth::kSegmentContact);
  ExpectNear(contact.m_Point, Vector3(0.5f, 0, 0));
  // Rising into it from below: the normal points down.
  ASSERT_TRUE(mth::SweepSphereSegment(Vector3(0, 0, -5), 1.0f, Vector3(0, 0, 10), origin, direction, &contact));
  EXPECT_NEAR(contact.m_Time, 0.4f, 1e-5f);
  EXPECT_EQ(contact.m_Code, mth::kSegmentContactStart);
  // Past an end: the contact point is clamped to the end.
  ASSERT_TRUE(mth::SweepSphereSegment(Vector3(3, 0, 0), 1.0f, Vector3(-4, 0, 0), origin, direction, &contact));
  EXPECT_NEAR(contact.m_Time, 0.25f, 1e-5f);
  ExpectNear(contact.m_Point, Vector3(1, 0, 0));
  // Too short a movement, or a miss.
  EXPECT_FALSE(mth::SweepSphereSegment(Vector3(0, 0, 5), 1.0f, Vector3(0, 0, -2), origin, direction, &contact));
  EXPECT_FALSE(mth::SweepSphereSegment(Vector3(0, 3, 5), 1.0f, Vector3(0, 0, -10), origin, direction, &contact));
}

TEST(GeomHelpers, SlabTestNarrowsEntryAndExitAcrossAxes) {
  // Moving interval above the fixed one, closing at speed 2.
  mth::SlabState s{0.0f, 10.0f};
  ASSERT_TRUE(mth::SlabTest(4, 6, 0, 2, 2.0f, s, 10.0f));
  EXPECT_EQ(s.m_Enter, 1.0f);
  EXPECT_EQ(s.m_Exit, 3.0f);
  EXPECT_EQ(s.m_Side, 0);
  EXPECT_EQ(s.m_Moving[0], 4.0f);
  EXPECT_EQ(s.m_Fixed[1], 2.0f);
  // Axes that the shapes would leave later keep the earlier exit, whether
  // they start apart or overlapping.
  ASSERT_TRUE(mth::SlabTest(4, 16, 0, 2, 2.0f, s, 10.0f));
  EXPECT_EQ(s.m_Exit, 3.0f);
  ASSERT_TRUE(mth::SlabTest(0, 10, 2, 3, 1.0f, s, 10.0f));
  EXPECT_EQ(s.m_Exit, 3.0f);
  // A later entry on another axis, from below.
  ASSERT_TRUE(mth::SlabTest(0, 1, 3, 4, -1.0f, s, 10.0f));
  EXPECT_EQ(s.m_Enter, 2.0f);
  EXPECT_EQ(s.m_Side, 1);
  // An entry after the exit separates them.
  EXPECT_FALSE(mth::SlabTest(0, 1, 4.5f, 5, -1.0f, s, 10.0f));

  struct Case {
    float m0, m1, f0, f1, speed, maxTime;
    bool result;
  } const cases[] = {
      {4, 6, 0, 2, 0, 10, false},    // above and not closing
      {4, 6, 0, 2, -1, 10, false},   // above and moving away
      {0, 1, 3, 4, 1, 10, false},    // below and moving away
      {4, 6, 0, 2, 2, 0.5f, false},  // met after the maximum time
      {0, 3, 2, 4, 0, 10, true},     // overlapping, at rest
      {0, 3, 2, 4, 5, 10, true},     // overlapping, leaving
  };
  for (const Case& c : cases) {
    mth::SlabState state{0.0f, c.maxTime};
    EXPECT_EQ(mth::SlabTest(c.m0, c.m1, c.f0, c.f1, c.speed, state, c.maxTime), c.result) << c.m0 << " " << c.speed;
  }
}

TEST(GeomHelpers, ClippingAgainstPlanesAndEdges) {
  const Vector3 square[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  Vector3 out[mth::kEdgeClipPoints];
  // x <= 0.5 keeps a rectangle with two new corners.
  ASSERT_EQ(mth::ClipToPlane(Vector3(1, 0, 0), 0.5f, square, 4, out, 8), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_LE(out[i].x, 0.5f);
  EXPECT_EQ(mth::ClipToPlane(Vector3(1, 0, 0), -2.0f, square, 4, out, 8), 0u);  // all outside
  EXPECT_EQ(mth::ClipToPlane(Vector3(1, 0, 0), 0.5f, square, 4, out, 3), 0u);   // no room
  // A point on the plane (within the tolerance) is kept once, not split.
  const Vector3 touching[3] = {{0, 0, 0}, {-1, 1, 0}, {-1, -1, 0}};
  EXPECT_EQ(mth::ClipToPlane(Vector3(1, 0, 0), 0.0f, touching, 3, out, 8), 3u);
  // A segment: the outside end moves to the crossing.
  const Vector3 segment[2] = {{-2, 0, 0}, {2, 0, 0}};
  ASSERT_EQ(mth::ClipToPlane(Vector3(1, 0, 0), 1.0f, segment, 2, out, 2), 2u);
  ExpectNear(out[1], Vector3(1, 0, 0));
  ExpectNear(out[0], Vector3(-2, 0, 0));

  // A segment across a triangle keeps the part inside the triangle's edges,
  // for either winding.
  const Vector3 triangle[3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  const Vector3 reversed[3] = {{0, 0, 0}, {0, 4, 0}, {4, 0, 0}};
  const Vector3 across[2] = {{-1, 1, 0}, {5, 1, 0}};
  for (const Vector3* t : {triangle, reversed}) {
    ASSERT_EQ(mth::ClipToTriangleEdges(t, across, 2, out), 2u);
    ExpectNear(out[0], Vector3(0, 1, 0));
    ExpectNear(out[1], Vector3(3, 1, 0));
  }
  // A big square clipped to a smaller quad is the quad.
  const Vector3 big[4] = {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}};
  ASSERT_EQ(mth::ClipToQuadEdges(square, big, 4, out), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(std::fabs(out[i].x) + std::fabs(out[i].y), 2.0f, 1e-5f);
  // Polygons beyond the work room are refused.
  std::vector<Vector3> many(mth::kEdgeClipPoints + 1, Vector3(0.1f, 0.1f, 0));
  EXPECT_EQ(mth::ClipToTriangleEdges(triangle, many.data(), static_cast<uint32_t>(many.size()), out), 0u);
}

TEST(GeomHelpers, ProjectionsOfTrianglesAndBoxes) {
  struct TriangleCase {
    float values[3];
    int32_t code;
    uint8_t order[3];
  } const triangles[] = {
      {{1, 1, 1}, mth::kProjectAllEqual, {0, 1, 2}},
      {{2, 0, 0}, mth::kProjectLowTie, {1, 2, 0}},
      {{3, 5, 5}, mth::kProjectHighTie, {0, 1, 2}},
      {{4, -1, 2}, mth::kProjectDistinct, {1, 2, 0}},
  };
  for (const TriangleCase& c : triangles) {
    const Vector3 t[3] = {{c.values[0], 9, 0}, {c.values[1], -3, 1}, {c.values[2], 0, 2}};
    mth::TriangleProjection p;
    mth::ProjectTriangle(t, Vector3(1, 0, 0), &p);
    EXPECT_EQ(p.m_Code, c.code) << c.values[0];
    EXPECT_EQ(p.m_Min, std::fmin(c.values[0], std::fmin(c.values[1], c.values[2])));
    EXPECT_EQ(p.m_Max, std::fmax(c.values[0], std::fmax(c.values[1], c.values[2])));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.m_Order[i], c.order[i]) << c.values[0];
  }

  mth::OrientedBox box;
  box.m_Centre = Vector3(10, 0, 0);
  box.m_Axes[0] = Vector3(1, 0, 0);
  box.m_Axes[1] = Vector3(0, 1, 0);
  box.m_Axes[2] = Vector3(0, 0, 1);
  box.m_Half[0] = 1;
  box.m_Half[1] = 2;
  box.m_Half[2] = 3;
  mth::BoxProjection p;
  mth::ProjectBox(box, Vector3(1, 0, 0), &p);  // a face at each end
  EXPECT_EQ(p.m_Code, mth::kProjectBoxFaces);
  EXPECT_EQ(p.m_Min, 9.0f);
  EXPECT_EQ(p.m_Max, 11.0f);
  ASSERT_EQ(p.m_Count, 4u);
  EXPECT_EQ((std::vector<int>{p.m_Low[0], p.m_Low[1], p.m_Low[2], p.m_Low[3]}), (std::vector<int>{0, 2, 4, 6}));
  EXPECT_EQ(p.m_High[0], 7);
  mth::ProjectBox(box, Vector3(0, -1, 1).Normalized(), &p);  // an edge at each end
  EXPECT_EQ(p.m_Code, mth::kProjectBoxEdges);
  ASSERT_EQ(p.m_Count, 2u);
  EXPECT_EQ(p.m_Low[0], 2);  // +y, -z; x free
  EXPECT_EQ(p.m_Low[1], 3);
  EXPECT_NEAR(p.m_Extent, (2.0f + 3.0f) / std::sqrt(2.0f), 1e-5f);
  const Vector3 diagonal = Vector3(-1, 1, 1).Normalized();
  mth::ProjectBox(box, diagonal, &p);  // a vertex at each end
  EXPECT_EQ(p.m_Code, mth::kProjectBoxVertices);
  ASSERT_EQ(p.m_Count, 1u);
  EXPECT_EQ(p.m_Low[0], 1);  // +x, -y, -z
  EXPECT_EQ(p.m_High[0], 6);
  // The support points of the end vertices project onto the ends.
  EXPECT_NEAR(diagonal.Dot(mth::BoxSupportPoint(box, p.m_Low[0])), p.m_Min, 1e-4f);
  EXPECT_NEAR(diagonal.Dot(mth::BoxSupportPoint(box, p.m_High[0])), p.m_Max, 1e-4f);
  ExpectNear(mth::BoxSupportPoint(box, 7), Vector3(11, 2, 3));
  ExpectNear(mth::BoxSupportPoint(box, 0), Vector3(9, -2, -3));
}

TEST(GeomHelpers, ClosestPointsOfSegments) {
  struct Case {
    Vector3 a0, a1, b0, b1, onA, onB;
  } const cases[] = {
      {{0, 0, 0}, {2, 0, 0}, {1, -1, 1}, {1, 1, 1}, {1, 0, 0}, {1, 0, 1}},  // crossing at a distance
      {{0, 0, 0}, {2, 0, 0}, {3, -1, 1}, {3, 1, 1}, {2, 0, 0}, {3, 0, 1}},  // beyond a's end
      {{0, 0, 0}, {4, 0, 0}, {1, 1, 0}, {7, 1, 0}, {2.5f, 0, 0}, {2.5f, 1, 0}},  // parallel, overlapping
      {{0, 0, 0}, {1, 0, 0}, {3, 1, 0}, {5, 1, 0}, {1, 0, 0}, {3, 1, 0}},  // parallel, apart
  };
  for (const Case& c : cases) {
    Vector3 onA, onB;
    mth::ClosestPointsOfSegments(c.a0, c.a1, c.b0, c.b1, &onA, &onB);
    ExpectNear(onA, c.onA);
    ExpectNear(onB, c.onB);
  }
}

class HalfCost final : public mth::CostCallback {
 public:
  float GetFactor(const Vector3&, const Vector3&) override { return 0.5f; }
};

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(DistanceCostFilter, FactorsOfFlagsRulesAndCallbacks) {
  HalfCost half;
  const mth::CostFilterEntry entries[] = {
      {0, {0xFFFFFFF0u, 0x0003, Bits(3.0f)}},  // mask sign-extended; needs flags 0x30000
      {0, {0x1, 0, Bits(5.0f)}},
      {1, {0x04, Bits(2.0f), 0}},
      {1, {0x08, Bits(10.0f), 0}},
      {2, {0, 0, 0}, &half},
      {7, {0, 0, 0}},  // ignored
  };
  mth::DistanceCostFilter filter(entries, 6);
  const Vector3 from(0, 0, 0), to(3, 4, 0);
  EXPECT_EQ(filter.Distance(from, to), 5.0f);
  EXPECT_EQ(filter.CostWithFlags(from, to, 0, 0), 2.5f);
  EXPECT_EQ(filter.CostWithFlags(from, to, 0x04, 0), 5.0f);
  EXPECT_EQ(filter.CostWithFlags(from, to, 0, 0x0C), 50.0f);
  EXPECT_EQ(filter.CostWithFlags(from, to, 0x04, 0x04), 5.0f);  // once per flag
  struct Case {
    uint64_t mask;
    uint32_t query;
    float cost;
  } const cases[] = {
      {0x1, 0, 12.5f},                         // second rule only
      {0xF000000000000000ull, 0x30000, 7.5f},  // first rule: the high bits of its mask
      {0xF000000000000000ull, 0x10000, 2.5f},  // lacks a required flag
      {0x11, 0x30000, 37.5f},                  // both
  };
  for (const Case& c : cases) EXPECT_EQ(filter.CostWithMask(from, to, 0, 0, c.mask, c.query), c.cost) << c.mask;
  filter.SetUserWord(42);
  EXPECT_TRUE(filter.IsUserWord(42));
  EXPECT_FALSE(filter.IsUserWord(41));
}

}  // namespace
}  // namespace storagetest
