// The loading thread: its two locks and wake-up event, the pass that reads
// a requested group through the preloader while the main thread keeps
// running frames, and the lock hook that lets it touch the main thread's
// lists only inside the main thread's loading windows.
#include <algorithm>
#include <new>

#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/facades/velmora.h"
#include "kernel/services/sound.h"
#include "world/logicgraph.h"
#include "kernel/thread/enginethread.h"
#include "storage/big/preloader.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "world/grouploader.h"
#include "world/world.h"
#include "kernel/services/renderer/setup.h"
#include "world/worldmanager.h"

namespace {

constexpr uint32_t kLoadingStack = 0x20000;
constexpr uint32_t kLoadingProcessor = 2;
constexpr uint32_t kPriorityNormal = 3;

}  // namespace

class LoadingThread final : public EngineThread {
 public:
  explicit LoadingThread(WorldManager* manager) : mp_Manager(manager) {}
  // Stopping here, not in the base destructor, keeps Run and m_Stop valid until the thread has
  // ended.
  ~LoadingThread() override { Stop(); }
  uint32_t Run() override {
    mp_Manager->LoadingThreadMain(m_Stop);
    return 0;
  }
  std::atomic<bool> m_Stop{false};

 private:
  // Not owned. The manager deletes this thread object in StopLoadingThread, which its own
  // destructor calls, so the pointer outlives the thread.
  WorldManager* mp_Manager;
};

// Does nothing while the lock does not exist. A Win32 mutex can be taken again by its owner, so
// every take needs its own release.
void WorldManager::TakeLoadingLock() {
  if (mh_MainLoadingLock) win32::WaitForSingleObject(mh_MainLoadingLock, win32::INFINITE);
}

void WorldManager::ReleaseLoadingLock() {
  if (!mh_MainLoadingLock) return;
  win32::ReleaseMutex(mh_MainLoadingLock);
  // Gives up the time slice so that a loading thread blocked in SetHook(1) has a chance to get the
  // mutex before the caller takes it again.
  win32::Sleep(0);
}

bool WorldManager::TryTakeLoadingLock() {
  return mh_MainLoadingLock && win32::WaitForSingleObject(mh_MainLoadingLock, 0) == win32::WAIT_OBJECT_0;
}

// The first call creates the locks and the thread, which begins its first pass without waiting for
// the event. Later calls open the main lock and signal the event to start another pass. Either way
// the caller ends up owning the main lock, and the loading thread gets it only when the caller
// lets it go.
void WorldManager::StartLoadingThread() {
  if (!mp_LoadingThread) {
    mh_MainLoadingLock = win32::CreateMutexA(nullptr, win32::FALSE, nullptr);
    mh_LoadingSideLock = win32::CreateMutexA(nullptr, win32::FALSE, nullptr);
    // "Loading thread synchro": a label only, the event is unnamed.
    mh_LoadingWakeUp = win32::CreateEventA(nullptr, win32::FALSE, win32::FALSE, nullptr);
    mp_LoadingThread = new (std::nothrow) LoadingThread(this);
    if (!mp_LoadingThread || !mp_LoadingThread->Start("loading thread", kLoadingProcessor, kPriorityNormal, kLoadingStack)) {
      delete mp_LoadingThread;
      mp_LoadingThread = nullptr;
    }
  } else {
    ReleaseLoadingLock();
    win32::SetEvent(mh_LoadingWakeUp);
  }
  TakeLoadingLock();
}

void WorldManager::StopLoadingThread() {
  if (mp_LoadingThread) {
    // The flag must be set before the event, so that the woken thread sees it. The main lock is
    // released before the delete because the thread may be blocked on it in SetHook(1), and the
    // join would then never return.
    mp_LoadingThread->m_Stop = true;
    win32::SetEvent(mh_LoadingWakeUp);
    ReleaseLoadingLock();
    delete mp_LoadingThread;  // joins
    mp_LoadingThread = nullptr;
  } else if (mh_MainLoadingLock) {
    win32::ReleaseMutex(mh_MainLoadingLock);
  }
  // The handles are closed only after the join, since the thread uses them up to its end. Clearing
  // them makes a second stop harmless, as when Shutdown is followed by the destructor.
  for (win32::HANDLE* h : {&mh_MainLoadingLock, &mh_LoadingSideLock, &mh_LoadingWakeUp}) {
    if (*h) win32::CloseHandle(*h);
    *h = nullptr;
  }
}

void WorldManager::SetHook(int32_t value) {
  // Calls from other threads are ignored, and so is a repeated value; the main lock is therefore
  // not taken twice by two calls with 1 in a row.
  if (win32::GetCurrentThreadId() != mu32_LoadingThreadId.load() || mi32_LockHookValue.load() == value) return;
  mi32_LockHookValue = value;
  if (value == 1) {
    // The side lock is offered to other waiters first, then retaken before the main lock. Keep
    // this order, side lock then main lock, wherever both are held.
    win32::ReleaseMutex(mh_LoadingSideLock);
    win32::Sleep(0);
    win32::WaitForSingleObject(mh_LoadingSideLock, win32::INFINITE);
    win32::WaitForSingleObject(mh_MainLoadingLock, win32::INFINITE);
  } else {
    win32::ReleaseMutex(mh_MainLoadingLock);
  }
}

void WorldManager::LockHook(int32_t value) {
  if (WorldManager* manager = Get()) manager->SetHook(value);
}

void WorldManager::LoadingThreadMain(const std::atomic<bool>& stop) {
  loa::AttachThread();
  // SetHook compares against this id, so it must be stored before the first SetHook call below.
  mu32_LoadingThreadId = win32::GetCurrentThreadId();
  win32::WaitForSingleObject(mh_LoadingSideLock, win32::INFINITE);
  while (!stop) {
    // While suspended, the thread starts no pass and keeps releasing and retaking the side lock,
    // so another thread can get it between turns.
    if (mi32_LoadingSuspension > 0) {
      win32::ReleaseMutex(mh_LoadingSideLock);
      win32::Sleep(0);
      win32::WaitForSingleObject(mh_LoadingSideLock, win32::INFINITE);
      continue;
    }
    loa::Interface* loader = loa::g_pInterface;
    const loa::ProgressHook saved = loader ? loader->GetProgressHook() : nullptr;
    if (loader) loader->SetProgressHook(&WorldManager::LockHook);
    // A pass starts with both locks held. It may return with the hook at 1 or 0, and the
    // SetHook(0) after it covers both cases.
    SetHook(1);
    if (mb_ReloadInPlace)
      ReloadInPlacePass();
    else
      LoadingPass();
    SetHook(0);
    if (loader) loader->SetProgressHook(saved);
    win32::ReleaseMutex(mh_LoadingSideLock);
    // Idle wait for the next StartLoadingThread or StopLoadingThread, with neither lock held. The
    // loop condition then tells the two apart.
    win32::WaitForSingleObject(mh_LoadingWakeUp, win32::INFINITE);
    win32::WaitForSingleObject(mh_LoadingSideLock, win32::INFINITE);
  }
  win32::ReleaseMutex(mh_LoadingSideLock);
  mu32_LoadingThreadId = 0;
  loa::DetachThread();
}

// Reads the loaders with the hook at 0 and returns to 1 to store them in the manager. Every exit
// sets StageTakeOver, whether the load succeeded, failed or was cancelled.
void WorldManager::LoadingPass() {
  if (!m_GroupKeys.empty()) {
    SetHook(0);
    GroupLoader* loader = GroupLoader::LoadKeys(m_GroupKeys.data(), static_cast<uint32_t>(m_GroupKeys.size()));
    SetHook(1);
    if (!loader || !loader->HasEntries()) {
      // A group that cannot be read ends the load with nothing changed.
      if (loader) loader->Release();
      mb_LoadFailed = true;
      SetLoadingCallback(&WorldManager::StageTakeOver);
      return;
    }
    ReplaceLoader(mp_GroupLoader, loader);
    if (mb_Cancel || (loa::g_pInterface && loa::g_pInterface->IsCancelled())) {
      SetLoadingCallback(&WorldManager::StageTakeOver);
      return;
    }
    if (m_PreloadQueue.empty()) {
      QueueGroupTree(loader);
      for (uint32_t i = 0; i < mu32_QueuePosition; ++i) CacheGroups(&m_PreloadQueue[i].m_Key, 1);
      // With a queue position of 3, entries 0 to 2 are cached and the end is 2; with 0, nothing is
      // cached and the end is -1.
      mi32_QueueEnd = static_cast<int32_t>(mu32_QueuePosition) - 1;
    }
  }
  if (mb_KeepPrevious && !m_PreviousGroupKeys.empty()) {
    SetHook(0);
    GroupLoader* previous = GroupLoader::LoadKeys(m_PreviousGroupKeys.data(), static_cast<uint32_t>(m_PreviousGroupKeys.size()));
    SetHook(1);
    ReplaceLoader(mp_PreviousGroupLoader, previous);
  }
  SetHook(0);
  GroupLoader* cache = m_CacheKeys.empty() ? nullptr : GroupLoader::LoadKeys(m_CacheKeys.data(), static_cast<uint32_t>(m_CacheKeys.size()));
  GroupLoader* pending = m_PendingCacheKeys.empty() ? nullptr
                                                    : GroupLoader::LoadKeys(m_PendingCacheKeys.data(),
                                                                            static_cast<uint32_t>(m_PendingCacheKeys.size()));
  SetHook(1);
  // An empty key list gives a null loader here, so the loader of an earlier load is not kept.
  ReplaceLoader(mp_CacheGroupLoader, cache);
  ReplaceLoader(mp_PendingCacheGroupLoader, pending);

  SetLoadingCallback(&WorldManager::StagePrepareUnload);
  SetHook(0);
  // Both locks are dropped before the wait, so a thread that needs either one can still get on and
  // signal the event. The side lock is retaken before the pass continues.
  win32::ReleaseMutex(mh_LoadingSideLock);
  win32::WaitForSingleObject(mh_LoadingActionEvent, win32::INFINITE);
  win32::WaitForSingleObject(mh_LoadingSideLock, win32::INFINITE);

  if (!mb_Cancel && !(loa::g_pInterface && loa::g_pInterface->IsCancelled())) {
    if (!RequestGroupKeys()) {
      mb_LoadFailed = true;
      SetLoadingCallback(&WorldManager::StageTakeOver);
      return;
    }
    if (!mb_Reload) AttachLoadedWorlds();
    // A reload only collects the objects found for the key records; ReloadInPlacePass later
    // processes them one per pass.
    if (mb_Reload && loa::g_pInterface)
      for (const KeyRecord& r : m_KeyRecords)
        if (World* w = static_cast<World*>(loa::g_pInterface->GetObject(r.m_Key))) m_LoadedObjects.push_back(w);
    KeepCachedWorlds();
    if (!m_ExtraKeys.empty())
      ReplaceLoader(mp_ExtraGroupLoader, GroupLoader::LoadKeys(m_ExtraKeys.data(), static_cast<uint32_t>(m_ExtraKeys.size())));
  }
  SetLoadingCallback(&WorldManager::StageTakeOver);
}

void WorldManager::AttachLoadedWorlds() {
  for (uint32_t i = 0; i < m_ReusedWorlds.size(); ++i)
    m_ReusedWorlds[i]->Apply(static_cast<uint32_t>(m_LoadedWorlds.size()) + i);
  std::vector<World*> loading;
  for (void* slot : m_LoadingWorlds)
    if (slot) loading.push_back(static_cast<World*>(slot));
  // Each step finishes for all worlds before the next begins, so the loaded broadcast runs only
  // once every world in the list has resolved its references.
  for (World* w : loading) w->ResolveReferences();
  for (World* w : loading) w->BroadcastLoaded();
  for (World* w : loading) w->NotifyWorldLoaded();
  for (World* w : loading) w->ReinitModifiers();
  for (World* w : m_ReusedWorlds) w->ReinitModifiers();
  velmora::ResetAll();
  RefreshWorldResources(loading, false);
}

// The text and sound parts of the resource refresh after a load. Both
// touch the sound engine's tables, which the main thread's frame updates:
// on the loading thread the refresh waits for the main thread's loading
// window (lock hook 1) and lets it go again after.
void WorldManager::RefreshWorldResources(const std::vector<World*>& worlds, bool reloadInPlace) {
  WorldManager* manager = Get();
  // Only a hook at 0 is taken and given back here. ReloadInPlacePass arrives with it already at 1,
  // and must not lose the main lock halfway.
  const bool takeHook = manager && manager->mi32_LockHookValue.load() == 0;
  if (manager) manager->mb_TextureUpdatePending = true;
  if (takeHook) manager->SetHook(1);
  RefreshWorldTextLists(worlds);
  RefreshWorldSounds(reloadInPlace);
  if (takeHook) manager->SetHook(0);
}

void WorldManager::UpdateWorldTextures() {
  // The exchange claims the request in one step: several requests become one update, and one made
  // during the update stays for the next call.
  if (!mb_TextureUpdatePending.exchange(false)) return;
  renderer::SetupInterface* r = renderer::g_pSetup.Get();
  if (!r) return;
  // The pixel data of a world's textures is kept in the world's own
  // VazIzir, which is mounted only while the world is read: every world the
  // update may cover (read by this load, reused, or running) has its VazIzir
  // mounted again while the registry reads, and let go after.
  std::vector<big::Key> keys;
  auto add = [&keys](const World* w) {
    if (w && w->m_Key != big::InvalidKey && std::find(keys.begin(), keys.end(), w->m_Key) == keys.end())
      keys.push_back(w->m_Key);
  };
  for (void* slot : m_LoadingWorlds) add(static_cast<const World*>(slot));
  for (const World* w : m_ReusedWorlds) add(w);
  for (const World* w : m_LoadedWorlds) add(w);
  big::Interface* files = big::g_pInterface;
  // Counts successful mounts only, so the unmounts match: three keys with one failure give two
  // unmounts.
  uint32_t mounted = 0;
  if (files)
    for (big::Key key : keys)
      if (files->MountGroup(key, big::kGroupWor)) ++mounted;
  r->UpdateTextures();
  for (; mounted > 0; --mounted) files->UnmountGroup();
}

void WorldManager::RefreshWorldTextLists(const std::vector<World*>& worlds) {
  for (World* w : worlds)
    if (w) w->RefreshTextList();
}

void WorldManager::RefreshWorldSounds(bool reloadInPlace) {
  sound::ServicesInterface* sounds = sound::g_pServices.Get();
  if (!sounds) return;
  sounds->RefreshDescriptors();
  if (reloadInPlace) sounds->PrepareStreamDescriptors();
}

// Moves worlds read only for the cache out of the loading list. With cache keys A and B and group
// key B, A moves and B stays.
void WorldManager::KeepCachedWorlds() {
  std::vector<big::Key> cacheKeys;
  if (mp_CacheGroupLoader) mp_CacheGroupLoader->CollectWorldKeys(&cacheKeys);
  if (cacheKeys.empty() || mp_GroupLoader == nullptr) return;
  std::vector<big::Key> groupKeys;
  mp_GroupLoader->CollectWorldKeys(&groupKeys);
  for (void*& slot : m_LoadingWorlds) {
    World* w = static_cast<World*>(slot);
    // A world read for the cache alone, not for the group itself.
    if (w && std::find(cacheKeys.begin(), cacheKeys.end(), w->m_Key) != cacheKeys.end() &&
        std::find(groupKeys.begin(), groupKeys.end(), w->m_Key) == groupKeys.end()) {
      w->ResolveReferences();
      m_CachedWorlds.push_back(w);
      // The slot is emptied, not erased, so the loop stays valid; code walking m_LoadingWorlds
      // must therefore accept null slots.
      slot = nullptr;
    }
  }
}

// Handles the front object only and clears the request, so any remaining objects wait until
// mb_ReloadInPlace is set again for another pass.
void WorldManager::ReloadInPlacePass() {
  if (!m_LoadedObjects.empty()) {
    World* w = m_LoadedObjects.front();
    w->ResolveReferences();
    w->BroadcastLoaded();
    w->NotifyWorldLoaded();
    velmora::ResetAll();
    RefreshWorldResources({w}, true);
    m_LoadedObjects.erase(m_LoadedObjects.begin());
  }
  mb_ReloadInPlace = false;
  SetLoadingCallback(&WorldManager::StageTakeOver);
}
