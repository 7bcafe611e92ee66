// Casts of the query primitives against convex shapes by conservative
// advancement: hit fractions and normals, starts inside or touching, the
// backward pass, motions that end at or short of the target.
#include <gtest/gtest.h>

#include "collision/query/convexsweep.h"
#include "collision/query/queryrecords.h"
#include "library_fixture.h"
#include "pairkernel_fixture.h"
#include "runtime/primitiveshapes.h"

namespace {

using namespace motion;
using physics_test::V;
using QuerySweepTest = physics_test::LibraryTest;

SweepCast Along(float x, float y, float z, float length, uint32_t flags = 0) {
  return {V(x, y, z), length, flags};
}

TEST_F(QuerySweepTest, SphereAgainstEveryConvexKindFromTheSameStart) {
  BoxShape box(1, 2, 3);
  SphereShape sphere(1);
  CapsuleShape capsule(2, 1);  // axis y: its side faces +x at distance 1
  ConvexShapeBuilder* hull = physics_test::MakeHullShape(physics_test::CubePoints(1, 2, 3));
  ASSERT_NE(hull, nullptr);
  const Shape* targets[] = {&box, &sphere, &capsule, hull};
  for (const Shape* target : targets) {
    RayHitList hits;
    ASSERT_TRUE(SweepSphereAgainstShape(*target, V(5, 0, 0), 0.5f, Along(-1, 0, 0, 10), &hits)) << target->ClassId();
    ASSERT_EQ(hits.Count(), 1);
    // (5 - 1 - 0.5 - 0.001) / 10 of the way, reported in length units.
    EXPECT_NEAR(hits[0].distance / 10.0f, 0.3499f, 2e-4f) << target->ClassId();
    EXPECT_NEAR(hits[0].normal[0], 1.0f, 1e-3f);
    EXPECT_NEAR(hits[0].point[0], 1.0f, 2e-3f);
    EXPECT_EQ(hits[0].material, target->m_material);
    EXPECT_EQ(hits[0].feature, -1);
    EXPECT_TRUE(SweepSphereAgainstShape(*target, V(5, 0, 0), 0.5f, Along(-1, 0, 0, 10), nullptr));
  }
  delete hull;
}

TEST_F(QuerySweepTest, MissesStartsInsideAndTheBackwardPass) {
  BoxShape box(1, 2, 3);
  RayHitList hits;
  struct Case {
    PhysVector4 centre;
    SweepCast cast;
    bool hit;
  } cases[] = {
      {V(5, 0, 0), Along(1, 0, 0, 10), false},        // moving away
      {V(5, 4, 0), Along(-1, 0, 0, 10), false},       // passing beside
      {V(5, 0, 0), Along(-1, 0, 0, 3.0f), false},     // ends short of the face
      {V(5, 0, 0), Along(-1, 0, 0, 3.6f), true},      // ends just beyond the contact
      {V(0.5f, 0, 0), Along(-1, 0, 0, 10), false},    // starts inside
      {V(1.5f, 0, 0), Along(-1, 0, 0, 10), false},    // starts touching
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SweepSphereAgainstShape(box, c.centre, 0.5f, c.cast, &hits), c.hit);
    EXPECT_EQ(hits.Count(), c.hit ? 1 : 0);
  }
  // Starting inside, the backward pass reports where the sphere leaves:
  // from x = 0.5 towards -x over 10, the exit face is x = -1 (touching at
  // -1.5), at about 2 / 10 of the way.
  ASSERT_TRUE(SweepSphereAgainstShape(box, V(0.5f, 0, 0), 0.5f, Along(-1, 0, 0, 10, QueryOptions::kStartInside), &hits));
  ASSERT_EQ(hits.Count(), 1);
  EXPECT_NEAR(hits[0].distance, 2.0f, 0.02f);
  EXPECT_NEAR(hits[0].normal[0], -1.0f, 1e-3f);  // the exit face's outward normal
}

TEST_F(QuerySweepTest, BoxAndCapsuleCastsAgainstBoxesAndHulls) {
  BoxShape target(1, 1, 1);
  ConvexShapeBuilder* hull = physics_test::MakeHullShape(physics_test::CubePoints(1, 1, 1));
  ASSERT_NE(hull, nullptr);
  GjkBoxProxy box;
  box.row[0] = V(1, 0, 0);
  box.row[1] = V(0, 1, 0);
  box.row[2] = V(0, 0, 1);
  box.translation = V(0, 0, 6);
  box.halfExtents = V(0.5f, 0.5f, 0.5f);
  const GjkSegmentProxy segment = {V(-1, 0, 6), V(1, 0, 6)};
  const Shape* targets[] = {&target, hull};
  for (const Shape* t : targets) {
    RayHitList hits;
    ASSERT_TRUE(SweepBoxAgainstShape(*t, box, Along(0, 0, -1, 10), &hits));
    // Face to face: 6 - 1 - 0.5 - 0.001 of the way down.
    EXPECT_NEAR(hits[0].distance, 4.499f, 0.01f);
    EXPECT_NEAR(hits[0].normal[2], 1.0f, 1e-3f);
    ASSERT_TRUE(SweepCapsuleAgainstShape(*t, segment, 0.25f, Along(0, 0, -1, 10), &hits));
    EXPECT_NEAR(hits[0].distance, 6 - 1 - 0.25f - 0.001f, 0.01f);
    EXPECT_NEAR(hits[0].normal[2], 1.0f, 1e-3f);
    EXPECT_FALSE(SweepCapsuleAgainstShape(*t, segment, 0.25f, Along(0, 1, 0, 10), nullptr));
  }
  delete hull;
}

TEST_F(QuerySweepTest, KindsWithoutAConvexCastAnswerNothing) {
  SphereShape sphere(1);
  sphere.m_kind = 0x8001;
  RayHitList hits;
  EXPECT_FALSE(SweepSphereAgainstShape(sphere, V(5, 0, 0), 0.5f, Along(-1, 0, 0, 10), &hits));
  sphere.m_kind = 0;
  EXPECT_FALSE(SweepSphereAgainstShape(sphere, V(5, 0, 0), 0.5f, Along(-1, 0, 0, 10), &hits));
  EXPECT_EQ(hits.Count(), 0);
  sphere.m_kind = 0x8002;
}

}  // namespace
