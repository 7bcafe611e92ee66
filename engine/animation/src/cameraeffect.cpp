/*
 * Turns or moves a world object during the span of an event track: one effect aims it at a target,
 * one sways it and one shakes it with a decay. Create picks the effect by kind, Read fills a local
 * parameter set and stores it only when all of it could be read, and Evaluate applies the effect
 * for a time t within the span. Rumble and shake draw their random variation once, while
 * m_NeedsInit is set, and keep it in m_Runtime so that successive frames fit together.
 */
#include "animation/cameraeffect.h"

#include <cmath>
#include <new>

#include "animation/eventtrackplayer.h"
#include "bonewriteback.h"
#include "kernel/color/colorcurve.h"
#include "kernel/math/tables.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "script/modifier_skl.h"
#include "script/worldlink.h"
#include "world/gao.h"

namespace anim {

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kTwoPi = 6.2831855f;

// Read32 is expected to return the number of bytes read, so 4 means success.
bool Word(StreamReader& reader, void* out) { return reader.Read32(out, "word") == 4; }

// x varied by a fraction p of itself, with one draw of the shared table.
float Varied(float x, float p) { return x + x * p * (2.0f * mth::RandomFraction() - 1.0f); }

// Turns about a local axis (row-vector matrices: rows 0-2 are the axes).
void TurnAbout(mth::Matrix44& m, int axis, float angle) {
  // The two rows to turn follow the axis in cyclic order: axis 0 turns rows 1 and 2, axis 1 rows 2
  // and 0, axis 2 rows 0 and 1. A positive angle thus turns row a towards row b for each axis.
  const int a = axis == 0 ? 1 : (axis == 1 ? 2 : 0);
  const int b = axis == 0 ? 2 : (axis == 1 ? 0 : 1);
  const float c = std::cos(angle), s = std::sin(angle);
  // Both rows are copied first, since the second result needs the old value of the first row.
  const mth::Vector3 ra = m.GetRow3(a), rb = m.GetRow3(b);
  m.SetRow3(a, ra * c + rb * s);
  m.SetRow3(b, rb * c - ra * s);
}

// Up for a sight direction: world Z unless the direction is (nearly) along it.
mth::Vector3 UpFor(const mth::Vector3& direction) {
  // The direction must have unit length for these limits to hold. Along world Z a cross product
  // with Z would vanish, so the Y axis steps in, negative when looking up and positive when
  // looking down.
  const float d = direction.Dot({0, 0, 1});
  if (d > 0.99999988f) return {0, -1, 0};
  if (d < -0.99999988f) return {0, 1, 0};
  return {0, 0, 1};
}

// A copy of an effect with its parameters and run-time block.
template <class Effect>
CameraEffect* CloneWithRuntime(const Effect& effect) {
  auto* copy = new (std::nothrow) Effect();
  if (!copy) return nullptr;
  copy->t_Params = effect.t_Params;
  // Values that were already drawn go along, so the copy carries on with the same variation
  // instead of drawing its own. Nothing here is owned through a pointer; the orient effect owns a
  // curve and therefore has its own Clone.
  copy->m_Runtime = effect.m_Runtime;
  return copy;
}

mth::Matrix44 CurrentMatrix(Gao* object) {
  // The global matrix is brought up to date before it is read.
  object->UpdateGlobalMatrix(true, false);
  mth::Matrix44 m;
  object->GetGlobalMatrix().GetMatrix(m);
  return m;
}

}  // namespace

CameraEffect* CameraEffect::Create(uint32_t kind) {
  CameraEffect* effect = nullptr;
  switch (kind) {
    case kOrientTo: effect = new (std::nothrow) CameraEffect_OrientTo(); break;
    case kRumble: effect = new (std::nothrow) CameraEffect_Rumble(); break;
    case kShake: effect = new (std::nothrow) CameraEffect_Shake(); break;
    default: return nullptr;
  }
  if (effect) effect->SetDefaults();
  return effect;
}

// --- Orient to ---------------------------------------------------------------

CameraEffect_OrientTo::~CameraEffect_OrientTo() { ColorCurve::Free(t_Params.m_pCurve); }

void CameraEffect_OrientTo::SetDefaults() {
  ColorCurve::Free(t_Params.m_pCurve);
  t_Params = Params();
}

bool CameraEffect_OrientTo::Read(StreamReader& reader, const big::FileHeader&) {
  uint32_t version = 0, hasCurve = 0;
  Params p;
  if (!Word(reader, &version) || !Word(reader, &p.m_TargetKey)) return false;
  // Data before version 2 has no channel word and gets this value.
  p.m_Channel = 255;
  if (version >= 2 && !Word(reader, &p.m_Channel)) return false;
  if (!Word(reader, &p.m_Mode)) return false;
  // Before version 2 the offset is always stored; from version 2 on it is there only when the mode
  // is not 0. Reading it at the wrong time would shift all the fields that follow.
  if ((p.m_Mode != 0 || version < 2) && reader.ReadVector3(&p.t_Offset, "t_Params.t_Offset") != 12) return false;
  // The blend is a single byte in the stream, unlike the words around it.
  if (reader.GetStream()->Read(&p.m_Blend, 1) != 1 || !Word(reader, &hasCurve)) return false;
  if (hasCurve) {
    p.m_pCurve = ColorCurve::Read(reader);
    if (!p.m_pCurve) return false;
  }
  // From here on p may own a curve, so a failed read has to free it before leaving.
  if (version >= 3 && !Word(reader, &p.m_Spare)) {
    ColorCurve::Free(p.m_pCurve);
    return false;
  }
  // The old curve goes only after the whole read has succeeded, so a failure leaves the effect as
  // it was.
  ColorCurve::Free(t_Params.m_pCurve);
  t_Params = p;
  return true;
}

void CameraEffect_OrientTo::ResolveReferences(void*, big::Key) {
  t_Params.m_pTarget = script::ResolveGaoKey(t_Params.m_TargetKey);
}

CameraEffect* CameraEffect_OrientTo::Clone() const {
  auto* copy = new (std::nothrow) CameraEffect_OrientTo();
  if (!copy) return nullptr;
  copy->t_Params = t_Params;
  // Copying the parameters leaves both effects with the same curve pointer. The copy gets a curve
  // of its own, as each destructor frees the one it holds.
  copy->t_Params.m_pCurve = ColorCurve::Clone(t_Params.m_pCurve);
  return copy;
}

void CameraEffect_OrientTo::Evaluate(EventTrack*, EventTrackPlayer* player, EventTrackState* state, float t,
                                     float span) {
  Gao* object = state ? state->m_pObject : nullptr;
  Gao* target = t_Params.m_pTarget;
  // A span of 0 has no progress to blend over: left alone.
  if (!object || !target || !(span > 0.0f)) return;
  // At the very end of a span the advance is about to move on.
  if (t == span && player && player->GetRemainingTime() != 0.0f) return;
  object->UpdateGlobalMatrix(true, false);
  const mth::Matrix44 r0 = object->GetGlobalMatrix().m_RotationMatrix;
  const mth::Vector3 p = object->GetGlobalMatrix().m_Translation;

  // The object's roll about its sight axis (row 1), kept through the turn.
  const mth::Vector3 row0 = r0.GetRow3(0), row1 = r0.GetRow3(1);
  // h is the level right of the sight: a sight along +Y gives +X. The roll is the angle from there
  // to the object's real right, row 0, measured about the sight.
  mth::Vector3 h(row1.y, -row1.x, 0.0f);
  if (row1.y > 0.9999f) h = {1, 0, 0};
  if (row1.y < -0.9999f) h = {-1, 0, 0};
  const float roll = mth::Vector3::SignedAngle(h, row0, row1);

  Gao* aimed = target;
  // The low 16 bits are the bone's channel. When the target has no skeleton, or no object stands
  // for that bone, the aim stays on the target itself.
  if (t_Params.m_Channel & kBoneChannel) {
    auto* skeleton = static_cast<script::Modifier_SKL*>(target->GetModifier(script::Modifier_SKL::kKind, 0));
    if (Gao* bone = skeleton ? skeleton->GetBoneObject(t_Params.m_Channel & 0xFFFF) : nullptr) aimed = bone;
  }
  aimed->UpdateGlobalMatrix(true, false);
  const Transform& frame = aimed->GetGlobalMatrix();
  const mth::Vector3 q = frame.m_Translation, o = t_Params.t_Offset;
  mth::Vector3 aim = q;
  // Mode 1 takes the offset in the aimed object's own frame, so it turns and scales with that
  // object. Mode 2 takes it in the frame of the sight: x to the right, y along the sight and z up.
  // In other modes the offset is not used.
  if (t_Params.m_Mode == 1) {
    aim = frame.m_ScaledMatrix.TransformVector(o) + q;
  } else if (t_Params.m_Mode == 2) {
    const mth::Vector3 e = (q - p).Normalized();
    const mth::Vector3 r = e.Cross(UpFor(e)).Normalized();
    const mth::Vector3 u = r.Cross(e);
    aim = q + r * o.x + e * o.y + u * o.z;
  }
  const mth::Vector3 d = aim - p;
  // So close to the aim point the direction means little, so the object keeps its orientation.
  if (d.Length() < 0.001f) return;

  const mth::Vector3 f = d.Normalized();
  const mth::Vector3 r = f.Cross(UpFor(f)).Normalized();
  const mth::Vector3 u = r.Cross(f);
  const float c = std::cos(roll), s = std::sin(roll);
  mth::Matrix44 orientation = mth::Matrix44::Identity();
  // With a roll of 0 the rows are simply right, sight and up. Otherwise right and up are turned
  // about the sight by the roll measured above, while the sight itself stays exact.
  orientation.SetRow3(0, r * c - u * s);
  orientation.SetRow3(1, f);
  orientation.SetRow3(2, u * c + r * s);

  // Blend over the first blend percent of the span.
  if (t_Params.m_Blend != 0) {
    // A blend of 50 over a span of 2 reaches k = 1 at t = 1, and at t = 0.5 k is 50 / 100 = 0.5.
    // Beyond 1 the full orientation is used. r0 is read anew in each call, so the blend starts
    // from the object's present rotation and not from the one it had when the span began.
    float k = t * 100.0f / (static_cast<float>(t_Params.m_Blend) * span);
    if (k <= 1.0f) {
      if (t_Params.m_pCurve) k = FloatCurve::Evaluate(t_Params.m_pCurve, k);
      mth::Matrix44 blended;
      mth::Matrix44::InterpolateRotation(blended, r0, orientation, k);
      orientation = blended;
    }
  }
  object->SetGlobalRotation(orientation, true, true);
  WriteBoneOfObject(object, BonePart::kWhole);
}

// --- Rumble ------------------------------------------------------------------

bool CameraEffect_Rumble::Read(StreamReader& reader, const big::FileHeader&) {
  uint32_t version = 0;
  Params p;
  bool ok = Word(reader, &version) && Word(reader, &p.m_Begin) && Word(reader, &p.m_End);
  // Once a read has failed, ok short-circuits the rest, so nothing more is taken from the stream.
  for (float& f : p.m_Frequency) ok = ok && Word(reader, &f);
  for (float& a : p.m_Amplitude) ok = ok && Word(reader, &a);
  ok = ok && Word(reader, &p.m_Random) && Word(reader, &p.m_Noise);
  if (ok && version >= 2) ok = Word(reader, &p.m_Spare);
  if (!ok) return false;
  t_Params = p;
  ResetRuntime();
  return true;
}

CameraEffect* CameraEffect_Rumble::Clone() const { return CloneWithRuntime(*this); }

void CameraEffect_Rumble::Evaluate(EventTrack*, EventTrackPlayer*, EventTrackState* state, float t, float span) {
  Gao* object = state ? state->m_pObject : nullptr;
  // A span of 0 has no progress to oscillate over.
  if (!object || t > span || !(span > 0.0f)) return;
  mth::Matrix44 m = CurrentMatrix(object);
  Runtime& run = m_Runtime;
  if (run.m_NeedsInit) {
    run.m_NeedsInit = 0;
    // The random setting is a percentage: 20 varies each value by up to a fifth of itself either
    // way.
    const float p = static_cast<float>(t_Params.m_Random) * 0.01f;
    // The angle below runs over u from 0 to 1, so the frequency is turned into cycles per span: 3
    // per unit of time over a span of 2 become 6.
    for (int i = 0; i < 3; ++i) run.m_Frequency[i] = Varied(t_Params.m_Frequency[i], p) * span;
    for (int i = 0; i < 3; ++i) run.m_Amplitude[i] = Varied(t_Params.m_Amplitude[i], p);
    for (int i = 0; i < 3; ++i) run.m_Phase[i] = mth::RandomFraction() * kTwoPi;
  }
  const float u = t / span, w = u * kTwoPi, noise = static_cast<float>(t_Params.m_Noise) * 0.01f;
  // Fades in over the first begin percent and out over the last end
  // percent; a fade of 0 or less never applies.
  float fade = 1.0f;
  const int32_t begin = t_Params.m_Begin, end = t_Params.m_End;
  // With a begin of 20, u = 0.1 gives a fade of 0.5; with an end of 25, u = 0.9 gives 0.4. Where
  // the two overlap the fade-in wins.
  if (begin > 0 && static_cast<float>(begin) * 0.01f > u)
    fade = u * 100.0f / static_cast<float>(begin);
  else if (end > 0 && u > static_cast<float>(100 - end) * 0.01f)
    fade = (1.0f - u) * 100.0f / static_cast<float>(end);
  for (int i = 0; i < 3; ++i) {
    const float a = run.m_Frequency[i] * w, amp = run.m_Amplitude[i] * kDegToRad;
    // A sine with the drawn phase, plus one five times as fast that is scaled by the noise
    // percentage: a noise of 50 adds it at half the amplitude. The amplitudes are in degrees.
    const float angle = std::sin(run.m_Phase[i] + a) * amp + std::sin(5.0f * a) * amp * noise;
    // Each turn is about an axis that the turns before it have already moved, so the order 0, 1, 2
    // is part of the result.
    TurnAbout(m, i, angle * fade);
  }
  object->SetGlobalRotation(m, true, true);
}

// --- Shake -------------------------------------------------------------------

bool CameraEffect_Shake::Read(StreamReader& reader, const big::FileHeader&) {
  uint32_t version = 0;
  Params p;
  bool ok = Word(reader, &version) && Word(reader, &p.m_Flags) && reader.ReadVector3(&p.t_Axis, "t_Params.t_Axis") == 12;
  for (float& f : p.m_Frequency) ok = ok && Word(reader, &f);
  for (float& a : p.m_Amplitude) ok = ok && Word(reader, &a);
  ok = ok && Word(reader, &p.m_Random);
  if (!ok) return false;
  t_Params = p;
  ResetRuntime();
  return true;
}

CameraEffect* CameraEffect_Shake::Clone() const { return CloneWithRuntime(*this); }

void CameraEffect_Shake::Evaluate(EventTrack*, EventTrackPlayer*, EventTrackState* state, float t, float span) {
  Gao* object = state ? state->m_pObject : nullptr;
  // The decay runs over what follows the 0.05 s attack: a span not longer
  // than the attack has none and is left alone.
  if (!object || t > span || !(span > 0.05f)) return;
  mth::Matrix44 m = CurrentMatrix(object);
  mth::Vector3 position = m.GetTranslation();
  Runtime& run = m_Runtime;
  const Params& par = t_Params;
  if (run.m_NeedsInit) {
    run.m_NeedsInit = 0;
    const float p = static_cast<float>(par.m_Random) * 0.01f;
    // The axis is varied by a fixed amount and not by a fraction of itself as in Varied, so a
    // component of 0 can change too: a random setting of 10 adds between -0.1 and 0.1.
    run.m_Axis.x = par.t_Axis.x + p * (2.0f * mth::RandomFraction() - 1.0f);
    run.m_Axis.y = par.t_Axis.y + p * (2.0f * mth::RandomFraction() - 1.0f);
    run.m_Axis.z = par.t_Axis.z + p * (2.0f * mth::RandomFraction() - 1.0f);
    for (int i = 0; i < 4; ++i) run.m_Frequency[i] = Varied(par.m_Frequency[i], p) * span;
    for (int i = 0; i < 4; ++i) run.m_Amplitude[i] = Varied(par.m_Amplitude[i], p);
  }
  // The axis is given in the object's frame and is brought into world space here, before the turns
  // below change the rows of m.
  mth::Vector3 n = m.GetRow3(0) * run.m_Axis.x + m.GetRow3(1) * run.m_Axis.y + m.GetRow3(2) * run.m_Axis.z;
  // An axis of length 0 stays 0, which makes the push do nothing instead of dividing by zero.
  n = n.Length() > 0.0f ? n.Normalized() : mth::Vector3(0, 0, 0);
  const uint32_t flags = par.m_Flags;
  if (t < 0.05f) {
    // The attack rises in a straight line from 0 to 1, so t = 0.025 gives half strength. It ends
    // at the full push and full X turn, which is where the decay starts, so neither jumps at 0.05.
    const float s = t * 20.0f;
    if (flags & kPush) position = position + n * (run.m_Amplitude[0] * s);
    if (flags & kTurnX) TurnAbout(m, 0, -(run.m_Amplitude[1] * kDegToRad) * s);
  } else {
    // u runs from 0 to 1 over the decay and v from 1 to 0. Every term below has a factor that
    // reaches 0 by the end of the span, so the object settles where it was.
    const float u = (t - 0.05f) / (span - 0.05f), v = 1.0f - u;
    if (flags & kPush) position = position + n * (std::cos(run.m_Frequency[0] * u * kTwoPi) * v * v * run.m_Amplitude[0]);
    // The phase runs on v, so both the sine and its factor shrink to 0 at the end.
    if (flags & kTurnZ) TurnAbout(m, 2, std::sin(run.m_Frequency[3] * v * kTwoPi) * v * run.m_Amplitude[3] * kDegToRad);
    if ((flags & kTurnX) && v > 0.25f) {
      // The X turn lives in the first three quarters of the decay: e falls from 1 at v = 1 to 0 at
      // v = 0.25, so it has faded out when the condition stops it.
      const float e = (v - 0.25f) * 1.3333334f;
      TurnAbout(m, 0, -std::cos(run.m_Frequency[1] * e * kTwoPi) * e * e * run.m_Amplitude[1] * kDegToRad);
    }
    if ((flags & kTurnY) && v < 0.75f) {
      // The Y turn joins after the first quarter. At v = 0.75 e is 1 and the sine starts from 0,
      // so it comes in without a jump, and it fades as e falls to 0.
      const float e = v * 1.3333334f;
      TurnAbout(m, 1, std::sin((1.0f - e) * run.m_Frequency[2] * kTwoPi) * e * e * v * run.m_Amplitude[2] * kDegToRad);
    }
  }
  // m now serves only as a rotation; the pushed position is set by a call of its own.
  m.SetRow3(3, {0, 0, 0});
  object->SetGlobalRotation(m, false, true);
  object->SetGlobalPos(position, true, true);
}

}  // namespace anim
