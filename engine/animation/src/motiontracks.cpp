// Applying the keys of motion tracks: position, rotation, matrix, value,
// Euler-rotation, custom (transform and camera-effect) and transform
// (attach) tracks move, turn, scale or set what their state drives.
#include <cmath>
#include <cstring>

#include "animation/cameraeffect.h"
#include "bonewriteback.h"
#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "kernel/color/color32.h"
#include "kernel/color/colorcurve.h"
#include "kernel/services/renderer/types.h"
#include "script/modifier_skl.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "world/world.h"

namespace anim {

namespace {

// Key indices start at 0, so a negative number cannot be taken for a key.
constexpr int32_t kNoValue = -1;
// The camera modifier kind, whose first instance takes a custom key's
// camera value as its field of view.
constexpr uint32_t kCameraModifierKind = 52;
// Null when the object has no modifier of this kind, so callers test the result before they touch
// the lens.
renderer::CameraMatrix* CameraOf(const Gao* object) {
  Modifier* m = object->GetModifierNoCache(kCameraModifierKind, 0);
  return m ? m->GetCamera() : nullptr;
}
// Attach keys whose parts blend towards the next keys that attach them.
constexpr uint32_t kAttachInterpolated = 0x20;

// The progress through a key: the time over the span, or the key's ease
// curve over [0, span] mapped to [0, 1].
float Progress(ColorCurve* ease, float time, float span) {
  // The range is written into the curve on each call because the span belongs to the key being
  // played, not to the curve. The curve is then evaluated at the raw time, not at a ratio.
  if (ease) {
    ease->mf32_RangeStart = 0.0f;
    ease->mf32_RangeEnd = span;
    ease->mf32_ValueMin = 0.0f;
    ease->mf32_ValueMax = 1.0f;
    return FloatCurve::Evaluate(ease, time);
  }
  // A zero span yields 0, which means the key's own value. Nothing is clamped here: a time of 3
  // over a span of 2 gives 1.5, so callers that need [0, 1] test the limits themselves.
  return span != 0.0f ? time / span : 0.0f;
}

// The key that holds the value key i moves towards: none for a skipped or
// held key; the first key from the second-to-last key on (the closing key
// carries no value of its own), else the next one unless it is skipped.
int32_t NextValue(const EventTrack& track, uint16_t i, bool fromSecondToLast) {
  // With 4 keys, key 0 moves towards key 1, key 1 towards key 2, and key 2 wraps to key 0, because
  // key 3 only closes the track. The flag matters for the closing key alone: when set, that key
  // also answers 0.
  const EventKey* key = track.GetKey(i);
  const uint32_t count = track.GetKeyCount();
  if (!key || (key->m_Flags & (EventKey::kSkip | EventKey::kHold))) return kNoValue;
  // Adding 2 to the index, rather than taking 2 from the count, keeps the unsigned sum from
  // wrapping when the track has fewer than two keys.
  if (fromSecondToLast ? i + 2u >= count : i + 2u == count) return 0;
  const EventKey* next = track.GetKey(static_cast<uint16_t>(i + 1));
  return next && !(next->m_Flags & EventKey::kSkip) ? i + 1 : kNoValue;
}

// Keys hold positions in the frame of the world they were made in: a
// world loaded at an origin offset carries its keys' global positions
// with it, as it carries its objects' loaded transforms.
mth::Vector3 OwnerOrigin(const EventTrackPlayer& player) {
  // Without an owner or a world the origin is zero, and positions are used as they stand.
  const Gao* owner = player.GetOwner();
  const auto* world = owner ? static_cast<const World*>(owner->mp_World) : nullptr;
  return world ? world->m_Origin : mth::Vector3{};
}

// An object with a father is placed relative to it, so the world's origin must not be added; only
// a free object gets the offset.
void PlacePosition(const EventTrackPlayer& player, Gao* object, const mth::Vector3& point, bool recompute) {
  if (object->GetFather())
    object->SetLocalPos(point);
  else
    object->SetGlobalPos(point + OwnerOrigin(player), recompute, true);
}

// The origin offset is a pure translation, so rotations need no counterpart to the correction in
// PlacePosition.
void PlaceRotation(Gao* object, const mth::Matrix44& rotation, bool recompute) {
  if (object->GetFather())
    object->SetLocalRotation(rotation);
  else
    object->SetGlobalRotation(rotation, recompute, true);
}

// Angles are stored in degrees; the quaternion is only the step between them and the matrix.
mth::Matrix44 RotationFromDegrees(const mth::Vector3& degrees) {
  mth::Vector4 q;
  mth::Quaternion::FromEulerDegrees(q, degrees);
  mth::Matrix44 m;
  mth::Matrix44::FromQuaternion(m, q);
  return m;
}

// A rigid transform without the scale: rotation and translation of t.
Transform Rigid(const Transform& t) {
  // The matrix comes from the rotation alone, and row 3 then receives the translation, so any
  // scale in t is dropped.
  Transform r;
  mth::Matrix44 m;
  t.GetRotationMatrix(m);
  m.SetRow3(3, t.m_Translation);
  r.SetFromRigidMatrix(m);
  return r;
}

}  // namespace

// Finds the point in the key's own frame, carries it through the reference transform, places the
// object and then updates its bone. The closing key is refused, so the object stays where the last
// real key left it.
void PositionTrack::ApplyKey(EventTrackPlayer& player, EventTrackState& state, float) {
  const uint16_t i = state.m_KeyIndex;
  const PositionKey* key = KeyAt(i);
  Gao* object = state.m_pObject;
  if (!object || !key || (key->m_Flags & EventKey::kSkip) || i + 1u >= GetKeyCount()) return;
  mth::Vector3 point = key->m_Value;
  const int32_t next = NextValue(*this, i, true);
  const float span = state.m_KeyLength;
  // If there is nothing to move towards, or the key has no length, the point remains the key's own
  // value.
  if (next != kNoValue && span != 0.0f) {
    const mth::Vector3 end = KeyAt(static_cast<uint16_t>(next))->m_Value;
    const float t = Progress(key->m_pEaseCurve, state.m_TimeInKey, span);
    // Close to either end the stored value is taken as it is, so a key is met exactly and an eased
    // progress outside [0, 1] cannot overshoot on the straight or the curved path.
    if (t < 1e-7f) {
      point = key->m_Value;
    } else if (t > 0.99999988f) {
      point = end;
    } else if ((key->m_Flags & EventKey::kCurved) && key->m_pControlPoints) {
      key->m_pControlPoints->Evaluate(key->m_pControlPoints->controlPointsType, key->m_Value, end, t, point);
    } else {
      point = key->m_Value * (1.0f - t) + end * t;
    }
  }
  Transform reference;
  GetReferenceMatrix(player, state, i, reference);
  // The scaled matrix is used, so a reference of scale 2 at x = 10 turns a key at x = 3 into x =
  // 16.
  point = reference.m_ScaledMatrix.TransformVector(point) + reference.m_Translation;
  PlacePosition(player, object, point, true);
  // This call is given just the object, not the point, so it has to follow the placement.
  WriteBoneOfObject(object, BonePart::kTranslation);
}

// Works like the position track but on quaternions, and without a curved path: between two keys
// the rotation is always a spherical blend.
void RotationTrack::ApplyKey(EventTrackPlayer& player, EventTrackState& state, float) {
  const uint16_t i = state.m_KeyIndex;
  const RotationKey* key = KeyAt(i);
  Gao* object = state.m_pObject;
  if (!object || !key || (key->m_Flags & EventKey::kSkip)) return;
  mth::Vector4 q = key->m_Value;
  const int32_t next = NextValue(*this, i, false);
  const float span = state.m_KeyLength;
  if (next != kNoValue && span != 0.0f) {
    const mth::Vector4 end = KeyAt(static_cast<uint16_t>(next))->m_Value;
    const float t = Progress(key->m_pEaseCurve, state.m_TimeInKey, span);
    // Above 0.9999 the end is taken and below 0.0001 q keeps the key's value, so Slerp is called
    // only with a factor inside that range.
    if (t > 0.9999f)
      q = end;
    else if (t >= 1e-4f)
      mth::Quaternion::Slerp(q, key->m_Value, end, t);
  }
  mth::Matrix44 rotation, placed;
  mth::Matrix44::FromQuaternion(rotation, q);
  Transform reference;
  GetReferenceMatrix(player, state, i, reference);
  mth::Matrix44 r;
  reference.GetMatrix(r);
  // Translations sit in row 3, so vectors multiply from the left: the key's rotation acts first
  // and the reference turns the result. Swapping the operands would turn the object about the
  // wrong axes.
  placed.MultiplyAffine(rotation, r);
  PlaceRotation(object, placed, true);
  WriteBoneOfObject(object, BonePart::kRotation);
}

void MatrixTrack::ApplyKey(EventTrackPlayer& player, EventTrackState& state, float) {
  const uint16_t i = state.m_KeyIndex;
  const MatrixKey* key = KeyAt(i);
  Gao* object = state.m_pObject;
  if (!object || !key || (key->m_Flags & EventKey::kSkip)) return;
  // The nine values are the three rows of a 3x3 scale matrix. They are blended element by element,
  // and this copy is what remains when there is no next value.
  float s[9];
  for (int e = 0; e < 9; ++e) s[e] = key->m_Value[e];
  const int32_t next = NextValue(*this, i, false);
  const float span = state.m_KeyLength;
  if (next != kNoValue && span != 0.0f) {
    const float* end = KeyAt(static_cast<uint16_t>(next))->m_Value;
    const float t = Progress(key->m_pEaseCurve, state.m_TimeInKey, span);
    for (int e = 0; e < 9; ++e)
      s[e] = t > 0.9999f ? end[e] : (t < 1e-4f ? key->m_Value[e] : (1.0f - t) * key->m_Value[e] + t * end[e]);
  }
  // Starting from identity keeps the fourth row and column valid, since the loop fills in just the
  // upper 3x3 part.
  mth::Matrix44 scale = mth::Matrix44::Identity(), referenceScale, result;
  for (int row = 0; row < 3; ++row) scale.SetRow3(row, {s[3 * row], s[3 * row + 1], s[3 * row + 2]});
  Transform reference;
  GetReferenceMatrix(player, state, i, reference);
  reference.GetScaleMatrix(referenceScale);
  // The key's scale is combined with the scale part of the reference; its rotation and translation
  // play no role here.
  result.Multiply(scale, referenceScale);
  if (object->GetFather())
    object->SetLocalScale(result);
  else
    object->SetGlobalScale(result, true, true);
}

// Drives one parameter of a modifier instead of an object. The track's kind decides how the key's
// raw words are read: as one float, a packed colour or three floats.
void ValueTrack::ApplyKey(EventTrackPlayer&, EventTrackState& state, float) {
  const uint16_t i = state.m_KeyIndex;
  const ValueKey* key = KeyAt(i);
  Modifier* target = state.m_pTarget;
  if (!key || !target || i + 1u >= GetKeyCount()) return;
  // The second-to-last key wraps to key 0, as in NextValue: with 3 keys, key 1 heads for key 0.
  // The test above has already refused the closing key, so this index is always within the track.
  const ValueKey* next = KeyAt(i + 2u == GetKeyCount() ? 0 : static_cast<uint16_t>(i + 1));
  float t = state.m_KeyLength != 0.0f ? state.m_TimeInKey / state.m_KeyLength : 0.0f;
  // Unlike Progress, the curve here runs over [0, 1], because t is already a ratio: 0.5 s into a
  // key of 2 s looks up 0.25, not 0.5.
  if (key->m_pEaseCurve) {
    key->m_pEaseCurve->mf32_RangeStart = 0.0f;
    key->m_pEaseCurve->mf32_RangeEnd = 1.0f;
    key->m_pEaseCurve->mf32_ValueMin = 0.0f;
    key->m_pEaseCurve->mf32_ValueMax = 1.0f;
    t = FloatCurve::Evaluate(key->m_pEaseCurve, t);
  }
  const bool hold = (key->m_Flags & EventKey::kHold) != 0;
  const uint64_t variable = m_TargetParam;
  // The words are stored untyped, so their bits are copied into a float. A pointer cast would
  // break the aliasing rules.
  auto word = [](const ValueKey* k, int n) {
    float f;
    std::memcpy(&f, &k->m_Value[n], 4);
    return f;
  };
  switch (m_Kind) {
    case kFloatValue: {
      const float v = word(key, 0), w = word(next, 0);
      float value = (1.0f - t) * v + t * w;
      // A held key wins over a curved one, so its value stays put even when control points are
      // present.
      if (hold) {
        value = v;
      } else if (key->m_Flags & EventKey::kCurved) {
        // A cubic Bezier over the value, with the x of the two control points as inner values. At
        // t = 0.5 the weights are 0.125, 0.375, 0.375 and 0.125, so the values 0, 1, 1, 1 give
        // 0.875 where a straight blend gives 0.5.
        const float u = 1.0f - t, a = key->m_ControlPoints[0].x, b = key->m_ControlPoints[1].x;
        value = u * u * u * v + 3.0f * t * u * u * a + 3.0f * t * t * u * b + t * t * t * w;
      }
      target->SetFloat(variable, value);
      break;
    }
    case kColorValue: {
      const Color32 from(key->m_Value[0]), to(next->m_Value[0]);
      const Color32 value = hold ? from : Color32::Lerp(from, to, t);
      target->SetInt(variable, value.mu32_Value, 0xFFFFFFFFu);
      break;
    }
    case kVectorValue: {
      // Vectors limit the progress, floats do not: at t = 1.2 a vector stops at the next key,
      // while a float would run past it.
      const float c = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
      mth::Vector3 v(word(key, 0), word(key, 1), word(key, 2)), w(word(next, 0), word(next, 1), word(next, 2));
      target->SetVector(variable, hold ? v : v * (1.0f - c) + w * c);
      break;
    }
    default:
      break;
  }
}

// Each axis is blended by itself in degrees, and a rotation is built only from the result, so
// turns of more than half a circle between keys are possible, which a quaternion blend cannot
// show.
void EulerRotationTrack::ApplyKey(EventTrackPlayer& player, EventTrackState& state, float) {
  const uint16_t i = state.m_KeyIndex;
  const EulerRotationKey* key = KeyAt(i);
  Gao* object = state.m_pObject;
  if (!object || !key || (key->m_Flags & EventKey::kSkip)) return;
  const AngleChannel* c = key->m_Channels;
  mth::Vector3 angles(c[0].m_Value, c[1].m_Value, c[2].m_Value);
  const float span = state.m_KeyLength;
  const float t = span != 0.0f ? state.m_TimeInKey / span : 0.0f;
  // The second-to-last key does not wrap to key 0 here, unlike in NextValue. With 4 keys, key 2
  // keeps its own angles. Below 0.0001 the key's angles also stand unchanged.
  if (i + 2u < GetKeyCount() && span != 0.0f && t >= 1e-4f) {
    const AngleChannel* n = KeyAt(static_cast<uint16_t>(i + 1))->m_Channels;
    if (t > 0.9999f)
      angles = {n[0].m_Value, n[1].m_Value, n[2].m_Value};
    else
      angles = {c[0].Evaluate(n[0].m_Value, t), c[1].Evaluate(n[1].m_Value, t), c[2].Evaluate(n[2].m_Value, t)};
  }
  mth::Matrix44 placed, r;
  Transform reference;
  GetReferenceMatrix(player, state, i, reference);
  reference.GetMatrix(r);
  // As in the rotation track, the key's turn comes first and the reference second.
  placed.MultiplyAffine(RotationFromDegrees(angles), r);
  PlaceRotation(object, placed, true);
}

// --- Custom tracks -------------------------------------------------------------

void CustomTrack::ApplyKey(EventTrackPlayer& player, EventTrackState& state, float) {
  // A key's transform takes precedence: its camera effect is looked at only when it has none.
  CustomKey* key = KeyAt(state.m_KeyIndex);
  if (!key) return;
  if (key->GetTransform()) {
    ApplyTransform(player, state);
  } else if (CameraEffect* effect = key->GetEffect()) {
    // The effect is reset on the first application of a key. The flag is only read here, so it
    // must be set by the code that drives the track once the key has been applied, or the effect
    // would restart on each call.
    if (!(state.m_StateFlags & EventTrackState::kKeyApplied)) effect->Reset(false, true);
    effect->Evaluate(this, &player, &state, state.m_TimeInKey, state.m_KeyLength);
  }
}

void CustomTrack::GetReferenceMatrix(EventTrackPlayer& player, const EventTrackState&, uint16_t index,
                                     Transform& out) const {
  // The cast selects the base class's GetKey, and the result is then narrowed to the key type of
  // this track.
  const auto* key = static_cast<const CustomKey*>(static_cast<const EventTrack*>(this)->GetKey(index));
  const KeyTransform* x = key ? key->GetTransform() : nullptr;
  // Here out is left as the caller made it, so callers pass a freshly built Transform.
  if (!x) return;
  if (key->m_Flags & EventKey::kBoneRelative) {
    Gao* reference = x->m_pReference;
    // The channel word holds both a flag and, in its low 16 bits, the bone index. If the skeleton
    // or the bone is missing, the reference object itself serves instead.
    if (reference && (x->m_channel & KeyTransform::kBoneChannel)) {
      auto* skeleton = static_cast<script::Modifier_SKL*>(reference->GetModifier(script::Modifier_SKL::kKind, 0));
      if (Gao* bone = skeleton ? skeleton->GetBoneObject(x->m_channel & 0xFFFF) : nullptr) reference = bone;
    }
    if (!reference) {
      out.SetIdentity();
      return;
    }
    // The reference may have moved since its matrix was last computed, so it is brought up to date
    // before being copied.
    reference->UpdateGlobalMatrix(true, false);
    out = reference->GetGlobalMatrix();
    return;
  }
  // The owner's init matrix is used, not its current one, so the keys do not follow the owner as
  // it moves.
  if ((m_Flags & kReferenceFromOwner) && player.GetOwner())
    out = player.GetOwner()->GetInitMatrix();
  else
    out.SetIdentity();
}

// Chooses start values, blends them towards the next key in this key's frame, and finally carries
// the result through the reference. Position, rotation and camera can each be left alone by an
// option of the key.
void CustomTrack::ApplyTransform(EventTrackPlayer& player, EventTrackState& state) {
  const uint16_t i = state.m_KeyIndex;
  CustomKey* key = KeyAt(i);
  KeyTransform* x = key ? key->GetTransform() : nullptr;
  Gao* object = state.m_pObject;
  if (!object || !x || (key->m_Flags & EventKey::kSkip) || i + 1u >= GetKeyCount()) return;
  Transform reference;
  GetReferenceMatrix(player, state, i, reference);

  // Start values: the key's own, or the object's as the key was entered.
  mth::Vector3 start = x->m_translation, startAngles(x->m_Channels[0].m_Value, x->m_Channels[1].m_Value,
                                                    x->m_Channels[2].m_Value);
  float startCamera = x->m_Camera;
  if (x->m_Options & KeyTransform::kFromObject) {
    // The captured start lives in the player's state, not in the key. Without that storage the key
    // is abandoned and the object stays untouched.
    EventStateData* data = player.AllocStateData(state);
    if (!data) return;
    // The start is captured once, as the key is entered. Taking it again on later calls would read
    // back the object's already blended pose, and the blend would chase itself.
    if (!(state.m_StateFlags & EventTrackState::kKeyApplied)) {
      const Transform& now = object->GetGlobalMatrix();
      // Kept in the keys' frame: placing it adds the origin back.
      data->m_StartTranslation = now.m_Translation - (object->GetFather() ? mth::Vector3{} : OwnerOrigin(player));
      mth::Quaternion::FromMatrix(data->m_StartRotation, now.m_RotationMatrix);
      // The lens starts where it is too; a start of 0 would snap it to the
      // narrowest view.
      if (renderer::CameraMatrix* lens = CameraOf(object)) data->m_StartCamera = lens->mf_FieldOfView;
    }
    start = data->m_StartTranslation;
    x->m_translation = start;
    mth::Vector3 radians;
    mth::Quaternion::ToEuler(data->m_StartRotation, radians);
    // Factor 57.295776 turns radians into degrees, the unit of the channels and of
    // RotationFromDegrees.
    startAngles = radians * 57.295776f;
    startCamera = data->m_StartCamera;
  }

  mth::Vector3 translation = start;
  mth::Matrix44 rotation = RotationFromDegrees(startAngles);
  float camera = startCamera;
  // The closing key was refused above, so the wrap applies to the second-to-last key: with 4 keys,
  // key 2 blends towards key 0.
  const uint16_t n = i + 2u >= GetKeyCount() ? 0 : static_cast<uint16_t>(i + 1);
  const CustomKey* nextKey = KeyAt(n);
  const KeyTransform* y = nextKey->GetTransform();
  // When any of these conditions fails, the start values are placed unchanged for the whole key.
  if (!(key->m_Flags & EventKey::kHold) && !(nextKey->m_Flags & EventKey::kSkip) && y) {
    const float t = Progress(x->m_pEaseCurve, state.m_TimeInKey, state.m_KeyLength);
    Transform inverse, nextReference, change;
    inverse.SetInverse(reference);
    GetReferenceMatrix(player, state, n, nextReference);
    // Product order is first operand first: out of the next key's frame into the world, then into
    // this key's frame. With this reference at x = 10 and the next at x = 30, a next offset of 2
    // is 32 in the world and 22 here. At t = 1 the object lands on 10 + 22 = 32.
    change.SetProduct(nextReference, inverse);
    const bool relativeHere = (key->m_Flags & EventKey::kBoneRelative) != 0;
    const bool relativeNext = (nextKey->m_Flags & EventKey::kBoneRelative) != 0;
    // The next key's values must be in this key's frame before they can be blended. If neither key
    // is bone relative, both already share the track's frame and no mapping is needed.
    const Transform* map = relativeHere && relativeNext ? &change
                           : relativeHere              ? &inverse
                           : relativeNext              ? &nextReference
                                                       : nullptr;
    mth::Vector3 end = y->m_translation;
    mth::Vector3 endAngles(y->m_Channels[0].m_Value, y->m_Channels[1].m_Value, y->m_Channels[2].m_Value);
    if (map) {
      end = map->m_ScaledMatrix.TransformVector(end) + map->m_Translation;
      mth::Matrix44 mapped, rot;
      map->GetRotationMatrix(rot);
      mapped.MultiplyAffine(RotationFromDegrees(endAngles), rot);
      mth::Vector3 radians;
      // The mapped rotation goes back to angles because the channels blend each axis separately,
      // in degrees.
      mth::Matrix44::ToEuler(radians, mapped);
      endAngles = radians * 57.295776f;
    }
    if ((key->m_Flags & EventKey::kCurved) && x->m_pControlPoints)
      x->m_pControlPoints->Evaluate(x->m_pControlPoints->controlPointsType, start, end, t, translation);
    else
      translation = start * (1.0f - t) + end * t;
    const float ends[3] = {endAngles.x, endAngles.y, endAngles.z};
    mth::Vector3 radians;
    float* out[3] = {&radians.x, &radians.y, &radians.z};
    for (int c = 0; c < 3; ++c) {
      // A copy is changed, so the captured start angle does not overwrite the key, while the key's
      // own way of interpolating the channel is kept.
      AngleChannel channel = x->m_Channels[c];
      channel.m_Value = c == 0 ? startAngles.x : (c == 1 ? startAngles.y : startAngles.z);
      *out[c] = channel.Evaluate(ends[c], t) * 0.017453292f;
    }
    // This function is fed radians, hence the factor 0.017453292 in the loop: 90 degrees become
    // about 1.5708.
    mth::Matrix44::FromEuler(rotation, radians);
    // The camera value is blended in a straight line even when the position follows a curve; the
    // ease applies to both.
    camera = startCamera + (y->m_Camera - startCamera) * t;
  }

  // The scale is removed so that it does not stretch offsets: a reference scaled by 2 still places
  // an offset of 3 at a distance of 3.
  const Transform rigid = Rigid(reference);
  if (!(x->m_Options & KeyTransform::kKeepPosition))
    PlacePosition(player, object, rigid.m_RotationMatrix.TransformVector(translation) + rigid.m_Translation, false);
  if (!(x->m_Options & KeyTransform::kKeepRotation)) {
    mth::Matrix44 placed;
    placed.MultiplyAffine(rotation, rigid.m_RotationMatrix);
    PlaceRotation(object, placed, false);
  }
  // The value is clamped as it is written, so a blend cannot leave the lens outside its permitted
  // range.
  if (!(x->m_Options & KeyTransform::kKeepCamera))
    if (renderer::CameraMatrix* lens = CameraOf(object))
      lens->mf_FieldOfView = renderer::CameraMatrix::ClampFieldOfView(camera);
}

// --- Transform tracks ----------------------------------------------------------

void TransformTrack::Start(EventTrackState& state) {
  // Parts that no key attaches are taken from the object's current matrix, so playback begins from
  // the init pose instead of wherever an earlier run left the object.
  if (state.m_pObject) state.m_pObject->SetGlobalMatrix(state.m_pObject->GetInitMatrix(), true, true);
}

// Builds the pose the object would have if this key alone held it: its current matrix with the
// selected parts replaced. The object itself is not changed, and on failure out is not written.
bool TransformTrack::Attach(uint16_t index, Gao* object, Transform& out) {
  const TransformKey* key = KeyAt(index);
  Gao* to = key ? key->m_pObject : nullptr;
  if (!to) return false;
  Transform reference;
  // Bone number 255 stands for the target object itself; other numbers need a skeleton modifier
  // that knows the bone.
  if (key->m_Bone == 255) {
    reference = to->GetGlobalMatrix();
  } else {
    auto* skeleton = static_cast<script::Modifier_SKL*>(to->GetModifier(script::Modifier_SKL::kKind, 0));
    mth::Matrix44 bone;
    if (!skeleton || !skeleton->GetBoneGlobalMatrix(key->m_Bone, &bone)) return false;
    reference.SetFromMatrix(bone);
  }
  // The offset comes first in the product, so it is measured in the frame of the bone or object
  // being followed.
  if (key->m_AttachOptions & 1) reference.SetProduct(key->m_Offset, reference);
  out = object->GetGlobalMatrix();
  // The bits choose the parts independently: options of 0xC take over translation and rotation and
  // keep the object's own scale.
  if (key->m_AttachOptions & 0x4) out.m_Translation = reference.m_Translation;
  if (key->m_AttachOptions & 0x8) out.SetRotationKeepScale(reference.m_RotationMatrix);
  if (key->m_AttachOptions & 0x10) {
    mth::Matrix44 scale;
    reference.GetScaleMatrix(scale);
    out.ApplyScaleMatrix(scale);
  }
  return true;
}

void TransformTrack::ApplyKey(EventTrackPlayer& player, EventTrackState& state, float) {
  Gao* object = state.m_pObject;
  const TransformKey* key = KeyAt(state.m_KeyIndex);
  if (!object || !key || !key->m_pObject) return;
  Transform result;
  // Without blending, this key alone decides. If its attachment fails, the object keeps its
  // matrix.
  if (!(key->m_AttachOptions & kAttachInterpolated)) {
    if (Attach(state.m_KeyIndex, object, result)) object->SetGlobalMatrix(result, true, true);
    return;
  }
  // Each part (translation, rotation, scale) blends between the nearest
  // keys from this one on that attach it.
  const EventTrackList* list = player.GetTrackList();
  // Key times count frames. Without a track list to give the frame length, 60 frames a second are
  // assumed.
  const float d = list ? list->m_FrameDuration : 1.0f / 60;
  const uint16_t i = state.m_KeyIndex, last = static_cast<uint16_t>(GetKeyCount() - 1);
  // Key time and time in the key are put on one clock in seconds: frame 30 at 1/60 s plus 0.1 s
  // gives 0.6.
  const float now = static_cast<float>(key->m_Time) * d + state.m_TimeInKey;
  result = object->GetGlobalMatrix();
  const uint32_t parts[3] = {0x4, 0x8, 0x10};
  for (uint32_t part : parts) {
    struct Found {
      bool m_Found = false;
      float m_Time = 0.0f;
      Transform m_Attached;
    } first, next;
    // Keys that do not attach this part are passed over and the closing key is never reached. The
    // first key that does attach it settles the search: if its attachment fails, later keys are
    // not tried.
    auto find = [&](uint16_t from, Found& out) {
      for (uint16_t k = from; k < last && !out.m_Found; ++k) {
        if (!(KeyAt(k)->m_AttachOptions & part)) continue;
        out.m_Found = Attach(k, object, out.m_Attached);
        out.m_Time = static_cast<float>(KeyAt(k)->m_Time) * d;
        if (!out.m_Found) return;
      }
    };
    find(i, first);
    if (!first.m_Found) continue;
    // When key i does not attach the part, both searches can end on the same later key. Their
    // times are then equal, blend is false, and the division below is never made by zero.
    find(static_cast<uint16_t>(i + 1), next);
    const bool blend = next.m_Found && next.m_Time != first.m_Time;
    // With the keys at 0.5 s and 1.0 s and the time at 0.6 s, u is 0.2.
    const float u = blend ? (now - first.m_Time) / (next.m_Time - first.m_Time) : 0.0f;
    if (part == 0x4) {
      result.m_Translation = blend ? first.m_Attached.m_Translation * (1.0f - u) + next.m_Attached.m_Translation * u
                                   : first.m_Attached.m_Translation;
    } else if (part == 0x8) {
      mth::Vector4 a, b, q;
      mth::Quaternion::FromMatrix(a, first.m_Attached.m_RotationMatrix);
      // Without a second key this comes from a default transform, but b is read only when
      // blending.
      mth::Quaternion::FromMatrix(b, next.m_Attached.m_RotationMatrix);
      if (blend)
        mth::Quaternion::Slerp(q, a, b, u);
      else
        q = a;
      mth::Matrix44 rotation;
      mth::Matrix44::FromQuaternion(rotation, q);
      result.SetRotationKeepScale(rotation);
    } else {
      mth::Matrix44 a, b;
      first.m_Attached.GetScaleMatrix(a);
      next.m_Attached.GetScaleMatrix(b);
      // The progress is limited for scale alone; translation and rotation use u as it is.
      const float c = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
      if (blend)
        for (int r = 0; r < 4; ++r)
          for (int e = 0; e < 4; ++e) a.m[r][e] = a.m[r][e] * (1.0f - c) + b.m[r][e] * c;
      result.ApplyScaleMatrix(a);
    }
  }
  // The object is written once, after the three parts. Attach reads the object's current matrix,
  // so writing earlier would make later parts start from a half-finished pose.
  object->SetGlobalMatrix(result, true, true);
}

}  // namespace anim
