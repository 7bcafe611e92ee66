#pragma once
// Two leaf kinds that count time without a voice: BlankSound (kind 4), a
// silence of the descriptor's duration, and EmulatedSound (kind 12), which
// advances a play position as a wave player would while its container has
// virtualised it, and hands the position back. Neither uses the voice
// budget.
#include <cstdint>

#include "slib/playlistbase.h"

namespace slib {

class BlankSound final : public PlayListBase {
 public:
  static constexpr uint32_t kSampleRate = 48000;
  BlankSound() : PlayListBase(true) {}

  uint32_t Init(Engine* engine, uint32_t argument) override;
  void Start(uint32_t loop) override;
  void Stop() override;
  uint32_t Update(Engine* engine) override;
  void SetSeekTime(float seconds) override;
  void Seek(uint32_t samples) override;
  uint32_t GetPlayPosition(bool absolute) override;
  float GetDuration() override { return m_Duration; }
  uint32_t GetStatus() override { return m_Playing; }
  const WaveData* GetCurrentFile() override { return nullptr; }
  uint32_t IsLeafPlayer() override { return 1; }
  void OnPause(uint32_t) override {}
  void OnResume(uint32_t) override {}

  float m_Duration = 1.0f;
  float m_PlayTime = 0.0f;  // seconds
  uint32_t m_Playing = 0;
};

class EmulatedSound final : public PlayListBase {
 public:
  EmulatedSound() : PlayListBase(true) {}

  uint32_t Init(Engine* engine, uint32_t argument) override;
  // Takes the position, file and scheduled start of the real player.
  void TakeOver(SoundObject* player);
  // The real player gets this object's loop word and seeks to its position.
  void HandOver(SoundObject* player);
  void Start(uint32_t loop) override { SoundObject::Start(loop); }
  void Stop() override;
  uint32_t Update(Engine* engine) override;
  void SetSeekTime(float seconds) override;
  void Seek(uint32_t samples) override;
  uint32_t GetPlayPosition(bool absolute) override { return absolute ? m_Total : m_PlayPosition; }
  uint32_t GetStatus() override { return m_Playing; }
  const WaveData* GetCurrentFile() override { return m_pWave; }
  uint32_t IsLeafPlayer() override { return 1; }
  void OnPause(uint32_t) override {}
  void OnResume(uint32_t) override {}

  uint32_t m_Playing = 1;
  uint32_t m_PlayPosition = 0;  // samples in the current file
  uint32_t m_Total = 0;         // samples since the start, across files
  const WaveData* m_pWave = nullptr;
};

}  // namespace slib
