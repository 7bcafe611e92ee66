#pragma once
// The display targets the renderer draws into (a back-buffer colour and
// depth target and their multisampled twins, made through the render-target
// pool), the window table, and the listener told when display resources go.
#include <cstdint>

#include "win32/window.h"

class Texture;

namespace zev {

// Told when display resources are released (2, 0, 0): whoever holds device
// textures made from them drops them.
class DisplayChangeListener {
 public:
  virtual ~DisplayChangeListener() = default;
  virtual void OnDisplayChange(uint32_t what, uint32_t a, uint32_t b) = 0;
};

struct DisplayTargets {
  static constexpr uint32_t kWindows = 4;
  static constexpr uint32_t kExtraSlots = 3;
  // Colour formats of the back-buffer colour target.
  static constexpr uint32_t kHighPrecisionFormat = 15;
  static constexpr uint32_t kPlainFormat = 0;
  // Render-target usage bits.
  static constexpr uint32_t kUsageColour = 0x10000;
  static constexpr uint32_t kUsageDepth = 0x12000;
  static constexpr uint32_t kUsageGammaWrite = 0x100000;
  static constexpr uint32_t kUsage2Samples = 0x100;
  static constexpr uint32_t kUsage4Samples = 0x200;

  struct Window {
    win32::HWND m_Handle = nullptr;
    uint32_t mu32_Width = 0;
    uint32_t mu32_Height = 0;
  };

  Window m_Windows[kWindows];
  Texture* mp_Colour = nullptr;
  Texture* mp_Depth = nullptr;
  Texture* mp_Extra[kExtraSlots] = {};  // released with the depth target; nothing fills them yet
  Texture* mp_MsaaColour = nullptr;     // the back-buffer targets without multisampling
  Texture* mp_MsaaDepth = nullptr;
  uint32_t mu32_ColourFormat = 0;
  // The format chosen last (0 at first, so a first choice of 0 is no change).
  uint32_t mu32_LastFormat = 0;
  DisplayChangeListener* mp_Listener = nullptr;
};

}  // namespace zev
