// The effect splash material: the programs it reports for refraction and
// for opaque shapes that need depth and shadow programs, its clock and
// wrap, the animation values and curve segments, sprite lighting, and its
// stored block in several versions and both byte orders with damaged input.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "kernel/color/colorcurve.h"
#include "lighting/renderstatetables.h"
#include "materialprobe.h"
#include "materials/flumbitssplash.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"

namespace {

// Checks the effect splash material by two routes: built in code on a test renderer, and loaded
// from stored blocks. In the renderer tests the fields are set directly, EnsurePrograms or
// GetPrograms builds the programs, and the define masks, techniques, blend entries and vertex
// constants are compared. Those tests share one global template, which the fixture fills with
// recognisable values and resets afterwards. The load test writes a block from a set of values,
// reads it back, then cuts it at each length to see that a failed load leaves the defaults and
// requests no texture.
struct SplashDestroyer {
  void operator()(Material* m) const { m->Destroy(false); }
};
using SplashPtr = std::unique_ptr<FlumbitsSplash, SplashDestroyer>;
// The smart pointer owns the material and ends it through Destroy, not delete. A texture source
// passed here is borrowed and has to outlive the material.
SplashPtr NewSplash(zev::TextureSourceInterface* textures = nullptr) {
  return SplashPtr(static_cast<FlumbitsSplash*>(zevmattest::WithTextures(g_FlumbitsSplashTemplate.Create(), textures)));
}


// A linear curve over [0, 1] with the given keys, values in [low, high].
struct SplashCurve {
  std::vector<ColorCurveKey> keys;
  ColorCurve curve{};
  // The curve points into this object's own key vector, so the object must outlive any material
  // given the curve, and a copy would still point at the original's keys. Key values are fractions
  // of [low, high]: with 2 and 4, a key of 0.5 stands for 3.
  SplashCurve(std::initializer_list<std::pair<float, float>> points, float low = 0.0f, float high = 1.0f) {
    for (const auto& p : points) keys.push_back({p.first, p.second, 0, 0, ColorCurve::kLinear});
    curve.mf32_RangeStart = 0.0f;
    curve.mf32_RangeEnd = 1.0f;
    curve.mf32_ValueMin = low;
    curve.mf32_ValueMax = high;
    curve.mu32_KeyCount = static_cast<uint32_t>(keys.size());
    curve.mp_Keys = keys.empty() ? nullptr : keys.data();
  }
};

class SplashOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // Gives each define its own bit, from bit 20 up, so a mask read from a program tells exactly
    // which defines were set. The 64-bit one is needed because the shift goes past bit 31 once
    // there are more than twelve defines.
    for (uint32_t i = 0; i < FlumbitsSplashTemplate::kDefineCount; ++i)
      g_FlumbitsSplashTemplate.defines[i] = 1ull << (20 + i);
    // Techniques become 10 plus their index, so a program's technique number can be traced back to
    // the enum value.
    for (uint32_t i = 0; i < FlumbitsSplashTemplate::kTechniqueCount; ++i)
      g_FlumbitsSplashTemplate.techniques[i] = static_cast<uint8_t>(10 + i);
  }
  // The template is a global that outlives the fixture, so the test values are cleared here before
  // the next test can see them.
  void TearDown() override {
    g_FlumbitsSplashTemplate.Reset();
    RendererOnDevice::TearDown();
  }
  static uint64_t D(FlumbitsSplashTemplate::Define d) { return g_FlumbitsSplashTemplate.defines[d]; }
  zev::BlendState* Entry(uint32_t index) const { return m_Renderer->GetStateTables()->GetBlendStateByIndex(index); }
};

TEST_F(SplashOnRenderer, RefractionAddsTheSceneCopyProgramFirst) {
  using T = FlumbitsSplashTemplate;
  zevmattest::FakeTexture texture;
  for (bool mapOn : {true, false}) {
    SCOPED_TRACE(mapOn);
    SplashPtr m = NewSplash();
    // The second member is the record's on switch. The same texture is present in both passes, so
    // the switch alone decides whether refraction is used.
    m->m_Records[FlumbitsSplash::kRefractionMap] = {&texture.holder, mapOn ? 1u : 0u, {1, 1, 1, 1, 1}};
    const uint32_t flags = m->ComputeRenderFlags();
    zev::DrawMaterial* out[5] = {};
    uint32_t outFlags[5] = {};
    const uint32_t n = m->GetPrograms(m_Renderer->GetFrameClock(), out, outFlags);
    if (mapOn) {
      ASSERT_EQ(n, 2u);
      EXPECT_EQ(out[0], m->programs[FlumbitsSplash::kCopy]);
      EXPECT_EQ(out[1], m->programs[FlumbitsSplash::kMain]);
      EXPECT_EQ(out[0]->mu8_Technique, 10u + T::kBackBufferCopy);
      // The copy program runs with the material's flags less 0x40, 0x20 and 0x02.
      EXPECT_EQ(outFlags[0], flags & ~0x62u);
      EXPECT_NE(flags & 0x4000000u, 0u);
      // With refraction on, the main program takes blend entry 0; with it off, the same material
      // takes entry 37.
      EXPECT_EQ(out[1]->mp_BlendState, Entry(0));
      EXPECT_NE(out[1]->mu64_PixelDefines & D(T::kRefraction1), 0u);
      EXPECT_EQ(out[1]->mu64_PixelDefines & D(T::kRefraction2), 0u);
    } else {
      ASSERT_EQ(n, 1u);
      EXPECT_EQ(out[0]->mp_BlendState, Entry(37));
      EXPECT_EQ(out[0]->mu64_PixelDefines & D(T::kRefraction1), 0u);
      EXPECT_EQ(flags & 0x4000000u, 0u);
    }
    EXPECT_EQ(m->HasPrograms(), n);
    // The holder belongs to the test, so the record lets go of it before the material is destroyed
    // at the end of the pass.
    m->m_Records[FlumbitsSplash::kRefractionMap].texture = nullptr;
  }
}

TEST_F(SplashOnRenderer, AnAlphaTestedOpaqueShapeGetsDepthAndShadowPrograms) {
  using T = FlumbitsSplashTemplate;
  SplashPtr m = NewSplash();
  // Blend kind 0 is the opaque one; without it the material would not ask for the extra depth and
  // shadow programs.
  m->m_BlendKind = 0;
  m->m_Flags = FlumbitsSplash::kFlagAlphaTest;
  EXPECT_EQ(m->ComputeRenderFlags(), 0x10000061u);
  zev::DrawMaterial* out[5] = {};
  uint32_t flags[5] = {};
  ASSERT_EQ(m->GetPrograms(m_Renderer->GetFrameClock(), out, flags), 3u);
  EXPECT_EQ(m->HasPrograms(), 3u);
  EXPECT_EQ(out[0], m->programs[0]);
  // Each program keeps a different part of 0x10000061: the first is left with 0x10000041, the
  // depth program with 0x10000021 and the shadow program with 0x10000001.
  EXPECT_EQ(flags[0], 0x10000061u & ~0x22u);
  EXPECT_EQ(flags[1], 0x10000061u & ~0x4Au);
  EXPECT_EQ(flags[2], 0x10000061u & ~0x68u);
  EXPECT_EQ(out[0]->mu8_Technique, 10u + T::kGBuffer);
  EXPECT_EQ(out[1]->mu8_Technique, 10u + T::kZOnly);
  // Depth and shadow programs differ in this define, which has to be absent from the one and
  // present in the other.
  EXPECT_EQ(out[1]->mu64_PixelDefines & D(T::kShadowMap), 0u);
  EXPECT_NE(out[2]->mu64_PixelDefines & D(T::kShadowMap), 0u);
  EXPECT_NE(out[1]->mu64_PixelDefines & D(T::kAlphaTest), 0u) << "every program tests alpha";
}

TEST_F(SplashOnRenderer, ClockAdvancesOncePerFrameAndWraps) {
  uint32_t frameNumber = 0;
  // Every case adds a step of 0.3. In the first, 1.9 + 0.3 = 2.2 passes the period of 2 and leaves
  // 0.2; in the third, 256.2 passes the fixed limit of 256 and also leaves 0.2.
  const struct {
    uint32_t flags;
    float wrap, start, expected;
  } cases[] = {
      {0x30, 2.0f, 1.9f, 0.2f},
      {0x10, 2.0f, 1.9f, 2.2f},      // without the wrap bit only above 256
      {0x10, 2.0f, 255.9f, 0.2f},
      {0x30, 0.0f, 1.9f, 2.2f},      // no positive period: no wrap
      {0x30, -1.0f, 1.9f, 2.2f},
      {0x20, 2.0f, 1.9f, 1.9f},      // clock bit off: it stands still
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " wrap " << c.wrap << " at " << c.start);
    SplashPtr m = NewSplash();
    m->m_Flags = c.flags;
    m->m_TimeWrap = c.wrap;
    m->m_Time = c.start;
    // A new frame number for each case, since a repeated number would count as the same frame and
    // the clock would not move.
    const zev::FrameClock frame{++frameNumber, 0.3f, &m_Renderer->GetContext()};
    m->EnsurePrograms(frame);
    EXPECT_EQ(m->EnsurePrograms(frame), 1u) << "the second call in a frame does nothing";
    // Checked after the second call, so a clock that advanced twice would show up here. The
    // tolerance covers float rounding, whose step is about 0.00003 near 256.
    EXPECT_NEAR(m->m_Time, c.expected, 1e-4);
  }
  // A huge clock wraps too, without looping for ever.
  SplashPtr m = NewSplash();
  m->m_Flags = 0x10;
  // At this size neighbouring floats are 256 apart, so adding 0.3 changes nothing. 3.0e9 is a
  // whole multiple of 256, which is why both ends of the range are accepted below.
  m->m_Time = 3.0e9f;
  m->EnsurePrograms(zev::FrameClock{++frameNumber, 0.3f, &m_Renderer->GetContext()});
  EXPECT_GE(m->m_Time, 0.0f);
  EXPECT_LE(m->m_Time, 256.0f);
}

TEST_F(SplashOnRenderer, CurvesAnimationValuesAndSegments) {
  SplashPtr m = NewSplash();
  m->m_Curves[2].value = 0.5f;
  EXPECT_EQ(m->AnimationValue(2, 4.0f), 2.0f) << "no curve: the pair's value times the time";
  // Pair 1 gives 1 at time 4 here and again at 0.3 further down, so its value is not multiplied by
  // the time as pair 2's is.
  EXPECT_EQ(m->AnimationValue(1, 4.0f), 1.0f);
  // Keys 0, 1 and 0.5 scaled into [2, 4] become 2, 4 and 3.
  SplashCurve three({{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.5f}}, 2.0f, 4.0f);
  SplashCurve empty({});
  m->m_Curves[0].curve = &three.curve;
  m->m_Curves[1].curve = &empty.curve;
  float segments[3][4];
  m->CurveSegments(0, segments);
  // Points (0, 2), (0.5, 4), (1, 3), then (1, 3) repeated.
  EXPECT_FLOAT_EQ(segments[0][0], 4.0f);
  EXPECT_FLOAT_EQ(segments[0][1], -2.0f);
  EXPECT_EQ(segments[0][2], 0.0f);
  EXPECT_EQ(segments[0][3], 0.0f);
  EXPECT_FLOAT_EQ(segments[1][2], 3.0f);
  EXPECT_FLOAT_EQ(segments[1][3], 3.0f);
  // Row 2 holds the times at which the segments end: 0.5 for the first and 1 for the third.
  EXPECT_EQ(segments[2][0], 0.5f);
  EXPECT_EQ(segments[2][2], 1.0f);
  // A curve without keys counts as none: flat at the pair's value.
  m->CurveSegments(1, segments);
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(segments[0][k], 0.0f);
    EXPECT_EQ(segments[1][k], 1.0f);
  }
  EXPECT_EQ(m->AnimationValue(1, 0.3f), 1.0f);
  // Particle time: the curve constant stays zero and the segments follow.
  m->m_Flags = FlumbitsSplash::kFlagParticleTime;
  m->m_Time = 0.5f;
  // EnsurePrograms does its work once per frame, so the counter moves on before the clock is
  // taken.
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  ASSERT_NE(m->programs[0], nullptr);
  EXPECT_EQ(m->programs[0]->mu8_VertexCount, 19u);
  float(*c)[4] = m->programs[0]->VertexConstants();
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(c[0][i], 0.0f);
  // Index 0 of the constants is register 17, so register 24 is index 7. Its first component is the
  // first slope found above.
  EXPECT_FLOAT_EQ(c[24 - 17][0], 4.0f);
  EXPECT_NE(m->programs[0]->mu64_VertexDefines & D(FlumbitsSplashTemplate::kParticleTime), 0u);
  // Both curves were declared after the material and are destroyed before it, so the material must
  // not keep pointing at them.
  m->m_Curves[0].curve = m->m_Curves[1].curve = nullptr;
}

TEST_F(SplashOnRenderer, SpriteLightingAndNoiseDefines) {
  using T = FlumbitsSplashTemplate;
  SplashPtr m = NewSplash();
  m->m_SpriteLighting = 2;
  m->m_NoiseAmount[1] = 0.5f;
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  ASSERT_NE(m->programs[0], nullptr);
  const uint64_t lighting = D(T::kSpriteLightingNoNormal) | D(T::kSpriteLightingHalfNormal);
  // Mode 2 sets one lighting define for the vertex program but both for the pixel program.
  EXPECT_EQ(m->programs[0]->mu64_VertexDefines & lighting, D(T::kSpriteLightingNoNormal));
  EXPECT_EQ(m->programs[0]->mu64_PixelDefines & lighting, lighting);
  const uint64_t noise = D(T::kGeomNoiseX) | D(T::kGeomNoiseY) | D(T::kGeomNoiseZ);
  // A single non-zero noise component switches on the define of its own axis and leaves the other
  // two off.
  EXPECT_EQ(m->programs[0]->mu64_VertexDefines & noise, D(T::kGeomNoiseY));
  EXPECT_EQ(m->programs[0]->VertexConstants()[20 - 17][1], 0.5f);
  EXPECT_EQ(m->programs[0]->VertexConstants()[20 - 17][3], -100000.0f);
}

// Returns the bare block without a resource file around it, which is what the material's loader
// reads.
std::vector<uint8_t> SplashBlock(const testsupport::FlumbitsSplashValues& v, bool bigEndian) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::WriteFlumbitsSplash(w, v);
  return w.Payload();
}

TEST(FlumbitsSplashLoad, VersionsByteOrdersAndCutBlocks) {
  for (bool bigEndian : {false, true}) {
    // The versions lie on both sides of the gates below: 1, 6 and 7 are crossed between 0 and 7,
    // gates 8 to 13 between 7 and 13, and gates 15 to 18 between 13 and 18.
    for (uint32_t version : {0u, 7u, 13u, 18u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      testsupport::FlumbitsSplashValues v;
      v.version = version;
      const std::vector<uint8_t> bytes = SplashBlock(v, bigEndian);
      SplashPtr m = NewSplash();
      uint32_t consumed = 0;
      ASSERT_TRUE(zevmattest::LoadBlock(*m, bytes, bigEndian, &consumed));
      // A loader that skipped or over-read a field would leave the stream at another place than
      // the end of the block.
      EXPECT_EQ(consumed, bytes.size());
      // Blocks before version 17 come out with the bits 0xC added to 0x30.
      EXPECT_EQ(m->m_Flags, version < 17 ? 0x3Cu : 0x30u);
      EXPECT_EQ(m->m_Records[FlumbitsSplash::kEncodedMap].on, version >= 7 ? 1u : 0u);
      EXPECT_EQ(m->m_Records[FlumbitsSplash::kRefractionMap2].on, version >= 13 ? 1u : 0u);
      EXPECT_EQ(m->m_Curves[3].value, version >= 1 ? 5.0f : 0.0f);
      EXPECT_EQ(m->m_SpriteLighting, version >= 18 ? 2u : 0u);
      EXPECT_EQ(m->m_PixelParams[4], version < 8 ? 1.0f : 9.0f) << "E: blended and unlit before 8";
      EXPECT_EQ(m->m_AnimLines, version >= 11 ? 2.0f : 1.0f);
      EXPECT_EQ(m->m_ColorUV.count, version >= 6 ? 1 : 0);
      EXPECT_EQ(m->m_RefractionUV.count, version >= 13 ? 1 : 0);
      EXPECT_EQ(m->m_RefractMask, version >= 15 ? 1u : 0u);
      EXPECT_EQ(m->m_UV2Details, version >= 12 ? 1u : 0u);
      EXPECT_EQ(m->m_VertexParamB, version >= 16 ? 14.0f : 1.0f);
    }
  }
  // An opaque block drops the blended-only bits.
  testsupport::FlumbitsSplashValues opaque;
  opaque.blendKind = 0;
  opaque.flags = 0x20C;
  SplashPtr o = NewSplash();
  ASSERT_TRUE(zevmattest::LoadBlock(*o, SplashBlock(opaque, false), false));
  EXPECT_EQ(o->m_Flags, 0u);

  zevmattest::CountingTextureSource source;
  testsupport::FlumbitsSplashValues v;
  v.keys[0] = 0xA0;
  const std::vector<uint8_t> full = SplashBlock(v, true);
  // Every proper prefix must fail, the empty one included. The fields then still hold 0xC and
  // empty stacks, so nothing from a partly read block may reach the material.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SplashPtr m = NewSplash(&source);
    EXPECT_FALSE(zevmattest::LoadBlock(*m, std::vector<uint8_t>(full.begin(), full.begin() + cut), true)) << cut;
    EXPECT_EQ(m->m_Flags, 0xCu) << cut;
    EXPECT_EQ(m->m_ColorUV.count, 0) << cut;
    EXPECT_EQ(m->m_RefractionUV.count, 0) << cut;
  }
  // A key noted here would mean that a texture was requested before the whole block had been read.
  // The full load that follows shows that the source does record one.
  EXPECT_TRUE(source.keys.empty());
  SplashPtr whole = NewSplash(&source);
  EXPECT_TRUE(zevmattest::LoadBlock(*whole, full, true));
  EXPECT_EQ(source.keys, (std::vector<big::Key>{0xA0}));
}

}  // namespace
