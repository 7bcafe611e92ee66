/*
 * Creates, loads, copies and deletes small parameter blocks that adjust sounds, in two families:
 * group inserts chosen by slot and micro inserts chosen by id. A factory turns the number into an
 * object, Read fills it from a stream, and Clone combines the factory with CopyFrom. CopyFrom
 * ignores a source of another kind, which is what makes its downcast valid. Most blocks are plain
 * numbers, but the effect insert owns a parameter set and the cone insert holds curves, so both
 * have a Clear.
 */
#include "slib/groupinserts.h"
#include <initializer_list>

#include "kernel/mem/new.h"
#include "slib/effectparamset.h"
#include "slib/recordreader.h"
#include "slib/soundcurves.h"

namespace slib {

// An unknown slot gives null, which Clone passes on. A new kind must be added here, or it can be
// neither created nor cloned.
GroupInsert* CreateGroupInsert(uint32_t slot) {
  switch (slot) {
    case GroupInsert::kPan: return mem::New<GroupPanInsert>();
    case GroupInsert::kLowPass: return mem::New<GroupLowPassInsert>();
    case GroupInsert::kDistance: return mem::New<GroupDistanceInsert>();
    case GroupInsert::kEffect: return mem::New<GroupEffectInsert>();
    default: return nullptr;
  }
}

void DeleteGroupInsert(GroupInsert* insert) { mem::Delete(insert); }

GroupInsert* GroupInsert::Clone() const {
  GroupInsert* copy = CreateGroupInsert(m_Slot);
  if (copy) copy->CopyFrom(*this);
  return copy;
}

bool GroupPanInsert::Read(StreamReader& reader) {
  RecordReader in(reader);
  uint32_t flag = 0;
  // The six values follow only a non-zero flag; otherwise the fields keep what they held.
  if (in.U32(flag) && flag)
    for (float* f : {&m_GainX, &m_GainY, &m_MinX, &m_MinY, &m_MaxX, &m_MaxY}) in.F32(*f);
  return in.Ok();
}

void GroupPanInsert::CopyFrom(const GroupInsert& other) {
  if (other.GetSlot() != kPan) return;
  const auto& o = static_cast<const GroupPanInsert&>(other);
  m_Weight = o.m_Weight;
  m_GainX = o.m_GainX;
  m_GainY = o.m_GainY;
  m_MinX = o.m_MinX;
  m_MinY = o.m_MinY;
  m_MaxX = o.m_MaxX;
  m_MaxY = o.m_MaxY;
}

bool GroupLowPassInsert::Read(StreamReader& reader) {
  RecordReader in(reader);
  uint32_t flag = 0;
  in.U32(flag);
  in.U32(m_CutOff);
  // The cutoff is in the stream whatever the flag says, so it is read first to keep the position
  // right and then replaced by 5000 when the flag is zero.
  if (!flag) m_CutOff = 5000;
  return in.Ok();
}

void GroupLowPassInsert::CopyFrom(const GroupInsert& other) {
  if (other.GetSlot() != kLowPass) return;
  m_Weight = other.m_Weight;
  m_CutOff = static_cast<const GroupLowPassInsert&>(other).m_CutOff;
}

bool GroupDistanceInsert::Read(StreamReader& reader) {
  RecordReader in(reader);
  uint32_t flag = 0;
  if (in.U32(flag) && flag)
    for (float* f : {&m_NearScale, &m_MiddleScale, &m_FarScale, &m_RolloffScale}) in.F32(*f);
  return in.Ok();
}

void GroupDistanceInsert::CopyFrom(const GroupInsert& other) {
  if (other.GetSlot() != kDistance) return;
  const auto& o = static_cast<const GroupDistanceInsert&>(other);
  m_Weight = o.m_Weight;
  m_NearScale = o.m_NearScale;
  m_MiddleScale = o.m_MiddleScale;
  m_FarScale = o.m_FarScale;
  m_RolloffScale = o.m_RolloffScale;
}

GroupEffectInsert::GroupEffectInsert() : GroupInsert(kEffect), m_pEffect(CreateEffectParamSet(EffectParamSet::kCompressor)) {}

bool GroupEffectInsert::Read(StreamReader& reader) {
  RecordReader in(reader);
  uint32_t flag = 0;
  if (!in.U32(flag)) return false;
  // The flag works the other way round from the pan and distance inserts: non-zero means no
  // parameters follow, and the set stays as it is.
  if (flag) return true;
  return m_pEffect ? m_pEffect->Read(reader) : false;
}

void GroupEffectInsert::Clear() {
  DeleteEffectParamSet(m_pEffect);
  m_pEffect = nullptr;
}

// Values are copied into this insert's own set, so the two inserts do not share one. If either set
// is gone, for example after Clear, only the weight is taken over.
void GroupEffectInsert::CopyFrom(const GroupInsert& other) {
  if (other.GetSlot() != kEffect) return;
  const auto& o = static_cast<const GroupEffectInsert&>(other);
  m_Weight = o.m_Weight;
  if (m_pEffect && o.m_pEffect) m_pEffect->CopyFrom(*o.m_pEffect);
}

MicroInsert* CreateMicroInsert(uint32_t id) {
  switch (id) {
    case MicroInsert::kCone: return mem::New<MicroConeInsert>();
    case MicroInsert::kPan: return mem::New<MicroPanInsert>();
    default: return nullptr;
  }
}

void DeleteMicroInsert(MicroInsert* insert) { mem::Delete(insert); }

MicroInsert* MicroInsert::Clone() const {
  MicroInsert* copy = CreateMicroInsert(m_Id);
  if (copy) copy->CopyFrom(*this);
  return copy;
}

// The current layout is the legacy one with an extra word in front.
bool MicroConeInsert::Read(StreamReader& reader) {
  RecordReader in(reader);
  uint32_t unused = 0;
  return in.U32(unused) && ReadLegacy(reader);
}

bool MicroConeInsert::ReadLegacy(StreamReader& reader) {
  RecordReader in(reader);
  big::Key keys[4] = {};
  for (big::Key& key : keys) in.U32(key);
  // All four keys must be in before a curve is requested, so a failed read leaves the curve slots
  // untouched.
  if (!in.Ok()) return false;
  for (uint32_t i = 0; i < 4; ++i) RequestCurve(keys[i], &m_pCurves[i]);
  return true;
}

void MicroConeInsert::Clear() {
  for (ColorCurve*& curve : m_pCurves) ReleaseCurve(&curve);
}

void MicroConeInsert::CopyFrom(const MicroInsert& other) {
  if (other.GetId() != kCone) return;
  const auto& o = static_cast<const MicroConeInsert&>(other);
  // Curves go through ShareCurve rather than a plain pointer copy because Clear releases each slot
  // of each insert separately.
  for (uint32_t i = 0; i < 4; ++i) ShareCurve(&m_pCurves[i], o.m_pCurves[i]);
}

bool MicroPanInsert::Read(StreamReader& reader) {
  RecordReader in(reader);
  uint32_t unused = 0;
  in.U32(unused);
  in.U32(m_Mode);
  // The order here is both X limits, then both Y limits, unlike the group pan insert, which reads
  // its two minimums first.
  for (float* f : {&m_MinX, &m_MaxX, &m_MinY, &m_MaxY}) in.F32(*f);
  return in.Ok();
}

void MicroPanInsert::CopyFrom(const MicroInsert& other) {
  if (other.GetId() != kPan) return;
  const auto& o = static_cast<const MicroPanInsert&>(other);
  m_MinX = o.m_MinX;
  m_MaxX = o.m_MaxX;
  m_MinY = o.m_MinY;
  m_MaxY = o.m_MaxY;
  m_Mode = o.m_Mode;
}

// Mode 0 rescales -1..1 to lo..hi: with limits -0.5 and 0.5, a pan of 0.5 becomes 0.25. It does
// not clamp, so a pan of 2 gives 1. Mode 1 clamps to the limits instead, and other modes return
// the pan unchanged.
float MicroPanInsert::Apply(float pan, bool yAxis) const {
  const float lo = yAxis ? m_MinY : m_MinX, hi = yAxis ? m_MaxY : m_MaxX;
  if (m_Mode == 0) return lo + (pan + 1.0f) * (hi - lo) * 0.5f;
  if (m_Mode == 1) return pan < lo ? lo : (pan > hi ? hi : pan);
  return pan;
}

}  // namespace slib
