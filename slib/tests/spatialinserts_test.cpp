// The spatial inserts driven with hand-placed micros: panning, distance,
// Doppler, filter, directivity and micro directivity, and their records.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "itemfixtures.h"
#include "mixingtestobject.h"
#include "testcurves.h"
#include "kernel/color/colorcurve.h"
#include "slib/groupinserts.h"
#include "slib/levels.h"
#include "slib/mixer.h"
#include "slib/propagationservices.h"
#include "slib/snfocclusion.h"
#include "slib/soundcontainer.h"
#include "slib/sounditemdescriptor.h"
#include "slib/spatialinserts.h"

namespace {

using SpatialTestObject = slibtest::MixingTestObject;

// A micro at a place with identity axes, on an output, at a level.
std::unique_ptr<slib::MicroRecord> SpatialMicro(float x, float y, float z, int32_t output = 0, int32_t level = 0,
                                                uint32_t id = 0) {
  auto m = std::make_unique<slib::MicroRecord>();
  m->settings.id = id;
  m->settings.i32_PhysicalOutput = output;
  m->settings.m_microLevel = level;
  m->position[0] = x;
  m->position[1] = y;
  m->position[2] = z;
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(identity, identity + 9, m->orientation);
  return m;
}

int32_t SpatialRound(float x) { return static_cast<int32_t>(std::lround(x)); }

slib::InsertFrame SpatialFrame(std::initializer_list<const slib::MicroRecord*> micros) {
  slib::InsertFrame f;
  for (const slib::MicroRecord* m : micros) f.AddMicro(m);
  return f;
}

// A reader over a record written by hand.
struct SpatialRecord {
  explicit SpatialRecord(const slibtest::BankWriter& w)
      : bytes(w.Payload()), stream(bytes.data(), static_cast<uint32_t>(bytes.size())), reader(&stream, w.IsBigEndian()) {}
  std::vector<uint8_t> bytes;
  MemoryStream stream;
  StreamReader reader;
};

// Every cut short of a complete record is refused.
template <class D>
void ExpectCutsRefused(const slibtest::BankWriter& w, uint32_t version) {
  const std::vector<uint8_t> payload = w.Payload();
  for (size_t cut = 0; cut < payload.size(); ++cut) {
    slibtest::BankWriter t = slibtest::NewBankRecord(w.IsBigEndian());
    t.Bytes(payload.data(), cut);
    SpatialRecord r(t);
    D d;
    EXPECT_FALSE(d.Read(r.reader, version)) << "cut at " << cut << " of version " << version;
  }
}

}  // namespace

TEST(PanningInsert, AxisPanFollowsSurroundAndGainWithinTheRange) {
  // The sound lies on the micro's x axis and across its y axis.
  const struct {
    float surround, gain, expectedX;
  } cases[] = {
      {1.5f, 0.5f, 0.2f + 0.8f * 0.75f},  // centre + half range x S x gain
      {1.5f, 1.0f, 1.0f},                 // S x gain clamped to 1: the end of the range
      {-2.0f, 1.0f, -0.6f},               // and to -1: the other end
  };
  for (const auto& c : cases) {
    slib::PanningInsertDescriptor d;
    d.m_PanFlags = slib::PanningInsertDescriptor::kSpatial;
    d.m_ChannelFlags[0] = 1u << 16;  // spatial
    d.m_Axes[0] = {c.gain, -0.6f, 1.0f, 0.0f};
    d.m_Axes[1] = {1.0f, -0.2f, 0.6f, 0.0f};
    auto micro = SpatialMicro(0, 0, 0);
    micro->settings.m_panCosInside[0] = micro->settings.m_panCosInside[1] = 0.1f;
    micro->settings.m_panCosOutside[0] = micro->settings.m_panCosOutside[1] = 0.9f;
    slib::InsertFrame f = SpatialFrame({micro.get()});
    f.surround = c.surround;
    SpatialTestObject o;
    o.Place(5, 0, 0);
    slib::PanningInsert p(&d);
    p.Start(&o, f);
    p.Update(&o, f);
    EXPECT_NEAR(o.m_Outputs[0].pan[0], c.expectedX, 1e-5f) << c.surround << " " << c.gain;
    EXPECT_NEAR(o.m_Outputs[0].pan[1], 0.2f, 1e-5f) << "across the y axis: the centre of y";
  }
}

TEST(PanningInsert, MicrosOfAnOutputWeighByInverseSquareAndNeverDivideByZero) {
  slib::PanningInsertDescriptor d;
  d.m_PanFlags = slib::PanningInsertDescriptor::kSpatial;
  d.m_ChannelFlags[0] = 1u << 16;
  SpatialTestObject o;
  // At distance 1 along x (pan x 1, y 0) and at distance 2 along y (pan x
  // 0, y 1): weights 1 and 1/4.
  auto near = SpatialMicro(-1, 0, 0), far = SpatialMicro(0, -2, 0);
  for (auto* m : {near.get(), far.get()})
    for (int i = 0; i < 2; ++i) {
      m->settings.m_panCosInside[i] = 0.1f;
      m->settings.m_panCosOutside[i] = 0.9f;
    }
  slib::InsertFrame f = SpatialFrame({near.get(), far.get()});
  slib::PanningInsert p(&d);
  p.Start(&o, f);
  p.Update(&o, f);
  EXPECT_NEAR(o.m_Outputs[0].pan[0], 0.8f, 1e-5f);
  EXPECT_NEAR(o.m_Outputs[0].pan[1], 0.2f, 1e-5f);

  // Every micro of the output beyond 10^5 units: no weight at all, and
  // the output is given the centre instead of 0/0.
  auto distant = SpatialMicro(2e5f, 0, 0), other = SpatialMicro(0, 3e5f, 0);
  slib::InsertFrame lone = SpatialFrame({distant.get(), other.get()});
  o.SetOutputPan(0, 0, 0.5f);
  o.SetOutputPan(0, 1, 0.5f);
  p.Update(&o, lone);
  EXPECT_EQ(o.m_Outputs[0].pan[0], 0.0f);
  EXPECT_EQ(o.m_Outputs[0].pan[1], 0.0f);
}

TEST(PanningInsert, BlendSelectorMovesFromFixedToSpatialPan) {
  // Near 0, far 1, blend 1: the fixed pan at distance 0, the spatial pan
  // from distance 1 on; with blend 0 always the spatial pan.
  const struct {
    float distance, blend, expected;
  } cases[] = {{1e-6f, 1.0f, -0.5f}, {1.0f, 1.0f, 1.0f}, {3.0f, 1.0f, 1.0f}, {1e-6f, 0.0f, 1.0f}};
  for (const auto& c : cases) {
    slib::PanningInsertDescriptor d;
    d.m_PanFlags = slib::PanningInsertDescriptor::kSpatial;
    d.m_ChannelFlags[0] = 3u << 16;
    d.m_BasePan[0][0] = -0.5f;
    d.m_Near = 0.0f;
    d.m_Far = 1.0f;
    d.m_Axes[0].blend = c.blend;
    auto micro = SpatialMicro(-c.distance, 0, 0);
    micro->settings.m_panCosInside[0] = 0.1f;
    micro->settings.m_panCosOutside[0] = 0.9f;
    slib::InsertFrame f = SpatialFrame({micro.get()});
    SpatialTestObject o;
    slib::PanningInsert p(&d);
    p.Start(&o, f);
    p.Update(&o, f);
    if (c.distance < 1e-3f) {
      // At the micro itself the spatial pan is the centre.
      EXPECT_NEAR(o.m_Outputs[0].pan[0], c.blend == 0.0f ? 0.0f : c.expected, 1e-5f) << c.distance;
    } else {
      EXPECT_NEAR(o.m_Outputs[0].pan[0], c.expected, 1e-5f) << c.distance;
    }
  }
}

TEST(PanningInsert, RecordsByVersion) {
  for (bool bigEndian : {false, true}) {
    // 0x1003: "u_Channel" of 2, a skipped word, two channel flag words,
    // then five levels per channel.
    slibtest::BankWriter w = slibtest::NewBankRecord(bigEndian);
    w.U32(0x30000).U32(2);
    w.F32(0.1f).F32(0.2f).F32(0.5f).F32(-0.9f).F32(0.9f).F32(0.25f);  // x: pans, gain, min, max, blend
    w.F32(0.3f).F32(0.4f).F32(0.6f).F32(-0.8f).F32(0.8f).F32(0.75f);  // y
    w.F32(2.0f).F32(9.0f).U32(0xDEAD).U32(0x10000).U32(0x20000);
    for (int32_t l = 0; l < 10; ++l) w.I32(-100 * l);
    SpatialRecord r(w);
    slib::PanningInsertDescriptor d;
    ASSERT_TRUE(d.Read(r.reader, 0x1003));
    EXPECT_EQ(d.m_PanFlags, 0x30000u) << "read bits 16/17 cleared, then taken from the channels";
    EXPECT_EQ(d.m_BasePan[0][1], 0.2f);
    EXPECT_EQ(d.m_BasePan[1][0], 0.3f);
    EXPECT_EQ(d.m_Axes[1].minimum, -0.8f);
    EXPECT_EQ(d.m_Far, 9.0f);
    EXPECT_EQ(d.m_ChannelFlags[1], 0x20000u);
    ASSERT_TRUE(d.m_HasLegacyLevels);
    EXPECT_EQ(d.m_LegacyLevels[6], -600);
    EXPECT_EQ(d.m_LegacyLevels[10], -10000) << "channels not stored stay silent";
    EXPECT_EQ(d.m_RandomMax[0], 1.0f) << "no random range before 0x1005";
    ExpectCutsRefused<slib::PanningInsertDescriptor>(w, 0x1003);

    // Below 0x1000: one pan per axis, the minimum mirrors the maximum.
    slibtest::BankWriter old = slibtest::NewBankRecord(bigEndian);
    old.U32(0x50000).F32(0.5f).F32(2.0f).F32(0.7f).F32(0.0f).F32(-0.5f).F32(1.0f).F32(0.4f).F32(0.0f);
    old.F32(1.0f).F32(3.0f);
    SpatialRecord ro(old);
    slib::PanningInsertDescriptor o;
    ASSERT_TRUE(o.Read(ro.reader, 0x0FFF));
    EXPECT_EQ(o.m_PanFlags, 0x10000u) << "bit 18 cleared";
    EXPECT_EQ(o.m_Axes[0].minimum, -0.7f);
    EXPECT_EQ(o.m_BasePan[1][0], -0.5f);

    // 0x1006: eight pans per axis, eight flag words, the random range.
    slibtest::BankWriter full = slibtest::NewBankRecord(bigEndian);
    full.U32(0);
    for (int axis = 0; axis < 2; ++axis) {
      for (int c = 0; c < 8; ++c) full.F32(0.01f * c);
      full.F32(1.0f).F32(-1.0f).F32(1.0f).F32(0.0f);
    }
    full.F32(0.0f).F32(1.0f);
    for (int c = 0; c < 8; ++c) full.U32(c == 7 ? 0x80000u : 0u);
    full.F32(0.9f).F32(0.8f).F32(-0.7f).F32(-0.6f);
    SpatialRecord rf(full);
    slib::PanningInsertDescriptor f;
    ASSERT_TRUE(f.Read(rf.reader, 0x1006));
    EXPECT_FLOAT_EQ(f.m_BasePan[1][7], 0.07f);
    EXPECT_EQ(f.m_PanFlags, 0x80000u);
    EXPECT_FALSE(f.m_HasLegacyLevels);
    EXPECT_EQ(f.m_RandomMax[1], 0.8f);
    EXPECT_EQ(f.m_RandomMin[0], -0.7f);
    ExpectCutsRefused<slib::PanningInsertDescriptor>(full, 0x1006);
  }
  // A channel count the pan cannot hold, and a version above the newest.
  slibtest::BankWriter w = slibtest::NewBankRecord(false);
  w.U32(0).U32(9);
  for (int i = 0; i < 40; ++i) w.F32(0.0f);
  SpatialRecord r(w);
  slib::PanningInsertDescriptor d;
  EXPECT_FALSE(d.Read(r.reader, 0x1002));
  SpatialRecord r2(w);
  EXPECT_FALSE(d.Read(r2.reader, 0x1007));
}

TEST(DistanceInsert, LevelsByDistanceLaw) {
  slib::DistanceInsertDescriptor d;  // near 20, middle 168, far 500, nominal values
  slib::DistanceInsert insert(&d);
  slib::InsertFrame f;
  EXPECT_EQ(insert.AxisLevel(20.0f, 0, f), 0) << "at the near distance";
  EXPECT_EQ(insert.AxisLevel(3.0f, 0, f), 0);
  // At the middle distance the log law meets the linear law's start.
  const int32_t log = insert.AxisLevel(168.0f, 0, f);
  const int32_t linear = insert.AxisLevel(168.0001f, 0, f);
  EXPECT_NEAR(log, -2607, 30);
  EXPECT_NEAR(linear, log, 30);
  EXPECT_LT(insert.AxisLevel(400.0f, 0, f), linear);
  EXPECT_EQ(insert.AxisLevel(500.0f, 0, f), slib::kSilentLevel) << "silence at the far distance";
  // Twice the rolloff doubles the log law.
  f.rolloff = 2.0f;
  EXPECT_NEAR(insert.AxisLevel(84.0f, 0, f), 2 * SpatialRound(std::log10(20.0f / 84.0f) * 1000.0f * 2.8205557f), 40);
  f.rolloff = 1.0f;

  // Beyond the middle without a fade: far 0 or less, and far equal to the
  // middle (which would divide by zero), keep the middle's gain.
  for (float farDistance : {0.0f, -1.0f, 168.0f, 100.0f}) {
    slib::DistanceInsertDescriptor flat;
    flat.m_Far[0] = farDistance;
    slib::DistanceInsert i2(&flat);
    EXPECT_EQ(i2.AxisLevel(300.0f, 0, f), slib::GainToMillibels(flat.m_A[0])) << farDistance;
  }

  // A group distance insert scales the thresholds by its weight.
  slib::GroupDistanceInsert group;
  group.m_NearScale = 2.0f;
  group.m_Weight = 1.0f;
  f.groupInserts[slib::GroupInsert::kDistance] = &group;
  EXPECT_EQ(insert.AxisLevel(40.0f, 0, f), 0) << "near doubled to 40";
  // A curve replaces the law.
  slibtest::LinearTestCurve falling(false, 100.0f);
  d.m_pCurves[0] = &falling.curve;
  EXPECT_EQ(insert.AxisLevel(50.0f, 0, f), -5000);
  d.m_pCurves[0] = nullptr;
}

TEST(DistanceInsert, OutputsTakeTheLoudestMicroOncePerHeardMicroAndChannelsByMask) {
  slib::DistanceInsertDescriptor d;
  d.m_Flags = 0x1;  // channel 0 attenuated on its own
  SpatialTestObject o(3);
  const float channelPlace[3] = {200.0f, 0.0f, 0.0f};
  o.SetChannelPosition(0, channelPlace);
  o.UpdatePosition(nullptr);  // the channel's place takes effect
  o.ZeroLevels();
  auto a = SpatialMicro(10, 0, 0, 0, -100), b = SpatialMicro(0, 10, 0, 0, -500), c = SpatialMicro(0, 0, 10, 3, 0);
  slib::InsertFrame f = SpatialFrame({a.get(), b.get(), c.get()});
  slib::DistanceInsert insert(&d);
  insert.Apply(&o, f);
  EXPECT_EQ(o.m_Outputs[0].level, -200) << "the louder of the two, once per heard micro";
  EXPECT_EQ(o.m_Outputs[3].level, 0);
  // Channels 1 and 2 are not attenuated: they take back the output level.
  EXPECT_EQ(o.m_pChannels[1].outputs[0].level, 2 * 100);
  EXPECT_EQ(o.m_pChannels[2].outputs[0].level, 2 * 100);
  // Channel 0 has its own place, about 190 units from micros a and b.
  const int32_t own = o.m_pChannels[0].outputs[0].level / 2 + (-100);
  EXPECT_LT(own, -2700);
  EXPECT_GT(own, -4000);
}

TEST(DistanceInsert, PositionCallbackGivesTheNearestPointOfTheShape) {
  slib::SoundItemDescriptor item;
  slib::SoundContainer container;
  container.m_pDescriptor = &item;
  slib::DistanceInsertDescriptor d;
  slib::DistanceInsert insert(&d);
  insert.HandleEvent(0, &container);
  auto micro = SpatialMicro(3, 4, 0);
  const struct {
    uint32_t flags;
    float length, microX, expected[3];
  } cases[] = {
      {0x1 | 0x2, 10.0f, 3.0f, {3, 0, 0}},     // a segment along axis 0: the micro's projection
      {0x1 | 0x2, 10.0f, 8.0f, {5, 0, 0}},     // clamped to half the length
      {0x1, 10.0f, 3.0f, {0, 0, 0}},           // radial without an axis: a point
      {0x1 | 0x2, 0.0f, 3.0f, {0, 0, 0}},      // no length: a point
      {0x4, 0.0f, 30.0f, {20, 0, 0}},          // a box: axes 0 and 2 clamped to their near distance
  };
  for (const auto& c : cases) {
    d.m_DistanceFlags = c.flags;
    d.m_SegmentLength = c.length;
    micro->position[0] = c.microX;
    const mth::Vector3 offset = container.GetPositionOffset(*micro, -1);
    EXPECT_NEAR(offset.x, c.expected[0], 1e-5f) << c.flags << " " << c.microX;
    EXPECT_NEAR(offset.y, c.expected[1], 1e-5f) << c.flags;
    EXPECT_NEAR(offset.z, c.expected[2], 1e-5f) << c.flags;
  }
  container.m_pDescriptor = nullptr;
}

TEST(DistanceInsert, RecordsByVersion) {
  for (bool bigEndian : {false, true}) {
    auto body = [&](slibtest::BankWriter& w, uint32_t flags) {
      w.U32(flags);
      for (int i = 0; i < 9; ++i) w.F32(static_cast<float>(10 * (i + 1)));
      w.F32(4.0f);
      for (int i = 0; i < 9; ++i) w.F32(0.5f + i);
    };
    slibtest::BankWriter v1 = slibtest::NewBankRecord(bigEndian);
    body(v1, 0x31);
    v1.U16(2).U16(0xFFFF);
    SpatialRecord r1(v1);
    slib::DistanceInsertDescriptor d1;
    ASSERT_TRUE(d1.Read(r1.reader, 1));
    EXPECT_EQ(d1.m_DistanceFlags, 0x1u);
    EXPECT_EQ(d1.m_Flags, 0x104u) << "the old marker bit 4 and channel 2";
    EXPECT_EQ(d1.m_Middle[1], 50.0f);
    EXPECT_EQ(d1.m_SegmentLength, 4.0f);
    EXPECT_EQ(d1.m_B[0], 0.5f);
    EXPECT_EQ(d1.m_A[2], 8.5f);
    ExpectCutsRefused<slib::DistanceInsertDescriptor>(v1, 1);

    slibtest::BankWriter v3 = slibtest::NewBankRecord(bigEndian);
    body(v3, 0x6);
    v3.U32(0x1FF).U32(0).U32(0).U32(0);
    SpatialRecord r3(v3);
    slib::DistanceInsertDescriptor d3;
    ASSERT_TRUE(d3.Read(r3.reader, 3));
    EXPECT_EQ(d3.m_Flags, 0x1FFu);
    EXPECT_EQ(d3.m_DistanceFlags, 0x6u);
    ExpectCutsRefused<slib::DistanceInsertDescriptor>(v3, 3);
  }
}

TEST(DopplerInsert, RatioOneAtRestAndFromTheRelativeSpeed) {
  slib::DopplerInsertDescriptor d;
  slib::DopplerInsert insert(&d);
  auto micro = SpatialMicro(10, 0, 0);
  slib::InsertFrame f = SpatialFrame({micro.get()});
  SpatialTestObject o;
  o.m_PitchFactor = 1.0f;
  insert.Apply(&o, f);
  EXPECT_EQ(o.m_PitchFactor, 1.0f) << "both at rest";
  // The micro moves away (radial speed negative): the default minimum
  // ratio of 1 keeps the pitch; coming closer raises it.
  micro->velocity[0] = 30.0f;
  insert.Apply(&o, f);
  EXPECT_EQ(o.m_PitchFactor, 1.0f);
  micro->velocity[0] = -30.0f;
  o.m_PitchFactor = 1.0f;
  insert.Apply(&o, f);
  // d = (-10, 0, 0), v = (-30, 0, 0): radial 300, den 3000 - 300.
  EXPECT_NEAR(o.m_PitchFactor, 1.0f + 300.0f / 2700.0f, 1e-5f);
  // Records: version 0 stops after the maximum ratio.
  slibtest::BankWriter w = slibtest::NewBankRecord(true);
  w.F32(2.0f).F32(4.0f).F32(0.5f).U32(0).U32(0);
  SpatialRecord r0(w);
  slib::DopplerInsertDescriptor d0;
  ASSERT_TRUE(d0.Read(r0.reader, 0));
  EXPECT_EQ(d0.m_MinRatio, 1.0f);
  EXPECT_EQ(d0.m_MaxRatio, 4.0f);
  SpatialRecord r2(w);
  slib::DopplerInsertDescriptor d2;
  ASSERT_TRUE(d2.Read(r2.reader, 2));
  EXPECT_EQ(d2.m_MinRatio, 0.5f);
  ExpectCutsRefused<slib::DopplerInsertDescriptor>(w, 2);
}

TEST(FilterInsert, RecordsByVersion) {
  const struct {
    uint32_t version;
    std::vector<uint32_t> words;
    bool accepted;
    uint32_t lowPass, highPass, flags, minimum;
  } cases[] = {
      {1, {0, 0}, true, 20000, 50, 0, 50},                  // a stored cut-off of 0 holds an open filter
      {1, {800, 0}, true, 800, 50, 0, 50},
      {3, {900, 0, 0x80000000u, 120}, true, 900, 50, 0x80000000u, 120},
      {4, {0, 2, 3000, 200, 0, 0x40000000u, 60}, true, 3000, 200, 0x40000000u, 60},
      {5, {0, 1, 3000, 400, 0, 0, 70, 0}, true, 3000, 400, 0, 70},
      {4, {1, 2, 3000, 200, 0, 0, 60}, false, 0, 0, 0, 0},  // filter record version 1: refused
      {0, {0, 0}, false, 0, 0, 0, 0},
      {6, {0, 0, 0, 0, 0, 0, 0, 0}, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    slibtest::BankWriter w = slibtest::NewBankRecord(c.version & 1);
    for (uint32_t word : c.words) w.U32(word);
    SpatialRecord r(w);
    slib::FilterInsertDescriptor d;
    ASSERT_EQ(d.Read(r.reader, c.version), c.accepted) << c.version;
    if (!c.accepted) continue;
    EXPECT_EQ(d.m_LowPass, c.lowPass) << c.version;
    EXPECT_EQ(d.m_HighPass, c.highPass) << c.version;
    EXPECT_EQ(d.m_Flags, c.flags) << c.version;
    EXPECT_EQ(d.m_OcclusionMinimum, c.minimum) << c.version;
    ExpectCutsRefused<slib::FilterInsertDescriptor>(w, c.version);
  }
}

TEST(FilterInsert, CutoffsByDistanceCurveAndGroup) {
  slib::FilterInsertDescriptor d;
  d.m_LowPass = 5000;
  d.m_HighPass = 80;
  slib::FilterInsert insert(&d);
  SpatialTestObject o;
  auto micro = SpatialMicro(50, 0, 0);
  slib::InsertFrame f = SpatialFrame({micro.get()});
  insert.Apply(&o, f);
  EXPECT_EQ(o.m_FilterMode, 0) << "the descriptor's mode";
  EXPECT_EQ(o.m_LowPass, 5000.0f);
  EXPECT_EQ(o.m_HighPass, 80.0f);
  // A low-pass curve by distance, 1000 to 3000 Hz over 0..100.
  slibtest::LinearTestCurve rising(true, 100.0f);
  rising.curve.mf32_ValueMin = 1000.0f;
  rising.curve.mf32_ValueMax = 3000.0f;
  d.m_pLowPassCurve = &rising.curve;
  o.m_LowPass = 20000.0f;
  insert.Apply(&o, f);
  EXPECT_EQ(o.m_LowPass, 2000.0f) << "the curve at distance 50";
  d.m_pLowPassCurve = nullptr;
  // A group low-pass insert moves the cut-off by its weight.
  slib::GroupLowPassInsert group;
  group.m_CutOff = 1000;
  group.m_Weight = 0.5f;
  f.groupInserts[slib::GroupInsert::kLowPass] = &group;
  o.m_LowPass = 20000.0f;
  insert.Apply(&o, f);
  EXPECT_EQ(o.m_LowPass, 3000.0f);
}

TEST(DirectivityInsert, ConeLevelsAndCutoffs) {
  slib::DirectivityInsertDescriptor d;  // inside 0.867, outside 0.506, facing +x
  slib::DirectivityInsert insert(&d);
  const struct {
    float x;
    int32_t level;
    uint32_t cutoff;
  } cases[] = {{1.0f, 0, 20000}, {0.867f, 0, 20000}, {0.0f, -10000, 50}, {-1.0f, -10000, 50}};
  for (const auto& c : cases) {
    int32_t level = 1;
    uint32_t cutoff = 1;
    insert.ConeLevels(c.x, &level, &cutoff);
    EXPECT_EQ(level, c.level) << c.x;
    EXPECT_EQ(cutoff, c.cutoff) << c.x;
  }
  int32_t level = 0;
  uint32_t cutoff = 0;
  const float between = (0.867f + 0.506f) / 2.0f;
  insert.ConeLevels(between, &level, &cutoff);
  EXPECT_NEAR(level, -5000, 2);
  EXPECT_NEAR(cutoff, 10000u, 2u);

  // Behind the sound: -10000 on the output, and without a cut-off curve
  // the filter is left alone.
  SpatialTestObject o;
  o.ZeroLevels();
  auto behind = SpatialMicro(-10, 0, 0, 1);
  slib::InsertFrame f = SpatialFrame({behind.get()});
  insert.HandleEvent(0, &o);
  insert.Apply(&o, f);
  EXPECT_EQ(o.m_Outputs[1].level, -10000);
  EXPECT_EQ(o.m_LowPass, 20000.0f);
  EXPECT_EQ(o.m_FilterMode, -1);
  // In front: full level.
  auto ahead = SpatialMicro(10, 0, 0, 2);
  slib::InsertFrame f2 = SpatialFrame({ahead.get()});
  insert.Apply(&o, f2);
  EXPECT_EQ(o.m_Outputs[2].level, 0);
}

TEST(DirectivityInsert, RecordsAndTheMicroCone) {
  for (bool bigEndian : {false, true}) {
    slibtest::BankWriter w = slibtest::NewBankRecord(bigEndian);
    w.U32(0xAAAA).U32(0xBBBB).F32(0.9f).F32(0.4f).U32(0).U32(0).F32(0.0f).F32(1.0f).F32(0.0f).U16(1).U16(7);
    SpatialRecord r(w);
    slib::DirectivityInsertDescriptor d;
    ASSERT_TRUE(d.Read(r.reader, 1));
    EXPECT_EQ(d.m_InsideCos, 0.9f);
    EXPECT_EQ(d.mt_Orientation[1], 1.0f);
    EXPECT_EQ(d.m_Flags, 0x102u);
    ExpectCutsRefused<slib::DirectivityInsertDescriptor>(w, 1);
  }
  // A micro directivity insert with no micro holding a cone changes
  // nothing; with one, the level by angle applies.
  slib::MicroDirectivityInsertDescriptor md;
  slib::MicroDirectivityInsert insert(&md);
  SpatialTestObject o;
  o.ZeroLevels();
  auto micro = SpatialMicro(0, -10, 0);  // facing +y: the sound straight ahead
  slib::InsertFrame f = SpatialFrame({micro.get()});
  insert.Apply(&o, f);
  EXPECT_EQ(o.m_Outputs[0].level, 0);
  EXPECT_EQ(o.m_FilterMode, -1);
  slibtest::LinearTestCurve falling(false, 180.0f);  // 0 at 0 degrees, -100 dB at 180
  auto* cone = static_cast<slib::MicroConeInsert*>(slib::CreateMicroInsert(slib::MicroInsert::kCone));
  cone->m_pCurves[0] = &falling.curve;
  ASSERT_TRUE(micro->settings.AddInsert(cone));
  insert.Apply(&o, f);
  EXPECT_EQ(o.m_Outputs[0].level, 0) << "straight ahead";
  EXPECT_EQ(o.m_FilterMode, 0);
  micro->position[1] = 10.0f;  // now behind the micro
  insert.Apply(&o, f);
  EXPECT_EQ(o.m_Outputs[0].level, -10000);
  cone->m_pCurves[0] = nullptr;
}

namespace {

// An occlusion answer the test sets, installed for the object's life.
class SpatialTestOcclusion final : public slib::OcclusionHook {
 public:
  SpatialTestOcclusion() : m_pPrevious(slib::g_pOcclusionHook) { slib::g_pOcclusionHook = this; }
  ~SpatialTestOcclusion() { slib::g_pOcclusionHook = m_pPrevious; }
  int32_t ComputeCutoff(slib::SoundObject*) override { return static_cast<int32_t>(cutoff); }
  int32_t Setting(uint32_t, int32_t*) override { return 0; }
  void OnSoundDestroyed(slib::SoundObject*) override {}
  uint32_t cutoff = 0;

 private:
  slib::OcclusionHook* m_pPrevious;
};

}  // namespace

TEST(FilterInsert, OcclusionIsBoundedByTheMinimumAndAnOpenFilter) {
  SpatialTestOcclusion occlusion;
  const struct {
    uint32_t flags, occluded;
    float lowPass;
  } cases[] = {
      {slib::FilterInsertDescriptor::kOcclusion, 0, 15000.0f},      // 0: not occluded
      {slib::FilterInsertDescriptor::kOcclusion, 100, 400.0f},      // raised to the minimum
      {slib::FilterInsertDescriptor::kOcclusion, 3000, 3000.0f},
      {slib::FilterInsertDescriptor::kOcclusion, 90000, 15000.0f},  // capped at 20000, above the descriptor's
      {0, 3000, 15000.0f},                                          // without bit 31 occlusion is not asked
  };
  for (const auto& c : cases) {
    slib::FilterInsertDescriptor d;
    d.m_Flags = c.flags;
    d.m_LowPass = 15000;
    d.m_OcclusionMinimum = 400;
    occlusion.cutoff = c.occluded;
    slib::FilterInsert insert(&d);
    SpatialTestObject o;
    insert.Apply(&o, slib::InsertFrame());
    EXPECT_EQ(o.m_LowPass, c.lowPass) << c.occluded;
  }
}
