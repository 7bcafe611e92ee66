#pragma once
// The engine clock and the per-frame time step. Seconds come from the
// performance counter, from one origin taken at start-up. Each engine frame
// derives the step (measured, forced by "forcedtframes", or 1/60 s on the
// first frame) clamped to "maxdtframes", and advances the game time by it
// unless the game time is paused. Main thread only; other threads read the
// values of the frame in progress.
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
void TIM_UpdateFrameTime();
// The next frame is a first frame again; the game time scale becomes 1.
void TIM_ResetFrameClock();
void TIM_SetRenderWaitTime(float seconds);
float TIM_GetRenderWaitTime();

inline float TIM_GetFrameStep() { return g_FrameTimer.m_FrameStep; }
inline float TIM_GetGameTime() { return g_FrameTimer.m_GameTime; }

// The counter the clock reads: the performance counter, or a test's own
// (null restores the performance counter). Call TIM_Init after changing it.
using TimerCounterSource = int64_t (*)();
void TIM_SetCounterSource(TimerCounterSource source, int64_t frequency);
