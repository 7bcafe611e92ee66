/*
 * Supplies the collision functor tests with five convex shapes, a built functor table, and a way
 * to measure the gap between two shapes by another route. Make ties a shape to a transform, and
 * two of its results go to Context for a functor's input or to SignedGap for the distance.
 * SignedGap turns each into a core through CoreOf and picks a kernel from the two core kinds. A
 * Placed only borrows its shape, so it must not be used after TearDown has deleted the shapes.
 */
#pragma once
// Shapes and helpers for the collision functor tests: one shape of each
// convex kind (a random gem and a cube as hulls), random placements, and
// the signed gap of two placed shapes from the distance kernels (the cores
// a point, a segment, a box or a hull, minus the radii).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "collision/functor.h"
#include "collision/gjkdistance.h"
#include "library_fixture.h"
#include "runtime/convexhullbuilder.h"
#include "runtime/convexshapebuilder.h"
#include "hull_fixture.h"
#include "runtime/primitiveshapes.h"
#include "testvectors.h"

namespace physics_test {

using motion::PhysTransform;
using motion::PhysVector4;


// Row i of the result is the shape's own axis i and row 3 its position. CoreOf depends on this
// when it takes row 1 as the capsule's axis.
inline PhysTransform Place(const PhysVector4& axis, float angle, const PhysVector4& at) {
  PhysTransform t;
  const motion::PhysMatrix33 r = motion::PhysMatrix33::SetAxisAngle(axis, angle);
  for (int i = 0; i < 3; ++i) t.row[i] = r.row[i];
  t.row[3] = at;
  return t;
}
inline PhysTransform At(float x, float y, float z) { return Place(V(0, 0, 1), 0.0f, V(x, y, z)); }

// Bits 0, 1 and 2 of i pick the signs of x, y and z, so i = 5 gives (hx, -hy, hz).
inline std::vector<float> CubePoints(float hx, float hy, float hz) {
  std::vector<float> p;
  for (int i = 0; i < 8; ++i) p.insert(p.end(), {i & 1 ? hx : -hx, i & 2 ? hy : -hy, i & 4 ? hz : -hz});
  return p;
}

struct Placed {
  const motion::Shape* shape;
  PhysTransform t;
  float box[3];  // half extents when the hull is a cube (for the distance kernels)
  bool cubeHull;
};

class FunctorTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    sphere = new motion::SphereShape(0.4f);
    box = new motion::BoxShape(0.5f, 0.3f, 0.4f);
    capsule = new motion::CapsuleShape(0.4f, 0.3f);
    // The fixed seed makes the gem the same on every run.
    std::mt19937 cloud(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> points;
    for (int i = 0; i < 12; ++i) {
      const float v[3] = {normal(cloud), normal(cloud), normal(cloud)};
      const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // Dividing by the length puts the point on the unit sphere, and the factors stretch that
      // into an ellipsoid, so no point falls inside the hull of the others.
      points.insert(points.end(), {0.6f * v[0] / l, 0.45f * v[1] / l, 0.55f * v[2] / l});
    }
    gem = MakeHullShape(points);
    cube = MakeHullShape(CubePoints(0.45f, 0.35f, 0.3f));
    // A failure here leaves SetUp before the table exists. The test body is then skipped but
    // TearDown still runs, and deleting the null table does nothing.
    ASSERT_NE(gem, nullptr);
    ASSERT_NE(cube, nullptr);
    table = new motion::CollisionFunctorTable();
    table->Build();
  }
  void TearDown() override {
    delete table;
    delete sphere;
    delete box;
    delete capsule;
    delete gem;
    delete cube;
    LibraryTest::TearDown();
  }

  Placed Make(const motion::Shape* s, const PhysTransform& t) const {
    Placed p{s, t, {0, 0, 0}, s == cube};
    if (s == cube) {
      // Must equal the extents given to CubePoints in SetUp, or SignedGap would measure a box of a
      // different size than the hull.
      p.box[0] = 0.45f;
      p.box[1] = 0.35f;
      p.box[2] = 0.3f;
    }
    return p;
  }

  // Core proxies of a placed shape.
  struct Core {
    int kind;  // 0 point, 1 segment, 2 box, 3 hull
    PhysVector4 point;
    motion::GjkSegmentProxy segment;
    motion::GjkBoxProxy box;
    motion::GjkConvexProxy hull;
    float radius;
  };
  static Core CoreOf(const Placed& p) {
    // The braces zero the radius, which the box and hull branches leave alone.
    Core c{};
    const uint16_t kind = p.shape->ClassId();
    if (kind == motion::kShapeSphere) {
      c.kind = 0;
      c.point = p.t.row[3];
      c.radius = static_cast<const motion::SphereShape*>(p.shape)->m_radius;
    } else if (kind == motion::kShapeCapsule) {
      const auto* s = static_cast<const motion::CapsuleShape*>(p.shape);
      c.kind = 1;
      c.segment.p0 = PhysVector4::Sub(p.t.row[3], PhysVector4::Mul(p.t.row[1], PhysVector4::Splat(s->m_halfHeight)));
      c.segment.p1 = PhysVector4::MulAdd(p.t.row[3], p.t.row[1], PhysVector4::Splat(s->m_halfHeight));
      c.radius = s->m_radius;
    } else if (kind == motion::kShapeBox || p.cubeHull) {
      // A cube hull has the exact surface of a box, so it is measured as one. That keeps cube
      // against gem off the hull pair that has no kernel.
      c.kind = 2;
      for (int i = 0; i < 3; ++i) c.box.row[i] = p.t.row[i];
      c.box.translation = p.t.row[3];
      const float* h = kind == motion::kShapeBox ? static_cast<const motion::BoxShape*>(p.shape)->m_halfExtents : p.box;
      c.box.halfExtents = V(h[0], h[1], h[2]);
    } else {
      // The cast is unchecked: only convex hull shapes may get this far.
      c.kind = 3;
      for (int i = 0; i < 3; ++i) c.hull.row[i] = p.t.row[i];
      c.hull.translation = p.t.row[3];
      c.hull.shape = static_cast<const motion::ConvexShape*>(p.shape);
    }
    return c;
  }

  // Distance of the two shapes' surfaces when they are apart; radii make it
  // negative while the cores are still apart. Pairs of two true hulls are
  // never asked for.
  static float SignedGap(const Placed& a, const Placed& b) {
    using namespace motion;
    const Core x = CoreOf(a), y = CoreOf(b);
    GjkDistanceResult r;
    const int n = kGjkMaxIterations;
    // The two kinds form a base 4 number: a capsule (1) against a box (2) gives 6, and two hulls
    // give 15, the default.
    switch (x.kind * 4 + y.kind) {
      case 0: GjkDistancePointPoint(r, x.point, y.point, n); break;
      case 1: GjkDistancePointSegment(r, x.point, y.segment, n); break;
      case 2: GjkDistancePointBox(r, x.point, y.box, n); break;
      // The hull kernels take the hull first, so cases 3, 7 and 11 swap the shapes. Only the
      // distance is read, and that is the same both ways.
      case 3: GjkDistanceConvexPoint(r, y.hull, x.point, n); break;
      case 4: GjkDistanceSegmentPoint(r, x.segment, y.point, n); break;
      case 5: GjkDistanceSegmentSegment(r, x.segment, y.segment, n); break;
      case 6: GjkDistanceSegmentBox(r, x.segment, y.box, n); break;
      case 7: GjkDistanceConvexSegment(r, y.hull, x.segment, n); break;
      case 8: GjkDistanceBoxPoint(r, x.box, y.point, n); break;
      case 9: GjkDistanceBoxSegment(r, x.box, y.segment, n); break;
      case 10: GjkDistanceBoxBox(r, x.box, y.box, n); break;
      case 11: GjkDistanceConvexBox(r, y.hull, x.box, n); break;
      case 12: GjkDistanceConvexPoint(r, x.hull, y.point, n); break;
      case 13: GjkDistanceConvexSegment(r, x.hull, y.segment, n); break;
      case 14: GjkDistanceConvexBox(r, x.hull, y.box, n); break;
      default: ADD_FAILURE() << "no distance kernel for two general hulls"; return 0.0f;
    }
    // Two radii of 0.4 with cores 0.7 apart give 0.7 - 0.8 = -0.1.
    return r.distance.X() - x.radius - y.radius;
  }

  static motion::SubPairContext Context(const Placed& a, const Placed& b, uint8_t edges = 1) {
    motion::SubPairContext c;
    c.transformA = a.t;
    c.transformB = b.t;
    c.shapeA = a.shape;
    c.shapeB = b.shape;
    c.reduceContacts = 1;
    c.testEdgeAxes = edges;
    return c;
  }

  motion::SphereShape* sphere = nullptr;
  motion::BoxShape* box = nullptr;
  motion::CapsuleShape* capsule = nullptr;
  motion::ConvexShapeBuilder* gem = nullptr;
  motion::ConvexShapeBuilder* cube = nullptr;
  motion::CollisionFunctorTable* table = nullptr;
};

// Random unit vectors and rotations.
struct Random {
  std::mt19937 engine;
  explicit Random(uint32_t seed) : engine(seed) {}
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine); }
  PhysVector4 Direction() {
    std::normal_distribution<float> n(0.0f, 1.0f);
    // Three independent normal values favour no direction, while uniform values from a cube would
    // crowd toward its corners.
    PhysVector4 d = V(n(engine), n(engine), n(engine));
    PhysVector4::Normalize3InPlace(d);
    return PhysVector4::ClearW(d);
  }
  // Up to a full turn about a random axis reaches every orientation, though not evenly.
  PhysTransform Pose(const PhysVector4& at) { return Place(Direction(), Uniform(0.0f, 6.2831853f), at); }
};

}  // namespace physics_test
