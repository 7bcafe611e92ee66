/*
 * Moves mix values along curves, driven by a clock, by the object's parameters or by global ones.
 * MixDuckingEnvelope turns one curve into a level: Reset first, then Advance once per frame.
 * MixAutomationList drives entries of an effect parameter set: Build clones the set and binds its
 * entries, Dispatch and Activate change their states, and on a frame event Step works out an
 * output and Write stores it in the clone. Both can clamp, wrap or glide when the input leaves the
 * curve's range.
 */
#include "slib/mixautomation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "kernel/color/colorcurve.h"
#include "slib/ai.h"
#include "slib/effectparamset.h"
#include "slib/levels.h"
#include "slib/mixrecords.h"
#include "slib/recordalloc.h"
#include "slib/soundobject.h"
#include "slib/soundcurves.h"

namespace slib {

namespace {

constexpr uint32_t kMixParamFirst = 1;
constexpr uint32_t kMixParamLast = 16;
constexpr uint32_t kMixGlobalFirst = 17;
constexpr uint32_t kMixGlobalLast = 48;

float MixEntryFloat(uint32_t word) { return std::bit_cast<float>(word); }

}  // namespace

float MixAutomationInput(const SoundObject& object, uint32_t kind, float current) {
  // Kinds 1 to 16 read object parameters 0 to 15, and 17 to 48 read global ones 0 to 31, so kind
  // 20 is global 3. Other kinds keep the current input.
  if (kind >= kMixParamFirst && kind <= kMixParamLast) return object.m_Params[kind - kMixParamFirst];
  if (kind >= kMixGlobalFirst && kind <= kMixGlobalLast) return GetGlobalParams()[kind - kMixGlobalFirst];
  return current;
}

// ---- ducking envelope ----

void MixDuckingEnvelope::Reset(const DuckingParams* params) {
  // The pointer is kept, not the values, so params must outlive the envelope's use of it.
  m_pParams = params;
  m_Step = kRunning;
  m_Rate = 0.0f;
  const ColorCurve* curve = params ? params->curve : nullptr;
  m_Input = m_Smoothed = curve ? curve->mf32_RangeStart : 0.0f;
  m_Level = curve ? FloatCurve::Evaluate(curve, m_Input) : 0.0f;
}

int32_t MixDuckingEnvelope::Advance(const SoundObject& object, float frameTime) {
  if (!m_pParams) return 0;
  const DuckingParams& p = *m_pParams;
  const ColorCurve* curve = p.curve;
  if (m_Step == kRunning && curve) {
    m_Input = p.inputKind == 0 ? m_Input + frameTime : MixAutomationInput(object, p.inputKind, m_Input);
    // Each call closes the fraction p.smoothing of the gap, so the lag depends on the number of
    // calls, not on time: at 0.5, an input jump from 0 to 8 is followed as 4, 6, 7.
    m_Smoothed += (m_Input - m_Smoothed) * p.smoothing;
    const float x0 = curve->mf32_RangeStart, x1 = curve->mf32_RangeEnd;
    if (m_Smoothed < x0 || m_Smoothed > x1) {
      const float bound = m_Smoothed < x0 ? x0 : x1;
      if (p.outOfRangeMode == kWrap) {
        m_Smoothed = WrapIntoRange(m_Smoothed, x0, x1);
      } else if (p.outOfRangeMode == kGlide) {
        // A glide of no time reaches its target at once.
        m_Step = kGliding;
        // The rate is fixed on entering the glide: from -12 to 0 in 0.5 s gives 24 per second.
        // With a positive time the level first moves on the next call.
        m_Rate = p.glideTime > 0.0f ? (p.glideTarget - m_Level) / p.glideTime : 0.0f;
        if (p.glideTime <= 0.0f) m_Level = p.glideTarget;
      } else {
        m_Smoothed = bound;
        if (p.outOfRangeMode == kHold) m_Step = kHolding;
      }
    }
    if (m_Step != kGliding) m_Level = FloatCurve::Evaluate(curve, m_Smoothed);
  } else if (m_Step == kGliding) {
    m_Level += frameTime * m_Rate;
    // The sign of the rate tells from which side the target is reached, and a step past it is cut
    // back. The rate of 0 from a glide of no time ends here too.
    if ((m_Rate >= 0.0f && m_Level >= p.glideTarget) || (m_Rate <= 0.0f && m_Level <= p.glideTarget)) {
      m_Level = p.glideTarget;
      m_Step = kHolding;
    }
  }
  // A curve value of -6 returns -600. With noApply the envelope still advances but returns 0.
  return p.noApply ? 0 : RoundLevel(m_Level * 100.0f);
}

// ---- environment automation ----

bool MixAutomationList::Build(const EffectParamSet* record) {
  Clear();
  if (!record) return true;
  uint32_t count = 0;
  for (uint32_t i = 0; i < record->GetAutomationCount(); ++i) {
    const uint32_t target = (record->GetAutomation(i).word1 >> MixAutomationBinding::kTargetShift) & 0xF;
    if (target == 3 || target == 5) ++count;
  }
  if (!count) return true;
  m_pRecord = record->CloneParams();
  m_pBindings = AllocZeroed<MixAutomationBinding>(count);
  if (!m_pRecord || !m_pBindings) {
    Clear();
    return false;
  }
  for (uint32_t i = 0; i < record->GetAutomationCount(); ++i) {
    const AutomationEntry& entry = record->GetAutomation(i);
    const uint32_t target = (entry.word1 >> MixAutomationBinding::kTargetShift) & 0xF;
    // The entry comes from the record passed in, not from the clone, so that record has to outlive
    // the bindings.
    if (target == 3 || target == 5) m_pBindings[m_Count++].entry = &entry;
  }
  return true;
}

void MixAutomationList::Clear() {
  FreeBlock(m_pBindings);
  m_pBindings = nullptr;
  m_Count = 0;
  DeleteEffectParamSet(m_pRecord);
  m_pRecord = nullptr;
}

void MixAutomationList::Activate(uint32_t id, bool on) {
  for (uint32_t i = 0; i < m_Count; ++i) {
    MixAutomationBinding& b = m_pBindings[i];
    if (b.entry->word0 != id) continue;
    if (on) {
      // A parked binding stays parked here; a start event with kRestartOnStart sets it following
      // again.
      if (b.state != MixAutomationBinding::kFollowing && b.state != MixAutomationBinding::kParked)
        b.state = MixAutomationBinding::kFollowing;
    } else {
      b.state = (b.entry->word1 & MixAutomationBinding::kParkOnStop) ? MixAutomationBinding::kParked
                                                                      : MixAutomationBinding::kOff;
    }
  }
}

void MixAutomationList::Dispatch(uint32_t event, const SoundObject& object, float frameTime) {
  using B = MixAutomationBinding;
  for (uint32_t i = 0; i < m_Count; ++i) {
    B& b = m_pBindings[i];
    const uint32_t flags = b.entry->word1;
    const bool clock = (flags & B::kInputMask) == B::kInputClock;
    switch (event) {
      case kBuilt:
        b.state = B::kOff;
        break;
      case kStarted:
        if ((flags & B::kRestartOnStart) && b.state != B::kFollowing) {
          if (clock) b.input = 0.0f;
          b.state = B::kFollowing;
        }
        break;
      case kStopped:
        // Parking goes before restarting when an entry has both flags, and with neither the
        // binding simply runs on.
        if (flags & B::kParkOnStop) {
          b.state = B::kParked;
        } else if (flags & B::kRestartOnStop) {
          if (clock) b.input = 0.0f;
          b.state = B::kFollowing;
        }
        break;
      case kFrame:
        Step(b, object, frameTime);
        break;
      default:
        break;
    }
  }
}

void MixAutomationList::Step(MixAutomationBinding& b, const SoundObject& object, float frameTime) {
  using B = MixAutomationBinding;
  const AutomationEntry& e = *b.entry;
  const ColorCurve* curve = e.curve;
  if (curve) {
    if (b.state == B::kOff || b.state == B::kParked) return;
    if (b.state == B::kFollowing) {
      const uint32_t kind = e.word1 & B::kInputMask;
      const float scale = MixEntryFloat(e.word5);
      float x = b.input;
      // The scale slows the clock: 0.02 s at scale 2 adds 0.01. A scale of 0 counts as 1.
      if (kind == B::kInputClock)
        x = b.input + (scale != 0.0f ? frameTime / scale : frameTime);
      else if (kind >= kMixParamFirst && kind <= kMixGlobalLast)
        x = MixAutomationInput(object, kind, b.input) / (scale != 0.0f ? scale : 1.0f);
      b.input = x;
      const float x0 = curve->mf32_RangeStart, x1 = curve->mf32_RangeEnd;
      if (x > x1 || x < x0) {
        const float bound = x > x1 ? x1 : x0;
        // With kClampInput the binding goes on following, so the input can come back into range;
        // kClampAndFinish alone ends it at the bound.
        if (e.word1 & (B::kClampInput | B::kClampAndFinish)) {
          b.input = bound;
          b.output = FloatCurve::Evaluate(curve, bound);
          if (!(e.word1 & B::kClampInput)) b.state = B::kFinished;
        } else if (e.word1 & B::kGlideToTarget) {
          const float time = MixEntryFloat(e.word3), target = MixEntryFloat(e.word4);
          if (time > 0.0f) {
            b.state = B::kGliding;
            // From here on b.input holds the glide's rate, not a curve position. Output 1, target
            // 0 and time 0.5 give -2, and the block below takes the first step in the same call:
            // 0.8 after 0.1 s.
            b.input = (target - b.output) / time;
          } else {
            // A glide of no time reaches its target at once.
            b.output = target;
            b.state = B::kFinished;
          }
        } else if (e.word1 & B::kWrapInput) {
          b.input = WrapIntoRange(x, x0, x1);
          b.output = FloatCurve::Evaluate(curve, b.input);
        }
      } else {
        b.output = FloatCurve::Evaluate(curve, x);
      }
    }
    if (b.state == B::kGliding) {
      const float target = MixEntryFloat(e.word4);
      b.output += frameTime * b.input;
      if ((b.input > 0.0f && b.output >= target) || (b.input < 0.0f && b.output <= target) || b.input == 0.0f) {
        b.output = target;
        b.state = B::kFinished;
      }
    }
  }
  // Finished bindings get here too, so their last output is written again on each frame.
  Write(b);
}

// The value goes into the copy's parameter block at the entry's byte
// offset, in the entry's value type; an offset whose value would not fit
// inside the block writes nothing.
void MixAutomationList::Write(const MixAutomationBinding& b) {
  if (!m_pRecord) return;
  const uint32_t type = b.entry->word1 & MixAutomationBinding::kValueTypeMask;
  uint32_t size = 0;
  double value = b.output;
  switch (type) {
    case 0x1000: case 0x2000: size = 4; break;
    case 0x3000: size = 4; break;
    case 0x4000: size = 4; value *= 100.0; break;
    case 0x5000: case 0x6000: size = 2; break;
    case 0x7000: case 0x8000: size = 1; break;
    default: return;
  }
  if (std::isnan(value)) return;
  const uint32_t offset = b.entry->word6;
  // Subtracting after the first test cannot wrap, whereas offset + size could for a huge offset.
  if (offset > EffectParamSet::kBlockWords * 4u || size > EffectParamSet::kBlockWords * 4u - offset) return;
  auto* block = static_cast<uint8_t*>(m_pRecord->GetParams()) + offset;
  if (type == 0x3000) {
    std::memcpy(block, &b.output, sizeof(float));
    return;
  }
  // Rounded half away from zero; the low bytes of the integer are kept.
  const auto integer =
      static_cast<int64_t>(std::round(std::clamp(value, -2147483648.0, 4294967295.0)));
  // Negative values keep their two's complement form: -2 becomes 0xFFFFFFFE, and its low two bytes
  // are -2 again. A value of 300 leaves 44 in one byte.
  const auto bits = static_cast<uint32_t>(integer);
  std::memcpy(block, &bits, size);
}

}  // namespace slib
