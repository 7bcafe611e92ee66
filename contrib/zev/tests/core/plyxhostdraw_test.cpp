// What the renderer's host draws for the vector-animation player, read back
// from the device: solid fills in their colour where the movie's object
// matrix puts them, the renderer's transforms left to the view, a masked
// clip kept inside its mask, the target of a movie that nothing else shows
// laid over the view, and a texture of the world that shows a movie's
// target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <vector>

#include "../visuals/demodrawsupport.h"
#include "core/frame/framepipeline.h"
#include "core/frame/plyxhostrenderer.h"
#include "core/base/plyxvertexpool.h"
#include "core/base/internalresources.h"
#include "core/frame/movieprojector.h"
#include "core/frame/rendererservices.h"
#include "visuals/visualinstance.h"
#include "core/base/renderlists.h"
#include "core/base/rendertargetmanager.h"
#include "lighting/texturesource.h"
#include "core/base/texture.h"
#include "materials/textureregistry.h"
#include "plyxservicesfake.h"
#include "plyxtargetmovie.h"

namespace zevcoretest {
namespace {

namespace dt = d3d9::testing;
using zevtest::PlyxTargetMovie;

constexpr uint8_t kFill[4] = {200, 100, 50, 255};
constexpr uint32_t kFillWord = 0xFFC86432u;  // as read back: 0xAARRGGBB
constexpr uint32_t kSceneWord = 0xFF2040A0u;

// Channels within 2 of each other (filtering and 8-bit rounding).
bool Near(uint32_t got, uint32_t want) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 2)
      return false;
  return true;
}

// A texel of a movie's target that the fill covers (in its colour) or
// leaves clear.
struct FillProbe {
  uint32_t x, y;
  bool inside;
};

void ExpectFillAt(const std::vector<uint32_t>& texels, uint32_t width, std::initializer_list<FillProbe> probes) {
  for (const FillProbe& p : probes) {
    const uint32_t got = texels[size_t{p.y} * width + p.x];
    if (p.inside)
      EXPECT_TRUE(Near(got, kFillWord)) << p.x << "," << p.y << ": " << std::hex << got;
    else
      EXPECT_EQ(got >> 24, 0u) << p.x << "," << p.y << ": " << std::hex << got;
  }
}

// The manager draws one movie when the renderer asks it for its texture
// players, as the movie manager's players do.
class DrawingManager final : public zevtest::PlyxServicesFake {
 public:
  void RenderTexturePlayers() override {
    PlyxServicesFake::RenderTexturePlayers();
    if (mp_Host && mp_Movie) Draw(*mp_Host, *mp_Movie);
  }
  // Opens the movie's render with untouched colours and an untextured
  // fill in kFill, as the player sets up a solid shape.
  static void BeginSolidFill(zev::PlyxHostRenderer& host, PlyxTargetMovie& movie) {
    const float none[4] = {0, 0, 0, 0}, one[4] = {1, 1, 1, 1};
    host.BeginMovieRender(&movie);
    host.SetColorTransform(none, one, 0);
    host.SetTexture(nullptr, 0);
    host.SetColor(kFill);
  }
  static void Draw(zev::PlyxHostRenderer& host, PlyxTargetMovie& movie) {
    BeginSolidFill(host, movie);
    // A 20 x 10 rectangle at the movie's origin, as two triangles.
    const float vertices[12] = {0, 0, 20, 0, 0, 10, 20, 0, 20, 10, 0, 10};
    host.DrawPrimitives(vertices, 6, 0, zev::kPlyxTriangleList);
    host.EndMovieRender();
  }
  zev::PlyxHostRenderer* mp_Host = nullptr;
  PlyxTargetMovie* mp_Movie = nullptr;
};

class PlyxHostDraws : public zevtest::DemoDataOnDevice {
 protected:
  void SetUp() override {
    DemoDataOnDevice::SetUp();
    if (HasFatalFailure()) return;
    m_Host = m_Renderer->GetFramePipeline() ? m_Renderer->GetFramePipeline()->mp_PlyxHost : nullptr;
    ASSERT_NE(m_Host, nullptr);
    m_Host->LoadShaders();
    m_Manager = std::make_unique<DrawingManager>();
    m_Manager->mb_Background = false;
    m_Manager->mp_Host = m_Host;
    m_Manager->mp_Movie = &m_Movie;
    m_Reference[0] = m_Host->mu32_ReferenceWidth;
    m_Reference[1] = m_Host->mu32_ReferenceHeight;
    // The movie's coordinate space is its target's.
    m_Host->mu32_ReferenceWidth = m_Movie.mu32_Width;
    m_Host->mu32_ReferenceHeight = m_Movie.mu32_Height;
    ASSERT_EQ(m_Renderer->GetDevice()->BeginScene(), d3d9::D3D_OK);
  }
  void TearDown() override {
    if (m_Host) {
      m_Renderer->GetDevice()->EndScene();
      m_Host->mu32_ReferenceWidth = m_Reference[0];
      m_Host->mu32_ReferenceHeight = m_Reference[1];
    }
    if (m_Movie.mp_Target) m_Renderer->GetTargetManager()->Release(&m_Movie.mp_Target);
    m_Manager.reset();
    DemoDataOnDevice::TearDown();
  }
  static std::vector<uint32_t> Read(const Texture* texture) {
    std::vector<uint32_t> texels(size_t{texture->m_width} * texture->m_height);
    EXPECT_TRUE(dt::ReadGlTexels(texture->m_gfxTexture->Texture(), 0, 0, true,
                                 reinterpret_cast<uint8_t*>(texels.data()), texels.size() * 4));
    return texels;
  }

  zev::PlyxHostRenderer* m_Host = nullptr;
  std::unique_ptr<DrawingManager> m_Manager;
  PlyxTargetMovie m_Movie;
  uint32_t m_Reference[2] = {};
};

TEST_F(PlyxHostDraws, ASolidFillTakesItsColourAndTheMoviesMatrixAndLeavesTheViewsTransforms) {
  // Shapes arrive in their own units; the movie's object matrix scales
  // them by 2 and moves them by (10, 8) target pixels.
  m_Movie.m_Object.m[0][0] = m_Movie.m_Object.m[1][1] = 2.0f;
  m_Movie.m_Object.m[3][0] = 10.0f;
  m_Movie.m_Object.m[3][1] = 8.0f;
  zev::TransformBlock& transforms = m_Renderer->GetTransforms();
  mth::Matrix44 view = mth::Matrix44::Identity();
  view.m[3][0] = 3.0f;
  view.m[3][2] = -7.0f;
  transforms.SetView(view);
  transforms.UpdateViewProjection();
  transforms.SetWorldMatrix(view);
  const zev::TransformBlock before = transforms;
  DrawingManager::Draw(*m_Host, m_Movie);
  ASSERT_NE(m_Movie.mp_Target, nullptr);
  const mth::Matrix44 zev::TransformBlock::*kept[] = {
      &zev::TransformBlock::m_View, &zev::TransformBlock::m_Camera, &zev::TransformBlock::m_World,
      &zev::TransformBlock::m_ViewProjection, &zev::TransformBlock::m_WorldViewProjection};
  for (const auto member : kept)
    EXPECT_EQ(std::memcmp(&(transforms.*member), &(before.*member), sizeof(mth::Matrix44)), 0)
        << "later draws of the frame keep the view's transforms";

  // The rectangle covers x 10..50, y 8..28 of the target, in its colour
  // (the host's solid fills sample a white texture); the rest stays clear.
  ExpectFillAt(Read(m_Movie.mp_Target), m_Movie.mu32_Width,
               {{10, 8, true}, {30, 18, true}, {49, 27, true}, {9, 18, false},
                {50, 18, false}, {30, 7, false}, {30, 28, false}, {100, 50, false}});
}

TEST_F(PlyxHostDraws, AMaskedClipShowsOnlyInsideItsMaskAndTheMaskItselfIsNotDrawn) {
  // The player's order for a masked clip: the mask's shapes between the
  // definition brackets, then the clip with the mask test on, then the
  // test off. The mask, 10 x 14, covers the left half of the clip's
  // 20 x 10 and reaches below it.
  const float mask[12] = {0, 0, 10, 0, 0, 14, 10, 0, 10, 14, 0, 14};
  const float clip[12] = {0, 0, 20, 0, 0, 10, 20, 0, 20, 10, 0, 10};
  const float after[12] = {30, 0, 40, 0, 30, 10, 40, 0, 40, 10, 30, 10};
  DrawingManager::BeginSolidFill(*m_Host, m_Movie);
  m_Host->PushMask();
  m_Host->DrawPrimitives(mask, 6, 0, zev::kPlyxTriangleList);
  m_Host->PopMask();
  m_Host->BeginMasking();
  m_Host->DrawPrimitives(clip, 6, 0, zev::kPlyxTriangleList);
  m_Host->RestoreMaskState();
  // Once the test is off, a shape outside the mask draws whole.
  m_Host->DrawPrimitives(after, 6, 0, zev::kPlyxTriangleList);
  m_Host->EndMovieRender();
  ASSERT_NE(m_Movie.mp_Target, nullptr);

  ExpectFillAt(Read(m_Movie.mp_Target), m_Movie.mu32_Width,
               {{1, 1, true}, {8, 8, true}, {12, 5, false}, {18, 8, false},
                {5, 12, false}, {31, 2, true}, {38, 8, true}, {45, 5, false}});
}

TEST_F(PlyxHostDraws, ATargetNothingElseShowsIsLaidOverTheViewWhereTheMovieDrewIt) {
  const Texture* scene = m_Renderer->GetDisplayTargets().mp_Colour;
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(scene->m_gfxTexture, nullptr);
  // The movie's rectangle is 20 x 10 of its 128 x 64 pixels from the top
  // left; stretched over the view it covers the same fraction of it.
  const uint32_t width = scene->m_width, height = scene->m_height;
  const uint32_t insideX = width * 10 / 128, insideY = height * 5 / 64;
  const uint32_t belowY = height * 40 / 64, rightX = width * 90 / 128;
  // The main view covers the scene target.
  ASSERT_NE(zev::g_pViewportState, nullptr);
  const renderer::Viewport view = zev::g_pViewportState->m_Main;
  zev::g_pViewportState->m_Main.mu32_Left = zev::g_pViewportState->m_Main.mu32_Top = 0;
  zev::g_pViewportState->m_Main.mu32_Width = width;
  zev::g_pViewportState->m_Main.mu32_Height = height;
  for (const bool onScreen : {true, false}) {
    m_Movie.mb_OnScreen = onScreen;
    zev::PassState* state = m_Renderer->PushState();
    ASSERT_NE(state, nullptr);
    state->SetColourTarget(0, const_cast<Texture*>(scene), 0, 0);
    m_Renderer->RestoreState();
    // Clear colours are given with red in the low byte.
    const uint32_t clear = zev::DeviceColour(kSceneWord);
    const uint32_t colours[4] = {clear, clear, clear, clear};
    m_Renderer->GetDevice()->Clear(0x1, colours, 1.0f, 0);
    m_Renderer->InvalidateState();
    m_Renderer->PopState();

    m_Host->RenderScreenMovies(1, m_Renderer->GetViewFrameTime());
    EXPECT_EQ(m_Manager->mu32_TextureRenders, onScreen ? 1u : 2u);
    const std::vector<uint32_t> pixels = Read(scene);
    const uint32_t atMovie = pixels[size_t{insideY} * width + insideX];
    EXPECT_TRUE(Near(atMovie, onScreen ? kFillWord : kSceneWord)) << onScreen << " " << std::hex << atMovie;
    for (const uint32_t at : {size_t{belowY} * width + insideX, size_t{insideY} * width + rightX})
      EXPECT_TRUE(Near(pixels[at], kSceneWord)) << "the view shows through the clear rest " << std::hex << pixels[at];
  }
  zev::g_pViewportState->m_Main = view;
}

TEST_F(PlyxHostDraws, AKeyTextureShowsWhatTheMovieDrawsAndTakesItsOwnPixelsBack) {
  // The demo's 16 x 16 four-coloured texture, registered as a material's.
  ASSERT_NE(zev::g_pTextureRegistry, nullptr);
  Texture* shown = nullptr;
  zev::RequestTexture(zev::g_pTextureRegistry, vazizirtest::kDemoBoxPlanarMaterialsKey + 2, &shown);
  m_Loader.ProcessRequests();
  ASSERT_NE(shown, nullptr);
  zev::RegisterTexture(zev::g_pTextureRegistry, shown);
  zev::g_pTextureRegistry->Update();
  ASSERT_NE(shown->m_gfxTexture, nullptr);
  const auto ownPixels = [&]() {
    const std::vector<uint32_t> texels = Read(shown);
    uint32_t matches = 0;
    for (const uint32_t quarter : vazizirtest::kDemoPlanarQuarters)
      matches += static_cast<uint32_t>(std::count(texels.begin(), texels.end(), quarter));
    return matches == texels.size();
  };
  ASSERT_TRUE(ownPixels());

  // The movie's 128 x 64 space maps onto the texture's 16 x 16; its shape,
  // scaled by 4, covers 80 x 40 of it: 10 x 10 texels from the top left.
  m_Movie.mp_KeyTexture = shown;
  m_Movie.m_Object.m[0][0] = m_Movie.m_Object.m[1][1] = 4.0f;
  for (int frame = 0; frame < 2; ++frame) {
    DrawingManager::Draw(*m_Host, m_Movie);
    ASSERT_NE(m_Movie.mp_Target, nullptr);
    EXPECT_EQ(m_Movie.mp_Target->m_width, 16u);
    EXPECT_EQ(m_Movie.mp_Target->m_height, 16u);
    EXPECT_EQ(shown->m_gfxTexture, m_Movie.mp_Target->m_gfxTexture) << "frame " << frame;
  }
  zev::g_pTextureRegistry->Update();
  EXPECT_EQ(shown->m_gfxTexture, m_Movie.mp_Target->m_gfxTexture) << "the registry leaves a borrowed picture alone";
  const std::vector<uint32_t> texels = Read(shown);
  const struct {
    uint32_t x, y;
    bool inside;
  } probes[] = {{1, 1, true}, {8, 8, true}, {12, 4, false}, {4, 12, false}, {14, 14, false}};
  for (const auto& p : probes) {
    const uint32_t got = texels[size_t{p.y} * 16 + p.x];
    if (p.inside)
      EXPECT_TRUE(Near(got, kFillWord)) << p.x << "," << p.y << ": " << std::hex << got;
    else
      EXPECT_EQ(got >> 24, 0u) << p.x << "," << p.y << ": " << std::hex << got;
  }

  // The player goes: the texture forgets the target and loads its pixels.
  zev::StopSharingMovieTarget(shown);
  EXPECT_EQ(shown->m_gfxTexture, nullptr);
  EXPECT_EQ(shown->m_flags & Texture::kBorrowed, 0u);
  zev::g_pTextureRegistry->Update();
  ASSERT_NE(shown->m_gfxTexture, nullptr);
  EXPECT_NE(shown->m_gfxTexture, m_Movie.mp_Target->m_gfxTexture);
  EXPECT_TRUE(ownPixels());
  zev::ReleaseTexture(zev::g_pTextureRegistry, &shown);
}

// A movie modifier's surface: the panel of its projector lands in the
// movie pass, which has the modifier's sink render its player; a movie
// without a target of its own is drawn onto the panel, where the view sees
// the panel, and nowhere else.
class SurfaceSink final : public renderer::ServicesInterface::MovieSurfaceSink {
 public:
  void OnProjectorDraw() override {
    ++mu32_Draws;
    if (mp_Host && mp_Movie) DrawingManager::Draw(*mp_Host, *mp_Movie);
  }
  zev::PlyxHostRenderer* mp_Host = nullptr;
  PlyxTargetMovie* mp_Movie = nullptr;
  uint32_t mu32_Draws = 0;
};

TEST_F(PlyxHostDraws, AMovieOnAProjectorsPanelIsDrawnWhereTheViewSeesThePanel) {
  Texture* scene = m_Renderer->GetDisplayTargets().mp_Colour;
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(scene->m_gfxTexture, nullptr);
  PlyxTargetMovie movie;  // 128 x 64; the fill covers 20 x 10 from its top left
  movie.mb_IntoTarget = false;
  SurfaceSink sink;
  sink.mp_Host = m_Host;
  sink.mp_Movie = &movie;
  // The projector draws through the renderer its services serve, with no
  // renderer in the process-wide pointer.
  zev::RendererServices services(m_Renderer);
  zev::MovieProjector projector(&sink, services);
  projector.SetSurface(0, big::InvalidKey, 4.0f, 2.0f);
  VisualInstance* panel = projector.m_Projector.GetPanelInstance();
  ASSERT_NE(panel, nullptr);
  EXPECT_NE(panel->mu32_RenderFlags & PanelVisual::kMovieRenderFlag, 0u) << "listed for the movie pass";
  // The panel stands 4 x 2 at (0, -1, 5), facing the eye at the origin,
  // which looks along +z through an orthographic 8 x 8 window.
  mth::Matrix44 place = mth::Matrix44::Identity();
  place.m[1][1] = place.m[2][2] = 0.0f;
  place.m[1][2] = place.m[2][1] = 1.0f;
  place.m[3][1] = -1.0f;
  place.m[3][2] = 5.0f;
  panel->m_Matrix = place;
  zev::TransformBlock& transforms = m_Renderer->GetTransforms();
  const zev::TransformBlock saved = transforms;
  mth::Matrix44 projection;
  mth::Matrix44::OrthoOffCenter(projection, -4.0f, 4.0f, -4.0f, 4.0f, 0.0f, 10.0f);
  transforms.SetProjection(projection, projection);
  transforms.SetView(mth::Matrix44::Identity());
  transforms.UpdateViewProjection();

  zev::PassState* state = m_Renderer->PushState();
  ASSERT_NE(state, nullptr);
  state->SetColourTarget(0, scene, 0, 0);
  state->SetViewport(0, 0, scene->m_width, scene->m_height, 0.0f, 1.0f);
  m_Renderer->RestoreState();
  const uint32_t clear = zev::DeviceColour(kSceneWord);
  const uint32_t colours[4] = {clear, clear, clear, clear};
  m_Renderer->GetDevice()->Clear(0x1, colours, 1.0f, 0);
  zev::RenderList list;
  ASSERT_TRUE(list.Append(panel));
  {
    const zevcoretest::WithoutProcessRenderer cleared;
    m_Host->Render(list);
  }
  m_Renderer->InvalidateState();
  m_Renderer->PopState();
  transforms = saved;
  EXPECT_EQ(sink.mu32_Draws, 1u);

  // Where the host put the movie: its pixels in world units along the
  // panel, the fill's corners inside the panel's rectangle.
  const mth::Matrix44 onSurface = m_Host->m_Placement;
  const auto world = [&](float x, float y) {
    mth::Vector3 p;
    for (int c = 0; c < 3; ++c) p[c] = x * onSurface.m[0][c] + y * onSurface.m[1][c] + onSurface.m[3][c];
    return p;
  };
  for (const auto& corner : {world(0, 0), world(20, 10), world(128, 64)}) {
    EXPECT_NEAR(corner[2], 5.0f, 1e-4f) << "in the panel's plane";
    EXPECT_LE(std::abs(corner[0]), 2.0f + 1e-4f);
    EXPECT_LE(std::abs(corner[1]), 1.0f + 1e-4f);
  }
  const uint32_t width = scene->m_width, height = scene->m_height;
  // Clamped: a point off the view reads the nearest edge pixel.
  const auto pixel = [&](const mth::Vector3& p) {
    const float fx = std::clamp((p[0] + 4.0f) / 8.0f * static_cast<float>(width), 0.0f, width - 1.0f);
    const float fy = std::clamp((4.0f - p[1]) / 8.0f * static_cast<float>(height), 0.0f, height - 1.0f);
    return size_t{static_cast<uint32_t>(fy)} * width + static_cast<uint32_t>(fx);
  };
  const std::vector<uint32_t> pixels = Read(scene);
  const uint32_t inFill = pixels[pixel(world(10, 5))];
  EXPECT_TRUE(Near(inFill, kFillWord)) << std::hex << inFill;
  for (const auto& p : {world(64, 32), world(100, 50), mth::Vector3(3.0f, 3.0f, 5.0f)})
    EXPECT_TRUE(Near(pixels[pixel(p)], kSceneWord)) << p[0] << "," << p[1] << ": " << std::hex << pixels[pixel(p)];
}

TEST_F(PlyxHostDraws, AMoviesOwnVertexMemoryGetsItsBufferWhileNothingIsTakenFromIt) {
  zev::PlyxVertexPool pool;
  m_Movie.mp_Pool = &pool;
  m_Movie.mu32_PoolBytes = 4096;
  DrawingManager::Draw(*m_Host, m_Movie);
  EXPECT_EQ(pool.GetCapacity(), 4096u);
  ASSERT_NE(pool.GetBuffer(), nullptr);
  // A range in use keeps the buffer whatever the size asked for.
  ASSERT_EQ(m_Host->BeginMovieRender(&m_Movie), 0);
  uint32_t missing = 1;
  zev::PlyxVertexHandle* range = m_Host->CreateVertexBuffer(10, 1, &missing);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(missing, 0u);
  m_Host->EndMovieRender();
  m_Movie.mu32_PoolBytes = 8192;
  DrawingManager::Draw(*m_Host, m_Movie);
  EXPECT_EQ(pool.GetCapacity(), 4096u);
  EXPECT_EQ(range->mp_Buffer, pool.GetBuffer());
  EXPECT_EQ(m_Host->ReleaseVertexBuffer(range), 0);
  DrawingManager::Draw(*m_Host, m_Movie);
  EXPECT_EQ(pool.GetCapacity(), 8192u);
  m_Movie.mp_Pool = nullptr;
}

}  // namespace
}  // namespace zevcoretest
