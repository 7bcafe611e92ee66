// Shared sections over POSIX shared memory. Every mapping is a handle: the
// object carries a count of the handles open on it in every process, and
// the handle that takes the count to zero removes the name, so that nothing
// is left behind in the shared-memory folder once every user has closed its
// handle. A process that dies with a handle open leaves the object behind
// (its count never falls to zero); the next users of the name take it over.
//
// Opening and closing hold an exclusive file lock on the object, so a close
// that removes the name and an open of the same name cannot interleave: an
// opener that finds the object it opened already removed tries again with a
// fresh one.
#include "win32/sharedsection.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "systemnames.h"

namespace win32 {

namespace {

// The count of open handles lies in front of the bytes the users see; the
// users' block keeps a 64-byte alignment.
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

std::atomic<uint32_t>* HandleCount(void* base) { return static_cast<std::atomic<uint32_t>*>(base); }

// The mapping of an opened object with its handle counted; null when the
// object is smaller than asked or cannot be sized or mapped. Sets removed
// when the object lost its name before the lock was taken.
void* MapLocked(int fd, SIZE_T length, bool* removed) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return nullptr;
  if (st.st_nlink == 0) {
    *removed = true;
    return nullptr;
  }
  // A new object has size 0; growing it fills it with zeros.
  const bool sized = static_cast<SIZE_T>(st.st_size) >= length ||
                     (st.st_size == 0 && ftruncate(fd, static_cast<off_t>(length)) == 0);
  if (!sized) return nullptr;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return nullptr;
  HandleCount(base)->fetch_add(1, std::memory_order_acq_rel);
  return base;
}

}  // namespace

void* OpenSharedSection(LPCSTR name, SIZE_T size) {
  if (name == nullptr || *name == 0 || size == 0 || size > SIZE_MAX - kSectionHead) return nullptr;
  // Not "section": objects of that kind, left by builds without the handle
  // count, have a different layout.
  const detail::SysString object = "/" + detail::SystemObjectName("shared", name);
  const SIZE_T length = size + kSectionHead;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    bool removed = false;
    void* base = nullptr;
    if (flock(fd, LOCK_EX) == 0) {
      base = MapLocked(fd, length, &removed);
      flock(fd, LOCK_UN);
    }
    if (!base) {
      close(fd);
      if (removed) continue;  // closed by its last user meanwhile: open the name afresh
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
  if (flock(section.fd, LOCK_EX) == 0) {
    if (HandleCount(section.base)->fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Remove the name only while it still names this object.
      struct stat st {};
      if (fstat(section.fd, &st) == 0 && st.st_nlink > 0) shm_unlink(section.object.c_str());
    }
    flock(section.fd, LOCK_UN);
  }
  munmap(section.base, section.length);
  close(section.fd);
  return TRUE;
}

}  // namespace win32
