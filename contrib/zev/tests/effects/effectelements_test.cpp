/*
 * Exercises an effect element on the CPU alone: its defaults, its numbered parameters, its point
 * arrays, block loading and copying. Control runs in one order: SetElementKind gives the element a
 * record with that kind's defaults, parameter writes or LoadBlock then change the record, and
 * Update brings the point array in line with the stored count. A count that was written but not
 * yet updated therefore says nothing about the array's size. Blocks are built in memory by the
 * test support writers and read back through a stream reader in both byte orders.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "effects/effectelements.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/zev/effectblockwriter.h"

namespace {

using zev::EffectElement;

// Loads the bytes into the element's current record, so SetElementKind must have chosen the kind
// first. The stream works on this function's own copy of the bytes, which outlives the load. The
// stream position is reported after a refusal too, which lets a caller check that a refused block
// consumed nothing.
bool EffLoadBlockBytes(EffectElement& e, std::vector<uint8_t> bytes, bool swap, uint32_t* consumed = nullptr) {
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, swap);
  const bool ok = e.LoadBlock(reader);
  if (consumed) *consumed = stream.Tell();
  return ok;
}

// Nonzero results have the form 2^n - 1. The cases fit rounding to the nearest such number with
// ties going up: 10 is 3 from 7 and 5 from 15, so it gives 7, while 11 is 4 from both and gives
// 15.
TEST(EffectElements, PointCountRounding) {
  const struct {
    uint32_t in, out;
  } cases[] = {{0, 0}, {1, 1}, {2, 3}, {5, 7}, {10, 7}, {11, 15}, {15, 15}, {1000, 1023}};
  for (const auto& c : cases) EXPECT_EQ(zev::RoundPointCount(c.in), c.out) << c.in;
}

TEST(EffectElements, DefaultsFollowPlacementOrOrigin) {
  EffectElement e;
  // Row 0 gives the line's direction and row 3 its start: B is A plus 5 times row 0, so (10, 20,
  // 30) becomes (10, 25, 30).
  e.placement[0] = {0, 1, 0};
  e.placement[3] = {10, 20, 30};
  ASSERT_TRUE(e.SetElementKind(zev::kEffectLine));
  EXPECT_EQ(e.Line()->t_A, mth::Vector3(10, 20, 30));
  EXPECT_EQ(e.Line()->t_B, mth::Vector3(10, 25, 30));
  EXPECT_EQ(e.Line()->color.mu32_Value, 0xffffffffu);

  // With this flag the placement set above is ignored: A is the origin and B lies 5 along x.
  // Choosing the same kind again must also build the defaults afresh, or the old ends would
  // remain.
  e.effectFlags = 1;
  ASSERT_TRUE(e.SetElementKind(zev::kEffectLine));
  EXPECT_EQ(e.Line()->t_A, mth::Vector3(0, 0, 0));
  EXPECT_EQ(e.Line()->t_B, mth::Vector3(5, 0, 0));
  EXPECT_FLOAT_EQ(e.Line()->width, 0.1f);

  ASSERT_TRUE(e.SetElementKind(zev::kEffectFlare));
  EXPECT_EQ(e.Flare()->flareFlags, 12);
  EXPECT_EQ(e.Flare()->segments, 1);
  // A typed accessor returns null once the element holds another kind, so pointers must be fetched
  // again after a switch.
  EXPECT_EQ(e.Line(), nullptr);
  // A kind number without a record is accepted and leaves the element empty; it is not reported as
  // a failure.
  ASSERT_TRUE(e.SetElementKind(7));
  EXPECT_EQ(e.record, nullptr);
}

TEST(EffectElements, SwitchingLightningToFlareFreesPointsAndZeroesRecord) {
  EffectElement e;
  e.effectFlags = 1;
  ASSERT_TRUE(e.SetElementKind(zev::kEffectLightning));
  // Lightning gets its point array in Update, so without this call the switch below would have
  // nothing to free.
  e.Update(0.0f);
  ASSERT_EQ(e.Lightning()->allocatedCount, 15u);
  ASSERT_NE(e.Lightning()->points, nullptr);
  // The sanitizer build reports the point array if the switch leaks it.
  ASSERT_TRUE(e.SetElementKind(zev::kEffectFlare));
  const zev::EffectFlare* f = e.Flare();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->t_Pos, mth::Vector3());
  EXPECT_EQ(f->distance, 0.0f);
  EXPECT_EQ(f->directional, 0);
  EXPECT_EQ(f->userWord, 0u);
}

// One element goes through all the counts, so the array both grows and shrinks. Update writes the
// rounded count back, which is why 10 reads as 7 afterwards. 5000 must be limited before rounding,
// since the nearest 2^n - 1 would be 4095, and 0 leaves no array at all.
TEST(EffectElements, LightningCountsResizeAtUpdate) {
  EffectElement e;
  ASSERT_TRUE(e.SetElementKind(zev::kEffectLightning));
  const struct {
    int32_t written;
    uint32_t points;
  } cases[] = {{1000, 1023}, {10, 7}, {11, 15}, {5000, 1023}, {0, 0}};
  for (const auto& c : cases) {
    e.SetIntParameter(100, c.written);
    e.Update(0.0f);
    EXPECT_EQ(e.Lightning()->allocatedCount, c.points) << c.written;
    EXPECT_EQ(e.GetIntParameter(100), static_cast<int32_t>(c.points)) << c.written;
    EXPECT_EQ(e.Lightning()->points == nullptr, c.points == 0);
  }
}

TEST(EffectElements, LightningFirstUpdateLaysPointsOnTheSegment) {
  EffectElement e;
  ASSERT_TRUE(e.SetElementKind(zev::kEffectLightning));
  e.Update(0.0f);
  for (uint32_t i = 0; i < 15; ++i) {
    // The points are interior ones: t runs from 1/16 to 15/16, and the ends A and B are not among
    // them.
    EXPECT_FLOAT_EQ(e.Lightning()->points[i].t, (i + 1) / 16.0f);
    EXPECT_EQ(e.Lightning()->points[i].radius, 0.0f);
  }
  // Displacement keeps each t halfway between its neighbours and the radius
  // within the amplitude budget of the levels.
  e.Update(0.1f);
  for (uint32_t i = 0; i < 15; ++i) {
    EXPECT_FLOAT_EQ(e.Lightning()->points[i].t, (i + 1) / 16.0f);
    EXPECT_GE(e.Lightning()->points[i].radius, 0.0f);
    EXPECT_LT(e.Lightning()->points[i].radius, 2.0f * 2.0f);
  }
  EXPECT_FLOAT_EQ(e.Lightning()->time, 0.1f);
}

TEST(EffectElements, ShrinkKeepsOddPointsAndGrowPutsThemBack) {
  EffectElement e;
  ASSERT_TRUE(e.SetElementKind(zev::kEffectLightning));
  e.Update(0.0f);
  // Marks each point with its own index so that its path through the resizes can be followed. The
  // zero time steps below matter, because a displacement would overwrite these marks.
  for (uint32_t i = 0; i < 15; ++i) e.Lightning()->points[i] = {float(i), float(100 + i), float(200 + i)};
  e.SetIntParameter(100, 7);
  e.Update(0.0f);
  ASSERT_EQ(e.Lightning()->allocatedCount, 7u);
  // Halving keeps the old point 2i + 1 at index i. That preserves positions along the segment: old
  // index 5 has t = 6/16, and index 2 of seven has t = 3/8.
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(e.Lightning()->points[i].angle, float(2 * i + 1)) << i;

  e.SetIntParameter(100, 15);
  e.Update(0.0f);
  ASSERT_EQ(e.Lightning()->allocatedCount, 15u);
  for (uint32_t i = 0; i < 15; ++i) {
    const zev::EffectLightningPoint& p = e.Lightning()->points[i];
    // Growing reverses the mapping, so index 2 returns to 5 with its values intact. The even
    // indices are new points and stay zero after an update with no time step.
    if (i % 2 == 1) {
      EXPECT_EQ(p.angle, float(i)) << i;
      EXPECT_EQ(p.radius, float(100 + i)) << i;
    } else {
      EXPECT_EQ(p.angle, 0.0f) << i;
      EXPECT_EQ(p.t, 0.0f) << i;
    }
  }
}

TEST(EffectElements, LassoWithoutCurvesLiesOnTheSegment) {
  EffectElement e;
  e.effectFlags = 1;
  ASSERT_TRUE(e.SetElementKind(zev::kEffectLasso));
  const zev::EffectLasso* l = e.Lasso();
  // Unlike lightning, a lasso has its points as soon as the kind is set, before any Update.
  ASSERT_EQ(l->allocatedCount, 15u);
  for (uint32_t i = 0; i < 15; ++i) {
    EXPECT_FLOAT_EQ(l->points[i].x, 5.0f * (i + 1) / 16.0f);
    EXPECT_EQ(l->points[i].y, 0.0f);
  }
  e.SetIntParameter(100, 10);
  e.SetVectorParameter(101, {0, 8, 0});
  e.Update(0.016f);
  ASSERT_EQ(e.Lasso()->allocatedCount, 7u);
  // Index 3 of seven is the midpoint, t = 4/8, so moving one end to y = 8 puts it at y = 4.
  EXPECT_FLOAT_EQ(e.Lasso()->points[3].y, 4.0f);
}

TEST(EffectElements, FlareFlagParametersSetAndClearOnlyTheirBits) {
  EffectElement e;
  ASSERT_TRUE(e.SetElementKind(zev::kEffectFlare));
  e.SetIntParameter(103, 1);
  EXPECT_EQ(e.GetIntParameter(103), 12 | 1);
  e.SetIntParameter(104, 1);
  // Codes 103 and 104 act on the same flag word: the first sets bit 0 (12 becomes 13), the second
  // clears it again, and the default bits 4 and 8 survive both.
  EXPECT_EQ(e.GetIntParameter(104), 12);
  e.SetFloatParameter(102, -2.5f);
  EXPECT_EQ(e.GetFloatParameter(102), -2.5f);
  // Only the low byte is kept, so 0x1205 reads back as 5. Code 2 below likewise drops bit 16 of
  // 0x10007.
  e.SetIntParameter(105, 0x1205);
  EXPECT_EQ(e.GetIntParameter(105), 5);
  // Unknown codes read zero and write nothing.
  EXPECT_EQ(e.GetFloatParameter(99), 0.0f);
  EXPECT_EQ(e.GetVectorParameter(103), nullptr);
  e.SetIntParameter(2, 0x10007);
  EXPECT_EQ(e.GetIntParameter(2), 7);
  e.SetVectorParameter(150, {-3, -3, -3});
  EXPECT_EQ(e.localBounds.t_Min, mth::Vector3(-3, -3, -3));
}

// The parameter is the byte order; it goes to both the block writer and the reader's swap switch,
// so the two must agree for the values to come back.
class EffectBlockOrder : public ::testing::TestWithParam<bool> {};

TEST_P(EffectBlockOrder, BlocksReadEveryField) {
  const bool big = GetParam();
  EffectElement e;
  ASSERT_TRUE(e.SetElementKind(zev::kEffectLine));
  ASSERT_TRUE(EffLoadBlockBytes(e, testsupport::WriteLineBlock({}, big), big));
  EXPECT_EQ(e.Line()->t_B, mth::Vector3(4, 5, 6));
  EXPECT_EQ(e.Line()->color.mu32_Value, 0x80ff4020u);
  EXPECT_EQ(e.Line()->width, 0.25f);

  ASSERT_TRUE(e.SetElementKind(zev::kEffectLightning));
  ASSERT_TRUE(EffLoadBlockBytes(e, testsupport::WriteLightningBlock({}, big), big));
  EXPECT_EQ(e.Lightning()->count, 7u);
  EXPECT_EQ(e.Lightning()->flags, 1u);
  EXPECT_EQ(e.Lightning()->t_Z, mth::Vector3(0, 1, 0));

  ASSERT_TRUE(e.SetElementKind(zev::kEffectFlare));
  ASSERT_TRUE(EffLoadBlockBytes(e, testsupport::WriteFlareBlock({}, big), big));
  EXPECT_EQ(e.Flare()->arcHalfAngle, 0.5f);
  EXPECT_EQ(e.Flare()->segments, 5);
  EXPECT_EQ(e.Flare()->extra, 9);
  EXPECT_EQ(e.Flare()->color.mu32_Value, 0x11223344u);
  EXPECT_EQ(e.Flare()->userWord, 77u);

  ASSERT_TRUE(e.SetElementKind(zev::kEffectLasso));
  testsupport::LassoBlock lasso;
  // The two keys differ, so reading them in the wrong order or with swapped bytes would show.
  lasso.curveKey1 = 0x1234;
  lasso.curveKey2 = 0x5678;
  ASSERT_TRUE(EffLoadBlockBytes(e, testsupport::WriteLassoBlock(lasso, big), big));
  EXPECT_EQ(e.Lasso()->mode, 2);
  EXPECT_EQ(e.Lasso()->count, 7u);
  EXPECT_EQ(e.Lasso()->t_CurveNormal2, mth::Vector3(0, 0, 1));
  EXPECT_EQ(e.Lasso()->curveKey1, 0x1234u);
  EXPECT_EQ(e.Lasso()->curveKey2, 0x5678u);
}

TEST_P(EffectBlockOrder, DamagedBlocksAreRefusedOrClamped) {
  const bool big = GetParam();
  EffectElement e;
  ASSERT_TRUE(e.SetElementKind(zev::kEffectLightning));
  // Huge stored counts are held to the parameter limit (no huge array, no
  // 16-bit index overflow).
  testsupport::LightningBlock huge;
  huge.count = 0xffffffffu;
  ASSERT_TRUE(EffLoadBlockBytes(e, testsupport::WriteLightningBlock(huge, big), big));
  // The limit is applied while loading, before any Update; rounding to 1023 follows when the array
  // is made.
  EXPECT_EQ(e.Lightning()->count, zev::kEffectMaxPoints);
  e.Update(0.0f);
  EXPECT_EQ(e.Lightning()->allocatedCount, 1023u);

  ASSERT_TRUE(e.SetElementKind(zev::kEffectLasso));
  testsupport::LassoBlock hugeLasso;
  hugeLasso.count = 0x40000000u;
  ASSERT_TRUE(EffLoadBlockBytes(e, testsupport::WriteLassoBlock(hugeLasso, big), big));
  e.Update(0.0f);
  EXPECT_EQ(e.Lasso()->allocatedCount, 1023u);

  // Every cut of every block: refused, nothing read, the record unchanged.
  for (uint32_t cut = 0; cut < zev::kLassoBlockBytes; ++cut) {
    const uint16_t kinds[] = {zev::kEffectLine, zev::kEffectLightning, zev::kEffectFlare, zev::kEffectLasso};
    for (uint16_t kind : kinds) {
      std::vector<uint8_t> bytes;
      if (kind == zev::kEffectLine) bytes = testsupport::WriteLineBlock({.cutAt = cut}, big);
      if (kind == zev::kEffectLightning) bytes = testsupport::WriteLightningBlock({.cutAt = cut}, big);
      if (kind == zev::kEffectFlare) bytes = testsupport::WriteFlareBlock({.cutAt = cut}, big);
      if (kind == zev::kEffectLasso) bytes = testsupport::WriteLassoBlock({.cutAt = cut}, big);
      ASSERT_TRUE(e.SetElementKind(kind));
      // The snapshot is taken after SetElementKind, which resets the record, so a difference later
      // can only come from the load.
      const std::vector<uint8_t> before(static_cast<uint8_t*>(e.record),
                                        static_cast<uint8_t*>(e.record) + (kind == zev::kEffectLine ? 44 : 40));
      // Starts nonzero so that the zero expected after a refusal has to come from the stream's
      // position.
      uint32_t consumed = 99;
      const bool full = bytes.size() == (kind == zev::kEffectLine        ? 44u
                                         : kind == zev::kEffectLightning ? 56u
                                         : kind == zev::kEffectFlare     ? 60u
                                                                         : 86u);
      EXPECT_EQ(EffLoadBlockBytes(e, bytes, big, &consumed), full) << kind << " cut " << cut;
      if (!full) {
        EXPECT_EQ(consumed, 0u);
        EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(e.record), static_cast<uint8_t*>(e.record) + before.size()),
                  before);
      }
    }
  }
  // A block for no kind is refused.
  ASSERT_TRUE(e.SetElementKind(zev::kEffectNone));
  EXPECT_FALSE(EffLoadBlockBytes(e, testsupport::WriteLineBlock({}, big), big));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, EffectBlockOrder, ::testing::Bool());

TEST(EffectElements, CopyOwnsItsOwnPoints) {
  EffectElement a;
  ASSERT_TRUE(a.SetElementKind(zev::kEffectLightning));
  a.Update(0.0f);
  EffectElement b;
  ASSERT_TRUE(b.CopyFrom(a));
  // A copy takes the count but not the array; its own Update makes one. Sharing the pointer would
  // leave two elements owning the same memory.
  EXPECT_EQ(b.Lightning()->points, nullptr);
  EXPECT_EQ(b.Lightning()->count, 15u);
  b.Update(0.0f);
  EXPECT_NE(b.Lightning()->points, a.Lightning()->points);
}

// Game-thread reads run beside render-thread writes; the TSan build checks
// that the accesses do not race.
TEST(EffectElements, ParameterReadsBesideRenderWrites) {
  EffectElement e;
  ASSERT_TRUE(e.SetElementKind(zev::kEffectLightning));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    int32_t seen = 0;
    while (!stop.load()) seen |= e.GetIntParameter(100) | static_cast<int32_t>(e.GetFloatParameter(100));
    // Values are combined with OR, so a single negative read would leave the sign bit set to the
    // end.
    EXPECT_GE(seen, 0);
  });
  for (int i = 0; i < 2000; ++i) {
    // Counts cycle through 0 to 39, so Update keeps resizing and freeing the array while the
    // reader polls. The last write is 1999 % 40 = 39, which rounds to 31.
    e.SetIntParameter(100, i % 40);
    e.SetFloatParameter(100, static_cast<float>(i % 3));
    e.Update(0.0f);
  }
  // Must come before the join, since the reader loops until it sees the flag.
  stop.store(true);
  reader.join();
  EXPECT_EQ(e.GetIntParameter(100), static_cast<int32_t>(zev::RoundPointCount(1999 % 40)));
}

}  // namespace
