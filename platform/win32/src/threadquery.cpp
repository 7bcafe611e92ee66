#include "win32/threadquery.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace win32 {

BOOL IsThreadAlive(DWORD threadId) {
  if (threadId == 0) return FALSE;
  // Signal 0 checks existence only; thread ids are the kernel's task ids.
  const long rc = ::syscall(SYS_tgkill, static_cast<long>(::getpid()), static_cast<long>(threadId), 0L);
  return (rc == 0 || errno == EPERM) ? TRUE : FALSE;
}

}  // namespace win32
