// The pixel-lit transparency material: render flags, the technique the
// forward lighting chooses, stages, registers, defines and permutation
// filters a build sets, its parameters, and its stored block in every
// version and both byte orders, cut or newer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/internalresources.h"
#include "core/base/shaderkeys.h"
#include "device/drawcommands.h"
#include "lighting/renderstatetables.h"
#include "materialprobe.h"
#include "materials/pixellit.h"
#include "testsupport/resource/recordchecks.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"
#include "lighting/forwardlighting.h"

namespace {

// Tests assign texture pointers to the material directly, without taking a reference, so it must
// be destroyed with false; giving back references it never took would unbalance the holders'
// counts.
struct PixelLitDestroyer {
  void operator()(Material* m) const { m->Destroy(false); }
};
using PixelLitPtr = std::unique_ptr<PixelLitTransparency, PixelLitDestroyer>;

// The material comes from the global template, so the downcast relies on that template creating a
// PixelLitTransparency. WithTextures sets the source before the caller can load anything, which is
// how the load tests see the keys asked for; tests that load no textures leave it null.
PixelLitPtr NewPixelLit(zev::TextureSourceInterface* textures = nullptr) {
  return PixelLitPtr(static_cast<PixelLitTransparency*>(zevmattest::WithTextures(g_PixelLitTemplate.Create(), textures)));
}

using Define = PixelLitTemplate::Define;

// Fixture that gives the global template made-up define bits and technique numbers, so a test can
// read from a built program exactly which of them the build chose. D() looks a template define up
// by name, while Stage() and Allowed() read the texture bindings and permutation filters of the
// finished program.
class PixelLitOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // Each define gets a bit of its own from 40 up: define 0 is bit 40, define 3 is bit 43. The
    // shift stays valid only while kDefineCount is at most 24, which ends at bit 63.
    for (uint32_t i = 0; i < PixelLitTemplate::kDefineCount; ++i) g_PixelLitTemplate.defines[i] = 1ull << (40 + i);
    g_PixelLitTemplate.litTechnique = 5;
    g_PixelLitTemplate.unlitTechnique = 6;
    // The global defines take bits below 40, so they can't be mistaken for a template define. Bit
    // 35 also falls in the upper word of a filter, so the sun shadow check covers both halves of
    // the mask.
    m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineFog, 1ull << 2);
    m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineSmog, 1ull << 3);
    m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineSunShadow, 1ull << 35);
  }
  void TearDown() override {
    // The template is a global that outlives the fixture; without this the made-up bits and
    // techniques would carry over into later tests in the same process.
    g_PixelLitTemplate.Reset();
    RendererOnDevice::TearDown();
  }
  static uint64_t D(Define d) { return g_PixelLitTemplate.defines[d]; }
  // Bindings are searched by their stage number, since a binding's position in the array need not
  // equal its stage. Null is how the tests see that a stage was left out.
  static zev::GfxTexture* Stage(zev::DrawMaterial* program, uint32_t stage) {
    for (uint32_t i = 0; i < program->mu8_TextureCount; ++i)
      if (program->Textures()[i].mu32_Stage == stage) return program->Textures()[i].mp_Texture;
    return nullptr;
  }
  // Whether a permutation filter lets the define through.
  static bool Allowed(zev::DrawMaterial* program, uint32_t filter, uint64_t define) {
    // Each filter is two 32-bit words, low word first: filter 0 uses words 0 and 1, filter 1 uses
    // words 2 and 3. Bit 35 is therefore bit 3 of the second word. The high word is widened before
    // the shift, because shifting a 32-bit value by 32 is undefined.
    const uint64_t mask = program->mu32_Allowed[filter * 2] | (uint64_t(program->mu32_Allowed[filter * 2 + 1]) << 32);
    return (mask & define) == define;
  }
};

TEST(PixelLit, RenderFlagsFollowTheListAndLightingSwitches) {
  // Either lighting switch alone is enough for 0x20000000, as the last case shows with specular
  // only. The second list swaps 0x8 for 0x800 and leaves the lighting bit alone.
  const struct {
    uint32_t diffuse, specular, secondList, flags;
  } cases[] = {{1, 1, 0, 0x20000008}, {0, 0, 0, 0x8}, {1, 1, 1, 0x20000800}, {0, 1, 0, 0x20000008}};
  for (const auto& c : cases) {
    PixelLitPtr m = NewPixelLit();
    m->p.diffuseLightingOn = c.diffuse;
    m->p.specularLightingOn = c.specular;
    m->p.secondListOn = c.secondList;
    EXPECT_EQ(m->ComputeRenderFlags(), c.flags);
    // The result must also be stored in the material, not just returned.
    EXPECT_EQ(m->renderFlags, c.flags);
  }
  EXPECT_EQ(NewPixelLit()->GetExcludedRenderFlags(), 0x41u);
}

TEST_F(PixelLitOnRenderer, WithoutAColourTextureWhiteIsBoundAndNoDetail) {
  zevmattest::FakeTexture detail, mask;
  PixelLitPtr m = NewPixelLit();
  // Detail and mask are set on purpose while the colour texture stays null: the build has to
  // ignore both, along with the detail stack.
  m->p.detailTexture = &detail.holder;
  m->p.detailMaskTexture = &mask.holder;
  m->detailStack.Add("Zev_UVModifier_Translation");
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  zev::DrawMaterial* program = m->programs[0];
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(Stage(program, PixelLitTransparency::kColourStage),
            m_Renderer->GetInternalResources().mp_Textures[zev::InternalResources::kWhite]->m_gfxTexture);
  EXPECT_EQ(Stage(program, PixelLitTransparency::kDetailStage), nullptr);
  EXPECT_EQ(Stage(program, PixelLitTransparency::kDetailMaskStage), nullptr);
  EXPECT_EQ(program->mu64_PixelDefines & (D(PixelLitTemplate::kDiffuseDetail) | D(PixelLitTemplate::kDiffuseDetailMask)),
            0u);
  EXPECT_EQ(program->UVBlock(), nullptr) << "the detail stack feeds no slot";
  // This component carries the detail factor when a detail texture is bound (0.3 in the next
  // test), so it has to be zero here.
  EXPECT_EQ(program->PixelConstants()[0][3], 0.0f);
  // Blend entry 1 of the renderer's table; the sun shadow is never used,
  // nor fog or smog while the fog switch is off.
  EXPECT_EQ(program->mp_BlendState, m_Renderer->GetStateTables()->GetBlendStateByIndex(1));
  for (uint32_t f : {0u, 1u}) {
    EXPECT_FALSE(Allowed(program, f, m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineSunShadow])) << f;
    EXPECT_FALSE(Allowed(program, f, m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineFog])) << f;
  }
  EXPECT_FALSE(Allowed(program, 1, m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineSmog]));
  m->p.fogOn = 1;
  // Writing to p directly doesn't mark the programs stale. Without this call EnsurePrograms would
  // keep the program built with fog off. The program is then read again from programs[0], as the
  // earlier pointer belongs to the previous build.
  m->InvalidatePrograms();
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  EXPECT_TRUE(Allowed(m->programs[0], 1, m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineFog]));
  EXPECT_TRUE(Allowed(m->programs[0], 1, m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineSmog]));
  // The holders are locals of this test, so the material lets go of them before they go out of
  // scope.
  m->p.detailTexture = m->p.detailMaskTexture = nullptr;
}

TEST_F(PixelLitOnRenderer, TexturesRegistersAndDefinesFollowWhatIsBound) {
  // Only the bump texture has a format other than 0. With format 32 the build is expected to add
  // kNormalMapBC5 to the pixel defines.
  zevmattest::FakeTexture colour, detail, mask, shininess, env, bc5(32);
  PixelLitPtr m = NewPixelLit();
  PixelLitParams& p = m->p;
  p.colourTexture = &colour.holder;
  p.detailTexture = &detail.holder;
  p.detailMaskTexture = &mask.holder;
  p.shininessTexture = &shininess.holder;
  p.envTexture = &env.holder;
  p.bumpTexture = &bc5.holder;
  p.objectSpaceNormalOn = 1;
  p.depthBiasedOn = 1;
  p.depthBias = 0.01f;
  p.envIntensity = 2.0f;
  p.detailFactor = 0.3f;
  p.specularPower = 8;
  p.envFactorB = 0.5f;
  p.fresnel = 0.25f;
  p.shininess = 0.5f;
  p.specularMultiplier = 2.0f;
  for (int i = 0; i < 4; ++i) p.specular[i] = 0.25f * float(i + 1);
  p.colourMultiplier = 2.0f;
  // The vector arrives in the opposite order to its storage: x goes to element 2, y to 1 and z to
  // 0. The last pixel register expected below, 0.3, 0.2, 0.1, is this stored order.
  EXPECT_EQ(m->SetVector3Param(0x70001, 0.1f, 0.2f, 0.3f, 9.0f), 1u);
  EXPECT_EQ(p.envColour[2], 0.1f);
  EXPECT_EQ(p.envColour[1], 0.2f);
  EXPECT_EQ(p.envColour[0], 0.3f);
  EXPECT_EQ(p.envColour[3], 0.0f) << "w ignored";
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  zev::DrawMaterial* program = m->programs[0];
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->mu8_Technique, 5);
  EXPECT_EQ(m->lit, 1u);
  const struct {
    uint32_t stage;
    zevmattest::FakeTexture* texture;
  } stages[] = {{0, &colour}, {1, &detail}, {2, &mask}, {3, &shininess}, {4, &env}, {5, &bc5}};
  for (const auto& s : stages) EXPECT_EQ(Stage(program, s.stage), s.texture->holder.m_gfxTexture) << s.stage;
  const float* v = program->VertexConstants()[0];
  EXPECT_FLOAT_EQ(v[0], 0.5f);
  EXPECT_FLOAT_EQ(v[3], 100.0f) << "1 / depth bias";
  // Rows are pixel registers 0 to 4. Row 0 ends with the detail factor; row 1 starts with the
  // specular power and ends with the fresnel. Row 2 is the first three specular components
  // followed by the default envMapFactor of 0.8, so the 1.0 in specular[3] must not show up there.
  const float want[5][4] = {{0, 0, 0, 0.3f},
                            {8, 1.5f, 0.75f, 0.25f},
                            {0.25f, 0.5f, 0.75f, 0.8f},
                            {2, 2, 2, 2},
                            {0.3f, 0.2f, 0.1f, 0}};
  for (int r = 0; r < 5; ++r)
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(program->PixelConstants()[r][i], want[r][i]) << r << "." << i;
  // Defines expected in both shader stages, against those below that only the pixel shader may
  // get. Masking with the union of the two groups makes a stray pixel-only define in the vertex
  // set fail the test, while unrelated bits are ignored.
  const uint64_t both = D(PixelLitTemplate::kBump) | D(PixelLitTemplate::kNormalObjectSpace) |
                        D(PixelLitTemplate::kShininess) | D(PixelLitTemplate::kDepthBiased) |
                        D(PixelLitTemplate::kDiffuseLighting) | D(PixelLitTemplate::kSpecularLighting);
  const uint64_t secondOnly = D(PixelLitTemplate::kDiffuseDetail) | D(PixelLitTemplate::kDiffuseDetailMask) |
                              D(PixelLitTemplate::kEnvMapTexture) | D(PixelLitTemplate::kNormalMapBC5);
  EXPECT_EQ(program->mu64_VertexDefines & (both | secondOnly), both);
  EXPECT_EQ(program->mu64_PixelDefines & (both | secondOnly), both | secondOnly);

  // Nothing lit: the unlit technique; the lighting defines still follow
  // their switches. The bump off drops its define and stage.
  zev::ForwardLighting* lighting = m_Renderer->GetForwardLighting();
  ASSERT_NE(lighting, nullptr);
  // This flag sits on the renderer's forward lighting, not on the material, so it takes effect
  // only through a rebuild and is put back at the end. Diffuse stays on and specular goes off, to
  // show that the defines follow the switches even under the unlit technique.
  lighting->mu32_NothingLit = 1;
  p.bumpOn = 0;
  p.specularLightingOn = 0;
  m->InvalidatePrograms();
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  program = m->programs[0];
  EXPECT_EQ(program->mu8_Technique, 6);
  EXPECT_EQ(m->lit, 0u);
  EXPECT_NE(program->mu64_PixelDefines & D(PixelLitTemplate::kDiffuseLighting), 0u);
  EXPECT_EQ(program->mu64_PixelDefines & D(PixelLitTemplate::kSpecularLighting), 0u);
  EXPECT_EQ(program->mu64_PixelDefines & D(PixelLitTemplate::kBump), 0u);
  EXPECT_EQ(Stage(program, PixelLitTransparency::kBumpStage), nullptr);
  lighting->mu32_NothingLit = 0;
  for (Texture** t : {&p.colourTexture, &p.detailTexture, &p.detailMaskTexture, &p.shininessTexture, &p.envTexture,
                      &p.bumpTexture})
    *t = nullptr;
}

TEST_F(PixelLitOnRenderer, NearFadesAddTheirRecordAndDefines) {
  // The near-fade record is the program's command of kind 0.
  auto findRecord = [](zev::DrawMaterial* program) -> const uint8_t* { return program->m_Commands.Find(0); };
  PixelLitPtr m = NewPixelLit();
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  EXPECT_EQ(findRecord(m->programs[0]), nullptr) << "no fade, no record";
  // Taken as a value before the rebuild, to show afterwards that the command space grows by
  // exactly one near-fade record.
  const uint32_t roomWithout = m->programs[0]->m_Commands.mu16_Capacity;
  EXPECT_EQ(m->programs[0]->mu64_VertexDefines & D(PixelLitTemplate::kBasicNearFade), 0u);
  // Fades 0 and 2 are on and fade 1 is off. The record's switch byte has one bit per fade, so 1 +
  // 4 gives the 0x5 checked below.
  m->p.nearFadeOn[0] = m->p.nearFadeOn[2] = 1;
  // The distance of the fade that is off: it must still be written to the record, at byte 8,
  // although its define stays unset.
  m->p.nearFade[1] = 3.0f;
  m->InvalidatePrograms();
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  const uint8_t* record = findRecord(m->programs[0]);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(zev::DrawCommandStream::HeaderOf(record), 0x140000u);
  EXPECT_EQ(m->programs[0]->m_Commands.mu16_Capacity, roomWithout + PixelLitTransparency::kNearFadeRecordSize);
  EXPECT_EQ(record[16], 0x5) << "basic and angular";
  float second;
  // The record is raw bytes, so the float is copied out rather than read through a cast pointer.
  std::memcpy(&second, record + 8, 4);
  EXPECT_EQ(second, 3.0f);
  const uint64_t first = m->programs[0]->mu64_VertexDefines;
  EXPECT_NE(first & D(PixelLitTemplate::kBasicNearFade), 0u);
  EXPECT_EQ(first & D(PixelLitTemplate::kSphericNearFade), 0u);
  EXPECT_NE(first & D(PixelLitTemplate::kAngularNearFade), 0u);
}

TEST(PixelLit, ParametersReachTheirFieldsAndCopiesKeepThem) {
  PixelLitPtr m = NewPixelLit();
  const struct {
    uint32_t id;
    float* field;
  } floats[] = {{0x10006, &m->p.colour[3]},   {0x10024, &m->p.colour[3]},    {0x10016, &m->p.colourMultiplier},
                {0x10021, &m->p.colour[0]},   {0x10022, &m->p.colour[1]},    {0x10023, &m->p.colour[2]},
                {0x30005, &m->p.specularPower}, {0x30006, &m->p.shininess},  {0x30007, &m->p.fresnel},
                {0x90001, &m->p.envIntensity}, {0x90002, &m->p.envFactorB}};
  // Each id gets a different value, from 0.5 up to 1.125, so a setter that writes the wrong field
  // is caught. Steps of 1/16 are exact in binary, which lets the comparisons be exact.
  float value = 0.5f;
  for (const auto& f : floats) {
    EXPECT_EQ(m->SetFloatParam(f.id, value), 1u);
    EXPECT_EQ(*f.field, value) << std::hex << f.id;
    EXPECT_EQ(m->GetFloatParam(f.id), value) << std::hex << f.id;
    value += 0.0625f;
  }
  m->SetFloatParam(0x10021, 0.0f);
  EXPECT_EQ(m->p.colour[1], m->GetFloatParam(0x10022)) << "c0 only";
  // Reversed like the environment colour, so z lands in colour[0], but here w is kept.
  EXPECT_EQ(m->SetVector3Param(0x10001, 0.25f, 0.5f, 0.75f, 1.0f), 1u);
  EXPECT_EQ(m->p.colour[0], 0.75f);
  EXPECT_EQ(m->p.colour[3], 1.0f) << "w is c3";
  // The colour is packed with element 3 in the top byte and element 0 in the lowest, rounded to
  // nearest: 1.0 gives FF, 0.25 (63.75) gives 40, 0.5 (127.5) gives 80 and 0.75 (191.25) gives BF.
  EXPECT_EQ(static_cast<uint32_t>(m->GetIntParam(0x10001)), 0xFF4080BFu);
  // Unpacking uses the same byte order: the low byte 0x80 becomes 128/255 in colour[0], and 0xFF
  // in the third byte becomes 1.0 in colour[2].
  EXPECT_EQ(m->SetIntParam(0x10001, static_cast<int32_t>(0x00FF0080u)), 1u);
  EXPECT_FLOAT_EQ(m->p.colour[0], 128.0f / 255.0f);
  EXPECT_EQ(m->p.colour[2], 1.0f);
  // Stack parameters of groups 1 and 2 reach the colour and detail stacks.
  m->colourStack.Add("Zev_UVModifier_Translation");
  m->detailStack.Add("Zev_UVModifier_Translation");
  EXPECT_EQ(m->SetVector2Param(0x10000 | UVModifierStack::kFirstParam, 0.5f, 0.25f), 1u);
  EXPECT_EQ(m->SetVector2Param(0x20000 | UVModifierStack::kFirstParam, 0.5f, 0.25f), 1u);
  // An id the material doesn't know reads as -1.
  EXPECT_EQ(m->GetFloatParam(0x40001), -1.0f);
  std::unique_ptr<Material, PixelLitDestroyer> copy(m->Clone(false));
  ASSERT_NE(copy, nullptr);
  const auto& other = static_cast<const PixelLitTransparency&>(*copy);
  EXPECT_EQ(other.p.colour[0], m->p.colour[0]);
  EXPECT_EQ(other.colourStack.count, 1);
  EXPECT_EQ(other.detailStack.count, 1);
  // Reset has to empty the modifier stacks as well as restore the parameters.
  m->Reset();
  EXPECT_EQ(m->p.envMapFactor, 0.8f);
  EXPECT_EQ(m->colourStack.count, 0);
}

// Returns just the class block in the given byte order; the reader must be told the same order.
std::vector<uint8_t> PixelLitBlock(const testsupport::PixelLitValues& v, bool bigEndian) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::WritePixelLit(w, v);
  return w.Payload();
}

TEST(PixelLitLoad, EveryVersionInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    for (uint32_t version : {6u, 7u, 8u, 9u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      testsupport::PixelLitValues v;
      v.version = version;
      const std::vector<uint8_t> bytes = PixelLitBlock(v, bigEndian);
      PixelLitPtr m = NewPixelLit();
      uint32_t consumed = 0;
      ASSERT_TRUE(zevmattest::LoadBlock(*m, bytes, bigEndian, &consumed));
      // A version that read too few or too many bytes could still return true, but whatever
      // follows the block in a file would then be read from the wrong place.
      EXPECT_EQ(consumed, bytes.size());
      const PixelLitParams defaults;
      const PixelLitParams& p = m->p;
      // Version 6 is accepted and read to its end, yet its values are not taken over, so there is
      // nothing further to compare.
      if (version < 7) {
        EXPECT_EQ(p.blendIndex, defaults.blendIndex) << "defaults kept";
        continue;
      }
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.colour[i], v.colour[i]) << i;
        EXPECT_EQ(p.specular[i], v.specular[i]) << i;
        EXPECT_EQ(p.envColour[i], v.envColour[i]) << i;
      }
      EXPECT_EQ(p.colourMultiplier, 2.0f);
      EXPECT_EQ(p.detailMaskOn, 0u);
      EXPECT_EQ(p.specularMultiplier, 3.0f);
      EXPECT_EQ(p.specularPower, 16.0f);
      EXPECT_EQ(p.fresnel, 0.125f);
      EXPECT_EQ(p.envMapFactor, 0.6f);
      EXPECT_EQ(p.envIntensity, 2.0f);
      EXPECT_EQ(p.envFactorB, 0.5f);
      EXPECT_EQ(p.bumpOn, 1u);
      EXPECT_EQ(p.objectSpaceNormalOn, 1u);
      EXPECT_EQ(p.detailFactor, 0.75f);
      EXPECT_EQ(p.detailWords[2], 13.0f);
      EXPECT_EQ(p.depthBiasedOn, 1u);
      EXPECT_EQ(p.nearFadeOn[1], 0u);
      EXPECT_EQ(p.nearFadeOn[2], 1u);
      EXPECT_EQ(p.depthBias, 0.05f);
      EXPECT_EQ(p.nearFade[2], 0.5f);
      EXPECT_EQ(m->colourStack.count, 1);
      EXPECT_EQ(p.diffuseLightingOn, 0u);
      EXPECT_EQ(p.specularLightingOn, 1u);
      // Fields added by later versions must come out as 0 from older blocks: this one starts with
      // version 8, instanceColourOn with version 9.
      EXPECT_EQ(p.secondListOn, version >= 8 ? 1u : 0u);
      EXPECT_EQ(p.fogOn, 1u);
      EXPECT_EQ(p.blendIndex, 3u);
      EXPECT_EQ(p.instanceColourOn, version >= 9 ? 1u : 0u);
    }
  }
}

TEST(PixelLitLoad, CutAndNewerBlocksFailKeepTheDefaultsAndRequestNothing) {
  zevmattest::CountingTextureSource source;
  testsupport::PixelLitValues v;
  // The last digit of each key matches the stage its texture is bound to. No 0xC2 is set for the
  // detail mask, which is why it is absent from the list at the end.
  v.colourKey = 0xC0;
  v.detailKey = 0xC1;
  v.shininessKey = 0xC3;
  v.envKey = 0xC4;
  v.bumpKey = 0xC5;
  const std::vector<uint8_t> full = PixelLitBlock(v, true);
  // Tries every length from empty to one byte short, each on a new material, so a value left
  // behind by one cut can't hide in the next.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    PixelLitPtr m = NewPixelLit(&source);
    EXPECT_FALSE(zevmattest::LoadBlock(*m, std::vector<uint8_t>(full.begin(), full.begin() + long(cut)), true))
        << cut;
    // The three values checked differ from those in the block (3, 2.0 and one modifier, as the
    // version test shows), so a load that applied fields before reaching the cut would be seen.
    EXPECT_EQ(m->p.blendIndex, 1u) << cut;
    EXPECT_EQ(m->p.colourMultiplier, 1.0f) << cut;
    EXPECT_EQ(m->colourStack.count, 0) << cut;
  }
  // One past the newest known version must be refused even though the block is complete.
  v.version = PixelLitTransparency::kNewestVersion + 1;
  PixelLitPtr newer = NewPixelLit(&source);
  EXPECT_FALSE(zevmattest::LoadBlock(*newer, PixelLitBlock(v, true), true));
  // All the failed loads above share this source, so one check covers them. It has to come before
  // the successful load, whose keys are then the only ones in the list, in block order.
  EXPECT_TRUE(source.keys.empty());
  PixelLitPtr m = NewPixelLit(&source);
  EXPECT_TRUE(zevmattest::LoadBlock(*m, full, true));
  EXPECT_EQ(source.keys, (std::vector<big::Key>{0xC0, 0xC1, 0xC3, 0xC4, 0xC5}));
}

// Damaged copies (stacks, versions and switches scrambled) are read or
// refused; a refused one leaves the material as it was and asks for no
// texture.
TEST(PixelLitLoad, DamagedBlocksAreReadOrRefusedWhole) {
  zevmattest::CountingTextureSource source;
  for (bool bigEndian : restest::kByteOrders) {
    restest::ReadDamagedVariants(PixelLitBlock(testsupport::PixelLitValues{}, bigEndian), bigEndian, [&source](StreamReader& reader) {
      PixelLitPtr m = NewPixelLit(&source);
      // Variants that load may ask for textures and the source is shared by all of them, so a
      // refused one is compared with the count just before its own load, not with zero.
      const size_t asked = source.keys.size();
      // For an accepted variant it is enough that reading finished; its values are not checked,
      // since the damage may have changed them.
      if (m->Load(reader)) return;
      EXPECT_TRUE(m->p.blendIndex == 1u && m->colourStack.count == 0);
      EXPECT_EQ(source.keys.size(), asked);
    });
  }
}

}  // namespace
