#include "modifiers/modifier_ani.h"

#include "animation/eventtracklist.h"
#include "animation/tracklistanimation.h"
#include "fieldreader.h"
#include "kernel/big/preloader.h"
#include "kindload.h"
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
  if (copy == nullptr) return made;
  // The copy holds its own reference of every animation and list.
  Gao* owner = static_cast<Gao*>(newOwner);
  for (uint32_t i = 0; i < kSlots; ++i) {
    if (m_Cursors[i].m_pAnimation != nullptr) copy->m_Cursors[i].Set(owner, m_Cursors[i].m_pAnimation);
    if (m_Players[i].GetTrackList() != nullptr)
      copy->m_Players[i].SetTrackList(owner, m_Players[i].GetTrackList(), 0, nullptr);
  }
  copy->mu32_Setting = mu32_Setting;
  CopyBaseTo(newOwner, copy);
  return copy;
}

bool Modifier_ANI::ReadFields(StreamReader& reader) {
  worldfile::FieldReader in(reader);
  const uint32_t v = mu16_Version;
  big::Key animations[kSlots], lists[kSlots];
  for (big::Key& key : animations) key = in.U32("animation");
  for (big::Key& key : lists) key = v >= 3 ? in.U32("event tracks") : big::InvalidKey;
  const uint32_t setting = in.U32("setting");
  if (v == 2 || v == 3) in.Skip(kIgnoredBytes);
  if (in.Failed()) return false;

  mu32_Setting = setting;
  loa::Interface* preloader = loa::g_pInterface;
  for (uint32_t i = 0; i < kSlots; ++i) {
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
