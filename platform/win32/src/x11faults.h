#pragma once
// The X window system's faults that Xlib would end the process on: an
// error about a window destroyed from outside (a window manager, another
// client) and the loss of the connection to the X server. Both are noted
// instead, and the window layer closes the windows concerned as a user's
// close would (nativewindow.cpp), so the game ends through its own
// shutdown.
#include <SDL.h>

#include <cstdint>

// (The window system's own headers stay in x11faults.cpp.)
struct SDL_SysWMmsg;

namespace win32::detail {

// Once SDL shows a window on an X server: installs the handlers (the error
// handler once per process, the connection's exit handler once per
// display). Nothing on another video driver.
void WatchWindowSystem(SDL_Window* window);
// A window system event SDL passes on: notes a destroyed window.
void NoteWindowSystemEvent(const SDL_SysWMmsg& message);
// Before SDL closes the video: waits until the X servers have answered
// every request sent so far, so that their errors about windows that are
// gone still reach the handler here (SDL puts its own back on closing).
void SettleWindowSystem();
// Counts every fault noted so far: a caller compares it with the count it
// has seen to know when to look again.
uint32_t WindowSystemFaults();
// The connection to an X server is lost. SDL's video is then left as it
// is: closing it would talk to the server on connections of SDL's own,
// whose loss Xlib still ends the process on.
bool IsWindowSystemLost();
// The window behind an SDL window was destroyed from outside, or the
// display it was on is gone.
bool IsWindowSystemWindowLost(SDL_Window* window);

}  // namespace win32::detail
