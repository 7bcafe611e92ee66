// World-group loading: requests, the synchronous load and take-over, the
// stages that hand an asynchronous load to the main thread a piece per
// frame, the world cache and the automatic preload queue.
#include <algorithm>

#include "kernel/app/log.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/facades/velmora.h"
#include "world/logicgraph.h"
#include "kernel/hooks/usermanager.h"
#include "kernel/time/timer.h"
#include "kernel/services/storage.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "world/gao.h"
#include "world/grouploader.h"
#include "world/modifier.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace {

// Keys in this range leave a placeholder behind and are forgotten first.
constexpr uint32_t kPlaceholderKeyFirst = 0x2000000;
constexpr uint32_t kPlaceholderKeyLast = 0x2FFFFFF;
// StageDestroyOld returns after this many destructions and goes on with the rest of the list at
// its next call, which bounds the work done in one frame.
constexpr uint32_t kDestroysPerStage = 50;
// Limit for a single object in StageInitObjects, in the units of TIM_GetTime. One object slower
// than this ends the frame's batch even when the total is still within kFrameBudget.
constexpr float kObjectInitBudget = 0.0025f;

bool IsPlaceholderKey(big::Key key) { return key >= kPlaceholderKeyFirst && key <= kPlaceholderKeyLast; }

bool LoadingContains(const std::vector<big::Key>& keys, big::Key key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The boot sequence may hold loading back until its picture is shown.
bool AllowsLoading() {
  bootEnvironment::Interface* boot = bootEnvironment::g_pInterface.Get();
  return !boot || boot->AllowsLoading();
}

bool PreloaderCancelled() { return loa::g_pInterface && loa::g_pInterface->IsCancelled(); }

}  // namespace

// Requests.

uint32_t WorldManager::LoadGroup(big::Key key, bool async, bool keepPrevious, big::Key extra) {
  return LoadDynamicGroup(&key, 1, async, keepPrevious, extra);
}

// Returns 0 for an empty key list or while another asynchronous load is under way. An asynchronous
// request returns 1 as soon as the thread is started, so 1 does not mean that the group could be
// read; only the synchronous path reports the real outcome.
uint32_t WorldManager::LoadDynamicGroup(const big::Key* keys, uint32_t count, bool async, bool keepPrevious,
                                        big::Key extra) {
  if (!keys || count == 0 || GetLoadingState() != 0) return 0;
  RecordLoadRequest(keys, count, async, keepPrevious, extra);
  return async ? StartAsyncLoad() : LoadNow();
}

// Keeps the outgoing keys in m_PreviousGroupKeys before overwriting them, because a failed or
// cancelled load puts them back from there. The keys pointer must not point into m_GroupKeys,
// which is reassigned from it.
void WorldManager::RecordLoadRequest(const big::Key* keys, uint32_t count, bool async, bool keepPrevious,
                                     big::Key extra) {
  mb_KeepPrevious = keepPrevious;
  m_PreviousGroupKeys = m_GroupKeys;
  m_GroupKeys.assign(keys, keys + (keys ? count : 0));
  m_ExtraKeys.clear();
  if (extra != big::InvalidKey) m_ExtraKeys.push_back(extra);
  mb_Cancel = false;
  // Stays false for a synchronous load, so GetLoadingState reports 0 throughout LoadNow.
  mb_AsyncActive = async;
}

uint32_t WorldManager::StartAsyncLoad() {
  SetLoadingCallback(nullptr);
  StartLoadingThread();
  return 1;
}

// Only raises the flag and returns. The cancellation itself is carried out by StageTakeOver once
// the stages get there.
void WorldManager::CancelPreload() {
  if (GetLoadingState() != 0) mb_Cancel = true;
}

// Unlike CancelPreload, this blocks until the load is over.
void WorldManager::StopLoad() {
  if (GetLoadingState() != 0) ForceCancelPreload();
}

// Gives up the loading lock for the length of the wait and takes it back at the end, so the caller
// is expected to hold it. Of the stages only StageTakeOver looks at the cancel flag: a load
// already past it is not undone but run through its remaining stages here.
void WorldManager::ForceCancelPreload() {
  mb_Cancel = true;
  ReleaseLoadingLock();
  // The loading thread ends its pass at the next check of the cancel flag;
  // the stages then run here until the load is over.
  while (GetLoadingState() != 0) {
    RunLoadingCallback();
    // Sleep(0) yields the processor, which lets the loading thread advance instead of being
    // starved by this loop.
    if (GetLoadingState() != 0) win32::Sleep(0);
  }
  TakeLoadingLock();
}

// The loading callback.

void WorldManager::SetLoadingCallback(LoadingStage stage) {
  // The stage and the event change together under the mutex. The event is reset while a stage is
  // waiting to run and set when there is none, so a thread waiting on it resumes once the stages
  // have installed nullptr.
  if (mh_LoadingStateMutex) win32::WaitForSingleObject(mh_LoadingStateMutex, win32::INFINITE);
  mp_LoadingCallback = stage;
  if (mh_LoadingActionEvent) {
    // With a cancelled preloader the event is set even though a stage is installed, so that a
    // waiter is not held up by it.
    if (stage && !PreloaderCancelled())
      win32::ResetEvent(mh_LoadingActionEvent);
    else
      win32::SetEvent(mh_LoadingActionEvent);
  }
  if (mh_LoadingStateMutex) win32::ReleaseMutex(mh_LoadingStateMutex);
}

WorldLoadingState* WorldLoadingState::Get() { return WorldManager::Get(); }

// Copies the pointer under the mutex: a pointer to a member function can be wider than one machine
// word, and an unlocked read could mix halves of two values.
WorldManager::LoadingStage WorldManager::GetLoadingCallback() {
  if (mh_LoadingStateMutex) win32::WaitForSingleObject(mh_LoadingStateMutex, win32::INFINITE);
  LoadingStage stage = mp_LoadingCallback;
  if (mh_LoadingStateMutex) win32::ReleaseMutex(mh_LoadingStateMutex);
  return stage;
}

// Runs the installed stage once. A stage that is not done leaves itself installed and is entered
// again at the next call; one that is done installs its successor. StageFinish is also held back
// for as long as the boot sequence forbids loading.
void WorldManager::RunLoadingCallback() {
  if (GetLoadingCallback() == &WorldManager::StageFinish && !AllowsLoading()) return;
  // Held for the whole stage. The stages themselves call SetLoadingCallback, which waits on the
  // same mutex; this works because a Win32 mutex can be taken again by the thread that owns it.
  if (mh_LoadingStateMutex) win32::WaitForSingleObject(mh_LoadingStateMutex, win32::INFINITE);
  if (LoadingStage stage = mp_LoadingCallback) (this->*stage)();
  if (mh_LoadingStateMutex) win32::ReleaseMutex(mh_LoadingStateMutex);
}

// Must name the same four stages that GetLoadingState reports as 3. AddLoadedObjects uses it to
// decide whether objects are marked, so a synchronous load, which installs no stage, leaves them
// unmarked.
bool WorldManager::IsActivationStage() {
  const LoadingStage s = GetLoadingCallback();
  return s == &WorldManager::StageAddWorldObjects || s == &WorldManager::StageAddLoadedObjects ||
         s == &WorldManager::StageActivateNew || s == &WorldManager::StageInitObjects;
}

// 0 means no asynchronous load, 2 ready for take-over, 3 activating objects, 4 finishing and 1
// everything else. The value does not only rise: StageAttachWorlds falls into the last branch, so
// a normal load goes 1, 2, 1, 3, 4, 0. A reload, or a boot sequence that holds loading back, reads
// as 1 whatever stage is installed.
int32_t WorldManager::GetLoadingState() {
  if (mh_LoadingStateMutex) win32::WaitForSingleObject(mh_LoadingStateMutex, win32::INFINITE);
  int32_t state = 0;
  const LoadingStage s = mp_LoadingCallback;
  if (!mb_AsyncActive)
    state = 0;
  else if (mb_Reload || !AllowsLoading())
    state = 1;
  else if (s == &WorldManager::StageTakeOver)
    state = 2;
  else if (s == &WorldManager::StageAddWorldObjects || s == &WorldManager::StageAddLoadedObjects ||
           s == &WorldManager::StageActivateNew || s == &WorldManager::StageInitObjects)
    state = 3;
  else if (s == &WorldManager::StageFinish)
    state = 4;
  else
    state = 1;
  if (mh_LoadingStateMutex) win32::ReleaseMutex(mh_LoadingStateMutex);
  return state;
}

// The flags are cleared before the callback, because removing the callback signals the event:
// whoever wakes on it already finds the loading state at 0.
void WorldManager::EndLoad() {
  mb_AsyncActive = false;
  mb_KeepPrevious = false;
  mb_Reload = false;
  SetLoadingCallback(nullptr);
}

// Group trees and key records.

void WorldManager::ReplaceLoader(GroupLoader*& slot, GroupLoader* loader) {
  // The slot owns one reference and takes over the caller's reference to the new loader without
  // adding another. Passing the loader already held changes nothing, which avoids releasing the
  // object about to be stored.
  if (slot && slot != loader) slot->Release();
  slot = loader;
}

// Queues the group's own keys at priority 0 and then the tree's entries at their own priorities.
// Entries that neither name a world nor have a kind of at least 2 are left out.
void WorldManager::QueueGroupTree(GroupLoader* loader) {
  for (big::Key key : m_GroupKeys) QueuePreload(key, 0);
  if (loader) {
    GroupKeyIterator it(loader);
    for (; it.NotAtEnd(); it.Advance()) {
      const GroupEntry* e = it.Current();
      if (e->NamesWorld() || (e->mu32_WordB & GroupEntry::kKindMask) >= 2)
        QueuePreload(e->m_Key, static_cast<uint8_t>(e->GetPriority()));
    }
  }
  // The keys before the first of a priority above 0 are loaded now; the
  // automatic preload goes on from there.
  mu32_QueuePosition = static_cast<uint32_t>(m_PreloadQueue.size());
  // QueuePreload keeps the queue sorted by priority, so the first non-zero entry is the boundary.
  // Priorities 0, 0, 3, 5 give position 2; a queue with nothing above 0 keeps its full size as the
  // position.
  for (uint32_t i = 0; i < m_PreloadQueue.size(); ++i)
    if (m_PreloadQueue[i].mu8_Priority > 0) {
      mu32_QueuePosition = i;
      break;
    }
}

void WorldManager::RebuildChangedSectors() {
  if (!mb_SectorRebuild) return;
  RebuildSectors();
  ComputeAllSectors();
  UpdateAllSectorRegistrations(0x101);
  mb_SectorRebuild = false;
}

// Sorts the priority 0 worlds of the group tree into those the preloader already holds and those
// still to be read, which end up in m_KeyRecords for RequestGroupKeys. A reload walks the cache
// tree instead and produces at most one record per pass.
bool WorldManager::ComputeKeyRecords() {
  m_KeyRecords.clear();
  m_ReusedWorlds.clear();
  m_FoundWorlds.clear();
  m_LoadingWorlds.clear();
  GroupLoader* tree = mp_GroupLoader;
  if (mb_Reload) {
    if (!m_DeferredKeyRecords.empty()) {
      m_KeyRecords.push_back(m_DeferredKeyRecords.front());
      m_DeferredKeyRecords.erase(m_DeferredKeyRecords.begin());
      // A deferred record is the whole work of this pass, so no tree is walked.
      tree = nullptr;
    } else {
      tree = mp_CacheGroupLoader;
    }
  }
  if (tree) {
    GroupKeyIterator it(tree);
    for (; it.NotAtEnd(); it.Advance()) {
      const GroupEntry* e = it.Current();
      if ((e->mu32_WordB & GroupEntry::kPriorityMask) || !e->NamesWorld() || e->m_Key == big::InvalidKey) continue;
      World* found = loa::g_pInterface ? static_cast<World*>(loa::g_pInterface->GetObject(e->m_Key)) : nullptr;
      if (found) {
        // A world that is in memory but not resolved is noted once here. StartQueuedLoad sees the
        // list is not empty and starts a reload for it.
        if (!found->mb_Resolved && std::find(m_LoadedObjects.begin(), m_LoadedObjects.end(), found) == m_LoadedObjects.end())
          m_LoadedObjects.push_back(found);
        if (!mb_Reload) m_FoundWorlds.push_back(found);
        continue;
      }
      mth::Vector3 offset;
      it.CurrentOffset(&offset);
      // When a key occurs more than once in the tree, the first occurrence supplies the offset and
      // the value; later ones are dropped by the duplicate test below.
      const KeyRecord record{e->m_Key, offset, e->mu32_WordA};
      auto same = [&](const KeyRecord& r) { return r.m_Key == e->m_Key; };
      if (!mb_Reload) {
        if (std::none_of(m_KeyRecords.begin(), m_KeyRecords.end(), same)) m_KeyRecords.push_back(record);
      } else if (std::none_of(m_KeyRecords.begin(), m_KeyRecords.end(), same) &&
                 std::none_of(m_DeferredKeyRecords.begin(), m_DeferredKeyRecords.end(), same)) {
        // A reload reads one world per pass; the others wait their turn.
        if (m_KeyRecords.empty())
          m_KeyRecords.push_back(record);
        else
          m_DeferredKeyRecords.push_back(KeyRecord{e->m_Key, mth::Vector3(), 0});
      }
    }
  }
  if (!mb_Reload)
    for (World* w : m_FoundWorlds) {
      // Only cached worlds move to the reuse list; a found world that is still loaded stays where
      // it is. A world found twice is moved once, since the first pass already took it out of the
      // cache.
      auto cached = std::find(m_CachedWorlds.begin(), m_CachedWorlds.end(), w);
      if (cached != m_CachedWorlds.end()) {
        m_CachedWorlds.erase(cached);
        m_ReusedWorlds.push_back(w);
      }
    }
  return true;
}

// Reads the recorded worlds one after the other and returns true only if each of them loaded and
// passed CheckObjects. On false the worlds that did load remain in m_LoadingWorlds, and the caller
// must get rid of them through ForgetFailedLoad.
bool WorldManager::RequestGroupKeys() {
  big::Interface* files = big::g_pInterface;
  loa::Interface* loader = loa::g_pInterface;
  // Sized in full before the first request, because the preloader is given the address of each
  // slot. Growing the vector later could move the slots and leave those addresses dangling.
  m_LoadingWorlds.assign(m_KeyRecords.size(), nullptr);
  // Without a preloader the call succeeds only when there is nothing to read.
  if (!loader) return m_KeyRecords.empty();
  for (size_t i = 0; i < m_KeyRecords.size(); ++i) {
    KeyRecord& record = m_KeyRecords[i];
    if (TarskUserManagerImplementation* h = g_pTarskUserManager.Get()) h->BroadcastWorldEvent(&record);
    // The world's own VazIzir, when the data folder has one, is mounted
    // while the world and what it references are read.
    const bool mounted = files && files->MountGroup(record.m_Key, big::kGroupWor);
    // Lives on the stack and is passed by address. World::Load copies it, so the request has to be
    // processed within this iteration, before the record goes out of scope.
    WorldKeyRecord identity{record.m_Key, record.m_Offset, record.mu32_Value};
    loader->RequestLoad(record.m_Key, &m_LoadingWorlds[i], &World::Load, 0, reinterpret_cast<uintptr_t>(&identity),
                        false, big::InvalidKey);
    loader->ProcessRequests();
    loader->IsCancelled();
    if (mounted) files->UnmountGroup();
  }
  bool complete = true;
  for (size_t i = 0; i < m_LoadingWorlds.size(); ++i) {
    World* w = static_cast<World*>(m_LoadingWorlds[i]);
    if (!w) {
      complete = false;
    } else if (!w->CheckObjects()) {
      APP_Log("World %08X: an object it names did not load", w->m_Key);
      complete = false;
    }
  }
  if (!complete)
    APP_Log("World group %08X failed to load; the loaded worlds stay as they were",
            m_GroupKeys.empty() ? 0u : m_GroupKeys[0]);
  return complete;
}

void WorldManager::CloseWorldGaps() {
  m_LoadedWorlds.erase(std::remove(m_LoadedWorlds.begin(), m_LoadedWorlds.end(), nullptr), m_LoadedWorlds.end());
}

void WorldManager::SetCurrentWorldIfNone() {
  if (!mp_CurrentWorld && !m_LoadedWorlds.empty()) mp_CurrentWorld = m_LoadedWorlds.back();
}

// A tracking environment moves the current world to the last one in the list after each load;
// otherwise the present choice stands and only a missing one is filled in.
void WorldManager::SetCurrentWorldAfterLoad() {
  if (mp_Environment && mp_Environment->IsTracking() && !m_LoadedWorlds.empty())
    mp_CurrentWorld = m_LoadedWorlds.back();
  else
    SetCurrentWorldIfNone();
}

// Drops every pointer to the world that these lists hold, without destroying it.
void WorldManager::ForgetWorld(World* world) {
  for (std::vector<World*>* list : {&m_LoadedWorlds, &m_CachedWorlds, &m_ReusedWorlds, &m_FoundWorlds, &m_LoadedObjects})
    list->erase(std::remove(list->begin(), list->end(), world), list->end());
  // Slots are nulled rather than erased, so the others keep their addresses and their match with
  // m_KeyRecords.
  for (void*& slot : m_LoadingWorlds)
    if (slot == world) slot = nullptr;
  if (mp_CurrentWorld == world) mp_CurrentWorld = nullptr;
}

// Splits the loaded worlds into those that stay, those that a cache tree names and those to
// destroy. With keepListed false no loaded world stays, whatever the two group trees contain. The
// result is true in every case.
bool WorldManager::UnloadWorldsNotIn(bool keepListed, bool destroyFlag, GroupLoader* group, GroupLoader* kept) {
  std::vector<big::Key> keys, keptKeys, cacheKeys;
  if (group) group->CollectWorldKeys(&keys);
  if (kept) kept->CollectWorldKeys(&keptKeys);
  if (mp_CacheGroupLoader) mp_CacheGroupLoader->CollectWorldKeys(&cacheKeys);
  if (mp_PendingCacheGroupLoader) mp_PendingCacheGroupLoader->CollectWorldKeys(&cacheKeys);
  std::vector<World*> toDestroy, toCache;
  for (size_t i = 0; i < m_LoadedWorlds.size();) {
    World* w = m_LoadedWorlds[i];
    if (keepListed && (LoadingContains(keys, w->m_Key) || (kept && LoadingContains(keptKeys, w->m_Key)))) {
      ++i;
      continue;
    }
    if (mp_CurrentWorld == w) mp_CurrentWorld = nullptr;
    // The last world fills the hole, so the index must not advance. Dropping A from A, B, C leaves
    // C, B and looks at C next; the order of the loaded worlds is therefore not preserved.
    m_LoadedWorlds[i] = m_LoadedWorlds.back();
    m_LoadedWorlds.pop_back();
    (LoadingContains(cacheKeys, w->m_Key) ? toCache : toDestroy).push_back(w);
  }
  // Cached worlds that neither cache tree names any more go as well. Worlds about to be reused are
  // not at risk, because ComputeKeyRecords has already taken them out of this list.
  for (size_t i = 0; i < m_CachedWorlds.size();) {
    if (LoadingContains(cacheKeys, m_CachedWorlds[i]->m_Key)) {
      ++i;
      continue;
    }
    toDestroy.push_back(m_CachedWorlds[i]);
    m_CachedWorlds.erase(m_CachedWorlds.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Destruction waits until both loops are done, so neither vector is being walked while Destroy
  // runs.
  for (World* w : toDestroy) w->Destroy(false);
  for (World* w : toCache) {
    w->Reset();
    m_CachedWorlds.push_back(w);
  }
  DestroyPreviousObjects(destroyFlag);
  SetCurrentWorldIfNone();
  return true;
}

bool WorldManager::PrepareGroupSwitch() { return ComputeKeyRecords(); }

// The synchronous load.

uint32_t WorldManager::LoadNow() {
  // Runs the whole load in this call. Until RequestGroupKeys has succeeded, the loaded worlds are
  // left in place and the running loader is only set aside, so each failure before that point can
  // return 0 with the old group intact.
  GroupLoader* loader = GroupLoader::LoadKeys(m_GroupKeys.data(), static_cast<uint32_t>(m_GroupKeys.size()));
  if (!loader || !loader->HasEntries()) {
    if (loader) loader->Release();
    // The request is forgotten: the running group stays the current one.
    m_GroupKeys = m_PreviousGroupKeys;
    mb_AsyncActive = false;
    return 0;
  }
  // Everything the group needs is read before anything loaded is given
  // up, so that a damaged group leaves the running one (and its loader and
  // preload queue) as it was.
  GroupLoader* running = mp_GroupLoader;
  // Has to be installed before ComputeKeyRecords, which walks mp_GroupLoader. The old loader is
  // held in a local until the outcome is known, then either put back or released.
  mp_GroupLoader = loader;
  if (mb_KeepPrevious && !m_PreviousGroupKeys.empty() && !mp_PreviousGroupLoader)
    ReplaceLoader(mp_PreviousGroupLoader, GroupLoader::LoadKeys(m_PreviousGroupKeys.data(),
                                                                static_cast<uint32_t>(m_PreviousGroupKeys.size())));
  if (!ComputeKeyRecords() || !RequestGroupKeys()) {
    ForgetFailedLoad();
    mp_GroupLoader = running;
    loader->Release();
    return 0;
  }
  if (running) running->Release();
  QueueGroupTree(loader);
  // Marks the priority 0 part of the queue as done. With six keys, two of them at priority 0, both
  // values are 2 and StartQueuedLoad goes on with the key at index 2.
  mi32_QueueEnd = static_cast<int32_t>(mu32_QueuePosition);
  if (!mb_Reload)
    UnloadWorldsNotIn(true, false, mp_GroupLoader, mb_KeepPrevious ? mp_PreviousGroupLoader : nullptr);
  mu32_PreviousWorldCount = static_cast<uint32_t>(m_LoadedWorlds.size());
  // Each reused world is given the index it will have in m_LoadedWorlds. With three worlds left
  // and two reused these are 3 and 4, which holds only because TakeOverNow appends the reused
  // worlds first and in this order.
  for (uint32_t i = 0; i < m_ReusedWorlds.size(); ++i)
    m_ReusedWorlds[i]->Apply(mu32_PreviousWorldCount + i);
  FlushMovedObjects();
  TakeOverNow();
  return 1;
}

// Does in one call what the stages from StageAttachWorlds on spread over several frames, without
// time budgets.
void WorldManager::TakeOverNow() {
  CloseWorldGaps();
  for (World* w : m_ReusedWorlds) m_LoadedWorlds.push_back(w);
  m_ReusedWorlds.clear();
  for (void*& slot : m_LoadingWorlds) {
    if (slot) m_LoadedWorlds.push_back(static_cast<World*>(slot));
    slot = nullptr;
  }
  m_LoadingWorlds.clear();
  if (m_LoadedWorlds.empty()) return;
  SetCurrentWorldAfterLoad();
  DestroyDeferredObjects();
  for (World* w : m_LoadedWorlds)
    for (uint32_t i = 0; i < w->GetObjectCount(); ++i)
      if (Gao* o = w->GetObjectAt(i); o && !(o->mu32_StateFlags & Gao::kStateKeep))
        o->mu32_StateFlags &= ~Gao::kStateInWorldLists;
  FreeLists();
  ReserveLists();
  AddWorldObjects(false);
  for (World* w : m_LoadedWorlds) {
    if (!w->mb_Resolved) w->ResolveReferences();
    w->RegisterSectors();
  }
  // Separate loops, so that by the first notification all loaded worlds are resolved and have
  // their sectors registered.
  for (World* w : m_LoadedWorlds) w->BroadcastLoaded();
  for (World* w : m_LoadedWorlds) w->NotifyWorldLoaded();
  AddLoadedObjects(false);
  velmora::ResetAll();
  RefreshWorldResources(m_LoadedWorlds, false);
  UpdateWorldTextures();
  SwitchWorld(false);
  mb_SectorRebuild = false;
  if (TarskUserManagerImplementation* h = g_pTarskUserManager.Get()) h->BroadcastLoadingEvent();
}

// Objects of the previous group, of the loaded worlds and of the
// activation list.

void WorldManager::DestroyPreviousObjects(bool previousGroup) {
  // With previousGroup true, top-level objects are marked with kStateKeep, and spawned ones are
  // destroyed only if the preloader no longer holds their source. With false the mark is removed
  // and every spawned top-level object goes. Victims are collected first, so m_ObjectList is not
  // walked while objects are being destroyed.
  PtrArray<Gao> collected;
  for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i) {
    Gao* o = m_ObjectList[i];
    // Objects with a group father are left alone here, neither marked nor collected.
    if (o->mp_GroupFather) continue;
    if (previousGroup)
      o->mu32_StateFlags |= Gao::kStateKeep;
    else
      o->mu32_StateFlags &= ~Gao::kStateKeep;
    if (!(o->mu32_StateFlags & Gao::kStateSpawned)) continue;
    if (previousGroup && loa::g_pInterface && loa::g_pInterface->GetObject(o->m_SourceKey)) continue;
    collected.Append(o);
  }
  LockRender();
  for (uint32_t i = 0; i < collected.GetCount(); ++i) {
    Gao* o = collected[i];
    if (IsPlaceholderKey(o->m_Key)) o->m_Key = big::InvalidKey;
    // Taken off the destroy list first, or that list would keep a pointer to an object destroyed
    // here.
    if (o->mu32_StateFlags & Gao::kStateDestroyQueued) m_DestroyList.Remove(o);
    o->Destroy(false, false);
  }
  UnlockRender();
  collected.Free();
  for (uint32_t i = 0; i < m_PlaceholderList.GetCount();) {
    Gao* p = m_PlaceholderList[i];
    // When the previous group is kept, a placeholder goes only if it has a source key and the
    // preloader no longer holds that source. One without a source key stays.
    const bool release = !previousGroup || (p->m_SourceKey != big::InvalidKey && loa::g_pInterface &&
                                            !loa::g_pInterface->GetObject(p->m_SourceKey));
    if (!release) {
      ++i;
      continue;
    }
    // The last entry moves into this position, so the index stays put and that entry is examined
    // next.
    m_PlaceholderList.RemoveAtSwap(i);
    if (loa::g_pInterface) loa::g_pInterface->Release(p);
    p->DropPlaceholder();
  }
}

void WorldManager::DestroyDeferredObjects() {
  for (uint32_t i = 0; i < m_DeferredDestroyList.GetCount(); ++i) {
    Gao* o = m_DeferredDestroyList[i];
    if (IsPlaceholderKey(o->m_Key)) o->m_Key = big::InvalidKey;
    o->Destroy(false, false);
  }
  m_DeferredDestroyList.Clear();
}

// Offers the objects of all loaded worlds to AddObject and counts the accepted ones. A budgeted
// call keeps no position: the next one starts again at the first world and relies on AddObject
// refusing what is already in.
uint32_t WorldManager::AddWorldObjects(bool budget) {
  const float t0 = TIM_GetTime();
  uint32_t added = 0;
  for (World* w : m_LoadedWorlds)
    for (uint32_t i = 0; i < w->GetObjectCount(); ++i) {
      Gao* o = w->GetObjectAt(i);
      if (!o) continue;
      if (budget) {
        if (o->mu32_StateFlags & Gao::kStateKeep) continue;
        o->SetMarkedRecursive(true);
      }
      if (AddObject(o)) ++added;
      // The clock is checked only after something was added. Each call therefore makes progress,
      // and a result of 0 means a complete pass found nothing left to add, which is what
      // StageAddWorldObjects takes as its end.
      if (budget && added > 0 && TIM_GetTime() - t0 > kFrameBudget) return added;
    }
  return added;
}

// Takes objects from the front of the activation list. At least one is processed however late the
// frame is, so 0 is returned only for an empty list. The count is read again at each step, so
// entries appended meanwhile are included.
uint32_t WorldManager::AddLoadedObjects(bool budget) {
  const float t0 = TIM_GetTime();
  uint32_t processed = 0;
  while (processed < m_ActivationList.GetCount()) {
    Gao* o = m_ActivationList[processed++];
    if (IsActivationStage()) o->SetMarkedRecursive(true);
    AddObject(o);
    if (budget && TIM_GetTime() - t0 > kFrameBudget) break;
  }
  // Processed objects leave the front of the list.
  const uint32_t left = m_ActivationList.GetCount() - processed;
  // With five objects and two processed, entries 2 to 4 move to 0 to 2 and the list is trimmed to
  // 3.
  for (uint32_t i = 0; i < left; ++i) m_ActivationList.At(i) = m_ActivationList[processed + i];
  m_ActivationList.Trim(left);
  if (left == 0) m_ActivationList.Free();
  return processed;
}

// The cancel path for worlds that were read but not attached. If the previous group is kept, its
// objects receive kStateKeep here, and StageTakeOver removes the mark again before the load ends.
void WorldManager::DiscardLoadingWorlds() {
  for (void*& slot : m_LoadingWorlds) {
    if (slot) static_cast<World*>(slot)->Destroy(true);
    slot = nullptr;
  }
  m_LoadingWorlds.clear();
  DestroyPreviousObjects(mb_KeepPrevious);
  m_ActivationList.Free();
}

// The stages.

void WorldManager::StagePrepareUnload() {
  PrepareGroupSwitch();
  if (!mb_Reload) RebuildChangedSectors();
  SetLoadingCallback(&WorldManager::StageDestroyOld);
}

// Every entry is visited once per call and its delay counts down by one: an object with delay 2 is
// destroyed at the third call. When the per-call limit is reached, the entries behind it are not
// counted down in that call. The stage ends only once nothing is waiting.
void WorldManager::StageDestroyOld() {
  uint32_t destroyed = 0;
  bool waiting = false;
  for (uint32_t i = 0; i < m_DelayedDestroyList.GetCount(); ++i) {
    Gao*& o = m_DelayedDestroyList.At(i);
    if (!o) continue;
    if (o->mu16_DestroyDelay != 0) {
      --o->mu16_DestroyDelay;
      waiting = true;
      continue;
    }
    Gao* victim = o;
    // The slot is emptied before Destroy, so a later call skips it and the reference into the list
    // is not used afterwards.
    o = nullptr;
    victim->Destroy(true, true);
    if (++destroyed >= kDestroysPerStage) return;
  }
  if (waiting) return;
  m_DelayedDestroyList.Clear();
  if (!mb_Reload) DestroyPreviousObjects(true);
  // No successor is installed. Removing the callback sets the action event, and the later stages
  // begin when StageTakeOver is installed.
  SetLoadingCallback(nullptr);
}

// Undoes ComputeKeyRecords and RequestGroupKeys: worlds already read are destroyed, reused ones
// return to the cache and the old group keys are restored. m_LoadedWorlds needs no repair, since
// both callers come here before changing it.
void WorldManager::ForgetFailedLoad() {
  for (void*& slot : m_LoadingWorlds) {
    World* w = static_cast<World*>(slot);
    slot = nullptr;
    if (w) w->Destroy(true);
  }
  m_LoadingWorlds.clear();
  for (World* w : m_ReusedWorlds) m_CachedWorlds.push_back(w);
  m_ReusedWorlds.clear();
  m_GroupKeys = m_PreviousGroupKeys;
  mb_LoadFailed = false;
}

void WorldManager::StageTakeOver() {
  // A group that failed to read ends the load at once; what runs stays.
  if (mb_LoadFailed) {
    ForgetFailedLoad();
    ReplaceLoader(mp_ExtraGroupLoader, nullptr);
    m_ExtraKeys.clear();
    mb_Cancel = false;
    EndLoad();
    return;
  }
  if (!AllowsLoading()) return;
  // A completely read group waits here until the take-over is allowed. A cancelled load or a
  // reload does not need that permission.
  if (!mb_Cancel && !mb_TakeOverAllowed && !mb_Reload) return;
  // The textures of what the loading thread read are uploaded here, on
  // the main thread.
  UpdateWorldTextures();
  FlushMovedObjects();
  // The permission counts for one take-over only; a reload leaves it for the real load that
  // follows.
  if (!mb_Reload) mb_TakeOverAllowed = false;
  const bool cancelled = mb_Cancel;
  if (cancelled && !mb_Reload) {
    DiscardLoadingWorlds();
    if (mb_KeepPrevious) m_GroupKeys = m_PreviousGroupKeys;
    for (World* w : m_ReusedWorlds) m_CachedWorlds.push_back(w);
    m_ReusedWorlds.clear();
  }
  // A reload is requested with just the first key of the group, so the full list has to be
  // restored. For a group A, B the request carried only A while m_PreviousGroupKeys kept A, B.
  if (mb_Reload) m_GroupKeys = m_PreviousGroupKeys;
  // The worlds the new group does not keep leave only now that it was
  // read completely.
  if (!cancelled && !mb_Reload) {
    UnloadWorldsNotIn(true, true, mp_GroupLoader, mb_KeepPrevious ? mp_PreviousGroupLoader : nullptr);
    RebuildChangedSectors();
  }
  mu32_PreviousWorldCount = static_cast<uint32_t>(m_LoadedWorlds.size());
  ReplaceLoader(mp_ExtraGroupLoader, nullptr);
  m_ExtraKeys.clear();
  // Must come after UnloadWorldsNotIn, which reads this tree to find the worlds to keep. Likewise
  // the previous keys are cleared only after the branches above could restore them.
  ReplaceLoader(mp_PreviousGroupLoader, nullptr);
  m_PreviousGroupKeys.clear();
  // Only a normal load goes on to attach worlds. Cancelled loads and reloads end in this stage.
  if (!cancelled && !mb_Reload) {
    SetLoadingCallback(&WorldManager::StageAttachWorlds);
    return;
  }
  if (cancelled) {
    // Takes back the kStateKeep mark that DestroyPreviousObjects put on the top-level objects of
    // the running group.
    for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i)
      if (!m_ObjectList[i]->mp_GroupFather) m_ObjectList[i]->mu32_StateFlags &= ~Gao::kStateKeep;
    if (!mb_Reload) UpdateAllSectorRegistrations(0x101);
  }
  EndLoad();
}

void WorldManager::StageAttachWorlds() {
  CloseWorldGaps();
  // Worlds from this index on belong to this load. With three worlds kept it is 3, and
  // StageInitObjects initialises the modifiers of worlds 3 and up only.
  mu32_FirstNewWorld = static_cast<uint32_t>(m_LoadedWorlds.size());
  for (World* w : m_ReusedWorlds) {
    w->RegisterSectors();
    m_LoadedWorlds.push_back(w);
  }
  m_ReusedWorlds.clear();
  for (void*& slot : m_LoadingWorlds) {
    if (World* w = static_cast<World*>(slot)) {
      w->RegisterSectors();
      m_LoadedWorlds.push_back(w);
    }
    slot = nullptr;
  }
  m_LoadingWorlds.clear();
  for (size_t i = mu32_FirstNewWorld; i < m_LoadedWorlds.size(); ++i) m_LoadedWorlds[i]->mu32_Flags |= World::kFlagAddedByLoad;
  if (m_LoadedWorlds.empty()) {
    // Nothing was read: the load ends with nothing attached.
    EndLoad();
    return;
  }
  SetCurrentWorldAfterLoad();
  DestroyDeferredObjects();
  RebuildChangedSectors();
  for (World* w : m_LoadedWorlds)
    for (uint32_t i = 0; i < w->GetObjectCount(); ++i)
      if (Gao* o = w->GetObjectAt(i); o && !(o->mu32_StateFlags & Gao::kStateKeep))
        o->mu32_StateFlags &= ~Gao::kStateInWorldLists;
  SetLoadingCallback(&WorldManager::StageAddWorldObjects);
}

void WorldManager::StageAddWorldObjects() {
  // Entered again each frame until a full pass adds nothing, so the last pass is always an empty
  // one.
  if (AddWorldObjects(true) == 0) SetLoadingCallback(&WorldManager::StageAddLoadedObjects);
}

void WorldManager::StageAddLoadedObjects() {
  if (AddLoadedObjects(true) == 0) SetLoadingCallback(&WorldManager::StageActivateNew);
}

void WorldManager::StageActivateNew() {
  ActivateNewObjects(m_ActivatedNewList.IsEmpty() ? 1 : 2);
  // Activation may leave objects pending; the stage repeats until both lists are empty.
  if (!m_NewObjectList.IsEmpty() || !m_DeferredObjectBuffer.IsEmpty()) return;
  SetLoadingCallback(&WorldManager::StageInitObjects);
}

void WorldManager::StageInitObjects() {
  // An index of 0 identifies the first call, so the modifiers of the new worlds are initialised
  // once and before those of any object. A call that does not finish has handled at least one
  // object, which keeps the index above 0 afterwards.
  if (mu32_ProgressIndex == 0)
    for (size_t i = mu32_FirstNewWorld; i < m_LoadedWorlds.size(); ++i) {
      m_LoadedWorlds[i]->mu32_Flags &= ~World::kFlagAddedByLoad;
      m_LoadedWorlds[i]->InitWorldModifiers();
    }
  const float t0 = TIM_GetTime();
  while (mu32_ProgressIndex < m_ActivatedNewList.GetCount()) {
    const float t1 = TIM_GetTime();
    Gao* o = m_ActivatedNewList[mu32_ProgressIndex++];
    o->InitModifiers();
    if (!o->mp_GroupFather && !(o->mu32_StateFlags & Gao::kStateTableMember))
      o->UpdateSectorRegistration(Gao::kPassVisibility | Gao::kPassSectors);
    const float now = TIM_GetTime();
    if (now - t0 > kFrameBudget || now - t1 > kObjectInitBudget) break;
  }
  if (mu32_ProgressIndex < m_ActivatedNewList.GetCount()) return;
  // Reset for the next load, whose first call is recognised by this 0.
  mu32_ProgressIndex = 0;
  SetLoadingCallback(&WorldManager::StageFinish);
}

void WorldManager::StageFinish() {
  if (mu32_EngineFlags & kFlagPause1) return;
  if (TarskUserManagerImplementation* h = g_pTarskUserManager.Get()) h->BroadcastLoadingEvent();
  for (uint32_t i = 0; i < m_TableMemberList.GetCount(); ++i) m_TableMemberList[i]->SetMarkedRecursive(false);
  for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i) m_ObjectList[i]->SetMarkedRecursive(false);
  m_ActivatedNewList.Clear();
  EndLoad();
}

// The world cache and the preload queue.

bool WorldManager::CacheGroups(const big::Key* keys, uint32_t count) {
  // Becomes true when at least one key was not yet listed. A null array adds nothing and gives
  // false.
  bool added = false;
  for (uint32_t i = 0; keys && i < count; ++i)
    if (!LoadingContains(m_CacheKeys, keys[i])) {
      m_CacheKeys.push_back(keys[i]);
      added = true;
    }
  return added;
}

void WorldManager::UncacheGroups(const big::Key* keys, uint32_t count) {
  for (uint32_t i = 0; keys && i < count; ++i)
    m_CacheKeys.erase(std::remove(m_CacheKeys.begin(), m_CacheKeys.end(), keys[i]), m_CacheKeys.end());
}

// Keeps the queue in ascending priority with each key present once, at the lowest value requested.
// With A0, B3, C5, queuing C at 3 gives A0, B3, C3, because equal priorities keep their order of
// arrival; queuing C at 7 changes nothing.
void WorldManager::QueuePreload(big::Key key, uint8_t priority) {
  for (size_t i = 0; i < m_PreloadQueue.size(); ++i)
    if (m_PreloadQueue[i].m_Key == key) {
      if (m_PreloadQueue[i].mu8_Priority <= priority) return;
      m_PreloadQueue.erase(m_PreloadQueue.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  auto at = std::find_if(m_PreloadQueue.begin(), m_PreloadQueue.end(),
                         [priority](const QueuedKey& q) { return q.mu8_Priority > priority; });
  m_PreloadQueue.insert(at, QueuedKey{key, priority});
}

void WorldManager::ResetPreloadQueue() {
  if (!m_DeferredKeyRecords.empty() || !m_LoadedObjects.empty()) {
    // Chooses the keys whose preload was interrupted. With position 2 and end 5 only index 4, the
    // key handed out last, is taken; with end 2 it is the whole priority 0 part, indices 0 and 1.
    // They move from the cache keys to the pending ones.
    const uint32_t first = mi32_QueueEnd > static_cast<int32_t>(mu32_QueuePosition) ? static_cast<uint32_t>(mi32_QueueEnd - 1) : 0;
    const uint32_t last = mi32_QueueEnd > static_cast<int32_t>(mu32_QueuePosition) ? static_cast<uint32_t>(mi32_QueueEnd) : mu32_QueuePosition;
    for (uint32_t i = first; i < last && i < m_PreloadQueue.size(); ++i) {
      const big::Key key = m_PreloadQueue[i].m_Key;
      UncacheGroups(&key, 1);
      if (!LoadingContains(m_PendingCacheKeys, key)) m_PendingCacheKeys.push_back(key);
    }
    m_DeferredKeyRecords.clear();
    m_LoadedObjects.clear();
  }
  m_PreloadQueue.clear();
  mi32_QueueEnd = 0;
  mb_QueuedPreloadWaiting = false;
  if (!m_GroupKeys.empty()) {
    mb_QueuedPreloadWaiting = true;
    mb_Reload = true;
  }
}

// Performs one step of the automatic preload per call. Leftovers come first: deferred worlds, then
// unresolved ones, and only after them the next key of the queue.
void WorldManager::StartQueuedLoad() {
  if (m_PreloadQueue.empty() || m_GroupKeys.empty()) return;
  auto requestReload = [this] {
    if (GetLoadingState() != 0) return;
    // Copied to a local because RecordLoadRequest assigns m_GroupKeys from the pointer it gets,
    // and a vector must not be assigned from its own elements.
    const big::Key first = m_GroupKeys[0];
    const std::vector<big::Key> keys = m_GroupKeys;
    RecordLoadRequest(&first, 1, true, true, big::InvalidKey);
    m_PreviousGroupKeys = keys;
    StartAsyncLoad();
  };
  if (!m_DeferredKeyRecords.empty()) {
    mb_Reload = true;
    requestReload();
  } else if (!m_LoadedObjects.empty()) {
    mb_Reload = true;
    mb_ReloadInPlace = true;
    requestReload();
  } else if (mi32_QueueEnd == static_cast<int32_t>(mu32_QueuePosition) - 1) {
    for (uint32_t i = 0; i < mu32_QueuePosition && i < m_PreloadQueue.size(); ++i)
      m_PendingCacheKeys.erase(std::remove(m_PendingCacheKeys.begin(), m_PendingCacheKeys.end(), m_PreloadQueue[i].m_Key),
                               m_PendingCacheKeys.end());
    mi32_QueueEnd = static_cast<int32_t>(mu32_QueuePosition);
    auto queued = [this](big::Key k) {
      return std::any_of(m_PreloadQueue.begin(), m_PreloadQueue.end(), [k](const QueuedKey& q) { return q.m_Key == k; });
    };
    // Keys that the queue no longer contains lose their place in the cache, and the same is done
    // for the pending keys below.
    m_CacheKeys.erase(std::remove_if(m_CacheKeys.begin(), m_CacheKeys.end(), [&](big::Key k) { return !queued(k); }),
                      m_CacheKeys.end());
    m_PendingCacheKeys.erase(
        std::remove_if(m_PendingCacheKeys.begin(), m_PendingCacheKeys.end(), [&](big::Key k) { return !queued(k); }),
        m_PendingCacheKeys.end());
    if (mb_QueuedPreloadWaiting) {
      mb_QueuedPreloadWaiting = false;
      mb_Reload = false;
      if (GetLoadingState() == 0 && mu32_WaitingRequestCount != 0 && !m_PreloadQueue.empty()) {
        // The first keys of the queue form the new group: with a waiting count of 2 and a queue A,
        // B, C the load is requested for A and B. mb_Reload was cleared above, so it runs as an
        // ordinary load and attaches its worlds.
        std::vector<big::Key> keys;
        for (uint32_t i = 0; i < mu32_WaitingRequestCount && i < m_PreloadQueue.size(); ++i)
          keys.push_back(m_PreloadQueue[i].m_Key);
        RecordLoadRequest(keys.data(), static_cast<uint32_t>(keys.size()), true, true, big::InvalidKey);
        StartAsyncLoad();
      }
    }
  } else if (mi32_QueueEnd >= static_cast<int32_t>(m_PreloadQueue.size())) {
    m_PendingCacheKeys.clear();
    m_PreloadQueue.clear();
    mi32_QueueEnd = 0;
  } else {
    const big::Key key = m_PreloadQueue[static_cast<size_t>(mi32_QueueEnd)].m_Key;
    // Advanced before the cache test, so a key that is already cached is passed over and the next
    // call takes the one after it. When the end reaches the queue's size, the branch above empties
    // the queue.
    ++mi32_QueueEnd;
    if (LoadingContains(m_CacheKeys, key)) return;
    m_CacheKeys.push_back(key);
    m_PendingCacheKeys.erase(std::remove(m_PendingCacheKeys.begin(), m_PendingCacheKeys.end(), key),
                             m_PendingCacheKeys.end());
    mb_Reload = true;
    requestReload();
  }
}

void WorldManager::ReleaseWorlds() {
  while (!m_LoadedWorlds.empty()) {
    // Taken off the list before Destroy, so the list does not hold the world while it is being
    // destroyed.
    World* w = m_LoadedWorlds.back();
    m_LoadedWorlds.pop_back();
    // Worlds the preloader still shares elsewhere only lose this reference.
    w->Destroy(false);
  }
  while (!m_CachedWorlds.empty()) {
    World* w = m_CachedWorlds.back();
    m_CachedWorlds.pop_back();
    w->Destroy(false);
  }
  for (void*& slot : m_LoadingWorlds) {
    if (slot) static_cast<World*>(slot)->Destroy(false);
    slot = nullptr;
  }
  m_LoadingWorlds.clear();
  m_ReusedWorlds.clear();
  m_FoundWorlds.clear();
  m_LoadedObjects.clear();
  mp_CurrentWorld = nullptr;
  for (GroupLoader** l : {&mp_GroupLoader, &mp_PreviousGroupLoader, &mp_ExtraGroupLoader, &mp_CacheGroupLoader,
                          &mp_PendingCacheGroupLoader})
    ReplaceLoader(*l, nullptr);
  m_ActivationList.Free();
}
