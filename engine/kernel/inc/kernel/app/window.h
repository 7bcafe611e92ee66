#pragma once
// The game window: its class, style, size and title, its procedure, the
// device parameters handed to the graphics device, and the close request
// that the procedure raises and the main loop turns into the quit flag.
// Main thread only, except the close request and the quit flag, which any
// thread may read.
#include <cstdint>

#include "kernel/services/graphics.h"
#include "win32/windowsystem.h"

inline constexpr int32_t kDefaultWindowWidth = 1280;
inline constexpr int32_t kDefaultWindowHeight = 720;

// Registers the class "Tarsk" and creates the window, centred and not
// shown; keeps and returns the handle.
win32::HWND APP_CreateWindow(win32::HINSTANCE instance);
// The window of APP_CreateWindow (null before, and after the process ends
// it); tests may set another one.
win32::HWND APP_GetWindow();
void APP_SetWindow(win32::HWND window);

// The device parameters for a desktop of that size, from the options.
void APP_BuildDeviceParameters(uint32_t desktopWidth, uint32_t desktopHeight, graphics::DeviceParameters* out);
// Builds the parameters and creates the graphics device (keeping the logs
// of its calls and draws when asked, for tests); false without one.
bool APP_SetDisplayMode(bool recordDeviceCalls = false);
void APP_SetWindowTitle();

win32::LRESULT APP_WndProc(win32::HWND window, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam);

// The window's close request: set on WM_CLOSE and kept until the next
// start-up. Atomic: the render thread reads the quit flag that it becomes.
void APP_RequestClose();
bool APP_IsCloseRequested();
// End of a main-loop pass: sets the quit flag once the close request is set.
void APP_LatchQuitRequest();
// Clears the close request and the quit flag. Start-up calls it first;
// nothing else may while engine threads run.
void APP_ResetQuitRequest();
