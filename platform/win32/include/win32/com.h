#pragma once
// COM apartment entry points. Nothing here creates objects: a layer that
// stands in for a COM server (platform/xaudio2) offers its own creation
// call. The apartment is only counted, per thread, so that the pairing of
// initialise and uninitialise calls behaves as the engine expects.
#include <cstdint>

#include "win32/types.h"

namespace win32 {

// Class and interface identifiers of the COM-style layers.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// S_OK for the first initialisation of the calling thread, S_FALSE for a
// nested one; each successful call needs one CoUninitialize.
HRESULT CoInitializeEx(void* reserved, DWORD flags);
// Ends one initialisation of the calling thread; does nothing when the
// thread has none left.
void CoUninitialize();
// The calling thread's count of initialisations not yet ended (for tests).
DWORD CoGetInitializeCount();

}  // namespace win32
