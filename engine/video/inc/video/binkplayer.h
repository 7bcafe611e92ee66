#pragma once
// The full-screen video player, bound under "bink::BinkPlayerInterface":
// plays videos (and shows still pictures) over the whole screen, each on a
// playback thread of its own that decodes into lockable plane textures and
// draws and presents every frame through the frame pipeline's full-screen
// frame renderer. An exclusive video owns the display from its start until
// the engine frame reaps it: the engine's render hand-over is suspended.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "bink/bink.h"
#include "kernel/services/binkplayer.h"
#include "kernel/big/key.h"
#include "win32/thread.h"

class ThreadWrapper;

namespace zev {
class GfxTexture;
class ScreenVideoFrames;
}  // namespace zev

namespace bink {

// The line every path that cannot open a full-screen video logs; the file
// name may be null (a video named by its key alone).
void LogVideoCannotOpen(big::Key key, const char* fileName);

class BinkVideo {
 public:
  enum State : int32_t { kCreated = 0, kPlaying = 1, kStopped = 2, kDestroyed = 3 };
  static constexpr uint32_t kSets = 2;
  static constexpr uint32_t kPlanes = 4;
  // Pictures are shown from a texture of this size.
  static constexpr uint32_t kPictureWidth = 1280;
  static constexpr uint32_t kPictureHeight = 720;

  BinkVideo() = default;
  ~BinkVideo();
  BinkVideo(const BinkVideo&) = delete;
  BinkVideo& operator=(const BinkVideo&) = delete;

  bool IsExclusive() const { return (mu32_Flags & BinkPlayerInterface::kExclusive) != 0; }
  int32_t GetState() const { return m_State.load(std::memory_order_acquire); }
  int32_t GetThread(uint32_t index) const { return mai32_Threads[index]; }
  binkapi::BinkHandle* GetHandle() const { return mp_Handle; }
  zev::GfxTexture* GetPicture() const { return mp_Picture; }
  // Frames drawn and presented by the playback thread.
  uint32_t GetPresentedFrames() const { return mu32_Presented.load(std::memory_order_acquire); }
  // The frame the video had reached when it closed (1-based; 0 before).
  uint32_t GetFrameReached() const { return mu32_FrameReached.load(std::memory_order_acquire); }

  // The playback thread's entries.
  static win32::DWORD VideoThread(void* wrapper);
  static win32::DWORD ImageThread(void* wrapper);

  // Under the mutex: stopped, the frame renderer hidden, the display given
  // back (nothing when already stopped or without a frame renderer).
  void Stop();
  // Sets the destroyed state (which ends the last-picture hold), waits for
  // the thread and closes it.
  void Destroy();

  // The process-wide mask of free background decode threads (thread n is
  // bit 31 - n); its owner resets it for tests.
  static uint32_t GetFreeThreadMask();
  static void ResetFreeThreadMask();

  // Takes or gives back this video's hold on the display (under the mutex
  // or before its thread starts); the engine's flag follows the holders.
  void HoldDisplay(bool on);

  binkapi::BinkHandle* mp_Handle = nullptr;
  binkapi::BinkFrameBuffers* mp_Buffers = nullptr;
  ThreadWrapper* mp_Thread = nullptr;
  zev::GfxTexture* mp_Planes[kSets][kPlanes] = {};
  zev::GfxTexture* mp_Picture = nullptr;
  uint32_t mu32_Flags = 0;
  int32_t mi32_IOBufferSize = -1;
  float mf_StartTime = 0.0f;
  float mf_Duration = 0.0f;
  big::Key m_Key = big::InvalidKey;
  char* mp_FileName = nullptr;
  int32_t mai32_Threads[2] = {-1, -1};
  std::mutex m_Mutex;
  std::atomic<int32_t> m_State{kCreated};
  std::atomic<uint32_t> mu32_Presented{0};
  std::atomic<uint32_t> mu32_FrameReached{0};
  bool mb_Holding = false;

 private:
  bool Open();
  void Close();
  bool CreatePlaneTextures();
  void StartAsyncThreads();
  void StopAsyncThreads();
  static win32::DWORD Run(void* wrapper, bool picture);
  void PlayFrames(std::unique_lock<std::mutex>& lock);
  void ShowPicture(std::unique_lock<std::mutex>& lock);
  bool PlayStep();
  bool PlayStepAsync();
  // Gives the frame renderer the set of the newest finished frame.
  void HandOverFrame();
  // An exclusive video draws and presents the handed frame at once.
  void PresentFrame();
  bool LoadImage();
  bool ShowImage();
  void Finish();
  void FailOpen();
  // Unlocks, sleeps, relocks: the callers' window between two steps.
  void Pause(uint32_t milliseconds, std::unique_lock<std::mutex>& lock);
  void DrawAndPresent();
  void DrawAndPresentLocked();
};

class BinkPlayer final : public BinkPlayerInterface {
 public:
  BinkPlayer();
  ~BinkPlayer() override;

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<BinkPlayerInterface>(this, id); }

  BinkVideo* PlayImage(big::Key key, float duration) override;
  BinkVideo* PlayVideo(big::Key key, uint32_t flags, int32_t ioBufferSize) override;
  BinkVideo* PlayVideoFile(const char* fileName, uint32_t flags, int32_t ioBufferSize) override;
  void SetLoop(BinkVideo* video, bool loop) override;
  void Pause(BinkVideo* video, bool pause) override;
  bool GetHandleFlag(BinkVideo* video) override;
  void Stop(BinkVideo* video) override;
  bool IsDone(BinkVideo* video) override;
  BinkVideo* GetLastVideo() override { return mp_Last; }
  void Update() override;
  void StopAll();

  uint32_t GetVideoCount() const { return static_cast<uint32_t>(m_Videos.size()); }
  // Of the videos reaped so far: the frames they presented, and the frame
  // the last one had reached.
  uint32_t GetReapedPresentedFrames() const { return mu32_ReapedPresented; }
  uint32_t GetLastReapedFrame() const { return mu32_LastReapedFrame; }

 private:
  bool IsListed(const BinkVideo* video) const;
  BinkVideo* Start(BinkVideo* video, bool picture);

  BinkVideo* mp_Last = nullptr;
  std::vector<BinkVideo*> m_Videos;
  uint32_t mu32_ReapedPresented = 0;
  uint32_t mu32_LastReapedFrame = 0;
};

// The frame pipeline's full-screen frame renderer, or null (no renderer).
zev::ScreenVideoFrames* GetFrameRenderer();
// The engine's video-owns-display flag.
void SetVideoOwnsDisplay(bool on);

extern com::ClassDescriptor g_BinkPlayerDescriptor;

}  // namespace bink
