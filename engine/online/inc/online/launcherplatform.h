#pragma once
// The game's wrapper over the launcher library: the launcher's connection
// state, achievements earned on the launcher, the reward list, completed
// actions, the overlay, the per-frame event pump and the completion of the
// library's overlapped requests. Owned by the online services component,
// which it reports achievements and rewards to.
#include <cstdint>
#include <deque>
#include <vector>

#include "corvix/corvix.h"
#include "win32/types.h"

namespace tarskutils {

class QelServicesImplementation;

class LauncherPlatform {
 public:
  explicit LauncherPlatform(QelServicesImplementation& owner);
  virtual ~LauncherPlatform();
  LauncherPlatform(const LauncherPlatform&) = delete;
  LauncherPlatform& operator=(const LauncherPlatform&) = delete;

  virtual void Start();
  virtual void Quit();
  virtual void Update();
  virtual void RequestRewards();
  virtual void SetActionsCompleted(const char* id);
  virtual void QueueAchievement(int32_t index);
  virtual bool IsConnected();
  virtual bool IsOnline();
  virtual const char* GetTicket();
  virtual const char* GetInstallerLanguage();
  virtual void ShowOverlay(int32_t page);
  virtual bool IsOverlayShown() const { return mu8_OverlayShown != 0; }

  uint32_t GetState() const { return mu32_State; }
  bool HasStateChanged() const { return mu8_StateChanged != 0; }
  void SetStateChanged(bool value) { mu8_StateChanged = value ? 1 : 0; }
  // The text id of the state for the user interface (0 for none).
  static uint32_t StateTextId(uint32_t state);
  // Records in flight whose completion nobody awaits.
  size_t GetOverlappedCount();

 private:
  corvix::Overlapped* AppendOverlapped();
  void CollectOverlapped();
  void ReadEvents();
  void EarnPending();
  void TakeAchievementList();
  static bool Succeeded(const corvix::Overlapped& overlapped);

  QelServicesImplementation& m_Owner;
  uint8_t mu8_Online = 0;
  uint32_t mu32_State = 6;
  uint8_t mu8_StateChanged = 0;
  uint8_t mu8_Active = 0;
  uint8_t mu8_OverlayShown = 0;
  corvix::Overlapped m_RewardRequest{};
  corvix::RewardList* m_pRewardList = nullptr;
  uint8_t mu8_RewardPending = 0;
  corvix::Overlapped m_AchievementRequest{};
  corvix::AchievementList* m_pAchievementList = nullptr;
  std::vector<uint8_t> m_Earned;
  std::vector<int32_t> m_PendingAchievements;
  std::deque<corvix::Overlapped*> m_Overlapped;
  win32::HANDLE m_PendingMutex = nullptr;
  win32::HANDLE m_OverlappedMutex = nullptr;
};

}  // namespace tarskutils
