#pragma once
// Shadow-casting lights built in memory, a render list of them, and a
// shadow-map manager over a recording device's render-target pool.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../device/createdsupport.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/base/rendertargetmanager.h"
#include "lighting/light.h"
#include "lighting/shadowmapmanager.h"

namespace shadowtest {

// Rows X, Y, Z, position: looking down the world's -y, with x to the
// right and the world's +z up the picture.
inline mth::Matrix44 LookingDown(float height) {
  mth::Matrix44 m = mth::Matrix44::Identity();
  m.SetRow3(0, mth::Vector3(1, 0, 0));
  m.SetRow3(1, mth::Vector3(0, 0, 1));
  m.SetRow3(2, mth::Vector3(0, -1, 0));
  m.SetRow3(3, mth::Vector3(0, height, 0));
  return m;
}

// The main viewport, whole, looking down from `height` over the origin
// (near 1, far 100).
inline renderer::RenderView MainViewLookingDown(float height) {
  renderer::RenderView view;
  const renderer::Viewport& main = zev::g_pViewportState->m_Main;
  view.m_Viewport = main;
  zev::ViewportSetFromFractions(view.m_Viewport, 0.0f, 0.0f, 1.0f, 1.0f, main.mu32_TargetWidth,
                                main.mu32_TargetHeight);
  renderer::CameraMatrix& camera = view.m_Viewport.m_Camera.m_Camera;
  camera.m_Matrix = LookingDown(height);
  camera.m_View.SetInverseRigid(camera.m_Matrix);
  view.m_Viewport.m_Camera.mf_NearPlane = 1.0f;
  view.m_Viewport.m_Camera.mf_FarPlane = 100.0f;
  return view;
}

inline std::unique_ptr<zev::Light> MakeCaster(uint8_t type, uint8_t quality, uint8_t update,
                                              const mth::Vector3& position = mth::Vector3()) {
  auto light = std::make_unique<zev::Light>();
  light->mu8_Type = type;
  light->AllocateTypeData(false);
  light->mu32_Flags = zev::LightFlag_Enabled | zev::LightFlag_CastShadows;
  light->mu8_ShadowQuality = quality;
  light->mu8_ShadowUpdate = update;
  light->mf_ShadowLodDist = 50.0f;
  mth::Matrix44 m = mth::Matrix44::Identity();
  m.SetRow3(3, position);
  light->SetMatrix(&m.m[0][0]);
  return light;
}

// A manager whose entries take their targets from a pool on a recording
// device; the test drives the frame and render counters.
class ShadowPoolTest : public zevtest::CreatedDevice {
 protected:
  void SetUp() override {
    CreatedDevice::SetUp();
    ASSERT_NE(Create(), nullptr);
    m_Pool = std::make_unique<zev::RenderTargetManager>(nullptr);
    m_Pool->InitCaps(zev::g_pGfxDevice);
    m_Context.mp_Targets = m_Pool.get();
    m_Context.mp_Device = zev::g_pGfxDevice;
  }
  void TearDown() override {
    m_Manager.reset();
    m_Lights.clear();
    m_Pool.reset();
    CreatedDevice::TearDown();
  }
  zev::ShadowMapManager& Manager() {
    if (!m_Manager) {
      m_Manager = std::make_unique<zev::ShadowMapManager>();
      EXPECT_TRUE(m_Manager->Init(m_Context));
    }
    return *m_Manager;
  }
  void Frame(uint32_t frame, uint32_t renderCounter) {
    m_Context.mu32_Frame = frame;
    m_Context.mu32_RenderCounter = renderCounter;
    Manager().SetContext(m_Context);
  }
  zev::Light& Add(uint8_t type, uint8_t quality, uint8_t update, const mth::Vector3& position = mth::Vector3()) {
    m_Lights.push_back(MakeCaster(type, quality, update, position));
    m_List.Append(m_Lights.back().get());
    return *m_Lights.back();
  }

  zev::ShadowRenderContext m_Context;
  std::unique_ptr<zev::RenderTargetManager> m_Pool;
  std::unique_ptr<zev::ShadowMapManager> m_Manager;
  std::vector<std::unique_ptr<zev::Light>> m_Lights;
  zev::RenderList m_List;
};

}  // namespace shadowtest
