// The downscaled scene, the bloom and the luminance adaptation on a device
// that draws: target sizes and lifetimes, which settings make the bloom
// run, what it adds to the picture (read back) and the adapted luminance
// read back from the measurement targets.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "core/frame/renderpasses.h"
#include "lighting/frame/bloomeffects.h"
#include "lighting/light.h"
#include "lighting/lighttypes.h"
#include "lighting/renderstatetables.h"
#include "postchainsupport.h"

namespace {

using namespace zev;
using zevtest::Bit;
using zevtest::LeftHalfOwner;
using zevtest::PostChain;

class Bloom : public PostChain {
 protected:
  void SetUp() override {
    PostChain::SetUp();
    if (HasFatalFailure()) return;
    m_Downscale = dynamic_cast<DownscaleEffect*>(m_Chain->GetEffect(PostProcessChain::kDownscaleIndex));
    m_Bloom = dynamic_cast<BloomEffect*>(m_Chain->GetEffect(PostProcessSettings::kBloomBit));
    ASSERT_NE(m_Downscale, nullptr);
    ASSERT_NE(m_Bloom, nullptr);
  }
  void TearDown() override {
    if (m_Renderer && m_Renderer->GetTargetManager()) m_Renderer->GetTargetManager()->Release(&mp_Source);
    if (DeferredShading* lighting =
            m_Renderer ? dynamic_cast<DeferredShading*>(m_Renderer->GetContext().GetLighting()) : nullptr)
      lighting->mu32_LightOptions = 0;
    PostChain::TearDown();
  }
  // A pool target of the size filled with one colour (the fixture holds it).
  Texture* FilledTarget(uint32_t width, uint32_t height, uint32_t colour) {
    Texture*& target = mp_Source;
    m_Renderer->GetTargetManager()->Create("TestSource", width, height, 0, PostProcessChain::kUsageTarget, &target);
    EXPECT_NE(target, nullptr);
    if (!target) return nullptr;
    PassState* state = m_Renderer->PushState();
    state->SetColourTarget(0, target, 0, 0);
    m_Renderer->RestoreState();
    m_Renderer->Clear(Renderer::kClearColour, colour);
    m_Renderer->PopState();
    return target;
  }
  std::vector<uint32_t> Read(Texture* texture) {
    std::vector<uint32_t> texels(static_cast<size_t>(texture->m_width) * texture->m_height);
    EXPECT_TRUE(d3d9::testing::ReadGlSurface(texture->m_gfxTexture->GetSurface(), true,
                                             reinterpret_cast<uint8_t*>(texels.data()), texels.size() * 4));
    return texels;
  }
  // Bloom settings: bright pass on with threshold t, scale s0 = 1.
  static void BrightBloom(RenderSettings& settings, float threshold) {
    PostProcessSettings& p = settings.m_postProcess;
    p.effectEnableBits = Bit(PostProcessSettings::kBloomBit);
    p.brightPassOn = 1;
    p.bloomObjectsOn = p.starOn = p.godRaysOn = p.keepBloomOn = p.adaptationOn = p.depthFogOn = 0;
    p.brightPassThreshold = mth::Vector4{threshold, threshold, threshold, threshold};
    p.bloomScale = mth::Vector4{1.0f, 1.0f, 1.0f, 0.5f};
    p.blurRadius = 1.0f;
  }

  // A colour word (alpha, red, green, blue from the top) as read back.
  static uint32_t AsRead(uint32_t argb) {
    return (argb & 0xFF00FF00u) | (argb >> 16 & 0xFFu) | (argb & 0xFFu) << 16;
  }

  DownscaleEffect* m_Downscale = nullptr;
  BloomEffect* m_Bloom = nullptr;
  Texture* mp_Source = nullptr;
};

// Each level halves the one before (integer halving, so 1279 x 719 gives
// 639 x 359 and 319 x 179); a viewport other than the first asks for its
// own usage flags; the quarter level carries the source's colour; with
// nothing kept every level goes back to the pool after the pass.
TEST_F(Bloom, DownscaledLevelsHalveTheSourcePerViewport) {
  const uint32_t colour = 0xFF3060C0u;
  Texture* source = FilledTarget(1279, 719, colour);
  ASSERT_NE(source, nullptr);
  const uint32_t rect[4] = {0, 0, 1279, 719};
  m_Chain->Render(m_ViewStep);  // resolves the effects' shaders
  m_Renderer->PopState();
  // The first draw of a technique compiles it: the second is read.
  for (int compiled = 0; compiled < 2; ++compiled) {
    m_Renderer->GetDevice()->BeginFrame();
    // Both viewports hold their levels at once (split screen).
    for (uint32_t viewport = 0; viewport < 2; ++viewport) m_Downscale->RenderLevels(source, rect, viewport, 0);
    m_Renderer->GetDevice()->EndFrame();
    m_Renderer->Shaders()->FrameStep();
    if (compiled == 0)
      for (uint32_t viewport = 0; viewport < 2; ++viewport) m_Downscale->ReleaseUnneeded(viewport);
  }
  EXPECT_EQ(m_Downscale->GetParity(), 0u);
  const uint32_t usage[2] = {DownscaleEffect::kUsageFirstViewport, DownscaleEffect::kUsageOtherViewports};
  for (uint32_t viewport = 0; viewport < 2; ++viewport) {
    SCOPED_TRACE(viewport);
    Texture* half = m_Downscale->GetTarget(viewport, 0, 0);
    Texture* quarter = m_Downscale->GetTarget(viewport, 1, 0);
    ASSERT_NE(half, nullptr);
    ASSERT_NE(quarter, nullptr);
    EXPECT_EQ(half->m_width, 639u);
    EXPECT_EQ(half->m_height, 359u);
    EXPECT_EQ(quarter->m_width, 319u);
    EXPECT_EQ(quarter->m_height, 179u);
    EXPECT_EQ(quarter->m_flags & 0xF0FF0000u, usage[viewport] | 0x60000u);
    const std::vector<uint32_t> texels = Read(quarter);
    for (size_t i = 0; i < texels.size(); i += 97) ASSERT_EQ(texels[i], AsRead(colour)) << "texel " << i;
  }
  for (uint32_t viewport = 0; viewport < 2; ++viewport) m_Downscale->ReleaseUnneeded(viewport);
  for (uint32_t viewport = 0; viewport < 2; ++viewport)
    for (uint32_t level = 0; level < 2; ++level) EXPECT_EQ(m_Downscale->GetTarget(viewport, level, 0), nullptr);
  EXPECT_EQ(PoolTargets("DownscaledScene", true), 0u);
}

// With remanence or digital glitch on, a frame's levels survive into the
// next, where they are the previous ones until its pass ends and the
// parity flips; the first frame has no previous level; a frame without
// them returns to parity 0 and releases both parities.
TEST_F(Bloom, DownscaledLevelsAreKeptAFrameForTheEffectsThatLookBack) {
  Texture* source = FilledTarget(64, 32, 0xFF000000u);
  ASSERT_NE(source, nullptr);
  const uint32_t rect[4] = {0, 0, 64, 32};
  const uint32_t remanence = Bit(PostProcessSettings::kRemanenceBit);
  const uint32_t glitch = Bit(PostProcessSettings::kDigitalGlitchBit);

  m_Downscale->RenderLevels(source, rect, 0, remanence);
  m_Downscale->ReleaseUnneeded(0);
  EXPECT_EQ(m_Downscale->GetParity(), 0u);
  EXPECT_FALSE(m_Downscale->HasPreviousDownscaledScene(2)) << "nothing before the first kept frame";
  Texture* first = m_Downscale->GetDownscaledScene(4, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_width, 16u);

  m_Downscale->RenderLevels(source, rect, 0, glitch);
  EXPECT_EQ(m_Downscale->GetParity(), 1u);
  EXPECT_TRUE(m_Downscale->HasPreviousDownscaledScene(2));
  EXPECT_TRUE(m_Downscale->HasPreviousDownscaledScene(4));
  EXPECT_FALSE(m_Downscale->HasPreviousDownscaledScene(3));
  EXPECT_EQ(m_Downscale->GetDownscaledScene(4, 1), first);
  EXPECT_NE(m_Downscale->GetDownscaledScene(4, 0), first);
  EXPECT_EQ(m_Downscale->GetDownscaledScene(8, 0), nullptr);
  EXPECT_EQ(PoolTargets("DownscaledScene", true), 4u);
  m_Downscale->ReleaseUnneeded(0);
  EXPECT_FALSE(m_Downscale->HasPreviousDownscaledScene(2)) << "the previous levels go after the pass";
  EXPECT_EQ(PoolTargets("DownscaledScene", true), 2u);

  // Remanence on for a frame, then off.
  m_Downscale->RenderLevels(source, rect, 0, 0);
  EXPECT_EQ(m_Downscale->GetParity(), 0u);
  m_Downscale->ReleaseUnneeded(0);
  for (uint32_t level = 0; level < 2; ++level)
    for (uint32_t parity = 0; parity < 2; ++parity) EXPECT_EQ(m_Downscale->GetTarget(0, level, parity), nullptr);
  EXPECT_EQ(PoolTargets("DownscaledScene", true), 0u);
}

// Which settings make the bloom run: the star switch alone does not, a
// scale below 1/255 in both s0 and s1 does not; when it runs it adds
// "ENABLE_BLOOM" to its pass, needs the downscaled scene and returns every
// target within the call.
TEST_F(Bloom, RunsOnlyWithAScaleAndASourceOfLight) {
  struct Case {
    const char* name;
    uint32_t bright, objects, stars, godRays, keep;
    float s0, s1;
    bool active;
  } const cases[] = {
      {"stars alone", 0, 0, 1, 0, 0, 1.0f, 1.0f, false},
      {"bright pass", 1, 0, 0, 0, 0, 1.0f, 1.0f, true},
      {"scales below 1/255", 1, 0, 0, 0, 0, 0.0039f, 0.0039f, false},
      {"s1 alone is enough", 1, 0, 0, 0, 0, 0.0f, 0.004f, true},
      {"bloom objects switch", 0, 1, 0, 0, 0, 1.0f, 0.0f, true},
      {"god-ray switch", 0, 0, 0, 1, 0, 1.0f, 0.0f, true},
      {"stars with the bright pass", 1, 0, 1, 0, 0, 1.0f, 1.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderSettings settings;
    BrightBloom(settings, 0.5f);
    PostProcessSettings& p = settings.m_postProcess;
    p.brightPassOn = c.bright;
    p.bloomObjectsOn = c.objects;
    p.starOn = c.stars;
    p.godRaysOn = c.godRays;
    p.keepBloomOn = c.keep;
    p.bloomScale = mth::Vector4{c.s0, c.s1, 1.0f, 0.5f};
    Run(settings);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m_Chain->GetEnableBits(), c.active ? Bit(0) : 0u);
    EXPECT_EQ(m_Chain->GetPassCount(), 1u);
    const uint64_t bloom = Define("ENABLE_BLOOM");
    ASSERT_NE(bloom, 0u);
    EXPECT_EQ((m_Chain->GetPassPixelDefines(0) & bloom) != 0, c.active);
    EXPECT_EQ(m_Chain->GetPassPixelDefines(0) & Define("ENABLE_LENSFLARE"), 0u) << "no lens flares in the view";
    EXPECT_EQ((m_Chain->GetActiveBits() & Bit(PostProcessChain::kDownscaleIndex)) != 0, c.active);
    for (const char* name : {"DownscaledScene", "BloomTexA", "BloomTexB", "po_StarsTex0", "po_StarsTex1"})
      EXPECT_EQ(PoolTargets(name, true), 0u) << name;
    EXPECT_EQ(m_Bloom->GetResultTexture(), nullptr);
  }
}

// What the bloom adds: over a bright scene the part above the threshold
// comes back blurred and added, so the picture gets brighter; a
// threshold above the scene adds nothing; star streaks add to the glow.
TEST_F(Bloom, AddsTheBlurredPartAboveTheThreshold) {
  struct Case {
    const char* name;
    float threshold;
    uint32_t stars;
    uint32_t lowest, highest;  // the red channel of the output
  } const cases[] = {
      {"nothing passes", 0.9f, 0, 0x80, 0x80},
      {"half passes", 0.25f, 0, 0x80 + 0x30, 0x80 + 0x50},
      {"streaks add to the glow", 0.25f, 1, 0xF0, 0xFF},
  };
  const uint32_t width = m_Scene->m_width, height = m_Scene->m_height;
  uint32_t visible = 0, bar = 0;
  PostProcessChain::Letterbox(width, height, height, &visible, &bar);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderSettings settings;
    BrightBloom(settings, c.threshold);
    settings.m_postProcess.starOn = c.stars;
    settings.m_postProcess.starIntensity = 1.0f;
    settings.m_postProcess.starLength = 1.0f;
    Run(settings, 0xFF808080u);
    if (HasFatalFailure()) return;
    const std::vector<uint32_t> texels = ReadScene();
    // Away from the borders, where the blur reads only the scene.
    for (uint32_t y = bar + visible / 4; y < bar + visible * 3 / 4; y += 13)
      for (uint32_t x = width / 4; x < width * 3 / 4; x += 17) {
        const uint32_t red = texels[y * width + x] & 0xFF;
        ASSERT_GE(red, c.lowest) << x << "," << y;
        ASSERT_LE(red, c.highest) << x << "," << y;
      }
  }
}

// The effects draw through the renderer of their chain: with the process's
// renderer pointer cleared, the bloom still brightens the scene as much as
// it does with the pointer set (the blurred part above the threshold).
TEST_F(Bloom, TheEffectsDrawThroughTheRendererOfTheirChain) {
  ASSERT_EQ(m_Chain->GetRenderer(), m_Renderer);
  const uint32_t width = m_Scene->m_width, height = m_Scene->m_height;
  uint32_t visible = 0, bar = 0;
  PostProcessChain::Letterbox(width, height, height, &visible, &bar);
  RenderSettings settings;
  BrightBloom(settings, 0.25f);
  // Cleared first, so that nothing the bloom keeps from a frame drawn with
  // the pointer set can stand in for its own drawing.
  for (bool cleared : {true, false}) {
    SCOPED_TRACE(cleared ? "pointer cleared" : "pointer set");
    {
      std::optional<zevcoretest::WithoutProcessRenderer> none;
      if (cleared) none.emplace();
      Run(settings, 0xFF808080u);
    }
    if (HasFatalFailure()) return;
    const std::vector<uint32_t> texels = ReadScene();
    for (uint32_t y = bar + visible / 4; y < bar + visible * 3 / 4; y += 13)
      for (uint32_t x = width / 4; x < width * 3 / 4; x += 17) {
        const uint32_t red = texels[y * width + x] & 0xFF;
        ASSERT_GE(red, 0x80u + 0x30u) << x << "," << y;
        ASSERT_LE(red, 0x80u + 0x50u) << x << "," << y;
      }
  }
}

// Bloom objects glow through the bloom without a bright pass, only with
// their switch on; lens flares are drawn by the lens-flare pass (drawing,
// not occlusion) into a half-size target the main pass adds. Either way
// only the left half of a dark scene brightens; the switch off leaves the
// bloom out and the object undrawn. The objects' and the flares' draws
// leave their raster states behind them; the bloom's own quads and the
// chain's pass must still cover their targets.
TEST_F(Bloom, BloomObjectsAndLensFlaresBrightenWhereTheyAreDrawn) {
  FramePipeline* pipeline = m_Renderer->GetFramePipeline();
  ASSERT_NE(pipeline->mp_BloomBatch, nullptr);
  ASSERT_NE(pipeline->mp_LensFlare, nullptr);
  struct Case {
    const char* name;
    uint32_t objectsSwitch;
    bool bloomObject, lensFlare;
    bool leavesCulling = false;
  } const cases[] = {
      {"nothing listed", 1, false, false},
      {"a bloom object", 1, true, false},
      {"a bloom object, switch off", 0, true, false},
      {"a lens flare", 1, false, true},
      {"a bloom object whose draw leaves culling on", 1, true, false, true},
      {"a lens flare whose draw leaves culling on", 1, false, true, true},
  };
  const uint32_t width = m_Scene->m_width, height = m_Scene->m_height;
  uint32_t visible = 0, bar = 0;
  PostProcessChain::Letterbox(width, height, height, &visible, &bar);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeftHalfOwner owner;
    owner.m_LeavesCulling = c.leavesCulling;
    RenderList objects, flares;
    if (c.bloomObject) objects.Append(&owner);
    if (c.lensFlare) flares.Append(&owner);
    m_Chain->mp_BloomObjects = &objects;
    m_Chain->mp_LensFlares = &flares;
    RenderSettings settings;
    BrightBloom(settings, 0.5f);
    settings.m_postProcess.brightPassOn = 0;
    // Without a bright pass the bloom runs on the bloom objects' switch.
    settings.m_postProcess.bloomObjectsOn = c.objectsSwitch;
    Run(settings, 0xFF202020u);
    m_Chain->mp_BloomObjects = m_Chain->mp_LensFlares = nullptr;
    if (HasFatalFailure()) return;
    const bool objectsDrawn = c.bloomObject && c.objectsSwitch;
    const bool glows = objectsDrawn || c.lensFlare;
    EXPECT_EQ(owner.m_Passes.size(), glows ? 2u : 0u) << "once a run (the frame runs twice)";
    for (RenderPass* pass : owner.m_Passes)
      EXPECT_EQ(pass, objectsDrawn ? static_cast<RenderPass*>(pipeline->mp_BloomBatch)
                                   : static_cast<RenderPass*>(pipeline->mp_LensFlare));
    EXPECT_EQ(pipeline->mp_LensFlare->GetOcclusion(), 0u);
    EXPECT_EQ((m_Chain->GetPassPixelDefines(0) & Define("ENABLE_LENSFLARE")) != 0, c.lensFlare);
    EXPECT_EQ(PoolTargets("po_TempBloomTex", true), 0u) << "both uses give the target back";
    const std::vector<uint32_t> texels = ReadScene();
    const uint32_t y = bar + visible / 2;
    const uint32_t left = texels[y * width + width / 8] & 0xFF;
    const uint32_t right = texels[y * width + width * 7 / 8] & 0xFF;
    EXPECT_NEAR(right, 0x20u, 2u) << "the right half stays as the scene";
    if (glows)
      EXPECT_GT(left, 0x20u + 0x30u) << "the left half glows";
    else
      EXPECT_NEAR(left, 0x20u, 2u);
  }
}

// Keep-bloom: the first frame's bright pass draws into a fresh texture
// without blending; later frames draw over the kept result with blend 24
// and the factor s3, and the result stays lent between frames until the
// switch goes off.
TEST_F(Bloom, KeptBloomBlendsTheNewBrightPassOverTheLastResult) {
  RenderSettings settings;
  BrightBloom(settings, 0.25f);
  Run(settings);  // compiles the techniques
  if (HasFatalFailure()) return;
  settings.m_postProcess.keepBloomOn = 1;
  settings.m_postProcess.bloomScale.w = 0.75f;
  GraphicsDevice* device = m_Renderer->GetDevice();
  Texture* kept = nullptr;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    device->BeginFrame();
    SceneOf(0xFF808080u);
    if (HasFatalFailure()) return;
    m_Chain->AssignSettings(settings);
    m_Chain->Render(m_ViewStep);
    m_Renderer->PopState();
    device->EndFrame();
    EXPECT_EQ(m_Bloom->GetLastBlend(), frame == 0 ? 0u : BloomEffect::kKeptBlend);
    ASSERT_NE(m_Bloom->GetResultTexture(), nullptr);
    if (frame == 0) kept = m_Bloom->GetResultTexture();
    EXPECT_EQ(m_Bloom->GetResultTexture(), kept) << "the same texture carries over";
    EXPECT_EQ(PoolTargets("BloomTexB", true), 1u);
    EXPECT_EQ(PoolTargets("BloomTexA", true), 0u);
  }
  settings.m_postProcess.keepBloomOn = 0;
  Run(settings);
  EXPECT_EQ(PoolTargets("BloomTexB", true), 0u);
  // A size change forgets what was kept.
  settings.m_postProcess.keepBloomOn = 1;
  Run(settings);
  EXPECT_NE(m_Bloom->GetResultTexture(), nullptr);
  m_Chain->ReleaseTargets();
  EXPECT_EQ(m_Bloom->GetResultTexture(), nullptr);
  EXPECT_EQ(PoolTargets("BloomTexB", true), 0u);
}

// God rays: where the sun is on screen and how strongly it shines towards
// the camera decide whether the rays run; when they do, the bright part
// of the scene is smeared into the bloom and brightens the picture even
// with the bright pass off.
TEST_F(Bloom, GodRaysFollowTheSunOnScreen) {
  auto* lighting = dynamic_cast<DeferredShading*>(m_Renderer->GetContext().GetLighting());
  ASSERT_NE(lighting, nullptr);
  auto sun = std::make_unique<zev::Light>();
  sun->mu8_Type = LightType_Sun;
  sun->AllocateTypeData(false);
  sun->mu32_Flags = LightFlag_Enabled;
  // The camera at the origin looks along +z; clip w is the depth.
  TransformBlock& t = m_Renderer->GetTransforms();
  const TransformBlock saved = t;
  mth::Matrix44 projection = mth::Matrix44::Identity();
  projection.m[2][3] = 1.0f;
  projection.m[3][2] = -0.1f;
  projection.m[3][3] = 0.0f;
  t.SetView(mth::Matrix44::Identity());
  t.SetProjection(projection, projection);
  t.UpdateViewProjection();
  struct Case {
    const char* name;
    bool sun, override;
    mth::Vector3 direction;  // the sun's, or the override vector
    bool found;
    float u, v, factor;
  } const cases[] = {
      {"no sun", false, true, {0, 0, -1}, false, 0, 0, 0},
      {"straight at the sun", true, false, {0, 0, -1}, true, 0.5f, 0.5f, 1.0f},
      {"sun to the right and above", true, false, {-0.3f, -0.2f, -1.0f}, true, 0.65f, 0.4f, 1.0f},
      {"sun behind the camera", true, false, {0, 0, 1}, true, 0.5f, 0.5f, 0.0f},
      {"sun at 75 degrees", true, false, {-0.9659258f, 0, -0.2588190f}, true, -1.0f, 0.5f, 0.5176381f},
      {"zero override", true, true, {0, 0, 0}, true, -1.0f, -1.0f, 0.0f},
      {"override wins", true, true, {0, 0, -2}, true, 0.5f, 0.5f, 1.0f},
  };
  RenderSettings settings;
  BrightBloom(settings, 0.25f);
  PostProcessSettings& p = settings.m_postProcess;
  p.godRaysOn = 1;
  p.godRayThreshold = 0.25f;
  p.godRayLength = 0.1f;
  p.godRayWeight = 1.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mth::Matrix44 world = mth::Matrix44::Identity();
    const mth::Vector3 lightDirection = c.override ? mth::Vector3(1, 0, 0) : c.direction;
    world.SetRow3(1, lightDirection);
    sun->SetMatrix(&world.m[0][0]);
    lighting->ForgetLight(*sun);
    if (c.sun) lighting->OfferSunLight(*sun);
    p.sunDirectionOverrideOn = c.override ? 1 : 0;
    p.sunDirection = mth::Vector4{c.direction.x, c.direction.y, c.direction.z, 0.0f};
    m_Chain->AssignSettings(settings);
    float position[2] = {-1.0f, -1.0f}, factor = -1.0f;
    ASSERT_EQ(m_Bloom->GetSunScreenPosition(position, &factor), c.found);
    if (!c.found) continue;
    if (c.u >= 0.0f) {
      EXPECT_NEAR(position[0], c.u, 1e-3f);
    }
    if (c.v >= 0.0f) {
      EXPECT_NEAR(position[1], c.v, 1e-3f);
    }
    EXPECT_NEAR(factor, c.factor, 1e-5f);
  }

  // The picture: rays only when the sun is in front.
  p.brightPassOn = 0;
  p.sunDirectionOverrideOn = 0;
  for (bool facing : {false, true}) {
    SCOPED_TRACE(facing ? "facing the sun" : "facing away");
    mth::Matrix44 world = mth::Matrix44::Identity();
    world.SetRow3(1, mth::Vector3(0, 0, facing ? -1.0f : 1.0f));
    sun->SetMatrix(&world.m[0][0]);
    lighting->OfferSunLight(*sun);
    Run(settings, 0xFF808080u);
    if (HasFatalFailure()) break;
    EXPECT_EQ(m_Bloom->HasGodRays(), facing);
    EXPECT_EQ(PoolTargets("godrayTemp0", true) + PoolTargets("godrayTemp1", true), 0u);
    const std::vector<uint32_t> texels = ReadScene();
    const uint32_t width = m_Scene->m_width, height = m_Scene->m_height;
    const uint32_t red = texels[(height / 2) * width + width / 2] & 0xFF;
    if (facing) {
      EXPECT_GT(red, 0x90u) << "the rays add to the scene";
    } else {
      EXPECT_EQ(red, 0x80u);
    }
  }
  lighting->ForgetLight(*sun);
  t = saved;
}

// Depth of field over a scene red on the left and blue on the right: where
// the depth ranges ask for blur the colours mix across the middle, where
// they do not (or with the effect off) the edge stays sharp; its targets
// go back within the call.
TEST_F(Bloom, DepthOfFieldBlursWhereTheRangesAsk) {
  struct Case {
    const char* name;
    uint32_t enable;
    float range1[2];
    float scale2;
    bool mixed;
  } const cases[] = {
      {"every depth in range", Bit(PostProcessSettings::kDepthOfFieldBit), {-2.0f, -1.0f}, 1.0f, true},
      {"no depth in range", Bit(PostProcessSettings::kDepthOfFieldBit), {1e6f, 2e6f}, 0.0f, false},
      {"effect off", 0, {-2.0f, -1.0f}, 1.0f, false},
  };
  const uint32_t width = m_Scene->m_width, height = m_Scene->m_height;
  GraphicsDevice* device = m_Renderer->GetDevice();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderSettings settings;
    PostProcessSettings& p = settings.m_postProcess;
    p.effectEnableBits = c.enable;
    p.dof.dofScale1 = 1.0f;
    p.dof.dofScale2 = c.scale2;
    p.dof.dofRange1[0] = c.range1[0];
    p.dof.dofRange1[1] = c.range1[1];
    p.dof.dofRange2[0] = -2.0f;
    p.dof.dofRange2[1] = -1.0f;
    p.dof.dofBlurRadius = 80.0f;
    p.dof.dofBorderRadius = 2.0f;
    for (int compiled = 0; compiled < 2; ++compiled) {
      device->BeginFrame();
      SceneOf(0xFFFF0000u);
      if (HasFatalFailure()) return;
      PassState* right = m_Renderer->PushStateCopy();
      right->SetViewport(width / 2, 0, width - width / 2, height, 0.0f, 1.0f);
      m_Renderer->RestoreState();
      m_Renderer->Clear(Renderer::kClearColour, 0xFF0000FFu);
      m_Renderer->PopState();
      m_Renderer->RestoreState();
      m_Chain->AssignSettings(settings);
      m_Chain->Render(m_ViewStep);
      m_Renderer->PopState();
      device->EndFrame();
      m_Renderer->Shaders()->FrameStep();
    }
    EXPECT_EQ((m_Chain->GetEnableBits() & Bit(PostProcessSettings::kDepthOfFieldBit)) != 0, c.enable != 0);
    EXPECT_EQ(PoolTargets("DOF_result", true) + PoolTargets("DOF_temp", true), 0u);
    const std::vector<uint32_t> texels = ReadScene();
    const uint32_t y = height / 2;
    const uint32_t nearEdge = texels[y * width + width / 2 - 2], farLeft = texels[y * width + width / 4];
    EXPECT_EQ(farLeft & 0xFFFFFFu, 0x0000FFu) << "red far from the edge";
    if (c.mixed) {
      EXPECT_LT(nearEdge & 0xFFu, 0xF0u) << std::hex << nearEdge;
      EXPECT_GT(nearEdge >> 16 & 0xFFu, 0x10u) << std::hex << nearEdge;
    } else {
      EXPECT_EQ(nearEdge & 0xFFFFFFu, 0x0000FFu) << std::hex << nearEdge;
    }
  }
}

// The depth of field's registers; the ranges are trusted, so an empty one
// gives infinite slopes (and only those).
TEST(BloomConstants, DepthOfFieldRegisters) {
  DepthOfFieldSettings dof{};
  dof.dofScale1 = 0.4f;
  dof.dofScale2 = 0.6f;
  dof.dofRange1[0] = 2.0f;
  dof.dofRange1[1] = 6.0f;
  dof.dofRange2[0] = 10.0f;
  dof.dofRange2[1] = 10.0f;
  dof.dofBlurRadius = 2.0f;
  dof.dofBorderRadius = 64.0f;
  float c8[4], c9[4], c7[4], c3[4];
  DepthOfFieldEffect::FirstPassConstants(dof, c8, c9);
  EXPECT_FLOAT_EQ(c8[0], 0.25f);
  EXPECT_FLOAT_EQ(c8[1], -1.5f);
  EXPECT_TRUE(std::isinf(c8[2]));
  EXPECT_TRUE(std::isinf(c8[3]));
  EXPECT_FLOAT_EQ(c9[0], 0.2f);
  EXPECT_FLOAT_EQ(c9[1], 0.3f);
  EXPECT_FLOAT_EQ(c9[2], 0.3f);
  DepthOfFieldEffect::BorderConstant(dof, 320, c7);
  EXPECT_FLOAT_EQ(c7[0], 0.2f);
  EXPECT_FLOAT_EQ(c7[1], 0.2f) << "both axes by the width";
  EXPECT_FLOAT_EQ(c7[3], -0.1f);
  DepthOfFieldEffect::BlurConstant(dof, c3);
  EXPECT_FLOAT_EQ(c3[0], -2.0f / 640.0f);
  EXPECT_FLOAT_EQ(c3[1], -2.0f / 240.0f);
  EXPECT_FLOAT_EQ(c3[2], 0.5f);
}

// The registers the bloom computes: the blur's axis weights follow s2 (2 is
// twice as wide as high, 0.5 the reverse) and the second four passes go
// back a third of the way; the split-screen clamp shrinks the quarter
// rectangle by a texel; adaptation shifts the threshold and divides the
// scale.
TEST(BloomConstants, BlurSplitScreenAndAdaptation) {
  PostProcessSettings p;
  p.bloomScale = mth::Vector4{1.0f, 0.5f, 2.0f, 0.0f};
  p.blurRadius = 3.0f;
  const float tx = 0.01f, ty = 0.02f;
  struct Case {
    float s2, ax, ay;
  } const cases[] = {{2.0f, 1.0f, 0.5f}, {0.5f, 0.5f, 1.0f}, {1.0f, 1.0f, 1.0f}};
  for (const Case& c : cases) {
    p.bloomScale.z = c.s2;
    float o[8][4];
    BloomEffect::BlurOffsets(p, tx, ty, o);
    EXPECT_FLOAT_EQ(o[0][0], -1.0f * tx * 3.0f * c.ax) << c.s2;
    EXPECT_FLOAT_EQ(o[0][1], -1.5f * ty * 3.0f * c.ay) << c.s2;
    EXPECT_FLOAT_EQ(o[3][1], 1.5f * ty * 3.0f * c.ay) << c.s2;
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(o[k + 4][0], -0.33f * o[k][0]);
      EXPECT_FLOAT_EQ(o[k + 4][1], -0.33f * o[k][1]);
      EXPECT_FLOAT_EQ(o[k + 4][2], o[k][2]) << "same centre weight";
    }
    EXPECT_FLOAT_EQ(o[1][2], 2.0f * 0.33333334f);
    EXPECT_FLOAT_EQ(o[7][3], 12.0f * 0.06666667f * 0.5f);
  }

  const uint32_t rect[4] = {160, 0, 320, 90};
  float clamp[4];
  BloomEffect::SplitScreenClamp(rect, 1.0f / 320.0f, 1.0f / 90.0f, clamp);
  EXPECT_FLOAT_EQ(clamp[0], 161.0f / 320.0f);
  EXPECT_FLOAT_EQ(clamp[1], 1.0f / 90.0f);
  EXPECT_FLOAT_EQ(clamp[2], 319.0f / 320.0f);
  EXPECT_FLOAT_EQ(clamp[3], 89.0f / 90.0f);

  p.brightPassThreshold = mth::Vector4{0.5f, 0.5f, 0.5f, 0.5f};
  p.bloomScale = mth::Vector4{1.01f, 2.02f, 0.0f, 0.0f};
  float threshold[4], scale[4];
  p.adaptationOn = 0;
  BloomEffect::BrightPassConstants(p, 3.0f, threshold, scale);
  EXPECT_FLOAT_EQ(threshold[0], 0.5f);
  EXPECT_FLOAT_EQ(scale[1], 2.02f);
  p.adaptationOn = 1;
  BloomEffect::BrightPassConstants(p, 1.0f, threshold, scale);
  EXPECT_FLOAT_EQ(threshold[0], 0.5f) << "a = 1 leaves the threshold";
  EXPECT_FLOAT_EQ(scale[0], 1.0f) << "and divides the scale by 1.01";
  BloomEffect::BrightPassConstants(p, 3.0f, threshold, scale);
  EXPECT_FLOAT_EQ(threshold[0], 1.0f);
  EXPECT_FLOAT_EQ(scale[1], 2.02f / 1.51f);
}

// The adapted luminance: L from the blue channels, clamped to the range,
// then moved towards L + 0.25 at the rate (clamped to [0.001, 1]).
TEST(BloomConstants, AdaptationMovesTowardsTheClampedMeasurement) {
  PostProcessSettings p;
  p.luminanceScale = 2.0f;
  p.luminanceMin = 0.1f;
  p.luminanceMax = 10.0f;
  struct Case {
    const char* name;
    float rate;
    uint32_t blue;  // every texel's
    float adapted, wanted;
  } const cases[] = {
      {"grey clear value at rate 1", 1.0f, 0x7F, 1.0f, 127.0f * 2.0f / 255.0f + 0.25f},
      {"rate above 1 acts as 1", 4.0f, 0x7F, 1.0f, 127.0f * 2.0f / 255.0f + 0.25f},
      {"rate 0 acts as 0.001", 0.0f, 0x7F, 1.0f, 0.999f + 0.001f * (127.0f * 2.0f / 255.0f + 0.25f)},
      {"below the minimum", 1.0f, 0, 1.0f, 0.1f + 0.25f},
      {"half way", 0.5f, 255, 0.0f, 0.5f * (2.0f + 0.25f)},
  };
  for (const Case& c : cases) {
    p.adaptationRate = c.rate;
    const uint32_t count = 64;
    EXPECT_NEAR(BloomEffect::Adapt(p, c.adapted, static_cast<uint64_t>(c.blue) * count, count), c.wanted, 1e-5f)
        << c.name;
  }
  p.luminanceMax = 0.2f;
  p.adaptationRate = 1.0f;
  EXPECT_NEAR(BloomEffect::Adapt(p, 1.0f, 255 * 64, 64), 0.45f, 1e-6f) << "the maximum";
}

// The measurement on the device: the first measured frame makes both 8 x 8
// targets grey, so the read-back before the next frame finds 0x7F; the
// frame after reads the measurement of a black scene (clamped to the
// minimum). Without on-the-fly tone mapping nothing is read.
TEST_F(Bloom, TheLuminanceIsReadBackAFrameLater) {
  auto* lighting = dynamic_cast<DeferredShading*>(m_Renderer->GetContext().GetLighting());
  ASSERT_NE(lighting, nullptr);
  RenderSettings settings;
  BrightBloom(settings, 2.0f);
  PostProcessSettings& p = settings.m_postProcess;
  p.luminanceScale = 1.0f;
  p.luminanceMin = 0.05f;
  p.luminanceMax = 4.0f;
  p.adaptationRate = 1.0f;
  Run(settings, 0xFF000000u);  // compiles the techniques (no measurement)
  if (HasFatalFailure()) return;
  EXPECT_EQ(m_Bloom->GetLuminanceTarget(0), nullptr);

  lighting->mu32_LightOptions = DeferredShading::kOptionFakeHdrLuminance;
  Run(settings, 0xFF000000u);
  if (HasFatalFailure()) return;
  ASSERT_NE(m_Bloom->GetLuminanceTarget(0), nullptr);
  ASSERT_NE(m_Bloom->GetLuminanceTarget(1), nullptr);
  EXPECT_EQ(m_Bloom->GetLuminanceTarget(0)->m_width, 8u);
  lighting->HdrPreStep();
  EXPECT_FLOAT_EQ(m_Bloom->GetAdaptedLuminance(), 1.0f) << "fake HDR without tone mapping never reads";

  // Both frames above measured: the index points at the older one; make
  // it the grey of a first measurement again.
  m_Chain->ReleaseTargets();
  m_Renderer->GetDevice()->BeginFrame();
  m_Chain->AssignSettings(settings);
  SceneOf(0xFF000000u);
  m_Chain->Render(m_ViewStep);
  m_Renderer->PopState();
  m_Renderer->GetDevice()->EndFrame();
  lighting->mu32_LightOptions |= DeferredShading::kOptionToneMapOnTheFly;
  lighting->HdrPreStep();
  EXPECT_NEAR(m_Bloom->GetAdaptedLuminance(), 127.0f / 255.0f + 0.25f, 1e-5f);
  float toneMap[4];
  lighting->ToneMapConstant(m_Renderer, toneMap);
  EXPECT_NEAR(toneMap[3], 0.72f / (127.0f / 255.0f + 0.25f), 1e-5f);

  m_Renderer->GetDevice()->BeginFrame();
  SceneOf(0xFF000000u);
  m_Chain->Render(m_ViewStep);
  m_Renderer->PopState();
  m_Renderer->GetDevice()->EndFrame();
  lighting->HdrPreStep();
  EXPECT_NEAR(m_Bloom->GetAdaptedLuminance(), 0.05f + 0.25f, 1e-5f) << "a black scene measures 0";
}

}  // namespace
