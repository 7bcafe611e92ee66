// The event kinds whose keys trigger something on the object: sounds,
// actions, skeletal animations and nested track lists.
#include <cmath>
#include <new>
#include <vector>

#include "animation/actionnodes.h"
#include "animation/animruntime.h"
#include "animation/animruntimecontext.h"
#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "animation/idleplayer.h"
#include "animation/modifier_act.h"
#include "kernel/app/options.h"
#include "kernel/services/textdisplay.h"
#include "script/coderecords.h"
#include "script/interpreter.h"
#include "script/logicscripts.h"
#include "script/modifier_skl.h"
#include "script/modifier_tbl.h"
#include "script/serializeddata.h"
#include "script/valuetypes.h"
#include "slib/ai.h"
#include "world/gao.h"
#include "world/text.h"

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

// Where a key plays its resource time into the key: from start at the
// key's speed (a speed of 0 holds the start), wrapped at the resource's
// length and clamped to it.
float EventKeyPlayTime(float start, float speed, float timeInKey, float length) {
  float t = speed != 0.0f ? (start / speed + timeInKey) * speed : start;
  if (length > 0.0f) t = EventWrapInSpan(t, length);
  return std::fmax(0.0f, std::fmin(t, std::fmax(length, 0.0f)));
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

// --- Animation tracks ---------------------------------------------------------------

void AnimationTrack::ApplyKey(EventTrackPlayer& player, EventTrackState& state, float) {
  Gao* object = state.m_pObject;
  if (!object) return;
  auto* skeleton = Modifier::As<script::Modifier_SKL>(state.m_pTarget);
  if (!skeleton) {
    skeleton = Modifier::As<script::Modifier_SKL>(object->GetModifier(script::Modifier_SKL::kKind, 0));
    if (skeleton) state.m_pTarget = skeleton;
  }
  if (!skeleton || !skeleton->GetDefinition()) return;
  const AnimationKey* key = KeyAt(state.m_KeyIndex);
  if (!key || (key->m_Flags & EventKey::kSkip) || !key->m_pAnimation) return;
  TrackListAnimation* animation = key->m_pAnimation;
  EventStateData* data = EventDataOfKind(player, state, EventStateData::kAnimation);
  if (!data) return;
  if (!data->m_pCursor) data->m_pCursor = new (std::nothrow) AnimationCursor;
  if (!data->m_pSignals) data->m_pSignals = new (std::nothrow) SignalTable;
  if (!data->m_pCursor || !data->m_pSignals) return;
  AnimationCursor& cursor = *data->m_pCursor;
  if (cursor.m_pAnimation != animation) {
    // The tracker stays: switching animations cuts its live signals off.
    if (cursor.m_pAnimation) TrackListAnimation::Release(cursor.m_pAnimation);
    cursor.m_pAnimation = nullptr;
    cursor.Set(object, animation);
    cursor.m_pSignals = data->m_pSignals;
    cursor.EnsureTracker();
  }

  const float start = static_cast<float>(key->m_AnimStartFrame) * animation->m_FrameDuration;
  const float length = animation->m_Duration;
  const float wanted = EventKeyPlayTime(start, key->m_AnimSpeed, state.m_TimeInKey, length);
  const bool rootMotion = (key->m_AnimOptions & kRootMotion) != 0;
  const bool fromStart = (player.GetPlayerFlags() & EventTrackPlayer::kRootFromStart) != 0;
  // Root motion measures from the start frame as the key is entered (at
  // every application when the player asks for it).
  if (rootMotion && (fromStart || !(state.m_StateFlags & EventTrackState::kKeyApplied)))
    cursor.m_Time = cursor.m_PreviousTime = EventKeyPlayTime(start, key->m_AnimSpeed, 0.0f, length);
  const float previousTime = cursor.m_Time;
  data->m_pSignals->Purge();
  const SignalWeights weights;
  if (wanted >= cursor.m_Time) {
    cursor.m_PreviousTime = cursor.m_Time;
    cursor.m_Time = wanted;
    if (key->m_AnimOptions & kRaiseSignals) {
      cursor.RaiseSignals(weights, cursor.m_PreviousTime, wanted);
      // A step forward lets every live signal's payload act once.
      if (wanted > cursor.m_PreviousTime) data->m_pSignals->ApplyAll(nullptr);
    }
  } else {
    // The animation wrapped: it plays again from its start.
    cursor.m_PreviousTime = 0.0f;
    cursor.m_Time = wanted;
    cursor.RaiseSignals(weights, 0.0f, wanted);
  }

  const void* record = GetSkeletonRecord(skeleton->GetDefinition());
  if (!record || !animation->m_pData) return;
  if (rootMotion) {
    // The root's travel since the last application; a wrap adds the way to
    // the end and the way from the start.
    SkeletonView view;
    ViewSkeleton(record, view);
    const auto travel = [&](float from, float to) {
      mth::Matrix44 inverse, delta;
      inverse.SetInverseRigid(AnimRuntime::EvaluateJointMatrix(animation->m_pData, view, 0, from));
      delta.MultiplyAffine(AnimRuntime::EvaluateJointMatrix(animation->m_pData, view, 0, to), inverse);
      return delta;
    };
    mth::Matrix44 delta = travel(previousTime, wanted);
    if (wanted < previousTime && !fromStart) {
      const mth::Matrix44 toEnd = travel(previousTime, length);
      delta.MultiplyAffine(travel(0.0f, wanted), toEnd);
    }
    object->BlendToMatrix(delta, true, true);
  }
  // Blend-in from the previous key's animation, where it would be now,
  // over BlendFrames frames of the list.
  const EventTrackList* list = player.GetTrackList();
  const float frame = list ? list->m_FrameDuration : 0.0f;
  const float blend = static_cast<float>(key->m_BlendFrames) * frame;
  const AnimationKey* previous = state.m_KeyIndex > 0 ? KeyAt(static_cast<uint16_t>(state.m_KeyIndex - 1)) : nullptr;
  if (blend > state.m_TimeInKey && previous && !(previous->m_Flags & EventKey::kSkip) && previous->m_pAnimation &&
      previous->m_pAnimation->m_pData) {
    const TrackListAnimation& from = *previous->m_pAnimation;
    const float start = (static_cast<float>(previous->m_AnimFrames) * frame +
                         static_cast<float>(previous->m_AnimStartFrame) * from.m_FrameDuration) *
                        previous->m_AnimSpeed;
    const AnimBlendLeaf leaves[2] = {
        AnimRuntimeContext::MakeLeaf(
            from.m_pData, EventKeyPlayTime(start, previous->m_AnimSpeed, state.m_TimeInKey, from.m_Duration)),
        AnimRuntimeContext::MakeLeaf(animation->m_pData, wanted)};
    const float weight = std::fmax(0.0f, std::fmin(state.m_TimeInKey / blend, 1.0f));
    const AnimBlendBranch branch{0, kNodeLeaf | 0, kNodeLeaf | 1, 0, 0, weight, 0};
    // The root keeps this key's own pose through the blend: only the
    // limbs come in from where the previous animation would be.
    SkeletonView view;
    ViewSkeleton(record, view);
    const mth::Matrix44 root = AnimRuntime::EvaluateJointMatrix(animation->m_pData, view, 0, wanted);
    AnimRuntimeContext::ScheduleTree(skeleton, &branch, 1, leaves, 2, record, &root);
  } else {
    AnimRuntimeContext::ScheduleAnimation(skeleton, animation->m_pData, wanted, record);
  }
  // Objects hanging from the bones follow the new pose (reading a bone
  // waits for the pose job).
  if (auto* table = Modifier::As<script::Modifier_TBL>(object->GetModifier(script::Modifier_TBL::kKind, 0)))
    table->UpdateLinksPosition();
}

// --- Script tracks -----------------------------------------------------------------

void ScriptTrack::ResolveReferences() {
  for (uint32_t i = 0; i < m_Keys.GetCount(); ++i) m_Keys[i].BuildNodes();
}

void ScriptTrack::ApplyKey(EventTrackPlayer&, EventTrackState& state, float) {
  const ScriptKey* key = KeyAt(state.m_KeyIndex);
  if (!key || !key->m_pNodes || key->m_pNodes[key->m_StartNode].IsEnd()) return;
  AIFunction code{};
  code.mp_Cells = key->m_pNodes + key->m_StartNode;
  AIInterpreter::RunFromEngine(&code, key->m_OnTarget ? state.m_pTarget : nullptr, state.m_pObject);
}

// --- Text tracks -------------------------------------------------------------------

void TextTrack::ApplyKey(EventTrackPlayer& player, EventTrackState& state, float) {
  const TextKey* key = KeyAt(state.m_KeyIndex);
  if (!key) return;
  const big::Key text = key->m_pText ? static_cast<const LocalisedText*>(key->m_pText)->m_Key : big::InvalidKey;
  if (events::TextDisplayInterface* display = events::g_pTextDisplay.Get()) {
    const EventObjectTable* objects = player.GetObjects();
    Gao* speaker = objects ? objects->Find(key->m_Speaker) : nullptr;
    display->ShowText(text, (state.m_StateFlags & EventTrackState::kKeyApplied) != 0, state.m_TimeInKey,
                      state.m_KeyLength, speaker);
  }
  // The track's script data may hold a handler for the line's event.
  const std::vector<uint8_t>* handler = m_pScriptData ? m_pScriptData->GetBlob() : nullptr;
  if (!handler || handler->empty()) return;
  Stock event{};
  event.mai32_Int[0] = static_cast<int32_t>(text);
  event.maf_Float[0] = (m_TextOptions & kFixedDisplayTime) ? kFixedDisplaySeconds : state.m_KeyLength;
  script::PostCallableEvent(handler->data(), static_cast<uint32_t>(handler->size()), state.m_pObject, &event,
                            sizeof event);
}

// --- Trigger tracks ----------------------------------------------------------------

void TriggerTrack::ApplyKey(EventTrackPlayer&, EventTrackState& state, float) {
  const TriggerKey* key = KeyAt(state.m_KeyIndex);
  const std::vector<uint8_t>* blob = key && key->m_pCall ? key->m_pCall->GetBlob() : nullptr;
  // The target is looked up when the key fires, so an object loaded after
  // the list is still found.
  if (blob && !blob->empty())
    script::InvokeCallableBlob(blob->data(), static_cast<uint32_t>(blob->size()), nullptr, true);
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
  const float wanted = EventKeyPlayTime(start, key->m_Speed, state.m_TimeInKey, list->m_Duration);
  if (wanted < nested.GetTime()) nested.SetTime(wanted);
  nested.Advance(wanted - nested.GetTime());
}

}  // namespace anim
