#pragma once
// A video player as scripts drive it: the player a world object shows,
// with its queue of extracts and the conversions of its current extract.
// Handed out by the renderer services for an object's key; scripts never
// create or destroy one. Positions are seconds when 0 or more and minus a
// frame number when negative.
#include <cstdint>

namespace renderer {

class VideoPlayerControl {
 public:
  // 0 sends the sound to the default output.
  virtual void SetSoundInstance(uint32_t instance) = 0;
  virtual void SetSoundOffset(float seconds) = 0;
  // Empties the queue; below 1 the default capacity of 8.
  virtual bool SetQueueCapacity(int32_t capacity) = 0;
  virtual void ClearQueue() = 0;
  // Drops the extracts already played.
  virtual void FlushQueue() = 0;
  // The ring index of the new extract, -1 when the queue is full.
  virtual int32_t QueueExtractWithKey(uint32_t videoKey, float start, float end, float third, float fourth) = 0;
  virtual int32_t GetExtractNb() = 0;
  virtual int32_t GetRemainingExtractNb() = 0;
  virtual int32_t GetExtractHandle(int32_t position) = 0;
  virtual int32_t GetCurrentExtractHandle() = 0;
  virtual int32_t GetExtractPosition(int32_t handle) = 0;
  virtual void Play() = 0;
  virtual void Stop() = 0;
  // Pauses nest.
  virtual void Pause(bool pause) = 0;
  virtual bool IsPlaying() = 0;
  virtual bool IsPaused() = 0;
  virtual bool IsFinished() = 0;
  virtual bool Finish() = 0;
  virtual bool Seek(float position) = 0;
  virtual int32_t GetCurrentFrame() = 0;
  virtual float GetCurrentTime() = 0;

  // The current extract; the queries below need one.
  virtual bool HasCurrentExtract() = 0;
  virtual float GetFrameRate() = 0;
  virtual int32_t GetFrameNb() = 0;
  virtual float GetDuration() = 0;
  virtual int32_t CheckFrame(int32_t frame) = 0;
  virtual float CheckTime(float time) = 0;
  virtual int32_t ConvertTimeToFrame(float time) = 0;
  virtual float ConvertFrameToTime(int32_t frame) = 0;
  virtual int32_t ConvertToFrame(float position) = 0;
  virtual float ConvertToTime(float position) = 0;

 protected:
  ~VideoPlayerControl() = default;
};

}  // namespace renderer
