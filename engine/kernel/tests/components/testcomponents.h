#pragma once
// Components of a small static library that the kernel tests link whole:
// stand-ins under the names of components of libraries above the kernel.
// They record the order in which they are made.
#include <string>
#include <vector>

#include "kernel/com/registry.h"
#include "kernel/services/qelservices.h"
#include "../servicestubs.h"

namespace testcomponents {

std::vector<std::string>& ConstructionOrder();

class Recorded : public com::Component {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<>(this, id); }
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
class QelServices final : public ksvc::QelServicesStub {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_QelDescriptor; }
  void QueueLauncherAchievement(int32_t award) override { m_Noted.push_back(award); }
  void SendAchievementEvent(int32_t award, int32_t service) override { m_Sent.push_back(award * 10 + service); }
  bool IsOverlayShown() override { return m_LauncherOverlay; }
  bool IsAvailable() override { return true; }
  void CreateLauncher() override { ++m_LaunchersCreated; }
  void Start(int32_t language) override { m_StartedWith = language; }

  int32_t m_StartedWith = -1;
  int32_t m_LaunchersCreated = 0;
  std::vector<int32_t> m_Noted;
  std::vector<int32_t> m_Sent;  // award x 10 + the service
  bool m_LauncherOverlay = false;
};

}  // namespace testcomponents
