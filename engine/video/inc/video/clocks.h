#pragma once
// The clocks that pace an engine video: a clock the video object advances
// by the frame time (manual), and one that follows the play position of a
// sound instance while it runs.
#include <cstdint>

#include "videoplayer/interfaces.h"

namespace vip {

class Clock_Manual final : public videoplayer::Clock {
 public:
  void Reset(bool running, int32_t pauseCount, double time) override;
  void Start() override { mb_Running = true; }
  void Stop() override;
  void Pause(bool on) override;
  void SetPauseCount(int32_t count) override { mi32_PauseCount = count < 0 ? 0 : count; }
  // Only while running.
  void SetTime(double seconds) override;
  double GetTime() override { return mf_Time; }
  bool IsRunning() override { return mb_Running; }
  bool IsPaused() override { return mi32_PauseCount > 0; }

 private:
  bool mb_Running = false;
  int32_t mi32_PauseCount = 0;
  float mf_Time = 0.0f;
};

// While running and not paused its time is the sound instance's play
// position: the time given to SetTime is overwritten, and pausing freezes
// the position reached. Without a sound library it reads 0.
class Clock_SoundInstance final : public videoplayer::Clock {
 public:
  void SetInstance(uint32_t instance) { mu32_Instance = instance; }
  uint32_t GetInstance() const { return mu32_Instance; }

  void Reset(bool running, int32_t pauseCount, double time) override;
  void Start() override;
  void Stop() override;
  void Pause(bool on) override;
  void SetPauseCount(int32_t count) override;
  void SetTime(double seconds) override;
  double GetTime() override;
  bool IsRunning() override { return mb_Running; }
  bool IsPaused() override { return mi32_PauseCount > 0; }

 private:
  bool Follows() const { return mb_Running && mi32_PauseCount <= 0; }
  void ReadPosition();

  uint32_t mu32_Instance = 0;
  bool mb_Running = false;
  int32_t mi32_PauseCount = 0;
  double md_Time = 0.0;
};

}  // namespace vip
