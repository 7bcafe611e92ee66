/*
 * Tests the ribbon trail, in which each ribbon follows a bone offset and stores its two edge
 * points in a ring of 2^shift samples. A reset clamps the settings and sets up the ribbons and
 * buffers, updates write samples at head, commands change single ribbons, and the build turns the
 * rings into strips. Some cases go through Zev_TRG, whose numbered settings reach the same data.
 * The newest sample is in the slot before head, which is why the checks read (head + 7) % 8.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/effectvisuals.h"
#include "effects/trailxmen.h"
#include "testsupport/zev/trailrecords.h"

namespace {

using testsupport::XMenRecord;
using zev::mpt_XMen;
using zev::Zev_TRG;

const zev::EffectCamera kCamera{};

mth::Matrix44 XmnAt(float x) {
  mth::Matrix44 m = mth::Matrix44::Identity();
  m.SetRow3(3, {x, 0, 0});
  return m;
}

// Ribbons one unit wide along y, sampled every update.
void XmnSetUp(mpt_XMen& x, uint32_t trails, uint32_t shift, uint32_t flags = 0) {
  // The count is set before the ribbons are created and the shift before the reset, which sizes
  // the sample ring from it.
  x.trailCount = trails;
  zev::XMenCreateTrails(x);
  x.shift = shift;
  x.axisMode = 1;
  // Matches the 0.01 time step most tests use, so that each of their updates moves on to a new
  // sample.
  x.period = 0.01f;
  x.flags = flags;
  ASSERT_TRUE(zev::XMenReset(x));
}

testsupport::BuiltTrail XmnBuild(mpt_XMen& x) {
  return testsupport::BuildTrail(x, zev::XMenVertexCapacity(x), zev::XMenIndexCapacity(x), zev::XMenBuild);
}

TEST(TrailXMen, TheResetRaisesTheCountAndClampsTheRing) {
  const struct {
    // A reset holds the ribbon count to 1..31 and the shift to 1..8, whatever was written into the
    // fields.
    uint32_t trails, shift, wantTrails, wantShift;
  } cases[] = {{0, 0, 1, 1}, {3, 12, 3, 8}, {40, 5, 31, 5}};
  for (const auto& c : cases) {
    XMenRecord r;
    r.data.trailCount = c.trails;
    r.data.shift = c.shift;
    ASSERT_TRUE(zev::XMenReset(r.data));
    EXPECT_EQ(r.data.trailCount, c.wantTrails) << c.trails;
    EXPECT_EQ(r.data.shift, c.wantShift) << c.shift;
    for (uint32_t i = 0; i < r.data.trailCount; ++i) EXPECT_EQ(r.data.trails[i].mode, 1u);
    zev::XMenUpdate(r.data, 0.1f, XmnAt(1.0f), kCamera);  // every ribbon in its buffers
  }

  // The ring size set by command is held to 3..8 and resets the trail.
  Zev_TRG t;
  ASSERT_TRUE(t.SetTrailKind(zev::kTrailXMen));
  t.ApplyToRenderSide();
  // By command the lower limit is 3, not the 1 that a direct reset accepts.
  const struct {
    uint32_t value, shift;
  } sizes[] = {{12, 8}, {1, 3}, {5, 5}};
  for (const auto& s : sizes) {
    // Any mode other than 1 would do here; it makes the reset by the setting visible.
    t.XMenData()->trails[0].mode = 2;
    EXPECT_EQ(t.SetBoneTrailSetting(19, s.value, nullptr), 1u);
    uint32_t read = 0;
    EXPECT_EQ(t.GetBoneTrailSetting(19, &read), 1u);
    EXPECT_EQ(read, s.shift);
    EXPECT_EQ(t.XMenData()->trails[0].mode, 1u) << "reset";
  }
  EXPECT_EQ(t.SetBoneTrailSetting(22, 1, nullptr), 0u);
  t.SetBoneTrailSetting(17, 1, nullptr);
  uint32_t bit = 0;
  t.GetBoneTrailSetting(17, &bit);
  EXPECT_EQ(bit, 1u);
  EXPECT_EQ(t.XMenData()->flags, zev::kXMenGlobalFade);

  Zev_TRG rect;
  ASSERT_TRUE(rect.SetTrailKind(zev::kTrailRect));
  EXPECT_EQ(rect.SetBoneTrailSetting(19, 5, nullptr), 1u) << "answered without effect";
}

TEST(TrailXMen, UpdatesWithinOnePeriodRewriteTheNewestSample) {
  XMenRecord r;
  mpt_XMen& x = r.data;
  XmnSetUp(x, 1, 3);
  x.period = 0.1f;
  // The first update copies its sample into the whole ring, so slots not yet reached hold a real
  // position rather than stale data.
  zev::XMenUpdate(x, 0.1f, XmnAt(0.0f), kCamera);
  EXPECT_EQ(x.head, 1u);
  zev::XMenUpdate(x, 0.1f, XmnAt(1.0f), kCamera);
  EXPECT_EQ(x.head, 2u);
  // 0.01 is less than the period of 0.1, so head stays at 2 and slot 1 is written again.
  zev::XMenUpdate(x, 0.01f, XmnAt(2.0f), kCamera);
  EXPECT_EQ(x.head, 2u);
  EXPECT_EQ(x.samples[1].p0.x, 2.0f) << "the newest, written again";
  EXPECT_EQ(x.samples[2].p0.x, 0.0f) << "the first sample fills the ring";
  EXPECT_EQ(x.samples[1].p1, mth::Vector3(2, 1, 0));
  // The length is measured again after the rewrite: from x = 0 in slot 0 to x = 2 in slot 1.
  EXPECT_FLOAT_EQ(x.lengths[1], 2.0f);
}

TEST(TrailXMen, CommandsReachOnlyExistingRibbons) {
  XMenRecord r;
  mpt_XMen& x = r.data;
  XmnSetUp(x, 2, 3);
  const mth::Vector3 v(1, 2, 3);
  const std::vector<zev::XMenBoneTrail> before(x.trails, x.trails + 2);
  // Index 2 is the first past the two ribbons, so each command has to leave both ribbons and the
  // shared axisMode alone.
  for (uint32_t command = 7; command <= 12; ++command) zev::XMenCommand(x, command, 2, v, 4.0f);
  EXPECT_EQ(std::memcmp(before.data(), x.trails, sizeof(zev::XMenBoneTrail) * 2), 0);
  EXPECT_EQ(x.axisMode, 1u);

  const struct {
    // Command 10 starts a hidden ribbon and 12 hides one at once, while 11 stops only a running
    // one: from mode 0 it changes nothing.
    uint32_t command, modeBefore, modeAfter;
  } modes[] = {{10, 0, 2}, {11, 2, 3}, {11, 0, 0}, {12, 2, 0}};
  for (const auto& m : modes) {
    x.trails[1].mode = m.modeBefore;
    zev::XMenCommand(x, m.command, 1, v, 0.0f);
    EXPECT_EQ(x.trails[1].mode, m.modeAfter) << m.command << " from " << m.modeBefore;
  }
  zev::XMenCommand(x, 7, 1, v, 0.0f);
  zev::XMenCommand(x, 9, 1, v, 4.0f);
  // The direction is given to ribbon 1, but axisMode belongs to the trail and switches to 7.
  zev::XMenCommand(x, 8, 1, {0, 0, 2}, 0.0f);
  EXPECT_EQ(x.trails[1].t_vBoneOffset, v);
  EXPECT_EQ(x.trails[1].width, 4.0f);
  EXPECT_EQ(x.axisMode, 7u);
  EXPECT_EQ(x.trails[0].width, 1.0f);
  mth::Vector3 position, axis;
  zev::XMenBonePose(x, 1, &position, &axis, {}, XmnAt(5.0f), kCamera);
  // The bone stands at x = 5 and the offset (1, 2, 3) is added to it.
  EXPECT_EQ(position, mth::Vector3(6, 2, 3));
  EXPECT_EQ(axis, mth::Vector3(0, 0, 1)) << "the direction normalised";
}

// Every ribbon is R - s quads of its rows: the newest and the oldest sample
// are never joined (no triangle spans the ring), with and without smoothing.
TEST(TrailXMen, RibbonsKeepTheirSeamOpenAndSmoothingQuadruplesTheRows) {
  const struct {
    // Plain, 8 rows give 7 quads or 14 triangles; smoothed, 32 rows less 4 give 28 quads or 56
    // triangles.
    uint32_t flags, trianglesPerRibbon;
  } cases[] = {{0, 2 * 8 - 2}, {zev::kXMenSmooth, 8 * 8 - 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    XMenRecord r;
    mpt_XMen& x = r.data;
    XmnSetUp(x, 2, 3, c.flags);
    x.trails[1].t_vBoneOffset = {0, 0, 5};
    // Eleven updates wrap the ring of 8, which then holds x = 3 to x = 10 with the seam in the
    // middle of the array.
    for (int i = 0; i < 11; ++i) zev::XMenUpdate(x, 0.01f, XmnAt(static_cast<float>(i)), kCamera);
    const testsupport::BuiltTrail b = XmnBuild(x);
    const uint32_t rows = (c.flags ? 4u : 1u) * 8u;
    ASSERT_EQ(b.vertices.size(), 2u * 2u * rows);
    ASSERT_EQ(b.indices.size(), 2u * 3u * c.trianglesPerRibbon);
    for (size_t t = 0; t < b.indices.size(); t += 3) {
      float lo = 1e9f, hi = -1e9f;
      for (size_t i = t; i < t + 3; ++i) {
        ASSERT_LT(b.indices[i], b.vertices.size());
        lo = std::min(lo, b.vertices[b.indices[i]].x);
        hi = std::max(hi, b.vertices[b.indices[i]].x);
      }
      // Neighbouring samples are 1 apart, while a triangle across the seam would span 10 - 3 = 7.
      EXPECT_LE(hi - lo, 1.01f) << "triangle " << t / 3;
    }
    if (!c.flags) {
      // v runs from 0 at the oldest sample to 1 at the newest.
      float newest = 0.0f, oldest = 1.0f;
      for (const zev::TrailVertex& v : b.vertices) {
        if (v.x == 10.0f) newest = v.v;
        if (v.x == 3.0f) oldest = v.v;
      }
      EXPECT_FLOAT_EQ(newest, 1.0f);
      EXPECT_FLOAT_EQ(oldest, 0.0f);
    }
  }
}

TEST(TrailXMen, AStoppedRibbonHoldsItsLastSampleThenHides) {
  XMenRecord r;
  mpt_XMen& x = r.data;
  XmnSetUp(x, 1, 3);
  float at = 0.0f;
  for (int i = 0; i < 4; ++i) zev::XMenUpdate(x, 0.01f, XmnAt(at++), kCamera);
  zev::XMenCommand(x, 11, 0, {}, 0.0f);
  EXPECT_EQ(x.trails[0].mode, 3u);
  zev::XMenUpdate(x, 0.01f, XmnAt(at++), kCamera);
  ASSERT_EQ(x.trails[0].mode, 4u);
  const mth::Vector3 frozen = x.trails[0].frozen.p0;
  // With the update that froze it, these seven fill the 8 slots with the frozen sample. The ribbon
  // has then shrunk to a point, and the next update can hide it without a visible jump.
  for (int i = 1; i < 8; ++i) {
    zev::XMenUpdate(x, 0.01f, XmnAt(at++), kCamera);
    EXPECT_EQ(x.trails[0].mode, 4u) << i;
    EXPECT_EQ(x.samples[(x.head + 7) % 8].p0, frozen);
  }
  zev::XMenUpdate(x, 0.01f, XmnAt(at++), kCamera);
  EXPECT_EQ(x.trails[0].mode, 0u);
  EXPECT_EQ(XmnBuild(x).vertices.size(), 0u) << "a hidden ribbon draws nothing";
}

TEST(TrailXMen, FadesGiveTheVertexAlpha) {
  XMenRecord r;
  mpt_XMen& x = r.data;
  XmnSetUp(x, 1, 3, zev::kXMenGlobalFade);
  x.color = Color32(0x80112233u);
  // Reset again so that the ribbon starts from the new colour.
  ASSERT_TRUE(zev::XMenReset(x));
  zev::XMenUpdate(x, 0.25f, XmnAt(0.0f), kCamera);
  testsupport::BuiltTrail b = XmnBuild(x);
  ASSERT_FALSE(b.vertices.empty());
  EXPECT_EQ(b.vertices[0].color, 0x60112233u) << "128 less a quarter";

  // Replaces the global fade, so from here on alpha depends on the age of each sample.
  x.flags = zev::kXMenSampleFade;
  zev::XMenSetParam(x, 16, 0xFF112233u);
  zev::XMenUpdate(x, 0.25f, XmnAt(1.0f), kCamera);
  b = XmnBuild(x);
  const uint32_t newest = (x.head + 7) % 8;
  EXPECT_EQ(b.vertices[2 * newest].color >> 24, 255u);
  EXPECT_EQ(x.head, 2u);
  // The first sample is 0.25 old: 255 * 0.75 = 191.25, stored as 191.
  EXPECT_EQ(b.vertices[0].color >> 24, 191u) << "three quarters of the first sample's alpha";
  EXPECT_EQ(b.vertices[2 * x.head].color >> 24, 0u) << "filled from the first sample, never written";
}

}  // namespace
