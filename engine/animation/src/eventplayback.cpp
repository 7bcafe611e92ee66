// Event-track playback: positioning a player's state of a track, advancing
// it through its keys, and the reference transform keys are expressed in.
#include <cmath>

#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "kernel/app/options.h"
#include "script/modifier_skl.h"
#include "world/eventtrackcontrol.h"
#include "world/gao.h"

namespace anim {

namespace {

// Tolerance in seconds for the time comparisons in Advance, so that rounding in the steps does not
// leave a sliver of a key to play.
constexpr float kEpsilon = 0.0001f;
constexpr float kFrame60 = 0.016666668f;

float FrameDuration(const EventTrackPlayer& player) {
  const EventTrackList* list = player.GetTrackList();
  return list ? list->m_FrameDuration : 1.0f / 60.0f;
}

}  // namespace

// Puts the state at the start of a key, with the key's span turned from frames into seconds by d.
// Clearing kKeyApplied lets a kApplyOnce key act again on this visit. Backward playback moves
// m_TimeInKey to the end afterwards.
void EventTrack::EnterKey(EventTrackState& state, uint16_t index, float d) const {
  state.m_KeyIndex = index;
  state.m_TimeInKey = 0.0f;
  state.m_KeyLength = static_cast<float>(GetKeyLength(index)) * d;
  state.m_StateFlags &= static_cast<uint16_t>(~EventTrackState::kKeyApplied);
}

void EventTrack::Stop(EventTrackState& state) {
  state.m_StateFlags &= static_cast<uint16_t>(~EventTrackState::kRunning);
}

// Places the state at time t without applying a key. The time is first brought into the track,
// then the key holding it is searched from the start.
void EventTrack::SetTime(EventTrackPlayer& player, EventTrackState& state, float t) {
  const float d = FrameDuration(player);
  const float length = static_cast<float>(GetLength()) * d;
  // A track without length, or a time that is not finite, goes to 0, which also keeps fmod away
  // from a zero divisor.
  if (length == 0.0f || !std::isfinite(t)) {
    t = 0.0f;
  } else if (t < 0.0f) {
    // Wrapped into the track by remainder: a far time still ends.
    t = std::fmod(t, length) + length;
    // An exact negative multiple lands on the length and becomes 0: with a length of 2, -4 gives 0
    // + 2 = 2, then 0, while -2.5 gives -0.5 + 2 = 1.5.
    if (t >= length) t -= length;
  } else if (m_Flags & kLoop) {
    if (t > length) {
      t = std::fmod(t, length);
      // A whole number of loops stays at the end of the track instead of jumping to its start:
      // with a length of 2, both 2 and 4 give 2.
      if (t == 0.0f) t = length;
    }
  } else if (t > length) {
    t = length;
  }
  if (t < length && (m_Flags & kAutoStart)) state.m_StateFlags |= EventTrackState::kRunning;
  state.m_KeyIndex = 0;
  state.m_TimeInKey = 0.0f;
  state.m_KeyLength = static_cast<float>(GetKeyLength(0)) * d;
  const uint16_t count = GetKeyCount();
  if (count < 2 || length == 0.0f) return;
  float start = static_cast<float>(GetKey(0)->m_Time) * d;
  // The last key marks the end and has no span, so the search stops at count - 2. With keys at 0,
  // 1 and 2 seconds, t = 1.5 gives key 1 with 0.5 in it, and t = 2 gives key 1 at its end.
  while (state.m_KeyIndex + 2 < count) {
    const float next = static_cast<float>(GetKey(static_cast<uint16_t>(state.m_KeyIndex + 1))->m_Time) * d;
    if (next > t) break;
    ++state.m_KeyIndex;
    start = next;
  }
  state.m_TimeInKey = t - start;
  state.m_KeyLength = static_cast<float>(GetKeyLength(state.m_KeyIndex)) * d;
  state.m_StateFlags &= static_cast<uint16_t>(~EventTrackState::kKeyApplied);
}

// Consumes the step key by key, applying those it passes through, and returns the time left over
// when the track ends, or 0 when it stops inside a key. The remainder is kept in the player, so it
// is read back after ApplyKey.
float EventTrack::Advance(EventTrackPlayer& player, EventTrackState& state, float step) {
  const float d = FrameDuration(player);
  // A zero step counts as forward.
  const bool forward = step >= -kEpsilon;
  const uint16_t count = GetKeyCount();
  // A looping track without length would wrap for ever: it plays once,
  // like a track that does not loop.
  const bool loop = (m_Flags & kLoop) && GetLength() != 0;
  const bool snap = app::g_Options.m_ForcedFrameTime != 0.0f;
  player.SetRemainingTime(step);
  for (;;) {
    const EventKey* key = GetKey(state.m_KeyIndex);
    if (!key) {
      Stop(state);
      return player.GetRemainingTime();
    }
    const float t = state.m_TimeInKey, length = state.m_KeyLength;
    float r = player.GetRemainingTime();
    const float s = t + r;
    if (s > length - kEpsilon) {
      // The key uses up what it had left: at 0.4 of a 0.5 key, a remainder of 0.25 becomes 0.15
      // for the next key.
      r -= length - t;
      if (r < kEpsilon && r > -kEpsilon) r = 0.0f;
      state.m_TimeInKey = length;
    } else if (s < 0.0f) {
      // Running backward past the start leaves the negative part: at 0.1 with -0.3 to go, -0.2
      // passes to the previous key.
      r = s;
      if (std::fabs(r) < kEpsilon) r = 0.0f;
      state.m_TimeInKey = 0.0f;
    } else {
      state.m_TimeInKey = s;
      r = 0.0f;
      if (snap) {
        // With a forced frame time, a time within the tolerance of a sixtieth of a second is put
        // exactly on it, so small errors do not add up: 0.03337 becomes 2/60.
        const float g = static_cast<float>(static_cast<int32_t>(s * 60.0f + 0.5f)) * kFrame60;
        if (std::fabs(s - g) < kEpsilon) state.m_TimeInKey = g;
      }
    }
    player.SetRemainingTime(r);
    world::EventTrackControl::SetKeyProgress(length != 0.0f ? state.m_TimeInKey / length : 0.0f);

    const bool applyOnceDone = (key->m_Flags & EventKey::kApplyOnce) && (state.m_StateFlags & EventTrackState::kKeyApplied);
    if (!(key->m_Flags & (EventKey::kSkip | EventKey::kNotAdvanced)) && !applyOnceDone) {
      ApplyKey(player, state, step);
      // ApplyKey receives the state by reference, so the time is held within the key again after
      // it.
      if (state.m_TimeInKey > state.m_KeyLength) state.m_TimeInKey = state.m_KeyLength;
      state.m_StateFlags |= EventTrackState::kKeyApplied;
    }
    if (state.m_StateFlags & EventTrackState::kTimeSet) {
      // A key set the track's time: the step is consumed again from there.
      state.m_StateFlags &= static_cast<uint16_t>(~EventTrackState::kTimeSet);
      player.SetRemainingTime(step);
      continue;
    }

    // A step that ends exactly on a key's border does not return here: the next key is entered and
    // handled at its start with nothing remaining.
    if (player.GetRemainingTime() == 0.0f) {
      if (forward ? state.m_TimeInKey < length - kEpsilon : state.m_TimeInKey > kEpsilon) return 0.0f;
    }
    if (forward) {
      if (state.m_KeyIndex + 2 < count) {
        EnterKey(state, static_cast<uint16_t>(state.m_KeyIndex + 1), d);
      } else if (loop) {
        Stop(state);
        EnterKey(state, 0, d);
        state.m_StateFlags |= EventTrackState::kRunning;
      } else {
        state.m_TimeInKey = state.m_KeyLength;
        Stop(state);
        return player.GetRemainingTime();
      }
    } else if (state.m_KeyIndex != 0) {
      EnterKey(state, static_cast<uint16_t>(state.m_KeyIndex - 1), d);
      // Backward playback enters a key at its end.
      state.m_TimeInKey = state.m_KeyLength;
    } else if (loop) {
      EnterKey(state, static_cast<uint16_t>(count - 2), d);
      state.m_TimeInKey = state.m_KeyLength;
    } else {
      state.m_TimeInKey = 0.0f;
      Stop(state);
      return player.GetRemainingTime();
    }
  }
}

void EventTrack::GetReferenceMatrix(EventTrackPlayer& player, const EventTrackState& state, uint16_t index,
                                    Transform& out) const {
  const EventKey* key = GetKey(index);
  Gao* owner = player.GetOwner();
  if (key && (key->m_Flags & EventKey::kBoneRelative)) {
    const auto* curve = dynamic_cast<const EventCurveKey*>(key);
    const uint32_t bone = curve ? curve->m_Bone : EventCurveKey::kOwnerBone;
    Gao* reference = nullptr;
    if (bone == EventCurveKey::kOwnerBone) {
      reference = owner;
    } else if (owner) {
      auto* skeleton = static_cast<script::Modifier_SKL*>(owner->GetModifier(script::Modifier_SKL::kKind, 0));
      reference = skeleton ? skeleton->GetBoneObject(bone) : nullptr;
    }
    // Without an owner, skeleton or bone object, the father of the state's object serves as
    // reference, and failing that the identity.
    if (!reference && state.m_pObject) reference = state.m_pObject->GetFather();
    if (reference) {
      // The global matrix is brought up to date before it is copied.
      reference->UpdateGlobalMatrix(true, false);
      out = reference->GetGlobalMatrix();
      return;
    }
    out.SetIdentity();
    return;
  }
  // Keys that are not bone-relative use an initial matrix; the object's takes precedence over the
  // owner's when both flags are set.
  if ((m_Flags & kReferenceFromObject) && state.m_pObject) {
    out = state.m_pObject->GetInitMatrix();
  } else if ((m_Flags & kReferenceFromOwner) && owner) {
    out = owner->GetInitMatrix();
  } else {
    out.SetIdentity();
  }
}

}  // namespace anim
