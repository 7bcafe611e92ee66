// The sky material: its defines and layer stages, the sixteen sky
// registers (refreshed at every draw, from the view's sky while a view
// overrides it), its parameters and its stored block in every version and
// both byte orders, cut or damaged.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/internalresources.h"
#include "core/base/lightingstages.h"
#include "lighting/light.h"
#include "lighting/lighttypes.h"
#include "lighting/rendersettings.h"
#include "materialprobe.h"
#include "materials/skymat.h"
#include "testsupport/resource/recordchecks.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"

namespace {

// Materials end through Destroy(false) instead of delete. Taking the base pointer lets the copy
// test use the deleter for the Material that Clone returns.
struct SkyDestroyer {
  void operator()(Material* m) const { m->Destroy(false); }
};
using SkyPtr = std::unique_ptr<SkyMat, SkyDestroyer>;

// The cast relies on g_SkyTemplate creating a SkyMat. A texture source is passed only by the tests
// that count requests.
SkyPtr NewSky(zev::TextureSourceInterface* textures = nullptr) {
  return SkyPtr(static_cast<SkyMat*>(zevmattest::WithTextures(g_SkyTemplate.Create(), textures)));
}

class SkyOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // Each define gets a bit of its own, from bit 40 upwards, so a mask shows exactly which
    // defines a program took. Technique 9 is likewise a marker, looked for in the built program.
    for (uint32_t i = 0; i < SkyTemplate::kDefineCount; ++i) g_SkyTemplate.defines[i] = 1ull << (40 + i);
    g_SkyTemplate.technique = 9;
  }
  void TearDown() override {
    // The template is a global shared by the tests in this binary; without the reset the made-up
    // bits and technique would carry over into later ones.
    g_SkyTemplate.Reset();
    RendererOnDevice::TearDown();
  }
  static uint64_t Define(uint32_t d) { return g_SkyTemplate.defines[d]; }
  // Finds a binding by its stage number, because the entries are a list of the bound textures:
  // with layers 0 and 2 bound there are two entries, and index and stage need not agree. Null
  // means nothing is bound at that stage.
  static const zev::DrawTextureBinding* Stage(zev::DrawMaterial* program, uint32_t stage) {
    for (uint32_t i = 0; i < program->mu8_TextureCount; ++i)
      if (program->Textures()[i].mu32_Stage == stage) return &program->Textures()[i];
    return nullptr;
  }
};

TEST_F(SkyOnRenderer, DefinesFollowTheSwitchesAndTheColourThreshold) {
  // The back colour needs its switch and a value clearly above 1: 1.02 counts, 1.005 does not. Sun
  // and halo share one switch but are judged by their own intensities, so a sun of 0.001 drops out
  // while a halo of 0.5 stays. The first three rows show that full intensities do nothing while
  // the shared switch is off.
  const struct {
    const char* what;
    float backRed;
    uint32_t backOn, sunHaloOn;
    float sunIntensity, haloIntensity;
    bool colourBack, sun, halo;
  } cases[] = {
      {"back 1.02 with the switch", 1.02f, 1, 0, 1, 1, true, false, false},
      {"back 1.005 is white enough", 1.005f, 1, 0, 1, 1, false, false, false},
      {"back 1.02 without the switch", 1.02f, 0, 0, 1, 1, false, false, false},
      {"sun and halo on", 1.0f, 0, 1, 1, 0.28f, false, true, true},
      {"a dim sun, halo on", 1.0f, 0, 1, 0.001f, 0.5f, false, false, true},
      {"sun on, no halo", 1.0f, 0, 1, 0.5f, 0.0005f, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SkyPtr m = NewSky();
    // Raising red alone is enough to turn the define on; the other channels keep their defaults.
    m->sky.backColor.x = c.backRed;
    m->sky.backColorOn = c.backOn;
    m->sky.sunHaloOn = c.sunHaloOn;
    m->sky.sunIntensity = c.sunIntensity;
    m->sky.haloIntensity = c.haloIntensity;
    // A new material is made for each row, so a result of 1 reports a fresh build and not a
    // refresh of an earlier program.
    EXPECT_EQ(m->EnsurePrograms(m_Renderer->GetFrameClock()), 1u);
    zev::DrawMaterial* program = m->programs[0];
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->mu8_Technique, 9);
    EXPECT_EQ((program->mu64_PixelDefines & Define(SkyTemplate::kColourBack)) != 0, c.colourBack);
    EXPECT_EQ((program->mu64_PixelDefines & Define(SkyTemplate::kSun)) != 0, c.sun);
    EXPECT_EQ((program->mu64_PixelDefines & Define(SkyTemplate::kHalo)) != 0, c.halo);
    EXPECT_EQ(program->mu64_VertexDefines, 0u) << "only layers reach the first mask";
    EXPECT_EQ(m->ComputeRenderFlags(), 0x20000u);
    EXPECT_EQ(m->GetExcludedRenderFlags(), 0xAu);
  }
}

TEST_F(SkyOnRenderer, OnlyLayersWithTextureAndSwitchBindWithTheSharedSampler) {
  // The fakes are declared before the material, so they outlive it when the scope ends.
  zevmattest::FakeTexture first, third, fourth;
  SkyPtr m = NewSky();
  m->layerTexture[0] = &first.holder;
  m->layerTexture[2] = &third.holder;
  m->layerTexture[3] = &fourth.holder;
  m->layerOn[3] = 0;  // texture set, switched off
  // Layer 1 is switched on without a texture.
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  zev::DrawMaterial* program = m->programs[0];
  ASSERT_NE(program, nullptr);
  zev::SamplerState* shared = m_Renderer->GetInternalResources().mp_Samplers[SkyMat::kLayerSampler];
  ASSERT_NE(shared, nullptr);
  const struct {
    uint32_t layer;
    zevmattest::FakeTexture* texture;
  } expected[] = {{0, &first}, {1, nullptr}, {2, &third}, {3, nullptr}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.layer);
    const uint64_t define = Define(SkyTemplate::kLayer0 + e.layer);
    const zev::DrawTextureBinding* bound = Stage(program, e.layer);
    EXPECT_EQ((program->mu64_PixelDefines & define) != 0, e.texture != nullptr);
    // Layer defines go into both masks, unlike the back colour, sun and halo, which the test above
    // finds in the pixel mask only.
    EXPECT_EQ((program->mu64_VertexDefines & define) != 0, e.texture != nullptr);
    // Fatal on purpose: past this point a null binding can only mean that none was expected, and
    // the loop moves on before dereferencing it.
    ASSERT_EQ(bound != nullptr, e.texture != nullptr);
    if (!bound) continue;
    EXPECT_EQ(bound->mp_Texture, e.texture->holder.m_gfxTexture);
    EXPECT_EQ(bound->mp_Sampler, shared) << "not the texture's own sampler";
  }
  // The slots point at objects on the test's stack, so they are emptied before the material is
  // destroyed and could release them.
  for (Texture*& t : m->layerTexture) t = nullptr;
}

// Fills the settings with values that can be told apart and compares all sixteen registers, so an
// exchanged field shows up under its register and component number.
TEST(SkyConstants, RegistersCarryTheBlockInTheirOrder) {
  SkySettings s;
  s.SetDefaults();
  s.zenithColor = {0.1f, 0.2f, 0.3f, 0.4f};
  s.horizonColor = {0.5f, 0.6f, 0.7f, 0.8f};
  s.sunColor = {1, 2, 3, 4};
  s.haloColor = {5, 6, 7, 8};
  s.backColor = {9, 10, 11, 12};
  s.gradientStart = 0.25f;
  s.gradientEnd = 0.75f;
  s.gradientA = 150;
  s.gradientB = 5;
  s.horizonOffset = 0.25f;
  s.sunIntensity = 2.5f;
  s.haloIntensity = 0.5f;
  s.layerScale = 3;
  // The value names its place: 23 is layer 1, word 3. That makes a wrong layer or word readable
  // from a failure.
  for (uint32_t l = 0; l < 4; ++l)
    for (uint32_t i = 0; i < 8; ++i) s.layers[l][i] = float(10 * (l + 1) + i);
  // Only the fraction of an offset is uploaded, and it keeps its sign: 2.75 becomes 0.75 and -1.25
  // becomes -0.25, not 0.75.
  s.layerOffsets[1][0] = 2.75f;
  s.layerOffsets[1][1] = -1.25f;
  const float sun[3] = {0.6f, 0, 0.8f};
  float c[SkyMat::kConstantCount][4];
  SkyMat::ComputeConstants(s, sun, c);
  // Register 2 holds the gradient as scale and bias: 1 / (0.75 - 0.25) = 2 and -0.25 * 2 = -0.5.
  // Registers 4, 5 and 7 put sun intensity, halo intensity and layer scale in place of the
  // colour's fourth value. From register 8 on each layer takes two registers: its offset pair with
  // words 2 and 3, then words 4 to 7. Words 0 and 1, such as 10 and 11 of layer 0, are not
  // uploaded.
  const float expected[SkyMat::kConstantCount][4] = {
      {0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f, 0.7f, 0.8f}, {2, -0.5f, 0, 0},  {0.6f, 0, 0.8f, 0},
      {1, 2, 3, 2.5f},          {5, 6, 7, 0.5f},          {150, 5, 1.5f, -0.25f}, {9, 10, 11, 3},
      {0, 0, 12, 13},           {14, 15, 16, 17},         {0.75f, -0.25f, 22, 23}, {24, 25, 26, 27},
      {0, 0, 32, 33},           {34, 35, 36, 37},         {0, 0, 42, 43},          {44, 45, 46, 47}};
  for (uint32_t r = 0; r < SkyMat::kConstantCount; ++r)
    for (uint32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c[r][i], expected[r][i]) << "register " << r << "." << i;
  // Equal start and end divide by zero; the values go out unchecked.
  s.gradientStart = s.gradientEnd = 0.5f;
  SkyMat::ComputeConstants(s, sun, c);
  EXPECT_TRUE(std::isinf(c[2][0]));
  // The start has to be non-zero for this check: -0.5 over a zero range is infinite, while a start
  // of 0 would give 0 / 0, which is not a number.
  EXPECT_TRUE(std::isinf(c[2][1]));
}

TEST_F(SkyOnRenderer, SunDirectionIsTheSunLightsNegatedAndNormalised) {
  // The sun is the renderer's lighting's.
  zev::LightingStages* lighting = m_Renderer->GetContext().GetLighting();
  ASSERT_NE(lighting, nullptr);
  float d[3];
  // With no context at all, as with a renderer that has no sun, the answer is the fixed direction
  // (0, 0, 1).
  SkyMat::SunDirection(nullptr, d);
  EXPECT_EQ(d[2], 1.0f) << "without a renderer";
  SkyMat::SunDirection(&m_Renderer->GetContext(), d);
  EXPECT_EQ(d[0], 0.0f);
  EXPECT_EQ(d[1], 0.0f);
  EXPECT_EQ(d[2], 1.0f) << "without a sun";
  auto sun = std::make_unique<zev::Light>();
  sun->mu8_Type = zev::LightType_Sun;
  sun->AllocateTypeData(false);
  sun->mu32_Flags = zev::LightFlag_Enabled;
  // The first row has length 5, so (3, 0, -4) negated and divided gives (-0.6, 0, 0.8). A zero
  // vector must come back as zero: it is neither divided by its length nor replaced by the
  // direction used without a sun.
  const struct {
    mth::Vector3 shine;
    float x, y, z;
  } cases[] = {{{3, 0, -4}, -0.6f, 0, 0.8f}, {{0, -2, 0}, 0, 1, 0}, {{0, 0, 0}, 0, 0, 0}};
  // Made once, outside the loop, so from the second case on an existing program has to pick up the
  // moved sun.
  SkyPtr m = NewSky();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shine.x << " " << c.shine.y << " " << c.shine.z);
    mth::Matrix44 world = mth::Matrix44::Identity();
    // The direction the light shines in is taken from row 1 of its world matrix.
    world.SetRow3(1, c.shine);
    sun->SetMatrix(&world.m[0][0]);
    // The same light is withdrawn and offered again after each move. In the first pass it has not
    // been offered yet, so this call must also accept a light the lighting does not know.
    lighting->ForgetLight(*sun);
    lighting->OfferSunLight(*sun);
    SkyMat::SunDirection(&m_Renderer->GetContext(), d);
    EXPECT_FLOAT_EQ(d[0], c.x);
    EXPECT_FLOAT_EQ(d[1], c.y);
    EXPECT_FLOAT_EQ(d[2], c.z);
    // Register 3 follows the sun at every draw, without a rebuild.
    m->EnsurePrograms(m_Renderer->GetFrameClock());
    const float* reg = m->programs[0]->PixelConstants()[3];
    EXPECT_FLOAT_EQ(reg[0], c.x);
    EXPECT_FLOAT_EQ(reg[2], c.z);
  }
  // The lighting belongs to the renderer, so the light is withdrawn before its owner here frees
  // it.
  lighting->ForgetLight(*sun);
}

TEST_F(SkyOnRenderer, AViewThatOverridesTheSkyHidesTheMaterialsChanges) {
  RenderSettings* view = m_Renderer->GetCurrentRenderSettings();
  ASSERT_NE(view, nullptr);
  // The view settings are the renderer's, so both blocks are saved whole and put back at the end.
  const ViewSettings savedView = view->m_view;
  const SkySettings savedSky = view->m_sky;
  view->m_sky.SetDefaults();
  view->m_sky.zenithColor = {0.25f, 0.5f, 0.75f, 1.0f};
  // An offset of 1.5 reaches register 8 as its fraction 0.5, while the material's own offset gives
  // 0, so this register tells the two skies apart as well.
  view->m_sky.layerOffsets[0][0] = 1.5f;
  SkyPtr m = NewSky();
  // The one build happens before the loop. The zeros expected inside it show that switching the
  // override only rewrites constants.
  ASSERT_EQ(m->EnsurePrograms(m_Renderer->GetFrameClock()), 1u);
  // Only the flag and the switch together hand the sky to the view.
  const struct {
    uint32_t flag;
    uint8_t on;
    bool overridden;
  } states[] = {{0x200000, 0, false}, {0, 1, false}, {0x200000, 1, true}};
  for (const auto& s : states) {
    SCOPED_TRACE(testing::Message() << std::hex << s.flag << " " << int(s.on));
    view->m_view.words[0] = s.flag;
    view->m_view.spare[0] = s.on;
    // The setter succeeds and writes to the material's own sky even while the view overrides it;
    // only the upload takes the other block.
    EXPECT_EQ(m->SetFloatParam(0x80002, 7.0f), 1u);  // sun intensity
    EXPECT_EQ(m->EnsurePrograms(m_Renderer->GetFrameClock()), 0u) << "no rebuild";
    const float* zenith = m->programs[0]->PixelConstants()[0];
    // 0.51 is the material's default zenith red, 0.25 the view's.
    EXPECT_EQ(zenith[0], s.overridden ? 0.25f : 0.51f);
    // The fourth value of register 4 is the sun intensity: 1 from the view's defaults, 7 from the
    // setter above.
    EXPECT_EQ(m->programs[0]->PixelConstants()[4][3], s.overridden ? 1.0f : 7.0f);
    EXPECT_EQ(m->programs[0]->PixelConstants()[8][0], s.overridden ? 0.5f : 0.0f);
    // Compared by address, so the active settings must be the block itself and not a copy of it.
    EXPECT_EQ(&m->ActiveSettings(&m_Renderer->GetContext()), s.overridden ? &view->m_sky : &m->sky);
  }
  // The override ends: the material's own values show again.
  view->m_view.spare[0] = 0;
  // The flag word is still set from the last pass; dropping the switch alone ends the override.
  // The 7 was set while the sky was hidden and must now appear.
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  EXPECT_EQ(m->programs[0]->PixelConstants()[4][3], 7.0f);
  view->m_view = savedView;
  view->m_sky = savedSky;
}

TEST(SkyParameters, SettersReachTheirFieldsAndCopiesKeepThem) {
  SkyPtr m = NewSky();
  // Pointers to members let one loop check each identifier against the field it should reach.
  const struct {
    uint32_t id;
    float SkySettings::*field;
  } floats[] = {{0x80002, &SkySettings::sunIntensity},  {0x80003, &SkySettings::gradientA},
                {0x80005, &SkySettings::gradientStart}, {0x80006, &SkySettings::gradientEnd},
                {0x80007, &SkySettings::horizonOffset}, {0x80011, &SkySettings::layerScale},
                {0x80013, &SkySettings::haloIntensity}, {0x80014, &SkySettings::gradientB}};
  float value = 100.0f;
  for (const auto& f : floats) {
    EXPECT_EQ(m->SetFloatParam(f.id, value), 1u);
    EXPECT_EQ(m->sky.*f.field, value) << std::hex << f.id;
    // Each setter gets a value of its own, 100 to 107, so a field cannot pass on a number meant
    // for another.
    value += 1.0f;
  }
  // Layer words w0-w3: four identifiers per layer.
  for (uint32_t id = 0x80019; id <= 0x80028; ++id) m->SetFloatParam(id, float(id - 0x80019));
  // The identifiers run through the layers four at a time: 0x8001E is 5 past the first, so it must
  // land in layer 1, word 1.
  for (uint32_t l = 0; l < 4; ++l)
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(m->sky.layers[l][i], float(4 * l + i)) << l << "." << i;
  const struct {
    uint32_t id;
    mth::Vector4 SkySettings::*colour;
  } colours[] = {{0x80001, &SkySettings::sunColor},
                 {0x80008, &SkySettings::zenithColor},
                 {0x80009, &SkySettings::horizonColor},
                 {0x80010, &SkySettings::backColor},
                 {0x80012, &SkySettings::haloColor}};
  for (const auto& c : colours) {
    // Remembered per colour because the setter must leave the fourth component alone.
    const float keptW = (m->sky.*c.colour).w;
    EXPECT_EQ(m->SetVector3Param(c.id, 1, 2, 3, 4), 1u);
    const mth::Vector4& v = m->sky.*c.colour;
    // The three arguments arrive in reverse: the first goes to z and the third to x, so 1, 2, 3 is
    // stored as 3, 2, 1.
    EXPECT_EQ(v.x, 3.0f) << std::hex << c.id;
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 1.0f);
    EXPECT_EQ(v.w, keptW) << "the fourth value is ignored";
  }
  // Unlike a colour, this one sets words 4 to 7 of layer 2 in the order given and takes the fourth
  // value too.
  EXPECT_EQ(m->SetVector3Param(0x80017, 5, 6, 7, 8), 1u);
  EXPECT_EQ(m->sky.layers[2][4], 5.0f);
  EXPECT_EQ(m->sky.layers[2][7], 8.0f);
  EXPECT_EQ(m->GetFloatParam(0x80002), -1.0f) << "getters keep the base answer";
  m->layerOn[2] = 0;
  std::unique_ptr<Material, SkyDestroyer> copy(m->Clone(false));
  ASSERT_NE(copy, nullptr);
  const auto& other = static_cast<const SkyMat&>(*copy);
  EXPECT_EQ(other.sky.layers[2][7], 8.0f);
  EXPECT_EQ(other.sky.gradientB, m->sky.gradientB);
  EXPECT_EQ(other.layerOn[2], 0u);
  // The gradient value was 101 from the loop above and the layer switch was 0, so 200 and 1 prove
  // that both parameters and switches return to their defaults.
  m->Reset();
  EXPECT_EQ(m->sky.gradientA, 200.0f);
  EXPECT_EQ(m->layerOn[2], 1u);
}

// Which fields are written depends on the two version numbers in the values, so one helper serves
// old, new and too new blocks.
std::vector<uint8_t> SkyBlock(const testsupport::SkyValues& v, bool bigEndian) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::WriteSky(w, v);
  return w.Payload();
}

TEST(SkyLoad, EveryVersionInBothByteOrders) {
  // The sky values have a version of their own beside the material's. It is left at 0 below
  // material version 6; from there on the two vary separately, as with 6/5 and 6/6 or 8/8 and 9/8.
  struct Form {
    uint32_t version, blockVersion;
  } const forms[] = {{2, 0}, {3, 0}, {5, 0}, {6, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 8}};
  for (bool bigEndian : {false, true}) {
    for (const Form& f : forms) {
      SCOPED_TRACE(testing::Message() << "version " << f.version << "/" << f.blockVersion
                                      << (bigEndian ? " big" : " little"));
      testsupport::SkyValues v;
      v.version = f.version;
      v.blockVersion = f.blockVersion;
      const std::vector<uint8_t> bytes = SkyBlock(v, bigEndian);
      SkyPtr m = NewSky();
      // Layers 2 and 3 of a two-layer block keep what they held.
      m->sky.layers[3][5] = 99.0f;
      uint32_t consumed = 0;
      ASSERT_TRUE(zevmattest::LoadBlock(*m, bytes, bigEndian, &consumed));
      EXPECT_EQ(consumed, bytes.size());
      // A block older than version 3 is accepted but changes nothing.
      if (f.version < 3) {
        EXPECT_EQ(m->sky.gradientA, 200.0f) << "defaults kept";
        continue;
      }
      const SkySettings& s = m->sky;
      EXPECT_EQ(s.zenithColor.x, 0.1f);
      EXPECT_EQ(s.zenithColor.w, 0.4f);
      EXPECT_EQ(s.haloColor.y, 0.25f);
      EXPECT_EQ(s.gradientA, 150.0f);
      EXPECT_EQ(s.gradientEnd, 0.6f);
      EXPECT_EQ(s.horizonOffset, 0.1f);
      EXPECT_EQ(s.backColor.x, 1.5f);
      EXPECT_EQ(s.backColor.w, 0.75f);
      EXPECT_EQ(s.layerScale, 3.0f);
      // Layers stored by block version: four from 7 on, two in 6, none before.
      const uint32_t stored = f.blockVersion >= 7 ? 4 : (f.blockVersion == 6 ? 2 : 0);
      for (uint32_t l = 0; l < 4; ++l) {
        for (uint32_t i = 0; i < 8; ++i) {
          // Where no layers are stored, words 0 and 1 become 0 and the rest 1. That also replaces
          // the 99 planted above, so old blocks do reset the layers.
          float want = l < stored ? v.layers[l][i] : (i < 2 ? 0.0f : 1.0f);
          // Block version 6 is the exception: it fills layers 0 and 1 and leaves the others
          // untouched, so the planted 99 survives in layer 3.
          if (f.blockVersion == 6 && l >= 2) want = (l == 3 && i == 5) ? 99.0f : (i < 2 ? 0.0f : 1.0f);
          // Applied last because it overrides the cases above: before material version 9 word 7 of
          // layer 0 ends as 0, even if the block stores another value.
          if (l == 0 && i == 7 && f.version < 9) want = 0.0f;
          EXPECT_EQ(s.layers[l][i], want) << l << "." << i;
        }
      }
      // Both switches come with block version 8; older blocks leave them off.
      EXPECT_EQ(s.sunHaloOn, f.blockVersion >= 8 ? 1u : 0u);
      EXPECT_EQ(s.backColorOn, f.blockVersion >= 8 ? 1u : 0u);
      // The layer switches follow the material version instead, stored from 6 on and otherwise 1.
      for (uint32_t l = 0; l < 4; ++l) EXPECT_EQ(m->layerOn[l], f.version >= 6 ? v.layerOn[l] : 1u) << l;
    }
  }
}

TEST(SkyLoad, CutNewerAndDamagedBlocksFailKeepTheMaterialAndRequestNothing) {
  zevmattest::CountingTextureSource source;
  testsupport::SkyValues v;
  // Layer 1 keeps the default key, and the final check expects no request for it.
  v.layerKeys[0] = 0xA0;
  v.layerKeys[2] = 0xA2;
  v.layerKeys[3] = 0xA3;
  const std::vector<uint8_t> full = SkyBlock(v, true);
  // Starts at 0, so an empty block has to be refused too.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SkyPtr m = NewSky(&source);
    EXPECT_FALSE(zevmattest::LoadBlock(*m, std::vector<uint8_t>(full.begin(), full.begin() + long(cut)), true))
        << cut;
    // The gradient, a layer word and a layer switch stand for the separate parts of the block; a
    // partial load would show in one of them.
    EXPECT_EQ(m->sky.gradientA, 200.0f) << cut;
    EXPECT_EQ(m->sky.layers[0][2], 1.0f) << cut;
    EXPECT_EQ(m->layerOn[1], 1u) << cut;
  }
  // One past the newest material version with a known block version, then the reverse, so each
  // limit is tested alone.
  for (auto [version, block] : {std::pair{SkyMat::kNewestVersion + 1, 8u}, {9u, SkyMat::kNewestBlockVersion + 1}}) {
    v.version = version;
    v.blockVersion = block;
    SkyPtr newer = NewSky(&source);
    EXPECT_FALSE(zevmattest::LoadBlock(*newer, SkyBlock(v, true), true)) << version << "/" << block;
    EXPECT_EQ(newer->sky.gradientA, 200.0f);
  }
  // The source is shared by all the refused loads above, so one early request in any of them would
  // show here.
  EXPECT_TRUE(source.keys.empty());
  SkyPtr m = NewSky(&source);
  EXPECT_TRUE(zevmattest::LoadBlock(*m, full, true));
  // The same bytes uncut do load, and the keys are requested in layer order.
  EXPECT_EQ(source.keys, (std::vector<big::Key>{0xA0, 0xA2, 0xA3}));
}

// Damaged copies (stacks, versions and switches scrambled) are read or
// refused; a refused one leaves the material as it was and asks for no
// texture.
TEST(SkyLoad, DamagedBlocksAreReadOrRefusedWhole) {
  zevmattest::CountingTextureSource source;
  for (bool bigEndian : restest::kByteOrders) {
    restest::ReadDamagedVariants(SkyBlock(testsupport::SkyValues{}, bigEndian), bigEndian, [&source](StreamReader& reader) {
      SkyPtr m = NewSky(&source);
      // The source is shared by the variants, and those that load may add keys, so the number is
      // taken anew before each load.
      const size_t asked = source.keys.size();
      // A damaged variant may still be readable, and then no particular values are expected. The
      // checks below are for refusals.
      if (m->Load(reader)) return;
      EXPECT_TRUE(m->sky.gradientA == 200.0f && m->layerOn[1] == 1u);
      EXPECT_EQ(source.keys.size(), asked);
    });
  }
}

}  // namespace
