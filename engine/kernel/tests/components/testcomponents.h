#pragma once
// Components of a small static library that the kernel tests link whole:
// stand-ins under the names of components of libraries above the kernel.
// They record the order in which they are made.
#include <string>
#include <vector>

#include "kernel/com/registry.h"
#include "kernel/services/qelservices.h"

namespace testcomponents {

std::vector<std::string>& ConstructionOrder();

class Recorded : public com::Component {
 public:
  explicit Recorded(const char* name, uint32_t kind);
  uint32_t GetKind() const override { return m_Kind; }

 private:
  uint32_t m_Kind;
};

// Descriptors of the whole library (the plain library's are never named
// here, so that nothing pulls its object in).
extern com::ClassDescriptor g_RandomSeedDescriptor;     // "mth::RandomSeedImplementation", kind 1
extern com::ClassDescriptor g_VelmoraDescriptor;        // "velmora::EngineImplementation", kind 0
extern com::ClassDescriptor g_ClassRegistratorDescriptor;  // "reflx::ClassRegistrator", kind 5
extern com::ClassDescriptor g_ClassManagerDescriptor;  // "com::ClassManager", a double over the registry list
extern com::ClassDescriptor g_QelDescriptor;            // "tarskutils::QelServicesImplementation", kind 1
extern com::InterfacePointer<com::Component> g_pRandomSeed;  // "mth::RandomSeedInterface"

// The online wrapper stand-in: remembers what it was told.
class QelServices final : public tarskutils::QelServicesInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_QelDescriptor; }
  uint32_t GetStatus() override { return 0; }
  void ClearStatus() override {}
  bool IsLauncherConnected() override { return false; }
  bool IsLauncherOnline() override { return false; }
  bool HasLauncher() override { return false; }
  void RequestActions() override {}
  void RequestRewards() override {}
  bool AreRewardsReady() override { return false; }
  bool AreActionsReady() override { return false; }
  bool IsRewardUnlocked(int32_t) override { return false; }
  bool IsActionCompleted(int32_t) override { return false; }
  tarskutils::ActionRecord GetAction(int32_t) override { return {}; }
  void QueueLauncherAchievement(int32_t award) override { m_Noted.push_back(award); }
  void SetRewardUnlocked(int32_t) override {}
  void SetActionCompleted(int32_t) override {}
  void SendLocalizationEvent(int32_t, int32_t, int32_t) override {}
  void SendAchievementEvent(int32_t award, int32_t service) override { m_Sent.push_back(award * 10 + service); }
  void SendProgressionEvent(const char*, const char*) override {}
  void SendStatEvent(const char*, double) override {}
  void SendContextStartEvent(const char*, const char*) override {}
  void SendContextStopEvent(const char*, const char*) override {}
  void ShowOverlay(int32_t) override {}
  bool IsOverlayShown() override { return m_LauncherOverlay; }
  void SetRequestFlag(int32_t) override {}
  void RequestLogout() override {}
  bool IsAvailable() override { return true; }
  bool IsLoggedIn() override { return false; }
  bool IsIdle() override { return true; }
  void CompleteAction(int32_t) override {}
  bool HasLauncherStateChange() override { return false; }
  void SetLauncherStateChange(bool) override {}
  uint32_t GetLauncherStateTextId() override { return 0; }
  void CreateLauncher() override { ++m_LaunchersCreated; }
  void Start(int32_t language) override { m_StartedWith = language; }
  void Tick() override {}

  int32_t m_StartedWith = -1;
  int32_t m_LaunchersCreated = 0;
  std::vector<int32_t> m_Noted;
  std::vector<int32_t> m_Sent;  // award x 10 + the service
  bool m_LauncherOverlay = false;
};

}  // namespace testcomponents
