/*
 * Forwards sleeping, waiting and wake-event creation to the win32 layer, behind a replaceable
 * global Clock pointer that callers fetch with GetClock.
 */
#include "slib/clock.h"

#include "win32/sync.h"
#include "win32/thread.h"

namespace slib {

void SystemClock::Sleep(uint32_t milliseconds) { win32::Sleep(milliseconds); }

uint32_t SystemClock::Wait(win32::HANDLE event, uint32_t milliseconds) {
  return win32::WaitForSingleObject(event, milliseconds);
}

// The two FALSE arguments ask for an auto-reset event that starts unsignalled.
win32::HANDLE SystemClock::CreateWakeEvent() { return win32::CreateEventA(nullptr, win32::FALSE, win32::FALSE, nullptr); }

namespace {
SystemClock g_SystemClock;
Clock* g_pClock = &g_SystemClock;
}  // namespace

Clock* GetClock() { return g_pClock; }
// Null puts the built-in clock back, so GetClock has a clock to return. The pointer is stored and
// not freed here, so a replacement must outlive its use.
void SetClock(Clock* clock) { g_pClock = clock ? clock : &g_SystemClock; }

}  // namespace slib
