// The distance insert: attenuation by the distance between the sound and
// each micro, radial or along the sound's axes, by a log law up to the
// middle distance and a linear fade beyond; and the position callback
// that gives a box or segment sound its nearest point.
#include <algorithm>
#include <cmath>

#include "slib/groupinserts.h"
#include "slib/levels.h"
#include "slib/mixer.h"
#include "slib/mixingsoundobject.h"
#include "slib/recordreader.h"
#include "slib/soundcontainer.h"
#include "slib/soundcurves.h"
#include "slib/spatialinserts.h"

namespace slib {

namespace {

constexpr float kDistanceEpsilon = 1e-7f;

}  // namespace

// Turns two 16-bit indices, where 0xFFFF means none, into one mask. The first picks its own bit,
// while the second adds kLfeBit whatever its value, so (2, 3) gives 4 | kLfeBit. The bound of 32
// keeps the shift defined.
uint32_t LegacyChannelMask(uint16_t channel, uint16_t lfe) {
  uint32_t mask = 0;
  if (channel != 0xFFFF && channel < 32) mask |= 1u << channel;
  if (lfe != 0xFFFF) mask |= DistanceInsertDescriptor::kLfeBit;
  return mask;
}

DistanceInsertDescriptor::~DistanceInsertDescriptor() {
  for (ColorCurve*& c : m_pCurves) ReleaseCurve(&c);
}

// A different kind leaves this descriptor unchanged, since the cast below needs a matching type.
// Curves go through ShareCurve instead of plain assignment because the destructor releases each
// pointer.
void DistanceInsertDescriptor::CopyFrom(const SoundInsertDescriptor& other) {
  if (other.GetKind() != GetKind()) return;
  const auto& o = static_cast<const DistanceInsertDescriptor&>(other);
  m_Flags = o.m_Flags;
  m_DistanceFlags = o.m_DistanceFlags;
  m_SegmentLength = o.m_SegmentLength;
  for (uint32_t i = 0; i < 3; ++i) {
    ShareCurve(&m_pCurves[i], o.m_pCurves[i]);
    m_Near[i] = o.m_Near[i];
    m_Middle[i] = o.m_Middle[i];
    m_Far[i] = o.m_Far[i];
    m_A[i] = o.m_A[i];
    m_B[i] = o.m_B[i];
    m_C[i] = o.m_C[i];
  }
}

// Fills the members while reading, so a false result can leave some already replaced. Distances
// come interleaved per axis, while the coefficients follow as whole arrays in the order m_B, m_C,
// m_A.
bool DistanceInsertDescriptor::Read(StreamReader& reader, uint32_t version) {
  RecordReader in(reader);
  in.U32(m_DistanceFlags);
  for (uint32_t i = 0; i < 3; ++i) {
    in.F32(m_Near[i]);
    in.F32(m_Middle[i]);
    in.F32(m_Far[i]);
  }
  in.F32(m_SegmentLength);
  for (float& b : m_B) in.F32(b);
  for (float& c : m_C) in.F32(c);
  for (float& a : m_A) in.F32(a);
  if (!in.Ok()) return false;
  // Version 0 stops here, so m_Flags keeps the value it had before the call.
  if (version == 0) return true;
  // Version 1 holds the LFE choice in bit 0x10 of the distance flags. Flags 0x12 with indices 0
  // and 0xFFFF become m_DistanceFlags 0x02 and m_Flags kLfeBit | 1.
  if (version == 1) {
    const bool lfe = m_DistanceFlags & 0x10;
    m_DistanceFlags &= ~0x30u;
    uint16_t a = 0, b = 0;
    in.U16(a);
    in.U16(b);
    m_Flags = (lfe ? kLfeBit : 0) | LegacyChannelMask(a, b);
    return in.Ok();
  }
  in.U32(m_Flags);
  if (version >= 3)
    for (ColorCurve*& c : m_pCurves)
      if (!ReadInsertCurve(in, &c)) return false;
  return in.Ok();
}

uint32_t DistanceInsertDescriptor::GetFootprint(bool includeCurves) const {
  uint32_t bytes = sizeof(*this);
  if (includeCurves)
    for (const ColorCurve* c : m_pCurves) bytes += CurveFootprint(c);
  return bytes;
}

// Gives the shift from the sound's position to the point its distance is measured from. A negative
// channel, or one without a position of its own, uses the object's position. The descriptor comes
// untyped because HandleEvent registers it beside this callback.
mth::Vector3 DistanceInsert::PositionOffsetFor(const MixingSoundObject* object, int32_t channel,
                                               const MicroRecord& micro, const void* descriptor) {
  const auto& d = *static_cast<const DistanceInsertDescriptor*>(descriptor);
  mth::Vector3 p = ObjectPosition(object);
  if (channel >= 0 && object->ChannelHasPosition(static_cast<uint32_t>(channel))) {
    const float* c = object->GetChannelPosition(static_cast<uint32_t>(channel));
    p = {c[0], c[1], c[2]};
  }
  const mth::Vector3 delta = MicroPosition(micro) - p;
  mth::Vector3 offset;
  const uint32_t axes = d.m_DistanceFlags & 0xE;
  if (d.m_DistanceFlags & DistanceInsertDescriptor::kRadial) {
    if (!axes || d.m_SegmentLength < kDistanceEpsilon) return offset;
    const uint32_t axis = (axes & 0x2) ? 0 : ((axes & 0x4) ? 1 : 2);
    const mth::Vector3 a = ObjectAxis(object, axis);
    const float half = d.m_SegmentLength / 2.0f;
    // Projects the micro onto the axis and stops at the segment's ends: with a length of 10, a
    // projection of 8 becomes 5 and one of 3 stays 3.
    return a * std::clamp(a.Dot(delta), -half, half);
  }
  for (uint32_t i = 0; i < 3; ++i) {
    // Marked axes are attenuated in PositionLevel, so they get no shift here. On the others m_Near
    // acts as the half size of the box.
    if (d.m_DistanceFlags & DistanceInsertDescriptor::AxisBit(i)) continue;
    const mth::Vector3 a = ObjectAxis(object, i);
    const float m = std::clamp(a.Dot(delta), -d.m_Near[i], d.m_Near[i]);
    offset[static_cast<int>(i)] = a[static_cast<int>(i)] * m;
  }
  return offset;
}

int32_t DistanceInsert::AxisLevel(float c, uint32_t b, const InsertFrame& frame) {
  const DistanceInsertDescriptor& d = D();
  // A curve replaces the whole law: neither the group scales nor frame.rolloff change its result.
  if (d.m_pCurves[b]) return CurveLevel(d.m_pCurves[b], c);
  float nearD = d.m_Near[b], middle = d.m_Middle[b], farD = d.m_Far[b], s = 1.0f;
  const GroupInsert* g = frame.groupInserts[GroupInsert::kDistance];
  if (g && g->GetSlot() == GroupInsert::kDistance) {
    const auto* scales = static_cast<const GroupDistanceInsert*>(g);
    const float w = scales->m_Weight;
    const float n2 = scales->m_NearScale * nearD;
    // The scales stretch the width of each zone, starting from the scaled end of the one before:
    // distances 2, 10, 50 with all scales at 2 give 4, 20, 100.
    const float m2 = n2 + (middle - nearD) * scales->m_MiddleScale;
    const float f2 = farD >= 0.0f ? m2 + (farD - middle) * scales->m_FarScale : farD;
    const float n3 = GroupLerp(nearD, n2, w), m3 = GroupLerp(middle, m2, w), f3 = GroupLerp(farD, f2, w);
    s = GroupLerp(1.0f, scales->m_RolloffScale, w);
    // The blended distances are taken together or not at all: if they fall out of the order near,
    // middle, far, the descriptor's own stay, though s still applies. A negative far distance is
    // exempt from the test.
    if (!(n3 > m3 || (f3 >= 0.0f && m3 > f3))) {
      nearD = n3;
      middle = m3;
      farD = f3;
    }
  }
  if (c <= nearD) return 0;
  // Near 1, c 10, rolloff 1, m_B 2 and s 1 give about -2000 millibels.
  if (c <= middle) return RoundLevel(FastLog10(nearD / c) * 1000.0f * frame.rolloff * d.m_B[b] * s);
  // Without a fade beyond the middle distance (no far distance, or one
  // that is not beyond the middle) the level stays at the middle's gain.
  if (farD <= 0.0f || farD <= middle) return GainToMillibels(d.m_A[b]);
  const float l = d.m_B[b] * frame.rolloff * s;
  if (std::fabs(l - 1.0f) <= kDistanceEpsilon) return GainToMillibels((middle - c) * d.m_C[b] + d.m_A[b]);
  RolloffCache& k = m_Cache[b];
  // The cached line is rebuilt only when the exponent or a distance moves, which spares a pow on
  // repeated calls for the same index.
  if (std::fabs(l - k.l) > kDistanceEpsilon || std::fabs(nearD - k.nearDistance) > kDistanceEpsilon ||
      std::fabs(middle - k.middle) > kDistanceEpsilon || std::fabs(farD - k.farDistance) > kDistanceEpsilon) {
    // Halving l turns the log law into a linear gain that meets it at the middle distance. Near 1,
    // middle 4, far 12 and l 2 give v 0.25 and w 0.03125, so the gain is 0.125 at 8 and 0 at 12.
    // The return above keeps the divisor positive.
    const float v = std::pow(nearD / middle, l / 2.0f);
    k = {l, nearD, farD, middle, v / (farD - middle), v};
  }
  return GainToMillibels((middle - c) * k.w + k.v);
}

// A radial sound uses the straight distance with the settings of index 0. Otherwise each marked
// axis is attenuated alone and the millibels add up: -600 and -300 give -900. With no axis marked
// the level is 0.
int32_t DistanceInsert::PositionLevel(const MixingSoundObject* object, const mth::Vector3& p, const mth::Vector3& q,
                                      const InsertFrame& frame) {
  const DistanceInsertDescriptor& d = D();
  const mth::Vector3 delta = q - p;
  if (d.m_DistanceFlags & DistanceInsertDescriptor::kRadial) return AxisLevel(delta.Length(), 0, frame);
  int32_t sum = 0;
  for (uint32_t i = 0; i < 3; ++i)
    if (d.m_DistanceFlags & DistanceInsertDescriptor::AxisBit(i))
      sum += AxisLevel(std::fabs(ObjectAxis(object, i).Dot(delta)), i, frame);
  return sum;
}

int32_t DistanceInsert::HandleEvent(uint32_t event, MixingSoundObject* object) {
  if (event == 0 && object->m_pDescriptor && object->m_pDescriptor->GetKind() == 3)
    static_cast<SoundContainer*>(object)->SetPositionCallback(&DistanceInsert::PositionOffsetFor, m_pDescriptor);
  if (event == 1) Apply(object, InsertFrame::Gather(object));
  return 0;
}

void DistanceInsert::Apply(MixingSoundObject* object, const InsertFrame& frame) {
  const DistanceInsertDescriptor& d = D();
  // The cap matches the second dimension of the channels array below.
  const uint32_t n = std::min<uint32_t>(object->m_Channels, kInsertChannels);
  OutputMaxima outputs;
  int32_t channels[kOutputCount][kInsertChannels];
  std::fill(&channels[0][0], &channels[0][0] + kOutputCount * kInsertChannels, kSilentLevel);
  const bool ownPositions = object->AnyChannelHasPosition();
  for (uint32_t m = 0; m < frame.microCount; ++m) {
    const MicroRecord& micro = *frame.micros[m];
    const int32_t o = MicroOutput(micro);
    if (o < 0) continue;
    const int32_t microLevel = micro.settings.m_microLevel;
    const mth::Vector3 q = MicroPosition(micro);
    const int32_t a = PositionLevel(object, HeardPosition(object, micro), q, frame) + microLevel;
    for (uint32_t j = 0; j < n; ++j) {
      int32_t k = kSilentLevel;
      if (ownPositions && object->ChannelHasPosition(j)) {
        const float* c = object->GetChannelPosition(j);
        const mth::Vector3 p = mth::Vector3(c[0], c[1], c[2]) + PositionOffset(object, micro, static_cast<int32_t>(j));
        k = PositionLevel(object, p, q, frame) + microLevel;
      }
      channels[o][j] = std::max(channels[o][j], k);
    }
    outputs.Hear(static_cast<uint32_t>(o), a);
  }
  const bool perChannel = n > 1 && (d.m_Flags & 0x1FF);
  for (uint32_t i = 0; i < outputs.heardCount; ++i) {
    const uint32_t o = outputs.heard[i];
    const int32_t level = outputs.level[o];
    object->AddOutputLevel(o, level);
    if (!perChannel) continue;
    for (uint32_t j = 0; j < n; ++j) {
      // Channel levels come on top of the output level just added, so they are corrections to it.
      // At an output level of -600, an unmarked channel gets +600 and ends at 0, and a marked one
      // whose own position gives -900 gets -300.
      if (!(d.m_Flags >> j & 1))
        object->AddChannelOutputLevel(o, j, -level);
      else if (object->ChannelHasPosition(j))
        object->AddChannelOutputLevel(o, j, channels[o][j] - level);
    }
  }
}

}  // namespace slib
