// Movies of the vector-animation player drawn by the renderer's host: a
// movie shown on a texture draws into its own colour target with a depth
// target made for its frame, and its background is drawn only when the
// manager asks for it and its alpha is not 0.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "coresupport.h"
#include "core/framepipeline.h"
#include "core/plyxhostrenderer.h"
#include "plyxservicesfake.h"
#include "plyxtargetmovie.h"
#include "core/plyxvertexpool.h"
#include "core/rendertargetmanager.h"
#include "materials/texture.h"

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
  EXPECT_EQ(m_Movie.mu32_Stamp, m_Renderer->mu32_FrameCounter);
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), depthBefore + 1);
  EXPECT_EQ(m_Device->m_CurrentSet.m_Color[0].mp_Texture, m_Movie.mp_Target->m_gfxTexture);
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

}  // namespace
}  // namespace zevcoretest
