/*
 * Wraps a Win32 event handle: Create makes it, Destroy closes it, and the methods in between pass
 * it straight to the system. Failed set, reset and unbounded wait calls are reported through
 * asserts, while the timed waits just return false.
 */
#include "tollix/thread/event.h"

#include "tollix/core/assert.h"
#include "win32/sync.h"

namespace Tollix {

bool Event::Create(bool initiallySignalled, bool autoReset) {
  Destroy();
  // Win32 asks for manual reset, the opposite of autoReset, so the flag is inverted.
  _impl = win32::CreateEventA(nullptr, autoReset ? win32::FALSE : win32::TRUE,
                              initiallySignalled ? win32::TRUE : win32::FALSE, nullptr);
  return TOLLIX_ASSERT(_impl);
}

void Event::Destroy() {
  if (!_impl) return;
  const win32::BOOL res = win32::CloseHandle(_impl);
  TOLLIX_ASSERT(res == win32::TRUE);
  _impl = nullptr;
}

void Event::Set() {
  const win32::BOOL res = win32::SetEvent(_impl);
  TOLLIX_ASSERT(res == win32::TRUE);
}

void Event::Reset() {
  const win32::BOOL res = win32::ResetEvent(_impl);
  TOLLIX_ASSERT(res == win32::TRUE);
}

void Event::Pulse() {
  // Setting completes every current waiter at once; the reset then leaves
  // the event unsignalled for later ones, as a pulse does.
  win32::BOOL res = win32::SetEvent(_impl);
  if (res == win32::TRUE) res = win32::ResetEvent(_impl);
  TOLLIX_ASSERT(res == win32::TRUE);
}

void Event::Wait() {
  // A successful probe consumes the signal of an auto-reset event, so the blocking wait may follow
  // only a timeout.
  win32::DWORD res = win32::WaitForSingleObject(_impl, 0);
  if (res == win32::WAIT_TIMEOUT) res = win32::WaitForSingleObject(_impl, win32::INFINITE);
  TOLLIX_ASSERT(res == win32::WAIT_OBJECT_0);
}

bool Event::Wait(uint32_t milliseconds) {
  if (TryWait()) return true;
  return win32::WaitForSingleObject(_impl, milliseconds) == win32::WAIT_OBJECT_0;
}

bool Event::TryWait() { return win32::WaitForSingleObject(_impl, 0) == win32::WAIT_OBJECT_0; }

}  // namespace Tollix
