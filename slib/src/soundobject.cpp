/*
 * Carries a sound through its life: set up from a descriptor, started, paused, stopped and finally
 * handed to the engine as finished. RequestState keeps one pending request, the latest, for
 * ApplyRequest to carry out, except that destruction happens at once. Volume, pitch and filter
 * changes gather over a frame; Update adds the pause attenuations and CommitLevels fixes the
 * volume and rate, then resets the gathering for the next frame. Pausing works by reason bits, and
 * the sound resumes when the last one is cleared.
 */
#include "slib/soundobject.h"

#include <cmath>

#include "kernel/time/timer.h"
#include "slib/engine.h"
#include "slib/handles.h"
#include "slib/sounddescriptor.h"
#include "slib/snfocclusion.h"
#include "slib/wavedata.h"

namespace slib {

namespace {
constexpr float kNoTime = 1e-7f;
}

SoundObject::~SoundObject() {
  if (OcclusionHook* hook = g_pOcclusionHook) hook->OnSoundDestroyed(this);
  FreeMarkers();
}

// Zero stands for no scheduled start, with a small tolerance for rounding.
bool SoundObject::HasScheduledStart() const { return std::fabs(m_ScheduledStart) > kNoTime; }

void SoundObject::Start(uint32_t loop) {
  m_Loop = loop;
  m_State = kPlaying;
}

void SoundObject::Stop() {
  m_PauseReasons &= 0xEFFFF010u;
  m_ScheduledStart = 0.0f;
  m_State = kStopped;
}

// Gives -1 for a looping sound and 0 without a usable file. 88200 samples at 44100 give 2 seconds.
float SoundObject::GetDuration() {
  if (m_Loop) return -1.0f;
  const WaveData* wave = GetCurrentFile();
  if (!wave || !wave->sampleRate) return 0.0f;
  return static_cast<float>(wave->sampleCount) / static_cast<float>(wave->sampleRate);
}

void SoundObject::CommitLevels() {
  // Without an Update since the last commit the committed values stay, so a second call does not
  // replace them with neutral ones.
  if (m_Flags & kLevelsAccumulated) {
    m_CommittedVolume = m_VolumeOffset + m_BaseVolume;
    m_CommittedRate = static_cast<int32_t>(static_cast<float>(m_SampleRate) * GetPitchRatio());
  }
  m_Flags &= ~kLevelsAccumulated;
  m_FilterMode = -1;
  m_LowPass = 20000.0f;
  m_HighPass = 50.0f;
  m_VolumeOffset = 0;
  m_PitchFactor = 1.0f;
}

uint32_t SoundObject::Poll(Engine* engine) {
  UpdatePosition(engine);
  Update(engine);
  return GetSoundStatus();
}

uint32_t SoundObject::Update(Engine* engine) {
  // The pause levels' attenuations, once per frame, on the objects that
  // carry their markers.
  if (!(m_Flags & kLevelsAccumulated) && engine)
    for (uint32_t level = 0; level < 3; ++level)
      if (m_Flags & (4u << level)) m_VolumeOffset += engine->GetPauseAttenuation(level);
  m_Flags |= kLevelsAccumulated;
  if (m_Flags & (kMarkersScript | kMarkersAnimation)) CollectMarkers();
  // Keeps the high-pass at least 50 below the low-pass: with a low-pass of 1000, 980 becomes 950.
  if (m_HighPass > m_LowPass - 50.0f) m_HighPass = m_LowPass - 50.0f;
  return 0;
}

void SoundObject::Destroy() {
  // A cached occlusion answer must not outlive the sound: a later sound at
  // the same address would inherit it.
  if (OcclusionHook* hook = g_pOcclusionHook) hook->OnSoundDestroyed(this);
  if (m_pCallback) m_pCallback(this, m_pUserData);
  if (m_HandleState) FreeHandle(this);
  FreeMarkers();
  m_Request = kDestroy;
  // A repeated call ends here, so the sound is pushed as finished once.
  if (m_State == kDestroyed) return;
  m_State = kDestroyed;
  if (g_Engine) g_Engine->PushFinished(this);
}

uint32_t SoundObject::InitFromDescriptor(SoundDescriptor* descriptor, uint32_t argument) {
  m_pDescriptor = descriptor;
  if (const WaveData* wave = descriptor ? descriptor->GetWaveData() : nullptr) {
    m_SampleRate = wave->sampleRate;
    m_Channels = wave->channels;
  }
  CommitLevels();
  m_State = kCreated;
  if (descriptor && (descriptor->us_Flags & SoundDescriptor::kIgnorePauseLevel0)) m_Flags |= kIgnorePause4;
  if (descriptor && (descriptor->us_Flags & SoundDescriptor::kIgnorePauseLevel1)) m_Flags |= kIgnorePause8;
  // When Init fails the sound has already been destroyed by the time 0 is returned.
  if (Init(g_Engine, argument)) return 1;
  Destroy();
  return 0;
}

uint32_t SoundObject::FilterPauseReasons(uint32_t reasons) const {
  // The exemptions come off first: 0x6 with kIgnorePause4 becomes 0x2, which the owner test can
  // then drop.
  if (m_Flags & kIgnorePause4) reasons &= ~0x4u;
  if (m_Flags & kIgnorePause8) reasons &= ~0x8u;
  // The owner exempt from the owner pause keeps its sounds going.
  if (reasons == 0x2 && g_Engine && g_Engine->SparedByOwnerPause(GetOwnerObject())) reasons = 0;
  return reasons & kPauseMask;
}

void SoundObject::Pause(uint32_t reasons) {
  reasons = FilterPauseReasons(reasons);
  if (!m_PauseReasons && reasons) OnPause(reasons);
  m_PauseReasons |= reasons;
}

void SoundObject::Resume(uint32_t reasons) {
  const bool wasPaused = m_PauseReasons != 0;
  m_PauseReasons &= ~(reasons & kPauseMask);
  // With reasons 0x2 and 0x4 held, resuming 0x2 leaves 0x4 and the sound stays paused.
  if (wasPaused && !m_PauseReasons && (m_State == kPlaying || m_State == kStopping)) OnResume(reasons);
}

void SoundObject::RequestState(uint32_t request) {
  if (request == kStop || request == 3 || request == kDestroy) m_ScheduledStart = 0.0f;
  if (m_State == kDestroyed) return;
  m_Request = request;
  if (request == kDestroy) Destroy();
}

void SoundObject::ApplyRequest() {
  const uint32_t request = m_Request;
  // Cleared before acting, so a request made during Start or Stop is not lost.
  m_Request = kNone;
  switch (request) {
    case kPlay:
      if (!HasScheduledStart() && m_State != kPlaying) Start(m_Loop);
      break;
    case kStop:
      if (m_State != kStopped && m_State != kStopping) Stop();
      break;
    case kDestroy:
      m_Flags |= kReleaseWhenFinished;
      Stop();
      break;
    default: break;
  }
}

// Stores an absolute time: a delay of 0.5 at time 12 gives 12.5. A delay near zero cancels a
// pending start and asks to play instead.
void SoundObject::SetStartDelay(float seconds) {
  if (std::fabs(seconds) <= kNoTime) {
    const bool pending = HasScheduledStart();
    m_ScheduledStart = 0.0f;
    if (pending && m_State != kDestroyed) RequestState(kPlay);
    return;
  }
  m_ScheduledStart = TIM_GetTime() + seconds;
}

void SoundObject::SetPriorityRank(int16_t rank) {
  m_PriorityRank = rank;
  if (g_Engine) g_Engine->MarkPriorityOrderDirty();
}

float SoundObject::GetPitchRatio() const {
  const float r = m_Pitch * m_PitchFactor;
  return r < 0.001f ? 0.001f : (r > 20.0f ? 20.0f : r);
}

float SoundObject::GetPlayTime(bool absolute) {
  const WaveData* wave = GetCurrentFile();
  if (!wave || !wave->sampleRate) return 0.0f;
  return static_cast<float>(GetPlayPosition(absolute)) / static_cast<float>(wave->sampleRate);
}

uint32_t SoundObject::GetSoundStatus() {
  // Pausing outranks a pending start, and both outrank the sound's own status.
  if (IsPaused()) return 4;
  if (HasScheduledStart() || m_Request == kPlay) return 1;
  return GetStatus();
}

}  // namespace slib
