// Shadows drawn for real: the demo's stored box cast into a box light's map
// by the shadow pass, the map's depths read back, then the light's mask
// filtered from the map over a floor seen from above and read back; and the
// light shafts drawn with those maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../visuals/demodrawsupport.h"
#include "core/frame/framepipeline.h"
#include "core/base/passstate.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/shaderkeys.h"
#include "core/base/viewport.h"
#include "device/drawrecords.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/instancedrawer.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/frame/finalshadingpass.h"
#include "lighting/frame/lightshafts.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"
#include "shadowsupport.h"
#include "visuals/visualinstance.h"

namespace {

using namespace zev;

constexpr uint32_t kScreenWidth = 64;
constexpr uint32_t kScreenHeight = 32;
constexpr float kFloorDepth = 20.0f;  // the camera's height over the floor

class ShadowDraw : public zevtest::DemoDataOnDevice {
 protected:
  void SetUp() override {
    DemoDataOnDevice::SetUp();
    if (HasFatalFailure()) return;
    m_Lighting = static_cast<DeferredShading*>(m_Renderer->GetContext().GetLighting());
    ASSERT_NE(m_Lighting, nullptr);
    m_Pipeline = m_Renderer->GetFramePipeline();
    ASSERT_NE(m_Pipeline, nullptr);
    m_Targets = m_Renderer->GetTargetManager();
    ASSERT_NE(m_Targets, nullptr);
    m_SavedNormals = m_Pipeline->mp_NormalPosition;
    // The passes draw their records through the renderer's instance drawer.
    ASSERT_NE(m_Renderer->GetContext().GetInstanceDrawer(), nullptr);
  }
  void TearDown() override {
    if (m_CameraSaved && g_pViewportState) g_pViewportState->m_Main.m_Camera = m_SavedCamera;
    if (m_Pipeline) m_Pipeline->mp_NormalPosition = m_SavedNormals;
    if (m_Targets) {
      m_Targets->Release(&m_GBuffer);
      m_Targets->Release(&m_Depth);
    }
    if (m_Caster && m_Pipeline) m_Pipeline->GetShadowCasters(0)->m_List.Clear();
    if (m_Box) m_Box->Release();
    m_Light.reset();
    DemoDataOnDevice::TearDown();
  }
  // The light's mask over the floor seen from above: shadow exactly under
  // the box cast into its map (x, z in -2..2: columns 24..39, rows 8..23),
  // light elsewhere, through the filter technique of the map's kind.
  void ExpectMaskShadowsTheFloorUnderTheBox(uint32_t technique) {
    GraphicsDevice* device = m_Renderer->GetDevice();
    device->BeginFrame();
    FloorSeenFromAbove();
    device->EndFrame();
    if (HasFatalFailure()) return;
    const float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    uint64_t defines = ~0ull;
    Texture* mask = nullptr;
    for (int compiled = 0; compiled < 2; ++compiled) {
      device->BeginFrame();
      mask = m_Lighting->PrepareShadowMask(*m_Light, rect, &defines);
      device->EndFrame();
      m_Renderer->Shaders()->FrameStep();
    }
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask, m_Lighting->GetShadowMask());
    EXPECT_EQ(defines, 0u) << "a mask, not forward shadows";
    EXPECT_EQ(m_Renderer->GetDevice()->GetTechniqueKey().Technique(),
              m_Lighting->GetFilterShaders().mu8_Techniques[technique]);
    const std::vector<uint32_t> shade = Read<uint32_t>(mask, true);
    for (uint32_t y = 0; y < kScreenHeight; ++y) {
      for (uint32_t x = 0; x < kScreenWidth; ++x) {
        const bool under = x >= 25 && x <= 38 && y >= 9 && y <= 22;
        const bool clear = x < 23 || x > 40 || y < 7 || y > 24;
        if (!under && !clear) continue;  // the edge texels are filtered
        EXPECT_EQ(shade[y * kScreenWidth + x] & 0xFF, under ? 0u : 255u) << "pixel " << x << "," << y;
      }
    }
    m_Renderer->PopState();
  }
  template <class T>
  std::vector<T> Read(Texture* texture, bool asBgra8) {
    std::vector<T> texels(static_cast<size_t>(texture->m_width) * texture->m_height);
    EXPECT_TRUE(d3d9::testing::ReadGlSurface(texture->m_gfxTexture->GetSurface(), asBgra8,
                                             reinterpret_cast<uint8_t*>(texels.data()), texels.size() * sizeof(T)));
    return texels;
  }
  // A light 10 above the ground looking down with its map drawn once (no
  // casters yet): a box light 8 x 8 across and 10 deep, or a spot reaching
  // 20 whose cone is as wide as that box 6 below it.
  ShadowMapEntry* LightWithMap(uint8_t type = LightType_BoxDir) {
    m_Light = shadowtest::MakeCaster(type, 0, 2);
    // Box lights and spots shine along their Y axis.
    mth::Matrix44 m = mth::Matrix44::Identity();
    m.SetRow3(1, mth::Vector3(0, -1, 0));
    m.SetRow3(2, mth::Vector3(0, 0, -1));
    m.SetRow3(3, mth::Vector3(0, 10, 0));
    m_Light->SetMatrix(&m.m[0][0]);
    if (type == LightType_Spot) {
      m_Light->mpt_TypeData->t_Spot.t_Far.f32_Radius = 20.0f;
      m_Light->mpt_TypeData->t_Spot.f_BigAlpha = std::atan(4.0f / 6.0f);
    } else {
      m_Light->mpt_TypeData->t_BoxDir.t_Far = {4.0f, 5.0f, 4.0f};
      m_Light->mpt_TypeData->t_BoxDir.t_Near = {4.0f, 5.0f, 4.0f};
    }
    m_Lights.Clear();
    m_Lights.Append(m_Light.get());
    m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
    ViewContext context(&m_Renderer->GetContext());
    m_Lighting->RenderShadowMaps(context, m_Lights);
    return m_Light->mpt_ShadowMap;
  }
  // The camera 20 above the floor looking down (vertical half-angle tangent
  // 0.2): the floor's view depth is 20 everywhere, world x = (2u - 1) x 8
  // and z = (1 - 2v) x 4 at screen coordinates (u, v).
  void FloorSeenFromAbove() {
    renderer::Viewport& main = g_pViewportState->m_Main;
    main.mu32_TargetWidth = main.mu32_Width = kScreenWidth;
    main.mu32_TargetHeight = main.mu32_Height = kScreenHeight;
    main.mu32_Left = main.mu32_Top = 0;
    ShadowCamera camera;
    camera.m_world = shadowtest::LookingDown(kFloorDepth);
    m_Lighting->GetShadowMaps()->SetCamera(camera);
    // The shadow pass takes its camera from the main view: the same one,
    // held as the engine holds a camera (its second axis pointing down the
    // screen; the view turns it up).
    if (!m_CameraSaved) m_SavedCamera = main.m_Camera;
    m_CameraSaved = true;
    main.m_Camera.m_Camera.m_Matrix = camera.m_world;
    main.m_Camera.m_Camera.m_Matrix.SetRow3(1, -camera.m_world.GetRow3(1));
    main.m_Camera.m_Camera.mf_FieldOfView = 2.0f * std::atan(0.2f);
    main.m_Camera.mf_NearPlane = 1.0f;
    mth::Matrix44 projection;
    mth::Matrix44::PerspectiveFov(projection, 2.0f * std::atan(0.2f), 2.0f, 1.0f, 100.0f);
    mth::Matrix44 view;
    view.SetInverseRigid(camera.m_world);

    // The normal/depth target: the floor's depth in alpha.
    m_Targets->Create("ShadowDraw normals", kScreenWidth, kScreenHeight, 3, RenderTargetManager::kUsageTarget,
                      &m_GBuffer);
    m_Targets->Create("ShadowDraw depth", kScreenWidth, kScreenHeight, 8, RenderTargetManager::kUsageTarget, &m_Depth);
    ASSERT_NE(m_GBuffer, nullptr);
    ASSERT_NE(m_Depth, nullptr);
    const UtilityShaders& utility = m_Renderer->GetUtilityShaders();
    RenderStateTables* tables = m_Renderer->GetStateTables();
    PassState* fill = m_Renderer->PushStateCopy();
    ASSERT_NE(fill, nullptr);
    fill->SetColourTarget(0, m_GBuffer, 0, 0);
    fill->SetDepthTarget(nullptr);
    m_Renderer->RestoreState();
    tables->ResetRasterState(0, 0, 0);
    const float floor[4] = {0.5f, 0.5f, 0.5f, kFloorDepth};
    m_Renderer->GetDevice()->SetPixelShaderConstants(0, floor, 1);
    for (int compiled = 0; compiled < 2; ++compiled) {
      SetTechnique(m_Renderer->GetDevice(), m_Renderer->Shaders(), utility.mu8_Effect,
                   utility.mu8_Techniques[UtilityShaders::kFillConst], 0, 0);
      m_Renderer->DrawFullScreenQuad();
      m_Renderer->Shaders()->FrameStep();
    }
    m_Renderer->PopState();
    m_Pipeline->mp_NormalPosition = m_GBuffer;

    // The light pass's state: the scene's depth with stencil bits 0 and 1
    // set everywhere, the camera's view and projection.
    PassState* scene = m_Renderer->PushStateCopy();
    ASSERT_NE(scene, nullptr);
    scene->SetColourTarget(0, m_GBuffer, 0, 0);
    scene->SetDepthTarget(m_Depth);
    scene->SetViewport(0, 0, kScreenWidth, kScreenHeight, 0.0f, 1.0f);
    scene->SetView(view);
    scene->SetProjection(projection, projection);
    m_Renderer->RestoreState();
    const uint32_t colours[4] = {};
    m_Renderer->GetDevice()->Clear(0x30, colours, 1.0f, 3);
  }

  // The sun far up its light (light travelling along +x and down at 45
  // degrees, the box 80 x sqrt 2 along it) with two split cascades and a
  // volume that reaches from it past the floor along its own y axis.
  static std::unique_ptr<Light> SunAlongX() {
    auto sun = shadowtest::MakeCaster(LightType_Sun, 0, 2);
    mth::Matrix44 m = mth::Matrix44::Identity();
    m.SetRow3(0, mth::Vector3(1, 1, 0).Normalized());
    m.SetRow3(1, mth::Vector3(1, -1, 0).Normalized());
    m.SetRow3(2, mth::Vector3(0, 0, 1));
    m.SetRow3(3, mth::Vector3(-80, 80, 0));
    sun->SetMatrix(&m.m[0][0]);
    LightSun& s = sun->mpt_TypeData->t_Sun;
    s.mu8_CascadeCount = 2;
    s.f_MaxShadowDist = 50.0f;
    s.f_CascadeFactor = 0.3f;
    s.t_SunVolumMin = {-12.0f, 0.0f, -12.0f};
    s.t_SunVolumMax = {12.0f, 150.0f, 12.0f};
    for (float& w : s.f_CascadeVP) w = 1.0f;
    sun->mu32_Flags |= LightFlag_SunPassB;
    return sun;
  }
  // The floor seen from above and the sun's map lent and cleared for this
  // frame, its cascades prepared for that camera.
  ShadowMapEntry* SunMapOverTheFloor(Light& sun) {
    m_Lighting->OfferSunLight(sun);
    GraphicsDevice* device = m_Renderer->GetDevice();
    device->BeginFrame();
    FloorSeenFromAbove();
    device->EndFrame();
    if (HasFatalFailure()) return nullptr;
    m_Lights.Clear();
    m_Lights.Append(&sun);
    m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
    ViewContext context(&m_Renderer->GetContext());
    m_Lighting->RenderShadowMaps(context, m_Lights);
    ShadowMapEntry* entry = sun.mpt_ShadowMap;
    EXPECT_NE(entry, nullptr);
    if (entry) {
      EXPECT_EQ(entry->GetViewCount(), 2u);
    }
    return entry && entry->GetViewCount() == 2 ? entry : nullptr;
  }
  // The box cast into both cascades (the first draw of a technique
  // compiles it).
  void CastIntoTheSunsCascades(ShadowMapEntry& entry, VisualInstance& instance) {
    ShadowCasterContext* casters = m_Pipeline->GetShadowCasters(0);
    casters->Begin();
    ASSERT_TRUE(casters->m_List.Append(&instance));
    m_Caster = true;
    GraphicsDevice* device = m_Renderer->GetDevice();
    for (int frame = 0; frame < 2; ++frame) {
      device->BeginFrame();
      for (uint32_t i = 0; i < 2; ++i) {
        entry.m_views[i].m_cacheStamp = 0;
        m_Lighting->RenderShadowView(entry, i);
      }
      device->EndFrame();
      m_Renderer->Shaders()->FrameStep();
    }
  }

  DeferredShading* m_Lighting = nullptr;
  bool m_CameraSaved = false;
  decltype(renderer::Viewport::m_Camera) m_SavedCamera{};
  FramePipeline* m_Pipeline = nullptr;
  RenderTargetManager* m_Targets = nullptr;
  Texture* m_SavedNormals = nullptr;
  Texture* m_GBuffer = nullptr;
  Texture* m_Depth = nullptr;
  std::unique_ptr<Light> m_Light;
  RenderList m_Lights;
  bool m_Caster = false;
  Zev_geometric* m_Box = nullptr;
};

// The box (x and z -2..2, top at 4) under the light: its top is 6 below the
// light, so the map holds (6 - near) / (far - near) inside the middle half
// and the clear value 1 around it; on the floor the box's shadow is the
// mask's only dark part.
TEST_F(ShadowDraw, ABoxCastIntoABoxLightsMapShadowsTheFloorUnderIt) {
  Zev_geometric* box = m_Box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  box->Prepare();
  VisualInstance instance;
  instance.m_Matrix.SetIdentity();
  instance.mu32_RenderFlags = 0x40000;
  box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
  ASSERT_NE(instance.GetDrawInstance(0), nullptr);

  ASSERT_NE(LightWithMap(), nullptr);
  // The next render cycle lends the light its map again (with the depth
  // buffer it draws with); this time the box is in the view's caster list.
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  m_Lighting->ShadowFrameStart();
  ShadowMapManager* shadows = m_Lighting->GetShadowMaps();
  ShadowMapEntry* entry = shadows->Assign(0, false, *m_Light);
  ASSERT_NE(entry, nullptr);
  entry->PrepareViews(shadows->GetCamera());
  Texture* map = entry->GetResultTarget();
  ASSERT_NE(map, nullptr);
  ASSERT_NE(entry->m_flags & ShadowMapEntry::kFloatDepth, 0u) << "the test device samples no depth targets";
  ASSERT_EQ(map->m_width, 256u);

  ShadowCasterContext* casters = m_Pipeline->GetShadowCasters(0);
  casters->Begin();
  ASSERT_TRUE(casters->m_List.Append(&instance));
  m_Caster = true;
  entry->m_views[0].m_cacheStamp = 0;
  GraphicsDevice* device = m_Renderer->GetDevice();
  // The first draw of a technique compiles it (the device's stand-in draws
  // meanwhile); the frame step hands the compiled pair over.
  for (int frame = 0; frame < 2; ++frame) {
    device->BeginFrame();
    m_Lighting->RenderShadowView(*entry, 0);
    device->EndFrame();
    m_Renderer->Shaders()->FrameStep();
  }
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), 0u);

  const std::vector<float> depths = Read<float>(map, false);
  const ShadowView& v = entry->m_views[0];
  const float top = (6.0f - v.m_near) / (v.m_far - v.m_near);
  const struct {
    uint32_t x, y;
    float depth;
  } texels[] = {{128, 128, top}, {70, 128, top},  {128, 186, top}, {186, 70, top},
                {10, 10, 1.0f},  {58, 128, 1.0f}, {128, 198, 1.0f}, {250, 128, 1.0f}};
  for (const auto& t : texels)
    EXPECT_NEAR(depths[t.y * 256 + t.x], t.depth, 2e-3f) << "texel " << t.x << "," << t.y;

  ExpectMaskShadowsTheFloorUnderTheBox(ShadowFilterShaders::kLocalLow);
  if (HasFatalFailure()) return;
  const float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  uint64_t defines = ~0ull;

  // Forward shadows: the light pass samples the map itself, nothing drawn.
  m_Light->mu32_Flags |= LightFlag_ForwardShadow;
  EXPECT_EQ(m_Lighting->PrepareShadowMask(*m_Light, rect, &defines), map);
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), 0u);

  // Without a map this frame: no mask, the light is lit without shadow and
  // the missing mask is noted (the map is asked for, for the next frame).
  shadows->ReleaseLightEntry(false, *m_Light);
  m_Lighting->ClearFlags(DeferredShading::kFlagMissingMask);
  EXPECT_EQ(m_Lighting->PrepareShadowMask(*m_Light, rect, &defines), nullptr);
  EXPECT_NE(m_Lighting->GetFlags() & DeferredShading::kFlagMissingMask, 0u);
  EXPECT_NE(m_Light->mpt_ShadowMap, nullptr);
}

// On an adapter that samples its depth formats (a creation option of the
// device, as such adapters offer them) the renderer takes the hardware
// path, read from the device at start-up: the light's map is the depth
// target the casters are drawn into, with no float map beside it, and the
// filter reads the depth from it. The box's shadow falls on the floor under
// it as on the float path.
class HardwareShadowDraw : public ShadowDraw {
 protected:
  void SetUp() override {
    m_DeviceParams.m_AdapterOptions.depthTextures = true;
    ShadowDraw::SetUp();
  }
};

TEST_F(HardwareShadowDraw, ABoxCastIntoABoxLightsDepthMapShadowsTheFloorUnderIt) {
  ASSERT_TRUE(m_Renderer->HasHardwareShadowMaps()) << "the device's depth textures reach the renderer";
  Zev_geometric* box = m_Box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  box->Prepare();
  VisualInstance instance;
  instance.m_Matrix.SetIdentity();
  instance.mu32_RenderFlags = 0x40000;
  box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
  ASSERT_NE(instance.GetDrawInstance(0), nullptr);

  ASSERT_NE(LightWithMap(), nullptr);
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  m_Lighting->ShadowFrameStart();
  ShadowMapManager* shadows = m_Lighting->GetShadowMaps();
  ShadowMapEntry* entry = shadows->Assign(0, false, *m_Light);
  ASSERT_NE(entry, nullptr);
  entry->PrepareViews(shadows->GetCamera());
  Texture* map = entry->GetResultTarget();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(entry->m_flags & ShadowMapEntry::kFloatDepth, 0u) << "no float map on the hardware path";
  EXPECT_EQ(map, entry->m_depthTarget) << "the map is the depth target itself";
  EXPECT_EQ(entry->m_floatTarget, nullptr);

  ShadowCasterContext* casters = m_Pipeline->GetShadowCasters(0);
  casters->Begin();
  ASSERT_TRUE(casters->m_List.Append(&instance));
  m_Caster = true;
  entry->m_views[0].m_cacheStamp = 0;
  GraphicsDevice* device = m_Renderer->GetDevice();
  for (int frame = 0; frame < 2; ++frame) {
    device->BeginFrame();
    m_Lighting->RenderShadowView(*entry, 0);
    device->EndFrame();
    m_Renderer->Shaders()->FrameStep();
  }
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), 0u);
  // The depth map's filter: two-by-two taps of the depth.
  ExpectMaskShadowsTheFloorUnderTheBox(ShadowFilterShaders::kLocalMediumDB);
}

// A light's map built on its cached map starts from the cached map's
// casters: with no caster of its own this frame, the box cast into the
// cached map is in the new map too (read back); the depth comes along, so a
// caster behind the box does not cover it and one in front of it does. The
// box light's orthographic float map holds its depth as the depth buffer
// does; the spot's perspective one holds linear depth, which its depth
// buffer takes back through the linear form of the depth copy. The box's
// top (6 below the light) covers the middle half of either map.
TEST_F(ShadowDraw, AMapBuiltOnACachedFloatMapStartsFromItsCasters) {
  Zev_geometric* box = m_Box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  box->Prepare();
  // The box, the same box one unit lower (farther from the light
  // everywhere) and half a unit higher (nearer).
  VisualInstance instance, below, above;
  const struct {
    VisualInstance* instance;
    float lift;
  } placed[] = {{&instance, 0.0f}, {&below, -1.0f}, {&above, 0.5f}};
  for (const auto& p : placed) {
    p.instance->m_Matrix.SetIdentity();
    p.instance->m_Matrix.SetRow3(3, mth::Vector3(0, p.lift, 0));
    p.instance->mu32_RenderFlags = 0x40000;
    box->PrepareRender(p.instance, 0, &m_Renderer->GetContext());
    ASSERT_NE(p.instance->GetDrawInstance(0), nullptr);
  }

  for (const uint8_t type : {LightType_BoxDir, LightType_Spot}) {
    SCOPED_TRACE(type == LightType_Spot ? "spot" : "box light");
    ASSERT_NE(LightWithMap(type), nullptr);
    m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
    m_Lighting->ShadowFrameStart();
    ShadowMapManager* shadows = m_Lighting->GetShadowMaps();
    ShadowMapEntry* cached = shadows->Assign(0, true, *m_Light);
    ShadowMapEntry* primary = shadows->Assign(0, false, *m_Light);
    ASSERT_NE(cached, nullptr);
    ASSERT_NE(primary, nullptr);
    ASSERT_NE(cached, primary);
    for (ShadowMapEntry* entry : {cached, primary}) {
      entry->PrepareViews(shadows->GetCamera());
      ASSERT_NE(entry->GetResultTarget(), nullptr);
      ASSERT_NE(entry->m_flags & ShadowMapEntry::kFloatDepth, 0u) << "the test device samples no depth targets";
      ASSERT_EQ(entry->m_views[0].m_perspective, type == LightType_Spot ? 1u : 0u);
      ASSERT_EQ(entry->m_views[0].m_rectW, 256u);
    }
    ShadowCasterContext* casters = m_Pipeline->GetShadowCasters(0);
    m_Caster = true;
    GraphicsDevice* device = m_Renderer->GetDevice();
    // Draws a view of the entry with the instances as its casters (twice:
    // the first draw of a technique compiles it).
    auto draw = [&](ShadowMapEntry& entry, std::initializer_list<VisualInstance*> drawn) {
      casters->Begin();
      for (VisualInstance* i : drawn) ASSERT_TRUE(casters->m_List.Append(i));
      entry.m_views[0].m_cacheStamp = drawn.size() ? 0 : DeferredShading::kNoCasterList;
      for (int frame = 0; frame < 2; ++frame) {
        device->BeginFrame();
        m_Lighting->RenderShadowView(entry, 0);
        device->EndFrame();
        m_Renderer->Shaders()->FrameStep();
      }
      EXPECT_EQ(m_Renderer->GetPassStates().Depth(), 0u);
    };
    draw(*cached, {&instance});
    if (HasFatalFailure()) return;

    const ShadowView& v = primary->m_views[0];
    const struct {
      const char* name;
      std::initializer_list<VisualInstance*> drawn;
      float top;  // the distance below the light of the nearest box top
    } frames[] = {{"no caster of its own", {}, 6.0f},
                  {"the lower box drawn over", {&below}, 6.0f},
                  {"the higher box drawn over", {&above}, 5.5f}};
    for (const auto& f : frames) {
      SCOPED_TRACE(f.name);
      const float top = (f.top - v.m_near) / (v.m_far - v.m_near);
      const struct {
        uint32_t x, y;
        float depth;
      } texels[] = {{128, 128, top}, {70, 128, top}, {186, 70, top}, {10, 10, 1.0f}, {50, 128, 1.0f}, {250, 128, 1.0f}};
      primary->m_linkedCached = cached;
      draw(*primary, f.drawn);
      primary->m_linkedCached = nullptr;
      if (HasFatalFailure()) return;
      const std::vector<float> depths = Read<float>(primary->GetResultTarget(), false);
      for (const auto& t : texels)
        EXPECT_NEAR(depths[t.y * 256 + t.x], t.depth, 2e-3f) << "texel " << t.x << "," << t.y;
    }
    // Without the link the map starts clear.
    draw(*primary, {});
    const std::vector<float> clear = Read<float>(primary->GetResultTarget(), false);
    EXPECT_NEAR(clear[128 * 256 + 128], 1.0f, 1e-6f);
  }
}

// The sun far up its light (the box 113 along it, light travelling along
// +x and down) with a volume that reaches from it past the floor along its
// own y axis only: the cascades' depth range follows that axis, so the box
// cast into them lands in the map at its depth (read back), inside the
// cascade rectangles and nowhere else.
TEST_F(ShadowDraw, TheSunsCascadesTakeTheBoxAlongItsLight) {
  Zev_geometric* box = m_Box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  box->Prepare();
  VisualInstance instance;
  instance.m_Matrix.SetIdentity();
  instance.mu32_RenderFlags = 0x40000;
  box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
  ASSERT_NE(instance.GetDrawInstance(0), nullptr);

  std::unique_ptr<Light> sun = SunAlongX();
  ShadowMapEntry* entry = SunMapOverTheFloor(*sun);
  if (HasFatalFailure()) return;
  ASSERT_NE(entry, nullptr);
  const float boxDepth = 80.0f * std::sqrt(2.0f);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_LT(entry->m_views[i].m_near, boxDepth - 4.0f) << i;
    EXPECT_GT(entry->m_views[i].m_far, boxDepth + 4.0f) << i;
  }
  CastIntoTheSunsCascades(*entry, instance);
  if (HasFatalFailure()) return;

  Texture* map = entry->GetResultTarget();
  ASSERT_NE(map, nullptr);
  ASSERT_NE(entry->m_flags & ShadowMapEntry::kFloatDepth, 0u) << "the test device samples no depth targets";
  const std::vector<float> depths = Read<float>(map, false);
  const ShadowView& v = entry->m_views[0];
  // The box's faces towards the sun lie within 4 of its centre's depth.
  const float lo = (boxDepth - 4.0f - v.m_near) / (v.m_far - v.m_near);
  const float hi = (boxDepth + 4.0f - v.m_near) / (v.m_far - v.m_near);
  const uint32_t w = map->m_width;
  for (uint32_t i = 0; i < 2; ++i) {
    uint32_t cast = 0, stray = 0;
    for (uint32_t y = i * w; y < (i + 1) * w; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const float d = depths[static_cast<size_t>(y) * w + x];
        if (d >= 0.999f) continue;  // cleared: nothing cast there
        if (d >= lo && d <= hi) ++cast; else ++stray;
      }
    EXPECT_GT(cast, 0u) << "cascade " << i << " holds the box";
    EXPECT_EQ(stray, 0u) << "cascade " << i << " holds nothing else";
  }
  m_Renderer->PopState();
  m_Lighting->ForgetLight(*sun);
  m_Lights.Clear();
}

// The shadow camera takes view-space positions (y up the screen, as the
// view transform makes them) back to the world: it is the view's own, the
// engine's camera matrix with its second axis (down the screen) turned up.
// Taken as it is, a point above the view's centre would come back below
// the camera and every shadow lookup would be mirrored top to bottom.
TEST_F(ShadowDraw, TheShadowCameraTakesViewSpaceBackToTheWorldUpright) {
  renderer::Viewport& main = g_pViewportState->m_Main;
  if (!m_CameraSaved) m_SavedCamera = main.m_Camera;
  m_CameraSaved = true;
  // The demo's camera: at (1, -4.5, 1.5), looking along +y, world z up.
  mth::Matrix44 camera = mth::Matrix44::Identity();
  camera.SetRow3(0, mth::Vector3(1, 0, 0));
  camera.SetRow3(1, mth::Vector3(0, 0, -1));
  camera.SetRow3(2, mth::Vector3(0, 1, 0));
  camera.SetRow3(3, mth::Vector3(1, -4.5f, 1.5f));
  main.m_Camera.m_Camera.m_Matrix = camera;
  const ShadowCamera shadow = DeferredShading::ReadShadowCamera(m_Renderer);
  struct Case {
    mth::Vector3 view, world;
  };
  const Case cases[] = {{{0, 1, 5}, {1, 0.5f, 2.5f}},     // above the centre, 5 ahead
                        {{2, -1, 3}, {3, -1.5f, 0.5f}},   // right and below
                        {{0, 0, 0}, {1, -4.5f, 1.5f}}};  // the eye
  for (const Case& c : cases) {
    const mth::Vector3 world = shadow.m_world.TransformPoint(c.view);
    EXPECT_NEAR(world.x, c.world.x, 1e-5f) << c.view.x << " " << c.view.y << " " << c.view.z;
    EXPECT_NEAR(world.y, c.world.y, 1e-5f) << c.view.x << " " << c.view.y << " " << c.view.z;
    EXPECT_NEAR(world.z, c.world.z, 1e-5f) << c.view.x << " " << c.view.y << " " << c.view.z;
  }
}

// The sun's mask over the floor, frame after frame, through the quarter-size
// step and with the full-size filter alone. With nothing cast the floor is
// lit everywhere; the box (x and z -2..2, 4 high) under the light at 45
// degrees along +x shades the floor from x -2 to 6 (columns 24..55) and z
// -2..2 (rows 8..23), and nothing else. From the second frame on the float
// map is lent again with a new depth buffer: the filters must still read
// the float map.
TEST_F(ShadowDraw, TheSunsMaskShadowsTheFloorUnderTheBoxOnly) {
  Zev_geometric* box = m_Box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  box->Prepare();
  VisualInstance instance;
  instance.m_Matrix.SetIdentity();
  instance.mu32_RenderFlags = 0x40000;
  box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
  ASSERT_NE(instance.GetDrawInstance(0), nullptr);

  const struct {
    bool cast;
    uint32_t extraFlags;  // LightFlag_SunPassA: no quarter-size step
  } cases[] = {{false, LightFlag_SunPassA}, {false, 0}, {false, LightFlag_SunPassA},
               {true, LightFlag_SunPassA},  {true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cast " << c.cast << ", flags " << c.extraFlags);
    std::unique_ptr<Light> sun = SunAlongX();
    sun->mu32_Flags |= c.extraFlags;
    ShadowMapEntry* entry = SunMapOverTheFloor(*sun);
    if (HasFatalFailure()) return;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetResultTarget(), entry->m_floatTarget);
    if (c.cast) CastIntoTheSunsCascades(*entry, instance);
    if (HasFatalFailure()) return;

    GraphicsDevice* device = m_Renderer->GetDevice();
    const float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    Texture* mask = nullptr;
    for (int compiled = 0; compiled < 2; ++compiled) {
      // Each round starts from the scene's stencil: bits 0 and 1 set.
      const uint32_t colours[4] = {};
      device->Clear(0x20, colours, 1.0f, 3);
      device->BeginFrame();
      mask = m_Lighting->PrepareShadowMask(*sun, rect, nullptr);
      device->EndFrame();
      m_Renderer->Shaders()->FrameStep();
    }
    ASSERT_NE(mask, nullptr);
    const std::vector<uint32_t> shade = Read<uint32_t>(mask, true);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < kScreenHeight; ++y) {
      for (uint32_t x = 0; x < kScreenWidth; ++x) {
        const bool under = c.cast && x >= 42 && x <= 54 && y >= 9 && y <= 22;
        // The edge texels are filtered (a texel of the quarter-size mask
        // spans four pixels); under the box's own footprint the floor lies
        // on its bottom face, which the map holds at the floor's depth.
        const bool clear = !c.cast || x < 21 || x > 58 || y < 6 || y > 25;
        if (!under && !clear) continue;
        const uint32_t value = shade[y * kScreenWidth + x] & 0xFF;
        if (value != (under ? 0u : 255u) && ++wrong <= 4)
          ADD_FAILURE() << "pixel " << x << "," << y << " reads " << value;
      }
    }
    EXPECT_EQ(wrong, 0u);
    m_Renderer->PopState();
    m_Lighting->ForgetLight(*sun);
    m_Lights.Clear();
  }
}

// The sun's mask: the split cascades' registers as the filter reads them,
// its defines, and the quarter-size step through "Sun mini shadow" and
// "Sun mini stencil" (a quarter of the 64 x 32 mask, each side rounded up
// to 16), handed back to the pool afterwards.
TEST_F(ShadowDraw, TheSunsMaskTakesItsCascadesAndAQuarterSizeStep) {
  auto sun = shadowtest::MakeCaster(LightType_Sun, 0, 2);
  LightSun& s = sun->mpt_TypeData->t_Sun;
  s.mu8_CascadeCount = 2;
  s.f_MaxShadowDist = 50.0f;
  s.f_CascadeFactor = 0.3f;
  s.t_SunVolumMin = {-30.0f, -10.0f, -30.0f};
  s.t_SunVolumMax = {30.0f, 10.0f, 30.0f};
  for (float& w : s.f_CascadeVP) w = 1.0f;
  // Bit 1 is not marked again after the quarter step: the full-size filter
  // is the last technique bound.
  sun->mu32_Flags |= LightFlag_CascadeFade | LightFlag_SunPassB;
  m_Lighting->OfferSunLight(*sun);
  GraphicsDevice* device = m_Renderer->GetDevice();
  device->BeginFrame();
  FloorSeenFromAbove();
  device->EndFrame();
  if (HasFatalFailure()) return;
  m_Lights.Clear();
  m_Lights.Append(sun.get());
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  ViewContext context(&m_Renderer->GetContext());
  m_Lighting->RenderShadowMaps(context, m_Lights);
  ShadowMapEntry* entry = sun->mpt_ShadowMap;
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->GetViewCount(), 2u);

  const float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  const uint32_t depth = m_Renderer->GetPassStates().Depth();
  device->BeginFrame();
  Texture* mask = m_Lighting->PrepareShadowMask(*sun, rect, nullptr);
  device->EndFrame();
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), depth);

  const float(*r)[4] = &device->GetPixelFloatShadow()[152];
  for (uint32_t i = 0; i < 2; ++i) {
    const ShadowView& v = entry->m_views[i];
    EXPECT_FLOAT_EQ(r[3][2 * i], v.m_lightToTexture[0]) << i;
    EXPECT_FLOAT_EQ(r[3][2 * i + 1], v.m_lightToTexture[1]) << i;
    EXPECT_FLOAT_EQ(r[5][2 * i], v.m_lightToTexture[2]) << i;
    EXPECT_FLOAT_EQ(r[5][2 * i + 1], v.m_lightToTexture[3]) << i;
    EXPECT_FLOAT_EQ(r[8][2 * i], v.m_negOffsetX) << i;
    EXPECT_FLOAT_EQ(r[8][2 * i + 1], v.m_negOffsetY) << i;
  }
  for (uint32_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(r[7][k], entry->m_sunDepthParams[k]);
  EXPECT_FLOAT_EQ(r[11][2], -1.0f / entry->m_width);
  EXPECT_FLOAT_EQ(r[11][3], -1.0f / entry->m_height);
  // View space to sun space: the camera's origin lands where the sun's
  // view puts the camera's position.
  const mth::Vector3 eye = m_Lighting->GetShadowMaps()->GetCamera().m_world.GetRow3(3);
  const mth::Vector3 inSun = entry->m_lightView.TransformPoint(eye);
  EXPECT_NEAR(r[0][3], inSun.x, 1e-4f);
  EXPECT_NEAR(r[1][3], inSun.y, 1e-4f);
  EXPECT_NEAR(r[2][3], inSun.z, 1e-4f);

  // The full-size filter: the float map's technique with its switches.
  const ShadowFilterShaders& filters = m_Lighting->GetFilterShaders();
  const ShaderKey& key = device->GetTechniqueKey();
  EXPECT_EQ(key.Technique(), filters.mu8_Techniques[ShadowFilterShaders::kSunHigh]);
  const uint64_t wanted = filters.mu64_Defines[ShadowFilterShaders::kSun2Viewports] |
                          filters.mu64_Defines[ShadowFilterShaders::kCascadeFade] |
                          (device->SupportsCaps1() ? 0 : filters.mu64_Defines[ShadowFilterShaders::kSoftPcf]);
  EXPECT_NE(filters.mu64_Defines[ShadowFilterShaders::kSun2Viewports], 0u);
  EXPECT_EQ(key.PixelMask() & wanted, wanted);

  uint32_t small = 0;
  for (const RenderTargetList* list = m_Targets->GetLists(); list; list = list->mp_Next) {
    for (uint32_t i = 0; i < list->mu16_Count; ++i) {
      const RenderTargetEntry& e = list->mp_Entries[i];
      if (!e.mp_Texture || e.mp_Texture->m_width != 16 || e.mp_Texture->m_height != 16) continue;
      ++small;
      EXPECT_EQ(e.mu8_InUse, 0u) << "handed back";
    }
  }
  EXPECT_EQ(small, 2u);
  m_Renderer->PopState();
  m_Lighting->ForgetLight(*sun);
  m_Lights.Clear();
}

}  // namespace

namespace {

// Light shafts over the floor seen from above: box lights 10 above the
// floor shining down, their maps drawn, their slices drawn into the frame's
// shaft target (a quarter of the 64 x 32 view: column c at floor x = c - 7.5)
// and read back.
class ShaftDraw : public ShadowDraw {
 protected:
  void TearDown() override {
    if (m_Lighting) {
      LightShafts& shafts = m_Lighting->GetShafts();
      if (m_Targets) {
        m_Targets->Release(&shafts.mp_Target);
        m_Targets->Release(&shafts.mp_ReducedDepth);
      }
      m_Lighting->SetupView(m_View);  // forgets the view
    }
    if (m_Pipeline) m_Pipeline->GetShadowCasters(0)->m_List.Clear();
    m_Instance.reset();
    m_ShaftLights.clear();
    ShadowDraw::TearDown();
  }
  // A white box light at (x, 10, 0) asking for a shaft, 2w across.
  Light& AddShaftLight(float x, float w, uint32_t flags = LightFlag_Shaft) {
    m_ShaftLights.push_back(shadowtest::MakeCaster(LightType_BoxDir, 0, 2));
    Light& light = *m_ShaftLights.back();
    mth::Matrix44 m = mth::Matrix44::Identity();
    m.SetRow3(1, mth::Vector3(0, -1, 0));
    m.SetRow3(2, mth::Vector3(0, 0, -1));
    m.SetRow3(3, mth::Vector3(x, 10, 0));
    light.SetMatrix(&m.m[0][0]);
    light.mpt_TypeData->t_BoxDir.t_Far = {w, 5.0f, w};
    light.mpt_TypeData->t_BoxDir.t_Near = {w, 5.0f, w};
    light.mpt_TypeData->t_BoxDir.f_ShaftIntensity = 0.5f;
    light.mu32_Flags |= flags;
    light.mt_Color = Color32(0xFFFFFFFFu);
    light.mf_Intensity = 1.0f;
    m_Lights.Append(&light);
    return light;
  }
  // Every listed light's map drawn empty, then, with `caster`, the first
  // light's map again with the demo box (x and z -2..2) raised to end 0.5
  // below the light.
  void DrawMaps(bool caster) {
    m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
    ViewContext context(&m_Renderer->GetContext());
    m_Lighting->RenderShadowMaps(context, m_Lights);
    if (!caster) return;
    if (!m_Box) m_Box = Request(m_Demo.m_BoxKey);
    ASSERT_NE(m_Box, nullptr);
    m_Box->Prepare();
    m_Instance = std::make_unique<VisualInstance>();
    m_Instance->m_Matrix.SetIdentity();
    m_Instance->m_Matrix.SetRow3(3, mth::Vector3(0, 5.5f, 0));
    m_Instance->mu32_RenderFlags = 0x40000;
    m_Box->PrepareRender(m_Instance.get(), 0, &m_Renderer->GetContext());
    m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
    m_Lighting->ShadowFrameStart();
    ShadowMapManager* shadows = m_Lighting->GetShadowMaps();
    ShadowMapEntry* entry = shadows->Assign(0, false, *m_ShaftLights[0]);
    ASSERT_NE(entry, nullptr);
    entry->PrepareViews(shadows->GetCamera());
    ShadowCasterContext* casters = m_Pipeline->GetShadowCasters(0);
    casters->Begin();
    ASSERT_TRUE(casters->m_List.Append(m_Instance.get()));
    entry->m_views[0].m_cacheStamp = 0;
    for (int frame = 0; frame < 2; ++frame) {
      m_Renderer->GetDevice()->BeginFrame();
      m_Lighting->RenderShadowView(*entry, 0);
      m_Renderer->GetDevice()->EndFrame();
      m_Renderer->Shaders()->FrameStep();
    }
  }
  // The shafts of the listed lights over the floor (twice: the first run
  // compiles the techniques); the shaft target read back, empty without one.
  std::vector<uint32_t> DrawShafts() {
    GraphicsDevice* device = m_Renderer->GetDevice();
    LightShafts& shafts = m_Lighting->GetShafts();
    device->BeginFrame();
    FloorSeenFromAbove();
    device->EndFrame();
    std::vector<uint32_t> texels;
    if (HasFatalFailure()) return texels;
    for (int compiled = 0; compiled < 2; ++compiled) {
      m_Targets->Release(&shafts.mp_Target);
      device->BeginFrame();
      m_Lighting->DrawLightShafts(m_Lights);
      device->EndFrame();
      m_Renderer->Shaders()->FrameStep();
    }
    EXPECT_EQ(shafts.mp_ReducedDepth, nullptr) << "made for each shaft and let go after it";
    if (shafts.mp_Target) texels = Read<uint32_t>(shafts.mp_Target, true);
    m_Renderer->PopState();
    return texels;
  }
  static uint32_t Red(const std::vector<uint32_t>& texels, uint32_t column, uint32_t row) {
    return (texels[row * (kScreenWidth / 4) + column] >> 16) & 0xFF;
  }

  std::vector<std::unique_ptr<Light>> m_ShaftLights;
  std::unique_ptr<VisualInstance> m_Instance;
  ViewContext m_View{nullptr};  // its lists only: nothing is filed by render flags
};

// The slices under a caster lose the part of the shaft its shadow hides;
// a column the caster's shadow never crosses keeps what it had.
TEST_F(ShaftDraw, ACastersShadowDarkensTheShaftUnderIt) {
  std::vector<uint32_t> texels[2];
  for (int caster = 0; caster < 2; ++caster) {
    SCOPED_TRACE(caster);
    m_Lights.Clear();
    m_ShaftLights.clear();
    AddShaftLight(0.0f, 4.0f);
    DrawMaps(caster != 0);
    if (HasFatalFailure()) return;
    texels[caster] = DrawShafts();
    ASSERT_EQ(texels[caster].size(), (kScreenWidth / 4) * (kScreenHeight / 4));
    EXPECT_EQ(m_Renderer->GetDevice()->GetTechniqueKey().Technique(),
              m_Lighting->GetShafts().mu8_Techniques[LightShafts::kShaft]);
  }
  const uint32_t row = kScreenHeight / 8;
  for (const uint32_t column : {7u, 8u}) {  // floor x = -0.5, 0.5
    EXPECT_GT(Red(texels[0], column, row), 0x30u) << column;
    EXPECT_LT(Red(texels[1], column, row) + 0x18, Red(texels[0], column, row)) << column;
  }
  for (const uint32_t column : {0u, 15u})  // x = -7.5, 7.5: lit by slices 2.5 and more away from the box
    EXPECT_NEAR(static_cast<int>(Red(texels[1], column, row)), static_cast<int>(Red(texels[0], column, row)), 2);
}

// Two shafts in a frame share one target, cleared once: the first shaft's
// light is still there after the second. The final-shading pass then queues
// the composite instance once, at the mean of the shafts' centres, in the
// view's list of the shaft visual's flags. Without a shaft (or before the
// light's map is ready) nothing is made or queued.
TEST_F(ShaftDraw, TwoShaftsShareOneTargetAndOneComposite) {
  FinalShadingPass* pass = m_Lighting->GetFinalShadingPass();
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(pass->GetIdentifier(), 0x64803482u);
  LightShafts& shafts = m_Lighting->GetShafts();
  m_Lighting->PrepareLists(m_View);
  RenderList& composites = m_View.List(ViewContext::kList8);

  // Lights asking for shafts before their maps exist: nothing is drawn and
  // no map is asked for (the light pass does that).
  Light* lights[2] = {&AddShaftLight(-5.0f, 1.0f), &AddShaftLight(5.0f, 1.0f)};
  EXPECT_TRUE(DrawShafts().empty());
  for (Light* light : lights) EXPECT_EQ(light->mpt_ShadowMap, nullptr);
  // Shadowed lights that do not ask for shafts.
  for (Light* light : lights) light->mu32_Flags &= ~LightFlag_Shaft;
  DrawMaps(false);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(DrawShafts().empty());
  m_Lighting->RenderShafts(m_View.List(ViewContext::kList8000));
  EXPECT_EQ(composites.Count(), 0u);
  EXPECT_EQ(shafts.mu32_CentreCount, 0u);

  for (Light* light : lights) light->mu32_Flags |= LightFlag_Shaft;
  const std::vector<uint32_t> texels = DrawShafts();
  ASSERT_FALSE(texels.empty());
  const uint32_t row = kScreenHeight / 8;
  EXPECT_GT(Red(texels, 0, row), 0x10u) << "the first shaft";
  EXPECT_GT(Red(texels, 15, row), 0x10u) << "the second shaft";
  for (uint32_t column = 5; column <= 10; ++column) EXPECT_EQ(Red(texels, column, row), 0u) << column;
  EXPECT_EQ(shafts.mu32_CentreCount, 2u);

  m_Lighting->RenderShafts(m_View.List(ViewContext::kList8000));
  ASSERT_EQ(composites.Count(), 1u);
  EXPECT_EQ(composites[0], static_cast<ViewOwner*>(shafts.mp_Instance));
  EXPECT_EQ(shafts.mp_Instance->m_Visual, shafts.mp_Visual);
  const mth::Vector3 at = shafts.mp_Instance->m_Matrix.GetTranslation();
  EXPECT_NEAR(at.x, 0.0f, 1e-5f);
  EXPECT_NEAR(at.y, 10.0f, 1e-5f);
  EXPECT_NEAR(at.z, 0.0f, 1e-5f);
  ASSERT_NE(shafts.mp_Target, nullptr) << "held for the composite";
  // Drawn from that list, the instance composites the target and lets it go.
  composites[0]->DrawSelf(*pass, &m_Renderer->GetContext());
  EXPECT_EQ(shafts.mp_Target, nullptr);
}

}  // namespace
