/*
 * Joins paths, moves whole files between disk and memory, and checks relative names for the shader
 * code. A handle opened here is closed again before its function returns.
 */
#include "device/shaderfiles.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/platform/sysfile.h"

namespace zev {

bool JoinPath(char* out, uint32_t size, const char* folder, char separator, const char* name) {
  const int written = folder ? std::snprintf(out, size, "%s%c%s", folder, separator, name)
                             : std::snprintf(out, size, "%s", name);
  // snprintf returns the length it needed without the NUL, so a result equal to size already means
  // a cut path.
  return written >= 0 && static_cast<uint32_t>(written) < size;
}

int64_t FileSize(const char* path) {
  win32::HANDLE file = SYS_OpenFileRead(path);
  if (file == win32::INVALID_HANDLE_VALUE) return -1;
  const int64_t size = SYS_SeekFile(file, 0, 0, 2);
  win32::CloseHandle(file);
  return size;
}

bool ReadWholeFile(const char* path, uint8_t** data, uint32_t* size, uint32_t limit) {
  *data = nullptr;
  *size = 0;
  win32::HANDLE file = SYS_OpenFileRead(path);
  if (file == win32::INVALID_HANDLE_VALUE) return false;
  const int64_t length = SYS_SeekFile(file, 0, 0, 2);
  // The limit is tested on the 64-bit length, before it is cast to 32 bits or used for an
  // allocation.
  bool ok = length >= 0 && length <= limit && SYS_SeekFile(file, 0, 0, 1) == 0;
  // The extra byte holds the NUL that lets callers treat the data as text; an empty file still
  // gets a block.
  uint8_t* buffer = ok ? new (std::nothrow) uint8_t[length + 1] : nullptr;
  ok = buffer && SYS_ReadFile(file, buffer, static_cast<uint32_t>(length));
  win32::CloseHandle(file);
  if (!ok) {
    delete[] buffer;
    return false;
  }
  buffer[length] = 0;
  *data = buffer;
  *size = static_cast<uint32_t>(length);
  return true;
}

bool WriteWholeFile(const char* path, const void* data, uint32_t size) {
  win32::HANDLE file = SYS_CreateFile(path, false);
  if (file == win32::INVALID_HANDLE_VALUE) return false;
  const bool ok = SYS_WriteFile(file, data, size);
  win32::CloseHandle(file);
  return ok;
}

bool IsContainedRelativePath(const char* name) {
  if (!name || !name[0] || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':')) return false;
  const char* part = name;
  for (;;) {
    // Only a part that is exactly ".." is refused: "a/../b" fails, "a..b" passes.
    const size_t length = std::strcspn(part, "/\\");
    if (length == 2 && part[0] == '.' && part[1] == '.') return false;
    if (part[length] == 0) return true;
    part += length + 1;
  }
}

}  // namespace zev
