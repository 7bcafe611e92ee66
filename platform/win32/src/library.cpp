// Dynamic libraries over dlopen.
#include <dlfcn.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#include "win32/error.h"
#include "win32/file.h"
#include "win32/library.h"

namespace win32 {

namespace {

// A name with a drive letter or a '\' is a Windows path and goes through
// the drive mapping of the file calls; anything else (a bare library name,
// a Linux path) goes to dlopen as it is.
bool LibraryIsWindowsPath(LPCSTR fileName) {
  if (std::isalpha(static_cast<unsigned char>(fileName[0])) && fileName[1] == ':') return true;
  return std::strchr(fileName, '\\') != nullptr;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  char linuxPath[4096];
  if (LibraryIsWindowsPath(fileName)) {
    if (!ToLinuxPath(fileName, linuxPath, sizeof(linuxPath))) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    fileName = linuxPath;
  }
  void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Small values are export ordinals on Windows; libraries here have none.
  if (reinterpret_cast<uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  dlerror();
  void* symbol = dlsym(module, procName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace win32
