/*
 * Drives two control sounds, a mix and a micro set, by turning their fade state into a weight for
 * the mixer. Start enters the fade in, Stop either begins a fade out or ends at once, and Update
 * advances the fade and passes the weight on to groups, files, buses or micros. Both kinds share
 * m_Fade, m_FadeTime and m_Weight. Mix and Set return null for a descriptor of another kind, in
 * which case Init refuses and Update applies nothing.
 */
#include "slib/mixsound.h"

#include <algorithm>
#include <cmath>

#include "kernel/color/colorcurve.h"
#include "slib/auxbus.h"
#include "slib/engine.h"
#include "slib/groupinserts.h"
#include "slib/levels.h"
#include "slib/mixdescriptors.h"
#include "slib/mixer.h"
#include "slib/mixrecords.h"
#include "slib/soundcurves.h"

namespace slib {

namespace {

// Clamped before narrowing: 300 becomes 255, while a bare cast would turn 65536 into 0.
int16_t MixPriority(int64_t priority) { return static_cast<int16_t>(std::clamp<int64_t>(priority, 0, 255)); }

// The gain of a micro-set curve at t (decibels from the curve).
float MicroSetCurveGain(const ColorCurve* curve, float t) {
  // The curve's decibels are scaled to millibels, so -6 becomes -600. Without a curve the gain is
  // 1.
  return curve ? MillibelsToGain(RoundLevel(EvaluateCurveOverTime(curve, t, 0.0f) * 100.0f)) : 1.0f;
}

}  // namespace

// ---- both kinds ----

void MixControlSound::Start(uint32_t loop) {
  SoundObject::Start(loop);
  m_Fade = kMixFadingIn;
}

bool MixControlSound::StopFading(bool outCurve) {
  // A second stop returns false and does not restart a fade out that is already running.
  if (m_State == kStopped || m_State == kStopping) return false;
  if (outCurve) {
    m_Fade = kMixFadingOut;
    // Only the state changes here; Update calls SoundObject::Stop once the out curve has finished.
    m_State = kStopping;
  } else {
    SoundObject::Stop();
    m_Fade = kMixIdle;
  }
  m_FadeTime = 0.0f;
  return true;
}

// ---- mix sound ----

const MixDescriptor* MixSound::Mix() const {
  return m_pDescriptor && m_pDescriptor->GetKind() == MixDescriptor::kKind ? static_cast<const MixDescriptor*>(m_pDescriptor)
                                                                             : nullptr;
}

uint32_t MixSound::Init(Engine* engine, uint32_t) {
  const MixDescriptor* mix = Mix();
  if (!mix) return 0;
  // The clamp keeps the priority within the low eight bits, so it cannot run into the added bit:
  // 100 (0x64) becomes 0x2064.
  m_Priority = static_cast<int16_t>(MixPriority(mix->mu_Priority) | 0x2000);
  m_PriorityRank = -1;
  m_Remaining = mix->mf_Time;
  m_Ducking.Reset(mix->m_pDucking);
  // The fifth bus's record is automated only when the engine has that bus.
  for (uint32_t index : {0u, 1u, 2u, 3u, Engine::kFifthBusIndex}) {
    if (index == Engine::kFifthBusIndex && !(engine && engine->GetAuxBus(index))) continue;
    if (!m_Automation[ListOf(index)].Build(mix->GetAuxEffect(index))) return 0;
  }
  // Sent only after the lists have been built, so a failed Build returns without this event.
  DispatchAutomation(MixAutomationList::kBuilt, 0.0f);
  m_Fade = kMixIdle;
  return 1;
}

void MixSound::DispatchAutomation(uint32_t event, float frameTime) {
  for (MixAutomationList& list : m_Automation) list.Dispatch(event, *this, frameTime);
}

void MixSound::FreeAutomation() {
  for (MixAutomationList& list : m_Automation) list.Clear();
  m_Ducking.Reset(nullptr);
}

void MixSound::Destroy() {
  FreeAutomation();
  SoundObject::Destroy();
}

void MixSound::ActivateInsert(uint32_t id, bool on) {
  for (MixAutomationList& list : m_Automation) list.Activate(id, on);
}

// The automated record takes precedence over the descriptor's own. Valid indices are 0 to 3 and
// the fifth bus.
const EffectParamSet* MixSound::GetEnvironmentRecord(uint32_t busIndex) const {
  const MixDescriptor* mix = Mix();
  if (!mix || (busIndex > 3 && busIndex != Engine::kFifthBusIndex)) return nullptr;
  const EffectParamSet* automated = m_Automation[ListOf(busIndex)].GetRecord();
  return automated ? automated : mix->GetAuxEffect(busIndex);
}

void MixSound::Start(uint32_t loop) {
  MixControlSound::Start(loop);
  DispatchAutomation(MixAutomationList::kStarted, 0.0f);
}

void MixSound::Stop() {
  // StopFading makes the same test, but it is needed here as well so that the automation does not
  // get the stopped event twice.
  if (m_State == kStopped || m_State == kStopping) return;
  DispatchAutomation(MixAutomationList::kStopped, 0.0f);
  const MixDescriptor* mix = Mix();
  // The time left is reloaded only when this call really began the stop.
  if (StopFading(mix && mix->m_pOutCurve)) m_Remaining = mix ? mix->mf_Time : 0.0f;
}

// A time of 0 means no limit and is reported as -1.
float MixSound::GetDuration() {
  const MixDescriptor* mix = Mix();
  return mix && mix->mf_Time != 0.0f ? mix->mf_Time : -1.0f;
}

// Returns the best level over the micros, or -10000 if there are none. The caller must have
// checked that Mix() is not null.
int32_t MixSound::DistanceLevel(Engine* engine) const {
  const MixDescriptor* mix = Mix();
  const Mixer* mixer = engine ? engine->GetMixer() : nullptr;
  int32_t best = -10000;
  uint32_t cursor = 0;
  while (const MicroRecord* micro = mixer ? mixer->NextMicro(&cursor) : nullptr) {
    const float dx = m_WorldPosition[0] - micro->position[0], dy = m_WorldPosition[1] - micro->position[1],
                dz = m_WorldPosition[2] - micro->position[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    int32_t level = 0;
    // Between near and far the gain falls linearly: near 10, far 30 and distance 20 give 0.5,
    // about -600 millibels. With near equal to far one of the outer cases applies, so the division
    // cannot meet a zero.
    if (d >= mix->mf_Far)
      level = -10000;
    else if (d > mix->mf_Near)
      level = GainToMillibels((mix->mf_Far - d) / (mix->mf_Far - mix->mf_Near));
    // The micro's own level counts too, so a louder micro further away can win over a quiet one
    // close by.
    best = std::max(best, level + micro->settings.m_microLevel);
  }
  return best;
}

uint32_t MixSound::Update(Engine* engine) {
  SoundObject::Update(engine);
  const MixDescriptor* mix = Mix();
  if (!engine || !mix || (m_State != kPlaying && m_State != kStopping)) return GetStatus();
  const float dt = engine->GetFrameTime();
  // Zero stands for no time limit. The countdown is pinned to 0 on expiry, so the stop is not
  // requested again on the next frame.
  if (m_Remaining != 0.0f) {
    m_Remaining -= dt;
    if (m_Remaining <= 0.0f) {
      m_Remaining = 0.0f;
      RequestState(kStop);
    }
  }
  bool finished = false;
  switch (m_Fade) {
    case kMixFadingIn:
      // Level and weight are taken before the time advances, so the first frame of a fade is
      // evaluated at 0. The frame that finishes still uses the curve's value; kMixFull takes over
      // on the next update.
      m_InLevel = mix->InLevel(m_FadeTime, &finished);
      m_Weight = mix->FadeInFactor(m_FadeTime);
      m_FadeTime += dt;
      if (finished) m_Fade = kMixFull;
      break;
    case kMixFull:
      m_FadeTime = 0.0f;
      m_InLevel = m_OutLevel = 0;
      m_Weight = 1.0f;
      break;
    case kMixFadingOut:
      m_OutLevel = mix->OutLevel(m_FadeTime, &finished);
      m_Weight = mix->FadeOutFactor(m_FadeTime);
      m_FadeTime += dt;
      if (finished) {
        // The base method is called directly because MixSound::Stop returns early while the state
        // is kStopping.
        SoundObject::Stop();
        m_Fade = kMixIdle;
      }
      break;
    default:
      m_FadeTime = 0.0f;
      m_OutLevel = 0;
      m_InLevel = mix->InLevel(0.0f, nullptr);
      m_Weight = 0.0f;
      break;
  }
  m_VolumeOffset += m_Ducking.Advance(*this, dt);
  // Must come before the fade levels are added below: m_Weight already holds the fade as a factor
  // and would count it twice. A factor of 0.5 with volumes worth a gain of 0.5 gives 0.25.
  m_Weight *= MillibelsToGain(m_VolumeOffset + m_BaseVolume);
  m_VolumeOffset += m_InLevel + m_OutLevel;
  if (mix->m_HasDistance) m_VolumeOffset += DistanceLevel(engine);
  float w = MillibelsToGain(m_VolumeOffset + m_BaseVolume);
  // AddWeight receives w by address and may change it, so it runs before w is stored and handed
  // out.
  if (mix->m_AutoExclusiveDucking) const_cast<MixDescriptor*>(mix)->AddWeight(&w);
  m_Applied = w;
  if (Mixer* mixer = engine->GetMixer()) {
    for (uint32_t i = 0; i < mix->m_GroupCount; ++i) {
      GroupDef* def = mix->m_ppGroups ? mix->m_ppGroups[i] : nullptr;
      if (!def) continue;
      // The weight is also written into the inserts, because readers such as the panning insert
      // blend by the insert's own m_Weight.
      for (uint32_t k = 0; k < def->mi_InsertCount; ++k)
        if (def->inserts[k]) def->inserts[k]->m_Weight = w;
      mixer->ApplyMixGroup(*def, mix->mu_Priority, w, mix);
    }
    if (mix->mu_MixFileCount) mixer->ApplyMixFiles(mix, w);
  }
  // Runs before the buses are served, so that a record changed by the automation goes out in the
  // same frame.
  DispatchAutomation(MixAutomationList::kFrame, dt);
  // The environments go to the buses with the fade's weight, without the
  // distance attenuation.
  for (uint32_t index : {0u, 1u, 2u, 3u, Engine::kFifthBusIndex}) {
    AuxBus* bus = engine->GetAuxBus(index);
    const EffectParamSet* record = GetEnvironmentRecord(index);
    if (bus && record) bus->Offer(*mix, *record, m_Weight);
  }
  return GetStatus();
}

// ---- micro-set sound ----

const MicroSetDescriptor* MicroSetSound::Set() const {
  return m_pDescriptor && m_pDescriptor->GetKind() == MicroSetDescriptor::kKind
             ? static_cast<const MicroSetDescriptor*>(m_pDescriptor)
             : nullptr;
}

uint32_t MicroSetSound::Init(Engine* engine, uint32_t) {
  const MicroSetDescriptor* set = Set();
  if (!set) return 0;
  // The configuration the mixer runs on is not played again as a set.
  if (engine && engine->GetMixer() && engine->GetMixer()->GetMicroConfig() == set) return 0;
  m_Priority = MixPriority(set->m_Priority);
  m_PriorityRank = -1;
  m_Fade = kMixIdle;
  return 1;
}

void MicroSetSound::Stop() {
  const MicroSetDescriptor* set = Set();
  // Curve 1 is the fade out and curve 0 the fade in; without curve 1 the set stops at once.
  StopFading(set && set->m_pCurves[1]);
}

uint32_t MicroSetSound::Update(Engine* engine) {
  SoundObject::Update(engine);
  const MicroSetDescriptor* set = Set();
  if (!engine || !set) return GetStatus();
  const ColorCurve* in = set->m_pCurves[0];
  const ColorCurve* out = set->m_pCurves[1];
  const float dt = engine->GetFrameTime();
  switch (m_Fade) {
    case kMixFadingIn:
      if (in) {
        // Unlike the mix, the time advances before the curve is read. It is held at the range end:
        // 1.95 plus 0.1 with an end of 2 is read at 2.
        m_FadeTime += dt;
        if (m_FadeTime >= in->mf32_RangeEnd) {
          m_FadeTime = in->mf32_RangeEnd;
          m_Fade = kMixFull;
        }
        m_Weight = MicroSetCurveGain(in, m_FadeTime);
      } else {
        m_Fade = kMixFull;
        m_Weight = 1.0f;
      }
      break;
    case kMixFadingOut:
      if (out) {
        RequestState(3);
        m_FadeTime += dt;
        m_Weight = MicroSetCurveGain(out, m_FadeTime);
        if (m_FadeTime >= out->mf32_RangeEnd) {
          SoundObject::Stop();
          m_FadeTime = 0.0f;
          m_Fade = kMixIdle;
        }
      } else {
        RequestState(kStop);
        m_Weight = 0.0f;
      }
      break;
    default:
      m_FadeTime = 0.0f;
      // At full level the weight is the out curve's starting value, so a fade out begins without a
      // jump. When idle it is the start of the in curve.
      m_Weight = MicroSetCurveGain(m_Fade == kMixIdle ? in : out, 0.0f);
      break;
  }
  // The offset is set from the weight and replaces what was there, whereas the mix adds to it.
  m_VolumeOffset = GainToMillibels(m_Weight);
  if (GetSoundStatus() != 0)
    if (Mixer* mixer = engine->GetMixer())
      for (uint32_t i = 0; set->m_pMicros && i < set->m_MicroCount; ++i)
        mixer->ApplyMicroDef(set->m_pMicros[i], m_Weight, set->m_Priority);
  return GetStatus();
}

}  // namespace slib
