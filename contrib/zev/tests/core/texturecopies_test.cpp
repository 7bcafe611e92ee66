// Pixel read-back (10-bit targets brought to 8 bits, flipped rows), the
// capture of a region of the back buffer served at the present, the one-shot
// back-buffer callback, screen quads and the renderer's debug text.
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "coresupport.h"
#include "core/frame/rendererservices.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/viewport.h"
#include "device/debugtext.h"
#include "kernel/mem/allocatorinterface.h"
#include "core/base/texture.h"

namespace zevcoretest {
namespace {

// Known pixels are written straight into a target's memory, a copy or capture is asked of the
// renderer, and the bytes handed back are compared with values worked out by hand. The callback
// and sink types record what they receive, so a test can tell when a delivery came as well as what
// was in it. Captures follow an order: a request waits, Present() reads it, and photo captures
// reach their sink only at the services' next NewFrame(). Many tests set the shared main viewport
// first, because capture rectangles are clamped to it. The last two tests look at uploaded quad
// constants and queued debug text instead of pixels.
class CopiesCapture final : public zev::CaptureCallback {
 public:
  void OnCapture(const uint8_t* pixels, uint32_t size) override {
    ++mu32_Calls;
    // The bytes are copied, so the checks made after Present() do not depend on how long the
    // caller's buffer lives.
    m_Pixels.assign(pixels, pixels + size);
  }
  void OnCaptureRegion(const uint8_t* pixels, uint32_t size, uint32_t width, uint32_t height) override {
    mu32_Width = width;
    mu32_Height = height;
    // Passing the pixels on to OnCapture() counts a region delivery once and stores it the same
    // way as a plain one.
    OnCapture(pixels, size);
  }
  uint32_t mu32_Calls = 0;
  uint32_t mu32_Width = 0, mu32_Height = 0;
  std::vector<uint8_t> m_Pixels;
};

class CopiesBackBuffer final : public zev::BackBufferCallback {
 public:
  void OnBackBuffer(Texture* target) override { m_Targets.push_back(target); }
  std::vector<Texture*> m_Targets;
};

class TextureCopiesTest : public RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // This is the display's own target, borrowed for the test, so no test releases it.
    m_Colour = m_Renderer->GetDisplayTargets().mp_Colour;
    ASSERT_NE(m_Colour, nullptr);
    ASSERT_EQ(m_Colour->m_format, 15) << "the 10-bit back-buffer target";
  }
  // Writes a pixel straight into the back-buffer target's memory.
  void Poke(uint32_t x, uint32_t y, uint32_t pixel) {
    const dt::Memory memory = dt::SurfaceMemory(m_Colour->m_gfxTexture->GetSurface());
    // Rows are memory.pitch bytes apart, which may be more than width x 4, so the offset must not
    // be worked out from the width. Nothing checks x and y against the surface.
    std::memcpy(memory.bytes + static_cast<size_t>(y) * memory.pitch + 4 * x, &pixel, 4);
  }
  // Channels of 10 bits (top two bits of the word set).
  static uint32_t TenBit(uint32_t c0, uint32_t c1, uint32_t c2) { return 0xC0000000u | c2 << 20 | c1 << 10 | c0; }

  Texture* m_Colour = nullptr;
};

TEST_F(TextureCopiesTest, ReadingA10BitTargetGives8BitPixelsWithTheTopByteClearAndCanFlip) {
  const uint32_t height = m_Colour->m_height;
  // The middle channel differs by row, so a wrong row order shows up. It stays within 10 bits up
  // to row 767, where 0x100 + 0x2FF = 0x3FF.
  for (uint32_t y = 0; y < height; ++y) Poke(0, y, TenBit(0x3FF, 0x100 + y, 0x004));
  // The output pitch is 8 bytes for a single 4-byte column, so every second word must keep its
  // filler value; that shows the reader writes no more than the width asked for.
  std::vector<uint32_t> pixels(2 * height, 0xDEADBEEFu);
  ASSERT_TRUE(m_Renderer->ReadTexturePixels(m_Colour, reinterpret_cast<uint8_t*>(pixels.data()), 8, 1, height, 0,
                                            0, false));
  for (uint32_t y = 0; y < height; ++y) {
    // Each channel keeps its upper 8 of 10 bits: 0x3FF becomes 0xFF, 0x100 becomes 0x40 and 0x004
    // becomes 0x01, so row 0 reads 0x000140FF. The two set top bits of the source word must not
    // appear.
    const uint32_t expected = 0xFFu | ((0x100 + y) >> 2) << 8 | 0x01u << 16;
    EXPECT_EQ(pixels[2 * y], expected) << "row " << y;
    EXPECT_EQ(pixels[2 * y + 1], 0xDEADBEEFu) << "one column asked for";
  }
  ASSERT_TRUE(m_Renderer->ReadTexturePixels(m_Colour, reinterpret_cast<uint8_t*>(pixels.data()), 8, 1, height, 0,
                                            0, true));
  EXPECT_EQ(pixels[0], 0xFFu | ((0x100 + height - 1) >> 2) << 8 | 0x01u << 16) << "the last row first";
  // A shift smaller than the texture reads fewer rows.
  std::vector<uint32_t> small(height, 0);
  // A shift of 1 halves the height, so rows 0 to height / 2 - 1 are written and the zeros after
  // them must survive.
  ASSERT_TRUE(m_Renderer->ReadTexturePixels(m_Colour, reinterpret_cast<uint8_t*>(small.data()), 4, 1, height, 0, 1,
                                            false));
  EXPECT_NE(small[height / 2 - 1], 0u);
  EXPECT_EQ(small[height / 2], 0u) << "rows beyond the shifted height are left alone";
}

TEST_F(TextureCopiesTest, ACenteredCaptureStartsAtTheViewportMiddleAndIsClampedToIt) {
  renderer::Viewport& main = zev::g_pViewportState->m_Main;
  const uint32_t targetWidth = m_Colour->m_width, targetHeight = m_Colour->m_height;
  // The viewport starts a quarter of the way across, so centring on the viewport and clamping to
  // it can be told apart from doing so on the whole target.
  zev::ViewportSetFromFractions(main, 0.25f, 0.0f, 0.5f, 1.0f, targetWidth, targetHeight);
  ASSERT_GT(main.mu32_Width, 8u);
  // Half of the 8-pixel capture lies left of the viewport's middle. On a 640-wide target the
  // viewport has left 160 and width 320, so x is 160 + 160 - 4 = 316.
  const int32_t expectedX = static_cast<int32_t>(main.mu32_Left + main.mu32_Width / 2 - 4);
  Poke(static_cast<uint32_t>(expectedX), 0, TenBit(0x3FF, 0, 0));
  // An x of -1 asks for centring, while y = 0 is taken as given. Position and size are read and
  // written by the call, so they must be set again before the next capture.
  int32_t x = -1, y = 0;
  uint32_t width = 8, height = 1000, size = 0;
  uint8_t* block = m_Renderer->CaptureRegion(nullptr, &x, &y, &width, &height, &size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(x, expectedX);
  EXPECT_EQ(width, 8u);
  // The check relies on the viewport being at most 1000 rows high, the height asked for above.
  EXPECT_EQ(height, main.mu32_Height) << "no taller than the viewport";
  EXPECT_EQ(size, width * height * 4);
  uint32_t first;
  std::memcpy(&first, block, 4);
  EXPECT_EQ(first, 0xFFu) << "the captured pixel, 8 bits per channel";
  // The returned block belongs to the caller and goes back through the engine's allocator, not
  // through delete or free.
  mem::GetAllocator()->Free(block);

  // A region past the viewport's right edge shrinks to it.
  x = static_cast<int32_t>(main.mu32_Left + main.mu32_Width - 3);
  y = 0;
  width = 8;
  height = 2;
  block = m_Renderer->CaptureRegion(nullptr, &x, &y, &width, &height, &size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(width, 3u);
  EXPECT_EQ(size, 3u * 2u * 4u);
  mem::GetAllocator()->Free(block);
}

TEST_F(TextureCopiesTest, ThePresentServesACaptureThenTheBackBufferCallbackOnce) {
  CopiesCapture capture;
  CopiesBackBuffer backBuffer;
  zev::ViewportSetFromFractions(zev::g_pViewportState->m_Main, 0.0f, 0.0f, 1.0f, 1.0f, m_Colour->m_width,
                                m_Colour->m_height);
  m_Renderer->RequestCapture(0, 0, 4, 2, nullptr, &capture);
  m_Renderer->SetBackBufferCallback(&backBuffer);
  // The count is taken as a base because presents may have happened before this point; the later
  // checks look only at the difference.
  const auto presents = dt::PresentCount(m_D3D);
  EXPECT_EQ(m_Renderer->Present(), 1u);
  EXPECT_EQ(capture.mu32_Calls, 1u);
  EXPECT_EQ(capture.m_Pixels.size(), 4u * 2u * 4u);
  EXPECT_EQ(capture.mu32_Width, 4u);
  EXPECT_EQ(capture.mu32_Height, 2u);
  // With both requests waiting, one Present() serves the capture and leaves the callback for the
  // next one, yet both still present.
  EXPECT_TRUE(backBuffer.m_Targets.empty()) << "the capture goes first";
  EXPECT_EQ(m_Renderer->Present(), 1u);
  EXPECT_EQ(capture.mu32_Calls, 1u) << "one-shot";
  ASSERT_EQ(backBuffer.m_Targets.size(), 1u);
  EXPECT_EQ(backBuffer.m_Targets[0], m_Colour);
  EXPECT_EQ(dt::PresentCount(m_D3D), presents + 2);
  m_Renderer->SetPresentEnabled(false);
  m_Renderer->Present();
  EXPECT_EQ(dt::PresentCount(m_D3D), presents + 2) << "presenting switched off";
  m_Renderer->SetPresentEnabled(true);

  // Before the main viewport has a rectangle, the whole back buffer.
  zev::g_pViewportState->m_Main = renderer::Viewport{};
  CopiesCapture whole;
  m_Renderer->RequestCapture(-1, -1, UINT32_MAX, UINT32_MAX, nullptr, &whole);
  m_Renderer->Present();
  EXPECT_EQ(whole.mu32_Calls, 1u);
  EXPECT_EQ(whole.mu32_Width, m_Colour->m_width);
  EXPECT_EQ(whole.mu32_Height, m_Colour->m_height);
  EXPECT_EQ(whole.m_Pixels.size(), size_t{m_Colour->m_width} * m_Colour->m_height * 4);
}

struct PhotoSink final : renderer::PhotoCaptureSink {
  void OnPhotoCapture(uint8_t* pixels, uint32_t size, uint32_t width, uint32_t height) override {
    ++calls;
    w = width;
    h = height;
    // A null pixel pointer stores no bytes whatever the size says, but the call is still counted.
    bytes.assign(pixels, pixels + (pixels ? size : 0));
  }
  uint32_t calls = 0, w = 0, h = 0;
  std::vector<uint8_t> bytes;
};

// A photo capture through the renderer's services: one waits at a time
// (a second request is refused until the first is handed over), the
// present reads it and the start of the next engine frame hands the sink
// the clamped rectangle's pixels as B, G, R, A bytes.
TEST_F(TextureCopiesTest, PhotoCapturesWaitOneAtATimeAndArriveAsBgraPixels) {
  PhotoSink sink, other;
  zev::ViewportSetFromFractions(zev::g_pViewportState->m_Main, 0.0f, 0.0f, 1.0f, 1.0f, m_Colour->m_width,
                                m_Colour->m_height);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) Poke(x, y, TenBit(0x3FF, 0x200, 0x000));  // B full, G half, R none
  zev::RendererServices services(m_Renderer);
  ASSERT_TRUE(services.RequestPhotoCapture(0, 0, 4, 2, &sink));
  EXPECT_FALSE(services.RequestPhotoCapture(0, 0, 4, 2, &other)) << "one capture waits at a time";
  m_Renderer->Present();
  EXPECT_EQ(sink.calls, 0u) << "read, not yet handed over";
  // The slot stays taken after the present, because the pixels still wait for NewFrame() to hand
  // them over. Freeing it earlier would let a new request in ahead of that delivery.
  EXPECT_FALSE(services.RequestPhotoCapture(0, 0, 4, 2, &other));
  services.NewFrame();
  EXPECT_EQ(sink.calls, 1u);
  EXPECT_EQ(other.calls, 0u);
  EXPECT_EQ(sink.w, 4u);
  EXPECT_EQ(sink.h, 2u);
  ASSERT_EQ(sink.bytes.size(), 4u * 2u * 4u);
  // The 10-bit values 0x3FF, 0x200 and 0 come out as 0xFF, 0x80 and 0x00, so the three bytes
  // differ and a swapped channel order would fail.
  EXPECT_EQ(sink.bytes[0], 0xFF);
  EXPECT_EQ(sink.bytes[1], 0x80);
  EXPECT_EQ(sink.bytes[2], 0x00);
  m_Renderer->Present();
  services.NewFrame();
  EXPECT_EQ(sink.calls, 1u) << "one-shot";
  EXPECT_TRUE(services.RequestPhotoCapture(0, 0, 4, 2, &other)) << "free again once handed over";
  m_Renderer->Present();
  services.NewFrame();
  EXPECT_EQ(other.calls, 1u);
}

// The services of two renderers each keep their own waiting capture: one
// waiting on the second renderer (not attached, so never presented) neither
// refuses the first's request nor takes what the first's present reads.
TEST_F(TextureCopiesTest, TheServicesOfTwoRenderersEachKeepTheirOwnWaitingCapture) {
  zev::ViewportSetFromFractions(zev::g_pViewportState->m_Main, 0.0f, 0.0f, 1.0f, 1.0f, m_Colour->m_width,
                                m_Colour->m_height);
  zev::Renderer second;
  zev::RendererServices services(m_Renderer), others(&second);
  // The random suffix gives separate runs different folders, so a file left by one does not
  // satisfy the existence checks of another.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tarsk_captures_" + std::to_string(std::random_device()()));
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  const std::string mine = (folder / "mine.png").string(), theirs = (folder / "theirs.png").string();
  ASSERT_TRUE(others.CaptureFrameToFile(theirs.c_str()));
  EXPECT_FALSE(others.CaptureFrameToFile(theirs.c_str())) << "one waits at a time on a renderer";
  ASSERT_TRUE(services.CaptureFrameToFile(mine.c_str())) << "the other renderer's file capture does not block";
  m_Renderer->Present();
  // Unlike a photo, a file capture is complete once Present() returns; no NewFrame() is needed.
  EXPECT_TRUE(std::filesystem::exists(mine));
  EXPECT_FALSE(std::filesystem::exists(theirs)) << "the second renderer has not presented";
  EXPECT_TRUE(second.IsCapturePending());
  EXPECT_TRUE(services.CaptureFrameToFile(mine.c_str())) << "free again once written";
  // This serves the second file request, so it is no longer waiting when the photo requests start.
  m_Renderer->Present();

  // The sinks are declared before the third renderer and its services, so they are destroyed after
  // them and outlive the photo request still waiting there.
  PhotoSink sink, theirSink;
  zev::Renderer third;
  zev::RendererServices thirds(&third);
  ASSERT_TRUE(thirds.RequestPhotoCapture(0, 0, 4, 2, &theirSink));
  ASSERT_TRUE(services.RequestPhotoCapture(0, 0, 4, 2, &sink)) << "the other renderer's photo does not block";
  m_Renderer->Present();
  // The third renderer's services go first on purpose: if the read pixels were shared, this call
  // would take the first renderer's photo.
  thirds.NewFrame();
  EXPECT_EQ(theirSink.calls, 0u) << "nothing was read for the third renderer";
  services.NewFrame();
  EXPECT_EQ(sink.calls, 1u);
  EXPECT_EQ(sink.bytes.size(), 4u * 2u * 4u);
  EXPECT_EQ(theirSink.calls, 0u) << "the first renderer's photo goes to its own sink";
  EXPECT_TRUE(third.IsCapturePending());
  std::filesystem::remove_all(folder);
}

// A photo of a viewpoint comes from the target the viewpoint draws into,
// clamped to that target (not to the main viewport); a viewpoint without a
// known target, or one forgotten, captures nothing.
TEST_F(TextureCopiesTest, ViewpointPhotosComeFromTheViewpointsTarget) {
  zev::ViewportSetFromFractions(zev::g_pViewportState->m_Main, 0.0f, 0.0f, 1.0f, 1.0f, m_Colour->m_width,
                                m_Colour->m_height);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) Poke(x, y, TenBit(0x3FF, 0x3FF, 0x3FF));  // the main frame white
  Texture* target = nullptr;
  m_Renderer->GetTargetManager()->Create("viewpoint", 8, 6, 0, zev::RenderTargetManager::kUsageTarget, &target);
  ASSERT_NE(target, nullptr);
  ASSERT_NE(target->m_gfxTexture, nullptr);
  const dt::Memory memory = dt::SurfaceMemory(target->m_gfxTexture->GetSurface());
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      // Blue is constant, green grows with y and red with x, so a sampled pixel names its own
      // position. The largest values, 7 x 16 = 112 and 5 x 16 = 80, fit in a byte, and none can be
      // mistaken for the white main frame.
      const uint32_t pixel = 0xFF000000u | (x * 16) << 16 | (y * 16) << 8 | 0x40;  // A8R8G8B8
      std::memcpy(memory.bytes + static_cast<size_t>(y) * memory.pitch + 4 * x, &pixel, 4);
    }
  zev::RendererServices services(m_Renderer);
  int drawn = 0, undrawn = 0;
  // The handles serve only as distinct keys: they are addresses of two local integers, and the
  // test never reads through them.
  auto* viewpoint = reinterpret_cast<const renderer::ViewpointHandle*>(&drawn);
  auto* unknown = reinterpret_cast<const renderer::ViewpointHandle*>(&undrawn);
  PhotoSink sink;
  EXPECT_FALSE(services.RequestViewpointPhotoCapture(0, 0, 100, 100, viewpoint, &sink)) << "no target yet";
  services.SetViewpointTarget(viewpoint, target);
  EXPECT_FALSE(services.RequestViewpointPhotoCapture(0, 0, 100, 100, unknown, &sink));
  {
    zev::RendererServices other(m_Renderer);
    EXPECT_FALSE(other.RequestViewpointPhotoCapture(0, 0, 100, 100, viewpoint, &sink))
        << "each services object knows only the targets it was told";
  }
  // This succeeds right after three refusals, so a refused request does not occupy the waiting
  // slot. The 100 x 100 request is clamped to the target's 8 x 6.
  ASSERT_TRUE(services.RequestViewpointPhotoCapture(-1, -1, 100, 100, viewpoint, &sink));
  EXPECT_FALSE(services.RequestPhotoCapture(0, 0, 4, 2, &sink)) << "one capture waits at a time";
  m_Renderer->Present();
  services.NewFrame();
  ASSERT_EQ(sink.calls, 1u);
  EXPECT_EQ(sink.w, 8u);
  EXPECT_EQ(sink.h, 6u);
  ASSERT_EQ(sink.bytes.size(), 8u * 6u * 4u);
  // The four corners are enough to catch a wrong row length or swapped axes. At x = 7, y = 5 the
  // offset is (5 x 8 + 7) x 4 = 188, and the bytes there are 0x40, 0x50, 0x70.
  for (uint32_t y : {0u, 5u})
    for (uint32_t x : {0u, 7u}) {
      const uint8_t* p = &sink.bytes[(y * 8 + x) * 4];
      EXPECT_EQ(p[0], 0x40) << x << "," << y;
      EXPECT_EQ(p[1], y * 16) << x << "," << y;
      EXPECT_EQ(p[2], x * 16) << x << "," << y;
    }
  // The entry is cleared before the target is released, so the services do not keep a pointer to a
  // released texture.
  services.SetViewpointTarget(viewpoint, nullptr);
  EXPECT_FALSE(services.RequestViewpointPhotoCapture(0, 0, 100, 100, viewpoint, &sink)) << "forgotten";
  m_Renderer->GetTargetManager()->Release(&target);
}

TEST_F(TextureCopiesTest, QuadRectanglesUploadTheirConstants) {
  const uint32_t first = m_Renderer->GetDevice()->GetQuadRegister();
  m_Renderer->BeginFrame(kFrameStep);
  // Copies three registers of four floats into one list, so element r x 4 + c is component c of
  // register r. Each draw overwrites the registers, so they must be read before the next one.
  auto quad = [&] {
    std::vector<float> values;
    for (uint32_t r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) values.push_back(dt::State(m_D3D).vertexF[first + r][c]);
    return values;
  };
  m_Renderer->DrawFullScreenQuad();
  const std::vector<float> full = quad();
  // The screen rectangle runs from (0.5, 0.25) to (0.75, 1.0), hence width 0.25 and height 0.75 in
  // the second register. The last argument is the largest float below 1 and must arrive unrounded.
  m_Renderer->DrawQuadMapped(0.5f, 0.25f, 0.75f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.99999994f);
  const std::vector<float> mapped = quad();
  const float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  m_Renderer->DrawQuadRect(rect);
  EXPECT_EQ(quad(), full) << "the whole target is the full-screen quad";
  m_Renderer->EndFrame();
  EXPECT_EQ(full[0], 1.0f);
  EXPECT_EQ(full[8], 0.5f);
  EXPECT_EQ(mapped[0], 1.0f) << "texture rectangle width";
  EXPECT_EQ(mapped[4], 0.25f) << "screen rectangle width";
  EXPECT_EQ(mapped[5], 0.75f);
  // The left edge is moved by half a texel, so the expected value depends on the device's current
  // half-texel size.
  EXPECT_FLOAT_EQ(mapped[6], 0.5f - m_Renderer->GetDevice()->GetHalfTexelX());
  EXPECT_EQ(mapped[8], 0.99999994f);
}

TEST_F(TextureCopiesTest, DebugTextColoursChangeTheirByteOrder) {
  ASSERT_TRUE(m_Renderer->GetDevice()->CreateDebugText());
  zev::DebugText* text = m_Renderer->GetDevice()->GetDebugText();
  ASSERT_NE(text, nullptr);
  // New lines go into the list that is not being drawn, the other one of the two. The reference
  // stays right only while the lists do not change roles, so no frame is ended here.
  zev::GrowArray<zev::DebugTextEntry>& queued = text->m_Lists[text->mu32_DrawList ^ 1];
  const uint32_t before = queued.Count();
  m_Renderer->PrintDebugText(0.1f, 0.2f, 0xFF0000FFu, 0x12345678u, "%d lights", 3);
  m_Renderer->PrintDebugText(0.1f, 0.2f, 0xFF0000FFu, 0, "%s", "");
  ASSERT_EQ(queued.Count(), before + 1) << "an empty line is dropped";
  const zev::DebugTextEntry& entry = queued[queued.Count() - 1];
  EXPECT_EQ(entry.mu32_Color0, 0xFFFF0000u);
  // The lowest and third bytes trade places while the top and second stay: 12 34 56 78 becomes 12
  // 78 56 34. The second colour differs in every byte, so any other order would show.
  EXPECT_EQ(entry.mu32_Color1, 0x12785634u);
  EXPECT_STREQ(entry.m_Text, "3 lights");
}

}  // namespace
}  // namespace zevcoretest
