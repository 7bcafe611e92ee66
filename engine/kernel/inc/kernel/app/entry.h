#pragma once
// The application entry and the single instance. The first instance of the
// game owns a named mutex and publishes its window in a data section shared
// between instances; a second instance finds the mutex, asks the first one
// to come to the front and ends with exit code 0.
#include <cstdint>

#include "kernel/app/launchsettings.h"
#include "win32/window.h"

inline constexpr const char* kInstanceMutexName = "Morvane {A970AE32-5B1A-4B39-B89B-12A31ECCD08F}";
// The shared data section: one 32-bit window word.
inline constexpr const char* kSharedSectionName = "Morvane {A970AE32-5B1A-4B39-B89B-12A31ECCD08F} shared";

// What the process ends with when start-up fails (the sound failure of
// start-up ends the process itself with 1 too).
inline constexpr int kExitStartupFailed = 1;

// The process entry: 0 after a run or in a second instance,
// kExitStartupFailed after a failed start-up. The command line is ignored.
// WinMain runs with default settings; a program with settings of its own
// runs APP_Run.
int WinMain(win32::HINSTANCE instance, win32::HINSTANCE previous, char* commandLine, int showCommand);
int APP_Run(win32::HINSTANCE instance, const app::LaunchSettings& settings);

// The names of the instance mutex, of the shared section and of the window
// layer's table of screen windows are machine-wide. A program may put a
// prefix before them (none by default), so that a test's instance stands
// apart from a running game and from other test runs. Set before the guard
// is created; at most kInstanceNamePrefixSize - 1 characters are kept.
inline constexpr uint32_t kInstanceNamePrefixSize = 64;
void APP_SetInstanceNamePrefix(const char* prefix);
const char* APP_GetInstanceNamePrefix();
// The machine-wide name of an instance object: the prefix, then the name,
// cut to the buffer.
void APP_GetInstanceObjectName(const char* name, char* out, uint32_t size);

// The instance guard: the mutex handle and the error code right after its
// creation. Created by the program's first own static initialiser, which
// also registers its release at exit.
struct InstanceGuard {
  win32::HANDLE m_Handle = nullptr;
  uint32_t mu32_CreationError = 0;
};
InstanceGuard& APP_GetInstanceGuard();
// The mutex's name takes the instance prefix.
void APP_CreateInstanceGuard(const char* name);
// Releases and closes the mutex unless another instance owns it; the
// handle becomes null in every case.
void APP_ReleaseInstanceGuard();
// The creation error is ERROR_ALREADY_EXISTS or ERROR_ACCESS_DENIED.
bool APP_IsSecondInstance();

// A handle on the shared window word (null when the section cannot be
// mapped), closed with APP_CloseSharedWindowWord; the section's name takes
// the instance prefix and goes when its last handle closes.
uint32_t* APP_GetSharedWindowWord(const char* sectionName = kSharedSectionName);
void APP_CloseSharedWindowWord(uint32_t* word);
// The first instance writes its window there (its number for other
// processes) and holds the word until APP_WithdrawWindow (shutdown), which
// clears and closes it.
void APP_PublishWindow(win32::HWND window, const char* sectionName = kSharedSectionName);
void APP_WithdrawWindow();
// A second instance: when the word names a window, asks its owner to bring
// it to the front, restoring it when minimised. True when it was asked.
bool APP_BringFirstInstanceToFront(const char* sectionName = kSharedSectionName);
