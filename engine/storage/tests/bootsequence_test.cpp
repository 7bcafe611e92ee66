// The boot sequence's steps (videos, the faded picture, the end step), its
// loading-allowed flag, and the boot environment component around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/app/quitflag.h"
#include "kernel/time/timer.h"
#include "storage/boot/bootdisplay.h"
#include "storage/boot/bootenvironment.h"
#include "storage/boot/bootsequence.h"

namespace {

// The engine clock in milliseconds that the test advances.
std::atomic<int64_t> g_BootClockMs{0};

class BootClock {
 public:
  BootClock() {
    g_BootClockMs = 1000;
    TIM_SetCounterSource([] { return g_BootClockMs.load(); }, 1000);
    TIM_Init();
  }
  ~BootClock() {
    TIM_SetCounterSource(nullptr, 0);
    TIM_Init();
  }
  static void Advance(int64_t ms) { g_BootClockMs += ms; }
};

// A renderer that records what the sequence asks of it. Videos of the
// keys in `videos` load; the picture loads when `picture` is set.
class RecordingDisplay final : public bootEnvironment::DisplayInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<bootEnvironment::DisplayInterface>(this, id);
  }
  void RequestVideo(big::Key key, void** out) override {
    *out = nullptr;
    for (size_t i = 0; i < videos.size(); ++i)
      if (videos[i] == key) *out = &videoCells[i];
  }
  void RequestTexture(big::Key, void** out) override { *out = picture ? &textureCell : nullptr; }
  void RegisterTexture(void*) override { log.push_back("register"); }
  void UpdateTextures() override {}
  void ReleaseTexture(void*) override { log.push_back("release"); }
  void PlayVideo(void* video, big::Key) override { playing = video; }
  bool IsVideoPlaying(void* video) override { return video == playing && !finished; }
  bool IsVideoFinished(void* video) override { return video == playing && finished; }
  void StopVideo(void*) override {
    log.push_back("stop");
    playing = nullptr;
    finished = false;
  }
  void Lock() override { ++locks; }
  void Unlock() override { --locks; }
  void Clear2DList() override { log.push_back("clear"); }
  void Add2DQuad(void* texture, float, float, float w, float h, uint32_t color) override {
    quads.push_back({texture, w, h, color});
  }
  void Remove2DTexture(void*) override { log.push_back("remove"); }
  void GetScreenSize(uint32_t* w, uint32_t* h) override {
    *w = 1920;
    *h = 1200;
  }

  struct Quad {
    void* texture;
    float width, height;
    uint32_t color;
  };
  std::vector<big::Key> videos;
  int videoCells[2] = {};
  int textureCell = 0;
  bool picture = true;
  void* playing = nullptr;
  bool finished = false;
  int locks = 0;
  std::vector<std::string> log;
  std::vector<Quad> quads;
};

class BoundDisplay {
 public:
  explicit BoundDisplay(bootEnvironment::DisplayInterface* d) : previous_(bootEnvironment::g_pDisplay.Get()) {
    bootEnvironment::g_pDisplay.Set(d);
  }
  ~BoundDisplay() { bootEnvironment::g_pDisplay.Set(previous_); }

 private:
  com::Component* previous_;
};

// Runs passes, advancing the clock by what each asked to sleep, until the
// step is reached (bounded); the passes run.
int RunUntilStep(bootEnvironment::BootSequence& s, uint32_t step) {
  int passes = 0;
  while (s.GetStep() < step && passes < 1000) {
    const uint32_t sleep = s.RunPass();
    ++passes;
    if (sleep == 0) break;
    BootClock::Advance(sleep);
  }
  return passes;
}

TEST(BootSequence, VideosThatDidNotLoadEndTheirStepsAndTheSequenceReachesItsEnd) {
  BootClock clock;
  // No renderer at all: nothing can be shown, nothing may hold the start.
  {
    BoundDisplay none(nullptr);
    bootEnvironment::BootSequence s;
    EXPECT_FALSE(s.AllowsLoading());
    int passes = 0;
    uint32_t sleep = 1;
    while (sleep != 0 && passes < 100) {
      sleep = s.RunPass();
      BootClock::Advance(sleep);
      ++passes;
    }
    EXPECT_EQ(sleep, 0u);
    EXPECT_TRUE(s.IsDone());
    EXPECT_TRUE(s.AllowsLoading());
  }
  // A renderer on which the second video fails to load: the first plays
  // to its end, the second step ends at once.
  RecordingDisplay display;
  display.videos = {0xD4D00086u};
  display.picture = false;
  BoundDisplay bound(&display);
  bootEnvironment::BootSequence s;
  EXPECT_NE(s.GetStepRecord(1).mp_Video, nullptr);
  EXPECT_EQ(s.GetStepRecord(2).mp_Video, nullptr);
  RunUntilStep(s, 1);
  EXPECT_EQ(display.playing, s.GetStepRecord(1).mp_Video);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.RunPass(), bootEnvironment::BootSequence::kFrameSleepMs);
  EXPECT_EQ(s.GetStep(), 1u);  // playing: the step waits
  display.finished = true;
  s.RunPass();
  EXPECT_EQ(s.GetStep(), 2u);
  s.RunPass();
  EXPECT_EQ(s.GetStep(), 3u);  // the missing video held nothing
  // The picture that did not load lasts its 5 s, sleeping 1 s per pass.
  EXPECT_EQ(s.RunPass(), bootEnvironment::BootSequence::kIdleSleepMs);
  EXPECT_FALSE(s.AllowsLoading());
  BootClock::Advance(5100);
  EXPECT_EQ(s.RunPass(), 0u);
  EXPECT_TRUE(s.IsDone());
  EXPECT_TRUE(s.AllowsLoading());
  EXPECT_NE(std::find(display.log.begin(), display.log.end(), "clear"), display.log.end());
  EXPECT_EQ(display.locks, 0);
}

TEST(BootSequence, ThePictureFadesInAndOutAndAllowsLoadingOnceFullyShown) {
  BootClock clock;
  RecordingDisplay display;
  BoundDisplay bound(&display);
  bootEnvironment::BootSequence s;
  RunUntilStep(s, 3);
  ASSERT_EQ(s.GetStep(), 3u);
  // One pass per 33 ms: alphas 15, 30 ... 255 (the pass that began the
  // step drew the first); each pass draws the background and the picture
  // with the alpha from before the pass.
  EXPECT_EQ(s.GetAlpha(), 15);
  std::vector<int32_t> alphas;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(s.RunPass(), bootEnvironment::BootSequence::kFrameSleepMs);
    alphas.push_back(s.GetAlpha());
    BootClock::Advance(33);
    if (i < 15) {
      EXPECT_FALSE(s.AllowsLoading()) << i;
    }
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(alphas[static_cast<size_t>(i)], 15 * (i + 2)) << i;
  EXPECT_TRUE(s.AllowsLoading());
  EXPECT_EQ(alphas[19], 255);
  EXPECT_EQ(s.GetAlphaStep(), 0);
  ASSERT_GE(display.quads.size(), 4u);
  EXPECT_EQ(display.quads[0].texture, nullptr);
  EXPECT_EQ(display.quads[0].color, 0xFFFFFFFFu);
  EXPECT_EQ(display.quads[1].color, 0x00FFFFFFu);
  EXPECT_EQ(display.quads[3].color, 0x0FFFFFFFu);
  // A 16:10 screen: full width, width / (16/9) high.
  EXPECT_EQ(display.quads[1].width, 1920.0f);
  EXPECT_NEAR(display.quads[1].height, 1080.0f, 0.01f);
  // The last second fades out.
  BootClock::Advance(4000 - 20 * 33 + 100);
  s.RunPass();
  EXPECT_EQ(s.GetAlphaStep(), -bootEnvironment::BootSequence::kFadeStep);
  s.RunPass();
  EXPECT_EQ(s.GetAlpha(), 240);
  BootClock::Advance(1000);
  EXPECT_EQ(s.RunPass(), 0u);
  EXPECT_TRUE(s.IsDone());
  EXPECT_TRUE(s.AllowsLoading());
  // The picture left the draw list and the registry.
  EXPECT_EQ(std::count(display.log.begin(), display.log.end(), "release"), 1);
  EXPECT_EQ(display.locks, 0);
}

TEST(BootSequence, PictureRectangleKeepsSixteenByNine) {
  struct Case {
    uint32_t w, h;
    float width, height;
  };
  const Case cases[] = {{1920, 1200, 1920.0f, 1080.0f}, {2560, 1080, 1920.0f, 1080.0f}, {1920, 1080, 1920.0f, 1080.0f}};
  for (const Case& c : cases) {
    float w = 0, h = 0;
    bootEnvironment::BootSequence::PictureRect(c.w, c.h, &w, &h);
    EXPECT_NEAR(w, c.width, 0.01f) << c.w << "x" << c.h;
    EXPECT_NEAR(h, c.height, 0.01f) << c.w << "x" << c.h;
  }
}

TEST(BootSequence, AQuitDuringTheFirstVideoEndsTheSequenceWithLoadingAllowed) {
  BootClock clock;
  RecordingDisplay display;
  display.videos = {0xD4D00086u, 0x000001C2u};
  BoundDisplay bound(&display);
  bootEnvironment::BootSequence s;
  RunUntilStep(s, 1);
  ASSERT_NE(display.playing, nullptr);
  APP_SetQuitRequested();
  const uint32_t sleep = s.RunPass();
  APP_ClearQuitRequested();
  EXPECT_EQ(sleep, 0u);
  EXPECT_TRUE(s.AllowsLoading());
  EXPECT_TRUE(display.quads.empty());  // the picture never showed
}

// The thread waits on its stop event between passes: with the engine clock
// held, every pass asks for the long idle wait, and a stop still ends the
// thread long before that wait would have run out.
TEST(BootSequence, AStopEndsTheThreadsWaitAtOnce) {
  BootClock clock;
  BoundDisplay none(nullptr);
  auto sequence = std::make_unique<bootEnvironment::BootSequence>();
  ASSERT_TRUE(sequence->Start(0, 3));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sequence->GetPassCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(sequence->GetPassCount(), 1u);  // and now in its idle wait
  EXPECT_EQ(sequence->GetStep(), 0u);
  auto stopped = std::async(std::launch::async, [&] { sequence.reset(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(bootEnvironment::BootSequence::kIdleSleepMs / 2)),
            std::future_status::ready);
  stopped.get();
}

TEST(BootEnvironment, WithoutASequenceEverythingIsDoneAndTheWordsAnswer) {
  bootEnvironment::Implementation boot;
  EXPECT_EQ(boot.GetKind(), 8u);
  EXPECT_STREQ(boot.GetClassDescriptor()->m_ImplementationName, "bootEnvironment::Implementation");
  EXPECT_TRUE(boot.IsBootSequenceDone());
  EXPECT_TRUE(boot.AllowsLoading());
  EXPECT_EQ(boot.GetApplicationWord(), 1);
  boot.SetApplicationWord(7);
  EXPECT_EQ(boot.GetApplicationWord(), 7);
  EXPECT_EQ(boot.GetRegion(), 1) << "never set";
  boot.SetRegion(2);
  EXPECT_EQ(boot.GetRegion(), 2);
  boot.SetRegion(-1);
  EXPECT_EQ(boot.GetRegion(), 1);
  EXPECT_EQ(boot.GetEnvironmentCode(), 3);
  EXPECT_EQ(boot.GetBuildStamp(), "Jul 27 2015 17:45:44");
  // A sequence that is not done holds loading and the done answer; the
  // lock can be taken and given back by the frame.
  BootClock clock;
  BoundDisplay none(nullptr);
  auto* sequence = new bootEnvironment::BootSequence();
  boot.AdoptSequence(sequence);
  EXPECT_FALSE(boot.IsBootSequenceDone());
  EXPECT_FALSE(boot.AllowsLoading());
  boot.Lock();
  boot.Unlock();
  boot.EndBootSequence();
  EXPECT_TRUE(boot.IsBootSequenceDone());
}

}  // namespace
