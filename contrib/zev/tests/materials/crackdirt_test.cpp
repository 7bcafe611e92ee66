// The crack-dirt decal material: its blend-state table, the entry, stages,
// registers and defines a build chooses in either render path, and its
// stored block in every version and both byte orders with damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/internalresources.h"
#include "core/base/texture.h"
#include "device/renderstates.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "materialprobe.h"
#include "materials/crackdirt.h"
#include "materials/materialtemplatemanager.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"

namespace {

// Lets unique_ptr end a material through its own Destroy in place of delete. The false means that
// texture references are not given back, which suits tests whose textures are fakes on the stack.
struct CrackDirtDestroyer {
  void operator()(Material* m) const { m->Destroy(false); }
};
using CrackDirtPtr = std::unique_ptr<CrackDirt, CrackDirtDestroyer>;

// Creates the material straight from the template, without a renderer's manager, so it belongs to
// no renderer and never reports the forward flag. Tests that depend on the render path use Made()
// instead.
CrackDirtPtr NewCrackDirt(zev::TextureSourceInterface* textures = nullptr) {
  return CrackDirtPtr(static_cast<CrackDirt*>(zevmattest::WithTextures(g_CrackDirtTemplate.Create(), textures)));
}

using CrackDirtFakeTexture = zevmattest::FakeTexture;

class CrackDirtOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  // Each define gets its own bit from 40 up, so a mask shows exactly which ones a build chose, and
  // the two techniques get different numbers so that the path taken can be told apart. The blend
  // states are built last because they need the device that Attach provides.
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    for (uint32_t i = 0; i < CrackDirtTemplate::kDefineCount; ++i) g_CrackDirtTemplate.defines[i] = 1ull << (40 + i);
    g_CrackDirtTemplate.deferredTechnique = 7;
    g_CrackDirtTemplate.forwardTechnique = 8;
    g_CrackDirtTemplate.BuildBlendStates(m_Renderer->GetDevice());
  }
  // The blend states are released before the renderer goes down, and before Reset puts the global
  // template back to its starting values. The render path is set back to 0 because a test may have
  // left it on forward.
  void TearDown() override {
    g_CrackDirtTemplate.Release();
    g_CrackDirtTemplate.Reset();
    zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
    rendererSettings.mu32_RenderPath = 0;
    m_Renderer->SetSettings(rendererSettings);
    RendererOnDevice::TearDown();
  }
  zev::GfxTexture* White() const {
    return m_Renderer->GetInternalResources().mp_Textures[zev::InternalResources::kWhite]->m_gfxTexture;
  }
  static zev::GfxTexture* Stage(zev::DrawMaterial* program, uint32_t stage) {
    // Searches the bindings by stage number, because their position in the list need not match the
    // stage. Null means that nothing is bound there, which differs from a stage bound to white.
    for (uint32_t i = 0; i < program->mu8_TextureCount; ++i)
      if (program->Textures()[i].mu32_Stage == stage) return program->Textures()[i].mp_Texture;
    return nullptr;
  }
  static uint64_t Define(CrackDirtTemplate::Define d) { return g_CrackDirtTemplate.defines[d]; }
  // A material made by the renderer's template manager, as loads make them.
  CrackDirtPtr Made() const {
    // The manager may be missing. The result is then an empty pointer, which callers check before
    // use.
    zev::MaterialTemplateManager* manager = zev::g_pMatTemplateManager.Get();
    return CrackDirtPtr(manager ? static_cast<CrackDirt*>(manager->CreateMaterial("Zev_material_CrackDirt")) : nullptr);
  }
  // The settings are read, changed in one field and written back whole, so the other settings keep
  // their values.
  void SetRenderPath(uint32_t path) {
    zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
    rendererSettings.mu32_RenderPath = path;
    m_Renderer->SetSettings(rendererSettings);
  }
};

TEST_F(CrackDirtOnRenderer, TheBlendTableWritesTheChannelsEachPatternCarries) {
  // The pattern's bits add up: a base of 0x700, then 0x7000 for bit 0, 0x70 for bit 1 and 0x7 for
  // bit 2. Pattern 5 is bits 0 and 2, so 0x700 + 0x7000 + 0x7 = 0x7707. Pattern 16, the one the
  // forward path uses, has the same mask as pattern 4.
  const struct {
    uint32_t pattern;
    uint16_t mask;
  } masks[] = {{0, 0x700},  {1, 0x7700}, {2, 0x770},  {3, 0x7770}, {4, 0x707},
               {5, 0x7707}, {6, 0x777},  {7, 0x7777}, {16, 0x707}};
  // Source and destination codes of the three sets.
  const uint32_t blends[3][2] = {{4, 5}, {4, 1}, {0, 2}};
  // The masks depend on the pattern alone and the blend codes on the set alone, so one table of
  // each covers the combinations.
  for (uint32_t s = 0; s < CrackDirtTemplate::kBlendSets; ++s) {
    for (const auto& m : masks) {
      const zev::BlendState* state = g_CrackDirtTemplate.blendStates[s][m.pattern];
      ASSERT_NE(state, nullptr) << s << "/" << m.pattern;
      // The write mask is in the low 16 bits of word 1. In word 0 the source code is in bits 4 to
      // 7 and the destination code in bits 8 to 11.
      EXPECT_EQ(state->mu32_Word1 & 0xFFFF, m.mask) << s << "/" << m.pattern;
      EXPECT_EQ(state->mu32_Word0 & zev::BlendStateDesc::kEnableBits, zev::BlendStateDesc::kEnableBits);
      EXPECT_EQ((state->mu32_Word0 >> 4) & 0xF, blends[s][0]) << s;
      EXPECT_EQ((state->mu32_Word0 >> 8) & 0xF, blends[s][1]) << s;
    }
  }
  // Release drops one reference per table entry (equal descriptors share
  // one state object); the table is then empty.
  zev::BlendState* shared = g_CrackDirtTemplate.blendStates[0][5];
  // Counts the table entries in all sets that point at this one object, since that is how many
  // references Release has to drop. The casts are there because the sum is an int and the object's
  // count is 16 bits wide.
  int16_t entries = 0;
  for (const auto& set : g_CrackDirtTemplate.blendStates)
    for (const zev::BlendState* state : set) entries = int16_t(entries + (state == shared));
  ASSERT_GE(entries, 2) << "patterns 5 and 21 write the same targets";
  // An extra reference of the test's own keeps the object alive through Release; without it the
  // count could reach zero and the read below would touch a freed state.
  ++shared->ms16_RefCount;
  const int16_t held = shared->ms16_RefCount;
  g_CrackDirtTemplate.Release();
  // With two entries on the object, for example, the count falls by exactly two. A smaller drop
  // would leak the state and a larger one would take the test's own reference.
  EXPECT_EQ(shared->ms16_RefCount, held - entries);
  EXPECT_EQ(g_CrackDirtTemplate.blendStates[0][5], nullptr);
  // Gives back the reference taken above.
  zev::ReleaseState(shared);
}

TEST_F(CrackDirtOnRenderer, BlendEntryAndTechniqueFollowTheTexturesModeAndPath) {
  CrackDirtFakeTexture diffuse, bump, specular;
  const struct {
    // In the deferred path the pattern is a sum: 1 for diffuse, 2 for specular, 4 for bump, so
    // diffuse and bump give 5 and all three give 7. The forward path uses 16 whatever the
    // textures. The set comes from the blend mode: 5 picks set 1, 11 picks set 2, and 7 falls back
    // to set 0.
    const char* what;
    bool specular;
    uint32_t blendMode;
    uint32_t renderPath;
    uint32_t set, pattern;
    bool unbias;
  } cases[] = {
      {"diffuse + bump, deferred", false, 0, 0, 0, 5, false},
      {"all three", true, 0, 0, 0, 7, false},
      {"mode 5 multiplies", false, 5, 0, 1, 5, false},
      {"mode 11 unbiases", false, 11, 0, 2, 5, true},
      {"mode 7 is mode 0", false, 7, 0, 0, 5, false},
      {"forward", true, 11, 1, 2, 16, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The path is set before the material is made and built, because the build picks its technique
    // and pattern from it.
    SetRenderPath(c.renderPath);
    // Made through the manager, since the render flags checked below need a material that knows
    // its renderer.
    CrackDirtPtr m = Made();
    ASSERT_NE(m, nullptr);
    m->p.diffuseTexture = &diffuse.holder;
    m->p.bumpTexture = &bump.holder;
    m->p.bumpOn = 1;
    if (c.specular) m->p.specularTexture = &specular.holder;
    m->p.blendMode = c.blendMode;
    m->EnsurePrograms(m_Renderer->GetFrameClock());
    zev::DrawMaterial* program = m->programs[0];
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->mp_BlendState, g_CrackDirtTemplate.blendStates[c.set][c.pattern]);
    EXPECT_EQ(program->mu8_Technique, c.renderPath == 1 ? 8 : 7);
    EXPECT_EQ((program->mu64_PixelDefines & Define(CrackDirtTemplate::kUnbiasAlbedo)) != 0, c.unbias);
    // Starts at a value that no case uses, so a call that wrote nothing would be caught. The mode
    // comes back as it was set: mode 7 reads as 7 although it draws with set 0.
    uint32_t mode = 99;
    m->GetDrawMode(&mode);
    EXPECT_EQ(mode, c.blendMode);
    EXPECT_EQ(m->ComputeRenderFlags(), (c.renderPath == 1 ? 0x20000000u : 0u) | 0x400u);
    // The third component of the fade row is 1 in the forward path and 0 in the deferred one, so
    // the shader constants change with the path as well as the technique.
    const float fade = program->VertexConstants()[0][2];
    EXPECT_EQ(fade, c.renderPath == 1 ? 1.0f : 0.0f);
    // The textures belong to the test, so the pointers are cleared before the material goes away.
    m->p.diffuseTexture = m->p.bumpTexture = m->p.specularTexture = nullptr;
  }
  // The diffuse switch alone picks pattern 1 even without its texture.
  zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
  // The last case left the renderer on the forward path, where the pattern would be 16 regardless
  // of the switches.
  rendererSettings.mu32_RenderPath = 0;
  m_Renderer->SetSettings(rendererSettings);
  CrackDirtPtr bare = NewCrackDirt();
  bare->EnsurePrograms(m_Renderer->GetFrameClock());
  ASSERT_NE(bare->programs[0], nullptr);
  EXPECT_EQ(bare->programs[0]->mp_BlendState, g_CrackDirtTemplate.blendStates[0][1]);
  EXPECT_EQ(bare->ComputeRenderFlags(), 0x200u);
  bare->p.diffuseOn = 0;
  // The switch is read when a program is built, so the old program has to be dropped before the
  // change can show.
  bare->InvalidatePrograms();
  bare->EnsurePrograms(m_Renderer->GetFrameClock());
  EXPECT_EQ(bare->programs[0]->mp_BlendState, g_CrackDirtTemplate.blendStates[0][0]);
}

// The forward flag follows the render path of the renderer whose manager
// made the material, not of whichever renderer the process has.
TEST_F(CrackDirtOnRenderer, TheForwardFlagFollowsTheRendererThatMadeTheMaterial) {
  // Set before the material is made; the last check switches it back to show that the material
  // does not keep a copy of the path.
  SetRenderPath(1);
  CrackDirtPtr made = Made();
  ASSERT_NE(made, nullptr);
  CrackDirtPtr copy(static_cast<CrackDirt*>(made->Clone(false)));
  ASSERT_NE(copy, nullptr);
  CrackDirtPtr unowned = NewCrackDirt();
  {
    // With the process-wide renderer gone for this scope, the flag can only come from the renderer
    // that the material itself remembers.
    zevcoretest::WithoutProcessRenderer none;
    EXPECT_EQ(made->ComputeRenderFlags(), 0x20000000u | 0x200u);
    EXPECT_EQ(copy->ComputeRenderFlags(), 0x20000000u | 0x200u) << "a copy belongs to the same renderer";
  }
  EXPECT_EQ(unowned->ComputeRenderFlags(), 0x200u) << "made without a renderer: never forward";
  SetRenderPath(0);
  // The same object changes its answer without a rebuild, so the path is looked up at each call
  // and a caller should not keep an old result.
  EXPECT_EQ(made->ComputeRenderFlags(), 0x200u) << "the renderer's path as it is now";
}

TEST_F(CrackDirtOnRenderer, StagesRegistersAndDefinesFollowWhatIsUsed) {
  // The numbers 9 and 32 are texture formats that the build reacts to: the first brings in
  // kDxt1Diffuse and the second kNormalMapBC5.
  CrackDirtFakeTexture dxt1(9), bc5(32), specular, noise;
  CrackDirtPtr m = NewCrackDirt();
  m->p.diffuseTexture = &dxt1.holder;
  m->p.bumpTexture = &bc5.holder;
  m->p.bumpOn = 1;
  m->p.specularTexture = &specular.holder;
  m->p.noiseTexture = &noise.holder;  // switch off: not used
  m->p.uv2DetailsOn = 1;
  // The first pixel row is the colour times the multiplier of 2: 0.5 becomes 1, the two untouched
  // components go from 1 to 2, and 0.25 becomes 0.5.
  m->p.diffuseColour[0] = 0.5f;
  m->p.diffuseColour[3] = 0.25f;
  m->p.diffuseMultiplier = 2.0f;
  // The range is uploaded as its two ends, not as centre and half width: 0.4 - 0.1 = 0.3 and 0.4 +
  // 0.1 = 0.5.
  m->p.rangeCentre = 0.4f;
  m->p.rangeHalfWidth = 0.1f;
  m->p.noiseA = 3.0f;
  m->p.noiseB = 0.7f;
  m->p.noiseC = 0.2f;
  m->p.valueD = 0.9f;
  // Equal distances would make the divisor end * end - start * start zero, which is the edge case
  // checked below.
  m->p.fadeStart = m->p.fadeEnd = 50.0f;
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  zev::DrawMaterial* program = m->programs[0];
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(Stage(program, CrackDirt::kDiffuseStage), dxt1.holder.m_gfxTexture);
  EXPECT_EQ(Stage(program, CrackDirt::kBumpStage), bc5.holder.m_gfxTexture);
  EXPECT_EQ(Stage(program, CrackDirt::kSpecularStage), specular.holder.m_gfxTexture);
  // A stage without a usable texture gets white and not an empty binding. The mask has no texture
  // here, while the noise has one but its switch is off; both end up the same.
  EXPECT_EQ(Stage(program, CrackDirt::kMaskStage), White());
  EXPECT_EQ(Stage(program, CrackDirt::kNoiseStage), White());
  const uint64_t pixel = program->mu64_PixelDefines, vertex = program->mu64_VertexDefines;
  for (auto d : {CrackDirtTemplate::kDiffuse, CrackDirtTemplate::kDxt1Diffuse, CrackDirtTemplate::kSpecular,
                 CrackDirtTemplate::kBump, CrackDirtTemplate::kNormalMapBC5})
    EXPECT_NE(pixel & Define(d), 0u) << d;
  EXPECT_EQ(pixel & Define(CrackDirtTemplate::kNoise), 0u) << "noise switch off";
  EXPECT_EQ(pixel & Define(CrackDirtTemplate::kMask), 0u) << "no mask texture";
  EXPECT_EQ(vertex & Define(CrackDirtTemplate::kNormalMapBC5), 0u) << "the second mask only";
  EXPECT_NE(vertex & Define(CrackDirtTemplate::kUV2Details), 0u);
  EXPECT_EQ(vertex & Define(CrackDirtTemplate::kMask), 0u);
  // Colour times multiplier; range and noise rows.
  const float expected[3][4] = {{1.0f, 2.0f, 2.0f, 0.5f}, {-1.0f, 0.3f, 0.5f, 3.0f}, {0.2f, 0.7f, -1.0f, 0.9f}};
  EXPECT_EQ(program->mu8_FirstPixelRegister, 0u);
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(program->PixelConstants()[r][i], expected[r][i]) << r << "," << i;
  // Fade start = end: the start is pulled just below, so the row is finite
  // and reaches 0 at the end distance.
  EXPECT_EQ(program->mu8_FirstVertexRegister, CrackDirt::kFadeRegister);
  const float* fade = program->VertexConstants()[0];
  // The same float arithmetic as the expected row: 50 * 50 - 49.999 * 49.999 is about 0.1, so the
  // slope is about -10 and the offset about 25000. The fade runs over the squared distance, which
  // is why 2500 is put in to find the zero at distance 50.
  const float s = 50.0f - 0.001f;
  EXPECT_FLOAT_EQ(fade[0], -1.0f / (2500.0f - s * s));
  EXPECT_TRUE(std::isfinite(fade[0]) && std::isfinite(fade[1]));
  EXPECT_NEAR(fade[0] * 2500.0f + fade[1], 0.0f, 1e-3f);

  // Specular without diffuse: x and y of the colour become 1; the mask
  // switch on with a texture adds the mask to both masks.
  CrackDirtFakeTexture mask;
  m->p.diffuseTexture = nullptr;
  m->p.maskTexture = &mask.holder;
  m->InvalidatePrograms();
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  // The old program was dropped by InvalidatePrograms, so the pointer is fetched again before
  // anything is read through it.
  program = m->programs[0];
  EXPECT_FLOAT_EQ(program->PixelConstants()[0][0], 1.0f);
  EXPECT_FLOAT_EQ(program->PixelConstants()[0][1], 1.0f);
  // Only x and y are forced to 1; z is still 1 times the multiplier of 2.
  EXPECT_FLOAT_EQ(program->PixelConstants()[0][2], 2.0f);
  EXPECT_EQ(Stage(program, CrackDirt::kDiffuseStage), White());
  EXPECT_EQ(Stage(program, CrackDirt::kMaskStage), mask.holder.m_gfxTexture);
  EXPECT_NE(program->mu64_PixelDefines & Define(CrackDirtTemplate::kMask), 0u);
  EXPECT_NE(program->mu64_VertexDefines & Define(CrackDirtTemplate::kMask), 0u);
  EXPECT_EQ(program->mu64_PixelDefines & Define(CrackDirtTemplate::kDiffuse), 0u);
  // The mask texture was declared after the material and so is destroyed before it. Putting the
  // parameters back to their defaults clears that pointer, and the others with it, while the
  // textures still exist.
  m->p = CrackDirtParams();
}

TEST(CrackDirt, ParametersStagesAndCopies) {
  CrackDirtPtr m = NewCrackDirt();
  // Ids 2 and 0x10006 reach the same value, the fourth component of the diffuse colour: what is
  // written through one is read through the other.
  EXPECT_EQ(m->SetFloatParam(2, 0.3f), 1u);
  EXPECT_EQ(m->GetFloatParam(0x10006), 0.3f);
  EXPECT_EQ(m->SetFloatParam(0x10006, 0.6f), 1u);
  EXPECT_EQ(m->p.diffuseColour[3], 0.6f);
  EXPECT_EQ(m->GetFloatParam(3), -1.0f);
  uint8_t stages[8];
  m->GetTextureStages(stages);
  // The three entries with a stage are 0, 2 and 4; the rest hold 0xFF, which cannot be mistaken
  // for stage 0 in entry 2.
  const uint8_t want[8] = {3, 0xFF, 0, 0xFF, 4, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(stages[i], want[i]) << i;
  EXPECT_EQ(m->GetExcludedRenderFlags(), 0x2u);
  m->p.fadeEnd = 77.0f;
  // Changed from its default of 1, so the copy is shown to carry stored values too.
  m->p.storedOnes[4] = 5.0f;
  m->m_Stack.Add("Zev_UVModifier_Translation");
  std::unique_ptr<Material, CrackDirtDestroyer> copy(m->Clone(false));
  ASSERT_NE(copy, nullptr);
  const auto& other = static_cast<const CrackDirt&>(*copy);
  EXPECT_EQ(other.p.fadeEnd, 77.0f);
  EXPECT_EQ(other.p.storedOnes[4], 5.0f);
  EXPECT_EQ(other.p.diffuseColour[3], 0.6f);
  EXPECT_EQ(other.m_Stack.count, 1);
  // Reset brings back the default fade distance and also empties the modifier stack, which is not
  // part of the parameters.
  m->Reset();
  EXPECT_EQ(m->p.fadeEnd, 50.0f);
  EXPECT_EQ(m->m_Stack.count, 0);
}

// Turns the values into the bytes of a stored block. The version inside the values decides which
// fields are written, so the loads below get blocks in the older layouts too.
std::vector<uint8_t> CrackDirtBlock(const testsupport::CrackDirtValues& v, bool bigEndian) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::WriteCrackDirt(w, v);
  return w.Payload();
}


TEST(CrackDirtLoad, EveryVersionInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    for (uint32_t version : {6u, 7u, 8u, 9u, 10u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      testsupport::CrackDirtValues v;
      v.version = version;
      const std::vector<uint8_t> bytes = CrackDirtBlock(v, bigEndian);
      CrackDirtPtr m = NewCrackDirt();
      uint32_t consumed = 0;
      ASSERT_TRUE(zevmattest::LoadBlock(*m, bytes, bigEndian, &consumed));
      EXPECT_EQ(consumed, bytes.size());
      const CrackDirtParams defaults;
      // A block older than version 7 is read to its end but its values are not taken over, so the
      // load succeeds and the material keeps its defaults.
      if (version < 7) {
        EXPECT_EQ(m->p.fadeEnd, defaults.fadeEnd) << "defaults kept";
        continue;
      }
      EXPECT_EQ(m->p.uv2DetailsOn, 1u);
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m->p.diffuseColour[i], v.diffuseColour[i]) << i;
        EXPECT_EQ(m->p.specularColour[i], v.specularColour[i]) << i;
        EXPECT_EQ(m->p.storedZeros[i], v.storedZeros[i]) << i;
      }
      EXPECT_EQ(m->p.diffuseMultiplier, 2.0f);
      EXPECT_EQ(m->p.specularMultiplier, 3.0f);
      EXPECT_EQ(m->p.maskOn, 0u);
      // The fields came in by steps: these five from version 8, the three storedLate values from
      // 9, and the range and noise values from 10. Older blocks leave them at the defaults given
      // on the right.
      for (int i = 0; i < 5; ++i) EXPECT_EQ(m->p.storedOnes[i], version >= 8 ? v.storedOnes[i] : 1.0f) << i;
      EXPECT_EQ(m->p.valueD, 0.75f);
      EXPECT_EQ(m->p.storedPair[1], 32.0f);
      EXPECT_EQ(m->p.blendMode, 11u);
      EXPECT_EQ(m->p.fadeStart, 10.0f);
      EXPECT_EQ(m->p.fadeEnd, 20.0f);
      // The modifier stack is stored with the material from version 7 on, and the block holds one
      // modifier.
      EXPECT_EQ(m->m_Stack.count, 1);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(m->p.storedLate[i], version >= 9 ? v.storedLate[i] : 0.0f) << i;
      EXPECT_EQ(m->p.rangeCentre, version >= 10 ? 0.4f : 0.5f);
      EXPECT_EQ(m->p.rangeHalfWidth, version >= 10 ? 0.3f : 0.5f);
      EXPECT_EQ(m->p.noiseA, version >= 10 ? 4.0f : 2.0f);
      EXPECT_EQ(m->p.noiseOn, version >= 10 ? 1u : 0u) << "older data leaves the noise off";
      EXPECT_EQ(m->p.noiseB, version >= 10 ? 0.6f : 0.5f);
      EXPECT_EQ(m->p.noiseC, version >= 10 ? 0.2f : 0.0f);
    }
  }
}

TEST(CrackDirtLoad, CutNewerAndDamagedBlocksFailKeepDefaultsAndRequestNothing) {
  zevmattest::CountingTextureSource source;
  testsupport::CrackDirtValues v;
  // Each texture gets a different key, so the list of requests shows which were made and in what
  // order.
  v.diffuse = 0xD0;
  v.mask = 0xD1;
  v.specular = 0xD2;
  v.bump = 0xD3;
  v.noise = 0xD4;
  const std::vector<uint8_t> full = CrackDirtBlock(v, true);
  // Every prefix shorter than the block has to fail, even with only the last byte missing. By then
  // nearly all values have been read, so nothing may be written to the material or requested until
  // the whole block is known to be good.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    CrackDirtPtr m = NewCrackDirt(&source);
    EXPECT_FALSE(zevmattest::LoadBlock(*m, std::vector<uint8_t>(full.begin(), full.begin() + long(cut)), true)) << cut;
    // The full block would give a fade end of 20, blend mode 11 and one modifier, so these
    // defaults show that no part of the cut block was kept.
    EXPECT_EQ(m->p.fadeEnd, 50.0f) << cut;
    EXPECT_EQ(m->p.blendMode, 0u) << cut;
    EXPECT_EQ(m->m_Stack.count, 0) << cut;
  }
  // One above the newest known version: the layout is unknown, so the load has to refuse it
  // instead of reading it as the newest one.
  v.version = CrackDirt::kNewestVersion + 1;
  CrackDirtPtr newer = NewCrackDirt(&source);
  EXPECT_FALSE(zevmattest::LoadBlock(*newer, CrackDirtBlock(v, true), true));
  // Covers the cut blocks and the newer one together, since they share the source, and has to come
  // before the good load adds its five requests.
  EXPECT_TRUE(source.keys.empty());
  CrackDirtPtr m = NewCrackDirt(&source);
  EXPECT_TRUE(zevmattest::LoadBlock(*m, full, true));
  // The requests come in the order diffuse, mask, specular, bump, noise.
  EXPECT_EQ(source.keys, (std::vector<big::Key>{0xD0, 0xD1, 0xD2, 0xD3, 0xD4}));
}

}  // namespace
