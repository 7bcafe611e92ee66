#pragma once
// The engine keys of the configuration text, read at start-up. Values that
// belong to subsystems above the kernel are kept here for them and, where
// the subsystem's service interface takes them, handed on at once (an
// absent service only finds them here).
#include <cstdint>

#include "kernel/big/key.h"

namespace app {

struct EngineConfig {
  int32_t m_AISeemsToLoopNodeNb = 500000;  // kept; read by nothing
  int32_t m_ExportPrepass = 0;             // 1 when the key is present
  float m_ApplyPassDT = 0.0f;              // 0: the frame time
  int32_t m_ApplyPassMaxSteps = 4;
  int32_t m_TextureMemorySize = 262144;
  bool m_HasTextureLodBias = false;
  float m_TextureLodBias = 0.0f;
  uint8_t m_AutoConvertTextureDefault = 1;
  uint8_t m_AutoConvertTextureDisable = 0;
  bool m_HasScreenRatio = false;
  int32_t m_ScreenRatio = 0;
  int32_t m_VerticalCenteringOff = 0;
  bool m_HasDefaultFieldOfView = false;
  float m_DefaultFieldOfView = 0.0f;  // radians
  int32_t m_AnisotropyLevel = 7;
  bool m_HasSwapKey = false;
  big::Key m_SwapKey = big::InvalidKey;
  int32_t m_PlxLogVerbosityLevel = 2;
};

extern EngineConfig g_EngineConfig;

}  // namespace app

// Start-up: applies the option settings (defines, undefines, target), has
// the sound engine read its settings and reads the engine keys.
void APP_ReadEngineConfig();
// Start-up, later: reloads the script instances and reports whether the
// universe named by "SCR_Universe" is valid, applies the sound settings and
// hands on the texture budget, the key-swap key and the spatial registry's
// group capacity.
void APP_ProcessConfig(bool* universeValid);
