// Shared geometry routines of the collision kernels: triangle against box
// and capsule, closest points of segments, the box's reference face, a
// segment through a triangle, plane contacts; the pair sort and the
// near-duplicate filter of the simulation.
#include <gtest/gtest.h>

#include "testvectors.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "collision/boxfaceframe.h"
#include "collision/geometryroutines.h"
#include "collision/polygonclipper.h"
#include "collision/triangleoverlap.h"
#include "simulation/pairsort.h"

namespace {

using namespace motion;

using physics_test::V;

// The reference answers are worked out in double with plain arithmetic, apart from the vector code
// under test. A float converts to double exactly, so both sides start from the same input.
struct SatD3 {
  double x, y, z;
};
SatD3 Of(const PhysVector4& v) { return {v.X(), v.Y(), v.Z()}; }
SatD3 Sub(SatD3 a, SatD3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
SatD3 SatCross(SatD3 a, SatD3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double SatDot(SatD3 a, SatD3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Separating axes in double: the box's corners and the triangle's corners
// projected on the 13 axes. Returns the largest gap between the two
// intervals over all axes (normalised): positive means separated.
double LargestGap(const SatD3 t[3], SatD3 h) {
  // The box is centred on the origin and aligned with the axes, so its face normals are the unit
  // vectors and h holds its half extents.
  std::vector<SatD3> axes = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const SatD3 e[3] = {Sub(t[1], t[0]), Sub(t[2], t[1]), Sub(t[0], t[2])};
  // Two edges suffice for the triangle's normal. The loop then adds the nine products of a box
  // edge direction and a triangle edge, giving 3 + 1 + 9 = 13 axes.
  axes.push_back(SatCross(e[0], e[1]));
  for (const SatD3& box : {SatD3{1, 0, 0}, SatD3{0, 1, 0}, SatD3{0, 0, 1}}) {
    for (const SatD3& edge : e) axes.push_back(SatCross(box, edge));
  }
  double gap = -1e300;
  for (const SatD3& a : axes) {
    const double length = std::sqrt(SatDot(a, a));
    // An edge parallel to a box axis, or a triangle without area, gives a product of nearly no
    // length. It names no direction, and dividing by its length would yield noise or NaN.
    if (length < 1e-9) continue;
    double bl = 1e300, bh = -1e300, tl = 1e300, th = -1e300;
    for (int c = 0; c < 8; ++c) {
      // The three bits of c pick the signs of x, y and z: c = 5 is the corner (h.x, -h.y, h.z).
      const SatD3 corner = {(c & 1) ? h.x : -h.x, (c & 2) ? h.y : -h.y, (c & 4) ? h.z : -h.z};
      bl = std::min(bl, SatDot(corner, a));
      bh = std::max(bh, SatDot(corner, a));
    }
    for (int k = 0; k < 3; ++k) {
      tl = std::min(tl, SatDot(t[k], a));
      th = std::max(th, SatDot(t[k], a));
    }
    // One difference is positive when the triangle lies above the box on this axis, the other when
    // it lies below. Box [-1, 1] against triangle [1.5, 2] gives 0.5 and -3, so the gap is 0.5.
    // Dividing by the length makes axes of different lengths comparable.
    gap = std::max(gap, std::max(tl - bh, bl - th) / length);
  }
  return gap;
}

TEST(TriangleOverlapTest, TriangleAgainstBoxAgreesWithBruteForce) {
  std::mt19937 random(1);
  std::uniform_real_distribution<float> size(0.2f, 2.0f);
  std::uniform_real_distribution<float> place(-3.0f, 3.0f);
  std::uniform_real_distribution<float> spread(-1.5f, 1.5f);
  int overlapping = 0, separate = 0;
  for (int i = 0; i < 20000; ++i) {
    const PhysVector4 h = V(size(random), size(random), size(random));
    const PhysVector4 c = V(place(random), place(random), place(random));
    // The corners scatter around a common centre, which keeps the triangle's size independent of
    // its place and makes both outcomes frequent.
    const PhysVector4 t[3] = {PhysVector4::Add(c, V(spread(random), spread(random), spread(random))),
                              PhysVector4::Add(c, V(spread(random), spread(random), spread(random))),
                              PhysVector4::Add(c, V(spread(random), spread(random), spread(random)))};
    const SatD3 td[3] = {Of(t[0]), Of(t[1]), Of(t[2])};
    const double gap = LargestGap(td, Of(h));
    if (std::fabs(gap) < 1e-4) continue;  // too close to call in floats
    const bool overlaps = gap < 0;
    ASSERT_EQ(TriangleOverlapsBox(t[0], t[1], t[2], h), overlaps) << "case " << i << " gap " << gap;
    (overlaps ? overlapping : separate) += 1;
  }
  // These floors keep the comparison meaningful: a generator or a skip rule that left almost one
  // outcome alone would fail here instead of passing quietly.
  EXPECT_GT(overlapping, 2000);
  EXPECT_GT(separate, 2000);
}

// The random comparison skips gaps near zero, so these cases fix the rule there: touching, a gap
// of exactly 0, counts as overlapping. Triangles shrunk to one point must behave as that point.
TEST(TriangleOverlapTest, TriangleAgainstBoxEdgeCases) {
  const PhysVector4 h = V(1, 1, 1);
  const struct {
    const char* name;
    PhysVector4 t[3];
    bool overlaps;
  } cases[] = {
      {"its plane touches a face", {V(-3, -3, 1), V(3, -3, 1), V(0, 3, 1)}, true},
      {"a corner touches a face", {V(0, 0, 1), V(0.5f, 0, 5), V(0, 0.5f, 5)}, true},
      {"wholly inside", {V(-0.5f, 0, 0), V(0.5f, 0, 0), V(0, 0.5f, 0.5f)}, true},
      {"around the box", {V(-10, -10, 0), V(10, -10, 0), V(0, 10, 0)}, true},
      // The box axes and the plane overlap; x + y >= 2.2 on the triangle
      // separates it along z x edge.
      {"apart only across an edge", {V(2, 0.2f, 0), V(0.2f, 2, 0), V(3, 3, 10)}, false},
      {"apart along x", {V(1.01f, 0, 0), V(2, 1, 0), V(2, 0, 1)}, false},
      {"degenerate, inside", {V(0.5f, 0.5f, 0.5f), V(0.5f, 0.5f, 0.5f), V(0.5f, 0.5f, 0.5f)}, true},
      {"degenerate, on a corner", {V(1, 1, 1), V(1, 1, 1), V(1, 1, 1)}, true},
      {"degenerate, outside", {V(1.5f, 0, 0), V(1.5f, 0, 0), V(1.5f, 0, 0)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(TriangleOverlapsBox(c.t[0], c.t[1], c.t[2], h), c.overlaps) << c.name;
}

// Clamping t to [0, 1] turns the nearest point of the line into the nearest point of the segment.
// The ends must differ, since the squared length is the divisor.
double PointSegmentDistance(SatD3 p, SatD3 a, SatD3 b) {
  const SatD3 ab = Sub(b, a);
  double t = SatDot(Sub(p, a), ab) / SatDot(ab, ab);
  t = std::clamp(t, 0.0, 1.0);
  const SatD3 q = {a.x + t * ab.x, a.y + t * ab.y, a.z + t * ab.z};
  const SatD3 d = Sub(p, q);
  return std::sqrt(SatDot(d, d));
}

// The point is projected onto the triangle's plane. If the projection falls inside, the height is
// the distance; otherwise the nearest point lies on an edge and the smallest edge distance is
// taken. The triangle must have area, or the normal divides by zero.
double PointTriangleDistance(SatD3 p, const SatD3 t[3]) {
  const SatD3 n0 = SatCross(Sub(t[1], t[0]), Sub(t[2], t[0]));
  const double length = std::sqrt(SatDot(n0, n0));
  const SatD3 n = {n0.x / length, n0.y / length, n0.z / length};
  const double height = SatDot(Sub(p, t[0]), n);
  const SatD3 q = {p.x - height * n.x, p.y - height * n.y, p.z - height * n.z};
  bool inside = true;
  // The product of an edge and the vector to q points along n when q is on the inner side. As n
  // comes from the same corner order, either winding works, and a point on an edge counts as
  // inside.
  for (int k = 0; k < 3; ++k) inside = inside && SatDot(SatCross(Sub(t[(k + 1) % 3], t[k]), Sub(q, t[k])), n) >= 0;
  if (inside) return std::fabs(height);
  double best = 1e300;
  for (int k = 0; k < 3; ++k) best = std::min(best, PointSegmentDistance(p, t[k], t[(k + 1) % 3]));
  return best;
}

// Distance of a segment to a triangle by dense sampling of the segment.
double SampledDistance(SatD3 p, SatD3 d, const SatD3 t[3]) {
  double best = 1e300;
  // For the caller's directions, at most 1.74 long, neighbouring samples are under 0.0018 apart,
  // so some sample is within 0.0009 of the true closest point. The result can only err upwards, by
  // less than the caller's margin of 4e-3.
  for (int i = 0; i <= 1000; ++i) {
    const double s = i / 1000.0;
    best = std::min(best, PointTriangleDistance({p.x + s * d.x, p.y + s * d.y, p.z + s * d.z}, t));
  }
  return best;
}

// The capsule's axis runs from p to p + d. The routine takes both that full vector and its unit
// direction, so d must not be zero.
bool Capsule(const PhysVector4 t[3], const PhysVector4& p, const PhysVector4& d, float r) {
  PhysVector4 u = d;
  PhysVector4::Normalize3InPlace(u);
  return SegmentTriangleWithinRadius(t[0], t[1], t[2], p, d, PhysVector4::ClearW(u), PhysVector4::Splat(r));
}

TEST(TriangleOverlapTest, CapsuleAgainstTriangleAgreesWithSampledDistance) {
  std::mt19937 random(2);
  std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
  std::uniform_real_distribution<float> radius(0.05f, 0.6f);
  int near = 0, far = 0;
  for (int i = 0; i < 1000; ++i) {
    PhysVector4 t[3];
    for (PhysVector4& v : t) v = V(coordinate(random), coordinate(random), coordinate(random));
    const PhysVector4 p = V(coordinate(random), coordinate(random), coordinate(random));
    const PhysVector4 d = V(coordinate(random), coordinate(random), coordinate(random));
    const float r = radius(random);
    const SatD3 td[3] = {Of(t[0]), Of(t[1]), Of(t[2])};
    const SatD3 n = SatCross(Sub(td[1], td[0]), Sub(td[2], td[0]));
    // The first test drops triangles whose edge product is shorter than 0.01, an area below 0.005;
    // the second drops axes shorter than 0.01. The reference distance divides by the triangle's
    // normal length and would be unreliable there.
    if (SatDot(n, n) < 1e-4 || SatDot(Of(d), Of(d)) < 1e-4) continue;  // keep clear of degenerate input
    const double distance = SampledDistance(Of(p), Of(d), td);
    if (std::fabs(distance - r) < 4e-3) continue;  // within the sampling error
    const bool within = distance < r;
    ASSERT_EQ(Capsule(t, p, d, r), within) << "case " << i << " distance " << distance << " radius " << r;
    (within ? near : far) += 1;
  }
  EXPECT_GT(near, 150);
  EXPECT_GT(far, 150);
}

// The triangle lies in z = 0 with legs of 2 along x and y. Equality counts as within: an axis
// starting 0.5 from the edge on y = 0 is a hit for radius 0.5 and a miss for 0.49.
TEST(TriangleOverlapTest, CapsuleAgainstTriangleEdgeCases) {
  const PhysVector4 t[3] = {V(0, 0, 0), V(2, 0, 0), V(0, 2, 0)};
  const struct {
    const char* name;
    PhysVector4 p, d;
    float r;
    bool within;
  } cases[] = {
      {"crossing the face", V(0.5f, 0.5f, 1), V(0, 0, -2), 0.01f, true},
      {"parallel above the face (caps decide)", V(0.2f, 0.3f, 0.25f), V(0.5f, 0.5f, 0), 0.3f, true},
      {"parallel, too high", V(0.2f, 0.3f, 0.25f), V(0.5f, 0.5f, 0), 0.2f, false},
      {"ending exactly the radius from an edge", V(1, -0.5f, 0), V(0, -1, 0), 0.5f, true},
      {"ending just beyond the radius", V(1, -0.5f, 0), V(0, -1, 0), 0.49f, false},
      {"ending exactly on the face", V(0.5f, 0.5f, 1), V(0, 0, -1), 0.001f, true},
      {"end projecting onto an edge line", V(1, 0, 0.3f), V(0, -1, 1), 0.3f, true},
      {"far away", V(5, 5, 5), V(1, 0, 0), 1.0f, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Capsule(t, c.p, c.d, c.r), c.within) << c.name;
}

// s and t are fractions along the segments, so the two points compared are x0 + s * dx and y0 + t
// * dy.
double SegmentGap(SatD3 x0, SatD3 dx, SatD3 y0, SatD3 dy, double s, double t) {
  const SatD3 d =
      Sub({x0.x + s * dx.x, x0.y + s * dx.y, x0.z + s * dx.z}, {y0.x + t * dy.x, y0.y + t * dy.y, y0.z + t * dy.z});
  return std::sqrt(SatDot(d, d));
}

// In the case clamped at both ends the infinite lines meet at s = 1, t = -1. Holding t at 0 moves
// the best s to 2, which clamps back to 1. Overlapping parallel segments have many closest pairs,
// here s = 0.5 + t / 10, and the expected answer is the one with t = 0.
TEST(TriangleOverlapTest, ClosestPointsOfSegments) {
  const struct {
    const char* name;
    PhysVector4 x0, dx, y0, dy;
    float s, t;
  } cases[] = {
      {"crossing", V(-1, 0, 0), V(2, 0, 0), V(0, -1, 1), V(0, 2, 0), 0.5f, 0.5f},
      {"clamped at both ends", V(0, 0, 0), V(1, 0, 0), V(2, 1, 0), V(1, 1, 0), 1.0f, 0.0f},
      {"parallel, overlapping", V(0, 0, 0), V(10, 0, 0), V(5, 1, 0), V(1, 0, 0), 0.5f, 0.0f},
      {"parallel, apart", V(0, 0, 0), V(1, 0, 0), V(3, 1, 0), V(1, 0, 0), 1.0f, 0.0f},
      {"a point against a segment", V(0, 0, 0), V(0, 0, 0), V(-1, 1, 0), V(2, 0, 0), 0.0f, 0.5f},
      {"a segment against a point", V(-1, 1, 0), V(2, 0, 0), V(0, 0, 0), V(0, 0, 0), 0.5f, 0.0f},
  };
  for (const auto& c : cases) {
    // Both start outside [0, 1], so an output that is left unwritten cannot pass for an answer.
    float s = -1, t = -1;
    ClosestPointsOfSegments(c.x0, c.dx, c.y0, c.dy, s, t);
    EXPECT_FLOAT_EQ(s, c.s) << c.name;
    EXPECT_FLOAT_EQ(t, c.t) << c.name;
  }
  // Random segments: the distance at (s, t) is the smallest over a grid.
  std::mt19937 random(4);
  std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
  for (int i = 0; i < 200; ++i) {
    PhysVector4 v[4];
    for (PhysVector4& x : v) x = V(coordinate(random), coordinate(random), coordinate(random));
    float s, t;
    // Of the four random vectors, v[0] and v[2] are the starting points and v[1] and v[3] the
    // directions.
    ClosestPointsOfSegments(v[0], v[1], v[2], v[3], s, t);
    ASSERT_TRUE(s >= 0 && s <= 1 && t >= 0 && t <= 1);
    const double got = SegmentGap(Of(v[0]), Of(v[1]), Of(v[2]), Of(v[3]), s, t);
    double best = 1e300;
    for (int a = 0; a <= 100; ++a) {
      for (int b = 0; b <= 100; ++b)
        best = std::min(best, SegmentGap(Of(v[0]), Of(v[1]), Of(v[2]), Of(v[3]), a / 100.0, b / 100.0));
    }
    // The check is one-sided because the grid can miss the true minimum: the routine may be closer
    // than every grid point, but must not be farther by more than rounding.
    EXPECT_LE(got, best + 1e-4) << "case " << i;
  }
}

// Among the axes on which the point lies beyond the box, the smallest excess wins and a tie goes
// to the earlier axis. For (-2, -2.5, 0) against (1, 2, 1) the excesses are 1 and 0.5, so y wins,
// with the point's sign. With no excess the answer is x, even if another face is nearer, and x = 0
// gives -x.
TEST(BoxFaceFrameTest, PicksTheFaceAndItsSidePlanes) {
  const struct {
    const char* name;
    PhysVector4 p, h;
    float normal[3];
  } cases[] = {
      {"inside: x", V(0.1f, 0.9f, 0.3f), V(1, 1, 1), {1, 0, 0}},
      {"inside, negative x", V(-0.1f, 0, 0), V(1, 1, 1), {-1, 0, 0}},
      {"beyond y only", V(0.5f, 3, 0.2f), V(1, 1, 1), {0, 1, 0}},
      {"the smaller excess", V(-2, -2.5f, 0), V(1, 2, 1), {0, -1, 0}},
      {"x and y tie: x", V(2, 2, 0), V(1, 1, 1), {1, 0, 0}},
      {"y and z tie: y", V(0, -2, 2), V(1, 1, 1), {0, -1, 0}},
      {"beyond z", V(0, 0, -4), V(1, 2, 3), {0, 0, -1}},
      {"on a face counts as inside", V(0, 0, -3), V(1, 2, 3), {-1, 0, 0}},
  };
  for (const auto& c : cases) {
    PhysVector4 normal;
    PhysVector4 planes[4];
    BoxFaceFrame(c.p, c.h, normal, planes);
    EXPECT_EQ(normal.X(), c.normal[0]) << c.name;
    EXPECT_EQ(normal.Y(), c.normal[1]) << c.name;
    EXPECT_EQ(normal.Z(), c.normal[2]) << c.name;
    // The other two axes, +a, -a, +b, -b, at their half extents.
    std::vector<int> others;
    // The normal has one non-zero lane; the two remaining axes are gathered in rising order, the
    // order in which the side planes are expected.
    for (int k = 0; k < 3; ++k) {
      if (normal.Lane(k) == 0.0f) others.push_back(k);
    }
    ASSERT_EQ(others.size(), 2u) << c.name;
    for (int i = 0; i < 4; ++i) {
      // For a normal along y the planes are +x, -x, +z, -z: i / 2 picks the axis and the parity of
      // i the sign. The fourth lane holds the half extent, so a point is inside where its product
      // with the plane's normal is at most that.
      const int axis = others[i / 2];
      const float sign = i % 2 == 0 ? 1.0f : -1.0f;
      for (int k = 0; k < 3; ++k) EXPECT_EQ(planes[i].Lane(k), k == axis ? sign : 0.0f) << c.name << " plane " << i;
      EXPECT_EQ(planes[i].W(), c.h.Lane(axis)) << c.name << " plane " << i;
    }
  }
}

TEST(SegmentTriangleTest, HitsWithinTheBarycentricSlack) {
  CollisionTriangle triangle{};
  triangle.q[0] = V(0, 0, 0);
  triangle.q[1] = V(1, 0, 0);
  triangle.q[2] = V(0, 1, 0);
  // The slack applies to the barycentric coordinates. With legs of 1, x = -0.005 still passes and
  // x = -0.02 does not; at (0.52, 0.5) the third coordinate is 1 - 1.02 = -0.02, which fails too.
  triangle.tolerance = PhysVector4::Splat(0.01f);
  const struct {
    const char* name;
    PhysVector4 start, d;
    bool hit;
    // For this triangle, whose edge product has length 1, t is the start's height over the plane
    // and is not divided by the segment's drop: 1 for drops of 2, 1 and 0.5 alike. The segment
    // reaches the plane if t is no larger than the drop, so 1 against 0.5 misses. Heading away
    // gives -1.
    float t;  // NAN: not written
  } cases[] = {
      {"through the inside", V(0.2f, 0.2f, 1), V(0, 0, -2), true, 1},
      {"through a vertex within the slack", V(-0.005f, 0, 1), V(0, 0, -2), true, 1},
      {"past an edge by more than the slack", V(-0.02f, 0.3f, 1), V(0, 0, -2), false, NAN},
      {"past the long edge", V(0.52f, 0.5f, 1), V(0, 0, -2), false, NAN},
      {"ending exactly on it", V(0.2f, 0.2f, 1), V(0, 0, -1), true, 1},
      {"too short", V(0.2f, 0.2f, 1), V(0, 0, -0.5f), false, 1},
      {"pointing away", V(0.2f, 0.2f, 1), V(0, 0, 3), false, -1},
      {"in the plane", V(-1, 0.2f, 0), V(3, 0, 0), false, NAN},
  };
  for (const auto& c : cases) {
    // NaN survives only if t is not written. A segment in the plane or past an edge leaves it
    // alone, while one that is too short or points away writes it and still returns false. A
    // caller may therefore not take a written t for a hit.
    PhysVector4 t = PhysVector4::Splat(NAN);
    EXPECT_EQ(SegmentHitsTriangle(triangle, c.start, c.d, t), c.hit) << c.name;
    if (std::isnan(c.t)) {
      EXPECT_TRUE(std::isnan(t.X())) << c.name;
    } else {
      for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(t.Lane(k), c.t) << c.name;
    }
  }
}

// The plane's fourth lane is its offset along the normal. The low point is 0.05 above the plane,
// less than the radius 0.1, and gives no contact.
TEST(PlaneContactTest, PointsAboveTheThresholdBecomeContacts) {
  const PhysVector4 plane = PhysVector4::Make(0, 0, 1, 0.5f);  // z = 0.5
  const PhysVector4 r = PhysVector4::Splat(0.1f);
  const ClippedPoint high = {1, 2, 1.5f, 7};
  const ClippedPoint higher = {3, 4, 2.5f, 8};
  const ClippedPoint low = {5, 6, 0.55f, 9};
  const struct {
    const char* name;
    ClippedPoint a, b;
    uint32_t start, limitWord;
    std::vector<uint32_t> features;
  } cases[] = {
      {"both", high, higher, 0, 8, {7, 8}},
      {"the second only", low, higher, 0, 8, {8}},
      {"room for one more", high, higher, 2, 0x80000003u, {7}},  // bit 31 is not part of the limit
      {"neither", low, low, 0, 8, {}},
  };
  for (const auto& c : cases) {
    ContactPoint contacts[8] = {};
    // The count goes in as the number of contacts already stored and comes back raised; new ones
    // are appended after them.
    uint32_t count = c.start;
    EmitPlaneContacts(c.a, c.b, plane, r, contacts, count, c.limitWord);
    ASSERT_EQ(count, c.start + c.features.size()) << c.name;
    for (size_t i = 0; i < c.features.size(); ++i) EXPECT_EQ(contacts[c.start + i].featureId, c.features[i]) << c.name;
  }
  ContactPoint contacts[2] = {};
  uint32_t count = 0;
  EmitPlaneContacts(high, low, plane, r, contacts, count, 8);
  const ContactPoint& c = contacts[0];
  EXPECT_EQ(c.normal[0], -0.0f);
  EXPECT_EQ(c.normal[2], -1.0f);
  // The high point is 1.5 - 0.5 = 1 above the plane, and taking off the radius leaves 0.9. Point A
  // is moved by the radius towards the plane, to z = 1.4, and point B is the projection onto it.
  EXPECT_FLOAT_EQ(c.separation, 0.9f);
  const float a[3] = {1, 2, 1.4f}, b[3] = {1, 2, 0.5f};
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(c.pointA[k], a[k]);
    EXPECT_FLOAT_EQ(c.pointB[k], b[k]);
  }
  EXPECT_EQ(c.featureId, 7u);
  EXPECT_EQ(c.manifoldKey, 0xFFFF0000u);
}

TEST(PairSortTest, RadixSortIsStableOnTheSecondThenFirstSerial) {
  std::mt19937 random(9);
  // Seven values give 7 first serials and at most 25 second ones, so 175 keys at most for 400
  // pairs. Equal keys must occur, and without them stability would go untested.
  std::uniform_int_distribution<uint32_t> serial(0, 6);
  std::vector<BroadPhasePair> pairs;
  for (uint32_t i = 0; i < 400; ++i) {
    // Serials spread over all four bytes; the pointer field tags the input order.
    const uint32_t a = serial(random) * 0x01010101u, b = serial(random) << (8 * (i % 4));
    pairs.push_back({reinterpret_cast<Collidable*>(uintptr_t{i} + 1), nullptr, a, b});
  }
  // A drawn first serial repeats one byte four times, so neither 5 nor 1 can be drawn and the
  // search below finds exactly these two pairs.
  pairs.push_back({nullptr, nullptr, 5, 1});
  pairs.push_back({nullptr, nullptr, 1, 2});
  std::vector<BroadPhasePair> expected = pairs;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const BroadPhasePair& x, const BroadPhasePair& y) { return PairKey(x) < PairKey(y); });
  std::vector<BroadPhasePair> scratch(pairs.size());
  RadixSortPairs(pairs.data(), static_cast<uint32_t>(pairs.size()), scratch.data());
  for (size_t i = 0; i < pairs.size(); ++i) {
    // The tag exposes equal keys that changed their order; the key check that follows exposes
    // serials that did not travel with their tag.
    ASSERT_EQ(pairs[i].a, expected[i].a) << i;
    ASSERT_EQ(PairKey(pairs[i]), PairKey(expected[i])) << i;
  }
  const auto at = [&](uint32_t a, uint32_t b) {
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (pairs[i].serialA == a && pairs[i].serialB == b) return i;
    }
    return pairs.size();
  };
  // The second serial weighs more: 1 comes before 2, although the first serials, 5 and 1, are the
  // other way round.
  EXPECT_LT(at(5, 1), at(1, 2));
}

// Keys that share some of their bytes: the sort passes over only the bytes
// that differ, so it ends in the scratch after an odd number of passes and
// must bring the pairs back; with every key alike it must leave them be.
TEST(PairSortTest, RadixSortIsStableWhicheverBytesTheKeysShare) {
  const struct {
    const char* name;
    // The masks leave 2, 1, 1, 3, 0 and 8 bytes free to vary, which covers odd and even numbers of
    // passes as well as none.
    uint32_t maskA, maskB;  // the serials' bytes that vary
  } cases[] = {
      {"serials below 256", 0xFFu, 0xFFu},
      {"the first serial's low byte only", 0xFFu, 0u},
      {"the second serial's high byte only", 0u, 0xFF000000u},
      {"three bytes", 0x00FF00FFu, 0x0000FF00u},
      {"every key alike", 0u, 0u},
      {"every byte", 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(11);
    // Few values per byte, so that equal keys are common.
    std::uniform_int_distribution<uint32_t> byte(0, 5);
    const auto draw = [&](uint32_t mask) {
      const uint32_t low = byte(random), middle = byte(random), high = byte(random);
      // The low value fills all four bytes, then the others change the second and the highest
      // byte, so the bytes are not mere copies of one another. Bits outside the mask come from a
      // constant: mask 0xFF with low = 3 gives 0x12345603.
      const uint32_t spread = (low * 0x01010101u) ^ (middle << 8) ^ (high << 24);
      return (0x12345678u & ~mask) | (spread & mask);
    };
    std::vector<BroadPhasePair> pairs;
    for (uint32_t i = 0; i < 300; ++i) {
      const uint32_t a = draw(c.maskA);
      pairs.push_back({reinterpret_cast<Collidable*>(uintptr_t{i} + 1), nullptr, a, draw(c.maskB)});
    }
    std::vector<BroadPhasePair> expected = pairs;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const BroadPhasePair& x, const BroadPhasePair& y) { return PairKey(x) < PairKey(y); });
    std::vector<BroadPhasePair> scratch(pairs.size(), BroadPhasePair{nullptr, nullptr, 0, 0});
    RadixSortPairs(pairs.data(), static_cast<uint32_t>(pairs.size()), scratch.data());
    for (size_t i = 0; i < pairs.size(); ++i) {
      ASSERT_EQ(pairs[i].a, expected[i].a) << i;
      ASSERT_EQ(PairKey(pairs[i]), PairKey(expected[i])) << i;
    }
  }
}

// Only points strictly closer than the distance are dropped. With three near the first, slot 1
// receives point 4, then point 3, then point 2, which is far enough away and stays. Moving on
// without testing the slot again would keep point 4.
TEST(PairSortTest, NearDuplicatePointsKeepTheEarlier) {
  const struct {
    const char* name;
    std::vector<PhysVector4> points;
    float distance;
    std::vector<float> keptValues;
  } cases[] = {
      {"exactly the distance apart", {V(0, 0, 0), V(0.5f, 0, 0)}, 0.5f, {0, 1}},
      {"closer", {V(0, 0, 0), V(0.25f, 0, 0)}, 0.5f, {0}},
      // The last point moves into each removed place and is looked at again.
      {"three near the first", {V(0, 0, 0), V(0.1f, 0, 0), V(5, 0, 0), V(0, 0.1f, 0), V(0, 0, 0.1f)}, 0.5f, {0, 2}},
      {"one point", {V(0, 0, 0)}, 0.5f, {0}},
  };
  for (const auto& c : cases) {
    std::vector<PhysVector4> points = c.points;
    std::vector<float> values;
    for (size_t i = 0; i < points.size(); ++i) {
      values.push_back(static_cast<float>(i));
      // The fourth lane carries ten times the index, tying each point to its entry in the separate
      // value array. It must not count towards the distance: points 0.25 apart whose fourth lanes
      // are 0 and 10 are still duplicates.
      points[i] = PhysVector4::Make(points[i].X(), points[i].Y(), points[i].Z(), static_cast<float>(i) * 10);
    }
    const uint32_t n =
        RemoveNearDuplicatePoints(values.data(), points.data(), static_cast<uint32_t>(points.size()), c.distance);
    ASSERT_EQ(n, c.keptValues.size()) << c.name;
    // Only the first n entries are results; what remains behind them is not looked at.
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(values[i], c.keptValues[i]) << c.name;
      EXPECT_EQ(points[i].W(), c.keptValues[i] * 10) << c.name << ": the fourth word moves with its point";
    }
  }
}

}  // namespace
