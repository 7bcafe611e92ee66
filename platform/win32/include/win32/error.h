/*
 * Names the error codes shared by the layer's headers and declares the calls that read and set the
 * last one; win32/file.h adds further codes to the same namespace, so a new name must not clash
 * with those.
 */
#pragma once
// Per-thread last error, with the Win32 codes the engine checks.
#include "win32/types.h"

namespace win32 {

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_NOT_OWNER = 288;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
// Distinct from ERROR_NOT_ENOUGH_MEMORY (8): a check for one misses the other.
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;

DWORD GetLastError();
void SetLastError(DWORD code);

}  // namespace win32
