// One whole frame on the drawing device: a stored geometric object loaded
// through the preloader, lit by a shadowed sun, two omni lights and a
// shadowed spot, post-processed and presented. The device's call log shows
// the frame's stages in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../visuals/demodrawsupport.h"
#include "core/framepipeline.h"
#include "core/renderer.h"
#include "core/visibilitymanager.h"
#include "device/gfxtexture.h"
#include "lighting/deferredshading.h"
#include "lighting/light.h"
#include "lighting/rendersettings.h"
#include "materials/texture.h"
#include "shadowsupport.h"
#include "visuals/visualinstance.h"

namespace {

using namespace zev;
namespace dt = d3d9::testing;

class MainRoad : public zevtest::DemoDataOnDevice {
 protected:
  void SetUp() override {
    DemoDataOnDevice::SetUp();
    if (HasFatalFailure()) return;
    m_Lighting = static_cast<DeferredShading*>(g_pLightingStages.Get());
    ASSERT_NE(m_Lighting, nullptr);
    ASSERT_NE(g_pInstanceDrawer, nullptr);
    m_Visibility = GetVisibilityManager();
    ASSERT_NE(m_Visibility, nullptr);
    // One scene of a root cell only: everything placed is in every view.
    m_Renderer->Lock();
    m_Visibility->ResetScene(0, 1);
    m_Visibility->FinishScene(0);
    m_Renderer->Unlock();
  }
  void TearDown() override {
    if (m_Visibility) {
      m_Renderer->Lock();
      for (ViewOwner* owner : m_Placed) m_Visibility->UpdateObject(owner, nullptr, 0);
      m_Renderer->Unlock();
    }
    if (m_Lighting) {
      for (auto& light : m_Lights) m_Lighting->ForgetLight(*light);
      m_Lighting->mu32_NoLights = 0;
    }
    m_Instance.reset();
    if (m_Box) m_Box->Release();
    m_Lights.clear();
    DemoDataOnDevice::TearDown();
  }
  void Place(ViewOwner* owner) {
    m_Renderer->Lock();
    const uint16_t root = 0;
    m_Visibility->UpdateObject(owner, &root, 1);
    m_Renderer->Unlock();
    m_Placed.push_back(owner);
  }
  // A light at the position, shining along the direction (its Y axis).
  Light& AddLight(uint8_t type, bool shadowed, const mth::Vector3& at, const mth::Vector3& along) {
    m_Lights.push_back(shadowtest::MakeCaster(type, 0, 2, at));
    Light& light = *m_Lights.back();
    if (!shadowed) light.mu32_Flags &= ~LightFlag_CastShadows;
    light.mu32_RenderFlags |= 0x4000;
    light.mf_Intensity = 1.0f;
    light.mt_Color = Color32(0xFFFFFFFFu);
    const mth::Vector3 y = along.Normalized();
    const mth::Vector3 side = std::fabs(y.y) > 0.9f ? mth::Vector3(1, 0, 0) : mth::Vector3(0, 1, 0);
    const mth::Vector3 z = y.Cross(side).Normalized();
    const mth::Vector3 x = y.Cross(z);
    mth::Matrix44 m = mth::Matrix44::Identity();
    m.SetRow3(0, x);
    m.SetRow3(1, y);
    m.SetRow3(2, z);
    m.SetRow3(3, at);
    light.SetMatrix(&m.m[0][0]);
    light.UpdateBoundingVolume();
    Place(&light);
    return light;
  }
  renderer::RenderView View() const {
    return shadowtest::MainViewLookingDown(20.0f);
  }
  void Frame() {
    ASSERT_TRUE(m_Renderer->QueueView(View()));
    m_Renderer->Render(0, 0);
  }
  // The scene colour target as 8-bit B, G, R, A texels, row by row.
  std::vector<uint32_t> ReadScene(uint32_t* width) {
    d3d9::IDirect3DSurface9* surface = m_Renderer->GetDisplayTargets().mp_Colour->m_gfxTexture->GetSurface();
    *width = dt::SurfaceWidth(surface);
    std::vector<uint32_t> pixels(*width * dt::SurfaceHeight(surface));
    EXPECT_TRUE(dt::ReadGlSurface(surface, true, reinterpret_cast<uint8_t*>(pixels.data()), pixels.size() * 4));
    return pixels;
  }

  DeferredShading* m_Lighting = nullptr;
  Zev_VisibilityManager* m_Visibility = nullptr;
  Zev_geometric* m_Box = nullptr;
  std::unique_ptr<VisualInstance> m_Instance;
  std::vector<std::unique_ptr<Light>> m_Lights;
  std::vector<ViewOwner*> m_Placed;
};

TEST_F(MainRoad, ALoadedObjectIsDrawnShadowedLitPostProcessedAndPresented) {
  m_Box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(m_Box, nullptr);
  m_Instance = std::make_unique<VisualInstance>();
  m_Instance->m_Matrix.SetIdentity();
  m_Instance->mu32_RenderFlags = 0x2 | 0x20 | 0x40;  // caster, depth, G-buffer
  ASSERT_TRUE(m_Instance->SetOwnBounds(mth::Vector3(-2, 0, -2), mth::Vector3(2, 4, 2)));
  m_Box->PrepareRender(m_Instance.get(), 0);
  ASSERT_NE(m_Instance->GetDrawInstance(0), nullptr);
  Place(m_Instance.get());

  Light& sun = AddLight(LightType_Sun, true, mth::Vector3(0, 30, 0), mth::Vector3(0.3f, -1, 0.2f));
  LightSun& cascades = sun.mpt_TypeData->t_Sun;
  cascades.mu8_CascadeCount = 2;
  cascades.f_MaxShadowDist = 60.0f;
  cascades.f_CascadeFactor = 0.5f;
  // The sun lights and casts only where its volume (in its own axes, y
  // along the light) meets the view: here the whole scene.
  cascades.t_SunVolumMin = {-30.0f, -5.0f, -30.0f};
  cascades.t_SunVolumMax = {30.0f, 50.0f, 30.0f};
  sun.UpdateBoundingVolume();
  m_Lighting->OfferSunLight(sun);
  Light& omniA = AddLight(LightType_Omni, false, mth::Vector3(-3, 2, 0), mth::Vector3(0, -1, 0));
  Light& omniB = AddLight(LightType_Omni, false, mth::Vector3(3, 2, 1), mth::Vector3(0, -1, 0));
  for (Light* omni : {&omniA, &omniB}) {
    omni->mpt_TypeData->t_Omni.t_Near.f32_Radius = 1.0f;
    omni->mpt_TypeData->t_Omni.t_Far.f32_Radius = 5.0f;
    omni->UpdateBoundingVolume();
  }
  Light& spot = AddLight(LightType_Spot, true, mth::Vector3(0, 8, 0), mth::Vector3(0, -1, 0));

  // Post-processing with one full-screen colour pass and a screen border.
  RenderSettings settings;
  settings.m_postProcessOn = 1;
  settings.m_postProcess.effectEnableBits = 1u << 15;
  settings.m_postProcess.fullscreenColor = Color32(0x20FF0000u);
  settings.m_screenBorder.flags = 1;
  settings.m_screenBorder.height = 10.0f;
  settings.m_screenBorder.color = Color32(0xFF00FF00u);
  static constexpr float kBorder[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  m_Renderer->SetRenderSettings(0, settings);
  ASSERT_NE(m_Renderer->GetCurrentRenderSettings(), nullptr);

  // The first frames compile the shaders and fill the pools. The sun's
  // first frame draws both its cascades, later frames one in turn: the
  // frame looked at below is one whose cascade holds the box.
  for (int i = 0; i < 4; ++i) {
    Frame();
    ShaderManager::Get()->FrameStep();
  }
  dt::ClearCalls(m_D3D);
  dt::ClearDraws(m_D3D);
  Frame();

  // The frame as a string of stages, one letter a step (the mask target and
  // the scene copy are told apart from the scene by their surfaces):
  //   Z depth pre-pass draw (a mesh, no colour writes)   S a shadow map cleared
  //   K a mesh cast into a shadow map
  //   G a mesh drawn into the four G-buffer targets        g the G-buffer's background fill
  //   C the light stencil cleared (a quad, no colour)      V a light volume marked (a mesh, no colour)
  //   M the shadow mask drawn for the next light           Q a light's quad
  //   P a post-process draw                                B a border strip
  //   F the final copy to the back buffer                  ! Present
  const Texture* scene = m_Renderer->GetDisplayTargets().mp_Colour;
  ASSERT_NE(scene, nullptr);
  const void* sceneSurface = scene->m_gfxTexture->GetSurface();
  d3d9::IDirect3DSurface9* backBuffer = nullptr;
  ASSERT_EQ(m_D3D->GetBackBuffer(0, 0, 0, &backBuffer), d3d9::D3D_OK);
  backBuffer->Release();  // compared only
  ASSERT_NE(spot.mpt_ShadowMap, nullptr) << "the shadowed spot has its map";
  size_t count = 0, drawCount = 0;
  const dt::CallRecord* calls = dt::Calls(m_D3D, &count);
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &drawCount);
  std::string stages;
  size_t d = 0;
  bool gbufferSeen = false;
  const void* boundTarget = nullptr;
  for (size_t i = 0; i < count; ++i) {
    const dt::CallRecord& c = calls[i];
    if (c.call == dt::Call::Present) stages += '!';
    if (c.call == dt::Call::SetRenderTarget && c.a == 0) boundTarget = c.object;
    // Before the G-buffer only the shadow views draw into targets of their own.
    if (c.call == dt::Call::Clear && !gbufferSeen && boundTarget != sceneSurface && boundTarget != backBuffer)
      stages += 'S';
    if (c.call != dt::Call::DrawPrimitive && c.call != dt::Call::DrawIndexedPrimitive &&
        c.call != dt::Call::DrawPrimitiveUP)
      continue;
    ASSERT_LT(d, drawCount);
    const dt::DeviceState& st = draws[d++].state;
    const bool mesh = c.call == dt::Call::DrawIndexedPrimitive;
    const uint32_t colour = st.renderStates[d3d9::D3DRS_COLORWRITEENABLE];
    const bool stencil = st.renderStates[d3d9::D3DRS_STENCILENABLE] != 0;
    const void* target = st.renderTargets[0];
    char stage = '?';
    if (st.renderTargets[1]) {
      stage = mesh ? 'G' : 'g';
      gbufferSeen = true;
    } else if (!gbufferSeen && mesh && target != sceneSurface) {
      stage = 'K';
    } else if (!gbufferSeen && mesh && colour == 0) {
      stage = 'Z';
    } else if (stencil && colour == 0) {
      stage = mesh ? 'V' : 'C';
    } else if (stencil && target != sceneSurface) {
      stage = 'M';
    } else if (stencil) {
      stage = 'Q';
    } else if (target == backBuffer) {
      stage = 'F';
    } else if (target == sceneSurface && std::equal(st.pixelF[0], st.pixelF[0] + 4, kBorder)) {
      stage = 'B';
    } else {
      stage = 'P';
    }
    stages += stage;
  }
  EXPECT_EQ(d, drawCount);
  const std::string wanted = std::string("ZZ")  // the box's depth
                             + "S" + "KK"       // the spot's shadow view, the box cast into it
                             + "S" + "KK"       // the sun's cascade of this frame, the box cast into it
                             + "GG" + "g"       // the box into the G-buffer, the background
                             + "CQ"             // the albedo modulation (its stencil mark, its quad)
                             // The sun: its stencil mark; its mask at a quarter of the size (filter and
                             // edges into the small targets, read as "PP"), copied up, the edges marked,
                             // filtered at full size, bit 1 marked again; then its quad.
                             + "C" + "PPMCMC" + "Q"
                             + "CVMQ"           // the shadowed spot: its mask before its quad
                             + "CVQ" + "CVQ"    // the two omni lights
                             + "PP"             // the scene copied, the colour pass
                             + "BB" + "F" + "!";
  EXPECT_EQ(stages, wanted);

  // What the lights add reaches the scene: the same frame without lights
  // (the viewport's no-lights switch) shows the box by its albedo alone;
  // with them every pixel of the box is at least as bright and most are
  // brighter, and nothing outside the box changes (the stencil keeps the
  // lights to geometry).
  uint32_t width = 0;
  const std::vector<uint32_t> lit = ReadScene(&width);
  m_Lighting->mu32_NoLights = 1;
  Frame();
  const std::vector<uint32_t> unlit = ReadScene(&width);
  ASSERT_EQ(lit.size(), unlit.size());
  ASSERT_GT(width, 0u);
  const uint32_t background = unlit[unlit.size() / 2 + 1];  // left of the box, halfway down
  const uint32_t border = unlit.front();
  EXPECT_NE(background, border);
  size_t box = 0, brighter = 0;
  for (size_t i = 0; i < lit.size(); ++i) {
    if (unlit[i] == background || unlit[i] == border) {
      EXPECT_EQ(lit[i], unlit[i]) << "outside the box, pixel " << i % width << ", " << i / width;
      continue;
    }
    ++box;
    bool more = false;
    for (int shift = 0; shift < 24; shift += 8) {
      const uint32_t a = (lit[i] >> shift) & 0xFF, b = (unlit[i] >> shift) & 0xFF;
      EXPECT_GE(a, b) << "pixel " << i % width << ", " << i / width;
      more = more || a > b;
    }
    brighter += more ? 1 : 0;
  }
  EXPECT_GT(box, 50u) << "the box shows";
  EXPECT_GT(brighter * 2, box) << brighter << " of " << box << " box pixels lit";
}

}  // namespace
