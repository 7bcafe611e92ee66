#pragma once
// The two sound kinds that play no audio but change the mix while they
// play. A mix sound (kind 5) fades a weight in, holds it and fades it out,
// and every frame hands its group definitions and per-file levels to the
// mixer with its priority and that weight, optionally attenuated by its
// distance to the micros and lowered by its ducking envelope; instances of
// an auto-exclusive mix share a weight of at most 1 per frame. Its
// environments go to the aux buses, automated when their records carry
// automation entries. A micro-set sound (kind 6) does the same for micro
// settings. Both run between the mixer's early and late steps.
#include <cstdint>

#include "slib/mixautomation.h"
#include "slib/soundobject.h"

namespace slib {

class EffectParamSet;
class MixDescriptor;
class MicroSetDescriptor;

// Fade states of both kinds.
enum MixFade : uint32_t { kMixIdle = 0, kMixFadingIn = 1, kMixFull = 2, kMixFadingOut = 3 };

// What both kinds share: no audio, a fade state, and a stop that fades
// out when the descriptor has an out curve.
class MixControlSound : public SoundObject {
 public:
  void Start(uint32_t loop) override;
  void SetSeekTime(float) override {}
  uint32_t GetPlayPosition(bool) override { return 0; }
  const WaveData* GetCurrentFile() override { return nullptr; }
  uint32_t GetStatus() override { return m_Fade != kMixIdle ? 1 : 0; }
  void OnPause(uint32_t) override {}
  void OnResume(uint32_t) override {}
  void Seek(uint32_t) override {}

  uint32_t m_Fade = kMixIdle;
  float m_FadeTime = 0.0f;
  float m_Weight = 0.0f;

 protected:
  // Nothing when already stopping or stopped; false then.
  bool StopFading(bool outCurve);
};

class MixSound final : public MixControlSound {
 public:
  // Lists of environments 0 to 3, then the fifth bus's.
  static constexpr uint32_t kEnvironmentLists = 5;

  ~MixSound() override { FreeAutomation(); }
  void Start(uint32_t loop) override;
  void Stop() override;
  float GetDuration() override;
  uint32_t Init(Engine* engine, uint32_t argument) override;
  uint32_t Update(Engine* engine) override;
  // Switches the bindings of automation entry id on or off.
  void ActivateInsert(uint32_t id, bool on) override;
  void Destroy() override;
  // What the aux bus of the index receives: the automated copy when its
  // list has bindings, else the descriptor's record (0 to 3 and 5).
  const EffectParamSet* GetEnvironmentRecord(uint32_t busIndex) const;
  const MixAutomationList& GetAutomation(uint32_t busIndex) const { return m_Automation[ListOf(busIndex)]; }

  int32_t m_InLevel = -10000;
  int32_t m_OutLevel = 0;
  // m_Weight: the fade's factor times the gain of the object's own level.
  float m_Remaining = 0.0f;  // seconds; 0 unlimited
  float m_Applied = 0.0f;    // the weight handed to the mixer this frame
  MixDuckingEnvelope m_Ducking;

 private:
  static uint32_t ListOf(uint32_t busIndex) { return busIndex < 4 ? busIndex : kEnvironmentLists - 1; }
  const MixDescriptor* Mix() const;
  void DispatchAutomation(uint32_t event, float frameTime);
  void FreeAutomation();
  // The highest level over the active micros by the distance range; -10000
  // without micros.
  int32_t DistanceLevel(Engine* engine) const;

  MixAutomationList m_Automation[kEnvironmentLists];
};

class MicroSetSound final : public MixControlSound {
 public:
  void Stop() override;
  float GetDuration() override { return -1.0f; }
  uint32_t Init(Engine* engine, uint32_t argument) override;
  uint32_t Update(Engine* engine) override;

 private:
  const MicroSetDescriptor* Set() const;
};

}  // namespace slib
