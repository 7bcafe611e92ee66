#pragma once
// The screen side of the window layer (nativewindow.cpp), called by
// window.cpp outside its lock.
#include "win32/windowsystem.h"

namespace win32::detail {

// Starts SDL's video on the calling thread, which becomes the video thread;
// true when it runs (on any thread).
bool StartVideo();
// Video runs on a driver that shows something (not dummy or offscreen).
bool HasDisplay();

// After WM_CREATE succeeded / before WM_DESTROY is sent.
void OnWindowCreated(HWND window, const CREATESTRUCTA& create);
void OnWindowDestroyed(HWND window);
// On the video thread: pumps SDL's events into messages and serves front
// requests from other processes. Elsewhere nothing.
void PumpSystemEvents();
// DefWindowProcA's handling of WM_CLOSE and WM_SYSCOMMAND; true when the
// message was one of them.
bool DefaultSystemCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace win32::detail
