/*
 * Blocks the caller until a client result stops running, sleeping between polls through a
 * replaceable clock, so that a caller can supply its own sleep and its own reason to stop.
 */
#include "online/waitforasyncresult.h"

#include "kernel/app/quitflag.h"
#include "qelservices/core/tasks/asyncresult.h"
#include "win32/thread.h"

namespace tarskutils {

namespace {

class SystemWaitClock final : public AsyncWaitClock {
 public:
  void Sleep(uint32_t milliseconds) override { win32::Sleep(milliseconds); }
};

}  // namespace

AsyncWaitClock& GetSystemWaitClock() {
  static SystemWaitClock clock;
  return clock;
}

uint8_t WaitAsyncResult(const qelservices::AsyncResultBase& result, uint8_t giveUpOnQuit, AsyncWaitClock& clock) {
  // A finished result skips the loop, so a pending quit cannot hide its outcome. Both early exits
  // return 0, which callers cannot tell from a failed result.
  while (result.isRunning()) {
    clock.Sleep(kAsyncPollMs);
    if (giveUpOnQuit && APP_IsQuitRequested()) return 0;
    if (clock.ShouldAbandon(giveUpOnQuit != 0)) return 0;
  }
  return result.hasSucceeded() ? 1 : 0;
}

}  // namespace tarskutils
