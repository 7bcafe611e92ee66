#pragma once
// The online-services wrapper as the kernel sees it. Its implementation
// (tarskutils::QelServicesImplementation) lives with the online services
// client and is bound as "tarskutils::QelServicesInterface" by the first
// start-up step; until then, and in programs without it, the pointer is
// null.
#include <cstdint>

#include "kernel/com/registry.h"

namespace tarskutils {

class QelServicesInterface : public com::Component {
 public:
  // Starts the wrapper's worker with a language index (component boot).
  virtual void StartWorker(int32_t language) = 0;
  // Takes an award index before the Steam achievement is set.
  virtual void NoteAward(int32_t award) = 0;
  // After the Steam achievement was set and stored.
  virtual void SendAchievementEvent(int32_t award, int32_t one) = 0;
  // True while the launcher's overlay covers the game window.
  virtual bool IsLauncherOverlayShown() = 0;
  // The language chosen by the installer, kUnknownLanguage when unknown.
  virtual int32_t GetInstallerLanguage() = 0;
};

inline constexpr int32_t kUnknownLanguage = 33;

extern com::InterfacePointer<QelServicesInterface> g_pQelServices;

}  // namespace tarskutils
