#pragma once
// The post-process chain on a device that draws, with the demo's effects:
// runs the chain over a scene of one colour and reads what comes out.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../visuals/demodrawsupport.h"
#include "core/frame/framepipeline.h"
#include "core/base/passstate.h"
#include "core/base/shaderkeys.h"
#include "core/frame/postprocesschain.h"
#include "core/frame/renderer.h"
#include "core/frame/renderpass.h"
#include "core/base/rendertargetmanager.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/frame/posteffects.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"

namespace zevtest {

using namespace zev;

constexpr uint32_t Bit(uint32_t index) { return 1u << index; }

class PostChain : public DemoDataOnDevice {
 protected:
  explicit PostChain(bool shaders = true) : DemoDataOnDevice(shaders) {}
  void SetUp() override {
    DemoDataOnDevice::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(dynamic_cast<DeferredShading*>(m_Renderer->GetContext().GetLighting()), nullptr);
    FramePipeline* pipeline = m_Renderer->GetFramePipeline();
    ASSERT_NE(pipeline, nullptr);
    m_Chain = pipeline->GetPostProcessChain();
    ASSERT_NE(m_Chain, nullptr);
    m_Scene = m_Renderer->GetDisplayTargets().mp_Colour;
    ASSERT_NE(m_Scene, nullptr);
  }
  // The view's state as the chain finds it: the scene colour target
  // filled with one colour.
  void SceneOf(uint32_t colour) {
    PassState* state = m_Renderer->PushState();
    ASSERT_NE(state, nullptr);
    state->SetColourTarget(0, m_Scene, 0, 0);
    m_Renderer->RestoreState();
    m_Renderer->Clear(Renderer::kClearColour, colour);
  }
  // Fills a colour target with one colour, leaving the pass state as it
  // was.
  void FillTarget(Texture* target, uint32_t colour) {
    PassState* state = m_Renderer->PushState();
    ASSERT_NE(state, nullptr);
    state->SetColourTarget(0, target, 0, 0);
    m_Renderer->RestoreState();
    m_Renderer->Clear(Renderer::kClearColour, colour);
    m_Renderer->PopState();
  }
  // Runs the chain with the settings on a scene of one colour; the first
  // run of a technique compiles it (the device's stand-in draws meanwhile),
  // so the frame runs twice.
  void Run(const RenderSettings& settings, uint32_t colour = 0xFF808080u) {
    GraphicsDevice* device = m_Renderer->GetDevice();
    for (int compiled = 0; compiled < 2; ++compiled) {
      device->BeginFrame();
      SceneOf(colour);
      if (HasFatalFailure()) return;
      m_Chain->AssignSettings(settings);
      m_Chain->Render(m_ViewStep);
      m_Chain->DrawScreenBorder(settings);
      EXPECT_EQ(m_Renderer->GetPassStates().Depth(), 1u) << "the final state stands in for the view's";
      m_Renderer->PopState();
      device->EndFrame();
      m_Renderer->Shaders()->FrameStep();
    }
  }
  std::vector<uint32_t> ReadScene() {
    std::vector<uint32_t> texels(static_cast<size_t>(m_Scene->m_width) * m_Scene->m_height);
    EXPECT_TRUE(d3d9::testing::ReadGlSurface(m_Scene->m_gfxTexture->GetSurface(), true,
                                             reinterpret_cast<uint8_t*>(texels.data()), texels.size() * 4));
    return texels;
  }
  uint64_t Define(const char* name) const {
    return m_Renderer->Shaders()->FindDefine(m_Chain->mu8_Effect, name);
  }
  // Targets of the pool with the name that are lent now / exist at all.
  uint32_t PoolTargets(const char* name, bool inUseOnly) const {
    uint32_t n = 0;
    for (const RenderTargetList* list = m_Renderer->GetTargetManager()->GetLists(); list; list = list->mp_Next)
      for (uint32_t i = 0; i < list->mu16_Count; ++i) {
        const RenderTargetEntry& e = list->mp_Entries[i];
        if (e.mp_Name && std::strcmp(e.mp_Name, name) == 0 && (!inUseOnly || e.mu8_InUse)) ++n;
      }
    return n;
  }

  PostProcessChain* m_Chain = nullptr;
  // The time step of the views the chain runs for.
  float m_ViewStep = 0.0f;
  Texture* m_Scene = nullptr;
};

// An owner that draws itself (as lens flares and other direct-drawn
// visuals do): one grey (m_Grey in every colour channel, alpha 1) over the
// left half of the bound target. It records the passes it was drawn in.
class LeftHalfOwner final : public ViewOwner {
 public:
  LeftHalfOwner() : ViewOwner(0) {}
  void DrawSelf(RenderPass& pass, RenderContext* context) override {
    m_Passes.push_back(&pass);
    Renderer* renderer = context->GetFrameClock().renderer;
    renderer->GetStateTables()->ResetRasterState(0, 0, 0);
    const float grey[4] = {m_Grey, m_Grey, m_Grey, 1.0f};
    renderer->GetDevice()->SetPixelShaderConstants(0, grey, 1);
    const UtilityShaders& utility = renderer->GetUtilityShaders();
    SetTechnique(renderer->GetDevice(), renderer->Shaders(), utility.mu8_Effect,
                 utility.mu8_Techniques[UtilityShaders::kFillConst], 0, 0);
    static const float kLeftHalf[4] = {0.0f, 0.0f, 0.5f, 1.0f};
    renderer->DrawScreenRect(kLeftHalf);
    // As a placed instance's draw leaves it: clockwise faces culled.
    if (m_LeavesCulling) renderer->GetStateTables()->SetCullMode(1, 0);
  }
  std::vector<RenderPass*> m_Passes;
  float m_Grey = 0.5f;
  bool m_LeavesCulling = false;
};

}  // namespace zevtest
