// The panning insert: a fixed, random or micro-driven pan per channel and
// output, averaged over the micros of an output by inverse square
// distance.
#include <algorithm>
#include <cmath>

#include "slib/groupinserts.h"
#include "slib/mixdescriptors.h"
#include "slib/mixer.h"
#include "slib/mixingsoundobject.h"
#include "slib/recordreader.h"
#include "slib/soundrandom.h"
#include "slib/spatialinserts.h"

namespace slib {

namespace {

constexpr uint32_t kPanSpatialBits = 0xB0000;  // bits 16, 17 and 19
constexpr uint32_t kPanOldClearedBit = 0x40000;
// Serves both as the weight of a micro at practically no distance and as the distance reported for
// one beyond 100000 units.
constexpr float kPanFarWeight = 100000.0f;

float PanClamp(float v) { return std::clamp(v, -1.0f, 1.0f); }

// The result is at least 1 and never exceeds the per-channel arrays, so loops up to it can index
// them directly.
uint32_t PanChannelCount(const MixingSoundObject* object) {
  return std::clamp<uint32_t>(object->m_Channels, 1, kInsertChannels);
}

}  // namespace

void PanningInsertDescriptor::CopyFrom(const SoundInsertDescriptor& other) {
  // The cast below is valid only for a descriptor of the same kind.
  if (other.GetKind() != GetKind()) return;
  const auto& o = static_cast<const PanningInsertDescriptor&>(other);
  m_PanFlags = o.m_PanFlags;
  std::copy(&o.m_BasePan[0][0], &o.m_BasePan[0][0] + 2 * kInsertChannels, &m_BasePan[0][0]);
  m_Axes[0] = o.m_Axes[0];
  m_Axes[1] = o.m_Axes[1];
  for (int i = 0; i < 2; ++i) {
    m_RandomMin[i] = o.m_RandomMin[i];
    m_RandomMax[i] = o.m_RandomMax[i];
  }
  m_Near = o.m_Near;
  m_Far = o.m_Far;
  std::copy(o.m_ChannelFlags, o.m_ChannelFlags + kInsertChannels, m_ChannelFlags);
}

bool PanningInsertDescriptor::Read(StreamReader& reader, uint32_t version) {
  if (version > kNewestVersion) return false;
  RecordReader in(reader);
  if (!in.U32(m_PanFlags)) return false;
  if (version < 0x1000) {
    m_PanFlags &= ~kPanOldClearedBit;
    for (Axis& a : m_Axes) {
      const uint32_t axis = static_cast<uint32_t>(&a - m_Axes);
      in.F32(m_BasePan[axis][0]);
      in.F32(a.gain);
      in.F32(a.maximum);
      in.F32(a.blend);
      // The old layout stores one symmetric limit: a maximum of 0.8 gives a range of -0.8 to 0.8.
      // It also has a single base pan per axis, which goes to channel 0.
      a.minimum = -a.maximum;
    }
    in.F32(m_Near);
    in.F32(m_Far);
    return in.Ok();
  }
  // These bits are gathered again from the channel flags below. Version 0x1000 returns before that
  // point and keeps them clear.
  m_PanFlags &= ~kPanSpatialBits;
  uint32_t n = kInsertChannels;
  // Versions 0x1000 to 0x1003 store their channel count; from 0x1004 on the count is fixed at
  // kInsertChannels.
  if (version < 0x1004 && !in.U32(n)) return false;
  // More channels than a pan describes: the rest of the record cannot be
  // placed, so it is refused.
  if (n > kInsertChannels) return false;
  for (uint32_t axis = 0; axis < 2; ++axis) {
    for (uint32_t c = 0; c < n; ++c) in.F32(m_BasePan[axis][c]);
    in.F32(m_Axes[axis].gain);
    in.F32(m_Axes[axis].minimum);
    in.F32(m_Axes[axis].maximum);
    in.F32(m_Axes[axis].blend);
  }
  in.F32(m_Near);
  in.F32(m_Far);
  if (version == 0x1000) return in.Ok();
  if (version < 0x1004) in.Skip(4);
  for (uint32_t c = 0; c < n; ++c) {
    in.U32(m_ChannelFlags[c]);
    m_PanFlags |= m_ChannelFlags[c] & kPanSpatialBits;
  }
  if (version == 0x1001) return in.Ok();
  // Reached by 0x1002 to 0x1005, as 0x1001 has returned above. The table is filled with silence
  // first because only n channels follow in the stream. Each takes five entries, so level 3 of
  // channel 2 lands at index 13.
  if (version <= 0x1005) {
    m_HasLegacyLevels = true;
    std::fill(m_LegacyLevels, m_LegacyLevels + kLegacyLevelCount, kSilentLevel);
    for (uint32_t c = 0; c < n; ++c) {
      if (version == 0x1002) in.Skip(7 * 4);
      for (uint32_t l = 0; l < 5; ++l) in.I32(m_LegacyLevels[c * 5 + l]);
    }
  }
  // Version 0x1005 goes through both this block and the one above. The maxima come before the
  // minima in the stream.
  if (version >= 0x1005) {
    in.F32(m_RandomMax[0]);
    in.F32(m_RandomMax[1]);
    in.F32(m_RandomMin[0]);
    in.F32(m_RandomMin[1]);
  }
  return in.Ok();
}

int32_t PanningInsert::HandleEvent(uint32_t event, MixingSoundObject* object) {
  if (event == 0) Start(object, InsertFrame::Gather(object));
  if (event == 1) Update(object, InsertFrame::Gather(object));
  return 0;
}

// Takes the descriptor's gain and limits, blends them by weight with the group's pan insert if
// there is one, and stores the range as centre and half width. Limits of -0.5 and 1 give a centre
// of 0.25 and a half width of 0.75, so MicroPan's -1..1 lands exactly on the two limits.
void PanningInsert::UpdatePanShape(const InsertFrame& frame) {
  const PanningInsertDescriptor& d = D();
  float gain[2] = {d.m_Axes[0].gain, d.m_Axes[1].gain};
  float lo[2] = {d.m_Axes[0].minimum, d.m_Axes[1].minimum};
  float hi[2] = {d.m_Axes[0].maximum, d.m_Axes[1].maximum};
  const GroupInsert* g = frame.groupInserts[GroupInsert::kPan];
  // The slot is confirmed before the cast to the pan insert type.
  if (g && g->GetSlot() == GroupInsert::kPan) {
    const auto* pan = static_cast<const GroupPanInsert*>(g);
    const float w = pan->m_Weight;
    gain[0] = GroupLerp(gain[0], pan->m_GainX, w);
    gain[1] = GroupLerp(gain[1], pan->m_GainY, w);
    lo[0] = GroupLerp(lo[0], pan->m_MinX, w);
    lo[1] = GroupLerp(lo[1], pan->m_MinY, w);
    hi[0] = GroupLerp(hi[0], pan->m_MaxX, w);
    hi[1] = GroupLerp(hi[1], pan->m_MaxY, w);
  }
  for (int i = 0; i < 2; ++i) {
    m_Gain[i] = gain[i];
    m_HalfRange[i] = (hi[i] - lo[i]) / 2.0f;
    m_Centre[i] = (lo[i] + hi[i]) / 2.0f;
  }
}

void PanningInsert::Start(MixingSoundObject* object, const InsertFrame& frame) {
  const PanningInsertDescriptor& d = D();
  std::fill(&m_Pan[0][0], &m_Pan[0][0] + 2 * kInsertChannels, 0.0f);
  object->SetOutputPan(0, 0, 0.0f);
  object->SetOutputPan(0, 1, 0.0f);
  if (d.m_PanFlags & PanningInsertDescriptor::kSpatial) UpdatePanShape(frame);
  // Random base pans are drawn here once per channel and axis, and Update does not draw again, so
  // the sound keeps its place while it plays. With limits of -0.5 and 0.5 a draw of 0.25 gives
  // -0.25.
  auto base = [&](uint32_t c, bool random) {
    for (uint32_t axis = 0; axis < 2; ++axis)
      m_Base[axis][c] = random ? d.m_RandomMin[axis] + (d.m_RandomMax[axis] - d.m_RandomMin[axis]) * NextSoundRandom()
                               : d.m_BasePan[axis][c];
  };
  const uint32_t n = PanChannelCount(object);
  // A single channel takes its random choice from the descriptor's flags; with more channels each
  // one has its own flag.
  if (n < 2) {
    base(0, d.m_PanFlags & PanningInsertDescriptor::kRandomBase);
    return;
  }
  for (uint32_t c = 0; c < n; ++c) {
    base(c, d.m_ChannelFlags[c] & PanningInsertDescriptor::kChannelRandomBase);
    object->SetChannelOutputPan(0, c, 0, 0.0f);
    object->SetChannelOutputPan(0, c, 1, 0.0f);
  }
}

// Returns the distance from the micro to p, and writes the pan pair and an inverse square weight
// through the pointers.
float PanningInsert::MicroPan(const mth::Vector3& p, const MicroRecord& micro, float surround, float pan[2],
                              float* weight) const {
  const mth::Vector3 d = p - MicroPosition(micro);
  const float r2 = d.LengthSquared();
  // At practically no distance there is no direction to normalise, so the pan is centred and the
  // weight fixed.
  if (r2 < 1e-10f) {
    pan[0] = pan[1] = 0.0f;
    *weight = kPanFarWeight;
    return 0.0f;
  }
  const float r = std::sqrt(r2);
  float result = r;
  *weight = 1.0f / r2;
  // Beyond 100000 units the micro no longer counts in the average, though its pan is still
  // computed.
  if (r2 > 1e10f) {
    *weight = 0.0f;
    result = kPanFarWeight;
  }
  const mth::Vector3 u = d * (1.0f / r);
  for (uint32_t i = 0; i < 2; ++i) {
    // Both vectors have unit length, so h is the cosine of the angle between the micro's axis and
    // the direction to the sound: 1 along the axis, 0 at right angles to it.
    const float h = MicroAxis(micro, i).Normalized().Dot(u);
    const float ci = micro.settings.m_panCosInside[i], co = micro.settings.m_panCosOutside[i];
    float s;
    // Within the inside cosine there is no pan, from the outside one on it is full, and between
    // them it rises linearly: with 0.2 and 0.8, an h of 0.5 gives 0.5 and -0.5 gives -0.5. If both
    // cosines are equal the last case is not reached, so the division cannot meet a zero.
    if (std::fabs(h) <= ci)
      s = 0.0f;
    else if (h >= co)
      s = 1.0f;
    else if (h <= -co)
      s = -1.0f;
    else
      s = h > ci ? (h - ci) / (co - ci) : (h + ci) / (co - ci);
    // Clamping after the gain keeps the pan between the limits: a gain of 3 only makes it reach
    // them sooner.
    const float m = PanClamp(surround * s * m_Gain[i]);
    pan[i] = m_HalfRange[i] * m + m_Centre[i];
  }
  return result;
}

// Fills m_Pan and the weights for one micro. m_Pan is working space here: the next micro
// overwrites it, so Update must add it to its sums first.
void PanningInsert::ComputeMicroPans(MixingSoundObject* object, const MicroRecord& micro,
                                     const MicroPanInsert* microPan, float surround,
                                     float weights[kInsertChannels]) {
  const PanningInsertDescriptor& d = D();
  const uint32_t n = PanChannelCount(object);
  const mth::Vector3 position = ObjectPosition(object);
  auto channelPosition = [&](uint32_t c) {
    const float* p = object->GetChannelPosition(c);
    return p ? mth::Vector3(p[0], p[1], p[2]) : position;
  };
  if (d.m_PanFlags & PanningInsertDescriptor::kSpatial) {
    float spatial[kInsertChannels][2] = {};
    float distance[kInsertChannels] = {};
    float pan[2];
    float w = 0.0f;
    // Computed once for the sound as a whole and given to each channel as a starting value.
    const float r = MicroPan(position + PositionOffset(object, micro, -1), micro, surround, pan, &w);
    for (uint32_t c = 0; c < n; ++c) {
      spatial[c][0] = pan[0];
      spatial[c][1] = pan[1];
      weights[c] = w;
      distance[c] = r;
    }
    if (object->AnyChannelHasPosition())
      for (uint32_t c = 0; c < n; ++c) {
        // Only a channel with both its own position and the spatial flag gets a separate result;
        // the others keep the shared one.
        if (!object->ChannelHasPosition(c) || !(d.m_ChannelFlags[c] & PanningInsertDescriptor::kSpatial)) continue;
        distance[c] = MicroPan(channelPosition(c) + PositionOffset(object, micro, static_cast<int32_t>(c)), micro,
                               surround, spatial[c], &weights[c]);
      }
    for (uint32_t c = 0; c < n; ++c) {
      const uint32_t flags = d.m_ChannelFlags[c];
      // The share of the base pan by distance: 1 up to near, 0 beyond far, linear between. Near
      // 10, far 30 and distance 15 give 0.75. With near equal to far the division is not reached.
      float f = 0.0f;
      if (distance[c] <= d.m_Near)
        f = 1.0f;
      else if (distance[c] <= d.m_Far)
        f = (d.m_Near - distance[c]) / (d.m_Far - d.m_Near) + 1.0f;
      if (flags & PanningInsertDescriptor::kInvertBlend) f = 1.0f - f;
      for (uint32_t axis = 0; axis < 2; ++axis) {
        // Two bits choose the channel's source: the spatial pan, the base pan, a mixture of both,
        // or the centre for 0.
        switch ((flags >> PanningInsertDescriptor::kSelectorShift) & 3) {
          case 1: m_Pan[axis][c] = spatial[c][axis]; break;
          case 2: m_Pan[axis][c] = m_Base[axis][c]; break;
          case 3: {
            const float s = spatial[c][axis];
            const float v = s + (m_Base[axis][c] - s) * f;
            // The axis blend scales the step away from the spatial pan once more: spatial 0, base
            // 1, f 0.75 and blend 0.5 give 0.375.
            m_Pan[axis][c] = PanClamp(s + (v - s) * d.m_Axes[axis].blend);
            break;
          }
          default: m_Pan[axis][c] = 0.0f; break;
        }
      }
    }
  } else {
    for (uint32_t c = 0; c < n; ++c) {
      // Without a micro pan each micro starts from this same weight, so distance has no influence.
      // With one the weight is 1/r, not the inverse square of the spatial branch.
      weights[c] = kPanFarWeight;
      if (microPan) {
        const float r = (channelPosition(c) + PositionOffset(object, micro, static_cast<int32_t>(c)) -
                         MicroPosition(micro))
                            .Length();
        weights[c] = r < 1e-5f ? kPanFarWeight : 1.0f / r;
      }
      const bool fixed = d.m_ChannelFlags[c] & 0x20000;
      m_Pan[0][c] = fixed ? m_Base[0][c] : 0.0f;
      m_Pan[1][c] = fixed ? m_Base[1][c] : 0.0f;
    }
  }
  // The micro's own pan comes last, so it works on the finished value of either branch.
  if (microPan)
    for (uint32_t c = 0; c < n; ++c) {
      m_Pan[0][c] = microPan->Apply(m_Pan[0][c], false);
      m_Pan[1][c] = microPan->Apply(m_Pan[1][c], true);
    }
}

// Sums the weighted pans of the micros per output and channel, then divides by the summed weights.
// Pans of -1 with weight 3 and 1 with weight 1 give -0.5. Outputs that no micro feeds are not
// touched.
void PanningInsert::Update(MixingSoundObject* object, const InsertFrame& frame) {
  const PanningInsertDescriptor& d = D();
  if (d.m_PanFlags & PanningInsertDescriptor::kSpatial) UpdatePanShape(frame);
  const uint32_t n = PanChannelCount(object);
  float sumX[kOutputCount][kInsertChannels] = {};
  float sumY[kOutputCount][kInsertChannels] = {};
  float sumW[kOutputCount][kInsertChannels] = {};
  uint32_t heard[InsertFrame::kMaxMicros];
  uint32_t heardCount = 0;
  for (uint32_t m = 0; m < frame.microCount; ++m) {
    const MicroRecord& micro = *frame.micros[m];
    const int32_t o = MicroOutput(micro);
    // A negative result means the micro feeds no output, so it must not index the sums.
    if (o < 0) continue;
    const MicroPanInsert* microPan = nullptr;
    if (!(d.m_PanFlags & PanningInsertDescriptor::kIgnoreMicroPan))
      microPan = static_cast<const MicroPanInsert*>(micro.settings.FindInsert(MicroInsert::kPan));
    float weights[kInsertChannels] = {};
    ComputeMicroPans(object, micro, microPan, frame.surround, weights);
    // An output fed by several micros is listed several times. The second pass then writes the
    // same averages again, because the sums no longer change.
    heard[heardCount++] = static_cast<uint32_t>(o);
    for (uint32_t c = 0; c < n; ++c) {
      float w = weights[c];
      // The micro's gain is part of the weight, so a quiet micro moves the average less.
      ApplyMicroGain(micro, &w);
      sumX[o][c] += m_Pan[0][c] * w;
      sumY[o][c] += m_Pan[1][c] * w;
      sumW[o][c] += w;
    }
  }
  for (uint32_t i = 0; i < heardCount; ++i) {
    const uint32_t o = heard[i];
    for (uint32_t c = 0; c < n; ++c) {
      // An output whose micros all weigh nothing (too far, or silent)
      // has no average: it gets the centre.
      const bool weighed = sumW[o][c] > 0.0f;
      m_Pan[0][c] = weighed ? sumX[o][c] / sumW[o][c] : 0.0f;
      m_Pan[1][c] = weighed ? sumY[o][c] / sumW[o][c] : 0.0f;
    }
    // A sound with one channel has no channel array, so its pan goes to the object's own output
    // record.
    if (n < 2) {
      object->SetOutputPan(o, 0, m_Pan[0][0]);
      object->SetOutputPan(o, 1, m_Pan[1][0]);
    } else {
      for (uint32_t c = 0; c < n; ++c) {
        object->SetChannelOutputPan(o, c, 0, m_Pan[0][c]);
        object->SetChannelOutputPan(o, c, 1, m_Pan[1][c]);
      }
    }
  }
}

}  // namespace slib
