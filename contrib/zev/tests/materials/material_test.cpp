// Materials: the template manager's lookups and pending shader set-up, the
// program build and rebuild protocol, copies between classes, and
// BasicOpaque's programs, parameters and stored blocks in both byte orders.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/shaderkeys.h"
#include "kernel/game/gamedescriptor.h"
#include "lighting/renderstatetables.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "materialprobe.h"
#include "materials/basicopaque.h"
#include "materials/materiallist.h"
#include "materials/materialtemplatemanager.h"
#include "materials/skymat.h"
#include "lighting/texturesource.h"
#include "core/base/texture.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/zev/materialwriter.h"
#include "testsupport/zev/rendererkinds.h"

namespace zevmattest {
namespace {

using zev::MaterialTemplateManager;

// Deleter for MaterialPtr. Materials made by a template's Create, by CreateMaterial or by Clone
// end through their own Destroy instead of a plain delete, and also when a failed ASSERT leaves
// the test early.
struct MaterialDestroyer {
  void operator()(Material* m) const { m->Destroy(false); }
};
using MaterialPtr = std::unique_ptr<Material, MaterialDestroyer>;

// g_ProbeTemplate is a global that other tests use too, so its switches and counters are set
// before the manager is made and the call counts below start from zero.
TEST(MaterialTemplates, NamesFindOneTemplateAndTemplatesStayPendingUntilInitialised) {
  g_ProbeTemplate.effectAvailable = false;
  // Planted so that the check after RegisterTemplate holds only if registering itself writes the
  // pending mark.
  g_ProbeTemplate.effect = 7;  // left over from anything before
  g_ProbeTemplate.initCalls = 0;
  MaterialTemplateManager manager;
  // The renderer's classes, in the order their template indexes follow; a
  // class of the tests' own is known only once registered.
  const auto& classes = testsupport::kMaterialClassNames;
  // Must be an ASSERT: the loop runs to the manager's count and indexes classes with it, so a
  // larger count would read past the array.
  ASSERT_EQ(manager.GetTemplateCount(), std::size(classes));
  for (uint32_t i = 0; i < manager.GetTemplateCount(); ++i) {
    EXPECT_STREQ(manager.GetTemplate(i)->GetClassName(), classes[i]) << i;
    EXPECT_EQ(manager.GetTemplate(i)->effect, MaterialTemplate::kEffectPending) << i;
  }
  EXPECT_EQ(manager.FindTemplate("testprobe"), nullptr);
  manager.RegisterTemplate(&g_ProbeTemplate);
  // A registered template is appended: its index is the number of built-in classes, and the
  // indexes before it do not move.
  EXPECT_EQ(manager.GetTemplate(static_cast<uint32_t>(std::size(classes))), &g_ProbeTemplate);
  EXPECT_EQ(g_ProbeTemplate.effect, MaterialTemplate::kEffectPending) << "registering resets it";

  // Short and prefixed spellings in mixed case must give the same template object, compared by
  // address.
  for (const char* name : {"basicopaque", "BASICOPAQUE", "Zev_material_BasicOpaque", "zev_MATERIAL_basicopaque"})
    EXPECT_EQ(manager.FindTemplate(name), &g_BasicOpaqueTemplate) << name;
  EXPECT_EQ(manager.FindTemplate("SkyMat"), &g_SkyTemplate) << "short names take the prefix";
  EXPECT_EQ(manager.FindTemplate("Zev_material_NoSuchClass"), nullptr);
  EXPECT_EQ(manager.CreateMaterial("Zev_material_NoSuchClass"), nullptr);
  // Too long for the prefixed buffer: looked up as given, not overrun.
  EXPECT_EQ(manager.FindTemplate(std::string(300, 'x').c_str()), nullptr);

  MaterialPtr probe(manager.CreateMaterial("testprobe"));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(&probe->GetTemplate(), &g_ProbeTemplate);

  // Trace of initCalls: two calls without an effect give 2, the third finds the effect and gives
  // 3, and the fourth passes the template over, so the count stays 3.
  manager.InitPendingTemplates(nullptr);
  manager.InitPendingTemplates(nullptr);
  EXPECT_EQ(g_ProbeTemplate.initCalls, 2u) << "tried again while its effect is missing";
  EXPECT_TRUE(g_ProbeTemplate.IsPending());
  g_ProbeTemplate.effectAvailable = true;
  manager.InitPendingTemplates(nullptr);
  manager.InitPendingTemplates(nullptr);
  EXPECT_EQ(g_ProbeTemplate.initCalls, 3u) << "never initialised again once found";
  EXPECT_EQ(g_ProbeTemplate.effect, 3);
  // The template outlives this test, so the switch goes back to the value the test began with.
  g_ProbeTemplate.effectAvailable = false;
}

// Follows one probe through its rebuilds. The builds counter reads 1 after the first
// EnsurePrograms, 2 after the generation moves on and 3 after InvalidatePrograms; the repeated
// calls in between return 0 and build nothing.
TEST(MaterialBase, ProgramsRebuildOncePerGenerationAndCopiesKeepTheirClass) {
  // Declared before the material on purpose: locals are destroyed in reverse order, so the records
  // are still there when the material and its programs go.
  zev::RenderContext context;  // the programs' records
  const zev::FrameClock frame{0, 0.0f, &context};
  MaterialPtr probe(g_ProbeTemplate.Create());
  auto* m = static_cast<ProbeMaterial*>(probe.get());
  zev::DrawMaterial* out[5] = {};
  uint32_t flags[5] = {};
  // Set by hand, so that the flag word GetPrograms hands back beside the program can be recognised
  // as the material's own.
  m->renderFlags = 0x61;
  EXPECT_EQ(m->EnsurePrograms(frame), 1u);
  EXPECT_EQ(m->EnsurePrograms(frame), 0u);
  EXPECT_EQ(m->GetPrograms(frame, out, flags), 1u);
  EXPECT_EQ(out[0], m->programs[0]);
  EXPECT_EQ(flags[0], 0x61u);
  EXPECT_EQ(m->builds, 1u);
  // Makes programs that were built earlier count as stale without touching the material; the next
  // EnsurePrograms rebuilds once and then settles again.
  zev::AdvanceShaderGeneration();
  EXPECT_EQ(m->EnsurePrograms(frame), 1u);
  EXPECT_EQ(m->EnsurePrograms(frame), 0u);
  m->InvalidatePrograms();
  EXPECT_EQ(m->EnsurePrograms(frame), 1u);
  EXPECT_EQ(m->builds, 3u);

  // The disabled bit reaches the program as "not drawable".
  m->flags |= Material::kFlagDisabled;
  m->renderStateValue = 0x1234;
  // The two fields above are written directly and take effect only in a newly built program.
  // Without this call EnsurePrograms would find the programs current and keep the old one.
  m->InvalidatePrograms();
  m->EnsurePrograms(frame);
  EXPECT_FALSE(m->programs[0]->mu8_Flags & zev::DrawMaterial::kDrawable);
  const void* state = m->programs[0]->m_Commands.Find(Material::kRenderStateKind);
  ASSERT_NE(state, nullptr) << "the render-state record";
  // Find returns the start of the record, and the state value is its second 32-bit word.
  EXPECT_EQ(static_cast<const uint32_t*>(state)[1], 0x1234u);

  // Copies: across classes refused and nothing changed; within a class the
  // copy has no name, no programs and one more reference on the list.
  restest::FakePreloader preloader;
  auto* list = new MaterialList;
  // Reference count of the list from here on: 1 when registered, 2 once the material links it, 1
  // after the preloader's Release, 2 while the clone lives and 1 again when the clone is
  // destroyed.
  preloader.Register(1, list);
  m->SetName("probe", 5);
  m->SetLinkedList(list);
  preloader.Release(list);  // the material holds the only reference now
  m->p.value = 4.5f;
  MaterialPtr opaque(g_BasicOpaqueTemplate.Create());
  // Differs from the default of 12, so a refused copy that still reset the parameters would be
  // noticed.
  static_cast<BasicOpaque*>(opaque.get())->p.specularPower = 7.0f;
  // The refusal is tried in both directions, since either class may be the target. The answer is 0
  // and the target's own value stays.
  EXPECT_EQ(opaque->CopyFrom(*m, false), 0u);
  EXPECT_EQ(static_cast<BasicOpaque*>(opaque.get())->p.specularPower, 7.0f);
  EXPECT_EQ(m->CopyFrom(*opaque, false), 0u);
  EXPECT_EQ(m->p.value, 4.5f);

  MaterialPtr copy(m->Clone(false));
  ASSERT_NE(copy, nullptr);
  auto* c = static_cast<ProbeMaterial*>(copy.get());
  EXPECT_EQ(c->p.value, 4.5f);
  EXPECT_EQ(c->name, nullptr);
  EXPECT_FALSE(c->HasPrograms());
  EXPECT_EQ(c->linkedList, list);
  EXPECT_EQ(preloader.GetRefCount(list), 2);
  // Destroying the clone must give back the one reference it took, leaving the original's link
  // intact.
  copy.reset();
  EXPECT_EQ(preloader.GetRefCount(list), 1);
}

// BasicOpaque on a started renderer: the shader defines get distinct bits
// of the tests' own (restored afterwards).
class BasicOpaqueTest : public zevcoretest::RendererOnDevice {
 protected:
  // The base makes the renderer and Attach starts it; both must come before the defines, because
  // the last two are set on the renderer's device.
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // Saves each define before replacing it. Define i becomes bit i, so index 3 becomes 8. The
    // count must stay at or below 40 to keep clear of the two environment box bits set below.
    for (uint32_t i = 0; i < BasicOpaqueTemplate::kDefineCount; ++i) {
      m_savedDefines[i] = g_BasicOpaqueTemplate.defines[i];
      g_BasicOpaqueTemplate.defines[i] = 1ull << i;
    }
    // Bits 40 and 41 fall in the upper half of a 64-bit mask. Seen as 32-bit words they are bits 8
    // and 9 of the upper word, which is where the tests look for them with 3u << 8.
    m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineBoxEnv0, 1ull << 40);
    m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineBoxEnv1, 1ull << 41);
  }
  // Undoes what SetUp and the tests changed. The base goes last, because the settings are written
  // through m_Renderer.
  void TearDown() override {
    for (uint32_t i = 0; i < BasicOpaqueTemplate::kDefineCount; ++i)
      g_BasicOpaqueTemplate.defines[i] = m_savedDefines[i];
    // Reads the whole settings record and writes it back with one field changed, so the other
    // settings keep their values. A test may have left the path at 1.
    zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
    rendererSettings.mu32_RenderPath = 0;
    m_Renderer->SetSettings(rendererSettings);
    RendererOnDevice::TearDown();
  }
  // Mirrors the mapping that SetUp installs, so it is right only while the fixture's defines are
  // in place.
  static uint64_t Bit(uint32_t define) { return 1ull << define; }
  const Texture* Internal(uint32_t slot) const { return m_Renderer->GetInternalResources().mp_Textures[slot]; }
  // A texture the material may bind: an internal one, borrowed.
  Texture* Borrowed(uint32_t slot) const { return const_cast<Texture*>(Internal(slot)); }
  // Built for the fixture's renderer, as its frame would build it.
  zev::DrawMaterial* Build(BasicOpaque& m) const {
    // Tests write m.p directly, which does not mark programs stale; without this the previous
    // program would be returned. Callers take the returned pointer anew after each build.
    m.InvalidatePrograms();
    m.EnsurePrograms(m_Renderer->GetFrameClock());
    return m.programs[0];
  }
  // Puts the parameters back to their defaults, so the material no longer points at textures it
  // does not own when it is destroyed. Tests that use Borrowed call this last.
  static void ReturnBorrowed(BasicOpaque& m) { m.p = BasicOpaque::Parameters(); }

  uint64_t m_savedDefines[BasicOpaqueTemplate::kDefineCount] = {};
};

TEST_F(BasicOpaqueTest, TheSecondProjectShowsObsoleteColourTexturesOutsideLevelDesign) {
  // The project selection is process-wide: make or borrow the list and put
  // its selection back after.
  GameDescriptorList* made = g_pGameDescriptorList ? nullptr : new GameDescriptorList();
  if (made) g_pGameDescriptorList = made;
  // Read after the list is made or borrowed, so there is a selection to put back in either case.
  const int32_t savedSelection = g_pGameDescriptorList->GetSelected();
  MaterialTemplateManager* manager = zev::g_pMatTemplateManager.Get();
  ASSERT_NE(manager, nullptr);
  MaterialPtr material(manager->CreateMaterial("basicopaque"));
  ASSERT_NE(material, nullptr);
  auto& m = static_cast<BasicOpaque&>(*material);
  const Texture* colour = Internal(zev::InternalResources::kSolidBlack);
  const Texture* obsolete = Internal(zev::InternalResources::kObsoleteMaterial);
  ASSERT_NE(obsolete, nullptr);
  // A material standing in for a damaged stored block shows the
  // checkerboard whatever its colour layer and project.
  const struct {
    int32_t project;
    uint32_t levelDesign;
    bool withColour;
    uint32_t damaged;
    const Texture* bound;
  } cases[] = {
      {1, 0, true, 0, obsolete},
      {1, 1, true, 0, colour},
      {0, 0, true, 0, colour},
      {-1, 0, true, 0, colour},
      {1, 0, false, 0, Internal(zev::InternalResources::kWhite)},
      {0, 0, false, 1, obsolete},
      {0, 1, true, 1, obsolete},
  };
  // Project 1 with a colour texture and no level-design flag shows the checkerboard. Setting the
  // flag, or selecting 0 or -1, shows the colour texture. Without a colour texture project 1 gives
  // white, so the project rule replaces a texture that is present and does not fill a gap.
  for (const auto& c : cases) {
    g_pGameDescriptorList->Select(c.project);
    m.p.colourTexture = c.withColour ? Borrowed(zev::InternalResources::kSolidBlack) : nullptr;
    m.p.m_isLevelDesignMaterial = c.levelDesign;
    m.p.m_standsForDamaged = c.damaged;
    // The texture is chosen while the program is built, so the selection and the parameters have
    // to be set before this call.
    zev::DrawMaterial* program = Build(m);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->Textures()[0].mu32_Stage, 0u);
    // Programs hold the graphics texture inside a Texture, not the Texture itself, so that is what
    // is compared.
    EXPECT_EQ(program->Textures()[0].mp_Texture, c.bound->m_gfxTexture)
        << "project " << c.project << " level design " << c.levelDesign << " colour " << c.withColour
        << " damaged " << c.damaged;
  }
  ReturnBorrowed(m);
  g_pGameDescriptorList->Select(savedSelection);
  if (made) {
    // The global is cleared before the delete, so it never points at a freed list.
    g_pGameDescriptorList = nullptr;
    delete made;
  }
}

// One material passes through several builds and keeps its parameters between them, so later
// checks depend on values set earlier, such as the detail texture.
TEST_F(BasicOpaqueTest, ProgramsBindWhiteWithoutColourAndFillTheLightingRegister) {
  MaterialTemplateManager* manager = zev::g_pMatTemplateManager.Get();
  ASSERT_NE(manager, nullptr) << "made by the renderer";
  MaterialPtr material(manager->CreateMaterial("basicopaque"));
  ASSERT_NE(material, nullptr);
  auto& m = static_cast<BasicOpaque&>(*material);
  m.p.specularPower = 12.0f;
  m.p.environmentB = 0.5f;
  m.p.fresnel = 1.0f;
  m.p.environmentIntensity = 2.0f;
  m.p.maskOn = 1;
  m.p.detailTexture = Borrowed(zev::InternalResources::kSolidBlack);  // present but no colour texture

  zev::DrawMaterial* program = Build(m);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->mp_BlendState, nullptr) << "the G-buffer path does not blend";
  ASSERT_EQ(program->mu8_TextureCount, 1) << "no detail texture without a colour texture";
  EXPECT_EQ(program->Textures()[0].mu32_Stage, 0u);
  EXPECT_EQ(program->Textures()[0].mp_Texture, Internal(zev::InternalResources::kWhite)->m_gfxTexture);
  EXPECT_FALSE(program->mu8_Flags & zev::DrawMaterial::kAlphaTested);
  EXPECT_EQ(program->mp_ExtraTexture, nullptr);
  EXPECT_EQ(program->mu8_AtlasFlags & zev::DrawMaterial::kUsesAtlas, 0);
  // Six pixel registers, 0 to 5, make register 5 read below the last one filled.
  EXPECT_EQ(program->mu8_PixelCount, 6);
  const float* r5 = program->PixelConstants()[5];
  EXPECT_FLOAT_EQ(r5[0], 12.0f);
  // The environment intensity of 2.0 is stored divided by 100 on this path. The forward path
  // further down stores the same 2.0 as it is.
  EXPECT_FLOAT_EQ(r5[1], 0.02f);
  EXPECT_FLOAT_EQ(r5[2], 0.1f);
  EXPECT_FLOAT_EQ(r5[3], 8.0f);
  EXPECT_FALSE(program->mu64_PixelDefines & Bit(BasicOpaqueTemplate::kFresnel)) << "fresnel 1.0";
  EXPECT_FALSE(program->mu64_PixelDefines & Bit(BasicOpaqueTemplate::kDiffuseDetail));
  // Word 3 is the upper half of the allowed pixel defines. The box bits 40 and 41 appear there as
  // 40 - 32 = 8 and 9.
  EXPECT_TRUE(program->mu32_Allowed[3] & (3u << 8)) << "environment boxes stay allowed";
  EXPECT_EQ(m.ComputeRenderFlags(), 0x61u);

  // Just below 1.0 is enough to switch the fresnel define on; exactly 1.0 left it off in the first
  // build.
  m.p.fresnel = 0.99f;
  m.p.environmentIntensity = 0.0f;
  program = Build(m);
  EXPECT_TRUE(program->mu64_PixelDefines & Bit(BasicOpaqueTemplate::kFresnel));
  EXPECT_EQ(program->mu32_Allowed[3] & (3u << 8), 0u) << "no environment light, no environment boxes";
  // The lower word stays full, so dropping the environment boxes takes no other define of that
  // half away.
  EXPECT_EQ(program->mu32_Allowed[2], 0xFFFFFFFFu);

  // With a colour texture: detail bound, alpha test on the colour texture.
  m.p.colourTexture = Borrowed(zev::InternalResources::kTransparentBlack);
  m.p.shininess = 0.0f;
  program = Build(m);
  // The detail texture set at the start is still in the parameters. It was held back while there
  // was no colour texture, and now the count goes from 1 to 2.
  ASSERT_EQ(program->mu8_TextureCount, 2);
  EXPECT_EQ(program->Textures()[0].mp_Texture, m.p.colourTexture->m_gfxTexture);
  EXPECT_EQ(program->Textures()[1].mu32_Stage, 1u);
  EXPECT_TRUE(program->mu8_Flags & zev::DrawMaterial::kAlphaTested);
  // The tested texture travels with the program for the depth and shadow
  // passes, with the reference and the texture-coordinate scale.
  EXPECT_EQ(program->mp_ExtraTexture, m.p.colourTexture->m_gfxTexture);
  EXPECT_EQ(program->mp_ExtraSampler, m.p.colourTexture->m_samplerState);
  EXPECT_FLOAT_EQ(program->mf_PixelScalar, m.p.alphaReference);
  // The scale is the reciprocal of the atlas size: a size of 4 would give 0.25.
  EXPECT_FLOAT_EQ(program->mf_VertexScalar, 1.0f / static_cast<float>(m.p.atlasUV1Size));
  const uint64_t both = Bit(BasicOpaqueTemplate::kDiffuseDetail);
  EXPECT_EQ(program->mu64_VertexDefines & both, both);
  EXPECT_EQ(program->mu64_PixelDefines & both, both);
  EXPECT_FALSE(program->mu64_PixelDefines & Bit(BasicOpaqueTemplate::kShininess)) << "shininess 0";
  // The alpha reference is stored twice: in the last component of pixel register 1 for this
  // program's own test, and in mf_PixelScalar beside the extra texture.
  EXPECT_FLOAT_EQ(program->PixelConstants()[1][3], m.p.alphaReference);

  // The forward path keeps register 5 unscaled and sets vertex register 12.
  zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
  rendererSettings.mu32_RenderPath = 1;
  m_Renderer->SetSettings(rendererSettings);
  // The intensity was set to 0 for an earlier build and has to be put back, or the unscaled value
  // expected below would be 0.
  m.p.environmentIntensity = 2.0f;
  program = Build(m);
  EXPECT_FLOAT_EQ(program->PixelConstants()[5][1], 2.0f);
  EXPECT_EQ(program->mp_BlendState, m_Renderer->GetStateTables()->GetBlendStateByIndex(0));
  EXPECT_EQ(program->mu8_FirstVertexRegister, 12);
  // Index 0 is the first register the program sets, here register 12, not register 0.
  EXPECT_FLOAT_EQ(program->VertexConstants()[0][2], 2.0f);
  ReturnBorrowed(m);
}

// Every stored field of two parameter sets (compared field by field: the
// record has padding).
bool SameParameters(const BasicOpaque::Parameters& a, const BasicOpaque::Parameters& b) {
  // Both sets are flattened in the same order, so a new stored parameter has to be added at the
  // same place in both arrays or it goes uncompared. The memcmp compares bits: 0.0 and -0.0 count
  // as different.
  const float fa[] = {a.colour[0], a.colour[1], a.colour[2], a.colour[3], a.colourMultiplier, a.detailColour[0],
                      a.detailColour[1], a.detailColour[2], a.detailColour[3], a.detailMultiplier, a.detailFactor,
                      a.alphaReference, a.shininess, a.shininessDetailFactor, a.bumpDetailFactor, a.specularPower,
                      a.environmentB, a.environmentIntensity, a.fresnel};
  const float fb[] = {b.colour[0], b.colour[1], b.colour[2], b.colour[3], b.colourMultiplier, b.detailColour[0],
                      b.detailColour[1], b.detailColour[2], b.detailColour[3], b.detailMultiplier, b.detailFactor,
                      b.alphaReference, b.shininess, b.shininessDetailFactor, b.bumpDetailFactor, b.specularPower,
                      b.environmentB, b.environmentIntensity, b.fresnel};
  // The signed atlas sizes are cast so that one unsigned array can hold them beside the switches.
  const uint32_t ua[] = {a.colourOn, a.maskOn, a.detailOn, a.detailMaskOn, a.maskTextureOn, a.uv2DetailsOn,
                         a.shininessOn, a.shininessDetailOn, a.shininessMaskOn, a.bumpOn, a.bumpDetailOn, a.bumpMaskOn,
                         a.objectSpaceNormalOn, a.extraOn, a.color2ModOn, a.atlasOn, a.m_useInstanceColor,
                         a.m_isLevelDesignMaterial, static_cast<uint32_t>(a.atlasUV1Size),
                         static_cast<uint32_t>(a.m_atlasChannelUV2Size)};
  const uint32_t ub[] = {b.colourOn, b.maskOn, b.detailOn, b.detailMaskOn, b.maskTextureOn, b.uv2DetailsOn,
                         b.shininessOn, b.shininessDetailOn, b.shininessMaskOn, b.bumpOn, b.bumpDetailOn, b.bumpMaskOn,
                         b.objectSpaceNormalOn, b.extraOn, b.color2ModOn, b.atlasOn, b.m_useInstanceColor,
                         b.m_isLevelDesignMaterial, static_cast<uint32_t>(b.atlasUV1Size),
                         static_cast<uint32_t>(b.m_atlasChannelUV2Size)};
  return std::memcmp(fa, fb, sizeof(fa)) == 0 && std::memcmp(ua, ub, sizeof(ua)) == 0;
}

TEST_F(BasicOpaqueTest, LightingDecodeReachesItsRegister) {
  // Read back from the test device's record of pixel registers. The 100 in the second component
  // matches the scaling of register 5: an intensity of 2.0 is stored there as 0.02, and 0.02 times
  // 100 is 2.0 again.
  BasicOpaque::UploadLightingDecode(*m_Renderer->GetDevice());
  const float* decode = d3d9::testing::State(m_D3D).pixelF[BasicOpaque::kLightingDecodeRegister];
  EXPECT_EQ(decode[0], 1.0f);
  EXPECT_EQ(decode[1], 100.0f);
  EXPECT_EQ(decode[2], 10.0f);
  EXPECT_EQ(decode[3], 4.0f);
}

TEST_F(BasicOpaqueTest, ParametersChangeOnlyTheirField) {
  MaterialPtr material(g_BasicOpaqueTemplate.Create());
  auto& m = static_cast<BasicOpaque&>(*material);
  const BasicOpaque::Parameters before = m.p;
  // The upper half of an id is the group and the lower half the index, so 0x90002 is group 9,
  // index 2.
  EXPECT_EQ(m.SetFloatParam(0x90002, 0.25f), 1u);
  EXPECT_EQ(m.p.environmentB, 0.25f);
  // Each changed field is put back from the copy, so the comparison at the end fails if a setter
  // wrote anywhere else.
  m.p.environmentB = before.environmentB;
  EXPECT_EQ(m.SetFloatParam(0x10002, 0.5f), 1u);
  EXPECT_EQ(m.p.colour[3], 0.5f);
  EXPECT_EQ(m.p.colour[0], 1.0f);
  m.p.colour[3] = before.colour[3];
  EXPECT_TRUE(SameParameters(m.p, before)) << "nothing else moved";
  EXPECT_EQ(m.SetFloatParam(0xABCDE, 1.0f), 1u) << "unknown ids answer the base value";
  EXPECT_EQ(m.GetFloatParam(0xABCDE), -1.0f);

  // The value does not fit a positive int32_t, so it travels as a negative number and must come
  // back bit for bit.
  EXPECT_EQ(m.SetIntParam(0x10001, static_cast<int32_t>(0x80FF4000u)), 1u);
  EXPECT_EQ(static_cast<uint32_t>(m.GetIntParam(0x10001)), 0x80FF4000u);
  m.SetVector3Param(0x10001, 0.25f, 0.5f, 0.75f, 9.0f);
  // The vector arrives in reverse component order: its first value lands in colour[2] and its
  // third in colour[0].
  EXPECT_EQ(m.p.colour[2], 0.25f);
  EXPECT_EQ(m.p.colour[0], 0.75f);

  // Group 1 index 7 adds a scale modifier to the colour stack once.
  m.SetIntParam(0x10007, 1);
  m.SetIntParam(0x10007, 1);
  EXPECT_EQ(m.colourStack.count, 1);
  // Index 0xB, or 11, sets both scale values at once on the modifier added above; index 10 then
  // reads the second alone.
  m.SetVector2Param(0x1000B, 2.0f, 3.0f);
  float scaleV = 0;
  EXPECT_EQ(m.colourStack.GetFloat(10, &scaleV), 1u);
  EXPECT_EQ(scaleV, 3.0f);
  // Ids of group 1 reach the colour stack and must leave the detail stack empty.
  EXPECT_EQ(m.detailStack.count, 0);
}

// Reads a BasicOpaque block written in either byte order.
bool LoadOpaque(BasicOpaque& m, const testsupport::BasicOpaqueValues& v, bool bigEndian, size_t cut = 0) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::WriteBasicOpaque(w, v);
  std::vector<uint8_t> bytes = w.Payload();
  // Drops bytes from the end to imitate a short block. The cut must not exceed the payload, or the
  // unsigned subtraction would wrap.
  bytes.resize(bytes.size() - cut);
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, bigEndian);
  const bool ok = m.Load(reader);
  // A complete block has to be consumed exactly, neither short nor beyond, because whatever
  // follows it in a stream is read from that position. After a refused load the position is not
  // checked.
  if (ok && !cut) {
    EXPECT_EQ(stream.Tell(), bytes.size()) << "version " << v.version;
  }
  return ok;
}

TEST(BasicOpaqueLoad, EveryVersionInBothByteOrders) {
  for (const bool bigEndian : {false, true}) {
    for (const uint32_t version : {14u, 15u, 16u, 17u, 18u, 19u, 20u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      testsupport::BasicOpaqueValues v;
      v.version = version;
      // Varied by version so that both values of the two part fields are read; the results
      // expected below are the same for either.
      v.colourPart = version == 16 ? 1 : 2;
      v.shininessPart = version == 16 ? 1 : 2;
      v.colourStack = {{"Zev_UVModifier_Translation", 0.25f, 0.5f, 1}};
      v.detailMaskStack = {{"Zev_UVModifier_Scale", 2.0f, 4.0f, 0}};
      MaterialPtr material(g_BasicOpaqueTemplate.Create());
      auto& m = static_cast<BasicOpaque&>(*material);
      ASSERT_TRUE(LoadOpaque(m, v, bigEndian));
      const BasicOpaque::Parameters defaults;
      // A version 14 block is accepted and read to its end but changes no parameter, so the value
      // checks below do not apply to it.
      if (version < 15) {
        EXPECT_TRUE(SameParameters(m.p, defaults)) << "defaults kept";
        continue;
      }
      // Values that are not set above come from the defaults of BasicOpaqueValues, so a change
      // there has to be matched here.
      EXPECT_EQ(m.p.colour[0], 0.1f);
      EXPECT_EQ(m.p.colour[3], 0.4f);
      EXPECT_EQ(m.p.detailColour[1], 0.6f);
      EXPECT_EQ(m.p.alphaReference, 0.375f);
      EXPECT_EQ(m.p.shininess, 3.5f) << "the replacing word wins in version 15";
      EXPECT_EQ(m.p.specularPower, 24.0f);
      EXPECT_EQ(m.p.fresnel, 0.9f);
      EXPECT_EQ(m.p.environmentIntensity, 1.25f);
      EXPECT_EQ(m.p.bumpDetailOn, 1u) << "any non-zero value gives 1";
      EXPECT_EQ(m.p.bumpMaskOn, 1u);
      EXPECT_EQ(m.p.uv2DetailsOn, 1u);
      EXPECT_EQ(m.p.color2ModOn, 1u);
      // Fields appear with the version that introduced them and otherwise keep their defaults.
      // Version 17, for example, has the atlas switch and a size of 4, but its instance colour
      // switch stays 0.
      EXPECT_EQ(m.p.objectSpaceNormalOn, version >= 16 ? 1u : 0u);
      EXPECT_EQ(m.p.maskTextureOn, 1u);
      EXPECT_EQ(m.p.atlasOn, version >= 17 ? 1u : 0u);
      EXPECT_EQ(m.p.m_atlasChannelUV2Size, version >= 17 ? 4 : 1);
      EXPECT_EQ(m.p.m_useInstanceColor, version >= 18 ? 1u : 0u);
      EXPECT_EQ(m.p.m_isLevelDesignMaterial, version >= 20 ? 1u : 0u) << "version 19 has no level-design flag";
      ASSERT_EQ(m.colourStack.count, 1);
      EXPECT_EQ(m.colourStack.modifiers[0]->kind, UVModifier::kTranslation);
      ASSERT_EQ(m.detailMaskStack.count, 1);
      EXPECT_EQ(static_cast<UVModifierScale*>(m.detailMaskStack.modifiers[0])->scaleV, 4.0f);
      EXPECT_EQ(m.ComputeRenderFlags(), 0x61u);
    }
  }
}

// One source is shared by all the loads, so a single check after the loop shows that none of the
// cut blocks asked for a texture.
TEST(BasicOpaqueLoad, TexturesAreRequestedOnlyFromACompleteBlock) {
  CountingTextureSource source;
  testsupport::BasicOpaqueValues v;
  v.colourKey = 0xC0;
  v.bumpKey = 0xB0;
  v.colourStack = {{"Zev_UVModifier_Scale", 2.0f, 2.0f, 0}};
  testsupport::ResourceFileWriter w;
  testsupport::WriteBasicOpaque(w, v);
  const size_t full = w.Payload().size();
  // Every cut: refused, nothing requested, parameters and stacks untouched.
  for (size_t cut = 1; cut < full; cut += 3) {
    MaterialPtr material(zevmattest::WithTextures(g_BasicOpaqueTemplate.Create(), &source));
    auto& m = static_cast<BasicOpaque&>(*material);
    EXPECT_FALSE(LoadOpaque(m, v, false, cut)) << cut;
    // 12 is the default, while the block stores 24. A short block must therefore leave the
    // parameters unwritten even when the cut lies behind this field.
    EXPECT_EQ(m.p.specularPower, 12.0f) << cut;
    EXPECT_EQ(m.colourStack.count, 0) << cut;
  }
  EXPECT_TRUE(source.keys.empty());
  MaterialPtr material(zevmattest::WithTextures(g_BasicOpaqueTemplate.Create(), &source));
  ASSERT_TRUE(LoadOpaque(static_cast<BasicOpaque&>(*material), v, false));
  // The colour texture is requested before the bump texture, each once, and texture slots without
  // a key request nothing.
  EXPECT_EQ(source.keys, (std::vector<big::Key>{0xC0, 0xB0}));
}

}  // namespace
}  // namespace zevmattest
