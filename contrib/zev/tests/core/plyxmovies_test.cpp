// Movies of the vector-animation player drawn by the renderer's host: a
// movie shown on a texture draws into its own colour target with a depth
// target made for its frame, and its background is drawn only when the
// manager asks for it and its alpha is not 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "coresupport.h"
#include "core/frame/framepipeline.h"
#include "core/frame/plyxhostrenderer.h"
#include "plyxservicesfake.h"
#include "plyxtargetmovie.h"
#include "core/base/plyxvertexpool.h"
#include "core/base/rendertargetmanager.h"
#include "device/shadermanager.h"
#include "core/base/texture.h"
#include "testsupport/vazizir/demotext.h"
#include "win32/thread.h"

namespace zevcoretest {
namespace {

using zevtest::PlyxTargetMovie;

class PlyxMovieTargets : public RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    m_Manager = std::make_unique<zevtest::PlyxServicesFake>();
    m_Host = m_Renderer->GetFramePipeline() ? m_Renderer->GetFramePipeline()->mp_PlyxHost : nullptr;
    ASSERT_NE(m_Host, nullptr);
    m_Device = zev::g_pGfxDevice;
    ASSERT_EQ(m_Device->BeginScene(), d3d9::D3D_OK);
  }
  void TearDown() override {
    if (m_Device) m_Device->EndScene();
    if (m_Movie.mp_Target) m_Renderer->GetTargetManager()->Release(&m_Movie.mp_Target);
    m_Manager.reset();
    RendererOnDevice::TearDown();
  }
  size_t DrawCount() const {
    size_t count = 0;
    dt::Draws(m_D3D, &count);
    return count;
  }

  zev::GraphicsDevice* m_Device = nullptr;
  std::unique_ptr<zevtest::PlyxServicesFake> m_Manager;
  zev::PlyxHostRenderer* m_Host = nullptr;
  PlyxTargetMovie m_Movie;
};

TEST_F(PlyxMovieTargets, AMovieOnATextureDrawsIntoItsOwnTargets) {
  const uint32_t depthBefore = m_Renderer->GetPassStates().Depth();
  ASSERT_EQ(m_Host->BeginMovieRender(&m_Movie), 0);
  ASSERT_NE(m_Movie.mp_Target, nullptr) << "made at the first frame";
  EXPECT_EQ(m_Movie.mp_Target->m_width, 128);
  EXPECT_EQ(m_Movie.mp_Target->m_height, 64);
  EXPECT_EQ(m_Host->mp_MovieTarget, m_Movie.mp_Target);
  ASSERT_NE(m_Host->mp_MovieDepth, nullptr);
  EXPECT_EQ(m_Movie.mu32_Stamp, m_Renderer->GetFrameCounter());
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), depthBefore + 1);
  EXPECT_EQ(m_Device->GetCurrentSet().m_Color[0].mp_Texture, m_Movie.mp_Target->m_gfxTexture);
  EXPECT_EQ(m_Host->mu32_MaskLevel, 127u);
  EXPECT_EQ(m_Host->mu32_DepthMode, 1u);
  Texture* target = m_Movie.mp_Target;
  ASSERT_EQ(m_Host->EndMovieRender(), 0);
  EXPECT_EQ(m_Host->mp_MovieTarget, nullptr);
  EXPECT_EQ(m_Host->mp_MovieDepth, nullptr) << "the depth target lives for one frame";
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), depthBefore);
  // The next frame reuses the movie's colour target.
  ASSERT_EQ(m_Host->BeginMovieRender(&m_Movie), 0);
  EXPECT_EQ(m_Movie.mp_Target, target);
  m_Host->EndMovieRender();
  // With the state stack full the frame pushes nothing, and so its end
  // pops nothing that belongs to others.
  uint32_t pushed = 0;
  while (m_Renderer->PushState()) ++pushed;
  const uint32_t full = m_Renderer->GetPassStates().Depth();
  ASSERT_EQ(m_Host->BeginMovieRender(&m_Movie), 0);
  m_Host->EndMovieRender();
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), full);
  for (uint32_t i = 0; i < pushed; ++i) m_Renderer->PopState();
}

TEST_F(PlyxMovieTargets, TheBackgroundNeedsTheManagersWishAndAnAlpha) {
  const struct {
    bool wants;
    uint8_t alpha;
    size_t draws;
  } cases[] = {{true, 0, 0}, {false, 255, 0}, {true, 255, 1}};
  for (const auto& c : cases) {
    m_Manager->mb_Background = c.wants;
    m_Movie.mu8_Background[3] = c.alpha;
    dt::ClearDraws(m_D3D);
    ASSERT_EQ(m_Host->BeginMovieRender(&m_Movie), 0);
    EXPECT_EQ(DrawCount(), c.draws) << c.wants << " " << int{c.alpha};
    m_Host->EndMovieRender();
  }
  EXPECT_FLOAT_EQ(m_Host->mf_Background[0], 1.0f);
  // The manager is asked about the movie's own player slot.
  EXPECT_EQ(m_Manager->m_BackgroundSlots, std::vector<uint32_t>(3, 3));
}

// A new back-buffer size reaches the movie manager through the host, once
// per change, and only while a manager exists.
TEST_F(PlyxMovieTargets, AResizeOfTheBackBufferRestartsTheManagersPlayers) {
  m_Renderer->NotifyResize(640, 360);
  EXPECT_EQ(m_Manager->mu32_Resizes, 1u);
  m_Manager->mb_Exists = false;
  m_Renderer->NotifyResize(800, 450);
  EXPECT_EQ(m_Manager->mu32_Resizes, 1u) << "no manager: nothing to restart";
}

// What the player host draws, read back from a movie's own target: the
// shader system runs on the demo's effects in a scratch folder.
class PlyxMovieDrawing : public PlyxMovieTargets {
 protected:
  void SetUp() override {
    PlyxMovieTargets::SetUp();
    m_Root = std::filesystem::temp_directory_path() /
             ("plyxdraw_" + std::to_string(win32::GetCurrentProcessId()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_Root);
    for (const vazizirtest::DemoShaderFile& f : vazizirtest::DemoShaderFiles()) {
      const std::filesystem::path path = m_Root / "Shaders" / f.m_Path;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << f.m_Text;
    }
    std::filesystem::create_directories(m_Root / "Cache");
    const std::string shaders = (m_Root / "Shaders").string(), cache = (m_Root / "Cache").string();
    zev::ShaderSystemSettings settings;
    settings.mp_ShadersFolder = shaders.c_str();
    settings.mp_CacheFolder = cache.c_str();
    ASSERT_TRUE(zev::ShaderManager::Init(*m_Renderer->GetDevice(), 0, settings));
    ASSERT_EQ(m_Host->LoadShaders(), 1u);
  }
  void TearDown() override {
    zev::ShaderManager::Destroy(*m_Renderer->GetDevice());
    std::filesystem::remove_all(m_Root);
    PlyxMovieTargets::TearDown();
  }
  static uint32_t Pixel(const Texture* target, uint32_t x, uint32_t y) {
    const dt::Memory memory = dt::SurfaceMemory(target->m_gfxTexture->GetSurface());
    uint32_t value = 0;
    std::memcpy(&value, memory.bytes + static_cast<size_t>(y) * memory.pitch + 4 * x, 4);
    return value;
  }

  std::filesystem::path m_Root;
};

// A gradient ramp the host made into a bitmap fills a quad over the whole
// target: red climbs from left to right as the ramp does, and the bitmap
// keeps drawing the same after a reset of the device.
TEST_F(PlyxMovieDrawing, AGradientBitmapFillsItsShapeFromLeftToRight) {
  if (!dt::DrawsWithGl()) GTEST_SKIP() << "no GL driver: nothing is drawn";
  const uint32_t ramp[4] = {0xFF000000u, 0xFF550000u, 0xFFAA0000u, 0xFFFF0000u};
  zev::PlyxBitmap* bitmap = m_Host->CreateBitmap(ramp, 4, 1);
  ASSERT_NE(bitmap, nullptr);
  auto drawFrame = [&] {
    ASSERT_EQ(m_Host->BeginMovieRender(&m_Movie), 0);
    const float w = static_cast<float>(m_Host->mu32_ReferenceWidth), h = static_cast<float>(m_Host->mu32_ReferenceHeight);
    ASSERT_GT(w, 0.0f);
    const float add[4] = {0, 0, 0, 0}, multiply[4] = {1, 1, 1, 1};
    const uint8_t white[4] = {255, 255, 255, 255};
    m_Host->SetColor(white);
    EXPECT_EQ(m_Host->SetColorTransform(add, multiply, 0), 0);
    EXPECT_EQ(m_Host->SetTexture(bitmap, 1), 0);
    // x, y, u, v; both windings, so whichever face culling keeps draws.
    const float quad[2][16] = {{0, 0, 0, 0, w, 0, 1, 0, 0, h, 0, 1, w, h, 1, 1},
                               {0, 0, 0, 0, 0, h, 0, 1, w, 0, 1, 0, w, h, 1, 1}};
    for (const auto& strip : quad) EXPECT_EQ(m_Host->DrawPrimitives(strip, 4, 1, 1), 0);
    ASSERT_EQ(m_Host->EndMovieRender(), 0);
  };
  auto checkPixels = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_NE(m_Movie.mp_Target, nullptr);
    // Interior columns only: how the sampler treats the edges is not the
    // point here. u = (x + 0.5) / 128 samples the ramp bilinearly.
    int previous = -1;
    for (uint32_t x = 16; x < 112; x += 8) {
      const uint32_t p = Pixel(m_Movie.mp_Target, x, 32);
      const int red = static_cast<int>((p >> 16) & 0xFF), green = static_cast<int>((p >> 8) & 0xFF),
                blue = static_cast<int>(p & 0xFF);
      const double texel = std::clamp((x + 0.5) / 128.0 * 4.0 - 0.5, 0.0, 3.0);
      EXPECT_NEAR(red, texel / 3.0 * 255.0, 4.0) << "column " << x;
      EXPECT_LE(green, 1) << "column " << x;
      EXPECT_LE(blue, 1) << "column " << x;
      EXPECT_GT(red, previous) << "column " << x;
      previous = red;
    }
  };
  drawFrame();
  checkPixels("first frame");
  ASSERT_EQ(m_Device->EndScene(), d3d9::D3D_OK);
  ASSERT_EQ(m_Device->CheckDevice(1), 1u);
  ASSERT_EQ(m_Device->BeginScene(), d3d9::D3D_OK);
  drawFrame();
  checkPixels("after a reset");
  EXPECT_EQ(m_Host->ReleaseBitmap(bitmap), 0);
}

}  // namespace
}  // namespace zevcoretest
