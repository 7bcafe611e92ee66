#pragma once
// The game-side online services component as the rest of the engine sees
// it. Its implementation (tarskutils::QelServicesImplementation, in
// engine/online) is bound as "tarskutils::QelServicesInterface" by the
// first start-up step; until then, and in programs without it, the pointer
// is null and callers skip their step.
#include <cstdint>

#include "kernel/com/registry.h"

namespace trace {
class ChannelLog;
}

namespace tarskutils {

// Where the client connects: empty texts mean the production services and
// the system's certificate store. Tests and staging builds point it at
// their own host.
struct QelServicesConnection {
  char m_ServicesHost[128] = "";
  char m_CaBundlePath[512] = "";
};

// A launcher action or reward as the component keeps it. Texts are bounded
// copies, so a record can be handed out by value.
struct ActionRecord {
  char16_t m_Name[64] = {};
  char16_t m_Description[64] = {};
  char m_Id[64] = {};
  uint32_t m_Value = 0;
  uint8_t m_Flag = 0;  // action: completed; reward: unlocked
};

// Last failure of the component.
inline constexpr uint32_t kStatusNone = 0;
inline constexpr uint32_t kStatusNoLauncherUser = 1;
inline constexpr uint32_t kStatusEmptyTicket = 2;
inline constexpr uint32_t kStatusRequestFailed = 4;

class QelServicesInterface : public com::Component {
 public:
  virtual uint32_t GetStatus() = 0;
  virtual void ClearStatus() = 0;
  virtual bool IsLauncherConnected() = 0;
  virtual bool IsLauncherOnline() = 0;
  virtual bool HasLauncher() = 0;
  virtual void RequestActions() = 0;
  virtual void RequestRewards() = 0;
  virtual bool AreRewardsReady() = 0;
  virtual bool AreActionsReady() = 0;
  virtual bool IsRewardUnlocked(int32_t index) = 0;
  virtual bool IsActionCompleted(int32_t index) = 0;
  virtual ActionRecord GetAction(int32_t index) = 0;
  // Takes a game achievement index for the launcher (earned on its next
  // tick once the launcher's achievement list is known).
  virtual void QueueLauncherAchievement(int32_t index) = 0;
  virtual void SetRewardUnlocked(int32_t index) = 0;
  virtual void SetActionCompleted(int32_t index) = 0;
  virtual void SendLocalizationEvent(int32_t gameLanguage, int32_t subtitles, int32_t subtitlesLanguage) = 0;
  // service: 0 the launcher, 1 Steam, 2 and 3 the consoles' services.
  virtual void SendAchievementEvent(int32_t achievement, int32_t service) = 0;
  virtual void SendProgressionEvent(const char* type, const char* value) = 0;
  virtual void SendStatEvent(const char* name, double value) = 0;
  virtual void SendContextStartEvent(const char* type, const char* name) = 0;
  virtual void SendContextStopEvent(const char* type, const char* name) = 0;
  virtual void ShowOverlay(int32_t page) = 0;
  virtual bool IsOverlayShown() = 0;
  virtual void SetRequestFlag(int32_t flag) = 0;
  virtual void RequestLogout() = 0;
  virtual bool IsAvailable() = 0;
  virtual bool IsLoggedIn() = 0;
  virtual bool IsIdle() = 0;
  virtual void CompleteAction(int32_t index) = 0;
  virtual bool HasLauncherStateChange() = 0;
  virtual void SetLauncherStateChange(bool value) = 0;
  virtual uint32_t GetLauncherStateTextId() = 0;

  // Where this instance's client connects and the log its client's threads
  // write to (null: none), taken by the next Start. Until configured, an
  // instance connects to the production services with no log.
  virtual void Configure(const QelServicesConnection& connection, trace::ChannelLog* log) = 0;
  // Start-up and frame entry points (reached through the interface since
  // the kernel's component binding and the frame sit below the component).
  virtual void CreateLauncher() = 0;
  virtual void Start(int32_t language) = 0;
  virtual void Tick() = 0;
};

// The language the installer recorded in the registry, as an engine
// language index; kUnknownLanguage when none is recorded or it names none.
inline constexpr int32_t kUnknownLanguage = 33;
int32_t GetInstallerLanguage();

extern com::InterfacePointer<QelServicesInterface> g_pQelServices;

}  // namespace tarskutils
