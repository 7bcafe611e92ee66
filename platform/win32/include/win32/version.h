#pragma once
// File version resources of dynamic libraries. A library built for this
// platform carries its version resource as the exported symbol
// "TarskVersionResource" (a VS_FIXEDFILEINFO); a library without one has no
// version resource.
#include "win32/types.h"

namespace win32 {

inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BDu;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // VS_FFI_SIGNATURE
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;  // major << 16 | minor
  DWORD dwFileVersionLS;  // build << 16 | revision
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

// Size of the version block of the library (loaded by that name, as
// LoadLibraryA would), or 0 when it has none.
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, DWORD* handle);
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD size, void* data);
// Only the root block "\\" is supported: it yields the VS_FIXEDFILEINFO.
BOOL VerQueryValueA(const void* block, LPCSTR subBlock, void** buffer, UINT* length);

}  // namespace win32
