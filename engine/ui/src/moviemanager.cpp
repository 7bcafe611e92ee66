/*
 * Owns the movies, the players and the links between players and the modifiers that show them.
 * Movies sit in parallel tables found by key; their bytes arrive through the preloader, and
 * ResolveAfterLoad then hands them to waiting players and creates the group players. UpdateFrame
 * runs on the main thread, dispatches queued movie calls, and then updates the players directly or
 * through a scheduler job. Each update pairs group players with modifiers before advancing movies.
 * While the job is pending it owns the modifier lists, so modifiers may not be registered or
 * unregistered then.
 */
#include "ui/moviemanager.h"

#include <algorithm>
#include <cassert>
#include <bit>
#include <cstring>
#include <new>

#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/anim/animjobs.h"
#include "kernel/big/preloader.h"
#include "kernel/config/configtext.h"
#include "kernel/facades/velmora.h"
#include "kernel/game/gamedescriptor.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "kernel/util/smallutils.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/services/renderer/setup.h"
#include "kernel/services/renderer/frame.h"
#include "world/kindload.h"
#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxservices.h"
#include "ui/inputforwarder.h"
#include "ui/modifier_plx.h"
#include "ui/plyxresources.h"
#include "win32/memory.h"
#include "world/worldvariables.h"

namespace Plyx {

namespace {

MovieManager* g_pManager = nullptr;

// The preloader's reader of a movie file: its whole payload in memory.
void* MovieLoadCallback(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  MovieManager* manager = MovieManager::Get();
  ResourceStream* stream = nullptr;
  if (files == nullptr || manager == nullptr || !files->OpenFile(*key, &stream, 0) || stream == nullptr)
    return nullptr;
  // RequestMovieLoad passes the table index as the request's user argument, which ties the loaded
  // bytes to their entry.
  const auto index = static_cast<int32_t>(loa::Request::FromKey(key)->m_UserArgument);
  StreamReader reader(stream, false);
  big::FileHeader header(true);
  MovieData* data = nullptr;
  MovieEntry* entry = manager->GetEntry(index);
  // The payload size comes from the file, so it is compared with the bytes left before memory is
  // taken for it.
  if (entry != nullptr && header.Read(reader) != 0 && header.GetPayloadSize() <= kindload::Remaining(reader)) {
    const uint32_t size = header.GetPayloadSize();
    auto* bytes = new (std::nothrow) uint8_t[size == 0 ? 1 : size];
    // A short read counts as a failure and drops the buffer, so the result is either the whole
    // payload or null.
    if (bytes != nullptr && stream->Read(bytes, size) == size) {
      data = new (std::nothrow) MovieData{bytes, size, entry};
      if (data == nullptr) delete[] bytes;
    } else {
      delete[] bytes;
    }
  }
  files->CloseFile(stream);
  return data;
}

uint32_t FrameCounter(renderer::FrameInterface* r) { return r != nullptr ? r->GetFrameCounter() : 0; }

// The library's memory: its pools take 64 KB pages of the address window,
// its heap blocks the engine allocator.
void* PageAlloc(plyx::MemContext*) {
  // The size must stay equal to the page size given to SetPageCallbacks in the constructor.
  return win32::VirtualAlloc(nullptr, 0x10000, win32::MEM_RESERVE | win32::MEM_COMMIT, win32::PAGE_READWRITE);
}

void PageFree(void* page, plyx::MemContext*) {
  if (page != nullptr) win32::VirtualFree(page, 0, win32::MEM_RELEASE);
}

void* HeapAlloc(size_t size, size_t alignment, plyx::MemContext*, const uint32_t*) {
  mem::AllocatorInterface* allocator = mem::GetAllocatorIfBound();
  return allocator != nullptr ? allocator->AllocAligned(size, alignment < 8 ? 8 : alignment) : nullptr;
}

void HeapFree(void* block) {
  if (block == nullptr) return;
  if (mem::AllocatorInterface* allocator = mem::GetAllocatorIfBound()) allocator->FreeAligned(block);
}

// A movie's call or text arguments as strings (a null one is empty).
std::vector<std::u16string> WideArguments(int32_t argc, const char16_t* const* args) {
  std::vector<std::u16string> arguments;
  for (int32_t i = 0; i < argc && args != nullptr; ++i) arguments.emplace_back(args[i] != nullptr ? args[i] : u"");
  return arguments;
}

void ReleaseMovieData(MovieData* data) {
  if (data == nullptr) return;
  // With a preloader bound, the bytes are freed only when its Release returns true. Without one
  // they are freed at once.
  if (loa::g_pInterface != nullptr && !loa::g_pInterface->Release(data)) return;
  delete[] data->mp_Bytes;
  delete data;
}

}  // namespace

// Movie calls reach the manager's handler with the calling player's slot.
class MovieCallBridge final : public plyx::PlyxCallHandler {
 public:
  explicit MovieCallBridge(MovieCallHandler& handler) : m_Handler(handler) {}
  void OnCall(int32_t* result, void* movie, int32_t argc, const char16_t* const* args, plyx::PlyxTextSink*) override {
    // Only the manager's players are given this handler.
    auto* owner = static_cast<plyx::PlyxPlayerOwner*>(movie);
    // The void pointer must first be cast to PlyxPlayerOwner, the type it was passed as; a direct
    // cast to Player could give a wrong address if that base does not lie at its start. A null
    // owner answers the call with -1.
    const std::vector<std::u16string> arguments = WideArguments(argc, args);
    *result = owner != nullptr ? m_Handler.OnCall(static_cast<Player*>(owner)->mu32_Slot, arguments) : -1;
  }

 private:
  MovieCallHandler& m_Handler;
};

// Movies' localised texts come from the manager's translator.
class MovieTranslatorBridge final : public plyx::PlyxTranslator {
 public:
  explicit MovieTranslatorBridge(MovieTextTranslator& translator) : m_Translator(translator) {}
  void Translate(int32_t* result, const char16_t* key, int32_t argc, const char16_t* const* args,
                 plyx::PlyxTextSink* sink) override {
    // Adapts the library's text sink to the one the engine's translator writes to. A null sink
    // swallows the text.
    struct Forward final : TextSink {
      explicit Forward(plyx::PlyxTextSink* out) : mp_Out(out) {}
      void SetText(const std::u16string& text) override {
        if (mp_Out != nullptr) mp_Out->SetText(text.c_str());
      }
      plyx::PlyxTextSink* mp_Out;
    } forward(sink);
    const std::vector<std::u16string> arguments = WideArguments(argc, args);
    *result = m_Translator.Translate(key != nullptr ? key : u"", arguments, forward);
  }

 private:
  MovieTextTranslator& m_Translator;
};

MovieManager::MovieManager() {
  m_KeyMap.Reset(3, big::InvalidKey);
  m_PlayerModifierMap.Reset(4, 0);
  m_GroupMap.Reset(4, 0xFFFFFFFFu);
  // An embedding that configured the library's memory keeps its own.
  if (!plyx::PlyxLib::IsInitialized() && plyx::PlyxLib::HeapAlloc() == nullptr) {
    plyx::PlyxLib::SetPageCallbacks(0x10000, &PageAlloc, &PageFree);
    plyx::PlyxLib::SetMemoryCallbacks(&HeapAlloc, &HeapFree);
    // Remembered so that the destructor takes the callbacks out only if they were installed here.
    mb_InstalledMemory = true;
  }
  // Files movies ask for by name come from the engine's resources.
  if (!plyx::PlyxLib::IsInitialized() && plyx::PlyxLib::HostServices() == plyx::PlyxLib::DefaultHostServices()) {
    // Only the library's default services are replaced; ones set by an embedding stay in place.
    mp_HostServices = new (std::nothrow) PlyxEngineServices;
    if (mp_HostServices != nullptr) plyx::PlyxLib::SetHostServices(mp_HostServices);
  }
  mp_CallBridge = new (std::nothrow) MovieCallBridge(m_CallHandler);
  mp_TranslatorBridge = new (std::nothrow) MovieTranslatorBridge(m_Translator);
  mp_Input = new (std::nothrow) InputForwarder;
  // Memory callbacks and host services are set above, before the library starts. Only a start that
  // returned 0 is given back in the destructor.
  mb_LibraryStarted = plyx::PlyxLib::AddRef() == 0;
}

MovieManager::~MovieManager() {
  for (std::vector<Player*>& list : m_GroupPlayers) list.clear();
  // Players go first because they point to movie data and to the call and translator bridges, all
  // of which are deleted further down.
  for (uint32_t slot = 0; slot < kMaxPlayers; ++slot) ReleasePlayer(slot);
  for (uint32_t i = 0; i < m_Data.size(); ++i)
    if (m_Data[i] != nullptr) ReleaseMovie(static_cast<int32_t>(i));
  delete mp_Input;
  delete mp_CallBridge;
  delete mp_TranslatorBridge;
  if (mb_LibraryStarted) plyx::PlyxLib::Release();
  // While another holder keeps the library running, the services object is left alone, since the
  // library still refers to it.
  if (mp_HostServices != nullptr && !plyx::PlyxLib::IsInitialized()) {
    plyx::PlyxLib::SetHostServices(nullptr);
    delete mp_HostServices;
  }
  if (mb_InstalledMemory && !plyx::PlyxLib::IsInitialized()) {
    // The page bitmap was taken with the callbacks installed here.
    plyx::PlyxMem::ResetForTesting();
    plyx::PlyxLib::SetPageCallbacks(0, nullptr, nullptr);
    plyx::PlyxLib::SetMemoryCallbacks(nullptr, nullptr);
  }
}

MovieManager* MovieManager::GetOrCreate() {
  if (g_pManager != nullptr) return g_pManager;
  g_pManager = new (std::nothrow) MovieManager;
  // Movies name other files through this table; without the setting or
  // its resource it stays empty.
  if (g_pManager != nullptr) g_pManager->LoadKeyFileNameTable(CFG_GetKey("PLX_MapKeyFilename"));
  return g_pManager;
}

MovieManager* MovieManager::Get() { return g_pManager; }

void MovieManager::Destroy() {
  MovieManager* manager = g_pManager;
  // The pointer is cleared before the delete, so code reached from the destructor gets null from
  // Get() and not a half-destroyed manager.
  g_pManager = nullptr;
  delete manager;
}

void MovieManager::AddRef() {
  if (MovieManager* manager = GetOrCreate()) ++manager->mu32_RefCount;
}

uint32_t MovieManager::Release() {
  MovieManager* manager = g_pManager;
  // A manager made by GetOrCreate alone has had no AddRef. Release then returns 0 without
  // destroying it; Destroy is needed for that.
  if (manager == nullptr || manager->mu32_RefCount == 0) return 0;
  const uint32_t left = --manager->mu32_RefCount;
  if (left == 0) Destroy();
  return left;
}

MovieEntry* MovieManager::GetEntry(int32_t index) {
  // The sign is tested before the cast, so the -1 of a failed lookup gives null.
  return index >= 0 && static_cast<uint32_t>(index) < m_Entries.size() ? &m_Entries[index] : nullptr;
}

MovieData* MovieManager::GetMovieData(int32_t index) {
  return index >= 0 && static_cast<uint32_t>(index) < m_Data.size() ? m_Data[index] : nullptr;
}

// Entries, data and keys grow in step, because one index addresses the same movie in all three.
void MovieManager::GrowMovieTable(uint32_t count) {
  const auto first = static_cast<uint32_t>(m_Entries.size());
  for (uint32_t i = first; i < count; ++i) {
    m_Entries.emplace_back();
    m_Data.push_back(nullptr);
    m_Keys.push_back(big::InvalidKey);
    // The mask has one bit for each of the first 64 rows. The test also avoids a shift by 64 or
    // more, which is undefined.
    if (i < 64) mu64_FreeMask |= uint64_t{1} << i;
  }
  // The cast turns a hint of -1, meaning no free row, into the largest unsigned value, so it is
  // replaced too. When 16 full rows grow to 32, the hint moves from -1 to 16.
  if (count > first && static_cast<uint32_t>(mi32_Hint) > first) mi32_Hint = static_cast<int32_t>(first);
}

void MovieManager::AdvanceHint() {
  const auto size = static_cast<uint32_t>(m_Entries.size());
  const auto from = static_cast<uint32_t>(mi32_Hint) + 1;
  // Keeps the free bits above the current hint. With the hint at 3 and rows 5 and 9 free, the
  // shift by 4 drops bits 0 to 3 and the lowest bit left is 5, the new hint. With no bit left the
  // hint becomes -1, and the next registration grows the table.
  const uint64_t above = from >= 64 ? 0 : mu64_FreeMask & (~uint64_t{0} << from);
  const uint32_t next = above != 0 ? static_cast<uint32_t>(std::countr_zero(above)) : size;
  mi32_Hint = next < size ? static_cast<int32_t>(next) : -1;
}

int32_t MovieManager::TakeFirstFree() {
  if (mi32_Hint < 0 || static_cast<uint32_t>(mi32_Hint) >= m_Entries.size()) return -1;
  const int32_t index = mi32_Hint;
  if (index < 64) mu64_FreeMask &= ~(uint64_t{1} << index);
  AdvanceHint();
  return index;
}

int32_t MovieManager::RegisterMovieKey(big::Key key, int32_t preferred) {
  if (key == big::InvalidKey) return -1;
  // A key registered before keeps its index, so repeated records share one row and the preferred
  // index is ignored.
  if (const int32_t* known = m_KeyMap.Find(key)) return *known;
  int32_t index = -1;
  if (preferred >= 0 && static_cast<uint32_t>(preferred) < m_Entries.size()) {
    index = preferred;
    if (index < 64) mu64_FreeMask &= ~(uint64_t{1} << index);
    // The hint must not go on pointing at the row just taken, or the next registration would take
    // it again.
    if (index == mi32_Hint) AdvanceHint();
  } else {
    index = TakeFirstFree();
    if (index < 0) {
      // Growing moves the hint to the first new row, so the second attempt succeeds where the
      // first found nothing.
      GrowMovieTable(static_cast<uint32_t>(m_Entries.size()) + 16);
      index = TakeFirstFree();
    }
  }
  if (index < 0 || !m_KeyMap.Insert(key, index)) return -1;
  m_Keys[index] = key;
  return index;
}

int32_t MovieManager::GetMovieIndexFromKey(big::Key key) const {
  if (key == big::InvalidKey) return -1;
  const int32_t* index = m_KeyMap.Find(key);
  return index != nullptr ? *index : -1;
}

void MovieManager::ReleaseMovie(int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= m_Entries.size()) return;
  // The key is kept beside the slot, so an index whose data never arrived
  // is freed as well.
  if (m_Keys[index] != big::InvalidKey) m_KeyMap.Remove(m_Keys[index]);
  m_Keys[index] = big::InvalidKey;
  // The cast makes a hint of -1 lose this comparison too: freeing row 7 of a full table sets the
  // hint to 7.
  if (static_cast<uint32_t>(index) < static_cast<uint32_t>(mi32_Hint)) mi32_Hint = index;
  if (index < 64) mu64_FreeMask |= uint64_t{1} << index;
  MovieData* data = m_Data[index];
  m_Data[index] = nullptr;
  // Players still on this movie let go of it before its bytes are freed below.
  for (uint32_t slot = 0; slot < kMaxPlayers; ++slot)
    if (Player* player = GetPlayer(slot); player != nullptr && data != nullptr && player->Movie() == data)
      player->SetMovie(nullptr);
  ReleaseMovieData(data);
}

void MovieManager::RequestMovieLoad(int32_t index) {
  if (loa::g_pInterface == nullptr || GetEntry(index) == nullptr || m_Keys[index] == big::InvalidKey) return;
  // The preloader is given the address of the row's data pointer, so that row must not move while
  // a request is open.
  loa::g_pInterface->RequestLoad(m_Keys[index], reinterpret_cast<void**>(&m_Data[index]), &MovieLoadCallback, 0,
                                 static_cast<uintptr_t>(index), true, big::InvalidKey);
}

Player* MovieManager::GetPlayer(uint32_t slot) const {
  // The acquire load pairs with the release store in CreatePlayer: a thread that sees the pointer
  // also sees the player fully set up.
  return slot < kMaxPlayers ? m_Players[slot].load(std::memory_order_acquire) : nullptr;
}

Player* MovieManager::CreatePlayer(const PlayerDesc* desc) {
  const uint32_t count = GetPlayerCount();
  // Takes the first gap below the count, or else the slot at the count. With three players and
  // slot 1 released the new player gets 1; with no gap it gets 3 and the count rises to 4.
  uint32_t slot = 0;
  while (slot < count && GetPlayer(slot) != nullptr) ++slot;
  if (slot >= kMaxPlayers) return nullptr;
  auto* player = new (std::nothrow) Player(slot, desc);
  if (player == nullptr) return nullptr;
  // The second project's player 9 plays a movie that needs larger caches.
  if (slot == kLargeMemorySlot && g_pGameDescriptorList != nullptr && g_pGameDescriptorList->IsSelectedIndex(1))
    player->SetMemorySizes(kLargeFirstMemory, kLargeSecondMemory);
  // The handlers are set before the player is published in its slot, so no other thread meets a
  // player without them.
  if (player->Impl() != nullptr) {
    player->Impl()->SetCallHandler(mp_CallBridge);
    player->Impl()->SetTranslator(mp_TranslatorBridge);
  }
  m_Players[slot].store(player, std::memory_order_release);
  // The count rises only after the slot is filled, so a thread walking up to the new count finds
  // the player there.
  if (slot == count) mu32_PlayerCount.store(count + 1, std::memory_order_release);
  // Called for its side effect: it makes the player's empty modifier list and enters it in the
  // map.
  ModifierListOf(player);
  return player;
}

void MovieManager::ReleasePlayer(uint32_t slot) {
  Player* player = GetPlayer(slot);
  if (player == nullptr) return;
  if (const uint32_t* list = m_PlayerModifierMap.Find(slot + 1)) {
    // The list is emptied but kept in place, because the map stores positions and erasing it would
    // shift the lists behind it.
    m_PlayerModifiers[*list].clear();
    m_PlayerModifierMap.Remove(slot + 1);
  }
  for (std::vector<Player*>& group : m_GroupPlayers)
    group.erase(std::remove(group.begin(), group.end(), player), group.end());
  // The slot is emptied before the delete. The player count does not go down, which is why the
  // loops over slots have to test for null.
  m_Players[slot].store(nullptr, std::memory_order_release);
  delete player;
}

std::vector<Modifier_PLX*>* MovieManager::ModifierListOf(const Player* player) {
  // The map was reset with 0 as its special key, so slot 0 is stored under 1, slot 1 under 2 and
  // so on.
  const uint32_t key = player->mu32_Slot + 1;
  if (const uint32_t* list = m_PlayerModifierMap.Find(key)) return &m_PlayerModifiers[*list];
  m_PlayerModifiers.emplace_back();
  const auto list = static_cast<uint32_t>(m_PlayerModifiers.size() - 1);
  return m_PlayerModifierMap.Insert(key, list) ? &m_PlayerModifiers[list] : nullptr;
}

const std::vector<Modifier_PLX*>* MovieManager::FindPlayerModifiers(const Player* player) const {
  const uint32_t* list = player != nullptr ? m_PlayerModifierMap.Find(player->mu32_Slot + 1) : nullptr;
  return list != nullptr ? &m_PlayerModifiers[*list] : nullptr;
}

void MovieManager::RemoveModifierFromPlayers(Modifier_PLX* modifier) {
  for (std::vector<Modifier_PLX*>& list : m_PlayerModifiers)
    for (size_t i = 0; i < list.size();)
      if (list[i] == modifier) {
        // The last element fills the gap, so the list's order is not kept. The index stays put
        // because the moved element has yet to be tested.
        list[i] = list.back();
        list.pop_back();
      } else {
        ++i;
      }
}

namespace {

void AddOnce(std::vector<Modifier_PLX*>* list, Modifier_PLX* modifier) {
  if (list != nullptr && std::find(list->begin(), list->end(), modifier) == list->end()) list->push_back(modifier);
}

}  // namespace

void MovieManager::SetMainModifier(Modifier_PLX* modifier) {
  // A main modifier is not replaced directly: it has to be cleared with null before another one is
  // accepted.
  if (modifier == mp_Main || (mp_Main != nullptr && modifier != nullptr)) return;
  if (mp_Main != nullptr) RemoveModifierFromPlayers(mp_Main);
  mp_Main = modifier;
  if (modifier == nullptr) return;
  // Players that already exist and carry the main flag get the new modifier at once.
  for (uint32_t slot = 0; slot < GetPlayerCount(); ++slot)
    if (Player* player = GetPlayer(slot); player != nullptr && (player->Flags() & kPlayerMain) != 0)
      AddOnce(ModifierListOf(player), modifier);
}

void MovieManager::RegisterGroupModifier(Modifier_PLX* modifier) {
  assert(!IsJobPending() && "movie modifiers change only once the frame's player job has run");
  if (std::find(m_GroupModifiers.begin(), m_GroupModifiers.end(), modifier) == m_GroupModifiers.end())
    m_GroupModifiers.push_back(modifier);
}

void MovieManager::UnregisterModifier(Modifier_PLX* modifier) {
  assert(!IsJobPending() && "movie modifiers change only once the frame's player job has run");
  if (mp_Main == modifier) SetMainModifier(nullptr);
  m_GroupModifiers.erase(std::remove(m_GroupModifiers.begin(), m_GroupModifiers.end(), modifier),
                         m_GroupModifiers.end());
  RemoveModifierFromPlayers(modifier);
  // Called from the modifier's destructor, so no player may keep a pointer to it.
  for (std::vector<Player*>& group : m_GroupPlayers)
    for (Player* player : group)
      if (player->mp_Bound == modifier) player->mp_Bound = nullptr;
}

const std::vector<Player*>* MovieManager::FindGroupPlayers(uint32_t groupId) const {
  const uint32_t* list = m_GroupMap.Find(groupId);
  return list != nullptr ? &m_GroupPlayers[*list] : nullptr;
}

void MovieManager::CreateGroupPlayers() {
  for (const PlayerDesc& group : m_Groups) {
    // Groups that already have players are skipped, so ResolveAfterLoad can run again without
    // making them twice.
    if (m_GroupMap.Find(group.mu16_GroupId) != nullptr) continue;
    std::vector<Player*> players;
    // When the slots run out the group gets fewer players, perhaps none, but it is still entered
    // in the map and not tried again.
    for (uint16_t i = 0; i < group.mu16_PlayerCount; ++i)
      if (Player* player = CreatePlayer(&group)) players.push_back(player);
    m_GroupPlayers.push_back(std::move(players));
    m_GroupMap.Insert(group.mu16_GroupId, static_cast<uint32_t>(m_GroupPlayers.size() - 1));
  }
}

void MovieManager::BindGroupModifiers() {
  // The pairing is built anew on every update. Modifiers choose in the order they registered, each
  // taking the first unbound player of its group: with two players and three modifiers, the third
  // gets null.
  for (std::vector<Player*>& group : m_GroupPlayers)
    for (Player* player : group) {
      player->mp_Bound = nullptr;
      if (std::vector<Modifier_PLX*>* list = ModifierListOf(player)) list->clear();
    }
  // Each modifier is told its player once: the render thread draws its
  // surface meanwhile and must not see it unbound for a moment.
  for (Modifier_PLX* modifier : m_GroupModifiers) {
    Player* chosen = nullptr;
    if (const std::vector<Player*>* players = FindGroupPlayers(modifier->mu32_GroupId))
      for (Player* player : *players)
        if (player->mp_Bound == nullptr) {
          chosen = player;
          break;
        }
    if (chosen != nullptr) {
      chosen->mp_Bound = modifier;
      AddOnce(ModifierListOf(chosen), modifier);
    }
    modifier->AttachPlayer(chosen);
  }
}

void MovieManager::ResolveAfterLoad() {
  for (uint32_t slot = 0; slot < GetPlayerCount(); ++slot) {
    Player* player = GetPlayer(slot);
    if (player == nullptr) continue;
    // Only players without a movie take one. If the data has not arrived yet the player stays
    // empty, and a later call tries again.
    if (player->Movie() == nullptr && GetEntry(player->mi32_MovieIndex) != nullptr)
      player->SetMovie(GetMovieData(player->mi32_MovieIndex));
    if (player->Movie() != nullptr && !player->IsStarted()) player->Load();
  }
  CreateGroupPlayers();
}

bool MovieManager::UpdateFrame(uint32_t microseconds, bool asJob) {
  // Movie calls arrive on the render thread or the worker; their script
  // callbacks run here, on the main thread, while no job is using the
  // players' modifier lists.
  if (!IsJobPending()) {
    m_CallHandler.DispatchQueued(*this);
    FinishDisplayResize();
  }
  // Each frame calls twice; only the call that runs the update touches the
  // rest: on short frames the other one comes while the job may be running.
  if (asJob ? microseconds >= kJobFrameLimitUs : microseconds < kJobFrameLimitUs) return false;
  mu32_FrameTimeUs = microseconds;
  // The update may run on the job worker, which reads no interface
  // pointer: it takes the renderer resolved here.
  mp_FrameRenderer = renderer::g_pFrame.Get();
  // Input is captured here on the main thread; UpdatePlayers forwards it to the movies later,
  // possibly on the worker.
  if (mp_Input != nullptr) mp_Input->CaptureInput();
  if (!asJob) {
    Update();
    return true;
  }
  JobScheduler* scheduler = JobScheduler::GetInstance();
  // Without a scheduler or a free job the players are not advanced this frame; the update does not
  // fall back to running directly.
  if (scheduler == nullptr) return false;
  JobRecord* job = scheduler->NewJob();
  if (job == nullptr) return false;
  // The job takes seconds: 16000 microseconds become 0.016.
  anim::InitPlayerAdvanceJob(*job, static_cast<float>(microseconds) * 1e-6f);
  // Set before the worker can see the job; its update clears it.
  mb_JobPending.store(true, std::memory_order_release);
  // A full ring skips this frame's update.
  if (!scheduler->SubmitJob(job, 0)) {
    mb_JobPending.store(false, std::memory_order_release);
    return false;
  }
  // Markers after the job: what the frame queues later waits for it.
  if (JobQueue* queue = scheduler->GetThreadQueue(0))
    for (int i = 0; i < 3; ++i) queue->PushMarker(false);
  return true;
}

void MovieManager::Update() {
  UpdatePlayers();
  // Cleared last, since a false flag tells the main thread that it may use the modifier lists
  // again.
  mb_JobPending.store(false, std::memory_order_release);
}

void MovieManager::UpdatePlayers() {
  renderer::FrameInterface* renderer = mp_FrameRenderer;
  mu32_FrameStamp = FrameCounter(renderer);
  // Binding comes first because it gives group players the movie they are to advance in this same
  // update.
  BindGroupModifiers();
  for (uint32_t slot = 0; slot < GetPlayerCount(); ++slot) {
    Player* player = GetPlayer(slot);
    const MovieEntry* entry = player != nullptr ? player->Entry() : nullptr;
    if (entry == nullptr || (player->Flags() & kPlayerActive) == 0 || (entry->Flags() & kEntryActive) == 0) continue;
    // Input reaches a movie only if both the movie and its player allow it.
    if ((entry->Flags() & kEntryInput) != 0 && (player->Flags() & kPlayerInput) != 0 && mp_Input != nullptr)
      mp_Input->ForwardInput(*player, renderer);
    // Movies with the render-thread bit are left to AdvanceRenderThreadMovies, which tests the
    // same bit, so a movie is not advanced by both.
    if ((entry->Flags() & kEntryRenderThread) == 0) player->Advance(mu32_FrameTimeUs, mu32_FrameStamp);
  }
}

void MovieManager::AdvanceRenderThreadMovies(uint32_t microseconds) {
  const uint32_t stamp = FrameCounter(renderer::g_pFrame.Get());
  for (uint32_t slot = 0; slot < GetPlayerCount(); ++slot) {
    Player* player = GetPlayer(slot);
    const MovieEntry* entry = player != nullptr ? player->Entry() : nullptr;
    constexpr uint32_t kBits = kEntryActive | kEntryRenderThread;
    if (entry != nullptr && (player->Flags() & kPlayerActive) != 0 && (entry->Flags() & kBits) == kBits)
      player->Advance(microseconds, stamp);
  }
}

void MovieManager::RenderTexturePlayers() {
  // A player needs all three bits to be rendered here. Players shown on a projector are rendered
  // by Modifier_PLX::OnProjectorDraw.
  constexpr uint32_t kBits = kPlayerActive | kPlayerDrawn | kPlayerMain;
  for (uint32_t slot = 0; slot < GetPlayerCount(); ++slot) {
    Player* player = GetPlayer(slot);
    const MovieEntry* entry = player != nullptr ? player->Entry() : nullptr;
    if (entry != nullptr && (player->Flags() & kBits) == kBits && (entry->Flags() & kEntryActive) != 0)
      player->Render();
  }
}

void MovieManager::OnDisplayResize() {
  uint16_t width = 0, height = 0;
  HostDisplaySize(&width, &height);
  for (uint32_t slot = 0; slot < GetPlayerCount(); ++slot)
    if (Player* player = GetPlayer(slot)) player->OnDisplayResize(width, height);
  // The renderer calls under its lock on the render thread; the rest
  // touches lists of the main and loading threads. One record is enough
  // for any number of resizes before it runs; without a world the next
  // frame update runs it.
  if (mb_ResizePending.exchange(true, std::memory_order_acq_rel)) return;
  if (WorldVariables* world = WorldVariables::Get()) {
    const DeferredCall record{&m_ResizeRelay, 0, 0, sizeof(DeferredCall), sizeof(DeferredCall)};
    world->PostDeferredCall(&record);
  }
}

uint32_t MovieManager::ResizeRelay::Execute(DeferredCall* /*record*/) {
  m_Manager.FinishDisplayResize();
  return 0;
}

void MovieManager::FinishDisplayResize() {
  // Both the deferred record and the next UpdateFrame may get here. The exchange lets the first
  // one do the work and sends the other back.
  if (!mb_ResizePending.exchange(false, std::memory_order_acq_rel)) return;
  PreloaderCallbackScope hold(1);
  if (loa::Interface* preloader = loa::g_pInterface) preloader->ProcessRequests();
  velmora::ResetAll();
  if (renderer::SetupInterface* r = renderer::g_pSetup.Get()) r->UpdateTextures();
}

void MovieManager::ResetPlayers() {
  const uint32_t stamp = FrameCounter(renderer::g_pFrame.Get());
  // Each modifier's Reinit calls this; only the first call under a given frame counter resets the
  // players.
  if (stamp == mu32_ResetStamp) return;
  mu32_ResetStamp = stamp;
  for (uint32_t slot = 0; slot < GetPlayerCount(); ++slot)
    if (Player* player = GetPlayer(slot)) player->Reset();
}

void MovieManager::SetInputBlocked(uint32_t flag) {
  // Atomic operations change just the input bit, so the other flags survive a change made by
  // another thread at the same time.
  for (MovieEntry& entry : m_Entries)
    if (flag != 0)
      entry.mu32_Flags.fetch_and(~kEntryInput, std::memory_order_relaxed);
    else
      entry.mu32_Flags.fetch_or(kEntryInput, std::memory_order_relaxed);
}

uint32_t MovieManager::PlayerMovieDrawsBackground(uint32_t slot) {
  const Player* player = GetPlayer(slot);
  const MovieEntry* entry = player != nullptr ? GetEntry(player->mi32_MovieIndex) : nullptr;
  return entry != nullptr && (entry->Flags() & kEntryBackground) != 0 ? 1 : 0;
}

bool MovieManager::ReadKeyFileNameTable(StreamReader& reader) {
  constexpr uint32_t kEntryBytes = kFileNameBytes + 4;
  uint32_t count = 0;
  // The count is held against the bytes left, in 64 bits, before it sizes the table.
  if (reader.Read32(&count, "map.count") != 4 || uint64_t{count} * kEntryBytes > kindload::Remaining(reader)) return false;
  std::vector<KeyFileName> table(count);
  for (KeyFileName& entry : table) {
    if (reader.GetStream()->Read(entry.ma_Name, kFileNameBytes) != kFileNameBytes ||
        reader.Read32(&entry.m_Key, "map.key") != 4)
      return false;
    // Forces an end onto the name, so the strcmp in FindKeyByFileName cannot run past the array. A
    // name that fills the whole field loses its last character.
    entry.ma_Name[kFileNameBytes - 1] = '\0';
  }
  // The old table is replaced only after every record has been read; a failed read leaves it as it
  // was.
  m_KeyFileNames = std::move(table);
  return true;
}

bool MovieManager::LoadKeyFileNameTable(big::Key key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (key == big::InvalidKey || files == nullptr || !files->OpenFile(key, &stream, 0) || stream == nullptr)
    return false;
  StreamReader reader(stream, false);
  big::FileHeader header(true);
  const bool ok = header.Read(reader) != 0 && ReadKeyFileNameTable(reader);
  files->CloseFile(stream);
  return ok;
}

big::Key MovieManager::FindKeyByFileName(const char* name) const {
  if (name == nullptr) return big::InvalidKey;
  // Names are compared exactly, including case, and the first of several equal names wins.
  for (const KeyFileName& entry : m_KeyFileNames)
    if (std::strcmp(entry.ma_Name, name) == 0) return entry.m_Key;
  return big::InvalidKey;
}

bool MovieManager::LoadMovieSet(StreamReader& reader, uint32_t version, uint32_t trailingBytes) {
  struct MovieRecord {
    big::Key key;
    uint32_t flags;
    uint32_t parameter;
  };
  uint32_t movieCount = 0, groupCount = 0, playerCount = 0;
  if (reader.Read32(&movieCount, "set.movies") != 4 || reader.Read32(&groupCount, "set.groups") != 4 ||
      reader.Read32(&playerCount, "set.players") != 4)
    return false;
  // Smallest records: 8 bytes a movie and a group, 16 a player.
  if (uint64_t{movieCount} * 8 + uint64_t{groupCount} * 8 + uint64_t{playerCount} * 16 > kindload::Remaining(reader))
    return false;
  // Everything is read before anything is registered or created.
  std::vector<MovieRecord> movies(movieCount);
  for (MovieRecord& movie : movies) {
    movie.parameter = kEntryDefaultParameter;
    if (reader.Read32(&movie.key, "movie.key") != 4 || reader.Read32(&movie.flags, "movie.flags") != 4) return false;
    // Files before version 7 get the option bit switched on, whatever their flags say.
    if (version < 7) movie.flags |= kEntryOption;
    // The parameter is stored only when its flag is set, so a movie record takes 8 or 12 bytes;
    // otherwise the default from above stays.
    if ((movie.flags & kEntryParameter) != 0 && reader.Read32(&movie.parameter, "movie.parameter") != 4) return false;
  }
  std::vector<PlayerDesc> groups(groupCount);
  for (PlayerDesc& group : groups)
    if (reader.Read32(&group.mu32_Flags, "group.flags") != 4 || reader.ReadU16(&group.mu16_PlayerCount, "group.count") != 2 ||
        reader.ReadU16(&group.mu16_GroupId, "group.id") != 2)
      return false;
  // The records are read into plain descriptions first: players are made
  // only once the whole block is known to be sound.
  std::deque<StoredPlayer> players;
  for (uint32_t i = 0; i < playerCount; ++i) {
    uint32_t nameLength = 0;
    // The name is skipped, not kept. Its length is checked against the bytes left before the cast
    // to a signed value.
    if (reader.Read32(&nameLength, "player.name") != 4 || nameLength > kindload::Remaining(reader) ||
        !reader.GetStream()->Skip(static_cast<int32_t>(nameLength)))
      return false;
    players.emplace_back();
    if (!players.back().Read(reader, version)) return false;
  }
  // The trailing bytes belong to the caller, which reads them after this returns. Checking them
  // now keeps a cut-off file from failing once movies and players exist.
  if (kindload::Remaining(reader) < trailingBytes) return false;

  for (const MovieRecord& movie : movies) {
    // Two records with the same key share one entry, and the flags and parameter of the later one
    // stay.
    const int32_t index = RegisterMovieKey(movie.key);
    MovieEntry* entry = GetEntry(index);
    if (entry == nullptr) continue;
    entry->mu32_LoadedFlags = movie.flags;
    entry->mu32_Flags.store(movie.flags, std::memory_order_relaxed);
    entry->mu32_Parameter = movie.parameter;
    RequestMovieLoad(index);
  }
  // Only the descriptions are kept here; CreateGroupPlayers makes the players when
  // ResolveAfterLoad runs.
  m_Groups = std::move(groups);
  // Records beyond the free slots were read all the same, so the rest of
  // the file stays aligned; they are dropped here.
  for (const StoredPlayer& read : players) {
    Player* player = CreatePlayer(nullptr);
    if (player == nullptr) break;
    player->Apply(read);
    // For a movie of this set, registering just returns the index it already has; an unknown key
    // gets a row of its own.
    if (read.m_MovieKey != big::InvalidKey) player->mi32_MovieIndex = RegisterMovieKey(read.m_MovieKey);
  }
  return true;
}

}  // namespace Plyx
