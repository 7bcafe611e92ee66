// Debug output and debugger presence.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "win32/debug.h"

namespace win32 {

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

BOOL IsDebuggerPresent() {
  // A tracer (debugger) shows in the process status as a non-zero TracerPid.
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FALSE;
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof(buffer) - 1);
  close(fd);
  if (n <= 0) return FALSE;
  buffer[n] = '\0';
  const char* line = std::strstr(buffer, "TracerPid:");
  if (!line) return FALSE;
  return std::strtol(line + 10, nullptr, 10) != 0 ? TRUE : FALSE;
}

void DebugBreak() {
  // Without a debugger a trap would kill the process: do nothing then.
  if (IsDebuggerPresent()) raise(SIGTRAP);
}

}  // namespace win32
