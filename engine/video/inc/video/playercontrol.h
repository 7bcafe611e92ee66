#pragma once
// What scripts drive of a video object: its player's queue, play state and
// the conversions of its current extract. Lives inside its video object and
// is handed out only while the object has a player.
#include "kernel/services/videoplayercontrol.h"

namespace videoplayer {
class Extract;
class Player;
}  // namespace videoplayer

namespace vip {

class VideoObject;

class PlayerControl final : public renderer::VideoPlayerControl {
 public:
  explicit PlayerControl(VideoObject& video) : m_Video(video) {}

  void SetSoundInstance(uint32_t instance) override;
  void SetSoundOffset(float seconds) override;
  bool SetQueueCapacity(int32_t capacity) override;
  void ClearQueue() override;
  void FlushQueue() override;
  int32_t QueueExtractWithKey(uint32_t videoKey, float start, float end, float third, float fourth) override;
  int32_t GetExtractNb() override;
  int32_t GetRemainingExtractNb() override;
  int32_t GetExtractHandle(int32_t position) override;
  int32_t GetCurrentExtractHandle() override;
  int32_t GetExtractPosition(int32_t handle) override;
  void Play() override;
  void Stop() override;
  void Pause(bool pause) override;
  bool IsPlaying() override;
  bool IsPaused() override;
  bool IsFinished() override;
  bool Finish() override;
  bool Seek(float position) override;
  int32_t GetCurrentFrame() override;
  float GetCurrentTime() override;

  bool HasCurrentExtract() override;
  float GetFrameRate() override;
  int32_t GetFrameNb() override;
  float GetDuration() override;
  int32_t CheckFrame(int32_t frame) override;
  float CheckTime(float time) override;
  int32_t ConvertTimeToFrame(float time) override;
  float ConvertFrameToTime(int32_t frame) override;
  int32_t ConvertToFrame(float position) override;
  float ConvertToTime(float position) override;

 private:
  videoplayer::Player& Player() const;
  const videoplayer::Extract& Current() const;

  VideoObject& m_Video;
};

}  // namespace vip
