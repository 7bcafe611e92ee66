// Sound insert descriptors, their factory and readers, and the run-time
// inserts of the simple kinds.
#include "slib/soundinserts.h"

#include <algorithm>
#include <cmath>

#include "kernel/color/colorcurve.h"
#include "kernel/mem/new.h"
#include "slib/activeinserts.h"
#include "slib/automationinsert.h"
#include "slib/engine.h"
#include "slib/mixingsoundobject.h"
#include "slib/recordreader.h"
#include "slib/soundcurves.h"
#include "slib/soundrandom.h"
#include "slib/multisourceinsert.h"
#include "slib/spatialinserts.h"

namespace slib {

// A curve with 3 keys counts as 36 + 20 * 3 = 96, and no curve as 0.
uint32_t CurveFootprint(const ColorCurve* curve) { return curve ? 36 + 20 * curve->mu32_KeyCount : 0; }

// The old curve is released only after the key has been read, so a failed read leaves the holder
// alone. RequestCurve does not touch the holder for an invalid key, and the release is what leaves
// it null then. True means the key was read, not that a curve is present, so users of the holder
// must test it.
bool ReadInsertCurve(RecordReader& in, ColorCurve** holder) {
  uint32_t key = 0;
  if (!in.U32(key)) return false;
  ReleaseCurve(holder);
  RequestCurve(key, holder);
  return true;
}

namespace {

// A descriptor's own bytes plus, when asked, those of its curve.
uint32_t FootprintWith(uint32_t own, const ColorCurve* curve, bool includeCurves) {
  return own + (includeCurves ? CurveFootprint(curve) : 0);
}

// The cast is unchecked: compare the kinds before calling this.
template <class T>
const T& Same(const SoundInsertDescriptor& other) {
  return static_cast<const T&>(other);
}

}  // namespace

// Copies between descriptors of different kinds are ignored: the callers
// match kinds, and a mismatch must not reinterpret the other object.
void RandomPitchInsertDescriptor::CopyFrom(const SoundInsertDescriptor& other) {
  if (other.GetKind() != GetKind()) return;
  const auto& o = Same<RandomPitchInsertDescriptor>(other);
  m_BaseFactor = o.m_BaseFactor;
  m_Max = o.m_Max;
  m_Min = o.m_Min;
  m_Last = o.m_Last;
}

// The maximum comes before the minimum in the record. m_Last is not stored there; it is run-time
// state that DrawRandomPitch updates and CopyFrom carries over.
bool RandomPitchInsertDescriptor::Read(StreamReader& reader, uint32_t) {
  RecordReader in(reader);
  in.F32(m_BaseFactor);
  in.F32(m_Max);
  in.F32(m_Min);
  return in.Ok();
}

// Each descriptor holds its own reference to the curve, so deleting a copy leaves the curve to the
// others.
FadeInsertDescriptor::~FadeInsertDescriptor() { ReleaseCurve(&m_pCurve); }

void FadeInsertDescriptor::CopyFrom(const SoundInsertDescriptor& other) {
  if (other.GetKind() != GetKind()) return;
  const auto& o = Same<FadeInsertDescriptor>(other);
  ShareCurve(&m_pCurve, o.m_pCurve);
  m_Duration = o.m_Duration;
}

bool FadeInsertDescriptor::Read(StreamReader& reader, uint32_t version) {
  RecordReader in(reader);
  if (!ReadInsertCurve(in, &m_pCurve)) return false;
  // Version 0 records end after the curve key, and m_Duration then keeps the value it had.
  if (version != 0) in.F32(m_Duration);
  return in.Ok();
}

uint32_t FadeInsertDescriptor::GetFootprint(bool includeCurves) const {
  return FootprintWith(sizeof(*this), m_pCurve, includeCurves);
}

void LevelInsertDescriptor::CopyFrom(const SoundInsertDescriptor& other) {
  if (other.GetKind() == GetKind()) m_Level = Same<LevelInsertDescriptor>(other).m_Level;
}

bool LevelInsertDescriptor::Read(StreamReader& reader, uint32_t) {
  RecordReader in(reader);
  return in.I32(m_Level);
}

// One class serves a whole range of kinds, and the test is for the exact kind, so a copy between
// two different automation kinds is ignored too. The fields are copied one by one because the
// curve is reference-counted: assigning the whole record would overwrite the pointer without
// releasing the old curve or adding a reference to the new one.
void AutomationInsertDescriptor::CopyFrom(const SoundInsertDescriptor& other) {
  if (other.GetKind() != GetKind()) return;
  const AutomationRecord& o = Same<AutomationInsertDescriptor>(other).m_Record;
  m_Record.version = o.version;
  m_Record.type = o.type;
  m_Record.mu_InsertFlag = o.mu_InsertFlag;
  m_Record.flags = o.flags;
  ShareCurve(&m_Record.curve, o.curve);
  m_Record.rampTime = o.rampTime;
  m_Record.rampTarget = o.rampTarget;
  m_Record.mf_SmoothFactor = o.mf_SmoothFactor;
}

bool AutomationInsertDescriptor::Read(StreamReader& reader, uint32_t version) {
  return ReadInsertRecord(&m_Record, reader, version);
}

uint32_t AutomationInsertDescriptor::GetFootprint(bool includeCurves) const {
  return FootprintWith(sizeof(*this), m_Record.curve, includeCurves);
}

OutputLevelInsertDescriptor::~OutputLevelInsertDescriptor() { ReleaseCurve(&m_pCurve); }

void OutputLevelInsertDescriptor::CopyFrom(const SoundInsertDescriptor& other) {
  if (other.GetKind() != GetKind()) return;
  const auto& o = Same<OutputLevelInsertDescriptor>(other);
  m_OutputFlags = o.m_OutputFlags;
  ShareCurve(&m_pCurve, o.m_pCurve);
  m_Level = o.m_Level;
}

bool OutputLevelInsertDescriptor::Read(StreamReader& reader, uint32_t version) {
  RecordReader in(reader);
  if (!in.I32(m_Level)) return false;
  // Version 0 holds only the level; flags and curve key follow it in later versions, in that
  // order.
  if (version == 0) return true;
  in.U32(m_OutputFlags);
  return ReadInsertCurve(in, &m_pCurve);
}

uint32_t OutputLevelInsertDescriptor::GetFootprint(bool includeCurves) const {
  return FootprintWith(sizeof(*this), m_pCurve, includeCurves);
}

void MultiSourceInsertDescriptor::CopyFrom(const SoundInsertDescriptor& other) {
  if (other.GetKind() == GetKind()) m_Word = Same<MultiSourceInsertDescriptor>(other).m_Word;
}

bool MultiSourceInsertDescriptor::Read(StreamReader& reader, uint32_t) {
  RecordReader in(reader);
  return in.U32(m_Word);
}

void ActiveMarkerInsertDescriptor::CopyFrom(const SoundInsertDescriptor& other) {
  if (other.GetKind() != GetKind()) return;
  const auto& o = Same<ActiveMarkerInsertDescriptor>(other);
  m_GroupMask = o.m_GroupMask;
  m_Value = o.m_Value;
}

bool ActiveMarkerInsertDescriptor::Read(StreamReader& reader, uint32_t) {
  RecordReader in(reader);
  in.U32(m_GroupMask);
  return in.U32(m_Value);
}

// The kinds handled here and in CreateInsert must stay in step: a kind known only here would give
// a descriptor that never gets a run-time insert.
SoundInsertDescriptor* CreateInsertDescriptor(uint32_t kind) {
  if (kind >= AutomationInsertDescriptor::kFirstKind && kind <= AutomationInsertDescriptor::kLastKind)
    return mem::New<AutomationInsertDescriptor>(static_cast<uint16_t>(kind));
  switch (kind) {
    case RandomPitchInsertDescriptor::kKind: return mem::New<RandomPitchInsertDescriptor>();
    // Both fades share one descriptor class. The kind passed on here later decides in CreateInsert
    // between fade-in (3) and fade-out (4).
    case 3:
    case 4: return mem::New<FadeInsertDescriptor>(static_cast<uint16_t>(kind));
    case LevelInsertDescriptor::kKind: return mem::New<LevelInsertDescriptor>();
    case OutputLevelInsertDescriptor::kKind: return mem::New<OutputLevelInsertDescriptor>();
    case MicroDirectivityInsertDescriptor::kKind: return mem::New<MicroDirectivityInsertDescriptor>();
    case MultiSourceInsertDescriptor::kKind: return mem::New<MultiSourceInsertDescriptor>();
    case ActiveMarkerInsertDescriptor::kKind: return mem::New<ActiveMarkerInsertDescriptor>();
    case DopplerInsertDescriptor::kKind: return mem::New<DopplerInsertDescriptor>();
    case PanningInsertDescriptor::kKind: return mem::New<PanningInsertDescriptor>();
    case DistanceInsertDescriptor::kKind: return mem::New<DistanceInsertDescriptor>();
    case FilterInsertDescriptor::kKind: return mem::New<FilterInsertDescriptor>();
    case DirectivityInsertDescriptor::kKind: return mem::New<DirectivityInsertDescriptor>();
    default: return nullptr;
  }
}

// The copy is created with the same kind, so the kind test in CopyFrom passes. Curves are shared
// with the source, not duplicated.
SoundInsertDescriptor* CloneInsertDescriptor(const SoundInsertDescriptor& descriptor) {
  SoundInsertDescriptor* copy = CreateInsertDescriptor(descriptor.GetKind());
  if (copy) copy->CopyFrom(descriptor);
  return copy;
}

void DeleteInsertDescriptor(SoundInsertDescriptor* descriptor) { mem::Delete(descriptor); }

// Draws a factor that differs audibly from the last one, which is kept in the descriptor and so
// shared by its inserts. With limits 0.9 and 1.1 the smallest distance c is 0.03. After a last
// value of 1.0, a draw of 1.01 is repeated once; if the second is also too close, the result is
// 1.03. After 1.09 the step up would give 1.12, beyond the maximum, so it goes down to 1.06.
float DrawRandomPitch(RandomPitchInsertDescriptor* d) {
  const float range = d->m_Max - d->m_Min;
  // Half the range is the upper limit for c, so from a last value within the limits a step up or
  // down always has room.
  const float c = std::min(range / 2.0f, 0.03f);
  const float last = d->m_Last;
  float f = d->m_Min + range * NextSoundRandom();
  if (std::fabs(last - f) <= c) {
    f = d->m_Min + range * NextSoundRandom();
    if (std::fabs(last - f) <= c) {
      f = last + c;
      if (d->m_Max < f) f = last - c;
    }
  }
  // Stored without the base factor, since the next draw compares it with values between m_Min and
  // m_Max.
  d->m_Last = f;
  return d->m_BaseFactor * f;
}

int32_t RandomPitchInsert::HandleEvent(uint32_t event, MixingSoundObject* object) {
  auto* d = static_cast<RandomPitchInsertDescriptor*>(m_pDescriptor);
  // The factor is drawn at event 0 and reused at every event 1, so the pitch does not jump from
  // one update to the next.
  if (event == 0) {
    m_Factor = DrawRandomPitch(d);
  } else if (event == 1) {
    // The clamp limits the product of all factors applied so far, not just this insert's share.
    object->m_PitchFactor = std::clamp(object->m_PitchFactor * m_Factor, 0.001f, 20.0f);
  }
  return 0;
}

int32_t LevelInsert::HandleEvent(uint32_t event, MixingSoundObject* object) {
  // Added to the offset, so several level inserts on one object sum up.
  if (event == 1) object->m_VolumeOffset += static_cast<LevelInsertDescriptor*>(m_pDescriptor)->m_Level;
  return 0;
}

namespace {
constexpr uint32_t kMainOutput = 1;
}  // namespace

int32_t OutputLevelInsert::HandleEvent(uint32_t event, MixingSoundObject* object) {
  const auto* d = static_cast<OutputLevelInsertDescriptor*>(m_pDescriptor);
  // Event 0 adds the fixed level whatever the flags say; the choice between level and curve is
  // made at event 1.
  if (event == 0) {
    object->AddOutputLevel(kMainOutput, d->m_Level);
  } else if (event == 1) {
    // With the flag set, the level is the curve's value at its range end times 100, rounded: -6.5
    // gives -650. Without a curve it adds 0.
    if (!(d->m_OutputFlags & OutputLevelInsertDescriptor::kFromCurveEnd))
      object->AddOutputLevel(kMainOutput, d->m_Level);
    else
      object->AddOutputLevel(kMainOutput, d->m_pCurve ? CurveLevel(d->m_pCurve, d->m_pCurve->mf32_RangeEnd) : 0);
  }
  return 0;
}

int32_t ActiveMarkerInsert::HandleEvent(uint32_t event, MixingSoundObject*) {
  ActiveInserts* registry = g_Engine ? g_Engine->GetActiveInserts() : nullptr;
  if (!registry) return 0;
  const auto* d = static_cast<ActiveMarkerInsertDescriptor*>(m_pDescriptor);
  // Add and Remove take mask and value from the descriptor at the time of the event, so they match
  // only if the descriptor is unchanged in between.
  if (event == 4) registry->Add(this, d->m_GroupMask, d->m_Value);
  if (event == 5) registry->Remove(this, d->m_GroupMask, d->m_Value);
  return 0;
}

namespace {

// Without an engine the step is 0 and a running fade stands still.
float FrameStep() { return g_Engine ? g_Engine->GetFrameTime() : 0.0f; }

// Request 3 only clears a scheduled start: the children keep playing
// while the fade runs.
constexpr uint32_t kChildFadeRequest = 3;

}  // namespace

// m_FadeState is 0 before the fade, 1 while it runs and 2 once it is done. Event 0 puts the object
// at the curve's start level, and each event 1 moves the fade on while the object plays. Without a
// curve the insert does nothing.
int32_t FadeInInsert::HandleEvent(uint32_t event, MixingSoundObject* object) {
  const auto* d = static_cast<FadeInsertDescriptor*>(m_pDescriptor);
  const ColorCurve* curve = d->m_pCurve;
  if (!curve) return 0;
  const float t0 = curve->mf32_RangeStart, t1 = curve->mf32_RangeEnd;
  if (event == 0) {
    m_FadeState = 0;
    m_T = t0;
    m_Level = CurveLevel(curve, t0);
    object->m_VolumeOffset += m_Level;
    return 0;
  }
  if (event != 1) return 0;
  switch (object->m_State) {
    case SoundObject::kPlaying:
      // The first update in the playing state only starts the fade at t0; time advances from the
      // next one, so the start level is heard for a full update.
      if (m_FadeState == 0) {
        m_FadeState = 1;
        m_T = t0;
        m_Level = CurveLevel(curve, m_T);
      } else if (m_FadeState == 1) {
        const float dt = FrameStep();
        // With a curve range of 0 to 1 and a duration of 2, a frame of 0.02 advances m_T by 0.01.
        // At durations up to 0.01 the curve's own axis is taken as time, which also avoids
        // dividing by zero.
        m_T += d->m_Duration > 0.01f ? (t1 - t0) / d->m_Duration * dt : dt;
        if (m_T >= t1) {
          // Pinned to the end, so the level that stays after the fade is exactly the curve's last
          // one.
          m_T = t1;
          m_FadeState = 2;
        }
        m_Level = CurveLevel(curve, m_T);
      }
      break;
    case SoundObject::kCreated:
    case SoundObject::kStopped:
    // Rearms the fade for the next start. m_Level is not reset, so the level reached still applies
    // below.
    case SoundObject::kStopping: m_FadeState = 0; break;
    default: break;
  }
  // The level is added at every event 1, whatever the state, because the finished fade must keep
  // its end level.
  object->m_VolumeOffset += m_Level;
  return 0;
}

// Mirrors the fade-in with the same three states, but advances while the object is stopping. At
// the end it releases the children, which are kept playing until then.
int32_t FadeOutInsert::HandleEvent(uint32_t event, MixingSoundObject* object) {
  const auto* d = static_cast<FadeInsertDescriptor*>(m_pDescriptor);
  const ColorCurve* curve = d->m_pCurve;
  if (!curve) return 0;
  const float t0 = curve->mf32_RangeStart, t1 = curve->mf32_RangeEnd;
  // Shared by event 2 and the first stopping update, whichever comes first; both call it only in
  // state 0, so a running fade is not restarted.
  auto begin = [&] {
    m_FadeState = 1;
    m_T = t0;
    m_Level = CurveLevel(curve, t0);
    object->RequestChildrenState(kChildFadeRequest);
  };
  if (event == 0) {
    m_FadeState = 0;
    m_T = t0;
    m_Level = CurveLevel(curve, t0);
    object->m_VolumeOffset += m_Level;
    return 0;
  }
  if (event == 2) {
    if (m_FadeState == 0) begin();
    return 0;
  }
  if (event != 1) return 0;
  switch (object->m_State) {
    case SoundObject::kStopping:
      if (m_FadeState == 0) {
        begin();
      } else if (m_FadeState == 1) {
        const float dt = FrameStep();
        // A duration of 0 takes the curve's axis as time; every other value stretches the range
        // over the duration.
        m_T += d->m_Duration != 0.0f ? (t1 - t0) / d->m_Duration * dt : dt;
        m_Level = CurveLevel(curve, m_T);
        const int32_t endLevel = CurveLevel(curve, t1);
        // The fade also ends as soon as the level is no higher than the end level. A curve that
        // reaches its end value halfway thus finishes there instead of holding the children
        // through the silent rest, and a flat curve finishes on its first step.
        if (m_T >= t1 || endLevel >= m_Level) {
          m_T = t1;
          m_Level = endLevel;
          // State 2 matches neither branch above, so the children are released once per fade.
          m_FadeState = 2;
          object->ReleaseChildren();
        } else {
          // Repeated at each step, so a start scheduled during the fade is cleared as well.
          object->RequestChildrenState(kChildFadeRequest);
        }
      }
      break;
    case SoundObject::kCreated:
    case SoundObject::kPlaying:
    // Any of these states cancels a fade, even one begun by event 2, and the next stop begins
    // again at t0.
    case SoundObject::kStopped: m_FadeState = 0; break;
    default: break;
  }
  object->m_VolumeOffset += m_Level;
  return 0;
}

// The insert keeps working from the descriptor while it handles events, so the descriptor must
// outlive it. The casts rely on each kind belonging to one class, as CreateInsertDescriptor sets
// it up. A null descriptor or an unknown kind gives null.
SoundInsert* CreateInsert(SoundInsertDescriptor* descriptor) {
  if (!descriptor) return nullptr;
  const uint16_t kind = descriptor->GetKind();
  if (kind >= AutomationInsertDescriptor::kFirstKind && kind <= AutomationInsertDescriptor::kLastKind)
    return mem::New<AutomationInsert>(static_cast<AutomationInsertDescriptor*>(descriptor));
  switch (kind) {
    case RandomPitchInsertDescriptor::kKind:
      return mem::New<RandomPitchInsert>(static_cast<RandomPitchInsertDescriptor*>(descriptor));
    case 3: return mem::New<FadeInInsert>(static_cast<FadeInsertDescriptor*>(descriptor));
    case 4: return mem::New<FadeOutInsert>(static_cast<FadeInsertDescriptor*>(descriptor));
    case LevelInsertDescriptor::kKind: return mem::New<LevelInsert>(static_cast<LevelInsertDescriptor*>(descriptor));
    case OutputLevelInsertDescriptor::kKind:
      return mem::New<OutputLevelInsert>(static_cast<OutputLevelInsertDescriptor*>(descriptor));
    case ActiveMarkerInsertDescriptor::kKind:
      return mem::New<ActiveMarkerInsert>(static_cast<ActiveMarkerInsertDescriptor*>(descriptor));
    case DopplerInsertDescriptor::kKind:
      return mem::New<DopplerInsert>(static_cast<DopplerInsertDescriptor*>(descriptor));
    case PanningInsertDescriptor::kKind:
      return mem::New<PanningInsert>(static_cast<PanningInsertDescriptor*>(descriptor));
    case DistanceInsertDescriptor::kKind:
      return mem::New<DistanceInsert>(static_cast<DistanceInsertDescriptor*>(descriptor));
    case FilterInsertDescriptor::kKind:
      return mem::New<FilterInsert>(static_cast<FilterInsertDescriptor*>(descriptor));
    case DirectivityInsertDescriptor::kKind:
      return mem::New<DirectivityInsert>(static_cast<DirectivityInsertDescriptor*>(descriptor));
    case MicroDirectivityInsertDescriptor::kKind:
      return mem::New<MicroDirectivityInsert>(static_cast<MicroDirectivityInsertDescriptor*>(descriptor));
    case MultiSourceInsertDescriptor::kKind:
      return mem::New<MultiSourceInsert>(static_cast<MultiSourceInsertDescriptor*>(descriptor));
    default: return nullptr;
  }
}

void DeleteInsert(SoundInsert* insert) { mem::Delete(insert); }

}  // namespace slib
