#pragma once
// For other platform layers only: the SDL window behind a window of this
// layer (the Direct3D 9 layer presents into it). Engine code never uses it.
#include <cstdint>

#include "win32/window.h"

namespace win32::detail {

// The SDL window id of a top-level screen window; 0 when it has none (no
// video, a hidden helper window, or not a window of this layer).
uint32_t SdlWindowIdOf(HWND window);

}  // namespace win32::detail
