// A video decoded in the background while the render thread draws it
// inside its frames: every frame drawn is one whole decoded frame, never
// planes the decoder is writing meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>

#include "contrib/zev/tests/rendering2d/videodevice.h"
#include "core/frame/framepipeline.h"
#include "device/gfxtexture.h"
#include "engine/kernel/tests/servicestubs.h"
#include "rendering2d/videoplayer/binkframerenderer.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/video/zvidwriter.h"
#include "video/binkplayer.h"

namespace {

constexpr big::Key kClip = 0x5101;
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;

class HandOffWorld final : public ksvc::Registered<HandOffWorld, ksvc::WorldStub> {
 public:
  static constexpr const char* kImplementationName = "handofftest::World";
  void SetVideoOwnsScreen(bool) override {}
  bool IsVideoOwningScreen() override { return false; }
};

// The frame a plane's samples were written for (the writer's samples step
// by 37 per frame, which is odd, so the frame is found modulo 256), or -1
// when its texels do not all belong to one frame.
int32_t FrameOfPlane(zev::GfxTexture* copy, uint32_t plane, uint32_t width, uint32_t height) {
  const d3d9::testing::Memory memory = d3d9::testing::TextureMemory(copy->Texture(), 0);
  constexpr uint8_t kInverse37 = 173;  // 37 * 173 = 1 modulo 256
  int32_t frame = -1;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t sample = memory.bytes[static_cast<size_t>(y) * memory.pitch + x];
      const auto offset = static_cast<uint8_t>(sample - testsupport::video::ZvidSample(0, plane, x, y));
      const int32_t found = static_cast<uint8_t>(offset * kInverse37);
      if (frame == -1) frame = found;
      if (found != frame) return -1;
    }
  }
  return frame;
}

class FrameHandOff : public zevvideotest::VideoShadersOnDevice {
 protected:
  void SetUp() override {
    VideoShadersOnDevice::SetUp();
    StartShaders(nullptr);
    ASSERT_NE(bink::GetFrameRenderer(), nullptr);
    testsupport::video::ZvidSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.frames = 200;
    spec.rate = 500;
    m_Files.Add(kClip, testsupport::video::WriteZvid(spec));
    mp_Player = new bink::BinkPlayer();
  }
  void TearDown() override {
    delete mp_Player;
    bink::BinkVideo::ResetFreeThreadMask();
    binkapi::BinkSetMemory(nullptr, nullptr);
    VideoShadersOnDevice::TearDown();
  }

  restest::FakeFileSystem m_Files;
  ksvc::ScopedService<HandOffWorld> m_World{"WorldManagerInterface"};
  bink::BinkPlayer* mp_Player = nullptr;
};

TEST_F(FrameHandOff, TheRenderThreadDrawsOnlyWholeFramesWhileTheNextOneDecodes) {
  using P = bink::BinkPlayerInterface;
  for (uint32_t flags : {P::kBackgroundDecode | P::kLoop, P::kLoop}) {
    bink::BinkVideo* video = mp_Player->PlayVideo(kClip, flags, -1);
    ASSERT_NE(video, nullptr);
    zev::BinkFrameRenderer* frames = zev::g_pFramePipeline->GetBinkFrameRenderer();
    std::set<int32_t> shown;
    // This thread is the render thread: it draws the video inside its
    // frames as long as it is visible, and looks at what it copied.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The copies are made (empty) when the first frame is handed over,
    // under the video's lock, and kept while the frames keep their size;
    // only a draw of this thread fills them.
    zev::GfxTexture* copies[3] = {};
    while (!copies[2] && std::chrono::steady_clock::now() < until) {
      std::lock_guard<std::mutex> between(video->m_Mutex);
      for (uint32_t plane = 0; plane < 3; ++plane) copies[plane] = frames->GetCopy(plane);
    }
    ASSERT_NE(copies[2], nullptr) << "flags " << flags;
    const uint32_t chromaWidth = binkapi::ZvidChromaSide(kWidth), chromaHeight = binkapi::ZvidChromaSide(kHeight);
    while (shown.size() < 40 && std::chrono::steady_clock::now() < until) {
      frames->DrawInFrame(nullptr);
      const int32_t luma = FrameOfPlane(copies[0], 0, kWidth, kHeight);
      const int32_t red = FrameOfPlane(copies[1], 1, chromaWidth, chromaHeight);
      const int32_t blue = FrameOfPlane(copies[2], 2, chromaWidth, chromaHeight);
      ASSERT_GE(luma, 0) << "one frame's luma, flags " << flags;
      ASSERT_EQ(red, luma) << "flags " << flags;
      ASSERT_EQ(blue, luma) << "flags " << flags;
      shown.insert(luma);
    }
    EXPECT_GE(shown.size(), 40u) << "frames drawn, flags " << flags;
    mp_Player->Stop(video);
    while (!mp_Player->IsDone(video)) mp_Player->Update();
  }
}

}  // namespace
