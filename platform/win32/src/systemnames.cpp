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

// Held lock files by object name (the folder is found again at each call).
SysMap<SysString, int>& Claims() {
  static Immortal<SysMap<SysString, int>> claims;
  return claims.Get();
}

// Where the private folder is made when there is no runtime folder; tests
// put it in a folder of their own.
SysString& TempRoot() {
  static Immortal<SysString> root("/tmp");
  return root.Get();
}

bool Safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// A folder only this user can change: a real folder (not a link to one),
// owned by the user, writable by nobody else.
bool IsPrivateFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder of the lock files: the user's runtime folder, or else a
// private folder "tarsk-<uid>" made in the temporary folder. Empty when
// neither is safe to use (another user made a folder of that name, or it
// is a link): names then stay within the process.
SysString LockFolder() {
  struct stat st {};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && IsPrivateFolder(st)) return runtime;
  char leaf[32];
  std::snprintf(leaf, sizeof(leaf), "/tarsk-%u", static_cast<unsigned>(getuid()));
  const SysString folder = TempRoot() + leaf;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return SysString();
  if (lstat(folder.c_str(), &st) != 0 || !IsPrivateFolder(st)) return SysString();
  return folder;
}

// Opens (creating it) the lock file of a name; -1 unless it is a plain file
// of this user's with no other name. A link planted in its place is never
// followed.
int OpenLockFile(const SysString& object) {
  const SysString folder = LockFolder();
  if (folder.empty()) return -1;
  const SysString file = folder + "/" + object;
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid() || st.st_nlink != 1) {
    close(fd);
    return -1;
  }
  return fd;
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

void SetSystemNameTempRoot(const char* folder) {
  std::lock_guard<std::mutex> lock(gClaimLock);
  TempRoot() = folder && *folder ? folder : "/tmp";
}

bool ClaimSystemMutexName(const char* name) {
  const SysString object = SystemObjectName("mutex", name);
  std::lock_guard<std::mutex> lock(gClaimLock);
  if (Claims().count(object)) return true;
  const int fd = OpenLockFile(object);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool taken = errno == EWOULDBLOCK;
    close(fd);
    return !taken;
  }
  Claims()[object] = fd;
  return true;
}

void DropSystemMutexName(const char* name) {
  const SysString object = SystemObjectName("mutex", name);
  std::lock_guard<std::mutex> lock(gClaimLock);
  auto it = Claims().find(object);
  if (it == Claims().end()) return;
  // The file stays: removing it could race with another process that has
  // just opened it and would then lock an unlinked file.
  close(it->second);
  Claims().erase(it);
}

}  // namespace win32::detail
