/*
 * Checks the two ways video reaches the screen by reading back real pixels and counting recorded
 * draws. Renderer_Tarsk is fed through its back planes: a test fills them, commits them, presents,
 * and then draws into a texture or the current target. BinkFrameRenderer is instead given finished
 * plane textures or a picture and letterboxes them over the back buffer. Each test calls
 * StartShaders before it makes a renderer, because the techniques are looked up at creation. The
 * number of live Renderer_Tarsk instances is shared by the tests, so each one destroys what it
 * creates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "videodevice.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "device/texturedesc.h"
#include "engine/kernel/tests/servicestubs.h"
#include "core/base/texture.h"
#include "rendering2d/videoplayer/binkframerenderer.h"
#include "rendering2d/videoplayer/videorenderer.h"
#include "testsupport/vazizir/demotext.h"
#include "testsupport/video/videoallocator.h"

namespace {

namespace dt = d3d9::testing;

// The video library's allocations come from the test hook.
class VideoRendererOnDevice : public zevvideotest::VideoShadersOnDevice {
 protected:
  // As a fixture member the allocator is registered before SetUp runs and removed only after
  // TearDown, so it outlasts every renderer a test makes.
  ksvc::ScopedService<testsupport::video::TestVideoAllocator> m_Allocator{"videoplayer::Allocator"};
};

// Green stands for luma only while the chroma is grey, when all three colour channels are equal.
uint32_t Luma(uint32_t bgra) { return (bgra >> 8) & 0xFF; }  // green channel

// Follows one frame from the plane textures to the pixels of a target, then draws part of the same
// frame through a source rectangle.
TEST_F(VideoRendererOnDevice, PlanesOfBothSetsAndAFrameDrawnIntoATexture) {
  StartShaders(nullptr);
  // Drawn inside the views of the renderer handed over, with no process renderer.
  const zevcoretest::WithoutProcessRenderer cleared;
  zev::Renderer_Tarsk* video = zev::Renderer_Tarsk::Create(m_Renderer->Shaders(), m_Renderer->GetDevice());
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(video->Configure(640, 360, videoplayer::kFormatYCrCb, true));
  // The planar format gives layout 2; the one-plane format in the next test gives layout 1.
  EXPECT_EQ(video->GetLayout(), 2);
  for (int32_t set = 0; set < 2; ++set) {
    const Texture* y = video->GetPlaneTexture(set, videoplayer::kPlaneY);
    const Texture* cb = video->GetPlaneTexture(set, videoplayer::kPlaneCb);
    const Texture* cr = video->GetPlaneTexture(set, videoplayer::kPlaneCr);
    ASSERT_TRUE(y && cb && cr);
    EXPECT_EQ(y->m_width, 640);
    EXPECT_EQ(y->m_height, 360);
    // Chroma has half the luma's size in each direction: 640 x 360 becomes 320 x 180.
    EXPECT_EQ(cb->m_width, 320);
    EXPECT_EQ(cb->m_height, 180);
    EXPECT_EQ(cr->m_width, 320);
    EXPECT_EQ(cr->m_height, 180);
    EXPECT_EQ(video->GetPlaneTexture(set, videoplayer::kPlaneA), nullptr);
  }

  // The back set: luma 220 in the top-left quarter, 30 elsewhere; grey chroma.
  videoplayer::PlaneRecord* planes = video->GetBackPlanes();
  ASSERT_NE(planes[videoplayer::kPlaneY].memory, nullptr);
  EXPECT_EQ(planes[videoplayer::kPlaneY].pitch, 640);
  EXPECT_EQ(planes[videoplayer::kPlaneCb].pitch, 320);
  // Only luma is written. The chroma planes are used as the renderer set them up, and the checks
  // below rely on them being grey.
  for (int32_t row = 0; row < 360; ++row) {
    auto* line = static_cast<uint8_t*>(planes[videoplayer::kPlaneY].memory) + row * planes[videoplayer::kPlaneY].pitch;
    for (int32_t x = 0; x < 640; ++x) line[x] = row < 180 && x < 320 ? 220 : 30;
  }
  // The order matters: the planes are filled, then committed, then presented, and only then does
  // DrawToTexture have a frame to draw.
  video->CommitBackPlanes();
  video->Present(1);

  Texture* target = MakeTarget();
  ASSERT_NE(target, nullptr);
  d3d9::IDirect3DDevice9* d3d = m_Renderer->GetDevice()->GetD3DDevice();
  dt::ClearDraws(d3d);
  // The whole frame: top-left quarter bright, the rest dark.
  zev::GraphicsDevice* device = m_Renderer->GetDevice();
  device->BeginFrame();
  ASSERT_TRUE(video->DrawToTexture(m_Renderer->GetContext(), target));
  device->EndFrame();
  std::vector<uint32_t> pixels = ReadTarget(target);
  // The bright quarter ends at column 32 and row 16 of the 64 x 32 target, so the samples at (4,
  // 2), (60, 2) and (4, 30) lie well inside their areas. The margin of 3 allows for rounding in
  // the colour conversion.
  EXPECT_NEAR(Luma(pixels[2 * kTargetWidth + 4]), 220, 3) << std::hex << pixels[2 * kTargetWidth + 4];
  EXPECT_NEAR(Luma(pixels[2 * kTargetWidth + 60]), 30, 3);
  EXPECT_NEAR(Luma(pixels[30 * kTargetWidth + 4]), 30, 3);

  // No new frame: nothing drawn.
  EXPECT_FALSE(video->DrawToTexture(m_Renderer->GetContext(), target));
  size_t draws = 0;
  dt::Draws(d3d, &draws);
  EXPECT_EQ(draws, 1u);

  // The top-left quarter only: all bright; register 1 holds the rectangle
  // as fractions.
  video->SetSourceRect({0.0f, 0.0f, 320.0f, 180.0f});
  // Nothing new was committed; presenting again is enough to let the same picture be drawn a
  // second time.
  video->Present(1);
  device->BeginFrame();
  ASSERT_TRUE(video->DrawToTexture(m_Renderer->GetContext(), target));
  device->EndFrame();
  const dt::DrawRecord* records = dt::Draws(d3d, &draws);
  // The records were not cleared in between, so the new draw is the second one, at index 1.
  ASSERT_EQ(draws, 2u);
  const float* c1 = records[1].state.vertexF[1];
  EXPECT_EQ(c1[0], 0.0f);
  EXPECT_EQ(c1[1], 0.0f);
  EXPECT_EQ(c1[2], 0.5f);
  EXPECT_EQ(c1[3], 0.5f);
  pixels = ReadTarget(target);
  // This corner lies in the dark part of the whole frame, so it is bright only if the source
  // rectangle was applied.
  EXPECT_NEAR(Luma(pixels[30 * kTargetWidth + 60]), 220, 3);

  target->Destroy();
  zev::Renderer_Tarsk::Destroy(video);
  EXPECT_EQ(zev::Renderer_Tarsk::GetInstanceCount(), 0);
}

// A one-plane 32-bit frame is drawn with the renderer's copy technique,
// whatever technique was bound before.
TEST_F(VideoRendererOnDevice, AnArgbFrameIsCopiedAsItIs) {
  StartShaders(nullptr);
  const zevcoretest::WithoutProcessRenderer cleared;
  zev::Renderer_Tarsk* video = zev::Renderer_Tarsk::Create(m_Renderer->Shaders(), m_Renderer->GetDevice());
  ASSERT_NE(video, nullptr);
  // The video has the target's size, so each of its pixels lands on one target pixel and can be
  // compared exactly.
  ASSERT_TRUE(video->Configure(kTargetWidth, kTargetHeight, 2, true));
  EXPECT_EQ(video->GetLayout(), 1);
  videoplayer::PlaneRecord* planes = video->GetBackPlanes();
  ASSERT_NE(planes[0].memory, nullptr);
  for (int32_t row = 0; row < kTargetHeight; ++row) {
    // The pitch counts bytes, so the row is found through a byte pointer before it is treated as
    // 32-bit pixels.
    auto* line = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(planes[0].memory) + row * planes[0].pitch);
    for (int32_t x = 0; x < kTargetWidth; ++x) line[x] = row < kTargetHeight / 2 ? 0xFF3366CCu : 0xFF102030u;
  }
  video->CommitBackPlanes();
  video->Present(1);
  Texture* target = MakeTarget();
  ASSERT_NE(target, nullptr);
  zev::GraphicsDevice* device = m_Renderer->GetDevice();
  device->BeginFrame();
  ASSERT_TRUE(video->DrawToTexture(m_Renderer->GetContext(), target));
  device->EndFrame();
  const std::vector<uint32_t> pixels = ReadTarget(target);
  // No margin here, unlike the planar test: a one-plane frame must pass through without any colour
  // conversion. The colours change at row 16, between the two samples.
  EXPECT_EQ(pixels[3 * kTargetWidth + 10], 0xFF3366CCu) << std::hex << pixels[3 * kTargetWidth + 10];
  EXPECT_EQ(pixels[28 * kTargetWidth + 50], 0xFF102030u) << std::hex << pixels[28 * kTargetWidth + 50];
  // On screen: into a rectangle of the renderer's current target, one quad.
  d3d9::IDirect3DDevice9* d3d = device->GetD3DDevice();
  dt::ClearDraws(d3d);
  device->BeginFrame();
  // Draw succeeds without another Present, although DrawToTexture has already used the frame; only
  // DrawToTexture insists on a new one.
  EXPECT_TRUE(video->Draw(m_Renderer->GetContext(), 0, 0, kTargetWidth, kTargetHeight));
  device->EndFrame();
  size_t draws = 0;
  dt::Draws(d3d, &draws);
  EXPECT_EQ(draws, 1u);
  target->Destroy();
  zev::Renderer_Tarsk::Destroy(video);
}

// Each video renderer numbers the techniques as the shader system it is
// made on does: one made without a system cannot draw, even while another
// made on a system that has them lives.
TEST_F(VideoRendererOnDevice, EachInstanceLooksTheTechniquesUpInItsOwnShaderSystem) {
  StartShaders(nullptr);
  zev::Renderer_Tarsk* video = zev::Renderer_Tarsk::Create(m_Renderer->Shaders(), m_Renderer->GetDevice());
  ASSERT_NE(video, nullptr);
  // A failed creation returns null and leaves the count at 1, so it neither counts itself nor
  // disturbs the instance already alive.
  EXPECT_EQ(zev::Renderer_Tarsk::Create(nullptr), nullptr);
  EXPECT_EQ(zev::Renderer_Tarsk::GetInstanceCount(), 1);
  zev::Renderer_Tarsk::Destroy(video);
  EXPECT_EQ(zev::Renderer_Tarsk::GetInstanceCount(), 0);
}

TEST_F(VideoRendererOnDevice, AMissingTechniqueFailsCreationForEveryInstance) {
  // This effect replaces the usual one and defines a single technique, so the lookup of the others
  // a renderer needs must fail.
  StartShaders(
      "sampler2D s_Y : register(s0);\n"
      "float4 VS_V(float3 p : POSITION) : POSITION { return float4(p, 1); }\n"
      "float4 PS_V() : COLOR { return 1; }\n"
      "technique tech_YCrCb_To_RGB { pass { VertexShader = compile vs_3_0 VS_V(); "
      "PixelShader = compile ps_3_0 PS_V(); } }\n");
  EXPECT_EQ(zev::Renderer_Tarsk::Create(m_Renderer->Shaders()), nullptr);
  // The second attempt shows that a failed creation leaves nothing behind that would let a later
  // one succeed.
  EXPECT_EQ(zev::Renderer_Tarsk::Create(m_Renderer->Shaders()), nullptr);
  EXPECT_EQ(zev::Renderer_Tarsk::GetInstanceCount(), 0);
}

// A texture the playback thread fills: system memory, lockable.
zev::GfxTexture* FramePlane(uint16_t width, uint16_t height, uint32_t kind, uint32_t value) {
  // The caller owns the returned texture and must release it. It is null if creation fails, and
  // comes back unfilled if it cannot be locked.
  zev::GfxTexture* texture = zev::g_pGfxDevice->CreateTexture(zev::TextureDesc::Make(0x1a, width, height, kind, 1));
  if (!texture) return nullptr;
  zev::TextureLock lock;
  if (!texture->Lock(&lock)) return texture;
  for (uint32_t row = 0; row < height; ++row) {
    auto* line = static_cast<uint8_t*>(lock.mp_Bits) + row * lock.ms32_Pitch;
    for (uint32_t x = 0; x < width; ++x) {
      // Kind 0 takes four bytes per pixel and stores the whole value. The other kind used here,
      // 17, takes one byte and keeps only the value's low byte.
      if (kind == 0) {
        std::memcpy(line + x * 4, &value, 4);
      } else {
        line[x] = static_cast<uint8_t>(value);
      }
    }
  }
  texture->Unlock(0, 0);
  return texture;
}

// Frames and pictures over the whole back buffer, letterboxed.
TEST_F(VideoRendererOnDevice, FullScreenFramesAndPicturesAreLetterboxed) {
  StartShaders(nullptr);
  zev::GraphicsDevice* device = m_Renderer->GetDevice();
  zev::BinkFrameRenderer frames;
  ASSERT_TRUE(frames.Init(m_Renderer->GetDevice(), m_Renderer->Shaders()));
  // A picture four times as wide as high: wider than the display.
  zev::GfxTexture* planes[4] = {FramePlane(64, 16, 17, 200), FramePlane(32, 8, 17, 128), FramePlane(32, 8, 17, 128),
                                nullptr};
  ASSERT_TRUE(planes[0] && planes[1] && planes[2]);
  // The fourth entry is null because this video has no alpha plane.
  frames.SetPlanes(planes);
  ASSERT_TRUE(frames.IsVisible());
  ASSERT_TRUE(frames.Draw(true, false));

  const uint32_t width = device->GetDefaultSet().GetWidth(), height = device->GetDefaultSet().GetHeight();
  // The picture keeps its 4:1 shape at full width, so it covers the display's aspect divided by 4
  // of the height. On a 16:9 display 720 rows high that is about 320 rows, leaving some 200 black
  // above and below. The limit of 1 is for displays wider than the picture.
  const float ratio = std::min(device->GetAspect() / 4.0f, 1.0f);
  const auto shown = static_cast<uint32_t>(static_cast<float>(height) * ratio);
  // At least five rows must stay black, so that the samples at row 1 and at the second row from
  // the bottom both fall inside the bars.
  ASSERT_LT(shown + 4, height) << "the display is not wider than 4:1";
  d3d9::IDirect3DSurface9* back = nullptr;
  // GetBackBuffer adds a reference to the surface, which is released at the end of the test.
  ASSERT_EQ(m_D3D->GetBackBuffer(0, 0, 0, &back), d3d9::D3D_OK);
  auto readBack = [&] {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    EXPECT_TRUE(dt::ReadGlSurface(back, true, reinterpret_cast<uint8_t*>(pixels.data()), pixels.size() * 4));
    return pixels;
  };
  std::vector<uint32_t> pixels = readBack();
  EXPECT_NEAR(Luma(pixels[(height / 2) * width + width / 2]), 200, 3) << std::hex << pixels[(height / 2) * width + width / 2];
  EXPECT_EQ(pixels[1 * width + width / 2] & 0xFFFFFF, 0u) << "a black bar above";
  EXPECT_EQ(pixels[(height - 2) * width + width / 2] & 0xFFFFFF, 0u) << "and below";

  // A picture of the display's shape fills it and is copied as it is.
  zev::GfxTexture* picture = FramePlane(static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, 0xFF3366CCu);
  ASSERT_NE(picture, nullptr);
  // The picture takes the place of the planes set earlier without hiding them first: the centre,
  // grey 200 before, must now show the picture's colour.
  frames.SetImage(picture);
  ASSERT_TRUE(frames.Draw(true, false));
  pixels = readBack();
  EXPECT_EQ(pixels[1 * width + 1], 0xFF3366CCu) << std::hex << pixels[1 * width + 1];
  EXPECT_EQ(pixels[(height / 2) * width + width / 2], 0xFF3366CCu);

  // Inside a frame the picture goes on with the quad of the renderer handed
  // over, none other.
  size_t before = 0, after = 0;
  {
    const zevcoretest::WithoutProcessRenderer cleared;
    device->BeginFrame();
    // Earlier draws are still on record, so the draws are counted before and after and only the
    // difference matters.
    dt::Draws(m_D3D, &before);
    frames.DrawInFrame(&m_Renderer->GetContext());
    dt::Draws(m_D3D, &after);
    device->EndFrame();
    EXPECT_EQ(after, before + 1) << "the renderer's full-screen quad";
  }

  // Hidden: nothing is drawn inside the frame.
  frames.Hide();
  device->BeginFrame();
  dt::Draws(m_D3D, &before);
  frames.DrawInFrame(&m_Renderer->GetContext());
  dt::Draws(m_D3D, &after);
  device->EndFrame();
  EXPECT_EQ(after, before);

  back->Release();
  picture->Release();
  for (zev::GfxTexture* plane : planes) {
    if (plane) plane->Release();
  }
}

}  // namespace
