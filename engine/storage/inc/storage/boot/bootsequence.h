#pragma once
// The boot sequence: a fixed list of steps (two videos played to their
// end, a picture shown for a few seconds with a fade in and out) run by
// the thread "BootSequence" beside the first frames. It also tells the
// world loader when loading may begin: once the picture is fully shown,
// and in any case when the sequence ends.
//
// The thread body is one pass at a time (RunPass), which says how long to
// wait before the next; the thread waits on its stop event for that long,
// so that a stop ends it at once. A test calls passes directly under a
// replaceable clock.
#include <atomic>
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/thread/enginethread.h"
#include "win32/types.h"

namespace bootEnvironment {

struct BootStep {
  enum Kind : uint32_t { kNothing = 0, kVideo = 1, kPicture = 2, kEnd = 4 };
  uint32_t mu32_Kind;
  big::Key m_Key;
  void* mp_Video;
  void* mp_Texture;
  float mf_Duration;  // negative: a video runs to its end
};

class BootSequence : public EngineThread {
 public:
  static constexpr uint32_t kStepCount = 5;
  static constexpr uint32_t kStackSize = 0x4000;
  static constexpr uint32_t kFrameSleepMs = 33;
  static constexpr uint32_t kIdleSleepMs = 1000;
  static constexpr float kPictureRatio = 1.7777778f;
  static constexpr int32_t kFadeStep = 15;

  // Requests the steps' videos and pictures and registers the pictures;
  // the thread is started by Start.
  BootSequence();
  ~BootSequence() override;
  BootSequence(const BootSequence&) = delete;
  BootSequence& operator=(const BootSequence&) = delete;

  bool Start(uint32_t processor, uint32_t priorityKind);
  uint32_t Run() override;
  // Ends the thread's current wait and its loop; the destructor joins it.
  void RequestStop();
  // Passes the thread has run.
  uint32_t GetPassCount() const { return mu32_Passes.load(); }
  // Videos the display started (loaded ones whose step began).
  uint32_t GetPlayedVideoCount() const { return mu32_PlayedVideos.load(); }

  // One pass of the thread body; the milliseconds to sleep before the
  // next, or 0 once the end step is reached (the loading flag is then set).
  uint32_t RunPass();
  bool IsDone() const { return StepKind(mu32_Step.load()) == BootStep::kEnd; }
  bool AllowsLoading() const { return mb_LoadingAllowed.load(); }
  uint32_t GetStep() const { return mu32_Step.load(); }
  int32_t GetAlpha() const { return mi32_Alpha; }
  int32_t GetAlphaStep() const { return mi32_AlphaStep; }
  const BootStep& GetStepRecord(uint32_t i) const { return ma_Steps[i]; }
  // The picture's rectangle from the top-left corner at the ratio 16:9.
  static void PictureRect(uint32_t width, uint32_t height, float* outWidth, float* outHeight);

 private:
  // The thread is started only through Start() above, with its own name,
  // processor and priority; the general form stays hidden.
  using EngineThread::Start;
  uint32_t StepKind(uint32_t step) const { return step < kStepCount ? ma_Steps[step].mu32_Kind : BootStep::kEnd; }
  bool IsStepDone(BootStep& step, float now);
  void StartStep(BootStep& step);
  void ReleasePictures();

  BootStep ma_Steps[kStepCount];
  // Read by the frame and the world loader on the main thread.
  std::atomic<uint32_t> mu32_Step{0};
  std::atomic<bool> mb_LoadingAllowed{false};
  std::atomic<bool> mb_Stop{false};
  std::atomic<uint32_t> mu32_Passes{0};
  std::atomic<uint32_t> mu32_PlayedVideos{0};
  win32::HANDLE m_StopEvent;
  float mf_StepStart = 0.0f;
  int32_t mi32_Alpha = 0;
  int32_t mi32_AlphaStep = 0;
};

}  // namespace bootEnvironment
