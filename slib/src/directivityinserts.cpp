// The per-micro inserts beside panning and distance: Doppler pitch,
// low-pass and high-pass filtering by distance, occlusion and
// propagation, and the sound's and the micros' directivity cones.
#include <algorithm>
#include <cmath>

#include "kernel/color/colorcurve.h"
#include "slib/engine.h"
#include "slib/groupinserts.h"
#include "slib/mixdescriptors.h"
#include "slib/mixer.h"
#include "slib/mixingsoundobject.h"
#include "slib/propagationservices.h"
#include "slib/snfocclusion.h"
#include "slib/recordreader.h"
#include "slib/soundcontainer.h"
#include "slib/soundcurves.h"
#include "slib/soundsourcemanager.h"
#include "slib/spatialinserts.h"

namespace slib {

namespace {

constexpr uint32_t kFilterOpen = 20000;

// Zero and negative values give 0, since converting a negative float to unsigned is undefined.
uint32_t TruncateCutoff(float hz) { return hz <= 0.0f ? 0u : static_cast<uint32_t>(hz); }

// An occlusion or propagation cut-off raised to the descriptor's minimum
// and capped at an open filter.
uint32_t BoundCutoff(uint32_t cutoff, uint32_t minimum) { return std::min(std::max(cutoff, minimum), kFilterOpen); }

// A mode of -1 means none is chosen yet. The first insert to choose one wins, and later ones leave
// it alone.
void OpenFilterMode(MixingSoundObject* object, int32_t mode) {
  if (object->m_FilterMode == -1) object->m_FilterMode = mode;
}

// The cut-off only ever goes down, so several inserts can apply theirs in any order and the lowest
// holds.
void LowerLowPass(MixingSoundObject* object, uint32_t cutoff) {
  object->m_LowPass = std::min(object->m_LowPass, static_cast<float>(cutoff));
}

}  // namespace

// Doppler

DopplerInsertDescriptor::~DopplerInsertDescriptor() {
  ReleaseCurve(&m_pLevelCurve);
  ReleaseCurve(&m_pPitchCurve);
}

// The kind check must come first, because the cast below relies on it. Curves are shared through
// ShareCurve, to match the ReleaseCurve calls in the destructor.
void DopplerInsertDescriptor::CopyFrom(const SoundInsertDescriptor& other) {
  if (other.GetKind() != GetKind()) return;
  const auto& o = static_cast<const DopplerInsertDescriptor&>(other);
  m_Factor = o.m_Factor;
  m_MinRatio = o.m_MinRatio;
  m_MaxRatio = o.m_MaxRatio;
  ShareCurve(&m_pLevelCurve, o.m_pLevelCurve);
  ShareCurve(&m_pPitchCurve, o.m_pPitchCurve);
}

// The maximum ratio is stored before the minimum. Version 0 records end after it, leaving the
// minimum and both curves as they were.
bool DopplerInsertDescriptor::Read(StreamReader& reader, uint32_t version) {
  RecordReader in(reader);
  in.F32(m_Factor);
  in.F32(m_MaxRatio);
  if (!in.Ok()) return false;
  if (version == 0) return true;
  in.F32(m_MinRatio);
  return ReadInsertCurve(in, &m_pLevelCurve) && ReadInsertCurve(in, &m_pPitchCurve);
}

uint32_t DopplerInsertDescriptor::GetFootprint(bool includeCurves) const {
  return sizeof(*this) + (includeCurves ? CurveFootprint(m_pLevelCurve) + CurveFootprint(m_pPitchCurve) : 0);
}

int32_t DopplerInsert::HandleEvent(uint32_t event, MixingSoundObject* object) {
  if (event == 1) Apply(object, InsertFrame::Gather(object));
  return 0;
}

void DopplerInsert::Apply(MixingSoundObject* object, const InsertFrame& frame) {
  const auto& d = *static_cast<const DopplerInsertDescriptor*>(m_pDescriptor);
  const mth::Vector3 soundVelocity(object->m_Velocity[0], object->m_Velocity[1], object->m_Velocity[2]);
  float sumWR = 0.0f, sumW = 0.0f;
  OutputMaxima outputs;
  for (uint32_t m = 0; m < frame.microCount; ++m) {
    const MicroRecord& micro = *frame.micros[m];
    const mth::Vector3 delta = HeardPosition(object, micro) - MicroPosition(micro);
    const float r = delta.Length();
    const float w = MicroWeight(micro, r);
    float ratio = 1.0f, s = 0.0f;
    // A micro practically at the sound's position keeps ratio 1 and speed 0, which also avoids
    // dividing by a tiny r.
    if (r >= 1e-5f) {
      const mth::Vector3 microVelocity(micro.velocity[0], micro.velocity[1], micro.velocity[2]);
      const mth::Vector3 v = microVelocity - soundVelocity;
      // delta runs from the micro to the sound and v is the micro's velocity relative to the
      // sound, so a positive radial means they approach. It is still multiplied by r.
      const float radial = v.Dot(delta);
      // The level curve gets the full relative speed, with the sign telling approach from retreat,
      // and not just the part along delta.
      s = radial < 0.0f ? -v.Length() : v.Length();
      if (d.m_pPitchCurve) {
        // Dividing by r gives the pitch curve the true closing speed. The curve's answer is used
        // without the descriptor's ratio limits.
        ratio = FloatCurve::Evaluate(d.m_pPitchCurve, radial / r);
      } else {
        // Numerator and denominator both carry the factor r, which cancels. A micro moving at 30
        // straight towards a still sound gives 30 / (300 - 30), about 0.111; with both factors at
        // 1 the ratio is 1.111 before the clamp.
        const float den = 300.0f * r - microVelocity.Dot(delta);
        const float q = den != 0.0f ? radial / den : 1.0f;
        ratio = std::clamp(d.m_Factor * q * frame.doppler + 1.0f, d.m_MinRatio, d.m_MaxRatio);
      }
    }
    sumWR += ratio * w;
    sumW += w;
    const int32_t o = MicroOutput(micro);
    // A micro without an output adds no level, but its ratio has already counted towards the
    // pitch.
    if (d.m_pLevelCurve && o >= 0)
      outputs.Hear(static_cast<uint32_t>(o), CurveLevel(d.m_pLevelCurve, s) + micro.settings.m_microLevel);
  }
  // The mean multiplies the pitch factor already there instead of replacing it. Without any weight
  // the pitch is left alone.
  if (sumW > 0.0f) object->m_PitchFactor = std::clamp(object->m_PitchFactor * (sumWR / sumW), 0.001f, 20.0f);
  outputs.AddTo(object);
}

// Filter

FilterInsertDescriptor::~FilterInsertDescriptor() {
  ReleaseCurve(&m_pLowPassCurve);
  ReleaseCurve(&m_pHighPassCurve);
}

void FilterInsertDescriptor::CopyFrom(const SoundInsertDescriptor& other) {
  if (other.GetKind() != GetKind()) return;
  const auto& o = static_cast<const FilterInsertDescriptor&>(other);
  m_Flags = o.m_Flags;
  m_Mode = o.m_Mode;
  m_LowPass = o.m_LowPass;
  m_HighPass = o.m_HighPass;
  m_OcclusionMinimum = o.m_OcclusionMinimum;
  ShareCurve(&m_pLowPassCurve, o.m_pLowPassCurve);
  ShareCurve(&m_pHighPassCurve, o.m_pHighPassCurve);
}

// Versions 1 to 5 are accepted. Up to 3 there is a single low-pass cut-off; from 4 on, an inner
// record version that must be 0 comes first, followed by the mode and both cut-offs. Flags and the
// occlusion minimum exist from version 2, the high-pass curve from version 5.
bool FilterInsertDescriptor::Read(StreamReader& reader, uint32_t version) {
  if (version == 0 || version > 5) return false;
  RecordReader in(reader);
  if (version <= 3) {
    uint32_t lowFrequencyCut = 0;
    if (!in.U32(lowFrequencyCut)) return false;
    // In these older records a cut-off of 0 stands for no filtering, so it becomes the open value
    // instead of muting everything.
    m_LowPass = lowFrequencyCut ? lowFrequencyCut : kFilterOpen;
  } else {
    uint32_t recordVersion = 0;
    if (!in.U32(recordVersion) || recordVersion != 0) return false;
    in.I32(m_Mode);
    in.U32(m_LowPass);
    in.U32(m_HighPass);
  }
  if (!ReadInsertCurve(in, &m_pLowPassCurve)) return false;
  if (version >= 2) {
    in.U32(m_Flags);
    in.U32(m_OcclusionMinimum);
  }
  if (version >= 5 && !ReadInsertCurve(in, &m_pHighPassCurve)) return false;
  return in.Ok();
}

uint32_t FilterInsertDescriptor::GetFootprint(bool includeCurves) const {
  return sizeof(*this) + (includeCurves ? CurveFootprint(m_pLowPassCurve) + CurveFootprint(m_pHighPassCurve) : 0);
}

int32_t FilterInsert::HandleEvent(uint32_t event, MixingSoundObject* object) {
  if (event == 1)
    Apply(object, InsertFrame::Gather(object));
  else
    Start(object);
  return 0;
}

// Propagation needs a registration with the source manager, and the kind check guards the cast to
// SoundContainer. The level starts at silence, so nothing is heard before the first propagation
// result.
void FilterInsert::Start(MixingSoundObject* object) {
  const auto& d = *static_cast<const FilterInsertDescriptor*>(m_pDescriptor);
  if (!(d.m_Flags & FilterInsertDescriptor::kPropagation)) return;
  SoundSourceManager* manager = g_Engine ? g_Engine->GetSourceManager() : nullptr;
  if (!manager || !object->m_pDescriptor || object->m_pDescriptor->GetKind() != 3) return;
  manager->RegisterSoundObject(static_cast<SoundContainer*>(object));
  m_Level = kSilentLevel;
}

// Works out a low-pass and a high-pass cut-off from the fixed values, the curves, occlusion and
// propagation, then merges them into the object. The low-pass is only lowered and the high-pass
// only raised, until the group insert at the end.
void FilterInsert::Apply(MixingSoundObject* object, const InsertFrame& frame) {
  const auto& d = *static_cast<const FilterInsertDescriptor*>(m_pDescriptor);
  if (object->m_FilterMode == -1) object->m_FilterMode = d.m_Mode;
  LowerLowPass(object, d.m_LowPass);
  object->m_HighPass = std::max(object->m_HighPass, static_cast<float>(d.m_HighPass));
  uint32_t lp = d.m_LowPass, hp = d.m_HighPass;
  if (d.m_pLowPassCurve || d.m_pHighPassCurve) {
    float sumLp = 0.0f, weightLp = 0.0f, sumHp = 0.0f, weightHp = 0.0f;
    for (uint32_t m = 0; m < frame.microCount; ++m) {
      const MicroRecord& micro = *frame.micros[m];
      // The floor on the distance keeps the weight 1 / r finite.
      const float r = std::max((HeardPosition(object, micro) - MicroPosition(micro)).Length(), 1e-5f);
      float w = 1.0f / r;
      ApplyMicroGain(micro, &w);
      if (d.m_pLowPassCurve) {
        sumLp += CurveAt(d.m_pLowPassCurve, r) * w;
        weightLp += w;
      } else if (d.m_Mode == 0 || d.m_Mode == 2) {
        // If only the other band has a curve, this band averages its fixed cut-off, provided the
        // mode uses it: 0 and 2 use the low-pass, 1 and 2 the high-pass.
        sumLp += static_cast<float>(d.m_LowPass) * w;
        weightLp += w;
      }
      if (d.m_pHighPassCurve) {
        sumHp += CurveAt(d.m_pHighPassCurve, r) * w;
        weightHp += w;
      } else if (d.m_Mode == 1 || d.m_Mode == 2) {
        sumHp += static_cast<float>(d.m_HighPass) * w;
        weightHp += w;
      }
    }
    // With no micros, or only ones of no weight, the descriptor's fixed cut-offs stay.
    if (weightLp > 1e-7f) lp = TruncateCutoff(std::round(sumLp / weightLp));
    if (weightHp > 1e-7f) hp = TruncateCutoff(std::round(sumHp / weightHp));
  }
  // Only a positive result counts as occlusion. With 300 computed, a minimum of 500 and lp at
  // 8000, lp becomes 500.
  if (d.m_Flags & FilterInsertDescriptor::kOcclusion)
    if (OcclusionHook* occlusion = g_pOcclusionHook)
      if (const int32_t o = occlusion->ComputeCutoff(object); o > 0)
        lp = std::min(lp, BoundCutoff(static_cast<uint32_t>(o), d.m_OcclusionMinimum));
  if (object->m_Flags & SoundObject::kClusteredPosition) {
    SoundSourceManager* manager = g_Engine ? g_Engine->GetSourceManager() : nullptr;
    // A missing manager gives 0, which below reads the same as no result yet.
    const uint32_t o = manager ? manager->GetCutoff(static_cast<SoundContainer*>(object)) : 0;
    if (o != 0) {
      lp = std::min(lp, BoundCutoff(o, d.m_OcclusionMinimum));
      // The registration silence fades in by quarters once a result is in.
      if (m_Level != 0) m_Level >>= 2;
    }
    // Added on every pass, even without a result, which is what holds the sound silent until
    // propagation first answers.
    object->m_VolumeOffset += m_Level;
  }
  // The descriptor's fixed cut-off was applied above, so a curve can only tighten it: with the
  // object at 5000, a curve mean of 8000 changes nothing, while 3000 takes effect.
  LowerLowPass(object, lp);
  object->m_HighPass = std::max(object->m_HighPass, static_cast<float>(hp));
  const GroupInsert* g = frame.groupInserts[GroupInsert::kLowPass];
  if (g && g->GetSlot() == GroupInsert::kLowPass) {
    const auto* lowPass = static_cast<const GroupLowPassInsert*>(g);
    const float current = object->m_LowPass;
    // Moves the cut-off part of the way to the group's value, and unlike the steps above it can
    // raise it. From 8000 towards 2000 with weight 0.25 gives 6500. It has to come last, to work
    // on the combined result.
    object->m_LowPass = std::trunc(current + (static_cast<float>(lowPass->m_CutOff) - current) * lowPass->m_Weight);
  }
}

// Directivity

DirectivityInsertDescriptor::~DirectivityInsertDescriptor() {
  ReleaseCurve(&m_pLevelCurve);
  ReleaseCurve(&m_pCutoffCurve);
}

void DirectivityInsertDescriptor::CopyFrom(const SoundInsertDescriptor& other) {
  if (other.GetKind() != GetKind()) return;
  const auto& o = static_cast<const DirectivityInsertDescriptor&>(other);
  m_Flags = o.m_Flags;
  m_InsideCos = o.m_InsideCos;
  m_OutsideCos = o.m_OutsideCos;
  ShareCurve(&m_pLevelCurve, o.m_pLevelCurve);
  ShareCurve(&m_pCutoffCurve, o.m_pCutoffCurve);
  std::copy(o.mt_Orientation, o.mt_Orientation + 3, mt_Orientation);
}

// The first 8 bytes are passed over. Up to version 1 the channel flags are stored as two 16-bit
// values, which LegacyChannelMask turns into the present mask.
bool DirectivityInsertDescriptor::Read(StreamReader& reader, uint32_t version) {
  RecordReader in(reader);
  in.Skip(8);
  in.F32(m_InsideCos);
  in.F32(m_OutsideCos);
  if (!ReadInsertCurve(in, &m_pLevelCurve) || !ReadInsertCurve(in, &m_pCutoffCurve)) return false;
  for (float& f : mt_Orientation) in.F32(f);
  if (version > 1) {
    in.U32(m_Flags);
  } else {
    uint16_t a = 0, b = 0;
    in.U16(a);
    in.U16(b);
    m_Flags = LegacyChannelMask(a, b);
  }
  return in.Ok();
}

uint32_t DirectivityInsertDescriptor::GetFootprint(bool includeCurves) const {
  return sizeof(*this) + (includeCurves ? CurveFootprint(m_pLevelCurve) + CurveFootprint(m_pCutoffCurve) : 0);
}

// Event 0 only claims the filter mode, and only if a cut-off curve will need it; event 1 does the
// actual work.
int32_t DirectivityInsert::HandleEvent(uint32_t event, MixingSoundObject* object) {
  const auto& d = *static_cast<const DirectivityInsertDescriptor*>(m_pDescriptor);
  if (event == 0 && d.m_pCutoffCurve) OpenFilterMode(object, 0);
  if (event == 1) Apply(object, InsertFrame::Gather(object));
  return 0;
}

// x is a cosine, so it grows towards the axis and m_InsideCos is the larger limit. Inside and
// outside the cone the curves are read at their two ends, and in between at u.
void DirectivityInsert::ConeLevels(float x, int32_t* level, uint32_t* cutoff) const {
  const auto& d = *static_cast<const DirectivityInsertDescriptor*>(m_pDescriptor);
  const ColorCurve* lc = d.m_pLevelCurve;
  const ColorCurve* cc = d.m_pCutoffCurve;
  if (x >= d.m_InsideCos) {
    *level = lc ? CurveLevel(lc, lc->mf32_RangeStart) : 0;
    *cutoff = cc ? TruncateCutoff(CurveAt(cc, cc->mf32_RangeStart)) : kFilterOpen;
  } else if (x >= d.m_OutsideCos) {
    // u runs from 0 at the inner limit to 1 at the outer: with limits 0.8 and 0.2, an x of 0.5
    // gives 0.5, which without curves means half the silent level and a cut-off of 10000. Equal
    // limits cannot divide by zero, as no x then reaches this branch.
    const float u = (x - d.m_InsideCos) / (d.m_OutsideCos - d.m_InsideCos);
    *level = lc ? CurveLevel(lc, u) : RoundLevel(u * static_cast<float>(kSilentLevel));
    *cutoff = TruncateCutoff(cc ? CurveAt(cc, u) : (1.0f - u) * static_cast<float>(kFilterOpen));
  } else {
    *level = lc ? CurveLevel(lc, lc->mf32_RangeEnd) : kSilentLevel;
    *cutoff = cc ? TruncateCutoff(CurveAt(cc, cc->mf32_RangeEnd)) : 50;
  }
}

void DirectivityInsert::Apply(MixingSoundObject* object, const InsertFrame& frame) {
  const auto& d = *static_cast<const DirectivityInsertDescriptor*>(m_pDescriptor);
  const mth::Vector3 own(d.mt_Orientation[0], d.mt_Orientation[1], d.mt_Orientation[2]);
  // The descriptor's orientation is given in the object's own axes; summing the axes by its
  // components turns it with the object.
  m_Facing = (ObjectAxis(object, 0) * own.x + ObjectAxis(object, 1) * own.y + ObjectAxis(object, 2) * own.z).Normalized();
  OutputMaxima outputs;
  float sum = 0.0f, weight = 0.0f;
  for (uint32_t m = 0; m < frame.microCount; ++m) {
    const MicroRecord& micro = *frame.micros[m];
    const mth::Vector3 delta = MicroPosition(micro) - HeardPosition(object, micro);
    const float r = delta.Length();
    const float w = MicroWeight(micro, r);
    // A micro at the sound's position has no direction and counts as straight ahead.
    const float x = r <= 1e-7f ? 1.0f : m_Facing.Dot(delta * (1.0f / r));
    int32_t level = 0;
    uint32_t cutoff = 0;
    ConeLevels(x, &level, &cutoff);
    const int32_t o = MicroOutput(micro);
    if (o >= 0) outputs.Hear(static_cast<uint32_t>(o), level);
    sum += static_cast<float>(cutoff) * w;
    weight += w;
  }
  // Without a cut-off curve the fallback cut-offs from ConeLevels are dropped and the filter stays
  // as it is.
  if (d.m_pCutoffCurve && weight != 0.0f) {
    OpenFilterMode(object, 0);
    LowerLowPass(object, TruncateCutoff(sum / weight));
  }
  const uint32_t n = object->m_Channels;
  // The lowest nine flag bits name the channels that follow the cone. With none set, or with a
  // single channel, the level holds for the whole object.
  const bool perChannel = n > 1 && (d.m_Flags & 0x1FF);
  const int32_t lfe = (d.m_Flags & DistanceInsertDescriptor::kLfeBit) ? object->GetLfeChannelIndex() : -1;
  for (uint32_t i = 0; i < outputs.heardCount; ++i) {
    const uint32_t o = outputs.heard[i];
    object->AddOutputLevel(o, outputs.level[o]);
    if (!perChannel) continue;
    // Channels outside the mask get the opposite level, cancelling the one just added for all: at
    // -600, an unselected channel receives +600. The LFE channel is spared this when its bit is
    // set. The bound of 32 keeps the shift valid.
    for (uint32_t j = 0; j < n && j < 32; ++j)
      if (static_cast<int32_t>(j) != lfe && !(d.m_Flags >> j & 1)) object->AddChannelOutputLevel(o, j, -outputs.level[o]);
  }
}

// Micro directivity

int32_t MicroDirectivityInsert::HandleEvent(uint32_t event, MixingSoundObject* object) {
  if (event == 1) Apply(object, InsertFrame::Gather(object));
  return 0;
}

// Here the cone belongs to the micro, not the sound, so each micro brings its own curves. One
// without a cone insert or an output is skipped for both level and cut-off.
void MicroDirectivityInsert::Apply(MixingSoundObject* object, const InsertFrame& frame) {
  OutputMaxima outputs;
  float sum = 0.0f, weight = 0.0f;
  for (uint32_t m = 0; m < frame.microCount; ++m) {
    const MicroRecord& micro = *frame.micros[m];
    const auto* cone = static_cast<const MicroConeInsert*>(micro.settings.FindInsert(MicroInsert::kCone));
    const int32_t o = MicroOutput(micro);
    if (!cone || o < 0) continue;
    const mth::Vector3 delta = HeardPosition(object, micro) - MicroPosition(micro);
    const float r = delta.Length();
    const float w = MicroWeight(micro, r);
    const mth::Vector3 a = MicroAxis(micro, 1);
    // The product of both squared lengths; dividing by its root gives the cosine even if the axis
    // is not of unit length.
    const float b = a.LengthSquared() * r * r;
    // Used when the axis or the distance is zero and no angle exists.
    float angle = 90.0f;
    if (b > 0.0f) {
      const float c = a.Dot(delta) / std::sqrt(b);
      // Rounding can push c slightly past 1 or -1, where acos would return NaN. The factor turns
      // radians into degrees, the unit in which the curves are read.
      angle = c >= 1.0f ? 0.0f : (c <= -1.0f ? 180.0f : std::acos(c) * 57.29578f);
    }
    // Curves 0 and 1 give level and cut-off by angle, 2 and 3 the same by distance, and each may
    // be null. Levels add up, while of two cut-offs the lower is taken.
    const ColorCurve* const* curves = cone->m_pCurves;
    int32_t level = 0;
    if (curves[0]) level += CurveLevel(curves[0], angle);
    if (curves[2]) level += CurveLevel(curves[2], r);
    outputs.Hear(static_cast<uint32_t>(o), level);
    if (curves[1] || curves[3]) {
      float c = static_cast<float>(kFilterOpen);
      if (curves[1]) c = CurveAt(curves[1], angle);
      if (curves[3]) c = std::min(c, CurveAt(curves[3], r));
      sum += c * w;
      weight += w;
    }
  }
  // If no micro with a cone was heard, the object's filter mode and levels stay untouched.
  if (!outputs.heardCount) return;
  OpenFilterMode(object, 0);
  if (weight > 0.0f) LowerLowPass(object, TruncateCutoff(sum / weight));
  outputs.AddTo(object);
}

}  // namespace slib
