#pragma once
// The video manager as event tracks use it ("vip::TrackVideo", bound under
// "vip::TrackVideoInterface" while the manager lives), and the clock a
// track paces a video with.
#include <cstdint>

#include "kernel/services/videotrack.h"
#include "videoplayer/interfaces.h"

namespace vip {

// A clock the track sets the time of. Its counter (the player's pause
// count) never goes below 0.
class TrackVideoClock final : public videoplayer::Clock {
 public:
  // Reset, then the counter and the time; plays when asked.
  void Reset(bool play, int32_t counter, double time) override;
  void Start() override { mb_Playing = true; }
  // Stops and goes back to time 0.
  void Stop() override;
  // One step of the counter: up, or down while above 0.
  void Pause(bool forward) override;
  void SetPauseCount(int32_t counter) override { mi32_Counter = counter < 0 ? 0 : counter; }
  void SetTime(double seconds) override { mf_Time = static_cast<float>(seconds); }
  double GetTime() override { return mf_Time; }
  bool IsRunning() override { return mb_Playing; }
  bool IsPaused() override { return mi32_Counter > 0; }

  int32_t GetCounter() const { return mi32_Counter; }

 private:
  bool mb_Playing = false;
  int32_t mi32_Counter = 0;
  float mf_Time = 0.0f;
};

extern com::ClassDescriptor g_TrackVideoDescriptor;

class Manager;

// Made and bound by the video manager, which outlives it.
class TrackVideoService final : public TrackVideoInterface {
 public:
  explicit TrackVideoService(Manager& manager) : m_Manager(manager) {}
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_TrackVideoDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<TrackVideoInterface>(this, id); }
  TrackVideo* LoadVideo(big::Key key) override;
  uint32_t GetVideoId(TrackVideo* video) override;
  void AddVideo(TrackVideo* video) override;
  bool ShowVideo(TrackVideo* video, uint32_t slot) override;
  void HideSlot(uint32_t slot) override;
  void Play(TrackVideo* video) override;
  void Resume(TrackVideo* video) override;
  void Stop(TrackVideo* video) override;
  bool IsPlaying(TrackVideo* video) override;
  bool HasPlayer(TrackVideo* video) override;
  TrackClock* CreateClock() override;
  void DestroyClock(TrackClock* clock) override;
  // Null gives the video its own clock back.
  void AttachClock(TrackVideo* video, TrackClock* clock) override;
  void SetClockTime(TrackClock* clock, double seconds) override;
  // No world visual shows a video screen yet: null.
  TrackVideo* GetScreenVideo(Gao*) override { return nullptr; }

 private:
  Manager& m_Manager;
};

// Binds and unbinds the service (the manager does, while it lives).
void BindTrackVideo(Manager& manager);
void UnbindTrackVideo();

}  // namespace vip
