// Shared sections over POSIX shared memory. The objects are never unlinked:
// a later instance finds the block an earlier one left, as a data section
// would start with the values of the image; users overwrite what they need.
#include "win32/sharedsection.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "systemnames.h"

namespace win32 {

void* OpenSharedSection(LPCSTR name, SIZE_T size) {
  if (name == nullptr || *name == 0 || size == 0) return nullptr;
  const detail::SysString object = "/" + detail::SystemObjectName("section", name);
  const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* block = nullptr;
  if (fstat(fd, &st) == 0) {
    // A new object has size 0; growing it fills it with zeros. Two first
    // openers grow it to the same size.
    const bool sized = static_cast<SIZE_T>(st.st_size) >= size ||
                       (st.st_size == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0);
    if (sized) {
      block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (block == MAP_FAILED) block = nullptr;
    }
  }
  close(fd);
  return block;
}

}  // namespace win32
