// The deferred light pass: the numbers each light technique takes, which
// lights of the view are drawn, and a sun lighting a floor read back from
// the light accumulation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../visuals/demodrawsupport.h"
#include "core/framepipeline.h"
#include "core/passstate.h"
#include "core/renderer.h"
#include "core/renderlists.h"
#include "core/rendertargetmanager.h"
#include "core/shaderkeys.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "lighting/deferredshading.h"
#include "lighting/light.h"
#include "lighting/renderstatetables.h"
#include "materials/texture.h"
#include "shadowsupport.h"

namespace {

using namespace zev;

TEST(LightPassNumbers, AttenuationConeAndBoxFactors) {
  struct Attenuation {
    float nearValue, farValue, a, b;
  } const attenuations[] = {
      {1.0f, 5.0f, -0.25f, 1.25f},
      {2.0f, 2.0f, -1.0f / 0.0001f, 2.0001f / 0.0001f},  // equal radii: over 0.0001
      {3.0f, 1.0f, -1.0f / 0.0001f, 3.0001f / 0.0001f},  // far below near
  };
  for (const Attenuation& c : attenuations) {
    float out[2];
    DeferredShading::Attenuation(c.nearValue, c.farValue, out);
    EXPECT_NEAR(out[0], c.a, std::fabs(c.a) * 5e-3f) << c.nearValue << " " << c.farValue;
    EXPECT_NEAR(out[1], c.b, std::fabs(c.b) * 5e-3f) << c.nearValue << " " << c.farValue;
    // 1 at the near value, 0 at the far one.
    EXPECT_NEAR(out[0] * c.nearValue + out[1], 1.0f, 1e-2f);
  }
  struct Cone {
    float little, big;
  } const cones[] = {{0.3f, 0.6f}, {0.6f, 0.6f}, {0.8f, 0.6f}};
  for (const Cone& c : cones) {
    float out[2];
    DeferredShading::SpotCone(c.little, c.big, out);
    const float inner = std::min(c.little, c.big - 0.001f);
    // 1 on the inner cone, 0 on the outer one.
    EXPECT_NEAR(out[0] * std::cos(inner) + out[1], 1.0f, 1e-3f) << c.little;
    EXPECT_NEAR(out[0] * std::cos(c.big) + out[1], 0.0f, 1e-3f) << c.little;
  }
  EXPECT_FLOAT_EQ(DeferredShading::BoxAxisFactor(1.0f, 4.0f), 4.0f / (1.0f - 4.0f));
  EXPECT_FLOAT_EQ(DeferredShading::BoxAxisFactor(4.0f, 4.0f), 4.0f / (3.999f - 4.0f));
}

class LightPass : public zevtest::DemoDataOnDevice {
 protected:
  static constexpr uint32_t kWidth = 32, kHeight = 16;

  void SetUp() override {
    DemoDataOnDevice::SetUp();
    if (HasFatalFailure()) return;
    m_Lighting = dynamic_cast<DeferredShading*>(g_pLightingStages.Get());
    ASSERT_NE(m_Lighting, nullptr);
    m_Pipeline = m_Renderer->GetFramePipeline();
    ASSERT_NE(m_Pipeline, nullptr);
    m_Targets = m_Renderer->GetTargetManager();
    m_SavedNormals = m_Pipeline->mp_NormalPosition;
    auto& utility = const_cast<UtilityShaders&>(m_Renderer->GetUtilityShaders());
    utility.LookUp(ShaderManager::Get());
    m_Targets->Create("LightPass normals", kWidth, kHeight, 3, RenderTargetManager::kUsageTarget, &m_Normals);
    m_Targets->Create("LightPass light", kWidth, kHeight, 0, RenderTargetManager::kUsageTarget, &m_Light);
    m_Targets->Create("LightPass depth", kWidth, kHeight, 8, RenderTargetManager::kUsageTarget, &m_Depth);
    ASSERT_TRUE(m_Normals && m_Light && m_Depth);
    m_Pipeline->mp_NormalPosition = m_Normals;
  }
  void TearDown() override {
    if (m_Pipeline) m_Pipeline->mp_NormalPosition = m_SavedNormals;
    if (m_Lighting) {
      for (auto& light : m_Lights) m_Lighting->ForgetLight(*light);
      m_Lighting->mu32_NoLights = 0;
    }
    if (m_Targets) {
      m_Targets->Release(&m_Normals);
      m_Targets->Release(&m_Light);
      m_Targets->Release(&m_Depth);
    }
    m_Lights.clear();
    DemoDataOnDevice::TearDown();
  }
  zev::Light& Add(uint8_t type, float intensity, uint32_t colour = 0xFFFFFFFFu) {
    auto light = std::make_unique<zev::Light>();
    light->mu8_Type = type;
    light->AllocateTypeData(false);
    light->mu32_Flags = LightFlag_Enabled;
    light->mf_Intensity = intensity;
    light->mt_Color = Color32(colour);
    mth::Matrix44 m = mth::Matrix44::Identity();
    // Lights shine along their Y axis: straight down.
    m.SetRow3(1, mth::Vector3(0, -1, 0));
    m.SetRow3(2, mth::Vector3(0, 0, -1));
    m.SetRow3(3, mth::Vector3(0, 5, 0));
    light->SetMatrix(&m.m[0][0]);
    if (type == LightType_Omni) {
      light->mpt_TypeData->t_Omni.t_Near.f32_Radius = 1.0f;
      light->mpt_TypeData->t_Omni.t_Far.f32_Radius = 50.0f;
    }
    m_Lights.push_back(std::move(light));
    m_List.Append(m_Lights.back().get());
    return *m_Lights.back();
  }
  // The floor seen from 20 above: normals toward the camera, depth 20; the
  // accumulation cleared to the colour, the stencil to 1 (the G-buffer
  // marks its geometry in bit 0).
  void Scene(uint32_t accumulation) {
    RenderStateTables* tables = m_Renderer->GetStateTables();
    PassState* fill = m_Renderer->PushStateCopy();
    ASSERT_NE(fill, nullptr);
    fill->SetColourTarget(0, m_Normals, 0, 0);
    fill->SetDepthTarget(nullptr);
    fill->SetViewport(0, 0, kWidth, kHeight, 0.0f, 1.0f);
    m_Renderer->RestoreState();
    tables->ResetRasterState(0, 0, 0);
    const float floor[4] = {0.5f, 0.5f, 0.0f, 20.0f};
    m_Renderer->GetDevice()->SetPixelShaderConstants(0, floor, 1);
    const UtilityShaders& utility = m_Renderer->GetUtilityShaders();
    SetTechnique(m_Renderer->GetDevice(), ShaderManager::Get(), utility.mu8_Effect,
                 utility.mu8_Techniques[UtilityShaders::kFillConst], 0, 0);
    m_Renderer->DrawFullScreenQuad();
    m_Renderer->PopState();

    mth::Matrix44 projection, view;
    mth::Matrix44::PerspectiveFov(projection, 2.0f * std::atan(0.2f), 2.0f, 1.0f, 100.0f);
    view.SetInverseRigid(shadowtest::LookingDown(20.0f));
    PassState* scene = m_Renderer->PushStateCopy();
    ASSERT_NE(scene, nullptr);
    scene->SetColourTarget(0, m_Light, 0, 0);
    scene->SetDepthTarget(m_Depth);
    scene->SetViewport(0, 0, kWidth, kHeight, 0.0f, 1.0f);
    scene->SetView(view);
    scene->SetProjection(projection, projection);
    m_Renderer->RestoreState();
    const uint32_t colours[4] = {accumulation, accumulation, accumulation, accumulation};
    m_Renderer->GetDevice()->Clear(63, colours, 1.0f, 1);
  }
  // Lights the floor (twice: the first run compiles the techniques).
  void LightFloor(uint32_t accumulation) {
    GraphicsDevice* device = m_Renderer->GetDevice();
    for (int compiled = 0; compiled < 2; ++compiled) {
      device->BeginFrame();
      Scene(accumulation);
      if (HasFatalFailure()) return;
      device->m_TechniqueKey = ShaderKey::Empty();
      m_Lighting->RenderLights(&m_List);
      device->EndFrame();
      ShaderManager::Get()->FrameStep();
      if (compiled == 0) m_Renderer->PopState();
    }
  }
  std::vector<uint32_t> ReadLight() {
    std::vector<uint32_t> texels(kWidth * kHeight);
    EXPECT_TRUE(d3d9::testing::ReadGlSurface(m_Light->m_gfxTexture->GetSurface(), true,
                                             reinterpret_cast<uint8_t*>(texels.data()), texels.size() * 4));
    m_Renderer->PopState();
    return texels;
  }
  uint8_t TechniqueOf(uint32_t technique) const { return m_Lighting->GetLightShaders().mu8_Techniques[technique]; }

  DeferredShading* m_Lighting = nullptr;
  FramePipeline* m_Pipeline = nullptr;
  RenderTargetManager* m_Targets = nullptr;
  Texture* m_SavedNormals = nullptr;
  Texture* m_Normals = nullptr;
  Texture* m_Light = nullptr;
  Texture* m_Depth = nullptr;
  std::vector<std::unique_ptr<zev::Light>> m_Lights;
  RenderList m_List;
};

// The sun over the floor, read back: it adds its colour times its
// intensity where the floor faces it, and a negative sun takes as much
// away (the darkening blend).
TEST_F(LightPass, TheSunAddsOrTakesItsLightOnTheFloor) {
  struct Case {
    float intensity;
    uint32_t clear;
    uint32_t wanted;
  } const cases[] = {
      {1.0f, 0x00000000u, 0x204080u},
      {0.5f, 0x00000000u, 0x102040u},
      {-1.0f, 0xFFFFFFFFu, 0xDFBF7Fu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intensity);
    m_List.Clear();
    // Diffuse light only: the floor faces the sun, so it gets the colour.
    zev::Light& sun = Add(LightType_Sun, c.intensity, 0xFF804020u);
    sun.mu32_Flags |= LightFlag_NoSpecular;
    m_Lighting->OfferSunLight(sun);
    LightFloor(c.clear);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m_Renderer->GetDevice()->m_TechniqueKey.Technique(), TechniqueOf(LightPassShaders::kSun));
    EXPECT_EQ(m_Renderer->GetStateTables()->mu32_BlendIndex, c.intensity < 0 ? 6u : 5u);
    const std::vector<uint32_t> texels = ReadLight();
    for (uint32_t i = 0; i < texels.size(); i += 5) {
      const uint32_t t = texels[i];
      for (int shift = 0; shift < 24; shift += 8)
        EXPECT_NEAR(static_cast<int>((t >> shift) & 0xFF), static_cast<int>((c.wanted >> shift) & 0xFF), 2)
            << "texel " << i;
    }
    m_Lighting->ForgetLight(sun);
  }
}

// Which lights of the view are drawn, by the technique bound last and the
// light's colour register.
TEST_F(LightPass, OnlyLightsThePassDrawsReachTheAccumulation) {
  struct Case {
    const char* name;
    uint8_t type;
    float intensity;
    uint32_t flags;
    bool current;   // offered as the frame's sun
    bool noLights;  // the viewport draws no lights
    int technique;  // -1: nothing drawn
  } const cases[] = {
      {"omni", LightType_Omni, 2.0f, 0, false, false, LightPassShaders::kOmni},
      {"omni without diffuse and specular", LightType_Omni, 1.0f, LightFlag_NoDiffuse | LightFlag_NoSpecular, false,
       false, LightPassShaders::kOmni},
      {"direct light", LightType_Direct, 1.0f, 0, false, false, -1},
      {"a sun not current", LightType_Sun, 1.0f, 0, false, false, -1},
      {"the current sun", LightType_Sun, 1.0f, 0, true, false, LightPassShaders::kSun},
      {"no-lights viewport", LightType_Omni, 1.0f, 0, false, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_List.Clear();
    zev::Light& light = Add(c.type, c.intensity, 0xFFFFFFFFu);
    light.mu32_Flags |= c.flags;
    if (c.current) m_Lighting->OfferSunLight(light);
    m_Lighting->mu32_NoLights = c.noLights ? 1 : 0;
    LightFloor(0);
    if (HasFatalFailure()) return;
    const ShaderKey& key = m_Renderer->GetDevice()->m_TechniqueKey;
    if (c.technique < 0) {
      EXPECT_NE(key.Effect(), m_Lighting->GetLightShaders().mu8_Effect);
    } else {
      EXPECT_EQ(key.Technique(), TechniqueOf(c.technique));
      const float* colour = m_Renderer->GetDevice()->m_PixelFloatShadow[1];
      EXPECT_FLOAT_EQ(colour[0], c.intensity);
      const uint64_t diffuse = m_Lighting->GetLightShaders().mu64_Defines[LightPassShaders::kUseDiffuse];
      EXPECT_NE(diffuse, 0u);
      EXPECT_EQ((key.PixelMask() & diffuse) != 0, !(c.flags & LightFlag_NoDiffuse));
    }
    ReadLight();
    m_Lighting->ForgetLight(light);
    m_Lighting->mu32_NoLights = 0;
  }
}

}  // namespace
