// The chain's switchable screen effects: the values they upload (from
// their static rules) and, on a device that draws, which settings make
// them run, what they bind and what they do to the picture (read back).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "kernel/color/colorcurve.h"
#include "kernel/math/tables.h"
#include "kernel/time/timer.h"
#include "lighting/frame/screeneffects.h"
#include "postchainsupport.h"
#include "settingsfakes.h"
#include "testsupport/resource/curvefilewriter.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/vazizir/demorenderparams.h"
#include "visuals/visualinstance.h"

namespace {

using namespace zev;
using settingstest::MakeCurve;
using zevtest::Bit;
using zevtest::PostChain;

// Both engine generators and the table's index, restored after the test.
struct SavedRandom {
  SavedRandom() : state(mth::FastRandom::GetState()), index(mth::GetRandomIndex()), wide(mth::WideRandom::GetState()) {
    restest::EnsureTables();
  }
  ~SavedRandom() {
    mth::ResetRandom(state, index);
    mth::WideRandom::SetState(wide);
  }
  uint32_t state, index, wide;
};

struct CurveHolder {
  explicit CurveHolder(ColorCurve* c) : curve(c) {}
  ~CurveHolder() { ColorCurve::Release(&curve); }
  ColorCurve* curve;
};

// ---- values without a device

TEST(ScreenEffectValues, ShakeStartsAndCurvesFollowTheSettings) {
  SavedRandom saved;
  ShakeSettings s;
  s.shakeFrequency = 4.0f;
  s.shakeAmplitude = 2.0f;
  s.shakeFrequencyScale = 100.0f;
  s.shakeEndScaleX = 3.0f;
  s.shakeEndScaleY = 0.5f;
  // Randomness 0: the base values; only the phase is drawn (in [0, 2 pi]).
  s.shakeRandomness = 0.0f;
  ShakeEffect::Record r;
  ShakeEffect::Start(s, r);
  EXPECT_EQ(r.f, 4.0f);
  EXPECT_EQ(r.A, 2.0f);
  EXPECT_GE(r.p, 0.0f);
  EXPECT_LE(r.p, 6.2832f);
  // Randomness 50: within half of the base either way, and varying.
  s.shakeRandomness = 50.0f;
  bool varied = false;
  for (int i = 0; i < 20; ++i) {
    ShakeEffect::Start(s, r);
    EXPECT_GE(r.f, 2.0f);
    EXPECT_LE(r.f, 6.0f);
    EXPECT_GE(r.A, 1.0f);
    EXPECT_LE(r.A, 3.0f);
    varied = varied || r.f != 4.0f;
  }
  EXPECT_TRUE(varied);

  EXPECT_FLOAT_EQ(ShakeEffect::CurveTime(7.5f, 2.0f), 1.5f);
  EXPECT_FLOAT_EQ(ShakeEffect::CurveTime(1.0f, 2.0f), 1.0f);

  // Curves rising from 0 to 1: at t 7.5 s of a 2 s shake they read 0.75.
  // (The settings hold the curves and drop them.)
  s.shakeCurves[ShakeEffect::kScale] = MakeCurve(0.0f, 1.0f);
  s.shakeCurves[ShakeEffect::kAngle] = MakeCurve(0.0f, 1.0f);
  s.shakeCurves[ShakeEffect::kValueX] = MakeCurve(0.0f, 1.0f);
  s.shakeValueX = 2.0f;
  s.shakeValueY = 5.0f;
  s.shakeJitter[0] = s.shakeJitter[1] = 0.0f;
  r = ShakeEffect::Record{3.0f, 10.0f, 0.5f, 7.5f};
  const float centre[2] = {0.5f, 0.5f};
  struct Case {
    float duration;
    bool evaluated;
    float reading;
  } const cases[] = {{2.0f, true, 0.75f}, {0.0f, false, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    s.shakeDuration = c.duration;
    ShakeEffect::Frame f;
    ShakeEffect::Compute(s, r, centre, f);
    EXPECT_EQ(f.evaluated, c.evaluated);
    const float scaleX = c.evaluated ? 1.0f + 0.75f * 2.0f : 1.0f, scaleY = c.evaluated ? 1.0f - 0.75f * 0.5f : 1.0f;
    EXPECT_NEAR(f.scale[0], scaleX, 1e-5f);
    EXPECT_NEAR(f.scale[1], scaleY, 1e-5f);
    EXPECT_NEAR(f.pixel[0][0], 2.0f * c.reading, 1e-5f);
    EXPECT_EQ(f.pixel[0][1], 5.0f) << "no value-Y curve";
    const float T1 = 7.5f * 3.0f, a = 10.0f * 0.017453292f * std::sin(2.0f * 3.14159265f * T1 + 0.5f) * c.reading;
    EXPECT_NEAR(f.angles[0], a, 1e-4f);
    // The centre stays put without jitter, and the transform rotates and
    // scales about it: u' = (2 - sx) cos a (u - cx) - (2 - sy) sin a (v - cy) + cx.
    const float u = 0.8f, v = 0.3f;
    const float up = f.vertex[0][0] * u + f.vertex[0][1] * v + f.vertex[0][3];
    const float vp = f.vertex[1][0] * u + f.vertex[1][1] * v + f.vertex[1][3];
    const float sx = 2.0f - scaleX, sy = 2.0f - scaleY;
    EXPECT_NEAR(up, sx * std::cos(a) * (u - 0.5f) - sy * std::sin(a) * (v - 0.5f) + 0.5f, 1e-5f);
    EXPECT_NEAR(vp, sx * std::sin(a) * (u - 0.5f) + sy * std::cos(a) * (v - 0.5f) + 0.5f, 1e-5f);
    const float c0[4] = {f.vertex[0][0], f.vertex[0][1], f.vertex[0][2], f.vertex[0][3]};
    EXPECT_EQ(c0[2], 0.0f);
  }
}

TEST(ScreenEffectValues, ZoomAndBoxBlurRegisters) {
  ZoomBlurSettings zoom{0.25f, 0.75f, 40.0f, 3.0f};
  float c18[4];
  ZoomBlurEffect::Constants(zoom, c18);
  EXPECT_EQ(c18[0], 0.25f);
  EXPECT_EQ(c18[1], 0.75f);
  EXPECT_NEAR(c18[2], 0.6f, 1e-6f);
  EXPECT_EQ(c18[3], 1.0f) << "amount 3 is clamped to 1";
  ZoomBlurExSettings extended{0.1f, 0.2f, 50.0f, 3.0f, {1.0f, 2.0f, 3.0f, 4.0f}};
  float e18[4], e34[4];
  ZoomBlurExtendedEffect::Constants(extended, e18, e34);
  EXPECT_EQ(e18[2], 0.5f);
  EXPECT_EQ(e18[3], 3.0f) << "the extended amount is not clamped";
  EXPECT_EQ(e34[3], 4.0f);

  struct Case {
    float bx, by, mask, opacity;
    bool wanted;
    float weight;
  } const cases[] = {
      {0.02f, 0.0f, 0.5f, 1.0f, true, 0.2f},
      {-0.5f, 0.0f, 0.5f, 1.0f, true, 0.0f},  // |bx| counts for activity, not for the weight
      {0.5f, 0.0f, 0.5f, 0.005f, false, 0.005f},
      {0.0f, 0.01f, 0.5f, 1.0f, false, 0.1f},
      {0.0f, 0.3f, 0.5f, 2.0f, true, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bx);
    const BoxBlurSettings b{c.bx, c.by, c.mask, c.opacity};
    EXPECT_EQ(BoxBlurEffect::Wanted(b), c.wanted);
    float c19[4];
    BoxBlurEffect::Constants(b, c19);
    EXPECT_NEAR(c19[3], c.weight, 1e-6f);
    EXPECT_NEAR(c19[0], 0.01f * c.bx, 1e-7f);
    EXPECT_EQ(c19[2], c.mask);
  }
  float offsets[4][4];
  BoxBlurEffect::Offsets(BoxBlurSettings{2.0f, 4.0f, 0.0f, 1.0f}, 0.5f, 0.25f, offsets);
  EXPECT_EQ(offsets[0][0], -1.0f);
  EXPECT_EQ(offsets[0][1], -1.5f);
  EXPECT_EQ(offsets[1][1], 1.0f);
  EXPECT_EQ(offsets[3][3], 0.8f);
}

TEST(ScreenEffectValues, ColourRemapRowsAndMode) {
  CurveHolder master(MakeCurve(0.2f, 0.6f)), red(MakeCurve(1.0f, 0.0f)), negative(MakeCurve(0.0f, 1.0f));
  negative.curve->mf32_ValueMin = -1.0f;
  negative.curve->mf32_ValueMax = 0.0f;  // -1 at the start, 0 at the end
  ColorRemapSettings remap;
  EXPECT_EQ(ColorRemapEffect::Mode(remap), 0u) << "no curve, s = 1";
  remap.saturation = 0.999f;
  EXPECT_EQ(ColorRemapEffect::Mode(remap), 0u) << "within 1/255";
  remap.saturation = 0.99f;
  EXPECT_EQ(ColorRemapEffect::Mode(remap), ColorRemapEffect::kDesaturate);
  remap.curveSet2[1] = master.curve;
  EXPECT_EQ(ColorRemapEffect::Mode(remap), ColorRemapEffect::kDesaturate | ColorRemapEffect::kRemap);
  remap.curveSet2[1] = nullptr;

  // Master alone: each row is master(x_i).
  remap.curveSet1[3] = master.curve;
  uint8_t rows[3][16];
  ColorRemapEffect::BuildRows(remap, rows);
  for (uint32_t c = 0; c < 3; ++c)
    for (uint32_t i = 0; i < 16; ++i) {
      const float x = static_cast<float>(i) * 0.06666667f;
      ASSERT_EQ(rows[c][i], static_cast<uint8_t>((0.2f + 0.4f * x) * 255.0f + 0.5f)) << c << " " << i;
    }
  // A channel curve first, then the master; a negative curve gives |y|.
  remap.curveSet1[0] = red.curve;
  remap.curveSet1[2] = negative.curve;
  remap.curveSet1[3] = nullptr;
  ColorRemapEffect::BuildRows(remap, rows);
  EXPECT_EQ(rows[0][0], 255);
  EXPECT_EQ(rows[0][15], 0);
  EXPECT_EQ(rows[2][0], 255) << "-1 held as 1";
  EXPECT_EQ(rows[2][15], 0);
  EXPECT_EQ(rows[1][15], 255) << "no green curve: x";
  // Cross-fade: t = 0 is set 2 alone (identity here), t = 1 set 1.
  remap.remapFlags = ColorRemapSettings::kCrossFade;
  remap.crossFadeFactor = 0.0f;
  ColorRemapEffect::BuildRows(remap, rows);
  EXPECT_EQ(rows[0][0], 0);
  EXPECT_EQ(rows[0][15], 255);
  remap.crossFadeFactor = 1.0f;
  ColorRemapEffect::BuildRows(remap, rows);
  EXPECT_EQ(rows[0][0], 255);
  for (ColorCurve*& curve : remap.curveSet1) curve = nullptr;
}

// The demo world's remap curves, stored and read back: black and white stay
// where they are, the mids turn warm, and right above black no channel
// rises faster than without a remap (the table's first step), so the
// frame's blacks lift by the film noise alone.
TEST(ScreenEffectValues, TheDemoRemapKeepsBlackAndWhiteAndWarmsTheMids) {
  std::vector<std::unique_ptr<CurveHolder>> curves;
  for (const vazizirtest::DemoCurvePoints* points :
       {&vazizirtest::kDemoRedCurve, &vazizirtest::kDemoBlueCurve, &vazizirtest::kDemoMasterCurve}) {
    testsupport::ResourceFileWriter w(0, 0, false);
    testsupport::WriteCurvePayload(w, vazizirtest::DemoRemapCurve(*points));
    std::vector<uint8_t> bytes = w.Payload();
    settingstest::ByteReader in(bytes);
    curves.push_back(std::make_unique<CurveHolder>(ColorCurve::Read(in.reader)));
    ASSERT_NE(curves.back()->curve, nullptr);
  }
  ColorRemapSettings remap;
  remap.curveSet1[0] = curves[0]->curve;
  remap.curveSet1[2] = curves[1]->curve;
  remap.curveSet1[3] = curves[2]->curve;
  EXPECT_EQ(ColorRemapEffect::Mode(remap), ColorRemapEffect::kRemap) << "no desaturation";
  uint8_t rows[3][16];
  ColorRemapEffect::BuildRows(remap, rows);
  const uint8_t firstStep = static_cast<uint8_t>(255.0f / 15.0f + 0.5f);
  for (uint32_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(rows[c][0], 0) << "black stays black";
    EXPECT_EQ(rows[c][15], 255) << "white stays white";
    EXPECT_LE(rows[c][1], firstStep) << "no lift right above black";
    for (uint32_t i = 1; i < 16; ++i) EXPECT_GT(rows[c][i], rows[c][i - 1]) << i;
  }
  // Mid grey (entry 8): red above green above blue, gently.
  EXPECT_GT(rows[0][8], rows[1][8] + 4);
  EXPECT_GT(rows[1][8], rows[2][8] + 4);
  EXPECT_LT(rows[0][8] - rows[2][8], 48);
  for (ColorCurve*& curve : remap.curveSet1) curve = nullptr;
}

TEST(ScreenEffectValues, NoiseTextureAndTiling) {
  SavedRandom saved;
  NoiseSettings noise{0.5f, 1.0f, 2.0f};
  // 1280 x 720: x between 44 and 48, y between 24.75 and 27 (times the
  // tiling), offsets within one tile size either way.
  const float low[4] = {0.0f, 0.0f, 0.0f, 0.0f}, high[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float vertex[4], pixel[4];
  NoiseEffect::Constants(noise, 1280, 720, low, vertex, pixel);
  EXPECT_NEAR(vertex[0], 44.0f, 1e-4f);
  EXPECT_NEAR(vertex[1], 24.75f * 2.0f, 1e-4f);
  EXPECT_NEAR(vertex[2], -40.0f, 1e-4f);
  EXPECT_NEAR(pixel[0], 0.125f, 1e-7f);
  EXPECT_NEAR(pixel[1], -0.0625f, 1e-7f);
  NoiseEffect::Constants(noise, 1280, 720, high, vertex, pixel);
  EXPECT_NEAR(vertex[0], 48.0f, 1e-4f);
  EXPECT_NEAR(vertex[1], 27.0f * 2.0f, 1e-4f);
  EXPECT_NEAR(vertex[3], 22.5f, 1e-4f);

  // The texels: alpha p, and every colour a subset of p's bits; the
  // same seed gives the same texture, drawn from the engine's 17-bit
  // generator (its first output from 42 is 61304, so p is 61304 % 255)
  // without moving the shared one.
  const uint32_t shared = mth::FastRandom::GetState();
  uint32_t state = NoiseEffect::kSeed, againState = NoiseEffect::kSeed;
  std::vector<uint32_t> texels(32 * 32), again(32 * 32);
  NoiseEffect::Fill(state, texels.data());
  NoiseEffect::Fill(againState, again.data());
  EXPECT_EQ(texels, again);
  EXPECT_EQ(state, againState);
  EXPECT_EQ(texels[0] >> 24, 61304u % 255u);
  EXPECT_EQ(mth::FastRandom::GetState(), shared);
  uint32_t distinct = 0;
  for (uint32_t texel : texels) {
    const uint32_t p = texel >> 24;
    ASSERT_LT(p, 255u);
    for (uint32_t shift : {0u, 8u, 16u}) ASSERT_EQ((texel >> shift & 0xFFu) & ~p, 0u);
    distinct += texel != texels[0];
  }
  EXPECT_GT(distinct, 900u);
}

TEST(ScreenEffectValues, GlitchPacketMapBurstsClampsAndClips) {
  SavedRandom saved;
  mth::WideRandom::SetState(99);
  auto map = std::make_unique<DigitalGlitchEffect::PacketMap>();
  DigitalGlitchSettings s{3, 8, 4, 0, 2, 2, 512};
  // D = 3: a burst every frame; the packets lie within their ranges.
  for (int frame = 0; frame < 10; ++frame) ASSERT_TRUE(map->Update(s)) << frame;
  for (const auto& packet : map->packets) {
    if (!packet.width) continue;
    ASSERT_GE(packet.a, 88);
    ASSERT_LE(packet.a, 168);
    ASSERT_GE(packet.b, 118);
    ASSERT_LE(packet.b, 138);
    ASSERT_LE(packet.width, 8);
    ASSERT_LE(packet.height, 4);
    ASSERT_LT(packet.y, 128);
  }
  // D = 100: mostly drift (bursts about one frame in 33).
  s.glitchBurstDivisor = 100;
  int bursts = 0;
  for (int frame = 0; frame < 300; ++frame) bursts += map->Update(s);
  EXPECT_GT(bursts, 2);
  EXPECT_LT(bursts, 30);

  // Counts clamp to 16 and 1024; a change resets the records at once.
  struct Count {
    int32_t asked;
    uint32_t count;
  } const counts[] = {{5, 16}, {5000, 1024}, {-3, 16}, {100, 100}};
  for (const Count& c : counts) {
    SCOPED_TRACE(c.asked);
    s.glitchPacketCount = c.asked;
    s.glitchBurstDivisor = 1000000;
    map->packets[map->count - 1].width = 0;
    map->Update(s);
    EXPECT_EQ(map->count, c.count);
    // Only the new burst is in the ring: its index is the burst's size
    // modulo the count, and the records past it are empty when it fits.
    uint32_t live = 0;
    for (uint32_t i = 0; i < DigitalGlitchEffect::kMaxPackets; ++i) live += map->packets[i].width != 0;
    EXPECT_GE(live, std::min(128u, c.count));
    EXPECT_LE(live, std::min(511u, c.count));
  }
  // The same count again: no reset.
  const uint32_t ring = map->ring;
  map->Update(s);
  EXPECT_EQ(map->ring, ring);

  // Divisor and sizes of 0 and negative drifts (world files may hold
  // them) run, as at least 1 and 0.
  const DigitalGlitchSettings broken{0, 0, -4, 0, -7, -1, 64};
  for (int frame = 0; frame < 5; ++frame) map->Update(broken);
  for (uint32_t i = 0; i < map->count; ++i)
    ASSERT_LE(map->packets[i].width, 1);

  // A packet at x 60 of width 10 stops at column 63; the identity around.
  s = DigitalGlitchSettings{1000000, 8, 4, 0, 0, 0, 16};
  map->Update(s);
  map->Clear();
  map->packets[0] = {60, 5, 200, 100, 10, 2};
  map->Update(s);
  for (uint32_t x = 56; x < 64; ++x) {
    const uint32_t expected = x < 60 ? (x << 16 | 5u << 8) : (200u << 16 | 100u << 8 | 0xFFu);
    EXPECT_EQ(map->texels[5 * 64 + x], expected) << x;
  }
  EXPECT_EQ(map->texels[6 * 64 + 63], 200u << 16 | 100u << 8 | 0xFFu);
  EXPECT_EQ(map->texels[7 * 64 + 63], 63u << 16 | 7u << 8) << "two rows high";
  EXPECT_EQ(map->texels[6 * 64 + 0], 6u << 8) << "no wrap into the next row";
}

// ---- on a device

class ScreenEffects : public PostChain {
 protected:
  void SetUp() override {
    PostChain::SetUp();
    // The views the chain runs for are a quarter second apart.
    m_ViewStep = 0.25f;
    // A rendered frame takes its views' time step from the engine clock.
    m_FrameStep = g_FrameTimer.m_FrameStep;
    g_FrameTimer.m_FrameStep = 0.25f;
  }
  void TearDown() override {
    g_FrameTimer.m_FrameStep = m_FrameStep;
    PostChain::TearDown();
  }
  template <class T>
  T* Effect(uint32_t index) {
    return dynamic_cast<T*>(m_Chain->GetEffect(index));
  }
  std::vector<uint32_t> RunAndRead(RenderSettings& settings, uint32_t colour) {
    Run(settings, colour);
    return ReadScene();
  }
  // Runs the chain with one effect enabled and its settings set.
  std::vector<uint32_t> RunEffect(uint32_t bit, void (*set)(PostProcessSettings&), uint32_t colour) {
    RenderSettings settings;
    settings.m_postProcess.effectEnableBits = Bit(bit);
    set(settings.m_postProcess);
    return RunAndRead(settings, colour);
  }
  float m_FrameStep = 0.0f;
  SavedRandom m_Random;
};

// Every slot of these effects holds its own object, and the settings that
// leave each with nothing to do clear its bit.
TEST_F(ScreenEffects, EachSlotRunsOnlyWithSomethingToDo) {
  ASSERT_NE(Effect<RefractionEffect>(3), nullptr);
  ASSERT_NE(Effect<ColorRemapEffect>(4), nullptr);
  ASSERT_NE(Effect<NoiseEffect>(5), nullptr);
  ASSERT_NE(Effect<RemanenceEffect>(6), nullptr);
  ASSERT_NE(Effect<ZoomBlurEffect>(8), nullptr);
  ASSERT_NE(Effect<BoxBlurEffect>(9), nullptr);
  ASSERT_NE(Effect<DigitalGlitchEffect>(10), nullptr);
  ASSERT_NE(Effect<ShakeEffect>(11), nullptr);
  ASSERT_NE(Effect<ZoomBlurExtendedEffect>(12), nullptr);

  struct Case {
    const char* name;
    uint32_t bit;
    void (*set)(PostProcessSettings&);
    bool active;
  } const cases[] = {
      {"refraction without objects", 3, [](PostProcessSettings&) {}, false},
      {"zoom strength exactly 0.01", 8, [](PostProcessSettings& p) { p.zoomBlur = {0.5f, 0.5f, 0.01f, 1.0f}; }, false},
      {"zoom", 8, [](PostProcessSettings& p) { p.zoomBlur = {0.5f, 0.5f, 0.02f, 1.0f}; }, true},
      {"extended zoom amount 0.01", 12,
       [](PostProcessSettings& p) { p.zoomBlurEx = {0.5f, 0.5f, 50.0f, 0.01f, {}}; }, false},
      {"box blur opacity 0.005", 9, [](PostProcessSettings& p) { p.boxBlur = {0.5f, 0.0f, 1.0f, 0.005f}; }, false},
      {"box blur", 9, [](PostProcessSettings& p) { p.boxBlur = {-0.5f, 0.0f, 1.0f, 1.0f}; }, true},
      {"noise 1/255", 5, [](PostProcessSettings& p) { p.noise = {0.0039f, 1.0f, 1.0f}; }, false},
      {"saturation 0.999", 4, [](PostProcessSettings& p) { p.colorRemap.saturation = 0.999f; }, false},
      {"saturation 0.99", 4, [](PostProcessSettings& p) { p.colorRemap.saturation = 0.99f; }, true},
      {"shake for view 1 only", 11, [](PostProcessSettings& p) { p.shake.shakeViewMask = 2; }, false},
      {"remanence", 6, [](PostProcessSettings& p) { p.remanence = {0.5f, 1.0f, 1.0f, 0, 0.0f}; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunEffect(c.bit, c.set, 0xFF808080u);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m_Chain->GetEnableBits(), c.active ? Bit(c.bit) : 0u);
    EXPECT_EQ(m_Chain->GetPassOwner(0) != nullptr, c.active);
  }
}

// Refraction with an object to draw: at full size its perturbation target
// is the back buffer's size, depth-tested against the scene and read
// through sampler 0; at half resolution half that size, without the depth
// test, through sampler 1. Without objects nothing runs (above).
TEST_F(ScreenEffects, RefractionTakesItsSizeDepthAndSamplerFromItsFlags) {
  auto* refraction = Effect<RefractionEffect>(3);
  ASSERT_NE(refraction, nullptr);
  VisualInstance object;  // nothing of its own to draw: the target stays neutral
  RenderList objects;
  ASSERT_TRUE(objects.Append(&object));
  struct Case {
    uint32_t flags;
    uint32_t divisor;
    bool depthTested;
    uint32_t sampler;
  } const cases[] = {{0, 1, true, 0}, {RefractionEffect::kHalfResolution, 2, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    uint32_t size[2];
    RefractionEffect::TargetSize(c.flags, 1280, 720, size);
    EXPECT_EQ(size[0], 1280u / c.divisor);
    EXPECT_EQ(size[1], 720u / c.divisor);
    RenderSettings settings;
    settings.m_postProcess.effectEnableBits = Bit(3);
    settings.m_postProcess.refractionFlags = c.flags;
    m_Chain->mp_RefractionObjects = &objects;
    d3d9::testing::ClearDraws(m_D3D);
    const std::vector<uint32_t> texels = RunAndRead(settings, 0xFF2060C0u);
    m_Chain->mp_RefractionObjects = nullptr;
    if (HasFatalFailure()) return;
    EXPECT_EQ(m_Chain->GetEnableBits(), Bit(3));
    EXPECT_NE(m_Chain->GetPassPixelDefines(0) & Define("ENABLE_REFRACTION"), 0u);
    EXPECT_EQ(refraction->DepthTested(), c.depthTested);
    EXPECT_EQ(refraction->GetLastSampler(), c.sampler);
    // The texture the last main pass read the perturbation from.
    size_t drawCount = 0;
    const d3d9::testing::DrawRecord* draws = d3d9::testing::Draws(m_D3D, &drawCount);
    const void* read = nullptr;
    for (size_t d = 0; d < drawCount; ++d) {
      const void* bound = draws[d].state.samplers[RefractionEffect::kStage].texture;
      if (bound) read = bound;
    }
    ASSERT_NE(read, nullptr);
    const Texture* perturbation = nullptr;
    for (const RenderTargetList* list = m_Renderer->GetTargetManager()->GetLists(); list; list = list->mp_Next)
      for (uint32_t i = 0; i < list->mu16_Count; ++i) {
        const Texture* t = list->mp_Entries[i].mp_Texture;
        if (t && t->m_gfxTexture && t->m_gfxTexture->Texture() == read) perturbation = t;
      }
    ASSERT_NE(perturbation, nullptr) << "a pool target";
    EXPECT_EQ(perturbation->m_width, m_Scene->m_width / c.divisor);
    EXPECT_EQ(perturbation->m_height, m_Scene->m_height / c.divisor);
    EXPECT_EQ(PoolTargets("RefractionPerturbationTex", true), 0u) << "returned after the pass";
    // A neutral perturbation moves nothing.
    for (size_t i = 0; i < texels.size(); i += 53) ASSERT_EQ(texels[i] & 0xFFFFFFu, 0xC06020u) << i;
  }
}

// Both zoom blurs: both defines in the one pass, both bind stage 9 (the
// extended one after the plain one, so its quarter scene and c18 stay).
TEST_F(ScreenEffects, BothZoomBlursShareTheMainPass) {
  RenderSettings settings;
  PostProcessSettings& p = settings.m_postProcess;
  p.effectEnableBits = Bit(8) | Bit(12);
  p.zoomBlur = {0.5f, 0.5f, 30.0f, 3.0f};
  p.zoomBlurEx = {0.25f, 0.75f, 40.0f, 0.5f, {1, 2, 3, 4}};
  Run(settings);
  if (HasFatalFailure()) return;
  EXPECT_EQ(m_Chain->GetPassCount(), 1u) << "the empty slot 0 is removed";
  const uint64_t both = Define("ENABLE_ZOOMBLUR") | Define("ENABLE_ZOOMBLUREXTENDED");
  ASSERT_NE(Define("ENABLE_ZOOMBLUR"), 0u);
  ASSERT_NE(Define("ENABLE_ZOOMBLUREXTENDED"), 0u);
  EXPECT_EQ(m_Chain->GetPassPixelDefines(0) & both, both);
  EXPECT_EQ(m_Chain->GetPassVertexDefines(0) & both, both);
  EXPECT_TRUE(m_Chain->GetActiveBits() & Bit(PostProcessChain::kDownscaleIndex));
  EXPECT_EQ(m_Chain->GetBoundStages() & 0x201u, 0x201u) << "stage 9 from both, and the extended one's 1";
  EXPECT_EQ(PoolTargets("ZoomBlurResult", true), 0u) << "returned after the pass";
}

// Colour remap on a grey scene: a master curve held at 1 turns it white;
// desaturation alone leaves a grey scene grey; tables are rebuilt only on
// a change unless the rebuild flag is set.
TEST_F(ScreenEffects, ColourRemapChangesThePictureAndRebuildsOnlyOnAChange) {
  CurveHolder white(MakeCurve(1.0f, 1.0f, 0xC1000001u)), dark(MakeCurve(0.0f, 0.0f, 0xC1000002u));
  auto* remap = Effect<ColorRemapEffect>(4);
  ASSERT_NE(remap, nullptr);
  RenderSettings settings;
  PostProcessSettings& p = settings.m_postProcess;
  p.effectEnableBits = Bit(4);
  p.colorRemap.saturation = 0.5f;
  std::vector<uint32_t> texels = RunAndRead(settings, 0xFF808080u);
  if (HasFatalFailure()) return;
  EXPECT_EQ(remap->GetRecord(0).mu32_Builds, 0u) << "desaturation alone builds no table";
  EXPECT_EQ(texels[texels.size() / 2] & 0xFFFFFFu, 0x808080u);

  ColorCurve::Assign(&p.colorRemap.curveSet1[3], white.curve);
  texels = RunAndRead(settings, 0xFF808080u);
  if (HasFatalFailure()) return;
  for (size_t i = 0; i < texels.size(); i += 101) ASSERT_EQ(texels[i] & 0xFFFFFFu, 0xFFFFFFu) << i;
  EXPECT_EQ(remap->GetRecord(0).mu32_Builds, 1u) << "two frames, one build";
  EXPECT_TRUE(remap->GetRecord(0).mb_Valid);

  ColorCurve::Assign(&p.colorRemap.curveSet1[3], dark.curve);
  texels = RunAndRead(settings, 0xFF808080u);
  if (HasFatalFailure()) return;
  EXPECT_EQ(texels[texels.size() / 3] & 0xFFFFFFu, 0u);
  EXPECT_EQ(remap->GetRecord(0).mu32_Builds, 2u);

  p.colorRemap.remapFlags = ColorRemapSettings::kRebuild;
  Run(settings);
  EXPECT_EQ(remap->GetRecord(0).mu32_Builds, 4u) << "every frame";
  EXPECT_EQ(remap->GetRecord(1).mu32_Builds, 0u) << "another view's tables are its own";
  // The chain and the tables let go of the curves while they are counted.
  m_Chain->AssignSettings(RenderSettings{});
  remap->DropTables();
  EXPECT_EQ(remap->GetRecord(0).mp_Red, nullptr);
}

// A known colour through the remap tables, read back: each channel goes
// through its own curve (red by red, green and blue by their own places in
// the second table), then the master curve, cross-faded between the two
// sets, a negative value by its size. The tables are read between their
// entries, so linear curves come through unchanged (identity curves leave
// the colour as it was; read between nearest entries it moved by up to 8).
TEST_F(ScreenEffects, ColourRemapTakesEachChannelThroughItsCurves) {
  auto* remap = Effect<ColorRemapEffect>(4);
  ASSERT_NE(remap, nullptr);
  CurveHolder falling(MakeCurve(1.0f, 0.0f, 0xC1000011u)), middle(MakeCurve(0.25f, 0.75f, 0xC1000012u)),
      steep(MakeCurve(0.9f, 0.1f, 0xC1000013u)), lifted(MakeCurve(0.2f, 1.0f, 0xC1000014u)),
      half(MakeCurve(0.0f, 0.5f, 0xC1000015u)), same(MakeCurve(0.0f, 1.0f, 0xC1000016u)),
      negative(MakeCurve(0.0f, 1.0f, 0xC1000017u));
  negative.curve->mf32_ValueMin = -1.0f;
  negative.curve->mf32_ValueMax = 0.0f;  // -1 at the start, 0 at the end
  struct Case {
    const char* name;
    ColorCurve* set1[4];
    ColorCurve* set2[4];
    uint32_t flags;
    float t;
    float (*expect)(int channel, float x);
  } const cases[] = {
      {"identity", {same.curve, same.curve, same.curve, same.curve}, {}, 0, 0.0f, [](int, float x) { return x; }},
      {"a curve each and a master", {falling.curve, middle.curve, steep.curve, lifted.curve}, {}, 0, 0.0f,
       [](int c, float x) {
         const float y = c == 0 ? 1.0f - x : c == 1 ? 0.25f + 0.5f * x : 0.9f - 0.8f * x;
         return 0.2f + 0.8f * y;
       }},
      {"the master alone", {nullptr, nullptr, nullptr, half.curve}, {}, 0, 0.0f, [](int, float x) { return 0.5f * x; }},
      {"a quarter of set 1 over set 2", {falling.curve}, {nullptr, nullptr, nullptr, half.curve},
       ColorRemapSettings::kCrossFade, 0.25f,
       [](int c, float x) {
         const float y = c == 0 ? x + 0.25f * (1.0f - 2.0f * x) : x;  // set 2 has no red curve
         return 0.5f * y + 0.25f * (y - 0.5f * y);                     // set 1 has no master
       }},
      {"below zero", {nullptr, nullptr, negative.curve}, {}, 0, 0.0f,
       [](int c, float x) { return c == 2 ? 1.0f - x : x; }},
  };
  // The scene's red, green and blue; read back as B, G, R, A bytes.
  const uint32_t scene = 0xFF2060C0u;
  const int input[3] = {0xC0, 0x60, 0x20};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderSettings settings;
    PostProcessSettings& p = settings.m_postProcess;
    p.effectEnableBits = Bit(4);
    for (int i = 0; i < 4; ++i) {
      ColorCurve::Assign(&p.colorRemap.curveSet1[i], c.set1[i]);
      ColorCurve::Assign(&p.colorRemap.curveSet2[i], c.set2[i]);
    }
    p.colorRemap.remapFlags = c.flags;
    p.colorRemap.crossFadeFactor = c.t;
    const std::vector<uint32_t> texels = RunAndRead(settings, scene);
    // The chain lets go of the curves before the holders do.
    m_Chain->AssignSettings(RenderSettings{});
    if (HasFatalFailure()) break;
    int expected[3];
    for (int ch = 0; ch < 3; ++ch)
      expected[ch] = static_cast<int>(std::clamp(c.expect(ch, input[ch] / 255.0f), 0.0f, 1.0f) * 255.0f + 0.5f);
    uint32_t wrong = 0;
    for (size_t i = 0; i < texels.size(); i += 97)
      for (int ch = 0; ch < 3; ++ch) {
        const int got = static_cast<int>(texels[i] >> (16 - 8 * ch) & 0xFF);
        if (std::abs(got - expected[ch]) > 2 && wrong++ < 3)
          ADD_FAILURE() << "channel " << ch << " at " << i << ": " << got << ", not " << expected[ch];
      }
    EXPECT_EQ(wrong, 0u);
  }
  remap->DropTables();
}

// Film noise, read back: every channel of a pixel moves by the same amount,
// never further than an eighth of the intensity either way. The noise comes
// from the effect's own generator: a second chain that runs the same frames
// draws the same pictures however much another thread drew from the engine's
// shared random sources meanwhile, and each frame moves the noise on.
TEST_F(ScreenEffects, FilmNoiseStaysWithinItsStrengthAndRepeatsFrameForFrame) {
  const float intensity = 0.5f;
  RenderSettings settings;
  settings.m_postProcess.effectEnableBits = Bit(5);
  settings.m_postProcess.noise = {intensity, 1.0f, 1.0f};
  // Compiles the pass first, so that both chains below run it every frame.
  Run(settings, 0xFF808080u);
  if (HasFatalFailure()) return;
  PostProcessChain* const fixtureChain = m_Chain;
  auto runFrames = [&](PostProcessChain& chain, bool otherDraws) {
    m_Chain = &chain;
    std::vector<std::vector<uint32_t>> frames;
    for (int frame = 0; frame < 2 && !HasFatalFailure(); ++frame) {
      if (otherDraws) {
        std::thread other([] {
          for (int i = 0; i < 7; ++i) {
            mth::RandomFraction();
            mth::FastRandom::Next();
          }
        });
        other.join();
      }
      frames.push_back(RunAndRead(settings, 0xFF808080u));
    }
    m_Chain = fixtureChain;
    return frames;
  };
  LightingStages* lighting = m_Renderer->GetContext().GetLighting();
  PostProcessChain first(m_Renderer, lighting), second(m_Renderer, lighting);
  const std::vector<std::vector<uint32_t>> frames = runFrames(first, false);
  const std::vector<std::vector<uint32_t>> again = runFrames(second, true);
  if (HasFatalFailure()) return;
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_EQ(first.GetEnableBits(), Bit(5));
  EXPECT_TRUE(frames == again) << "the same frames, the same pictures";
  EXPECT_TRUE(frames[0] != frames[1]) << "the next frame moves the noise";
  auto* noise = dynamic_cast<NoiseEffect*>(first.GetEffect(5));
  auto* noiseAgain = dynamic_cast<NoiseEffect*>(second.GetEffect(5));
  ASSERT_NE(noise, nullptr);
  ASSERT_NE(noiseAgain, nullptr);
  EXPECT_EQ(noise->GetRandomState(), noiseAgain->GetRandomState());

  const std::vector<uint32_t>& picture = frames[0];
  const int reach = static_cast<int>(0.125f * intensity * 255.0f) + 1;
  int lowest = 0, highest = 0;
  for (size_t i = 0; i < picture.size(); ++i) {
    const int r = static_cast<int>(picture[i] & 0xFF) - 0x80;
    const int g = static_cast<int>(picture[i] >> 8 & 0xFF) - 0x80;
    const int b = static_cast<int>(picture[i] >> 16 & 0xFF) - 0x80;
    ASSERT_LE(std::abs(r), reach) << i;
    ASSERT_LE(std::abs(g - r), 1) << i;
    ASSERT_LE(std::abs(b - r), 1) << i;
    lowest = std::min(lowest, r);
    highest = std::max(highest, r);
  }
  EXPECT_LE(lowest, -reach / 2) << "darkened";
  EXPECT_GE(highest, reach / 2) << "and brightened";

  // Tiled eight times as densely, the right half of the picture reads the
  // texture many tiles away from its first: the grain goes on there (a
  // clamped read would give the edge texels' few shades).
  settings.m_postProcess.noise = {intensity, 8.0f, 8.0f};
  const std::vector<uint32_t> tiled = RunAndRead(settings, 0xFF808080u);
  if (HasFatalFailure()) return;
  std::set<uint32_t> shades;
  const uint32_t width = m_Scene->m_width;
  for (size_t i = 0; i < tiled.size(); ++i)
    if (i % width >= width / 2) shades.insert(tiled[i] & 0xFF);
  EXPECT_GE(shades.size(), 16u);
}

// Remanence: the first frame is a plain copy of the current half-size
// scene (no previous one yet); the next blends by the elapsed time.
TEST_F(ScreenEffects, RemanenceStartsWithAPlainCopy) {
  auto* remanence = Effect<RemanenceEffect>(6);
  ASSERT_NE(remanence, nullptr);
  RenderSettings settings;
  PostProcessSettings& p = settings.m_postProcess;
  p.effectEnableBits = Bit(6);
  p.remanence = {0.5f, 0.4f, 0.8f, 0, 0.0f};
  GraphicsDevice* device = m_Renderer->GetDevice();
  device->BeginFrame();
  SceneOf(0xFF404040u);
  m_Chain->AssignSettings(settings);
  m_Chain->Render(m_ViewStep);
  m_Renderer->PopState();
  device->EndFrame();
  EXPECT_EQ(remanence->IsFresh(), 1u);
  EXPECT_EQ(remanence->GetLastBlend(), 0u);
  EXPECT_EQ(remanence->GetLastConstant()[3], 0.0f);
  EXPECT_FALSE(remanence->UsedPreviousScene());
  ASSERT_NE(remanence->GetBuffer(0), nullptr);
  EXPECT_EQ(remanence->GetBuffer(0)->m_width, m_Scene->m_width / 2);

  Run(settings, 0xFF404040u);
  if (HasFatalFailure()) return;
  EXPECT_EQ(remanence->IsFresh(), 0u);
  EXPECT_EQ(remanence->GetLastBlend(), RemanenceEffect::kBlend);
  EXPECT_NEAR(remanence->GetLastConstant()[3], 0.4f, 1e-6f);
  EXPECT_TRUE(remanence->UsedPreviousScene());
  EXPECT_FLOAT_EQ(remanence->GetTime(), 0.4f) << "three frames of 0.25 s, held at the limit";
}

// Shake: inactive for a view its mask leaves out (its record stays); with
// the restart switch on every frame starts anew and captures again.
TEST_F(ScreenEffects, ShakeFollowsItsViewMaskAndRestartSwitch) {
  auto* shake = Effect<ShakeEffect>(11);
  ASSERT_NE(shake, nullptr);
  RenderSettings settings;
  PostProcessSettings& p = settings.m_postProcess;
  p.effectEnableBits = Bit(11);
  p.shake.shakeViewMask = 0x2;
  p.shake.shakeRestart = 0;
  p.shake.shakeFrequency = 2.0f;
  p.shake.shakeAmplitude = 5.0f;
  p.shake.shakeFrequencyScale = 100.0f;
  Run(settings);
  if (HasFatalFailure()) return;
  EXPECT_EQ(shake->GetRecord(0).t, 0.0f);
  EXPECT_EQ(shake->GetCaptures(), 0u);

  p.shake.shakeViewMask = 0x1;
  Run(settings);
  if (HasFatalFailure()) return;
  EXPECT_FLOAT_EQ(shake->GetRecord(0).t, 0.5f);
  EXPECT_EQ(shake->GetCaptures(), 1u) << "the first frame only";
  EXPECT_NE(m_Chain->GetPassVertexDefines(0) & Define("ENABLE_SHAKE"), 0u);

  p.shake.shakeRestart = 1;
  Run(settings);
  EXPECT_FLOAT_EQ(shake->GetRecord(0).t, 0.25f);
  EXPECT_EQ(shake->GetCaptures(), 3u);
}

// Five views in one frame, each post-processed with its viewport's
// settings: colour-remap tables are kept per view (a curve changed on one
// viewport rebuilds only its views' tables), and shake keeps records for
// the first four views only (the fifth is not shaken, its remap still runs).
TEST_F(ScreenEffects, EachViewOfAFrameKeepsItsOwnRemapTablesAndShake) {
  CurveHolder white(MakeCurve(1.0f, 1.0f, 0xC1000003u)), dark(MakeCurve(0.0f, 0.0f, 0xC1000004u)),
      grey(MakeCurve(0.5f, 0.5f, 0xC1000005u));
  auto* remap = Effect<ColorRemapEffect>(4);
  auto* shake = Effect<ShakeEffect>(11);
  ASSERT_NE(remap, nullptr);
  ASSERT_NE(shake, nullptr);
  RenderSettings settings[Renderer::kSettingsCount];
  for (RenderSettings& s : settings) {
    s.m_postProcessOn = 1;
    PostProcessSettings& p = s.m_postProcess;
    p.effectEnableBits = Bit(4) | Bit(11);
    p.shake.shakeViewMask = 0x1B;  // every view but the third
    p.shake.shakeRestart = 0;
    p.shake.shakeFrequency = 2.0f;
    p.shake.shakeAmplitude = 5.0f;
    p.shake.shakeFrequencyScale = 100.0f;
  }
  ColorCurve::Assign(&settings[0].m_postProcess.colorRemap.curveSet1[3], white.curve);
  ColorCurve::Assign(&settings[1].m_postProcess.colorRemap.curveSet1[3], dark.curve);
  constexpr uint32_t kViewCount = 5;
  auto frame = [&] {
    for (uint32_t v = 0; v < kViewCount; ++v) {
      renderer::RenderView view;
      const renderer::Viewport& main = g_pViewportState->m_Main;
      view.m_Viewport = main;
      ViewportSetFromFractions(view.m_Viewport, 0.0f, 0.0f, 1.0f, 1.0f, main.mu32_TargetWidth, main.mu32_TargetHeight);
      view.mu32_ViewportIndex = v % Renderer::kSettingsCount;
      view.mp_Settings = &settings[view.mu32_ViewportIndex];
      ASSERT_TRUE(m_Renderer->QueueView(view));
    }
    m_Renderer->Render(0, 0);
    m_Renderer->Shaders()->FrameStep();
  };
  constexpr int kFrames = 3;
  for (int i = 0; i < kFrames; ++i) {
    frame();
    if (HasFatalFailure()) return;
  }
  // Views 0 and 4 take viewport 0's curve, view 1 viewport 1's; views 2
  // and 3 have no curve and build nothing.
  const uint32_t builds[kViewCount] = {1, 1, 0, 0, 1};
  for (uint32_t v = 0; v < kViewCount; ++v) {
    EXPECT_EQ(remap->GetRecord(v).mu32_Builds, builds[v]) << "view " << v;
    EXPECT_EQ(remap->GetRecord(v).mb_Valid, builds[v] != 0) << "view " << v;
  }
  const float shaken[4] = {kFrames * 0.25f, kFrames * 0.25f, 0.0f, kFrames * 0.25f};
  for (uint32_t v = 0; v < 4; ++v) EXPECT_FLOAT_EQ(shake->GetRecord(v).t, shaken[v]) << "view " << v;
  // The frame's last pass is the fifth view's: remapped, not shaken.
  EXPECT_NE(m_Chain->GetPassPixelDefines(0) & Define("ENABLE_COLOREMAP"), 0u);
  EXPECT_EQ(m_Chain->GetPassVertexDefines(0) & Define("ENABLE_SHAKE"), 0u);

  ColorCurve::Assign(&settings[1].m_postProcess.colorRemap.curveSet1[3], grey.curve);
  frame();
  if (HasFatalFailure()) return;
  const uint32_t rebuilt[kViewCount] = {1, 2, 0, 0, 1};
  for (uint32_t v = 0; v < kViewCount; ++v) EXPECT_EQ(remap->GetRecord(v).mu32_Builds, rebuilt[v]) << "view " << v;

  // The renderer's settings and the chain let go of the curves.
  for (uint32_t i = 0; i < Renderer::kSettingsCount; ++i) m_Renderer->SetRenderSettings(i, RenderSettings{});
  m_Chain->AssignSettings(RenderSettings{});
  remap->DropTables();
}

// The glitch with its mask switch on and no mask object: no pass, no
// define; without the switch it draws a glitched copy of the scene.
TEST_F(ScreenEffects, GlitchNeedsAMaskObjectOnlyWhenMasked) {
  auto* glitch = Effect<DigitalGlitchEffect>(10);
  ASSERT_NE(glitch, nullptr);
  RenderSettings settings;
  PostProcessSettings& p = settings.m_postProcess;
  p.effectEnableBits = Bit(10);
  p.glitch = {3, 8, 8, 1, 2, 2, 64};
  Run(settings);
  if (HasFatalFailure()) return;
  EXPECT_EQ(m_Chain->GetPassOwner(0), nullptr);
  EXPECT_EQ(m_Chain->GetPassCount(), 1u);
  EXPECT_EQ(glitch->GetPacketTexture(), nullptr) << "no update without the pass";

  p.glitch.glitchMaskOn = 0;
  const std::vector<uint32_t> texels = RunAndRead(settings, 0xFF206080u);
  if (HasFatalFailure()) return;
  EXPECT_NE(m_Chain->GetPassOwner(0), nullptr);
  EXPECT_NE(m_Chain->GetPassPixelDefines(0) & Define("ENABLE_SCANLINE"), 0u);
  EXPECT_NE(glitch->GetPacketTexture(), nullptr);
  EXPECT_EQ(glitch->GetMap()->count, 64u);
  // Packets displace within a one-colour scene: it stays that colour.
  for (size_t i = 0; i < texels.size(); i += 89) ASSERT_EQ(texels[i] & 0xFFFFFFu, 0x806020u) << i;
  EXPECT_EQ(PoolTargets("PrevFrameTexture", true), 0u);
}

// The effects that upload a lockable texture, on a device that cannot make
// one: each leaves itself out of the pass and the scene comes through as it
// was; once the device makes textures again the effect draws.
TEST_F(ScreenEffects, AnEffectWhoseTextureCannotBeMadeLeavesTheSceneAlone) {
  CurveHolder white(MakeCurve(1.0f, 1.0f, 0xC1000021u));
  auto* remap = Effect<ColorRemapEffect>(4);
  auto* noise = Effect<NoiseEffect>(5);
  auto* glitch = Effect<DigitalGlitchEffect>(10);
  ASSERT_NE(remap, nullptr);
  ASSERT_NE(noise, nullptr);
  ASSERT_NE(glitch, nullptr);
  ColorCurve* whiteCurve = white.curve;
  struct Case {
    const char* name;
    uint32_t bit;
    const char* define;
    std::function<void(PostProcessSettings&)> set;
    std::function<bool()> hasTexture;
    // What the effect does to the scene once it runs (the glitch keeps a
    // one-colour scene; its define and texture show it ran).
    std::function<bool(const std::vector<uint32_t>&)> drew;
  } const cases[] = {
      {"colour remap", 4, "ENABLE_COLOREMAP",
       [&](PostProcessSettings& p) { ColorCurve::Assign(&p.colorRemap.curveSet1[3], whiteCurve); },
       [&] { return remap->GetRecord(0).mp_Red != nullptr && remap->GetRecord(0).mp_GreenBlue != nullptr; },
       [](const std::vector<uint32_t>& t) { return (t[t.size() / 2] & 0xFFFFFFu) == 0xFFFFFFu; }},
      {"film noise", 5, "ENABLE_NOISE", [](PostProcessSettings& p) { p.noise = {1.0f, 1.0f, 1.0f}; },
       [&] { return noise->GetTexture() != nullptr; },
       [](const std::vector<uint32_t>& t) {
         size_t differing = 0;
         for (size_t i = 0; i < t.size(); i += 37) differing += (t[i] & 0xFFFFFFu) != 0xC06020u;
         return differing > t.size() / 37 / 2;
       }},
      {"digital glitch", 10, "ENABLE_SCANLINE",
       [](PostProcessSettings& p) { p.glitch = {3, 8, 8, 0, 2, 2, 64}; },
       [&] { return glitch->GetPacketTexture() != nullptr; }, [](const std::vector<uint32_t>&) { return true; }},
  };
  const uint32_t colour = 0xFF2060C0u, read = 0xC06020u;  // as read back: red in the low byte
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderSettings settings;
    PostProcessSettings& p = settings.m_postProcess;
    p.effectEnableBits = Bit(c.bit);
    c.set(p);

    d3d9::testing::RefuseTextureCreation(m_D3D, d3d9::D3DUSAGE_DYNAMIC);
    std::vector<uint32_t> texels = RunAndRead(settings, colour);
    d3d9::testing::RefuseTextureCreation(m_D3D, 0);
    if (HasFatalFailure()) break;
    const uint64_t define = Define(c.define);
    ASSERT_NE(define, 0u);
    EXPECT_FALSE(c.hasTexture());
    EXPECT_EQ(m_Chain->GetPassPixelDefines(0) & define, 0u);
    uint32_t changed = 0;
    for (uint32_t t : texels) changed += (t & 0xFFFFFFu) != read;
    EXPECT_EQ(changed, 0u) << "the scene as it was";

    texels = RunAndRead(settings, colour);
    if (HasFatalFailure()) break;
    EXPECT_TRUE(c.hasTexture());
    EXPECT_NE(m_Chain->GetPassPixelDefines(0) & define, 0u);
    EXPECT_TRUE(c.drew(texels));
    m_Chain->AssignSettings(RenderSettings{});
  }
  remap->DropTables();
}

}  // namespace

namespace {

using namespace zev;
using zevtest::Bit;

// What each effect does to a one-colour scene, read back: the blurs and
// the trails keep it (every input they mix holds that colour), full
// desaturation greys it, film noise breaks it up.
TEST_F(ScreenEffects, PicturesOfAOneColourScene) {
  enum Expect { kSame, kGrey, kVaried };
  struct Case {
    const char* name;
    uint32_t bit;
    void (*set)(PostProcessSettings&);
    Expect expect;
  } const cases[] = {
      {"box blur", 9, [](PostProcessSettings& p) { p.boxBlur = {0.5f, 0.5f, 1.0f, 1.0f}; }, kSame},
      {"zoom blur", 8, [](PostProcessSettings& p) { p.zoomBlur = {0.5f, 0.5f, 50.0f, 1.0f}; }, kSame},
      {"extended zoom blur", 12, [](PostProcessSettings& p) { p.zoomBlurEx = {0.5f, 0.5f, 50.0f, 1.0f, {}}; }, kSame},
      {"remanence", 6, [](PostProcessSettings& p) { p.remanence = {1.0f, 1.0f, 1.0f, 0, 0.0f}; }, kSame},
      {"desaturation", 4, [](PostProcessSettings& p) { p.colorRemap.saturation = 0.0f; }, kGrey},
      {"film noise", 5, [](PostProcessSettings& p) { p.noise = {1.0f, 1.0f, 1.0f}; }, kVaried},
  };
  const uint32_t colour = 0xFF2060C0u, read = 0xFFC06020u;  // as read back: red in the low byte
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> texels = RunEffect(c.bit, c.set, colour);
    if (HasFatalFailure()) return;
    ASSERT_EQ(m_Chain->GetEnableBits(), Bit(c.bit));
    uint32_t differing = 0;
    for (size_t i = 0; i < texels.size(); i += 37) {
      const uint32_t t = texels[i];
      const int r = t & 0xFF, g = t >> 8 & 0xFF, b = t >> 16 & 0xFF;
      auto near = [](int a, int b) { return a - b <= 2 && b - a <= 2; };
      if (c.expect == kSame) {
        ASSERT_TRUE(near(r, 0x20) && near(g, 0x60) && near(b, 0xC0)) << std::hex << t << " at " << std::dec << i;
      } else if (c.expect == kGrey) {
        ASSERT_TRUE(near(r, g) && near(g, b)) << std::hex << t << " at " << std::dec << i;
      }
      differing += (t & 0xFFFFFFu) != (read & 0xFFFFFFu);
    }
    if (c.expect == kVaried) {
      EXPECT_GT(differing, texels.size() / 37 / 2);
    }
  }
}

}  // namespace
