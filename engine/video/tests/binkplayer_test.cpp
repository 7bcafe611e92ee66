#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "kernel/time/timer.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/video/tgawriter.h"
#include "testsupport/video/zvidwriter.h"
#include "testsupport/zev/videorenderer.h"
#include "video/binkplayer.h"
#include "zev/screenvideo.h"

namespace {

constexpr big::Key kBinkClip = 0x5001;
constexpr big::Key kRedOverBlue24 = 0x5002;
constexpr big::Key kRedOverBlue32 = 0x5003;
constexpr big::Key kTooWide = 0x5004;
constexpr big::Key kDamagedClip = 0x5005;

// The engine's video-owns-display flag as the world keeps it.
class BinkTestWorld final : public ksvc::Registered<BinkTestWorld, ksvc::WorldStub> {
 public:
  static constexpr const char* kImplementationName = "binktest::World";
  void SetVideoOwnsScreen(bool on) override { m_Owned.store(on); }
  bool IsVideoOwningScreen() override { return m_Owned.load(); }
  std::atomic<bool> m_Owned{false};
};

std::atomic<int64_t> g_BinkTestTicks{0};
int64_t ReadBinkTestTicks() { return g_BinkTestTicks.load(); }

// Polls until the condition holds (true) or ten seconds went by (false).
bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

class BinkPlayerTest : public zevsupport::VideoRendererOnDevice {
 protected:
  void SetUp() override {
    VideoRendererOnDevice::SetUp();
    ASSERT_NE(bink::GetFrameRenderer(), nullptr);
    testsupport::video::ZvidSpec spec;
    spec.frames = 8;
    spec.rate = 200;
    m_Files.Add(kBinkClip, testsupport::video::WriteZvid(spec));
    m_Files.Add(kDamagedClip, std::vector<uint8_t>{'Z', 'V', 'I', 'D', 1, 0});
    const std::vector<uint32_t> pixels = {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u,
                                          0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};
    m_Files.Add(kRedOverBlue24, testsupport::video::WriteTga(4, 2, 24, true, pixels));
    m_Files.Add(kRedOverBlue32, testsupport::video::WriteTga(4, 2, 32, false, pixels));
    m_Files.Add(kTooWide, testsupport::video::WriteTga(1281, 1, 32, false, std::vector<uint32_t>(1281, 0xFFFFFFFFu)));
    m_SavedTimer = g_FrameTimer;
    g_BinkTestTicks = 1000;
    TIM_SetCounterSource(&ReadBinkTestTicks, 1000);
    TIM_Init();
    mp_Player = new bink::BinkPlayer();
  }
  void TearDown() override {
    delete mp_Player;
    EXPECT_EQ(bink::BinkVideo::GetFreeThreadMask(), 0xFF000000u) << "every claimed thread was given back";
    bink::BinkVideo::ResetFreeThreadMask();
    binkapi::BinkSetMemory(nullptr, nullptr);
    TIM_SetCounterSource(nullptr, 0);
    g_FrameTimer = m_SavedTimer;
    VideoRendererOnDevice::TearDown();
  }

  // Reaps until the video is gone (the engine frame's step).
  bool Reap(bink::BinkVideo* video) {
    return WaitFor([&] {
      mp_Player->Update();
      return mp_Player->IsDone(video);
    });
  }

  restest::FakeFileSystem m_Files;
  ksvc::ScopedService<BinkTestWorld> m_World{"WorldManagerInterface"};
  FrameTimer m_SavedTimer;
  bink::BinkPlayer* mp_Player = nullptr;
};

// Two exclusive videos: the first claims background threads 0 and 1 (a
// second thread asked for), the next one the next free number; each draws
// and presents frames on its own thread and owns the display until both
// are stopped and reaped; a second stop changes nothing.
TEST_F(BinkPlayerTest, ExclusiveVideosClaimFreeThreadsPresentAndHandTheDisplayBack) {
  using P = bink::BinkPlayerInterface;
  bink::BinkVideo* first = mp_Player->PlayVideo(kBinkClip, P::kBackgroundDecode | P::kSecondThread | P::kExclusive | P::kLoop, -1);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(m_World->m_Owned.load()) << "held from the start";
  EXPECT_EQ(mp_Player->GetLastVideo(), first);
  ASSERT_TRUE(WaitFor([&] { return first->GetPresentedFrames() >= 3; }));
  bink::BinkVideo* second = mp_Player->PlayVideo(kBinkClip, P::kBackgroundDecode | P::kExclusive | P::kLoop, 4096);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(WaitFor([&] { return second->GetPresentedFrames() >= 3; }));
  {
    std::lock_guard<std::mutex> a(first->m_Mutex);
    EXPECT_EQ(first->GetThread(0), 0);
    EXPECT_EQ(first->GetThread(1), 1);
  }
  {
    std::lock_guard<std::mutex> b(second->m_Mutex);
    EXPECT_EQ(second->GetThread(0), 2);
    EXPECT_EQ(second->GetThread(1), -1);
  }
  EXPECT_EQ(bink::BinkVideo::GetFreeThreadMask(), 0x1F000000u);
  EXPECT_TRUE(bink::GetFrameRenderer()->IsVisible());
  EXPECT_EQ(mp_Player->GetVideoCount(), 2u);

  mp_Player->Stop(first);
  EXPECT_EQ(first->GetState(), bink::BinkVideo::kStopped);
  mp_Player->Stop(first);  // nothing more
  EXPECT_EQ(first->GetState(), bink::BinkVideo::kStopped);
  ASSERT_TRUE(Reap(first));
  EXPECT_EQ(mp_Player->GetVideoCount(), 1u);
  EXPECT_EQ(mp_Player->GetLastVideo(), second);
  EXPECT_TRUE(m_World->m_Owned.load()) << "the second still owns the display";
  mp_Player->Stop(second);
  ASSERT_TRUE(Reap(second));
  EXPECT_EQ(mp_Player->GetLastVideo(), nullptr);
  EXPECT_FALSE(m_World->m_Owned.load());
  EXPECT_FALSE(bink::GetFrameRenderer()->IsVisible());
  EXPECT_FALSE(mp_Player->GetHandleFlag(second)) << "unlisted";
}

// A video plays to its end and stops by itself (decoded on the playback
// thread or in the background), holding its last frame until reaped; one that cannot be opened
// gives the display back at once and is reaped instead of holding it.
TEST_F(BinkPlayerTest, AVideoEndsByItselfAndAFailedOpenGivesTheDisplayBack) {
  using P = bink::BinkPlayerInterface;
  for (uint32_t background : {0u, P::kBackgroundDecode}) {
    bink::BinkVideo* video = mp_Player->PlayVideo(kBinkClip, background | P::kExclusive, -1);
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(WaitFor([&] { return video->GetState() == bink::BinkVideo::kStopped; })) << background;
    EXPECT_GE(video->GetPresentedFrames(), 1u);
    EXPECT_TRUE(m_World->m_Owned.load());
    ASSERT_TRUE(Reap(video));
    EXPECT_FALSE(m_World->m_Owned.load());
  }
  for (big::Key key : {kDamagedClip, big::Key{0x7777}}) {
    bink::BinkVideo* video = mp_Player->PlayVideo(key, P::kBackgroundDecode | P::kExclusive, -1);
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(Reap(video)) << key;
    EXPECT_FALSE(m_World->m_Owned.load()) << key;
  }
}

// A picture with a duration ends once the clock passed it (not before),
// then keeps presenting its image until it is reaped; 24- and 32-bit
// pictures land in the picture texture the same way, bottom-aligned; a
// picture too large for the texture is refused and shows black.
TEST_F(BinkPlayerTest, PicturesEndAfterTheirDurationAndHoldUntilReaped) {
  auto row = [](bink::BinkVideo* video, uint32_t y) {
    std::vector<uint32_t> pixels(4);
    void* bits = nullptr;
    int32_t pitch = 0;
    if (!zev::screenvideo::LockTexture(video->GetPicture(), &bits, &pitch)) return pixels;
    const auto* line = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(bits) + y * pitch);
    for (uint32_t x = 0; x < 4; ++x) pixels[x] = line[x];
    zev::screenvideo::UnlockTexture(video->GetPicture());
    return pixels;
  };
  const std::vector<uint32_t> red(4, 0xFFFF0000u), blue(4, 0xFF0000FFu), black(4, 0u);
  for (big::Key key : {kRedOverBlue24, kRedOverBlue32}) {
    bink::BinkVideo* picture = mp_Player->PlayImage(key, 5.0f);
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(WaitFor([&] { return picture->GetPresentedFrames() >= 2; }));
    {
      std::lock_guard<std::mutex> hold(picture->m_Mutex);
      EXPECT_EQ(row(picture, 718), red) << key;
      EXPECT_EQ(row(picture, 719), blue) << key;
      EXPECT_EQ(row(picture, 717), black) << key;
    }
    g_BinkTestTicks += 4900;
    const uint32_t shown = picture->GetPresentedFrames();
    ASSERT_TRUE(WaitFor([&] { return picture->GetPresentedFrames() >= shown + 2; }));
    EXPECT_EQ(picture->GetState(), bink::BinkVideo::kPlaying) << "4.9 s of 5";
    g_BinkTestTicks += 200;
    ASSERT_TRUE(WaitFor([&] { return picture->GetState() == bink::BinkVideo::kStopped; }));
    const uint32_t held = picture->GetPresentedFrames();
    ASSERT_TRUE(WaitFor([&] { return picture->GetPresentedFrames() >= held + 2; })) << "the image is held";
    EXPECT_TRUE(m_World->m_Owned.load());
    ASSERT_TRUE(Reap(picture));
    EXPECT_FALSE(m_World->m_Owned.load());
  }

  LogLines log;
  bink::BinkVideo* wide = mp_Player->PlayImage(kTooWide, 0.0f);
  ASSERT_NE(wide, nullptr);
  ASSERT_TRUE(WaitFor([&] { return wide->GetPresentedFrames() >= 1; }));
  {
    std::lock_guard<std::mutex> hold(wide->m_Mutex);
    EXPECT_EQ(row(wide, 719), black);
  }
  EXPECT_TRUE(log.Contains("does not fit"));
  g_BinkTestTicks += 60000;
  const uint32_t shown = wide->GetPresentedFrames();
  ASSERT_TRUE(WaitFor([&] { return wide->GetPresentedFrames() >= shown + 2; }));
  EXPECT_EQ(wide->GetState(), bink::BinkVideo::kPlaying) << "duration 0: until stopped";
  mp_Player->Stop(wide);
  ASSERT_TRUE(Reap(wide));
}

}  // namespace
