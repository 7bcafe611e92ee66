// Worked cases of the pair kernels: resting boxes and capsules, the portal
// refinement's exits, the exact box overlap test, the segment edge axis,
// and shapes whose axis has no length.
#include "collision/pairkernelbox.h"
#include "collision/pairkernelcapsule.h"
#include "collision/pairkernelsphere.h"
#include "pairkernel_fixture.h"

namespace {

using namespace physics_test;
using namespace motion;

using PairKernelCases = FunctorTest;

PhysTransform Lying(float x, float y, float z) { return Place(V(0, 0, 1), 1.5707964f, V(x, y, z)); }

std::vector<uint32_t> Features(const ContactPoint* out, uint32_t n) {
  std::vector<uint32_t> f;
  for (uint32_t i = 0; i < n; ++i) f.push_back(out[i].featureId);
  return f;
}

TEST_F(PairKernelCases, BoxRestingOnABoxKeepsFourCornersWithStableIds) {
  BoxShape* ground = new BoxShape(2.0f, 0.5f, 2.0f);
  const Placed a = Make(ground, At(0, 0, 0));
  const std::vector<uint32_t> expected = {BoxCornerFeature(4, 3, 2), BoxCornerFeature(8, 3, 2),
                                          BoxCornerFeature(7, 3, 2), BoxCornerFeature(3, 3, 2)};
  for (uint8_t edges : {0, 1}) {
    for (float dx : {0.0f, 0.05f, 0.11f}) {
      const Placed b = Make(box, At(0.1f + dx, 0.79f + dx * 0.01f, 0.2f));
      ContactPoint out[500];
      const uint32_t n = table->GetFunctor(*ground, *box)->Collide(Context(a, b, edges), out, 500);
      ASSERT_EQ(n, 4u);
      EXPECT_EQ(Features(out, n), expected);
      for (uint32_t i = 0; i < n; ++i) {
        EXPECT_NEAR(out[i].separation, -0.01f + dx * 0.01f, 1e-5f);
        EXPECT_NEAR(out[i].normal[1], 1.0f, 1e-6f);
        EXPECT_NEAR(out[i].pointA[1], 0.5f, 1e-5f);  // on the ground's top face
        EXPECT_EQ(out[i].manifoldKey, 0xFFFF0000u);
      }
    }
  }
  // A capacity below the number of corners keeps the first in clip order.
  ContactPoint out[2];
  EXPECT_EQ(BoxBoxContacts(Context(a, Make(box, At(0.1f, 0.79f, 0.2f))), out, 2), 2u);
  EXPECT_EQ(Features(out, 2), std::vector<uint32_t>(expected.begin(), expected.begin() + 2));
  delete ground;
}

TEST_F(PairKernelCases, StackedBoxesPreferTheFirstBoxAndCrossedEdgesNeedTheSwitch) {
  BoxShape* cube = new BoxShape(0.5f, 0.5f, 0.5f);
  ContactPoint out[500];
  // Equal depth on both boxes' Y axes: A's face is the reference.
  uint32_t n = BoxBoxContacts(Context(Make(cube, At(0, 0, 0)), Make(cube, At(0, 0.98f, 0))), out, 500);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(out[0].featureId & 0xFFFu, 2u);
  // Crossed edges, A's turned about Z and B's about X, 0.014 into each
  // other along Y: the edge pair beats every face axis.
  const Placed a = Make(cube, Place(V(0, 0, 1), 0.78539816f, V(0, 0, 0)));
  const Placed b = Make(cube, Place(V(1, 0, 0), 0.78539816f, V(0, 1.4f, 0)));
  n = BoxBoxContacts(Context(a, b, 1), out, 500);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(out[0].featureId, kBoxEdgeFeature);
  EXPECT_NEAR(out[0].normal[1], 1.0f, 1e-5f);
  EXPECT_NEAR(out[0].separation, 1.4f - 1.41421356f, 1e-5f);
  EXPECT_NEAR(out[0].pointA[1], 0.70710678f, 1e-5f);
  EXPECT_NEAR(out[0].pointB[1], 1.4f - 0.70710678f, 1e-5f);
  // Without the switch the edge pair is never taken.
  const uint32_t faceOnly = BoxBoxContacts(Context(a, b, 0), out, 500);
  EXPECT_FALSE(faceOnly == 1 && out[0].featureId == kBoxEdgeFeature);
  delete cube;
}

TEST_F(PairKernelCases, BoxOverlapIsExactWithItsSmallMargin) {
  BoxShape* cube = new BoxShape(0.5f, 0.5f, 0.5f);
  BoxBoxFunctor f;
  const Placed a = Make(cube, At(0, 0, 0));
  EXPECT_TRUE(f.Overlap(Context(a, Make(cube, At(1.0f, 0, 0)))));  // faces touching
  EXPECT_TRUE(f.Overlap(Context(a, a)));
  EXPECT_FALSE(f.Overlap(Context(a, Make(cube, At(1.0001f, 0, 0)))));
  // Two edges facing across a gap of about 0.086: only the cross axis
  // A.z x B.x finds it.
  const Placed turned = Make(cube, Place(V(0, 0, 1), 0.78539816f, V(0, 0, 0)));
  const Placed over = Make(cube, Place(V(1, 0, 0), 0.78539816f, V(0, 1.5f, 0)));
  EXPECT_FALSE(f.Overlap(Context(turned, over)));
  EXPECT_FALSE(ConvexOverlapMpr(Context(turned, over)));
  delete cube;
}

TEST_F(PairKernelCases, PortalRefinementExits) {
  BoxShape* cube = new BoxShape(1.0f, 1.0f, 1.0f);
  CapsuleShape* rod = new CapsuleShape(1.0f, 0.5f);
  const Placed a = Make(cube, At(0, 0, 0));
  struct Case {
    const Shape* shape;
    PhysVector4 at;
    bool overlap;
  };
  const Case cases[] = {
      {cube, V(0, 0, 0), true},        {cube, V(2, 0, 0), false},       {cube, V(1.5f, 0, 0), true},
      {cube, V(1.5f, 0.2f, 0.3f), true}, {rod, V(3, 0, 0), false},       {rod, V(1.2f, 0.3f, 0.1f), true},
      {rod, V(1.6f, 1.2f, 0.9f), false},
  };
  for (const Case& c : cases) {
    const Placed b = Make(c.shape, At(c.at.X(), c.at.Y(), c.at.Z()));
    EXPECT_EQ(ConvexOverlapMpr(Context(a, b)), c.overlap) << c.at.X() << " " << c.at.Y() << " " << c.at.Z();
    EXPECT_EQ(ConvexOverlapMpr(Context(b, a)), c.overlap);
  }
  delete cube;
  delete rod;
}

TEST_F(PairKernelCases, CapsuleLyingOnABoxFaceGivesTwoClippedContacts) {
  BoxShape* slab = new BoxShape(1.0f, 0.5f, 1.0f);
  const Placed a = Make(slab, At(0, 0, 0));
  ContactPoint out[500];
  // Wholly above the +Y face, 0.01 into it.
  uint32_t n = table->GetFunctor(*slab, *capsule)->Collide(Context(a, Make(capsule, Lying(0.2f, 0.79f, 0.1f))), out, 500);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(Features(out, n), (std::vector<uint32_t>{0x80000002u, 0x81000002u}));
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_NEAR(out[i].separation, -0.01f, 1e-5f);
    EXPECT_NEAR(out[i].normal[1], 1.0f, 1e-6f);
    EXPECT_NEAR(out[i].pointA[1], 0.5f, 1e-5f);
  }
  // One end past the box's edge: it is moved onto the edge line and keeps
  // its feature.
  n = table->GetFunctor(*slab, *capsule)->Collide(Context(a, Make(capsule, Lying(0.9f, 0.79f, 0.1f))), out, 500);
  ASSERT_EQ(n, 2u);
  EXPECT_NEAR(std::fmax(out[0].pointA[0], out[1].pointA[0]), 1.0f, 1e-5f);
  // Standing upright: only the lower end is within reach of the face.
  n = table->GetFunctor(*slab, *capsule)->Collide(Context(a, Make(capsule, At(0.2f, 1.19f, 0.1f))), out, 500);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(out[0].featureId, 0x80000002u);
  // Swapped: the same contacts from the capsule's side.
  n = table->GetFunctor(*capsule, *slab)->Collide(Context(Make(capsule, Lying(0.2f, 0.79f, 0.1f)), a), out, 500);
  ASSERT_EQ(n, 2u);
  EXPECT_NEAR(out[0].normal[1], -1.0f, 1e-6f);
  delete slab;
}

TEST_F(PairKernelCases, SegmentThroughABoxCornerTakesTheEdgeAxis) {
  BoxShape* cube = new BoxShape(1.0f, 1.0f, 1.0f);
  CapsuleShape* rod = new CapsuleShape(0.70710678f, 0.1f);
  const PhysTransform t = Place(V(0, 0, 1), 0.78539816f, V(0.9f, 0.9f, 0.0f));
  ContactPoint out[4];
  const uint32_t n = BoxCapsuleContacts(*cube, At(0, 0, 0), *rod, t, out);
  ASSERT_EQ(n, 1u);
  EXPECT_NEAR(out[0].normal[0], 0.70710678f, 1e-4f);
  EXPECT_NEAR(out[0].normal[1], 0.70710678f, 1e-4f);
  EXPECT_NEAR(out[0].separation, -(0.14142136f + 0.1f), 1e-4f);
  EXPECT_NEAR(out[0].pointA[0], 1.0f, 1e-4f);
  EXPECT_NEAR(out[0].pointA[1], 1.0f, 1e-4f);
  // Parallel to X, inside, nearest the +Y face: face +Y, two contacts.
  const uint32_t m = BoxCapsuleContacts(*cube, At(0, 0, 0), *rod, Lying(0.0f, 0.8f, 0.1f), out);
  ASSERT_EQ(m, 2u);
  for (uint32_t i = 0; i < m; ++i) {
    EXPECT_NEAR(out[i].normal[1], 1.0f, 1e-5f);
    EXPECT_NEAR(out[i].separation, -0.2f - 0.1f, 1e-5f);
    EXPECT_NEAR(out[i].pointA[1], 1.0f, 1e-5f);
  }
  delete cube;
  delete rod;
}

TEST_F(PairKernelCases, ParallelCapsulesTouchAtBothEndsOfTheSharedStretch) {
  ContactPoint out[4];
  const CapsuleCapsuleFunctor f;
  uint32_t n = f.Collide(Context(Make(capsule, At(0, 0, 0)), Make(capsule, At(0.59f, 0, 0))), out, 4);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(Features(out, n), (std::vector<uint32_t>{0x80000000u, 0x81000000u}));
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_NEAR(out[i].separation, -0.01f, 1e-5f);
    EXPECT_NEAR(out[i].normal[0], 1.0f, 1e-6f);
  }
  // Collinear and overlapping: both normals are A's unit perpendicular.
  n = f.Collide(Context(Make(capsule, At(0, 0, 0)), Make(capsule, At(0, 0.5f, 0))), out, 4);
  ASSERT_EQ(n, 2u);
  EXPECT_NEAR(out[0].separation, -0.6f, 1e-5f);
  EXPECT_NEAR(out[0].normal[1], 0.0f, 1e-6f);
  // Crossing axes: one contact across both.
  n = f.Collide(Context(Make(capsule, At(0, 0, 0)), Make(capsule, Lying(0, 0, 0))), out, 4);
  ASSERT_EQ(n, 1u);
  EXPECT_NEAR(std::fabs(out[0].normal[2]), 1.0f, 1e-6f);
  EXPECT_NEAR(out[0].separation, -0.6f, 1e-5f);
}

TEST_F(PairKernelCases, AxesOfZeroLengthAreTreatedAsPoints) {
  CapsuleShape* dot = new CapsuleShape(0.0f, 0.3f);
  BoxShape* cube = new BoxShape(1.0f, 1.0f, 1.0f);
  ContactPoint out[4];
  const auto finite = [](const ContactPoint& c) {
    return std::isfinite(c.separation) && std::isfinite(c.normal[0]) && std::isfinite(c.normal[1]) &&
           std::isfinite(c.normal[2]) && std::isfinite(c.pointA[0]) && std::isfinite(c.pointB[0]);
  };
  const CapsuleCapsuleFunctor cc;
  ASSERT_EQ(cc.Collide(Context(Make(dot, At(0, 0, 0)), Make(dot, At(0.3f, 0.4f, 0))), out, 4), 1u);
  EXPECT_TRUE(finite(out[0]));
  EXPECT_NEAR(out[0].separation, 0.5f - 0.6f, 1e-5f);
  EXPECT_NEAR(out[0].normal[0], 0.6f, 1e-5f);
  EXPECT_TRUE(cc.Overlap(Context(Make(dot, At(0, 0, 0)), Make(dot, At(0.3f, 0.4f, 0)))));
  ASSERT_EQ(cc.Collide(Context(Make(dot, At(0, 0, 0)), Make(dot, At(0, 0, 0))), out, 4), 1u);
  EXPECT_TRUE(finite(out[0]));
  ASSERT_EQ(cc.Collide(Context(Make(dot, At(0, 0, 0)), Make(capsule, At(0.1f, 0.2f, 0))), out, 4), 1u);
  EXPECT_TRUE(finite(out[0]));
  // A point deep in a box and deep in a hull: the segment axes see a point.
  const uint32_t n = BoxCapsuleContacts(*cube, At(0, 0, 0), *dot, At(0.1f, 0.7f, 0.2f), out);
  ASSERT_GE(n, 1u);
  EXPECT_TRUE(finite(out[0]));
  EXPECT_NEAR(out[0].normal[1], 1.0f, 1e-5f);
  EXPECT_NEAR(out[0].separation, -0.3f - 0.3f, 1e-5f);
  ASSERT_GE(CapsuleHullContacts(*dot, At(0.05f, 0.05f, 0), *gem, At(0, 0, 0), out), 1u);
  EXPECT_TRUE(finite(out[0]));
  EXPECT_LT(out[0].separation, -0.3f);
  const SphereCapsuleFunctor sc;
  ASSERT_EQ(sc.Collide(Context(Make(sphere, At(0.1f, 0, 0)), Make(dot, At(0, 0, 0))), out, 4), 1u);
  EXPECT_TRUE(finite(out[0]));
  delete dot;
  delete cube;
}

TEST_F(PairKernelCases, SphereCases) {
  ContactPoint out[4];
  const SphereSphereFunctor ss;
  ASSERT_EQ(ss.Collide(Context(Make(sphere, At(0, 0, 0)), Make(sphere, At(0.8f, 0, 0))), out, 4), 1u);
  EXPECT_EQ(out[0].separation, 0.0f);  // touching
  ASSERT_EQ(ss.Collide(Context(Make(sphere, At(1, 2, 3)), Make(sphere, At(1, 2, 3))), out, 4), 1u);
  EXPECT_EQ(out[0].normal[2], 1.0f);
  EXPECT_NEAR(out[0].separation, -0.8f, 1e-6f);
  // Centre inside a turned box, nearest its +Y face: normal -Y of the box.
  const PhysTransform tb = Place(V(1, 0, 0), 0.4f, V(0, 0, 0));
  const PhysVector4 c = tb.TransformPoint(V(0.05f, 0.25f, 0.0f));
  const SphereBoxFunctor sb;
  ASSERT_EQ(sb.Collide(Context(Make(sphere, At(c.X(), c.Y(), c.Z())), Make(box, tb)), out, 4), 1u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[0].normal[k], -tb.row[1].Lane(k), 1e-6f);
  EXPECT_NEAR(out[0].separation, -(0.4f + 0.05f), 1e-5f);
  // Equally far from X and Y faces picks Y; from Y and Z picks Z.
  BoxShape* unit = new BoxShape(1, 1, 1);
  ASSERT_EQ(sb.Collide(Context(Make(sphere, At(0.5f, 0.5f, 0)), Make(unit, At(0, 0, 0))), out, 4), 1u);
  EXPECT_EQ(out[0].normal[1], -1.0f);
  ASSERT_EQ(sb.Collide(Context(Make(sphere, At(0, 0.5f, 0.5f)), Make(unit, At(0, 0, 0))), out, 4), 1u);
  EXPECT_EQ(out[0].normal[2], -1.0f);
  delete unit;
  // Exactly touching a capsule overlaps but makes no contact.
  SphereShape* half = new SphereShape(0.5f);
  CapsuleShape* thin = new CapsuleShape(0.5f, 0.25f);
  const SphereCapsuleFunctor sc;
  EXPECT_TRUE(sc.Overlap(Context(Make(half, At(0.75f, 0, 0)), Make(thin, At(0, 0, 0)))));
  EXPECT_EQ(sc.Collide(Context(Make(half, At(0.75f, 0, 0)), Make(thin, At(0, 0, 0))), out, 4), 0u);
  delete half;
  delete thin;
  // On the capsule's axis: a perpendicular normal, full depth.
  ASSERT_EQ(sc.Collide(Context(Make(sphere, At(0, 0.1f, 0)), Make(capsule, At(0, 0, 0))), out, 4), 1u);
  EXPECT_NEAR(out[0].normal[1], 0.0f, 1e-6f);
  EXPECT_NEAR(out[0].separation, -0.7f, 1e-6f);
  // Centre inside a hull: through the nearest face, never the GJK result.
  const SphereHullFunctor sh;
  ASSERT_EQ(sh.Collide(Context(Make(sphere, At(0, 0, 0.25f)), Make(cube, At(0, 0, 0))), out, 4), 1u);
  EXPECT_NEAR(out[0].normal[2], -1.0f, 1e-5f);
  EXPECT_NEAR(out[0].separation, -(0.05f + 0.4f), 1e-5f);
  EXPECT_NEAR(out[0].pointB[2], 0.3f, 1e-5f);
}

TEST(PhysVectorClampTest, LowerWinsWhenTheBoundsCross) {
  const PhysVector4 r = PhysVector4::Clamp(V(5, -5, 0.5f), V(0, 0, 1), V(1, 1, 0));
  EXPECT_EQ(r.X(), 1.0f);
  EXPECT_EQ(r.Y(), 0.0f);
  EXPECT_EQ(r.Z(), 1.0f);
}

}  // namespace
