#pragma once
// For other platform layers only: the SDL window behind a window of this
// layer (the Direct3D 9 layer presents into it) and the graphics libraries
// it may draw with. Engine code never uses it.
#include <cstdint>

#include "win32/window.h"

namespace win32::detail {

// The SDL window id of a top-level screen window; 0 when it has none (no
// video, a hidden helper window, or not a window of this layer).
uint32_t SdlWindowIdOf(HWND window);

// Keeps every GL and EGL library loaded now (the dispatch libraries, the
// vendor's and its drivers) in memory until the process ends. A thread that
// made a context current runs their thread destructors when it ends, so
// nothing may unload them while such a thread may still end: call it before
// anything that can unload them (destroying a GL window, stopping SDL's
// video, terminating an EGL display).
void PinGraphicsLibraries();

}  // namespace win32::detail
