/*
 * Tests the occluder and global zone modifiers: reading payloads of each version, refusing damaged
 * ones, writing zones to a renderer in world space, easing the pulse and answering script calls.
 * Payloads go through KindRead, which KindDamage repeats over cut and scrambled copies. Zone tests
 * bind a ZoneRecorder as the renderer, run Apply or a script function, and then inspect the
 * entries it collected. Where zones share an owner on the heap, mp_Owner is cleared before the
 * zones or the owner go away.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_occ.h"
#include "world/gao.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/modifierwriters.h"

namespace {

template <class Kind>
bool KindRead(Kind& kind, std::vector<uint8_t> bytes, uint16_t version, bool bigEndian, uint64_t* consumed) {
  MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
  StreamReader reader(&stream, bigEndian);
  // ReadFields is given only the reader, so the version must already stand on the modifier when it
  // starts.
  kind.mu16_Version = version;
  const bool ok = kind.ReadFields(reader);
  *consumed = stream.Tell();
  return ok;
}

// Cut at every length: refused; scrambled: read within the bytes.
template <class Kind, class Check>
void KindDamage(const std::vector<uint8_t>& whole, uint16_t version, Check unchanged) {
  // Starts at 0, the empty payload, and stops one short of the full size, which would be valid.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    Kind kind;
    uint64_t consumed = 0;
    EXPECT_FALSE(KindRead(kind, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)), version, false,
                          &consumed))
        << cut;
    // A refused read must leave the modifier as it was made, so the check runs on the object that
    // just failed.
    unchanged(kind);
  }
  uint32_t seed = 7;
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bytes = whole;
    // Unsigned wrap-around makes this a repeatable random sequence. From seed 7 the first step
    // gives 1025555898, so the byte at 4006077 % size becomes 61. The lowest eight bits are left
    // out because they vary least in such a sequence.
    seed = seed * 1664525u + 1013904223u;
    bytes[(seed >> 8) % bytes.size()] = uint8_t(seed >> 24);
    Kind kind;
    uint64_t consumed = 0;
    if (KindRead(kind, bytes, version, false, &consumed)) {
      // A changed byte may still be a legal value, so success is allowed here and only the read
      // position is held to the payload.
      EXPECT_LE(consumed, bytes.size());
    }
  }
}

TEST(Occluder, VersionsReadTheirVerticesInEitherByteOrderAndDamageIsRefused) {
  const std::vector<std::array<float, 3>> square = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
  for (bool big : {false, true}) {
    for (uint16_t v : {uint16_t(1), uint16_t(2)}) {
      std::vector<uint8_t> bytes = modtest::WriteOccPayload(square, v, big);
      const size_t size = bytes.size();
      // The extra byte is not part of the payload. A reader that takes one byte too many would
      // still succeed, but consumed would then be size + 1.
      bytes.push_back(0xEE);
      Modifier_OCC occ;
      uint64_t consumed = 0;
      ASSERT_TRUE(KindRead(occ, bytes, v, big, &consumed)) << v;
      EXPECT_EQ(consumed, size);
      // An old file reads no vertices.
      ASSERT_EQ(occ.m_Vertices.size(), v >= 2 ? 4u : 0u) << v;
      if (v >= 2) {
        EXPECT_EQ(occ.m_Vertices[2], mth::Vector3(1, 0, 1));
      }
    }
  }
  std::vector<uint8_t> countPastEnd = modtest::WriteOccPayload(square, 2);
  // The payload now announces 9 vertices but holds only the four of the square, so the read has to
  // fail instead of running past the end.
  countPastEnd[0] = 9;
  Modifier_OCC occ;
  uint64_t consumed = 0;
  EXPECT_FALSE(KindRead(occ, countPastEnd, 2, false, &consumed));
  KindDamage<Modifier_OCC>(modtest::WriteOccPayload(square, 2), 2,
                           [](const Modifier_OCC& o) { EXPECT_TRUE(o.m_Vertices.empty()); });
}

TEST(GlobalZone, EachVersionReadsItsFieldsAndOnlyVersion6SkipsTwelveBytes) {
  for (uint16_t v = 1; v <= 7; ++v) {
    for (bool big : {false, true}) {
      std::vector<uint8_t> bytes = modtest::WriteGzPayload(v, big);
      const size_t size = bytes.size();
      bytes.push_back(0xEE);
      Modifier_GZ gz;
      uint64_t consumed = 0;
      ASSERT_TRUE(KindRead(gz, bytes, v, big, &consumed)) << v;
      EXPECT_EQ(consumed, size) << v;
      const Modifier_GZ::Zone& z = gz.m_Zone;
      // Shape, size and zone id come with every version. The fields checked below them start at
      // version 2, 3, 4 or 5, and with older payloads they must end at their defaults, which are 1
      // and not 0 for the pulse rate and the period.
      EXPECT_EQ(z.mu32_Shape, 1u);
      EXPECT_EQ(z.mf_Size2, 4.0f);
      EXPECT_EQ(z.mi32_ZoneId, 5);
      EXPECT_EQ(z.m_Points[3], v >= 2 ? mth::Vector3(4, 4, 4) : mth::Vector3(0, 0, 0)) << v;
      EXPECT_EQ(z.mu32_Slot, v >= 3 ? 6u : 0u) << v;
      EXPECT_EQ(z.m_Offset, v >= 5 ? mth::Vector3(7, 8, 9) : mth::Vector3(0, 0, 0)) << v;
      EXPECT_EQ(z.mu32_PulseWord, v >= 4 ? 10u : 0u) << v;
      EXPECT_EQ(z.mf_PulseRate, v >= 4 ? 11.0f : 1.0f) << v;
      EXPECT_EQ(z.mf_PeriodHigh, v >= 4 ? 15.0f : 1.0f) << v;
    }
  }
  // The loop showed that consumed equals the payload size for version 6 too. With 12 bytes more
  // than version 5 and no field to show for them, the reader must step over those bytes.
  EXPECT_EQ(modtest::WriteGzPayload(6).size(), modtest::WriteGzPayload(5).size() + 12);
  KindDamage<Modifier_GZ>(modtest::WriteGzPayload(7), 7,
                          [](const Modifier_GZ& g) { EXPECT_EQ(g.m_Zone.mi32_ZoneId, -1) << "nothing half-read"; });
}

// A renderer that records the global zones added.
class ZoneRecorder final : public modtest::RendererDouble {
 public:
  bool AddGlobalZone(uint32_t channel, const GlobalZoneEntry& entry) override {
    m_Added.push_back({channel, entry});
    return true;
  }
  // Counts what was recorded for this channel, so clearing m_Added plays the table being emptied
  // between frames.
  uint32_t GetGlobalZoneCount(uint32_t channel) override {
    uint32_t count = 0;
    for (const auto& added : m_Added) count += added.first == channel ? 1u : 0u;
    return count;
  }
  std::vector<std::pair<uint32_t, GlobalZoneEntry>> m_Added;
};

// The owner at (3, 4, 5), turned a quarter about x: its up axis points to
// -y, and local (x, y, z) lands at (x + 3, -z + 4, y + 5).
Gao* TurnedOwner() {
  Gao* owner = modtest::NewInWindow<Gao>();
  mth::Matrix44 rotation = mth::Matrix44::Identity();
  // Each row is where a local axis goes: y to +z, and in the next row z to -y. Local (0, 0, 1)
  // therefore turns to (0, -1, 0) and lands at (3, 3, 5) once the position is added.
  rotation.SetRow3(1, mth::Vector3(0, 0, 1));
  rotation.SetRow3(2, mth::Vector3(0, -1, 0));
  owner->SetGlobalRotation(rotation, true, true);
  owner->SetPos({3.0f, 4.0f, 5.0f});
  return owner;
}

TEST(GlobalZone, EachShapeIsWrittenInWorldSpaceIntoChannelZero) {
  Gao* owner = TurnedOwner();
  const mth::Vector3 offset(1, 2, 0);
  // The offset (1, 2, 0) placed by the owner: (1 + 3, -0 + 4, 2 + 5).
  const mth::Vector3 centre(4, 4, 7);
  struct Case {
    Modifier_GZ::Shape shape;
    // Expected sizes, not inputs. Each zone is given 1.5 and 2.0; the sphere must drop the second
    // and the boxes both.
    float size1, size2;
    mth::Vector3 axis;
    // Four placed corners fill all twelve floats, three turned half axes only nine. Values left
    // out of the initialiser are zero, so unused cells are compared with 0 as well.
    float box[12];
  } cases[] = {
      {Modifier_GZ::kSphere, 1.5f, 0.0f, {0, -1, 0}, {}},
      {Modifier_GZ::kCapsule, 1.5f, 2.0f, {0, -1, 0}, {}},
      // Corners (0,0,0), (1,0,0), (0,1,0), (0,0,1) placed as points.
      {Modifier_GZ::kBoxPoints, 0.0f, 0.0f, {0, 0, 0}, {3, 4, 5, 4, 4, 5, 3, 4, 6, 3, 3, 5}},
      // Half sizes (1, 2, 3) turned as directions.
      {Modifier_GZ::kBoxExtents, 0.0f, 0.0f, {0, 0, 0}, {1, 0, 0, 0, 0, 2, 0, -3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    ZoneRecorder recorder;
    auto binding = std::make_unique<modtest::RendererBinding>(&recorder);
    Modifier_GZ gz;
    gz.Create(owner, &gz);
    gz.m_Zone.mu32_Shape = c.shape;
    gz.m_Zone.mf_Size1 = 1.5f;
    gz.m_Zone.mf_Size2 = 2.0f;
    gz.m_Zone.mi32_ZoneId = 12;
    gz.m_Zone.mu32_PulseWord = 0x77;
    gz.m_Zone.m_Offset = offset;
    // The extents box keeps its half sizes in point 0, where the points box has its first corner.
    gz.m_Zone.m_Points[0] = c.shape == Modifier_GZ::kBoxExtents ? mth::Vector3(1, 2, 3) : mth::Vector3(0, 0, 0);
    gz.m_Zone.m_Points[1] = mth::Vector3(1, 0, 0);
    gz.m_Zone.m_Points[2] = mth::Vector3(0, 1, 0);
    gz.m_Zone.m_Points[3] = mth::Vector3(0, 0, 1);
    gz.Apply(0.1f);
    ASSERT_EQ(recorder.m_Added.size(), 1u);
    const auto& [channel, entry] = recorder.m_Added[0];
    EXPECT_EQ(channel, 0u);
    EXPECT_EQ(entry.mu32_Shape, uint32_t(c.shape));
    EXPECT_EQ(entry.mi32_ZoneId, 12);
    EXPECT_EQ(entry.mu32_PulseWord, 0x77u);
    EXPECT_FLOAT_EQ(entry.mf_Size1, c.size1);
    EXPECT_FLOAT_EQ(entry.mf_Size2, c.size2);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR((&entry.m_Position.x)[i], (&centre.x)[i], 1e-5f) << i;
      EXPECT_NEAR((&entry.m_Axis.x)[i], (&c.axis.x)[i], 1e-5f) << i;
    }
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(entry.mf_Box[i], c.box[i], 1e-5f) << i;
    // The same owner serves the next case, so the zone lets go of it before it is destroyed.
    gz.mp_Owner = nullptr;
  }
  modtest::DeleteInWindow(owner);
}

// Slot 0 stays out of a channel that already holds an entry; another slot
// is moved to slot 0 and writes all the same; without a renderer nothing
// is written and the pulse stands still.
TEST(GlobalZone, OneSlotZeroZoneAFrameAndOtherSlotsMoveToZero) {
  Gao* owner = TurnedOwner();
  ZoneRecorder recorder;
  auto binding = std::make_unique<modtest::RendererBinding>(&recorder);
  Modifier_GZ first, second, third;
  for (Modifier_GZ* gz : {&first, &second, &third}) gz->Create(owner, gz);
  first.m_Zone.mi32_ZoneId = 1;
  second.m_Zone.mi32_ZoneId = 2;
  third.m_Zone.mi32_ZoneId = 3;
  third.m_Zone.mu32_Slot = 4;
  // The order decides the result: the first zone finds the channel empty, the second finds an
  // entry and stays out, and the third writes regardless because its slot is 4.
  first.Apply(0.1f);
  second.Apply(0.1f);
  third.Apply(0.1f);
  ASSERT_EQ(recorder.m_Added.size(), 2u);
  EXPECT_EQ(recorder.m_Added[0].second.mi32_ZoneId, 1);
  EXPECT_EQ(recorder.m_Added[1].second.mi32_ZoneId, 3);
  EXPECT_EQ(recorder.m_Added[1].first, 0u);
  EXPECT_EQ(third.m_Zone.mu32_Slot, 0u);
  // Next frame (the table emptied): the second zone writes first.
  recorder.m_Added.clear();
  second.Apply(0.1f);
  first.Apply(0.1f);
  ASSERT_EQ(recorder.m_Added.size(), 1u);
  EXPECT_EQ(recorder.m_Added[0].second.mi32_ZoneId, 2);
  binding.reset();
  // With bit 0 set and the timer at 0, a pulse step would draw a new timer, so a timer still at 0
  // shows that the pulse was not stepped.
  first.m_Zone.mu32_PulseFlags = 1;
  first.Apply(0.1f);
  EXPECT_EQ(first.m_Zone.mf_Timer, 0.0f) << "no renderer, no frame of the zone";
  for (Modifier_GZ* gz : {&first, &second, &third}) gz->mp_Owner = nullptr;
  modtest::DeleteInWindow(owner);
}

// With pulse bit 0 an elapsed timer draws a target in the pulse range and a
// timer in the period range; the value eases toward the target by rate x
// step (held to 1). Reinit restarts at a drawn value. Without bit 0 the
// value stands.
TEST(GlobalZone, ThePulseDrawsTargetsAndEasesTheValue) {
  Modifier_GZ gz;
  Modifier_GZ::Zone& z = gz.m_Zone;
  z.mf_PulseLow = 0.2f;
  z.mf_PulseHigh = 0.6f;
  z.mf_PeriodLow = 0.5f;
  z.mf_PeriodHigh = 1.0f;
  gz.Reinit();
  EXPECT_EQ(z.mf_Timer, 0.0f);
  EXPECT_EQ(z.mf_PulseValue, z.mf_PulseTarget);
  EXPECT_GE(z.mf_PulseValue, 0.2f);
  EXPECT_LE(z.mf_PulseValue, 0.6f);

  const float reinitValue = z.mf_PulseValue;
  gz.UpdatePulse(0.3f);
  EXPECT_EQ(z.mf_PulseValue, reinitValue) << "pulse bit 0 clear";
  EXPECT_EQ(z.mf_Timer, 0.0f);

  z.mu32_PulseFlags = 1;
  // Rate 4 times step 0.3 is 1.2, held to 1, so each step in the loop lands on the target.
  z.mf_PulseRate = 4.0f;
  for (int frame = 0; frame < 20; ++frame) {
    SCOPED_TRACE(frame);
    const float timerBefore = z.mf_Timer;
    const float targetBefore = z.mf_PulseTarget;
    gz.UpdatePulse(0.3f);
    // The timer starts at 0, so the first frame draws at once. A drawn timer of 0.5 to 1.0 then
    // lasts two to four steps of 0.3, which lets both branches run within 20 frames.
    if (timerBefore - 0.3f <= 0.0f) {
      EXPECT_GE(z.mf_PulseTarget, 0.2f);
      EXPECT_LE(z.mf_PulseTarget, 0.6f);
      EXPECT_GE(z.mf_Timer, 0.5f);
      EXPECT_LE(z.mf_Timer, 1.0f);
    } else {
      EXPECT_EQ(z.mf_PulseTarget, targetBefore);
      EXPECT_FLOAT_EQ(z.mf_Timer, timerBefore - 0.3f);
    }
    EXPECT_FLOAT_EQ(z.mf_PulseValue, z.mf_PulseTarget) << "rate x step above 1 reaches the target";
  }
  z.mf_PulseRate = 1.0f;
  // A long timer keeps the target at 0.4. A quarter of the remaining way is taken per step: 0 +
  // 0.4 x 0.25 = 0.1, then 0.1 + 0.3 x 0.25 = 0.175.
  z.mf_Timer = 10.0f;
  z.mf_PulseValue = 0.0f;
  z.mf_PulseTarget = 0.4f;
  gz.UpdatePulse(0.25f);
  EXPECT_FLOAT_EQ(z.mf_PulseValue, 0.1f);
  gz.UpdatePulse(0.25f);
  EXPECT_FLOAT_EQ(z.mf_PulseValue, 0.175f);
}

TEST(OccluderAndZoneLibraries, VertexCountsVerticesAndScriptZones) {
  Modifier_OCC occPrototype;
  Modifier_GZ gzPrototype;
  modtest::ScriptCalls calls(occPrototype);
  gzPrototype.RegisterAILibrary();
  using C = modtest::ScriptCalls;
  auto* occ = modtest::NewInWindow<Modifier_OCC>();

  // Counts are held to 3..10; the same count again keeps the vertices.
  for (const auto& [asked, kept] : {std::pair{0, 3u}, std::pair{25, 10u}, std::pair{4, 4u}, std::pair{-7, 3u}}) {
    C::Push(int32_t(asked));
    ASSERT_TRUE(C::Run(1, Modifier_OCC::kKind, occ));
    EXPECT_EQ(occ->m_Vertices.size(), kept) << asked;
  }
  C::Push(int32_t(2));
  C::Push(mth::Vector3(1, 2, 3));
  ASSERT_TRUE(C::Run(2, Modifier_OCC::kKind, occ));
  // Outside the table: refused.
  C::Push(int32_t(3));
  C::Push(mth::Vector3(9, 9, 9));
  // The last count asked was -7, held to 3, so slot 2 is the last one and slot 3 is outside. The
  // call itself still succeeds; only the write is dropped.
  ASSERT_TRUE(C::Run(2, Modifier_OCC::kKind, occ));
  C::Push(int32_t(3));
  ASSERT_TRUE(C::Run(1, Modifier_OCC::kKind, occ));
  ASSERT_EQ(occ->m_Vertices.size(), 3u);
  EXPECT_EQ(occ->m_Vertices[2], mth::Vector3(1, 2, 3)) << "kept through the same count";

  // Script zones: zone id 0 is stored as -1, the capsule's axis normalised.
  ZoneRecorder recorder;
  auto binding = std::make_unique<modtest::RendererBinding>(&recorder);
  C::Push(int32_t(2));
  C::Push(mth::Vector3(1, 2, 3));
  C::Push(0.5f);
  C::Push(int32_t(0));
  // These functions run without a modifier and need only the bound renderer.
  ASSERT_TRUE(C::Run(200, Modifier_GZ::kKind, nullptr));
  C::Push(int32_t(0));
  C::Push(mth::Vector3(0, 0, 0));
  C::Push(mth::Vector3(0, 3, 4));
  C::Push(2.0f);
  C::Push(0.25f);
  C::Push(int32_t(8));
  ASSERT_TRUE(C::Run(201, Modifier_GZ::kKind, nullptr));
  binding.reset();
  ASSERT_EQ(recorder.m_Added.size(), 2u);
  EXPECT_EQ(recorder.m_Added[0].first, 2u);
  EXPECT_EQ(recorder.m_Added[0].second.mu32_Shape, 0u);
  EXPECT_EQ(recorder.m_Added[0].second.mi32_ZoneId, -1);
  EXPECT_EQ(recorder.m_Added[0].second.mf_Size1, 0.5f);
  EXPECT_EQ(recorder.m_Added[0].second.m_Position, mth::Vector3(1, 2, 3));
  EXPECT_EQ(recorder.m_Added[1].second.mu32_Shape, 1u);
  EXPECT_EQ(recorder.m_Added[1].second.mi32_ZoneId, 8);
  EXPECT_EQ(recorder.m_Added[1].second.mf_Size2, 2.0f);
  // The axis (0, 3, 4) has length 5, so it is stored as (0, 0.6, 0.8).
  EXPECT_NEAR(recorder.m_Added[1].second.m_Axis.y, 0.6f, 1e-6f);
  EXPECT_NEAR(recorder.m_Added[1].second.m_Axis.z, 0.8f, 1e-6f);

  auto* gz = modtest::NewInWindow<Modifier_GZ>();
  C::Push(mth::Vector3(4, 5, 6));
  ASSERT_TRUE(C::Run(202, Modifier_GZ::kKind, gz));
  EXPECT_EQ(gz->m_Zone.m_Offset, mth::Vector3(4, 5, 6));
  // Each call, the refused vertex included, has taken its arguments off the stack and left nothing
  // behind.
  EXPECT_EQ(AIStack::GetDepth(), 0u);
  modtest::DeleteInWindow(gz);
  modtest::DeleteInWindow(occ);
}

}  // namespace
