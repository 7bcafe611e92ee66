/*
 * Implements the whole playback interface with fixed answers: commands have empty bodies, queries
 * return constants and the class adds no fields, so no call changes what a later one returns.
 * Together the answers describe an empty queue whose playback is over: counts and times are 0,
 * handles and positions are -1.
 */
#pragma once
// A video player control that does nothing and answers zero, for tests that
// only need one to be found.
#include "kernel/services/videoplayercontrol.h"

namespace videotest {

class InertPlayerControl : public renderer::VideoPlayerControl {
 public:
  virtual ~InertPlayerControl() = default;
  void SetSoundInstance(uint32_t) override {}
  void SetSoundOffset(float) override {}
  bool SetQueueCapacity(int32_t) override { return false; }
  void ClearQueue() override {}
  void FlushQueue() override {}
  // Takes nothing in, so GetExtractNb still answers 0 after it; -1 keeps the result distinct from
  // an index or handle of 0.
  int32_t QueueExtractWithKey(uint32_t, float, float, float, float) override { return -1; }
  int32_t GetExtractNb() override { return 0; }
  int32_t GetRemainingExtractNb() override { return 0; }
  int32_t GetExtractHandle(int32_t) override { return -1; }
  int32_t GetCurrentExtractHandle() override { return -1; }
  int32_t GetExtractPosition(int32_t) override { return -1; }
  void Play() override {}
  void Stop() override {}
  void Pause(bool) override {}
  bool IsPlaying() override { return false; }
  bool IsPaused() override { return false; }
  // True even before Play, so a loop that waits for the end exits at once.
  bool IsFinished() override { return true; }
  bool Finish() override { return true; }
  bool Seek(float) override { return false; }
  int32_t GetCurrentFrame() override { return 0; }
  float GetCurrentTime() override { return 0.0f; }
  bool HasCurrentExtract() override { return false; }
  float GetFrameRate() override { return 0.0f; }
  int32_t GetFrameNb() override { return 0; }
  float GetDuration() override { return 0.0f; }
  // The argument is dropped, not clamped: CheckFrame(12) gives 0.
  int32_t CheckFrame(int32_t) override { return 0; }
  float CheckTime(float) override { return 0.0f; }
  int32_t ConvertTimeToFrame(float) override { return 0; }
  float ConvertFrameToTime(int32_t) override { return 0.0f; }
  int32_t ConvertToFrame(float) override { return 0; }
  float ConvertToTime(float) override { return 0.0f; }
};

}  // namespace videotest
