// The post-process chain run on a device that draws: which passes it folds
// the enabled effects into, what each pass binds and defines, the picture
// that comes out (read back), the letterbox and the screen border.
#include <gtest/gtest.h>

#include "postchainsupport.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "lighting/frame/posteffects.h"

namespace {

using namespace zev;
using zevtest::Bit;
using zevtest::PostChain;

// The passes the enabled effects fold into: an effect with nothing to do
// is dropped, an empty pass slot below the last is closed up, every pass
// but the last packs its output into a ping-pong buffer, and a lone pass
// over the scene draws from a copy of it.
TEST_F(PostChain, EnabledEffectsFoldIntoTheirPasses) {
  struct Case {
    const char* name;
    uint32_t enable;
    float aberration;
    uint32_t colour;
    uint32_t passes;
    uint32_t active;  // enable bits left after the activity step
    std::vector<std::vector<const char*>> defines;  // per pass
    bool sceneCopy;
  } const cases[] = {
      {"nothing enabled", 0, 0.0f, 0, 1, 0, {{}}, true},
      {"TAA and aberration", Bit(13) | Bit(16), 1.0f, 0, 2, Bit(13) | Bit(16),
       {{"ENABLE_TAA", "PACK_COLOR_OUPUT"}, {"ENABLE_CHROMATIC_ABERRATION"}}, false},
      {"aberration 0 is inactive", Bit(13) | Bit(16), 0.0f, 0, 1, Bit(13), {{"ENABLE_TAA"}}, true},
      {"transparent black is no colour", Bit(15), 0.0f, 0x00000000u, 1, 0, {{}}, true},
      {"any colour word is", Bit(15), 0.0f, 0x01000000u, 1, Bit(15), {{"ENABLE_FULLSCREENCOLOR"}}, true},
      {"the null slot and refraction without objects stay off", Bit(3) | Bit(7), 0.0f, 0, 1, 0, {{}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderSettings settings;
    settings.m_postProcess.effectEnableBits = c.enable;
    settings.m_postProcess.chromaticAberration = c.aberration;
    settings.m_postProcess.fullscreenColor = Color32(c.colour);
    Run(settings);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m_Chain->GetPassCount(), c.passes);
    EXPECT_EQ(m_Chain->GetEnableBits(), c.active);
    for (uint32_t pass = 0; pass < c.passes; ++pass) {
      uint64_t wanted = 0;
      for (const char* d : c.defines[pass]) {
        ASSERT_NE(Define(d), 0u) << d;
        wanted |= Define(d);
      }
      EXPECT_EQ(m_Chain->GetPassPixelDefines(pass), wanted) << "pass " << pass;
    }
    // The last pass drew the main technique into the scene with its
    // defines (the frame adds none here).
    const ShaderKey& key = m_Renderer->GetDevice()->GetTechniqueKey();
    EXPECT_EQ(key.Technique(), m_Chain->mu8_Technique);
    EXPECT_EQ(key.PixelMask(), m_Chain->GetPassPixelDefines(c.passes - 1));
    // A lone pass over the scene reads a copy of it.
    EXPECT_EQ(m_Chain->GetSource() != m_Scene, c.sceneCopy);
    EXPECT_EQ(PoolTargets("BackBufferCpy", true), 0u) << "returned within the call";
    EXPECT_EQ(PoolTargets("PostProcessBuffer", true), 0u) << "returned within the call";
    if (c.passes == 2) {
      EXPECT_EQ(m_Chain->GetEffect(16)->mu32_Pass, 1u) << "moved down into the closed slot";
    }
  }
  // An effect found inactive comes back with the next settings.
  RenderSettings settings;
  settings.m_postProcess.effectEnableBits = Bit(16);
  settings.m_postProcess.chromaticAberration = 0.0f;
  Run(settings);
  EXPECT_EQ(m_Chain->GetEnableBits(), 0u);
  settings.m_postProcess.chromaticAberration = 2.0f;
  m_Chain->AssignSettings(settings);
  EXPECT_EQ(m_Chain->GetEnableBits(), Bit(16));
}

// What comes out: a lone full-screen colour pass over a grey scene paints
// the visible band in the colour (its low byte is red; a screen wider than
// 16:9 keeps a black bar above and below the band).
TEST_F(PostChain, AFullScreenColourPassPaintsTheBandBetweenBlackBars) {
  const uint32_t width = m_Scene->m_width, height = m_Scene->m_height;
  uint32_t visible = 0, bar = 0;
  PostProcessChain::Letterbox(width, height, height, &visible, &bar);
  RenderSettings settings;
  settings.m_postProcess.effectEnableBits = Bit(15);
  settings.m_postProcess.fullscreenColor = Color32(0xFF0000FFu);
  Run(settings, 0xFF808080u);
  if (HasFatalFailure()) return;
  EXPECT_EQ(m_Chain->GetBarHeight(), bar);
  EXPECT_EQ(m_Chain->GetVisibleHeight(), visible);
  const std::vector<uint32_t> texels = ReadScene();
  for (uint32_t y = 0; y < height; ++y) {
    // Without a bar the viewport is left whole.
    const bool band = bar == 0 || (y >= bar && y < bar + visible);
    const uint32_t wanted = band ? 0xFF0000u : 0x000000u;
    for (uint32_t x = 0; x < width; x += 7)
      EXPECT_EQ(texels[y * width + x] & 0xFFFFFFu, wanted) << "pixel " << x << "," << y;
  }
}

TEST(PostChainLetterbox, OnlySourcesWiderThanSixteenNinthsGetBars) {
  struct Case {
    uint32_t width, height, destination, visible, bar;
  } const cases[] = {
      {2350, 1000, 1080, 817, 131},  // 2.35:1: k = 0.7565
      {1440, 1080, 1080, 1080, 0},   // 4:3: never pillar-boxed
      {1920, 1080, 1080, 1080, 0},
  };
  for (const Case& c : cases) {
    uint32_t visible = 0, bar = 0;
    PostProcessChain::Letterbox(c.width, c.height, c.destination, &visible, &bar);
    EXPECT_EQ(visible, c.visible) << c.width << "x" << c.height;
    EXPECT_EQ(bar, c.bar) << c.width << "x" << c.height;
  }
}

// The mask decision: which masked effects read the mask texture and which
// are dropped, from the enable word, the mask defaults and the channels
// the view's mask objects write.
TEST(PostChainMask, DefaultsAndChannelsDecideUseAndDrop) {
  struct Case {
    const char* name;
    uint32_t enable;
    float boxDefault, remapDefault, colourDefault;
    uint32_t colourFlags, channels;
    uint32_t use, drop;
  } const cases[] = {
      {"box blur off by default, remap masked", Bit(9) | Bit(4), 0.0f, 1.0f, 1.0f, 0, 0x1, Bit(4), Bit(9)},
      {"box blur raised by its channel", Bit(9), 0.0f, 1.0f, 1.0f, 0, 0x4, Bit(9), 0},
      {"box blur default on, no channel", Bit(9), 1.0f, 1.0f, 1.0f, 0, 0, 0, 0},
      {"box blur default on, green zero", Bit(9), 1.0f, 1.0f, 1.0f, 0, 0x8, Bit(9), 0},
      {"remap by its zero channel", Bit(4), 1.0f, 1.0f, 1.0f, 0, 0x2, Bit(4), 0},
      {"colour masked", Bit(15), 1.0f, 1.0f, 1.0f, 0, 0x40, Bit(15), 0},
      {"colour ignores the mask", Bit(15), 1.0f, 1.0f, 0.0f, 0x2, 0x70, 0, 0},
      {"colour off by default", Bit(15), 1.0f, 1.0f, 0.0f, 0, 0x20, 0, Bit(15)},
      {"nothing enabled", 0, 0.0f, 0.0f, 0.0f, 0, 0x7F, 0, 0},
  };
  for (const Case& c : cases) {
    PostProcessChain chain(nullptr, nullptr);
    chain.m_postProcess.effectEnableBits = c.enable;
    chain.m_postProcess.boxBlur.boxBlurMaskDefault = c.boxDefault;
    chain.m_postProcess.colorRemap.remapMaskDefault = c.remapDefault;
    chain.m_postProcess.fullscreenColorMaskDefault = c.colourDefault;
    chain.m_postProcess.fullscreenColorFlags = c.colourFlags;
    chain.mu32_MaskChannels = c.channels;
    chain.DecideMask();
    EXPECT_EQ(chain.GetMaskUse(), c.use) << c.name;
    EXPECT_EQ(chain.GetMaskDrop(), c.drop) << c.name;
  }
}

// The mask in pixels: full-screen colour masked by the mask's blue, its
// default 1 (the colour everywhere; the remap's default, 0, is the mask's
// red); the view's mask object writes blue 0
// over the left half of the mask, which keeps the scene there. A mask
// object's draw leaves its raster states behind it (a cube's leaves
// culling on); the chain's own quads must still cover their targets.
TEST_F(PostChain, AMaskObjectKeepsTheFullScreenColourOffWhereItDraws) {
  const uint32_t width = m_Scene->m_width, height = m_Scene->m_height;
  uint32_t visible = 0, bar = 0;
  PostProcessChain::Letterbox(width, height, height, &visible, &bar);
  for (const bool leavesCulling : {false, true}) {
    SCOPED_TRACE(leavesCulling ? "the mask's draw leaves culling on" : "the mask's draw leaves no state");
    zevtest::LeftHalfOwner owner;
    owner.m_Grey = 0.0f;
    owner.m_LeavesCulling = leavesCulling;
    RenderList objects;
    objects.Append(&owner);
    m_Chain->mp_MaskObjects = &objects;
    m_Chain->mu32_MaskChannels = 0x20;  // blue written as 0
    RenderSettings settings;
    settings.m_postProcess.effectEnableBits = Bit(15);
    settings.m_postProcess.fullscreenColor = Color32(0xFF0000FFu);
    settings.m_postProcess.fullscreenColorMaskDefault = 1.0f;
    // The mask's red holds the remap's default, not its blue.
    settings.m_postProcess.colorRemap.remapMaskDefault = 0.0f;
    Run(settings, 0xFF808080u);
    m_Chain->mp_MaskObjects = nullptr;
    m_Chain->mu32_MaskChannels = 0;
    if (HasFatalFailure()) return;
    EXPECT_EQ(owner.m_Passes.size(), 2u) << "drawn into the mask once a run";
    EXPECT_EQ(PoolTargets("PostProcessMaskTex", true), 0u) << "the mask is lent for the run only";
    const std::vector<uint32_t> texels = ReadScene();
    const uint32_t y = bar + visible / 2;
    EXPECT_EQ(texels[y * width + width / 8] & 0xFFFFFFu, 0x808080u) << "the scene where the mask is 0";
    EXPECT_EQ(texels[y * width + width * 7 / 8] & 0xFFFFFFu, 0xFF0000u) << "the colour where the default holds";
  }
}

TEST(PostChainEffects, VignettingRampRegister) {
  struct Case {
    float e, f, radius, halfWidth;
    float wanted[4];
  } const cases[] = {
      {0.5f, 0.25f, 0.6f, 0.0f, {0.5f, 0.0f, 0.0f, 0.25f}},
      {1.0f, 2.0f, 0.6f, 0.2f, {1.0f, 2.5f, -1.0f, 2.0f}},
  };
  for (const Case& c : cases) {
    VignettingSettings v;
    v.vignettingE = c.e;
    v.vignettingF = c.f;
    v.vignettingRadius = c.radius;
    v.vignettingHalfWidth = c.halfWidth;
    float out[4];
    VignettingEffect::Constants(v, out);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], c.wanted[i]) << i;
  }
}

// Vignetting darkens the corners by its texture (a grey one: to a quarter)
// and leaves the middle; while the texture's pixels are not on the device
// yet the effect stays out rather than darken by the renderer's stand-in.
TEST_F(PostChain, VignettingDarkensTheCornersOnlyOnceItsTextureIsOnTheDevice) {
  // Its pixels: a pool target filled grey, lent to a texture of the
  // settings' own (the settings' copies hand that one back to the texture
  // source, which destroys what the preloader does not hold).
  Texture* target = nullptr;
  m_Renderer->GetTargetManager()->Create("TestVignetting", 8, 8, 0, 0, &target);
  ASSERT_NE(target, nullptr);
  FillTarget(target, 0xFF404040u);
  Texture* grey = new Texture();
  RenderSettings settings;
  // A record of this renderer's: what it drops goes back to its texture source.
  settings.UseTextureSource(GeometryBuildTarget::TexturesOf(m_Renderer->GetContext().GetBuildTarget()));
  ASSERT_NE(settings.mp_TextureSource, nullptr);
  settings.m_postProcess.effectEnableBits = Bit(PostProcessSettings::kVignettingBit);
  VignettingSettings& v = settings.m_postProcess.vignetting;
  v.vignettingE = v.vignettingF = 1.0f;
  v.vignettingRadius = 0.35f;
  v.vignettingHalfWidth = 0.15f;
  v.vignettingTextureB = grey;
  const uint32_t width = m_Scene->m_width, height = m_Scene->m_height;
  for (const bool uploaded : {false, true}) {
    SCOPED_TRACE(uploaded ? "the texture on the device" : "its pixels not there yet");
    if (uploaded) grey->SetDeviceTexture(target->m_gfxTexture);
    Run(settings, 0xFF808080u);
    if (HasFatalFailure()) break;
    const std::vector<uint32_t> texels = ReadScene();
    EXPECT_EQ(texels[height / 2 * width + width / 2] & 0xFFFFFFu, 0x808080u) << "the middle";
    for (const uint32_t corner : {0u, width - 1, (height - 1) * width, height * width - 1}) {
      const uint32_t got = texels[corner];
      for (int shift : {0, 8, 16})
        EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), uploaded ? 0x20 : 0x80, 2) << corner << " " << shift;
    }
  }
  // The chain's copy gives the texture back when the settings drop it.
  grey->ReleaseDeviceTexture();
  v.vignettingTextureB = nullptr;
  m_Chain->AssignSettings(settings);
  m_Renderer->GetTargetManager()->Release(&target);
}

// The screen border: the two bars in the border colour, 80 percent clamped
// to 50 (the whole screen); a height of 0 draws nothing.
TEST_F(PostChain, TheScreenBorderCoversHalfTheScreenAtMostAndNothingAtZero) {
  RenderSettings settings;
  settings.m_postProcess.effectEnableBits = 0;
  settings.m_screenBorder.flags = 1;
  settings.m_screenBorder.height = 80.0f;
  settings.m_screenBorder.color = Color32(0xFF00FF00u);
  Run(settings, 0xFF808080u);
  if (HasFatalFailure()) return;
  std::vector<uint32_t> texels = ReadScene();
  for (uint32_t i = 0; i < texels.size(); i += 13) EXPECT_EQ(texels[i] & 0xFFFFFFu, 0x00FF00u) << i;

  settings.m_screenBorder.height = 0.0f;
  Run(settings, 0xFF808080u);
  texels = ReadScene();
  const uint32_t width = m_Scene->m_width, height = m_Scene->m_height;
  EXPECT_EQ(texels[height / 2 * width + width / 2] & 0xFFFFFFu, 0x808080u) << "the scene itself, not a bar";
}

}  // namespace

namespace {

// Edge smoothing owns pass 0 and draws it as three sub-passes (the
// smoothing bound last); with temporal anti-aliasing, which registers
// later, the pass is TAA's shared draw with both effects' defines.
TEST_F(PostChain, EdgeSmoothingOwnsPassZeroUnlessTemporalAARegistersLater) {
  struct Case {
    uint32_t enable;
    uint32_t owner;
    bool subPasses;
  } const cases[] = {{Bit(1), 1, true}, {Bit(1) | Bit(13), 13, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    RenderSettings settings;
    settings.m_postProcess.effectEnableBits = c.enable;
    settings.m_edgeAA.flags = 1;  // show the edges
    Run(settings);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m_Chain->GetPassCount(), 1u);
    EXPECT_EQ(m_Chain->GetPassOwner(0), m_Chain->GetEffect(c.owner));
    uint64_t wanted = Define("ENABLE_AA") | Define("DISPLAY_AA_EDGES");
    if (c.enable & Bit(13)) wanted |= Define("ENABLE_TAA");
    EXPECT_EQ(m_Chain->GetPassPixelDefines(0), wanted);
    EXPECT_EQ(m_Chain->GetPassVertexDefines(0), Define("ENABLE_AA"));
    const auto* edges = static_cast<const EdgeAAEffect*>(m_Chain->GetEffect(1));
    const uint8_t smooth = edges->GetTechnique(EdgeAAEffect::kSmooth);
    EXPECT_NE(smooth, PostProcessChain::kNoTechnique);
    EXPECT_EQ(m_Renderer->GetDevice()->GetTechniqueKey().Technique(), c.subPasses ? smooth : m_Chain->mu8_Technique);
  }
}

TEST(PostChainEffects, EdgeWeightsAreNormalisedAndZeroSumsShareEvenly) {
  struct Case {
    float w[3];
    float wanted[3];
  } const cases[] = {
      {{1.0f, 2.0f, 1.0f}, {0.25f, 0.5f, 0.25f}},
      {{0.0f, 0.0f, 0.0f}, {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f}},
      {{2.0f, -2.0f, 0.0f}, {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f}},
  };
  for (const Case& c : cases) {
    EdgeAASettings settings{};
    for (int i = 0; i < 3; ++i) settings.params[i] = c.w[i];
    float out[4];
    EdgeAAEffect::Weights(settings, out);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[i], c.wanted[i]) << c.w[0] << " " << i;
    EXPECT_FLOAT_EQ(out[3], 1.0f);
  }
}

// The chain over a shader tree the effects do not all find their shaders
// in: the main effect lacks the edge detection technique and the bloom's
// own effect file is missing.
class PostChainShadersMissing : public PostChain {
 protected:
  PostChainShadersMissing() : PostChain(false) {}
  void SetUp() override {
    PostChain::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(vazizirtest::WriteDemoShaders(m_Base.string()));
    const std::filesystem::path shaders = m_Base / "Shaders";
    const std::filesystem::path main = shaders / "postprocess" / "postprocess_main.fx";
    std::ifstream in(main);
    ASSERT_TRUE(in.good());
    std::stringstream kept;
    std::string line;
    uint32_t dropped = 0;
    while (std::getline(in, line)) {
      if (line.rfind("technique tech_EdgeDetect", 0) == 0) {
        ++dropped;
        continue;
      }
      kept << line << '\n';
    }
    in.close();
    ASSERT_EQ(dropped, 1u);
    std::ofstream(main, std::ios::trunc) << kept.str();
    ASSERT_TRUE(std::filesystem::remove(shaders / "postprocess" / "postprocess_bloom.fx"));
    std::filesystem::create_directories(m_Base / "Cache");
    const std::string folder = shaders.string(), cache = (m_Base / "Cache").string();
    zev::ShaderManager::Destroy(*m_Renderer->GetDevice());
    zev::ShaderSystemSettings settings;
    settings.mp_ShadersFolder = folder.c_str();
    settings.mp_CacheFolder = cache.c_str();
    ASSERT_TRUE(zev::ShaderManager::Init(*m_Renderer->GetDevice(), 0, settings));
    mb_Started = true;
    m_Renderer->FindShaders();
  }
  void TearDown() override {
    if (mb_Started) zev::ShaderManager::Destroy(*m_Renderer->GetDevice());
    PostChain::TearDown();
  }
  bool mb_Started = false;
};

// An effect that misses a technique or its effect file stays out; the
// chain runs the others: with bloom, edge smoothing and a full-screen
// colour enabled, only the colour is drawn.
TEST_F(PostChainShadersMissing, EffectsWithoutTheirShadersStayOutAndTheChainRunsOn) {
  RenderSettings settings;
  settings.m_postProcess.effectEnableBits = Bit(0) | Bit(1) | Bit(15);
  settings.m_postProcess.brightPassOn = 1;
  settings.m_postProcess.bloomScale = mth::Vector4{1.0f, 1.0f, 1.0f, 0.5f};
  settings.m_postProcess.fullscreenColor = Color32(0xFF0000FFu);
  Run(settings, 0xFF808080u);
  if (HasFatalFailure()) return;
  const auto* edges = static_cast<const EdgeAAEffect*>(m_Chain->GetEffect(1));
  EXPECT_EQ(edges->GetTechnique(EdgeAAEffect::kDetect), PostProcessChain::kNoTechnique);
  EXPECT_NE(edges->GetTechnique(EdgeAAEffect::kSmooth), PostProcessChain::kNoTechnique);
  EXPECT_EQ(m_Chain->GetEnableBits(), Bit(15));
  ASSERT_EQ(m_Chain->GetPassCount(), 1u);
  EXPECT_EQ(m_Chain->GetPassPixelDefines(0), Define("ENABLE_FULLSCREENCOLOR"));
  const std::vector<uint32_t> texels = ReadScene();
  const uint32_t middle = (m_Scene->m_height / 2) * m_Scene->m_width + m_Scene->m_width / 2;
  EXPECT_EQ(texels[middle] & 0xFFFFFFu, 0xFF0000u);
}

// The final copy brings the scene into the device's back buffer as it is,
// whatever blending the frame's last draw left bound: a scene whose alpha
// is 0 (as transparent materials leave it) arrives whole, not weighed by
// that alpha against the black the copy clears to.
TEST_F(PostChain, TheFinalCopyIgnoresTheBlendingTheFrameLeftBound) {
  GraphicsDevice* device = m_Renderer->GetDevice();
  RenderStateTables* tables = m_Renderer->GetStateTables();
  ASSERT_NE(tables, nullptr);
  // The first run of the copy compiles it: the frame runs twice.
  for (int compiled = 0; compiled < 2; ++compiled) {
    device->BeginFrame();
    SceneOf(0x0000C000u);  // green, alpha 0
    if (HasFatalFailure()) return;
    m_Renderer->PopState();
    tables->SetBlendStateByIndex(1);  // source alpha over the target
    m_Renderer->FinalCopy();
    device->EndFrame();
    m_Renderer->Shaders()->FrameStep();
  }
  d3d9::IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(m_D3D->GetBackBuffer(0, 0, 0, &back), d3d9::D3D_OK);
  d3d9::D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  std::vector<uint32_t> pixels(static_cast<size_t>(desc.Width) * desc.Height);
  EXPECT_TRUE(d3d9::testing::ReadGlSurface(back, true, reinterpret_cast<uint8_t*>(pixels.data()), pixels.size() * 4));
  back->Release();
  const uint32_t middle = pixels[(desc.Height / 2) * desc.Width + desc.Width / 2];
  EXPECT_GE((middle >> 8) & 0xFF, 0xB8u) << std::hex << middle;
  EXPECT_LE((middle >> 16) & 0xFF, 0x08u) << std::hex << middle;
  EXPECT_LE(middle & 0xFF, 0x08u) << std::hex << middle;
}

}  // namespace
