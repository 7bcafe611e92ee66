#pragma once
// The records and constants the world manager's roles hand over
// (kernel/services/world/*.h).
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"
#include "win32/window.h"

class Gao;

namespace world {

// A view record: two option words and a flag word.
struct View {
  uint32_t mu32_Options0;
  uint32_t mu32_Options1;
  uint32_t mu32_Flags;
};

inline constexpr uint32_t kViewCount = 4;
inline constexpr uint32_t kPlatformKindLinFSZ = 5;
inline constexpr uint32_t kEngineFlagPaused = 0x2000;

}  // namespace world
