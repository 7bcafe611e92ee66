// The vertex-lit transparency: render flags, the technique, stages,
// registers, defines and filters a build sets, its parameters, and its
// stored block in every version and both byte orders, cut, newer or
// damaged.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/internalresources.h"
#include "core/base/shaderkeys.h"
#include "device/drawcommands.h"
#include "lighting/renderstatetables.h"
#include "materialprobe.h"
#include "materials/vertexlit.h"
#include "testsupport/resource/recordchecks.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"
#include "lighting/forwardlighting.h"

namespace {

using Destroyer = zevmattest::MaterialDestroyer;
using VertexLitPtr = std::unique_ptr<VertexLitTransparency, Destroyer>;

// Wraps a material made by the template in a pointer that frees it through MaterialDestroyer, not
// plain delete. The texture source may be null, for tests that load no textures by key.
VertexLitPtr NewVertexLit(zev::TextureSourceInterface* textures = nullptr) {
  return VertexLitPtr(static_cast<VertexLitTransparency*>(zevmattest::WithTextures(g_VertexLitTemplate.Create(), textures)));
}

// The template is a global, so SetUp fills it with made-up defines and technique numbers the tests
// can recognise, and TearDown must reset it or they would leak into later tests.
class VertexLitOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // One separate bit per define, from bit 40 upwards (index 0 is bit 40, index 1 bit 41), so
    // that a mask shows exactly which defines a build set. They stay clear of bits 2 and 3, used
    // for fog and smog below.
    for (uint32_t i = 0; i < VertexLitTemplate::kDefineCount; ++i) g_VertexLitTemplate.defines[i] = 1ull << (40 + i);
    // The two numbers only have to differ: a program with technique 7 was built lit, one with 6
    // unlit.
    g_VertexLitTemplate.unlitTechnique = 6;
    g_VertexLitTemplate.litTechnique = 7;
    m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineFog, 1ull << 2);
    m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineSmog, 1ull << 3);
  }
  void TearDown() override {
    g_VertexLitTemplate.Reset();
    RendererOnDevice::TearDown();
  }
  static uint64_t D(VertexLitTemplate::Define d) { return g_VertexLitTemplate.defines[d]; }
  // The texture expected in stage 0 when a material has no diffuse texture of its own.
  zev::GfxTexture* White() const {
    return m_Renderer->GetInternalResources().mp_Textures[zev::InternalResources::kWhite]->m_gfxTexture;
  }
};

// The two switches act on separate bits: unlit drops 0x20000000, and the late pass replaces 0x8
// with 0x800. With both on, only 0x800 is left.
TEST(VertexLit, RenderFlagsFollowTheLatePassAndUnlitSwitches) {
  const struct {
    uint32_t late, unlit, flags;
  } cases[] = {{0, 0, 0x20000008}, {1, 0, 0x20000800}, {0, 1, 0x8}, {1, 1, 0x800}};
  for (const auto& c : cases) {
    VertexLitPtr m = NewVertexLit();
    m->p.latePass = c.late;
    m->p.unlit = c.unlit;
    EXPECT_EQ(m->ComputeRenderFlags(), c.flags);
  }
  EXPECT_EQ(NewVertexLit()->GetExcludedRenderFlags(), 0x41u);
}

// The textures depend on each other in a chain: a detail counts only with a diffuse texture, and a
// mask only with a detail that counts. In the second row detail and mask are both set, yet neither
// is bound, because the diffuse texture is absent.
TEST_F(VertexLitOnRenderer, DetailNeedsTheDiffuseTextureAndTheMaskNeedsTheDetail) {
  zevmattest::FakeTexture diffuse, detail, mask;
  const struct {
    const char* what;
    bool diffuseSet, detailSet, maskSet;
    bool detailBound, maskBound;
  } cases[] = {
      {"mask without detail", true, false, true, false, false},
      {"detail without diffuse", false, true, true, false, false},
      {"all three", true, true, true, true, true},
      {"diffuse and detail", true, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new material for each row, so its programs are built from that row's textures and nothing
    // is left from the row before.
    VertexLitPtr m = NewVertexLit();
    m->p.diffuseTexture = c.diffuseSet ? &diffuse.holder : nullptr;
    m->p.detailTexture = c.detailSet ? &detail.holder : nullptr;
    m->p.detailMaskTexture = c.maskSet ? &mask.holder : nullptr;
    m->p.detailBlend = 0.25f;
    m->EnsurePrograms(m_Renderer->GetFrameClock());
    zev::DrawMaterial* program = m->programs[0];
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(zevmattest::StageTexture(program, 0), c.diffuseSet ? diffuse.holder.m_gfxTexture : White());
    EXPECT_EQ(zevmattest::StageTexture(program, 1), c.detailBound ? detail.holder.m_gfxTexture : nullptr);
    EXPECT_EQ(zevmattest::StageTexture(program, 2), c.maskBound ? mask.holder.m_gfxTexture : nullptr);
    const uint64_t detailDefine = D(VertexLitTemplate::kDiffuseDetail);
    const uint64_t maskDefine = D(VertexLitTemplate::kDiffuseDetailMask);
    // The vertex side learns of the detail but never of the mask; the mask's define is expected in
    // the pixel defines alone.
    EXPECT_EQ(program->mu64_VertexDefines & (detailDefine | maskDefine), c.detailBound ? detailDefine : 0u);
    EXPECT_EQ(program->mu64_PixelDefines & (detailDefine | maskDefine),
              (c.detailBound ? detailDefine : 0u) | (c.maskBound ? maskDefine : 0u));
    // The blend reaches pixel register 0 only with a bound detail. Otherwise the register holds 0,
    // although detailBlend is 0.25 in every row.
    EXPECT_EQ(program->PixelConstants()[0][0], c.detailBound ? 0.25f : 0.0f);
    // The holders belong to the fake textures on this stack, so they are taken out again and the
    // material is destroyed without pointing at them.
    m->p.diffuseTexture = m->p.detailTexture = m->p.detailMaskTexture = nullptr;
  }
}

// Builds the same material three times: lit with many switches on, then unlit through the forward
// lighting, then unlit through its own parameter.
TEST_F(VertexLitOnRenderer, RegistersTechniqueFogAndBlendFollowTheSwitches) {
  VertexLitPtr m = NewVertexLit();
  VertexLitParams& p = m->p;
  EXPECT_EQ(m->SetVector3Param(0x10001, 0.5f, 0.25f, 0.125f, 1.0f), 1u);  // colour (0.125, 0.25, 0.5, 1)
  p.intensity = 2.0f;
  p.vertexParam = 4.0f;
  p.depthBiased = 1;
  p.depthBias = 0.5f;
  // The first three values are stored in reverse, as with the colour, and the fourth is dropped:
  // (3, 2, 1, 9) is expected in vertex register 2 as (1, 2, 3, 0).
  EXPECT_EQ(m->SetVector3Param(0x70001, 3, 2, 1, 9), 1u);
  p.pixelParam = 0.5f;
  p.instanceColour = 1;
  p.nearFadeOn[1] = 1;
  p.nearFade[1] = 3.0f;
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  zev::DrawMaterial* program = m->programs[0];
  ASSERT_NE(program, nullptr);
  // Neither unlit switch is set yet, so the build takes the fixture's lit technique.
  EXPECT_EQ(program->mu8_Technique, 7);
  EXPECT_EQ(m->lit, 1u);
  EXPECT_EQ(program->mu8_FirstVertexRegister, VertexLitTransparency::kFirstVertexRegister);
  // Register 0 is the colour times the intensity, alpha included: (0.125, 0.25, 0.5, 1) times 2
  // gives (0.25, 0.5, 1, 2).
  const float vertex[3][4] = {{0.25f, 0.5f, 1.0f, 2.0f}, {1.0f, 0.5f, 0, 0}, {1, 2, 3, 0}};
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(program->VertexConstants()[r][i], vertex[r][i]) << r << "." << i;
  EXPECT_FLOAT_EQ(program->PixelConstants()[1][0], 1.5f);
  const uint64_t both = D(VertexLitTemplate::kDepthBiased) | D(VertexLitTemplate::kInstanceColour);
  EXPECT_EQ(program->mu64_VertexDefines & both, both);
  EXPECT_EQ(program->mu64_PixelDefines & both, both);
  EXPECT_NE(program->mu64_VertexDefines & D(VertexLitTemplate::kSphericNearFade), 0u);
  const uint8_t* fade = program->m_Commands.Find(0);
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(zev::DrawCommandStream::HeaderOf(fade), 0x140000u);
  // 0x2 is the bit of index 1, the one near fade switched on above.
  EXPECT_EQ(fade[16], 0x2);
  // The blend mode is not itself the table index: the default mode 1 selects entry 18, while mode
  // 3 further down selects entry 3.
  EXPECT_EQ(program->mp_BlendState, m_Renderer->GetStateTables()->GetBlendStateByIndex(18)) << "mode 1 is entry 18";
  for (uint32_t f : {0u, 1u})
    EXPECT_TRUE(zevmattest::FilterAllows(program, f, m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineFog]));

  // Fog off leaves fog out of both filters and smog out of the second; the
  // forward lighting's switch or the unlit switch choose the unlit
  // technique.
  p.fog = 0;
  p.blendMode = 3;
  zev::ForwardLighting* lighting = m_Renderer->GetForwardLighting();
  ASSERT_NE(lighting, nullptr);
  // The material's own unlit parameter is still 0 here, so technique 6 can only come from the
  // forward lighting.
  lighting->mu32_NothingLit = 1;
  // Writing to the parameters or to the lighting tells the material nothing, so its programs must
  // be invalidated before EnsurePrograms, and the program pointer fetched again afterwards.
  m->InvalidatePrograms();
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  program = m->programs[0];
  EXPECT_EQ(program->mu8_Technique, 6);
  EXPECT_EQ(m->lit, 0u);
  EXPECT_EQ(program->mp_BlendState, m_Renderer->GetStateTables()->GetBlendStateByIndex(3));
  for (uint32_t f : {0u, 1u})
    EXPECT_FALSE(zevmattest::FilterAllows(program, f, m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineFog])) << f;
  EXPECT_TRUE(zevmattest::FilterAllows(program, 0, m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineSmog]));
  EXPECT_FALSE(zevmattest::FilterAllows(program, 1, m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineSmog]));
  // The lighting's switch goes back to 0 first, so that the last build proves the unlit parameter
  // is enough by itself.
  lighting->mu32_NothingLit = 0;
  p.unlit = 1;
  m->InvalidatePrograms();
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  EXPECT_EQ(m->programs[0]->mu8_Technique, 6);
}

TEST(VertexLit, ParametersReachTheirFieldsAndStacks) {
  VertexLitPtr m = NewVertexLit();
  // Three identifiers, 0x10024, 2 and 0x10006, lead to the same alpha field. The intensity can be
  // set but not read back through GetFloatParam, which gives 0 for it.
  const struct {
    uint32_t id;
    float* field;
    bool readable;
  } floats[] = {{0x10021, &m->p.colour[0], true}, {0x10022, &m->p.colour[1], true},
                {0x10023, &m->p.colour[2], true}, {0x10024, &m->p.colour[3], true},
                {2, &m->p.colour[3], true},       {0x10006, &m->p.colour[3], true},
                {0x10016, &m->p.intensity, false}};
  // Each row writes a new value, 1/16 above the last, so a setter that did nothing would be
  // noticed even in the rows that share the alpha field. The steps are exact in binary, which
  // allows comparing with equality.
  float value = 0.5f;
  for (const auto& f : floats) {
    EXPECT_EQ(m->SetFloatParam(f.id, value), 1u);
    EXPECT_EQ(*f.field, value) << std::hex << f.id;
    EXPECT_EQ(m->GetFloatParam(f.id), f.readable ? value : 0.0f) << std::hex << f.id;
    value += 0.0625f;
  }
  EXPECT_EQ(m->GetFloatParam(0x30005), 0.0f) << "unknown identifiers read 0";
  // A packed colour is spread over the four floats, with a byte of 0xFF becoming 1.0 and 0
  // becoming 0.0. Components 0 and 2 differ, so swapping them would fail the checks.
  EXPECT_EQ(m->SetIntParam(0x10001, static_cast<int32_t>(0xFF0000FFu)), 1u);
  EXPECT_EQ(m->p.colour[0], 1.0f);
  EXPECT_EQ(m->p.colour[2], 0.0f);
  EXPECT_EQ(m->p.colour[3], 1.0f);
  // Groups 1 and 2 reach the diffuse and detail stacks.
  m->uvStack.Add("Zev_UVModifier_Translation");
  // Both stacks hold the same modifier, so an index such as 19 exists in each and only the group
  // in the identifier's upper half decides which one is written.
  m->detailStack.Add("Zev_UVModifier_Translation");
  // Index 21 is the translation's offset pair, 19 its first word.
  EXPECT_EQ(m->SetVector2Param(0x10000 | 21, 0.5f, 0.25f), 1u);
  EXPECT_EQ(m->SetFloatParam(0x20000 | 19, 0.75f), 1u);
  float read = 0;
  EXPECT_EQ(m->uvStack.GetFloat(20, &read), 1u);
  EXPECT_EQ(read, 0.25f);
  EXPECT_EQ(m->detailStack.GetFloat(19, &read), 1u);
  EXPECT_EQ(read, 0.75f);
  EXPECT_EQ(m->uvStack.GetFloat(19, &read), 1u);
  EXPECT_EQ(read, 0.5f) << "the detail call left the diffuse stack alone";
  // Cloned after the setters ran, so the copy must carry the changed colour and one modifier in
  // each stack.
  std::unique_ptr<Material, Destroyer> copy(m->Clone(false));
  ASSERT_NE(copy, nullptr);
  const auto& other = static_cast<const VertexLitTransparency&>(*copy);
  EXPECT_EQ(other.p.colour[0], 1.0f);
  EXPECT_EQ(other.uvStack.count, 1);
  EXPECT_EQ(other.detailStack.count, 1);
}

// Writes the values as a stored block of version v.version in the chosen byte order and returns
// its bytes, ready for LoadBlock.
std::vector<uint8_t> VertexLitBlock(const testsupport::VertexLitValues& v, bool bigEndian) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::WriteVertexLit(w, v);
  return w.Payload();
}

TEST(VertexLitLoad, EveryVersionInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    for (uint32_t version : {5u, 6u, 7u, 8u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      testsupport::VertexLitValues v;
      v.version = version;
      const std::vector<uint8_t> bytes = VertexLitBlock(v, bigEndian);
      VertexLitPtr m = NewVertexLit();
      uint32_t consumed = 0;
      ASSERT_TRUE(zevmattest::LoadBlock(*m, bytes, bigEndian, &consumed));
      EXPECT_EQ(consumed, bytes.size());
      const VertexLitParams& p = m->p;
      // A version 5 block loads successfully and is consumed to its end, but its material keeps
      // the defaults, 1 for both blend mode and intensity. Newer blocks give 3 and 2 for these.
      if (version < 6) {
        EXPECT_EQ(p.blendMode, 1u) << "defaults kept";
        EXPECT_EQ(p.intensity, 1.0f);
        continue;
      }
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.colour[i], v.colour[i]) << i;
        EXPECT_EQ(p.detailParams[i], v.detailParams[i]) << i;
      }
      EXPECT_EQ(p.intensity, 2.0f);
      EXPECT_EQ(p.detailTextureOn, 0u);
      EXPECT_EQ(p.detailBlend, 0.75f);
      EXPECT_EQ(p.detailExtra[2], 13.0f);
      EXPECT_EQ(p.depthBiased, 1u);
      EXPECT_EQ(p.nearFadeOn[0], 0u);
      EXPECT_EQ(p.nearFadeOn[2], 1u);
      EXPECT_EQ(p.depthBias, 0.05f);
      EXPECT_EQ(p.nearFade[2], 0.5f);
      EXPECT_EQ(m->uvStack.count, 1);
      EXPECT_EQ(m->detailStack.count, 1);
      EXPECT_EQ(p.unlit, 1u);
      // The late pass is stored from version 7 on and the instance colour from version 8 on; an
      // older block leaves them 0. Version 7 therefore gives 1 and 0.
      EXPECT_EQ(p.latePass, version > 6 ? 1u : 0u);
      EXPECT_EQ(p.vertexParam, 4.0f);
      EXPECT_EQ(p.pixelParam, 0.5f);
      EXPECT_EQ(p.fog, 0u);
      EXPECT_EQ(p.blendMode, 3u);
      EXPECT_EQ(p.instanceColour, version >= 8 ? 1u : 0u);
    }
  }
}

// One counting source serves every material in this test, so its list of keys shows whether any
// failed load asked for a texture.
TEST(VertexLitLoad, CutNewerAndDamagedBlocksChangeNothingAndRequestNothing) {
  zevmattest::CountingTextureSource source;
  testsupport::VertexLitValues v;
  v.diffuseKey = 0xE0;
  v.detailKey = 0xE1;
  v.detailMaskKey = 0xE2;
  const std::vector<uint8_t> full = VertexLitBlock(v, true);
  // Tries every proper prefix, from no bytes at all to one byte short. The whole block is left out
  // here because it must load, as checked further down.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    VertexLitPtr m = NewVertexLit(&source);
    EXPECT_FALSE(zevmattest::LoadBlock(*m, std::vector<uint8_t>(full.begin(), full.begin() + long(cut)), true))
        << cut;
    EXPECT_EQ(m->p.blendMode, 1u) << cut;
    EXPECT_EQ(m->p.intensity, 1.0f) << cut;
    EXPECT_EQ(m->uvStack.count + m->detailStack.count, 0) << cut;
  }
  // The block in full was written before this change, so it keeps its valid version and can still
  // be loaded below.
  v.version = VertexLitTransparency::kNewestVersion + 1;
  EXPECT_FALSE(zevmattest::LoadBlock(*NewVertexLit(&source), VertexLitBlock(v, true), true));
  // Covers all the cut blocks and the newer one together, since none of them may have added a key.
  EXPECT_TRUE(source.keys.empty());
  EXPECT_TRUE(zevmattest::LoadBlock(*NewVertexLit(&source), full, true));
  // Once a load succeeds, each texture is requested once, in the order diffuse, detail, mask.
  EXPECT_EQ(source.keys, (std::vector<big::Key>{0xE0, 0xE1, 0xE2}));
  for (bool bigEndian : restest::kByteOrders) {
    restest::ReadDamagedVariants(VertexLitBlock(testsupport::VertexLitValues{}, bigEndian), bigEndian,
                                 [&source](StreamReader& reader) {
                                   VertexLitPtr m = NewVertexLit(&source);
                                   // The source already holds the keys of the successful load, and
                                   // damaged blocks that still load may add more, so the count is
                                   // taken anew before each attempt.
                                   const size_t asked = source.keys.size();
                                   // Damage may hit a byte that leaves the block readable, so a
                                   // successful load is accepted. Only a failed one must leave the
                                   // defaults and request nothing.
                                   if (m->Load(reader)) return;
                                   EXPECT_TRUE(m->p.blendMode == 1u && m->uvStack.count == 0);
                                   EXPECT_EQ(source.keys.size(), asked);
                                 });
  }
}

}  // namespace
