/*
 * Counts COM initialisation per thread: CoInitializeEx returns S_OK when the count was 0 and
 * S_FALSE when nested.
 */
#include "win32/com.h"

namespace win32 {

namespace {
thread_local DWORD tInitializeCount = 0;
}  // namespace

HRESULT CoInitializeEx(void*, DWORD) { return tInitializeCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (tInitializeCount > 0) --tInitializeCount;
}

DWORD CoGetInitializeCount() { return tInitializeCount; }

}  // namespace win32
