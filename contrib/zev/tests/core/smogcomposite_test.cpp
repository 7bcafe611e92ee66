// The frame pipeline's smog pass on the demo shader tree: after the shader
// system is started again the renderer's FindShaders has the pass resolve its
// effect there, and its composite lays the fog colour over the scene by the
// density in the smog buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "../visuals/demodrawsupport.h"
#include "core/frame/framepipeline.h"
#include "core/base/passstate.h"
#include "core/frame/renderer.h"
#include "core/frame/renderpasses.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/shaderkeys.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "lighting/rendersettings.h"
#include "core/base/texture.h"

namespace {

// Two small targets stand in for the smog pass's input and output, so the blend can be checked on
// flat colours with no scene drawn. The fixture swaps its density target into the pass and puts
// the old buffer and fog settings back in teardown. Composite() clears both targets through
// Fill(), runs the pass over the scene target and returns its texels. One test compares the effect
// and technique the pass holds with a fresh lookup; the other compares texels with worked blend
// results.
class SmogComposite : public zevtest::DemoDataOnDevice {
 protected:
  static constexpr uint32_t kWidth = 16, kHeight = 8;

  void SetUp() override {
    DemoDataOnDevice::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before the renderer is used.
    if (HasFatalFailure()) return;
    m_Pipeline = m_Renderer->GetFramePipeline();
    ASSERT_NE(m_Pipeline, nullptr);
    ASSERT_NE(m_Pipeline->mp_Smog, nullptr);
    m_Targets = m_Renderer->GetTargetManager();
    m_Targets->Create("Smog scene", kWidth, kHeight, 0, zev::RenderTargetManager::kUsageTarget, &m_Scene);
    m_Targets->Create("Smog density", kWidth, kHeight, 3, zev::RenderTargetManager::kUsageTarget, &m_Density);
    ASSERT_TRUE(m_Scene && m_Density);
    // The old pointer is saved before the swap because the buffer belongs to the pipeline, not to
    // this fixture.
    m_SavedBuffer = m_Pipeline->mp_Smog->mp_Buffer;
    m_Pipeline->mp_Smog->mp_Buffer = m_Density;
    m_SavedFog = Settings().m_fog;
  }
  void TearDown() override {
    // The pass must get its own buffer back before m_Density is released below, or it would keep
    // pointing at a released texture.
    if (m_Pipeline && m_Pipeline->mp_Smog) m_Pipeline->mp_Smog->mp_Buffer = m_SavedBuffer;
    if (m_Pipeline) Settings().m_fog = m_SavedFog;
    if (m_Targets)
      for (Texture** t : {&m_Scene, &m_Density}) m_Targets->Release(t);
    DemoDataOnDevice::TearDown();
  }
  RenderSettings& Settings() { return *m_Renderer->GetRenderSettings(0); }

  // Clears the target alone to the colour.
  void Fill(Texture* target, const float colour[4]) {
    // The edits go to a pushed copy, so PopState() brings back the caller's targets and viewport.
    // RestoreState() comes between the edits and the clear, so that the clear runs with the edited
    // state.
    zev::PassState* state = m_Renderer->PushStateCopy();
    ASSERT_NE(state, nullptr);
    state->SetColourTarget(0, target, 0, 0);
    state->SetDepthTarget(nullptr);
    state->SetViewport(0, 0, kWidth, kHeight, 0.0f, 1.0f);
    m_Renderer->RestoreState();
    m_Renderer->GetDevice()->ClearWithColor(colour);
    m_Renderer->PopState();
  }
  // A blue scene, the buffer at one density, then the composite.
  std::vector<uint32_t> Composite(float density) {
    std::vector<uint32_t> texels(kWidth * kHeight);
    zev::GraphicsDevice* device = m_Renderer->GetDevice();
    device->BeginFrame();
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f}, smog[4] = {density, 0.0f, 0.0f, 0.0f};
    Fill(m_Scene, blue);
    Fill(m_Density, smog);
    zev::PassState* state = m_Renderer->PushStateCopy();
    EXPECT_NE(state, nullptr);
    // A function that returns a value cannot use ASSERT, so a missing state is recorded by EXPECT
    // and zeroed texels are returned; the caller checks for failures before comparing.
    if (!state) return texels;
    state->SetColourTarget(0, m_Scene, 0, 0);
    state->SetDepthTarget(nullptr);
    state->SetViewport(0, 0, kWidth, kHeight, 0.0f, 1.0f);
    m_Renderer->RestoreState();
    m_Pipeline->mp_Smog->UploadConstants();
    m_Pipeline->mp_Smog->Composite();
    device->EndFrame();
    EXPECT_TRUE(d3d9::testing::ReadGlSurface(m_Scene->m_gfxTexture->GetSurface(), true,
                                             reinterpret_cast<uint8_t*>(texels.data()), texels.size() * 4));
    m_Renderer->PopState();
    return texels;
  }

  zev::FramePipeline* m_Pipeline = nullptr;
  zev::RenderTargetManager* m_Targets = nullptr;
  Texture *m_Scene = nullptr, *m_Density = nullptr, *m_SavedBuffer = nullptr;
  FogSettings m_SavedFog{};
};

TEST_F(SmogComposite, ThePipelinesPassUsesTheCurrentShaderSystem) {
  const zev::ShaderManager* shaders = m_Renderer->Shaders();
  ASSERT_NE(shaders, nullptr);
  const uint8_t effect = shaders->FindEffect("flumbits/smog.fx");
  // Both lookups are checked against their "not found" values first; otherwise two failed lookups
  // would compare equal and pass.
  ASSERT_NE(effect, zev::ShaderKey::kNoEffect) << "the demo shader tree holds the smog effect";
  EXPECT_EQ(m_Pipeline->mp_Smog->GetEffect(), effect);
  const uint8_t composite = shaders->FindTechnique(effect, "tech_2D");
  ASSERT_NE(composite, zev::ShaderKey::kNoTechnique);
  EXPECT_EQ(m_Pipeline->mp_Smog->GetCompositeTechnique(), composite);
}

// The fog colour covers the scene by density x intensity, saturated.
TEST_F(SmogComposite, TheFogColourCoversTheSceneByDensity) {
  struct Case {
    float density, intensity;
    // With red fog over blue, cover = min(1, density x intensity): 0.25 x 2 gives 0.5, so red and
    // blue both end near 0x80, while 3 x 1 saturates to plain red.
    uint32_t wanted;  // 0xAARRGGBB
  } const cases[] = {
      {0.0f, 1.0f, 0xFF0000FFu},  {1.0f, 1.0f, 0xFFFF0000u}, {0.5f, 1.0f, 0xFF800080u},
      {0.25f, 2.0f, 0xFF800080u}, {3.0f, 1.0f, 0xFFFF0000u}, {0.5f, 0.0f, 0xFF0000FFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "density " << c.density << ", intensity " << c.intensity);
    Settings().m_fog.m_color2 = Color32(255, 0, 0, 255);
    Settings().m_fog.m_intensity = c.intensity;
    Settings().m_fog.m_smogTexture = nullptr;
    const std::vector<uint32_t> texels = Composite(c.density);
    if (HasFailure()) return;
    for (uint32_t i = 0; i < texels.size(); ++i) {
      // Shifts 0, 8 and 16 visit blue, green and red; alpha is not compared. A difference of up to
      // 3 steps allows for rounding in the blend.
      for (int shift = 0; shift < 24; shift += 8) {
        const int got = static_cast<int>((texels[i] >> shift) & 0xFF);
        const int wanted = static_cast<int>((c.wanted >> shift) & 0xFF);
        ASSERT_LE(std::abs(got - wanted), 3) << std::hex << texels[i] << " at " << std::dec << i;
      }
    }
  }
}

}  // namespace
