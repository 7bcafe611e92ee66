#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "engine/physics/tests/recordingai.h"
#include "kernel/app/log.h"
#include "kernel/mem/new.h"
#include "kernel/time/timer.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/video/zvidwriter.h"
#include "testsupport/zev/videorenderer.h"
#include "storage/boot/bootsequence.h"
#include "video/bootdisplay.h"
#include "video/clocks.h"
#include "video/filevazizir.h"
#include "video/manager.h"
#include "video/trackvideo.h"
#include "video/videoobject.h"
#include "videoplayer/decoderbink.h"
#include "videoplayer/player.h"
#include "zev/videomanager.h"

namespace {

constexpr big::Key kClipKey = 0x1001;
constexpr big::Key kOtherClipKey = 0x1002;
// The frame step the tests' views hand the videos they draw.
constexpr float kViewStep = 0.04f;

// Loads run when the test says so, as the preloader's owner thread would
// run them; loaded objects are found by key and counted by reference.
class VideoTestPreloader final : public restest::FakePreloader {
 public:
  void RequestLoad(big::Key key, void** out, loa::LoadCallback callback, uint32_t, uintptr_t argument, bool,
                   big::Key) override {
    m_Queue.push_back({key, argument, out, callback});
  }
  void ProcessRequests() override {
    std::vector<loa::Request> queue;
    queue.swap(m_Queue);
    for (const loa::Request& r : queue) {
      void* result = r.mp_Callback(&r.m_Key);
      if (result) {
        Register(r.m_Key, result);
        m_ByKey[r.m_Key] = result;
      }
      if (r.mp_Out) *r.mp_Out = result;
    }
  }
  void* GetObject(big::Key key) override {
    auto it = m_ByKey.find(key);
    return it != m_ByKey.end() && m_Counts.count(it->second) ? it->second : nullptr;
  }

  std::vector<loa::Request> m_Queue;
  std::map<big::Key, void*> m_ByKey;
};

// The files by key, with their sizes known.
class VideoTestFiles final : public restest::FakeFileSystem {
 public:
  void Add(big::Key key, std::vector<uint8_t> bytes) {
    m_Sizes[key] = static_cast<uint32_t>(bytes.size());
    FakeFileSystem::Add(key, std::move(bytes));
  }
  uint32_t GetFileSize(const big::Key* key) override {
    const auto it = key ? m_Sizes.find(*key) : m_Sizes.end();
    return it == m_Sizes.end() ? 0 : it->second;
  }

 private:
  std::map<big::Key, uint32_t> m_Sizes;
};

// Four views and the engine flag word.
class VideoTestWorld final : public ksvc::Registered<VideoTestWorld, ksvc::WorldStub> {
 public:
  static constexpr const char* kImplementationName = "videotest::World";
  world::View* GetView(uint32_t index) override { return index < world::kViewCount ? &m_Views[index] : nullptr; }
  uint32_t GetEngineFlags() override { return mu32_Flags; }
  void LockRender() override { m_Calls.push_back("lock"); }
  void UnlockRender() override { m_Calls.push_back("unlock"); }
  void QueueViews() override { m_Calls.push_back("views"); }
  world::View m_Views[world::kViewCount] = {};
  uint32_t mu32_Flags = 0;
  std::vector<std::string> m_Calls;
};

// The renderer's frame entries, noted in the world's list.
class VideoTestRenderer final : public ksvc::Registered<VideoTestRenderer, ksvc::RendererStub> {
 public:
  static constexpr const char* kImplementationName = "videotest::Renderer";
  float WaitRender() override {
    if (mp_Calls) mp_Calls->push_back("wait");
    return 0.0f;
  }
  uint32_t Render(uint32_t, uint32_t) override {
    if (mp_Calls) mp_Calls->push_back("render");
    return 0;
  }
  std::vector<std::string>* mp_Calls = nullptr;
};

// The renderer on a device with the demo shaders, so video objects get
// their video renderer and frames are decoded, presented and drawn.
class VideoManagerTest : public zevsupport::VideoRendererOnDevice {
 protected:
  void SetUp() override {
    VideoRendererOnDevice::SetUp();
    testsupport::video::ZvidSpec spec;
    spec.frames = 50;
    m_Files.Add(kClipKey, testsupport::video::WriteZvid(spec));
    spec.frames = 5;
    m_Files.Add(kOtherClipKey, testsupport::video::WriteZvid(spec));
    m_SavedTimer = g_FrameTimer;
    mp_Manager = mem::New<vip::Manager>();
    com::Bind(vip::g_ManagerDescriptor, mp_Manager, "vip::ManagerInterface");
    ASSERT_EQ(zev::g_pVideoManager.Get(), mp_Manager);
  }
  void TearDown() override {
    if (vip::g_ManagerDescriptor.m_Instance) com::Unbind(vip::g_ManagerDescriptor);
    videoplayer::Decoder_Bink_Base::StopStartedThreads();
    g_FrameTimer = m_SavedTimer;
    VideoRendererOnDevice::TearDown();
  }

  vip::Manager& Manager() { return *mp_Manager; }

  // A video loaded for a key as the renderer's texture sources ask for one.
  vip::VideoObject* Load(big::Key key, uint32_t type) {
    zev::VideoObject* video = nullptr;
    Manager().RequestVideo(key, &video, type);
    m_Loader.ProcessRequests();
    Manager().Update();
    return static_cast<vip::VideoObject*>(video);
  }

  VideoTestFiles m_Files;
  VideoTestPreloader m_Loader;
  ksvc::ScopedService<VideoTestWorld> m_World{"WorldManagerInterface"};
  FrameTimer m_SavedTimer;
  vip::Manager* mp_Manager = nullptr;
};

// The manager binds the library's hooks and its boot display while it
// lives; loads by key are delivered into the asker's slot, listed unless
// they are a texture's own video, shared while loaded, withdrawn without a
// write, and deleted when the last reference is released.
TEST_F(VideoManagerTest, LoadsListsSharesWithdrawsAndReleasesVideos) {
  EXPECT_NE(videoplayer::g_pAllocator.Get(), nullptr);
  EXPECT_NE(videoplayer::g_pLogger.Get(), nullptr);
  EXPECT_NE(bootEnvironment::g_pDisplay.Get(), nullptr) << "the boot display over this manager";

  vip::VideoObject* texture = Load(kClipKey, vip::VideoObject::kTypeTexture);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->GetKey(), kClipKey);
  EXPECT_NE(texture->GetPlayer(), nullptr);
  EXPECT_EQ(Manager().GetVideoCount(), 0u) << "a texture's own video is not listed";

  vip::VideoObject* screen = Load(kOtherClipKey, vip::VideoObject::kTypeScreen);
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->GetFlags() & vip::VideoObject::kScreenVideo);
  ASSERT_EQ(Manager().GetVideoCount(), 1u);
  EXPECT_EQ(Manager().GetListedVideo(0), screen);
  EXPECT_EQ(Manager().GetVideo(&kOtherClipKey), screen);

  // A second asker of a loaded key shares the object at once.
  zev::VideoObject* shared = nullptr;
  Manager().RequestVideo(kOtherClipKey, &shared, vip::VideoObject::kTypeScreen);
  EXPECT_EQ(shared, screen);
  EXPECT_EQ(m_Loader.GetRefCount(screen), 2);

  // Withdrawn before the load ran: the slot is never written and the video
  // made for it goes at the next update.
  zev::VideoObject* withdrawn = nullptr;
  Manager().RequestVideo(0x2000, &withdrawn, 0);
  zev::VideoObject* sentinel = reinterpret_cast<zev::VideoObject*>(uintptr_t{0x10});
  withdrawn = sentinel;
  Manager().CancelVideoRequest(&withdrawn);
  m_Loader.ProcessRequests();
  EXPECT_EQ(Manager().GetVideoCount(), 1u);
  Manager().Update();
  EXPECT_EQ(withdrawn, sentinel);
  EXPECT_EQ(Manager().GetVideoCount(), 1u) << "the orphan is released, not listed";
  EXPECT_EQ(m_Loader.GetRefCount(m_Loader.m_ByKey[0x2000]), 0);

  // Two references: the first release keeps the video, the second deletes it.
  Manager().ReleaseVideo(screen);
  Manager().Update();
  EXPECT_EQ(Manager().GetVideoCount(), 1u);
  Manager().ReleaseVideo(screen);
  Manager().Update();
  EXPECT_EQ(Manager().GetVideoCount(), 0u);
  EXPECT_EQ(Manager().GetVideo(&kOtherClipKey), nullptr);
  Manager().ReleaseVideo(texture);
  Manager().Update();

  com::Unbind(vip::g_ManagerDescriptor);
  EXPECT_EQ(videoplayer::g_pAllocator.Get(), nullptr);
  EXPECT_EQ(videoplayer::g_pLogger.Get(), nullptr);
  EXPECT_EQ(bootEnvironment::g_pDisplay.Get(), nullptr);
  EXPECT_EQ(vip::g_BootDisplayDescriptor.m_Instance, nullptr);
  // Without a manager nothing is made.
  EXPECT_EQ(vip::VideoObject::Make(nullptr, kClipKey, 0), nullptr);
}

// Slots: an occupied slot refuses; the second slot hides world view 2 and
// detaching gives it back; detaching slot 0 empties slot 1 too; only a
// playing video in slot 0 replaces the view's scene; a stop request on
// screen first only detaches, and the player stops on the next update.
TEST_F(VideoManagerTest, ScreenSlotsAndStopOnScreen) {
  vip::VideoObject* a = Load(kClipKey, 0);
  vip::VideoObject* b = Load(kOtherClipKey, 0);
  ASSERT_TRUE(a && b);
  m_World->m_Views[2].mu32_Flags = 0x80;

  EXPECT_EQ(Manager().AttachScreenVideo(a, 0), a);
  EXPECT_EQ(Manager().AttachScreenVideo(b, 0), nullptr);
  EXPECT_EQ(Manager().GetSlot(0), a);
  EXPECT_FALSE(b->GetFlags() & vip::VideoObject::kOnScreen);
  EXPECT_EQ(Manager().AttachScreenVideoByKey(&kOtherClipKey, 1), b);
  EXPECT_EQ(m_World->m_Views[2].mu32_Flags, 0x800u) << "the world view gives way to the second slot";
  EXPECT_EQ(Manager().AttachScreenVideoByKey(&kOtherClipKey, 5), nullptr);

  EXPECT_FALSE(Manager().IsScreenVideoPlaying(0));
  a->Open();
  ASSERT_FALSE(a->GetFlags() & vip::VideoObject::kOnScreen) << "opening takes the video off the screen";
  EXPECT_FALSE(Manager().IsScreenSlotUsed(0));
  EXPECT_FALSE(Manager().IsScreenSlotUsed(1)) << "slot 1 goes with slot 0";
  EXPECT_EQ(m_World->m_Views[2].mu32_Flags, 0x80u);

  ASSERT_EQ(Manager().AttachScreenVideo(a, 0), a);
  ASSERT_EQ(Manager().AttachScreenVideo(b, 1), b);
  a->Start();
  EXPECT_TRUE(Manager().IsScreenVideoPlaying(0));
  EXPECT_FALSE(Manager().IsScreenVideoPlaying(1));
  a->Update(kViewStep);
  EXPECT_TRUE(a->GetFlags() & vip::VideoObject::kStartedOnScreen);
  EXPECT_TRUE(a->GetPlayer()->IsPlaying());

  a->RequestStop();
  a->Update(kViewStep);
  EXPECT_FALSE(Manager().IsScreenSlotUsed(0));
  EXPECT_FALSE(Manager().IsScreenSlotUsed(1));
  EXPECT_TRUE(a->IsStopRequested());
  EXPECT_TRUE(a->GetPlayer()->IsPlaying()) << "only detached in the first update";
  a->Update(kViewStep);
  EXPECT_FALSE(a->IsStopRequested());
  EXPECT_FALSE(a->GetPlayer()->IsPlaying());
  EXPECT_FALSE(a->GetFlags() & vip::VideoObject::kStartedOnScreen);

  // A view already hidden by someone else stays hidden after the detach.
  m_World->m_Views[0].mu32_Flags = 0x800;
  ASSERT_EQ(Manager().AttachScreenVideo(a, 0), a);
  ASSERT_EQ(Manager().AttachScreenVideo(b, 1), b);
  EXPECT_TRUE(Manager().DetachScreenSlot(0));
  EXPECT_EQ(m_World->m_Views[0].mu32_Flags, 0x800u);
  EXPECT_FALSE(Manager().DetachScreenVideo(b));
}

// Queuing the same key keeps the open stream; another key closes the open
// extract and reopens the stream.
TEST_F(VideoManagerTest, TheStreamFollowsTheKey) {
  vip::VideoObject* video = Load(kClipKey, 0);
  ASSERT_NE(video, nullptr);
  video->Open();
  ASSERT_NE(video->GetFile(), nullptr);
  ResourceStream* stream = video->GetFile()->GetStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(m_Files.OpenCount(), 1);
  EXPECT_EQ(video->GetFrameNb(), 50);
  EXPECT_DOUBLE_EQ(video->GetFrameRate(), 25.0);
  EXPECT_EQ(video->QueueExtractWithKey(&kClipKey, 0.0f, 0.0f, 0.0f, 0.0f), 1);
  EXPECT_EQ(video->GetFile()->GetStream(), stream) << "same key, same stream";
  EXPECT_EQ(m_Files.OpenCount(), 1);
  EXPECT_EQ(video->QueueExtractWithKey(&kOtherClipKey, 0.0f, 0.0f, 0.0f, 0.0f), 2);
  EXPECT_EQ(video->GetFile()->GetKey(), kOtherClipKey);
  EXPECT_EQ(m_Files.OpenCount(), 1) << "the old stream is closed before the new one opens";
  // The open extract read the old stream (from the decode thread too): it
  // was closed first, and opens again on the new one.
  EXPECT_FALSE(video->GetPlayer()->IsCurrentOpen());
  EXPECT_TRUE(video->GetPlayer()->EnsureOpen());
  EXPECT_EQ(video->GetFrameNb(), 5);
  const big::Key missing = 0x3333;
  EXPECT_EQ(video->QueueExtractWithKey(&missing, 0.0f, 0.0f, 0.0f, 0.0f), 3);
  EXPECT_EQ(video->GetFile()->GetStream(), nullptr);
  EXPECT_EQ(m_Files.OpenCount(), 0);
  Manager().ReleaseVideo(video);
  Manager().Update();
}

// A texture's own video, as the renderer's "VideoPlayer" textures use it:
// opened on its first frame, it draws a new frame into the texture each
// engine frame once started (by the frame time of its manual clock), and
// holds its picture while the world's objects are paused.
TEST_F(VideoManagerTest, ATextureVideoDrawsItsFramesAndHoldsThemWhilePaused) {
  // The draws go through the renderer handed over, none other.
  const WithoutProcessRenderer cleared;
  vip::VideoObject* video = Load(kClipKey, vip::VideoObject::kTypeTexture);
  ASSERT_NE(video, nullptr);
  ASSERT_NE(video->GetRenderer(), nullptr);
  const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  video->SetSourceRect(whole);
  video->SetDestRect(whole);
  video->Open();
  EXPECT_EQ(video->GetPlayer()->GetClock(), &video->GetManualClock());
  EXPECT_FALSE(video->GetManualClock().IsRunning());
  Texture* target = MakeTarget();
  ASSERT_NE(target, nullptr);
  // One engine frame: the manager's update, then the texture's draw.
  auto frame = [&] {
    Manager().Update();
    BeginFrame();
    video->DrawToTexture(Context(), target, kViewStep);
    video->DrawToTexture(Context(), target, kViewStep);  // at most one update per frame
    EndFrame();
    return ReadTarget(target);
  };
  const std::vector<uint32_t> first = frame();
  video->Start();
  std::vector<uint32_t> moving;
  for (int i = 0; i < 10; ++i) moving = frame();
  EXPECT_NEAR(video->GetManualClock().GetTime(), 0.4, 1e-5);
  EXPECT_GE(video->GetCurrentFrame(), 8);
  EXPECT_NE(moving, first);

  m_World->mu32_Flags = world::kEngineFlagPaused;
  // The first paused frame still shows the time reached before the pause.
  const std::vector<uint32_t> held = frame();
  const int32_t heldFrame = video->GetCurrentFrame();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(frame(), held) << i;
  EXPECT_NEAR(video->GetManualClock().GetTime(), 0.4, 1e-5);
  EXPECT_EQ(video->GetCurrentFrame(), heldFrame);
  m_World->mu32_Flags = 0;
  frame();
  frame();
  EXPECT_GT(video->GetCurrentFrame(), heldFrame);
  DestroyTarget(target);
  Manager().ReleaseVideo(video);
  Manager().Update();
}

// A whole frame rendered for a video started while the caller held the
// renderer: the per-frame step of the manager (released videos go), then
// the views are queued and rendered, all under the engine render mutex, and
// the render is waited for before the mutex goes.
TEST_F(VideoManagerTest, RenderFrameRendersAWholeFrameUnderTheRenderMutex) {
  vip::VideoObject* video = Load(kClipKey, 0);
  ASSERT_NE(video, nullptr);
  ksvc::ScopedService<VideoTestRenderer> render("renderer::ServicesInterface");
  ASSERT_NE(render.Get(), nullptr);
  render->mp_Calls = &m_World->m_Calls;
  Manager().ReleaseVideo(video);
  Manager().RenderFrame();
  EXPECT_EQ(Manager().GetVideoCount(), 0u);
  const std::vector<std::string> calls = {"lock", "wait", "views", "render", "wait", "unlock"};
  EXPECT_EQ(m_World->m_Calls, calls);
}

// What the boot sequence shows, through the bound display: each boot video
// plays in screen slot 0 (replacing the view's scene) as its frames are
// drawn, and is taken off the screen and handed back once it is over, the
// next one following it there; the picture is
// drawn over an opaque background at the 16:9 rectangle with its fading
// alpha, and everything placed goes again.
class BootDisplayRenderer final : public ksvc::Registered<BootDisplayRenderer, ksvc::RendererStub> {
 public:
  static constexpr const char* kImplementationName = "videotest::BootRenderer";
  void RequestTexture(uint32_t key, Texture** holder) override {
    *holder = key == kPictureKey ? m_Picture : nullptr;
  }
  void ReleaseTexture(Texture** holder) override {
    m_Released.push_back(*holder);
    *holder = nullptr;
  }
  void RegisterTexture(Texture* texture) override { m_Registered.push_back(texture); }
  Texture* CreateTextureFromPixels(const uint32_t* pixels, uint32_t width, uint32_t height) override {
    m_BackgroundPixel = width == 1 && height == 1 ? pixels[0] : 0;
    return m_Background;
  }
  void GetRenderSurfaceSize(uint32_t* width, uint32_t* height) override {
    *width = 1280;
    *height = 1024;
  }
  void Lock() override { ++mi_Depth; }
  void Unlock() override { --mi_Depth; }
  void SetScreenImage(Texture* texture, float x, float y, float width, float height, uint32_t colour) override {
    EXPECT_GT(mi_Depth, 0) << "images change under the frame mutex";
    m_Images.push_back({texture, x, y, width, height, colour});
  }
  void RemoveScreenImages(const Texture* texture) override { m_Removed.push_back(texture); }
  void ClearScreenImages() override { ++mi_Clears; }

  static constexpr uint32_t kPictureKey = 0xCCC00C00u;
  struct Image {
    Texture* texture;
    float x, y, width, height;
    uint32_t colour;
  };
  // Textures stood for by their addresses only: the boot display hands
  // them on and never looks inside.
  unsigned char m_PictureTag = 0, m_BackgroundTag = 0;
  Texture* const m_Picture = reinterpret_cast<Texture*>(&m_PictureTag);
  Texture* const m_Background = reinterpret_cast<Texture*>(&m_BackgroundTag);
  uint32_t m_BackgroundPixel = 0;
  std::vector<Texture*> m_Registered, m_Released;
  std::vector<const Texture*> m_Removed;
  std::vector<Image> m_Images;
  int mi_Depth = 0, mi_Clears = 0;
};

std::atomic<int64_t> g_BootDisplayClockMs{0};
std::vector<std::string>* g_BootLogLines = nullptr;
void KeepBootLogLine(const char* text) {
  if (g_BootLogLines) g_BootLogLines->push_back(text);
}

TEST_F(VideoManagerTest, TheBootSequencePlaysItsVideoOnScreenAndShowsItsPicture) {
  constexpr big::Key kBootClip = 0xD4D00086u, kSecondBootClip = 0x1C2u;
  testsupport::video::ZvidSpec spec;
  spec.frames = 5;
  m_Files.Add(kBootClip, testsupport::video::WriteZvid(spec));
  m_Files.Add(kSecondBootClip, testsupport::video::WriteZvid(spec));
  ksvc::ScopedService<BootDisplayRenderer> render("renderer::ServicesInterface");
  ASSERT_NE(render.Get(), nullptr);
  // The manager made the display over itself and bound it.
  ASSERT_NE(bootEnvironment::g_pDisplay.Get(), nullptr);
  EXPECT_EQ(bootEnvironment::g_pDisplay.Get(), vip::g_BootDisplayDescriptor.m_Instance);
  g_BootDisplayClockMs = 1000;
  TIM_SetCounterSource([] { return g_BootDisplayClockMs.load(); }, 1000);
  TIM_Init();
  {
    bootEnvironment::BootSequence boot;
    const auto clipOf = [&](uint32_t step) {
      return static_cast<vip::VideoObject*>(static_cast<zev::VideoObject*>(boot.GetStepRecord(step).mp_Video));
    };
    vip::VideoObject* clip = clipOf(1);
    vip::VideoObject* second = clipOf(2);
    ASSERT_TRUE(clip && second);
    EXPECT_EQ(clip->GetKey(), kBootClip);
    EXPECT_EQ(second->GetKey(), kSecondBootClip);
    EXPECT_EQ(boot.GetStepRecord(3).mp_Texture, render->m_Picture);
    EXPECT_EQ(render->m_Registered, std::vector<Texture*>{render->m_Picture});
    Manager().Update();
    EXPECT_EQ(Manager().GetVideoCount(), 2u);

    // A boot video that is not in the data (or whose entry is damaged and
    // reads as empty) is not asked for, and the log names its key.
    {
      void* missing = this;
      std::vector<std::string> lines;
      g_BootLogLines = &lines;
      const EngineLogSink previous = APP_SetLogSink(&KeepBootLogLine);
      vip::BootDisplay(Manager()).RequestVideo(0x1C3u, &missing);
      APP_SetLogSink(previous);
      g_BootLogLines = nullptr;
      EXPECT_EQ(missing, nullptr);
      EXPECT_EQ(lines, std::vector<std::string>{"Full-screen video 000001C3  cannot be opened."});
      m_Loader.ProcessRequests();
      Manager().Update();
      EXPECT_EQ(Manager().GetVideoCount(), 2u);
    }

    // The empty first step ends; the clip goes on screen and plays.
    g_BootDisplayClockMs += 10;
    EXPECT_EQ(boot.RunPass(), bootEnvironment::BootSequence::kFrameSleepMs);
    EXPECT_EQ(boot.GetStep(), 1u);
    EXPECT_EQ(Manager().GetSlot(0), clip);
    EXPECT_TRUE(Manager().IsScreenVideoPlaying(0));
    EXPECT_EQ(boot.GetPlayedVideoCount(), 1u);
    EXPECT_FALSE(second->GetFlags() & vip::VideoObject::kOnScreen);

    // Drawn frame after frame until its last: then it leaves the screen
    // and goes back to the manager, and the second takes its place.
    renderer::Viewport screen;
    screen.mu32_Left = screen.mu32_Top = 0;
    screen.mu32_Width = 64;
    screen.mu32_Height = 32;
    // Frames drawn while the step lasts (bounded).
    const auto playStep = [&](uint32_t step) {
      int frames = 0;
      while (boot.GetStep() == step && frames < 200) {
        Manager().RenderScreenVideo(Context(), 0, screen, kViewStep);
        Manager().Update();
        g_BootDisplayClockMs += 40;
        boot.RunPass();
        ++frames;
      }
      return frames;
    };
    const int firstFrames = playStep(1);
    EXPECT_GE(firstFrames, 5) << "the clip played its frames";
    EXPECT_LT(firstFrames, 200);
    EXPECT_EQ(boot.GetStepRecord(1).mp_Video, nullptr);
    EXPECT_EQ(boot.GetPlayedVideoCount(), 2u);
    EXPECT_EQ(Manager().GetSlot(0), second);
    Manager().Update();
    EXPECT_EQ(Manager().GetVideoCount(), 1u) << "the first clip was handed back";
    EXPECT_GE(playStep(2), 5);
    EXPECT_EQ(boot.GetStep(), 3u);
    EXPECT_FALSE(Manager().IsScreenSlotUsed(0));
    Manager().Update();
    EXPECT_EQ(Manager().GetVideoCount(), 0u) << "both clips were handed back";

    // The picture fades in over its opaque background, filling the width of
    // a 5:4 screen at 16:9.
    for (int i = 0; i < 4; ++i) {
      g_BootDisplayClockMs += 33;
      boot.RunPass();
    }
    ASSERT_GE(render->m_Images.size(), 2u);
    const BootDisplayRenderer::Image& background = render->m_Images[render->m_Images.size() - 2];
    const BootDisplayRenderer::Image& picture = render->m_Images.back();
    EXPECT_EQ(background.texture, render->m_Background);
    EXPECT_EQ(render->m_BackgroundPixel, 0xFF000000u);
    EXPECT_EQ(background.colour, 0xFFFFFFFFu);
    EXPECT_EQ(picture.texture, render->m_Picture);
    EXPECT_FLOAT_EQ(picture.width, 1280.0f);
    EXPECT_FLOAT_EQ(picture.height, 720.0f);
    // One pair per pass, from the pass that began the step.
    std::vector<uint32_t> alphas;
    for (const BootDisplayRenderer::Image& image : render->m_Images)
      if (image.texture == render->m_Picture) alphas.push_back(image.colour >> 24);
    EXPECT_EQ(alphas, (std::vector<uint32_t>{0, 15, 30, 45, 60}));
    EXPECT_EQ(render->m_Images.size(), 2 * alphas.size());

    // Past its five seconds the sequence ends: the list is emptied and the
    // picture given back.
    int passes = 0;
    while (!boot.IsDone() && passes < 1000) {
      g_BootDisplayClockMs += 33;
      boot.RunPass();
      ++passes;
    }
    EXPECT_TRUE(boot.IsDone());
    EXPECT_TRUE(boot.AllowsLoading());
    EXPECT_EQ(render->mi_Clears, 1);
    EXPECT_NE(std::find(render->m_Removed.begin(), render->m_Removed.end(), render->m_Picture),
              render->m_Removed.end());
    EXPECT_NE(std::find(render->m_Released.begin(), render->m_Released.end(), render->m_Picture),
              render->m_Released.end());
    EXPECT_EQ(render->mi_Depth, 0);
  }
  com::Unbind(vip::g_BootDisplayDescriptor);
  EXPECT_NE(std::find(render->m_Released.begin(), render->m_Released.end(), render->m_Background),
            render->m_Released.end())
      << "the display gives its background back";
  TIM_SetCounterSource(nullptr, 0);
  TIM_Init();
}

// The clocks: time set only while running, pause counts never below 0,
// stop returns to 0; the sound clock reads the instance's play position
// whenever it runs unpaused and keeps the position a pause froze.
TEST(VideoClocks, ManualAndSoundInstanceClocks) {
  vip::Clock_Manual manual;
  manual.SetTime(3.0);
  EXPECT_EQ(manual.GetTime(), 0.0);
  manual.Reset(true, -2, 1.5);
  EXPECT_TRUE(manual.IsRunning());
  EXPECT_FALSE(manual.IsPaused());
  EXPECT_EQ(manual.GetTime(), 1.5);
  manual.Pause(false);
  manual.Pause(true);
  EXPECT_TRUE(manual.IsPaused()) << "the count did not go below 0";
  manual.SetTime(2.0);
  EXPECT_EQ(manual.GetTime(), 2.0);
  manual.Stop();
  EXPECT_EQ(manual.GetTime(), 0.0);

  physics_int_test::RecordingAi ai;
  slib::ai* saved = slib::g_pAi.Get();
  slib::g_pAi.Set(&ai);
  vip::Clock_SoundInstance sound;
  sound.SetInstance(7);
  ai.playTime = 4.0f;
  EXPECT_EQ(sound.GetTime(), 0.0) << "stopped";
  sound.Start();
  EXPECT_EQ(sound.GetTime(), 4.0);
  sound.SetTime(1.0);
  EXPECT_EQ(sound.GetTime(), 4.0) << "the sound's position wins";
  ai.playTime = 5.0f;
  sound.Pause(true);
  ai.playTime = 9.0f;
  EXPECT_EQ(sound.GetTime(), 5.0) << "frozen where the pause found it";
  sound.SetTime(6.5);
  EXPECT_EQ(sound.GetTime(), 6.5);
  sound.Pause(false);
  EXPECT_EQ(sound.GetTime(), 9.0);
  slib::g_pAi.Set(saved);
  EXPECT_EQ(sound.GetTime(), 0.0) << "no sound library: position 0";
}

}  // namespace

namespace {

// The service event tracks use, bound while the manager lives: a key's
// video loaded at once and shared while loaded, shown in a slot (a slot
// showing another video refuses), paced by a track clock whose counter
// never goes below 0, given its own clock back, and handed back to the
// manager.
TEST_F(VideoManagerTest, TrackServiceLoadsShowsPacesAndGivesBack) {
  vip::TrackVideoInterface* service = vip::g_pTrackVideo.Get();
  ASSERT_NE(service, nullptr);
  vip::TrackVideo* a = service->LoadVideo(kClipKey);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(service->GetVideoId(a), kClipKey);
  EXPECT_EQ(service->LoadVideo(kClipKey), a) << "loaded: shared";
  vip::TrackVideo* b = service->LoadVideo(kOtherClipKey);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(service->HasPlayer(a));

  EXPECT_TRUE(service->ShowVideo(a, 0));
  EXPECT_TRUE(service->ShowVideo(a, 0)) << "the slot already shows it";
  EXPECT_FALSE(service->ShowVideo(b, 0));
  service->HideSlot(0);
  EXPECT_EQ(Manager().GetSlot(0), nullptr);
  EXPECT_TRUE(service->ShowVideo(b, 0));

  vip::TrackClock* clock = service->CreateClock();
  service->AttachClock(a, clock);
  service->SetClockTime(clock, 0.75);
  auto* own = reinterpret_cast<vip::TrackVideoClock*>(clock);
  EXPECT_FLOAT_EQ(static_cast<float>(own->GetTime()), 0.75f);
  own->Pause(true);
  own->Pause(false);
  own->Pause(false);
  EXPECT_EQ(own->GetCounter(), 0) << "stepped back below 0: stays 0";
  own->Reset(true, -4, 2.0);
  EXPECT_EQ(own->GetCounter(), 0);
  EXPECT_TRUE(own->IsRunning());
  EXPECT_FLOAT_EQ(static_cast<float>(own->GetTime()), 2.0f);
  own->Stop();
  EXPECT_FALSE(own->IsRunning());
  EXPECT_EQ(own->GetTime(), 0.0);
  service->AttachClock(a, nullptr);
  service->DestroyClock(clock);

  service->HideSlot(0);
  for (vip::TrackVideo* v : {a, a, b}) service->AddVideo(v);
  Manager().Update();
  EXPECT_EQ(Manager().GetVideoCount(), 0u) << "every reference handed back";
  com::Unbind(vip::g_ManagerDescriptor);
  EXPECT_EQ(vip::g_pTrackVideo.Get(), nullptr);
}

// Scripts drive the video of a "VideoPlayer" texture on an instance's
// material through its player control (the renderer's services hand out
// the control of the texture's video: RenderSourceLoad in zev's tests checks
// that), which answers from the video's player and its current extract (50
// frames at 25 per second) and queues into it.
TEST_F(VideoManagerTest, ATextureVideoIsDrivenThroughItsPlayerControl) {
  vip::VideoObject* video = Load(kClipKey, vip::VideoObject::kTypeTexture);
  ASSERT_NE(video, nullptr);
  renderer::VideoPlayerControl* player = video->GetPlayerControl();
  ASSERT_NE(player, nullptr);
  // Opened as its texture opens it on the first frame: on the texture's
  // rectangles (none given).
  const float none[4] = {};
  video->SetSourceRect(none);
  video->SetDestRect(none);
  video->Open();
  ASSERT_TRUE(player->HasCurrentExtract());
  EXPECT_EQ(player->GetFrameNb(), 50);
  EXPECT_FLOAT_EQ(player->GetFrameRate(), 25.0f);
  EXPECT_FLOAT_EQ(player->GetDuration(), 2.0f);
  const struct {
    float position;
    int32_t frame;
    float time;
  } conversions[] = {{-7.0f, 7, 0.3f}, {-70.0f, 70, 1.98f}, {10.0f, 49, 10.0f}, {0.5f, 12, 0.5f}};
  for (const auto& c : conversions) {
    EXPECT_EQ(player->ConvertToFrame(c.position), c.frame) << c.position;
    EXPECT_NEAR(player->ConvertToTime(c.position), c.time, 1e-5f) << c.position;
  }
  EXPECT_NEAR(player->ConvertFrameToTime(4), 0.18f, 1e-6f);
  EXPECT_EQ(player->CheckFrame(80), 49);
  EXPECT_FLOAT_EQ(player->CheckTime(-1.0f), 0.0f);

  // Pauses nest; play and stop set and clear the request.
  player->Pause(true);
  player->Pause(true);
  player->Pause(false);
  EXPECT_TRUE(player->IsPaused());
  player->Pause(false);
  EXPECT_FALSE(player->IsPaused());
  player->Play();
  EXPECT_TRUE(player->IsPlaying());
  player->Stop();
  EXPECT_FALSE(player->IsPlaying());

  // Capacity 0 is the default 8: eight extracts go in, a ninth does not.
  EXPECT_TRUE(player->SetQueueCapacity(0));
  EXPECT_EQ(player->GetExtractNb(), 0);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(player->QueueExtractWithKey(kClipKey, 0.0f, 0.0f, 0.0f, 0.0f), i);
  EXPECT_EQ(player->QueueExtractWithKey(kClipKey, 0.0f, 0.0f, 0.0f, 0.0f), -1);
  EXPECT_EQ(player->GetExtractNb(), 8);
  EXPECT_EQ(player->GetExtractHandle(3), 3);
  EXPECT_EQ(player->GetExtractPosition(8), -1);
  player->ClearQueue();
  EXPECT_EQ(player->QueueExtractWithKey(kOtherClipKey, 0.0f, 0.0f, 0.0f, 0.0f), 0);
  EXPECT_EQ(video->GetFile()->GetKey(), kOtherClipKey) << "the video's file follows the queued key";
  player->SetSoundInstance(0);
  EXPECT_EQ(video->GetPlayer()->GetClock(), &video->GetManualClock());

  // The texture lets its video go.
  Manager().ReleaseVideo(video);
  Manager().Update();
}

}  // namespace
