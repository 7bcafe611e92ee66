#pragma once
// The blocking wait on one of the client's asynchronous results: poll every
// 50 ms until the result is no longer processing, then answer whether it
// succeeded. The quit request is looked at only after a sleep, so a result
// that has already finished is never abandoned. The sleep goes through a
// clock object so that tests drive the wait without real time.
#include <cstdint>

namespace qelservices {
class AsyncResultBase;
}

namespace tarskutils {

inline constexpr uint32_t kAsyncPollMs = 50;

class AsyncWaitClock {
 public:
  virtual ~AsyncWaitClock() = default;
  virtual void Sleep(uint32_t milliseconds) = 0;
  // Asked after every sleep, after the quit request: true abandons the
  // wait (a caller's own reasons, such as a shutdown's spent budget).
  virtual bool ShouldAbandon(bool /*giveUpOnQuit*/) { return false; }
};

// Sleeps on the calling thread (win32::Sleep); never abandons.
AsyncWaitClock& GetSystemWaitClock();

// 1 when the result has succeeded, 0 when it failed, was cancelled or the
// wait was abandoned (with giveUpOnQuit set, once the quit is requested).
uint8_t WaitAsyncResult(const qelservices::AsyncResultBase& result, uint8_t giveUpOnQuit,
                        AsyncWaitClock& clock = GetSystemWaitClock());

}  // namespace tarskutils
