#pragma once
// A queue of video extracts played one after the other. Each extract plays
// a window of its video (start and length) and may spread that window over
// a window of clock time. The owner calls Update once per frame; decoded
// frames go to the renderer.
#include <cstdint>

#include "videoplayer/interfaces.h"

namespace videoplayer {

// What a caller queues. Negative times count frames (-n is frame n).
struct ExtractDesc {
  Decoder* decoder = nullptr;
  File* file = nullptr;
  double startTime = 0.0;
  // 0 plays to the end of the video.
  double playLength = 0.0;
  // Negative: the clock's time when the extract opens.
  double clockStart = -1.0;
  // 0: the video's duration.
  double clockLength = 0.0;
  bool ownsDecoder = false;
  bool ownsFile = false;
  bool startPaused = false;
  // 0 go on, 1 stop, 2 pause on the last frame, 3 restart the extract.
  int32_t endAction = 0;
};

class Extract {
 public:
  // Resets everything, the descriptor included.
  void Reset();
  // Resets what playing it changed (open state), keeping the descriptor.
  void ResetPlayback();
  // Releases an owned decoder and file through their release functions,
  // then resets.
  void Release();

  // Called by the decoder once it opened the video.
  void SetInfo(const VideoInfo& info, Clock* clock);

  double ClampTime(double t) const;
  int32_t ClampFrame(int32_t f) const;
  int32_t TimeToFrame(double t) const;
  double FrameToTime(int32_t f) const;
  int32_t ConvertToFrame(double x) const;
  double ConvertToTime(double x) const;
  double ClockToVideoTime(double c) const;
  double VideoTimeToClock(double t) const;
  double ClockProgress(double c) const;

  double GetDuration() const { return m_Duration; }
  int32_t GetFrameCount() const { return m_Info.frameCount; }
  double GetFrameRate() const { return m_Info.frameRate; }
  const char* GetFileName() const;

  ExtractDesc m_Desc;
  VideoInfo m_Info;
  bool m_Opened = false;
  bool m_OpenAttempted = false;
  bool m_Started = false;
  bool m_FinishReported = false;
  bool m_Failed = false;
  double m_Duration = 0.0;
  double m_Start = 0.0;
  double m_Length = 0.0;
  double m_ClockStart = 0.0;
  double m_ClockLength = 0.0;
  int32_t m_StartFrame = 0;
  int32_t m_FrameSpan = 0;
};

class Player {
 public:
  // Made through the library allocator; null without an allocation hook.
  static Player* Create();
  // Releases the queue and frees the player.
  static void Destroy(Player* player);

  Player() = default;
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  bool SetQueueCapacity(int32_t capacity);
  int32_t QueueExtract(const ExtractDesc& desc);
  void ClearQueue();
  void FlushQueue();
  int32_t GetExtractNb() const { return m_Count; }
  int32_t GetRemainingExtractNb() const { return m_Remaining; }
  int32_t GetFinishedExtractNb() const { return m_Count - m_Remaining; }
  int32_t GetExtractHandle(int32_t position) const;
  int32_t GetExtractPosition(int32_t slot) const;
  int32_t GetCurrentExtractHandle() const { return m_CurrentSlot; }
  Extract* GetCurrentExtract() const { return m_pCurrent; }

  void Play();
  void Stop();
  void Pause(bool on);
  void SetPauseCount(int32_t count);
  void SetLoop(bool loop) { m_Loop = loop; }
  bool Seek(double x, bool quick);
  bool Finish();
  void Update();
  bool IsPlaying() const { return m_Playing; }
  bool IsPaused() const { return m_PauseCount > 0; }
  bool IsFinished() const;
  bool IsCurrentOpen() const { return m_pCurrent && m_pCurrent->m_Opened; }
  // Opens the current extract when it is not open yet (its first frame is
  // decoded and shown); false when it cannot be opened.
  bool EnsureOpen();
  // Closes the current extract's decoder (an outstanding background decode
  // is waited for, so nothing reads its file any more) and lets the
  // renderer's frame go; the next update or EnsureOpen opens it again.
  void CloseCurrent();

  void SetClock(Clock* clock);
  void SetRenderer(Renderer* renderer);
  Clock* GetClock() const { return m_pClock; }
  Renderer* GetRenderer() const { return m_pRenderer; }

  float m_SoundOffset = 0.0f;
  double m_ClockTime = 0.0;
  int32_t m_BackwardSeekThreshold = 16;
  int32_t m_ForwardSeekThreshold = 16;
  double m_PreviousTime = 0.0;
  double m_CurrentTime = 0.0;
  int32_t m_PreviousFrame = 0;
  int32_t m_CurrentFrame = 0;
  int32_t m_PresentedFrames = 0;
  bool m_FrameShown = false;
  bool m_AtEnd = false;
  int32_t m_PauseCount = 0;

 private:
  void ReleaseArray();
  void ReleaseStored();
  Extract* SlotExtract(int32_t slot) const;
  void Rewind();
  bool OpenCurrent(bool resume);
  bool StartCurrent();
  bool Present();
  bool FailCurrent();

  Clock* m_pClock = nullptr;
  Renderer* m_pRenderer = nullptr;
  Extract* m_pExtracts = nullptr;
  int32_t m_Capacity = 0;
  int32_t m_Count = 0;
  int32_t m_Remaining = 0;
  int32_t m_HeadSlot = 0;
  int32_t m_CurrentSlot = 0;
  bool m_Playing = false;
  bool m_Loop = false;
  Extract* m_pCurrent = nullptr;
};

}  // namespace videoplayer
