// Convex distance kernels: the fixed cases of the iteration, and every
// kernel against a brute-force polytope distance on random separated pairs.
#include "collision/gjkdistance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "library_fixture.h"
#include "testvectors.h"
#include "runtime/convexhullbuilder.h"
#include "runtime/convexshapebuilder.h"

namespace {

using namespace motion;

using physics_test::V;

// An unturned box reaching from at - half to at + half: centre x 3 with half extent 1 covers x
// from 2 to 4.
GjkBoxProxy Box(const PhysVector4& at, const PhysVector4& half) {
  return {{V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)}, at, half};
}

void ExpectNear3(const PhysVector4& v, float x, float y, float z, float tolerance = 1e-5f) {
  EXPECT_NEAR(v.X(), x, tolerance);
  EXPECT_NEAR(v.Y(), y, tolerance);
  EXPECT_NEAR(v.Z(), z, tolerance);
}

TEST(CollisionDistanceTest, TwoBoxesFaceToFace) {
  GjkDistanceResult r;
  GjkDistanceBoxBox(r, Box(V(0, 0, 0), V(1, 1, 1)), Box(V(3, 0.5f, 0.2f), V(1, 1, 1)), kGjkMaxIterations);
  ExpectNear3(r.distance, 1, 1, 1);
  EXPECT_NEAR(r.distance.W(), 1.0f, 1e-5f) << "the distance fills all four lanes";
  // The faces x = 1 and x = 2 are parallel, so many point pairs are equally near. The expected one
  // is the middle of the shared area: y overlaps from -0.5 to 1, middle 0.25, and z from -0.8 to
  // 1, middle 0.1.
  ExpectNear3(r.pointA, 1, 0.25f, 0.1f);
  ExpectNear3(r.pointB, 2, 0.25f, 0.1f);
}

TEST(CollisionDistanceTest, IterationLimits) {
  const GjkBoxProxy a = Box(V(0, 0, 0), V(1, 1, 1));
  const GjkBoxProxy b = Box(V(3, 0.5f, 0.2f), V(1, 1, 1));
  GjkDistanceResult r;
  // No iteration: the initial points, corner (+, +, +) of each box.
  for (int32_t limit : {0, -3}) {
    GjkDistanceBoxBox(r, a, b, limit);
    ExpectNear3(r.pointA, 1, 1, 1);
    ExpectNear3(r.pointB, 4, 1.5f, 1.2f);
    // The two corners differ by (3, 0.5, 0.2), and 9 + 0.25 + 0.04 = 9.29.
    EXPECT_NEAR(r.distance.X(), std::sqrt(9.29f), 1e-5f);
  }
  // One support pair: corner (-, -, -) of B joins, and the segment from the
  // two B corners to A's first corner is where the run ends.
  GjkDistanceBoxBox(r, a, b, 1);
  ExpectNear3(r.pointA, 1, 1, 1);
  // Seen from A's corner, the two B corners are (3, 0.5, 0.2) and (1, -1.5, -1.8). The step
  // between them is (-2, -2, -2), squared length 12, and the origin projects onto it at (6 + 1 +
  // 0.4) / 12 = 7.4 / 12. The corners therefore weigh 4.6 / 12 and 7.4 / 12, and the nearest
  // difference (1.7667, -0.7333, -1.0333) has squared length 4.72667.
  ExpectNear3(r.pointB, (4.6f * 4 + 7.4f * 2) / 12, (4.6f * 1.5f - 7.4f * 0.5f) / 12, (4.6f * 1.2f - 7.4f * 0.8f) / 12);
  EXPECT_NEAR(r.distance.X(), std::sqrt(4.7266667f), 1e-5f);

  // A convex vertex 0, a segment's p0 and a triangle's t0 are the initial points.
  const GjkSegmentProxy segment = {V(5, 0, 0), V(6, 0, 0)};
  const GjkTriangleProxy triangle = {V(0, 2, 0), V(0, 3, 0), V(1, 2, 0)};
  // The result is not the nearest pair: t2 is closer to p0 (squared distance 20) than t0 is (29),
  // yet t0 comes back because no iteration ran.
  GjkDistanceTriangleSegment(r, triangle, segment, 0);
  ExpectNear3(r.pointA, 0, 2, 0);
  ExpectNear3(r.pointB, 5, 0, 0);
}

TEST(CollisionDistanceTest, PointCases) {
  GjkDistanceResult r;
  GjkDistancePointPoint(r, V(1, 2, 3), V(4, 6, 3), kGjkMaxIterations);
  EXPECT_FLOAT_EQ(r.distance.X(), 5.0f);
  ExpectNear3(r.pointA, 1, 2, 3);
  ExpectNear3(r.pointB, 4, 6, 3);

  // A point on a box face: the segment through the origin leaves no
  // search direction.
  GjkDistanceBoxPoint(r, Box(V(0, 0, 0), V(1, 1, 1)), V(1, 0, 0), kGjkMaxIterations);
  // Corners (1, 1, 1) and (1, -1, -1) differ from the point by (0, -1, -1) and (0, 1, 1). The
  // origin is halfway between, so equal weights rebuild (1, 0, 0) and the distance can be compared
  // exactly.
  EXPECT_EQ(r.distance.X(), 0.0f);
  ExpectNear3(r.pointA, 1, 0, 0);
  ExpectNear3(r.pointB, 1, 0, 0);

  // A point beside a segment, and beyond its end.
  const GjkSegmentProxy s = {V(0, 0, 0), V(2, 0, 0)};
  GjkDistanceSegmentPoint(r, s, V(1, 3, 0), kGjkMaxIterations);
  EXPECT_NEAR(r.distance.X(), 3.0f, 1e-5f);
  ExpectNear3(r.pointA, 1, 0, 0);
  // Past the end p1 the nearest point stays at (2, 0, 0), and the offset (3, 4, 0) has length 5.
  GjkDistanceSegmentPoint(r, s, V(5, 4, 0), kGjkMaxIterations);
  EXPECT_NEAR(r.distance.X(), 5.0f, 1e-5f);
  ExpectNear3(r.pointA, 2, 0, 0);
}

TEST(CollisionDistanceTest, OverlapGivesZeroAndOnePoint) {
  GjkDistanceResult r;
  GjkDistanceBoxBox(r, Box(V(0, 0, 0), V(1, 1, 1)), Box(V(0.5f, 0.3f, -0.2f), V(0.7f, 0.8f, 0.9f)),
                    kGjkMaxIterations);
  EXPECT_EQ(r.distance.X(), 0.0f);
  // Tolerance 0 demands that both points be identical. Where in the overlap they lie is left open.
  ExpectNear3(r.pointA, r.pointB.X(), r.pointB.Y(), r.pointB.Z(), 0.0f);
  const GjkTriangleProxy t = {V(-2, -1, 0), V(2, -1, 0), V(0, 2, 0)};
  // The segment crosses z = 0 at (0.05, 0.05, 0), inside the triangle, so the shapes touch. Unlike
  // the boxes above, this case allows 1e-6 of rounding.
  GjkDistanceTriangleSegment(r, t, {V(0, 0, -1), V(0.1f, 0.1f, 1)}, kGjkMaxIterations);
  EXPECT_NEAR(r.distance.X(), 0.0f, 1e-6f);
}

// Triangles without area: the iteration falls back to edges instead of
// dividing by a zero normal.
TEST(CollisionDistanceTest, ZeroAreaTrianglesStayFinite) {
  struct Case {
    GjkTriangleProxy triangle;
    PhysVector4 point;
    float distance;
  };
  // Each expected distance is measured to the segment or point that the corners collapse to. In
  // the last case that is the end (3, 0, 0), 2 away from (5, 0, 0).
  const Case cases[] = {
      {{V(0, 0, 0), V(0, 0, 0), V(2, 0, 0)}, V(1, 1, 0), 1.0f},          // two corners coincide
      {{V(0, 0, 0), V(1, 0, 0), V(2, 0, 0)}, V(1, 0, 3), 3.0f},          // collinear
      {{V(1, 1, 1), V(1, 1, 1), V(1, 1, 1)}, V(1, 1, 4), 3.0f},          // one point
      {{V(-1, 0, 0), V(1, 0, 0), V(3, 0, 0)}, V(5, 0, 0), 2.0f},         // collinear, beyond the end
  };
  for (const Case& c : cases) {
    GjkDistanceResult r;
    GjkDistanceTrianglePoint(r, c.triangle, c.point, kGjkMaxIterations);
    EXPECT_NEAR(r.distance.X(), c.distance, 1e-5f);
    EXPECT_TRUE(std::isfinite(r.pointA.X()) && std::isfinite(r.pointA.Y()) && std::isfinite(r.pointA.Z()));
    // The case's distance belongs to the bare point, and the box around it reaches closer, so only
    // finiteness is checked here.
    GjkDistanceTriangleBox(r, c.triangle, Box(c.point, V(0.25f, 0.25f, 0.25f)), kGjkMaxIterations);
    EXPECT_TRUE(std::isfinite(r.distance.X()));
  }
}

// Builds a simplex by hand, with the last point as the newest. Vector 0 is zero and vector 1 the
// point, so vector 2, their difference, is the point itself. Vector 3 is the weight, a placeholder
// 1 until GjkReduceSimplex writes the real ones, and feature[0] records the original index so that
// a moved vertex can be noticed.
GjkSimplex SimplexOf(std::initializer_list<PhysVector4> points) {
  GjkSimplex s = {};
  for (const PhysVector4& p : points) {
    GjkSimplexVertex& v = s.vertex[s.count];
    v.feature[0] = s.count;
    v.feature[1] = 0;
    v.vector[0] = PhysVector4::Zero();
    v.vector[1] = p;
    v.vector[2] = p;
    v.vector[3] = PhysVector4::Splat(1.0f);
    ++s.count;
  }
  return s;
}

// Weighted sum of the difference vectors. It is the closest point only after a reduction that
// returned true, because the starting weights of 1 do not add up to 1.
PhysVector4 ClosestOf(const GjkSimplex& s) {
  PhysVector4 sum = PhysVector4::Zero();
  for (uint32_t i = 0; i < s.count; ++i) sum = PhysVector4::MulAdd(sum, s.vertex[i].vector[3], s.vertex[i].vector[2]);
  return sum;
}

TEST(CollisionDistanceTest, SimplexReduction) {
  // A tetrahedron around the origin keeps its four points with barycentric
  // weights that rebuild the origin.
  GjkSimplex s = SimplexOf({V(1, -1, -1), V(-1, 1, -1), V(-1, -1, 1), V(1, 1, 1)});
  ASSERT_TRUE(GjkReduceSimplex(s));
  ASSERT_EQ(s.count, 4u);
  float total = 0;
  for (uint32_t i = 0; i < 4; ++i) total += s.vertex[i].vector[3].X();
  EXPECT_NEAR(total, 1.0f, 1e-6f);
  // The four corners add up to zero, so equal weights of 1/4 rebuild the origin.
  ExpectNear3(ClosestOf(s), 0, 0, 0);

  // The origin below the face opposite the newest point: that face.
  s = SimplexOf({V(1, 0, 1), V(-1, 1, 1), V(-1, -1, 1), V(0, 0, 3)});
  ASSERT_TRUE(GjkReduceSimplex(s));
  // The face lies in z = 1 and the origin projects into it at (0, 0, 1), with weights 1/2, 1/4 and
  // 1/4. The newest point (0, 0, 3) is dropped.
  EXPECT_EQ(s.count, 3u);
  ExpectNear3(ClosestOf(s), 0, 0, 1);

  // A flat tetrahedron whose nearest feature (edge 0-1) holds no newest
  // point reaches the volume case with a zero volume: refused, untouched,
  // instead of 0 / 0 weights.
  s = SimplexOf({V(-1, 1, 0), V(1, 1, 0), V(0, 3, 0), V(0, 2, 0)});
  EXPECT_FALSE(GjkReduceSimplex(s));
  EXPECT_EQ(s.count, 4u);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(s.vertex[k].feature[0], k);

  // Random flat tetrahedra, in the origin's plane or beside it: whatever
  // the outcome, the weights stay finite.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // Even rounds put all four points in z = 0, the origin's own plane; odd rounds put them in a
  // parallel plane at a random height.
  for (int i = 0; i < 2000; ++i) {
    const float z = (i % 2 == 0) ? 0.0f : u(random);
    s = SimplexOf({V(u(random), u(random), z), V(u(random), u(random), z), V(u(random), u(random), z),
                   V(u(random), u(random), z)});
    // A refused simplex has no new weights to judge.
    if (!GjkReduceSimplex(s)) continue;
    for (uint32_t k = 0; k < s.count; ++k) EXPECT_TRUE(std::isfinite(s.vertex[k].vector[3].X())) << i;
  }
}

// ---- random separated pairs against a brute-force distance ----

struct D3 {
  // Double precision, so the reference distance does not share the single-precision arithmetic of
  // the kernels.
  double x, y, z;
};
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

double SegmentOriginDistance(D3 a, D3 b) {
  const D3 e = b - a;
  const double ee = Dot(e, e);
  // t is the origin's projection along the segment, clamped to its ends below. For (1, 1, 0) to
  // (3, 1, 0) it is -2 / 4 = -0.5, which becomes 0 and gives the distance of the first end,
  // sqrt(2). Coinciding ends give t = 0 without dividing by zero.
  double t = ee > 0 ? -Dot(a, e) / ee : 0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const D3 p = a + e * t;
  return std::sqrt(Dot(p, p));
}

// Distance of the origin from triangle (a, b, c): inside the prism over the
// triangle the plane distance, else the nearest edge.
double TriangleOriginDistance(D3 a, D3 b, D3 c) {
  const D3 n = Cross(b - a, c - a);
  const double nn = Dot(n, n);
  double best = std::min({SegmentOriginDistance(a, b), SegmentOriginDistance(b, c), SegmentOriginDistance(c, a)});
  // nn is the squared length of the normal, close to 0 for a triangle without area. Skipping the
  // division then loses nothing, as the edges already gave the distance.
  if (nn > 1e-18) {
    // The normal is not unit length, so t counts in multiples of n. For (0, 0, 2), (2, 0, 2), (0,
    // 2, 2), n is (0, 0, 4) and t = 8 / 16 = 0.5; the projection is (0, 0, 2) and the distance 0.5
    // * 4 = 2.
    const double t = Dot(a, n) / nn;
    const D3 p = n * t;  // the origin's projection
    // The projection is inside when it lies on the inner side of all three edges. Reversing the
    // corner order also reverses n, so the signs hold for either winding.
    if (Dot(Cross(b - a, p - a), n) >= 0 && Dot(Cross(c - b, p - b), n) >= 0 && Dot(Cross(a - c, p - c), n) >= 0) {
      best = std::min(best, std::fabs(t) * std::sqrt(nn));
    }
  }
  return best;
}

// The origin is outside conv(B - A), so its nearest point lies on a face
// that points of the difference triangulate.
double BruteDistance(const std::vector<D3>& a, const std::vector<D3>& b) {
  // All differences between a vertex of B and one of A; their convex hull is the set B - A, whose
  // distance from the origin is the distance between the shapes.
  std::vector<D3> d;
  for (const D3& p : a) {
    for (const D3& q : b) d.push_back(q - p);
  }
  double best = INFINITY;
  // Two points have a single difference, so the loops over pairs and triples add nothing and this
  // line alone gives the answer.
  for (const D3& p : d) best = std::min(best, std::sqrt(Dot(p, p)));
  for (size_t i = 0; i < d.size(); ++i) {
    for (size_t j = i + 1; j < d.size(); ++j) {
      best = std::min(best, SegmentOriginDistance(d[i], d[j]));
      // Triangles through the inside of the hull do no harm: they belong to the set, so they
      // cannot be nearer than its true distance. The work grows with the cube of the differences;
      // two boxes give 64 of them and 41664 triangles.
      for (size_t k = j + 1; k < d.size(); ++k) best = std::min(best, TriangleOriginDistance(d[i], d[j], d[k]));
    }
  }
  return best;
}

enum Kind { kBox, kConvex, kPoint, kSegment, kTriangle };

// Only the proxy that matches the operand's kind is filled in; the others stay zero. The vertices
// describe the same shape for the brute-force distance.
struct Operand {
  GjkBoxProxy box = {};
  GjkConvexProxy convex = {};
  PhysVector4 point = PhysVector4::Zero();
  GjkSegmentProxy segment = {};
  GjkTriangleProxy triangle = {};
  std::vector<D3> vertices;
  double radius = 0;  // of a ball around the centre holding the operand
};

D3 ToD3(const PhysVector4& v) { return {v.X(), v.Y(), v.Z()}; }

class Randomizer {
 public:
  // A fixed seed repeats the run within one toolchain. The standard leaves the distribution's
  // algorithm to the library and the order in which function arguments are evaluated to the
  // compiler, so another toolchain may draw other shapes.
  explicit Randomizer(uint32_t seed) : m_random(seed) {}
  float Uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(m_random); }
  PhysVector4 Direction() {
    for (;;) {
      const PhysVector4 v = V(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1));
      const float l = std::sqrt(PhysVector4::Dot3(v, v).X());
      // Points outside the unit ball are rejected, since the cube's corners would favour the
      // diagonals. Very short vectors are rejected too, because scaling them up would magnify
      // their rounding.
      if (l > 0.1f && l <= 1.0f) return PhysVector4::Mul(v, PhysVector4::Splat(1.0f / l));
    }
  }
  PhysMatrix33 Rotation() { return PhysMatrix33::SetAxisAngle(Direction(), Uniform(0, 6.2831853f)); }

 private:
  std::mt19937 m_random;
};

// Each case has to describe one shape three times over: the proxy for the kernel, the vertices for
// the reference, and a radius around the centre that covers every vertex. If they disagree, the
// comparison or the separation of the pair fails.
Operand MakeOperand(Kind kind, Randomizer& r, const PhysVector4& centre, const ConvexShape& shape) {
  Operand o;
  auto place = [&](const PhysMatrix33& m, const PhysVector4& local) {
    return PhysVector4::Add(PhysMatrix33::Combine(m, local), centre);
  };
  switch (kind) {
    case kBox: {
      const PhysMatrix33 m = r.Rotation();
      const PhysVector4 h = V(r.Uniform(0.1f, 1), r.Uniform(0.1f, 1), r.Uniform(0.1f, 1));
      o.box = {{m.row[0], m.row[1], m.row[2]}, centre, h};
      for (int i = 0; i < 8; ++i) {
        // The bits of i choose the signs: i = 5 gives (+x, -y, +z).
        const PhysVector4 c = V(i & 1 ? h.X() : -h.X(), i & 2 ? h.Y() : -h.Y(), i & 4 ? h.Z() : -h.Z());
        o.vertices.push_back(ToD3(place(m, c)));
      }
      o.radius = std::sqrt(PhysVector4::Dot3(h, h).X());
      break;
    }
    case kConvex: {
      const PhysMatrix33 m = r.Rotation();
      // The proxy keeps the address of the shape, so the shape must outlive the operand.
      o.convex = {{m.row[0], m.row[1], m.row[2]}, centre, &shape};
      for (uint32_t i = 0; i < shape.VertexCount(); ++i) {
        o.vertices.push_back(ToD3(place(m, shape.Vertex(i))));
        // Turning keeps lengths, so the unturned vertices give the right radius.
        o.radius = std::max<double>(o.radius, std::sqrt(PhysVector4::Dot3(shape.Vertex(i), shape.Vertex(i)).X()));
      }
      break;
    }
    case kPoint:
      o.point = centre;
      o.vertices.push_back(ToD3(centre));
      break;
    case kSegment: {
      // The half length is at least 0.05, so the segment never shrinks to a point.
      const PhysVector4 half = PhysVector4::Mul(r.Direction(), PhysVector4::Splat(r.Uniform(0.05f, 1)));
      o.segment = {PhysVector4::Sub(centre, half), PhysVector4::Add(centre, half)};
      o.vertices = {ToD3(o.segment.p0), ToD3(o.segment.p1)};
      o.radius = std::sqrt(PhysVector4::Dot3(half, half).X());
      break;
    }
    case kTriangle: {
      PhysVector4 t[3];
      for (PhysVector4& c : t) {
        const PhysVector4 off = PhysVector4::Mul(r.Direction(), PhysVector4::Splat(r.Uniform(0.1f, 1)));
        c = PhysVector4::Add(centre, off);
        o.radius = std::max<double>(o.radius, std::sqrt(PhysVector4::Dot3(off, off).X()));
        o.vertices.push_back(ToD3(c));
      }
      o.triangle = {t[0], t[1], t[2]};
      break;
    }
  }
  return o;
}

// Moves every proxy, used or not, together with the reference vertices. Leaving the vertices
// behind would make the reference measure another placement. The radius is relative to the centre
// and stays.
void Shift(Operand& o, const PhysVector4& by) {
  o.box.translation = PhysVector4::Add(o.box.translation, by);
  o.convex.translation = PhysVector4::Add(o.convex.translation, by);
  o.point = PhysVector4::Add(o.point, by);
  for (PhysVector4* p : {&o.segment.p0, &o.segment.p1, &o.triangle.t0, &o.triangle.t1, &o.triangle.t2}) {
    *p = PhysVector4::Add(*p, by);
  }
  for (D3& v : o.vertices) v = v + ToD3(by);
}

// a and b choose what MakeOperand fills, and run must read the matching members in the same order;
// any other member is still a default proxy.
struct Kernel {
  const char* name;
  Kind a, b;
  std::function<void(GjkDistanceResult&, const Operand&, const Operand&)> run;
};

const std::vector<Kernel>& Kernels() {
  static const std::vector<Kernel> kernels = {
      {"BoxBox", kBox, kBox, [](auto& r, auto& a, auto& b) { GjkDistanceBoxBox(r, a.box, b.box, 16); }},
      {"BoxPoint", kBox, kPoint, [](auto& r, auto& a, auto& b) { GjkDistanceBoxPoint(r, a.box, b.point, 16); }},
      {"BoxSegment", kBox, kSegment,
       [](auto& r, auto& a, auto& b) { GjkDistanceBoxSegment(r, a.box, b.segment, 16); }},
      {"ConvexBox", kConvex, kBox, [](auto& r, auto& a, auto& b) { GjkDistanceConvexBox(r, a.convex, b.box, 16); }},
      {"ConvexPoint", kConvex, kPoint,
       [](auto& r, auto& a, auto& b) { GjkDistanceConvexPoint(r, a.convex, b.point, 16); }},
      {"ConvexSegment", kConvex, kSegment,
       [](auto& r, auto& a, auto& b) { GjkDistanceConvexSegment(r, a.convex, b.segment, 16); }},
      {"PointBox", kPoint, kBox, [](auto& r, auto& a, auto& b) { GjkDistancePointBox(r, a.point, b.box, 16); }},
      {"PointPoint", kPoint, kPoint,
       [](auto& r, auto& a, auto& b) { GjkDistancePointPoint(r, a.point, b.point, 16); }},
      {"PointSegment", kPoint, kSegment,
       [](auto& r, auto& a, auto& b) { GjkDistancePointSegment(r, a.point, b.segment, 16); }},
      {"SegmentBox", kSegment, kBox,
       [](auto& r, auto& a, auto& b) { GjkDistanceSegmentBox(r, a.segment, b.box, 16); }},
      {"SegmentPoint", kSegment, kPoint,
       [](auto& r, auto& a, auto& b) { GjkDistanceSegmentPoint(r, a.segment, b.point, 16); }},
      {"SegmentSegment", kSegment, kSegment,
       [](auto& r, auto& a, auto& b) { GjkDistanceSegmentSegment(r, a.segment, b.segment, 16); }},
      {"TriangleBox", kTriangle, kBox,
       [](auto& r, auto& a, auto& b) { GjkDistanceTriangleBox(r, a.triangle, b.box, 16); }},
      {"TrianglePoint", kTriangle, kPoint,
       [](auto& r, auto& a, auto& b) { GjkDistanceTrianglePoint(r, a.triangle, b.point, 16); }},
      {"TriangleSegment", kTriangle, kSegment,
       [](auto& r, auto& a, auto& b) { GjkDistanceTriangleSegment(r, a.triangle, b.segment, 16); }},
  };
  return kernels;
}

using CollisionDistanceLibraryTest = physics_test::LibraryTest;

TEST_F(CollisionDistanceLibraryTest, KernelsMatchBruteForceOnSeparatedPairs) {
  // A convex polyhedron of random points with its support table.
  std::mt19937 cloud(11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> points;
  for (int i = 0; i < 8; ++i) {
    const float v[3] = {normal(cloud), normal(cloud), normal(cloud)};
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Dividing by the length puts the point on the unit sphere, and the factors stretch that into
    // an ellipsoid. Points on such a surface are all corners of their hull; none falls inside.
    points.insert(points.end(), {0.9f * v[0] / l, 0.6f * v[1] / l, 0.75f * v[2] / l});
  }
  ConvexHullResult hull;
  ASSERT_EQ(BuildConvexHull(hull, points.data(), 8, 0.01f), 0);
  // The constructor reads the hull's arrays, three indices per triangle, so the hull is cleared
  // only afterwards.
  auto* shape = new ConvexShapeBuilder(&hull.vertices.data[0].x, static_cast<uint16_t>(hull.vertices.count),
                                       hull.triangles.data[0].index, hull.triangles.count * 3, 0);
  hull.Clear();
  ASSERT_TRUE(shape->BuildSupportData(8));

  Randomizer r(2024);
  for (const Kernel& k : Kernels()) {
    for (int trial = 0; trial < 20; ++trial) {
      const PhysVector4 ca = V(r.Uniform(-2, 2), r.Uniform(-2, 2), r.Uniform(-2, 2));
      const Operand a = MakeOperand(k.a, r, ca, *shape);
      // B's ball starts a random gap beyond A's along a random direction.
      Operand b = MakeOperand(k.b, r, PhysVector4::Zero(), *shape);
      // With radii 1.2 and 0.5 and a gap of 0.3, the centres end up 2.0 apart. The two balls
      // cannot meet, so the shapes are separated, as BruteDistance requires; for overlapping
      // shapes it would not return 0.
      const float reach = static_cast<float>(a.radius + b.radius) + r.Uniform(0.01f, 1.0f);
      Shift(b, PhysVector4::MulAdd(ca, r.Direction(), PhysVector4::Splat(reach)));
      GjkDistanceResult result;
      k.run(result, a, b);
      const double expected = BruteDistance(a.vertices, b.vertices);
      EXPECT_NEAR(result.distance.X(), expected, 1e-4) << k.name << " trial " << trial;
      // Nearest points need not be unique, for instance between parallel edges, so they are
      // checked by the gap between them and not against fixed positions.
      const float gap = PhysVector4::Distance3(result.pointB, result.pointA).X();
      EXPECT_NEAR(gap, result.distance.X(), 1e-5f) << k.name;
    }
  }
  // Deleted only after the loop, since the convex operands point to it.
  delete shape;
}

}  // namespace
