// The effect basic material: stored versions and their upgrades, techniques,
// blend entries and render flags by blend kind, the defines of its switches
// and textures, its parameters, and damaged blocks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "lighting/renderstatetables.h"
#include "materialprobe.h"
#include "materials/flumbitsbasic.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"

namespace {

// The tests reach the material in two ways: they load it from a byte block made by the test
// writer, or set its fields directly and have its programs built. What the switches did is then
// read from the programs' define masks, for which the renderer fixture gives every template define
// a bit of its own. Materials are owned through a pointer whose deleter calls Destroy(false), so
// each one goes away at the end of its scope. Parameter and version tests need no renderer and use
// the bare material.
struct FlumbitsBasicDestroyer {
  void operator()(Material* m) const { m->Destroy(false); }
};
using FlumbitsBasicPtr = std::unique_ptr<FlumbitsBasic, FlumbitsBasicDestroyer>;
// The downcast holds because this template creates FlumbitsBasic objects. A texture source matters
// only to tests that load texture keys, so it may be left null.
FlumbitsBasicPtr NewFlumbitsBasic(zev::TextureSourceInterface* textures = nullptr) {
  return FlumbitsBasicPtr(static_cast<FlumbitsBasic*>(zevmattest::WithTextures(g_FlumbitsBasicTemplate.Create(), textures)));
}

// Only the payload is returned, without a surrounding resource file, because the material's loader
// is handed the bare block.
std::vector<uint8_t> FlumbitsBasicBlock(const testsupport::FlumbitsBasicValues& v, bool bigEndian) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::WriteFlumbitsBasic(w, v);
  return w.Payload();
}

class FlumbitsBasicOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // One bit per define lets a mask be read back as a set of switches. The techniques 3 and 4
    // likewise differ, so a program shows which of the two was chosen.
    for (uint32_t i = 0; i < FlumbitsBasicTemplate::kDefineCount; ++i)
      g_FlumbitsBasicTemplate.defines[i] = 1ull << (20 + i);
    g_FlumbitsBasicTemplate.techniques[0] = 3;
    g_FlumbitsBasicTemplate.techniques[1] = 4;
  }
  // The template is a global object. It is reset here so that these made-up bits and technique
  // numbers do not reach tests that run later in the same process.
  void TearDown() override {
    g_FlumbitsBasicTemplate.Reset();
    RendererOnDevice::TearDown();
  }
  static uint64_t D(FlumbitsBasicTemplate::Define d) { return g_FlumbitsBasicTemplate.defines[d]; }
  zev::BlendState* Entry(uint32_t index) const { return m_Renderer->GetStateTables()->GetBlendStateByIndex(index); }
};

TEST_F(FlumbitsBasicOnRenderer, OldBlendKindsBecomeAlphaTestOrTheFirstBlend) {
  // Old files are upgraded while loading: stored kind 1 becomes kind 0 with flag 0x40, and stored
  // kind 3 becomes kind 1. From version 19 the stored kind is kept as it is. A material's own
  // render flags never overlap its excluded ones: kind 0 has 0x61 against 0x8, the blended rows
  // have 0x8 against 0x60.
  const struct {
    uint32_t version, storedKind, kind, flags, renderFlags, excluded, entry;
  } cases[] = {
      // Blend kind 1 of an old file is the alpha-tested opaque material.
      {2, 1, 0, 0x40 | 0x400 | 0x800, 0x61, 0x8, 0},
      {2, 3, 1, 0x400 | 0x800, 0x8, 0x60, 37},
      {19, 2, 2, 0x80, 0x20000008, 0x60, 38},
      {19, 7, 7, 0, 0x8, 0x60, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " kind " << c.storedKind);
    testsupport::FlumbitsBasicValues v;
    v.version = c.version;
    v.blendKind = c.storedKind;
    // For the old version the stored flags are 0, so the flags expected after loading can come
    // only from the upgrade.
    v.flags = c.version >= 19 ? c.flags : 0;
    FlumbitsBasicPtr m = NewFlumbitsBasic();
    ASSERT_TRUE(zevmattest::LoadBlock(*m, FlumbitsBasicBlock(v, false), false));
    EXPECT_EQ(m->m_BlendKind, c.kind);
    EXPECT_EQ(m->m_Flags, c.flags);
    EXPECT_EQ(m->ComputeRenderFlags(), c.renderFlags);
    EXPECT_EQ(m->GetExcludedRenderFlags(), c.excluded);
    zev::DrawMaterial* out[5] = {};
    uint32_t flags[5] = {};
    ASSERT_EQ(m->GetPrograms(m_Renderer->GetFrameClock(), out, flags), 1u);
    // Kind 0 takes the first technique and every other kind in the table the second.
    EXPECT_EQ(out[0]->mu8_Technique, c.kind == 0 ? 3u : 4u);
    EXPECT_EQ(out[0]->mp_BlendState, Entry(c.entry));
    EXPECT_EQ((out[0]->mu64_PixelDefines & D(FlumbitsBasicTemplate::kAlphaBlend)) != 0, c.kind != 0);
    EXPECT_EQ((out[0]->mu64_PixelDefines & D(FlumbitsBasicTemplate::kDiffuseLighting)) != 0, (c.flags & 0x80) != 0);
  }
}

TEST_F(FlumbitsBasicOnRenderer, SwitchesAndTexturesGiveTheirDefines) {
  using T = FlumbitsBasicTemplate;
  zevmattest::FakeTexture texture(9);
  // Flag 0x8000 swaps the instance colour define for its second form. A rim value of 1 leaves out
  // the vertex normal define, while 0.5 adds it. The occlusion kinds give nothing without their
  // texture, as the two rows with kind 3 show.
  const struct {
    uint32_t flags;
    uint32_t aoKind;
    float rimZ;
    bool colour, aoTexture;
    // These are the expected vertex and pixel masks. The instance colour is expected only in the
    // vertex mask, the rim in both, and the texture switches only in the pixel mask.
    uint64_t first, second;
  } cases[] = {
      {0x8001, 1, 0.5f, false, false, D(T::kInstanceColor2), 0},
      {0x1, 1, 0.5f, false, false, D(T::kInstanceColor), 0},
      {0x3000, 1, 1.0f, false, false, D(T::kRim), D(T::kRim)},
      {0x3000, 1, 0.5f, false, false, D(T::kRim) | D(T::kRimVertexNormal), D(T::kRim) | D(T::kRimVertexNormal)},
      {0x0, 3, 0.5f, false, true, 0, D(T::kAO) | D(T::kSelfIllum)},
      {0x800, 9, 0.5f, false, true, 0, D(T::kSelfIllum) | D(T::kUV2Details)},
      {0x0, 3, 0.5f, false, false, 0, 0},
      // Alpha test needs the colour texture; a DXT1 one adds its own define.
      {0x40, 1, 0.5f, false, false, 0, 0},
      {0x40, 1, 0.5f, true, false, 0, D(T::kAlphaTest) | D(T::kDxt1AlphaTest)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " ao " << c.aoKind);
    FlumbitsBasicPtr m = NewFlumbitsBasic();
    // The switches are set before the programs are built, because the masks are read from the
    // programs that the build produces. The blend kind keeps its default of 0, so no blend define
    // appears in any row.
    m->m_Flags = c.flags;
    m->m_AoSelfIllumKind = c.aoKind;
    m->m_RimParams[2] = c.rimZ;
    m->m_Records[FlumbitsBasic::kColorMap] = {c.colour ? &texture.holder : nullptr, 1, {1, 1, 1, 1, 1}};
    m->m_Records[FlumbitsBasic::kAoSelfIllumMap] = {c.aoTexture ? &texture.holder : nullptr, 1, {1, 1, 1, 1, 1}};
    m->EnsurePrograms(m_Renderer->GetFrameClock());
    ASSERT_NE(m->programs[0], nullptr);
    EXPECT_EQ(m->programs[0]->mu64_VertexDefines, c.first);
    EXPECT_EQ(m->programs[0]->mu64_PixelDefines, c.second);
    AlphaTestInfo info;
    m->GetAlphaTestInfo(&info);
    // The alpha test is reported only when flag 0x40 and the colour texture are both present;
    // either one alone leaves the texture null.
    EXPECT_EQ(info.texture != nullptr, (c.flags & 0x40) && c.colour);
    // The holder belongs to this test and not to the material, so it is taken out before the
    // material is destroyed at the end of the pass.
    m->m_Records[FlumbitsBasic::kColorMap].texture = m->m_Records[FlumbitsBasic::kAoSelfIllumMap].texture = nullptr;
  }
}

TEST(FlumbitsBasic, ParametersAndTheirRefusals) {
  FlumbitsBasicPtr m = NewFlumbitsBasic();
  EXPECT_EQ(m->GetFloatParam(0xD0003), 0.0f);
  EXPECT_EQ(m->SetFloatParam(0xD0006, 2.0f), 1u);
  EXPECT_EQ(m->m_RimParams[1], 2.0f);
  EXPECT_EQ(m->GetFloatParam(0xD0006), 2.0f);
  // This identifier can be read but not set: the read above gives 0 and the write returns 0. An
  // unknown identifier reads as -1 instead.
  EXPECT_EQ(m->SetFloatParam(0xD0003, 5.0f), 0u);
  EXPECT_EQ(m->SetVector3Param(0xD0001, 1, 2, 3, 4), 0u);
  EXPECT_EQ(m->SetVector3Param(0xE0001, 1, 2, 3, 4), 1u);
  // The vector set through 0xE0001 can be read back as single floats, and 0xE0005 gives its fourth
  // component.
  EXPECT_EQ(m->GetFloatParam(0xE0005), 4.0f);
  EXPECT_EQ(m->SetFloatParam(0x10006, 0.25f), 1u);
  EXPECT_EQ(m->GetFloatParam(0x10006), 0.25f);
  EXPECT_EQ(m->GetFloatParam(0x77), -1.0f);
}

TEST(FlumbitsBasicLoad, VersionsInBothByteOrdersAndCutBlocks) {
  for (bool bigEndian : {false, true}) {
    for (uint32_t version : {2u, 4u, 7u, 12u, 19u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      testsupport::FlumbitsBasicValues v;
      v.version = version;
      const std::vector<uint8_t> bytes = FlumbitsBasicBlock(v, bigEndian);
      FlumbitsBasicPtr m = NewFlumbitsBasic();
      uint32_t consumed = 0;
      ASSERT_TRUE(zevmattest::LoadBlock(*m, bytes, bigEndian, &consumed));
      EXPECT_EQ(consumed, bytes.size());
      // The upgrades add up: version 4 gets both bits and ends at 0x1C00, version 7 only 0x400 and
      // ends at 0x1400, and version 19 stays at 0x1000.
      uint32_t flags = 0x1000;
      if (version < 18) flags |= 0x400;
      if (version < 5) flags |= 0x800;
      EXPECT_EQ(m->m_Flags, flags);
      EXPECT_EQ(m->Color()[3], 0.75f);
      // A field newer than the stored version keeps the material's default. Version 7 therefore
      // reads 2 here but still has 1 in the rim parameter, which is stored from version 8 on.
      EXPECT_EQ(m->Color()[4], version >= 6 ? 2.0f : 1.0f);
      EXPECT_EQ(m->m_Records[FlumbitsBasic::kExtraMap].on, version >= 3 ? 1u : 0u);
      EXPECT_EQ(m->m_AoSelfIllumKind, version >= 4 ? 3u : 1u);
      EXPECT_EQ(m->m_RimParams[0], version >= 8 ? 2.0f : 1.0f);
      EXPECT_EQ(m->m_EnvFactor, version >= 10 ? 4.0f : 1.0f);
      EXPECT_EQ(m->m_ExtraRecord[4], version >= 11 ? 15u : 0u);
      EXPECT_EQ(m->m_AuxVector[3], version >= 13 ? 8.0f : 1.0f);
      EXPECT_EQ(m->m_AlphaRef, version >= 19 ? 0.3f : 0.5f);
    }
  }
  zevmattest::CountingTextureSource source;
  testsupport::FlumbitsBasicValues v;
  v.keys[0] = 0xF0;
  const std::vector<uint8_t> full = FlumbitsBasicBlock(v, true);
  // Every length from empty to one byte short must be refused, and the material must still hold
  // its defaults, so no value may be stored before the whole block has been read.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    FlumbitsBasicPtr m = NewFlumbitsBasic(&source);
    EXPECT_FALSE(zevmattest::LoadBlock(*m, std::vector<uint8_t>(full.begin(), full.begin() + cut), true)) << cut;
    EXPECT_EQ(m->m_Flags, 0xC00u) << cut;
    EXPECT_EQ(m->m_BlendKind, 0u) << cut;
  }
  // No texture was requested during any of the failed loads. The complete block afterwards
  // requests its key exactly once, which shows that the source does record requests.
  EXPECT_TRUE(source.keys.empty());
  FlumbitsBasicPtr whole = NewFlumbitsBasic(&source);
  EXPECT_TRUE(zevmattest::LoadBlock(*whole, full, true));
  EXPECT_EQ(source.keys, (std::vector<big::Key>{0xF0}));
}

}  // namespace
