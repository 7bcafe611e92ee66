// The application entry and the single-instance guard.
#include "kernel/app/entry.h"

#include <atomic>
#include <cstdlib>

#include "kernel/app/log.h"
#include "kernel/app/mainloop.h"
#include "kernel/app/startup.h"
#include "kernel/thread/threadwrapper.h"
#include "tollix/string/str.h"
#include "win32/error.h"
#include "win32/sharedsection.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/windowsystem.h"

namespace {

InstanceGuard g_InstanceGuard;
char g_InstanceNamePrefix[kInstanceNamePrefixSize] = "";
// The first instance's handle on the shared window word, while published.
uint32_t* g_pPublishedWord = nullptr;

// Room for the prefix and the longest product name.
constexpr uint32_t kInstanceObjectNameSize = kInstanceNamePrefixSize + 128;

bool IsOwnedElsewhere(uint32_t error) {
  return error == win32::ERROR_ALREADY_EXISTS || error == win32::ERROR_ACCESS_DENIED;
}

void ReleaseAtExit() { APP_ReleaseInstanceGuard(); }

}  // namespace

void APP_SetInstanceNamePrefix(const char* prefix) {
  g_InstanceNamePrefix[0] = 0;
  if (prefix) Tollix::Str::Copy(g_InstanceNamePrefix, prefix, sizeof(g_InstanceNamePrefix));
  // The windows of instances of one prefix are brought to the front through
  // a table of that prefix.
  win32::SetScreenWindowTablePrefix(g_InstanceNamePrefix);
}

const char* APP_GetInstanceNamePrefix() { return g_InstanceNamePrefix; }

void APP_GetInstanceObjectName(const char* name, char* out, uint32_t size) {
  if (size == 0) return;
  Tollix::Str::Copy(out, g_InstanceNamePrefix, size);
  Tollix::Str::Concat(out, name, size);
}

InstanceGuard& APP_GetInstanceGuard() { return g_InstanceGuard; }

void APP_CreateInstanceGuard(const char* name) {
  char fullName[kInstanceObjectNameSize];
  APP_GetInstanceObjectName(name, fullName, sizeof(fullName));
  g_InstanceGuard.m_Handle = win32::CreateMutexA(nullptr, win32::FALSE, fullName);
  g_InstanceGuard.mu32_CreationError = win32::GetLastError();
  std::atexit(&ReleaseAtExit);
}

void APP_ReleaseInstanceGuard() {
  if (g_InstanceGuard.m_Handle && !IsOwnedElsewhere(g_InstanceGuard.mu32_CreationError)) {
    win32::ReleaseMutex(g_InstanceGuard.m_Handle);
    win32::CloseHandle(g_InstanceGuard.m_Handle);
  }
  g_InstanceGuard.m_Handle = nullptr;
}

bool APP_IsSecondInstance() { return IsOwnedElsewhere(g_InstanceGuard.mu32_CreationError); }

uint32_t* APP_GetSharedWindowWord(const char* sectionName) {
  char fullName[kInstanceObjectNameSize];
  APP_GetInstanceObjectName(sectionName, fullName, sizeof(fullName));
  return static_cast<uint32_t*>(win32::OpenSharedSection(fullName, sizeof(uint32_t)));
}

void APP_CloseSharedWindowWord(uint32_t* word) {
  if (word) win32::CloseSharedSection(word);
}

void APP_PublishWindow(win32::HWND window, const char* sectionName) {
  // Written once by the first instance and only read by the others. The
  // first instance keeps its handle until it withdraws the window, so that
  // the word outlives every read of it.
  APP_WithdrawWindow();
  g_pPublishedWord = APP_GetSharedWindowWord(sectionName);
  if (g_pPublishedWord)
    std::atomic_ref<uint32_t>(*g_pPublishedWord).store(win32::GetWindowSystemId(window), std::memory_order_release);
}

void APP_WithdrawWindow() {
  if (!g_pPublishedWord) return;
  std::atomic_ref<uint32_t>(*g_pPublishedWord).store(0, std::memory_order_release);
  APP_CloseSharedWindowWord(g_pPublishedWord);
  g_pPublishedWord = nullptr;
}

bool APP_BringFirstInstanceToFront(const char* sectionName) {
  uint32_t* word = APP_GetSharedWindowWord(sectionName);
  const uint32_t window = word ? std::atomic_ref<uint32_t>(*word).load(std::memory_order_acquire) : 0;
  APP_CloseSharedWindowWord(word);
  return window != 0 && win32::RequestSystemWindowToFront(window);
}

int WinMain(win32::HINSTANCE instance, win32::HINSTANCE, char*, int) { return APP_Run(instance, app::LaunchSettings()); }

int APP_Run(win32::HINSTANCE instance, const app::LaunchSettings& settings) {
  if (APP_IsSecondInstance()) {
    APP_BringFirstInstanceToFront();
    return 0;
  }
  if (!APP_Startup(instance, settings)) {
    // A fatal start-up ends the process. What start-up made so far is shut
    // down first, in the shutdown's order (it skips what was never made):
    // the sound engine's device thread, the job workers, the task, boot and
    // render threads would otherwise still run while the process's static
    // objects are torn down, and crash the exit.
    APP_Shutdown();
    // Unlike a normal run, so that a launcher or a script sees the refusal
    // (the no-audio failure already ends with 1).
    return kExitStartupFailed;
  }
  APP_Log("Entering TarskLoop...");
  win32::SetThreadIdealProcessor(win32::GetCurrentThread(), APP_ThreadProcessorTable[thread_role::kMain]);
  APP_MainLoop();
  return 0;
}
