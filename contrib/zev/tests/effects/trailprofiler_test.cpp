/*
 * Tests the trail that sweeps a profile of points and segments through space and keeps its past
 * positions in a ring of sections. A shape call or preset fills the model arrays and commits them
 * to the simulation, updates then emit and move sections, and count and build turn the live slots
 * of the ring into a surface. ringHead names the newest section and ringFlags tells which slots
 * are live, so most checks follow those two. Shape fields must be set before the shape call that
 * reads them, and storage must exist (simReady) before anything is drawn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "effects/trailprofiler.h"
#include "kernel/math/tables.h"
#include "testsupport/zev/trailrecords.h"

namespace {

using testsupport::ProfilerRecord;
using zev::mpt_Profiler;

const mth::Matrix44 kIdentity = mth::Matrix44::Identity();

// A two-point profile one unit long along x, emitted where t_vGT is.
void PrfTwoPointLine(mpt_Profiler& p, uint32_t history) {
  // The shape fields and the history length are set before ProfilerLine, which builds the profile
  // from them and readies the simulation.
  p.shapePoints = 2;
  p.shapeSpacing = 1.0f;
  p.followTransform = 1;
  p.modelHistoryLength = history;
  zev::ProfilerLine(p, false);
  // Without gravity the sections stay at the height they were emitted at, so a vertex position
  // tells the frame it came from.
  p.gravity = 0.0f;
}

// Counts nonzero ring flags over the allocated slots, which is the number of sections the surface
// can use.
uint32_t PrfLive(const mpt_Profiler& p) {
  uint32_t live = 0;
  for (uint32_t k = 0; k < p.storageHistory; ++k) live += p.ringFlags[k] ? 1 : 0;
  return live;
}

// One frame, the generator frame moved along y by the step.
void PrfStep(mpt_Profiler& p, float moveY) {
  // The move accumulates: after n steps of 1 from the origin the generator stands at y = n.
  p.t_vGT.y += moveY;
  zev::ProfilerUpdate(p, 0.01f, kIdentity);
}

using PrfBuilt = testsupport::BuiltTrail;

// Sizes the buffers by the capacity functions, so a build that needs more room than they promise
// shows up in the tests that use this.
PrfBuilt PrfBuild(const mpt_Profiler& p) {
  return testsupport::BuildTrail(p, zev::ProfilerVertexCapacity(p), zev::ProfilerIndexCapacity(p), zev::ProfilerBuild);
}

TEST(TrailProfiler, ShapesHaveTheirSmallestSizesAndCloseCircles) {
  // A line has at least 2 points and one segment fewer than points; a circle has at least 4 points
  // and as many segments as points, the last one closing it.
  const struct {
    bool circle;
    uint32_t shapePoints, points, segments;
  } cases[] = {{false, 0, 2, 1}, {false, 1, 2, 1}, {false, 5, 5, 4},
               {true, 0, 4, 4},  {true, 3, 4, 4},  {true, 6, 6, 6}};
  for (const auto& c : cases) {
    ProfilerRecord r;
    mpt_Profiler& p = r.data;
    p.shapePoints = c.shapePoints;
    p.shapeRadius = 2.0f;
    p.shapeAxis = 2;
    if (c.circle) zev::ProfilerCircle(p, false);
    else zev::ProfilerLine(p, false);
    SCOPED_TRACE(testing::Message() << (c.circle ? "circle " : "line ") << c.shapePoints);
    ASSERT_EQ(p.modelPointCount, c.points);
    ASSERT_EQ(p.modelSegmentCount, c.segments);
    // The shape call also commits the model, so the simulation has the same counts without a
    // separate ProfilerCommitModel.
    EXPECT_EQ(p.simPointCount, c.points);
    EXPECT_EQ(p.simSegmentCount, c.segments);
    EXPECT_EQ(p.simReady, 1u);
    const zev::ProfileSegment& last = p.simSegments[c.segments - 1];
    // The closing segment of a circle ends at point 0 but keeps v = 1 there; taking v from the
    // point would run the texture back to 0 within that segment.
    EXPECT_FLOAT_EQ(last.vEnd, 1.0f);
    EXPECT_EQ(last.i1, c.circle ? 0u : c.points - 1);
    if (c.circle) {
      // Axis 2 lies in the xy plane at the radius.
      for (uint32_t i = 0; i < c.points; ++i) {
        const mth::Vector3& pos = p.modelPoints[i].t_vPos;
        EXPECT_NEAR(std::sqrt(pos.x * pos.x + pos.y * pos.y), 2.0f, 1e-5f);
        EXPECT_EQ(pos.z, 0.0f);
      }
    }
  }
}

TEST(TrailProfiler, ALineIsCentredAndAppendedBehindTheModel) {
  ProfilerRecord r;
  mpt_Profiler& p = r.data;
  mth::Matrix44 world = kIdentity;
  world.SetRow3(3, {10, 0, 0});
  p.shapePoints = 3;
  p.shapeSpacing = 2.0f;
  p.shapeCentred = 1;
  // Three points 2 apart make a length of 4; centring moves the start back by 2, so from the
  // translation x = 10 the points are at 8, 10 and 12.
  zev::ProfilerLine(p, false, world);
  ASSERT_EQ(p.modelPointCount, 3u);
  EXPECT_FLOAT_EQ(p.modelPoints[0].t_vPos.x, 8.0f) << "the translation, moved back by half the length";
  EXPECT_FLOAT_EQ(p.modelPoints[2].t_vPos.x, 12.0f);
  EXPECT_EQ(p.t_vNormal, mth::Vector3(0, 1, 0));

  p.shapeCentred = 0;
  p.shapeAxis = 1;
  p.shapePoints = 2;
  // With the append flag set, the new segment's indices are shifted by the 3 points already there,
  // giving 3 to 4. No segment joins points 2 and 3, so the two lines stay separate.
  zev::ProfilerLine(p, true, world);
  ASSERT_EQ(p.modelPointCount, 5u);
  ASSERT_EQ(p.modelSegmentCount, 3u);
  EXPECT_FLOAT_EQ(p.modelPoints[0].t_vPos.x, 8.0f) << "the first points stay in front";
  EXPECT_EQ(p.modelPoints[4].t_vPos, mth::Vector3(10, 2, 0));
  EXPECT_EQ(p.modelSegments[2].i0, 3u);
  EXPECT_EQ(p.modelSegments[2].i1, 4u);
  EXPECT_EQ(p.simPointCount, 5u);
  // The normal follows the line added last, not the first one.
  EXPECT_EQ(p.t_vNormal, mth::Vector3(1, 0, 0));
}

TEST(TrailProfiler, PresetsSetTheirTableAndRunTheirSetupOncePerChoice) {
  const struct {
    uint32_t kind, points, segments, history;
    float gravity, minStep;
    mth::Vector3 friction, initialSpeed;
    uint32_t flat, color;
  } cases[] = {
      {1, 10, 9, 10, -95.0f, 1.0f, {0.2f, 0.2f, 0.0f}, {0, 0, 0}, 0, 0x80808080u},
      {3, 10, 9, 8, -95.0f, 1.0f, {0.06f, 0, 0}, {-20, 0, 0}, 0, 0x80808080u},
      {4, 10, 10, 20, -95.0f, 1.0f, {0.2f, 0.2f, 0.0f}, {0, 0, 0}, 1, 0x80808080u},
      {5, 10, 10, 8, 20.0f, 1.5f, {0.2f, 0.2f, 0.2f}, {0, 10, 0}, 1, 0xFF00E9FFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ProfilerRecord r;
    mpt_Profiler& p = r.data;
    // A nonzero start value, so that the reset by the preset can be seen.
    p.t_vGT = {9, 9, 9};
    zev::ProfilerSetPreset(p, c.kind);
    EXPECT_EQ(p.modelPointCount, c.points);
    EXPECT_EQ(p.modelSegmentCount, c.segments);
    EXPECT_EQ(p.historyLength, c.history);
    EXPECT_EQ(p.simPointCount, c.points);
    EXPECT_EQ(p.gravity, c.gravity);
    EXPECT_EQ(p.minStep, c.minStep);
    EXPECT_EQ(p.t_vFrictionXYZ, c.friction);
    EXPECT_EQ(p.flatShading, c.flat);
    // Index 9 is the last of the ten points, so the preset has to reach the whole profile.
    EXPECT_EQ(p.simPoints[9].t_vInitialSpeed, c.initialSpeed);
    EXPECT_EQ(p.simPoints[9].colorA.mu32_Value, c.color);
    EXPECT_EQ(p.t_vGT, mth::Vector3()) << "the generator frame is reset";
    EXPECT_EQ(p.followTransform, c.kind >= 4 ? 1u : 0u);

    // Later updates keep what was changed since; choosing the preset
    // again runs its setup again.
    p.gravity = 3.0f;
    zev::ProfilerUpdate(p, 0.02f, kIdentity);
    EXPECT_EQ(p.gravity, 3.0f);
    zev::ProfilerSetPreset(p, c.kind);
    EXPECT_EQ(p.gravity, c.gravity);
  }
}

// The wake preset's frame: the surface normal's height against cos 30 and
// cos 10 taken in radians (0.15425146 and -0.8390715).
TEST(TrailProfiler, TheWakePresetScalesGravityAndStopsOnSteepSurfaces) {
  EXPECT_NEAR(std::cos(30.0f), 0.15425146f, 1e-6f);
  EXPECT_NEAR(std::cos(10.0f), -0.8390715f, 1e-6f);
  // A normal height of 0.5 gives 0.3457 / 0.8457 = 0.409, so gravity becomes about -39.0. Lower
  // heights are held at a share of 0.3, which gives -28.65.
  const float share = (0.5f - 0.15425146f) / (1.0f - 0.15425146f);
  const struct {
    float normalZ, gravity;
    bool emits;
  } cases[] = {{1.0f, -95.5f, true},
               {0.5f, share * -95.5f, true},
               {-0.835f, 0.3f * -95.5f, true},
               {-0.845f, 0.3f * -95.5f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.normalZ);
    ProfilerRecord r;
    mpt_Profiler& p = r.data;
    zev::ProfilerSetPreset(p, 2);
    ASSERT_NE(p.dynamicProfile, nullptr);
    mth::Matrix44 world = kIdentity;
    world.SetRow3(3, {3, 4, 0});
    zev::ProfilerUpdate(p, 0.01f, world);  // the setup, with the record's defaults
    ASSERT_EQ(p.simPointCount, 6u);
    ASSERT_EQ(p.historyLength, 30u);
    EXPECT_EQ(p.vPeriod, 8u);
    // Filled in after the setup update, so the next update is the one that works from this
    // surface.
    p.dynamicProfile->surfaceNormal = {0, 0, c.normalZ};
    p.dynamicProfile->floorHeight = -2.0f;
    // A marker position: it stays in place when the surface is too steep and is replaced when the
    // preset emits.
    p.t_vGT = {99, 99, 99};
    zev::ProfilerUpdate(p, 0.01f, world);
    EXPECT_NEAR(p.gravity, c.gravity, 1e-3f);
    if (c.emits) {
      EXPECT_EQ(p.t_vGT, mth::Vector3(3, 4, -2)) << "the visual's place, down to the floor";
    } else {
      EXPECT_EQ(p.t_vGT, mth::Vector3(99, 99, 99));
    }
  }
}

TEST(TrailProfiler, TheWakeRecordStartsZeroed) {
  ProfilerRecord r;
  zev::ProfilerSetPreset(r.data, 2);
  ASSERT_NE(r.data.dynamicProfile, nullptr);
  // Checked byte by byte and before any update, so a field added later is covered too.
  const auto* bytes = reinterpret_cast<const uint8_t*>(r.data.dynamicProfile);
  for (size_t i = 0; i < sizeof(zev::DynamicProfile); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

// Standing still overwrites the newest section; moving adds sections, and
// the slot after the head stays empty, so at most history - 1 are live.
TEST(TrailProfiler, StandingStillOverwritesAndTheSlotAfterTheHeadStaysEmpty) {
  ProfilerRecord r;
  mpt_Profiler& p = r.data;
  PrfTwoPointLine(p, 5);
  p.minStep = 0.5f;
  // The first two frames each add a section; from the third on, a generator that has moved less
  // than minStep rewrites the newest one.
  const uint32_t stillLive[] = {1, 2, 2, 2};
  for (uint32_t expected : stillLive) {
    PrfStep(p, 0.0f);
    EXPECT_EQ(PrfLive(p), expected);
  }
  for (int i = 0; i < 12; ++i) {
    // A move of 1.0 exceeds minStep 0.5, so each of these frames adds a section, and twelve of
    // them wrap the ring of 5 more than once.
    PrfStep(p, 1.0f);
    EXPECT_LE(PrfLive(p), 4u);
    // The empty slot separates the newest section from the oldest; without it the surface would
    // join the two ends of the trail.
    EXPECT_EQ(p.ringFlags[(p.ringHead + 1) % 5], 0u) << "frame " << i;
  }
  EXPECT_EQ(PrfLive(p), 4u);
  EXPECT_EQ(zev::ProfilerCount(p).vertexCount, 8u);
}

TEST(TrailProfiler, TheSurfaceRunsUAlongTheRingAndVAcrossTheProfile) {
  ProfilerRecord r;
  mpt_Profiler& p = r.data;
  PrfTwoPointLine(p, 7);
  p.minStep = 0.5f;
  ASSERT_EQ(p.vPeriod, 4u);
  // Six frames fill the 7 slots up to the one that stays empty, without wrapping, so slot k holds
  // frame k + 1.
  for (int i = 0; i < 6; ++i) PrfStep(p, 1.0f);
  ASSERT_EQ(PrfLive(p), 6u);
  const PrfBuilt b = PrfBuild(p);
  ASSERT_EQ(b.vertices.size(), 12u);
  // With a vPeriod of 4, u drops by 1/4 a slot, from 1 in slot 0 to 0 in slot 4, and slot 5 has 1
  // again.
  const float u[] = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 1.0f};
  for (uint32_t k = 0; k < 6; ++k) {
    EXPECT_FLOAT_EQ(b.vertices[2 * k].u, u[k]) << "slot " << k;
    EXPECT_FLOAT_EQ(b.vertices[2 * k].v, 0.0f);
    EXPECT_FLOAT_EQ(b.vertices[2 * k + 1].v, 1.0f);
    EXPECT_FLOAT_EQ(b.vertices[2 * k].y, static_cast<float>(k + 1)) << "the section emitted in frame " << k + 1;
  }
  EXPECT_EQ(b.indices.size(), 5u * 6u) << "five joins of one segment";
  for (uint16_t i : b.indices) EXPECT_LT(i, 12u);
}

// A zero flag ends the strip: the next section starts a strip of its own
// with no triangle joining it to the sections before the break.
TEST(TrailProfiler, AnEmptyPreviousSlotStartsANewStrip) {
  ProfilerRecord r;
  mpt_Profiler& p = r.data;
  PrfTwoPointLine(p, 8);
  p.minStep = 0.5f;
  for (int i = 0; i < 3; ++i) PrfStep(p, 1.0f);
  // Word 103 is the emission flag: 0 ends the strip at the head, 1 lets the next update emit
  // again.
  zev::ProfilerSetWord(p, 103, 0);
  zev::ProfilerSetWord(p, 103, 1);
  PrfStep(p, 1.0f);
  PrfStep(p, 1.0f);
  const PrfBuilt b = PrfBuild(p);
  // Slots 0 and 1 before the break (slot 2, the head, was ended by the zero
  // flag), 3 and 4 after it: the section resumed in slot 3 is the one
  // emitted then, not what the slot held before.
  ASSERT_EQ(b.vertices.size(), 8u);
  // Two vertices a section put slot 3 at vertex 4, after slots 0 and 1. Its y is 4 because the
  // fourth frame emitted it.
  EXPECT_FLOAT_EQ(b.vertices[4].y, 4.0f);
  EXPECT_EQ(b.indices.size(), 2u * 6u) << "joins 1-0 and 4-3";
  for (size_t t = 0; t < b.indices.size(); t += 3) {
    std::set<uint32_t> sides;
    // Vertices 0 to 3 belong to the sections before the break, so a triangle with indices on both
    // sides would bridge it.
    for (size_t i = t; i < t + 3; ++i) sides.insert(b.indices[i] < 4 ? 0u : 1u);
    EXPECT_EQ(sides.size(), 1u) << "triangle " << t / 3 << " crosses the break";
  }
}

TEST(TrailProfiler, TheFloorClampsHeightOnlyAndVelocityKeepsItsSign) {
  ProfilerRecord r;
  mpt_Profiler& p = r.data;
  PrfTwoPointLine(p, 4);
  for (uint32_t j = 0; j < 2; ++j) {
    p.simPoints[j].floor = 0.0f;
    p.simPoints[j].t_vInitialSpeed = {1, 0, -5};
  }
  p.t_vGT = {0, 0, 0.5f};
  p.gravity = -10.0f;
  p.t_vFrictionXYZ = {};
  // Emit and integrate are called directly, so exactly one step of one second acts on the section.
  zev::ProfilerEmit(p);
  zev::ProfilerIntegrate(p, 1.0f, kIdentity);
  const zev::ProfileParticle& q = p.sections[p.ringHead * p.storagePoints];
  EXPECT_FLOAT_EQ(q.position.z, 0.0f);
  EXPECT_FLOAT_EQ(q.position.x, 1.0f);
  // -5 - 10 * 1 = -15: the floor holds the position at 0 but does not stop or reflect the speed.
  EXPECT_FLOAT_EQ(q.velocity.z, -15.0f);
  EXPECT_FLOAT_EQ(q.velocity.x, 1.0f);
}

// Each emission that stays fades the nine slots after the head; a ring
// shorter than that visits slots more than once, the new section included.
TEST(TrailProfiler, TheFadeWalksNineSlotsAndWrapsInShortRings) {
  const struct {
    // Nine steps visit each slot of a ring of 3 three times, which takes both sections down to
    // 0x80; in the ring of 12 they end at 0xE0.
    uint32_t history, newAlpha, olderAlpha;
  } cases[] = {{3, 0x80, 0x80}, {12, 0xE0, 0xE0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.history);
    ProfilerRecord r;
    mpt_Profiler& p = r.data;
    PrfTwoPointLine(p, c.history);
    p.minStep = 0.5f;
    for (uint32_t j = 0; j < 2; ++j) p.simPoints[j].colorA = Color32(0xFF123456u);
    zev::ProfilerEmit(p);
    // Moves past minStep, so the second emission stays as a section of its own instead of
    // overwriting the first.
    p.t_vGT.y += 1.0f;
    zev::ProfilerEmit(p);
    ASSERT_EQ(p.ringHead, 1u);
    EXPECT_EQ(p.sections[1 * 2].color.mu32_Value, (c.newAlpha << 24) | 0x123456u);
    EXPECT_EQ(p.sections[0].color.mu32_Value, (c.olderAlpha << 24) | 0x123456u);
  }
}

TEST(TrailProfiler, CountsAndSelectionsNeverReachPastTheArrays) {
  ProfilerRecord r;
  mpt_Profiler& p = r.data;
  PrfTwoPointLine(p, 4);
  // A larger count while the storage exists remakes it to fit, keeping the
  // profile.
  zev::ProfilerSetWord(p, 100, 40);
  ASSERT_EQ(p.simReady, 1u);
  EXPECT_EQ(p.storagePoints, 40u);
  EXPECT_EQ(p.simPoints[1].t_vPos, mth::Vector3(1, 0, 0));
  // Five frames wrap the ring of 4, so each slot is written at the enlarged section size.
  for (int i = 0; i < 5; ++i) PrfStep(p, 1.0f);
  // A model commit larger than the simulation grows it.
  p.shapePoints = 60;
  zev::ProfilerLine(p, false);
  // Cuts the simulation to 10 points first, so that the commit of 60 has to raise it again.
  zev::ProfilerSetWord(p, 100, 10);
  p.modelPointCount = 60;
  zev::ProfilerCommitModel(p);
  EXPECT_EQ(p.storagePoints, 60u);
  for (int i = 0; i < 5; ++i) PrfStep(p, 1.0f);

  // Selections at or past the counts are ignored.
  zev::ProfilerSetWord(p, 104, 60);
  zev::ProfilerSetVector(p, 100, {7, 7, 7});
  zev::ProfilerSetFloat(p, 103, 5.0f);
  zev::ProfilerSetWord(p, 105, 59);
  zev::ProfilerSetWord(p, 106, 1);
  for (uint32_t i = 0; i < p.simPointCount; ++i) EXPECT_NE(p.simPoints[i].t_vPos, mth::Vector3(7, 7, 7));

  // A segment naming a point past the count is left out of the surface.
  zev::ProfilerSetWord(p, 105, 0);
  zev::ProfilerSetWord(p, 107, 1000);
  const uint32_t triangles = zev::ProfilerCount(p).triangleCount;
  const PrfBuilt b = PrfBuild(p);
  // Count and build have to skip the same segments, or buffers sized by the count would not match
  // what is written.
  EXPECT_EQ(b.indices.size(), 3u * triangles);
  for (uint16_t i : b.indices) EXPECT_LT(i, b.vertices.size());

  // 16-bit indices: a storage past 65,535 vertices is refused.
  zev::ProfilerSetWord(p, 102, 2000);
  EXPECT_EQ(p.simReady, 0u);
  EXPECT_EQ(zev::ProfilerCount(p).vertexCount, 0u);
  // 1000 * 65 = 65,000 shared vertices and 1000 * 30 * 2 = 60,000 flat ones both stay within
  // 65,535, and the call returns 1.
  p.historyLength = 1000;
  p.simPointCount = 65;
  p.simSegmentCount = 30;
  EXPECT_EQ(zev::ProfilerCreateStorage(p), 1u);
}

TEST(TrailProfiler, FlatShadingGivesEachSegmentItsOwnVertices) {
  ProfilerRecord r;
  mpt_Profiler& p = r.data;
  p.shapePoints = 4;
  p.followTransform = 1;
  p.modelHistoryLength = 5;
  zev::ProfilerCircle(p, false);
  p.gravity = 0.0f;
  p.flatShading = 1;
  p.minStep = 0.5f;
  for (int i = 0; i < 6; ++i) PrfStep(p, 1.0f);
  ASSERT_EQ(PrfLive(p), 4u);
  EXPECT_GE(zev::ProfilerVertexCapacity(p), 4u * 4u * 2u) << "room for the flat vertices of every live section";
  const PrfBuilt b = PrfBuild(p);
  // Four live sections of four segments with two vertices each make 32, where shared points would
  // need only 16.
  ASSERT_EQ(b.vertices.size(), 4u * 4u * 2u);
  EXPECT_EQ(b.indices.size(), 3u * 2u * 4u * 3u) << "three joins of four segments";
  for (uint16_t i : b.indices) EXPECT_LT(i, b.vertices.size());
  // The closing segment's second vertex is point 0 with v = 1.
  EXPECT_FLOAT_EQ(b.vertices[7].v, 1.0f);
  EXPECT_EQ(b.vertices[7].x, b.vertices[0].x);
}

TEST(TrailProfiler, ADuplicateOwnsItsArrays) {
  ProfilerRecord r;
  PrfTwoPointLine(r.data, 4);
  // The wake preset adds the dynamicProfile record, a further allocation the duplicate must not
  // share.
  zev::ProfilerSetPreset(r.data, 2);
  ProfilerRecord copy;
  // The copy's own arrays are released before the assignment overwrites the pointers to them.
  zev::ProfilerRelease(copy.data);
  copy.data = r.data;
  // After the plain assignment both records point at the same arrays; this call gives the copy its
  // own, so that releasing one leaves the other intact.
  zev::ProfilerDuplicate(copy.data, r.data);
  EXPECT_NE(copy.data.modelPoints, r.data.modelPoints);
  EXPECT_NE(copy.data.simPoints, r.data.simPoints);
  EXPECT_NE(copy.data.dynamicProfile, r.data.dynamicProfile);
  ASSERT_EQ(copy.data.simReady, 1u);
  EXPECT_EQ(copy.data.simPoints[1].t_vPos, r.data.simPoints[1].t_vPos);
}

}  // namespace
