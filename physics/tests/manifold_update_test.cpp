// Contact manifold update: runs of equal keys into manifolds, impulses
// carried by feature id or position, reduction to four points, release of stale
// manifolds, and the free-manifold stack.
#include "simulation/manifoldupdate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "body_fixture.h"
#include "runtime/primitiveshapes.h"
#include "runtime/rigidbody.h"

namespace {

using namespace motion;
using physics_test::BodyTest;
using physics_test::Translation;

ContactPoint Point(float x, float y, float z, uint32_t feature, uint32_t key, float separation = -0.01f) {
  ContactPoint c = {};
  c.normal[1] = 1.0f;
  c.separation = separation;
  c.pointA[0] = x;
  c.pointA[1] = y;
  c.pointA[2] = z;
  c.featureId = feature;
  c.pointB[0] = x;
  c.pointB[1] = y - separation;
  c.pointB[2] = z;
  c.manifoldKey = key;
  return c;
}

class ManifoldUpdateTest : public BodyTest {
 protected:
  void SetUp() override {
    BodyTest::SetUp();
    m_a = RigidBody::Create();
    m_b = RigidBody::Create();
    ASSERT_NE(m_a, nullptr);
    ASSERT_NE(m_b, nullptr);
    m_a->AddPart(new BoxShape(1, 1, 1), PhysTransform::Identity());
    m_a->AddPart(new BoxShape(1, 1, 1), Translation(0, 3, 0));
    m_b->AddPart(new SphereShape(1), PhysTransform::Identity());
    m_a->SetTransform(Translation(10, 0, 0));
    m_b->SetTransform(Translation(0, 5, 0));
    m_pair = new ContactPair();
    m_pair->m_pair = {m_a, m_b, m_a->Proxy()->serial, m_b->Proxy()->serial};
  }
  void TearDown() override {
    delete m_pair;
    m_stack.Release();
    delete m_a;
    delete m_b;
    BodyTest::TearDown();
  }

  SubShapePair Pair(uint16_t a, uint16_t b) const { return {m_a, m_b, a, b}; }

  RigidBody* m_a = nullptr;
  RigidBody* m_b = nullptr;
  ContactPair* m_pair = nullptr;
  FreeManifoldStack m_stack;
};

TEST_F(ManifoldUpdateTest, PointsBecomeBodyLocalAndCarryImpulsesByFeature) {
  std::vector<ContactPoint> points = {Point(11, 1, 0, 7, 3), Point(9, 1, 0, 8, 3), Point(10, 1, 1, 9, 3)};
  m_pair->UpdateManifolds(points.data(), 3, Pair(0, 0), &m_stack, true);
  ASSERT_EQ(m_pair->ManifoldCount(), 1u);
  ContactManifold* m = m_pair->FindManifold(0, 0, 3);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->owner, m_pair);
  ASSERT_EQ(m->pointCount, 3u);
  EXPECT_TRUE(m->flags & kManifoldResponds) << "new parts respond";
  for (uint32_t i = 0; i < 3; ++i) {
    const ManifoldPoint& p = m->points[i];
    const ContactPoint& c = points[i];
    EXPECT_FLOAT_EQ(p.pointA[0], c.pointA[0] - 10.0f) << "in A's frame";
    EXPECT_FLOAT_EQ(p.pointB[1], c.pointB[1] - 5.0f) << "in B's frame";
    EXPECT_EQ(p.featureId, c.featureId);
    EXPECT_EQ(p.normalImpulse, 0.0f);
    EXPECT_EQ(p.shapeA, 0u);
    EXPECT_EQ(p.rowIndex, 0u);
  }
  // The solver accumulates impulses; two old slots share feature 8.
  m->points[0].normalImpulse = 1.5f;
  m->points[1].normalImpulse = 2.5f;
  m->points[2].normalImpulse = 3.5f;
  m->points[2].featureId = 8;
  m->points[3].featureId = 5;  // beyond the old count: never inherited
  m->points[3].normalImpulse = 9.0f;
  points = {Point(10, 1, 0, 8, 3), Point(10, 1, 0, 5, 3), Point(10, 1, 0, 7, 3)};
  m_pair->UpdateManifolds(points.data(), 3, Pair(0, 0), &m_stack, true);
  ASSERT_EQ(m_pair->FindManifold(0, 0, 3), m) << "the same manifold goes on";
  std::vector<std::pair<uint32_t, float>> carried;
  for (uint32_t i = 0; i < m->pointCount; ++i) carried.push_back({m->points[i].featureId, m->points[i].normalImpulse});
  std::sort(carried.begin(), carried.end());
  EXPECT_EQ(carried, (std::vector<std::pair<uint32_t, float>>{{5, 0.0f}, {7, 1.5f}, {8, 2.5f}}));
}

// Clipping names a corner cut by a side plane after its neighbour, so from
// one step to the next a corner can come back under another corner's
// feature. Its impulse follows the point, not the name, and no old impulse
// is handed to two new points.
TEST_F(ManifoldUpdateTest, ImpulsesFollowPointsWhoseFeatureChangesAndAreHandedOnOnce) {
  std::vector<ContactPoint> points = {Point(9, 1, -1, 1, 4), Point(11, 1, -1, 2, 4), Point(11, 1, 1, 3, 4),
                                      Point(9, 1, 1, 4, 4)};
  m_pair->UpdateManifolds(points.data(), 4, Pair(0, 0), &m_stack, true);
  ContactManifold* m = m_pair->FindManifold(0, 0, 4);
  ASSERT_NE(m, nullptr);
  // Friction goes with the normal impulse: ten times it, along x.
  for (uint32_t i = 0; i < 4; ++i) {
    m->points[i].normalImpulse = static_cast<float>(m->points[i].featureId);
    m->pointFriction[i][0] = 10.0f * m->points[i].normalImpulse;
  }
  m->patchFriction[1] = 5.0f;
  struct Expect {
    float x, z;
    float impulse;
  };
  // The first corner now carries its neighbour's name, the neighbour keeps
  // it; the third moved by a centimetre; a new point far from every old one.
  points = {Point(9, 1, -1, 2, 4), Point(11, 1, -1, 2, 4), Point(11.01f, 1, 1, 3, 4), Point(10, 1, 0, 9, 4)};
  const Expect expected[] = {{9, -1, 1.0f}, {11, -1, 2.0f}, {11.01f, 1, 3.0f}, {10, 0, 0.0f}};
  m_pair->UpdateManifolds(points.data(), 4, Pair(0, 0), &m_stack, true);
  ASSERT_EQ(m_pair->FindManifold(0, 0, 4), m);
  ASSERT_EQ(m->pointCount, 4u);
  float total = 0.0f;
  for (const Expect& e : expected) {
    bool found = false;
    for (uint32_t i = 0; i < m->pointCount; ++i) {
      const ManifoldPoint& p = m->points[i];
      if (std::fabs(p.pointA[0] + 10.0f - e.x) > 1e-4f || std::fabs(p.pointA[2] - e.z) > 1e-4f) continue;
      found = true;
      EXPECT_EQ(p.normalImpulse, e.impulse) << "point at " << e.x << ", " << e.z;
      EXPECT_EQ(m->pointFriction[i][0], 10.0f * e.impulse) << "point at " << e.x << ", " << e.z;
      total += p.normalImpulse;
    }
    EXPECT_TRUE(found) << "point at " << e.x << ", " << e.z;
  }
  EXPECT_EQ(total, 6.0f) << "the old fourth corner's impulse went nowhere, no impulse went twice";
  EXPECT_EQ(m->patchFriction[1], 5.0f) << "the contact went on";

  // Every point new and far from the old ones: nothing is carried.
  points = {Point(3, 1, -1, 20, 4), Point(4, 1, -1, 21, 4)};
  m_pair->UpdateManifolds(points.data(), 2, Pair(0, 0), &m_stack, true);
  ASSERT_EQ(m->pointCount, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(m->points[i].normalImpulse, 0.0f);
    EXPECT_EQ(m->pointFriction[i][0], 0.0f);
  }
  EXPECT_EQ(m->patchFriction[1], 0.0f) << "a new contact starts without friction";
}

TEST_F(ManifoldUpdateTest, RunsOfKeysReduceToFourAndStaleManifoldsAreFreed) {
  // Key 1: a square of corners and a centre, the centre twice more; key 2:
  // three points.
  std::vector<ContactPoint> points = {
      Point(9, 0, -1, 1, 1), Point(11, 0, -1, 2, 1), Point(10, 0, 0, 3, 1), Point(11, 0, 1, 4, 1),
      Point(9, 0, 1, 5, 1),  Point(10, 0, 0, 6, 1),  Point(10, 0, 0, 7, 2), Point(10, 0, 1, 8, 2),
      Point(10, 1, 0, 9, 2),
  };
  m_pair->UpdateManifolds(points.data(), static_cast<uint32_t>(points.size()), Pair(1, 0), &m_stack, true);
  ASSERT_EQ(m_pair->ManifoldCount(), 2u);
  ContactManifold* one = m_pair->FindManifold(1, 0, 1);
  ContactManifold* two = m_pair->FindManifold(1, 0, 2);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(one->pointCount, 4u);
  std::set<uint32_t> features;
  for (uint32_t i = 0; i < 4; ++i) features.insert(one->points[i].featureId);
  EXPECT_EQ(features, (std::set<uint32_t>{1, 2, 4, 5})) << "the corners span the patch";
  EXPECT_EQ(two->pointCount, 3u);
  EXPECT_EQ(m_stack.items.count, 8u) << "ten taken from the pool, two used";

  // A manifold of another part pair is never touched by this pair's update.
  std::vector<ContactPoint> other = {Point(10, 0, 0, 1, 1)};
  m_pair->UpdateManifolds(other.data(), 1, Pair(0, 0), &m_stack, true);
  ASSERT_EQ(m_pair->ManifoldCount(), 3u);

  // Key 2 is gone: its manifold is emptied and goes on the stack.
  points = {Point(10, 0, 0, 3, 1)};
  m_pair->UpdateManifolds(points.data(), 1, Pair(1, 0), &m_stack, true);
  EXPECT_EQ(m_pair->ManifoldCount(), 2u);
  EXPECT_EQ(m_pair->FindManifold(1, 0, 2), nullptr);
  EXPECT_EQ(two->pointCount, 0u);
  EXPECT_EQ(m_stack.items[m_stack.items.count - 1], two);
  EXPECT_EQ(m_pair->FindManifold(1, 0, 1), one);
  EXPECT_EQ(one->pointCount, 1u);
  EXPECT_NE(m_pair->FindManifold(0, 0, 1), nullptr);

  // No point at all: every manifold of the part pair, whatever its key.
  m_pair->ReleaseManifolds(1, 0, &m_stack);
  EXPECT_EQ(m_pair->ManifoldCount(), 1u);
  EXPECT_EQ(one->pointCount, 0u);
  EXPECT_NE(m_pair->FindManifold(0, 0, 1), nullptr);
}

TEST_F(ManifoldUpdateTest, KeyModesAndTheRespondFlag) {
  // 16-bit keys: the triangle half of the key does not split manifolds,
  // which are registered under the low half.
  std::vector<ContactPoint> points = {Point(10, 0, 0, 1, 0x00010004), Point(10, 0, 1, 2, 0x00020004),
                                      Point(10, 1, 0, 3, 0x00030005)};
  m_pair->UpdateManifolds(points.data(), 3, Pair(0, 0), nullptr, false);
  ASSERT_EQ(m_pair->ManifoldCount(), 2u);
  ASSERT_NE(m_pair->FindManifold(0, 0, 4), nullptr);
  EXPECT_EQ(m_pair->FindManifold(0, 0, 4)->pointCount, 2u);
  EXPECT_EQ(m_pair->FindManifold(0, 0, 5)->pointCount, 1u);

  // Keys far apart on 32 bits stay in one run each: 0, 0x50000000 and
  // 0xA0000000 differ by more than a signed difference can hold.
  m_pair->ReleaseManifolds(0, 0, nullptr);
  points.clear();
  const uint32_t keys[3] = {0xA0000000u, 0u, 0x50000000u};
  for (uint32_t i = 0; i < 30; ++i) points.push_back(Point(10.0f + 0.01f * i, 0, 0, i, keys[i % 3]));
  m_pair->UpdateManifolds(points.data(), 30, Pair(0, 0), &m_stack, true);
  EXPECT_EQ(m_pair->ManifoldCount(), 3u);
  for (uint32_t i = 1; i < points.size(); ++i) EXPECT_LE(points[i - 1].manifoldKey, points[i].manifoldKey);

  // A part that does not respond (flag bit 3 clear) clears the manifold's
  // respond flag.
  m_b->Part(0).flags &= static_cast<uint8_t>(~0x08);
  points = {Point(10, 0, 0, 1, 0)};
  m_pair->UpdateManifolds(points.data(), 1, Pair(0, 0), &m_stack, true);
  ContactManifold* m = m_pair->FindManifold(0, 0, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->flags & kManifoldResponds);
}

TEST_F(ManifoldUpdateTest, AssignKeepsToFourSlots) {
  ContactManifold* m = ContactManifold::Take();
  ASSERT_NE(m, nullptr);
  std::vector<ContactPoint> points;
  for (uint32_t i = 0; i < 6; ++i) points.push_back(Point(static_cast<float>(i), 0, 0, i, 0));
  m->Assign(Pair(0, 0), points.data(), 6);
  EXPECT_EQ(m->pointCount, 4u);
  EXPECT_EQ(m->points[3].featureId, 3u);
  ContactManifold::Give(m);

  // A run of exactly four points is copied as it is.
  std::vector<ContactPoint> four = {Point(10, 0, 0, 1, 9), Point(10, 0, 0, 2, 9), Point(10, 0, 0, 3, 9),
                                    Point(10, 0, 0, 4, 9)};
  m_pair->UpdateManifolds(four.data(), 4, Pair(0, 0), &m_stack, true);
  ContactManifold* kept4 = m_pair->FindManifold(0, 0, 9);
  ASSERT_NE(kept4, nullptr);
  std::set<uint32_t> all;
  for (uint32_t i = 0; i < kept4->pointCount; ++i) all.insert(kept4->points[i].featureId);
  EXPECT_EQ(all, (std::set<uint32_t>{1, 2, 3, 4})) << "coincident points are not reduced";

  // Five are.
  uint32_t n = 5;
  std::vector<ContactPoint> run = {Point(0, 0, 0, 1, 0), Point(2, 0, 0, 2, 0), Point(2, 0, 2, 3, 0),
                                   Point(0, 0, 2, 4, 0), Point(1, 0, 1, 5, 0)};
  ReduceContactsToFour(run.data(), n);
  EXPECT_EQ(n, 4u);
  std::set<uint32_t> kept;
  for (uint32_t i = 0; i < 4; ++i) kept.insert(run[i].featureId);
  EXPECT_EQ(kept.count(5), 0u) << "the centre spans nothing";
}

TEST(ManifoldVectorTest, PerpendicularsAndSplatW) {
  struct Case {
    PhysVector4 in, expected;
  };
  const Case cases[] = {
      {PhysVector4::Make(1, 2, 3, 9), PhysVector4::Make(0, 3, -2, 0)},   // |x| smallest, z largest
      {PhysVector4::Make(2, 1, 3, 9), PhysVector4::Make(3, 0, -2, 0)},   // |y| smallest, z largest
      {PhysVector4::Make(3, -2, 1, 9), PhysVector4::Make(-2, -3, 0, 0)}, // z smallest
      {PhysVector4::Make(0, 0, 0, 9), PhysVector4::Make(0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    const PhysVector4 p = PhysVector4::AnyPerpendicular(c.in);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(p.Lane(k), c.expected.Lane(k));
    EXPECT_EQ(PhysVector4::Dot3(p, c.in).X(), 0.0f);
  }
  const PhysVector4 u = PhysVector4::UnitPerpendicular(PhysVector4::Make(0, 0, 2, 0));
  EXPECT_FLOAT_EQ(PhysVector4::Dot3(u, u).X(), 1.0f);
  EXPECT_EQ(PhysVector4::SplatW(PhysVector4::Make(1, 2, 3, 4)).Lane(1), 4.0f);
}

}  // namespace
