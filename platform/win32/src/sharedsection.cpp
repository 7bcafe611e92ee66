// Shared sections over POSIX shared memory. Every process that has a handle
// open on an object holds a shared file lock on it, through the descriptor
// of that handle; the kernel drops the lock with the descriptor, also when
// the process is killed. A lock taken exclusively without waiting therefore
// tells that no live handle remains:
//  - the handle that closes last removes the name, so that nothing is left
//    behind in the shared-memory folder once every user has closed it;
//  - an opener that finds no live handle on an existing object takes it over
//    as a fresh one (zero-filled), since whoever wrote it has gone: a killed
//    run's object is reclaimed by the next run that opens the name, and its
//    stale contents are not read as if its owner still ran.
// An opener that finds the object removed under it (its last user closed it
// meanwhile) tries again with a fresh one.
#include "win32/sharedsection.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "systemnames.h"

namespace win32 {

namespace {

// The users' block starts this far into the object, as in the objects that
// builds before this scheme left behind (they began with a handle count);
// it keeps a 64-byte alignment.
constexpr SIZE_T kSectionHead = 64;
constexpr int kOpenAttempts = 8;

struct OpenSection {
  detail::SysString object;
  int fd;
  void* base;
  SIZE_T length;
};

std::mutex gSectionLock;

detail::SysMap<void*, OpenSection>& Sections() {
  static detail::Immortal<detail::SysMap<void*, OpenSection>> sections;
  return sections.Get();
}

enum class Claim { kHeld, kRemoved, kFailed };

// Takes the shared lock that stands for this handle. Alone on the object,
// it first makes the object fresh at the asked length; otherwise the object
// must be at least that long.
Claim ClaimLocked(int fd, SIZE_T length) {
  struct stat st {};
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (fstat(fd, &st) != 0) return Claim::kFailed;
    if (st.st_nlink == 0) return Claim::kRemoved;
    // Shrinking to nothing drops what a dead user wrote; growing fills with
    // zeros.
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(length)) != 0) return Claim::kFailed;
    // Giving the exclusive lock up for the shared one is not atomic: a
    // closer may remove the name in between, which the check below sees.
  }
  if (flock(fd, LOCK_SH) != 0 || fstat(fd, &st) != 0) return Claim::kFailed;
  if (st.st_nlink == 0) return Claim::kRemoved;
  return static_cast<SIZE_T>(st.st_size) >= length ? Claim::kHeld : Claim::kFailed;
}

}  // namespace

void* OpenSharedSection(LPCSTR name, SIZE_T size) {
  if (name == nullptr || *name == 0 || size == 0 || size > SIZE_MAX - kSectionHead) return nullptr;
  // Not "section": objects of that kind, left by older builds, have a
  // different layout.
  const detail::SysString object = "/" + detail::SystemObjectName("shared", name);
  const SIZE_T length = size + kSectionHead;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    const Claim claim = ClaimLocked(fd, length);
    void* base = claim == Claim::kHeld ? mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (base == MAP_FAILED) {
      close(fd);  // drops the lock
      if (claim == Claim::kRemoved) continue;  // closed by its last user meanwhile: open the name afresh
      return nullptr;
    }
    void* block = static_cast<uint8_t*>(base) + kSectionHead;
    std::lock_guard<std::mutex> lock(gSectionLock);
    Sections().emplace(block, OpenSection{object, fd, base, length});
    return block;
  }
  return nullptr;
}

BOOL CloseSharedSection(void* block) {
  OpenSection section;
  {
    std::lock_guard<std::mutex> lock(gSectionLock);
    auto it = Sections().find(block);
    if (it == Sections().end()) return FALSE;
    section = it->second;
    Sections().erase(it);
  }
  munmap(section.base, section.length);
  // The exclusive lock is free only when no other handle, in this process
  // or another, is open on the object: this was the last one.
  if (flock(section.fd, LOCK_EX | LOCK_NB) == 0) {
    // Remove the name only while it still names this object.
    struct stat st {};
    if (fstat(section.fd, &st) == 0 && st.st_nlink > 0) shm_unlink(section.object.c_str());
  }
  close(section.fd);
  return TRUE;
}

}  // namespace win32
