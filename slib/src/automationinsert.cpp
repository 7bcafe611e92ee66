/*
 * Drives one property of a sound object, such as its volume, pitch, pan, filter or balance, from a
 * curve over time, a distance or a parameter. HandleFrameEvent first changes m_State according to
 * the event and the record's flags, then updates by state. While running, the input is read,
 * smoothed and mapped through the curve; past the curve's ends MapInput may move the state on to
 * ramping or holding. m_Output carries the last value between these states, and Apply writes it to
 * the object. Events are ignored while the record has no curve.
 */
#include "slib/automationinsert.h"

#include <algorithm>
#include <cmath>

#include "kernel/color/colorcurve.h"
#include "slib/ai.h"
#include "slib/levels.h"
#include "slib/mixer.h"
#include "slib/mixingsoundobject.h"
#include "slib/soundcurves.h"

namespace slib {

namespace {

// These numbers arrive through the record, so renumbering them changes what existing records do.
// Sources 3 to 18 read m_Params[0] to m_Params[15], and 19 to 50 read globals 0 to 31.
enum AutomationSource : uint32_t {
  kSourceTime = 1, kSourceDistance = 2, kSourceFirstParam = 3, kSourceLastParam = 18, kSourceFirstGlobal = 19,
  kSourceLastGlobal = 50, kSourceMicros = 51
};

enum AutomationTarget : uint32_t {
  kTargetVolume = 1, kTargetPitch = 2, kTargetPanX = 3, kTargetPanY = 4, kTargetFirstSend = 5, kTargetLastSend = 8,
  kTargetHighPass = 9, kTargetLowPass = 17, kTargetBalance = 18
};

constexpr uint32_t kBalanceLeft = 0;
constexpr uint32_t kBalanceRight = 2;

// Levels of outputs 0 and 2 for a balance value in [-1, 1].
void AutomationBalance(float v, int32_t* left, int32_t* right) {
  if (v <= -1.0f) {
    *left = kSilentLevel;
    *right = 0;
  } else if (v >= 1.0f) {
    *left = 0;
    *right = kSilentLevel;
  } else {
    // At 0 both sides get gain 0.5; at 0.5 the left gets 0.75 and the right 0.25.
    const float x = (v + 1.0f) / 2.0f;
    *left = GainToMillibels(x);
    *right = GainToMillibels(1.0f - x);
  }
}

float AutomationDistance(const MixingSoundObject* object, const MicroRecord* micro) {
  return micro ? (ObjectPosition(object) - MicroPosition(*micro)).Length() : 0.0f;
}

}  // namespace

AutomationInsert::AutomationInsert(AutomationInsertDescriptor* d) : SoundInsert(d, 0x17) {
  if (d->m_Active) m_State = kRunning;
}

float AutomationInsert::ReadInput(const MixingSoundObject* object, const InsertFrame& frame) const {
  const uint32_t source = R().GetInputSource();
  if (source == kSourceDistance) return AutomationDistance(object, frame.listener);
  if (source >= kSourceFirstParam && source <= kSourceLastParam) return object->m_Params[source - kSourceFirstParam];
  if (source >= kSourceFirstGlobal && source <= kSourceLastGlobal) return GetGlobalParams()[source - kSourceFirstGlobal];
  if (source == kSourceMicros)
    return frame.microCount ? AutomationDistance(object, frame.micros[frame.microCount - 1]) : 0.0f;
  return m_Input;
}

void AutomationInsert::ResetInput(MixingSoundObject* object, const InsertFrame& frame) {
  const ColorCurve* curve = R().curve;
  m_Input = R().GetInputSource() == kSourceTime ? 0.0f : ReadInput(object, frame);
  // std::clamp needs an upper bound that is not below the lower one; if the range ends before it
  // starts, max makes both bounds the start.
  m_Input = std::clamp(m_Input, curve->mf32_RangeStart, std::max(curve->mf32_RangeStart, curve->mf32_RangeEnd));
  m_Smoothed = m_Input;
  m_Output = FloatCurve::Evaluate(curve, m_Input);
}

void AutomationInsert::Rewind() {
  const ColorCurve* curve = R().curve;
  if (!curve) return;
  m_Input = m_Smoothed = curve->mf32_RangeStart;
  m_Output = FloatCurve::Evaluate(curve, m_Input);
}

void AutomationInsert::Reset() {
  const uint32_t flags = R().flags;
  m_State = kInactive;
  if (flags & kRewindOnReset) Rewind();
  // A parked insert is not woken by Activate(true) or by the restart flags, which act only on the
  // inactive, ramping and holding states.
  if (flags & kParkOnReset) m_State = kParked;
}

void AutomationInsert::Activate(bool on) {
  if (!on) {
    Reset();
    return;
  }
  if (m_State == kInactive || m_State == kRamping || m_State == kHolding) m_State = kRunning;
}

int32_t AutomationInsert::HandleEvent(uint32_t event, MixingSoundObject* object) {
  if (!R().curve) return 0;
  HandleFrameEvent(event, object, InsertFrame::Gather(object));
  return 0;
}

// Event 0 resets the input, 1 only updates, and 3 and anything above 4 are dropped. State changes
// come before the switch, so a restarted insert updates in the same call, from the input it had
// kept.
void AutomationInsert::HandleFrameEvent(uint32_t event, MixingSoundObject* object, const InsertFrame& frame) {
  if (!R().curve || event == 3 || event > 4) return;
  const uint32_t flags = R().flags;
  const bool restartable = m_State == kInactive || m_State == kRamping || m_State == kHolding;
  if (event == 0) ResetInput(object, frame);
  if (event == 4 && (flags & kRestartOnStart) && restartable) m_State = kRunning;
  if (event == 2) {
    if (flags & kResetOnStop)
      Reset();
    else if ((flags & kRestartOnStop) && restartable)
      m_State = kRunning;
  }
  switch (m_State) {
    case kRunning: UpdateRunning(object, frame); break;
    case kRamping: UpdateRamp(object, frame); break;
    case kHolding: Apply(object, frame, m_Output); break;
    default: break;
  }
}

// Inside the range, ends included, this is a plain curve lookup. Outside it, the first flag set in
// the order clamp, wrap, hold, ramp decides, and m_State, m_Input and m_Smoothed may change.
float AutomationInsert::MapInput(float x) {
  const AutomationRecord& r = R();
  const ColorCurve* curve = r.curve;
  const float t0 = curve->mf32_RangeStart, t1 = curve->mf32_RangeEnd;
  if (x >= t0 && x <= t1) return FloatCurve::Evaluate(curve, x);
  const float edge = x > t1 ? t1 : t0;
  auto moveTo = [&](float input) {
    // Writing the input back keeps elapsed time from running on beyond the edge; after a wrap,
    // counting continues from the wrapped position.
    m_Input = m_Smoothed = input;
    return FloatCurve::Evaluate(curve, input);
  };
  if (r.flags & kClamp) return moveTo(edge);
  if (r.flags & kWrap) {
    // A curve without a span cannot be wrapped over: its one input stands.
    if (!(t1 - t0 > 0.0f)) return moveTo(edge);
    return moveTo(WrapIntoRange(x, t0, t1));
  }
  if (r.flags & kHoldAtEdge) {
    m_State = kHolding;
    return moveTo(edge);
  }
  if (r.flags & kRampAtEdge) {
    // A ramp of no length is already over: the value is the target.
    if (!(r.rampTime > 0.0f)) {
      m_State = kHolding;
      return r.rampTarget;
    }
    // The ramp starts at the last output: going from 2 to a target of 5 in a rampTime of 1.5 gives
    // a speed of 2. This call still returns the old output; UpdateRamp moves it from the next
    // event on.
    m_RampSpeed = (r.rampTarget - m_Output) / r.rampTime;
    m_State = kRamping;
    return m_Output;
  }
  // With no edge flag set the insert stops, and UpdateRunning then skips Apply.
  m_State = kInactive;
  return m_Output;
}

void AutomationInsert::UpdateRunning(MixingSoundObject* object, const InsertFrame& frame) {
  const uint32_t source = R().GetInputSource();
  if (source == kSourceMicros) {
    MicroAverage(object, frame);
    return;
  }
  if (source == kSourceTime)
    m_Input += frame.frameTime;
  else
    m_Input = ReadInput(object, frame);
  // Each update closes a fraction of the gap: from 4 towards 8 with a factor of 0.25 gives 5, and
  // a factor of 1 follows the input at once.
  m_Smoothed += (m_Input - m_Smoothed) * R().mf_SmoothFactor;
  m_Output = MapInput(m_Smoothed);
  if (m_State != kInactive) Apply(object, frame, m_Output);
}

void AutomationInsert::UpdateRamp(MixingSoundObject* object, const InsertFrame& frame) {
  const float target = R().rampTarget;
  m_Output += frame.frameTime * m_RampSpeed;
  // The sign of the speed tells which side lies past the target, so an overshoot lands exactly on
  // it; a speed of 0 means the ramp began there.
  if ((m_RampSpeed > 0.0f && m_Output >= target) || (m_RampSpeed < 0.0f && m_Output <= target) ||
      m_RampSpeed == 0.0f) {
    m_Output = target;
    m_State = kHolding;
  }
  Apply(object, frame, m_Output);
}

// Averages the curve values of the micros, weighted by inverse distance. Before ApplyMicroGain,
// values 0 and 1 at distances 1 and 3 have weights 1 and 1/3, which gives 0.25.
void AutomationInsert::MicroAverage(MixingSoundObject* object, const InsertFrame& frame) {
  float sums[kOutputCount] = {}, weights[kOutputCount] = {};
  float allSum = 0.0f, allWeight = 0.0f;
  for (uint32_t i = 0; i < frame.microCount; ++i) {
    const MicroRecord& micro = *frame.micros[i];
    const int32_t o = MicroOutput(micro);
    const float d = AutomationDistance(object, &micro);
    m_Input = m_Smoothed = d;
    const float value = MapInput(d);
    // The fixed weight for a micro at the object's own position avoids a division by zero.
    float w = d < 0.00001f ? 100000.0f : 1.0f / d;
    ApplyMicroGain(micro, &w);
    allSum += value * w;
    allWeight += w;
    if (o < 0) continue;
    sums[o] += value * w;
    weights[o] += w;
  }
  const uint32_t target = R().GetTarget();
  const bool perOutput = target == kTargetVolume || target == kTargetPanX || target == kTargetPanY ||
                         target == kTargetBalance;
  if (perOutput) {
    for (uint32_t i = 0; i < frame.microCount; ++i) {
      const int32_t o = MicroOutput(*frame.micros[i]);
      if (o >= 0 && weights[o] > 0.0f) ApplyToOutput(object, static_cast<uint32_t>(o), sums[o] / weights[o]);
    }
    return;
  }
  if (allWeight > 0.0f) m_Output = allSum / allWeight;
  Apply(object, frame, m_Output);
}

void AutomationInsert::ApplyToOutput(MixingSoundObject* object, uint32_t output, float v) const {
  InsertFrame one;
  one.outputs[0] = output;
  one.outputCount = 1;
  Apply(object, one, v);
}

void AutomationInsert::Apply(MixingSoundObject* object, const InsertFrame& frame, float v) const {
  const AutomationRecord& r = R();
  const uint32_t target = r.GetTarget();
  const uint32_t mask = r.mu_InsertFlag & AutomationRecord::kChannelBits;
  const uint32_t channels = object->m_Channels;
  // Levels are in hundredths of the curve's unit: a value of -6 gives -600.
  const int32_t level = RoundLevel(v * 100.0f);
  int32_t left = 0, right = 0;
  if (target == kTargetBalance) AutomationBalance(v, &left, &right);
  // The channel mask counts only on objects with two or more channels. This branch serves volume,
  // pan and balance; the other targets change nothing when it is taken.
  if (channels >= 2 && mask) {
    for (uint32_t c = 0; c < channels && c < 9; ++c) {
      if (!(mask >> c & 1)) continue;
      for (uint32_t i = 0; i < frame.outputCount; ++i) {
        const uint32_t o = frame.outputs[i];
        if (target == kTargetVolume) object->AddChannelOutputLevel(o, c, level);
        if (target == kTargetPanX || target == kTargetPanY)
          object->SetChannelOutputPan(o, c, target - kTargetPanX, std::clamp(v, -1.0f, 1.0f));
      }
      if (target == kTargetBalance) {
        if (frame.UsesOutput(kBalanceLeft)) object->AddChannelOutputLevel(kBalanceLeft, c, left);
        if (frame.UsesOutput(kBalanceRight)) object->AddChannelOutputLevel(kBalanceRight, c, right);
      }
    }
    return;
  }
  switch (target) {
    case kTargetVolume: object->m_VolumeOffset += level; break;
    case kTargetPitch: object->m_PitchFactor *= v; break;
    case kTargetPanX:
    case kTargetPanY:
      for (uint32_t i = 0; i < frame.outputCount; ++i) object->SetOutputPan(frame.outputs[i], target - kTargetPanX, v);
      break;
    case kTargetHighPass:
      // Filter inserts on one object combine towards the narrower band: the high-pass only rises
      // and the low-pass only falls. The mode is set only while it is -1, so the first filter
      // insert settles it.
      if (object->m_FilterMode == -1) object->m_FilterMode = 1;
      object->m_LowPass = std::min(object->m_LowPass, 20000.0f);
      object->m_HighPass = std::max(object->m_HighPass, std::trunc(v));
      break;
    case kTargetLowPass:
      if (object->m_FilterMode == -1) object->m_FilterMode = 0;
      object->m_LowPass = std::min(object->m_LowPass, std::trunc(v));
      break;
    case kTargetBalance:
      if (frame.UsesOutput(kBalanceLeft)) object->AddOutputLevel(kBalanceLeft, left);
      if (frame.UsesOutput(kBalanceRight)) object->AddOutputLevel(kBalanceRight, right);
      break;
    default:
      if (target >= kTargetFirstSend && target <= kTargetLastSend) object->m_SendOffsets[target - kTargetFirstSend] += level;
      break;
  }
}

}  // namespace slib
