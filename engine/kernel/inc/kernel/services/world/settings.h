#pragma once
// The world manager in the role of the settings the configuration and the
// facades give the world: the views' centring, the apply pass, the voice
// and text languages.
// Reached through the world manager, bound under
// "WorldManagerInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/world/types.h"

namespace world {

class SettingsInterface {
 public:
  virtual ~SettingsInterface() = default;

  // 1 (the configuration's "Zev_VerticalCentering" = 0) makes the fields
  // of view horizontal: the renderer's axis and the views' cameras.
  virtual void SetVerticalCentering(int32_t off) = 0;
  // The fixed step of the apply pass (0: one step of the frame time) and
  // the most steps a frame takes, from the configuration.
  virtual void SetApplyPass(float step, int32_t maxSteps) = 0;
  virtual void SetLanguages() = 0;
  virtual void SetVoiceLanguage(int32_t language) = 0;
  virtual void SetTextLanguage(int32_t language) = 0;
  virtual int32_t GetTextLanguage() = 0;
  virtual int32_t GetVoiceLanguage() = 0;
};
extern com::InterfacePointer<SettingsInterface> g_pSettings;

}  // namespace world
