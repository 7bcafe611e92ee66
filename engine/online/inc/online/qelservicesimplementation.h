#pragma once
// The engine component through which the game uses the online services:
// it owns the client's facade, the launcher wrapper, the "qelservices" job
// thread with its login, logout and fetch-actions tasks, the telemetry
// events made while no session exists, and the launcher's four actions and
// four rewards with their persisted flags.
#include <atomic>
#include <cstdint>
#include <vector>

#include "kernel/services/qelservices.h"
#include "kernel/task/task.h"
#include "online/waitforasyncresult.h"
#include "win32/types.h"

class ThreadWrapper;

namespace qelservices {
class EventInfo;
class Facade;
struct ActionInfo;
}  // namespace qelservices

namespace tarskutils {

class LauncherPlatform;

inline constexpr uint32_t kRecordCount = 4;
inline constexpr double kLoginRetrySeconds = 600.0;
inline constexpr double kLoginRetrySpreadSeconds = 60.0;
// The longest a shutdown waits for the job thread, the logout and the
// client's release together.
inline constexpr uint32_t kShutdownBudgetMs = 5000;

// The persisted launcher flags: a tag word, one byte per action, one per
// reward, and a check word, little-endian.
inline constexpr uint32_t kFlagsRecordSize = 16;
void EncodeFlagsRecord(const uint8_t actions[kRecordCount], const uint8_t rewards[kRecordCount],
                       uint8_t out[kFlagsRecordSize]);
// False (nothing written) when the check word does not match.
bool DecodeFlagsRecord(const uint8_t in[kFlagsRecordSize], uint8_t actions[kRecordCount],
                       uint8_t rewards[kRecordCount]);

// The two-letter code and the locale code of an engine language index.
const char* LanguageCode(int32_t language);
const char* LocaleCode(int32_t language);

class QelServicesImplementation final : public QelServicesInterface {
 public:
  QelServicesImplementation();
  ~QelServicesImplementation() override;

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<QelServicesInterface>(this, id); }
  uint32_t GetStatus() override { return mu32_Status.load(std::memory_order_acquire); }
  void ClearStatus() override { mu32_Status.store(0, std::memory_order_release); }
  bool IsLauncherConnected() override;
  bool IsLauncherOnline() override;
  bool HasLauncher() override { return m_pLauncher != nullptr; }
  void RequestActions() override;
  void RequestRewards() override;
  bool AreRewardsReady() override { return mu8_RewardsReady.load(std::memory_order_acquire) != 0; }
  bool AreActionsReady() override { return mu8_ActionsReady.load(std::memory_order_acquire) != 0; }
  bool IsRewardUnlocked(int32_t index) override;
  bool IsActionCompleted(int32_t index) override;
  ActionRecord GetAction(int32_t index) override;
  void QueueLauncherAchievement(int32_t index) override;
  void SetRewardUnlocked(int32_t index) override;
  void SetActionCompleted(int32_t index) override;
  void SendLocalizationEvent(int32_t gameLanguage, int32_t subtitles, int32_t subtitlesLanguage) override;
  void SendAchievementEvent(int32_t achievement, int32_t service) override;
  void SendProgressionEvent(const char* type, const char* value) override;
  void SendStatEvent(const char* name, double value) override;
  void SendContextStartEvent(const char* type, const char* name) override;
  void SendContextStopEvent(const char* type, const char* name) override;
  void ShowOverlay(int32_t page) override;
  bool IsOverlayShown() override;
  void SetRequestFlag(int32_t flag) override {
    if (flag) m_RequestFlag = flag;
  }
  void RequestLogout() override;
  bool IsAvailable() override { return true; }
  bool IsLoggedIn() override { return mu8_LoggedIn.load(std::memory_order_acquire) != 0; }
  bool IsIdle() override;
  void CompleteAction(int32_t index) override;
  bool HasLauncherStateChange() override;
  void SetLauncherStateChange(bool value) override;
  uint32_t GetLauncherStateTextId() override;
  void Configure(const QelServicesConnection& connection, trace::ChannelLog* log) override {
    m_Connection = connection;
    mp_ChannelLog = log;
  }
  void CreateLauncher() override;
  void Start(int32_t language) override;
  void Tick() override;

  // Used by the launcher wrapper.
  void StoreReward(const char* id, uint32_t value, bool unlocked);
  void SetRewardsReady() { mu8_RewardsReady.store(1, std::memory_order_release); }
  // Stores a fetched action list (at most four entries, by value).
  void StoreActions(const qelservices::ActionInfo* actions, size_t count);

  LauncherPlatform* GetLauncher() { return m_pLauncher; }
  // The logged-in player's facade (null when logged out); callers outside
  // the job thread must not keep it across a logout.
  qelservices::Facade* GetFacade() { return m_pFacade; }
  bool HasThread() const { return m_pThread != nullptr; }
  double GetRetryTime() const { return m_RetryTime.load(std::memory_order_acquire); }
  bool HasLoginFailed() const { return mu8_LoginFailed.load(std::memory_order_acquire) != 0; }
  size_t GetPendingEventCount() const { return m_PendingEvents.size(); }
  // The clock the job thread's result waits sleep on; null restores the
  // system clock. Set while no task runs.
  void SetWaitClock(AsyncWaitClock* clock) { mp_WaitClock = clock; }

  // Task bodies (job thread; the logout also at shutdown).
  bool RunLogin();
  void RunLogout();
  void RunFetchActions();

 private:
  friend class QelServicesTask;
  static win32::DWORD ThreadMain(void* parameter);
  void ThreadLoop();
  void PushEvent(qelservices::EventInfo* event);
  void LoadFlags();
  void SaveFlags();
  // The component's side of WaitAsyncResult: sleeps on the replaceable
  // clock and gives up once the shutdown's budget is spent, or (when the
  // wait gives up on quit) once the job thread is told to stop.
  class ComponentWait final : public AsyncWaitClock {
   public:
    explicit ComponentWait(QelServicesImplementation& owner) : m_Owner(owner) {}
    void Sleep(uint32_t milliseconds) override;
    bool ShouldAbandon(bool giveUpOnQuit) override;

   private:
    QelServicesImplementation& m_Owner;
  };
  bool ShouldGiveUp() const;
  void AddTask(task::Task* task);

  std::vector<qelservices::EventInfo*> m_PendingEvents;
  qelservices::Facade* m_pFacade = nullptr;
  uint32_t mu32_ListenerId = 0;
  // The client numbers listeners from 0, so the id alone cannot say "none".
  uint8_t mu8_HasListener = 0;
  std::atomic<uint32_t> mu32_Status{0};
  task::Task* m_pCurrentTask = nullptr;
  ActionRecord m_Actions[kRecordCount];
  ActionRecord m_Rewards[kRecordCount];
  std::atomic<uint8_t> mu8_ActionsReady{0};
  std::atomic<uint8_t> mu8_RewardsReady{0};
  LauncherPlatform* m_pLauncher = nullptr;
  std::vector<task::Task*> m_JobList;
  uint8_t mu8_Initialised = 0;
  std::atomic<uint8_t> mu8_LoggedIn{0};
  uint8_t mu8_TestMode = 0;
  std::atomic<double> m_RetryTime{0.0};
  // Set by a failed login, cleared by a successful one: a failure at engine
  // time 0 must still wait for its retry time.
  std::atomic<uint8_t> mu8_LoginFailed{0};
  std::atomic<uint8_t> mu8_Stop{0};
  // Engine clock seconds by which a shutdown must be over; 0 while none.
  std::atomic<double> m_ShutdownDeadline{0.0};
  ThreadWrapper* m_pThread = nullptr;
  win32::HANDLE m_ClientMutex = nullptr;
  win32::HANDLE m_TableMutex = nullptr;
  win32::HANDLE m_JobListMutex = nullptr;
  int32_t m_RequestFlag = 0;
  AsyncWaitClock* mp_WaitClock = nullptr;
  ComponentWait m_Wait{*this};
  // This instance's connection and log, handed over by Configure.
  QelServicesConnection m_Connection;
  trace::ChannelLog* mp_ChannelLog = nullptr;
};

}  // namespace tarskutils
