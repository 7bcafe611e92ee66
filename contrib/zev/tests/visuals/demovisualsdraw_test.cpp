// The demo's stored box drawn for real: loaded by key from the demo data,
// given a list of the engine's opaque material, prepared as a frame
// prepares it and drawn by the instance drawer through a view into a
// render target whose pixels are read back. The effects are our own HLSL
// (testsupport), compiled by the shader system as the game compiles them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "../core/coresupport.h"
#include "demodrawsupport.h"
#include "core/base/internalresources.h"
#include "core/base/shaderkeys.h"
#include "core/base/vertexformat.h"
#include "device/drawrecords.h"
#include "device/graphicsdevice.h"
#include "device/instancedrawer.h"
#include "device/shadermanager.h"
#include "device/viewconstants.h"
#include "engine/kernel/tests/servicestubs.h"
#include "device/uvtransform.h"
#include "materials/basicopaque.h"
#include "materials/materiallist.h"
#include "materials/materialtemplatemanager.h"
#include "core/base/texture.h"
#include "materials/textureregistry.h"
#include "storage/big/implementationlinfsz.h"
#include "storage/big/preloader.h"
#include "testsupport/vazizir/demotext.h"
#include "testsupport/vazizir/worldresources.h"
#include "lighting/forwardlighting.h"
#include "visuals/geometricvisual.h"
#include "visuals/instanceextras.h"
#include "zev/visualhooks.h"
#include "visuals/visualinstance.h"

namespace {

constexpr uint32_t kDemoDrawSize = 64;
constexpr uint32_t kDemoDrawClear = 0xFF0000FFu;  // A8R8G8B8 blue

class DemoVisualDraw : public zevtest::DemoDataOnDevice {
 protected:
  // The view: the box (x -2..2, up 0..4, z -2..2) seen from above and in
  // front, orthographically. Clip x = 0.4 x; clip y = 0.15 y - 0.3 z - 0.3,
  // so the top face covers clip y -0.3..0.9 and the front side (z = 2)
  // -0.9..-0.3; depth (4.5 - y) / 5 keeps the top in front of the back side.
  static void DemoDrawView(zev::ViewConstants& view) {
    mth::Matrix44 m = mth::Matrix44::Identity();
    m.m[0][0] = 0.4f, m.m[0][1] = 0.0f, m.m[0][2] = 0.0f;
    m.m[1][0] = 0.0f, m.m[1][1] = 0.15f, m.m[1][2] = -0.2f;
    m.m[2][0] = 0.0f, m.m[2][1] = -0.3f, m.m[2][2] = 0.0f;
    m.m[3][0] = 0.0f, m.m[3][1] = -0.3f, m.m[3][2] = 0.9f, m.m[3][3] = 1.0f;
    view.m_View = view.m_ViewTransposed = mth::Matrix44::Identity();
    view.m_Projection = m;
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) view.m_ProjectionTransposed.m[i][k] = m.m[k][i];
  }
  // One of the demo's stored material lists, loaded through the loader;
  // null when it does not load.
  MaterialList* RequestList(big::Key key) {
    void* slot = nullptr;
    m_Loader.RequestLoad(key, &slot, MaterialList_Load, 0,
                         reinterpret_cast<uintptr_t>(m_Renderer->GetContext().GetBuildTarget()), true, big::InvalidKey);
    m_Loader.ProcessRequests();
    return static_cast<MaterialList*>(slot);
  }
  // Draws one prepared instance into the cleared 64 x 64 G-buffer targets
  // with a depth buffer and reads the albedo back (A8R8G8B8, row by row).
  std::vector<uint32_t> DrawAndRead(zev::DrawInstance& draw, zev::ViewConstants& view,
                                    uint32_t read = zevtest::kAlbedoTarget) {
    zev::InstanceDrawer drawer;
    return DrawIntoTarget(drawer, draw, view, kDemoDrawSize, kDemoDrawClear, read);
  }
  // The instance (identity placement, render flags 0x40000) prepared with
  // the box and drawn through the demo view; empty without a draw instance.
  // Opaque materials leave their albedo in the G-buffer's albedo target;
  // forward-drawn ones write target 0.
  std::vector<uint32_t> DrawBoxThroughView(Zev_geometric* box, VisualInstance& instance,
                                           uint32_t read = zevtest::kAlbedoTarget, float shiftX = 0.0f) {
    instance.m_Matrix.SetIdentity();
    instance.m_Matrix.m[3][0] = shiftX;
    instance.mu32_RenderFlags = 0x40000;
    box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
    zev::DrawInstance* draw = instance.GetDrawInstance(0);
    if (!draw) return {};
    zev::ViewConstants view{};
    view.mu32_RenderMask = 0xFFFFFFFFu;
    view.mp_DepthStencil[zev::ViewConstants::kPlain] = m_Renderer->GetDevice()->GetDefaultDepthStencilState();
    DemoDrawView(view);
    return DrawAndRead(*draw, view, read);
  }

};

// Pixel (x, y) of the 64 x 64 target at clip (cx, cy).
uint32_t DemoDrawAt(const std::vector<uint32_t>& pixels, float cx, float cy) {
  const auto x = static_cast<uint32_t>((cx + 1.0f) * 0.5f * kDemoDrawSize);
  const auto y = static_cast<uint32_t>((1.0f - cy) * 0.5f * kDemoDrawSize);
  return pixels[y * kDemoDrawSize + x];
}

// The colour a flat material of the data writes: A8R8G8B8.
uint32_t DemoDrawArgb(const float rgb[3]) {
  uint32_t argb = 0xFF000000u;
  for (int c = 0; c < 3; ++c) argb |= static_cast<uint32_t>(rgb[c] * 255.0f + 0.5f) << (16 - 8 * c);
  return argb;
}

bool DemoDrawNear(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xFF), y = static_cast<int>((b >> shift) & 0xFF);
    if (x - y > 1 || y - x > 1) return false;
  }
  return true;
}

// A pixel the view puts at clip (cx, cy) and the colour expected there.
struct DemoPixel {
  float cx, cy;
  uint32_t argb;
  const char* what;
};
void ExpectDemoPixels(const std::vector<uint32_t>& pixels, std::initializer_list<DemoPixel> expected) {
  ASSERT_EQ(pixels.size(), kDemoDrawSize * kDemoDrawSize);
  for (const DemoPixel& e : expected) {
    const uint32_t got = DemoDrawAt(pixels, e.cx, e.cy);
    EXPECT_TRUE(DemoDrawNear(got, e.argb)) << e.what << " at (" << e.cx << ", " << e.cy << "): " << std::hex << got
                                           << " for " << e.argb;
  }
}

// The box brings its material list from the data; its top (material 1)
// and sides (material 2) each draw with their own material's colour where
// the view puts them, and around the box the clear colour stays.
TEST_F(DemoVisualDraw, TheStoredBoxDrawsEachPartWithItsStoredMaterialThroughTheView) {
  const zev::ShaderManager* shaders = m_Renderer->Shaders();
  ASSERT_NE(shaders, nullptr);
  ASSERT_NE(shaders->FindEffect("material/basicOpaque.fx"), zev::ShaderKey::kNoEffect);
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->materials, nullptr) << "the box names its list";
  EXPECT_EQ(box->materials, m_Loader.GetObject(m_Demo.m_BoxMaterialsKey));
  ASSERT_EQ(box->materials->entryCount, 3u);
  box->Prepare();
  VisualInstance instance;
  const uint32_t top = DemoDrawArgb(vazizirtest::kDemoBoxTopColour);
  const uint32_t sides = DemoDrawArgb(vazizirtest::kDemoBoxSideColour);
  ExpectDemoPixels(DrawBoxThroughView(box, instance), {
                                                          {0.0f, 0.3f, top, "the top, material 1"},
                                                          {0.5f, 0.7f, top, "the top, material 1"},
                                                          {0.0f, -0.6f, sides, "the front side, material 2"},
                                                          {-0.6f, -0.45f, sides, "the front side, material 2"},
                                                          {-0.95f, 0.0f, kDemoDrawClear, "left of the box"},
                                                          {0.0f, 0.97f, kDemoDrawClear, "above the box"},
                                                          {0.0f, -0.97f, kDemoDrawClear, "below the box"},
                                                      });

  instance.FreeDrawInstances();
  box->Release();
  EXPECT_EQ(m_Loader.GetObject(m_Demo.m_BoxMaterialsKey), nullptr) << "the list goes with the box";
}

// The box as the game draws it: the instance's own display flags (culling
// on, clockwise faces culled) through a view made as the renderer makes a
// main view (the rigid inverse of the camera with its second row negated)
// and a perspective projection. From outside the box, whichever side the
// camera looks from, the face turned towards it shows in its material's
// colour; the faces turned away are culled.
TEST_F(DemoVisualDraw, TheStoredBoxShowsItsOuterFacesThroughTheGamesViewWithCulling) {
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  box->Prepare();
  const uint32_t top = DemoDrawArgb(vazizirtest::kDemoBoxTopColour);
  const uint32_t sides = DemoDrawArgb(vazizirtest::kDemoBoxSideColour);
  struct Look {
    const char* what;
    mth::Vector3 eye, right, ahead;
    uint32_t centre;
  } const looks[] = {
      // The box spans x and z -2..2, y (its up) 0..4.
      {"from below, the bottom", {0, -5, 0}, {1, 0, 0}, {0, 1, 0}, sides},
      {"from above, the top", {0, 9, 0}, {1, 0, 0}, {0, -1, 0}, top},
      {"from the front, the near side", {0, 2, 7}, {-1, 0, 0}, {0, 0, -1}, sides},
      {"from the left, the near side", {-7, 2, 0}, {0, 0, -1}, {1, 0, 0}, sides},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(look.what);
    VisualInstance instance;
    instance.m_Matrix.SetIdentity();
    instance.mu32_RenderFlags = 0x40000;
    // The flags a frame's preparation gives it with the renderer's mask.
    instance.RefreshEffectiveFlags(m_Renderer->GetSettings().mu32_PassEnableMask);
    box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
    zev::DrawInstance* draw = instance.GetDrawInstance(0);
    ASSERT_NE(draw, nullptr);
    ASSERT_EQ(draw->mu32_PassFlags & 0xC, 0x4u) << "culling on, clockwise faces culled";
    // Camera rows: right, the axis that points down the screen, the
    // direction it looks, the eye.
    mth::Matrix44 camera = mth::Matrix44::Identity();
    camera.SetRow3(0, look.right);
    camera.SetRow3(1, look.ahead.Cross(look.right));
    camera.SetRow3(2, look.ahead);
    camera.SetRow3(3, look.eye);
    mth::Matrix44 flipped = camera;
    for (int c = 0; c < 3; ++c) flipped.m[1][c] = -flipped.m[1][c];
    zev::ViewConstants view{};
    view.mu32_RenderMask = 0xFFFFFFFFu;
    view.mp_DepthStencil[zev::ViewConstants::kPlain] = m_Renderer->GetDevice()->GetDefaultDepthStencilState();
    view.m_View.SetInverseRigid(flipped);
    mth::Matrix44::PerspectiveFov(view.m_Projection, 1.2f, 1.0f, 0.5f, 100.0f);
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) {
        view.m_ViewTransposed.m[i][k] = view.m_View.m[k][i];
        view.m_ProjectionTransposed.m[i][k] = view.m_Projection.m[k][i];
      }
    ExpectDemoPixels(DrawAndRead(*draw, view), {{0.0f, 0.0f, look.centre, "the middle"},
                                                {0.97f, 0.97f, kDemoDrawClear, "a corner beside the box"}});
    instance.FreeDrawInstances();
  }
  box->Release();
}

// A visual modifier recomputes its visual's vertex format when it resolves
// (a stored static mesh asks for packed positions, colours, normals...),
// while the box still holds the float-position block it was loaded with.
// The box keeps drawing that block through its own layout, pixel for pixel
// as when it was not recomputed; the recomputed format applies once the
// vertex buffer is built again.
TEST_F(DemoVisualDraw, TheStoredBoxDrawsItsLoadedBlockAfterItsFormatIsRecomputed) {
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->m_VertexFormat, nullptr);
  box->Prepare();
  const uint32_t loadedLayout = box->m_VertexFormat->flags;
  const uint32_t loadedStride = box->m_VertexFormat->mu32_Strides[0];
  VisualInstance plain;
  const std::vector<uint32_t> asLoaded = DrawBoxThroughView(box, plain);
  plain.FreeDrawInstances();
  const uint32_t sides = DemoDrawArgb(vazizirtest::kDemoBoxSideColour);
  ExpectDemoPixels(asLoaded, {{0.0f, -0.6f, sides, "the front side"}, {-0.95f, 0.0f, kDemoDrawClear, "left of it"}});

  box->UpdateVertexFormat();
  EXPECT_EQ(box->m_VertexFormat->flags, loadedLayout) << "the loaded block's layout is kept";
  EXPECT_EQ(box->m_VertexFormat->mu32_Strides[0], loadedStride);
  EXPECT_EQ(box->vertexFormat & zev::vertexbits::kPackedPosition, 0u) << "no packed positions to decode";
  VisualInstance recomputed;
  const std::vector<uint32_t> after = DrawBoxThroughView(box, recomputed);
  recomputed.FreeDrawInstances();
  EXPECT_EQ(after, asLoaded) << "the same pixels";

  // Built again, the box takes the format it asks for.
  box->Unload(GeometryBuildTarget::Of(&m_Renderer->GetContext()));
  EXPECT_NE(box->m_VertexFormat->flags, loadedLayout);
  EXPECT_NE(box->vertexFormat & zev::vertexbits::kPackedPosition, 0u);
  box->Release();
}


// The box drawn with its second list, as a visual modifier's own list
// draws it: the top through the pixel-lit transparency's program (its
// unlit technique while nothing is lit), the sides through the animated
// layer's, each in its stored colour; the target keeps the transparency's
// alpha (this draw does not blend).
TEST_F(DemoVisualDraw, TheSecondListDrawsTheTopTransparentAndTheSidesWithAnAnimatedLayer) {
  // Nothing lit for the renderer drawing: its lit materials choose their
  // unlit technique.
  zev::ForwardLighting* unlit = m_Renderer->GetForwardLighting();
  ASSERT_NE(unlit, nullptr);
  struct LitAgain {
    zev::ForwardLighting* lighting;
    ~LitAgain() { lighting->mu32_NothingLit = 0; }
  } restore{unlit};
  unlit->mu32_NothingLit = 1;
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  MaterialList* list = RequestList(vazizirtest::kDemoBoxSecondMaterialsKey);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->entryCount, 3u);
  const char* classes[3] = {"Zev_material_BasicOpaque", "Zev_material_PixelLitTransparency",
                            "Zev_material_AnimLayers"};
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(list->entries[i] && list->entries[i]->layerCount == 1) << i;
    EXPECT_STREQ(list->entries[i]->layers[0]->GetTemplate().GetClassName(), classes[i]);
  }
  list->Prepare(box);
  VisualInstance instance;
  instance.SetMaterialList(list);
  uint32_t glass = DemoDrawArgb(vazizirtest::kDemoBoxGlassColour) & 0x00FFFFFFu;
  glass |= static_cast<uint32_t>(vazizirtest::kDemoBoxGlassColour[3] * 255.0f + 0.5f) << 24;
  const uint32_t layer = DemoDrawArgb(vazizirtest::kDemoBoxLayerColour);
  ExpectDemoPixels(DrawBoxThroughView(box, instance, 0), {
                                                             {0.0f, 0.3f, glass, "the top, the transparency"},
                                                             {0.5f, 0.7f, glass, "the top, the transparency"},
                                                             {0.0f, -0.6f, layer, "the front side, the animated layer"},
                                                             {-0.6f, -0.45f, layer, "the front side, the animated layer"},
                                                             {-0.95f, 0.0f, kDemoDrawClear, "left of the box"},
                                                      });
  instance.SetMaterialList(nullptr);
  instance.FreeDrawInstances();
  list->Release();
  box->Release();
}

// The box drawn with its third list: the top's colour layer takes its
// coordinates from the world position projected onto the x-z plane (u = x,
// v = z), so the quartered texture, wrapping every unit, lies fixed in the
// world: each point of the top shows the quarter its world x and z pick,
// wherever the box stands. The material's block makes the drawer upload
// the projection's rows and switch on USE_PLANAR1, which our opaque effect
// reads; without the rows or the define the quarters land elsewhere.
TEST_F(DemoVisualDraw, AProjectedLayerLaysItsTextureWhereTheWorldPositionFallsOnItsPlane) {
  const zev::ShaderManager* shaders = m_Renderer->Shaders();
  ASSERT_NE(shaders, nullptr);
  const uint64_t planar1 = shaders->FindDefine(zev::ShaderManager::kGlobalEffect, "USE_PLANAR1");
  ASSERT_NE(planar1, 0u) << "the demo tree's tables";
  EXPECT_EQ(m_Renderer->GetDevice()->PlanarMask(0), planar1) << "looked up with the renderer's shaders";
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  MaterialList* list = RequestList(vazizirtest::kDemoBoxPlanarMaterialsKey);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->entryCount, 3u);
  ASSERT_TRUE(list->entries[1] && list->entries[1]->layerCount == 1);
  auto* top = static_cast<BasicOpaque*>(list->entries[1]->layers[0]);
  ASSERT_STREQ(top->GetTemplate().GetClassName(), "Zev_material_BasicOpaque");
  EXPECT_EQ(top->colourStack.mode, 1u);
  EXPECT_EQ(top->colourStack.subMode, UVModifierStack::kSourceWorld | UVModifierStack::kPlaneXZ);
  // The texture the material names arrives through the loader, is
  // registered as the list is prepared and goes up with the registry's
  // next pass, before the programs are built for the draw.
  m_Loader.ProcessRequests();
  list->Prepare(box);
  ASSERT_NE(zev::g_pTextureRegistry, nullptr);
  zev::g_pTextureRegistry->Update();
  ASSERT_TRUE(top->p.colourTexture && top->p.colourTexture->m_gfxTexture);

  // The quarter a world point (x, 4, z) of the top shows, and where the
  // view puts it: clip (0.4 x, 0.3 - 0.3 z).
  auto quarter = [](float u, float v) {
    const float fu = u - std::floor(u), fv = v - std::floor(v);
    return vazizirtest::kDemoPlanarQuarters[(fv < 0.5f ? 0 : 2) + (fu < 0.5f ? 0 : 1)];
  };
  const float points[][2] = {{-1.25f, -1.25f}, {-0.75f, -1.25f}, {-1.25f, -0.75f}, {-0.75f, -0.75f},
                             {0.25f, 0.25f},   {0.75f, 0.25f},   {0.25f, 0.75f},   {0.75f, 0.75f},
                             {1.25f, -1.75f},  {1.75f, 1.25f},   {-0.25f, 0.6f},   {0.4f, -0.4f}};
  for (const float shift : {0.0f, 0.5f}) {
    SCOPED_TRACE(testing::Message() << "the box moved " << shift << " along x");
    VisualInstance instance;
    instance.SetRenderPass(0);
    instance.SetMaterialList(list);
    const std::vector<uint32_t> pixels = DrawBoxThroughView(box, instance, zevtest::kAlbedoTarget, shift);
    ASSERT_EQ(pixels.size(), kDemoDrawSize * kDemoDrawSize);
    for (const auto& p : points) {
      const uint32_t got = DemoDrawAt(pixels, 0.4f * p[0], 0.3f - 0.3f * p[1]);
      EXPECT_TRUE(DemoDrawNear(got, quarter(p[0], p[1])))
          << "world (" << p[0] << ", 4, " << p[1] << "): " << std::hex << got << " for " << quarter(p[0], p[1]);
    }
    ExpectDemoPixels(pixels, {{0.0f, -0.6f, DemoDrawArgb(vazizirtest::kDemoBoxSideColour), "the front side"}});
    instance.SetMaterialList(nullptr);
    instance.FreeDrawInstances();
  }
  list->Release();
  box->Release();
}

// Which lightmaps an instance draws with: channel 0 alone when it exists
// (with its texture, else none, whatever channels 1-3 hold); without it the
// three directional channels when all have textures; none in the passes
// from 3 on. One lightmap binds stage 9 with its constants and asks for
// USE_LIGHTMAP; three bind stages 9-11 with channel 1's constants and ask
// for USE_RNM.
TEST_F(DemoVisualDraw, LightmapChannelsChooseOneThreeOrNoLightmapsWithTheirDefine) {
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  const uint64_t previousLightmap = m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineLightmap];
  const uint64_t previousRnm = m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineRnm];
  m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineLightmap, uint64_t{1} << 41);
  m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineRnm, uint64_t{1} << 3);
  Texture* const* textures = m_Renderer->GetInternalResources().mp_Textures;
  LightmapChannel channels[4];
  for (uint32_t c = 0; c < 4; ++c) {
    channels[c].mp_Texture = textures[c + 1];
    ASSERT_NE(channels[c].mp_Texture->m_gfxTexture, nullptr);
    for (uint32_t i = 0; i < 8; ++i) channels[c].mf_Constants[i / 4][i % 4] = static_cast<float>(10 * c + i);
  }
  enum Expect { kNone, kOne, kThree };
  const struct {
    const char* what;
    uint32_t present;   // channels that exist (bit c)
    uint32_t textured;  // of those, channels with a texture
    uint8_t pass;
    Expect expect;
  } cases[] = {
      {"no channel", 0x0, 0x0, 0, kNone},
      {"channel 0 with its texture", 0x1, 0x1, 0, kOne},
      {"channel 0 and the others", 0xF, 0xF, 2, kOne},
      {"channel 0 without a texture, 1-3 textured", 0xF, 0xE, 0, kNone},
      {"channels 1-3 textured", 0xE, 0xE, 0, kThree},
      {"channel 3 without a texture", 0xE, 0x6, 0, kNone},
      {"channel 2 missing", 0xA, 0xA, 0, kNone},
      {"channel 0 in pass 3", 0x1, 0x1, 3, kNone},
      {"channels 1-3 in pass 4", 0xE, 0xE, 4, kNone},
  };
  for (const auto& c : cases) {
    LightmapChannel stored[4];
    LightmapSet set;
    for (uint32_t k = 0; k < 4; ++k) {
      stored[k] = channels[k];
      if (!(c.textured & (1u << k))) stored[k].mp_Texture = nullptr;
      set.mp_Channels[k] = (c.present & (1u << k)) ? &stored[k] : nullptr;
    }
    VisualInstance instance;
    instance.m_Matrix.SetIdentity();
    instance.mu32_RenderFlags = 0x40000;
    instance.m_Lightmaps = &set;
    instance.SetRenderPass(c.pass);
    box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
    zev::DrawInstance* draw = instance.GetDrawInstance(0);
    ASSERT_NE(draw, nullptr) << c.what;
    const uint32_t count = c.expect == kOne ? 1 : c.expect == kThree ? 3 : 0;
    ASSERT_EQ(draw->mu8_TextureCount, count) << c.what;
    const uint32_t first = c.expect == kThree ? 1 : 0;
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(draw->Textures()[i].mu32_Stage, 9 + i) << c.what;
      EXPECT_EQ(draw->Textures()[i].mp_Texture, channels[first + i].mp_Texture->m_gfxTexture) << c.what;
    }
    const bool lightmap = (draw->mu32_Requested[1] & (1u << 9)) && (draw->mu32_Requested[3] & (1u << 9));
    const bool rnm = (draw->mu32_Requested[0] & (1u << 3)) && (draw->mu32_Requested[2] & (1u << 3));
    EXPECT_EQ(lightmap, c.expect == kOne) << c.what;
    EXPECT_EQ(rnm, c.expect == kThree) << c.what;
    if (count != 0) {
      ASSERT_NE(draw->Block32(), nullptr) << c.what;
      for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(draw->Block32()->m_Vectors[i / 4][i % 4], channels[first].mf_Constants[i / 4][i % 4]) << c.what;
    } else {
      EXPECT_EQ(draw->Block32(), nullptr) << c.what;
    }
    instance.FreeDrawInstances();
  }
  m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineLightmap, previousLightmap);
  m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineRnm, previousRnm);
  box->Release();
}

// The lighting subsystem's probe volumes as a double: one tetrahedron of
// four probes (the origin and 10 along each axis) listed in every cell, and
// the counter that tells the volume list changed.
class DemoProbeSource final : public zev::LightSourceInterface {
 public:
  static constexpr const char* kImplementationName = "test::DemoProbeSource";
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &ksvc::TestDescriptor<DemoProbeSource>(); }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<zev::LightSourceInterface>(this, id); }
  uint32_t GetLightCount() override { return 0; }
  ViewOwner* GetLight(uint32_t) override { return nullptr; }
  const ViewOwner* GetSun() override { return nullptr; }
  uint32_t GetProbeVolumeCount() override { return 1; }
  const zev::ProbeVolume* GetProbeVolume(uint32_t) override { return &m_Volume; }
  uint32_t GetVolumeCounter() override { return mu32_Counter; }

  DemoProbeSource() {
    const mth::Vector3 corners[4] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
    for (int i = 0; i < 4; ++i) {
      std::memcpy(m_Probes[i], &corners[i], 12);
      for (int k = 0; k < 16; ++k) m_Probes[i][4 + k] = static_cast<float>(10 * i + k);
    }
    for (uint32_t c = 0; c <= 64 * 64; ++c) m_Starts.push_back(c);
    m_CellList.assign(64 * 64, 0);
    m_Volume.m_Min = {0, 0, 0};
    m_Volume.m_Max = {10, 10, 10};
    m_Volume.mu32_ProbeCount = 4;
    m_Volume.mp_Probes = &m_Probes[0][0];
    m_Volume.mu32_TetrahedronCount = 1;
    m_Volume.mp_Tetrahedra = &m_Tetrahedron;
    m_Volume.mp_CellStarts = m_Starts.data();
    m_Volume.mp_CellTetrahedra = m_CellList.data();
  }

  // Every probe the same coefficients: the probe found anywhere inside
  // gives exactly these.
  void SetCoefficients(const float (&rows)[16]) {
    for (auto& probe : m_Probes) std::memcpy(&probe[4], rows, sizeof(rows));
  }

  uint32_t mu32_Counter = 1;

 private:
  float m_Probes[4][20] = {};
  zev::ProbeVolume::Tetrahedron m_Tetrahedron{{0, 1, 2, 3}, 1.0f};
  std::vector<uint32_t> m_Starts;
  std::vector<uint16_t> m_CellList;
  zev::ProbeVolume m_Volume;
};

// Instances of the lit passes (3 and up) keep a probe block: the first
// preparation of the frame's own pass finds the probe around the instance
// and asks for USE_SH; afterwards the probe is looked up again only while
// the instance wants one (it moved) or, once a frame, when the volume list
// changed, which first forgets the probe found. The passes before 3 keep no
// probe. The look-ups are the forward lighting's of the renderer drawing.
TEST_F(DemoVisualDraw, InstancesOfTheLitPassesLookTheirLightProbeUpWhenWantedOrWhenTheVolumesChange) {
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  ksvc::ScopedService<DemoProbeSource> source("zev::LightSourceInterface");
  ASSERT_NE(source.Get(), nullptr);
  ASSERT_NE(m_Renderer->GetForwardLighting(), nullptr);
  const uint64_t previousSh = m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineSh];
  m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineSh, uint64_t{1} << 5);
  auto hasSh = [](const zev::DrawInstance* d) { return (d->mu32_Requested[2] & (1u << 5)) != 0; };
  const uint32_t previousFrame = m_Renderer->GetFrameCounter();
  m_Renderer->SetFrameCounter(7);
  // The instance is prepared for the renderer handed to it, whatever the
  // process-wide instance holds.
  zevcoretest::WithoutProcessRenderer withoutInstance;

  VisualInstance instance;
  instance.m_Matrix.SetIdentity();
  // Inside the tetrahedron, by the instance's position or its box's centre
  // (two units higher).
  instance.m_Matrix.m[3][0] = instance.m_Matrix.m[3][1] = instance.m_Matrix.m[3][2] = 0.5f;
  instance.mu32_RenderFlags = 0x40000;
  ASSERT_EQ(instance.mu8_RenderPass, 3u);
  box->PrepareRender(&instance, 1, &m_Renderer->GetContext());
  zev::DrawInstance* draw = instance.GetDrawInstance(0);
  ASSERT_NE(draw, nullptr);
  ASSERT_NE(draw->Block80(), nullptr) << "a probe block for pass 3";
  EXPECT_TRUE(hasSh(draw));
  EXPECT_EQ(draw->Block80()->mu32_Words[2], 0u) << "tetrahedron 0";
  EXPECT_EQ(draw->Block80()->mu32_Words[3], 1u) << "of volume 0";
  EXPECT_EQ(instance.mu32_OwnerFlags & VisualInstance::kTransformSeen, 0u) << "found: no probe wanted";

  // Elsewhere inside, not moved: nothing is looked up, the probe's
  // coefficients stay; moved: looked up, the coefficients follow.
  const zev::DrawInstanceBlock80 first = *draw->Block80();
  instance.m_Matrix.m[3][0] = 2.0f;
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  box->PrepareRender(&instance, 1, &m_Renderer->GetContext());
  EXPECT_EQ(std::memcmp(draw->Block80()->m_Vectors, first.m_Vectors, sizeof(first.m_Vectors)), 0);
  instance.mu32_OwnerFlags |= VisualInstance::kTransformSeen;
  box->PrepareRender(&instance, 1, &m_Renderer->GetContext());
  EXPECT_NE(std::memcmp(draw->Block80()->m_Vectors, first.m_Vectors, sizeof(first.m_Vectors)), 0);
  EXPECT_EQ(instance.mu32_OwnerFlags & VisualInstance::kTransformSeen, 0u);
  // Moved out of the volume: none found there, still wanted.
  instance.m_Matrix.m[3][0] = 50.0f;
  instance.mu32_OwnerFlags |= VisualInstance::kTransformSeen;
  box->PrepareRender(&instance, 1, &m_Renderer->GetContext());
  EXPECT_NE(instance.mu32_OwnerFlags & VisualInstance::kTransformSeen, 0u);
  instance.mu32_OwnerFlags &= ~VisualInstance::kTransformSeen;

  // The volume list changes: the probe is forgotten at once; the look-up
  // waits for the frame's own pass in a later frame.
  source->mu32_Counter = 2;
  instance.m_Matrix.m[3][0] = 0.5f;
  box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
  EXPECT_EQ(draw->Block80()->mu32_Words[2], 0xFFFFFFFFu) << "forgotten";
  box->PrepareRender(&instance, 1, &m_Renderer->GetContext());
  EXPECT_EQ(draw->Block80()->mu32_Words[2], 0xFFFFFFFFu) << "prepared already this frame";
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  box->PrepareRender(&instance, 1, &m_Renderer->GetContext());
  EXPECT_EQ(draw->Block80()->mu32_Words[2], 0u) << "found again in the next frame";
  EXPECT_EQ(draw->Block80()->mu32_Words[1], 2u);
  instance.FreeDrawInstances();

  // Pass 2: no probe block and no USE_SH.
  VisualInstance early;
  early.m_Matrix = instance.m_Matrix;
  early.SetRenderPass(2);
  box->PrepareRender(&early, 1, &m_Renderer->GetContext());
  ASSERT_NE(early.GetDrawInstance(0), nullptr);
  EXPECT_EQ(early.GetDrawInstance(0)->Block80(), nullptr);
  EXPECT_FALSE(hasSh(early.GetDrawInstance(0)));
  early.FreeDrawInstances();

  m_Renderer->SetFrameCounter(previousFrame);
  m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineSh, previousSh);
  box->Release();
}

// A colour-layer selection adds one stream per position after the
// modifier's: a layer of the box with stride 4 (its GPU colours, built on
// first use), -1 or a position past the layers the renderer's neutral
// colour with stride 0; the per-instance CPU stream's slot (stride 12)
// follows them. Without a selection there are no colour streams. The
// formats and the neutral colour are those of the renderer preparing.
TEST_F(DemoVisualDraw, ColourLayerSelectionsAndTheCpuStreamAddTheirStreamRecords) {
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->GetColorLayerCount(), 1u);
  const zev::VertexChunk* neutral = m_Renderer->GetInternalResources().mp_DefaultColour;
  ASSERT_NE(neutral, nullptr);
  struct Stream {
    bool layer;  // the box's layer 0, else the neutral colour
    uint32_t stride;
  };
  const struct {
    bool select;
    int32_t positions[2];
    uint32_t renderFlags;
    std::vector<Stream> colours;
    bool cpu;
  } cases[] = {
      {false, {-1, -1}, 0x40000, {}, false},
      {true, {0, -1}, 0x40000, {{true, 4}, {false, 0}}, false},
      {true, {-1, 0}, 0x40000 | 0x3000, {{false, 0}, {true, 4}}, false},
      {true, {5, 0}, 0x40000 | 0x100000, {{false, 0}, {true, 4}}, true},
  };
  for (const auto& c : cases) {
    VisualInstance instance;
    instance.m_Matrix.SetIdentity();
    instance.mu32_RenderFlags = c.renderFlags;
    if (c.select) {
      auto* selection = new LayerSelectionExtra;
      selection->mi32_Layer[0] = c.positions[0];
      selection->mi32_Layer[1] = c.positions[1];
      ASSERT_TRUE(instance.AddExtension(selection));
      instance.mu32_RenderFlags = c.renderFlags;  // as the case gives them
    }
    {
      zevcoretest::WithoutProcessRenderer none;
      box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
    }
    zev::DrawInstance* draw = instance.GetDrawInstance(0);
    ASSERT_NE(draw, nullptr) << c.positions[0] << "," << c.positions[1];
    ASSERT_EQ(draw->mu8_StreamCount, c.colours.size() + (c.cpu ? 1u : 0u));
    for (size_t i = 0; i < c.colours.size(); ++i) {
      const zev::DrawStreamRecord& r = draw->StreamRecords()[i];
      const ColorSet* layer = box->GetColorLayer(0);
      ASSERT_NE(layer->mp_Buffer, nullptr) << "built when first selected";
      const zev::VertexChunk* chunk = c.colours[i].layer ? layer->mp_Buffer : neutral;
      EXPECT_EQ(r.mp_Buffer, chunk->mp_Buffer) << i;
      EXPECT_EQ(r.mu32_Offset, chunk->mu32_Offset) << i;
      EXPECT_EQ(r.mu32_Stride, c.colours[i].stride) << i;
    }
    if (c.cpu) {
      EXPECT_EQ(draw->StreamRecords()[c.colours.size()].mp_Buffer, nullptr) << "bound later";
      EXPECT_EQ(draw->StreamRecords()[c.colours.size()].mu32_Stride, 12u);
    }
    instance.FreeDrawInstances();
  }
  box->Release();
}

// The colour layers an instance selects reach the opaque effect in streams
// of their own, as its first and second vertex colour: with the box's layer
// set to grey 0x40 (half of the neutral grey), selecting it at either
// position halves the drawn colours, at both it quarters them; the
// renderer's neutral grey (-1) and no selection leave them as they are.
TEST_F(DemoVisualDraw, SelectedColourLayersScaleTheDrawnColoursThroughBothPositions) {
  const zevtest::DemoTableDefines defines(m_Renderer->GetDevice());
  ASSERT_NE(m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineRli1], 0u) << "the demo tree's tables";
  ASSERT_NE(m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineRli2], 0u);
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->GetColorLayerCount(), 1u);
  ColorSet* layer = box->GetColorLayer(0);
  ASSERT_EQ(layer->mp_Buffer, nullptr) << "its colours go up when first selected";
  for (uint32_t i = 0; i < layer->mu32_Count; ++i) layer->mp_Colors[i] = 0x40404040u;
  box->Prepare();

  const float kHalf = 2.0f * 0x40 / 255.0f, kNeutral = 2.0f * 0x80 / 255.0f;
  const struct {
    bool select;
    int32_t positions[2];
    float factor;
  } cases[] = {
      {false, {-1, -1}, 1.0f},         {true, {-1, -1}, kNeutral * kNeutral}, {true, {0, -1}, kHalf * kNeutral},
      {true, {-1, 0}, kNeutral * kHalf}, {true, {0, 0}, kHalf * kHalf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.select << " " << c.positions[0] << "," << c.positions[1]);
    VisualInstance instance;
    instance.SetRenderPass(0);  // an early pass: no light probe
    if (c.select) {
      auto* selection = new LayerSelectionExtra;
      selection->mi32_Layer[0] = c.positions[0];
      selection->mi32_Layer[1] = c.positions[1];
      ASSERT_TRUE(instance.AddExtension(selection));
    }
    const std::vector<uint32_t> pixels = DrawBoxThroughView(box, instance);
    float top[3], front[3];
    for (int k = 0; k < 3; ++k) {
      top[k] = std::min(1.0f, vazizirtest::kDemoBoxTopColour[k] * c.factor);
      front[k] = std::min(1.0f, vazizirtest::kDemoBoxSideColour[k] * c.factor);
    }
    ExpectDemoPixels(pixels, {{0.0f, 0.3f, DemoDrawArgb(top), "top"},
                              {0.0f, 0.6f, DemoDrawArgb(top), "top"},
                              {0.0f, -0.6f, DemoDrawArgb(front), "front"}});
    instance.FreeDrawInstances();
  }
  box->Release();
}

// Baked light seen in the pixels: the demo tree's define tables give the
// lightmap, directional-lightmap and probe switches their masks, the
// opaque material uploads the draw instance's own block, and our effect
// multiplies the box's colours by what it reads. One lightmap (grey, scaled
// and raised per channel by its constants); three directional lightmaps
// (red, green, blue: a flat surface sees their average); a light probe
// (one coefficient row per channel) lit differently on the top (facing up)
// and the front (facing +z).
TEST_F(DemoVisualDraw, LightmapsAndLightProbesLightTheDrawnBoxAsTheirDataSays) {
  const zevtest::DemoTableDefines defines(m_Renderer->GetDevice());
  ASSERT_NE(m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineLightmap], 0u) << "the demo tree's tables";
  ASSERT_NE(m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineRnm], 0u);
  ASSERT_NE(m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineSh], 0u);
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  box->Prepare();
  zev::ViewConstants view{};
  view.mu32_RenderMask = 0xFFFFFFFFu;
  view.mp_DepthStencil[zev::ViewConstants::kPlain] = m_Renderer->GetDevice()->GetDefaultDepthStencilState();
  DemoDrawView(view);

  Texture* grey = zev::CreateSolidTexture(m_Renderer->GetDevice(), 2, 2, 0, 0, 0xFF808080u, 1);
  Texture* primaries[3] = {zev::CreateSolidTexture(m_Renderer->GetDevice(), 2, 2, 0, 0, 0xFFFF0000u, 1),
                           zev::CreateSolidTexture(m_Renderer->GetDevice(), 2, 2, 0, 0, 0xFF00FF00u, 1),
                           zev::CreateSolidTexture(m_Renderer->GetDevice(), 2, 2, 0, 0, 0xFF0000FFu, 1)};
  ASSERT_NE(grey, nullptr);
  for (Texture* t : primaries) ASSERT_NE(t, nullptr);
  const float greyValue = 128.0f / 255.0f;

  struct Light {
    float top[3], front[3];
  };
  auto expectLit = [&](const std::vector<uint32_t>& pixels, const Light& light, const char* what) {
    ASSERT_EQ(pixels.size(), kDemoDrawSize * kDemoDrawSize) << what;
    float top[3], front[3];
    for (int c = 0; c < 3; ++c) {
      top[c] = vazizirtest::kDemoBoxTopColour[c] * light.top[c];
      front[c] = vazizirtest::kDemoBoxSideColour[c] * light.front[c];
    }
    for (const float cy : {0.3f, 0.6f}) {
      const uint32_t got = DemoDrawAt(pixels, 0.0f, cy);
      EXPECT_TRUE(DemoDrawNear(got, DemoDrawArgb(top))) << what << ", top: " << std::hex << got << " for "
                                                        << DemoDrawArgb(top);
    }
    const uint32_t got = DemoDrawAt(pixels, 0.0f, -0.6f);
    EXPECT_TRUE(DemoDrawNear(got, DemoDrawArgb(front))) << what << ", front: " << std::hex << got << " for "
                                                        << DemoDrawArgb(front);
  };

  // An instance of an early pass with the set, drawn and read back.
  auto drawLightmapped = [&](const LightmapSet& set, const Light& light, const char* what) {
    VisualInstance instance;
    instance.m_Matrix.SetIdentity();
    instance.mu32_RenderFlags = 0x40000;
    instance.m_Lightmaps = &set;
    instance.SetRenderPass(0);
    box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
    ASSERT_NE(instance.GetDrawInstance(0), nullptr) << what;
    expectLit(DrawAndRead(*instance.GetDrawInstance(0), view), light, what);
    instance.FreeDrawInstances();
  };

  {  // One lightmap: light = grey * scale + bias.
    LightmapChannel single;
    single.mp_Texture = grey;
    const float scale[3] = {0.5f, 1.5f, 1.0f}, bias[3] = {0.1f, 0.05f, 0.0f};
    Light light{};
    for (int c = 0; c < 3; ++c) {
      single.mf_Constants[0][c] = scale[c];
      single.mf_Constants[1][c] = bias[c];
      light.top[c] = light.front[c] = greyValue * scale[c] + bias[c];
    }
    LightmapSet set;
    set.mp_Channels[0] = &single;
    drawLightmapped(set, light, "one lightmap");
  }
  {  // Directional lightmaps: the average of red, green and blue, scaled.
    LightmapChannel channels[3];
    LightmapSet set;
    for (int k = 0; k < 3; ++k) {
      channels[k].mp_Texture = primaries[k];
      for (int c = 0; c < 3; ++c) channels[k].mf_Constants[0][c] = k == 0 ? 1.5f : 9.0f;  // channel 1's count
      set.mp_Channels[k + 1] = &channels[k];
    }
    drawLightmapped(set, Light{{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}}, "directional lightmaps");
  }
  {  // A light probe: rows (direction, constant) per channel.
    ksvc::ScopedService<DemoProbeSource> source("zev::LightSourceInterface");
    ASSERT_NE(source.Get(), nullptr);
    const float rows[16] = {0, 0.5f, 0, 0.5f,  // red: 1 up, 0.5 to the front
                            0, 0, 0.5f, 0.25f,  // green: 0.25 up, 0.75 to the front
                            0, 0, 0, 1.0f,      // blue: 1 everywhere
                            0, 0, 0, 0};
    source->SetCoefficients(rows);
    const uint32_t previousFrame = m_Renderer->GetFrameCounter();
    m_Renderer->SetFrameCounter(7);
    VisualInstance instance;
    instance.m_Matrix.SetIdentity();
    // Half a unit along x and z: the box's centre inside the probes'
    // tetrahedron, the sampled points still on their faces.
    instance.m_Matrix.m[3][0] = instance.m_Matrix.m[3][2] = 0.5f;
    instance.mu32_RenderFlags = 0x40000;
    box->PrepareRender(&instance, 1, &m_Renderer->GetContext());
    zev::DrawInstance* draw = instance.GetDrawInstance(0);
    ASSERT_NE(draw, nullptr);
    ASSERT_NE(draw->Block80(), nullptr);
    EXPECT_EQ(draw->Block80()->mu32_Words[2], 0u) << "the probe found";
    const Light light{{1.0f, 0.25f, 1.0f}, {0.5f, 0.75f, 1.0f}};
    expectLit(DrawAndRead(*draw, view), light, "light probe");
    instance.FreeDrawInstances();
    m_Renderer->SetFrameCounter(previousFrame);
  }

  grey->Destroy();
  for (Texture* t : primaries) t->Destroy();
  box->Release();
}

}  // namespace
