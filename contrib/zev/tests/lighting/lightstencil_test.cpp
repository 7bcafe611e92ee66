// The renderer's stencil marking for deferred lights, on a recording
// device: the depth-stencil and blend states by number, the stencil
// techniques of "core/utils.fx" with their defines, and the volume pass's
// constants and draws.
#include <gtest/gtest.h>

#include "../core/coresupport.h"
#include "core/frame/framepipeline.h"
#include "device/graphicsdevice.h"
#include "lighting/renderstatetables.h"

namespace {

using namespace zev;
namespace dt = d3d9::testing;

// The test's own choice of bits, written into the renderer's record in SetUp. They are three
// different bits, so a mask shows exactly which defines were asked for, and bit 40 would be lost
// if a mask were cut to 32 bits.
constexpr uint64_t kMrt1 = uint64_t{1} << 3;
constexpr uint64_t kEnvTest = uint64_t{1} << 7;
constexpr uint64_t kExclude = uint64_t{1} << 40;

// Runs the stencil calls on a device that records what it is told, then checks the traces they
// leave: the state tables' current numbers, the technique key, and the recorded draws and
// constants.
class LightStencilTest : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    m_Tables = m_Renderer->GetStateTables();
    ASSERT_NE(m_Tables, nullptr);
    // The effect's numbers as a shader folder with "core/utils.fx" would
    // give them (the renderer's own record, reset with the renderer).
    auto& utility = const_cast<UtilityShaders&>(m_Renderer->GetUtilityShaders());
    utility.mu8_Effect = 5;
    utility.mu8_Techniques[UtilityShaders::kQuadStencil] = 3;
    utility.mu8_Techniques[UtilityShaders::kGeomStencil] = 4;
    utility.mu64_Defines[UtilityShaders::kUseMrt1] = kMrt1;
    utility.mu64_Defines[UtilityShaders::kTestEnvLightIntensity] = kEnvTest;
    utility.mu64_Defines[UtilityShaders::kExcludeLightmapped] = kExclude;
  }
  void TearDown() override {
    // m_Saved holds the earlier set only once BindTwoTargets has run. That set is bound again
    // before the test's own targets are released, so the device is not left with released ones.
    if (m_Targets[0]) {
      m_Renderer->GetDevice()->SetRenderTargets(&m_Saved);
      for (GfxTexture* t : m_Targets) t->Release();
    }
    RendererOnDevice::TearDown();
  }
  void BindTwoTargets() {
    GraphicsDevice* device = m_Renderer->GetDevice();
    m_Saved = device->GetCurrentSet();
    RenderTargetSet set = m_Saved;
    for (int i = 0; i < 2; ++i) {
      m_Targets[i] = Target(64, 64);
      ASSERT_NE(m_Targets[i], nullptr);
      set.m_Color[i] = {m_Targets[i], 0, 0};
    }
    // Only the first two colour slots are replaced; the rest of the set, copied from the bound
    // one, stays as it was.
    set.mu8_ColorCount = 2;
    device->SetRenderTargets(&set);
    ASSERT_EQ(m_Renderer->CountBoundColourTargets(), 2u);
  }
  const ShaderKey& Key() const { return m_Renderer->GetDevice()->GetTechniqueKey(); }
  void ExpectStates(uint32_t depth, uint32_t stencil, uint32_t blend, const char* what) const {
    EXPECT_EQ(m_Tables->mu32_DepthMode, depth) << what;
    EXPECT_EQ(m_Tables->mu32_StencilMode, stencil) << what;
    EXPECT_EQ(m_Tables->mu32_BlendIndex, blend) << what;
  }

  RenderStateTables* m_Tables = nullptr;
  GfxTexture* m_Targets[2] = {};
  RenderTargetSet m_Saved;
};

constexpr float kRect[4] = {0.25f, 0.125f, 0.75f, 0.5f};

TEST_F(LightStencilTest, RectanglesClearAndMarkBitOne) {
  EXPECT_EQ(m_Renderer->CountBoundColourTargets(), 1u);
  // The quad may be drawn with either kind of call, so both are counted.
  const size_t draws = Count(dt::Call::DrawPrimitive) + Count(dt::Call::DrawIndexedPrimitive);
  // For the clear, the flag says whether the blend is put back: false leaves index 20 in place,
  // true returns it to 0. Depth and stencil keep the clear's values either way.
  m_Renderer->ClearLightStencilRect(kRect, false);
  ExpectStates(0, 6, 20, "clear");
  EXPECT_EQ(Key().Effect(), 5u);
  EXPECT_EQ(Key().Technique(), 3u) << "tech_QuadStencil";
  EXPECT_EQ(Key().PixelMask(), 0u) << "one target: no USE_MRT1";
  EXPECT_GT(Count(dt::Call::DrawPrimitive) + Count(dt::Call::DrawIndexedPrimitive), draws) << "the quad is drawn";
  m_Renderer->ClearLightStencil(kRect, true);
  ExpectStates(0, 6, 0, "clear with the blend restored");

  m_Renderer->MarkStencilRect(kRect, false, false, false);
  ExpectStates(0, 8, 20, "mark");
  EXPECT_EQ(Key().Technique(), 3u);
  // For the mark, the flag returns all three states to 0, not just the blend.
  m_Renderer->MarkStencilRect(kRect, true, false, false);
  ExpectStates(0, 0, 0, "mark with the states restored");
}

TEST_F(LightStencilTest, DefinesFollowTheTargetsAndTheRequests) {
  BindTwoTargets();
  m_Renderer->ClearLightStencilRect(kRect, false);
  EXPECT_EQ(Key().PixelMask(), kMrt1) << "two targets: USE_MRT1 in the second mask";
  EXPECT_EQ(Key().VertexMask(), 0u);

  m_Renderer->MarkStencilRect(kRect, false, false, false);
  EXPECT_EQ(Key().PixelMask(), kMrt1);
  m_Renderer->MarkStencilRect(kRect, false, true, true);
  // The two requests reach both masks, but the second target adds to the pixel mask only.
  EXPECT_EQ(Key().VertexMask(), kEnvTest | kExclude);
  EXPECT_EQ(Key().PixelMask(), kMrt1 | kEnvTest | kExclude);
  ExpectStates(0, 8, 20, "environment test");
  m_Renderer->MarkStencilRect(kRect, false, false, true);
  EXPECT_EQ(Key().VertexMask(), kExclude);
}

TEST_F(LightStencilTest, TheVolumePassMarksWithBothFacesAndItsConstants) {
  FramePipeline* pipeline = m_Renderer->GetFramePipeline();
  ASSERT_NE(pipeline, nullptr);
  Zev_geometric* sphere = pipeline->GetLightVolume(FramePipeline::kVolumeSphere);
  ASSERT_NE(sphere, nullptr);
  mth::Matrix44 volume = mth::Matrix44::Identity();
  volume.m[0][0] = volume.m[1][1] = volume.m[2][2] = 3.0f;
  volume.SetRow3(3, mth::Vector3(1, 2, 30));
  // Drops the calls recorded so far, so the constants found below were set by this pass.
  dt::ClearCalls(m_D3D);
  const size_t draws = Count(dt::Call::DrawIndexedPrimitive);
  m_Renderer->DrawLightVolumeStencil(sphere, volume, false);
  ExpectStates(1, 7, 20, "volume");
  EXPECT_EQ(Key().Technique(), 4u) << "tech_GeomStencil";
  EXPECT_EQ(Key().VertexMask(), 0u);
  bool matrix = false, clipToTexture = false;
  for (const dt::CallRecord& r : CallsOf(dt::Call::SetVertexShaderConstantF)) {
    // a is the first register and b the number of them: four from 4 hold a 4 x 4 matrix.
    if (r.a == 4 && r.b == 4) matrix = true;
    if (r.a == 8) clipToTexture = true;
  }
  EXPECT_TRUE(matrix) << "constants 4 to 7: volume x view-projection";
  EXPECT_FALSE(clipToTexture);
  EXPECT_GT(Count(dt::Call::DrawIndexedPrimitive), draws) << "the volume mesh is drawn";

  BindTwoTargets();
  dt::ClearCalls(m_D3D);
  m_Renderer->DrawLightVolumeStencil(sphere, volume, true);
  EXPECT_EQ(Key().VertexMask(), kExclude);
  EXPECT_EQ(Key().PixelMask(), kMrt1 | kExclude);
  // The flag is still false from the pass without the exclusion, so only this draw can set it.
  for (const dt::CallRecord& r : CallsOf(dt::Call::SetVertexShaderConstantF))
    if (r.a == 8 && r.b == 1) clipToTexture = true;
  EXPECT_TRUE(clipToTexture) << "constant 8: the clip-to-texture transform";
}

}  // namespace
