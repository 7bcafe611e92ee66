// Whole frames on the drawing device: a stored geometric object loaded
// through the preloader, lit by a shadowed sun, two omni lights and a
// shadowed spot, post-processed and presented (the device's call log shows
// the frame's stages in order); the demo's bloom object glowing through the
// bloom; views drawn for viewpoints into their own targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../core/plyxservicesfake.h"
#include "../visuals/demodrawsupport.h"
#include "core/base/internalresources.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/servicehandles.h"
#include "core/frame/framepipeline.h"
#include "core/frame/renderer.h"
#include "core/frame/rendererservices.h"
#include "core/frame/viewpoint.h"
#include "core/frame/visibilitymanager.h"
#include "device/gfxtexture.h"
#include "kernel/services/visibility.h"
#include "lighting/frame/bloomeffects.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/light.h"
#include "lighting/rendersettings.h"
#include "materials/basicopaque.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "materials/multimaterial.h"
#include "core/base/texture.h"
#include "kernel/com/registry.h"
#include "shadowsupport.h"
#include "testsupport/vazizir/worldresources.h"
#include "lighting/forwardlighting.h"
#include "visuals/rendersources.h"
#include "visuals/visualinstance.h"

namespace {

using namespace zev;
namespace dt = d3d9::testing;

class MainRoad : public zevtest::DemoDataOnDevice {
 protected:
  void SetUp() override {
    DemoDataOnDevice::SetUp();
    if (HasFatalFailure()) return;
    m_Lighting = static_cast<DeferredShading*>(m_Renderer->GetContext().GetLighting());
    ASSERT_NE(m_Lighting, nullptr);
    ASSERT_NE(m_Renderer->GetContext().GetInstanceDrawer(), nullptr);
    m_Visibility = m_Renderer->GetVisibilityManager();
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
      m_Lighting->mu32_LightOptions = 0;
    }
    for (Viewpoint& point : m_Points) point.ReleaseTarget(m_Renderer);
    if (m_Instance) m_Instance->SetMaterialList(nullptr);
    m_Instance.reset();
    if (m_Below) m_Below->SetMaterialList(nullptr);
    m_Below.reset();
    if (m_List) m_List->Release();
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
  // Takes an owner placed by Place out of the scene (before it goes).
  void Unplace(ViewOwner* owner) {
    m_Renderer->Lock();
    m_Visibility->UpdateObject(owner, nullptr, 0);
    m_Renderer->Unlock();
    m_Placed.erase(std::remove(m_Placed.begin(), m_Placed.end(), owner), m_Placed.end());
  }
  // Frames whose viewpoint's view, queued first, draws before the screen's.
  void RenderWithViewpointFirst(RendererServices& services, const renderer::ViewpointFrame& frame, int frames) {
    for (int i = 0; i < frames; ++i) {
      ASSERT_TRUE(services.QueueViewpointView(View(), frame));
      ASSERT_TRUE(m_Renderer->QueueView(View()));
      m_Renderer->Render(0, 0);
      m_Renderer->Shaders()->FrameStep();
    }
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
  // The demo box at the origin, drawn into the G-buffer (with a material
  // list of its own when one is given).
  void PlaceBox(MaterialList* list = nullptr) {
    m_Box = Request(m_Demo.m_BoxKey);
    ASSERT_NE(m_Box, nullptr);
    m_Instance = std::make_unique<VisualInstance>();
    m_Instance->m_Matrix.SetIdentity();
    m_Instance->mu32_RenderFlags = 0x2 | 0x20 | 0x40;  // caster, depth, G-buffer
    m_Instance->m_MaterialList = list;
    ASSERT_TRUE(m_Instance->SetOwnBounds(mth::Vector3(-2, 0, -2), mth::Vector3(2, 4, 2)));
    m_Box->PrepareRender(m_Instance.get(), 0, &m_Renderer->GetContext());
    ASSERT_NE(m_Instance->GetDrawInstance(0), nullptr);
    Place(m_Instance.get());
  }
  // The renderer's settings as they were, given back when it goes.
  struct KeptSettings {
    Renderer* renderer;
    RendererSettings settings;
    ~KeptSettings() { renderer->SetSettings(settings); }
  };
  renderer::RenderView View() const {
    return shadowtest::MainViewLookingDown(mf_Height);
  }
  // The main view, then a view for each enabled-or-not viewpoint of the
  // fixture that has a size, in a viewport of that size.
  void Frame() {
    ASSERT_TRUE(m_Renderer->QueueView(View()));
    for (Viewpoint& point : m_Points) {
      if (!point.mu32_Width) continue;
      renderer::RenderView view = View();
      ViewportSetFromFractions(view.m_Viewport, 0.0f, 0.0f, 1.0f, 1.0f, point.mu32_Width, point.mu32_Height);
      ASSERT_TRUE(m_Renderer->QueueViewpointView(view, &point));
    }
    m_Renderer->Render(0, 0);
  }
  // The first frames compile the shaders and fill the pools.
  void WarmUp(int frames) {
    for (int i = 0; i < frames; ++i) {
      Frame();
      m_Renderer->Shaders()->FrameStep();
    }
  }
  // A texture's texels as 8-bit B, G, R, A, row by row.
  static std::vector<uint32_t> ReadTexture(const Texture* texture) {
    d3d9::IDirect3DSurface9* surface = texture->m_gfxTexture->GetSurface();
    std::vector<uint32_t> pixels(static_cast<size_t>(dt::SurfaceWidth(surface)) * dt::SurfaceHeight(surface));
    EXPECT_TRUE(dt::ReadGlSurface(surface, true, reinterpret_cast<uint8_t*>(pixels.data()), pixels.size() * 4));
    return pixels;
  }
  // Clears the texture to the colour.
  void Fill(Texture* texture, uint32_t colour) {
    PassState* state = m_Renderer->PushState();
    state->SetColourTarget(0, texture, 0, 0);
    m_Renderer->RestoreState();
    m_Renderer->Clear(Renderer::kClearColour, colour);
    m_Renderer->PopState();
  }
  // The scene colour target.
  std::vector<uint32_t> ReadScene(uint32_t* width) {
    const Texture* scene = m_Renderer->GetDisplayTargets().mp_Colour;
    *width = dt::SurfaceWidth(scene->m_gfxTexture->GetSurface());
    return ReadTexture(scene);
  }

  DeferredShading* m_Lighting = nullptr;
  Zev_VisibilityManager* m_Visibility = nullptr;
  Zev_geometric* m_Box = nullptr;
  MaterialList* m_List = nullptr;
  std::unique_ptr<VisualInstance> m_Instance;
  // A second box, placed by the tests that need one.
  std::unique_ptr<VisualInstance> m_Below;
  Viewpoint m_Points[2];
  std::vector<std::unique_ptr<Light>> m_Lights;
  std::vector<ViewOwner*> m_Placed;
  float mf_Height = 20.0f;  // of the views' camera over the origin
};

TEST_F(MainRoad, ALoadedObjectIsDrawnShadowedLitPostProcessedAndPresented) {
  PlaceBox();
  if (HasFatalFailure()) return;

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

  // The sun's first frame draws both its cascades, later frames one in
  // turn: the frame looked at below is one whose cascade holds the box.
  WarmUp(4);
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

// An owner of the transparent list that asks, while its view prepares
// it, which lights the forward lighting's light source offers.
class LightAsker final : public VisualInstance {
 public:
  void PrepareFrame(uint32_t stamp, uint32_t secondWord, RenderContext* context) override {
    VisualInstance::PrepareFrame(stamp, secondWord, context);
    LightSourceInterface* source = g_pLightSource.Get();
    m_Seen.clear();
    for (uint32_t i = 0; source && i < source->GetLightCount(); ++i) m_Seen.push_back(source->GetLight(i));
    mp_Sun = source ? source->GetSun() : nullptr;
  }
  std::vector<ViewOwner*> m_Seen;
  const ViewOwner* mp_Sun = nullptr;
};

// Visuals drawn outside the deferred lighting are lit by the lights of the
// view being drawn and the frame's sun: the renderer's light source offers
// them to the forward lighting, whose sun constants then carry the sun's
// colour and the way to it.
TEST_F(MainRoad, ForwardLitVisualsSeeTheViewsLightsAndTheFramesSun) {
  // The renderer binds its lighting's light source with the lighting.
  ASSERT_NE(g_pLightSource.Get(), nullptr);
  Light& sun = AddLight(LightType_Sun, false, mth::Vector3(0, 30, 0), mth::Vector3(0.6f, -1, 0.2f));
  m_Lighting->OfferSunLight(sun);
  Light& omni = AddLight(LightType_Omni, false, mth::Vector3(-3, 2, 0), mth::Vector3(0, -1, 0));
  omni.mpt_TypeData->t_Omni.t_Near.f32_Radius = 1.0f;
  omni.mpt_TypeData->t_Omni.t_Far.f32_Radius = 5.0f;
  omni.UpdateBoundingVolume();
  auto asker = std::make_unique<LightAsker>();
  asker->m_Matrix.SetIdentity();
  asker->mu32_RenderFlags = 0x8;
  ASSERT_TRUE(asker->SetOwnBounds(mth::Vector3(-1, 0, -1), mth::Vector3(1, 2, 1)));
  Place(asker.get());
  WarmUp(1);
  Unplace(asker.get());
  if (HasFatalFailure()) return;
  EXPECT_NE(std::find(asker->m_Seen.begin(), asker->m_Seen.end(), &omni), asker->m_Seen.end()) << "the omni light";
  EXPECT_EQ(asker->mp_Sun, static_cast<const ViewOwner*>(&sun));
  const ForwardLighting* lighting = m_Renderer->GetForwardLighting();
  ASSERT_NE(lighting, nullptr);
  float vertex[2][4], pixel[7][4];
  lighting->ComputeSunConstants(false, vertex, pixel);
  const mth::Vector3 way = -sun.m_Matrix.GetRow3(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(pixel[0][i], 1.0f) << "white at intensity 1, channel " << i;
    EXPECT_FLOAT_EQ(vertex[1][i], (&way.x)[i]) << "towards the sun, axis " << i;
  }
}

// The render path the start-up options hand the renderer's services: the
// forward path switches the frame to the reduced G-buffer (no light-
// parameter or albedo target is ever bound) and the box is drawn by its
// forward technique into the scene; a light pre-pass, which this renderer
// does not have, keeps the deferred path.
TEST_F(MainRoad, TheRenderPathChosenAtStartUpReachesTheSettingsAndTheFrame) {
  const KeptSettings restore{m_Renderer, m_Renderer->GetSettings()};
  RendererServices services(m_Renderer);
  services.SetRenderPath(2);
  EXPECT_EQ(m_Renderer->GetSettings().mu32_RenderPath, 0u);
  EXPECT_EQ(m_Renderer->GetSettings().mu32_LightingMode, 0u);
  services.SetRenderPath(1);
  EXPECT_EQ(m_Renderer->GetSettings().mu32_RenderPath, 1u);
  EXPECT_EQ(m_Renderer->GetSettings().mu32_LightingMode, 1u);
  PlaceBox();
  if (HasFatalFailure()) return;
  WarmUp(2);
  dt::ClearDraws(m_D3D);
  Frame();
  size_t drawCount = 0;
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &drawCount);
  ASSERT_GT(drawCount, 0u);
  for (size_t i = 0; i < drawCount; ++i) EXPECT_EQ(draws[i].state.renderTargets[1], nullptr) << "draw " << i;
  uint32_t width = 0;
  const std::vector<uint32_t> scene = ReadScene(&width);
  ASSERT_GT(width, 0u);
  const uint32_t height = static_cast<uint32_t>(scene.size() / width);
  const uint32_t border = scene.front();
  const uint32_t centre = scene[(height / 2) * width + width / 2];
  EXPECT_NE(centre, border) << "the box's top under the camera";
  size_t box = 0;
  for (uint32_t pixel : scene) box += pixel != border ? 1 : 0;
  EXPECT_GT(box, 50u) << "the box shows in the forward frame";
  EXPECT_LT(box * 2, scene.size()) << "and only the box";
}

// Where the forward frame draws no surface it shows the background colour,
// whatever the scene target held before the frame (the last frame's
// finished picture, bloom and all, which would otherwise be drawn over
// again and again), as the deferred frame shows it there.
TEST_F(MainRoad, TheForwardFrameShowsTheBackgroundWhereNothingIsDrawn) {
  const KeptSettings restore{m_Renderer, m_Renderer->GetSettings()};
  RendererServices(m_Renderer).SetRenderPath(1);
  PlaceBox();
  if (HasFatalFailure()) return;
  WarmUp(2);
  for (const uint32_t left : {0xFFFF00FFu, 0xFF00FF00u}) {
    Fill(m_Renderer->GetDisplayTargets().mp_Colour, left);
    Frame();
    uint32_t width = 0;
    const std::vector<uint32_t> scene = ReadScene(&width);
    ASSERT_GT(width, 0u);
    const uint32_t height = static_cast<uint32_t>(scene.size() / width);
    const uint32_t centre = scene[(height / 2) * width + width / 2];
    // The frame's background (its render settings'), read back as B, G, R, A bytes.
    const uint32_t background = DeviceColour(m_Renderer->GetSettings().mu32_Colours[0]) & 0x00FFFFFFu;
    const uint32_t corners[] = {scene.front(), scene[width - 1], scene[scene.size() - width], scene.back()};
    for (const uint32_t corner : corners) {
      EXPECT_EQ(corner & 0x00FFFFFFu, background) << std::hex << "left behind " << left << ", read " << corner;
    }
    EXPECT_NE(centre & 0x00FFFFFFu, background) << "the box's top under the camera";
  }
}

// With on-the-fly tone mapping every light-pass draw sees pixel constant 69
// = (the bloom's three tone-mapping values, 0.72 / the adapted luminance):
// the values stay 0 (nothing writes them) and the luminance is the one the
// bloom read back at the start of the view, which the measured scene has
// moved away from its first 1.0.
TEST_F(MainRoad, OnTheFlyToneMappingHandsTheLightPassItsExposure) {
  PlaceBox();
  if (HasFatalFailure()) return;
  Light& omni = AddLight(LightType_Omni, false, mth::Vector3(0, 3, 0), mth::Vector3(0, -1, 0));
  omni.mpt_TypeData->t_Omni.t_Near.f32_Radius = 1.0f;
  omni.mpt_TypeData->t_Omni.t_Far.f32_Radius = 8.0f;
  omni.UpdateBoundingVolume();
  // The bloom reads the luminance back at the start of a view only while
  // the view renders in HDR.
  RenderSettings settings;
  settings.m_hdr.m_word1 |= 0x1;
  settings.m_postProcessOn = 1;
  PostProcessSettings& p = settings.m_postProcess;
  p.effectEnableBits = 1u << PostProcessSettings::kBloomBit;
  p.brightPassOn = 1;
  p.starOn = p.godRaysOn = p.keepBloomOn = p.adaptationOn = p.depthFogOn = p.bloomObjectsOn = 0;
  p.brightPassThreshold = mth::Vector4{0.1f, 0.1f, 0.1f, 0.1f};
  p.bloomScale = mth::Vector4{0.6f, 0.4f, 1.0f, 0.5f};
  p.luminanceScale = 1.0f;
  p.luminanceMin = 0.05f;
  p.luminanceMax = 4.0f;
  p.adaptationRate = 1.0f;
  m_Renderer->SetRenderSettings(0, settings);
  m_Lighting->mu32_LightOptions = DeferredShading::kOptionFakeHdrLuminance | DeferredShading::kOptionToneMapOnTheFly;
  WarmUp(4);
  const BloomEffect* bloom = m_Lighting->FindBloom(m_Renderer);
  ASSERT_NE(bloom, nullptr);
  dt::ClearDraws(m_D3D);
  Frame();
  const float adapted = bloom->GetAdaptedLuminance();
  EXPECT_GT(std::fabs(adapted - 1.0f), 0.01f) << "a luminance read back from the measured scene";
  const Texture* scene = m_Renderer->GetDisplayTargets().mp_Colour;
  ASSERT_NE(scene, nullptr);
  size_t drawCount = 0, lightDraws = 0;
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &drawCount);
  for (size_t i = 0; i < drawCount; ++i) {
    const dt::DeviceState& st = draws[i].state;
    // The light pass draws into the scene through the light stencil.
    if (!st.renderStates[d3d9::D3DRS_STENCILENABLE] || st.renderStates[d3d9::D3DRS_COLORWRITEENABLE] == 0 ||
        st.renderTargets[0] != scene->m_gfxTexture->GetSurface())
      continue;
    ++lightDraws;
    EXPECT_EQ(st.pixelF[69][0], 0.0f);
    EXPECT_EQ(st.pixelF[69][1], 0.0f);
    EXPECT_EQ(st.pixelF[69][2], 0.0f);
    EXPECT_NEAR(st.pixelF[69][3], 0.72f / adapted, 1e-5f) << "light-pass draw " << i;
  }
  EXPECT_GE(lightDraws, 2u) << "the albedo modulation and the omni light";
}

// Three placed instances of the stored box share its geometry and list, so
// the frame draws them as one instanced carrier: each member stands where
// its own transform puts it, and the frame is the one drawn with the
// instancer off (members drawn one by one), lit by albedo alone.
TEST_F(MainRoad, InstancedCopiesOfTheBoxDrawWhereEachStandsAsWhenDrawnOneByOne) {
  const zevtest::DemoTableDefines defines(m_Renderer->GetDevice());
  ASSERT_NE(m_Renderer->GetDevice()->GetGlobalDefines()[kDefineInstancing], 0u) << "the demo tree's tables";
  m_Box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(m_Box, nullptr);
  std::vector<std::unique_ptr<VisualInstance>> copies;
  for (float x : {-6.0f, 0.0f, 6.0f}) {
    auto copy = std::make_unique<VisualInstance>();
    copy->SetVisual(m_Box);  // the instancer groups by the geometry drawn
    copy->m_FrameVisual = m_Box;
    copy->m_Matrix.SetIdentity();
    copy->m_Matrix.SetRow3(3, mth::Vector3(x, 0, 0));
    copy->mu32_RenderFlags = 0x2 | 0x20 | 0x40;
    ASSERT_TRUE(copy->SetOwnBounds(mth::Vector3(-2, 0, -2), mth::Vector3(2, 4, 2)));
    m_Box->PrepareRender(copy.get(), 0, &m_Renderer->GetContext());
    ASSERT_NE(copy->GetDrawInstance(0), nullptr);
    Place(copy.get());
    copies.push_back(std::move(copy));
  }
  m_Lighting->mu32_NoLights = 1;
  auto frame = [&](uint32_t instancing, size_t* instancedDraws) {
    zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
    rendererSettings.mu32_Instancing = instancing;
    m_Renderer->SetSettings(rendererSettings);
    WarmUp(2);
    dt::ClearDraws(m_D3D);
    Frame();
    size_t count = 0;
    const dt::DrawRecord* draws = dt::Draws(m_D3D, &count);
    *instancedDraws = 0;
    for (size_t d = 0; d < count; ++d)
      for (const dt::StreamSlot& stream : draws[d].state.streams)
        if (stream.frequency & d3d9::D3DSTREAMSOURCE_INSTANCEDATA) {
          ++*instancedDraws;
          break;
        }
    uint32_t width = 0;
    return ReadScene(&width);
  };
  size_t instanced = 0, single = 0;
  const std::vector<uint32_t> batched = frame(1, &instanced);
  const std::vector<uint32_t> oneByOne = frame(0, &single);
  zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
  rendererSettings.mu32_Instancing = 1;
  m_Renderer->SetSettings(rendererSettings);
  for (auto& copy : copies) {
    m_Renderer->Lock();
    m_Visibility->UpdateObject(copy.get(), nullptr, 0);
    m_Renderer->Unlock();
  }
  m_Placed.clear();
  EXPECT_GT(instanced, 0u) << "the copies were drawn as instances";
  EXPECT_EQ(single, 0u);
  ASSERT_EQ(batched.size(), oneByOne.size());
  const uint32_t background = oneByOne.front();  // the top left corner, away from the row
  size_t box = 0, different = 0;
  for (size_t i = 0; i < batched.size(); ++i) {
    box += oneByOne[i] != background;
    different += batched[i] != oneByOne[i];
  }
  EXPECT_GT(box, 150u) << "three boxes show";
  EXPECT_EQ(different, 0u) << "of " << box << " box pixels";
}

// The demo's bloom object (its stored cube and one-entry list of the
// bloom-object material) is listed for the bloom only, not the G-buffer,
// and glows in its colour's hue over a dark frame, brightest where it
// stands; the same frame without it keeps the background there.
TEST_F(MainRoad, TheDemosBloomObjectGlowsInItsColourWhereItStands) {
  m_Box = Request(vazizirtest::kDemoBloomVisualKey);
  ASSERT_NE(m_Box, nullptr);
  void* slot = nullptr;
  m_Loader.RequestLoad(vazizirtest::kDemoBloomMaterialsKey, &slot, MaterialList_Load, 0,
                       reinterpret_cast<uintptr_t>(m_Renderer->GetContext().GetBuildTarget()), true, big::InvalidKey);
  m_Loader.ProcessRequests();
  m_List = static_cast<MaterialList*>(slot);
  ASSERT_NE(m_List, nullptr);
  ASSERT_EQ(m_List->entryCount, 1u);
  ASSERT_TRUE(m_List->entries[0] && m_List->entries[0]->layerCount == 1);
  EXPECT_STREQ(m_List->entries[0]->layers[0]->GetTemplate().GetClassName(), "Zev_material_LDRBloom");
  m_List->Prepare(m_Box);
  m_Instance = std::make_unique<VisualInstance>();
  m_Instance->m_Matrix.SetIdentity();
  m_Instance->SetVisual(m_Box);
  m_Instance->SetMaterialList(m_List);
  m_Instance->Refresh({});
  EXPECT_NE(m_Instance->mu32_RenderFlags & 0x100000u, 0u) << "a bloom object";
  EXPECT_EQ(m_Instance->mu32_RenderFlags & 0x40u, 0u) << "not drawn into the G-buffer";
  const float half = vazizirtest::kDemoBloomHalf;
  ASSERT_TRUE(m_Instance->SetOwnBounds(mth::Vector3(-half, -half, -half), mth::Vector3(half, half, half)));
  m_Box->PrepareRender(m_Instance.get(), 0, &m_Renderer->GetContext());
  Place(m_Instance.get());
  // Close enough that the cube covers several texels of the bloom's
  // quarter-size targets.
  mf_Height = 3.0f;

  // The bloom alone, as the demo's render parameters set it.
  RenderSettings settings;
  settings.m_postProcessOn = 1;
  PostProcessSettings& p = settings.m_postProcess;
  p.effectEnableBits = 1u << PostProcessSettings::kBloomBit;
  p.brightPassOn = p.bloomObjectsOn = 1;
  p.starOn = p.godRaysOn = p.keepBloomOn = p.adaptationOn = p.depthFogOn = 0;
  p.brightPassThreshold = mth::Vector4{0.7f, 0.7f, 0.7f, 0.7f};
  p.bloomScale = mth::Vector4{0.6f, 0.4f, 1.0f, 0.5f};
  p.blurRadius = 2.0f;
  m_Renderer->SetRenderSettings(0, settings);
  WarmUp(3);
  uint32_t width = 0;
  const std::vector<uint32_t> glowing = ReadScene(&width);
  m_Renderer->Lock();
  m_Visibility->UpdateObject(m_Instance.get(), nullptr, 0);
  m_Renderer->Unlock();
  m_Placed.clear();
  Frame();
  const std::vector<uint32_t> plain = ReadScene(&width);
  ASSERT_EQ(glowing.size(), plain.size());
  ASSERT_GT(width, 0u);
  const uint32_t height = static_cast<uint32_t>(plain.size() / width);
  const size_t middle = static_cast<size_t>(height / 2) * width + width / 2;
  const size_t aside = static_cast<size_t>(height / 2) * width + width / 8;
  auto channel = [](uint32_t texel, int c) { return static_cast<int>(texel >> (16 - 8 * c) & 0xFF); };
  int added[3], addedAside[3];
  for (int c = 0; c < 3; ++c) {
    added[c] = channel(glowing[middle], c) - channel(plain[middle], c);
    addedAside[c] = channel(glowing[aside], c) - channel(plain[aside], c);
  }
  EXPECT_EQ(plain[middle], plain[aside]) << "without it the middle is background";
  EXPECT_GT(added[0], 0x20) << "it glows";
  EXPECT_GT(added[0], added[1]) << "red over green";
  EXPECT_GT(added[1], added[2]) << "green over blue";
  EXPECT_GT(added[0], addedAside[0]) << "brightest where it stands";
}

// Views drawn for two viewpoints of different sizes, looking down at the
// box as the main view does: each viewpoint holds a target of its own size
// and its view's draws land in that target over a depth buffer of the same
// size (the main view still draws into the scene). The viewpoint is current
// for its own view only, and the view switches it sets (here distance
// culling off) are undone for the views after it.
TEST_F(MainRoad, EachViewpointsViewDrawsIntoItsOwnTarget) {
  PlaceBox();
  if (HasFatalFailure()) return;
  const uint32_t sizes[2][2] = {{64, 48}, {32, 32}};
  for (int i = 0; i < 2; ++i) {
    m_Points[i].mu32_Flags = Viewpoint::kEnabled;
    m_Points[i].mu32_Width = sizes[i][0];
    m_Points[i].mu32_Height = sizes[i][1];
  }
  visibility::VisibilityManagerInterface* manager = visibility::g_pManager.Get();
  ASSERT_NE(manager, nullptr);
  const uint32_t distanceCulling = manager->GetDistanceCulling();
  manager->SetDistanceCulling(1);
  WarmUp(3);
  dt::ClearDraws(m_D3D);
  Frame();
  EXPECT_EQ(manager->GetDistanceCulling(), 1u) << "the switch is back after the viewpoints' views";
  manager->SetDistanceCulling(distanceCulling);
  EXPECT_EQ(m_Renderer->GetCurrentViewpoint(), nullptr);
  size_t drawCount = 0;
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &drawCount);
  const void* scene = m_Renderer->GetDisplayTargets().mp_Colour->m_gfxTexture->GetSurface();
  size_t sceneDraws = 0;
  for (size_t d = 0; d < drawCount; ++d) sceneDraws += draws[d].state.renderTargets[0] == scene;
  EXPECT_GT(sceneDraws, 0u) << "the main view still draws into the scene";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Texture* target = m_Points[i].mp_Target;
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(m_Points[i].mp_InUse, target);
    EXPECT_EQ(target->m_width, sizes[i][0]);
    EXPECT_EQ(target->m_height, sizes[i][1]);
    d3d9::IDirect3DSurface9* surface = target->m_gfxTexture->GetSurface();
    size_t own = 0, meshes = 0;
    for (size_t d = 0; d < drawCount; ++d) {
      const dt::DeviceState& st = draws[d].state;
      if (st.renderTargets[0] != surface) continue;
      ++own;
      ASSERT_NE(st.depthStencil, nullptr);
      EXPECT_EQ(dt::SurfaceWidth(st.depthStencil), sizes[i][0]) << "a depth buffer of the target's size";
      EXPECT_EQ(dt::SurfaceHeight(st.depthStencil), sizes[i][1]);
      meshes += draws[d].call == dt::Call::DrawIndexedPrimitive;
    }
    EXPECT_GT(meshes, 0u) << "the box is drawn in the viewpoint's view";
    EXPECT_GT(own, meshes);
  }
}

// A viewpoint looking down at the box as the main view does shows it as
// the main view does: the box in the middle over the background, in the
// target's own pixels (its view once lit the main scene's colour target
// and left its own empty); the main view's picture is the same with or
// without the viewpoint drawn after it (a viewpoint's view once counted
// as a second split-screen view and shrank the main view).
TEST_F(MainRoad, AViewpointsPictureShowsTheBoxAndLeavesTheSceneAlone) {
  PlaceBox();
  if (HasFatalFailure()) return;
  uint32_t width = 0;
  WarmUp(3);
  const std::vector<uint32_t> alone = ReadScene(&width);
  ASSERT_GT(width, 0u);
  const size_t height = alone.size() / width;
  const uint32_t sceneMiddle = alone[height / 2 * width + width / 2];
  const uint32_t sceneBackground = alone[height / 2 * width + width / 16];
  ASSERT_NE(sceneMiddle, sceneBackground) << "the box stands out in the main view";

  Viewpoint& point = m_Points[0];
  point.mu32_Flags = Viewpoint::kEnabled;
  point.mu32_Width = width / 2;
  point.mu32_Height = static_cast<uint32_t>(height / 2);
  // A colour neither view draws: what the view leaves untouched shows.
  point.AcquireTarget(*m_Renderer);
  ASSERT_NE(point.mp_Target, nullptr);
  Fill(point.mp_Target, 0xFF123456u);
  WarmUp(3);
  uint32_t again = 0;
  EXPECT_EQ(ReadScene(&again), alone) << "the viewpoint draws nothing into the scene";
  ASSERT_NE(point.mp_Target, nullptr);
  const std::vector<uint32_t> picture = ReadTexture(point.mp_Target);
  const uint32_t w = point.mu32_Width, h = point.mu32_Height;
  ASSERT_EQ(picture.size(), static_cast<size_t>(w) * h);
  EXPECT_EQ(picture[h / 2 * w + w / 2], sceneMiddle) << "the box in the middle";
  EXPECT_EQ(picture[h / 2 * w + w / 16], sceneBackground) << "the background beside it";
  for (uint32_t corner : {0u, w - 1, (h - 1) * w, h * w - 1})
    EXPECT_EQ(picture[corner], sceneBackground) << corner;
}

// Views sharing the screen split it; a viewpoint's view drawn beside them
// is none of them: two screen views each draw with the split viewport
// (the set's size shifted by the count), the viewpoint's over its whole
// target, and one screen view with a viewpoint is not split at all.
TEST_F(MainRoad, OnlyViewsOnTheScreenSplitIt) {
  PlaceBox();
  if (HasFatalFailure()) return;
  Viewpoint& point = m_Points[0];
  point.mu32_Flags = Viewpoint::kEnabled;
  point.mu32_Width = 32;
  point.mu32_Height = 16;
  const void* scene = m_Renderer->GetDisplayTargets().mp_Colour->m_gfxTexture->GetSurface();
  const uint32_t sceneWidth = m_Renderer->GetDisplayTargets().mp_Colour->m_width;
  for (const uint32_t screenViews : {1u, 2u}) {
    SCOPED_TRACE(screenViews);
    auto frame = [&] {
      for (uint32_t i = 1; i < screenViews; ++i) ASSERT_TRUE(m_Renderer->QueueView(View()));
      Frame();
    };
    for (int i = 0; i < 3; ++i) {
      frame();
      m_Renderer->Shaders()->FrameStep();
    }
    dt::ClearDraws(m_D3D);
    frame();
    size_t drawCount = 0;
    const dt::DrawRecord* draws = dt::Draws(m_D3D, &drawCount);
    ASSERT_NE(point.mp_Target, nullptr);
    const void* own = point.mp_Target->m_gfxTexture->GetSurface();
    size_t onScene = 0, onTarget = 0;
    for (size_t d = 0; d < drawCount; ++d) {
      const dt::DeviceState& st = draws[d].state;
      if (st.renderTargets[0] == scene && st.depthStencil) {
        ++onScene;
        ASSERT_EQ(st.viewport.Width, screenViews > 1 ? sceneWidth >> screenViews : sceneWidth) << d;
      } else if (st.renderTargets[0] == own) {
        ++onTarget;
        ASSERT_EQ(st.viewport.Width, 32u) << d;
        ASSERT_EQ(st.viewport.Height, 16u) << d;
      }
    }
    EXPECT_GT(onScene, 0u);
    EXPECT_GT(onTarget, 0u);
  }
}

// A viewpoint of the services, removed when the test ends however it ends
// (null once the test removed it itself).
struct HeldViewpoint {
  RendererServices& services;
  renderer::ViewpointHandle* handle;
  ~HeldViewpoint() { services.DestroyViewpoint(handle); }

  // What the world hands over to draw this viewpoint's view into a target
  // of the size given, shown through the texture given.
  renderer::ViewpointFrame Frame(Texture* texture, uint32_t width, uint32_t height) const {
    renderer::ViewpointFrame frame;
    frame.mp_Viewpoint = handle;
    frame.mp_Texture = texture;
    frame.mu32_Width = width;
    frame.mu32_Height = height;
    frame.mu32_Flags = renderer::ViewpointFrame::kEnabled;
    return frame;
  }
};

// The viewpoint the renderer's services keep for the world: its view,
// queued with what the world hands over (the texture its picture is shown
// through, the size), draws the box into a target of that size which the
// texture then shows, as the main view shows it; a texture with a picture
// of its own is refused. Removed while a view still waits for it, the
// viewpoint takes its target back from the texture and the waiting view
// draws nothing.
TEST_F(MainRoad, TheServicesViewpointIsDrawnIntoTheTextureTheWorldShowsAndRemoved) {
  PlaceBox();
  if (HasFatalFailure()) return;
  RendererServices services(m_Renderer);
  HeldViewpoint held{services, services.CreateViewpoint()};
  ASSERT_NE(held.handle, nullptr);
  uint32_t width = 0;
  WarmUp(3);
  const std::vector<uint32_t> scene = ReadScene(&width);
  ASSERT_GT(width, 0u);
  const size_t height = scene.size() / width;
  const uint32_t sceneMiddle = scene[height / 2 * width + width / 2];
  const uint32_t sceneBackground = scene[height / 2 * width + width / 16];
  ASSERT_NE(sceneMiddle, sceneBackground) << "the box stands out in the main view";
  size_t plainDraws = 0;
  dt::ClearDraws(m_D3D);
  Frame();
  dt::Draws(m_D3D, &plainDraws);

  Texture screen, plain;
  screen.SetLoadState(Texture::kGenerated, kSourceViewPoint);
  renderer::ViewpointFrame frame = held.Frame(&plain, width / 2, static_cast<uint32_t>(height / 2));
  EXPECT_FALSE(services.QueueViewpointView(View(), frame)) << "a texture with a picture of its own";
  frame.mp_Texture = &screen;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(m_Renderer->QueueView(View()));
    ASSERT_TRUE(services.QueueViewpointView(View(), frame));
    m_Renderer->Render(0, 0);
    m_Renderer->Shaders()->FrameStep();
  }
  ASSERT_NE(screen.m_gfxTexture, nullptr) << "the texture shows the viewpoint's target";
  const std::vector<uint32_t> picture = ReadTexture(&screen);
  const uint32_t w = frame.mu32_Width, h = frame.mu32_Height;
  ASSERT_EQ(picture.size(), static_cast<size_t>(w) * h) << "a target of the size handed over";
  EXPECT_EQ(picture[h / 2 * w + w / 2], sceneMiddle) << "the box in the middle";
  EXPECT_EQ(picture[h / 2 * w + w / 16], sceneBackground) << "the background beside it";
  uint32_t again = 0;
  EXPECT_EQ(ReadScene(&again), scene) << "the viewpoint draws nothing into the scene";

  ASSERT_TRUE(m_Renderer->QueueView(View()));
  ASSERT_TRUE(services.QueueViewpointView(View(), frame));
  services.DestroyViewpoint(held.handle);
  held.handle = nullptr;
  EXPECT_EQ(screen.m_gfxTexture, nullptr) << "the target is detached from the texture";
  size_t lent = 0;
  for (const RenderTargetList* list = m_Renderer->GetTargetManager()->GetLists(); list; list = list->mp_Next)
    for (uint32_t i = 0; i < list->mu16_Count; ++i) {
      const RenderTargetEntry& e = list->mp_Entries[i];
      lent += e.mp_Name && std::string(e.mp_Name) == "RenderTargetID_Viewpoint" && e.mu8_InUse;
    }
  EXPECT_EQ(lent, 0u) << "the target went back to the pool";
  dt::ClearDraws(m_D3D);
  m_Renderer->Render(0, 0);
  size_t draws = 0;
  dt::Draws(m_D3D, &draws);
  EXPECT_EQ(draws, plainDraws) << "the view that waited for the removed viewpoint draws nothing";
}

// The world queues a viewpoint's view before its screen view. The screen
// view still draws as the frame's first screen view: its scene is the one
// it draws alone (with the post-process chain's full-screen colour, which
// only the first screen view draws), and the viewpoint's texture shows the
// box.
// Notes the view index the passes of each screen view see.
class ViewIndexProbe : public RenderCallback {
 public:
  explicit ViewIndexProbe(Renderer* renderer) : mp_Renderer(renderer) {}
  void OnRenderFrame(uint32_t) override {}
  void OnRenderView(uint32_t) override { seen.push_back(mp_Renderer->GetViewIndex()); }
  Renderer* mp_Renderer;
  std::vector<uint32_t> seen;
};

TEST_F(MainRoad, AViewpointQueuedBeforeTheScreensViewLeavesThatViewAsItDrawsAlone) {
  PlaceBox();
  if (HasFatalFailure()) return;
  RendererServices services(m_Renderer);
  // Outlives the viewpoint, which gives it its target back when it goes.
  Texture screen;
  screen.SetLoadState(Texture::kGenerated, kSourceViewPoint);
  HeldViewpoint held{services, services.CreateViewpoint()};
  ASSERT_NE(held.handle, nullptr);
  // Lit by a shadowing sun, with a full-screen colour pass.
  Light& sun = AddLight(LightType_Sun, true, mth::Vector3(0, 30, 0), mth::Vector3(0.3f, -1, 0.2f));
  sun.mpt_TypeData->t_Sun.t_SunVolumMin = {-30.0f, -5.0f, -30.0f};
  sun.mpt_TypeData->t_Sun.t_SunVolumMax = {30.0f, 50.0f, 30.0f};
  sun.UpdateBoundingVolume();
  m_Lighting->OfferSunLight(sun);
  RenderSettings settings;
  settings.m_postProcessOn = 1;
  settings.m_postProcess.effectEnableBits = 1u << 15;
  settings.m_postProcess.fullscreenColor = Color32(0x40FF0000u);
  settings.m_miscBlock.word = 1;  // the background filled behind the scene
  m_Renderer->SetRenderSettings(0, settings);
  WarmUp(3);
  uint32_t width = 0;
  const std::vector<uint32_t> scene = ReadScene(&width);
  ASSERT_GT(width, 0u);
  const size_t height = scene.size() / width;
  renderer::ViewpointFrame frame = held.Frame(&screen, width / 2, static_cast<uint32_t>(height / 2));
  ViewIndexProbe probe(m_Renderer);
  ASSERT_TRUE(m_Renderer->AddRenderCallback(&probe));
  RenderWithViewpointFirst(services, frame, 3);
  if (HasFatalFailure()) return;
  EXPECT_EQ(probe.seen, std::vector<uint32_t>(3, 0u)) << "the screen's view is the frame's first screen view";
  uint32_t again = 0;
  const std::vector<uint32_t> after = ReadScene(&again);
  ASSERT_EQ(after.size(), scene.size());
  size_t changed = 0;
  for (size_t i = 0; i < scene.size(); ++i) changed += after[i] != scene[i];
  EXPECT_EQ(changed, 0u) << "pixels of the screen's view changed by the viewpoint drawn before it";
  EXPECT_NE(screen.m_gfxTexture, nullptr) << "the texture shows the viewpoint's target";
}

// A viewpoint's list chooses what its view draws among the visual
// instances the cull finds: in list mode 2 only the listed instances, in
// mode 3 all but them (an empty list of mode 2 draws none); lights are not
// chosen by the list and light the view either way. The screen's view
// draws both boxes whatever the viewpoint's list.
TEST_F(MainRoad, AViewpointsListDrawsOnlyItsInstancesOrLeavesThemOut) {
  PlaceBox();
  if (HasFatalFailure()) return;
  Light& omni = AddLight(LightType_Omni, false, mth::Vector3(0, 6, 0), mth::Vector3(0, -1, 0));
  omni.mpt_TypeData->t_Omni.t_Near.f32_Radius = 1.0f;
  omni.mpt_TypeData->t_Omni.t_Far.f32_Radius = 12.0f;
  omni.UpdateBoundingVolume();
  WarmUp(3);
  uint32_t width = 0;
  const std::vector<uint32_t> alone = ReadScene(&width);
  ASSERT_GT(width, 0u);
  const size_t height = alone.size() / width;
  const size_t atFirst = height / 2 * width + width / 2;
  // The second box, beside the first; where the screen shows it is where
  // the screen's picture changed.
  m_Below = std::make_unique<VisualInstance>();
  m_Below->m_Matrix.SetIdentity();
  m_Below->m_Matrix.SetRow3(3, mth::Vector3(6, 0, 0));
  m_Below->mu32_RenderFlags = m_Instance->mu32_RenderFlags;
  ASSERT_TRUE(m_Below->SetOwnBounds(mth::Vector3(-2, 0, -2), mth::Vector3(2, 4, 2)));
  m_Box->PrepareRender(m_Below.get(), 0, &m_Renderer->GetContext());
  Place(m_Below.get());
  WarmUp(2);
  const std::vector<uint32_t> both = ReadScene(&width);
  ASSERT_EQ(both.size(), alone.size());
  size_t changed = 0, sumX = 0, sumY = 0;
  for (size_t i = 0; i < both.size(); ++i)
    if (both[i] != alone[i]) ++changed, sumX += i % width, sumY += i / width;
  ASSERT_GT(changed, 0u) << "the second box is in the screen's view";
  const size_t atSecond = sumY / changed * width + sumX / changed;
  ASSERT_NE(both[atSecond], alone[atSecond]) << "the middle of the second box";
  ASSERT_EQ(both[atFirst], alone[atFirst]);
  m_Lighting->mu32_NoLights = 1;
  Frame();
  const uint32_t unlitFirst = ReadScene(&width)[atFirst];
  m_Lighting->mu32_NoLights = 0;
  ASSERT_NE(unlitFirst, both[atFirst]) << "the light shows on the first box";

  RendererServices services(m_Renderer);
  Texture screen;
  screen.SetLoadState(Texture::kGenerated, kSourceViewPoint);
  HeldViewpoint held{services, services.CreateViewpoint()};
  ASSERT_NE(held.handle, nullptr);
  // Pictures of the screen's size, so that each box is where the screen
  // shows it.
  auto picture = [&](uint32_t listMode, std::vector<ViewOwner*> listed) {
    renderer::ViewpointFrame frame = held.Frame(&screen, width, static_cast<uint32_t>(height));
    frame.mu32_ListMode = listMode;
    for (ViewOwner* owner : listed) frame.ma_Instances[frame.mu32_InstanceCount++] = InstanceHandleOf(owner);
    RenderWithViewpointFirst(services, frame, 2);
    EXPECT_EQ(ReadScene(&width), both) << "the screen's view, list mode " << listMode;
    return ReadTexture(&screen);
  };
  const std::vector<uint32_t> all = picture(0, {m_Instance.get()});
  if (HasFatalFailure()) return;
  const std::vector<uint32_t> none = picture(2, {});
  ASSERT_EQ(all.size(), both.size());
  ASSERT_EQ(none.size(), both.size());
  // Without a list mode both boxes are drawn, with an empty list of mode 2
  // neither.
  EXPECT_NE(none[atFirst], all[atFirst]);
  EXPECT_NE(none[atSecond], all[atSecond]);

  // Mode 2 lists the first box only: the light, not listed, still lights
  // it; mode 3 lists the light too, which still lights the second box.
  struct Case {
    uint32_t listMode;
    std::vector<ViewOwner*> listed;
    bool first, second;  // drawn
  } const cases[] = {{2, {m_Instance.get()}, true, false}, {3, {m_Instance.get(), &omni}, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listMode);
    const std::vector<uint32_t> shown = picture(c.listMode, c.listed);
    if (HasFatalFailure()) return;
    EXPECT_EQ(shown[atFirst], c.first ? all[atFirst] : none[atFirst]) << "the listed box";
    EXPECT_EQ(shown[atSecond], c.second ? all[atSecond] : none[atSecond]) << "the box not listed";
  }
}

// An owner that asks, whenever a view prepares it, the size of the target
// being drawn and the render surface size the engine side is told.
class SurfaceSizeAsker final : public VisualInstance {
 public:
  explicit SurfaceSizeAsker(RendererServices& services) : m_Services(services) {}
  void PrepareFrame(uint32_t stamp, uint32_t secondWord, RenderContext* context) override {
    VisualInstance::PrepareFrame(stamp, secondWord, context);
    std::array<uint32_t, 4> seen{};
    context->GetScreenSize(&seen[0], &seen[1]);
    m_Services.GetRenderSurfaceSize(&seen[2], &seen[3]);
    m_Seen.push_back(seen);
  }
  RendererServices& m_Services;
  std::vector<std::array<uint32_t, 4>> m_Seen;
};

// While a viewpoint's view draws into its own target, the render surface
// the engine side asks for (the player maps the cursor with it, from the
// game thread, while the render thread draws) stays the screen's: the
// viewpoint's target size is the render thread's alone.
TEST_F(MainRoad, TheRenderSurfaceSizeStaysTheScreensWhileAViewpointDraws) {
  PlaceBox();
  if (HasFatalFailure()) return;
  RendererServices services(m_Renderer);
  Texture screen;
  screen.SetLoadState(Texture::kGenerated, kSourceViewPoint);
  HeldViewpoint held{services, services.CreateViewpoint()};
  ASSERT_NE(held.handle, nullptr);
  uint32_t screenWidth = 0, screenHeight = 0;
  services.GetRenderSurfaceSize(&screenWidth, &screenHeight);
  ASSERT_GT(screenWidth, 1u);
  ASSERT_GT(screenHeight, 1u);
  auto asker = std::make_unique<SurfaceSizeAsker>(services);
  asker->m_Matrix.SetIdentity();
  asker->mu32_RenderFlags = 0x8;
  ASSERT_TRUE(asker->SetOwnBounds(mth::Vector3(-1, 0, -1), mth::Vector3(1, 2, 1)));
  Place(asker.get());
  const renderer::ViewpointFrame frame = held.Frame(&screen, screenWidth / 2, screenHeight / 2);
  RenderWithViewpointFirst(services, frame, 2);
  Unplace(asker.get());
  if (HasFatalFailure()) return;
  bool inViewpoint = false;
  for (const std::array<uint32_t, 4>& seen : asker->m_Seen) {
    inViewpoint = inViewpoint || (seen[0] == screenWidth / 2 && seen[1] == screenHeight / 2);
    EXPECT_EQ(seen[2], screenWidth);
    EXPECT_EQ(seen[3], screenHeight);
  }
  EXPECT_TRUE(inViewpoint) << "the owner was prepared while the viewpoint's view drew";
}

// The world draws a viewpoint's view before the screen's in the same
// frame, each with its own camera. A shadowing sun's cascades are fitted to
// the camera of the view being lit: the screen's picture, where the box
// throws its shadow onto a second box below it, is the one it draws alone,
// though the viewpoint drew first looking elsewhere (the cascades were
// fitted once a frame, to the viewpoint's camera, and the screen's view
// lost the shadow).
TEST_F(MainRoad, TheScreensViewKeepsTheSunsShadowAfterAViewpointsViewLookingElsewhere) {
  PlaceBox();
  if (HasFatalFailure()) return;
  // The second box, its top 10 below the first box's, to the right: the
  // first box's shadow falls on the part of it the camera sees.
  m_Below = std::make_unique<VisualInstance>();
  VisualInstance& below = *m_Below;
  below.m_Matrix.SetIdentity();
  below.m_Matrix.SetRow3(3, mth::Vector3(4, -10, 0));
  below.mu32_RenderFlags = m_Instance->mu32_RenderFlags;
  ASSERT_TRUE(below.SetOwnBounds(mth::Vector3(-2, 0, -2), mth::Vector3(2, 4, 2)));
  m_Box->PrepareRender(&below, 0, &m_Renderer->GetContext());
  ASSERT_NE(below.GetDrawInstance(0), nullptr);
  Place(&below);

  Light& sun = AddLight(LightType_Sun, true, mth::Vector3(0, 30, 0), mth::Vector3(0.3f, -1, 0.2f));
  LightSun& cascades = sun.mpt_TypeData->t_Sun;
  cascades.mu8_CascadeCount = 2;
  cascades.f_MaxShadowDist = 60.0f;
  cascades.f_CascadeFactor = 0.5f;
  cascades.t_SunVolumMin = {-30.0f, -20.0f, -30.0f};
  cascades.t_SunVolumMax = {30.0f, 50.0f, 30.0f};
  sun.UpdateBoundingVolume();
  m_Lighting->OfferSunLight(sun);
  mf_Height = 24.0f;

  auto screenOnly = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      ASSERT_TRUE(m_Renderer->QueueView(View()));
      m_Renderer->Render(0, 0);
      m_Renderer->Shaders()->FrameStep();
    }
  };
  uint32_t width = 0;
  sun.mu32_Flags &= ~LightFlag_CastShadows;
  screenOnly(4);
  const std::vector<uint32_t> unshadowed = ReadScene(&width);
  sun.mu32_Flags |= LightFlag_CastShadows;
  screenOnly(4);
  const std::vector<uint32_t> alone = ReadScene(&width);
  ASSERT_EQ(alone.size(), unshadowed.size());
  size_t shaded = 0;
  for (size_t i = 0; i < alone.size(); ++i) shaded += alone[i] != unshadowed[i];
  ASSERT_GT(shaded, 50u) << "the shadow shows in the screen's picture";

  // The viewpoint's camera looks down on empty ground to the side, inside
  // the sun's volume (its view lights with the sun too).
  RendererServices services(m_Renderer);
  Texture screen;
  screen.SetLoadState(Texture::kGenerated, kSourceViewPoint);
  HeldViewpoint held{services, services.CreateViewpoint()};
  ASSERT_NE(held.handle, nullptr);
  renderer::RenderView elsewhere = View();
  renderer::CameraMatrix& camera = elsewhere.m_Viewport.m_Camera.m_Camera;
  camera.m_Matrix.SetRow3(3, mth::Vector3(-25, 8, -25));
  camera.m_View.SetInverseRigid(camera.m_Matrix);
  renderer::ViewpointFrame frame = held.Frame(&screen, 64, 32);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(services.QueueViewpointView(elsewhere, frame));
    ASSERT_TRUE(m_Renderer->QueueView(View()));
    m_Renderer->Render(0, 0);
    m_Renderer->Shaders()->FrameStep();
    SCOPED_TRACE(i);
    uint32_t again = 0;
    const std::vector<uint32_t> after = ReadScene(&again);
    ASSERT_EQ(after.size(), alone.size());
    size_t changed = 0;
    for (size_t k = 0; k < alone.size(); ++k) changed += after[k] != alone[k];
    EXPECT_EQ(changed, 0u) << "pixels of the screen's view changed by the viewpoint drawn before it";
  }
  EXPECT_NE(screen.m_gfxTexture, nullptr) << "the viewpoint's view was drawn";
}

// A material showing a viewpoint's texture is made (its programs built)
// before the viewpoint has drawn, while the texture has no picture of its
// own. Once the viewpoint has drawn, the programs the material hands its
// draws sample the viewpoint's target (they kept what the texture held
// when they were built: nothing).
TEST_F(MainRoad, AMaterialShowingAViewpointsTextureSamplesTheViewpointsTarget) {
  PlaceBox();
  if (HasFatalFailure()) return;
  RendererServices services(m_Renderer);
  // Outlives the viewpoint, which gives it its target back when it goes.
  Texture screen;
  screen.SetLoadState(Texture::kGenerated, kSourceViewPoint);
  struct Destroy {
    void operator()(Material* m) const { m->Destroy(false); }
  };
  std::unique_ptr<Material, Destroy> material(g_BasicOpaqueTemplate.Create());
  ASSERT_NE(material, nullptr);
  auto& opaque = static_cast<BasicOpaque&>(*material);
  opaque.p.colourTexture = &screen;
  opaque.p.colourOn = 1;
  HeldViewpoint held{services, services.CreateViewpoint()};
  ASSERT_NE(held.handle, nullptr);
  WarmUp(2);
  // What a draw is handed: the programs and whether one samples the picture.
  auto sampling = [&] {
    DrawMaterial* programs[Material::kProgramCount] = {};
    uint32_t flags[Material::kProgramCount] = {};
    const uint32_t count = material->GetPrograms(FrameOf(m_Renderer), programs, flags);
    EXPECT_GT(count, 0u);
    size_t found = 0;
    for (DrawMaterial* program : programs) {
      if (!program) continue;
      const DrawTextureBinding* textures = program->Textures();
      for (uint32_t t = 0; t < program->mu8_TextureCount; ++t)
        found += screen.m_gfxTexture && textures[t].mp_Texture == screen.m_gfxTexture;
    }
    return found;
  };
  ASSERT_EQ(screen.m_gfxTexture, nullptr) << "no picture before the viewpoint draws";
  EXPECT_EQ(sampling(), 0u);

  renderer::ViewpointFrame frame = held.Frame(&screen, 32, 32);
  RenderWithViewpointFirst(services, frame, 2);
  if (HasFatalFailure()) return;
  ASSERT_NE(screen.m_gfxTexture, nullptr) << "the texture shows the viewpoint's target";
  EXPECT_GT(sampling(), 0u) << "the material's programs sample the viewpoint's target";
}

// A geometric visual's draw built while a viewpoint's texture had no
// picture binds the programs its material then had (sampling nothing). Once
// the viewpoint has drawn, the material's programs are built again to
// sample the viewpoint's target, and the draw binds those from the next
// frame on, though nothing else about it changed.
TEST_F(MainRoad, ADrawBuiltBeforeAViewpointsPictureBindsTheProgramsThatSampleIt) {
  RendererServices services(m_Renderer);
  // Outlives the viewpoint, which gives it its target back when it goes.
  Texture screen;
  screen.SetLoadState(Texture::kGenerated, kSourceViewPoint);
  Material* material = g_BasicOpaqueTemplate.Create();
  ASSERT_NE(material, nullptr);
  static_cast<BasicOpaque&>(*material).p.colourTexture = &screen;
  static_cast<BasicOpaque&>(*material).p.colourOn = 1;
  MultiMaterial entry;
  ASSERT_TRUE(entry.SetLayerCount(1));
  entry.layers[0] = material;
  MultiMaterial* entries[1] = {&entry};
  MaterialList list;
  list.entries = entries;
  list.entryCount = 1;
  // The instance draws with that list; the stack's parts are taken back
  // (the texture is the test's, not the registry's) before they go.
  struct Unlist {
    std::unique_ptr<VisualInstance>& instance;
    MultiMaterial& entry;
    MaterialList& list;
    ~Unlist() {
      if (instance) instance->SetMaterialList(nullptr);
      entry.layers[0]->Destroy(false);
      entry.layers[0] = nullptr;
      list.entries = nullptr;
      list.entryCount = 0;
    }
  } unlist{m_Instance, entry, list};
  PlaceBox(&list);
  if (HasFatalFailure()) return;
  // Prepared by each frame that draws it.
  m_Instance->SetVisual(m_Box);
  HeldViewpoint held{services, services.CreateViewpoint()};
  ASSERT_NE(held.handle, nullptr);
  WarmUp(2);
  // The programs the instance's draw binds that sample the picture.
  auto sampling = [&] {
    DrawInstance* draw = m_Instance->GetDrawInstance(0);
    EXPECT_NE(draw, nullptr);
    size_t found = 0;
    if (!draw || !screen.m_gfxTexture) return found;
    for (uint32_t b = 0; b < draw->mu8_BindingCount; ++b) {
      DrawMaterial* program = draw->Bindings()[b].mp_Material;
      if (!program) continue;
      for (uint32_t t = 0; t < program->mu8_TextureCount; ++t)
        found += program->Textures()[t].mp_Texture == screen.m_gfxTexture;
    }
    return found;
  };
  ASSERT_EQ(screen.m_gfxTexture, nullptr) << "no picture before the viewpoint draws";
  ASSERT_NE(m_Instance->GetDrawInstance(0), nullptr);
  ASSERT_GT(m_Instance->GetDrawInstance(0)->mu8_BindingCount, 0u) << "the instance's own list is bound";

  renderer::ViewpointFrame frame = held.Frame(&screen, 32, 32);
  RenderWithViewpointFirst(services, frame, 2);
  if (HasFatalFailure()) return;
  ASSERT_NE(screen.m_gfxTexture, nullptr) << "the texture shows the viewpoint's target";
  EXPECT_GT(sampling(), 0u) << "the draw binds the programs that sample the viewpoint's target";
}

// The screen's movies (the menu) are drawn over the screen's view only: a
// viewpoint's view drawn in the same frame, into its own target, shows
// none of them (the menu was laid over the viewpoint's picture).
TEST_F(MainRoad, TheScreensMoviesAreDrawnOverTheScreensViewOnly) {
  PlaceBox();
  if (HasFatalFailure()) return;
  zevtest::PlyxServicesFake movies;
  movies.mb_Background = false;
  RendererServices services(m_Renderer);
  Texture screen;
  screen.SetLoadState(Texture::kGenerated, kSourceViewPoint);
  HeldViewpoint held{services, services.CreateViewpoint()};
  ASSERT_NE(held.handle, nullptr);
  renderer::ViewpointFrame frame = held.Frame(&screen, 32, 32);
  // The movie draws asked of the player in one frame, with or without the
  // viewpoint's view queued before the screen's.
  auto draws = [&](bool viewpoint) {
    movies.mu32_TextureRenders = 0;
    if (viewpoint) {
      EXPECT_TRUE(services.QueueViewpointView(View(), frame));
    }
    EXPECT_TRUE(m_Renderer->QueueView(View()));
    m_Renderer->Render(0, 0);
    m_Renderer->Shaders()->FrameStep();
    return movies.mu32_TextureRenders;
  };
  draws(false);
  const uint32_t alone = draws(false);
  ASSERT_GT(alone, 0u) << "the screen's view draws the movies";
  draws(true);
  EXPECT_EQ(draws(true), alone) << "the viewpoint's view drew the screen's movies too";
  EXPECT_NE(screen.m_gfxTexture, nullptr) << "the viewpoint's view was drawn";
}

// A disabled viewpoint keeps its target and draws nothing into it; enabled
// again, its view draws over what the target held.
TEST_F(MainRoad, ADisabledViewpointKeepsItsTargetUntouched) {
  PlaceBox();
  if (HasFatalFailure()) return;
  Viewpoint& point = m_Points[0];
  point.mu32_Flags = Viewpoint::kEnabled;
  point.mu32_Width = point.mu32_Height = 32;
  point.AcquireTarget(*m_Renderer);
  Texture* target = point.mp_Target;
  ASSERT_NE(target, nullptr);
  point.mu32_Flags = 0;
  Fill(target, 0xFF123456u);
  const std::vector<uint32_t> before = ReadTexture(target);
  WarmUp(3);
  EXPECT_EQ(point.mp_Target, target);
  EXPECT_EQ(ReadTexture(target), before) << "nothing drawn";
  point.mu32_Flags = Viewpoint::kEnabled;
  Frame();
  EXPECT_EQ(point.mp_Target, target) << "same size: kept";
  EXPECT_NE(ReadTexture(target), before) << "drawn once enabled";
}

}  // namespace
