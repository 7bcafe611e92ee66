// The launcher wrapper. The library answers asynchronous calls through
// 16-byte records; those nobody waits for stay in a list until the pump
// sees them completed.
#include "online/launcherplatform.h"

#include "kernel/mem/new.h"
#include "kernel/thread/mutexhold.h"
#include "online/qelservicesimplementation.h"
#include "win32/sync.h"

namespace tarskutils {

namespace {

// Section numbers handed to CORVIX_OVERLAY_Show. Page 1 of ShowOverlay opens section 7; a
// different page, such as 0 or 2, opens section 1.
constexpr uint32_t kOverlaySectionActions = 7;
constexpr uint32_t kOverlaySectionHome = 1;

}  // namespace

LauncherPlatform::LauncherPlatform(QelServicesImplementation& owner) : m_Owner(owner) {
  // Guards the queued indexes and the filling of m_Earned, so that QueueAchievement can add an
  // index while Update drains the queue.
  m_PendingMutex = win32::CreateMutexA(nullptr, 0, nullptr);
  // Guards the record list. EarnPending takes it while holding m_PendingMutex, so code that holds
  // this one must not go on to take m_PendingMutex, or two threads could block each other.
  m_OverlappedMutex = win32::CreateMutexA(nullptr, 0, nullptr);
}

LauncherPlatform::~LauncherPlatform() {
  for (corvix::Overlapped* o : m_Overlapped) mem::Delete(o);
  m_Overlapped.clear();
  if (m_pRewardList) corvix::CORVIX_WIN_ReleaseRewardList(m_pRewardList);
  if (m_pAchievementList) corvix::CORVIX_ACH_ReleaseAchievementList(m_pAchievementList);
  if (m_PendingMutex) win32::CloseHandle(m_PendingMutex);
  if (m_OverlappedMutex) win32::CloseHandle(m_OverlappedMutex);
}

// Needs a finished operation, a readable result and a result of 0. The local starts at 1, so a
// result that was not filled in does not pass for success.
bool LauncherPlatform::Succeeded(const corvix::Overlapped& overlapped) {
  uint32_t result = 1;
  return corvix::CORVIX_HasOverlappedOperationCompleted(&overlapped) &&
         corvix::CORVIX_GetOverlappedOperationResult(&overlapped, &result) && result == 0;
}

void LauncherPlatform::Start() {
  corvix::CORVIX_Init();
  mu8_Active = 1;
  mu8_Online = 1;
  {
    MutexHold hold(m_PendingMutex);
    m_PendingAchievements.clear();
  }
  // The request record is a member because the answer comes after Start has returned;
  // TakeAchievementList polls it from Update.
  m_AchievementRequest = corvix::Overlapped{};
  corvix::CORVIX_ACH_GetAchievements(0, 0, &m_pAchievementList, &m_AchievementRequest);
}

void LauncherPlatform::Quit() {
  if (mu8_Active) corvix::CORVIX_Quit();
  mu8_Active = 0;
}

// The list owns the record, which must keep its address while the library works on it.
// CollectOverlapped frees it once the operation has completed, the destructor if it is still
// listed then.
corvix::Overlapped* LauncherPlatform::AppendOverlapped() {
  auto* record = mem::New<corvix::Overlapped>();
  if (!record) return nullptr;
  *record = corvix::Overlapped{};
  MutexHold hold(m_OverlappedMutex);
  m_Overlapped.push_back(record);
  return record;
}

size_t LauncherPlatform::GetOverlappedCount() {
  MutexHold hold(m_OverlappedMutex);
  return m_Overlapped.size();
}

void LauncherPlatform::RequestRewards() {
  // One request at a time: m_RewardRequest and m_pRewardList belong to the running request, and a
  // second one would overwrite them. CollectOverlapped clears the flag when the answer has been
  // handled.
  if (mu8_RewardPending) return;
  mu8_RewardPending = 1;
  m_RewardRequest = corvix::Overlapped{};
  m_pRewardList = nullptr;
  // A request the library refuses is not pending: it may be asked again.
  if (!corvix::CORVIX_WIN_GetRewards(&m_pRewardList, &m_RewardRequest)) mu8_RewardPending = 0;
}

void LauncherPlatform::SetActionsCompleted(const char* id) {
  corvix::Overlapped* record = AppendOverlapped();
  if (!record) return;
  const char* ids[1] = {id};
  corvix::CORVIX_WIN_SetActionsCompleted(ids, 1, record);
}

// Only records the index. EarnPending reports it later from Update, so an achievement can be
// queued before the library has delivered its list.
void LauncherPlatform::QueueAchievement(int32_t index) {
  MutexHold hold(m_PendingMutex);
  m_PendingAchievements.push_back(index);
}

bool LauncherPlatform::IsConnected() { return mu8_Active && corvix::CORVIX_USER_IsConnected(); }

bool LauncherPlatform::IsOnline() { return mu8_Active && mu8_Online && !corvix::CORVIX_USER_IsInOfflineMode(); }

const char* LauncherPlatform::GetTicket() { return corvix::CORVIX_USER_GetTicketUtf8(); }

const char* LauncherPlatform::GetInstallerLanguage() { return corvix::CORVIX_INSTALLER_GetLanguageUtf8(); }

void LauncherPlatform::ShowOverlay(int32_t page) {
  if (!mu8_Active) return;
  corvix::Overlapped* record = AppendOverlapped();
  if (!record) return;
  corvix::CORVIX_OVERLAY_Show(page == 1 ? kOverlaySectionActions : kOverlaySectionHome, record);
}

// Maps a launcher state to a text id: state 1 (signed out) gives 281, state 2 (connection lost)
// gives 282, and a state of 6 or more gives 0.
uint32_t LauncherPlatform::StateTextId(uint32_t state) {
  static constexpr uint32_t kTextIds[6] = {279, 281, 282, 277, 280, 278};
  return state < 6 ? kTextIds[state] : 0;
}

void LauncherPlatform::EarnPending() {
  MutexHold hold(m_PendingMutex);
  // Until TakeAchievementList has filled m_Earned, nobody knows what is already earned, so the
  // queue is kept for a later update.
  if (m_Earned.empty() || m_PendingAchievements.empty()) return;
  for (int32_t index : m_PendingAchievements) {
    // Skipped indexes are dropped with the rest of the queue below. Marking an index as earned
    // before reporting it also removes duplicates: for a queue of 2, 2 the first reports library
    // id 3 and the second is skipped.
    if (!mu8_Active || index < 0 || static_cast<size_t>(index) >= m_Earned.size() || m_Earned[index]) continue;
    m_Earned[index] = 1;
    if (corvix::Overlapped* record = AppendOverlapped())
      corvix::CORVIX_ACH_EarnAchievement(static_cast<uint32_t>(index) + 1, record);
    m_Owner.SendAchievementEvent(index, 0);
  }
  m_PendingAchievements.clear();
}

void LauncherPlatform::CollectOverlapped() {
  {
    MutexHold hold(m_OverlappedMutex);
    // Frees from the front and stops at the first unfinished record, so a finished one behind it
    // stays until a later update.
    while (!m_Overlapped.empty() && corvix::CORVIX_HasOverlappedOperationCompleted(m_Overlapped.front())) {
      mem::Delete(m_Overlapped.front());
      m_Overlapped.pop_front();
    }
  }
  if (!mu8_RewardPending || !corvix::CORVIX_HasOverlappedOperationCompleted(&m_RewardRequest)) return;
  if (Succeeded(m_RewardRequest) && m_pRewardList) {
    for (uint32_t i = 0; i < m_pRewardList->m_Count; ++i) {
      const corvix::Reward* reward = m_pRewardList->m_pRewards[i];
      if (reward) m_Owner.StoreReward(reward->m_pId, reward->m_Value, reward->m_Unlocked != 0);
    }
    m_Owner.SetRewardsReady();
  }
  // A failed request is dropped too, so the rewards can be asked again.
  if (m_pRewardList) corvix::CORVIX_WIN_ReleaseRewardList(m_pRewardList);
  m_pRewardList = nullptr;
  mu8_RewardPending = 0;
}

void LauncherPlatform::ReadEvents() {
  corvix::Event event{};
  while (corvix::CORVIX_GetNextEvent(&event)) {
    switch (event.m_Type) {
      case corvix::kEventOverlayShown:
        mu8_OverlayShown = 1;
        break;
      case corvix::kEventOverlayHidden:
        mu8_OverlayShown = 0;
        break;
      case corvix::kEventRewardUnlocked: {
        const auto* holder = static_cast<const corvix::Reward* const*>(event.m_pData);
        // The event data points to a pointer to the reward. The value picks the record in tens: 10
        // gives index 0, 40 gives 3, and a value below 10 gives -1, which SetRewardUnlocked
        // refuses.
        if (holder && *holder) m_Owner.SetRewardUnlocked(static_cast<int32_t>((*holder)->m_Value / 10) - 1);
        break;
      }
      case corvix::kEventConnectionLost:
      case corvix::kEventSignedOut:
        // Only the step from online to offline is recorded. If a sign-out follows a lost
        // connection, the state stays 2 and no second change is raised.
        if (mu8_Online) {
          mu32_State = event.m_Type == corvix::kEventConnectionLost ? 2 : 1;
          mu8_StateChanged = 1;
        }
        mu8_Online = 0;
        break;
      case corvix::kEventConnectionBack:
        mu8_Online = 1;
        break;
      default:
        break;
    }
  }
}

// Does its work once: a filled m_Earned or a released list ends it at the first test.
void LauncherPlatform::TakeAchievementList() {
  if (!m_Earned.empty() || !m_pAchievementList || !Succeeded(m_AchievementRequest)) return;
  const uint32_t count = m_pAchievementList->m_Count;
  {
    MutexHold hold(m_PendingMutex);
    m_Earned.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
      const corvix::Achievement* a = m_pAchievementList->m_pAchievements[i];
      // Library ids count from 1 and m_Earned from 0, so with 12 achievements id 12 lands in slot
      // 11; ids 0 and 13 are ignored.
      if (a && a->m_Id >= 1 && a->m_Id <= count) m_Earned[a->m_Id - 1] = a->m_Achieved;
    }
  }
  corvix::CORVIX_ACH_ReleaseAchievementList(m_pAchievementList);
  m_pAchievementList = nullptr;
}

void LauncherPlatform::Update() {
  // Runs before the active test, so an inactive launcher still empties its queue once m_Earned is
  // known. A list taken at the end of this update serves the queue in the next one.
  EarnPending();
  if (!mu8_Active) return;
  // A failing library update counts as a lost connection. Going online again is left to the
  // connection-back event.
  if (!corvix::CORVIX_Update()) {
    if (mu8_Online) {
      mu32_State = 2;
      mu8_StateChanged = 1;
      mu8_Online = 0;
    }
  } else {
    CollectOverlapped();
    corvix::CORVIX_USER_IsConnected();
    ReadEvents();
  }
  TakeAchievementList();
}

}  // namespace tarskutils
