/*
 * Loads movie modifiers from a resource stream and ties them to the shared movie manager. Mode 1
 * fills the manager with a set of movies and players; mode 2 names one movie and one player group
 * and draws on the modifier's own projector. Create makes that projector, a mode 2 read gives it a
 * surface, and the other modes destroy it. A successful read is followed by registration, after
 * which the manager hands mode 2 modifiers their players through AttachPlayer, and the renderer's
 * draw callback renders whichever player is attached.
 */
#include "ui/modifier_plx.h"

#include <vector>

#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "ui/moviemanager.h"
#include "ui/plxlibrary.h"
#include "world/modifierkindregistry.h"

namespace {

bool PlxReadFields(Modifier_PLX& instance, StreamReader& reader) {
  if (!instance.ReadFields(reader)) return false;
  instance.RegisterWithManager();
  return true;
}

}  // namespace

Modifier_PLX::Modifier_PLX() { mu32_Kind = kKind; }

Modifier_PLX::~Modifier_PLX() {
  // Unregistering comes first: the manager's lists hold plain pointers to this modifier, and the
  // Release below may destroy the manager itself.
  if (Plyx::MovieManager* manager = Plyx::MovieManager::Get()) manager->UnregisterModifier(this);
  if (mb_Counted != 0) Plyx::MovieManager::Release();
  DestroyProjector();
}

void Modifier_PLX::DestroyProjector() {
  // The projector goes back to the renderer that made it, which is why the two pointers are kept
  // as a pair and cleared together. A second call finds null and does nothing.
  if (mp_Projector != nullptr && mp_ProjectorRenderer != nullptr) mp_ProjectorRenderer->DestroyMovieProjector(mp_Projector);
  mp_Projector = nullptr;
  mp_ProjectorRenderer = nullptr;
}

ModifierKindFactory& Modifier_PLX::Factory() {
  static ModifierKindFactoryOf<Modifier_PLX> factory;
  return factory;
}

void* Modifier_PLX::ReadFile(const big::Key* key) { return kindload::Read<Modifier_PLX>(key, &PlxReadFields); }

bool Modifier_PLX::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_PLX::ReadFile, owner, ownerKey);
}

Modifier* Modifier_PLX::Create(void* owner, Modifier* existing) {
  auto* made = existing != nullptr ? Modifier::As<Modifier_PLX>(existing) : new (std::nothrow) Modifier_PLX;
  if (made == nullptr) return existing;
  // Every modifier made for an owner holds the manager; the prototype,
  // made by the registry, does not.
  if (made->mb_Counted == 0) {
    Plyx::MovieManager::AddRef();
    // If no manager could be made, the modifier stays uncounted, so its destructor does not give
    // back a count it never took.
    made->mb_Counted = Plyx::MovieManager::Get() != nullptr ? 1 : 0;
  }
  made->mp_Owner = owner;
  made->mb_HasOwner = owner != nullptr ? 1 : 0;
  // A modifier on an object may show a player on the object's surface.
  if (owner != nullptr && made->mp_Projector == nullptr) {
    if (renderer::VideoInterface* r = renderer::g_pVideo.Get()) {
      made->mp_Projector = r->CreateMovieProjector(made);
      made->mp_ProjectorRenderer = made->mp_Projector != nullptr ? r : nullptr;
    }
  }
  return made;
}

void Modifier_PLX::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

void Modifier_PLX::ResolveReferences() {
  Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  // Only a mode 1 modifier starts the loaded set. The call gives players the movie data that has
  // arrived and creates the group players.
  if (mu32_Mode != 1 || manager == nullptr) return;
  manager->GetTranslator().SetOwner(GetOwnerGao());
  manager->ResolveAfterLoad();
}

void Modifier_PLX::RegisterWithManager() {
  Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  if (manager == nullptr) return;
  // The first mode 1 modifier stays the main one; a later one does not displace it. Mode 0
  // registers nowhere.
  if (mu32_Mode == 1 && manager->GetMainModifier() == nullptr) manager->SetMainModifier(this);
  if (mu32_Mode == 2) manager->RegisterGroupModifier(this);
}

void Modifier_PLX::AttachPlayer(Plyx::Player* player) {
  // Null is stored as well, so a modifier left without a player stops drawing in OnProjectorDraw.
  mp_Attached.store(player, std::memory_order_release);
  if (player == nullptr) return;
  Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  if (manager == nullptr) return;
  // A key the manager does not know gives index -1, for which GetMovieData returns null.
  player->mi32_MovieIndex = manager->GetMovieIndexFromKey(m_MovieKey);
  player->SetMovieAndLoad(manager->GetMovieData(player->mi32_MovieIndex));
  player->SetProjector(mp_Projector, mp_ProjectorRenderer);
}

renderer::InstanceHandle* Modifier_PLX::ShownInstance() {
  return mp_Projector != nullptr ? mp_ProjectorRenderer->GetMovieProjectorInstance(mp_Projector) : nullptr;
}

void Modifier_PLX::OnProjectorDraw() {
  Plyx::Player* player = GetAttachedPlayer();
  const Plyx::MovieEntry* entry = player != nullptr ? player->Entry() : nullptr;
  if (entry != nullptr && (entry->Flags() & Plyx::kEntryActive) != 0) player->Render();
}

void Modifier_PLX::RegisterAILibrary() { PLX_RegisterLibrary(kKind); }

void Modifier_PLX::Reinit() {
  Modifier::Reinit();
  // Several modifiers may be reinitialised in one frame; ResetPlayers compares the frame stamp and
  // resets the players only once.
  if (Plyx::MovieManager* manager = Plyx::MovieManager::Get()) manager->ResetPlayers();
}

void Modifier_PLX::Update(uint32_t changes) {
  if (mu32_Mode != 2 || mp_Projector == nullptr) return;
  renderer::InstanceHandle* instance = ShownInstance();
  // Nothing to show without a surface the movie can be drawn on.
  if ((changes & kChangeRegistration) != 0) {
    if (instance != nullptr)
      mu32_Flags &= ~kHidden;
    else
      mu32_Flags |= kHidden;
  }
  SyncVisualFlags(changes, instance);
}

bool Modifier_PLX::ReadFields(StreamReader& reader) {
  // Creating the manager here lets both format readers use Get() without a null check.
  Plyx::MovieManager* manager = Plyx::MovieManager::GetOrCreate();
  if (manager == nullptr) return false;
  uint32_t version = mu16_Version;
  // A version above kCurrentVersion is read as 2, which means the old format with two switches per
  // movie and an activate word.
  if (version > kCurrentVersion) version = 2;
  return version >= 5 ? ReadNewFormat(reader, version) : ReadOldFormat(reader, version);
}

bool Modifier_PLX::SurfaceRecord::Read(StreamReader& reader) {
  if (reader.Read32(&mu32_Word, "plx.projectorWord") != 4 || reader.Read32(&m_VisualKey, "plx.visual") != 4)
    return false;
  // Width and height are in the stream only when there is no visual key, so a record takes 8 bytes
  // with a key and 16 without.
  if (m_VisualKey != big::InvalidKey) return true;
  return reader.Read32(&mf_Width, "plx.width") == 4 && reader.Read32(&mf_Height, "plx.height") == 4;
}

bool Modifier_PLX::ReadNewFormat(StreamReader& reader, uint32_t version) {
  uint8_t mode = 0;
  if (reader.GetStream() == nullptr || reader.GetStream()->Read(&mode, 1) != 1) return false;
  uint32_t logLevel = 0;
  if (mode == 2) {
    // The whole block is read before any of it is taken.
    uint32_t group = 0;
    big::Key key = big::InvalidKey;
    SurfaceRecord surface;
    if (reader.Read32(&group, "plx.group") != 4 || reader.Read32(&key, "plx.movieKey") != 4 ||
        !surface.Read(reader) || reader.Read32(&logLevel, "plx.logLevel") != 4)
      return false;
    mu32_GroupId = group;
    m_MovieKey = key;
    mu32_LogLevel = logLevel;
    mu32_Mode = 2;
    if (mp_Projector != nullptr)
      mp_ProjectorRenderer->SetMovieProjectorSurface(mp_Projector, surface.mu32_Word, surface.m_VisualKey,
                                                     surface.mf_Width, surface.mf_Height);
    return true;
  }
  // The 4 is the size of the log level that follows the set. LoadMovieSet checks that those bytes
  // remain before it registers anything.
  if (mode == 1 && !Plyx::MovieManager::Get()->LoadMovieSet(reader, version, 4)) return false;
  if (reader.Read32(&logLevel, "plx.logLevel") != 4) return false;
  mu32_LogLevel = logLevel;
  // A mode byte other than 1 or 2 ends up as mode 0.
  mu32_Mode = mode == 1 ? 1 : 0;
  // Only a single-player modifier draws on its surface.
  DestroyProjector();
  return true;
}

bool Modifier_PLX::ReadOldFormat(StreamReader& reader, uint32_t version) {
  struct OldMovie {
    big::Key key;
    uint32_t switches[4];
  };
  // Versions up to 2 store two switches per movie, version 3 stores three and version 4 all four.
  const uint32_t switchCount = 2 + (version >= 3 ? 1 : 0) + (version >= 4 ? 1 : 0);
  uint32_t count = 0;
  // The count is checked against the bytes left before the vector is sized by it. In version 4 a
  // movie takes 4 + 4 * 4 = 20 bytes, so a count of 1000 needs 20000 bytes; the 64-bit product
  // cannot wrap.
  if (reader.Read32(&count, "plx.movies") != 4 ||
      uint64_t{count} * (4 + 4 * switchCount) > kindload::Remaining(reader))
    return false;
  std::vector<OldMovie> movies(count);
  for (OldMovie& movie : movies) {
    // Absent switches keep the render-thread bit set and the restart bit
    // clear.
    movie.switches[2] = 1;
    movie.switches[3] = 0;
    if (reader.Read32(&movie.key, "plx.movieKey") != 4) return false;
    for (uint32_t i = 0; i < switchCount; ++i)
      if (reader.Read32(&movie.switches[i], "plx.switch") != 4) return false;
  }
  // These words are read only to reach the activate word behind them: 4 bytes with a valid key, 12
  // without.
  if (mb_HasOwner != 0) {
    big::Key tail = big::InvalidKey;
    uint32_t unused = 0;
    if (reader.Read32(&tail, "plx.ownerKey") != 4) return false;
    if (tail == big::InvalidKey &&
        (reader.Read32(&unused, "plx.ownerTail") != 4 || reader.Read32(&unused, "plx.ownerTail") != 4))
      return false;
  }
  uint32_t activate = 0;
  if (version >= 2 && reader.Read32(&activate, "plx.activate") != 4) return false;

  Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  constexpr uint32_t kBits[4] = {Plyx::kEntryActive, Plyx::kEntryBackground, Plyx::kEntryRenderThread,
                                 Plyx::kEntryRestartOnReset};
  for (const OldMovie& movie : movies) {
    if (movie.key == big::InvalidKey) continue;
    const int32_t index = manager->RegisterMovieKey(movie.key);
    Plyx::MovieEntry* entry = manager->GetEntry(index);
    if (entry == nullptr) continue;
    manager->RequestMovieLoad(index);
    uint32_t flags = Plyx::kEntryDefaultFlags;
    // Each switch forces its own bit on or off and leaves the other default bits alone. Switches
    // 1, 0, 1, 0 set active and render thread and clear background and restart.
    for (uint32_t i = 0; i < 4; ++i) flags = movie.switches[i] != 0 ? flags | kBits[i] : flags & ~kBits[i];
    entry->mu32_LoadedFlags = flags;
    entry->mu32_Flags.store(flags, std::memory_order_relaxed);
    entry->mu32_Parameter = Plyx::kEntryDefaultParameter;
    Plyx::Player* player = manager->CreatePlayer(nullptr);
    // With all player slots taken the movie stays registered and requested, just without a player.
    if (player == nullptr) continue;
    player->mi32_MovieIndex = index;
    if (activate != 0) {
      player->m_Desc.mu32_Flags |= 0x04;
      player->SetFlags(player->Flags() | 0x04);
    }
  }
  mu32_Mode = 1;
  // The old format knows no surface.
  DestroyProjector();
  return true;
}
