#pragma once
// The engine clock and the per-frame time step. Seconds come from the
// performance counter, from one origin taken at start-up. Each engine frame
// derives the step (measured, forced by "forcedtframes", or 1/60 s on the
// first frame) clamped to "maxdtframes", and advances the game time by it
// unless the game time is paused. Main thread only: a thread that renders a
// frame handed over to it reads the times it was handed with that frame
// (HandedFrameTimes), never the main thread's, which go on changing (the
// world's apply pass runs its modifiers at sub-steps).
#include <cstdint>

struct FrameTimer {
  int64_t m_Origin = 0;
  double m_InverseFrequency = 0.0;
  float m_LastFrameTime = 0.0f;
  float m_FrameStep = 0.0f;
  float m_GameTime = 0.0f;
  uint32_t m_GameTimePaused = 0;
  float m_GameTimeScale = 1.0f;  // read and written by the script time functions only
  uint32_t m_FirstFrame = 1;
  float m_RenderWaitTime = 0.0f;
};

extern FrameTimer g_FrameTimer;

void TIM_Init();
float TIM_GetTime();
double TIM_GetTimeDouble();
// Steps the clock for a new frame; returns the frame step it published.
float TIM_UpdateFrameTime();
// The next frame is a first frame again; the game time scale becomes 1.
void TIM_ResetFrameClock();
void TIM_SetRenderWaitTime(float seconds);
float TIM_GetRenderWaitTime();

// The frame times a thread was handed with the frame it works on.
struct FrameTimes {
  float m_FrameStep = 0.0f;
  float m_GameTime = 0.0f;
};

namespace timer_detail {
// Null on a thread that has not been handed a frame: it reads the engine
// frame's own times.
inline thread_local const FrameTimes* t_pHandedTimes = nullptr;
}  // namespace timer_detail

inline float TIM_GetFrameStep() {
  const FrameTimes* handed = timer_detail::t_pHandedTimes;
  return handed ? handed->m_FrameStep : g_FrameTimer.m_FrameStep;
}
inline float TIM_GetGameTime() {
  const FrameTimes* handed = timer_detail::t_pHandedTimes;
  return handed ? handed->m_GameTime : g_FrameTimer.m_GameTime;
}

// While it lives, the constructing thread reads the given times (owned by
// the caller, unchanged until the scope ends) as its frame step and game
// time. Scopes nest.
class HandedFrameTimes {
 public:
  explicit HandedFrameTimes(const FrameTimes& times) : mp_Outer(timer_detail::t_pHandedTimes) {
    timer_detail::t_pHandedTimes = &times;
  }
  ~HandedFrameTimes() { timer_detail::t_pHandedTimes = mp_Outer; }
  HandedFrameTimes(const HandedFrameTimes&) = delete;
  HandedFrameTimes& operator=(const HandedFrameTimes&) = delete;

 private:
  const FrameTimes* mp_Outer;
};

// The counter the clock reads: the performance counter, or a test's own
// (null restores the performance counter). Call TIM_Init after changing it.
using TimerCounterSource = int64_t (*)();
void TIM_SetCounterSource(TimerCounterSource source, int64_t frequency);
