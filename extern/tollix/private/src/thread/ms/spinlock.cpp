/*
 * Implements a recursive lock that polls an atomic flag and tracks the holder's thread id and
 * nesting depth. Lock and TryLock take the flag first and then fill in owner and depth, and Unlock
 * undoes this in reverse once the depth is back to zero.
 */
#include "tollix/thread/spinlock.h"

#include "tollix/core/assert.h"
#include "tollix/core/system.h"
#include "win32/thread.h"

namespace Tollix {

bool SpinLock::IsLockedByCurrentThread() const {
  return _impl->_ownerThreadID.load(std::memory_order_relaxed) == win32::GetCurrentThreadId();
}

void SpinLock::Lock() {
  const uint32_t self = win32::GetCurrentThreadId();
  // A relaxed load is enough: a thread's own id is stored only by that thread, so a match means it
  // already holds the lock.
  if (_impl->_ownerThreadID.load(std::memory_order_relaxed) == self) {
    ++_impl->_recursion;
    return;
  }
  uint32_t expected = 0;
  if (!_impl->_lock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    _impl->_waiters.fetch_add(1, std::memory_order_relaxed);
    const bool singleProcessor = System::GetSystemInfo().ProcessorCount <= 1;
    for (;;) {
      // A failed exchange writes the value it saw into expected, so it must go back to 0 before
      // each try.
      expected = 0;
      if (_impl->_lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) break;
      // Spinning only helps when another processor can release the lock
      // and no other waiter competes for it.
      if (singleProcessor || _impl->_waiters.load(std::memory_order_relaxed) > 1) win32::SwitchToThread();
    }
    _impl->_waiters.fetch_sub(1, std::memory_order_relaxed);
  }
  _impl->_ownerThreadID.store(self, std::memory_order_relaxed);
  _impl->_recursion = 1;
}

bool SpinLock::TryLock() {
  const uint32_t self = win32::GetCurrentThreadId();
  if (_impl->_ownerThreadID.load(std::memory_order_relaxed) == self) {
    ++_impl->_recursion;
    return true;
  }
  uint32_t expected = 0;
  if (!_impl->_lock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return false;
  _impl->_ownerThreadID.store(self, std::memory_order_relaxed);
  _impl->_recursion = 1;
  return true;
}

void SpinLock::Unlock() {
  const uint32_t currentThreadId = win32::GetCurrentThreadId();
  if (!TOLLIX_ASSERT_TEXT(_impl->_ownerThreadID.load(std::memory_order_relaxed) == currentThreadId,
                          "_impl->_ownerThreadID == currentThreadId", ""))
    return;
  if (--_impl->_recursion == 0) {
    // The owner is cleared before the flag is released; done later, it could wipe the id of the
    // next holder.
    _impl->_ownerThreadID.store(0, std::memory_order_relaxed);
    _impl->_lock.store(0, std::memory_order_release);
  }
}

}  // namespace Tollix
