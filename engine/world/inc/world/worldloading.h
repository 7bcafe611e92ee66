#pragma once
// The engine world's loading state: the loaded, cached and current worlds,
// the request being loaded and the preload queue, with what code outside
// the loading reads of them, declared without the rest of the world. The
// loading itself (worldloading.cpp, worldloadingthread.cpp) and its
// hand-over stages are the engine world's (world/worldmanager.h); the
// engine world (WorldManager) is one of these, and WorldLoadingState::Get()
// reaches its part.
#include <atomic>
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/container/ptrarray.h"
#include "kernel/math/vector.h"
#include "win32/types.h"

class Gao;
class GroupLoader;
class LoadingThread;
class World;

class WorldLoadingState {
 public:
  // The engine world's loading state, or null without one.
  static WorldLoadingState* Get();

  uint32_t GetLoadedWorldCount() const { return static_cast<uint32_t>(m_LoadedWorlds.size()); }
  World* GetLoadedWorld(uint32_t i) const { return i < m_LoadedWorlds.size() ? m_LoadedWorlds[i] : nullptr; }
  World* GetCurrentWorld() const { return mp_CurrentWorld; }
  uint32_t GetCachedWorldCount() const { return static_cast<uint32_t>(m_CachedWorlds.size()); }
  const std::vector<big::Key>& GetCacheKeys() const { return m_CacheKeys; }
  // The second group of the recorded load request (empty for none).
  const std::vector<big::Key>& GetExtraKeys() const { return m_ExtraKeys; }
  // What the loading facade keeps here: the mode of its last load and the
  // mark of a requested load.
  int32_t GetLoadMode() const { return mi32_LoadMode; }
  uint32_t GetLoadRequestMark() const { return mu32_LoadRequestMark; }
  // The group members that arrived with their group file and wait to
  // enter the lists.
  uint32_t GetQueuedGroupMemberCount() const { return m_ActivationList.GetCount(); }
  // The game's permission to replace the running group (WOR_FlushList).
  void AllowTakeOver() { mb_TakeOverAllowed = true; }
  // Whether the texture part of the resource refresh waits for the main
  // thread's take-over.
  bool IsTextureUpdatePending() const { return mb_TextureUpdatePending.load(); }

 protected:
  // Only the engine world holds this part.
  WorldLoadingState() = default;
  ~WorldLoadingState() = default;

  struct QueuedKey {
    big::Key m_Key;
    uint8_t mu8_Priority;
  };
  struct KeyRecord {
    big::Key m_Key;
    mth::Vector3 m_Offset;
    uint32_t mu32_Value;
  };

  win32::HANDLE mh_LoadingStateMutex = nullptr;
  win32::HANDLE mh_LoadingActionEvent = nullptr;
  win32::HANDLE mh_MainLoadingLock = nullptr;
  win32::HANDLE mh_LoadingSideLock = nullptr;
  win32::HANDLE mh_LoadingWakeUp = nullptr;
  LoadingThread* mp_LoadingThread = nullptr;
  std::atomic<uint32_t> mu32_LoadingThreadId{0};
  std::atomic<int32_t> mi32_LockHookValue{0};
  std::atomic<int32_t> mi32_LoadingSuspension{0};
  std::atomic<bool> mb_AsyncActive{false};
  std::atomic<bool> mb_Cancel{false};
  std::atomic<bool> mb_TextureUpdatePending{false};
  bool mb_TakeOverAllowed = false;
  bool mb_Reload = false;
  bool mb_ReloadInPlace = false;
  bool mb_KeepPrevious = false;
  bool mb_SectorRebuild = false;
  bool mb_QueuedPreloadWaiting = false;
  bool mb_LoadFailed = false;
  int32_t mi32_LoadMode = 0;
  uint32_t mu32_LoadRequestMark = 0;
  uint32_t mu32_WaitingRequestCount = 0;
  std::vector<big::Key> m_GroupKeys, m_PreviousGroupKeys, m_ExtraKeys, m_CacheKeys, m_PendingCacheKeys;
  GroupLoader* mp_GroupLoader = nullptr;
  GroupLoader* mp_PreviousGroupLoader = nullptr;
  GroupLoader* mp_ExtraGroupLoader = nullptr;
  GroupLoader* mp_CacheGroupLoader = nullptr;
  GroupLoader* mp_PendingCacheGroupLoader = nullptr;
  std::vector<KeyRecord> m_KeyRecords, m_DeferredKeyRecords;
  std::vector<World*> m_LoadedWorlds, m_CachedWorlds, m_ReusedWorlds, m_FoundWorlds, m_LoadedObjects;
  // The preloader's out slots of the worlds being read: sized before the
  // requests and not moved while they wait.
  std::vector<void*> m_LoadingWorlds;
  World* mp_CurrentWorld = nullptr;
  uint32_t mu32_FirstNewWorld = 0;
  uint32_t mu32_PreviousWorldCount = 0;
  PtrArray<Gao> m_ActivationList;
  uint32_t mu32_ProgressIndex = 0;
  std::vector<QueuedKey> m_PreloadQueue;
  uint32_t mu32_QueuePosition = 0;
  int32_t mi32_QueueEnd = 0;
};
