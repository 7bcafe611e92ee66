// The platform-independent aux bus: offers, target choice, transitions
// and the bus level.
#include "slib/auxbus.h"

#include <cstring>

#include "kernel/color/colorcurve.h"
#include "slib/effectparamset.h"
#include "slib/engine.h"
#include "slib/levels.h"
#include "slib/mixdescriptors.h"
#include "slib/mixer.h"
#include "slib/soundcurves.h"

namespace slib {

namespace {

// Gains and positions that reach their end within this much count as
// there: ten steps of 0.1 in float arithmetic miss 0 and 1 by a few ulps.
constexpr float kAuxBusEndTolerance = 1e-4f;

// The lower bound keeps weight sums above zero for the division in Update. Negative weights that
// pass the test in Offer become 1e-5 here.
float AuxBusClampWeight(float w) { return w < 1e-5f ? 1e-5f : (w > 1.0f ? 1.0f : w); }

int32_t AuxBusClampLevel(int32_t level) { return level < AuxBus::kSilence ? AuxBus::kSilence : (level > 0 ? 0 : level); }

const MixDescriptor* AuxBusSceneMix(Engine* engine) {
  Mixer* mixer = engine ? engine->GetMixer() : nullptr;
  return mixer ? mixer->GetSceneMix() : nullptr;
}

}  // namespace

// The bus holds a clone, so an unchanged curve has a different address and must be compared by
// content.
bool SameCurve(const ColorCurve* a, const ColorCurve* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  if (a->mf32_RangeStart != b->mf32_RangeStart || a->mf32_RangeEnd != b->mf32_RangeEnd ||
      a->mf32_ValueMin != b->mf32_ValueMin || a->mf32_ValueMax != b->mf32_ValueMax ||
      a->mu32_KeyCount != b->mu32_KeyCount || a->mu32_Flags != b->mu32_Flags)
    return false;
  if (a->mu32_KeyCount && std::memcmp(a->mp_Keys, b->mp_Keys, sizeof(ColorCurveKey) * a->mu32_KeyCount) != 0)
    return false;
  return true;
}

AuxBus::~AuxBus() {
  // The platform's Release normally ran; whatever is left goes here.
  DeleteEffectParamSet(m_pCurrent);
  DeleteEffectParamSet(m_pNext);
  if (m_pCurve) ColorCurve::Free(m_pCurve);
  for (EffectParamSet*& set : m_pTypeSets) {
    DeleteEffectParamSet(set);
    set = nullptr;
  }
}

int32_t AuxBus::GetBusLevel() const {
  // Summing in 64 bits keeps two very low levels from wrapping round to a loud one.
  const int64_t sum = int64_t{m_EffectLevel} + m_FadeLevel;
  return sum < kSilence ? kSilence : (sum > 0 ? 0 : static_cast<int32_t>(sum));
}

void AuxBus::InitBase(Engine* engine, int32_t index) {
  m_Index = index;
  for (uint32_t t = 0; t < kTypeCount; ++t)
    if (!m_pTypeSets[t]) m_pTypeSets[t] = CreateEffectParamSet(static_cast<int32_t>(t));
  const MixDescriptor* scene = AuxBusSceneMix(engine);
  if (scene && scene->GetThirdCurve()) HoldCurve(scene->GetThirdCurve(), scene->GetInTime());
}

void AuxBus::ReleaseBase() {
  if (m_FadeLevel != kSilence) m_Dirty |= kDirtyLevel;
  m_FadeLevel = kSilence;
  if (m_pCurrent) m_Dirty |= kDirtyType;
  DeleteEffectParamSet(m_pCurrent);
  DeleteEffectParamSet(m_pNext);
  m_pCurrent = m_pNext = nullptr;
  if (m_pCurve) ColorCurve::Free(m_pCurve);
  m_pCurve = nullptr;
  m_CurveRate = 0.0f;
  m_CurveTime = 0.0f;
  for (EffectParamSet*& set : m_pTypeSets) {
    DeleteEffectParamSet(set);
    set = nullptr;
  }
  ResetOffers();
  m_Step = Step::None;
  // A released bus has no voice: it takes no offers until the next Init.
  m_Index = -1;
}

void AuxBus::ResetOffers() {
  // The best priority starts at 0 and has to be exceeded, so an offer of priority 0 does not set
  // the winner. While m_WinningType is -1, Update falls back to the scene mix's effect.
  m_BestPriority = 0;
  m_WinningType = -1;
  for (uint32_t t = 0; t < kTypeCount; ++t) {
    m_OfferCount[t] = 0;
    m_OfferWeight[t] = 0.0f;
    m_pOfferSource[t] = nullptr;
    if (m_pTypeSets[t]) m_pTypeSets[t]->Clear();
  }
}

void AuxBus::BeginFrame() {
  if (m_Muted || m_Index < 0) return;
  ResetOffers();
}

// The highest priority wins, and the first offer at that priority fixes the winning type. Later
// offers of the same priority and type are added by weight, for Update to divide by the total;
// those of another type go into their own set and do not alter the result.
void AuxBus::Offer(const MixDescriptor& mix, const EffectParamSet& record, float weight) {
  // The negated test also rejects a NaN weight.
  if (m_Index < 0 || !(weight > 1e-5f || weight < -1e-5f)) return;
  const int32_t type = record.GetType();
  if (type < 0 || type >= static_cast<int32_t>(kTypeCount) || !m_pTypeSets[type]) return;
  EffectParamSet& set = *m_pTypeSets[type];
  const uint32_t priority = mix.mu_Priority;
  const float w = AuxBusClampWeight(weight);
  if (priority > m_BestPriority) {
    m_BestPriority = priority;
    m_WinningType = type;
    m_OfferCount[type] = 1;
    // This pointer is borrowed: the mix has to live until Update, which may take its curve. Once
    // offers are blended no single mix is the source, so the pointer is cleared.
    m_pOfferSource[type] = mix.GetThirdCurve() ? &mix : nullptr;
    m_OfferWeight[type] = w;
    set.CopyFrom(record);
  } else if (priority == m_BestPriority) {
    // The first offer was copied unweighted: it takes its weight now.
    const float a = m_OfferCount[type] == 1 ? m_OfferWeight[type] : 1.0f;
    set.Blend(a, set, w, record);
    m_OfferWeight[type] += w;
    ++m_OfferCount[type];
    m_pOfferSource[type] = nullptr;
  }
}

void AuxBus::SetMuted(bool on) {
  if (m_Index < 0 || on == m_Muted) return;
  m_Muted = on;
  if (on) {
    m_SavedFadeLevel = m_FadeLevel;
    if (m_FadeLevel != kMutedFadeLevel) m_Dirty |= kDirtyLevel;
    m_FadeLevel = kMutedFadeLevel;
  } else {
    if (m_FadeLevel != m_SavedFadeLevel) m_Dirty |= kDirtyLevel;
    m_FadeLevel = m_SavedFadeLevel;
  }
  // Update returns early while muted, so the level has to be sent from here.
  SetLevel(GetBusLevel());
}

void AuxBus::HoldCurve(const ColorCurve* curve, float transitionTime) {
  // The held curve is freed before the clone is made, so the argument must not be m_pCurve itself.
  if (m_pCurve) ColorCurve::Free(m_pCurve);
  m_pCurve = ColorCurve::Clone(curve);
  m_CurveTime = transitionTime;
}

void AuxBus::TakeCurve(const MixDescriptor* source, const MixDescriptor* sceneMix) {
  const ColorCurve* offered = source ? source->GetThirdCurve() : nullptr;
  const ColorCurve* scene = sceneMix ? sceneMix->GetThirdCurve() : nullptr;
  if (offered && !SameCurve(offered, m_pCurve)) {
    HoldCurve(offered, source->GetInTime());
  } else if (scene && !SameCurve(scene, m_pCurve)) {
    HoldCurve(scene, sceneMix->GetInTime());
  } else if (offered) {
    // The curve stays: the time of the mix that offered it again applies.
    m_CurveTime = source->GetInTime();
  } else if (scene) {
    m_CurveTime = sceneMix->GetInTime();
  }
  // Scales elapsed time so that the curve's end is reached after m_CurveTime: an end of 1 and a
  // time of 2 give 0.5. A time of 0 uses a rate of 1 instead of dividing by zero.
  m_CurveRate = m_pCurve && m_CurveTime != 0.0f ? m_pCurve->mf32_RangeEnd / m_CurveTime : 1.0f;
}

void AuxBus::StartTransition(const EffectParamSet& target, const MixDescriptor* source,
                             const MixDescriptor* sceneMix) {
  if (m_pNext) {
    // The blend reached so far becomes the starting point.
    if (m_Step == Step::CrossFade && m_pNext->GetType() == m_pCurrent->GetType())
      m_pCurrent->Blend(1.0f - m_Position, *m_pCurrent, m_Position, *m_pNext);
    m_Dirty |= kDirtyParameters;
    if (m_pNext->GetType() != target.GetType()) {
      DeleteEffectParamSet(m_pNext);
      m_pNext = nullptr;
    }
  }
  if (!m_pNext) m_pNext = CreateEffectParamSet(target.GetType());
  if (!m_pNext) return;
  // The target is copied because it may be one of m_pTypeSets, which the next BeginFrame clears.
  m_pNext->CopyFrom(target);
  m_Elapsed = 0.0f;
  m_Position = 0.0f;
  m_Gain = 1.0f;
  // Parameters of one type can be blended directly; a different type is exchanged at gain 0,
  // through FadeOut, Swap and FadeIn.
  m_Step = m_pNext->GetType() == m_pCurrent->GetType() ? Step::CrossFade : Step::FadeOut;
  TakeCurve(source, sceneMix);
}

void AuxBus::PromoteNext() {
  DeleteEffectParamSet(m_pCurrent);
  m_pCurrent = m_pNext;
  // m_pCurrent now owns the set; a pointer left here would have it deleted twice.
  m_pNext = nullptr;
}

// The curve is read before this frame's time is added, so a fade-out or cross-fade begins at x =
// 0. Without a curve the gain or position moves by a fixed amount per call, whatever the frame
// time.
void AuxBus::RunStep(float frameTime) {
  const float x = m_Elapsed * m_CurveRate;
  switch (m_Step) {
    case Step::None: break;
    case Step::FadeIn:
      m_Gain = m_pCurve ? FloatCurve::Evaluate(m_pCurve, x) : m_Gain + kStepWithoutCurve;
      m_Dirty |= kDirtyLevel;
      m_Elapsed += frameTime;
      if (m_Gain >= 1.0f - kAuxBusEndTolerance) {
        m_Gain = 1.0f;
        m_Step = Step::None;
      }
      break;
    case Step::FadeOut:
      m_Gain = m_pCurve ? 1.0f - FloatCurve::Evaluate(m_pCurve, x) : m_Gain - kStepWithoutCurve;
      m_Dirty |= kDirtyLevel;
      m_Elapsed += frameTime;
      if (m_Gain <= kAuxBusEndTolerance) {
        m_Gain = 0.0f;
        m_Elapsed = 0.0f;
        m_Step = Step::Swap;
      }
      break;
    case Step::Swap:
      // One frame switches the effect at gain 0, the next starts the fade in.
      m_Dirty |= kDirtyLevel;
      m_Gain = 0.0f;
      if (m_Elapsed < 1e-7f) {
        // A frame time of 0 leaves m_Elapsed at 0 and brings the next call back here with m_pNext
        // already promoted, hence the null check.
        if (m_pNext) PromoteNext();
        m_Dirty |= kDirtyType;
        m_Elapsed += frameTime;
      } else {
        m_Elapsed = frameTime;
        m_Step = Step::FadeIn;
      }
      break;
    case Step::CrossFade:
      m_Position = m_pCurve ? FloatCurve::Evaluate(m_pCurve, x) : m_Position + kStepWithoutCurve;
      m_Dirty |= kDirtyParameters;
      m_Elapsed += frameTime;
      if (m_Position >= 1.0f - kAuxBusEndTolerance) {
        m_Position = 0.0f;
        PromoteNext();
        m_Step = Step::None;
      }
      break;
  }
}

void AuxBus::UpdateLevel() {
  if (!m_pCurrent) {
    if (m_EffectLevel != kSilence || m_FadeLevel != kSilence) m_Dirty |= kDirtyLevel;
    m_EffectLevel = m_FadeLevel = kSilence;
    if (m_Dirty & kDirtyLevel) SetLevel(GetBusLevel());
    return;
  }
  const int32_t current = m_pCurrent->GetLevel();
  int32_t level = current;
  // Only a cross-fade mixes the levels of two effects: -1000 and -600 at position 0.25 give -900.
  // In the fades the effect's level stands and m_Gain acts through m_FadeLevel.
  if (m_Step == Step::CrossFade && m_pNext)
    level = RoundLevel(static_cast<float>(current) +
                       static_cast<float>(m_pNext->GetLevel() - current) * m_Position);
  m_EffectLevel = AuxBusClampLevel(level);
  const int32_t fade = GainToMillibels(m_Gain);
  if (fade != m_FadeLevel) m_Dirty |= kDirtyLevel;
  m_FadeLevel = fade;
  if (m_Dirty & kDirtyLevel) SetLevel(GetBusLevel());
}

// Meant to run once per frame, after BeginFrame and the offers. It chooses the target, starts a
// transition if that target is new, advances the step, and then passes on the level, the effect
// kind and the parameters. With no target the current effect stays.
void AuxBus::Update(Engine* engine) {
  if (m_Muted || m_Index < 0) return;
  m_Dirty = 0;
  const MixDescriptor* sceneMix = AuxBusSceneMix(engine);
  const EffectParamSet* target = nullptr;
  const MixDescriptor* source = nullptr;
  if (m_WinningType < 0) {
    target = sceneMix ? sceneMix->GetAuxEffect(static_cast<uint32_t>(m_Index)) : nullptr;
  } else {
    EffectParamSet* set = m_pTypeSets[m_WinningType];
    // Turns the weighted sum into an average: weights 0.5 and 0.25 add up to 0.75, so the set is
    // scaled by 1/0.75. This happens in place, so a second Update without BeginFrame would scale
    // it again. A single offer was copied unweighted and needs no scaling.
    if (m_OfferCount[m_WinningType] > 1 && m_OfferWeight[m_WinningType] > 0.0f)
      set->Blend(0.0f, *set, 1.0f / m_OfferWeight[m_WinningType], *set);
    target = set;
    source = m_pOfferSource[m_WinningType];
  }
  if (target) {
    // With no current effect there is nothing to fade out, so the bus goes straight to a fade-in
    // from gain 0.
    if (!m_pCurrent) {
      m_pCurrent = CreateEffectParamSet(target->GetType());
      if (m_pCurrent) {
        m_pCurrent->CopyFrom(*target);
        m_Dirty |= kDirtyType | kDirtyParameters | kDirtyLevel;
        m_Step = Step::FadeIn;
        TakeCurve(source, sceneMix);
        m_Position = m_Gain = m_Elapsed = 0.0f;
      }
    } else {
      const bool atCurrent = m_pCurrent->GetType() == target->GetType() && m_pCurrent->Equals(*target);
      const bool atNext = m_pNext && m_pNext->GetType() == target->GetType() && m_pNext->Equals(*target);
      // Without atNext, a target already being approached would restart its transition every
      // frame.
      if (!atCurrent && !atNext) StartTransition(*target, source, sceneMix);
    }
  }
  RunStep(engine ? engine->GetFrameTime() : 0.0f);
  UpdateLevel();
  if (!m_pCurrent) return;
  // The kind is set before the parameters, and a change of kind sends the parameters too, even if
  // they are not marked dirty.
  if (m_Dirty & kDirtyType) SetEffectKind(m_pCurrent->GetType());
  if (m_Dirty & (kDirtyType | kDirtyParameters)) {
    if (m_Step == Step::CrossFade && m_pNext)
      ApplyEffectParameters(*m_pCurrent, *m_pNext, m_Position);
    else
      ApplyEffectParameters(*m_pCurrent, *m_pCurrent, 0.0f);
  }
}

}  // namespace slib
