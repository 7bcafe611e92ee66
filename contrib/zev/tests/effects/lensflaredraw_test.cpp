// Lens flares drawn for real: the flare's occlusion box asks the device
// whether the light is seen over the bound depth, then its sprites are
// drawn into the scene target, whose pixels are read back; neither pass
// leaves culling on for what the frame draws next.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../core/coresupport.h"
#include "../lighting/postchainsupport.h"
#include "core/base/displaytargets.h"
#include "core/base/renderlists.h"
#include "core/frame/renderpasses.h"
#include "effects/lensflare.h"
#include "visuals/visualinstance.h"

namespace {

using namespace zev;

constexpr uint32_t kBlack = 0xFF000000u;

class LensFlarePixels : public zevtest::PostChain {
 protected:
  void SetUp() override {
    PostChain::SetUp();
    if (HasFatalFailure()) return;
    // This test's shader system has the flare's effect and define.
    LensFlareShaders shaders;
    shaders.LookUp(m_Renderer->Shaders());
    ASSERT_NE(shaders.mu8_Effect, ShaderKey::kNoEffect);
    ASSERT_NE(shaders.mu64_DirtDefine, 0u);
    RenderTargetManager* targets = m_Renderer->GetTargetManager();
    targets->Create("LensFlareTestWhite", 4, 4, 0, DisplayTargets::kUsageColour, &m_White);
    ASSERT_NE(m_White, nullptr);
    FillTarget(m_White, 0xFFFFFFFFu);
    m_Flare = static_cast<Zev_LensFlare*>(LensFlareClass::s_Class.Create());
    ASSERT_NE(m_Flare, nullptr);
    // One red element on the light, one green on its mirror image, drawn
    // without blending.
    ASSERT_TRUE(m_Flare->SetElementCount(2));
    const uint32_t colours[2] = {0x000000FFu, 0x0000FF00u};
    const float axis[2] = {-1.0f, 1.0f};
    for (uint32_t i = 0; i < 2; ++i) {
      LensFlareElement* e = m_Flare->GetFlareElement(i);
      e->texture = m_White;
      e->blendState = 0;
      e->sizeCentre = 0.1f;
      e->axisPosition = axis[i];
      e->color = Color32{colours[i] | 0xFF000000u};
    }
    m_Instance.m_Matrix = mth::Matrix44::Identity();
    m_Instance.SetVisual(m_Flare);
  }
  void TearDown() override {
    m_Instance.SetVisual(nullptr);
    if (m_Flare) {
      for (uint32_t i = 0; i < m_Flare->elementCount; ++i) m_Flare->elements[i].texture = nullptr;
      delete m_Flare;
    }
    if (m_White) m_Renderer->GetTargetManager()->Release(&m_White);
    PostChain::TearDown();
  }
  // A camera at the origin looking along +z with a 90-degree vertical field
  // of view, the flare at the position, the depth cleared to the value
  // given; the occlusion pass, then (after a reset, so the visibility
  // jumps to its target) the drawing pass. The first run compiles the
  // techniques, so the frame runs twice.
  std::vector<uint32_t> Frame(float x, float y, float z, float depth) {
    GraphicsDevice* device = m_Renderer->GetDevice();
    LensFlarePass* pass = m_Renderer->GetFramePipeline()->mp_LensFlare;
    const float aspect = static_cast<float>(m_Scene->m_width) / static_cast<float>(m_Scene->m_height);
    mth::Matrix44 projection = mth::Matrix44::Identity();
    projection.m[0][0] = 1.0f / aspect;
    projection.m[2][2] = 1000.0f / 999.0f;
    projection.m[2][3] = 1.0f;
    projection.m[3][2] = -1000.0f / 999.0f;
    projection.m[3][3] = 0.0f;
    m_Instance.m_Matrix.m[3][0] = x;
    m_Instance.m_Matrix.m[3][1] = y;
    m_Instance.m_Matrix.m[3][2] = z;
    RenderList flares;
    flares.Append(&m_Instance);
    for (int compiled = 0; compiled < 2; ++compiled) {
      device->BeginFrame();
      PassState* state = m_Renderer->PushState();
      if (!state) break;
      state->SetColourTarget(0, m_Scene, 0, 0);
      state->SetDepthTarget(m_Renderer->GetDisplayTargets().mp_Depth);
      state->SetProjection(projection, projection);
      state->SetView(mth::Matrix44::Identity());
      m_Renderer->RestoreState();
      const uint32_t colours[4] = {kBlack, kBlack, kBlack, kBlack};
      device->Clear(63, colours, depth, 0);
      // The flare draws itself in a pass of the renderer it is handed.
      zevcoretest::WithoutProcessRenderer none;
      pass->SetOcclusion(1);
      pass->Render(flares);
      m_CullLeft[0] = device->GetCullMode();
      // Wait for the count here so that the drawing pass reads it.
      if (m_Flare->queryIds[0] >= 0) device->GetOcclusionResult(m_Flare->queryIds[0], 1);
      pass->SetOcclusion(0);
      m_Flare->Reset();
      pass->Render(flares);
      m_CullLeft[1] = device->GetCullMode();
      m_Renderer->PopState();
      device->EndFrame();
      m_Renderer->Shaders()->FrameStep();
    }
    return ReadScene();
  }
  // The texel at a point in screen texture space (from the top left).
  uint32_t At(const std::vector<uint32_t>& texels, float u, float v) const {
    const auto px = static_cast<uint32_t>(u * static_cast<float>(m_Scene->m_width));
    const auto py = static_cast<uint32_t>(v * static_cast<float>(m_Scene->m_height));
    return texels[py * m_Scene->m_width + px];
  }

  Texture* m_White = nullptr;
  Zev_LensFlare* m_Flare = nullptr;
  // The device's cull mode after the occlusion pass and the drawing pass.
  uint8_t m_CullLeft[2] = {0xFF, 0xFF};
  VisualInstance m_Instance;
};

TEST_F(LensFlarePixels, TheSpritesSitOnTheLightAndItsMirrorOnlyWhenTheLightIsSeen) {
  struct Case {
    const char* name;
    float z, depth;
    bool drawn;
  } const cases[] = {
      {"in front, nothing over it", 10.0f, 1.0f, true},
      {"in front, hidden by nearer depth", 10.0f, 0.0f, false},
      {"behind the camera", -10.0f, 1.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> texels = Frame(2.0f, 1.0f, c.z, c.depth);
    if (HasFatalFailure()) break;
    EXPECT_GE(m_Flare->queryIds[0], 0) << "the occlusion pass took a query";
    // Both passes leave culling off: the screen quads drawn after them (the
    // bloom's, the post chain's pass) would be culled otherwise.
    EXPECT_EQ(m_CullLeft[0], 0u) << "after the occlusion pass";
    EXPECT_EQ(m_CullLeft[1], 0u) << "after the drawing pass";
    // The light projects to (0.5 + 0.1 / aspect, 0.45) from the top left;
    // its mirror through the centre lies at (0.5 - 0.1 / aspect, 0.55).
    const float aspect = static_cast<float>(m_Scene->m_width) / static_cast<float>(m_Scene->m_height);
    const float u = 0.5f + 0.1f / aspect;
    const uint32_t light = At(texels, u, 0.45f), mirror = At(texels, 1.0f - u, 0.55f);
    const uint32_t corner = At(texels, 0.05f, 0.05f), beside = At(texels, u + 0.1f, 0.45f);
    EXPECT_EQ(corner, kBlack);
    EXPECT_EQ(beside, kBlack) << "the element is small";
    if (c.drawn) {
      // Both fade towards the screen's edge by 1 - r sqrt(2), r the light's
      // distance from the centre.
      const float r = std::sqrt(0.01f / (aspect * aspect) + 0.0025f);
      const auto lit = static_cast<int>(255.0f * (1.0f - r * 1.4142135f) + 0.5f);
      EXPECT_NEAR(static_cast<int>((light >> 16) & 0xFF), lit, 2) << std::hex << light;
      EXPECT_EQ(light & 0xFFFFu, 0u) << std::hex << light;
      EXPECT_NEAR(static_cast<int>((mirror >> 8) & 0xFF), lit, 2) << std::hex << mirror;
      EXPECT_EQ(mirror & 0xFF00FFu, 0u) << std::hex << mirror;
    } else {
      EXPECT_EQ(light, kBlack) << std::hex << light;
      EXPECT_EQ(mirror, kBlack) << std::hex << mirror;
    }
  }
}

}  // namespace
