/*
 * Loads trail records from byte blocks and checks which fields each block version carries, for the
 * rect, skid, profiler and XMen kinds. The testsupport writers produce the bytes in either byte
 * order, TrbLoad passes them to LoadKindBlock and reports how far the stream moved, and the tests
 * then read the data of the record. The kind is set with SetTrailKind before each load, since it
 * decides how the bytes are read. The last two tests feed in cut and scrambled blocks: the first
 * compares snapshots of the record, the second runs it through updates and geometry building.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "effects/effectvisuals.h"
#include "effects/trailblocks.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/zev/trailblockwriter.h"
#include "testsupport/zev/trailrecords.h"

namespace {

using zev::Zev_TRG;

// Loads bytes (copied to a buffer of exactly their size) into the trail's
// record; the bytes consumed when asked.
bool TrbLoad(Zev_TRG& t, const std::vector<uint8_t>& bytes, uint32_t version, bool swap,
             uint32_t* consumed = nullptr) {
  // The fresh copy has no spare room behind its last byte, so a memory checker can notice a read
  // that goes even one byte too far.
  std::vector<uint8_t> exact(bytes);
  MemoryStream stream(exact.empty() ? nullptr : exact.data(), static_cast<uint32_t>(exact.size()));
  StreamReader reader(&stream, swap);
  const bool ok = t.LoadKindBlock(reader, version);
  // The position is reported for a failed load too, which the test of cut blocks relies on.
  if (consumed) *consumed = stream.Tell();
  return ok;
}

testsupport::ProfilerBlock TrbProfile() {
  // Three points joined in a chain by two segments. The vectors of the first point all differ, so
  // two fields read in the wrong order cannot pass unnoticed.
  testsupport::ProfilerBlock b;
  b.points = {{{0, 0, 0}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0, 0, 10}, -3.0f, 0xff0000ffu, 0x11223344u},
              {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, -4.0f, 0x8000ff00u, 0},
              {{2, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, -5.0f, 0x80ff0000u, 0}};
  b.segments = {{0, 1, 0.0f, 0.5f}, {1, 2, 0.5f, 1.0f}};
  return b;
}

testsupport::XMenBlock TrbBones(uint32_t count) {
  // The values depend on the index, so a ribbon can be told from its neighbour: bone 1 has width
  // 1.5, offset (1, 2, 1) and direction (0, 1, 0).
  testsupport::XMenBlock b;
  for (uint32_t i = 0; i < count; ++i)
    b.bones.push_back({0.5f + static_cast<float>(i), {1, 2, static_cast<float>(i)}, {0, 1, 0}});
  return b;
}

TEST(TrailBlocks, RectAndSkidFieldsFollowTheVersion) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    Zev_TRG old;
    ASSERT_TRUE(old.SetTrailKind(zev::kTrailRect));
    uint32_t consumed = 0;
    // Twelve bytes leave no room for life time, fade time and colour, so the values 60, 0.5 and
    // 0x80808080 checked below do not come from the block. Version 14 is 16 bytes longer and
    // brings 9, 2 and its own colour.
    ASSERT_TRUE(TrbLoad(old, testsupport::WriteRectBlock({}, 2, big), 2, big, &consumed));
    EXPECT_EQ(consumed, 12u);
    const zev::TrailRectData& r2 = *old.RectData();
    EXPECT_EQ(r2.capacity, 6u);
    EXPECT_EQ(r2.halfHeight, 0.25f);
    EXPECT_EQ(r2.lifeTime, 60.0f);
    EXPECT_EQ(r2.fadeTime, 0.5f);
    EXPECT_EQ(r2.color.mu32_Value, 0x80808080u);

    Zev_TRG rect;
    ASSERT_TRUE(rect.SetTrailKind(zev::kTrailRect));
    ASSERT_TRUE(TrbLoad(rect, testsupport::WriteRectBlock({}, 14, big), 14, big, &consumed));
    EXPECT_EQ(consumed, 28u);
    EXPECT_EQ(rect.RectData()->lifeTime, 9.0f);
    EXPECT_EQ(rect.RectData()->fadeTime, 2.0f);
    EXPECT_EQ(rect.RectData()->color.mu32_Value, 0xff102030u);

    // Each row gives a version, the size of its whole block and the values expected where that
    // version carries them. The zeros and the grey colour in the early rows are not compared,
    // because the checks below use the record's own defaults there.
    const struct {
      uint32_t version, bytes, curveFlags, vMode, color;
    } skids[] = {{2, 16, 0, 0, 0x80808080u}, {4, 24, 5, 1, 0x80808080u}, {6, 32, 5, 1, 0x40506070u},
                 {11, 36, 5, 1, 0x40506070u}};
    for (const auto& c : skids) {
      Zev_TRG skid;
      ASSERT_TRUE(skid.SetTrailKind(zev::kTrailSkid));
      // The defaults are taken before the load, so a field that the version does not carry can be
      // shown to have kept its value.
      const uint32_t flagsBefore = skid.SkidData()->curveFlags, modeBefore = skid.SkidData()->vMode;
      const uint32_t colorBefore = skid.SkidData()->color.mu32_Value;
      ASSERT_TRUE(TrbLoad(skid, testsupport::WriteSkidBlock({}, c.version, big), c.version, big, &consumed));
      EXPECT_EQ(consumed, c.bytes) << c.version;
      const zev::TrailSkidData& s = *skid.SkidData();
      EXPECT_EQ(s.capacity, 32u);
      ASSERT_NE(s.points, nullptr) << "the pool is made at once";
      EXPECT_EQ(s.width, 0.4f);
      // The flags come in with version 3, the mode with version 4 and the colour with version 6.
      // Version 4 therefore reads flags 5 and mode 1 but keeps the default colour.
      EXPECT_EQ(s.curveFlags, c.version > 2 ? c.curveFlags : flagsBefore);
      EXPECT_EQ(s.vMode, c.version > 3 ? c.vMode : modeBefore);
      EXPECT_EQ(s.color.mu32_Value, c.version > 5 ? c.color : colorBefore);
      EXPECT_EQ(s.alphaCurve, nullptr) << "no curve for the invalid key";
    }
  }
}

TEST(TrailBlocks, AProfilerBlockFillsTheModelAndCommitsIt) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    Zev_TRG t;
    ASSERT_TRUE(t.SetTrailKind(zev::kTrailProfiler));
    testsupport::ProfilerBlock b = TrbProfile();
    // The two bytes differ, so a wrong byte order would give 0x0201 instead.
    b.vPeriod = 0x0102;
    uint32_t consumed = 0;
    const std::vector<uint8_t> bytes = testsupport::WriteProfilerBlock(b, 14, big);
    ASSERT_TRUE(TrbLoad(t, bytes, 14, big, &consumed));
    EXPECT_EQ(consumed, bytes.size());
    const zev::mpt_Profiler& p = *t.ProfilerData();
    EXPECT_EQ(p.vPeriod, 0x0102u) << "sixteen bits, swapped as such";
    EXPECT_EQ(p.t_vFrictionXYZ, mth::Vector3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(p.t_vTangent, mth::Vector4(1, 0, 0, -1));
    EXPECT_EQ(p.t_vGT, mth::Vector3(5, 6, 7));
    // Nothing but the load has run so far, so the simulation's copy of the points and segments was
    // made by LoadKindBlock itself.
    ASSERT_EQ(p.simReady, 1u);
    EXPECT_EQ(p.simPointCount, 3u);
    EXPECT_EQ(p.simSegmentCount, 2u);
    EXPECT_EQ(p.historyLength, 5u);
    const zev::ProfilePoint& q = p.simPoints[0];
    EXPECT_EQ(q.t_vInitialSpeed, mth::Vector3(1, 2, 3));
    EXPECT_EQ(q.t_vRandominitialSpeed, mth::Vector3(4, 5, 6)) << "random speed comes before random position";
    EXPECT_EQ(q.t_vRandomPos, mth::Vector3(7, 8, 9));
    EXPECT_EQ(q.t_vForce, mth::Vector3(0, 0, 10));
    EXPECT_EQ(q.floor, -3.0f);
    EXPECT_EQ(q.colorB.mu32_Value, 0x11223344u);
    // The second segment joins points 1 and 2 and covers the upper half of the texture range, 0.5
    // to 1.
    EXPECT_EQ(p.simSegments[1].i1, 2u);
    EXPECT_EQ(p.simSegments[1].vStart, 0.5f);
  }

  Zev_TRG zero;
  ASSERT_TRUE(zero.SetTrailKind(zev::kTrailProfiler));
  testsupport::ProfilerBlock b = TrbProfile();
  b.vPeriod = 0;
  ASSERT_TRUE(TrbLoad(zero, testsupport::WriteProfilerBlock(b, 14, false), 14, false));
  EXPECT_EQ(zero.ProfilerData()->vPeriod, 1u) << "a period of 0 sections would divide by zero";
}

// Without a profile (flag 0, or a version before profiles) nothing more is
// read and the current model still goes to the simulation.
TEST(TrailBlocks, AProfilerBlockWithoutAProfileStillCommitsTheModel) {
  // Version 14 reads the four bytes of the flag, finds 0 and stops. Versions 9 and 2 read nothing
  // at all, whatever the flag says.
  const struct {
    uint32_t version, hasProfile, bytes;
  } cases[] = {{14, 0, 4}, {9, 1, 0}, {2, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Zev_TRG t;
    ASSERT_TRUE(t.SetTrailKind(zev::kTrailProfiler));
    zev::mpt_Profiler& p = *t.ProfilerData();
    // Builds a line of four points as the current model, then spoils the ready mark and the point
    // count, so that the values checked after the load can only come from a new commit.
    p.shapePoints = 4;
    zev::ProfilerLine(p, false);
    p.simReady = 0;
    p.simPointCount = 1;
    testsupport::ProfilerBlock b = TrbProfile();
    b.hasProfile = c.hasProfile;
    // The bytes are written as version 14 in all the cases and only loaded as c.version. The older
    // versions thus have a full profile in front of them that they must leave unread.
    std::vector<uint8_t> bytes = testsupport::WriteProfilerBlock(b, 14, false);
    uint32_t consumed = 0;
    ASSERT_TRUE(TrbLoad(t, bytes, c.version, false, &consumed));
    EXPECT_EQ(consumed, c.bytes);
    EXPECT_EQ(p.simReady, 1u);
    EXPECT_EQ(p.simPointCount, 4u);
    EXPECT_EQ(p.historyLength, 10u);
    // The last of the four points lies at x 3, so the line built above was committed and not the
    // profile in the bytes.
    EXPECT_EQ(p.simPoints[3].t_vPos, mth::Vector3(3, 0, 0));
  }
}

TEST(TrailBlocks, XMenFieldsFollowTheVersion) {
  // The sizes are a header plus two ribbons. A ribbon grows from 8 to 32 bytes in version 9, when
  // its two vectors of 12 bytes each come in. The header is 24 bytes, 36 from version 12, 40 in 13
  // and 44 in 14, so a version 14 block has 44 + 64 = 108 bytes.
  const struct {
    uint32_t version, bytes;
    bool vectors, fades, vMode, widening;
  } cases[] = {{7, 0, false, false, false, false},  {8, 24 + 2 * 8, false, false, false, false},
               {9, 24 + 2 * 32, true, false, false, false}, {12, 36 + 2 * 32, true, true, false, false},
               {13, 40 + 2 * 32, true, true, true, false},  {14, 44 + 2 * 32, true, true, true, true}};
  for (bool big : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "version " << c.version << (big ? " big" : " little"));
      Zev_TRG t;
      ASSERT_TRUE(t.SetTrailKind(zev::kTrailXMen));
      uint32_t consumed = 0;
      ASSERT_TRUE(TrbLoad(t, testsupport::WriteXMenBlock(TrbBones(2), c.version, big), c.version, big, &consumed));
      EXPECT_EQ(consumed, c.bytes);
      const zev::mpt_XMen& x = *t.XMenData();
      // Before version 8 there is nothing to read and the record keeps its single ribbon, so the
      // other checks do not apply.
      if (c.version < 8) {
        EXPECT_EQ(x.trailCount, 1u);
        continue;
      }
      EXPECT_EQ(x.trailCount, 2u);
      EXPECT_EQ(x.shift, 4u);
      EXPECT_EQ(x.flags, 0x11u);
      EXPECT_EQ(x.color.mu32_Value, 0xc0112233u);
      EXPECT_EQ(x.trails[1].width, 1.5f);
      // Without vectors in the block the offset stays zero and the direction is the x axis.
      EXPECT_EQ(x.trails[1].t_vBoneOffset, c.vectors ? mth::Vector3(1, 2, 1) : mth::Vector3());
      EXPECT_EQ(x.trails[1].t_vBoneDir, c.vectors ? mth::Vector3(0, 1, 0) : mth::Vector3(1, 0, 0));
      EXPECT_EQ(x.vScale, c.fades ? 2.5f : 1.0f);
      EXPECT_EQ(x.sampleFadeTime, c.fades ? 4.0f : 1.0f);
      EXPECT_EQ(x.vMode, c.vMode ? 2u : 0u);
      EXPECT_EQ(x.widening, c.widening ? 1.5f : 1.0f);
    }
  }

  // No ribbon in the block: none is made; the reset raises the count.
  Zev_TRG t;
  ASSERT_TRUE(t.SetTrailKind(zev::kTrailXMen));
  ASSERT_TRUE(TrbLoad(t, testsupport::WriteXMenBlock(TrbBones(0), 14, false), 14, false));
  EXPECT_EQ(t.XMenData()->trailCount, 0u);
  t.ApplyToRenderSide();
  EXPECT_EQ(t.XMenData()->trailCount, 1u);
  EXPECT_EQ(t.XMenData()->trails[0].mode, 1u);

  // More ribbons than 16-bit indices can draw are refused.
  testsupport::XMenBlock many = TrbBones(32);
  EXPECT_FALSE(TrbLoad(t, testsupport::WriteXMenBlock(many, 14, false), 14, false));
}

struct TrbKind {
  uint32_t kind;
  std::vector<uint8_t> bytes;
};

// One block for each of the four kinds, written little-endian. A kind that has no data in the
// given version yields an empty block.
std::vector<TrbKind> TrbBlocks(uint32_t version) {
  return {{zev::kTrailRect, testsupport::WriteRectBlock({}, version, false)},
          {zev::kTrailSkid, testsupport::WriteSkidBlock({}, version, false)},
          {zev::kTrailProfiler, testsupport::WriteProfilerBlock(TrbProfile(), version, false)},
          {zev::kTrailXMen, testsupport::WriteXMenBlock(TrbBones(3), version, false)}};
}

// The record's bytes and what its arrays hold, to see that a refused block
// changed nothing.
std::vector<uint8_t> TrbSnapshot(const Zev_TRG& t) {
  // The structures go in byte for byte, pointers included, so an array moved to another address
  // counts as a change just as new contents do. Two snapshots can therefore be compared only when
  // they come from the same trail.
  std::vector<uint8_t> out;
  auto put = [&out](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  if (const auto* r = t.RectData()) put(r, sizeof(*r));
  if (const auto* s = t.SkidData()) put(s, sizeof(*s));
  if (const auto* p = t.ProfilerData()) {
    put(p, sizeof(*p));
    // The whole room is copied and not just the points in use, so a write into the unused tail of
    // the array shows as well.
    put(p->modelPoints, sizeof(zev::ProfilePoint) * p->modelPointRoom);
    put(p->simPoints, sizeof(zev::ProfilePoint) * p->storagePoints);
  }
  if (const auto* x = t.XMenData()) {
    put(x, sizeof(*x));
    put(x->trails, sizeof(zev::XMenBoneTrail) * x->trailRoom);
  }
  return out;
}

TEST(TrailBlocks, ACutBlockIsRefusedAndChangesNothing) {
  for (uint32_t version : {6u, 9u, 14u}) {
    for (const TrbKind& k : TrbBlocks(version)) {
      // With no bytes there is nothing to cut, and an empty block is a valid one, as for XMen
      // before version 8.
      if (k.bytes.empty()) continue;
      // The cut runs from no bytes at all to one byte short, so each field boundary and each place
      // inside a field is tried.
      for (size_t cut = 0; cut < k.bytes.size(); ++cut) {
        Zev_TRG t;
        ASSERT_TRUE(t.SetTrailKind(k.kind));
        const std::vector<uint8_t> before = TrbSnapshot(t);
        const std::vector<uint8_t> part(k.bytes.begin(), k.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        // Starts at 1 so that the 0 expected below has to come from the load. A refused block
        // leaves the stream at its beginning, wherever the cut was.
        uint32_t consumed = 1;
        EXPECT_FALSE(TrbLoad(t, part, version, false, &consumed)) << "kind " << k.kind << " cut " << cut;
        EXPECT_EQ(consumed, 0u) << "kind " << k.kind << " cut " << cut;
        EXPECT_TRUE(TrbSnapshot(t) == before) << "kind " << k.kind << " v" << version << " cut " << cut;
      }
      // The same block uncut must load and be consumed to its last byte, which shows that the cut
      // alone caused the refusals.
      Zev_TRG whole;
      ASSERT_TRUE(whole.SetTrailKind(k.kind));
      uint32_t consumed = 0;
      EXPECT_TRUE(TrbLoad(whole, k.bytes, version, false, &consumed)) << k.kind;
      EXPECT_EQ(consumed, k.bytes.size());
    }
  }
}

// Damaged bytes (counts included) never read past the block or leave a
// record that cannot be simulated and drawn.
TEST(TrailBlocks, ScrambledBlocksStayInsideTheirBytes) {
  // The fixed seed gives the same damage on each run, so the kind and round in a failure message
  // are enough to repeat it.
  std::mt19937 random(109);
  for (const TrbKind& k : TrbBlocks(14)) {
    for (int round = 0; round < 200; ++round) {
      std::vector<uint8_t> bytes = k.bytes;
      // Between one and eight writes, which may hit the same byte twice.
      const int flips = 1 + static_cast<int>(random() % 8);
      for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      Zev_TRG t;
      ASSERT_TRUE(t.SetTrailKind(k.kind));
      uint32_t consumed = 0;
      // The result is ignored because a damaged block may be accepted or refused, and the record
      // must stay usable either way. Odd rounds read the little-endian bytes as big-endian, which
      // turns a count of 3 into 0x03000000.
      TrbLoad(t, bytes, 14, round % 2 == 1, &consumed);
      ASSERT_LE(consumed, bytes.size());
      t.ApplyToRenderSide();
      for (int frame = 0; frame < 3; ++frame) {
        VisualInstance* none = nullptr;
        t.Update(none, 0.05f, 0);
      }
      // The counts are taken after the three updates, from the same state that BuildGeometry draws
      // next, and they size both buffers.
      const Zev_TRG::DrawCounts c = t.ComputeDrawCounts();
      // Blocks of exactly the capacities, so that the sanitizer sees a write
      // past them; left unfilled (damaged counts make them large, and
      // filling them was most of this test's time).
      std::unique_ptr<zev::TrailVertex[]> vertices(new zev::TrailVertex[c.vertexCapacity]);
      std::unique_ptr<uint16_t[]> indices(new uint16_t[c.indexCapacity]);
      Zev_TRG::DrawCounts written;
      // A false result means there is no geometry to check.
      if (t.BuildGeometry(1, vertices.get(), c.vertexCapacity, indices.get(), c.indexCapacity, &written)) {
        ASSERT_LE(written.vertexCount, c.vertexCapacity);
        ASSERT_LE(written.indexCount, c.indexCapacity);
        // The index array was never filled beforehand, so its values are compared only where
        // dynamicIndices is set, and only up to the written count. An index equal to the vertex
        // count would already point past the last vertex.
        for (uint32_t i = 0; i < written.indexCount && c.dynamicIndices; ++i)
          ASSERT_LT(indices[i], written.vertexCount) << "kind " << k.kind << " round " << round;
      }
    }
  }
}

}  // namespace
