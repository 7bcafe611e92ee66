/*
 * Plays animations and event tracks from two arrays of slots and can move the owning object by the
 * animation's root joint. ReadFields takes the keys from the file and asks the preloader to fill
 * the slots, and Reinit then ties cursors, players and skeleton to the owner. After that each
 * Apply advances the current animation slot and the current player slot, which move on to the next
 * filled slot independently of each other. The root motion gathered during a frame is kept in
 * m_RootMotion and applied to the owner if the flags ask for it.
 */
#include "modifiers/modifier_ani.h"

#include "animation/animruntime.h"
#include "animation/animruntimecontext.h"
#include "animation/compressedanimation.h"
#include "animation/eventtracklist.h"
#include "animation/idleplayer.h"
#include "animation/tracklistanimation.h"
#include "kernel/app/log.h"
#include "kernel/time/timer.h"
#include "script/modifier_skl.h"
#include "world/gao.h"
#include "world/fieldreader.h"
#include "kernel/big/preloader.h"
#include "world/kindload.h"
#include "world/modifierkindregistry.h"

namespace {

bool AniReadFields(Modifier_ANI& instance, StreamReader& reader) { return instance.ReadFields(reader); }

}  // namespace

void ANI_ResetCursors(uint32_t count, anim::AnimationCursor* cursors) {
  for (uint32_t i = 0; i < count; ++i) cursors[i].Reset();
}

void ANI_StopPlayers(uint32_t count, anim::EventTrackPlayer* players) {
  for (uint32_t i = 0; i < count; ++i) players[i].StopAll();
}

Modifier_ANI::Modifier_ANI() { mu32_Kind = kKind; }

Modifier_ANI::~Modifier_ANI() {
  ANI_ResetCursors(kSlots, m_Cursors);
  ANI_StopPlayers(kSlots, m_Players);
}

ModifierKindFactory& Modifier_ANI::Factory() {
  static ModifierKindFactoryOf<Modifier_ANI> factory;
  return factory;
}

void* Modifier_ANI::ReadFile(const big::Key* key) { return kindload::Read<Modifier_ANI>(key, &AniReadFields); }

void Modifier_ANI::Unregister(bool destroy) {
  // The base class is told to unregister only when ReleaseLast reports the last reference; an
  // earlier call ends here.
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

Modifier* Modifier_ANI::Create(void* owner, Modifier* existing) {
  return kindload::Create<Modifier_ANI>(owner, existing);
}

bool Modifier_ANI::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_ANI::ReadFile, owner, ownerKey);
}

Modifier* Modifier_ANI::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  auto* copy = Modifier::As<Modifier_ANI>(made);
  // An existing modifier of another kind cannot take these fields and is handed back without them.
  if (copy == nullptr) return made;
  // The copy holds its own reference of every animation and list.
  Gao* owner = static_cast<Gao*>(newOwner);
  for (uint32_t i = 0; i < kSlots; ++i) {
    if (m_Cursors[i].m_pAnimation != nullptr) copy->m_Cursors[i].Set(owner, m_Cursors[i].m_pAnimation);
    if (m_Players[i].GetTrackList() != nullptr)
      copy->m_Players[i].SetTrackList(owner, m_Players[i].GetTrackList(), 0, nullptr);
  }
  // The current channel, player and skeleton are not copied here; Reinit sets all three for the
  // new owner.
  copy->mu32_Setting = mu32_Setting;
  CopyBaseTo(newOwner, copy);
  return copy;
}

bool Modifier_ANI::ReadFields(StreamReader& reader) {
  worldfile::FieldReader in(reader);
  const uint32_t v = mu16_Version;
  // Everything is read into locals first, so a file that ends early leaves the instance's slots
  // and setting unchanged.
  big::Key animations[kSlots], lists[kSlots];
  for (big::Key& key : animations) key = in.U32("animation");
  // Versions below 3 store no event track keys. Nothing may be read for them, or the setting that
  // follows would be taken from the wrong place.
  for (big::Key& key : lists) key = v >= 3 ? in.U32("event tracks") : big::InvalidKey;
  const uint32_t setting = in.U32("setting");
  if (v == 2 || v == 3) in.Skip(kIgnoredBytes);
  if (in.Failed()) return false;

  mu32_Setting = setting;
  loa::Interface* preloader = loa::g_pInterface;
  for (uint32_t i = 0; i < kSlots; ++i) {
    // The slot is emptied before the request, so it reads as no animation until the loader fills
    // it. The loader is given the slot's address, not a value.
    m_Cursors[i].m_pAnimation = nullptr;
    if (preloader != nullptr && animations[i] != big::InvalidKey)
      preloader->RequestLoad(animations[i], reinterpret_cast<void**>(&m_Cursors[i].m_pAnimation),
                             &anim::TrackListAnimation::LoadCallback, 0, 0, true, big::InvalidKey);
  }
  if (v < 3) return true;
  for (uint32_t i = 0; i < kSlots; ++i) {
    *m_Players[i].GetListSlot() = nullptr;
    if (preloader != nullptr && lists[i] != big::InvalidKey)
      preloader->RequestLoad(lists[i], reinterpret_cast<void**>(m_Players[i].GetListSlot()),
                             &anim::EventTrackList::LoadCallback, 0, 0, true, big::InvalidKey);
  }
  return true;
}

void Modifier_ANI::Reinit() {
  Modifier::Reinit();
  Gao* owner = GetOwnerGao();
  auto* skeleton = owner ? static_cast<script::Modifier_SKL*>(
                               owner->GetModifierNoCache(script::Modifier_SKL::kKind, mu32_SkeletonRank))
                         : nullptr;
  // A skeleton without a definition is treated as none, so later code needs to test only
  // mp_Skeleton before it uses the definition.
  mp_Skeleton = skeleton && skeleton->GetDefinition() ? skeleton : nullptr;
  for (anim::AnimationCursor& cursor : m_Cursors) {
    cursor.m_pOwner = owner;
    cursor.Restart();
  }
  loa::Interface* preloader = loa::g_pInterface;
  for (anim::EventTrackPlayer& player : m_Players) {
    anim::EventTrackList* list = player.GetTrackList();
    if (!list) continue;
    // A list the loader put in the slot has no states yet: the player is
    // set up on the owner again, its reference kept across the change.
    if (preloader) {
      // This extra reference keeps the list alive while the player lets go of it; it is given back
      // only after SetTrackList has run.
      preloader->AddRef(list);
      player.StopAll();
      player.SetTrackList(owner, list, 0, nullptr);
      preloader->Release(list);
    } else {
      *player.GetListSlot() = nullptr;
      player.SetTrackList(owner, list, 0, nullptr);
    }
  }
  // Playback starts again at slot 0 for both animations and event tracks.
  mu32_Channel = mu32_Player = 0;
  m_RootMotion = mth::Matrix44::Identity();
}

void Modifier_ANI::Apply(float step) { Advance(step); }

void Modifier_ANI::Advance(float dt) {
  // The skeleton's pending job is settled before AdvanceChannels schedules new work on the same
  // skeleton.
  if (mp_Skeleton) mp_Skeleton->SyncPendingJob();
  AdvanceChannels(dt);
  AdvancePlayers(dt);
}

uint32_t Modifier_ANI::NextChannel() const {
  // The search begins after the current slot and comes back to it last, so a lone animation
  // follows itself and loops. With four slots and channel 2, the order would be 3, 0, 1, 2.
  for (uint32_t i = 1; i <= kSlots; ++i) {
    const uint32_t slot = (mu32_Channel + i) % kSlots;
    if (m_Cursors[slot].m_pAnimation) return slot;
  }
  return mu32_Channel;
}

uint32_t Modifier_ANI::NextPlayer() const {
  for (uint32_t i = 1; i <= kSlots; ++i) {
    const uint32_t slot = (mu32_Player + i) % kSlots;
    if (m_Players[slot].GetTrackList()) return slot;
  }
  return mu32_Player;
}

void Modifier_ANI::AdvanceChannels(float dt) {
  // An empty current slot means nothing plays; the search for a filled slot happens only when an
  // animation ends.
  if (!m_Cursors[mu32_Channel].m_pAnimation) return;
  // Root motion covers one frame, so it starts from identity each time.
  m_RootMotion = mth::Matrix44::Identity();
  const void* record = mp_Skeleton ? anim::GetSkeletonRecord(mp_Skeleton->GetDefinition()) : nullptr;
  anim::SkeletonView view{};
  if (record) anim::ViewSkeleton(record, view);
  float left = dt;
  // Each pass either ends the frame or finishes an animation; a frame
  // longer than many loops of short animations still ends.
  for (uint32_t pass = 0; pass < 64; ++pass) {
    anim::AnimationCursor& cursor = m_Cursors[mu32_Channel];
    anim::TrackListAnimation* animation = cursor.m_pAnimation;
    const float length = animation->m_Duration;
    const float from = cursor.m_Time;
    float to = from + left;
    // With a length of 1.0, a cursor at 0.9 and a step of 0.3, the animation ends at 1.0 and 0.2
    // is left for the next pass. Landing exactly on the end leaves nothing, so the change of slot
    // waits for the next frame.
    if (to > length) {
      left = to - length;
      to = length;
    } else {
      left = 0.0f;
    }
    cursor.m_PreviousTime = from;
    cursor.m_Time = to;
    if (record && animation->m_pData) {
      anim::AnimRuntimeContext::ScheduleAnimation(mp_Skeleton, animation->m_pData, to, record);
      mth::Matrix44 inverse, step, total;
      inverse.SetInverseRigid(anim::AnimRuntime::EvaluateJointMatrix(animation->m_pData, view, 0, from));
      // Undoing the root joint's matrix at from and applying the one at to leaves just the
      // movement between the two times. The steps are chained across passes, so a loop's jump back
      // to its start adds no movement.
      step.MultiplyAffine(anim::AnimRuntime::EvaluateJointMatrix(animation->m_pData, view, 0, to), inverse);
      // The product goes to a separate matrix because m_RootMotion is one of its inputs.
      total.MultiplyAffine(step, m_RootMotion);
      m_RootMotion = total;
    }
    // An animation of zero length uses up no time, so the frame ends here and does not spin
    // through the remaining passes.
    if (left <= kTimeLeft || !(length > 0.0f)) break;
    mu32_Channel = NextChannel();
    // The restart is needed even when the same slot was chosen again, since its cursor stands at
    // the end.
    m_Cursors[mu32_Channel].Restart();
  }
  Gao* owner = GetOwnerGao();
  if (!owner || dt == 0.0f || !(mu32_Flags & (kMoveByRoot | kTurnByRoot))) return;
  const mth::Vector3 before = owner->GetGlobalPos();
  owner->BlendToMatrix(m_RootMotion, (mu32_Flags & kMoveByRoot) != 0, (mu32_Flags & kTurnByRoot) != 0);
  if (!mb_LoggedMove && owner->GetGlobalPos() != before) {
    mb_LoggedMove = true;
    APP_Log("Animation: object %08X moves by its root motion", owner->m_Key);
  }
}

void Modifier_ANI::AdvancePlayers(float dt) {
  if (!m_Players[mu32_Player].GetTrackList()) return;
  float left = m_Players[mu32_Player].Advance(dt);
  // Advance returns the time it did not use. Counting the first call, at most kSlots runs happen
  // in a frame, and time still left after that is dropped.
  for (uint32_t tried = 1; left > kTimeLeft && tried < kSlots; ++tried) {
    mu32_Player = NextPlayer();
    m_Players[mu32_Player].Restart();
    left = m_Players[mu32_Player].Advance(left);
  }
}
