/*
 * Lets threads sleep on a 32-bit word until another thread wakes them, building the Windows
 * wait-on-address calls on the Linux futex. A wait turns its milliseconds into an absolute
 * deadline, then sleeps only while the word still holds the caller's value. The waking thread must
 * store the new value before it calls a wake function. TRUE may also follow an early wake, so a
 * caller has to test its condition again in a loop.
 */
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal.h"

namespace win32::detail {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex words must be plain 32-bit words");

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, int64_t deadlineNs) {
  timespec ts{};
  timespec* timeout = nullptr;
  // A negative deadline leaves the pointer null, which the kernel takes as a wait without limit.
  if (deadlineNs >= 0) {
    ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
    ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
    timeout = &ts;
  }
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time-out.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, timeout,
          nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWake(std::atomic<uint32_t>* word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0);
}

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t DeadlineFromMs(DWORD milliseconds) {
  if (milliseconds == INFINITE) return -1;
  // Widened before multiplying, since 5000 ms is already 5000000000 ns and would overflow 32 bits.
  return MonotonicNs() + static_cast<int64_t>(milliseconds) * 1000000;
}

}  // namespace win32::detail

namespace win32 {

BOOL WaitOnAddress(volatile void* address, void* compareAddress, SIZE_T addressSize, DWORD milliseconds) {
  if (addressSize != sizeof(uint32_t) || address == nullptr || compareAddress == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* word = reinterpret_cast<std::atomic<uint32_t>*>(const_cast<void*>(address));
  uint32_t expected;
  std::memcpy(&expected, compareAddress, sizeof expected);
  const int64_t deadline = detail::DeadlineFromMs(milliseconds);
  // Saves the system call when the word has already changed. The kernel compares again as it
  // queues the thread, so a change after this load is not missed.
  if (word->load(std::memory_order_seq_cst) != expected) return TRUE;
  detail::FutexWait(word, expected, deadline);
  // A word that changed right at the deadline still counts as success.
  if (deadline >= 0 && word->load(std::memory_order_seq_cst) == expected && detail::MonotonicNs() >= deadline) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return TRUE;
}

void WakeByAddressSingle(void* address) { detail::FutexWake(static_cast<std::atomic<uint32_t>*>(address), 1); }

void WakeByAddressAll(void* address) {
  detail::FutexWake(static_cast<std::atomic<uint32_t>*>(address), 0x7FFFFFFF);
}

}  // namespace win32
