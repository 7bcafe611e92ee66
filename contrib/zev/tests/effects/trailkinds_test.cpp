/*
 * Tests two trail kinds, pooled rectangles and a skid strip, by calling free functions on records
 * built with a given pool capacity. Settings are written into the data first, a creation or update
 * turns them into pool slots, and the build call then writes vertices, and indices for the skid,
 * into buffers the test owns. Rectangle slots are tracked by liveCount, highWater and freeHead,
 * skid points by liveCount, oldest and a strip flag. A skid start or stop is a request that needs
 * a following update to act on it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "effects/trailkinds.h"
#include "testsupport/zev/trailrecords.h"

namespace {

using testsupport::RectRecord;
using testsupport::SkidRecord;
using zev::TrailVertex;

// Walks the slots below highWater in slot order and puts -100 where a slot is not live, so one
// comparison shows both the ids and the gaps.
std::vector<int32_t> TrkLiveIds(const zev::TrailRectData& d) {
  std::vector<int32_t> ids;
  for (uint32_t i = 0; i < d.highWater; ++i) ids.push_back(d.rects[i].state == 1 ? d.rects[i].id : -100);
  return ids;
}

TEST(TrailRect, CreateNeedsRoomAndAPool) {
  RectRecord none(0);
  zev::CreateRectangle(none.data);
  EXPECT_EQ(none.data.liveCount, 0u);
  EXPECT_EQ(none.data.highWater, 0u);

  RectRecord full(2);
  // The third creation finds both slots taken and is dropped, leaving the counts at 2.
  for (int i = 0; i < 3; ++i) zev::CreateRectangle(full.data);
  EXPECT_EQ(full.data.liveCount, 2u);
  EXPECT_EQ(full.data.highWater, 2u);

  RectRecord huge(100000);
  EXPECT_EQ(huge.data.capacity, zev::kTrailMaxCapacity);
}

TEST(TrailRect, KillingShrinksOrFreesAndFreeSlotsAreReusedFirst) {
  RectRecord r(8);
  zev::TrailRectData& d = r.data;
  for (int32_t i = 0; i < 4; ++i) {
    d.id = i;
    zev::CreateRectangle(d);
  }
  zev::KillRectangle(d, 3);  // just below highWater
  EXPECT_EQ(d.highWater, 3u);
  EXPECT_EQ(d.freeHead, -1);
  // Slot 1 lies below the live slot 2, so highWater has to stay and the slot goes on the free list
  // instead.
  zev::KillRectangle(d, 1);
  EXPECT_EQ(d.highWater, 3u);
  EXPECT_EQ(d.freeHead, 1);
  EXPECT_EQ(d.liveCount, 2u);
  d.id = 9;
  // The free list is served before highWater grows: id 9 lands in slot 1, and the next creation,
  // with the list empty, takes slot 3.
  zev::CreateRectangle(d);
  EXPECT_EQ(TrkLiveIds(d), (std::vector<int32_t>{0, 9, 2}));
  EXPECT_EQ(d.freeHead, -1);
  zev::CreateRectangle(d);
  EXPECT_EQ(d.highWater, 4u);
}

TEST(TrailRect, KillFirstIdRemovesOnlyTheLowestSlot) {
  RectRecord r(8);
  zev::TrailRectData& d = r.data;
  for (int32_t id : {5, 7, 5, 5}) {
    d.id = id;
    zev::CreateRectangle(d);
  }
  zev::KillRectangles(d, 5, true);
  EXPECT_EQ(TrkLiveIds(d), (std::vector<int32_t>{-100, 7, 5, 5}));
  // Without the first-only flag both remaining 5s go, from slots 2 and 3, which leaves id 7 in
  // slot 1.
  zev::KillRectangles(d, 5, false);
  EXPECT_EQ(d.liveCount, 1u);
  EXPECT_EQ(d.rects[1].id, 7);
}

TEST(TrailRect, AgeingFadesAndKills) {
  RectRecord r(4);
  zev::TrailRectData& d = r.data;
  d.color = Color32(0xc8102030u);
  d.lifeTime = 1.0f;
  d.fadeTime = 0.0f;
  d.createPending = 1;
  zev::RectUpdate(d, 0.5f);  // serves the pending creation
  ASSERT_EQ(d.liveCount, 1u);
  EXPECT_EQ(d.createPending, 0);
  // No fade time: full alpha until death at the end of its life.
  for (int i = 0; i < 3; ++i) {
    zev::RectUpdate(d, 0.5f);
    EXPECT_EQ(d.rects[0].color.mu32_Value, 0xc8102030u);
  }
  EXPECT_EQ(d.liveCount, 0u);

  d.fadeTime = 1.0f;
  d.lifeTime = 0.0f;
  zev::CreateRectangle(d);
  zev::RectUpdate(d, 0.5f);  // fading starts at full alpha
  EXPECT_EQ(d.rects[0].color.Byte(3), 0xc8);
  zev::RectUpdate(d, 0.5f);
  // Alpha 0xc8 is 200, and half of the one-second fade leaves 200 * 0.5 = 100.
  EXPECT_EQ(d.rects[0].color.Byte(3), 100);
  EXPECT_EQ(d.rects[0].color.mu32_Value & 0xffffff, 0x102030u);
}

TEST(TrailRect, BuildWritesFourCornersPerLiveRectangle) {
  RectRecord r(4);
  zev::TrailRectData& d = r.data;
  std::vector<TrailVertex> v(16);
  EXPECT_EQ(zev::RectBuild(d, v.data(), 16), 0u);
  d.position = {10, 0, 0};
  d.halfWidth = 1.0f;
  d.halfHeight = 2.0f;
  zev::CreateRectangle(d);
  zev::CreateRectangle(d);
  // With slot 0 dead the live rectangle sits in slot 1, yet its corners must still be written from
  // v[0].
  zev::KillRectangle(d, 0);
  ASSERT_EQ(zev::RectBuild(d, v.data(), 16), 1u);
  EXPECT_EQ(d.dirty, 0u);
  // Normal (0, 0, 1), direction x: R = N x d = (0, 1, 0), L = N x R = (-1, 0, 0).
  const float expect[4][5] = {{12, 1, 0, 0, 1}, {8, 1, 0, 0, 0}, {8, -1, 0, 1, 0}, {12, -1, 0, 1, 1}};
  for (int i = 0; i < 4; ++i) {
    // halfHeight 2 runs along L and halfWidth 1 along R, so the corners lie at x = 10 plus or
    // minus 2 and y = plus or minus 1.
    EXPECT_NEAR(v[i].x, expect[i][0], 1e-5f) << i;
    EXPECT_NEAR(v[i].y, expect[i][1], 1e-5f) << i;
    EXPECT_EQ(v[i].u, expect[i][3]) << i;
    EXPECT_EQ(v[i].v, expect[i][4]) << i;
  }
  EXPECT_EQ(v[0].normal, 0x00ff8080u);
  EXPECT_EQ(v[0].tangent >> 24, 0xffu);
  EXPECT_EQ(zev::RectBuild(d, v.data(), 3), 0u);  // too little room: nothing
}

void SkidMoveTo(zev::TrailSkidData& d, float x, float y = 0.0f) {
  d.position = {x, y, 0};
  zev::SkidUpdate(d);
}

TEST(TrailSkid, CloseUpdatesMoveTheNewestPoint) {
  SkidRecord s(8);
  zev::TrailSkidData& d = s.data;
  zev::SkidStartStop(d, 1);
  SkidMoveTo(d, 0);
  SkidMoveTo(d, 1);
  ASSERT_EQ(d.liveCount, 2u);
  SkidMoveTo(d, 1.3f);  // closer than minStep to the newest point's anchor
  EXPECT_EQ(d.liveCount, 2u);
  EXPECT_FLOAT_EQ(d.points[1].position.x, 1.3f);
  EXPECT_FLOAT_EQ(d.points[1].anchor.x, 1.0f);
  EXPECT_FLOAT_EQ(d.points[1].distance, 1.3f);
  // 1.6 is only 0.3 from the moved position, the gap that was too close before, but 0.6 from the
  // anchor at 1.0. Measured from the position, a run of short steps would drag one point along
  // without ever adding another.
  SkidMoveTo(d, 1.6f);  // past minStep from the anchor: a new point
  EXPECT_EQ(d.liveCount, 3u);
  // The strip start never slides: a close update after a start adds a point.
  zev::SkidStartStop(d, 0);
  zev::SkidUpdate(d);
  zev::SkidStartStop(d, 1);
  SkidMoveTo(d, 5);
  SkidMoveTo(d, 5.1f);
  EXPECT_EQ(d.liveCount, 5u);
}

TEST(TrailSkid, FullPoolRecyclesTheOldestAndTheStripRestartsAtItsNext) {
  SkidRecord s(4);
  zev::TrailSkidData& d = s.data;
  zev::SkidStartStop(d, 1);
  for (int i = 0; i < 4; ++i) SkidMoveTo(d, static_cast<float>(i));
  EXPECT_EQ(zev::SkidCount(d).triangleCount, 6u);
  // The fifth point takes slot 0, the oldest of the four, so oldest moves on to slot 1.
  SkidMoveTo(d, 4);
  EXPECT_EQ(d.liveCount, 4u);
  EXPECT_EQ(d.oldest, 1u);
  EXPECT_EQ(d.points[1].strip, 1u);  // the recycled start's next now starts the strip
  EXPECT_FLOAT_EQ(d.points[0].position.x, 4.0f);
  std::vector<TrailVertex> v(16);
  std::vector<uint16_t> idx(24);
  const zev::SkidBuildCounts c = zev::SkidBuild(d, v.data(), idx.data(), 16, 24);
  ASSERT_EQ(c.triangleCount, 6u);
  ASSERT_EQ(c.vertexCount, 8u);
  // Strip from x = 1 to x = 4, in order, its pairs across the path.
  for (uint32_t k = 0; k < 4; ++k) EXPECT_NEAR(v[2 * k].x, 1.0f + k, 1e-5f) << k;
  EXPECT_NEAR(v[0].y - v[1].y, -2 * 0.15f, 1e-5f);  // u = 1 lies on -R
  for (uint16_t i : idx) EXPECT_LT(i, 8u);
  // Each point gives two vertices, so the link between points 0 and 1 is the quad 0, 1, 2, 3 split
  // into two triangles.
  EXPECT_EQ(std::vector<uint16_t>(idx.begin(), idx.begin() + 6), (std::vector<uint16_t>{0, 2, 1, 1, 2, 3}));
}

TEST(TrailSkid, StopThenStartIsNotJoined) {
  SkidRecord s(16);
  zev::TrailSkidData& d = s.data;
  zev::SkidStartStop(d, 1);
  SkidMoveTo(d, 0);
  // One point: nothing to draw.
  EXPECT_EQ(zev::SkidCount(d).triangleCount, 0u);
  EXPECT_EQ(zev::SkidCount(d).vertexCount, 0u);
  SkidMoveTo(d, 1);
  SkidMoveTo(d, 2);
  zev::SkidStartStop(d, 0);
  // This update serves the stop; the start below then opens a new strip instead of continuing the
  // old one.
  zev::SkidUpdate(d);
  SkidMoveTo(d, 3);  // stopped: no point
  EXPECT_EQ(d.liveCount, 3u);
  zev::SkidStartStop(d, 1);
  SkidMoveTo(d, 10);
  SkidMoveTo(d, 11);
  EXPECT_EQ(d.points[3].strip, 1u);
  const zev::SkidBuildCounts c = zev::SkidCount(d);
  EXPECT_EQ(c.triangleCount, 6u);  // 2 links + 1 link, no link across the gap
  EXPECT_EQ(c.vertexCount, 10u);
  std::vector<TrailVertex> v(c.vertexCount);
  std::vector<uint16_t> idx(c.indexCount());
  zev::SkidBuild(d, v.data(), idx.data(), c.vertexCount, c.indexCount());
  // The first two links fill 12 indices. The third link starts at vertex 6, the first vertex of
  // point 3, so no index pair joins points 2 and 3.
  EXPECT_EQ(std::vector<uint16_t>(idx.begin() + 12, idx.end()), (std::vector<uint16_t>{6, 8, 7, 7, 8, 9}));
  EXPECT_NEAR(v[6].x, 10.0f, 1e-5f);
}

TEST(TrailSkid, ClearTwiceWorksOnce) {
  SkidRecord s(8);
  zev::TrailSkidData& d = s.data;
  zev::SkidStartStop(d, 1);
  SkidMoveTo(d, 0);
  SkidMoveTo(d, 1);
  zev::SkidClear(d);
  EXPECT_EQ(d.liveCount, 0u);
  EXPECT_EQ(d.cleared, 1u);
  EXPECT_EQ(d.emitState, 0u);
  // A second clear leaves state made after the first alone.
  d.request = 1;
  d.totalLength = 3.0f;
  zev::SkidClear(d);
  EXPECT_EQ(d.request, 1);
  EXPECT_EQ(d.totalLength, 3.0f);
  zev::SkidClear(d, true);
  EXPECT_EQ(d.request, -1);
}

}  // namespace
