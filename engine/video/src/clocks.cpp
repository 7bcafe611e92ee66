/*
 * Implements two clocks for video timing: one holds a time set by its caller, the other reads its
 * time from a playing sound instance. Both count nested pauses, and stopping either sets its time
 * back to zero.
 */
#include "video/clocks.h"

#include "slib/ai.h"

namespace vip {

// Stop zeroes the time, so it has to run before the new time is stored. The field is written
// directly because SetTime ignores values while the clock is stopped.
void Clock_Manual::Reset(bool running, int32_t pauseCount, double time) {
  Stop();
  SetPauseCount(pauseCount);
  mf_Time = static_cast<float>(time);
  if (running) Start();
}

void Clock_Manual::Stop() {
  mb_Running = false;
  mf_Time = 0.0f;
}

void Clock_Manual::Pause(bool on) { SetPauseCount(mi32_PauseCount + (on ? 1 : -1)); }

void Clock_Manual::SetTime(double seconds) {
  if (mb_Running) mf_Time = static_cast<float>(seconds);
}

void Clock_SoundInstance::ReadPosition() {
  slib::ai* sound = slib::g_pAi.Get();
  md_Time = sound ? static_cast<double>(sound->InstanceGetPlayTime(mu32_Instance, true)) : 0.0;
}

void Clock_SoundInstance::Reset(bool running, int32_t pauseCount, double time) {
  Stop();
  SetPauseCount(pauseCount);
  md_Time = time;
  if (running) Start();
}

void Clock_SoundInstance::Start() {
  mb_Running = true;
  if (Follows()) ReadPosition();
}

void Clock_SoundInstance::Stop() {
  mb_Running = false;
  md_Time = 0.0;
}

void Clock_SoundInstance::Pause(bool on) { SetPauseCount(mi32_PauseCount + (on ? 1 : -1)); }

void Clock_SoundInstance::SetPauseCount(int32_t count) {
  // The position is taken before a pause freezes it.
  if (Follows()) ReadPosition();
  // An unmatched resume, 0 - 1 = -1, is held at 0, so the next pause still counts.
  mi32_PauseCount = count < 0 ? 0 : count;
  if (Follows()) ReadPosition();
}

void Clock_SoundInstance::SetTime(double seconds) {
  if (!mb_Running) return;
  md_Time = seconds;
  if (Follows()) ReadPosition();
}

double Clock_SoundInstance::GetTime() {
  if (Follows()) ReadPosition();
  return md_Time;
}

}  // namespace vip
