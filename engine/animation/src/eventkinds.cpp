// The event kinds whose keys trigger something on the object: sounds,
// actions and nested track lists.
#include <cmath>
#include <new>

#include "animation/actionnodes.h"
#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "animation/modifier_act.h"
#include "kernel/app/options.h"
#include "slib/ai.h"
#include "world/gao.h"

namespace anim {

namespace {

// Sounds a track starts are played once (options bits 0 and 3).
constexpr uint32_t kTrackSoundPlayFlags = 0x09;
constexpr uint32_t kSoundFinished = 1;
constexpr int32_t kObjectBone = 255;
// An action key's frames are sixtieths of a second.
constexpr float kActionFrame = 0.016666668f;

EventStateData* EventDataOfKind(EventTrackPlayer& player, EventTrackState& state, EventStateData::Kind kind) {
  EventStateData* data = player.AllocStateData(state);
  if (data && data->m_Kind == EventStateData::kEmpty) data->m_Kind = kind;
  return data;
}

// Time in a looping span of length d: what stays of t once whole spans
// are taken off while it lies beyond the span's end (with a hair of
// slack), in one step however many spans it lies out.
float EventWrapInSpan(float t, float d) {
  constexpr float kSlack = 1e-4f;
  if (!(d > 1e-7f) || !(t > d + kSlack)) return t;
  float r = std::fmod(t, d);
  if (r <= kSlack) r += d;
  return r;
}

void EventForgetSound(EventStateData& data, slib::ai* sounds) {
  if (data.m_SoundInstance != 0 && sounds) sounds->InstanceStop(data.m_SoundInstance);
  data.m_SoundInstance = 0;
}

}  // namespace

// --- Sound tracks -------------------------------------------------------------------

void SoundTrack::ApplyKey(EventTrackPlayer& player, EventTrackState& state, float) {
  SoundKey* key = KeyAt(state.m_KeyIndex);
  EventStateData* data = EventDataOfKind(player, state, EventStateData::kSound);
  if (!key || !data) return;
  slib::ai* sounds = slib::g_pAi.Get();
  // The key is remembered as its index plus one (0: none).
  const uint32_t keyWord = static_cast<uint32_t>(state.m_KeyIndex) + 1;
  // Marking an instance as the track's tells whether it still lives.
  if (data->m_SoundInstance != 0 && (!sounds || !sounds->InstanceTag(data->m_SoundInstance))) data->m_SoundInstance = 0;
  if (!key->m_pSound || !sounds) {
    EventForgetSound(*data, sounds);
    data->m_SoundKey = keyWord;
    return;
  }
  if (data->m_SoundInstance != 0 && data->m_SoundKey != keyWord) EventForgetSound(*data, sounds);
  if (data->m_SoundKey != keyWord) {
    const uint32_t instance = sounds->Play(static_cast<slib::SoundDescriptor*>(key->m_pSound), kTrackSoundPlayFlags,
                                           nullptr, nullptr, state.m_pObject);
    if (instance != 0) {
      sounds->InstanceTag(instance);
      if (state.m_pObject) sounds->InstanceSetOwner(instance, state.m_pObject, true, true, kObjectBone);
      data->m_SoundInstance = instance;
      data->m_SoundKey = keyWord;
    }
  }
  if (app::g_Options.m_ForcedFrameTime == 0.0f || data->m_SoundInstance == 0 || data->m_SoundKey != keyWord) return;
  // A fixed frame time: the track follows the sound.
  if (sounds->InstanceGetStatus(data->m_SoundInstance) == kSoundFinished) {
    EventForgetSound(*data, sounds);
    return;
  }
  state.m_TimeInKey = sounds->InstanceGetPlayTime(data->m_SoundInstance, false);
}

void SoundTrack::Stop(EventTrackState& state) {
  EventTrack::Stop(state);
  if (!(state.m_StateFlags & EventTrackState::kHasData) || !state.m_pData) return;
  EventForgetSound(*state.m_pData, slib::g_pAi.Get());
  state.m_pData->m_SoundKey = 0;
}

// --- Action tracks -----------------------------------------------------------------

void ActionTrack::ApplyKey(EventTrackPlayer&, EventTrackState& state, float) {
  const ActionKey* key = KeyAt(state.m_KeyIndex);
  auto* actions = Modifier::As<Modifier_ACT>(state.m_pTarget);
  if (!actions && state.m_pObject)
    actions = Modifier::As<Modifier_ACT>(state.m_pObject->GetModifier(Modifier_ACT::kKind, 0));
  if (!key || !actions || !actions->GetSkeleton() || !actions->GetKit()) return;
  auto* node = dynamic_cast<ActionNode*>(actions->GetCurrentActionNode());
  if (!node || node->GetActionIndex() == key->m_ActionIndex) return;
  node->SetAction(key->m_ActionIndex, 0);
  if (key->m_ActionFrames == 0) return;
  const float duration = node->GetDuration();
  if (duration != -1.0f && duration != 0.0f)
    node->SetRatio(static_cast<float>(key->m_ActionFrames) * kActionFrame / duration);
}

// --- Track-list tracks ---------------------------------------------------------------

void TrackListTrack::ApplyKey(EventTrackPlayer& player, EventTrackState& state, float) {
  const TrackListKey* key = KeyAt(state.m_KeyIndex);
  if (!state.m_pObject || !key || !key->m_pList) return;
  EventTrackList* list = key->m_pList;
  EventStateData* data = EventDataOfKind(player, state, EventStateData::kNested);
  if (!data) return;
  if (!data->m_pNested) {
    if (player.GetNesting() >= EventTrackPlayer::kMaxNesting) return;
    data->m_pNested = new (std::nothrow) EventTrackPlayer;
    if (!data->m_pNested) return;
    data->m_pNested->SetNesting(player.GetNesting() + 1);
  }
  EventTrackPlayer& nested = *data->m_pNested;
  const float start = static_cast<float>(key->m_StartFrame) * list->m_FrameDuration;
  if (nested.GetTrackList() != list) {
    nested.SetTrackList(state.m_pObject, list, 0, nullptr);
    nested.SetTime(start);
  }
  // A speed of 0 holds the start.
  float wanted = key->m_Speed != 0.0f ? (start / key->m_Speed + state.m_TimeInKey) * key->m_Speed : start;
  const float duration = list->m_Duration;
  if (duration > 0.0f) wanted = EventWrapInSpan(wanted, duration);
  wanted = std::fmax(0.0f, std::fmin(wanted, std::fmax(duration, 0.0f)));
  if (wanted < nested.GetTime()) nested.SetTime(wanted);
  nested.Advance(wanted - nested.GetTime());
}

}  // namespace anim
