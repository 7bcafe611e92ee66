// Process-crossing names. A named mutex holds an exclusive lock on a file of
// its name for as long as the creating process keeps it; another process
// creating the same name finds the lock taken and reports that the mutex
// exists. The lock goes with the process, even when it crashes.
#include "systemnames.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace win32::detail {

namespace {

std::mutex gClaimLock;

SysMap<SysString, int>& Claims() {
  static Immortal<SysMap<SysString, int>> claims;
  return claims.Get();
}

bool Safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

SysString LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime && *runtime && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return runtime;
  return "/tmp";
}

}  // namespace

SysString SystemObjectName(const char* kind, const char* name) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a of the whole name
  for (const char* p = name; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  char head[64];
  std::snprintf(head, sizeof(head), "tarsk-%u-%s-", static_cast<unsigned>(getuid()), kind);
  SysString out = head;
  for (const char* p = name; *p && out.size() < 160; ++p) out.push_back(Safe(*p) ? *p : '_');
  char tail[24];
  std::snprintf(tail, sizeof(tail), "-%016llx", static_cast<unsigned long long>(hash));
  out += tail;
  return out;
}

bool ClaimSystemMutexName(const char* name) {
  const SysString file = LockFolder() + "/" + SystemObjectName("mutex", name);
  std::lock_guard<std::mutex> lock(gClaimLock);
  if (Claims().count(file)) return true;
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool taken = errno == EWOULDBLOCK;
    close(fd);
    return !taken;
  }
  Claims()[file] = fd;
  return true;
}

void DropSystemMutexName(const char* name) {
  const SysString file = LockFolder() + "/" + SystemObjectName("mutex", name);
  std::lock_guard<std::mutex> lock(gClaimLock);
  auto it = Claims().find(file);
  if (it == Claims().end()) return;
  // The file stays: removing it could race with another process that has
  // just opened it and would then lock an unlinked file.
  close(it->second);
  Claims().erase(it);
}

}  // namespace win32::detail
