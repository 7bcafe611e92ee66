/*
 * Provides two sounds that advance a play position without producing audio themselves. BlankSound
 * counts frame time up to a duration taken from its descriptor. EmulatedSound stands in for a real
 * player: TakeOver copies the player's wave and position, Update moves them on by pitch and frame
 * time, and HandOver seeks a player to the place reached. Both stop by clearing m_Playing, which
 * Update returns.
 */
#include "slib/blanksound.h"

#include "slib/engine.h"
#include "slib/sounddescriptor.h"
#include "slib/wavedata.h"

namespace slib {

uint32_t BlankSound::Init(Engine* engine, uint32_t) {
  if (!InitBase(engine, m_Priority)) return 0;
  const auto* blank = m_pDescriptor && m_pDescriptor->GetKind() == BlankDescriptor::kKind
                          ? static_cast<const BlankDescriptor*>(m_pDescriptor)
                          : nullptr;
  // Without a blank descriptor the sound lasts one second.
  m_Duration = blank ? blank->m_Duration : 1.0f;
  m_PlayTime = 0.0f;
  m_SampleRate = kSampleRate;
  m_Channels = 1;
  return 1;
}

void BlankSound::Start(uint32_t loop) {
  SoundObject::Start(loop);
  m_Playing = 1;
}

void BlankSound::Stop() {
  SoundObject::Stop();
  m_Playing = 0;
}

uint32_t BlankSound::Update(Engine* engine) {
  MixingSoundObject::Update(engine);
  if (m_Playing && engine) {
    m_PlayTime += engine->GetFrameTime();
    // A looping sound lets m_PlayTime run past the duration; GetPlayPosition does the wrapping.
    // Otherwise the time is held at the end.
    if (!m_Loop && m_PlayTime >= m_Duration) {
      m_PlayTime = m_Duration;
      m_Playing = 0;
    }
  }
  return m_Playing;
}

// A time at or past the end is ignored and the position kept.
void BlankSound::SetSeekTime(float seconds) {
  if (seconds < m_Duration) m_PlayTime = seconds;
}

void BlankSound::Seek(uint32_t samples) {
  const float seconds = static_cast<float>(samples) / static_cast<float>(m_SampleRate);
  // Unlike SetSeekTime, this accepts the end itself; a sound without loop then finishes at its
  // next Update.
  if (seconds <= m_Duration) m_PlayTime = seconds;
}

uint32_t BlankSound::GetPlayPosition(bool absolute) {
  const uint32_t t = static_cast<uint32_t>(m_PlayTime * static_cast<float>(m_SampleRate));
  const uint32_t length = static_cast<uint32_t>(m_Duration * static_cast<float>(m_SampleRate));
  // With a 2 second loop and 5 seconds played, the relative position is 1 second in samples. The
  // length test avoids a division by zero.
  if (!absolute && m_Loop && length) return t % length;
  return t;
}

uint32_t EmulatedSound::Init(Engine* engine, uint32_t) { return InitBase(engine, m_Priority); }

void EmulatedSound::TakeOver(SoundObject* player) {
  if (!player) return;
  m_pWave = player->GetCurrentFile();
  // m_Total is the absolute count and m_PlayPosition the place within the current wave.
  m_Total = player->GetPlayPosition(true);
  m_PlayPosition = player->GetPlayPosition(false);
  m_ScheduledStart = player->m_ScheduledStart;
  if (m_pWave) {
    m_SampleRate = m_pWave->sampleRate;
    m_Channels = m_pWave->channels;
  }
}

void EmulatedSound::HandOver(SoundObject* player) {
  if (!player) return;
  player->m_Loop = m_Loop;
  player->Seek(m_PlayPosition);
}

void EmulatedSound::Stop() {
  if (!m_Playing) return;
  m_Playing = 0;
  SoundObject::Stop();
}

uint32_t EmulatedSound::Update(Engine* engine) {
  MixingSoundObject::Update(engine);
  if (m_Playing != 1 || !engine) return m_Playing;
  const uint32_t rate = m_pWave ? m_pWave->sampleRate : 0;
  // At pitch 1, a frame of 1/64 s and 48000 Hz, the step is 750 samples; fractions are dropped.
  // Without a wave it is 0.
  const uint32_t step = static_cast<uint32_t>(GetPitchRatio() * engine->GetFrameTime() * static_cast<float>(rate));
  m_PlayPosition += step;
  m_Total += step;
  const uint32_t length = m_pWave ? m_pWave->sampleCount : 0;
  if (m_PlayPosition <= length) return m_Playing;
  if (m_Loop || m_ListActive) {
    // The overshoot is carried on: position 1030 in a wave of 1000 samples becomes 30, in the same
    // wave or in the next list entry. A list with no next entry ends the sound.
    m_PlayPosition -= length;
    if (m_ListActive) {
      if (const WaveData* next = NextEntry()) {
        m_pWave = next;
        return m_Playing;
      }
    } else {
      return m_Playing;
    }
  }
  m_Playing = 0;
  return m_Playing;
}

void EmulatedSound::SetSeekTime(float seconds) {
  const uint32_t rate = m_pWave ? m_pWave->sampleRate : 0;
  Seek(static_cast<uint32_t>(static_cast<float>(rate) * seconds));
}

// Unsigned wraparound makes backward seeks work too: with total 5000 and position 3000, a seek to
// 1000 leaves a total of 3000. Targets at or past the end are ignored.
void EmulatedSound::Seek(uint32_t samples) {
  if (!m_pWave || samples >= m_pWave->sampleCount) return;
  // The total follows the position: a seek forward adds what was skipped.
  m_Total += samples - m_PlayPosition;
  m_PlayPosition = samples;
}

}  // namespace slib
