/*
 * Serves version information from a structure that a shared library exports under a fixed symbol.
 * A caller asks for the size, has the structure copied into its own block, then queries that block
 * for a pointer to the data. The size and copy calls each look the library up afresh, so nothing
 * is kept between them.
 */
#include "win32/version.h"

#include <dlfcn.h>

#include <cstring>

namespace win32 {
namespace {

constexpr const char* kResourceSymbol = "TarskVersionResource";

// Copies the library's version resource; loads the library for the lookup
// when it is not loaded yet, as the system would read the file.
bool ReadResource(LPCSTR fileName, VS_FIXEDFILEINFO* out) {
  if (!fileName || !fileName[0]) return false;
  void* handle = dlopen(fileName, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) handle = dlopen(fileName, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return false;
  const auto* resource = static_cast<const VS_FIXEDFILEINFO*>(dlsym(handle, kResourceSymbol));
  const bool ok = resource && resource->dwSignature == VS_FFI_SIGNATURE;
  // Copied before dlclose, which may unmap the library and the resource with it.
  if (ok) std::memcpy(out, resource, sizeof *out);
  dlclose(handle);
  return ok;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, DWORD* handle) {
  if (handle) *handle = 0;
  VS_FIXEDFILEINFO info;
  return ReadResource(fileName, &info) ? static_cast<DWORD>(sizeof info) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD size, void* data) {
  VS_FIXEDFILEINFO info;
  if (!data || size < sizeof info || !ReadResource(fileName, &info)) return FALSE;
  std::memcpy(data, &info, sizeof info);
  return TRUE;
}

BOOL VerQueryValueA(const void* block, LPCSTR subBlock, void** buffer, UINT* length) {
  // Only the root block is answered; the pointer handed back is the caller's own block and lives
  // no longer than it.
  if (!block || !subBlock || !buffer || std::strcmp(subBlock, "\\") != 0) return FALSE;
  if (static_cast<const VS_FIXEDFILEINFO*>(block)->dwSignature != VS_FFI_SIGNATURE) return FALSE;
  *buffer = const_cast<void*>(block);
  if (length) *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}

}  // namespace win32
