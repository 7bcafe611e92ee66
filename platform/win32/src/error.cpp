/*
 * Keeps the last error code per thread, starting at ERROR_SUCCESS.
 */
#include "win32/error.h"

namespace win32 {

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return tLastError; }

void SetLastError(DWORD code) { tLastError = code; }

}  // namespace win32
