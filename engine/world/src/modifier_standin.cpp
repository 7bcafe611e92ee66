/*
 * Keeps the data of four modifier kinds as raw bytes without acting on it, and installs the
 * default factories for those kinds and for three others. The four are instances of one template
 * over a shared base: the template supplies the kind number, Create and Load, while reading,
 * copying and release are common to them.
 */
#include <bitset>
#include <new>
#include <tuple>

#include "kernel/app/log.h"
#include "world/kindload.h"
#include "world/modifierkinds.h"
#include "world/modifier_rdp.h"
#include "world/modifierkindregistry.h"

namespace {

struct StandInRow {
  uint32_t mu32_Kind;
  uint32_t mu32_Capabilities;
  const char* mpsz_Owner;
};

constexpr const char* kOwnerAnimation = "animation";
constexpr const char* kOwnerSound = "sound";

constexpr StandInRow kStandInRows[] = {
    {15, 0x400001, kOwnerAnimation},
    {22, 0x1, kOwnerSound},
    {41, 0x1, kOwnerSound},
    {79, 0x400001, kOwnerAnimation},
};

const StandInRow* StandInFind(uint32_t kind) {
  for (const StandInRow& row : kStandInRows)
    if (row.mu32_Kind == kind) return &row;
  return nullptr;
}

// One bit per kind below 128, so that NoteUnused logs a kind once rather than for each loaded
// instance.
std::bitset<128> g_StandInLogged;

template <class Kind>
bool StandInReadFields(Kind& instance, StreamReader& reader) {
  return instance.ReadFields(reader);
}

template <class Kind>
void* StandInReadFile(const big::Key* key) {
  return kindload::Read<Kind>(key, &StandInReadFields<Kind>);
}

// Holds one factory per listed kind. The lookup by type in Install requires the numbers to differ,
// since a repeated one would put the same type in the tuple twice and not compile.
template <uint32_t... Kinds>
struct StandInFactories {
  std::tuple<ModifierKindFactoryOf<StandInKind<Kinds>>...> m_Factories;
  void Install(bool on) {
    (ModifierKindRegistry::SetDefaultFactory(
         Kinds, on ? &std::get<ModifierKindFactoryOf<StandInKind<Kinds>>>(m_Factories) : nullptr),
     ...);
  }
};

}  // namespace

const char* Modifier_StandIn::OwnerOf(uint32_t kind) {
  const StandInRow* row = StandInFind(kind);
  return row != nullptr ? row->mpsz_Owner : nullptr;
}

void Modifier_StandIn::ResetLogged() { g_StandInLogged.reset(); }

void Modifier_StandIn::NoteUnused() const {
  const uint32_t kind = GetKindWord();
  // The size test must come first, as bitset::test throws for a position out of range; larger
  // kinds are left unlogged.
  if (kind >= g_StandInLogged.size() || g_StandInLogged.test(kind)) return;
  g_StandInLogged.set(kind);
  const ModifierKindRecord* row = ModifierKindRegistry::Find(kind);
  APP_Log("Modifier kind %u (%s): its data is kept, it does nothing until the %s take it over", kind,
          row != nullptr ? row->mpsz_Prefix : "?", OwnerOf(kind) != nullptr ? OwnerOf(kind) : "?");
}

void Modifier_StandIn::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  m_Stored = {};
  Modifier::Unregister(destroy);
}

Modifier* Modifier_StandIn::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  // Compared with this object's own kind, because one class serves several kinds.
  if (made == nullptr || made->mu32_Kind != mu32_Kind) return made;
  static_cast<Modifier_StandIn*>(made)->m_Stored = m_Stored;
  CopyBaseTo(newOwner, made);
  return made;
}

// Takes everything left in the resource, whatever its layout. Empty data is valid and skips the
// read, while a short read fails before the kind is logged.
bool Modifier_StandIn::ReadFields(StreamReader& reader) {
  const uint64_t remaining = kindload::Remaining(reader);
  m_Stored.resize(static_cast<size_t>(remaining));
  if (remaining != 0 &&
      reader.GetStream()->Read(m_Stored.data(), static_cast<uint32_t>(remaining), "stored data") != remaining)
    return false;
  NoteUnused();
  return true;
}

template <uint32_t K>
StandInKind<K>::StandInKind() {
  mu32_Kind = K;
  const StandInRow* row = StandInFind(K);
  mu32_Capabilities = row != nullptr ? row->mu32_Capabilities : 0;
}

template <uint32_t K>
Modifier* StandInKind<K>::Create(void* owner, Modifier* existing) {
  Modifier* instance = existing != nullptr ? existing : new (std::nothrow) StandInKind<K>;
  if (instance != nullptr) instance->mp_Owner = owner;
  return instance;
}

template <uint32_t K>
bool StandInKind<K>::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &StandInReadFile<StandInKind<K>>, owner, ownerKey);
}

// --- Installation ---------------------------------------------------------------------

namespace {

// These numbers go with kStandInRows: a kind listed here without a row would have zero
// capabilities and no owner name.
StandInFactories<15, 22, 41, 79>
    g_StandInFactories;

ModifierKindFactoryOf<Modifier_LML> g_LightmapKindFactory;
ModifierKindFactoryOf<Modifier_VEL> g_LogicKindFactory;

// Passing null takes a default away again. The registered pointers refer to static objects, so
// nothing has to be freed on removal.
void WorldKindsInstall(bool on) {
  g_StandInFactories.Install(on);
  ModifierKindRegistry::SetDefaultFactory(Modifier_LML::kKind, on ? &g_LightmapKindFactory : nullptr);
  ModifierKindRegistry::SetDefaultFactory(Modifier_VEL::kKind, on ? &g_LogicKindFactory : nullptr);
  ModifierKindRegistry::SetDefaultFactory(Modifier_RDP::kKind, on ? &Modifier_RDP::Factory() : nullptr);
}

}  // namespace

void WorldKinds_InstallDefaults() { WorldKindsInstall(true); }
void WorldKinds_RemoveDefaults() { WorldKindsInstall(false); }
