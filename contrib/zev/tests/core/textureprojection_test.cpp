// The texture-projection pass: which projectors of the view's list it
// draws, fades and releases, the spot light's numbers, and projectors
// drawn into the G-buffer's albedo over a floor, read back.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../visuals/demodrawsupport.h"
#include "core/frame/framepipeline.h"
#include "core/base/passstate.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/shaderkeys.h"
#include "core/frame/textureprojectionpass.h"
#include "core/base/viewport.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "kernel/com/registry.h"
#include "lighting/light.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"
#include "../device/devicetestaccess.h"

namespace {

using mth::Matrix44;
using mth::Vector3;
using zev::TextureProjectionPass;
using zev::TextureProjector;
using zev::Zev_TextureProjectorManager;

constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGrey = 0xFF808080u;

TEST(TextureProjectionNumbers, SpotConeStaysFiniteWithEqualAngles) {
  struct Cone {
    float inner, outer;
  } const cones[] = {{0.2f, 0.5f}, {0.5f, 0.5f}, {0.7f, 0.5f}};
  for (const Cone& c : cones) {
    zev::Light light;
    light.mu8_Type = zev::LightType_Spot;
    light.AllocateTypeData(false);
    light.mpt_TypeData->t_Spot.t_Near.f32_Radius = 2.0f;
    light.mpt_TypeData->t_Spot.t_Far.f32_Radius = 10.0f;
    light.mpt_TypeData->t_Spot.f_LittleAlpha = c.inner;
    light.mpt_TypeData->t_Spot.f_BigAlpha = c.outer;
    float out[3][4];
    TextureProjectionPass::SpotConstants(light, Vector3(1, 2, 3), Vector3(0, 0, 1), out);
    EXPECT_EQ(out[0][0], 1.0f);
    EXPECT_EQ(out[2][2], 1.0f);
    // Attenuation 1 at the start, 0 at the end; the cone term 1 on the
    // inner cone (never closer than 0.001 to the outer one), 0 on the outer.
    EXPECT_NEAR(out[1][0] * 2.0f + out[1][1], 1.0f, 1e-4f);
    EXPECT_NEAR(out[1][0] * 10.0f + out[1][1], 0.0f, 1e-4f);
    const float inner = std::min(c.inner, c.outer - 0.001f);
    ASSERT_TRUE(std::isfinite(out[1][2])) << c.inner;
    EXPECT_NEAR(out[1][2] * std::cos(inner) + out[1][3], 1.0f, 2e-2f) << c.inner;
    EXPECT_NEAR(out[1][2] * std::cos(c.outer) + out[1][3], 0.0f, 2e-2f) << c.inner;
  }
}

class TextureProjection : public zevtest::DemoDataOnDevice {
 protected:
  static constexpr uint32_t kWidth = 32, kHeight = 16;

  void SetUp() override {
    DemoDataOnDevice::SetUp();
    if (HasFatalFailure()) return;
    m_Pipeline = m_Renderer->GetFramePipeline();
    ASSERT_NE(m_Pipeline, nullptr);
    ASSERT_NE(m_Pipeline->mp_TextureProjection, nullptr);
    // A pass of the test's own: the pipeline's resolved its effect in the
    // shader system the renderer started with, not the demo's.
    m_OwnPass = std::make_unique<TextureProjectionPass>(m_Renderer);
    m_Pass = m_OwnPass.get();
    ASSERT_EQ(m_Pass->Init(), 1u);
    ASSERT_EQ(m_Pass->LoadShaders(), 1u);
    ASSERT_NE(m_Pass->GetEffect(), zev::ShaderKey::kNoEffect);
    ASSERT_NE(m_Pass->GetSpotDefine(), 0u);
    m_SavedId = Zev_TextureProjectorManager::s_NextId.load();
    // The manager the renderer made and bound.
    m_Manager = static_cast<Zev_TextureProjectorManager*>(textureprojector::g_pInterface.Get());
    ASSERT_NE(m_Manager, nullptr);

    m_Targets = m_Renderer->GetTargetManager();
    m_SavedNormals = m_Pipeline->mp_NormalPosition;
    m_Targets->Create("Projection normals", kWidth, kHeight, 3, zev::RenderTargetManager::kUsageTarget, &m_Normals);
    m_Targets->Create("Projection light", kWidth, kHeight, 0, zev::RenderTargetManager::kUsageTarget, &m_Light);
    m_Targets->Create("Projection albedo", kWidth, kHeight, 0, zev::RenderTargetManager::kUsageTarget, &m_Albedo);
    m_Targets->Create("Projection depth", kWidth, kHeight, 8, zev::RenderTargetManager::kUsageTarget, &m_Depth);
    ASSERT_TRUE(m_Normals && m_Light && m_Albedo && m_Depth);
    m_Pipeline->mp_NormalPosition = m_Normals;
    // The main view covers the screen: the screen ray spans the whole
    // projection.
    ASSERT_NE(zev::g_pViewportState, nullptr);
    m_SavedMain = zev::g_pViewportState->m_Main;
    renderer::Viewport& main = zev::g_pViewportState->m_Main;
    m_Renderer->GetScreenSize(&main.mu32_Width, &main.mu32_Height);
    main.mu32_Left = main.mu32_Top = 0;
  }
  void TearDown() override {
    if (m_Pipeline) m_Pipeline->mp_NormalPosition = m_SavedNormals;
    if (zev::g_pViewportState) zev::g_pViewportState->m_Main = m_SavedMain;
    Zev_TextureProjectorManager::s_NextId = m_SavedId;
    if (m_Targets) {
      for (Texture** t : {&m_Normals, &m_Light, &m_Albedo, &m_Depth}) m_Targets->Release(t);
    }
    m_Lights.clear();
    m_OwnPass.reset();
    DemoDataOnDevice::TearDown();
  }

  // A 4 x 4 picture, its left half red and its right half blue.
  static Texture* Picture() {
    Texture* t = new Texture;
    t->SetLoadState(Texture::kPixelData, 0);
    t->m_width = 4;
    t->m_height = 4;
    EXPECT_TRUE(t->AllocMips(0));
    auto* texels = reinterpret_cast<uint32_t*>(t->GetMipData(0, 0));
    for (uint32_t i = 0; i < 16; ++i) texels[i] = (i % 4) < 2 ? kRed : kBlue;
    return t;
  }
  // A projector made through the manager: 10 above the floor looking
  // down, 8 wide (along x) and 4 deep (along z), reaching `far`.
  TextureProjector* Project(float farDistance) {
    textureprojector::Params params;
    params.texture = Picture();
    params.position[1] = 10.0f;
    params.direction[1] = -1.0f;
    params.direction[2] = 0.0f;
    params.width = 8.0f;
    params.height = 4.0f;
    params.farDistance = farDistance;
    const int32_t id = m_Manager->Create(params);
    m_Renderer->ExecuteViewCommands(zev::Renderer::kGeneralList);
    TextureProjector* projector = m_Manager->Find(id);
    EXPECT_NE(projector, nullptr);
    return projector;
  }
  zev::Light& Spot(uint8_t key, float angle) {
    auto light = std::make_unique<zev::Light>();
    light->mu8_Type = zev::LightType_Spot;
    light->AllocateTypeData(false);
    light->mu8_Key = key;
    light->mpt_TypeData->t_Spot.t_Near.f32_Radius = 0.5f;
    light->mpt_TypeData->t_Spot.t_Far.f32_Radius = 10000.0f;
    light->mpt_TypeData->t_Spot.f_LittleAlpha = angle;
    light->mpt_TypeData->t_Spot.f_BigAlpha = angle;
    Matrix44 m = Matrix44::Identity();
    m.SetRow3(1, Vector3(0, -1, 0));
    m.SetRow3(2, Vector3(0, 0, -1));
    m.SetRow3(3, Vector3(0, 10, 0));
    light->SetMatrix(&m.m[0][0]);
    m_Lights.push_back(std::move(light));
    m_LightList.Append(m_Lights.back().get());
    return *m_Lights.back();
  }

  // The floor seen from 20 above (as the light pass sees it): view depth
  // 20 in the normal target, its depth in the depth buffer, the G-buffer's
  // mark (0x80) in the stencil, the albedo grey. Then the pass, under the
  // culling (`cull`, `front` as the state tables take them) that the
  // scene's own draws left behind.
  void Draw(zev::RenderList& projectors, uint32_t cull = 0, uint32_t front = 0) {
    zev::GraphicsDevice* device = m_Renderer->GetDevice();
    for (int compiled = 0; compiled < 2; ++compiled) {
      device->BeginFrame();
      zev::PassState* fill = m_Renderer->PushStateCopy();
      ASSERT_NE(fill, nullptr);
      fill->SetColourTarget(0, m_Normals, 0, 0);
      fill->SetDepthTarget(nullptr);
      fill->SetViewport(0, 0, kWidth, kHeight, 0.0f, 1.0f);
      m_Renderer->RestoreState();
      m_Renderer->GetStateTables()->ResetRasterState(0, 0, 0);
      const float floor[4] = {0.5f, 0.5f, 0.0f, 20.0f};
      device->SetPixelShaderConstants(0, floor, 1);
      const zev::UtilityShaders& utility = m_Renderer->GetUtilityShaders();
      zev::SetTechnique(device, m_Renderer->Shaders(), utility.mu8_Effect,
                        utility.mu8_Techniques[zev::UtilityShaders::kFillConst], 0, 0);
      m_Renderer->DrawFullScreenQuad();
      m_Renderer->PopState();

      Matrix44 projection, view, camera = Matrix44::Identity();
      Matrix44::PerspectiveFov(projection, 2.0f * std::atan(0.2f), 2.0f, 1.0f, 100.0f);
      camera.SetRow3(1, Vector3(0, 0, 1));
      camera.SetRow3(2, Vector3(0, -1, 0));
      camera.SetRow3(3, Vector3(0, 20, 0));
      view.SetInverseRigid(camera);
      zev::PassState* gbuffer = m_Renderer->PushStateCopy();
      ASSERT_NE(gbuffer, nullptr);
      gbuffer->SetColourTarget(0, m_Normals, 0, 0);
      gbuffer->SetColourTarget(1, m_Light, 0, 0);
      gbuffer->SetColourTarget(2, m_Albedo, 0, 0);
      gbuffer->SetDepthTarget(m_Depth);
      gbuffer->SetViewport(0, 0, kWidth, kHeight, 0.0f, 1.0f);
      gbuffer->SetView(view);
      gbuffer->SetProjection(projection, projection);
      m_Renderer->RestoreState();
      // The floor's depth: 20 away with the near plane at 1, far at 100.
      const float depth = (100.0f / 99.0f) * (1.0f - 1.0f / 20.0f);
      const uint32_t colours[4] = {0, 0, kGrey, 0};
      device->Clear(0x36, colours, depth, 0x80);
      zev::GraphicsDeviceTestAccess::m_TechniqueKey(*device) = zev::ShaderKey::Empty();
      m_Renderer->GetStateTables()->SetCullMode(cull, front);
      m_Pass->BeginProjection();
      m_Pass->DrawProjectors(projectors, &m_LightList);
      m_Pass->EndProjection();
      m_DrawnKey = device->GetTechniqueKey();
      device->EndFrame();
      m_Renderer->Shaders()->FrameStep();
      if (compiled == 0) m_Renderer->PopState();
    }
  }
  std::vector<uint32_t> ReadAlbedo() {
    std::vector<uint32_t> texels(kWidth * kHeight);
    EXPECT_TRUE(d3d9::testing::ReadGlSurface(m_Albedo->m_gfxTexture->GetSurface(), true,
                                             reinterpret_cast<uint8_t*>(texels.data()), texels.size() * 4));
    m_Renderer->PopState();
    return texels;
  }
  static bool Near(uint32_t got, uint32_t wanted) {
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((wanted >> shift) & 0xFF)) > 3)
        return false;
    return true;
  }

  zev::FramePipeline* m_Pipeline = nullptr;
  std::unique_ptr<TextureProjectionPass> m_OwnPass;
  TextureProjectionPass* m_Pass = nullptr;
  Zev_TextureProjectorManager* m_Manager = nullptr;
  zev::RenderTargetManager* m_Targets = nullptr;
  Texture* m_SavedNormals = nullptr;
  Texture *m_Normals = nullptr, *m_Light = nullptr, *m_Albedo = nullptr, *m_Depth = nullptr;
  std::vector<std::unique_ptr<zev::Light>> m_Lights;
  zev::RenderList m_LightList;
  zev::ShaderKey m_DrawnKey = zev::ShaderKey::Empty();
  int32_t m_SavedId = 0;
  renderer::Viewport m_SavedMain;
};

// The floor is 2 pixels a unit: the projector's 8 x 4 rectangle covers
// columns 8-23 and rows 4-11; world +x is to the right on screen, so the
// picture's left (red) half lands left of the middle.
TEST_F(TextureProjection, AProjectorPaintsItsPictureOnTheFloorInsideItsVolume) {
  struct Case {
    const char* name;
    float farDistance;
    bool attached;
    uint8_t lightKey;  // the spot light present has key 3
    bool painted;      // inside the rectangle
    bool onlyCentre;   // the spot's cone (3 units at the floor) limits it
  } const cases[] = {
      {"reaching the floor", 30.0f, false, 0, true, false},
      {"ending above the floor", 5.0f, false, 0, false, false},
      {"attached to the spot light", 30.0f, true, 3, true, true},
      {"attached to a missing light", 30.0f, true, 5, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_LightList.Clear();
    Spot(3, std::atan(0.3f));
    TextureProjector* projector = Project(c.farDistance);
    ASSERT_NE(projector, nullptr);
    projector->mu8_LightAttached = c.attached ? 1 : 0;
    projector->mu8_LightKey = c.lightKey;
    zev::RenderList list;
    list.Append(projector);
    Draw(list);
    if (HasFatalFailure()) return;
    if (c.painted) {
      EXPECT_EQ(m_DrawnKey.Effect(), m_Pass->GetEffect());
      EXPECT_EQ(m_DrawnKey.Technique(), m_Pass->GetTechnique());
      EXPECT_EQ((m_DrawnKey.PixelMask() & m_Pass->GetSpotDefine()) != 0, c.attached);
    }
    const std::vector<uint32_t> texels = ReadAlbedo();
    for (uint32_t row = 0; row < kHeight; ++row) {
      for (uint32_t column = 0; column < kWidth; ++column) {
        const uint32_t got = texels[row * kWidth + column];
        const bool inside = column >= 8 && column < 24 && row >= 4 && row < 12;
        // Twice the distance from the middle, in pixels.
        const int dx = std::abs(static_cast<int>(column) * 2 - 31), dy = std::abs(static_cast<int>(row) * 2 - 15);
        // Clear of the picture's edges and middle, where filtering blends
        // (with the sampler's border beyond the edges).
        const bool clear = inside && column >= 10 && column <= 21 && (column <= 12 || column >= 19) && row >= 5 &&
                           row <= 10;
        const bool inCone = dx <= 9 && dy <= 5, outsideCone = dx >= 13;
        if (!inside || !c.painted || (c.onlyCentre && outsideCone)) {
          EXPECT_TRUE(Near(got, kGrey)) << std::hex << got << std::dec << " at " << column << "," << row;
        } else if (clear && (!c.onlyCentre || inCone)) {
          EXPECT_TRUE(Near(got, column < 16 ? kRed : kBlue))
              << std::hex << got << std::dec << " at " << column << "," << row;
        }
      }
    }
    m_Manager->Destroy(projector->mi32_Id, true);
  }
}

// The scene's draws leave back-face culling on, either way round; the
// projection's rectangle is painted all the same.
TEST_F(TextureProjection, CullingLeftByTheSceneDropsNoProjection) {
  for (uint32_t front : {0u, 1u}) {
    SCOPED_TRACE(front);
    TextureProjector* projector = Project(30.0f);
    ASSERT_NE(projector, nullptr);
    zev::RenderList list;
    list.Append(projector);
    Draw(list, 1, front);
    if (HasFatalFailure()) return;
    const std::vector<uint32_t> texels = ReadAlbedo();
    // Inside the rectangle (clear of its edges and middle) and outside it.
    EXPECT_TRUE(Near(texels[7 * kWidth + 11], kRed)) << std::hex << texels[7 * kWidth + 11];
    EXPECT_TRUE(Near(texels[7 * kWidth + 20], kBlue)) << std::hex << texels[7 * kWidth + 20];
    EXPECT_TRUE(Near(texels[7 * kWidth + 3], kGrey)) << std::hex << texels[7 * kWidth + 3];
    EXPECT_TRUE(Near(texels[1 * kWidth + 16], kGrey)) << std::hex << texels[1 * kWidth + 16];
    m_Manager->Destroy(projector->mi32_Id, true);
  }
}

// A projector without a light drawn after one with a light takes no spot
// define; fades run out of the list and are released, and the entry moved
// into a released one's slot is still drawn.
TEST_F(TextureProjection, FadesLeaveTheListAndTheRestAreStillDrawn) {
  Spot(3, 0.5f);
  TextureProjector* lit = Project(30.0f);
  TextureProjector* expired = Project(30.0f);
  TextureProjector* fading = Project(30.0f);
  TextureProjector* plain = Project(30.0f);
  ASSERT_TRUE(lit && expired && fading && plain);
  lit->mu8_LightAttached = 1;
  lit->mu8_LightKey = 3;
  m_Renderer->SetGameTimeSnapshot(100.0f);
  // Remaining time (end - clock) not below the fade length: released.
  expired->mf_FadeLength = 2.0f;
  expired->mf_EndStamp = 103.0f;
  fading->mf_FadeLength = 4.0f;
  fading->mf_FadeDuration = 2.0f;
  fading->mf_EndStamp = 103.0f;
  const int32_t expiredId = expired->mi32_Id;
  zev::RenderList list;
  for (TextureProjector* p : {lit, expired, fading, plain}) list.Append(p);
  Draw(list);
  if (HasFatalFailure()) return;
  ReadAlbedo();
  EXPECT_EQ(m_Manager->Find(expiredId), nullptr) << "released through the manager";
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list[1], plain) << "the last entry took the released one's place";
  EXPECT_EQ(plain->mu8_ProbeDirty, 0u) << "and was drawn";
  EXPECT_FLOAT_EQ(fading->mf_FadeFactor, 0.5f) << "(length - remaining) / duration";
  EXPECT_FLOAT_EQ(plain->mf_FadeFactor, 1.0f) << "no fade: never faded nor removed";
  EXPECT_EQ(m_DrawnKey.PixelMask() & m_Pass->GetSpotDefine(), 0u) << "the last projector has no light";
}

}  // namespace
