// The query manager's small parts: the bounded, distance-sorted hit list,
// contact-hit records, thread-slot claims, handles and generations, the
// culling, pruning and localisation stages.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "collision/query/queryfilters.h"
#include "collision/query/queryhits.h"
#include "collision/query/querymanager.h"
#include "library_fixture.h"
#include "runtime/primitiveshapes.h"
#include "runtime/rigidbody.h"

namespace {

using namespace motion;
using QueryRecordsTest = physics_test::LibraryTest;

// Zeroes everything except the distance and the feature, so hits made here differ by distance
// alone.
RayHit HitAt(float d) {
  RayHit h{};
  h.distance = d;
  h.feature = -1;
  return h;
}

// Inserts hits at the distances into a list of the given limit and returns
// the distances in the order array's order.
std::vector<float> Keep(const std::vector<float>& distances, uint32_t limit, Collidable* body) {
  std::vector<CastHit> hits(limit + 1);
  std::vector<uint16_t> order(limit + 1);
  uint32_t count = 0;
  QueryHitArea area = {hits.data(), order.data(), &count, limit};
  const PhysTransform identity = PhysTransform::Identity();
  for (float d : distances) InsertQueryHit(HitAt(d), body, 0, identity, area);
  std::vector<float> out;
  // Records stay in the slot they were written to and only the order array is sorted, so reading
  // hits directly would not give them by distance.
  for (uint32_t i = 0; i < count; ++i) out.push_back(hits[order[i]].distance);
  return out;
}

TEST_F(QueryRecordsTest, BoundedHitListKeepsTheNearestInDistanceOrder) {
  RigidBody* body = RigidBody::Create();
  // The fourth case runs: 5 and 1 fill the list as {1, 5}; 4, 3 and 2 then each replace the
  // farthest, giving {1, 4}, {1, 3} and {1, 2}. In the last, 2, 9, 7 and 8 fill four places, 1
  // pushes out 9 and 0.5 pushes out 8. A tie is dropped only when the list is full.
  struct Case {
    std::vector<float> in;
    uint32_t limit;
    std::vector<float> kept;
  } cases[] = {
      {{3, 3, 1}, 1, {1}},                // equal distance dropped, nearer replaces
      {{5, 2, 5}, 3, {2, 5, 5}},          // ties keep both
      {{1, 4, 3}, 2, {1, 3}},             // full list: the 4 is overwritten
      {{5, 1, 4, 3, 2}, 2, {1, 2}},       // five shapes, two kept
      {{2, 9, 7, 8, 1, 0.5f}, 4, {0.5f, 1, 2, 7}},
  };
  for (const Case& c : cases) EXPECT_EQ(Keep(c.in, c.limit, body), c.kept);
  // With ties the later hit stands in front of the earlier one.
  std::vector<CastHit> hits(3);
  std::vector<uint16_t> order(3);
  uint32_t count = 0;
  QueryHitArea area = {hits.data(), order.data(), &count, 3};
  for (float d : {5.0f, 2.0f, 5.0f}) InsertQueryHit(HitAt(d), body, 0, PhysTransform::Identity(), area);
  // Until the list is full, slots follow the insertion order: slot 0 holds the first 5, slot 1 the
  // 2 and slot 2 the second 5. Order {1, 2, 0} thus puts the newer 5 ahead of the older.
  EXPECT_EQ(order[0], 1);
  EXPECT_EQ(order[1], 2);
  EXPECT_EQ(order[2], 0);
  delete body;
}

TEST_F(QueryRecordsTest, CastHitsAreMovedIntoWorldSpace) {
  RigidBody* body = RigidBody::Create();
  CastHit hit{};
  uint16_t order = 0;
  uint32_t count = 0;
  QueryHitArea area = {&hit, &order, &count, 1};
  PhysTransform t = PhysTransform::Identity();
  t.row[0] = PhysVector4::Make(0, 1, 0, 0);  // 90 degrees about z
  t.row[1] = PhysVector4::Make(-1, 0, 0, 0);
  t.row[3] = PhysVector4::Make(10, 0, 0, 0);
  // Row 0 turns the local point (1, 0, 0) into (0, 1, 0) and row 3 moves it to (10, 1, 0). The
  // normal is turned but not moved, giving (0, 1, 0), and the distance stays as it is because the
  // transform does not scale.
  RayHit local = HitAt(2.5f);
  local.point[0] = 1;
  local.point[1] = local.point[2] = 0;
  local.normal[0] = 1;
  local.normal[1] = local.normal[2] = 0;
  local.feature = 7;
  ASSERT_EQ(InsertQueryHit(local, body, 3, t, area), 0);
  EXPECT_NEAR(hit.point[0], 10.0f, 1e-6f);
  EXPECT_NEAR(hit.point[1], 1.0f, 1e-6f);
  EXPECT_NEAR(hit.normal[1], 1.0f, 1e-6f);
  EXPECT_EQ(hit.collidable, body);
  EXPECT_EQ(hit.shapeIndexAgain, 3u);
  EXPECT_EQ(hit.feature, 7);
  EXPECT_FLOAT_EQ(hit.distance, 2.5f);
  delete body;
}

TEST_F(QueryRecordsTest, ContactHitRecordsAndTestHits) {
  RigidBody* body = RigidBody::Create();
  SphereShape sphere(1.0f);
  // pointA lies on the query and pointB on the body. The body's point is 0.25 behind the query's
  // along the normal, which agrees with the separation of -0.25; the three values have to be
  // changed together.
  ContactPoint c{};
  c.normal[2] = 1;
  c.separation = -0.25f;
  c.pointA[2] = 1;
  c.pointB[2] = 0.75f;
  OverlapHit hit;
  SetContactHitFromContact(hit, c, body, 2, sphere);
  EXPECT_EQ(hit.feature, -1);
  EXPECT_EQ(hit.validMask, OverlapHit::kNoFeature);
  EXPECT_EQ(hit.material, sphere.m_material);
  EXPECT_FLOAT_EQ(hit.pointOnObject[2], 0.75f);
  EXPECT_FLOAT_EQ(hit.pointOnQuery[2], 1.0f);
  EXPECT_FLOAT_EQ(hit.negatedNormal[2], -1.0f);
  // From the query's point to the body's: the normal times the separation.
  EXPECT_FLOAT_EQ(hit.objectMinusQuery[2], -0.25f);
  EXPECT_FLOAT_EQ(hit.objectMinusQuery[2], hit.normal[2] * hit.separation);
  EXPECT_FLOAT_EQ(hit.separation, -0.25f);
  // Writes over the record filled above, so the zero separation shows that the test form clears
  // the old -0.25.
  SetContactTestHit(hit, body, 1, &sphere);
  EXPECT_EQ(hit.validMask, OverlapHit::kTestHit);
  EXPECT_EQ(hit.feature, -1);
  EXPECT_EQ(hit.separation, 0.0f);
  delete body;
}

// Slots run from 0 to 15. A claim starts looking at the hint and leaves the hint one past the slot
// it took, wrapping from 15 to 0; a release points the hint at the slot it freed.
TEST_F(QueryRecordsTest, ThreadSlotClaimsFollowTheHint) {
  QueryWorkerTable table;
  table.SetHint(5);
  EXPECT_EQ(table.Claim(), 5);
  EXPECT_EQ(table.Hint(), 6u);
  table.Release(5);
  EXPECT_EQ(table.Hint(), 5u);
  table.SetHint(15);
  EXPECT_EQ(table.Claim(), 15);
  EXPECT_EQ(table.Hint(), 0u);
  // Slot 15 is held: a claim from hint 15 wraps round to slot 0.
  table.SetHint(15);
  EXPECT_EQ(table.Claim(), 0);
  // Slots 15 and 0 are held by now, so these 14 claims take 1 to 14 and the next one finds
  // nothing, which is reported as -1.
  for (int i = 0; i < 14; ++i) EXPECT_GE(table.Claim(), 1);
  EXPECT_EQ(table.Claim(), -1);
  // Has to come before ClaimWaiting: with every slot held, this single thread could not free one
  // while it waits.
  table.Release(9);
  EXPECT_EQ(table.ClaimWaiting(), 9);
}

TEST_F(QueryRecordsTest, SweptBoxCulling) {
  const float start[3] = {0, 0, 0};
  const float xAxis[3] = {1, 0, 0};
  // The moving shape's box at the start, lowest corner first. Swept 10 along x it covers x from
  // -0.5 to 10.5 and stays within 0.5 in y and z, which is why 0.4 touches, 0.6 does not, and a
  // box beginning at x = 11 is out of reach.
  const float sphere[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  struct Case {
    float box[6];
    bool touches;
  } cases[] = {
      {{4, -1, -1, 5, 1, 1}, true},        // on the path
      {{4, 0.4f, -1, 5, 2, 1}, true},      // beside it, within the radius
      {{4, 0.6f, -1, 5, 2, 1}, false},     // beside it, beyond the radius
      {{4, -1, 0.6f, 5, 1, 2}, false},     // above it
      {{11, -1, -1, 12, 1, 1}, false},     // beyond the end
      {{-3, -1, -1, -1, 1, 1}, false},     // behind the start
  };
  for (const Case& c : cases) EXPECT_EQ(SweptBoxMayTouch(start, xAxis, 10.0f, sphere, c.box), c.touches);
  // A diagonal sweep misses a box near its bounding box's corner.
  const float diagonal[3] = {0.70710678f, 0.70710678f, 0};
  // The sweep ends near (7.07, 7.07), so its bounding box meets this box along y = 0, yet the path
  // is already at y = 6 when x = 6. Comparing bounding boxes alone would keep it.
  const float corner[6] = {6, -1, -1, 7, 0, 1};
  EXPECT_FALSE(SegmentMayTouch(start, diagonal, 10.0f, corner));
  const float onPath[6] = {3, 3, -1, 4, 4, 1};
  EXPECT_TRUE(SegmentMayTouch(start, diagonal, 10.0f, onPath));
}

// Once the list is full, a body whose box is no nearer than the farthest kept hit cannot add
// anything, and the cast need not go on beyond that hit.
TEST_F(QueryRecordsTest, PruningNeedsAFullListAndShortensTheCast) {
  std::vector<CastHit> hits(2);
  std::vector<uint16_t> order = {0, 1};
  hits[0].distance = 1.0f;
  hits[1].distance = 3.0f;
  uint32_t count = 2;
  QueryHitArea area = {hits.data(), order.data(), &count, 2};
  const float start[3] = {0, 0, 0};
  const float half[3] = {0, 0, 0};
  const float atThree[6] = {3, -1, -1, 5, 1, 1};     // gap exactly 3
  const float nearer[6] = {2.5f, -1, -1, 5, 1, 1};
  // The hit count sits above the flags, from bit 7 up; here it is 2, equal to the area's limit.
  QueryResult full = {(2u << 7) | QueryResult::kHit | QueryResult::kDone, 0, nullptr};
  float length = 10.0f;
  // The farthest kept hit is at 3 and the box starts at exactly 3: an equal gap is pruned too, in
  // keeping with a full list dropping ties. The length falls from 10 to 3.
  EXPECT_TRUE(PruneBody(full, area, length, start, half, atThree));
  EXPECT_FLOAT_EQ(length, 3.0f);
  EXPECT_FALSE(PruneBody(full, area, length, start, half, nearer));
  // One hit with a limit of 3 leaves room, so the body must be kept and the length left alone, or
  // farther hits that still fit would be lost.
  QueryResult notFull = {(1u << 7) | QueryResult::kHit, 0, nullptr};
  area.limit = 3;
  length = 10.0f;
  EXPECT_FALSE(PruneBody(notFull, area, length, start, half, atThree));
  EXPECT_FLOAT_EQ(length, 10.0f);
}

TEST_F(QueryRecordsTest, LocalisingABoxTurnsItsBox) {
  const float half[3] = {1, 2, 3};
  const float dir[3] = {1, 0, 0};
  BoxCastDesc box(PhysTransform::Identity(), half, dir, 4.0f);
  // The shape's frame is turned 90 degrees about z and stands at (0, 5, 0). Seen from it, the
  // cast's x and y extents change places, from (1, 2, 3) to (2, 1, 3), and the direction (1, 0, 0)
  // becomes (0, -1, 0).
  PhysTransform shape = PhysTransform::Identity();
  shape.row[0] = PhysVector4::Make(0, 1, 0, 0);
  shape.row[1] = PhysVector4::Make(-1, 0, 0, 0);
  shape.row[3] = PhysVector4::Make(0, 5, 0, 0);
  Localise(box, shape);
  float centre[3];
  box.Centre(centre);
  // Entries 3 to 5 are the upper corner, so taking off the centre leaves the half extents.
  EXPECT_NEAR(box.bounds[3] - centre[0], 2.0f, 1e-5f);
  EXPECT_NEAR(box.bounds[4] - centre[1], 1.0f, 1e-5f);
  EXPECT_NEAR(box.bounds[5] - centre[2], 3.0f, 1e-5f);
  EXPECT_NEAR(centre[0], -5.0f, 1e-5f);  // (0,-5,0) seen in the turned frame
  EXPECT_NEAR(box.direction[1], -1.0f, 1e-5f);
  EXPECT_TRUE(box.IsValid());
}

}  // namespace

namespace {

// In each case row 2 is row 0 cross row 1, so it takes on the length of the axis: with axis (0, 0,
// 2), (0, 1, 0) x (0, 0, 2) = (2, 0, 0). Only row 0 has unit length whatever the axis, so the
// frame is a pure rotation just for unit axes.
TEST_F(QueryRecordsTest, CapsuleOverlapFramesTurnRowZeroPerpendicularToTheAxis) {
  // axis (row 1) -> row 0, row 2.
  const struct {
    float axis[3];
    float row0[3];
    float row2[3];
  } cases[] = {
      {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
      {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
      {{0, 1, 0}, {0, 0, -1}, {1, 0, 0}},
      {{0, 0, 2}, {0, 1, 0}, {2, 0, 0}},  // the axis is kept as given, row 0 is unit
  };
  const float centre[3] = {1, 2, 3};
  for (const auto& c : cases) {
    const ShapeOverlapDesc d(centre, c.axis, 0.5f, 0.25f);
    EXPECT_EQ(d.selected, ShapeOverlapDesc::kCapsule);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(d.transform.row[0].Lane(k), c.row0[k], 1e-6f) << c.axis[0] << c.axis[1] << c.axis[2];
      // Compared exactly, since the axis is stored as given, with no arithmetic that could round
      // it.
      EXPECT_EQ(d.transform.row[1].Lane(k), c.axis[k]);
      EXPECT_NEAR(d.transform.row[2].Lane(k), c.row2[k], 1e-6f) << c.axis[0] << c.axis[1] << c.axis[2];
      EXPECT_EQ(d.transform.row[3].Lane(k), centre[k]);
    }
  }
}

}  // namespace
