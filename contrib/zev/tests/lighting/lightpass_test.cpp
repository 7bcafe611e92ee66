// The deferred light pass: the numbers each light technique takes, which
// lights of the view are drawn, and a sun lighting a floor read back from
// the light accumulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "../visuals/demodrawsupport.h"
#include "core/frame/envlightcubepool.h"
#include "core/frame/framepipeline.h"
#include "core/base/passstate.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/shaderkeys.h"
#include "kernel/math/tables.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/light.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"
#include "shadowsupport.h"
#include "../device/devicetestaccess.h"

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
    m_Lighting = dynamic_cast<DeferredShading*>(m_Renderer->GetContext().GetLighting());
    ASSERT_NE(m_Lighting, nullptr);
    m_Pipeline = m_Renderer->GetFramePipeline();
    ASSERT_NE(m_Pipeline, nullptr);
    m_Targets = m_Renderer->GetTargetManager();
    m_SavedNormals = m_Pipeline->mp_NormalPosition;
    m_SavedAlbedo = m_Pipeline->mp_Albedo;
    m_Targets->Create("LightPass normals", kWidth, kHeight, 3, RenderTargetManager::kUsageTarget, &m_Normals);
    m_Targets->Create("LightPass light", kWidth, kHeight, 0, RenderTargetManager::kUsageTarget, &m_Light);
    m_Targets->Create("LightPass depth", kWidth, kHeight, 8, RenderTargetManager::kUsageTarget, &m_Depth);
    m_Targets->Create("LightPass albedo", kWidth, kHeight, 0, RenderTargetManager::kUsageTarget, &m_Albedo);
    ASSERT_TRUE(m_Normals && m_Light && m_Depth && m_Albedo);
    m_Pipeline->mp_NormalPosition = m_Normals;
    m_Pipeline->mp_Albedo = m_Albedo;
  }
  void TearDown() override {
    if (m_Pipeline) {
      m_Pipeline->mp_NormalPosition = m_SavedNormals;
      m_Pipeline->mp_Albedo = m_SavedAlbedo;
    }
    if (m_Lighting) {
      for (auto& light : m_Lights) m_Lighting->ForgetLight(*light);
      m_Lighting->mu32_NoLights = 0;
      m_Lighting->mu32_AmbientOcclusion = 0;
      m_Lighting->mf_AmbientOcclusionStrength = 1.0f;
    }
    if (m_Targets) {
      m_Targets->Release(&m_Albedo);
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
  // A white diffuse light one above the floor (whose depth is drawn too),
  // shining down.
  zev::Light& AddOneAboveTheFloor(uint8_t type) {
    mb_FloorDepth = true;
    zev::Light& light = Add(type, 1.0f);
    light.mu32_Flags |= LightFlag_NoSpecular;
    mth::Matrix44 m;
    light.GetWorldMatrix(m);
    m.SetRow3(3, mth::Vector3(0, 1, 0));
    light.SetMatrix(&m.m[0][0]);
    return light;
  }
  // The floor seen from 20 above: normals toward the camera, depth 20 (the
  // right half raised to depth 10 with a step); the albedo of one colour
  // (grey by default: twice of it keeps the light); the accumulation
  // cleared to the colour, the stencil to 1 (the G-buffer marks its
  // geometry in bit 0).
  void Fill(Texture* target, uint32_t x, uint32_t width, const float value[4], uint32_t face = 0) {
    PassState* fill = m_Renderer->PushStateCopy();
    ASSERT_NE(fill, nullptr);
    fill->SetColourTarget(0, target, 0, face);
    fill->SetDepthTarget(nullptr);
    fill->SetViewport(x, 0, width, std::min<uint32_t>(kHeight, target->m_height), 0.0f, 1.0f);
    m_Renderer->RestoreState();
    m_Renderer->GetStateTables()->ResetRasterState(0, 0, 0);
    m_Renderer->GetDevice()->SetPixelShaderConstants(0, value, 1);
    const UtilityShaders& utility = m_Renderer->GetUtilityShaders();
    SetTechnique(m_Renderer->GetDevice(), m_Renderer->Shaders(), utility.mu8_Effect,
                 utility.mu8_Techniques[UtilityShaders::kFillConst], 0, 0);
    m_Renderer->DrawFullScreenQuad();
    m_Renderer->PopState();
  }
  void Scene(uint32_t accumulation) {
    const float floor[4] = {0.5f, 0.5f, 0.0f, 20.0f};
    Fill(m_Normals, 0, kWidth, floor);
    if (HasFatalFailure()) return;
    if (mb_Step) {
      const float raised[4] = {0.5f, 0.5f, 0.0f, 10.0f};
      Fill(m_Normals, kWidth / 2, kWidth / 2, raised);
    }
    const float albedo[4] = {mf_Albedo, mf_Albedo, mf_Albedo, 1.0f};
    Fill(m_Albedo, 0, kWidth, albedo);
    if (HasFatalFailure()) return;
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
    if (mb_FloorDepth) {
      // The floor's depth in the depth buffer too (view depth 20 between
      // the planes 1 and 100), colour writes off.
      RenderStateTables* tables = m_Renderer->GetStateTables();
      tables->ResetRasterState(20, 3, 0);
      const UtilityShaders& utility = m_Renderer->GetUtilityShaders();
      SetTechnique(m_Renderer->GetDevice(), m_Renderer->Shaders(), utility.mu8_Effect,
                   utility.mu8_Techniques[UtilityShaders::kFillConst], 0, 0);
      const float z = 100.0f / 99.0f * (1.0f - 1.0f / 20.0f);
      m_Renderer->DrawQuadMapped(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, z);
      tables->ResetRasterState(0, 0, 0);
    }
  }
  // Lights the floor (twice: the first run compiles the techniques).
  void LightFloor(uint32_t accumulation) {
    GraphicsDevice* device = m_Renderer->GetDevice();
    for (int compiled = 0; compiled < 2; ++compiled) {
      device->BeginFrame();
      Scene(accumulation);
      if (HasFatalFailure()) return;
      zev::GraphicsDeviceTestAccess::m_TechniqueKey(*device) = ShaderKey::Empty();
      m_Lighting->RenderLights(&m_List);
      device->EndFrame();
      m_Renderer->Shaders()->FrameStep();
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
  Texture* m_SavedAlbedo = nullptr;
  Texture* m_Albedo = nullptr;
  float mf_Albedo = 0.5f;
  bool mb_Step = false;
  bool mb_FloorDepth = false;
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
      {1.0f, 0x00000000u, 0x102040u},
      {0.5f, 0x00000000u, 0x081020u},
      {-1.0f, 0xFFFFFFFFu, 0xEFDFBFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intensity);
    m_List.Clear();
    // Diffuse light only: the floor faces the sun, so it gets the colour
    // times its albedo (grey 0.5).
    zev::Light& sun = Add(LightType_Sun, c.intensity, 0xFF804020u);
    sun.mu32_Flags |= LightFlag_NoSpecular;
    m_Lighting->OfferSunLight(sun);
    LightFloor(c.clear);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m_Renderer->GetDevice()->GetTechniqueKey().Technique(), TechniqueOf(LightPassShaders::kSun));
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

// An omni light over the floor, read back: it marks the stencil with its
// volume mesh and lights only what the mark lets through, so the floor
// under the light is lit and the far corners of the view stay dark.
TEST_F(LightPass, AnOmniLightLightsTheFloorInsideItsVolume) {
  // One above the floor, reaching four: a disc of about four on it.
  zev::Light& light = AddOneAboveTheFloor(LightType_Omni);
  light.mpt_TypeData->t_Omni.t_Far.f32_Radius = 4.0f;
  LightFloor(0);
  if (HasFatalFailure()) return;
  const std::vector<uint32_t> texels = ReadLight();
  // The view is 16 x 8 units of floor, two texels a unit.
  const uint32_t centre = texels[(kHeight / 2) * kWidth + kWidth / 2];
  EXPECT_GT(centre & 0xFF, 0x60u) << std::hex << centre;
  for (const uint32_t corner : {0u, kWidth - 1, (kHeight - 1) * kWidth, kHeight * kWidth - 1})
    EXPECT_EQ(texels[corner] & 0xFFFFFF, 0u) << "texel " << corner;
  m_Lighting->ForgetLight(light);
}

// A box light one above the floor, shining down, six wide along x and four
// deep along z: the floor is lit fully inside its near extents and stays
// dark past its far ones, across and along the box.
TEST_F(LightPass, ABoxLightLightsTheFloorInsideItsBox) {
  zev::Light& light = AddOneAboveTheFloor(LightType_BoxDir);
  light.mpt_TypeData->t_BoxDir.t_Near = LightVector{2.5f, 1.5f, 1.5f};
  light.mpt_TypeData->t_BoxDir.t_Far = LightVector{3.0f, 2.0f, 2.0f};
  LightFloor(0);
  if (HasFatalFailure()) return;
  EXPECT_EQ(m_Renderer->GetDevice()->GetTechniqueKey().Technique(), TechniqueOf(LightPassShaders::kBox));
  const std::vector<uint32_t> texels = ReadLight();
  // Two texels a unit: column c lies at x = (c + 0.5) / 2 - 8, row r at
  // z = 4 - (r + 0.5) / 2 or its mirror.
  const auto at = [&](uint32_t column, uint32_t row) { return texels[row * kWidth + column] & 0xFF; };
  const uint32_t middle = kHeight / 2;
  // Lit fully: white times the floor's albedo (grey 0.5).
  for (const uint32_t column : {11u, 16u, 20u})  // x = -2.25, 0.25, 2.25
    EXPECT_GT(at(column, middle), 0x70u) << "column " << column;
  for (const uint32_t column : {0u, 8u, 23u, kWidth - 1})  // |x| >= 3.75
    EXPECT_EQ(at(column, middle), 0u) << "column " << column;
  for (const uint32_t row : {0u, 1u, kHeight - 2, kHeight - 1})  // |z| >= 3.25
    EXPECT_EQ(at(kWidth / 2, row), 0u) << "row " << row;
  EXPECT_GT(at(kWidth / 2, middle - 2), 0x70u) << "z = 1.25";
  m_Lighting->ForgetLight(light);
}

// Before the lights, the accumulation is multiplied by twice the albedo;
// with ambient occlusion on it is then darkened where nearer geometry
// hides the surroundings: beside a step in depth, not on the open floor,
// and also in a viewport that draws no lights. The occlusion's targets go
// back to the pool within the pass.
TEST_F(LightPass, AlbedoAndAmbientOcclusionScaleTheAccumulation) {
  struct Case {
    const char* name;
    uint32_t occlusion, noLights;
    bool step, darkened;
  } const cases[] = {
      {"occlusion off beside a step", 0, 0, true, false},
      {"occlusion on the open floor", 1, 0, false, false},
      {"occlusion beside a step", 1, 0, true, true},
      {"occlusion without lights", 1, 1, true, true},
  };
  // Twice a quarter-grey albedo halves the accumulation (an 8-bit target
  // takes at most 1 from the shader).
  mf_Albedo = 0.25f;
  mth::InitTables();  // the occlusion kernel draws from the random table
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_List.Clear();
    m_Lighting->mu32_AmbientOcclusion = c.occlusion;
    m_Lighting->mf_AmbientOcclusionStrength = 1.0f;
    m_Lighting->mu32_NoLights = c.noLights;
    mb_Step = c.step;
    LightFloor(0xFF808080u);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m_Lighting->GetOcclusionResult(), nullptr);
    const std::vector<uint32_t> texels = ReadLight();
    uint32_t darkest = 0xFF;
    for (uint32_t y = 0; y < kHeight; ++y) {
      // Far from the step: the accumulation times twice the albedo.
      EXPECT_NEAR(static_cast<int>(texels[y * kWidth] & 0xFF), 0x40, 2) << "row " << y;
      for (uint32_t x = kWidth / 2 - 3; x < kWidth / 2; ++x) darkest = std::min(darkest, texels[y * kWidth + x] & 0xFF);
    }
    if (c.darkened) {
      EXPECT_LT(darkest, 0x3Cu);
    } else {
      EXPECT_GE(darkest, 0x3Eu);
    }
  }
}

// The occlusion targets are a quarter of the back buffer, rounded up to 16.
TEST(LightPassNumbers, OcclusionTargetsAndKernel) {
  struct Case {
    uint32_t width, height, w, h;
  } const cases[] = {{1280, 720, 320, 192}, {1366, 768, 352, 192}, {2, 2, 1, 1}, {64, 4, 16, 16}};
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0;
    DeferredShading::OcclusionSize(c.width, c.height, &w, &h);
    EXPECT_EQ(w, c.w) << c.width;
    EXPECT_EQ(h, c.h) << c.height;
  }
  // The kernel: 32 points around a zero mean, the lower half by y first,
  // each half sorted by x; built once, from the random table the boot
  // fills first.
  mth::InitTables();
  const float (*kernel)[4] = DeferredShading::OcclusionKernel();
  EXPECT_EQ(DeferredShading::OcclusionKernel(), kernel);
  float mx = 0.0f, my = 0.0f, maxLowerY = -2.0f, minUpperY = 2.0f;
  for (uint32_t k = 0; k < DeferredShading::kOcclusionKernelSize; ++k) {
    mx += kernel[k][0];
    my += kernel[k][1];
    EXPECT_EQ(kernel[k][2], 0.0f);
    EXPECT_EQ(kernel[k][3], 0.0f);
    EXPECT_LE(std::fabs(kernel[k][0]), 2.0f);
    if (k < 16) {
      maxLowerY = std::max(maxLowerY, kernel[k][1]);
    } else {
      minUpperY = std::min(minUpperY, kernel[k][1]);
    }
    if (k % 16 != 0) {
      EXPECT_LE(kernel[k - 1][0], kernel[k][0]) << k;
    }
  }
  EXPECT_NEAR(mx, 0.0f, 1e-5f);
  EXPECT_NEAR(my, 0.0f, 1e-5f);
  EXPECT_LE(maxLowerY, minUpperY);
  // The points are spread, not merged into a few.
  float closest = 10.0f;
  for (uint32_t i = 0; i < 32; ++i)
    for (uint32_t j = i + 1; j < 32; ++j)
      closest = std::min(closest, std::hypot(kernel[i][0] - kernel[j][0], kernel[i][1] - kernel[j][1]));
  EXPECT_GT(closest, 0.0f);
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
    const ShaderKey& key = m_Renderer->GetDevice()->GetTechniqueKey();
    if (c.technique < 0) {
      EXPECT_NE(key.Effect(), m_Lighting->GetLightShaders().mu8_Effect);
    } else {
      EXPECT_EQ(key.Technique(), TechniqueOf(c.technique));
      const float* colour = m_Renderer->GetDevice()->GetPixelFloatShadow()[1];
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

// Environment lights: which of the view's lights are drawn and which are
// captured, and how they share the ten entries of the renderer's cube
// store from frame to frame.
TEST_F(LightPass, EnvironmentLightsShareTheCaptureStore) {
  const uint32_t savedFrame = m_Renderer->GetFrameCounter();
  Texture* stillTexture = m_Albedo;  // any texture: never drawn here
  ASSERT_NE(stillTexture, nullptr);
  std::vector<zev::Light*> lights;
  for (uint32_t i = 0; i < 11; ++i) lights.push_back(&Add(LightType_InfiniteEnv, 1.0f));
  // A light with a still texture and one in mode 1 come first: the first
  // is drawn and never captured, the second is not taken at all.
  m_List.Clear();
  zev::Light& still = Add(LightType_SphereEnv, 1.0f);
  still.mpt_TypeData->t_Env.mpt_EnvTexture = stillTexture;
  m_List.Clear();
  zev::Light& modeOne = Add(LightType_BoxEnv, 1.0f);
  modeOne.mu8_Mode = 1;
  const auto build = [&](std::initializer_list<zev::Light*> members) {
    m_List.Clear();
    for (zev::Light* light : members) m_List.Append(light);
  };
  const auto captured = [&]() {
    m_Lighting->CollectEnvironmentLights(m_List);
    std::vector<zev::Light*> out;
    for (uint32_t i = 0; i < m_Lighting->GetEnvironmentCaptureCount(); ++i)
      out.push_back(m_Lighting->GetEnvironmentCapture(i));
    return out;
  };
  // Frame 1: the still light and the first nine of the others fill the ten
  // places; the ninth and tenth others are left out.
  m_List.Clear();
  m_List.Append(&modeOne);
  m_List.Append(&still);
  for (zev::Light* light : lights) m_List.Append(light);
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  EXPECT_EQ(captured().size(), 9u);
  ASSERT_EQ(m_Lighting->GetEnvironmentLightCount(), 10u);
  EXPECT_EQ(m_Lighting->GetEnvironmentLight(0), &still);
  EXPECT_EQ(m_Lighting->GetEnvironmentLight(9), lights[8]);
  for (zev::Light* light : captured()) m_Lighting->AssignCaptureEntry(*light);
  // Frame 2: the ten others fit, the nine with entries keep them.
  build({lights[0], lights[1], lights[2], lights[3], lights[4], lights[5], lights[6], lights[7], lights[8],
         lights[9]});
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  EXPECT_EQ(captured(), std::vector<zev::Light*>{lights[9]});
  for (zev::Light* light : captured()) m_Lighting->AssignCaptureEntry(*light);
  // Frame 3: the eleventh takes the least recently used entry; all were
  // last used in frame 2, so the first, lights[0]'s.
  EnvLightCubeSlot* first = lights[0]->mpt_TypeData->t_Env.mpt_EnvCapture;
  ASSERT_NE(first, nullptr);
  build({lights[10]});
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  EXPECT_EQ(captured(), std::vector<zev::Light*>{lights[10]});
  for (zev::Light* light : captured()) m_Lighting->AssignCaptureEntry(*light);
  EXPECT_EQ(lights[10]->mpt_TypeData->t_Env.mpt_EnvCapture, first);
  // Frame 4: the loser captures again, and only it; meanwhile it draws
  // nothing from the entry it lost.
  EXPECT_EQ(lights[0]->GetEnvTexture(), nullptr);
  EXPECT_NE(lights[10]->GetEnvTexture(), nullptr);
  build({lights[0], lights[9], lights[10]});
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  EXPECT_EQ(captured(), std::vector<zev::Light*>{lights[0]});
  // Marked for update (the renderer's refresh): every captured light again.
  m_Renderer->GetCubePool()->MarkAllDirty();
  build({lights[1], lights[10], &still});
  EXPECT_EQ(captured(), (std::vector<zev::Light*>{lights[1], lights[10]}));
  // A light going away leaves both lists.
  m_Lighting->ForgetLight(*lights[1]);
  ASSERT_EQ(m_Lighting->GetEnvironmentLightCount(), 2u);
  EXPECT_EQ(m_Lighting->GetEnvironmentLight(0), lights[10]);
  EXPECT_EQ(m_Lighting->GetEnvironmentLight(1), &still);
  ASSERT_EQ(m_Lighting->GetEnvironmentCaptureCount(), 1u);
  EXPECT_EQ(m_Lighting->GetEnvironmentCapture(0), lights[10]);
  m_Renderer->SetFrameCounter(savedFrame);
  still.mpt_TypeData->t_Env.mpt_EnvTexture = nullptr;
}

// Environment lights over the floor, read back, with a still cube texture
// of one colour: the infinite light lights where the G-buffer asks for
// environment light (its stencil test) and draws nothing without diffuse
// and specular; the box and the sphere light only inside their volumes.
TEST_F(LightPass, EnvironmentLightsLightTheFloorFromTheirCube) {
  Texture* cube = nullptr;
  Texture* params = nullptr;
  m_Targets->Create("LightPass cube", 0, 8, 8, 0, RenderTargetManager::kUsageTarget, &cube,
                    RenderTargetManager::kTypeCube, 6, 1, 0);
  m_Targets->Create("LightPass params", kWidth, kHeight, 0, RenderTargetManager::kUsageTarget, &params);
  ASSERT_TRUE(cube && params);
  Texture* savedParams = m_Pipeline->mp_LightParams;
  m_Pipeline->mp_LightParams = params;
  const float orange[4] = {1.0f, 0.5f, 0.25f, 1.0f};
  m_Renderer->GetDevice()->BeginFrame();
  for (uint32_t face = 0; face < 6; ++face) Fill(cube, 0, 8, orange, face);
  // Environment light asked for on the left half only.
  const float none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const float asked[4] = {0.0f, 0.0f, 1.0f, 0.0f};
  Fill(params, 0, kWidth, none);
  Fill(params, 0, kWidth / 2, asked);
  m_Renderer->GetDevice()->EndFrame();
  struct Case {
    const char* name;
    uint8_t type;
    uint32_t flags;
    bool leftLit, rightLit, cornersLit;
  } const cases[] = {
      {"infinite", LightType_InfiniteEnv, 0, true, false, true},
      {"infinite without diffuse and specular", LightType_InfiniteEnv, LightFlag_NoDiffuse, false, false, false},
      {"box", LightType_BoxEnv, 0, true, true, false},
      {"sphere", LightType_SphereEnv, 0, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_List.Clear();
    zev::Light& light = AddOneAboveTheFloor(c.type);
    light.mu32_Flags |= LightFlag_NoSpecular | LightFlag_NoAmbientOcclusion | LightFlag_NoSelfIllum | c.flags;
    LightEnv& env = light.mpt_TypeData->t_Env;
    env.mpt_EnvTexture = cube;
    env.mf_EnvParam0 = 0.5f;
    if (c.type == LightType_BoxEnv) {
      light.mpt_TypeData->t_BoxEnv.t_Near = LightVector{2.5f, 1.5f, 1.5f};
      light.mpt_TypeData->t_BoxEnv.t_Far = LightVector{3.0f, 2.0f, 2.0f};
    } else if (c.type == LightType_SphereEnv) {
      light.mpt_TypeData->t_SphereEnv.t_Near.f32_Radius = 3.0f;
      light.mpt_TypeData->t_SphereEnv.t_Far.f32_Radius = 4.0f;
    }
    ASSERT_EQ(m_Lighting->CollectEnvironmentLights(m_List), 0u);
    ASSERT_EQ(m_Lighting->GetEnvironmentLightCount(), 1u);
    LightFloor(0);
    env.mpt_EnvTexture = nullptr;
    if (HasFatalFailure()) break;
    const std::vector<uint32_t> texels = ReadLight();
    // Half the cube's colour times the floor's albedo (grey 0.5) where
    // lit: (0x40, 0x20, 0x10).
    const auto lit = [&](uint32_t i) {
      const uint32_t t = texels[i];
      return std::abs(static_cast<int>((t >> 16) & 0xFF) - 0x40) <= 3 &&
             std::abs(static_cast<int>((t >> 8) & 0xFF) - 0x20) <= 3 &&
             std::abs(static_cast<int>(t & 0xFF) - 0x10) <= 3;
    };
    const uint32_t middle = (kHeight / 2) * kWidth;
    EXPECT_EQ(lit(middle + kWidth / 2 - 2), c.leftLit) << std::hex << texels[middle + kWidth / 2 - 2];
    EXPECT_EQ(lit(middle + kWidth / 2 + 2), c.rightLit) << std::hex << texels[middle + kWidth / 2 + 2];
    EXPECT_EQ(lit(0), c.cornersLit) << std::hex << texels[0];
    EXPECT_EQ(texels[kHeight * kWidth - 1] & 0xFFFFFF, 0u) << "right corner";
    if (!c.leftLit && !c.rightLit) {
      for (const uint32_t t : texels) EXPECT_EQ(t & 0xFFFFFF, 0u);
    }
    m_Lighting->ForgetLight(light);
  }
  m_Pipeline->mp_LightParams = savedParams;
  m_Targets->Release(&params);
  m_Targets->Release(&cube);
}

// One capture on the device: six nested scene renders into the working
// cube's faces, four blur levels (24 quads), then five levels of six faces
// copied into the store entry (30 copies, each with four seam strips and
// four corners), read back. The copy's curve is set to ignore the scene,
// so every texel of the entry holds half the light's colour (blue: the
// lowest byte of a read texel); the light then draws from the entry.
TEST_F(LightPass, ACaptureFillsTheStoreEntryThroughEveryLevel) {
  zev::Light& light = AddOneAboveTheFloor(LightType_InfiniteEnv);
  light.mt_Color = Color32(0xFFFF0000u);  // blue
  light.mu32_Flags |= LightFlag_NoSpecular | LightFlag_NoAmbientOcclusion | LightFlag_NoSelfIllum;
  LightEnv& env = light.mpt_TypeData->t_Env;
  env.mf_EnvParam0 = 1.0f;
  env.mf_EnvParam1 = 1.0f;
  env.mf_EnvParam2 = -1.0f;  // curve (0, 0.5, 1): half the colour whatever was captured
  env.mf_EnvParam3 = 0.5f;
  env.mf_EnvParam5 = 50.0f;
  GraphicsDevice* device = m_Renderer->GetDevice();
  d3d9::IDirect3DDevice9* d3d = device->GetD3DDevice();
  const uint32_t done = m_Lighting->GetCapturesDone();
  for (int compiled = 0; compiled < 2; ++compiled) {
    if (compiled) {
      // The entry is kept: mark it for update to capture again.
      m_Renderer->GetCubePool()->MarkAllDirty();
      d3d9::testing::ClearCalls(d3d);
      d3d9::testing::ClearDraws(d3d);
    }
    device->BeginFrame();
    m_Lighting->UpdateEnvironmentCaptures(m_List);
    device->EndFrame();
    m_Renderer->Shaders()->FrameStep();
  }
  EXPECT_EQ(m_Lighting->GetCapturesDone(), done + 2);
  EXPECT_TRUE(m_Lighting->IsCaptureSwitchOn());
  EXPECT_FALSE(m_Renderer->GetState() & Renderer::kStateEnvironmentCapture);
  EnvLightCubeSlot* entry = env.mpt_EnvCapture;
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(light.GetEnvTexture(), entry->mp_Cube);
  ASSERT_NE(entry->mp_Cube->m_gfxTexture, nullptr);
  auto* store = static_cast<d3d9::IDirect3DCubeTexture9*>(entry->mp_Cube->m_gfxTexture->Texture());
  std::vector<d3d9::IDirect3DSurface9*> faces;
  for (uint32_t level = 0; level < DeferredShading::kCaptureLevels; ++level) {
    for (uint32_t face = 0; face < 6; ++face) {
      d3d9::IDirect3DSurface9* surface = nullptr;
      ASSERT_EQ(store->GetCubeMapSurface(static_cast<d3d9::D3DCUBEMAP_FACES>(face), level, &surface), d3d9::D3D_OK);
      faces.push_back(surface);
      surface->Release();
    }
  }
  size_t drawCount = 0;
  const d3d9::testing::DrawRecord* draws = d3d9::testing::Draws(d3d, &drawCount);
  size_t intoStore = 0;
  for (size_t i = 0; i < drawCount; ++i)
    if (std::find(faces.begin(), faces.end(), draws[i].state.renderTargets[0]) != faces.end()) ++intoStore;
  EXPECT_EQ(intoStore, 30u * 9u) << "a copy, four strips and four corners per face and level";
  // The scene was drawn into every face of the working cube (the pool's
  // 128 cube of the capture format, back in the pool now, with the smaller
  // levels).
  // The blur levels below it take one quad per face and level.
  Texture* working = nullptr;
  std::vector<d3d9::IDirect3DSurface9*> blurFaces;
  for (const RenderTargetList* list = m_Targets->GetLists(); list; list = list->mp_Next) {
    if (list->mu8_Format != DeferredShading::kCaptureFormat) continue;
    for (uint32_t i = 0; i < list->mu16_Count; ++i) {
      Texture* t = list->mp_Entries[i].mp_Texture;
      if (!t || !t->IsCube() || !t->m_gfxTexture) continue;
      if (t->m_width == DeferredShading::kCaptureSize) {
        working = t;
        continue;
      }
      auto* level = static_cast<d3d9::IDirect3DCubeTexture9*>(t->m_gfxTexture->Texture());
      for (uint32_t face = 0; face < 6; ++face) {
        d3d9::IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(level->GetCubeMapSurface(static_cast<d3d9::D3DCUBEMAP_FACES>(face), 0, &surface), d3d9::D3D_OK);
        surface->Release();
        blurFaces.push_back(surface);
      }
    }
  }
  ASSERT_NE(working, nullptr);
  EXPECT_EQ(blurFaces.size(), 24u) << "four smaller levels";
  size_t blurs = 0;
  for (size_t i = 0; i < drawCount; ++i)
    blurs += std::find(blurFaces.begin(), blurFaces.end(), draws[i].state.renderTargets[0]) != blurFaces.end();
  EXPECT_EQ(blurs, 24u);
  EXPECT_FALSE(m_Targets->FindEntry(working)) << "given back";
  auto* workingCube = static_cast<d3d9::IDirect3DCubeTexture9*>(working->m_gfxTexture->Texture());
  for (uint32_t face = 0; face < 6; ++face) {
    d3d9::IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(workingCube->GetCubeMapSurface(static_cast<d3d9::D3DCUBEMAP_FACES>(face), 0, &surface), d3d9::D3D_OK);
    surface->Release();
    size_t scene = 0;
    for (size_t i = 0; i < drawCount; ++i) scene += draws[i].state.renderTargets[0] == surface;
    EXPECT_GT(scene, 0u) << "face " << face;
  }
  // Every texel of the first and the last level, on every face.
  for (const uint32_t level : {0u, DeferredShading::kCaptureLevels - 1}) {
    const uint32_t size = DeferredShading::kCaptureSize >> level;
    std::vector<uint32_t> texels(size * size);
    for (uint32_t face = 0; face < 6; ++face) {
      ASSERT_TRUE(d3d9::testing::ReadGlSurface(faces[level * 6 + face], true,
                                               reinterpret_cast<uint8_t*>(texels.data()), texels.size() * 4));
      uint32_t wrong = 0;
      for (const uint32_t t : texels)
        if (std::abs(static_cast<int>(t & 0xFF) - 0x80) > 2 || (t & 0xFFFF00) != 0) ++wrong;
      EXPECT_EQ(wrong, 0u) << "level " << level << " face " << face << " first " << std::hex << texels[0];
    }
  }
  // The light keeps its entry: drawn next frame, not captured again.
  EXPECT_EQ(m_Lighting->CollectEnvironmentLights(m_List), 0u);
  EXPECT_EQ(m_Lighting->GetEnvironmentLightCount(), 1u);
  m_Lighting->ForgetLight(light);
}

}  // namespace
