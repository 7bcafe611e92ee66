/*
 * Plugs a layered-sound player into the modifier system: every Apply hands the player the present
 * table and owner object, then runs one frame of it. A stored record contributes only the table's
 * key; ReadFile builds the modifier from it and asks the preloader to fill mp_Table. A modifier
 * that holds a table owes one release, which Unregister and the destructor pay through
 * ReleaseTable.
 */
#include "sound/soundlayermodifier.h"

#include <new>

#include "kernel/big/preloader.h"
#include "script/scriptreader.h"
#include "sound/snllibrary.h"
#include "sound/soundlayertable.h"
#include "soundrecordreader.h"

namespace {

class SoundLayerFactory final : public ModifierKindFactory {
 public:
  Modifier* CreatePrototype() override { return new (std::nothrow) SoundLayerModifier; }
};

}  // namespace

SoundLayerModifier::SoundLayerModifier() { mu32_Kind = kKind; }

SoundLayerModifier::~SoundLayerModifier() { ReleaseTable(); }

ModifierKindFactory& SoundLayerModifier::Factory() {
  static SoundLayerFactory factory;
  return factory;
}

// Both pointers are copied again on each call, because mp_Table is filled through the address
// given to the preloader and the player does not learn of it otherwise. While the table is null,
// Play returns null and FrameUpdate does nothing.
SoundLayerPlayer& SoundLayerModifier::Player() {
  m_Player.mp_Data = mp_Table;
  m_Player.mp_Owner = GetOwnerGao();
  return m_Player;
}

// The sounds go before the table whose descriptors they were made from.
void SoundLayerModifier::ReleaseTable() {
  m_Player.Reset();
  m_Player.mp_Data = nullptr;
  SoundLayerTable::Release(mp_Table);
  mp_Table = nullptr;
}

void SoundLayerModifier::Unregister(bool destroy) {
  // Runs before the base call; a later ReleaseTable from the destructor then finds a null table
  // and an empty player.
  ReleaseTable();
  Modifier::Unregister(destroy);
}

void SoundLayerModifier::Reset() { m_Player.Reset(); }

void SoundLayerModifier::Reinit() {
  Modifier::Reinit();
  m_Player.Reset();
}

void SoundLayerModifier::RegisterAILibrary() { SNL_RegisterLibrary(kKind); }

void SoundLayerModifier::Apply(float /*step*/) { Player().FrameUpdate(); }

Modifier* SoundLayerModifier::Create(void* owner, Modifier* existing) {
  Modifier* made = existing != nullptr ? existing : new (std::nothrow) SoundLayerModifier;
  if (made != nullptr) made->mp_Owner = owner;
  return made;
}

// A copy shares the table (one more preloader reference) and starts idle.
Modifier* SoundLayerModifier::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  auto* copy = existing != nullptr ? static_cast<SoundLayerModifier*>(existing) : new (std::nothrow) SoundLayerModifier;
  if (copy == nullptr) return nullptr;
  CopyBaseTo(newOwner, copy);
  copy->m_TableKey = m_TableKey;
  copy->mp_Table = mp_Table;
  if (mp_Table)
    if (loa::Interface* preloader = loa::g_pInterface) preloader->AddRef(mp_Table);
  return copy;
}

bool SoundLayerModifier::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &SoundLayerModifier::ReadFile, owner, ownerKey);
}

// A modifier header of version 0 is followed by a version word the
// record does not use.
bool SoundLayerModifier::ReadRecord(scriptio::Reader& reader, uint32_t version) {
  uint32_t stored = 0;
  if (version == 0 && !reader.U32(&stored, "version")) return false;
  return reader.U32(&m_TableKey, "layer table");
}

void* SoundLayerModifier::ReadFile(const big::Key* key) {
  SoundLayerModifier* made = soundrecord::Read<SoundLayerModifier>(
      key, "Sound layer",
      [](SoundLayerModifier& m, scriptio::Reader& reader, uint32_t version) { m.ReadRecord(reader, version); });
  if (made == nullptr) return nullptr;
  // The preloader gets the address of mp_Table, so the modifier must stay at its place in memory
  // until the request is served. Without a table key mp_Table stays null and the player silent.
  if (loa::Interface* preloader = loa::g_pInterface; preloader && made->m_TableKey != big::InvalidKey)
    preloader->RequestLoad(made->m_TableKey, reinterpret_cast<void**>(&made->mp_Table), &SoundLayerTable::Load, 0,
                           0, true, big::InvalidKey);
  return made;
}
