/*
 * Asks the kernel whether a thread of this process still exists, and what processor time and page
 * faults the calling thread has run up, keeping no state of its own.
 */
#include "win32/threadquery.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "win32/error.h"

namespace win32 {

BOOL IsThreadAlive(DWORD threadId) {
  if (threadId == 0) return FALSE;
  // Signal 0 checks existence only; thread ids are the kernel's task ids.
  const long rc = ::syscall(SYS_tgkill, static_cast<long>(::getpid()), static_cast<long>(threadId), 0L);
  // EPERM also means that the thread was found; only the permission was missing.
  return (rc == 0 || errno == EPERM) ? TRUE : FALSE;
}

namespace {

ULONGLONG Hundreds(const timeval& t) {
  // 1 s and 5 us give 10,000,050 units of 100 ns.
  return static_cast<ULONGLONG>(t.tv_sec) * 10'000'000ull + static_cast<ULONGLONG>(t.tv_usec) * 10ull;
}

}  // namespace

BOOL GetCurrentThreadUsage(ThreadUsage* usage) {
  if (usage == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  rusage u{};
  if (::getrusage(RUSAGE_THREAD, &u) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  usage->userTime = Hundreds(u.ru_utime);
  usage->kernelTime = Hundreds(u.ru_stime);
  usage->pageFaults = static_cast<ULONGLONG>(u.ru_minflt) + static_cast<ULONGLONG>(u.ru_majflt);
  return TRUE;
}

}  // namespace win32
