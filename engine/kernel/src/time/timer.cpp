/*
 * Keeps the engine's clock and the frame step. A tick counter, either the system's or a
 * replacement source, is turned into seconds since TIM_Init; each call of TIM_UpdateFrameTime then
 * measures the step since the previous one, limits it and advances the game time. The state lives
 * in g_FrameTimer and is not locked.
 */
#include "kernel/time/timer.h"

#include "kernel/app/options.h"
#include "win32/system.h"

FrameTimer g_FrameTimer;

namespace {

TimerCounterSource g_CounterSource = nullptr;
int64_t g_SourceFrequency = 0;

int64_t ReadCounter() {
  if (g_CounterSource) return g_CounterSource();
  win32::LARGE_INTEGER counter;
  win32::QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

int64_t ReadFrequency() {
  if (g_CounterSource) return g_SourceFrequency;
  win32::LARGE_INTEGER frequency;
  win32::QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

}  // namespace

// Call TIM_Init afterwards: the origin and the inverse frequency still belong to the former
// source.
void TIM_SetCounterSource(TimerCounterSource source, int64_t frequency) {
  g_CounterSource = source;
  g_SourceFrequency = frequency;
}

void TIM_Init() {
  g_FrameTimer.m_Origin = ReadCounter();
  const int64_t frequency = ReadFrequency();
  // A frequency of zero or less gives a factor of 0, so the time stays at 0 instead of dividing by
  // zero. It must be set before TIM_GetTime below uses it.
  g_FrameTimer.m_InverseFrequency = frequency > 0 ? 1.0 / static_cast<double>(frequency) : 0.0;
  g_FrameTimer.m_LastFrameTime = TIM_GetTime();
  g_FrameTimer.m_GameTime = g_FrameTimer.m_LastFrameTime;
}

double TIM_GetTimeDouble() {
  return static_cast<double>(ReadCounter() - g_FrameTimer.m_Origin) * g_FrameTimer.m_InverseFrequency;
}

float TIM_GetTime() { return static_cast<float>(TIM_GetTimeDouble()); }

float TIM_UpdateFrameTime() {
  FrameTimer& t = g_FrameTimer;
  const float forced = app::g_Options.m_ForcedFrameTime;
  const float maximum = app::g_Options.m_MaxFrameTime;
  // There is no earlier frame to measure from, so the step is the forced one or a sixtieth of a
  // second, and the game time restarts at the clock.
  if (t.m_FirstFrame) {
    t.m_FirstFrame = 0;
    t.m_FrameStep = forced != 0.0f ? forced : 0.016666668f;
    t.m_LastFrameTime = TIM_GetTime();
    t.m_GameTime = t.m_LastFrameTime;
    return t.m_FrameStep;
  }
  // A forced step is clamped too: with a maximum of 0.1, a step of 0.5 becomes 0.1.
  float step = forced != 0.0f ? forced : TIM_GetTime() - t.m_LastFrameTime;
  // Written so that a step that is not a number is clamped too.
  if (!(maximum - step >= 0.0f)) step = maximum;
  t.m_FrameStep = step;
  // Taken after the clamp: time lost in a stall is dropped.
  t.m_LastFrameTime = TIM_GetTime();
  if (!t.m_GameTimePaused) t.m_GameTime += step;
  return step;
}

void TIM_ResetFrameClock() {
  g_FrameTimer.m_FirstFrame = 1;
  g_FrameTimer.m_GameTimeScale = 1.0f;
}

void TIM_SetRenderWaitTime(float seconds) { g_FrameTimer.m_RenderWaitTime = seconds; }

float TIM_GetRenderWaitTime() { return g_FrameTimer.m_RenderWaitTime; }
